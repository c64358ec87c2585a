// The mesh storage's ray query: every live mesh component's triangles, in its entity's local space,
// nearest hit kept. Nothing here allocates.

#include "Render/Components/RenderStorages.h"

#include "Scene/Scene.h"

#include <cmath>

namespace render
{
    namespace
    {
        // One threshold for three different quantities: a squared length, a triangle determinant
        // and a slab direction component. As a squared length it corresponds to a length of 1e-6.
        constexpr f32 kEpsilon = 1e-12f;

        using core::Float3;

        // Unit vector; (0, 1, 0) for a zero (or NaN) length, (0, 0, 0) for a vanishing one.
        Float3 NormalizeRule(Float3 v)
        {
            f32 s = Float3::LengthSquared(v);
            // The negated comparison also catches NaN, which fails every ordered comparison; `s <=
            // 0.0f` would let it through to the division.
            if (!(s > 0.0f))
                return Float3(0.0f, 1.0f, 0.0f);
            if (s <= kEpsilon)
                return Float3();
            f32 length = std::sqrt(s);
            return Float3(v.x / length, v.y / length, v.z / length);
        }

        // Row vector times matrix, with the translation in m[12] to m[14]. There is no divide by
        // w, so the matrix must be affine.
        Float3 TransformPoint(const Float3& p, const core::Float4x4& m)
        {
            return Float3(p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                          p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                          p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]);
        }

        // Leaves out the translation and does not renormalise. The length must survive so that a
        // ray parameter t means the same in local and world space: under a scale of 2, world
        // direction (1, 0, 0) becomes (0.5, 0, 0), and a surface 5 local units away gives t = 10,
        // its world distance.
        Float3 TransformDirection(const Float3& d, const core::Float4x4& m)
        {
            return Float3(d.x * m.m[0] + d.y * m.m[4] + d.z * m.m[8], d.x * m.m[1] + d.y * m.m[5] + d.z * m.m[9],
                          d.x * m.m[2] + d.y * m.m[6] + d.z * m.m[10]);
        }

        // State carried across all submeshes of one mesh test. `best` starts as the distance limit
        // and shrinks with each accepted hit; `out` is written only on a hit.
        struct TriangleWalk
        {
            const assets::StaticMesh* mesh;
            Float3 origin;
            Float3 direction;
            bool indexed;
            f32 best;
            bool hit;
            MeshTriangleHit* out;
        };

        Float3 Position(const assets::StaticMesh& mesh, u32 vertex)
        {
            const assets::MeshVertex& v = mesh.VertexData()[vertex];
            return Float3(v.position.x, v.position.y, v.position.z);
        }

        // Möller-Trumbore test over consecutive corner triples. `first` and `count` are in indices
        // for an indexed mesh, otherwise in vertices.
        void RayTestTriangles(TriangleWalk& walk, u64 first, u64 count)
        {
            const assets::StaticMesh& mesh = *walk.mesh;
            u64 total = walk.indexed ? mesh.IndexCount() : mesh.VertexCount();
            u32 vertexCount = mesh.VertexCount();
            // An incomplete last triple is dropped: a count of 7 tests the triples at 0 and 3
            // only.
            for (u64 c = first; c + 2 < first + count; c += 3)
            {
                // A submesh range may reach past the data; c only grows, so nothing later could
                // fit either.
                if (c + 2 >= total)
                    break;
                u32 corners[3];
                for (u32 k = 0; k < 3; ++k)
                    corners[k] = walk.indexed ? mesh.m_indices.Get(static_cast<u32>(c + k)) : static_cast<u32>(c + k);
                // A bad index costs only its own triangle, whereas the range check above ends the
                // walk.
                if (corners[0] >= vertexCount || corners[1] >= vertexCount || corners[2] >= vertexCount)
                    continue;
                Float3 a = Position(mesh, corners[0]);
                Float3 b = Position(mesh, corners[1]);
                Float3 cc = Position(mesh, corners[2]);
                Float3 e1 = Float3::Sub(b, a);
                Float3 e2 = Float3::Sub(cc, a);
                Float3 p = Float3::Cross(walk.direction, e2);
                f32 det = Float3::Dot(e1, p);
                // Rejects rays parallel to the plane, degenerate triangles and NaN. The sign of
                // det is not tested, so both faces can be hit.
                if (!(std::fabs(det) >= kEpsilon))
                    continue;
                f32 r = 1.0f / det;
                Float3 s = Float3::Sub(walk.origin, a);
                f32 u = Float3::Dot(s, p) * r;
                // u is the hit's weight on corner b and v, below, its weight on cc; a gets 1 - u -
                // v.
                if (!(u >= 0.0f && u <= 1.0f))
                    continue;
                Float3 q = Float3::Cross(s, e1);
                f32 v = Float3::Dot(walk.direction, q) * r;
                if (!(v >= 0.0f && u + v <= 1.0f))
                    continue;
                f32 t = Float3::Dot(e2, q) * r;
                // Strictly less, so of two equal hits the first one found stays, and a hit exactly
                // at the distance limit does not count.
                if (!(t >= 0.0f && t < walk.best))
                    continue;
                walk.best = t;
                walk.hit = true;
                MeshTriangleHit& out = *walk.out;
                out.t = t;
                out.point = Float3::Add(walk.origin, Float3::Mul(walk.direction, t));
                Float3 normal = NormalizeRule(Float3::Cross(e1, e2));
                // Turns the normal against the ray, whatever the winding order.
                if (Float3::Dot(normal, walk.direction) > 0.0f)
                    normal = Float3::Neg(normal);
                out.normal = normal;
                out.corners[0] = a;
                out.corners[1] = b;
                out.corners[2] = cc;
            }
        }

        // Narrows [tMin, tMax] by one axis' slab; false when the ray misses it.
        bool Slab(f32 origin, f32 direction, f32 min, f32 max, f32& tMin, f32& tMax)
        {
            // A near-parallel ray never crosses this slab's planes, so the interval stays as it is
            // and only the origin's position decides; this also avoids dividing by zero.
            if (std::fabs(direction) < kEpsilon)
                return min <= origin && origin <= max;
            f32 t1 = (min - origin) / direction;
            f32 t2 = (max - origin) / direction;
            // A negative direction meets the max plane first: origin 5, direction -1 and slab 0 to
            // 2 give 5 and 3, swapped to 3 and 5.
            if (t1 > t2)
            {
                f32 swap = t1;
                t1 = t2;
                t2 = swap;
            }
            tMin = t1 > tMin ? t1 : tMin;
            tMax = t2 < tMax ? t2 : tMax;
            return !(tMin > tMax);
        }

        struct MeshRayQuery
        {
            scene::Scene* scene;
            const RayEntityFilter* filter;
            const Float3* origin;
            const Float3* direction;
            f32* best;
            bool* hit;
            MeshRayHit* out;
        };

        void RayTestMeshComponent(MeshRayQuery& query, const MeshComponent& record, scene::EntityHandle entity)
        {
            const assets::StaticMesh* mesh = record.mesh.Get();
            if (mesh == nullptr || mesh->VertexCount() == 0 || !query.scene->IsActiveSelf(entity))
                return;
            // An unset filter accepts every entity.
            if (*query.filter && !(*query.filter)(entity))
                return;
            core::Float4x4 world = query.scene->ComputeWorldMatrix(entity);
            core::Float4x4 inverse = core::Float4x4::Inverse(world);
            Float3 origin = TransformPoint(*query.origin, inverse);
            Float3 direction = TransformDirection(*query.direction, inverse);
            // The limit is the best hit so far, so boxes beyond it are skipped without touching
            // their triangles. A mesh with invalid bounds goes straight to the triangle test.
            if (mesh->Bounds().IsValid() && !RayIntersectsBounds(origin, direction, mesh->Bounds(), *query.best))
                return;
            MeshTriangleHit hit;
            if (!RayTestStaticMesh(*mesh, origin, direction, *query.best, hit))
                return;
            *query.best = hit.t;
            *query.hit = true;
            MeshRayHit& out = *query.out;
            out.entity = entity;
            // Counted in lengths of the query direction, so it is a world distance only when that
            // direction is a unit vector.
            out.distance = hit.t;
            out.position = TransformPoint(hit.point, world);
            const f32* n = &hit.normal.x;
            f32 normal[3];
            // Multiplies by the inverse transpose, which keeps the normal perpendicular under
            // non-uniform scale. With x scaled by 2, (0.707, 0.707, 0) becomes (0.354, 0.707, 0),
            // normalised below to (0.447, 0.894, 0).
            for (u32 k = 0; k < 3; ++k)
                normal[k] = n[0] * inverse.m[k * 4 + 0] + n[1] * inverse.m[k * 4 + 1] + n[2] * inverse.m[k * 4 + 2];
            out.normal = NormalizeRule(Float3(normal[0], normal[1], normal[2]));
            f32 nearest = 0.0f;
            for (u32 k = 0; k < 3; ++k)
            {
                // Corners are compared in world space, since a non-uniform scale can change which
                // one is nearest.
                Float3 corner = TransformPoint(hit.corners[k], world);
                f32 d = Float3::LengthSquared(Float3::Sub(corner, out.position));
                if (k == 0 || d < nearest)
                {
                    nearest = d;
                    out.nearestVertex = corner;
                }
            }
        }
    } // namespace

    bool RayIntersectsBounds(const Float3& origin, const Float3& direction, const core::AABB& box, f32 maxDistance)
    {
        // Starting at 0 ignores boxes behind the origin, while an origin inside the box counts as
        // a hit.
        f32 tMin = 0.0f;
        f32 tMax = maxDistance;
        return Slab(origin.x, direction.x, box.min.x, box.max.x, tMin, tMax) &&
               Slab(origin.y, direction.y, box.min.y, box.max.y, tMin, tMax) &&
               Slab(origin.z, direction.z, box.min.z, box.max.z, tMin, tMax);
    }

    bool RayTestStaticMesh(const assets::StaticMesh& mesh, const Float3& origin, const Float3& direction,
                           f32 maxDistance, MeshTriangleHit& out)
    {
        TriangleWalk walk{&mesh, origin, direction, mesh.IndexCount() != 0, maxDistance, false, &out};
        if (mesh.m_submeshes.IsEmpty())
        {
            RayTestTriangles(walk, 0, walk.indexed ? mesh.IndexCount() : mesh.VertexCount());
            return walk.hit;
        }
        for (const assets::Submesh& submesh : mesh.m_submeshes)
        {
            // Negative starts must go before the cast to u64, where -1 would become a huge offset.
            if (submesh.primitive != 0 || submesh.start < 0 || submesh.count <= 0)
                continue;
            RayTestTriangles(walk, static_cast<u64>(submesh.start), static_cast<u64>(submesh.count));
        }
        return walk.hit;
    }

    bool MeshStorage::RayTest(scene::Scene* scene, const Float3& origin, const Float3& direction, f32 maxDistance,
                              const RayEntityFilter& filter, MeshRayHit& out)
    {
        if (scene == nullptr)
            return false;
        f32 best = maxDistance;
        bool hit = false;
        MeshRayQuery query{scene, &filter, &origin, &direction, &best, &hit, &out};
        // `best` is shared by all components, so the result is the nearest hit whatever the
        // visiting order; `out` stays untouched on a miss.
        ForEach([&query](MeshComponent& record, scene::EntityHandle entity) { RayTestMeshComponent(query, record, entity); });
        return hit;
    }
} // namespace render
