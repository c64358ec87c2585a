// The queued path of the resource manager: decode on the task pool, finish on the main thread.

#include "Core/Assert.h"
#include "Core/Log.h"
#include "Core/Threading/TaskPool.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"

namespace resource
{
    using core::Guid;
    using core::Ref;
    using core::Thread;

    namespace
    {
        // Queues loads so that a worker only decodes, while handles, edges and published instances
        // change on the main thread. LoadAsync finds or makes the handle and Queue submits a
        // decode task whose result lands in m_completed, the one list shared with workers and
        // guarded by m_completedMutex. FinalizeCompleted, Pump and FlushAll take results from
        // there and pass them to FinishCompleted, which publishes the instance and rebuilds its
        // dependents. A load's record stays in m_inFlight from Queue until SweepFinished erases
        // it.
        constexpr const char* kCategory = "Resource";
        // Pump and FlushAll finish everything: in effect no budget.
        constexpr double kUnlimitedBudget = 1000000000.0;
        // A single finish this long is reported.
        constexpr i64 kSlowFinishMilliseconds = 50;

        double Seconds(const core::Stopwatch& watch) { return static_cast<double>(watch.Elapsed()) / 1e9; }
        // Integer division drops the fraction: 49,999,999 ns gives 49 and stays under the
        // slow-finish limit, while 50,000,000 ns gives 50 and is reported.
        i64 WholeMilliseconds(const core::Stopwatch& watch) { return watch.Elapsed() / 1000000; }
    } // namespace

    bool ResourceManager::AssertMainThread() const
    {
        return CORE_CHECK_MSG(Thread::CurrentId() == m_mainThreadId,
                              "ResourceManager async finalize/pump must run on the main thread");
    }

    Ref<ResourceHandle> ResourceManager::LoadAsync(const core::TypeInfo& productType, const Guid& id)
    {
        // The edge is recorded before any early return, so a build that asks for an already loaded
        // resource still becomes its dependent.
        if (!m_bindStack.IsEmpty())
            AddDependency(m_bindStack.Back(), id);

        Ref<ResourceHandle> handle;
        if (Ref<ResourceHandle>* found = m_handles.Find(id))
        {
            handle = *found;
            WarnIfMadeForAnotherType(*handle, productType, id);
            // Requests for an id that is already loading share that one load. A handle without an
            // instance in any other state goes on to Queue, so a failed load is tried again.
            if (handle->Instance() != nullptr || handle->State() == ResourceHandleState::Loading)
                return handle;
            if (IsBeingBuilt(id))
            {
                RefuseCycle(id);
                return handle;
            }
        }
        else
        {
            handle = core::MakeRef<ResourceHandle>(m_allocator);
            if (!CORE_CHECK_MSG(handle, "ResourceHandle allocation failed"))
                return handle;
            if (IsBeingBuilt(id))
            {
                // As in Load: the cycle's inner request keeps an unstored, Unavailable handle.
                RefuseCycle(id);
                handle->SetTypeId(productType.id);
                handle->SettleState();
                return handle;
            }
            // The handle is stored before Queue, which may bind at once; a nested request for the
            // same id during that bind then finds this handle.
            m_handles.InsertOrAssign(id, handle);
        }
        Queue(*handle, productType.id, id);
        return handle;
    }

    Ref<ResourceHandle> ResourceManager::LoadAsyncById(const Guid& id)
    {
        const core::TypeInfo* product = ProductTypeOf(id);
        if (product == nullptr)
            return Ref<ResourceHandle>();
        return LoadAsync(*product, id);
    }

    void ResourceManager::Queue(ResourceHandle& handle, u64 typeId, const Guid& id)
    {
        handle.SetTypeId(typeId);
        core::AssetEntry* entry = m_contentSource != nullptr ? m_contentSource->FindByGuid(id) : nullptr;
        ResourceFactory** found = m_factories.Find(typeId);
        ResourceFactory* factory = found != nullptr ? *found : nullptr;
        // Without a pool, an entry or an async-capable factory, the load completes here and the
        // handle leaves already settled, never Loading.
        if (m_taskPool == nullptr || entry == nullptr || factory == nullptr || !factory->SupportsAsync())
        {
            Bind(handle, typeId, id);
            handle.SettleState();
            return;
        }

        DeferRelease(handle);
        handle.SetState(ResourceHandleState::Loading);
        // The old edges go now; Finalize records new ones through m_bindStack as it loads what the
        // product references.
        ClearDependencies(id);
        core::UniquePtr<InFlightLoad> record = core::MakeUnique<InFlightLoad>(m_allocator);
        if (!CORE_CHECK_MSG(record, "InFlightLoad allocation failed"))
        {
            // Leaving the state at Loading would make LoadAsync return this handle from then on
            // without starting another load.
            handle.SettleState();
            return;
        }
        record->handle = Ref<ResourceHandle>(&handle);
        record->id = id;
        // The raw pointer stays valid after the move because the map owns the record through a
        // pointer.
        InFlightLoad* load = record.Get();
        // An older record of the id goes first (its references released).
        m_inFlight.Erase(id);
        m_inFlight.Insert(id, std::move(record));

        if (!m_burstActive)
        {
            m_burstActive = true;
            m_burstWatch.Restart();
            m_peakInFlight = 0;
        }
        if (InFlightCount() > m_peakInFlight)
            m_peakInFlight = InFlightCount();

        // The decode step: the only part of a load that runs off the main thread. It touches the
        // factory's Decode, the entry and the completion queue, nothing else of the manager.
        auto decode = [manager = this, id, captured = Ref<ResourceHandle>(&handle), factory,
                       entry](core::TaskContext&) mutable -> core::ErrorCode {
            // The result is filled in locally so that the lock covers only the push and a long
            // decode never blocks the main thread.
            CompletedLoad done;
            done.id = id;
            done.factory = factory;
            done.intermediate = factory->Decode(*entry);
            done.ok = static_cast<bool>(done.intermediate);
            done.handle = std::move(captured);
            manager->m_completedMutex.Lock();
            manager->m_completed.PushBack(std::move(done));
            manager->m_completedMutex.Unlock();
            // A decode that gave nothing also ends with Ok; the failure travels in done.ok and is
            // handled by FinishCompleted.
            return core::ErrorCode::Ok;
        };
        // The worker may push its result before the task is stored here. That is harmless, since
        // the queue is drained only by later calls on the main thread.
        load->task = m_taskPool->Submit(entry->Name(), core::TaskWork(std::move(decode), m_allocator),
                                        core::TaskCompletion(), 0);
    }

    void ResourceManager::FinalizeCompleted(double budgetSeconds)
    {
        if (!AssertMainThread())
            return;
        core::Stopwatch total;
        for (;;)
        {
            m_completedMutex.Lock();
            if (m_completed.IsEmpty())
            {
                m_completedMutex.Unlock();
                // A pool without threads has no worker to decode, so one task is completed here
                // and the loop returns for its result. A budget of 0 starts none.
                if (m_taskPool != nullptr && m_taskPool->ThreadCount() == 0 && Seconds(total) < budgetSeconds &&
                    RunOneInline())
                    continue;
                break;
            }
            CompletedLoad completed = std::move(m_completed[0]);
            m_completed.RemoveAt(0);
            // The lock is released before finishing, because Finalize and the callbacks may
            // re-enter the manager and take the same mutex.
            m_completedMutex.Unlock();

            core::Stopwatch one;
            FinishCompleted(completed);
            if (WholeMilliseconds(one) >= kSlowFinishMilliseconds)
            {
                const core::TypeInfo* product = completed.factory != nullptr ? completed.factory->ProductType() : nullptr;
                core::StringView name = product != nullptr ? core::StringView(product->name) : core::StringView();
                core::Log(core::LogLevel::Info, kCategory, "finalize of {} {} took {} ms on the main thread", name,
                          completed.id, WholeMilliseconds(one));
            }
            // The budget is checked after a finish, so one long finish can overrun it. With two
            // results waiting and a budget of 0, the first is finished and the second stays
            // queued.
            if (Seconds(total) >= budgetSeconds)
                break;
        }
        SweepFinished();
        SettleReport();
    }

    void ResourceManager::FinishCompleted(CompletedLoad& completed)
    {
        Ref<core::RefCounted> product;
        if (completed.ok && completed.factory != nullptr)
        {
            // While the id is on the stack, LoadAsync calls made by Finalize record it as the
            // dependent, and a request for the id itself can be recognised as a cycle.
            m_bindStack.PushBack(completed.id);
            product = completed.factory->Finalize(*this, std::move(completed.intermediate));
            m_bindStack.PopBack();
        }
        completed.intermediate.Reset();
        // This is read before the move below, which leaves product null.
        bool published = static_cast<bool>(product);
        ResourceHandle& handle = *completed.handle;
        handle.SetInstance(std::move(product));
        handle.SetState(published ? ResourceHandleState::Loaded : ResourceHandleState::Unavailable);
        if (InFlightPointer* record = m_inFlight.Find(completed.id))
            (*record)->finished = true;
        // A failed load neither fires the callback nor rebuilds dependents; the handle is already
        // Unavailable and the callback stays in its slot.
        if (!published)
        {
            core::AssetEntry* entry = m_contentSource != nullptr ? m_contentSource->FindByGuid(completed.id) : nullptr;
            if (completed.factory != nullptr && entry != nullptr)
                WarnNothingBuilt(*completed.factory, *entry);
            return;
        }

        // The callback runs after the instance, the state and the finished flag are set, so it
        // sees a Loaded handle.
        handle.NotifyLoaded();
        // The users of a late resource are rebuilt now; what they load meanwhile is queued.
        if (const core::Array<Guid>* list = m_dependents.Find(completed.id); list != nullptr && !list->IsEmpty())
        {
            // The list is copied because rebinding a dependent can change the edges, and with them
            // the array being walked.
            core::Array<Guid> dependents(*list);
            bool saved = m_asyncLoads;
            m_asyncLoads = true;
            for (const Guid& dependent : dependents)
                Rebind(dependent);
            m_asyncLoads = saved;
        }
    }

    // Completes at most one unfinished task so that the caller can check its budget between tasks;
    // false means none was left to run.
    bool ResourceManager::RunOneInline()
    {
        for (auto& entry : m_inFlight)
        {
            InFlightLoad& load = *entry.value;
            if (!load.finished && load.task && !load.task->IsFinished())
            {
                Ref<core::Task> task = load.task;
                m_taskPool->Wait(*task);
                return true;
            }
        }
        return false;
    }

    void ResourceManager::SweepFinished()
    {
        core::Array<Guid> done;
        for (auto& entry : m_inFlight)
        {
            const InFlightLoad& load = *entry.value;
            // A worker pushes its result from inside the task, so a load can be finished while its
            // task is still returning. Such a record stays until a later sweep.
            if (load.finished && (!load.task || load.task->IsFinished()))
                done.PushBack(entry.key);
        }
        for (const Guid& id : done)
            m_inFlight.Erase(id);
    }

    void ResourceManager::SettleReport()
    {
        // A burst runs from the first queued load until nothing is in flight, and is reported
        // once. Three loads queued before any is swept give a peak of 3.
        if (!m_inFlight.IsEmpty() || !m_burstActive)
            return;
        m_burstActive = false;
        core::Log(core::LogLevel::Info, kCategory, "async loads settled: {} in flight at the peak, {} ms", m_peakInFlight,
                  WholeMilliseconds(m_burstWatch));
    }

    void ResourceManager::Pump(const Guid& id)
    {
        if (InFlightPointer* record = m_inFlight.Find(id); record != nullptr && m_taskPool != nullptr && (*record)->task)
        {
            Ref<core::Task> task = (*record)->task;
            // The decode pushes its result before the task ends, so after this wait the result is
            // in the queue unless it was already taken.
            m_taskPool->Wait(*task);
        }
        m_completedMutex.Lock();
        for (usize i = 0; i < m_completed.Size(); ++i)
        {
            if (m_completed[i].id == id)
            {
                CompletedLoad completed = std::move(m_completed[i]);
                m_completed.RemoveAt(i);
                m_completedMutex.Unlock();
                // Only this id is finished, ahead of older results, which keep their order in the
                // queue.
                FinishCompleted(completed);
                SweepFinished();
                SettleReport();
                return;
            }
        }
        m_completedMutex.Unlock();
        // With no result for the id, everything that is waiting gets finished instead.
        FinalizeCompleted(kUnlimitedBudget);
    }

    usize ResourceManager::WaitingCount()
    {
        m_completedMutex.Lock();
        usize count = m_completed.Size();
        m_completedMutex.Unlock();
        return count;
    }

    void ResourceManager::FlushAll()
    {
        if (!AssertMainThread())
            return;
        // Finishing a load can queue others: publishing A rebinds its dependent B, which may queue
        // C, and the next pass waits for C. The pass limit bounds a chain that keeps queueing.
        for (u32 pass = 0; pass < 4096; ++pass)
        {
            bool waited = false;
            if (m_taskPool != nullptr)
            {
                core::Array<Ref<core::Task>> tasks;
                for (auto& entry : m_inFlight)
                {
                    if (!entry.value->finished && entry.value->task)
                        tasks.PushBack(entry.value->task);
                }
                for (Ref<core::Task>& task : tasks)
                {
                    m_taskPool->Wait(*task);
                    waited = true;
                }
            }
            FinalizeCompleted(kUnlimitedBudget);
            // When no task was waited for, another pass would have nothing new to finish.
            if (m_inFlight.IsEmpty() || !waited)
                break;
        }
    }

    core::Function<bool(double)> ResourceManager::MakeFinalizeFunction()
    {
        return core::Function<bool(double)>([this](double budget) {
            FinalizeCompleted(budget);
            // False means loads remain, whether still decoding or decoded but beyond the budget,
            // so the host should call again.
            return InFlightCount() == 0;
        });
    }

    core::Function<void()> ResourceManager::MakeFlushFunction()
    {
        return core::Function<void()>([this] { FlushAll(); });
    }

    core::Function<u64()> ResourceManager::MakeInFlightCountFunction()
    {
        // A decoded load still counts until it has been finished and swept.
        return core::Function<u64()>([this] { return InFlightCount(); });
    }
} // namespace resource
