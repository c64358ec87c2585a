// Laying out a mixed Latin and Hebrew paragraph (16 px, 400 px wide) with the HarfBuzz shaper and
// FriBidi levels, against raw hb_shape over a FreeType face with greedy breaking at spaces. Both
// sides lay out at one size: the engine's face takes a pixel height (ascent to descent, 16 px),
// and FreeType is given the em size that gives the same scale (16 px x units per em / (ascent -
// descent), the same hhea values), so the advances agree and both break into the same lines.
#include "Fonts/FontFace.h"
#include "Fonts/FontSet.h"
#include "Fonts/FontSetTextService.h"
#include "Fonts/GlyphAtlas.h"
#include "Fonts/HarfBuzz.h"
#include "Fonts/TextBlock.h"
#include "Fonts/TextShaper.h"
#include "HarfBuzzShaper.h"
#include "VectorGraphics/VGContext.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifdef FONTS_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#endif

namespace
{
    constexpr float kWidth = 400.0f;
    constexpr float kPixels = 16.0f;

    std::vector<unsigned char> FontBytes()
    {
        std::vector<unsigned char> bytes;
#ifdef FONTS_TEST_FONT
        if (std::FILE* f = std::fopen(FONTS_TEST_FONT, "rb"))
        {
            unsigned char buffer[65536];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
            std::fclose(f);
        }
#endif
        return bytes;
    }

    // About 2,000 characters of Latin words with a Hebrew word every few words.
    std::string Paragraph()
    {
        static const char* const kLatin[] = {"lorem", "ipsum", "dolor", "sit", "amet", "office", "fluffy", "waves", "text", "layout"};
        static const char* const kHebrew[] = {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
                                              "\xD7\xA1\xD7\xA4\xD7\xA8"};
        std::string text;
        unsigned state = 12345;
        size_t characters = 0;
        for (int i = 0; characters < 2000; ++i)
        {
            state = state * 1103515245u + 12345u;
            const char* word = (i % 7 == 6) ? kHebrew[(state >> 16) % 3] : kLatin[(state >> 16) % 10];
            text += word;
            text += ' ';
            for (const char* p = word; *p; ++p)
                characters += (static_cast<unsigned char>(*p) & 0xc0) != 0x80;
            ++characters;
        }
        return text;
    }

    void BM_EngineLayout(benchmark::State& state)
    {
        std::vector<unsigned char> bytes = FontBytes();
        if (bytes.empty())
        {
            state.SkipWithError("DejaVu Sans is not installed");
            return;
        }
        fonts::InstallBidiLevelProvider();
        core::Array<u8> data;
        data.Resize(bytes.size());
        std::memcpy(data.Data(), bytes.data(), bytes.size());
        fonts::TrueTypeFace face;
        if (face.Load(std::move(data), kPixels) != core::ErrorCode::Ok)
        {
            state.SkipWithError("font refused");
            return;
        }
        fonts::HarfBuzzShaper shaper;
        std::string text = Paragraph();
        core::Array<fonts::ShapedGlyph> glyphs;
        float height = 0.0f;
        for (auto _ : state)
        {
            shaper.LayoutWrapped(face, core::StringView(text.data(), text.size()), kWidth, glyphs, height);
            benchmark::DoNotOptimize(glyphs.Data());
        }
        state.counters["lines"] = height / face.Metrics().lineHeight;
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    }
    BENCHMARK(BM_EngineLayout);

#ifdef FONTS_HAVE_FREETYPE
    struct PeerGlyph
    {
        unsigned glyph;
        float x;
        float y;
    };

    void BM_PeerHarfBuzzFreeType(benchmark::State& state)
    {
        std::vector<unsigned char> bytes = FontBytes();
        FT_Library library = nullptr;
        FT_Face ftFace = nullptr;
        if (bytes.empty() || FT_Init_FreeType(&library) != 0 ||
            FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &ftFace) != 0)
        {
            state.SkipWithError("peer unavailable");
            return;
        }
        // FreeType sizes the em; the engine's 16 px are from ascent to descent.
        double emPixels = kPixels * static_cast<double>(ftFace->units_per_EM) /
                          static_cast<double>(ftFace->ascender - ftFace->descender);
        FT_Set_Char_Size(ftFace, 0, static_cast<FT_F26Dot6>(emPixels * 64.0 + 0.5), 72, 72);
        hb_font_t* font = hb_ft_font_create_referenced(ftFace);
        std::string text = Paragraph();
        std::vector<float> widths;
        std::vector<PeerGlyph> placed;
        float lineHeight = static_cast<float>(ftFace->size->metrics.height) / 64.0f;
        for (auto _ : state)
        {
            hb_buffer_t* buffer = hb_buffer_create();
            hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(font, buffer, nullptr, 0);
            unsigned n = 0;
            hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &n);
            hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
            // Greedy breaking at spaces over the shaped advances.
            placed.clear();
            float x = 0.0f, y = 0.0f;
            size_t lineStart = 0, lastSpace = static_cast<size_t>(-1);
            for (unsigned i = 0; i < n; ++i)
            {
                float advance = static_cast<float>(positions[i].x_advance) / 64.0f;
                bool space = text[infos[i].cluster] == ' ';
                if (x + advance > kWidth && x > 0.0f && !space)
                {
                    y += lineHeight;
                    x = 0.0f;
                    if (lastSpace != static_cast<size_t>(-1) && lastSpace >= lineStart)
                    {
                        for (size_t k = lastSpace + 1; k < placed.size(); ++k)
                        {
                            placed[k].x = x;
                            placed[k].y = y;
                            x += static_cast<float>(positions[k].x_advance) / 64.0f;
                        }
                        lineStart = lastSpace + 1;
                    }
                    else
                        lineStart = placed.size();
                    lastSpace = static_cast<size_t>(-1);
                }
                if (space)
                    lastSpace = placed.size();
                placed.push_back({infos[i].codepoint, x, y});
                x += advance;
            }
            hb_buffer_destroy(buffer);
            benchmark::DoNotOptimize(placed.data());
        }
        state.counters["lines"] = placed.empty() ? 0.0 : placed.back().y / lineHeight + 1.0f;
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
        hb_font_destroy(font);
        FT_Done_Face(ftFace);
        FT_Done_FreeType(library);
    }
#else
    void BM_PeerHarfBuzzFreeType(benchmark::State& state) { state.SkipWithError("FreeType is not installed: peer skipped"); }
#endif
    BENCHMARK(BM_PeerHarfBuzzFreeType);

    // DejaVu Sans as the set's default family "Sans", baked at `pixels`, with the HarfBuzz shaper
    // and FriBidi levels installed; false (the row skipped) when the font is missing or refused.
    bool LoadSans(benchmark::State& state, fonts::TrueTypeFontSet& set, f32 pixels)
    {
        std::vector<unsigned char> bytes = FontBytes();
        if (bytes.empty())
        {
            state.SkipWithError("DejaVu Sans is not installed");
            return false;
        }
        fonts::InstallHarfBuzzShaper();
        fonts::InstallBidiLevelProvider();
        fonts::FontBakeSettings settings;
        settings.pixelHeight = pixels;
        if (set.AddFontData("Sans", core::Span<const u8>(bytes.data(), bytes.size()), settings) != core::ErrorCode::Ok)
        {
            state.SkipWithError("font refused");
            return false;
        }
        set.SetDefaultFamily("Sans");
        return true;
    }

    // The first layouts of a screen of widgets: about a thousand short one-word texts ("L123",
    // "B12", "C") in a baked set's font, each block laid out once for its box, as a GUI's first
    // drawing lays out labels of a fixed size; with draw, each block is also drawn onto a canvas.
    void FirstLayoutsOfShortTexts(benchmark::State& state, bool draw)
    {
        fonts::TrueTypeFontSet set;
        if (!LoadSans(state, set, 10.0f))
            return;
        fonts::FontHandle* font = set.FindFont("Sans", 10.0f);
        fonts::FontSetTextService service(&set);
        vg::VGContext canvas(&service);
        fonts::FontDescription description;
        description.family = core::StringView("Sans");
        std::vector<std::string> texts;
        for (int n = 0; n < 960; ++n)
            texts.push_back(n % 4 == 0 ? "L" + std::to_string(n) : n % 4 == 1 ? "B" + std::to_string(n % 100) : "C");
        for (auto _ : state)
        {
            state.PauseTiming();
            std::unique_ptr<fonts::TextBlock[]> blocks(new fonts::TextBlock[texts.size()]);
            for (size_t i = 0; i < texts.size(); ++i)
            {
                fonts::TextBlock& block = blocks[i];
                block.SetShareLayoutAcrossWidths(true);
                block.SetFont(font);
                block.SetFontRequest(&set, "Sans", description);
                block.SetAlignment(3, 1);
                block.SetText(core::StringView(texts[i].data(), texts[i].size()));
            }
            state.ResumeTiming();
            if (draw)
            {
                canvas.BeginFrame();
                for (size_t i = 0; i < texts.size(); ++i)
                    blocks[i].Draw(&canvas, core::Rectangle(0.0f, static_cast<f32>(i % 36) * 20.0f, 60.0f, 20.0f));
                benchmark::DoNotOptimize(canvas.vertices.Size());
            }
            else
            {
                for (size_t i = 0; i < texts.size(); ++i)
                    benchmark::DoNotOptimize(blocks[i].LayoutForRect(core::Rectangle(0.0f, 0.0f, 60.0f, 20.0f)).width);
            }
            state.PauseTiming();
            blocks.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
    }
    void BM_FirstLayoutsOfShortTexts(benchmark::State& state) { FirstLayoutsOfShortTexts(state, false); }
    BENCHMARK(BM_FirstLayoutsOfShortTexts);
    void BM_FirstDrawingsOfShortTexts(benchmark::State& state) { FirstLayoutsOfShortTexts(state, true); }
    BENCHMARK(BM_FirstDrawingsOfShortTexts);

    // A label's new short text each time ("F1000" ... "F100999", a frame counter's), laid out by
    // a text block for its box as a label lays it out, against the same texts shaped by a
    // HarfBuzz shaper of its own (ShapeText) and their advances summed: what the text costs a
    // drawing that shapes it and adds its width. Every text is new to both sides' run memos. The
    // sides alternate in passes of 256 texts; the counters give each side's median per text and
    // the ratio reference / ours. Both sides' widths and glyphs are compared once first.
    void BM_ShortTextLayoutPaired(benchmark::State& state)
    {
        fonts::TrueTypeFontSet set;
        if (!LoadSans(state, set, 13.0f))
            return;
        fonts::FontHandle* font = set.FindFont("Sans", 13.0f);
        fonts::FontDescription description;
        description.family = core::StringView("Sans");
        fonts::TextBlock block;
        block.SetShareLayoutAcrossWidths(true);
        block.SetFont(font);
        block.SetFontRequest(&set, "Sans", description);
        block.SetAlignment(3, 1);
        fonts::HarfBuzzShaper reference;
        core::Array<fonts::ShapedGlyph> glyphs;
        constexpr size_t kTexts = 100000, kPass = 256;
        std::vector<std::string> texts;
        texts.reserve(kTexts);
        for (size_t n = 0; n < kTexts; ++n)
            texts.push_back("F" + std::to_string(1000 + n));
        const core::Rectangle box(0.0f, 0.0f, 120.0f, 20.0f);
        auto text = [&](size_t n) { return core::StringView(texts[n % kTexts].data(), texts[n % kTexts].size()); };
        auto ours = [&](size_t n) {
            block.SetText(text(n));
            return block.LayoutForRect(box).width;
        };
        auto theirs = [&](size_t n) {
            reference.ShapeText(*font->face, text(n), glyphs);
            f32 width = 0.0f;
            for (const fonts::ShapedGlyph& g : glyphs.AsSpan())
                width += g.advance;
            return width;
        };
        for (size_t n = 0; n < kPass; ++n)
        {
            const f32 theirWidth = theirs(n);
            const f32 ourWidth = ours(n);
            const fonts::TextLayout& layout = block.LayoutForRect(box);
            bool same = ourWidth == theirWidth && layout.glyphRuns.Size() == 1 && layout.glyphRuns[0].glyphs.Size() == glyphs.Size();
            for (size_t g = 0; same && g < glyphs.Size(); ++g)
                same = layout.glyphRuns[0].glyphs[g].glyphIndex == glyphs[g].glyphIndex &&
                       layout.glyphRuns[0].glyphs[g].advance == glyphs[g].advance;
            if (!same)
            {
                state.SkipWithError("the layout's glyphs or width differ from the shaped text's");
                return;
            }
        }
        size_t next[2] = {kPass, kPass};
        auto pass = [&](size_t side) {
            const auto start = std::chrono::steady_clock::now();
            f32 sum = 0.0f;
            for (size_t i = 0; i < kPass; ++i, ++next[side])
                sum += side == 0 ? ours(next[side]) : theirs(next[side]);
            benchmark::DoNotOptimize(sum);
            return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kPass;
        };
        std::vector<double> times[2];
        size_t round = 0;
        for (auto _ : state)
        {
            const size_t first = round++ % 2;
            times[first].push_back(pass(first));
            times[first ^ 1].push_back(pass(first ^ 1));
        }
        auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const double oursNs = median(times[0]), referenceNs = median(times[1]);
        state.counters["ours_ns"] = oursNs;
        state.counters["reference_ns"] = referenceNs;
        state.counters["ratio"] = referenceNs / oursNs;
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPass * 2));
    }
    BENCHMARK(BM_ShortTextLayoutPaired);

    // One key typed in the middle of a long wrapped text ("line N of the text" per line, 25k, 100k
    // or 400k lines, 220 px wide), as a text area does it: the block's text edited in place, the
    // layout brought in step, the caret's line and place found again. With `breakEvery` every
    // such key is a line break; without, letters and backspaces take turns.
    void TypeInLongText(benchmark::State& state, u64 breakEvery)
    {
        fonts::TrueTypeFontSet set;
        if (!LoadSans(state, set, 15.0f))
            return;
        std::string text;
        for (int64_t i = 0; i < state.range(0); ++i)
            text += "line " + std::to_string(i) + " of the text\n";
        fonts::TextBlock block;
        block.SetFont(set.FindFont("Sans", 15.0f));
        block.SetWhiteSpace(3); // pre-wrap, as a text area keeps its text
        block.SetText(core::StringView(text.data(), text.size()));
        constexpr f32 kAreaWidth = 220.0f;
        benchmark::DoNotOptimize(block.Layout(kAreaWidth).height);
        u64 caret = text.size() / 2;
        u64 keys = 0;
        for (auto _ : state)
        {
            ++keys;
            if (breakEvery == 0 && keys % 2 == 0)
                block.EditText(--caret, 1, core::StringView());
            else
                block.EditText(caret++, 0, core::StringView(breakEvery != 0 && keys % breakEvery == 0 ? "\n" : "x", 1));
            const fonts::TextLayout& layout = block.Layout(kAreaWidth);
            const u64 line = layout.LineOfOffset(caret);
            benchmark::DoNotOptimize(layout.CaretXOnLine(caret, line, false));
        }
        if (block.GetLayoutWork().builds != 1)
            state.SkipWithError("an edit laid the whole text out again");
        const fonts::TextLayoutWork& work = block.GetLayoutWork();
        state.counters["glyphs_moved_per_key"] = benchmark::Counter(static_cast<double>(work.glyphsMoved), benchmark::Counter::kAvgIterations);
        state.counters["lines_moved_per_key"] = benchmark::Counter(static_cast<double>(work.linesMoved), benchmark::Counter::kAvgIterations);
        state.counters["runs_moved_per_key"] = benchmark::Counter(static_cast<double>(work.runsMoved), benchmark::Counter::kAvgIterations);
        // Lines and runs moved in their arrays (the arrays' gaps brought to a key or grown).
        state.counters["lines_relocated_per_key"] =
            benchmark::Counter(static_cast<double>(work.linesRelocated), benchmark::Counter::kAvgIterations);
        state.counters["runs_relocated_per_key"] =
            benchmark::Counter(static_cast<double>(work.runsRelocated), benchmark::Counter::kAvgIterations);
        // Text bytes moved (the gaps' trips and the edited paragraphs gathered) and line widths
        // read, the first key's trip from the text's end and the first count of widths included.
        state.counters["bytes_moved_per_key"] = benchmark::Counter(static_cast<double>(work.bytesMoved), benchmark::Counter::kAvgIterations);
        state.counters["widths_read_per_key"] =
            benchmark::Counter(static_cast<double>(work.linesMeasured), benchmark::Counter::kAvgIterations);
    }

    void BM_KeyInLongText(benchmark::State& state) { TypeInLongText(state, 8); }
    BENCHMARK(BM_KeyInLongText)->Arg(25000)->Arg(100000)->Arg(400000)->MinTime(2.0)->Unit(benchmark::kMillisecond);

    // A letter and a backspace in turn: no key adds a line, so none moves a later line or run.
    void BM_LetterInLongText(benchmark::State& state) { TypeInLongText(state, 0); }
    BENCHMARK(BM_LetterInLongText)->Arg(25000)->Arg(100000)->Arg(400000)->MinTime(2.0)->Unit(benchmark::kMillisecond);

    // Keys typed after the caret jumped between two places `jump` lines apart in the middle of a
    // long text of `lines` lines, each key a jump: a line break at the first place, one at the
    // second, a backspace over the first's, a backspace over the second's, and again (so the
    // places stay as far apart). The work should follow the jump, not the text.
    struct JumpingKeys
    {
        fonts::TextBlock block;
        u64 first = 0;
        u64 second = 0;
        u64 keys = 0;
        usize lines = 0;
        static constexpr f32 kAreaWidth = 220.0f;

        JumpingKeys(fonts::FontHandle* font, int64_t textLines, int64_t jump)
        {
            std::string text;
            for (int64_t i = 0; i < textLines; ++i)
                text += "line " + std::to_string(i) + " of the text\n";
            block.SetFont(font);
            block.SetWhiteSpace(3);
            block.SetText(core::StringView(text.data(), text.size()));
            lines = block.Layout(kAreaWidth).textLines.Size();
            first = text.rfind('\n', text.size() / 2) + 1;
            second = first;
            for (int64_t i = 0; i < jump; ++i)
                second = text.find('\n', second) + 1;
        }

        // One key; answers the caret's place on its line.
        f32 Key()
        {
            // The second place lies one byte further while the first holds its break.
            const u64 step = keys++ % 4;
            u64 caret = 0;
            if (step == 0)
                block.EditText(caret = first, 0, core::StringView("\n", 1));
            else if (step == 1)
                block.EditText(caret = second + 1, 0, core::StringView("\n", 1));
            else if (step == 2)
                block.EditText(caret = first, 1, core::StringView());
            else
                block.EditText(caret = second, 1, core::StringView());
            const fonts::TextLayout& layout = block.Layout(kAreaWidth);
            return layout.CaretXOnLine(caret, layout.LineOfOffset(caret), false);
        }

        // Every key since the text was set followed the edit, and a whole round leaves the lines as they were.
        bool Sound() { return block.GetLayoutWork().builds == 1 && (keys % 4 != 0 || block.Layout(kAreaWidth).textLines.Size() == lines); }
    };

    void BM_BreakAfterJumpInLongText(benchmark::State& state)
    {
        fonts::TrueTypeFontSet set;
        if (!LoadSans(state, set, 15.0f))
            return;
        JumpingKeys keys(set.FindFont("Sans", 15.0f), state.range(0), state.range(1));
        for (auto _ : state)
            benchmark::DoNotOptimize(keys.Key());
        if (!keys.Sound())
            state.SkipWithError("an edit laid the whole text out again");
        const fonts::TextLayoutWork& work = keys.block.GetLayoutWork();
        state.counters["lines_moved_per_key"] = benchmark::Counter(static_cast<double>(work.linesMoved), benchmark::Counter::kAvgIterations);
        state.counters["runs_moved_per_key"] = benchmark::Counter(static_cast<double>(work.runsMoved), benchmark::Counter::kAvgIterations);
        state.counters["lines_relocated_per_key"] =
            benchmark::Counter(static_cast<double>(work.linesRelocated), benchmark::Counter::kAvgIterations);
        state.counters["bytes_moved_per_key"] = benchmark::Counter(static_cast<double>(work.bytesMoved), benchmark::Counter::kAvgIterations);
    }
    // Jumps of 1,000 lines at 25k and 400k lines, and jumps of about half the text.
    BENCHMARK(BM_BreakAfterJumpInLongText)
        ->Args({25000, 1000})
        ->Args({400000, 1000})
        ->Args({25000, 12000})
        ->Args({400000, 190000})
        ->MinTime(1.0)
        ->Unit(benchmark::kMillisecond);

    // The keys above with jumps of 1,000 lines at 25k lines (the reference) and at 400k (ours),
    // in alternating passes of 64 keys: ratio is the 25k median over the 400k one (0.5 or more:
    // within 2x). Each side's round is checked to leave its lines as they were first.
    void BM_KeyAfterJumpPaired(benchmark::State& state)
    {
        fonts::TrueTypeFontSet set;
        if (!LoadSans(state, set, 15.0f))
            return;
        fonts::FontHandle* font = set.FindFont("Sans", 15.0f);
        JumpingKeys sides[2] = {JumpingKeys(font, 400000, 1000), JumpingKeys(font, 25000, 1000)};
        for (JumpingKeys& side : sides)
        {
            for (int i = 0; i < 4; ++i)
                benchmark::DoNotOptimize(side.Key());
            if (!side.Sound())
            {
                state.SkipWithError("a round of keys left other lines or laid the text out again");
                return;
            }
        }
        constexpr int kPass = 64;
        auto pass = [&](size_t side) {
            const auto start = std::chrono::steady_clock::now();
            f32 sum = 0.0f;
            for (int i = 0; i < kPass; ++i)
                sum += sides[side].Key();
            benchmark::DoNotOptimize(sum);
            return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kPass;
        };
        std::vector<double> times[2];
        size_t round = 0;
        for (auto _ : state)
        {
            const size_t firstSide = round++ % 2;
            times[firstSide].push_back(pass(firstSide));
            times[firstSide ^ 1].push_back(pass(firstSide ^ 1));
        }
        for (JumpingKeys& side : sides)
            if (!side.Sound())
                state.SkipWithError("a key laid the whole text out again");
        auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const double oursNs = median(times[0]), referenceNs = median(times[1]);
        state.counters["ours_ns"] = oursNs;
        state.counters["reference_ns"] = referenceNs;
        state.counters["ratio"] = referenceNs / oursNs;
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPass * 2));
    }
    BENCHMARK(BM_KeyAfterJumpPaired);
} // namespace
