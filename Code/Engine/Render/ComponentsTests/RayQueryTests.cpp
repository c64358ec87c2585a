// The mesh storage's ray query over meshes built in code.

#include "ComponentsTestSupport.h"

#include <cmath>

using namespace render;
using namespace rendertest;

namespace
{
    using core::Float3;

    // A quad in the plane z = 0 facing +z, from (-1, -1) to (1, 1), as two triangles.
    std::vector<Float3> Quad(f32 z = 0.0f)
    {
        return {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, -1, z}, {1, 1, z}, {-1, 1, z}};
    }

    struct RayScene
    {
        RayScene() : scene(RenderScene("rays")), meshes(*scene->GetSystem<MeshStorage>()) {}

        scene::EntityHandle Add(const core::Ref<assets::StaticMesh>& mesh, Float3 position = Float3(),
                                Float3 scale = Float3(1, 1, 1), core::Quaternion rotation = core::Quaternion())
        {
            scene::EntityHandle e = scene->CreateEntity("m");
            core::Transform t;
            t.position = position;
            t.rotation = rotation;
            t.scale = scale;
            scene->SetLocalTransform(e, t);
            meshes.Add(e).mesh.SetObject(mesh);
            return e;
        }

        bool Ray(Float3 origin, Float3 direction, f32 max, MeshRayHit& hit, const RayEntityFilter& filter = {})
        {
            return meshes.RayTest(scene.get(), origin, direction, max, filter, hit);
        }

        std::unique_ptr<scene::Scene> scene;
        MeshStorage& meshes;
    };
} // namespace

TEST(RenderRayQuery, DistancesAreRayParameters)
{
    RayScene rays;
    scene::EntityHandle e = rays.Add(TriangleMesh(Quad()));
    MeshRayHit hit;
    ASSERT_TRUE(rays.Ray(Float3(0.25f, 0.25f, 10), Float3(0, 0, -2), 100.0f, hit));
    EXPECT_EQ(hit.entity, e);
    EXPECT_FLOAT_EQ(hit.distance, 5.0f);
    EXPECT_NEAR(hit.position.z, 0.0f, 1e-6f);
    EXPECT_NEAR(hit.normal.z, 1.0f, 1e-6f);
    EXPECT_NEAR(hit.nearestVertex.x, 1.0f, 1e-6f);
    EXPECT_NEAR(hit.nearestVertex.y, 1.0f, 1e-6f);
}

TEST(RenderRayQuery, HitsAtTheMaximumAndTiesAreNotTaken)
{
    RayScene rays;
    scene::EntityHandle first = rays.Add(TriangleMesh(Quad()));
    rays.Add(TriangleMesh(Quad()));
    MeshRayHit hit;
    hit.distance = -1.0f;
    EXPECT_FALSE(rays.Ray(Float3(0.1f, 0.2f, 10), Float3(0, 0, -1), 10.0f, hit));
    EXPECT_EQ(hit.distance, -1.0f);
    ASSERT_TRUE(rays.Ray(Float3(0.1f, 0.2f, 10), Float3(0, 0, -1), 10.5f, hit));
    EXPECT_EQ(hit.entity, first);

    // A filter refusing everyone, an inactive entity or a pending removal is never hit.
    MeshRayHit none;
    none.distance = -1.0f;
    EXPECT_FALSE(rays.Ray(Float3(0.1f, 0.2f, 10), Float3(0, 0, -1), 100.0f, none,
                          RayEntityFilter([](scene::EntityHandle) { return false; })));
    EXPECT_EQ(none.distance, -1.0f);
    rays.scene->SetActive(first, false);
    ASSERT_TRUE(rays.Ray(Float3(0.1f, 0.2f, 10), Float3(0, 0, -1), 100.0f, hit));
    EXPECT_NE(hit.entity, first);
    rays.meshes.MarkPendingRemove(hit.entity);
    EXPECT_FALSE(rays.Ray(Float3(0.1f, 0.2f, 10), Float3(0, 0, -1), 100.0f, none));
}

TEST(RenderRayQuery, TrianglesThatMustMiss)
{
    struct Case
    {
        const char* what;
        std::vector<Float3> corners;
        Float3 origin;
        Float3 direction;
    };
    const Case cases[] = {
        {"behind the origin", Quad(), Float3(0.1f, 0.1f, -1), Float3(0, 0, -1)},
        {"edge-on", {{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}}, Float3(0, 0, 5), Float3(0, 0, -1)},
        {"degenerate", {{-1, -1, 0}, {0, 0, 0}, {1, 1, 0}}, Float3(0, 0, 5), Float3(0, 0, -1)},
        {"outside the triangle", Quad(), Float3(3, 3, 5), Float3(0, 0, -1)},
    };
    for (const Case& c : cases)
    {
        RayScene rays;
        rays.Add(TriangleMesh(c.corners));
        MeshRayHit hit;
        EXPECT_FALSE(rays.Ray(c.origin, c.direction, 100.0f, hit)) << c.what;
    }

    // Out-of-range indices and submeshes that are not walked.
    core::Ref<assets::StaticMesh> indexed = TriangleMesh(Quad());
    indexed->m_indices.Resize(6);
    const u32 indices[] = {0, 1, 99, 3, 4, 5};
    for (u32 i = 0; i < 6; ++i)
        indexed->m_indices.Set(i, indices[i]);
    RayScene rays;
    rays.Add(indexed);
    MeshRayHit hit;
    EXPECT_FALSE(rays.Ray(Float3(0.5f, -0.5f, 5), Float3(0, 0, -1), 100.0f, hit)) << "index past the vertices";
    EXPECT_TRUE(rays.Ray(Float3(-0.5f, 0.5f, 5), Float3(0, 0, -1), 100.0f, hit)) << "second triangle";
    const assets::Submesh skipped[] = {{3, 3, 0, 1}, {-3, 6, 0, 0}, {3, 0, 0, 0}};
    for (const assets::Submesh& submesh : skipped)
    {
        indexed->m_submeshes.Clear();
        indexed->m_submeshes.PushBack(submesh);
        EXPECT_FALSE(rays.Ray(Float3(-0.5f, 0.5f, 5), Float3(0, 0, -1), 100.0f, hit));
    }
    // A range running past the index list stops at the last whole triangle inside it.
    indexed->m_submeshes.Clear();
    indexed->m_submeshes.PushBack(assets::Submesh{3, 9, 0, 0});
    EXPECT_TRUE(rays.Ray(Float3(-0.5f, 0.5f, 5), Float3(0, 0, -1), 100.0f, hit));

    // A submesh range over an index list that ends inside a triangle: the partial triangle is not
    // formed (an entry past the end would read as vertex 0 and close it).
    core::Ref<assets::StaticMesh> partial = TriangleMesh(Quad());
    partial->m_indices.Resize(5);
    const u32 five[] = {0, 1, 2, 4, 5};
    for (u32 i = 0; i < 5; ++i)
        partial->m_indices.Set(i, five[i]);
    partial->m_submeshes.Clear();
    partial->m_submeshes.PushBack(assets::Submesh{0, 6, 0, 0});
    RayScene partialRays;
    partialRays.Add(partial);
    EXPECT_FALSE(partialRays.Ray(Float3(-0.5f, 0.5f, 5), Float3(0, 0, -1), 100.0f, hit)) << "partial triangle";
    EXPECT_TRUE(partialRays.Ray(Float3(0.5f, -0.5f, 5), Float3(0, 0, -1), 100.0f, hit)) << "the whole one";
}

TEST(RenderRayQuery, NormalsStayUnitAndPerpendicularUnderNonUniformScale)
{
    RayScene rays;
    // A slanted triangle: its plane is x + z = 0 in mesh space.
    std::vector<Float3> slanted = {{-1, -1, 1}, {1, -1, -1}, {0, 1, 0}};
    rays.Add(TriangleMesh(slanted), Float3(0, 0, 0), Float3(4, 1, 1));
    MeshRayHit hit;
    ASSERT_TRUE(rays.Ray(Float3(0, 0, 5), Float3(0, 0, -1), 100.0f, hit));
    EXPECT_NEAR(Float3::Length(hit.normal), 1.0f, 1e-5f);
    // World triangle corners: x scaled by 4; the normal is perpendicular to its edges.
    Float3 a(-4, -1, 1), b(4, -1, -1), c(0, 1, 0);
    EXPECT_NEAR(Float3::Dot(hit.normal, Float3::Sub(b, a)), 0.0f, 1e-5f);
    EXPECT_NEAR(Float3::Dot(hit.normal, Float3::Sub(c, a)), 0.0f, 1e-5f);
    EXPECT_GT(hit.normal.z, 0.0f);

    // A triangle too small for a face normal, met by a long direction (its determinant still
    // counts), reports a zero face normal.
    core::Ref<assets::StaticMesh> small = TriangleMesh({{0, 0, 0}, {1e-7f, 0, 0}, {0, 1e-7f, 0}});
    MeshTriangleHit triangle;
    ASSERT_TRUE(RayTestStaticMesh(*small, Float3(1e-8f, 1e-8f, 1), Float3(0, 0, -1e6f), 10.0f, triangle));
    EXPECT_EQ(Float3::LengthSquared(triangle.normal), 0.0f);
}

// What a hit reports is in world space: the position through the entity's transform, the normal
// through the inverse transpose (also under a rotation after a non-uniform scale) and turned
// towards the ray, and of two corners equally near the earlier one.
TEST(RenderRayQuery, HitsReportWorldPositionNormalAndNearestCorner)
{
    RayScene rays;
    rays.Add(TriangleMesh(Quad()), Float3(3, 0, 0));
    MeshRayHit hit;
    ASSERT_TRUE(rays.Ray(Float3(3.25f, 0.5f, -5), Float3(0, 0, 1), 100.0f, hit)) << "from behind the quad";
    EXPECT_NEAR(hit.position.x, 3.25f, 1e-6f);
    EXPECT_NEAR(hit.position.y, 0.5f, 1e-6f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-6f) << "the normal faces the ray";
    ASSERT_TRUE(rays.Ray(Float3(3, -0.5f, 5), Float3(0, 0, -1), 100.0f, hit));
    EXPECT_NEAR(hit.nearestVertex.x, 2.0f, 1e-6f) << "corners (2, -1) and (4, -1) tie: the first is kept";
    EXPECT_NEAR(hit.nearestVertex.y, -1.0f, 1e-6f);

    RayScene turned;
    const std::vector<Float3> slanted = {{-1, -1, 1}, {1, -1, -1}, {0, 1, 0}};
    const scene::EntityHandle e = turned.Add(TriangleMesh(slanted), Float3(), Float3(4, 1, 1),
                                             core::Quaternion::FromAxisAngle(Float3(0, 0, 1), 0.5f));
    ASSERT_TRUE(turned.Ray(Float3(0, 0, 5), Float3(0, 0, -1), 100.0f, hit));
    const core::Float4x4 world = turned.scene->ComputeWorldMatrix(e);
    auto toWorld = [&](Float3 p) {
        return Float3(p.x * world.m[0] + p.y * world.m[4] + p.z * world.m[8] + world.m[12],
                      p.x * world.m[1] + p.y * world.m[5] + p.z * world.m[9] + world.m[13],
                      p.x * world.m[2] + p.y * world.m[6] + p.z * world.m[10] + world.m[14]);
    };
    const Float3 a = toWorld(slanted[0]), b = toWorld(slanted[1]), c = toWorld(slanted[2]);
    EXPECT_NEAR(Float3::Length(hit.normal), 1.0f, 1e-5f);
    EXPECT_NEAR(Float3::Dot(hit.normal, Float3::Sub(b, a)), 0.0f, 1e-4f);
    EXPECT_NEAR(Float3::Dot(hit.normal, Float3::Sub(c, a)), 0.0f, 1e-4f);
}

TEST(RenderRayQuery, BoundsSlabs)
{
    core::AABB box(Float3(-1, -1, -1), Float3(1, 1, 1));
    EXPECT_TRUE(RayIntersectsBounds(Float3(0, 0, 5), Float3(0, 0, -1), box, 10.0f));
    EXPECT_FALSE(RayIntersectsBounds(Float3(0, 0, 5), Float3(0, 0, -1), box, 3.0f));
    EXPECT_FALSE(RayIntersectsBounds(Float3(2, 0, 5), Float3(0, 0, -1), box, 10.0f));
    EXPECT_FALSE(RayIntersectsBounds(Float3(0, 0, 5), Float3(0, 0, 1), box, 10.0f));
    EXPECT_TRUE(RayIntersectsBounds(Float3(0, 0, 0), Float3(1, 0, 0), box, 10.0f));
    // A direction component well above 1e-12 is a slab, however small: this ray enters the box.
    EXPECT_TRUE(RayIntersectsBounds(Float3(1.000001f, 0, 5), Float3(-1e-5f, 0, -1), box, 10.0f));

    // A mesh with invalid bounds is walked without the box test.
    RayScene rays;
    core::Ref<assets::StaticMesh> mesh = TriangleMesh(Quad());
    mesh->m_bounds = core::AABB(Float3(5, 5, 5), Float3(4, 4, 4));
    rays.Add(mesh);
    MeshRayHit hit;
    EXPECT_TRUE(rays.Ray(Float3(0.1f, 0.1f, 3), Float3(0, 0, -1), 100.0f, hit));
}
