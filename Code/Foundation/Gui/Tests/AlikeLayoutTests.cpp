// Rows of alike widgets laid out again after one of them changes: every size and place, and the
// drawing, equal those of a tree built fresh with the change from the start (kept measures, shared
// text layouts and their realignments never outlive what they were made from).

#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/TextWidgets.h"
#include "GuiHarness.h"
#include "TestGui.h"

#include <cstdio>
#include <string>

using namespace gui;

namespace
{
    // Drives one long-lived row through a list of edits and, after each edit, renders it beside a
    // second row built from nothing with the same state. A RowState carries the whole description,
    // Row turns it into widgets, and Placements flattens a laid-out tree into text for comparison.
    // Control runs Build, then Set, then Render, then the reading of places and pixels. The state
    // is shared by all steps, so each edit adds to those before it and the order of the list
    // matters.
    constexpr usize kItems = 8;

    // What each item of the row shows and how it is laid out.
    struct RowState
    {
        // Elements left out of these initialisers would be null or zero, so raising kItems means
        // extending each list that starts non-zero. The texts are bare pointers, which stay valid
        // because string literals last for the whole run.
        const char* texts[kItems] = {"Go", "Go", "Go", "Go", "Go", "Go", "Go", "Go"};
        f32 fontSizes[kItems] = {12, 12, 12, 12, 12, 12, 12, 12};
        f32 margins[kItems] = {};
        f32 paddings[kItems] = {};
        f32 grows[kItems] = {};
        f32 shrinks[kItems] = {1, 1, 1, 1, 1, 1, 1, 1};
        i32 orders[kItems] = {};
        bool displayed[kItems] = {true, true, true, true, true, true, true, true};
        bool contentBox[kItems] = {};
        f32 rowWidth = 300.0f;
        bool wraps = true;
    };

    // A row of two each of: a button sized by its text, a label of fixed size, a label sized by
    // its text, a check box of fixed size.
    struct Row
    {
        // Declared first, so it is constructed before the widgets below and destroyed after these
        // references to them are released.
        guitest::GuiHarness h{320, 120};
        core::Ref<UIWidget> row = guitest::Make<UIWidget>();
        core::Ref<UIWidget> items[kItems];
        // Plain pointers into items, which keeps the widgets alive. After Build, exactly one of
        // labels[i] and buttons[i] is set for each i, and Set picks its branch by that.
        Label* labels[kItems] = {};
        ButtonBase* buttons[kItems] = {};

        // True for the odd indices: labels at 1 and 5, check boxes at 3 and 7. The test's width
        // check walks the same indices with a step of two, so the two must change together.
        static bool FixedKind(usize i) { return i % 4 == 1 || i % 4 == 3; }

        // Call once per Row, before Set, which dereferences the items made here. Returns false
        // before creating any item when the font can't be loaded.
        bool Build()
        {
            if (!h.LoadFont())
                return false;
            for (usize i = 0; i < kItems; ++i)
            {
                switch (i % 4)
                {
                case 0:
                case 3: {
                    core::Ref<ButtonBase> button;
                    if (i % 4 == 0)
                        button = guitest::Make<Button>();
                    else
                        button = guitest::Make<CheckBox>();
                    buttons[i] = button.Get();
                    items[i] = button;
                    break;
                }
                default: {
                    core::Ref<Label> label = guitest::Make<Label>();
                    labels[i] = label.Get();
                    items[i] = label;
                    break;
                }
                }
                row->AddChild(items[i].Get());
            }
            h.root->AddChild(row.Get());
            return true;
        }

        // Writes the full state rather than a difference, so a value that went back to its default
        // is also written back. A field added to RowState must be applied here for both trees to
        // see it.
        void Set(const RowState& s)
        {
            guitest::Style(row.Get(), [&](ComputedStyle& c) {
                c.flexDirection = 0;
                c.flexWrap = s.wraps ? 1 : 0;
                c.alignItems = 1;
                c.columnGapPx = 4.0f;
                c.rowGapPx = 3.0f;
                c.width = Length::Px(s.rowWidth);
            });
            for (usize i = 0; i < kItems; ++i)
            {
                UIWidget* item = items[i].Get();
                guitest::Style(item, [&](ComputedStyle& c) {
                    for (f32& m : c.marginPx)
                        m = s.margins[i];
                    c.flexGrow = s.grows[i];
                    c.flexShrink = s.shrinks[i];
                    c.order = s.orders[i];
                    c.boxSizing = s.contentBox[i] ? 1 : 0;
                    // Never cleared for the other items, which is fine because an item's kind
                    // depends on its index alone and can't change between calls.
                    if (FixedKind(i))
                    {
                        c.width = Length::Px(46.0f);
                        c.height = Length::Px(20.0f);
                    }
                });
                item->SetPadding({s.paddings[i], s.paddings[i], s.paddings[i], s.paddings[i]}, {0, 0, 0, 0});
                item->SetDisplayed(s.displayed[i]);
                if (Label* label = labels[i])
                {
                    label->SetFont(h.Font(s.fontSizes[i]));
                    label->SetTextColor(core::Color(0.1f, 0.1f, 0.1f, 1.0f));
                    label->SetText(s.texts[i]);
                    // Read, altered and written back so the other style fields survive. Labels 1
                    // and 2 start with the same text and font but get alignments 3 and 1, so alike
                    // text is laid out with unlike alignment.
                    TextStyle style = label->GetTextStyle();
                    style.horizontalAlignment = i % 2 == 0 ? 1u : 3u;
                    label->SetTextStyle(style);
                }
                else if (ButtonBase* button = buttons[i])
                {
                    button->SetFont(h.Font(s.fontSizes[i]));
                    button->SetText(s.texts[i]);
                }
            }
        }
    };

    // Every shown node's place and size below the node, one line each (a node not displayed is
    // not laid out: it keeps whatever it had).
    void Placements(Node* node, std::string* out)
    {
        if (!node->IsDisplayed())
        {
            *out += "not displayed\n";
            return;
        }
        // Nine significant digits tell any two different floats apart, so equal text means equal
        // values, with no tolerance. The longest number takes 15 characters, as in
        // -1.23456789e+38, so a line needs at most 65 bytes with its separators and terminator.
        char line[96];
        std::snprintf(line, sizeof line, "%.9g,%.9g %.9gx%.9g\n", node->GetPosition().x, node->GetPosition().y,
                      node->GetSize().x, node->GetSize().y);
        *out += line;
        for (u64 i = 0; i < node->GetChildCount(); ++i)
            Placements(node->GetChild(i), out);
    }
} // namespace

TEST(AlikeLayout, ChangedItemsOfAlikeRowsLayOutAsFreshOnes)
{
    struct Change
    {
        const char* what;
        // A plain function pointer, so the lambdas in the list can't capture; all they know comes
        // from the state passed in.
        void (*apply)(RowState&);
    };
    // Edits pile up until the last entry resets everything. The content box entry, for example,
    // relies on the padding of 3 set just before it, and button 0 keeps growing after the labels
    // stop.
    const Change changes[] = {
        {"nothing", [](RowState&) {}},
        {"a button's text", [](RowState& s) { s.texts[4] = "Stop"; }},
        {"a fixed label's text", [](RowState& s) { s.texts[5] = "Wide text"; }},
        {"a label's text", [](RowState& s) { s.texts[2] = "Gone"; }},
        {"a check box's text", [](RowState& s) { s.texts[7] = "Off"; }},
        {"the texts alike again", [](RowState& s) { s.texts[4] = s.texts[5] = s.texts[2] = s.texts[7] = "Go"; }},
        {"a button's font", [](RowState& s) { s.fontSizes[0] = 16.0f; }},
        {"a label's font", [](RowState& s) { s.fontSizes[6] = 9.0f; }},
        {"the row narrower", [](RowState& s) { s.rowWidth = 150.0f; }},
        {"the row wider", [](RowState& s) { s.rowWidth = 310.0f; }},
        {"a fixed item's margin", [](RowState& s) { s.margins[1] = 5.0f; }},
        {"a button's margin", [](RowState& s) { s.margins[4] = 3.0f; }},
        {"a label's padding", [](RowState& s) { s.paddings[2] = 4.0f; }},
        {"a fixed item's padding", [](RowState& s) { s.paddings[3] = 3.0f; }},
        {"that item sized by its content box", [](RowState& s) { s.contentBox[3] = true; }},
        {"a button grows", [](RowState& s) { s.grows[0] = 1.0f; }},
        {"the row wider, a label grows", [](RowState& s) {
             s.rowWidth = 320.0f;
             s.grows[2] = 1.0f;
         }},
        {"another label grows twice as much", [](RowState& s) { s.grows[6] = 2.0f; }},
        {"the growing labels' text", [](RowState& s) { s.texts[2] = s.texts[6] = "Run"; }},
        {"the labels grow alike", [](RowState& s) { s.grows[6] = 1.0f; }},
        {"neither grows", [](RowState& s) { s.grows[2] = s.grows[6] = 0.0f; }},
        {"no wrapping, one line too narrow", [](RowState& s) {
             s.wraps = false;
             // The four fixed items take 46 + 52 + 46 + 46 = 190 and the seven gaps 28, so 218
             // already exceeds 200 before the text-sized items are counted, and shrinking has to
             // happen.
             s.rowWidth = 200.0f;
         }},
        {"a label does not shrink", [](RowState& s) { s.shrinks[2] = 0.0f; }},
        {"wrapping again", [](RowState& s) {
             s.wraps = true;
             s.rowWidth = 300.0f;
         }},
        {"an item put first", [](RowState& s) { s.orders[6] = -1; }},
        {"an item hidden", [](RowState& s) { s.displayed[1] = false; }},
        {"a button hidden", [](RowState& s) { s.displayed[4] = false; }},
        {"both shown again", [](RowState& s) { s.displayed[1] = s.displayed[4] = true; }},
        {"all alike again", [](RowState& s) { s = RowState(); }},
    };
    Row kept;
    if (!kept.Build())
        GTEST_SKIP() << "DejaVu Sans was not found";
    RowState state;
    kept.Set(state);
    // Gives the kept tree a finished layout before the first edit, so even the "nothing" entry
    // tests a second pass over it.
    kept.h.Render(core::Color(1, 1, 1, 1));
    for (const Change& change : changes)
    {
        change.apply(state);
        kept.Set(state);
        const vgtest::Rasteriser image = kept.h.Render(core::Color(1, 1, 1, 1));
        // The fresh tree's items are measured one by one before its layout, so none shares a
        // text layout (or its realignment) with another.
        Row fresh;
        ASSERT_TRUE(fresh.Build());
        fresh.Set(state);
        for (const core::Ref<UIWidget>& item : fresh.items)
            item->Measure(LayoutConstraints());
        const vgtest::Rasteriser expected = fresh.h.Render(core::Color(1, 1, 1, 1));
        std::string keptPlaces, freshPlaces;
        Placements(kept.row.Get(), &keptPlaces);
        Placements(fresh.row.Get(), &freshPlaces);
        EXPECT_EQ(keptPlaces, freshPlaces) << change.what;
        // Compared inside EXPECT_TRUE so that a failure names the change instead of printing both
        // images.
        EXPECT_TRUE(image.Bytes() == expected.Bytes()) << change.what;
        // An item put first is placed first, whatever its place among the children.
        for (usize i = 0; i < kItems; ++i)
        {
            // Assumes at most one item has a negative order; with two on a line, each would be
            // required to lie left of the other.
            if (state.orders[i] >= 0 || !state.displayed[i])
                continue;
            for (usize j = 0; j < kItems; ++j)
            {
                // Items at another height are passed over, since x starts afresh on each line and
                // says nothing about order between lines.
                if (j == i || !state.displayed[j] || kept.items[j]->GetPosition().y != kept.items[i]->GetPosition().y)
                    continue;
                EXPECT_LT(kept.items[i]->GetPosition().x, kept.items[j]->GetPosition().x) << change.what << " " << i;
            }
        }
        // A fixed item's box: its set size, plus its insets when that size is its content box's.
        for (usize i = 1; i < kItems; i += 2)
        {
            // Without wrapping the fixed items may shrink below their set width, so there is no
            // constant to expect. When wrapping, the check also relies on no edit letting an odd
            // item grow.
            if (!state.displayed[i] || !state.wraps)
                continue;
            // Item 3 with padding 3 gives 46 + 2 * 3 = 52 once its content box is sized, and stays
            // at 46 before that.
            const f32 width = 46.0f + (state.contentBox[i] ? 2.0f * state.paddings[i] : 0.0f);
            EXPECT_EQ(kept.items[i]->GetSize().x, width) << change.what << " " << i;
        }
    }
}
