// GPU picking, vertex stage: the object's entity id travels to the fragment stage unchanged.
// variants: SKINNED INSTANCED
#include "Common/MeshCommon.hlsli"
#include "Common/ShadowView.hlsli"

struct PickVertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] nointerpolation uint2 id : TEXCOORD0;
};

PickVertexOut main(MeshVertexIn v)
{
    MeshObjectData o = LoadObject(v);
    float4 local = float4(v.position, 1.0);
#ifdef SKINNED
    local = mul(local, SkinMatrix(v, o.words.x));
#endif
    PickVertexOut output;
    output.position = mul(mul(local, o.world), shadowViewProjection);
#ifdef INSTANCED
    output.id = uint2(o.words.z, o.words.y);
#else
    output.id = uint2(o.words.z, o.words.w);
#endif
    return output;
}
