// Terrain picking, fragment stage: the id into the RG32Uint target; HOLES leaves hole pixels out.
// variants: HOLES
#ifdef HOLES
Texture2D HolesMap : register(t1, space2);
SamplerState HoleSampler : register(s0, space2);
#endif

uint2 main(float4 position : SV_Position, [[vk::location(0)]] nointerpolation uint2 id : TEXCOORD0,
           [[vk::location(1)]] float2 fieldUv : TEXCOORD1) : SV_Target0
{
#ifdef HOLES
    if (HolesMap.Sample(HoleSampler, fieldUv).r > 0.5)
        discard;
#endif
    return id;
}
