// Mounting a pack of many entries: the mount as it is (one read of the entry table) next to the
// same table read value by value through the range stream, which is what a mount used to cost.

#include "Core/FileSystem/PackFileSystem.h"
#include "Core/IO/BinaryReader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace
{
    // A pack of `count` small entries with 40-60 byte asset paths, written once per count.
    const std::string& PackOf(usize count)
    {
        // Map nodes do not move on insertion, so a reference returned for one count stays valid
        // when packs for other counts are added.
        static std::map<usize, std::string> paths;
        auto found = paths.find(count);
        if (found != paths.end())
            return found->second;
        // The process id keeps simultaneous runs from writing to the same file, and the count
        // keeps the packs of one run apart.
        std::string path = "/tmp/core-pack-benchmark-" + std::to_string(getpid()) + "-" + std::to_string(count) + ".pak";
        core::PackWriter writer;
        const u8 bytes[4] = {1, 2, 3, 4};
        for (usize i = 0; i < count; ++i)
        {
            // Entry 100 becomes Content/Levels/Area3/Props/prop_100.asset, since 100 % 97 is 3.
            // The running number makes every name unique.
            std::string name = "Content/Levels/Area" + std::to_string(i % 97) + "/Props/prop_" + std::to_string(i) + ".asset";
            // Sizes cycle through 0 to 4 bytes, so every fifth entry is empty and none reaches
            // past the four-byte array.
            writer.Add(core::StringView(name.data(), name.size()), core::Span<const u8>(bytes, i % 5));
        }
        if (writer.Write(core::StringView(path.data(), path.size())) != core::ErrorCode::Ok)
            std::abort();
        // Constructed after paths and therefore destroyed before it, so the destructor can still
        // walk the map at normal exit and delete the files.
        static struct Cleanup
        {
            ~Cleanup()
            {
                for (auto& entry : paths)
                    std::remove(entry.second.c_str());
            }
        } cleanup;
        // Returns the string stored in the map, not the local path, which ends here.
        return paths.emplace(count, path).first->second;
    }

    void PackMount(benchmark::State& state)
    {
        // Fetched before the loop, so writing the pack is not timed.
        const std::string& path = PackOf(static_cast<usize>(state.range(0)));
        for (auto _ : state)
        {
            // The pack is a local of the loop body, so its destruction is timed along with the
            // mount.
            core::PackFileSystem pack(core::StringView(path.data(), path.size()));
            if (!pack.IsMounted())
                state.SkipWithError("the pack did not mount");
            benchmark::DoNotOptimize(pack.EntryCount());
        }
        // Counts entries rather than mounts, which makes the rates comparable between pack sizes.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    }

    // The table read with six stream reads per entry, as before the table was read whole.
    void PackMountValueByValue(benchmark::State& state)
    {
        const std::string& path = PackOf(static_cast<usize>(state.range(0)));
        for (auto _ : state)
        {
            core::FileRangeStream stream(core::StringView(path.data(), path.size()), 0,
                                         static_cast<u64>(std::filesystem::file_size(path)));
            core::BinaryReader reader(&stream);
            // Each read advances the stream, so these must follow the order of the fields in the
            // header. Of the five, count bounds the loop and tableOffset places the seek.
            u32 magic = 0, version = 0;
            u64 count = 0, tableOffset = 0, tableSize = 0;
            reader.Read(magic);
            reader.Read(version);
            reader.Read(count);
            reader.Read(tableOffset);
            reader.Read(tableSize);
            stream.Seek(static_cast<i64>(tableOffset), core::SeekOrigin::Begin);
            core::Array<core::PackEntry> entries(core::DefaultAllocator());
            // A u16 length is at most 65535, so any name fits. The buffer is shared by all entries
            // and overwritten by each.
            char name[65536];
            // Checking Ok on every pass ends the loop at the first failed read instead of running
            // on to count.
            for (u64 i = 0; i < count && reader.Ok(); ++i)
            {
                u16 length = 0;
                reader.Read(length);
                reader.Read(name, length);
                core::PackEntry entry;
                reader.Read(entry.offset);
                reader.Read(entry.size);
                reader.Read(entry.secondSize);
                reader.Read(entry.flags);
                entry.name = core::StringView(name, length);
                entries.PushBack(std::move(entry));
            }
            if (!reader.Ok())
                state.SkipWithError("the table did not read");
            benchmark::DoNotOptimize(entries.Size());
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    }
} // namespace

// The argument is the entry count that reaches PackOf through state.range(0). Both benchmarks use
// the same counts, so whichever runs second reuses the file already written.
BENCHMARK(PackMount)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(PackMountValueByValue)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
