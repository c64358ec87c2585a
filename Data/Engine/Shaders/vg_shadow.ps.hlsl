// Shadows of rounded boxes: uv is the offset from the centre of the corner's rounding circle in
// sigma units (growing towards the corner), coverage holds radius / sigma and effect.x is 1 for
// inset shadows, 0 for outer ones. The blurred edge is the Gaussian's cumulative distribution of
// the signed distance.
#include "Common/VG.hlsli"

// Abramowitz-Stegun approximation of erf (error below 5e-4).
float Erf(float x)
{
    float s = sign(x);
    float a = abs(x);
    float t = 1.0 + (0.278393 + (0.230389 + 0.000972 * a + 0.078108 * a * a) * a) * a;
    t *= t;
    return s - s / (t * t);
}

float4 main(VGVaryings input) : SV_Target0
{
    float radius = max(input.coverage, 0.0);
    float2 q = input.uv;
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - radius;
    float alpha = 0.5 - 0.5 * Erf(d * 0.70710678);
    if (input.effect.x > 0.5)
        alpha = 1.0 - alpha;
    return VGPremultiply(VGWorkingColor(input.color), alpha);
}
