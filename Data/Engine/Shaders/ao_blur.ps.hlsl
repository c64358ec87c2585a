// Ambient occlusion blur along `direction`: a 9-tap Gaussian whose weights fall off with the
// depth difference to the centre (by `depthSharpness`), so that the term does not bleed across
// silhouettes.
#include "Common/FullScreen.hlsli"

Texture2D occlusionInput : register(t0, space0);
Texture2D<float> depthTexture : register(t1, space0);
SamplerState pointClamp : register(s0, space0);

struct AoBlurConstants
{
    float2 direction;
    float2 texelSize;
    float depthSharpness;
    float3 reserved;
};
[[vk::push_constant]] ConstantBuffer<AoBlurConstants> blur;

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    const float weights[5] = {0.227027, 0.1945946, 0.1216216, 0.054054, 0.016216};
    float centerDepth = depthTexture.SampleLevel(pointClamp, uv, 0);
    float sum = occlusionInput.SampleLevel(pointClamp, uv, 0).r * weights[0];
    float total = weights[0];
    for (int i = 1; i < 5; ++i)
        for (int side = -1; side <= 1; side += 2)
        {
            float2 sampleUv = uv + blur.direction * blur.texelSize * float(i * side);
            float d = depthTexture.SampleLevel(pointClamp, sampleUv, 0);
            // Reversed depth falls roughly as 1/distance: compare relative differences.
            float difference = abs(d - centerDepth) / max(centerDepth, 1e-5);
            float w = weights[i] * exp(-difference * blur.depthSharpness);
            sum += occlusionInput.SampleLevel(pointClamp, sampleUv, 0).r * w;
            total += w;
        }
    float value = sum / max(total, 1e-5);
    return float4(value, value, value, 1.0);
}
