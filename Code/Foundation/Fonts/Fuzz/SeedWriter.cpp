// Writes the font fuzz targets' seed corpora: FontsSeedWriter <dir>. The font file comes from
// the system font folder and is written only into the build's corpus folder.
#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    std::vector<unsigned char> ReadFile(const char* path)
    {
        std::vector<unsigned char> bytes;
        std::FILE* f = std::fopen(path, "rb");
        if (f == nullptr)
            return bytes;
        unsigned char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
        return bytes;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: FontsSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/FontFileFuzz";
    std::filesystem::create_directories(dir);
#ifdef FONTS_TEST_FONT
    std::vector<unsigned char> font = ReadFile(FONTS_TEST_FONT);
    if (!font.empty() && !fuzz::SaveSeed(dir + "/dejavu-sans.ttf", font.data(), font.size()))
        return 1;
#endif
    const unsigned char collection[16] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    return fuzz::SaveSeed(dir + "/collection-header", collection, sizeof(collection)) ? 0 : 1;
}
