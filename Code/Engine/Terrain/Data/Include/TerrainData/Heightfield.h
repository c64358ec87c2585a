#pragma once
// Heightfield (rtti::heightfield): the terrain's square grid of 16-bit height samples with one
// hole byte per sample, centred on the terrain's local origin, and the geometric queries on it.
// Queries take heightfield-local X and Z in world units; grid coordinates are clamped to the edge.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Vector.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"

namespace terrain
{
    // Samples of grid point (x, z) at z * size + x; raw 0 is minY, 65535 is maxY.
    class Heightfield final : public core::Object
    {
        CORE_REFLECTED_OBJECT(Heightfield, "rtti::heightfield")

        // The empty heightfield (size 0) that a failed import yields.
        Heightfield();
        // A flat field at minY without holes; sizes below 0 count as 0.
        Heightfield(i32 size, core::Float2 worldSize, f32 minY, f32 maxY);

        i32 Size() const { return m_size; }
        core::Float2 WorldSize() const { return m_worldSize; }
        f32 MinY() const { return m_minY; }
        f32 MaxY() const { return m_maxY; }
        u64 Id() const { return m_id; }
        u64 Revision() const { return m_revision; }
        u32 HoleCount() const { return m_holeCount; }
        bool IsEmpty() const { return m_size <= 0; }
        bool HasHoles() const { return m_holeCount != 0; }
        // The one edit that advances the revision; consumers rebuild what they derived.
        void MarkChanged() { ++m_revision; }

        core::Span<const u16> Heights() const { return m_heights.AsSpan(); }
        core::Span<u16> MutableHeights() { return m_heights.AsSpan(); }
        // The samples as the little-endian bytes the "heights" sidecar holds.
        core::Span<const u8> HeightBytes() const;
        core::Span<const u8> Holes() const { return m_holes.AsSpan(); }

        // z * size + x with both clamped to 0..size - 1 (0 for an empty field).
        usize SampleIndex(i32 x, i32 z) const;
        u16 RawHeight(i32 x, i32 z) const;
        void SetRawHeight(i32 x, i32 z, u16 value);
        f32 HeightAt(i32 x, i32 z) const { return DecodeHeight(static_cast<f32>(RawHeight(x, z))); }
        bool IsHole(i32 x, i32 z) const;
        void SetHole(i32 x, i32 z, bool hole);
        // Every non-zero byte becomes a hole (0xFF); false and no change when the length differs.
        bool SetHoles(core::Span<const u8> holes);

        f32 DecodeHeight(f32 raw) const;
        // Clamped to the range, rounded half away from zero; 0 when maxY <= minY or y is no number.
        u16 EncodeHeight(f32 y) const;

        core::Float2 LocalToGrid(f32 x, f32 z) const;
        core::Float2 GridToLocal(f32 gx, f32 gz) const;
        // The cell under the point, clamped to 0..size - 2 on both axes.
        void CellAt(f32 x, f32 z, i32& ix, i32& iz) const;

        // Bilinear over the raw samples, decoded once; 0 for an empty field.
        f32 SampleHeight(f32 x, f32 z) const;
        // Central differences one sample spacing apart; (0, 1, 0) for an empty field.
        core::Float3 Normal(f32 x, f32 z) const;
        // Whether any of the cell's four corner samples is a hole.
        bool IsHoleCell(i32 ix, i32 iz) const;
        // Inclusive sample rectangle, bounds clamped.
        bool AnyHoleIn(i32 minX, i32 minZ, i32 maxX, i32 maxZ) const;
        // Smallest and largest sample of the inclusive rectangle, decoded; an empty rectangle
        // gives min = maxY and max = minY.
        void HeightRange(i32 minX, i32 minZ, i32 maxX, i32 maxZ, f32& outMin, f32& outMax) const;
        // Distance along the normalised direction to the first surface crossing not over a hole
        // cell; false for no hit, a zero or non-finite direction, or a non-finite origin.
        bool Raycast(core::Float3 origin, core::Float3 direction, f32& distance) const;
        // The same with holes counted as solid ground.
        bool RaycastIgnoringHoles(core::Float3 origin, core::Float3 direction, f32& distance) const;

        // The most march steps one ray takes, whatever the field's proportions.
        static constexpr u64 kMaxMarchSteps = u64(1) << 20;
        // The march steps of the last raycast on this thread (for tests of the bound).
        static u64 LastMarchSteps();

    private:
        bool RaycastImpl(core::Float3 origin, core::Float3 direction, bool honourHoles, f32& distance) const;
        bool IsHoleCellAt(core::Float3 point) const;

        u64 m_id;
        i32 m_size = 0;
        core::Float2 m_worldSize;
        f32 m_minY = 0.0f;
        f32 m_maxY = 0.0f;
        u64 m_revision = 1;
        core::Array<u16> m_heights;
        core::Array<u8> m_holes;
        u32 m_holeCount = 0;
    };

    // Samples per side that the importer accepts: 64 k + 1 for k >= 1.
    bool IsValidHeightfieldSize(i32 size);

    // The intersection of a ray with a box: tNear >= 0 and tFar; false on a miss.
    bool RayBoxSlabs(core::Float3 origin, core::Float3 direction, core::Float3 boxMin, core::Float3 boxMax, f32& tNear,
                     f32& tFar);
} // namespace terrain
