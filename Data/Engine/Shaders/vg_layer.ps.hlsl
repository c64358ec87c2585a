// Images and layer composites: the batch's texture times the vertex colour, the two colour factors
// a and b (effect = (1 - a, b - 1)) scaling the colour and the alpha.
#include "Common/VG.hlsli"

float4 main(VGVaryings input) : SV_Target0
{
    float a = 1.0 - input.effect.x;
    float b = input.effect.y + 1.0;
    float4 texel = VGWorkingTexel(vgTexture.Sample(vgSampler, input.uv));
    float4 color = VGWorkingColor(input.color) * texel;
    color.rgb *= a;
    color.a *= b;
    return VGPremultiply(color, input.coverage);
}
