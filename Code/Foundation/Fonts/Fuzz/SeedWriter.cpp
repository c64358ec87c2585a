// Writes the font fuzz targets' seed corpora: FontsSeedWriter <dir>. The font file comes from
// the system font folder and is written only into the build's corpus folder.
#include "BakedFontWriter.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Reflection/TypeRegistry.h"
#include "SeedFiles.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    // Fills one corpus folder per fuzz target below the directory given on the command line.
    // Baked-font seeds are made by baking a real font, writing the resource through an asset
    // catalog into a scratch folder, reading the document back and framing it with PutU32 in the
    // layout BakedFontFuzz.cpp takes apart. Rich-text seeds are plain strings, some chosen for
    // their length because RichTextFuzz.cpp derives its layout settings from it. The first seed
    // that cannot be written ends the program with status 1.
    std::vector<unsigned char> ReadFile(const char* path)
    {
        std::vector<unsigned char> bytes;
        std::FILE* f = std::fopen(path, "rb");
        // A file that cannot be opened looks the same as an empty one, so callers test for empty.
        if (f == nullptr)
            return bytes;
        unsigned char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
        return bytes;
    }
    // Lowest byte first, the order TakePart reads: 300 is written as 2C 01 00 00. Only the low 32
    // bits are kept.
    void PutU32(std::vector<unsigned char>& out, size_t value)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }

    // Baked-font seeds: [u32 length][document][u32 length][data][font], in both envelopes.
    bool WriteBakedFontSeeds(const std::string& dir, const std::vector<unsigned char>& fontFile)
    {
        // Has to come before the catalogs below, which look up the font type and work with the
        // type registry.
        fonts::RegisterFontTypes();
        fonts::FontResource resource;
        std::vector<u8> data;
        if (!fontstest::BakeFontResource(fontFile, {12.0f}, resource, data, 256, 'z'))
            return false;
        for (bool text : {true, false})
        {
            // Each envelope gets its own scratch folder, which is the root of the catalog's file
            // system.
            std::string scratch = dir + (text ? "/.text" : "/.binary");
            std::filesystem::create_directories(scratch);
            core::DirectoryFileSystem files{core::StringView(scratch.c_str())};
            core::AssetCatalog catalog(core::DefaultAllocator(), &files,
                                       text ? core::SerializerFactory(&xml::XmlSerializerFactory)
                                            : core::SerializerFactory(&core::BinarySerializerFactory),
                                       text ? ".xasset" : ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            core::AssetEntry* entry = catalog.Root().CreateAssetWithGuid(core::Guid(0x4242, 0x77), "Font",
                                                                         *core::TypeInfoOf<fonts::FontResource>());
            if (entry == nullptr || entry->WriteDocument(resource) != core::ErrorCode::Ok)
                return false;
            // The path follows from the entry: mount root, asset name, then the catalog's
            // extension.
            std::vector<unsigned char> document = ReadFile((scratch + "/Font" + (text ? ".xasset" : ".rasset")).c_str());
            // The document is in memory by now, and the scratch folder must not stay behind among
            // the seeds.
            std::filesystem::remove_all(scratch);
            if (document.empty())
                return false;
            std::vector<unsigned char> seed;
            PutU32(seed, document.size());
            seed.insert(seed.end(), document.begin(), document.end());
            PutU32(seed, data.size());
            seed.insert(seed.end(), data.begin(), data.end());
            if (!fuzz::SaveSeed(dir + (text ? "/text-12px" : "/binary-12px"), seed.data(), seed.size()))
                return false;
        }
        return true;
    }
} // namespace

int main(int argc, char** argv)
{
    // Status 2 means wrong usage; a failed write gives 1.
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: FontsSeedWriter <dir>\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/FontFileFuzz";
    std::filesystem::create_directories(dir);
#ifdef FONTS_TEST_FONT
    // Without FONTS_TEST_FONT this block is left out, and a font that cannot be read leaves the
    // vector empty; in both cases the font seeds are skipped without an error.
    std::vector<unsigned char> font = ReadFile(FONTS_TEST_FONT);
    if (!font.empty() && !fuzz::SaveSeed(dir + "/dejavu-sans.ttf", font.data(), font.size()))
        return 1;
    std::string bakedDir = std::string(argv[1]) + "/BakedFontFuzz";
    std::filesystem::create_directories(bakedDir);
    if (!font.empty() && !WriteBakedFontSeeds(bakedDir, font))
    {
        std::fprintf(stderr, "FontsSeedWriter: cannot write the baked-font seeds\n");
        return 1;
    }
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
    // Shared by both loops, so the names never collide: the short texts become seed-0 to seed-5
    // and the long ones seed-6 to seed-8.
    int index = 0;
    for (const char* text : kRich)
        if (!fuzz::SaveSeed(richDir + "/seed-" + std::to_string(index++), text, std::strlen(text)))
            return 1;
    // Long enough for the line breaking to matter: one word of 7,001 letters (an odd length, so
    // long words are cut, in a width of 20), the same inside tags, and many short words.
    const std::string word(7001, 'a');
    std::string words;
    for (int i = 0; i < 1500; ++i)
        words += "ab cd ";
    // The tagged text has 14,017 bytes, which is odd and gives a width of 60; the short words make
    // 9,000 bytes, which gives a width of 100 with long words left whole.
    for (const std::string& text : {word, "[b]" + word + "[/b] [i]" + word + "[/i]", words})
        if (!fuzz::SaveSeed(richDir + "/seed-" + std::to_string(index++), text.data(), text.size()))
            return 1;
    // Needs no test font, so the FontFileFuzz folder gets this seed in every build, and its save
    // decides the final exit status.
    const unsigned char collection[16] = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    return fuzz::SaveSeed(dir + "/collection-header", collection, sizeof(collection)) ? 0 : 1;
}
