// Depth pre-pass and shadow views, fragment stage: only alpha-tested materials have one, to cut
// their holes out of the depth.
// variants: ALPHA_TEST
#ifdef ALPHA_TEST
cbuffer Material : register(b0, space2)
{
    float4 BaseColor;
    float Metallic;
    float Roughness;
    float4 EmissiveColor;
    float OcclusionStrength;
    float NormalScale;
    float AlphaCutoff;
};
Texture2D AlbedoMap : register(t0, space2);
SamplerState MainSampler : register(s0, space2);
#endif

void main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0,
          [[vk::location(1)]] float alpha : TEXCOORD1)
{
#ifdef ALPHA_TEST
    if (BaseColor.a * AlbedoMap.Sample(MainSampler, uv).a * alpha < AlphaCutoff)
        discard;
#endif
}
