// Vertex program of the fill pipelines (plain, radial and conic fills and the stencil passes):
// pixels to clip space, without the effect parameters only the distance-field, shadow and layer
// programs read.
#include "Common/VG.hlsli"

VGFillVaryings main(VGVertexIn input)
{
    VGFillVaryings output;
    output.position = mul(float4(input.position, 0.0, 1.0), projection);
    output.uv = input.uv;
    output.color = input.color;
    output.coverage = input.coverage;
    return output;
}
