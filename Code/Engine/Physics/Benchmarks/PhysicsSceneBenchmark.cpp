// A scene of 1,000 dynamic boxes dropped as a loose grid on a static ground, one 60 Hz frame at a
// time as the engine runs it: the scene subsystem's fixed step (the physics scene system's step with
// its structural pass, contact delivery to one listener and pose capture), the physics subsystem's
// interpolation into the entities and the scene's world-transform pass. The peer steps the same
// bodies in the simulation library directly and copies their poses into an array. ScenePhysicsPaired
// alternates the two within one benchmark, after checking that a few frames of each leave every box
// at the same place; the counter "ratio" is the peer's frame time over ours, as on every paired row
// (above 1 when ours is faster; below 1 it is what the scene layers cost over the bare library).

#include "Core/Runtime/SubsystemRegistry.h"
#include "Physics/PhysicsModule.h"
#include "Physics/PhysicsSceneSystem.h"
#include "Physics/PhysicsSubsystem.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"
#include "Scene/SceneSubsystem.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
    constexpr int kSide = 10;
    constexpr int kBoxes = kSide * kSide * kSide;
    constexpr float kStep = 1.0f / 60.0f;
    // Both sides start again after this many frames, so that the boxes never all fall asleep.
    constexpr int kFramesPerDrop = 240;

    float GridX(int i) { return static_cast<float>(i % kSide) * 1.2f - 6.0f; }
    float GridY(int i) { return 1.0f + static_cast<float>(i / (kSide * kSide)) * 1.2f; }
    float GridZ(int i) { return static_cast<float>((i / kSide) % kSide) * 1.2f - 6.0f; }

    struct CountingListener final : physics::PhysicsEventListener
    {
        void OnContact(const physics::PhysicsContactEvent&) override { ++count; }
        u64 count = 0;
    };

    scene::SceneExtensions PhysicsExtensions()
    {
        const scene::SceneModule* modules[] = {physics::PhysicsModule()};
        scene::SceneModuleSet set = scene::SceneModuleSet::Build(core::Span<const scene::SceneModule* const>(modules));
        scene::SceneExtensions copy;
        copy.entries = set.Extensions().entries;
        return copy;
    }

    // The engine side: the scene and physics subsystems in a registry, one scene, one listener.
    struct EngineScene
    {
        EngineScene() : registry(core::DefaultAllocator()), manager(core::DefaultAllocator())
        {
            physics::RegisterPhysicsTypes();
            registry.Add(core::TypeInfoOf<scene::SceneSubsystem>(), &scenes);
            registry.Add(core::TypeInfoOf<physics::PhysicsSubsystem>(), &physicsSubsystem);
            scenes.SetModuleExtensions(PhysicsExtensions());
            scenes.AddSceneManager(&manager);
            registry.Start();
            physicsSubsystem.AddListener(&listener);
            level = manager.CreateScene("level", true);
            level->SetFixedStep(kStep, 4);
            physics::RigidBodyStorage* bodies = physics::RigidBodiesOf(level);
            scene::EntityHandle ground = level->CreateEntity("ground");
            level->SetLocalPosition(ground, core::Float3(0, -0.5f, 0));
            physics::RigidBodyComponent& slab = bodies->Add(ground);
            slab.motion = physics::MotionKind::Static;
            slab.layer = physics::PhysicsLayer::Static;
            slab.halfExtents = core::Float3(50, 0.5f, 50);
            for (int i = 0; i < kBoxes; ++i)
            {
                scene::EntityHandle box = level->CreateEntity("box");
                level->SetLocalPosition(box, core::Float3(GridX(i), GridY(i), GridZ(i)));
                bodies->Add(box);
                boxes.push_back(box);
            }
            level->StartSystems();
        }
        ~EngineScene() { manager.DestroyAll(); }

        void Frame()
        {
            registry.PreUpdate(kStep);
            registry.Update(kStep);
            level->UpdateWorldTransforms();
        }

        scene::SceneSubsystem scenes;
        physics::PhysicsSubsystem physicsSubsystem;
        CountingListener listener;
        core::SubsystemRegistry registry;
        scene::SceneManager manager;
        scene::Scene* level = nullptr;
        std::vector<scene::EntityHandle> boxes;
    };

    // The peer: the same bodies, masses, margins, friction and damping in the library directly.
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
        std::vector<btTransform> poses;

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
            for (int i = 0; i < kBoxes; ++i)
            {
                btRigidBody::btRigidBodyConstructionInfo info(1000, nullptr, &boxShape, inertia);
                info.m_startWorldTransform.setOrigin(btVector3(GridX(i), GridY(i), GridZ(i)));
                info.m_linearDamping = 0.05f;
                info.m_angularDamping = 0.05f;
                btRigidBody* body = new btRigidBody(info);
                bodies.push_back(body);
                world.addRigidBody(body);
            }
            poses.resize(kBoxes);
        }
        ~RawWorld()
        {
            for (int i = bodies.size() - 1; i >= 0; --i)
            {
                world.removeRigidBody(bodies[i]);
                delete bodies[i];
            }
        }

        void Frame()
        {
            world.stepSimulation(kStep, 0);
            for (int i = 0; i < kBoxes; ++i)
                poses[static_cast<usize>(i)] = bodies[i + 1]->getWorldTransform();
        }
    };

    double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    void ScenePhysicsPaired(benchmark::State& state)
    {
        auto ours = std::make_unique<EngineScene>();
        auto peer = std::make_unique<RawWorld>();
        {
            // A few frames of a fresh pair: the boxes' places agree to a tenth of a millimetre. The
            // entities show the pose interpolated between the last two steps, one step behind the
            // library's own, so ours runs one frame more.
            EngineScene checkOurs;
            RawWorld checkPeer;
            checkOurs.Frame();
            for (int i = 0; i < 8; ++i)
            {
                checkOurs.Frame();
                checkPeer.Frame();
            }
            for (int i = 0; i < kBoxes; ++i)
            {
                const core::Float3 at = checkOurs.level->GetWorldPosition(checkOurs.boxes[static_cast<usize>(i)]);
                const btVector3& there = checkPeer.poses[static_cast<usize>(i)].getOrigin();
                if (std::abs(at.x - there.x()) > 1e-4f || std::abs(at.y - there.y()) > 1e-4f ||
                    std::abs(at.z - there.z()) > 1e-4f)
                {
                    std::fprintf(stderr, "box %d at %g %g %g, the library's at %g %g %g\n", i, static_cast<double>(at.x),
                                 static_cast<double>(at.y), static_cast<double>(at.z), static_cast<double>(there.x()),
                                 static_cast<double>(there.y()), static_cast<double>(there.z()));
                    state.SkipWithError("the boxes' places differ");
                    return;
                }
            }
        }
        std::vector<double> oursTimes;
        std::vector<double> peerTimes;
        bool peerFirst = true;
        int frame = 0;
        for (auto _ : state)
        {
            if (frame == kFramesPerDrop)
            {
                state.PauseTiming();
                ours.reset();
                peer.reset();
                ours = std::make_unique<EngineScene>();
                peer = std::make_unique<RawWorld>();
                frame = 0;
                state.ResumeTiming();
            }
            for (int side = 0; side < 2; ++side)
            {
                const bool runPeer = (side == 0) == peerFirst;
                auto start = std::chrono::steady_clock::now();
                if (runPeer)
                    peer->Frame();
                else
                    ours->Frame();
                std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
                (runPeer ? peerTimes : oursTimes).push_back(elapsed.count());
            }
            peerFirst = !peerFirst;
            ++frame;
        }
        state.counters["ours_us"] = Median(oursTimes);
        state.counters["peer_us"] = Median(peerTimes);
        state.counters["ratio"] = Median(peerTimes) / Median(oursTimes);
        state.counters["contacts"] = static_cast<double>(ours->listener.count);
        benchmark::DoNotOptimize(peer->poses.data());
    }
} // namespace

BENCHMARK(ScenePhysicsPaired)->Unit(benchmark::kMicrosecond)->MinTime(5.0);
