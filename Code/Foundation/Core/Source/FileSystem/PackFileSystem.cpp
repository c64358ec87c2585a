/*
 * Reads and writes packs: one file holding a header, the bytes of all items back to back, and a
 * table that names them. Both constructors run Mount, which checks the header and table against
 * the size of the range and fills m_entries. Only a table that passes completely sets m_mounted;
 * until then Open, Exists and List refuse to work. Open copies an entry into a memory stream, so
 * what it returns does not depend on the pack file. On the writing side, Add gathers items and
 * Write builds the whole pack in memory before storing it.
 */
#include "Core/FileSystem/PackFileSystem.h"

#include "Core/FileSystem/Path.h"
#include "Core/IO/BinaryReader.h"
#include "Core/IO/BinaryWriter.h"

#include <cstring>
#include <limits>

namespace core
{
    namespace
    {
        // A zero-filled block of an allocator, freed when it goes out of scope.
        class ScratchBuffer
        {
        public:
            ScratchBuffer(Allocator* allocator, u64 size) : m_allocator(allocator)
            {
                // Data stays null for size zero as well as for a failed allocation, so callers
                // must look at the size to tell the two apart.
                if (size == 0 || size > std::numeric_limits<usize>::max())
                    return;
                m_data = static_cast<u8*>(allocator->Allocate(static_cast<usize>(size), 1));
                if (m_data != nullptr)
                    std::memset(m_data, 0, static_cast<usize>(size));
            }
            ~ScratchBuffer() { m_allocator->Free(m_data); }
            ScratchBuffer(const ScratchBuffer&) = delete;
            ScratchBuffer& operator=(const ScratchBuffer&) = delete;

            u8* Data() const { return m_data; }

        private:
            Allocator* m_allocator;
            u8* m_data = nullptr;
        };

        // Gives 0 when the file cannot be opened or measured, which leaves Mount no header to
        // read.
        u64 HostFileSize(StringView path)
        {
            // The platform call needs a terminated string, which a view does not promise.
            WideString terminated(path);
            platform::FileHandle handle = platform::OpenFile(terminated.CStr(), FileMode::Read);
            if (handle == -1)
                return 0;
            i64 size = platform::FileSize(handle);
            platform::CloseFile(handle);
            return size < 0 ? 0 : static_cast<u64>(size);
        }

        // Reads exactly size bytes, in as many stream reads as it takes; false on a short read.
        bool ReadWhole(Stream& stream, u8* buffer, u64 size)
        {
            u64 done = 0;
            while (done < size)
            {
                u64 read = stream.Read(buffer + done, size - done);
                // A read of zero bytes counts as the end; without this test the loop would never
                // finish on a truncated stream.
                if (read == 0)
                    return false;
                done += read;
            }
            return true;
        }
        // Reads as many of size bytes as the stream gives, in as many reads as it takes.
        u64 ReadUpTo(Stream& stream, u8* buffer, u64 size)
        {
            u64 done = 0;
            while (done < size)
            {
                u64 read = stream.Read(buffer + done, size - done);
                if (read == 0)
                    break;
                done += read;
            }
            return done;
        }

        // An uninitialised block of the default allocator for the entry table; null when the size
        // does not fit memory.
        class TableBuffer
        {
        public:
            // The bytes are not cleared, so only the part that a read has filled may be looked at.
            explicit TableBuffer(u64 size)
            {
                if (size != 0 && size <= std::numeric_limits<usize>::max())
                    m_data = static_cast<u8*>(DefaultAllocator()->Allocate(static_cast<usize>(size), 1));
            }
            ~TableBuffer() { DefaultAllocator()->Free(m_data); }
            TableBuffer(const TableBuffer&) = delete;
            TableBuffer& operator=(const TableBuffer&) = delete;

            u8* Data() const { return m_data; }

        private:
            u8* m_data = nullptr;
        };

        // Little-endian values taken in order from the table bytes in memory.
        struct TableCursor
        {
            const u8* data;
            u64 size;
            u64 position;

            template <class T>
            bool Take(T& value)
            {
                // Position never passes size, so the subtraction cannot wrap. With size 10 and
                // position 6, four bytes are left: a u32 is taken, while a u64 fails and leaves
                // the cursor where it was.
                if (size - position < sizeof(T))
                    return false;
                // Copied byte by byte because names of odd length leave later values unaligned.
                std::memcpy(&value, data + position, sizeof(T));
                position += sizeof(T);
                return true;
            }

            // Hands out a pointer into the table itself, valid only while the table buffer lives.
            bool Skip(u64 count, const u8*& bytes)
            {
                if (size - position < count)
                    return false;
                bytes = data + position;
                position += count;
                return true;
            }
        };
    } // namespace

    PackFileSystem::PackFileSystem(StringView path, Allocator* allocator)
        : m_path(path, allocator), m_allocator(allocator), m_baseOffset(0), m_length(HostFileSize(path)),
          m_entries(DefaultAllocator())
    {
        Mount();
    }

    // Mounts a pack that lies inside a larger file. Offsets in its header and table count from the
    // start of the range, not of the host file.
    PackFileSystem::PackFileSystem(StringView path, u64 baseOffset, u64 length, Allocator* allocator)
        : m_path(path, allocator), m_allocator(allocator), m_baseOffset(baseOffset), m_length(length),
          m_entries(DefaultAllocator())
    {
        Mount();
    }

    void PackFileSystem::Mount()
    {
        FileRangeStream range(m_path, m_baseOffset, m_length);
        if (!range.IsOpen())
            return;
        BinaryReader reader(&range);
        u32 magic = 0;
        u32 version = 0;
        u64 entryCount = 0;
        u64 tableOffset = 0;
        u64 tableSize = 0;
        reader.Read(magic);
        reader.Read(version);
        reader.Read(entryCount);
        reader.Read(tableOffset);
        reader.Read(tableSize);

        i64 rangeSize = range.Size();
        u64 size = rangeSize < 0 ? 0 : static_cast<u64>(rangeSize);
        // The order matters: tableOffset is known not to exceed size before it is subtracted. With
        // size 1000 and tableOffset 900, tableSize may be at most 100. Dividing tableSize, instead
        // of multiplying entryCount, keeps a huge count from overflowing.
        if (!reader.Ok() || magic != kPackMagic || version != kPackVersion || tableOffset < kPackHeaderSize ||
            tableOffset > size || tableSize > size - tableOffset || entryCount > tableSize / kPackEntryFixedSize ||
            range.Seek(static_cast<i64>(tableOffset), SeekOrigin::Begin) < 0)
            return;

        // The table comes in with one read and is parsed in memory; the per-value reads below are
        // only for a table whose records run past its stated size (the range may still hold them).
        // Entries are appended as they are read, so a hostile count reserves nothing.
        u64 next = 0;
        {
            TableBuffer table(entryCount == 0 ? 0 : tableSize);
            // Without a buffer nothing is filled, the first Take fails and the loop further down
            // reads all the entries instead.
            u64 filled = table.Data() == nullptr ? 0 : ReadUpTo(range, table.Data(), tableSize);
            TableCursor cursor{table.Data(), filled, 0};
            for (; next < entryCount; ++next)
            {
                // Remembered so that a record cut off in the middle can be read again from its
                // first byte.
                u64 start = cursor.position;
                u16 nameLength = 0;
                const u8* nameBytes = nullptr;
                PackEntry entry;
                if (!cursor.Take(nameLength) || !cursor.Skip(nameLength, nameBytes) || !cursor.Take(entry.offset) ||
                    !cursor.Take(entry.size) || !cursor.Take(entry.secondSize) || !cursor.Take(entry.flags))
                {
                    cursor.position = start;
                    break;
                }
                // An entry's bytes must lie wholly between the header and the table. With
                // tableOffset 900 and offset 850, size may be at most 50; checking the offset
                // first keeps the subtraction from wrapping. Returning here leaves the pack
                // unmounted, although earlier entries stay in m_entries.
                if (entry.offset < kPackHeaderSize || entry.offset > tableOffset ||
                    entry.size > tableOffset - entry.offset || entry.flags != 0)
                    return;
                entry.name = StringView(reinterpret_cast<const char*>(nameBytes), nameLength);
                m_entries.PushBack(std::move(entry));
            }
            // Filling the buffer moved the range ahead, so it goes back to the first record not
            // yet parsed: with tableOffset 900 and 40 bytes parsed, to 940.
            if (next < entryCount &&
                range.Seek(static_cast<i64>(tableOffset + cursor.position), SeekOrigin::Begin) < 0)
                return;
        }

        for (u64 i = next; i < entryCount; ++i)
        {
            u16 nameLength = 0;
            reader.Read(nameLength);
            ScratchBuffer name(m_allocator, nameLength);
            // An empty name has no buffer and is still valid; only a missing buffer for a
            // non-empty name is a failure.
            if (nameLength != 0 && name.Data() == nullptr)
                return;
            if (nameLength != 0)
                reader.Read(name.Data(), nameLength);
            PackEntry entry;
            reader.Read(entry.offset);
            reader.Read(entry.size);
            reader.Read(entry.secondSize);
            reader.Read(entry.flags);
            if (!reader.Ok() || entry.offset < kPackHeaderSize || entry.offset > tableOffset ||
                entry.size > tableOffset - entry.offset || entry.flags != 0)
                return;
            entry.name = StringView(reinterpret_cast<const char*>(name.Data()), nameLength);
            m_entries.PushBack(std::move(entry));
        }
        m_mounted = true;
    }

    // Walks the entries in table order, so the first of two equal names wins. The pointer refers
    // into m_entries and is not owned by the caller.
    const PackEntry* PackFileSystem::Find(StringView name) const
    {
        for (const PackEntry& entry : m_entries)
        {
            if (entry.name == name)
                return &entry;
        }
        return nullptr;
    }

    UniquePtr<Stream> PackFileSystem::Open(StringView path, FileMode mode)
    {
        UniquePtr<Stream> empty(nullptr, m_allocator);
        if (!m_mounted || mode != FileMode::Read)
            return empty;
        const PackEntry* entry = Find(path);
        if (entry == nullptr || entry->flags != 0)
            return empty;

        // Each call opens its own range, so opens do not share a read position.
        FileRangeStream range(m_path, m_baseOffset, m_length);
        if (range.Seek(static_cast<i64>(entry->offset), SeekOrigin::Begin) < 0)
            return empty;
        ScratchBuffer bytes(m_allocator, entry->size);
        // An empty entry skips both the buffer and the read and ends up as a valid empty stream,
        // not as null.
        if (entry->size != 0 && (bytes.Data() == nullptr || !ReadWhole(range, bytes.Data(), entry->size)))
            return empty;
        UniquePtr<MemoryStream> stream = MakeUnique<MemoryStream>(m_allocator, DefaultAllocator());
        if (!stream)
            return empty;
        if (stream->Write(bytes.Data(), entry->size) != entry->size)
            return empty;
        // Writing left the position at the end; without the rewind the caller's first read would
        // find nothing.
        stream->Seek(0, SeekOrigin::Begin);
        return UniquePtr<Stream>(std::move(stream));
    }

    bool PackFileSystem::Exists(StringView path)
    {
        return m_mounted && Find(path) != nullptr;
    }

    // The pack stores no directories, so they are derived from the entry names. An unknown
    // directory therefore gives Ok and adds nothing.
    ErrorCode PackFileSystem::List(StringView directory, Array<DirectoryEntry>& entries)
    {
        if (!m_mounted)
            return ErrorCode::NotFound;
        for (const PackEntry& entry : m_entries)
        {
            StringView name = entry.name.View();
            StringView rest;
            if (directory.IsEmpty())
            {
                rest = name;
            }
            else
            {
                // For "a", the entry "a/b/c.txt" leaves "b/c.txt", while "ab/c" is skipped because
                // the character after the prefix is not '/'. The size test comes first so that
                // this character exists.
                if (name.Size() <= directory.Size() + 1 || name.SubStr(0, directory.Size()) != directory ||
                    name[directory.Size()] != '/')
                    continue;
                rest = name.SubStr(directory.Size() + 1, name.Size() - directory.Size() - 1);
            }

            usize slash = 0;
            while (slash < rest.Size() && rest[slash] != '/')
                ++slash;
            // No slash left means a file directly in the directory. Otherwise the part before the
            // slash is a subdirectory: "b/c.txt" gives "b".
            if (slash == rest.Size())
            {
                entries.PushBack(DirectoryEntry{WideString(rest, DefaultAllocator()), false});
                continue;
            }
            StringView subdirectory = rest.SubStr(0, slash);
            bool known = false;
            // Several files can share a subdirectory, which must be listed once. Entries the
            // caller passed in count as known too.
            for (const DirectoryEntry& existing : entries)
            {
                if (existing.isDirectory && existing.name == subdirectory)
                {
                    known = true;
                    break;
                }
            }
            if (!known)
                entries.PushBack(DirectoryEntry{WideString(subdirectory, DefaultAllocator()), true});
        }
        return ErrorCode::Ok;
    }

    // Copies the bytes, so the caller's span is needed only during the call. Equal names are not
    // merged: both are stored, and Find returns the earlier one.
    void PackWriter::Add(StringView name, Span<const u8> bytes)
    {
        Item item{WideString(name, DefaultAllocator()), Array<u8>(DefaultAllocator())};
        item.bytes.Reserve(bytes.Size());
        for (u8 byte : bytes)
            item.bytes.PushBack(byte);
        m_items.PushBack(std::move(item));
    }

    ErrorCode PackWriter::Write(StringView target) const
    {
        // The name length is a u16 in the table: a longer name cannot be stored faithfully.
        for (const Item& item : m_items)
        {
            if (item.name.Size() > std::numeric_limits<u16>::max())
                return ErrorCode::InvalidArgument;
        }

        MemoryStream stream(DefaultAllocator());
        BinaryWriter writer(&stream);
        u64 count = m_items.Size();
        auto writeHeader = [&](u64 tableOffset, u64 tableSize) {
            writer.Write(kPackMagic);
            writer.Write(kPackVersion);
            writer.Write(count);
            writer.Write(tableOffset);
            writer.Write(tableSize);
        };
        // Holds the header's place, since the table's position is not known yet. Its fields have
        // fixed sizes, so the later header covers exactly these bytes.
        writeHeader(0, 0);

        Array<u64> offsets(DefaultAllocator());
        offsets.Reserve(m_items.Size());
        for (const Item& item : m_items)
        {
            // Taken before the bytes are written, so it marks their start; an empty item shares
            // its offset with whatever follows.
            offsets.PushBack(static_cast<u64>(stream.Tell()));
            writer.Write(item.bytes.Data(), item.bytes.Size());
        }

        u64 tableOffset = static_cast<u64>(stream.Tell());
        for (usize i = 0; i < m_items.Size(); ++i)
        {
            const Item& item = m_items[i];
            u16 nameLength = static_cast<u16>(item.name.Size());
            u64 size = item.bytes.Size();
            // The field order must match what Mount reads. A record for "a.txt" takes 2 + 5 + 8 +
            // 8 + 8 + 2 = 33 bytes.
            writer.Write(nameLength);
            if (nameLength != 0)
                writer.Write(item.name.CStr(), nameLength);
            writer.Write(offsets[i]);
            writer.Write(size);
            // Fills the secondSize field with the same value.
            writer.Write(size);
            // Mount rejects an entry whose flags are not zero.
            writer.Write(u16{0});
        }
        // Must be taken before the seek, after which Tell no longer gives the end of the table.
        u64 tableEnd = static_cast<u64>(stream.Tell());
        stream.Seek(0, SeekOrigin::Begin);
        writeHeader(tableOffset, tableEnd - tableOffset);

        // Checked before the target is touched, so a failed build leaves an existing pack as it
        // was.
        if (!writer.Ok())
            return ErrorCode::Internal;
        return WriteFileAtomic(target, stream.Data(), DefaultAllocator());
    }
} // namespace core
