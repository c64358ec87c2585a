#pragma once
// Field helpers of the render records' visitors. Arrays read from data are appended element by
// element as they arrive (a stored count never reserves anything), and reading stops at the first
// element after which the serializer reports an error; that element is not appended.

#include "Core/Math/Color.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Vector.h"
#include "Resource/ResourceRef.h"
#include "Serialization/Serializer.h"
#include "Serialization/VectorFields.h"

#include <type_traits>

namespace render::detail
{
    inline bool Reading(const core::Serializer& s) { return s.Mode() == core::SerializeMode::Read; }

    inline void ColorValue(core::Serializer& s, core::Color& c)
    {
        s.BeginObject();
        s.Field("r", c.r);
        s.Field("g", c.g);
        s.Field("b", c.b);
        s.Field("a", c.a);
        s.EndObject();
    }

    inline void FieldColor(core::Serializer& s, const char* name, core::Color& c)
    {
        s.Key(name);
        ColorValue(s, c);
    }

    template <class T>
    void FieldRef(core::Serializer& s, const char* name, resource::ResourceRef<T>& reference)
    {
        s.Key(name);
        reference.Serialize(s);
    }

    // An enumeration through a temporary of Stored (u8 or u32): the field's value is written
    // truncated to the stored width, and a read value is kept whatever its number (an 8-bit field
    // takes the low byte).
    template <class Stored, class E>
    void FieldEnum(core::Serializer& s, const char* name, E& value)
    {
        static_assert(std::is_enum_v<E>);
        using U = std::underlying_type_t<E>;
        Stored stored = static_cast<Stored>(static_cast<U>(value));
        s.Field(name, stored);
        if (Reading(s))
            value = static_cast<E>(static_cast<U>(stored));
    }

    // Count, then each element through `element(serializer, T&)`; reading builds fresh elements
    // from `fresh` and appends each one only when the serializer is still fine after it.
    template <class T, class Element>
    void FieldArray(core::Serializer& s, const char* name, core::Array<T>& values, const T& fresh, Element element)
    {
        s.Key(name);
        u32 count = static_cast<u32>(values.Size());
        s.BeginArray(count);
        if (Reading(s))
        {
            if (!s.Ok())
                count = 0;
            values.Clear();
            for (u32 i = 0; i < count; ++i)
            {
                T value(fresh);
                element(s, value);
                if (!s.Ok())
                    break;
                values.PushBack(std::move(value));
            }
        }
        else
        {
            for (T& value : values)
                element(s, value);
        }
        s.EndArray();
    }

    template <class T>
    void FieldRefArray(core::Serializer& s, const char* name, core::Array<resource::ResourceRef<T>>& values)
    {
        FieldArray(s, name, values, resource::ResourceRef<T>(),
                   [](core::Serializer& serializer, resource::ResourceRef<T>& r) { r.Serialize(serializer); });
    }

    inline void FieldColorArray(core::Serializer& s, const char* name, core::Array<core::Color>& values)
    {
        FieldArray(s, name, values, core::Color(0.0f, 0.0f, 0.0f, 1.0f), &ColorValue);
    }

    // Each transform an inner array of 16 f32, row by row; any other stored count is a read error.
    inline void FieldMatrixArray(core::Serializer& s, const char* name, core::Array<core::Float4x4>& values)
    {
        FieldArray(s, name, values, core::Float4x4(), [](core::Serializer& serializer, core::Float4x4& m) {
            u32 inner = 16;
            serializer.BeginArray(inner);
            if (inner != 16)
                serializer.SetError(core::ErrorCode::InvalidArgument);
            else
                for (u32 i = 0; i < 16 && serializer.Ok(); ++i)
                    serializer.Scalar(m.m[i]);
            serializer.EndArray();
        });
    }

    // Count, then one block of 4 bytes per element where the serializer keeps binary sections, else
    // one u32 per element. The block is taken in pieces as it arrives; a block shorter than count
    // x 4 bytes is a read error and keeps only the whole pieces before it.
    inline void FieldU32Array(core::Serializer& s, const char* name, core::Array<u32>& values)
    {
        constexpr u32 kPiece = 4096;
        if (!s.HasSections())
        {
            FieldArray(s, name, values, 0u, [](core::Serializer& serializer, u32& v) { serializer.Scalar(v); });
            return;
        }
        s.Key(name);
        u32 count = static_cast<u32>(values.Size());
        s.BeginArray(count);
        if (!Reading(s))
        {
            if (count != 0)
                s.Blob(reinterpret_cast<u8*>(values.Data()), static_cast<usize>(count) * 4u);
        }
        else
        {
            if (!s.Ok())
                count = 0;
            values.Clear();
            u32 done = 0;
            while (done < count && s.Ok())
            {
                u32 piece = count - done < kPiece ? count - done : kPiece;
                u32 piecesStart = done;
                values.Resize(static_cast<usize>(done) + piece);
                s.Blob(reinterpret_cast<u8*>(values.Data() + done), static_cast<usize>(piece) * 4u);
                if (!s.Ok())
                {
                    values.Resize(piecesStart);
                    break;
                }
                done += piece;
            }
        }
        s.EndArray();
    }
} // namespace render::detail
