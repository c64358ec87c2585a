// Screen-space GI, resolve and composite. With `temporal`, the filtered GI is blended with last
// frame's reprojected history by `resolveParamA`, less where the surface moves (`resolveParamC`
// per pixel of motion); the result is the new history (target 1). Where rays missed, the
// environment's spherical-harmonics light (nine float4 coefficients, times `environmentScale` and
// `resolveParamB`) stands in. With `denoiseActive` target 0 gets the accumulated GI for the
// denoise passes; otherwise the scene colour plus albedo x (GI x intensity).
#include "Common/FullScreen.hlsli"

Texture2D giTexture : register(t0, space0);
Texture2D historyTexture : register(t1, space0);
Texture2D velocityTexture : register(t2, space0);
Texture2D sceneColor : register(t3, space0);
Texture2D albedoTexture : register(t4, space0);
Texture2D normalTexture : register(t5, space0);
StructuredBuffer<float4> shCoefficients : register(t6, space0);
SamplerState pointClamp : register(s0, space0);
SamplerState linearClamp : register(s1, space0);

struct SsgiResolveConstants
{
    float4 viewportRect;
    float2 texelSize;
    float resolveParamA;
    float historyValid;
    float resolveParamB;
    float resolveParamC;
    uint temporal;
    uint skipDenoise;
    uint denoiseActive;
    float intensity;
    float2 reserved;
    float4 cameraToWorld[3];
    float3 environmentColor;
    float environmentScale;
};
[[vk::push_constant]] ConstantBuffer<SsgiResolveConstants> resolve;

struct ResolveOut
{
    float4 color : SV_Target0;
    float4 history : SV_Target1;
};

float3 DecodeNormal(float2 e)
{
    float3 n = float3(e, 1.0 - abs(e.x) - abs(e.y));
    if (n.z < 0.0)
        n.xy = (1.0 - abs(n.yx)) * float2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return normalize(n);
}

float3 EnvironmentLight(float3 n)
{
    float3 c = shCoefficients[0].rgb * 0.282095;
    c += (shCoefficients[1].rgb * n.y + shCoefficients[2].rgb * n.z + shCoefficients[3].rgb * n.x) * 0.488603;
    c += shCoefficients[4].rgb * (1.092548 * n.x * n.y) + shCoefficients[5].rgb * (1.092548 * n.y * n.z);
    c += shCoefficients[6].rgb * (0.315392 * (3.0 * n.z * n.z - 1.0)) + shCoefficients[7].rgb * (1.092548 * n.x * n.z);
    c += shCoefficients[8].rgb * (0.546274 * (n.x * n.x - n.y * n.y));
    return max(c, 0.0);
}

ResolveOut main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0)
{
    float4 current = giTexture.SampleLevel(pointClamp, uv, 0);
    float4 accumulated = current;
    if (resolve.temporal != 0 && resolve.historyValid > 0.5)
    {
        float2 velocity = velocityTexture.SampleLevel(pointClamp, uv, 0).xy;
        float2 previousUv = uv - velocity;
        if (all(previousUv >= 0.0) && all(previousUv <= 1.0))
        {
            float motion = length(velocity / resolve.texelSize);
            float weight = saturate(resolve.resolveParamA - motion / max(resolve.resolveParamC, 1e-3));
            accumulated = lerp(current, historyTexture.SampleLevel(linearClamp, previousUv, 0), weight);
        }
    }
    if (any(isnan(accumulated)))
        accumulated = 0.0;
    ResolveOut output;
    output.history = accumulated;
    if (resolve.denoiseActive != 0)
    {
        output.color = accumulated;
        return output;
    }
    float4 scene = sceneColor.SampleLevel(pointClamp, uv, 0);
    float3 albedo = albedoTexture.SampleLevel(pointClamp, uv, 0).rgb;
    float3 n = DecodeNormal(normalTexture.SampleLevel(pointClamp, uv, 0).xy);
    float3 environment = resolve.environmentScale > 0.0 ? EnvironmentLight(n) * resolve.environmentScale * resolve.resolveParamB : 0.0;
    float3 light = accumulated.rgb * resolve.intensity + environment * (1.0 - saturate(accumulated.a));
    output.color = float4(scene.rgb + albedo * light, scene.a);
    return output;
}
