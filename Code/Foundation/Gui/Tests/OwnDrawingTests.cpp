// A subclass of a node class whose output is kept, drawing from its own hover state: without its
// own reflection it reports its base's type, so only its own answer keeps its picture from going
// stale when the pointer enters it.

#include "GuiHarness.h"

#include "Gui/DrawContext.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Containers.h"

#include <functional>
#include <vector>

namespace
{
    // Fills itself in one colour while hovered and another while not.
    template <class Base>
    class HoverShade final : public Base
    {
    public:
        bool DrawsBeyondItsState() override { return true; }
        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r) override
        {
            Base::DrawContent(canvas, r);
            drawnHovered = this->IsHovered();
            ++draws;
            canvas->FillRect(r, drawnHovered ? core::Color(1, 0, 0, 1) : core::Color(0, 0, 1, 1));
        }
        bool drawnHovered = false;
        int draws = 0;
    };

    struct Case
    {
        const char* base;
        std::function<core::Ref<gui::Node>()> make;
        std::function<bool(gui::Node*)> drawnHovered;
    };

    template <class Base>
    Case Of(const char* name)
    {
        return {name, [] { return core::Ref<gui::Node>(guitest::Make<HoverShade<Base>>()); },
                [](gui::Node* n) { return static_cast<HoverShade<Base>*>(n)->drawnHovered; }};
    }
} // namespace

TEST(OwnDrawing, ASubclassDrawingFromItsHoverIsDrawnAgainWhenHovered)
{
    const std::vector<Case> cases = {Of<gui::Node>("Node"), Of<gui::UIWidget>("UIWidget"), Of<gui::Panel>("Panel"),
                                     Of<gui::Button>("Button")};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.base);
        guitest::GuiHarness h(200, 200);
        core::Ref<gui::Node> node = c.make();
        guitest::Place(node.Get(), 10, 10, 50, 50);
        h.root->AddChild(node.Get());
        vg::VGContext canvas;
        auto frame = [&] {
            h.Step(0.016);
            h.root->LayoutPass();
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            h.root->Draw(&dc);
            canvas.FlushBatch();
        };
        // Two frames: the second one would copy a kept output.
        frame();
        frame();
        EXPECT_FALSE(c.drawnHovered(node.Get()));
        h.Context()->SetHoverTarget(node.Get());
        frame();
        EXPECT_TRUE(c.drawnHovered(node.Get())) << "the picture of the pointer outside stayed";
        h.Context()->SetHoverTarget(nullptr);
        frame();
        EXPECT_FALSE(c.drawnHovered(node.Get()));
    }
}
