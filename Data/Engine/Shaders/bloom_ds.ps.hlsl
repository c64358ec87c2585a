// Bloom downsample, fragment stage: four bilinear taps, each between four source texels, average
// a 4x4 block onto the half-size target; the first pass weighs the taps against fireflies and
// keeps only the energy above the threshold, with a soft knee.
#include "Common/FullScreen.hlsli"

Texture2D source : register(t0, space0);
SamplerState linearClamp : register(s0, space0);

struct BloomConstants
{
    float2 texelSize;
    float threshold;
    float knee;
    uint firstPass;
    uint3 reserved;
};
[[vk::push_constant]] ConstantBuffer<BloomConstants> bloom;

float3 Tap(float2 uv, float2 offset)
{
    return source.SampleLevel(linearClamp, uv + offset * bloom.texelSize, 0).rgb;
}

float3 Prefilter(float3 c)
{
    float brightness = max(c.r, max(c.g, c.b));
    float knee = max(bloom.knee, 1e-4);
    float soft = clamp(brightness - bloom.threshold + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee);
    float contribution = max(soft, brightness - bloom.threshold) / max(brightness, 1e-4);
    return c * contribution;
}

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float3 taps[4] = {Tap(uv, float2(-1, -1)), Tap(uv, float2(1, -1)), Tap(uv, float2(-1, 1)), Tap(uv, float2(1, 1))};
    float3 color = 0.0;
    if (bloom.firstPass != 0)
    {
        // Each tap weighted by 1 / (1 + its luminance): a few extreme texels (specular sparks,
        // stacked additive particles) cannot flood the whole chain.
        float total = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            float3 c = min(max(taps[i], 0.0), 6.0e4);
            float w = 1.0 / (1.0 + Luminance(c));
            color += c * w;
            total += w;
        }
        color /= max(total, 1e-6);
    }
    else
        color = (taps[0] + taps[1] + taps[2] + taps[3]) * 0.25;
    color = max(color, 0.0);
    // Half-float overflow in the scene (or NaN) would smear over the whole chain.
    color = min(color, 6.0e4);
    if (any(isnan(color)))
        color = 0.0;
    if (bloom.firstPass != 0)
        color = Prefilter(color);
    return float4(color, 1.0);
}
