// Ambient occlusion applied to the HDR scene colour: the colour times the term, blended in by
// `strength`.
#include "Common/FullScreen.hlsli"

Texture2D sceneColor : register(t0, space0);
Texture2D occlusion : register(t1, space0);
SamplerState pointClamp : register(s0, space0);

struct AoApplyConstants
{
    float strength;
    float deviceFlag;
    float2 reserved;
};
[[vk::push_constant]] ConstantBuffer<AoApplyConstants> apply;

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float4 color = sceneColor.SampleLevel(pointClamp, uv, 0);
    float term = occlusion.SampleLevel(pointClamp, uv, 0).r;
    return float4(color.rgb * lerp(1.0, term, saturate(apply.strength)), color.a);
}
