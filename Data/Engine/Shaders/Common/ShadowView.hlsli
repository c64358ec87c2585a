// Group 0 of "shadow_depth" and "pick_ids": the 96-byte shadow-view block (bone buffer beside it).
#ifndef SHADOW_VIEW_HLSLI
#define SHADOW_VIEW_HLSLI

cbuffer MeshShadowView : register(b0, space0)
{
    row_major float4x4 shadowViewProjection;
    float4 shadowRow4; // depth: camera position and the render-view flag; ids: the scene parameter
    float4 shadowRow5; // depth: the scene parameter; ids: camera position
};

#endif
