// The environment's irradiance as nine spherical-harmonic coefficients (bands 0 to 2), in one
// workgroup: each of 64 threads projects a 4x4 block of every face of mip 2 (64 x 64 texels read
// at 16 x 16 directions a face, each weighted by its solid angle); the sums are reduced in shared
// memory. The cosine-lobe convolution is applied, so the forward program only evaluates the basis.
#include "Common/Ibl.hlsli"

TextureCube<float4> environment : register(t0, space0);
SamplerState environmentSampler : register(s0, space0);
RWStructuredBuffer<float4> coefficients : register(u0, space0);

static const uint kThreads = 64;
static const uint kGrid = 16;
groupshared float3 partial[kThreads][9];
groupshared float partialWeight[kThreads];

[numthreads(64, 1, 1)]
void main(uint3 thread : SV_GroupThreadID)
{
    uint t = thread.x;
    float3 sums[9];
    for (uint c = 0; c < 9; ++c)
        sums[c] = 0.0;
    float total = 0.0;
    // 6 faces x 16 x 16 directions = 1536, 24 per thread.
    for (uint s = t; s < 6 * kGrid * kGrid; s += kThreads)
    {
        uint faceIndex = s / (kGrid * kGrid);
        uint cell = s % (kGrid * kGrid);
        float2 uv = (float2(cell % kGrid, cell / kGrid) + 0.5) / float(kGrid);
        float2 st = uv * 2.0 - 1.0;
        float weight = 4.0 / pow(1.0 + dot(st, st), 1.5);
        float3 d = CubeFaceDirection(faceIndex, uv);
        float3 color = environment.SampleLevel(environmentSampler, d, 2.0).rgb * weight;
        float basis[9] = {0.282095, 0.488603 * d.y, 0.488603 * d.z, 0.488603 * d.x, 1.092548 * d.x * d.y, 1.092548 * d.y * d.z,
                          0.315392 * (3.0 * d.z * d.z - 1.0), 1.092548 * d.x * d.z, 0.546274 * (d.x * d.x - d.y * d.y)};
        for (uint k = 0; k < 9; ++k)
            sums[k] += color * basis[k];
        total += weight;
    }
    for (uint k2 = 0; k2 < 9; ++k2)
        partial[t][k2] = sums[k2];
    partialWeight[t] = total;
    GroupMemoryBarrierWithGroupSync();
    for (uint stride = kThreads / 2; stride > 0; stride >>= 1)
    {
        if (t < stride)
        {
            for (uint k3 = 0; k3 < 9; ++k3)
                partial[t][k3] += partial[t + stride][k3];
            partialWeight[t] += partialWeight[t + stride];
        }
        GroupMemoryBarrierWithGroupSync();
    }
    if (t < 9)
    {
        // The solid angles sum to 4 pi; the band factors of the cosine lobe are pi, 2 pi / 3, pi / 4.
        float norm = 4.0 * kIblPi / max(partialWeight[0], 1e-6);
        float band = t == 0 ? kIblPi : (t < 4 ? 2.0 * kIblPi / 3.0 : kIblPi / 4.0);
        coefficients[t] = float4(partial[0][t] * norm * band, 0.0);
    }
}
