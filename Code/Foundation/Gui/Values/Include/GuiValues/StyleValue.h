#pragma once
// A parsed style value: a tagged record holding a number, a length, a colour, a keyword or one of
// the composite lists (shadows, transforms, transform origin, image layers, filters).

#include "Core/Containers/Array.h"
#include "Core/Math/Color.h"
#include "Core/Text/String.h"
#include "GuiValues/StyleLength.h"

namespace gui
{
    // What a StyleValue holds; the value is the stored kind code.
    enum class StyleValueKind : u32
    {
        None = 0,
        Number = 1,
        Length = 2,
        Colour = 3,
        Keyword = 4,
        Shadows = 5,
        Transforms = 6,
        Origin = 7,
        ImageLayers = 8,
        Filters = 9,
    };

    // One layer of a shadow list: offsets, blur and spread, a straight-alpha colour, inset or not.
    struct ShadowLayer
    {
        CssLength offsetX;
        CssLength offsetY;
        CssLength blur;
        CssLength spread;
        core::Color colour{0.0f, 0.0f, 0.0f, 0.0f};
        u8 inset = 0;
    };

    // Functions of a transform list; the value is the stored kind byte.
    enum class TransformKind : u8
    {
        Translate = 0,
        Rotate = 1,
        Scale = 2,
        Skew = 3,
        Matrix = 4,
    };

    // One function of a transform list; angles in radians, matrix (a, b, c, d, e, f).
    struct TransformOperation
    {
        // A TransformKind code.
        u8 kind = 0;
        CssLength x;
        CssLength y;
        f32 angle = 0.0f;
        f32 angleY = 0.0f;
        f32 scaleX = 1.0f;
        f32 scaleY = 1.0f;
        f32 matrix[6] = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    };

    // A gradient colour stop: straight-alpha colour and position along the gradient.
    struct ColorStop
    {
        core::Color colour{0.0f, 0.0f, 0.0f, 0.0f};
        // 0 to 1 along the gradient; negative while unwritten (ResolveColorStops fills it).
        f32 position = 0.0f;
    };

    // Layer kinds of an image-layer list; any other kind is an image named by the layer's text.
    enum class ImageLayerKind : u8
    {
        Colour = 0,
        Gradient = 1,
    };

    // One layer of an image-layer list; owns its stops and text, each on the allocator given.
    struct StyleValuePart
    {
        StyleValuePart() = default;
        explicit StyleValuePart(core::Allocator* allocator) : stops(allocator), text(allocator) {}

        // An ImageLayerKind code, or any other value for an image named by `text`.
        u8 kind = 0;
        core::Color colour{0.0f, 0.0f, 0.0f, 0.0f};
        u8 gradientType = 0;
        // The gradient's angle or parameter.
        f32 gradientAngle = 0.0f;
        u8 gradientFlag = 0;
        core::Array<ColorStop> stops;
        core::WideString text;
        // A further word, carried through blends unchanged.
        u32 extra = 0;
    };

    // One function of a filter list with its amount.
    struct FilterOperation
    {
        u8 kind = 0;
        CssLength amount;
    };

    // A style value; only the field of `kind` is meaningful, the others keep their defaults. Owns
    // its text and lists, each on the allocator it was made with (copies take the source's).
    struct StyleValue
    {
        StyleValue() = default;
        // Empty, with its text and lists on `allocator`.
        explicit StyleValue(core::Allocator* allocator)
            : keyword(allocator), shadows(allocator), transforms(allocator), imageLayers(allocator), filters(allocator)
        {
        }

        // The value between a and b at fraction t (not clamped): numbers and colours linearly,
        // lengths and lists by their blends; a step (a below 0.5, else b) when kinds differ or a
        // blend fails. `context` may be null.
        static StyleValue Interpolate(const StyleValue& a, const StyleValue& b, f32 t, const LengthContext* context);

        // A StyleValueKind code.
        u32 kind = 0;
        f32 number = 0.0f;
        CssLength length;
        // Straight (not premultiplied) channels, 0 to 1 as parsed.
        core::Color colour{0.0f, 0.0f, 0.0f, 0.0f};
        core::WideString keyword;
        core::Array<ShadowLayer> shadows;
        core::Array<TransformOperation> transforms;
        // Transform origin: x, then y.
        CssLength origin[2];
        core::Array<StyleValuePart> imageLayers;
        core::Array<FilterOperation> filters;
    };
} // namespace gui
