// One face of the Analytic sky: a clear-sky daylight model (Perez luminance and chromaticity
// distributions whose coefficients follow the turbidity, 2 clear to 10 hazy), over a dark ground,
// with a soft sun glow. Linear HDR times the sky intensity.
#include "Common/Ibl.hlsli"

[[vk::push_constant]] ConstantBuffer<IblFaceConstants> face;

float Perez(float cosTheta, float gamma, float cosGamma, float A, float B, float C, float D, float E)
{
    return (1.0 + A * exp(B / max(cosTheta, 0.01))) * (1.0 + C * exp(D * gamma) + E * cosGamma * cosGamma);
}

float3 YxyToRgb(float Y, float x, float y)
{
    float X = x * (Y / y);
    float Z = (1.0 - x - y) * (Y / y);
    return float3(3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                  0.0557 * X - 0.2040 * Y + 1.0570 * Z);
}

float3 Sky(float3 direction, float3 toSun, float T)
{
    float thetaS = acos(clamp(toSun.y, 0.0, 1.0));
    float cosTheta = max(direction.y, 0.0);
    float cosGamma = clamp(dot(direction, toSun), -1.0, 1.0);
    float gamma = acos(cosGamma);

    float chi = (4.0 / 9.0 - T / 120.0) * (kIblPi - 2.0 * thetaS);
    float zenithY = (4.0453 * T - 4.9710) * tan(chi) - 0.2155 * T + 2.4192;
    float t2 = thetaS * thetaS, t3 = t2 * thetaS, T2 = T * T;
    float zenithX = (0.00166 * t3 - 0.00375 * t2 + 0.00209 * thetaS) * T2 +
                    (-0.02903 * t3 + 0.06377 * t2 - 0.03202 * thetaS + 0.00394) * T +
                    (0.11693 * t3 - 0.21196 * t2 + 0.06052 * thetaS + 0.25886);
    float zenithYc = (0.00275 * t3 - 0.00610 * t2 + 0.00317 * thetaS) * T2 +
                     (-0.04214 * t3 + 0.08970 * t2 - 0.04153 * thetaS + 0.00516) * T +
                     (0.15346 * t3 - 0.26756 * t2 + 0.06670 * thetaS + 0.26688);

    float Y = zenithY * Perez(cosTheta, gamma, cosGamma, 0.1787 * T - 1.4630, -0.3554 * T + 0.4275, -0.0227 * T + 5.3251,
                              0.1206 * T - 2.5771, -0.0670 * T + 0.3703) /
              Perez(1.0, thetaS, cos(thetaS), 0.1787 * T - 1.4630, -0.3554 * T + 0.4275, -0.0227 * T + 5.3251, 0.1206 * T - 2.5771,
                    -0.0670 * T + 0.3703);
    float x = zenithX * Perez(cosTheta, gamma, cosGamma, -0.0193 * T - 0.2592, -0.0665 * T + 0.0008, -0.0004 * T + 0.2125,
                              -0.0641 * T - 0.8989, -0.0033 * T + 0.0452) /
              Perez(1.0, thetaS, cos(thetaS), -0.0193 * T - 0.2592, -0.0665 * T + 0.0008, -0.0004 * T + 0.2125,
                    -0.0641 * T - 0.8989, -0.0033 * T + 0.0452);
    float y = zenithYc * Perez(cosTheta, gamma, cosGamma, -0.0167 * T - 0.2608, -0.0950 * T + 0.0092, -0.0079 * T + 0.2102,
                               -0.0441 * T - 1.6537, -0.0109 * T + 0.0529) /
              Perez(1.0, thetaS, cos(thetaS), -0.0167 * T - 0.2608, -0.0950 * T + 0.0092, -0.0079 * T + 0.2102,
                    -0.0441 * T - 1.6537, -0.0109 * T + 0.0529);
    // Kilo-candelas per square metre to a scene-referred scale near the other sky modes.
    return max(YxyToRgb(max(Y, 0.0) * 0.05, x, max(y, 1e-3)), 0.0);
}

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float3 direction = RotateY(CubeFaceDirection(face.face, uv), face.skyRotation);
    float3 toSun = -normalize(face.sunDirection);
    float T = clamp(face.turbidity, 2.0, 10.0);
    float3 above = Sky(float3(direction.x, max(direction.y, 0.0), direction.z), toSun, T);
    float3 color = direction.y >= 0.0 ? above : lerp(above, face.skyGround * 0.5, sqrt(saturate(-direction.y * 4.0)));
    float halfAngle = max(face.sunAngularSize, 0.5) * 0.5 * kIblPi / 180.0;
    float spread = 1.0 - cos(halfAngle * 6.0);
    float glow = saturate((dot(direction, toSun) - (1.0 - 4.0 * spread)) / (4.0 * spread));
    color += float3(1.0, 0.95, 0.85) * face.sunIntensity * 2.0 * glow * glow * glow;
    return float4(color * face.skyIntensity, 1.0);
}
