// Plain fill: the vertex colour times the batch's texture (white image, glyph coverage atlas,
// image or linear gradient ramp) times the anti-aliasing coverage.
#include "Common/VG.hlsli"

float4 main(VGFillVaryings input) : SV_Target0
{
    float4 texel = VGWorkingTexel(vgTexture.Sample(vgSampler, input.uv));
    float4 color = VGWorkingColor(input.color) * texel;
    return VGPremultiply(color, input.coverage);
}
