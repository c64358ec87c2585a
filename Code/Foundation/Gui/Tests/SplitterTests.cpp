// The splitter on the harness: pane sharing by weight with minimums and freezing, the handles it
// makes and orders, weight hand-over when panes go, drags, keys, double clicks, the handle's value
// in both writing directions and the weights text.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Containers.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    constexpr u32 kHome = 8, kEnd = 9;

    // Default stream formatting drops trailing zeros, so 300.0f becomes "300" and 0.5f stays
    // "0.5". This lets the tests compare whole rows of sizes or weights as short strings.
    std::string Num(f32 v)
    {
        std::ostringstream out;
        out << v;
        return out.str();
    }


    // A splitter at the origin of a slightly larger harness. Each handle is 6 thick, so the widths
    // in the tests are the space for the panes plus 6 per handle: 406 leaves 400 for two panes,
    // 312 leaves 300 for three.
    struct SplitterFixture
    {
        explicit SplitterFixture(f32 width, f32 height = 100.0f) : h(width + 20.0f, height + 20.0f)
        {
            splitter = guitest::Make<Splitter>();
            guitest::Place(splitter.Get(), 0, 0, width, height);
            h.root->AddChild(splitter.Get());
        }
        // The minimum is set on both axes, so it holds whichever way the splitter runs. The
        // reference kept in panes lets a test name a pane by the order it was added, even after
        // the splitter has let it go.
        Panel* AddPane(f32 minimum = 0.0f)
        {
            core::Ref<Panel> pane = guitest::Make<Panel>();
            guitest::Style(pane.Get(), [&](ComputedStyle& s) {
                s.minWidth = Length::Px(minimum);
                s.minHeight = Length::Px(minimum);
            });
            splitter->AddChild(pane.Get());
            panes.push_back(pane);
            return pane.Get();
        }
        // Lays out first, so the sizes reflect every change made before the call. Only the extent
        // along the splitter's axis is listed.
        std::string Sizes()
        {
            h.Layout();
            std::string out;
            for (u64 i = 0; i < splitter->GetPaneCount(); ++i)
            {
                const Float2 s = splitter->GetPane(i)->GetSize();
                out += (i > 0 ? " " : "") + Num(splitter->IsVertical() ? s.y : s.x);
            }
            return out;
        }
        // Reads the live weights without a layout. These can differ from the configured text that
        // GetWeights returns, for example after a drag.
        std::string Weights()
        {
            std::string out;
            for (u64 i = 0; i < splitter->GetPaneCount(); ++i)
                out += (i > 0 ? " " : "") + Num(splitter->GetPaneWeight(i));
            return out;
        }

        // Declared first and so destroyed last: the references to the panes and the splitter are
        // released while the harness still exists.
        GuiHarness h;
        core::Ref<Splitter> splitter;
        std::vector<core::Ref<Panel>> panes;
    };

    // Goes through reflection, so the tests see the property's own result code, such as
    // NotSupported for a read-only one. NotFound means the type has no property of that name.
    core::ErrorCode SetProperty(Node* node, const char* name, const core::Variant& value)
    {
        const core::PropertyInfo* property = FindProperty(node->GetType(), name);
        return property == nullptr ? core::ErrorCode::NotFound : property->Set(core::ObjectRef(node, ValueTypeInfo()), value);
    }

    // Gives -1 when the property does not hold an f64. Real values run from 0 to 100, so a wrong
    // type cannot pass for a position.
    f64 HandleValue(SplitterHandle* handle)
    {
        core::Variant out;
        FindProperty(handle->GetType(), "value")->Get(out, core::ObjectRef(handle, ValueTypeInfo()));
        const f64* v = out.TryGet<f64>();
        return v != nullptr ? *v : -1.0;
    }
} // namespace

TEST(SplitterTest, OnePaneHasNoHandleAndNoPaneNoChild)
{
    SplitterFixture f(200);
    EXPECT_EQ(f.splitter->GetChildCount(), 0u);
    f.AddPane();
    EXPECT_EQ(f.splitter->GetHandleCount(), 0u);
    EXPECT_EQ(f.splitter->GetChildCount(), 1u);
    EXPECT_EQ(f.Sizes(), "200");
    f.splitter->RemoveChild(f.panes[0].Get());
    EXPECT_EQ(f.splitter->GetChildCount(), 0u);
}

// Children stay pane, handle, pane, ... whatever order they were added in; handles carry the
// axis class and cursor.
TEST(SplitterTest, HandlesSitBetweenPanesAndFollowTheAxis)
{
    SplitterFixture f(300);
    Panel* a = f.AddPane();
    Panel* b = f.AddPane();
    Panel* c = f.AddPane();
    // Three panes and the two handles between them.
    ASSERT_EQ(f.splitter->GetChildCount(), 5u);
    EXPECT_EQ(f.splitter->GetChild(0), a);
    EXPECT_EQ(f.splitter->GetChild(1), f.splitter->GetHandle(0));
    EXPECT_EQ(f.splitter->GetChild(2), b);
    EXPECT_EQ(f.splitter->GetChild(3), f.splitter->GetHandle(1));
    EXPECT_EQ(f.splitter->GetChild(4), c);
    SplitterHandle* handle = f.splitter->GetHandle(0);
    EXPECT_TRUE(handle->HasClass("horizontal"));
    EXPECT_EQ(guitest::Str(handle->GetCursorText()), "ew-resize");
    EXPECT_EQ(guitest::Str(handle->GetTag()), "splitter-handle");
    EXPECT_EQ(guitest::Str(AccessibleRoleOf(handle)), "separator");
    f.splitter->SetAxis("vertical");
    // No layout runs between the axis change and these checks, so the classes and the cursor must
    // change at once.
    EXPECT_TRUE(handle->HasClass("vertical"));
    EXPECT_FALSE(handle->HasClass("horizontal"));
    EXPECT_EQ(guitest::Str(handle->GetCursorText()), "ns-resize");
    // The comparison is exact: "Vertical" is horizontal.
    EXPECT_EQ(SetProperty(f.splitter.Get(), "axis", core::Variant(core::WideString("Vertical"))), core::ErrorCode::Ok);
    EXPECT_FALSE(f.splitter->IsVertical());
    EXPECT_TRUE(handle->HasClass("horizontal"));
    // A hand-written handle is neither a pane nor a divider.
    core::Ref<SplitterHandle> stray = guitest::Make<SplitterHandle>();
    f.splitter->AddChild(stray.Get());
    EXPECT_EQ(f.splitter->GetPaneCount(), 3u);
    EXPECT_EQ(f.splitter->GetHandleCount(), 2u);
}

TEST(SplitterTest, WeightsShareTheSpaceAfterTheHandles)
{
    SplitterFixture f(406);
    f.AddPane();
    f.AddPane();
    // 406 less one handle of 6 leaves 400, shared 3 to 1.
    f.splitter->SetWeights("3 1");
    EXPECT_EQ(f.Sizes(), "300 100");
    EXPECT_EQ(f.splitter->GetHandle(0)->GetPosition().x, 300.0f);
    EXPECT_EQ(f.splitter->GetHandle(0)->GetSize().x, 6.0f);
    EXPECT_EQ(f.splitter->GetHandle(0)->GetSize().y, 100.0f);
    EXPECT_EQ(f.panes[1]->GetPosition().x, 306.0f);
    // The value is the first pane's percentage of the space the two panes share: 300 of 400 is 75.
    EXPECT_NEAR(HandleValue(f.splitter->GetHandle(0)), 75.0, 1e-9);
}

TEST(SplitterTest, MinimumsOverflowAndFreeze)
{
    {
        // Only 100 is left after the handle, while the minimums add up to 140.
        SplitterFixture f(106);
        f.AddPane(80);
        f.AddPane(60);
        EXPECT_EQ(f.Sizes(), "80 60") << "too little room: every pane at its minimum, the rest clipped";
        EXPECT_EQ(f.splitter->GetComputedStyle()->overflowX, 1);
    }
    // An equal share of 300 would be 100 each. The first pane needs 200 and is frozen there, and
    // the other two split the remaining 100.
    SplitterFixture f(312);
    f.AddPane(200);
    f.AddPane();
    f.AddPane();
    EXPECT_EQ(f.Sizes(), "200 50 50");
    EXPECT_EQ(f.Weights(), "1 1 1") << "freezing changes sizes, not weights";
}

// A drag stops where a neighbour reaches its minimum; the two weights are rewritten so a resize
// keeps the dragged ratio; a double click brings the configured weights back.
TEST(SplitterTest, DragsStopAtMinimumsAndSurviveResizes)
{
    SplitterFixture f(306);
    f.AddPane(50);
    f.AddPane(50);
    // Only the first pane has a configured weight; the second counts as 1, so the 300 is halved.
    f.splitter->SetWeights("1");
    EXPECT_EQ(f.Sizes(), "150 150");
    SplitterHandle* handle = f.splitter->GetHandle(0);
    // The handle covers 150 to 156 and is grabbed 2 inside its edge. That distance is kept, so the
    // first pane's size is the pointer position less 2: 92 gives 90 and 77 gives 75.
    const Float2 grab{152.0f, 50.0f};
    f.h.Move(grab);
    f.h.Press(grab);
    EXPECT_TRUE(handle->IsDragging());
    f.h.Move({92.0f, 50.0f});
    EXPECT_EQ(f.Sizes(), "90 210");
    f.h.Move({10.0f, 50.0f});
    EXPECT_EQ(f.Sizes(), "50 250") << "stops at the first pane's minimum";
    f.h.Move({400.0f, 50.0f});
    EXPECT_EQ(f.Sizes(), "250 50") << "and at the second's";
    // The size follows from where the pointer is, not from summed steps, so overshooting both
    // limits has left no error behind.
    f.h.Move({77.0f, 50.0f});
    f.h.Release({77.0f, 50.0f});
    EXPECT_FALSE(handle->IsDragging());
    EXPECT_EQ(f.Sizes(), "75 225");
    // The pair keeps its total weight of 2, divided as the sizes are: 75 / 300 * 2 = 0.5, and 1.5
    // for the other.
    EXPECT_EQ(f.Weights(), "0.5 1.5");
    guitest::Place(f.splitter.Get(), 0, 0, 406, 100);
    EXPECT_EQ(f.Sizes(), "100 300") << "the resize keeps 1:3";

    // A double click restores the configured weights (1 for the pane without one).
    const Float2 centre = GuiHarness::Centre(handle);
    f.h.Click(centre);
    f.h.Click(centre);
    EXPECT_EQ(f.Weights(), "1 1");
    EXPECT_EQ(f.Sizes(), "200 200");
    // The configured text never took up the dragged weights, which is why the reset can still find
    // it.
    EXPECT_EQ(guitest::Str(f.splitter->GetWeights()), "1");
}

TEST(SplitterTest, RemovedPanesHandTheirWeightToTheirNeighbours)
{
    // With weights 1 2 1, the middle pane's 2 is split between equal neighbours, giving 2 2. A
    // pane at either end has one neighbour, which takes all of it: 1 + 2 = 3.
    struct Case
    {
        u64 removed;
        const char* weights;
    } cases[] = {{1, "2 2"}, {0, "3 1"}, {2, "1 3"}};
    for (const Case& c : cases)
    {
        SplitterFixture f(300);
        f.AddPane();
        f.AddPane();
        f.AddPane();
        f.splitter->SetWeights("1 2 1");
        f.splitter->RemoveChild(f.panes[c.removed].Get());
        EXPECT_EQ(f.Weights(), c.weights) << c.removed;
        EXPECT_EQ(f.splitter->GetHandleCount(), 1u);
        EXPECT_EQ(f.splitter->GetChildCount(), 3u);
    }
    // Neighbours that both weigh nothing (dragged to their minimum of 0): the earlier one takes it all.
    {
        SplitterFixture g(300);
        g.AddPane();
        g.AddPane();
        g.AddPane();
        // The handles are moved straight after this without going through Sizes, so the layout has
        // to be run by hand.
        g.h.Layout();
        // Both distances go far past the limits and are clamped. The first move turns 1 1 1 into 0
        // 2 1, the second gives the middle pane the last one's weight too: 0 3 0.
        g.splitter->MoveHandle(0, -1e9f);
        g.splitter->MoveHandle(1, 1e9f);
        ASSERT_EQ(g.Weights(), "0 3 0");
        g.splitter->RemoveChild(g.panes[1].Get());
        EXPECT_EQ(g.Weights(), "3 0");
    }
    // A pane added later: its configured weight when above 0, else the kept panes' average.
    SplitterFixture f(300);
    f.AddPane();
    f.AddPane();
    // Four weights for two panes: the later entries wait for panes still to come. The third is 0,
    // so that pane gets the average (2 + 4) / 2 = 3, while the fourth takes its 5.
    f.splitter->SetWeights("2 4 0 5");
    f.AddPane();
    EXPECT_EQ(f.Weights(), "2 4 3");
    f.AddPane();
    EXPECT_EQ(f.Weights(), "2 4 3 5");
}

TEST(SplitterTest, KeysMoveTheFocusedHandleInBothDirections)
{
    // From 100 100, an arrow moves the handle by 8 and with shift by 48. Home and End go to the
    // minimums, 20 for the first pane and 30 for the second. Right to left, the right arrow
    // shrinks the first pane, as that one now lies on the right, but Home and End keep their
    // meaning. Up does nothing on a horizontal splitter.
    struct Case
    {
        bool rtl;
        u32 key;
        u32 modifiers;
        const char* sizes;
    } cases[] = {
        {false, GuiHarness::kRight, 0, "108 92"},
        {false, GuiHarness::kLeft, GuiKeyModifier::kShift, "52 148"},
        {false, kHome, 0, "20 180"},
        {false, kEnd, 0, "170 30"},
        {false, GuiHarness::kUp, 0, "100 100"},
        {true, GuiHarness::kRight, 0, "92 108"},
        {true, kHome, 0, "20 180"},
        {true, kEnd, 0, "170 30"},
    };
    for (const Case& c : cases)
    {
        // A new splitter for each case, so that moves do not add up.
        SplitterFixture f(206);
        f.AddPane(20);
        f.AddPane(30);
        if (c.rtl)
            f.splitter->SetDirectionText(core::WideString("rtl"));
        EXPECT_EQ(f.Sizes(), "100 100");
        f.splitter->GetHandle(0)->Focus();
        f.h.Key(c.key, c.modifiers);
        EXPECT_EQ(f.Sizes(), c.sizes) << c.rtl << " " << c.key;
    }
}

// Right to left the first pane is at the right edge and value still counts from it.
TEST(SplitterTest, ValueCountsFromTheStartEdge)
{
    for (const bool rtl : {false, true})
    {
        SplitterFixture f(206);
        f.AddPane();
        f.AddPane();
        if (rtl)
            f.splitter->SetDirectionText(core::WideString("rtl"));
        // Called only for the layout it runs; the text is not needed.
        f.Sizes();
        SplitterHandle* handle = f.splitter->GetHandle(0);
        EXPECT_EQ(SetProperty(handle, "value", core::Variant(25.0)), core::ErrorCode::Ok);
        EXPECT_EQ(f.Sizes(), "50 150") << rtl;
        EXPECT_NEAR(HandleValue(handle), 25.0, 1e-9);
        // Right to left the first pane covers 206 - 50 = 156 up to the edge, and the handle sits 6
        // before it at 150.
        EXPECT_EQ(f.panes[0]->GetPosition().x, rtl ? 156.0f : 0.0f);
        EXPECT_EQ(handle->GetPosition().x, rtl ? 150.0f : 50.0f);
        SetProperty(handle, "value", core::Variant(250.0));
        EXPECT_EQ(f.Sizes(), "200 0") << "clamped to 100";
    }
    // Read-only range, argument-free reset.
    SplitterFixture f(100);
    f.AddPane();
    f.AddPane();
    SplitterHandle* handle = f.splitter->GetHandle(0);
    EXPECT_EQ(SetProperty(handle, "min", core::Variant(1.0)), core::ErrorCode::NotSupported);
    EXPECT_EQ(SetProperty(handle, "max", core::Variant(1.0)), core::ErrorCode::NotSupported);
    const core::MethodInfo* reset = nullptr;
    const core::TypeInfo* type = core::TypeInfoOf<Splitter>();
    // The method is looked up by name in the type's table, so the calls below test the reflected
    // entry with its argument check and not the C++ method directly.
    for (u32 i = 0; i < type->methodCount; ++i)
        if (std::strcmp(type->methods[i].name, "resetWeights") == 0)
            reset = &type->methods[i];
    ASSERT_NE(reset, nullptr);
    core::Variant argument(1.0);
    // One argument too many is refused; the empty span after it succeeds.
    EXPECT_EQ(reset->Invoke(core::ObjectRef(f.splitter.Get(), ValueTypeInfo()), core::Span<core::Variant>(&argument, 1)).Error(),
              core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(reset->Invoke(core::ObjectRef(f.splitter.Get(), ValueTypeInfo()), core::Span<core::Variant>()).HasValue());
    // Thickness: not above 0 stores 0.
    SetProperty(handle, "thickness", core::Variant(-3.0f));
    EXPECT_EQ(handle->GetThickness(), 0.0f);
}

TEST(SplitterTest, WeightsTextParses)
{
    // Commas and white space both separate, and runs of them count once. An entry that is no
    // finite f32 becomes 1: 1e39 is beyond the float range just as 1e999 is, and nan is no number.
    // Control character 1 is no separator, so it spoils its entry. That literal is written in two
    // parts because the hex escape would otherwise take in the 2.
    struct Case
    {
        const char* text;
        const char* configured;
    } cases[] = {
        {"2 1", "2 1"},   {"2,1", "2 1"},      {"2, 1", "2 1"},   {"x,3", "1 3"},         {"1e999", "1"},
        {" ,, 4 ", "4"},  {"\t5\n", "5"},      {"", ""},          {"-2 0 nan", "-2 0 1"}, {"1e39", "1"},
        {"\x01" "2", "1"}, {"0.5", "0.5"},
    };
    for (const Case& c : cases)
    {
        // No panes are added: the configured list is kept and read back whether or not there are
        // panes to use it.
        SplitterFixture f(100);
        f.splitter->SetWeights(c.text);
        EXPECT_EQ(guitest::Str(f.splitter->GetWeights()), c.configured) << c.text;
    }
    // Non-positive configured weights count as 1.
    SplitterFixture f(100);
    f.AddPane();
    f.AddPane();
    f.AddPane();
    // The text case above shows -2 and 0 kept as written; they turn into 1 only when handed to a
    // pane.
    f.splitter->SetWeights("-2 0 3");
    EXPECT_EQ(f.Weights(), "1 1 3");
}

// A pane that is not displayed is still a pane: it keeps its weight and its share stays empty.
TEST(SplitterTest, AHiddenPaneKeepsItsShare)
{
    SplitterFixture f(312);
    f.AddPane();
    Panel* hidden = f.AddPane();
    f.AddPane();
    hidden->SetDisplayed(false);
    EXPECT_EQ(f.Sizes(), "100 100 100");
    EXPECT_EQ(f.splitter->GetPaneCount(), 3u);
    // The hidden pane still takes up its 100, so the second handle starts at 100 + 6 + 100 = 206.
    EXPECT_EQ(f.splitter->GetHandle(1)->GetPosition().x, 206.0f);
}
