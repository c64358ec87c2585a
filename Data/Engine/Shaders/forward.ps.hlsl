// Forward mesh shading, fragment stage: a metallic-roughness material lit by the view's light
// ring (directional, point and spot lights; the point and spot lights through the view's light
// clusters when it has them) over the scene's environment and reflection probes (or its ambient
// colour without an environment), written as linear HDR;
// opaque draws also write the normal, velocity, material and albedo targets.
// variants: ALPHA_TEST GBUFFER DITHER
#include "Common/MeshView.hlsli"

struct LightRecord
{
    float3 position;
    float range;
    float3 color;
    float intensity;
    float3 direction;
    float type;
    float cosInner;
    float cosOuter;
    float shadowSlot;
    float shadowStrength;
};
StructuredBuffer<LightRecord> lights : register(t0, space0);
// The sun's cascades (four layers from cascadeValue), in reversed depth: nearer the sun is larger.
Texture2DArray<float> cascadeMap : register(t1, space0);
SamplerComparisonState shadowSampler : register(s0, space0);
// The local lights' shadow tiles: layer 0 realtime, layer 1 static, one view a tile.
Texture2DArray<float> shadowAtlas : register(t2, space0);
struct ShadowViewRecord
{
    row_major float4x4 viewProjection;
    float2 atlasScale;
    float2 atlasOffset;
    float depthBias;
    float atlasLayer;
    float normalBias;
    uint reserved;
};
StructuredBuffer<ShadowViewRecord> localShadows : register(t3, space0);
// The scene's image-based lighting (environmentValue >= 0: its highest prefiltered mip): nine
// irradiance coefficients, the roughness-prefiltered cube and the BRDF table.
StructuredBuffer<float4> environmentSh : register(t5, space0);
TextureCube<float4> environmentMap : register(t6, space0);
Texture2D<float2> environmentBrdf : register(t7, space0);
SamplerState environmentSampler : register(s1, space0);
// The reflection probes: their prefiltered cubes (one per slot) and this view's scene's records
// (passThrough: first, count).
struct ProbeRecord
{
    float3 position;
    float intensity;
    float3 boxMin;
    float blendDistance;
    float3 boxMax;
    float slot;
    float mipCount;
    float priority;
    float parallax;
    float captured;
};
TextureCubeArray<float4> probeCubes : register(t8, space0);
StructuredBuffer<ProbeRecord> probeRecords : register(t9, space0);
// The view's light clusters: per cluster its first index and count, then the light indices
// (positions in the view's light list). Without them clusterGrid.z is 0.
StructuredBuffer<uint2> clusterRanges : register(t0, space3);
StructuredBuffer<uint> clusterLights : register(t1, space3);

cbuffer Material : register(b0, space2)
{
    float4 BaseColor;
    float Metallic;
    float Roughness;
    float4 EmissiveColor;
    float OcclusionStrength;
    float NormalScale;
    float AlphaCutoff;
};
Texture2D AlbedoMap : register(t0, space2);
Texture2D NormalMap : register(t1, space2);
Texture2D MetallicRoughnessMap : register(t2, space2);
Texture2D OcclusionMap : register(t3, space2);
Texture2D EmissiveMap : register(t4, space2);
SamplerState MainSampler : register(s0, space2);

struct ForwardPixelIn
{
    float4 position : SV_Position;
    [[vk::location(0)]] float3 worldPosition : TEXCOORD0;
    [[vk::location(1)]] float3 normal : NORMAL;
    [[vk::location(2)]] float2 uv : TEXCOORD1;
    [[vk::location(3)]] float4 color : COLOR0;
    [[vk::location(4)]] float4 currentClip : TEXCOORD2;
    [[vk::location(5)]] float4 previousClip : TEXCOORD3;
#ifdef DITHER
    [[vk::location(6)]] nointerpolation float fade : TEXCOORD4;
#endif
};

struct ForwardPixelOut
{
    float4 color : SV_Target0;
#ifdef GBUFFER
    float2 normal : SV_Target1;
    float2 velocity : SV_Target2;
    float2 material : SV_Target3;
    float4 albedo : SV_Target4;
#endif
};

static const float kPi = 3.14159265;

// Octahedral encoding of a unit normal into [-1, 1]^2.
float2 EncodeNormal(float3 n)
{
    n /= abs(n.x) + abs(n.y) + abs(n.z);
    float2 e = n.xy;
    if (n.z < 0.0)
        e = (1.0 - abs(n.yx)) * float2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return e;
}

float DistributionGgx(float nh, float roughness)
{
    float a = roughness * roughness;
    float a2 = a * a;
    float d = nh * nh * (a2 - 1.0) + 1.0;
    return a2 / max(kPi * d * d, 1e-6);
}

float3 Shade(float3 n, float3 v, float3 l, float3 radiance, float3 albedo, float metallic, float roughness)
{
    float nl = saturate(dot(n, l));
    if (nl <= 0.0)
        return 0.0;
    float3 h = normalize(v + l);
    float nh = saturate(dot(n, h));
    float nv = max(dot(n, v), 1e-4);
    float3 f0 = lerp(float3(0.04, 0.04, 0.04), albedo, metallic);
    float3 fresnel = f0 + (1.0 - f0) * pow(1.0 - saturate(dot(h, v)), 5.0);
    float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
    float visibility = 1.0 / ((nv * (1.0 - k) + k) * (nl * (1.0 - k) + k));
    float3 specular = DistributionGgx(nh, roughness) * fresnel * visibility / 4.0;
    float3 diffuse = (1.0 - fresnel) * (1.0 - metallic) * albedo / kPi;
    return (diffuse + specular) * radiance * nl;
}

// How much of the sun reaches a point: 1 lit, 0 shadowed; 1 without cascades, past the last
// cascade or outside it. A 3x3 comparison filter softens the edge, and the shadow fades out
// towards the shadow distance.
float SunShadow(float3 worldPosition, float3 n)
{
    if (cascadeCount < 0.5)
        return 1.0;
    float depth = abs(mul(float4(worldPosition, 1.0), viewMatrix).z);
    uint cascade = 4;
    for (uint c = 0; c < 4; ++c)
    {
        if (depth <= cascadeSplits[c])
        {
            cascade = c;
            break;
        }
    }
    if (cascade > 3)
        return 1.0;
    float texel = cascadeParams[cascade];
    float3 biased = worldPosition + n * max(shadowBias.x, 1.5 * texel);
    float4 clip = mul(float4(biased, 1.0), cascades[cascade]);
    float3 ndc = clip.xyz / clip.w;
    float2 uv = ndc.xy * float2(0.5, -0.5) + 0.5;
    if (any(uv < 0.0) || any(uv > 1.0))
        return 1.0;
    float width, height, layers;
    cascadeMap.GetDimensions(width, height, layers);
    float2 step = 1.0 / float2(width, height);
    float reference = ndc.z + shadowBias.y;
    float layer = cascadeValue + float(cascade);
    float lit = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            lit += cascadeMap.SampleCmpLevelZero(shadowSampler, float3(uv + float2(x, y) * step, layer), reference);
    lit /= 9.0;
    float fade = shadowDistance > 0.0 ? saturate((shadowDistance - depth) / (0.1 * shadowDistance)) : 1.0;
    return lerp(1.0, lit, fade);
}

// How much of a point or spot light reaches a point through its shadow views (six cube faces or
// one cone): the view whose square holds the point is sampled; 1 for a light without shadow views
// or one the atlas had no room for.
float LocalShadow(LightRecord light, float3 worldPosition, float3 n)
{
    if (light.shadowSlot < 0.0)
        return 1.0;
    uint first = localShadowIndex + (uint)light.shadowSlot;
    uint faces = light.type < 1.5 ? 6 : 1;
    for (uint f = 0; f < faces; ++f)
    {
        ShadowViewRecord view = localShadows[first + f];
        if (view.atlasScale.x <= 0.0)
            return 1.0;
        float4 clip = mul(float4(worldPosition + n * view.normalBias, 1.0), view.viewProjection);
        if (clip.w <= 0.0)
            continue;
        float3 ndc = clip.xyz / clip.w;
        if (any(abs(ndc.xy) > 1.0))
            continue;
        float2 uv = (ndc.xy * float2(0.5, -0.5) + 0.5) * view.atlasScale + view.atlasOffset;
        return shadowAtlas.SampleCmpLevelZero(shadowSampler, float3(uv, view.atlasLayer), ndc.z + view.depthBias);
    }
    return 1.0;
}

// The reflection along r from the probes whose boxes hold the point (each fading in over its
// blend distance, box-corrected when parallax is on), over the environment's for what is left.
float3 ProbeReflection(float3 worldPosition, float3 r, float roughness, float3 environment)
{
    float3 result = 0.0;
    float remaining = 1.0;
    uint count = min(passThrough.y, 16u);
    for (uint i = 0; i < count && remaining > 1e-3; ++i)
    {
        ProbeRecord probe = probeRecords[passThrough.x + i];
        if (probe.captured < 0.5)
            continue;
        float3 inside = min(worldPosition - probe.boxMin, probe.boxMax - worldPosition);
        float edge = min(inside.x, min(inside.y, inside.z));
        if (edge <= 0.0)
            continue;
        float weight = saturate(edge / max(probe.blendDistance, 1e-3)) * remaining;
        float3 direction = r;
        if (probe.parallax > 0.5)
        {
            float3 far = max((probe.boxMax - worldPosition) / r, (probe.boxMin - worldPosition) / r);
            float distance = min(far.x, min(far.y, far.z));
            direction = worldPosition + r * distance - probe.position;
        }
        float level = roughness * (probe.mipCount - 1.0);
        result += probeCubes.SampleLevel(environmentSampler, float4(direction, probe.slot), level).rgb * probe.intensity * weight;
        remaining -= weight;
    }
    return result + environment * remaining;
}

// The light the surroundings give: the scene's environment (irradiance for the diffuse part, the
// prefiltered cube and the BRDF table for the specular part, scaled by the diffuse and specular
// intensities), or the flat ambient colour without one.
float3 AmbientLight(float3 worldPosition, float3 n, float3 v, float3 albedo, float metallic, float roughness, float occlusion)
{
    if (environmentValue < 0.0)
        return ambientColor * albedo * occlusion;
    float3 irradiance = environmentSh[0].rgb * 0.282095 + environmentSh[1].rgb * (0.488603 * n.y) +
                        environmentSh[2].rgb * (0.488603 * n.z) + environmentSh[3].rgb * (0.488603 * n.x) +
                        environmentSh[4].rgb * (1.092548 * n.x * n.y) + environmentSh[5].rgb * (1.092548 * n.y * n.z) +
                        environmentSh[6].rgb * (0.315392 * (3.0 * n.z * n.z - 1.0)) + environmentSh[7].rgb * (1.092548 * n.x * n.z) +
                        environmentSh[8].rgb * (0.546274 * (n.x * n.x - n.y * n.y));
    irradiance = max(irradiance, 0.0);
    float nv = saturate(dot(n, v));
    float3 f0 = lerp(float3(0.04, 0.04, 0.04), albedo, metallic);
    float3 fresnel = f0 + (max(1.0 - roughness, f0) - f0) * pow(1.0 - nv, 5.0);
    float3 diffuse = (1.0 - fresnel) * (1.0 - metallic) * albedo * irradiance / kPi;
    float3 r = reflect(-v, n);
    // The nearest prefiltered mip: one bilinear cube lookup instead of two, which a software
    // rasteriser feels; the mips are a quarter of roughness apart.
    float3 prefiltered = environmentMap.SampleLevel(environmentSampler, r, round(roughness * environmentValue)).rgb;
    if (passThrough.y > 0)
        prefiltered = ProbeReflection(worldPosition, r, roughness, prefiltered);
    float2 brdf = environmentBrdf.SampleLevel(environmentSampler, float2(nv, roughness), 0.0);
    float3 specular = prefiltered * (f0 * brdf.x + brdf.y);
    return (diffuse * viewLast.x + specular * viewLast.y) * occlusion;
}

// What one light adds at a point.
float3 LightContribution(LightRecord light, float3 worldPosition, float3 n, float3 v, float3 albedo, float metallic, float roughness)
{
    float3 l;
    float attenuation = 1.0;
    if (light.type < 0.5)
    {
        l = -light.direction;
    }
    else
    {
        float3 toLight = light.position - worldPosition;
        float d = length(toLight);
        l = toLight / max(d, 1e-4);
        float ratio = d / max(light.range, 1e-4);
        float window = saturate(1.0 - ratio * ratio * ratio * ratio);
        attenuation = window * window / (d * d + 1e-4);
        if (light.type > 1.5)
        {
            float cosAngle = dot(-l, light.direction);
            attenuation *= saturate((cosAngle - light.cosOuter) / max(light.cosInner - light.cosOuter, 1e-4));
        }
    }
    // A light that does not reach the point, or reaches it from behind the surface, adds nothing
    // (`Shade` answers 0). Its shadow and shading run in a loop of one pass where it adds light and
    // none elsewhere, not behind a branch: the CPU driver runs both sides of a branch for every
    // group of pixels but a loop only while one of the group is still in it, so groups out of a
    // light's reach (most of a cluster's lights) or turned away from it skip its work.
    float3 result = 0.0;
    l = normalize(l);
    int passes = attenuation > 0.0 && saturate(dot(n, l)) > 0.0 ? 1 : 0;
    [loop] for (int i = 0; i < passes; ++i)
    {
        if (light.type < 0.5)
            attenuation = lerp(1.0, SunShadow(worldPosition, n), saturate(light.shadowStrength));
        else
            attenuation *= lerp(1.0, LocalShadow(light, worldPosition, n), saturate(light.shadowStrength));
        result = Shade(n, v, l, light.color * light.intensity * attenuation, albedo, metallic, roughness);
    }
    return result;
}

// The cluster of a fragment: its tile in the viewport and its logarithmic depth slice.
uint ClusterOf(float2 pixel, float3 worldPosition)
{
    float2 local = max(pixel - float2(viewportOrigin), 0.0);
    uint2 tile = min(uint2(local / float(clusterGrid.w)), clusterGrid.xy - 1);
    float depth = abs(mul(float4(worldPosition, 1.0), viewMatrix).z);
    float slice = log(max(depth, 1e-6)) * clusterDepth.z + clusterDepth.w;
    uint z = (uint)clamp(slice, 0.0, float(clusterGrid.z - 1));
    return tile.x + clusterGrid.x * (tile.y + clusterGrid.y * z);
}

// An ordered 4x4 threshold: pixels below the fade are dropped, so a fading object dissolves.
float DitherThreshold(float2 pixel)
{
    uint2 p = uint2(pixel) & 3;
    uint index = p.y * 4 + p.x;
    const float pattern[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    return (pattern[index] + 0.5) / 16.0;
}

ForwardPixelOut main(ForwardPixelIn input)
{
    float4 albedoSample = AlbedoMap.Sample(MainSampler, input.uv);
    float4 base = BaseColor * albedoSample * input.color;
#ifdef ALPHA_TEST
    if (base.a < AlphaCutoff)
        discard;
#endif
#ifdef DITHER
    if (input.fade > 0.0 && DitherThreshold(input.position.xy) < input.fade)
        discard;
#endif
    float2 metallicRoughness = MetallicRoughnessMap.Sample(MainSampler, input.uv).bg;
    float metallic = saturate(Metallic * metallicRoughness.x);
    float roughness = clamp(Roughness * metallicRoughness.y, 0.045, 1.0);
    float occlusion = lerp(1.0, OcclusionMap.Sample(MainSampler, input.uv).r, OcclusionStrength);

    float3 n = normalize(input.normal);
    float3 v = normalize(cameraPosition - input.worldPosition);
    float3 lit = AmbientLight(input.worldPosition, n, v, base.rgb, metallic, roughness, occlusion);
    uint count = (uint)lightCount;
    // With clusters every fragment visits the directional lights and its cluster's others.
    bool clustered = clusterGrid.z != 0;
    for (uint i = 0; i < count; ++i)
    {
        LightRecord light = lights[firstLight + i];
        if (!clustered || light.type < 0.5)
            lit += LightContribution(light, input.worldPosition, n, v, base.rgb, metallic, roughness);
    }
    if (clustered)
    {
        uint2 range = clusterRanges[ClusterOf(input.position.xy, input.worldPosition)];
        for (uint k = 0; k < range.y; ++k)
        {
            uint index = clusterLights[range.x + k];
            if (index < count)
                lit += LightContribution(lights[firstLight + index], input.worldPosition, n, v, base.rgb, metallic, roughness);
        }
    }
    lit += EmissiveColor.rgb * EmissiveMap.Sample(MainSampler, input.uv).rgb;

    ForwardPixelOut output;
    output.color = float4(lit, base.a);
#ifdef GBUFFER
    output.normal = EncodeNormal(n);
    // The motion of the surface alone: both positions are taken back to the unjittered projection
    // (a jitter moves the image by minus its offset), else a still scene under TAA would move by the
    // jitter step every frame and its history would be resampled, and blurred, each time.
    float2 current = input.currentClip.xy / max(input.currentClip.w, 1e-6) + secondaryRow.xy;
    float2 previous = input.previousClip.xy / max(input.previousClip.w, 1e-6) + secondaryRow.zw;
    output.velocity = (current - previous) * float2(0.5, -0.5);
    output.material = float2(metallic, roughness);
    output.albedo = float4(base.rgb, occlusion);
#endif
    return output;
}
