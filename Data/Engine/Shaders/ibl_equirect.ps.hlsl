// One face of a scene's environment resampled from an equirectangular image (longitude along u
// from -pi, latitude along v from the zenith), turned by the sky rotation. Linear HDR times the
// sky intensity.
#include "Common/Ibl.hlsli"

[[vk::push_constant]] ConstantBuffer<IblFaceConstants> face;
Texture2D<float4> image : register(t0, space0);
SamplerState imageSampler : register(s0, space0);

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float3 d = RotateY(CubeFaceDirection(face.face, uv), face.skyRotation);
    float2 lookup = float2(atan2(d.z, d.x) / (2.0 * kIblPi) + 0.5, acos(clamp(d.y, -1.0, 1.0)) / kIblPi);
    float3 color = image.SampleLevel(imageSampler, lookup, 0).rgb;
    return float4(max(color, 0.0) * face.skyIntensity, 1.0);
}
