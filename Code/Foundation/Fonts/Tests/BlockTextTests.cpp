// A text kept in blocks reads as the text the edits make, however the blocks fall, and an edit
// moves the bytes of its block only.

#include "Fonts/BlockText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using fonts::BlockText;

namespace
{
    std::string Str(core::StringView v) { return std::string(v.Data(), v.Size()); }

    // Every byte read one at a time and every range taken, against the expected text.
    void ExpectReads(const BlockText& text, const std::string& expected)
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

TEST(BlockText, EditsAnywhereReadAsTheEditedText)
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
        {"a deletion across the first edit's place", 1, 12, ""},
        {"a replacement at the end", 20, 5, "tail"},
        {"an insertion at the start", 0, 0, "head "},
        {"a paste larger than the room left", 7, 0, std::string(300, 'p')},
        {"everything deleted", 0, kAll, ""},
    };
    std::string expected = "the quick brown fox jumps over the lazy dog";
    BlockText text(core::StringView(expected.data(), expected.size()));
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

TEST(BlockText, EditsAcrossManyBlocksReadAsTheEditedText)
{
    // Letters, pastes of several blocks and deletions across blocks at random places of a text
    // of many blocks, and ranges that cross blocks, against a plain string; then a range of the
    // text itself inserted again.
    std::mt19937 random(1840);
    std::string expected;
    for (int i = 0; i < 12000; ++i)
        expected += "line " + std::to_string(i) + "\n";
    BlockText text(core::StringView(expected.data(), expected.size()));
    for (int step = 0; step < 200; ++step)
    {
        const usize at = random() % (expected.size() + 1);
        const usize removed = std::min<usize>(random() % 3 == 0 ? random() % 40000 : random() % 3, expected.size() - at);
        const std::string put(random() % 4 == 0 ? random() % 40000 : random() % 3, char('a' + step % 26));
        text.Replace(at, removed, core::StringView(put.data(), put.size()));
        expected.replace(at, removed, put);
        ASSERT_EQ(text.Size(), expected.size());
        core::WideString scratch;
        const usize from = random() % (expected.size() + 1);
        const usize count = std::min<usize>(random() % 50000, expected.size() - from);
        ASSERT_EQ(Str(text.Range(from, count, scratch)), expected.substr(from, count)) << step;
        ASSERT_EQ(text[from == expected.size() ? 0 : from], expected[from == expected.size() ? 0 : from]) << step;
    }
    core::WideString scratch;
    const core::StringView own = text.Range(expected.size() / 4, expected.size() / 2, scratch);
    const std::string copied(own.Data(), own.Size());
    text.Replace(5, 0, own);
    expected.insert(5, copied);
    EXPECT_EQ(Str(text.View()), expected);
}

TEST(BlockText, AnInsertionOfItsOwnBytesCopiesThemFirst)
{
    // A reader may hand back a view of the text itself (a copy of a line): the blocks changing
    // under the view must not change what is inserted.
    BlockText text(core::StringView("0123456789abcdef"));
    const core::StringView own = text.View().SubStr(10, 6);
    text.Replace(2, 0, own);
    EXPECT_EQ(Str(text.View()), "01abcdef23456789abcdef");
}

TEST(BlockText, AKeyMovesTheBytesOfItsBlock)
{
    // The first key copies the text into blocks once; then a key moves at most the bytes of its
    // block, in one place or half the text away, as many at 4x the length as at 1x; a whole view
    // joins the blocks once, a second view moves nothing.
    constexpr u64 kBlock = BlockText::kBlockBytes;
    u64 keysMoved[2] = {};
    const usize sizes[2] = {25000u * 20u, 100000u * 20u};
    for (usize s = 0; s < 2; ++s)
    {
        const usize size = sizes[s];
        SCOPED_TRACE(size);
        std::string expected(size, 'a');
        BlockText text(core::StringView(expected.data(), expected.size()));
        text.Replace(size / 2, 0, core::StringView("x"));
        expected.insert(size / 2, "x");
        const u64 toTheCaret = text.BytesMoved();
        EXPECT_LE(toTheCaret, size + 2 * kBlock) << "the first key copies the text into blocks and splits its block";
        for (usize k = 0; k < 8; ++k)
        {
            text.Replace(size / 2 + 1 + k, 0, core::StringView("y"));
            expected.insert(size / 2 + 1 + k, "y");
        }
        for (usize k = 0; k < 8; ++k)
        {
            const usize at = k % 2 == 0 ? 10 + k : size - 10 - k;
            text.Replace(at, 1, core::StringView("zz"));
            expected.replace(at, 1, "zz");
        }
        keysMoved[s] = text.BytesMoved() - toTheCaret;
        EXPECT_LE(keysMoved[s], 16 * kBlock) << "a key moves at most its block's bytes";
        const u64 beforeView = text.BytesMoved();
        EXPECT_EQ(std::string(text.View().Data(), text.Size()), expected);
        const u64 viewed = text.BytesMoved();
        EXPECT_EQ(viewed, beforeView + expected.size());
        (void)text.View();
        EXPECT_EQ(text.BytesMoved(), viewed);
    }
    EXPECT_LE(f64(keysMoved[1]), 2.0 * f64(keysMoved[0]) + f64(kBlock));
}
