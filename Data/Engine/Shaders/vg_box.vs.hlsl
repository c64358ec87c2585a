// Rounded boxes with four borders: every vertex carries the whole box; the quad encloses it with
// one target pixel to spare.
#include "Common/VG.hlsli"

struct BoxIn
{
    [[vk::location(0)]] float2 position : POSITION;
    [[vk::location(1)]] float2 local : TEXCOORD0;
    [[vk::location(2)]] float2 halfSize : TEXCOORD1;
    [[vk::location(3)]] float4 radii : TEXCOORD2;
    [[vk::location(4)]] float4 borders : TEXCOORD3;
    [[vk::location(5)]] float4 fill : COLOR0;
    [[vk::location(6)]] float4 top : COLOR1;
    [[vk::location(7)]] float4 right : COLOR2;
    [[vk::location(8)]] float4 bottom : COLOR3;
    [[vk::location(9)]] float4 left : COLOR4;
};

struct BoxOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 local : TEXCOORD0;
    [[vk::location(1)]] nointerpolation float2 halfSize : TEXCOORD1;
    [[vk::location(2)]] nointerpolation float4 radii : TEXCOORD2;
    [[vk::location(3)]] nointerpolation float4 borders : TEXCOORD3;
    [[vk::location(4)]] nointerpolation float4 fill : COLOR0;
    [[vk::location(5)]] nointerpolation float4 top : COLOR1;
    [[vk::location(6)]] nointerpolation float4 right : COLOR2;
    [[vk::location(7)]] nointerpolation float4 bottom : COLOR3;
    [[vk::location(8)]] nointerpolation float4 left : COLOR4;
};

BoxOut main(BoxIn input)
{
    BoxOut output;
    output.position = mul(float4(input.position, 0.0, 1.0), projection);
    output.local = input.local;
    output.halfSize = input.halfSize;
    output.radii = input.radii;
    output.borders = input.borders;
    output.fill = input.fill;
    output.top = input.top;
    output.right = input.right;
    output.bottom = input.bottom;
    output.left = input.left;
    return output;
}
