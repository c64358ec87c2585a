/*
 * Describes to the device how vertex, skin and instance buffers are laid out, and packs colours
 * into the 32-bit form the mesh vertex uses. The layouts are views over constant attribute tables,
 * picked by a numeric code or by a dedicated function.
 */
#include "Assets/MeshVertex.h"

#include "Rhi/PipelineTypes.h"

namespace assets
{
    namespace
    {
        using rhi::VertexAttribute;
        using rhi::VertexFormat;

        // Each entry is format, byte offset, shader location. The tables need static storage
        // because the returned layouts only point at them.
        constexpr VertexAttribute kPosition[] = {{VertexFormat::Float32x3, 0, 0}};
        constexpr VertexAttribute kPositionUvColor[] = {
            {VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x2, 12, 1}, {VertexFormat::Float32x4, 20, 2}};
        constexpr VertexAttribute kPositionNormalUv[] = {
            {VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}, {VertexFormat::Float32x2, 24, 2}};
        // Must match MeshVertex byte for byte: 12 + 12 + 8 + 4 + 16 = 52, the stride passed below.
        constexpr VertexAttribute kMeshVertex[] = {{VertexFormat::Float32x3, 0, 0},
                                                   {VertexFormat::Float32x3, 12, 1},
                                                   {VertexFormat::Float32x2, 24, 2},
                                                   {VertexFormat::Unorm8x4, 32, 3},
                                                   {VertexFormat::Float32x4, 36, 4}};
        // Locations 6 and 7 here and 5 for instances continue after the mesh's 0 to 4, so the
        // three buffers can be bound together without a clash.
        constexpr VertexAttribute kSkin[] = {{VertexFormat::Uint32x2, 0, 6}, {VertexFormat::Float32x4, 8, 7}};
        constexpr VertexAttribute kInstance[] = {{VertexFormat::Uint32x4, 0, 5}};

        template <usize N>
        rhi::VertexBufferLayout Layout(u32 stride, const VertexAttribute (&attributes)[N],
                                       rhi::VertexStepMode step = rhi::VertexStepMode::Vertex)
        {
            rhi::VertexBufferLayout layout;
            layout.stride = stride;
            layout.stepMode = step;
            layout.attributes = core::Span<const VertexAttribute>(attributes, N);
            return layout;
        }
    } // namespace

    rhi::VertexBufferLayout VertexLayoutOf(u32 layoutCode)
    {
        switch (layoutCode)
        {
        case 1: return Layout(12, kPosition);
        case 2: return Layout(36, kPositionUvColor);
        case 3: return Layout(32, kPositionNormalUv);
        case 4:
        case 5: return Layout(52, kMeshVertex);
        // Unknown codes, 0 included, give a default layout without any of these attributes.
        default: return rhi::VertexBufferLayout{};
        }
    }

    rhi::VertexBufferLayout SkinVertexLayout() { return Layout(24, kSkin); }

    rhi::VertexBufferLayout InstanceVertexLayout() { return Layout(16, kInstance, rhi::VertexStepMode::Instance); }

    // Puts x in the lowest byte, which on a little-endian machine is the first in memory, as
    // Unorm8x4 reads it. (1, 0.5, 0, 1) becomes 0xFF007FFF; 0.5 x 255 = 127.5 is cut to 127, not
    // rounded.
    u32 PackColor(core::Float4 color)
    {
        auto byte = [](f32 c) -> u32 {
            // Written as a negated comparison so that NaN, which fails every comparison, also
            // lands here; converting NaN to an integer is undefined.
            if (!(c >= 0.0f))
                return 0; // negative or NaN
            return static_cast<u32>((c < 1.0f ? c : 1.0f) * 255.0f);
        };
        return byte(color.x) | (byte(color.y) << 8) | (byte(color.z) << 16) | (byte(color.w) << 24);
    }
} // namespace assets
