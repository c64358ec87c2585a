// Ambient occlusion blur along `direction`: a 5-tap Gaussian at two-texel spacing whose weights
// fall off with the depth difference to the centre (by `depthSharpness`), so that the term does not
// bleed across silhouettes. Point samples: the inputs are never filtered. The outer taps of a wider
// kernel would add a few percent of weight for two more texel pairs each pass.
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
    // Point samples at texel centres: the same texels as loads, and the clamping sampler keeps the
    // borders; on the CPU driver the sampler path is the cheaper one.
    float2 step = blur.direction * 2.0 * blur.texelSize;
    float centerDepth = depthTexture.SampleLevel(pointClamp, uv, 0);
    float sum = occlusionInput.SampleLevel(pointClamp, uv, 0).r * 0.3;
    float total = 0.3;
    // Where nothing was drawn (reversed depth 0) the term is 1 and stays 1: every surface beside it
    // is infinitely far in relative depth, its weight zero. Such pixels take no taps, and the CPU
    // driver, which runs a loop only while a lane of the group is still in it, skips the taps of
    // groups that are all background (branches it runs on both sides).
    int taps = centerDepth > 0.0 ? 4 : 0;
    [loop] for (int k = 0; k < taps; ++k)
    {
        // The taps two and four texels away on either side, in that order.
        float distance = k < 2 ? 1.0 : 2.0;
        float2 p = uv + step * (distance * ((k & 1) != 0 ? 1.0 : -1.0));
        float d = depthTexture.SampleLevel(pointClamp, p, 0);
        // Reversed depth falls roughly as 1/distance: compare relative differences.
        float difference = abs(d - centerDepth) / max(centerDepth, 1e-5);
        float w = (k < 2 ? 0.22 : 0.1) * exp(-difference * blur.depthSharpness);
        sum += occlusionInput.SampleLevel(pointClamp, p, 0).r * w;
        total += w;
    }
    float value = sum / max(total, 1e-5);
    return float4(value, value, value, 1.0);
}
