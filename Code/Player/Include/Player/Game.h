#pragma once
// The main game object of the application: the runtime object "Game" with its input actions and
// scene manager. It stands in for the game runtime module until that exists: its hooks are
// inert and it runs no scripts. Main thread only.

#include "Core/Function.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Scene/SceneManager.h"

namespace input
{
    class InputActions;
    class InputSource;
} // namespace input

namespace player
{
    // One game: its scenes, its active scene, its input evaluator and its input source.
    class Game final : public core::RuntimeObject
    {
    public:
        // The hooks through which the game calls its host; empty ones do nothing.
        struct HostHooks
        {
            core::Function<void(scene::Scene*)> activateScene;
            core::Function<void(i32)> requestExit;
        };

        Game(core::Allocator* allocator, core::StringView name);
        ~Game() override;

        scene::SceneManager& Scenes() { return m_scenes; }
        // The evaluator attached to the game (found by the input subsystem among the root's children).
        input::InputActions& Actions() { return *m_actions; }
        // The source the evaluator reads (not owned); null reads nothing.
        void SetInputSource(input::InputSource* source) { m_inputSource = source; }
        input::InputSource* InputSource() const { return m_inputSource; }
        HostHooks& Hooks() { return m_hooks; }

        // Makes the scene the active one and asks the host to run it (through the hook).
        void SetActiveScene(scene::Scene* scene);
        scene::Scene* ActiveScene() const { return m_activeScene; }
        // Forgets the active scene.
        void Stop();
        // The per-frame steps: scene loads (none queued yet), input, scripts (none yet), end of frame.
        void UpdateSceneLoads() {}
        void UpdateInput(f32 dt, f32 timeScale);
        void UpdateScript(f32, f32) {}
        void EndFrame() {}
        // Writes the game's save (nothing to save yet).
        void Save() {}

    private:
        scene::SceneManager m_scenes;
        input::InputActions* m_actions = nullptr;
        input::InputSource* m_inputSource = nullptr;
        scene::Scene* m_activeScene = nullptr;
        HostHooks m_hooks;
    };
} // namespace player
