/*
 * Feeds style text to the value parsers and compares the structured results, for accepted and for
 * refused input. Refusal shows as an empty optional or a false return, and some tests also check
 * what a refused parse leaves in its output argument. Many tests walk a table of cases and stream
 * the input text into the assertion, so that a failure names its row. Relative lengths take their
 * font size from a LengthContext, and image sources resolve through a small fake cache, which lets
 * the expected numbers be worked out by hand.
 */
#include "Gui/Animation/Easing.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Style/StyleValues.h"

#include "Assets/ImageBuffer.h"
#include "VectorGraphics/ImageSourceCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace gui;

namespace
{
    constexpr f32 kHalfPi = 1.5707964f;

    // Copies by explicit length, so the view needs no terminator, and gives gtest a std::string
    // that it can compare and print.
    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // A source cache with one 64 x 32 raster image ("b.png") and one 20 x 10 picture ("p.svg").
    class FakeCache final : public vg::ImageSourceCache
    {
    public:
        // Both sources have unequal sides, so a percentage taken of the wrong side gives a
        // different number: 30% is 19.2 of the width 64 but 9.6 of the height 32.
        FakeCache() : image(64, 32, assets::ImageFormat::RGBA8, 0), picture(core::MakeRef<vg::VectorPicture>(core::DefaultAllocator(), 20.0f, 10.0f)) {}

        const assets::ImageBuffer* ResolveImage(core::StringView source) override
        {
            ++imageCalls;
            // Recorded before the lookup, so the name is kept for a source that does not resolve
            // too. The border image test reads it to see that the fragment was cut off before the
            // cache was asked.
            lastImage = Str(source);
            // The pointer is to a member, so it holds only while the cache lives, and tests can
            // compare it with the address of image.
            return source == "b.png" ? &image : nullptr;
        }
        bool ResolveText(core::StringView, core::WideString&) override { return false; }
        vg::VectorPicture* ResolvePicture(core::StringView source) override
        {
            return source == "p.svg" ? picture.Get() : nullptr;
        }

        assets::ImageBufferView image;
        core::Ref<vg::VectorPicture> picture;
        int imageCalls = 0;
        std::string lastImage;
    };
} // namespace

TEST(StyleValues, SplitTopLevelKeepsQuotesAndParentheses)
{
    struct Case
    {
        const char* text;
        char separator;
        std::vector<std::string> want;
    };
    // Separators inside quotes or parentheses do not split, parts come back trimmed, and empty
    // parts are dropped: "a  ,  , b" gives two parts, not three. With a space as separator a tab
    // splits as well. After an unmatched closing parenthesis the rest stays whole, so "a) b c" is
    // one part.
    const Case cases[] = {
        {"rgb(1, 2, 3), red", ',', {"rgb(1, 2, 3)", "red"}},
        {"'a,b',c", ',', {"'a,b'", "c"}},
        {"a  ,  , b", ',', {"a", "b"}},
        {"calc(1px + 2px)\t4px", ' ', {"calc(1px + 2px)", "4px"}},
        {"a) b c", ' ', {"a) b c"}},
        {"", ' ', {}},
    };
    for (const Case& c : cases)
    {
        core::Array<core::StringView> parts = SplitTopLevel(c.text, c.separator);
        std::vector<std::string> got;
        for (core::StringView part : parts)
            got.push_back(Str(part));
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(StyleValues, ParseStyleValueByKind)
{
    struct Case
    {
        StylePropertyKind kind;
        const char* text;
        // Expected StyleValueKind, or -1 for a failure.
        int want;
    };
    // The property kind decides whether a text passes. Empty text is a value for shadow lists,
    // transforms and images but a failure for outlines and filter lists, where "none" has to be
    // written. "10px" is a length and not a number, and exponents such as 5e2 are refused.
    const Case cases[] = {
        {StylePropertyKind::Number, "50%", 1},         {StylePropertyKind::Number, "5e2", -1},
        {StylePropertyKind::Number, "10px", -1},       {StylePropertyKind::Number, "%", -1},
        {StylePropertyKind::Length, "10px", 2},        {StylePropertyKind::Length, "red", -1},
        {StylePropertyKind::Color, "#fff", 3},         {StylePropertyKind::Keyword, " flex ", 4},
        {StylePropertyKind::Keyword, "  ", -1},        {StylePropertyKind::Raw, "a b", 4},
        {StylePropertyKind::LengthOrAuto, "fit-content", 4},
        {StylePropertyKind::LengthOrAuto, "fill", -1}, {StylePropertyKind::LengthOrAuto, "5vw", 2},
        {StylePropertyKind::ShadowList, "", 5},        {StylePropertyKind::TextOutline, "", -1},
        {StylePropertyKind::TextGlow, "2px", 5},       {StylePropertyKind::Transform, "", 6},
        {StylePropertyKind::TransformOrigin, "left top", 7},
        {StylePropertyKind::Image, "", 8},             {StylePropertyKind::FilterList, "", -1},
        {StylePropertyKind::FilterList, "none", 9},
    };
    for (const Case& c : cases)
    {
        StyleValue value;
        // A mark outside the expected kinds 1 to 9. It must still be there after a refused parse,
        // which proves that failure does not touch the kind.
        value.kind = 77;
        bool ok = ParseStyleValue(static_cast<u8>(c.kind), c.text, value);
        EXPECT_EQ(ok, c.want >= 0) << c.text;
        EXPECT_EQ(value.kind, c.want >= 0 ? static_cast<u32>(c.want) : 77u) << c.text;
    }
    StyleValue value;
    // A percentage is stored as a fraction, so 50% reads back as 0.5 and not as 50.
    ASSERT_TRUE(ParseStyleValue(0, "50%", value));
    EXPECT_FLOAT_EQ(value.number, 0.5f);
    EXPECT_FALSE(ParseStyleValue(13, "1", value));
}

TEST(StyleValues, AnglesAspectRatiosAndTimes)
{
    // Four spellings of a quarter turn: 90 of 360 degrees, 100 of 400 gradians, 0.25 of one turn,
    // and radians. The results are radians, and the tolerance covers the rounding in 1.5708.
    for (const char* text : {"90deg", "100grad", "0.25turn", "1.5708rad"})
    {
        std::optional<f32> angle = ParseAngle(text);
        ASSERT_TRUE(angle) << text;
        EXPECT_NEAR(*angle, kHalfPi, 1e-4f) << text;
    }
    // Zero is the one number here that passes without a unit; 90 alone is refused, and so is a
    // unit without a number.
    EXPECT_EQ(ParseAngle("0"), 0.0f);
    EXPECT_FALSE(ParseAngle("90"));
    EXPECT_FALSE(ParseAngle("deg"));

    // The value 0 stands for auto. "0 / 1" is refused instead of giving that same 0, so a zero
    // ratio cannot pass for auto.
    EXPECT_EQ(ParseAspectRatio("auto"), 0.0f);
    EXPECT_EQ(ParseAspectRatio("16 / 8"), 2.0f);
    EXPECT_EQ(ParseAspectRatio("3"), 3.0f);
    EXPECT_FALSE(ParseAspectRatio("0 / 1"));
    EXPECT_FALSE(ParseAspectRatio("1/2/3"));

    // Results are in seconds, so 250ms is 0.25. The unit is required, unlike for a zero angle.
    EXPECT_EQ(ParseTime("250ms"), 0.25f);
    EXPECT_EQ(ParseTime("2s"), 2.0f);
    EXPECT_FALSE(ParseTime("2"));
    EXPECT_FALSE(ParseTime("ms"));
}

TEST(StyleValues, GridPlacementTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        i32 start, span;
    };
    // Two lines become a start and a span: "2 / 5" starts at 2 and spans 5 - 2 = 3. A start of 0
    // means that no line was given. Start and span are capped at 1000, so 2000 and 99999 pass with
    // reduced values, while reversed lines and a zero span are refused.
    const Case cases[] = {
        {"2 / 5", true, 2, 3},    {"span 3", true, 0, 3},  {"span 3 / 7", false, 0, 0},
        {"3 / span 2", true, 3, 2}, {"2000", true, 1000, 1}, {"auto", true, 0, 1},
        {"2 / auto", false, 0, 0}, {"5 / 2", false, 0, 0},  {"span 0", false, 0, 0},
        {"1 / 2 / 3", false, 0, 0}, {"span 99999", true, 0, 1000}, {"x", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        std::optional<GridPlacement> got = ParseGridPlacement(c.text);
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        // The start and span of a refused row are fillers and are not compared.
        if (got)
        {
            EXPECT_EQ(got->start, c.start) << c.text;
            EXPECT_EQ(got->span, c.span) << c.text;
        }
    }
}

TEST(StyleValues, GridTrackLists)
{
    LengthContext context;
    // Makes the em sizes below easy to follow: 2em is 20 pixels.
    context.fontSize = 10.0f;
    // The repeat is written out in full: three times two tracks gives six, with 10px at the even
    // indexes and 1fr at the odd ones.
    std::optional<core::Array<GridTrack>> tracks = ParseGridTrackList("repeat(3, 10px 1fr)", context, nullptr);
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->Size(), 6u);
    EXPECT_EQ((*tracks)[0].min.kind, Length::kPx);
    EXPECT_EQ((*tracks)[0].min.value, 10.0f);
    EXPECT_EQ((*tracks)[1].flex, 1.0f);

    AutoFillRepeat fill;
    // The record says where the repeated tracks begin. The 20px track holds index 0, so start is
    // 1.
    tracks = ParseGridTrackList("20px repeat(auto-fill, 100px)", context, &fill);
    ASSERT_TRUE(tracks);
    EXPECT_EQ(fill.start, 1);
    EXPECT_EQ(fill.count, 1);
    // Only the column list passes a record; a percentage minimum is no fixed width.
    EXPECT_FALSE(ParseGridTrackList("repeat(auto-fill, 100px)", context, nullptr));
    // A new record is needed because fill already holds a start of 1. Here the -1 shows that the
    // refused list recorded nothing.
    AutoFillRepeat fresh;
    EXPECT_FALSE(ParseGridTrackList("repeat(auto-fill, 10%)", context, &fresh));
    EXPECT_EQ(fresh.start, -1);

    // A flexible maximum is kept in flex, with max left at auto: minmax(2em, 3fr) gives min 20 and
    // flex 3. The calc track mixes pixels and a percentage and keeps both, since the percentage
    // cannot be resolved without the container's size.
    tracks = ParseGridTrackList("minmax(2em, 3fr) 50% calc(10px + 20%) auto", context, nullptr);
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->Size(), 4u);
    EXPECT_EQ((*tracks)[0].min.value, 20.0f);
    EXPECT_EQ((*tracks)[0].max.kind, Length::kAuto);
    EXPECT_EQ((*tracks)[0].flex, 3.0f);
    EXPECT_EQ((*tracks)[1].min.kind, Length::kPercent);
    EXPECT_EQ((*tracks)[2].min.kind, Length::kPxPercent);
    EXPECT_EQ((*tracks)[2].min.percent, 20.0f);

    // "none" and empty text succeed with no tracks, which differs from failure: the optional holds
    // an empty list. One bad track, as in the last line, refuses the whole list.
    EXPECT_EQ(ParseGridTrackList("none", context, nullptr)->Size(), 0u);
    EXPECT_EQ(ParseGridTrackList("", context, nullptr)->Size(), 0u);
    EXPECT_FALSE(ParseGridTrackList("10px bogus", context, nullptr));
}

TEST(StyleValues, GridRepeatCountIsCappedAndTrackListsAreBounded)
{
    LengthContext context;
    // A count that is too large is lowered to the cap and not refused, so this short text yields
    // kMaxGridRepeat tracks.
    std::optional<core::Array<GridTrack>> tracks = ParseGridTrackList("repeat(999999999, 10px)", context, nullptr);
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->Size(), kMaxGridRepeat);
    // Eleven tracks repeated 1000 times pass the list bound; the list fails before it grows.
    EXPECT_FALSE(ParseGridTrackList("repeat(1000, 1px 1px 1px 1px 1px 1px 1px 1px 1px 1px 1px)", context, nullptr));
    // Ten tracks times 1000 land exactly on the bound and pass, so the bound itself is allowed.
    tracks = ParseGridTrackList("repeat(1000, 1px 1px 1px 1px 1px 1px 1px 1px 1px 1px)", context, nullptr);
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->Size(), kMaxGridTracks);
    // One track before the same repeat makes the total one too many. The bound covers the whole
    // list, not each repeat by itself.
    EXPECT_FALSE(ParseGridTrackList("1px repeat(1000, 1px 1px 1px 1px 1px 1px 1px 1px 1px 1px)", context, nullptr));
}

TEST(StyleValues, GradientsAndImageLayers)
{
    std::optional<GradientSpec> gradient = ParseGradient("linear-gradient(to right, red, blue 80%)");
    ASSERT_TRUE(gradient);
    EXPECT_NEAR(gradient->angle, kHalfPi, 1e-6f);
    ASSERT_EQ(gradient->stops.Size(), 2u);
    // A stop without a position is stored as -1, which leaves it apart from a real position; 80%
    // is stored as 0.8.
    EXPECT_EQ(gradient->stops[0].position, -1.0f);
    EXPECT_FLOAT_EQ(gradient->stops[1].position, 0.8f);
    // Angles run clockwise from the top, in radians: top left is -45 degrees, and without a
    // direction the gradient runs downwards, at 180 degrees.
    EXPECT_NEAR(ParseGradient("linear-gradient(to top left, red, blue)")->angle, -0.7853982f, 1e-6f);
    EXPECT_NEAR(ParseGradient("linear-gradient(red, blue)")->angle, 3.1415927f, 1e-6f);
    // A gradient needs two stops, takes no pixel positions here, and needs a side after "to".
    EXPECT_FALSE(ParseGradient("linear-gradient(red)"));
    EXPECT_FALSE(ParseGradient("linear-gradient(red, blue 10px)"));
    EXPECT_FALSE(ParseGradient("linear-gradient(to, red, blue)"));
    // The shape and its position come before the first comma but are no colour stop, so two stops
    // remain.
    gradient = ParseGradient("radial-gradient(circle at 10% 10%, red, blue)");
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->stops.Size(), 2u);
    gradient = ParseGradient("repeating-conic-gradient(from 90deg, red, blue)");
    ASSERT_TRUE(gradient);
    EXPECT_TRUE(gradient->repeating);
    EXPECT_EQ(gradient->kind, static_cast<u8>(GradientKind::Conic));
    EXPECT_NEAR(gradient->angle, kHalfPi, 1e-4f);

    // Only top-level commas separate layers. Those inside the quoted url and inside the gradient
    // do not count, so the list has three layers and not more.
    std::optional<core::Array<StyleValuePart>> layers =
        ParseImageLayers("url('a.png#xywh=0,0,16,16'), linear-gradient(red, blue), #fff");
    ASSERT_TRUE(layers);
    ASSERT_EQ(layers->Size(), 3u);
    EXPECT_EQ((*layers)[0].kind, kImageLayerUrl);
    EXPECT_EQ(Str((*layers)[0].text.View()), "a.png#xywh=0,0,16,16");
    EXPECT_EQ((*layers)[1].kind, static_cast<u8>(ImageLayerKind::Gradient));
    EXPECT_EQ((*layers)[2].kind, static_cast<u8>(ImageLayerKind::Colour));
    EXPECT_FALSE(ParseImageLayers("url(a.png) red"));

    // The nines are marks that show which entries the parser writes.
    f32 rect[4] = {9, 9, 9, 9};
    EXPECT_EQ(Str(ParseImageFragment("a.png#xywh=0,0,16,16", rect)), "a.png");
    EXPECT_EQ(rect[2], 16.0f);
    // Three numbers make no rectangle. The fragment is still cut from the name, and the rectangle
    // goes back to zeros, so the 16 of the call before does not remain.
    EXPECT_EQ(Str(ParseImageFragment("a.png#xywh=1,2,3", rect)), "a.png");
    EXPECT_EQ(rect[0], 0.0f);
    EXPECT_EQ(rect[2], 0.0f);
}

TEST(StyleValues, BorderImageOverAFakeCache)
{
    FakeCache cache;
    LengthContext context;
    // Four different widths, so that a mixed-up side changes the result.
    const f32 borders[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    BorderImage image;
    // Slices run top, right, bottom, left: 30% is 9.6 of the height 32 for top and bottom, and
    // 19.2 of the width 64 for right and left. A width without a unit multiplies that side's
    // border, so 2 gives 2, 4, 6 and 8. A single "round" sets both axes.
    ParseBorderImage("url(b.png) 30% fill / 2 round", &cache, context, borders, image);
    EXPECT_EQ(image.image, &cache.image);
    EXPECT_FLOAT_EQ(image.slice[0], 9.6f);
    EXPECT_FLOAT_EQ(image.slice[1], 19.2f);
    EXPECT_FLOAT_EQ(image.slice[2], 9.6f);
    EXPECT_FLOAT_EQ(image.slice[3], 19.2f);
    for (u32 side = 0; side < 4; ++side)
        EXPECT_EQ(image.width[side], 2.0f * borders[side]);
    EXPECT_TRUE(image.fill);
    EXPECT_EQ(image.repeatX, static_cast<u8>(BorderImageRepeat::Round));
    EXPECT_EQ(image.repeatY, static_cast<u8>(BorderImageRepeat::Round));

    // A fragment names the image without it and sizes the percentages; widths spread as in CSS.
    BorderImage fragment;
    // The percentage is of the fragment's height 20, so the top slice is 10 and not half of 32,
    // while the plain 10 is taken as it is. Two widths alternate: 5px for top and bottom, -2 for
    // right and left.
    ParseBorderImage("url(\"b.png#xywh=0,0,10,20\") 50% 10 / 5px -2 / 9 stretch repeat", &cache, context, borders,
                     fragment);
    EXPECT_EQ(cache.lastImage, "b.png");
    EXPECT_EQ(fragment.source[3], 20.0f);
    EXPECT_EQ(fragment.slice[0], 10.0f);
    EXPECT_EQ(fragment.slice[1], 10.0f);
    EXPECT_EQ(fragment.width[0], 5.0f);
    // A negative multiple counts as not given.
    EXPECT_EQ(fragment.width[1], -1.0f);
    EXPECT_EQ(fragment.width[2], 5.0f);
    EXPECT_EQ(fragment.width[3], -1.0f);
    EXPECT_EQ(fragment.repeatX, static_cast<u8>(BorderImageRepeat::Stretch));
    EXPECT_EQ(fragment.repeatY, static_cast<u8>(BorderImageRepeat::Repeat));

    // A negative length is not given either; a vector source sizes by the picture.
    BorderImage picture;
    // Half of the 20 by 10 picture is 5 for the top and 10 for the right.
    ParseBorderImage("url(p.svg) 50% / -3px", &cache, context, borders, picture);
    EXPECT_EQ(picture.picture.Get(), cache.picture.Get());
    EXPECT_EQ(picture.slice[0], 5.0f);
    EXPECT_EQ(picture.slice[1], 10.0f);
    EXPECT_EQ(picture.width[0], -1.0f);

    // Without a provider or a source nothing is written; a missing image writes only the null.
    BorderImage untouched;
    // The 7 is a mark that has to survive all three calls below.
    untouched.slice[0] = 7.0f;
    ParseBorderImage("url(b.png) 30%", nullptr, context, borders, untouched);
    ParseBorderImage("30% fill", &cache, context, borders, untouched);
    EXPECT_EQ(untouched.slice[0], 7.0f);
    EXPECT_FALSE(untouched.fill);
    ParseBorderImage("url(missing.png) 30%", &cache, context, borders, untouched);
    EXPECT_EQ(untouched.image, nullptr);
    EXPECT_EQ(untouched.slice[0], 7.0f);
}

TEST(StyleValues, FiltersShadowsOutlinesAndTransforms)
{
    EXPECT_EQ(ParseFilterList("blur(4px) blur(2px)")->Size(), 2u);
    // A blur without an argument is still one entry in the list.
    EXPECT_EQ(ParseFilterList("blur()")->Size(), 1u);
    for (const char* bad : {"blur(-1px)", "blur(10%)", "grayscale(1)", ""})
        EXPECT_FALSE(ParseFilterList(bad)) << bad;

    // Colour and "inset" may follow the lengths, and the commas inside rgba() do not start a new
    // shadow.
    std::optional<core::Array<ShadowLayer>> shadows = ParseShadowList("2px 2px 4px rgba(0,0,0,.5) inset, 0 0 1px red");
    ASSERT_TRUE(shadows);
    ASSERT_EQ(shadows->Size(), 2u);
    EXPECT_EQ((*shadows)[0].inset, 1);
    EXPECT_EQ((*shadows)[1].blur.value, 1.0f);
    EXPECT_EQ((*shadows)[1].colour.r, 1.0f);
    // Without a colour the shadow still gets one, with an alpha of 0.5.
    EXPECT_EQ(ParseShadowList("1px 1px")->operator[](0).colour.a, 0.5f);
    // In turn: two colours, too few lengths, a negative blur, too many lengths, and an unknown
    // word.
    for (const char* bad : {"red red 1px 1px", "1px", "1px 1px -1px", "1px 1px 1px 1px 1px", "1px 1px wobble"})
        EXPECT_FALSE(ParseShadowList(bad)) << bad;

    // The flag decides where the single length goes: true puts it into spread for a hard outline,
    // false into blur for a glow.
    std::optional<core::Array<ShadowLayer>> outline = ParseTextOutline("red 2px", true);
    ASSERT_TRUE(outline);
    EXPECT_EQ((*outline)[0].spread.value, 2.0f);
    EXPECT_EQ((*outline)[0].blur.value, 0.0f);
    std::optional<core::Array<ShadowLayer>> glow = ParseTextOutline("3px", false);
    EXPECT_EQ((*glow)[0].blur.value, 3.0f);
    EXPECT_EQ((*glow)[0].colour.g, 1.0f);
    for (const char* bad : {"red", "1px 2px", "-1px", "1px red blue"})
        EXPECT_FALSE(ParseTextOutline(bad, true)) << bad;

    CssLength origin[2];
    ASSERT_TRUE(ParseTransformOrigin("right 10px", origin));
    // Keywords become percentages, so "right" is 100 percent, while 10px keeps its number and
    // unit.
    EXPECT_EQ(origin[0].value, 100.0f);
    EXPECT_EQ(origin[1].value, 10.0f);
    ASSERT_TRUE(ParseTransformOrigin("center", origin));
    EXPECT_EQ(origin[0].unit, static_cast<i32>(LengthUnit::Percent));
    EXPECT_FALSE(ParseTransformOrigin("1px 2px 3px", origin));
    // The check holds if the text is refused, or if it is accepted with something other than 1 as
    // the second value. After a refusal the && stops before origin is read.
    EXPECT_FALSE(ParseTransformOrigin("top 1px", origin) && origin[1].value == 1.0f);

    // Operations keep the order of the text, which matters because transforms do not commute. A
    // single scale argument also fills scaleY, and angles are stored in radians.
    std::optional<core::Array<TransformOperation>> ops =
        ParseTransformList("translate(10px) rotate(45deg) scale(2) skewY(90deg) matrix(1, 0, 0, 1, 5, 6)");
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->Size(), 5u);
    EXPECT_EQ((*ops)[0].x.value, 10.0f);
    EXPECT_EQ((*ops)[2].scaleY, 2.0f);
    EXPECT_NEAR((*ops)[3].angleY, kHalfPi, 1e-4f);
    EXPECT_EQ((*ops)[4].matrix[5], 6.0f);
    // The last one fails for its missing unit: only a zero angle may go without.
    for (const char* bad : {"scale()", "matrix(1, 2, 3, 4, 5)", "spin(1deg)", "rotate(1)"})
        EXPECT_FALSE(ParseTransformList(bad)) << bad;
}

TEST(StyleValues, BackgroundSizeAndPosition)
{
    LengthContext context;
    context.fontSize = 10.0f;
    // One layer goes through all the calls, so each accepted parse has to overwrite the mode left
    // by the one before.
    BackgroundLayer layer;
    EXPECT_TRUE(ParseBackgroundSize("cover", context, layer));
    EXPECT_EQ(layer.sizeMode, static_cast<u8>(BackgroundSizeMode::Cover));
    EXPECT_TRUE(ParseBackgroundSize("contain", context, layer));
    EXPECT_EQ(layer.sizeMode, 3);
    EXPECT_TRUE(ParseBackgroundSize("auto", context, layer));
    EXPECT_EQ(layer.sizeMode, 1);
    EXPECT_TRUE(ParseBackgroundSize("2em 50%", context, layer));
    EXPECT_EQ(layer.sizeMode, 4);
    EXPECT_EQ(layer.sizeWidth.px, 20.0f);
    EXPECT_EQ(layer.sizeHeight.percent, 50.0f);
    EXPECT_FALSE(ParseBackgroundSize("2em bogus", context, layer));
    EXPECT_EQ(layer.sizeWidth.px, 20.0f);

    // A position keeps pixels and percent side by side: "right" fills percent with 100, and 10px
    // fills px and leaves percent at 0.
    EXPECT_TRUE(ParseBackgroundPosition("right 10px", context, layer));
    EXPECT_EQ(layer.positionX.percent, 100.0f);
    EXPECT_EQ(layer.positionY.px, 10.0f);
    EXPECT_EQ(layer.positionY.percent, 0.0f);
    EXPECT_TRUE(ParseBackgroundPosition("center", context, layer));
    EXPECT_EQ(layer.positionX.percent, 50.0f);
    // "auto" is a size but not a position, and a position takes at most two parts.
    EXPECT_FALSE(ParseBackgroundPosition("auto", context, layer));
    EXPECT_FALSE(ParseBackgroundPosition("1px 2px 3px", context, layer));
}

TEST(StyleValues, TimingFunctions)
{
    struct Case
    {
        const char* text;
        bool ok;
        EasingKind kind;
        const char* back;
    };
    // Keywords are written back in their full form, so "ease" returns as its cubic-bezier. The x
    // values of a curve must lie within 0 to 1 while the y values may leave that range: 2 and -1
    // pass, 1.1 as x does not. "jump-none" needs at least two steps, and names are case-sensitive.
    const Case cases[] = {
        {"linear", true, EasingKind::Linear, "linear"},
        {"ease", true, EasingKind::CubicBezier, "cubic-bezier(0.25, 0.1, 0.25, 1)"},
        {"ease-in", true, EasingKind::CubicBezier, "cubic-bezier(0.42, 0, 1, 1)"},
        {"step-end", true, EasingKind::Steps, "steps(1, jump-end)"},
        {"step-start", true, EasingKind::Steps, "steps(1, jump-start)"},
        {"steps(4)", true, EasingKind::Steps, "steps(4, jump-end)"},
        {"steps(4, jump-none)", true, EasingKind::Steps, "steps(4, jump-none)"},
        {"steps(3, start)", true, EasingKind::Steps, "steps(3, jump-start)"},
        {"cubic-bezier(0.1, 2, 0.3, -1)", true, EasingKind::CubicBezier, "cubic-bezier(0.1, 2, 0.3, -1)"},
        {"ease-out-bounce", true, EasingKind::Named, "ease-out-bounce"},
        {"ease-in-out-back", true, EasingKind::Named, "ease-in-out-back"},
        {"steps(1, jump-none)", false, EasingKind::Linear, nullptr},
        {"steps(2.5)", false, EasingKind::Linear, nullptr},
        {"steps(0)", false, EasingKind::Linear, nullptr},
        {"steps(99999999999)", false, EasingKind::Linear, nullptr},
        {"cubic-bezier(1.1, 0, 0, 1)", false, EasingKind::Linear, nullptr},
        {"cubic-bezier(0, 0, 1)", false, EasingKind::Linear, nullptr},
        {"ease-out-wobble", false, EasingKind::Linear, nullptr},
        {"Ease", false, EasingKind::Linear, nullptr},
    };
    for (const Case& c : cases)
    {
        std::optional<EasingSpec> spec = ParseTimingFunction(c.text);
        ASSERT_EQ(spec.has_value(), c.ok) << c.text;
        // Refused rows hold a null back text, which must not reach the string comparison below.
        if (!spec)
            continue;
        EXPECT_EQ(spec->kind, static_cast<u8>(c.kind)) << c.text;
        EXPECT_EQ(Str(TimingFunctionToText(*spec).View()), c.back) << c.text;
    }
    // The name is taken apart into a curve family and a mode, so "ease-out-bounce" gives Bounce
    // and Out.
    std::optional<EasingSpec> bounce = ParseTimingFunction("ease-out-bounce");
    EXPECT_EQ(bounce->family, static_cast<u8>(EasingFamily::Bounce));
    EXPECT_EQ(bounce->mode, static_cast<u8>(EasingMode::Out));
    EasingSpec odd;
    // A kind that the writer does not know is written as "ease", so the result is still a valid
    // timing function.
    odd.kind = 9;
    EXPECT_EQ(Str(TimingFunctionToText(odd).View()), "ease");
}

TEST(StyleValues, SvgSourceTests)
{
    struct Case
    {
        const char* text;
        bool svg, dataUrl;
    };
    // A data URL needs the comma before its content, and its media type matches in either case.
    // File names match only ".svg" or ".SVG", not a mix, and need something before the dot.
    const Case cases[] = {
        {"data:image/svg+xml,<svg/>", true, true}, {"DATA:Image/SVG+XML;base64,AA", true, true},
        {"data:image/svg+xml", false, false},      {"data:image/png,xx", false, false},
        {"icon.svg", true, false},                 {"icon.SVG", true, false},
        {"icon.Svg", false, false},                {".svg", false, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(vg::IsSvgSource(c.text), c.svg) << c.text;
        // Background layers tell pictures from raster images by the same rule.
        EXPECT_EQ(IsVectorImageSource(c.text), c.svg) << c.text;
        EXPECT_EQ(vg::IsSvgDataUrl(c.text), c.dataUrl) << c.text;
    }
    FakeCache cache;
    EXPECT_EQ(cache.Get("p.svg"), cache.picture.Get());
    // Data URLs are decoded and parsed by the cache itself, once each.
    vg::VectorPicture* inline_ = cache.Get("data:image/svg+xml,<svg/>");
    // The pointer has to be checked first: two null results would pass the equality test below.
    ASSERT_NE(inline_, nullptr);
    EXPECT_EQ(cache.Get("data:image/svg+xml,<svg/>"), inline_);
    EXPECT_EQ(cache.Get("data:image/svg+xml,<html/>"), nullptr);
}
