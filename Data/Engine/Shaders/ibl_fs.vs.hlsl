// Vertex stage of every image-based lighting pass: the full-screen triangle.
#include "Common/FullScreen.hlsli"

FullScreenOut main(uint vertexId : SV_VertexID)
{
    return FullScreenTriangle(vertexId);
}
