// Reads a particle effect asset from the input (binary or XML document), clones it with CopyTo as
// a component does, and plays the clone for up to thirty frames through a scene's effect storage,
// extracting its render records every frame. What was read must write and read back to the same
// binary bytes; nothing may crash, trip a sanitizer, hang, hold more particles than a system's
// capacity or hand the renderer more elements than the particles can make.
#include "ParticleFuzzSupport.h"

#include "Core/Log.h"
#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleEffectResource.h"
#include "Particles/ParticleExtract.h"
#include "Render/Core/ExtractFrame.h"
#include "Scene/Scene.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    using namespace particlefuzz;

    const f32 kFrameTimes[] = {1.0f / 60.0f, 0.0f, 0.1f, 1.0f / 144.0f, 2.5f, 1e-7f};
    // Frames stop early once this many particles were played in all: a million live particles
    // are legitimate, thirty frames of them only slow the run (the first frame, prewarm
    // included, is always played).
    constexpr i64 kMaxPlayedParticles = 4000000;

    bool FuzzCamera(void*, scene::Scene&, core::Float3& position)
    {
        position = core::Float3(0, 0, -20);
        return true;
    }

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
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    RegisterParticleModuleTypes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool text = (data[0] & kTextBit) != 0;
    core::Ref<ParticleEffectResource> resource = New<ParticleEffectResource>();
    const bool read = Read(*resource, data + 1, size - 1, text);
    // Stored capacities of any size are played: the effect's total is cut on read and storage
    // grows only with live particles, which the malloc limit of the fuzz run holds to account.
    i64 capacity = 0;
    for (i32 s = 0; s < resource->effect.SystemCount(); ++s)
        capacity += resource->effect.System(s)->Particles().Capacity();
    Require(capacity <= kMaxEffectParticles, "the effect's capacity within its cap");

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

    // The storage binds its own clone and plays it in update phase 6, as in a running scene.
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    ParticleEffectStorage* storage = scene.CreateSystem<ParticleEffectStorage>();
    storage->SetRendererIds(1, 0);
    storage->SetCameraLookup(&FuzzCamera, nullptr);
    scene::EntityHandle entity = scene.CreateEntity("fx");
    storage->AddDefault(entity);
    ParticleEffectComponent& component = *storage->Get(entity);
    component.effect.SetObject(resource);
    render::ExtractFrame frame(core::DefaultAllocator());
    i64 particlesPlayed = 0;
    for (i32 step = 0; step < 30 && particlesPlayed < kMaxPlayedParticles; ++step)
    {
        scene.SetLocalPosition(entity, core::Float3(static_cast<f32>(step) * 0.3f, 0.0f, static_cast<f32>(step % 5)));
        scene.UpdateWorldTransforms();
        storage->Update(6, kFrameTimes[step % 6]);
        ParticleEffect* played = component.ActiveEffect();
        Require(played != nullptr && played->SystemCount() == resource->effect.SystemCount(), "the bound clone has every system");
        i64 live = 0;
        i64 trailBound = 0;
        for (i32 s = 0; s < played->SystemCount(); ++s)
        {
            ParticleSystem& system = *played->System(s);
            ParticleStorage& particles = system.Particles();
            Require(particles.Count() >= 0 && particles.Count() <= particles.Capacity(), "a count within the capacity");
            live += particles.Count();
            trailBound += 6 * static_cast<i64>(particles.Count()) * (system.TrailPointsPerParticle() > 1 ? system.TrailPointsPerParticle() - 1 : 0);
        }
        frame.Reset();
        storage->Extract(frame);
        i64 instances = 0;
        i64 vertices = 0;
        for (render::RenderItem* item : frame.Items())
        {
            const ParticleDrawRecord* record = AsParticleRecord(item);
            if (record == nullptr)
                continue;
            Require(record->data != nullptr && record->count > 0, "a record with data");
            (record->kind == ParticleRecordKind::Trail ? vertices : instances) += record->count;
        }
        particlesPlayed += live;
        Require(instances <= live, "no more instances than particles");
        Require(vertices <= trailBound, "no more trail vertices than the rings hold");
        Require(frame.Lights().Size() <= static_cast<usize>(played->SystemCount()) * kMaxLightsPerSystem, "lights within the cap");
    }
    return 0;
}
