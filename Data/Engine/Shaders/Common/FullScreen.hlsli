// The full-screen triangle of the post-processing programs, made from the vertex index alone: uv
// (0, 0) at the top left of the target, (1, 1) at the bottom right.
struct FullScreenOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
};

FullScreenOut FullScreenTriangle(uint vertexId)
{
    float2 corner = float2((vertexId << 1) & 2, vertexId & 2);
    FullScreenOut output;
    output.position = float4(corner * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
    output.uv = corner;
    return output;
}

// The same triangle for programs that find their pixel from SV_Position alone: no uv to leave unread.
struct FullScreenPositionOut
{
    float4 position : SV_Position;
};

FullScreenPositionOut FullScreenPositionTriangle(uint vertexId)
{
    FullScreenPositionOut output;
    output.position = FullScreenTriangle(vertexId).position;
    return output;
}

float Luminance(float3 c)
{
    return dot(c, float3(0.2126, 0.7152, 0.0722));
}
