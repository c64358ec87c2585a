#pragma once
// Serialisation helpers shared by the physics components, settings and assets.

#include "Core/Math/Vector.h"
#include "Serialization/Serializer.h"
#include "Serialization/VectorFields.h"

#include <type_traits>

namespace physics
{
    // An enum stored as its numeric value in one byte.
    template <class E>
    void SerializeEnum(core::Serializer& s, const char* name, E& value)
    {
        static_assert(std::is_enum_v<E> && sizeof(E) == 1);
        u8 raw = static_cast<u8>(value);
        s.Key(name);
        s.Scalar(&raw, core::ScalarKind::U8);
        value = static_cast<E>(raw);
    }

    // An array of plain 4-byte scalars: one raw block where the serializer has sections (taken in
    // pieces on reading, so the array never grows past what arrived), else one scalar per element;
    // reading stops at the first element that fails.
    template <class T>
    void SerializeScalarArray(core::Serializer& s, const char* name, core::Array<T>& values)
    {
        static_assert(sizeof(T) == 4 && std::is_arithmetic_v<T>);
        constexpr usize kPiece = 16384;
        s.Key(name);
        u32 count = static_cast<u32>(values.Size());
        s.BeginArray(count);
        bool reading = s.Mode() == core::SerializeMode::Read;
        if (reading && !s.Ok())
            count = 0;
        if (s.HasSections())
        {
            if (!reading)
            {
                if (count != 0)
                    s.Blob(reinterpret_cast<u8*>(values.Data()), static_cast<usize>(count) * 4u);
            }
            else
            {
                values.Clear();
                usize done = 0;
                while (done < count && s.Ok())
                {
                    usize piece = count - done < kPiece ? count - done : kPiece;
                    values.Resize(done + piece);
                    s.Blob(reinterpret_cast<u8*>(values.Data() + done), piece * 4u);
                    done += piece;
                }
                if (!s.Ok())
                    values.Clear();
            }
            s.EndArray();
            return;
        }
        if (reading)
        {
            values.Clear();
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
} // namespace physics
