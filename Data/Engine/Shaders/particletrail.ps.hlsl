// Particle trails: the texture times the vertex colour, shaped for the trail's blend mode.
#include "Common/ParticleView.hlsli"

Texture2D<float4> particleTexture : register(t0, space1);
SamplerState particleSampler : register(s1, space1);

struct PixelIn
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR;
};

float4 main(PixelIn input) : SV_Target
{
    return ShapeParticleColor(particleTexture.Sample(particleSampler, input.uv) * input.color, 1.0);
}
