// Mounts the input as a pack (whole and as a range of a larger host file), then opens and reads
// every entry named in its table and lists every directory. The pack reader takes a host path,
// so the input goes into an in-memory file (memfd) reached through /proc/self/fd.
#include "Core/FileSystem/PackFileSystem.h"
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
    // The in-memory host file, created once and rewritten for every input.
    int HostFile()
    {
        static int fd = memfd_create("pack", 0);
        if (fd < 0)
            std::abort();
        return fd;
    }

    u64 LoadU64(const u8* data)
    {
        u64 value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | data[i];
        return value;
    }

    void ReadAll(core::PackFileSystem& pack, core::StringView name)
    {
        (void)pack.Exists(name);
        core::UniquePtr<core::Stream> stream = pack.Open(name, core::FileMode::Read);
        if (!stream)
            return;
        u8 buffer[4096];
        while (stream->Read(buffer, sizeof(buffer)) != 0)
        {
        }
    }

    void ListAll(core::PackFileSystem& pack, core::StringView directory, int depth)
    {
        // Each level costs a pass over the table; the cap keeps the harness itself cheap on names
        // made of many slashes.
        if (depth > 16)
            return;
        core::Array<core::DirectoryEntry> entries(core::DefaultAllocator());
        if (pack.List(directory, entries) != core::ErrorCode::Ok)
            return;
        for (const core::DirectoryEntry& entry : entries)
        {
            core::WideString child(directory);
            if (!directory.IsEmpty())
                child.Append("/");
            child.Append(entry.name.View());
            if (entry.isDirectory)
                ListAll(pack, child.View(), depth + 1);
            else
                ReadAll(pack, child.View());
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    int fd = HostFile();
    if (ftruncate(fd, 0) != 0 || (size != 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);

    // A range starting inside the host file and one reaching past its end.
    {
        core::PackFileSystem inside{core::StringView(path), size / 2, size - size / 2};
        ListAll(inside, core::StringView(""), 0);
        core::PackFileSystem past{core::StringView(path), 1, size + 64};
        ListAll(past, core::StringView(""), 0);
    }

    core::PackFileSystem pack{core::StringView(path)};
    if (!pack.IsMounted())
        return 0;

    // A mounted pack passed the table checks: walk the table to open every entry by its name,
    // including names that no listing reaches (empty components, duplicates).
    u64 tableOffset = LoadU64(data + 16);
    u64 tableSize = LoadU64(data + 24);
    usize at = static_cast<usize>(tableOffset);
    usize end = static_cast<usize>(tableOffset + tableSize);
    for (usize i = 0; i < pack.EntryCount() && at + 2 <= end; ++i)
    {
        usize nameLength = data[at] | (static_cast<usize>(data[at + 1]) << 8);
        at += 2;
        if (nameLength > end - at)
            break;
        core::StringView name(reinterpret_cast<const char*>(data + at), nameLength);
        const core::PackEntry* entry = pack.Find(name);
        if (entry == nullptr)
            std::abort(); // every name of the table must be found again
        ReadAll(pack, name);
        at += nameLength + static_cast<usize>(core::kPackEntryFixedSize - 2);
    }
    ListAll(pack, core::StringView(""), 0);
    (void)pack.Open(core::StringView("missing"), core::FileMode::Read);
    (void)pack.Open(core::StringView(""), core::FileMode::Write);
    return 0;
}
