// Screen-space reflections, resolve: the traced reflection is blended with last frame's
// reprojected one (by `historyWeight`, when the history is valid and `temporal` is set), the
// result is the new history, and the scene colour gains the reflection weighted by its confidence.
#include "Common/FullScreen.hlsli"

Texture2D reflection : register(t0, space0);
Texture2D previousHistory : register(t1, space0);
Texture2D velocityTexture : register(t2, space0);
Texture2D sceneColor : register(t3, space0);
SamplerState pointClamp : register(s0, space0);
SamplerState linearClamp : register(s1, space0);

struct SsrResolveConstants
{
    float4 viewRect;
    float2 texelSize;
    float historyWeight;
    float historyValid;
    float velocityScale;
    float depthReject;
    uint temporal;
    uint mode;
    float blurRadius;
};
[[vk::push_constant]] ConstantBuffer<SsrResolveConstants> resolve;

struct ResolveOut
{
    float4 scene : SV_Target0;
    float4 history : SV_Target1;
};

ResolveOut main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0)
{
    // A small cross of taps softens the single-ray noise.
    float4 current = reflection.SampleLevel(pointClamp, uv, 0) * 0.5;
    current += reflection.SampleLevel(linearClamp, uv + float2(resolve.texelSize.x, 0), 0) * 0.125;
    current += reflection.SampleLevel(linearClamp, uv - float2(resolve.texelSize.x, 0), 0) * 0.125;
    current += reflection.SampleLevel(linearClamp, uv + float2(0, resolve.texelSize.y), 0) * 0.125;
    current += reflection.SampleLevel(linearClamp, uv - float2(0, resolve.texelSize.y), 0) * 0.125;
    float4 result = current;
    if (resolve.historyValid > 0.5 && resolve.temporal != 0)
    {
        float2 previousUv = uv - velocityTexture.SampleLevel(pointClamp, uv, 0).xy * resolve.velocityScale;
        if (all(previousUv >= 0.0) && all(previousUv <= 1.0))
            result = lerp(current, previousHistory.SampleLevel(linearClamp, previousUv, 0), saturate(resolve.historyWeight));
    }
    if (any(isnan(result)))
        result = 0.0;
    float4 scene = sceneColor.SampleLevel(pointClamp, uv, 0);
    ResolveOut output;
    output.scene = float4(scene.rgb + result.rgb * saturate(result.a), scene.a);
    output.history = result;
    return output;
}
