#pragma once
// The parsers of compound style values: the dispatcher ParseStyleValue, which reads a value text by
// its property's kind, and the special readers that the declaration application calls on raw texts
// (angles, aspect ratio, grid placement and tracks, image layers and gradients, border images,
// filters, shadows, text outline and glow, transform origin and lists, background size and
// position, times). Pure functions: failure is an empty optional or a false result, and a failed
// parse leaves its output untouched. Keywords are compared exactly.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Gui/BoxStyle.h"
#include "Gui/ComputedStyle.h"
#include "GuiValues/StyleValue.h"

#include <optional>

namespace vg
{
    class ImageSourceCache;
}

namespace gui
{
    // The grammar of a property's value text; the value is the stored kind byte.
    enum class StylePropertyKind : u8
    {
        Number = 0,
        Length = 1,
        Color = 2,
        Keyword = 3,
        ShadowList = 4,
        Transform = 5,
        TransformOrigin = 6,
        Image = 7,
        FilterList = 8,
        TextOutline = 9,
        TextGlow = 10,
        Raw = 11,
        LengthOrAuto = 12,
    };

    // Kinds of an image layer of a StyleValue (url layers keep their source in `text`).
    inline constexpr u8 kImageLayerUrl = 2;
    // Gradient kinds of a gradient layer.
    enum class GradientKind : u8
    {
        Linear = 0,
        Radial = 1,
        Conic = 2,
    };

    // Largest repeat( count of a track list, and the most tracks a list may hold.
    inline constexpr u32 kMaxGridRepeat = 1000;
    inline constexpr u32 kMaxGridTracks = 10000;

    // Where an auto-fill repeat group starts in a column track list (-1: none) and its length.
    struct AutoFillRepeat
    {
        i32 start = -1;
        i32 count = 0;
    };

    // A parsed gradient function.
    struct GradientSpec
    {
        // A GradientKind code.
        u8 kind = 0;
        f32 angle = 3.1415927f;
        bool repeating = false;
        // Positions are fractions, -1 when not written.
        core::Array<ColorStop> stops;
    };

    // Splits at `separator` outside quotes and parentheses (' ' splits at any blank); parts are
    // trimmed views into the text, empty ones dropped. Once more ')' than '(' were seen, nothing
    // splits any more.
    core::Array<core::StringView> SplitTopLevel(core::StringView text, char separator);
    // "name(args)": the trimmed name and arguments; false unless the text ends with ')' and has a
    // '(' after a non-empty start.
    bool SplitFunctionCall(core::StringView text, core::StringView& name, core::StringView& args);

    // Parses text by a StylePropertyKind code into out; out is written only on success.
    bool ParseStyleValue(u8 kind, core::StringView text, StyleValue& out);

    // deg, grad, rad or turn, in radians; "0" alone is 0.
    std::optional<f32> ParseAngle(core::StringView text);
    // "auto" (0), "a" or "a / b" with both above 0.
    std::optional<f32> ParseAspectRatio(core::StringView text);
    // "auto", "N", "span N", "N / M", "N / span M"; lines and spans capped at 1000.
    std::optional<GridPlacement> ParseGridPlacement(core::StringView text);
    // A track list ("none" is empty). auto-fill is accepted only when autoFill is given and unset.
    // A repeat( count is capped at kMaxGridRepeat and a list of more than kMaxGridTracks fails.
    std::optional<core::Array<GridTrack>> ParseGridTrackList(core::StringView text, const LengthContext& context,
                                                            AutoFillRepeat* autoFill);
    // Comma-separated url(), gradients and colours ("none" is empty).
    std::optional<core::Array<StyleValuePart>> ParseImageLayers(core::StringView text);
    // linear-, radial- and conic-gradient(), optionally "repeating-".
    std::optional<GradientSpec> ParseGradient(core::StringView text);
    // A border-image text over a source provider (may be null) and the four border widths (top,
    // right, bottom, left); writes out only when a source was named and a provider is given.
    void ParseBorderImage(core::StringView text, vg::ImageSourceCache* provider, const LengthContext& context,
                          const f32 (&borderWidths)[4], BorderImage& out);
    // Strips a "#xywh=x,y,w,h" fragment: the text before it, with the rectangle (zeros unless four
    // numbers were read).
    core::StringView ParseImageFragment(core::StringView source, f32 (&rect)[4]);
    // blur() functions with non-negative, non-percent radii ("none" is empty).
    std::optional<core::Array<FilterOperation>> ParseFilterList(core::StringView text);
    // Comma-separated shadows of 2 to 4 lengths, an optional colour and "inset" ("none" is empty).
    std::optional<core::Array<ShadowLayer>> ParseShadowList(core::StringView text);
    // One length and an optional colour; the length is the spread of an outline, the blur of a glow.
    std::optional<core::Array<ShadowLayer>> ParseTextOutline(core::StringView text, bool outline);
    // One or two keywords or lengths; both coordinates default to 50%.
    bool ParseTransformOrigin(core::StringView text, CssLength (&out)[2]);
    // translate/rotate/scale/skew (and their axis forms) and matrix ("none" is empty).
    std::optional<core::Array<TransformOperation>> ParseTransformList(core::StringView text);
    // contain, cover or one or two components ("auto" or a length); writes the layer on success.
    bool ParseBackgroundSize(core::StringView item, const LengthContext& context, BackgroundLayer& layer);
    // One or two keywords or lengths; writes the layer's two offsets on success.
    bool ParseBackgroundPosition(core::StringView item, const LengthContext& context, BackgroundLayer& layer);
    // "250ms" or "2s", in seconds.
    std::optional<f32> ParseTime(core::StringView text);
} // namespace gui
