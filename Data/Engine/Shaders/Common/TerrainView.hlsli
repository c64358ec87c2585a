// Groups 0 to 2 of the terrain programs: the 672-byte view record (world, matrices, sun, shadows
// and material switches; the depth and pick passes fill only their first part), the 56-byte chunk
// record and the R16Uint height texture that places the shared grid.
#ifndef TERRAIN_VIEW_HLSLI
#define TERRAIN_VIEW_HLSLI

cbuffer TerrainView : register(b0, space0)
{
    row_major float4x4 terrainWorld;           // 0
    row_major float4x4 viewProjection;         // 64
    row_major float4x4 viewMatrix;             // 128
    row_major float4x4 previousViewProjection; // 192
    row_major float4x4 cascades[4];            // 256
    float3 sunDirection;                       // 512: towards the sun
    float viewPad0;
    float3 cameraPosition;                     // 528
    float viewPad1;
    float4 ambientAndSun;                      // 544: ambient colour, sun intensity
    float4 cascadeSplits;                      // 560
    float4 cascadeTexels;                      // 576
    float cascadeCount;                        // 592: 0 without shadows
    float firstCascadeLayer;                   // 596
    float normalBias;                          // 600
    float depthBias;                           // 604
    float fadeDistance;                        // 608
    float headlessSign;                        // 612
    float heightBlendContrast;                 // 616
    uint hasHeightMaps;                        // 620
    float paletteLayerCount;                   // 624
    uint hasSplat;                             // 628
    float baseTileScale;                       // 632
    uint hasBaseAlbedo;                        // 636
    uint hasMask;                              // 640
    float2 jitterStep;                         // 644: this frame's jitter minus last frame's
    float viewPad2;
    float shadowStrength;                      // 656
};

cbuffer TerrainChunk : register(b0, space1)
{
    float4 chunkRect;   // terrain-local min x, min z, size x, size z
    float4 chunkOrigin; // first sample x, z; quads along x, z
    float4 heightRange; // min y, max y, samples per side (twice)
    float skirtDepth;   // how far the skirt copy hangs below the surface
    uint chunkPad;
};

Texture2D<uint> HeightMap : register(t0, space2);

float TerrainHeightAt(int2 sample)
{
    int last = int(heightRange.z) - 1;
    int2 s = clamp(sample, int2(0, 0), int2(last, last));
    float raw = float(HeightMap.Load(int3(s, 0)));
    return heightRange.x + (heightRange.y - heightRange.x) * (raw / 65535.0);
}

struct TerrainPoint
{
    float3 local;
    float3 localNormal;
    float2 fieldUv; // 0..1 over the heightfield, at sample centres
    int2 sample;
};

// The grid vertex (u, v, skirt) placed on the chunk, with its height and normal.
TerrainPoint PlaceGridVertex(float3 grid)
{
    TerrainPoint p;
    int2 quad = int2(round(grid.xy * chunkOrigin.zw));
    p.sample = int2(chunkOrigin.xy) + quad;
    float spacingX = chunkRect.z / chunkOrigin.z;
    float spacingZ = chunkRect.w / chunkOrigin.w;
    float y = TerrainHeightAt(p.sample) - grid.z * skirtDepth;
    p.local = float3(chunkRect.x + float(quad.x) * spacingX, y, chunkRect.y + float(quad.y) * spacingZ);
    float left = TerrainHeightAt(p.sample - int2(1, 0));
    float right = TerrainHeightAt(p.sample + int2(1, 0));
    float back = TerrainHeightAt(p.sample - int2(0, 1));
    float front = TerrainHeightAt(p.sample + int2(0, 1));
    p.localNormal = normalize(float3((left - right) * spacingZ, 2.0 * spacingX * spacingZ, (back - front) * spacingX));
    p.fieldUv = (float2(p.sample) + 0.5) / heightRange.zw;
    return p;
}

// The placed vertex in clip space, computed as the colour pass computes it so that the depth
// passes' depth matches the colour pass's exactly.
float4 TerrainClipPosition(TerrainPoint p)
{
    float4 world = mul(float4(p.local, 1.0), terrainWorld);
    return mul(world, viewProjection);
}

#endif
