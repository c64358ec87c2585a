/*
 * Checks the style system's selectors, rules and media queries by compiling short texts and
 * comparing the answers with expected values. Most tests are tables walked by one loop, with the
 * source text in the failure message. Tree matching runs on a small fixed tree built from widgets
 * and one plain node, where Match compiles a selector and asks it about one widget. The last test
 * has no table: it builds pseudo-random trees and selectors and requires matching with a
 * SiblingMemo to agree with matching without one.
 */
#include "Gui/Style/MediaQueries.h"
#include "Gui/Style/Selectors.h"

#include "Gui/Node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace gui;

namespace
{
    // Copies by length, so the view need not end in a null character.
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // A widget whose classes and selector state flags a test sets directly.
    class TestWidget : public UIWidget
    {
    public:
        void AddClass(const char* name) { m_classes.PushBack(core::WideString(name)); }
        // Ignores its argument and returns the public field, so a test decides the reported flags
        // by a plain assignment.
        u32 GetWidgetStateFlags(bool) override { return stateFlags; }
        u32 stateFlags = 0;
    };

    // An empty id counts as having no id: "[id]" does not match such a widget. Tests that need
    // more than tag, id and classes set it on the returned widget.
    core::Ref<TestWidget> Widget(const char* tag, const char* id = "", std::initializer_list<const char*> classes = {})
    {
        core::Ref<TestWidget> w = core::MakeRef<TestWidget>(core::DefaultAllocator());
        w->SetTag(tag);
        w->SetId(id);
        for (const char* c : classes)
            w->AddClass(c);
        return w;
    }

    // panel#top.main > [label#a.x, plain node > label#b, button#c.x, button#d, label#e.x.y]
    struct Tree
    {
        // The order of the AddChild calls is the sibling order that the position tests rely on.
        // The plain node sits between a and c but takes no position, so among the widgets a is 1,
        // c is 2, d is 3 and e is 4.
        Tree()
        {
            panel = Widget("panel", "top", {"main"});
            a = Widget("label", "a", {"x"});
            plain = core::MakeRef<Node>(core::DefaultAllocator());
            b = Widget("label", "b");
            c = Widget("button", "c", {"x"});
            d = Widget("button", "d");
            e = Widget("label", "e", {"x", "y"});
            panel->AddChild(a.Get());
            panel->AddChild(plain.Get());
            plain->AddChild(b.Get());
            panel->AddChild(c.Get());
            panel->AddChild(d.Get());
            panel->AddChild(e.Get());
        }
        // These references hold the nodes for the life of the Tree, so the tables can keep raw
        // pointers as long as the Tree is declared before them.
        core::Ref<TestWidget> panel, a, b, c, d, e;
        core::Ref<Node> plain;
    };

    // With withState false, state conditions such as :hover are taken as met, while structural
    // ones such as :first-child are still tested.
    bool Match(const char* selector, UIWidget& widget, bool withState = true)
    {
        return Selector(selector).Matches(widget, withState);
    }
} // namespace

// A tag or pseudo-element weighs 1, a class, attribute or pseudo-class 1024, and an id 1048576,
// which is 1024 times 1024. So "label.a:hover" gives 1 + 1024 + 1024 = 2049.
TEST(StyleSelectors, Specificities)
{
    struct Case
    {
        const char* text;
        i64 want;
    };
    // "#x#y" weighs one id, not two, because a compound keeps a single id. :is takes its heaviest
    // argument, :where adds nothing, and "scrollbar::thumb:hover" is 1 + 1 + 1024 = 1026.
    const Case cases[] = {
        {"label", 1},          {".a", 1024},           {"#x", 1048576},         {"label.a:hover", 2049},
        {"*", 0},              {":is(.a, #b)", 1048576}, {":where(#b)", 0},     {":not(.a):not(#b)", 1048576},
        {"#x#y", 1048576},     {".a.", 2048},          {"scrollbar::thumb:hover", 1026},
        {"a b > c", 3},        {"[id]:nth-child(2):lang(en)", 3072},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Selector(c.text).GetSpecificity(), c.want) << c.text;
}

TEST(StyleSelectors, CompilationAndInvalidCompounds)
{
    // Of two combinators in a row the later one counts, so this compiles to two compounds joined
    // by "+". A combinator at the start or end of the text adds no compound.
    Selector s("a > + b");
    ASSERT_EQ(s.CompoundCount(), 2u);
    EXPECT_EQ(s.CompoundAt(1).GetCombinator(), SelectorCombinator::NextSibling);
    EXPECT_EQ(Selector("> a").CompoundCount(), 1u);
    EXPECT_EQ(Selector("a >").CompoundCount(), 1u);
    // The second id in a compound replaces the first.
    EXPECT_EQ(Str(Selector("#x#y").CompoundAt(0).GetId()), "y");

    // A state written after a pseudo-element belongs to that part, not to the widget, so it lands
    // in the pseudo-element's mask and leaves the compound's own pseudo-classes at zero.
    Selector thumb("scrollbar::thumb:hover");
    EXPECT_EQ(thumb.CompoundAt(0).GetPseudoElementStates(), pseudo::kHover);
    EXPECT_EQ(thumb.CompoundAt(0).GetPseudoClasses(), 0u);

    // Bad text does not stop a rule from being built; the rule reports it through
    // HasInvalidCompound. The list covers unknown names, empty or malformed arguments, unclosed
    // brackets, and arguments given to a pseudo-class that takes none.
    for (const char* text : {"scrollbar::thumb:focus", ":bogus", ":hover()", ":lang()", ":not()", ":nth-child(+)",
                             ":nth-child(2n+)", "[id", ":not(.a", "a!b", ":frob(1)", ":first-child(1)"})
    {
        StyleRule rule(text);
        EXPECT_TRUE(rule.HasInvalidCompound()) << text;
    }
    // Arguments nested more than 32 deep are refused without compiling them.
    std::string deep;
    // 34 levels is just past the limit; the closing loop must add as many parentheses, or the text
    // would be refused for being unclosed instead.
    for (int i = 0; i < 34; ++i)
        deep += ":not(";
    deep += "a";
    for (int i = 0; i < 34; ++i)
        deep += ")";
    EXPECT_TRUE(StyleRule(deep.c_str()).HasInvalidCompound());
    EXPECT_FALSE(StyleRule(":not(:not(:not(a)))").HasInvalidCompound());
}

TEST(StyleSelectors, NthExpressions)
{
    // An expression "An+B" is parsed into step A and offset B. When ok is false, step and offset
    // are not compared.
    struct Case
    {
        const char* text;
        bool ok;
        i32 step, offset;
    };
    // Keywords are case-sensitive, so "Odd" fails. A bare number has step 0, and a bare "n" has
    // step 1 and offset 0. 1000000000 fits in an i32 offset while 10000000000 does not, and is
    // refused rather than wrapped.
    const Case cases[] = {
        {" 2n + 1 ", true, 2, 1}, {"odd", true, 2, 1}, {"even", true, 2, 0},  {"-n+3", true, -1, 3},
        {"0", true, 0, 0},        {"n", true, 1, 0},   {"2n1", true, 2, 1},   {"+", false, 0, 0},
        {"2n+", false, 0, 0},     {"", false, 0, 0},   {"Odd", false, 0, 0},  {"-3", true, 0, -3},
        {"1000000000", true, 0, 1000000000}, {"10000000000", false, 0, 0}, {"x2", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        std::optional<NthCondition> got = ParseNthExpression(c.text);
        // The assertion ends the test at the first wrong outcome, so past this point got is empty
        // exactly when the row expects a refusal.
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (got)
        {
            EXPECT_EQ(got->step, c.step) << c.text;
            EXPECT_EQ(got->offset, c.offset) << c.text;
        }
    }
    // Step -1 and offset 3 give 3, 2, 1 for n = 0, 1, 2. Position 4 would need n = -1, and n does
    // not go below zero.
    NthCondition firstThree{-1, 3, 0, 0};
    EXPECT_TRUE(firstThree.Matches(1));
    EXPECT_TRUE(firstThree.Matches(3));
    EXPECT_FALSE(firstThree.Matches(4));
    // 0n+0 yields just 0, and positions start at 1, so nothing can match.
    NthCondition zero{0, 0, 0, 0};
    EXPECT_FALSE(zero.Matches(1));
}

TEST(StyleSelectors, MatchingOnATreeWithPlainNodes)
{
    Tree t;
    struct Case
    {
        const char* selector;
        TestWidget* widget;
        bool want;
    };
    // The plain node is skipped when siblings are counted, so "label + button" finds a directly
    // before c. It does break the parent link: b is a descendant of panel but not its child, and
    // counts as :root because its parent is no widget. An unknown pseudo-class matches nothing,
    // which makes ":not(:bogus)" true and ":is(:bogus)" false. An empty selector and an empty "^="
    // value also match nothing.
    const Case cases[] = {
        {"panel label", t.b.Get(), true},
        {"panel > label", t.b.Get(), false},
        {"panel > label", t.a.Get(), true},
        {"#top .x", t.e.Get(), true},
        {"label + button", t.c.Get(), true},
        {"label ~ button#d", t.d.Get(), true},
        {"label + button#d", t.d.Get(), false},
        {"button + label.y", t.e.Get(), true},
        {":root", t.b.Get(), true},
        {":root", t.a.Get(), false},
        {":root", t.panel.Get(), true},
        {":first-child", t.a.Get(), true},
        {":last-child", t.e.Get(), true},
        {":only-child", t.b.Get(), true},
        {"button:first-of-type", t.c.Get(), true},
        {"button:last-of-type", t.d.Get(), true},
        {"label:last-of-type", t.e.Get(), true},
        {":first-of-type", t.panel.Get(), true},
        {":nth-child(2)", t.c.Get(), true},
        {":nth-child(odd)", t.d.Get(), true},
        {":nth-last-child(1)", t.e.Get(), true},
        {":nth-of-type(2)", t.e.Get(), true},
        {":nth-last-of-type(2)", t.c.Get(), true},
        {":nth-child(n)", t.d.Get(), true},
        {":nth-child(0)", t.a.Get(), false},
        {":is(.a):is(.x)", t.a.Get(), true},
        {":not(.x)", t.a.Get(), false},
        {":not(:bogus)", t.a.Get(), true},
        {":is(:bogus)", t.a.Get(), false},
        {":empty", t.a.Get(), true},
        {":empty", t.panel.Get(), false},
        {".a.", t.a.Get(), false},
        {"[class~=y]", t.e.Get(), true},
        {"[class]", t.d.Get(), false},
        {"[id]", t.d.Get(), true},
        {"[id^='']", t.d.Get(), false},
        {"[id$=d]", t.d.Get(), true},
        {"[id*=o]", t.panel.Get(), true},
        {"panel:hover label", t.a.Get(), false},
        {"", t.a.Get(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Match(c.selector, *c.widget), c.want) << c.selector << " on #" << Str(c.widget->GetId());
}

TEST(StyleSelectors, StatesAttributesAndLanguages)
{
    Tree t;
    EXPECT_FALSE(Match("button:hover", *t.c));
    EXPECT_TRUE(Match("button:hover", *t.c, false));
    // Ignoring state does not relax structure: c is the second widget child of panel, so this
    // still fails.
    EXPECT_FALSE(Match("button:first-child", *t.c, false));
    t.c->SetHovered(true);
    EXPECT_TRUE(Match("button:hover", *t.c));
    EXPECT_TRUE(Match(":enabled", *t.c));
    t.c->SetEnabled(false);
    EXPECT_TRUE(Match(":disabled", *t.c));
    // Checked and editable come from the flags word, unlike hovered and enabled, which were set
    // through the widget's own setters above.
    t.c->stateFlags = widgetstate::kChecked | widgetstate::kEditableText;
    EXPECT_TRUE(Match(":checked:read-write", *t.c));
    EXPECT_FALSE(Match(":read-only", *t.c));
    EXPECT_TRUE(Match(":read-only", *t.d));
    t.d->SetLeavingForTest(true);
    EXPECT_TRUE(Match(":leaving", *t.d));
    EXPECT_FALSE(Match(":entering", *t.d));

    // Attributes of reflected properties compare their text forms.
    t.d->SetTabIndex(2);
    EXPECT_TRUE(Match("[tab-index=2]", *t.d));
    // The comparison is on text, so "2.0" differs from "2" although the numbers are equal.
    EXPECT_FALSE(Match("[tab-index=2.0]", *t.d));
    t.d->SetRole(core::WideString("menuitem"));
    EXPECT_TRUE(Match("[role|=menuitem]", *t.d));
    EXPECT_TRUE(Match("[role^=menu]", *t.d));
    EXPECT_FALSE(Match("[no-such-property]", *t.d));
    // "|=" accepts the exact value or the value followed by a hyphen: "en-GB" matches en,
    // "english" does not.
    t.d->SetId("en-GB");
    EXPECT_TRUE(Match("[id|=en]", *t.d));
    t.d->SetId("english");
    EXPECT_FALSE(Match("[id|=en]", *t.d));
    // An attribute whose text is empty counts as absent.
    t.d->SetId("");
    EXPECT_FALSE(Match("[id]", *t.d));

    struct Case
    {
        const char* lang;
        bool want;
    };
    // A language range matches whole subtags without regard to case, with "_" read as "-". "EN_gb"
    // therefore falls under en, while "eng" is a different first subtag.
    for (const Case& c : {Case{"en", true}, Case{"en-US", true}, Case{"EN_gb", true}, Case{"eng", false}})
    {
        t.a->SetLang(core::WideString(c.lang));
        EXPECT_EQ(Match(":lang(en)", *t.a), c.want) << c.lang;
    }
    // The loop above left the language at "eng", so neither entry of the list applies.
    EXPECT_TRUE(Match(":lang(fr, en)", *t.a) == false);
    // "_" and "-" are the same inside a range too.
    t.a->SetLang(core::WideString("EN_gb"));
    EXPECT_TRUE(Match(":lang(en-GB)", *t.a));
}

TEST(StyleSelectors, DependencyQueries)
{
    // The two masks are filled through reference parameters. A state on a compound reached by ">"
    // goes to ancestors and one reached by "+" goes to siblings. The subject's own :active appears
    // in neither mask here.
    u32 ancestors = 0, siblings = 0;
    Selector("panel:hover > label:focus + button:active").CollectStateDependencies(ancestors, siblings, false, false);
    EXPECT_EQ(ancestors, pseudo::kHover);
    EXPECT_EQ(siblings, pseudo::kFocus);
    ancestors = siblings = 0;
    // With the third argument true, the subject's states are reported as ancestor states as well,
    // which is how :hover joins :checked. States inside :not and :is are collected too.
    Selector(":not(:checked) a:is(:hover)").CollectStateDependencies(ancestors, siblings, true, false);
    EXPECT_EQ(ancestors, pseudo::kChecked | pseudo::kHover);
    // Nested states are gathered through every level, so :active inside :is inside :not is
    // included.
    EXPECT_EQ(Selector("a:not(:focus, :is(:active))").CompoundAt(0).NestedStateBits(), pseudo::kFocus | pseudo::kActive);
    EXPECT_TRUE(Selector("a + b").DependsOnStructure());
    EXPECT_TRUE(Selector("a:nth-child(2)").DependsOnStructure());
    EXPECT_TRUE(Selector(":not(:first-child)").DependsOnStructure());
    // Sibling combinators and child positions count as structure, even inside :not; :empty, :root
    // and the descendant combinator do not.
    EXPECT_FALSE(Selector("a:empty:root b").DependsOnStructure());
}

// The filter holds hashes of the names on the pushed ancestors. A false answer rules a selector
// out, while a true one means only that a full match is still needed, so errors may go in that
// direction alone.
TEST(StyleSelectors, AncestorFilter)
{
    Tree t;
    AncestorFilter filter;
    Selector idDescendant("#a b");
    EXPECT_FALSE(filter.MayMatch(idDescendant));
    filter.Push(*t.a);
    EXPECT_TRUE(filter.MayMatch(idDescendant));
    EXPECT_TRUE(filter.MayMatch(Selector("label.x > b")));
    EXPECT_FALSE(filter.MayMatch(Selector("button b")));
    // The button here is a sibling, not an ancestor, so the filter has nothing to reject the
    // selector by.
    EXPECT_TRUE(filter.MayMatch(Selector("button + b")));
    filter.Pop();
    EXPECT_FALSE(filter.MayMatch(idDescendant));
    // Just b is a certain ancestor of c; a is its sibling and contributes no hash.
    EXPECT_EQ(Selector("a + b c").GetAncestorHashes().Size(), 1u);
    // The left compound offers five names, an id and four classes, but a selector keeps at most
    // four hashes.
    EXPECT_EQ(Selector("#i.c1.c2.c3.c4 b").GetAncestorHashes().Size(), 4u);

    // A counter pushed 255 times saturates and stays set until Clear.
    core::Ref<TestWidget> w = Widget("w", "a");
    for (int i = 0; i < 300; ++i)
        filter.Push(*w);
    for (int i = 0; i < 300; ++i)
        filter.Pop();
    // If pops lowered a saturated counter, then after 300 pushes it would reach zero at the 255th
    // pop with 45 widgets still pushed, and the filter would wrongly rule out selectors. Staying
    // set costs only needless full matches.
    EXPECT_TRUE(filter.MayMatch(idDescendant));
    filter.Clear();
    EXPECT_FALSE(filter.MayMatch(idDescendant));
    // Exactly 255 pushes: the last one saturates the counter and the pops leave it alone.
    for (int i = 0; i < 255; ++i)
        filter.Push(*w);
    for (int i = 0; i < 255; ++i)
        filter.Pop();
    EXPECT_TRUE(filter.MayMatch(idDescendant));
}

TEST(StyleSelectors, RulesKeepOneDeclarationPerName)
{
    StyleRule rule("button::thumb:active");
    rule.SetDeclaration("color", "red", false);
    rule.SetDeclaration("width", "1px", false);
    // Marks the entry as prepared so that the next SetDeclaration can be seen to clear the mark,
    // which belonged to the old value.
    rule.GetDeclarations()[0].prepared = 1;
    // Setting a name again overwrites its entry in place: color stays at index 0 ahead of width,
    // with the new value and importance.
    rule.SetDeclaration("color", "blue", true);
    ASSERT_EQ(rule.GetDeclarations().Size(), 2u);
    EXPECT_EQ(Str(rule.GetDeclarations()[0].value.View()), "blue");
    EXPECT_EQ(rule.GetDeclarations()[0].important, 1);
    EXPECT_EQ(rule.GetDeclarations()[0].prepared, 0);
    EXPECT_EQ(Str(rule.GetPseudoElement()), "thumb");
    EXPECT_EQ(rule.GetPseudoElementStates(), pseudo::kActive);
    MediaQueryList media("screen and (min-width: 10px)");
    // The cast to an rvalue reference moves the list into the rule, and the source is left empty.
    rule.SetMediaQueries(static_cast<MediaQueryList&&>(media));
    // The media type "screen" is not a condition; only the parenthesised feature counts.
    EXPECT_EQ(rule.GetMediaQueries().ConditionCount(), 1u);
    EXPECT_TRUE(media.IsEmpty());
    rule.SetSelectorText("button::thumb:active", 7);
    EXPECT_EQ(rule.GetLine(), 7);
    // A rule without any compound must answer this query with an empty mask.
    EXPECT_EQ(StyleRule("").GetPseudoElementStates(), 0u);
}

TEST(StyleMedia, QueryTable)
{
    auto env = [](f32 w, f32 h) {
        MediaEnvironment e;
        e.width = w;
        e.height = h;
        return e;
    };
    struct Case
    {
        const char* query;
        MediaEnvironment environment;
        bool want;
    };
    // In these environments flags[0] holds the colour scheme, flags[1] the contrast (1 more, 2
    // less) and flags[2] reduced motion. Zero in the last two means no preference.
    MediaEnvironment dark = env(800, 600);
    dark.flags[0] = 1;
    MediaEnvironment more = env(800, 600);
    more.flags[1] = 1;
    MediaEnvironment less = env(800, 600);
    less.flags[1] = 2;
    MediaEnvironment reduced = env(800, 600);
    reduced.flags[2] = 1;
    MediaEnvironment pad = env(800, 600);
    pad.inputKind = 2;
    MediaEnvironment hiDpi = env(800, 600);
    // Resolution is held in dots per inch, and one dppx is 96 of them, so 192 equals 2dppx or 2x.
    hiDpi.resolution = 192.0f;
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // A comma means either side may match, and conditions written side by side must all hold. A
    // square window is portrait. NaN fails every range test, which makes the negated form true. A
    // resolution without a unit never matches, media types are case-sensitive, an unclosed
    // parenthesis is accepted at the end of the text, and an empty query matches everything.
    const Case cases[] = {
        {"screen and (min-width: 600px)", env(600, 10), true},
        {"screen and (min-width: 600px)", env(599, 10), false},
        {"(min-width: 600px) (max-width: 900px)", env(700, 10), true},
        {"(min-width: 600px) (max-width: 900px)", env(901, 10), false},
        {"not (orientation: portrait)", env(800, 600), true},
        {"(orientation: portrait)", env(500, 500), true},
        {"(orientation: landscape)", env(500, 500), false},
        {"print, screen", env(1, 1), true},
        {"print", env(1, 1), false},
        {"not print", env(1, 1), false},
        {"tv", env(1, 1), false},
        {"Screen", env(1, 1), false},
        {"(min-width: 40em)", env(40, 1), true},
        {"(min-width: 40em)", env(39, 1), false},
        {"(width: 600px)", env(600, 1), true},
        {"(width: 600px)", env(600.5f, 1), false},
        {"(min-width: 10px)", env(nan, 1), false},
        {"not (min-width: 10px)", env(nan, 1), true},
        {"(min-resolution: 2dppx)", hiDpi, true},
        {"(min-resolution: 192dpi)", hiDpi, true},
        {"(min-resolution: 2x)", hiDpi, true},
        {"(min-resolution: 2.5x)", hiDpi, false},
        {"(min-resolution: 2)", hiDpi, false},
        {"(prefers-contrast)", more, true},
        {"(prefers-contrast)", less, true},
        {"(prefers-contrast: less)", less, true},
        {"(prefers-contrast: more)", less, false},
        {"(prefers-contrast)", env(1, 1), false},
        {"(prefers-contrast: no-preference)", env(1, 1), true},
        {"(prefers-reduced-motion)", reduced, true},
        {"(prefers-reduced-motion: reduce)", reduced, true},
        {"(prefers-reduced-motion: no-preference)", reduced, false},
        {"(prefers-color-scheme)", dark, false},
        {"(prefers-color-scheme: dark)", dark, true},
        {"(prefers-color-scheme: light)", dark, false},
        {"(input: pad)", pad, true},
        {"(input: pad)", env(1, 1), false},
        {"(hover: hover)", env(1, 1), false},
        {"(min-width: 600px", env(700, 1), true},
        {"only screen and (max-height: 100px)", env(1, 100), true},
        {"", env(1, 1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaQueryList(c.query).Matches(c.environment), c.want) << c.query;

    EXPECT_EQ(MediaQueryList("").ConditionCount(), 0u);
    EXPECT_EQ(MediaQueryList("print").ConditionCount(), 0u);
    // The count runs over all comma-separated alternatives together: two conditions in the first
    // and one in the second.
    EXPECT_EQ(MediaQueryList("(min-width: 1px) and (max-width: 2px), (input: pad)").ConditionCount(), 3u);
    EXPECT_EQ(ParseResolution("2dppx"), 192.0f);
    EXPECT_FALSE(ParseResolution("2"));

    MediaEnvironment a, b;
    EXPECT_TRUE(a == b);
    // The field one takes no part in equality, so changing it leaves the environments equal.
    b.one = 5.0f;
    EXPECT_TRUE(a == b);
    b.flags[2] = 1;
    EXPECT_FALSE(a == b);
    a.width = b.width = nan;
    // Clearing the flag again leaves the NaN widths as the only compared difference. NaN is
    // unequal to itself, so the environments differ although both were given the same value.
    b.flags[2] = 0;
    EXPECT_FALSE(a == b);
}

TEST(Selector, APassMemoAnswersAsTheWalkWithoutItOnRandomSelectors)
{
    // Random trees (widgets and plain nodes, a few tags and classes, hover on some) and random
    // selectors of every combinator: matched through one memo shared by every selector, as a style
    // pass shares it between rules, and without a memo; the answers are the same.
    u64 state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state](u32 below) {
        // The multiplication wraps modulo 2^64, where the low bits of such a generator repeat
        // after short periods; the shift takes the high bits instead. The argument must not be
        // zero, since it is the divisor of the remainder.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<u32>((state >> 33) % below);
    };
    const char* const tags[] = {"a", "b", "panel"};
    const char* const classes[] = {"x", "y", "z"};
    // Tallied over all rounds, so that the last check can tell a real comparison from one where
    // nearly every answer was false.
    usize matched = 0, asked = 0;
    for (int round = 0; round < 12; ++round)
    {
        core::Array<core::Ref<Node>> nodes;
        // The temporary from Widget lives until the end of the statement, so the new reference is
        // taken while the widget still exists.
        nodes.PushBack(core::Ref<Node>(Widget("panel").Get()));
        for (int i = 1; i < 60; ++i)
        {
            core::Ref<Node> node;
            if (next(8) == 0)
                node = core::MakeRef<Node>(core::DefaultAllocator());
            else
            {
                core::Ref<TestWidget> w = Widget(tags[next(3)]);
                if (next(2) == 0)
                    w->AddClass(classes[next(3)]);
                w->stateFlags = next(4) == 0 ? pseudo::kHover : 0;
                node = core::Ref<Node>(w.Get());
            }
            // Deep chains as often as wide lists.
            Node* parent = nodes[next(2) == 0 ? nodes.Size() - 1 : next(static_cast<u32>(nodes.Size()))].Get();
            parent->AddChild(node.Get());
            // The node joins the list only after it has a parent, so the choice above can never
            // pick the node itself and everything stays connected below nodes[0].
            nodes.PushBack(node);
        }
        // Each selector beside one written alike but for one combinator: their left parts share
        // the memo's questions where the texts agree and must not where they differ.
        std::vector<Selector> selectors;
        for (int k = 0; k < 20; ++k)
        {
            std::vector<std::string> compounds;
            std::string links;
            const int count = 1 + static_cast<int>(next(5));
            for (int c = 0; c < count; ++c)
            {
                switch (next(4))
                {
                case 0: compounds.push_back(tags[next(3)]); break;
                case 1: compounds.push_back(std::string(".") + classes[next(3)]); break;
                case 2: compounds.push_back(std::string(tags[next(3)]) + ":hover"); break;
                default: compounds.push_back("*"); break;
                }
                // One link is drawn per compound to keep the indexes aligned: links[c] stands
                // before compounds[c]. links[0] never reaches the text.
                links += " >+~"[next(4)];
            }
            for (int variant = 0; variant < 2; ++variant)
            {
                // The change falls on index 1 to count - 1. A lone compound has no link to change,
                // and next(0) would divide by zero. The new link may happen to equal the old one.
                if (variant == 1 && count > 1)
                    links[1 + next(static_cast<u32>(count - 1))] = " >+~"[next(4)];
                // With compounds a, .x and b, links[1] ">" and links[2] "+", the text becomes "a >
                // .x + b".
                std::string text = compounds[0];
                for (int c = 1; c < count; ++c)
                    text += std::string(" ") + links[static_cast<usize>(c)] + " " + compounds[static_cast<usize>(c)];
                selectors.emplace_back(core::StringView(text.c_str()));
            }
        }
        // The answer without a memo is the reference. The memo comes in by reference and keeps
        // what it learned from earlier selectors and widgets, so a stale or mixed-up entry would
        // show as a difference.
        const auto compare = [&](UIWidget& widget, bool withState, SiblingMemo& memo, const char* how) {
            for (const Selector& selector : selectors)
            {
                const bool plain = selector.Matches(widget, withState, nullptr);
                EXPECT_EQ(selector.Matches(widget, withState, &memo), plain) << how << ", round " << round;
                matched += plain ? 1 : 0;
                ++asked;
            }
        };
        // Both memos are made anew for each value of withState, so answers that took state into
        // account are not mixed with those that ignored it. The tree does not change while they
        // live.
        for (bool withState : {false, true})
        {
            SiblingMemo memo;
            for (const core::Ref<Node>& node : nodes)
                if (UIWidget* widget = core::Cast<UIWidget>(static_cast<core::Object*>(node.Get())))
                    compare(*widget, withState, memo, "in the order made");
            // As a pass walks: each widget matched, then entered while its subtree is (a path
            // left and entered again, with the same left parts asked on every branch).
            SiblingMemo walked;
            // A lambda cannot name itself, so it receives itself as an argument, and the recursion
            // needs the return type written out.
            const auto walk = [&](const auto& self, Node& node) -> void {
                UIWidget* widget = core::Cast<UIWidget>(static_cast<core::Object*>(&node));
                if (widget != nullptr)
                {
                    compare(*widget, withState, walked, "as a pass walks");
                    // The widget is entered after its own match, because it is an ancestor of its
                    // subtree and not of itself. Plain nodes are not entered, but their children
                    // are still walked.
                    walked.EnterAncestor(*widget);
                }
                for (u64 i = 0; i < node.GetChildCount(); ++i)
                    self(self, *node.GetChild(i));
                // The same test guards entering and leaving, so each entry is undone once the
                // subtree is finished and siblings do not see it as an ancestor.
                if (widget != nullptr)
                    walked.LeaveAncestor();
            };
            walk(walk, *nodes[0]);
        }
    }
    // Agreement proves little if nearly every answer is false, so more than one in twenty must be
    // a match.
    EXPECT_GT(matched, asked / 20) << "the selectors match often enough to tell";
}
