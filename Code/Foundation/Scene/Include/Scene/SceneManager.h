#pragma once
// SceneManager: the scenes of one game. It creates and owns them, keeps the active list (the
// scenes it updates) and the main scene, applies the game's time scale, runs the variable and
// fixed updates once per frame, and destroys scenes at once or after the running update. Main
// thread only.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    class RuntimeObject;
} // namespace core

namespace scene
{
    class Scene;

    // The frame timing the scene subsystem hands to both updates.
    struct SceneTiming
    {
        f32 delta = 0.0f;
        f32 timeScale = 1.0f;
        f32 scaleC = 1.0f;
        f32 scaleD = 1.0f;
        // The engine's fixed step; 0 or less keeps each scene's own.
        f32 fixedStep = 0.0f;

        // delta x timeScale.
        f32 ScaledDelta() const { return delta * timeScale; }
        // delta times all four scales.
        f32 FullyScaledDelta() const { return delta * timeScale * scaleC * scaleD; }
    };

    class SceneManager
    {
    public:
        using SceneHook = core::Function<void(Scene*)>;

        // No scenes; scenes will be made from (and use) `allocator`.
        explicit SceneManager(core::Allocator* allocator);
        // Leaves the owner's deferred calls and deletes every scene, first to last, without
        // stopping them or calling the destroyed hook.
        ~SceneManager();
        SceneManager(const SceneManager&) = delete;
        SceneManager& operator=(const SceneManager&) = delete;

        // A new scene owned by the manager, activated (and made main when none is) on request;
        // the created hook sees it. Its systems are not started.
        Scene* CreateScene(core::StringView name, bool activate);
        // Appends an owned, inactive scene to the active list; it becomes main when none is.
        void ActivateScene(Scene* scene);
        // Takes the scene off the active list (and off main).
        void DeactivateScene(Scene* scene);
        core::Span<Scene* const> ActiveScenes() const { return m_activeScenes.AsSpan(); }
        bool IsActiveScene(const Scene* scene) const;
        // Whether the manager owns the scene.
        bool Contains(const Scene* scene) const;
        usize SceneCount() const { return m_scenes.Size(); }
        // The owned scene at the index, in the manager's order.
        Scene* SceneAt(usize index) const { return m_scenes[index].scene; }
        // The first active scene with exactly this name, or null.
        Scene* FindActiveScene(core::StringView name) const;
        Scene* MainScene() const { return m_mainScene; }
        // Stored without any check.
        void SetMainScene(Scene* scene) { m_mainScene = scene; }
        // Stops, reports and deletes an owned scene now; a scene the manager does not own is left alone.
        void DestroyScene(Scene* scene);
        // Destroys now, or after the running update or the owner's dispatch.
        void RequestDestroy(Scene* scene);
        // Destroys the scenes whose destruction was deferred and that are still owned.
        void FlushPendingDestroys();
        // Reports every scene last to first, then deletes them first to last (without stopping them).
        void DestroyAll();
        // Scene::Update of every active scene with dt scaled by the engine, game and scene scales.
        void Update(const SceneTiming& timing);
        // Scene::FixedUpdate of every active scene, adopting the engine's fixed step when it has one.
        void FixedUpdate(const SceneTiming& timing);
        // Negative values are stored as 0; NaN and infinities answer InvalidArgument and store nothing.
        core::ErrorCode SetTimeScale(f32 scale);
        f32 TimeScale() const { return m_timeScale; }
        // Stores the owner, leaving the previous owner's deferred calls first. Existing scenes keep theirs.
        void SetGame(core::RuntimeObject* game);
        core::RuntimeObject* GetGame() const { return m_game; }
        void SetCreatedHook(SceneHook&& hook) { m_onCreated = std::move(hook); }
        void SetDestroyedHook(SceneHook&& hook) { m_onDestroyed = std::move(hook); }

    private:
        struct OwnedScene
        {
            Scene* scene;
            core::Allocator* allocator;
        };

        static void DeleteScene(const OwnedScene& owned);
        // Runs the update body inside the owner's dispatch, then the calls it deferred.
        template <class F>
        void Guarded(F&& body);

        SceneHook m_onCreated;
        SceneHook m_onDestroyed;
        core::RuntimeObject* m_game = nullptr;
        f32 m_timeScale = 1.0f;
        Scene* m_mainScene = nullptr;
        core::Allocator* m_allocator;
        core::Array<OwnedScene> m_scenes;
        core::Array<Scene*> m_activeScenes;
        core::Array<Scene*> m_pendingDestroys;
        bool m_updating = false;
    };
} // namespace scene
