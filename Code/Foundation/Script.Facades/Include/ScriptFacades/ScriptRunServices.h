#pragma once
// ScriptRunServices: what engine code called from a script finds of its run through
// core::QueryService: the run's clock and random numbers, the hook that queues messages for an
// entity's behaviours, the hook that answers the resource manager, and the run's host (the Game).

#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Math/RandomGenerator.h"
#include "Core/Reflection/Variant.h"
#include "Core/Text/String.h"
#include "Scene/Handles.h"

namespace core
{
    class RuntimeObject;
} // namespace core

namespace resource
{
    class ResourceManager;
} // namespace resource

namespace scene
{
    class Scene;
} // namespace scene

namespace script
{
    // The seed and stream every run's random generator restarts from.
    inline constexpr u64 kRunRandomSeed = 0x853c49e6748fea9bull;
    inline constexpr u64 kRunRandomStream = 0xda3e39cb94b95bdbull;

    struct ScriptRunServices
    {
        using MessageHook =
            core::Function<void(scene::Scene* scene, scene::EntityHandle entity, core::StringView name, core::Span<core::Variant> payload)>;
        using ResourceHook = core::Function<resource::ResourceManager*()>;

        ScriptRunServices() { random.Seed(kRunRandomSeed, kRunRandomStream); }

        // The sum of the frame steps the run was given, in seconds.
        f64 time = 0.0;
        // The last frame step in seconds.
        f32 delta = 0.0f;
        core::RandomGenerator random;
        MessageHook messageHook;
        ResourceHook resourceHook;
        // Asked for services by type id; null for a run without a host. Not owned.
        core::RuntimeObject* host = nullptr;
        // The script party whose call runs now (a behaviour's or level script's instance, by
        // NewCaller's number); 0 for a script call that none of them made (a game or GUI script, a
        // resumed coroutine). Per-drain queues keep each party's share by it, so a flood from one
        // script drops only that script's sends.
        u64 caller = 0;
        // The last number NewCaller gave.
        u64 lastCaller = 0;

        // A caller number not given before in this run (never 0).
        u64 NewCaller() { return ++lastCaller; }
    };

    // Marks the caller for the script call made while it lives; the previous caller comes back
    // after (calls nest: a handler's send delivered at once runs another behaviour's handler).
    class CallerScope
    {
    public:
        CallerScope(ScriptRunServices& services, u64 caller) : m_services(services), m_previous(services.caller)
        {
            services.caller = caller;
        }
        ~CallerScope() { m_services.caller = m_previous; }
        CallerScope(const CallerScope&) = delete;
        CallerScope& operator=(const CallerScope&) = delete;

    private:
        ScriptRunServices& m_services;
        u64 m_previous;
    };
} // namespace script
