// Screen-space GI, blur: a 5x5 a-trous filter at `stepWidth` texel spacing whose weights fall off
// with the relative depth difference to the centre (tolerance `blurParam`).
#include "Common/FullScreen.hlsli"

Texture2D source : register(t0, space0);
Texture2D<float> depthTexture : register(t1, space0);
SamplerState pointClamp : register(s0, space0);

struct SsgiBlurConstants
{
    float2 texelSize;
    float blurParam;
    float stepWidth;
    float4x4 invProjection;
    float4 viewportRect;
    float yFlip;
    uint reserved;
};
[[vk::push_constant]] ConstantBuffer<SsgiBlurConstants> blur;

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    const float kernel[3] = {0.375, 0.25, 0.0625};
    float center = depthTexture.SampleLevel(pointClamp, uv, 0);
    if (center <= 0.0)
        return source.SampleLevel(pointClamp, uv, 0);
    float4 sum = 0.0;
    float total = 0.0;
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x)
        {
            float2 sampleUv = uv + float2(x, y) * blur.texelSize * blur.stepWidth;
            float d = depthTexture.SampleLevel(pointClamp, sampleUv, 0);
            float difference = abs(d - center) / max(center, 1e-5);
            float w = kernel[abs(x)] * kernel[abs(y)] * exp(-difference / max(blur.blurParam, 1e-3));
            sum += source.SampleLevel(pointClamp, sampleUv, 0) * w;
            total += w;
        }
    return sum / max(total, 1e-5);
}
