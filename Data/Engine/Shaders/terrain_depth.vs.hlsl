// Terrain depth, vertex stage: the grid placed on its chunk and projected by the view (prepass) or
// the cascade (shadow maps). With holes it also hands the heightfield uv to the hole test, and
// nothing else: the colour pass's other outputs would go unread.
// variants: HOLES
#include "Common/TerrainView.hlsli"

struct TerrainDepthOut
{
    float4 position : SV_Position;
#ifdef HOLES
    [[vk::location(2)]] float2 fieldUv : TEXCOORD1;
#endif
};

TerrainDepthOut main([[vk::location(0)]] float3 grid : POSITION)
{
    TerrainPoint p = PlaceGridVertex(grid);
    TerrainDepthOut output;
    output.position = TerrainClipPosition(p);
#ifdef HOLES
    output.fieldUv = p.fieldUv;
#endif
    return output;
}
