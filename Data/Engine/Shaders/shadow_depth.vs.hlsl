// Depth pre-pass and shadow views, vertex stage.
// variants: SKINNED INSTANCED ALPHA_TEST
#include "Common/MeshCommon.hlsli"
#include "Common/ShadowView.hlsli"

struct DepthVertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 uv : TEXCOORD0;
    [[vk::location(1)]] float alpha : TEXCOORD1;
};

DepthVertexOut main(MeshVertexIn v)
{
    MeshObjectData o = LoadObject(v);
    float4 local = float4(v.position, 1.0);
#ifdef SKINNED
    local = mul(local, SkinMatrix(v, o.words.x));
#endif
    DepthVertexOut output;
    output.position = mul(mul(local, o.world), shadowViewProjection);
    output.uv = v.uv;
    output.alpha = v.color.a * o.tint.a;
    return output;
}
