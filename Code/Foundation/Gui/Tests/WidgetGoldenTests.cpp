// A harness root of labels, buttons and images drawn through the vector context onto the CPU
// rasteriser and compared with PNG goldens, and the same root's recording-canvas log compared
// with a golden text.

#include "GuiHarness.h"

#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/TextWidgets.h"

using namespace gui;
using guitest::GuiHarness;

namespace
{
    const core::Color kInk(0.12f, 0.14f, 0.22f, 1.0f);
    const core::Color kPaper(0.96f, 0.96f, 0.93f, 1.0f);

    // A 40 x 20 picture: a blue bar with a red dot, so fits and positions show.
    constexpr const char* kWide =
        "data:image/svg+xml,%3Csvg%20width='40'%20height='20'%3E%3Crect%20width='40'%20height='20'%20fill='%232060c0'/%3E"
        "%3Ccircle%20cx='10'%20cy='10'%20r='7'%20fill='%23e04030'/%3E%3C/svg%3E";
    // A 16 x 16 white star shape (a diamond) for tinting.
    constexpr const char* kDiamond =
        "data:image/svg+xml,%3Csvg%20width='16'%20height='16'%3E%3Cpath%20d='M8%200L16%208L8%2016L0%208Z'%20fill='white'/%3E%3C/svg%3E";
    // Icons: a green dot, and a check mark shown while a toggle is checked.
    constexpr const char* kDot =
        "data:image/svg+xml,%3Csvg%20width='12'%20height='12'%3E%3Ccircle%20cx='6'%20cy='6'%20r='5'%20fill='%232e8b3a'/%3E%3C/svg%3E";
    constexpr const char* kCheck =
        "data:image/svg+xml,%3Csvg%20width='12'%20height='12'%3E%3Cpath%20d='M1%206L5%2010L11%202L9%201L5%207L3%204Z'%20"
        "fill='%23208040'/%3E%3C/svg%3E";

    struct WidgetScene
    {
        core::Array<core::Ref<Node>> keep;

        template <class T>
        T* Add(GuiHarness& h, f32 x, f32 y, f32 w, f32 ht)
        {
            core::Ref<T> node = guitest::Make<T>();
            guitest::Place(node.Get(), x, y, w, ht);
            h.root->AddChild(node.Get());
            keep.PushBack(core::Ref<Node>(node.Get()));
            return node.Get();
        }

        void Build(GuiHarness& h)
        {
            fonts::FontHandle* font = h.Font(14.0f);
            auto text = [&](Label* label) {
                label->SetFont(font);
                label->SetTextColor(kInk);
            };
            // Labels: plain, rich with a link, cut with an ellipsis, and an access key whose
            // underline shows while Alt is held.
            Label* plain = Add<Label>(h, 8, 8, 150, 20);
            text(plain);
            plain->SetText("Plain label");
            RichText* rich = Add<RichText>(h, 8, 32, 150, 20);
            text(rich);
            rich->SetText("See [link=docs][color=#2060c0][u]docs[/u][/color][/link] [b]now[/b]");
            Label* cut = Add<Label>(h, 8, 56, 110, 20);
            text(cut);
            cut->SetTextOverflow("ellipsis");
            cut->SetText("A label too long for its box");
            Label* keyed = Add<Label>(h, 8, 80, 80, 20);
            text(keyed);
            keyed->SetFor("name");
            keyed->SetText("&Name:");
            UIWidget* name = Add<UIWidget>(h, 90, 80, 70, 20);
            name->SetId("name");
            name->SetFocusable(true);
            name->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 3, 3, 3, 3), false);

            // Buttons: icon and text with an access key, and a checked toggle with its own icon.
            Button* file = Add<Button>(h, 180, 8, 110, 30);
            file->SetBoxStyle(BoxStyle(core::Color(0.82f, 0.86f, 0.93f, 1), 6, 6, 6, 6), false);
            file->SetFont(font);
            file->SetTextColor(kInk);
            file->SetText("&File");
            file->SetIcon(kDot);
            guitest::FixedSize(file->GetIconImage(), 12, 12);
            Button* bold = Add<Button>(h, 180, 46, 110, 30);
            bold->SetBoxStyle(BoxStyle(core::Color(0.80f, 0.92f, 0.80f, 1), 6, 6, 6, 6), false);
            bold->SetFont(font);
            bold->SetTextColor(kInk);
            bold->SetText("Bold");
            bold->SetToggle(true);
            bold->SetIcon(kDot);
            bold->SetCheckedIcon(kCheck);
            guitest::FixedSize(bold->GetIconImage(), 12, 12);
            bold->SetChecked(true);

            // Images: the five fits of a 40 x 20 picture in 30 x 30 boxes, then a tinted diamond.
            const char* fits[] = {"fill", "contain", "cover", "none", "scale-down"};
            for (int i = 0; i < 5; ++i)
            {
                Image* image = Add<Image>(h, 8.0f + 38.0f * static_cast<f32>(i), 110, 30, 30);
                image->SetBoxStyle(BoxStyle(core::Color(0.85f, 0.85f, 0.80f, 1), 0, 0, 0, 0), false);
                image->SetObjectFit(fits[i]);
                image->SetSrc(kWide);
            }
            Image* tinted = Add<Image>(h, 200, 110, 32, 32);
            tinted->SetSrc(kDiamond);
            tinted->SetImageColor(core::Color(0.85f, 0.2f, 0.6f, 1));
            Image* plainDiamond = Add<Image>(h, 240, 110, 32, 32);
            plainDiamond->SetBoxStyle(BoxStyle(kInk, 0, 0, 0, 0), false);
            plainDiamond->SetSrc(kDiamond);
        }
    };
} // namespace

TEST(WidgetGolden, LabelsButtonsAndImages)
{
    // The widget goldens live beside the box goldens, in a folder of their own.
    const std::string kGoldens = "../Widgets/";
    GuiHarness h(300, 150);
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    WidgetScene scene;
    scene.Build(h);
    h.Step(0.016);

    // Alt down: the access keys of the labelled label and of the button are underlined.
    h.Context()->KeyDown(GuiHarness::kLeftAlt, GuiKeyModifier::kAlt);
    ASSERT_TRUE(h.root->AreAccessKeysShown());
    std::string message;
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "widgets_alt", h.Render(kPaper), message)) << message;
    h.Context()->KeyUp(GuiHarness::kLeftAlt, 0);
    EXPECT_TRUE(vgtest::MatchesGolden(kGoldens + "widgets", h.Render(kPaper), message)) << message;

    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Widgets/WidgetsCanvas.txt", h.RecordLog()));
}
