// Physics debug drawing: a wireframe of every built body and character, coloured by its state,
// into the scene's debug-draw sink.

#include "Physics/PhysicsSceneSystem.h"

#include "Scene/DebugDraw.h"
#include "Scene/Scene.h"

namespace physics
{
    namespace
    {
        // Body spheres and character spheres share this count, so both kinds of wireframe have the
        // same density.
        constexpr i32 kSphereSegments = 24;

        core::Float4 Rgb(f32 r, f32 g, f32 b) { return core::Float4(r, g, b, 1.0f); }

        // p x m for an affine matrix; scaleY multiplies the y row (0 flattens onto the XZ plane).
        core::Float3 Apply(const core::Float4x4& m, core::Float3 p)
        {
            // Points are row vectors here: rows 0 to 2 carry the axes and row 3 the translation.
            // With unit axes and row 3 at (5, 0, 0), the point (1, 2, 0) becomes (6, 2, 0).
            return core::Float3(p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
                                p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
                                p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2));
        }

        // The scale is the caller's choice: DrawBody passes ones for the plain body pose and the
        // entity's scale for a cooked outline.
        core::Float4x4 PoseMatrix(core::Float3 position, core::Quaternion rotation, core::Float3 scale)
        {
            core::Transform t;
            t.position = position;
            t.rotation = rotation;
            t.scale = scale;
            return t.ToMatrix();
        }

        // The order of the tests sets the priority: a trigger is yellow whatever its motion, a
        // non-dynamic body is blue, and only a dynamic one is asked for its activity, giving green
        // when active and grey when not. The motion tested is builtMotion.
        core::Float4 BodyColor(const RigidBodyComponent& record, PhysicsWorld& world)
        {
            if (record.isTrigger)
                return Rgb(1.0f, 0.8f, 0.2f);
            if (record.builtMotion != static_cast<u8>(MotionKind::Dynamic))
                return Rgb(0.4f, 0.6f, 1.0f);
            return world.IsBodyActive(record.bodyId) ? Rgb(0.3f, 1.0f, 0.4f) : Rgb(0.5f, 0.6f, 0.5f);
        }

        // Takes the pose from the physics world rather than from the entity, so the wireframe
        // shows where the simulation has the body even when the entity's transform differs. The
        // shape's dimensions come from the record.
        void DrawBody(scene::DebugDrawSink& sink, PhysicsWorld& world, scene::Scene& scene,
                      const RigidBodyComponent& record, scene::EntityHandle entity)
        {
            // A record may have no body, for instance while its entity is inactive; there is then
            // no pose to ask for.
            if (record.bodyId == kInvalidId)
                return;
            core::Float3 p;
            core::Quaternion r;
            world.GetBodyPositionAndRotation(record.bodyId, p, r);
            const core::Float4 color = BodyColor(record, world);
            const core::Float4x4 m = PoseMatrix(p, r, core::Float3(1.0f, 1.0f, 1.0f));
            switch (record.shape)
            {
            case ShapeKind::Box:
                sink.WireBox(core::Float3::Neg(record.halfExtents), record.halfExtents, m, color, false);
                break;
            case ShapeKind::Sphere:
                sink.WireSphere(p, record.radius, color, kSphereSegments, false);
                break;
            case ShapeKind::Capsule:
            {
                // Drawn as one sphere at the centre plus a box round the whole capsule. The caps
                // add the radius to halfHeight: radius 0.5 and halfHeight 1 give a box from -1.5
                // to 1.5 along the body's y axis.
                const f32 rad = record.radius;
                const f32 h = record.halfHeight;
                sink.WireSphere(p, rad, color, kSphereSegments, false);
                sink.WireBox(core::Float3(-rad, -(rad + h), -rad), core::Float3(rad, rad + h, rad), m, color, false);
                break;
            }
            case ShapeKind::Cooked:
            {
                // Without a collision shape from Get() there is no outline to draw, so the body is
                // skipped for this call.
                const CollisionShape* shape = record.collisionShape.Get();
                if (shape == nullptr)
                    break;
                // The body's pose has no scale, so the scale is taken from the entity's world
                // matrix and joined to the body's position and rotation. If that matrix does not
                // decompose, the outline is drawn unscaled.
                core::Float4x4 drawing = m;
                core::Float3 t;
                core::Quaternion q;
                core::Float3 s;
                if (core::Float4x4::Decompose(scene.GetWorldMatrix(entity), t, q, s))
                    drawing = PoseMatrix(p, r, s);
                const core::Array<core::Float3>& outline = shape->outline;
                // The outline is a flat list of points, three to a triangle. Testing i + 3 keeps
                // the reads in range when the size is not a multiple of three: 7 points give
                // triangles at 0 and 3, and the last point is ignored.
                for (usize i = 0; i + 3 <= outline.Size(); i += 3)
                {
                    const core::Float3 a = Apply(drawing, outline[i]);
                    const core::Float3 b = Apply(drawing, outline[i + 1]);
                    const core::Float3 c = Apply(drawing, outline[i + 2]);
                    sink.Line(a, b, color, false);
                    sink.Line(b, c, color, false);
                    sink.Line(c, a, color, false);
                }
                break;
            }
            case ShapeKind::Plane:
            {
                // Only the NaN-safe comparison: a larger (or non-number) extent draws at 25.
                const f32 e = record.planeHalfExtent <= 25.0f ? record.planeHalfExtent : 25.0f;
                for (i32 i = -10; i <= 10; ++i)
                {
                    // Spreads 21 lines in each direction evenly from -e to e. With e = 25 they lie
                    // 2.5 apart, the first at -25 and the last at 25.
                    const f32 t = static_cast<f32>(i) * e / 10.0f;
                    sink.Line(Apply(m, core::Float3(t, 0.0f, -e)), Apply(m, core::Float3(t, 0.0f, e)), color, false);
                    sink.Line(Apply(m, core::Float3(-e, 0.0f, t)), Apply(m, core::Float3(e, 0.0f, t)), color, false);
                }
                break;
            }
            case ShapeKind::Heightfield:
            {
                const terrain::Heightfield* field = record.heightfield.Get();
                if (field == nullptr)
                    break;
                // Only the bounds are drawn, not the surface. The size is centred on the body in x
                // and z, with size.y used as the z extent, while the heights are used as they are:
                // a 64 by 32 field spans x -32 to 32 and z -16 to 16.
                const core::Float2 size = field->WorldSize();
                sink.WireBox(core::Float3(-size.x * 0.5f, field->MinY(), -size.y * 0.5f),
                             core::Float3(size.x * 0.5f, field->MaxY(), size.y * 0.5f), m, color, false);
                break;
            }
            default:
                break;
            }
        }

        // Uses no rotation, so the capsule stands upright along world y whichever way the entity
        // faces. The colour is cyan on the ground and pink in every other ground state.
        void DrawCharacter(scene::DebugDrawSink& sink, PhysicsWorld& world, const CharacterComponent& record)
        {
            if (record.characterId == kInvalidId)
                return;
            const core::Float3 c = world.GetCharacterPosition(record.characterId);
            const core::Float4 color = record.groundState == static_cast<u8>(CharacterGroundState::OnGround)
                                           ? Rgb(0.2f, 0.9f, 0.9f)
                                           : Rgb(0.9f, 0.5f, 0.9f);
            const f32 r = record.radius;
            const f32 h = record.halfHeight;
            // The sphere centres lie halfHeight above and below the position. With c.y = 2,
            // halfHeight 0.6 and radius 0.3 they are at 2.6 and 1.4, and the figure reaches from
            // 1.1 to 2.9.
            sink.WireSphere(core::Float3(c.x, c.y + h, c.z), r, color, kSphereSegments, false);
            sink.WireSphere(core::Float3(c.x, c.y - h, c.z), r, color, kSphereSegments, false);
            sink.CenteredBox(c, core::Float3(r, h, r), color, false);
        }
    } // namespace

    void PhysicsSceneSystem::DrawDebug(scene::DebugDrawSink& sink)
    {
        // The world exists only between Start and Stop, so outside that span nothing is drawn.
        if (!m_world || m_scene == nullptr)
            return;
        PhysicsWorld& world = *m_world;
        scene::Scene& scene = *m_scene;
        RigidBodyStorage* bodies = RigidBodiesOf(m_scene);
        if (bodies == nullptr)
            return;
        bodies->ForEach([&](RigidBodyComponent& record, scene::EntityHandle entity) {
            DrawBody(sink, world, scene, record, entity);
        });
        CharacterStorage* characters = CharactersOf(m_scene);
        if (characters == nullptr)
            return;
        characters->ForEach([&](CharacterComponent& record, scene::EntityHandle) { DrawCharacter(sink, world, record); });
    }
} // namespace physics
