// Shared declarations of the mesh programs ("forward", "shadow_depth", "pick_ids"): the vertex
// streams, the object and instance records of group 1 and the skinning of group 0's bone buffer.
// Matrices are row-major and multiply row vectors (p' = p x M).
#ifndef MESH_COMMON_HLSLI
#define MESH_COMMON_HLSLI

struct MeshVertexIn
{
    [[vk::location(0)]] float3 position : POSITION;
    [[vk::location(1)]] float3 normal : NORMAL;
    [[vk::location(2)]] float2 uv : TEXCOORD0;
    [[vk::location(3)]] float4 color : COLOR0;
    [[vk::location(4)]] float4 tangent : TANGENT;
#ifdef INSTANCED
    // Instance slot, then two words whose meaning depends on the pass, then the fade or the id.
    [[vk::location(5)]] uint4 offsets : TEXCOORD5;
#endif
#ifdef SKINNED
    // Four 16-bit joint indices packed two per word.
    [[vk::location(6)]] uint2 joints : BLENDINDICES;
    [[vk::location(7)]] float4 weights : BLENDWEIGHT;
#endif
};

#ifdef INSTANCED
struct MeshInstanceRecord
{
    row_major float4x4 world;
    row_major float4x4 previous;
    float4 tint;
};
StructuredBuffer<MeshInstanceRecord> meshInstances : register(t0, space1);
cbuffer MeshInstanceSet : register(b1, space1)
{
    uint4 instanceSetWords[2];
};
#else
cbuffer MeshObject : register(b0, space1)
{
    row_major float4x4 objectWorld;
    row_major float4x4 objectPrevious;
    float4 objectTint;
    uint4 objectWords;
    float4 objectFade;
};
#endif

// The world transform, last frame's transform and tint of the vertex's object or instance.
struct MeshObjectData
{
    float4x4 world;
    float4x4 previous;
    float4 tint;
    uint4 words; // bone offset, previous bone offset or handle word, and the pass's extra words
    float fade;
};

MeshObjectData LoadObject(MeshVertexIn v)
{
    MeshObjectData o;
#ifdef INSTANCED
    MeshInstanceRecord r = meshInstances[v.offsets.x];
    o.world = r.world;
    o.previous = r.previous;
    o.tint = r.tint;
    o.words = uint4(v.offsets.y, v.offsets.z, v.offsets.w, 0);
    o.fade = asfloat(v.offsets.w);
#else
    o.world = objectWorld;
    o.previous = objectPrevious;
    o.tint = objectTint;
    o.words = objectWords;
    o.fade = objectFade.x;
#endif
    return o;
}

#ifdef SKINNED
StructuredBuffer<float4x4> meshBones : register(t4, space0);

float4x4 SkinMatrix(MeshVertexIn v, uint boneOffset)
{
    uint j0 = v.joints.x & 0xFFFF;
    uint j1 = v.joints.x >> 16;
    uint j2 = v.joints.y & 0xFFFF;
    uint j3 = v.joints.y >> 16;
    float4x4 m = meshBones[boneOffset + j0] * v.weights.x;
    m += meshBones[boneOffset + j1] * v.weights.y;
    m += meshBones[boneOffset + j2] * v.weights.z;
    m += meshBones[boneOffset + j3] * v.weights.w;
    return m;
}
#endif

#endif
