#pragma once
// Writes the tests' shaders as DXBC (shader model 5.0 token streams in a version-1 container with
// input and output signatures), the only shader form vkd3d's pipelines take. Shared by the Direct3D
// 12 tests and the conformance program; the writer checks nothing.

#include "Core/Base.h"

#include <initializer_list>
#include <vector>

namespace dxbc
{
    // Program kinds as the version token stores them.
    enum class Stage : u32
    {
        Pixel = 0,
        Vertex = 1,
        Compute = 5,
    };

    // One signature element; the semantic text is the caller's literal.
    struct SignatureElement
    {
        const char* semantic = "";
        u32 semanticIndex = 0;
        u32 systemValue = 0;   // D3D_NAME: 1 position, 6 vertex id, 0 for targets and plain values
        u32 componentType = 3; // 1 uint, 2 int, 3 float
        u32 reg = 0;
        u8 mask = 0xF;
        u8 readWriteMask = 0;
    };

    // Builds one shader-model-5.0 token stream.
    class Program
    {
    public:
        explicit Program(Stage stage) : m_stage(stage) {}

        // One instruction or declaration: the opcode (bits 0-10), its control bits (11-23) and its
        // operand tokens; the length (bits 24-30) is counted here.
        void Emit(u32 opcode, u32 controls, std::initializer_list<u32> operands);
        // The version and length tokens followed by what was emitted.
        std::vector<u32> Tokens() const;

    private:
        Stage m_stage;
        std::vector<u32> m_body;
    };

    // Operand tokens: component count (0, 1 or 4), selection, mask or swizzle, type and index dimension.
    u32 Operand(u32 componentCount, u32 selection, u32 maskOrSwizzle, u32 type, u32 indexDimension);
    // A register written through a component mask (bits x=1, y=2, z=4, w=8).
    u32 Masked(u32 type, u32 mask, u32 indexDimension = 1);
    // A register read through a swizzle of four component numbers.
    u32 Swizzled(u32 type, u32 x, u32 y, u32 z, u32 w, u32 indexDimension = 1);
    // A register read as one component.
    u32 Selected(u32 type, u32 component, u32 indexDimension = 1);
    // The operand token of a scalar immediate (its value follows) and of a four-value immediate.
    u32 Immediate1();
    u32 Immediate4();
    u32 FloatBits(f32 value);

    // MD5 rounds over `size` bytes with the container's own closing block: the checksum vkd3d checks.
    void Checksum(const u8* data, usize size, u32 out[4]);

    // A version-1 container with ISGN, OSGN and SHEX chunks and its checksum.
    std::vector<u8> Container(const std::vector<SignatureElement>& inputs, const std::vector<SignatureElement>& outputs,
                              const std::vector<u32>& program);

    // The tests' programs. Triangle: a vertex shader covering the target with one triangle from the
    // vertex index, and a pixel shader returning cb0[0]. Fill: a 64-wide compute shader writing 3i + 1
    // to element i of a structured buffer at u0. Blit: the triangle with UV (0, 0) at the top left in
    // TEXCOORD0, and a pixel shader sampling t0 with s0 there.
    std::vector<u8> TriangleVertexShader();
    std::vector<u8> TrianglePixelShader();
    // Vertices: a vertex shader passing a float3 position from TEXCOORD0 (a vertex buffer) as (xyz, 1).
    std::vector<u8> VerticesVertexShader();
    // `nops` no-op instructions before the end vary the container's length (4 bytes each).
    std::vector<u8> FillComputeShader(u32 nops = 0);
    std::vector<u8> BlitVertexShader();
    std::vector<u8> BlitPixelShader();
} // namespace dxbc
