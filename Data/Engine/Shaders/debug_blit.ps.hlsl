// Debug blit, fragment stage: each pixel of the viewport loads one texel of the shown texture.
// Modes (low 3 bits): 0 the colour, 1 red, 2 green, 3 blue, 4 alpha, 5 a signed vector as 0.5 +
// 0.5 v; the range values bound what is shown. Flag 16: a reversed depth, shown as linear distance
// between near and far.
#include "Common/FullScreen.hlsli"

Texture2D source : register(t0, space0);

struct DebugBlitConstants
{
    float2 scale;
    uint2 zero;
    float2 sourceSize;
    float2 range;
    float2 nearFar;
    uint mode;
    uint reserved;
};
[[vk::push_constant]] ConstantBuffer<DebugBlitConstants> blit;

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    int2 size = int2(max(blit.sourceSize, 1.0));
    int2 texel = clamp(int2(uv * blit.scale * blit.sourceSize), int2(0, 0), size - 1);
    float4 value = source.Load(int3(texel, 0));
    float span = abs(blit.range.y - blit.range.x) > 1e-6 ? blit.range.y - blit.range.x : 1.0;
    if ((blit.mode & 16) != 0)
    {
        float nearZ = max(blit.nearFar.x, 1e-4);
        float farZ = max(blit.nearFar.y, nearZ + 1e-3);
        float d = value.r;
        float distance = nearZ * farZ / max(d * (farZ - nearZ) + nearZ, 1e-6);
        float shown = saturate(((distance - nearZ) / (farZ - nearZ) - blit.range.x) / span);
        return float4(shown, shown, shown, 1.0);
    }
    uint mode = blit.mode & 7;
    float3 color = value.rgb;
    if (mode == 1)
        color = value.rrr;
    else if (mode == 2)
        color = value.ggg;
    else if (mode == 3)
        color = value.bbb;
    else if (mode == 4)
        color = value.aaa;
    else if (mode == 5)
        color = value.rgb * 0.5 + 0.5;
    color = saturate((color - blit.range.x) / span);
    return float4(color, 1.0);
}
