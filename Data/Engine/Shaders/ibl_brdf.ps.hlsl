// The environment BRDF table: for n.v along u and roughness along v, the scale and bias that
// turn F0 into the split-sum specular term of a GGX surface with Smith visibility.
#include "Common/Ibl.hlsli"

static const uint kSamples = 128;

float2 main(float4 position : SV_Position, [[vk::location(0)]] float2 uv : TEXCOORD0) : SV_Target0
{
    float nv = max(uv.x, 1e-3);
    float roughness = max(uv.y, 1e-3);
    float3 v = float3(sqrt(1.0 - nv * nv), 0.0, nv);
    float3 n = float3(0.0, 0.0, 1.0);
    float k = roughness * roughness / 2.0;
    float scale = 0.0, bias = 0.0;
    for (uint i = 0; i < kSamples; ++i)
    {
        float3 h = ImportanceSampleGgx(Hammersley(i, kSamples), n, roughness);
        float3 l = normalize(2.0 * dot(v, h) * h - v);
        float nl = saturate(l.z);
        float nh = saturate(h.z);
        float vh = saturate(dot(v, h));
        if (nl > 0.0)
        {
            float g = (nv / (nv * (1.0 - k) + k)) * (nl / (nl * (1.0 - k) + k));
            float visibility = g * vh / max(nh * nv, 1e-4);
            float fresnel = pow(1.0 - vh, 5.0);
            scale += (1.0 - fresnel) * visibility;
            bias += fresnel * visibility;
        }
    }
    return float2(scale, bias) / float(kSamples);
}
