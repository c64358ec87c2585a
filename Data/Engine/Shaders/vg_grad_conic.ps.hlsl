// Conic gradient: the ramp position is the angle from the positive x axis (the start angle is
// already turned out of the coordinates) as a fraction of a full turn, in [0, 1).
#include "Common/VG.hlsli"

float4 main(VGFillVaryings input) : SV_Target0
{
    float t = atan2(input.uv.y, input.uv.x) / 6.28318530718;
    if (t < 0.0)
        t += 1.0;
    float4 texel = VGWorkingTexel(vgTexture.Sample(vgSampler, VGRampUv(t)));
    return VGPremultiply(VGWorkingColor(input.color) * texel, input.coverage);
}
