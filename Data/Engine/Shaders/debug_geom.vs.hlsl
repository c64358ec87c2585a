// Debug lines and triangles: world positions through the view's view-projection, colours as given.
// Matrices come row-major for row vectors and are packed column-major, so mul(matrix, vector).
struct Constants
{
    float4x4 viewProjection;
};
[[vk::push_constant]] ConstantBuffer<Constants> constants;

struct VertexIn
{
    [[vk::location(0)]] float3 position : POSITION;
    [[vk::location(1)]] float4 color : COLOR;
};

struct VertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float4 color : COLOR;
};

VertexOut main(VertexIn input)
{
    VertexOut output;
    output.position = mul(constants.viewProjection, float4(input.position, 1.0));
    output.color = input.color;
    return output;
}
