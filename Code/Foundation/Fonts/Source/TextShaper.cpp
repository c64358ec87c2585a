/*
 * Turns UTF-8 text into placed glyphs and answers hit, caret and selection queries on them. A
 * paragraph is decoded to code points, given bidi levels and cut into runs in visual order; each
 * run is then split by font face, measured left to right and mirrored if it reads right to left.
 * The pen and the glyph array pass from run to run, so the inner steps append while the entry
 * points clear. Glyph clusters count code points, whereas the offsets array holds bytes. The
 * factory list and the level provider are shared by the whole process.
 */
#include "Fonts/TextShaper.h"

#include <algorithm>

namespace fonts
{
    namespace
    {
        // SplitFaceRuns keeps the face index in a u8, so 255 is the highest it can hold; faces
        // past this count are ignored.
        constexpr usize kMaxFaces = 256;
        // Stands in for each malformed UTF-8 sequence.
        constexpr u32 kReplacement = 0xfffd;

        // A static inside a function is built on first use, so factories can register even while
        // other globals are still being constructed.
        core::Array<ShaperFactory>& Factories()
        {
            static core::Array<ShaperFactory> factories;
            return factories;
        }

        // Returns the pointer by reference so that setter and getter share one slot, which is null
        // until a provider is set.
        BidiLevelProvider*& ProviderSlot()
        {
            static BidiLevelProvider* provider = nullptr;
            return provider;
        }

        // Tab, spaces, digits, ASCII punctuation and the no-break space. They stay in the face of
        // the text before them when it has them, so a space between two words does not cut a run.
        bool IsFallbackNeutral(u32 c)
        {
            return c == 9 || (c >= 32 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126) || c == 160;
        }

        // The characters that ReorderLevelRuns resets to the paragraph level at the end of a
        // range.
        bool IsBidiWhiteSpace(u32 c) { return c == 0x09 || c == 0x20 || c == 0xa0 || (c >= 0x2000 && c <= 0x200a) || c == 0x3000; }

        // Printable ASCII with tabs and line ends: letters (L), digits (EN), their separators
        // and terminators (ES, CS, ET), other neutrals (ON), white space (WS, S) and paragraph
        // separators (B), none of which turns any part of a paragraph that is not right to left
        // to the right to left.
        bool IsLeftToRightAscii(core::StringView text)
        {
            for (char ch : text)
            {
                const u8 c = static_cast<u8>(ch);
                if (!((c >= 0x20 && c < 0x7f) || (c >= 0x09 && c <= 0x0d)))
                    return false;
            }
            return true;
        }

        void AppendShaped(const ShapedGlyph* from, usize count, core::Array<ShapedGlyph>& glyphs)
        {
            for (usize i = 0; i < count; ++i)
                glyphs.PushBack(from[i]);
        }
    } // namespace

    // The offset must be below the text size, as the first byte is read unchecked. Each call moves
    // on by at least one byte, even on malformed input, so loops over the text end.
    u32 NextCodepoint(core::StringView text, usize& offset)
    {
        const u8* p = reinterpret_cast<const u8*>(text.Data());
        usize n = text.Size();
        u8 lead = p[offset++];
        if (lead < 0x80)
            return lead;
        u32 extra = 0, c = 0;
        // The high bits of the first byte tell how many bytes follow, and the mask keeps its
        // payload. A byte that fits no pattern is consumed alone and gives the replacement
        // character.
        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            c = lead & 0x1f;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            c = lead & 0x0f;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            c = lead & 0x07;
        }
        else
            return kReplacement;
        for (u32 k = 0; k < extra; ++k)
        {
            // A missing continuation byte ends the sequence; that byte is read again as a lead.
            if (offset >= n || (p[offset] & 0xc0) != 0x80)
                return kReplacement;
            // Each further byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
            c = c << 6 | (p[offset++] & 0x3f);
        }
        return c;
    }

    // Offsets get one entry more than code points, the text size, so code point i covers
    // offsets[i] to offsets[i + 1]. A one-byte and a two-byte character give 0, 1, 3. The arrays
    // are appended to, not cleared.
    void DecodeUtf8(core::StringView text, core::Array<u32>& codepoints, core::Array<u64>& offsets)
    {
        usize offset = 0;
        while (offset < text.Size())
        {
            offsets.PushBack(offset);
            codepoints.PushBack(NextCodepoint(text, offset));
        }
        offsets.PushBack(text.Size());
    }

    // Gives each code point the first face that has it and joins neighbours with the same face.
    // The runs cover the text without gaps. If face 0 has Latin and face 1 has Hebrew and the
    // space, then a, alef, space, b give the runs 0..1, 1..3 and 3..4 on faces 0, 1 and 0.
    void SplitFaceRuns(core::Span<FontFace* const> faces, const core::Array<u32>& codepoints, const core::Array<u64>& offsets,
                       core::Array<FaceRun>& runs)
    {
        runs.Clear();
        usize count = codepoints.Size();
        if (count == 0 || faces.Size() == 0)
            return;
        usize faceCount = std::min(faces.Size(), kMaxFaces);
        if (faceCount == 1)
        {
            // One face serves every code point (the fallback keeps face 0).
            runs.PushBack({0, count, offsets[0], offsets[count], 0});
            return;
        }
        u8 current = 0;
        FaceRun run;
        run.first = 0;
        run.firstByte = offsets[0];
        for (usize i = 0; i < count; ++i)
        {
            u32 c = codepoints[i];
            u8 face = current;
            // A neutral stays only if the current face can draw it; otherwise it is looked up like
            // any other character. The first code point has no face to stay in.
            bool keep = i > 0 && IsFallbackNeutral(c) && faces[current] != nullptr && faces[current]->HasGlyph(c);
            if (!keep)
            {
                bool found = false;
                for (usize f = 0; f < faceCount; ++f)
                {
                    if (faces[f] != nullptr && faces[f]->HasGlyph(c))
                    {
                        face = static_cast<u8>(f);
                        found = true;
                        break;
                    }
                }
                // A character that no face has remains in the current run, so it does not cut the
                // text around it; at the very start it goes to face 0.
                if (!found)
                    face = i == 0 ? 0 : current;
            }
            if (i == 0)
                run.face = face;
            else if (face != current)
            {
                // Ends are exclusive: the old run stops at i and the new one starts there, in code
                // points and in bytes alike.
                run.end = i;
                run.endByte = offsets[i];
                runs.PushBack(run);
                run = FaceRun();
                run.first = i;
                run.firstByte = offsets[i];
                run.face = face;
            }
            current = face;
        }
        // The loop closes a run only when the face changes, so the last one is closed here.
        run.end = count;
        run.endByte = offsets[count];
        runs.PushBack(run);
    }

    // Reflects the glyphs from `start` on within x0 to x0 + width, then reverses them so the array
    // again goes left to right. Glyphs before `start` belong to earlier runs and stay as they are.
    void MirrorRunForRtl(core::Array<ShapedGlyph>& glyphs, usize start, f32 x0, f32 width)
    {
        // With x0 0 and width 30, glyphs of advance 10 and 20 at 0 and 10 move to 20 and 0. The
        // advance is subtracted because x is the left edge.
        for (usize i = start; i < glyphs.Size(); ++i)
            glyphs[i].x = (x0 + width) - (glyphs[i].x - x0) - glyphs[i].advance;
        if (glyphs.Size() > start)
            std::reverse(glyphs.Data() + start, glyphs.Data() + glyphs.Size());
    }

    // --- Registries

    void RegisterShaperFactory(ShaperFactory factory)
    {
        // The factory at the back of the list is the one in use. Registering a known one again
        // moves it to the back instead of adding it twice; null is ignored.
        if (factory == nullptr)
            return;
        core::Array<ShaperFactory>& f = Factories();
        if (!f.IsEmpty() && f.Back() == factory)
            return;
        for (usize i = 0; i < f.Size(); ++i)
            if (f[i] == factory)
            {
                f.RemoveAt(i);
                break;
            }
        f.PushBack(factory);
    }

    // Removing the factory at the back puts the one registered before it in use again. An unknown
    // factory changes nothing. One removal is enough, since the list holds no duplicates.
    void UnregisterShaperFactory(ShaperFactory factory)
    {
        core::Array<ShaperFactory>& f = Factories();
        for (usize i = 0; i < f.Size(); ++i)
            if (f[i] == factory)
            {
                f.RemoveAt(i);
                return;
            }
    }

    // Returns null when no factory is registered. The factory is also given the number of
    // registered factories.
    TextShaper* CreateTextShaper(core::Allocator* allocator)
    {
        core::Array<ShaperFactory>& f = Factories();
        if (f.IsEmpty())
            return nullptr;
        return f.Back()(allocator, f.Size());
    }

    // Builds the shaper in memory from the allocator, so it must be released with
    // DestroyTextShaper and the same allocator, not with delete. Returns null if the allocation
    // fails.
    TextShaper* CreateDefaultTextShaper(core::Allocator* allocator)
    {
        void* block = allocator->Allocate(sizeof(TextShaper), alignof(TextShaper));
        return block != nullptr ? new (block) TextShaper() : nullptr;
    }

    // The destructor is called by hand because the memory goes back to the allocator; it must run
    // before Free. A null shaper is accepted.
    void DestroyTextShaper(TextShaper* shaper, core::Allocator* allocator)
    {
        if (shaper == nullptr)
            return;
        shaper->~TextShaper();
        allocator->Free(shaper);
    }

    // Only the pointer is stored, so the provider must live as long as it is set. Null turns
    // levels off, and text is then shaped as a single run.
    void SetBidiLevelProvider(BidiLevelProvider* provider) { ProviderSlot() = provider; }
    BidiLevelProvider* GetBidiLevelProvider() { return ProviderSlot(); }
    // ShapeParagraphWith compares against this same instance to decide whether its ASCII shortcut
    // applies.
    void InstallBidiLevelProvider() { SetBidiLevelProvider(&BidiLevelProvider::Instance()); }

    // Levels in `out` count from `first`, not from the start of the text. False means that no
    // usable levels exist: no provider, an empty or outlying range, or a level count that does not
    // match.
    bool ComputeBidiLevels(u8 direction, const core::Array<u32>& codepoints, u64 first, u64 end, BidiLevels& out)
    {
        BidiLevelProvider* provider = GetBidiLevelProvider();
        if (provider == nullptr || first >= end || end > codepoints.Size())
            return false;
        provider->ComputeLevels(core::Span<const u32>(codepoints.Data() + first, static_cast<usize>(end - first)), direction, out);
        return out.levels.Size() == end - first;
    }

    // Cuts the range into runs of equal level and puts them in the order they appear from left to
    // right. The range indexes levels and code points alike; if levels are missing for part of it,
    // `out` stays empty.
    void ReorderLevelRuns(const BidiLevels& levels, const core::Array<u32>& codepoints, u64 start, u64 end, core::Array<LevelRun>& out)
    {
        out.Clear();
        if (start >= end || levels.levels.Size() < end)
            return;
        usize n = static_cast<usize>(end - start);
        // A copy, because the trailing white space below changes levels and the caller's are
        // const.
        core::Array<u8> scratch;
        scratch.Resize(n);
        for (usize i = 0; i < n; ++i)
            scratch[i] = levels.levels[static_cast<usize>(start) + i];
        // Rule L1: trailing white space takes the paragraph level.
        for (usize i = n; i > 0; --i)
        {
            usize index = static_cast<usize>(start) + i - 1;
            if (index >= codepoints.Size() || !IsBidiWhiteSpace(codepoints[index]))
                break;
            scratch[i - 1] = levels.paragraphLevel;
        }
        // 0xff marks that no odd level was seen. Then nothing reads right to left and text order
        // is already visual order.
        u8 highest = 0, lowestOdd = 0xff;
        for (usize i = 0; i < n;)
        {
            usize j = i;
            while (j < n && scratch[j] == scratch[i])
                ++j;
            out.PushBack({start + i, start + j, scratch[i]});
            highest = std::max(highest, scratch[i]);
            if (scratch[i] & 1)
                lowestOdd = std::min(lowestOdd, scratch[i]);
            i = j;
        }
        // Rule L2: from the highest level down to the lowest odd one, reverse every sequence of
        // runs at that level or above.
        if (lowestOdd == 0xff)
            return;
        // Runs A B C D E with levels 0 1 2 1 0: level 2 reverses C alone, level 1 reverses B C D,
        // which gives A D C B E.
        for (i32 k = highest; k >= lowestOdd; --k)
        {
            for (usize i = 0; i < out.Size();)
            {
                if (out[i].level < k)
                {
                    ++i;
                    continue;
                }
                usize j = i;
                while (j < out.Size() && out[j].level >= k)
                    ++j;
                std::reverse(out.Data() + i, out.Data() + j);
                i = j;
            }
        }
    }

    // Appends the glyphs of [first, end) starting at x and returns their total width. Without
    // levels the range is one run in the requested direction.
    ShapeResult ShapeLevelRuns(TextShaper& shaper, const ShapeRequest& request, const core::Array<u32>& codepoints,
                               const core::Array<u64>& offsets, u64 first, u64 end, const BidiLevels* levels, f32 x, f32 y,
                               core::Array<ShapedGlyph>& glyphs, u64 levelBase)
    {
        if (levels == nullptr)
        {
            // Values other than 1 and 2 are passed on as 0.
            u8 direction = request.direction == 1 || request.direction == 2 ? request.direction : 0;
            return shaper.ShapeDirectionalRun(request, codepoints, offsets, first, end, direction, x, y, glyphs);
        }
        // The level record holds the levels of the code points from levelBase on: reorder a
        // copy of just [first, end) so that rule L1 sees the right code points.
        if (first >= end)
            return 0.0f;
        // The first test comes before the subtraction for a reason: with end > first >= levelBase,
        // end - levelBase cannot wrap around.
        if (first < levelBase || end - levelBase > levels->levels.Size() || end > codepoints.Size())
            return core::ErrorCode::OutOfRange;
        BidiLevels window;
        window.paragraphLevel = levels->paragraphLevel;
        core::Array<u32> windowCodepoints;
        window.levels.Reserve(static_cast<usize>(end - first));
        windowCodepoints.Reserve(static_cast<usize>(end - first));
        // Levels count from levelBase but code points from the start of the text: with levelBase
        // 100 and first 110, the copy begins at level 10 and code point 110.
        for (u64 i = first; i < end; ++i)
        {
            window.levels.PushBack(levels->levels[static_cast<usize>(i - levelBase)]);
            windowCodepoints.PushBack(codepoints[static_cast<usize>(i)]);
        }
        core::Array<LevelRun> runs;
        ReorderLevelRuns(window, windowCodepoints, 0, end - first, runs);
        for (LevelRun& run : runs.AsSpan())
        {
            // Run bounds go from window positions to positions counted from levelBase, and the
            // shaping call adds levelBase again: with first 110 and levelBase 100, 0..4 becomes
            // 10..14 and then 110..114.
            run.start += first - levelBase;
            run.end += first - levelBase;
        }
        f32 pen = x;
        for (const LevelRun& run : runs.AsSpan())
        {
            // Odd levels read right to left: (level & 1) + 1 gives 1 for left to right and 2 for
            // right to left. Runs come in visual order, so each starts where the last one ended.
            ShapeResult r = shaper.ShapeDirectionalRun(request, codepoints, offsets, run.start + levelBase, run.end + levelBase,
                                                       static_cast<u8>((run.level & 1) + 1), pen, y, glyphs);
            // Glyphs of the runs already shaped stay in the array when a later run fails.
            if (!r)
                return r;
            pen += r.Value();
        }
        return pen - x;
    }

    // --- Default shaper

    ShapeResult TextShaper::ShapeParagraph(const ShapeRequest& request, core::Array<ShapedGlyph>& glyphs)
    {
        // For callers with no use for the decoded text; both arrays are dropped on return.
        core::Array<u32> codepoints;
        core::Array<u64> offsets;
        return ShapeParagraphWith(request, glyphs, codepoints, offsets);
    }

    // Clears all three arrays and leaves the code points and byte offsets to the caller, matching
    // the glyph clusters.
    ShapeResult TextShaper::ShapeParagraphWith(const ShapeRequest& request, core::Array<ShapedGlyph>& glyphs, core::Array<u32>& codepoints,
                                               core::Array<u64>& offsets)
    {
        glyphs.Clear();
        codepoints.Clear();
        offsets.Clear();
        // A code point takes at least one byte, so the byte count is enough room; offsets need one
        // more for the end.
        codepoints.Reserve(request.text.Size());
        offsets.Reserve(request.text.Size() + 1);
        DecodeUtf8(request.text, codepoints, offsets);
        // The shortcut holds only for the built-in provider, as another one could give other
        // levels, and not for direction 2, which asks for right to left.
        if (!codepoints.IsEmpty() && request.direction != 2 && GetBidiLevelProvider() == &BidiLevelProvider::Instance() &&
            IsLeftToRightAscii(request.text))
        {
            // The built-in levels of such a paragraph are all 0 at paragraph level 0: one
            // left-to-right run, shaped as the level path below would shape it.
            f32 pen = request.x;
            ShapeResult r = ShapeDirectionalRun(request, codepoints, offsets, 0, codepoints.Size(), 1, pen, request.y, glyphs);
            if (!r)
                return r;
            // The width goes through the pen and back, as in ShapeLevelRuns, so float rounding is
            // the same on both paths.
            pen += r.Value();
            return pen - request.x;
        }
        BidiLevels levels;
        // Without levels, which includes empty text, null is passed on and the direction in the
        // request decides.
        bool haveLevels = ComputeBidiLevels(request.direction, codepoints, 0, codepoints.Size(), levels);
        return ShapeLevelRuns(*this, request, codepoints, offsets, 0, codepoints.Size(), haveLevels ? &levels : nullptr, request.x,
                              request.y, glyphs, 0);
    }

    // Places one glyph per code point from left to right and returns the width, kerning included.
    // It clears `glyphs` first, so callers that collect several runs need a separate array.
    // Clusters count from 0 within this text.
    ShapeResult TextShaper::ShapeRun(FontFace& face, core::StringView text, f32 x, f32 y, core::Array<ShapedGlyph>& glyphs)
    {
        glyphs.Clear();
        f32 pen = x;
        u32 previous = 0;
        usize offset = 0;
        for (i32 i = 0; offset < text.Size(); ++i)
        {
            u32 c = NextCodepoint(text, offset);
            GlyphInfo info = face.Glyph(c);
            // Kerning moves the pen before the glyph is placed and leaves the advances alone:
            // advances 10 and 9 with kerning -1 put the second glyph at 9 and give width 18. A
            // `previous` of 0 means there is no left neighbour.
            if (previous != 0)
                pen += face.Kerning(previous, c);
            ShapedGlyph& g = glyphs.EmplaceBack();
            g.cluster = i;
            g.glyphIndex = info.glyphIndex;
            g.x = pen;
            g.y = y;
            g.advance = info.advanceWidth;
            g.info = info;
            pen += info.advanceWidth;
            previous = c;
        }
        return pen - x;
    }

    ShapeResult TextShaper::ShapeText(FontFace& face, core::StringView text, core::Array<ShapedGlyph>& glyphs)
    {
        return ShapeRun(face, text, 0.0f, 0.0f, glyphs);
    }

    // Appends one run of a single direction. Everything is first laid out left to right, face by
    // face; a right-to-left run is then mirrored as a whole, which also puts its face runs in the
    // right order.
    ShapeResult TextShaper::ShapeDirectionalRun(const ShapeRequest& request, const core::Array<u32>& codepoints,
                                                const core::Array<u64>& offsets, u64 first, u64 end, u8 direction, f32 x, f32 y,
                                                core::Array<ShapedGlyph>& glyphs)
    {
        core::Array<u32> cps;
        core::Array<u64> offs;
        for (u64 i = first; i < end; ++i)
            cps.PushBack(codepoints[static_cast<usize>(i)]);
        // Goes up to and including `end`, since the last code point needs its end offset. The
        // copied offsets still count from the start of the text, so they can cut request.text
        // directly.
        for (u64 i = first; i <= end; ++i)
            offs.PushBack(offsets[static_cast<usize>(i)]);
        core::Array<FaceRun> runs;
        SplitFaceRuns(request.faces, cps, offs, runs);
        usize startGlyph = glyphs.Size();
        f32 pen = x;
        core::Array<ShapedGlyph> scratch;
        for (const FaceRun& run : runs.AsSpan())
        {
            FontFace* face = request.faces[run.face];
            // The text of a null face gives neither glyphs nor width.
            if (face == nullptr)
                continue;
            core::StringView bytes = request.text.SubStr(static_cast<usize>(run.firstByte), static_cast<usize>(run.endByte - run.firstByte));
            // The qualified name keeps to this class's ShapeRun even if a derived class has its
            // own. It clears its output, hence the scratch array.
            ShapeResult r = TextShaper::ShapeRun(*face, bytes, pen, y, scratch);
            for (ShapedGlyph& g : scratch.AsSpan())
            {
                // ShapeRun counts clusters from 0, so the start of the slice and of the face run
                // are added: glyph 2 of a face run at 3 in a slice from 5 gets cluster 10.
                g.cluster += static_cast<i32>(first + run.first);
                g.faceIndex = run.face;
                g.rtl = direction == 2 ? 1 : 0;
            }
            AppendShaped(scratch.Data(), scratch.Size(), glyphs);
            pen += r.Value();
        }
        if (direction == 2)
            MirrorRunForRtl(glyphs, startGlyph, x, pen - x);
        return pen - x;
    }

    // Wraps text greedily at spaces, or in mid-word when the line has none. Each line is one line
    // height below the last, the first at y 0. Line feeds and carriage returns give no glyph but
    // still count, so clusters match the code points of the text.
    i32 TextShaper::LayoutWrapped(FontFace& face, core::StringView text, f32 maxWidth, core::Array<ShapedGlyph>& glyphs, f32& height)
    {
        glyphs.Clear();
        f32 lineHeight = face.Metrics().lineHeight;
        f32 lineY = 0.0f, lineX = 0.0f;
        u32 previous = 0;
        // The index of the last space glyph on this line, or -1 if there is none to break at.
        i64 lastSpace = -1;
        usize lineStart = 0;
        usize offset = 0;
        for (i32 i = 0; offset < text.Size(); ++i)
        {
            u32 c = NextCodepoint(text, offset);
            if (c == 10)
            {
                previous = 0;
                lastSpace = -1;
                lineX = 0.0f;
                lineY += lineHeight;
                lineStart = glyphs.Size();
                continue;
            }
            if (c == 13)
                continue;
            GlyphInfo info = face.Glyph(c);
            f32 kern = previous != 0 ? face.Kerning(previous, c) : 0.0f;
            // Noted before the space is added, so it equals the glyph count while the space itself
            // is being placed.
            if (c == ' ')
                lastSpace = static_cast<i64>(glyphs.Size());
            // The test on lineX lets a glyph wider than maxWidth stand alone at the start of a
            // line instead of leaving that line empty.
            if (kern + lineX + info.advanceWidth > maxWidth && lineX > 0.0f)
            {
                lineY += lineHeight;
                lineX = 0.0f;
                kern = 0.0f;
                // The last test fails when the overflowing character is the space itself; nothing
                // is moved then and the space opens the new line.
                if (lastSpace >= 0 && static_cast<usize>(lastSpace) >= lineStart && static_cast<usize>(lastSpace) < glyphs.Size())
                {
                    // The glyphs after the space move down: with width 50 and advances of 10, "ab
                    // cdef" overflows at e, so c and d go to 0 and 10 on the next line and e
                    // follows at 20.
                    for (usize k = static_cast<usize>(lastSpace) + 1; k < glyphs.Size(); ++k)
                    {
                        glyphs[k].x = lineX;
                        glyphs[k].y = lineY;
                        lineX += glyphs[k].advance;
                    }
                    lineStart = static_cast<usize>(lastSpace) + 1;
                    // If glyphs moved, the new one has a left neighbour again and is kerned
                    // against it; at the start of a line it gets no kerning.
                    if (glyphs.Size() > lineStart && glyphs.Back().info.codepoint != 0)
                        kern = face.Kerning(glyphs.Back().info.codepoint, c);
                }
                else
                    lineStart = glyphs.Size();
                lastSpace = -1;
            }
            ShapedGlyph& g = glyphs.EmplaceBack();
            g.cluster = i;
            g.glyphIndex = info.glyphIndex;
            g.x = kern + lineX;
            g.y = lineY;
            g.advance = info.advanceWidth;
            g.info = info;
            lineX = kern + lineX + info.advanceWidth;
            previous = c;
        }
        // Counts the last line in full, so empty text is one line high.
        height = lineY + lineHeight;
        return 0;
    }

    // Expects the glyphs of one line from left to right. A point left of them gives the first
    // glyph, not inside.
    HitResult TextShaper::HitTestLine(core::Span<const ShapedGlyph> glyphs, f32 x)
    {
        HitResult hit;
        if (glyphs.Size() == 0)
        {
            hit.clusterEnd = 1;
            return hit;
        }
        const ShapedGlyph* found = nullptr;
        if (x < glyphs[0].x)
            found = &glyphs[0];
        else
        {
            for (const ShapedGlyph& g : glyphs)
            {
                if (g.x <= x && x < g.x + g.advance)
                {
                    f32 mid = g.x + g.advance / 2.0f;
                    hit.inside = 1;
                    // The trailing half is the one where reading ends. For a glyph at 10 with
                    // advance 8, x 15 is trailing left to right but leading right to left.
                    hit.trailing = g.rtl ? (x < mid) : (x >= mid);
                    found = &g;
                    break;
                }
            }
            if (found == nullptr)
            {
                found = &glyphs[glyphs.Size() - 1];
                hit.trailing = 1;
            }
        }
        hit.offset = found->cluster;
        hit.clusterEnd = found->cluster + found->clusterLength;
        return hit;
    }

    // Lines are not stored with the glyphs, so they are found again from jumps in y, and the
    // target line is then passed to HitTestLine.
    HitResult TextShaper::HitTest(core::Span<const ShapedGlyph> glyphs, f32 x, f32 y, f32 lineHeight)
    {
        if (glyphs.Size() == 0)
            return HitTestLine(glyphs, x);
        f32 q = lineHeight > 0.0f ? y / lineHeight : 0.0f;
        i32 target = q > 0.0f ? (q < 2147483520.0f ? static_cast<i32>(q) : 2147483647) : 0;
        i32 line = 0;
        f32 lineFirstY = glyphs[0].y;
        i64 first = -1, last = -1;
        for (usize i = 0; i < glyphs.Size(); ++i)
        {
            // Half a line height is the limit, measured from the first glyph of the line, so small
            // shifts in y do not start a new line.
            if (i > 0 && glyphs[i].y - lineFirstY > lineHeight / 2.0f)
            {
                ++line;
                lineFirstY = glyphs[i].y;
            }
            if (line > target)
                break;
            if (line == target)
            {
                if (first < 0)
                    first = static_cast<i64>(i);
                last = static_cast<i64>(i);
            }
        }
        HitResult hit;
        hit.line = target;
        // Below the last line the hit is the trailing side of the last glyph, and hit.line keeps
        // the line asked for.
        if (first < 0)
        {
            const ShapedGlyph& g = glyphs[glyphs.Size() - 1];
            hit.offset = g.cluster;
            hit.clusterEnd = g.cluster + g.clusterLength;
            hit.trailing = 1;
            return hit;
        }
        HitResult lineHit = HitTestLine(glyphs.SubSpan(static_cast<usize>(first), static_cast<usize>(last - first + 1)), x);
        lineHit.line = target;
        return lineHit;
    }

    // Collects four candidates in one pass and takes the best: a glyph starting at the offset, one
    // whose cluster contains it, the closest one ending before it, or else the first in text
    // order. With clusters 0, 1 and 2 of length 1, offset 3 gives the far edge of cluster 2.
    f32 TextShaper::CaretPosition(core::Span<const ShapedGlyph> glyphs, i32 offset)
    {
        if (glyphs.Size() == 0)
            return 0.0f;
        const ShapedGlyph* exact = nullptr;
        const ShapedGlyph* inside = nullptr;
        const ShapedGlyph* before = nullptr;
        const ShapedGlyph* smallest = nullptr;
        for (const ShapedGlyph& g : glyphs)
        {
            i32 endCluster = g.cluster + g.clusterLength;
            if (exact == nullptr && g.cluster == offset)
                exact = &g;
            if (inside == nullptr && g.cluster < offset && offset < endCluster)
                inside = &g;
            // The largest end wins, as glyph order need not be text order.
            if (endCluster <= offset && (before == nullptr || endCluster > before->cluster + before->clusterLength))
                before = &g;
            if (smallest == nullptr || g.cluster < smallest->cluster)
                smallest = &g;
        }
        auto leading = [](const ShapedGlyph& g) { return g.rtl ? g.x + g.advance : g.x; };
        if (exact != nullptr)
            return leading(*exact);
        if (inside != nullptr)
            return leading(*inside);
        if (before != nullptr)
            return before->rtl ? before->x : before->x + before->advance;
        // With at least one glyph, `smallest` is set, so this is never null.
        return leading(*smallest);
    }

    // Builds one rectangle per row of selected glyphs, from the left edge of the first to the
    // right edge of the latest. Range bounds are clusters, with the end exclusive.
    void TextShaper::SelectionRects(core::Span<const ShapedGlyph> glyphs, TextRange range, f32 lineHeight, core::Array<SelectionRect>& out)
    {
        out.Clear();
        if (glyphs.Size() == 0 || range.start == range.end)
            return;
        bool open = false;
        f32 rx = 0.0f, ry = 0.0f, right = 0.0f;
        // Writes out the open rectangle, leaving out any without width.
        auto close = [&] {
            if (open && right > rx)
                out.PushBack({rx, ry, right - rx, lineHeight});
        };
        for (const ShapedGlyph& g : glyphs)
        {
            if (!(range.start <= g.cluster && g.cluster < range.end))
                continue;
            // A jump in y of more than half a line height means a new row, so the current
            // rectangle is finished first.
            if (open && std::abs(g.y - ry) > lineHeight / 2.0f)
            {
                close();
                open = false;
            }
            if (!open)
            {
                open = true;
                rx = g.x;
                ry = g.y;
                right = g.x + g.advance;
            }
            else
                right = g.x + g.advance;
        }
        // The loop closes a rectangle only when a new row starts, so the last one is written here.
        close();
    }

    // This shaper places just the glyph that the face gives for each code point and substitutes
    // none, so the list ends up empty.
    void TextShaper::GlyphClosure(FontFace& face, core::Span<const u32> codepoints, core::Array<i32>& out)
    {
        (void)face;
        (void)codepoints;
        out.Clear();
    }
} // namespace fonts
