// HashMap against std::unordered_map (same hash) and absl::flat_hash_map: u64 finds (also paired in
// one benchmark, see HashMapLookupPaired), inserts,
// find-then-insert (what the peers' insert does), string keys (short names and 40-60 byte
// paths, the map's own FNV-1a beside the hash alone), small maps, iteration and erasing with
// tombstones left behind. The "{}" formatter against snprintf and fmt.

#include "Core/Containers/HashMap.h"
#include "Core/Text/Format.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <random>
#include <unordered_map>
#include <vector>

// Every side's insert and find wrappers are inlined into the timed loops, as a caller's lookup
// is: left to the compiler, a wrapper around a larger inline lookup stays a call, and the
// benchmark would time the call and the table's fields reloaded around it instead of the lookup.
#define BENCH_INLINE __attribute__((always_inline))

namespace
{
    // Runs timed loops over hash maps and text formatters and reports the figures through Google
    // Benchmark. Most map rows pass a pair of small insert and find lambdas to a shared Run
    // template, which builds keys from a fixed seed, fills the map and sums the values found so
    // that the work has a visible result. Seeded generators give the competing maps identical keys
    // and probes, and this hasher gives the peers the engine's integer hash. The formatter rows
    // write the same line, or the same four integers, through different libraries. The
    // registrations at the end choose the sizes, which arrive as state.range.
    struct MurmurHash
    {
        size_t operator()(u64 key) const { return core::HashInteger(key); }
    };

    // The output depends on the count and seed alone, so separate benchmarks that ask for the same
    // pair work on identical keys. Callers use seed 1 for stored keys and 99 for probes, which
    // makes an accidental match between two random 64-bit values very unlikely.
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
        // The vector starts as foreign keys, and the even slots are then overwritten with stored
        // ones. The multiplier scatters the hits away from insertion order: with 8 keys, slots 0,
        // 2, 4 and 6 receive keys 0, 6, 4 and 2. With no keys the loop does not run, so the modulo
        // is never reached.
        std::vector<u64> probes = MakeKeys(keys.size(), 99);
        for (size_t i = 0; i < probes.size(); i += 2)
            probes[i] = keys[(i * 7919) % keys.size()];
        return probes;
    }

    // Hits and misses alternate; the hits are keys drawn at random. The stream is at least 64Ki
    // probes long even for a small map: a sequence the size of a 1000-key map, repeated every
    // iteration, lets the branch predictor learn each probe's outcome by heart (where the key sits
    // in its group), which rewards whichever side branches on that and says nothing about a lookup.
    std::vector<u64> MakeLookupProbes(const std::vector<u64>& keys)
    {
        // 1000 keys give 65536 probes, while 100000 keys give 100000. Because of this minimum the
        // loop below runs even for an empty key vector, where the modulo would divide by zero, so
        // callers must pass at least one key.
        std::vector<u64> probes = MakeKeys(std::max<size_t>(keys.size(), size_t{1} << 16), 99);
        // A second generator with its own seed picks the hits, so the choice of key is independent
        // of the values in the odd slots.
        std::mt19937_64 random(7);
        for (size_t i = 0; i < probes.size(); i += 2)
            probes[i] = keys[random() % keys.size()];
        return probes;
    }

    // The caller owns the map and passes it in empty. It is filled once before the loop over
    // state, so only the finds are timed, on a table that no longer changes.
    template <class Map, class Insert, class Find>
    void RunLookup(benchmark::State& state, Map& map, Insert insert, Find find)
    {
        std::vector<u64> keys = MakeKeys(static_cast<size_t>(state.range(0)), 1);
        for (u64 key : keys)
            insert(map, key);
        std::vector<u64> probes = MakeLookupProbes(keys);
        for (auto _ : state)
        {
            // Adding up the results and handing the sum to DoNotOptimize keeps the compiler from
            // dropping finds whose answers nobody reads.
            u64 sum = 0;
            for (u64 probe : probes)
                sum += find(map, probe);
            benchmark::DoNotOptimize(sum);
        }
        // An item is one probe, not one stored key: the 1000-key row counts 65536 items per
        // iteration. Rates are therefore comparable across map sizes.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size()));
    }

    void HashMapLookup(benchmark::State& state)
    {
        // No hasher is named, so the map uses its default for u64. The value stored equals the
        // key, which makes the sum depend on the entry actually loaded; a miss adds 0.
        core::HashMap<u64, u64> map;
        RunLookup(
            state, map, [](auto& m, u64 k) BENCH_INLINE { m.Insert(k, k); },
            [](auto& m, u64 k) BENCH_INLINE {
                const u64* v = m.Find(k);
                return v ? *v : u64{0};
            });
    }
    void StdUnorderedMapLookup(benchmark::State& state)
    {
        std::unordered_map<u64, u64, MurmurHash> map;
        RunLookup(
            state, map, [](auto& m, u64 k) BENCH_INLINE { m.emplace(k, k); },
            [](auto& m, u64 k) BENCH_INLINE {
                auto it = m.find(k);
                return it != m.end() ? it->second : u64{0};
            });
    }
    // Uses absl's default hash, so this row differs from the engine's in both table and hash
    // function. AbslFlatHashMapSameHashLookup changes only the hash, and the gap between the two
    // absl rows is the effect of that choice.
    void AbslFlatHashMapLookup(benchmark::State& state)
    {
        absl::flat_hash_map<u64, u64> map;
        RunLookup(
            state, map, [](auto& m, u64 k) BENCH_INLINE { m.emplace(k, k); },
            [](auto& m, u64 k) BENCH_INLINE {
                auto it = m.find(k);
                return it != m.end() ? it->second : u64{0};
            });
    }
    void AbslFlatHashMapSameHashLookup(benchmark::State& state)
    {
        absl::flat_hash_map<u64, u64, MurmurHash> map;
        RunLookup(
            state, map, [](auto& m, u64 k) BENCH_INLINE { m.emplace(k, k); },
            [](auto& m, u64 k) BENCH_INLINE {
                auto it = m.find(k);
                return it != m.end() ? it->second : u64{0};
            });
    }

    // Two passes of `find` over every probe, the first warming the caches after the other maps'
    // passes; nanoseconds per probe of the second.
    template <class Map, class Find>
    double TimePass(const Map& map, const std::vector<u64>& probes, Find find)
    {
        // Declared outside the loop because the second pass overwrites it, leaving the start of
        // the pass that counts.
        std::chrono::steady_clock::time_point start;
        for (int pass = 0; pass < 2; ++pass)
        {
            start = std::chrono::steady_clock::now();
            u64 sum = 0;
            for (u64 probe : probes)
                sum += find(map, probe);
            benchmark::DoNotOptimize(sum);
        }
        // Read after the loop, so it spans the second pass alone. A pass of 65536 probes taking
        // 655360 ns returns 10.
        std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / static_cast<double>(probes.size());
    }

    // Takes a copy, so sorting leaves the caller's order alone. For an even count it returns the
    // upper of the two middle values: of four times, the third smallest. The vector must not be
    // empty, since index 0 would then be read.
    double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // The u64 finds of our map, absl's and absl's on the same Murmur hash in one benchmark: each
    // iteration runs a timed pass over the probe stream per map, in an order that rotates, and the
    // counters give each map's median pass and the ratios (absl's time over ours). This machine's
    // speed drifts over minutes, so separate benchmarks can land in different spells; passes that
    // alternate share them.
    void HashMapLookupPaired(benchmark::State& state)
    {
        std::vector<u64> keys = MakeKeys(static_cast<size_t>(state.range(0)), 1);
        core::HashMap<u64, u64> ours;
        // From here a plain use of the name means this variable. A name before :: is looked up
        // among namespaces and types only, so the next declaration still reaches the library.
        absl::flat_hash_map<u64, u64> absl;
        absl::flat_hash_map<u64, u64, MurmurHash> abslMurmur;
        for (u64 key : keys)
        {
            // The three maps receive the same keys in the same order, and all stay alive together,
            // so they compete for the same caches during the passes.
            ours.Insert(key, key);
            absl.emplace(key, key);
            abslMurmur.emplace(key, key);
        }
        std::vector<u64> probes = MakeLookupProbes(keys);
        auto findOurs = [](const core::HashMap<u64, u64>& m, u64 k) BENCH_INLINE {
            const u64* v = m.Find(k);
            return v ? *v : u64{0};
        };
        // Generic over the map type, so one lambda serves both absl maps although their hashers
        // make them different types.
        auto findAbsl = [](const auto& m, u64 k) BENCH_INLINE {
            auto it = m.find(k);
            return it != m.end() ? it->second : u64{0};
        };
        // The three maps answer every probe alike, or the row fails.
        u64 answers[3] = {};
        for (u64 k : probes)
        {
            // A miss adds 1 and a found value of 5 adds 16. The totals may overflow, which is
            // harmless: u64 arithmetic wraps the same way for all three.
            answers[0] += findOurs(ours, k) * 3 + 1;
            answers[1] += findAbsl(absl, k) * 3 + 1;
            answers[2] += findAbsl(abslMurmur, k) * 3 + 1;
        }
        if (answers[0] != answers[1] || answers[0] != answers[2])
        {
            // Returning before the loop over state also keeps Median below from being called on
            // empty vectors.
            state.SkipWithError("the maps answer the probes differently");
            return;
        }
        std::vector<double> times[3];
        size_t round = 0;
        for (auto _ : state)
        {
            for (size_t step = 0; step < 3; ++step)
            {
                // Round 0 runs the maps as 0, 1, 2, round 1 as 1, 2, 0 and round 2 as 2, 0, 1.
                // Over three rounds each map takes each position once, so none is favoured by what
                // ran just before it.
                size_t which = (round + step) % 3;
                if (which == 0)
                    times[0].push_back(TimePass(ours, probes, findOurs));
                else if (which == 1)
                    times[1].push_back(TimePass(absl, probes, findAbsl));
                else
                    times[2].push_back(TimePass(abslMurmur, probes, findAbsl));
            }
            ++round;
        }
        double oursNs = Median(times[0]);
        state.counters["ours_ns"] = oursNs;
        state.counters["absl_ns"] = Median(times[1]);
        state.counters["absl_murmur_ns"] = Median(times[2]);
        // Above 1 means the engine's map was faster: 6 ns for absl against 4 ns here gives 1.5.
        state.counters["ratio"] = Median(times[1]) / oursNs;
        state.counters["murmur_ratio"] = Median(times[2]) / oursNs;
        // Six passes per iteration: three maps, each walked twice by TimePass, with the warming
        // pass counted as well.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size() * 6));
    }

    // Map comes first among the template parameters because it appears in no function argument and
    // must be named by the caller, while Insert is deduced.
    template <class Map, class Insert>
    void RunInsert(benchmark::State& state, Insert insert)
    {
        std::vector<u64> keys = MakeKeys(static_cast<size_t>(state.range(0)), 1);
        for (auto _ : state)
        {
            // Built and destroyed inside the timed loop, so the figure covers growth from empty
            // and the teardown as well as the inserts. Nothing is reserved in advance.
            Map map;
            for (u64 key : keys)
                insert(map, key);
            benchmark::DoNotOptimize(&map);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
    }
    // Calls Insert with no lookup before it. The peers' emplace looks for an existing key first,
    // so HashMapFindThenInsert is the row to hold against them.
    void HashMapInsert(benchmark::State& state)
    {
        RunInsert<core::HashMap<u64, u64>>(state, [](auto& m, u64 k) BENCH_INLINE { m.Insert(k, k); });
    }
    void StdUnorderedMapInsert(benchmark::State& state)
    {
        RunInsert<std::unordered_map<u64, u64, MurmurHash>>(state, [](auto& m, u64 k) BENCH_INLINE { m.emplace(k, k); });
    }
    void AbslFlatHashMapInsert(benchmark::State& state)
    {
        RunInsert<absl::flat_hash_map<u64, u64>>(state, [](auto& m, u64 k) BENCH_INLINE { m.emplace(k, k); });
    }

    // Find, then Insert when absent: the engine's counterpart of the peers' emplace.
    void HashMapFindThenInsert(benchmark::State& state)
    {
        RunInsert<core::HashMap<u64, u64>>(state, [](auto& m, u64 k) BENCH_INLINE {
            // The keys are random and the map starts empty, so nearly every call takes both steps
            // and pays for a find that misses.
            if (m.Find(k) == nullptr)
                m.Insert(k, k);
        });
    }

    // Keys as a loader meets them: short names (kind 0) or 40-60 byte asset paths (kind 1).
    std::vector<std::string> MakeStringKeys(size_t count, int kind, u64 seed)
    {
        std::mt19937_64 random(seed);
        std::vector<std::string> keys(count);
        static const char* const kWords[] = {"Textures", "Meshes", "Levels", "Props", "Characters", "Materials", "Audio", "Shared"};
        for (std::string& key : keys)
        {
            // One random number decides the whole key: remainders pick the first word and the
            // number, and bits from 8 and from 16 upwards pick the second word and the length.
            u64 r = random();
            if (kind == 0)
            {
                // For r = 12 the word is "Characters", cut to 3 + 2 = 5 letters, giving "Chara12".
                // A cut longer than the word keeps it whole. As 100000 is a multiple of both 8 and
                // 5, the number also settles the word and cut, so at most 100000 different short
                // names exist and repeats occur.
                key = std::string(kWords[r % 8]).substr(0, 3 + r % 5) + std::to_string(r % 100000);
                continue;
            }
            key = std::string("Content/") + kWords[r % 8] + "/" + kWords[(r >> 8) % 8] + "/item_" + std::to_string(r % 1000003);
            // Pads to a target of 40 to 60 bytes in steps of four, so it can overshoot: a 32-byte
            // path with target 41 grows to 44.
            while (key.size() < 40 + (r >> 16) % 21)
                key += "_lod";
            // Cuts the key back to the same target, 44 to 41 in that example. The loop has already
            // reached the target, so the fill character is not needed. The suffix is added
            // afterwards, which makes finished paths 46 to 66 bytes long.
            key.resize(40 + (r >> 16) % 21, 'x');
            key += ".asset";
        }
        return keys;
    }

    // Half of the probes hit, half miss (same shape, other seed).
    std::vector<std::string> MakeStringProbes(const std::vector<std::string>& keys, int kind)
    {
        // The kind must match the one used for the keys, so that a missing probe resembles a
        // stored key in length and prefix.
        std::vector<std::string> probes = MakeStringKeys(keys.size(), kind, 99);
        for (size_t i = 0; i < probes.size(); i += 2)
            probes[i] = keys[(i * 7919) % keys.size()];
        return probes;
    }

    // Arguments: key count, key kind.
    void HashMapStringFind(benchmark::State& state)
    {
        int kind = static_cast<int>(state.range(1));
        std::vector<std::string> keys = MakeStringKeys(static_cast<size_t>(state.range(0)), kind, 1);
        // Keys are stored as WideString but looked up through a StringView over the probe's bytes,
        // so the timed loop builds no string object of its own for a lookup.
        core::HashMap<core::WideString, u64> map;
        // The lookup before Insert stores a repeated name only once. The value is 1, so the sum in
        // the timed loop counts the hits.
        for (const std::string& key : keys)
            if (map.Find(core::StringView(key.data(), key.size())) == nullptr)
                map.Insert(core::WideString(core::StringView(key.data(), key.size())), u64{1});
        std::vector<std::string> probes = MakeStringProbes(keys, kind);
        for (auto _ : state)
        {
            u64 sum = 0;
            for (const std::string& probe : probes)
            {
                const u64* value = map.Find(core::StringView(probe.data(), probe.size()));
                sum += value ? *value : 0;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size()));
    }

    // The share of a string find that is the map's FNV-1a alone.
    void HashMapStringHashOnly(benchmark::State& state)
    {
        int kind = static_cast<int>(state.range(1));
        // The keys are needed only to derive the probes. Using the same seed, count and kind as
        // HashMapStringFind makes the hashed strings identical, so the two times can be set
        // against each other.
        std::vector<std::string> keys = MakeStringKeys(static_cast<size_t>(state.range(0)), kind, 1);
        std::vector<std::string> probes = MakeStringProbes(keys, kind);
        for (auto _ : state)
        {
            u64 sum = 0;
            for (const std::string& probe : probes)
                sum += core::Hasher<core::WideString>::Hash(core::StringView(probe.data(), probe.size()));
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size()));
    }

    // The probes are already std::string, the map's key type, so find needs no conversion. emplace
    // leaves an existing entry alone, which handles repeated names without a separate lookup. The
    // hash is absl's own.
    void AbslFlatHashMapStringFind(benchmark::State& state)
    {
        int kind = static_cast<int>(state.range(1));
        std::vector<std::string> keys = MakeStringKeys(static_cast<size_t>(state.range(0)), kind, 1);
        absl::flat_hash_map<std::string, u64> map;
        for (const std::string& key : keys)
            map.emplace(key, 1);
        std::vector<std::string> probes = MakeStringProbes(keys, kind);
        for (auto _ : state)
        {
            u64 sum = 0;
            for (const std::string& probe : probes)
            {
                auto it = map.find(probe);
                sum += it != map.end() ? it->second : 0;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * probes.size()));
    }

    // Many small maps (8-64 entries), each built and probed, as per-object tables are.
    template <class Map, class Insert, class Find>
    void RunSmallMaps(benchmark::State& state, Insert insert, Find find)
    {
        size_t size = static_cast<size_t>(state.range(0));
        std::vector<u64> keys = MakeKeys(size, 1);
        std::vector<u64> probes = MakeProbes(keys);
        for (auto _ : state)
        {
            // A fresh map per iteration puts construction, growth and destruction in the
            // measurement, which weigh heavily at these sizes. Keys and probes are prepared
            // outside it.
            Map map;
            for (u64 key : keys)
                insert(map, key);
            u64 sum = 0;
            for (int round = 0; round < 4; ++round)
                for (u64 probe : probes)
                    sum += find(map, probe);
            benchmark::DoNotOptimize(sum);
        }
        // Five operations per key: one insert and four rounds of finds, as there are as many
        // probes as keys. Size 8 counts 8 + 32 = 40 items.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * size * 5));
    }
    void HashMapSmall(benchmark::State& state)
    {
        RunSmallMaps<core::HashMap<u64, u64>>(
            state,
            [](auto& m, u64 k) BENCH_INLINE {
                // The find before Insert matches the existence check inside the peer's emplace, so
                // both sides do comparable work while building.
                if (m.Find(k) == nullptr)
                    m.Insert(k, k);
            },
            [](auto& m, u64 k) BENCH_INLINE {
                const u64* v = m.Find(k);
                return v ? *v : u64{0};
            });
    }
    void AbslFlatHashMapSmall(benchmark::State& state)
    {
        RunSmallMaps<absl::flat_hash_map<u64, u64>>(
            state, [](auto& m, u64 k) BENCH_INLINE { m.emplace(k, k); },
            [](auto& m, u64 k) BENCH_INLINE {
                auto it = m.find(k);
                return it != m.end() ? it->second : u64{0};
            });
    }

    // A full walk over every entry of a large map.
    template <class Map, class Insert>
    void RunIterate(benchmark::State& state, Insert insert)
    {
        // Only the walk is timed. The loop reads entry.second, so this template fits maps whose
        // entries are pairs; HashMapIterate repeats the same steps because the engine's entries
        // expose value instead.
        std::vector<u64> keys = MakeKeys(static_cast<size_t>(state.range(0)), 1);
        Map map;
        for (u64 key : keys)
            insert(map, key);
        for (auto _ : state)
        {
            u64 sum = 0;
            for (const auto& entry : map)
                sum += entry.second;
            benchmark::DoNotOptimize(sum);
        }
        // Items are counted from the key vector, which equals the number of entries as long as no
        // key repeats.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
    }
    void HashMapIterate(benchmark::State& state)
    {
        std::vector<u64> keys = MakeKeys(static_cast<size_t>(state.range(0)), 1);
        core::HashMap<u64, u64> map;
        for (u64 key : keys)
            map.Insert(key, key);
        for (auto _ : state)
        {
            u64 sum = 0;
            for (const auto& entry : map)
                sum += entry.value;
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
    }
    void AbslFlatHashMapIterate(benchmark::State& state)
    {
        RunIterate<absl::flat_hash_map<u64, u64>>(state, [](auto& m, u64 k) BENCH_INLINE { m.emplace(k, k); });
    }

    // Every other key erased (tombstones stay), then finds over all keys, hit and miss.
    template <class Map, class Insert, class Erase, class Find>
    void RunEraseThenFind(benchmark::State& state, Insert insert, Erase erase, Find find)
    {
        // Filling and erasing happen once, before timing, and the finds do not modify the map, so
        // all iterations see the same partly erased table.
        std::vector<u64> keys = MakeKeys(static_cast<size_t>(state.range(0)), 1);
        Map map;
        for (u64 key : keys)
            insert(map, key);
        // Removes indices 0, 2, 4 and so on: 500 of 1000 keys. The timed walk over the full key
        // vector then alternates a miss on an erased key with a hit on a surviving one.
        for (size_t i = 0; i < keys.size(); i += 2)
            erase(map, keys[i]);
        for (auto _ : state)
        {
            u64 sum = 0;
            for (u64 key : keys)
                sum += find(map, key);
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * keys.size()));
    }
    void HashMapEraseThenFind(benchmark::State& state)
    {
        // The erase lambda carries no inlining attribute because it runs only during the untimed
        // setup.
        RunEraseThenFind<core::HashMap<u64, u64>>(
            state, [](auto& m, u64 k) BENCH_INLINE { m.Insert(k, k); }, [](auto& m, u64 k) { m.Erase(k); },
            [](auto& m, u64 k) BENCH_INLINE {
                const u64* v = m.Find(k);
                return v ? *v : u64{0};
            });
    }
    void AbslFlatHashMapEraseThenFind(benchmark::State& state)
    {
        RunEraseThenFind<absl::flat_hash_map<u64, u64>>(
            state, [](auto& m, u64 k) BENCH_INLINE { m.emplace(k, k); }, [](auto& m, u64 k) { m.erase(k); },
            [](auto& m, u64 k) BENCH_INLINE {
                auto it = m.find(k);
                return it != m.end() ? it->second : u64{0};
            });
    }

    // A typical log line: text, an integer, a float and a string.
    constexpr const char* kName = "Textures/Rock_Albedo.png";

    void FormatEngine(benchmark::State& state)
    {
        core::FormatBuffer buffer;
        int i = 0;
        for (auto _ : state)
        {
            // The buffer outlives the iterations and AppendFormat adds to its end, so without this
            // the text would grow with each round.
            buffer.Clear();
            // The counter changes two of the arguments, so successive lines differ: the first
            // holds 1048576 and -42, the next 1048577 and -43.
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
            // Four unsigned values of different sizes: for i = 2 the line is "2 62 2000006
            // 3735928557". The products may wrap at 64 bits, which is well defined for u64.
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
            // Writes from the start of the array, so nothing needs clearing. %g prints 12.25 in
            // the same form as "{}", which keeps the output equal to the other rows. The first
            // line takes 69 characters, well within the 256 bytes.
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
            // The back inserter appends, so the previous line has to be dropped first. Clearing an
            // fmt buffer keeps its storage, so later rounds reuse it.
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
    // Returns a new string object per iteration, so making and destroying it is part of the time,
    // unlike FormatEngine with its reused buffer. FormatFmtString is the matching row for fmt.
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

// The argument is the key count read as state.range(0). Peers are registered with the same sizes,
// so their rows can be compared line by line.
BENCHMARK(HashMapLookup)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(StdUnorderedMapLookup)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(AbslFlatHashMapLookup)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(AbslFlatHashMapSameHashLookup)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(HashMapLookupPaired)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(HashMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(StdUnorderedMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(AbslFlatHashMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(HashMapFindThenInsert)->Arg(1000)->Arg(100000);
// Registers four rows, both key counts combined with both kinds. The count must come first,
// because the functions read it from range(0) and the kind from range(1).
BENCHMARK(HashMapStringFind)->ArgsProduct({{1000, 100000}, {0, 1}});
BENCHMARK(HashMapStringHashOnly)->ArgsProduct({{1000, 100000}, {0, 1}});
BENCHMARK(AbslFlatHashMapStringFind)->ArgsProduct({{1000, 100000}, {0, 1}});
BENCHMARK(HashMapSmall)->Arg(8)->Arg(16)->Arg(64);
BENCHMARK(AbslFlatHashMapSmall)->Arg(8)->Arg(16)->Arg(64);
BENCHMARK(HashMapIterate)->Arg(1000)->Arg(1000000);
BENCHMARK(AbslFlatHashMapIterate)->Arg(1000)->Arg(1000000);
BENCHMARK(HashMapEraseThenFind)->Arg(1000)->Arg(100000);
BENCHMARK(AbslFlatHashMapEraseThenFind)->Arg(1000)->Arg(100000);
// The formatting rows take no argument, and their functions never read state.range.
BENCHMARK(FormatEngine);
BENCHMARK(FormatSnprintf);
BENCHMARK(FormatFmt);
BENCHMARK(FormatEngineIntegers);
BENCHMARK(FormatFmtIntegers);
BENCHMARK(FormatWideString);
BENCHMARK(FormatFmtString);
