#pragma once
// A test writer of baked fonts: rasterises a TrueType font at the given sizes into a FontResource
// with its "data" bytes (coverage texels of every size, one after another). Besides the glyphs of
// the code points it bakes every glyph the font's substitutions can make of them (ligatures such
// as "fi" and "ffi"), since the shaper draws those in their place.

#include "Fonts/FontFace.h"
#include "Fonts/FontResource.h"
#include "Fonts/GlyphAtlas.h"
#include "Fonts/HarfBuzz.h"
#include "Fonts/TextShaper.h"

#include <cstring>
#include <vector>

namespace fontstest
{
    // Fills the resource and data; false when the font does not load or bake.
    inline bool BakeFontResource(const std::vector<u8>& fontFile, const std::vector<f32>& sizes, fonts::FontResource& out,
                                 std::vector<u8>& data, i32 atlasSide = 512, i32 lastCodepoint = 126)
    {
        out.family = core::StringView("DejaVu Sans");
        out.pixels = 0;
        data.clear();
        for (f32 size : sizes)
        {
            fonts::TrueTypeFace face;
            core::Array<u8> bytes;
            bytes.Resize(fontFile.size());
            std::memcpy(bytes.Data(), fontFile.data(), fontFile.size());
            if (face.Load(std::move(bytes), size) != core::ErrorCode::Ok)
                return false;
            fonts::FontBakeSettings settings;
            settings.pixelHeight = size;
            settings.atlasWidth = settings.atlasHeight = atlasSide;
            settings.lastCodepoint = lastCodepoint;
            core::Array<i32> closure;
            if (fonts::TextShaper* shaper = fonts::CreateHarfBuzzShaper(core::DefaultAllocator(), 0))
            {
                core::Array<u32> codepoints;
                for (i32 c = settings.firstCodepoint; c <= settings.lastCodepoint; ++c)
                    codepoints.PushBack(static_cast<u32>(c));
                shaper->GlyphClosure(face, codepoints.AsSpan(), closure);
                fonts::DestroyTextShaper(shaper, core::DefaultAllocator());
            }
            fonts::TrueTypeAtlas atlas;
            if (atlas.Build(face, settings, closure.AsSpan()) != core::ErrorCode::Ok)
                return false;
            fonts::BakedFontEntry& e = out.entries.EmplaceBack();
            fonts::FontMetrics m = face.Metrics();
            e.pixelHeight = size;
            e.ascent = m.ascent;
            e.descent = m.descent;
            e.lineGap = m.lineGap;
            e.scale = m.scale;
            for (i32 c = settings.firstCodepoint; c <= settings.lastCodepoint; ++c)
            {
                fonts::BakedGlyph& g = e.glyphs.EmplaceBack();
                g.codepoint = c;
                g.info = face.Glyph(static_cast<u32>(c));
                fonts::GlyphRegion region;
                if (atlas.Region(g.info.glyphIndex, region) || g.info.glyphIndex > 0)
                {
                    fonts::BakedGlyphRegion& r = e.regions.EmplaceBack();
                    r.glyph = g.info.glyphIndex;
                    r.region = region;
                    if (region.width == 0)
                        r.region.advanceX = g.info.advanceWidth;
                }
            }
            // The substitutions' glyphs have no code point: only their atlas regions are kept.
            for (i32 glyph : closure)
            {
                fonts::GlyphRegion region;
                if (!atlas.Region(glyph, region))
                    continue;
                fonts::BakedGlyphRegion& r = e.regions.EmplaceBack();
                r.glyph = glyph;
                r.region = region;
            }
            const char* pairs[] = {"AV", "To", "Wa"};
            for (const char* p : pairs)
                e.kerning.PushBack({p[0], p[1], face.Kerning(static_cast<u32>(p[0]), static_cast<u32>(p[1]))});
            e.atlasWidth = static_cast<u32>(atlas.Width());
            e.atlasHeight = static_cast<u32>(atlas.Height());
            e.whitePixelU = atlas.WhitePixel().u;
            e.whitePixelV = atlas.WhitePixel().v;
            e.oversampleX = e.oversampleY = static_cast<f32>(settings.oversampleX);
            e.pixelOffset = data.size();
            e.pixelBytes = atlas.Pixels().Size();
            data.insert(data.end(), atlas.Pixels().Data(), atlas.Pixels().Data() + atlas.Pixels().Size());
        }
        return true;
    }
} // namespace fontstest
