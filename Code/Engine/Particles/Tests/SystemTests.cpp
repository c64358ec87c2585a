/*
 * Steps particle systems, bare emitters and effect players by chosen time steps and compares the
 * counts, positions, events and trails with values worked out by hand. An emitter turns a step
 * length into a number of particles, the system spawns, ages and removes them, and a player
 * updates the systems of an effect and passes birth and death events on through sub-emitter links.
 * A particle whose system has no lifetime initialiser has lifetime 0 and dies in the step it is
 * born, which the event tests rely on. Tests that need survivors build their system with Living.
 */
#include "ParticleTestSupport.h"

#include <algorithm>
#include <limits>

using namespace particletest;

namespace
{
    const f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
    const f32 kInf = std::numeric_limits<f32>::infinity();

    // A system whose particles live a second.
    ParticleSystem* Living(ParticleEffect& effect, i32 capacity, u64 seed = 1)
    {
        ParticleSystem* system = effect.AddSystem(capacity, seed);
        // Without this initialiser the lifetime stays 0 and particles would be gone by the end of
        // the step that spawned them.
        system->AddInitializer(Make<LifetimeInitializer>());
        return system;
    }
} // namespace

TEST(ParticleSystemStep, NewSystemDefaults)
{
    ParticleEffect effect;
    ParticleSystem* system = effect.AddSystem(10, 3);
    EXPECT_EQ(effect.System(-1), nullptr);
    EXPECT_EQ(effect.System(1), nullptr);
    // The checks below still read through the first pointer after this second AddSystem, so a
    // system must keep its address when the effect grows.
    ParticleSystem* second = effect.AddSystem(1, 1);
    EXPECT_EQ(second, effect.System(1));
    EXPECT_EQ(system->desiredMode, SimulationMode::CPU);
    EXPECT_EQ(system->simulationSpace, ParticleSpace::World);
    EXPECT_EQ(system->renderMode, ParticleRenderMode::Billboard);
    EXPECT_EQ(system->softDistance, 0.6f);
    EXPECT_EQ(system->lodMinRate, 0.1f);
    EXPECT_EQ(system->trail.maxPoints, 16);
    EXPECT_EQ(system->trail.recordInterval, 0.033f);
    EXPECT_EQ(system->emitter.spawnRate, 10.0f);
    EXPECT_TRUE(system->emitter.isEmitting && system->emitter.looping);
    EXPECT_EQ(system->Seed(), 3u);
    EXPECT_EQ(system->MaxParticles(), 10);
}

TEST(ParticleSystemStep, ContinuousEmissionCarriesItsFraction)
{
    ParticleEffect effect;
    ParticleSystem* system = Living(effect, 100);
    system->Reset();
    i32 spawnedAt[3] = {};
    i32 found = 0;
    i32 previous = 0;
    for (i32 step = 1; step <= 18; ++step)
    {
        // At the default 10 particles a second, a step of 1/60 s is worth a sixth of a particle.
        // If the fraction were dropped between steps, nothing would ever spawn; carried over, 18
        // steps give 3. They cover 0.3 s, so no particle dies and blurs the count.
        system->Update(1.0f / 60.0f, Float3());
        if (system->Particles().Count() != previous && found < 3)
            spawnedAt[found++] = step;
        previous = system->Particles().Count();
    }
    EXPECT_EQ(previous, 3);
    // Single-precision accumulation reaches 1 on the sixth or seventh step; every sixth after that.
    EXPECT_EQ(spawnedAt[1] - spawnedAt[0], 6);
    EXPECT_EQ(spawnedAt[2] - spawnedAt[1], 6);

    ParticleEmitter zero;
    zero.spawnRate = 0.0f;
    EXPECT_EQ(zero.Emit(100.0f), 0);
}

TEST(ParticleSystemStep, BurstTiming)
{
    ParticleEmitter interval;
    interval.mode = EmissionMode::Burst;
    interval.burstCount = 5;
    interval.burstInterval = 0.5f;
    EXPECT_EQ(interval.Emit(0.4f), 0);
    // Clears the 0.4 s already waiting in the timer. Left there, the next call would see 2.0 s and
    // count four bursts instead of three.
    interval.ResetCounters();
    // 1.6 s holds three intervals of 0.5 s, so 3 * 5 = 15 particles, and the remaining 0.1 s stays
    // in the timer for the next call.
    EXPECT_EQ(interval.Emit(1.6f), 15) << "three bursts in one long step";
    EXPECT_NEAR(interval.m_burstTimer, 0.1f, 1e-6f);

    ParticleEmitter cycles = interval;
    // The copy brings along the used timer and burst counter, which would count against the two
    // cycles allowed here.
    cycles.ResetCounters();
    cycles.burstCycles = 2;
    EXPECT_EQ(cycles.Emit(1.6f), 10);
    EXPECT_EQ(cycles.Emit(1.0f), 0);

    ParticleEmitter single;
    single.mode = EmissionMode::Burst;
    single.burstCount = 4;
    // With no interval the burst fires once per duration. The elapsed time goes 0.5, 1.5, 2.1: the
    // first call bursts, the second is still in the same cycle, and the third passes 2.0 and
    // starts a new one.
    single.duration = 2.0f;
    EXPECT_EQ(single.Emit(0.5f), 4);
    EXPECT_EQ(single.Emit(1.0f), 0);
    EXPECT_EQ(single.Emit(0.6f), 4) << "a new cycle after the duration";

    ParticleEmitter once;
    once.duration = 1.0f;
    once.looping = false;
    EXPECT_EQ(once.Emit(0.5f), 5);
    // Elapsed time reaches 1.1, past the end of an emitter that does not loop. The step that
    // crosses the end emits nothing, not even for the 0.5 s that still lay inside the duration.
    EXPECT_EQ(once.Emit(0.6f), 0);
    EXPECT_EQ(once.Emit(0.5f), 0);
}

TEST(ParticleSystemStep, EmissionCountsAreBoundedAndSaturate)
{
    struct Case
    {
        const char* name;
        EmissionMode mode;
        f32 spawnRate;
        i32 burstCount;
        f32 burstInterval;
        f32 duration;
        f32 dt;
        i32 expected;
    };
    // The expected counts at the extremes are the ends of the i32 range, because converting a
    // float outside that range to an integer is undefined in C++. The lowest is written as
    // -2147483647 - 1, since 2147483648 does not fit an int before the minus applies.
    const Case cases[] = {
        {"NaN rate", EmissionMode::Continuous, kNaN, 0, 0, 0, 1.0f, 0},
        {"a mode past ContinuousAndBurst emits nothing", static_cast<EmissionMode>(3), 10.0f, 5, 0, 0, 1.0f, 0},
        {"huge rate saturates", EmissionMode::Continuous, 1e30f, 0, 0, 0, 1.0f, 2147483647},
        {"infinite step", EmissionMode::Continuous, 10.0f, 0, 0, 0, kInf, 2147483647},
        {"negative rate", EmissionMode::Continuous, -1e30f, 0, 0, 0, 1.0f, -2147483647 - 1},
        {"many bursts in one division", EmissionMode::Burst, 0, 1, 0.001f, 0, 100.0f, 100000},
        {"burst count saturates", EmissionMode::Burst, 0, 2147483647, 0.001f, 0, 100.0f, 2147483647},
        {"tiny duration wraps", EmissionMode::Continuous, 10.0f, 0, 0, 1e-7f, 1000.0f, 10000},
        {"infinite step with a duration", EmissionMode::Burst, 0, 3, 0, 1.0f, kInf, 3},
    };
    ParticleEmitter counted;
    counted.mode = EmissionMode::Burst;
    counted.burstCount = 2;
    counted.burstInterval = 0.5f;
    // The counter starts at its maximum, where one more increment would overflow a signed integer.
    // Two intervals fit into 1.0 s, so the call still emits 2 * 2 = 4.
    counted.m_burstsDone = 2147483647;
    EXPECT_EQ(counted.Emit(1.0f), 4) << "unlimited cycles go on after the count saturates";
    EXPECT_EQ(counted.m_burstsDone, 2147483647);
    counted.burstInterval = 1e-6f;
    // Ten seconds at 1e-6 s hold about 10 million bursts. The low bound leaves room for rounding
    // and only shows that the emission is not cut short.
    EXPECT_GT(counted.Emit(10.0f), 1000000);
    counted.burstInterval = 1e-10f;
    counted.burstCount = 2147483647;
    EXPECT_EQ(counted.Emit(1e20f), 2147483647) << "bursts beyond any integer saturate";

    for (const Case& c : cases)
    {
        ParticleEmitter e;
        e.mode = c.mode;
        e.spawnRate = c.spawnRate;
        e.burstCount = c.burstCount;
        e.burstInterval = c.burstInterval;
        e.duration = c.duration;
        i32 n = e.Emit(c.dt);
        // 0.001 has no exact single-precision value, so 100 / 0.001 may land a burst or so beside
        // 100000. The other cases must match exactly.
        if (c.expected == 100000)
            EXPECT_NEAR(n, c.expected, 2) << c.name;
        else
            EXPECT_EQ(n, c.expected) << c.name;
        // With a positive duration the elapsed time must wrap to below it, even after a step many
        // times as long.
        EXPECT_TRUE(!(e.m_elapsed >= e.duration) || e.duration <= 0.0f) << c.name;
        // Only NaN differs from itself. A NaN left in the carried fraction would spoil each later
        // emission, so even the NaN rate must not reach it.
        EXPECT_TRUE(e.m_spawnFraction == e.m_spawnFraction) << c.name;
    }
}

TEST(ParticleSystemStep, DistanceThinsAndCullsEmission)
{
    ParticleEffect effect;
    ParticleSystem* system = Living(effect, 100);
    system->emitter.spawnRate = 60.0f;
    system->lodCullDistance = 50.0f;
    // 60 a second over 0.5 s gives 30 particles. They are aged by the whole step they were born
    // in, which is why the next step of 0.1 s brings them to 0.6.
    system->Update(0.5f, Float3());
    i32 alive = system->Particles().Count();
    EXPECT_EQ(alive, 30);
    // The viewer is exactly at the cull distance, which already counts as culled. Culling stops
    // new particles only; live ones go on ageing.
    system->Update(0.1f, Float3(0, 0, 50));
    EXPECT_EQ(system->LodFactor(), 0.0f);
    EXPECT_EQ(system->Particles().Count(), alive) << "nothing spawned, nothing lost";
    EXPECT_NEAR((*system->Particles().Ages())[0], 0.6f, 1e-6f) << "still simulated";

    system->lodStartDistance = 10.0f;
    system->lodCullDistance = 30.0f;
    // Distance 20 lies halfway between 10 and 30, so the factor drops halfway from 1 to the
    // minimum rate: 1 - 0.5 * (1 - 0.1) = 0.55.
    system->Update(0.1f, Float3(0, 0, 20));
    EXPECT_NEAR(system->LodFactor(), 0.55f, 1e-6f);

    // The factor by distance, with the minimum rate 0.1.
    struct Case
    {
        f32 start;
        f32 cull;
        f32 distance;
        f32 factor;
    };
    const Case cases[] = {
        {10, 30, 7, 1.0f},    // nearer than the start: full rate, never more
        {10, 30, 10, 1.0f},   // at the start
        {10, 30, 29, 0.145f}, // near the cull distance
        {10, 30, 30, 0.0f},   // at the cull distance
        {30, 10, 20, 1.0f},   // a start past the cull distance
        {10, 0, 500, 1.0f},   // no cull distance
    };
    for (const Case& c : cases)
    {
        system->lodStartDistance = c.start;
        system->lodCullDistance = c.cull;
        // A step of length 0 works out the factor again without emitting or ageing, so the cases
        // do not affect one another.
        system->Update(0.0f, Float3(0, 0, c.distance));
        EXPECT_NEAR(system->LodFactor(), c.factor, 1e-5f) << c.start << " " << c.cull << " at " << c.distance;
    }
}

TEST(ParticleSystemStep, LocalSpaceSpawnsAtTheOriginWithoutEmitterMotion)
{
    // In local space the entity's matrix places the particles at extraction: they are born at
    // the origin and inherit no emitter motion, however the emitter moves.
    for (ParticleSpace space : {ParticleSpace::World, ParticleSpace::Local})
    {
        ParticleEffect effect;
        ParticleSystem* system = Living(effect, 10);
        core::Ref<VelocityInitializer> velocity = Make<VelocityInitializer>();
        // With no velocity of its own, whatever the particle has at birth was inherited from the
        // emitter.
        velocity->baseVelocity = Float3();
        velocity->velocityInheritance = 1.0f;
        system->AddInitializer(velocity);
        system->simulationSpace = space;
        system->emitter.spawnRate = 0.0f;
        system->SetEmitterPosition(Float3(5, 0, 0));
        // This update makes x = 5 the emitter's earlier position. The move to 6 then counts as 1
        // unit, not as 6 from the origin.
        system->Update(0.0f, Float3());
        system->SetEmitterPosition(Float3(6, 0, 0));
        // Spawning outside Update leaves the newborn particle unmoved, so its position and
        // velocity can be read as they were at birth.
        system->Spawn(1);
        ASSERT_EQ(system->Particles().Count(), 1);
        const Float3 born = (*system->Particles().Positions())[0];
        EXPECT_EQ(born.x, space == ParticleSpace::Local ? 0.0f : 6.0f) << static_cast<int>(space);
        // The emitter moved 1 along x during a step of length 0, measured over 0.001 s.
        const Float3 inherited = (*system->Particles().Velocities())[0];
        EXPECT_NEAR(inherited.x, space == ParticleSpace::Local ? 0.0f : 1000.0f, 1e-2f) << static_cast<int>(space);
    }
}

TEST(ParticleSystemStep, EventsAreCappedAtSixtyFour)
{
    ParticleEffect effect;
    ParticleSystem* parent = effect.AddSystem(100, 1);
    ParticleSystem* child = Living(effect, 1000);
    // The child does not emit by itself, so its count shows just the events passed on by the link.
    child->emitter.isEmitting = false;
    parent->emitter.mode = EmissionMode::Burst;
    // All 70 particles are born and die, but each event list stops at 64. The child has room for
    // 1000, so it is the event cap and not its capacity that holds it at 64.
    parent->emitter.burstCount = 70;
    SubEmitterLink link;
    link.childSystemIndex = 1;
    parent->subEmitters.PushBack(link);
    ParticleEffectPlayer player(&effect);
    player.Update(0.1f, Float3());
    EXPECT_EQ(parent->Particles().Count(), 0) << "lifetime 0: born and dead in one step";
    EXPECT_EQ(parent->BirthEvents().Size(), 64u);
    EXPECT_EQ(parent->DeathEvents().Size(), 64u);
    EXPECT_EQ(child->Particles().Count(), 64) << "the 65th death raises nothing";
}

TEST(ParticleSystemStep, BirthAndDeathInOneStep)
{
    ParticleEffect effect;
    ParticleSystem* system = effect.AddSystem(10, 1);
    system->emitter.mode = EmissionMode::Burst;
    system->emitter.burstCount = 1;
    system->Update(0.1f, Float3());
    // The events of a step stay readable after Update returns, even though the particle they tell
    // of is already gone.
    EXPECT_EQ(system->BirthEvents().Size(), 1u);
    EXPECT_EQ(system->DeathEvents().Size(), 1u);
    EXPECT_EQ(system->Particles().Count(), 0);
}

TEST(ParticleSystemStep, PlayerPauseStopAndRestart)
{
    ParticleEffect effect;
    ParticleSystem* system = Living(effect, 100, 77);
    system->AddInitializer(Make<SizeInitializer>());
    core::Ref<SizeInitializer> size = Make<SizeInitializer>();
    // Sizes between 0 and 1 depend on the random draw, so an equal first size after Restart shows
    // that the sequence began again from the seed.
    size->size = RangeFloat2{{0, 0}, {1, 1}};
    system->AddInitializer(size);
    ParticleEffectPlayer player(&effect);
    player.Update(0.5f, Float3());
    f32 firstSize = (*system->Particles().Sizes())[0].x;
    player.SetPaused(true);
    player.Update(0.5f, Float3());
    EXPECT_EQ(system->Time(), 0.5f) << "a paused player keeps its time";
    player.SetPaused(false);
    player.Stop();
    EXPECT_FALSE(player.IsFinished());
    // Stop ends emission but lets live particles finish. Two seconds outlast their lifetime of
    // one, and only then does the player count as finished.
    player.Update(2.0f, Float3());
    EXPECT_TRUE(player.IsFinished());
    player.Restart();
    EXPECT_FALSE(player.IsFinished());
    // The step has the same length as the very first one, so the same number of particles is
    // spawned and the draws line up.
    player.Update(0.5f, Float3());
    EXPECT_EQ((*system->Particles().Sizes())[0].x, firstSize) << "a restart repeats the random sequence";
    EXPECT_EQ(ParticleEffectPlayer(nullptr).IsFinished(), true);
}

TEST(ParticleSystemStep, PrewarmIsBounded)
{
    ParticleEffect effect;
    ParticleSystem* system = Living(effect, 10);
    // In steps of 1/30 s this would take 3e10 steps. The limit cuts them to kMaxPrewarmSteps, and
    // the system's time counts just the steps that ran.
    system->prewarmTime = 1e9f;
    system->Update(0.0f, Float3());
    EXPECT_NEAR(system->Time(), kMaxPrewarmSteps / 30.0f, 0.01f);

    ParticleSystem* shortWarm = Living(effect, 10);
    shortWarm->prewarmTime = 0.1f;
    // Prewarm runs within the first Update and adds to its time: three steps of 1/30 s make 0.1,
    // and the 0.5 s step brings it to 0.6.
    shortWarm->Update(0.5f, Float3());
    EXPECT_NEAR(shortWarm->Time(), 0.6f, 1e-5f);
}

// Prewarm steps times the capacity share one budget: a minute of prewarm at a million particles
// runs 4 steps of 1/30 s, not 1800. The simulated time counts the steps taken.
TEST(ParticleSystemStep, PrewarmWorkIsBoundedByParticleSteps)
{
    struct Case
    {
        i32 capacity;
        f32 prewarm;
        i32 steps;
    };
    // The limits fit a budget of 4,000,000 particle steps: 30000 * 133 = 3,990,000, while 134
    // steps would go over. At a capacity of 200000 the budget allows 20 steps, but 0.5 s needs
    // only 15. Capacity 0 must still give a usable limit, though dividing by it would not.
    const Case cases[] = {{1000000, 60.0f, 4}, {30000, 60.0f, 133}, {1000, 60.0f, 1800}, {0, 1.0f, 30}, {200000, 0.5f, 15}};
    for (const Case& c : cases)
    {
        ParticleEffect effect;
        ParticleSystem* system = Living(effect, c.capacity);
        // The limit follows the capacity and not the live count, so the test can run without
        // particles and stay quick even for the million.
        system->emitter.spawnRate = 0.0f;
        system->prewarmTime = c.prewarm;
        EXPECT_EQ(std::min(system->PrewarmStepsWanted(), system->PrewarmStepLimit()), c.steps) << c.capacity;
        system->Update(0.0f, Float3());
        EXPECT_NEAR(system->Time(), static_cast<f32>(c.steps) / 30.0f, 0.01f) << c.capacity << " " << c.prewarm;
    }
}

TEST(ParticleSystemStep, TrailsRecordFollowTheirParticleAndStayBounded)
{
    ParticleEffect effect;
    ParticleSystem* system = Living(effect, 4);
    system->trail.enabled = true;
    system->trail.maxPoints = 3;
    core::Ref<VelocityInitializer> velocity = Make<VelocityInitializer>();
    system->AddInitializer(velocity);
    // Each step of 0.5 s emits one particle that lives for a second. In the fourth step the
    // particle in slot 0 expires and the newborn swaps in, so its ring must move with it: one
    // point, not the history of the dead one.
    system->emitter.spawnRate = 2.0f;
    for (int i = 0; i < 4; ++i)
        system->Update(0.5f, Float3());
    ASSERT_EQ(system->TrailPointsPerParticle(), 3);
    const TrailHistory* history = system->TrailHistoryOf(0);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->count, 1) << "the first particle died this step; the slot holds the moved one's ring";
    // The capacity of 4 is below the first room of 32, so there are 4 slots with 3 points each.
    EXPECT_EQ(system->TrailPoints().Size(), 12u);

    struct Case
    {
        const char* name;
        i32 capacity;
        i32 maxPoints;
        i32 perParticle;
    };
    // The limit of 2^22 = 4194304 points is tested against capacity times points: 1000000 * 16 is
    // over it and turns the trail off, while 16384 * 256 meets it exactly and is kept.
    const Case cases[] = {
        {"at most 256 points a particle", 10, 100000, 256},
        {"more than 2^22 points record no trail", 1000000, 16, 0},
        {"exactly 2^22 is allowed", 16384, 256, 256},
        {"one point is no trail", 10, 1, 0},
    };
    for (const Case& c : cases)
    {
        ParticleSystem* big = Living(effect, c.capacity);
        big->trail.enabled = true;
        big->trail.maxPoints = c.maxPoints;
        big->Update(0.1f, Float3());
        EXPECT_EQ(big->TrailPointsPerParticle(), c.perParticle) << c.name;
        // Rings cover the slots the live particles made room for, not the whole capacity.
        const i32 slots = big->Particles().Allocated();
        EXPECT_LE(slots, c.capacity < 32 ? c.capacity : 32) << c.name;
        // One live particle makes room for at most 32 slots, so even the case at the limit
        // allocates 32 * 256 = 8192 points and not four million.
        EXPECT_EQ(big->TrailPoints().Size(), static_cast<usize>(c.perParticle) * static_cast<usize>(c.perParticle ? slots : 0))
            << c.name;
        EXPECT_EQ(big->Particles().Count(), 1) << c.name << ": particles live on without a trail";
    }

    system->Reset();
    EXPECT_EQ(system->TrailHistoryOf(0)->count, 0) << "Reset clears the trail histories";
    // The capacity changes from 4 to 8, so the rings laid out for the old slots are dropped
    // together with the particles.
    system->SetMaxParticles(8);
    EXPECT_EQ(system->TrailPoints().Size(), 0u);
}

TEST(ParticleSystemStep, SubEmitterLinks)
{
    ParticleEffect effect;
    ParticleSystem* parent = effect.AddSystem(10, 1);
    ParticleSystem* child = Living(effect, 100);
    child->emitter.isEmitting = false;
    // Inherited values need a stream to be written to. These two initialisers give the child its
    // colour and velocity streams.
    child->AddInitializer(Make<ColorInitializer>());
    child->AddInitializer(Make<VelocityInitializer>());
    parent->emitter.mode = EmissionMode::Burst;
    parent->emitter.burstCount = 1;
    core::Ref<VelocityInitializer> velocity = Make<VelocityInitializer>();
    velocity->baseVelocity = Float3(2, 0, 0);
    parent->AddInitializer(velocity);
    core::Ref<ColorInitializer> color = Make<ColorInitializer>();
    color->color = RangeColor{{0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}};
    parent->AddInitializer(color);

    // The two unusable links, one to the parent itself and one to an index beyond the two systems,
    // come before the good one. Skipping them must not end the walk over the links.
    SubEmitterLink self;
    self.childSystemIndex = 0;
    SubEmitterLink outside;
    outside.childSystemIndex = 5;
    SubEmitterLink link;
    link.childSystemIndex = 1;
    link.spawnCount = 2;
    link.inheritVelocity = true;
    link.velocityInheritFactor = 0.5f;
    link.inheritColor = true;
    parent->subEmitters.PushBack(self);
    parent->subEmitters.PushBack(outside);
    parent->subEmitters.PushBack(link);

    ParticleEffectPlayer player(&effect);
    player.position = Float3(3, 0, 0);
    // The parent has no lifetime initialiser, so its one particle moves, dies and raises its event
    // within this single step.
    player.Update(0.25f, Float3());
    ASSERT_EQ(child->Particles().Count(), 2);
    // The particle starts at the player's x = 3 and moves 2 * 0.25 = 0.5 before it dies. The
    // children stay exactly at 3.5, so they are not moved in the step that spawns them.
    ExpectNear((*child->Particles().Positions())[0], Float3(3.5f, 0, 0), 1e-6f, "the event's position");
    // Half of (2, 0, 0) is (1, 0, 0), added to the (0, 1, 0) that the child's own initialiser
    // gives. Inheritance adds to the velocity and does not replace it.
    ExpectNear((*child->Particles().Velocities())[0], Float3(1, 1, 0), 1e-6f, "half the event's velocity added");
    EXPECT_TRUE(Float4::Equals((*child->Particles().Colors())[0], Float4(0.5f, 0.5f, 0.5f, 1)));
    EXPECT_EQ(parent->Particles().Count(), 0) << "a link to itself is ignored";
}

TEST(ParticleSystemStep, SubEmitterProbabilityIsAHashOfThePosition)
{
    // Very large, infinite and NaN coordinates must still give an answer, and the same one on each
    // call with the same position.
    const Float3 positions[] = {Float3(0, 0, 0), Float3(1.5f, -2.25f, 0), Float3(1e30f, -1e30f, 0), Float3(kNaN, kInf, 0)};
    for (Float3 p : positions)
    {
        EXPECT_TRUE(SubEmitterEventPasses(p, 1.0f));
        EXPECT_EQ(SubEmitterEventPasses(p, 0.5f), SubEmitterEventPasses(p, 0.5f));
    }
    // An event is refused only when r is above the probability. Probability 0 is therefore not a
    // full switch-off: an event at the origin still passes.
    EXPECT_TRUE(SubEmitterEventPasses(Float3(), 0.0f)) << "hash 0 gives r = 0, which is not above 0";
    i32 passed = 0;
    for (i32 i = 0; i < 1000; ++i)
        passed += SubEmitterEventPasses(Float3(static_cast<f32>(i) * 0.37f, static_cast<f32>(i) * 0.11f, 0), 0.5f) ? 1 : 0;
    // About 500 of the 1000 positions should pass at probability 0.5. The wide bounds allow for an
    // uneven hash, and since the positions are fixed the count does not change from run to run.
    EXPECT_GT(passed, 350);
    EXPECT_LT(passed, 650);
}
