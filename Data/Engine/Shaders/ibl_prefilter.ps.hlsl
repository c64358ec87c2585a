// One face of one mip of the prefiltered environment: the environment convolved with the GGX
// lobe of the mip's roughness (view along the normal), from importance samples that read the mip
// whose texels match each sample's solid angle. Roughness 0 is a copy of the top mip.
#include "Common/Ibl.hlsli"

[[vk::push_constant]] ConstantBuffer<IblFilterConstants> filter;
TextureCube<float4> environment : register(t0, space0);
SamplerState environmentSampler : register(s0, space0);

static const uint kSamples = 48;

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float3 n = CubeFaceDirection(filter.face, uv);
    float roughness = filter.roughness;
    if (roughness <= 0.0)
        return float4(environment.SampleLevel(environmentSampler, n, 0).rgb, 1.0);
    float width, height, mips;
    environment.GetDimensions(0, width, height, mips);
    float texelSolidAngle = 4.0 * kIblPi / (6.0 * width * width);
    float a = roughness * roughness;
    float3 sum = 0.0;
    float weight = 0.0;
    for (uint i = 0; i < kSamples; ++i)
    {
        float3 h = ImportanceSampleGgx(Hammersley(i, kSamples), n, roughness);
        float3 l = normalize(2.0 * dot(n, h) * h - n);
        float nl = dot(n, l);
        if (nl <= 0.0)
            continue;
        float nh = saturate(dot(n, h));
        float d = nh * nh * (a * a - 1.0) + 1.0;
        float distribution = a * a / (kIblPi * d * d);
        float pdf = distribution / 4.0 + 1e-4;
        float sampleSolidAngle = 1.0 / (float(kSamples) * pdf);
        float level = clamp(0.5 * log2(sampleSolidAngle / texelSolidAngle) + 1.0, 0.0, mips - 1.0);
        sum += environment.SampleLevel(environmentSampler, l, level).rgb * nl;
        weight += nl;
    }
    return float4(sum / max(weight, 1e-4), 1.0);
}
