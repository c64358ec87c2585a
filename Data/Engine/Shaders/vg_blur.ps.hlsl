// One direction of a separable Gaussian blur of a premultiplied layer. The pass's block holds the
// texel step in the first row of its matrix and sigma in pixels in the element after it.
#include "Common/FullScreen.hlsli"

cbuffer VGBlurPass : register(b0, space0)
{
    float4 stepAndSigma; // texel step (x, y), sigma in pixels, unused
    float4 unused[3];
    float4 frameValues;
};

Texture2D<float4> vgTexture : register(t0, space0);
SamplerState vgSampler : register(s0, space0);

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float2 stepUv = stepAndSigma.xy;
    float sigma = max(stepAndSigma.z, 0.5);
    int radius = min(int(ceil(sigma * 3.0)), 96);
    float4 sum = 0.0;
    float weights = 0.0;
    for (int i = -radius; i <= radius; ++i)
    {
        float w = exp(-0.5 * float(i * i) / (sigma * sigma));
        sum += vgTexture.SampleLevel(vgSampler, uv + stepUv * float(i), 0.0) * w;
        weights += w;
    }
    return sum / max(weights, 1e-6);
}
