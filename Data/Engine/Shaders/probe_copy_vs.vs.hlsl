// Vertex stage of the reflection probes' face copy: the full-screen triangle without uv, as the
// copy finds its texel from the pixel position.
#include "Common/FullScreen.hlsli"

FullScreenPositionOut main(uint vertexId : SV_VertexID)
{
    return FullScreenPositionTriangle(vertexId);
}
