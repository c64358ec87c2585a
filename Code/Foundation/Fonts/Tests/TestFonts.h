#pragma once
// Test helpers: the system's DejaVu Sans bytes, table patching and a small scripted face.

#include "Fonts/FontFace.h"
#include "Fonts/TextShaper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace fontstest
{
    // DejaVu Sans from the system font folder; empty when it is not installed.
    inline std::vector<u8> DejaVuBytes()
    {
#ifdef FONTS_TEST_FONT
        std::FILE* f = std::fopen(FONTS_TEST_FONT, "rb");
        if (f == nullptr)
            return {};
        std::vector<u8> bytes;
        u8 buffer[65536];
        usize n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
        return bytes;
#else
        return {};
#endif
    }

#define FONTS_REQUIRE_DEJAVU(bytes)                                                                    \
    std::vector<u8> bytes = fontstest::DejaVuBytes();                                                  \
    if (bytes.empty())                                                                                 \
        GTEST_SKIP() << "DejaVu Sans is not installed (fonts-dejavu-core)"

    inline core::Array<u8> ToArray(const std::vector<u8>& bytes)
    {
        core::Array<u8> out;
        out.Resize(bytes.size());
        if (!bytes.empty())
            std::memcpy(out.Data(), bytes.data(), bytes.size());
        return out;
    }

    inline u32 Be32(const std::vector<u8>& b, usize at) { return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | b[at + 3]; }
    inline u16 Be16(const std::vector<u8>& b, usize at) { return static_cast<u16>(b[at] << 8 | b[at + 1]); }
    inline void Put16(std::vector<u8>& b, usize at, u32 v)
    {
        b[at] = static_cast<u8>(v >> 8);
        b[at + 1] = static_cast<u8>(v);
    }
    inline void Put32(std::vector<u8>& b, usize at, u32 v)
    {
        Put16(b, at, v >> 16);
        Put16(b, at + 2, v & 0xffff);
    }

    // Index of the table record with the tag, or -1.
    inline i64 TableRecord(const std::vector<u8>& b, const char* tag)
    {
        u32 count = Be16(b, 4);
        for (u32 i = 0; i < count; ++i)
            if (std::memcmp(b.data() + 12 + 16 * i, tag, 4) == 0)
                return 12 + 16 * static_cast<i64>(i);
        return -1;
    }
    inline u32 TableOffset(const std::vector<u8>& b, const char* tag) { return Be32(b, static_cast<usize>(TableRecord(b, tag)) + 8); }
    inline u32 TableLength(const std::vector<u8>& b, const char* tag) { return Be32(b, static_cast<usize>(TableRecord(b, tag)) + 12); }

    // A face with scripted glyphs: each listed code point has the given advance; no kerning.
    class FakeFace final : public fonts::FontFace
    {
    public:
        explicit FakeFace(std::map<u32, f32> advances, f32 lineHeight = 10.0f) : m_advances(std::move(advances)), m_lineHeight(lineHeight) {}
        u32 Kind() const override { return 0; }
        core::StringView FamilyName() const override { return "Fake"; }
        core::Span<const u8> FontData() const override { return {}; }
        fonts::FontMetrics Metrics() const override { return fonts::FontMetrics(m_lineHeight * 0.8f, -m_lineHeight * 0.2f, 0, m_lineHeight, 1); }
        f32 PixelHeight() const override { return m_lineHeight; }
        fonts::GlyphInfo Glyph(u32 c) override
        {
            ++glyphLookups;
            fonts::GlyphInfo g;
            g.codepoint = c;
            auto it = m_advances.find(c);
            if (it != m_advances.end())
            {
                g.glyphIndex = static_cast<i32>(c);
                g.advanceWidth = it->second;
            }
            return g;
        }
        f32 Kerning(u32, u32) override { return 0.0f; }
        bool HasGlyph(u32 c) override { return m_advances.count(c) != 0; }
        // Glyph lookups so far: the work a layout did, counted.
        u64 glyphLookups = 0;

    private:
        std::map<u32, f32> m_advances;
        f32 m_lineHeight;
    };

    // Every code point of the text with the same advance.
    inline std::map<u32, f32> Advances(const char* utf8, f32 advance)
    {
        std::map<u32, f32> out;
        core::StringView text(utf8);
        usize offset = 0;
        while (offset < text.Size())
            out[fonts::NextCodepoint(text, offset)] = advance;
        return out;
    }
} // namespace fontstest
