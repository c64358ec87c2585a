// Screen-space GI, trace: `rayCount` cosine-distributed rays around the normal (rebuilt from the
// depth) march `stepCount` steps up to `traceParamA` metres, the steps growing by the power
// `traceParamC`; a step that passes behind the depth by less than `traceParamB` step lengths hits
// and gathers the quarter-size scene colour there. Output: the gathered light and, in alpha, the
// share of rays that hit.
#include "Common/FullScreen.hlsli"
#include "Common/ScreenSpace.hlsli"

Texture2D quarterColor : register(t0, space0);
Texture2D<float> depthTexture : register(t1, space0);
Texture2D normalTexture : register(t2, space0);
SamplerState pointClamp : register(s0, space0);
SamplerState linearClamp : register(s1, space0);

struct SsgiTraceConstants
{
    // The engine's row-major matrix arrives with its rows as this matrix's columns.
    float4x4 invProjection;
    float4 viewportRect;
    float2 projOffset;
    float projScaleX;
    float projScaleY;
    float traceParamC;
    float traceParamB;
    int stepCount;
    int rayCount;
    float yFlip;
    uint frameNumber;
    float traceParamA;
    uint reserved;
};
[[vk::push_constant]] ConstantBuffer<SsgiTraceConstants> gi;

float3 PositionAt(float2 uv)
{
    float4 view = mul(gi.invProjection, ClipPosition(uv, depthTexture.SampleLevel(pointClamp, uv, 0)));
    return view.xyz / view.w;
}

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float depth = depthTexture.SampleLevel(pointClamp, uv, 0);
    if (depth <= 0.0)
        return float4(0.0, 0.0, 0.0, 0.0);
    uint width, height;
    depthTexture.GetDimensions(width, height);
    float2 texel = 1.0 / float2(width, height);
    float3 p = PositionAt(uv);
    float3 n = NormalFromNeighbours(p, PositionAt(uv - float2(texel.x, 0)), PositionAt(uv + float2(texel.x, 0)),
                                    PositionAt(uv - float2(0, texel.y)), PositionAt(uv + float2(0, texel.y)));
    bool orthographic = gi.invProjection[3][2] == 0.0;
    float3 helper = abs(n.y) < 0.99 ? float3(0, 1, 0) : float3(1, 0, 0);
    float3 t = normalize(cross(helper, n));
    float3 b = cross(n, t);
    int rays = clamp(gi.rayCount, 1, 4);
    int steps = clamp(gi.stepCount, 1, 64);
    float noise = InterleavedNoise(position.xy, gi.frameNumber);
    float3 gathered = 0.0;
    float hits = 0.0;
    // Start off the surface to keep it from hitting itself.
    float3 origin = p + n * 0.02;
    for (int r = 0; r < rays; ++r)
    {
        float u1 = frac(noise + (float(r) + 0.5) / float(rays));
        float u2 = frac(noise * 7.31 + float(r) * 0.618034);
        float radius = sqrt(u1);
        float phi = 6.2831853 * u2;
        float3 direction = normalize(t * (radius * cos(phi)) + b * (radius * sin(phi)) + n * sqrt(max(1.0 - u1, 0.0)));
        float previous = 0.0;
        for (int s = 1; s <= steps; ++s)
        {
            float distance = gi.traceParamA * pow(float(s) / float(steps), max(gi.traceParamC, 0.001) + 0.4);
            float3 q = origin + direction * distance;
            float2 qUv = ProjectToUv(q, float2(gi.projScaleX, gi.projScaleY), gi.projOffset, orthographic);
            if (any(qUv < 0.0) || any(qUv > 1.0))
                break;
            float2 sampleUv = gi.viewportRect.xy + qUv * gi.viewportRect.zw;
            if (depthTexture.SampleLevel(pointClamp, sampleUv, 0) <= 0.0)
            {
                previous = distance;
                continue;
            }
            float behind = PositionAt(sampleUv).z - q.z;
            if (behind > 0.0 && behind < gi.traceParamB * max(distance - previous, 0.05))
            {
                gathered += quarterColor.SampleLevel(linearClamp, sampleUv, 0).rgb;
                hits += 1.0;
                break;
            }
            previous = distance;
        }
    }
    return float4(gathered / float(rays), hits / float(rays));
}
