// The forward fixture: the mesh vertex in, the material's constant block, albedo map and sampler
// in space 2, where every material binds.
cbuffer Material : register(b0, space2)
{
    float4 BaseColor;
    float Metallic;
    float Roughness;
};
Texture2D AlbedoMap : register(t0, space2);
SamplerState MainSampler : register(s0, space2);

struct VSIn
{
    float3 position : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
    float4 tangent : TANGENT;
};

struct VSOut
{
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : COLOR0;
};

VSOut VSMain(VSIn input)
{
    VSOut output;
    output.position = float4(input.position + input.normal * Roughness + input.tangent.xyz * Metallic, 1);
    output.uv = input.uv;
    output.color = input.color * BaseColor;
    return output;
}

float4 PSMain(VSOut input) : SV_Target
{
    return AlbedoMap.Sample(MainSampler, input.uv) * input.color;
}
