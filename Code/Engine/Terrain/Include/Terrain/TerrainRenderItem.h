#pragma once
// TerrainRenderItem: one visible terrain component of one extraction, as the terrain renderer draws
// it. Its chunk, tree-node and holed-chunk records are copies in the frame's arena; its views point
// into the scene's GPU caches, which retire replaced objects through the deferred-destroy queue.

#include "Core/Math/Float4x4.h"
#include "Render/Core/ExtractFrame.h"
#include "Terrain/TerrainGpuCaches.h"
#include "TerrainData/TerrainChunks.h"

namespace terrain
{
    inline constexpr u32 kTerrainLodThresholds = 8;

    // The common header: `flagA` 0 (mesh items carry 1), `entity` (generation << 32 | index),
    // `lodBias` the component's; `transform` is not read, `world` is.
    struct TerrainRenderItem : render::RenderItem
    {
        const VegetationChunk* chunks = nullptr;
        const TerrainChunkTreeNode* nodes = nullptr;
        u32 chunkCount = 0;
        u32 nodeCount = 0;
        rhi::TextureView* heightView = nullptr;
        const HoledChunkIndices* holedChunks = nullptr;
        u32 holedChunkCount = 0;
        rhi::TextureView* holesView = nullptr;
        core::Float4x4 world = core::Float4x4::Identity();
        i32 heightfieldSize = 0;
        core::Float2 worldSize;
        f32 minY = 0.0f;
        f32 maxY = 0.0f;
        f32 lodThresholds[kTerrainLodThresholds] = {1.0f, 0, 0, 0, 0, 0, 0, 0};
        u32 lodThresholdCount = 1;
        rhi::TextureView* splatWeightsView = nullptr;
        rhi::TextureView* splatIndicesView = nullptr;
        rhi::TextureView* baseAlbedoView = nullptr;
        rhi::TextureView* baseNormalView = nullptr;
        rhi::TextureView* baseOrmView = nullptr;
        rhi::TextureView* baseHeightView = nullptr;
        f32 baseTileScale = 1.0f;
        TerrainPaletteViews palette;
        u32 paletteLayerCount = 0;
        f32 heightBlendContrast = 0.25f;
    };

    // The level-of-detail thresholds every extracted item carries (the eighth is unused).
    inline constexpr f32 kTerrainLodThresholdValues[kTerrainLodThresholds] = {1.0f,  0.25f,  0.08f,  0.03f,
                                                                              0.012f, 0.005f, 0.002f, 0.0f};
} // namespace terrain
