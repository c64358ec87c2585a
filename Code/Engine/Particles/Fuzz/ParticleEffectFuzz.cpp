// Reads a particle effect asset from the input (binary or XML document), clones it with CopyTo as
// a component does, and plays the clone for thirty frames. What was read must write and read
// back to the same binary bytes; nothing may crash, trip a sanitizer, hang or hold more particles
// than a system's capacity.
#include "ParticleFuzzSupport.h"

#include "Particles/ParticleEffectResource.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    using namespace particlefuzz;

    const f32 kFrameTimes[] = {1.0f / 60.0f, 0.0f, 0.1f, 1.0f / 144.0f, 2.5f, 1e-7f};
    // Systems are allocated at their stored capacity; the fuzzed documents keep to a total that
    // thirty frames can play quickly (the clamps of stored values are under test, not memory).
    constexpr i64 kMaxFuzzCapacity = 20000;

    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "particle effect fuzz fault: %s\n", what);
        std::abort();
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    RegisterParticleTypes();
    RegisterParticleEffectResourceType();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool text = (data[0] & kTextBit) != 0;
    core::Ref<ParticleEffectResource> resource = New<ParticleEffectResource>();
    const bool read = Read(*resource, data + 1, size - 1, text);
    i64 capacity = 0;
    for (i32 s = 0; s < resource->effect.SystemCount(); ++s)
        capacity += resource->effect.System(s)->MaxParticles();
    if (capacity > kMaxFuzzCapacity)
        return 0;

    if (read)
    {
        core::Array<u8> first;
        Require(Write(*resource, first, false), "writing what was read");
        core::Ref<ParticleEffectResource> again = New<ParticleEffectResource>();
        Require(Read(*again, first.Data(), first.Size(), false), "reading our own document");
        core::Array<u8> second;
        Require(Write(*again, second, false) && second.Size() == first.Size(), "a stable round trip");
        for (usize i = 0; i < first.Size(); ++i)
            Require(first[i] == second[i], "a stable round trip");
    }

    ParticleEffect clone(core::WideString("Effect"));
    CopyTo(resource->effect, clone);
    Require(clone.SystemCount() == resource->effect.SystemCount(), "the clone has every system");
    ParticleEffectPlayer player(&clone);
    for (i32 frame = 0; frame < 30; ++frame)
    {
        player.position = core::Float3(static_cast<f32>(frame) * 0.3f, 0.0f, static_cast<f32>(frame % 5));
        player.Update(kFrameTimes[frame % 6], core::Float3(0, 0, -20));
        for (i32 s = 0; s < clone.SystemCount(); ++s)
        {
            ParticleStorage& storage = clone.System(s)->Particles();
            Require(storage.Count() >= 0 && storage.Count() <= storage.Capacity(), "a count within the capacity");
        }
    }
    return 0;
}
