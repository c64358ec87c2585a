/*
 * Ties scenes to the script run that executes their behaviours and decides when that run may be
 * dropped. A new scene gets the run attached to its game, or else the subsystem's own run, and is
 * recorded with its behaviour system. Contacts and messages look the scene up in that record and
 * are queued on its system. When a system stops or its scene goes away, the run is torn down or
 * just garbage collected, depending on whether it is still needed.
 */
#include "Script/ScriptBehavioursSubsystem.h"

#include "Script/LevelScriptSystem.h"
#include "Script/ScriptClass.h"
#include "ScriptFacades/Facades.h"

#include "Core/Runtime/RuntimeObject.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Scene/Scene.h"

namespace script
{
    ScriptBehavioursSubsystem::ScriptBehavioursSubsystem() = default;
    ScriptBehavioursSubsystem::~ScriptBehavioursSubsystem() = default;

    scene::SceneSubsystem* ScriptBehavioursSubsystem::Scenes() const
    {
        return Registry() != nullptr ? Registry()->Get<scene::SceneSubsystem>() : nullptr;
    }

    void ScriptBehavioursSubsystem::Init()
    {
        RegisterScriptComponentTypes();
        RegisterScriptResources();
        RegisterScriptFacadeTypes();
        RegisterSceneScriptsFacade();
    }

    void ScriptBehavioursSubsystem::Start()
    {
        // Hooks go in before the listener, so a scene reported from here on meets a run that can
        // already resolve services.
        InstallHooks(m_ownRun);
        if (scene::SceneSubsystem* scenes = Scenes())
        {
            scenes->AddSceneListener(&m_listener, 1);
            scenes->AddSceneListener(&m_listener, 2);
        }
    }

    // Ticks just the subsystem's own run; a run taken from a game is not advanced here.
    void ScriptBehavioursSubsystem::Update(f32 dt) { m_ownRun.Tick(dt); }

    void ScriptBehavioursSubsystem::Deinit()
    {
        // The listener goes first so that no scene callback changes the list during the loop.
        // Systems are stopped while the run still exists, because their stop hook looks at it; the
        // own run is torn down last.
        if (scene::SceneSubsystem* scenes = Scenes())
            scenes->RemoveSceneListener(&m_listener);
        for (const Entry& entry : m_scenes)
        {
            if (entry.scene != nullptr && entry.system != nullptr)
                entry.system->Stop();
        }
        m_ownRun.Teardown();
    }

    // The lambdas hold this subsystem and, in the message hook, the run by reference, so both must
    // outlive any use of the hooks.
    void ScriptBehavioursSubsystem::InstallHooks(RunScriptContext& run)
    {
        // Subsystems first, then the interfaces they offer (the GUI's service, for one).
        run.SetFallbackResolver([this](u64 typeId) -> void* {
            core::SubsystemRegistry* registry = Registry();
            if (registry == nullptr)
                return nullptr;
            if (void* subsystem = registry->Find(typeId))
                return subsystem;
            return registry->FindService(typeId);
        });
        // A script's send counts against the share of the script whose call makes it.
        run.Services().messageHook = [this, &run](scene::Scene* scene, scene::EntityHandle entity, core::StringView name,
                                                  core::Span<core::Variant> payload) {
            if (BehaviorSystem* system = FindBehaviorSystem(scene))
                system->QueueScriptMessage(entity, name, payload, run.Services().caller);
        };
        run.Services().resourceHook = [this]() -> resource::ResourceManager* {
            return m_resourceProvider ? m_resourceProvider() : nullptr;
        };
    }

    BehaviorSystem* ScriptBehavioursSubsystem::FindBehaviorSystem(scene::Scene* scene) const
    {
        for (const Entry& entry : m_scenes)
        {
            if (entry.scene == scene)
                return entry.system;
        }
        return nullptr;
    }

    void ScriptBehavioursSubsystem::OnSceneCreated(scene::Scene* scene)
    {
        RunScriptContext* run = nullptr;
        if (core::RuntimeObject* game = scene->GetGame())
            run = static_cast<RunScriptContext*>(game->FindAttachment(core::TypeInfoOf<RunScriptContext>()->id));
        if (run == nullptr)
            run = &m_ownRun;
        BehaviorSystem* system = scene->GetSystem<BehaviorSystem>();
        if (system != nullptr)
        {
            system->SetRun(run);
            // The hook asks the system for its run at stop time, so if the run was replaced, the
            // current one is handled.
            system->SetStopHook([this, system] { ReleaseOrCollect(system->Run()); });
        }
        m_scenes.PushBack(Entry{scene, system});
        if (LevelScriptSystem* level = scene->GetSystem<LevelScriptSystem>())
            level->SetRun(run);
    }

    void ScriptBehavioursSubsystem::OnSceneDestroyed(scene::Scene* scene)
    {
        for (usize i = 0; i < m_scenes.Size(); ++i)
        {
            if (m_scenes[i].scene != scene)
                continue;
            BehaviorSystem* system = m_scenes[i].system;
            // The entry leaves the list before the check, otherwise the dying scene could count as
            // a user of the run and keep it alive.
            m_scenes.RemoveAt(i);
            if (system != nullptr && system->Run() != nullptr)
                ReleaseOrCollect(system->Run());
            return;
        }
    }

    // A run is in use if its host keeps it, if a scene on it is running and playing, or if any
    // other scene on it still holds a live behaviour instance. Example: scenes A and B share a run
    // and A is destroyed. While B plays, the run is just collected; if B has stopped and holds no
    // instances, it is torn down.
    void ScriptBehavioursSubsystem::ReleaseOrCollect(RunScriptContext* run)
    {
        if (run == nullptr || !run->HasContext())
            return;
        bool inUse = run->IsKeptByHost();
        for (const Entry& entry : m_scenes)
        {
            if (inUse || entry.system == nullptr || entry.system->Run() != run)
                continue;
            if (entry.system->IsRunning() && entry.scene->IsPlaying())
                inUse = true;
            else if (ScriptComponentStorage* storage = entry.scene->GetSystem<ScriptComponentStorage>())
            {
                // A stopped scene can still hold instances that belong to the context, and a
                // teardown would pull it from under them.
                storage->ForEach([&inUse](ScriptComponent& component, scene::EntityHandle) {
                    for (const ScriptBehavior& behavior : component.behaviors)
                        inUse = inUse || static_cast<bool>(behavior.instance);
                });
            }
        }
        if (inUse)
            run->CollectGarbage();
        else
            run->Teardown();
    }

    void ScriptBehavioursSubsystem::OnContact(scene::Scene* scene, scene::EntityHandle a, scene::EntityHandle b, u8 kind,
                                              core::Float3 point, core::Float3 normal, f32 value)
    {
        const char* names[] = {"onContactBegin", "onContactEnd", "onTriggerEnter", "onTriggerExit"};
        // Must come before names is indexed, as the table ends at 3.
        if (kind > 3)
            return;
        BehaviorSystem* system = FindBehaviorSystem(scene);
        if (system == nullptr)
            return;
        // Kinds 0 and 1 are contacts, 2 and 3 triggers: kind 2 queues onTriggerEnter with trigger
        // set, once for a about b and once for b about a.
        const bool trigger = kind >= 2;
        system->QueueContact(a, b, names[kind], point, normal, value, trigger);
        system->QueueContact(b, a, names[kind], point, normal, value, trigger);
    }

    void ScriptBehavioursSubsystem::SendEngineMessage(scene::Scene* scene, scene::EntityHandle entity, core::StringView name,
                                                      core::Array<core::Variant>&& payload)
    {
        BehaviorSystem* system = FindBehaviorSystem(scene);
        if (system == nullptr || !entity.IsValid())
            return;
        system->QueueMessage(entity, name, std::move(payload));
    }
} // namespace script
