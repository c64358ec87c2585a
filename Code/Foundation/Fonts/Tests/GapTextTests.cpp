// A text kept with a gap at its last edit reads as the text the edits make, wherever the gap
// stands, and an edit moves the bytes between it and the last edit only.

#include "Fonts/GapText.h"

#include <gtest/gtest.h>

#include <string>

using fonts::GapText;

namespace
{
    std::string Str(core::StringView v) { return std::string(v.Data(), v.Size()); }

    // Every byte read one at a time and every range taken, against the expected text.
    void ExpectReads(const GapText& text, const std::string& expected)
    {
        ASSERT_EQ(text.Size(), expected.size());
        for (usize i = 0; i < expected.size(); ++i)
            ASSERT_EQ(text[i], expected[i]) << "byte " << i;
        core::WideString scratch;
        for (usize at = 0; at <= expected.size(); at += 3)
            for (usize count = 0; at + count <= expected.size(); count += 5)
                ASSERT_EQ(Str(text.Range(at, count, scratch)), expected.substr(at, count)) << at << "+" << count;
    }
} // namespace

TEST(GapText, EditsAnywhereReadAsTheEditedText)
{
    constexpr usize kAll = ~usize(0);
    struct Edit
    {
        const char* name;
        usize at;
        usize removed;
        std::string inserted;
    };
    const Edit edits[] = {
        {"a letter in the middle", 10, 0, "x"},
        {"a letter after it", 11, 0, "y"},
        {"a backspace", 11, 1, ""},
        {"a letter far before", 2, 0, "ab"},
        {"a deletion across the gap's old place", 1, 12, ""},
        {"a replacement at the end", 20, 5, "tail"},
        {"an insertion at the start", 0, 0, "head "},
        {"a paste larger than the room left", 7, 0, std::string(300, 'p')},
        {"everything deleted", 0, kAll, ""},
    };
    std::string expected = "the quick brown fox jumps over the lazy dog";
    GapText text(core::StringView(expected.data(), expected.size()));
    ExpectReads(text, expected);
    EXPECT_EQ(text.BytesMoved(), 0u) << "a text never edited is read where it stands";
    for (const Edit& e : edits)
    {
        SCOPED_TRACE(e.name);
        const usize removed = e.removed == kAll ? expected.size() : e.removed;
        text.Replace(e.at, removed, core::StringView(e.inserted.data(), e.inserted.size()));
        expected.replace(e.at, removed, e.inserted);
        ExpectReads(text, expected);
    }
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(text.View().Size(), 0u);
    text = core::StringView("abc");
    text.Replace(1, 0, core::StringView("--"));
    EXPECT_EQ(Str(text.View()), "a--bc");
    EXPECT_EQ(Str(core::StringView(text)), "a--bc") << "a second view moves nothing";
}

TEST(GapText, AnInsertionOfItsOwnBytesCopiesThemFirst)
{
    // A reader may hand back a view of the text itself (a copy of a line): the gap moving under
    // the view must not change what is inserted.
    GapText text(core::StringView("0123456789abcdef"));
    const core::StringView own = text.View().SubStr(10, 6);
    text.Replace(2, 0, own);
    EXPECT_EQ(Str(text.View()), "01abcdef23456789abcdef");
}

TEST(GapText, AKeyMovesTheBytesBetweenItAndTheLastKey)
{
    // Keys typed in one place move nothing but the first key's trip to it, whatever the length;
    // a key a few bytes on moves those bytes; a whole view moves the bytes after the gap once.
    for (const usize size : {25000u * 20u, 100000u * 20u})
    {
        SCOPED_TRACE(size);
        const std::string start(size, 'a');
        GapText text(core::StringView(start.data(), start.size()));
        text.Replace(size / 2, 0, core::StringView("x"));
        const u64 toTheCaret = text.BytesMoved();
        EXPECT_EQ(toTheCaret, size) << "the first key copies the text into a block with a gap at it";
        for (usize k = 0; k < 8; ++k)
            text.Replace(size / 2 + 1 + k, 0, core::StringView("y"));
        text.Replace(size / 2 + 9, 1, core::StringView());
        EXPECT_EQ(text.BytesMoved(), toTheCaret) << "keys in one place move no byte";
        text.Replace(size / 2 + 20, 0, core::StringView("z"));
        EXPECT_EQ(text.BytesMoved(), toTheCaret + 11);
        (void)text.View();
        const u64 viewed = text.BytesMoved();
        EXPECT_EQ(viewed, toTheCaret + 11 + (size + 9 - (size / 2 + 21)));
        (void)text.View();
        EXPECT_EQ(text.BytesMoved(), viewed);
    }
}
