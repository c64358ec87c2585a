// Screen text, rectangles and lines: the one-channel font (255 where a glyph or the solid cell has
// ink) scales the colour's alpha.
Texture2D<float4> fontTexture : register(t0);
SamplerState fontSampler : register(s0);

struct PixelIn
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR;
};

float4 main(PixelIn input) : SV_Target
{
    float ink = fontTexture.Sample(fontSampler, input.uv).r;
    return float4(input.color.rgb, input.color.a * ink);
}
