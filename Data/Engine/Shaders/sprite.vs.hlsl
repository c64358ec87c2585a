// Sprites, vertex stage: each instance is one textured quad made from the vertex index (two
// triangles), centred on the sprite's position and spanned by its size along two axes: the
// camera's right and up (camera facing), the horizontal camera right and world up (upright), or
// the axes the instance carries (world or entity oriented).
cbuffer SpriteView : register(b0, space0)
{
    row_major float4x4 viewProjection;
    row_major float4x4 viewMatrix;
};

struct SpriteInstanceIn
{
    [[vk::location(0)]] float4 positionSizeX : TEXCOORD0;
    [[vk::location(1)]] float4 sizeYOrientation : TEXCOORD1;
    [[vk::location(2)]] float4 tint : COLOR0;
    [[vk::location(3)]] float4 uvRect : TEXCOORD2;
    [[vk::location(4)]] float4 right : TEXCOORD3;
    [[vk::location(5)]] float4 up : TEXCOORD4;
};

struct SpriteVertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 tint : COLOR0;
};

SpriteVertexOut main(SpriteInstanceIn input, uint vertex : SV_VertexID)
{
    const float2 kCorners[6] = {float2(0.0, 0.0), float2(1.0, 0.0), float2(1.0, 1.0),
                                float2(0.0, 0.0), float2(1.0, 1.0), float2(0.0, 1.0)};
    float2 corner = kCorners[vertex % 6];
    // The view matrix's columns are the camera's axes in the world.
    float3 cameraRight = float3(viewMatrix[0][0], viewMatrix[1][0], viewMatrix[2][0]);
    float3 cameraUp = float3(viewMatrix[0][1], viewMatrix[1][1], viewMatrix[2][1]);
    uint orientation = (uint)(input.sizeYOrientation.y + 0.5);
    float3 right = input.right.xyz;
    float3 up = input.up.xyz;
    if (orientation == 0)
    {
        right = cameraRight;
        up = cameraUp;
    }
    else if (orientation == 1)
    {
        float3 flat = float3(cameraRight.x, 0.0, cameraRight.z);
        right = dot(flat, flat) > 1e-8 ? normalize(flat) : float3(1.0, 0.0, 0.0);
        up = float3(0.0, 1.0, 0.0);
    }
    float2 offset = (corner - 0.5) * float2(input.positionSizeX.w, input.sizeYOrientation.x);
    float3 world = input.positionSizeX.xyz + right * offset.x + up * offset.y;

    SpriteVertexOut output;
    output.position = mul(float4(world, 1.0), viewProjection);
    // uvRect is (u, v, width, height); v grows downwards while the quad's corner grows upwards.
    output.uv = input.uvRect.xy + float2(corner.x, 1.0 - corner.y) * input.uvRect.zw;
    output.tint = input.tint;
    return output;
}
