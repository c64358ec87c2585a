// The text inputs on the CPU rasteriser: a field with a composition under way over a selected
// word, a placeholder, a number field with its step buttons, and a text area
// whose selection runs over a line break (the 4 px block at the first line's end); a password
// field's masks and caret with a read-only field's context menu.

#include "GuiHarness.h"

#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/TextWidgets.h"

using namespace gui;
using guitest::GuiHarness;

namespace
{
    const core::Color kPaper(0.11f, 0.12f, 0.15f, 1.0f);
    const std::string kGoldens = "../TextEntry/";

    template <class T>
    core::Ref<T> AddBoxed(GuiHarness& h, f32 x, f32 y, f32 w, f32 ht)
    {
        core::Ref<T> node = guitest::Make<T>();
        guitest::Place(node.Get(), x, y, w, ht);
        node->SetBoxStyle(BoxStyle(core::Color(0.18f, 0.19f, 0.23f, 1.0f), 3, 3, 3, 3), false);
        node->SetPadding({4.0f, 2.0f, 4.0f, 2.0f});
        node->SetFont(h.Font(14.0f));
        h.root->AddChild(node.Get());
        return node;
    }

    struct Scene
    {
        core::Ref<TextField> composing, placeholder;
        core::Ref<NumberField> number;
        core::Ref<TextArea> area;

        void Build(GuiHarness& h)
        {
            composing = AddBoxed<TextField>(h, 10, 10, 220, 26);
            placeholder = AddBoxed<TextField>(h, 10, 46, 220, 26);
            number = AddBoxed<NumberField>(h, 10, 82, 120, 26);
            area = AddBoxed<TextArea>(h, 240, 10, 150, 134);
            composing->SetText("type here now");
            placeholder->SetPlaceholder("Search");
            number->SetStep(0.25);
            number->SetValue(2.75);
            area->SetText("first line\nsecond line\nthird");
            h.Layout();
        }
    };
} // namespace

TEST(TextEntryGolden, CompositionAndSelectionOnTheCpuRasteriser)
{
    GuiHarness h(400, 160);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    Scene scene;
    scene.Build(h);
    h.Context()->SetFocus(scene.composing.Get());
    scene.composing->GetState().SetSelection(5, 9);
    h.Context()->Composition("xyz", 2);
    h.Step(0.016);
    std::string message;
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "composition", h.Render(kPaper), message)) << message;

    h.Context()->SetFocus(scene.area.Get());
    scene.area->GetState().SetSelection(6, 18);
    h.Step(0.016);
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "area_selection", h.Render(kPaper), message)) << message;
}

TEST(TextEntryGolden, PasswordMaskAndReadOnlyContextMenu)
{
    // A password field shows one mask per cluster (e + combining acute is one) with the 1.5 px
    // caret at its end; a read-only field's context menu offers only Copy and Select all.
    GuiHarness h(400, 200);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    core::Ref<TextField> password = AddBoxed<TextField>(h, 10, 10, 220, 26);
    core::Ref<TextField> fixed = AddBoxed<TextField>(h, 10, 30 + 16, 220, 26);
    password->SetPassword(true);
    password->SetText("se\xCC\x81same");
    fixed->SetText("read only text");
    fixed->SetReadOnly(true);
    h.Layout();
    // The harness bakes ASCII only: neither a bullet nor a middle dot can be drawn.
    EXPECT_EQ(std::string(password->GetTextBlock().GetText().Data(), password->GetTextBlock().GetText().Size()), "******");
    h.Context()->SetFocus(fixed.Get());
    fixed->GetState().SetSelection(0, 4);
    h.Move({60, 58});
    h.Press({60, 58}, 1);
    h.Release({60, 58}, 1);
    // Without a style engine the menu inherits no font from the field.
    ASSERT_NE(fixed->GetContextMenuWidget(), nullptr);
    fixed->GetContextMenuWidget()->SetFont(h.Font(14.0f));
    h.Step(0.016);
    h.Context()->SetFocus(password.Get());
    password->SetCaret(7, true);
    h.Step(0.016);
    std::string message;
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "password_readonly", h.Render(kPaper), message)) << message;
}
