/*
 * Connects scene managers to the engine's subsystem loop and to the global extension registry.
 * PreUpdate builds the frame's timing and runs the fixed steps, then Update passes the same timing
 * to every manager. The hooks set on each manager route scene creation and destruction to the
 * listeners, with the module extensions applied between the two creation phases. While registered,
 * the subsystem also serves as the registry's host, through which the registry can walk the
 * scenes. SceneExtensionRecorder collects the keys of extensions as they are added, so that they
 * can later be removed by key.
 */
#include "Scene/SceneSubsystem.h"

#include "Core/Runtime/SubsystemRegistry.h"
#include "Scene/Scene.h"

namespace scene
{
    namespace
    {
        // A plain function, because the registry takes a function pointer and a void pointer. Its
        // address together with hostData also tells the destructor whether this subsystem is still
        // the host.
        void HostForEachScene(void* hostData, SceneAction action, void* actionContext)
        {
            static_cast<SceneSubsystem*>(hostData)->ForEachScene(action, actionContext);
        }

        void ResolveAfterAttach(void*, Scene* scene)
        {
            if (scene != nullptr)
                scene->ResolveUnresolved();
        }

        // data is the array given to BeginRecording. Reserving room on the first key avoids
        // several small regrowths.
        void RecordKey(void* data, u64 key)
        {
            auto* keys = static_cast<core::Array<u64>*>(data);
            if (keys->Capacity() == 0)
                keys->Reserve(8);
            keys->PushBack(key);
        }
    } // namespace

    SceneSubsystem::~SceneSubsystem()
    {
        SceneExtensionRegistry& registry = SceneExtensionRegistry::Instance();
        // Another subsystem may have become host since; its registration must not be cleared from
        // here.
        if (registry.Host() == &HostForEachScene && registry.HostData() == this)
        {
            registry.SetHost(nullptr, nullptr);
            registry.SetAfterAttach(nullptr, nullptr);
        }
    }

    void SceneSubsystem::OnRegistered(core::SubsystemRegistry* registry)
    {
        core::Subsystem::OnRegistered(registry);
        SceneExtensionRegistry::Instance().SetHost(&HostForEachScene, this);
        SceneExtensionRegistry::Instance().SetAfterAttach(&ResolveAfterAttach, nullptr);
    }

    void SceneSubsystem::OnUnregistered()
    {
        SceneExtensionRegistry::Instance().SetHost(nullptr, nullptr);
        SceneExtensionRegistry::Instance().SetAfterAttach(nullptr, nullptr);
        core::Subsystem::OnUnregistered();
    }

    // Must run before Update in a frame, as it fills m_timing for both. Without a registry the
    // time scale is 1 and the fixed step 0, and a step of 0 makes the managers leave each scene's
    // own step alone.
    void SceneSubsystem::PreUpdate(f32 dt)
    {
        core::SubsystemRegistry* registry = Registry();
        m_timing.delta = dt;
        m_timing.timeScale = registry != nullptr ? registry->TimeScale() : 1.0f;
        m_timing.scaleC = 1.0f;
        m_timing.scaleD = 1.0f;
        m_timing.fixedStep = registry != nullptr ? registry->FixedStep() : 0.0f;
        FixedUpdateManagers(m_timing);
    }

    // The argument is ignored in favour of the delta stored by PreUpdate, so fixed and variable
    // updates see the same frame time.
    void SceneSubsystem::Update(f32) { UpdateManagers(m_timing); }

    void SceneSubsystem::AddSceneListener(SceneListener* listener, u8 phase) { AddListenerEntry(listener, phase); }

    void SceneSubsystem::RemoveSceneListener(SceneListener* listener) { RemoveListenerEntries(listener); }

    // A listener may be registered for several phases, but only once for each. With orders 0, 10,
    // 10 in the list, a new listener of order 5 moves past both tens and ends up second.
    void SceneSubsystem::AddListenerEntry(SceneListener* listener, u8 phase)
    {
        if (listener == nullptr)
            return;
        for (const SceneListenerEntry& entry : m_listeners)
        {
            if (entry.listener == listener && entry.phase == phase)
                return;
        }
        m_listeners.PushBack(SceneListenerEntry{listener, phase});
        // Sink it below every entry of a greater order; equal orders keep registration order.
        for (usize i = m_listeners.Size() - 1; i > 0 && m_listeners[i - 1].listener->Order() > listener->Order(); --i)
        {
            SceneListenerEntry swapped = m_listeners[i - 1];
            m_listeners[i - 1] = m_listeners[i];
            m_listeners[i] = swapped;
        }
    }

    void SceneSubsystem::RemoveListenerEntries(SceneListener* listener)
    {
        // Walks backwards so that removing an entry doesn't shift the ones still to be checked.
        // All phases of the listener go at once.
        for (usize i = m_listeners.Size(); i > 0; --i)
        {
            if (m_listeners[i - 1].listener == listener)
                m_listeners.RemoveAt(i - 1);
        }
    }

    // Adding a known manager again doesn't list it twice, which would update its scenes twice, but
    // does set the hooks again. Scenes it already holds are not announced. The hooks capture this
    // subsystem.
    void SceneSubsystem::AddSceneManager(SceneManager* manager)
    {
        if (manager == nullptr)
            return;
        bool present = false;
        for (SceneManager* known : m_managers)
            present = present || known == manager;
        if (!present)
            m_managers.PushBack(manager);
        manager->SetCreatedHook(SceneManager::SceneHook([this](Scene* scene) { SceneCreatedHook(scene); }));
        manager->SetDestroyedHook(SceneManager::SceneHook([this](Scene* scene) { SceneDestroyedHook(scene); }));
    }

    void SceneSubsystem::RemoveSceneManager(SceneManager* manager)
    {
        for (usize i = 0; i < m_managers.Size(); ++i)
        {
            if (m_managers[i] == manager)
            {
                m_managers.RemoveAt(i);
                return;
            }
        }
    }

    // Affects scenes created from now on; existing ones are not revisited. The argument is left
    // with an empty list.
    void SceneSubsystem::SetModuleExtensions(SceneExtensions&& extensions)
    {
        m_moduleExtensions.entries = std::move(extensions.entries);
        extensions.entries = core::Array<SceneExtension>();
    }

    // Phase 0 listeners see the scene before any extension is attached, phase 1 listeners after
    // all of them, including those from the registry.
    void SceneSubsystem::SceneCreatedHook(Scene* scene)
    {
        DispatchSceneEvent(0, scene);
        m_moduleExtensions.Apply(scene);
        DispatchSceneEvent(1, scene);
    }

    void SceneSubsystem::SceneDestroyedHook(Scene* scene) { DispatchSceneEvent(2, scene); }

    void SceneSubsystem::DispatchSceneEvent(u8 phase, Scene* scene)
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
        {
            // Copied because the callback may add or remove listeners, which can move the array.
            // The loop uses an index for the same reason.
            const SceneListenerEntry entry = m_listeners[i];
            if (entry.phase != phase)
                continue;
            if (phase == 0)
                entry.listener->BeforeSceneSetup(scene);
            else if (phase == 1)
                entry.listener->AfterSceneSetup(scene);
            else if (phase == 2)
                entry.listener->BeforeSceneDestroy(scene);
        }
    }

    // The action may create scenes, as the count is read again on each pass, but it must not add
    // or remove managers, because the outer loop iterates m_managers directly.
    void SceneSubsystem::ForEachScene(SceneAction action, void* context) const
    {
        for (SceneManager* manager : m_managers)
        {
            for (usize i = 0; i < manager->SceneCount(); ++i)
                action(context, manager->SceneAt(i));
        }
    }

    void SceneSubsystem::FixedUpdateManagers(const SceneTiming& timing)
    {
        for (usize i = 0; i < m_managers.Size(); ++i)
            m_managers[i]->FixedUpdate(timing);
    }

    void SceneSubsystem::UpdateManagers(const SceneTiming& timing)
    {
        for (usize i = 0; i < m_managers.Size(); ++i)
            m_managers[i]->Update(timing);
    }

    // ---- the recorder

    SceneExtensionRecorder& SceneExtensionRecorder::Instance()
    {
        static SceneExtensionRecorder recorder;
        return recorder;
    }

    // Keys are written straight into the caller's array, which must stay alive until EndRecording.
    // Null is ignored and leaves the current listener in place.
    void SceneExtensionRecorder::BeginRecording(core::Array<u64>* keys)
    {
        if (keys != nullptr)
            SceneExtensionRegistry::Instance().SetAddedListener(&RecordKey, keys);
    }

    void SceneExtensionRecorder::EndRecording() { SceneExtensionRegistry::Instance().SetAddedListener(nullptr, nullptr); }

    u64 SceneExtensionRecorder::Unregister(u64 key) { return SceneExtensionRegistry::Instance().Remove(key); }
} // namespace scene
