/*
 * Hands out generation-checked handles to live scenes and manages the entities inside a scene:
 * their slots, Guids, names, lookups and destruction. A Scene takes a table slot in its
 * constructor and gives it back first in its destructor, so a SceneHandle resolves to null once
 * its scene goes away. Entities live in two parallel arrays, m_slots for identity and m_nodes for
 * hierarchy links, both addressed by the handle's index. Destruction goes straight through
 * DestroyEntity or through QueueDestroy, which waits while the scene iterates or the game
 * dispatches. FlushPending then empties the queues, component removals ahead of entities.
 */
#include "Scene/Scene.h"

#include "Core/Runtime/RuntimeObject.h"
#include "Core/Threading/Thread.h"
#include "Scene/Component.h"
#include "Scene/PrefabState.h"
#include "Scene/SceneTable.h"

#include <atomic>
#include <new>

namespace scene
{
    // ---- SceneTable

    SceneTable::SceneTable()
    {
        // Built in static storage and never destroyed, so the lock still works during exit, just
        // like the table that uses it.
        alignas(core::Mutex) static unsigned char mutexStorage[sizeof(core::Mutex)];
        m_mutex = new (mutexStorage) core::Mutex();
    }

    SceneTable& SceneTable::Instance()
    {
        // Never destroyed: scenes of static owners may release their slots during exit.
        alignas(SceneTable) static unsigned char storage[sizeof(SceneTable)];
        static SceneTable* const table = new (storage) SceneTable();
        return *table;
    }

    // Released slots are reused, latest first, before a fresh one is taken. With slots 0 to 2 in
    // use and slot 1 released, the next scene gets slot 1 and the one after it slot 3. When the
    // table is full the caller gets a default handle.
    SceneHandle SceneTable::Take(Scene* scene)
    {
        m_mutex->Lock();
        u32 slot;
        if (m_freeHead != kNoSlot)
        {
            slot = m_freeHead;
            m_freeHead = m_slots[slot].nextFree;
        }
        else
        {
            if (m_highWater >= kCapacity)
            {
                CORE_ASSERT_MSG(false, "more scenes alive at once than SceneTable::kCapacity");
                m_mutex->Unlock();
                return SceneHandle();
            }
            slot = m_highWater++;
        }
        m_slots[slot].nextFree = kNoSlot;
        m_slots[slot].scene.store(scene, std::memory_order_release);
        ++m_liveCount;
        // Relaxed is enough here, because generations change only in Release, under the mutex held
        // now.
        SceneHandle handle(slot, m_slots[slot].generation.load(std::memory_order_relaxed));
        m_mutex->Unlock();
        return handle;
    }

    // Releasing the same handle twice is harmless: the first call moves the slot's generation on,
    // so the second finds a mismatch and leaves the free list and live count alone. The index is
    // checked before it is used to address m_slots.
    void SceneTable::Release(SceneHandle handle)
    {
        if (handle.generation == 0 || handle.index >= kCapacity)
            return;
        m_mutex->Lock();
        Slot& slot = m_slots[handle.index];
        u32 generation = slot.generation.load(std::memory_order_relaxed);
        if (generation == handle.generation)
        {
            // The generation moves first: a reader holding the old handle then fails its check.
            slot.generation.store(NextGeneration(generation), std::memory_order_release);
            slot.scene.store(nullptr, std::memory_order_release);
            slot.nextFree = m_freeHead;
            --m_liveCount;
            m_freeHead = handle.index;
        }
        m_mutex->Unlock();
    }

    // Takes no lock. The acquire loads pair with the release stores in Take and Release, so a
    // reader that sees a newer scene's pointer also sees the generation change made before it.
    Scene* SceneTable::Get(SceneHandle handle) const
    {
        if (handle.generation == 0 || handle.index >= kCapacity)
            return nullptr;
        const Slot& slot = m_slots[handle.index];
        if (slot.generation.load(std::memory_order_acquire) != handle.generation)
            return nullptr;
        Scene* scene = slot.scene.load(std::memory_order_acquire);
        // Read the generation again: between the two loads the slot may have been released and
        // handed to a newer scene, whose pointer must not answer for the old handle.
        if (slot.generation.load(std::memory_order_acquire) != handle.generation)
            return nullptr;
        return scene;
    }

    u32 SceneTable::LiveCount() const
    {
        m_mutex->Lock();
        u32 count = m_liveCount;
        m_mutex->Unlock();
        return count;
    }

    Scene* SceneHandle::Resolve() const { return SceneTable::Instance().Get(*this); }

    // ---- Scene: construction and identity

    namespace
    {
        std::atomic<u64> g_nextSceneId{0};

        // Stream of the reproducible entity Guids after SetRandomSeed.
        constexpr u64 kGuidStream = 0xDA3E39CB94B95BDBull;
    } // namespace

    // fetch_add returns the old counter value, so the added 1 makes the first scene's id 1.
    Scene::Scene(core::Allocator* allocator, core::StringView name)
        : m_allocator(allocator), m_name(name, allocator), m_id(g_nextSceneId.fetch_add(1) + 1)
    {
        m_selfRef = core::MakeRef<SceneSelfRef>(allocator, this);
        m_handle = SceneTable::Instance().Take(this);
        // Starting values only: SceneManager::FixedUpdate replaces the step when its timing
        // carries a different positive one.
        m_fixedStep.step = 1.0f / 60.0f;
        m_fixedStep.maxSteps = 4;
    }

    // The handle and the self reference are cut first, so lookups from outside stop finding the
    // scene before any of its parts are torn down.
    Scene::~Scene()
    {
        SceneTable::Instance().Release(m_handle);
        if (m_selfRef)
            m_selfRef->m_scene = nullptr;
        if (m_game != nullptr)
            m_game->Deferred().Disconnect(this);
        // Queued destroys are dropped, not run. The system lists are emptied before the systems
        // themselves are destroyed, so code reached from a system's destructor can't find an
        // already destroyed neighbour through them.
        m_pendingStorages = core::Array<ComponentStorage<void>*>();
        m_pendingDestroys = core::Array<EntityHandle>();
        m_systems = core::Array<SceneSystem*>();
        m_systemsByType = core::HashMap<u64, SceneSystem*>();
        for (OwnedSystem& owned : m_ownedSystems)
        {
            owned.system->~SceneSystem();
            owned.allocator->Free(owned.system);
        }
        m_ownedSystems = core::Array<OwnedSystem>();
    }

    void Scene::SetName(core::StringView name) { m_name = core::WideString(name, m_allocator); }

    void Scene::SetGame(core::RuntimeObject* game)
    {
        if (m_game != nullptr && m_game != game)
            m_game->Deferred().Disconnect(this);
        // Disconnecting drops a flush scheduled on the old game. If the flag stayed set,
        // ScheduleFlush would return early and never connect to the new one.
        m_flushScheduled = false;
        m_game = game;
    }

    core::EventBus* Scene::GameEventBus() const { return m_game != nullptr ? &m_game->Events() : nullptr; }

    void Scene::SetRandomSeed(u64 seed) { m_random.Seed(seed, kGuidStream); }

    // ---- entities

    EntityHandle Scene::CreateEntity(core::StringView name)
    {
        // Draws again until the Guid is unused, so an entity created by name alone never takes
        // over another's entry in m_guidMap.
        core::Guid guid = core::Guid::NewRandom(m_random);
        while (FindByGuid(guid).IsValid())
            guid = core::Guid::NewRandom(m_random);
        return CreateEntity(guid, name);
    }

    // The new entity becomes the last root. m_slots and m_nodes must grow together, since one
    // index addresses both.
    EntityHandle Scene::CreateEntity(core::Guid guid, core::StringView name)
    {
        u32 index;
        if (!m_freeIndices.IsEmpty())
        {
            index = m_freeIndices.Back();
            // The node was reset to its defaults when the slot's last entity was destroyed.
            m_freeIndices.PopBack();
        }
        else
        {
            index = static_cast<u32>(m_slots.Size());
            m_slots.EmplaceBack();
            m_nodes.EmplaceBack();
        }
        EntitySlot& slot = m_slots[index];
        // Raised on each use of the slot, so a handle to the entity that had this index before no
        // longer matches.
        ++slot.generation;
        slot.activeSelf = true;
        slot.activeInHierarchy = true;
        slot.alive = true;
        slot.guid = guid;
        slot.name = core::WideString(name);
        ++m_entityCount;
        ++m_hierarchyVersion;
        EntityHandle handle(index, slot.generation);
        // With a duplicate Guid the newest entity wins the lookup, while the older one keeps the
        // Guid in its slot. DestroyLeaf and ReleaseGuids therefore compare handles before they
        // erase an entry.
        m_guidMap.InsertOrAssign(guid, handle);
        LinkLast(handle, m_firstRoot, m_lastRoot);
        return handle;
    }

    void Scene::DestroyEntity(EntityHandle entity)
    {
        // Children first, each subtree before its parent, in sibling order. The walk keeps no
        // stack of its own, so any depth of hierarchy is fine: it descends to the first child
        // until it finds a leaf, destroys that (which unlinks it), and goes back up one level.
        if (!IsAlive(entity) || m_slots[entity.index].dying)
            return;
        // For A with children B and C, where B has a child D, the order is D, B, C, A.
        EntityHandle current = entity;
        while (IsAlive(current))
        {
            EntityNode& node = m_nodes[current.index];
            EntityHandle child = node.firstChild;
            if (child.IsValid() && IsAlive(child))
            {
                current = child;
                continue;
            }
            if (child.IsValid())
            {
                node.firstChild = EntityHandle();
                node.lastChild = EntityHandle();
            }
            // Read before DestroyLeaf, which resets the node; its hooks may also create entities
            // and grow m_nodes, leaving the node reference dangling.
            EntityHandle parent = node.parent;
            DestroyLeaf(current);
            if (current == entity)
                return;
            // A hook may have destroyed the parent meanwhile; the rest is found again from the top.
            current = IsAlive(parent) ? parent : entity;
        }
    }

    // Expects an entity without children. The dying flag turns a DestroyEntity call on the same
    // entity from inside a hook into a no-op, while the entity is still alive so systems can read
    // its slot.
    void Scene::DestroyLeaf(EntityHandle entity)
    {
        Detach(entity);
        m_slots[entity.index].dying = true;
        for (usize i = 0; i < m_systems.Size(); ++i)
            m_systems[i]->OnEntityDestroyed(entity);

        // Taken only after the hooks, because an entity created in one of them may have moved the
        // m_slots storage.
        EntitySlot& slot = m_slots[entity.index];
        slot.dying = false;
        // Another live entity may have taken over the Guid's entry; only our own entry goes.
        if (EntityHandle* mapped = m_guidMap.Find(slot.guid); mapped != nullptr && *mapped == entity)
            m_guidMap.Erase(slot.guid);
        slot.alive = false;
        slot.activeSelf = false;
        slot.name = core::WideString();
        slot.guid = core::Guid();
        m_freeIndices.PushBack(entity.index);
        --m_entityCount;
        ++m_hierarchyVersion;
        m_nodes[entity.index] = EntityNode();
    }

    bool Scene::OwnerDispatching() const { return m_game != nullptr && m_game->Deferred().IsDispatching(); }

    // Outside iteration and dispatch the entity is destroyed before this returns. During iteration
    // it only joins the queue, so the arrays being walked stay intact.
    void Scene::QueueDestroy(EntityHandle entity)
    {
        if (!IsAlive(entity))
            return;
        m_pendingDestroys.PushBack(entity);
        if (m_iterating)
            return;
        if (OwnerDispatching())
            ScheduleFlush();
        else
            FlushPending();
    }

    // Also true for a child whose ancestor is queued, as the child will go with it. The cost is
    // one ancestry test per queued entity.
    bool Scene::IsQueuedForDestroy(EntityHandle entity) const
    {
        if (!IsAlive(entity))
            return false;
        for (const EntityHandle& queued : m_pendingDestroys)
        {
            if (IsAlive(queued) && IsSelfOrDescendantOf(entity, queued))
                return true;
        }
        return false;
    }

    void Scene::ScheduleFlush()
    {
        // However many entities are queued during a dispatch, the flag lets only the first connect
        // a flush.
        if (m_flushScheduled || m_game == nullptr)
            return;
        m_flushScheduled = true;
        m_game->Deferred().Connect(this, [this] {
            m_flushScheduled = false;
            FlushPending();
        });
    }

    // m_iterating is held true so that a QueueDestroy made by a hook only adds to the queue; the
    // outer loop then picks it up, until both queues are empty. A nested call leaves the flag set
    // for its caller.
    void Scene::FlushPending()
    {
        bool wasIterating = m_iterating;
        m_iterating = true;
        while (!m_pendingDestroys.IsEmpty() || !m_pendingStorages.IsEmpty())
        {
            core::Array<ComponentStorage<void>*> storages(std::move(m_pendingStorages));
            for (ComponentStorage<void>* storage : storages)
                storage->FlushPendingRemovals();
            // Moved out so hooks can push to the member while this batch is walked. If a parent
            // and its child are both queued, the child is already dead at its turn and the IsAlive
            // test skips it.
            core::Array<EntityHandle> destroys(std::move(m_pendingDestroys));
            for (EntityHandle entity : destroys)
            {
                if (IsAlive(entity))
                    DestroyEntity(entity);
            }
        }
        if (!wasIterating)
            m_iterating = false;
    }

    core::Guid Scene::GetGuid(EntityHandle entity) const
    {
        return IsAlive(entity) ? m_slots[entity.index].guid : core::Guid();
    }

    // The view refers to the slot's own string, so don't hold it across a rename or the entity's
    // destruction.
    core::StringView Scene::GetName(EntityHandle entity) const
    {
        return IsAlive(entity) ? m_slots[entity.index].name.View() : core::StringView();
    }

    void Scene::SetEntityName(EntityHandle entity, core::StringView name)
    {
        if (!IsAlive(entity))
            return;
        m_slots[entity.index].name = core::WideString(name);
        ++m_hierarchyVersion;
    }

    // Takes the whole subtree out of the Guid lookup while its entities stay alive, which frees
    // those Guids for other entities. m_walk is a shared scratch stack, so nothing called from the
    // loop may use it too.
    void Scene::ReleaseGuids(EntityHandle entity)
    {
        if (!IsAlive(entity))
            return;
        m_walk.Clear();
        m_walk.PushBack(entity.index);
        while (!m_walk.IsEmpty())
        {
            u32 index = m_walk.Back();
            m_walk.PopBack();
            EntityHandle current = HandleAt(index);
            const core::Guid guid = m_slots[index].guid;
            if (EntityHandle* mapped = m_guidMap.Find(guid); mapped != nullptr && *mapped == current)
                m_guidMap.Erase(guid);
            for (EntityHandle child = m_nodes[index].firstChild; IsAlive(child); child = m_nodes[child.index].nextSibling)
                m_walk.PushBack(child.index);
        }
    }

    // Not const because it cleans up as it goes: an entry whose entity is dead is erased when it
    // is met.
    EntityHandle Scene::FindByGuid(core::Guid guid)
    {
        usize slot = m_guidMap.FindIndex(guid);
        if (slot == core::HashMap<core::Guid, EntityHandle>::kNotFound)
            return EntityHandle();
        EntityHandle found = m_guidMap.EntryAt(slot).value;
        if (IsAlive(found))
            return found;
        m_guidMap.Erase(guid);
        return EntityHandle();
    }

    // Scans all slots, so the cost grows with the highest entity count reached. Among equal names
    // the lowest slot index wins, which need not be the oldest entity, since slots are reused.
    EntityHandle Scene::FindByName(core::StringView name) const
    {
        for (u32 i = 0; i < m_slots.Size(); ++i)
        {
            const EntitySlot& slot = m_slots[i];
            if (slot.alive && slot.name.View() == name)
                return EntityHandle(i, slot.generation);
        }
        return EntityHandle();
    }

    // An invalid parent means the roots are searched; a valid handle to a dead entity finds
    // nothing.
    EntityHandle Scene::FindChildByName(EntityHandle parent, core::StringView name) const
    {
        EntityHandle current;
        if (!parent.IsValid())
            current = m_firstRoot;
        else if (IsAlive(parent))
            current = m_nodes[parent.index].firstChild;
        while (IsAlive(current))
        {
            if (m_slots[current.index].name.View() == name)
                return current;
            current = m_nodes[current.index].nextSibling;
        }
        return EntityHandle();
    }

    // The end of the path counts as a separator, and empty segments are skipped, so "/a//b" finds
    // the same entity as "a/b". Each segment takes the first sibling of that name and never
    // backtracks.
    EntityHandle Scene::FindByPath(core::StringView path) const
    {
        EntityHandle current;
        bool any = false;
        usize start = 0;
        const char* data = path.Data();
        for (usize i = 0; i <= path.Size(); ++i)
        {
            if (i < path.Size() && data[i] != '/')
                continue;
            if (i > start)
            {
                any = true;
                current = FindChildByName(current, core::StringView(data + start, i - start));
                // Must stop here: an invalid current would send the next segment back to searching
                // the roots.
                if (!current.IsValid())
                    return EntityHandle();
            }
            start = i + 1;
        }
        return any ? current : EntityHandle();
    }
} // namespace scene
