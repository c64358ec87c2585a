// Copies one captured probe face (a one-layer array view of the same size as the target) into
// mip 0 of the probe's cube in the prefiltered array, texel for texel.
Texture2DArray<float4> face : register(t0, space0);
SamplerState faceSampler : register(s0, space0);

float4 main(float4 position : SV_Position) : SV_Target0
{
    return float4(face.Load(int4(int2(position.xy), 0, 0)).rgb, 1.0);
}
