// Reads the input as a cooked shape blob: lists its triangles, then uses it as the shape of a dynamic
// body over a ground and of a static body under a falling sphere, each stepped once. A refused blob
// must give no body; nothing may crash or leave non-finite poses.
#include "FuzzSupport.h"
#include "Physics/PhysicsWorld.h"
#include "Physics/ShapeCooking.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "shape blob fault: %s\n", what);
        std::abort();
    }

    void StepWith(core::Span<const u8> blob, physics::MotionKind motion, bool listed)
    {
        physics::PhysicsWorld world(*core::DefaultAllocator(), physics::PhysicsWorldSettings());
        physics::BodyDesc ground;
        ground.motion = physics::MotionKind::Static;
        ground.layer = physics::PhysicsLayer::Static;
        ground.shapes.PushBack(physics::ShapeDesc());
        ground.shapes[0].halfExtents = {20, 0.5f, 20};
        ground.position = {0, -3, 0};
        world.CreateBody(ground);
        physics::BodyDesc body;
        body.motion = motion;
        body.layer = motion == physics::MotionKind::Static ? physics::PhysicsLayer::Static
                                                           : physics::PhysicsLayer::Dynamic;
        physics::ShapeDesc cooked;
        cooked.kind = physics::ShapeKind::Cooked;
        cooked.blob = blob;
        body.shapes.PushBack(cooked);
        physics::BodyId id = world.CreateBody(body);
        Require((id != physics::kInvalidId) == listed, "body creation disagrees with the triangle listing");
        physics::BodyDesc ball;
        ball.shapes.PushBack(physics::ShapeDesc());
        ball.shapes[0].kind = physics::ShapeKind::Sphere;
        ball.position = {0.1f, 2, 0.1f};
        world.CreateBody(ball);
        world.Step(1.0f / 60.0f, 1);
        core::Array<physics::ContactEvent> events;
        world.TakeContactEvents(events);
        physics::PhysicsHit hit;
        world.CastRay({0, 10, 0}, {0, -1, 0}, 20, hit, ~0u, false);
        if (id != physics::kInvalidId)
        {
            core::Float3 p;
            core::Quaternion q;
            world.GetBodyPositionAndRotation(id, p, q);
            Require(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(q.w),
                    "non-finite pose");
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::Span<const u8> blob(data, size);
    core::Array<core::Float3> corners;
    bool listed = physics::ReadCookedTriangles(blob, corners);
    for (const core::Float3& c : corners)
        Require(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z), "non-finite corner");
    // A hull whose points are all flat still restores (the listing is then empty), so only a
    // listed blob must build.
    if (listed)
        StepWith(blob, physics::MotionKind::Dynamic, true);
    else if (size > 0)
    {
        physics::PhysicsWorld world(*core::DefaultAllocator(), physics::PhysicsWorldSettings());
        physics::BodyDesc body;
        physics::ShapeDesc cooked;
        cooked.kind = physics::ShapeKind::Cooked;
        cooked.blob = blob;
        body.shapes.PushBack(cooked);
        world.CreateBody(body);
        world.Step(1.0f / 60.0f, 1);
    }
    if (listed)
        StepWith(blob, physics::MotionKind::Static, true);
    return 0;
}
