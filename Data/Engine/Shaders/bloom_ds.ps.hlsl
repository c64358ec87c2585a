// Bloom downsample, fragment stage: a 13-tap filter of the source onto the half-size target; the
// first pass keeps only the energy above the threshold, with a soft knee.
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
    float3 a = Tap(uv, float2(-2, -2)), b = Tap(uv, float2(0, -2)), c = Tap(uv, float2(2, -2));
    float3 d = Tap(uv, float2(-1, -1)), e = Tap(uv, float2(1, -1));
    float3 f = Tap(uv, float2(-2, 0)), g = Tap(uv, float2(0, 0)), h = Tap(uv, float2(2, 0));
    float3 i = Tap(uv, float2(-1, 1)), j = Tap(uv, float2(1, 1));
    float3 k = Tap(uv, float2(-2, 2)), l = Tap(uv, float2(0, 2)), m = Tap(uv, float2(2, 2));
    float3 color = (d + e + i + j) * 0.125 + (a + c + k + m) * 0.03125 + (b + f + h + l) * 0.0625 + g * 0.125;
    color = max(color, 0.0);
    // Half-float overflow in the scene (or NaN) would smear over the whole chain.
    color = min(color, 6.0e4);
    if (any(isnan(color)))
        color = 0.0;
    if (bloom.firstPass != 0)
        color = Prefilter(color);
    return float4(color, 1.0);
}
