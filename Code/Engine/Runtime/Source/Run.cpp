/*
 * Gives scripts a static facade over the running game by forwarding calls to the callbacks and
 * fields of the RunHooks service. The facade keeps no state of its own: the service is looked up
 * again on each call, and a missing service or unset callback turns into a fixed default answer.
 * Events take a separate path, in which RunEvents hashes the event name into a channel number and
 * puts the payload on the bus found in the hooks. RegisterRunTypes enters both types in the
 * reflection registry.
 */
#include "Runtime/Run.h"

#include "Core/Containers/Hash.h"
#include "Core/Math/FixedStepAccumulator.h"
#include "Core/Runtime/EventBus.h"
#include "Core/Runtime/ServiceContext.h"
#include "Runtime/RunHooks.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptBounds.h"

#include <mutex>

namespace runtime
{
    namespace
    {
        // The result may be null, so callers test it before reading a field or a callback.
        RunHooks* Hooks()
        {
            return core::QueryService<RunHooks>();
        }

        // A default-constructed Guid stands for no scene.
        bool IsZero(const core::Guid& id)
        {
            return id == core::Guid();
        }

        // Both C++ methods share the script name emit and differ in whether they take a payload.
        void DescribeRunEvents(core::TypeBuilder<RunEvents>& type)
        {
            type.Method<&RunEvents::Emit>("emit")
                .Method<&RunEvents::EmitWith>("emit", "name", "payload")
                .Constructor<>();
        }
    } // namespace

    // The name is hashed byte for byte, case included, so an emitter and a subscriber must spell
    // it alike to meet on one channel.
    u64 EventChannel(core::StringView name)
    {
        return core::HashFnv1a(name.Data(), name.Size());
    }

    void RunEvents::Emit(core::WideString name) { EmitWith(std::move(name), core::Variant()); }

    void RunEvents::EmitWith(core::WideString name, core::Variant payload)
    {
        // Only scripts call this: their emits count against the emitting script's share.
        if (m_bus != nullptr)
            m_bus->EmitFrom(script::ScriptCaller(), EventChannel(name.View()), std::move(payload));
    }

    // With no hooks the result holds a null bus, and its emits then do nothing.
    RunEvents Run::Events()
    {
        RunHooks* hooks = Hooks();
        return RunEvents(hooks != nullptr ? hooks->events : nullptr);
    }

    // Returns the id to hand to LoadProgress, LoadComplete and LoadFailed. A zero guid or an unset
    // callback gives 0 without starting a load.
    i32 Run::LoadSceneAsync(core::Guid scene)
    {
        RunHooks* hooks = Hooks();
        if (IsZero(scene) || hooks == nullptr || !hooks->loadSceneAsync)
            return 0;
        return hooks->loadSceneAsync(scene);
    }

    // The defaults of the three load queries agree with each other: progress 1.0, complete, not
    // failed. A script that polls for the end of a load therefore does not wait forever when no
    // host answers.
    f64 Run::LoadProgress(i32 id)
    {
        RunHooks* hooks = Hooks();
        return hooks != nullptr && hooks->loadProgress ? hooks->loadProgress(id) : 1.0;
    }

    bool Run::LoadComplete(i32 id)
    {
        RunHooks* hooks = Hooks();
        return hooks != nullptr && hooks->loadComplete ? hooks->loadComplete(id) : true;
    }

    bool Run::LoadFailed(i32 id)
    {
        RunHooks* hooks = Hooks();
        return hooks != nullptr && hooks->loadFailed ? hooks->loadFailed(id) : false;
    }

    bool Run::LoadScene(core::Guid scene)
    {
        RunHooks* hooks = Hooks();
        if (IsZero(scene) || hooks == nullptr || !hooks->loadScene)
            return false;
        return hooks->loadScene(scene);
    }

    bool Run::SceneReady()
    {
        RunHooks* hooks = Hooks();
        return hooks != nullptr && hooks->sceneReady ? hooks->sceneReady() : false;
    }

    // A missing scene goes through HandleOf as null, so the caller gets a handle value in either
    // case.
    scene::SceneHandle Run::CurrentScene()
    {
        RunHooks* hooks = Hooks();
        return scene::Scene::HandleOf(hooks != nullptr && hooks->currentScene ? hooks->currentScene() : nullptr);
    }

    void Run::RequestExit()
    {
        RequestExitWith(0);
    }

    void Run::RequestExitWith(i32 code)
    {
        RunHooks* hooks = Hooks();
        if (hooks != nullptr && hooks->requestExit)
            hooks->requestExit(code);
    }

    core::ErrorCode Run::SetTimeScale(f32 scale)
    {
        // Tested before the hooks are looked up, so NaN or infinity is refused even with no host.
        // Zero and negative scales are finite and pass on to the callback.
        if (!core::IsFinite(scale))
            return core::ErrorCode::InvalidArgument;
        RunHooks* hooks = Hooks();
        if (hooks != nullptr && hooks->setTimeScale)
            hooks->setTimeScale(scale);
        return core::ErrorCode::Ok;
    }

    f32 Run::TimeScale()
    {
        RunHooks* hooks = Hooks();
        return hooks != nullptr && hooks->timeScale ? hooks->timeScale() : 1.0f;
    }

    // Reads a field of the hooks instead of calling back, so the value is the one last stored
    // there.
    f32 Run::RealDeltaTime()
    {
        RunHooks* hooks = Hooks();
        return hooks != nullptr ? hooks->realDeltaTime : 0.0f;
    }

    f64 Run::RealTime()
    {
        RunHooks* hooks = Hooks();
        return hooks != nullptr ? hooks->realTime : 0.0;
    }

    void Run::SetProfilerOverlay(bool shown)
    {
        RunHooks* hooks = Hooks();
        if (hooks != nullptr && hooks->setProfilerOverlay)
            hooks->setProfilerOverlay(shown);
    }

    bool Run::ProfilerAvailable()
    {
        RunHooks* hooks = Hooks();
        return hooks != nullptr && hooks->profilerAvailable ? hooks->profilerAvailable() : false;
    }

    void Run::DescribeType(core::TypeBuilder<Run>& type)
    {
        type.Base<core::Object>()
            .TypeAttribute("scriptName", core::WideString("run"))
            .Method<&Run::Events>("events")
            .Method<&Run::LoadSceneAsync>("loadSceneAsync")
            .Method<&Run::LoadProgress>("loadProgress")
            .Method<&Run::LoadComplete>("loadComplete")
            .Method<&Run::LoadFailed>("loadFailed")
            .Method<&Run::LoadScene>("loadScene")
            .Method<&Run::SceneReady>("sceneReady")
            .Method<&Run::CurrentScene>("currentScene")
            .Method<&Run::RequestExit>("requestExit")
            .Method<&Run::RequestExitWith>("requestExit", "code");
        // This helper is a free function that takes the builder, so the chain above has to end
        // first and continues from what the helper returns.
        script::RefusingStaticMethod<&Run::SetTimeScale>(type, "setTimeScale", "scale")
            .Method<&Run::TimeScale>("timeScale")
            .Method<&Run::RealDeltaTime>("realDeltaTime")
            .Method<&Run::RealTime>("realTime")
            .Method<&Run::SetProfilerOverlay>("setProfilerOverlay", "shown")
            .Method<&Run::ProfilerAvailable>("profilerAvailable")
            .Creator(core::CreatorOf<Run>());
    }

    void RegisterRunTypes()
    {
        static std::once_flag once;
        // Repeated or concurrent calls register the types once, and a concurrent caller waits
        // until that registration is done.
        std::call_once(once, [] {
            core::DescribeValueType<RunEvents>("rtti::engine::runtime", "RunEvents", &DescribeRunEvents);
            core::RegisterType<RunEvents>(core::kRuntimeOwnerId);
            core::RegisterType<Run>(core::kRuntimeOwnerId);
        });
    }
} // namespace runtime
