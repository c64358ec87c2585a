#pragma once
// Cooked collision shapes: a small versioned blob of our own, written ahead of time from a point
// cloud (convex hull) or a triangle list (mesh), restored by the world when a body uses it.
//
// Blob layout (little-endian): kind byte (1 convex hull, 2 triangle mesh), version byte (1), then
//   hull: u32 point count, the points (3 x f32 each);
//   mesh: u32 vertex count, u32 triangle count, the vertices (3 x f32 each), then per triangle three
//         u32 vertex indices and its u32 value.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/AABB.h"
#include "Core/Math/Vector.h"

namespace physics
{
    struct BodyDesc;

    // The kind byte of a cooked blob.
    enum class CookedShapeKind : u8
    {
        ConvexHull = 1,
        TriangleMesh = 2,
    };

    // Appends the convex hull of the points (points closer than hullTolerance to the hull are
    // dropped) to blob; false for fewer than 4 points, a non-finite point or a flat cloud.
    bool CookConvexHull(const core::Array<core::Float3>& points, core::Array<u8>& blob, f32 hullTolerance);

    // Appends a triangle mesh; triangle i uses indices 3i..3i+2 and value triangleValues[i] (0 when
    // empty). False for no vertices or indices, an index count not a multiple of 3, a value count
    // other than the triangle count, an index past the vertices or a non-finite vertex.
    bool CookTriangleMesh(const core::Array<core::Float3>& vertices, core::Span<const u32> indices,
                          core::Span<const u32> triangleValues, core::Array<u8>& blob);

    // Appends every triangle corner of the cooked shape (hull faces or mesh triangles) to corners;
    // true when some were appended. Refuses blobs that do not read back whole.
    bool ReadCookedTriangles(core::Span<const u8> blob, core::Array<core::Float3>& corners);

    // Appends the corners of every triangle of the bodies' shapes whose bounds touch the box; returns
    // the number of bodies whose shape did not build.
    u32 CollectStaticTriangles(core::Span<const BodyDesc> bodies, const core::AABB& box,
                               core::Array<core::Float3>& corners);
} // namespace physics
