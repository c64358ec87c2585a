// FXAA, fragment stage: finds the local edge from the luma contrast of the neighbourhood, walks
// along it in both directions to its ends and blends across it, plus a sub-pixel blend for
// isolated high-contrast texels. Works in perceptual space: linear targets are read and written
// linear, others (already sRGB-encoded) as they are.
#include "Common/FullScreen.hlsli"

Texture2D source : register(t0, space0);
SamplerState linearClamp : register(s0, space0);

struct FxaaConstants
{
    float2 rcpFrame;
    float2 uvScale;
    float2 uvOffset;
    float subpixel;
    float edgeThreshold;
    float edgeThresholdMin;
    float linearTarget;
};
[[vk::push_constant]] ConstantBuffer<FxaaConstants> fxaa;

float LumaOf(float3 c)
{
    float l = Luminance(saturate(c));
    return fxaa.linearTarget > 0.5 ? sqrt(l) : l;
}

float LumaAt(float2 uv)
{
    return LumaOf(source.SampleLevel(linearClamp, uv, 0).rgb);
}

// The colour of a pixel on an edge: the blend across the edge found from its neighbourhood.
float3 EdgeColor(float2 uv, float2 t, float m, float n, float s, float e, float w, float contrast)
{
    float ne = LumaAt(uv + float2(t.x, -t.y)), nw = LumaAt(uv + float2(-t.x, -t.y));
    float se = LumaAt(uv + float2(t.x, t.y)), sw = LumaAt(uv + float2(-t.x, t.y));

    // Sub-pixel blend factor from the average of the neighbourhood.
    float average = (2.0 * (n + s + e + w) + (ne + nw + se + sw)) / 12.0;
    float subpixelBlend = saturate(abs(average - m) / contrast);
    subpixelBlend = smoothstep(0.0, 1.0, subpixelBlend);
    subpixelBlend = subpixelBlend * subpixelBlend * fxaa.subpixel;

    float horizontal = abs(n + s - 2.0 * m) * 2.0 + abs(ne + se - 2.0 * e) + abs(nw + sw - 2.0 * w);
    float vertical = abs(e + w - 2.0 * m) * 2.0 + abs(ne + nw - 2.0 * n) + abs(se + sw - 2.0 * s);
    bool isHorizontal = horizontal >= vertical;
    float positive = isHorizontal ? s : e;
    float negative = isHorizontal ? n : w;
    float gradientPositive = abs(positive - m), gradientNegative = abs(negative - m);
    float step = isHorizontal ? t.y : t.x;
    float oppositeLuma = positive;
    float gradient = gradientPositive;
    if (gradientPositive < gradientNegative)
    {
        step = -step;
        oppositeLuma = negative;
        gradient = gradientNegative;
    }

    // Walk along the edge from the point between the two texels.
    float2 edgeUv = uv;
    float2 edgeStep;
    if (isHorizontal)
    {
        edgeUv.y += step * 0.5;
        edgeStep = float2(t.x, 0.0);
    }
    else
    {
        edgeUv.x += step * 0.5;
        edgeStep = float2(0.0, t.y);
    }
    float edgeLuma = (m + oppositeLuma) * 0.5;
    float threshold = gradient * 0.25;
    float2 p = edgeUv + edgeStep, q = edgeUv - edgeStep;
    float pDelta = LumaAt(p) - edgeLuma, qDelta = LumaAt(q) - edgeLuma;
    bool pEnd = abs(pDelta) >= threshold, qEnd = abs(qDelta) >= threshold;
    const float steps[10] = {1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.0, 2.0, 4.0, 8.0};
    // A loop, not unrolled: a block of pixels whose ends are all found stops walking.
    [loop] for (int i = 0; i < 10 && !(pEnd && qEnd); ++i)
    {
        if (!pEnd)
        {
            p += edgeStep * steps[i];
            pDelta = LumaAt(p) - edgeLuma;
            pEnd = abs(pDelta) >= threshold;
        }
        if (!qEnd)
        {
            q -= edgeStep * steps[i];
            qDelta = LumaAt(q) - edgeLuma;
            qEnd = abs(qDelta) >= threshold;
        }
    }
    float pDistance = isHorizontal ? p.x - uv.x : p.y - uv.y;
    float qDistance = isHorizontal ? uv.x - q.x : uv.y - q.y;
    bool nearerP = pDistance <= qDistance;
    float shortest = min(pDistance, qDistance);
    float edgeLength = pDistance + qDistance;
    float endDelta = nearerP ? pDelta : qDelta;
    // Blend only when the luma at the nearer end moves away from the centre's side of the edge.
    float edgeBlend = ((m - edgeLuma) < 0.0) != (endDelta < 0.0) ? 0.5 - shortest / max(edgeLength, 1e-6) : 0.0;
    float blend = max(edgeBlend, subpixelBlend);
    float2 finalUv = uv;
    if (isHorizontal)
        finalUv.y += blend * step;
    else
        finalUv.x += blend * step;
    return source.SampleLevel(linearClamp, finalUv, 0).rgb;
}

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 viewUv : TEXCOORD0) : SV_Target0
{
    float2 uv = viewUv * fxaa.uvScale + fxaa.uvOffset;
    float2 t = fxaa.rcpFrame;
    float4 centerColor = source.SampleLevel(linearClamp, uv, 0);
    float m = LumaOf(centerColor.rgb);
    float n = LumaAt(uv + float2(0, -t.y)), s = LumaAt(uv + float2(0, t.y));
    float e = LumaAt(uv + float2(t.x, 0)), w = LumaAt(uv + float2(-t.x, 0));
    float highest = max(max(max(n, s), max(e, w)), m);
    float lowest = min(min(min(n, s), min(e, w)), m);
    float contrast = highest - lowest;
    // The edge work runs in a loop of one pass for a pixel on an edge and none for the rest, not
    // behind a branch: the CPU driver runs both sides of a branch for every group of pixels but a
    // loop only while one of the group is still in it, so groups without an edge skip it.
    float4 result = centerColor;
    int passes = contrast < max(fxaa.edgeThresholdMin, fxaa.edgeThreshold * highest) ? 0 : 1;
    [loop] for (int i = 0; i < passes; ++i)
        result.rgb = EdgeColor(uv, t, m, n, s, e, w, contrast);
    return result;
}
