#pragma once
// The scene subsystem: the engine subsystem that serves the scenes of every registered scene
// manager. It hands them the frame timing, runs the scene listeners and the scene extensions
// when a manager creates or destroys a scene, and hosts the scene-extension registry. The
// extension recorder lets the plug-in registry undo a module's run-time extensions.

#include "Core/Containers/Array.h"
#include "Core/Runtime/Subsystem.h"
#include "Scene/SceneExtensionRegistry.h"
#include "Scene/SceneManager.h"
#include "Scene/SceneModule.h"

namespace scene
{
    // Learns of a scene's life: created but not set up (phase 0), set up (phase 1), about to be
    // destroyed (phase 2). Not owned by the subsystem.
    class SceneListener
    {
    public:
        virtual ~SceneListener() = default;
        virtual void BeforeSceneSetup(Scene* scene) { static_cast<void>(scene); }
        virtual void AfterSceneSetup(Scene* scene) { static_cast<void>(scene); }
        virtual void BeforeSceneDestroy(Scene* scene) { static_cast<void>(scene); }
        // Position among the listeners, lower first.
        virtual i32 Order() const { return 0; }
    };

    // One listener registration.
    struct SceneListenerEntry
    {
        SceneListener* listener = nullptr;
        u8 phase = 0;
    };

    // Main thread only; the managers and listeners are borrowed.
    class SceneSubsystem final : public core::Subsystem
    {
    public:
        SceneSubsystem() = default;
        // Clears the registry's hooks when they still point here.
        ~SceneSubsystem() override;

        i32 Priority() const override { return -500; }
        // Keeps the registry and becomes the host of the scene-extension registry.
        void OnRegistered(core::SubsystemRegistry* registry) override;
        // Clears the registry's hooks and forgets the registry.
        void OnUnregistered() override;
        // Refreshes the timing record from the frame time and runs the managers' fixed updates.
        void PreUpdate(f32 dt) override;
        // Runs the managers' updates with the record PreUpdate made.
        void Update(f32 dt) override;

        // Registers the listener for a phase (0, 1 or 2); null and repeats are ignored.
        void AddSceneListener(SceneListener* listener, u8 phase);
        // Removes every registration of the listener.
        void RemoveSceneListener(SceneListener* listener);
        // Adds the manager once and (again) installs the created and destroyed hooks into it.
        void AddSceneManager(SceneManager* manager);
        // Takes the manager out of the list; its hooks stay.
        void RemoveSceneManager(SceneManager* manager);
        // Replaces the modules' extensions (moved in).
        void SetModuleExtensions(SceneExtensions&& extensions);

        // Phase 0, the extensions, phase 1.
        void SceneCreatedHook(Scene* scene);
        // Phase 2.
        void SceneDestroyedHook(Scene* scene);
        // The listeners of the phase, in list order.
        void DispatchSceneEvent(u8 phase, Scene* scene);
        // The action for every scene of every manager, managers in list order.
        void ForEachScene(SceneAction action, void* context) const;
        void FixedUpdateManagers(const SceneTiming& timing);
        void UpdateManagers(const SceneTiming& timing);

        const SceneTiming& Timing() const { return m_timing; }
        core::Span<SceneManager* const> Managers() const { return m_managers.AsSpan(); }
        core::Span<const SceneListenerEntry> Listeners() const { return m_listeners.AsSpan(); }
        const SceneExtensions& ModuleExtensions() const { return m_moduleExtensions; }

    private:
        void AddListenerEntry(SceneListener* listener, u8 phase);
        void RemoveListenerEntries(SceneListener* listener);

        SceneExtensions m_moduleExtensions;
        core::Array<SceneManager*> m_managers;
        core::Array<SceneListenerEntry> m_listeners;
        SceneTiming m_timing{0.0f, 1.0f, 1.0f, 1.0f, 1.0f / 60.0f};
    };

    // Books the keys of the run-time extensions a plug-in adds, so they can be removed again.
    class SceneExtensionRecorder
    {
    public:
        // The recorder, made on first use.
        static SceneExtensionRecorder& Instance();
        virtual ~SceneExtensionRecorder() = default;
        // From now on, every key the registry accepts is appended to the list (borrowed).
        virtual void BeginRecording(core::Array<u64>* keys);
        // Stops the recording.
        virtual void EndRecording();
        // Removes the key's extension from the registry and every live scene; the new count.
        virtual u64 Unregister(u64 key);

    protected:
        SceneExtensionRecorder() = default;
    };
} // namespace scene
