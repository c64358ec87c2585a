// Feeds the style dialect's readers with the input as text: every value kind and special parser,
// the shorthand expansion under each shorthand name, var() substitution over custom properties
// read from the input's "--name:value" lines, a selector compiled and matched against every widget
// of a fixed tree (with and without state, and through the ancestor filter), and a media query list
// evaluated against a few environments. Results must stay within their documented bounds.
#include "FuzzSupport.h"
#include "Gui/Animation/Easing.h"
#include "Gui/Node.h"
#include "Gui/Style/MediaQueries.h"
#include "Gui/Style/Selectors.h"
#include "Gui/Style/Shorthands.h"
#include "Gui/Style/StyleDeclarations.h"
#include "Gui/Style/StyleValues.h"

#include "Assets/ImageBuffer.h"
#include "VectorGraphics/ImageSourceCache.h"

#include <cstdlib>

namespace
{
    using core::StringView;

    // Widens the UI widget by the two things the tree needs to set directly: class names, and
    // state flags that are a plain field.
    class FuzzWidget : public gui::UIWidget
    {
    public:
        // Appends without looking for duplicates, so a name passed twice is stored twice.
        void AddClass(const char* name) { m_classes.PushBack(core::WideString(name)); }
        // The argument is ignored, so the flags read the same whichever way the caller asks.
        u32 GetWidgetStateFlags(bool) override { return flags; }
        u32 flags = 0;
    };

    // Answers from the length of the source alone, so the same input always takes the same path
    // and a run can be repeated. A source of 4 characters is found, one of 5 is not, and an empty
    // one counts as even and is found.
    class FuzzCache final : public vg::ImageSourceCache
    {
    public:
        FuzzCache()
            : image(64, 32, assets::ImageFormat::RGBA8, 0),
              picture(core::MakeRef<vg::VectorPicture>(core::DefaultAllocator(), 20.0f, 10.0f))
        {
        }
        const assets::ImageBuffer* ResolveImage(StringView source) override
        {
            return source.Size() % 2 == 0 ? &image : nullptr;
        }
        bool ResolveText(StringView, core::WideString&) override { return false; }
        vg::VectorPicture* ResolvePicture(StringView source) override
        {
            return source.Size() % 2 == 0 ? picture.Get() : nullptr;
        }

        // The cache holds the image itself, and ResolveImage hands out its address, so a result
        // must not be used after the cache is gone.
        assets::ImageBufferView image;
        core::Ref<vg::VectorPicture> picture;
    };

    // panel#top.main > [label#a.x (hovered), plain node > label#b, button#c.x (checked), label#e.x.y]
    struct FixedTree
    {
        FixedTree()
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
            widgets[2] = make("label", "b", {});
            widgets[3] = make("button", "c", {"x"});
            widgets[4] = make("label", "e", {"x", "y"});
            // A node that is not a widget, placed between panel#top and label#b, so that label#b's
            // direct parent differs from its nearest widget ancestor.
            plain = core::MakeRef<gui::Node>(core::DefaultAllocator());
            widgets[0]->AddChild(widgets[1].Get());
            widgets[0]->AddChild(plain.Get());
            plain->AddChild(widgets[2].Get());
            widgets[0]->AddChild(widgets[3].Get());
            widgets[0]->AddChild(widgets[4].Get());
            widgets[1]->SetHovered(true);
            widgets[1]->SetLang(core::WideString("en-GB"));
            // Reported through the GetWidgetStateFlags override, while label#a's hover goes
            // through the widget's own setter.
            widgets[3]->flags = gui::widgetstate::kChecked;
            widgets[3]->SetTabIndex(2);
        }
        core::Ref<FuzzWidget> widgets[5];
        core::Ref<gui::Node> plain;
    };

    const char* const kShorthands[] = {"border",      "border-top",     "border-width",  "padding",   "inset",
                                       "overflow",    "gap",            "flex",          "flex-flow", "margin",
                                       "margin-inline", "border-radius", "transition",   "animation", "background",
                                       "color"};

    void Values(StringView text)
    {
        gui::LengthContext context;
        context.fontSize = 16.0f;
        context.rootFontSize = 16.0f;
        context.viewportWidth = 800.0f;
        context.viewportHeight = 600.0f;
        // Each kind starts from a fresh value, so nothing left by one parse can reach the next.
        for (u8 kind = 0; kind <= 13; ++kind)
        {
            gui::StyleValue value;
            static_cast<void>(gui::ParseStyleValue(kind, text, value));
        }
        static_cast<void>(gui::ParseAngle(text));
        static_cast<void>(gui::ParseAspectRatio(text));
        static_cast<void>(gui::ParseGridPlacement(text));
        gui::AutoFillRepeat fill;
        // Runs the track list twice, first with a place to store an auto-fill repeat and then with
        // null, since callers may pass either.
        for (gui::AutoFillRepeat* f : {&fill, static_cast<gui::AutoFillRepeat*>(nullptr)})
        {
            std::optional<core::Array<gui::GridTrack>> tracks = gui::ParseGridTrackList(text, context, f);
            // An empty optional means the text was rejected and is fine; a list of exactly
            // kMaxGridTracks still passes.
            if (tracks && tracks->Size() > gui::kMaxGridTracks)
                std::abort();
        }
        static_cast<void>(gui::ParseImageLayers(text));
        static_cast<void>(gui::ParseGradient(text));
        // Declared before the border so that it is destroyed after it, which keeps image or
        // picture pointers taken from the cache valid for the border's whole life.
        FuzzCache cache;
        gui::BorderImage border;
        const f32 widths[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        gui::ParseBorderImage(text, &cache, context, widths, border);
        f32 rect[4];
        static_cast<void>(gui::ParseImageFragment(text, rect));
        static_cast<void>(gui::ParseFilterList(text));
        static_cast<void>(gui::ParseShadowList(text));
        static_cast<void>(gui::ParseTextOutline(text, true));
        gui::CssLength origin[2];
        static_cast<void>(gui::ParseTransformOrigin(text, origin));
        static_cast<void>(gui::ParseTransformList(text));
        gui::BackgroundLayer layer;
        // Size and position write to the same layer, so the position parser starts from whatever
        // the size parser left there.
        static_cast<void>(gui::ParseBackgroundSize(text, context, layer));
        static_cast<void>(gui::ParseBackgroundPosition(text, context, layer));
        static_cast<void>(gui::ParseTime(text));
        if (std::optional<gui::EasingSpec> spec = gui::ParseTimingFunction(text))
        {
            // Steps and named easings come back exactly from their text.
            core::WideString written = gui::TimingFunctionToText(*spec);
            std::optional<gui::EasingSpec> back = gui::ParseTimingFunction(written.View());
            // A cubic Bezier only has to parse again, because its numbers may change when written
            // as text; the other kinds must also compare equal.
            if (!back || (spec->kind != static_cast<u8>(gui::EasingKind::CubicBezier) && !(*back == *spec)))
                std::abort();
        }
    }

    void Shorthands(StringView text)
    {
        for (const char* name : kShorthands)
        {
            // Made anew for each name, so the emptiness check below speaks of this expansion only.
            core::Array<gui::ExpandedDeclaration> out;
            const bool ok = gui::ExpandShorthand(name, text, out);
            // A refused expansion must leave no partial declarations behind.
            if (!ok && !out.IsEmpty())
                std::abort();
            // "color" stands for a name that is not a shorthand: it must succeed with exactly one
            // declaration whatever the text is, even empty.
            if (StringView(name) == "color" && (!ok || out.Size() != 1))
                std::abort();
            for (const gui::ExpandedDeclaration& d : out)
            {
                gui::StyleDeclarationList list;
                list.SetFromText(d.name.View(), d.value.View(), false);
            }
        }
    }

    // Lines "--name:value" become custom properties; the last line is substituted.
    void Vars(StringView text)
    {
        gui::StyleDeclarationList parent, own;
        // The parent's colour is settled first, with null as its own parent, before the own list
        // inherits from it.
        static_cast<void>(gui::ResolveCurrentColor(parent, "red", nullptr));
        StringView last;
        usize start = 0;
        // The index runs one past the last character so that the end of the text closes a line as
        // a newline does. For "--a:1\n--b:2", of size 11, lines end at 5 and 11. The size test
        // comes first and keeps that last step from reading beyond the data. A text ending in a
        // newline leaves an empty last line.
        for (usize i = 0; i <= text.Size(); ++i)
        {
            if (i < text.Size() && text.Data()[i] != '\n')
                continue;
            StringView line(text.Data() + start, i - start);
            start = i + 1;
            usize colon = 0;
            // Stops at the first colon, so later colons belong to the value; without one, colon
            // equals the line size and the line defines nothing.
            while (colon < line.Size() && line.Data()[colon] != ':')
                ++colon;
            if (colon < line.Size() && gui::IsCustomPropertyName(StringView(line.Data(), colon)))
            {
                // The length of the name picks the list: "--a" has 3 characters and goes to the
                // parent, "--ab" has 4 and goes to the own list. References can therefore meet
                // both inherited and own properties.
                gui::StyleDeclarationList& target = (colon % 2 == 0) ? own : parent;
                target.SetDeclaration(StringView(line.Data(), colon),
                                      StringView(line.Data() + colon + 1, line.Size() - colon - 1),
                                      gui::StyleValue(), false);
            }
            last = line;
        }
        // Must follow the loop, since only then does the parent hold the properties from all
        // lines.
        own.InheritFrom(parent);
        core::WideString out;
        // Output over the cap is accepted when it is no longer than the line it came from: the
        // bound is on growth by substitution, not on long input.
        if (gui::SubstituteVars(own, last, &parent, out) && out.Size() > gui::kMaxSubstitutedBytes &&
            out.Size() > last.Size())
            std::abort();
        core::WideString resolved;
        static_cast<void>(gui::ResolveDeclarationText(own, "border-top-color", last, &parent, resolved));
        static_cast<void>(gui::ResolveCurrentColor(own, last, &parent));
        // Changes go to a copy, so the own list stays as it was for the comparison.
        gui::StyleDeclarationList copy = own;
        copy.SetFromText("margin", last, true);
        static_cast<void>(copy.InheritablesEqual(own));
    }

    void Selectors(StringView text)
    {
        // Built on the first call and reused for later inputs, so code added here must leave the
        // tree as it found it, or results would depend on earlier inputs.
        static FixedTree tree;
        gui::Selector selector(text);
        gui::AncestorFilter filter;
        for (core::Ref<FuzzWidget>& widget : tree.widgets)
        {
            const bool withState = selector.Matches(*widget, true);
            const bool withoutState = selector.Matches(*widget, false);
            static_cast<void>(withState);
            static_cast<void>(withoutState);
        }
        // The filter holds the widget ancestors of label#e: a rule it rejects cannot match it.
        filter.Push(*tree.widgets[0]);
        // The panel is the only ancestor of label#e, so one push covers its whole chain. The test
        // runs one way: the filter may let through a selector that does not match, but must not
        // reject one that does.
        if (selector.Matches(*tree.widgets[4], true) && !filter.MayMatch(selector))
            std::abort();
        filter.Pop();
        u32 ancestors = 0, siblings = 0;
        selector.CollectStateDependencies(ancestors, siblings, true, false);
        static_cast<void>(selector.DependsOnStructure());
        gui::StyleRule rule(text);
        static_cast<void>(rule.HasInvalidCompound());
        static_cast<void>(rule.GetPseudoElement());
        // Each item of the split list is also tried as an nth expression, so a comma-separated
        // input gives several tries.
        for (StringView item : gui::SplitSelectorList(text))
            static_cast<void>(gui::ParseNthExpression(item));
    }

    void Media(StringView text)
    {
        gui::MediaQueryList list(text);
        // The first environment keeps its defaults, the second is wider than tall at 800 by 600,
        // and the third taller than wide at 300 by 900, so size and orientation conditions can
        // come out differently for one list.
        gui::MediaEnvironment environments[3];
        environments[1].width = 800.0f;
        environments[1].height = 600.0f;
        environments[1].flags[0] = 1;
        environments[2].width = 300.0f;
        environments[2].height = 900.0f;
        environments[2].resolution = 192.0f;
        environments[2].flags[1] = 2;
        environments[2].inputKind = 2;
        for (const gui::MediaEnvironment& environment : environments)
            static_cast<void>(list.Matches(environment));
        static_cast<void>(list.ConditionCount());
    }
} // namespace

// libFuzzer calls this once before the first input, so the hook is in place for all of them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

// The data has no terminating zero and may be empty, so it is passed on as a view with its size.
// The view borrows the bytes, which are valid only during this call.
extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    const StringView text(reinterpret_cast<const char*>(data), size);
    // The five steps share nothing but the text, so each can be run alone to narrow down a
    // failure.
    Values(text);
    Shorthands(text);
    Vars(text);
    Selectors(text);
    Media(text);
    return 0;
}
