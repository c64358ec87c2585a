/*
 * Turns CSS value text into typed values. ParseStyleValue picks a parser by property kind; the
 * parsers cut text with SplitTopLevel, take functions apart with SplitFunctionCall and pass the
 * pieces to ParseLength, ParseNumber or ParseColor. Unreadable text mostly gives nullopt or false,
 * while ParseBorderImage and ParseImageFragment skip what they can't use. Style values keep
 * lengths with their units, whereas the grid, background and border image parsers resolve them
 * against a LengthContext. Split items are views into the text they came from, so that text must
 * outlive them.
 */
#include "Gui/Style/StyleValues.h"

#include "Assets/ImageBuffer.h"
#include "GuiValues/ValueParsers.h"
#include "Style/StyleText.h"
#include "VectorGraphics/ImageSourceCache.h"

#include <cmath>

namespace gui
{
    using namespace styletext;

    namespace
    {
        constexpr f32 kPi = 3.1415927f;

        CssLength Percent(f32 value)
        {
            CssLength length;
            length.value = value;
            length.unit = static_cast<i32>(LengthUnit::Percent);
            return length;
        }

        // A colour of its own (not a list or anything after it).
        std::optional<core::Color> ParseColour(StringView text) { return ParseColor(text); }

        // A breadth of a grid track: auto keywords, a percentage, pixels or a pixel-plus-percent calc.
        std::optional<Length> ParseBreadth(StringView text, const LengthContext& context)
        {
            // The three keywords become the same auto length and can't be told apart afterwards.
            if (text == "auto" || text == "min-content" || text == "max-content")
                return Length::Auto();
            std::optional<CssLength> length = ParseLength(text);
            if (!length)
                return std::nullopt;
            if (length->unit == static_cast<i32>(LengthUnit::Percent))
                return Length::Percent(length->value);
            // Resolving against a basis of 0 leaves the fixed part alone, and the percentage
            // travels beside it. calc(100% - 20px) gives px -20 and percent 100.
            f32 px = ResolveLength(*length, context, 0.0f);
            if (length->unit == static_cast<i32>(LengthUnit::Calc) && length->percent != 0.0f)
                return Length{Length::kPxPercent, px, length->percent};
            return Length::Px(px);
        }

        // "<number>fr" with a readable number.
        std::optional<f32> ParseFlex(StringView text)
        {
            // At least one byte must stand before the unit, so a bare "fr" is refused. "1.5fr"
            // gives 1.5.
            if (text.Size() > 2 && text.EndsWith("fr"))
                return ParseNumber(DropLast(text, 2));
            return std::nullopt;
        }

        // Tries a plain flex such as "1fr", then minmax(), then a single breadth that serves as
        // both minimum and maximum, so "100px" gives a track fixed at 100 pixels. A minmax() with
        // a bad part fails at once and isn't tried as a breadth.
        std::optional<GridTrack> ParseGridTrack(StringView text, const LengthContext& context)
        {
            if (std::optional<f32> fr = ParseFlex(text))
            {
                GridTrack track;
                track.flex = *fr;
                return track;
            }
            if (text.Size() > 8 && StartsWith(text, "minmax(") && text.EndsWith(")"))
            {
                // Slice drops the 7 bytes of "minmax(" and the closing bracket. The split ignores
                // commas inside nested functions, so such a function stays in one part.
                core::Array<StringView> parts = SplitTopLevel(Slice(text, 7, text.Size() - 1), ',');
                if (parts.Size() != 2)
                    return std::nullopt;
                // The minimum must be a breadth, while the maximum may also be a flex.
                // minmax(100px, 2fr) gives a minimum of 100 pixels and flex 2, and leaves max at
                // its default.
                std::optional<Length> min = ParseBreadth(parts[0], context);
                if (!min)
                    return std::nullopt;
                GridTrack track;
                track.min = *min;
                if (std::optional<f32> fr = ParseFlex(parts[1]))
                {
                    track.flex = *fr;
                    return track;
                }
                std::optional<Length> max = ParseBreadth(parts[1], context);
                if (!max)
                    return std::nullopt;
                track.max = *max;
                return track;
            }
            std::optional<Length> breadth = ParseBreadth(text, context);
            if (!breadth)
                return std::nullopt;
            GridTrack track;
            track.min = *breadth;
            track.max = *breadth;
            return track;
        }

        // A "url(...)" token: its trimmed argument without one pair of quotes.
        bool ParseUrl(StringView text, StringView& source)
        {
            StringView name, args;
            // source is written only for a url, so a caller can go on to try other forms when this
            // returns false.
            if (!SplitFunctionCall(text, name, args) || !(name == "url"))
                return false;
            source = Unquote(args);
            return true;
        }

        // Four values spread over top, right, bottom, left the way CSS spreads 1 to 4 values.
        template <class T>
        void SpreadFour(const T* values, u32 count, T (&out)[4])
        {
            // Missing sides borrow from given ones: right and bottom from top, left from right.
            // The values 1 2 3 become 1 2 3 2. values[0] is read without a check, so count must be
            // from 1 to 4.
            out[0] = values[0];
            out[1] = count >= 2 ? values[1] : values[0];
            out[2] = count >= 3 ? values[2] : values[0];
            out[3] = count == 4 ? values[3] : (count >= 2 ? values[1] : values[0]);
        }

        // A background size or position component: pixels at basis 0 and the percentage part.
        LengthPercent ToLengthPercent(const CssLength& length, const LengthContext& context)
        {
            // "25%" gives px 0 and percent 25, and calc(50% + 4px) gives px 4 and percent 50.
            // Other units are settled in pixels here and leave percent at its default.
            LengthPercent out;
            out.px = ResolveLength(length, context, 0.0f);
            if (length.unit == static_cast<i32>(LengthUnit::Percent))
                out.percent = length.value;
            else if (length.unit == static_cast<i32>(LengthUnit::Calc))
                out.percent = length.percent;
            return out;
        }

        LengthPercent PercentOnly(f32 percent)
        {
            LengthPercent out;
            out.percent = percent;
            return out;
        }
    } // namespace

    // Walks the text once, tracking bracket depth and the open quote, and cuts where a separator
    // stands outside both. A ' ' separator stands for any blank, tabs and newlines included. The
    // items are trimmed views into text, in their original order.
    core::Array<StringView> SplitTopLevel(StringView text, char separator)
    {
        core::Array<StringView> out;
        const char* s = text.Data();
        const usize n = text.Size();
        usize start = 0;
        i64 depth = 0;
        char quote = 0;
        // Blank items are dropped: "a,,b" gives two items, and a run of spaces gives no empty
        // tokens. Callers that check the number of parts therefore count the items left, not the
        // separators.
        auto flush = [&](usize end) {
            StringView item = Slice(text, start, end).Trim();
            if (!item.IsEmpty())
                out.PushBack(item);
        };
        for (usize i = 0; i < n; ++i)
        {
            const char c = s[i];
            // Inside quotes nothing but the same quote character has a meaning, so brackets,
            // separators and the other kind of quote pass as plain text.
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
                continue;
            }
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            else if (depth == 0 && (separator == ' ' ? IsBlank(c) : c == separator))
            {
                // Being at depth 0 keeps function arguments whole: "rgb(1, 2, 3), red" cut at
                // commas gives two items, not four.
                flush(i);
                start = i + 1;
            }
        }
        // No separator follows the last item, so it is flushed here. Empty text ends up here as
        // well and gives an empty array.
        flush(n);
        return out;
    }

    // Splits "name(args)" into two trimmed views. Both outputs are written only on success, and
    // args may be empty, as for "blur()".
    bool SplitFunctionCall(StringView text, StringView& name, StringView& args)
    {
        text = text.Trim();
        if (text.IsEmpty() || text.Data()[text.Size() - 1] != ')')
            return false;
        // The first bracket ends the name, so nested brackets stay in args: "translate(calc(1px +
        // 2px))" gives "translate" and "calc(1px + 2px)".
        usize open = 0;
        while (open < text.Size() && text.Data()[open] != '(')
            ++open;
        // Refuses a text with no name before the bracket, such as "(1)", and one with no opening
        // bracket at all.
        if (open == 0 || open == text.Size())
            return false;
        name = Slice(text, 0, open).Trim();
        args = Slice(text, open + 1, text.Size() - 1).Trim();
        return true;
    }

    // Chooses the parser by property kind and tags the result with the matching value kind. The
    // value is built in a local and moved to out at the very end, so a failure leaves the caller's
    // value untouched. A kind without a case returns false.
    bool ParseStyleValue(u8 kind, StringView text, StyleValue& out)
    {
        text = text.Trim();
        StyleValue value;
        switch (static_cast<StylePropertyKind>(kind))
        {
        case StylePropertyKind::Number:
        {
            bool percent = false;
            StringView number = text;
            // The size test keeps a lone "%" out of this branch; the loop below then refuses it.
            if (number.Size() >= 2 && number.Data()[number.Size() - 1] == '%')
            {
                number = DropLast(number, 1);
                percent = true;
            }
            // Refusing letters first rules out units and spellings such as "1e3", and the '%' test
            // catches a second sign, as in "5%%".
            for (char c : number)
                if (IsLetter(c) || c == '%')
                    return false;
            std::optional<f32> parsed = ParseNumber(number);
            if (!parsed)
                return false;
            value.kind = static_cast<u32>(StyleValueKind::Number);
            // Percentages are stored as fractions, so "50%" and "0.5" both give 0.5.
            value.number = percent ? *parsed / 100.0f : *parsed;
            break;
        }
        case StylePropertyKind::Length:
        {
            std::optional<CssLength> length = ParseLength(text);
            if (!length)
                return false;
            value.kind = static_cast<u32>(StyleValueKind::Length);
            value.length = *length;
            break;
        }
        case StylePropertyKind::Color:
        {
            std::optional<core::Color> colour = ParseColour(text);
            if (!colour)
                return false;
            value.kind = static_cast<u32>(StyleValueKind::Colour);
            value.colour = *colour;
            break;
        }
        case StylePropertyKind::Keyword:
        case StylePropertyKind::Raw:
            // Any text that isn't empty is accepted and kept in its trimmed form. It isn't checked
            // against a list of known words, so a mistyped keyword passes here.
            if (text.IsEmpty())
                return false;
            value.kind = static_cast<u32>(StyleValueKind::Keyword);
            value.keyword = text;
            break;
        case StylePropertyKind::ShadowList:
        case StylePropertyKind::TextOutline:
        case StylePropertyKind::TextGlow:
        {
            // Three kinds share the shadow layer type: a shadow list may hold several layers,
            // while an outline or glow yields at most one. The flag tells ParseTextOutline which
            // of the two it reads.
            std::optional<core::Array<ShadowLayer>> shadows =
                kind == static_cast<u8>(StylePropertyKind::ShadowList)
                    ? ParseShadowList(text)
                    : ParseTextOutline(text, kind == static_cast<u8>(StylePropertyKind::TextOutline));
            // An empty list is a success, not a failure: "none" gives a value of kind Shadows with
            // no layers. Transforms, image layers and filters treat "none" the same way.
            if (!shadows)
                return false;
            value.kind = static_cast<u32>(StyleValueKind::Shadows);
            value.shadows = static_cast<core::Array<ShadowLayer>&&>(*shadows);
            break;
        }
        case StylePropertyKind::Transform:
        {
            std::optional<core::Array<TransformOperation>> list = ParseTransformList(text);
            if (!list)
                return false;
            value.kind = static_cast<u32>(StyleValueKind::Transforms);
            value.transforms = static_cast<core::Array<TransformOperation>&&>(*list);
            break;
        }
        case StylePropertyKind::TransformOrigin:
            // The origin is parsed straight into the local value, which is dropped on failure.
            if (!ParseTransformOrigin(text, value.origin))
                return false;
            value.kind = static_cast<u32>(StyleValueKind::Origin);
            break;
        case StylePropertyKind::Image:
        {
            std::optional<core::Array<StyleValuePart>> layers = ParseImageLayers(text);
            if (!layers)
                return false;
            value.kind = static_cast<u32>(StyleValueKind::ImageLayers);
            value.imageLayers = static_cast<core::Array<StyleValuePart>&&>(*layers);
            break;
        }
        case StylePropertyKind::FilterList:
        {
            std::optional<core::Array<FilterOperation>> filters = ParseFilterList(text);
            if (!filters)
                return false;
            value.kind = static_cast<u32>(StyleValueKind::Filters);
            value.filters = static_cast<core::Array<FilterOperation>&&>(*filters);
            break;
        }
        case StylePropertyKind::LengthOrAuto:
            // A length is tried first and gets the same value kind as a plain length property. The
            // keywords below are a closed set, so any other word fails, unlike in the Keyword
            // case.
            if (std::optional<CssLength> length = ParseLength(text))
            {
                value.kind = static_cast<u32>(StyleValueKind::Length);
                value.length = *length;
                break;
            }
            if (!(text == "auto" || text == "fit-content" || text == "min-content" || text == "max-content" ||
                  text == "none"))
                return false;
            value.kind = static_cast<u32>(StyleValueKind::Keyword);
            value.keyword = text;
            break;
        default:
            return false;
        }
        out = static_cast<StyleValue&&>(value);
        return true;
    }

    // Gives radians for every unit: "180deg", "200grad" and "0.5turn" all come out as pi.
    std::optional<f32> ParseAngle(StringView text)
    {
        text = text.Trim();
        struct Unit
        {
            const char* suffix;
            f32 scale;
        };
        static constexpr Unit kUnits[] = {
            {"deg", kPi / 180.0f}, {"grad", kPi / 200.0f}, {"rad", 1.0f}, {"turn", 2.0f * kPi}};
        for (const Unit& unit : kUnits)
        {
            StringView suffix(unit.suffix);
            // The size test refuses a unit without a number. "100grad" ends in both "grad" and
            // "rad"; grad stands earlier in the table and is tried first.
            if (text.Size() <= suffix.Size() || !text.EndsWith(suffix))
                continue;
            // If the part before the suffix isn't a number, the loop goes on to the next unit
            // instead of failing here.
            if (std::optional<f32> number = ParseNumber(DropLast(text, suffix.Size())))
                return *number * unit.scale;
        }
        // The bare text "0" is the one form accepted without a unit.
        if (text == "0")
            return 0.0f;
        return std::nullopt;
    }

    // Returns width divided by height, with 0 for "auto". A given ratio needs both numbers above
    // 0, which leaves 0 free to mean "no ratio".
    std::optional<f32> ParseAspectRatio(StringView text)
    {
        text = text.Trim();
        if (text == "auto")
            return 0.0f;
        core::Array<StringView> parts = SplitTopLevel(text, '/');
        if (parts.Size() < 1 || parts.Size() > 2)
            return std::nullopt;
        std::optional<f32> first = ParseNumber(parts[0]);
        // A single number is taken over 1, so "2" gives 2, while "16/9" gives about 1.78.
        std::optional<f32> second = parts.Size() == 2 ? ParseNumber(parts[1]) : std::optional<f32>(1.0f);
        // Written as !(x > 0) so that NaN fails too, and a zero never reaches the division.
        if (!first || !second || !(*first > 0.0f) || !(*second > 0.0f))
            return std::nullopt;
        return *first / *second;
    }

    // Reads "start" or "start / end" into a start line and a span. A start of 0 means no fixed
    // line, as for "auto" or a span; real lines count from 1.
    std::optional<GridPlacement> ParseGridPlacement(StringView text)
    {
        constexpr f32 kMaxLine = 1000.0f;
        core::Array<StringView> parts = SplitTopLevel(text.Trim(), '/');
        if (parts.Size() < 1 || parts.Size() > 2)
            return std::nullopt;
        // "span N" with N >= 1: the span, capped.
        auto readSpan = [&](StringView part) -> std::optional<i32> {
            if (part.Size() <= 5 || !StartsWith(part, "span "))
                return std::nullopt;
            // The prefix takes one space, and Trim removes further blanks before the number.
            std::optional<f32> n = ParseNumber(Tail(part, 5).Trim());
            if (!n || !(*n >= 1.0f))
                return std::nullopt;
            // The cap is applied before the cast, because converting a float too large for i32 is
            // undefined. The cast drops the fraction, so "span 2.7" spans 2.
            return static_cast<i32>(std::fmin(*n, kMaxLine));
        };
        auto readLine = [&](StringView part) -> std::optional<i32> {
            std::optional<f32> n = ParseNumber(part);
            // Zero, negative and NaN lines fail this test. The same cap and cut as for spans
            // follow.
            if (!n || !(*n >= 1.0f))
                return std::nullopt;
            return static_cast<i32>(std::fmin(*n, kMaxLine));
        };
        GridPlacement placement;
        const bool startIsSpan = parts[0].Size() > 5 && StartsWith(parts[0], "span ");
        if (startIsSpan)
        {
            std::optional<i32> span = readSpan(parts[0]);
            if (!span)
                return std::nullopt;
            // A span in the start place gives a size without a position, so "span 2" becomes start
            // 0 and span 2.
            placement.start = 0;
            placement.span = *span;
        }
        else if (parts[0] == "auto")
        {
            placement.start = 0;
            placement.span = 1;
        }
        else
        {
            std::optional<i32> line = readLine(parts[0]);
            if (!line)
                return std::nullopt;
            placement.start = *line;
            placement.span = 1;
        }
        if (parts.Size() == 2)
        {
            StringView end = parts[1];
            // A span after the slash replaces the one set from the start part. "2 / span 3" gives
            // start 2 and span 3, and "auto / span 2" gives start 0 and span 2.
            if (end.Size() > 5 && StartsWith(end, "span "))
            {
                std::optional<i32> span = readSpan(end);
                if (!span)
                    return std::nullopt;
                placement.span = *span;
            }
            else
            {
                // "auto" reads as end line 0, which never lies above the start.
                std::optional<i32> line = readLine(end);
                // An end line needs a fixed start to count from and must lie beyond it, which
                // keeps the span at 1 or more. "2 / 5" gives 5 - 2 = 3, while "auto / 5" and "5 /
                // 2" fail.
                if (!line || placement.start <= 0 || *line <= placement.start)
                    return std::nullopt;
                placement.span = *line - placement.start;
            }
        }
        return placement;
    }

    // Reads a track list, writing repeat() groups out in full: "10px repeat(2, 1fr 20px)" gives
    // five tracks. One bad item fails the whole list. Passing null for autoFill makes an auto-fill
    // repeat an error.
    std::optional<core::Array<GridTrack>> ParseGridTrackList(StringView text, const LengthContext& context,
                                                            AutoFillRepeat* autoFill)
    {
        text = text.Trim();
        core::Array<GridTrack> tracks;
        if (text == "none")
            return tracks;
        // Works on a copy of the caller's struct, so that a failure halfway leaves the original as
        // it was.
        AutoFillRepeat fill;
        if (autoFill != nullptr)
            fill = *autoFill;
        core::Array<StringView> items = SplitTopLevel(text, ' ');
        for (StringView item : items)
        {
            if (item.Size() > 8 && StartsWith(item, "repeat(") && item.EndsWith(")"))
            {
                // Drops the 7 bytes of "repeat(" and the closing bracket. The comma parts the
                // count from the track group, so exactly two parts must remain.
                core::Array<StringView> parts = SplitTopLevel(Slice(item, 7, item.Size() - 1), ',');
                if (parts.Size() != 2)
                    return std::nullopt;
                u32 count = 0;
                bool isAutoFill = false;
                if (parts[0] == "auto-fill")
                {
                    // A start other than -1 means an auto-fill was already recorded, so a second
                    // one in the list fails. The caller must pass a struct whose start is -1.
                    if (autoFill == nullptr || fill.start != -1)
                        return std::nullopt;
                    isAutoFill = true;
                    // Records the index where the group begins and lays the group down once. In
                    // "50px repeat(auto-fill, 100px)" start is 1 and count becomes 1.
                    fill.start = static_cast<i32>(tracks.Size());
                    count = 1;
                }
                else
                {
                    std::optional<f32> n = ParseNumber(parts[0]);
                    if (!n || !(*n >= 1.0f))
                        return std::nullopt;
                    // Capping before the cast keeps a huge count within u32. A fraction is
                    // dropped, so "2.9" repeats twice.
                    count = static_cast<u32>(std::fmin(*n, static_cast<f32>(kMaxGridRepeat)));
                }
                core::Array<GridTrack> group;
                for (StringView part : SplitTopLevel(parts[1], ' '))
                {
                    std::optional<GridTrack> track = ParseGridTrack(part, context);
                    // Tracks in an auto-fill group need a minimum in plain pixels; an "auto" track
                    // there fails the list.
                    if (!track || (isAutoFill && track->min.kind != Length::kPx))
                        return std::nullopt;
                    group.PushBack(*track);
                    // Limits the group by itself, before the repeat count comes into play.
                    if (group.Size() > kMaxGridTracks)
                        return std::nullopt;
                }
                if (isAutoFill)
                    fill.count = static_cast<i32>(group.Size());
                // The room is tested before anything is added. The product is taken in u64 so it
                // can't wrap, and tracks never exceeds kMaxGridTracks, so the subtraction can't go
                // below zero. Three tracks repeated four times need 12 free places.
                if (static_cast<u64>(group.Size()) * count > kMaxGridTracks - tracks.Size())
                    return std::nullopt;
                for (u32 r = 0; r < count; ++r)
                    for (const GridTrack& track : group)
                        tracks.PushBack(track);
            }
            else
            {
                std::optional<GridTrack> track = ParseGridTrack(item, context);
                // The limit is tested before the push, which keeps the bound that the repeat
                // branch relies on.
                if (!track || tracks.Size() >= kMaxGridTracks)
                    return std::nullopt;
                tracks.PushBack(*track);
            }
        }
        // Written back once all items have been read. The early return for "none" and the failures
        // don't touch the caller's struct.
        if (autoFill != nullptr)
            *autoFill = fill;
        return tracks;
    }

    // Splits at top-level commas and keeps the layers in written order. One item that is neither
    // url, gradient nor colour fails the whole list, while "none" gives an empty one.
    std::optional<core::Array<StyleValuePart>> ParseImageLayers(StringView text)
    {
        text = text.Trim();
        core::Array<StyleValuePart> layers;
        if (text == "none")
            return layers;
        for (StringView item : SplitTopLevel(text, ','))
        {
            StyleValuePart part;
            StringView source;
            // ParseUrl and ParseGradient check the function name, so a colour function such as
            // rgb() falls through both and is read as a colour.
            if (ParseUrl(item, source))
            {
                part.kind = kImageLayerUrl;
                part.text = source;
            }
            else if (std::optional<GradientSpec> gradient = ParseGradient(item))
            {
                // Only the fields of the matching form are filled in; the others keep their
                // defaults, so kind must be read first.
                part.kind = static_cast<u8>(ImageLayerKind::Gradient);
                part.gradientType = gradient->kind;
                part.gradientAngle = gradient->angle;
                part.gradientFlag = gradient->repeating ? 1 : 0;
                part.stops = static_cast<core::Array<ColorStop>&&>(gradient->stops);
            }
            else if (std::optional<core::Color> colour = ParseColour(item))
            {
                part.kind = static_cast<u8>(ImageLayerKind::Colour);
                part.colour = *colour;
            }
            else
                return std::nullopt;
            layers.PushBack(static_cast<StyleValuePart&&>(part));
        }
        return layers;
    }

    // Reads the function name, then an optional first part with the direction, then the colour
    // stops. Any stop that can't be read fails the gradient.
    std::optional<GradientSpec> ParseGradient(StringView text)
    {
        StringView name, args;
        if (!SplitFunctionCall(text, name, args))
            return std::nullopt;
        GradientSpec spec;
        // The 10 bytes of "repeating-" are cut off, so the comparisons below serve both forms.
        if (name.Size() > 10 && StartsWith(name, "repeating-"))
        {
            spec.repeating = true;
            name = Tail(name, 10);
        }
        if (name == "linear-gradient")
            spec.kind = static_cast<u8>(GradientKind::Linear);
        else if (name == "radial-gradient")
            spec.kind = static_cast<u8>(GradientKind::Radial);
        else if (name == "conic-gradient")
        {
            // A conic gradient starts from 0 instead of the default in GradientSpec, which stays
            // in force for a linear gradient without a direction.
            spec.kind = static_cast<u8>(GradientKind::Conic);
            spec.angle = 0.0f;
        }
        else
            return std::nullopt;
        core::Array<StringView> parts = SplitTopLevel(args, ',');
        if (parts.IsEmpty())
            return std::nullopt;
        usize firstStop = 0;
        core::Array<StringView> head = SplitTopLevel(parts[0], ' ');
        // If the first token reads as a colour, part 0 is already a stop. Otherwise it describes
        // the shape or direction and the stops begin at part 1. For a radial gradient that part is
        // passed over unread.
        if (head.IsEmpty() || !ParseColour(head[0]))
        {
            firstStop = 1;
            if (spec.kind == static_cast<u8>(GradientKind::Linear))
            {
                if (std::optional<f32> angle = ParseAngle(parts[0]))
                    spec.angle = *angle;
                else
                {
                    // What isn't an angle must be "to" followed by at least one side.
                    if (head.Size() < 2 || !(head[0] == "to"))
                        return std::nullopt;
                    // x points right and y points down, so "to right bottom" gives x = 1 and y =
                    // 1. The order of the sides doesn't matter.
                    f32 x = 0.0f, y = 0.0f;
                    for (usize i = 1; i < head.Size(); ++i)
                    {
                        if (head[i] == "left")
                            x = -1.0f;
                        else if (head[i] == "right")
                            x = 1.0f;
                        else if (head[i] == "top")
                            y = -1.0f;
                        else if (head[i] == "bottom")
                            y = 1.0f;
                        else
                            return std::nullopt;
                    }
                    if (x == 0.0f && y == 0.0f)
                        return std::nullopt;
                    // The angle runs clockwise from the top, hence x first and y negated. "to top"
                    // gives atan2(0, 1) = 0, "to right" gives pi/2, and "to right bottom" gives
                    // atan2(1, -1) = 3pi/4.
                    spec.angle = std::atan2(x, -y);
                }
            }
            else if (spec.kind == static_cast<u8>(GradientKind::Conic))
            {
                // Accepts "from" and an angle and nothing more; further words in this part fail
                // the gradient.
                if (head.Size() != 2 || !(head[0] == "from"))
                    return std::nullopt;
                std::optional<f32> angle = ParseAngle(head[1]);
                if (!angle)
                    return std::nullopt;
                spec.angle = *angle;
            }
        }
        for (usize i = firstStop; i < parts.Size(); ++i)
        {
            core::Array<StringView> tokens = SplitTopLevel(parts[i], ' ');
            // A stop is a colour with at most one position. Colour functions stay one token
            // because the split respects brackets.
            if (tokens.Size() < 1 || tokens.Size() > 2)
                return std::nullopt;
            std::optional<core::Color> colour = ParseColour(tokens[0]);
            if (!colour)
                return std::nullopt;
            ColorStop stop;
            stop.colour = *colour;
            // -1 marks a stop without a written position.
            stop.position = -1.0f;
            if (tokens.Size() == 2)
            {
                std::optional<CssLength> position = ParseLength(tokens[1]);
                // Positions must be percentages and are stored as fractions: "red 25%" gives 0.25,
                // while "red 10px" fails.
                if (!position || position->unit != static_cast<i32>(LengthUnit::Percent))
                    return std::nullopt;
                stop.position = position->value / 100.0f;
            }
            spec.stops.PushBack(stop);
        }
        // A gradient needs two stops to blend between. The first part isn't counted when it was a
        // direction.
        if (spec.stops.Size() < 2)
            return std::nullopt;
        return spec;
    }

    // Collects url, slices, widths and repeat words from the tokens, then loads the source and
    // turns the slices into pixels. The work has to go in that order, because percentage slices
    // need the image size. Numbers before the first slash are slices and those after it widths;
    // values after a second slash are ignored.
    void ParseBorderImage(StringView text, vg::ImageSourceCache* provider, const LengthContext& context,
                          const f32 (&borderWidths)[4], BorderImage& out)
    {
        // Slashes outside parentheses become separate tokens.
        core::WideString spaced;
        i64 depth = 0;
        for (char c : text)
        {
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            // A slash inside brackets belongs to the argument, as in url(a/b.png), and stays.
            // "30/10px" becomes "30 / 10px" and so splits into three tokens.
            if (c == '/' && depth == 0)
                spaced.Append(" / ", 3);
            else
                spaced.AppendChar(c);
        }

        // A slice or width as read: the value and whether it is a percentage (slices) or a
        // multiple of the border width (widths).
        struct Item
        {
            f32 value = 0.0f;
            bool flag = false;
        };
        Item slices[4], widths[4];
        u32 sliceCount = 0, widthCount = 0, slashes = 0, repeatCount = 0;
        u8 repeats[2] = {0, 0};
        bool fill = false;
        // This becomes a view into spaced, so spaced must stay alive and unchanged until the image
        // has been looked up.
        StringView source;
        bool hasSource = false;
        for (StringView token : SplitTopLevel(spaced.View(), ' '))
        {
            StringView url;
            if (ParseUrl(token, url))
            {
                source = url;
                hasSource = true;
            }
            else if (token == "/")
                ++slashes;
            else if (token == "fill")
                fill = true;
            else if (token == "stretch" || token == "repeat" || token == "space" || token == "round")
            {
                // "space" shares the Repeat mode.
                u8 mode = token == "stretch" ? static_cast<u8>(BorderImageRepeat::Stretch)
                          : token == "round" ? static_cast<u8>(BorderImageRepeat::Round)
                                             : static_cast<u8>(BorderImageRepeat::Repeat);
                // Words beyond the second are counted but not stored, which keeps the write within
                // the array.
                if (repeatCount < 2)
                    repeats[repeatCount] = mode;
                ++repeatCount;
            }
            else if (slashes == 0)
            {
                // Slices past the fourth are dropped. A token that isn't a number is passed over
                // without using up a slot.
                if (sliceCount >= 4)
                    continue;
                StringView number = token;
                bool percent = false;
                if (number.Size() >= 2 && number.Data()[number.Size() - 1] == '%')
                {
                    number = DropLast(number, 1);
                    percent = true;
                }
                if (std::optional<f32> value = ParseNumber(number))
                    slices[sliceCount++] = Item{*value, percent};
            }
            else if (slashes == 1)
            {
                if (widthCount >= 4)
                    continue;
                // Tells a multiple of the border width from a length: "2" is a multiple, "2px" a
                // length. The letters in a unit make numeric false, so the token goes to
                // ParseLength.
                bool numeric = true;
                for (char c : token)
                    if (!(IsDigit(c) || c == '+' || c == '-' || c == '.'))
                        numeric = false;
                Item item{-1.0f, false};
                std::optional<f32> number = numeric ? ParseNumber(token) : std::nullopt;
                if (number)
                    item = Item{*number, true};
                else if (std::optional<CssLength> length = ParseLength(token))
                    item = Item{ResolveLength(*length, context, 0.0f), false};
                // A negative width, multiple or length, counts as not given.
                if (!(item.value >= 0.0f))
                    item = Item{-1.0f, false};
                // Unlike a slice, an unreadable width still takes its slot as -1, so the widths
                // after it keep their sides.
                widths[widthCount++] = item;
            }
        }
        // Without a url or a provider, out stays exactly as the caller passed it.
        if (!hasSource || provider == nullptr)
            return;

        f32 imageWidth = 0.0f, imageHeight = 0.0f;
        if (vg::IsSvgSource(source))
        {
            vg::VectorPicture* picture = provider->Get(source);
            // A picture without a positive size gives nothing to measure percentages against and
            // is treated as absent. The slices, widths and repeat modes in out aren't written
            // then.
            if (picture == nullptr || !(picture->width > 0.0f) || !(picture->height > 0.0f))
            {
                out.picture = nullptr;
                return;
            }
            out.picture = picture;
            imageWidth = picture->width;
            imageHeight = picture->height;
        }
        else
        {
            f32 rect[4];
            // path is the source without its region suffix; rect stays all zero when no full
            // region was given.
            StringView path = ParseImageFragment(source, rect);
            const assets::ImageBuffer* image = provider->ResolveImage(path);
            // Stored before the null test, so the caller sees null when the image couldn't be
            // resolved.
            out.image = image;
            if (image == nullptr)
                return;
            for (u32 i = 0; i < 4; ++i)
                out.source[i] = rect[i];
            // With a region, percentage slices measure the region and not the whole image.
            if (rect[2] > 0.0f)
            {
                imageWidth = rect[2];
                imageHeight = rect[3];
            }
            else
            {
                imageWidth = static_cast<f32>(image->Width());
                imageHeight = static_cast<f32>(image->Height());
            }
        }

        Item spread[4];
        // No slices given counts as 100% on each side, which makes each slice the full extent of
        // the image.
        if (sliceCount == 0)
        {
            for (Item& item : spread)
                item = Item{100.0f, true};
        }
        else
            SpreadFour(slices, sliceCount, spread);
        for (u32 side = 0; side < 4; ++side)
        {
            // Sides run top, right, bottom, left, so top and bottom are measured on the height and
            // the others on the width. With an image 200 wide and 100 high, a slice of 30% is 30
            // at the top and 60 at the left.
            const f32 extent = (side == 0 || side == 2) ? imageHeight : imageWidth;
            out.slice[side] = spread[side].flag ? spread[side].value * extent / 100.0f : spread[side].value;
        }
        // Without any widths, out.width keeps what the caller put there.
        if (widthCount > 0)
        {
            // spread is used again; SpreadFour fills all four entries, so no slice value remains.
            SpreadFour(widths, widthCount, spread);
            // A multiple of 2 on a border of 5 gives 10. The -1 of a width not given has no flag,
            // so it passes through unscaled.
            for (u32 side = 0; side < 4; ++side)
                out.width[side] = spread[side].flag ? spread[side].value * borderWidths[side] : spread[side].value;
        }
        out.fill = fill;
        // One repeat word serves both axes, and none means Stretch on both.
        out.repeatX = repeatCount > 0 ? repeats[0] : static_cast<u8>(BorderImageRepeat::Stretch);
        out.repeatY = repeatCount > 1 ? repeats[1] : out.repeatX;
    }

    // Splits "a.png#xywh=0,0,32,16" into the path "a.png", which is returned, and the four
    // numbers, which go to rect. The path is a view into source.
    StringView ParseImageFragment(StringView source, f32 (&rect)[4])
    {
        // Cleared first, so any return without a full region reports zeros.
        for (f32& value : rect)
            value = 0.0f;
        static constexpr StringView kMarker("#xywh=");
        usize at = source.Size();
        for (usize i = 0; i + kMarker.Size() <= source.Size(); ++i)
        {
            if (source.SubStr(i, kMarker.Size()) == kMarker)
            {
                // The search stops at the first marker, and everything before it is the path.
                at = i;
                break;
            }
        }
        if (at == source.Size())
            return source;
        f32 numbers[4] = {0, 0, 0, 0};
        u32 count = 0;
        for (StringView part : SplitTopLevel(Tail(source, at + kMarker.Size()), ','))
        {
            std::optional<f32> number = ParseNumber(part);
            // Parts that aren't numbers are skipped and don't count towards the four.
            if (!number)
                continue;
            if (count < 4)
                numbers[count] = *number;
            ++count;
        }
        // The numbers are used when at least four were read; surplus ones are ignored. With fewer,
        // rect stays zero but the suffix is still cut from the path.
        if (count >= 4)
            for (u32 i = 0; i < 4; ++i)
                rect[i] = numbers[i];
        return Slice(source, 0, at);
    }

    // Accepts a blank-separated list of blur() calls. Any other function or loose word fails the
    // whole list.
    std::optional<core::Array<FilterOperation>> ParseFilterList(StringView text)
    {
        text = text.Trim();
        core::Array<FilterOperation> filters;
        if (text == "none")
            return filters;
        // Tested here because the loop would run over no items and return an empty list, the same
        // as "none".
        if (text.IsEmpty())
            return std::nullopt;
        for (StringView item : SplitTopLevel(text, ' '))
        {
            StringView name, args;
            if (!SplitFunctionCall(item, name, args) || !(name == "blur"))
                return std::nullopt;
            FilterOperation filter;
            // "blur()" without an argument is valid and keeps the default amount of
            // FilterOperation.
            if (!args.IsEmpty())
            {
                std::optional<CssLength> radius = ParseLength(args);
                // Negative and NaN radii fail, and so does a percentage.
                if (!radius || !(radius->value >= 0.0f) || radius->unit == static_cast<i32>(LengthUnit::Percent))
                    return std::nullopt;
                filter.amount = *radius;
            }
            filters.PushBack(filter);
        }
        return filters;
    }

    // Reads comma-separated shadows, each with two to four lengths, an optional colour and an
    // optional "inset". The order of the lengths gives their meaning, while colour and "inset" may
    // stand anywhere among them.
    std::optional<core::Array<ShadowLayer>> ParseShadowList(StringView text)
    {
        text = text.Trim();
        core::Array<ShadowLayer> shadows;
        if (text == "none")
            return shadows;
        for (StringView item : SplitTopLevel(text, ','))
        {
            ShadowLayer shadow;
            // A shadow without a colour is black at half opacity.
            shadow.colour = core::Color(0.0f, 0.0f, 0.0f, 0.5f);
            // The lengths fill these fields in order, so "2px 3px 4px" sets both offsets and the
            // blur and leaves the spread at its default.
            CssLength* lengths[4] = {&shadow.offsetX, &shadow.offsetY, &shadow.blur, &shadow.spread};
            u32 lengthCount = 0;
            bool hasColour = false;
            for (StringView token : SplitTopLevel(item, ' '))
            {
                if (token == "inset")
                    shadow.inset = 1;
                else if (std::optional<CssLength> length = ParseLength(token))
                {
                    // A fifth length would run past the pointer array, so it fails the list.
                    if (lengthCount >= 4)
                        return std::nullopt;
                    *lengths[lengthCount++] = *length;
                }
                else if (std::optional<core::Color> colour = hasColour ? std::nullopt : ParseColour(token))
                {
                    // Once a colour is set, the test above gives nullopt for any further one, and
                    // a second colour ends in the failure below.
                    shadow.colour = *colour;
                    hasColour = true;
                }
                else
                    return std::nullopt;
            }
            // Both offsets are required. Offsets and spread may be negative, but a blur may not.
            if (lengthCount < 2 || shadow.blur.value < 0.0f)
                return std::nullopt;
            shadows.PushBack(shadow);
        }
        return shadows;
    }

    // Reads one length and an optional colour, in either order, into a single shadow layer. An
    // outline keeps its length in spread and a glow in blur, so the same layer type serves both.
    std::optional<core::Array<ShadowLayer>> ParseTextOutline(StringView text, bool outline)
    {
        text = text.Trim();
        core::Array<ShadowLayer> shadows;
        if (text == "none")
            return shadows;
        ShadowLayer shadow;
        // Without a colour an outline is black and a glow white, both fully opaque.
        shadow.colour = outline ? core::Color(0.0f, 0.0f, 0.0f, 1.0f) : core::Color(1.0f, 1.0f, 1.0f, 1.0f);
        bool hasLength = false, hasColour = false;
        for (StringView token : SplitTopLevel(text, ' '))
        {
            if (std::optional<CssLength> length = ParseLength(token))
            {
                // A second length fails, as does a negative or NaN one.
                if (hasLength || !(length->value >= 0.0f))
                    return std::nullopt;
                (outline ? shadow.spread : shadow.blur) = *length;
                hasLength = true;
            }
            else if (std::optional<core::Color> colour = hasColour ? std::nullopt : ParseColour(token))
            {
                shadow.colour = *colour;
                hasColour = true;
            }
            else
                return std::nullopt;
        }
        // A colour alone isn't enough, and empty text fails here as well.
        if (!hasLength)
            return std::nullopt;
        shadows.PushBack(shadow);
        return shadows;
    }

    // Reads one or two tokens into x and y, both starting at 50%. Side words set their own axis,
    // so "top left" and "left top" give the same origin. out is written only on success.
    bool ParseTransformOrigin(StringView text, CssLength (&out)[2])
    {
        core::Array<StringView> tokens = SplitTopLevel(text, ' ');
        if (tokens.Size() < 1 || tokens.Size() > 2)
            return false;
        // "center" changes nothing because both axes already start there.
        CssLength x = Percent(50.0f), y = Percent(50.0f);
        bool xSet = false, ySet = false;
        for (usize i = 0; i < tokens.Size(); ++i)
        {
            StringView token = tokens[i];
            if (token == "left" || token == "right")
            {
                x = Percent(token == "left" ? 0.0f : 100.0f);
                xSet = true;
            }
            else if (token == "top" || token == "bottom")
            {
                y = Percent(token == "top" ? 0.0f : 100.0f);
                ySet = true;
            }
            else if (token == "center")
            {
            }
            else if (std::optional<CssLength> length = ParseLength(token))
            {
                // A length in first place is x and one in second place is y: "20px" gives x 20
                // pixels and y 50%, and "center 20px" sets y alone. In "top 20px" y is already
                // taken, so the text fails.
                if (i == 0 && !xSet)
                {
                    x = *length;
                    xSet = true;
                }
                else if (!ySet)
                {
                    y = *length;
                    ySet = true;
                }
                else
                    return false;
            }
            else
                return false;
        }
        out[0] = x;
        out[1] = y;
        return true;
    }

    // Turns each function into one operation, in written order. The list fails as a whole on an
    // unknown name, a wrong number of arguments or an argument that can't be read.
    std::optional<core::Array<TransformOperation>> ParseTransformList(StringView text)
    {
        text = text.Trim();
        core::Array<TransformOperation> list;
        if (text == "none")
            return list;
        for (StringView item : SplitTopLevel(text, ' '))
        {
            StringView name, argText;
            if (!SplitFunctionCall(item, name, argText))
                return std::nullopt;
            core::Array<StringView> args = SplitTopLevel(argText, ',');
            const usize n = args.Size();
            TransformOperation op;
            // This helper and the two after it index args without a bounds check. The conditions
            // below must therefore test n first and rely on && to stop early.
            auto length = [&](usize i, CssLength& into) {
                std::optional<CssLength> value = ParseLength(args[i]);
                if (value)
                    into = *value;
                return value.has_value();
            };
            auto angle = [&](usize i, f32& into) {
                std::optional<f32> value = ParseAngle(args[i]);
                if (value)
                    into = *value;
                return value.has_value();
            };
            auto number = [&](usize i, f32& into) {
                std::optional<f32> value = ParseNumber(args[i]);
                if (value)
                    into = *value;
                return value.has_value();
            };
            // Stays false when no name below matches, which is how unknown functions are refused.
            bool ok = false;
            if (name == "translate")
            {
                op.kind = static_cast<u8>(TransformKind::Translate);
                // With one argument y keeps its default, so "translate(10px)" moves along x alone.
                ok = (n == 1 || n == 2) && length(0, op.x) && (n == 1 || length(1, op.y));
            }
            else if (name == "translateX")
            {
                op.kind = static_cast<u8>(TransformKind::Translate);
                ok = n == 1 && length(0, op.x);
            }
            else if (name == "translateY")
            {
                op.kind = static_cast<u8>(TransformKind::Translate);
                ok = n == 1 && length(0, op.y);
            }
            else if (name == "rotate")
            {
                op.kind = static_cast<u8>(TransformKind::Rotate);
                ok = n == 1 && angle(0, op.angle);
            }
            else if (name == "scale")
            {
                op.kind = static_cast<u8>(TransformKind::Scale);
                ok = (n == 1 || n == 2) && number(0, op.scaleX);
                // One number scales both axes: scale(2) sets scaleX and scaleY to 2. The comma
                // expression copies the value and then yields true.
                if (ok)
                    ok = n == 2 ? number(1, op.scaleY) : (op.scaleY = op.scaleX, true);
            }
            else if (name == "scaleX")
            {
                op.kind = static_cast<u8>(TransformKind::Scale);
                // The other axis keeps the default of TransformOperation, and the same goes for
                // scaleY.
                ok = n == 1 && number(0, op.scaleX);
            }
            else if (name == "scaleY")
            {
                op.kind = static_cast<u8>(TransformKind::Scale);
                ok = n == 1 && number(0, op.scaleY);
            }
            else if (name == "skew")
            {
                op.kind = static_cast<u8>(TransformKind::Skew);
                // angle belongs to x and angleY to y. With one argument angleY keeps its default.
                ok = (n == 1 || n == 2) && angle(0, op.angle) && (n == 1 || angle(1, op.angleY));
            }
            else if (name == "skewX")
            {
                op.kind = static_cast<u8>(TransformKind::Skew);
                ok = n == 1 && angle(0, op.angle);
            }
            else if (name == "skewY")
            {
                op.kind = static_cast<u8>(TransformKind::Skew);
                ok = n == 1 && angle(0, op.angleY);
            }
            else if (name == "matrix")
            {
                op.kind = static_cast<u8>(TransformKind::Matrix);
                ok = n == 6;
                // Runs when there are exactly six arguments and stops at the first that isn't a
                // number. The values are stored in written order.
                for (usize i = 0; ok && i < 6; ++i)
                    ok = number(i, op.matrix[i]);
            }
            if (!ok)
                return std::nullopt;
            list.PushBack(op);
        }
        return list;
    }

    // Sets the size mode of the layer, plus width and height when components are given. "contain"
    // and "cover" leave the width and height fields as they were, so those mean nothing in these
    // modes.
    bool ParseBackgroundSize(StringView item, const LengthContext& context, BackgroundLayer& layer)
    {
        if (item == "contain" || item == "cover")
        {
            layer.sizeMode = static_cast<u8>(item == "contain" ? BackgroundSizeMode::Contain : BackgroundSizeMode::Cover);
            return true;
        }
        core::Array<StringView> parts = SplitTopLevel(item, ' ');
        if (parts.Size() < 1 || parts.Size() > 2)
            return false;
        LengthPercent components[2];
        // The height starts as auto, so a single value such as "50%" sets the width and leaves the
        // height automatic.
        components[1].isAuto = true;
        for (usize i = 0; i < parts.Size(); ++i)
        {
            if (parts[i] == "auto")
            {
                components[i] = LengthPercent{};
                components[i].isAuto = true;
                continue;
            }
            std::optional<CssLength> length = ParseLength(parts[i]);
            if (!length)
                return false;
            // Replaces the whole component, including the auto mark set above for the height.
            components[i] = ToLengthPercent(*length, context);
        }
        layer.sizeWidth = components[0];
        layer.sizeHeight = components[1];
        // Auto on both axes means the image's natural size; one real component is enough for
        // Explicit.
        layer.sizeMode = static_cast<u8>(components[0].isAuto && components[1].isAuto ? BackgroundSizeMode::Natural
                                                                                       : BackgroundSizeMode::Explicit);
        return true;
    }

    // Works like ParseTransformOrigin but resolves lengths at once into a pixel and a percentage
    // part. The layer is written after all tokens have been read, so a failure leaves it
    // unchanged.
    bool ParseBackgroundPosition(StringView item, const LengthContext& context, BackgroundLayer& layer)
    {
        core::Array<StringView> tokens = SplitTopLevel(item, ' ');
        if (tokens.Size() < 1 || tokens.Size() > 2)
            return false;
        // Both axes start at 50%, which covers "center" and an axis that isn't mentioned: "left"
        // gives x 0% and y 50%.
        LengthPercent x = PercentOnly(50.0f), y = PercentOnly(50.0f);
        bool xSet = false;
        for (usize i = 0; i < tokens.Size(); ++i)
        {
            StringView token = tokens[i];
            if (token == "left" || token == "right")
            {
                x = PercentOnly(token == "left" ? 0.0f : 100.0f);
                xSet = true;
            }
            else if (token == "top" || token == "bottom")
                y = PercentOnly(token == "top" ? 0.0f : 100.0f);
            else if (token == "center")
            {
            }
            else if (token == "auto")
                return false;
            else if (std::optional<CssLength> length = ParseLength(token))
            {
                // A length in first place sets x, and one in second place sets y. "10px 25%" gives
                // x 10 pixels and y 25%.
                if (i == 0 && !xSet)
                {
                    x = ToLengthPercent(*length, context);
                    xSet = true;
                }
                else
                    y = ToLengthPercent(*length, context);
            }
            else
                return false;
        }
        layer.positionX = x;
        layer.positionY = y;
        return true;
    }

    // Returns seconds: "250ms" gives 0.25 and "2s" gives 2. A unit is required, so a bare "0"
    // gives nullopt and the caller picks the fallback. Negative times pass, as a delay may be
    // negative.
    std::optional<f32> ParseTime(StringView text)
    {
        text = text.Trim();
        // Tested before "s", since "250ms" ends in that letter too.
        if (text.Size() > 2 && text.EndsWith("ms"))
        {
            std::optional<f32> number = ParseNumber(DropLast(text, 2));
            if (!number)
                return std::nullopt;
            return *number / 1000.0f;
        }
        if (text.Size() > 1 && text.EndsWith("s"))
            return ParseNumber(DropLast(text, 1));
        return std::nullopt;
    }
} // namespace gui
