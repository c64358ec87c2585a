// Terrain shadow maps, vertex stage: the grid placed on its chunk and projected by the cascade.
#include "Common/TerrainView.hlsli"

float4 main([[vk::location(0)]] float3 grid : POSITION) : SV_Position
{
    TerrainPoint p = PlaceGridVertex(grid);
    return mul(mul(float4(p.local, 1.0), terrainWorld), viewProjection);
}
