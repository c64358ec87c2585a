// Ambient occlusion by horizon search (GTAO mode): `directionCount` screen directions, spread over
// neighbouring pixels (each pixel marches one of them, jittered within its share of the half turn by
// a per-pixel noise; the separable blur that follows gathers all of them), each marched `stepCount`
// steps on both sides within `radius` metres; the rise of the horizon over the tangent plane of the
// normal (rebuilt from the depth) occludes, fading with distance. One direction a pixel keeps the
// cost of the pass at a third of all directions everywhere at the High tier, for the same term
// after the blur.
#include "Common/FullScreen.hlsli"
#include "Common/ScreenSpace.hlsli"

Texture2D<float> depthTexture : register(t0, space0);
Texture2D normalTexture : register(t1, space0);
SamplerState pointClamp : register(s0, space0);

struct GtaoConstants
{
    // The engine's row-major matrix arrives with its rows as this matrix's columns: mul(matrix, v)
    // then gives the engine's v x M.
    float4x4 invProjection;
    float2 texelSize;
    float radius;
    float intensity;
    float projScaleY;
    uint frameIndex;
    int debugMode;
    uint orthographic;
    uint directionCount;
    uint stepCount;
};
[[vk::push_constant]] ConstantBuffer<GtaoConstants> ao;

// Point samples: the texel under uv, clamped to the edges by the sampler, never filtered. On the CPU
// driver the sampler path is cheaper than a texel load with its own clamp.
float DepthAt(float2 uv)
{
    return depthTexture.SampleLevel(pointClamp, uv, 0);
}

float3 ViewPosition(float2 uv, float depth)
{
    float4 view = mul(ao.invProjection, ClipPosition(uv, depth));
    return view.xyz / view.w;
}

float3 PositionAt(float2 uv)
{
    return ViewPosition(uv, DepthAt(uv));
}

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float depth = DepthAt(uv);
    float3 p = ViewPosition(uv, depth);
    // The steps to the four neighbours: the pixel beside this one in its 2x2 quad is already at hand
    // through the fine derivatives (taken before any lane leaves), only the other side is loaded.
    uint2 texel = uint2(position.xy);
    float3 quadX = ddx_fine(p), quadY = ddy_fine(p);
    bool oddX = (texel.x & 1u) != 0, oddY = (texel.y & 1u) != 0;
    float3 otherX = PositionAt(uv + float2(oddX ? ao.texelSize.x : -ao.texelSize.x, 0));
    float3 otherY = PositionAt(uv + float2(0, oddY ? ao.texelSize.y : -ao.texelSize.y));
    if (depth <= 0.0)
        return float4(1.0, 1.0, 1.0, 1.0);
    float3 right = oddX ? otherX - p : quadX, left = oddX ? quadX : p - otherX;
    float3 down = oddY ? otherY - p : quadY, up = oddY ? quadY : p - otherY;
    float3 dx = abs(right.z) < abs(left.z) ? right : left;
    float3 dy = abs(down.z) < abs(up.z) ? down : up;
    float3 n = normalize(cross(dy, dx));
    if (dot(n, -p) < 0.0)
        n = -n;
    float distance = ao.orthographic != 0 ? 1.0 : max(abs(p.z), 1e-3);
    float screenRadius = 0.5 * ao.radius * ao.projScaleY / distance;
    float pixels = screenRadius / ao.texelSize.y;
    if (pixels < 1.0)
        return float4(1.0, 1.0, 1.0, 1.0);
    uint directions = clamp(ao.directionCount, 1u, 8u);
    uint steps = clamp(ao.stepCount, 1u, 16u);
    // The pixel's direction, counted in 2x2 blocks: the blur's taps, two texels apart, step through
    // consecutive directions along a row and along a column, so the two passes gather all of them.
    uint slice = (texel.x / 2u + texel.y / 2u) % directions;
    float angle = 3.14159265 * (float(slice) + InterleavedNoise(position.xy, ao.frameIndex)) / float(directions);
    float2 direction = float2(cos(angle), sin(angle)) * screenRadius;
    float stepNoise = InterleavedNoise(position.yx, ao.frameIndex + 1u);
    float occlusion = 0.0;
    for (int side = -1; side <= 1; side += 2)
    {
        float best = 0.0;
        for (uint s = 1; s <= steps; ++s)
        {
            float t = (float(s) - 0.5 + stepNoise) / float(steps);
            float2 sampleUv = uv + direction * (t * float(side));
            if (any(sampleUv < 0.0) || any(sampleUv > 1.0))
                break;
            float3 v = PositionAt(sampleUv) - p;
            float len = length(v);
            if (len < 1e-4)
                continue;
            float rise = dot(n, v / len) - 0.1;
            float falloff = saturate(1.0 - len * len / (ao.radius * ao.radius));
            best = max(best, rise * falloff);
        }
        occlusion += best;
    }
    occlusion *= 0.5;
    float visibility = saturate(1.0 - occlusion * ao.intensity * 2.0);
    return float4(visibility, visibility, visibility, 1.0);
}
