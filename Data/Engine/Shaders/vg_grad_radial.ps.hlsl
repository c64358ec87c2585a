// Radial gradient: the ramp position is the length of the vertex's offset from the centre in
// radius units; the sampler's wrap mode gives pad, repeat or reflect beyond 1.
#include "Common/VG.hlsli"

float4 main(VGFillVaryings input) : SV_Target0
{
    float t = length(input.uv);
    float4 texel = VGWorkingTexel(vgTexture.Sample(vgSampler, VGRampUv(t)));
    return VGPremultiply(VGWorkingColor(input.color) * texel, input.coverage);
}
