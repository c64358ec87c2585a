/*
 * Owns a set of scenes, steps the active ones each frame and delays their destruction while they
 * may still be running. Every scene sits in m_scenes; m_activeScenes holds the subset that gets
 * updates, and m_mainScene is the first one activated while no main scene was set. Update and
 * FixedUpdate run inside Guarded, which marks the game's deferred signal as dispatching.
 * RequestDestroy picks the queue, the signal or an immediate DestroyScene, depending on what is
 * running. The created and destroyed hooks let an owner react to scenes coming and going.
 */
#include "Scene/SceneManager.h"

#include "Core/Math/FixedStepAccumulator.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Scene/Scene.h"

#include <new>

namespace scene
{
    SceneManager::SceneManager(core::Allocator* allocator) : m_allocator(allocator) {}

    // Scenes are deleted here without a call to the destroyed hook; DestroyScene and DestroyAll
    // are the paths that report. The hooks are reset last.
    SceneManager::~SceneManager()
    {
        if (m_game != nullptr)
            m_game->Deferred().Disconnect(this);
        m_pendingDestroys = core::Array<Scene*>();
        m_activeScenes = core::Array<Scene*>();
        for (const OwnedScene& owned : m_scenes)
            DeleteScene(owned);
        m_scenes = core::Array<OwnedScene>();
        m_onDestroyed.Reset();
        m_onCreated.Reset();
    }

    // Placement new made the scene, so the destructor is called by hand and the memory goes back
    // to the allocator recorded with it.
    void SceneManager::DeleteScene(const OwnedScene& owned)
    {
        owned.scene->~Scene();
        owned.allocator->Free(owned.scene);
    }

    // Returns null if the allocation fails. The scene is listed, activated if asked, and given its
    // game before the created hook runs, so the hook can already use all three.
    Scene* SceneManager::CreateScene(core::StringView name, bool activate)
    {
        void* memory = m_allocator->Allocate(sizeof(Scene), alignof(Scene));
        if (!CORE_CHECK_MSG(memory != nullptr, "scene allocation failed"))
            return nullptr;
        Scene* scene = new (memory) Scene(m_allocator, name);
        m_scenes.PushBack(OwnedScene{scene, m_allocator});
        if (activate)
        {
            m_activeScenes.PushBack(scene);
            if (m_mainScene == nullptr)
                m_mainScene = scene;
        }
        scene->SetGame(m_game);
        if (m_onCreated)
            m_onCreated(scene);
        return scene;
    }

    // Null, unowned and already active scenes are ignored. A scene entered twice in m_activeScenes
    // would be updated twice per frame.
    void SceneManager::ActivateScene(Scene* scene)
    {
        if (scene == nullptr || !Contains(scene) || IsActiveScene(scene))
            return;
        m_activeScenes.PushBack(scene);
        if (m_mainScene == nullptr)
            m_mainScene = scene;
    }

    // No other scene is promoted when the main one goes; the next scene to be activated takes the
    // place.
    void SceneManager::DeactivateScene(Scene* scene)
    {
        if (m_mainScene == scene)
            m_mainScene = nullptr;
        for (usize i = 0; i < m_activeScenes.Size(); ++i)
        {
            if (m_activeScenes[i] == scene)
            {
                m_activeScenes.RemoveAt(i);
                return;
            }
        }
    }

    bool SceneManager::IsActiveScene(const Scene* scene) const
    {
        for (Scene* active : m_activeScenes)
        {
            if (active == scene)
                return true;
        }
        return false;
    }

    bool SceneManager::Contains(const Scene* scene) const
    {
        for (const OwnedScene& owned : m_scenes)
        {
            if (owned.scene == scene)
                return true;
        }
        return false;
    }

    // Looks at active scenes only and returns the earliest activated one of that name.
    Scene* SceneManager::FindActiveScene(core::StringView name) const
    {
        for (Scene* scene : m_activeScenes)
        {
            if (scene->Name() == name)
                return scene;
        }
        return nullptr;
    }

    void SceneManager::DestroyScene(Scene* scene)
    {
        // A scene of another manager (or a stale pointer) is not ours to stop or report.
        usize index = m_scenes.Size();
        for (usize i = 0; i < m_scenes.Size(); ++i)
        {
            if (m_scenes[i].scene == scene)
                index = i;
        }
        if (scene == nullptr || index == m_scenes.Size())
            return;
        // Systems stop before the hook is told, and the hook runs while the scene is still whole
        // and listed.
        scene->StopSystems();
        if (m_onDestroyed)
            m_onDestroyed(scene);
        DeactivateScene(scene);
        // The hook may have changed the list; find the entry again.
        for (usize i = 0; i < m_scenes.Size(); ++i)
        {
            if (m_scenes[i].scene == scene)
            {
                // Copied because RemoveAt invalidates the entry. The scene leaves the list before
                // it is deleted, so Contains already says no while its destructor runs.
                OwnedScene owned = m_scenes[i];
                m_scenes.RemoveAt(i);
                DeleteScene(owned);
                return;
            }
        }
    }

    // While scenes are being updated the request waits in m_pendingDestroys; during any other
    // dispatch of the game it waits on the deferred signal. Otherwise the scene is gone on return.
    void SceneManager::RequestDestroy(Scene* scene)
    {
        if (scene == nullptr)
            return;
        if (m_updating)
        {
            m_pendingDestroys.PushBack(scene);
            return;
        }
        if (m_game != nullptr && m_game->Deferred().IsDispatching())
        {
            m_game->Deferred().Connect(this, [this, scene] {
                if (Contains(scene))
                    DestroyScene(scene);
            });
            return;
        }
        DestroyScene(scene);
    }

    void SceneManager::FlushPendingDestroys()
    {
        core::Array<Scene*> pending(std::move(m_pendingDestroys));
        for (Scene* scene : pending)
        {
            // The same scene may have been requested twice, or destroyed directly since; the
            // second time it is no longer listed and is skipped.
            if (Contains(scene))
                DestroyScene(scene);
        }
    }

    // Reports all scenes, newest first, before deleting any, so a hook can still reach the others.
    // The list is moved out first, so Contains is false for each scene by the time it is deleted.
    void SceneManager::DestroyAll()
    {
        if (m_onDestroyed)
        {
            for (usize i = m_scenes.Size(); i > 0; --i)
                m_onDestroyed(m_scenes[i - 1].scene);
        }
        m_activeScenes.Clear();
        m_pendingDestroys.Clear();
        m_mainScene = nullptr;
        core::Array<OwnedScene> scenes(std::move(m_scenes));
        for (const OwnedScene& owned : scenes)
            DeleteScene(owned);
    }

    template <class F>
    void SceneManager::Guarded(F&& body)
    {
        if (m_game == nullptr)
        {
            body();
            return;
        }
        core::Signal& signal = m_game->Deferred();
        {
            // The inner block ends the guard before Compact, so compaction happens outside the
            // dispatch. Without a game the body runs unguarded.
            core::Signal::DispatchGuard guard(signal);
            body();
        }
        signal.Compact();
    }

    // NaN and infinity are refused and leave the old scale in place. Negative values become 0, so
    // -2 pauses the scenes and does not run them backwards.
    core::ErrorCode SceneManager::SetTimeScale(f32 scale)
    {
        if (!core::IsFinite(scale))
            return core::ErrorCode::InvalidArgument;
        m_timeScale = scale < 0.0f ? 0.0f : scale;
        return core::ErrorCode::Ok;
    }

    void SceneManager::Update(const SceneTiming& timing)
    {
        Guarded([&] {
            m_updating = true;
            // The scales multiply: a delta of 0.02 with a timing scale of 0.5 and a manager scale
            // of 2 gives 0.02, and a scene scale of 0.5 makes that 0.01.
            f32 dt = timing.delta * timing.timeScale * m_timeScale;
            // Indexed, with the size read each pass, because an update may activate a scene; being
            // appended, it is updated in the same pass.
            for (usize i = 0; i < m_activeScenes.Size(); ++i)
            {
                Scene* scene = m_activeScenes[i];
                scene->Update(dt * scene->TimeScale());
            }
            // Cleared before the flush: a request made by a destroyed hook would otherwise join a
            // queue whose batch has already been taken.
            m_updating = false;
            FlushPendingDestroys();
        });
    }

    void SceneManager::FixedUpdate(const SceneTiming& timing)
    {
        Guarded([&] {
            m_updating = true;
            f32 dt = timing.delta * timing.timeScale * m_timeScale;
            for (usize i = 0; i < m_activeScenes.Size(); ++i)
            {
                Scene* scene = m_activeScenes[i];
                // A timing step of 0 leaves each scene its own step. Otherwise the step is passed
                // on only when it differs, so an unchanged one is not set again each frame.
                if (timing.fixedStep > 0.0f && timing.fixedStep != scene->FixedStep())
                    scene->SetFixedStep(timing.fixedStep, 4);
                scene->FixedUpdate(dt * scene->TimeScale());
            }
            m_updating = false;
            FlushPendingDestroys();
        });
    }

    void SceneManager::SetGame(core::RuntimeObject* game)
    {
        if (m_game != nullptr && m_game != game)
            m_game->Deferred().Disconnect(this);
        m_game = game;
    }
} // namespace scene
