// Terrain depth with holes (prepass and shadow maps, behind the terrain_depth vertex stage): the
// hole pixels leave the depth untouched.
// variants: HOLES
#ifdef HOLES
Texture2D HolesMap : register(t1, space2);
SamplerState HoleSampler : register(s0, space2);
#endif

void main(float4 position : SV_Position, [[vk::location(2)]] float2 fieldUv : TEXCOORD1)
{
#ifdef HOLES
    if (HolesMap.Sample(HoleSampler, fieldUv).r > 0.5)
        discard;
#endif
}
