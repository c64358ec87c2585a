// Lit geometry, fragment stage.
// variants: SKINNED INSTANCED
Texture2D albedo : register(t0, space1);
SamplerState linearSampler : register(s0, space1);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target
{
    return albedo.Sample(linearSampler, uv);
}
