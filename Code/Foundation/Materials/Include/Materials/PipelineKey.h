#pragma once
// PipelineKey: the render state of one graphics pipeline in value form, by which pipelines are
// cached, and the vertex stream layouts a key's vertex layout stands for.

#include "Core/Containers/Span.h"
#include "Core/Text/String.h"

namespace rhi
{
    struct VertexAttribute;
    struct VertexBufferLayout;
} // namespace rhi

namespace materials
{
    // The complete render state of one graphics pipeline. A default key is the opaque mesh key of
    // an empty shader (what a new material starts with).
    struct PipelineKey
    {
        static constexpr u32 kMaxColorTargets = 8;

        core::StringView shader;       // shader name; not owned
        u32 variantFlags = 0;          // shader variant flag bits
        u8 vertexLayout = 4;           // vertex layout kind of the main stream
        u32 reservedWord = 0;          // identity only; no pipeline builder reads it
        u8 reservedByte = 0;           // identity only
        u8 instanced = 0;              // 1: the per-instance stream is read too
        u32 topology = 3;              // 0 points, 1 lines, 2 line strip, 3 triangles, 4 triangle strip
        u8 cullMode = 1;               // 0 none, 1 back faces, 2 front faces
        u32 frontFace = 0;             // 0 counter-clockwise, other values clockwise
        u32 polygonMode = 0;           // 0 filled, other values lines
        u8 blendMode = 0;              // 0 opaque, 1 masked, 2 alpha, 3 additive, 4 multiply, 5 premultiplied
        u8 writeMask = 0x0F;           // colour write mask, bits R, G, B, A
        u8 depthMode = 1;              // 0 none, 1 test and write, 2 test only, 3 write only
        u32 depthCompare = 4;          // device compare function (4 greater)
        u32 depthFormat = 43;          // Depth32Float
        i16 depthBias = 0;             // constant depth bias
        f32 depthBiasSlope = 0.0f;     // slope-scaled depth bias
        u32 colorFormats[kMaxColorTargets] = {23, 0, 0, 0, 0, 0, 0, 0}; // BGRA8Unorm, then none
        u8 colorCount = 1;             // colour targets in use (values above 8 use 8)
        u8 sampleCount = 1;            // samples per pixel
        u8 depthOnly = 0;              // 1: no fragment stage, no colour targets
        u8 writeMaskAllTargets = 1;    // 1: targets after the first also get writeMask

        // Every field at its base value: vertex layout 0, no culling, no depth state.
        static PipelineKey Default(core::StringView shader);
        // Base values with the mesh vertex, back-face culling, depth test and write.
        static PipelineKey OpaqueMesh(core::StringView shader, u32 variantFlags);
        // Base values with positions only, front-face culling, depth test (greater or equal) only.
        static PipelineKey PositionOnly(core::StringView shader);
        // Base values with position, uv and colour, alpha blending, depth test only.
        static PipelineKey TransparentColored(core::StringView shader);
        // OpaqueMesh with alpha blending and depth test only.
        static PipelineKey TransparentMesh(core::StringView shader, u32 variantFlags);

        // The colour targets a pipeline of this key has: min(colorCount, 8).
        u32 ColorTargetCount() const { return colorCount < kMaxColorTargets ? colorCount : kMaxColorTargets; }
        // 64-bit hash; equal keys hash equally (the slope by its bits, -0.0 taken as 0.0).
        u64 Hash() const;
        // Equal shader bytes and fields; formats past the colour count do not matter; the slope is
        // compared by its bits (-0.0 taken as 0.0), so a key with a NaN slope equals itself.
        bool Equals(const PipelineKey& other) const;
    };

    // The name the mesh pipeline cache knows the key by.
    using MeshPipelineKey = PipelineKey;

    // Byte stride of the main vertex stream of a vertex layout kind (0 for 0 and 6..255).
    u32 VertexStride(u8 kind);
    // The attributes of the main stream of a kind (static data; empty for 0 and 6..255).
    core::Span<const rhi::VertexAttribute> VertexAttributes(u8 kind);
    // {stride, per-vertex, attributes} of the kind's main stream.
    rhi::VertexBufferLayout VertexBufferLayoutFor(u8 kind);
    // The skinning stream of kind 5: stride 24, joints at location 6, weights at location 7.
    rhi::VertexBufferLayout SkinStreamLayout();
    // The per-instance stream: stride 16, one Uint32x4 at location 5.
    rhi::VertexBufferLayout InstanceStreamLayout();
} // namespace materials
