#include "Core/Math/Float3x3.h"
#include "Core/Math/Quaternion.h"

namespace core
{
    Quaternion Quaternion::FromAxisAngle(Float3 axis, f32 radians)
    {
        f32 h = radians * 0.5f;
        f32 s = Math::Sin(h);
        Float3 n = Float3::Normalized(axis);
        return {n.x * s, n.y * s, n.z * s, Math::Cos(h)};
    }

    Quaternion Quaternion::FromYawPitchRoll(f32 yaw, f32 pitch, f32 roll)
    {
        f32 halfYaw = yaw * 0.5f;
        f32 halfPitch = pitch * 0.5f;
        f32 halfRoll = roll * 0.5f;
        f32 cy = Math::Cos(halfYaw);
        f32 sy = Math::Sin(halfYaw);
        f32 cp = Math::Cos(halfPitch);
        f32 sp = Math::Sin(halfPitch);
        f32 cr = Math::Cos(halfRoll);
        f32 sr = Math::Sin(halfRoll);
        return {
            sy * cp * sr + cy * sp * cr,
            sy * cp * cr - cy * sp * sr,
            cy * cp * sr - sy * sp * cr,
            sy * sp * sr + cy * cp * cr,
        };
    }

    Quaternion Quaternion::Mul(const Quaternion& a, const Quaternion& b)
    {
        return {
            a.w * b.x + b.w * a.x + a.y * b.z - a.z * b.y,
            a.w * b.y + b.w * a.y + a.z * b.x - a.x * b.z,
            a.w * b.z + b.w * a.z + a.x * b.y - a.y * b.x,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
        };
    }

    Float3 Quaternion::RotateVector(const Quaternion& q, Float3 v)
    {
        Float3 u(q.x, q.y, q.z);
        f32 w = q.w;
        f32 vScale = w * w - Float3::Dot(u, u);
        f32 uScale = 2.0f * Float3::Dot(u, v);
        Float3 c = Float3::Cross(u, v);
        f32 cScale = 2.0f * w;
        return {
            v.x * vScale + u.x * uScale + c.x * cScale,
            v.y * vScale + u.y * uScale + c.y * cScale,
            v.z * vScale + u.z * uScale + c.z * cScale,
        };
    }

    Quaternion Quaternion::Normalized(const Quaternion& q)
    {
        f32 s = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
        if (s <= 1e-12f)
            return {};
        f32 r = 1.0f / Math::Sqrt(s);
        return {q.x * r, q.y * r, q.z * r, q.w * r};
    }

    Quaternion Quaternion::Inverse(const Quaternion& q)
    {
        f32 s = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
        if (s <= 1e-12f)
            return {};
        f32 r = 1.0f / s;
        return {-q.x * r, -q.y * r, -q.z * r, q.w * r};
    }

    Quaternion Quaternion::Slerp(const Quaternion& a, const Quaternion& bIn, f32 t)
    {
        Quaternion b = bIn;
        f32 d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
        if (d < 0.0f)
        {
            b = {-b.x, -b.y, -b.z, -b.w};
            d = -d;
        }
        if (d > 0.9995f)
        {
            Quaternion r(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
            return Normalized(r);
        }
        f32 theta = Math::Acos(d);
        f32 k = Math::Sin(theta * t) / Math::Sin(theta);
        f32 ka = Math::Cos(theta * t) - k * d;
        return {a.x * ka + b.x * k, a.y * ka + b.y * k, a.z * ka + b.z * k, a.w * ka + b.w * k};
    }

    Float4x4 Transform::ToMatrix() const
    {
        f32 x = rotation.x;
        f32 y = rotation.y;
        f32 z = rotation.z;
        f32 w = rotation.w;
        Float4x4 r;
        r.m[0] = scale.x * (1.0f - 2.0f * (y * y + z * z));
        r.m[1] = scale.x * (2.0f * (x * y + w * z));
        r.m[2] = scale.x * (2.0f * (x * z - w * y));
        r.m[4] = scale.y * (2.0f * (x * y - w * z));
        r.m[5] = scale.y * (1.0f - 2.0f * (x * x + z * z));
        r.m[6] = scale.y * (2.0f * (y * z + w * x));
        r.m[8] = scale.z * (2.0f * (x * z + w * y));
        r.m[9] = scale.z * (2.0f * (y * z - w * x));
        r.m[10] = scale.z * (1.0f - 2.0f * (x * x + y * y));
        r.m[12] = position.x;
        r.m[13] = position.y;
        r.m[14] = position.z;
        r.m[15] = 1.0f;
        return r;
    }

    Transform Transform::FromMatrix(const Float4x4& m)
    {
        Transform t;
        Float4x4::Decompose(m, t.position, t.rotation, t.scale);
        return t;
    }

    Transform Transform::Lerp(const Transform& a, const Transform& b, f32 t)
    {
        Transform r;
        r.position = Float3::Lerp(a.position, b.position, t);
        r.rotation = Quaternion::Slerp(a.rotation, b.rotation, t);
        r.scale = Float3::Lerp(a.scale, b.scale, t);
        return r;
    }

    bool Float4x4::Decompose(const Float4x4& matrix, Float3& translation, Quaternion& rotation, Float3& scale)
    {
        const f32* m = matrix.m;
        translation = Float3(m[12], m[13], m[14]);
        f32 sx = Float3::Length(Float3(m[0], m[1], m[2]));
        f32 sy = Float3::Length(Float3(m[4], m[5], m[6]));
        f32 sz = Float3::Length(Float3(m[8], m[9], m[10]));
        if (sx == 0.0f || sy == 0.0f || sz == 0.0f)
        {
            scale = Float3(1.0f, 1.0f, 1.0f);
            rotation = Quaternion();
            return false;
        }

        Float3x3 upper;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                upper.m[row * 3 + col] = m[row * 4 + col];
        if (Float3x3::Determinant(upper) < 0.0f)
            sz = -sz;

        f32 r00 = m[0] / sx, r01 = m[1] / sx, r02 = m[2] / sx;
        f32 r10 = m[4] / sy, r11 = m[5] / sy, r12 = m[6] / sy;
        f32 r20 = m[8] / sz, r21 = m[9] / sz, r22 = m[10] / sz;

        f32 trace = r00 + r11 + r22;
        if (trace > 0.0f)
        {
            f32 s = Math::Sqrt(trace + 1.0f);
            f32 k = 0.5f / s;
            rotation = Quaternion((r12 - r21) * k, (r20 - r02) * k, (r01 - r10) * k, s * 0.5f);
        }
        else if (r00 >= r11 && r00 >= r22)
        {
            f32 s = Math::Sqrt(1.0f + r00 - r11 - r22);
            f32 k = 0.5f / s;
            rotation = Quaternion(s * 0.5f, (r01 + r10) * k, (r02 + r20) * k, (r12 - r21) * k);
        }
        else if (r11 > r22)
        {
            f32 s = Math::Sqrt(1.0f + r11 - r00 - r22);
            f32 k = 0.5f / s;
            rotation = Quaternion((r01 + r10) * k, s * 0.5f, (r12 + r21) * k, (r20 - r02) * k);
        }
        else
        {
            f32 s = Math::Sqrt(1.0f + r22 - r00 - r11);
            f32 k = 0.5f / s;
            rotation = Quaternion((r02 + r20) * k, (r12 + r21) * k, s * 0.5f, (r01 - r10) * k);
        }
        scale = Float3(sx, sy, sz);
        return true;
    }
} // namespace core
