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
    };
} // namespace script
