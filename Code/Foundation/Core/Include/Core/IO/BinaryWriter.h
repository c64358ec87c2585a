#pragma once
// Writes raw little-endian values and length-prefixed strings to a stream, with a sticky ok flag.

#include "Core/IO/Stream.h"

#include <type_traits>

namespace core
{
    // A light writer over a stream it does not own; once a write falls short, ok stays false.
    class BinaryWriter
    {
    public:
        // Over `stream`, which must outlive the writer; ok starts true.
        explicit BinaryWriter(Stream* stream) : m_stream(stream) {}

        // Writes size bytes in one stream write (attempted even when ok is already false).
        bool Write(const void* data, u64 size);
        // Writes a raw value in the machine's byte order.
        template <class T>
            requires std::is_arithmetic_v<T>
        bool Write(T value)
        {
            return Write(&value, sizeof(T));
        }
        // Writes the view's size as a u32 (its low 32 bits), then that many bytes.
        bool WriteString(StringView text);
        // Whether every write so far was whole.
        bool Ok() const { return m_ok; }

    private:
        Stream* m_stream;
        bool m_ok = true;
    };
} // namespace core
