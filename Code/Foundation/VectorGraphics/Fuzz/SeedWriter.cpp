// Writes the vector graphics fuzz targets' seed corpora: VectorGraphicsSeedWriter <dir>.
#include "SeedFiles.h"

#include "../Tests/SvgFixtures.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

// Writes each fixture three times: as plain text under SvgFuzz, and as a percent-encoded and a
// base64 data URL under DataUrlFuzz, where five attribute values follow as value0 to value4. Each
// directory is created before the first save into it. The first save that fails ends the run with
// 1, leaving the files already written in place; a missing argument gives 2.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/SvgFuzz";
    std::filesystem::create_directories(dir);
    for (const vgtest::SvgFixture& fixture : vgtest::kSvgFixtures)
        if (!fuzz::SaveSeed(dir + "/" + fixture.name + ".svg", fixture.text, std::strlen(fixture.text)))
            return 1;
    // Data URLs of the fixtures, percent-encoded and in base64, and attribute values.
    const std::string urls = std::string(argv[1]) + "/DataUrlFuzz";
    std::filesystem::create_directories(urls);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (const vgtest::SvgFixture& fixture : vgtest::kSvgFixtures)
    {
        std::string percent = "data:image/svg+xml,";
        for (const char* c = fixture.text; *c != 0; ++c)
        {
            // '%' has to be escaped itself, or a literal one in the fixture would read as the
            // start of an escape, and '#' would begin a URL fragment. Other bytes, tabs included,
            // are copied as they are.
            if (*c == '<' || *c == '>' || *c == '#' || *c == '%' || *c == '"' || *c == ' ' || *c == '\n')
            {
                // Room for '%', two hex digits and the terminator: '<' becomes "%3C".
                char escaped[4];
                std::snprintf(escaped, sizeof(escaped), "%%%02X", static_cast<unsigned char>(*c));
                percent += escaped;
            }
            else
                percent += *c;
        }
        std::string base64 = "data:image/svg+xml;base64,";
        const size_t length = std::strlen(fixture.text);
        for (size_t i = 0; i < length; i += 3)
        {
            // Packs three bytes into 24 bits and cuts them into four 6-bit indices: "<sv" is
            // 0x3C7376, giving 15, 7, 13, 54 and so "PHN2". A lone last '<' gives "PA==". Without
            // the unsigned casts, a second or third byte of 0x80 or more could sign-extend over
            // the bits of the bytes before it.
            unsigned value = static_cast<unsigned char>(fixture.text[i]) << 16;
            if (i + 1 < length)
                value |= static_cast<unsigned char>(fixture.text[i + 1]) << 8;
            if (i + 2 < length)
                value |= static_cast<unsigned char>(fixture.text[i + 2]);
            base64 += kAlphabet[(value >> 18) & 63];
            base64 += kAlphabet[(value >> 12) & 63];
            base64 += i + 1 < length ? kAlphabet[(value >> 6) & 63] : '=';
            base64 += i + 2 < length ? kAlphabet[value & 63] : '=';
        }
        if (!fuzz::SaveSeed(urls + "/" + fixture.name + ".url", percent.data(), percent.size()) ||
            !fuzz::SaveSeed(urls + "/" + fixture.name + ".b64", base64.data(), base64.size()))
            return 1;
    }
    // The rgb value lacks its closing bracket, and the arc's "1010 0" packs the flags 1 and 0
    // against the end point 10,0, as SVG path grammar allows.
    const char* values[] = {"rgb( 255 , 0 , 0", "#F0A", "translate(1,2) scale(3) rotate(90 5 5)",
                            "matrix(1 0 0 1 5 6) skewX(30)", "M0,0L10-5 a5 5 0 1010 0 S5 5 10 0 T2 2 z"};
    int index = 0;
    for (const char* value : values)
        if (!fuzz::SaveSeed(urls + "/value" + std::to_string(index++), value, std::strlen(value)))
            return 1;
    return 0;
}
