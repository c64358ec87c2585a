// The text inputs on the CPU rasteriser: a field with a composition under way over a selected
// word, a placeholder, a number field with its step buttons, and a text area
// whose selection runs over a line break (the 4 px block at the first line's end).

#include "GuiHarness.h"

#include "Gui/Widgets/Buttons.h"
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
