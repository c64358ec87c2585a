// Group 0 of "forward": the 656-byte view block, the light ring and the frame's shared inputs.
#ifndef MESH_VIEW_HLSLI
#define MESH_VIEW_HLSLI

cbuffer MeshView : register(b0, space0)
{
    row_major float4x4 viewProjection;   // 0
    row_major float4x4 viewMatrix;       // 64
    row_major float4x4 cascades[4];      // 128
    float3 cameraPosition;               // 384
    float lightCount;                    // 396
    uint firstLight;                     // 400
    uint2 viewportOrigin;                // 404
    float environmentValue;              // 412
    uint4 clusterGrid;                   // 416
    float4 clusterDepth;                 // 432
    float3 ambientColor;                 // 448
    float cascadeCount;                  // 460
    float4 cascadeSplits;                // 464
    float4 cascadeParams;                // 480
    float2 shadowBias;                   // 496
    float cascadeValue;                  // 504
    uint localShadowIndex;               // 508
    row_major float4x4 secondaryMatrix;  // 512: last frame's view-projection
    float4 secondaryRow;                 // 576
    uint2 passThrough;                   // 592
    uint2 viewZero0;                     // 600
    float shadowDistance;                // 608
    float clipFlag;                      // 612
    uint2 viewZero1;                     // 616
    uint passThroughByte;                // 624
    uint3 viewZero2;                     // 628
    float2 viewLast;                     // 640
    float2 sceneParams;                  // 648
};

#endif
