// Screenshot options, pixel conversion, rotation and the PNG writer.

#include "Player/Screenshot.h"
#include "Rhi/Types.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    using player::ScreenshotOptions;

    // Builds the argc and argv pair that the option parser takes. The pointers aim into the
    // strings held beside them, so texts must not grow or be reordered once they are taken, and a
    // copied Args would still point into the one it was copied from.
    struct Args
    {
        explicit Args(std::vector<std::string> list) : texts(std::move(list))
        {
            // The program name takes slot 0, as in a real argv. It goes in before the pointers are
            // taken, because the insertion moves the strings.
            texts.insert(texts.begin(), "player");
            for (std::string& text : texts)
                pointers.push_back(text.data());
        }
        std::vector<std::string> texts;
        std::vector<char*> pointers;
    };

    // The argument strings die when this returns, yet the tests read path afterwards, so the
    // options must hold their own text.
    ScreenshotOptions Parse(std::vector<std::string> list)
    {
        Args args(std::move(list));
        ScreenshotOptions options;
        options.Parse(static_cast<i32>(args.pointers.size()), args.pointers.data());
        return options;
    }

    // Rebuilds a float as a 16-bit half: the exponent bias changes from 127 to 15 and the mantissa
    // is cut from 23 bits to 10 without rounding. 0.5f has exponent field 126, which becomes 14
    // and gives 0x3800. Apart from zero, the value must be a normal half, from 2^-14 to below
    // 65536, as nothing here handles subnormals, overflow or infinity.
    u16 Half(f32 value)
    {
        // Exact for the values the table uses.
        u32 bits;
        std::memcpy(&bits, &value, sizeof(bits));
        u32 sign = (bits >> 16) & 0x8000u;
        i32 exponent = static_cast<i32>((bits >> 23) & 0xFF) - 127 + 15;
        // Zero has to leave early: its exponent field of 0 would become -112, and the shifted
        // result cut to 16 bits would be 0x4000, which reads as 2.0.
        if ((bits & 0x7FFFFFFFu) == 0)
            return static_cast<u16>(sign);
        return static_cast<u16>(sign | (static_cast<u32>(exponent) << 10) | ((bits >> 13) & 0x3FFu));
    }

    TEST(Screenshot, OptionsFromTheCommandLine)
    {
        ScreenshotOptions plain = Parse({"--screenshot", "out.png"});
        EXPECT_EQ(std::string(plain.path.CStr()), "out.png");
        EXPECT_EQ(plain.frame, 30u);
        EXPECT_EQ(plain.count, 1u);
        EXPECT_FALSE(plain.exitAfter);
        // Frame 0 is raised to 1, numbers end at the first character that does not fit ("3x" gives
        // 3), and a closing --screenshot with no value leaves the earlier path alone.
        ScreenshotOptions all = Parse({"--screenshot", "a.png", "--screenshot-frame", "0", "--screenshot-count", "3x",
                                       "--screenshot-after", "2.5s", "--screenshot-exit", "--screenshot"});
        EXPECT_EQ(all.frame, 1u);
        EXPECT_EQ(all.count, 3u);
        EXPECT_FLOAT_EQ(all.afterSeconds, 2.5f);
        EXPECT_TRUE(all.exitAfter);
        EXPECT_EQ(std::string(all.path.CStr()), "a.png");
        EXPECT_EQ(Parse({"--screenshot-count", "none"}).count, 1u);
        EXPECT_FLOAT_EQ(Parse({"--screenshot-after", "1.2.3"}).afterSeconds, 1.2f);
    }

    TEST(Screenshot, DueOnTheFrameOrAfterTheTime)
    {
        ScreenshotOptions options;
        // With no time set, only the frame number counts: 100 seconds do not make frame 29 due,
        // and frame 31 is already too late.
        EXPECT_FALSE(options.IsDue(29, 100.0f));
        EXPECT_TRUE(options.IsDue(30, 0.0f));
        EXPECT_FALSE(options.IsDue(31, 0.0f));
        // A set time replaces the frame rule: frame 30 at 2.4 s is not due, while frame 3 is, at
        // exactly 2.5 s.
        options.afterSeconds = 2.5f;
        EXPECT_FALSE(options.IsDue(30, 2.4f));
        EXPECT_TRUE(options.IsDue(3, 2.5f));
    }

    TEST(Screenshot, FileName)
    {
        struct Case
        {
            const char* path;
            u32 count;
            u32 n;
            const char* name;
        };
        // The zero-based number is added only when count is above 1, and goes before the last dot
        // of the file name. The dot in "a.b/c" belongs to the folder, so the number goes at the
        // end there.
        const Case cases[] = {
            {"out.png", 1, 0, "out.png"},           {"shots/out.png", 3, 0, "shots/out-0.png"},
            {"shots/out.png", 3, 2, "shots/out-2.png"}, {"path", 2, 1, "path-1"},
            {"a.b/c", 2, 0, "a.b/c-0"},             {"dir\\x.tar.gz", 2, 1, "dir\\x.tar-1.gz"},
            {"out.png", 0, 0, "out.png"},
        };
        for (const Case& c : cases)
        {
            ScreenshotOptions options;
            options.path = core::WideString(c.path);
            options.count = c.count;
            EXPECT_EQ(std::string(options.FileName(c.n).CStr()), c.name) << c.path;
        }
    }

    TEST(Screenshot, PixelConversion)
    {
        struct Case
        {
            rhi::TextureFormat format;
            std::vector<u8> source;
            std::vector<u8> expected;
        };
        auto halves = [](f32 r, f32 g, f32 b, f32 a) {
            std::vector<u8> bytes(8);
            u16 values[4] = {Half(r), Half(g), Half(b), Half(a)};
            std::memcpy(bytes.data(), values, 8);
            return bytes;
        };
        // The 8-bit formats are copied or have red and blue swapped, with no change of curve even
        // for sRGB. Half floats are clamped to 0..1 and their colours sRGB encoded, while alpha
        // stays linear: 0.5 becomes 188 as a colour but 128 as alpha.
        const Case cases[] = {
            {rhi::TextureFormat::RGBA8Unorm, {1, 2, 3, 4}, {1, 2, 3, 4}},
            {rhi::TextureFormat::RGBA8UnormSrgb, {1, 2, 3, 4}, {1, 2, 3, 4}},
            {rhi::TextureFormat::BGRA8Unorm, {1, 2, 3, 4}, {3, 2, 1, 4}},
            {rhi::TextureFormat::BGRA8UnormSrgb, {10, 20, 30, 40}, {30, 20, 10, 40}},
            {rhi::TextureFormat::RGBA16Float, halves(2.0f, -1.0f, 0.0f, 0.5f), {255, 0, 0, 128}},
            {rhi::TextureFormat::RGBA16Float, halves(0.5f, 1.0f, 0.001f, 1.0f), {188, 255, 3, 255}},
        };
        for (const Case& c : cases)
        {
            u8 out[4] = {};
            // The pitch is 256 but the source holds just one pixel, so the conversion must not
            // read the row's padding.
            player::ConvertScreenshotPixels(static_cast<u32>(c.format), c.source.data(), 256, 1, 1, out);
            EXPECT_EQ(std::vector<u8>(out, out + 4), c.expected) << static_cast<u32>(c.format);
        }
        EXPECT_EQ(player::ScreenshotBytesPerPixel(static_cast<u32>(rhi::TextureFormat::RGBA32Float)), 0u);
        EXPECT_EQ(player::ScreenshotBytesPerPixel(static_cast<u32>(rhi::TextureFormat::RGBA16Float)), 8u);
    }

    TEST(Screenshot, RowsAreReadAtTheirPitch)
    {
        // Two one-pixel rows lie 256 bytes apart and must come out packed. Reading them as if
        // tightly packed would give zeros for the second pixel.
        std::vector<u8> source(512, 0);
        std::memcpy(source.data(), "\x01\x02\x03\x04", 4);
        std::memcpy(source.data() + 256, "\x05\x06\x07\x08", 4);
        u8 out[8] = {};
        player::ConvertScreenshotPixels(static_cast<u32>(rhi::TextureFormat::RGBA8Unorm), source.data(), 256, 1, 2, out);
        EXPECT_EQ(std::vector<u8>(out, out + 8), (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
    }

    TEST(Screenshot, Rotation)
    {
        // A 3 x 2 image whose pixels carry their index in the red byte: 0 1 2 / 3 4 5.
        std::vector<u8> image(3 * 2 * 4, 0);
        for (u8 i = 0; i < 6; ++i)
            image[i * 4] = i;
        struct Case
        {
            u32 turns;
            std::vector<u8> order;
        };
        // Turns go counter-clockwise: after one, the right column 2 5 is the top row of an image 2
        // wide and 3 high.
        const Case cases[] = {
            {0, {0, 1, 2, 3, 4, 5}},
            {1, {2, 5, 1, 4, 0, 3}},
            {2, {5, 4, 3, 2, 1, 0}},
            {3, {3, 0, 4, 1, 5, 2}},
        };
        for (const Case& c : cases)
        {
            // 0xFF is no pixel index, so a pixel left unwritten shows up in the comparison.
            std::vector<u8> out(image.size(), 0xFF);
            player::RotateScreenshotPixels(image.data(), 3, 2, c.turns, out.data());
            std::vector<u8> order;
            for (usize i = 0; i < 6; ++i)
                order.push_back(out[i * 4]);
            EXPECT_EQ(order, c.order) << c.turns;
        }
    }

    TEST(Screenshot, OneQuarterTurnExchangesTheSides)
    {
        // Every byte is 7 and the output starts at 0, so this proves that the whole output is
        // filled at a real screen size, not that the order is right.
        std::vector<u8> image(1080 * 1920 * 4, 7);
        std::vector<u8> out(image.size(), 0);
        player::RotateScreenshotPixels(image.data(), 1080, 1920, 1, out.data());
        EXPECT_EQ(out, image);
    }

    TEST(Screenshot, PngDecodesBack)
    {
        coretest::TempFolder folder;
        // The third pixel has alpha 0 but a blue of 255, which must survive: colours are neither
        // dropped nor multiplied by alpha.
        std::vector<u8> pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6, 1, 2, 3, 4, 5, 6, 7, 8};
        std::string path = folder / "shot.png";
        ASSERT_EQ(player::WriteImageFile(pixels.data(), 3, 2, 4, path.c_str(), 0, 90), 0);
        int width = 0, height = 0, channels = 0;
        // Asking for 4 channels makes the decoded buffer as long as pixels, whatever the file
        // stores.
        unsigned char* decoded = stbi_load(path.c_str(), &width, &height, &channels, 4);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(width, 3);
        EXPECT_EQ(height, 2);
        EXPECT_EQ(std::vector<u8>(decoded, decoded + pixels.size()), pixels);
        stbi_image_free(decoded);
    }

    TEST(Screenshot, WriterRefusals)
    {
        coretest::TempFolder folder;
        u8 pixel[4] = {1, 2, 3, 4};
        std::string path = folder / "x.img";
        // Each refused call has one bad argument: no width, five channels, an unknown file type,
        // then a folder that does not exist and is not created.
        EXPECT_EQ(player::WriteImageFile(pixel, 0, 1, 4, path.c_str(), 0, 90), 1);
        EXPECT_EQ(player::WriteImageFile(pixel, 1, 1, 5, path.c_str(), 0, 90), 1);
        EXPECT_EQ(player::WriteImageFile(pixel, 1, 1, 4, path.c_str(), 3, 90), 1);
        EXPECT_EQ(player::WriteImageFile(pixel, 1, 1, 4, (folder / "no/such/dir.png").c_str(), 0, 90), 1);
        EXPECT_EQ(player::WriteImageFile(pixel, 1, 1, 4, path.c_str(), 1, 90), 0);
        EXPECT_EQ(player::WriteImageFile(pixel, 1, 1, 4, path.c_str(), 2, 90), 0);
    }

    TEST(Screenshot, CaptureWithoutARequestOrWithAWrongFormatRecordsNothing)
    {
        player::ScreenshotCapture capture;
        EXPECT_FALSE(capture.Capture(nullptr, nullptr, nullptr, 18, 10, 10, 32, 0));
        capture.Request("x.png");
        EXPECT_TRUE(capture.IsRequested());
        // A refused capture still uses up the request, so it is not tried again on the next frame.
        EXPECT_FALSE(capture.Capture(nullptr, nullptr, nullptr, 18, 10, 10, 32, 0));
        EXPECT_FALSE(capture.IsRequested());
        EXPECT_EQ(capture.WriteReadback(nullptr), 8);
    }
} // namespace
