// One face of a scene's environment from its own colours: the Procedural sky (ground, horizon and
// zenith with a soft sun glow) or, for Color, the flat zenith colour with the glow. Also the
// fallback of the textured modes while they have no source. Linear HDR times the sky intensity.
#include "Common/Ibl.hlsli"

[[vk::push_constant]] ConstantBuffer<IblFaceConstants> face;

float3 SunGlow(float3 direction)
{
    float3 toSun = -normalize(face.sunDirection);
    float halfAngle = max(face.sunAngularSize, 0.5) * 0.5 * kIblPi / 180.0;
    // A glow a few disc sizes wide, so that the prefiltered mips do not sparkle.
    float spread = 1.0 - cos(halfAngle * 6.0);
    float x = saturate((dot(direction, toSun) - (1.0 - 4.0 * spread)) / (4.0 * spread));
    return float3(1.0, 0.95, 0.85) * face.sunIntensity * 2.0 * x * x * x;
}

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float3 direction = RotateY(CubeFaceDirection(face.face, uv), face.skyRotation);
    float3 color;
    if (face.skyMode == 2)
        color = face.skyZenith;
    else
    {
        float up = direction.y;
        color = up >= 0.0 ? lerp(face.skyHorizon, face.skyZenith, sqrt(saturate(up)))
                          : lerp(face.skyHorizon, face.skyGround, sqrt(saturate(-up * 4.0)));
    }
    if (face.sunDirection.y < 0.0 || face.skyMode == 2)
        color += SunGlow(direction);
    return float4(color * face.skyIntensity, 1.0);
}
