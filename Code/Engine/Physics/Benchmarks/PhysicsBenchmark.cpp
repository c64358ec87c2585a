// 1,000 boxes dropped as a loose grid on a ground box, stepped at 60 Hz: through PhysicsWorld (with
// its layer filter, contact events and body table) and through the simulation library directly,
// with the same bodies, masses, margins, friction and damping. PhysicsEndStatesAgree checks once
// that both worlds end in the same state (every box's position and rotation after the steps), so
// that the two rows time the same simulation.

#include "Physics/PhysicsWorld.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    // Ten boxes along each axis, so the loops to kSide * kSide * kSide place 10 * 10 * 10 = 1,000
    // boxes.
    constexpr int kSide = 10;
    // 120 steps of 1/60 s make two simulated seconds per iteration.
    constexpr int kStepsPerIteration = 120;
    constexpr float kStep = 1.0f / 60.0f;

    // The three functions split one index into a grid cell: x runs fastest, then z, and y rises by
    // one layer every 100 boxes. Box 234 has x cell 4, z cell 3 and layer 2, so it starts at
    // (-1.2, 3.4, -2.4). The 1.2 pitch leaves a gap of 0.2 between boxes one unit wide.
    float GridX(int i) { return static_cast<float>(i % kSide) * 1.2f - 6.0f; }
    float GridY(int i) { return 1.0f + static_cast<float>(i / (kSide * kSide)) * 1.2f; }
    float GridZ(int i) { return static_cast<float>((i / kSide) % kSide) * 1.2f - 6.0f; }

    // The engine's world with the ground and the boxes; the boxes' ids in grid order.
    std::unique_ptr<physics::PhysicsWorld> MakeEngineWorld(std::vector<physics::BodyId>& boxes)
    {
        // The world settings and the box descriptor below keep their defaults, while RawWorld
        // spells its values out. A default that changes the motion has to be changed in RawWorld
        // as well, or the two rows stop timing the same simulation.
        auto world = std::make_unique<physics::PhysicsWorld>(*core::DefaultAllocator(), physics::PhysicsWorldSettings());
        physics::BodyDesc ground;
        ground.motion = physics::MotionKind::Static;
        ground.layer = physics::PhysicsLayer::Static;
        ground.shapes.PushBack(physics::ShapeDesc());
        ground.shapes[0].halfExtents = {50, 0.5f, 50};
        ground.position = {0, -0.5f, 0};
        // The ground goes in before the boxes, as in RawWorld, because a sequential solver's
        // result can depend on the order of the bodies. Its id is not kept, so boxes[i] is grid
        // box i.
        world->CreateBody(ground);
        physics::BodyDesc box;
        box.shapes.PushBack(physics::ShapeDesc());
        // The benchmark passes the same vector on each iteration; without this, ids of the
        // destroyed world would stay in front of the new ones.
        boxes.clear();
        for (int i = 0; i < kSide * kSide * kSide; ++i)
        {
            box.position = {GridX(i), GridY(i), GridZ(i)};
            boxes.push_back(world->CreateBody(box));
        }
        return world;
    }

    // Taking the contact events after each step is part of the timed work. The array is cleared
    // first, so at the end it holds the events of the last step only.
    void StepEngineWorld(physics::PhysicsWorld& world, core::Array<physics::ContactEvent>& events)
    {
        for (int s = 0; s < kStepsPerIteration; ++s)
        {
            world.Step(kStep, 1);
            events.Clear();
            world.TakeContactEvents(events);
        }
    }

    // Each iteration drops a fresh grid, since a world stepped before would start with boxes
    // already fallen. Building and destroying the world happen with the timer paused, so the row
    // covers the stepping alone.
    void BM_PhysicsWorld1000Boxes(benchmark::State& state)
    {
        std::vector<physics::BodyId> boxes;
        for (auto _ : state)
        {
            state.PauseTiming();
            auto world = MakeEngineWorld(boxes);
            core::Array<physics::ContactEvent> events;
            state.ResumeTiming();
            StepEngineWorld(*world, events);
            benchmark::DoNotOptimize(events.Size());
            state.PauseTiming();
            // Destroyed by hand while the timer is paused; left to the end of the scope, the
            // destructor would run after ResumeTiming and be counted.
            world.reset();
            state.ResumeTiming();
        }
        // An item is one simulation step, so the rate reads as steps per second: 5 iterations
        // count as 600 items.
        state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
    }
    BENCHMARK(BM_PhysicsWorld1000Boxes)->Unit(benchmark::kMillisecond);

    // Member order matters here: world is given the addresses of the four members before it, so
    // they must be built earlier and destroyed later than it.
    struct RawWorld
    {
        btDefaultCollisionConfiguration configuration;
        btCollisionDispatcher dispatcher{&configuration};
        btDbvtBroadphase broadphase;
        btSequentialImpulseConstraintSolver solver;
        btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
        btBoxShape groundShape{btVector3(50, 0.5f, 50)};
        btBoxShape boxShape{btVector3(0.5f, 0.5f, 0.5f)};
        // Owned by this struct and deleted in the destructor. Index 0 is the ground, so grid box i
        // is at i + 1.
        btAlignedObjectArray<btRigidBody*> bodies;

        RawWorld()
        {
            world.setGravity(btVector3(0, -9.81f, 0));
            // Set explicitly because Bullet's own default margin is 0.04. A box shape keeps its
            // outer size when the margin changes.
            groundShape.setMargin(0.05f);
            boxShape.setMargin(0.05f);
            // Mass 0 makes a body static in Bullet. With no motion state, the start pose comes
            // from m_startWorldTransform.
            btRigidBody::btRigidBodyConstructionInfo groundInfo(0, nullptr, &groundShape);
            groundInfo.m_startWorldTransform.setOrigin(btVector3(0, -0.5f, 0));
            bodies.push_back(new btRigidBody(groundInfo));
            world.addRigidBody(bodies[0]);
            btVector3 inertia;
            // Computed once, as the boxes share one shape and one mass. A unit cube of mass 1000
            // gets 1000 / 12 * (1 + 1), about 166.7, on each axis.
            boxShape.calculateLocalInertia(1000, inertia);
            for (int i = 0; i < kSide * kSide * kSide; ++i)
            {
                btRigidBody::btRigidBodyConstructionInfo info(1000, nullptr, &boxShape, inertia);
                info.m_startWorldTransform.setOrigin(btVector3(GridX(i), GridY(i), GridZ(i)));
                // Bullet's default damping is zero, so both values have to be given; friction
                // stays at the library's default of 0.5.
                info.m_linearDamping = 0.05f;
                info.m_angularDamping = 0.05f;
                btRigidBody* body = new btRigidBody(info);
                bodies.push_back(body);
                world.addRigidBody(body);
            }
        }
        ~RawWorld()
        {
            // The world holds plain pointers to the bodies, so each one is removed before it is
            // deleted. The shapes and the world are members and outlive this loop.
            for (int i = bodies.size() - 1; i >= 0; --i)
            {
                world.removeRigidBody(bodies[i]);
                delete bodies[i];
            }
        }
    };

    void BM_RawBullet1000Boxes(benchmark::State& state)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            auto world = std::make_unique<RawWorld>();
            state.ResumeTiming();
            // With zero substeps Bullet advances by exactly the time passed in, once per call,
            // instead of gathering time and interpolating.
            for (int s = 0; s < kStepsPerIteration; ++s)
                world->world.stepSimulation(kStep, 0);
            state.PauseTiming();
            world.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
    }
    BENCHMARK(BM_RawBullet1000Boxes)->Unit(benchmark::kMillisecond);

    // Both worlds stepped as the rows above step them, then compared box by box: the largest
    // difference of a position coordinate (metres) and of a rotation component.
    void PhysicsEndStatesAgree(benchmark::State& state)
    {
        std::vector<physics::BodyId> boxes;
        auto engine = MakeEngineWorld(boxes);
        core::Array<physics::ContactEvent> events;
        StepEngineWorld(*engine, events);
        auto raw = std::make_unique<RawWorld>();
        for (int s = 0; s < kStepsPerIteration; ++s)
            raw->world.stepSimulation(kStep, 0);
        double position = 0.0, rotation = 0.0;
        for (usize i = 0; i < boxes.size(); ++i)
        {
            core::Float3 p;
            core::Quaternion q;
            engine->GetBodyPositionAndRotation(boxes[i], p, q);
            // The + 1 skips the ground at index 0.
            const btTransform& t = raw->bodies[static_cast<int>(i) + 1]->getWorldTransform();
            btVector3 o = t.getOrigin();
            btQuaternion r = t.getRotation();
            // q and -q are the same rotation.
            double sign = q.x * r.x() + q.y * r.y() + q.z * r.z() + q.w * r.w() < 0.0 ? -1.0 : 1.0;
            position = std::fmax(position, std::fabs(p.x - o.x()));
            position = std::fmax(position, std::fabs(p.y - o.y()));
            position = std::fmax(position, std::fabs(p.z - o.z()));
            // Multiplying by sign lines the two quaternions up first: for w = 1 against w = -1 the
            // sign is -1 and the difference 0, where a plain subtraction would give 2.
            rotation = std::fmax(rotation, std::fabs(q.x - sign * r.x()));
            rotation = std::fmax(rotation, std::fabs(q.y - sign * r.y()));
            rotation = std::fmax(rotation, std::fabs(q.z - sign * r.z()));
            rotation = std::fmax(rotation, std::fabs(q.w - sign * r.w()));
        }
        // The comparison is already done; the loop is here because the benchmark library expects
        // one, and its time says nothing about physics.
        for (auto _ : state)
            benchmark::DoNotOptimize(position);
        state.counters["max_position_difference"] = position;
        state.counters["max_rotation_difference"] = rotation;
        // For positions the limit is a tenth of a millimetre.
        if (!(position <= 1e-4 && rotation <= 1e-4))
            state.SkipWithError("the two worlds end in different states");
    }
    // A fixed count keeps the library from calling the function again with more iterations, which
    // would repeat both simulations.
    BENCHMARK(PhysicsEndStatesAgree)->Iterations(1);
} // namespace
