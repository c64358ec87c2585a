/*
 * Checks how nodes and matrices map points, and how the lengths, padding and positions that feed
 * those mappings resolve. Most tests build bare nodes without a root, set a few properties and
 * push a known point through the node's matrix, so a wrong order of translation, rotation and
 * scale shows up as a wrong coordinate. The layout tests run a pass or arrange nodes by hand
 * before they read sizes. The last test compares the rectangle union and mapping with reference
 * versions written in this document, bit for bit rather than within a tolerance.
 */
#include "TestGui.h"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace gui;
using namespace guitest;

namespace
{
    // Stands in for a screen with a fixed pixel ratio, so that snapping can be tested with a ratio
    // other than 1.
    class RatioNode : public Node
    {
    public:
        explicit RatioNode(f32 ratio) : m_ratio(ratio) {}
        f32 GetPixelRatio() override { return m_ratio; }

    private:
        f32 m_ratio;
    };
} // namespace

TEST(Transform, ScaleAboutOriginAndRotation)
{
    core::Ref<Node> n = Make<Node>();
    n->SetPosition({10, 20});
    n->SetScale({2, 2});
    n->SetScaleOrigin({5, 5});
    // Scaling by 2 about (5, 5) sends the local origin to 5 + (0 - 5) * 2 = -5 on both axes; the
    // position (10, 20) is added afterwards, which gives (5, 15).
    Float2 p = n->GetMatrix().Apply({0, 0});
    EXPECT_FLOAT_EQ(p.x, 5.0f);
    EXPECT_FLOAT_EQ(p.y, 15.0f);

    core::Ref<Node> r = Make<Node>();
    r->SetPosition({3, 4});
    r->SetRotation(3.14159265f / 2.0f);
    // The quarter turn sends (1, 0) to (0, 1), and the position (3, 4) then moves it to (3, 5).
    // The inverse below has to undo both steps.
    Float2 q = r->GetMatrix().Apply({1, 0});
    EXPECT_NEAR(q.x, 3.0f, 1e-5f);
    EXPECT_NEAR(q.y, 5.0f, 1e-5f);
    Float2 back = r->GetInverseMatrix().Apply(q);
    EXPECT_NEAR(back.x, 1.0f, 1e-5f);
    EXPECT_NEAR(back.y, 0.0f, 1e-5f);

    // A quarter turn about (10, 0): the pivot stays where it is and the local origin swings up.
    core::Ref<Node> pivoted = Make<Node>();
    pivoted->SetRotationOrigin({10, 0});
    pivoted->SetRotation(3.14159265f / 2.0f);
    Float2 pivot = pivoted->GetMatrix().Apply({10, 0});
    EXPECT_NEAR(pivot.x, 10.0f, 1e-5f);
    EXPECT_NEAR(pivot.y, 0.0f, 1e-5f);
    // Relative to the pivot the origin is (-10, 0), which turns to (0, -10); adding the pivot back
    // gives (10, -10). Negative y is up.
    Float2 swung = pivoted->GetMatrix().Apply({0, 0});
    EXPECT_NEAR(swung.x, 10.0f, 1e-5f);
    EXPECT_NEAR(swung.y, -10.0f, 1e-5f);
}

TEST(Transform, SingularMatrixMapsThroughIdentity)
{
    core::Ref<Node> n = Make<Node>();
    n->SetSize({10, 10});
    // A zero x scale makes the determinant 0, so the matrix has no inverse. The identity is used
    // in its place, and screen points pass through unchanged.
    n->SetScale({0, 1});
    Float2 q = n->ScreenToLocal({7, 3});
    EXPECT_EQ(q.x, 7.0f);
    EXPECT_EQ(q.y, 3.0f);
    // The far edges count as inside: with a size of 10, x = 10 is a hit and 10.01 is not.
    EXPECT_TRUE(n->ContainsScreenPoint({10, 10}));
    EXPECT_FALSE(n->ContainsScreenPoint({10.01f, 10}));
}

TEST(Transform, MatrixInverseAndRotations)
{
    const f32 pi = 3.14159265f;
    // Fields are a, b, c, d, tx, ty. The inverse translation is divided by the scale too: -10 / 2
    // = -5 and -20 / 4 = -5.
    Transform2D inv = Transform2D{2, 0, 0, 4, 10, 20}.Inverted();
    const f32 want[6] = {0.5f, 0, 0, 0.25f, -5, -5};
    const f32 got[6] = {inv.a, inv.b, inv.c, inv.d, inv.tx, inv.ty};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(got[i], want[i]) << i;
    // Determinants of 1e-7 and 0 give the identity, not huge values.
    EXPECT_TRUE((Transform2D{1e-7f, 0, 0, 1, 3, 4}.Inverted().IsIdentity()));
    EXPECT_TRUE((Transform2D{0, 0, 0, 0, 3, 4}.Inverted().IsIdentity()));

    Transform2D r;
    // Fixes the sign convention: b = sin and c = -sin, so a positive angle turns the x axis
    // towards positive y.
    r.Rotate(pi / 2);
    EXPECT_NEAR(r.a, 0, 1e-6f);
    EXPECT_NEAR(r.b, 1, 1e-6f);
    EXPECT_NEAR(r.c, -1, 1e-6f);
    EXPECT_NEAR(r.d, 0, 1e-6f);
    Float2 p = r.Apply({1, 0});
    EXPECT_NEAR(p.x, 0, 1e-6f);
    EXPECT_NEAR(p.y, 1, 1e-6f);

    // Both forms; the second on a matrix that already translates and scales.
    struct Case
    {
        Transform2D start;
        f32 angle, px, py;
        Float2 in, out;
    };
    // In the rows with a start matrix the turn happens in local space, before the start's scale
    // and shift. A half turn about (5, 5) takes (0, 0) to (10, 10), and the start then gives 10 *
    // 2 + 10 = 30 and 10 * 2 + 20 = 40. The pivot itself ends at (20, 30), just where the start
    // alone would put it.
    const Case cases[] = {
        {{}, pi, 5, 5, {0, 0}, {10, 10}},
        {{}, pi, 5, 5, {5, 5}, {5, 5}},
        {{}, pi / 2, 1, 0, {2, 0}, {1, 1}},
        {{2, 0, 0, 2, 10, 20}, pi, 5, 5, {5, 5}, {20, 30}},
        {{2, 0, 0, 2, 10, 20}, pi, 5, 5, {0, 0}, {30, 40}},
        {{}, pi / 2, 0, 5, {0, 0}, {5, 5}},
    };
    for (const Case& c : cases)
    {
        Transform2D m = c.start;
        m.RotateAround(c.angle, c.px, c.py);
        Transform2D n = c.start;
        n.RotateAround(c.angle, Float2{c.px, c.py});
        // Same as translate, rotate, translate back.
        Transform2D ref = c.start;
        // Each call acts on the point before the earlier ones do, so this reads backwards: move
        // the pivot to the origin, turn, move back. Swapping the two translations would turn about
        // (-px, -py).
        ref.Translate(c.px, c.py);
        ref.Rotate(c.angle);
        ref.Translate(-c.px, -c.py);
        for (const Transform2D& t : {m, n, ref})
        {
            Float2 q = t.Apply(c.in);
            EXPECT_NEAR(q.x, c.out.x, 1e-4f) << c.angle << " " << c.in.x;
            EXPECT_NEAR(q.y, c.out.y, 1e-4f) << c.angle << " " << c.in.y;
        }
    }
}

TEST(Transform, ScrollIsSnappedToDevicePixels)
{
    core::Ref<RatioNode> parent = Make<RatioNode>(2.0f);
    core::Ref<Node> child = Make<Node>();
    parent->AddChild(child.Get());
    Style(parent.Get(), [](ComputedStyle& s) { s.overflowY = 2; });
    parent->Arrange({0, 0, 100, 100});
    parent->ClearLayoutFlagsForTest();
    parent->SetContentExtent({100, 200});
    // At ratio 2 the offset 10.3 is 20.6 device pixels, which rounds to 21, or 10.5 units. The
    // content is 100 taller than the box, so the offset is well inside the scroll range and only
    // the snapping changes it.
    parent->SetScrollOffset({0, 10.3f});
    Float2 p = child->LocalToScreen({0, 0});
    EXPECT_FLOAT_EQ(p.y, -10.5f);
}

TEST(Transform, MirroringMapsTenToNinety)
{
    core::Ref<Node> n = Make<Node>();
    n->SetSize({100, 20});
    n->SetDirection(2);
    n->SetMirrorOnRtl(true);
    EXPECT_TRUE(n->IsMirrored());
    // Mirroring happens inside the node's own width: x becomes 100 - 10 = 90.
    EXPECT_FLOAT_EQ(n->GetMatrix().Apply({10, 0}).x, 90.0f);
}

TEST(Transform, PaddingPercentResolvesAgainstBase)
{
    struct Case
    {
        f32 base;
        f32 expected;
    };
    // Pixels and percent add up: 10 + 10% of 200 = 30. With a base of -1 or 0 the percent part
    // adds nothing and the 10 pixels remain.
    const Case cases[] = {{200, 30}, {-1, 10}, {0, 10}};
    for (const Case& c : cases)
    {
        core::Ref<Node> n = Make<Node>();
        n->SetPadding({10, 0, 0, 0}, {10, 0, 0, 0});
        n->SetPaddingPercentBase(c.base);
        EXPECT_FLOAT_EQ(n->GetPadding().left, c.expected) << c.base;
    }
}

TEST(Transform, ScriptPositionPinsAndLayoutPositionDoesNot)
{
    core::Ref<Node> parent = Make<Node>();
    core::Ref<Node> child = Make<Node>();
    parent->AddChild(child.Get());
    int moves = 0;
    child->AddEventListener(event::kMoved, [&moves](GuiEvent&) { ++moves; });
    child->SetPosition({5, 6});
    // Setting the same position again must not fire a second moved event, so the count stays at 1.
    child->SetPosition({5, 6});
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(child->GetComputedStyle()->position, ComputedStyle::kPositionAbsolute);
    EXPECT_EQ(child->GetComputedStyle()->left.value, 5.0f);
    EXPECT_TRUE(child->IsPropertySet(27));

    core::Ref<Node> flowing = Make<Node>();
    parent->AddChild(flowing.Get());
    // Arranging places the node as layout does: it neither changes the style position nor marks
    // the property as set, so the node stays in the flow.
    flowing->Arrange({1, 2, 3, 4});
    EXPECT_EQ(flowing->GetComputedStyle()->position, 0);
    EXPECT_FALSE(flowing->IsPropertySet(27));
}

// A flowing child that code places leaves the flow: its parent measures again without it.
TEST(Transform, PinningAFlowingChildRemeasuresItsParent)
{
    core::Ref<Node> parent = Make<Node>();
    core::Ref<Node> a = Make<Node>();
    core::Ref<Node> b = Make<Node>();
    FixedSize(a.Get(), 10, 10);
    FixedSize(b.Get(), 10, 10);
    parent->AddChild(a.Get());
    parent->AddChild(b.Get());
    parent->RunLayoutPasses();
    // Two children of height 10 stack to 20. The check is an assert because the later 10 proves
    // nothing unless the parent started at 20.
    ASSERT_EQ(parent->GetSize().y, 20.0f);
    b->SetPosition({30, 0});
    parent->RunLayoutPasses();
    EXPECT_EQ(parent->GetSize().y, 10.0f) << "the pinned child no longer stacks below the other";
}

// A skew by x angle a moves points across by tan(a) of their height, and not the other way.
TEST(Transform, SkewTakesTheXAngleAcross)
{
    core::Ref<Node> n = Make<Node>();
    core::Array<TransformOp> ops;
    TransformOp skew;
    skew.kind = 3;
    // The tangent of this angle is 0.5, so a point at height 10 moves across by 5. The y angle is
    // 0, which leaves (10, 0) where it is.
    skew.values[0] = std::atan(0.5f);
    skew.values[1] = 0.0f;
    ops.PushBack(skew);
    n->SetStyleTransform(static_cast<core::Array<TransformOp>&&>(ops), {0.0f, 0, 0.0f, 0.0f},
                         {0.0f, 0, 0.0f, 0.0f}, 1);
    const Float2 p = n->GetMatrix().Apply({0, 10});
    EXPECT_NEAR(p.x, 5.0f, 1e-4f);
    EXPECT_NEAR(p.y, 10.0f, 1e-4f);
    const Float2 q = n->GetMatrix().Apply({10, 0});
    EXPECT_NEAR(q.x, 10.0f, 1e-4f);
    EXPECT_NEAR(q.y, 0.0f, 1e-4f);
}

TEST(Transform, StyleTransformResolvesAgainstTheSize)
{
    core::Ref<Node> n = Make<Node>();
    n->SetSize({100, 40});
    core::Array<TransformOp> ops;
    TransformOp move;
    move.kind = 0;
    // Half of the width 100 gives a shift of 50; the y entry below mixes both units, 3 + 50% of 40
    // = 23.
    move.x = {50.0f, TransformLength::kPercent, 0.0f, 0.0f};
    move.y = {0.0f, TransformLength::kPxPercent, 3.0f, 50.0f};
    ops.PushBack(move);
    TransformOp scale;
    scale.kind = 2;
    scale.values[0] = 2.0f;
    scale.values[1] = 2.0f;
    ops.PushBack(scale);
    n->SetStyleTransform(static_cast<core::Array<TransformOp>&&>(ops), {0, 0, 0, 0}, {0, 0, 0, 0}, 1);
    // The array was handed over by move, so the caller's copy is left empty.
    EXPECT_TRUE(ops.IsEmpty());
    EXPECT_TRUE(n->HasStyleTransform());
    // The last operation in the list acts first: (1, 1) is scaled to (2, 2) and then shifted by
    // (50, 23) to (52, 25). The other order would double the shift as well.
    Float2 p = n->GetMatrix().Apply({1, 1});
    EXPECT_FLOAT_EQ(p.x, 52.0f);
    EXPECT_FLOAT_EQ(p.y, 25.0f);
    // The percentages follow a new size.
    n->SetSize({200, 40});
    EXPECT_FLOAT_EQ(n->GetMatrix().Apply({0, 0}).x, 100.0f);
}

TEST(Transform, LengthResolveAgainstABase)
{
    struct Case
    {
        Length length;
        f32 base;
        bool resolved;
        f32 value;
    };
    // A negative base means there is nothing to take a percentage of, so percent and mixed lengths
    // stay unresolved, while a base of 0 resolves to 0. Pixels ignore the base. The mixed row
    // gives -20 + 100% of 300 = 280.
    const Case cases[] = {
        {Length::Percent(50), -1, false, 0},  {Length::Percent(50), 0, true, 0},
        {Length::Percent(50), 300, true, 150}, {Length::Px(12), -1, true, 12},
        {Length::Px(12), 1e6f, true, 12},      {Length{Length::kPxPercent, -20, 100}, 300, true, 280},
        {Length{Length::kPxPercent, -20, 100}, -5, false, 0}, {Length::Auto(), 300, false, 0},
        {Length{Length::kNone, 5, 0}, 300, false, 0},
    };
    for (const Case& c : cases)
    {
        ResolvedLength r = c.length.Resolve(c.base);
        EXPECT_EQ(r.resolved, c.resolved) << int(c.length.kind) << " " << c.base;
        if (c.resolved)
        {
            EXPECT_FLOAT_EQ(r.value, c.value) << int(c.length.kind) << " " << c.base;
        }
    }
}

namespace
{
    // The rectangle union and mapping as written with the C library's fminf and fmaxf, called
    // through pointers: the compiler folds calls on constants by rules of its own for signed zeros.
    Rect LibraryUnion(const Rect& a, const Rect& b)
    {
        // The pointers are volatile so that the compiler must load them at each call and cannot
        // turn them back into direct calls it may fold.
        f32 (*volatile libraryMin)(f32, f32) = &::fminf;
        f32 (*volatile libraryMax)(f32, f32) = &::fmaxf;
        // The library functions return the other operand when one is NaN, so a NaN edge drops out
        // of the union. The operand order, a before b, can decide which of two signed zeros comes
        // back.
        f32 x0 = libraryMin(a.x, b.x), y0 = libraryMin(a.y, b.y);
        f32 x1 = libraryMax(RectRight(a), RectRight(b)), y1 = libraryMax(RectBottom(a), RectBottom(b));
        return {x0, y0, x1 - x0, y1 - y0};
    }

    Rect LibraryMapRect(const Transform2D& m, const Rect& r)
    {
        f32 (*volatile libraryMin)(f32, f32) = &::fminf;
        f32 (*volatile libraryMax)(f32, f32) = &::fmaxf;
        Float2 p[4] = {m.Apply({r.x, r.y}), m.Apply({RectRight(r), r.y}), m.Apply({r.x, RectBottom(r)}),
                       m.Apply({RectRight(r), RectBottom(r)})};
        // Starting from the first corner is fine even if it is NaN, since the first corner that is
        // a number replaces it.
        f32 x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (const Float2& q : p)
        {
            x0 = libraryMin(x0, q.x);
            x1 = libraryMax(x1, q.x);
            y0 = libraryMin(y0, q.y);
            y1 = libraryMax(y1, q.y);
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }

    // Equal bit for bit, any NaN matching any NaN.
    bool SameBits(f32 x, f32 y) { return (x != x && y != y) || std::bit_cast<u32>(x) == std::bit_cast<u32>(y); }
    // Comparing with == would not do here: it takes 0.0 and -0.0 as equal and a NaN as different
    // from itself.
    bool SameRect(const Rect& x, const Rect& y)
    {
        return SameBits(x.x, y.x) && SameBits(x.y, y.y) && SameBits(x.width, y.width) && SameBits(x.height, y.height);
    }
} // namespace

// Bounds unions and mapped rectangles give what the library's fmin and fmax give, bit for bit:
// signed zeros, empty and negative extents, infinities and NaNs, under shifts, flips and rotations.
TEST(Transform, RectUnionAndMapRectMatchTheLibrary)
{
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 coords[] = {0.0f, -0.0f, 1.5f, -3.25f, 1e7f, inf, -inf, nan};
    // Eight positions times six widths give 48 rectangles. Each is joined with every other in both
    // orders, and with itself.
    std::vector<Rect> rects;
    for (f32 x : coords)
        for (f32 w : {0.0f, -0.0f, 2.0f, -4.0f, inf, nan})
            rects.push_back({x, -x, w, 3.0f});
    Transform2D shift;
    shift.Translate(-0.0f, 7.5f);
    Transform2D flip;
    flip.Scale(-1.0f, 1.0f);
    Transform2D turn;
    turn.Rotate(0.7f);
    Transform2D negativeZeroShift;
    // Written straight into the fields, because adding -0.0 to 0.0 gives 0.0 and would lose the
    // sign.
    negativeZeroShift.tx = -0.0f;
    negativeZeroShift.ty = -0.0f;
    Transform2D negativeZeroSkew;
    negativeZeroSkew.b = -0.0f;
    negativeZeroSkew.c = -0.0f;
    negativeZeroSkew.tx = 2.0f;
    const Transform2D matrices[] = {Transform2D(), shift, flip, turn, negativeZeroShift, negativeZeroSkew};
    for (const Rect& a : rects)
    {
        for (const Rect& b : rects)
            EXPECT_TRUE(SameRect(RectUnion(a, b), LibraryUnion(a, b))) << a.x << " " << a.width << " | " << b.x << " " << b.width;
        for (const Transform2D& m : matrices)
            EXPECT_TRUE(SameRect(m.MapRect(a), LibraryMapRect(m, a))) << a.x << " " << a.width << " under " << m.a;
    }
}
