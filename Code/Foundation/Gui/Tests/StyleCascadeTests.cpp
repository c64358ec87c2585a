// The cascade over a fixture widget tree: which index buckets a widget's matches come from, the
// order of sheets, specificity, importance and the inline style, the per-node work of var()
// against the once-prepared plain declarations, the wide keywords and the cascade table.

#include "Gui/Node.h"
#include "Gui/Style/StyleSheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gui;

namespace
{
    // Copies by length, so the result does not depend on the view being null-terminated.
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    class TestWidget : public UIWidget
    {
    public:
        // Appends without looking for duplicates, which lets a test give a widget the same class
        // twice.
        void AddClass(const char* name) { m_classes.PushBack(core::WideString(name)); }
    };

    core::Ref<TestWidget> Widget(const char* tag, const char* id = "", std::initializer_list<const char*> classes = {})
    {
        core::Ref<TestWidget> w = core::MakeRef<TestWidget>(core::DefaultAllocator());
        w->SetTag(tag);
        w->SetId(id);
        for (const char* c : classes)
            w->AddClass(c);
        return w;
    }

    // panel#top.main > [button#ok.x.x, label.y]
    struct Tree
    {
        Tree()
        {
            // The panel carries an id and a class as well as its tag, so it can serve as the
            // ancestor in selectors such as "panel > .x".
            panel = Widget("panel", "top", {"main"});
            ok = Widget("button", "ok", {"x", "x"});
            label = Widget("label", "", {"y"});
            panel->AddChild(ok.Get());
            panel->AddChild(label.Get());
        }
        // The references keep all three widgets alive for as long as the Tree, so a test may hold
        // plain pointers to them in the meantime.
        core::Ref<TestWidget> panel, ok, label;
    };

    MediaEnvironment Screen(f32 width)
    {
        // Fields not set here are value-initialised. The height is fixed, so only width conditions
        // can change between calls.
        MediaEnvironment environment{};
        environment.width = width;
        environment.height = 600.0f;
        return environment;
    }

    // Selector texts of the matches, in the order they came.
    std::string Matched(StyleSheet& sheet, UIWidget& widget, core::StringView part = {}, u32 partState = 0,
                        f32 width = 800.0f, bool sorted = false)
    {
        core::Array<RuleMatch> matches;
        // Matches are taken at level 0 and without an ancestor filter. For a part, the state comes
        // in through partState and is not read from the widget.
        CollectMatchingRules(sheet, widget, Screen(width), true, part, 0, matches, partState, nullptr);
        if (sorted)
            SortMatches(matches);
        std::string out;
        for (const RuleMatch& m : matches)
            out += (out.empty() ? "" : " ") + Str(m.rule->GetSelectorText());
        return out;
    }

    TEST(StyleCascade, MatchesComeFromTheWidgetsBuckets)
    {
        Tree tree;
        // Matches come back bucket by bucket: id, then class, then type, then the rest, and in
        // sheet order within a bucket. That is why "#ok.x" directly follows "#ok" although four
        // rules stand between them in the sheet.
        StyleSheet sheet = StyleSheet::Parse("#ok {} .x {} button {} * {} .x.y {} #ok.x {} .y {} :hover {}"
                                             "button:nonsense {} panel > .x {} label > .x {} button::thumb {}"
                                             "button::thumb:hover {} @media (min-width: 500px) { .x.x {} }",
                                             "theme", nullptr);
        // A class listed twice examines its bucket once.
        EXPECT_EQ(Matched(sheet, *tree.ok), "#ok #ok.x .x panel > .x .x.x button *");
        // A width of 400 fails min-width: 500px, so only ".x.x" drops out compared with the
        // default width of 800.
        EXPECT_EQ(Matched(sheet, *tree.ok, {}, 0, 400.0f), "#ok #ok.x .x panel > .x button *");
        EXPECT_EQ(Matched(sheet, *tree.label), ".y *");
        // Asking for a part returns part rules alone: the plain "button" rule is absent, just as
        // "button::thumb" is absent from the widget's own matches above.
        EXPECT_EQ(Matched(sheet, *tree.ok, "thumb"), "button::thumb");
        EXPECT_EQ(Matched(sheet, *tree.ok, "thumb", pseudo::kHover), "button::thumb button::thumb:hover");
        // Sorting puts the weakest first, so later matches override earlier ones. "panel > .x"
        // sits between ".x" and ".x.x": its type selector breaks the tie with the first, but two
        // classes outrank it.
        EXPECT_EQ(Matched(sheet, *tree.ok, {}, 0, 800.0f, true), "* button .x panel > .x .x.x #ok #ok.x");

        // Rules whose subject cannot match are in no bucket.
        const StyleRuleIndex& index = sheet.GetRuleIndex();
        // Each filed rule is counted once, whichever bucket holds it. The total is one short of
        // the sheet, and the rule left out is "button:nonsense", whose pseudo-class is unknown.
        usize filed = index.others.Size();
        for (const auto* map : {&index.byId, &index.byClass, &index.byType})
            for (const auto& entry : *map)
                filed += entry.value.Size();
        EXPECT_EQ(filed, sheet.Rules().Size() - 1);
    }

    // A sheet of widget rules only, of part rules only, and one that gains the other kind after
    // its index was built: each cascade finds exactly the rules of its kind.
    TEST(StyleCascade, SheetsOfOneKindOfRuleAndSheetsThatGainTheOther)
    {
        Tree tree;
        StyleSheet widgets = StyleSheet::Parse(".x { width: 1px } button { height: 2px }", "widgets", nullptr);
        StyleSheet parts = StyleSheet::Parse("button::thumb { width: 3px } .x::thumb:hover { height: 4px }", "parts", nullptr);
        // This first round of matching has the indexes built while each sheet still holds a single
        // kind of rule. It has to run before the rules are added below, or the later checks would
        // not show an index being brought up to date.
        EXPECT_EQ(Matched(widgets, *tree.ok), ".x button");
        EXPECT_EQ(Matched(widgets, *tree.ok, "thumb"), "");
        EXPECT_EQ(Matched(parts, *tree.ok), "");
        // The order is again by bucket, class before type, and not by sheet position or
        // specificity.
        EXPECT_EQ(Matched(parts, *tree.ok, "thumb", pseudo::kHover), ".x::thumb:hover button::thumb");
        EXPECT_EQ(widgets.GetRuleIndex().partRules, 0u);
        EXPECT_EQ(parts.GetRuleIndex().widgetRules, 0u);
        // Adding a rule to a sheet that has already been matched must make the next match see it,
        // including its kind, which had a count of 0 until now.
        StyleRule& part = widgets.EmplaceRule("button::thumb");
        part.SetSelectorText("button::thumb", 1);
        part.SetDeclaration("width", "5px", false);
        StyleRule& widget = parts.EmplaceRule("#ok");
        widget.SetSelectorText("#ok", 1);
        widget.SetDeclaration("width", "6px", false);
        EXPECT_EQ(Matched(widgets, *tree.ok, "thumb"), "button::thumb");
        EXPECT_EQ(Matched(widgets, *tree.ok), ".x button");
        EXPECT_EQ(Matched(parts, *tree.ok), "#ok");
        // The label is no button and lacks class x, so neither part rule fits it, and the new
        // "#ok" rule is a widget rule.
        EXPECT_EQ(Matched(parts, *tree.label, "thumb"), "");
    }

    TEST(StyleCascade, AncestorFilterRejectsBeforeMatching)
    {
        Tree tree;
        StyleSheet sheet = StyleSheet::Parse("dialog .x {} panel .x {}", "theme", nullptr);
        AncestorFilter filter;
        // The filter must hold the ancestors of the widget before it is matched. Only the panel is
        // pushed, so "dialog .x" can be turned down without a walk up the tree, while "panel .x"
        // has to get through.
        filter.Push(*tree.panel);
        core::Array<RuleMatch> matches;
        CollectMatchingRules(sheet, *tree.ok, Screen(800.0f), true, {}, 0, matches, 0, &filter);
        ASSERT_EQ(matches.Size(), 1u);
        EXPECT_EQ(Str(matches[0].rule->GetSelectorText()), "panel .x");
    }

    struct Styled
    {
        StyleDeclarationList list;
        core::Array<RuleMatch> matches;
    };

    // The theme sheet at level 0, the user sheet at level 1.
    void Compute(StyleDeclarationList& out, StyleSheet& theme, StyleSheet* user, UIWidget& widget,
                 const StyleDeclarationList* parent, std::initializer_list<InlineDeclaration> inlineStyle = {})
    {
        // Both sheets add to one array and are told apart only by the level passed with them, so
        // the level, and not the call order, says which sheet wins.
        core::Array<RuleMatch> matches;
        CollectMatchingRules(theme, widget, Screen(800.0f), true, {}, 0, matches, 0, nullptr);
        if (user != nullptr)
            CollectMatchingRules(*user, widget, Screen(800.0f), true, {}, 1, matches, 0, nullptr);
        // The span below needs contiguous storage that lasts through the call, which this local
        // array provides.
        core::Array<InlineDeclaration> inlines;
        for (const InlineDeclaration& d : inlineStyle)
            inlines.PushBack(d);
        ComputeDeclarations(out, matches, parent, core::Span<const InlineDeclaration>(inlines.Data(), inlines.Size()));
    }

    std::string Text(const StyleDeclarationList& list, core::StringView name)
    {
        const StyleDeclaration* d = list.FindDeclaration(name);
        // "-" stands for a missing declaration, so a test can tell it from one whose text is
        // empty.
        return d == nullptr ? "-" : Str(d->text);
    }

    TEST(StyleCascade, LevelsThenImportanceThenInlineThenSpecificity)
    {
        Tree tree;
        // The theme selector "#ok.x" is more specific than anything in the user sheet, so each
        // user value that wins below does so by level or importance and not by specificity.
        StyleSheet theme = StyleSheet::Parse("#ok.x { width: 1px; height: 1px; color: red }"
                                             "button { min-width: 2px !important; max-width: 2px }",
                                             "theme", nullptr);
        StyleSheet user = StyleSheet::Parse("button { width: 3px; opacity: 0.5 } .x { height: 4px !important }",
                                            "game", nullptr);
        StyleDeclarationList list;
        Compute(list, theme, &user, *tree.ok, nullptr,
                {{"min-width", "5px"}, {"max-width", "5px"}, {"opacity", "0.25"}, {"color", "blue"}});
        // A user rule beats a more specific theme rule.
        EXPECT_EQ(Text(list, "width"), "3px");
        EXPECT_EQ(Text(list, "height"), "4px");
        // Important beats inline, inline beats normal.
        EXPECT_EQ(Text(list, "min-width"), "2px");
        // The theme's max-width is not important, so the inline 5px replaces it. Its neighbour
        // min-width has the same values but is important and stays at 2px.
        EXPECT_EQ(Text(list, "max-width"), "5px");
        EXPECT_EQ(Text(list, "opacity"), "0.25");
        // The colour is read through CurrentColor and not by name, because the list keeps it apart
        // from the ordinary declarations.
        ASSERT_TRUE(list.HasCurrentColor());
        EXPECT_EQ(Str(list.CurrentColor().text), "blue");
        // Find gives the parsed value, where the checks above compare text only, so this shows
        // that the winning width was parsed as well.
        ASSERT_NE(list.Find("width"), nullptr);

        // An important rule colour is the current colour over an inline one; an empty inline
        // colour does not count.
        StyleSheet strong = StyleSheet::Parse("button { color: red !important }", "theme", nullptr);
        StyleDeclarationList important;
        Compute(important, strong, nullptr, *tree.ok, nullptr, {{"color", "blue"}});
        EXPECT_EQ(Str(important.CurrentColor().text), "red");
        StyleSheet normal = StyleSheet::Parse("button { color: red }", "theme", nullptr);
        StyleDeclarationList emptyInline;
        Compute(emptyInline, normal, nullptr, *tree.ok, nullptr, {{"color", ""}});
        EXPECT_EQ(Str(emptyInline.CurrentColor().text), "red");
    }

    TEST(StyleCascade, VarDeclarationsResolvePerNodeWhilePlainOnesAreParsedOnce)
    {
        Tree tree;
        // The three declarations cover the cases that matter for caching: one with var(), one
        // plain shorthand and one that depends on the current colour.
        StyleSheet sheet = StyleSheet::Parse("* { width: var(--w); margin: 1px 2px; color: currentcolor }", "theme",
                                             nullptr);
        StyleRule& rule = sheet.Rules()[0];
        StyleDeclarationList okList, labelList;
        // The first cascade is what prepares the rule's declarations, so the cached state can be
        // inspected only after this call.
        Compute(okList, sheet, nullptr, *tree.ok, nullptr, {{"--w", "10px"}});
        const SheetDeclaration& width = rule.GetDeclarations()[0];
        SheetDeclaration& margin = rule.GetDeclarations()[1];
        const SheetDeclaration& colour = rule.GetDeclarations()[2];
        // Prepared without being parsed marks a declaration that was examined but must be worked
        // out per node: "var(--w)" gives 10px for one widget and 20px for the other. The
        // currentcolor declaration is not cached for the same kind of reason.
        EXPECT_EQ(width.prepared, 1);
        EXPECT_EQ(width.hasParsed, 0);
        EXPECT_EQ(colour.hasParsed, 0);
        ASSERT_EQ(margin.hasParsed, 1);
        // The cache holds the shorthand already expanded to top, right, bottom and left, so index
        // 1 is margin-right with the 2px from "1px 2px".
        ASSERT_EQ(margin.parsed.Size(), 4u);
        EXPECT_EQ(Str(margin.parsed[1].name), "margin-right");
        // The second node reads the cache: a changed cached text shows up, unparsed again.
        margin.parsed[1].text = core::StringView("77px");
        Compute(labelList, sheet, nullptr, *tree.label, nullptr, {{"--w", "20px"}});
        EXPECT_EQ(Text(okList, "width"), "10px");
        EXPECT_EQ(Text(labelList, "width"), "20px");
        // This list was computed before the cached text was changed, so it still holds 2px.
        EXPECT_EQ(Text(okList, "margin-right"), "2px");
        EXPECT_EQ(Text(labelList, "margin-right"), "77px");
        EXPECT_EQ(Text(labelList, "margin-top"), "1px");
    }

    TEST(StyleCascade, CustomPropertiesFollowTheCascadeAndFeedShorthands)
    {
        Tree tree;
        StyleSheet sheet = StyleSheet::Parse(".x { --a: rule; --b: rule !important; --m: 1px 2px 3px 4px;"
                                             " margin: var(--m) }",
                                             "theme", nullptr);
        StyleDeclarationList list;
        // The two inline values differ only in what they meet: "--a" replaces a normal rule value,
        // while "--b" loses to an important one. Custom properties follow the same order as
        // ordinary ones.
        Compute(list, sheet, nullptr, *tree.ok, nullptr, {{"--a", "inline"}, {"--b", "inline"}});
        ASSERT_NE(list.CustomProperties(), nullptr);
        EXPECT_EQ(Str(list.CustomProperties()->Find("--a")->text), "inline");
        EXPECT_EQ(Str(list.CustomProperties()->Find("--b")->text), "rule");
        // The variable is substituted before the shorthand is split, so its four values spread as
        // top 1, right 2, bottom 3, left 4.
        EXPECT_EQ(Text(list, "margin-left"), "4px");
        EXPECT_EQ(Text(list, "margin-bottom"), "3px");
    }

    TEST(StyleCascade, WideKeywords)
    {
        StyleDeclarationList parent;
        // Width is the only property the parent has, so it is the only one for which "inherit" can
        // yield a value.
        parent.SetFromText("width", "7px", false);
        struct Case
        {
            const char* name;
            const char* text;
            bool withParent;
            const char* after; // "-" when removed
            // Whether Find returns a value afterwards. It can be false while the text survives, as
            // with "initial" on font-size.
            bool parsed;
        } cases[] = {
            {"color", "inherit", true, "-", false},        {"width", "inherit", true, "7px", true},
            {"width", "inherit", false, "-", false},       {"opacity", "initial", true, "1", true},
            {"font-size", "initial", true, "initial", false}, {"display", "initial", true, "-", false},
            {"visibility", "unset", true, "-", false},     {"opacity", "unset", true, "1", true},
            {"width", " \tinherit\n", true, "7px", true},  {"width", "Inherit", true, "Inherit", false},
            {"unknown-thing", "initial", true, "-", false},
        };
        // Surrounding whitespace is ignored but case is not: " \tinherit\n" takes the parent's
        // 7px, while "Inherit" is left as ordinary text. "unset" on opacity ends at the initial
        // value 1, and on visibility it removes the declaration.
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + ": " + c.text);
            StyleDeclarationList list;
            // The tested declaration sits between two others, so a removal that disturbed its
            // neighbours would show at one end or the other.
            list.SetDeclaration("height", "1px", StyleValue(), false);
            list.SetDeclaration(c.name, c.text, StyleValue(), false);
            list.SetDeclaration("min-height", "2px", StyleValue(), false);
            ResolveWideKeywords(list, c.withParent ? &parent : nullptr);
            EXPECT_EQ(Text(list, c.name), c.after);
            // None of the texts that survive starts with a dash, so the first character is enough
            // to tell the removed cases.
            if (c.after[0] != '-')
            {
                EXPECT_EQ(list.Find(c.name) != nullptr, c.parsed);
            }
            // The others keep their order.
            EXPECT_EQ(Str(list.Declarations()[0].name), "height");
            // The last index is taken from the current size, because the list has three entries or
            // two depending on whether the middle one was removed.
            EXPECT_EQ(Str(list.Declarations()[list.Declarations().Size() - 1].name), "min-height");
        }
    }

    TEST(StyleCascade, ResolveUsesACustomPropertyOfTheSameInlineStyle)
    {
        StyleDeclarationList list;
        // The variable is used before it is declared, so resolving has to gather the custom
        // properties before it substitutes any of them.
        list.SetDeclarationText("width", "var(--w)", false);
        list.SetDeclarationText("--w", "12px", false);
        // Kept as a single raw text until Resolve, which expands it into the four sides and passes
        // the importance on to each.
        list.SetDeclarationText("padding", "1px", true);
        EXPECT_FALSE(list.IsResolved());
        list.Resolve(nullptr);
        EXPECT_TRUE(list.IsResolved());
        EXPECT_EQ(Text(list, "width"), "12px");
        EXPECT_NE(list.Find("width"), nullptr);
        EXPECT_EQ(Text(list, "padding-left"), "1px");
        EXPECT_TRUE(list.FindDeclaration("padding-left")->important);
    }

    TEST(StyleCascade, CascadeTableListsCandidatesStrongestFirst)
    {
        Tree tree;
        StyleSheet theme = StyleSheet::Parse("#ok { width: 1px; margin: 1px } button { width: 2px !important }"
                                             ".x { --c: a; width: 3px }",
                                             "theme", nullptr);
        StyleSheet user = StyleSheet::Parse("* { width: 4px; margin-left: 5px !important }", "game", nullptr);
        core::Array<RuleMatch> matches;
        // The user sheet is collected before the theme, the reverse of their strength, so the
        // table has to order candidates by level itself.
        CollectMatchingRules(user, *tree.ok, Screen(800.0f), true, {}, 1, matches, 0, nullptr);
        CollectMatchingRules(theme, *tree.ok, Screen(800.0f), true, {}, 0, matches, 0, nullptr);
        InlineDeclaration inlines[] = {{"width", "6px"}, {"--c", "b"}};
        core::Array<CascadeEntry> table = BuildCascadeTable(matches, core::Span<const InlineDeclaration>(inlines, 2));
        std::string out;
        for (const CascadeEntry& row : table)
        {
            out += Str(row.name) + ":";
            for (const CascadeCandidate& c : row.candidates)
                out += " " + (c.rule ? Str(c.rule->GetSelectorText()) : std::string("inline")) + "/" +
                       std::to_string(c.level) + "=" + Str(c.text) + (c.important ? "!" : "");
            out += "\n";
        }
        // For width, the important button rule comes first although its selector is weak, then the
        // inline style, then the user sheet by level. Last come the theme's "#ok" and ".x" by
        // specificity. Rows appear in the order names are met from the weakest match up: "button"
        // brings width, ".x" brings --c and "#ok" brings the margins, with the shorthand split
        // into four rows.
        EXPECT_EQ(out, "width: button/0=2px! inline/0=6px */1=4px #ok/0=1px .x/0=3px\n"
                       "--c: inline/0=b .x/0=a\n"
                       "margin-top: #ok/0=1px\n"
                       "margin-right: #ok/0=1px\n"
                       "margin-bottom: #ok/0=1px\n"
                       "margin-left: */1=5px! #ok/0=1px\n");
    }

    // A rule naming a great many distinct properties keeps one declaration each, a repeated name
    // merged into its first place, and its cascade table one row each in first-seen order, with the
    // sheet read twice (theme and user) adding candidates to the same rows. Finding names by a scan
    // made both the parse and the table quadratic: 100000 names took minutes, a 15 KB sheet seconds.
    TEST(StyleCascade, ManyDistinctNamesKeepOneDeclarationAndOneRowEach)
    {
        const int count = 100000;
        std::string text = "* { width: 1px;";
        for (int i = 0; i < count; ++i)
            text += " --p" + std::to_string(i) + ": " + std::to_string(i) + ";";
        // Both repeats come after all the other names, so merging each one means finding a place
        // near the start of a very long list.
        text += " --p5: late !important; width: 2px }";
        // The view points into the string, so the text must be complete before this line and stay
        // unchanged while the view is used.
        const core::StringView view(text.data(), text.size());
        StyleSheet theme = StyleSheet::Parse(view, "theme", nullptr);
        StyleSheet user = StyleSheet::Parse(view, "game", nullptr);
        ASSERT_EQ(theme.Rules().Size(), 1u);
        const auto& declarations = theme.Rules()[0].GetDeclarations();
        // One declaration for width and one for each custom property; the two repeats add none.
        ASSERT_EQ(declarations.Size(), static_cast<usize>(count + 1));
        EXPECT_EQ(Str(declarations[0].value.View()), "2px");
        // Width holds index 0 and --p0 index 1, so --pN sits at N + 1 here and in the table below.
        EXPECT_EQ(Str(declarations[6].name.View()), "--p5");
        EXPECT_EQ(Str(declarations[6].value.View()), "late");
        // The later declaration replaces value and importance together, while its place stays that
        // of the first.
        EXPECT_NE(declarations[6].important, 0);
        EXPECT_EQ(Str(declarations[count].name.View()), "--p" + std::to_string(count - 1));
        Tree tree;
        core::Array<RuleMatch> matches;
        CollectMatchingRules(theme, *tree.ok, Screen(800.0f), true, {}, 0, matches, 0, nullptr);
        CollectMatchingRules(user, *tree.ok, Screen(800.0f), true, {}, 1, matches, 0, nullptr);
        InlineDeclaration inlines[] = {{"--p7", "inline"}};
        core::Array<CascadeEntry> table = BuildCascadeTable(matches, core::Span<const InlineDeclaration>(inlines, 1));
        ASSERT_EQ(table.Size(), static_cast<usize>(count + 1));
        EXPECT_EQ(Str(table[0].name), "width");
        EXPECT_EQ(Str(table[count].name), "--p" + std::to_string(count - 1));
        // The row for --p7 has the inline value first, then the user sheet at level 1, then the
        // theme with the value 7. Rows not touched by the inline style have only the two sheet
        // candidates.
        ASSERT_EQ(table[8].candidates.Size(), 3u);
        EXPECT_EQ(Str(table[8].name), "--p7");
        EXPECT_EQ(Str(table[8].candidates[0].text), "inline");
        EXPECT_EQ(table[8].candidates[1].level, 1u);
        EXPECT_EQ(Str(table[8].candidates[2].text), "7");
        // Stepping by 997 samples rows across the whole table without checking all 100001 of them.
        for (usize r = 0; r < table.Size(); r += 997)
            EXPECT_EQ(table[r].candidates.Size(), r == 8 ? 3u : 2u) << Str(table[r].name);
    }

    // A list written out whole: its ordinary declarations in order (name, text, importance, parsed
    // kind and number), the current colour and the custom properties.
    std::string Dump(const StyleDeclarationList& list)
    {
        // Parsed values are written next to the text, so two lists that agree in text but differ
        // in what was parsed still give different strings.
        std::string out;
        for (const StyleDeclaration& d : list.Declarations())
            out += Str(d.name) + "=" + Str(d.text) + (d.important ? "!" : "") + "/" + std::to_string(d.value.kind) + "/" +
                   std::to_string(d.value.number) + "/" + std::to_string(d.value.colour.r) + "; ";
        if (list.HasCurrentColor())
            out += "current=" + Str(list.CurrentColor().text) + "; ";
        // The pointer is null for a list without custom properties, and then nothing is written
        // for them.
        if (const CustomPropertyStore* custom = list.CustomProperties())
            for (const CustomPropertyEntry& e : custom->Entries())
                out += Str(e.declaration.name) + ":" + Str(e.declaration.text) + (e.declaration.important ? "!" : "") + "; ";
        return out;
    }

    // Rules' declarations kept and shared between nodes give each node exactly what a fresh
    // cascade gives it: across parents that differ in custom properties and current colour, inline
    // styles laid over the shared rules, and rules edited in place between rounds.
    TEST(StyleCascade, KeptRuleDeclarationsGiveWhatAFreshCascadeGives)
    {
        // The rules mix plain values with ones that depend on the node, through var(), its
        // fallback or the current colour, so a result wrongly shared between nodes would show up
        // in the dump.
        StyleSheet sheet = StyleSheet::Parse(
            ".a { width: 10px; margin: 1px 2px; color: red; border-color: currentcolor }"
            ".b { padding: var(--pad, 3px); background-color: var(--bg); height: 4px !important }"
            ".c { color: var(--fg, blue); outline-color: currentColor; width: var(--w) }"
            ".d { --pad: 7px; opacity: 0.5; transition: opacity var(--t, 1s) }",
            "theme", nullptr);
        StyleSheet parents = StyleSheet::Parse(".p1 { --bg: green; color: yellow } .p2 { --bg: navy; --w: 5px }"
                                               ".p3 { color: purple; --fg: currentcolor; --t: 2s }",
                                               "theme", nullptr);
        // Entry 0 stays empty and stands for having no parent. The vector gets its full size at
        // once, so pointers to its elements stay valid while the rounds run.
        std::vector<StyleDeclarationList> parentLists(4);
        const char* parentClasses[] = {"p1", "p2", "p3"};
        for (usize i = 0; i < 3; ++i)
        {
            core::Ref<TestWidget> p = Widget("panel", "", {parentClasses[i]});
            core::Array<RuleMatch> matches;
            CollectMatchingRules(parents, *p, Screen(800.0f), true, {}, 0, matches, 0, nullptr);
            ComputeDeclarations(parentLists[i + 1], matches, nullptr, {});
        }
        const std::vector<std::vector<const char*>> widgets = {{"a"}, {"b"}, {"a", "b"}, {"b", "c"}, {"a", "b", "c", "d"}, {"c"}, {}};
        const std::vector<std::vector<InlineDeclaration>> inlineStyles = {
            {},
            {{"height", "9px"}},
            {{"width", "11px"}, {"margin", "5px"}},
            {{"value", "0.3"}},
            {{"border-color", "var(--bg, white)"}, {"padding-left", "var(width)"}},
            {{"color", "lime"}},
            {{"--pad", "8px"}, {"--bg", "black"}},
            {{"margin", "var(--nothing)"}, {"value", "0.4"}, {"value", "0.5"}},
        };
        // One cache serves all the rounds, so the second can meet entries from the first, and the
        // third meets entries made before the rules were edited.
        RuleDeclarationCache cache;
        // One round makes 4 parents x 7 class lists x 8 inline styles = 224 cascades, so after the
        // first round the cache must hold fewer than 56 entries.
        usize cascades = 0;
        auto round = [&](const char* when) {
            for (usize p = 0; p < parentLists.size(); ++p)
                for (const std::vector<const char*>& classes : widgets)
                    for (const std::vector<InlineDeclaration>& inlineStyle : inlineStyles)
                    {
                        // Each combination gets a new widget that is gone by the next one, so kept
                        // entries cannot depend on the widget they were made for.
                        core::Ref<TestWidget> w = Widget("label");
                        for (const char* c : classes)
                            w->AddClass(c);
                        const StyleDeclarationList* parent = p == 0 ? nullptr : &parentLists[p];
                        const core::Span<const InlineDeclaration> inlines(inlineStyle.data(), inlineStyle.size());
                        core::Array<RuleMatch> matches;
                        CollectMatchingRules(sheet, *w, Screen(800.0f), true, {}, 0, matches, 0, nullptr);
                        // Copied before either computation, so nothing the first call does to its
                        // array can reach the second.
                        core::Array<RuleMatch> again = matches;
                        StyleDeclarationList fresh, kept;
                        ComputeDeclarations(fresh, matches, parent, inlines);
                        // The same inputs as the fresh computation with the cache added, so any
                        // difference between the dumps comes from keeping declarations.
                        ComputeDeclarations(kept, again, parent, inlines, &cache);
                        ++cascades;
                        std::string where = std::string(when) + " parent " + std::to_string(p) + " classes";
                        for (const char* c : classes)
                            where += std::string(" ") + c;
                        where += " inline " + std::to_string(&inlineStyle - inlineStyles.data());
                        EXPECT_EQ(Dump(kept), Dump(fresh)) << where;
                    }
        };
        round("first");
        // Nodes with the same rules share: far fewer kept entries than cascades.
        EXPECT_LT(cache.Size() * 4, cascades);
        round("again");
        // The edits happen in place while the cache is filled: a changed value that becomes
        // important, a plain colour that now reads another variable, and a new custom property
        // that feeds the rule's own "width: var(--w)". Stale entries would make the last round
        // differ from the fresh cascade.
        sheet.Rules()[0].SetDeclaration("margin", "6px", true);
        sheet.Rules()[1].SetDeclaration("background-color", "var(--pad, teal)", false);
        sheet.Rules()[2].SetDeclaration("--w", "8px", false);
        round("edited");
    }
} // namespace
