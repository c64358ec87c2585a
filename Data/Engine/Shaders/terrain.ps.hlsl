// Terrain, fragment stage: the base layer and up to four palette layers blended by the splat
// textures, lit by the sun (with its cascaded shadow) over the ambient colour, written as linear
// HDR with the normal, velocity, material and albedo targets. HOLES cuts the hole pixels.
// variants: HOLES
#include "Common/TerrainView.hlsli"

Texture2DArray<float> ShadowMap : register(t1, space0);
SamplerComparisonState ShadowSampler : register(s0, space0);

#ifdef HOLES
Texture2D HolesMap : register(t1, space2);
SamplerState HoleSampler : register(s0, space2);
#endif

Texture2D<uint4> SplatIndices : register(t0, space3);
Texture2D<float4> SplatWeights : register(t1, space3);
Texture2D BaseAlbedo : register(t2, space3);
Texture2DArray PaletteAlbedo : register(t3, space3);
StructuredBuffer<float> TileScales : register(t4, space3);
Texture2D BaseNormal : register(t5, space3);
Texture2DArray PaletteNormal : register(t6, space3);
Texture2D BaseOrm : register(t7, space3);
Texture2DArray PaletteOrm : register(t8, space3);
Texture2D BaseHeight : register(t9, space3);
Texture2DArray PaletteHeight : register(t10, space3);
Texture2DArray PaletteMask : register(t11, space3);
SamplerState AlbedoSampler : register(s0, space3);

struct TerrainPixelIn
{
    float4 position : SV_Position;
    [[vk::location(0)]] float3 worldPosition : TEXCOORD0;
    [[vk::location(1)]] float3 normal : NORMAL;
    [[vk::location(2)]] float2 fieldUv : TEXCOORD1;
    [[vk::location(3)]] float2 localXz : TEXCOORD2;
    [[vk::location(4)]] float4 currentClip : TEXCOORD3;
    [[vk::location(5)]] float4 previousClip : TEXCOORD4;
};

struct TerrainPixelOut
{
    float4 color : SV_Target0;
    float2 normal : SV_Target1;
    float2 velocity : SV_Target2;
    float2 material : SV_Target3;
    float4 albedo : SV_Target4;
};

float2 EncodeNormal(float3 n)
{
    n /= abs(n.x) + abs(n.y) + abs(n.z);
    float2 e = n.xy;
    if (n.z < 0.0)
        e = (1.0 - abs(n.yx)) * float2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return e;
}

// The sun's visibility from the cascade that holds the point (1 without shadows).
float SunVisibility(float3 worldPosition, float3 n)
{
    if (cascadeCount < 0.5)
        return 1.0;
    float depth = -mul(float4(worldPosition, 1.0), viewMatrix).z;
    uint cascade = 0;
    [unroll] for (uint i = 0; i < 3; ++i)
        if (depth > cascadeSplits[i])
            cascade = i + 1;
    if (depth > cascadeSplits[3])
        return 1.0;
    float3 biased = worldPosition + n * normalBias * max(cascadeTexels[cascade] * 64.0, 1.0);
    float4 clip = mul(float4(biased, 1.0), cascades[cascade]);
    float3 ndc = clip.xyz / clip.w;
    float2 uv = float2(0.5 + 0.5 * ndc.x, 0.5 - 0.5 * ndc.y);
    if (any(uv < 0.0) || any(uv > 1.0))
        return 1.0;
    float lit = ShadowMap.SampleCmpLevelZero(ShadowSampler, float3(uv, firstCascadeLayer + float(cascade)), ndc.z + depthBias);
    float fade = saturate((cascadeSplits[3] - depth) / max(fadeDistance, 1e-3));
    return lerp(1.0, lerp(1.0, lit, shadowStrength), fade);
}

TerrainPixelOut main(TerrainPixelIn input)
{
#ifdef HOLES
    if (HolesMap.Sample(HoleSampler, input.fieldUv).r > 0.5)
        discard;
#endif
    float2 baseUv = input.localXz * baseTileScale;
    float3 albedo = BaseAlbedo.Sample(AlbedoSampler, baseUv).rgb;
    if (hasSplat != 0)
    {
        uint2 size;
        SplatWeights.GetDimensions(size.x, size.y);
        int2 texel = int2(clamp(input.fieldUv * float2(size), float2(0, 0), float2(size) - 1.0));
        uint4 layers = SplatIndices.Load(int3(texel, 0));
        float4 weights = SplatWeights.Load(int3(texel, 0));
        uint count = uint(paletteLayerCount);
        float3 blended = 0.0;
        float total = 0.0;
        [unroll] for (uint c = 0; c < 4; ++c)
        {
            uint layer = min(layers[c], count - 1);
            float w = weights[c];
            if (w <= 0.0)
                continue;
            float scale = TileScales[layer];
            blended += w * PaletteAlbedo.Sample(AlbedoSampler, float3(input.localXz * scale, float(layer))).rgb;
            total += w;
        }
        albedo = blended + albedo * saturate(1.0 - total);
    }
    float3 n = normalize(input.normal);
    float sunLight = saturate(dot(n, normalize(sunDirection))) * ambientAndSun.w * SunVisibility(input.worldPosition, n);
    float3 lit = albedo * (ambientAndSun.rgb + sunLight / 3.14159265);

    TerrainPixelOut output;
    output.color = float4(lit, 1.0);
    output.normal = EncodeNormal(n);
    // The motion of the ground alone: the jitter step between the two projections is taken out, so
    // that a still view under TAA reads its history where it was written.
    float2 current = input.currentClip.xy / max(input.currentClip.w, 1e-6);
    float2 previous = input.previousClip.xy / max(input.previousClip.w, 1e-6);
    output.velocity = (current - previous + jitterStep) * float2(0.5, -0.5);
    output.material = float2(0.0, 0.9);
    output.albedo = float4(albedo, 1.0);
    return output;
}
