/*
 * Tests particle behaviours by calling Apply directly on storages of one or two particles, without
 * running a whole system. Each test makes a behaviour, gets a storage from StorageFor, writes the
 * streams that matter, applies one step and compares the streams with values worked out by hand.
 * Most inputs stay at their defaults, so the expected numbers also pin down those defaults.
 */
#include "ParticleTestSupport.h"

using namespace particletest;

// Both particles start 0.2 below the plane, one falling and one rising. The falling one has its
// normal speed turned from -3 to 1.5 and its sideways speed cut from 1 to 0.9. Positions end at x
// = 0 despite the sideways velocity, so Apply corrects positions without advancing them by dt.
TEST(ParticleBehaviors, CollisionWithTheDefaultPlane)
{
    core::Ref<CollisionBehavior> collision = Make<CollisionBehavior>();
    ParticleStorage storage = StorageFor(*collision, 2);
    (*storage.Positions())[0] = Float3(0, -0.2f, 0);
    (*storage.Velocities())[0] = Float3(1, -3, 0);
    (*storage.Positions())[1] = Float3(0, -0.2f, 0);
    (*storage.Velocities())[1] = Float3(1, 2, 0);
    collision->Apply(storage, Context(1.0f / 60.0f));
    ExpectNear((*storage.Positions())[0], Float3(0, 0, 0), 1e-6f, "pushed out");
    ExpectNear((*storage.Velocities())[0], Float3(0.9f, 1.5f, 0), 1e-6f, "bounced, sideways -10 %");
    ExpectNear((*storage.Positions())[1], Float3(0, 0, 0), 1e-6f, "moving away: pushed out");
    ExpectNear((*storage.Velocities())[1], Float3(1, 2, 0), 0.0f, "moving away keeps its velocity");
}

// A point inside the box leaves through the face with the smallest distance: from (0.9, 0.1, 0.1)
// the +x face is 0.1 away and the others at least 0.9. On a tie x goes before y and y before z,
// which keeps the result predictable.
TEST(ParticleBehaviors, CollisionBoxExitsByTheNearestFaceWithTiesInAxisOrder)
{
    struct Case
    {
        const char* name;
        Float3 position;
        Float3 expected;
    };
    const Case cases[] = {
        {"nearest x face", Float3(0.9f, 0.1f, 0.1f), Float3(1, 0.1f, 0.1f)},
        {"equal: x wins", Float3(0.5f, 0.5f, 0.5f), Float3(1, 0.5f, 0.5f)},
        {"y over z", Float3(0, -0.5f, 0.5f), Float3(0, -1, 0.5f)},
        {"nearest z face", Float3(0.1f, 0.1f, -0.9f), Float3(0.1f, 0.1f, -1)},
        {"outside", Float3(2, 0, 0), Float3(2, 0, 0)},
    };
    for (const Case& c : cases)
    {
        core::Ref<CollisionBehavior> collision = Make<CollisionBehavior>();
        // The default plane is switched off, as it would also push the cases with negative y.
        collision->planeCount = 0;
        collision->boxCount = 1;
        collision->boxes[0].halfExtents = Float3(1, 1, 1);
        ParticleStorage storage = StorageFor(*collision, 1);
        (*storage.Positions())[0] = c.position;
        collision->Apply(storage, Context(0.1f));
        ExpectNear((*storage.Positions())[0], c.expected, 1e-6f, c.name);
    }
}

// Counts outside the array range must neither read past the shapes nor be rewritten: planeCount
// stays 7 after Apply, and a sphereCount of -3 means no spheres.
TEST(ParticleBehaviors, CollisionVisitsAtMostFourShapesAndLifetimeLoss)
{
    core::Ref<CollisionBehavior> collision = Make<CollisionBehavior>();
    collision->planeCount = 7;
    // At distance -100 these planes lie far below the particle and cannot be hit, so any contact
    // comes from the plane at index 3.
    for (CollisionPlane& plane : collision->planes)
        plane = CollisionPlane{Float3(0, 1, 0), -100.0f};
    collision->planes[3] = CollisionPlane{Float3(1, 0, 0), 5.0f};
    collision->sphereCount = -3;
    collision->lifetimeLoss = 0.5f;
    ParticleStorage storage = StorageFor(*collision, 1);
    (*storage.Velocities())[0] = Float3(-1, 0, 0);
    collision->Apply(storage, Context(0.1f));
    EXPECT_EQ((*storage.Positions())[0].x, 5.0f) << "the fourth plane is visited";
    EXPECT_EQ((*storage.Ages())[0], 0.5f) << "half the remaining life is used up";
    EXPECT_EQ(collision->planeCount, 7);

    // The age is 0.5 from the first step, so losing all of the remaining half gives exactly 1.
    // Position and velocity are reset because that step moved the particle out to the plane, and
    // only one heading into it again counts as a hit.
    collision->lifetimeLoss = 1.0f;
    (*storage.Positions())[0] = Float3();
    (*storage.Velocities())[0] = Float3(-1, 0, 0);
    collision->Apply(storage, Context(0.1f));
    EXPECT_EQ((*storage.Ages())[0], 1.0f) << "lifetime loss 1 kills at the first hit";
}

// One step per case, with a fresh storage each time, so a behaviour shared by two cases carries no
// particle state over.
TEST(ParticleBehaviors, ForcesOnVelocity)
{
    struct Case
    {
        const char* name;
        core::Ref<ParticleBehavior> behavior;
        Float3 position;
        Float3 velocity;
        f32 dt;
        Float3 expected;
    };
    core::Ref<DragBehavior> drag = Make<DragBehavior>();
    // Drag 10 over 0.5 seconds gives 5; a plain factor of 1 - 5 would turn the speed 3 into -12,
    // while the test demands a stop at 0.
    drag->drag = 10.0f;
    core::Ref<GravityBehavior> gravity = Make<GravityBehavior>();
    // The length 2 is deliberate: 9.81 * 2 * 0.5 gives the expected 9.81, where a normalized
    // direction would give half of that.
    gravity->direction = Float3(0, -2, 0);
    core::Ref<AttractorBehavior> attractor = Make<AttractorBehavior>();
    core::Ref<AttractorBehavior> ranged = Make<AttractorBehavior>();
    ranged->radius = 2.0f;
    core::Ref<RadialForceBehavior> radial = Make<RadialForceBehavior>();
    // The vortex cases show the offset divided by its distance, but by no less than 0.1: at 2 the
    // push is 2 / 2 = 1, at 0.05 it is 0.05 / 0.1 = 0.5.
    core::Ref<VortexBehavior> vortex = Make<VortexBehavior>();
    const Case cases[] = {
        {"drag never reverses", drag, Float3(), Float3(3, 0, 0), 0.5f, Float3(0, 0, 0)},
        {"gravity uses its direction as stored", gravity, Float3(), Float3(), 0.5f, Float3(0, -9.81f, 0)},
        {"attractor full strength without radius", attractor, Float3(4, 0, 0), Float3(), 1.0f, Float3(-1, 0, 0)},
        {"attractor half strength at 4 with radius 2", ranged, Float3(4, 0, 0), Float3(), 1.0f, Float3(-0.5f, 0, 0)},
        {"attractor skips a particle at its position", ranged, Float3(0.00001f, 0, 0), Float3(), 1.0f, Float3()},
        {"radial pushes away", radial, Float3(0, 0, 3), Float3(), 0.5f, Float3(0, 0, 0.5f)},
        {"vortex turns around its axis", vortex, Float3(2, 0, 0), Float3(), 1.0f, Float3(0, 0, -1)},
        {"vortex divides by at least 0.1 near its axis", vortex, Float3(0.05f, 0, 0), Float3(), 1.0f, Float3(0, 0, -0.5f)},
        {"radial skips a particle at the emitter", radial, Float3(), Float3(1, 0, 0), 0.5f, Float3(1, 0, 0)},
    };
    for (const Case& c : cases)
    {
        ParticleStorage storage = StorageFor(*c.behavior, 1);
        (*storage.Positions())[0] = c.position;
        (*storage.Velocities())[0] = c.velocity;
        c.behavior->Apply(storage, Context(c.dt));
        ExpectNear((*storage.Velocities())[0], c.expected, 1e-5f, c.name);
    }
}

// Two particles must consume six numbers even when turbulence adds nothing, so the setting does
// not shift the random sequence for later users. A copy of the generator is advanced six times,
// and the next value of both must agree.
TEST(ParticleBehaviors, WindDrawsThreeNumbersAParticleEvenWithoutTurbulence)
{
    core::Ref<WindBehavior> wind = Make<WindBehavior>();
    ParticleStorage storage = StorageFor(*wind, 2);
    core::RandomGenerator random = SystemGenerator(3);
    core::RandomGenerator expected = random;
    wind->Apply(storage, Context(0.5f, &random));
    for (int i = 0; i < 6; ++i)
        expected.Next();
    EXPECT_EQ(random.Next(), expected.Next());
    ExpectNear((*storage.Velocities())[1], Float3(0.5f, 0, 0), 0.0f, "force only");

    core::Ref<TurbulenceBehavior> turbulence = Make<TurbulenceBehavior>();
    EXPECT_EQ(turbulence->SupportedSimulation(), SimulationMode::CPU);
    EXPECT_EQ(wind->SupportedSimulation(), SimulationMode::Auto);
}

TEST(ParticleBehaviors, OverLifetimeCurves)
{
    core::Ref<SpeedOverLifetimeBehavior> speed = Make<SpeedOverLifetimeBehavior>();
    speed->curve = ParticleCurveFloat::Constant(2);
    // Particle 0 keeps its zero velocity and so has no direction to scale. Particle 1 moves along
    // y but was born with speed 4, so a curve value of 2 gives 8 along y, not twice its current 3.
    ParticleStorage s1 = StorageFor(*speed, 2);
    (*s1.Velocities())[1] = Float3(0, 3, 0);
    (*s1.InitialVelocities())[1] = Float3(4, 0, 0);
    speed->Apply(s1, Context(0.1f));
    ExpectNear((*s1.Velocities())[0], Float3(), 0.0f, "a particle at rest stays at rest");
    ExpectNear((*s1.Velocities())[1], Float3(0, 8, 0), 1e-6f, "direction kept, speed twice the birth speed");

    core::Ref<RotationOverLifetimeBehavior> rotation = Make<RotationOverLifetimeBehavior>();
    ParticleStorage s2 = StorageFor(*rotation, 1);
    (*s2.RotationSpeeds())[0] = 2.0f;
    rotation->Apply(s2, Context(0.25f));
    EXPECT_EQ((*s2.Rotations())[0], 0.5f) << "an empty curve turns by the speed";

    core::Ref<SizeOverLifetimeBehavior> size = Make<SizeOverLifetimeBehavior>();
    size->size = ParticleCurveFloat::Constant(3);
    // With separate axes on, an empty sizeY falls back to the size curve, giving 3 x 3 until a
    // curve of its own makes it 3 x 5.
    size->separateAxes = true;
    ParticleStorage s3 = StorageFor(*size, 1);
    size->Apply(s3, Context(0.1f));
    EXPECT_TRUE(Float2::Equals((*s3.Sizes())[0], Float2(3, 3))) << "an empty sizeY gives square sizes";
    size->sizeY = ParticleCurveFloat::Constant(5);
    size->Apply(s3, Context(0.1f));
    EXPECT_TRUE(Float2::Equals((*s3.Sizes())[0], Float2(3, 5)));

    core::Ref<AlphaOverLifetimeBehavior> alpha = Make<AlphaOverLifetimeBehavior>();
    alpha->curve = ParticleCurveFloat::Linear(1, 0);
    ParticleStorage s4 = StorageFor(*alpha, 1);
    (*s4.Colors())[0] = Float4(0.2f, 0.3f, 0.4f, 1);
    (*s4.Ages())[0] = 0.25f;
    alpha->Apply(s4, Context(0.1f));
    EXPECT_TRUE(Float4::Equals((*s4.Colors())[0], Float4(0.2f, 0.3f, 0.4f, 0.75f)));

    core::Ref<ColorOverLifetimeBehavior> color = Make<ColorOverLifetimeBehavior>();
    // Continues with s4, whose alpha is now 0.75, so an empty gradient that wrote anything else
    // would show.
    color->Apply(s4, Context(0.1f));
    EXPECT_EQ((*s4.Colors())[0].w, 0.75f) << "an empty gradient changes nothing";
    color->curve = ParticleCurveColor::Solid(core::Color(1, 0, 0, 0.5f));
    color->Apply(s4, Context(0.1f));
    // The gradient replaces the colour instead of multiplying it: a product would leave alpha at
    // 0.375 and red at 0.2.
    EXPECT_TRUE(Float4::Equals((*s4.Colors())[0], Float4(1, 0, 0, 0.5f)));
}

// The storage is built directly instead of through StorageFor, so it has no velocity stream. Its
// count is set to 2 so that Apply cannot pass merely because there are no particles; it has to
// cope with the null stream and must not create one.
TEST(ParticleBehaviors, MissingStreamsMakeApplyDoNothing)
{
    core::Ref<GravityBehavior> gravity = Make<GravityBehavior>();
    ParticleStorage storage(2);
    storage.SetCount(2);
    gravity->Apply(storage, Context(0.1f));
    EXPECT_EQ(storage.Velocities(), nullptr);
}
