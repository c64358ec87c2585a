// Temporal anti-aliasing, fragment stage: the history is reprojected by the velocity of the
// nearest surface around the pixel, clipped to a variance box of the current colour's
// neighbourhood (widened by varianceGamma) and blended with the current colour by blendFactor;
// the result goes to both the resolved colour and the new history. The colour neighbourhood is the
// pixel and its four edge neighbours; the velocity is that of the closest surface around it.
#include "Common/FullScreen.hlsli"

Texture2D currentColor : register(t0, space0);
Texture2D historyColor : register(t1, space0);
Texture2D velocityTexture : register(t2, space0);
Texture2D<float> depthTexture : register(t3, space0);
SamplerState pointClamp : register(s0, space0);
SamplerState linearClamp : register(s1, space0);

struct TaaConstants
{
    float2 texelSize;
    float blendFactor;
    float historyValid;
    float varianceGamma;
    float tuning;
    float nearPlane;
    float farPlane;
    uint orthographic;
    uint3 reserved;
};
[[vk::push_constant]] ConstantBuffer<TaaConstants> taa;

struct TaaOut
{
    float4 resolved : SV_Target0;
    float4 history : SV_Target1;
};

// Tone-mapped weights keep single bright samples from dominating the neighbourhood statistics.
float3 Compress(float3 c)
{
    return c / (1.0 + Luminance(c));
}

float3 Expand(float3 c)
{
    return c / max(1.0 - Luminance(c), 1e-4);
}

TaaOut main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0)
{
    // Point samples at texel centres rather than texel loads: the same texels, the clamping sampler
    // keeps the borders, and on the CPU driver the sampler path is the cheaper one.
    float3 center = Compress(max(currentColor.SampleLevel(pointClamp, uv, 0).rgb, 0.0));
    // The centre and its four edge neighbours: the corners add little to the statistics.
    const float2 offsets[4] = {float2(1, 0), float2(-1, 0), float2(0, 1), float2(0, -1)};
    float3 m1 = center, m2 = center * center;
    [unroll] for (int k = 0; k < 4; ++k)
    {
        float3 c = Compress(max(currentColor.SampleLevel(pointClamp, uv + offsets[k] * taa.texelSize, 0).rgb, 0.0));
        m1 += c;
        m2 += c * c;
    }
    // The closest surface of the 3x3 block but two corners, from two gathers of the depth: the 2x2
    // blocks above-left and below-right of the pixel (gathers return (0, 1), (1, 1), (1, 0), (0, 0)
    // of their block). Reversed depth: the largest value is the closest surface. The clamping
    // sampler keeps the borders as the loads did.
    float4 before = depthTexture.GatherRed(pointClamp, uv - 0.5 * taa.texelSize);
    float4 after = depthTexture.GatherRed(pointClamp, uv + 0.5 * taa.texelSize);
    const float2 beforeOffsets[4] = {float2(-1, 0), float2(0, 0), float2(0, -1), float2(-1, -1)};
    const float2 afterOffsets[4] = {float2(0, 1), float2(1, 1), float2(1, 0), float2(0, 0)};
    float nearest = before.y; // the pixel itself: ties keep it
    float2 nearestOffset = float2(0, 0);
    [unroll] for (int g = 0; g < 4; ++g)
    {
        if (before[g] > nearest)
        {
            nearest = before[g];
            nearestOffset = beforeOffsets[g];
        }
        if (after[g] > nearest)
        {
            nearest = after[g];
            nearestOffset = afterOffsets[g];
        }
    }
    float3 result = center;
    float2 velocity = velocityTexture.SampleLevel(pointClamp, uv + nearestOffset * taa.texelSize, 0).xy;
    float2 previousUv = uv - velocity;
    bool inside = all(previousUv >= 0.0) && all(previousUv <= 1.0);
    if (taa.historyValid > 0.5 && inside)
    {
        float3 mean = m1 / 5.0;
        float3 sigma = sqrt(max(m2 / 5.0 - mean * mean, 0.0));
        float3 low = mean - taa.varianceGamma * sigma;
        float3 high = mean + taa.varianceGamma * sigma;
        float3 history = Compress(max(historyColor.SampleLevel(linearClamp, previousUv, 0).rgb, 0.0));
        history = clamp(history, low, high);
        // Fast motion trusts the current frame more: tuning is the weight added per pixel of motion.
        float motion = length(velocity / taa.texelSize);
        float historyWeight = saturate(taa.blendFactor - motion * taa.tuning);
        result = lerp(center, history, historyWeight);
    }
    float4 color = float4(Expand(result), 1.0);
    if (any(isnan(color)))
        color = float4(0.0, 0.0, 0.0, 1.0);
    TaaOut output;
    output.resolved = color;
    output.history = color;
    return output;
}
