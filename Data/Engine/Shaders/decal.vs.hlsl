// Decals, vertex stage: the full-screen triangle; the fragment stage finds which pixels the decal
// covers.
#include "Common/FullScreen.hlsli"

FullScreenPositionOut main(uint vertexId : SV_VertexID)
{
    return FullScreenPositionTriangle(vertexId);
}
