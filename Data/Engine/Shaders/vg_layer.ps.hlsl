// Images and layer composites: the batch's texture times the vertex colour, the two colour factors
// a and b (effect = (1 - a, b - 1)) scaling the colour and the alpha. Images from CPU pixels are
// straight colour textures. The renderer raises the coverage of the other sources: by 2 for a
// layer target (premultiplied, already in the working space of the target), by 4 for an external
// view such as a baked picture (premultiplied, sampled in linear light).
#include "Common/VG.hlsli"

float4 main(VGVaryings input) : SV_Target0
{
    float a = 1.0 - input.effect.x;
    float b = input.effect.y + 1.0;
    float4 sampled = vgTexture.Sample(vgSampler, input.uv);
    if (input.coverage > 1.5)
    {
        bool external = input.coverage > 3.5;
        float coverage = saturate(input.coverage - (external ? 4.0 : 2.0));
        if (external && VGEncodedOutput() && sampled.a > 0.0)
            sampled.rgb = VGLinearToSrgb(sampled.rgb / sampled.a) * sampled.a;
        float4 tint = VGWorkingColor(input.color);
        float k = saturate(tint.a * coverage);
        float alpha = saturate(sampled.a * b * k);
        return float4(min(sampled.rgb * tint.rgb * a * k, alpha.xxx), alpha);
    }
    float4 texel = VGWorkingTexel(sampled);
    float4 color = VGWorkingColor(input.color) * texel;
    color.rgb *= a;
    color.a *= b;
    return VGPremultiply(color, input.coverage);
}
