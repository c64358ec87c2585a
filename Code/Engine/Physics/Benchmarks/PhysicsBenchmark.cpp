// 1,000 boxes dropped as a loose grid on a ground box, stepped at 60 Hz: through PhysicsWorld (with
// its layer filter, contact events and body table) and through the simulation library directly.

#include "Physics/PhysicsWorld.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>

namespace
{
    constexpr int kSide = 10;
    constexpr int kStepsPerIteration = 120;
    constexpr float kStep = 1.0f / 60.0f;

    float GridX(int i) { return static_cast<float>(i % kSide) * 1.2f - 6.0f; }
    float GridY(int i) { return 1.0f + static_cast<float>(i / (kSide * kSide)) * 1.2f; }
    float GridZ(int i) { return static_cast<float>((i / kSide) % kSide) * 1.2f - 6.0f; }

    void BM_PhysicsWorld1000Boxes(benchmark::State& state)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            auto world = std::make_unique<physics::PhysicsWorld>(*core::DefaultAllocator(),
                                                                 physics::PhysicsWorldSettings());
            physics::BodyDesc ground;
            ground.motion = physics::MotionKind::Static;
            ground.layer = physics::PhysicsLayer::Static;
            ground.shapes.PushBack(physics::ShapeDesc());
            ground.shapes[0].halfExtents = {50, 0.5f, 50};
            ground.position = {0, -0.5f, 0};
            world->CreateBody(ground);
            physics::BodyDesc box;
            box.shapes.PushBack(physics::ShapeDesc());
            for (int i = 0; i < kSide * kSide * kSide; ++i)
            {
                box.position = {GridX(i), GridY(i), GridZ(i)};
                world->CreateBody(box);
            }
            core::Array<physics::ContactEvent> events;
            state.ResumeTiming();
            for (int s = 0; s < kStepsPerIteration; ++s)
            {
                world->Step(kStep, 1);
                events.Clear();
                world->TakeContactEvents(events);
            }
            benchmark::DoNotOptimize(events.Size());
            state.PauseTiming();
            world.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
    }
    BENCHMARK(BM_PhysicsWorld1000Boxes)->Unit(benchmark::kMillisecond);

    struct RawWorld
    {
        btDefaultCollisionConfiguration configuration;
        btCollisionDispatcher dispatcher{&configuration};
        btDbvtBroadphase broadphase;
        btSequentialImpulseConstraintSolver solver;
        btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
        btBoxShape groundShape{btVector3(50, 0.5f, 50)};
        btBoxShape boxShape{btVector3(0.5f, 0.5f, 0.5f)};
        btAlignedObjectArray<btRigidBody*> bodies;

        RawWorld()
        {
            world.setGravity(btVector3(0, -9.81f, 0));
            groundShape.setMargin(0.05f);
            boxShape.setMargin(0.05f);
            btRigidBody::btRigidBodyConstructionInfo groundInfo(0, nullptr, &groundShape);
            groundInfo.m_startWorldTransform.setOrigin(btVector3(0, -0.5f, 0));
            bodies.push_back(new btRigidBody(groundInfo));
            world.addRigidBody(bodies[0]);
            btVector3 inertia;
            boxShape.calculateLocalInertia(1000, inertia);
            for (int i = 0; i < kSide * kSide * kSide; ++i)
            {
                btRigidBody::btRigidBodyConstructionInfo info(1000, nullptr, &boxShape, inertia);
                info.m_startWorldTransform.setOrigin(btVector3(GridX(i), GridY(i), GridZ(i)));
                info.m_linearDamping = 0.05f;
                info.m_angularDamping = 0.05f;
                btRigidBody* body = new btRigidBody(info);
                bodies.push_back(body);
                world.addRigidBody(body);
            }
        }
        ~RawWorld()
        {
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
            for (int s = 0; s < kStepsPerIteration; ++s)
                world->world.stepSimulation(kStep, 0);
            state.PauseTiming();
            world.reset();
            state.ResumeTiming();
        }
        state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
    }
    BENCHMARK(BM_RawBullet1000Boxes)->Unit(benchmark::kMillisecond);
} // namespace
