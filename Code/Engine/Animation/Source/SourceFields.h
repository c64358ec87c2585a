#pragma once
// The field layouts shared by the animation Source visitors: packed scalar arrays, vectors and
// matrices as objects and inner arrays, records inline in their array, optional keys.

#include "Core/Math/Quaternion.h"
#include "Serialization/Serializer.h"

#include <type_traits>

namespace animation::detail
{
    // Reading never reserves more than this many elements ahead of what has arrived.
    inline constexpr u32 kReserveAhead = 1024;

    inline bool Reading(const core::Serializer& s) { return s.Mode() == core::SerializeMode::Read; }

    // BeginArray with the stored count, taken as 0 once the serializer has failed.
    inline u32 BeginArray(core::Serializer& s, const char* name, usize size)
    {
        s.Key(name);
        u32 count = static_cast<u32>(size);
        s.BeginArray(count);
        if (Reading(s) && !s.Ok())
            count = 0;
        return count;
    }

    // A scalar array: one block where the serializer has sections (taken in pieces on reading, so
    // the array never grows past what arrived), else one scalar per element.
    template <class T>
    void ScalarArray(core::Serializer& s, const char* name, core::Array<T>& values)
    {
        static_assert(std::is_arithmetic_v<T>);
        constexpr usize kPiece = 16384;
        u32 count = BeginArray(s, name, values.Size());
        if (s.HasSections())
        {
            if (!Reading(s))
            {
                if (count != 0)
                    s.Blob(reinterpret_cast<u8*>(values.Data()), static_cast<usize>(count) * sizeof(T));
            }
            else
            {
                values.Clear();
                usize done = 0;
                while (done < count && s.Ok())
                {
                    usize piece = count - done < kPiece ? count - done : kPiece;
                    values.Resize(done + piece);
                    s.Blob(reinterpret_cast<u8*>(values.Data() + done), piece * sizeof(T));
                    done += piece;
                }
                if (!s.Ok())
                    values.Resize(0);
            }
        }
        else if (Reading(s))
        {
            values.Clear();
            values.Reserve(count < kReserveAhead ? count : kReserveAhead);
            for (u32 i = 0; i < count; ++i)
            {
                T value{};
                s.Scalar(value);
                if (!s.Ok())
                    break;
                values.PushBack(value);
            }
        }
        else
        {
            for (usize i = 0; i < values.Size(); ++i)
                s.Scalar(values[i]);
        }
        s.EndArray();
    }

    // Calls element(T&) for every element: written as they are, read into new elements that start
    // as `fresh`; an element after which the serializer failed is dropped and ends the array.
    template <class T, class Visit>
    void ElementArray(core::Serializer& s, const char* name, core::Array<T>& values, const T& fresh, Visit element)
    {
        u32 count = BeginArray(s, name, values.Size());
        if (Reading(s))
        {
            values.Clear();
            values.Reserve(count < kReserveAhead ? count : kReserveAhead);
            for (u32 i = 0; i < count; ++i)
            {
                T value(fresh);
                element(value);
                if (!s.Ok())
                    break;
                values.PushBack(static_cast<T&&>(value));
            }
        }
        else
        {
            for (usize i = 0; i < values.Size(); ++i)
                element(values[i]);
        }
        s.EndArray();
    }

    inline void Components(core::Serializer& s, f32* c, usize n)
    {
        static const char* const kNames[4] = {"x", "y", "z", "w"};
        s.BeginObject();
        for (usize i = 0; i < n; ++i)
            s.Field(kNames[i], c[i]);
        s.EndObject();
    }

    inline void Vector(core::Serializer& s, core::Float2& v)
    {
        f32 c[2] = {v.x, v.y};
        Components(s, c, 2);
        v = core::Float2(c[0], c[1]);
    }
    inline void Vector(core::Serializer& s, core::Float3& v)
    {
        f32 c[3] = {v.x, v.y, v.z};
        Components(s, c, 3);
        v = core::Float3(c[0], c[1], c[2]);
    }
    inline void Vector(core::Serializer& s, core::Float4& v)
    {
        f32 c[4] = {v.x, v.y, v.z, v.w};
        Components(s, c, 4);
        v = core::Float4(c[0], c[1], c[2], c[3]);
    }
    inline void Vector(core::Serializer& s, core::Quaternion& q)
    {
        f32 c[4] = {q.x, q.y, q.z, q.w};
        Components(s, c, 4);
        q = core::Quaternion(c[0], c[1], c[2], c[3]);
    }

    // An array of vectors, each element an object; new elements start at zero (a quaternion at identity).
    template <class V>
    void VectorArray(core::Serializer& s, const char* name, core::Array<V>& values)
    {
        ElementArray(s, name, values, V(), [&s](V& v) { Vector(s, v); });
    }

    // A matrix as an inner array of 16 components in row order; reading keeps the first 16.
    inline void Matrix(core::Serializer& s, core::Float4x4& m)
    {
        u32 count = 16;
        s.BeginArray(count);
        if (Reading(s))
        {
            m = core::Float4x4();
            if (!s.Ok())
                count = 0;
            for (u32 i = 0; i < count && i < 16 && s.Ok(); ++i)
                s.Scalar(m.m[i]);
        }
        else
        {
            for (f32& value : m.m)
                s.Scalar(value);
        }
        s.EndArray();
    }

    inline void GuidArray(core::Serializer& s, const char* name, core::Array<core::Guid>& values)
    {
        ElementArray(s, name, values, core::Guid(), [&s](core::Guid& id) { s.Guid(id); });
    }

    // Written always; read only when the key is still ahead.
    template <class Visit>
    void Optional(core::Serializer& s, const char* name, Visit field)
    {
        if (!Reading(s) || s.HasKey(name))
            field();
    }
} // namespace animation::detail
