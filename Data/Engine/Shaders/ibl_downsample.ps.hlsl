// One face of one mip of the environment from the mip above it (a cube view of that single mip):
// the bilinear tap at the texel's direction averages the four larger texels under it.
#include "Common/Ibl.hlsli"

[[vk::push_constant]] ConstantBuffer<IblFilterConstants> filter;
TextureCube<float4> source : register(t0, space0);
SamplerState sourceSampler : register(s0, space0);

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float3 d = CubeFaceDirection(filter.face, uv);
    return float4(source.SampleLevel(sourceSampler, d, 0).rgb, 1.0);
}
