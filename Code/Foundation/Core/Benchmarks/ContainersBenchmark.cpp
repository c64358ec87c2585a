// HashMap against std::unordered_map (same hash) and absl::flat_hash_map; the "{}" formatter
// against snprintf and fmt.

#include "Core/Containers/HashMap.h"
#include "Core/Text/Format.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>

namespace
{
    struct MurmurHash
    {
        size_t operator()(u64 key) const { return core::HashInteger(key); }
    };

    std::vector<u64> MakeKeys(size_t count, u64 seed)
    {
        std::mt19937_64 random(seed);
        std::vector<u64> keys(count);
        for (u64& key : keys)
            key = random();
        return keys;
    }

    // Half of the probes hit, half miss.
    std::vector<u64> MakeProbes(const std::vector<u64>& keys)
    {
        std::vector<u64> probes = MakeKeys(keys.size(), 99);
        for (size_t i = 0; i < probes.size(); i += 2)
            probes[i] = keys[(i * 7919) % keys.size()];
        return probes;
    }

    template <class Map, class Insert, class Find>
    void RunLookup(benchmark::State& state, Map& map, Insert insert, Find find)
    {
        std::vector<u64> keys = MakeKeys(static_cast<size_t>(state.range(0)), 1);
        for (u64 key : keys)
            insert(map, key);
        std::vector<u64> probes = MakeProbes(keys);
        for (auto _ : state)
        {
            u64 sum = 0;
            for (u64 probe : probes)
                sum += find(map, probe);
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size()));
    }

    void HashMapLookup(benchmark::State& state)
    {
        core::HashMap<u64, u64> map;
        RunLookup(
            state, map, [](auto& m, u64 k) { m.Insert(k, k); },
            [](auto& m, u64 k) {
                const u64* v = m.Find(k);
                return v ? *v : u64{0};
            });
    }
    void StdUnorderedMapLookup(benchmark::State& state)
    {
        std::unordered_map<u64, u64, MurmurHash> map;
        RunLookup(
            state, map, [](auto& m, u64 k) { m.emplace(k, k); },
            [](auto& m, u64 k) {
                auto it = m.find(k);
                return it != m.end() ? it->second : u64{0};
            });
    }
    void AbslFlatHashMapLookup(benchmark::State& state)
    {
        absl::flat_hash_map<u64, u64> map;
        RunLookup(
            state, map, [](auto& m, u64 k) { m.emplace(k, k); },
            [](auto& m, u64 k) {
                auto it = m.find(k);
                return it != m.end() ? it->second : u64{0};
            });
    }
    void AbslFlatHashMapSameHashLookup(benchmark::State& state)
    {
        absl::flat_hash_map<u64, u64, MurmurHash> map;
        RunLookup(
            state, map, [](auto& m, u64 k) { m.emplace(k, k); },
            [](auto& m, u64 k) {
                auto it = m.find(k);
                return it != m.end() ? it->second : u64{0};
            });
    }

    template <class Map, class Insert>
    void RunInsert(benchmark::State& state, Insert insert)
    {
        std::vector<u64> keys = MakeKeys(static_cast<size_t>(state.range(0)), 1);
        for (auto _ : state)
        {
            Map map;
            for (u64 key : keys)
                insert(map, key);
            benchmark::DoNotOptimize(&map);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
    }
    void HashMapInsert(benchmark::State& state)
    {
        RunInsert<core::HashMap<u64, u64>>(state, [](auto& m, u64 k) { m.Insert(k, k); });
    }
    void StdUnorderedMapInsert(benchmark::State& state)
    {
        RunInsert<std::unordered_map<u64, u64, MurmurHash>>(state, [](auto& m, u64 k) { m.emplace(k, k); });
    }
    void AbslFlatHashMapInsert(benchmark::State& state)
    {
        RunInsert<absl::flat_hash_map<u64, u64>>(state, [](auto& m, u64 k) { m.emplace(k, k); });
    }

    // A typical log line: text, an integer, a float and a string.
    constexpr const char* kName = "Textures/Rock_Albedo.png";

    void FormatEngine(benchmark::State& state)
    {
        core::FormatBuffer buffer;
        int i = 0;
        for (auto _ : state)
        {
            buffer.Clear();
            buffer.AppendFormat("Loaded '{}' ({} bytes) in {} ms, id {}", kName, 1048576 + i, 12.25, -42 - i);
            benchmark::DoNotOptimize(buffer.CStr());
            ++i;
        }
    }
    void FormatEngineIntegers(benchmark::State& state)
    {
        core::FormatBuffer buffer;
        u64 i = 0;
        for (auto _ : state)
        {
            buffer.Clear();
            buffer.AppendFormat("{} {} {} {}", i, i * 31, i * 1000003, i ^ 0xdeadbeefull);
            benchmark::DoNotOptimize(buffer.CStr());
            ++i;
        }
    }
    void FormatSnprintf(benchmark::State& state)
    {
        char buffer[256];
        int i = 0;
        for (auto _ : state)
        {
            std::snprintf(buffer, sizeof(buffer), "Loaded '%s' (%d bytes) in %g ms, id %d", kName, 1048576 + i, 12.25, -42 - i);
            benchmark::DoNotOptimize(buffer);
            ++i;
        }
    }
    void FormatFmt(benchmark::State& state)
    {
        fmt::memory_buffer buffer;
        int i = 0;
        for (auto _ : state)
        {
            buffer.clear();
            fmt::format_to(std::back_inserter(buffer), "Loaded '{}' ({} bytes) in {} ms, id {}", kName, 1048576 + i, 12.25, -42 - i);
            benchmark::DoNotOptimize(buffer.data());
            ++i;
        }
    }
    void FormatFmtIntegers(benchmark::State& state)
    {
        fmt::memory_buffer buffer;
        u64 i = 0;
        for (auto _ : state)
        {
            buffer.clear();
            fmt::format_to(std::back_inserter(buffer), "{} {} {} {}", i, i * 31, i * 1000003, i ^ 0xdeadbeefull);
            benchmark::DoNotOptimize(buffer.data());
            ++i;
        }
    }
    void FormatWideString(benchmark::State& state)
    {
        int i = 0;
        for (auto _ : state)
        {
            core::WideString text = core::WideString::Format("Loaded '{}' ({} bytes) in {} ms, id {}", kName, 1048576 + i, 12.25, -42 - i);
            benchmark::DoNotOptimize(text.CStr());
            ++i;
        }
    }
    void FormatFmtString(benchmark::State& state)
    {
        int i = 0;
        for (auto _ : state)
        {
            std::string text = fmt::format("Loaded '{}' ({} bytes) in {} ms, id {}", kName, 1048576 + i, 12.25, -42 - i);
            benchmark::DoNotOptimize(text.data());
            ++i;
        }
    }
} // namespace

BENCHMARK(HashMapLookup)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(StdUnorderedMapLookup)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(AbslFlatHashMapLookup)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(AbslFlatHashMapSameHashLookup)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(HashMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(StdUnorderedMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(AbslFlatHashMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(FormatEngine);
BENCHMARK(FormatSnprintf);
BENCHMARK(FormatFmt);
BENCHMARK(FormatEngineIntegers);
BENCHMARK(FormatFmtIntegers);
BENCHMARK(FormatWideString);
BENCHMARK(FormatFmtString);
