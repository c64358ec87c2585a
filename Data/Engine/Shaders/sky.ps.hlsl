// The sky, fragment stage: the view ray through the pixel samples the scene's environment cube
// (the one image-based lighting captured, so the background matches the reflections), scaled by
// the background intensity, and the sun's disc is added around the sun's direction. The second
// target takes the background's motion since last frame, in the forward pass's convention (uv
// units, current minus previous, both jitters taken out), so that TAA reprojects the sky too.
#include "Common/Sky.hlsli"

TextureCube<float4> environment : register(t0, space0);
SamplerState environmentSampler : register(s0, space0);

struct SkyPixelOut
{
    float4 color : SV_Target0;
    float2 velocity : SV_Target1;
};

static const float kSkyPi = 3.14159265;
// The disc's radiance at sun intensity 1: well above the environment's glow around it, so that
// it stays a disc after tone mapping.
static const float3 kSunRadiance = float3(20.0, 19.0, 17.0);

// The sun's disc: full inside `sunEdge` of its radius, fading to nothing at the rim, and darker
// towards the rim (limb darkening down to `sunLimb`). None while the sun is below the horizon.
// Straight-line code on purpose: on the CPU Vulkan driver the tests run on (lavapipe), a fragment
// program that branches on these uniforms leaks compiled code with every draw.
float3 SunDisc(float3 direction)
{
    float3 toSun = -normalize(sunDirection);
    float radius = max(0.5 * sunAngularSize * kSkyPi / 180.0, 1e-6);
    float angle = atan2(length(cross(direction, toSun)), dot(direction, toSun));
    float r = angle / radius;
    float edge = 1.0 - smoothstep(sunEdge, 1.0, r);
    float limb = lerp(1.0, sunLimb, saturate(r * r));
    float on = (sunDisc != 0 && sunAngularSize > 0.0 && toSun.y >= 0.0 && r < 1.0) ? 1.0 : 0.0;
    return kSunRadiance * (max(sunIntensity, 0.0) * edge * limb * on);
}

SkyPixelOut main(float4 position : SV_Position, [[vk::location(0)]] float2 ndc : TEXCOORD0)
{
    // A jitter moves the image by minus its offset: the pixel shows the unjittered point ndc + jitter.
    float2 current = ndc + jitter;
    float4 nearPoint = mul(float4(current, 1.0, 1.0), inverseViewProjection);
    float3 direction = normalize(nearPoint.xyz / nearPoint.w - cameraPosition);

    SkyPixelOut output;
    float3 color = environment.SampleLevel(environmentSampler, direction, 0.0).rgb * backgroundIntensity;
    output.color = float4(color + SunDisc(direction), 1.0);

    // The background is infinitely far away, so only the camera's turn moves it: last frame saw
    // this direction where it projected through last frame's matrix (w 0 drops the translation).
    // A direction behind last frame's camera has no place on its screen and no motion.
    float4 previousClip = mul(float4(direction, 0.0), motionViewProjection);
    float seen = previousClip.w > 1e-6 ? 1.0 : 0.0;
    float2 previous = previousClip.xy / max(previousClip.w, 1e-6) + previousJitter;
    output.velocity = (current - previous) * float2(0.5, -0.5) * seen;
    return output;
}
