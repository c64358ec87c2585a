/*
 * Turns mesh sources into meshes ready for use and back, and derives bounds, normals, tangents and
 * per-joint boxes from the vertices. BuildStaticMesh copies vertices and indices, keeps the
 * submesh ranges that fit and finishes with the bounds; BuildSkinnedMesh adds the weights and
 * joint boxes. Normals and tangents share one scheme: a visitor adds a contribution per triangle
 * to an array of sums, then one pass over the vertices finishes them. Tangents are built against
 * the normals, so those have to be there first.
 */
#include "Assets/StaticMesh.h"

#include "Assets/MeshSource.h"
#include "Core/Math/Float4x4.h"

#include <atomic>
#include <cstring>

namespace assets
{
    namespace
    {
        using core::AABB;
        using core::Float3;

        // Starts at 1, so the first mesh does not get the id 0. Being atomic, it lets meshes be
        // created on several threads without sharing a number.
        std::atomic<u64> g_nextMeshId{1};

        // Calls visit(c0, c1, c2) for every triangle of a mesh: the corners come from its index data
        // when it has indices, else they are the vertices 3t, 3t + 1, 3t + 2. The triangle count is
        // the index count / 3, so every corner read lies inside the index data; the index width is
        // chosen once, outside the loop.
        template <class Visit>
        void ForEachMeshTriangle(const StaticMesh& mesh, const Visit& visit)
        {
            u32 indexCount = mesh.IndexCount();
            if (indexCount == 0)
            {
                // Vertices left over after the last full triangle are ignored: 8 vertices make 2
                // triangles.
                for (u32 t = 0, n = mesh.VertexCount() / 3; t < n; ++t)
                    visit(3 * t, 3 * t + 1, 3 * t + 2);
                return;
            }
            const u8* bytes = mesh.m_indices.Data();
            u32 triangleCount = indexCount / 3;
            if (mesh.m_indices.Is32Bit())
            {
                for (u32 t = 0; t < triangleCount; ++t)
                {
                    u32 c[3];
                    // Copies three indices at once, as the byte array promises no alignment for
                    // u32. It relies on a little-endian host, since MeshIndexData::Set stores the
                    // low byte first.
                    std::memcpy(c, bytes + static_cast<usize>(t) * 12, 12);
                    visit(c[0], c[1], c[2]);
                }
                return;
            }
            for (u32 t = 0; t < triangleCount; ++t)
            {
                // Three 16-bit indices take 6 bytes and are put together from single bytes, low
                // byte first, as Set wrote them.
                const u8* p = bytes + static_cast<usize>(t) * 6;
                visit(static_cast<u32>(p[0] | (p[1] << 8)), static_cast<u32>(p[2] | (p[3] << 8)),
                      static_cast<u32>(p[4] | (p[5] << 8)));
            }
        }

        // The same over a plain span of u32 indices, (index count / 3) triangles.
        template <class Visit>
        void ForEachSpanTriangle(core::Span<const u32> indices, const Visit& visit)
        {
            const u32* data = indices.Data();
            for (usize t = 0, n = indices.Size() / 3; t < n; ++t)
                visit(data[3 * t], data[3 * t + 1], data[3 * t + 2]);
        }

        // Crosses n with the y axis, or with the x axis when n lies close to y, because nearly
        // parallel vectors give a cross product near zero. For n = (0, 1, 0) the result is (0, 0,
        // -1). A zero normal ends in the fixed (1, 0, 0).
        inline Float3 AnyPerpendicular(Float3 n)
        {
            Float3 v = core::Math::Abs(n.y) < 0.9f ? Float3::Cross(n, {0.0f, 1.0f, 0.0f})
                                                   : Float3::Cross(n, {1.0f, 0.0f, 0.0f});
            if (Float3::LengthSquared(v) <= 1e-4f)
                return {1.0f, 0.0f, 0.0f};
            return Float3::Normalized(v);
        }

        // Four floats worked lane by lane: each lane rounds exactly as the scalar operation would, so
        // sums, differences, products and quotients in it equal those of Float3; lane 3 stays 0.
        using Lane4 = f32 __attribute__((vector_size(16)));

        inline Lane4 Lanes(Float3 v) { return Lane4{v.x, v.y, v.z, 0.0f}; }
        inline f32 LengthSquared(Lane4 v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
        // Float3::Normalized of a vector whose squared length `s` is above 1e-12.
        inline Float3 Normalized(Lane4 v, f32 s)
        {
            Lane4 unit = v / core::Math::Sqrt(s);
            return {unit[0], unit[1], unit[2]};
        }

        // Adds the (area-weighted) face normal of one triangle to the sums of its corners.
        struct NormalSums
        {
            CORE_FORCEINLINE void operator()(u32 i0, u32 i1, u32 i2) const
            {
                // Index values come from mesh data and may exceed the vertex count. Such a
                // triangle is skipped as a whole, before anything is read or written.
                if (i0 >= count || i1 >= count || i2 >= count)
                    return;
                Float3 p0 = vs[i0].position;
                // The cross product is left at its full length, twice the area of the triangle,
                // and that is what makes larger faces count for more.
                Lane4 face = Lanes(Float3::Cross(Float3::Sub(vs[i1].position, p0), Float3::Sub(vs[i2].position, p0)));
                sums[i0] += face;
                sums[i1] += face;
                sums[i2] += face;
            }
            const MeshVertex* vs;
            usize count;
            Lane4* sums;
        };

        // The tangent and bitangent sums of one vertex.
        struct TangentSum
        {
            Lane4 tangent;
            Lane4 bitangent;
        };

        // Adds the tangent and bitangent of one triangle to the sums of its corners.
        struct TangentSums
        {
            CORE_FORCEINLINE void operator()(u32 i0, u32 i1, u32 i2) const
            {
                if (i0 >= count || i1 >= count || i2 >= count)
                    return;
                const MeshVertex& v0 = vs[i0];
                const MeshVertex& v1 = vs[i1];
                const MeshVertex& v2 = vs[i2];
                f32 du1 = v1.uv.x - v0.uv.x, dv1 = v1.uv.y - v0.uv.y;
                f32 du2 = v2.uv.x - v0.uv.x, dv2 = v2.uv.y - v0.uv.y;
                // Twice the signed area of the triangle in uv space. With uvs (0, 0), (1, 0) and
                // (0, 1) it is 1, and the formulas below reduce to tangent = e1 and bitangent =
                // e2. Mirrored uvs make it negative.
                f32 det = du1 * dv2 - du2 * dv1;
                // A triangle without a usable uv mapping adds (0, 0, 0), which leaves every sum as it
                // is (a sum that starts at +0 is never -0), so it is passed over.
                if (!(core::Math::Abs(det) > 1e-4f))
                    return;
                f32 r = 1.0f / det;
                Lane4 p0 = Lanes(v0.position);
                Lane4 e1 = Lanes(v1.position) - p0, e2 = Lanes(v2.position) - p0;
                Lane4 tangent = (e1 * dv2 - e2 * dv1) * r, bitangent = (e2 * du1 - e1 * du2) * r;
                sums[i0].tangent += tangent;
                sums[i0].bitangent += bitangent;
                sums[i1].tangent += tangent;
                sums[i1].bitangent += bitangent;
                sums[i2].tangent += tangent;
                sums[i2].bitangent += bitangent;
            }
            const MeshVertex* vs;
            usize count;
            TangentSum* sums;
        };

        // The shared tangent pass; forEachTriangle(visit) calls visit(c0, c1, c2) for every triangle.
        template <class ForEachTriangle>
        void Tangents(core::Span<MeshVertex> vertices, ForEachTriangle forEachTriangle)
        {
            usize count = vertices.Size();
            // One array holds both accumulators of a vertex side by side, zero to start.
            core::Array<TangentSum> sumArray;
            sumArray.Resize(count);
            MeshVertex* vs = vertices.Data();
            TangentSum* sums = sumArray.Data();
            forEachTriangle(TangentSums{vs, count, sums});
            for (usize i = 0; i < count; ++i)
            {
                MeshVertex& v = vs[i];
                Float3 n = v.normal;
                Lane4 sum = sums[i].tangent;
                Float3 tangent;
                bool fromSum = false;
                if (LengthSquared(sum) > 1e-4f)
                {
                    // Removes the part of the sum that lies along the normal. With n = (0, 0, 1)
                    // and a sum of (3, 0, 4) the dot product is 4, which leaves (3, 0, 0) and the
                    // tangent (1, 0, 0).
                    Lane4 orthogonal = sum - Lanes(n) * (n.x * sum[0] + n.y * sum[1] + n.z * sum[2]);
                    f32 s = LengthSquared(orthogonal);
                    // A second test is needed because a long sum may run almost along the normal
                    // and leave nearly nothing once that part is gone.
                    if (s > 1e-4f)
                    {
                        tangent = Normalized(orthogonal, s);
                        fromSum = true;
                    }
                }
                // Vertices without a usable uv direction still get a tangent at right angles to
                // the normal, so the three axes stay independent.
                if (!fromSum)
                    tangent = AnyPerpendicular(n);
                v.tangent = tangent;
                Float3 b{sums[i].bitangent[0], sums[i].bitangent[1], sums[i].bitangent[2]};
                // Only the side of the bitangent is stored; its direction follows from cross(n,
                // tangent) times this sign. Mirrored uvs give -1, and a zero sum gives 1.
                v.bitangentSign = Float3::Dot(Float3::Cross(n, tangent), b) < 0.0f ? -1.0f : 1.0f;
            }
        }

        // Reads whole records only: a remainder shorter than one record is dropped. The copy also
        // frees the blob from any alignment needs of T, and it is left out for a count of 0, when
        // the pointers may be null.
        template <class T>
        void CopyRecords(core::Array<T>& out, const core::Array<u8>& blob)
        {
            usize count = blob.Size() / sizeof(T);
            out.Resize(count);
            if (count != 0)
                std::memcpy(static_cast<void*>(out.Data()), blob.Data(), count * sizeof(T));
        }

        // The reverse of CopyRecords. The bytes are the records exactly as they lie in memory, so
        // both ends must agree on the layout of T.
        template <class T>
        void CopyBytes(core::Array<u8>& out, const core::Array<T>& records)
        {
            out.Resize(records.Size() * sizeof(T));
            if (!records.IsEmpty())
                std::memcpy(out.Data(), static_cast<const void*>(records.Data()), records.Size() * sizeof(T));
        }

        // The sum is taken in 64 bits, because a start of 2147483647 plus a count of 1 would
        // overflow an i32. An empty range may start right at the end.
        bool RangeInside(i32 start, i32 count, u32 indexCount)
        {
            return start >= 0 && count >= 0 && static_cast<i64>(start) + count <= static_cast<i64>(indexCount);
        }
    } // namespace

    // ---- index data

    void MeshIndexData::Resize(u32 n)
    {
        m_count = n;
        usize bytes = static_cast<usize>(n) * Width();
        if (bytes > m_bytes.Size())
            m_bytes.Resize(bytes);
        m_cursor = 0;
    }

    // Stores the low byte first on any host. In 16-bit mode only the lower half is kept, so 70000
    // would be stored as 4464; larger values need 32-bit mode. An index past the count is ignored.
    void MeshIndexData::Set(u32 i, u32 value)
    {
        if (i >= m_count)
            return;
        u8* p = m_bytes.Data() + static_cast<usize>(i) * Width();
        p[0] = static_cast<u8>(value);
        p[1] = static_cast<u8>(value >> 8);
        if (m_is32Bit)
        {
            p[2] = static_cast<u8>(value >> 16);
            p[3] = static_cast<u8>(value >> 24);
        }
    }

    // Returns 0 past the end, which looks the same as a stored index 0, so callers that care
    // compare with the count first.
    u32 MeshIndexData::Get(u32 i) const
    {
        if (i >= m_count)
            return 0;
        const u8* p = m_bytes.Data() + static_cast<usize>(i) * Width();
        u32 value = p[0] | (static_cast<u32>(p[1]) << 8);
        if (m_is32Bit)
            value |= (static_cast<u32>(p[2]) << 16) | (static_cast<u32>(p[3]) << 24);
        return value;
    }

    // Fills the slots that Resize has made and never adds any; once the cursor reaches the count,
    // further values are dropped.
    void MeshIndexData::Append(u32 value)
    {
        if (m_cursor >= m_count)
            return;
        Set(m_cursor++, value);
    }

    // The corners are appended one by one, so with a count of 4 a second triangle would store only
    // its first corner.
    void MeshIndexData::AppendTriangle(u32 a, u32 b, u32 c)
    {
        Append(a);
        Append(b);
        Append(c);
    }

    // ---- static mesh

    void StaticMesh::DescribeType(core::TypeBuilder<StaticMesh>& type) { type.Base<core::Object>(); }

    // Relaxed order is enough, since the ids only have to differ and no other data is published
    // through the counter.
    StaticMesh::StaticMesh() : m_id(g_nextMeshId.fetch_add(1, std::memory_order_relaxed)) {}

    // Follows the same rule as ForEachMeshTriangle, so the number agrees with the triangles
    // actually visited.
    u32 StaticMesh::TriangleCount() const { return IndexCount() != 0 ? IndexCount() / 3 : VertexCount() / 3; }

    // Level 0 is m_submeshes; the levels above it lie one after another in m_lodSubmeshes, with as
    // many entries each as level 0. The span views the mesh's own arrays and ends with the next
    // change to them.
    core::Span<const Submesh> StaticMesh::SubmeshesForLod(u32 level) const
    {
        usize s = m_submeshes.Size();
        if (level > 0 && m_lodCount > 1 && s > 0)
        {
            u32 last = static_cast<u32>(m_lodCount - 1);
            // Levels past the last one use the last. With 2 submeshes and 3 levels, level 1 starts
            // at entry 0, level 2 at entry 2, and level 7 reads like level 2. If the table is too
            // short, level 0 is returned.
            u32 k = level < last ? level : last;
            usize e = s * (k - 1);
            if (m_lodSubmeshes.Size() >= e + s)
                return core::Span<const Submesh>(m_lodSubmeshes.Data() + e, s);
        }
        return m_submeshes.AsSpan();
    }

    // A mesh without joints has no posed bounds: it returns false and leaves out as it was.
    bool StaticMesh::ComputeSkinnedBounds(core::Span<const core::Float4x4> matrices, core::AABB& out) const
    {
        static_cast<void>(matrices);
        static_cast<void>(out);
        return false;
    }

    // Empties the contents but leaves m_id alone, so the mesh keeps its identity when it is filled
    // again.
    void StaticMesh::Clear()
    {
        m_name = core::WideString();
        m_vertices.Clear();
        m_indices.Clear();
        m_submeshes.Clear();
        m_lodSubmeshes.Clear();
        m_lodCoverage.Clear();
        m_bounds = AABB::Empty();
        m_lodCount = 1;
    }

    void StaticMesh::ComputeBounds()
    {
        if (m_vertices.IsEmpty())
        {
            m_bounds = AABB();
            return;
        }
        // The box has to start empty: beginning with a default one could draw a point into the
        // bounds that no vertex has.
        m_bounds = AABB::Empty();
        for (const MeshVertex& v : m_vertices)
            m_bounds.Expand(v.position);
    }

    void StaticMesh::ComputeNormals()
    {
        usize count = m_vertices.Size();
        MeshVertex* vs = m_vertices.Data();
        // The sums gather in a compact array (zero to start) rather than in the vertices, so the
        // scattered additions touch a quarter of the memory and the vertices are written once.
        core::Array<Lane4> sumArray;
        sumArray.Resize(count);
        Lane4* sums = sumArray.Data();
        ForEachMeshTriangle(*this, NormalSums{vs, count, sums});
        for (usize i = 0; i < count; ++i)
        {
            // Vertices that no triangle uses, or whose faces cancel out, have a sum near zero that
            // cannot be normalized, so they point up along y.
            f32 s = LengthSquared(sums[i]);
            vs[i].normal = s > 1e-4f ? Normalized(sums[i], s) : Float3(0.0f, 1.0f, 0.0f);
        }
    }

    void StaticMesh::GenerateTangents()
    {
        Tangents(m_vertices.AsSpan(), [this](const TangentSums& visit) { ForEachMeshTriangle(*this, visit); });
    }

    // The same pass for vertices and indices held outside a mesh. Triangles with an index past the
    // vertex span add nothing.
    void GenerateTangents(core::Span<MeshVertex> vertices, core::Span<const u32> indices)
    {
        Tangents(vertices, [indices](const TangentSums& visit) { ForEachSpanTriangle(indices, visit); });
    }

    // ---- skinned mesh

    void SkinnedMesh::DescribeType(core::TypeBuilder<SkinnedMesh>& type) { type.Base<StaticMesh>(); }

    // Builds one box per joint around the vertices it moves, in the space the positions are stored
    // in. It must run again when positions or weights change. Without exactly one weight record
    // per vertex, no boxes are kept.
    void SkinnedMesh::ComputeBoneBounds()
    {
        m_boneBounds.Clear();
        if (m_skinWeights.Size() != m_vertices.Size() || m_skinWeights.IsEmpty())
            return;
        for (usize i = 0; i < m_vertices.Size(); ++i)
        {
            const SkinWeights& w = m_skinWeights[i];
            for (u32 k = 0; k < 4; ++k)
            {
                // A joint with no weight has no pull on the vertex, so its box is not widened; a
                // NaN weight is passed over too.
                if (!(w.weights[k] > 0.0f))
                    continue;
                usize joint = w.joints[k];
                // The array grows up to the highest joint in use. If the first vertex hangs on
                // joint 3 alone, four boxes appear and the first three stay empty.
                while (m_boneBounds.Size() <= joint)
                    m_boneBounds.PushBack(AABB::Empty());
                m_boneBounds[joint].Expand(m_vertices[i].position);
            }
        }
    }

    // Moves each joint's box by its matrix and joins the results, without touching the vertices. A
    // skinned position is a weighted mean of points inside those boxes, so the bounds hold it as
    // long as its weights add up to 1. The matrices must lead straight from the stored positions
    // to the posed ones.
    bool SkinnedMesh::ComputeSkinnedBounds(core::Span<const core::Float4x4> matrices, core::AABB& out) const
    {
        if (m_boneBounds.IsEmpty() || matrices.Size() < m_boneBounds.Size())
            return false;
        out = AABB::Empty();
        for (usize j = 0; j < m_boneBounds.Size(); ++j)
        {
            const AABB& box = m_boneBounds[j];
            // Joints that move no vertex have an empty box, and transforming one would put
            // meaningless corners into the result.
            if (!box.IsValid())
                continue;
            const f32* m = matrices[j].m;
            Float3 c = box.Center(), e = box.Extents();
            // The matrix is stored by columns with the translation in elements 12 to 14; the
            // translation moves the centre but not the extents.
            Float3 center(m[0] * c.x + m[4] * c.y + m[8] * c.z + m[12], m[1] * c.x + m[5] * c.y + m[9] * c.z + m[13],
                          m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14]);
            auto a = [](f32 v) { return core::Math::Abs(v); };
            // Absolute values give the half size of the upright box around the turned one. A
            // quarter turn about z takes extents (1, 2, 3) to (2, 1, 3).
            Float3 extent(a(m[0]) * e.x + a(m[4]) * e.y + a(m[8]) * e.z, a(m[1]) * e.x + a(m[5]) * e.y + a(m[9]) * e.z,
                          a(m[2]) * e.x + a(m[6]) * e.y + a(m[10]) * e.z);
            out.Expand(Float3::Sub(center, extent));
            out.Expand(Float3::Add(center, extent));
        }
        return out.IsValid();
    }

    void SkinnedMesh::Clear()
    {
        StaticMesh::Clear();
        m_skinWeights.Clear();
        m_boneBounds.Clear();
        m_skeletonIndex = -1;
    }

    // ---- conversions

    void BuildStaticMesh(const StaticMeshSource& source, StaticMesh& mesh)
    {
        mesh.m_name = source.name;
        CopyRecords(mesh.m_vertices, source.vertexBlob);
        u32 indexCount = static_cast<u32>(source.indexData.Size());
        // The width has to be set before Resize, which uses it to work out the number of bytes.
        mesh.m_indices.SetIs32Bit(true);
        mesh.m_indices.Resize(indexCount);
        for (u32 i = 0; i < indexCount; ++i)
            mesh.m_indices.Set(i, source.indexData[i]);

        // Submeshes whose range lies outside the indices would send readers past the index data.
        mesh.m_submeshes.Clear();
        for (usize i = 0; i < source.subStart.Size(); ++i)
        {
            Submesh sub;
            sub.start = source.subStart[i];
            // The parallel arrays may be shorter than subStart; missing entries count as 0, so a
            // missing count makes an empty submesh.
            sub.count = i < source.subCount.Size() ? source.subCount[i] : 0;
            sub.material = i < source.subMaterial.Size() ? source.subMaterial[i] : 0;
            sub.primitive = i < source.subPrim.Size() ? source.subPrim[i] : 0;
            if (RangeInside(sub.start, sub.count, indexCount))
                mesh.m_submeshes.PushBack(sub);
        }

        mesh.m_lodCount = 1;
        mesh.m_lodSubmeshes.Clear();
        mesh.m_lodCoverage.Clear();
        usize s = mesh.m_submeshes.Size();
        // The levels are taken all together or not at all. Each must match the submeshes one to
        // one, so a single submesh dropped above rules them out. With 3 levels and 2 submeshes,
        // lodStart and lodIndexCount need 4 entries each and lodCoverage 3.
        bool levelsFit = source.lodCount > 1 && s > 0 && s == source.subStart.Size() &&
                         source.lodCount <= 0x7FFFFFFFu &&
                         source.lodStart.Size() == static_cast<u64>(source.lodCount - 1) * s &&
                         source.lodIndexCount.Size() == source.lodStart.Size() &&
                         source.lodCoverage.Size() == source.lodCount;
        for (usize i = 0; levelsFit && i < source.lodStart.Size(); ++i)
            levelsFit = RangeInside(source.lodStart[i], source.lodIndexCount[i], indexCount);
        if (levelsFit)
        {
            mesh.m_lodCount = static_cast<i32>(source.lodCount);
            mesh.m_lodCoverage = source.lodCoverage;
            mesh.m_lodSubmeshes.Reserve(source.lodStart.Size());
            for (usize i = 0; i < source.lodStart.Size(); ++i)
            {
                // Levels store only ranges and borrow material and primitive from the submesh in
                // the same place: with s = 2, entry 3 is submesh 1 of level 2.
                const Submesh& base = mesh.m_submeshes[i % s];
                mesh.m_lodSubmeshes.PushBack({source.lodStart[i], source.lodIndexCount[i], base.material, base.primitive});
            }
        }
        mesh.ComputeBounds();
    }

    // Vertices and weights must both be in place before the joint boxes are computed. If their
    // numbers differ, the boxes stay empty and ComputeSkinnedBounds returns false.
    void BuildSkinnedMesh(const SkinnedMeshSource& source, SkinnedMesh& mesh)
    {
        BuildStaticMesh(source, mesh);
        CopyRecords(mesh.m_skinWeights, source.skinningBlob);
        mesh.ComputeBoneBounds();
        mesh.m_skeletonIndex = source.skeletonIndex;
    }

    // The way back from BuildStaticMesh. The lists filled by PushBack are cleared first, so a
    // source object can be used again without keeping old entries.
    void ToSource(const StaticMesh& mesh, StaticMeshSource& source)
    {
        source.name = mesh.m_name;
        CopyBytes(source.vertexBlob, mesh.m_vertices);
        source.indexData.Resize(mesh.IndexCount());
        for (u32 i = 0; i < mesh.IndexCount(); ++i)
            source.indexData[i] = mesh.m_indices.Get(i);
        source.subStart.Clear();
        source.subCount.Clear();
        source.subMaterial.Clear();
        source.subPrim.Clear();
        for (const Submesh& sub : mesh.m_submeshes)
        {
            source.subStart.PushBack(sub.start);
            source.subCount.PushBack(sub.count);
            source.subMaterial.PushBack(sub.material);
            source.subPrim.PushBack(static_cast<u8>(sub.primitive));
        }
        // A source has at least one level, so a count of 0 or less is written as 1.
        source.lodCount = mesh.m_lodCount > 0 ? static_cast<u32>(mesh.m_lodCount) : 1u;
        source.lodStart.Clear();
        source.lodIndexCount.Clear();
        for (const Submesh& sub : mesh.m_lodSubmeshes)
        {
            source.lodStart.PushBack(sub.start);
            source.lodIndexCount.PushBack(sub.count);
        }
        source.lodCoverage = mesh.m_lodCoverage;
        const SkinnedMesh* skinned = core::Cast<SkinnedMesh>(&mesh);
        SkinnedMeshSource* skinnedSource = core::Cast<SkinnedMeshSource>(&source);
        // Weights and skeleton index are written only when both sides are skinned; otherwise just
        // the static part is carried over.
        if (skinned != nullptr && skinnedSource != nullptr)
        {
            CopyBytes(skinnedSource->skinningBlob, skinned->m_skinWeights);
            skinnedSource->skeletonIndex = skinned->m_skeletonIndex;
        }
    }
} // namespace assets
