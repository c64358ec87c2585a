// Screen text, rectangles and lines: pixel positions from the viewport's top left (y down) with
// the reciprocal viewport size, font texture coordinates and colours.
struct Constants
{
    float4 inverseSize; // 1 / width, 1 / height, 0, 0
};
[[vk::push_constant]] ConstantBuffer<Constants> constants;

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
    float2 ndc = float2(input.position.x * constants.inverseSize.x * 2.0 - 1.0, 1.0 - input.position.y * constants.inverseSize.y * 2.0);
    output.position = float4(ndc, input.position.z, 1.0);
    output.uv = input.uv;
    output.color = input.color;
    return output;
}
