/*
 * Moves values between memory and a byte stream as raw bytes, so a reader must ask for the same
 * values in the same order as the writer gave them. The reader and the writer share one proxy, and
 * a section works by pointing that proxy at a memory stream, so the same calls land inside it
 * until the section ends. A written section is buffered because its length goes ahead of its
 * bytes; a read one is loaded whole first. Lengths from the stream are checked before memory is
 * given out, and failures are kept through SetError.
 */
#include "Serialization/BinarySerializer.h"

#include <cstring>

namespace core
{
    namespace
    {
        // Lengths and counts up to this pass without asking the stream what remains.
        constexpr u64 kPlausibleLength = 4096;
        // The largest piece a section or string is read in, so that memory follows the bytes that arrive.
        constexpr u64 kReadPiece = 65536;
    } // namespace

    // Without a target a read gives 0 bytes, which callers take as a short read, while the
    // position calls below answer -1.
    u64 StreamProxy::Read(void* buffer, u64 size)
    {
        return m_target != nullptr ? m_target->Read(buffer, size) : 0;
    }

    u64 StreamProxy::Write(const void* data, u64 size)
    {
        return m_target != nullptr ? m_target->Write(data, size) : 0;
    }

    i64 StreamProxy::Seek(i64 offset, SeekOrigin origin)
    {
        return m_target != nullptr ? m_target->Seek(offset, origin) : -1;
    }

    i64 StreamProxy::Tell()
    {
        return m_target != nullptr ? m_target->Tell() : -1;
    }

    i64 StreamProxy::Size()
    {
        return m_target != nullptr ? m_target->Size() : -1;
    }

    bool StreamProxy::IsOpen() const
    {
        return m_target != nullptr && m_target->IsOpen();
    }

    BinarySerializer::BinarySerializer(Stream* stream, SerializeMode mode)
        : Serializer(mode), m_proxy(stream), m_reader(&m_proxy), m_writer(&m_proxy)
    {
    }

    BinarySerializer::~BinarySerializer()
    {
        // The proxy lets go first: if a section is still open, its target is that section's memory
        // stream, which Clear frees.
        m_proxy.SetTarget(nullptr);
        m_sections.Clear();
    }

    // These sizes are the stored format, so changing one makes existing data unreadable. A value
    // outside the enum gives 0, which Scalar takes as nothing to move.
    usize BinarySerializer::ScalarSize(ScalarKind kind)
    {
        switch (kind)
        {
        case ScalarKind::Bool:
        case ScalarKind::I8:
        case ScalarKind::U8: return 1;
        case ScalarKind::I16:
        case ScalarKind::U16: return 2;
        case ScalarKind::I32:
        case ScalarKind::U32:
        case ScalarKind::F32: return 4;
        case ScalarKind::I64:
        case ScalarKind::U64:
        case ScalarKind::F64: return 8;
        }
        return 0;
    }

    // Succeeds only if the whole size arrives. A size of 0 succeeds without touching the reader,
    // even after an earlier failure.
    bool BinarySerializer::ReadBytes(void* buffer, usize size)
    {
        if (size == 0)
            return true;
        if (!m_reader.Read(buffer, size))
        {
            SetError(ErrorCode::Internal);
            return false;
        }
        return true;
    }

    bool BinarySerializer::WriteBytes(const void* data, usize size)
    {
        if (size == 0)
            return true;
        if (!m_writer.Write(data, size))
        {
            SetError(ErrorCode::Internal);
            return false;
        }
        return true;
    }

    // Stops a damaged length from claiming a huge block. 4096 passes at once and may still run
    // short later; 4097 passes only if the reader says that much can be read.
    bool BinarySerializer::Plausible(u64 length)
    {
        if (length <= kPlausibleLength)
            return true;
        return m_reader.CanRead(length);
    }

    // Appends to out and reads through the proxy rather than the reader, because the proxy tells
    // how many bytes came. A length of 150000 is taken as 65536, 65536 and 18928.
    bool BinarySerializer::ReadInto(u64 length, Array<u8>& out)
    {
        // The reader's sticky flag is honoured: after a failure nothing more is taken.
        if (!m_reader.Ok())
            return false;
        u64 done = 0;
        while (done < length)
        {
            u64 piece = length - done < kReadPiece ? length - done : kReadPiece;
            usize start = out.Size();
            out.Resize(start + static_cast<usize>(piece));
            u64 got = m_proxy.Read(out.Data() + start, piece);
            // Cuts the array back to what came, so no unfilled bytes are left at its end after a
            // short read.
            out.Resize(start + static_cast<usize>(got));
            done += got;
            if (got < piece)
            {
                // Marks the reader failed: the stream is at its end, so this read comes up short too.
                u8 probe = 0;
                m_reader.Read(&probe, 1);
                SetError(ErrorCode::Internal);
                return false;
            }
        }
        return true;
    }

    // The count goes in on write and comes out on read. A refused count comes back as 0, so the
    // caller's element loop does not run.
    void BinarySerializer::BeginArray(u32& count)
    {
        if (Mode() == SerializeMode::Write)
        {
            WriteBytes(&count, sizeof(count));
            return;
        }
        count = 0;
        if (!ReadBytes(&count, sizeof(count)))
            return;
        if (!Plausible(count))
        {
            count = 0;
            SetError(ErrorCode::Internal);
        }
    }

    void BinarySerializer::Scalar(void* value, ScalarKind kind)
    {
        usize size = ScalarSize(kind);
        if (size == 0)
            return;
        if (kind == ScalarKind::Bool)
        {
            // A stored byte other than 0 or 1 still makes a valid bool.
            u8 byte = 0;
            if (Mode() == SerializeMode::Write)
            {
                // Copied as a byte because loading a bool that holds something other than 0 or 1
                // is undefined. The stored byte is then exactly 0 or 1.
                std::memcpy(&byte, value, 1);
                byte = byte != 0 ? 1 : 0;
                WriteBytes(&byte, 1);
                return;
            }
            ReadBytes(&byte, 1);
            *static_cast<bool*>(value) = byte != 0;
            return;
        }
        if (Mode() == SerializeMode::Write)
            WriteBytes(value, size);
        else
            ReadBytes(value, size);
    }

    // Stored as a u32 length and then the characters, with no terminator. A read clears the text
    // before it checks anything, so a failure never leaves the old value; a short read keeps the
    // part that arrived.
    void BinarySerializer::String(WideString& text)
    {
        if (Mode() == SerializeMode::Write)
        {
            u32 length = static_cast<u32>(text.Size());
            if (WriteBytes(&length, sizeof(length)))
                WriteBytes(text.CStr(), length);
            return;
        }
        u32 length = 0;
        bool read = ReadBytes(&length, sizeof(length));
        text.Clear();
        if (!read || length == 0)
            return;
        if (!Plausible(length))
        {
            SetError(ErrorCode::Internal);
            return;
        }
        // Only a length the stream has shown it holds is reserved ahead.
        text.Reserve(length <= kReadPiece ? length : kReadPiece);
        char piece[4096];
        u64 done = 0;
        while (done < length)
        {
            // A length of 10000 is read as 4096, 4096 and 1808 through the stack buffer.
            u64 want = length - done < sizeof(piece) ? length - done : sizeof(piece);
            u64 got = m_proxy.Read(piece, want);
            text.Append(piece, static_cast<usize>(got));
            done += got;
            if (got < want)
            {
                // The read above went around the reader, so this one-byte read lets the reader
                // meet the end of the stream itself.
                u8 probe = 0;
                m_reader.Read(&probe, 1);
                SetError(ErrorCode::Internal);
                return;
            }
        }
    }

    void BinarySerializer::Blob(u8* bytes, usize size)
    {
        if (Mode() == SerializeMode::Write)
            WriteBytes(bytes, size);
        else
            ReadBytes(bytes, size);
    }

    // Stored as 16 bytes, the high half first. A failed read resets the id, whereas the text form
    // in Serializer::Guid leaves it as it was.
    void BinarySerializer::Guid(core::Guid& id)
    {
        u64 halves[2] = {id.high, id.low};
        if (Mode() == SerializeMode::Write)
        {
            WriteBytes(halves, sizeof(halves));
            return;
        }
        if (ReadBytes(halves, sizeof(halves)))
            id = core::Guid(halves[0], halves[1]);
        else
            id = core::Guid();
    }

    void BinarySerializer::BeginSection()
    {
        UniquePtr<MemoryStream> memory = MakeUnique<MemoryStream>(DefaultAllocator(), DefaultAllocator());
        if (!memory)
        {
            SetError(ErrorCode::OutOfMemory);
            return;
        }
        if (Mode() == SerializeMode::Read)
        {
            // The length belongs to the enclosing stream, so it is read before the proxy is
            // pointed at the section.
            u32 length = 0;
            if (ReadBytes(&length, sizeof(length)) && length != 0)
            {
                if (!Plausible(length))
                    SetError(ErrorCode::Internal);
                else
                {
                    Array<u8> buffer;
                    ReadInto(length, buffer);
                    // What arrived is kept; after a short read the reader yields only zeros anyway.
                    memory->Write(buffer.Data(), buffer.Size());
                    // Writing left the position at the end, so without this the section would read
                    // as empty.
                    memory->Seek(0, SeekOrigin::Begin);
                }
            }
        }
        // A section is pushed even when its length is zero, refused or cut short, so the matching
        // EndSection has its own section to pop. The previous target is kept so that sections
        // nest.
        SerializerSection section;
        section.previous = m_proxy.Target();
        section.bytes = std::move(memory);
        // This plain pointer stays valid when the section is moved into the array, since only the
        // owning pointer moves and not the stream.
        m_proxy.SetTarget(section.bytes.Get());
        m_sections.PushBack(std::move(section));
    }

    void BinarySerializer::EndSection()
    {
        if (m_sections.IsEmpty())
            return;
        // Moved out before the pop, so the buffered bytes live until they have been written below.
        SerializerSection section = std::move(m_sections.Back());
        m_sections.PopBack();
        // Restored before the write, so the length and bytes go to the enclosing stream. On read
        // that stream already stands past the whole section, so bytes left unread are skipped.
        m_proxy.SetTarget(section.previous);
        if (Mode() == SerializeMode::Write)
        {
            Span<const u8> bytes = section.bytes->Data();
            u32 length = static_cast<u32>(bytes.Size());
            if (WriteBytes(&length, sizeof(length)))
                WriteBytes(bytes.Data(), bytes.Size());
        }
    }

    // Works only inside a section, whose end marks where the data stops. On read it takes the rest
    // of the innermost one: with 10 bytes held and 4 already read, it gives 6.
    bool BinarySerializer::RawData(Array<u8>& bytes)
    {
        if (m_sections.IsEmpty())
            return false;
        MemoryStream& memory = *m_sections.Back().bytes;
        if (Mode() == SerializeMode::Write)
        {
            if (bytes.IsEmpty())
                return true;
            return WriteBytes(bytes.Data(), bytes.Size());
        }
        i64 size = memory.Size();
        i64 position = memory.Tell();
        usize remaining = position < size ? static_cast<usize>(size - position) : 0;
        bytes.Clear();
        bytes.Resize(remaining);
        if (remaining == 0)
            return true;
        return ReadBytes(bytes.Data(), remaining);
    }

    BinarySerializerHandle::BinarySerializerHandle(Stream& stream, SerializeMode mode) : m_serializer(&stream, mode)
    {
        // Points into the handle itself, so the handle must stay where it was built. The stream is
        // held by address and must outlive the use of the serializer.
        serializer = &m_serializer;
    }

    UniquePtr<SerializerHandle> BinarySerializerFactory(Stream& stream, SerializeMode mode)
    {
        return MakeUnique<BinarySerializerHandle>(DefaultAllocator(), stream, mode);
    }
} // namespace core
