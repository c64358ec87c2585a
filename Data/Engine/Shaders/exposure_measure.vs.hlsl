// Vertex stage: the full-screen triangle; the measure covers a fixed grid of the scene colour and
// needs no uv.
#include "Common/FullScreen.hlsli"

FullScreenPositionOut main(uint vertexId : SV_VertexID)
{
    return FullScreenPositionTriangle(vertexId);
}
