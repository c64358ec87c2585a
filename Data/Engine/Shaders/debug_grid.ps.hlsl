// The reference grid's lines: twenty cells a side in grid space, a line of about one pixel at every
// cell edge, the two axes through the centre in red (x) and blue (z), fading towards the border.
struct Constants
{
    float4x4 viewProjection;
    float4x4 grid;
};
[[vk::push_constant]] ConstantBuffer<Constants> constants;

struct PixelIn
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 plane : TEXCOORD0;
};

float LineCoverage(float2 coordinate)
{
    float2 width = max(fwidth(coordinate), float2(1e-5, 1e-5));
    float2 distance = abs(frac(coordinate - 0.5) - 0.5) / width;
    return 1.0 - min(min(distance.x, distance.y), 1.0);
}

float4 main(PixelIn input) : SV_Target
{
    float2 cells = input.plane * 10.0;
    float coverage = LineCoverage(cells);
    float2 axisWidth = max(fwidth(cells), float2(1e-5, 1e-5));
    float2 axis = 1.0 - min(abs(cells) / axisWidth, 1.0);
    float fade = 1.0 - smoothstep(0.8, 1.0, max(abs(input.plane.x), abs(input.plane.y)));
    float3 color = float3(0.55, 0.55, 0.55);
    color = lerp(color, float3(0.9, 0.2, 0.2), axis.y);
    color = lerp(color, float3(0.2, 0.35, 0.9), axis.x);
    float alpha = max(coverage * 0.6, max(axis.x, axis.y)) * fade;
    return float4(color, alpha);
}
