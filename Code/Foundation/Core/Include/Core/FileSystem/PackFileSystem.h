#pragma once
// Content packs ("RPAK", version 1): a read-only mount over a pack file and the writer that
// builds one. Every number in a pack is little-endian.
//
// Layout: a 32-byte header {magic u32, version u32, entry count u64, table offset u64,
// table size u64}, the entries' data, then the entry table, one record per entry:
// {name length u16, name bytes, offset u64, size u64, second size u64, flags u16}.

#include "Core/FileSystem/FileSystem.h"

namespace core
{
    // The pack's magic, the bytes "RPAK".
    constexpr u32 kPackMagic = 0x4B415052;
    // The only pack version there is.
    constexpr u32 kPackVersion = 1;
    // Bytes of the header; no entry data starts before it.
    constexpr u64 kPackHeaderSize = 32;
    // Bytes of an entry record besides its name.
    constexpr u64 kPackEntryFixedSize = 28;

    // One entry of a pack's table.
    struct PackEntry
    {
        WideString name;
        u64 offset = 0;
        u64 size = 0;
        u64 secondSize = 0;
        u16 flags = 0;
    };

    // A pack mounted read-only. The host file is opened only during the mount and each open,
    // so no handle is held between calls; a pack that fails any check is simply not mounted.
    class PackFileSystem final : public FileSystem, public FileLister
    {
    public:
        // Mounts the whole host file as a pack.
        PackFileSystem(StringView path, Allocator* allocator = DefaultAllocator());
        // Mounts the pack stored at [baseOffset, baseOffset + length) of a larger host file.
        PackFileSystem(StringView path, u64 baseOffset, u64 length, Allocator* allocator = DefaultAllocator());

        // Whether the mount succeeded.
        bool IsMounted() const { return m_mounted; }
        // Entries read from the table.
        usize EntryCount() const { return m_entries.Size(); }
        // The first entry whose name equals `name` byte for byte, or null.
        const PackEntry* Find(StringView name) const;

        // The entry's bytes in a MemoryStream at position 0; empty unless mounted, the mode is Read
        // and the entry exists with flags 0.
        UniquePtr<Stream> Open(StringView path, FileMode mode) override;
        // Whether the pack is mounted and holds the entry (directories do not exist in this sense).
        bool Exists(StringView path) override;
        FileLister* Lister() override { return this; }

        // Appends the files and subdirectories directly below `directory`; NotFound when not mounted.
        ErrorCode List(StringView directory, Array<DirectoryEntry>& entries) override;

    private:
        void Mount();

        WideString m_path;
        Allocator* m_allocator;
        u64 m_baseOffset;
        u64 m_length;
        Array<PackEntry> m_entries;
        bool m_mounted = false;
    };

    // Builds a pack from named byte blocks, kept in memory in the order they were added.
    class PackWriter
    {
    public:
        // Appends copies of the name and the bytes.
        void Add(StringView name, Span<const u8> bytes);
        // Writes the pack to the target whole: Ok, the error of WriteFileAtomic, InvalidArgument
        // for a name longer than 65535 bytes, or Internal when building the pack failed.
        ErrorCode Write(StringView target) const;

    private:
        struct Item
        {
            WideString name;
            Array<u8> bytes;
        };

        Array<Item> m_items;
    };
} // namespace core
