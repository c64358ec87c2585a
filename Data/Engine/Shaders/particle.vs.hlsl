// Billboard particles: one instance a particle, its quad built from the six indices 0..5. Camera
// facing, horizontal (on the XZ plane), vertical (upright, turned towards the camera) or stretched
// along the velocity; the flipbook rectangle picks the texture frame.
#include "Common/ParticleView.hlsli"

struct InstanceIn
{
    [[vk::location(0)]] float4 positionSizeX : TEXCOORD0;
    // size y, rotation, facing (0 camera, 1 vertical, 2 horizontal), soft distance
    [[vk::location(1)]] float4 sizeYRotationFacingSoft : TEXCOORD1;
    [[vk::location(2)]] float4 color : TEXCOORD2;
    [[vk::location(3)]] float4 frame : TEXCOORD3;
    [[vk::location(4)]] float4 velocityStretch : TEXCOORD4;
};

struct VertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float4 color : COLOR;
    // The particle's view depth and its soft distance.
    [[vk::location(2)]] float2 soft : TEXCOORD1;
};

static const float2 kCorners[6] = {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, -1), float2(1, 1), float2(-1, 1)};

float3 SideOf(float3 axis, float3 toCamera, float3 fallback)
{
    float3 side = cross(axis, toCamera);
    float lengthSquared = dot(side, side);
    return lengthSquared > 1e-10 ? side * rsqrt(lengthSquared) : fallback;
}

VertexOut main(InstanceIn p, uint vertexId : SV_VertexID)
{
    float2 corner = kCorners[vertexId % 6];
    float3 center = p.positionSizeX.xyz;
    float2 size = float2(p.positionSizeX.w, p.sizeYRotationFacingSoft.x);
    float rotation = p.sizeYRotationFacingSoft.y;
    float facing = p.sizeYRotationFacingSoft.z;

    float3 cameraRight = float3(viewMatrix[0][0], viewMatrix[1][0], viewMatrix[2][0]);
    float3 cameraUp = float3(viewMatrix[0][1], viewMatrix[1][1], viewMatrix[2][1]);
    // The view looks along -z: the third column points back at the camera.
    float3 toCamera = float3(viewMatrix[0][2], viewMatrix[1][2], viewMatrix[2][2]);
    float3 right = cameraRight;
    float3 up = cameraUp;
    if (facing > 1.5)
    {
        right = float3(1.0, 0.0, 0.0);
        up = float3(0.0, 0.0, -1.0);
    }
    else if (facing > 0.5)
    {
        up = float3(0.0, 1.0, 0.0);
        right = SideOf(up, toCamera, cameraRight);
    }

    float2 local = corner * size * 0.5;
    float3 velocity = p.velocityStretch.xyz;
    float stretch = p.velocityStretch.w;
    float speedSquared = dot(velocity, velocity);
    if (stretch > 0.0 && speedSquared > 1e-8)
    {
        float speed = sqrt(speedSquared);
        up = velocity / speed;
        right = SideOf(up, toCamera, cameraRight);
        local.y = corner.y * (size.y * 0.5 + speed * stretch);
    }
    else
    {
        float s = sin(rotation), c = cos(rotation);
        local = float2(local.x * c - local.y * s, local.x * s + local.y * c);
    }

    float3 world = center + right * local.x + up * local.y;
    VertexOut output;
    output.position = mul(float4(world, 1.0), viewProjection);
    float2 uv = float2(corner.x * 0.5 + 0.5, 0.5 - corner.y * 0.5);
    output.uv = p.frame.xy + uv * p.frame.zw;
    output.color = p.color;
    output.soft = float2(-mul(float4(world, 1.0), viewMatrix).z, p.sizeYRotationFacingSoft.w);
    return output;
}
