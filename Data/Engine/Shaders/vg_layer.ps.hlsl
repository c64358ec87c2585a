// Images and layer composites: the batch's texture times the vertex colour, the two colour factors
// a and b (effect = (1 - a, b - 1)) scaling the colour and the alpha. Images are straight colour
// textures; a layer target holds premultiplied values already in the working space of the target,
// and the renderer marks the vertices that sample one by raising their coverage by 2.
#include "Common/VG.hlsli"

float4 main(VGVaryings input) : SV_Target0
{
    float a = 1.0 - input.effect.x;
    float b = input.effect.y + 1.0;
    float4 sampled = vgTexture.Sample(vgSampler, input.uv);
    if (input.coverage > 1.5)
    {
        float4 tint = VGWorkingColor(input.color);
        float k = saturate(tint.a * saturate(input.coverage - 2.0));
        float alpha = saturate(sampled.a * b * k);
        return float4(min(sampled.rgb * tint.rgb * a * k, alpha.xxx), alpha);
    }
    float4 texel = VGWorkingTexel(sampled);
    float4 color = VGWorkingColor(input.color) * texel;
    color.rgb *= a;
    color.a *= b;
    return VGPremultiply(color, input.coverage);
}
