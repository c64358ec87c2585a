#pragma once
// Helpers of the profiler widget tests: a DejaVu Sans font set, text comparison with a golden
// text file (GUI_UPDATE_GOLDEN=1 rewrites it) and string conversion.

#include "Core/Text/String.h"
#include "Fonts/FontSet.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace profilertest
{
    inline std::string Str(core::StringView v) { return std::string(v.Data(), v.Size()); }

    // DejaVu Sans from the system font folder; Font() is null when the build found none.
    struct TestFont
    {
        fonts::TrueTypeFontSet set;
        std::vector<u8> bytes;
        bool loaded = false;
        TestFont()
        {
#ifdef PROFILER_TEST_FONT
            std::ifstream file(PROFILER_TEST_FONT, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            loaded = !bytes.empty() && set.AddFontData("DejaVu Sans", core::Span<const u8>(bytes.data(), bytes.size()),
                                                       fonts::FontBakeSettings()) == core::ErrorCode::Ok;
#endif
        }
        fonts::FontHandle* Font(f32 pixels) { return loaded ? set.FindFont("DejaVu Sans", pixels) : nullptr; }
    };

    // Compares text with a file of the test data folder.
    inline void ExpectMatchesFile(const std::string& text, const std::string& name)
    {
        const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/" + name;
        if (const char* update = std::getenv("GUI_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
        {
            std::ofstream out(path, std::ios::binary);
            out << text;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good()) << path;
        std::stringstream golden;
        golden << in.rdbuf();
        EXPECT_EQ(text, golden.str()) << name;
    }
} // namespace profilertest
