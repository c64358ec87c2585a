#pragma once
// Byte streams: the interface every file and memory transfer goes through, and its four
// implementations (a whole host file, a growable memory block, a read-only window of a host
// file, and a buffer in front of another stream).

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Platform/Platform.h"
#include "Core/Text/String.h"

namespace core
{

    // A byte stream. Operations never assert on input: they report through their results.
    class Stream
    {
    public:
        virtual ~Stream() = default;
        // Bytes read into buffer; 0 at the end or on failure.
        virtual u64 Read(void* buffer, u64 size) = 0;
        // Bytes written; 0 on failure.
        virtual u64 Write(const void* data, u64 size) = 0;
        // The new position, or -1 when the target is not allowed (the position is then unchanged).
        virtual i64 Seek(i64 offset, SeekOrigin origin) = 0;
        // The current position.
        virtual i64 Tell() = 0;
        // The size in bytes.
        virtual i64 Size() = 0;
        // Whether the stream is usable.
        virtual bool IsOpen() const = 0;
    };

    // A whole host file; owns its handle (-1 when the open failed).
    class FileStream final : public Stream
    {
    public:
        // Opens the path in the given mode.
        FileStream(StringView path, FileMode mode);
        ~FileStream() override;
        FileStream(const FileStream&) = delete;
        FileStream& operator=(const FileStream&) = delete;

        u64 Read(void* buffer, u64 size) override;
        u64 Write(const void* data, u64 size) override;
        i64 Seek(i64 offset, SeekOrigin origin) override;
        i64 Tell() override;
        i64 Size() override;
        bool IsOpen() const override;
        // Flushes the operating system's buffers of the file; false when that failed.
        bool Flush();

    private:
        platform::FileHandle m_handle;
    };

    // A growable block of bytes; the position never passes the size.
    class MemoryStream final : public Stream
    {
    public:
        // Empty; the byte array lives on `allocator`.
        explicit MemoryStream(Allocator* allocator = DefaultAllocator());

        u64 Read(void* buffer, u64 size) override;
        u64 Write(const void* data, u64 size) override;
        i64 Seek(i64 offset, SeekOrigin origin) override;
        i64 Tell() override;
        i64 Size() override;
        bool IsOpen() const override;

        // The stored bytes; valid until the next write or Clear.
        Span<const u8> Data() const;
        // Size and position 0; the capacity is kept.
        void Clear();
        // Bytes reserved by the array.
        usize Capacity() const { return m_bytes.Capacity(); }

    private:
        Array<u8> m_bytes;
        u64 m_position = 0;
    };

    // A read-only window [offset, offset + length) of a host file; owns its handle.
    class FileRangeStream final : public Stream
    {
    public:
        // Opens the file; closed when it is shorter than the window or the seek to offset misses.
        FileRangeStream(StringView path, u64 offset, u64 length);
        ~FileRangeStream() override;
        FileRangeStream(const FileRangeStream&) = delete;
        FileRangeStream& operator=(const FileRangeStream&) = delete;

        u64 Read(void* buffer, u64 size) override;
        u64 Write(const void* data, u64 size) override;
        i64 Seek(i64 offset, SeekOrigin origin) override;
        i64 Tell() override;
        i64 Size() override;
        bool IsOpen() const override;

    private:
        platform::FileHandle m_handle;
        u64 m_offset;
        u64 m_length;
        u64 m_position = 0;
    };

    // A fixed buffer in front of another stream, which it does not own and which must outlive it.
    class BufferedStream final : public Stream
    {
    public:
        // A zero-filled buffer of bufferSize bytes (1 when 0); idle.
        BufferedStream(Stream* source, usize bufferSize);
        // Flushes pending written bytes; the source is not closed.
        ~BufferedStream() override;
        BufferedStream(const BufferedStream&) = delete;
        BufferedStream& operator=(const BufferedStream&) = delete;

        u64 Read(void* buffer, u64 size) override;
        // Buffers the bytes and returns size; 0 once the source refused part of a flush (from
        // then on for good, so a writer above learns that bytes were lost).
        u64 Write(const void* data, u64 size) override;
        i64 Seek(i64 offset, SeekOrigin origin) override;
        i64 Tell() override;
        // The source's size; pending written bytes are not counted.
        i64 Size() override;
        bool IsOpen() const override;
        // Writes pending bytes to the source and becomes idle; a short write by the source makes
        // every later Write fail.
        void Flush();

    private:
        static constexpr i32 kIdle = 0;
        static constexpr i32 kReading = 1;
        static constexpr i32 kWriting = 2;

        void DropBuffer();

        Stream* m_source;
        Array<u8> m_buffer;
        usize m_position = 0;
        usize m_end = 0;
        i32 m_mode = kIdle;
        bool m_writeFailed = false;
    };
} // namespace core
