#include "Fonts/FontSet.h"
#include "Fonts/TextLayout.h"
#include "HarfBuzzShaper.h"
#include "TestFonts.h"

#include <string>
#include <vector>

using namespace fonts;
using namespace fontstest;

namespace
{
    struct Block
    {
        FakeFace face{Advances("abcdefghijklmnopqrstuvwxyz \xD7\x90\xD7\x91\xD7\x92", 10.0f)};
        TextShaper shaper;
        FontHandle handle;
        Block()
        {
            handle.face = &face;
            handle.shaper = &shaper;
        }
    };

    TextLayout Lay(Block& b, const char* text, f32 width = 0.0f, u8 direction = 1)
    {
        core::Array<TextSpan> spans;
        spans.EmplaceBack().text = core::StringView(text);
        TextLayoutParams p;
        p.font = &b.handle;
        p.maxWidth = width;
        p.direction = direction;
        return TextLayout::Build(spans, p);
    }
} // namespace

TEST(TextLayoutQueries, EmptyLayout)
{
    TextLayout empty;
    bool trailing = true;
    EXPECT_EQ(empty.LineOfOffset(5), 0u);
    EXPECT_EQ(empty.CaretX(3, false), 0.0f);
    EXPECT_EQ(empty.HitTest(1, 1, &trailing), 0u);
    EXPECT_FALSE(trailing);
    u64 o = 0;
    EXPECT_FALSE(empty.MoveCaret(0, false, 1, o, trailing));
    EXPECT_EQ(empty.LinkSpanAt(0, 0), -1);
}

TEST(TextLayoutQueries, LinesCaretsAndHits)
{
    Block b;
    TextLayout wrapped = Lay(b, "ab cd", 30.0f);
    ASSERT_EQ(wrapped.textLines.Size(), 2u);
    EXPECT_EQ(wrapped.LineOfOffset(3), 1u);
    TextLayout broken = Lay(b, "ab\ncd");
    EXPECT_EQ(broken.LineOfOffset(2), 0u);
    EXPECT_EQ(broken.LineOfOffset(3), 1u);
    EXPECT_EQ(broken.LineOfOffset(99), 1u);

    EXPECT_FLOAT_EQ(wrapped.CaretX(1, false), 10.0f);
    EXPECT_EQ(wrapped.HitTest(-5, -5, nullptr), 0u);
    EXPECT_EQ(wrapped.HitTest(15, 99, nullptr), 4u);
    // Past the end of a wrapped line: the start of its last cluster (the space).
    EXPECT_EQ(wrapped.HitTest(200, 5, nullptr), 2u);
    // Past the end of a line ended by a hard break: the end of its last cluster.
    EXPECT_EQ(broken.HitTest(200, 5, nullptr), 2u);
    EXPECT_EQ(broken.HitTest(200, 15, nullptr), 5u);
}

TEST(TextLayoutQueries, MovingTheCaret)
{
    Block b;
    TextLayout l = Lay(b, "ab cd", 30.0f);
    u64 o = 0;
    bool t = false;
    ASSERT_TRUE(l.MoveCaret(0, false, 1, o, t));
    EXPECT_EQ(o, 1u);
    // From the right end of the first line to the start of the next.
    ASSERT_TRUE(l.MoveCaret(3, true, 1, o, t));
    ASSERT_TRUE(l.MoveCaret(o, t, 1, o, t));
    // Left from the start of the second line: the end of the first, trailing.
    ASSERT_TRUE(l.MoveCaret(3, false, -1, o, t));
    EXPECT_EQ(o, 3u);
    EXPECT_TRUE(t);
    EXPECT_FALSE(l.MoveCaret(5, true, 1, o, t));
    EXPECT_FALSE(l.MoveCaret(0, false, -1, o, t));
}

TEST(TextLayoutQueries, LigatureCaretsAndSelection)
{
    FONTS_REQUIRE_DEJAVU(bytes);
    InstallBidiLevelProvider();
    TrueTypeFace face;
    ASSERT_EQ(face.Load(ToArray(bytes), 32.0f), core::ErrorCode::Ok);
    HarfBuzzShaper shaper;
    FontHandle handle{&face, nullptr, &shaper, nullptr};
    core::Array<TextSpan> spans;
    spans.EmplaceBack().text = core::StringView("fix");
    TextLayoutParams p;
    p.font = &handle;
    TextLayout l = TextLayout::Build(spans, p);
    ASSERT_EQ(l.glyphRuns.Size(), 1u);
    const ShapedGlyph& fi = l.glyphRuns[0].glyphs[0];
    EXPECT_FLOAT_EQ(l.CaretX(1, false), fi.x + fi.advance * 0.5f);
    // The caret steps through the ligature one character at a time.
    u64 o = 0;
    bool t = false;
    ASSERT_TRUE(l.MoveCaret(0, false, 1, o, t));
    EXPECT_EQ(o, 1u);
    core::Array<core::Float2> extents;
    l.SelectionRects(0, 3, 0, extents);
    ASSERT_EQ(extents.Size(), 1u);
    EXPECT_FLOAT_EQ(extents[0].x, 0.0f);
    l.SelectionRects(1, 2, 0, extents);
    ASSERT_EQ(extents.Size(), 1u);
    EXPECT_FLOAT_EQ(extents[0].y, fi.advance);
}

TEST(TextLayoutQueries, MixedDirectionSelection)
{
    InstallBidiLevelProvider();
    Block b;
    // "ab" then two Hebrew letters then "cd": a range over "b" and the first Hebrew letter
    // covers two visually separate places.
    TextLayout l = Lay(b, "ab\xD7\x90\xD7\x91" "cd");
    core::Array<core::Float2> extents;
    l.SelectionRects(1, 4, 0, extents);
    ASSERT_EQ(extents.Size(), 2u);
    EXPECT_FLOAT_EQ(extents[0].x, 10.0f);
    EXPECT_FLOAT_EQ(extents[0].y, 20.0f);
    EXPECT_FLOAT_EQ(extents[1].x, 30.0f);
    EXPECT_FLOAT_EQ(extents[1].y, 40.0f);
    // At the boundary the two caret places differ; trailing marks the run that ends there.
    bool trailing = false;
    EXPECT_EQ(l.OffsetAtX(0, 20.0f, &trailing), 2u);
    EXPECT_TRUE(trailing);
}
