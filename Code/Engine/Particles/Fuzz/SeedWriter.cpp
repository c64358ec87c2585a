// Writes the particle fuzz target's seeds with our own writers: ParticlesSeedWriter <dir>.
// One seed a kind and one of the system settings, each in binary and XML.
#include "ParticleFuzzSupport.h"
#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleEffectResource.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "SeedFiles.h"

#include <filesystem>
#include <string>

namespace
{
    using namespace particlefuzz;

    // Saves the object twice, as name-bin and name-xml, each with the selector byte in front of
    // the document. The settings selector 20 gives a first byte of 0x14 for binary and 0x94 for
    // XML.
    bool Seed(const std::string& dir, const std::string& name, u8 selector, core::ISerializable& object)
    {
        bool ok = true;
        for (bool text : {false, true})
        {
            core::Array<u8> bytes;
            // The call stands to the left of the && so that it runs even after an earlier failure;
            // the same order is kept throughout the writer, and one failed seed does not stop the
            // others.
            ok = Write(object, bytes, text) && ok;
            core::Array<u8> input;
            input.PushBack(static_cast<u8>(selector | (text ? kTextBit : 0)));
            for (u8 b : bytes)
                input.PushBack(b);
            ok = fuzz::SaveSeed(dir + "/" + name + (text ? "-xml" : "-bin"), input.Data(), input.Size()) && ok;
        }
        return ok;
    }

    // Settings away from the defaults, so that the seeds reach the curves, shapes and lists.
    void Vary(core::ISerializable& object, i32 kind)
    {
        // The case numbers are those of MakeKind, and the casts rely on that without a check:
        // renumbering one switch means renumbering the other. A kind without a case keeps its
        // values.
        switch (kind)
        {
        case 0: static_cast<AlphaOverLifetimeBehavior&>(object).curve = ParticleCurveFloat::HoldThenFade(1, 0.5f); break;
        case 2:
        {
            CollisionBehavior& c = static_cast<CollisionBehavior&>(object);
            c.sphereCount = 1;
            c.boxCount = 1;
            c.lifetimeLoss = 0.3f;
            break;
        }
        case 3: static_cast<ColorOverLifetimeBehavior&>(object).curve = ParticleCurveColor::FadeOut(core::Color(1, 0.5f, 0, 1), 0.3f); break;
        case 7: static_cast<RotationOverLifetimeBehavior&>(object).curve = ParticleCurveFloat::Linear(1, 0); break;
        case 8:
        {
            SizeOverLifetimeBehavior& s = static_cast<SizeOverLifetimeBehavior&>(object);
            s.size = ParticleCurveFloat::EaseIn(0.1f, 1);
            s.separateAxes = true;
            s.sizeY = ParticleCurveFloat::Pulse(2, 0.5f);
            break;
        }
        case 9: static_cast<SpeedOverLifetimeBehavior&>(object).curve = ParticleCurveFloat::Smooth(1, 0); break;
        case 12: static_cast<WindBehavior&>(object).turbulence = 0.5f; break;
        case 16: static_cast<PositionInitializer&>(object).shape = EmissionShape::Cone(1, 0.5f); break;
        case 19: static_cast<VelocityInitializer&>(object).shape = EmissionShape::Sphere(1, true); break;
        default: break;
        }
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: ParticlesSeedWriter <dir>\n");
        // Exit code 2 means a missing argument, while 1 at the end means that a seed could not be
        // written.
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/ParticleModuleFuzz";
    std::filesystem::create_directories(dir);
    bool ok = true;
    for (i32 kind = 0; kind < kKindCount; ++kind)
    {
        core::Ref<core::ISerializable> object = MakeKind(kind);
        // The plain seed has to be written before Vary, which changes the same object in place.
        // Each kind leaves four files, such as kind16-bin, kind16-xml, kind16-varied-bin and
        // kind16-varied-xml.
        ok = Seed(dir, "kind" + std::to_string(kind), static_cast<u8>(kind), *object) && ok;
        Vary(*object, kind);
        ok = Seed(dir, "kind" + std::to_string(kind) + "-varied", static_cast<u8>(kind), *object) && ok;
    }
    SystemSettings settings;
    ok = Seed(dir, "settings", kSettingsSelector, settings) && ok;
    settings.emitter.mode = EmissionMode::ContinuousAndBurst;
    settings.emitter.burstInterval = 0.2f;
    settings.emitter.burstCount = 5;
    settings.emitter.duration = 1.0f;
    settings.trail.enabled = true;
    settings.flipbook.columns = 4;
    settings.flipbook.rows = 2;
    settings.flipbook.startFrame = -1;
    settings.prewarmTime = 0.5f;
    settings.lodStartDistance = 5;
    settings.lodCullDistance = 30;
    // Serialize writes only the first linkCount entries of links, so the count has to be raised
    // along with the entry. It must stay within the four that the array holds.
    settings.linkCount = 1;
    settings.links[0].childSystemIndex = 1;
    settings.links[0].trigger = ParticleEventType::OnBirth;
    ok = Seed(dir, "settings-varied", kSettingsSelector, settings) && ok;

    // Effect assets: an empty one and a fountain with modules and a sub-emitter link.
    RegisterParticleTypes();
    std::string effects = std::string(argv[1]) + "/ParticleEffectFuzz";
    std::filesystem::create_directories(effects);
    core::Ref<ParticleEffectResource> effect = New<ParticleEffectResource>();
    // Effect seeds pass selector 0, so their first byte carries nothing but the text flag: 0x00 or
    // 0x80.
    ok = Seed(effects, "empty", 0, *effect) && ok;
    ParticleSystem& spray = *effect->effect.AddSystem(200, 5);
    spray.blendMode = ParticleBlendMode::Additive;
    spray.prewarmTime = 1.0f;
    spray.trail.enabled = true;
    spray.materialRefs.PushBack(core::Guid(1, 2));
    spray.AddInitializer(New<LifetimeInitializer>());
    spray.AddInitializer(New<VelocityInitializer>());
    spray.AddBehavior(New<GravityBehavior>());
    spray.AddBehavior(New<ColorOverLifetimeBehavior>());
    // The effect owns its systems through unique pointers, so the spray reference stays valid when
    // this second system makes the list grow.
    ParticleSystem& sparks = *effect->effect.AddSystem(50, 6);
    sparks.emitter.isEmitting = false;
    SubEmitterLink link;
    // Index 1 is sparks, the second system added. The other fields keep their defaults: one
    // particle on a death, with probability 1.
    link.childSystemIndex = 1;
    spray.subEmitters.PushBack(link);
    sparks.AddBehavior(New<CollisionBehavior>());
    ok = Seed(effects, "fountain", 0, *effect) && ok;

    // Greedy stored values: many systems of a million particles, one bursting to its capacity,
    // and a minute of prewarm at a large capacity.
    core::Ref<ParticleEffectResource> greedy = New<ParticleEffectResource>();
    // At a million each, the systems ask for 200 million particles, against the
    // kMaxEffectParticles limit of one million for a whole stored effect.
    for (i32 i = 0; i < 200; ++i)
        greedy->effect.AddSystem(kMaxParticleCapacity, static_cast<u64>(i));
    ok = Seed(effects, "many-millions", 0, *greedy) && ok;
    core::Ref<ParticleEffectResource> warm = New<ParticleEffectResource>();
    // At this capacity the prewarm limit is 4000000 / 200000 = 20 steps, far below the 1800 that
    // kMaxPrewarmSteps allows a small system.
    ParticleSystem& burst = *warm->effect.AddSystem(200000, 3);
    burst.prewarmTime = 60.0f;
    burst.emitter.mode = EmissionMode::Burst;
    // Two billion still fits an i32, whose maximum is 2147483647, but is ten thousand times the
    // capacity.
    burst.emitter.burstCount = 2000000000;
    burst.AddInitializer(New<LifetimeInitializer>());
    ok = Seed(effects, "prewarm-minute", 0, *warm) && ok;

    // Scene documents with particle components: one with the defaults, one changed and parented.
    std::string scenes = std::string(argv[1]) + "/ParticleComponentFuzz";
    std::filesystem::create_directories(scenes);
    scene::Scene scene(core::DefaultAllocator(), "seed");
    // The setup comes before GetSystem because the storage pointer is dereferenced right below.
    SetupParticleScene(&scene);
    ParticleEffectStorage* storage = scene.GetSystem<ParticleEffectStorage>();
    scene::EntityHandle plain = scene.CreateEntity("plain");
    storage->Add(plain);
    scene::EntityHandle changed = scene.CreateEntity("changed");
    scene.SetParent(changed, plain);
    // Both components are added before this reference is written through, so no later Add happens
    // while it is in use.
    ParticleEffectComponent& c = storage->Add(changed);
    c.effect.SetId(core::Guid(1, 2));
    c.mesh.SetId(core::Guid(3, 4));
    c.meshScale = 0.5f;
    c.lightIntensity = 2.0f;
    c.visible = false;
    for (bool text : {false, true})
    {
        // A fresh stream for each format keeps the binary document out of the XML one. The span
        // taken from it is saved before the stream goes out of scope.
        core::MemoryStream stream;
        ok = scene::SaveSceneDocument(scene, stream, text) == core::ErrorCode::Ok && ok;
        core::Span<const u8> bytes = stream.Data();
        // Scene seeds go straight to SaveSeed and have no selector byte: the file is the bare
        // document, and only the name suffix tells the format.
        ok = fuzz::SaveSeed(scenes + "/scene" + (text ? "-xml" : "-bin"), bytes.Data(), bytes.Size()) && ok;
    }
    return ok ? 0 : 1;
}
