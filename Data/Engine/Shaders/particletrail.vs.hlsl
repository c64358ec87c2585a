// Particle trails: ribbon vertices already in world space, each with its texture coordinate and
// faded colour.
#include "Common/ParticleView.hlsli"

struct VertexIn
{
    [[vk::location(0)]] float3 position : POSITION;
    [[vk::location(1)]] float2 uv : TEXCOORD0;
    [[vk::location(2)]] float4 color : COLOR;
};

struct VertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR;
};

VertexOut main(VertexIn input)
{
    VertexOut output;
    output.position = mul(float4(input.position, 1.0), viewProjection);
    output.uv = input.uv;
    output.color = input.color;
    return output;
}
