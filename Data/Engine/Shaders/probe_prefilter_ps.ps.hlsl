// One face of one mip of a probe's prefiltered cube: mip 0 of the probe's cube (a cube array
// view holding that one cube) convolved with the GGX lobe of the mip's roughness around the
// texel's direction.
#include "Common/Ibl.hlsli"

struct ProbePrefilterConstants
{
    uint face;
    float roughness;
    uint2 zero;
};
[[vk::push_constant]] ConstantBuffer<ProbePrefilterConstants> filter;
TextureCubeArray<float4> probe : register(t0, space0);
SamplerState probeSampler : register(s0, space0);

static const uint kSamples = 32;

float4 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float3 n = CubeFaceDirection(filter.face, uv);
    float roughness = max(filter.roughness, 0.05);
    float3 sum = 0.0;
    float weight = 0.0;
    for (uint i = 0; i < kSamples; ++i)
    {
        float3 h = ImportanceSampleGgx(Hammersley(i, kSamples), n, roughness);
        float3 l = normalize(2.0 * dot(n, h) * h - n);
        float nl = dot(n, l);
        if (nl <= 0.0)
            continue;
        sum += probe.SampleLevel(probeSampler, float4(l, 0.0), 0.0).rgb * nl;
        weight += nl;
    }
    return float4(sum / max(weight, 1e-4), 1.0);
}
