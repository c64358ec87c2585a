#pragma once
// Runtime meshes (rtti::geometry): StaticMesh and SkinnedMesh with their index data and
// submeshes, the conversions from and to the stored sources, and normal and tangent generation.

#include "Assets/MeshVertex.h"
#include "Core/Containers/Array.h"
#include "Core/Math/AABB.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"

namespace core
{
    struct Float4x4;
}

namespace assets
{
    class StaticMeshSource;
    class SkinnedMeshSource;

    // One drawable range of the index data.
    struct Submesh
    {
        i32 start = 0;     // first index
        i32 count = 0;     // index count
        i32 material = 0;  // material slot
        i32 primitive = 0; // the source's primitive code
    };

    // Indices in 16- or 32-bit little-endian form. Reads and writes at or past `count` are ignored.
    class MeshIndexData
    {
    public:
        // count = n; the bytes grow to n x width (never shrink); the cursor returns to 0.
        void Resize(u32 n);
        void Set(u32 i, u32 value);
        // 0 at or past the count.
        u32 Get(u32 i) const;
        // Set at the cursor and advance; ignored once the cursor reaches the count.
        void Append(u32 value);
        void AppendTriangle(u32 a, u32 b, u32 c);
        bool Is32Bit() const { return m_is32Bit; }
        // Switches the width; only valid while empty.
        void SetIs32Bit(bool is32Bit) { m_is32Bit = is32Bit; }
        u32 Width() const { return m_is32Bit ? 4u : 2u; }
        u32 Count() const { return m_count; }
        u64 ByteSize() const { return static_cast<u64>(Width()) * m_count; }
        // Null when the count is 0.
        const u8* Data() const { return m_count != 0 ? m_bytes.Data() : nullptr; }
        // count = 0, bytes kept.
        void Clear() { m_count = 0; m_cursor = 0; }

    private:
        core::Array<u8> m_bytes;
        u32 m_count = 0;
        u32 m_cursor = 0;
        bool m_is32Bit = true;
    };

    // A mesh the renderer draws: CPU data only. Ids come from a process-wide counter starting at 1.
    class StaticMesh : public core::Object
    {
        CORE_REFLECTED_OBJECT(StaticMesh, "rtti::geometry")

        StaticMesh();

        u64 Id() const { return m_id; }
        i32 Revision() const { return m_revision; }
        void BumpRevision() { ++m_revision; }
        const core::WideString& Name() const { return m_name; }
        u32 VertexCount() const { return static_cast<u32>(m_vertices.Size()); }
        u32 VertexBytes() const { return VertexCount() * 52u; }
        // Null when there are no vertices.
        const MeshVertex* VertexData() const { return m_vertices.IsEmpty() ? nullptr : m_vertices.Data(); }
        u32 IndexCount() const { return m_indices.Count(); }
        // Index count / 3 with indices, else vertex count / 3.
        u32 TriangleCount() const;
        // The submeshes of a level of detail; the base submeshes for level 0 and whenever the level
        // data does not cover the level.
        core::Span<const Submesh> SubmeshesForLod(u32 level) const;
        const core::AABB& Bounds() const { return m_bounds; }
        i32 LodCount() const { return m_lodCount; }
        core::Span<const f32> LodCoverage() const { return m_lodCoverage.AsSpan(); }

        virtual bool IsSkinned() const { return false; }
        virtual core::Span<const SkinWeights> SkinWeightsData() const { return {}; }
        // Skinned meshes only: the box of the bone boxes under the joints' matrices.
        virtual bool ComputeSkinnedBounds(core::Span<const core::Float4x4> matrices, core::AABB& out) const;
        // Empties every array (ids and revision kept), bounds empty, one level.
        virtual void Clear();

        // The zero box without vertices, else the box of every position.
        void ComputeBounds();
        // Smooth area-weighted normals; triangles with a corner past the vertex count are skipped.
        void ComputeNormals();
        // Tangents and bitangent signs from the uvs; triangles with a corner past the vertex count are skipped.
        void GenerateTangents();

        u64 m_id;
        i32 m_revision = 0;
        core::WideString m_name;
        core::Array<MeshVertex> m_vertices;
        MeshIndexData m_indices;
        core::Array<Submesh> m_submeshes;
        core::AABB m_bounds;
        i32 m_lodCount = 1;
        core::Array<Submesh> m_lodSubmeshes; // levels 1 .. lodCount - 1, each as many as m_submeshes
        core::Array<f32> m_lodCoverage;
    };

    // A static mesh with per-vertex skin weights, the skeleton index and one box per bone.
    class SkinnedMesh final : public StaticMesh
    {
        CORE_REFLECTED_OBJECT(SkinnedMesh, "rtti::geometry")

        i32 SkeletonIndex() const { return m_skeletonIndex; }
        u32 SkinWeightsBytes() const { return static_cast<u32>(m_skinWeights.Size()) * 24u; }
        const SkinWeights* SkinWeightsPointer() const { return m_skinWeights.IsEmpty() ? nullptr : m_skinWeights.Data(); }
        core::Span<const core::AABB> BoneBounds() const { return m_boneBounds.AsSpan(); }
        // For each joint, the box of the positions of the vertices it influences (weight > 0).
        void ComputeBoneBounds();

        bool IsSkinned() const override { return true; }
        core::Span<const SkinWeights> SkinWeightsData() const override { return m_skinWeights.AsSpan(); }
        // Matrices are column-major, translation in elements 12..14; false (box untouched) without
        // bone boxes or with fewer matrices than boxes.
        bool ComputeSkinnedBounds(core::Span<const core::Float4x4> matrices, core::AABB& out) const override;
        void Clear() override;

        core::Array<SkinWeights> m_skinWeights;
        i32 m_skeletonIndex = -1;
        core::Array<core::AABB> m_boneBounds;
    };

    // Fills an empty mesh from a source. Level data that does not fit and submeshes whose range
    // lies outside the indices are dropped.
    void BuildStaticMesh(const StaticMeshSource& source, StaticMesh& mesh);
    void BuildSkinnedMesh(const SkinnedMeshSource& source, SkinnedMesh& mesh);
    // The reverse; a SkinnedMesh into a SkinnedMeshSource also carries its skinning data.
    void ToSource(const StaticMesh& mesh, StaticMeshSource& source);

    // Tangents of plain vertices over (index count / 3) triangles; triangles naming a vertex past
    // the span are skipped.
    void GenerateTangents(core::Span<MeshVertex> vertices, core::Span<const u32> indices);
} // namespace assets
