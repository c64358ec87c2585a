// Screen-space GI, downsample: a 4x4 box of the full-size scene colour per quarter-size texel,
// clamped so that single very bright texels do not dominate the traced light.
#include "Common/FullScreen.hlsli"

Texture2D sceneColor : register(t0, space0);
SamplerState linearClamp : register(s0, space0);

struct SsgiDownConstants
{
    float2 texelSize;
    float2 reserved;
};
[[vk::push_constant]] ConstantBuffer<SsgiDownConstants> down;

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float3 sum = 0.0;
    for (int y = -1; y <= 1; y += 2)
        for (int x = -1; x <= 1; x += 2)
        {
            float3 c = sceneColor.SampleLevel(linearClamp, uv + float2(x, y) * down.texelSize, 0).rgb;
            sum += min(max(c, 0.0), 64.0);
        }
    return float4(sum * 0.25, 1.0);
}
