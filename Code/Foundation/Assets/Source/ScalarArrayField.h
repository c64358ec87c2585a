/*
 * Moves an array of scalars through a serializer in either direction. BeginArray settles the
 * count, then the mode and HasSections choose how the elements travel. A failed read leaves the
 * array empty, not half filled.
 */
#pragma once
// Arrays of scalars in documents: one raw block where the serializer carries blocks, else one
// scalar per element. Reading never reserves beyond what has actually arrived.

#include "Serialization/Serializer.h"

#include <cstring>

namespace assets::detail
{
    template <class T>
    void ScalarArrayField(core::Serializer& s, const char* name, core::Array<T>& values)
    {
        constexpr usize kChunk = 16384;
        s.Key(name);
        u32 count = static_cast<u32>(values.Size());
        s.BeginArray(count);
        bool reading = s.Mode() == core::SerializeMode::Read;
        if (reading)
        {
            // The count is not relied on once the serializer has failed.
            if (!s.Ok())
                count = 0;
            values.Clear();
            usize done = 0;
            while (done < count && s.Ok())
            {
                // The array grows by one chunk at a time, so a wrong, huge count stops at the
                // first failed piece. A count of 40000 is read as 16384, 16384 and 7232.
                usize piece = count - done < kChunk ? count - done : kChunk;
                values.Resize(done + piece);
                if (s.HasSections())
                    s.Blob(reinterpret_cast<u8*>(values.Data() + done), piece * sizeof(T));
                else
                    for (usize i = 0; i < piece && s.Ok(); ++i)
                        s.Scalar(values[done + i]);
                done += piece;
            }
            if (!s.Ok())
                values.Clear();
        }
        else if (s.HasSections())
        {
            if (count != 0)
                s.Blob(reinterpret_cast<u8*>(values.Data()), values.Size() * sizeof(T));
        }
        else
        {
            for (usize i = 0; i < values.Size(); ++i)
                s.Scalar(values[i]);
        }
        s.EndArray();
    }
} // namespace assets::detail
