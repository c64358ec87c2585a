// Style sheets over a generated 2,000-rule sheet (ids, classes, tags, descendant and child
// combinators, pseudo-classes, some var()) and a 5,000-widget tree:
// (a) StyleSheet::Parse against a straightforward reference parser (std::string copies, splits at
//     braces, semicolons and colons, our selector compiler);
// (b) the cascade of every widget (rule index, ancestor filter, prepared declarations) against a
//     reference that tries every rule with Selector::Matches and expands and parses each matched
//     declaration for every node.
// The rule dumps of (a) and the declaration lists of (b) are checked equal once.
// (c) StyleEngine::Update after a hover change on one ".menu" widget against a full restyle of the
//     same tree (a changed media preference) in the same run.

#include "Gui/Node.h"
#include "Gui/Style/Shorthands.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Style/StyleSheet.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
    // A selector list with a comma yields one rule per selector, so the 250 rules of case 5 in
    // MakeSheet become 500 and both parsers return 2,250 entries.
    constexpr int kRules = 2000;
    // With the root these give 1 + 50 * (1 + 10 * (1 + 9)) = 5,051 widgets. MakeSheet repeats that
    // count as the literal 5051, so a change here must be made there too, or the "#n" selectors no
    // longer cover the ids of the tree.
    constexpr int kSections = 50, kRows = 10, kCells = 9;

    class BenchWidget : public gui::UIWidget
    {
    public:
        // Appends straight to the inherited class list, without looking for a duplicate. The
        // callers add their classes before the first cascade or engine update reads them.
        void AddClass(const std::string& name) { m_classes.PushBack(core::WideString(core::StringView(name.data(), name.size()))); }
    };

    // Builds the same text on every call, with no random source, so the parsers and cascades
    // always work on equal input. The selector kind follows i % 8 and the numbers follow j.
    std::string MakeSheet()
    {
        std::string text = "/* generated */\n";
        const char* const tags[] = {"label", "button", "image", "row", "panel"};
        for (int i = 0; i < kRules; ++i)
        {
            // 7919 and 5051 share no factor, so the 2,000 values of j are all different and spread
            // over the widget ids. For i = 1, j is 2868, which gives the selector ".c68", a width
            // of 168px, a margin of 1px 3px, the colour #102868 and an opacity of 0.8.
            const int j = (i * 7919) % 5051;
            std::string selector;
            switch (i % 8)
            {
            case 0: selector = "#n" + std::to_string(j); break;
            case 1: selector = ".c" + std::to_string(j % 200); break;
            case 2: selector = std::string(tags[j % 5]) + ".c" + std::to_string(j % 200); break;
            case 3: selector = "panel .c" + std::to_string(j % 200); break;
            case 4: selector = "row > " + std::string(tags[j % 3]) + ".k" + std::to_string(j % 37); break;
            // The only kind with a comma: it exercises the split of a selector list, where both
            // resulting rules carry the same declarations.
            case 5: selector = ".c" + std::to_string(j % 200) + ":hover, #n" + std::to_string(j); break;
            case 6: selector = ".k" + std::to_string(j % 37) + ":first-child"; break;
            default: selector = ".k" + std::to_string(j % 37) + " .c" + std::to_string(j % 200); break;
            }
            // j is at most 5050, so 100000 + j has six digits and is a well-formed hex colour for
            // every rule.
            text += selector + " {\n  width: " + std::to_string(j % 300) + "px;\n  margin: 1px " + std::to_string(j % 5) +
                    "px;\n  color: #" + std::to_string(100000 + j) + ";\n  opacity: 0." + std::to_string(j % 10) + ";\n";
            // Every tenth rule sets one of --s0 to --s4 and reads one of --s0 to --s2, often not
            // the one it sets. For i = 10, j is 3425, so the rule sets --s0 to 25px and pads with
            // var(--s2, 2px): the value must come from another matching rule, an ancestor or the
            // fallback.
            if (i % 10 == 0)
                text += "  --s" + std::to_string(j % 5) + ": " + std::to_string(j % 40) + "px;\n  padding: var(--s" +
                        std::to_string(j % 3) + ", 2px);\n";
            // Important declarations in some rules make the cascades weigh importance against
            // specificity and sheet order.
            if (i % 13 == 0)
                text += "  display: flex !important;\n";
            text += "}\n";
        }
        return text;
    }

    // The cascades only read the tree and write to lists of their own, so one instance can serve
    // them all. A parent is always stored before its children, which lets a cascade finish in one
    // forward pass.
    struct Tree
    {
        // The only reference this struct holds. The raw pointers in widgets depend on each parent
        // keeping its children alive through AddChild.
        core::Ref<BenchWidget> root;
        // Every widget in depth-first order, with the index of its parent (-1 for the root).
        std::vector<BenchWidget*> widgets;
        std::vector<int> parents;

        Tree()
        {
            int serial = 0;
            // The serial equals the widget's index in both vectors, and id and classes derive from
            // it: widget 2868 has the id "n2868" and the classes "c68" and "k19". These are the
            // ranges MakeSheet draws its selectors from.
            auto make = [&](const char* tag, int parent) {
                core::Ref<BenchWidget> w = core::MakeRef<BenchWidget>(core::DefaultAllocator());
                w->SetTag(tag);
                const std::string id = "n" + std::to_string(serial);
                w->SetId(core::StringView(id.data(), id.size()));
                w->AddClass("c" + std::to_string(serial % 200));
                w->AddClass("k" + std::to_string(serial % 37));
                ++serial;
                widgets.push_back(w.Get());
                parents.push_back(parent);
                if (parent >= 0)
                    widgets[parent]->AddChild(w.Get());
                return w;
            };
            root = make("panel", -1);
            const char* const cellTags[] = {"label", "button", "image"};
            for (int s = 0; s < kSections; ++s)
            {
                // Read before make() appends, so it is the index the new section will get. The row
                // index below is taken the same way.
                const int section = static_cast<int>(widgets.size());
                make("panel", 0);
                for (int r = 0; r < kRows; ++r)
                {
                    const int row = static_cast<int>(widgets.size());
                    make("row", section);
                    for (int c = 0; c < kCells; ++c)
                        make(cellTags[(s + r + c) % 3], row);
                }
            }
            // Index 7 is the fifth cell of the first row (root 0, section 1, row 2, cells 3 to
            // 11). It gives the :hover selectors a widget in that state.
            widgets[7]->SetHovered(true);
        }
    };

    const std::string& SheetText()
    {
        // Built on first use and kept until exit, so all benchmarks share one text and its
        // generation stays out of their loops.
        static const std::string text = MakeSheet();
        return text;
    }

    Tree& SharedTree()
    {
        static Tree tree;
        return tree;
    }

    // ---- the reference parser ----

    struct RefDeclaration
    {
        std::string name, value;
        bool important = false;
    };

    struct RefRule
    {
        gui::Selector selector;
        std::string selectorText;
        std::vector<RefDeclaration> declarations;
    };

    // Strips spaces and the codes 9 to 13 (tab, line feed, vertical tab, form feed, carriage
    // return) from both ends. Text of nothing but these gives an empty string, which the parser
    // uses to skip blank names and selectors.
    std::string Trim(const std::string& s)
    {
        usize b = 0, e = s.size();
        while (b < e && (s[b] == ' ' || (s[b] >= 9 && s[b] <= 13)))
            ++b;
        while (e > b && (s[e - 1] == ' ' || (s[e - 1] >= 9 && s[e - 1] <= 13)))
            --e;
        return s.substr(b, e - b);
    }

    // Works on flat rules without quoted strings or nested blocks, which is all that MakeSheet
    // writes. Rules come out in text order, as the comparison of the dumps needs.
    std::vector<RefRule> ReferenceParse(const std::string& input)
    {
        std::string text = input;
        // Comments are overwritten with spaces rather than cut out, so offsets stay the same and
        // line breaks survive. One that is not closed runs to the end of the text.
        for (usize p = text.find("/*"); p != std::string::npos; p = text.find("/*", p))
        {
            const usize end = text.find("*/", p + 2);
            const usize stop = end == std::string::npos ? text.size() : end + 2;
            for (usize i = p; i < stop; ++i)
                if (text[i] != '\n')
                    text[i] = ' ';
            p = stop;
        }
        std::vector<RefRule> rules;
        usize p = 0;
        while (true)
        {
            const usize open = text.find('{', p);
            if (open == std::string::npos)
                break;
            // A block without a closing brace takes the rest of the text, and the check at the end
            // of the loop then stops the parse.
            usize close = text.find('}', open);
            if (close == std::string::npos)
                close = text.size();
            const std::string selectors = text.substr(p, open - p);
            const std::string body = text.substr(open + 1, close - open - 1);
            std::vector<RefDeclaration> declarations;
            usize s = 0;
            // The bound is inclusive because s becomes semi + 1: after the last segment it is
            // body.size() + 1, which ends the loop. For "a:1;b:2", s goes 0, 4, 8. When the body
            // ends in a semicolon, one last empty segment is read and dropped for want of a colon.
            while (s <= body.size())
            {
                usize semi = body.find(';', s);
                if (semi == std::string::npos)
                    semi = body.size();
                const std::string segment = body.substr(s, semi - s);
                s = semi + 1;
                // Only the first colon separates name from value, so a value may hold further
                // colons.
                const usize colon = segment.find(':');
                if (colon == std::string::npos)
                    continue;
                RefDeclaration d{Trim(segment.substr(0, colon)), Trim(segment.substr(colon + 1)), false};
                // The mark has 10 characters and must end the value. "flex !important" becomes
                // "flex " and the second Trim takes off the space left before the mark.
                if (d.value.size() >= 10 && d.value.compare(d.value.size() - 10, 10, "!important") == 0)
                {
                    d.important = true;
                    d.value = Trim(d.value.substr(0, d.value.size() - 10));
                }
                if (d.name.empty())
                    continue;
                // A name repeated in one block keeps the position of its first appearance and
                // takes the later value, so each name occurs once per rule.
                auto same = std::find_if(declarations.begin(), declarations.end(),
                                         [&](const RefDeclaration& o) { return o.name == d.name; });
                if (same != declarations.end())
                    *same = d;
                else
                    declarations.push_back(d);
            }
            // One rule per selector, each with its own copy of the declarations: ".c5:hover, #n5"
            // gives two. Empty pieces, as after a trailing comma, give none.
            usize from = 0;
            while (from <= selectors.size())
            {
                usize comma = selectors.find(',', from);
                if (comma == std::string::npos)
                    comma = selectors.size();
                const std::string one = Trim(selectors.substr(from, comma - from));
                from = comma + 1;
                if (one.empty())
                    continue;
                rules.push_back(RefRule{gui::Selector(core::StringView(one.data(), one.size())), one, declarations});
            }
            if (close >= text.size())
                break;
            p = close + 1;
        }
        return rules;
    }

    // Copies by length, so the view needs no terminating zero.
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // Must write exactly the format of the overload for RefRule below, since the two strings are
    // compared whole. Rule order, specificity, declaration order and importance all count as
    // differences.
    std::string Dump(const gui::StyleSheet& sheet)
    {
        std::string out;
        for (const gui::StyleRule& rule : sheet.Rules())
        {
            out += Str(rule.GetSelectorText()) + " " + std::to_string(rule.GetSpecificity()) + "\n";
            for (const gui::SheetDeclaration& d : rule.GetDeclarations())
                out += Str(d.name) + "=" + Str(d.value) + (d.important ? "!" : "") + "\n";
        }
        return out;
    }

    std::string Dump(const std::vector<RefRule>& rules)
    {
        std::string out;
        for (const RefRule& rule : rules)
        {
            out += rule.selectorText + " " + std::to_string(rule.selector.GetSpecificity()) + "\n";
            for (const RefDeclaration& d : rule.declarations)
                out += d.name + "=" + d.value + (d.important ? "!" : "") + "\n";
        }
        return out;
    }

    // ---- the cascades ----

    void Cascade(gui::StyleSheet& sheet, Tree& tree, std::vector<gui::StyleDeclarationList>& lists)
    {
        // The generated sheet has no media queries, so the size here does not decide which rules
        // apply.
        gui::MediaEnvironment environment;
        environment.width = 1280.0f;
        environment.height = 720.0f;
        gui::AncestorFilter filter;
        std::vector<int> pushed; // the widgets whose hashes are in the filter, outermost first
        core::Array<gui::RuleMatch> matches;
        for (usize i = 0; i < tree.widgets.size(); ++i)
        {
            const int parent = tree.parents[i];
            // Drops finished branches until the parent is on top, leaving just the ancestors in
            // the filter. At widget 12, the second row, pushed holds 0, 1, 2, 11; 11 and 2 go and
            // section 1 remains. Filter and vector must be popped together, or they stop
            // describing the same path.
            while (!pushed.empty() && pushed.back() != parent)
            {
                filter.Pop();
                pushed.pop_back();
            }
            matches.Clear();
            gui::CollectMatchingRules(sheet, *tree.widgets[i], environment, true, {}, 0, matches, 0, &filter);
            // The parent's list is already computed in this pass because parents come first. The
            // caller sizes lists to the widget count beforehand, so the pointer into it stays
            // valid.
            gui::ComputeDeclarations(lists[i], matches, parent >= 0 ? &lists[parent] : nullptr, {});
            // Pushed only after its own rules are collected: a widget is no ancestor of itself,
            // and its children come next.
            filter.Push(*tree.widgets[i]);
            pushed.push_back(static_cast<int>(i));
        }
    }

    // Makes the steps of the cascade explicit, without index, filter or prepared values: match,
    // sort, custom properties, inheritance, colour, then all other declarations. Later steps read
    // what earlier ones put into the list, so their order matters.
    void ReferenceCascade(gui::StyleSheet& sheet, Tree& tree, std::vector<gui::StyleDeclarationList>& lists)
    {
        struct Match
        {
            // Points into the sheet's rule array, so the sheet must not change while the matches
            // are in use.
            const gui::StyleRule* rule;
            i64 specificity;
            usize index;
        };
        std::vector<Match> matches;
        const core::Array<gui::StyleRule>& rules = sheet.Rules();
        for (usize i = 0; i < tree.widgets.size(); ++i)
        {
            matches.clear();
            // Rules for a pseudo-element style something other than the widget itself and are left
            // out.
            for (usize r = 0; r < rules.Size(); ++r)
                if (rules[r].GetPseudoElement().IsEmpty() && rules[r].GetSelector().Matches(*tree.widgets[i], true))
                    matches.push_back(Match{&rules[r], rules[r].GetSpecificity(), r});
            // Weakest first, with ties in sheet order, so that of two equal declarations the one
            // applied last is the one that should win.
            std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
                return a.specificity != b.specificity ? a.specificity < b.specificity : a.index < b.index;
            });
            const gui::StyleDeclarationList* parent = tree.parents[i] >= 0 ? &lists[tree.parents[i]] : nullptr;
            gui::StyleDeclarationList& out = lists[i];
            // The lists are reused from run to run; without this reset, declarations of the
            // previous run would remain.
            out = gui::StyleDeclarationList();
            // Custom properties go in before any other text is resolved, because a var() in a weak
            // rule may name a property that a stronger rule sets.
            for (const Match& m : matches)
                for (const gui::SheetDeclaration& d : m.rule->GetDeclarations())
                    if (gui::IsCustomPropertyName(d.name.View()))
                        out.SetDeclaration(d.name.View(), d.value.View(), gui::StyleValue(), d.important != 0);
            if (parent != nullptr)
                out.InheritFrom(*parent);
            // Finds the winning colour up front, since other properties may refer to the current
            // colour. A later match replaces the held one unless that is important and the new one
            // is not: normal A, important B, normal C leaves B, while a following important D
            // would take over.
            const gui::SheetDeclaration* colour = nullptr;
            for (const Match& m : matches)
                for (const gui::SheetDeclaration& d : m.rule->GetDeclarations())
                    if (d.name.View() == "color" && (colour == nullptr || !colour->important || d.important))
                        colour = &d;
            if (colour != nullptr)
                gui::ResolveCurrentColor(out, colour->value.View(), parent);
            for (const Match& m : matches)
            {
                for (const gui::SheetDeclaration& d : m.rule->GetDeclarations())
                {
                    if (gui::IsCustomPropertyName(d.name.View()))
                        continue;
                    core::WideString resolved;
                    // A declaration whose text cannot be resolved is skipped and leaves the list
                    // as it was. The importance flag is handed on with the text; this loop does
                    // not weigh it itself.
                    if (gui::ResolveDeclarationText(out, d.name.View(), d.value.View(), parent, resolved))
                        out.SetFromText(d.name.View(), resolved.View(), d.important != 0);
                }
            }
        }
    }

    // Compares text and value kind rather than the parsed value, and is sensitive to the order of
    // declarations. Custom properties are written without their importance.
    std::string Dump(const gui::StyleDeclarationList& list)
    {
        std::string out;
        for (const gui::StyleDeclaration& d : list.Declarations())
            out += Str(d.name) + "=" + Str(d.text) + "/" + std::to_string(d.value.kind) + (d.important ? "!" : "") + ";";
        if (list.CustomProperties() != nullptr)
            for (const gui::CustomPropertyEntry& e : list.CustomProperties()->Entries())
                out += Str(e.declaration.name) + "=" + Str(e.declaration.text) + ";";
        if (list.HasCurrentColor())
            out += "current=" + Str(list.CurrentColor().text);
        return out;
    }

    // Called at the start of the parse and cascade benchmarks, outside their timed loops, so the
    // check runs whichever of them is selected first. The flag limits it to once per process, as
    // the library may call a benchmark function several times. A mismatch ends the process with
    // status 1 before any timing of the two sides is compared.
    void CheckEqualOnce()
    {
        static bool checked = false;
        if (checked)
            return;
        checked = true;
        const std::string& text = SheetText();
        gui::StyleSheet sheet = gui::StyleSheet::Parse(core::StringView(text.data(), text.size()), "bench", nullptr);
        if (Dump(sheet) != Dump(ReferenceParse(text)))
        {
            std::fprintf(stderr, "GuiStyleBenchmark: the parsers disagree\n");
            std::exit(1);
        }
        Tree& tree = SharedTree();
        std::vector<gui::StyleDeclarationList> ours(tree.widgets.size()), reference(tree.widgets.size());
        Cascade(sheet, tree, ours);
        ReferenceCascade(sheet, tree, reference);
        usize declarations = 0;
        for (usize i = 0; i < ours.size(); ++i)
        {
            declarations += ours[i].Count();
            if (Dump(ours[i]) != Dump(reference[i]))
            {
                std::fprintf(stderr, "GuiStyleBenchmark: the cascades disagree at widget %zu\n", i);
                std::exit(1);
            }
        }
        // Two cascades that match nothing would also agree, so an empty result counts as a
        // failure.
        if (declarations == 0)
        {
            std::fprintf(stderr, "GuiStyleBenchmark: nothing matched\n");
            std::exit(1);
        }
    }

    void BM_ParseSheet(benchmark::State& state)
    {
        CheckEqualOnce();
        const std::string& text = SheetText();
        for (auto _ : state)
        {
            // The sheet lives inside the loop, so its destruction is timed with the parse, as is
            // that of the rules in the reference benchmark.
            gui::StyleSheet sheet = gui::StyleSheet::Parse(core::StringView(text.data(), text.size()), "bench", nullptr);
            benchmark::DoNotOptimize(sheet.Rules().Size());
        }
        // Reported as throughput over the sheet's bytes, with the same base as the reference so
        // the two rates compare directly.
        state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(text.size()));
    }
    BENCHMARK(BM_ParseSheet)->Unit(benchmark::kMillisecond);

    void BM_ParseSheetReference(benchmark::State& state)
    {
        CheckEqualOnce();
        const std::string& text = SheetText();
        for (auto _ : state)
        {
            std::vector<RefRule> rules = ReferenceParse(text);
            benchmark::DoNotOptimize(rules.size());
        }
        state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(text.size()));
    }
    BENCHMARK(BM_ParseSheetReference)->Unit(benchmark::kMillisecond);

    // A fresh sheet per run would time the parse; the prepared caches of a kept sheet are what the
    // style pass sees from its second frame on.
    void BM_CascadeTree(benchmark::State& state)
    {
        CheckEqualOnce();
        const std::string& text = SheetText();
        gui::StyleSheet sheet = gui::StyleSheet::Parse(core::StringView(text.data(), text.size()), "bench", nullptr);
        Tree& tree = SharedTree();
        std::vector<gui::StyleDeclarationList> lists(tree.widgets.size());
        for (auto _ : state)
        {
            Cascade(sheet, tree, lists);
            benchmark::DoNotOptimize(lists.back().Count());
        }
        // One item is one widget, so the rate reads as widgets cascaded per second.
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(tree.widgets.size()));
    }
    BENCHMARK(BM_CascadeTree)->Unit(benchmark::kMillisecond);

    void BM_CascadeTreeReference(benchmark::State& state)
    {
        CheckEqualOnce();
        const std::string& text = SheetText();
        // Kept across iterations as in BM_CascadeTree, so neither row includes parsing.
        gui::StyleSheet sheet = gui::StyleSheet::Parse(core::StringView(text.data(), text.size()), "bench", nullptr);
        Tree& tree = SharedTree();
        std::vector<gui::StyleDeclarationList> lists(tree.widgets.size());
        for (auto _ : state)
        {
            ReferenceCascade(sheet, tree, lists);
            benchmark::DoNotOptimize(lists.back().Count());
        }
        state.SetItemsProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(tree.widgets.size()));
    }
    BENCHMARK(BM_CascadeTreeReference)->Unit(benchmark::kMillisecond);

    // ---- the style engine ----

    // A tree of its own (the shared one is cascaded by hand above), with the first row of section 1
    // marked ".menu" and its nine cells ".item", under the generated sheet plus a hover rule for the
    // menu's items.
    struct EngineRun
    {
        Tree tree;
        gui::StyleEngine engine;
        BenchWidget* menu = nullptr;
        u8 preference = 0;

        EngineRun()
        {
            // Index 103: the root is 0, section 0 takes 1 to 101, section 1 is 102 and its first
            // row follows. The cells found below are 104 to 112.
            menu = tree.widgets[1 + kRows * (kCells + 1) + 2];
            menu->AddClass("menu");
            for (usize i = 0; i < tree.widgets.size(); ++i)
                if (tree.parents[i] >= 0 && tree.widgets[static_cast<usize>(tree.parents[i])] == menu)
                    tree.widgets[i]->AddClass("item");
            // The extra rule makes the cells' opacity depend on the hover state of their parent
            // row, so a hover change on the menu concerns its descendants too.
            const std::string text = SheetText() + ".menu:hover .item { opacity: 0.5 }\n";
            engine.SetThemeSheet(gui::StyleSheet::Parse(core::StringView(text.data(), text.size()), "bench", nullptr));
            // The first pass styles the whole tree here, so the timed updates start from a styled
            // tree. The classes above must be in place before it.
            engine.Update(*tree.root);
        }
        void FullRestyle()
        {
            gui::MediaEnvironment env = engine.GetMediaEnvironment();
            // Flips between 0 and 1, so each call hands the engine an environment that differs
            // from the last one. No generated rule tests it, so the work is repeated without
            // changing which rules match.
            preference ^= 1;
            env.flags[2] = preference;
            engine.SetMediaEnvironment(env);
            engine.Update(*tree.root);
        }
    };

    EngineRun& SharedEngineRun()
    {
        // Shared by both engine benchmarks, so they measure the same tree and sheet and the costly
        // setup happens once.
        static EngineRun run;
        return run;
    }

    void BM_EngineFullRestyle(benchmark::State& state)
    {
        EngineRun& run = SharedEngineRun();
        for (auto _ : state)
        {
            run.FullRestyle();
            benchmark::DoNotOptimize(run.engine.GetRestyledCount());
        }
        // The count left by the last update, not a sum over the iterations. Set against the same
        // counter of the hover benchmark, it shows how much of the tree each kind of change
        // restyles.
        state.counters["restyled"] = static_cast<double>(run.engine.GetRestyledCount());
    }
    BENCHMARK(BM_EngineFullRestyle)->Unit(benchmark::kMillisecond);

    void BM_EngineHoverChange(benchmark::State& state)
    {
        EngineRun& run = SharedEngineRun();
        bool hovered = false;
        for (auto _ : state)
        {
            // Alternates the state so that consecutive iterations differ and each update after the
            // first has a change to handle, both into and out of hover.
            hovered = !hovered;
            run.menu->SetHovered(hovered);
            run.engine.Update(*run.tree.root);
            benchmark::DoNotOptimize(run.engine.GetRestyledCount());
        }
        state.counters["restyled"] = static_cast<double>(run.engine.GetRestyledCount());
    }
    BENCHMARK(BM_EngineHoverChange)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
