// Auto exposure, fragment stage for the single texel of the 1x1 target: the logarithmic average of
// the luminance of the view's rectangle of the scene colour over a 16 x 16 grid, then the previous
// adapted value moved towards it by 1 - exp(-adaptation).
#include "Common/FullScreen.hlsli"

Texture2D sceneColor : register(t0, space0);
Texture2D previousLuminance : register(t1, space0);
SamplerState linearClamp : register(s0, space0);

struct ExposureConstants
{
    float2 uvScale;
    float2 uvOffset;
    float adaptation;
    float historyValid;
    float2 reserved;
};
[[vk::push_constant]] ConstantBuffer<ExposureConstants> exposure;

float4 main(float4 position : SV_Position) : SV_Target0
{
    const uint grid = 16;
    float sum = 0.0;
    for (uint y = 0; y < grid; ++y)
        for (uint x = 0; x < grid; ++x)
        {
            float2 cell = (float2(x, y) + 0.5) / float(grid);
            float3 c = sceneColor.SampleLevel(linearClamp, cell * exposure.uvScale + exposure.uvOffset, 0).rgb;
            sum += log(max(Luminance(max(c, 0.0)), 1e-4));
        }
    float measured = clamp(exp(sum / float(grid * grid)), 1e-4, 6.0e4);
    if (exposure.historyValid < 0.5)
        return float4(measured, 0.0, 0.0, 1.0);
    float previous = previousLuminance.SampleLevel(linearClamp, float2(0.5, 0.5), 0).r;
    if (!(previous > 0.0) || previous > 6.0e4)
        previous = measured;
    float amount = 1.0 - exp(-max(exposure.adaptation, 0.0));
    return float4(lerp(previous, measured, amount), 0.0, 0.0, 1.0);
}
