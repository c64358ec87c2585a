#pragma once
// A fake font for the text tests: fixed 8 x 10 quads on a 10-unit advance, a distance-field or
// a bitmap face, and a shaper that can be told to fail.

#include "VectorGraphics/TextService.h"

#include "Assets/ImageBuffer.h"

#include <cstring>

namespace vgtest
{
    class FakeMetrics final : public vg::FontMetricsSource
    {
    public:
        vg::FontMetrics Metrics() const override { return {8.0f, -2.0f, 0.0f, 12.0f}; }
        f32 Advance(core::StringView text) const override { return 10.0f * static_cast<f32>(text.Size()); }
    };

    class FakeFace final : public vg::FontFace
    {
    public:
        explicit FakeFace(bool distanceField) : m_field(distanceField) {}
        f32 AtlasWidth() const override { return 256.0f; }
        f32 AtlasHeight() const override { return 128.0f; }
        u8 IsDistanceField() const override { return m_field ? 1 : 0; }
        f32 DistanceRange() const override { return 4.0f; }
        // ASCII maps to itself, U+FFFD to 200; anything else is missing.
        i32 GlyphIndex(u32 codepoint) const override
        {
            if (codepoint < 128)
                return static_cast<i32>(codepoint);
            return codepoint == 0xFFFD ? 200 : -1;
        }
        // Spaces have no quad; every other glyph is 8 x 10 above the baseline.
        bool GlyphQuadAt(i32 glyph, f32& penX, f32& penY, vg::GlyphQuad& quad) const override
        {
            f32 x = penX;
            penX += 10.0f;
            if (glyph == ' ')
                return false;
            f32 s = static_cast<f32>(glyph % 32) * 8.0f / 256.0f;
            quad = {x, penY - 10.0f, x + 8.0f, penY, s, 0.0f, s + 8.0f / 256.0f, 10.0f / 128.0f};
            return true;
        }

    private:
        bool m_field;
    };

    class FakeShaper final : public vg::TextShaper
    {
    public:
        i32 Shape(core::StringView text, vg::GlyphRun& out) override
        {
            ++calls;
            if (fail)
                return 1;
            for (usize i = 0; i < text.Size(); ++i)
                Add(out, static_cast<u8>(text.Data()[i]), 10.0f * static_cast<f32>(i), 0.0f);
            return 0;
        }
        // Wraps after as many 10-unit glyphs as fit; lines are 12 apart.
        i32 ShapeWrapped(core::StringView text, f32 width, vg::GlyphRun& out) override
        {
            ++calls;
            if (fail)
                return 1;
            usize perLine = width >= 10.0f ? static_cast<usize>(width / 10.0f) : 1;
            for (usize i = 0; i < text.Size(); ++i)
                Add(out, static_cast<u8>(text.Data()[i]), 10.0f * static_cast<f32>(i % perLine),
                    12.0f * static_cast<f32>(i / perLine));
            return 0;
        }

        bool fail = false;
        int calls = 0;

    private:
        static void Add(vg::GlyphRun& out, u8 byte, f32 penX, f32 baseline)
        {
            vg::ShapedGlyph glyph;
            glyph.glyphIndex = byte < 128 ? byte : 200;
            glyph.penX = penX;
            glyph.baselineY = baseline;
            glyph.advance = 10.0f;
            out.PushBack(glyph);
        }
    };

    // A text service with one font.
    class FakeTextService final : public vg::TextService
    {
    public:
        explicit FakeTextService(bool distanceField)
            : face(distanceField), atlas(1, 1, assets::ImageFormat::R8, core::Span<const u8>(kByte, 1), 1)
        {
            font.metrics = &metrics;
            font.face = &face;
            font.shaper = &shaper;
        }
        const vg::TextFont* DefaultFont(f32) override { return &font; }
        const assets::ImageBuffer* FindById(const vg::TextFont* f) override { return f == &font ? &atlas : nullptr; }
        u64 Generation() const override { return generation; }

        u64 generation = 0; // a test's atlas rebuilds
        static inline const u8 kByte[1] = {255};
        FakeMetrics metrics;
        FakeFace face;
        FakeShaper shaper;
        assets::OwnedImageBuffer atlas;
        vg::TextFont font;
    };
} // namespace vgtest
