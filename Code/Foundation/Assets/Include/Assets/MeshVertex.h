#pragma once
// The vertex records of meshes, the GPU vertex layouts that read them, and PackColor.

#include "Core/Math/Vector.h"

namespace rhi
{
    struct VertexBufferLayout;
}

namespace assets
{
    // One vertex: 52 bytes, packed; the layout of the stored blob, the runtime array and the GPU buffer.
    struct MeshVertex
    {
        core::Float3 position{0.0f, 0.0f, 0.0f};
        core::Float3 normal{0.0f, 1.0f, 0.0f};
        core::Float2 uv{0.0f, 0.0f};
        u32 color = 0xFFFFFFFFu; // packed RGBA8, byte 0 red
        core::Float3 tangent{1.0f, 0.0f, 0.0f};
        f32 bitangentSign = 1.0f;
    };
    static_assert(sizeof(MeshVertex) == 52, "MeshVertex is stored byte for byte");

    // Four joint influences of one vertex: 24 bytes, in vertex order.
    struct SkinWeights
    {
        u16 joints[4] = {0, 0, 0, 0};
        f32 weights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    };
    static_assert(sizeof(SkinWeights) == 24, "SkinWeights is stored byte for byte");

    // The vertex buffer layout of a material vertex layout code (0..5); code 0 and unknown codes
    // have stride 0 and no attributes. The attributes are static data.
    rhi::VertexBufferLayout VertexLayoutOf(u32 layoutCode);
    // The second buffer of layout 5: SkinWeights, stride 24.
    rhi::VertexBufferLayout SkinVertexLayout();
    // The per-instance buffer: stride 16, one Uint32x4 at location 5.
    rhi::VertexBufferLayout InstanceVertexLayout();

    // Packs a float colour into RGBA8 (red byte 0): each channel clamped to [0, 1], times 255,
    // truncated; a NaN channel gives 0.
    u32 PackColor(core::Float4 color);
} // namespace assets
