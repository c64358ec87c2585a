// Reads the input as a scene document (text or binary) into a scene with the particle storage;
// when it reads, the scene is written back and read again (the binary form gives the same
// component bytes at once, the text form after one pass), then every record plays a small effect
// asset (sorted billboards, lights and a trail) for a few updates and the scene's particles are
// extracted. Nothing may crash, trip a sanitizer or hang.
#include "FuzzSupport.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleExtract.h"
#include "Render/Core/ExtractFrame.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    using namespace particles;

    // Aborts instead of returning an error so that the fuzzer stops and keeps the input; unlike
    // assert, it also works in builds with NDEBUG.
    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "particle component fuzz fault: %s\n", what);
        std::abort();
    }

    // Built once on the first call and shared by every record and every input, so a change made to
    // it while one input runs would carry over into the next.
    core::Ref<ParticleEffectResource>& Asset()
    {
        static core::Ref<ParticleEffectResource> asset = [] {
            core::Ref<ParticleEffectResource> made = core::MakeRef<ParticleEffectResource>(core::DefaultAllocator());
            const ParticleRenderMode modes[3] = {ParticleRenderMode::Billboard, ParticleRenderMode::Light,
                                                 ParticleRenderMode::Trail};
            for (ParticleRenderMode mode : modes)
            {
                // One small system for each render mode, so a single asset reaches the billboard,
                // light and trail paths of extraction.
                ParticleSystem& system = *made->effect.AddSystem(64, 1);
                system.renderMode = mode;
                system.sortParticles = true;
                system.trail.enabled = mode == ParticleRenderMode::Trail;
                system.AddInitializer(core::MakeRef<LifetimeInitializer>(core::DefaultAllocator()));
                system.AddInitializer(core::MakeRef<VelocityInitializer>(core::DefaultAllocator()));
                system.AddBehavior(core::MakeRef<GravityBehavior>(core::DefaultAllocator()));
            }
            return made;
        }();
        return asset;
    }

    // Appends one blob for each component, in the storage's own order, so RequireSame matches
    // components by position and not by entity.
    void Blobs(scene::Scene& scene, core::Array<core::Array<u8>>& out)
    {
        ParticleEffectStorage* storage = scene.GetSystem<ParticleEffectStorage>();
        for (scene::EntityHandle entity : storage->Components())
            storage->WriteComponentBlob(entity, out.EmplaceBack());
    }

    // The target scene needs its particle storage set up beforehand, as the callers do with
    // SetupParticleScene.
    void RoundTrip(scene::Scene& from, scene::Scene& into, bool text)
    {
        core::MemoryStream written;
        Require(scene::SaveSceneDocument(from, written, text) == core::ErrorCode::Ok, "writing a read scene");
        // Writing leaves the stream at its end, so reading has to start again from the front.
        written.Seek(0, core::SeekOrigin::Begin);
        Require(scene::ReadSceneDocument(written, into) == core::ErrorCode::Ok, "reading our own document");
    }

    void RequireSame(scene::Scene& a, scene::Scene& b)
    {
        core::Array<core::Array<u8>> first;
        core::Array<core::Array<u8>> second;
        Blobs(a, first);
        Blobs(b, second);
        Require(first.Size() == second.Size(), "component count changed over a round trip");
        // Sizes are compared before the bytes, so memcmp never reads past the shorter blob, and
        // empty blobs skip it because their data pointer may be null.
        for (usize i = 0; i < first.Size(); ++i)
            Require(first[i].Size() == second[i].Size() &&
                        (first[i].IsEmpty() || std::memcmp(first[i].Data(), second[i].Data(), first[i].Size()) == 0),
                    "a component's stored form changed over a round trip");
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    RegisterParticleModuleTypes();
    RegisterParticleComponentType();
    // Builds the shared asset now, so that its cost and allocations do not fall into the first
    // input.
    Asset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    scene::Scene scene(core::DefaultAllocator(), "fuzz");
    SetupParticleScene(&scene);
    core::MemoryStream input;
    input.Write(data, size);
    input.Seek(0, core::SeekOrigin::Begin);
    // Refusing a malformed document is a normal outcome; only documents that read go on to the
    // checks.
    if (scene::ReadSceneDocument(input, scene) != core::ErrorCode::Ok)
        return 0;

    for (bool text : {false, true})
    {
        scene::Scene once(core::DefaultAllocator(), "once");
        SetupParticleScene(&once);
        RoundTrip(scene, once, text);
        scene::Scene twice(core::DefaultAllocator(), "twice");
        SetupParticleScene(&twice);
        RoundTrip(once, twice, text);
        // The binary form must match the scene as first read. The text form may still settle in
        // its first pass, so it is held only to the second pass matching the first.
        if (!text)
            RequireSame(scene, once);
        RequireSame(once, twice);
    }

    ParticleEffectStorage* storage = scene.GetSystem<ParticleEffectStorage>();
    // Replaces whatever effect the document named, so every record has something to play. It comes
    // after the round trips, which must compare the records as they were read.
    storage->ForEach([](ParticleEffectComponent& c, scene::EntityHandle) { c.effect.SetObject(Asset()); });
    scene.Update(1.0f / 60.0f);
    // The first update ran before playing was switched on, so both states are stepped, the second
    // with a long step of 0.25 s.
    scene.SetPlaying(true);
    scene.Update(0.25f);
    // Inactive entities are exempt: they may have no player although they hold the asset.
    storage->ForEach([&scene](ParticleEffectComponent& c, scene::EntityHandle entity) {
        Require(!scene.IsActive(entity) || c.Player() != nullptr, "an active record with an asset plays");
    });
    // Sets the id that the loop below expects to find in each extracted record.
    storage->SetRendererIds(1, 0);
    render::ExtractFrame frame(core::DefaultAllocator());
    storage->Extract(frame);
    for (render::RenderItem* item : frame.Items())
    {
        const ParticleDrawRecord* record = AsParticleRecord(item);
        // The null test comes first because an item that is not a particle record would otherwise
        // be read through a null pointer.
        Require(record != nullptr && record->rendererId == 1 && record->data != nullptr, "only particle records, with data");
    }
    // One cap for each component is enough, since the asset has a single system in Light mode: two
    // components may give at most 2 * kMaxLightsPerSystem lights.
    Require(frame.Lights().Size() <= storage->Components().Size() * kMaxLightsPerSystem, "lights within the cap");
    return 0;
}
