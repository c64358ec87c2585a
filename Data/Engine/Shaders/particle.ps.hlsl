// Billboard particles: the texture times the particle colour, faded where the particle nears the
// scene behind it (soft particles) when the view binds its depth.
#include "Common/ParticleView.hlsli"

Texture2D<float4> particleTexture : register(t0, space1);
SamplerState particleSampler : register(s1, space1);
Texture2D<float4> sceneDepth : register(t0, space2);

struct PixelIn
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR;
    [[vk::location(2)]] float2 soft : TEXCOORD1;
};

float4 main(PixelIn input) : SV_Target
{
    float4 color = particleTexture.Sample(particleSampler, input.uv) * input.color;
    float fade = 1.0;
    if (ParticleSceneDepthBound() && input.soft.y > 0.0)
    {
        float depth = sceneDepth.Load(int3(int2(input.position.xy), 0)).r;
        fade = saturate((ParticleViewDepth(depth) - input.soft.x) / input.soft.y);
    }
    return ShapeParticleColor(color, fade);
}
