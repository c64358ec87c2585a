// One direction of a separable Gaussian blur of a premultiplied layer. The pass's block: texel
// step (x, y), the scale from the viewport's uv to the layer's pixels in its larger target, sigma
// and the tap radius in pixels.
#include "Common/FullScreen.hlsli"

cbuffer VGBlurPass : register(b0, space0)
{
    float4 stepAndScale; // texel step (x, y), uv scale (x, y)
    float4 sigmaRadius;  // sigma, tap radius, unused, unused
    float4 unused[3];
};

Texture2D<float4> vgTexture : register(t0, space0);
SamplerState vgSampler : register(s0, space0);

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float2 stepUv = stepAndScale.xy;
    float2 at = uv * stepAndScale.zw;
    float sigma = max(sigmaRadius.x, 0.5);
    int radius = clamp(int(sigmaRadius.y), 1, 96);
    float4 sum = 0.0;
    float weights = 0.0;
    for (int i = -radius; i <= radius; ++i)
    {
        float w = exp(-0.5 * float(i * i) / (sigma * sigma));
        sum += vgTexture.SampleLevel(vgSampler, at + stepUv * float(i), 0.0) * w;
        weights += w;
    }
    return sum / max(weights, 1e-6);
}
