// Reads one behaviour or initialiser kind, or a system's settings, from the input (binary or XML),
// puts it into a small effect and plays the effect for thirty frames of odd lengths, reading
// every particle's flipbook frame. Nothing may crash, trip a sanitizer, hang or hold more
// particles than the capacity.
#include "ParticleFuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
    using namespace particlefuzz;

    // Frame n takes entry n modulo 6, so thirty frames run through the list five times, about 13.1
    // seconds in all, with a zero step, a tiny one and a 2.5 second jump in each pass.
    const f32 kFrameTimes[] = {1.0f / 60.0f, 0.0f, 0.1f, 1.0f / 144.0f, 2.5f, 1e-7f};

    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "particle fuzz fault: %s\n", what);
        std::abort();
    }

    void AddDefaults(ParticleSystem& system)
    {
        system.AddInitializer(New<LifetimeInitializer>());
        system.AddInitializer(New<VelocityInitializer>());
        system.AddInitializer(New<ColorInitializer>());
        system.AddInitializer(New<SizeInitializer>());
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    rtti::particles::RegisterParticleValueTypes();
    return 0;
}

// libFuzzer calls this many times in one process, so the effect is built anew from fixed seeds and
// an input plays the same way on each call.
extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    bool text = (data[0] & kTextBit) != 0;
    // The mask drops the text bit first: 0x94 is XML with 0x14 = 20, the settings, while 0x15 = 21
    // wraps to kind 0.
    i32 selector = (data[0] & 0x7F) % (kKindCount + 1);

    ParticleEffect effect;
    ParticleSystem* system = effect.AddSystem(64, 7);
    ParticleSystem* child = effect.AddSystem(64, 8);
    AddDefaults(*system);
    AddDefaults(*child);
    system->trail.enabled = true;
    system->flipbook.enabled = true;
    SubEmitterLink link;
    link.childSystemIndex = 1;
    link.probability = 0.5f;
    system->subEmitters.PushBack(link);

    if (selector == kSettingsSelector)
    {
        SystemSettings settings;
        if (!Read(settings, data + 1, size - 1, text))
            return 0;
        // This replaces the emitter, trail, flipbook and links set above instead of merging with
        // them, and holds the capacity to at most 2000.
        settings.ApplyTo(*system);
    }
    else
    {
        core::Ref<core::ISerializable> kind = MakeKind(selector);
        if (!Read(*kind, data + 1, size - 1, text))
            return 0;
        // MakeKind gives behaviours for 0 to 12 and initialisers from 13 on. The casts are
        // unchecked, so this bound must move with that switch.
        if (selector < 13)
            system->AddBehavior(core::Ref<ParticleBehavior>(static_cast<ParticleBehavior*>(kind.Get())));
        else
            system->AddInitializer(core::Ref<ParticleInitializer>(static_cast<ParticleInitializer*>(kind.Get())));

        // What was read writes and reads back to the same bytes.
        core::Array<u8> first;
        // The comparison starts from our own first write, not from the input, so a document that
        // spells the same values differently still passes.
        Require(Write(*kind, first, false), "writing what was read");
        core::Ref<core::ISerializable> again = MakeKind(selector);
        Require(Read(*again, first.Data(), first.Size(), false), "reading our own document");
        core::Array<u8> second;
        // The sizes must match before the loop below, which indexes both arrays by the length of
        // the first.
        Require(Write(*again, second, false) && second.Size() == first.Size(), "a stable round trip");
        for (usize i = 0; i < first.Size(); ++i)
            Require(first[i] == second[i], "a stable round trip");
    }

    ParticleEffectPlayer player(&effect);
    for (i32 frame = 0; frame < 30; ++frame)
    {
        player.position = core::Float3(static_cast<f32>(frame) * 0.3f, 0.0f, static_cast<f32>(frame % 5));
        player.Update(kFrameTimes[frame % 6], core::Float3(0, 0, -20));
        for (i32 s = 0; s < effect.SystemCount(); ++s)
        {
            ParticleSystem* each = effect.System(s);
            ParticleStorage& storage = each->Particles();
            Require(storage.Count() >= 0 && storage.Count() <= storage.Capacity(), "a count within the capacity");
            FloatParticleStream* ages = storage.Ages();
            for (i32 i = 0; i < storage.Count(); ++i)
            {
                core::Float4 rect = each->flipbook.FrameRect(storage.NormalizedAge(i), (*ages)[i]);
                // A NaN width or height fails here too, since every ordered comparison with NaN is
                // false.
                Require(rect.z > 0.0f && rect.w > 0.0f, "a frame of the sheet");
            }
        }
    }
    return 0;
}
