// Resets the shadow-atlas tile under the viewport: one triangle over the whole viewport on the far
// plane (reversed depth 0), drawn with the depth test always passing and no fragment stage, so
// the tiles around it keep their depth.
float4 main(uint vertex : SV_VertexID) : SV_Position
{
    float2 corner = float2((vertex << 1) & 2, vertex & 2);
    return float4(corner * 2.0 - 1.0, 0.0, 1.0);
}
