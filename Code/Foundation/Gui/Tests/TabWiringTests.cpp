// What tab and tab view constructors build and wire (golden tree dump), the view's handlers as
// the bar calls them, pages built on their first showing, drops within one bar, the source bar a
// drag and drop of a tab holds until it ends, and a golden log of a view under synthetic input.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/NodeRecords.h"
#include "Gui/Widgets/Tabs.h"
#include "Gui/Widgets/Tweens.h"

#include <sstream>
#include <string>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Key codes passed to GuiHarness::Key by the golden input log.
    constexpr u32 kTab = 4, kHome = 8, kEnd = 9;

    std::string Text(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // A null tab becomes "-", so the callers can log a tab lookup without testing it first.
    std::string TabText(Tab* tab) { return tab != nullptr ? Text(tab->GetText()) : std::string("-"); }

    // One line per node: type, tag, shown or not, the style entries the constructors set.
    void DumpTree(Node* node, int depth, std::ostringstream& out)
    {
        const ComputedStyle* s = node->GetComputedStyle();
        // Enum styles are printed as integers, so renumbering their values alters the golden text
        // even when the layout stays the same.
        out << std::string(static_cast<usize>(depth) * 2, ' ') << node->GetType()->name;
        // The tag is printed for widgets only; a plain node fails the cast and gets its type name
        // alone.
        if (UIWidget* w = core::Cast<UIWidget>(static_cast<core::Object*>(node)))
            out << " <" << guitest::Str(w->GetTag()) << ">";
        out << (node->IsDisplayed() ? "" : " hidden") << " direction=" << static_cast<int>(s->flexDirection)
            << " align=" << static_cast<int>(s->alignItems) << " shrink=" << s->flexShrink
            << (node->HasEventListener(event::kDragStart) ? " listens:dragstart" : "") << "\n";
        for (u64 i = 0; i < node->GetChildCount(); ++i)
            DumpTree(node->GetChild(i), depth + 1, out);
    }

    // Hands out blocks from the default allocator and counts them.
    class CountingAllocator final : public core::Allocator
    {
    public:
        // Counts calls, not live blocks: Free leaves the counter alone, so it still tells how many
        // allocations were made after some are released.
        void* Allocate(usize size, usize alignment) override
        {
            ++blocks;
            return core::DefaultAllocator()->Allocate(size, alignment);
        }
        void Free(void* pointer) override { core::DefaultAllocator()->Free(pointer); }
        usize blocks = 0;
    };

    // A 400 by 200 tab view in a 500 by 300 harness that appends each callback and event to one
    // log, so a test can check their relative order. The handlers capture this, so an instance has
    // to stay where it was built.
    struct View
    {
        View() : h(500, 300)
        {
            view = guitest::Make<TabView>();
            guitest::Place(view.Get(), 0, 0, 400, 200);
            h.root->AddChild(view.Get());
            view->onSelected = [this](i32 i) { log.push_back("selected " + std::to_string(i)); };
            view->onTabMoved = [this](i32 i) { log.push_back("moved " + std::to_string(i)); };
            view->AddEventListener(event::kChange, [this](GuiEvent&) { log.push_back("change"); });
            // The cast relies on kTabClose being sent with a TabCloseEvent. Setting handled is how
            // a listener refuses the close; veto is read at each event, so a test can switch it
            // between two requests.
            view->AddEventListener(event::kTabClose, [this](GuiEvent& e) {
                log.push_back("tabclose " + std::to_string(static_cast<TabCloseEvent&>(e).index));
                e.handled = veto;
            });
        }
        // Adds the page to the host, not to the bar; the view makes the matching tab in response.
        // The local reference ends on return, so the raw pointer is good only while the host keeps
        // the page.
        TabPage* Add(const char* title)
        {
            core::Ref<TabPage> page = guitest::Make<TabPage>();
            page->SetTitle(title);
            view->GetPageHost()->AddChild(page.Get());
            return page.Get();
        }
        // Each host child by title, "*" when displayed.
        std::string Pages()
        {
            std::string out;
            TabPageHost* host = view->GetPageHost();
            for (u64 i = 0; i < host->GetChildCount(); ++i)
            {
                TabPage* page = core::Cast<TabPage>(static_cast<core::Object*>(host->GetChild(i)));
                // With A shown, B hidden and a hidden plain panel last, this gives "A* B ? ", with
                // a space after the last entry too.
                out += (page != nullptr ? Text(page->GetTitle()) : std::string("?")) + (host->GetChild(i)->IsDisplayed() ? "*" : "") + " ";
            }
            return out;
        }

        // Declared before the view, so the harness is ready when the constructor body runs and is
        // destroyed after the view's reference is dropped.
        GuiHarness h;
        core::Ref<TabView> view;
        std::vector<std::string> log;
        bool veto = false;
    };
} // namespace

TEST(TabWiring, ConstructorsBuildTheirTreesStylesAndListeners)
{
    GuiHarness h(100, 100);
    std::ostringstream out;
    DumpTree(guitest::Make<Tab>().Get(), 0, out);
    DumpTree(guitest::Make<TabView>().Get(), 0, out);
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Glue/Construction.txt", out.str()));

    {
        // Declared ahead of the tab in this scope, so the tab is released first and its memory can
        // still go back through this allocator.
        CountingAllocator allocator;
        core::Ref<Tab> made = core::MakeRef<Tab>(&allocator);
        // The close button has to take its tab's allocator. If it used the default one, the block
        // count below would be 1.
        EXPECT_EQ(made->GetCloseButton()->MemoryAllocator(), &allocator);
        EXPECT_EQ(allocator.blocks, 2u) << "the tab and its close button";
    }
    core::Ref<Tab> tab = guitest::Make<Tab>();
    EXPECT_EQ(tab->GetPage(), nullptr);
    EXPECT_TRUE(tab->IsClosable());
    EXPECT_FALSE(tab->IsSelected());
    EXPECT_EQ(tab->GetDragSourceBar(), nullptr);

    // A close button outside a bar does nothing.
    core::Ref<Panel> holder = guitest::Make<Panel>();
    holder->AddChild(tab.Get());
    h.root->AddChild(holder.Get());
    // The button is given a size and shown by hand so that the click has something to hit; the
    // layout must run before its centre is read.
    guitest::FixedSize(tab->GetCloseButton(), 10, 10);
    tab->GetCloseButton()->SetDisplayed(true);
    h.Layout();
    h.Click(GuiHarness::Centre(tab->GetCloseButton()));
    EXPECT_EQ(tab->GetParent(), holder.Get());
}

TEST(TabWiring, TheViewsHandlersKeepPagesInStep)
{
    View f;
    TabPage* a = f.Add("A");
    TabPage* b = f.Add("B");
    // A host child that is no TabPage still gets a tab, which is why index 2 can be selected
    // further down.
    core::Ref<Panel> plain = guitest::Make<Panel>();
    f.view->GetPageHost()->AddChild(plain.Get());
    int builds = 0;
    b->SetContentBuilder([&](TabPage* page) {
        ++builds;
        core::Ref<Panel> content = guitest::Make<Panel>();
        page->AddChild(content.Get());
    });
    // A is shown although nothing was selected explicitly: the first page added becomes the
    // selected one.
    EXPECT_EQ(f.Pages(), "A* B ? ");
    EXPECT_EQ(builds, 0) << "built on the first showing, not before";

    TabBar* bar = f.view->GetTabBar();
    bar->SelectIndex(1);
    EXPECT_EQ(f.Pages(), "A B* ? ");
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(b->GetChildCount(), 1u);
    bar->SelectIndex(2);
    EXPECT_EQ(f.Pages(), "A B ?* ") << "a page that is no TabPage shows without a builder";
    bar->SelectIndex(1);
    EXPECT_EQ(builds, 1) << "once";
    // onSelected runs before the change event each time. The log was not cleared since the view
    // was made, so this also shows that the automatic selection of A reported nothing.
    EXPECT_EQ(f.log, (std::vector<std::string>{"selected 1", "change", "selected 2", "change", "selected 1", "change"}));
    f.log.clear();

    // No selected tab hides every page.
    bar->SelectTab(nullptr, false);
    EXPECT_EQ(f.Pages(), "A B ? ");

    // A move takes the page to the tab's new index and tells the embedder.
    bar->MoveTab(0, 2);
    EXPECT_EQ(f.Pages(), "B ? A ");
    EXPECT_EQ(f.log, std::vector<std::string>{"moved 2"});
    f.log.clear();

    // A page handed over by a drop goes to the index, a negative one first.
    core::Ref<TabPage> handed = guitest::Make<TabPage>();
    handed->SetTitle("H");
    i32 at = -1;
    bar->onAdoptPage(handed.Get(), at);
    EXPECT_EQ(f.view->GetPageHost()->GetChild(0), handed.Get());
    EXPECT_EQ(TabText(bar->GetTab(0)), "H");

    // Close requests: a handled "tabclose" keeps the page; an unclosable tab asks nothing.
    f.veto = true;
    // The refused request is logged as well, so this call and the accepted one below each leave a
    // "tabclose 0".
    bar->CloseTab(0);
    EXPECT_EQ(f.view->GetPageHost()->GetChild(0), handed.Get());
    f.veto = false;
    bar->CloseTab(0);
    // The local reference keeps the page alive after the close, so its pointer can still be
    // compared.
    EXPECT_FALSE(f.view->GetPageHost()->HasChild(handed.Get()));
    a->SetClosable(false);
    bar->CloseTab(bar->IndexOf(a->GetTab()));
    EXPECT_TRUE(f.view->GetPageHost()->HasChild(a));
    EXPECT_EQ(f.log, (std::vector<std::string>{"moved 0", "tabclose 0", "tabclose 0"})) << "the handed page lands last, then moves";
}

TEST(TabWiring, DropsWithinOneBarCountPositionsBeforeTheMove)
{
    struct Case
    {
        // from is a tab index, drop a gap between tabs from 0 to 4, counted while the dragged tab
        // is still in place. Moving B to gap 3 of ABCD puts it before D, which is index 2 once B
        // is out: ACBD. Gaps 1 and 2 are the two sides of B, so they change nothing, and gap 4 for
        // A means the end.
        i32 from, drop;
        const char* order;
    } cases[] = {{1, 3, "ACBD"}, {1, 0, "BACD"}, {1, 1, "ABCD"}, {1, 2, "ABCD"}, {0, 4, "BCDA"}, {3, 0, "DABC"}};
    for (const Case& c : cases)
    {
        // Each case gets a fresh harness and bar, so no order or selection carries over from the
        // one before.
        GuiHarness h(400, 100);
        core::Ref<TabBar> bar = guitest::Make<TabBar>();
        h.root->AddChild(bar.Get());
        for (const char* t : {"A", "B", "C", "D"})
            bar->AddTab(-1, t);
        bar->SetGroup("g");
        bar->SetReorderable(true);
        DragRequest request;
        // OnDragStart writes the tab into the payload that DropTab reads, so the case cannot go on
        // if it refuses.
        ASSERT_TRUE(bar->GetTab(c.from)->OnDragStart(&request));
        // Kept as a pointer, because after the drop the index may name another tab.
        Tab* moved = bar->GetTab(c.from);
        // DropTab takes its position from the drop index, so this has to come first; the drop
        // resets it to -1.
        bar->SetDropIndex(c.drop);
        bar->DropTab(&request.payload);
        std::string order;
        for (i32 i = 0; i < bar->GetTabCount(); ++i)
            order += TabText(bar->GetTab(i));
        EXPECT_EQ(order, c.order) << c.from << " to " << c.drop;
        // Holds for the drops that leave the order at ABCD too.
        EXPECT_EQ(bar->GetSelectedTab(), moved);
        EXPECT_EQ(bar->GetDropIndex(), -1);
    }

    // A payload whose tab is gone drops nothing and clears the indicator; a drop handler
    // replaces the built-in drop.
    GuiHarness h(400, 100);
    core::Ref<TabBar> bar = guitest::Make<TabBar>();
    h.root->AddChild(bar.Get());
    bar->AddTab(-1, "A");
    bar->AddTab(-1, "B");
    bar->SetGroup("g");
    DragRequest request;
    {
        core::Ref<Tab> lone = guitest::Make<Tab>();
        h.root->AddChild(lone.Get());
        lone->FillDragData(request.payload);
        EXPECT_EQ(DraggedTab(&request.payload), lone.Get());
        EXPECT_EQ(request.payload.allowedEffects, dropeffect::kAllowMove);
        // Removes the parent's hold, so the tab dies with the local reference at the end of this
        // block. The payload does not keep it alive, and DraggedTab then returns null, not a stale
        // pointer.
        lone->RemoveFromParent();
    }
    EXPECT_EQ(DraggedTab(&request.payload), nullptr);
    // Set to a real gap first, so that the -1 below can only come from DropTab.
    bar->SetDropIndex(1);
    bar->DropTab(&request.payload);
    EXPECT_EQ(bar->GetDropIndex(), -1);
    EXPECT_EQ(bar->GetTabCount(), 2);

    std::vector<std::string> log;
    // The handler gets the gap as it was set: 2, past B, and not the index A would have after
    // being taken out.
    bar->onDropTab = [&](Tab* tab, i32 index) { log.push_back(TabText(tab) + " at " + std::to_string(index)); };
    DragRequest own;
    bar->GetTab(0)->OnDragStart(&own);
    bar->SetDropIndex(2);
    bar->DropTab(&own.payload);
    EXPECT_EQ(log, std::vector<std::string>{"A at 2"});
    EXPECT_EQ(TabText(bar->GetTab(0)), "A") << "the handler's drop only";
    // Another type is no tab.
    own.payload.type = core::WideString("gui/other");
    EXPECT_EQ(DraggedTab(&own.payload), nullptr);
}

// A drag and drop of a tab through the context: the source bar is held from "dragstart" until
// the drag ends, and its handlers hear both ends.
TEST(TabWiring, TheSourceBarIsHeldForTheDrag)
{
    GuiHarness h(400, 200);
    core::Ref<TabBar> first = guitest::Make<TabBar>();
    core::Ref<TabBar> second = guitest::Make<TabBar>();
    guitest::Place(first.Get(), 0, 0, 300, 24);
    guitest::Place(second.Get(), 0, 100, 300, 24);
    h.root->AddChild(first.Get());
    h.root->AddChild(second.Get());
    for (const char* t : {"A", "B"})
        guitest::FixedSize(first->AddTab(-1, t), 60, 24);
    guitest::FixedSize(second->AddTab(-1, "X"), 60, 24);
    first->SetGroup("g");
    second->SetGroup("g");
    std::vector<std::string> log;
    first->onTabDrag = [&](Tab* tab, bool on) { log.push_back("drag " + TabText(tab) + (on ? " on" : " off")); };
    first->onTabDragEnd = [&](Tab* tab, DragEndInfo* info) {
        log.push_back("end " + TabText(tab) + " effect " + std::to_string(info->effect));
    };
    h.Layout();

    Tab* b = first->GetTab(1);
    const Float2 p = GuiHarness::Centre(b);
    h.Move(p);
    h.Press(p);
    // From the tab's centre, at about y 12, this goes to about 52: below the first bar, which ends
    // at 24, and short of the second, which starts at 100.
    h.Move({p.x, p.y + 40.0f});
    ASSERT_TRUE(h.Context()->IsDragging());
    EXPECT_EQ(guitest::Str(h.Context()->GetDragPayload().type), "gui/tab");
    EXPECT_EQ(b->GetDragSourceBar(), first.Get());
    // Inside the second bar, which spans x 0 to 300 and y 100 to 124.
    const Float2 over{200.0f, 112.0f};
    h.Move(over);
    h.Release(over);
    EXPECT_FALSE(h.Context()->IsDragging());
    EXPECT_EQ(b->GetBar(), second.Get());
    EXPECT_EQ(b->GetDragSourceBar(), nullptr) << "the tab left its bar, which ended the drag";
    // There is no "end" entry: when the tab changes bars during the drop, the source bar hears the
    // drag go off but onTabDragEnd is not called.
    EXPECT_EQ(log, (std::vector<std::string>{"drag B on", "drag B off"}));
    log.clear();

    // A drop back into its own bar ends the drag normally, with the drag-end handler.
    first->SetReorderable(true);
    // B has left this bar, so positions are laid out again before the centre of A is read.
    h.Layout();
    Tab* a = first->GetTab(0);
    const Float2 pa = GuiHarness::Centre(a);
    h.Move(pa);
    h.Press(pa);
    h.Move({pa.x, pa.y + 40.0f});
    h.Move({pa.x + 5.0f, pa.y});
    h.Release({pa.x + 5.0f, pa.y});
    EXPECT_EQ(a->GetDragSourceBar(), nullptr);
    // The bar hears "off" before "end", so an end handler runs when the drag state is already
    // cleared.
    EXPECT_EQ(log, (std::vector<std::string>{"drag A on", "drag A off", "end A effect 2"}));

    // Without a group the press reorders locally and no drag and drop starts.
    second->SetGroup("");
    second->SetReorderable(true);
    h.Layout();
    const Float2 q = GuiHarness::Centre(second->GetTab(0));
    h.Move(q);
    h.Press(q);
    h.Move({q.x + 30.0f, q.y});
    EXPECT_FALSE(h.Context()->IsDragging());
    // The tab's own IsDragging reports the local reorder, separate from the context's drag and
    // drop, which stays off.
    EXPECT_TRUE(second->GetTab(0)->IsDragging());
    h.Release({q.x + 30.0f, q.y});
}

// A view under pointer and keys, logged as the view and its bar report it.
TEST(TabWiring, SyntheticInputGivesItsGoldenLog)
{
    View f;
    for (const char* t : {"One", "Two", "Three"})
        f.Add(t);
    TabBar* bar = f.view->GetTabBar();
    for (i32 i = 0; i < 3; ++i)
        guitest::FixedSize(bar->GetTab(i), 60, 24);
    bar->SetReorderable(true);
    f.h.Layout();
    std::ostringstream out;
    // Writes one golden line per step. The input call is an argument, so it has already run when
    // the body starts; the body then lays out, prints the tabs ("*" selected, "~" dragging), the
    // pages, the focus and the callbacks since the last line, and clears the log.
    auto state = [&](const char* what, bool handled) {
        f.h.Layout();
        Node* focused = f.h.Context()->GetFocused();
        Tab* focusedTab = core::Cast<Tab>(static_cast<core::Object*>(focused));
        out << what << (handled ? " [handled]" : "") << ": tabs";
        for (i32 i = 0; i < bar->GetTabCount(); ++i)
        {
            Tab* tab = bar->GetTab(i);
            out << " " << TabText(tab) << (tab->IsSelected() ? "*" : "") << (tab->HasClass("dragging") ? "~" : "");
        }
        // Focus prints as the tab's text, "other" for a node that is no tab, or "-" for none.
        out << " | pages " << f.Pages() << "| focus " << (focusedTab != nullptr ? TabText(focusedTab) : std::string(focused ? "other" : "-"));
        for (const std::string& l : f.log)
            out << " | " << l;
        out << "\n";
        f.log.clear();
    };
    state("start", false);
    const Float2 two = GuiHarness::Centre(bar->GetTab(1));
    // Not logged by itself; anything this move reports would appear on the line of the press.
    f.h.Move(two);
    state("press two", f.h.Press(two));
    // The offsets count from the press point, not from the previous move. Logging 3 and 4 px apart
    // shows in the golden text whether either one already marks the tab as dragging.
    state("move 3 px", f.h.Move({two.x + 3.0f, two.y}));
    state("move 4 px", f.h.Move({two.x + 4.0f, two.y}));
    // With 60 px tabs side by side, the centre of the third lies 60 px to the right of the
    // second's, so 64 px passes it by 4.
    state("move past three's middle", f.h.Move({two.x + 64.0f, two.y}));
    state("release", f.h.Release({two.x + 64.0f, two.y}));
    state("home with ctrl", f.h.Key(kHome, GuiKeyModifier::kCtrl));
    state("home", f.h.Key(kHome));
    state("end", f.h.Key(kEnd));
    state("ctrl+tab on the last", f.h.Key(kTab, GuiKeyModifier::kCtrl));
    state("ctrl+shift+tab", f.h.Key(kTab, GuiKeyModifier::kCtrl | GuiKeyModifier::kShift));
    bar->SetCloseDisplay("never");
    const Float2 one = GuiHarness::Centre(bar->GetTab(0));
    f.h.Move(one);
    state("middle press under never", f.h.Press(one, 2));
    f.h.Release(one, 2);
    bar->SetCloseDisplay("always");
    // The close display can change what the tabs show, so the layout is brought up to date before
    // the next centre is read.
    f.h.Layout();
    state("middle press under always", f.h.Press(GuiHarness::Centre(bar->GetTab(0)), 2));
    // The centre is read again because the press may have put another tab at index 0.
    f.h.Release(GuiHarness::Centre(bar->GetTab(0)), 2);
    // Calls the handler directly, so the step needs no pointer input and no waiting time.
    state("long press on the selected", bar->GetSelectedTab()->OnLongPress({0, 0}));
    state("long press on another", bar->GetTab(0)->OnLongPress({0, 0}));
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Glue/TabInput.log", out.str()));
}

// The preview of a dragged tab has the tab's class and laid-out size (set without becoming the
// preview's own properties); the canvas log shows it over the target bar with the indicator.
TEST(TabWiring, TheDragPreviewLooksLikeTheTab)
{
    GuiHarness h(300, 160);
    core::Ref<TabBar> bar = guitest::Make<TabBar>();
    core::Ref<TabBar> target = guitest::Make<TabBar>();
    guitest::Place(bar.Get(), 0, 0, 300, 24);
    guitest::Place(target.Get(), 0, 100, 300, 24);
    h.root->AddChild(bar.Get());
    h.root->AddChild(target.Get());
    for (const char* t : {"Alpha", "Beta"})
        guitest::FixedSize(bar->AddTab(-1, t), 70, 24);
    guitest::FixedSize(target->AddTab(-1, "Gamma"), 70, 24);
    bar->SetGroup("g");
    target->SetGroup("g");
    // The preview copies the laid-out size, so this must run before it is made.
    h.Layout();

    // Filled by hand, so the preview can be examined without a drag under way.
    DragData payload;
    bar->GetTab(1)->FillDragData(payload);
    core::Ref<Node> preview = bar->GetTab(1)->CreateDragPreview(&payload);
    UIWidget* shown = core::Cast<UIWidget>(static_cast<core::Object*>(preview.Get()));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->HasClass("tab"));
    EXPECT_EQ(shown->GetComputedStyle()->width.value, 70.0f);
    EXPECT_EQ(shown->GetComputedStyle()->height.value, 24.0f);
    EXPECT_FALSE(IsStylePropertySet(*shown, "width")) << "a style default, not the preview's own";

    const Float2 p = GuiHarness::Centre(bar->GetTab(1));
    h.Move(p);
    h.Press(p);
    h.Move({p.x, p.y + 40.0f});
    // Inside the target bar and to the right of its single 70 px tab, so the drop index becomes 1,
    // the gap after it.
    h.Move({120.0f, 110.0f});
    EXPECT_EQ(target->GetDropIndex(), 1);
    // Recorded while the drag is still active; cancelling it clears the indicator.
    EXPECT_TRUE(GuiHarness::MatchesGoldenText("Glue/TabDragCanvas.txt", h.RecordLog()));
    // The grabbed point (the tab's centre) stays under the pointer.
    const Float2 at = h.Context()->GetDragPreview()->LocalToScreen({0.0f, 0.0f});
    EXPECT_EQ(at.x, 120.0f - 35.0f);
    EXPECT_EQ(at.y, 110.0f - 12.0f);
    h.Context()->CancelDrag();
    EXPECT_EQ(target->GetDropIndex(), -1);
    // A cancelled drag moves nothing: both tabs are still in the source bar.
    EXPECT_EQ(bar->GetTabCount(), 2);
}
