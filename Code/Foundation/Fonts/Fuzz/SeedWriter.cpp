// Writes the font fuzz targets' seed corpora: FontsSeedWriter <dir>. The font file comes from
// the system font folder and is written only into the build's corpus folder.
#include "SeedFiles.h"

#include <cstdio>
#include <cstring>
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
    std::string richDir = std::string(argv[1]) + "/RichTextFuzz";
    std::filesystem::create_directories(richDir);
    const char* const kRich[] = {
        "[b]bold[/b] plain [i]italic[/i]",
        "[color=#ff8000]orange[/color] [color=$accent]accent[/] [[literal]",
        "[size=18][font=Mono]big [link=home]link[/link][/font][/size]",
        "[outline=1 black][shadow=2 2 1 #00000080][glow=3 white]fx[/glow][/shadow][/outline]",
        "x [icon=icons/star.svg] y [b][i]both[/b] [u]under",
        "Hello \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D [b]world[/b] 123 [unclosed",
    };
    int index = 0;
    for (const char* text : kRich)
        if (!fuzz::SaveSeed(richDir + "/seed-" + std::to_string(index++), text, std::strlen(text)))
            return 1;
    const unsigned char collection[16] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    return fuzz::SaveSeed(dir + "/collection-header", collection, sizeof(collection)) ? 0 : 1;
}
