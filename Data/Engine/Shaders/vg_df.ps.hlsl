// Distance-field glyphs and shapes: the atlas's alpha holds the distance (0.5 on the edge, one
// distance range across 0..1). effect = (edge shift, edge softness) in distance-range units widen
// the edge outwards (outline, glow) and soften it (glow, shadow).
#include "Common/VG.hlsli"

float4 main(VGVaryings input) : SV_Target0
{
    float d = vgTexture.Sample(vgSampler, input.uv).a;
    float edge = 0.5 - input.effect.x;
    // Half a target pixel in distance units, from the screen-space change of the field.
    float pixel = max(fwidth(d) * 0.5, 1e-4);
    float soft = max(input.effect.y * 0.5, 0.0) + pixel;
    float alpha = smoothstep(edge - soft, edge + soft, d);
    return VGPremultiply(VGWorkingColor(input.color), alpha * input.coverage);
}
