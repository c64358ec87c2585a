#pragma once
// Small byte-array helpers shared by the readers and writers of this module.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "Net/TcpStream.h"

#include <cstring>

namespace web::detail
{
    inline void AppendBytes(core::Array<u8>& out, const void* data, usize size)
    {
        if (size == 0)
            return;
        usize at = out.Size();
        out.Resize(at + size);
        std::memcpy(out.Data() + at, data, size);
    }

    inline void AppendText(core::Array<u8>& out, core::StringView text)
    {
        AppendBytes(out, text.Data(), text.Size());
    }

    // Drops the first `count` bytes, keeping the rest in order.
    inline void DropFront(core::Array<u8>& bytes, usize count)
    {
        if (count == 0)
            return;
        usize left = bytes.Size() - count;
        if (left > 0)
            std::memmove(bytes.Data(), bytes.Data() + count, left);
        bytes.Resize(left);
    }

    // A buffer read from the front at `position`: empties it once all is read, and drops the read
    // front once it is at least 64 KiB and at least half the buffer, so a reader that never quite
    // catches up keeps its buffer bounded without copying on every read.
    inline void DropConsumed(core::Array<u8>& bytes, usize& position)
    {
        if (position == bytes.Size())
        {
            bytes.Clear();
            position = 0;
        }
        else if (position >= 65536 && position * 2 >= bytes.Size())
        {
            DropFront(bytes, position);
            position = 0;
        }
    }

    // Index of the first occurrence of `needle` in the bytes, or -1.
    inline i64 FindBytes(const u8* data, usize size, const char* needle, usize needleSize, usize from = 0)
    {
        if (needleSize == 0 || size < needleSize)
            return -1;
        for (usize i = from; i + needleSize <= size; ++i)
        {
            if (data[i] == static_cast<u8>(needle[0]) && std::memcmp(data + i, needle, needleSize) == 0)
                return static_cast<i64>(i);
        }
        return -1;
    }
    // Sends a queue from `sendPos` until the socket takes no more, never waiting, and compacts it
    // once most of it went out; false on a failed socket.
    inline bool SendQueued(net::TcpStream& socket, core::Array<u8>& queue, usize& sendPos)
    {
        while (sendPos < queue.Size())
        {
            i64 sent = socket.Send(core::Span<const u8>(queue.Data() + sendPos, queue.Size() - sendPos));
            if (sent < 0)
                return false;
            if (sent == 0)
                break;
            sendPos += static_cast<usize>(sent);
        }
        DropConsumed(queue, sendPos);
        return true;
    }
} // namespace web::detail
