// The particle simulation at 100,000 live particles, 1/60 s a step.
//
// ParticleDeterminismCheck replays the determinism test's effect and fails when its hashes differ
// from the golden file the sanitized test build checks, so that both builds simulate alike.
//
// SimulatePaired alternates steps of our system (streams as structure of arrays) and of a
// reference (particles as structs in an array, each rule a plain loop with the same float
// operations in the same order) in one benchmark; the positions (and colours and sizes) of both are
// checked bit-equal once, and the counter "ratio" is reference time over ours.

#include "DeterminismEffect.h"

#include "Core/Math/ColorGradient.h"
#include "Core/Math/Curve.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace
{
    using namespace particles;

    constexpr i32 kLive = 100000;
    // Headroom over the expected population, so that the cap does not cut emission short once
    // births and deaths balance near kLive.
    constexpr i32 kCapacity = 110000;
    constexpr f32 kStep = 1.0f / 60.0f;
    constexpr u64 kSeed = 1234;

    // Works on its own copy because sorting reorders the values. An even count gives the upper of
    // the two middle ones: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and index 2 gives 3. The list must hold
    // at least one value.
    double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    void ParticleDeterminismCheck(benchmark::State& state)
    {
        std::string expected = particledeterminism::ReadGoldenFile(PARTICLES_GOLDEN_FILE);
        for (auto _ : state)
        {
            // Effect and player are built anew in each pass, so no state from an earlier run
            // reaches the hashes.
            ParticleEffect effect;
            particledeterminism::BuildEffect(effect);
            ParticleEffectPlayer player(&effect);
            u64 hashes[3] = {};
            particledeterminism::Run(player, hashes);
            std::string text = particledeterminism::GoldenText(hashes);
            if (text != expected)
            {
                std::fprintf(stderr, "ParticleSimBenchmark: the release build's hashes differ from %s:\n%s", PARTICLES_GOLDEN_FILE,
                             text.c_str());
                // SkipWithError marks the run as failed but does not leave the loop, hence the
                // break after it.
                state.SkipWithError("determinism hashes differ from the golden file");
                break;
            }
        }
    }

    // The settings both sides share.
    struct Settings
    {
        RangeFloat lifetime{1.5f, 2.5f};
        Float3 baseVelocity{0.0f, 4.0f, 0.0f};
        Float3 randomness{2.0f, 1.0f, 2.0f};
        RangeColor color{{1, 0.5f, 0.2f, 1}, {1, 1, 0.6f, 1}};
        RangeFloat2 size{{0.1f, 0.1f}, {0.3f, 0.3f}};
        f32 gravity = 1.0f;
        Float3 gravityDirection{0, -1, 0};
        f32 drag = 0.3f;
        f32 bounce = 0.5f;
        f32 friction = 0.1f;
        ParticleCurveColor colorCurve = ParticleCurveColor::Blend(core::Color(1, 0.9f, 0.3f, 1), core::Color(0.3f, 0.1f, 0.1f, 0));
        ParticleCurveFloat sizeCurve = ParticleCurveFloat::Smooth(0.5f, 1.5f);
        f32 spawnRate = static_cast<f32>(kLive) / 2.0f; // mean lifetime 2 s
    };

    // Adds the rules in the order Reference::Step applies them: lifetime, velocity, colour and
    // size at birth, then gravity, drag, collision and the two curves. Both sides must change
    // together, since another order changes the random draws or the float rounding and
    // SamePositions compares bits.
    void Build(ParticleEffect& effect, const Settings& s)
    {
        ParticleSystem* system = effect.AddSystem(kCapacity, kSeed);
        system->emitter.spawnRate = s.spawnRate;
        core::Ref<LifetimeInitializer> lifetime = particledeterminism::New<LifetimeInitializer>();
        lifetime->lifetime = s.lifetime;
        system->AddInitializer(lifetime);
        core::Ref<VelocityInitializer> velocity = particledeterminism::New<VelocityInitializer>();
        velocity->baseVelocity = s.baseVelocity;
        velocity->randomness = s.randomness;
        system->AddInitializer(velocity);
        core::Ref<ColorInitializer> color = particledeterminism::New<ColorInitializer>();
        color->color = s.color;
        system->AddInitializer(color);
        core::Ref<SizeInitializer> size = particledeterminism::New<SizeInitializer>();
        size->size = s.size;
        system->AddInitializer(size);
        core::Ref<GravityBehavior> gravity = particledeterminism::New<GravityBehavior>();
        gravity->multiplier = s.gravity;
        gravity->direction = s.gravityDirection;
        system->AddBehavior(gravity);
        core::Ref<DragBehavior> drag = particledeterminism::New<DragBehavior>();
        drag->drag = s.drag;
        system->AddBehavior(drag);
        core::Ref<CollisionBehavior> collision = particledeterminism::New<CollisionBehavior>();
        collision->bounce = s.bounce;
        collision->friction = s.friction;
        system->AddBehavior(collision);
        core::Ref<ColorOverLifetimeBehavior> colorCurve = particledeterminism::New<ColorOverLifetimeBehavior>();
        colorCurve->curve = s.colorCurve;
        system->AddBehavior(colorCurve);
        core::Ref<SizeOverLifetimeBehavior> sizeCurve = particledeterminism::New<SizeOverLifetimeBehavior>();
        sizeCurve->size = s.sizeCurve;
        system->AddBehavior(sizeCurve);
    }

    // The reference: one struct a particle, each rule its own loop, the same operations in the same order.
    struct Particle
    {
        Float3 position;
        Float3 velocity;
        Float3 initialVelocity;
        Float4 color;
        Float2 size;
        f32 age;
        f32 lifetime;
    };

    // Step plays one whole frame, from emission through forces, curves and movement to removal.
    // The vector stays dense, and its order is part of the result because SamePositions compares
    // by index.
    class Reference
    {
    public:
        explicit Reference(const Settings& s) : m_s(s)
        {
            // Must be the seed Build hands to AddSystem, or the two sides draw different
            // particles.
            m_random.Seed(kSeed, kParticleRandomStream);
            // Step never grows past kCapacity, so no push_back reallocates during a timed step.
            m_particles.reserve(kCapacity);
        }

        void Step(f32 dt)
        {
            // Emission: the continuous count with its carried fraction.
            f32 c = dt * m_s.spawnRate + m_fraction;
            // The cast drops the fraction, which the next line saves for the next step. At 50,000
            // a second, a step of 1/60 s asks for about 833.33 particles: 833 are made and 0.33 is
            // carried, so roughly every third step makes 834. Particles refused at the cap are not
            // carried over.
            i32 count = static_cast<i32>(c);
            m_fraction = c - static_cast<f32>(count);
            for (i32 made = 0; made < count && static_cast<i32>(m_particles.size()) < kCapacity; ++made)
            {
                Particle p{};
                // One generator feeds lifetime, the three velocity axes, colour and size in turn,
                // so moving, adding or dropping a draw changes every later value. The axes are
                // drawn in separate statements because C++ leaves the evaluation order of function
                // arguments open.
                f32 t = m_random.NextFloat();
                f32 life = m_s.lifetime.min + (m_s.lifetime.max - m_s.lifetime.min) * t;
                // The floor keeps a lifetime above zero, which Age divides by.
                p.lifetime = life > 0.01f ? life : 0.01f;
                p.age = 0.0f;
                f32 rx = m_random.Range(-m_s.randomness.x, m_s.randomness.x);
                f32 ry = m_random.Range(-m_s.randomness.y, m_s.randomness.y);
                f32 rz = m_random.Range(-m_s.randomness.z, m_s.randomness.z);
                Float3 v = Float3::Add(Float3::Add(Float3::Add(m_s.baseVelocity, Float3(rx, ry, rz)), Float3::Mul(Float3(0, 1, 0), 0.0f)),
                                       Float3::Mul(Float3(), 0.0f));
                p.velocity = v;
                p.initialVelocity = v;
                // The gradient and curve loops below overwrite colour and size in this same step,
                // yet both draws must stay to keep the random sequence in place.
                p.color = m_s.color.Lerp(m_random.NextFloat());
                p.size = m_s.size.Lerp(m_random.NextFloat());
                m_particles.push_back(p);
            }
            usize n = m_particles.size();
            Particle* ps = m_particles.data();
            // With these settings a step adds 9.81 / 60, about 0.1635, to the downward speed.
            f32 k = m_s.gravity * 9.81f * dt;
            Float3 g = Float3::Mul(m_s.gravityDirection, k);
            for (usize i = 0; i < n; ++i)
                ps[i].velocity = Float3::Add(ps[i].velocity, g);
            // The factor here is 1 - 0.3 / 60 = 0.995. Clamping at zero stops a long step or
            // strong drag from reversing the velocity. Drag runs after gravity, so it also damps
            // the speed just added.
            f32 d = std::max(0.0f, 1.0f - m_s.drag * dt);
            for (usize i = 0; i < n; ++i)
                ps[i].velocity = Float3::Mul(ps[i].velocity, d);
            const Float3 normal(0, 1, 0);
            for (usize i = 0; i < n; ++i)
            {
                Float3 p = ps[i].position;
                Float3 v = ps[i].velocity;
                // Signed distance to the ground plane through the origin, here simply the height.
                // It tests the position left by the previous step, so a particle can end a step
                // below ground and is lifted in the next.
                f32 s = Float3::Dot(p, normal) - 0.0f - 0.0f;
                if (s < 0.0f)
                {
                    p = Float3::Sub(p, Float3::Mul(normal, s));
                    f32 vn = Float3::Dot(normal, v);
                    // Only a particle moving into the ground bounces; one already leaving keeps
                    // its velocity. For v = (3, -2, 0), vn is -2: the sideways part (3, 0, 0)
                    // shrinks by friction to (2.7, 0, 0), and taking away normal * -1 gives (2.7,
                    // 1, 0).
                    if (vn < 0.0f)
                        v = Float3::Sub(Float3::Mul(Float3::Sub(v, Float3::Mul(normal, vn)), 1.0f - m_s.friction),
                                        Float3::Mul(normal, vn * m_s.bounce));
                }
                ps[i].position = p;
                ps[i].velocity = v;
            }
            // Both curves read the age before this step advances it, so a newborn particle gets
            // their values at 0.
            core::Span<const core::GradientColorStop> colors(m_s.colorCurve.colors, static_cast<usize>(m_s.colorCurve.colorCount));
            core::Span<const core::GradientAlphaStop> alphas(m_s.colorCurve.alphas, static_cast<usize>(m_s.colorCurve.alphaCount));
            for (usize i = 0; i < n; ++i)
                ps[i].color = core::EvaluateColorGradient(colors, alphas, m_s.colorCurve.interpolation, Age(ps[i]));
            core::Span<const core::CurveKey> keys(m_s.sizeCurve.keys, static_cast<usize>(m_s.sizeCurve.keyCount));
            for (usize i = 0; i < n; ++i)
            {
                f32 x = core::EvaluateCurve(keys, Age(ps[i]));
                ps[i].size = Float2(x, x);
            }
            // Moves by the velocity already changed by gravity, drag and collision; moving first
            // would give other positions.
            for (usize i = 0; i < n; ++i)
                ps[i].position = Float3::Add(ps[i].position, Float3::Mul(ps[i].velocity, dt));
            for (usize i = 0; i < n; ++i)
                ps[i].age += dt;
            // Walks backwards because the last particle fills each gap: whatever sits behind i has
            // already been checked and kept. With A, B, C, D where B and D are dead, D is popped,
            // then C moves onto B, leaving A, C. Walking forwards would skip the particle moved
            // in.
            for (usize i = n; i-- > 0;)
            {
                if (!(ps[i].lifetime <= ps[i].age))
                    continue;
                ps[i] = ps[m_particles.size() - 1];
                m_particles.pop_back();
            }
        }

        const std::vector<Particle>& Particles() const { return m_particles; }

    private:
        // Share of the life used up, at most 1: age 0.5 of lifetime 2 gives 0.25. The negated test
        // also sends a NaN lifetime to 1.
        static f32 Age(const Particle& p)
        {
            if (!(p.lifetime > 0.0f))
                return 1.0f;
            f32 a = p.age / p.lifetime;
            return a < 1.0f ? a : 1.0f;
        }

        Settings m_s;
        core::RandomGenerator m_random;
        std::vector<Particle> m_particles;
        // Part of a particle still owed from the last step, below 1.
        f32 m_fraction = 0.0f;
    };

    // Counts are compared first so that the loop stays within both sides. memcmp compares bits, so
    // 0.0 and -0.0 count as different, and equal particles in another order fail too.
    bool SamePositions(ParticleSystem& ours, const Reference& reference)
    {
        const std::vector<Particle>& ps = reference.Particles();
        if (static_cast<usize>(ours.Particles().Count()) != ps.size())
            return false;
        const Float3* p = ours.Particles().Positions()->Data();
        const Float4* c = ours.Particles().Colors()->Data();
        const Float2* s = ours.Particles().Sizes()->Data();
        for (usize i = 0; i < ps.size(); ++i)
        {
            if (std::memcmp(&p[i], &ps[i].position, sizeof(Float3)) != 0 || std::memcmp(&c[i], &ps[i].color, sizeof(Float4)) != 0 ||
                std::memcmp(&s[i], &ps[i].size, sizeof(Float2)) != 0)
                return false;
        }
        return true;
    }

    void SimulatePaired(benchmark::State& state)
    {
        Settings settings;
        ParticleEffect effect;
        Build(effect, settings);
        ParticleSystem* system = effect.System(0);
        Reference reference(settings);
        // Fill both to their steady population of about 100,000.
        for (i32 i = 0; i < 180; ++i)
        {
            // 180 steps make 3 s, longer than the longest lifetime of 2.5 s, so deaths have caught
            // up with births before timing starts.
            system->Update(kStep, Float3());
            reference.Step(kStep);
        }
        if (!SamePositions(*system, reference))
        {
            state.SkipWithError("the reference's particles differ from ours");
            return;
        }
        std::vector<double> ours;
        std::vector<double> theirs;
        bool referenceFirst = true;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                // When referenceFirst is true, side 0 runs the reference and side 1 ours; when
                // false, the other way round. Flipping it after each iteration spreads any gain
                // from running first or second over both.
                bool runReference = (side == 0) == referenceFirst;
                auto start = std::chrono::steady_clock::now();
                if (runReference)
                    reference.Step(kStep);
                else
                    system->Update(kStep, Float3());
                std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
                (runReference ? theirs : ours).push_back(elapsed.count());
            }
            referenceFirst = !referenceFirst;
        }
        state.counters["live"] = static_cast<double>(system->Particles().Count());
        state.counters["ours_us"] = Median(ours);
        state.counters["reference_us"] = Median(theirs);
        // Above 1 means our step is the faster one. Medians keep a few interrupted steps from
        // swaying the result.
        state.counters["ratio"] = Median(theirs) / Median(ours);
    }
} // namespace

// One pass is enough, as the result is a match or a failure and not a timing.
BENCHMARK(ParticleDeterminismCheck)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SimulatePaired)->Unit(benchmark::kMicrosecond);
