// The sky, vertex stage: one triangle over the whole view on the far plane (reversed depth 0),
// made from the vertex index alone; the fragment stage gets the engine's clip-space position.
#include "Common/Sky.hlsli"

struct SkyVertexOut
{
    float4 position : SV_Position;
    [[vk::location(0)]] float2 ndc : TEXCOORD0;
};

SkyVertexOut main(uint vertexId : SV_VertexID)
{
    float2 corner = float2((vertexId << 1) & 2, vertexId & 2);
    SkyVertexOut output;
    output.ndc = corner * float2(2.0, -2.0) + float2(-1.0, 1.0);
    output.position = float4(output.ndc.x, output.ndc.y * ySign, 0.0, 1.0);
    return output;
}
