#include "Gui/Style/StyleDeclarations.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/StyleSheet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace gui;

namespace
{
    constexpr const char* kKindNames[] = {"Number",     "Length",      "Color",      "Keyword", "ShadowList",
                                          "Transform",  "TransformOrigin", "Image",  "FilterList", "TextOutline",
                                          "TextGlow",   "Raw",         "LengthOrAuto"};

    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // The substituted text, or "FAIL".
    std::string Substitute(const StyleDeclarationList& own, const char* text, const StyleDeclarationList* parent = nullptr)
    {
        core::WideString out;
        if (!SubstituteVars(own, text, parent, out))
            return "FAIL";
        return Str(out.View());
    }
} // namespace

TEST(StyleProperties, TableEqualsTheGoldenList)
{
    std::ifstream file(std::string(ENGINE_TEST_DATA_DIR) + "/Style/Properties.txt");
    ASSERT_TRUE(file.good());
    std::stringstream want;
    std::string line;
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#')
            want << line << '\n';
    std::stringstream got;
    for (const StylePropertyInfo& info : GetStyleProperties())
        got << info.name << '\t' << kKindNames[info.kind] << '\t' << (info.initial ? info.initial : "-") << '\t'
            << (info.inherited ? "yes" : "no") << '\n';
    EXPECT_EQ(got.str(), want.str());
    EXPECT_EQ(GetStyleProperties().Size(), 114u);
}

TEST(StyleProperties, LookupsAreExact)
{
    ASSERT_NE(FindStyleProperty("color"), nullptr);
    EXPECT_EQ(FindStyleProperty("color") - GetStyleProperties().Data(), 23);
    EXPECT_EQ(FindStyleProperty("Color"), nullptr);
    EXPECT_EQ(FindStyleProperty(" color"), nullptr);
    for (const char* name : {"display", "font-family", "nonsense"})
        EXPECT_FALSE(IsAnimatableStyleProperty(name)) << name;
    for (const char* name : {"width", "color", "transform", "filter", "background-image"})
        EXPECT_TRUE(IsAnimatableStyleProperty(name)) << name;
    EXPECT_TRUE(IsCustomPropertyName("--"));
    EXPECT_FALSE(IsCustomPropertyName("-x"));
    EXPECT_EQ(ParseDeclarationValue("width", "bogus").kind, 0u);
    EXPECT_EQ(ParseDeclarationValue("nonsense", "1px").kind, 0u);
    EXPECT_EQ(ParseDeclarationValue("opacity", "50%").number, 0.5f);
}

TEST(StyleDeclarationLists, ImportanceSetAndRemove)
{
    StyleDeclarationList list;
    list.SetDeclaration("color", "red", ParseDeclarationValue("color", "red"), true);
    list.SetDeclaration("color", "blue", ParseDeclarationValue("color", "blue"), false);
    EXPECT_EQ(Str(list.GetText("color", "")), "red");
    StyleDeclarationList other;
    other.SetDeclaration("color", "red", StyleValue(), false);
    other.SetDeclaration("color", "blue", StyleValue(), false);
    EXPECT_EQ(Str(other.GetText("color", "")), "blue");
    other.SetDeclaration("color", "green", StyleValue(), true);
    other.SetDeclaration("color", "black", StyleValue(), true);
    EXPECT_EQ(Str(other.GetText("color", "")), "black");

    // Set keeps the text and importance of a declaration and appends an unimportant one otherwise.
    list.SetFromText("opacity", "0.5", true);
    StyleValue number;
    number.kind = static_cast<u32>(StyleValueKind::Number);
    number.number = 0.25f;
    list.Set("opacity", number);
    EXPECT_EQ(Str(list.GetText("opacity", "")), "0.5");
    EXPECT_TRUE(list.FindDeclaration("opacity")->important);
    EXPECT_EQ(list.Find("opacity")->number, 0.25f);
    list.Set("z-index", number);
    EXPECT_EQ(Str(list.GetText("z-index", "x")), "");
    EXPECT_FALSE(list.FindDeclaration("z-index")->important);

    // A text that does not parse stays visible to Has and GetText only.
    list.SetFromText("width", "bogus", false);
    EXPECT_TRUE(list.Has("width"));
    EXPECT_EQ(list.Find("width"), nullptr);
    EXPECT_EQ(Str(list.GetText("width", "")), "bogus");

    // Shorthands arrive as longhands; a failing one sets nothing.
    list.SetFromText("padding", "1px 2px", false);
    EXPECT_EQ(Str(list.GetText("padding-left", "")), "2px");
    EXPECT_EQ(list.Find("padding-left")->length.value, 2.0f);
    const usize before = list.Count();
    list.SetFromText("margin", "1 2 3 4 5", false);
    EXPECT_EQ(list.Count(), before);

    StyleDeclarationList three;
    for (const char* name : {"a", "b", "c"})
        three.SetDeclaration(name, name, StyleValue(), false);
    three.RemoveAt(0);
    ASSERT_EQ(three.Declarations().Size(), 2u);
    EXPECT_EQ(Str(three.Declarations()[0].name.View()), "b");
    EXPECT_EQ(Str(three.Declarations()[1].name.View()), "c");
    three.Remove("c");
    three.Remove("zzz");
    EXPECT_EQ(three.Declarations().Size(), 1u);

    StyleDeclarationList raw;
    raw.SetDeclarationText("width", "10px", false);
    EXPECT_FALSE(raw.IsResolved());
    EXPECT_EQ(raw.Find("width"), nullptr);
}

// Copies, children and moved lists share a current colour until one of them writes its own:
// the others keep theirs, the written one shows the new text, and a cleared list has none.
TEST(StyleDeclarationLists, ASharedCurrentColourChangesOnlyForTheListThatWritesIt)
{
    StyleDeclarationList parent;
    parent.SetDeclaration("--gui-current-color", "red", StyleValue(), true);
    StyleDeclarationList copy = parent;
    StyleDeclarationList child;
    child.InheritFrom(parent);
    EXPECT_EQ(&copy.CurrentColor(), &parent.CurrentColor());
    EXPECT_EQ(&child.CurrentColor(), &parent.CurrentColor());
    EXPECT_TRUE(child.InheritablesEqual(parent));
    copy.SetDeclaration("--gui-current-color", "blue", StyleValue(), false);
    ASSERT_TRUE(ResolveCurrentColor(child, "green", &parent));
    EXPECT_EQ(Str(parent.CurrentColor().text.View()), "red");
    EXPECT_TRUE(parent.CurrentColor().important);
    EXPECT_EQ(Str(copy.CurrentColor().text.View()), "blue");
    EXPECT_FALSE(copy.CurrentColor().important);
    EXPECT_EQ(Str(child.FindDeclaration("--gui-current-color")->text.View()), "green");
    EXPECT_FALSE(child.InheritablesEqual(parent));
    // A list that is the only holder writes in place: what FindDeclaration gave stays good.
    const StyleDeclaration* own = copy.FindDeclaration("--gui-current-color");
    copy.SetDeclaration("--gui-current-color", "teal", StyleValue(), false);
    EXPECT_EQ(own, copy.FindDeclaration("--gui-current-color"));
    EXPECT_EQ(Str(own->text.View()), "teal");
    // Equal texts in different boxes are equal inheritables.
    StyleDeclarationList again;
    again.SetDeclaration("--gui-current-color", "red", StyleValue(), true);
    EXPECT_TRUE(again.InheritablesEqual(parent));
    StyleDeclarationList moved = static_cast<StyleDeclarationList&&>(again);
    EXPECT_EQ(Str(moved.CurrentColor().text.View()), "red");
    EXPECT_TRUE(moved.HasCurrentColor());
    moved.Clear();
    EXPECT_FALSE(moved.HasCurrentColor());
    EXPECT_EQ(moved.FindDeclaration("--gui-current-color"), nullptr);
    EXPECT_TRUE(moved.CurrentColor().text.IsEmpty());
    EXPECT_EQ(Str(parent.CurrentColor().text.View()), "red");
}

TEST(StyleDeclarationLists, CountCurrentColorAndCustomStores)
{
    StyleDeclarationList list;
    list.SetFromText("width", "1px", false);
    list.SetFromText("height", "2px", false);
    list.SetDeclaration("--gui-current-color", "red", StyleValue(), false);
    for (const char* name : {"--a", "--b", "--c"})
        list.SetDeclaration(name, "1", StyleValue(), false);
    EXPECT_EQ(list.Count(), 6u);
    list.Remove("--gui-current-color");
    EXPECT_EQ(list.FindDeclaration("--gui-current-color"), nullptr);
    EXPECT_EQ(Str(list.CurrentColor().text.View()), "red");

    // A child without custom declarations shares the parent's store; its first write copies.
    StyleDeclarationList child;
    child.InheritFrom(list);
    EXPECT_EQ(child.CustomProperties(), list.CustomProperties());
    EXPECT_TRUE(child.InheritablesEqual(list));
    child.SetDeclaration("--a", "2", StyleValue(), false);
    EXPECT_NE(child.CustomProperties(), list.CustomProperties());
    EXPECT_EQ(Str(list.FindDeclaration("--a")->text.View()), "1");
    EXPECT_EQ(Str(child.FindDeclaration("--a")->text.View()), "2");
    EXPECT_FALSE(child.InheritablesEqual(list));

    // Merging keeps the child's own entries and adds the parent's others.
    StyleDeclarationList merged;
    merged.SetDeclaration("--b", "own", StyleValue(), false);
    merged.InheritFrom(list);
    EXPECT_EQ(Str(merged.FindDeclaration("--b")->text.View()), "own");
    EXPECT_EQ(Str(merged.FindDeclaration("--c")->text.View()), "1");

    // Store rules: important entries win against normal sets; importance is not compared.
    CustomPropertyStore a, b;
    a.Set("--x", "1", true);
    a.Set("--x", "2", false);
    EXPECT_EQ(Str(a.Find("--x")->text.View()), "1");
    b.Set("--x", "1", false);
    EXPECT_TRUE(a.Equals(b));
    b.Remove("--x");
    EXPECT_FALSE(a.Equals(b));

    // Copies share the store until one of them writes.
    StyleDeclarationList copy = list;
    EXPECT_EQ(copy.CustomProperties(), list.CustomProperties());
    copy.Remove("--a");
    EXPECT_NE(list.FindDeclaration("--a"), nullptr);
    EXPECT_EQ(copy.FindDeclaration("--a"), nullptr);
}

TEST(StyleVars, SubstitutionTable)
{
    StyleDeclarationList own;
    own.SetDeclaration("--w", "10px", StyleValue(), false);
    own.SetDeclaration("--pair", "var(--w) var(--w)", StyleValue(), false);
    own.SetDeclaration("--loop-a", "var(--loop-b)", StyleValue(), false);
    own.SetDeclaration("--loop-b", "var(--loop-a)", StyleValue(), false);
    own.SetDeclaration("--gui-current-color", "teal", StyleValue(), false);
    StyleDeclarationList parent;
    parent.SetDeclaration("--p", "1px", StyleValue(), false);
    struct Case
    {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"var(--undefined)", "FAIL"},
        {"var(--undefined, 10px)", "10px"},
        {"var(--c, rgb(1, 2, 3))", "rgb(1, 2, 3)"},
        {"var(--undefined, a, b)", "a, b"},
        {"var(  --w  )", "10px"},
        {"myvar(--w)", "myvar(--w)"},
        {"calc(var(--w) + 1px)", "calc(10px + 1px)"},
        {"var(--w", "FAIL"},
        {"var(--loop-a)", "FAIL"},
        {"var(--pair)", "10px 10px"},
        {"VAR(--w)", "VAR(--w)"},
        {"var(--p)", "1px"},
        {"var(--gui-current-color)", "teal"},
        {"var(--undefined,)", ""},
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Substitute(own, c.text, &parent), c.want) << c.text;
}

TEST(StyleVars, DepthSizeAndReferenceBudget)
{
    // --v0 refers to --v1 and so on; the last holds plain text.
    auto chain = [](u32 depth) {
        StyleDeclarationList list;
        for (u32 i = 0; i < depth; ++i)
        {
            std::string name = "--v" + std::to_string(i);
            std::string text = i + 1 < depth ? "var(--v" + std::to_string(i + 1) + ")" : "end";
            list.SetDeclaration(name.c_str(), text.c_str(), StyleValue(), false);
        }
        return list;
    };
    EXPECT_EQ(Substitute(chain(16), "var(--v0)"), "end");
    EXPECT_EQ(Substitute(chain(17), "var(--v0)"), "FAIL");

    StyleDeclarationList big;
    big.SetDeclaration("--big", std::string(40000, 'x').c_str(), StyleValue(), false);
    EXPECT_EQ(Substitute(big, "var(--big)").size(), 40000u);
    EXPECT_EQ(Substitute(big, "var(--big)var(--big)"), "FAIL");
    EXPECT_EQ(Substitute(big, std::string(65537, 'y').append("var(--big)").c_str()), "FAIL");

    // Each level uses the next twice: 2^12 references would be fine by depth and size alone
    // (one byte each), but the budget stops at 4096 references in all.
    auto doubling = [](u32 levels) {
        StyleDeclarationList list;
        for (u32 i = 0; i < levels; ++i)
        {
            std::string name = "--d" + std::to_string(i);
            std::string next = "var(--d" + std::to_string(i + 1) + ")";
            std::string text = i + 1 < levels ? next + next : "x";
            list.SetDeclaration(name.c_str(), text.c_str(), StyleValue(), false);
        }
        return list;
    };
    // 11 levels: 2^11 - 1 + 1 = 2047 references at most, fine; 13 levels: 8191, over the budget.
    EXPECT_EQ(Substitute(doubling(11), "var(--d0)").size(), 1024u);
    EXPECT_EQ(Substitute(doubling(13), "var(--d0)"), "FAIL");

    u32 calls = 0;
    VarLookup counting([&calls](core::StringView) -> std::optional<core::WideString> {
        ++calls;
        return core::WideString("var(--a)var(--a)");
    });
    core::WideString out;
    EXPECT_FALSE(ExpandVars("var(--a)", counting, out, 0));
    EXPECT_LE(calls, kMaxVarReferences);
}

TEST(StyleCurrentColor, KeywordsAndResolution)
{
    EXPECT_TRUE(ContainsCurrentColor("1px solid CurrentColor"));
    EXPECT_TRUE(ContainsCurrentColor("CURRENTCOLOR"));
    EXPECT_FALSE(ContainsCurrentColor("current-color"));

    StyleDeclarationList parent;
    ASSERT_TRUE(ResolveCurrentColor(parent, "red", nullptr));
    EXPECT_EQ(Str(parent.CurrentColor().text.View()), "red");
    for (const char* text : {"currentcolor", "CurrentColor", "CURRENTCOLOR"})
    {
        core::WideString out;
        ASSERT_TRUE(ReplaceCurrentColor(text, &parent, out)) << text;
        EXPECT_EQ(Str(out.View()), "red") << text;
    }

    // A root whose colour is currentcolor gets no current colour from it.
    StyleDeclarationList root;
    EXPECT_FALSE(ResolveCurrentColor(root, "currentcolor", nullptr));
    EXPECT_FALSE(root.HasCurrentColor());

    // A child's color: currentcolor is its parent's colour; other properties read its own.
    StyleDeclarationList child;
    child.InheritFrom(parent);
    ASSERT_TRUE(ResolveCurrentColor(child, "var(--c, CurrentColor)", &parent));
    EXPECT_EQ(Str(child.CurrentColor().text.View()), "red");
    ASSERT_TRUE(ResolveCurrentColor(child, "blue", &parent));
    core::WideString out;
    ASSERT_TRUE(ResolveDeclarationText(child, "border-top-color", "currentcolor", &parent, out));
    EXPECT_EQ(Str(out.View()), "blue");
    ASSERT_TRUE(ResolveDeclarationText(child, "color", "currentcolor", &parent, out));
    EXPECT_EQ(Str(out.View()), "red");
    // Without any current colour the declaration cannot resolve.
    StyleDeclarationList lonely;
    EXPECT_FALSE(ResolveDeclarationText(lonely, "border-top-color", "currentcolor", nullptr, out));
}

// Copies share the ordinary declarations; every kind of write on either side leaves the other as it was.
TEST(StyleDeclarationLists, CopiesShareDeclarationsUntilOneWrites)
{
    StyleDeclarationList original;
    original.SetFromText("width", "1px", false);
    original.SetFromText("height", "2px", true);
    original.SetDeclarationText("--w", "5px", false);
    original.SetDeclarationText("margin-left", "var(--w)", false);
    const auto text = [](const StyleDeclarationList& list, const char* name) {
        const StyleDeclaration* d = list.FindDeclaration(name);
        return d != nullptr ? Str(d->text.View()) : std::string("none");
    };

    StyleDeclarationList copy = original;
    EXPECT_EQ(&copy.Declarations(), &original.Declarations());

    struct Write
    {
        const char* what;
        void (*write)(StyleDeclarationList&);
    };
    const Write writes[] = {
        {"SetDeclaration", [](StyleDeclarationList& l) { l.SetDeclaration("width", "9px", StyleValue(), false); }},
        {"SetFromText new", [](StyleDeclarationList& l) { l.SetFromText("opacity", "0.5", false); }},
        {"Set value", [](StyleDeclarationList& l) { l.Set("width", ParseDeclarationValue("width", "9px")); }},
        {"Remove", [](StyleDeclarationList& l) { l.Remove("width"); }},
        {"RemoveAt", [](StyleDeclarationList& l) { l.RemoveAt(0); }},
        {"Resolve", [](StyleDeclarationList& l) { l.Resolve(nullptr); }},
    };
    for (const Write& w : writes)
    {
        SCOPED_TRACE(w.what);
        for (int side = 0; side < 2; ++side)
        {
            StyleDeclarationList a = original;
            StyleDeclarationList b = a;
            StyleDeclarationList& written = side == 0 ? a : b;
            const StyleDeclarationList& kept = side == 0 ? b : a;
            w.write(written);
            EXPECT_NE(&written.Declarations(), &kept.Declarations());
            EXPECT_EQ(text(kept, "width"), "1px");
            EXPECT_EQ(text(kept, "height"), "2px");
            EXPECT_EQ(text(kept, "margin-left"), "var(--w)");
            EXPECT_EQ(text(kept, "opacity"), "none");
            EXPECT_FALSE(kept.IsResolved());
        }
    }

    // An important declaration stays against a normal write, on the copy that wrote only.
    StyleDeclarationList c = original;
    c.SetDeclaration("height", "7px", StyleValue(), false);
    c.SetDeclaration("width", "8px", StyleValue(), false);
    EXPECT_EQ(text(c, "height"), "2px");
    EXPECT_EQ(text(c, "width"), "8px");
    EXPECT_EQ(text(original, "width"), "1px");
    // The resolved copy substituted, the original still holds the reference.
    StyleDeclarationList r = original;
    r.Resolve(nullptr);
    EXPECT_EQ(text(r, "margin-left"), "5px");
    EXPECT_EQ(text(original, "margin-left"), "var(--w)");
    // Moving keeps the store; the moved-from list is empty.
    const core::Array<StyleDeclaration>* store = &original.Declarations();
    StyleDeclarationList moved = static_cast<StyleDeclarationList&&>(copy);
    EXPECT_EQ(&moved.Declarations(), store);
    EXPECT_EQ(text(moved, "width"), "1px");
}

// A list copied into its own store holds the other's declarations, custom properties and current
// colour; writing it leaves the source as it was, whether it shared the source's store, had a
// longer or a shorter store of its own before.
TEST(StyleDeclarationLists, CopyIntoOwnStoreReusesOnlyAnUnsharedStore)
{
    const auto text = [](const StyleDeclarationList& list, const char* name) {
        const StyleDeclaration* d = list.FindDeclaration(name);
        return d != nullptr ? std::string(d->text.View().Data(), d->text.Size()) : std::string("-");
    };
    StyleDeclarationList base;
    base.SetFromText("width", "1px", false);
    base.SetFromText("opacity", "0.5", false);
    base.SetDeclaration("--tone", "red", StyleValue(), false);
    ASSERT_TRUE(ResolveCurrentColor(base, "blue", nullptr));

    StyleDeclarationList shared = base; // shares base's store
    StyleDeclarationList longer;
    for (const char* name : {"height", "min-width", "max-width", "padding-top"})
        longer.SetFromText(name, "3px", false);
    StyleDeclarationList shorter;
    shorter.SetFromText("left", "4px", false);
    for (StyleDeclarationList* working : {&shared, &longer, &shorter})
    {
        working->CopyIntoOwnStore(base);
        EXPECT_EQ(working->Declarations().Size(), 2u);
        EXPECT_EQ(text(*working, "width"), "1px");
        EXPECT_EQ(text(*working, "height"), "-");
        EXPECT_EQ(text(*working, "left"), "-");
        EXPECT_EQ(text(*working, "--tone"), "red");
        EXPECT_TRUE(working->HasCurrentColor());
        StyleValue animated;
        animated.kind = static_cast<u32>(StyleValueKind::Number);
        animated.number = 0.25f;
        working->Set("opacity", animated);
        working->Set("z-index", animated);
        EXPECT_EQ(working->Find("opacity")->number, 0.25f);
        EXPECT_EQ(base.Find("opacity")->number, 0.5f);
        EXPECT_EQ(base.Find("z-index"), nullptr);
        EXPECT_EQ(base.Declarations().Size(), 2u);
        // Again over its own, now written store: the written values go.
        working->CopyIntoOwnStore(base);
        EXPECT_EQ(working->Find("opacity")->number, 0.5f);
        EXPECT_EQ(working->Find("z-index"), nullptr);
    }
}

// A store keeps the answers about its declarations until a write: every kind of write, on either
// of two lists sharing the store, is seen by the next question.
TEST(StyleDeclarationLists, KeptAnswersAboutDeclarationsFollowEveryWrite)
{
    StyleDeclarationList parent;
    parent.SetFromText("height", "9px", false);
    StyleDeclarationList list;
    list.SetFromText("width", "1px", false);
    StyleDeclarationList shared = list;
    EXPECT_FALSE(HasBoxDecorationDeclarations(list));
    EXPECT_FALSE(HasBoxDecorationDeclarations(shared));
    shared.SetFromText("background-color", "red", false);
    EXPECT_TRUE(HasBoxDecorationDeclarations(shared));
    EXPECT_FALSE(HasBoxDecorationDeclarations(list));

    ResolveWideKeywords(list, &parent); // nothing to resolve: the answer is kept
    list.SetFromText("height", "inherit", false);
    ResolveWideKeywords(list, &parent);
    ASSERT_NE(list.FindDeclaration("height"), nullptr);
    EXPECT_EQ(std::string(list.FindDeclaration("height")->text.View().Data(), 3), "9px");

    // Counted, on a list of its own so no other question shares the answer: asked twice, tested
    // once; a write, a removal and a copy into the store test again.
    static int tests = 0;
    const auto count = [](const core::Array<StyleDeclaration>& d) {
        ++tests;
        return d.Size() > 2;
    };
    StyleDeclarationList counted;
    counted.SetFromText("width", "1px", false);
    counted.SetFromText("height", "2px", false);
    tests = 0;
    EXPECT_FALSE(counted.TestDeclarations(DeclarationTest::WideKeywords, count));
    EXPECT_FALSE(counted.TestDeclarations(DeclarationTest::WideKeywords, count));
    EXPECT_EQ(tests, 1);
    counted.SetFromText("opacity", "0.5", false);
    EXPECT_TRUE(counted.TestDeclarations(DeclarationTest::WideKeywords, count));
    counted.Remove("opacity");
    EXPECT_FALSE(counted.TestDeclarations(DeclarationTest::WideKeywords, count));
    counted.CopyIntoOwnStore(shared);
    counted.SetFromText("color", "blue", false);
    EXPECT_TRUE(counted.TestDeclarations(DeclarationTest::WideKeywords, count));
    EXPECT_EQ(tests, 4);
    EXPECT_TRUE(HasBoxDecorationDeclarations(counted));
}

// Many custom properties set at once end as the same entries, in the same order, with the same
// importance as when set one by one: repeated names, an important set against later normal ones,
// and a later important one winning.
TEST(StyleDeclarationLists, CustomPropertiesSetAtOnceEqualOneByOne)
{
    std::vector<std::string> names, texts;
    std::vector<CustomPropertySet> sets;
    for (int i = 0; i < 40; ++i)
    {
        names.push_back("--p" + std::to_string(i % 23));
        texts.push_back("v" + std::to_string(i));
    }
    for (int i = 0; i < 40; ++i)
        sets.push_back(CustomPropertySet{core::StringView(names[i].data(), names[i].size()),
                                         core::StringView(texts[i].data(), texts[i].size()), i % 7 == 3 || i == 30});
    for (usize count : {usize(3), usize(9), usize(40)})
    {
        CustomPropertyStore many(core::DefaultAllocator());
        CustomPropertyStore one(core::DefaultAllocator());
        many.SetMany(core::Span<const CustomPropertySet>(sets.data(), count));
        for (usize i = 0; i < count; ++i)
            one.Set(sets[i].name, sets[i].text, sets[i].important);
        ASSERT_EQ(many.Count(), one.Count()) << count;
        for (usize i = 0; i < one.Count(); ++i)
        {
            const CustomPropertyEntry& a = many.Entries()[i];
            const CustomPropertyEntry& b = one.Entries()[i];
            EXPECT_EQ(a.hash, b.hash) << count << " #" << i;
            EXPECT_EQ(Str(a.declaration.name.View()), Str(b.declaration.name.View())) << count << " #" << i;
            EXPECT_EQ(Str(a.declaration.text.View()), Str(b.declaration.text.View())) << count << " #" << i;
            EXPECT_EQ(a.declaration.important, b.declaration.important) << count << " #" << i;
        }
    }
    // Set later over what SetMany made keeps working.
    CustomPropertyStore store(core::DefaultAllocator());
    store.SetMany(core::Span<const CustomPropertySet>(sets.data(), sets.size()));
    store.Set("--p3", "after", false);
    ASSERT_NE(store.Find("--p3"), nullptr);
    EXPECT_EQ(Str(store.Find("--p3")->text.View()), "v3");
    store.Set("--p4", "after", false);
    EXPECT_EQ(Str(store.Find("--p4")->text.View()), "after");
}
