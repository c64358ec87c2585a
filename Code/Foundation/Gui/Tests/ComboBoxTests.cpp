// The combo box on the widget harness: its shown text, silent and user changes of the choice, keys,
// type-ahead, its measured size, the arrow's side, and the drop-down list's size and rows; a golden
// event log of a scripted session, with the main facts also checked one by one.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Widgets/Collections.h"

#include <sstream>
#include <string>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Differs from the placeholder colour below, so the log can tell the two apart. The arrow test
    // looks for these same numbers in the canvas log and has to change together with them.
    const core::Color kInk(0.88f, 0.9f, 0.94f, 1.0f);

    // Compares exactly, which works because the colours are set and read back without arithmetic.
    bool Same(const core::Color& a, const core::Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

    // Puts a name instead of numbers into the golden log. The text colour is tested first, so it
    // would win if the two colours were ever equal.
    std::string ColourName(const core::Color& c, const ComboBox& combo)
    {
        if (Same(c, combo.GetTextColor()))
            return "text colour";
        if (Same(c, core::Color(0.55f, 0.58f, 0.62f, 1.0f)))
            return "placeholder colour";
        return "other colour";
    }

    // A focused combo box whose events, callbacks and key results all go into one log, in the
    // order they happen. The wording of the helpers below is part of the golden file, so changing
    // a word here changes that test's result.
    struct ComboFixture
    {
        // The arrow test counts on the default width of 120 for its coordinates.
        explicit ComboFixture(const char* items, f32 width = 120.0f) : h(300, 300)
        {
            combo = guitest::Make<ComboBox>();
            guitest::Place(combo.Get(), 20, 10, width, 24);
            h.root->AddChild(combo.Get());
            combo->SetTextColor(kInk);
            // The choices are set before the listeners are added, so filling the box cannot leave
            // entries at the head of the log.
            combo->SetItems(items);
            // The listeners capture the fixture's address, so a fixture has to stay where it was
            // constructed.
            combo->AddEventListener(event::kChange, [this](GuiEvent&) {
                log << "change to " << combo->GetSelectedUntracked() << "\n";
            });
            combo->SetOnSelectionChanged([this](i32 index) { log << "selection callback " << index << "\n"; });
            h.Layout();
            // Keys and typed text go to the focused widget, so the helpers below depend on this.
            h.Context()->SetFocus(combo.Get());
        }
        void Shown(const char* what)
        {
            log << what << ": shows \"" << guitest::Str(combo->GetTextBlock().GetText()) << "\" in "
                << ColourName(combo->GetTextBlock().GetColor(), *combo) << ", selected " << combo->GetSelectedUntracked()
                << "\n";
        }
        void Key(const char* name, u32 key, u32 modifiers = 0)
        {
            // The key is sent before its own line is written, so callbacks it causes appear in the
            // log above the line that names it.
            const bool handled = h.Key(key, modifiers);
            log << name << (handled ? " handled" : " not handled") << ", selected " << combo->GetSelectedUntracked()
                << (combo->IsPopupOpen() ? ", open" : "") << "\n";
        }
        void Type(const char* text)
        {
            // Sends finished text, the way type-ahead receives it; Key sends the key press without
            // any text.
            const bool handled = h.Context()->TextInput(text);
            log << "type '" << text << "'" << (handled ? " handled" : " not handled") << ", selected "
                << combo->GetSelectedUntracked() << " \"" << guitest::Str(combo->GetSelectedText()) << "\"\n";
        }

        GuiHarness h;
        core::Ref<ComboBox> combo;
        std::ostringstream log;
    };

    // Takes lower-case letters from a to z, with 'a' at index 0 and 'q' at 16. Any other character
    // would index outside the table.
    u32 Letter(char c) { return GuiKey::kLetters[c - 'a']; }
} // namespace

TEST(ComboBox, AScriptedSessionGivesItsGoldenEventLog)
{
    ComboFixture f("Apple|banana|Blueberry|cherry|Bread");
    f.combo->SetPlaceholder("Pick a fruit");
    f.log << "# placeholder and the \"selected\" bounds\n";
    f.Shown("new");
    // No font has been loaded at this point, so the log gets the fallback size that the measuring
    // test checks as 24 x 20.
    const Float2 measured = f.combo->MeasureContent({1000, 1000});
    f.log << "measured without a font: " << measured.x << " x " << measured.y << "\n";
    // With five choices the valid indices are 0 to 4, and -1 means no choice. 5 and -2 are the
    // first values outside that range.
    f.combo->SetSelected(5);
    f.combo->SetSelected(-2);
    f.Shown("selected 5 and -2");
    f.combo->SetSelected(0);
    f.Shown("selected 0");
    f.log << "# items reset while selected\n";
    // The same texts are set again while choice 0 is selected, to record what a reset does to an
    // existing selection.
    f.combo->SetItems("Apple|banana|Blueberry|cherry|Bread");
    f.Shown("items set again");
    f.log << "# up and down\n";
    f.Key("up", GuiHarness::kUp);
    f.Key("down", GuiHarness::kDown);
    f.Key("down", GuiHarness::kDown);
    f.Key("up", GuiHarness::kUp);
    f.Key("up", GuiHarness::kUp);
    f.combo->SetSelected(4);
    f.Key("down on the last", GuiHarness::kDown);
    f.log << "# modifiers\n";
    f.Key("ctrl+down", GuiHarness::kDown, GuiKeyModifier::kCtrl);
    f.Key("shift+up", GuiHarness::kUp, GuiKeyModifier::kShift);
    f.Key("alt+down", GuiHarness::kDown, GuiKeyModifier::kAlt);
    // Closes the list in case the key opened it, so the letters typed next go to the box.
    f.combo->ClosePopup();
    f.log << "# letters cycle through the choices they begin, wrapping\n";
    f.combo->SetSelected(0);
    // Three of the choices begin with b or B, at 1, 2 and 4, so a fourth press is what shows the
    // wrap.
    for (int i = 0; i < 4; ++i)
        f.Type("b");
    f.Type("C");
    f.Type("zebra");
    f.Type("\xC3\xA9");
    f.log << "# keys that type a character are taken, the others left\n";
    const struct
    {
        const char* name;
        u32 key;
    } keys[] = {{"q", Letter('q')},           {"digit 7", GuiKey::kDigit0 + 7}, {"minus", 76},        {"slash", 86},
                {"numpad 0", 93},             {"numpad plus", 106},             {"numpad decimal", 108}, {"numpad enter", 107},
                {"caps lock", 87},            {"menu", 92},                     {"f1", GuiKey::kF1},  {"escape", 2}};
    for (const auto& k : keys)
        f.Key(k.name, k.key);
    f.log << "# a click opens the list, a click on a row picks it and closes the list\n";
    f.h.Click(GuiHarness::Centre(f.combo.Get()));
    // The list needs a layout after opening, before its size can be logged or the centre of one of
    // its rows clicked.
    f.h.Layout();
    // The pointer is kept and used again after the list has been closed and reopened, so the box
    // must keep the same list.
    ListBox* list = f.combo->GetPopupList();
    ASSERT_NE(list, nullptr);
    f.log << "open " << f.combo->IsPopupOpen() << ", list " << list->GetSize().x << " x " << list->GetSize().y
          << ", list selection " << list->GetSelectedIndex() << ", focus on the list "
          << (f.h.Context()->GetFocused() == list) << "\n";
    f.h.Click(GuiHarness::Centre(list->GetItem(1)));
    f.log << "open " << f.combo->IsPopupOpen() << ", selected " << f.combo->GetSelectedUntracked() << "\n";
    f.log << "# the same row again sends no change\n";
    f.h.Click(GuiHarness::Centre(f.combo.Get()));
    f.h.Layout();
    f.h.Click(GuiHarness::Centre(list->GetItem(1)));
    f.log << "open " << f.combo->IsPopupOpen() << "\n";
    f.log << "# keys inside the open list, then Enter\n";
    f.Key("enter", GuiHarness::kEnter);
    f.h.Layout();
    // Sent through the harness and not through the logging helper, so the log holds any callbacks
    // and then the summary line.
    f.h.Key(GuiHarness::kDown);
    f.h.Key(GuiHarness::kEnter);
    f.log << "open " << f.combo->IsPopupOpen() << ", selected " << f.combo->GetSelectedUntracked() << "\n";
    // Compares the whole session at once, so an added event, a missing one or a swapped pair shows
    // up even where no single check covers it.
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Widgets/ComboBox.log", f.log.str()));
}

TEST(ComboBox, ChangeIsSentOnlyForTheUsersChanges)
{
    ComboFixture f("a|b|c");
    f.combo->SetSelected(1);
    // Adding a choice keeps the selection at 1 without a callback: the expected log goes straight
    // from 1 to 2.
    f.combo->SetItems("a|b|c|d");
    f.combo->SetSelected(2);
    f.combo->SetPlaceholder("none");
    EXPECT_EQ(f.log.str(), "selection callback 1\nselection callback 2\n") << "code changes call back without \"change\"";
    f.log.str("");
    // Choice 2 is already selected, so neither the callback nor the event is sent.
    f.combo->SelectByUser(2);
    EXPECT_EQ(f.log.str(), "") << "no change, nothing sent";
    f.combo->SelectByUser(3);
    // The callback runs before the "change" event, and listeners may rely on that order.
    EXPECT_EQ(f.log.str(), "selection callback 3\nchange to 3\n");
}

TEST(ComboBox, MeasuresItsWidestChoiceAndTwentyPixelsWithoutAFont)
{
    ComboFixture f("short|a much longer choice");
    f.combo->SetPlaceholder("a placeholder wider than every single choice");
    // Without a font the texts add no width, which leaves the fixed 24 that is added to the widest
    // choice once a font is set.
    EXPECT_EQ(f.combo->MeasureContent({1000, 1000}).x, 24.0f);
    EXPECT_EQ(f.combo->MeasureContent({1000, 1000}).y, 20.0f);
    // Skips just the part that needs real glyph widths; the checks above have already run.
    if (!f.h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    fonts::FontHandle* font = f.h.Font(13.0f);
    f.combo->SetFont(font);
    const f32 widest = font->face->MeasureAdvance("a much longer choice");
    EXPECT_FLOAT_EQ(f.combo->MeasureContent({1000, 1000}).x, widest + 24.0f) << "the placeholder does not count";
    EXPECT_FLOAT_EQ(f.combo->MeasureContent({1000, 1000}).y, font->face->Metrics().lineHeight);
}

TEST(ComboBox, TheArrowSitsOnTheFarSideOfTheText)
{
    for (const bool rtl : {false, true})
    {
        ComboFixture f("one|two");
        {
            ScopedStyleApply apply(f.combo.Get());
            // Six pixels on each side of a box 120 wide leave the content box between 6 and 114.
            // The arrow is 8 wide and stays 4 away from its edge: 102 to 110 on the right, or 10
            // to 18 on the left.
            f.combo->SetPadding({6.0f, 0.0f, 6.0f, 0.0f});
        }
        if (rtl)
            f.combo->SetDirection(2);
        f.h.Layout();
        // Stops here if the direction did not take effect, since the coordinates expected below
        // would then belong to the other side.
        ASSERT_EQ(f.combo->IsRightToLeft(), rtl);
        gui::RecordingCanvas canvas({0, 0, 300, 300});
        f.combo->DrawContent(&canvas, f.combo->GetLocalRect());
        const std::string log = guitest::Str(canvas.Log());
        // Content box 6 to 114 across, 0 to 24 down: the arrow's top edge at 9.5, 8 wide.
        const std::string top = rtl ? "DrawLine 10 9.5 18 9.5" : "DrawLine 102 9.5 110 9.5";
        EXPECT_NE(log.find(top), std::string::npos) << log;
        // The arrow takes the box's text colour.
        EXPECT_NE(log.find(top + " color 0.88 0.9 0.94 1"), std::string::npos) << log;
    }
}

// The shown text starts at the content box's start, vertically centred; the list made at the first
// opening takes the box's row height.
TEST(ComboBox, TheShownTextStartsAndTheListTakesTheRowHeight)
{
    ComboFixture f("one|two");
    EXPECT_EQ(f.combo->GetTextBlock().GetAlignment(), 3);
    EXPECT_EQ(f.combo->GetTextBlock().GetVerticalAlignment(), 1);
    f.combo->SetPopupRowHeight(30.0f);
    f.combo->OpenPopup();
    ListBox* list = f.combo->GetPopupList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetRowHeight(), 30.0f);
    f.combo->ClosePopup();
}

// Keys that type a character are taken (their text comes as text input); the others are left.
TEST(ComboBox, KeysThatTypeACharacterAreTakenAndNoOthers)
{
    struct Case
    {
        const char* name;
        u32 key;
        // Whether the box claims the key press. Of the three numpad keys that type a character and
        // numpad Enter, Enter alone is left for others.
        bool handled;
    };
    const Case cases[] = {
        {"a", Letter('a'), true},     {"z", Letter('z'), true},          {"0", GuiKey::kDigit0, true},
        {"9", GuiKey::kDigit0 + 9, true}, {"minus", 76, true},           {"slash", 86, true},
        {"numpad0", 93, true},        {"numpadplus", 106, true},          {"numpaddecimal", 108, true},
        {"numpadenter", 107, false},  {"capslock", 87, false},            {"printscreen", 90, false},
        {"pause", 91, false},         {"menu", 92, false},                {"f1", GuiKey::kF1, false},
    };
    for (const Case& c : cases)
    {
        ComboFixture f("one|two");
        EXPECT_EQ(f.h.Key(c.key, 0), c.handled) << c.name;
        // Claiming a key does not select anything: the choice changes when the matching text input
        // arrives, and this test sends none.
        EXPECT_EQ(f.combo->GetSelectedUntracked(), -1) << c.name;
    }
}

TEST(ComboBox, TheDropDownListIsAsWideAsTheBoxAtMost160HighAndShowsTheChoice)
{
    // Ten rows of 24 would be 240 high, which is over the limit of 160, so the list has to scroll.
    ComboFixture f("0|1|2|3|4|5|6|7|8|9", 140.0f);
    f.combo->SetSelected(8);
    f.combo->OpenPopup();
    f.h.Layout();
    ListBox* list = f.combo->GetPopupList();
    ASSERT_TRUE(f.combo->IsPopupOpen());
    EXPECT_EQ(list->GetSize().x, 140.0f);
    EXPECT_EQ(list->GetSize().y, 160.0f);
    EXPECT_EQ(list->GetSelectedIndex(), 8);
    // Changed while the list is open; the next opening has to bring the new choice into view.
    f.combo->SetSelected(9);
    // Returns true when it closes an open list and false when there is none to close, so the
    // second call changes nothing.
    EXPECT_TRUE(f.combo->ClosePopup());
    EXPECT_FALSE(f.combo->ClosePopup());
    f.combo->OpenPopup();
    f.h.Layout();
    // Row 9 spans 216 to 240. With 160 visible, the list must be scrolled by 80 for its lower edge
    // to show.
    EXPECT_EQ(list->GetScrollOffset().y, 10 * 24.0f - 160.0f) << "the last choice is in view";
    f.combo->ClosePopup();
    // Fewer rows: as tall as they are.
    f.combo->SetItems("x|y|z");
    EXPECT_EQ(list->GetItemCount(), 3) << "the list follows the choices";
    f.combo->OpenPopup();
    f.h.Layout();
    // Three rows of 24 are below the limit, so the list shrinks to 72.
    EXPECT_EQ(list->GetSize().y, 72.0f);
    f.combo->ClosePopup();
    // No choices or no tree: nothing opens.
    f.combo->SetItems("");
    f.combo->OpenPopup();
    EXPECT_FALSE(f.combo->IsPopupOpen());
    // This box has no parent, so there is no tree to put a list into, and activating it reports
    // false.
    core::Ref<ComboBox> loose = guitest::Make<ComboBox>();
    loose->SetItems("a|b");
    loose->OpenPopup();
    EXPECT_FALSE(loose->IsPopupOpen());
    EXPECT_FALSE(loose->OnActivate());
}

TEST(ComboBox, PropertiesReadAndWriteTheChoices)
{
    core::Ref<ComboBox> combo = guitest::Make<ComboBox>();
    auto set = [&](const char* name, const core::Variant& value) {
        return FindProperty(combo->GetType(), name)->Set(core::ObjectRef(combo.Get(), ValueTypeInfo()), value);
    };
    // The spaces around a choice are trimmed and the empty piece after the last bar is dropped, so
    // " x |y|" reads back as "x|y".
    EXPECT_EQ(set("items", core::Variant(core::WideString(" x |y|"))), core::ErrorCode::Ok);
    EXPECT_EQ(guitest::Str(combo->GetItems()), "x|y");
    EXPECT_EQ(set("selected", core::Variant(i32(1))), core::ErrorCode::Ok);
    EXPECT_EQ(guitest::Str(combo->GetSelectedText()), "y");
    // The text "0" could be read as an index but is refused: the property takes an integer and
    // does not parse text.
    EXPECT_EQ(set("selected", core::Variant(core::WideString("0"))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(set("items", core::Variant(true)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(set("placeholder", core::Variant(core::WideString("Choose"))), core::ErrorCode::Ok);
    EXPECT_EQ(guitest::Str(combo->GetPlaceholder()), "Choose");
    for (const auto& [property, attribute] : {std::pair<const char*, const char*>{"selected", "twoWay"}, {"placeholder", "translatable"}})
    {
        const core::Attribute* found = FindPropertyAttribute(*FindProperty(combo->GetType(), property), attribute);
        ASSERT_NE(found, nullptr) << property;
        ASSERT_TRUE(found->value.Is<bool>()) << property;
        EXPECT_TRUE(found->value.Get<bool>()) << property;
    }
    EXPECT_EQ(guitest::Str(AccessibleRoleOf(combo.Get())), "combobox");
    EXPECT_TRUE(combo->WantsTextInput());
    combo->SetItems("");
    // Wanting text input follows the current choices, so emptying the box turns it off again.
    EXPECT_FALSE(combo->WantsTextInput()) << "no choices, no type-ahead";
}

TEST(ComboBox, ChoicesShareTheListsCapFromMarkupAndFromCode)
{
    // A choice past the drop-down list's cap could be selected and never shown: the box holds
    // what its list holds, and a longer list from markup or a property write changes nothing.
    gui::RegisterGuiElementTypes();
    struct Case
    {
        int items;
        // Choices the box should hold after being built from markup. Five over the cap leaves 0,
        // not a list cut to the cap: a text that is too long is refused as a whole.
        int held;
    };
    const Case cases[] = {{ListBox::kMaxItems, ListBox::kMaxItems}, {ListBox::kMaxItems + 5, 0}};
    for (const Case& c : cases)
    {
        std::string items;
        // Each choice is named after its own index, giving "0|1|2" and so on, so the selected text
        // can be checked against the index.
        for (int i = 0; i < c.items; ++i)
            items += (i > 0 ? "|" : "") + std::to_string(i);
        MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, LengthContext{16.0f, 16.0f, 0, 0, 0, 0});
        const std::string markup = "<ComboBox items=\"" + items + "\"/>";
        core::Ref<Node> built = builder.Build(core::StringView(markup.c_str()));
        ComboBox* combo = core::Cast<ComboBox>(static_cast<core::Object*>(built.Get()));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->GetItemCount(), c.held) << c.items;
        // Makes the list without opening it. This box is in no tree, where opening would do
        // nothing.
        combo->EnsurePopupList();
        ASSERT_NE(combo->GetPopupList(), nullptr);
        EXPECT_EQ(combo->GetPopupList()->GetItemCount(), combo->GetItemCount());
        if (c.held > 0)
        {
            // The last choice the box can hold, which must still be selectable at the cap.
            combo->SetSelected(c.held - 1);
            EXPECT_EQ(guitest::Str(core::WideString(combo->GetSelectedText())), std::to_string(c.held - 1));
            EXPECT_FALSE(combo->AddItem("one more")) << "the cap holds for single choices too";
            EXPECT_EQ(combo->GetItemCount(), c.held);
        }
        // Starts with two choices, unlike the box from markup, to show that a refused write keeps
        // what was there instead of clearing it.
        core::Ref<ComboBox> scripted = guitest::Make<ComboBox>();
        scripted->SetItems("a|b");
        const core::PropertyInfo* property = FindProperty(core::TypeInfoOf<ComboBox>(), "items");
        ASSERT_NE(property, nullptr);
        const core::ErrorCode set = property->Set(core::ObjectRef(scripted.Get(), core::TypeInfoOf<ComboBox>()),
                                                  core::Variant(core::WideString(core::StringView(items.c_str()))));
        // Too many choices are reported as OutOfMemory and not as InvalidArgument, which the
        // property test gets for a value of the wrong kind.
        EXPECT_EQ(set, c.held > 0 ? core::ErrorCode::Ok : core::ErrorCode::OutOfMemory);
        EXPECT_EQ(scripted->GetItemCount(), c.held > 0 ? c.held : 2) << "a refused write keeps the old choices";
    }
}
