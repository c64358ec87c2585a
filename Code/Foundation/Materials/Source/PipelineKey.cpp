/*
 * Describes a render pipeline as a plain value that can be hashed and compared, with presets for
 * common cases. The mesh presets build on one another, so a change to Default or OpaqueMesh
 * reaches those derived from it. Hash and Equals must agree: a field that affects the pipeline
 * belongs in Equals, and keys that compare equal must hash alike. The key holds a view of the
 * shader name, so whoever keeps a key must also keep the characters.
 */
#include "Materials/PipelineKey.h"

#include "Assets/MeshVertex.h"
#include "Core/Containers/Hash.h"
#include "Rhi/PipelineTypes.h"

#include <cstring>

namespace materials
{
    namespace
    {
        // The slope's bits with -0.0 folded into 0.0: equality and hashing agree on every value,
        // and a NaN slope equals itself (one pipeline, not a new one per request).
        u32 SlopeBits(f32 slope)
        {
            // Negative zero compares equal to zero, so its bits 0x80000000 become 0. A NaN fails
            // the test and keeps its bits.
            if (slope == 0.0f)
                slope = 0.0f;
            u32 bits = 0;
            std::memcpy(&bits, &slope, sizeof(bits));
            return bits;
        }
    } // namespace

    PipelineKey PipelineKey::Default(core::StringView shader)
    {
        // These zeros mean no vertex buffers, no culling and no depth state; other fields keep
        // their member defaults.
        PipelineKey key;
        key.shader = shader;
        key.vertexLayout = 0;
        key.cullMode = 0;
        key.depthMode = 0;
        return key;
    }

    PipelineKey PipelineKey::OpaqueMesh(core::StringView shader, u32 variantFlags)
    {
        PipelineKey key = Default(shader);
        key.variantFlags = variantFlags;
        key.vertexLayout = 4;
        key.cullMode = 1;
        key.depthMode = 1;
        return key;
    }

    // Culls front faces and tests depth without writing it.
    PipelineKey PipelineKey::PositionOnly(core::StringView shader)
    {
        PipelineKey key = Default(shader);
        key.vertexLayout = 1;
        key.cullMode = 2;
        key.depthMode = 2;
        key.depthCompare = 6;
        return key;
    }

    PipelineKey PipelineKey::TransparentColored(core::StringView shader)
    {
        PipelineKey key = Default(shader);
        key.vertexLayout = 2;
        key.blendMode = 2;
        key.depthMode = 2;
        return key;
    }

    PipelineKey PipelineKey::TransparentMesh(core::StringView shader, u32 variantFlags)
    {
        PipelineKey key = OpaqueMesh(shader, variantFlags);
        key.blendMode = 2;
        // Testing without writing lets opaque surfaces hide this one while it leaves the depth
        // buffer unchanged for later draws.
        key.depthMode = 2;
        return key;
    }

    u64 PipelineKey::Hash() const
    {
        u64 n = core::HashFnv1a(shader.Data(), shader.Size());
        // Flags are reduced to zero or non-zero, though Equals compares their exact values. Keys
        // with instanced 1 and 2 therefore collide but stay distinct.
        u64 h = u64(reservedByte) * 961 + (instanced != 0 ? 31u : 0u) + topology;
        // The cast keeps a negative bias to 16 bits, so -1 enters the hash as 65535.
        const u64 fields[] = {cullMode,     frontFace,    polygonMode, blendMode,
                              writeMask,    depthMode,    depthCompare, depthFormat,
                              static_cast<u16>(depthBias)};
        for (u64 value : fields)
            h = h * 31 + value;
        h = h * 31 + u64(reservedWord) * 0x52DC8CFCE1DDC99Full + u64(vertexLayout) * 0x08B5129F59DB6A41ull +
            SlopeBits(depthBiasSlope) + u64(variantFlags) * 0x0DED414BE191DDDFull - n * 0x504517CFAF5621FFull;
        // Formats beyond the target count are left out here and in Equals, so stale values there
        // do not split otherwise equal keys.
        for (u32 i = 0; i < ColorTargetCount(); ++i)
            h = h * 31 + colorFormats[i];
        h = (h * 31 + colorCount) * 31 + sampleCount;
        return h * 961 + (depthOnly != 0 ? 31u : 0u) + (writeMaskAllTargets != 0 ? 1u : 0u);
    }

    bool PipelineKey::Equals(const PipelineKey& other) const
    {
        if (!(shader == other.shader) || variantFlags != other.variantFlags || vertexLayout != other.vertexLayout ||
            reservedWord != other.reservedWord || reservedByte != other.reservedByte || instanced != other.instanced ||
            topology != other.topology || cullMode != other.cullMode || frontFace != other.frontFace ||
            polygonMode != other.polygonMode || blendMode != other.blendMode || writeMask != other.writeMask ||
            depthMode != other.depthMode || depthCompare != other.depthCompare || depthFormat != other.depthFormat ||
            depthBias != other.depthBias || SlopeBits(depthBiasSlope) != SlopeBits(other.depthBiasSlope) ||
            colorCount != other.colorCount || sampleCount != other.sampleCount || depthOnly != other.depthOnly ||
            writeMaskAllTargets != other.writeMaskAllTargets)
            return false;
        // colorCount and depthOnly have already matched, so this key's target count serves for
        // both.
        for (u32 i = 0; i < ColorTargetCount(); ++i)
        {
            if (colorFormats[i] != other.colorFormats[i])
                return false;
        }
        return true;
    }

    // The stream tables are the mesh vertex layouts of the render assets: one table for both.
    rhi::VertexBufferLayout VertexBufferLayoutFor(u8 kind) { return assets::VertexLayoutOf(kind); }
    // Taken from the full layout, so the stride cannot differ from the one the pipeline is built
    // with.
    u32 VertexStride(u8 kind) { return VertexBufferLayoutFor(kind).stride; }
    core::Span<const rhi::VertexAttribute> VertexAttributes(u8 kind) { return VertexBufferLayoutFor(kind).attributes; }
    rhi::VertexBufferLayout SkinStreamLayout() { return assets::SkinVertexLayout(); }
    rhi::VertexBufferLayout InstanceStreamLayout() { return assets::InstanceVertexLayout(); }
} // namespace materials
