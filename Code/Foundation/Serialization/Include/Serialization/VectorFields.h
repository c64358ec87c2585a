#pragma once
// Vectors as nested objects keyed "x", "y", "z" and "w": the one layout every stored record uses.

#include "Core/Math/Vector.h"
#include "Serialization/Serializer.h"

namespace core
{
    // A Float2 under the key as {"x", "y"}.
    inline void VectorField(Serializer& s, const char* name, Float2& v)
    {
        s.Key(name);
        s.BeginObject();
        s.Field("x", v.x);
        s.Field("y", v.y);
        s.EndObject();
    }

    // A Float3 under the key as {"x", "y", "z"}.
    inline void VectorField(Serializer& s, const char* name, Float3& v)
    {
        s.Key(name);
        s.BeginObject();
        s.Field("x", v.x);
        s.Field("y", v.y);
        s.Field("z", v.z);
        s.EndObject();
    }

    // A Float4 under the key as {"x", "y", "z", "w"}.
    inline void VectorField(Serializer& s, const char* name, Float4& v)
    {
        s.Key(name);
        s.BeginObject();
        s.Field("x", v.x);
        s.Field("y", v.y);
        s.Field("z", v.z);
        s.Field("w", v.w);
        s.EndObject();
    }
} // namespace core
