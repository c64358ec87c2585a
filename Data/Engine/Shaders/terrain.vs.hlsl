// Terrain, vertex stage: the shared grid placed on its chunk by the height texture, for the colour
// pass and the depth prepass without holes (no fragment stage there; with holes the prepass runs
// terrain_depth, whose position is computed the same way).
// variants: HOLES
#include "Common/TerrainView.hlsli"

struct TerrainVertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float3 worldPosition : TEXCOORD0;
    [[vk::location(1)]] float3 normal : NORMAL;
    [[vk::location(2)]] float2 fieldUv : TEXCOORD1;
    [[vk::location(3)]] float2 localXz : TEXCOORD2;
    [[vk::location(4)]] float4 currentClip : TEXCOORD3;
    [[vk::location(5)]] float4 previousClip : TEXCOORD4;
};

TerrainVertexOut main([[vk::location(0)]] float3 grid : POSITION)
{
    TerrainPoint p = PlaceGridVertex(grid);
    float4 world = mul(float4(p.local, 1.0), terrainWorld);
    TerrainVertexOut output;
    output.position = mul(world, viewProjection);
    output.worldPosition = world.xyz;
    output.normal = normalize(mul(float4(p.localNormal, 0.0), terrainWorld).xyz);
    output.fieldUv = p.fieldUv;
    output.localXz = p.local.xz;
    output.currentClip = output.position;
    output.previousClip = mul(world, previousViewProjection);
    return output;
}
