/*
 * Maps a graph access to its resource state and its read and write flags through one constant
 * table, and turns a graph texture description into the one the device layer takes.
 */
#include "Render/Graph/RenderGraphTypes.h"

namespace render
{
    namespace
    {
        struct AccessInfo
        {
            u32 state;
            bool reads;
            bool writes;
        };
        using S = rhi::ResourceState;
        // Indexed by the numeric value of RenderGraphAccess, so rows must stay in the enum's order
        // and a new enumerator needs its row at the same position. Values past the end give state
        // 0 and neither read nor write.
        constexpr AccessInfo kAccess[] = {
            {S::ShaderRead, true, false},  {S::ShaderRead, true, false},    {S::DepthRead, true, false},
            {S::CopySrc, true, false},     {S::DepthRead, true, false},     {S::RenderTarget, false, true},
            {S::DepthWrite, false, true},  {S::Storage, false, true},       {S::CopyDst, false, true},
            {S::ShaderRead | S::Storage, true, true}, {S::DepthWrite, true, true}, {S::RenderTarget, true, true},
        };
        constexpr u32 kAccessCount = sizeof(kAccess) / sizeof(kAccess[0]);
    } // namespace

    u32 AccessState(RenderGraphAccess access)
    {
        u32 i = static_cast<u32>(access);
        return i < kAccessCount ? kAccess[i].state : 0;
    }
    bool AccessReads(RenderGraphAccess access)
    {
        u32 i = static_cast<u32>(access);
        return i < kAccessCount && kAccess[i].reads;
    }
    bool AccessWrites(RenderGraphAccess access)
    {
        u32 i = static_cast<u32>(access);
        return i < kAccessCount && kAccess[i].writes;
    }

    // Describes a 2D texture of depth 1, with array slices in arrayLayers. The label is a view, so
    // its characters must outlive the returned description.
    rhi::TextureDesc RenderGraphTextureDesc::ToTextureDesc(core::StringView label) const
    {
        rhi::TextureDesc out;
        out.dimension = rhi::TextureDimension::Dim2D;
        out.format = static_cast<rhi::TextureFormat>(format);
        out.width = width;
        out.height = height;
        out.depth = 1;
        out.arrayLayers = arrayLayers;
        out.mipLevels = mipLevels;
        out.sampleCount = sampleCount;
        out.usage = usage;
        out.label = label;
        return out;
    }
} // namespace render
