// Lit geometry, vertex stage.
// variants: SKINNED INSTANCED
#include "Common/Wind.hlsli"

cbuffer Frame : register(b0, space0)
{
    float4x4 viewProjection;
};

#ifdef SKINNED
StructuredBuffer<float4x4> bones : register(t0, space1);
#endif
#ifdef INSTANCED
RWStructuredBuffer<uint> visibleCount : register(u0, space1);
#endif

struct VSIn
{
    float3 position : POSITION;
    float2 uv : TEXCOORD0;
#ifdef SKINNED
    uint boneIndex : BLENDINDICES;
#endif
};

struct VSOut
{
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

VSOut main(VSIn input)
{
    float3 world = input.position + WindOffset(input.position);
#ifdef SKINNED
    world = mul(float4(world, 1), bones[input.boneIndex]).xyz;
#endif
#ifdef INSTANCED
    InterlockedAdd(visibleCount[0], 1);
#endif
    VSOut output;
    output.position = mul(float4(world, 1), viewProjection);
    output.uv = input.uv;
    return output;
}
