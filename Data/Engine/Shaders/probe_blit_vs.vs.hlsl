// Vertex stage of the reflection probes' filter passes: the full-screen triangle.
#include "Common/FullScreen.hlsli"

FullScreenOut main(uint vertexId : SV_VertexID)
{
    return FullScreenTriangle(vertexId);
}
