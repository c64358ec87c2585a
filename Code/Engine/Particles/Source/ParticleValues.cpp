/*
 * Builds and evaluates the value types that describe particles: float curves, colour gradients,
 * emission shapes and flipbook sheets, plus their serialization. Curve factories and the Add
 * methods put keys through SortedInsert, which keeps them in time order and within kMaxCurveKeys;
 * evaluation then hands the used part of those arrays to the core evaluators as spans. Emission
 * sampling draws from the caller's generator, so the number and order of draws are part of its
 * result. The serialize functions pass each count before the elements it governs.
 */
#include "Particles/ParticleValues.h"

#include "Core/Math/ColorGradient.h"
#include "Core/Math/Curve.h"
#include "Serialization/VectorFields.h"

namespace particles
{
    using core::Math;

    // Converts by truncating toward zero, but handles NaN and out-of-range input first, because
    // casting such a float to an integer is undefined in C++. 2.9 gives 2, -2.9 gives -2 and NaN
    // gives 0.
    i32 SaturateToI32(f32 x)
    {
        if (x != x)
            return 0;
        // 2^31 is exactly representable as a float while 2147483647 is not, so the bound is tested
        // with >= against the power of two. The next float below it, 2147483520, still fits and
        // goes to the cast.
        if (x >= 2147483648.0f)
            return 2147483647;
        // The minimum is spelled as a subtraction because the literal 2147483648 does not fit a
        // 32-bit int before the minus sign is applied.
        if (x <= -2147483648.0f)
            return -2147483647 - 1;
        return static_cast<i32>(x);
    }

    i64 SaturateToI64(f32 x)
    {
        if (x != x)
            return 0;
        // As in the 32-bit version, the bound is the power of two, 2^63, since the largest i64 has
        // no exact float.
        if (x >= 9223372036854775808.0f)
            return 9223372036854775807ll;
        if (x <= -9223372036854775808.0f)
            return -9223372036854775807ll - 1;
        return static_cast<i64>(x);
    }

    core::CurveKey MakeCurveKey(f32 time, f32 value, f32 tangentIn, f32 tangentOut,
                                core::CurveKeyInterpolation interpolation, core::CurveTangentMode tangentMode)
    {
        core::CurveKey key;
        key.time = time;
        key.value = value;
        key.tangentIn = tangentIn;
        key.tangentOut = tangentOut;
        key.interpolation = interpolation;
        key.tangentMode = tangentMode;
        return key;
    }

    // Cubic Hermite segment: t = 0 gives p0, t = 1 gives p1, and m0 and m1 are the slopes there
    // per unit of t. A caller whose keys lie further apart or closer than 1 must scale slopes by
    // that distance. With p0 = 0, p1 = 1 and zero slopes, t = 0.5 gives 0.75 - 0.25 = 0.5.
    f32 HermiteBlend(f32 p0, f32 m0, f32 p1, f32 m1, f32 t)
    {
        f32 t2 = t * t;
        f32 t3 = t2 * t;
        return (t3 - 2.0f * t2 + t) * m0 + (2.0f * t3 - 3.0f * t2 + 1.0f) * p0 + (3.0f * t2 - 2.0f * t3) * p1 +
               (t3 - t2) * m1;
    }

    namespace
    {
        // Inserts in front of the first element whose time is greater; false when full.
        template <class T>
        bool SortedInsert(T* elements, i32& count, const T& value)
        {
            // Works on a clamped copy, so a stored count beyond the array cannot lead to a write
            // past its end. The caller's count changes only on success.
            i32 c = ClampCount(count, kMaxCurveKeys);
            if (c >= kMaxCurveKeys)
                return false;
            i32 at = 0;
            // Equal times are stepped over, so a duplicate lands behind the existing ones: adding
            // 0.5 to 0, 0.5, 1 puts it at index 2. Two keys at one time therefore keep their
            // insertion order.
            while (at < c && !(elements[at].time > value.time))
                ++at;
            // Shifts from the back, so each element is copied before its slot is overwritten.
            for (i32 i = c; i > at; --i)
                elements[i] = elements[i - 1];
            elements[at] = value;
            count = c + 1;
            return true;
        }

        using Interp = core::CurveKeyInterpolation;
        using Mode = core::CurveTangentMode;
    } // namespace

    f32 ParticleCurveFloat::Evaluate(f32 x) const
    {
        return core::EvaluateCurve(core::Span<const core::CurveKey>(keys, static_cast<usize>(UsedKeys())), x);
    }

    void ParticleCurveFloat::EvaluateMany(const f32* x, f32* out, i32 count) const
    {
        // A negative count becomes 0 before the cast; as an unsigned size, -1 would turn into a
        // huge length.
        core::EvaluateCurveBatch(core::Span<const core::CurveKey>(keys, static_cast<usize>(UsedKeys())), x, out,
                                 static_cast<usize>(count < 0 ? 0 : count));
    }

    bool ParticleCurveFloat::InsertKey(const core::CurveKey& key) { return SortedInsert(keys, keyCount, key); }

    bool ParticleCurveFloat::AddKey(f32 time, f32 value, f32 tangentIn, f32 tangentOut, Interp interpolation, Mode tangentMode)
    {
        return InsertKey(MakeCurveKey(time, value, tangentIn, tangentOut, interpolation, tangentMode));
    }

    ParticleCurveFloat ParticleCurveFloat::Constant(f32 v)
    {
        ParticleCurveFloat c;
        c.AddKey(0, v, 0, 0, Interp::Cubic, Mode::Broken);
        return c;
    }

    ParticleCurveFloat ParticleCurveFloat::Linear(f32 a, f32 b)
    {
        ParticleCurveFloat c;
        c.AddKey(0, a, 0, 0, Interp::Linear, Mode::Broken);
        c.AddKey(1, b, 0, 0, Interp::Linear, Mode::Broken);
        return c;
    }

    ParticleCurveFloat ParticleCurveFloat::Smooth(f32 a, f32 b)
    {
        ParticleCurveFloat c;
        c.AddKey(0, a, 0, 0, Interp::Cubic, Mode::Flat);
        c.AddKey(1, b, 0, 0, Interp::Cubic, Mode::Flat);
        return c;
    }

    // Slope 0 at the start and 2 * (b - a) at the end make the Hermite cubic collapse to a + (b -
    // a) * t^2. From 0 to 1, HermiteBlend gives 0.25 at t = 0.5.
    ParticleCurveFloat ParticleCurveFloat::EaseIn(f32 a, f32 b)
    {
        ParticleCurveFloat c;
        c.AddKey(0, a, 0, 0, Interp::Cubic, Mode::Flat);
        c.AddKey(1, b, 2.0f * (b - a), 0, Interp::Cubic, Mode::Broken);
        return c;
    }

    // Mirror of EaseIn: the slope sits on the first key, giving a + (b - a) * (2t - t^2), which is
    // 0.75 halfway from 0 to 1.
    ParticleCurveFloat ParticleCurveFloat::EaseOut(f32 a, f32 b)
    {
        ParticleCurveFloat c;
        c.AddKey(0, a, 0, 2.0f * (b - a), Interp::Cubic, Mode::Broken);
        c.AddKey(1, b, 0, 0, Interp::Cubic, Mode::Flat);
        return c;
    }

    // Two equal keys with flat tangents hold v until fadeStart, and the last key brings it to 0 at
    // time 1. fadeStart belongs between 0 and 1: keys are sorted by time, so 1.5 would place the
    // zero key before the second v key.
    ParticleCurveFloat ParticleCurveFloat::HoldThenFade(f32 v, f32 fadeStart)
    {
        ParticleCurveFloat c;
        c.AddKey(0, v, 0, 0, Interp::Cubic, Mode::Flat);
        c.AddKey(fadeStart, v, 0, 0, Interp::Cubic, Mode::Flat);
        c.AddKey(1, 0, 0, 0, Interp::Cubic, Mode::Flat);
        return c;
    }

    ParticleCurveFloat ParticleCurveFloat::Pulse(f32 peak, f32 peakTime)
    {
        ParticleCurveFloat c;
        c.AddKey(0, 0, 0, 0, Interp::Cubic, Mode::Flat);
        c.AddKey(peakTime, peak, 0, 0, Interp::Cubic, Mode::Flat);
        c.AddKey(1, 0, 0, 0, Interp::Cubic, Mode::Flat);
        return c;
    }

    Float4 ParticleCurveColor::Evaluate(f32 t) const
    {
        // Colour and alpha stops are separate lists with their own counts, each clamped before it
        // becomes a span length.
        return core::EvaluateColorGradient(
            core::Span<const core::GradientColorStop>(colors, static_cast<usize>(ClampCount(colorCount, kMaxCurveKeys))),
            core::Span<const core::GradientAlphaStop>(alphas, static_cast<usize>(ClampCount(alphaCount, kMaxCurveKeys))),
            interpolation, t);
    }

    void ParticleCurveColor::EvaluateMany(const f32* t, Float4* out, i32 count) const
    {
        core::EvaluateColorGradientBatch(
            core::Span<const core::GradientColorStop>(colors, static_cast<usize>(ClampCount(colorCount, kMaxCurveKeys))),
            core::Span<const core::GradientAlphaStop>(alphas, static_cast<usize>(ClampCount(alphaCount, kMaxCurveKeys))),
            interpolation, t, out, static_cast<usize>(count < 0 ? 0 : count));
    }

    bool ParticleCurveColor::AddColorStop(f32 time, const core::Color& color)
    {
        return SortedInsert(colors, colorCount, core::GradientColorStop{time, color});
    }

    bool ParticleCurveColor::AddAlphaStop(f32 time, f32 alpha)
    {
        return SortedInsert(alphas, alphaCount, core::GradientAlphaStop{time, alpha});
    }

    // Splits one colour into both lists; the colour stop gets alpha 1 because opacity lives in the
    // alpha list. Both inserts run before the results are combined, so false means at least one
    // list was full, and the other may still have taken its stop.
    bool ParticleCurveColor::AddKey(f32 time, const core::Color& c)
    {
        bool color = AddColorStop(time, core::Color(c.r, c.g, c.b, 1.0f));
        bool alpha = AddAlphaStop(time, c.a);
        return color && alpha;
    }

    ParticleCurveColor ParticleCurveColor::Solid(const core::Color& c)
    {
        ParticleCurveColor curve;
        curve.AddKey(0, c);
        return curve;
    }

    ParticleCurveColor ParticleCurveColor::Blend(const core::Color& c0, const core::Color& c1)
    {
        ParticleCurveColor curve;
        curve.AddKey(0, c0);
        curve.AddKey(1, c1);
        return curve;
    }

    // One colour stop is enough because the hue stays fixed; only alpha has a timeline, c.a up to
    // fadeStart and then down to 0 at time 1.
    ParticleCurveColor ParticleCurveColor::FadeOut(const core::Color& c, f32 fadeStart)
    {
        ParticleCurveColor curve;
        curve.AddColorStop(0, core::Color(c.r, c.g, c.b, 1.0f));
        curve.AddAlphaStop(0, c.a);
        curve.AddAlphaStop(fadeStart, c.a);
        curve.AddAlphaStop(1, 0);
        return curve;
    }

    // Writes a position relative to the shape's origin and a direction to go with it. The number
    // of random draws depends on type and emitFromShell, so changing it shifts whatever is drawn
    // later from the same generator.
    void EmissionShape::Sample(core::RandomGenerator& random, Float3& position, Float3& direction) const
    {
        f32 a = Math::Clamp(arc, 0.0f, 1.0f);
        // NaN is the one value unequal to itself; it is replaced here so that it cannot spread
        // through the angle into the position.
        if (a != a)
            a = 0.0f;
        f32 fullArc = a * kParticleTwoPi;
        switch (type)
        {
        case EmissionShapeType::Sphere:
        case EmissionShapeType::Hemisphere:
        {
            // A uniform z between the poles, rather than a uniform polar angle, spreads points
            // evenly over the surface. Here the pole is z, whereas Cone, Ring and Circle lie in
            // the xz plane around y.
            f32 c = type == EmissionShapeType::Sphere ? random.Range(-1.0f, 1.0f) : random.Range(0.0f, 1.0f);
            f32 phi = random.Range(0.0f, fullArc);
            f32 r = radius;
            // The cube root fills the volume evenly: a draw of 0.125 gives half the radius, and
            // the inner ball of that size holds an eighth of the volume.
            if (!emitFromShell)
                r = radius * Math::Pow(random.NextFloat(), 0.33333334f);
            f32 s = Math::Sqrt(1.0f - c * c);
            f32 cp = Math::Cos(phi);
            f32 sp = Math::Sin(phi);
            position = Float3(cp * s * r, sp * s * r, c * r);
            direction = Float3(cp * s, sp * s, c);
            return;
        }
        case EmissionShapeType::Box:
        {
            // Separate statements fix the draw order as x, y, z; inside one constructor call the
            // order of evaluation would be unspecified.
            f32 x = random.Range(-extents.x, extents.x);
            f32 y = random.Range(-extents.y, extents.y);
            f32 z = random.Range(-extents.z, extents.z);
            position = Float3(x, y, z);
            // Within about 0.001 of the centre there is no usable outward direction, so up
            // replaces a division by nearly zero.
            direction = Float3::LengthSquared(position) > 1e-6f ? Float3::Normalized(position) : Float3(0, 1, 0);
            return;
        }
        case EmissionShapeType::Cone:
        {
            f32 phi = random.Range(0.0f, fullArc);
            // The square root fills the disc evenly: a draw of 0.25 gives half the radius, which
            // encloses a quarter of the area. emitFromShell has no effect on a cone.
            f32 r = radius * Math::Sqrt(random.NextFloat());
            f32 cp = Math::Cos(phi);
            f32 sp = Math::Sin(phi);
            f32 sa = Math::Sin(angle);
            position = Float3(cp * r, 0.0f, sp * r);
            // The tilt is the full angle in radians wherever the point lies on the disc; angle 0
            // sends everything straight up.
            direction = Float3::Normalized(Float3(cp * sa, Math::Cos(angle), sp * sa));
            return;
        }
        case EmissionShapeType::Ring:
        case EmissionShapeType::Circle:
        {
            f32 phi = random.Range(0.0f, fullArc);
            f32 r = radius;
            // A ring stays on its radius whatever emitFromShell says, so it makes one draw where a
            // filled circle makes two.
            if (type == EmissionShapeType::Circle && !emitFromShell)
                r = radius * Math::Sqrt(random.NextFloat());
            position = Float3(Math::Cos(phi) * r, 0.0f, Math::Sin(phi) * r);
            direction = Float3::LengthSquared(position) > 1e-6f ? Float3::Normalized(position) : Float3(0, 1, 0);
            return;
        }
        case EmissionShapeType::Edge:
            // An edge reuses radius as its half length along x.
            position = Float3(random.Range(-radius, radius), 0.0f, 0.0f);
            direction = Float3(0, 1, 0);
            return;
        default:
            position = Float3();
            direction = Float3(0, 1, 0);
            return;
        }
    }

    EmissionShape EmissionShape::Sphere(f32 radius, bool emitFromShell)
    {
        EmissionShape s;
        s.type = EmissionShapeType::Sphere;
        s.radius = radius;
        s.emitFromShell = emitFromShell;
        return s;
    }

    EmissionShape EmissionShape::Box(Float3 halfExtents)
    {
        EmissionShape s;
        s.type = EmissionShapeType::Box;
        s.extents = halfExtents;
        return s;
    }

    EmissionShape EmissionShape::Cone(f32 radius, f32 angle)
    {
        EmissionShape s;
        s.type = EmissionShapeType::Cone;
        s.radius = radius;
        s.angle = angle;
        return s;
    }

    EmissionShape EmissionShape::Ring(f32 radius)
    {
        EmissionShape s;
        s.type = EmissionShapeType::Ring;
        s.radius = radius;
        return s;
    }

    EmissionShape EmissionShape::Circle(f32 radius, bool emitFromShell)
    {
        EmissionShape s;
        s.type = EmissionShapeType::Circle;
        s.radius = radius;
        s.emitFromShell = emitFromShell;
        return s;
    }

    EmissionShape EmissionShape::Edge(f32 halfLength)
    {
        EmissionShape s;
        s.type = EmissionShapeType::Edge;
        s.radius = halfLength;
        return s;
    }

    // Returns x, y, width and height of one frame as fractions of the sheet, counting frames along
    // a row first. On a 4 x 2 sheet over lifetime, with startFrame 0 and normalizedAge 0.6, f is
    // 4.8 and the frame is 4: column 0, row 1, so the result is (0, 0.5, 0.25, 0.5).
    Float4 FlipbookSettings::FrameRect(f32 normalizedAge, f32 age) const
    {
        // A stored 0 x 0 sheet (or one beyond what editors offer) would leave no frame to show.
        i64 c = ClampCount(columns, 64) < 1 ? 1 : ClampCount(columns, 64);
        i64 r = ClampCount(rows, 64) < 1 ? 1 : ClampCount(rows, 64);
        i64 n = c * r;
        f32 f = overLifetime ? static_cast<f32>(n) * normalizedAge : age * fps;
        i64 i = SaturateToI32(f);
        // The remainder of a negative number is negative in C++, so n is added and the remainder
        // taken again: with 8 frames, -1 becomes 7. The 64-bit sum cannot overflow when i is at
        // the i32 limit.
        i64 frame = (n + (static_cast<i64>(startFrame) + i) % n) % n;
        f32 width = 1.0f / static_cast<f32>(c);
        f32 height = 1.0f / static_cast<f32>(r);
        return {static_cast<f32>(frame % c) * width, static_cast<f32>(frame / c) * height, width, height};
    }

    void SerializeField(core::Serializer& s, const char* key, RangeFloat& value)
    {
        s.Key(key);
        s.Field("min", value.min);
        s.Field("max", value.max);
    }

    void SerializeField(core::Serializer& s, const char* key, RangeFloat2& value)
    {
        s.Key(key);
        core::VectorField(s, "min", value.min);
        core::VectorField(s, "max", value.max);
    }

    void SerializeField(core::Serializer& s, const char* key, RangeColor& value)
    {
        s.Key(key);
        core::VectorField(s, "min", value.min);
        core::VectorField(s, "max", value.max);
    }

    void SerializeField(core::Serializer& s, const char* key, EmissionShape& value)
    {
        s.Key(key);
        SerializeEnum(s, "type", value.type);
        s.Field("radius", value.radius);
        core::VectorField(s, "extents", value.extents);
        s.Field("angle", value.angle);
        s.Field("arc", value.arc);
        s.Field("shell", value.emitFromShell);
    }

    void SerializeField(core::Serializer& s, const char* key, ParticleCurveFloat& value)
    {
        s.Key(key);
        s.Field("keyCount", value.keyCount);
        // Taken after keyCount has passed through the serializer, so a count changed there already
        // bounds this loop.
        i32 n = value.UsedKeys();
        for (i32 i = 0; i < n && s.Ok(); ++i)
        {
            core::CurveKey& k = value.keys[i];
            // Every element uses the same name, so their order is what tells them apart.
            s.Key("key");
            s.BeginObject();
            s.Field("t", k.time);
            s.Field("v", k.value);
            s.Field("in", k.tangentIn);
            s.Field("out", k.tangentOut);
            SerializeEnum(s, "interp", k.interpolation);
            SerializeEnum(s, "mode", k.tangentMode);
            s.EndObject();
        }
    }

    void SerializeField(core::Serializer& s, const char* key, ParticleCurveColor& value)
    {
        s.Key(key);
        SerializeEnum(s, "interpolation", value.interpolation);
        s.Field("colorCount", value.colorCount);
        i32 n = ClampCount(value.colorCount, kMaxCurveKeys);
        for (i32 i = 0; i < n && s.Ok(); ++i)
        {
            core::GradientColorStop& stop = value.colors[i];
            s.Key("color");
            s.BeginObject();
            s.Field("t", stop.time);
            s.Key("c");
            s.BeginObject();
            s.Field("r", stop.color.r);
            s.Field("g", stop.color.g);
            s.Field("b", stop.color.b);
            s.Field("a", stop.color.a);
            s.EndObject();
            s.EndObject();
        }
        s.Field("alphaCount", value.alphaCount);
        // n is computed afresh because the alpha list's length is independent of the colour
        // list's.
        n = ClampCount(value.alphaCount, kMaxCurveKeys);
        for (i32 i = 0; i < n && s.Ok(); ++i)
        {
            s.Key("alpha");
            s.BeginObject();
            s.Field("t", value.alphas[i].time);
            s.Field("a", value.alphas[i].alpha);
            s.EndObject();
        }
    }

    // The shape overloads pass fields without calling Key, unlike SerializeField, so naming the
    // entry is left to the caller.
    void SerializeShape(core::Serializer& s, CollisionPlane& value)
    {
        core::VectorField(s, "normal", value.normal);
        s.Field("distance", value.distance);
    }

    void SerializeShape(core::Serializer& s, CollisionSphere& value)
    {
        core::VectorField(s, "center", value.center);
        s.Field("radius", value.radius);
    }

    void SerializeShape(core::Serializer& s, CollisionBox& value)
    {
        core::VectorField(s, "center", value.center);
        core::VectorField(s, "halfExtents", value.halfExtents);
    }
} // namespace particles
