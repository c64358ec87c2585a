#pragma once
// The Run script API: static functions that reach the calling run's hooks through the current
// context (their defaults outside a script call), and RunEvents, a handle to the run's event bus.

#include "Core/Math/Guid.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Result.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"

namespace core
{
    class EventBus;
} // namespace core

namespace runtime
{
    // The channel id of an event name: FNV-1a 64 over its bytes, case-sensitive.
    u64 EventChannel(core::StringView name);

    // Publishes named events on a run's bus (not owned); a null bus drops them.
    class RunEvents
    {
    public:
        RunEvents() = default;
        explicit RunEvents(core::EventBus* bus) : m_bus(bus) {}

        void Emit(core::WideString name);
        void EmitWith(core::WideString name, core::Variant payload);
        core::EventBus* Bus() const { return m_bus; }

    private:
        core::EventBus* m_bus = nullptr;
    };

    // The script-facing control surface of a run; holds no state.
    class Run final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Run, "rtti::engine::runtime")

        static RunEvents Events();
        static i32 LoadSceneAsync(core::Guid scene);
        static f64 LoadProgress(i32 id);
        static bool LoadComplete(i32 id);
        static bool LoadFailed(i32 id);
        static bool LoadScene(core::Guid scene);
        static bool SceneReady();
        // The handle of the run's current scene; the null scene handle without one.
        static scene::SceneHandle CurrentScene();
        static void RequestExit();
        static void RequestExitWith(i32 code);
        // NaN and infinities answer InvalidArgument and reach no scene; negative values stop time.
        static core::ErrorCode SetTimeScale(f32 scale);
        static f32 TimeScale();
        static f32 RealDeltaTime();
        static f64 RealTime();
        static void SetProfilerOverlay(bool shown);
        static bool ProfilerAvailable();
    };

    // Registers RunEvents and Run (once per process, thread-safe).
    void RegisterRunTypes();
} // namespace runtime
