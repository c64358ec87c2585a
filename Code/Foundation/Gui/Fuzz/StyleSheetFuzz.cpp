// Parses the input as a style sheet with a problem list, then runs what the style pass runs over
// it on a fixed tree made anew for each input: the sprite rewrite, a merge into a second sheet, the
// matches of every widget (with and without the ancestor filter), the cascade table, the node's
// declarations with its parent's, the wide keywords, ApplyDeclarations with fake images and fonts
// (which installs the text style), a part's style stored by ApplyPartStyle, and ApplyDeclarations
// again with an emptied list. Last, the style engine runs the sheet as its theme over the tree:
// a full pass, a hover change, a child-list change, a viewport change and an explanation; then as
// the user sheet, whose imports a resolver answers with the input itself. Problems must carry a
// line inside the text and a non-empty message.
#include "FuzzSupport.h"
#include "Gui/Node.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/PartStyle.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Style/StyleSheet.h"

#include "Assets/ImageBuffer.h"
#include "Fonts/FontSet.h"
#include "VectorGraphics/ImageSourceCache.h"

#include <cstdlib>

namespace
{
    using core::StringView;

    class FuzzWidget : public gui::UIWidget
    {
    public:
        void AddClass(const char* name) { m_classes.PushBack(core::WideString(name)); }
    };

    // Sources of even length resolve: ".svg" ones to a picture, the others to an image.
    class FakeImages final : public vg::ImageSourceCache
    {
    public:
        FakeImages()
            : image(64, 32, assets::ImageFormat::RGBA8, 0),
              picture(core::MakeRef<vg::VectorPicture>(core::DefaultAllocator(), 20.0f, 10.0f))
        {
        }
        const assets::ImageBuffer* ResolveImage(StringView source) override
        {
            return source.Size() % 2 == 0 ? &image : nullptr;
        }
        // Import names of even length answer the sheet text the target was given.
        bool ResolveText(StringView source, core::WideString& out) override
        {
            if (source.Size() % 2 != 0)
                return false;
            out = core::WideString(sheetText);
            return true;
        }
        vg::VectorPicture* ResolvePicture(StringView source) override
        {
            return source.Size() % 2 == 0 ? picture.Get() : nullptr;
        }
        assets::ImageBufferView image;
        core::Ref<vg::VectorPicture> picture;
        StringView sheetText;
    };

    // Knows families of even length.
    class FakeFonts final : public fonts::FontSet
    {
    public:
        fonts::FontHandle* FindFont(StringView family, f32) override { return HasFamily(family) ? &handle : nullptr; }
        fonts::FontHandle* DefaultFont(f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImage(StringView, f32) override { return nullptr; }
        const assets::ImageBuffer* AtlasImageOf(u64) override { return nullptr; }
        StringView DefaultFamily() const override { return "ab"; }
        bool HasFamily(StringView name) const override { return name.Size() % 2 == 0; }
        fonts::FontHandle handle;
    };

    void Check(bool condition, const char* what)
    {
        if (!condition)
        {
            std::fprintf(stderr, "StyleSheetFuzz: %s\n", what);
            std::abort();
        }
    }

    // panel#top.main > [label#a.x (hovered), button#c.x.x, label.y > label#e]
    // The same ordinary declarations in the same order (names, texts, importance, parsed kinds),
    // the same current colour and custom properties.
    bool SameDeclarations(const gui::StyleDeclarationList& a, const gui::StyleDeclarationList& b)
    {
        if (a.Declarations().Size() != b.Declarations().Size() || !a.InheritablesEqual(b))
            return false;
        for (usize i = 0; i < a.Declarations().Size(); ++i)
        {
            const gui::StyleDeclaration& x = a.Declarations()[i];
            const gui::StyleDeclaration& y = b.Declarations()[i];
            if (!(x.name == y.name) || !(x.text == y.text) || x.important != y.important || x.value.kind != y.value.kind)
                return false;
        }
        return true;
    }

    struct Tree
    {
        Tree()
        {
            auto make = [](const char* tag, const char* id, std::initializer_list<const char*> classes) {
                core::Ref<FuzzWidget> w = core::MakeRef<FuzzWidget>(core::DefaultAllocator());
                w->SetTag(tag);
                w->SetId(id);
                for (const char* c : classes)
                    w->AddClass(c);
                return w;
            };
            widgets[0] = make("panel", "top", {"main"});
            widgets[1] = make("label", "a", {"x"});
            widgets[2] = make("button", "c", {"x", "x"});
            widgets[3] = make("label", "", {"y"});
            widgets[4] = make("label", "e", {});
            widgets[0]->AddChild(widgets[1].Get());
            widgets[0]->AddChild(widgets[2].Get());
            widgets[0]->AddChild(widgets[3].Get());
            widgets[3]->AddChild(widgets[4].Get());
            widgets[1]->SetHovered(true);
        }
        core::Ref<FuzzWidget> widgets[5];
        // Index of each widget's parent in widgets, -1 for the top.
        static constexpr int kParent[5] = {-1, 0, 0, 0, 3};
    };

    void Cascade(gui::StyleSheet& theme, gui::StyleSheet& user)
    {
        Tree tree;
        gui::MediaEnvironment environment;
        environment.width = 800.0f;
        environment.height = 600.0f;
        const gui::LengthContext context{16.0f, 16.0f, 800.0f, 600.0f, 0.0f, 0.0f};
        gui::StyleDeclarationList lists[5];
        FakeImages images;
        FakeFonts fonts;
        gui::AncestorFilter filter;
        // Kept rules' declarations are shared by the widgets and must give what a fresh cascade gives.
        gui::RuleDeclarationCache kept;
        for (int i = 0; i < 5; ++i)
        {
            gui::UIWidget& widget = *tree.widgets[i];
            core::Array<gui::RuleMatch> matches;
            gui::CollectMatchingRules(theme, widget, environment, true, {}, 0, matches, 0, nullptr);
            gui::CollectMatchingRules(user, widget, environment, true, {}, 1, matches, 0, nullptr);
            // The filter only ever rejects: with the top pushed, the children's matches are a subset.
            if (i == 1)
                filter.Push(*tree.widgets[0]);
            if (i > 0 && Tree::kParent[i] == 0)
            {
                core::Array<gui::RuleMatch> filtered;
                gui::CollectMatchingRules(theme, widget, environment, true, {}, 0, filtered, 0, &filter);
                Check(filtered.Size() <= matches.Size(), "the ancestor filter added a match");
            }
            core::Array<gui::RuleMatch> parts;
            gui::CollectMatchingRules(theme, widget, environment, true, "thumb", 0, parts, gui::pseudo::kHover,
                                      nullptr);
            const gui::InlineDeclaration inlines[] = {{core::WideString("width"), core::WideString("var(--w, 5px)")},
                                                      {core::WideString("--w"), core::WideString("7px")}};
            const core::Span<const gui::InlineDeclaration> inlineSpan(inlines, 2);
            core::Array<gui::RuleMatch> forTable = matches;
            core::Array<gui::CascadeEntry> table = gui::BuildCascadeTable(forTable, inlineSpan);
            for (usize r = 0; r < table.Size(); ++r)
            {
                Check(!table[r].candidates.IsEmpty(), "a cascade row without candidates");
                for (usize c = 1; c < table[r].candidates.Size(); ++c)
                    Check(table[r].candidates[c - 1].important || !table[r].candidates[c].important,
                          "a normal candidate before an important one");
            }
            const gui::StyleDeclarationList* parent = Tree::kParent[i] >= 0 ? &lists[Tree::kParent[i]] : nullptr;
            core::Array<gui::RuleMatch> again = matches;
            gui::ComputeDeclarations(lists[i], matches, parent, inlineSpan);
            for (int pass = 0; pass < 2; ++pass)
            {
                gui::StyleDeclarationList shared;
                core::Array<gui::RuleMatch> copy = again;
                gui::ComputeDeclarations(shared, copy, parent, inlineSpan, &kept);
                Check(SameDeclarations(shared, lists[i]), "kept rule declarations differ from a fresh cascade");
            }
            gui::ResolveWideKeywords(lists[i], parent);
            tree.widgets[i]->SetSize({40.0f, 100.0f});
            gui::ApplyDeclarations(*tree.widgets[i], lists[i], &images, &fonts, context);
            gui::StyleDeclarationList partList;
            gui::ComputeDeclarations(partList, parts, &lists[i], {});
            gui::ApplyPartStyle(*tree.widgets[i], "thumb", partList, &images, context);
            const gui::PartStyle& part = tree.widgets[i]->FindPartStyle("thumb");
            Check(part.m_width >= 0.0f && part.m_height >= 0.0f, "a negative part size");
            gui::ApplyDeclarations(*tree.widgets[i], gui::StyleDeclarationList(), nullptr, nullptr, context);
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    const StringView text(reinterpret_cast<const char*>(data), size);
    core::Array<gui::ParseProblem> problems;
    gui::StyleSheet sheet = gui::StyleSheet::Parse(text, "fuzz", &problems);
    u32 lines = 1;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    for (const gui::ParseProblem& problem : problems)
    {
        Check(problem.line >= 1 && problem.line <= lines, "a problem line outside the text");
        Check(!problem.message.IsEmpty(), "an empty problem message");
    }
    for (const gui::StyleRule& rule : sheet.Rules())
        Check(rule.GetLine() >= 1 && static_cast<u32>(rule.GetLine()) <= lines, "a rule line outside the text");

    // The sheet's own sprites, then a second parse merged in as an import.
    core::Array<gui::SpriteSheetRule> sprites;
    for (const gui::SpriteSheetRule& s : sheet.SpriteSheets())
    {
        gui::SpriteSheetRule copy;
        copy.name = s.name;
        copy.image = s.image;
        for (const gui::SpriteFrame& f : s.frames)
            copy.frames.PushBack(f);
        sprites.PushBack(static_cast<gui::SpriteSheetRule&&>(copy));
    }
    sheet.ResolveSprites(core::Span<const gui::SpriteSheetRule>(sprites.Data(), sprites.Size()));
    for (const gui::KeyframesRule& keyframes : sheet.Keyframes())
        Check(sheet.FindKeyframes(keyframes.name) != nullptr, "a keyframes block its name does not find");

    gui::StyleSheet user = gui::StyleSheet::Parse(text, "game", nullptr);
    const usize ownRules = user.Rules().Size();
    gui::StyleSheet imported = gui::StyleSheet::Parse("* { --w: 3px } .x { width: 1px }", "imported", nullptr);
    user.MergeImported(imported);
    Check(user.Rules().Size() == ownRules + 2 && imported.Rules().IsEmpty(), "MergeImported lost rules");

    Cascade(sheet, user);

    Tree tree;
    FakeFonts fonts;
    gui::StyleEngine engine;
    engine.SetFontSet(&fonts);
    engine.SetThemeSheet(gui::StyleSheet::Parse(text, "theme", nullptr));
    gui::MediaEnvironment env;
    env.width = 800.0f;
    env.height = 600.0f;
    engine.SetMediaEnvironment(env);
    engine.Update(*tree.widgets[0]);
    Check(engine.GetRestyledCount() == 5, "the first pass did not restyle every widget");
    tree.widgets[1]->SetHovered(false);
    tree.widgets[3]->RemoveChild(tree.widgets[4].Get());
    tree.widgets[0]->AddChild(tree.widgets[4].Get());
    env.width = 1024.0f;
    engine.SetMediaEnvironment(env);
    engine.Update(*tree.widgets[0]);
    static_cast<void>(engine.ExplainNode(*tree.widgets[2]));

    // The input as the user sheet, its even-length imports answered with the input itself: each
    // name loads once, and the imported rules stop at their cap.
    FakeImages resolver;
    resolver.sheetText = text;
    gui::StyleEngine importing;
    importing.SetImageSourceCache(&resolver);
    gui::StyleSheet userSheet = gui::StyleSheet::Parse(text, "game", nullptr);
    const usize userRules = userSheet.Rules().Size();
    importing.SetUserSheet(static_cast<gui::StyleSheet&&>(userSheet));
    importing.Update(*tree.widgets[0]);
    Check(importing.GetUserSheet().Rules().Size() <= userRules + gui::StyleEngine::kMaxImportedRules,
          "the imported rules passed their cap");
    return 0;
}
