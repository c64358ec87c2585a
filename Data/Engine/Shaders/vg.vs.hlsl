// Vertex program of the vector pipelines whose fragment program reads the effect parameters
// (distance field, shadow, layer): pixels to clip space.
#include "Common/VG.hlsli"

VGVaryings main(VGVertexIn input)
{
    VGVaryings output;
    output.position = mul(float4(input.position, 0.0, 1.0), projection);
    output.uv = input.uv;
    output.color = input.color;
    output.coverage = input.coverage;
    output.effect = input.effect;
    return output;
}
