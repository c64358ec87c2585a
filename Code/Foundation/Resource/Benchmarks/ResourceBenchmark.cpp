// The get-or-load path of a loaded id (one table lookup and one reference) against the peer, a
// cache of shared pointers in an absl::flat_hash_map; and a burst of queued loads decoded on four
// workers and finalised within per-frame budgets.

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Threading/TaskPool.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

namespace
{
    // Times the resource manager on ids held in memory, with no disk access: Catalog answers
    // lookups by guid, and BlobFactory makes a Blob carrying one number. The two lookup benchmarks
    // fill their tables before timing starts and then walk the same ids in the same order, so
    // their figures can be compared. The burst benchmark builds a new manager for each iteration
    // but keeps the catalog, the factory and the thread pool.
    class Blob : public core::Object
    {
        CORE_REFLECTED_OBJECT(Blob, "bench")
        u64 payload = 0;
    };
    void Blob::DescribeType(core::TypeBuilder<Blob>& type) { type.Base<core::Object>(); }

    class BlobFactory final : public resource::ResourceFactory
    {
    public:
        const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<Blob>(); }
        const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<Blob>(); }
        bool SupportsAsync() const override { return true; }
        core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry&) override
        {
            return core::MakeRef<Blob>(core::DefaultAllocator());
        }
        // Touches only the entry and the new blob, so calls on different workers share no factory
        // state. The product is formed in 64 bits: a low half of 2 gives 5308871522.
        core::Ref<core::RefCounted> Decode(core::AssetEntry& entry) override
        {
            core::Ref<Blob> blob = core::MakeRef<Blob>(core::DefaultAllocator());
            blob->payload = entry.Guid().low * 2654435761u;
            return blob;
        }
        // Decode has already made the finished object, so it is passed on. A named rvalue
        // reference is an lvalue, so std::move is needed to hand over the reference.
        core::Ref<core::RefCounted> Finalize(resource::ResourceManager&, core::Ref<core::RefCounted>&& intermediate) override
        {
            return std::move(intermediate);
        }
    };

    class Catalog final : public core::IAssetCatalog
    {
    public:
        // The ids run from (7, 1) to (7, count), and the map is keyed by the low half alone.
        explicit Catalog(u64 count) : m_root(nullptr, nullptr, core::StringView())
        {
            for (u64 i = 0; i < count; ++i)
                m_entries.emplace(i + 1, std::make_unique<core::AssetEntry>(nullptr, nullptr, core::Guid(7, i + 1), "blob",
                                                                              "bench", "Blob"));
        }
        core::AssetFolder& Root() override { return m_root; }
        core::AssetEntry* FindByPath(core::StringView) override { return nullptr; }
        core::AssetEntry* FindByGuid(const core::Guid& id) override
        {
            auto found = m_entries.find(id.low);
            // The high half isn't part of the key, so it is checked here; otherwise (8, 1) would
            // find the entry of (7, 1).
            return id.high == 7 && found != m_entries.end() ? found->second.get() : nullptr;
        }
        core::Ref<core::ISerializable> LoadByGuid(const core::Guid&) override { return {}; }

    private:
        core::AssetFolder m_root;
        std::map<u64, std::unique_ptr<core::AssetEntry>> m_entries;
    };

    constexpr u64 kIds = 4096;

    void BM_LoadOfLoadedId_Engine(benchmark::State& state)
    {
        Catalog catalog(kIds);
        BlobFactory factory;
        resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
        manager.AddFactory(&factory);
        // Loading each id once beforehand keeps first-time creation out of the timed loop.
        for (u64 i = 1; i <= kIds; ++i)
            manager.Load(*core::TypeInfoOf<Blob>(), core::Guid(7, i));
        u64 i = 0;
        for (auto _ : state)
        {
            // The low half runs from 1 to 4096 and wraps back to 1, so each request is for an id
            // loaded above.
            core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<Blob>(), core::Guid(7, (i++ % kIds) + 1));
            benchmark::DoNotOptimize(handle.Get());
        }
    }
    BENCHMARK(BM_LoadOfLoadedId_Engine);

    struct GuidHash
    {
        size_t operator()(const core::Guid& id) const { return absl::HashOf(id.high, id.low); }
    };

    void BM_LoadOfLoadedId_AbslSharedPtrCache(benchmark::State& state)
    {
        absl::flat_hash_map<core::Guid, std::shared_ptr<u64>, GuidHash> cache;
        for (u64 i = 1; i <= kIds; ++i)
            cache.emplace(core::Guid(7, i), std::make_shared<u64>(i));
        u64 i = 0;
        for (auto _ : state)
        {
            auto found = cache.find(core::Guid(7, (i++ % kIds) + 1));
            // Copying takes a reference, the counterpart of the handle that the manager returns.
            // The iterator is used unchecked because each id asked for was inserted above.
            std::shared_ptr<u64> copy = found->second;
            benchmark::DoNotOptimize(copy.get());
        }
    }
    BENCHMARK(BM_LoadOfLoadedId_AbslSharedPtrCache);

    // 1024 queued loads on four workers, finalised 2 ms per "frame" until all are published.
    void BM_AsyncBurst_FourWorkers(benchmark::State& state)
    {
        Catalog catalog(1024);
        BlobFactory factory;
        // Made once, so starting the threads isn't timed, and declared before the managers, so it
        // outlives them.
        core::TaskPool pool(core::DefaultAllocator(), 4);
        for (auto _ : state)
        {
            // A manager kept from the previous iteration would already know the 1024 ids, and
            // there would be no burst to measure.
            resource::ResourceManager manager(core::DefaultAllocator(), &catalog, &pool);
            manager.AddFactory(&factory);
            for (u64 i = 1; i <= 1024; ++i)
                manager.LoadAsync(*core::TypeInfoOf<Blob>(), core::Guid(7, i));
            while (manager.InFlightCount() > 0)
                manager.FinalizeCompleted(0.002);
            pool.Pump(core::TaskMessageCallback(), 0);
        }
        // Counts loads rather than iterations, so the reported rate is in loads per second.
        state.SetItemsProcessed(state.iterations() * 1024);
    }
    BENCHMARK(BM_AsyncBurst_FourWorkers)->Unit(benchmark::kMillisecond);
} // namespace
