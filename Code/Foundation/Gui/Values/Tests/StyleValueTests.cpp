/*
 * Checks how style values, lengths, lists and colour stops blend, and how values copy and move.
 * Small builders make tagged values, and several tests run a table of rows through one call,
 * naming the row, its t or its index when a check fails. Many blends use t = 0.5, where the
 * expected number is the plain mean. A null context shows which blends work, or must fail, without
 * sizes to turn units into pixels. TallyAllocator counts blocks for the tests on ownership.
 */
#include "GuiValues/StyleBlend.h"
#include "GuiValues/StyleValue.h"
#include "GuiValues/ValueParsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace gui;

namespace
{
    // Counts blocks so tests can tell which allocator a container uses.
    class TallyAllocator final : public core::Allocator
    {
    public:
        // The memory itself comes from the default allocator, so only the count differs from
        // normal use. Free leaves the count alone: it is a running total, and tests compare it
        // before and after a step.
        void* Allocate(usize size, usize alignment) override
        {
            ++allocations;
            return core::DefaultAllocator()->Allocate(size, alignment);
        }
        void Free(void* pointer) override { core::DefaultAllocator()->Free(pointer); }
        int allocations = 0;
    };

    // Radians in one degree: multiplying turns degrees into radians, dividing turns them back.
    constexpr f32 kDegree = std::numbers::pi_v<f32> / 180.0f;

    CssLength Len(f32 value, LengthUnit unit = LengthUnit::Px)
    {
        CssLength length;
        length.value = value;
        length.unit = static_cast<i32>(unit);
        return length;
    }

    // Dereferences without a check, so the text must be one that ParseLength accepts.
    CssLength Calc(const char* text) { return *ParseLength(text); }

    // Interpolate picks the field to blend by the kind, so this builder and those below set the
    // kind together with its field.
    StyleValue Number(f32 n)
    {
        StyleValue value;
        value.kind = static_cast<u32>(StyleValueKind::Number);
        value.number = n;
        return value;
    }

    // Keywords have no blend, which makes them the plain case for stepping.
    StyleValue Keyword(const char* text)
    {
        StyleValue value;
        value.kind = static_cast<u32>(StyleValueKind::Keyword);
        value.keyword = core::StringView(text);
        return value;
    }

    StyleValue LengthValue(CssLength length)
    {
        StyleValue value;
        value.kind = static_cast<u32>(StyleValueKind::Length);
        value.length = length;
        return value;
    }

    StyleValue ColourValue(core::Color colour)
    {
        StyleValue value;
        value.kind = static_cast<u32>(StyleValueKind::Colour);
        value.colour = colour;
        return value;
    }

    // The blur is twice the offset, so a blend that mixed up the two fields would show: x = 2 and
    // x = 4 meet at offset 3 but blur 6.
    ShadowLayer Shadow(f32 x, core::Color colour, u8 inset = 0)
    {
        ShadowLayer layer;
        layer.offsetX = Len(x);
        layer.offsetY = Len(x);
        layer.blur = Len(2 * x);
        layer.colour = colour;
        layer.inset = inset;
        return layer;
    }

    // Takes degrees for readable tests and stores radians.
    TransformOperation Rotate(f32 degrees)
    {
        TransformOperation op;
        op.kind = static_cast<u8>(TransformKind::Rotate);
        op.angle = degrees * kDegree;
        return op;
    }

    TransformOperation Translate(CssLength x, CssLength y)
    {
        TransformOperation op;
        op.kind = static_cast<u8>(TransformKind::Translate);
        op.x = x;
        op.y = y;
        return op;
    }

    TransformOperation Scale(f32 sx, f32 sy)
    {
        TransformOperation op;
        op.kind = static_cast<u8>(TransformKind::Scale);
        op.scaleX = sx;
        op.scaleY = sy;
        return op;
    }

    // The rotation angle, in degrees, of a single-matrix or single-rotation list.
    f64 AngleOf(const core::Array<TransformOperation>& list)
    {
        // The box is 0 by 0 because a rotation does not depend on it.
        return DecomposeMatrix(ComposeTransformList(list, 0, 0)).angle / kDegree;
    }

    void ExpectLength(const std::optional<CssLength>& got, f32 value, LengthUnit unit, const char* what)
    {
        // ASSERT leaves only this helper, before the dereferences below; the calling test goes on.
        ASSERT_TRUE(got.has_value()) << what;
        EXPECT_FLOAT_EQ(got->value, value) << what;
        EXPECT_EQ(got->unit, static_cast<i32>(unit)) << what;
    }
} // namespace

TEST(StyleValue, InterpolatesNumbersColoursAndStepsTheRest)
{
    // 10 + (20 - 10) * 0.25 = 12.5.
    EXPECT_FLOAT_EQ(StyleValue::Interpolate(Number(10), Number(20), 0.25f, nullptr).number, 12.5f);
    // Not clamped: numbers extrapolate.
    EXPECT_FLOAT_EQ(StyleValue::Interpolate(Number(10), Number(20), 2.0f, nullptr).number, 30.0f);
    EXPECT_FLOAT_EQ(StyleValue::Interpolate(Number(10), Number(20), -1.0f, nullptr).number, 0.0f);

    // Colour channels meet halfway too, while the equal alphas stay at 1.
    StyleValue grey = StyleValue::Interpolate(ColourValue({0, 0, 0, 1}), ColourValue({1, 1, 1, 1}), 0.5f, nullptr);
    EXPECT_EQ(grey.kind, static_cast<u32>(StyleValueKind::Colour));
    EXPECT_TRUE(core::Color::Equals(grey.colour, core::Color(0.5f, 0.5f, 0.5f, 1.0f)));
    // Channels blend as stored, straight alpha.
    StyleValue fade = StyleValue::Interpolate(ColourValue({1, 0, 0, 0}), ColourValue({0, 0, 1, 1}), 0.25f, nullptr);
    // Red goes 1 to 0 and blue 0 to 1, a quarter of the way. Weighting by alpha would give pure
    // blue instead, as the red end is fully transparent.
    EXPECT_TRUE(core::Color::Equals(fade.colour, core::Color(0.75f, 0.0f, 0.25f, 0.25f)));

    struct StepCase
    {
        StyleValue a;
        StyleValue b;
        f32 t;
        bool wantB;
    };
    // Pairs of rows at 0.49 and 0.5 pin the switch: b is taken from 0.5 itself onwards. Two
    // default values are included, to show that equal kinds without a blend step as well.
    const StepCase steps[] = {
        {Keyword("auto"), Keyword("none"), 0.49f, false},
        {Keyword("auto"), Keyword("none"), 0.5f, true},
        {LengthValue(Len(10)), ColourValue({1, 0, 0, 1}), 0.49f, false},
        {LengthValue(Len(10)), ColourValue({1, 0, 0, 1}), 0.5f, true},
        {StyleValue(), StyleValue(), 0.7f, true},
        // A failed length blend (percent against pixels) steps too.
        {LengthValue(Len(10)), LengthValue(Len(20, LengthUnit::Percent)), 0.3f, false},
        {LengthValue(Len(10)), LengthValue(Len(20, LengthUnit::Percent)), 0.6f, true},
        // Extrapolation past 1 still picks b as the step.
        {Keyword("a"), Keyword("b"), 3.0f, true},
    };
    for (const StepCase& c : steps)
    {
        // The step must be a whole copy of one side, so the kind, the keyword and the length are
        // all compared, whichever of them the kind uses.
        const StyleValue& want = c.wantB ? c.b : c.a;
        StyleValue got = StyleValue::Interpolate(c.a, c.b, c.t, nullptr);
        EXPECT_EQ(got.kind, want.kind) << c.t;
        EXPECT_EQ(got.keyword.View(), want.keyword.View()) << c.t;
        EXPECT_EQ(got.length.unit, want.length.unit) << c.t;
        EXPECT_EQ(got.length.value, want.length.value) << c.t;
    }
}

TEST(StyleValue, LengthsAndOriginsBlendThroughTheContext)
{
    LengthContext context;
    context.fontSize = 16;
    StyleValue blended = StyleValue::Interpolate(LengthValue(Len(1, LengthUnit::Em)), LengthValue(Len(10)), 0.5f,
                                                 &context);
    // 1em is 16px here, so the blend is 16 + (10 - 16) * 0.5 = 13, given in pixels.
    EXPECT_FLOAT_EQ(blended.length.value, 13.0f);
    EXPECT_EQ(blended.length.unit, static_cast<i32>(LengthUnit::Px));

    StyleValue a;
    a.kind = static_cast<u32>(StyleValueKind::Origin);
    // The zero x can take on the percent unit of the other side, and the y values share a unit, so
    // this origin blends without a context.
    a.origin[0] = Len(0);
    a.origin[1] = Len(10);
    StyleValue b = a;
    b.origin[0] = Len(50, LengthUnit::Percent);
    b.origin[1] = Len(30);
    StyleValue mid = StyleValue::Interpolate(a, b, 0.5f, nullptr);
    EXPECT_FLOAT_EQ(mid.origin[0].value, 25.0f);
    EXPECT_EQ(mid.origin[0].unit, static_cast<i32>(LengthUnit::Percent));
    EXPECT_FLOAT_EQ(mid.origin[1].value, 20.0f);
    b.origin[1] = Len(30, LengthUnit::Em);
    StyleValue throughPixels = StyleValue::Interpolate(a, b, 0.4f, &context);
    EXPECT_FLOAT_EQ(throughPixels.origin[0].value, 20.0f);
    // 30em is 480px at a font size of 16, so y is 10 + 470 * 0.4 = 198. The x next to it still
    // blends in percent: 50 * 0.4 = 20.
    EXPECT_FLOAT_EQ(throughPixels.origin[1].value, 10.0f + (480.0f - 10.0f) * 0.4f);
    // One coordinate that cannot blend makes the whole origin step.
    b.origin[1] = Len(30, LengthUnit::Percent);
    // x alone could still blend to 20%, but y pairs pixels with percent, which fails even with a
    // context. At t = 0.4 the step is a, hence 0 and 10.
    StyleValue stepped = StyleValue::Interpolate(a, b, 0.4f, &context);
    EXPECT_FLOAT_EQ(stepped.origin[0].value, 0.0f);
    EXPECT_FLOAT_EQ(stepped.origin[1].value, 10.0f);
}

TEST(StyleValue, CopiesAndMovesOwnTheirTextAndLists)
{
    // Declared before the values that use it, so it is destroyed after them and they can still
    // free their blocks through it.
    TallyAllocator source;
    StyleValue value(&source);
    value.kind = static_cast<u32>(StyleValueKind::Shadows);
    value.keyword = core::StringView("a keyword longer than the inline buffer");
    for (int i = 0; i < 3; ++i)
        value.shadows.PushBack(Shadow(static_cast<f32>(i), {1, 0, 0, 1}));
    StyleValuePart layer(&source);
    layer.kind = static_cast<u8>(ImageLayerKind::Gradient);
    layer.stops.PushBack(ColorStop{{1, 0, 0, 1}, 0.0f});
    layer.text = core::StringView("an image name longer than twenty-three");
    value.imageLayers.PushBack(layer);
    // Without spare room in the source, the exact capacity checked on the copy would prove
    // nothing.
    ASSERT_GT(value.shadows.Capacity(), value.shadows.Size());

    // A copy reserves exactly the count, on the source's allocator, and deep-copies layers.
    StyleValue copy(value);
    EXPECT_EQ(copy.shadows.Capacity(), copy.shadows.Size());
    EXPECT_EQ(copy.imageLayers.Capacity(), copy.imageLayers.Size());
    EXPECT_EQ(copy.shadows.GetAllocator(), &source);
    EXPECT_EQ(copy.keyword.View(), value.keyword.View());
    // Different addresses for equal text show that the copy holds its own characters. The same
    // check on the stops shows that copying goes down into the lists inside a layer.
    EXPECT_NE(copy.keyword.CStr(), value.keyword.CStr());
    EXPECT_NE(copy.imageLayers[0].stops.Data(), value.imageLayers[0].stops.Data());
    EXPECT_EQ(copy.imageLayers[0].text.View(), layer.text.View());

    // Copy assignment keeps the target's allocator.
    TallyAllocator target;
    StyleValue assigned(&target);
    assigned = value;
    EXPECT_EQ(assigned.shadows.GetAllocator(), &target);
    EXPECT_EQ(assigned.shadows.Size(), 3u);
    EXPECT_EQ(assigned.kind, value.kind);
    // Shows that the copied data was really allocated from the target, not just that the pointer
    // was kept.
    EXPECT_GT(target.allocations, 0);

    // Self-assignment changes nothing.
    const char* before = value.keyword.CStr();
    // Going through a reference avoids the warning that compilers give for a plain value = value.
    StyleValue& self = value;
    value = self;
    EXPECT_EQ(value.keyword.CStr(), before);
    EXPECT_EQ(value.keyword.View(), core::StringView("a keyword longer than the inline buffer"));
    EXPECT_EQ(value.shadows.Size(), 3u);
    EXPECT_EQ(value.imageLayers[0].stops.Size(), 1u);

    // A move takes the storage and leaves the source empty.
    const ShadowLayer* storage = value.shadows.Data();
    StyleValue moved(std::move(value));
    EXPECT_EQ(moved.shadows.Data(), storage);
    EXPECT_TRUE(value.shadows.IsEmpty());
    EXPECT_TRUE(value.imageLayers.IsEmpty());
    EXPECT_EQ(value.keyword.Size(), 0u);
}

TEST(StyleBlend, LengthTable)
{
    LengthContext context;
    context.fontSize = 16;
    context.viewportWidth = 1000;
    // value and unit matter only in rows where ok is true; failing rows fill them with
    // placeholders.
    struct Case
    {
        const char* what;
        CssLength a;
        CssLength b;
        bool withContext;
        bool ok;
        f32 value;
        LengthUnit unit;
    };
    // t is 0.5 for all rows. With a 16px font and a viewport 1000 wide, 1em is 16px and 1vw is
    // 10px, so both pixel rows give (16 + 10) / 2 = 13. Percent against pixels fails even though a
    // context is passed.
    const Case cases[] = {
        {"zero takes the other unit", Len(0), Len(10), false, true, 5, LengthUnit::Px},
        {"zero em takes px", Len(0, LengthUnit::Em), Len(10), false, true, 5, LengthUnit::Px},
        {"to zero keeps a's unit", Len(10, LengthUnit::Vw), Len(0), false, true, 5, LengthUnit::Vw},
        {"same unit", Len(10, LengthUnit::Percent), Len(30, LengthUnit::Percent), false, true, 20, LengthUnit::Percent},
        {"percent never resolves", Len(10), Len(20, LengthUnit::Percent), true, false, 0, LengthUnit::Px},
        {"through pixels", Len(1, LengthUnit::Em), Len(10), true, true, 13, LengthUnit::Px},
        {"vw through pixels", Len(1, LengthUnit::Vw), Len(1, LengthUnit::Em), true, true, 13, LengthUnit::Px},
        {"no context", Len(1, LengthUnit::Em), Len(10), false, false, 0, LengthUnit::Px},
    };
    for (const Case& c : cases)
    {
        std::optional<CssLength> got = BlendLength(c.a, c.b, 0.5f, c.withContext ? &context : nullptr);
        // A wrong outcome ends the test here, so that a missing length is not read.
        ASSERT_EQ(got.has_value(), c.ok) << c.what;
        if (c.ok)
            ExpectLength(got, c.value, c.unit, c.what);
    }

    // A calc side makes the blend component-wise, into calc.
    std::optional<CssLength> mixed = BlendLength(Calc("calc(100% - 20px)"), Len(10, LengthUnit::Em), 0.5f, nullptr);
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->unit, static_cast<i32>(LengthUnit::Calc));
    EXPECT_FLOAT_EQ(mixed->value, 1.0f);
    EXPECT_FLOAT_EQ(mixed->percent, 50.0f);
    EXPECT_FLOAT_EQ(mixed->px, -10.0f);
    EXPECT_FLOAT_EQ(mixed->em, 5.0f);
    EXPECT_FLOAT_EQ(mixed->rem, 0.0f);
}

TEST(StyleBlend, ShadowAndFilterLists)
{
    core::Array<ShadowLayer> one;
    one.PushBack(Shadow(2, {0, 0, 0, 1}));
    core::Array<ShadowLayer> two;
    two.PushBack(Shadow(4, {0, 0, 0, 1}));
    two.PushBack(Shadow(10, {0, 0, 1, 1}));
    core::Array<ShadowLayer> out;
    ASSERT_TRUE(BlendShadowList(one, two, 0.5f, nullptr, out));
    ASSERT_EQ(out.Size(), 2u);
    // Offsets 2 and 4 meet at 3, and blurs 4 and 8 at 6.
    EXPECT_FLOAT_EQ(out[0].offsetX.value, 3.0f);
    EXPECT_FLOAT_EQ(out[0].blur.value, 6.0f);
    // The second fades in from its own colour, transparent, and from zero lengths.
    EXPECT_TRUE(core::Color::Equals(out[1].colour, core::Color(0, 0, 1, 0.5f)));
    // The missing partner counts as offset 0, so 0 and 10 meet at 5. Keeping the layer's own blue
    // in that partner avoids a shift through another colour while it fades in.
    EXPECT_FLOAT_EQ(out[1].offsetX.value, 5.0f);

    // Differing inset flags fail, and the value steps.
    core::Array<ShadowLayer> inset;
    inset.PushBack(Shadow(4, {0, 0, 0, 1}, 1));
    EXPECT_FALSE(BlendShadowList(one, inset, 0.5f, nullptr, out));
    StyleValue a;
    a.kind = static_cast<u32>(StyleValueKind::Shadows);
    a.shadows = one;
    StyleValue b = a;
    b.shadows = inset;
    // The step also shows through Interpolate: a's flag below t = 0.5 and b's above it.
    EXPECT_EQ(StyleValue::Interpolate(a, b, 0.2f, nullptr).shadows[0].inset, 0);
    EXPECT_EQ(StyleValue::Interpolate(a, b, 0.7f, nullptr).shadows[0].inset, 1);

    core::Array<FilterOperation> filters;
    filters.PushBack(FilterOperation{1, Len(4)});
    filters.PushBack(FilterOperation{2, Len(8)});
    core::Array<FilterOperation> first;
    first.PushBack(FilterOperation{1, Len(2)});
    core::Array<FilterOperation> blended;
    // The second filter has no partner in the shorter list and blends towards an amount of zero,
    // keeping its kind: 8 + (0 - 8) * 0.25 = 6. The first pair gives 4 + (2 - 4) * 0.25 = 3.5.
    ASSERT_TRUE(BlendFilterList(filters, first, 0.25f, nullptr, blended));
    ASSERT_EQ(blended.Size(), 2u);
    EXPECT_FLOAT_EQ(blended[0].amount.value, 3.5f);
    EXPECT_EQ(blended[1].kind, 2);
    EXPECT_FLOAT_EQ(blended[1].amount.value, 6.0f);
    // Extrapolating below zero clamps the amount.
    ASSERT_TRUE(BlendFilterList(filters, first, 2.0f, nullptr, blended));
    // Without the clamp this would be 8 + (0 - 8) * 2 = -8.
    EXPECT_FLOAT_EQ(blended[1].amount.value, 0.0f);
    core::Array<FilterOperation> other;
    // The first filters have kinds 1 and 3, and a differing kind at the same place fails the
    // blend.
    other.PushBack(FilterOperation{3, Len(2)});
    EXPECT_FALSE(BlendFilterList(filters, other, 0.5f, nullptr, blended));
}

TEST(StyleBlend, TransformLists)
{
    core::Array<TransformOperation> zero;
    zero.PushBack(Rotate(0));
    core::Array<TransformOperation> ninety;
    ninety.PushBack(Rotate(90));
    core::Array<TransformOperation> out;
    // Matching kinds blend operation by operation, so the result is still a rotation and not a
    // matrix.
    ASSERT_TRUE(BlendTransformList(zero, ninety, 0.5f, nullptr, out));
    ASSERT_EQ(out.Size(), 1u);
    EXPECT_EQ(out[0].kind, static_cast<u8>(TransformKind::Rotate));
    EXPECT_NEAR(out[0].angle / kDegree, 45.0f, 1e-4f);

    // An empty list stands as a zero translation and a unit scale.
    core::Array<TransformOperation> empty;
    core::Array<TransformOperation> moveScale;
    moveScale.PushBack(Translate(Len(10, LengthUnit::Percent), Len(20)));
    moveScale.PushBack(Scale(3, 5));
    // The missing operations take the values that change nothing: the translation starts at 0,
    // giving 5% and 10px, and the scale starts at 1, giving (1 + 3) / 2 = 2 and (1 + 5) / 2 = 3.
    ASSERT_TRUE(BlendTransformList(empty, moveScale, 0.5f, nullptr, out));
    ASSERT_EQ(out.Size(), 2u);
    ExpectLength(out[0].x, 5, LengthUnit::Percent, "x");
    ExpectLength(out[0].y, 10, LengthUnit::Px, "y");
    EXPECT_FLOAT_EQ(out[1].scaleX, 2.0f);
    EXPECT_FLOAT_EQ(out[1].scaleY, 3.0f);

    // A rotation against a translation takes the matrix fallback, percent of the box included.
    LengthContext box;
    // Needed because the matrix fallback must turn the 50% translation into pixels: 50% of 200 is
    // 100.
    box.boxWidth = 200;
    core::Array<TransformOperation> move;
    move.PushBack(Translate(Len(50, LengthUnit::Percent), Len(0)));
    ASSERT_TRUE(BlendTransformList(ninety, move, 0.5f, &box, out));
    ASSERT_EQ(out.Size(), 1u);
    EXPECT_EQ(out[0].kind, static_cast<u8>(TransformKind::Matrix));
    // The rotation list has no translation and the other list no angle, so 90 degrees falls to 45
    // and the x translation, matrix[4], rises from 0 to 50.
    EXPECT_NEAR(AngleOf(out), 45.0, 1e-4);
    EXPECT_NEAR(out[0].matrix[4], 50.0f, 1e-4f);

    // Decomposed angles of 170 and -170 meet at 180, not 0.
    core::Array<TransformOperation> a;
    a.PushBack(Rotate(170));
    a.PushBack(Scale(2, 2));
    core::Array<TransformOperation> b;
    b.PushBack(Rotate(-170));
    ASSERT_TRUE(BlendTransformList(a, b, 0.5f, nullptr, out));
    ASSERT_EQ(out.Size(), 1u);
    // The plain mean of 170 and -170 is 0, but the short way between them is the 20 degrees across
    // 180. The absolute value is taken because 180 and -180 are the same direction.
    EXPECT_NEAR(std::fabs(AngleOf(out)), 180.0, 1e-3);
    DecomposedMatrix parts = DecomposeMatrix(ComposeTransformList(out, 0, 0));
    // The list without a scale counts as scale 1, so 2 and 1 meet at 1.5.
    EXPECT_NEAR(parts.scaleX, 1.5, 1e-5);
    EXPECT_NEAR(parts.scaleY, 1.5, 1e-5);
}

// A skew shears x by tan of its first angle and y by tan of its second; in the matrix fallback
// (a skew against a rotation) the ends of the blend are the two lists' own matrices.
TEST(StyleBlend, SkewsComposeAndSurviveTheMatrixFallback)
{
    TransformOperation skew;
    skew.kind = static_cast<u8>(TransformKind::Skew);
    skew.angle = 30.0f * kDegree;
    skew.angleY = 10.0f * kDegree;
    core::Array<TransformOperation> sheared;
    sheared.PushBack(skew);
    const Affine2D m = ComposeTransformList(sheared, 0, 0);
    // In this matrix c is the share of y added to x, and b the share of x added to y. The two
    // angles differ, so swapping them would fail both checks.
    EXPECT_NEAR(m.c, std::tan(30.0 * std::numbers::pi / 180.0), 1e-6) << "x moves with y";
    EXPECT_NEAR(m.b, std::tan(10.0 * std::numbers::pi / 180.0), 1e-6) << "y moves with x";
    // Compared exactly: a skew must leave the diagonal at 1.
    EXPECT_EQ(m.a, 1.0);
    EXPECT_EQ(m.d, 1.0);

    // Leaves a shear of x alone for the fallback part of the test.
    skew.angleY = 0.0f;
    core::Array<TransformOperation> a;
    a.PushBack(skew);
    core::Array<TransformOperation> b;
    b.PushBack(Rotate(90));
    core::Array<TransformOperation> out;
    // The expected matrices come from composing each list on its own. At t = 0 and t = 1 the
    // fallback takes a matrix apart and rebuilds it, and must arrive back at the same six
    // coefficients, shear included.
    struct End
    {
        f32 t;
        Affine2D want;
    } ends[] = {{0.0f, ComposeTransformList(a, 0, 0)}, {1.0f, ComposeTransformList(b, 0, 0)}};
    for (const End& end : ends)
    {
        ASSERT_TRUE(BlendTransformList(a, b, end.t, nullptr, out));
        ASSERT_EQ(out.Size(), 1u);
        // Confirms that the fallback was taken, since the coefficients are read only from a matrix
        // operation.
        ASSERT_EQ(out[0].kind, static_cast<u8>(TransformKind::Matrix));
        const f64 want[6] = {end.want.a, end.want.b, end.want.c, end.want.d, end.want.e, end.want.f};
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(out[0].matrix[k], want[k], 1e-5) << "t " << end.t << " coefficient " << k;
    }
}

TEST(StyleBlend, DecomposeMatrixTable)
{
    struct Case
    {
        Affine2D m;
        DecomposedMatrix want;
    };
    // Matrices are written a, b, c, d, e, f and results tx, ty, angle, skew, scaleX, scaleY. The
    // third row is a quarter turn, read back as pi / 2 with unit scales. In the last row the y
    // axis is (3, 4), whose length gives the scale 5.
    const Case cases[] = {
        {{1, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 1}},
        {{2, 0, 0, 3, 5, 6}, {5, 6, 0, 0, 2, 3}},
        {{0, 1, -1, 0, 0, 0}, {0, 0, std::numbers::pi / 2, 0, 1, 1}},
        {{1, 0, 0.5, 1, 0, 0}, {0, 0, 0, 0.5, 1, 1}},
        // A collapsed x axis keeps only the y scale.
        {{0, 0, 3, 4, 0, 0}, {0, 0, 0, 0, 0, 5}},
    };
    for (const Case& c : cases)
    {
        DecomposedMatrix got = DecomposeMatrix(c.m);
        EXPECT_NEAR(got.tx, c.want.tx, 1e-9);
        EXPECT_NEAR(got.ty, c.want.ty, 1e-9);
        EXPECT_NEAR(got.angle, c.want.angle, 1e-9);
        EXPECT_NEAR(got.skew, c.want.skew, 1e-9);
        EXPECT_NEAR(got.scaleX, c.want.scaleX, 1e-9);
        EXPECT_NEAR(got.scaleY, c.want.scaleY, 1e-9);
    }
}

TEST(StyleBlend, ImageLayers)
{
    // The lambdas set the kind along with the field it uses, as the value builders above do.
    auto colourLayer = [](core::Color colour) {
        StyleValuePart part;
        part.kind = static_cast<u8>(ImageLayerKind::Colour);
        part.colour = colour;
        return part;
    };
    auto gradient = [](std::initializer_list<ColorStop> stops, f32 angle) {
        StyleValuePart part;
        part.kind = static_cast<u8>(ImageLayerKind::Gradient);
        part.gradientAngle = angle;
        for (const ColorStop& stop : stops)
            part.stops.PushBack(stop);
        return part;
    };
    // A negative position stands for a stop written without one.
    const f32 unset = -1.0f;
    core::Array<StyleValuePart> a;
    a.PushBack(colourLayer({0, 0, 0, 1}));
    a.PushBack(gradient({{{1, 0, 0, 1}, unset}, {{0, 0, 1, 1}, unset}}, 0));
    core::Array<StyleValuePart> b;
    b.PushBack(colourLayer({1, 1, 1, 1}));
    b.PushBack(gradient({{{0, 1, 0, 1}, 0.2f}, {{0, 0, 0, 1}, unset}}, 90));
    core::Array<StyleValuePart> out;
    // The unwritten stops are filled in before the blend: a becomes 0 and 1, b becomes 0.2 and 1.
    // The first stops then meet at 0.1 and the last ones stay at 1; blending the raw -1 with 0.2
    // would give -0.4.
    ASSERT_TRUE(BlendImageLayers(a, b, 0.5f, out));
    ASSERT_EQ(out.Size(), 2u);
    EXPECT_TRUE(core::Color::Equals(out[0].colour, core::Color(0.5f, 0.5f, 0.5f, 1)));
    EXPECT_FLOAT_EQ(out[1].gradientAngle, 45.0f);
    ASSERT_EQ(out[1].stops.Size(), 2u);
    EXPECT_FLOAT_EQ(out[1].stops[0].position, 0.1f);
    EXPECT_FLOAT_EQ(out[1].stops[1].position, 1.0f);
    EXPECT_TRUE(core::Color::Equals(out[1].stops[0].colour, core::Color(0.5f, 0.5f, 0, 1)));

    // Different counts, a kind mismatch, or different stop counts fail.
    core::Array<StyleValuePart> shorter;
    shorter.PushBack(colourLayer({1, 1, 1, 1}));
    EXPECT_FALSE(BlendImageLayers(a, shorter, 0.5f, out));
    core::Array<StyleValuePart> swapped;
    // Both lists have two layers here, so only the kinds, in swapped order, can make the blend
    // fail.
    swapped.PushBack(gradient({}, 0));
    swapped.PushBack(colourLayer({1, 1, 1, 1}));
    EXPECT_FALSE(BlendImageLayers(a, swapped, 0.5f, out));
    core::Array<StyleValuePart> threeStops;
    threeStops.PushBack(colourLayer({1, 1, 1, 1}));
    // Layer counts and kinds match this time; two stops against three are what fails.
    threeStops.PushBack(gradient({{{0, 1, 0, 1}, 0}, {{0, 1, 0, 1}, 0.5f}, {{0, 1, 0, 1}, 1}}, 0));
    EXPECT_FALSE(BlendImageLayers(a, threeStops, 0.5f, out));

    // Images blend only when they name the same image.
    StyleValuePart image;
    image.kind = 2;
    image.text = core::StringView("icons/a.png");
    core::Array<StyleValuePart> imageA;
    imageA.PushBack(image);
    // Copied while the names are still equal. The name is changed below in this copy only, so
    // imageA stays as it was.
    core::Array<StyleValuePart> imageB = imageA;
    ASSERT_TRUE(BlendImageLayers(imageA, imageB, 0.5f, out));
    EXPECT_EQ(out[0].text.View(), core::StringView("icons/a.png"));
    imageB[0].text = core::StringView("icons/b.png");
    EXPECT_FALSE(BlendImageLayers(imageA, imageB, 0.5f, out));
}

TEST(StyleBlend, ResolveColorStopsTable)
{
    // A negative position marks a stop written without one.
    const f32 unset = -1.0f;
    const f32 nan = std::nanf("");
    struct Case
    {
        std::initializer_list<f32> in;
        std::initializer_list<f32> want;
    };
    // Unwritten ends become 0 and 1, and unwritten stops between written ones are spread evenly:
    // 0.2, -, -, 0.8 has steps of 0.2. A stop below the written one right before it is raised, and
    // the raised value is what later stops are spread from: 0.5, 0.3, -, 0.9 becomes 0.5, 0.5,
    // then (0.5 + 0.9) / 2 = 0.7. An unwritten last stop becomes 1 even after 1.5.
    const Case cases[] = {
        {{}, {}},
        {{unset}, {0}},
        {{0.7f}, {0.7f}},
        {{unset, unset}, {0, 1}},
        {{unset, unset, unset}, {0, 0.5f, 1}},
        {{unset, unset, unset, unset, unset}, {0, 0.25f, 0.5f, 0.75f, 1}},
        {{0.2f, unset, unset, 0.8f}, {0.2f, 0.4f, 0.6f, 0.8f}},
        {{0.2f, unset, 0.8f}, {0.2f, 0.5f, 0.8f}},
        {{0.5f, 0.3f}, {0.5f, 0.5f}},
        // Only the stop right before is compared: 0.5 keeps its place after an unwritten stop,
        // which is spread between 0.8 and 0.5.
        {{0, 0.8f, unset, 0.5f, 1}, {0, 0.8f, 0.65f, 0.5f, 1}},
        {{1.5f, unset}, {1.5f, 1}},
        {{-0.5f, 0.5f}, {0, 0.5f}},
        {{0.5f, 0.3f, unset, 0.9f}, {0.5f, 0.5f, 0.7f, 0.9f}},
        // A NaN is never below 0 nor above anything: it ends the run before it, whose stops get
        // NaN too, and stays itself.
        {{0, unset, unset, nan, 1}, {0, nan, nan, nan, 1}},
        {{0.5f, nan, 0.2f}, {0.5f, nan, 0.2f}},
    };
    for (const Case& c : cases)
    {
        core::Array<ColorStop> stops;
        for (f32 position : c.in)
            stops.PushBack(ColorStop{{}, position});
        core::Array<ColorStop> got = ResolveColorStops(stops);
        // Ends the test on a wrong size, which keeps the indexes below within the list.
        ASSERT_EQ(got.Size(), c.want.size());
        usize i = 0;
        for (f32 want : c.want)
        {
            // NaN compares unequal even to itself, so it needs its own check.
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got[i].position)) << i;
            else
                EXPECT_FLOAT_EQ(got[i].position, want) << i;
            ++i;
        }
        // The input is not changed.
        usize k = 0;
        for (f32 position : c.in)
        {
            // NaN inputs are skipped for the same reason; an equality check on them would fail
            // even when nothing changed.
            if (!std::isnan(position))
            {
                EXPECT_EQ(stops[k].position, position);
            }
            ++k;
        }
    }
}

TEST(StyleBlend, GradientsWithUnwrittenMiddlesBlend)
{
    auto gradient = [](std::initializer_list<f32> positions) {
        StyleValuePart part;
        part.kind = static_cast<u8>(ImageLayerKind::Gradient);
        for (f32 position : positions)
            part.stops.PushBack(ColorStop{{1, 1, 1, 1}, position});
        return part;
    };
    core::Array<StyleValuePart> a;
    a.PushBack(gradient({0, -1, 1}));
    a.PushBack(gradient({-1, -1, -1, -1}));
    core::Array<StyleValuePart> b;
    b.PushBack(gradient({0.2f, -1, 1}));
    b.PushBack(gradient({0, 0.1f, -1, 1}));
    core::Array<StyleValuePart> out;
    // The middles are resolved in each gradient before blending. The first pair becomes 0, 0.5, 1
    // and 0.2, 0.6, 1, so its middle is 0.55. The second becomes 0, 1/3, 2/3, 1 and 0, 0.1, 0.55,
    // 1, where 0.55 lies halfway between 0.1 and 1.
    ASSERT_TRUE(BlendImageLayers(a, b, 0.5f, out));
    ASSERT_EQ(out.Size(), 2u);
    const f32 want0[] = {0.1f, 0.55f, 1};
    const f32 want1[] = {0, (1.0f / 3 + 0.1f) / 2, (2.0f / 3 + 0.55f) / 2, 1};
    ASSERT_EQ(out[0].stops.Size(), 3u);
    ASSERT_EQ(out[1].stops.Size(), 4u);
    for (usize i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(out[0].stops[i].position, want0[i]) << i;
    for (usize i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(out[1].stops[i].position, want1[i]) << i;
}

TEST(StyleValueCopies, ListsCopyOnTheSourceAllocatorWithExactCapacity)
{
    TallyAllocator tally;
    core::Array<ColorStop> three(&tally);
    // Leaves spare room in the source, so a copy that took over its capacity would have 8 and not
    // 3.
    three.Reserve(8);
    for (f32 position : {0.0f, -1.0f, 1.0f})
        three.PushBack(ColorStop{{1, 0, 0, 1}, position});
    ASSERT_EQ(three.Capacity(), 8u);
    const int before = tally.allocations;
    core::Array<ColorStop> copy(three);
    // One block for three stops means that the room was reserved once and not grown while copying.
    EXPECT_EQ(tally.allocations - before, 1);
    EXPECT_EQ(copy.Size(), 3u);
    EXPECT_EQ(copy.Capacity(), 3u);
    EXPECT_EQ(copy.GetAllocator(), &tally);
    // The copy keeps an unwritten -1; only ResolveColorStops fills it.
    EXPECT_EQ(copy[1].position, -1.0f);

    core::Array<ColorStop> empty(&tally);
    const int beforeEmpty = tally.allocations;
    core::Array<ColorStop> emptyCopy(empty);
    // Copying an empty list must not allocate, yet the copy still takes over the allocator for
    // later use.
    EXPECT_EQ(tally.allocations, beforeEmpty);
    EXPECT_EQ(emptyCopy.Capacity(), 0u);
    EXPECT_EQ(emptyCopy.GetAllocator(), &tally);
}

TEST(StyleValueCopies, MovedPartKeepsAnEmptyStopListOnItsAllocator)
{
    TallyAllocator tally;
    StyleValuePart part(&tally);
    part.stops.PushBack(ColorStop{{0, 0, 1, 1}, 0.5f});
    part.text = core::StringView("a text long enough to live on the heap of the allocator");
    // The stops and the text both hold blocks from tally, so the move has something to hand over.
    // The checks on part afterwards go beyond what a move usually promises: both members must be
    // empty and still tied to tally, not fall back to another allocator.
    StyleValuePart moved(std::move(part));
    EXPECT_EQ(moved.stops.Size(), 1u);
    EXPECT_EQ(moved.stops.GetAllocator(), &tally);
    EXPECT_TRUE(part.stops.IsEmpty());
    EXPECT_EQ(part.stops.GetAllocator(), &tally);
    EXPECT_EQ(part.text.Size(), 0u);
    EXPECT_EQ(part.text.GetAllocator(), &tally);
}
