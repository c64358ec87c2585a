#pragma once
// The resource manager: one handle per resource id, bound through the content source and the
// factory of the requested product type, with dependency edges, rebinding, deferred releases and
// asynchronous loading on a task pool finalised on the main thread.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Math/Guid.h"
#include "Core/Platform/Stopwatch.h"
#include "Core/Threading/Thread.h"
#include "Resource/ResourceHandle.h"

namespace core
{
    struct TypeInfo;
    class AssetEntry;
    class IAssetCatalog;
    struct AssetChangeSet;
    class Task;
    class TaskPool;
} // namespace core

namespace resource
{
    class ResourceFactory;

    // A replaced or unloaded instance kept alive for a few more ticks.
    struct DeferredRelease
    {
        core::Ref<core::RefCounted> instance;
        i32 ticksLeft = 0;
    };

    // Handle counts of one product type (CollectStats).
    struct ResourceTypeStats
    {
        const core::TypeInfo* type = nullptr;
        u64 loaded = 0;
        u64 loading = 0;
        u64 withoutInstance = 0;
        u64 unreferenced = 0;
    };

    // One queued asynchronous load (owned by the manager).
    struct InFlightLoad
    {
        core::Ref<ResourceHandle> handle;
        core::Guid id;
        core::Ref<core::Task> task;
        bool finished = false;
    };

    // A decoded load waiting for the main thread.
    struct CompletedLoad
    {
        core::Guid id;
        core::Ref<ResourceHandle> handle;
        ResourceFactory* factory = nullptr;
        core::Ref<core::RefCounted> intermediate;
        bool ok = false;
    };

    // Owned by the application; every operation but the workers' decode runs on the main thread
    // (the constructing thread).
    class ResourceManager
    {
    public:
        // The content source and the pool are borrowed; a null pool makes every load synchronous.
        ResourceManager(core::Allocator* allocator, core::IAssetCatalog* contentSource, core::TaskPool* taskPool);
        // Cancels and waits for every in-flight task, then releases everything it holds.
        ~ResourceManager();
        ResourceManager(const ResourceManager&) = delete;
        ResourceManager& operator=(const ResourceManager&) = delete;

        core::IAssetCatalog* Catalog() const { return m_contentSource; }
        bool AsyncLoads() const { return m_asyncLoads; }
        void SetAsyncLoads(bool asyncLoads) { m_asyncLoads = asyncLoads; }
        bool ReportsMissingFactories() const { return m_reportMissingFactories; }
        void SetReportMissingFactories(bool report) { m_reportMissingFactories = report; }
        // Asked when an id has no content entry: true means "not built yet" (a Debug line only).
        void SetBuildPendingQuery(core::Function<bool(const core::Guid&)>&& query);
        // True when a handle exists for the id.
        bool IsKnown(const core::Guid& id) const { return m_handles.Contains(id); }
        bool HasFactory(u64 typeId) const { return m_factories.Contains(typeId); }

        // Get-or-load: never null, never still Loading when it returns.
        core::Ref<ResourceHandle> Load(const core::TypeInfo& productType, const core::Guid& id);
        // Queues the load on the pool when the factory supports it, else binds at once.
        core::Ref<ResourceHandle> LoadAsync(const core::TypeInfo& productType, const core::Guid& id);
        // LoadAsync with the product type found from the entry; null without entry or factory.
        core::Ref<ResourceHandle> LoadAsyncById(const core::Guid& id);
        // Binds the handle synchronously; callers follow it with SettleState.
        void Bind(ResourceHandle& handle, u64 typeId, const core::Guid& id);
        // Rebinds the id and everything that depends on it, each once; true when it has an instance.
        bool Rebind(const core::Guid& id);
        // Completes a pending load, drops the edges and the instance (deferred); state Unavailable.
        void Unload(const core::Guid& id);
        // Drops the instance now, state and edges kept; false for an unknown id.
        bool Evict(const core::Guid& id);
        // Rebinds every changed id (added, modified, removed) that has a handle. A queued decode
        // holds its catalog entry, so a rescan that drops entries must follow a FlushAll.
        void OnAssetsChanged(const core::AssetChangeSet& changes);

        // Maps the factory's product type to it (the last registration wins); null is ignored.
        void AddFactory(ResourceFactory* factory);
        // The factory whose source type has that namespace and name, or null.
        ResourceFactory* FindFactoryBySource(core::StringView typeNamespace, core::StringView typeName) const;
        // The product type of the id's entry through the factory of its source type, or null.
        const core::TypeInfo* ProductTypeOf(const core::Guid& id) const;
        // The content filter for source assets: a factory reads that type straight from source.
        bool AcceptsSource(core::StringView typeNamespace, core::StringView typeName) const;

        // Records that `dependent` loaded `dependency` while it was being built.
        void AddDependency(const core::Guid& dependent, const core::Guid& dependency);
        // Drops the id's outgoing edges.
        void ClearDependencies(const core::Guid& id);
        // The ids that loaded this one while they were being built.
        core::Span<const core::Guid> Dependents(const core::Guid& id) const;

        // Empties the array, then one row per product type.
        void CollectStats(core::Array<ResourceTypeStats>& out) const;
        // Appends every id whose handle has no instance.
        void CollectUnloaded(core::Array<core::Guid>& out) const;
        // One tick: entries released on their eighth tick.
        void CollectDeferredReleases();
        usize DeferredReleaseCount() const { return m_deferredReleases.Size(); }

        // Finishes decoded loads, oldest first, until the budget (seconds) is spent; at least one.
        void FinalizeCompleted(double budgetSeconds);
        // Completes the id's pending load now (called by Load and Unload for a Loading handle).
        void Pump(const core::Guid& id);
        // Waits for and finishes every in-flight load.
        void FlushAll();
        u64 InFlightCount() const { return m_inFlight.Size(); }
        // Decoded loads waiting for the main thread.
        usize WaitingCount();
        // Asserts that the caller is the constructing thread; false (when the hook lets the call
        // go on) means the caller must skip its work.
        bool AssertMainThread() const;

        // Callables for a host: finalise within a budget (true when nothing is in flight), flush,
        // count in-flight loads. Each holds a pointer to this manager.
        core::Function<bool(double)> MakeFinalizeFunction();
        core::Function<void()> MakeFlushFunction();
        core::Function<u64()> MakeInFlightCountFunction();

    private:
        using InFlightPointer = core::UniquePtr<InFlightLoad>;

        bool IsBeingBuilt(const core::Guid& id) const;
        void RefuseCycle(const core::Guid& id) const;
        // The one warning for a factory that built nothing: without it the asset would just be
        // missing from the running game.
        void WarnNothingBuilt(ResourceFactory& factory, core::AssetEntry& entry) const;
        // Warns when the id's handle was made for a product type unrelated to the one asked for
        // (two assets sharing an id, or a reference of the wrong kind): the asker's reference would
        // stay unresolved without a word.
        void WarnIfMadeForAnotherType(const ResourceHandle& handle, const core::TypeInfo& asked, const core::Guid& id) const;
        void DeferRelease(ResourceHandle& handle);
        void Queue(ResourceHandle& handle, u64 typeId, const core::Guid& id);
        void FinishCompleted(CompletedLoad& completed);
        bool RunOneInline();
        void SweepFinished();
        void SettleReport();
        void RebindCascade(const core::Guid& id, core::Array<core::Guid>& visited);

        core::Allocator* m_allocator;
        core::IAssetCatalog* m_contentSource;
        core::HashMap<u64, ResourceFactory*> m_factories;
        core::HashMap<core::Guid, core::Ref<ResourceHandle>> m_handles;
        core::HashMap<core::Guid, core::Array<core::Guid>> m_dependencies;
        core::HashMap<core::Guid, core::Array<core::Guid>> m_dependents;
        core::Array<core::Guid> m_bindStack;
        // Ids named once as having no content instance: every further referrer goes without it quietly.
        core::HashMap<core::Guid, bool> m_missingNamed;
        core::TaskPool* m_taskPool;
        u64 m_mainThreadId;
        bool m_asyncLoads = false;
        bool m_reportMissingFactories = true;
        core::Function<bool(const core::Guid&)> m_buildPendingQuery;
        core::HashMap<core::Guid, InFlightPointer> m_inFlight;
        bool m_burstActive = false;
        u64 m_peakInFlight = 0;
        core::Stopwatch m_burstWatch;
        core::Mutex m_completedMutex;
        core::Array<CompletedLoad> m_completed;
        core::Array<DeferredRelease> m_deferredReleases;
    };

    // Makes every ResourceRef resolve through LoadAsync while it lives.
    class AsyncLoadScope
    {
    public:
        explicit AsyncLoadScope(ResourceManager& manager);
        ~AsyncLoadScope();
        AsyncLoadScope(const AsyncLoadScope&) = delete;
        AsyncLoadScope& operator=(const AsyncLoadScope&) = delete;

    private:
        ResourceManager* m_manager;
        bool m_saved;
    };

    // Progress of the loads in flight since Reset, from 0 to 1.
    class LoadProgress
    {
    public:
        explicit LoadProgress(ResourceManager& manager) : m_manager(&manager) {}
        // Takes the current in-flight count as the baseline.
        void Reset();
        // 1 when nothing was or is in flight, else the share of the baseline that has finished.
        float Progress() const;

    private:
        ResourceManager* m_manager;
        u64 m_baseline = 0;
    };
} // namespace resource
