/*
 * Holds a game's scenes, active scene and input actions, and passes scene changes on to a hook.
 */
#include "Player/Game.h"

#include "Input/InputActions.h"
#include "Input/InputSource.h"

namespace player
{
    Game::Game(core::Allocator* allocator, core::StringView name)
        : core::RuntimeObject(allocator, name), m_scenes(allocator)
    {
        m_actions = Emplace<input::InputActions>(false);
        m_scenes.SetGame(this);
    }

    Game::~Game()
    {
        // Done by hand so the scenes go while the game's other members still exist.
        m_scenes.DestroyAll();
    }

    void Game::SetActiveScene(scene::Scene* scene)
    {
        // Stored before the hook runs; a null scene clears it without calling the hook.
        m_activeScene = scene;
        if (scene != nullptr && m_hooks.activateScene)
            m_hooks.activateScene(scene);
    }

    void Game::Stop()
    {
        m_activeScene = nullptr;
    }

    void Game::UpdateInput(f32 dt, f32 timeScale)
    {
        if (m_actions == nullptr || m_inputSource == nullptr)
            return;
        m_actions->SetTimeScale(timeScale);
        m_actions->Update(*m_inputSource, dt);
    }
} // namespace player
