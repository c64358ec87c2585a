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
        if (sendPos == queue.Size())
        {
            queue.Clear();
            sendPos = 0;
        }
        else if (sendPos >= 65536 && sendPos * 2 >= queue.Size())
        {
            DropFront(queue, sendPos);
            sendPos = 0;
        }
        return true;
    }
} // namespace web::detail
