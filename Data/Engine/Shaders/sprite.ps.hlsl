// Sprites, fragment stage: the texture times the sprite's linear tint; the pipeline blends it over
// the scene by its alpha, or adds it.
Texture2D spriteTexture : register(t0, space1);
SamplerState spriteSampler : register(s0, space1);

struct SpritePixelIn
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 tint : COLOR0;
};

float4 main(SpritePixelIn input) : SV_Target0
{
    return spriteTexture.Sample(spriteSampler, input.uv) * input.tint;
}
