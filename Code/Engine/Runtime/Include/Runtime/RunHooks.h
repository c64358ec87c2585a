#pragma once
// RunHooks: the table the application fills and the Run script functions read to reach it.

#include "Core/Function.h"
#include "Core/Math/Guid.h"

namespace core
{
    class EventBus;
} // namespace core

namespace scene
{
    class Scene;
} // namespace scene

namespace runtime
{
    // The application's callbacks for one run (empty slots make the Run functions take their
    // defaults) and the run's real time as the game-script update last saw it.
    struct RunHooks
    {
        core::Function<i32(const core::Guid&)> loadSceneAsync;
        core::Function<f64(i32)> loadProgress;
        core::Function<bool(i32)> loadComplete;
        core::Function<bool(i32)> loadFailed;
        core::Function<bool(const core::Guid&)> loadScene;
        core::Function<bool()> sceneReady;
        core::Function<scene::Scene*()> currentScene;
        core::Function<void(i32)> requestExit;
        core::Function<void(f32)> setTimeScale;
        core::Function<f32()> timeScale;
        core::Function<void(bool)> setProfilerOverlay;
        core::Function<bool()> profilerAvailable;
        f32 realDeltaTime = 0.0f;
        f64 realTime = 0.0;
        // The Game's own event bus (not owned).
        core::EventBus* events = nullptr;
    };
} // namespace runtime
