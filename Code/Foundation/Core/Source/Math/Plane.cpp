#include "Core/Math/Plane.h"

namespace core
{
    Plane Plane::Normalized() const
    {
        f32 length = Math::Sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
        if (length <= 1e-6f)
            return *this;
        f32 r = 1.0f / length;
        return {{normal.x * r, normal.y * r, normal.z * r}, d * r};
    }

    f32 Plane::Normalize()
    {
        f32 length = Float3::Length(normal);
        normal.DivideAssign(length);
        d /= length;
        return length;
    }

    Line3 Plane::IntersectPlane(const Plane& other) const
    {
        Float3 u = Float3::Cross(normal, other.normal);
        Float3 v = Float3::Sub(Float3::Mul(normal, other.d), Float3::Mul(other.normal, d));
        Float3 point = Float3::Div(Float3::Cross(v, u), Float3::LengthSquared(u));
        return {point, u};
    }

    Float3 Plane::IntersectLine(const Line3& line) const
    {
        f32 t = -(Float3::Dot(normal, line.point) + d) / Float3::Dot(normal, line.direction);
        return Float3::Add(line.point, Float3::Mul(line.direction, t));
    }
} // namespace core
