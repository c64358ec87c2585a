// The navigation debug view: zone meshes, the bake capture, agents' targets and labels.

#include "Navigation/NavigationModule.h"

#include "Navigation/NavSceneSystem.h"
#include "Scene/DebugDraw.h"
#include "Scene/Scene.h"

#include <cmath>

namespace navigation
{
    namespace
    {
        // Draws a scene's navigation state into a debug sink as lines and labels.
        // DrawNavigationDebug is the entry: it draws the zone meshes on every call, and the bake
        // capture and the agents only when their settings are on. Meshes and captures are held in
        // the frame of their zone and go through its unscaled world matrix, while agent positions
        // and targets are used as world positions directly.
        constexpr core::Float4 kZoneColor{0.2f, 0.85f, 1.0f, 1.0f};
        constexpr core::Float4 kAgentColor{1.0f, 0.85f, 0.2f, 1.0f};
        constexpr core::Float4 kFailedColor{1.0f, 0.35f, 0.3f, 1.0f};
        constexpr core::Float4 kSegmentColor{1.0f, 0.55f, 0.15f, 1.0f};
        constexpr core::Float4 kPointColor{0.35f, 0.9f, 0.35f, 1.0f};
        constexpr usize kMaxTicks = 20000;

        const char* StateName(NavAgentState state)
        {
            static const char* const names[] = {"invalid", "walking", "offmesh"};
            const u32 i = static_cast<u32>(state);
            // The names stand in the order of the enum's values, so the two must change together.
            // The unsigned cast lets one comparison catch negative values as well, and a value
            // outside the table reads as the first name.
            return i < 3 ? names[i] : names[0];
        }

        const char* TargetName(NavTargetState state)
        {
            static const char* const names[] = {"none", "requesting", "valid", "velocity", "failed"};
            const u32 i = static_cast<u32>(state);
            return i < 5 ? names[i] : names[0];
        }
    } // namespace

    // Appends to out without clearing it. A speed of 3.47 becomes 34.7, is cut to 34 and shows as
    // 3.4.
    void FormatAgentLabel(const NavAgentComponent& agent, core::WideString& out)
    {
        // Cut towards zero on the float itself: any speed, NaN or 1e30 included, stays a float.
        const f32 speed = std::trunc(agent.desiredSpeed * 10.0f) / 10.0f;
        out.AppendFormat("{} [{}] {}u/s", core::StringView(StateName(agent.state)),
                         core::StringView(TargetName(agent.targetState)), speed);
    }

    void DrawZoneNavMesh(scene::Scene& scene, const NavMeshZoneComponent& zone, scene::EntityHandle entity,
                         scene::DebugDrawSink& sink)
    {
        const NavigationZoneResource* resource = ZoneResourceOf(zone);
        // A zone whose resource is not loaded, or holds no mesh, draws nothing.
        if (resource == nullptr || !resource->HasNavMesh())
            return;
        const core::Float4x4 m = UnscaledWorldMatrix(scene.GetWorldMatrix(entity));
        core::Array<core::Float3> triangles;
        resource->Holder().CollectTriangles(triangles);
        // Adding to i instead of subtracting from the unsigned size keeps an empty list from
        // wrapping round, and leaves out an incomplete last triangle.
        for (usize i = 0; i + 2 < triangles.Size(); i += 3)
        {
            const core::Float3 a = TransformPoint(m, triangles[i]);
            const core::Float3 b = TransformPoint(m, triangles[i + 1]);
            const core::Float3 c = TransformPoint(m, triangles[i + 2]);
            sink.Line(a, b, kZoneColor, false);
            sink.Line(b, c, kZoneColor, false);
            sink.Line(c, a, kZoneColor, false);
        }
    }

    void DrawAgentDebug(scene::Scene& scene, const NavAgentComponent& agent, scene::EntityHandle entity,
                        scene::DebugDrawSink& sink)
    {
        const core::Float3 p = scene.GetWorldPosition(entity);
        if (agent.hasTarget)
            sink.Line(p, agent.target, kAgentColor, false);
        // The target line above needs only the component. The label shows crowd states, which mean
        // nothing for an agent without a slot.
        if (agent.crowdIndex < 0)
            return;
        core::WideString label;
        FormatAgentLabel(agent, label);
        const core::Float4& color = agent.targetState == NavTargetState::Failed ? kFailedColor : kAgentColor;
        // Placed above the agent's top, measured from the entity's position: a height of 1.8 puts
        // the text 2.1 up.
        sink.Text(core::Float3(p.x, p.y + agent.height + 0.3f, p.z), label.View(), color);
    }

    void DrawNavigationDebug(scene::Scene& scene, const NavigationSceneSettings& settings, scene::DebugDrawSink& sink)
    {
        if (NavZoneStorage* zones = scene.GetSystem<NavZoneStorage>())
            zones->ForEach([&](NavMeshZoneComponent& z, scene::EntityHandle e) { DrawZoneNavMesh(scene, z, e, sink); });
        NavigationSceneSystem* system = scene.GetSystem<NavigationSceneSystem>();
        if (settings.debugDrawBakeStages && system != nullptr)
        {
            const NavMeshBakeDebug& capture = system->BakeDebug();
            if (!capture.segments.IsEmpty() || !capture.points.IsEmpty())
            {
                core::Float4x4 frame = core::Float4x4::Identity();
                const scene::EntityHandle zone = system->BakeDebugEntity();
                const core::Guid guid = scene.GetGuid(zone);
                // The capture can outlast the zone it was made for. The handle counts only if its
                // guid leads back to the same entity; otherwise the capture is drawn without a
                // transform.
                if (!guid.IsNil() && scene.FindByGuid(guid) == zone)
                    frame = UnscaledWorldMatrix(scene.GetWorldMatrix(zone));
                // Segments are stored as pairs of end points, so the loop goes two at a time and
                // leaves out an odd last point.
                for (usize i = 0; i + 1 < capture.segments.Size(); i += 2)
                    sink.Line(TransformPoint(frame, capture.segments[i]), TransformPoint(frame, capture.segments[i + 1]),
                              kSegmentColor, false);
                const usize n = capture.points.Size();
                // Thins the points evenly so that no more than kMaxTicks are drawn: 60000 points
                // give a step of 4 and 15000 ticks, while 19999 give a step of 1 and are all
                // drawn.
                const usize step = n / kMaxTicks + 1;
                for (usize i = 0; i < n; i += step)
                {
                    const core::Float3 p = TransformPoint(frame, capture.points[i]);
                    sink.Line(p, core::Float3(p.x, p.y + 0.15f, p.z), kPointColor, false);
                }
            }
        }
        if (settings.debugDrawPaths)
        {
            if (NavAgentStorage* agents = scene.GetSystem<NavAgentStorage>())
                agents->ForEach([&](NavAgentComponent& a, scene::EntityHandle e) { DrawAgentDebug(scene, a, e, sink); });
        }
    }
} // namespace navigation
