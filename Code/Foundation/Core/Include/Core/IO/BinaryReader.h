#pragma once
// Reads raw little-endian values and length-prefixed strings from a stream, with a sticky ok flag.

#include "Core/IO/Stream.h"

#include <type_traits>

namespace core
{
    // A light reader over a stream it does not own; once a read falls short, ok stays false.
    class BinaryReader
    {
    public:
        // Over `stream`, which must outlive the reader; ok starts true.
        explicit BinaryReader(Stream* stream) : m_stream(stream) {}

        // Reads exactly size bytes; a short read clears ok. After a failure the buffer is zero-filled.
        bool Read(void* buffer, u64 size);
        // Reads a raw value in the machine's byte order.
        template <class T>
            requires std::is_arithmetic_v<T>
        bool Read(T& value)
        {
            return Read(&value, sizeof(T));
        }
        // Whether size bytes may be read: always for at most 4096, else only when they fit what is left.
        bool CanRead(u64 size);
        // Reads a u32 byte length and that many bytes into string (emptied first).
        bool ReadString(WideString& string);
        // Whether every read so far was whole.
        bool Ok() const { return m_ok; }

    private:
        Stream* m_stream;
        bool m_ok = true;
    };
} // namespace core
