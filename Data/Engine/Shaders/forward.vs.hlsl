// Forward mesh shading, vertex stage.
// variants: SKINNED INSTANCED DITHER
#include "Common/MeshCommon.hlsli"
#include "Common/MeshView.hlsli"

struct ForwardVertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float3 worldPosition : TEXCOORD0;
    [[vk::location(1)]] float3 normal : NORMAL;
    [[vk::location(2)]] float2 uv : TEXCOORD1;
    [[vk::location(3)]] float4 color : COLOR0;
    [[vk::location(4)]] float4 currentClip : TEXCOORD2;
    [[vk::location(5)]] float4 previousClip : TEXCOORD3;
#ifdef DITHER
    // Only the dithering fragment variant reads the fade; the other variants get no such output.
    [[vk::location(6)]] nointerpolation float fade : TEXCOORD4;
#endif
};

ForwardVertexOut main(MeshVertexIn v)
{
    MeshObjectData o = LoadObject(v);
    float4 local = float4(v.position, 1.0);
    float4 previousLocal = local;
    float3 normal = v.normal;
#ifdef SKINNED
    float4x4 skin = SkinMatrix(v, o.words.x);
    float4x4 previousSkin = SkinMatrix(v, o.words.y);
    local = mul(local, skin);
    previousLocal = mul(previousLocal, previousSkin);
    normal = mul(float4(normal, 0.0), skin).xyz;
#endif
    float4 world = mul(local, o.world);
    float4 previousWorld = mul(previousLocal, o.previous);

    ForwardVertexOut output;
    output.position = mul(world, viewProjection);
    output.worldPosition = world.xyz;
    output.normal = normalize(mul(float4(normal, 0.0), o.world).xyz);
    output.uv = v.uv;
    output.color = v.color * o.tint;
    output.currentClip = output.position;
    output.previousClip = mul(previousWorld, secondaryMatrix);
#ifdef DITHER
    output.fade = o.fade;
#endif
    return output;
}
