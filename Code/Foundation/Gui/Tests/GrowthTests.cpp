// Work that a markup file or a script can repeat, counted at n and at 4n: a row fails when its
// counted work grows more than five times (linear work grows four times), and the kinds that are
// capped hold no more than their cap at either size. The calls go through the same reflected
// records the script backends call.

#include "GuiHarness.h"

#include "Core/Log.h"
#include "Core/Runtime/ServiceContext.h"
#include "Gui/Gui.h"
#include "Gui/GuiRecords.h"
#include "Gui/GuiReflection.h"
#include "Gui/GuiService.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Style/StyleSheet.h"
#include "Gui/Widgets/Collections.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/Menus.h"
#include "Gui/Widgets/Models.h"
#include "Gui/Widgets/TableView.h"
#include "Gui/Widgets/TextEditing.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Toasts.h"
#include "Gui/Widgets/TreeView.h"
#include "Gui/Widgets/Tweens.h"
#include "Gui/Widgets/Windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using guitest::GuiHarness;

namespace
{
    using core::Variant;

    // Boxes narrow text as the wide string the reflected records take. The view is built from
    // c_str() with no length passed, so an embedded NUL would end the text there; a text that
    // needs its exact length goes through data() and size(), as in the caret row.
    Variant Text(const std::string& text) { return Variant(core::WideString(core::StringView(text.c_str()))); }

    // Calls the nearest reflected method of that name along the base chain.
    core::Result<Variant> Invoke(const core::TypeInfo* type, void* self, const char* name, std::vector<Variant> args = {})
    {
        // The search starts at the type itself and climbs to its bases, so a method declared on a
        // derived type hides a base method of the same name. The object reference carries the
        // starting type, not the base where the method was found. The arguments are this
        // function's own copy, so a method that writes into the span leaves the caller's values
        // alone.
        for (const core::TypeInfo* t = type; t != nullptr; t = t->base)
            for (u32 i = 0; i < t->methodCount; ++i)
                if (std::string(t->methods[i].name) == name)
                    return t->methods[i].Invoke(core::ObjectRef(self, type), core::Span<Variant>(args.data(), args.size()));
        // A misspelt or unregistered name marks the test as failed but does not stop it. The
        // caller gets NotFound as a normal refusal, so rows that expect OutOfMemory report the
        // wrong code as well.
        ADD_FAILURE() << "no method " << name;
        return core::ErrorCode::NotFound;
    }
    template <class T>
    core::Result<Variant> On(T* self, const char* name, std::vector<Variant> args = {})
    {
        // The look-up starts at the T written at the call, not at the object's dynamic type.
        // Converting to T* before the pointer becomes void* matters: the record receives a bare
        // pointer together with T's type info, so both must describe the same base. Calling
        // On<gui::Node> with a label therefore passes the label's Node part.
        return Invoke(core::TypeInfoOf<T>(), self, name, std::move(args));
    }
    core::Result<Variant> Facade(const char* name, std::vector<Variant> args = {})
    {
        // The facade's methods are called with no object. They find their GUI through the current
        // service context, so a ScriptScene with its context current has to be alive at the call,
        // even in rows whose lambda leaves the scene parameter unnamed.
        return Invoke(core::TypeInfoOf<gui::Gui>(), nullptr, name, std::move(args));
    }
    template <class T>
    core::Ref<T> Unboxed(const core::Result<Variant>& result)
    {
        // A refused call becomes an empty reference, so a caller that can meet a cap has to test
        // the reference, or look at the result before unboxing it.
        return result ? gui::Unbox<core::Ref<T>>(result.Value()) : core::Ref<T>();
    }
    // What a script's constructor of the type makes.
    template <class T>
    core::Ref<T> Construct()
    {
        // The first constructor record is taken and called without arguments. A refusal at a cap
        // comes back as an empty reference through Unboxed.
        return Unboxed<T>(core::TypeInfoOf<T>()->constructors[0].Invoke(core::Span<Variant>()));
    }

    // A harness whose calls run as a script's: the facade and the caps find its GUI.
    struct ScriptScene
    {
        // Sets up what a script call needs: the types are registered, the service is told its
        // root, and then a context that can resolve the service is made current. A record called
        // through On or Facade after this line acts on this scene's GUI and is counted in its
        // ledger.
        ScriptScene() : harness(400.0f, 300.0f)
        {
            gui::RegisterGuiTypes();
            service.SetRoot(harness.root.Get());
            context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
            // The resolver keeps this raw pointer to a member, so the scene has to stay where it
            // was built and may not be copied or moved while its context is in use.
            gui::GuiService* entry = &service;
            // Just one service is known here. A request for another id gets null, so code run in
            // the scene has to do without other services.
            context->SetServiceResolver(core::ServiceContext::Resolver([entry](u64 id) -> void* {
                return id == core::TypeInfoOf<gui::GuiService>()->id ? entry : nullptr;
            }));
            // From here the calls count as a script's. The member is optional so that a test can
            // end the script's part with reset() and begin it again with emplace(), as the
            // document template test does.
            current.emplace(context.Get());
        }
        // The order of the members matters when the scene goes. They are destroyed from the last
        // to the first: the current context ends, then the context, then the service that refers
        // to the root, and at last the harness that holds the root.
        GuiHarness harness;
        gui::GuiService service;
        core::Ref<core::ServiceContext> context;
        std::optional<core::ScopedCurrentContext> current;
    };

    // What one run of a row answers. The work of two runs is compared with each other, while the
    // held count of each run is compared with the cap by itself. A row that cannot go on after a
    // failed expectation returns both as zero; the failure is already recorded by then.
    struct Work
    {
        u64 work = 0; // operations, comparisons or visits counted
        u64 held = 0; // objects kept afterwards (checked against the row's cap)
    };

    // One kind of repeatable work. The same function runs at n and at 4n, so n has to be large
    // enough for the growth to show and, for a capped kind, is mostly set so that the larger run
    // tries the cap.
    struct Row
    {
        const char* what;
        int n;
        u64 cap; // 0: not capped
        // Gets a fresh scene for each run and the size to use. Counters that may have moved during
        // the set-up are read before the measured part and subtracted after it.
        std::function<Work(ScriptScene&, int)> run;
    };

    // Short distinct names: k0, k1 and so on. Rows that need several separate families put a
    // letter in front, such as r or c, so that one family never meets the names of another.
    std::string Key(int i) { return "k" + std::to_string(i); }

    // A tree view placed in the scene over a tree model of `count` top-level nodes, each with a
    // child when asked.
    struct ShownTree
    {
        // The references keep the view and the model alive for as long as the row uses the raw
        // pointers it takes from them.
        core::Ref<gui::TreeView> view;
        core::Ref<gui::TreeModel> tree;
        // Ids as AddNode answered them, in row order. With children present the ids of
        // neighbouring top nodes no longer follow one another, so a row that removes or looks up a
        // node has to go through this list and not use the row number as the id.
        std::vector<i32> top;
    };

    // The model is filled before the view gets it, so the nodes are not announced to the view one
    // by one. The children stay folded: a tree of 2n top nodes with a child each first shows 2n
    // rows.
    ShownTree ShowTree(ScriptScene& s, int count, bool children)
    {
        ShownTree shown{guitest::Make<gui::TreeView>(), guitest::Make<gui::TreeModel>(), {}};
        guitest::Place(shown.view.Get(), 0, 0, 400, 300);
        s.harness.root->AddChild(shown.view.Get());
        for (int i = 0; i < count; ++i)
        {
            // A parent of -1 puts the node at the top level; the child below is hung under the id
            // that this call just answered.
            shown.top.push_back(shown.tree->AddNode(-1, "t"));
            if (children)
                shown.tree->AddNode(shown.top.back(), "c");
        }
        shown.view->SetModel(core::Ref<gui::ListModel>(shown.tree.Get()));
        return shown;
    }

    // A menu that adds up the children standing at each change of its children while `counting`.
    class CountingMenu final : public gui::Menu
    {
    public:
        // The base class is still told of the change after the count is taken, so the menu behaves
        // as it does without the counter.
        void OnChildrenChanged() override
        {
            // The added one charges for the change itself, even when nothing stands. Clearing
            // three rows with a change after each would add 3 + 2 + 1 = 6, while one change after
            // all of them are gone adds 1. For 2,000 rows that is 2,001,000 against 1, and the
            // first figure grows sixteenfold at 8,000 rows.
            if (counting)
                standing += GetChildCount() + 1;
            gui::Menu::OnChildrenChanged();
        }
        // Off while the menu is built, so the changes made by adding rows stay out of the sum.
        bool counting = false;
        u64 standing = 0;
    };

    // Reads the cells it is asked for.
    class CountingTable final : public gui::TableModel
    {
    public:
        // Each cell asked for counts once, whoever asks, so a sort proxy's comparisons show up
        // here as reads of the source table.
        gui::ModelValue Data(const gui::ModelIndex& index, u32 role) const override
        {
            ++reads;
            return gui::TableModel::Data(index, role);
        }
        // Mutable because Data is const, as the model interface requires, and still has to count.
        mutable u64 reads = 0;
    };

    // One row for the two-column tables: column 0 is the key they are sorted by, column 1 the tag
    // that tells rows with equal keys apart. Both are 64-bit integers and not texts.
    core::Array<gui::ModelValue> Cells(i64 key, i64 tag)
    {
        core::Array<gui::ModelValue> cells;
        cells.PushBack(gui::ModelValue(key));
        cells.PushBack(gui::ModelValue(tag));
        return cells;
    }

    // Keys in a scattered order, nearly all distinct.
    i64 Spread(int i) { return (static_cast<i64>(i) * 7919) % 100003; }

    // A counting table with a key and a tag column.
    core::Ref<CountingTable> SortedTable()
    {
        // The table itself keeps its rows in the order they are put in. The sorted order lives in
        // the SortProxyModel that a row sets on top of it.
        core::Ref<CountingTable> table = guitest::Make<CountingTable>();
        core::Array<core::WideString> titles;
        titles.PushBack(core::WideString("key"));
        titles.PushBack(core::WideString("tag"));
        table->SetColumns(static_cast<core::Array<core::WideString>&&>(titles));
        return table;
    }

    // The proxy's own work beside reading the source.
    u64 ProxyWork(const gui::SortProxyModel& proxy) { return proxy.GetSteps(); }

    // A container that builds markup with its own builder, as a document's nodes do.
    class BuildingPanel final : public gui::Panel
    {
    public:
        // The host answers with a builder of its own, which is what lets node:add parse markup
        // under it. Panels built below the host have none and reach this one.
        gui::MarkupBuilder* GetMarkupBuilder() override { return &builder; }
        // The builder is a member, so it lives as long as the panel and serves each add made under
        // it.
        gui::MarkupBuilder builder{core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0, 0, 0, 0}};
    };

    // Markup of a panel holding `labels` labels: labels + 1 nodes.
    std::string PanelOfLabels(int labels)
    {
        std::string markup = "<Panel>";
        for (int i = 0; i < labels; ++i)
            markup += "<Label/>";
        return markup + "</Panel>";
    }

    // Each row is two bytes, the text and its separator, so Items(3) is "x|x|x|". The bar at the
    // end does not open a further row: the rows that use this expect exactly n.
    std::string Items(int n)
    {
        std::string items;
        for (int i = 0; i < n; ++i)
            items += "x|";
        return items;
    }

    // Markup of a panel holding n row lists (every third a combo box) of `rows` rows each.
    std::string ManyListBoxes(int n, int rows)
    {
        // Indexes 2, 5, 8 and so on become combo boxes. Four lists are three list boxes and one
        // combo box; sixteen are eleven and five. The item text is built once and repeated, so the
        // lists have equal row counts.
        std::string markup = "<Panel>";
        const std::string items = Items(rows);
        for (int i = 0; i < n; ++i)
            markup += (i % 3 == 2 ? "<ComboBox items=\"" : "<ListBox items=\"") + items + "\"/>";
        return markup + "</Panel>";
    }

    // Makes n objects of the type through its script constructor and keeps them; a refused one
    // fails with OutOfMemory. The work is what the ledger counts as made and kept.
    template <class Held>
    Work KeepMade(int n, const core::TypeInfo* type, Held&& held)
    {
        // The made objects have to be held to the end of the function, because the ledger is
        // compared with what is alive. Dropping them inside the loop would give their share back
        // and the cap would not be reached.
        std::vector<Variant> kept;
        for (int i = 0; i < n; ++i)
        {
            // The reflected constructor is the way a script makes the type, and it is the step
            // that may be refused at the cap.
            core::Result<Variant> made = type->constructors[0].Invoke(core::Span<Variant>());
            if (!made)
            {
                EXPECT_EQ(made.Error(), core::ErrorCode::OutOfMemory);
                // The loop goes on after a refusal, so the calls past the cap are made too and
                // each one has to be refused with the same code.
                continue;
            }
            kept.push_back(std::move(made.Value()));
        }
        EXPECT_EQ(held(), kept.size()) << "a refused one adds nothing";
        // Read while the kept list still stands. The count serves as work and as held, so past the
        // cap the work stops growing and the larger run stays below four times the smaller.
        return Work{held(), held()};
    }

    // n widgets of tag "label" under one panel, every seventh of class x.
    core::Ref<gui::UIWidget> Siblings(gui::Node& parent, int n)
    {
        // Tags and classes follow the index. Children 0, 3, 6 are tagged icon and the others
        // label; children 3, 10, 17 carry class x. The rules on later siblings and on position by
        // type therefore meet both tags and have starting points spread along the whole row of
        // children.
        core::Ref<gui::UIWidget> panel = guitest::Make<gui::UIWidget>();
        panel->SetTag("panel");
        parent.AddChild(panel.Get());
        for (int i = 0; i < n; ++i)
        {
            core::Ref<gui::UIWidget> label = guitest::Make<gui::UIWidget>();
            label->SetTag(i % 3 == 0 ? "icon" : "label");
            if (i % 7 == 3)
                label->AddClass("x");
            panel->AddChild(label.Get());
        }
        return panel;
    }

    // A style pass over the tree with the sheet, then one row appended and a pass again: the
    // memo's work and the marks of later siblings.
    u64 SiblingPasses(ScriptScene& s, const char* sheet, int n)
    {
        // The engine belongs to this call, so its counters start with the first pass and hold the
        // work of the three passes together.
        gui::StyleEngine engine;
        engine.SetThemeSheet(gui::StyleSheet::Parse(sheet, "theme", nullptr));
        core::Ref<gui::UIWidget> panel = Siblings(*s.harness.root, n);
        engine.Update(*s.harness.root);
        // A row at the end changes the answer of the rules that count from the back,
        // nth-last-child and last-of-type, for children that stood there before. The second pass
        // has to find those without examining the siblings afresh for each child.
        core::Ref<gui::UIWidget> more = guitest::Make<gui::UIWidget>();
        more->SetTag("label");
        panel->AddChild(more.Get());
        engine.Update(*s.harness.root);
        // A class change on an early sibling reaches every later one through "~".
        core::Cast<gui::UIWidget>(static_cast<core::Object*>(panel->GetChild(1)))->AddClass("x");
        // The third pass follows from a class given to child 1, a label near the front, which
        // makes nearly the whole row of children candidates for the "~" rule.
        engine.Update(*s.harness.root);
        // The walks over siblings are counted only where the pass hands its memo to the matches:
        // a pass without one would walk uncounted.
        EXPECT_GE(engine.GetSiblingWork() - engine.GetSiblingsMarked(), static_cast<u64>(n))
            << "every sibling numbered by the pass's memo";
        // The counter holds the siblings examined as well as those marked, so both the matching
        // and the spreading of changes are held to linear growth.
        return engine.GetSiblingWork();
    }

    // Markup of a tree view of n items, each holding one item.
    std::string TreeMarkup(int n)
    {
        // Each step writes two items, one inside the other, so n stands for 2n items in the tree.
        // The inner ones are not rows until their parent is opened.
        std::string markup = "<TreeView>";
        for (int i = 0; i < n; ++i)
            markup += "<TreeItem text=\"t\"><TreeItem text=\"c\"/></TreeItem>";
        return markup + "</TreeView>";
    }

    // Answers an empty reference when the markup does not yield a tree view; the rows test for
    // that and return empty work. The element types must be registered before the builder meets
    // their tags.
    core::Ref<gui::TreeView> BuildTree(int n)
    {
        gui::RegisterGuiElementTypes();
        gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0, 0, 0, 0});
        core::Ref<gui::Node> built = builder.Build(core::StringView(TreeMarkup(n).c_str()));
        gui::TreeView* tree = core::Cast<gui::TreeView>(static_cast<core::Object*>(built.Get()));
        EXPECT_NE(tree, nullptr);
        // This reference is taken before the local one to the built node goes, so the tree
        // outlives the builder and this function.
        return core::Ref<gui::TreeView>(tree);
    }

    // A list of n rows dropped onto itself in one request: the keys in the order given.
    u64 DropRows(int n, bool bottomUp)
    {
        // Moves the n odd rows of 2n in front of row 0. For n = 3 the keys are given as rows 5, 3,
        // 1 bottom up or as 1, 3, 5 top down, and both end as k1, k3, k5, k0, k2, k4.
        core::Ref<gui::ListItemModel> model = guitest::Make<gui::ListItemModel>();
        core::Array<core::WideString> rows;
        for (int i = 0; i < 2 * n; ++i)
            rows.PushBack(core::WideString(core::StringView(Key(i).c_str())));
        model->SetRows(static_cast<core::Array<core::WideString>&&>(rows));
        gui::ModelDropRequest request;
        request.sourceModel = model.Get();
        // Row 0 with the position Before is the worst place for the rows that stay: each of them
        // ahead of the last dropped row ends up further down.
        request.target = gui::ModelIndex{0, 0, -1};
        request.position = gui::DropPosition::Before;
        for (int i = 0; i < n; ++i)
        {
            // Both directions name the same set of rows. For n = 3, i = 0 gives row 5 bottom up
            // and row 1 top down.
            const i32 row = bottomUp ? 2 * n - 1 - 2 * i : 2 * i + 1;
            // The keys are read before the drop and name the rows, whatever places they move to
            // while the request is carried out.
            request.sourceKeys.PushBack(static_cast<u64>(model->GetKey({row, 0, -1})));
        }
        EXPECT_TRUE(model->Drop(request));
        // The count stays 2n, which shows that the request moved the rows and did not copy them.
        EXPECT_EQ(model->GetRowCount(), static_cast<usize>(2 * n));
        EXPECT_EQ(std::string(core::WideString(model->GetRowText(0)).CStr()), Key(1)) << "the dropped rows keep their order";
        // The sort and the splice, and the key look-ups of the dropped rows.
        return model->GetDropWork() + model->GetRowWork();
    }

    const std::vector<Row>& Rows()
    {
        // Built once at the first call and kept. The lambdas capture nothing, so no state passes
        // from one run to the next through the table itself.
        static const std::vector<Row> rows = {
            {"repeat: tween groups nested n deep, each repeating twice around a call, over 8 frames (passes run)", 3, 0,
             [](ScriptScene& s, int n) {
                 // Keeps a reference to every level, because the pass counts are read from the
                 // groups after the frames have run.
                 core::Array<core::Ref<gui::TweenSequence>> levels;
                 u64 calls = 0;
                 levels.PushBack(Construct<gui::TweenSequence>());
                 // The innermost group holds the one call. Repeating twice at each level
                 // multiplies: 2 x 2 x 2 = 8 calls for three levels and 4,096 for twelve, were the
                 // whole nest run through at once. The row lets the passes grow fivefold at most.
                 levels.Back()->Call(core::Function<void()>([&calls] { ++calls; }))->SetRepeats(2);
                 for (int level = 1; level < n; ++level)
                 {
                     core::Ref<gui::TweenSequence> outer = Construct<gui::TweenSequence>();
                     outer->Add(core::Ref<gui::Action>(levels.Back()))->SetRepeats(2);
                     levels.PushBack(outer);
                 }
                 core::Ref<gui::Panel> node = guitest::Make<gui::Panel>();
                 s.harness.root->AddChild(node.Get());
                 // Running the outermost group is enough: it drives the inner ones as its steps.
                 node->RunAction(core::Ref<gui::Action>(levels.Back()));
                 // The number of frames is fixed and the same for both sizes, so what is compared
                 // is how many passes a frame may start and not how long the nest takes to end.
                 for (int frame = 0; frame < 8; ++frame)
                     s.harness.Step(0.016);
                 // Guards against a count of zero passes that would satisfy the growth limit while
                 // nothing ran.
                 EXPECT_GT(calls, 0u);
                 u64 passes = 0;
                 for (const core::Ref<gui::TweenSequence>& g : levels)
                     passes += g->GetPassesRun();
                 return Work{passes, 0};
             }},
            {"add: node:add of one panel under the last one added, n times (ancestors walked and nodes counted; depth held)", 600,
             gui::MarkupBuilder::kMaxDepth,
             [](ScriptScene& s, int n) {
                 gui::RegisterGuiElementTypes();
                 core::Ref<BuildingPanel> host = guitest::Make<BuildingPanel>();
                 s.harness.root->AddChild(host.Get());
                 // The place for the next add. It moves down one level each time, so the chain of
                 // ancestors an add may have to walk is as long as the number of adds before it.
                 gui::Node* at = host.Get();
                 u64 depth = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     const u64 before = at->GetChildCount();
                     const core::Result<Variant> added = On<gui::Node>(at, "add", {Text("<Panel/>")});
                     // The chain ends at the first add that is refused or leaves the child count
                     // as it was. At 600 the loop is expected to run through or stop at the cap on
                     // depth; at 2,400 the same cap is what keeps the held count in bounds.
                     if (!added || at->GetChildCount() != before + 1)
                         break;
                     // The child count before the add is also the index of the child it appended.
                     gui::Node* made = at->GetChild(before);
                     // Each panel builds its markup with the host's builder.
                     at = made;
                 }
                 // Counts from the lowest panel up to and including the root, so 600 panels under
                 // the host make a depth of 602.
                 for (gui::Node* up = at; up != nullptr; up = up->GetParent())
                     ++depth;
                 // Laid out, styled and drawn without running out of stack.
                 s.harness.Step(0.016);
                 static_cast<void>(s.harness.RecordLog());
                 // The depth takes in the root and the host, which the test made itself.
                 // Subtracting these two leaves the panels that came from add, and the ledger has
                 // to agree.
                 EXPECT_EQ(s.harness.gui->GetScriptRowLedger()->nodes, depth - 2) << "the host and the root are not the script's";
                 return Work{s.harness.gui->GetScriptRowLedger()->nodeWork, depth};
             }},
            {"sibling: .x ~ label, +, nth-of-type, nth-last-child and first-of-type over n siblings, one appended, one class added (siblings examined)",
             500, 0,
             [](ScriptScene& s, int n) {
                 return Work{SiblingPasses(s,
                                           ".x ~ label { opacity: 0.5 } .x + label { width: 3px } "
                                           "label:nth-of-type(2n) { height: 4px } label:nth-last-child(3) { width: 5px } "
                                           "icon:first-of-type { width: 6px } label:last-of-type { width: 7px }",
                                           n),
                             0};
             }},
            {"tree: a markup tree view of n items with a child each (rows listed)", 500, 0,
             [](ScriptScene&, int n) {
                 core::Ref<gui::TreeView> tree = BuildTree(n);
                 if (!tree)
                     return Work{};
                 // Half of the 2n items are rows at first, because the inner ones are folded.
                 // Listing the folded ones too would give twice this number.
                 EXPECT_EQ(tree->GetRowCount(), n);
                 return Work{tree->GetRowsBuilt(), 0};
             }},
            {"expand: expandItem on every top row of a markup tree, bottom up, laid out each time (rows listed)", 300, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TreeView> tree = BuildTree(n);
                 if (!tree)
                     return Work{};
                 guitest::Place(tree.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(tree.Get());
                 s.harness.Layout();
                 // Read after the first layout, so the rows listed to show the folded tree are not
                 // counted as work of the expansions.
                 const u64 built = tree->GetRowsBuilt();
                 // Going from the bottom up keeps the index right: opening row i adds a row below
                 // it and moves the rows further down, which have already been dealt with, so top
                 // row i - 1 is still at index i - 1.
                 for (int i = n - 1; i >= 0; --i)
                 {
                     EXPECT_TRUE(On<gui::TreeView>(tree.Get(), "expandItem", {Variant(i)}));
                     // A layout after each call takes away the chance to put the work off. Listing
                     // the whole tree again each time would read between n and 2n rows for each of
                     // n calls, while listing the one new child costs a row per call.
                     s.harness.Layout();
                 }
                 EXPECT_EQ(tree->GetRowCount(), 2 * n);
                 // Row 1 has to be the child of row 0, so the rows were opened in their places and
                 // not just counted.
                 EXPECT_EQ(tree->RowDepth(1), 1);
                 return Work{tree->GetRowsBuilt() - built, 0};
             }},
            {"expand: expandItem on every top row of a markup tree, bottom up, no layout between calls, then one layout (rows listed and moved, metric entries built)",
             1200, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TreeView> tree = BuildTree(n);
                 if (!tree)
                     return Work{};
                 guitest::Place(tree.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(tree.Get());
                 s.harness.Layout();
                 // Three counters taken together, so work that is moved from one place to another
                 // is still seen: rows listed anew, rows shifted to make room, and entries of the
                 // row metrics rebuilt.
                 const auto work = [&] { return tree->GetRowsBuilt() + tree->GetRowsShifted() + tree->GetRowMetrics().GetEntriesBuilt(); };
                 const u64 before = work();
                 // With no layout in between, the view has to keep its row list right across n
                 // openings by itself. The single layout after the loop then brings the metrics up
                 // to date.
                 for (int i = n - 1; i >= 0; --i)
                     EXPECT_TRUE(On<gui::TreeView>(tree.Get(), "expandItem", {Variant(i)}));
                 s.harness.Layout();
                 EXPECT_EQ(tree->GetRowCount(), 2 * n);
                 EXPECT_EQ(tree->RowDepth(1), 1);
                 // The last row is the child of the last top node. Together with row 1 this checks
                 // both ends of the list after the openings.
                 EXPECT_EQ(tree->RowDepth(2 * n - 1), 1);
                 // The metrics must cover exactly the rows shown; a missing or surplus entry would
                 // put later rows at the wrong height.
                 EXPECT_EQ(tree->GetRowMetrics().Size(), static_cast<u64>(2 * n));
                 return Work{work() - before, 0};
             }},
            {"expand: the same top down, then collapseItem on every top row bottom up, no layout between calls (rows listed and moved, metric entries built)",
             1200, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TreeView> tree = BuildTree(n);
                 if (!tree)
                     return Work{};
                 guitest::Place(tree.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(tree.Get());
                 s.harness.Layout();
                 const auto work = [&] { return tree->GetRowsBuilt() + tree->GetRowsShifted() + tree->GetRowMetrics().GetEntriesBuilt(); };
                 const u64 before = work();
                 // Top down, the index of a top row depends on the rows opened above it. After i
                 // openings each has added one row, so top node i stands at 2i: node 3 is at row
                 // 6.
                 for (int i = 0; i < n; ++i)
                     EXPECT_TRUE(On<gui::TreeView>(tree.Get(), "expandItem", {Variant(2 * i)}));
                 EXPECT_EQ(tree->GetRowCount(), 2 * n);
                 EXPECT_EQ(tree->RowDepth(2 * n - 1), 1);
                 // The way back runs from the bottom up, so the rows above the one being closed
                 // are still open and top node i is still at 2i.
                 for (int i = n - 1; i >= 0; --i)
                     EXPECT_TRUE(On<gui::TreeView>(tree.Get(), "collapseItem", {Variant(2 * i)}));
                 s.harness.Layout();
                 EXPECT_EQ(tree->GetRowCount(), n);
                 // After closing, row n - 1 has to be a top node again, so no child was left
                 // behind at the end of the list.
                 EXPECT_EQ(tree->RowDepth(n - 1), 0);
                 return Work{work() - before, 0};
             }},
            {"attributes: one element with n markup attributes, each set again and a style entry each (names compared)", 1000, 0,
             [](ScriptScene&, int n) {
                 gui::RegisterGuiElementTypes();
                 std::string markup = "<Panel";
                 // Names such as data-k0 arrive in the markup itself, so the builder's own adds
                 // are part of the count read at the end.
                 for (int i = 0; i < n; ++i)
                     markup += " data-" + Key(i) + "=\"1\"";
                 markup += "/>";
                 gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0, 0, 0, 0});
                 core::Ref<gui::Node> built = builder.Build(core::StringView(markup.c_str()));
                 gui::UINode* node = core::Cast<gui::UINode>(static_cast<core::Object*>(built.Get()));
                 EXPECT_NE(node, nullptr);
                 if (node == nullptr)
                     return Work{};
                 // None of the n names was lost or merged while the element was built.
                 EXPECT_EQ(node->GetAttributes().Size(), static_cast<usize>(n));
                 for (int i = 0; i < n; ++i)
                 {
                     // Each name is already present, so this set has to find it and replace its
                     // value. Comparing it with the names one after another would take about n/2
                     // comparisons on average, some 500,000 for 1,000 names and sixteen times that
                     // for 4,000.
                     const std::string name = "data-" + Key(i);
                     node->SetAttribute(core::StringView(name.c_str()), "2");
                     // Adds a custom property of its own for each name, so the style entries of
                     // the element grow to n beside the attributes.
                     node->SetInlineDeclaration(core::StringView(("--" + Key(i)).c_str()), "1");
                 }
                 // Removing a name near the front and then setting the one after it checks that
                 // look-ups still lead to the right entry once places have changed. If k1 were not
                 // found, it would be added a second time and the size would be n, not n - 1.
                 node->RemoveAttribute("data-k0");
                 node->SetAttribute("data-k1", "3");
                 EXPECT_EQ(node->GetAttributes().Size(), static_cast<usize>(n - 1));
                 return Work{node->GetNamesExamined(), 0};
             }},
            {"remove: rows removed one at a time from the front of a table view with every row selected (rows and keys moved, keys entered, selected keys examined)",
             1000, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TableView> view = guitest::Make<gui::TableView>();
                 guitest::Place(view.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(view.Get());
                 view->SetColumns("key|tag");
                 gui::TableModel* table = view->GetTableModel();
                 // Twice as many rows as will be removed, so the table and the selection stay long
                 // until the last removal.
                 for (int i = 0; i < 2 * n; ++i)
                     table->AppendRow(Cells(i, i));
                 s.harness.Layout();
                 // Has to come before SelectAll, since the whole of the rows can be selected only
                 // in a mode that allows several.
                 view->SetSelectionModeText("multi");
                 view->SelectAll();
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(2 * n));
                 // Taken after the rows are in and selected, so that building the table is left
                 // out and just the removals are measured.
                 const u64 before = table->GetRowWork() + view->GetSelectionPruneWork();
                 // The front is the costly end for a list that closes its gaps: shifting the rest
                 // each time would move 1,999 rows, then 1,998, down to 1,000, together about 1.5
                 // million for n = 1,000 and 24 million for 4,000.
                 for (int i = 0; i < n; ++i)
                     table->RemoveRow(0);
                 s.harness.Layout();
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(n)) << "the rows left stay selected";
                 // The first and the last row are asked by index, which checks that the selection
                 // followed the rows to their new places and not just that its size is right.
                 EXPECT_TRUE(view->IsRowSelected(0) && view->IsRowSelected(n - 1));
                 EXPECT_EQ(table->GetRowCount(), static_cast<usize>(n));
                 return Work{table->GetRowWork() + view->GetSelectionPruneWork() - before, 0};
             }},
            {"remove: top nodes removed one at a time from the front of a tree view's model with every row selected (selected keys examined)",
             1000, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TreeView> view = guitest::Make<gui::TreeView>();
                 guitest::Place(view.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(view.Get());
                 core::Ref<gui::TreeModel> tree = guitest::Make<gui::TreeModel>();
                 for (int i = 0; i < 2 * n; ++i)
                     tree->AddNode(-1, "t");
                 // The view is given the finished model, and the selection is made on the laid out
                 // rows, before the counter is read.
                 view->SetModel(core::Ref<gui::ListModel>(tree.Get()));
                 s.harness.Layout();
                 view->SetSelectionModeText("multi");
                 view->SelectAll();
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(2 * n));
                 const u64 before = view->GetSelectionPruneWork();
                 // The argument is a node id. Ids here run from 0 in the order of adding and do
                 // not change when other nodes go, so id i is the first top node at step i.
                 for (int i = 0; i < n; ++i)
                     tree->RemoveNode(i);
                 s.harness.Layout();
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(n)) << "the rows left stay selected";
                 EXPECT_TRUE(view->IsRowSelected(0) && view->IsRowSelected(n - 1));
                 return Work{view->GetSelectionPruneWork() - before, 0};
             }},
            {"remove: nodes removed one at a time from the front of a tree view's model, half of them open with a child shown, every row selected, then one layout (model ids moved, rows listed and moved, keys entered, metric entries built, selected keys examined)",
             1000, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TreeView> view = guitest::Make<gui::TreeView>();
                 guitest::Place(view.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(view.Get());
                 core::Ref<gui::TreeModel> tree = guitest::Make<gui::TreeModel>();
                 std::vector<i32> top;
                 // Top nodes with an even index get a child. The children take ids in between,
                 // which is why the removals below go through the list of top ids.
                 for (int i = 0; i < 2 * n; ++i)
                 {
                     top.push_back(tree->AddNode(-1, "t"));
                     if (i % 2 == 0)
                         tree->AddNode(top.back(), "c");
                 }
                 view->SetModel(core::Ref<gui::ListModel>(tree.Get()));
                 // Opens the nodes that have a child, from the last to the first. Going up, the
                 // rows before i are still folded and one per node, so index i is still top node
                 // i.
                 for (int i = 2 * n - 2; i >= 0; i -= 2)
                     view->SetRowExpanded(i, true);
                 s.harness.Layout();
                 // 2n top rows and the n children that were opened.
                 EXPECT_EQ(view->GetRowCount(), 3 * n);
                 view->SetSelectionModeText("multi");
                 view->SelectAll();
                 // The counters of the model, the view and its metrics are added up, so a cheap
                 // step in one of them cannot hide a costly one in another.
                 const auto work = [&] {
                     return tree->GetIdsMoved() + view->GetRowsBuilt() + view->GetRowsShifted() + view->GetKeysEntered() +
                            view->GetRowMetrics().GetEntriesBuilt() + view->GetSelectionPruneWork();
                 };
                 const u64 before = work();
                 // Half of the n nodes that go are open, so each of those takes two rows away. For
                 // n = 1,000 that is 1,000 + 500 rows out of 3,000, and 1,500 stay. The division
                 // by two holds because both sizes are even.
                 for (int i = 0; i < n; ++i)
                     tree->RemoveNode(top[static_cast<usize>(i)]);
                 s.harness.Layout();
                 EXPECT_EQ(view->GetRowCount(), 3 * n / 2);
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(3 * n / 2)) << "the rows left stay selected";
                 // The first row left belongs to the first top node that was not removed, so the
                 // list was cut in the right place.
                 EXPECT_EQ(view->GetRowKey(0), top[static_cast<usize>(n)]);
                 return Work{work() - before, 0};
             }},
            {"remove: top nodes removed one at a time from the front of a tree view's model, laid out after each (model ids moved, rows listed and moved, keys entered, model rows looked at to renumber, metric entries built, selected keys examined)",
             300, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TreeView> view = guitest::Make<gui::TreeView>();
                 guitest::Place(view.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(view.Get());
                 core::Ref<gui::TreeModel> tree = guitest::Make<gui::TreeModel>();
                 for (int i = 0; i < 2 * n; ++i)
                     tree->AddNode(-1, "t");
                 view->SetModel(core::Ref<gui::ListModel>(tree.Get()));
                 s.harness.Layout();
                 view->SetSelectionModeText("multi");
                 view->SelectAll();
                 // This row also counts the model rows looked up to renumber the view, since a
                 // layout after each removal could renumber everything that is left each time.
                 const auto work = [&] {
                     return tree->GetIdsMoved() + view->GetRowsBuilt() + view->GetRowsShifted() + view->GetKeysEntered() +
                            view->GetIndexLookups() + view->GetRowMetrics().GetEntriesBuilt() + view->GetSelectionPruneWork();
                 };
                 const u64 before = work();
                 for (int i = 0; i < n; ++i)
                 {
                     tree->RemoveNode(i);
                     // Laid out within the loop, so no removal can be merged with the next. The
                     // work per removal has to stay about the same however many rows stand below.
                     s.harness.Layout();
                 }
                 EXPECT_EQ(view->GetRowCount(), n);
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(n)) << "the rows left stay selected";
                 // With ids handed out from 0 and the first n removed, the first row's key is n.
                 EXPECT_EQ(view->GetRowKey(0), n);
                 return Work{work() - before, 0};
             }},
            {"remove: top nodes removed one at a time alternately from the front and the back of a tree view's model, every row selected, then one layout (model ids moved and siblings examined, rows listed and moved, keys entered, model rows looked at to renumber, metric entries built, selected keys examined)",
             1000, 0,
             [](ScriptScene& s, int n) {
                 // 2n nodes without children, so that the rows and the top nodes match one to one.
                 const ShownTree shown = ShowTree(s, 2 * n, false);
                 gui::TreeView* view = shown.view.Get();
                 gui::TreeModel* tree = shown.tree.Get();
                 const std::vector<i32>& top = shown.top;
                 s.harness.Layout();
                 view->SetSelectionModeText("multi");
                 view->SelectAll();
                 // Siblings examined are counted along with the ids moved: finding a node among
                 // its siblings could cost as much as closing the gap, above all when the removals
                 // change ends.
                 const auto work = [&] {
                     return tree->GetIdsMoved() + tree->GetSiblingsExamined() + view->GetRowsBuilt() + view->GetRowsShifted() +
                            view->GetKeysEntered() + view->GetIndexLookups() + view->GetRowMetrics().GetEntriesBuilt() +
                            view->GetSelectionPruneWork();
                 };
                 const u64 before = work();
                 // One removal at each end per step, n in all. For n = 1,000 the nodes 0 to 499
                 // and 1500 to 1999 go, so row 0 becomes node 500 and row 999 node 1499. Changing
                 // ends each time rules out an approach that is cheap when the removals come from
                 // one side alone.
                 for (int i = 0; i < n / 2; ++i)
                 {
                     tree->RemoveNode(top[static_cast<usize>(i)]);
                     tree->RemoveNode(top[static_cast<usize>(2 * n - 1 - i)]);
                 }
                 s.harness.Layout();
                 EXPECT_EQ(view->GetRowCount(), n);
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(n)) << "the rows left stay selected";
                 EXPECT_EQ(view->GetRowKey(0), top[static_cast<usize>(n / 2)]);
                 EXPECT_EQ(view->GetRowKey(n - 1), top[static_cast<usize>(2 * n - 1 - n / 2)]);
                 // A look-up from the middle of what is left: for n = 1,000 node 1000 has to be
                 // found at row 500. This checks the path from key to row as well as the path from
                 // row to key.
                 EXPECT_EQ(view->FindRowByKey(top[static_cast<usize>(n)]), n / 2);
                 return Work{work() - before, 0};
             }},
            {"expand: rows opened and closed alternately at the front and the back of a tree view, no layout between calls, then one layout (rows listed and moved, keys entered, metric entries built)",
             1000, 0,
             [](ScriptScene& s, int n) {
                 const ShownTree shown = ShowTree(s, 2 * n, true);
                 gui::TreeView* view = shown.view.Get();
                 const std::vector<i32>& top = shown.top;
                 s.harness.Layout();
                 // Rows moved in the list and keys entered again are both counted, as an opening
                 // at the front may shift the places of everything behind it.
                 const auto work = [&] {
                     return view->GetRowsBuilt() + view->GetRowsShifted() + view->GetKeysEntered() + view->GetRowMetrics().GetEntriesBuilt();
                 };
                 const u64 before = work();
                 for (int i = 0; i < n; ++i)
                 {
                     // At the start of a step no row is open, so this is 2n - 1, the place of the
                     // last top node.
                     const int last = view->GetRowCount() - 1;
                     EXPECT_TRUE(view->SetRowExpanded(0, true));
                     // The row opened at the front has pushed the last top node down by one, hence
                     // last + 1. Closing the front row puts it back at last, which is where the
                     // fourth call closes it. Each step thus leaves the list as it found it.
                     EXPECT_TRUE(view->SetRowExpanded(last + 1, true));
                     EXPECT_TRUE(view->SetRowExpanded(0, false));
                     EXPECT_TRUE(view->SetRowExpanded(last, false));
                 }
                 // One row is left open, so the final layout has to show a state that comes from
                 // these changes: 2n + 1 rows with the child at the very end.
                 EXPECT_TRUE(view->SetRowExpanded(2 * n - 1, true));
                 s.harness.Layout();
                 EXPECT_EQ(view->GetRowCount(), 2 * n + 1);
                 EXPECT_EQ(view->FindRowByKey(top.back()), 2 * n - 1);
                 EXPECT_EQ(view->RowDepth(2 * n), 1);
                 return Work{work() - before, 0};
             }},
            {"caret: moved from the end to the start of a line of n flags one cluster at a time, then back (code points read)", 5000, 0,
             [](ScriptScene&, int n) {
                 std::string flags;
                 // A flag is two code points of four bytes each, eight bytes in all, and forms one
                 // cluster. In a line of nothing but flags, whether a boundary lies between two
                 // code points depends on how many stand before it, so finding each boundary from
                 // the start of the line would make n moves quadratic.
                 for (int i = 0; i < n; ++i)
                     flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
                 gui::TextEditState state;
                 // Given with its length. The caret stands at the end after this, which the n
                 // steps to the left below rely on.
                 state.SetText(core::StringView(flags.data(), flags.size()));
                 const u64 before = state.BoundaryWork();
                 // One step per flag; exactly n of them have to lead to the start.
                 for (int i = 0; i < n; ++i)
                     state.MoveHorizontal(-1, false);
                 EXPECT_EQ(state.Caret(), 0u);
                 state.MoveHorizontal(1, false);
                 // A whole flag was passed and not one of its two code points, which would leave
                 // the caret at 4.
                 EXPECT_EQ(state.Caret(), 8u);
                 // Starts at 1 because the first step to the right has been taken above.
                 for (int i = 1; i < n; ++i)
                     state.MoveHorizontal(1, false);
                 EXPECT_EQ(state.Caret(), flags.size());
                 return Work{state.BoundaryWork() - before, 0};
             }},
            {"remove: top nodes of a tree model removed one at a time from the back (child ids moved, siblings examined)", 1000, 0,
             [](ScriptScene&, int n) {
                 core::Ref<gui::TreeModel> tree = guitest::Make<gui::TreeModel>();
                 std::vector<i32> top;
                 for (int i = 0; i < 2 * n; ++i)
                     top.push_back(tree->AddNode(-1, "t"));
                 const u64 before = tree->GetIdsMoved() + tree->GetSiblingsExamined();
                 // From the last node to node n. No sibling stands behind the one that goes, so no
                 // ids need to move; what could still grow is the search for the node among its
                 // siblings, and that is counted too.
                 for (int i = 2 * n - 1; i >= n; --i)
                     tree->RemoveNode(top[static_cast<usize>(i)]);
                 // A default index stands for the top level, so this counts the nodes without a
                 // parent.
                 EXPECT_EQ(tree->RowCount(gui::ModelIndex()), static_cast<u64>(n));
                 EXPECT_EQ(tree->RowOfNode(top[static_cast<usize>(n - 1)]), n - 1);
                 return Work{tree->GetIdsMoved() + tree->GetSiblingsExamined() - before, 0};
             }},
            {"metrics: half the rows of measured, equal row metrics removed one at a time from the front and the back, a query after each (entries built)",
             1000, 0,
             [](ScriptScene&, int n) {
                 gui::RowMetrics metrics;
                 // Sets 2n rows with the same height as an estimate; the loop after it replaces
                 // each estimate with a measured height of the same value, so that the sums stay
                 // easy to check while the rows count as measured.
                 metrics.Reset(static_cast<u64>(2 * n), 20.0f);
                 for (int i = 0; i < 2 * n; ++i)
                     metrics.SetHeight(static_cast<u64>(i), 20.0f, true);
                 const u64 before = metrics.GetEntriesBuilt();
                 for (int i = 0; i < n; ++i)
                 {
                     // Changes ends at each step. The size is read again each time, since the last
                     // index moves down with every removal.
                     metrics.Remove(i % 2 == 0 ? 0 : metrics.Size() - 1, 1);
                     // Asking for the total after each removal forces put off work to be done now.
                     // After step i there are 2n - 1 - i rows of 20; at most that is 159,980,
                     // which a float holds exactly, so the comparison may be for equality.
                     EXPECT_EQ(metrics.GetTotal(), 20.0f * static_cast<f32>(2 * n - 1 - i));
                 }
                 // One unit above the bottom edge lies in the last row: for n = 1,000 the offset
                 // 19,999 belongs to row 999.
                 EXPECT_EQ(metrics.RowAt(20.0f * static_cast<f32>(n) - 1.0f), static_cast<u64>(n - 1));
                 // The mark of being measured has to move along with the rows; otherwise the view
                 // would take a known height for an estimate.
                 EXPECT_TRUE(metrics.IsMeasured(static_cast<u64>(n - 1)));
                 return Work{metrics.GetEntriesBuilt() - before, 0};
             }},
            {"remove: top nodes of a tree model removed one at a time from the front under a list view of a sort proxy, every row selected (selected keys examined, proxy steps)",
             1000, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TreeModel> tree = guitest::Make<gui::TreeModel>();
                 for (int i = 0; i < 2 * n; ++i)
                     tree->AddNode(-1, "t");
                 // The proxy is not given a sort here. It still stands between the tree and the
                 // view and has to pass each removal on as rows of its own.
                 core::Ref<gui::SortProxyModel> proxy = guitest::Make<gui::SortProxyModel>(tree.Get());
                 core::Ref<gui::ListView> view = guitest::Make<gui::ListView>();
                 guitest::Place(view.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(view.Get());
                 view->SetModel(core::Ref<gui::ListModel>(proxy.Get()));
                 s.harness.Layout();
                 view->SetSelectionModeText("multi");
                 view->SelectAll();
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(2 * n));
                 // The proxy's steps for its first mapping lie before this point and are left out.
                 const u64 before = view->GetSelectionPruneWork() + proxy->GetSteps();
                 for (int i = 0; i < n; ++i)
                     tree->RemoveNode(i);
                 s.harness.Layout();
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(n)) << "the rows left stay selected";
                 const u64 work = view->GetSelectionPruneWork() + proxy->GetSteps() - before;
                 // The view stays under the root after the locals of this row are gone, so it lets
                 // go of the proxy while the proxy and the tree still stand. The work was read
                 // before, and the detaching is not part of it.
                 view->SetModel(core::Ref<gui::ListModel>());
                 return Work{work, 0};
             }},
            {"insert: ListModel:insert(0, text) from a script, then remove(0) (rows and keys moved, keys entered)", 2000, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::ListView> view = guitest::Make<gui::ListView>();
                 s.harness.root->AddChild(view.Get());
                 core::Ref<gui::ListItemModel> model = guitest::Make<gui::ListItemModel>();
                 gui::ListItemModel* items = model.Get();
                 view->SetModel(core::Ref<gui::ListModel>(model.Get()));
                 // Each insert goes to the front, so the last key put in is the first row. With n
                 // = 2,000 the first row is k1999, and after 1,000 removals from the front it is
                 // k999.
                 for (int i = 0; i < n; ++i)
                     EXPECT_TRUE(On<gui::ListModel>(model.Get(), "insert", {Variant(0), Text(Key(i))}));
                 for (int i = 0; i < n / 2; ++i)
                     EXPECT_TRUE(On<gui::ListModel>(model.Get(), "remove", {Variant(0)}));
                 EXPECT_EQ(items->GetRowCount(), static_cast<usize>(n - n / 2));
                 EXPECT_EQ(std::string(core::WideString(items->GetRowText(0)).CStr()), Key(n - 1 - n / 2));
                 // The model was made in this row, so the counter holds the inserts and removals
                 // and no earlier work.
                 return Work{items->GetRowWork(), 0};
             }},
            {"drop: n of 2n rows dropped on the top in one request, listed bottom up (sort compares, rows moved, keys entered)", 2000, 0,
             [](ScriptScene&, int n) { return Work{DropRows(n, true), 0}; }},
            {"drop: the same listed top down (sort compares, rows moved, keys entered)", 2000, 0,
             [](ScriptScene&, int n) { return Work{DropRows(n, false), 0}; }},
            {"set: gui.set and gui.getNumber over distinct keys", 2000, 0,
             [](ScriptScene& s, int n) {
                 // The first loop makes an entry per key, the second finds each one again.
                 // Searching the entries one after another would make both loops quadratic.
                 for (int i = 0; i < n; ++i)
                     EXPECT_TRUE(Facade("set", {Text(Key(i)), Variant(static_cast<f64>(i))}));
                 for (int i = 0; i < n; ++i)
                     EXPECT_TRUE(Facade("getNumber", {Text(Key(i))}));
                 // Reading a known key adds nothing, so there are as many entries as keys.
                 EXPECT_EQ(s.harness.gui->GetStore().GetEntryCount(), static_cast<usize>(n));
                 return Work{s.harness.gui->GetStore().GetEntriesExamined(), 0};
             }},
            {"bind: bindData of a label per key, then each key set", 1000, 0,
             [](ScriptScene& s, int n) {
                 core::Array<core::Ref<gui::Label>> labels;
                 for (int i = 0; i < n; ++i)
                 {
                     // The labels are held here so that the last one can be asked for its text at
                     // the end.
                     labels.PushBack(guitest::Make<gui::Label>());
                     s.harness.root->AddChild(labels.Back().Get());
                     EXPECT_TRUE(On<gui::Node>(labels.Back().Get(), "bindData", {Text("text"), Text(Key(i))}));
                 }
                 // Setting a key should reach the one label bound to it. The entries examined
                 // would grow with the square of n if each set looked through them all.
                 for (int i = 0; i < n; ++i)
                     EXPECT_TRUE(Facade("set", {Text(Key(i)), Text("v" + std::to_string(i))}));
                 // A frame runs before the texts are read, so that changes carried out with the
                 // frame have arrived at the labels.
                 s.harness.Step(0.016);
                 EXPECT_EQ(guitest::Str(labels[static_cast<usize>(n - 1)]->GetText()), "v" + std::to_string(n - 1));
                 return Work{s.harness.gui->GetStore().GetEntriesExamined(), 0};
             }},
            {"define: gui.defineCommand over distinct names, each read back", 2000, 0,
             [](ScriptScene& s, int n) {
                 // The label is empty; the row is about names. Each definition has to find out
                 // whether its name is known before it adds one, and the second loop looks the
                 // names up once more.
                 for (int i = 0; i < n; ++i)
                     EXPECT_TRUE(Facade("defineCommand", {Text(Key(i)), Text("")}));
                 for (int i = 0; i < n; ++i)
                     EXPECT_TRUE(Facade("isCommandChecked", {Text(Key(i))}));
                 // Exactly the script's names are in the map, so no command was there beforehand.
                 EXPECT_EQ(s.harness.gui->GetCommandMap().Size(), static_cast<usize>(n));
                 return Work{s.harness.gui->GetCommandMap().GetCommandsExamined(), 0};
             }},
            {"define, bind: commands and key bindings a script defines past their caps", 4000, 10000,
             [](ScriptScene& s, int n) {
                 u64 refused = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     core::Result<Variant> defined = Facade("defineCommand", {Text("c" + Key(i)), Text("")});
                     // One and the same key is bound each time, to a different command, so the
                     // bindings add up and none replaces another.
                     core::Result<Variant> bound = Facade("bindKey", {Text("ctrl-k"), Text("c" + Key(i)), Text("")});
                     // Counts the refusals of both calls together, so the check below holds
                     // whichever of the two caps is reached first.
                     refused += (defined ? 0 : 1) + (bound ? 0 : 1);
                     if (!defined)
                     {
                         EXPECT_EQ(defined.Error(), core::ErrorCode::OutOfMemory);
                     }
                 }
                 // At n = 4,000 nothing may be refused and at 16,000 something must be. The margin
                 // of 100 allows for the bindings that stand before the script adds its own.
                 EXPECT_EQ(refused > 0, n > 10000 - 100) << "the defaults count among the bindings";
                 // The commands the map's lookups looked at.
                 return Work{s.harness.gui->GetCommandMap().GetCommandsExamined(),
                             std::max<u64>(s.harness.gui->GetCommandMap().Size(), s.harness.gui->GetInputMap().GetBindings().Size())};
             }},
            {"tween: value-store tweens over distinct keys, a frame each", 500, 0,
             [](ScriptScene& s, int n) {
                 // Each tween writes to a key of its own, so the frames that follow have n entries
                 // to write to. Finding an entry must not depend on how many others there are.
                 for (int i = 0; i < n; ++i)
                     EXPECT_TRUE(Facade("tween", {Text(Key(i)), Variant(1.0), Variant(1.0f), Text("linear")}));
                 for (int frame = 0; frame < 4; ++frame)
                     s.harness.Step(0.016);
                 // Covers the starts of the tweens and the writes of the four frames alike.
                 return Work{s.harness.gui->GetStore().GetEntriesExamined(), 0};
             }},
            {"add, clear: a menu of n rows built and cleared", 2000, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<CountingMenu> menu = guitest::Make<CountingMenu>();
                 s.harness.root->AddChild(menu.Get());
                 for (int i = 0; i < n; ++i)
                     menu->AddItem(core::StringView(Key(i).c_str()), core::Function<void()>());
                 EXPECT_EQ(menu->GetRowCount(), static_cast<u64>(n));
                 // Counting is on for the clearing alone. The rows are in by then, and the changes
                 // made by adding them are left out.
                 menu->counting = true;
                 menu->Clear();
                 menu->counting = false;
                 EXPECT_EQ(menu->GetRowCount(), 0u);
                 // The row has no cap, so the second value is not compared with anything; the
                 // growth of the first decides.
                 return Work{menu->standing, menu->GetChildCount()};
             }},
            {"insert, remove, set: a sorted table's appends, edits and a few single removals", 2000, 0,
             [](ScriptScene&, int n) {
                 core::Ref<CountingTable> table = guitest::Make<CountingTable>();
                 core::Array<core::WideString> titles;
                 titles.PushBack(core::WideString("key"));
                 titles.PushBack(core::WideString("tag"));
                 table->SetColumns(static_cast<core::Array<core::WideString>&&>(titles));
                 gui::SortProxyModel proxy(table.Get());
                 // Sorted before there are rows, so each append has to find its place in an order
                 // that already stands.
                 proxy.Sort(0, 1);
                 // About half as many keys as rows: 1,001 possible keys for 2,000 rows. Equal keys
                 // therefore occur often and the proxy has to order rows with the same key too.
                 for (int i = 0; i < n; ++i)
                     table->AppendRow(Cells((i * 7919) % (n / 2 + 1), i));
                 // Edits the tag and not the sort column. As 13 has no common factor with 2,000 or
                 // 8,000, the rows are edited once each, in scattered order, and no edit should
                 // cost a new sort.
                 for (int i = 0; i < n; ++i)
                     table->SetCell((i * 13) % n, 1, gui::ModelValue(static_cast<i64>(-i)));
                 // Eight removals at either size, so they are a fixed part of the work. The
                 // remainder is taken by the rows that are left, which keeps the index in range.
                 for (int i = 0; i < 8; ++i)
                     table->RemoveRow((i * 53) % (n - i));
                 EXPECT_EQ(proxy.RowCount(gui::ModelIndex()), static_cast<u64>(n - 8));
                 return Work{table->reads + proxy.GetSteps(), 0};
             }},
            {"insert: single rows inserted in the middle of a sorted table", 2000, 0,
             [](ScriptScene&, int n) {
                 core::Ref<CountingTable> table = SortedTable();
                 gui::SortProxyModel proxy(table.Get());
                 proxy.Sort(0, 1);
                 // Row i / 2 is the middle of the i rows already there and is in range from the
                 // first insert on, where it is 0. Rows behind it get new indexes, which the
                 // proxy's mapping has to follow without touching each of them.
                 for (int i = 0; i < n; ++i)
                     table->InsertRow(i / 2, Cells(Spread(i), i));
                 EXPECT_EQ(proxy.RowCount(gui::ModelIndex()), static_cast<u64>(n));
                 // Cell reads and proxy steps are added, so comparisons made through the table and
                 // bookkeeping inside the proxy are both held to the limit.
                 return Work{table->reads + ProxyWork(proxy), 0};
             }},
            {"remove: single rows removed from the middle of a sorted table", 2000, 0,
             [](ScriptScene&, int n) {
                 core::Ref<CountingTable> table = SortedTable();
                 // The rows go in before the proxy exists, so the first sort is one sort of 2n
                 // rows. It is part of the count, and its n log n growth fits under the factor of
                 // five.
                 for (int i = 0; i < 2 * n; ++i)
                     table->AppendRow(Cells(Spread(i), i));
                 gui::SortProxyModel proxy(table.Get());
                 proxy.Sort(0, 1);
                 // At step i there are 2n - i rows left, so this index is the middle of them: row
                 // n at the start.
                 for (int i = 0; i < n; ++i)
                     table->RemoveRow((2 * n - i) / 2);
                 EXPECT_EQ(proxy.RowCount(gui::ModelIndex()), static_cast<u64>(n));
                 return Work{table->reads + ProxyWork(proxy), 0};
             }},
            {"set: single edits of a sorted table's sort column and of another column", 2000, 0,
             [](ScriptScene&, int n) {
                 core::Ref<CountingTable> table = SortedTable();
                 for (int i = 0; i < n; ++i)
                     table->AppendRow(Cells(Spread(i), i));
                 gui::SortProxyModel proxy(table.Get());
                 proxy.Sort(0, 1);
                 for (int i = 0; i < n; ++i)
                 {
                     // Gives the row a new key, so it has to leave its place in the order and be
                     // put in at another. The keys come from the same scattered sequence,
                     // continued behind the ones used for the appends.
                     table->SetCell((i * 13) % n, 0, gui::ModelValue(static_cast<i64>(Spread(i + n))));
                     // An edit of the tag follows each edit of the key, in a different order of
                     // rows, and should leave the sorted order as it is.
                     table->SetCell((i * 17) % n, 1, gui::ModelValue(static_cast<i64>(-i)));
                 }
                 EXPECT_EQ(proxy.RowCount(gui::ModelIndex()), static_cast<u64>(n));
                 return Work{table->reads + ProxyWork(proxy), 0};
             }},
            {"insert: appends to a sorted table view, laid out once", 2000, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TableView> view = guitest::Make<gui::TableView>();
                 guitest::Place(view.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(view.Get());
                 view->SetColumns("key|tag");
                 // The view's own proxy is sorted here, while the table is still empty, so the
                 // appends below arrive in an order that already stands.
                 view->GetSortProxy()->Sort(0, 1);
                 s.harness.Layout();
                 const u64 built = view->GetRowMetrics().GetEntriesBuilt();
                 // The keys are all different at both sizes, since 7919 is a prime that divides
                 // neither 2,001 nor 8,001. They come in scattered order, so the new row mostly
                 // lands somewhere inside the list and not at its end.
                 for (int i = 0; i < n; ++i)
                     view->GetTableModel()->AppendRow(Cells((i * 7919) % (n + 1), i));
                 // One layout for all the appends: the metrics may be built once, where building
                 // them per append would take n passes over a growing list.
                 s.harness.Layout();
                 EXPECT_EQ(view->GetRowMetrics().Size(), static_cast<u64>(n));
                 return Work{view->GetRowMetrics().GetEntriesBuilt() - built + view->GetSortProxy()->GetSteps(), 0};
             }},
            {"post: keyed posts and dismissals on a host that asks to show 2147483647", 2000,
             gui::ToastHost::kMaxCards + gui::ToastHost::kMaxWaitingToasts,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::ToastHost> host = guitest::Make<gui::ToastHost>();
                 s.harness.root->AddChild(host.Get());
                 // As markup's maxShown="2147483647" writes it.
                 const core::PropertyInfo* maxShown = gui::FindProperty(core::TypeInfoOf<gui::ToastHost>(), "maxShown");
                 EXPECT_NE(maxShown, nullptr);
                 if (maxShown != nullptr)
                 {
                     // The set is accepted although the value is far too high; the host keeps its
                     // own maximum, as the next check shows. A property set that failed would
                     // break markup which merely asks for too much.
                     EXPECT_EQ(maxShown->Set(core::ObjectRef(host.Get(), core::TypeInfoOf<gui::ToastHost>()), Variant(i32(INT_MAX))),
                               core::ErrorCode::Ok);
                 }
                 EXPECT_EQ(host->GetMaxShown(), gui::ToastHost::kMaxShownToasts);
                 gui::ToastRequest request;
                 // The same request is posted again and again, with the key changed each time.
                 request.duration = 0.0f;
                 // In the second round each key has been posted before, so the host has to look
                 // for a card or waiting toast of that key. Going through all of them would cost
                 // more with each one held.
                 for (int round = 0; round < 2; ++round)
                     for (int i = 0; i < n; ++i)
                     {
                         request.key = core::WideString(core::StringView(Key(i).c_str()));
                         static_cast<void>(host->Post(request));
                     }
                 // Dismisses ids 1, 8, 15 and so on, 286 of them for n = 2,000. An id that no
                 // longer stands or was never shown is simply tried, hence the ignored answer.
                 for (u64 id = 1; id <= static_cast<u64>(n); id += 7)
                     static_cast<void>(host->Dismiss(id, false));
                 // Shown and waiting toasts together are what the host keeps, and the cap of this
                 // row is the sum of the two limits.
                 return Work{host->GetCardsExamined(),
                             host->GetShownCardCount() + static_cast<u64>(host->GetWaitingCount())};
             }},
            {"group: a group added twice to a new group, n times over", 4, 0,
             [](ScriptScene& s, int n) {
                 u64 calls = 0;
                 core::Ref<gui::TweenParallel> inner = Construct<gui::TweenParallel>();
                 // The call at the centre shows how often the whole nest runs. If each level kept
                 // both adds of the same group, the calls would double per level: 16 for four
                 // levels and 65,536 for sixteen.
                 inner->Call(core::Function<void()>([&calls] { ++calls; }));
                 core::Array<core::Ref<gui::TweenParallel>> made;
                 made.PushBack(inner);
                 for (int level = 0; level < n; ++level)
                 {
                     core::Ref<gui::TweenParallel> outer = Construct<gui::TweenParallel>();
                     // The group is boxed as its base type, since that is the type named beside it
                     // and the one addGroup is reached through.
                     const Variant step(core::Ref<gui::TweenGroup>(made.Back().Get()), core::TypeInfoOf<gui::TweenGroup>());
                     EXPECT_TRUE(On<gui::TweenGroup>(outer.Get(), "addGroup", {step}));
                     // The second add of the same group is answered without an error yet leaves
                     // one child, which the next check confirms.
                     EXPECT_TRUE(On<gui::TweenGroup>(outer.Get(), "addGroup", {step}));
                     EXPECT_EQ(outer->GetChildren().Size(), 1u) << "a step belongs to one group";
                     made.PushBack(outer);
                 }
                 core::Ref<gui::Panel> node = guitest::Make<gui::Panel>();
                 s.harness.root->AddChild(node.Get());
                 const Variant group(core::Ref<gui::TweenGroup>(made.Back().Get()), core::TypeInfoOf<gui::TweenGroup>());
                 EXPECT_TRUE(On<gui::Node>(node.Get(), "play", {group}));
                 s.harness.Step(0.016);
                 s.harness.Step(0.016);
                 // The nest holds calls and no waits, so two frames are enough to bring it to its
                 // end.
                 EXPECT_TRUE(made.Back()->IsDone());
                 u64 walked = 0;
                 for (const core::Ref<gui::TweenParallel>& g : made)
                     walked += g->GetLinksWalked();
                 // The links walked to find out whether a group already has an owner are added to
                 // the calls, so both the nesting checks and the run are held to the limit.
                 return Work{walked + calls, 0};
             }},
            {"tween: tweens made with createTween and kept", 4000, gui::Gui::kMaxScriptActions,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::Panel> node = guitest::Make<gui::Panel>();
                 s.harness.root->AddChild(node.Get());
                 // Tweens that were made but not started have no other owner here. Holding them
                 // keeps their count in the ledger.
                 core::Array<core::Ref<gui::Tween>> kept;
                 u64 refused = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     core::Result<Variant> made = On<gui::Node>(node.Get(), "createTween", {Text("opacity"), Text("0.5"), Variant(1.0f), Text("linear")});
                     if (!made)
                     {
                         EXPECT_EQ(made.Error(), core::ErrorCode::OutOfMemory);
                         ++refused;
                         continue;
                     }
                     kept.PushBack(Unboxed<gui::Tween>(made));
                 }
                 // Compared while the tweens are held, so it shows that the ledger counts live
                 // actions and that a refused one took no place.
                 EXPECT_EQ(s.harness.gui->GetScriptRowLedger()->actions, kept.Size());
                 // Refusals have to occur exactly when more are asked for than the cap allows, so
                 // a cap that bites too early fails as surely as one that does not bite.
                 EXPECT_EQ(refused > 0, static_cast<u64>(n) > gui::Gui::kMaxScriptActions);
                 // The ledger checks and the texts the made tweens copied.
                 return Work{s.harness.gui->GetScriptRowLedger()->actionWork, kept.Size()};
             }},
            {"group: wait steps added to one script-made parallel", 4000, gui::Gui::kMaxScriptActions,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::TweenParallel> group = Construct<gui::TweenParallel>();
                 for (int i = 0; i < n; ++i)
                 {
                     // The steps belong to the group, so no reference is kept here; the group
                     // holds them and they go on counting.
                     core::Result<Variant> added = On<gui::TweenGroup>(group.Get(), "wait", {Variant(0.5f)});
                     if (!added)
                     {
                         EXPECT_EQ(added.Error(), core::ErrorCode::OutOfMemory);
                     }
                 }
                 // The one more is the group itself, which a script constructor made and which is
                 // therefore an action of the script's too.
                 EXPECT_EQ(s.harness.gui->GetScriptRowLedger()->actions, group->GetChildren().Size() + 1);
                 // The owner links the nesting checks of every add followed.
                 return Work{group->GetLinksWalked(), group->GetChildren().Size()};
             }},
            {"add: markup a script builds with node:add, 40 nodes a call", 1000, gui::Gui::kMaxScriptNodes,
             [](ScriptScene& s, int n) {
                 gui::RegisterGuiElementTypes();
                 core::Ref<BuildingPanel> host = guitest::Make<BuildingPanel>();
                 s.harness.root->AddChild(host.Get());
                 // 39 labels and their panel make 40 nodes, so the row asks for 40,000 nodes at
                 // the smaller size and 160,000 at the larger.
                 const std::string markup = PanelOfLabels(39);
                 u64 refused = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     const core::Result<Variant> added = On<gui::Node>(host.Get(), "add", {Text(markup)});
                     if (!added)
                     {
                         EXPECT_EQ(added.Error(), core::ErrorCode::OutOfMemory);
                         ++refused;
                     }
                 }
                 const u64 nodes = s.harness.gui->GetScriptRowLedger()->nodes;
                 // Each add puts in one panel or nothing, so the children and the refusals
                 // together give the number of calls.
                 EXPECT_EQ(host->GetChildCount() + refused, static_cast<u64>(n)) << "a refused build adds nothing";
                 // Whole builds of 40 are counted, so no part of a refused build stands or is
                 // charged. The host is the test's own and is left out.
                 EXPECT_EQ(nodes, 40 * host->GetChildCount());
                 EXPECT_EQ(refused > 0, 40 * static_cast<u64>(n) > gui::Gui::kMaxScriptNodes);
                 // The ancestors the adds walked and the nodes they counted.
                 return Work{s.harness.gui->GetScriptRowLedger()->nodeWork, nodes};
             }},
            {"set: new keys a script writes and reads in the value store", 40000, gui::Gui::kMaxStoreKeysForScripts,
             [](ScriptScene& s, int n) {
                 gui::ValueStore& store = s.harness.gui->GetStore();
                 u64 refused = 0;
                 // Each round can add two entries, one from the set and one from the read, because
                 // reading an unknown key makes an entry as well. The keys asked for are therefore
                 // 2n.
                 for (int i = 0; i < n; ++i)
                 {
                     const core::Result<Variant> set = Facade("set", {Text(Key(i)), Variant(1.0)});
                     if (!set)
                     {
                         EXPECT_EQ(set.Error(), core::ErrorCode::OutOfMemory);
                         ++refused;
                     }
                     // The read succeeds even when the store takes no more keys; a script then
                     // gets an answer without an entry being kept.
                     EXPECT_TRUE(Facade("getNumber", {Text("r" + Key(i))}));
                 }
                 // bindData of a new key makes its entry too.
                 core::Ref<gui::Label> label = guitest::Make<gui::Label>();
                 s.harness.root->AddChild(label.Get());
                 // The key starts with b and has not been used, so this bind needs an entry of its
                 // own and has to share the fate of the other new keys.
                 const core::Result<Variant> bound = On<gui::Node>(label.Get(), "bindData", {Text("text"), Text("b" + Key(n))});
                 EXPECT_EQ(refused > 0, 2 * static_cast<u64>(n) > gui::Gui::kMaxStoreKeysForScripts);
                 // Once a key has been refused the store is full, and a bind to a new key has to
                 // be refused as well; with room left it has to succeed.
                 EXPECT_EQ(static_cast<bool>(bound), refused == 0);
                 if (refused > 0)
                 {
                     EXPECT_FALSE(store.Contains(core::StringView(Key(n - 1).c_str()))) << "a refused key is not added";
                     // Overwriting takes no further entry, so a full store still accepts values
                     // for the keys it has.
                     EXPECT_TRUE(Facade("set", {Text(Key(0)), Variant(2.0)})) << "a known key is still written";
                 }
                 // The entries the hashed lookups looked at.
                 return Work{store.GetEntriesExamined(), store.GetEntryCount()};
             }},
            {"items: a list view's items set from a script", 40000, gui::Gui::kMaxScriptModelRows,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::ListView> view = guitest::Make<gui::ListView>();
                 guitest::Place(view.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(view.Get());
                 const core::PropertyInfo* items = gui::FindProperty(core::TypeInfoOf<gui::ListView>(), "items");
                 EXPECT_NE(items, nullptr);
                 if (items == nullptr)
                     return Work{};
                 const core::ObjectRef self(view.Get(), core::TypeInfoOf<gui::ListView>());
                 // Puts three rows in first, so that a refusal of the long list can be told apart
                 // from a list that was emptied before the check.
                 EXPECT_EQ(items->Set(self, Text("a|b|c")), core::ErrorCode::Ok);
                 const core::ErrorCode set = items->Set(self, Text(Items(n)));
                 const bool fits = static_cast<u64>(n) <= gui::Gui::kMaxScriptModelRows;
                 EXPECT_EQ(set, fits ? core::ErrorCode::Ok : core::ErrorCode::OutOfMemory);
                 // Either the n new rows or the three old ones. A state in between would mean that
                 // the set began to change the model before it knew whether the rows fit.
                 const u64 rows = view->GetModel() != nullptr ? view->GetModel()->RowCount(gui::ModelIndex()) : 0;
                 EXPECT_EQ(rows, fits ? static_cast<u64>(n) : 3u) << "a refused set changes nothing";
                 // The ledger follows the rows that stand: the three first ones are given back
                 // when the long list replaces them.
                 EXPECT_EQ(s.harness.gui->GetScriptRowLedger()->rows, rows);
                 s.harness.Layout();
                 // The metrics are read after a layout and have to match the model, whichever of
                 // the two lists it holds.
                 EXPECT_EQ(view->GetRowMetrics().Size(), rows);
                 // The keys the view's model entered and moved, and the row entries the view built.
                 // The view's model is the item model its items made (the first set always fits).
                 const auto* model = static_cast<const gui::ListItemModel*>(view->GetModel());
                 EXPECT_NE(model, nullptr);
                 return Work{(model != nullptr ? model->GetRowWork() : 0u) + view->GetRowMetrics().GetEntriesBuilt(),
                             s.harness.gui->GetScriptRowLedger()->rows};
             }},
            {"items: a list box's items from markup and from a script", 4000, static_cast<u64>(gui::ListBox::kMaxItems),
             [](ScriptScene& s, int n) {
                 gui::RegisterGuiElementTypes();
                 // The same items are given once through markup and once through the property, so
                 // that both ways in are measured and capped together.
                 const std::string markup = "<ListBox items=\"" + Items(n) + "\"/>";
                 gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0, 0, 0, 0});
                 core::Ref<gui::Node> built = builder.Build(core::StringView(markup.c_str()));
                 gui::ListBox* fromMarkup = core::Cast<gui::ListBox>(static_cast<core::Object*>(built.Get()));
                 // The work and the held count below treat a missing list as zero, so this failure
                 // is reported without a null being followed.
                 EXPECT_NE(fromMarkup, nullptr);
                 core::Ref<gui::ListBox> scripted = guitest::Make<gui::ListBox>();
                 s.harness.root->AddChild(scripted.Get());
                 const core::PropertyInfo* items = gui::FindProperty(core::TypeInfoOf<gui::ListBox>(), "items");
                 EXPECT_NE(items, nullptr);
                 const std::string text = Items(n);
                 const core::ErrorCode set = items != nullptr ? items->Set(core::ObjectRef(scripted.Get(), core::TypeInfoOf<gui::ListBox>()), Text(text))
                                                              : core::ErrorCode::NotFound;
                 // The property refuses a list over the cap as a whole. For the list built from
                 // markup there is no code to look at; its child count is compared with the cap
                 // instead.
                 EXPECT_EQ(set, n <= gui::ListBox::kMaxItems ? core::ErrorCode::Ok : core::ErrorCode::OutOfMemory);
                 // The rows the lists made and the rows they numbered again as children changed.
                 const u64 rows = static_cast<u64>(scripted->GetItemCount()) + scripted->GetRowsRenumbered() +
                                  (fromMarkup != nullptr ? static_cast<u64>(fromMarkup->GetItemCount()) + fromMarkup->GetRowsRenumbered() : 0u);
                 // The larger of the two child counts is held against the cap, so neither way may
                 // go past it.
                 return Work{rows, std::max<u64>(scripted->GetChildCount(),
                                                 fromMarkup != nullptr ? fromMarkup->GetChildCount() : 0u)};
             }},
            {"markup: one document of many list and combo boxes, 1,000 rows each", 4, gui::MarkupBuilder::kMaxListRows,
             [](ScriptScene&, int n) {
                 gui::RegisterGuiElementTypes();
                 const std::string markup = ManyListBoxes(n, 1000);
                 core::Array<gui::ParseProblem> problems;
                 gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0, 0, 0, 0});
                 // Problems found while building are put into this array, which is how markup
                 // learns that rows were left out: the build itself still succeeds.
                 builder.SetProblems(&problems);
                 core::Ref<gui::Node> built = builder.Build(core::StringView(markup.c_str()));
                 EXPECT_TRUE(built);
                 if (!built)
                     return Work{};
                 u64 rows = 0;
                 // Adds up what the lists really hold, whether list box or combo box, since a list
                 // may be made without its rows.
                 for (u64 i = 0; i < built->GetChildCount(); ++i)
                 {
                     core::Object* child = built->GetChild(i);
                     if (gui::ListBox* box = core::Cast<gui::ListBox>(child))
                         rows += static_cast<u64>(box->GetItemCount());
                     else if (gui::ComboBox* combo = core::Cast<gui::ComboBox>(child))
                         rows += static_cast<u64>(combo->GetItemCount());
                 }
                 // 4,000 rows at the smaller size and 16,000 at the larger, counted over the whole
                 // document and not per list.
                 const bool fits = 1000u * static_cast<u64>(n) <= gui::MarkupBuilder::kMaxListRows;
                 // No problem may be reported when the rows fit, and at least one must be when
                 // they do not.
                 EXPECT_EQ(problems.IsEmpty(), fits) << "the lists left out are reported";
                 EXPECT_EQ(built->GetChildCount(), static_cast<u64>(n)) << "a list past the rows is made, empty";
                 // The rows the lists made.
                 return Work{rows, rows};
             }},
            {"items: list boxes a script fills, 5,000 rows each", 8, gui::Gui::kMaxScriptNodes,
             [](ScriptScene& s, int n) {
                 const core::PropertyInfo* items = gui::FindProperty(core::TypeInfoOf<gui::ListBox>(), "items");
                 EXPECT_NE(items, nullptr);
                 if (items == nullptr)
                     return Work{};
                 // Built once and given to every box, 5,000 rows each: 40,000 rows for eight boxes
                 // and 160,000 for thirty-two.
                 const Variant text = Text(Items(5000));
                 u64 rows = 0, refused = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     core::Ref<gui::ListBox> box = guitest::Make<gui::ListBox>();
                     s.harness.root->AddChild(box.Get());
                     const core::ErrorCode set = items->Set(core::ObjectRef(box.Get(), core::TypeInfoOf<gui::ListBox>()), text);
                     refused += set == core::ErrorCode::OutOfMemory ? 1 : 0;
                     // A refused box has no rows, so it adds zero here; the sum is what was
                     // accepted.
                     rows += static_cast<u64>(box->GetItemCount());
                 }
                 EXPECT_EQ(refused > 0, 5000u * static_cast<u64>(n) > gui::Gui::kMaxScriptNodes);
                 // The rows of a list box are nodes, so they count against the script's node cap.
                 // The boxes themselves were made by the test and do not appear in the count.
                 EXPECT_EQ(s.harness.gui->GetScriptRowLedger()->nodes, rows);
                 // The rows the boxes made.
                 return Work{rows, s.harness.gui->GetScriptRowLedger()->nodes};
             }},
            {"new: list models a script makes and keeps", 400, gui::Gui::kMaxScriptModels,
             [](ScriptScene& s, int n) {
                 // The count is read through a function because KeepMade needs it after the
                 // objects are made and while they are still held.
                 return KeepMade(n, core::TypeInfoOf<gui::ListModel>(), [&] { return s.harness.gui->GetScriptRowLedger()->models; });
             }},
            {"new: toast requests a script makes and keeps", 4000, gui::Gui::kMaxScriptRecords,
             [](ScriptScene& s, int n) {
                 // Toast requests and event records are counted in the same ledger entry and share
                 // one cap.
                 return KeepMade(n, core::TypeInfoOf<gui::ToastRequest>(), [&] { return s.harness.gui->GetScriptRowLedger()->records; });
             }},
            {"new: event records a script makes and keeps", 4000, gui::Gui::kMaxScriptRecords,
             [](ScriptScene& s, int n) {
                 return KeepMade(n, core::TypeInfoOf<gui::GuiEventRecord>(), [&] { return s.harness.gui->GetScriptRowLedger()->records; });
             }},
            {"addAction: buttons on one toast request", 8, gui::ToastRequest::kMaxActions,
             [](ScriptScene&, int n) {
                 // A request on the stack, not made by a script constructor. The cap on its
                 // actions is the request's own and does not depend on the ledger.
                 gui::ToastRequest request;
                 u64 refused = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     const core::Result<Variant> added =
                         On<gui::ToastRequest>(&request, "addAction", {Text(Key(i)), Text("Go"), Text("")});
                     refused += added ? 0 : 1;
                 }
                 // Exactly the calls past the cap are refused: the first kMaxActions succeed and
                 // each later one fails.
                 EXPECT_EQ(refused, n > static_cast<int>(gui::ToastRequest::kMaxActions) ? n - gui::ToastRequest::kMaxActions : 0u);
                 return Work{request.actions.Size(), request.actions.Size()};
             }},
            {"bindData: a property of each of many labels bound", 8000, gui::Gui::kMaxScriptBindings,
             [](ScriptScene& s, int n) {
                 u64 refused = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     core::Ref<gui::Label> label = guitest::Make<gui::Label>();
                     s.harness.root->AddChild(label.Get());
                     const core::Result<Variant> bound = On<gui::Node>(label.Get(), "bindData", {Text("text"), Text("title")});
                     if (!bound)
                     {
                         EXPECT_EQ(bound.Error(), core::ErrorCode::OutOfMemory);
                         // A refused bind must leave the label without observers, or the label
                         // would follow a value that the ledger does not count.
                         EXPECT_EQ(label->GetBindingCount(), 0u) << "a refused bind adds nothing";
                         ++refused;
                     }
                 }
                 EXPECT_EQ(refused > 0, static_cast<u64>(n) > gui::Gui::kMaxScriptBindings);
                 // Adds up the bindings that the labels themselves report. This is the work; what
                 // the ledger counts is the held value compared with the cap, so the two sources
                 // are not mixed.
                 u64 bindings = 0;
                 for (u64 i = 0; i < s.harness.root->GetChildCount(); ++i)
                     bindings += s.harness.root->GetChild(i)->GetBindingCount();
                 // The observers the binds made (a value one and a write-back one each).
                 return Work{bindings, s.harness.gui->GetScriptRowLedger()->bindings};
             }},
            {"text: 1 MB label texts a script sets", 10, gui::Gui::kMaxScriptTextBytes,
             [](ScriptScene& s, int n) {
                 const core::PropertyInfo* text = gui::FindProperty(core::TypeInfoOf<gui::Label>(), "text");
                 EXPECT_NE(text, nullptr);
                 if (text == nullptr)
                     return Work{};
                 // 1 shifted left by 20 is 1,048,576 characters of one byte each. The Variant is
                 // built once and set on each label, which keeps its own text and is charged for
                 // it.
                 const Variant megabyte = Text(std::string(1u << 20, 'x'));
                 u64 held = 0, refused = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     core::Ref<gui::Label> label = guitest::Make<gui::Label>();
                     s.harness.root->AddChild(label.Get());
                     const core::ErrorCode set = text->Set(core::ObjectRef(label.Get(), core::TypeInfoOf<gui::Label>()), megabyte);
                     refused += set == core::ErrorCode::OutOfMemory ? 1 : 0;
                     // A refused label still has its empty text and adds nothing, so the sum is
                     // what the ledger has to show.
                     held += label->GetText().Size();
                 }
                 // The shift binds tighter than the comparison: n megabytes are compared with the
                 // cap in bytes.
                 EXPECT_EQ(refused > 0, static_cast<u64>(n) << 20 > gui::Gui::kMaxScriptTextBytes);
                 EXPECT_EQ(s.harness.gui->GetScriptRowLedger()->textBytes, held);
                 // The bytes the labels hold.
                 return Work{held, s.harness.gui->GetScriptRowLedger()->textBytes};
             }},
            {"add: 1 MB rows a script adds to one script-made list model", 10, gui::Gui::kMaxScriptTextBytes,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::ListModel> model = Construct<gui::ListModel>();
                 EXPECT_TRUE(model);
                 if (!model)
                     return Work{};
                 const Variant megabyte = Text(std::string(1u << 20, 'x'));
                 u64 refused = 0;
                 // The loop goes on past the first refusal, and each later add has to be refused
                 // too, since nothing is removed in between.
                 for (int i = 0; i < n; ++i)
                     refused += On<gui::ListModel>(model.Get(), "add", {megabyte}) ? 0 : 1;
                 // The old text of row 0 is given back as the new one of the same length is taken,
                 // so the sum does not change and a full ledger lets the set through.
                 EXPECT_TRUE(On<gui::ListModel>(model.Get(), "set", {Variant(i32(0)), megabyte})) << "a text that replaces its like fits";
                 EXPECT_EQ(refused > 0, static_cast<u64>(n) << 20 > gui::Gui::kMaxScriptTextBytes);
                 u64 held = 0;
                 // Reads the rows back the way a script does. Their lengths have to add up to the
                 // ledger's bytes, the replaced row included.
                 for (i32 i = 0; i < model->ScriptCount(); ++i)
                     held += model->ScriptGet(i).Size();
                 EXPECT_EQ(s.harness.gui->GetScriptRowLedger()->textBytes, held);
                 // The bytes the rows hold.
                 return Work{held, s.harness.gui->GetScriptRowLedger()->textBytes};
             }},
            {"tween: node:tween started on n distinct nodes/properties", 1000, gui::Gui::kMaxScriptTweens,
             [](ScriptScene& s, int n) {
                 // Four properties a node, so both the node and the property tell the tweens apart.
                 const char* const properties[] = {"opacity", "width", "height", "left"};
                 core::Array<core::Ref<gui::Panel>> nodes;
                 for (int i = 0; i < n; ++i)
                 {
                     // A new panel for every fourth tween, so 1,000 tweens run on 250 panels with
                     // the properties 0 to 3 on each.
                     if (i % 4 == 0)
                     {
                         nodes.PushBack(guitest::Make<gui::Panel>());
                         s.harness.root->AddChild(nodes.Back().Get());
                     }
                     EXPECT_TRUE(On<gui::Node>(nodes.Back().Get(), "tween", {Text(properties[i % 4]), Text("5"), Variant(1.0f), Text("linear")}));
                 }
                 gui::ActionRunner* runner = s.harness.gui->GetActionRunner();
                 u64 running = 0;
                 // Counted before a frame has run, because ended actions may still stand in the
                 // runner until then; an action that is done is not counted as running.
                 for (const core::Ref<gui::Action>& action : runner->GetActions())
                     running += action->IsDone() ? 0 : 1;
                 // A start has to look for a running tween of the same node and property and take
                 // its place. Matching the node alone or the property alone would end tweens that
                 // belong to others.
                 EXPECT_EQ(running, static_cast<u64>(n)) << "no start ends another node's or property's tween";
                 s.harness.Step(0.016);
                 // The runner entries the starts' look-ups examined.
                 return Work{runner->GetEntriesExamined(), runner->GetCount()};
             }},
            {"tween: node:tween started n times on one node and property, each taking over", 1000, gui::Gui::kMaxScriptTweens,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::Panel> node = guitest::Make<gui::Panel>();
                 s.harness.root->AddChild(node.Get());
                 core::Ref<gui::Tween> last;
                 // Each start meets the tween of the start before it. Ended tweens that stay in
                 // the list would make each look-up longer than the last.
                 for (int i = 0; i < n; ++i)
                 {
                     core::Result<Variant> made = On<gui::Node>(node.Get(), "tween", {Text("opacity"), Text("0.5"), Variant(1.0f), Text("linear")});
                     EXPECT_TRUE(made);
                     last = Unboxed<gui::Tween>(made);
                 }
                 // Still before the first frame: one action may be running, whatever number of
                 // ended ones the runner has yet to drop.
                 gui::ActionRunner* runner = s.harness.gui->GetActionRunner();
                 u64 running = 0;
                 for (const core::Ref<gui::Action>& action : runner->GetActions())
                     running += action->IsDone() ? 0 : 1;
                 EXPECT_EQ(running, 1u) << "each start ends the one before";
                 // The one that runs has to be the tween handed out last, not an earlier one that
                 // refused to make room.
                 EXPECT_TRUE(last && !last->IsDone());
                 s.harness.Step(0.016);
                 // After a frame the ended tweens are gone from the runner, so what it holds is
                 // one entry and not n.
                 EXPECT_EQ(runner->GetCount(), 1u);
                 return Work{runner->GetEntriesExamined(), runner->GetCount()};
             }},
            {"tween: node:springTo then node:stopAnimation on n distinct nodes", 1000, gui::Gui::kMaxScriptTweens,
             [](ScriptScene& s, int n) {
                 core::Array<core::Ref<gui::Panel>> nodes;
                 for (int i = 0; i < n; ++i)
                 {
                     nodes.PushBack(guitest::Make<gui::Panel>());
                     s.harness.root->AddChild(nodes.Back().Get());
                     EXPECT_TRUE(On<gui::Node>(nodes.Back().Get(), "springTo", {Text("opacity"), Text("0.5"), Variant(170.0f), Variant(26.0f), Variant(1.0f)}));
                 }
                 gui::ActionRunner* runner = s.harness.gui->GetActionRunner();
                 // One spring for each panel, as the node is part of what tells the animations
                 // apart.
                 EXPECT_EQ(runner->GetCount(), static_cast<usize>(n));
                 // A second springTo retargets the running spring rather than starting one.
                 EXPECT_TRUE(On<gui::Node>(nodes[0].Get(), "springTo", {Text("opacity"), Text("0.2"), Variant(170.0f), Variant(26.0f), Variant(1.0f)}));
                 // Unchanged by the second call on the first panel. A second spring for the same
                 // property would fight the first over its value.
                 EXPECT_EQ(runner->GetCount(), static_cast<usize>(n));
                 for (const core::Ref<gui::Panel>& node : nodes)
                 {
                     // Stopping answers true when there was something to stop. TryGet yields null
                     // for another type, so the answer is checked to be a bool before it is read.
                     const core::Result<Variant> stopped = On<gui::Node>(node.Get(), "stopAnimation", {Text("opacity")});
                     EXPECT_TRUE(stopped && stopped.Value().TryGet<bool>() != nullptr && *stopped.Value().TryGet<bool>());
                 }
                 s.harness.Step(0.016);
                 EXPECT_EQ(runner->GetCount(), 0u);
                 // The runner is empty by now, so n is given as the held count: that many springs
                 // stood at the same time before they were stopped.
                 return Work{runner->GetEntriesExamined(), static_cast<u64>(n)};
             }},
        };
        return rows;
    }
} // namespace

namespace
{
    // Each row at n and 4n, each in a scene of its own: its work grows at most five times, and a
    // capped kind holds no more than its cap at either size.
    void ExpectRowsGrowInStep(const std::vector<Row>& rows)
    {
        // The two sizes of a row run one after the other, each in its own block, so that the first
        // scene and its current context are gone before the second is made. Nothing counted or
        // held in the first run can reach the second.
        for (const Row& row : rows)
        {
            Work small, large;
            {
                ScriptScene scene;
                small = row.run(scene, row.n);
            }
            {
                ScriptScene scene;
                large = row.run(scene, 4 * row.n);
            }
            // Printed for every row, passed or not, so the figures can be read even when the limit
            // is kept.
            std::printf("%s: %llu at %d, %llu at %d\n", row.what, static_cast<unsigned long long>(small.work), row.n,
                        static_cast<unsigned long long>(large.work), 4 * row.n);
            // A linear count of 1,000 becomes 4,000 and passes the limit of 5,000. A sort passes
            // as well: 2,000 x 11 against 8,000 x 13 is a factor of 4.7. Quadratic work grows
            // sixteenfold and fails. The floor of 1 keeps a small run without work from demanding
            // zero of the large one.
            EXPECT_LE(large.work, 5 * std::max<u64>(small.work, 1)) << row.what << ": " << small.work << " at " << row.n
                                                                     << ", " << large.work << " at " << 4 * row.n;
            if (row.cap > 0)
            {
                // Both sizes are held to the cap, so a kind that goes past its cap at the smaller
                // size is found as well.
                EXPECT_LE(small.held, row.cap) << row.what << " at " << row.n;
                EXPECT_LE(large.held, row.cap) << row.what << " at " << 4 * row.n;
            }
        }
    }
} // namespace

TEST(Growth, RepeatableGuiWorkGrowsInStepAndCappedKindsStayCapped)
{
    ExpectRowsGrowInStep(Rows());
}

TEST(Growth, NodesAScriptBuiltGiveTheirShareBackWhenTheyGo)
{
    // Building, destroying and building again never reaches the cap: the count is of live nodes.
    ScriptScene scene;
    gui::RegisterGuiElementTypes();
    core::Ref<BuildingPanel> host = guitest::Make<BuildingPanel>();
    scene.harness.root->AddChild(host.Get());
    // 999 labels and the panel are 1,000 nodes, which is the count expected after each build.
    const std::string markup = PanelOfLabels(999);
    const u64 cap = gui::Gui::kMaxScriptNodes;
    // Together the rounds build three times the cap. If removed nodes were not given back, an add
    // would be refused after about a third of them.
    for (u64 round = 0; round < 3 * cap / 1000; ++round)
    {
        const core::Result<Variant> added = On<gui::Node>(host.Get(), "add", {Text(markup)});
        // Ends the test at the first refusal, as the checks after it would only repeat the same
        // failure for each later round.
        ASSERT_TRUE(added) << "round " << round;
        EXPECT_EQ(scene.harness.gui->GetScriptRowLedger()->nodes, 1000u);
        // The nodes have to leave the ledger at once with the removal; no frame is stepped between
        // the two checks.
        host->RemoveAllChildren();
        EXPECT_EQ(scene.harness.gui->GetScriptRowLedger()->nodes, 0u);
    }
    // A single build larger than the cap is refused whole.
    const core::Result<Variant> huge = On<gui::Node>(host.Get(), "add", {Text(PanelOfLabels(static_cast<int>(cap)))});
    // The markup holds cap + 1 nodes: as many labels as the cap allows and the panel around them.
    // The result is asked for its error just when it has failed, hence the assertion before.
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.Error(), core::ErrorCode::OutOfMemory);
    EXPECT_EQ(host->GetChildCount(), 0u);
    EXPECT_EQ(scene.harness.gui->GetScriptRowLedger()->nodes, 0u);
}

namespace
{
    // Work of per-widget kinds a script can grow on one widget, counted at n and 4n: the work a
    // call does over what the widget already holds (the names an add searches), and what it holds
    // afterwards against the kind's cap.
    struct WidgetRow
    {
        const char* what;
        int n;
        // Unlike the rows of scenes, each of these kinds has a cap, and it is checked without a
        // special meaning for zero.
        u64 cap;
        // Runs on a new label for each size, passed as its base, so the counters of the widget
        // start with the row's own calls.
        std::function<Work(gui::UIWidget&, int)> run;
    };

    // A script handler that answers nothing.
    class QuietDelegate final : public script::IScriptDelegate
    {
    public:
        // Succeeds with an empty value whatever it is given, so a handler changes nothing about
        // the event or the command that reaches it.
        core::Result<Variant> Invoke(core::Span<Variant>) override { return Variant(); }
    };
    // Makes a new delegate at each call. Two handlers are therefore different objects, and adding
    // one cannot be taken for adding the same handler twice.
    Variant Handler()
    {
        return Variant(core::Ref<script::IScriptDelegate>(core::MakeRef<QuietDelegate>(core::DefaultAllocator()).Get()),
                       core::TypeInfoOf<script::IScriptDelegate>());
    }

    // Adds n handlers through the script method, then runs what they answer there once; the work
    // is the records that run looked at, and what the node holds afterwards is checked.
    template <class Count, class Run>
    Work AddHandlers(gui::UIWidget& widget, int n, const char* method, const char* name, Count&& count, Run&& run)
    {
        // Both kinds of handler are limited in the same way, so the loop and the check of the
        // refusals are shared, and the method name and the run are passed in.
        u64 refused = 0;
        for (int i = 0; i < n; ++i)
        {
            const core::Result<Variant> added = On<gui::Node>(&widget, method, {Text(name), Handler()});
            if (!added)
            {
                EXPECT_EQ(added.Error(), core::ErrorCode::OutOfMemory);
                ++refused;
            }
        }
        // The first kMaxScriptHandlers adds succeed and the rest are refused, so the number of
        // refusals is known exactly.
        EXPECT_EQ(refused, n > static_cast<int>(gui::Node::kMaxScriptHandlers) ? n - gui::Node::kMaxScriptHandlers : 0u);
        // Read after the adds, so that the work is what a single run walks through. It is bounded
        // by the handlers held, not by the handlers asked for.
        const u64 before = widget.GetHandlersWalked();
        run(widget);
        return Work{widget.GetHandlersWalked() - before, count(widget)};
    }

    const std::vector<WidgetRow>& WidgetRows()
    {
        static const std::vector<WidgetRow> rows = {
            {"addClass: distinct names on one widget", 1000, gui::UIWidget::kMaxClasses,
             [](gui::UIWidget& widget, int n) {
                 Work work;
                 for (int i = 0; i < n; ++i)
                 {
                     const core::Result<Variant> added = On<gui::UIWidget>(&widget, "addClass", {Text(Key(i))});
                     // Whether an add succeeds depends just on how many came before it, as the
                     // names are all different: below the cap it must, from the cap on it must
                     // not.
                     EXPECT_EQ(static_cast<bool>(added), static_cast<usize>(i) < gui::UIWidget::kMaxClasses) << i;
                     if (!added)
                     {
                         EXPECT_EQ(added.Error(), core::ErrorCode::OutOfMemory);
                     }
                 }
                 // The names the adds compared.
                 work.work = widget.GetNamesExamined();
                 // Refused names have left nothing behind, so this is the cap itself at both sizes
                 // when n is above it.
                 work.held = widget.GetClassCount();
                 return work;
             }},
            {"toggleClass: distinct names on one widget, then each toggled off", 2000, gui::UIWidget::kMaxClasses,
             [](gui::UIWidget& widget, int n) {
                 Work work;
                 // The answers are not looked at here, because toggles past the cap are refused on
                 // purpose; the count after the loop shows the outcome.
                 for (int i = 0; i < n; ++i)
                     On<gui::UIWidget>(&widget, "toggleClass", {Text(Key(i))});
                 // Taken at the fullest moment, before the second round takes names away again.
                 work.held = widget.GetClassCount();
                 for (int i = 0; i < n; ++i)
                     On<gui::UIWidget>(&widget, "toggleClass", {Text(Key(i))});
                 // The names held go the second time round, and the room they leave takes later ones.
                 const u64 cap = gui::UIWidget::kMaxClasses;
                 // With a cap of 256 and n = 2,000, the first round keeps k0 to k255. The second
                 // takes those away one after another, and then k256 to k511 find room, so 256
                 // names are held at the end: the smaller of 2,000 - 256 and 256.
                 EXPECT_EQ(widget.GetClassCount(), static_cast<u64>(n) <= cap ? 0u : std::min<u64>(n - cap, cap));
                 EXPECT_FALSE(widget.HasClass(core::StringView("k0")));
                 work.work = widget.GetNamesExamined();
                 return work;
             }},
            {"on: listeners of one event on one node", 1000, gui::Node::kMaxScriptHandlers,
             [](gui::UIWidget& widget, int n) {
                 return AddHandlers(
                     widget, n, "on", "click", [](const gui::Node& node) { return u64(node.GetListenerCount()); },
                     [](gui::Node& node) {
                         // One event reaches all the listeners, so the handlers walked are those
                         // the node holds.
                         gui::GuiEvent click(gui::event::kClick);
                         node.DispatchEvent(click);
                     });
             }},
            {"onCommand: handlers of one command on one node", 1000, gui::Node::kMaxScriptHandlers,
             [](gui::UIWidget& widget, int n) {
                 return AddHandlers(
                     widget, n, "onCommand", "go", [](const gui::Node& node) { return u64(node.GetCommandHandlerCount()); },
                     [](gui::Node& node) {
                         gui::CommandInvocation go;
                         // The name has to be the one the handlers were added under, or the run
                         // would find none to call.
                         go.name = "go";
                         EXPECT_TRUE(node.RunCommandHandlers(go));
                     });
             }},
            {"class list: one list of distinct words", 1000, gui::UIWidget::kMaxClasses,
             [](gui::UIWidget& widget, int n) {
                 // The names are separated by spaces and one stands at the end, so the list is
                 // read as n words.
                 std::string words;
                 for (int i = 0; i < n; ++i)
                     words += Key(i) + " ";
                 widget.AddClasses(core::StringView(words.c_str()));
                 // The list's words past the cap are dropped; the first ones stay in order.
                 EXPECT_TRUE(widget.HasClass(core::StringView("k0")));
                 // Both sizes lie above the cap, so the last word is among those left out.
                 EXPECT_FALSE(widget.HasClass(core::StringView(Key(n - 1).c_str())));
                 // The names the adds compared: the words past the cap are not searched for.
                 return Work{widget.GetNamesExamined(), widget.GetClassCount()};
             }},
        };
        return rows;
    }
} // namespace

TEST(Growth, PerWidgetKindsAScriptGrowsStayCapped)
{
    // Two runs per row, as for the scenes, but with a label of their own and with the cap checked
    // at once for each size.
    for (const WidgetRow& row : WidgetRows())
    {
        Work sizes[2];
        for (int size = 0; size < 2; ++size)
        {
            // Made inside the loop, so the label and the ledger of the first size are gone before
            // the second begins.
            ScriptScene scene;
            core::Ref<gui::Label> widget = guitest::Make<gui::Label>();
            scene.harness.root->AddChild(widget.Get());
            sizes[size] = row.run(*widget, size == 0 ? row.n : 4 * row.n);
            EXPECT_LE(sizes[size].held, row.cap) << row.what;
        }
        EXPECT_LE(sizes[1].work, 5 * std::max<u64>(sizes[0].work, 1))
            << row.what << ": " << sizes[0].work << " at " << row.n << ", " << sizes[1].work << " at " << 4 * row.n;
    }
}

namespace
{
    // A kind of holder of a script's text: set puts the text into holder i (made on the way) and
    // answers the setter's code, read answers what holder i holds, drop lets every holder go (or
    // takes its text back).
    struct TextHolderCase
    {
        const char* what;
        std::function<core::ErrorCode(ScriptScene&, int, const Variant&)> set;
        // Answers zero for a holder whose text was refused. The unit differs between the cases:
        // some answer bytes, others the number of things held, since zero is the value that
        // counts.
        std::function<u64(ScriptScene&, int)> read;
        // Must give back the bytes of the holders before the scene ends, because the ledger that
        // counts them belongs to the scene's GUI.
        std::function<void(ScriptScene&)> drop;
    };

    // The record a script's constructor of T makes, kept by the harness.
    template <class T>
    struct MadeRecords
    {
        // The records live here and not in the scene. They have to be cleared by the case that
        // made them, or they would still be counted when the next part begins.
        std::vector<Variant> made;
        T* At(int i)
        {
            // Makes the records up to and including i. After the first hundred, or after a
            // clearing, asking for holder 200 makes all the ones before it as well.
            while (made.size() <= static_cast<usize>(i))
            {
                core::Result<Variant> record = core::TypeInfoOf<T>()->constructors[0].Invoke(core::Span<Variant>());
                EXPECT_TRUE(record);
                // A failed construction still takes its place in the list. Without that the loop
                // would not end, and TryGet answers null for such an entry.
                made.push_back(record ? std::move(record.Value()) : Variant());
            }
            return made[static_cast<usize>(i)].TryGet<T>();
        }
    };

    template <class T>
    core::ErrorCode SetField(T* record, const char* name, const Variant& text)
    {
        const core::PropertyInfo* property = gui::FindProperty(core::TypeInfoOf<T>(), name);
        EXPECT_NE(property, nullptr) << name;
        // Covers a record that could not be made as well as a name without a property; both have
        // been reported as failures by then.
        if (record == nullptr || property == nullptr)
            return core::ErrorCode::NotFound;
        return property->Set(core::ObjectRef(record, core::TypeInfoOf<T>()), text);
    }

    template <class W>
    core::ErrorCode SetOnNew(ScriptScene& s, const char* name, const Variant& text)
    {
        // The widget is added before the text is set and stays even when the text is refused.
        // Holder i is therefore child i of the root, which is how the cases read it back.
        core::Ref<W> widget = guitest::Make<W>();
        s.harness.root->AddChild(widget.Get());
        const core::PropertyInfo* property = gui::FindProperty(core::TypeInfoOf<W>(), name);
        EXPECT_NE(property, nullptr) << name;
        return property != nullptr ? property->Set(core::ObjectRef(widget.Get(), core::TypeInfoOf<W>()), text)
                                   : core::ErrorCode::NotFound;
    }
} // namespace

TEST(Growth, ScriptTextsCountInBytesAndGoBackWithTheirHolders)
{
    // 100 holders of 1 MB each: those past the GUI's text bytes are refused and add nothing; the
    // bytes go back when their holders go.
    static MadeRecords<gui::ToastRequest> requests;
    // Static, because the functions in the table capture nothing and still have to reach the same
    // records between their calls.
    static MadeRecords<gui::GuiEventRecord> events;
    const TextHolderCase cases[] = {
        {"label text", [](ScriptScene& s, int, const Variant& text) { return SetOnNew<gui::Label>(s, "text", text); },
         [](ScriptScene& s, int i) { return u64(core::Cast<gui::Label>(s.harness.root->GetChild(u64(i)))->GetText().Size()); },
         [](ScriptScene& s) { s.harness.root->RemoveAllChildren(); }},
        {"list box items", [](ScriptScene& s, int, const Variant& text) { return SetOnNew<gui::ListBox>(s, "items", text); },
         [](ScriptScene& s, int i) { return u64(core::Cast<gui::ListBox>(s.harness.root->GetChild(u64(i)))->GetItems().Size()); },
         [](ScriptScene& s) { s.harness.root->RemoveAllChildren(); }},
        {"store text", [](ScriptScene&, int i, const Variant& text) {
             // The key is new for each i, so the store is charged for the key as well as for the
             // text.
             const core::Result<Variant> set = Facade("set", {Text(Key(i)), text});
             return set ? core::ErrorCode::Ok : set.Error();
         },
         [](ScriptScene& s, int i) {
             const Variant value = s.harness.gui->GetStore().Peek(core::StringView(Key(i).c_str()));
             // A refused set leaves no value, or one that is not a text; TryGet answers null then
             // and the length counts as zero.
             const core::WideString* text = value.TryGet<core::WideString>();
             return text != nullptr ? u64(text->Size()) : 0u;
         },
         [](ScriptScene&) {
             // Puts a number over each text. The entries stay and keep their keys, so a few bytes
             // per key are still counted after this.
             for (int i = 0; i < 100; ++i)
                 EXPECT_TRUE(Facade("set", {Text(Key(i)), Variant(1.0)})) << "a smaller value always fits";
         }},
        {"toast request title", [](ScriptScene&, int i, const Variant& text) { return SetField(requests.At(i), "title", text); },
         [](ScriptScene&, int i) { return u64(requests.At(i)->title.Size()); }, [](ScriptScene&) { requests.made.clear(); }},
        {"event record text", [](ScriptScene&, int i, const Variant& text) { return SetField(events.At(i), "text", text); },
         [](ScriptScene&, int i) { return u64(events.At(i)->text.Size()); }, [](ScriptScene&) { events.made.clear(); }},
    };
    const Variant megabyte = Text(std::string(1u << 20, 'x'));
    for (const TextHolderCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScriptScene scene;
        gui::ScriptRowLedger* ledger = scene.harness.gui->GetScriptRowLedger();
        int set = 0;
        for (int i = 0; i < 100; ++i)
        {
            // Taken before each set, so that a refusal can be checked to the byte against the
            // state right before it.
            const u64 before = ledger->textBytes;
            const core::ErrorCode code = c.set(scene, i, megabyte);
            if (code == core::ErrorCode::Ok)
            {
                ++set;
                // At least the megabyte has to be added. More is allowed, since a holder may be
                // charged for its key too.
                EXPECT_GE(ledger->textBytes, before + (1u << 20));
                continue;
            }
            EXPECT_EQ(code, core::ErrorCode::OutOfMemory) << i;
            EXPECT_EQ(ledger->textBytes, before) << "a refused text adds nothing";
            // The holder itself may exist, but without the text: a refusal has to come before the
            // text is stored and not after it.
            EXPECT_EQ(c.read(scene, i), 0u) << "a refused text is not set";
        }
        // Each holder's text is 1 MB (a store key's few bytes with it).
        EXPECT_GE(static_cast<u64>(set) + 1, gui::Gui::kMaxScriptTextBytes >> 20);
        // Together with the check above, the number of texts taken is the cap in whole megabytes
        // or one less. The last one may fail to fit because of the few bytes the keys take.
        EXPECT_LE(static_cast<u64>(set), gui::Gui::kMaxScriptTextBytes >> 20);
        EXPECT_LE(ledger->textBytes, gui::Gui::kMaxScriptTextBytes);
        c.drop(scene);
        // 800 bytes for 100 holders leave room for short keys such as k99 that stay in the store,
        // but not for a single one of the texts.
        EXPECT_LE(ledger->textBytes, 100u * 8u) << "the texts' bytes went back";
        // Holder 200 has not been used before, so this is a new text and not a replacement of one
        // that already fits.
        EXPECT_EQ(c.set(scene, 200, megabyte), core::ErrorCode::Ok) << "room again";
        c.drop(scene);
    }
}

namespace
{
    // Names no property-table row holds (as markup attributes of unknown names become), found
    // through the list's name index once it is long.
    std::string Unlisted(int i) { return "x-data-" + std::to_string(i); }

    // A list's look-ups of such names counted at n and 4n: the entries compared or filed in the
    // index, which grow in step with the names when each look-up after the index is made reads
    // one entry.
    struct DeclarationRow
    {
        // Names the row in the failure messages; the rows here print nothing otherwise.
        const char* what;
        int n;
        // Makes its own list, so it needs no scene, and answers the entries examined on the way.
        std::function<u64(int)> run;
    };

    const std::vector<DeclarationRow>& DeclarationRows()
    {
        static const std::vector<DeclarationRow> rows = {
            {"set: distinct names set, each set again and read back", 2000,
             [](int n) {
                 gui::StyleDeclarationList list;
                 // Adds the names. Each add has to make sure that its name is not there yet, which
                 // is a look-up in a list that grows with each step.
                 for (int i = 0; i < n; ++i)
                     list.SetDeclarationText(core::StringView(Unlisted(i).c_str()), "1", false);
                 // Sets each name again, those with an even number as important. The values become
                 // "2" and the list keeps its length.
                 for (int i = 0; i < n; ++i)
                     list.SetDeclarationText(core::StringView(Unlisted(i).c_str()), "2", i % 2 == 0);
                 for (int i = 0; i < n; ++i)
                 {
                     const gui::StyleDeclaration* d = list.FindDeclaration(core::StringView(Unlisted(i).c_str()));
                     EXPECT_NE(d, nullptr) << i;
                     if (d != nullptr)
                     {
                         EXPECT_EQ(std::string(d->text.CStr()), "2");
                     }
                 }
                 // The second set replaced the entries and did not add a second one under the same
                 // name.
                 EXPECT_EQ(list.Declarations().Size(), static_cast<usize>(n));
                 // A normal declaration keeps its place against an important one.
                 list.SetDeclarationText(core::StringView(Unlisted(0).c_str()), "3", false);
                 // Number 0 was set as important, so the normal "3" does not take its place and
                 // "2" is still read.
                 EXPECT_EQ(std::string(list.FindDeclaration(core::StringView(Unlisted(0).c_str()))->text.CStr()), "2");
                 return list.GetEntriesExamined();
             }},
            {"miss: names never set, and table names undeclared, looked up in a long list", 2000,
             [](int n) {
                 gui::StyleDeclarationList list;
                 for (int i = 0; i < n; ++i)
                     list.SetDeclarationText(core::StringView(Unlisted(i).c_str()), "1", false);
                 for (int i = 0; i < n; ++i)
                 {
                     // Numbers n to 2n - 1 were not set. A search along the list would compare all
                     // n entries before giving up, which makes a miss the most costly look-up.
                     EXPECT_EQ(list.FindDeclaration(core::StringView(Unlisted(n + i).c_str())), nullptr);
                     // A name from the property table, which takes a different way from the
                     // unlisted names and must not walk the list either.
                     EXPECT_EQ(list.FindDeclaration("width"), nullptr);
                 }
                 return list.GetEntriesExamined();
             }},
            {"copy: a shared list written once per copy, then read", 1000,
             [](int n) {
                 gui::StyleDeclarationList list;
                 for (int i = 0; i < n; ++i)
                     list.SetDeclarationText(core::StringView(Unlisted(i).c_str()), "1", false);
                 // Each copy owns its entries at its first write: the copy's index is made again
                 // by its own look-ups, never per look-up.
                 u64 examined = 0;
                 // The number of copies is the same at both sizes, so the work may grow with the
                 // length of the list alone.
                 for (int round = 0; round < 4; ++round)
                 {
                     gui::StyleDeclarationList copy(list);
                     // The counter is read from the copy itself, so whatever it starts with is
                     // left out and the original's own work is added once at the end.
                     const u64 before = copy.GetEntriesExamined();
                     // The first write is where the copy stops sharing its entries with the
                     // original.
                     copy.SetDeclarationText(core::StringView(Unlisted(round).c_str()), "2", false);
                     for (int i = 0; i < n; ++i)
                         EXPECT_NE(copy.FindDeclaration(core::StringView(Unlisted(i).c_str())), nullptr);
                     // The entry changed in the copy has to keep its old text in the original, or
                     // the two would still share it.
                     EXPECT_EQ(std::string(list.FindDeclaration(core::StringView(Unlisted(round).c_str()))->text.CStr()), "1")
                         << "the list shared keeps its text";
                     examined += copy.GetEntriesExamined() - before;
                 }
                 return examined + list.GetEntriesExamined();
             }},
            {"remove: one name removed from the middle, then every name read", 2000,
             [](int n) {
                 gui::StyleDeclarationList list;
                 for (int i = 0; i < n; ++i)
                     list.SetDeclarationText(core::StringView(Unlisted(i).c_str()), "1", false);
                 // The entries behind the removed one change their places, so whatever the index
                 // has filed for them must be brought up to date before the next look-up.
                 list.Remove(core::StringView(Unlisted(n / 2).c_str()));
                 EXPECT_EQ(list.FindDeclaration(core::StringView(Unlisted(n / 2).c_str())), nullptr);
                 // Reads each name that is left, before and behind the gap. An index that still
                 // held the old places would miss or find the wrong entry for the second half.
                 for (int i = 0; i < n; ++i)
                     if (i != n / 2)
                     {
                         EXPECT_NE(list.FindDeclaration(core::StringView(Unlisted(i).c_str())), nullptr) << i;
                     }
                 return list.GetEntriesExamined();
             }},
        };
        return rows;
    }
} // namespace

TEST(Growth, DeclarationLookUpsOfUnlistedNamesGrowInStep)
{
    for (const DeclarationRow& row : DeclarationRows())
    {
        const u64 small = row.run(row.n);
        const u64 large = row.run(4 * row.n);
        // A counter that stayed at zero would satisfy the limit below without showing anything.
        EXPECT_GT(small, 0u) << row.what;
        EXPECT_LE(large, 5 * std::max<u64>(small, 1))
            << row.what << ": " << small << " entries at " << row.n << ", " << large << " at " << 4 * row.n;
    }
}

// A list box's rows set from markup and from a script below its cap, and a row appended one at a
// time: each row is numbered when it is made, never again by the later appends.
TEST(Growth, ListBoxRowsSetOrAppendedAreNumberedOnce)
{
    u64 work[2] = {0, 0};
    const int n = 2000;
    for (int size = 0; size < 2; ++size)
    {
        // 2,000 and 8,000 rows. The assertion after it keeps the larger size under the cap, since
        // rows left out there would make the growth look smaller than it is.
        const int count = size == 0 ? n : 4 * n;
        ASSERT_LE(count, gui::ListBox::kMaxItems);
        ScriptScene s;
        gui::RegisterGuiElementTypes();
        const std::string markup = "<ListBox items=\"" + Items(count) + "\"/>";
        gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0, 0, 0, 0});
        core::Ref<gui::Node> built = builder.Build(core::StringView(markup.c_str()));
        gui::ListBox* fromMarkup = core::Cast<gui::ListBox>(static_cast<core::Object*>(built.Get()));
        ASSERT_NE(fromMarkup, nullptr);
        core::Ref<gui::ListBox> scripted = guitest::Make<gui::ListBox>();
        s.harness.root->AddChild(scripted.Get());
        const core::PropertyInfo* items = gui::FindProperty(core::TypeInfoOf<gui::ListBox>(), "items");
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(items->Set(core::ObjectRef(scripted.Get(), core::TypeInfoOf<gui::ListBox>()), Text(Items(count))),
                  core::ErrorCode::Ok);
        // The third list gets its rows one call at a time. Numbering all rows again at each append
        // would add about n squared over 2, two million for 2,000 rows, to the few thousand that
        // are made.
        core::Ref<gui::ListBox> appended = guitest::Make<gui::ListBox>();
        s.harness.root->AddChild(appended.Get());
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(appended->AddItem(core::StringView(Key(i).c_str())));
        // The same checks for the three ways of filling a list, and their counts go into one sum
        // per size.
        for (gui::ListBox* box : {fromMarkup, scripted.Get(), appended.Get()})
        {
            EXPECT_EQ(box->GetItemCount(), count);
            ASSERT_NE(box->GetItem(count - 1), nullptr);
            EXPECT_EQ(box->GetItem(count - 1)->GetIndex(), count - 1) << "the last row knows its place";
            // The rows made and the rows numbered again as the children changed.
            work[size] += static_cast<u64>(box->GetItemCount()) + box->GetRowsRenumbered();
        }
    }
    // With each row numbered once the sums are 3 x 2,000 = 6,000 and 3 x 8,000 = 24,000, a factor
    // of four.
    EXPECT_LE(work[1], 5 * work[0]) << work[0] << " at " << n << ", " << work[1] << " at " << 4 * n;
}

// Deep trees: selector matches, layout passes and markup depth, counted at n and 4n levels.
namespace
{
    // A chain of n widgets of tag "panel", the outermost of class z and the next of class y, so
    // that the rules below find their ancestors in the wrong order and match nothing.
    gui::UIWidget* PanelChain(gui::Node& parent, int n)
    {
        // Answers the lowest panel, as a raw pointer that the tree keeps alive. Without panels,
        // for n = 0, the answer would be null.
        gui::Node* at = &parent;
        gui::UIWidget* last = nullptr;
        for (int i = 0; i < n; ++i)
        {
            core::Ref<gui::UIWidget> panel = guitest::Make<gui::UIWidget>();
            panel->SetTag("panel");
            // z sits above y. A rule that asks for .y .z needs z inside y, so it does not match
            // here, though both classes are found on the way up. A rule that asks for .z panel
            // matches from the second panel down.
            if (i < 2)
                panel->AddClass(i == 0 ? "z" : "y");
            at->AddChild(panel.Get());
            at = last = panel.Get();
        }
        return last;
    }

    // The levels of the tree under node, node's own level 1, walked without recursion.
    u64 LevelsOf(gui::Node& node)
    {
        // A list of nodes still to visit takes the place of recursion, so the walk needs no stack
        // per level and can be used on the deepest trees of these tests.
        std::vector<std::pair<gui::Node*, u64>> pending{{&node, 1}};
        u64 deepest = 0;
        while (!pending.empty())
        {
            // Copied before the entry is taken off the list, and still valid when the children are
            // pushed behind it.
            const auto [at, level] = pending.back();
            pending.pop_back();
            deepest = std::max(deepest, level);
            for (u64 i = 0; i < at->GetChildCount(); ++i)
                pending.emplace_back(at->GetChild(i), level + 1);
        }
        return deepest;
    }

    // Opens n tags and closes as many: for Window and 2 the result is
    // <Window><Window></Window></Window>.
    std::string Nested(const char* tag, int n)
    {
        std::string markup;
        for (int i = 0; i < n; ++i)
            markup += std::string("<") + tag + ">";
        for (int i = 0; i < n; ++i)
            markup += std::string("</") + tag + ">";
        return markup;
    }

    // n rules that differ in their declarations alone, and one that matches.
    std::string SameLeftPartRules(int n)
    {
        // The first rule matches in the chain above and gives the tests a visible result. The
        // others share the same left parts and differ in the name of the custom property alone.
        std::string sheet = ".z panel { height: 4px }";
        for (int i = 0; i < n; ++i)
            sheet += " .y .z panel panel { --v" + std::to_string(i) + ": 1 }";
        return sheet;
    }

    const std::vector<Row>& DeepRows()
    {
        static const std::vector<Row> rows = {
            {"selector: .y .z panel panel panel and .y .z panel panel over n nested panels, a style pass (candidates tried per panel)",
             48, 0,
             [](ScriptScene& s, int n) {
                 gui::StyleEngine engine;
                 engine.SetThemeSheet(gui::StyleSheet::Parse(
                     ".y .z panel panel panel { opacity: 0.5 } .y .z panel panel { width: 3px } .z panel { height: 4px }",
                     "theme", nullptr));
                 gui::UIWidget* deepest = PanelChain(*s.harness.root, n);
                 engine.Update(*s.harness.root);
                 // Height 4 comes from the last rule, which the deepest panel matches because z is
                 // above it.
                 EXPECT_EQ(deepest->GetComputedStyle()->height.value, 4.0f) << "an honest rule still matches";
                 // The width belongs to the rules that need z inside y. Reading 3 here would mean
                 // that the order of the ancestors was ignored.
                 EXPECT_NE(deepest->GetComputedStyle()->width.value, 3.0f) << "the ancestors come in the wrong order";
                 EXPECT_GT(engine.GetSelectorWork(), 0u) << "the matches are counted";
                 // The work is divided by the number of panels. With four times the depth each
                 // panel may try up to five times the candidates, where trying every pairing of
                 // ancestors again at each level would go far beyond that.
                 return Work{engine.GetSelectorWork() / static_cast<u64>(n), 0};
             }},
            {"selector rules: n rules .y .z panel panel over n nested panels, a style pass (candidates tried)", 64, 0,
             [](ScriptScene& s, int n) {
                 gui::StyleEngine engine;
                 // Rules and panels both grow with n, from 64 to 256, so the pairs of the two grow
                 // sixteenfold. The total is held to five, which requires that the rules with
                 // equal left parts share their matching.
                 engine.SetThemeSheet(gui::StyleSheet::Parse(core::StringView(SameLeftPartRules(n).c_str()), "theme", nullptr));
                 gui::UIWidget* deepest = PanelChain(*s.harness.root, n);
                 engine.Update(*s.harness.root);
                 EXPECT_EQ(deepest->GetComputedStyle()->height.value, 4.0f) << "an honest rule still matches";
                 return Work{engine.GetSelectorWork(), 0};
             }},
            {"layout: n nested markup windows, the first layout and a resize (contents measured)", 128, 0,
             [](ScriptScene& s, int n) {
                 gui::RegisterGuiElementTypes();
                 gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0, 0, 0, 0});
                 core::Ref<gui::Node> built = builder.Build(core::StringView(Nested("Window", n).c_str()));
                 EXPECT_TRUE(built);
                 if (!built)
                     return Work{};
                 s.harness.root->AddChild(built.Get());
                 s.harness.Layout();
                 // The first layout. The counter holds the last layout alone, so it is read after
                 // each of the two and added up here.
                 u64 measured = s.harness.root->GetLastMeasured();
                 gui::Window* outer = core::Cast<gui::Window>(static_cast<core::Object*>(built.Get()));
                 EXPECT_NE(outer, nullptr);
                 if (outer == nullptr)
                     return Work{};
                 // Makes the outermost window smaller by 40 and 30, which changes the space that
                 // is passed down through all the levels.
                 outer->SetWindowSize({outer->GetSize().x - 40.0f, outer->GetSize().y - 30.0f});
                 s.harness.Layout();
                 EXPECT_GT(s.harness.root->GetLastMeasured(), 0u) << "the resize measures again";
                 measured += s.harness.root->GetLastMeasured();
                 // If each level measured its contents twice, and these theirs again, the number
                 // would double per level and could not be reached for 512 windows. The limit
                 // requires a fixed number of measurements per window.
                 return Work{measured, 0};
             }},
            {"depth: n nested markup expanders added under a chain of 500 panels (levels built; levels held)", 120,
             gui::MarkupBuilder::kMaxDepth,
             [](ScriptScene& s, int n) {
                 gui::RegisterGuiElementTypes();
                 // The 500 panels come from the test and not from a script, so they use up levels
                 // without being counted as script nodes.
                 gui::UIWidget* deepest = PanelChain(*s.harness.root, 500);
                 gui::MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, gui::LengthContext{16.0f, 16.0f, 0, 0, 0, 0});
                 // The builder is told how deep the place is where its result will stand. Its own
                 // limit then covers the levels above as well as those it builds.
                 core::Ref<gui::Node> built =
                     builder.Build(core::StringView(Nested("Expander", n).c_str()), gui::MarkupBuilder::DepthUnder(deepest));
                 EXPECT_TRUE(built);
                 if (!built)
                     return Work{};
                 deepest->AddChild(built.Get());
                 const u64 nodes = LevelsOf(*built);
                 // The built levels are the work. The levels of the whole tree, from the root
                 // through the 500 panels to the last expander, are what has to stay within the
                 // cap.
                 return Work{nodes, LevelsOf(*s.harness.root)};
             }},
            {"sprites: n frames of a sprite sheet, each named by the url() of one of n rules (frames filed, references looked up)",
             2000, 0,
             [](ScriptScene&, int n) {
                 std::string text = "@spritesheet s { src: url(atlas.png);";
                 // Frame i stands at x = i, so the number in a resolved address tells which frame
                 // was meant.
                 for (int i = 0; i < n; ++i)
                     text += " f" + std::to_string(i) + ": " + std::to_string(i) + " 0 4 4;";
                 text += " }\n";
                 // The rules name the frames in the opposite order: rule 0 takes the last one.
                 // Looking for each frame from the start of the sheet would take some n squared
                 // over 2 comparisons.
                 for (int i = 0; i < n; ++i)
                     text += ".r" + std::to_string(i) + " { background-image: url(f" + std::to_string(n - 1 - i) + ") }\n";
                 gui::StyleSheet sheet = gui::StyleSheet::Parse(core::StringView(text.c_str()), "s", nullptr);
                 const core::Array<gui::SpriteSheetRule>& sprites = sheet.SpriteSheets();
                 // The frames of the sheet itself are passed in. The answer is the work done,
                 // while the references are replaced inside the sheet.
                 const u64 work = sheet.ResolveSprites(core::Span<const gui::SpriteSheetRule>(sprites.Data(), sprites.Size()));
                 EXPECT_EQ(sheet.Rules().Size(), static_cast<usize>(n));
                 // Rule 0 names frame n - 1, so for n = 2,000 the address ends in 1999,0,4,4.
                 EXPECT_EQ(std::string(core::WideString(sheet.Rules()[0].GetDeclarations()[0].value.View()).CStr()),
                           "url(atlas.png#xywh=" + std::to_string(n - 1) + ",0,4,4)");
                 return Work{work, 0};
             }},
            {"sprite rewrite: one rule of n declarations, each naming a frame (declarations compared or replaced)", 2000, 0,
             [](ScriptScene&, int n) {
                 std::string text = "@spritesheet s { src: url(atlas.png); f: 1 2 3 4 }\n.r {";
                 // Here the references all lie in one rule and name the same frame. What may grow
                 // is the replacing of each declaration among the n of its rule, not the search
                 // for the frame.
                 for (int i = 0; i < n; ++i)
                     text += " --v" + std::to_string(i) + ": url(f);";
                 text += " }\n";
                 gui::StyleSheet sheet = gui::StyleSheet::Parse(core::StringView(text.c_str()), "s", nullptr);
                 const core::Array<gui::SpriteSheetRule>& sprites = sheet.SpriteSheets();
                 const u64 work = sheet.ResolveSprites(core::Span<const gui::SpriteSheetRule>(sprites.Data(), sprites.Size()));
                 const core::Array<gui::SheetDeclaration>& declarations = sheet.Rules()[0].GetDeclarations();
                 EXPECT_EQ(declarations.Size(), static_cast<usize>(n));
                 // The last declaration is checked, so the rewriting reached the end of the rule
                 // and left the number of declarations as it was.
                 EXPECT_EQ(std::string(core::WideString(declarations.Back().value.View()).CStr()), "url(atlas.png#xywh=1,2,3,4)");
                 return Work{work, 0};
             }},
            {"popup: n labels under the root, a popup opened on every eighth and closed, a layout after each (nodes arranged)", 400, 0,
             [](ScriptScene& s, int n) {
                 std::vector<core::Ref<gui::Label>> labels;
                 for (int i = 0; i < n; ++i)
                 {
                     labels.push_back(guitest::Make<gui::Label>());
                     labels.back()->SetText("x");
                     s.harness.root->AddChild(labels.back().Get());
                 }
                 // The same popup is opened and closed again and again, so the tree differs by one
                 // panel and its label at a time.
                 core::Ref<gui::Panel> popup = guitest::Make<gui::Panel>();
                 popup->AddChild(guitest::Make<gui::Label>().Get());
                 // The first layout arranges the labels and is not counted; the sum begins with
                 // the first popup.
                 s.harness.Layout();
                 u64 arranged = 0;
                 // 50 popups for 400 labels and 200 for 1,600, so the work per popup must not
                 // depend on the labels. Arranging all of the root each time would make about
                 // 40,000 against 640,000, a factor of sixteen.
                 for (int i = 0; i < n; i += 8)
                 {
                     gui::PopupOptions options;
                     options.kind = 2;
                     options.anchor = labels[static_cast<usize>(i)].Get();
                     // The size follows from the popup's label, so the popup has to be measured
                     // before it can be placed beside its anchor.
                     options.sizeToContent = true;
                     s.harness.Context()->OpenPopup(s.harness.root.Get(), popup.Get(), static_cast<gui::PopupOptions&&>(options));
                     s.harness.Layout();
                     // Opening and closing are both followed by a layout and both are counted, as
                     // the root's children change each time.
                     arranged += s.harness.root->GetLastArranged();
                     EXPECT_EQ(popup->GetParent(), s.harness.root.Get());
                     // Closing is carried out before the next opening, which keeps one popup open
                     // at a time.
                     s.harness.Context()->ClosePopup(popup.Get(), 0);
                     s.harness.Layout();
                     arranged += s.harness.root->GetLastArranged();
                 }
                 return Work{arranged, 0};
             }},
        };
        return rows;
    }
} // namespace

TEST(Growth, DeepTreesMatchLayOutAndBuildInStep)
{
    ExpectRowsGrowInStep(DeepRows());
}

namespace
{
    // The GUI's warnings while it lives.
    struct WarningScope final : core::LogSink
    {
        // The sink is known to the logger by its address from here to the destructor, so an object
        // of this type has to stay in place while it lives.
        WarningScope() { core::Logger::Get().AddSink(this); }
        ~WarningScope() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView, core::StringView message) override
        {
            // Other levels are dropped. The text is copied with its length, because the view is
            // handed in for this call.
            if (level == core::LogLevel::Warning)
                lines.push_back(std::string(message.Data(), message.Size()));
        }
        // Counts the lines that contain the text anywhere, so a test can ask for a warning by a
        // part of it and also check that it was given once and not repeated.
        usize Saying(const char* text) const
        {
            return static_cast<usize>(std::count_if(lines.begin(), lines.end(), [text](const std::string& line) {
                return line.find(text) != std::string::npos;
            }));
        }
        std::vector<std::string> lines;
    };

    // The nodes that stand under a node and the node, walked without recursion.
    u64 NodesUnder(gui::Node* top)
    {
        // The node itself counts as one, so a view without rows still answers at least 1.
        u64 nodes = 0;
        std::vector<gui::Node*> pending{top};
        while (!pending.empty())
        {
            gui::Node* at = pending.back();
            pending.pop_back();
            ++nodes;
            for (u64 i = 0; i < at->GetChildCount(); ++i)
                pending.push_back(at->GetChild(i));
        }
        return nodes;
    }

    // One add of a list view of `items` rows, each made from a template of `labels` labels,
    // placed `tall` pixels tall and laid out twice: the nodes the ledger counted and the nodes it
    // holds. Past the cap the view makes no further row and says so once.
    Work TemplateRows(ScriptScene& s, int labels, int items, f32 tall)
    {
        gui::RegisterGuiElementTypes();
        // Stands from before the add until the function returns, so a warning given while building
        // or in either layout is caught.
        WarningScope warnings;
        core::Ref<BuildingPanel> host = guitest::Make<BuildingPanel>();
        s.harness.root->AddChild(host.Get());
        // The template is written inside the list view's markup, so view and template come from
        // one and the same script call.
        const std::string markup =
            "<ListView items=\"" + Items(items) + "\"><template>" + PanelOfLabels(labels) + "</template></ListView>";
        const core::Result<Variant> added = On<gui::Node>(host.Get(), "add", {Text(markup)});
        // The add answers with the node it made. With no view there is nothing to lay out, and
        // empty work is returned after the failure is recorded.
        gui::Node* view = added ? gui::NodeFromVariant(added.Value()) : nullptr;
        EXPECT_NE(view, nullptr);
        if (view == nullptr)
            return Work{};
        // The height decides how many rows the view wants to make, and a tall view wants far more
        // than the cap allows.
        guitest::Place(view, 0, 0, 400, tall);
        s.harness.Layout();
        // A function and not a number, as the tree is counted again after the second layout.
        auto standing = [view] { return NodesUnder(view); };
        const gui::ScriptRowLedger& ledger = *s.harness.gui->GetScriptRowLedger();
        const Work made{ledger.nodeWork, standing()};
        // At most equal: the ledger may count nodes that are not under the view, but no node under
        // it may be missing from the ledger.
        EXPECT_LE(made.held, ledger.nodes) << "every node under the view is counted";
        // Without this a view that made hardly any rows would pass the other checks.
        EXPECT_GT(made.held, gui::Gui::kMaxScriptNodes / 2) << "rows are made up to the cap";
        s.harness.Layout();
        // A second layout finds the same want of rows and the same full ledger. It must neither
        // make more rows nor, as the next check shows, warn again.
        EXPECT_EQ(standing(), made.held) << "no further row";
        EXPECT_EQ(warnings.Saying("live nodes"), 1u);
        return made;
    }
} // namespace

TEST(Growth, TemplateRowsCountAgainstTheScriptNodeCapAsTheyAreMade)
{
    // The rows a view makes from a script's template are the script's nodes. One add of a view
    // whose template holds 8,000 labels; a view placed tall with 4,000 items of 100 and of 400
    // labels, the count at n and 4n.
    {
        // Each row is 8,001 nodes, so the cap is reached after a small number of rows even in a
        // view 300 pixels tall.
        ScriptScene s;
        EXPECT_LE(TemplateRows(s, 8000, 40, 300.0f).held, gui::Gui::kMaxScriptNodes);
    }
    // 4,000 rows of 101 nodes ask for 404,000 and those of 401 nodes for 1,604,000. What is made
    // has to stay under the cap in both, and the counting may not cost more per node when the rows
    // are larger.
    ExpectRowsGrowInStep({{"template rows: a tall view of 4,000 items, each row n labels (nodes counted; nodes held)", 100,
                           gui::Gui::kMaxScriptNodes,
                           [](ScriptScene& s, int n) { return TemplateRows(s, n, 4000, 100000.0f); }}});
}

TEST(Growth, DocumentTemplateRowsUnderAScriptModelCountAgainstItsScript)
{
    // A view the document made, with the document's template (no script call gives it), handed
    // a script-made model of 4,000 rows of a 101-node template: the rows are the model's
    // script's nodes, made up to its cap and no further, with one warning.
    gui::RegisterGuiElementTypes();
    ScriptScene s;
    WarningScope warnings;
    // The document's part runs outside any script call.
    s.current.reset();
    core::Ref<gui::ListView> view = guitest::Make<gui::ListView>();
    s.harness.root->AddChild(view.Get());
    guitest::Place(view.Get(), 0, 0, 400, 100000.0f);
    // Given by a direct call with no context current, so the template has no script behind it. 100
    // labels and their panel make the 101 nodes of a row.
    ASSERT_TRUE(view->AddTemplate(core::StringView(""), core::StringView(PanelOfLabels(100).c_str())));
    s.harness.Layout();
    // The nodes the view has before it gets rows, to be subtracted from the later counts.
    const u64 empty = NodesUnder(view.Get());
    // The context is current again for the making and filling of the model, which is what ties the
    // model to the script.
    s.current.emplace(s.context.Get());
    core::Ref<gui::ListModel> model = Construct<gui::ListModel>();
    ASSERT_TRUE(model);
    for (int i = 0; i < 4000; ++i)
        ASSERT_TRUE(On<gui::ListModel>(model.Get(), "add", {Text("x")}));
    // Ended before the model is handed over, so the layout makes the rows with no script call
    // running. They can be charged to the script through the model alone.
    s.current.reset();
    view->SetModel(model);
    s.harness.Layout();
    const gui::ScriptRowLedger& ledger = *s.harness.gui->GetScriptRowLedger();
    // Rows and their contents without the view's own parts. A row that was made but not charged
    // would make this larger than the ledger's count.
    const u64 rows = NodesUnder(view.Get()) - empty;
    EXPECT_LE(rows, ledger.nodes) << "every row node is counted";
    EXPECT_LE(ledger.nodes, gui::Gui::kMaxScriptNodes);
    EXPECT_GT(rows, gui::Gui::kMaxScriptNodes / 2) << "rows are made up to the cap";
    s.harness.Layout();
    EXPECT_EQ(NodesUnder(view.Get()) - empty, rows) << "no further row";
    EXPECT_EQ(warnings.Saying("live nodes"), 1u);
    // The rows give their nodes back when the view goes.
    s.harness.root->RemoveChild(view.Get());
    // Two references held the view, the root's and this one. The rows go, and give their nodes
    // back, when both have been released.
    view.Reset();
    EXPECT_EQ(ledger.nodes, 0u);
}

TEST(Growth, PopupsJoinUnderTheDepthAnAddKeeps)
{
    // Chains of panels a script adds one under another (each stopped where add refuses), then
    // each chain's bottom opening the next chain's top as its popup: every such join would pass
    // the levels every walk is sized for, so each is refused as add refuses, and the tree is
    // laid out, styled and drawn without running out of stack.
    gui::RegisterGuiElementTypes();
    // Several chains, since each join passes the end of one chain to the next. With three chains
    // two joins are tried, with six there are five.
    for (const int chains : {3, 6})
    {
        SCOPED_TRACE(chains);
        ScriptScene s;
        core::Ref<BuildingPanel> host = guitest::Make<BuildingPanel>();
        s.harness.root->AddChild(host.Get());
        // The top and the bottom panel of each chain, as raw pointers; the tree under the host
        // keeps them alive.
        std::vector<std::pair<gui::Node*, gui::Node*>> ends;
        for (int c = 0; c < chains; ++c)
        {
            gui::Node* at = host.Get();
            gui::Node* top = nullptr;
            // Ends when add refuses because of the depth, so the chains are as long as add allows
            // and no number is written down here.
            for (;;)
            {
                const core::Result<Variant> added = On<gui::Node>(at, "add", {Text("<Panel/>")});
                gui::Node* made = added ? gui::NodeFromVariant(added.Value()) : nullptr;
                if (made == nullptr)
                    break;
                // Set by the first panel of a chain and kept for the rest, while the other pointer
                // moves on to the bottom.
                top = top != nullptr ? top : made;
                at = made;
            }
            ASSERT_NE(top, nullptr);
            ends.emplace_back(top, at);
        }
        // A chain with the host and the root above it comes to kMaxDepth - 1 levels, so the lowest
        // panel stands on the last level that is allowed.
        EXPECT_EQ(LevelsOf(*ends[0].first), gui::Node::kMaxDepth - 3) << "the root and the host above each chain";
        for (int c = 0; c + 1 < chains; ++c)
        {
            // The call itself succeeds; the refusal is the false it answers. The bottom of one
            // chain stands on the last level, so nothing at all can be opened under it.
            const core::Result<Variant> opened = On<gui::Node>(ends[c].second, "popup", {gui::VariantFromNode(ends[c + 1].first)});
            ASSERT_TRUE(opened);
            EXPECT_FALSE(opened.Value().Get<bool>()) << "chain " << c;
            EXPECT_EQ(ends[c + 1].first->GetParent(), host.Get()) << "a refused popup stays where it was";
        }
        // A full frame and a drawing follow the refused joins, so the walks over the tree run at
        // its greatest depth.
        s.harness.Step(0.016);
        static_cast<void>(s.harness.RecordLog());
        EXPECT_LT(LevelsOf(*s.harness.root), u64(gui::Node::kMaxDepth));
        // At the edge: the last chain's part from its fifth panel down (level 7, kMaxDepth - 7
        // levels) joins a node at level 6, its deepest on the last level there is, and not one
        // at level 7.
        gui::Node* part = ends[chains - 1].first;
        // The top of a chain is on level 3, below the root and the host. Four steps down lead to
        // level 7, the fifth panel.
        for (int i = 0; i < 4; ++i)
            part = part->GetChild(0);
        auto at = [](gui::Node* top, int below) {
            for (int i = 0; i < below; ++i)
                top = top->GetChild(0);
            return top;
        };
        // Four steps down is level 7, so the part would begin on level 8. Its kMaxDepth - 7 levels
        // would then end on level kMaxDepth, one too many.
        const core::Result<Variant> over = On<gui::Node>(at(ends[0].first, 4), "popup", {gui::VariantFromNode(part)});
        ASSERT_TRUE(over);
        EXPECT_FALSE(over.Value().Get<bool>());
        // One level higher it fits: the part begins on level 7 and ends on kMaxDepth - 1. Trying
        // the two places side by side shows that the limit is met exactly and is not off by one.
        const core::Result<Variant> fits = On<gui::Node>(at(ends[0].first, 3), "popup", {gui::VariantFromNode(part)});
        ASSERT_TRUE(fits);
        EXPECT_TRUE(fits.Value().Get<bool>());
        s.harness.Step(0.016);
        static_cast<void>(s.harness.RecordLog());
        // After the join the tree is as deep as before, because the part stands on the same levels
        // under its new parent.
        EXPECT_EQ(LevelsOf(*s.harness.root), u64(gui::Node::kMaxDepth - 1));
    }
}

TEST(Growth, RulesWithTheSameLeftPartsShareTheirWalkUpADeepChain)
{
    // 1,000 rules on a chain of 1,023 panels try the ancestors one rule tries: each ancestor
    // answers each left part once a pass.
    u64 work[2] = {0, 0};
    for (int size = 0; size < 2; ++size)
    {
        ScriptScene s;
        gui::StyleEngine engine;
        // One rule and then a thousand, on chains of equal length, so the difference in work comes
        // from the rules alone.
        engine.SetThemeSheet(gui::StyleSheet::Parse(core::StringView(SameLeftPartRules(size == 0 ? 1 : 1000).c_str()), "theme", nullptr));
        // The chain does not change in length here and is close to the depth a tree may have,
        // which makes a separate walk per rule as dear as it can be.
        gui::UIWidget* deepest = PanelChain(*s.harness.root, 1023);
        engine.Update(*s.harness.root);
        EXPECT_EQ(deepest->GetComputedStyle()->height.value, 4.0f);
        work[size] = engine.GetSelectorWork();
    }
    std::printf("1 rule: %llu candidates, 1,000 rules: %llu\n", static_cast<unsigned long long>(work[0]),
                static_cast<unsigned long long>(work[1]));
    EXPECT_GT(work[0], 0u);
    // A thousand rules may cost ten times what one costs. If each walked the chain for itself, the
    // factor would be near a thousand.
    EXPECT_LE(work[1], 10 * work[0]) << work[0] << " for one rule, " << work[1] << " for 1,000";
}

namespace
{
    // A chain of n panels whose top four hold the classes y0 to y{rules-1} (y{r} on panel r / 250:
    // a widget holds at most 256) and the fifth z.
    std::vector<gui::UIWidget*> DistinctLeftPartChain(gui::Node& parent, int n, int rules)
    {
        // Answers all panels from the top down, since the test looks at some near the top and at
        // the last one. There must be at least five, as the fifth gets class z.
        std::vector<gui::UIWidget*> panels;
        gui::Node* at = &parent;
        for (int i = 0; i < n; ++i)
        {
            core::Ref<gui::UIWidget> panel = guitest::Make<gui::UIWidget>();
            panel->SetTag("panel");
            at->AddChild(panel.Get());
            at = panel.Get();
            panels.push_back(panel.Get());
        }
        // Spread over several panels because of the limit on classes: rules 0 to 249 go to panel
        // 0, 250 to 499 to panel 1, and 1,000 rules fill four panels with 250 each.
        for (int r = 0; r < rules; ++r)
            panels[static_cast<usize>(r / 250)]->AddClass(core::StringView(("y" + std::to_string(r)).c_str()));
        // Placed under the panels with the y classes, so .y .z is fulfilled for each rule, in
        // contrast to the chain where the order is wrong.
        panels[4]->AddClass("z");
        return panels;
    }
}

TEST(Growth, RulesWithDistinctLeftPartsWalkADeepChainOncePerLeftPart)
{
    // Rules ".y{r} .z panel panel", each with its own left part, on a chain of 1,023 panels whose
    // top matches every left part: each rule's left parts are asked of the chain's widgets top
    // down once a pass, so 1,000 rules cost what 250 do per rule (they went unshared past the
    // memo's cap, a walk up from every panel).
    const int rules[2] = {250, 1000};
    u64 work[2] = {0, 0};
    for (int size = 0; size < 2; ++size)
    {
        ScriptScene s;
        std::string sheet;
        // Rule r sets the width r + 1. All rules match the same panels with the same weight, so
        // the last one decides and the width tells which rule that was: 250 or 1,000.
        for (int r = 0; r < rules[size]; ++r)
            sheet += ".y" + std::to_string(r) + " .z panel panel { width: " + std::to_string(r + 1) + "px }\n";
        gui::StyleEngine engine;
        engine.SetThemeSheet(gui::StyleSheet::Parse(core::StringView(sheet.c_str()), "theme", nullptr));
        const std::vector<gui::UIWidget*> panels = DistinctLeftPartChain(*s.harness.root, 1023, rules[size]);
        engine.Update(*s.harness.root);
        EXPECT_EQ(panels.back()->GetComputedStyle()->width.value, static_cast<f32>(rules[size])) << "the last rule wins";
        // z is on panel 4, so panel 6 is the first with two panels in a row under it, which is
        // what the rule asks for.
        EXPECT_EQ(panels[6]->GetComputedStyle()->width.value, static_cast<f32>(rules[size])) << "two panels under z";
        // Panel 5 is itself the only panel under z, so the rule must not reach it. The two checks
        // together fix the place where the matching begins.
        EXPECT_NE(panels[5]->GetComputedStyle()->width.value, static_cast<f32>(rules[size])) << "one panel under z";
        work[size] = engine.GetSelectorWork();
    }
    std::printf("250 rules: %llu candidates, 1,000 rules: %llu\n", static_cast<unsigned long long>(work[0]),
                static_cast<unsigned long long>(work[1]));
    EXPECT_GT(work[0], 0u);
    // Compared per rule: if 250 rules cost 250,000, that is 1,000 each, and 1,000 rules may then
    // cost about 2,000 each. A walk up from every panel for each rule would go past that.
    EXPECT_LE(work[1] / 1000, 2 * work[0] / 250) << work[0] << " for 250 rules, " << work[1] << " for 1,000";
}

// ---- what a script hands the GUI: removals under a selection, command setters, text bytes ----

namespace
{
    // A megabyte of text, less `less` bytes.
    std::string Megabyte(usize less = 0) { return std::string((1u << 20) - less, 'x'); }

    // Script-made list models a case keeps between its calls.
    struct MadeModels
    {
        // Kept outside the scenes, so the models have to be cleared while the scene that counts
        // them is alive.
        std::vector<core::Ref<gui::ListModel>> made;
    };

    // Copies every row of the source into the target in one drop (a copy, as between two lists).
    bool DropAll(gui::ListModel& target, gui::ListModel& source)
    {
        // The answer is whether the target took the rows. A refusal concerns the whole request, as
        // the keys are handed over together.
        gui::ModelDropRequest request;
        request.sourceModel = &source;
        request.effect = gui::DropEffect::Copy;
        request.position = gui::DropPosition::After;
        // The keys are read through the source, and the copy leaves the source's rows where they
        // are, so the same source can be dropped several times.
        for (i32 row = 0; row < source.ScriptCount(); ++row)
            request.sourceKeys.PushBack(static_cast<u64>(source.GetKey({row, 0, -1})));
        return target.Drop(request);
    }

    // Turns a call's answer into a code, so that calls and property sets can be compared in the
    // same way by the holder cases.
    core::ErrorCode Refused(const core::Result<Variant>& result) { return result ? core::ErrorCode::Ok : result.Error(); }

    const std::vector<Row>& ScriptHandOverRows()
    {
        static const std::vector<Row> rows = {
            {"remove: ListModel:remove(0) from a script under a list view with every row selected (rows and keys moved, keys entered, selected keys examined)",
             1000, 0,
             [](ScriptScene& s, int n) {
                 core::Ref<gui::ListView> view = guitest::Make<gui::ListView>();
                 guitest::Place(view.Get(), 0, 0, 400, 300);
                 s.harness.root->AddChild(view.Get());
                 core::Ref<gui::ListModel> model = Construct<gui::ListModel>();
                 EXPECT_TRUE(model);
                 if (!model)
                     return Work{};
                 // The view is connected before the rows are added, so the adds and the removals
                 // both pass through it.
                 view->SetModel(model);
                 view->SetSelectionModeText("multi");
                 for (int i = 0; i < 2 * n; ++i)
                     EXPECT_TRUE(On<gui::ListModel>(model.Get(), "add", {Text(Key(i))}));
                 s.harness.Layout();
                 view->SelectAll();
                 // The work is counted by the item model behind the script's list model, so the
                 // counter is read there.
                 const gui::ListItemModel* items = model->GetItemModel();
                 const u64 before = items->GetRowWork() + view->GetSelectionPruneWork();
                 // Row 0 is asked for each time, through the script's method. The rows left behind
                 // it, the selection and the ledger all have to follow, and none of them may go
                 // through everything that is left.
                 for (int i = 0; i < n; ++i)
                     EXPECT_TRUE(On<gui::ListModel>(model.Get(), "remove", {Variant(0)}));
                 s.harness.Layout();
                 EXPECT_EQ(view->GetSelectedCount(), static_cast<usize>(n)) << "the rows left stay selected";
                 // The ledger counts rows that stand, so it is at n again after 2n were added and
                 // n removed.
                 EXPECT_EQ(s.harness.gui->GetScriptRowLedger()->rows, static_cast<u64>(n));
                 return Work{items->GetRowWork() + view->GetSelectionPruneWork() - before, 0};
             }},
            {"setCommandEnabled, setCommandChecked, setCommandDisabledReason over distinct names past the command cap (commands looked at)",
             4000, 10000,
             [](ScriptScene& s, int n) {
                 u64 refused = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     // The three setters take turns. Each is called for a name not seen before and
                     // makes a command for it, so each of them has to respect the cap on commands.
                     const char* const setters[] = {"setCommandEnabled", "setCommandChecked", "setCommandDisabledReason"};
                     const char* setter = setters[i % 3];
                     // The reason is a text and the other two take a bool, so the value has to
                     // follow the choice of setter.
                     const Variant state = i % 3 == 2 ? Text("why") : Variant(true);
                     const core::Result<Variant> set = Facade(setter, {Text("s" + Key(i)), state});
                     if (!set)
                     {
                         EXPECT_EQ(set.Error(), core::ErrorCode::OutOfMemory);
                         ++refused;
                     }
                 }
                 gui::CommandMap& map = s.harness.gui->GetCommandMap();
                 // No command was there beforehand, so the first 10,000 names are taken and 6,000
                 // of 16,000 are refused.
                 EXPECT_EQ(refused, n > 10000 ? static_cast<u64>(n - 10000) : 0u);
                 // The first name has its command already, so the setter finds it and needs no new
                 // place even when the map is full.
                 EXPECT_TRUE(Facade("setCommandChecked", {Text("s" + Key(0)), Variant(false)})) << "a known name is always set";
                 return Work{map.GetCommandsExamined(), map.Size()};
             }},
            {"text: 1 MB markups, handler and command names, labels, reasons, classes and bindData keys a script hands over (bytes held)",
             2, gui::Gui::kMaxScriptTextBytes,
             [](ScriptScene& s, int n) {
                 gui::RegisterGuiElementTypes();
                 // 32 characters short of a megabyte, which leaves room for what is kept along
                 // with a text without going past a whole megabyte for each.
                 const std::string megabyte = Megabyte(32);
                 const std::string markup = "<Label text=\"" + megabyte + "\"/>";
                 u64 refused = 0, tries = 0;
                 // Counts each call and its refusal, and checks the code. The seven calls of a
                 // round have nothing in common but this.
                 const auto count = [&](const core::Result<Variant>& result) {
                     ++tries;
                     refused += result ? 0 : 1;
                     if (!result)
                     {
                         EXPECT_EQ(result.Error(), core::ErrorCode::OutOfMemory);
                     }
                 };
                 for (int i = 0; i < n; ++i)
                 {
                     core::Ref<BuildingPanel> host = guitest::Make<BuildingPanel>();
                     s.harness.root->AddChild(host.Get());
                     core::Ref<gui::Label> label = guitest::Make<gui::Label>();
                     s.harness.root->AddChild(label.Get());
                     // Seven long texts per round, each through another way in: markup, two
                     // handler names, a class, a binding key, a label and a reason. That makes 14
                     // calls for two rounds and 56 for eight, and they share one limit in bytes.
                     count(On<gui::Node>(host.Get(), "add", {Text(markup)}));
                     count(On<gui::Node>(host.Get(), "on", {Text(megabyte), Handler()}));
                     count(On<gui::Node>(host.Get(), "onCommand", {Text(megabyte), Handler()}));
                     count(On<gui::UIWidget>(host.Get(), "addClass", {Text(megabyte)}));
                     count(On<gui::Node>(label.Get(), "bindData", {Text("text"), Text(megabyte)}));
                     count(Facade("defineCommand", {Text("t" + Key(i)), Text(megabyte)}));
                     count(Facade("setCommandDisabledReason", {Text("r" + Key(i)), Text(megabyte)}));
                 }
                 const u64 bytes = s.harness.gui->GetScriptRowLedger()->textBytes;
                 // Each call is reckoned as a full megabyte. The shift is done before the
                 // comparison, so both sides are in bytes.
                 EXPECT_EQ(refused > 0, tries << 20 > gui::Gui::kMaxScriptTextBytes);
                 EXPECT_LE(bytes, gui::Gui::kMaxScriptTextBytes);
                 // The bytes held, one megabyte for each text taken.
                 return Work{bytes, bytes};
             }},
            {"drop: 24 rows of 1 MB copied by a drop from one script-made model into another, n times (bytes and rows held)", 10,
             gui::Gui::kMaxScriptTextBytes,
             [](ScriptScene& s, int n) {
                 // Both models are made through the script's constructor, so the source's 24 MB
                 // count as well as the copies in the target.
                 core::Ref<gui::ListModel> source = Construct<gui::ListModel>();
                 core::Ref<gui::ListModel> target = Construct<gui::ListModel>();
                 EXPECT_TRUE(source && target);
                 if (!source || !target)
                     return Work{};
                 const Variant megabyte = Text(Megabyte());
                 for (int i = 0; i < 24; ++i)
                     EXPECT_TRUE(On<gui::ListModel>(source.Get(), "add", {megabyte}));
                 gui::ScriptRowLedger* ledger = s.harness.gui->GetScriptRowLedger();
                 u64 refused = 0;
                 for (int i = 0; i < n; ++i)
                 {
                     // Both counts are taken before each drop, because a drop brings bytes and
                     // rows together and a refused one may leave neither behind.
                     const u64 bytes = ledger->textBytes, rows = ledger->rows;
                     if (!DropAll(*target, *source))
                     {
                         ++refused;
                         EXPECT_EQ(ledger->textBytes, bytes) << "a refused drop adds nothing";
                         EXPECT_EQ(ledger->rows, rows);
                     }
                 }
                 // The source and n copies make n + 1 times 24 MB: 264 MB for ten drops and 984 MB
                 // for forty.
                 EXPECT_EQ(refused > 0, static_cast<u64>(n + 1) * (24u << 20) > gui::Gui::kMaxScriptTextBytes);
                 EXPECT_EQ(ledger->rows, static_cast<u64>(source->ScriptCount() + target->ScriptCount())) << "the rows follow the drops";
                 // The bytes in the ledger are compared with those the two models report, so a
                 // copy that was made but not charged would show.
                 EXPECT_EQ(ledger->textBytes, source->GetItemModel()->GetTextBytes() + target->GetItemModel()->GetTextBytes());
                 return Work{ledger->textBytes, ledger->textBytes};
             }},
        };
        return rows;
    }
} // namespace

TEST(Growth, WhatAScriptHandsTheGuiGrowsInStepAndStaysCapped)
{
    ExpectRowsGrowInStep(ScriptHandOverRows());
}

TEST(Growth, EveryTextAScriptHandsTheGuiCountsInBytesAndGoesBack)
{
    // As the texts a script sets: 100 holders of 1 MB each, those past the GUI's text bytes
    // refused with nothing added, the bytes back when their holders go.
    static MadeModels models;
    // Answers null for a child that does not exist, so a case can read a holder without first
    // finding out whether it was made.
    const auto child = [](ScriptScene& s, int i) -> gui::Node* {
        return static_cast<u64>(i) < s.harness.root->GetChildCount() ? s.harness.root->GetChild(static_cast<u64>(i)) : nullptr;
    };
    // Adds the widget first and then hands it back. The root keeps it, also when the text that
    // follows is refused, so holder i stays child i.
    const auto newChild = [](ScriptScene& s, auto made) {
        s.harness.root->AddChild(made.Get());
        return made;
    };
    const auto clear = [](ScriptScene& s) { s.harness.root->RemoveAllChildren(); };
    const TextHolderCase cases[] = {
        {"node:add markup",
         [newChild](ScriptScene& s, int, const Variant& text) {
             gui::RegisterGuiElementTypes();
             core::Ref<BuildingPanel> host = newChild(s, guitest::Make<BuildingPanel>());
             // This case needs markup around its text and builds that itself, so the shared text
             // is not used.
             static_cast<void>(text);
             return Refused(On<gui::Node>(host.Get(), "add", {Text("<Label text=\"" + Megabyte(64) + "\"/>")}));
         },
         [child](ScriptScene& s, int i) { return child(s, i) != nullptr ? u64(child(s, i)->GetChildCount()) : 0u; }, clear},
        {"node:on name",
         [newChild](ScriptScene& s, int, const Variant& text) {
             core::Ref<gui::Panel> node = newChild(s, guitest::Make<gui::Panel>());
             return Refused(On<gui::Node>(node.Get(), "on", {text, Handler()}));
         },
         [child](ScriptScene& s, int i) { return child(s, i) != nullptr ? u64(child(s, i)->GetListenerCount()) : 0u; }, clear},
        {"node:onCommand name",
         [newChild](ScriptScene& s, int, const Variant& text) {
             core::Ref<gui::Panel> node = newChild(s, guitest::Make<gui::Panel>());
             // The name is what takes the bytes; the handler is a new one each time and answers
             // nothing.
             return Refused(On<gui::Node>(node.Get(), "onCommand", {text, Handler()}));
         },
         [child](ScriptScene& s, int i) { return child(s, i) != nullptr ? u64(child(s, i)->GetCommandHandlerCount()) : 0u; }, clear},
        {"addClass name",
         [newChild](ScriptScene& s, int, const Variant& text) {
             core::Ref<gui::Panel> node = newChild(s, guitest::Make<gui::Panel>());
             return Refused(On<gui::UIWidget>(node.Get(), "addClass", {text}));
         },
         [child](ScriptScene& s, int i) {
             // The child is known as a node and has to be cast to the type that has classes; a
             // cast that fails counts as nothing held.
             gui::UIWidget* widget = child(s, i) != nullptr ? core::Cast<gui::UIWidget>(static_cast<core::Object*>(child(s, i))) : nullptr;
             return widget != nullptr ? widget->GetClassBytes() : 0u;
         },
         clear},
        {"bindData key",
         [newChild](ScriptScene& s, int, const Variant& text) {
             core::Ref<gui::Label> label = newChild(s, guitest::Make<gui::Label>());
             return Refused(On<gui::Node>(label.Get(), "bindData", {Text("text"), text}));
         },
         [child](ScriptScene& s, int i) { return child(s, i) != nullptr ? u64(child(s, i)->GetBindingCount()) : 0u; }, clear},
        {"defineCommand label",
         [](ScriptScene&, int i, const Variant& text) { return Refused(Facade("defineCommand", {Text(Key(i)), text})); },
         [](ScriptScene& s, int i) {
             // No command is found when the definition was refused, as it is not made then. The
             // length is read without tracking, so the look has no effect on what follows.
             gui::Command* command = s.harness.gui->GetCommandMap().Find(core::StringView(Key(i).c_str()));
             return command != nullptr ? u64(command->GetLabelUntracked().Size()) : 0u;
         },
         [](ScriptScene&) {
             // Reaches up to 200 so that the extra holder used after the first clearing is covered
             // too. Defining a name again replaces its label, which gives the old one's bytes
             // back.
             for (int i = 0; i < 201; ++i)
                 EXPECT_TRUE(Facade("defineCommand", {Text(Key(i)), Text("")})) << "a shorter label always fits";
         }},
        {"setCommandDisabledReason reason",
         [](ScriptScene&, int i, const Variant& text) { return Refused(Facade("setCommandDisabledReason", {Text(Key(i)), text})); },
         [](ScriptScene& s, int i) {
             gui::Command* command = s.harness.gui->GetCommandMap().Find(core::StringView(Key(i).c_str()));
             return command != nullptr ? u64(command->GetDisabledReasonUntracked().Size()) : 0u;
         },
         [](ScriptScene& s) {
             for (int i = 0; i < 201; ++i)
             {
                 // Asked first because the setter makes a command for an unknown name, and a
                 // refused holder should not come into being while the texts are taken away.
                 if (s.harness.gui->GetCommandMap().Find(core::StringView(Key(i).c_str())) != nullptr)
                 {
                     EXPECT_TRUE(Facade("setCommandDisabledReason", {Text(Key(i)), Text("")})) << "a shorter reason always fits";
                 }
             }
         }},
        {"rows a drop copies into a script-made model",
         [](ScriptScene&, int, const Variant& text) {
             // From a model of the host's, which counts against nothing.
             core::Ref<gui::ListItemModel> source = guitest::Make<gui::ListItemModel>();
             source->Append(text.TryGet<core::WideString>()->View());
             // The model is put into the list before the drop is tried, so holder i is model i
             // even when the drop is refused.
             models.made.push_back(Construct<gui::ListModel>());
             return DropAll(*models.made.back(), *source) ? core::ErrorCode::Ok : core::ErrorCode::OutOfMemory;
         },
         [](ScriptScene&, int i) {
             return static_cast<usize>(i) < models.made.size() ? models.made[static_cast<usize>(i)]->GetItemModel()->GetTextBytes() : 0u;
         },
         [](ScriptScene&) { models.made.clear(); }},
        {"an edit of a script-made model's row",
         [](ScriptScene&, int, const Variant& text) {
             models.made.push_back(Construct<gui::ListModel>());
             gui::ListItemModel* items = models.made.back()->GetItemModel();
             // A row without text comes first, as an edit needs a row to change. A refused edit
             // leaves it empty, which is the zero expected when it is read back.
             items->Append("");
             // The edit is made through the model's general way of writing data, with editing
             // turned on for it, and not through a script method.
             items->SetEditable(true);
             const bool edited = items->SetData({0, 0, -1}, gui::ModelValue(*text.TryGet<core::WideString>()));
             return edited ? core::ErrorCode::Ok : core::ErrorCode::OutOfMemory;
         },
         [](ScriptScene&, int i) {
             return static_cast<usize>(i) < models.made.size() ? models.made[static_cast<usize>(i)]->GetItemModel()->GetTextBytes() : 0u;
         },
         [](ScriptScene&) { models.made.clear(); }},
    };
    // Less than a megabyte by what the holders keep with it (a key, markup around a text).
    const Variant megabyte = Text(Megabyte(64));
    for (const TextHolderCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScriptScene scene;
        // The ledger belongs to this scene, so the counts start afresh with each case.
        gui::ScriptRowLedger* ledger = scene.harness.gui->GetScriptRowLedger();
        int set = 0;
        for (int i = 0; i < 100; ++i)
        {
            const u64 before = ledger->textBytes;
            const core::ErrorCode code = c.set(scene, i, megabyte);
            if (code == core::ErrorCode::Ok)
            {
                ++set;
                // The texts are 64 characters short of a megabyte, so the least that must be added
                // is short by the same amount.
                EXPECT_GE(ledger->textBytes, before + (1u << 20) - 64);
                continue;
            }
            EXPECT_EQ(code, core::ErrorCode::OutOfMemory) << i;
            EXPECT_EQ(ledger->textBytes, before) << "a refused text adds nothing";
            EXPECT_EQ(c.read(scene, i), 0u) << "a refused text is not held";
        }
        EXPECT_GE(static_cast<u64>(set) + 1, gui::Gui::kMaxScriptTextBytes >> 20);
        // The number taken is the cap in megabytes or one less, as the texts are slightly shorter
        // than a megabyte and carry a few bytes of their own.
        EXPECT_LE(static_cast<u64>(set), gui::Gui::kMaxScriptTextBytes >> 20);
        EXPECT_LE(ledger->textBytes, gui::Gui::kMaxScriptTextBytes);
        c.drop(scene);
        // 2,400 bytes at most may stay, such as short command names; one text left behind would be
        // several hundred times that.
        EXPECT_LE(ledger->textBytes, 300u * 8u) << "the texts' bytes went back";
        EXPECT_EQ(c.set(scene, 200, megabyte), core::ErrorCode::Ok) << "room again";
        c.drop(scene);
        // Done for each case, whether it used the models or not, so none of them outlives the
        // scene that counts it.
        models.made.clear();
    }
}

// ---- rows a script destroys ----

namespace
{
    // A list box that adds up the children standing at each change of its children: what finding
    // a leaving row, closing its place and numbering the rows again cost per removal.
    class CountingListBox final : public gui::ListBox
    {
    public:
        // Adds up the children that stand at each change and then lets the list box do its own
        // work, so numbering the rows is not disturbed.
        void OnChildrenChanged() override
        {
            // Removing 2,500 rows with a change after each would add 2,500 + 2,499 + ... + 1,
            // about 3.1 million. One change after all are gone adds the few children that are left
            // and one more.
            if (counting)
                standing += GetChildCount() + 1;
            gui::ListBox::OnChildrenChanged();
        }
        bool counting = false;
        u64 standing = 0;
    };

    // Destroys rows of a styled list box of `count` in one call (every row, or every other one),
    // then steps frames until they are gone: the children standing at each change and the rows
    // numbered again.
    u64 DestroyRows(int count, bool everyOther)
    {
        ScriptScene s;
        core::Ref<CountingListBox> box = guitest::Make<CountingListBox>();
        guitest::Place(box.Get(), 0, 0, 400, 300);
        s.harness.root->AddChild(box.Get());
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(box->AddItem(core::StringView(Key(i).c_str())));
        // A frame and a layout before the counting, so that the styling and the making of the list
        // are behind it.
        s.harness.Step(0.016);
        s.harness.Layout();
        EXPECT_EQ(box->GetItemCount(), count);
        // Holding the rows keeps them alive after they have left the box, so their parent can be
        // checked at the end.
        core::Array<core::Ref<gui::ListBoxItem>> rows;
        for (int i = 0; i < count; ++i)
            if (!everyOther || i % 2 == 1)
                rows.PushBack(core::Ref<gui::ListBoxItem>(box->GetItem(i)));
        box->counting = true;
        // Read after the appends, so that just the numbering caused by the removals is counted.
        const u64 renumbered = box->GetRowsRenumbered();
        // The script's destroy is called for each row without a frame in between; the rows are
        // expected to leave together in the frames that follow.
        for (const core::Ref<gui::ListBoxItem>& row : rows)
            EXPECT_TRUE(On<gui::Node>(row.Get(), "destroy"));
        // Stops as soon as the expected number is left and after four frames at the latest, so
        // rows that stay are reported by the check below and the loop still ends.
        for (int frame = 0; frame < 4 && box->GetItemCount() != (everyOther ? count / 2 : 0); ++frame)
            s.harness.Step(0.016);
        const int left = everyOther ? count / 2 : 0;
        EXPECT_EQ(box->GetItemCount(), left);
        if (left > 0)
        {
            EXPECT_EQ(box->GetItem(left - 1)->GetIndex(), left - 1) << "the rows left know their places";
            // The rows with odd numbers went, so the last one left is number count - 2. For 2,500
            // rows that is k2498, now at index 1,249.
            EXPECT_EQ(std::string(core::WideString(box->GetItem(left - 1)->GetText()).CStr()), Key(count - 2));
        }
        for (const core::Ref<gui::ListBoxItem>& row : rows)
            EXPECT_EQ(row->GetParent(), nullptr);
        // The children standing and the rows numbered again are added, so neither closing the gaps
        // nor the new numbers may cost a pass per row.
        return box->standing + box->GetRowsRenumbered() - renumbered;
    }
} // namespace

TEST(Growth, ListBoxRowsDestroyedInOneCallGoInOnePass)
{
    // Up to the list box's cap: 2,500 and 10,000 rows.
    const int n = gui::ListBox::kMaxItems / 4;
    // Destroying every row needs no numbers afterwards, while every other one leaves gaps
    // throughout the list, so the rows between them have to be numbered again.
    for (const bool everyOther : {false, true})
    {
        const u64 small = DestroyRows(n, everyOther);
        const u64 large = DestroyRows(4 * n, everyOther);
        EXPECT_LE(large, 5 * std::max<u64>(small, 1)) << (everyOther ? "every other row: " : "every row: ") << small << " at " << n
                                                      << ", " << large << " at " << 4 * n;
    }
}

// Tooltip switches over many root children: the child bounds index and the z-index scan of the
// root follow the tooltip alone, and the style pass and the layout visit the tooltip and the two
// owners whose hover changed, so the work of a switch does not grow with the children beside it.
TEST(Growth, TooltipSwitchesTouchTheTooltipAloneInTheIndexStyleAndLayout)
{
    // The number of switches is the same at both sizes. What differs is how many children stand
    // beside the tooltip, 10,000 or 40,000.
    const int n = 10000, switches = 40;
    u64 work[2] = {0, 0};
    u64 styled[2] = {0, 0};
    u64 arranged[2] = {0, 0};
    for (int size = 0; size < 2; ++size)
    {
        ScriptScene s;
        gui::StyleEngine engine;
        engine.SetThemeSheet(gui::StyleSheet::Parse("tooltip { color: red }", "theme", nullptr));
        std::vector<core::Ref<gui::UIWidget>> owners;
        for (int i = 0; i < (size == 0 ? n : 4 * n); ++i)
        {
            owners.push_back(guitest::Make<gui::UIWidget>());
            // A grid of eight columns, 50 wide and 10 high. Most of it lies below the scene's 300
            // pixels: the last of 40,000 owners starts at 49,990. The culled draw therefore has
            // many children to leave out.
            guitest::Place(owners.back().Get(), static_cast<f32>(i % 8) * 50.0f, static_cast<f32>(i / 8) * 10.0f, 50, 10);
            owners.back()->SetTooltip("tip");
            s.harness.root->AddChild(owners.back().Get());
        }
        gui::SceneRoot& root = *s.harness.root;
        // A frame as the system runs it: update, style, layout and a culled draw.
        const auto frame = [&](f64 seconds) {
            s.harness.Step(seconds);
            engine.Update(root);
            root.LayoutPass();
            // The text service and the canvas are made anew for each frame and are needed by the
            // draw alone.
            fonts::FontSetTextService text(nullptr);
            vg::VGContext canvas(&text);
            canvas.BeginFrame();
            gui::DrawContext dc(&canvas, 1.0f);
            root.Draw(&dc);
        };
        // The first frame styles and places the whole tree. Its work grows with the children and
        // has to be over before the counters are read.
        frame(0.01);
        s.harness.Move(GuiHarness::Centre(owners[0].Get()));
        // A whole second with the pointer at rest, long enough for the first tooltip to show; the
        // assertion after it confirms this. Later switches follow within one short frame.
        frame(1.0);
        ASSERT_EQ(s.harness.Context()->GetTooltipOwner(), owners[0].Get());
        // From here on the index counts what the switches cause, not the filing of the owners.
        const u64 before = root.GetChildIndexWork();
        const u64 styledBefore = engine.GetChildrenRead() + engine.GetNodesEntered();
        for (int i = 0; i < switches; ++i)
        {
            // Goes back and forth between owners 1 and 2, so each step moves the pointer to a
            // different owner and changes the hover of two of them.
            gui::UIWidget* owner = owners[static_cast<usize>(1 + i % 2)].Get();
            s.harness.Move(GuiHarness::Centre(owner));
            frame(0.01);
            // These counters describe the last layout, so they are added up after each frame; the
            // index and style counters run on and are compared with their start at the end.
            arranged[size] += root.GetLastArranged() + root.GetLastChildrenRead();
            gui::Node* tip = s.harness.Context()->GetTooltip();
            ASSERT_EQ(s.harness.Context()->GetTooltipOwner(), owner);
            ASSERT_TRUE(tip != nullptr && tip->GetParent() == &root) << "each switch shows the next tooltip at once";
            // The tooltip is looked for by the rectangle it covers on the root, as drawing and hit
            // tests would. An index that had kept its old place would not find it.
            core::Array<gui::Node*> hits;
            root.QueryChildrenInRect(tip->GetMatrix().MapRect(tip->GetDrawBounds()), &hits);
            EXPECT_TRUE(std::find(hits.begin(), hits.end(), tip) != hits.end()) << "the index finds the tooltip";
        }
        // The owners and one tooltip: the one shown before has left the root by the time the next
        // stands there.
        EXPECT_EQ(root.GetChildCount(), owners.size() + 1) << "one tooltip at a time";
        work[size] = root.GetChildIndexWork() - before;
        styled[size] = engine.GetChildrenRead() + engine.GetNodesEntered() - styledBefore;
    }
    std::printf("tooltip switches: %llu at %d root children, %llu at %d\n", static_cast<unsigned long long>(work[0]), n,
                static_cast<unsigned long long>(work[1]), 4 * n);
    EXPECT_GT(work[0], 0u) << "the tooltips' rectangles are counted";
    // Written without a division: the larger count may be one and a half times the smaller. The
    // children grow fourfold, so even a small part of the work that depended on them would show.
    EXPECT_LE(2 * work[1], 3 * work[0]) << work[0] << " at " << n << ", " << work[1] << " at " << 4 * n;
    // The two further counts are kept to the same limit. The rows point at the arrays filled
    // above, with the smaller size first.
    const struct
    {
        const char* what;
        const u64* counts;
    } rows[] = {{"children read and nodes entered by the style passes", styled},
                {"nodes arranged and children read by the layouts", arranged}};
    for (const auto& row : rows)
    {
        std::printf("tooltip switches, %s: %llu at %d root children, %llu at %d\n", row.what,
                    static_cast<unsigned long long>(row.counts[0]), n, static_cast<unsigned long long>(row.counts[1]), 4 * n);
        // Both counts have to be above zero, since a frame that styled or laid out nothing would
        // also keep the limit.
        EXPECT_GT(row.counts[0], 0u) << row.what;
        EXPECT_LE(2 * row.counts[1], 3 * row.counts[0]) << row.what << ": " << row.counts[0] << " at " << n << ", " << row.counts[1] << " at " << 4 * n;
    }
}
