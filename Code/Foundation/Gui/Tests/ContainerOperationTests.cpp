// Focus targets of containers (default member, focus group, document order, hidden subtrees, a
// request waiting for its target), splitter handle values and boundary moves against the panes'
// sizes and minimums, the weights text, and expander groups with their golden toggle log.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Observable.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Widgets/Containers.h"

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Runs tables of small cases against containers, splitters and expanders, and compares the
    // outcome mostly as short text. Focus cases build a tree from a list of strings, resolve the
    // entry node and compare its id, with "-" standing for no widget. Splitter cases go through a
    // helper that owns a harness and a splitter, applies weights, a handle value or a boundary
    // move, lays out and prints the pane sizes. Deferred focus requests are resolved by running a
    // style pass explicitly, and expander animation advances by explicit time steps.
    std::string Id(Node* node)
    {
        UIWidget* w = core::Cast<UIWidget>(static_cast<core::Object*>(node));
        return w != nullptr ? guitest::Str(core::WideString(w->GetId())) : std::string("-");
    }

    // A focusable leaf that may ask to be its focus group's entry.
    class Leaf : public UIWidget
    {
    public:
        // Only a request; it decides the entry when the container is a focus group and this leaf
        // can take focus.
        bool IsPreferredInFocusGroup() override { return preferred; }
        bool preferred = false;
    };

    // Builds "id" children under parent from a compact description: each entry is an id, with
    // "!" for not focusable, "~" for hidden (visible off), "#" for not displayed and "^" for
    // preferred in a group; "("
    // opens the previous entry's children and ")" closes them.
    void Build(Node* parent, const std::vector<std::string>& layout, usize& at)
    {
        // Null until the first entry is made, so a "(" must always follow an entry.
        Node* last = nullptr;
        while (at < layout.size())
        {
            // The cursor is shared by reference with the nested calls. With "p!", "(", "q", ")",
            // "r" the inner call makes q, reads ")" and returns with the cursor at 4, and the
            // outer call goes on with r. Callers start it at 0 for each new layout.
            const std::string& s = layout[at++];
            if (s == ")")
                return;
            if (s == "(")
            {
                Build(last, layout, at);
                continue;
            }
            core::Ref<Leaf> leaf = guitest::Make<Leaf>();
            std::string id;
            // Marks may stand anywhere in an entry and combine: "b~^" gives the id "b", hidden and
            // preferred.
            for (char c : s)
            {
                if (c == '!')
                    leaf->SetFocusable(false);
                else if (c == '~')
                    leaf->SetVisible(false);
                else if (c == '#')
                    leaf->SetDisplayed(false);
                else if (c == '^')
                    leaf->preferred = true;
                else
                    id += c;
            }
            if (s.find('!') == std::string::npos)
                leaf->SetFocusable(true);
            leaf->SetId(core::StringView(id.c_str()));
            guitest::FixedSize(leaf.Get(), 10, 10);
            // The local Ref ends with this iteration, so last relies on the parent keeping the
            // child alive.
            parent->AddChild(leaf.Get());
            last = leaf.Get();
        }
    }

    // Holds one splitter in a harness 20 px larger. The splitter is square, so a row and a column
    // of the same width have the same length to share out.
    struct Pane
    {
        explicit Pane(f32 width, bool vertical = false) : h(width + 20.0f, width + 20.0f)
        {
            splitter = guitest::Make<Splitter>();
            splitter->SetVertical(vertical);
            guitest::Place(splitter.Get(), 0, 0, width, width);
            h.root->AddChild(splitter.Get());
        }
        // Panes of the given weights and minimums; handles of the given thickness.
        void Add(std::initializer_list<f32> minimums, f32 thickness)
        {
            for (const f32 m : minimums)
            {
                core::Ref<Panel> pane = guitest::Make<Panel>();
                guitest::Style(pane.Get(), [&](ComputedStyle& s) {
                    // The minimum is set on both axes, so it holds whichever way the splitter
                    // runs.
                    s.minWidth = Length::Px(m);
                    s.minHeight = Length::Px(m);
                });
                splitter->AddChild(pane.Get());
            }
            // The splitter makes its own handles, so they are looked up after the panes are in.
            // With a thickness of 0 the panes share the full length, which keeps the expected
            // sizes round.
            for (u64 i = 0; i < splitter->GetHandleCount(); ++i)
                splitter->GetHandle(i)->SetThickness(thickness);
            h.Layout();
        }
        // Lays out before reading, so a change of weights or a move shows up; the result reads
        // like "100 300".
        std::string Sizes()
        {
            h.Layout();
            std::ostringstream out;
            for (u64 i = 0; i < splitter->GetPaneCount(); ++i)
                out << (i > 0 ? " " : "") << splitter->GetPaneSize(i);
            return out.str();
        }
        // Reads the weights in force per pane, which may differ from the configured list, and
        // needs no layout.
        std::string Weights()
        {
            std::ostringstream out;
            for (u64 i = 0; i < splitter->GetPaneCount(); ++i)
                out << (i > 0 ? " " : "") << splitter->GetPaneWeight(i);
            return out.str();
        }
        // Writes the handle's value through its reflected property, as markup and scripts do.
        core::ErrorCode Write(f64 value)
        {
            SplitterHandle* handle = splitter->GetHandle(0);
            return FindProperty(handle->GetType(), "value")->Set(core::ObjectRef(handle, ValueTypeInfo()), core::Variant(value));
        }
        f64 Value()
        {
            core::Variant out;
            SplitterHandle* handle = splitter->GetHandle(0);
            FindProperty(handle->GetType(), "value")->Get(out, core::ObjectRef(handle, ValueTypeInfo()));
            // The property must hand back an f64; another type would leave nothing to dereference.
            return *out.TryGet<f64>();
        }

        GuiHarness h;
        core::Ref<Splitter> splitter;
    };
} // namespace

// ---- focus ----

TEST(ContainerFocus, EntryTargetsOfAContainer)
{
    struct Case
    {
        // Each row gives a tree in the notation of Build, the id of the default member, whether
        // the box is a focus group, and the id that should end up focused.
        const char* name;
        std::vector<std::string> tree;
        const char* navDefault;
        bool group;
        const char* expected;
    } cases[] = {
        {"the default member", {"a", "b", "c"}, "c", false, "c"},
        {"a default inside a child", {"a", "p!", "(", "q", ")"}, "q", false, "q"},
        {"a default that cannot take focus falls back", {"a", "b~"}, "b", false, "a"},
        {"a default outside the subtree is not looked up", {"a"}, "elsewhere", false, "a"},
        {"the group's preferred member", {"a", "b^", "c^"}, "", true, "b"},
        {"a group without a preferred member", {"a", "b"}, "", true, "a"},
        {"a hidden preferred member is no candidate", {"a", "b~^"}, "", true, "a"},
        {"document order, depth first", {"p!", "(", "q", ")", "r"}, "", false, "q"},
        {"a hidden subtree is skipped with its children", {"p~", "(", "q", ")", "r"}, "", false, "r"},
        {"an undisplayed subtree likewise", {"p#", "(", "q", ")", "r"}, "", false, "r"},
        {"nothing focusable", {"a!", "b~"}, "", false, "-"},
    };
    for (const Case& c : cases)
    {
        GuiHarness h(200, 200);
        core::Ref<Panel> box = guitest::Make<Panel>();
        h.root->AddChild(box.Get());
        // Can take focus and bears the id that one case names as its default, but sits outside the
        // box. A lookup across the whole tree would find it and fail that case.
        core::Ref<Leaf> elsewhere = guitest::Make<Leaf>();
        elsewhere->SetId("elsewhere");
        elsewhere->SetFocusable(true);
        h.root->AddChild(elsewhere.Get());
        usize at = 0;
        Build(box.Get(), c.tree, at);
        box->SetNavDefault(c.navDefault);
        box->SetFocusGroup(c.group);
        core::Array<Node*> candidates;
        box->CollectFocusableNodes(&candidates);
        // The first candidate is the fallback when neither the default member nor a preferred one
        // applies. With no candidate the fallback is null and the id becomes "-".
        const std::string entry = Id(box->EntryFocus(candidates.IsEmpty() ? nullptr : candidates[0]));
        EXPECT_EQ(entry, c.expected) << c.name;

        // The deferred request resolves by the same rules at the next style pass.
        h.Context()->SetDeferredFocus(box.Get());
        StyleEngine styles;
        styles.Update(*h.root);
        EXPECT_EQ(Id(h.Context()->GetFocused()), c.expected) << c.name;
    }
}

TEST(ContainerFocus, ARequestWaitsForItsTarget)
{
    GuiHarness h(200, 200);
    core::Ref<Panel> box = guitest::Make<Panel>();
    h.root->AddChild(box.Get());
    core::Ref<Leaf> late = guitest::Make<Leaf>();
    late->SetId("late");
    late->SetFocusable(true);
    // Focusable but disabled, so the box has no member that can take focus when the request is
    // made.
    late->SetEnabled(false);
    box->AddChild(late.Get());
    StyleEngine styles;
    styles.Update(*h.root);

    // Stored while nothing can take it; the target appears before the next style pass.
    h.Context()->SetDeferredFocus(box.Get());
    EXPECT_EQ(h.Context()->GetDeferredFocus(), box.Get());
    late->SetEnabled(true);
    styles.Update(*h.root);
    EXPECT_EQ(h.Context()->GetFocused(), late.Get());
    EXPECT_EQ(h.Context()->GetDeferredFocus(), nullptr);

    // A later focus change drops the request; removing the requested node forgets it.
    h.Context()->SetFocus(nullptr);
    h.Context()->SetDeferredFocus(box.Get());
    // No style pass runs between the request and the removal, so the request is dropped by the
    // removal itself. The local Ref keeps the box alive for being added again.
    box->RemoveFromParent();
    EXPECT_EQ(h.Context()->GetDeferredFocus(), nullptr);
    h.root->AddChild(box.Get());
    h.Context()->SetDeferredFocus(box.Get());
    h.Context()->SetFocus(late.Get());
    EXPECT_EQ(h.Context()->GetDeferredFocus(), nullptr);
}

// ---- splitter ----

TEST(SplitterOperations, ValuesAndBoundaryMoves)
{
    struct Case
    {
        // Weights 1 and 3 over 400 px give 400 * 1/4 = 100 and 300, and the handle reads 100 / 400
        // = 25 percent. With minimums of 50 a move to 10 stops at 50, which reads 12.5, and a move
        // far past the end stops at 350, which reads 87.5. Minimums of 250 each need 500 px, more
        // than there is, so both panes stay at 250 and overflow.
        const char* name;
        std::initializer_list<f32> minimums;
        const char* weights;
        std::optional<f64> value; // written to the handle first
        std::optional<f32> move;  // then MoveHandle(0, move)
        const char* sizes;    // after both
        f64 reads;            // the handle's value after both
    } cases[] = {
        {"100 and 300 read 25", {0, 0}, "1 3", std::nullopt, std::nullopt, "100 300", 25.0},
        {"the boundary at 200 evens the pair", {0, 0}, "1 3", std::nullopt, 200.0f, "200 200", 50.0},
        {"25 written reads back", {0, 0}, "", 25.0, std::nullopt, "100 300", 25.0},
        {"150 acts as 100", {0, 0}, "", 150.0, std::nullopt, "400 0", 100.0},
        {"-5 acts as 0", {0, 0}, "", -5.0, std::nullopt, "0 400", 0.0},
        {"50 makes both equal", {0, 0}, "1 3", 50.0, std::nullopt, "200 200", 50.0},
        {"-20 acts as 0", {0, 0}, "", -20.0, std::nullopt, "0 400", 0.0},
        {"250 acts as 100", {0, 0}, "", 250.0, std::nullopt, "400 0", 100.0},
        {"minimums stop a move short", {50, 50}, "", std::nullopt, 10.0f, "50 350", 12.5},
        {"minimums stop a move past the end", {50, 50}, "", std::nullopt, 1e9f, "350 50", 87.5},
        {"overflowing minimums keep the boundary", {250, 250}, "", std::nullopt, 100.0f, "250 250", 50.0},
        {"NaN writes nothing", {0, 0}, "1 3", std::numeric_limits<f64>::quiet_NaN(), std::nullopt, "100 300", 25.0},
        {"infinity acts as 100", {0, 0}, "1 3", std::numeric_limits<f64>::infinity(), std::nullopt, "400 0", 100.0},
    };
    for (const Case& c : cases)
    {
        Pane f(400);
        f.Add(c.minimums, 0.0f);
        f.splitter->SetWeights(c.weights);
        // Called for its layout alone, so that the move below starts from sizes that match the new
        // weights.
        f.Sizes();
        // A write or a move only shifts weight between the two panes, so their sum stays 4 for "1
        // 3"; other panes of a longer row would otherwise change size too.
        const f32 before = f.splitter->GetPaneWeight(0) + f.splitter->GetPaneWeight(1);
        if (c.value)
        {
            // The NaN row expects Ok as well, so Ok does not mean that a value was changed.
            EXPECT_EQ(f.Write(*c.value), core::ErrorCode::Ok) << c.name;
        }
        if (c.move)
            f.splitter->MoveHandle(0, *c.move);
        EXPECT_EQ(f.Sizes(), c.sizes) << c.name;
        EXPECT_NEAR(f.Value(), c.reads, 1e-9) << c.name;
        // Weights are f32, hence a wider tolerance than for the f64 value above.
        EXPECT_NEAR(f.splitter->GetPaneWeight(0) + f.splitter->GetPaneWeight(1), before, 1e-5f) << c.name << ": the pair keeps its sum";
    }

    // All sizes 0 reads 0; a move that changes nothing calls nobody.
    Pane empty(0);
    empty.Add({0, 0}, 0.0f);
    EXPECT_EQ(empty.Value(), 0.0);
    Pane f(400);
    f.Add({0, 0}, 0.0f);
    int changes = 0;
    f.splitter->SetOnChange([&] { ++changes; });
    // Two equal panes of 400 px already meet at 200.
    f.splitter->MoveHandle(0, 200.0f);
    EXPECT_EQ(changes, 0) << "already there";
    // 100 of 400 px is a quarter of the weight sum 2, so the weights become 0.5 and 1.5.
    f.splitter->MoveHandle(0, 100.0f);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.Weights(), "0.5 1.5");
    f.splitter->MoveHandle(0, std::numeric_limits<f32>::quiet_NaN());
    // Two panes have the handle 0 alone, so index 5 must be ignored just like the NaN move before
    // it.
    f.splitter->MoveHandle(5, 100.0f);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.Sizes(), "100 300");
}

// The value counts from the start side: the right in a right-to-left row, where the handle's own
// width mirrors it, so 0 puts the handle at the right edge; a column ignores the direction.
TEST(SplitterOperations, RightToLeftCountsFromTheRight)
{
    struct Case
    {
        bool vertical;
        f64 value;
        const char* sizes;
        // The handle's left edge in a row, its top edge in a column. At value 25 the first pane
        // takes the rightmost 100 px, so the 6 px handle starts at 406 - 100 - 6 = 300; in a
        // column it starts right after the pane, at 100.
        f32 handleAt;
    } cases[] = {{false, 0.0, "0 400", 400.0f}, {false, 25.0, "100 300", 300.0f}, {false, 100.0, "400 0", 0.0f},
                 {true, 0.0, "0 400", 0.0f},   {true, 25.0, "100 300", 100.0f}};
    for (const Case& c : cases)
    {
        // 400 px for the panes plus 6 px for the handle, so the percentages give whole pixels.
        Pane f(406, c.vertical);
        f.splitter->SetDirectionText(core::WideString("rtl"));
        f.Add({0, 0}, 6.0f);
        f.Write(c.value);
        EXPECT_EQ(f.Sizes(), c.sizes) << c.vertical << " " << c.value;
        const Float2 at = f.splitter->GetHandle(0)->GetPosition();
        EXPECT_EQ(c.vertical ? at.y : at.x, c.handleAt) << c.vertical << " " << c.value;
        EXPECT_NEAR(f.Value(), c.value, 1e-9);
    }
}

TEST(SplitterOperations, WeightTexts)
{
    struct Case
    {
        const char* text;
        // The list as GetWeights returns it. It keeps entries that have no pane, as in "4 5 6 7",
        // and values that are not applied, such as -1.
        const char* configured;
        // What the panes use: a missing or negative weight acts as 1, and entries beyond the third
        // pane have no effect. An unreadable token, like x in "2 x 3", is already 1 in the
        // configured list.
        const char* applied; // over three panes
    } cases[] = {
        {"1 2 3", "1 2 3", "1 2 3"},   {"1,2,3", "1 2 3", "1 2 3"}, {"1, 2, 3", "1 2 3", "1 2 3"},
        {"1,,2", "1 2", "1 2 1"},      {"2 x 3", "2 1 3", "2 1 3"}, {"-1", "-1", "1 1 1"},
        {"1\t2", "1", "1 1 1"},        {"1 2 1", "1 2 1", "1 2 1"}, {"", "", "1 1 1"},
        {"4 5 6 7", "4 5 6 7", "4 5 6"},
        {"\t2\r\n,3", "2 3", "2 3 1"}, // tabs and line ends around a token are trimmed
        {"1e300 2", "1 2", "1 2 1"},    // beyond a float's range counts as unreadable
    };
    for (const Case& c : cases)
    {
        Pane f(300);
        f.Add({0, 0, 0}, 0.0f);
        // Reading the weights inside the observer is what subscribes it. The explicit Run is the
        // first run and SetWeights must cause exactly one more, hence the count of 2.
        Observer reader([&] { f.splitter->GetWeights(); }, {});
        reader.Run();
        f.splitter->SetWeights(c.text);
        EXPECT_EQ(guitest::Str(f.splitter->GetWeights()), c.configured) << c.text;
        EXPECT_EQ(f.Weights(), c.applied) << c.text;
        EXPECT_EQ(reader.GetRunCount(), 2u) << c.text << ": readers of the list hear of it";
    }
}

// ---- expanders ----

TEST(ExpanderOperations, GroupsCloseTheirOpenNamesakesFirst)
{
    // Declared before the harnesses and expanders, so it outlives the handlers that write to it by
    // reference.
    std::ostringstream log;
    GuiHarness h(300, 400);
    // A second tree, used to show that a group name counts within one tree.
    GuiHarness other(300, 400);
    std::vector<core::Ref<Expander>> expanders;
    auto add = [&](GuiHarness& where, const char* label, const char* name) {
        core::Ref<Expander> e = guitest::Make<Expander>();
        e->SetName(name);
        e->SetTitle(label);
        where.root->AddChild(e.Get());
        // The listener and the hook below write to the same log, so the golden text also fixes
        // their order relative to each other.
        e->AddEventListener(event::kToggle, [&log, label](GuiEvent& ev) {
            const ToggleEvent& t = static_cast<ToggleEvent&>(ev);
            log << label << " toggle " << (t.open ? "open" : (t.reason == 0 ? "code" : "other")) << "\n";
        });
        e->SetOnToggle([&log, label](bool open) { log << label << " hook " << open << "\n"; });
        // The lambda returns a raw pointer; this list holds a reference for the rest of the test.
        expanders.push_back(e);
        return e.Get();
    };
    Expander* first = add(h, "first", "g");
    Expander* second = add(h, "second", "g");
    Expander* third = add(h, "third", "g");
    Expander* elsewhere = add(other, "elsewhere", "g");
    // Subscribes to the first expander, which later changes without a direct call when the third
    // one opens and closes it.
    Observer reader([&] { first->GetOpen(); }, {});
    reader.Run();

    log << "-- open first (and elsewhere, in another tree)\n";
    first->SetOpen(true);
    elsewhere->SetOpen(true);
    log << "-- open first again\n";
    first->SetOpen(true);
    log << "-- open third\n";
    third->SetOpen(true);
    // The four states print as 0 or 1 in the order first, second, third, elsewhere.
    log << "-- states: " << first->GetOpen() << second->GetOpen() << third->GetOpen() << elsewhere->GetOpen() << "\n";
    log << "-- observer runs " << reader.GetRunCount() << "\n";
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Glue/Expanders.log", log.str()));
}

TEST(ExpanderOperations, WithoutAnimationAtOnceWithItOverPointOneEightSeconds)
{
    for (const bool animate : {false, true})
    {
        GuiHarness h(300, 400);
        core::Ref<Expander> e = guitest::Make<Expander>();
        guitest::Place(e.Get(), 0, 0, 300, 300);
        h.root->AddChild(e.Get());
        e->SetAnimate(animate);
        core::Ref<Panel> block = guitest::Make<Panel>();
        guitest::FixedSize(block.Get(), 100, 100);
        e->GetContentNode()->AddChild(block.Get());
        e->SetOpen(true);
        // A step of no length comes first, then the full 0.18 s; after that both variants must be
        // fully open.
        h.Step(0.0);
        h.Step(0.18);
        EXPECT_TRUE(e->GetBody()->IsDisplayed()) << animate;
        EXPECT_EQ(e->GetProgress(), 1.0f) << animate;
        e->SetOpen(false);
        // Without animation the body is hidden within SetOpen itself, before any step.
        EXPECT_EQ(e->GetBody()->IsDisplayed(), animate) << "an animated body stays while it closes";
        // Right after closing begins, the body's computed height must still be automatic and not a
        // fixed number.
        EXPECT_EQ(e->GetBody()->GetComputedStyle()->height.kind, Length::kAuto) << animate;
        h.Step(0.17);
        EXPECT_EQ(e->GetBody()->IsDisplayed(), animate) << animate;
        // 0.17 + 0.011 = 0.181 s just passes the end of the closing animation, while the step
        // before stopped short of it.
        h.Step(0.011);
        EXPECT_FALSE(e->GetBody()->IsDisplayed()) << animate << ": hidden when the 0.18 s are over";
        EXPECT_EQ(e->GetProgress(), 0.0f);
    }
}

// The script method "focus" over the same rules: false outside a tree, a waiting request that a
// style pass retries once its target can take focus.
TEST(ContainerFocus, TheScriptFocusMethod)
{
    const core::MethodInfo* focus = nullptr;
    // Walks from Node up through its base types and ends at the first type that declares the
    // method.
    for (const core::TypeInfo* t = core::TypeInfoOf<Node>(); t != nullptr && focus == nullptr; t = t->base)
        for (u32 i = 0; i < t->methodCount; ++i)
            if (core::StringView(t->methods[i].name) == core::StringView("focus"))
                focus = &t->methods[i];
    ASSERT_NE(focus, nullptr);
    // A failed call, a result that is not a bool and a plain false all come out as false, so a
    // true means the method ran and returned true.
    auto call = [focus](Node* node) {
        core::Result<core::Variant> r = focus->Invoke(core::ObjectRef(node, ValueTypeInfo()), core::Span<core::Variant>());
        return r.HasValue() && r.Value().TryGet<bool>() != nullptr && *r.Value().TryGet<bool>();
    };

    GuiHarness h(200, 200);
    core::Ref<Panel> loose = guitest::Make<Panel>();
    usize at = 0;
    // The panel is never added to a root, so even its focusable child has no context that could
    // focus it.
    Build(loose.Get(), {"a"}, at);
    EXPECT_FALSE(call(loose.Get())) << "outside a context";
    EXPECT_FALSE(call(loose->GetChild(0)));

    core::Ref<Panel> box = guitest::Make<Panel>();
    h.root->AddChild(box.Get());
    // The cursor still stands at the end of the previous layout and has to be reset.
    at = 0;
    Build(box.Get(), {"a", "b", "p!", "(", "q", ")"}, at);
    box->SetNavDefault("q");
    EXPECT_TRUE(call(box.Get()));
    EXPECT_EQ(Id(h.Context()->GetFocused()), "q");
    // Child 1 is b. The box's default member q plays no part, since the call is made on a node
    // that can take focus.
    EXPECT_TRUE(call(box->GetChild(1)));
    EXPECT_EQ(Id(h.Context()->GetFocused()), "b") << "a node that can take focus takes it itself";

    core::Ref<Panel> empty = guitest::Make<Panel>();
    h.root->AddChild(empty.Get());
    at = 0;
    Build(empty.Get(), {"later!"}, at);
    // False means that nothing was focused now, yet the request is kept, as the next check shows.
    EXPECT_FALSE(call(empty.Get()));
    EXPECT_EQ(h.Context()->GetDeferredFocus(), empty.Get());
    EXPECT_EQ(Id(h.Context()->GetFocused()), "b") << "unchanged";
    empty->GetChild(0)->SetFocusable(true);
    StyleEngine styles;
    // The method is not called again: the style pass alone moves the focus from b to the node that
    // has just become focusable.
    styles.Update(*h.root);
    EXPECT_EQ(Id(h.Context()->GetFocused()), "later");
}
