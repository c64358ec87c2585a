// The reference grid: a square of grid space x and z in [-1, 1] (y = 0), placed by the grid matrix
// and seen through the view-projection. Six vertices, two triangles, no vertex buffer.
struct Constants
{
    float4x4 viewProjection;
    float4x4 grid;
};
[[vk::push_constant]] ConstantBuffer<Constants> constants;

struct VertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 plane : TEXCOORD0;
};

static const float2 kCorners[6] = {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, -1), float2(1, 1), float2(-1, 1)};

VertexOut main(uint id : SV_VertexID)
{
    float2 corner = kCorners[id % 6];
    float4 world = mul(constants.grid, float4(corner.x, 0.0, corner.y, 1.0));
    VertexOut output;
    output.position = mul(constants.viewProjection, world);
    output.plane = corner;
    return output;
}
