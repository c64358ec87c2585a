// Labels and their access-key markup.

#include "Gui/Widgets/TextWidgets.h"
#include "TestGui.h"

#include <string>

using namespace gui;

TEST(AccessKeyText, MarkersAndKeys)
{
    struct Case
    {
        const char* in;
        const char* shown;
        u32 key;
        u64 begin, end;
    };
    const Case cases[] = {
        {"&File", "File", 'f', 0, 1},
        {"E&xit", "Exit", 'x', 1, 2},
        {"&&", "&", 0, 0, 0},
        {"Save &&Quit", "Save &Quit", 0, 0, 0},
        {"&& &Open", "& Open", 'o', 2, 3},
        {"Trail&", "Trail&", 0, 0, 0},
        {"&", "&", 0, 0, 0},
        {"&A&B", "A&B", 'a', 0, 1},
        {"&\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", 0xC9, 0, 2},   // kept as written, not lowered
        {"&\xE2\x82\xAC", "\xE2\x82\xAC", 0x20AC, 0, 3},
        {"&\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", 0x1F600, 0, 4},
        {"&\xFFx", "\xFFx", 0xFFFD, 0, 1},                         // bad lead byte: itself only
        {"&\x80x", "\x80x", 0xFFFD, 0, 1},                         // stray continuation byte
        {"&\xC3x", "\xC3x", 0xFFFD, 0, 1},                         // sequence ends before "x"
        {"&\xE2\x82", "\xE2\x82", 0xFFFD, 0, 2},                   // cut short by the end
        {"", "", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        AccessKeyText got = ParseAccessKeyText(core::StringView(c.in));
        EXPECT_EQ(std::string(got.text.CStr(), got.text.Size()), std::string(c.shown)) << c.in;
        EXPECT_EQ(got.key, c.key) << c.in;
        EXPECT_EQ(got.begin, c.begin) << c.in;
        EXPECT_EQ(got.end, c.end) << c.in;
    }
}
