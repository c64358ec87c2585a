// Bloom upsample, fragment stage: four bilinear taps on the diagonals of the smaller level (a
// tent), added onto the larger one by the blend state. `threshold` is the weight and `knee` the
// tent radius in source texels over two.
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

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float2 r = bloom.texelSize * (2.0 * bloom.knee);
    float3 color = source.SampleLevel(linearClamp, uv + float2(-r.x, -r.y), 0).rgb + source.SampleLevel(linearClamp, uv + float2(r.x, -r.y), 0).rgb +
                   source.SampleLevel(linearClamp, uv + float2(-r.x, r.y), 0).rgb + source.SampleLevel(linearClamp, uv + float2(r.x, r.y), 0).rgb;
    return float4(color * (bloom.threshold / 4.0), 0.0);
}
