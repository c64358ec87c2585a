// Tooltips: the hover delay, the warm switch within 0.6 s, key suppression and the long press.

#include "TestGui.h"

#include "Gui/GuiContext.h"

using namespace guitest;

namespace
{
    class Tipped : public gui::UIWidget
    {
    public:
        core::Ref<gui::Node> CreateTooltip(core::StringView) override
        {
            core::Ref<gui::Node> tip = Make<gui::UIWidget>();
            FixedSize(tip.Get(), 60, 20);
            return tip;
        }
    };

    class TooltipTest : public TestGui
    {
    protected:
        void SetUp() override
        {
            TestGui::SetUp();
            FixedSize(root.Get(), 400, 400);
            root->SetSize({400, 400});
            ctx = root->GetContext();
            a = Add(0, "tip a");
            b = Add(100, "tip b");
        }

        core::Ref<Tipped> Add(f32 x, const char* tip)
        {
            core::Ref<Tipped> n = Make<Tipped>();
            Style(n.Get(), [&](gui::ComputedStyle& s) {
                s.position = 2;
                s.left = gui::Length::Px(x);
                s.width = gui::Length::Px(50);
                s.height = gui::Length::Px(50);
            });
            n->SetTooltip(core::StringView(tip));
            root->AddChild(n.Get());
            return n;
        }

        bool Showing(gui::Node* owner)
        {
            return ctx->GetTooltip() != nullptr && ctx->IsPopupOpen(ctx->GetTooltip()) && ctx->GetTooltipOwner() == owner;
        }

        gui::GuiContext* ctx = nullptr;
        core::Ref<Tipped> a, b;
    };
} // namespace

TEST_F(TooltipTest, DelayThenWarmSwitchThenKeySuppression)
{
    ctx->PointerMove({10, 10}, 0);
    ctx->Update(0.3f);
    EXPECT_FALSE(Showing(a.Get()));
    ctx->Update(0.2f);
    EXPECT_TRUE(Showing(a.Get()));
    ctx->PointerMove({110, 10}, 0);
    ctx->Update(0.01f);
    EXPECT_TRUE(Showing(b.Get())) << "within 0.6 s of the close: at once";

    ctx->PointerMove({300, 300}, 0);
    ctx->Update(0.01f); // closes here
    ctx->Update(1.0f);
    ctx->PointerMove({10, 10}, 0);
    ctx->Update(0.01f);
    EXPECT_FALSE(Showing(a.Get())) << "cold again after 0.6 s";
    ctx->KeyDown(gui::GuiKey::kLetters[0], 0);
    ctx->Update(1.0f);
    EXPECT_FALSE(Showing(a.Get())) << "a key press suppresses it";
    ctx->PointerMove({110, 10}, 0);
    ctx->Update(0.6f);
    EXPECT_TRUE(Showing(b.Get())) << "a new owner lifts the suppression";
    ctx->PointerMove({300, 300}, 0);
    ctx->Update(0.01f); // closes here
    ctx->Update(0.3f);
    ctx->PointerMove({10, 10}, 0);
    ctx->Update(0.01f);
    EXPECT_TRUE(Showing(a.Get())) << "0.3 s after a close: still at once";
}

TEST_F(TooltipTest, LongPressShowsTheTooltipUnlessMoved)
{
    ctx->TouchDown(1, {10, 10});
    ctx->Update(0.5f);
    EXPECT_TRUE(Showing(a.Get()));
    ctx->TouchUp(1, {10, 10});
    ctx->CloseTooltip();
    ctx->Update(1.0f);
    ctx->TouchDown(2, {10, 10});
    ctx->TouchMove(2, {40, 10});
    ctx->Update(0.6f);
    EXPECT_FALSE(Showing(a.Get()));
}

TEST_F(TooltipTest, KeyboardFocusShowsTheTooltipBelowTheFocusedNode)
{
    root->LayoutPass();
    ctx->SetTooltipsOnFocus(true);
    b->SetFocusable(true);
    ctx->KeyDown(4, 0); // Tab: focus moves to b and shows its ring
    ASSERT_EQ(ctx->GetFocused(), b.Get());
    ctx->Update(0.3f);
    EXPECT_FALSE(Showing(b.Get()));
    ctx->Update(0.3f);
    ASSERT_TRUE(Showing(b.Get()));
    // Keyboard form: anchored under its owner with a gap of 4, not at the pointer.
    const gui::Rect r = root->NodeRectInRoot(ctx->GetTooltip());
    EXPECT_NEAR(r.y, 54.0f, 0.5f);
    EXPECT_NEAR(r.x, 100.0f, 0.5f);
    // Without the setting the focus shows none.
    ctx->SetTooltipsOnFocus(false);
    ctx->Update(0.1f);
    EXPECT_FALSE(Showing(b.Get()));
    // The pointer takes over: the focus is no longer shown, and input of another kind alone does
    // not show it (and its tooltip) again until keyboard navigation does.
    ctx->SetTooltipsOnFocus(true);
    ctx->SetInputKind(0);
    ctx->SetInputKind(1);
    ctx->Update(0.6f);
    ctx->Update(0.6f);
    EXPECT_FALSE(Showing(b.Get()));
}
