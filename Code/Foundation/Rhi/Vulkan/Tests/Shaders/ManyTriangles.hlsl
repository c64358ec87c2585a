// 10,000 small triangles on a 100 x 100 grid, placed from the vertex index alone, in one colour.
struct VertexOut
{
    float4 position : SV_Position;
};

VertexOut VSMain(uint id : SV_VertexID)
{
    uint triangleIndex = id / 3;
    uint corner = id % 3;
    float2 origin = float2(triangleIndex % 100, triangleIndex / 100) / 50.0 - 1.0;
    float2 offset = float2(corner == 1 ? 0.015 : 0.0, corner == 2 ? 0.015 : 0.0);
    VertexOut output;
    output.position = float4(origin + offset, 0.0, 1.0);
    return output;
}

float4 PSMain() : SV_Target
{
    return float4(0.9, 0.6, 0.1, 1.0);
}
