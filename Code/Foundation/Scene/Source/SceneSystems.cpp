// A scene's systems: ownership, the sorted update list, the phased and fixed updates, and the
// scene-level component operations.

#include "Core/Reflection/Variant.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Scene/Component.h"
#include "Scene/Scene.h"

#include <algorithm>
#include <cstring>

namespace scene
{
    // Enters the system in the owned list, the type lookup and the sorted update list, and calls
    // OnAttach last, so a system that searches the scene from OnAttach already finds itself there.
    // The allocator is kept beside the pointer because RemoveSystem frees through it.
    void Scene::AttachSystem(SceneSystem* system, core::Allocator* allocator, u64 typeId)
    {
        m_ownedSystems.PushBack(OwnedSystem{system, allocator});
        m_systemsByType.InsertOrAssign(typeId, system);
        AddSystem(system);
        system->OnAttach(this);
    }

    // One insertion-sort step: the new system starts at the end and moves left past systems of a
    // higher order. The comparison is strict, so equal orders keep the order they were added in:
    // 20 added to 10, 20, 30 lands between the old 20 and the 30.
    void Scene::AddSystem(SceneSystem* system)
    {
        m_systems.PushBack(system);
        i32 order = system->Order();
        for (usize i = m_systems.Size() - 1; i > 0 && m_systems[i - 1]->Order() > order; --i)
        {
            m_systems[i] = m_systems[i - 1];
            m_systems[i - 1] = system;
        }
    }

    bool Scene::RemoveSystem(u64 typeId)
    {
        SceneSystem* const* found = m_systemsByType.Find(typeId);
        if (found == nullptr)
            return false;
        SceneSystem* system = *found;
        m_systemsByType.Erase(typeId);
        // A storage may still wait in the pending-removal list; its entry has to go before the
        // storage is destroyed, or the next flush would follow a dangling pointer.
        if (ComponentStorage<void>* storage = system->AsComponentStorage())
        {
            for (usize i = 0; i < m_pendingStorages.Size(); ++i)
            {
                if (m_pendingStorages[i] == storage)
                {
                    m_pendingStorages.RemoveAt(i);
                    break;
                }
            }
        }
        for (usize i = 0; i < m_systems.Size(); ++i)
        {
            if (m_systems[i] == system)
            {
                m_systems.RemoveAt(i);
                break;
            }
        }
        for (usize i = 0; i < m_ownedSystems.Size(); ++i)
        {
            if (m_ownedSystems[i].system == system)
            {
                // The allocator is read out before RemoveAt drops the entry that holds it.
                core::Allocator* allocator = m_ownedSystems[i].allocator;
                m_ownedSystems.RemoveAt(i);
                // The destructor is called by hand because the memory goes back to the allocator
                // it was attached with, not to operator delete.
                system->~SceneSystem();
                allocator->Free(system);
                break;
            }
        }
        return true;
    }

    // Types match by id, not by address, so two TypeInfo objects that describe one type find the
    // same storage. Null when no storage holds the type.
    ComponentStorage<void>* Scene::FindStorage(const core::TypeInfo* componentType) const
    {
        if (componentType == nullptr)
            return nullptr;
        for (SceneSystem* system : m_systems)
        {
            ComponentStorage<void>* storage = system->AsComponentStorage();
            if (storage != nullptr)
            {
                const core::TypeInfo* type = storage->ComponentType();
                if (type != nullptr && type->id == componentType->id)
                    return storage;
            }
        }
        return nullptr;
    }

    // Storages that are not saved are passed over, even when their name matches.
    ComponentStorage<void>* Scene::FindStorageByName(core::StringView name) const
    {
        for (SceneSystem* system : m_systems)
        {
            ComponentStorage<void>* storage = system->AsComponentStorage();
            if (storage != nullptr && storage->IsSaved() && storage->Name() == name)
                return storage;
        }
        return nullptr;
    }

    // Removes at once only when nothing walks the components; otherwise marks the component and
    // leaves the removal to a flush. True therefore means accepted, and the component may still be
    // there when the call returns.
    bool Scene::RemoveComponent(ComponentStorage<void>* storage, EntityHandle entity)
    {
        if (storage == nullptr || !storage->Has(entity))
            return false;
        if (!m_iterating && !OwnerDispatching())
        {
            storage->Remove(entity);
            return true;
        }
        storage->MarkPendingRemove(entity);
        bool listed = false;
        // A storage is listed once, however many of its components are marked.
        for (ComponentStorage<void>* pending : m_pendingStorages)
            listed = listed || pending == storage;
        if (!listed)
            m_pendingStorages.PushBack(storage);
        // During an update no flush is scheduled: Update and the outermost FixedUpdate call
        // FlushPending themselves when they end.
        if (!m_iterating)
            ScheduleFlush();
        return true;
    }

    namespace
    {
        // What a component variant carries: the entity and the component type; the storage is
        // looked up again on every access, so a removed storage is never used.
        struct ComponentReference
        {
            EntityHandle entity;
            const core::TypeInfo* type;
        };

        void* ResolveComponentReference(const core::Variant& self)
        {
            auto* selfRef = static_cast<SceneSelfRef*>(self.Owner());
            // The self reference gives null once the scene is gone, so a variant that outlives its
            // scene resolves to null.
            Scene* scene = selfRef != nullptr ? selfRef->Get() : nullptr;
            if (scene == nullptr)
                return nullptr;
            ComponentReference reference;
            std::memcpy(&reference, self.Context(), sizeof(reference));
            ComponentStorage<void>* storage = scene->FindStorage(reference.type);
            return storage != nullptr ? storage->GetComponent(reference.entity).Object() : nullptr;
        }
    } // namespace

    // The variant holds no component pointer, only the bytes ResolveComponentReference needs to
    // look it up on each access. The entity is not checked here; a missing storage gives an empty
    // variant.
    core::Variant Scene::GetComponentVariant(EntityHandle entity, const core::TypeInfo* componentType)
    {
        ComponentStorage<void>* storage = FindStorage(componentType);
        if (storage == nullptr)
            return core::Variant();
        ComponentReference reference{entity, storage->ComponentType()};
        return core::Variant::Computed(&ResolveComponentReference, reference.type, &reference, sizeof(reference),
                                       m_selfRef.Get());
    }

    void Scene::LoadResources(resource::ResourceManager* resources)
    {
        for (usize i = 0; i < m_systems.Size(); ++i)
            m_systems[i]->LoadResources(resources);
    }

    void Scene::LoadEntityResources(EntityHandle entity, resource::ResourceManager* resources)
    {
        // The entity, then its subtree depth first in sibling order, without recursion.
        core::Array<EntityHandle> pending;
        pending.PushBack(entity);
        while (!pending.IsEmpty())
        {
            EntityHandle current = pending.Back();
            pending.PopBack();
            // A system's loading may have destroyed an entity that was still waiting on the stack.
            if (!IsAlive(current))
                continue;
            for (usize i = 0; i < m_systems.Size(); ++i)
                m_systems[i]->LoadEntityResources(current, resources);
            usize first = pending.Size();
            for (EntityHandle child = m_nodes[current.index].firstChild; IsAlive(child);
                 child = m_nodes[child.index].nextSibling)
                pending.PushBack(child);
            // The stack pops from the back, so the children just pushed are turned round: A, B, C
            // become C, B, A and A is visited first, with its whole subtree before B.
            std::reverse(pending.begin() + first, pending.end());
        }
    }

    void Scene::UpdateSystems(u8 phase, f32 dt)
    {
        for (usize i = 0; i < m_systems.Size(); ++i)
        {
            SceneSystem* system = m_systems[i];
            if (m_playing || !system->PlayOnly())
                system->Update(phase, dt);
        }
    }

    void Scene::FixedStepSystems(f32 step)
    {
        for (usize i = 0; i < m_systems.Size(); ++i)
        {
            SceneSystem* system = m_systems[i];
            if (m_playing || !system->PlayOnly())
                system->FixedUpdate(step);
        }
    }

    void Scene::ProcessAddedComponents()
    {
        for (usize i = 0; i < m_systems.Size(); ++i)
        {
            if (ComponentStorage<void>* storage = m_systems[i]->AsComponentStorage())
                storage->FlushAdded();
        }
    }

    // Additions are flushed first, then phases 1 to 4 run, then world transforms are brought up to
    // date in place of a phase 5, so phase 6 reads this frame's transforms. Component removals
    // asked for meanwhile wait for the flush at the end.
    void Scene::Update(f32 dt)
    {
        m_iterating = true;
        ProcessAddedComponents();
        for (u8 phase = 1; phase <= 4; ++phase)
            UpdateSystems(phase, dt);
        UpdateWorldTransforms();
        UpdateSystems(6, dt);
        // Cleared before the flush, so removals asked for after this point are not deferred on
        // account of the update.
        m_iterating = false;
        FlushPending();
    }

    // Runs as many fixed steps as dt has made due and returns their number. Called from inside
    // Update it leaves the iterating flag set and the flush to the outer call. With zero steps the
    // alpha is still refreshed.
    u32 Scene::FixedUpdate(f32 dt)
    {
        u32 steps = m_fixedStep.Advance(dt);
        bool wasIterating = m_iterating;
        m_iterating = true;
        for (u32 i = 0; i < steps; ++i)
            FixedStepSystems(m_fixedStep.step);
        m_fixedAlpha = m_fixedStep.Alpha();
        if (!wasIterating)
        {
            m_iterating = false;
            FlushPending();
        }
        return steps;
    }

    // NaN and infinity are refused and the old scale stays; a negative scale is stored as 0, so -2
    // stops time instead of reversing it.
    core::ErrorCode Scene::SetTimeScale(f32 scale)
    {
        if (!core::IsFinite(scale))
            return core::ErrorCode::InvalidArgument;
        m_timeScale = scale < 0.0f ? 0.0f : scale;
        return core::ErrorCode::Ok;
    }

    void Scene::SetFixedStep(f32 step, u32 maxSteps)
    {
        m_fixedStep.step = step;
        m_fixedStep.maxSteps = maxSteps;
    }

    void Scene::StartSystems()
    {
        if (m_started)
            return;
        // World transforms are current and both flags are set before the first Start call, so a
        // system can read positions and sees the scene as playing. A second call does nothing.
        UpdateWorldTransforms();
        m_started = true;
        m_playing = true;
        for (usize i = 0; i < m_systems.Size(); ++i)
            m_systems[i]->Start();
    }

    void Scene::StopSystems()
    {
        if (!m_started)
            return;
        for (usize i = 0; i < m_systems.Size(); ++i)
            m_systems[i]->Stop();
        // The flag falls only after the last Stop, so systems still see a started scene while they
        // stop.
        m_started = false;
    }
} // namespace scene
