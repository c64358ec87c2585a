// The text inputs' context menu on the harness: which items are enabled in the read-only,
// password, empty and clipboard states, choosing items, its shortcuts, an editable label's edit
// surviving it; a password field's double click; scrolling ancestors following the caret.

#include "GuiHarness.h"

#include "Gui/Clipboard.h"
#include "Gui/GuiEvent.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/TextWidgets.h"
#include "I18n/Localization.h"
#include "I18n/StringTable.h"

#include <string>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Drives text widgets through synthetic pointer and key input and reads the outcome back from
    // the widget, its menu and an in-memory clipboard. Each case starts from its own harness: a
    // widget is placed and laid out, focus is set or editing begun where the case needs it, then
    // input is sent. The context is handed the address of a clipboard on the test's stack. That
    // clipboard is declared after the harness and so destroyed before it, which is why the tests
    // detach it at their end.
    class TestClipboard final : public Clipboard
    {
    public:
        // Reports the flag, not the length, so text set to an empty string still counts as
        // present. Nothing clears the flag again.
        bool HasText() override { return has; }
        void GetText(core::WideString* out) override { *out = text.View(); }
        void SetText(core::StringView value) override
        {
            text = value;
            has = true;
        }
        core::WideString text;
        bool has = false;
    };

    std::string Str(core::StringView v) { return std::string(v.Data(), v.Size()); }

    // The node is placed before it joins the root, in the coordinates the tests later click at.
    // The caller must still run a layout before sending input.
    template <class T>
    core::Ref<T> AddPlaced(GuiHarness& h, f32 x, f32 y, f32 w, f32 ht)
    {
        core::Ref<T> node = guitest::Make<T>();
        guitest::Place(node.Get(), x, y, w, ht);
        h.root->AddChild(node.Get());
        return node;
    }

    // Button 1 is the secondary button here. The move comes first so that the press happens with
    // the pointer already at the point.
    void RightClick(GuiHarness& h, Float2 at)
    {
        h.Move(at);
        h.Press(at, 1);
        h.Release(at, 1);
    }

    // "1" or "0" per item (Cut, Copy, Paste, Select all) for enabled or not.
    std::string EnabledItems(Menu* menu)
    {
        // The separator is not selectable and adds no digit, so five rows give four characters. A
        // disabled item stays selectable and adds "0" instead of vanishing, which keeps the
        // positions fixed.
        std::string out;
        for (u64 i = 0; i < menu->GetRowCount(); ++i)
            if (menu->GetRow(i)->IsSelectable())
                out += menu->GetRow(i)->IsEnabled() ? "1" : "0";
        return out;
    }
} // namespace

TEST(TextContextMenuTest, ItemsFollowTheReadOnlyPasswordAndClipboardStates)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool selectAll;
        bool readOnly;
        bool password;
        bool clipboard;
        bool clipboardText;
        const char* enabled;
    };
    // Cut needs a selection, an editable field and no mask; Copy drops only the editable
    // condition. Paste needs clipboard text and an editable field, masked or not. Select all needs
    // some text. So the read-only row gives "0101", and the row without a clipboard still offers
    // Cut and Copy: "1101".
    const Case cases[] = {
        {"editable with a selection", "abc", true, false, false, true, true, "1111"},
        {"no selection, empty clipboard", "abc", false, false, false, true, false, "0001"},
        {"read-only", "abc", true, true, false, true, true, "0101"},
        {"password", "abc", true, false, true, true, true, "0011"},
        {"empty text", "", false, false, false, true, true, "0010"},
        {"no clipboard", "abc", true, false, false, false, false, "1101"},
        {"read-only password", "abc", true, true, true, true, true, "0001"},
    };
    for (const Case& c : cases)
    {
        // A new harness for each row keeps focus, an open menu or a selection from leaking into
        // the next one.
        GuiHarness h(300, 200);
        TestClipboard clipboard;
        if (c.clipboardText)
            clipboard.SetText("pasted");
        if (c.clipboard)
            h.Context()->SetClipboard(&clipboard);
        core::Ref<TextField> field = AddPlaced<TextField>(h, 10, 10, 200, 24);
        field->SetText(c.text);
        field->SetReadOnly(c.readOnly);
        field->SetPassword(c.password);
        h.Layout();
        h.Context()->SetFocus(field.Get());
        if (c.selectAll)
            field->SelectAll();
        // The point lies inside the field, which spans 10 to 210 across and 10 to 34 down. The
        // click must neither drop a selection nor make one: the first row still expects Cut
        // enabled, the second expects it disabled.
        RightClick(h, {40, 20});
        Menu* menu = field->GetContextMenuWidget();
        ASSERT_NE(menu, nullptr) << c.name;
        EXPECT_TRUE(menu->IsOpen()) << c.name;
        EXPECT_EQ(EnabledItems(menu), c.enabled) << c.name;
        EXPECT_NEAR(menu->LocalToRoot({0, 0}).x, 40.0f, 0.5f) << "at the pointer: " << c.name;
        h.Context()->SetClipboard(nullptr);
    }
}

TEST(TextContextMenuTest, ItemsRunTheirCommandsAndShowTheirShortcuts)
{
    GuiHarness h(300, 200);
    TestClipboard clipboard;
    clipboard.SetText("XY");
    h.Context()->SetClipboard(&clipboard);
    core::Ref<TextField> field = AddPlaced<TextField>(h, 10, 10, 200, 24);
    field->SetText("hello");
    h.Layout();
    h.Context()->SetFocus(field.Get());
    RightClick(h, {40, 20});
    Menu* menu = field->GetContextMenuWidget();
    // Fatal on a mismatch, because the rows are indexed directly from here on.
    ASSERT_EQ(menu->GetRowCount(), 5u) << "Cut, Copy, Paste, a separator, Select all";
    std::vector<std::string> labels, shortcuts;
    for (u64 i = 0; i < 5; ++i)
        if (MenuItem* item = core::Cast<MenuItem>(static_cast<core::Object*>(menu->GetRow(i))))
        {
            labels.push_back(Str(item->GetText()));
            shortcuts.push_back(Str(item->GetShortcutText()));
            ASSERT_NE(item->FindTranslationSource("text"), nullptr);
        }
    EXPECT_EQ(labels, (std::vector<std::string>{"Cut", "Copy", "Paste", "Select all"}));
    EXPECT_EQ(shortcuts, (std::vector<std::string>{"ctrl-x", "ctrl-c", "ctrl-v", "ctrl-a"}));
    // Select all, then copy through the menu, then paste over the selection.
    h.Click(GuiHarness::Centre(menu->GetRow(4)));
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_TRUE(field->IsFocused()) << "focus returns to the field";
    EXPECT_EQ(Str(field->GetSelectedText()), "hello");
    RightClick(h, {40, 20});
    h.Click(GuiHarness::Centre(menu->GetRow(1)));
    EXPECT_EQ(Str(clipboard.text.View()), "hello");
    // The selection has survived the copy and another right click, so Cut takes the whole text and
    // leaves the field empty.
    RightClick(h, {40, 20});
    h.Click(GuiHarness::Centre(menu->GetRow(0)));
    EXPECT_EQ(Str(field->GetText()), "");
    RightClick(h, {40, 20});
    // The same menu object is read again after reopening, so its states must be refreshed: with no
    // text left, only Paste is enabled.
    EXPECT_EQ(EnabledItems(menu), "0010");
    // Pastes what Copy and Cut stored, which replaced the initial "XY".
    h.Click(GuiHarness::Centre(menu->GetRow(2)));
    EXPECT_EQ(Str(field->GetText()), "hello");
    h.Context()->SetClipboard(nullptr);
}

// The items show the language's text for their keys, the English label where the language has
// no entry, and follow a change of language while the menu exists.
TEST(TextContextMenuTest, ItemsTakeTheLanguagesTextWithTheEnglishLabelAsFallback)
{
    // Declared before the harness, as is the localization, so both outlive the widgets that read
    // from them.
    i18n::StringTable table;
    ASSERT_TRUE(table.SetText("gui.cut", "de", "Ausschneiden"));
    ASSERT_TRUE(table.SetText("gui.copy", "de", "Kopieren"));
    ASSERT_TRUE(table.SetText("gui.paste", "de", "Einf\xc3\xbcgen"));
    i18n::Localization localization;
    localization.AddTable(&table);
    localization.SetLanguage("de");
    GuiHarness h(300, 200);
    h.gui->SetLocalization(&localization);
    core::Ref<TextField> field = AddPlaced<TextField>(h, 10, 10, 200, 24);
    field->SetText("hello");
    h.Layout();
    h.Context()->SetFocus(field.Get());
    RightClick(h, {40, 20});
    Menu* menu = field->GetContextMenuWidget();
    ASSERT_NE(menu, nullptr);
    auto labels = [&] {
        // Runs a step of zero seconds before reading, so that a changed language can reach the
        // items without time passing.
        h.Step(0.0);
        std::string out;
        for (u64 i = 0; i < menu->GetRowCount(); ++i)
            if (MenuItem* item = core::Cast<MenuItem>(static_cast<core::Object*>(menu->GetRow(i))))
            {
                const core::WideString* key = item->FindTranslationSource("text");
                // Gives pairs such as "Kopieren=gui.copy", and "?" for an item without a key.
                out += (out.empty() ? "" : " ") + Str(item->GetText()) + "=" + (key != nullptr ? Str(key->View()) : "?");
            }
        return out;
    };
    EXPECT_EQ(labels(), "Ausschneiden=gui.cut Kopieren=gui.copy Einf\xc3\xbcgen=gui.paste Select all=gui.select-all");
    // The table has no English entries at all, so here the four labels are all fallbacks.
    localization.SetLanguage("en");
    EXPECT_EQ(labels(), "Cut=gui.cut Copy=gui.copy Paste=gui.paste Select all=gui.select-all");
    menu->Close();
    h.gui->SetLocalization(nullptr);
}

TEST(TextContextMenuTest, AnEditableLabelKeepsItsEditWhileTheMenuIsOpen)
{
    GuiHarness h(300, 200);
    core::Ref<EditableLabel> label = AddPlaced<EditableLabel>(h, 10, 10, 200, 24);
    label->SetText("name");
    h.Layout();
    label->BeginEdit();
    // The editor needs a layout of its own before its centre can be clicked.
    h.Layout();
    ASSERT_TRUE(label->IsEditing());
    // Changes the editor only; the label takes the text when the edit ends.
    label->GetEditor()->SetText("renamed");
    RightClick(h, GuiHarness::Centre(label->GetEditor()));
    Menu* menu = label->GetEditor()->GetContextMenuWidget();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->IsOpen());
    EXPECT_TRUE(label->IsEditing()) << "focus went into the editor's own menu";
    h.Key(2); // Escape closes the menu, focus goes back to the editor
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_TRUE(label->IsEditing());
    EXPECT_TRUE(label->GetEditor()->IsFocused());
    // Focus going nowhere, unlike focus going into the menu, ends the edit and commits it.
    h.Context()->SetFocus(nullptr);
    EXPECT_FALSE(label->IsEditing());
    EXPECT_EQ(Str(label->GetText()), "renamed");
}

TEST(TextContextMenuTest, APasswordFieldDoubleClickSelectsEverything)
{
    GuiHarness h(300, 100);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<TextField> field = AddPlaced<TextField>(h, 10, 10, 200, 24);
    field->SetFont(h.Font(16.0f));
    field->SetText("two words");
    field->SetPassword(true);
    h.Layout();
    // Two clicks at one point with no step between them count as a double click.
    h.Click({30, 22});
    h.Click({30, 22});
    EXPECT_EQ(field->SelectionStart(), 0u);
    EXPECT_EQ(field->SelectionEnd(), 9u) << "no word stops show through the mask";
    field->SetPassword(false);
    // Lets a second pass, so the next click starts a new sequence instead of extending the last
    // one.
    h.Step(1.0);
    h.Click({30, 22});
    h.Click({30, 22});
    EXPECT_EQ(field->SelectionEnd(), 3u) << "an unmasked double click selects a word";
}

TEST(TextContextMenuTest, ScrollingAncestorsFollowTheCaret)
{
    GuiHarness h(300, 200);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<ScrollView> view = AddPlaced<ScrollView>(h, 10, 10, 200, 100);
    core::Ref<TextArea> area = guitest::Make<TextArea>();
    area->SetFont(h.Font(16.0f));
    area->SetRows(30);
    view->AddChild(area.Get());
    h.Layout();
    // Makes sure there is something to scroll: the area must be far taller than the view's 100.
    ASSERT_GT(area->GetSize().y, 300.0f);
    h.Context()->SetFocus(area.Get());
    // Twelve line feeds put the caret on the thirteenth line, below what the unscrolled view
    // shows.
    for (int i = 0; i < 12; ++i)
        h.Key(GuiHarness::kEnter);
    h.Layout();
    Rect caret;
    ASSERT_TRUE(area->GetCaretRect(&caret));
    // The caret is relative to the area, so the area's position is added and the scroll offset
    // taken off. With the area at 0, a caret at 240 and an offset of 160 it stands at 80 in the
    // view.
    const f32 caretInView = area->GetPosition().y + caret.y - view->GetScrollOffset().y;
    EXPECT_GT(view->GetScrollOffset().y, 0.0f);
    EXPECT_GE(caretInView, -0.5f);
    EXPECT_LE(caretInView + caret.height, 100.5f) << "the caret's line is inside the view";
    // Back to the start, the view scrolls back up.
    h.Key(8, GuiKeyModifier::kCtrl);
    h.Layout();
    EXPECT_FLOAT_EQ(view->GetScrollOffset().y, 0.0f);
}
