/*
 * Supplies the input, the playback loop and the text form of a replay check. BuildEffect fills an
 * empty effect, and Run takes a player through the frames, with the step and the position of each
 * computed from the frame number alone. At the checked frames Run hashes the particle state, and
 * GoldenText turns the three hashes into the text that the two file functions read and write. The
 * functions keep no state between calls, so a run depends on the state the player starts in.
 * Changing the effect, the patterns, the hashing order or the text format can change the result,
 * and the golden file then has to be written anew.
 */
#pragma once
// The effect the determinism test and the simulation benchmark replay: three systems built in code
// that use every behaviour, initialiser and emission shape, world and local space, a trail and
// sub-emitter links, driven by a fixed pattern of frame times and a moving emitter. The hash of
// what they hold after given frames is kept in Tests/Data/DeterminismHashes.txt, so that the
// sanitized test build and the release build prove they simulate bit for bit alike.

#include "Particles/ParticleEffect.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace particledeterminism
{
    using namespace particles;

    // Must not be less than the last checked frame, or Run would leave that hash unset.
    inline constexpr i32 kFrames = 600;
    // Must ascend and lie within 1 to kFrames, as Run walks the list once with a single index. The
    // length 3 is also written out in Run, in GoldenText and in the callers' arrays.
    inline constexpr i32 kCheckedFrames[3] = {1, 60, 600};

    template <class T>
    core::Ref<T> New()
    {
        return core::MakeRef<T>(core::DefaultAllocator());
    }

    // localSpace has to be passed as true for a system that simulates in local space, as the
    // second system below does; the shape does not imply it.
    inline core::Ref<PositionInitializer> Position(EmissionShape shape, bool localSpace = false)
    {
        core::Ref<PositionInitializer> p = New<PositionInitializer>();
        p->shape = shape;
        p->localSpace = localSpace;
        return p;
    }

    inline core::Ref<LifetimeInitializer> Lifetime(f32 min, f32 max)
    {
        core::Ref<LifetimeInitializer> l = New<LifetimeInitializer>();
        l->lifetime = RangeFloat{min, max};
        return l;
    }

    // The effect has to be empty on entry. Systems are numbered in the order they are added,
    // sparks 0, embers 1, smoke 2, and the sub-emitter links name their child by that number.
    // Adding a system before embers would send both links to the wrong child.
    inline void BuildEffect(ParticleEffect& effect)
    {
        ParticleSystem* sparks = effect.AddSystem(300, 11);
        sparks->emitter.spawnRate = 120.0f;
        // The one system here that switches its trail on, which gives Hash trail rings to cover.
        sparks->trail.enabled = true;
        sparks->trail.maxPoints = 8;
        EmissionShape hemisphere;
        hemisphere.type = EmissionShapeType::Hemisphere;
        hemisphere.arc = 0.75f;
        sparks->AddInitializer(Position(EmissionShape::Sphere(0.5f, false)));
        sparks->AddInitializer(Position(hemisphere));
        core::Ref<VelocityInitializer> cone = New<VelocityInitializer>();
        cone->shape = EmissionShape::Cone(0.3f, 0.4f);
        cone->shapeDirectionSpeed = 4.0f;
        cone->velocityInheritance = 0.5f;
        cone->randomness = Float3(0.2f, 0.1f, 0.2f);
        sparks->AddInitializer(cone);
        sparks->AddInitializer(Lifetime(0.5f, 1.5f));
        core::Ref<ColorInitializer> color = New<ColorInitializer>();
        color->color = RangeColor{{1, 0, 0, 1}, {1, 1, 0, 1}};
        sparks->AddInitializer(color);
        core::Ref<SizeInitializer> size = New<SizeInitializer>();
        size->size = RangeFloat2{{0.1f, 0.2f}, {0.3f, 0.5f}};
        sparks->AddInitializer(size);
        sparks->AddInitializer(New<RotationInitializer>());
        sparks->AddInitializer(New<MeshOrientationInitializer>());
        sparks->AddBehavior(New<GravityBehavior>());
        core::Ref<DragBehavior> drag = New<DragBehavior>();
        drag->drag = 0.4f;
        sparks->AddBehavior(drag);
        core::Ref<CollisionBehavior> collision = New<CollisionBehavior>();
        // The count says how many entries of the fixed array are in use, so it is set together
        // with the entry; the boxes below work alike.
        collision->sphereCount = 1;
        collision->spheres[0] = CollisionSphere{Float3(1, 0.5f, 0), 0.6f};
        collision->boxCount = 1;
        collision->boxes[0] = CollisionBox{Float3(-2, 0.5f, 1), Float3(0.5f, 0.5f, 0.5f)};
        collision->lifetimeLoss = 0.2f;
        collision->radius = 0.05f;
        sparks->AddBehavior(collision);
        core::Ref<ColorOverLifetimeBehavior> fade = New<ColorOverLifetimeBehavior>();
        fade->curve = ParticleCurveColor::Blend(core::Color(1, 0.8f, 0.2f, 1), core::Color(0.2f, 0.1f, 0.6f, 0.5f));
        // This gradient blends in OkLab and the smoke's in LinearLight, so the replay covers two
        // ways of interpolating colours.
        fade->curve.interpolation = core::GradientInterpolation::OkLab;
        sparks->AddBehavior(fade);
        core::Ref<AlphaOverLifetimeBehavior> alpha = New<AlphaOverLifetimeBehavior>();
        alpha->curve = ParticleCurveFloat::HoldThenFade(1, 0.6f);
        sparks->AddBehavior(alpha);
        core::Ref<SizeOverLifetimeBehavior> grow = New<SizeOverLifetimeBehavior>();
        grow->size = ParticleCurveFloat::EaseOut(0.1f, 0.4f);
        grow->separateAxes = true;
        grow->sizeY = ParticleCurveFloat::Pulse(0.5f, 0.3f);
        sparks->AddBehavior(grow);
        core::Ref<RotationOverLifetimeBehavior> spin = New<RotationOverLifetimeBehavior>();
        spin->curve = ParticleCurveFloat::Linear(1, 0);
        sparks->AddBehavior(spin);
        core::Ref<SpeedOverLifetimeBehavior> slow = New<SpeedOverLifetimeBehavior>();
        slow->curve = ParticleCurveFloat::Smooth(1, 0.3f);
        sparks->AddBehavior(slow);
        SubEmitterLink onDeath;
        // Names a system that is added only further down; the number has to be right once the
        // effect is complete. Two particles at a chance of one half make one ember per dying spark
        // on average.
        onDeath.childSystemIndex = 1;
        onDeath.spawnCount = 2;
        onDeath.probability = 0.5f;
        onDeath.inheritVelocity = true;
        onDeath.inheritColor = true;
        sparks->subEmitters.PushBack(onDeath);

        ParticleSystem* embers = effect.AddSystem(500, 22);
        embers->simulationSpace = ParticleSpace::Local;
        // Embers come from three sources: this rate, the sparks' link and the smoke's link.
        embers->emitter.spawnRate = 15.0f;
        embers->AddInitializer(Lifetime(0.8f, 2.0f));
        embers->AddInitializer(Position(EmissionShape::Ring(1.5f), true));
        core::Ref<VelocityInitializer> box = New<VelocityInitializer>();
        box->shape = EmissionShape::Box(Float3(0.5f, 0.2f, 0.5f));
        box->shapeDirectionSpeed = 1.0f;
        box->randomness = Float3(0.3f, 0.3f, 0.3f);
        embers->AddInitializer(box);
        core::Ref<ColorInitializer> warm = New<ColorInitializer>();
        warm->color = RangeColor{{1, 0.5f, 0, 1}, {1, 0.9f, 0.4f, 0.8f}};
        embers->AddInitializer(warm);
        core::Ref<WindBehavior> wind = New<WindBehavior>();
        wind->turbulence = 0.5f;
        embers->AddBehavior(wind);
        embers->AddBehavior(New<TurbulenceBehavior>());
        core::Ref<VortexBehavior> vortex = New<VortexBehavior>();
        // Not of unit length (about 2.06), so the replay also covers an axis that is not
        // normalised.
        vortex->axis = Float3(0, 2, 0.5f);
        embers->AddBehavior(vortex);
        core::Ref<AttractorBehavior> attractor = New<AttractorBehavior>();
        attractor->position = Float3(0, 2, 0);
        attractor->radius = 2.0f;
        embers->AddBehavior(attractor);
        core::Ref<RadialForceBehavior> radial = New<RadialForceBehavior>();
        // A negative strength turns the force round.
        radial->strength = -0.5f;
        embers->AddBehavior(radial);

        ParticleSystem* smoke = effect.AddSystem(200, 33);
        smoke->emitter.mode = EmissionMode::ContinuousAndBurst;
        smoke->emitter.spawnRate = 8.0f;
        smoke->emitter.burstCount = 12;
        smoke->emitter.burstInterval = 0.7f;
        smoke->emitter.duration = 3.0f;
        smoke->prewarmTime = 0.5f;
        // The emitter's path stays between 10 and about 13.8 units from kCamera, so beyond the
        // start distance of 5 and short of the cull distance of 40: the replay runs the reduced
        // range and does not cull the system. Moving the camera or the path can change which
        // branch is covered.
        smoke->lodStartDistance = 5.0f;
        smoke->lodCullDistance = 40.0f;
        smoke->AddInitializer(Position(EmissionShape::Circle(0.8f, true)));
        smoke->AddInitializer(Position(EmissionShape::Edge(1.0f)));
        smoke->AddInitializer(New<VelocityInitializer>());
        smoke->AddInitializer(Lifetime(1.0f, 3.0f));
        core::Ref<GravityBehavior> rise = New<GravityBehavior>();
        // Reverses gravity at a twentieth of its strength.
        rise->multiplier = -0.05f;
        smoke->AddBehavior(rise);
        smoke->AddBehavior(New<DragBehavior>());
        core::Ref<ColorOverLifetimeBehavior> grey = New<ColorOverLifetimeBehavior>();
        grey->curve = ParticleCurveColor::FadeOut(core::Color(0.6f, 0.6f, 0.6f, 0.7f), 0.4f);
        grey->curve.interpolation = core::GradientInterpolation::LinearLight;
        smoke->AddBehavior(grey);
        SubEmitterLink onBirth;
        onBirth.trigger = ParticleEventType::OnBirth;
        onBirth.childSystemIndex = 1;
        onBirth.probability = 0.3f;
        // The sparks' link inherits velocity and colour; this one gives up the position, so the
        // two links differ in trigger and in what they hand on.
        onBirth.inheritPosition = false;
        smoke->subEmitters.PushBack(onBirth);
    }

    // The frame time and the emitter position of a frame (frames count from 1).
    inline f32 FrameTime(i32 frame)
    {
        // The uneven steps exercise more than one frame rate. Frame 1 takes index 1, 1/30 s, and
        // frame 5 wraps to index 0. Five frames last about 0.124 s, so all 600 come to about 14.8
        // s.
        const f32 pattern[] = {1.0f / 60.0f, 1.0f / 30.0f, 1.0f / 144.0f, 0.05f, 1.0f / 60.0f};
        return pattern[frame % 5];
    }

    // x climbs by 0.1 a frame, from -5.9 at frame 1 to 5.9 at frame 119, and jumps back to -6 at
    // frame 120, which gives the replay a sudden move as well. The periods 120, 7 and 13 share no
    // factor, so no position comes twice within 600 frames.
    inline Float3 EmitterAt(i32 frame)
    {
        return Float3(static_cast<f32>(frame % 120) * 0.1f - 6.0f, 1.0f + static_cast<f32>(frame % 7) * 0.25f,
                      static_cast<f32>(frame % 13) * 0.2f);
    }

    inline const Float3 kCamera(0.0f, 2.0f, -10.0f);

    struct Fnv
    {
        u64 hash = 0xcbf29ce484222325ull;
        void Add(const void* data, usize size)
        {
            const u8* bytes = static_cast<const u8*>(data);
            for (usize i = 0; i < size; ++i)
            {
                // The exclusive or comes before the multiplication, which is what makes this the
                // 1a variant. The product wraps at 64 bits by intent of the algorithm. With size 0
                // the data pointer is not read.
                hash ^= bytes[i];
                hash *= 0x100000001b3ull;
            }
        }
        // Hashes the bytes of the object as they lie in memory, so T must have no padding, whose
        // content is not defined. Structs are therefore added field by field.
        template <class T>
        void Add(const T& value)
        {
            Add(&value, sizeof(T));
        }
    };

    // FNV-1a 64 over every system's count, its streams' live elements and its trail rings.
    inline u64 Hash(const ParticleEffect& effect)
    {
        Fnv fnv;
        for (i32 s = 0; s < effect.SystemCount(); ++s)
        {
            const ParticleSystem* system = effect.System(s);
            const ParticleStorage& storage = system->Particles();
            i32 count = storage.Count();
            // The count goes in first, so that a change in the number of particles shows even
            // where no stream is present.
            fnv.Add(count);
            for (u32 id = 0; id < kMaxParticleStreams; ++id)
            {
                const ParticleStream* stream = storage.Stream(id);
                if (stream == nullptr)
                    continue;
                // The id tells apart two streams that hold the same bytes under different ids;
                // absent streams add nothing.
                fnv.Add(id);
                usize element = 0;
                const void* data = nullptr;
                // A new stream kind needs its own case: without one, element stays 0 and only the
                // id would be hashed. The sizes are those of tightly packed floats or integers.
                switch (stream->Kind())
                {
                case ParticleStreamKind::Float:
                    data = static_cast<const FloatParticleStream*>(stream)->Data(), element = 4;
                    break;
                case ParticleStreamKind::Float2:
                    data = static_cast<const Float2ParticleStream*>(stream)->Data(), element = 8;
                    break;
                case ParticleStreamKind::Float3:
                    data = static_cast<const Float3ParticleStream*>(stream)->Data(), element = 12;
                    break;
                case ParticleStreamKind::Float4:
                    data = static_cast<const Float4ParticleStream*>(stream)->Data(), element = 16;
                    break;
                case ParticleStreamKind::Int:
                    data = static_cast<const IntParticleStream*>(stream)->Data(), element = 4;
                    break;
                }
                // Stops at the live count, as the slots behind it may hold remains of dead
                // particles.
                fnv.Add(data, element * static_cast<usize>(count));
            }
            i32 points = system->TrailPointsPerParticle();
            core::Span<const TrailPoint> trail = system->TrailPoints();
            // Without a trail, points is 0 and the loop is skipped, so no history is looked up.
            for (i32 i = 0; i < count && points > 0; ++i)
            {
                const TrailHistory* history = system->TrailHistoryOf(i);
                fnv.Add(history->head);
                fnv.Add(history->count);
                for (i32 k = 0; k < history->count; ++k)
                {
                    // Particle i owns the slots from i * points on: with 8 points, particle 3
                    // starts at slot 24. The points are taken in the order of the slots, not by
                    // age; head is hashed too, so the ring's position still counts.
                    const TrailPoint& p = trail[static_cast<usize>(i * points + k)];
                    fnv.Add(p.position);
                    fnv.Add(p.width);
                    fnv.Add(p.color);
                    fnv.Add(p.time);
                }
            }
        }
        return fnv.hash;
    }

    // Plays the effect from where the player stands for kFrames frames; hashes[k] after kCheckedFrames[k].
    inline void Run(ParticleEffectPlayer& player, u64 hashes[3])
    {
        i32 checked = 0;
        for (i32 frame = 1; frame <= kFrames; ++frame)
        {
            // Set before Update, so that the step already sees this frame's position.
            player.position = EmitterAt(frame);
            player.Update(FrameTime(frame), kCamera);
            // The bound is tested first, since after the third hash there is no
            // kCheckedFrames[checked] to read.
            if (checked < 3 && frame == kCheckedFrames[checked])
                hashes[checked++] = Hash(*player.effect);
        }
    }

    inline std::string GoldenText(const u64 hashes[3])
    {
        std::string text;
        for (i32 k = 0; k < 3; ++k)
        {
            char line[64];
            // The hash is padded to 16 digits, so equal hashes give equal text. Frame 600 gives 27
            // characters, well within the buffer. The cast makes the argument match the format
            // whatever type u64 is.
            std::snprintf(line, sizeof(line), "frame %d %016llx\n", kCheckedFrames[k], static_cast<unsigned long long>(hashes[k]));
            text += line;
        }
        return text;
    }

    // The golden file's text, or an empty string when it cannot be read.
    inline std::string ReadGoldenFile(const std::string& path)
    {
        std::string text;
        // Binary mode here and in the writer keeps line ends as they are, since the texts are
        // compared byte for byte.
        if (std::FILE* file = std::fopen(path.c_str(), "rb"))
        {
            char buffer[256];
            usize n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
                text.append(buffer, n);
            std::fclose(file);
        }
        return text;
    }

    inline bool WriteGoldenFile(const std::string& path, const std::string& text)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // fclose stands first so that the file is closed even after a short write; its result
        // counts because buffered bytes may fail to reach the disk only then.
        return std::fclose(file) == 0 && ok;
    }
} // namespace particledeterminism
