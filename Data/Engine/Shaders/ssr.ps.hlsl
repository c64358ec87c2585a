// Screen-space reflections, trace: the view-space ray reflected about the normal (rebuilt from the
// depth) is marched in `stepCount` steps of growing length from `stride`; the first step that
// passes behind the depth buffer by less than `thickness` is a hit. The reflection keeps the scene
// colour there and, in alpha, a confidence that fades towards the screen edges, with the ray's
// length (`fade`) and with the surface's roughness (above `roughnessCut` none).
#include "Common/FullScreen.hlsli"
#include "Common/ScreenSpace.hlsli"

Texture2D sceneColor : register(t0, space0);
Texture2D<float> depthTexture : register(t1, space0);
Texture2D normalTexture : register(t2, space0);
Texture2D materialTexture : register(t3, space0);
SamplerState pointClamp : register(s0, space0);
SamplerState linearClamp : register(s1, space0);

struct SsrTraceConstants
{
    // The engine's row-major matrix arrives with its rows as this matrix's columns.
    float4x4 invProjection;
    float4 viewRect;
    float2 projectionOffset;
    float2 projectionScale;
    float thickness;
    float intensity;
    float stride;
    float fade;
    int stepCount;
    float deviceSign;
    uint mode;
    float roughnessCut;
};
[[vk::push_constant]] ConstantBuffer<SsrTraceConstants> ssr;

float3 PositionAt(float2 uv)
{
    float4 view = mul(ssr.invProjection, ClipPosition(uv, depthTexture.SampleLevel(pointClamp, uv, 0)));
    return view.xyz / view.w;
}

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 targetUv : TEXCOORD0) : SV_Target0
{
    float2 uv = (targetUv - ssr.viewRect.xy) / max(ssr.viewRect.zw, 1e-6);
    if (any(uv < 0.0) || any(uv > 1.0))
        return float4(0.0, 0.0, 0.0, 0.0);
    float depth = depthTexture.SampleLevel(pointClamp, targetUv, 0);
    float2 material = materialTexture.SampleLevel(pointClamp, targetUv, 0).xy;
    float roughness = material.y;
    if (depth <= 0.0 || roughness >= ssr.roughnessCut)
        return float4(0.0, 0.0, 0.0, 0.0);
    uint width, height;
    depthTexture.GetDimensions(width, height);
    float2 texel = 1.0 / float2(width, height);
    float3 p = PositionAt(targetUv);
    float3 n = NormalFromNeighbours(p, PositionAt(targetUv - float2(texel.x, 0)), PositionAt(targetUv + float2(texel.x, 0)),
                                    PositionAt(targetUv - float2(0, texel.y)), PositionAt(targetUv + float2(0, texel.y)));
    // An orthographic inverse gives w = 1 whatever the depth.
    bool orthographic = ssr.invProjection[3][2] == 0.0;
    float3 v = normalize(p);
    float3 r = reflect(v, n);
    int steps = clamp(ssr.stepCount, 1, 256);
    float travelled = 0.0;
    float stepLength = ssr.stride;
    for (int i = 0; i < steps; ++i)
    {
        travelled += stepLength;
        stepLength *= 1.05;
        float3 q = p + r * travelled;
        float2 qUv = ProjectToUv(q, ssr.projectionScale, ssr.projectionOffset, orthographic);
        if (any(qUv < 0.0) || any(qUv > 1.0))
            break;
        float2 sampleUv = ssr.viewRect.xy + qUv * ssr.viewRect.zw;
        float sceneDepth = depthTexture.SampleLevel(pointClamp, sampleUv, 0);
        if (sceneDepth <= 0.0)
            continue;
        float3 surface = PositionAt(sampleUv);
        float behind = surface.z - q.z;
        if (behind > 0.0 && behind < ssr.thickness)
        {
            // Halve the last step a few times to land on the surface rather than behind it.
            float low = travelled - stepLength / 1.05, high = travelled;
            for (int refine = 0; refine < 5; ++refine)
            {
                float middle = 0.5 * (low + high);
                float3 m = p + r * middle;
                float2 mUv = ssr.viewRect.xy + ProjectToUv(m, ssr.projectionScale, ssr.projectionOffset, orthographic) * ssr.viewRect.zw;
                if (PositionAt(mUv).z - m.z > 0.0)
                {
                    high = middle;
                    qUv = (mUv - ssr.viewRect.xy) / max(ssr.viewRect.zw, 1e-6);
                    sampleUv = mUv;
                }
                else
                    low = middle;
            }
            float2 edge = saturate(min(qUv, 1.0 - qUv) * 10.0);
            float confidence = edge.x * edge.y;
            confidence *= saturate(1.0 - travelled / max(ssr.fade * 10.0, 1e-3));
            confidence *= saturate(1.0 - roughness / max(ssr.roughnessCut, 1e-3));
            float3 color = sceneColor.SampleLevel(linearClamp, sampleUv, 0).rgb;
            return float4(color * ssr.intensity, confidence);
        }
    }
    return float4(0.0, 0.0, 0.0, 0.0);
}
