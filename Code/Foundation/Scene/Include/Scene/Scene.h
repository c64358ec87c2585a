#pragma once
// Scene: one world of entities. An entity is an index into two parallel tables, the slot table
// (generation, flags, Guid, name) and the node table (local transform, cached world matrices,
// hierarchy links); its data lives in the component storages among the scene's systems. Everything
// here runs on the thread that owns the scene and takes no lock. Every operation that takes an
// entity checks IsAlive first and does nothing, or returns a neutral default, for a dead one.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Core/Math/FixedStepAccumulator.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/RandomGenerator.h"
#include "Core/RTTI/TypeInfoImpl.h"
#include "Core/RefCounted.h"
#include "Core/Result.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"
#include "Scene/SceneSystem.h"

#include <new>
#include <type_traits>
#include <utility>

namespace core
{
    class RuntimeObject;
    class EventBus;
    class Variant;
    class Stream;
} // namespace core

namespace scene
{
    template <class T>
    class ComponentStorage;
    struct PrefabState;
    struct PrefabInstanceRecord;
    class PrefabResource;
    class PrefabPayloads;

    // A component record whose type has no storage in this build, or whose binary blob the
    // storage's type does not read (data versions of another build), kept verbatim in the encoding
    // it was read in (text: the record's remaining XML; binary: the "data" blob) and saved back.
    struct UnresolvedComponentRecord
    {
        core::Guid owner;
        core::WideString type;
        core::Array<u8> data;
        bool isText = false;
    };

    // A settings record of a system this build lacks, or a binary one its settings type does not
    // read, kept like an unresolved component record.
    struct UnresolvedSettingsRecord
    {
        core::WideString system;
        core::Array<u8> data;
        bool isText = false;
    };

    // Which live prefab instance an entity belongs to as a member.
    struct PrefabMemberLookup
    {
        bool found = false;
        PrefabState* state = nullptr;
        u32 member = 0;
    };

    // A counted back pointer a scene makes for itself and clears when it dies, so that holders
    // (component variants, renderer records) can tell that the scene is gone.
    class SceneSelfRef final : public core::RefCounted
    {
    public:
        explicit SceneSelfRef(Scene* scene) : m_scene(scene) {}
        // The scene, or null once it is destroyed.
        Scene* Get() const { return m_scene; }

    private:
        friend class Scene;
        Scene* m_scene;
    };

    // Identity of one entity index.
    struct EntitySlot
    {
        u32 generation = 0;
        bool activeSelf = false;
        bool activeInHierarchy = false;
        bool alive = false;
        // Set while systems hear of the entity's destruction: a nested destroy of it does nothing.
        bool dying = false;
        core::Guid guid;
        core::WideString name;
    };

    // Transform and hierarchy links of one entity index (matrices: row vectors, translation in row 3).
    struct EntityNode
    {
        core::Transform local;
        core::Float4x4 world = core::Float4x4::Identity();
        core::Float4x4 previousWorld = core::Float4x4::Identity();
        EntityHandle parent;
        EntityHandle firstChild;
        EntityHandle lastChild;
        EntityHandle nextSibling;
        EntityHandle prevSibling;
        bool worldDirty = false;
        bool worldChanged = false;
    };

    class Scene
    {
    public:
        // An empty scene named `name`; its systems and name come from `allocator`. Takes a slot
        // of the SceneTable and draws the next scene serial (1 for the first scene of the process).
        Scene(core::Allocator* allocator, core::StringView name);
        // Releases the slot, clears the self reference and destroys the systems in creation order.
        // Systems are not stopped and entities are not destroyed one by one.
        ~Scene();
        Scene(const Scene&) = delete;
        Scene& operator=(const Scene&) = delete;

        // ---- identity
        SceneHandle Handle() const { return m_handle; }
        // The scene's handle, or the null handle for null.
        static SceneHandle HandleOf(const Scene* scene) { return scene != nullptr ? scene->m_handle : SceneHandle(); }
        // Process-wide serial of the scene, from 1.
        u64 Id() const { return m_id; }
        core::StringView Name() const { return m_name; }
        // Replaces the scene's name.
        void SetName(core::StringView name);
        core::Allocator* Allocator() const { return m_allocator; }
        SceneSelfRef* SelfRef() const { return m_selfRef.Get(); }
        // Stores the owner, leaving the previous owner's deferred calls first.
        void SetGame(core::RuntimeObject* game);
        core::RuntimeObject* GetGame() const { return m_game; }
        // The owner's event bus, or null without an owner.
        core::EventBus* GameEventBus() const;
        // Makes the Guids of later CreateEntity calls reproducible.
        void SetRandomSeed(u64 seed);
        i32 EntityCount() const { return m_entityCount; }
        // Grows with every creation, destruction, rename, re-parenting, sibling move and active change.
        u64 HierarchyVersion() const { return m_hierarchyVersion; }
        // Nodes the hierarchy edits have walked so far (ancestor checks, stale marking, active
        // propagation, parent linking): a measure of their work that tests can bound.
        u64 HierarchySteps() const { return m_hierarchySteps; }

        // ---- entities
        // A new root entity with a fresh random Guid.
        EntityHandle CreateEntity(core::StringView name);
        // A new root entity with the given Guid.
        EntityHandle CreateEntity(core::Guid guid, core::StringView name);
        // Destroys the entity and its subtree now (deepest first); only where no system iterates.
        void DestroyEntity(EntityHandle entity);
        // Destroys now, or after the running iteration or the owner's dispatch.
        void QueueDestroy(EntityHandle entity);
        // Whether the entity, or one of its ancestors, waits for a queued destruction.
        bool IsQueuedForDestroy(EntityHandle entity) const;
        // Takes the Guids of the entity's subtree out of the Guid map (the entities stay until
        // destroyed), so new entities may take them while the old ones wait for a flush.
        void ReleaseGuids(EntityHandle entity);
        // Runs the queued destructions and component removals.
        void FlushPending();
        bool IsAlive(EntityHandle entity) const
        {
            return entity.index < m_slots.Size() && m_slots.Data()[entity.index].alive &&
                   m_slots.Data()[entity.index].generation == entity.generation;
        }
        // Zero when not alive.
        core::Guid GetGuid(EntityHandle entity) const;
        // Valid until the entity is renamed or the next entity is created; empty when not alive.
        core::StringView GetName(EntityHandle entity) const;
        // Copies the name into the entity's slot.
        void SetEntityName(EntityHandle entity, core::StringView name);
        // The alive entity with the Guid, or the invalid handle.
        EntityHandle FindByGuid(core::Guid guid);
        // The first alive entity in index order with exactly this name.
        EntityHandle FindByName(core::StringView name) const;
        // The first child (root with an invalid parent) with exactly this name, in sibling order.
        EntityHandle FindChildByName(EntityHandle parent, core::StringView name) const;
        // Follows "a/b/c" from the roots; empty segments are skipped.
        EntityHandle FindByPath(core::StringView path) const;

        // ---- hierarchy, transforms and active flags
        EntityHandle GetParent(EntityHandle entity) const;
        // The first child; the invalid handle without one.
        EntityHandle GetFirstChild(EntityHandle entity) const;
        // The next entity of the same list (children of one parent, or roots).
        EntityHandle GetNextSibling(EntityHandle entity) const;
        EntityHandle FirstRoot() const { return m_firstRoot; }
        // Number of children, counted up to the first one not alive.
        u32 ChildCount(EntityHandle entity) const;
        // Whether b is a or one of a's ancestors.
        bool IsSelfOrDescendantOf(EntityHandle a, EntityHandle b) const;
        // The local transform; the identity when not alive.
        core::Transform GetLocalTransform(EntityHandle entity) const;
        // The cached world matrix; computed without touching the cache while it is stale.
        core::Float4x4 GetWorldMatrix(EntityHandle entity) const;
        // The translation row of GetWorldMatrix.
        core::Float3 GetWorldPosition(EntityHandle entity) const;
        // The world matrix before the last recompute of the entity.
        core::Float4x4 GetPreviousWorldMatrix(EntityHandle entity) const;
        // Whether the last world pass recomputed the entity's world matrix.
        bool HasWorldChanged(EntityHandle entity) const;
        // Indices recomputed by the last world pass.
        core::Span<const u32> ChangedEntities() const { return m_changedEntities.AsSpan(); }
        // local(entity) x local(parent) x ... up to the top ancestor, ignoring every cache.
        core::Float4x4 ComputeWorldMatrix(EntityHandle entity) const;
        // The entity's own active flag.
        bool IsActiveSelf(EntityHandle entity) const;
        // Active itself and every ancestor active.
        bool IsActive(EntityHandle entity) const;
        // Writes the local transform and marks the world matrices stale.
        void SetLocalTransform(EntityHandle entity, const core::Transform& local);
        // Writes the local position only and marks the world matrices stale.
        void SetLocalPosition(EntityHandle entity, core::Float3 position);
        // Sets the local transform that gives this world matrix under the current parent.
        void SetWorldMatrix(EntityHandle entity, const core::Float4x4& world);
        // Moves the entity to the end of the parent's children (an invalid parent: of the roots).
        void SetParent(EntityHandle entity, EntityHandle parent, bool keepWorld = false);
        // Links each entity under the parent at the same index, in order, as SetParent one by one
        // would (a parent that is invalid or not alive leaves the entity a root), but in time
        // linear in the count: the links that would close a cycle are found once over the whole
        // set and refused, in each cycle the one listed last. For document readers: the entities
        // must be roots without children, each listed once.
        void LinkParents(core::Span<const EntityHandle> entities, core::Span<const EntityHandle> parents);
        // Places the entity directly before `before`, in before's list.
        void MoveBefore(EntityHandle entity, EntityHandle before, bool keepWorld = false);
        // Unlinks the entity from its list; its children stay with it.
        void Detach(EntityHandle entity);
        // Sets the entity's own flag, updates its subtree and tells every system (when it changes).
        void SetActive(EntityHandle entity, bool active);
        // Marks the entity, its subtree and its ancestors (with their subtrees) stale.
        void MarkWorldDirty(EntityHandle entity);
        // Recomputes activeInHierarchy below the entity.
        void PropagateActive(EntityHandle entity);
        // The world pass: recomputes every stale subtree top-down.
        void UpdateWorldTransforms();

        // ---- systems and the update
        // Makes a system from the scene's allocator, owns it, maps its class's type id to it,
        // sorts it in and attaches it.
        template <class S, class... Args>
        S* CreateSystem(Args&&... args);
        // CreateSystem for a caller that copes with a full allocator itself: null, with no
        // report, when the scene's allocator cannot provide the system.
        template <class S, class... Args>
        S* TryCreateSystem(Args&&... args);
        // Sorts a system into the update list without taking ownership.
        void AddSystem(SceneSystem* system);
        // The system of that class, or null.
        template <class S>
        S* GetSystem() const
        {
            SceneSystem* const* found = m_systemsByType.Find(core::TypeInfoOf<S>()->id);
            return found != nullptr ? static_cast<S*>(*found) : nullptr;
        }
        // Destroys the system mapped to the type id (without stopping it); false when none is.
        bool RemoveSystem(u64 typeId);
        // The systems in update order.
        core::Span<SceneSystem* const> Systems() const { return m_systems.AsSpan(); }
        // The first storage in update order whose component type has the same id; null for null.
        ComponentStorage<void>* FindStorage(const core::TypeInfo* componentType) const;
        // The first saved storage in update order with exactly this name.
        ComponentStorage<void>* FindStorageByName(core::StringView name) const;
        // Removes now, or marks for removal after the running iteration or dispatch; false when
        // the entity has no (or only a pending) component there.
        bool RemoveComponent(ComponentStorage<void>* storage, EntityHandle entity);
        // A variant designating the entity's component of that type, found again on every access;
        // empty when no storage holds that type. It does not keep the scene alive.
        core::Variant GetComponentVariant(EntityHandle entity, const core::TypeInfo* componentType);
        // Every system's LoadResources, in order.
        void LoadResources(resource::ResourceManager* resources);
        // Every system's LoadEntityResources for the entity, then for its subtree depth first.
        void LoadEntityResources(EntityHandle entity, resource::ResourceManager* resources);
        // Re-reads the unresolved component and settings records whose storage or system the
        // scene now has (after an extension was added at run time); taken records are consumed.
        void ResolveUnresolved();

        // ---- records kept from documents
        // Appends a record (owned by the scene until taken or the scene dies).
        void AddUnresolvedComponent(UnresolvedComponentRecord&& record);
        void AddUnresolvedSettings(UnresolvedSettingsRecord&& record);
        core::Span<const UnresolvedComponentRecord> UnresolvedComponents() const { return m_unresolvedComponents.AsSpan(); }
        core::Span<const UnresolvedSettingsRecord> UnresolvedSettings() const { return m_unresolvedSettings.AsSpan(); }
        // Moves every record of that type to the end of out, the last stored first.
        void TakeUnresolvedComponents(core::StringView type, core::Array<UnresolvedComponentRecord>& out);
        // Moves the first record of that system into out; false (out untouched) when none.
        bool TakeUnresolvedSettings(core::StringView system, UnresolvedSettingsRecord& out);

        // ---- prefab instances
        // Appends a record read from a document and not yet rebuilt (null is dropped).
        void AddPrefabInstanceRecord(core::UniquePtr<PrefabInstanceRecord> record);
        u32 PrefabInstanceRecordCount() const { return static_cast<u32>(m_prefabRecords.Size()); }
        core::Span<const core::UniquePtr<PrefabInstanceRecord>> PrefabInstanceRecords() const { return m_prefabRecords.AsSpan(); }
        // Moves every pending record to the end of out; the scene keeps none.
        void TakeAllPrefabInstanceRecords(core::Array<core::UniquePtr<PrefabInstanceRecord>>& out);
        // Appends a live instance's state (null is dropped).
        void AddPrefabState(core::UniquePtr<PrefabState> state);
        // The first state whose root is the Guid, or null; does not compact.
        PrefabState* FindPrefabState(core::Guid root);
        // Destroys the first state whose root is the Guid.
        void RemovePrefabState(core::Guid root);
        // Number of states held (dead ones included until the next walk).
        u32 PrefabStateCount() const { return static_cast<u32>(m_prefabStates.Size()); }
        // Destroys the states whose root entity is gone, then calls visit(context, state) for
        // each survivor in order.
        void VisitLivePrefabStates(void (*visit)(void* context, PrefabState& state), void* context);
        template <class F>
        void VisitLivePrefabStates(F&& visitor)
        {
            using Visitor = std::remove_reference_t<F>;
            VisitLivePrefabStates([](void* context, PrefabState& state) { (*static_cast<Visitor*>(context))(state); },
                                  &visitor);
        }
        // Destroys every state.
        void ClearPrefabStates();
        // Drops every unresolved component and settings record.
        void ClearUnresolved()
        {
            m_unresolvedComponents.Clear();
            m_unresolvedSettings.Clear();
        }
        // Loads the prefab through resources and instantiates it under parent; invalid on failure.
        EntityHandle SpawnPrefab(resource::ResourceManager* resources, core::Guid prefab, EntityHandle parent);
        // Instantiates a loaded prefab through the resolver, then loads the new entities' resources.
        EntityHandle InstantiatePrefab(resource::ResourceManager* resources, PrefabPayloads& resolver,
                                       PrefabResource* resource, EntityHandle parent);
        // Rebuilds the live instance of that root from the payload (resolve may be null); false,
        // with the instance as it was, when it is not an instance root or the payload is unusable.
        bool ReloadPrefabInstance(core::Guid rootGuid, core::Span<const u8> payload,
                                  const core::Function<core::UniquePtr<core::Stream>(const PrefabInstanceRecord&)>* resolve);
        // The live instance holding the entity of that Guid as a member.
        PrefabMemberLookup FindPrefabMember(core::Guid live);
        // Whether the member's component of that storage differs from what its prefab gave it.
        bool IsComponentOverridden(const PrefabState& state, u32 member, ComponentStorage<void>* storage);

        // One variable-rate tick: starts added components, phases 1 to 4, the world pass, phase 6,
        // then the deferred destructions and removals.
        void Update(f32 dt);
        // Runs the fixed steps dt makes due on the scene's own clock; returns how many ran.
        u32 FixedUpdate(f32 dt);
        // Update(phase, dt) on every system (play-only ones only while playing).
        void UpdateSystems(u8 phase, f32 dt);
        // FixedUpdate(step) on every system (play-only ones only while playing).
        void FixedStepSystems(f32 step);
        // FlushAdded on every storage, in update order.
        void ProcessAddedComponents();
        // First world pass, playing on, then Start on every system (once).
        void StartSystems();
        // Stop on every system (only when started); playing is left as it is.
        void StopSystems();
        bool IsStarted() const { return m_started; }
        void SetPlaying(bool playing) { m_playing = playing; }
        bool IsPlaying() const { return m_playing; }
        // Negative values are stored as 0; NaN and infinities answer InvalidArgument and store
        // nothing (the scale multiplies every later frame time). The scene's manager applies it.
        core::ErrorCode SetTimeScale(f32 scale);
        f32 TimeScale() const { return m_timeScale; }
        // Changes the fixed step and the step limit, keeping what is accumulated.
        void SetFixedStep(f32 step, u32 maxSteps);
        f32 FixedStep() const { return m_fixedStep.step; }
        // Fraction of a step left after the last fixed update.
        f32 FixedAlpha() const { return m_fixedAlpha; }
        // Whether systems are running or a flush is under way (removals are then deferred).
        bool IsIterating() const { return m_iterating; }

    private:
        struct OwnedSystem
        {
            SceneSystem* system;
            core::Allocator* allocator;
        };

        EntityHandle HandleAt(u32 index) const { return EntityHandle(index, m_slots[index].generation); }
        // The owner's deferred-call dispatch is open.
        bool OwnerDispatching() const;
        // Queues one FlushPending on the owner's deferred calls (once).
        void ScheduleFlush();
        // Destruction of one entity whose children are gone.
        void DestroyLeaf(EntityHandle entity);
        void LinkLast(EntityHandle entity, EntityHandle& first, EntityHandle& last);
        // IsSelfOrDescendantOf for the edits, counting its steps.
        bool WalksUpTo(EntityHandle a, EntityHandle b);
        // Recomputes the subtree of index under parentWorld, depth first, children in order.
        void RecomputeWorld(u32 index, const core::Float4x4& parentWorld);
        void AttachSystem(SceneSystem* system, core::Allocator* allocator, u64 typeId);

        core::Allocator* m_allocator;
        core::WideString m_name;
        u64 m_id;
        core::Ref<SceneSelfRef> m_selfRef;
        SceneHandle m_handle;
        core::Array<EntitySlot> m_slots;
        core::Array<EntityNode> m_nodes;
        core::Array<u32> m_freeIndices;
        core::HashMap<core::Guid, EntityHandle> m_guidMap;
        core::Array<u32> m_changedEntities;
        EntityHandle m_firstRoot;
        EntityHandle m_lastRoot;
        core::RandomGenerator m_random;
        i32 m_entityCount = 0;
        u64 m_hierarchyVersion = 0;
        u64 m_hierarchySteps = 0;
        core::RuntimeObject* m_game = nullptr;
        core::Array<OwnedSystem> m_ownedSystems;
        core::HashMap<u64, SceneSystem*> m_systemsByType;
        core::Array<SceneSystem*> m_systems;
        core::Array<EntityHandle> m_pendingDestroys;
        core::Array<ComponentStorage<void>*> m_pendingStorages;
        // Work list of the hierarchy walks, kept to reuse its block.
        core::Array<u32> m_walk;
        bool m_iterating = false;
        bool m_flushScheduled = false;
        bool m_started = false;
        bool m_playing = true;
        f32 m_timeScale = 1.0f;
        core::FixedStepAccumulator m_fixedStep;
        f32 m_fixedAlpha = 0.0f;
        core::Array<UnresolvedComponentRecord> m_unresolvedComponents;
        core::Array<UnresolvedSettingsRecord> m_unresolvedSettings;
        core::Array<core::UniquePtr<PrefabInstanceRecord>> m_prefabRecords;
        core::Array<core::UniquePtr<PrefabState>> m_prefabStates;
    };

    template <class S, class... Args>
    S* Scene::CreateSystem(Args&&... args)
    {
        void* memory = m_allocator->Allocate(sizeof(S), alignof(S));
        if (!CORE_CHECK_MSG(memory != nullptr, "scene system allocation failed"))
            return nullptr;
        S* system = new (memory) S(std::forward<Args>(args)...);
        AttachSystem(system, m_allocator, core::TypeInfoOf<S>()->id);
        return system;
    }

    template <class S, class... Args>
    S* Scene::TryCreateSystem(Args&&... args)
    {
        void* memory = m_allocator->Allocate(sizeof(S), alignof(S));
        if (memory == nullptr)
            return nullptr;
        S* system = new (memory) S(std::forward<Args>(args)...);
        AttachSystem(system, m_allocator, core::TypeInfoOf<S>()->id);
        return system;
    }
} // namespace scene
