// Ambient occlusion by hemisphere sampling (SSAO mode): `sampleCount` points in the hemisphere of
// the normal (rebuilt from the depth) within `radius` are projected back to the screen; a point
// behind the depth buffer occludes, unless the surface there is far outside the radius.
#include "Common/FullScreen.hlsli"
#include "Common/ScreenSpace.hlsli"

Texture2D<float> depthTexture : register(t0, space0);
Texture2D normalTexture : register(t1, space0);
SamplerState pointClamp : register(s0, space0);

struct SsaoConstants
{
    // The engine's row-major matrix arrives with its rows as this matrix's columns: mul(matrix, v)
    // then gives the engine's v x M.
    float4x4 invProjection;
    float2 texelSize;
    float2 projOffset;
    float projScaleX;
    float projScaleY;
    float radius;
    float intensity;
    float bias;
    uint sampleCount;
    int debugMode;
    uint orthographic;
    uint reserved;
};
[[vk::push_constant]] ConstantBuffer<SsaoConstants> ao;

float3 PositionAt(float2 uv)
{
    float4 view = mul(ao.invProjection, ClipPosition(uv, depthTexture.SampleLevel(pointClamp, uv, 0)));
    return view.xyz / view.w;
}

float2 Project(float3 v)
{
    float2 ndc;
    if (ao.orthographic != 0)
        ndc = v.xy * float2(ao.projScaleX, ao.projScaleY) - ao.projOffset;
    else
        ndc = (v.xy * float2(ao.projScaleX, ao.projScaleY) + v.z * ao.projOffset) / max(-v.z, 1e-4);
    return float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
}

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float depth = depthTexture.SampleLevel(pointClamp, uv, 0);
    if (depth <= 0.0)
        return float4(1.0, 1.0, 1.0, 1.0);
    float3 p = PositionAt(uv);
    float3 dx = PositionAt(uv + float2(ao.texelSize.x, 0)) - p;
    float3 dy = PositionAt(uv + float2(0, ao.texelSize.y)) - p;
    float3 n = normalize(cross(dy, dx));
    if (dot(n, -p) < 0.0)
        n = -n;
    float3 helper = abs(n.y) < 0.99 ? float3(0, 1, 0) : float3(1, 0, 0);
    float3 t = normalize(cross(helper, n));
    float3 b = cross(n, t);
    uint count = clamp(ao.sampleCount, 1u, 16u);
    float noise = InterleavedNoise(position.xy, 0) * 6.2831853;
    float occlusion = 0.0;
    for (uint i = 0; i < count; ++i)
    {
        // A spiral over the hemisphere, denser near the centre.
        float f = (float(i) + 0.5) / float(count);
        float phi = noise + float(i) * 2.3999632;
        float r = sqrt(f);
        float3 local = float3(r * cos(phi), r * sin(phi), sqrt(max(1.0 - f, 0.0)));
        float3 s = p + (t * local.x + b * local.y + n * local.z) * (ao.radius * lerp(0.2, 1.0, f * f));
        float2 sampleUv = Project(s);
        if (any(sampleUv < 0.0) || any(sampleUv > 1.0))
            continue;
        float3 surface = PositionAt(sampleUv);
        float range = saturate(ao.radius / max(abs(p.z - surface.z), 1e-4));
        occlusion += (surface.z >= s.z + ao.bias ? 1.0 : 0.0) * range;
    }
    float visibility = saturate(1.0 - occlusion / float(count) * ao.intensity);
    return float4(visibility, visibility, visibility, 1.0);
}
