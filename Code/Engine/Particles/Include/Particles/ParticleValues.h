#pragma once
// The small value types particle systems are configured with: ranges, float and colour curves over
// a particle's life, emission shapes, collision shapes and the sprite-sheet frame arithmetic.
// All are fixed-size plain values; stored counts are clamped by every reader.

#include "Core/Math/CurveKey.h"
#include "Core/Math/RandomGenerator.h"
#include "Core/Math/Vector.h"
#include "Serialization/Serializer.h"

namespace particles
{
    using core::Float2;
    using core::Float3;
    using core::Float4;

    inline constexpr i32 kMaxCurveKeys = 8;
    inline constexpr i32 kMaxCollisionShapes = 4;
    // 2 pi as the nearest single-precision value.
    inline constexpr f32 kParticleTwoPi = 6.2831855f;

    // A count read from stored data, limited to 0..max.
    constexpr i32 ClampCount(i32 count, i32 max) { return count < 0 ? 0 : (count > max ? max : count); }

    // A float turned into an integer without undefined behaviour: NaN gives 0, values beyond the
    // integer's range saturate, the rest truncate toward zero.
    i32 SaturateToI32(f32 x);
    i64 SaturateToI64(f32 x);

    struct RangeFloat
    {
        f32 min = 0.0f;
        f32 max = 0.0f;
        f32 Lerp(f32 t) const { return min + (max - min) * t; }
    };

    struct RangeFloat2
    {
        Float2 min;
        Float2 max;
        Float2 Lerp(f32 t) const { return {min.x + (max.x - min.x) * t, min.y + (max.y - min.y) * t}; }
    };

    struct RangeColor
    {
        Float4 min{1, 1, 1, 1};
        Float4 max{1, 1, 1, 1};
        Float4 Lerp(f32 t) const
        {
            return {min.x + (max.x - min.x) * t, min.y + (max.y - min.y) * t, min.z + (max.z - min.z) * t,
                    min.w + (max.w - min.w) * t};
        }
    };

    // A key as particle curves make new ones: Linear and Broken (Core's own default is Constant).
    core::CurveKey MakeCurveKey(f32 time = 0.0f, f32 value = 0.0f, f32 tangentIn = 0.0f, f32 tangentOut = 0.0f,
                                core::CurveKeyInterpolation interpolation = core::CurveKeyInterpolation::Linear,
                                core::CurveTangentMode tangentMode = core::CurveTangentMode::Broken);

    // The unscaled cubic Hermite blend of p0, m0, p1, m1 at t.
    f32 HermiteBlend(f32 p0, f32 m0, f32 p1, f32 m1, f32 t);

    // A float curve over normalised age: at most 8 keys in time order.
    struct ParticleCurveFloat
    {
        core::CurveKey keys[kMaxCurveKeys] = {MakeCurveKey(), MakeCurveKey(), MakeCurveKey(), MakeCurveKey(),
                                              MakeCurveKey(), MakeCurveKey(), MakeCurveKey(), MakeCurveKey()};
        i32 keyCount = 0;

        i32 UsedKeys() const { return ClampCount(keyCount, kMaxCurveKeys); }
        bool HasKeys() const { return keyCount > 0; }
        f32 Evaluate(f32 x) const;
        // out[i] = Evaluate(x[i]) for count values.
        void EvaluateMany(const f32* x, f32* out, i32 count) const;
        // Sorted insertion after keys of equal time; false when 8 keys are in use.
        bool InsertKey(const core::CurveKey& key);
        bool AddKey(f32 time, f32 value, f32 tangentIn, f32 tangentOut, core::CurveKeyInterpolation interpolation,
                    core::CurveTangentMode tangentMode);

        static ParticleCurveFloat Constant(f32 v);
        static ParticleCurveFloat Linear(f32 a, f32 b);
        static ParticleCurveFloat Smooth(f32 a, f32 b);
        static ParticleCurveFloat EaseIn(f32 a, f32 b);
        static ParticleCurveFloat EaseOut(f32 a, f32 b);
        static ParticleCurveFloat HoldThenFade(f32 v, f32 fadeStart);
        static ParticleCurveFloat Pulse(f32 peak, f32 peakTime);
    };

    // A colour curve over normalised age: at most 8 colour stops and 8 alpha stops.
    struct ParticleCurveColor
    {
        core::GradientColorStop colors[kMaxCurveKeys] = {
            {0, core::Color(1, 1, 1, 1)}, {0, core::Color(1, 1, 1, 1)}, {0, core::Color(1, 1, 1, 1)},
            {0, core::Color(1, 1, 1, 1)}, {0, core::Color(1, 1, 1, 1)}, {0, core::Color(1, 1, 1, 1)},
            {0, core::Color(1, 1, 1, 1)}, {0, core::Color(1, 1, 1, 1)}};
        i32 colorCount = 0;
        core::GradientAlphaStop alphas[kMaxCurveKeys] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}};
        i32 alphaCount = 0;
        core::GradientInterpolation interpolation = core::GradientInterpolation::Srgb;

        bool HasKeys() const { return colorCount > 0 || alphaCount > 0; }
        Float4 Evaluate(f32 t) const;
        // out[i] = Evaluate(t[i]) for count values.
        void EvaluateMany(const f32* t, Float4* out, i32 count) const;
        bool AddColorStop(f32 time, const core::Color& color);
        bool AddAlphaStop(f32 time, f32 alpha);
        // The colour stop (r, g, b, 1) and the alpha stop a; true only when both were added.
        bool AddKey(f32 time, const core::Color& color);

        static ParticleCurveColor Solid(const core::Color& c);
        static ParticleCurveColor Blend(const core::Color& c0, const core::Color& c1);
        static ParticleCurveColor FadeOut(const core::Color& c, f32 fadeStart);
    };

    enum class EmissionShapeType : u8
    {
        Point = 0,
        Sphere = 1,
        Hemisphere = 2,
        Box = 3,
        Cone = 4,
        Ring = 5,
        Circle = 6,
        Edge = 7,
    };

    struct EmissionShape
    {
        EmissionShapeType type = EmissionShapeType::Point;
        f32 radius = 1.0f;
        Float3 extents{1, 1, 1};
        f32 angle = 0.7853982f;
        f32 arc = 1.0f;
        bool emitFromShell = false;

        // A position relative to the shape's centre and a unit direction; the draws depend on the type.
        void Sample(core::RandomGenerator& random, Float3& position, Float3& direction) const;

        static EmissionShape Sphere(f32 radius, bool emitFromShell);
        static EmissionShape Box(Float3 halfExtents);
        static EmissionShape Cone(f32 radius, f32 angle);
        static EmissionShape Ring(f32 radius);
        static EmissionShape Circle(f32 radius, bool emitFromShell);
        static EmissionShape Edge(f32 halfLength);
    };

    struct CollisionPlane
    {
        Float3 normal{0, 1, 0};
        f32 distance = 0.0f;
    };

    struct CollisionSphere
    {
        Float3 center;
        f32 radius = 1.0f;
    };

    struct CollisionBox
    {
        Float3 center;
        Float3 halfExtents{0.5f, 0.5f, 0.5f};
    };

    // The sprite-sheet animation of billboards.
    struct FlipbookSettings
    {
        bool enabled = false;
        i32 columns = 1;
        i32 rows = 1;
        f32 fps = 0.0f;
        bool overLifetime = true;
        i32 startFrame = 0;

        // {u, v, width, height} of the frame shown at that age. Columns and rows count as 1..64.
        Float4 FrameRect(f32 normalizedAge, f32 age) const;
    };

    // The operations of a fixed-capacity inline array whose count is a separate member: what the
    // reflection exposes for curve keys, gradient stops and collision shapes.
    template <class T, i32 N>
    struct BoundedArrayView
    {
        T* elements;
        i32* count;

        i32 Size() const { return ClampCount(*count, N); }
        // The new element (made by make) at index, or null when full or index > size.
        template <class Make>
        T* Insert(i32 index, Make make)
        {
            i32 size = Size();
            if (size >= N || index < 0 || index > size)
                return nullptr;
            for (i32 i = size; i > index; --i)
                elements[i] = elements[i - 1];
            elements[index] = make();
            *count = size + 1;
            return &elements[index];
        }
        bool Remove(i32 index)
        {
            i32 size = Size();
            if (index < 0 || index >= size)
                return false;
            for (i32 i = index; i + 1 < size; ++i)
                elements[i] = elements[i + 1];
            *count = size - 1;
            return true;
        }
        bool Move(i32 from, i32 to)
        {
            i32 size = Size();
            if (from < 0 || to < 0 || from >= size || to >= size)
                return false;
            for (; from < to; ++from)
                Swap(from, from + 1);
            for (; from > to; --from)
                Swap(from, from - 1);
            return true;
        }

    private:
        void Swap(i32 a, i32 b)
        {
            T t = elements[a];
            elements[a] = elements[b];
            elements[b] = t;
        }
    };

    // The field forms: the key, then the value's own keys with no object around them.
    void SerializeField(core::Serializer& s, const char* key, RangeFloat& value);
    void SerializeField(core::Serializer& s, const char* key, RangeFloat2& value);
    void SerializeField(core::Serializer& s, const char* key, RangeColor& value);
    void SerializeField(core::Serializer& s, const char* key, EmissionShape& value);
    void SerializeField(core::Serializer& s, const char* key, ParticleCurveFloat& value);
    void SerializeField(core::Serializer& s, const char* key, ParticleCurveColor& value);
    // The keys of a shape, inside the object its owner opens.
    void SerializeShape(core::Serializer& s, CollisionPlane& value);
    void SerializeShape(core::Serializer& s, CollisionSphere& value);
    void SerializeShape(core::Serializer& s, CollisionBox& value);
    // An 8-bit enumeration as its stored byte.
    template <class E>
    void SerializeEnum(core::Serializer& s, const char* key, E& value)
    {
        u8 byte = static_cast<u8>(value);
        s.Field(key, byte);
        value = static_cast<E>(byte);
    }
} // namespace particles
