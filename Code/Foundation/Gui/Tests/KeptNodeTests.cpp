// Every node the context keeps from one frame to the next (hover, press, pan, capture, focus,
// deferred focus, tooltip owner, popup anchor, drag source, drop target) let go of when the node
// leaves the tree, whether the node then dies or lives on outside it; and a node handed over while
// outside the tree is refused, since nothing would tell the context of its death. The sanitized
// build turns a stale pointer read afterwards (frames, pointer and touch moves, the tooltip delay,
// key navigation) into a failure.

#include "GuiHarness.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"

#include <functional>
#include <string>
#include <tuple>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    constexpr u32 kTab = 4;

    class Probe final : public UIWidget
    {
    public:
        core::Ref<Node> CreateTooltip(core::StringView) override
        {
            core::Ref<Node> tip = guitest::Make<UIWidget>();
            guitest::FixedSize(tip.Get(), 60, 20);
            return tip;
        }
        bool OnDragStart(DragRequest* request) override
        {
            request->payload.type = core::WideString("probe");
            request->payload.allowedEffects = 1;
            return true;
        }
        void OnDragQuery(DropQuery* query) override { query->Accept(0); }
    };

    // How a row's node ends up where the context may keep it.
    enum class Fate
    {
        RemovedAndFreed,  // set while in the tree, then removed and released
        RemovedKeptAlive, // set while in the tree, then removed and held outside it
        SetWhileOutside,  // removed first, then handed over, then released
    };

    struct Scene
    {
        GuiHarness h{400, 300};
        core::Ref<Probe> stay;   // stays in the tree: focus, drags and popups have somewhere else to be
        core::Ref<Probe> target; // the node the row keeps
        core::Ref<UIWidget> popup;

        Scene()
        {
            stay = guitest::Make<Probe>();
            guitest::Place(stay.Get(), 200, 0, 100, 100);
            stay->SetFocusable(true);
            stay->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
            h.root->AddChild(stay.Get());
            target = guitest::Make<Probe>();
            guitest::Place(target.Get(), 0, 0, 100, 100);
            target->SetFocusable(true);
            target->SetBoxStyle(BoxStyle(core::Color(1, 1, 1, 1), 0, 0, 0, 0), false);
            target->SetTooltip(core::StringView("tip"));
            h.root->AddChild(target.Get());
            popup = guitest::Make<UIWidget>();
            guitest::FixedSize(popup.Get(), 50, 20);
            h.Layout();
        }
        GuiContext* Ctx() { return h.Context(); }
    };

    struct Row
    {
        const char* name;
        // Sets the kept pointer onto the node (over it: the node's centre in the root).
        std::function<void(Scene&, Node*)> set;
        // Whether the context now keeps it; checked once the node is in the tree.
        std::function<bool(Scene&, Node*)> keeps;
        // Rows driven by pointer input have nothing to aim at outside the tree.
        bool outsideToo = true;
    };

    bool InHover(GuiContext* ctx, Node* n)
    {
        for (Node* h : ctx->GetHoverChain())
            if (h == n)
                return true;
        return ctx->GetHoverTarget() == n;
    }

    // Whether any public view of the context still names the address.
    bool Names(GuiContext* ctx, const Node* n)
    {
        for (Node* h : ctx->GetHoverChain())
            if (h == n)
                return true;
        return ctx->GetHoverTarget() == n || ctx->GetPressTarget() == n || ctx->GetCapture() == n ||
               ctx->GetFocused() == n || ctx->GetDeferredFocus() == n || ctx->GetTooltipOwner() == n ||
               ctx->GetDropTarget() == n || ctx->GetDragSource() == n;
    }

    const Float2 kOver{50, 50};
    const Float2 kElsewhere{250, 50};

    const std::vector<Row>& Rows()
    {
        static const std::vector<Row> rows = {
            {"hover set", [](Scene& s, Node* n) { s.Ctx()->SetHoverTarget(n); },
             [](Scene& s, Node* n) { return InHover(s.Ctx(), n); }},
            {"hover by pointer", [](Scene& s, Node*) { s.h.Move(kOver); },
             [](Scene& s, Node* n) { return InHover(s.Ctx(), n); }, false},
            {"press set", [](Scene& s, Node* n) { s.Ctx()->SetPressTarget(n); },
             [](Scene& s, Node* n) { return s.Ctx()->GetPressTarget() == n && n->IsPressed(); }},
            {"press by pointer", [](Scene& s, Node*) { s.h.Press(kOver); },
             [](Scene& s, Node* n) { return s.Ctx()->GetPressTarget() == n; }, false},
            {"pan target",
             [](Scene& s, Node* n) {
                 guitest::Style(n, [](ComputedStyle& st) { st.overflowY = 2; });
                 core::Ref<UIWidget> tall = guitest::Make<UIWidget>();
                 guitest::Place(tall.Get(), 0, 0, 90, 400);
                 n->AddChild(tall.Get());
                 s.h.Layout();
                 s.Ctx()->TouchDown(1, {50, 50});
                 s.Ctx()->Update(0.05f);
                 s.Ctx()->TouchMove(1, {50, 41});
             },
             [](Scene& s, Node*) { return s.Ctx()->IsPanning(); }, false},
            {"capture", [](Scene& s, Node* n) { s.Ctx()->SetPointerCapture(n); },
             [](Scene& s, Node* n) { return s.Ctx()->GetCapture() == n; }},
            {"focus", [](Scene& s, Node* n) { s.Ctx()->SetFocus(n); },
             [](Scene& s, Node* n) { return s.Ctx()->GetFocused() == n; }},
            {"deferred focus", [](Scene& s, Node* n) { s.Ctx()->SetDeferredFocus(n); },
             [](Scene& s, Node* n) { return s.Ctx()->GetDeferredFocus() == n; }},
            {"tooltip owner",
             [](Scene& s, Node*) {
                 s.h.Move(kOver);
                 s.h.Advance(1.0, 0.1);
             },
             [](Scene& s, Node* n) { return s.Ctx()->GetTooltipOwner() == n && s.Ctx()->GetTooltip() != nullptr; },
             false},
            {"popup anchor",
             [](Scene& s, Node* n) {
                 PopupOptions o;
                 o.kind = 1;
                 o.anchor = n;
                 s.Ctx()->OpenPopup(s.h.root.Get(), s.popup.Get(), static_cast<PopupOptions&&>(o));
             },
             [](Scene& s, Node*) { return s.Ctx()->IsPopupOpen(s.popup.Get()); }},
            {"drag source",
             [](Scene& s, Node* n) {
                 DragRequest request;
                 request.payload.type = core::WideString("probe");
                 request.payload.allowedEffects = 1;
                 s.Ctx()->BeginDrag(n, static_cast<DragRequest&&>(request), kOver);
             },
             [](Scene& s, Node* n) { return s.Ctx()->GetDragSource() == n; }},
            {"drop target",
             [](Scene& s, Node*) {
                 DragRequest request;
                 request.payload.type = core::WideString("probe");
                 request.payload.allowedEffects = 1;
                 s.Ctx()->BeginDrag(s.stay.Get(), static_cast<DragRequest&&>(request), kElsewhere);
                 s.h.Move(kOver);
             },
             [](Scene& s, Node* n) { return s.Ctx()->GetDropTarget() == n; }, false},
        };
        return rows;
    }

    // Frames, pointer and touch moves over where the node was, the tooltip delay and key navigation.
    void Exercise(Scene& s)
    {
        s.h.Advance(0.2, 0.05);
        s.h.Move(kOver);
        s.h.Move({55, 55});
        s.h.Advance(1.0, 0.1);
        s.h.Key(kTab);
        s.h.Key(GuiHarness::kDown);
        s.Ctx()->NavigateDirection(3);
        s.Ctx()->TouchMove(1, {50, 30});
        s.Ctx()->TouchUp(1, {50, 30});
        s.h.Advance(0.5, 0.1);
        s.h.Press(kOver);
        s.h.Release(kOver);
        s.h.Advance(1.0, 0.1);
        s.h.Layout();
        s.h.RecordLog();
    }
} // namespace

namespace
{
    // One run per row and fate: a sanitizer report names the row that failed.
    class KeptNodeTable : public ::testing::TestWithParam<std::tuple<usize, Fate>>
    {
    };

    std::string CaseName(const ::testing::TestParamInfo<std::tuple<usize, Fate>>& info)
    {
        std::string name = Rows()[std::get<0>(info.param)].name;
        const Fate fate = std::get<1>(info.param);
        name += fate == Fate::RemovedAndFreed    ? "_freed"
                : fate == Fate::RemovedKeptAlive ? "_kept_alive"
                                                 : "_set_outside";
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    }
} // namespace

TEST_P(KeptNodeTable, IsLetGoWhenItsNodeLeavesTheTree)
{
    const Row& row = Rows()[std::get<0>(GetParam())];
    const Fate fate = std::get<1>(GetParam());
    if (fate == Fate::SetWhileOutside && !row.outsideToo)
        GTEST_SKIP() << "pointer input cannot reach a node outside the tree";
    Scene s;
    Node* n = s.target.Get();
    if (fate == Fate::SetWhileOutside)
    {
        s.target->RemoveFromParent();
        row.set(s, n);
        EXPECT_FALSE(Names(s.Ctx(), n)) << "a node outside the tree was taken";
    }
    else
    {
        row.set(s, n);
        ASSERT_TRUE(row.keeps(s, n)) << "the row's setup did not take";
        s.target->RemoveFromParent();
        EXPECT_FALSE(Names(s.Ctx(), n));
    }
    const bool alive = fate == Fate::RemovedKeptAlive;
    if (!alive)
        s.target.Reset();
    Exercise(s);
    EXPECT_FALSE(Names(s.Ctx(), n));
    if (alive)
    {
        EXPECT_FALSE(s.target->IsHovered());
        EXPECT_FALSE(s.target->IsPressed());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, KeptNodeTable,
                         ::testing::Combine(::testing::Range<usize>(0, Rows().size()),
                                            ::testing::Values(Fate::RemovedAndFreed, Fate::RemovedKeptAlive,
                                                              Fate::SetWhileOutside)),
                         CaseName);

TEST(KeptNodeTest, ANodeOutsideTheTreeIsNeverHovered)
{
    // Hovering, pressing or capturing a detached node leaves the context as it was.
    Scene s;
    s.Ctx()->SetHoverTarget(s.stay.Get());
    s.target->RemoveFromParent();
    s.Ctx()->SetHoverTarget(s.target.Get());
    EXPECT_EQ(s.Ctx()->GetHoverTarget(), s.stay.Get());
    EXPECT_FALSE(s.target->IsHovered());
    s.Ctx()->SetPressTarget(s.target.Get());
    EXPECT_FALSE(s.target->IsPressed());
    EXPECT_EQ(s.Ctx()->GetPressTarget(), nullptr);
}
