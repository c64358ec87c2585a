// Menus on the harness: rows and their access-key texts, scrolling against the root's height, the
// wheel and the hovered arrows, highlight navigation, access keys and type-ahead, the safe
// triangle towards an open submenu, submenu chains in both directions, markup menus, and the
// menu bar's pointer and key behaviour.

#include "GuiHarness.h"

#include "Assets/ImageBuffer.h"
#include "Gui/Drawable.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Input/CommandMap.h"

#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    constexpr u32 kEscape = 2;
    // Counts nine keys on from F1, so it relies on the function keys having consecutive codes.
    constexpr u32 kF10 = GuiKey::kF1 + 9;

    // Copies by length, so the view needs no terminating zero, and the result stays valid after
    // the widget changes its text.
    std::string Str(core::StringView v) { return std::string(v.Data(), v.Size()); }

    // The node gets its rectangle before it joins the root. The returned reference lets a test
    // hold the node independently of the tree.
    template <class T>
    core::Ref<T> AddPlaced(GuiHarness& h, f32 x, f32 y, f32 w, f32 ht)
    {
        core::Ref<T> node = guitest::Make<T>();
        guitest::Place(node.Get(), x, y, w, ht);
        h.root->AddChild(node.Get());
        return node;
    }

    // A menu with an owner button on a harness, and a log of what its items did.
    struct MenuRig
    {
        // The members are declared as h, owner, menu and log, so the harness is built first and
        // destroyed last, after the references to its widgets. The menu is not added to the root
        // here: OpenAt brings it into the tree, and tests that need it there earlier add it
        // themselves.
        explicit MenuRig(f32 width = 400, f32 height = 300) : h(width, height)
        {
            owner = AddPlaced<Button>(h, 10, 10, 80, 24);
            menu = guitest::Make<Menu>();
            h.Layout();
        }
        MenuItem* Item(const char* text)
        {
            std::string name = text;
            // The handler logs the text as passed in, access-key marker included, so "&Save" is
            // logged with its ampersand. It captures this, so the rig has to stay in place while
            // its items can still be activated.
            return menu->AddItem(text, [this, name] { log.push_back(name); });
        }
        void Open(Float2 at = {20, 40})
        {
            // The point is passed on together with the owner button. The step belongs to opening:
            // tests read sizes and aim the pointer at rows straight afterwards, which needs a laid
            // out menu.
            menu->OpenAt(owner.Get(), at);
            h.Step(0.016);
        }
        // The index of the highlighted row, -1 when none.
        i64 Highlighted(Menu* m = nullptr)
        {
            m = m != nullptr ? m : menu.Get();
            // The highlight is not a separate state here but is read from the focus: the first row
            // that has the focus on or inside it counts. When the menu itself holds the focus no
            // row matches and the result is -1.
            for (u64 i = 0; i < m->GetRowCount(); ++i)
                if (m->GetRow(i)->HasFocusWithin())
                    return static_cast<i64>(i);
            return -1;
        }

        GuiHarness h;
        core::Ref<Button> owner;
        core::Ref<Menu> menu;
        std::vector<std::string> log;
    };
} // namespace

TEST(MenuRowTest, AccessKeyTextsAndTheirUnderline)
{
    struct Case
    {
        const char* text;
        const char* shown;
        u32 key;
        u64 begin, end;
    };
    const Case cases[] = {
        {"E&xit", "Exit", 'x', 1, 2},
        {"Save && Close", "Save & Close", 0, 0, 0},
        {"A&B&C", "AB&C", 'b', 1, 2},
        {"&\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", 0xc9, 0, 2},
    };
    // Offsets count bytes of the shown text, end exclusive: in "E&xit" the marker goes and the x
    // covers 1 to 2, while the two-byte UTF-8 character of the last case covers 0 to 2 although
    // its key is one code point. A doubled ampersand shows one and gives no key. In "A&B&C" the
    // first marker wins and the second stays visible. Capital ASCII letters give a lower-case key,
    // as B gives 'b'.
    for (const Case& c : cases)
    {
        core::Ref<MenuItem> item = guitest::Make<MenuItem>();
        item->SetText(c.text);
        EXPECT_EQ(Str(item->GetText()), c.shown) << c.text;
        EXPECT_EQ(item->GetAccessKey(), c.key) << c.text;
        // A key of 0 means the text has none, so its range is not checked.
        if (c.key != 0)
        {
            EXPECT_EQ(item->GetAccessKeyBegin(), c.begin) << c.text;
            EXPECT_EQ(item->GetAccessKeyEnd(), c.end) << c.text;
        }
    }

    // The x is underlined only while Alt is held; a text without a key underlines nothing.
    GuiHarness h(200, 80);
    if (!h.LoadFont())
        GTEST_SKIP() << "no DejaVu Sans";
    core::Ref<MenuItem> item = AddPlaced<MenuItem>(h, 0, 0, 150, 26);
    item->SetFont(h.Font(14.0f));
    item->SetText("E&xit");
    // The underline is read from the label block after a render, so each change of the Alt state
    // or the text below is followed by another Render before the check.
    h.Render({0, 0, 0, 1});
    EXPECT_EQ(item->GetLabelBlock().GetUnderlineEnd(), 0u);
    h.Context()->KeyDown(GuiHarness::kLeftAlt, GuiKeyModifier::kAlt);
    h.Render({0, 0, 0, 1});
    EXPECT_EQ(item->GetLabelBlock().GetUnderlineBegin(), 1u);
    EXPECT_EQ(item->GetLabelBlock().GetUnderlineEnd(), 2u);
    // Alt is still down here, so the underline can only have gone because the new text has no key;
    // the range of the old text must not linger.
    item->SetText("Exit");
    h.Render({0, 0, 0, 1});
    EXPECT_EQ(item->GetLabelBlock().GetUnderlineEnd(), 0u);
    h.Context()->KeyUp(GuiHarness::kLeftAlt, 0);
}

TEST(MenuRowTest, CheckableItemsReportUserTogglesOnly)
{
    MenuRig rig;
    std::vector<bool> changes;
    // The handler records each reported state, so the size of the vector tells user toggles from
    // quiet ones.
    MenuItem* item = rig.menu->AddCheckItem("Wrap", false, [&](bool on) { changes.push_back(on); });
    rig.Open();
    rig.h.Click(GuiHarness::Centre(item));
    EXPECT_TRUE(item->IsChecked());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0]);
    EXPECT_FALSE(rig.menu->IsOpen()) << "activation closes the menu";
    // Two quiet changes, to false and back to true, leave the item checked for the flag check
    // below while the count of reports stays at one.
    item->SetCheckedQuiet(false);
    item->SetCheckedQuiet(true);
    EXPECT_EQ(changes.size(), 1u);
    // Compares the whole value and not just one bit: once the menu has closed, no other state flag
    // may be left on the item.
    EXPECT_EQ(item->GetWidgetStateFlags(true), widgetstate::kChecked);
}

TEST(MenuTest, ScrollsOnlyAboveTheRowHeightPlusTheArrows)
{
    // Ten 26 px rows (260 px) in roots of various heights: the room is the root's height less
    // 16 px; the menu scrolls when that room exceeds 58 px and is smaller than its rows.
    struct Case
    {
        f32 rootHeight;
        bool scrolling;
        f32 height;
    };
    const Case cases[] = {{74, false, 260}, {75, true, 59}, {200, true, 184}, {276, false, 260}, {275, true, 259}};
    // The 58 px limit is one 26 px row plus two 16 px arrows. A root of 74 leaves 58, which is not
    // above the limit, so the menu keeps its full 260; 75 leaves 59 and scrolls. At the other end
    // 276 leaves exactly 260, which fits, while 275 leaves 259 and scrolls.
    for (const Case& c : cases)
    {
        MenuRig rig(300, c.rootHeight);
        for (int i = 0; i < 10; ++i)
            rig.Item("row");
        // ComputeMetrics depends on the root's height, so the closed menu is put under the root
        // just to be measured. It is taken out again before Open, which attaches it in its own
        // way.
        rig.h.root->AddChild(rig.menu.Get());
        const MenuMetrics measured = rig.menu->ComputeMetrics();
        EXPECT_EQ(measured.scrolling, c.scrolling) << c.rootHeight;
        EXPECT_FLOAT_EQ(measured.visibleHeight, c.height) << c.rootHeight;
        EXPECT_FLOAT_EQ(measured.rowsHeight, 260.0f);
        if (!c.scrolling)
            continue;
        rig.menu->RemoveFromParent();
        rig.Open({20, 0});
        EXPECT_TRUE(rig.menu->IsScrolling()) << c.rootHeight;
        EXPECT_FLOAT_EQ(rig.menu->GetSize().y, c.height) << c.rootHeight;
        MenuScrollArrow* up = rig.menu->GetUpArrow();
        MenuScrollArrow* down = rig.menu->GetDownArrow();
        ASSERT_NE(up, nullptr);
        EXPECT_TRUE(up->IsDisplayed());
        EXPECT_FALSE(up->IsScrollEnabled()) << "nothing above at offset 0";
        EXPECT_TRUE(down->IsScrollEnabled());
        EXPECT_FLOAT_EQ(up->GetSize().y, 16.0f);
        // The lower strip ends flush with the menu: for the 75 px root the menu is 59 px high and
        // the strip starts at 43.
        EXPECT_FLOAT_EQ(down->GetPosition().y, c.height - 16.0f);
        EXPECT_FLOAT_EQ(rig.menu->GetRow(0)->GetPosition().y, 16.0f) << "rows start under the upper arrow";
    }
}

TEST(MenuTest, WheelScrollsFortyPixelsAStepAndStopsAtTheEnds)
{
    MenuRig rig(300, 200); // 184 px visible, a 152 px viewport over 260 px of rows
    for (int i = 0; i < 10; ++i)
        rig.Item("row");
    rig.Open({20, 0});
    ASSERT_TRUE(rig.menu->IsScrolling());
    // The centre is taken before any scrolling. It stays a valid wheel position afterwards because
    // the menu itself does not move, only its rows do.
    const Float2 over = GuiHarness::Centre(rig.menu->GetRow(2));
    rig.h.Move(over);
    // A wheel step of -1 moves the rows up by 40 px, and the true result says that the menu used
    // the event. Row 0 goes from 16 to -24.
    EXPECT_TRUE(rig.h.Context()->Wheel(over, {0, -1}, 0));
    EXPECT_FLOAT_EQ(rig.menu->GetScrollOffset(), 40.0f);
    EXPECT_FLOAT_EQ(rig.menu->GetRow(0)->GetPosition().y, 16.0f - 40.0f);
    EXPECT_TRUE(rig.menu->GetUpArrow()->IsScrollEnabled());
    // Five more steps ask for 40 + 200 = 240 px, which is cut to the largest offset of 108. The
    // nine steps back ask for 360 px and stop at 0.
    rig.h.Context()->Wheel(over, {0, -5}, 0);
    EXPECT_FLOAT_EQ(rig.menu->GetScrollOffset(), 108.0f) << "260 - 152 at most";
    EXPECT_FALSE(rig.menu->GetDownArrow()->IsScrollEnabled());
    rig.h.Context()->Wheel(over, {0, 9}, 0);
    EXPECT_FLOAT_EQ(rig.menu->GetScrollOffset(), 0.0f);

    // A menu that fits leaves the wheel alone.
    MenuRig small(300, 300);
    small.Item("one");
    small.Open();
    bool reachedOwner = false;
    // The listener sits on the owner button and not on the menu: a wheel event that the menu does
    // not use travels on from the popup to its owner.
    small.owner->AddEventListener(event::kWheel, [&](GuiEvent&) { reachedOwner = true; });
    const Float2 at = GuiHarness::Centre(small.menu->GetRow(0));
    small.h.Move(at);
    small.h.Context()->Wheel(at, {0, -1}, 0);
    EXPECT_TRUE(reachedOwner);
    EXPECT_FLOAT_EQ(small.menu->GetScrollOffset(), 0.0f);
}

TEST(MenuTest, AHoveredArrowScrolls180PixelsInHalfASecond)
{
    MenuRig rig(300, 200);
    // Twenty rows are 520 px over a 152 px viewport, which allows offsets up to 368. The expected
    // 180 is therefore set by the scrolling speed and not by the clamp.
    for (int i = 0; i < 20; ++i)
        rig.Item("row");
    rig.Open({20, 0});
    ASSERT_TRUE(rig.menu->IsScrolling());
    rig.h.Move(GuiHarness::Centre(rig.menu->GetDownArrow()));
    // Half a second in steps of 0.05 s at 360 px per second gives 18 px a step. The tolerance
    // allows for rounding in the summed steps.
    rig.h.Advance(0.5, 0.05);
    EXPECT_NEAR(rig.menu->GetScrollOffset(), 180.0f, 0.5f);
    // Off the strip the scrolling stops.
    rig.h.Move({250, 190});
    rig.h.Advance(0.5, 0.05);
    EXPECT_NEAR(rig.menu->GetScrollOffset(), 180.0f, 0.5f);
    // The upper strip scrolls back; faint while disabled it still scrolls (the menu clamps).
    rig.h.Move(GuiHarness::Centre(rig.menu->GetUpArrow()));
    // One second would scroll back 360 px from an offset of 180, so this also runs into the clamp
    // at 0, where the strip becomes disabled.
    rig.h.Advance(1.0, 0.05);
    EXPECT_FLOAT_EQ(rig.menu->GetScrollOffset(), 0.0f);
    EXPECT_FALSE(rig.menu->GetUpArrow()->IsScrollEnabled());
}

TEST(MenuTest, HighlightWrapsAndSkipsWhatCannotBeChosen)
{
    // The rows become 0 "one", 1 separator, 2 "off" (disabled), 3 "two" and 4 separator, so only
    // rows 0 and 3 can take the highlight. The trailing separator makes sure that Up looks for the
    // last selectable row and not simply the last row.
    MenuRig rig;
    rig.Item("one");
    rig.menu->AddSeparator();
    MenuItem* off = rig.Item("off");
    off->SetEnabled(false);
    rig.Item("two");
    rig.menu->AddSeparator();
    EXPECT_FALSE(rig.menu->IsDisplayed()) << "hidden until opened";
    EXPECT_EQ(Str(rig.menu->GetNavScopeText()), "wrap");
    rig.Open();
    EXPECT_TRUE(rig.menu->IsDisplayed());
    EXPECT_EQ(rig.Highlighted(), -1) << "focus starts on the menu itself";
    rig.h.Key(GuiHarness::kUp);
    EXPECT_EQ(rig.Highlighted(), 3) << "up with nothing highlighted takes the last selectable row";
    rig.h.Key(GuiHarness::kDown);
    EXPECT_EQ(rig.Highlighted(), 0) << "down on the last wraps to the first";
    rig.h.Key(GuiHarness::kDown);
    EXPECT_EQ(rig.Highlighted(), 3) << "separators and disabled rows are skipped";
    rig.h.Key(GuiHarness::kUp);
    EXPECT_EQ(rig.Highlighted(), 0);
    // The row has no submenu and the menu no bar, so neither key has anything to open or to switch
    // to. The focus must not slip from the row to the menu, or Enter below would have nothing to
    // activate.
    rig.h.Key(GuiHarness::kRight);
    rig.h.Key(GuiHarness::kLeft);
    EXPECT_EQ(rig.Highlighted(), 0) << "sideways keys in a menu without a bar keep the highlight";
    rig.h.Key(GuiHarness::kEnter);
    EXPECT_EQ(rig.log, std::vector<std::string>{"one"});
    EXPECT_FALSE(rig.menu->IsOpen());

    // A menu of separators and disabled rows changes nothing.
    MenuRig none;
    none.menu->AddSeparator();
    none.Item("x")->SetEnabled(false);
    none.Open();
    none.h.Key(GuiHarness::kDown);
    EXPECT_EQ(none.Highlighted(), -1);
    // The result tells the caller whether a selectable row was found; with none the focus stays
    // where it was.
    EXPECT_FALSE(none.menu->HighlightFirst());
}

TEST(MenuTest, TypeAheadCyclesRefinesAndRestartsAfterASecond)
{
    MenuRig rig;
    for (const char* t : {"Alpha", "Bravo", "Banana", "Charlie", "Berry", "Bxa"})
        rig.Item(t);
    rig.Open();
    // Typing with nothing highlighted does nothing.
    rig.h.Context()->TextInput("b");
    EXPECT_EQ(rig.Highlighted(), -1);
    // Type-ahead works from the highlighted row, so row 0 has to be highlighted before the steps
    // below can match anything.
    rig.menu->HighlightFirst();
    struct Step
    {
        f64 wait;
        const char* text;
        i64 highlighted;
    };
    // b, b cycles through the rows beginning with b (wrapping); a second letter refines the
    // current match; after more than a second a new prefix starts.
    const Step steps[] = {{0.1, "b", 1}, {0.1, "b", 2}, {0.1, "b", 4}, {0.1, "b", 5}, {0.1, "b", 1},
                          {1.2, "b", 2}, {0.1, "a", 2}, {0.1, "n", 2}, {1.2, "c", 3}, {1.2, "B", 4},
                          {0.1, "x", 5}, {1.2, "z", 5}};
    // The rows with b are 1, 2, 4 and 5, so five quick presses visit 1, 2, 4, 5 and wrap to 1.
    // After 1.2 s a fresh b moves on to 2, and "ba" and "ban" still match Banana there. Then c
    // finds 3, a capital B finds 4 because case is ignored, and "bx" moves to Bxa at 5. The z
    // matches no row and leaves the highlight at 5.
    for (const Step& s : steps)
    {
        // The wait comes before the letter, so it is the pause since the previous one; only pauses
        // above a second drop the collected prefix.
        rig.h.Advance(s.wait, 0.05);
        rig.h.Context()->TextInput(s.text);
        EXPECT_EQ(rig.Highlighted(), s.highlighted) << s.text << " after " << s.wait;
    }
    EXPECT_TRUE(rig.log.empty()) << "type-ahead activates nothing";
}

TEST(MenuTest, AUniqueAccessKeyActivatesASharedOneFallsToTypeAhead)
{
    MenuRig rig;
    rig.Item("&Open");
    rig.Item("&Save");
    rig.Item("&Close");
    rig.Item("&Copy");
    rig.Open();
    rig.menu->HighlightFirst();
    // Close and Copy both claim c, so the letter activates neither. It is used as type-ahead
    // instead and moves from row 0 to the first text beginning with c, row 2.
    rig.h.Context()->TextInput("c");
    EXPECT_TRUE(rig.log.empty()) << "c is shared";
    EXPECT_EQ(rig.Highlighted(), 2);
    EXPECT_TRUE(rig.menu->IsOpen());
    // The capital S still matches the access key, which no other row claims. It activates Save at
    // once although row 2 is highlighted.
    rig.h.Context()->TextInput("S");
    EXPECT_EQ(rig.log, std::vector<std::string>{"&Save"});
    EXPECT_FALSE(rig.menu->IsOpen());
}

namespace
{
    // A menu with a submenu on its first row and two more rows; the submenu is open to the
    // right of the first row.
    struct SubmenuRig : MenuRig
    {
        SubmenuRig() : MenuRig(500, 300)
        {
            sub = menu->AddSubmenu("More");
            sub->AddItem("Deep", [this] { log.push_back("Deep"); });
            sub->AddItem("Deeper", {});
            // The fillers make the submenu eight rows high beside a menu of three, so a pointer
            // going down and to the right is still heading for the submenu's near edge.
            for (int i = 0; i < 6; ++i)
                sub->AddItem("Filler", {});
            // A fixed width puts the submenu's left edge 120 px from the menu's, whatever the row
            // texts measure.
            menu->SetWidth(120);
            Item("Next");
            Item("Last");
            Open({20, 40});
            // The submenu opens by hovering and not by key, which leaves its own rows without a
            // highlight.
            h.Move(GuiHarness::Centre(menu->GetRow(0)));
            h.Step(0.016);
        }
        Menu* sub = nullptr;
    };
} // namespace

TEST(MenuTest, TheSafeTriangleKeepsASubmenuUntilThePointerRests)
{
    SubmenuRig rig;
    ASSERT_TRUE(rig.sub->IsOpen()) << "hovering a submenu row opens it";
    EXPECT_EQ(rig.Highlighted(rig.sub), -1) << "opened by the pointer, no row of it is highlighted";
    const Float2 subAt = rig.sub->LocalToScreen({0, 0});
    EXPECT_NEAR(subAt.x, rig.menu->LocalToScreen({0, 0}).x + 120.0f, 0.5f) << "beside the menu";

    // Heading diagonally down-right towards the submenu, the pointer crosses the next row: the
    // submenu stays.
    const Float2 start = GuiHarness::Centre(rig.menu->GetRow(0));
    const Float2 onNext = GuiHarness::Centre(rig.menu->GetRow(1));
    rig.h.Move({start.x + 20, start.y + 4});
    // Both moves go towards the submenu: from the first position the pointer travels 20 px right
    // and 22 px down, which takes it onto row 1. Two positions are needed because the direction
    // comes from the change between them.
    rig.h.Move({onNext.x + 40, onNext.y});
    rig.h.Step(0.1);
    EXPECT_TRUE(rig.sub->IsOpen());
    rig.h.Advance(0.15, 0.05);
    EXPECT_TRUE(rig.sub->IsOpen()) << "0.25 s is not yet the switch delay";
    // The rest on row 1 adds up to 0.1 + 0.15 + 0.1 = 0.35 s, past the 0.3 s delay that the
    // previous check at 0.25 s had not reached.
    rig.h.Advance(0.1, 0.05);
    EXPECT_FALSE(rig.sub->IsOpen()) << "resting on the row for 0.3 s switches to it";
    EXPECT_EQ(rig.Highlighted(), 1);

    // Moving away from the submenu (up and left) switches at once.
    rig.h.Move(start);
    rig.h.Step(0.016);
    ASSERT_TRUE(rig.sub->IsOpen());
    rig.h.Move({start.x - 20, start.y + 2});
    const Float2 onLast = GuiHarness::Centre(rig.menu->GetRow(2));
    // The pointer moves 20 px left, away from the submenu, while going down to row 2. No step
    // follows before the checks, so the switch has to happen in the pointer move itself and not
    // after a delay.
    rig.h.Move({onLast.x - 40, onLast.y});
    EXPECT_FALSE(rig.sub->IsOpen());
    EXPECT_EQ(rig.Highlighted(), 2);
}

TEST(MenuTest, ActivatingAThirdLevelItemClosesTheWholeChain)
{
    MenuRig rig(600, 300);
    Menu* second = rig.menu->AddSubmenu("Second");
    Menu* third = second->AddSubmenu("Third");
    third->AddItem("Go", [&] { rig.log.push_back("Go"); });
    // One list records both the menu and the reason: the second menu adds 10 and the third adds
    // 20. An entry of 20 is therefore the third menu closing with reason 0.
    std::vector<int> closed;
    rig.menu->SetOnClosed([&](u8 reason) { closed.push_back(reason); });
    second->SetOnClosed([&](u8 reason) { closed.push_back(10 + reason); });
    third->SetOnClosed([&](u8 reason) { closed.push_back(20 + reason); });
    rig.Open();
    // A freshly opened menu holds the focus itself, so Down is needed to highlight the submenu row
    // before Right can open it.
    rig.h.Key(GuiHarness::kDown);
    rig.h.Key(GuiHarness::kRight);
    ASSERT_TRUE(second->IsOpen());
    EXPECT_EQ(rig.Highlighted(second), 0) << "opened by key, its first row is highlighted";
    rig.h.Key(GuiHarness::kRight);
    ASSERT_TRUE(third->IsOpen());
    // Left closes the innermost submenu and leaves its row highlighted.
    rig.h.Key(GuiHarness::kLeft);
    EXPECT_FALSE(third->IsOpen());
    EXPECT_EQ(rig.Highlighted(second), 0);
    rig.h.Key(GuiHarness::kRight);
    ASSERT_TRUE(third->IsOpen());
    rig.h.Key(GuiHarness::kEnter);
    EXPECT_EQ(rig.log, std::vector<std::string>{"Go"});
    EXPECT_FALSE(rig.menu->IsOpen());
    EXPECT_FALSE(second->IsOpen());
    EXPECT_FALSE(third->IsOpen());
    // Left closed the third by code; activation closes the chain from the inside out.
    EXPECT_EQ(closed, (std::vector<int>{20, 20, 10, 0}));
    EXPECT_FALSE(rig.menu->IsDisplayed());
}

TEST(MenuTest, RightToLeftSubmenusOpenToTheLeft)
{
    MenuRig rig(600, 300);
    // The direction is set on the root alone, and the menu and its submenu take it over when they
    // open.
    rig.h.root->SetDirection(2);
    Menu* sub = rig.menu->AddSubmenu("Sub");
    sub->AddItem("Inner", {});
    rig.menu->SetWidth(100);
    // Opening at 400 in a root 600 px wide with a 100 px menu leaves plenty of space on the left
    // for the submenu.
    rig.Open({400, 40});
    rig.h.Key(GuiHarness::kDown);
    rig.h.Key(GuiHarness::kRight);
    EXPECT_FALSE(sub->IsOpen()) << "right does not open a submenu right to left";
    EXPECT_EQ(rig.Highlighted(), 0) << "nor does it move the highlight off the row onto the menu";
    rig.h.Key(GuiHarness::kLeft);
    ASSERT_TRUE(sub->IsOpen());
    EXPECT_EQ(rig.Highlighted(sub), 0);
    const f32 menuLeft = rig.menu->LocalToScreen({0, 0}).x;
    const f32 subRight = sub->LocalToScreen({sub->GetSize().x, 0}).x;
    EXPECT_NEAR(subRight, menuLeft, 0.5f) << "the submenu sits left of the menu";
    // The keys are mirrored: Left opened the submenu, so a second Left must not close it, and
    // Right does the closing.
    rig.h.Key(GuiHarness::kLeft);
    EXPECT_TRUE(sub->IsOpen()) << "left inside the submenu leaves it open";
    rig.h.Key(GuiHarness::kRight);
    EXPECT_FALSE(sub->IsOpen());
    EXPECT_TRUE(rig.menu->IsOpen());
}

TEST(MenuTest, EscapeAndOutsidePressesCloseWithTheirReasons)
{
    MenuRig rig;
    rig.Item("one");
    std::vector<int> reasons;
    rig.menu->SetOnClosed([&](u8 r) { reasons.push_back(r); });
    rig.Open();
    rig.h.Key(kEscape);
    rig.Open();
    // The point lies near the bottom right corner of the 400 by 300 root, away from the one-row
    // menu. Each way of closing needs its own Open, since the one before has closed the menu.
    rig.h.Click({390, 290});
    rig.Open();
    rig.menu->Close();
    EXPECT_EQ(reasons, (std::vector<int>{popupreason::kEscape, popupreason::kOutsidePress, popupreason::kCode}));
    // Opening needs a live owner; opening an open menu does nothing.
    core::Ref<Button> detached = guitest::Make<Button>();
    rig.menu->OpenAt(detached.Get(), {0, 0});
    EXPECT_FALSE(rig.menu->IsOpen());
    int opening = 0;
    // Set only now, so the earlier openings are not counted. The first Open calls it once and the
    // second finds the menu already open.
    rig.menu->SetOnOpening([&](Menu*) { ++opening; });
    rig.Open();
    rig.Open();
    EXPECT_EQ(opening, 1);
}

TEST(MenuTest, NestedMarkupMenusBecomeSubmenuRows)
{
    // The builder turns tags into objects by their registered types, so registration has to come
    // before Build.
    RegisterGuiElementTypes();
    MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, LengthContext{16, 16, 0, 0, 0, 0});
    core::Ref<Node> built = builder.Build("<Panel><Menu id='m' text='File'><MenuItem text='&amp;New' shortcut='Ctrl+N'/>"
                                          "<MenuSeparator/><Menu text='Recent'><MenuItem text='a.txt'/></Menu>"
                                          "<Label text='dropped'/></Menu></Panel>");
    ASSERT_TRUE(built);
    Menu* menu = core::Cast<Menu>(static_cast<core::Object*>(built->FindById("m")));
    ASSERT_NE(menu, nullptr);
    // The item, the separator and the nested menu make three rows; the nested menu counts as one
    // row that leads to it.
    ASSERT_EQ(menu->GetRowCount(), 3u) << "the label is dropped";
    MenuItem* first = core::Cast<MenuItem>(static_cast<core::Object*>(menu->GetRow(0)));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Str(first->GetText()), "New");
    EXPECT_EQ(Str(first->GetShortcutText()), "Ctrl+N");
    // The markup's "&amp;New" is first decoded to "&New", and only then does the ampersand mark
    // the access key. The text is left as "New" and the key as a lower-case n.
    EXPECT_EQ(first->GetAccessKey(), u32('n'));
    MenuSubItem* recent = core::Cast<MenuSubItem>(static_cast<core::Object*>(menu->GetRow(2)));
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(Str(recent->GetText()), "Recent");
    ASSERT_NE(recent->GetSubmenu(), nullptr);
    EXPECT_EQ(recent->GetSubmenu()->GetRowCount(), 1u);
    recent->GetSubmenu()->SetText("Recent files");
    EXPECT_EQ(Str(recent->GetText()), "Recent files") << "renaming the submenu relabels its row";

    // The script forms open under the menu's parent and report the state; twice opens once.
    GuiHarness h(400, 300);
    h.root->AddChild(built.Get());
    h.Layout();
    EXPECT_TRUE(menu->OpenAtPoint(30, 30));
    // The second call still reports true, since the result says that the menu is open and not that
    // this call opened it. The popup count below shows that nothing was opened twice.
    EXPECT_TRUE(menu->OpenAtPoint(30, 30));
    EXPECT_EQ(h.Context()->GetPopupCount(), 1u);
    EXPECT_EQ(menu->GetParent(), built.Get());
    menu->Close();
    EXPECT_EQ(menu->GetParent(), built.Get()) << "returned to its parent";
    // A number is not a node to open below, so the call fails and reports it by returning false.
    // The orphan further down fails for want of a parent to open under.
    EXPECT_FALSE(menu->ScriptOpenBelow(core::Variant(3.0)));
    core::Ref<Menu> orphan = guitest::Make<Menu>();
    EXPECT_FALSE(orphan->OpenAtPoint(1, 1));
}

// ---- menu bar ----

namespace
{
    struct BarRig
    {
        BarRig() : h(500, 300)
        {
            bar = AddPlaced<MenuBar>(h, 0, 0, 300, 28);
            for (const char* name : {"File", "Edit", "View"})
            {
                Menu* menu = bar->AddMenu(name);
                const std::string label = name;
                // The label is captured by value, because the handler runs long after the loop
                // variable has gone. Only the first row of each menu has a handler; the second is
                // given an empty one.
                menu->AddItem((label + " one").c_str(), [this, label] { log.push_back(label + " one"); });
                menu->AddItem((label + " two").c_str(), {});
            }
            h.Layout();
        }
        i64 OpenIndex()
        {
            // Gives the first open menu, or -1 when none is open. It asks the menus themselves, so
            // tests can compare the answer with what the bar reports through GetOpenMenu.
            for (u64 i = 0; i < bar->GetMenuCount(); ++i)
                if (bar->GetMenu(i)->IsOpen())
                    return static_cast<i64>(i);
            return -1;
        }
        GuiHarness h;
        core::Ref<MenuBar> bar;
        std::vector<std::string> log;
    };
} // namespace

TEST(MenuBarTest, ClicksToggleAndHoverSwitchesOnlyWhileOpen)
{
    BarRig rig;
    Button* file = rig.bar->GetButton(0);
    Button* view = rig.bar->GetButton(2);
    rig.h.Move(GuiHarness::Centre(view));
    rig.h.Step(0.016);
    EXPECT_EQ(rig.OpenIndex(), -1) << "hovering never opens the first menu";
    rig.h.Click(GuiHarness::Centre(file));
    EXPECT_EQ(rig.OpenIndex(), 0);
    EXPECT_TRUE(file->HasClass("selected"));
    Menu* fileMenu = rig.bar->GetMenu(0);
    // The bar is 28 px high and sits at the top of the root, so 28 is the lower edge of its
    // buttons.
    EXPECT_NEAR(fileMenu->LocalToScreen({0, 0}).y, 28.0f, 0.5f) << "below its button";
    EXPECT_FALSE(fileMenu->GetRow(0)->IsFocused()) << "opened by the pointer, no row is highlighted";
    // The same move that opened nothing at the start of the test now switches menus, because one
    // is already open. The "selected" class must move to the other button along with it.
    rig.h.Move(GuiHarness::Centre(view));
    EXPECT_EQ(rig.OpenIndex(), 2);
    EXPECT_FALSE(file->HasClass("selected"));
    EXPECT_TRUE(view->HasClass("selected"));
    EXPECT_EQ(rig.bar->GetOpenMenu(), rig.bar->GetMenu(2));
    rig.h.Click(GuiHarness::Centre(view));
    EXPECT_EQ(rig.OpenIndex(), -1);
    EXPECT_FALSE(view->HasClass("selected"));
    EXPECT_EQ(rig.bar->GetOpenMenu(), nullptr);
}

TEST(MenuBarTest, F10DownAndRightWalkTheMenus)
{
    BarRig rig;
    EXPECT_TRUE(rig.h.Key(kF10));
    EXPECT_TRUE(rig.bar->GetButton(0)->IsFocused());
    rig.h.Key(GuiHarness::kRight);
    EXPECT_TRUE(rig.bar->GetButton(1)->IsFocused()) << "without an open menu right moves the focus";
    rig.h.Key(GuiHarness::kLeft);
    rig.h.Key(GuiHarness::kDown);
    ASSERT_EQ(rig.OpenIndex(), 0);
    EXPECT_TRUE(rig.bar->GetMenu(0)->GetRow(0)->IsFocused()) << "opened with its first row highlighted";
    rig.h.Key(GuiHarness::kRight);
    EXPECT_EQ(rig.OpenIndex(), 1);
    EXPECT_TRUE(rig.bar->GetMenu(1)->GetRow(0)->IsFocused());
    // The open menu goes from index 1 to 2 and then wraps to 0; the Left below wraps back from 0
    // to 2.
    rig.h.Key(GuiHarness::kRight);
    rig.h.Key(GuiHarness::kRight);
    EXPECT_EQ(rig.OpenIndex(), 0) << "right wraps from the last menu to the first";
    rig.h.Key(GuiHarness::kLeft);
    EXPECT_EQ(rig.OpenIndex(), 2) << "and left the other way";
    // Switching by key highlights the first row of View, so Down goes to the second one. Its
    // handler is empty: Enter still closes the menu but logs nothing.
    rig.h.Key(GuiHarness::kDown);
    rig.h.Key(GuiHarness::kEnter);
    EXPECT_EQ(rig.OpenIndex(), -1);
    EXPECT_TRUE(rig.log.empty()) << "the second row of View has no handler";
    EXPECT_EQ(rig.bar->GetOpenMenu(), nullptr);
    // A disabled bar does not take the focus from F10.
    rig.h.Context()->SetFocus(nullptr);
    rig.bar->SetEnabled(false);
    rig.h.Key(kF10);
    EXPECT_EQ(rig.h.Context()->GetFocused(), nullptr);
}

TEST(MenuBarTest, RightToLeftOrderAndSizes)
{
    BarRig rig;
    rig.bar->SetDirection(2);
    // The direction changes after the rig's first layout, so the buttons keep their old places
    // until this one has run.
    rig.h.Layout();
    const f32 barWidth = rig.bar->GetSize().x;
    Button* file = rig.bar->GetButton(0);
    EXPECT_NEAR(file->GetPosition().x + file->GetSize().x, barWidth, 0.5f) << "the first button at the right end";
    EXPECT_LT(rig.bar->GetButton(2)->GetPosition().x, file->GetPosition().x);
    rig.h.Key(kF10);
    rig.h.Key(GuiHarness::kLeft);
    EXPECT_TRUE(rig.bar->GetButton(1)->IsFocused()) << "left moves to the next menu right to left";

    // Out of range values are clamped and not refused: a height of 0 becomes 1 and a padding of -5
    // becomes 0.
    rig.bar->SetBarHeight(0);
    EXPECT_FLOAT_EQ(rig.bar->GetBarHeight(), 1.0f);
    rig.bar->SetItemPadding(-5);
    EXPECT_FLOAT_EQ(rig.bar->GetItemPadding(), 0.0f);
    rig.h.Layout();
    EXPECT_FLOAT_EQ(rig.bar->GetSize().y, 1.0f);
    // With no padding left, the button is exactly as wide as its label's text, or 0 wide if it has
    // no label.
    EXPECT_FLOAT_EQ(file->GetSize().x, file->GetLabel() != nullptr ? file->GetLabel()->GetNaturalTextSize().width : 0.0f);
    rig.bar->Clear();
    EXPECT_EQ(rig.bar->GetMenuCount(), 0u);
    // An index past the end gives null, which after Clear applies even to index 0.
    EXPECT_EQ(rig.bar->GetMenu(0), nullptr);
    EXPECT_EQ(rig.bar->GetButton(0), nullptr);
}

// ---- golden event logs ----

namespace
{
    // Logs the menus' toggles and the items' activations of a bar and its submenus, and after
    // each key the focused node. Closing a chain returns focus along the path saved when its
    // first menu opened.
    struct EventLogRig : BarRig
    {
        EventLogRig()
        {
            Menu* view = bar->GetMenu(2);
            // The submenu becomes the third and last row of View, after its two items. It is
            // filled before Watch runs, since Watch attaches listeners only to the rows present at
            // that moment.
            Menu* sub = view->AddSubmenu("Panels");
            sub->AddItem("Outline", {});
            sub->AddItem("Console", {});
            for (u64 i = 0; i < bar->GetMenuCount(); ++i)
                Watch(bar->GetMenu(i), Str(bar->GetButton(i)->GetText()));
            // Watch covers a menu's own rows and does not descend into submenus, so the submenu
            // has to be watched separately.
            Watch(sub, "Panels");
        }
        void Watch(Menu* menu, const std::string& name)
        {
            menu->AddEventListener(event::kToggle, [this, name, menu](GuiEvent& e) {
                // Toggles of a submenu can also arrive at the menu above it. Checking the target
                // logs each one once, under the name of the menu that really toggled.
                if (e.target != menu)
                    return;
                const ToggleEvent& t = static_cast<const ToggleEvent&>(e);
                text += "  " + name + (t.open ? " opens" : " closes, reason " + std::to_string(t.reason)) + "\n";
            });
            for (u64 i = 0; i < menu->GetRowCount(); ++i)
                if (MenuItem* item = core::Cast<MenuItem>(static_cast<core::Object*>(menu->GetRow(i))))
                    item->AddEventListener(event::kActivate, [this, item](GuiEvent& e) {
                        // The event bubbles through the submenu rows above the item.
                        if (e.target == item)
                            text += "  activate " + Str(item->GetText()) + "\n";
                    });
        }
        void Step(const char* name, u32 key)
        {
            // The key's name is written before the key is sent, so the events it causes are listed
            // beneath it, and the resulting focus closes the entry.
            text += std::string(name) + "\n";
            h.Key(key);
            Node* focused = h.Context()->GetFocused();
            std::string where = "nothing";
            if (MenuItem* item = core::Cast<MenuItem>(static_cast<core::Object*>(focused)))
                where = "row " + Str(item->GetText());
            else if (Button* button = core::Cast<Button>(static_cast<core::Object*>(focused)))
                where = "button " + Str(button->GetText());
            else if (focused != nullptr)
                where = Str(static_cast<UIWidget*>(focused)->GetTag().View());
            text += "  focus " + where + "\n";
        }
        std::string text;
    };
} // namespace

TEST(MenuBarTest, KeyboardWalkGoldenLog)
{
    EventLogRig rig;
    rig.Step("f10", kF10);
    rig.Step("down", GuiHarness::kDown);
    rig.Step("right", GuiHarness::kRight);
    rig.Step("right", GuiHarness::kRight);
    // Up from the first row of View wraps to its last, the Panels row, so that the Right that
    // follows opens the submenu and does not switch menus.
    rig.Step("up", GuiHarness::kUp);
    rig.Step("right", GuiHarness::kRight);
    rig.Step("down", GuiHarness::kDown);
    rig.Step("left", GuiHarness::kLeft);
    // Left has closed the submenu and kept its row highlighted. Right opens it again with the
    // first row highlighted, so Enter activates Outline and not the Console row reached before.
    rig.Step("right", GuiHarness::kRight);
    rig.Step("enter", GuiHarness::kEnter);
    // The last two keys test the state after the chain has closed: Down acts on the node that got
    // the focus back, and Escape closes with a different reason than an activation.
    rig.Step("down", GuiHarness::kDown);
    rig.Step("escape", kEscape);
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Menus/menubar_keys.txt", rig.text));
}

namespace
{
    // Knows one raster picture, "disk.png"; SVG sources parse as usual.
    class OneRaster final : public vg::ImageSourceCache
    {
    public:
        const assets::ImageBuffer* ResolveImage(core::StringView source) override
        {
            // Counts every request, including those for names it does not know, which give null.
            ++rasterLookups;
            return source == core::StringView("disk.png") ? &image : nullptr;
        }
        bool ResolveText(core::StringView, core::WideString&) override { return false; }
        vg::VectorPicture* ResolvePicture(core::StringView) override { return nullptr; }

        const u8 pixels[4] = {255, 255, 255, 255};
        // Built from the bytes of pixels, so it must stay declared after them: members are
        // initialised in declaration order. One RGBA8 pixel takes exactly the four bytes given.
        assets::OwnedImageBuffer image{1, 1, assets::ImageFormat::RGBA8, core::Span<const u8>(pixels, sizeof(pixels)), 0};
        int rasterLookups = 0;
    };
} // namespace

// An item bound to a command shows the command's icon: an SVG source gives an SVG drawable, any
// other an image through the tree's image source; an empty or unknown source leaves the icon.
TEST(MenuRowTest, ACommandsIconBecomesTheItemsIcon)
{
    MenuRig rig;
    OneRaster images;
    rig.h.root->images = &images;
    Command* save = rig.h.gui->DefineCommand("save");
    save->SetLabel("Save");
    save->SetIcon("data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                  "<rect width='8' height='8' fill='red'/></svg>");
    // Created without a text of its own, so the "Save" checked below can only have come from the
    // command.
    MenuItem* item = rig.Item("");
    item->SetCommand("save");
    rig.Open();
    EXPECT_EQ(Str(item->GetText()), "Save");
    ASSERT_NE(item->GetIcon(), nullptr);
    EXPECT_NE(core::Cast<SvgDrawable>(static_cast<core::Object*>(item->GetIcon())), nullptr);

    save->SetIcon("disk.png");
    // A change to the command is checked on the item only after a step, which gives the item the
    // chance to take it over.
    rig.h.Step(0.016);
    ASSERT_NE(item->GetIcon(), nullptr);
    EXPECT_NE(core::Cast<ImageDrawable>(static_cast<core::Object*>(item->GetIcon())), nullptr);
    Drawable* raster = item->GetIcon();
    // Changing only the label makes the item take over the command's presentation again while the
    // icon source stays "disk.png". Comparing the pointers shows that the drawable was kept and
    // not merely replaced by an equal one.
    save->SetLabel("Save all");
    rig.h.Step(0.016);
    EXPECT_EQ(item->GetIcon(), raster) << "the same source is not loaded again";

    for (const char* source : {"", "missing.png"})
    {
        save->SetIcon(source);
        rig.h.Step(0.016);
        EXPECT_EQ(item->GetIcon(), raster) << source;
    }

    // Detached from any tree there is no image source: nothing is loaded.
    core::Ref<MenuItem> loose = guitest::Make<MenuItem>();
    const core::StringView label("x"), icon("disk.png"), shortcut("");
    // Called directly because an item outside a tree has no command to follow. The name is one
    // that OneRaster knows, so the missing icon is due to the missing tree and not to an unknown
    // picture.
    loose->ApplyCommandPresentation(&label, &icon, &shortcut);
    EXPECT_EQ(loose->GetIcon(), nullptr);
}
