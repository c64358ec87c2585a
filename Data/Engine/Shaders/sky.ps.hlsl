// The procedural sky, fragment stage: the direction through the pixel picks a colour between the
// ground, the horizon and the zenith, and the sun's disc is added where the direction meets it.
// Linear HDR, scaled by the sky and background intensities.
struct SkyConstants
{
    row_major float4x4 inverseViewProjection;
    float4 horizon; // w: intensity
    float4 zenith;  // w: cosine of the sun disc's half angle, above 1 without a sun
    float4 ground;
    float4 sun;     // xyz: towards the sun
};
[[vk::push_constant]] ConstantBuffer<SkyConstants> sky;

float4 main([[vk::location(0)]] float2 ndc : TEXCOORD0) : SV_Target0
{
    // Two points along the pixel's ray (reversed depth: 1 is the near plane).
    float4 nearPoint = mul(float4(ndc, 1.0, 1.0), sky.inverseViewProjection);
    float4 farther = mul(float4(ndc, 0.5, 1.0), sky.inverseViewProjection);
    float3 direction = normalize(farther.xyz / farther.w - nearPoint.xyz / nearPoint.w);
    float up = direction.y;
    float3 color = up >= 0.0 ? lerp(sky.horizon.rgb, sky.zenith.rgb, sqrt(saturate(up)))
                             : lerp(sky.horizon.rgb, sky.ground.rgb, sqrt(saturate(-up * 4.0)));
    float toSun = dot(direction, normalize(sky.sun.xyz));
    if (sky.zenith.w <= 1.0 && toSun >= sky.zenith.w)
        color += float3(20.0, 18.0, 15.0);
    return float4(color * sky.horizon.w, 1.0);
}
