// Decals, fragment stage: the pixel's world position from the view's depth, moved into the
// decal's unit box (-0.5 to 0.5 on each axis); pixels outside the box are dropped, the others take
// the decal's texture at the box's x and y, times its colour, faded out as the surface turns away
// from the box's z axis (full at cos(fade start) and above, none at cos(fade end) and below).
Texture2D<float> sceneDepth : register(t0, space0);
SamplerState depthSampler : register(s0, space0);

cbuffer DecalUniforms : register(b0, space1)
{
    row_major float4x4 boxMatrix;
    row_major float4x4 inverseBox;
    row_major float4x4 inverseViewProjection;
    float4 decalColor;
    float inverseWidth;
    float inverseHeight;
    float cosFadeStart;
    float cosFadeEnd;
    float ySign;
    uint3 decalZero;
};

Texture2D decalTexture : register(t0, space2);
SamplerState decalSampler : register(s0, space2);

struct DecalPixelIn
{
    float4 position : SV_Position;
};

float4 main(DecalPixelIn input) : SV_Target0
{
    float2 uv = input.position.xy * float2(inverseWidth, inverseHeight);
    float depth = sceneDepth.SampleLevel(depthSampler, uv, 0.0);
    float2 ndc = float2(uv.x * 2.0 - 1.0, (1.0 - uv.y * 2.0) * ySign);
    float4 world = mul(float4(ndc, depth, 1.0), inverseViewProjection);
    world.xyz /= world.w;
    float3 local = mul(float4(world.xyz, 1.0), inverseBox).xyz;
    float2 boxUv = float2(local.x + 0.5, 0.5 - local.y);
    // Derivatives (the surface's normal, the texture's footprint) are taken before any pixel of
    // the quad is dropped.
    float3 normal = cross(ddx(world.xyz), ddy(world.xyz));
    float2 uvDx = ddx(boxUv);
    float2 uvDy = ddy(boxUv);
    // Reversed depth: 0 is the far plane, where nothing was drawn.
    if (depth <= 0.0 || any(abs(local) > 0.5))
        discard;
    float3 axis = boxMatrix[2].xyz;
    float facing = abs(dot(normal, axis)) * rsqrt(max(dot(normal, normal) * dot(axis, axis), 1e-20));
    float fade = saturate((facing - cosFadeEnd) / max(cosFadeStart - cosFadeEnd, 1e-4));
    float4 color = decalTexture.SampleGrad(decalSampler, boxUv, uvDx, uvDy) * decalColor;
    color.a *= fade;
    return color;
}
