/*
 * Builds a small running engine around one or more scenes and records what physics reports to the
 * outside. Tests construct `Engine`, make scenes with `NewScene`, fill them through `At`,
 * `AddBody` and `Ground`, then start the systems and advance time. Results come back through plain
 * vectors: log lines, contact events and drawn primitives, the last kept per scene. The log
 * capture hooks into the global logger, so it has to exist before the code whose messages are to
 * be counted. Drawing stays off until `Offer` registers the service.
 */
#pragma once
// A scene as the engine makes it: a registry with the real scene and physics subsystems, a scene
// manager whose scenes get the physics module, a recording contact listener, a recording
// debug-draw service, and a log capture.

#include "Core/Log.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Physics/PhysicsModule.h"
#include "Physics/PhysicsSceneSystem.h"
#include "Physics/PhysicsSubsystem.h"
#include "Scene/DebugDraw.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"
#include "Scene/SceneSubsystem.h"

#include <map>
#include <string>
#include <vector>

namespace physicstest
{
    // The sink registers its own address with the process-wide logger, and the destructor takes it
    // out again. Tests declare it before `Engine`, so it also sees what is logged while the engine
    // is set up and torn down.
    struct LogCapture final : core::LogSink
    {
        LogCapture() { core::Logger::Get().AddSink(this); }
        ~LogCapture() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // One line reads "Level Category: message", for example "Warning Physics: body
            // creation failed for 'broken'". The views are copied by pointer and size, so they
            // need no terminator and may die after the call.
            lines.push_back(std::string(core::LogLevelName(level)) + " " + std::string(category.Data(), category.Size()) +
                            ": " + std::string(message.Data(), message.Size()));
        }
        // Compares whole lines, level and category included; a line that merely contains the text
        // does not count.
        int Count(const std::string& line) const
        {
            int count = 0;
            for (const std::string& seen : lines)
                count += seen == line ? 1 : 0;
            return count;
        }
        std::vector<std::string> lines;
    };

    struct RecordingListener final : physics::PhysicsEventListener
    {
        void OnContact(const physics::PhysicsContactEvent& event) override { events.push_back(event); }
        std::vector<physics::PhysicsContactEvent> events;
    };

    // One primitive as the sink received it.
    struct Primitive
    {
        // The kind decides how `a` and `b` are read: end points for a line, centre and half
        // extents for a centred box, minimum and maximum corners for a wire box. A sphere uses `a`
        // as its centre and leaves `b` at its default.
        std::string kind;
        core::Float3 a;
        core::Float3 b;
        core::Float4 color;
        f32 radius = 0.0f;
    };

    struct RecordingSink final : scene::DebugDrawSink
    {
        void Line(core::Float3 from, core::Float3 to, const core::Float4& color, bool) override
        {
            primitives.push_back({"line", from, to, color});
        }
        void CenteredBox(core::Float3 center, core::Float3 half, const core::Float4& color, bool) override
        {
            primitives.push_back({"centeredBox", center, half, color});
        }
        void WireBox(core::Float3 min, core::Float3 max, const core::Float4x4&, const core::Float4& color, bool) override
        {
            // The matrix is dropped, so the stored corners are the ones passed in, before any
            // transform is applied.
            primitives.push_back({"wireBox", min, max, color});
        }
        void WireSphere(core::Float3 center, f32 radius, const core::Float4& color, i32, bool) override
        {
            primitives.push_back({"wireSphere", center, core::Float3(), color, radius});
        }
        std::vector<Primitive> primitives;
    };

    struct RecordingDraws final : scene::DebugDrawService
    {
        // `operator[]` creates the sink on the first request, so the size of the map tells how
        // many scenes asked to draw. Map nodes do not move, which keeps returned pointers good
        // when further scenes are added.
        scene::DebugDrawSink* For(scene::Scene* scene) override { return &sinks[scene]; }
        std::map<scene::Scene*, RecordingSink> sinks;
    };

    // The module's scene setup as the only extension.
    inline scene::SceneExtensions PhysicsExtensions()
    {
        const scene::SceneModule* modules[] = {physics::PhysicsModule()};
        scene::SceneModuleSet set = scene::SceneModuleSet::Build(core::Span<const scene::SceneModule* const>(modules));
        scene::SceneExtensions copy;
        // The entries are copied out because `set` is a local that ends with this function.
        copy.entries = set.Extensions().entries;
        return copy;
    }

    // Declared so that the scenes go first, then the registry's shutdown, then the subsystems.
    struct Engine
    {
        // Both subsystems and the scene extensions are in place before `Start`, and before
        // `NewScene` can create a scene that needs them.
        explicit Engine(bool withListener = true) : registry(core::DefaultAllocator()), manager(core::DefaultAllocator())
        {
            physics::RegisterPhysicsTypes();
            registry.Add(core::TypeInfoOf<scene::SceneSubsystem>(), &scenes);
            registry.Add(core::TypeInfoOf<physics::PhysicsSubsystem>(), &physicsSubsystem);
            scenes.SetModuleExtensions(PhysicsExtensions());
            scenes.AddSceneManager(&manager);
            registry.Start();
            if (withListener)
                physicsSubsystem.AddListener(&listener);
        }
        // The destructor body runs before the members are destroyed, so the scenes go while the
        // registry and both subsystems still exist.
        ~Engine() { manager.DestroyAll(); }

        // A new, started scene at 60 fixed steps per second.
        scene::Scene* NewScene(const char* name = "level")
        {
            scene::Scene* created = manager.CreateScene(name, true);
            created->SetFixedStep(1.0f / 60.0f, 8);
            return created;
        }
        void Offer() { registry.RegisterService<scene::DebugDrawService>(&draws); }
        // One frame: the fixed steps (PreUpdate), then interpolation and drawing (Update).
        void Frame(f32 dt)
        {
            registry.PreUpdate(dt);
            registry.Update(dt);
        }

        // Members are destroyed in reverse order of declaration: manager, registry, then the
        // recorders and subsystems. Moving the registry above the subsystems would leave it
        // holding pointers to dead objects.
        scene::SceneSubsystem scenes;
        physics::PhysicsSubsystem physicsSubsystem;
        RecordingListener listener;
        RecordingDraws draws;
        core::SubsystemRegistry registry;
        scene::SceneManager manager;
    };

    inline physics::RigidBodyComponent& AddBody(scene::Scene& scene, scene::EntityHandle entity, physics::MotionKind motion,
                                                physics::ShapeKind shape = physics::ShapeKind::Box)
    {
        physics::RigidBodyComponent& body = physics::RigidBodiesOf(&scene)->Add(entity);
        body.motion = motion;
        // The layer follows the motion kind, so a test that changes `motion` afterwards has to
        // change the layer as well.
        body.layer = motion == physics::MotionKind::Static      ? physics::PhysicsLayer::Static
                     : motion == physics::MotionKind::Kinematic ? physics::PhysicsLayer::Kinematic
                                                                : physics::PhysicsLayer::Dynamic;
        body.shape = shape;
        return body;
    }

    inline scene::EntityHandle At(scene::Scene& scene, const char* name, core::Float3 position)
    {
        // The position is local. A later `SetParent` therefore makes it an offset from the parent,
        // which the hierarchy tests rely on.
        scene::EntityHandle entity = scene.CreateEntity(name);
        scene.SetLocalPosition(entity, position);
        return entity;
    }

    // A static ground box of half extents (10, 0.5, 10) with its top at y 0.
    inline scene::EntityHandle Ground(scene::Scene& scene)
    {
        scene::EntityHandle ground = At(scene, "Ground", core::Float3(0.0f, -0.5f, 0.0f));
        AddBody(scene, ground, physics::MotionKind::Static).halfExtents = core::Float3(10.0f, 0.5f, 10.0f);
        return ground;
    }
} // namespace physicstest
