// Popups: placement with flipping and fit, competing popups, outside presses, Escape, modal
// confinement with focus return, and owner removal.

#include "TestGui.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"

using namespace guitest;

namespace
{
    class PopupTest : public TestGui
    {
    protected:
        void SetUp() override
        {
            TestGui::SetUp();
            FixedSize(root.Get(), 400, 400);
            root->SetSize({400, 400});
            ctx = root->GetContext();
            button = Box(root.Get(), 10, 10, 50, 20);
            button->SetFocusable(true);
            other = Box(root.Get(), 200, 10, 50, 20);
            for (gui::Node* n : {static_cast<gui::Node*>(button.Get()), static_cast<gui::Node*>(other.Get())})
                n->AddEventListener(gui::event::kMouseDown, [this](gui::GuiEvent&) { log.push_back("mousedown"); });
        }

        core::Ref<gui::UIWidget> Box(gui::Node* parent, f32 x, f32 y, f32 w, f32 h)
        {
            core::Ref<gui::UIWidget> n = Make<gui::UIWidget>();
            Place(n.Get(), x, y, w, h);
            if (parent != nullptr)
                parent->AddChild(n.Get());
            return n;
        }

        core::Ref<gui::UIWidget> Open(gui::Node* owner, u8 kind, bool modal = false, const char* name = "p")
        {
            core::Ref<gui::UIWidget> p = Box(nullptr, 0, 0, 100, 100);
            p->SetFocusable(true);
            gui::PopupOptions o;
            o.kind = kind;
            o.modal = modal;
            o.takesFocus = modal;
            o.anchor = owner;
            o.onDismiss = [this, name = std::string(name)](u8 reason) { log.push_back(name + " closed " + std::to_string(reason)); };
            p->AddEventListener(gui::event::kToggle, [this, name = std::string(name)](gui::GuiEvent& e) {
                log.push_back(name + (static_cast<gui::ToggleEvent&>(e).open ? " toggle open" : " toggle closed"));
            });
            ctx->OpenPopup(owner, p.Get(), static_cast<gui::PopupOptions&&>(o));
            return p;
        }

        gui::GuiContext* ctx = nullptr;
        core::Ref<gui::UIWidget> button, other;
        std::vector<std::string> log;
    };
} // namespace

TEST(PopupPlacement, FlipsAboveAndFits)
{
    const gui::Rect bounds{0, 0, 400, 400};
    struct Case
    {
        gui::Rect anchor;
        gui::Float2 size;
        bool fit;
        u8 wantSide;
        gui::Rect want;
    };
    const Case cases[] = {
        {{10, 10, 50, 20}, {100, 100}, true, 0, {10, 30, 100, 100}},      // room below
        {{10, 350, 50, 20}, {100, 100}, true, 1, {10, 250, 100, 100}},    // flips above
        {{10, 250, 50, 20}, {100, 300}, true, 1, {10, 0, 100, 250}},      // above, shrunk to the space
        {{10, 250, 50, 20}, {100, 300}, false, 1, {10, 0, 100, 300}},     // above, clamped to bounds
        {{10, 150, 50, 20}, {100, 300}, true, 0, {10, 170, 100, 230}},    // more room below: stays
        {{380, 10, 20, 20}, {100, 50}, true, 0, {300, 30, 100, 50}},      // clamped at the right
    };
    for (const Case& c : cases)
    {
        u8 side = 0;
        gui::Rect r = gui::PlacePopup(c.anchor, c.size, bounds, &side, 0, 0.0f, c.fit, 0.0f, false);
        EXPECT_EQ(side, c.wantSide);
        EXPECT_FLOAT_EQ(r.x, c.want.x);
        EXPECT_FLOAT_EQ(r.y, c.want.y);
        EXPECT_FLOAT_EQ(r.width, c.want.width);
        EXPECT_FLOAT_EQ(r.height, c.want.height);
    }
    // Right to left, a popup aligned at the start below its anchor lines up with its right edge;
    // the cross offset moves it the other way.
    u8 side = 0;
    EXPECT_FLOAT_EQ(gui::PlacePopup({100, 10, 50, 20}, {100, 50}, bounds, &side, 0, 0.0f, false, 0.0f, true).x, 50.0f);
    EXPECT_FLOAT_EQ(gui::PlacePopup({100, 10, 50, 20}, {100, 50}, bounds, &side, 0, 0.0f, false, 5.0f, true).x, 45.0f);
}

TEST_F(PopupTest, CompetitorsReplaceUnrelatedPopupsAndKeepTheirOwners)
{
    core::Ref<gui::UIWidget> first = Open(button.Get(), 0, false, "first");
    core::Ref<gui::UIWidget> inner = Open(first.Get(), 0, false, "inner");
    EXPECT_EQ(ctx->GetPopupCount(), 2u);
    core::Ref<gui::UIWidget> second = Open(other.Get(), 0, false, "second");
    EXPECT_EQ(log, (std::vector<std::string>{"first toggle open", "inner toggle open", "inner toggle closed",
                                             "inner closed 3", "first toggle closed", "first closed 3",
                                             "second toggle open"}));
    EXPECT_EQ(ctx->GetPopupCount(), 1u);
    EXPECT_EQ(first->GetParent(), nullptr);
}

TEST_F(PopupTest, AnOutsidePressClosesUnseenAndEscapeClosesWithEscape)
{
    Open(button.Get(), 0, false, "menu");
    log.clear();
    EXPECT_TRUE(ctx->PointerDown({210, 15}, 0, 0));
    EXPECT_TRUE(ctx->PointerUp({210, 15}, 0, 0));
    EXPECT_EQ(log, (std::vector<std::string>{"menu toggle closed", "menu closed 2"}));

    Open(button.Get(), 0, false, "menu");
    log.clear();
    EXPECT_TRUE(ctx->KeyDown(2, 0)); // escape runs "back"
    EXPECT_EQ(log, (std::vector<std::string>{"menu toggle closed", "menu closed 1"}));
    EXPECT_FALSE(ctx->KeyDown(2, 0)) << "nothing left to close: not consumed";
}

// A press inside an open popup closes the popups above it and still reaches the popup.
TEST_F(PopupTest, APressInsideAPopupClosesOnlyThoseAboveAndIsNotSwallowed)
{
    core::Ref<gui::UIWidget> menu = Open(button.Get(), 0, false, "menu");
    menu->AddEventListener(gui::event::kMouseDown, [this](gui::GuiEvent&) { log.push_back("menu mousedown"); });
    Open(menu.Get(), 0, false, "sub");
    const gui::Rect at = root->NodeRectInRoot(menu.Get());
    log.clear();
    EXPECT_TRUE(ctx->PointerDown({at.x + 5, at.y + 5}, 0, 0));
    // The press bubbles on from the menu to the button that owns it.
    EXPECT_EQ(log, (std::vector<std::string>{"sub toggle closed", "sub closed 2", "menu mousedown", "mousedown"}));
    EXPECT_EQ(ctx->GetPopupCount(), 1u);
}

TEST_F(PopupTest, AStickyModalConfinesInputAndReturnsFocus)
{
    ctx->SetFocus(button.Get());
    core::Ref<gui::UIWidget> dialog = Open(root.Get(), 1, true, "dialog");
    EXPECT_EQ(ctx->GetFocused(), dialog.Get());
    EXPECT_EQ(ctx->InputRoot(), dialog.Get());
    EXPECT_FALSE(ctx->IsReachable(other.Get()));
    log.clear();
    EXPECT_FALSE(ctx->PointerDown({210, 15}, 0, 0));
    ctx->PointerUp({210, 15}, 0, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(ctx->IsPopupOpen(dialog.Get()));
    EXPECT_TRUE(ctx->ClosePopup(dialog.Get(), 0));
    EXPECT_EQ(ctx->GetFocused(), button.Get());
}

TEST_F(PopupTest, RemovingTheOwnerClosesQuietly)
{
    core::Ref<gui::UIWidget> menu = Open(other.Get(), 0, false, "menu");
    log.clear();
    other->RemoveFromParent();
    EXPECT_EQ(log, (std::vector<std::string>{"menu closed 4"}));
    EXPECT_EQ(ctx->GetPopupCount(), 0u);
    EXPECT_FALSE(ctx->ClosePopup(menu.Get(), 0));
}

TEST_F(PopupTest, ResizingAnOpenPopupPlacesItAgainWithTheNewSize)
{
    core::Ref<gui::UIWidget> low = Box(root.Get(), 10, 200, 50, 20);
    core::Ref<gui::UIWidget> menu = Open(low.Get(), 0, false, "menu");
    // Positions are under the owner at (10, 200): 20 below it is the root's 220.
    EXPECT_FLOAT_EQ(menu->GetPosition().y, 20.0f);
    // Too tall for the 180 units below: it flips above and fits the 200 there.
    ctx->ResizePopup(menu.Get(), {120, 250});
    EXPECT_FLOAT_EQ(menu->GetPosition().x, 0.0f);
    EXPECT_FLOAT_EQ(menu->GetPosition().y, -200.0f);
    EXPECT_FLOAT_EQ(menu->GetSize().x, 120.0f);
    EXPECT_FLOAT_EQ(menu->GetSize().y, 200.0f);
    // Back to a small size: below again, at the size asked.
    ctx->ResizePopup(menu.Get(), {80, 60});
    EXPECT_FLOAT_EQ(menu->GetPosition().y, 20.0f);
    EXPECT_FLOAT_EQ(menu->GetSize().y, 60.0f);

    // A node that is not open only takes the size.
    core::Ref<gui::UIWidget> closed = Box(nullptr, 0, 0, 10, 10);
    ctx->ResizePopup(closed.Get(), {30, 40});
    EXPECT_FLOAT_EQ(closed->GetSize().x, 30.0f);
    EXPECT_FLOAT_EQ(closed->GetSize().y, 40.0f);
    ctx->ResizePopup(nullptr, {1, 1});
}

TEST_F(PopupTest, APopupUnderAnOwnerOffTheOriginIsHitWhereItIsDrawn)
{
    // The owner sits at (10, 10); the popup is placed below it, at (10, 30) in root coordinates.
    core::Ref<gui::UIWidget> p = Open(button.Get(), 0);
    root->LayoutPass();
    const gui::Float2 at = p->LocalToScreen({0.0f, 0.0f});
    EXPECT_FLOAT_EQ(at.x, 10.0f);
    EXPECT_FLOAT_EQ(at.y, 30.0f);
    EXPECT_FLOAT_EQ(p->LocalToRoot({0.0f, 0.0f}).y, 30.0f);
    // A press just inside its far corner lands on it and closes nothing.
    EXPECT_EQ(ctx->NodeAt({105.0f, 125.0f}), p.Get());
    EXPECT_NE(ctx->NodeAt({5.0f, 125.0f}), p.Get());
}
