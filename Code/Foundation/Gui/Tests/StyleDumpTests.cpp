// The computed-style dump: a fixture tree styled by Tests/Data/Style/Widgets.css through the
// cascade, ComputeDeclarations, the wide keywords, ApplyDeclarations (which installs the text style)
// and ApplyPartStyle for the "scrollbar-thumb" part, each widget's results written as text and
// compared with Widgets.txt (GUI_UPDATE_GOLDEN=1 rewrites it).

#include "Gui/Node.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/PartStyle.h"
#include "Gui/Style/StyleSheet.h"

#include "Fonts/FontSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace gui;

namespace
{
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }
    // Floats in the dump are written through here, so a different format string would change the
    // text compared with the golden file. Str copies the bytes before the temporary WideString
    // dies.
    std::string Num(f32 v) { return Str(core::WideString::Format("{}", v)); }

    // AddClass appends straight to the inherited m_classes, without looking for duplicates, so the
    // test adds the classes before it collects any rules.
    class DumpWidget : public UIWidget
    {
    public:
        void AddClass(const char* name) { m_classes.PushBack(core::WideString(name)); }
    };

    // Stands in for real fonts: it knows one family, loads nothing and logs what the styles ask
    // for. DefaultFont gives null, so this set hands out a font only for a family name it knows.
    class DumpFonts final : public fonts::FontSet
    {
    public:
        // Logs the request before checking the family, so misses are recorded too. The size goes
        // into the log but does not affect the answer: a known family gives the same handle at any
        // size.
        fonts::FontHandle* FindFont(core::StringView family, f32 size) override
        {
            requests.push_back(Str(family) + "@" + Num(size));
            return HasFamily(family) ? &handle : nullptr;
        }
        fonts::FontHandle* DefaultFont(f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImage(core::StringView, f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImageOf(u64) override { return nullptr; }
        core::StringView DefaultFamily() const override { return "Fake Sans"; }
        bool HasFamily(core::StringView name) const override { return name == "Fake Sans"; }
        fonts::FontHandle handle;
        // In call order, with repeats kept. The list ends the dump, so an added, dropped or
        // reordered font lookup fails the golden comparison even when the styles come out the
        // same.
        std::vector<std::string> requests;
    };

    // The kind is written as its number, so renumbering the kinds changes the golden text. The
    // percent part appears only for kPxPercent: 2.5 with 50.5 percent ends in ":2.5+50.5%", while
    // other kinds stop after the value.
    std::string LengthText(const Length& l)
    {
        return std::to_string(l.kind) + ":" + Num(l.value) + (l.kind == Length::kPxPercent ? "+" + Num(l.percent) + "%" : "");
    }

    std::string ColorText(const core::Color& c) { return Num(c.r) + "," + Num(c.g) + "," + Num(c.b) + "," + Num(c.a); }

    // Writes a node's state as indented lines, read back through its getters rather than from the
    // declaration list, so it shows what was really applied. The computed style, box style and
    // transform pointers are dereferenced unchecked and must not be null.
    std::string Dump(UINode& node)
    {
        const TextStyle& text = node.GetTextStyle();
        const ComputedStyle& s = *node.GetComputedStyle();
        std::ostringstream out;
        out << "  size w " << LengthText(s.width) << " h " << LengthText(s.height) << " min " << LengthText(s.minWidth)
            << " " << LengthText(s.minHeight) << " max " << LengthText(s.maxWidth) << " " << LengthText(s.maxHeight)
            << " aspect " << Num(s.aspectRatio) << "\n";
        out << "  margin";
        for (int i = 0; i < 4; ++i)
            out << " " << Num(s.marginPx[i]) << "/" << Num(s.marginPercent[i]) << "%";
        out << " insets " << LengthText(s.left) << " " << LengthText(s.top) << " " << LengthText(s.right) << " "
            << LengthText(s.bottom) << " position " << int(s.position) << "\n";
        // Enums are written as integers, so reordering their values changes the golden text. The
        // two overflow values stand side by side with no separator. For the grid columns only the
        // count is written, so a changed track size does not show here.
        out << "  display " << int(s.display) << " direction " << int(s.flexDirection) << " wrap " << int(s.flexWrap)
            << " justify " << int(s.justifyContent) << " align " << int(s.alignItems) << " gaps "
            << Num(s.rowGapPx) << "/" << Num(s.rowGapPercent) << "% " << Num(s.columnGapPx) << "/"
            << Num(s.columnGapPercent) << "% grow " << Num(s.flexGrow) << " order " << s.order << " z " << s.zIndex
            << " overflow " << int(s.overflowX) << int(s.overflowY) << " columns " << s.gridTemplateColumns.Size()
            << " repeat " << s.columnRepeatStart << "/" << s.columnRepeatCount << "\n";
        const PaddingValues px = node.GetPaddingPixels(), pc = node.GetPaddingPercents();
        // Flags print as 0 or 1. Of the transform only the number of operations and the x origin
        // are written; a change to an operation's values or to the y origin passes unnoticed.
        out << "  padding " << Num(px.left) << " " << Num(px.top) << " " << Num(px.right) << " " << Num(px.bottom)
            << " percent " << Num(pc.left) << " " << Num(pc.top) << " " << Num(pc.right) << " " << Num(pc.bottom)
            << " opacity " << Num(node.GetOpacity()) << " visible " << node.IsVisible() << " enabled "
            << node.IsEnabled() << " clip " << node.GetClipChildren() << " dir " << int(node.GetDirection())
            << " transform " << node.GetStyleTransform()->ops.Size() << " origin "
            << Num(node.GetStyleTransform()->originX.value) << "/" << node.GetStyleTransform()->originX.unit << "\n";
        // The font is reduced to whether there is one, since its address would differ between
        // runs. The suffix after the line height tells a factor ("x") from a pixel height ("px").
        out << "  text color " << ColorText(text.color) << " family [" << Str(text.fontDescription.family) << "] fallback ["
            << Str(text.fallbackFamilies) << "] font " << (text.font != nullptr) << " size " << Num(text.fontSize)
            << " weight " << text.fontDescription.weight << " style " << int(text.fontDescription.style) << " align "
            << text.horizontalAlignment << "/" << text.verticalAlignment << " white " << int(text.whiteSpace)
            << " line " << Num(text.lineHeight) << (text.lineHeightIsFactor ? "x" : "px") << " spacing "
            << Num(text.letterSpacing) << " wrap " << int(text.overflowWrap) << "\n";
        // Layers and shadows appear as counts and only the first border colour is written, so
        // differences inside them need a test of their own.
        const BoxStyle& b = *node.GetBoxStyle();
        out << "  box " << (node.IsBoxStyleFromStyles() ? "style" : "code") << " bg " << ColorText(b.background)
            << " layers " << b.layers.Size() << " border " << Num(b.borderWidths.top) << " " << Num(b.borderWidths.right)
            << " " << Num(b.borderWidths.bottom) << " " << Num(b.borderWidths.left) << " colour "
            << ColorText(b.borderColors[0]) << " radii " << Num(b.radii[0]) << " " << Num(b.radii[1]) << " "
            << Num(b.radii[2]) << " " << Num(b.radii[3]) << " shadows " << b.shadows.Size() << " blur "
            << Num(b.filterBlur) << " blend " << b.blendMode << " text " << int(b.textEffectFlags) << "\n";
        // Read for each widget, including those that no thumb rule matched. The m_has flags tell
        // an unset value from one set to zero; paired flags are joined, so "10" after "border"
        // means a border without a border colour.
        const PartStyle& thumb = node.FindPartStyle("scrollbar-thumb");
        out << "  thumb bg " << thumb.m_hasBackground << " " << ColorText(thumb.m_box.background) << " border "
            << thumb.m_hasBorder << thumb.m_hasBorderColor << " " << Num(thumb.m_box.borderWidths.top) << " radius "
            << thumb.m_hasRadius << " " << Num(thumb.m_box.radii[0]) << " shadow " << thumb.m_hasShadow << " opacity "
            << Num(thumb.m_opacity) << " color " << thumb.m_hasColor << " " << ColorText(thumb.m_color) << " size "
            << thumb.m_hasWidth << thumb.m_hasHeight << " " << Num(thumb.m_width) << " " << Num(thumb.m_height) << "\n";
        return out.str();
    }

    TEST(StyleDump, WidgetsSheetOverTheFixtureTree)
    {
        const std::string base = std::string(ENGINE_TEST_DATA_DIR) + "/Style/Widgets";
        // Binary mode here and for the golden file keeps line endings as stored, so the comparison
        // is byte for byte.
        std::ifstream cssFile(base + ".css", std::ios::binary);
        std::stringstream css;
        css << cssFile.rdbuf();
        const std::string text = css.str();
        // A missing file also ends up as empty text, so this stops the test before an empty sheet
        // is parsed.
        ASSERT_FALSE(text.empty());
        core::Array<ParseProblem> problems;
        StyleSheet sheet = StyleSheet::Parse(core::StringView(text.data(), text.size()), "theme", &problems);
        for (const ParseProblem& p : problems)
            ADD_FAILURE() << p.line << ": " << Str(p.message);

        // One fixture widget. parent is an index into specs, or -1 for the root, and must be lower
        // than the entry's own index, because widgets are created and styled in array order.
        struct Spec
        {
            const char* tag;
            const char* id;
            // An initializer_list does not own its elements. They live as long as specs only
            // because the array is brace-initialised in place; a Spec built elsewhere and copied
            // in would be left with dangling classes.
            std::initializer_list<const char*> classes;
            int parent;
            Float2 size;
        };
        // Entry 2 is the row holding 3, 4 and 5; entry 6 is the card holding 7 and 8, which differ
        // only by "selected". Entries 1 and 4 are used by index further down, so add new ones at
        // the end.
        const Spec specs[] = {{"panel", "root", {"main"}, -1, {400, 300}},   {"label", "title", {"heading"}, 0, {100, 20}},
                              {"row", "", {"toolbar"}, 0, {400, 40}},        {"button", "ok", {"primary"}, 2, {40, 100}},
                              {"button", "", {"icon"}, 2, {24, 24}},         {"label", "", {"hint"}, 2, {60, 20}},
                              {"panel", "side", {"card"}, 0, {200, 100}},    {"label", "", {"item"}, 6, {50, 20}},
                              {"label", "", {"item", "selected"}, 6, {50, 20}}};
        std::vector<core::Ref<DumpWidget>> widgets;
        for (const Spec& spec : specs)
        {
            core::Ref<DumpWidget> w = core::MakeRef<DumpWidget>(core::DefaultAllocator());
            w->SetTag(spec.tag);
            w->SetId(spec.id);
            for (const char* c : spec.classes)
                w->AddClass(c);
            // The test runs no layout pass, so sizes are given by hand.
            w->SetSize(spec.size);
            if (spec.parent >= 0)
                widgets[spec.parent]->AddChild(w.Get());
            widgets.push_back(w);
        }
        // A value set by code before the first restyle survives every sheet.
        widgets[1]->SetOpacity(0.75f);

        DumpFonts fonts;
        MediaEnvironment environment;
        environment.width = 800.0f;
        environment.height = 600.0f;
        // The 800 and 600 repeat the environment's width and height; change them together so that
        // media conditions and lengths see the same viewport.
        const LengthContext context{16.0f, 16.0f, 800.0f, 600.0f, 0.0f, 0.0f};
        // Sized up front because children keep pointers to their parent's element while they are
        // computed; growing the vector in the loop could move the lists.
        std::vector<StyleDeclarationList> lists(widgets.size());
        std::string dump;
        for (usize i = 0; i < widgets.size(); ++i)
        {
            core::Array<RuleMatch> matches;
            CollectMatchingRules(sheet, *widgets[i], environment, true, {}, 0, matches, 0, nullptr);
            // The parent's list was computed and had its wide keywords resolved in an earlier
            // pass, so an "inherit" here finds a final value. The root has no parent and passes
            // null.
            const StyleDeclarationList* parent = specs[i].parent >= 0 ? &lists[specs[i].parent] : nullptr;
            ComputeDeclarations(lists[i], matches, parent, {});
            ResolveWideKeywords(lists[i], parent);
            ApplyDeclarations(*widgets[i], lists[i], nullptr, &fonts, context);
            core::Array<RuleMatch> partMatches;
            // The same matching with a part name instead of the empty one, so rules for the thumb
            // are collected apart from the widget's own.
            CollectMatchingRules(sheet, *widgets[i], environment, true, "scrollbar-thumb", 0, partMatches, 0, nullptr);
            if (!partMatches.IsEmpty())
            {
                StyleDeclarationList part;
                // The part inherits from its widget's list, not from the widget's parent. This
                // therefore has to come after lists[i] is resolved.
                ComputeDeclarations(part, partMatches, &lists[i], {});
                ResolveWideKeywords(part, &lists[i]);
                ApplyPartStyle(*widgets[i], "scrollbar-thumb", part, nullptr, context);
            }
            // The second button's heading reads "button#.icon": an empty id still leaves its "#".
            dump += std::string(specs[i].tag) + "#" + specs[i].id;
            for (const char* c : specs[i].classes)
                dump += std::string(".") + c;
            dump += "\n" + Dump(*widgets[i]);
        }
        dump += "fonts";
        for (const std::string& request : fonts.requests)
            dump += " " + request;
        dump += "\n";
        // Only a value starting with '1' rewrites the file. The stream closes at the end of this
        // block, which flushes the text before the file is read back below, so an updating run
        // compares against what it just wrote.
        if (const char* update = std::getenv("GUI_UPDATE_GOLDEN"); update != nullptr && update[0] == '1')
        {
            std::ofstream out(base + ".txt", std::ios::binary);
            out << dump;
        }
        std::ifstream goldenFile(base + ".txt", std::ios::binary);
        std::stringstream golden;
        golden << goldenFile.rdbuf();
        // A missing golden file reads as empty and fails here. The failure is not fatal, so the
        // checks below still run.
        EXPECT_EQ(dump, golden.str());

        // A changed sheet keeps the code's value; an empty list returns to the baseline and drops the
        // style's box and transform.
        EXPECT_EQ(widgets[1]->GetOpacity(), 0.75f);
        // The sheet sets both properties on any element, but only the width has no value from
        // code: opacity stays 0.75 instead of 0.1, while width becomes 7.
        StyleSheet changed = StyleSheet::Parse("* { opacity: 0.1; width: 7px }", "theme", nullptr);
        core::Array<RuleMatch> matches;
        CollectMatchingRules(changed, *widgets[1], environment, true, {}, 0, matches, 0, nullptr);
        StyleDeclarationList list;
        ComputeDeclarations(list, matches, nullptr, {});
        ApplyDeclarations(*widgets[1], list, nullptr, &fonts, context);
        EXPECT_EQ(widgets[1]->GetOpacity(), 0.75f);
        EXPECT_EQ(widgets[1]->GetComputedStyle()->width.value, 7.0f);
        // Entry 4 is the icon button. Its computed width returns to kAuto even though SetSize gave
        // it 24 by 24, so a size set by code does not count as a style width.
        ApplyDeclarations(*widgets[4], StyleDeclarationList(), nullptr, &fonts, context);
        EXPECT_TRUE(widgets[4]->GetBoxStyle()->IsEmpty());
        EXPECT_EQ(widgets[4]->GetBoxStyle()->filterBlur, 0.0f);
        EXPECT_TRUE(widgets[4]->GetStyleTransform()->ops.IsEmpty());
        EXPECT_EQ(widgets[4]->GetComputedStyle()->width.kind, Length::kAuto);
    }
} // namespace
