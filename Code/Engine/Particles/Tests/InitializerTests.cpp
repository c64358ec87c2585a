/*
 * Checks what initializers write into a particle's streams and how many random numbers they take.
 * The draw tests switch emission off, spawn by hand and compare the streams with a second
 * generator of the same seed, or with a second system. Others call Initialize directly on a
 * one-slot storage, or step a bursting system to see how emitter movement reaches new particles.
 * Draws come from one generator per system, so adding, dropping or reordering a draw changes the
 * values that follow it.
 */
#include "ParticleTestSupport.h"

using namespace particletest;

namespace
{
    // With emission off, particles come only from an explicit Spawn, so the test decides when
    // numbers are drawn. The effect must outlive the returned pointer.
    ParticleSystem* Silent(ParticleEffect& effect, i32 capacity, u64 seed)
    {
        ParticleSystem* system = effect.AddSystem(capacity, seed);
        system->emitter.isEmitting = false;
        return system;
    }
} // namespace

TEST(ParticleInitializers, DrawInListOrderFromTheSystemGenerator)
{
    ParticleEffect effect;
    ParticleSystem* system = Silent(effect, 4, 42);
    core::Ref<ColorInitializer> color = Make<ColorInitializer>();
    color->color = RangeColor{{1, 0, 0, 1}, {0, 0, 1, 1}};
    core::Ref<LifetimeInitializer> lifetime = Make<LifetimeInitializer>();
    lifetime->lifetime = RangeFloat{1, 3};
    core::Ref<RotationInitializer> rotation = Make<RotationInitializer>();
    core::Ref<SizeInitializer> size = Make<SizeInitializer>();
    size->size = RangeFloat2{{1, 2}, {3, 4}};
    core::Ref<VelocityInitializer> velocity = Make<VelocityInitializer>();
    system->AddInitializer(color);
    system->AddInitializer(lifetime);
    system->AddInitializer(rotation);
    system->AddInitializer(size);
    system->AddInitializer(velocity);
    // A null initializer is ignored, so the count stays at five.
    system->AddInitializer(nullptr);
    EXPECT_EQ(system->InitializerCount(), 5);
    system->Spawn(2);

    // Replays the sequence the system used, which works only while the draws below keep the list
    // order.
    core::RandomGenerator raw = SystemGenerator(42);
    ParticleStorage& s = system->Particles();
    // Each particle takes eight numbers before the next one starts: one for color, one for
    // lifetime, two for rotation, one for size and three for velocity. The second particle
    // therefore begins at the ninth.
    for (i32 i = 0; i < 2; ++i)
    {
        f32 t = raw.NextFloat();
        EXPECT_TRUE(Float4::Equals((*s.Colors())[i], color->color.Lerp(t)));
        EXPECT_EQ((*s.Colors())[i].y, 0.0f) << "red to blue never green";
        EXPECT_EQ((*s.Lifetimes())[i], lifetime->lifetime.Lerp(raw.NextFloat()));
        EXPECT_EQ((*s.Rotations())[i], rotation->rotation.Lerp(raw.NextFloat()));
        EXPECT_EQ((*s.RotationSpeeds())[i], rotation->rotationSpeed.Lerp(raw.NextFloat()));
        // One number serves both axes, so the proportions stay linked: 0.5 gives a size of (2, 3).
        f32 u = raw.NextFloat();
        EXPECT_TRUE(Float2::Equals((*s.Sizes())[i], Float2(1 + 2 * u, 2 + 2 * u)));
        for (int k = 0; k < 3; ++k)
            raw.NextFloat(); // the velocity's randomness, drawn even when zero
        EXPECT_TRUE(Float3::Equals((*s.Velocities())[i], Float3(0, 1, 0)));
        EXPECT_TRUE(Float3::Equals((*s.InitialVelocities())[i], Float3(0, 1, 0)));
    }
}

TEST(ParticleInitializers, SingleValues)
{
    core::RandomGenerator random = SystemGenerator(1);
    ParticleStorage storage(1);
    // Makes slot 0 live without a Spawn, so each initializer can be run on it alone.
    storage.SetCount(1);

    core::Ref<LifetimeInitializer> lifetime = Make<LifetimeInitializer>();
    // A zero lifetime is raised to 0.01. The age of 5 stands for a slot used before, which
    // Initialize must set back to zero.
    lifetime->lifetime = RangeFloat{0, 0};
    (*storage.Ages())[0] = 5.0f;
    lifetime->Initialize(storage, 0, random);
    EXPECT_EQ((*storage.Lifetimes())[0], 0.01f);
    EXPECT_EQ((*storage.Ages())[0], 0.0f);

    core::Ref<MeshOrientationInitializer> mesh = Make<MeshOrientationInitializer>();
    // Must precede Initialize, which writes to the mesh axis stream.
    mesh->RegisterStreams(storage);
    mesh->randomAxis = false;
    // The axis is normalized, so a length of 5 becomes 1.
    mesh->fixedAxis = Float3(0, 0, 5);
    mesh->Initialize(storage, 0, random);
    EXPECT_TRUE(Float3::Equals((*storage.MeshAxes())[0], Float3(0, 0, 1)));
    // A zero vector has no direction to normalize; the initializer falls back to the Y axis.
    mesh->fixedAxis = Float3();
    mesh->Initialize(storage, 0, random);
    EXPECT_TRUE(Float3::Equals((*storage.MeshAxes())[0], Float3(0, 1, 0)));
    mesh->randomAxis = true;
    mesh->Initialize(storage, 0, random);
    EXPECT_NEAR(Float3::Length((*storage.MeshAxes())[0]), 1.0f, 1e-5f);

    core::Ref<PositionInitializer> position = Make<PositionInitializer>();
    position->SetEmitterMotion(Float3(10, 0, 0), Float3());
    position->Initialize(storage, 0, random);
    EXPECT_TRUE(Float3::Equals((*storage.Positions())[0], Float3(10, 0, 0)));
    // In local space the emitter's position is left out, so the same motion that gave (10, 0, 0)
    // now gives the origin.
    position->localSpace = true;
    position->Initialize(storage, 0, random);
    EXPECT_TRUE(Float3::Equals((*storage.Positions())[0], Float3()));
}

TEST(ParticleInitializers, VelocityInheritsTheEmitterMotion)
{
    ParticleEffect effect;
    ParticleSystem* system = effect.AddSystem(4, 9);
    system->emitter.mode = EmissionMode::Burst;
    system->emitter.burstInterval = 1.0f;
    system->emitter.burstCount = 1;
    core::Ref<VelocityInitializer> velocity = Make<VelocityInitializer>();
    // Without a base velocity, whatever the particle has must come from the emitter.
    velocity->baseVelocity = Float3();
    velocity->velocityInheritance = 1.0f;
    system->AddInitializer(Make<LifetimeInitializer>());
    system->AddInitializer(velocity);

    // Half of the burst interval: nothing is emitted yet, but the step records where the emitter
    // was.
    system->Update(0.5f, Float3());
    EXPECT_EQ(system->Particles().Count(), 0);
    // Moving 2 units during the next 0.5 step is a speed of 4, inherited in full at a factor of 1.
    // The position must be set before the Update that measures it.
    system->SetEmitterPosition(Float3(2, 0, 0));
    system->Update(0.5f, Float3());
    ASSERT_EQ(system->Particles().Count(), 1);
    EXPECT_TRUE(Float3::Equals((*system->Particles().InitialVelocities())[0], Float3(4, 0, 0)));
}

TEST(ParticleInitializers, AFirstStepInheritsNoMotionFromTheOrigin)
{
    ParticleEffect effect;
    ParticleSystem* system = effect.AddSystem(4, 9);
    system->emitter.mode = EmissionMode::Burst;
    system->emitter.burstCount = 1;
    core::Ref<VelocityInitializer> velocity = Make<VelocityInitializer>();
    velocity->baseVelocity = Float3();
    velocity->velocityInheritance = 1.0f;
    system->AddInitializer(Make<LifetimeInitializer>());
    system->AddInitializer(velocity);
    // Measured from the origin, 100 units in a 0.1 step would give a speed of 1000. The first step
    // has no earlier position and must count as no motion.
    system->SetEmitterPosition(Float3(100, 0, 0));
    system->Update(0.1f, Float3());
    ASSERT_EQ(system->Particles().Count(), 1);
    EXPECT_TRUE(Float3::Equals((*system->Particles().InitialVelocities())[0], Float3()));

    // Reset has to forget the last position too, or the jump from 100 to -50 would be inherited as
    // -1500. It also clears the old particle, so the count is one again.
    system->Reset();
    system->SetEmitterPosition(Float3(-50, 0, 0));
    system->Update(0.1f, Float3());
    ASSERT_EQ(system->Particles().Count(), 1);
    EXPECT_TRUE(Float3::Equals((*system->Particles().InitialVelocities())[0], Float3())) << "after Reset as well";
}

TEST(ParticleInitializers, OrderDecidesWhichNumbersEachReceives)
{
    ParticleEffect effect;
    // Both systems get the same seed and share the same initializers, leaving the list order as
    // the only difference.
    ParticleSystem* a = Silent(effect, 1, 5);
    ParticleSystem* b = Silent(effect, 1, 5);
    core::Ref<LifetimeInitializer> lifetime = Make<LifetimeInitializer>();
    lifetime->lifetime = RangeFloat{1, 2};
    core::Ref<SizeInitializer> size = Make<SizeInitializer>();
    size->size = RangeFloat2{{0, 0}, {1, 1}};
    a->AddInitializer(lifetime);
    a->AddInitializer(size);
    b->AddInitializer(size);
    b->AddInitializer(lifetime);
    a->Spawn(1);
    b->Spawn(1);
    EXPECT_NE((*a->Particles().Lifetimes())[0], (*b->Particles().Lifetimes())[0]);
    // Lifetime in a and size in b both receive the first number. If it is 0.25, the lifetime is
    // 1.25 and the size 0.25, so taking off the range's start of 1 makes them equal.
    EXPECT_EQ((*a->Particles().Lifetimes())[0] - 1.0f, (*b->Particles().Sizes())[0].x);
}
