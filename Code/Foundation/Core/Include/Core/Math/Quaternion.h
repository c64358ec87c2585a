#pragma once
// Rotation quaternions and transforms (position, rotation, scale).

#include "Core/Math/Float4x4.h"

namespace core
{
    // Vector part (x, y, z), scalar part w; the identity rotation (0, 0, 0, 1) by default.
    struct Quaternion
    {
        f32 x = 0.0f;
        f32 y = 0.0f;
        f32 z = 0.0f;
        f32 w = 1.0f;

        constexpr Quaternion() = default;
        constexpr Quaternion(f32 x_, f32 y_, f32 z_, f32 w_) : x(x_), y(y_), z(z_), w(w_) {}

        // Rotation by `radians` about `axis` (normalised first; a zero axis gives (0, 0, 0, cos h)).
        static Quaternion FromAxisAngle(Float3 axis, f32 radians);
        // yaw about +Y, pitch about +X, roll about +Z: a vector is rolled, then pitched, then yawed.
        static Quaternion FromYawPitchRoll(f32 yaw, f32 pitch, f32 roll);
        // Hamilton product a (x) b: applied to a vector, b first, then a. Not renormalised.
        static Quaternion Mul(const Quaternion& a, const Quaternion& b);
        // v rotated by q (a non-unit q also scales by its squared length).
        static Float3 RotateVector(const Quaternion& q, Float3 v);
        // Unit quaternion; the identity when the squared length is at most 1e-12.
        static Quaternion Normalized(const Quaternion& q);
        static constexpr Quaternion Conjugate(const Quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }
        // Conjugate divided by the squared length; the identity when that is at most 1e-12.
        static Quaternion Inverse(const Quaternion& q);
        // Spherical interpolation along the shorter arc; t is not clamped.
        static Quaternion Slerp(const Quaternion& a, const Quaternion& b, f32 t);
    };

    // Position, rotation and scale; applied as scale, then rotation, then translation.
    struct Transform
    {
        Float3 position;
        Quaternion rotation;
        Float3 scale{1.0f, 1.0f, 1.0f};

        // Scale x Rotation x Translation (the rotation used as stored).
        Float4x4 ToMatrix() const;
        // Float4x4::Decompose into a transform (the default transform where it gives up).
        static Transform FromMatrix(const Float4x4& m);
        // Position and scale linear, rotation by Quaternion::Slerp; t is not clamped.
        static Transform Lerp(const Transform& a, const Transform& b, f32 t);
    };

    static_assert(sizeof(Quaternion) == 16 && sizeof(Transform) == 40);
} // namespace core
