// The uniforms of the sky program (208 bytes, matrices row-major), read by both of its stages.
#ifndef SKY_HLSLI
#define SKY_HLSLI

cbuffer SkyUniforms : register(b0, space0)
{
    row_major float4x4 inverseViewProjection; // unjittered
    row_major float4x4 motionViewProjection;  // last frame's, the velocity is measured against it
    float3 cameraPosition;
    float backgroundIntensity;
    float3 sunDirection;  // the way the light travels
    float sunAngularSize; // degrees
    uint sunDisc;         // 0: no disc
    float sunEdge;        // where the rim starts to fade, as a fraction of the disc's radius
    float sunLimb;        // the rim's brightness against the centre's
    float sunIntensity;
    float2 jitter;         // this frame's, in clip units
    float2 previousJitter; // last frame's
    float ySign;
    float3 skyReserved;
};

#endif
