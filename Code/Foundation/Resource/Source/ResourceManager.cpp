/*
 * Builds resources by id, keeps one shared handle for each, and rebuilds them when their content
 * changes. Load finds or creates the handle, and Bind looks up the catalog entry and runs the
 * factory registered for the product type. While a factory runs, its id sits on the bind stack, so
 * loads it makes are recorded as dependencies and cycles are caught. Rebind follows those records
 * the other way to refresh everything built from a changed resource. Old instances wait in a
 * deferred list that CollectDeferredReleases must be called regularly to drain.
 */
#include "Resource/ResourceManager.h"

#include "Core/Assert.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Threading/TaskPool.h"
#include "Resource/ResourceFactory.h"
#include "Serialization/AssetCatalog.h"

namespace resource
{
    using core::Guid;
    using core::Ref;

    namespace
    {
        constexpr const char* kCategory = "Resource";
        // A replaced instance outlives its replacement by this many deferred-release ticks.
        constexpr i32 kDeferredTicks = 8;

        // Keeps the dependency lists free of duplicates, which is why RemoveFirst can stop at its
        // first match.
        void AppendUnique(core::Array<Guid>& list, const Guid& id)
        {
            for (const Guid& known : list)
            {
                if (known == id)
                    return;
            }
            list.PushBack(id);
        }

        void RemoveFirst(core::Array<Guid>& list, const Guid& id)
        {
            for (usize i = 0; i < list.Size(); ++i)
            {
                if (list[i] == id)
                {
                    list.RemoveAt(i);
                    return;
                }
            }
        }
    } // namespace

    // The constructing thread is recorded as the main thread. Without a content source no id
    // resolves, so binds end without an instance.
    ResourceManager::ResourceManager(core::Allocator* allocator, core::IAssetCatalog* contentSource,
                                     core::TaskPool* taskPool)
        : m_allocator(allocator), m_contentSource(contentSource), m_taskPool(taskPool),
          m_mainThreadId(core::Thread::CurrentId())
    {
    }

    ResourceManager::~ResourceManager()
    {
        // No task may run once the manager is gone: ask all to stop, then wait for each.
        if (m_taskPool != nullptr)
        {
            for (auto& entry : m_inFlight)
            {
                if (entry.value && entry.value->task)
                    entry.value->task->RequestCancel();
            }
            for (auto& entry : m_inFlight)
            {
                if (entry.value && entry.value->task)
                    m_taskPool->Wait(*entry.value->task);
            }
        }
        // Pending releases are dropped whatever ticks they have left. Handles that callers still
        // hold live on with their instances, since only the manager's own references go here.
        m_deferredReleases.Clear();
        m_completed.Clear();
        m_inFlight.Clear();
        m_buildPendingQuery = core::Function<bool(const Guid&)>();
        m_bindStack.Clear();
        m_dependents.Clear();
        m_dependencies.Clear();
        m_handles.Clear();
        m_factories.Clear();
    }

    void ResourceManager::SetBuildPendingQuery(core::Function<bool(const Guid&)>&& query)
    {
        m_buildPendingQuery = std::move(query);
    }

    // Searches the whole stack, not just its top, so indirect cycles are found too: when A loads B
    // and B loads A, the stack is A, B and the request for A matches the bottom entry.
    bool ResourceManager::IsBeingBuilt(const Guid& id) const
    {
        for (const Guid& building : m_bindStack)
        {
            if (building == id)
                return true;
        }
        return false;
    }

    void ResourceManager::RefuseCycle(const Guid& id) const
    {
        core::Log(core::LogLevel::Warning, kCategory, "bind refused: {} is already being built (reference cycle)", id);
    }

    void ResourceManager::WarnNothingBuilt(ResourceFactory& factory, core::AssetEntry& entry) const
    {
        const core::TypeInfo* product = factory.ProductType();
        core::StringView type = product != nullptr ? core::StringView(product->name) : core::StringView();
        core::Log(core::LogLevel::Warning, kCategory, "bind failed: the {} factory built nothing for {} ('{}'): {}", type,
                  entry.Guid(), entry.Path().View(), factory.FailureReason(entry).View());
    }

    // Only warns; the caller still gets the handle. A type id of 0 counts as no recorded type, and
    // types related by inheritance in either direction are accepted.
    void ResourceManager::WarnIfMadeForAnotherType(const ResourceHandle& handle, const core::TypeInfo& asked,
                                                   const Guid& id) const
    {
        if (handle.TypeId() == asked.id || handle.TypeId() == 0)
            return;
        const core::TypeInfo* made = core::TypeRegistry::Get().Find(handle.TypeId());
        if (made != nullptr && (core::IsA(made, &asked) || core::IsA(&asked, made)))
            return;
        core::Log(core::LogLevel::Warning, kCategory, "load of {} as '{}' finds a '{}' under that id", id,
                  core::StringView(asked.name != nullptr ? asked.name : "?"),
                  core::StringView(made != nullptr && made->name != nullptr ? made->name : "?"));
    }

    void ResourceManager::DeferRelease(ResourceHandle& handle)
    {
        if (handle.Instance() == nullptr)
            return;
        // The list takes its own reference before the handle lets go, so the count cannot reach
        // zero in between.
        m_deferredReleases.PushBack(DeferredRelease{Ref<core::RefCounted>(handle.Instance()), kDeferredTicks});
        handle.ReleaseInstance();
    }

    Ref<ResourceHandle> ResourceManager::Load(const core::TypeInfo& productType, const Guid& id)
    {
        // Recorded before the outcome is known, so a resource also depends on something that
        // failed to load and is rebuilt when that content turns up.
        if (!m_bindStack.IsEmpty())
            AddDependency(m_bindStack.Back(), id);

        if (Ref<ResourceHandle>* found = m_handles.Find(id))
        {
            // Holds a reference of its own, because nested loads during Bind can insert into the
            // map and the found pointer may not survive that.
            Ref<ResourceHandle> handle = *found;
            WarnIfMadeForAnotherType(*handle, productType, id);
            if (handle->State() == ResourceHandleState::Loading)
            {
                Pump(id);
                // Looked up afresh, since finishing the load may have changed the map.
                Ref<ResourceHandle>* again = m_handles.Find(id);
                return again != nullptr ? *again : handle;
            }
            // An empty handle is retried on each Load, with the type asked for now rather than the
            // one recorded earlier. Everyone already holding the handle sees the result.
            if (handle->Instance() == nullptr)
            {
                Bind(*handle, productType.id, id);
                handle->SettleState();
            }
            return handle;
        }

        Ref<ResourceHandle> handle = core::MakeRef<ResourceHandle>(m_allocator);
        if (!CORE_CHECK_MSG(handle, "ResourceHandle allocation failed"))
            return handle;
        // A cycle's inner request gets a handle of its own that is never stored, so the outer
        // request stores the one handle of the id.
        bool refused = IsBeingBuilt(id);
        Bind(*handle, productType.id, id);
        handle->SettleState();
        // Stored even when the bind failed, so that a later Load or content change can fill this
        // same handle.
        if (!refused)
            m_handles.InsertOrAssign(id, handle);
        return handle;
    }

    // Replaces the handle's instance but leaves its state alone, so callers run SettleState
    // afterwards. The old instance is given up before the factory runs and is not restored: a
    // failed rebuild leaves the handle empty.
    void ResourceManager::Bind(ResourceHandle& handle, u64 typeId, const Guid& id)
    {
        // A factory that (through others) asks for the resource it is building would recurse
        // without end; the inner request gets nothing.
        if (IsBeingBuilt(id))
        {
            RefuseCycle(id);
            return;
        }
        // The factory's nested loads record the dependencies anew. If the last build used B and C
        // and this one uses only B, a change to C no longer rebuilds this resource.
        ClearDependencies(id);
        // Set before anything can fail, so a later Rebind knows which factory to look for.
        handle.SetTypeId(typeId);
        DeferRelease(handle);

        core::AssetEntry* entry = m_contentSource != nullptr ? m_contentSource->FindByGuid(id) : nullptr;
        if (entry != nullptr)
        {
            // An id that resolves again is named again should it go missing later.
            m_missingNamed.Erase(id);
            ResourceFactory** factory = m_factories.Find(typeId);
            if (factory != nullptr)
            {
                // The id must be on the stack exactly while the factory runs; otherwise nested
                // loads would be credited to the wrong resource or refused as cycles.
                m_bindStack.PushBack(id);
                Ref<core::RefCounted> product = (*factory)->Load(*this, *entry);
                m_bindStack.PopBack();
                if (!product)
                    WarnNothingBuilt(**factory, *entry);
                handle.SetInstance(std::move(product));
            }
            else if (m_reportMissingFactories)
            {
                core::Log(core::LogLevel::Warning, kCategory,
                          "bind failed: no resource factory registered for the product type of '{}' ('{}'::'{}') - "
                          "host is missing an AddFactory",
                          entry->Name(), entry->TypeNamespace(), entry->TypeName());
            }
            return;
        }
        // Content still being built is expected to be absent, so it gets a debug line and is not
        // marked as missing.
        if (m_buildPendingQuery && m_buildPendingQuery(id))
            core::Log(core::LogLevel::Debug, kCategory, "bind waits: {} is not built yet", id);
        else if (!m_missingNamed.Contains(id))
        {
            // Limits the warning to one per id until the id resolves, as Load retries empty
            // handles again and again.
            m_missingNamed.InsertOrAssign(id, true);
            core::Log(core::LogLevel::Warning, kCategory, "bind failed: no content instance for id {}", id);
        }
    }

    // Returns false for an id without a handle. Otherwise the result tells whether this id has an
    // instance afterwards; it says nothing about its dependents.
    bool ResourceManager::Rebind(const Guid& id)
    {
        if (!m_handles.Contains(id))
            return false;
        core::Array<Guid> visited;
        RebindCascade(id, visited);
        Ref<ResourceHandle>* handle = m_handles.Find(id);
        return handle != nullptr && (*handle)->Instance() != nullptr;
    }

    // Rebuilds a resource before going on to those that use it: if C loads B and B loads A, a
    // change to A rebinds A, B, then C. The visited list limits each id to one rebuild per cascade
    // and ends the walk when dependencies form a loop.
    void ResourceManager::RebindCascade(const Guid& id, core::Array<Guid>& visited)
    {
        for (const Guid& seen : visited)
        {
            if (seen == id)
                return;
        }
        visited.PushBack(id);
        // A resource being built right now is the one whose factory is waiting for the load that
        // finished: it takes the finished resource itself when its Load returns, so rebuilding it
        // here would only be refused as a cycle.
        if (IsBeingBuilt(id))
            return;
        if (Ref<ResourceHandle>* found = m_handles.Find(id))
        {
            Ref<ResourceHandle> handle = *found;
            Bind(*handle, handle->TypeId(), id);
            handle->SettleState();
        }
        // Must be a copy: rebinding a dependent clears its dependencies and records them again,
        // which edits this very list during the loop.
        core::Array<Guid> dependents;
        if (const core::Array<Guid>* list = m_dependents.Find(id))
            dependents = *list;
        for (const Guid& dependent : dependents)
            RebindCascade(dependent, visited);
    }

    // The handle stays in the map without an instance, so existing references remain valid and the
    // next Load refills it. Resources that depend on this one are not rebuilt.
    void ResourceManager::Unload(const Guid& id)
    {
        Ref<ResourceHandle>* found = m_handles.Find(id);
        if (found == nullptr)
            return;
        Ref<ResourceHandle> handle = *found;
        // A pending load is completed first so that its result cannot arrive after the unload.
        if (handle->State() == ResourceHandleState::Loading)
            Pump(id);
        ClearDependencies(id);
        DeferRelease(*handle);
        handle->SetState(ResourceHandleState::Unavailable);
    }

    bool ResourceManager::Evict(const Guid& id)
    {
        Ref<ResourceHandle>* found = m_handles.Find(id);
        if (found == nullptr)
            return false;
        (*found)->ReleaseInstance();
        return true;
    }

    // Ids without a handle are skipped. An added id can have one from an earlier failed load, and
    // a removed id is rebound so that its handle ends up empty. Each id starts its own cascade, so
    // a dependent shared by two changed ids can be rebuilt twice.
    void ResourceManager::OnAssetsChanged(const core::AssetChangeSet& changes)
    {
        const core::Array<Guid>* lists[] = {&changes.added, &changes.modified, &changes.removed};
        for (const core::Array<Guid>* list : lists)
        {
            for (const Guid& id : *list)
            {
                Ref<ResourceHandle>* found = m_handles.Find(id);
                if (found == nullptr)
                    continue;
                // A pending load of the old content is finished first, so it cannot overwrite
                // the rebound instance later.
                if ((*found)->State() == ResourceHandleState::Loading)
                    Pump(id);
                Rebind(id);
            }
        }
    }

    // Keyed by product type id, the key Bind looks up. A later factory for the same product
    // replaces the earlier one. The pointer is not owned, so the factory must outlive its use
    // here.
    void ResourceManager::AddFactory(ResourceFactory* factory)
    {
        if (factory == nullptr)
            return;
        const core::TypeInfo* product = factory->ProductType();
        if (product == nullptr)
            return;
        m_factories.InsertOrAssign(product->id, factory);
    }

    // Matches on the source type's name and namespace, while the map is keyed by product, hence
    // the scan. If several factories share a source type, the map's iteration order decides.
    ResourceFactory* ResourceManager::FindFactoryBySource(core::StringView typeNamespace, core::StringView typeName) const
    {
        for (const auto& entry : m_factories)
        {
            const core::TypeInfo* source = entry.value->SourceType();
            if (source == nullptr || source->name == nullptr || source->nameSpace == nullptr)
                continue;
            if (core::StringView(source->name) == typeName && core::StringView(source->nameSpace) == typeNamespace)
                return entry.value;
        }
        return nullptr;
    }

    // Answers from the catalog entry and the registered factories alone; nothing is loaded. Null
    // means an unknown id or no factory for its source type.
    const core::TypeInfo* ResourceManager::ProductTypeOf(const Guid& id) const
    {
        core::AssetEntry* entry = m_contentSource != nullptr ? m_contentSource->FindByGuid(id) : nullptr;
        if (entry == nullptr)
            return nullptr;
        ResourceFactory* factory = FindFactoryBySource(entry->TypeNamespace(), entry->TypeName());
        return factory != nullptr ? factory->ProductType() : nullptr;
    }

    // The answer depends on the factories registered at the time of the call, so it can change as
    // more are added.
    bool ResourceManager::AcceptsSource(core::StringView typeNamespace, core::StringView typeName) const
    {
        ResourceFactory* factory = FindFactoryBySource(typeNamespace, typeName);
        return factory != nullptr && factory->LoadsFromSource();
    }

    // Stores each edge twice: forward for ClearDependencies, reverse for RebindCascade. Both lists
    // must change together. An edge from a resource to itself is ignored.
    void ResourceManager::AddDependency(const Guid& dependent, const Guid& dependency)
    {
        if (dependent == dependency)
            return;
        core::Array<Guid>* forward = m_dependencies.Find(dependent);
        if (forward == nullptr)
            forward = m_dependencies.Insert(dependent, core::Array<Guid>());
        AppendUnique(*forward, dependency);
        core::Array<Guid>* reverse = m_dependents.Find(dependency);
        if (reverse == nullptr)
            reverse = m_dependents.Insert(dependency, core::Array<Guid>());
        AppendUnique(*reverse, dependent);
    }

    // Removes the edges to what this id uses, in both directions. The list of resources that use
    // this id stays, so they are still rebuilt when it changes.
    void ResourceManager::ClearDependencies(const Guid& id)
    {
        core::Array<Guid>* forward = m_dependencies.Find(id);
        if (forward == nullptr)
            return;
        for (const Guid& dependency : *forward)
        {
            if (core::Array<Guid>* reverse = m_dependents.Find(dependency))
                RemoveFirst(*reverse, id);
        }
        forward->Clear();
    }

    // The span views the manager's own list, so loads, rebinds and unloads can invalidate it. Copy
    // it before doing any of these.
    core::Span<const Guid> ResourceManager::Dependents(const Guid& id) const
    {
        const core::Array<Guid>* list = m_dependents.Find(id);
        return list != nullptr ? list->AsSpan() : core::Span<const Guid>();
    }

    // Replaces the contents of out with one row per type. Handles whose type is not in the
    // registry share a single row with a null type.
    void ResourceManager::CollectStats(core::Array<ResourceTypeStats>& out) const
    {
        out.Clear();
        for (const auto& entry : m_handles)
        {
            const ResourceHandle& handle = *entry.value;
            const core::TypeInfo* type = core::TypeRegistry::Get().Find(handle.TypeId());
            ResourceTypeStats* row = nullptr;
            for (ResourceTypeStats& candidate : out)
            {
                if (candidate.type == type)
                    row = &candidate;
            }
            if (row == nullptr)
            {
                // Appending may move the rows, so the row pointer is searched for again for each
                // handle and not kept.
                row = &out.PushBack(ResourceTypeStats{});
                row->type = type;
            }
            if (handle.State() == ResourceHandleState::Loading)
                ++row->loading;
            else if (handle.Instance() != nullptr)
            {
                ++row->loaded;
                // A count of 1 is the map's own reference, meaning nobody else holds the handle.
                if (handle.RefCount() == 1)
                    ++row->unreferenced;
            }
            else
                ++row->withoutInstance;
        }
    }

    // Appends without clearing out, unlike CollectStats. Handles that are still loading are
    // included if they have no instance yet.
    void ResourceManager::CollectUnloaded(core::Array<Guid>& out) const
    {
        for (const auto& entry : m_handles)
        {
            if (entry.value->Instance() == nullptr)
                out.PushBack(entry.key);
        }
    }

    // One call is one tick. An entry starting at 8 is kept by seven calls, which bring it down to
    // 1, and released by the eighth.
    void ResourceManager::CollectDeferredReleases()
    {
        // Works on a moved-out list, so a release that defers further instances adds them to the
        // fresh member list rather than to the one being walked.
        core::Array<DeferredRelease> list = std::move(m_deferredReleases);
        m_deferredReleases = core::Array<DeferredRelease>();
        for (DeferredRelease& entry : list)
        {
            if (entry.ticksLeft > 1)
            {
                --entry.ticksLeft;
                m_deferredReleases.PushBack(std::move(entry));
            }
        }
        // The rest go with the list.
    }

    // Saves the current setting before switching async loads on, so nested scopes each restore
    // what they found rather than simply switching it off.
    AsyncLoadScope::AsyncLoadScope(ResourceManager& manager) : m_manager(&manager), m_saved(manager.AsyncLoads())
    {
        manager.SetAsyncLoads(true);
    }

    AsyncLoadScope::~AsyncLoadScope() { m_manager->SetAsyncLoads(m_saved); }

    // Takes the loads now in flight as the full amount, so call it after starting the batch to be
    // measured.
    void LoadProgress::Reset() { m_baseline = m_manager->InFlightCount(); }

    // With a baseline of 10 and 4 loads in flight the result is 6 / 10 = 0.6. A zero baseline
    // counts as complete, which also avoids dividing by zero.
    float LoadProgress::Progress() const
    {
        u64 count = m_manager->InFlightCount();
        if (m_baseline == 0 || count == 0)
            return 1.0f;
        // Loads started after Reset can push the count past the baseline; the unsigned subtraction
        // would then wrap, so progress is held at 0.
        u64 done = count < m_baseline ? m_baseline - count : 0;
        return static_cast<float>(done) / static_cast<float>(m_baseline);
    }
} // namespace resource
