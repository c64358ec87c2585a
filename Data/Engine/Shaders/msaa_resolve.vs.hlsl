// MSAA resolve, vertex stage: the full-screen triangle.
#include "Common/FullScreen.hlsli"

float4 main(uint vertexId : SV_VertexID) : SV_Position
{
    return FullScreenTriangle(vertexId).position;
}
