// Terrain picking, vertex stage: the placed grid and the entity's id (index + 1, generation); the
// heightfield uv only for the hole test, which alone reads it.
// variants: HOLES
#include "Common/TerrainView.hlsli"

struct TerrainPickOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] nointerpolation uint2 id : TEXCOORD0;
#ifdef HOLES
    [[vk::location(1)]] float2 fieldUv : TEXCOORD1;
#endif
};

TerrainPickOut main([[vk::location(0)]] float3 grid : POSITION)
{
    TerrainPoint p = PlaceGridVertex(grid);
    TerrainPickOut output;
    output.position = mul(mul(float4(p.local, 1.0), terrainWorld), viewProjection);
    // The pick record keeps the id where the colour record keeps the view matrix.
    output.id = asuint(viewMatrix[0].xy);
#ifdef HOLES
    output.fieldUv = p.fieldUv;
#endif
    return output;
}
