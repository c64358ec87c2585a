/*
 * Compares a rendered image with a stored PNG, or replaces that PNG when the environment asks for
 * it. The size of the pixel buffer is checked first, so neither path can read past it. A compare
 * then loads the golden, counts the pixels whose worst channel is beyond the tolerance and passes
 * if their share is small enough. Failed compares leave images in the output folder and put their
 * paths in the message, while a pass leaves the message untouched.
 */
#include "Golden.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>

namespace rendertest
{
    namespace
    {
        std::string OutputFolder()
        {
            const char* folder = std::getenv("RENDER_GOLDEN_OUTPUT");
            // A variable that is set but empty counts as unset and gives the working directory.
            return folder != nullptr && *folder != 0 ? std::string(folder) : std::filesystem::current_path().string();
        }
    } // namespace

    bool MatchesGolden(const std::string& name, const std::vector<u8>& rgba, u32 width, u32 height, std::string& message,
                       GoldenTolerance tolerance)
    {
        std::string golden = std::string(RENDER_GOLDEN_DIR) + "/" + name + ".png";
        int stride = static_cast<int>(width * 4);
        if (rgba.size() != static_cast<size_t>(width) * height * 4)
        {
            message = name + ": the image has " + std::to_string(rgba.size()) + " bytes, not " +
                      std::to_string(static_cast<size_t>(width) * height * 4);
            return false;
        }
        const char* update = std::getenv("RENDER_UPDATE_GOLDENS");
        // Only the exact value "1" selects rewriting; any other value compares as usual.
        if (update != nullptr && std::string(update) == "1")
        {
            std::filesystem::create_directories(RENDER_GOLDEN_DIR);
            if (!stbi_write_png(golden.c_str(), static_cast<int>(width), static_cast<int>(height), 4, rgba.data(), stride))
            {
                message = "could not write " + golden;
                return false;
            }
            return true;
        }
        int w = 0, h = 0, channels = 0;
        // Asking for 4 channels makes stb expand the file to RGBA whatever it holds, so the same
        // byte offsets work for both images.
        unsigned char* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
        if (expected == nullptr || w != static_cast<int>(width) || h != static_cast<int>(height))
        {
            if (expected != nullptr)
                stbi_image_free(expected);
            message = expected == nullptr ? "missing or unreadable golden " + golden
                                          : name + ": the golden is " + std::to_string(w) + "x" + std::to_string(h);
            std::string saved = OutputFolder() + "/" + name + ".actual.png";
            stbi_write_png(saved.c_str(), static_cast<int>(width), static_cast<int>(height), 4, rgba.data(), stride);
            message += "; actual image saved as " + saved + " (RENDER_UPDATE_GOLDENS=1 writes the golden)";
            return false;
        }
        size_t pixels = static_cast<size_t>(width) * height;
        size_t wrong = 0;
        u32 worst = 0;
        std::vector<u8> difference(pixels * 4, 0);
        for (size_t p = 0; p < pixels; ++p)
        {
            u32 largest = 0;
            for (size_t c = 0; c < 4; ++c)
            {
                // The bytes are widened to int first, because an unsigned difference would wrap
                // when the golden is the brighter one.
                int d = std::abs(static_cast<int>(rgba[p * 4 + c]) - static_cast<int>(expected[p * 4 + c]));
                largest = static_cast<u32>(d) > largest ? static_cast<u32>(d) : largest;
            }
            worst = largest > worst ? largest : worst;
            // With the default tolerance a difference of 3 still passes and 4 counts as wrong. One
            // bad channel, alpha included, is enough, and a pixel counts once however many
            // channels are off.
            bool off = largest > tolerance.channel;
            wrong += off ? 1 : 0;
            // Differing pixels in red, scaled by how far off they are; equal ones dark grey.
            difference[p * 4 + 0] = off ? static_cast<u8>(largest * 4 > 255 ? 255 : 64 + largest * 3 / 4) : 32;
            // With green and blue at zero only red shows the error: a difference of 4 gives red
            // 67, 63 gives 111, and 64 or more gives full red.
            difference[p * 4 + 1] = off ? 0 : 32;
            difference[p * 4 + 2] = off ? 0 : 32;
            difference[p * 4 + 3] = 255;
        }
        stbi_image_free(expected);
        // The limit is inclusive: a 320 x 240 image has 76800 pixels, so by default up to 384 of
        // them may be wrong.
        if (static_cast<f64>(wrong) <= tolerance.pixelFraction * static_cast<f64>(pixels))
            return true;
        std::string base = OutputFolder() + "/" + name;
        stbi_write_png((base + ".actual.png").c_str(), static_cast<int>(width), static_cast<int>(height), 4, rgba.data(), stride);
        stbi_write_png((base + ".diff.png").c_str(), static_cast<int>(width), static_cast<int>(height), 4, difference.data(), stride);
        message = name + ": " + std::to_string(wrong) + " of " + std::to_string(pixels) + " pixels differ by more than " +
                  std::to_string(tolerance.channel) + " (worst " + std::to_string(worst) + "); actual and difference saved as " +
                  base + ".actual.png and " + base + ".diff.png (RENDER_UPDATE_GOLDENS=1 rewrites the golden)";
        return false;
    }
} // namespace rendertest
