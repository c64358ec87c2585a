/*
 * Gives files, memory, a window of a file and a buffered wrapper the same stream calls. Read and
 * Write return the number of bytes moved, so a caller has to compare it with what it asked for.
 * The file classes hold a platform handle, with -1 meaning not open, and close it on destruction.
 * BufferedStream sits over another stream and keeps one buffer that serves reading or writing in
 * turn, so a change of direction first settles what the buffer holds.
 */
#include "Core/IO/Stream.h"

#include <cstring>
#include <limits>

namespace core
{
    namespace
    {
        // One platform transfer moves a 32-bit count.
        u32 ClampToTransfer(u64 size)
        {
            // A larger request is cut, not refused: asked for 5 GiB, one call moves at most
            // 4294967295 bytes, and the caller sees the short count.
            constexpr u64 kMax = std::numeric_limits<u32>::max();
            return static_cast<u32>(size < kMax ? size : kMax);
        }

        // base + offset as a position, or -1 when it falls below 0 or overflows.
        i64 OffsetFrom(i64 base, i64 offset)
        {
            // -1 can stand for failure since no valid position is negative: base 10 with offset
            // -11 gives -1, and so does a sum past the i64 range.
            i64 target = 0;
            if (__builtin_add_overflow(base, offset, &target) || target < 0)
                return -1;
            return target;
        }

        i64 ToSigned(u64 value)
        {
            constexpr u64 kMax = static_cast<u64>(std::numeric_limits<i64>::max());
            return static_cast<i64>(value < kMax ? value : kMax);
        }
    } // namespace

    // ---------------------------------------------------------------------------------------
    // FileStream

    FileStream::FileStream(StringView path, FileMode mode)
    {
        WideString terminated(path);
        m_handle = platform::OpenFile(terminated.CStr(), mode);
    }

    FileStream::~FileStream()
    {
        if (m_handle != -1)
            platform::CloseFile(m_handle);
    }

    u64 FileStream::Read(void* buffer, u64 size)
    {
        i64 read = platform::ReadFile(m_handle, buffer, ClampToTransfer(size));
        return read < 0 ? 0 : static_cast<u64>(read);
    }

    u64 FileStream::Write(const void* data, u64 size)
    {
        i64 written = platform::WriteFile(m_handle, data, ClampToTransfer(size));
        return written < 0 ? 0 : static_cast<u64>(written);
    }

    i64 FileStream::Seek(i64 offset, SeekOrigin origin)
    {
        return platform::SeekFile(m_handle, offset, origin);
    }

    i64 FileStream::Tell()
    {
        return platform::SeekFile(m_handle, 0, SeekOrigin::Current);
    }

    i64 FileStream::Size()
    {
        return platform::FileSize(m_handle);
    }

    bool FileStream::IsOpen() const
    {
        return m_handle != -1;
    }

    bool FileStream::Flush()
    {
        return platform::FlushFile(m_handle);
    }

    // ---------------------------------------------------------------------------------------
    // MemoryStream

    MemoryStream::MemoryStream(Allocator* allocator) : m_bytes(allocator) {}

    u64 MemoryStream::Read(void* buffer, u64 size)
    {
        // m_position stays at or below the size (Seek refuses more, Write grows the array first,
        // Clear resets both), so this cannot wrap.
        u64 left = m_bytes.Size() - m_position;
        u64 count = size < left ? size : left;
        if (count == 0)
            return 0;
        std::memcpy(buffer, m_bytes.Data() + m_position, count);
        m_position += count;
        return count;
    }

    // Stores all of the bytes or none. With 10 bytes held and the position at 8, writing 4
    // replaces two bytes and adds two, ending at 12.
    u64 MemoryStream::Write(const void* data, u64 size)
    {
        if (size == 0)
            return 0;
        u64 end = 0;
        // Tell and Size report i64, so the end must fit in one.
        if (__builtin_add_overflow(m_position, size, &end) || end > static_cast<u64>(std::numeric_limits<i64>::max()))
            return 0;
        if (end > m_bytes.Size())
        {
            if (end > m_bytes.Capacity())
            {
                // Doubling keeps reallocations few over many small writes: from 64, an end of 200
                // goes through 128 to 256.
                u64 capacity = m_bytes.Capacity() == 0 ? 64 : m_bytes.Capacity();
                // end stays below 2^63, so doubling a capacity below it cannot overflow.
                while (capacity < end)
                    capacity *= 2;
                m_bytes.Reserve(capacity);
                // A failed reservation shows as too little capacity; returning here leaves the
                // bytes and the position as they were.
                if (m_bytes.Capacity() < end)
                    return 0;
            }
            m_bytes.Resize(end);
        }
        std::memcpy(m_bytes.Data() + m_position, data, size);
        m_position = end;
        return size;
    }

    i64 MemoryStream::Seek(i64 offset, SeekOrigin origin)
    {
        i64 base = 0;
        if (origin == SeekOrigin::Current)
            base = static_cast<i64>(m_position);
        else if (origin == SeekOrigin::End)
            base = static_cast<i64>(m_bytes.Size());
        i64 target = OffsetFrom(base, offset);
        // The end itself is a valid target, where Read gives 0 and Write appends.
        if (target < 0 || static_cast<u64>(target) > m_bytes.Size())
            return -1;
        m_position = static_cast<u64>(target);
        return target;
    }

    i64 MemoryStream::Tell()
    {
        return static_cast<i64>(m_position);
    }

    i64 MemoryStream::Size()
    {
        return static_cast<i64>(m_bytes.Size());
    }

    bool MemoryStream::IsOpen() const
    {
        return true;
    }

    Span<const u8> MemoryStream::Data() const
    {
        return m_bytes.AsSpan();
    }

    void MemoryStream::Clear()
    {
        m_bytes.Clear();
        m_position = 0;
    }

    // ---------------------------------------------------------------------------------------
    // FileRangeStream

    FileRangeStream::FileRangeStream(StringView path, u64 offset, u64 length) : m_offset(offset), m_length(length)
    {
        WideString terminated(path);
        m_handle = platform::OpenFile(terminated.CStr(), FileMode::Read);
        if (m_handle == -1)
            return;
        i64 fileSize = platform::FileSize(m_handle);
        u64 end = 0;
        // The whole window must lie in the file when it is opened: offset 80 with length 30 in a
        // 100-byte file ends at 110 and is refused.
        bool fits = fileSize >= 0 && !__builtin_add_overflow(offset, length, &end) && end <= static_cast<u64>(fileSize);
        if (!fits || platform::SeekFile(m_handle, ToSigned(offset), SeekOrigin::Begin) != static_cast<i64>(offset))
        {
            platform::CloseFile(m_handle);
            // Makes IsOpen report false and keeps the destructor from closing the handle again.
            m_handle = -1;
        }
    }

    FileRangeStream::~FileRangeStream()
    {
        if (m_handle != -1)
            platform::CloseFile(m_handle);
    }

    u64 FileRangeStream::Read(void* buffer, u64 size)
    {
        u64 left = m_length - m_position;
        u64 count = size < left ? size : left;
        if (count == 0 || m_handle == -1)
            return 0;
        i64 read = platform::ReadFile(m_handle, buffer, ClampToTransfer(count));
        if (read <= 0)
            return 0;
        // Advances by what was really read, to keep the handle at m_offset + m_position after a
        // short read.
        m_position += static_cast<u64>(read);
        return static_cast<u64>(read);
    }

    u64 FileRangeStream::Write(const void*, u64)
    {
        return 0;
    }

    i64 FileRangeStream::Seek(i64 offset, SeekOrigin origin)
    {
        if (m_handle == -1)
            return -1;
        i64 base = 0;
        if (origin == SeekOrigin::Current)
            base = static_cast<i64>(m_position);
        else if (origin == SeekOrigin::End)
            base = ToSigned(m_length);
        i64 target = OffsetFrom(base, offset);
        if (target < 0 || static_cast<u64>(target) > m_length)
            return -1;
        // The window lies inside the file, so offset + target cannot overflow.
        i64 fileTarget = static_cast<i64>(m_offset + static_cast<u64>(target));
        if (platform::SeekFile(m_handle, fileTarget, SeekOrigin::Begin) != fileTarget)
            return -1;
        // Set after the platform seek has succeeded, so a refused seek leaves the old position.
        m_position = static_cast<u64>(target);
        return target;
    }

    i64 FileRangeStream::Tell()
    {
        return static_cast<i64>(m_position);
    }

    i64 FileRangeStream::Size()
    {
        return ToSigned(m_length);
    }

    bool FileRangeStream::IsOpen() const
    {
        return m_handle != -1;
    }

    // ---------------------------------------------------------------------------------------
    // BufferedStream

    BufferedStream::BufferedStream(Stream* source, usize bufferSize) : m_source(source), m_buffer(DefaultAllocator())
    {
        // At least one byte is asked for, so an empty buffer later means that the allocation
        // failed.
        m_buffer.Resize(bufferSize == 0 ? 1 : bufferSize);
    }

    BufferedStream::~BufferedStream()
    {
        // Pending bytes go out here, so the source must outlive this object.
        Flush();
    }

    void BufferedStream::Flush()
    {
        // While writing, the first m_position bytes are pending. A short write sets m_writeFailed,
        // which makes later Write calls return 0; the buffer is emptied either way.
        if (m_mode == kWriting && m_position != 0 && m_source->Write(m_buffer.Data(), m_position) != m_position)
            m_writeFailed = true;
        m_position = 0;
        m_end = 0;
        m_mode = kIdle;
    }

    // Makes the source's position match what the caller has seen. With 4096 bytes read ahead and
    // 100 delivered, the source moves back 3996.
    void BufferedStream::DropBuffer()
    {
        if (m_mode == kWriting)
            Flush();
        else if (m_mode == kReading && m_end > m_position)
            m_source->Seek(-static_cast<i64>(m_end - m_position), SeekOrigin::Current);
        m_position = 0;
        m_end = 0;
        m_mode = kIdle;
    }

    u64 BufferedStream::Read(void* buffer, u64 size)
    {
        if (m_mode == kWriting)
            Flush();
        m_mode = kReading;
        // Without a buffer (its allocation failed) bytes pass straight through.
        if (m_buffer.IsEmpty())
            return m_source->Read(buffer, size);
        auto* out = static_cast<u8*>(buffer);
        u64 delivered = 0;
        while (delivered < size)
        {
            if (m_position == m_end)
            {
                // The loop refills until the request is met, so a short read from the source does
                // not end it; a read of 0 does.
                m_end = static_cast<usize>(m_source->Read(m_buffer.Data(), m_buffer.Size()));
                m_position = 0;
                if (m_end == 0)
                    break;
            }
            u64 available = m_end - m_position;
            u64 remaining = size - delivered;
            u64 count = remaining < available ? remaining : available;
            std::memcpy(out + delivered, m_buffer.Data() + m_position, count);
            m_position += count;
            delivered += count;
        }
        return delivered;
    }

    u64 BufferedStream::Write(const void* data, u64 size)
    {
        if (m_writeFailed)
            return 0;
        // Unread bytes put the source too far ahead; stepping back makes the write land where the
        // caller stopped reading.
        if (m_mode == kReading)
            DropBuffer();
        // Without a buffer there is no room to fill; looping for room would never end.
        if (m_buffer.IsEmpty())
            return m_source->Write(data, size);
        const auto* in = static_cast<const u8*>(data);
        u64 done = 0;
        while (done < size)
        {
            u64 room = m_buffer.Size() - m_position;
            u64 remaining = size - done;
            u64 count = remaining < room ? remaining : room;
            std::memcpy(m_buffer.Data() + m_position, in + done, count);
            m_position += count;
            done += count;
            m_mode = kWriting;
            // Flushing as soon as the buffer is full leaves room for at least one byte at each
            // pass, so the loop moves on.
            if (m_position == m_buffer.Size())
                Flush();
            if (m_writeFailed)
                return 0;
        }
        return size;
    }

    i64 BufferedStream::Seek(i64 offset, SeekOrigin origin)
    {
        // Must come first: an offset from Current counts from the caller's position, which the
        // source reaches once the buffer is settled.
        DropBuffer();
        return m_source->Seek(offset, origin);
    }

    i64 BufferedStream::Tell()
    {
        // The source is behind the caller by the pending bytes when writing and ahead by the
        // unread ones when reading: at 4096 with 3996 unread the answer is 100.
        i64 tell = m_source->Tell();
        if (m_mode == kWriting)
            return tell + static_cast<i64>(m_position);
        if (m_mode == kReading)
            return tell - static_cast<i64>(m_end - m_position);
        return tell;
    }

    i64 BufferedStream::Size()
    {
        return m_source->Size();
    }

    bool BufferedStream::IsOpen() const
    {
        return m_source->IsOpen();
    }
} // namespace core
