/*
 * Builds triangle geometry, bakes it into a navigation blob, wraps that in a zone resource, and
 * sets up scenes where zones and agents can run. The usual path is Geometry to Bake to ZoneFrom to
 * AddZone, with the scene coming from an Engine. What the code under test does can be read back as
 * plain data: log lines from a LogCapture, and drawn lines and texts from the engine's recording
 * sinks. Debug drawing is recorded only after Offer has registered the service.
 */
#pragma once
// Generated geometry and baked zones, a scene as the engine makes it (the real scene subsystem and
// the navigation subsystem, scenes with the navigation module), a recording debug-draw service and
// a log capture.

#include "Core/Log.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Navigation/NavBake.h"
#include "Navigation/NavComponents.h"
#include "Navigation/NavMesh.h"
#include "Navigation/NavSceneSystem.h"
#include "Navigation/NavigationModule.h"
#include "Scene/DebugDraw.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"
#include "Scene/SceneSubsystem.h"

#include <map>
#include <string>
#include <vector>

namespace navtest
{
    struct Geometry
    {
        core::Array<core::Float3> vertices;
        core::Array<u32> indices;

        // Corner order sets the facing: the triangles are a, b, c and a, c, d, and their normal
        // follows (b - a) x (c - a). Corners are not shared between quads, so each call adds 4
        // vertices and 6 indices.
        void Quad(core::Float3 a, core::Float3 b, core::Float3 c, core::Float3 d)
        {
            // Taken before the corners are pushed, so the indices point at this quad's own
            // vertices: a second quad has base 4 and gets 4, 5, 6, 4, 6, 7.
            const u32 base = static_cast<u32>(vertices.Size());
            for (core::Float3 v : {a, b, c, d})
                vertices.PushBack(v);
            for (u32 i : {0u, 1u, 2u, 0u, 2u, 3u})
                indices.PushBack(base + i);
        }
        // An upward-facing square from (x0, y, z0) to (x1, y, z1).
        void Floor(f32 x0, f32 z0, f32 x1, f32 z1, f32 y = 0.0f)
        {
            // Faces up only while x0 < x1 and z0 < z1; swapping one pair turns the normal down.
            Quad({x0, y, z0}, {x0, y, z1}, {x1, y, z1}, {x1, y, z0});
        }
        // A box standing on y 0: its top and four sides.
        void Block(f32 x0, f32 z0, f32 x1, f32 z1, f32 height)
        {
            Floor(x0, z0, x1, z1, height);
            // The sides are wound to face outwards, this one towards negative z. There is no
            // bottom face.
            Quad({x0, 0, z0}, {x0, height, z0}, {x1, height, z0}, {x1, 0, z0});
            Quad({x1, 0, z1}, {x1, height, z1}, {x0, height, z1}, {x0, 0, z1});
            Quad({x0, 0, z1}, {x0, height, z1}, {x0, height, z0}, {x0, 0, z0});
            Quad({x1, 0, z0}, {x1, height, z0}, {x1, height, z1}, {x1, 0, z1});
        }
    };

    inline core::Array<u8> Bake(const Geometry& g, navigation::NavMeshBakeSettings settings = {})
    {
        core::Array<u8> blob;
        core::ErrorCode code = navigation::BakeTiledNavMesh(g.vertices.AsSpan(), g.indices.AsSpan(), settings, blob);
        CORE_CHECK(code == core::ErrorCode::Ok);
        return blob;
    }

    inline core::Ref<navigation::NavigationZoneResource> ZoneFrom(const core::Array<u8>& blob)
    {
        core::Ref<navigation::NavigationZoneSource> source =
            core::MakeRef<navigation::NavigationZoneSource>(core::DefaultAllocator());
        // The blob is copied, so one bake can serve several zones.
        source->navMeshBlob = blob;
        return navigation::MakeNavigationZone(core::DefaultAllocator(), source.Get());
    }

    // A 20 x 20 floor from (-10, -10) with a 4 x 4 block of height 2 in its middle.
    inline Geometry FloorWithBlock()
    {
        // Gives 6 quads, 24 vertices and 36 indices. The floor is not cut out under the block.
        Geometry g;
        g.Floor(-10, -10, 10, 10);
        g.Block(-2, -2, 2, 2, 2.0f);
        return g;
    }

    struct LogCapture final : core::LogSink
    {
        // The logger is given this object's address, so the capture has to stay where it was built
        // until its destructor removes it.
        LogCapture() { core::Logger::Get().AddSink(this); }
        ~LogCapture() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Gives "level category: message". The views are copied with their sizes, as a view
            // need not end in a zero.
            lines.push_back(std::string(core::LogLevelName(level)) + " " + std::string(category.Data(), category.Size()) +
                            ": " + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    // For a text, a is its position and b stays default; for a line, text is empty.
    struct Primitive
    {
        std::string kind;
        core::Float3 a;
        core::Float3 b;
        core::Float4 color;
        std::string text;
    };

    struct RecordingSink final : scene::DebugDrawSink
    {
        void Line(core::Float3 from, core::Float3 to, const core::Float4& color, bool) override
        {
            primitives.push_back({"line", from, to, color, {}});
        }
        // Boxes and spheres are dropped, so they never count among the primitives.
        void CenteredBox(core::Float3, core::Float3, const core::Float4&, bool) override {}
        void WireBox(core::Float3, core::Float3, const core::Float4x4&, const core::Float4&, bool) override {}
        void WireSphere(core::Float3, f32, const core::Float4&, i32, bool) override {}
        void Text(core::Float3 position, core::StringView text, const core::Float4& color) override
        {
            primitives.push_back({"text", position, core::Float3(), color, std::string(text.Data(), text.Size())});
        }
        std::vector<Primitive> primitives;
    };

    struct RecordingDraws final : scene::DebugDrawService
    {
        // Makes the scene's sink on first request. Map nodes do not move, so the pointer stays
        // valid when other scenes get theirs.
        scene::DebugDrawSink* For(scene::Scene* scene) override { return &sinks[scene]; }
        std::map<scene::Scene*, RecordingSink> sinks;
    };

    inline scene::SceneExtensions NavigationExtensions()
    {
        const scene::SceneModule* modules[] = {navigation::NavigationModule()};
        scene::SceneModuleSet set = scene::SceneModuleSet::Build(core::Span<const scene::SceneModule* const>(modules));
        scene::SceneExtensions copy;
        // The set is local to this function, so its entries are copied into the result.
        copy.entries = set.Extensions().entries;
        return copy;
    }

    // Declared so that the scenes go first, then the registry, then the subsystems.
    struct Engine
    {
        Engine() : registry(core::DefaultAllocator()), manager(core::DefaultAllocator())
        {
            navigation::RegisterNavigationTypes();
            registry.Add(core::TypeInfoOf<scene::SceneSubsystem>(), &scenes);
            registry.Add(core::TypeInfoOf<navigation::NavigationSubsystem>(), &navigationSubsystem);
            // The extensions are set before the manager is added and before any scene can be
            // created; the registry starts last, with both subsystems in it.
            scenes.SetModuleExtensions(NavigationExtensions());
            scenes.AddSceneManager(&manager);
            registry.Start();
        }
        // Runs before any member is destroyed, so the scenes end while the subsystems, the
        // registry and the recorder still exist.
        ~Engine() { manager.DestroyAll(); }

        scene::Scene* NewScene(const char* name = "level") { return manager.CreateScene(name, true); }
        // Left out of the constructor, so a test can also run without a debug-draw service.
        void Offer() { registry.RegisterService<scene::DebugDrawService>(&draws); }

        scene::SceneSubsystem scenes;
        navigation::NavigationSubsystem navigationSubsystem;
        RecordingDraws draws;
        core::SubsystemRegistry registry;
        scene::SceneManager manager;
    };

    inline scene::EntityHandle At(scene::Scene& scene, const char* name, core::Float3 position)
    {
        scene::EntityHandle entity = scene.CreateEntity(name);
        scene.SetLocalPosition(entity, position);
        return entity;
    }

    inline navigation::NavMeshZoneComponent& AddZone(scene::Scene& scene, scene::EntityHandle entity,
                                                    const core::Ref<navigation::NavigationZoneResource>& zone)
    {
        // The scene needs the zone storage, which is used without a null test.
        navigation::NavMeshZoneComponent& z = scene.GetSystem<navigation::NavZoneStorage>()->Add(entity);
        z.zone.SetObject(zone);
        return z;
    }

    // Reads an existing agent and adds none: the entity must already have the component.
    inline navigation::NavAgentComponent& AgentOf(scene::Scene& scene, scene::EntityHandle entity)
    {
        return *scene.GetSystem<navigation::NavAgentStorage>()->Get(entity);
    }
} // namespace navtest
