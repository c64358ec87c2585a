// One face of a scene's environment resampled from a cube texture, turned by the sky rotation.
// Linear HDR times the sky intensity.
#include "Common/Ibl.hlsli"

[[vk::push_constant]] ConstantBuffer<IblFaceConstants> face;
TextureCube<float4> source : register(t0, space0);
SamplerState sourceSampler : register(s0, space0);

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float3 d = RotateY(CubeFaceDirection(face.face, uv), face.skyRotation);
    return float4(source.SampleLevel(sourceSampler, d, 0).rgb * face.skyIntensity, 1.0);
}
