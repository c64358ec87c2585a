// The box decoration of a node's declarations: background colour and layers, per-side borders,
// the border image, corner radii, shadows, filter and backdrop blur, blend mode and the text
// effects. Built from nothing on every application; values that did not parse count as absent.

#include "Gui/Style/ApplyStyle.h"

#include "Gui/Node.h"
#include "Gui/Style/StyleValues.h"
#include "GuiValues/StyleBlend.h"
#include "Style/StylePropertyTable.h"
#include "StyleText.h"
#include "VectorGraphics/ImageSourceCache.h"

#include <cmath>

namespace gui
{
    using core::StringView;

    namespace
    {
        // Returns null both when the property is absent and when its value is of another kind, so
        // callers treat the two alike and keep whatever default they started from.
        const StyleValue* FindKind(const StyleDeclarationList& list, styletable::PropertyKey name, StyleValueKind kind)
        {
            const StyleValue* value = styletable::FindValueIn(list, name);
            return value != nullptr && value->kind == static_cast<u32>(kind) ? value : nullptr;
        }

        // Passes a reference of 0 to ResolveLength. The corner radii in BuildBoxStyle call
        // ResolveLength directly instead, because they do have a reference to measure against.
        f32 Resolve(const CssLength& length, const LengthContext& context) { return ResolveLength(length, context, 0.0f); }

        // The style, width and colour longhands of one border side.
        struct BorderSideKeys
        {
            styletable::PropertyKey style, width, colour;
        };
        // top 0, right 1, bottom 2, left 3
        constexpr BorderSideKeys kBorderSides[4] = {
            {"border-top-style", "border-top-width", "border-top-color"},
            {"border-right-style", "border-right-width", "border-right-color"},
            {"border-bottom-style", "border-bottom-width", "border-bottom-color"},
            {"border-left-style", "border-left-width", "border-left-color"}};

        // Writes all three outputs on every path, so the caller may pass uninitialised storage.
        // The style decides first: a side with a width of 5 but no style, or with "hidden", comes
        // out 0 wide. A visible style whose width is missing or not a length gets 3.
        void BuildBorderSide(const StyleDeclarationList& list, const LengthContext& context, const BorderSideKeys& keys,
                             f32& width, core::Color& colour, u8& style)
        {
            const StyleValue* styleValue = FindKind(list, keys.style, StyleValueKind::Keyword);
            const core::WideString styleText = styleValue != nullptr ? styleValue->keyword : core::WideString(StringView("none"));
            if (styleText.View() == "none" || styleText.View() == "hidden")
                width = 0.0f;
            else if (const StyleValue* w = FindKind(list, keys.width, StyleValueKind::Length))
                width = Resolve(w->length, context);
            else
                width = 3.0f;
            // The negated comparison also catches NaN, which "width < 0" would let through because
            // every ordered comparison with NaN is false.
            if (!(width >= 0.0f))
                width = 0.0f;
            // Code 0 stands for every style other than dashed and dotted, including "none"; it is
            // the zero width, not this code, that says a side takes no space.
            style = styleText.View() == "dashed" ? 1 : styleText.View() == "dotted" ? 2 : 0;
            // Without a colour of the right kind the side is opaque black; the node's own text
            // colour is not consulted here.
            const StyleValue* c = FindKind(list, keys.colour, StyleValueKind::Colour);
            colour = c != nullptr ? c->colour : core::Color(0.0f, 0.0f, 0.0f, 1.0f);
        }

        BackgroundLayer MakeGradientLayer(const StyleValuePart& part)
        {
            BackgroundLayer layer;
            layer.isImage = 0;
            // Maps the parsed type onto exactly three codes: 0 and 1 pass through and anything
            // else becomes 2, so an unexpected type cannot reach the layer.
            layer.gradientKind = part.gradientType == 0 ? 0 : part.gradientType == 1 ? 1 : 2;
            layer.angle = part.gradientAngle;
            layer.repeating = part.gradientFlag;
            for (const ColorStop& stop : ResolveColorStops(part.stops))
                layer.stops.PushBack(vg::GradientStop{stop.position, stop.colour});
            return layer;
        }

        // Folds a whole filter list into one radius. Gaussian blurs applied one after another add
        // their variances, so the radii combine as the root of the sum of squares: 3 and 4 give
        // sqrt(9 + 16) = 5, not 7. A null list gives 0.
        f32 BlurOf(const StyleValue* filters, const LengthContext& context)
        {
            if (filters == nullptr)
                return 0.0f;
            f32 sum = 0.0f;
            for (const FilterOperation& op : filters->filters)
            {
                const f32 r = Resolve(op.amount, context);
                sum += r * r;
            }
            return std::sqrt(sum);
        }

        // Only the text is lowered, so the prefix has to be passed in lower case already. The
        // length test comes first because the loop indexes the text by the prefix's size.
        bool StartsWithNoCase(StringView text, StringView prefix)
        {
            if (text.Size() < prefix.Size())
                return false;
            for (usize i = 0; i < prefix.Size(); ++i)
                if (styletext::Lower(text.Data()[i]) != prefix.Data()[i])
                    return false;
            return true;
        }
    } // namespace

    bool IsVectorImageSource(StringView source)
    {
        // The prefix is 18 characters long, so index 18 is the character right after it. It must
        // end the media type with a comma or a semicolon; a longer type that merely begins the
        // same way is not taken. The size test guards that read.
        if (StartsWithNoCase(source, "data:image/svg+xml") && source.Size() > 18 &&
            (source.Data()[18] == ',' || source.Data()[18] == ';'))
            return true;
        // The length test refuses a bare ".svg" with no name before it. Only the all-lower and
        // all-upper endings count, and a source with a fragment after the extension does not end
        // in it, so BuildBoxStyle sends that one down the bitmap path.
        return source.Size() > 4 && (source.EndsWith(".svg") || source.EndsWith(".SVG"));
    }

    bool HasBoxDecorationDeclarations(const StyleDeclarationList& list)
    {
        // Looks at names only. A declaration whose value did not parse still answers true here,
        // although BuildBoxStyle will then find nothing usable in it.
        const auto any = [](const core::Array<StyleDeclaration>& declarations) {
            static constexpr StringView kNames[] = {"background-color", "background-image", "box-shadow",
                                                    "filter",           "backdrop-filter",  "mix-blend-mode",
                                                    "text-shadow",      "text-outline",     "text-glow",
                                                    "background-size",  "background-position"};
            for (const StyleDeclaration& d : declarations)
            {
                const StringView name = d.name.View();
                // "border-" has 7 characters, so the name needs at least one more. This one test
                // covers the side longhands, the radii and the border image, which is why none of
                // them is in the table.
                if (name.Size() > 7 && styletext::StartsWith(name, "border-"))
                    return true;
                for (const StringView known : kNames)
                    if (name == known)
                        return true;
            }
            return false;
        };
        return list.TestDeclarations(DeclarationTest::BoxDecoration, any);
    }

    // Starts from a default BoxStyle and overwrites a field only where a usable value is found.
    // The node is read for its size alone. A null image cache is allowed for the background:
    // picture layers are then left out while gradients are still built.
    BoxStyle BuildBoxStyle(const Node& node, const StyleDeclarationList& list, vg::ImageSourceCache* images,
                           const LengthContext& context)
    {
        BoxStyle box;
        if (const StyleValue* v = FindKind(list, "background-color", StyleValueKind::Colour))
            box.background = v->colour;
        if (const StyleValue* v = FindKind(list, "background-image", StyleValueKind::ImageLayers))
        {
            // Both lists are kept as text and split at top-level commas, so a comma inside
            // brackets does not start a new entry. The pieces are matched to the layers by index
            // below.
            const core::Array<StringView> sizes = SplitTopLevel(styletable::TextIn(list, "background-size", StringView()), ',');
            const core::Array<StringView> positions = SplitTopLevel(styletable::TextIn(list, "background-position", StringView()), ',');
            for (usize i = 0; i < v->imageLayers.Size(); ++i)
            {
                const StyleValuePart& part = v->imageLayers[i];
                // Skipped layers still advance i, so sizes and positions stay paired with the
                // layers as declared and not with their places in box.layers. If layer 0 is a
                // colour, layer 1 still takes the second size.
                if (part.kind == static_cast<u8>(ImageLayerKind::Colour))
                    continue;
                if (part.kind == static_cast<u8>(ImageLayerKind::Gradient))
                {
                    box.layers.PushBack(MakeGradientLayer(part));
                    continue;
                }
                if (images == nullptr)
                    continue;
                BackgroundLayer layer;
                layer.isImage = 1;
                const StringView source = part.text.View();
                // A vector source is looked up whole and held by reference count. Any other source
                // first passes through ParseImageFragment, which returns the part to load and
                // receives layer.source to fill in.
                if (IsVectorImageSource(source))
                    layer.picture = core::Ref<VectorPicture>(images->Get(source));
                else
                    layer.image = images->ResolveImage(ParseImageFragment(source, layer.source));
                // An image the cache cannot supply leaves no layer behind, so each image layer
                // that is stored has either a bitmap or a picture.
                if (layer.image == nullptr && layer.picture.Get() == nullptr)
                    continue;
                // When there are fewer entries than layers the last one serves the rest: with two
                // sizes and three layers, the layers take entries 0, 1 and 1. The emptiness test
                // protects the Size() - 1, which would wrap on an empty list. Positions follow the
                // same rule.
                if (!sizes.IsEmpty())
                    ParseBackgroundSize(sizes[i < sizes.Size() ? i : sizes.Size() - 1].Trim(), context, layer);
                if (!positions.IsEmpty())
                    ParseBackgroundPosition(positions[i < positions.Size() ? i : positions.Size() - 1].Trim(), context,
                                            layer);
                box.layers.PushBack(static_cast<BackgroundLayer&&>(layer));
            }
        }
        // Kept as an array in the order of kBorderSides because ParseBorderImage takes all four
        // widths together; they must therefore be computed before the border image is read.
        f32 widths[4];
        for (usize i = 0; i < 4; ++i)
            BuildBorderSide(list, context, kBorderSides[i], widths[i], box.borderColors[i], box.borderStyles[i]);
        box.borderWidths.top = widths[0];
        box.borderWidths.right = widths[1];
        box.borderWidths.bottom = widths[2];
        box.borderWidths.left = widths[3];
        const StringView borderImage = styletable::TextIn(list, "border-image", StringView());
        if (!borderImage.IsEmpty() && !(borderImage == "none"))
            ParseBorderImage(borderImage, images, context, widths, box.borderImage);

        const Float2 size = node.GetSize();
        // Radii that are relative take the node's shorter side as their reference, 100 for a node
        // of 200 by 100. They hold for the size the node has at this call, so a later resize needs
        // the box built again.
        const f32 reference = size.x < size.y ? size.x : size.y;
        // Clockwise from the top left; the position in this table is the index into box.radii.
        const StringView corners[4] = {"border-top-left-radius", "border-top-right-radius", "border-bottom-right-radius",
                                       "border-bottom-left-radius"};
        for (usize i = 0; i < 4; ++i)
            if (const StyleValue* v = FindKind(list, corners[i], StyleValueKind::Length))
                box.radii[i] = ResolveLength(v->length, context, reference);

        if (const StyleValue* v = FindKind(list, "box-shadow", StyleValueKind::Shadows))
        {
            for (const ShadowLayer& layer : v->shadows)
            {
                // The reference stays good only until the next PushBack, which is why each shadow
                // is filled completely before the loop moves on.
                BoxShadow& shadow = box.shadows.PushBack(BoxShadow{});
                shadow.offset = {Resolve(layer.offsetX, context), Resolve(layer.offsetY, context)};
                shadow.blur = Resolve(layer.blur, context);
                shadow.spread = Resolve(layer.spread, context);
                shadow.color = layer.colour;
                shadow.inset = layer.inset != 0;
            }
        }
        box.filterBlur = BlurOf(FindKind(list, "filter", StyleValueKind::Filters), context);
        box.backdropBlur = BlurOf(FindKind(list, "backdrop-filter", StyleValueKind::Filters), context);
        if (const StyleValue* v = FindKind(list, "mix-blend-mode", StyleValueKind::Keyword))
        {
            const StringView mode = v->keyword.View();
            // A mode that is not one of the three named here falls back to 0, the same value as
            // "normal".
            box.blendMode = mode == "multiply" ? 2 : mode == "screen" ? 3 : mode == "plus-lighter" ? 1 : 0;
        }
        // The flag records that the property was declared, even with an empty shadow list. That
        // keeps an explicit "no shadow" distinct from no declaration at all. Only the first shadow
        // of the list is used for text.
        if (const StyleValue* v = FindKind(list, "text-shadow", StyleValueKind::Shadows))
        {
            box.textEffectFlags |= texteffect::kShadow;
            if (!v->shadows.IsEmpty())
            {
                const ShadowLayer& first = v->shadows[0];
                box.textShadow.offsetX = Resolve(first.offsetX, context);
                box.textShadow.offsetY = Resolve(first.offsetY, context);
                box.textShadow.blur = Resolve(first.blur, context);
                box.textShadow.color = first.colour;
            }
        }
        // The outline arrives in the form of a shadow list, with its width carried in the spread
        // of the first entry.
        if (const StyleValue* v = FindKind(list, "text-outline", StyleValueKind::Shadows))
        {
            box.textEffectFlags |= texteffect::kOutline;
            if (!v->shadows.IsEmpty())
            {
                box.textOutline.width = Resolve(v->shadows[0].spread, context);
                box.textOutline.color = v->shadows[0].colour;
            }
        }
        // The glow uses the same form, with its radius carried in the blur of the first entry.
        if (const StyleValue* v = FindKind(list, "text-glow", StyleValueKind::Shadows))
        {
            box.textEffectFlags |= texteffect::kGlow;
            if (!v->shadows.IsEmpty())
            {
                box.textGlow.radius = Resolve(v->shadows[0].blur, context);
                box.textGlow.color = v->shadows[0].colour;
            }
        }
        return box;
    }
} // namespace gui

#include "Gui/Style/PartStyle.h"

namespace gui
{
    namespace
    {
        // Tests presence by name and ignores the kind of the value, unlike FindKind.
        bool HasAny(const StyleDeclarationList& list, std::initializer_list<styletable::PropertyKey> names)
        {
            for (const styletable::PropertyKey& name : names)
                if (styletable::FindIn(list, name) != nullptr)
                    return true;
            return false;
        }

        // Expects a resolved list. A BoxStyle cannot tell a default from a declared value of the
        // same amount, such as a border width of 0, so the flags beside it record which groups the
        // part's declarations mention.
        PartStyle BuildResolvedPartStyle(const Node& widget, const StyleDeclarationList& list,
                                         vg::ImageSourceCache* images, const LengthContext& context)
        {
            PartStyle part;
            part.m_box = BuildBoxStyle(widget, list, images, context);
            part.m_hasBackground = HasAny(list, {"background-color", "background-image"});
            part.m_hasBorder = HasAny(list, {"border-top-width", "border-right-width", "border-bottom-width",
                                             "border-left-width", "border-top-style", "border-right-style",
                                             "border-bottom-style", "border-left-style"});
            part.m_hasBorderColor =
                HasAny(list, {"border-top-color", "border-right-color", "border-bottom-color", "border-left-color"});
            part.m_hasRadius = HasAny(list, {"border-top-left-radius", "border-top-right-radius",
                                             "border-bottom-right-radius", "border-bottom-left-radius"});
            part.m_hasShadow = styletable::FindIn(list, "box-shadow") != nullptr;
            if (const StyleValue* v = FindKind(list, "opacity", StyleValueKind::Number))
                part.m_opacity = v->number;
            if (const StyleValue* v = FindKind(list, "color", StyleValueKind::Colour))
            {
                part.m_color = v->colour;
                part.m_hasColor = true;
            }
            if (const StyleValue* v = FindKind(list, "width", StyleValueKind::Length))
            {
                const f32 w = Resolve(v->length, context);
                // Negative and NaN widths both fail the comparison and become 0, yet the flag is
                // still set: the part then has a declared width of 0 rather than no width. Height
                // works the same way.
                part.m_width = w > 0.0f ? w : 0.0f;
                part.m_hasWidth = true;
            }
            if (const StyleValue* v = FindKind(list, "height", StyleValueKind::Length))
            {
                const f32 h = Resolve(v->length, context);
                part.m_height = h > 0.0f ? h : 0.0f;
                part.m_hasHeight = true;
            }
            return part;
        }
    } // namespace

    PartStyle BuildPartStyle(const Node& widget, const StyleDeclarationList& list, vg::ImageSourceCache* images,
                             const LengthContext& context)
    {
        // The list is const and may belong to others, so an unresolved one is copied and the copy
        // resolved, with no parent to inherit from.
        if (!list.IsResolved())
        {
            StyleDeclarationList resolved = list;
            resolved.Resolve(nullptr);
            return BuildResolvedPartStyle(widget, resolved, images, context);
        }
        return BuildResolvedPartStyle(widget, list, images, context);
    }

    void ApplyPartStyle(UINode& widget, core::StringView part, const StyleDeclarationList& declarations,
                        vg::ImageSourceCache* images, const LengthContext& context)
    {
        // Only a resolved list is offered to SharedPartStyleBlock. If that returns no block, or
        // the list is unresolved, the widget gets a style built for it alone.
        if (declarations.IsResolved())
            if (core::Ref<PartStyleBlock> block = SharedPartStyleBlock(widget, declarations, images, context))
            {
                widget.SetPartStyle(part, static_cast<core::Ref<PartStyleBlock>&&>(block));
                return;
            }
        widget.SetPartStyle(part, BuildPartStyle(widget, declarations, images, context));
    }
} // namespace gui
