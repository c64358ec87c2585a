// Render and compute pipelines: the translation tables, the pipeline-state description built from
// the interface's, and pipelines made on vkd3d from the DXBC writer's programs.
#include "DxTestSupport.h"

#include "DxBindings.h"
#include "DxPipelines.h"
#include "DxResources.h"
#include "DxbcWriter.h"

#include <cstring>
#include <memory>
#include <utility>

using namespace rhi;
using namespace rhi::dx12;
using dxtest::Vkd3dDevice;

// The tests work on three levels: single table lookups, whole descriptions built in memory, and
// objects created through a device. The builders BuildGraphicsPipelineDesc,
// BuildMeshPipelineStream and BuildRayTracingStateDesc need no device, so their tests fill an
// interface description, build, and read the result back field by field, using the modules held by
// PipelineFixture. The tests on Vkd3dDevice go through the device or through Init instead, and
// check the error code, the out pointer and the text gathered by dxtest::Messages. Several tests
// build twice into the same output, so a builder has to replace what an earlier call left there.
TEST(DxPipelineTables, ValuesAndTheirFallbacks)
{
    EXPECT_EQ(CullModeOf(CullMode::Back), D3D12_CULL_MODE_BACK);
    // The valid cull modes are 0 to 2, so 3 is the first value outside the table. It falls back to
    // no culling, which draws both sides instead of dropping geometry.
    EXPECT_EQ(CullModeOf(static_cast<CullMode>(3)), D3D12_CULL_MODE_NONE);
    EXPECT_EQ(BlendOf(BlendFactor::OneMinusConstant), D3D12_BLEND_INV_BLEND_FACTOR);
    EXPECT_EQ(BlendOf(BlendFactor::SrcAlphaSaturated), D3D12_BLEND_SRC_ALPHA_SAT);
    // Factor 12 is the last table entry and 13 is one past it. TargetsBlendingAndSampling feeds
    // the same 13 through the builder and expects ONE there as well.
    EXPECT_EQ(BlendOf(static_cast<BlendFactor>(13)), D3D12_BLEND_ONE);
    EXPECT_EQ(BlendOpOf(BlendOperation::ReverseSubtract), D3D12_BLEND_OP_REV_SUBTRACT);
    EXPECT_EQ(BlendOpOf(static_cast<BlendOperation>(5)), D3D12_BLEND_OP_ADD);
    EXPECT_EQ(CompareOf(CompareFunction::Never), D3D12_COMPARISON_FUNC_NEVER);
    EXPECT_EQ(CompareOf(CompareFunction::GreaterEqual), D3D12_COMPARISON_FUNC_GREATER_EQUAL);
    // Value 9 lies outside the eight entries tabled below, and the fallback lets the comparison
    // pass.
    EXPECT_EQ(CompareOf(static_cast<CompareFunction>(9)), D3D12_COMPARISON_FUNC_ALWAYS);
    EXPECT_EQ(StencilOpOf(StencilOperation::IncrementWrap), D3D12_STENCIL_OP_INCR);
    // An unknown stencil operation falls back to leaving the stored stencil value alone.
    EXPECT_EQ(StencilOpOf(static_cast<StencilOperation>(8)), D3D12_STENCIL_OP_KEEP);
    EXPECT_EQ(TopologyTypeOf(PrimitiveTopology::LineStrip), D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
    EXPECT_EQ(TopologyOf(PrimitiveTopology::TriangleStrip), D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // Both topology functions must fall back to the same family. Direct3D 12 wants the topology
    // set on the command list to match the type stored in the pipeline state, so a triangle type
    // paired with a line list would be an invalid draw.
    EXPECT_EQ(TopologyTypeOf(static_cast<PrimitiveTopology>(5)), D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
    EXPECT_EQ(TopologyOf(static_cast<PrimitiveTopology>(5)), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);

    // Every value of the blend, stencil, cull and topology tables: a swapped pair (source and
    // destination colour, clamped and wrapped increments) draws wrongly without failing anything.
    const D3D12_BLEND blends[13] = {
        D3D12_BLEND_ZERO,       D3D12_BLEND_ONE,           D3D12_BLEND_SRC_COLOR,     D3D12_BLEND_INV_SRC_COLOR,
        D3D12_BLEND_SRC_ALPHA,  D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_DEST_COLOR,    D3D12_BLEND_INV_DEST_COLOR,
        D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_INV_DEST_ALPHA, D3D12_BLEND_SRC_ALPHA_SAT, D3D12_BLEND_BLEND_FACTOR,
        D3D12_BLEND_INV_BLEND_FACTOR,
    };
    // The loop index is cast straight to the enumeration, so the array order is the numeric order
    // of BlendFactor. Reordering the enumerators breaks this test even when the names still
    // translate correctly.
    for (u32 i = 0; i < 13; ++i)
        EXPECT_EQ(BlendOf(static_cast<BlendFactor>(i)), blends[i]) << "blend factor " << i;
    const D3D12_BLEND_OP operations[5] = {D3D12_BLEND_OP_ADD, D3D12_BLEND_OP_SUBTRACT, D3D12_BLEND_OP_REV_SUBTRACT,
                                          D3D12_BLEND_OP_MIN, D3D12_BLEND_OP_MAX};
    for (u32 i = 0; i < 5; ++i)
        EXPECT_EQ(BlendOpOf(static_cast<BlendOperation>(i)), operations[i]) << "blend operation " << i;
    const D3D12_COMPARISON_FUNC compares[8] = {
        D3D12_COMPARISON_FUNC_NEVER,   D3D12_COMPARISON_FUNC_LESS,      D3D12_COMPARISON_FUNC_EQUAL,
        D3D12_COMPARISON_FUNC_LESS_EQUAL, D3D12_COMPARISON_FUNC_GREATER, D3D12_COMPARISON_FUNC_NOT_EQUAL,
        D3D12_COMPARISON_FUNC_GREATER_EQUAL, D3D12_COMPARISON_FUNC_ALWAYS,
    };
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(CompareOf(static_cast<CompareFunction>(i)), compares[i]) << "compare function " << i;
    // Direct3D's plain INCR and DECR wrap around, while the _SAT forms clamp. The clamped pair
    // therefore sits at 3 and 4 and the wrapped pair at 6 and 7.
    const D3D12_STENCIL_OP stencils[8] = {D3D12_STENCIL_OP_KEEP,     D3D12_STENCIL_OP_ZERO,   D3D12_STENCIL_OP_REPLACE,
                                          D3D12_STENCIL_OP_INCR_SAT, D3D12_STENCIL_OP_DECR_SAT, D3D12_STENCIL_OP_INVERT,
                                          D3D12_STENCIL_OP_INCR,     D3D12_STENCIL_OP_DECR};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(StencilOpOf(static_cast<StencilOperation>(i)), stencils[i]) << "stencil operation " << i;
    const D3D12_CULL_MODE culls[3] = {D3D12_CULL_MODE_NONE, D3D12_CULL_MODE_FRONT, D3D12_CULL_MODE_BACK};
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(CullModeOf(static_cast<CullMode>(i)), culls[i]) << "cull mode " << i;
    // Each topology needs two translations: the first of the pair is the coarse type baked into
    // the pipeline state, the second the exact topology set on the command list. Lists and strips
    // share a type, so only the second tells them apart.
    const std::pair<D3D12_PRIMITIVE_TOPOLOGY_TYPE, D3D_PRIMITIVE_TOPOLOGY> topologies[5] = {
        {D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT, D3D_PRIMITIVE_TOPOLOGY_POINTLIST},
        {D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, D3D_PRIMITIVE_TOPOLOGY_LINELIST},
        {D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, D3D_PRIMITIVE_TOPOLOGY_LINESTRIP},
        {D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST},
        {D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP},
    };
    for (u32 i = 0; i < 5; ++i)
    {
        EXPECT_EQ(TopologyTypeOf(static_cast<PrimitiveTopology>(i)), topologies[i].first) << "topology " << i;
        EXPECT_EQ(TopologyOf(static_cast<PrimitiveTopology>(i)), topologies[i].second) << "topology " << i;
    }

    // The order is again the numeric order of the enumeration: 8-bit formats, then 16-bit, then
    // 32-bit. One- and three-component formats appear only among the 32-bit ones, so the 8- and
    // 16-bit entries alternate between two and four components.
    const DXGI_FORMAT vertexFormats[30] = {
        DXGI_FORMAT_R8G8_UINT,          DXGI_FORMAT_R8G8B8A8_UINT,      DXGI_FORMAT_R8G8_SINT,
        DXGI_FORMAT_R8G8B8A8_SINT,      DXGI_FORMAT_R8G8_UNORM,         DXGI_FORMAT_R8G8B8A8_UNORM,
        DXGI_FORMAT_R8G8_SNORM,         DXGI_FORMAT_R8G8B8A8_SNORM,     DXGI_FORMAT_R16G16_UINT,
        DXGI_FORMAT_R16G16B16A16_UINT,  DXGI_FORMAT_R16G16_SINT,        DXGI_FORMAT_R16G16B16A16_SINT,
        DXGI_FORMAT_R16G16_UNORM,       DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16_SNORM,
        DXGI_FORMAT_R16G16B16A16_SNORM, DXGI_FORMAT_R16G16_FLOAT,       DXGI_FORMAT_R16G16B16A16_FLOAT,
        DXGI_FORMAT_R32_FLOAT,          DXGI_FORMAT_R32G32_FLOAT,       DXGI_FORMAT_R32G32B32_FLOAT,
        DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32_UINT,           DXGI_FORMAT_R32G32_UINT,
        DXGI_FORMAT_R32G32B32_UINT,     DXGI_FORMAT_R32G32B32A32_UINT,  DXGI_FORMAT_R32_SINT,
        DXGI_FORMAT_R32G32_SINT,        DXGI_FORMAT_R32G32B32_SINT,     DXGI_FORMAT_R32G32B32A32_SINT,
    };
    for (u32 i = 0; i < 30; ++i)
        EXPECT_EQ(VertexFormatOf(static_cast<VertexFormat>(i)), vertexFormats[i]) << i;
    // One past the last format gives UNKNOWN rather than a plausible format, unlike the other
    // tables, which fall back to a usable value.
    EXPECT_EQ(VertexFormatOf(static_cast<VertexFormat>(30)), DXGI_FORMAT_UNKNOWN);
}

namespace
{
    // A description with stand-in modules: the builder only takes their bytecode.
    struct PipelineFixture
    {
        // The description points at these members, so the fixture has to outlive every use of
        // desc. A copied fixture would still point at the modules of the one it was copied from.
        DxShaderModule vertex;
        DxShaderModule fragment;
        RenderPipelineDesc desc;

        // The fragment module is filled in but not attached, and hasFragment is not touched, so a
        // test that wants a fragment stage has to set both.
        PipelineFixture()
        {
            // The two byte codes differ in length, 3 and 5, so a test can tell from BytecodeLength
            // alone which module ended up in which stage.
            const u8 vs[3] = {1, 2, 3};
            const u8 ps[5] = {4, 5, 6, 7, 8};
            ShaderModuleDesc module;
            module.code = Span<const u8>(vs, 3);
            vertex.Init(module);
            module.code = Span<const u8>(ps, 5);
            fragment.Init(module);
            desc.vertex.module = &vertex;
            desc.topology = PrimitiveTopology::TriangleList;
        }
    };
} // namespace

TEST(DxPipelineDesc, VertexInputsAreTexcoordsInBufferOrder)
{
    PipelineFixture f;
    // The numbers after the format are the byte offset and the shader location. The second
    // attribute sits at byte 12, right behind three 4-byte floats, and uses location 5 to show
    // that locations need not be consecutive.
    const VertexAttribute first[2] = {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Unorm8x4, 12, 5}};
    // Offset 4 in the second buffer shows that offsets are taken from the attribute and not
    // accumulated from one buffer to the next.
    const VertexAttribute second[1] = {{VertexFormat::Float32x2, 4, 1}};
    VertexBufferLayout layouts[2];
    layouts[0].stride = 16;
    layouts[0].attributes = Span<const VertexAttribute>(first, 2);
    layouts[1].stride = 8;
    // Only the second layout sets a step mode; the first keeps its default, which has to come out
    // as per-vertex data.
    layouts[1].stepMode = VertexStepMode::Instance;
    layouts[1].attributes = Span<const VertexAttribute>(second, 1);
    f.desc.vertexBuffers = Span<const VertexBufferLayout>(layouts, 2);
    DxGraphicsPipelineDesc out;
    BuildGraphicsPipelineDesc(f.desc, nullptr, out);

    // The loop below reads three elements through a raw pointer, so a wrong count has to stop the
    // test here.
    ASSERT_EQ(out.desc.InputLayout.NumElements, 3u);
    struct Expected
    {
        u32 index;
        DXGI_FORMAT format;
        u32 slot;
        u32 offset;
        D3D12_INPUT_CLASSIFICATION classification;
        u32 stepRate;
    };
    // Elements follow the buffers in order and, within a buffer, the attributes in order; they are
    // not sorted by location, hence indices 0, 5, 1. The step rate is 0 for vertex data, as
    // Direct3D requires, and 1 for instance data so that it advances with each instance.
    const Expected expected[3] = {
        {0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {5, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {1, DXGI_FORMAT_R32G32_FLOAT, 1, 4, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA, 1},
    };
    for (u32 i = 0; i < 3; ++i)
    {
        const D3D12_INPUT_ELEMENT_DESC& element = out.desc.InputLayout.pInputElementDescs[i];
        // Every input carries the same semantic name and differs only by index. A vertex shader
        // must therefore declare location 5 as TEXCOORD5, whatever the input means to it.
        EXPECT_STREQ(element.SemanticName, "TEXCOORD");
        EXPECT_EQ(element.SemanticIndex, expected[i].index) << i;
        EXPECT_EQ(element.Format, expected[i].format) << i;
        EXPECT_EQ(element.InputSlot, expected[i].slot) << i;
        EXPECT_EQ(element.AlignedByteOffset, expected[i].offset) << i;
        EXPECT_EQ(element.InputSlotClass, expected[i].classification) << i;
        EXPECT_EQ(element.InstanceDataStepRate, expected[i].stepRate) << i;
    }
    EXPECT_EQ(out.vertexBufferCount, 2u);
    // A Direct3D 12 input layout has no place for the stride, which belongs to the vertex buffer
    // view set at draw time. The builder keeps the strides beside the description, indexed by
    // buffer slot.
    EXPECT_EQ(out.vertexStrides[0], 16u);
    EXPECT_EQ(out.vertexStrides[1], 8u);
    EXPECT_EQ(out.topology, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(out.desc.VS.BytecodeLength, 3u);
}

TEST(DxPipelineDesc, TargetsBlendingAndSampling)
{
    PipelineFixture f;
    // Nine targets are one more than the eight slots in Direct3D's format and blend arrays, so the
    // builder has to stop at eight rather than write past their end.
    ColorTargetState targets[9];
    for (ColorTargetState& target : targets)
    {
        target.format = TextureFormat::RGBA8Unorm;
        // Mask 0x5 selects red and blue. Being neither empty nor full, it cannot be mistaken for a
        // default the builder put in by itself.
        target.writeMask = 0x5;
    }
    targets[1].blendEnable = true;
    targets[1].srcColorFactor = BlendFactor::SrcAlpha;
    targets[1].dstColorFactor = BlendFactor::OneMinusSrcAlpha;
    // Colour and alpha get different factors and operations, so an alpha field filled from its
    // colour counterpart shows up. Direct3D ignores the factors for MAX, but they are still
    // expected to be translated.
    targets[1].colorOperation = BlendOperation::Max;
    targets[1].srcAlphaFactor = BlendFactor::One;
    targets[1].dstAlphaFactor = static_cast<BlendFactor>(13);
    targets[1].alphaOperation = BlendOperation::ReverseSubtract;
    // A different format in the last slot shows that each slot takes its own target's format,
    // right up to index 7.
    targets[7].format = TextureFormat::BGRA8Unorm;
    f.desc.hasFragment = true;
    f.desc.fragment.module = &f.fragment;
    f.desc.colorTargets = Span<const ColorTargetState>(targets, 9);
    f.desc.cullMode = static_cast<CullMode>(3);
    f.desc.frontFace = FrontFace::Clockwise;
    f.desc.fillMode = FillMode::Wireframe;
    DxGraphicsPipelineDesc out;
    BuildGraphicsPipelineDesc(f.desc, nullptr, out);

    EXPECT_EQ(out.desc.PS.BytecodeLength, 5u);
    EXPECT_EQ(out.desc.NumRenderTargets, 8u) << "a ninth target is not described";
    // Without this flag Direct3D applies the blend state of target 0 to all targets, and the
    // blending set only on target 1 would be lost.
    EXPECT_TRUE(out.desc.BlendState.IndependentBlendEnable);
    EXPECT_EQ(out.desc.RTVFormats[0], DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(out.desc.RTVFormats[7], DXGI_FORMAT_B8G8R8A8_UNORM);
    const D3D12_RENDER_TARGET_BLEND_DESC& plain = out.desc.BlendState.RenderTarget[0];
    EXPECT_FALSE(plain.BlendEnable);
    EXPECT_EQ(plain.RenderTargetWriteMask, 0x5) << "a target without blending keeps its write mask";
    const D3D12_RENDER_TARGET_BLEND_DESC& blended = out.desc.BlendState.RenderTarget[1];
    EXPECT_TRUE(blended.BlendEnable);
    EXPECT_EQ(blended.SrcBlend, D3D12_BLEND_SRC_ALPHA);
    EXPECT_EQ(blended.DestBlend, D3D12_BLEND_INV_SRC_ALPHA);
    EXPECT_EQ(blended.BlendOp, D3D12_BLEND_OP_MAX);
    EXPECT_EQ(blended.SrcBlendAlpha, D3D12_BLEND_ONE);
    EXPECT_EQ(blended.DestBlendAlpha, D3D12_BLEND_ONE);
    EXPECT_EQ(blended.BlendOpAlpha, D3D12_BLEND_OP_REV_SUBTRACT) << "alpha has its own operation";
    EXPECT_EQ(out.desc.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
    EXPECT_FALSE(out.desc.RasterizerState.FrontCounterClockwise);
    EXPECT_FALSE(out.desc.RasterizerState.DepthClipEnable) << "depth clipping only when asked for";
    EXPECT_EQ(out.desc.RasterizerState.FillMode, D3D12_FILL_MODE_WIREFRAME);
    EXPECT_FALSE(out.desc.RasterizerState.MultisampleEnable);
    EXPECT_EQ(out.desc.SampleDesc.Count, 1u) << "sample count 0 is one sample";
    EXPECT_EQ(out.desc.SampleMask, 0xFFFFFFFFu);
    EXPECT_EQ(out.desc.DSVFormat, DXGI_FORMAT_UNKNOWN);
    // The description never sets hasDepthStencil, so depth testing stays off and the depth format
    // above stays UNKNOWN.
    EXPECT_FALSE(out.desc.DepthStencilState.DepthEnable);

    // The second build goes into the same output, so the values from the first one must be
    // overwritten. Multisampling follows the sample count: off for one sample above, on for four
    // here.
    f.desc.sampleCount = 4;
    // Mask 0x3 enables the first two of the four samples and must arrive unchanged.
    f.desc.sampleMask = 0x3;
    BuildGraphicsPipelineDesc(f.desc, nullptr, out);
    EXPECT_EQ(out.desc.SampleDesc.Count, 4u);
    EXPECT_TRUE(out.desc.RasterizerState.MultisampleEnable);
    EXPECT_EQ(out.desc.SampleMask, 0x3u);
}

TEST(DxPipelineDesc, WithoutAFragmentStageOnlyDepthIsDescribed)
{
    PipelineFixture f;
    ColorTargetState target;
    target.format = TextureFormat::RGBA8Unorm;
    target.writeMask = 0xF;
    // A valid colour target is supplied on purpose although there is no fragment stage. The
    // builder has to drop it: the target count becomes 0 and the write mask 0xF becomes 0.
    f.desc.colorTargets = Span<const ColorTargetState>(&target, 1);
    f.desc.hasFragment = false;
    // Alpha to coverage is carried over even though no colour target is described, so it does not
    // depend on the fragment stage.
    f.desc.alphaToCoverage = true;
    f.desc.hasDepthStencil = true;
    f.desc.depthStencil.format = TextureFormat::Depth32Float;
    f.desc.depthStencil.depthTestEnable = true;
    f.desc.depthStencil.depthWriteEnable = true;
    f.desc.depthStencil.depthCompare = CompareFunction::LessEqual;
    f.desc.depthStencil.stencilEnable = true;
    // The two masks have no bit in common, so exchanging the read and write mask cannot go
    // unnoticed.
    f.desc.depthStencil.stencilReadMask = 0xF0;
    f.desc.depthStencil.stencilWriteMask = 0x0F;
    // The order is comparison, stencil fail, depth fail, pass. Here that means Equal, then Zero,
    // Replace and Invert, which the checks below look up by field name.
    f.desc.depthStencil.stencilFront = {CompareFunction::Equal, StencilOperation::Zero, StencilOperation::Replace,
                                        StencilOperation::Invert};
    f.desc.depthStencil.depthBias = 3;
    // 1.5 and 0.25 are exact in binary floating point, so the checks can compare for equality
    // without a tolerance.
    f.desc.depthStencil.depthBiasSlopeScale = 1.5f;
    f.desc.depthStencil.depthBiasClamp = 0.25f;
    // All four values differ from those of the front face, so a back face copied from the front
    // fails on every field. The wrapped decrement has to become plain DECR and the clamped
    // increment INCR_SAT.
    f.desc.depthStencil.stencilBack = {CompareFunction::Greater, StencilOperation::DecrementWrap,
                                       StencilOperation::IncrementClamp, StencilOperation::Keep};
    f.desc.depthClip = true;
    f.desc.cullMode = CullMode::Front;
    DxGraphicsPipelineDesc out;
    BuildGraphicsPipelineDesc(f.desc, nullptr, out);

    // The fixture's fragment module was never attached, so the pixel shader slot has to stay null
    // instead of holding leftover data.
    EXPECT_EQ(out.desc.PS.pShaderBytecode, nullptr);
    EXPECT_EQ(out.desc.NumRenderTargets, 0u);
    EXPECT_TRUE(out.desc.BlendState.AlphaToCoverageEnable);
    EXPECT_EQ(out.desc.BlendState.RenderTarget[0].RenderTargetWriteMask, 0u);
    const D3D12_DEPTH_STENCIL_DESC& depth = out.desc.DepthStencilState;
    EXPECT_TRUE(depth.DepthEnable);
    EXPECT_EQ(depth.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
    EXPECT_EQ(depth.DepthFunc, D3D12_COMPARISON_FUNC_LESS_EQUAL);
    EXPECT_TRUE(depth.StencilEnable);
    EXPECT_EQ(depth.StencilReadMask, 0xF0);
    EXPECT_EQ(depth.StencilWriteMask, 0x0F);
    EXPECT_EQ(depth.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);
    EXPECT_EQ(depth.FrontFace.StencilFailOp, D3D12_STENCIL_OP_ZERO);
    EXPECT_EQ(depth.FrontFace.StencilDepthFailOp, D3D12_STENCIL_OP_REPLACE);
    EXPECT_EQ(depth.FrontFace.StencilPassOp, D3D12_STENCIL_OP_INVERT);
    EXPECT_EQ(depth.BackFace.StencilFunc, D3D12_COMPARISON_FUNC_GREATER);
    EXPECT_EQ(depth.BackFace.StencilFailOp, D3D12_STENCIL_OP_DECR);
    EXPECT_EQ(depth.BackFace.StencilDepthFailOp, D3D12_STENCIL_OP_INCR_SAT);
    EXPECT_EQ(depth.BackFace.StencilPassOp, D3D12_STENCIL_OP_KEEP);
    EXPECT_EQ(out.desc.DSVFormat, DXGI_FORMAT_D32_FLOAT);
    EXPECT_EQ(out.desc.RasterizerState.DepthBias, 3);
    EXPECT_EQ(out.desc.RasterizerState.SlopeScaledDepthBias, 1.5f);
    EXPECT_EQ(out.desc.RasterizerState.DepthBiasClamp, 0.25f);
    EXPECT_TRUE(out.desc.RasterizerState.DepthClipEnable);
    EXPECT_TRUE(out.desc.RasterizerState.FrontCounterClockwise) << "counter-clockwise is the default front face";
    EXPECT_EQ(out.desc.RasterizerState.CullMode, D3D12_CULL_MODE_FRONT);
}

namespace
{
    // The caller owns the returned module and hands it back through DestroyShaderModule. A gtest
    // ASSERT cannot be used in a function that returns a value, so a failed creation is only
    // recorded and the test goes on with whatever pointer is there.
    ShaderModule* Module(Device* device, const std::vector<u8>& code)
    {
        ShaderModuleDesc desc;
        desc.code = Span<const u8>(code.data(), code.size());
        desc.entryPoint = "main";
        ShaderModule* module = nullptr;
        EXPECT_EQ(device->CreateShaderModule(desc, &module), ErrorCode::Ok);
        return module;
    }

    // One bind group layout with a single binding 0 of `type`, and a pipeline layout over it.
    struct OneBindingLayout
    {
        // The group layout has to exist first, because the pipeline layout is created from a
        // pointer to it.
        OneBindingLayout(Device* device, BindingType type) : device(device)
        {
            BindGroupLayoutEntry entry;
            entry.binding = 0;
            entry.type = type;
            entry.count = 1;
            // Only a storage buffer has elements to step over, here of 4 bytes each; other binding
            // types pass 0.
            entry.structureStride = type == BindingType::StorageBuffer ? 4 : 0;
            BindGroupLayoutDesc groupDesc;
            groupDesc.entries = Span<const BindGroupLayoutEntry>(&entry, 1);
            EXPECT_EQ(device->CreateBindGroupLayout(groupDesc, &group), ErrorCode::Ok);
            PipelineLayoutDesc desc;
            // This span points at the member group itself, which by now holds the layout created
            // above. Building it before that call would be fine, but reading it before would yield
            // null.
            desc.bindGroupLayouts = Span<BindGroupLayout* const>(&group, 1);
            EXPECT_EQ(device->CreatePipelineLayout(desc, &layout), ErrorCode::Ok);
        }
        // Objects go in the reverse order of creation, the pipeline layout before the group layout
        // it was built over.
        ~OneBindingLayout()
        {
            device->DestroyPipelineLayout(&layout);
            device->DestroyBindGroupLayout(&group);
        }
        // The device is borrowed and must outlive this object. An object of this type should not
        // be copied, since both copies would destroy the same two layouts.
        Device* device;
        BindGroupLayout* group = nullptr;
        PipelineLayout* layout = nullptr;
    };
} // namespace

TEST_F(Vkd3dDevice, PipelinesFromDxbcAndTheirFailures)
{
    // The collector spans both blocks below, so its count runs on: it must still be empty at the
    // end of the first block for the single message expected in the second.
    dxtest::Messages messages;
    {
        // Declared first in its block, the layout is destroyed at the closing brace, after the
        // pipeline and the shader module that the block destroys by hand.
        OneBindingLayout storage(device, BindingType::StorageBuffer);
        ShaderModule* fill = Module(device, dxbc::FillComputeShader());
        ComputePipelineDesc compute;
        compute.layout = storage.layout;
        compute.compute.module = fill;
        compute.label = "fill";
        ComputePipeline* pipeline = nullptr;
        // This has to be an ASSERT, because the next lines call methods through the pointer.
        ASSERT_EQ(device->CreateComputePipeline(compute, &pipeline), ErrorCode::Ok);
        EXPECT_NE(static_cast<DxComputePipeline*>(pipeline)->PipelineState(), nullptr);
        // The pipeline hands back the very pointer it was given, so the layout has to live as long
        // as anyone asks the pipeline for it.
        EXPECT_EQ(static_cast<DxComputePipeline*>(pipeline)->Layout(), storage.layout);
        device->DestroyComputePipeline(&pipeline);
        EXPECT_EQ(pipeline, nullptr);

        compute.layout = nullptr;
        // The value 0x10 is a marker and is not dereferenced here. Starting from a non-null
        // pointer proves that the failing call itself writes null; with a null start the check
        // below would pass even if the call left the pointer alone.
        pipeline = reinterpret_cast<ComputePipeline*>(0x10);
        EXPECT_EQ(device->CreateComputePipeline(compute, &pipeline), ErrorCode::Unknown);
        EXPECT_EQ(pipeline, nullptr);
        EXPECT_TRUE(messages.texts.empty()) << "a missing layout is refused without a message";
        device->DestroyShaderModule(&fill);
    }
    {
        OneBindingLayout uniform(device, BindingType::UniformBuffer);
        ShaderModule* vs = Module(device, dxbc::TriangleVertexShader());
        ShaderModule* ps = Module(device, dxbc::TrianglePixelShader());
        ColorTargetState target;
        target.format = TextureFormat::RGBA8Unorm;
        target.writeMask = 0xF;
        RenderPipelineDesc render;
        render.layout = uniform.layout;
        render.vertex.module = vs;
        render.hasFragment = true;
        render.fragment.module = ps;
        render.colorTargets = Span<const ColorTargetState>(&target, 1);
        render.topology = PrimitiveTopology::TriangleList;
        RenderPipeline* pipeline = nullptr;
        ASSERT_EQ(device->CreateRenderPipeline(render, &pipeline), ErrorCode::Ok);
        auto* dxPipeline = static_cast<DxRenderPipeline*>(pipeline);
        EXPECT_NE(dxPipeline->PipelineState(), nullptr);
        EXPECT_EQ(dxPipeline->Topology(), D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        // No vertex buffers are described, so slot 0 reports a stride of 0.
        EXPECT_EQ(dxPipeline->VertexStride(0), 0u);
        device->DestroyRenderPipeline(&pipeline);

        // Bytecode vkd3d cannot read is Direct3D's refusal, reported with its code.
        const std::vector<u8> garbage(64, 0x5A);
        // Module expects Ok here as well: creating a shader module does not look into the
        // bytecode, so bad bytes first come to light when a pipeline is created from them.
        ShaderModule* bad = Module(device, garbage);
        // Only the vertex stage changes, while the layout, pixel shader and target are those that
        // just worked, so the failure can only come from the bytecode.
        render.vertex.module = bad;
        EXPECT_EQ(device->CreateRenderPipeline(render, &pipeline), ErrorCode::Unknown);
        EXPECT_EQ(pipeline, nullptr);
        // One message in total also means that the successful pipelines above reported nothing. It
        // is an ASSERT because the next line indexes the list.
        ASSERT_EQ(messages.texts.size(), 1u);
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test. The digits of the code are left open, since Direct3D's implementation
        // chooses them.
        EXPECT_EQ(messages.texts[0].rfind("DxRenderPipeline: CreateGraphicsPipelineState failed (0x", 0), 0u)
            << messages.texts[0];
        device->DestroyShaderModule(&bad);
        device->DestroyShaderModule(&vs);
        device->DestroyShaderModule(&ps);
    }

    // vkd3d has no ID3D12Device1, so there is no pipeline library to cache in.
    PipelineCache* cache = reinterpret_cast<PipelineCache*>(0x10);
    EXPECT_EQ(device->CreatePipelineCache(PipelineCacheDesc{}, &cache), ErrorCode::Unknown);
    EXPECT_EQ(cache, nullptr);
    // A cache that was never initialised has no library behind it. It reports size 0, and reading
    // from it fails even though the caller offers room for a byte.
    DxPipelineCache empty;
    EXPECT_EQ(empty.dataSize(), 0u);
    u8 byte = 0;
    EXPECT_EQ(empty.getData(Span<u8>(&byte, 1)), ErrorCode::Unknown);
}

TEST(DxPipelineDesc, MeshStreamsLayTheirSubobjectsOutInOrder)
{
    PipelineFixture f;
    MeshPipelineDesc desc;
    // The fixture's 3-byte module stands for the mesh shader here; the fixture's own render
    // description is not used in this test.
    desc.mesh.module = &f.vertex;
    ColorTargetState targets[9];
    for (ColorTargetState& target : targets)
    {
        target.format = TextureFormat::RGBA8Unorm;
        target.writeMask = 0xF;
    }
    desc.colorTargets = Span<const ColorTargetState>(targets, 9);
    // The address is made up, so the builder may store and copy the pointer but must not call
    // through it.
    auto* root = reinterpret_cast<ID3D12RootSignature*>(0x1234);
    auto stream = std::make_unique<DxPipelineStream>();
    BuildMeshPipelineStream(desc, root, *stream);
    // The types list records the subobjects in the order written, and payloads holds the byte
    // offset of each one's data at the same index. In this list the sample mask is 3, the target
    // formats 5 and the sample description 6, which are the indices used below.
    const std::vector<u32> plain = {D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_ROOT_SIGNATURE, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_MS,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_BLEND, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_MASK,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RASTERIZER,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RENDER_TARGET_FORMATS,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_DESC};
    EXPECT_EQ(std::vector<u32>(stream->types.begin(), stream->types.end()), plain);
    ASSERT_GE(stream->payloads.Size(), 2u);
    // Each subobject starts at a multiple of 8 with a 4-byte type, padded to 8 before data that
    // needs that alignment. The root signature's type is at 0 and its pointer fills 8 to 16; the
    // mesh shader's type follows at 16 and its bytecode structure at 24.
    EXPECT_EQ(stream->payloads[0], 8u) << "the root signature pointer";
    EXPECT_EQ(stream->payloads[1], 24u) << "the mesh shader's bytecode";
    ID3D12RootSignature* written = nullptr;
    // The stream is raw bytes, so values are copied out with memcpy instead of being read through
    // a cast pointer.
    std::memcpy(&written, stream->bytes + 8, sizeof(written));
    EXPECT_EQ(written, root);
    D3D12_RT_FORMAT_ARRAY formats{};
    std::memcpy(&formats, stream->bytes + stream->payloads[5], sizeof(formats));
    // As in the graphics builder, the ninth target is left out.
    EXPECT_EQ(formats.NumRenderTargets, 8u);
    UINT mask = 0;
    std::memcpy(&mask, stream->bytes + stream->payloads[3], sizeof(mask));
    // The description does not set a sample mask, and the stream must then enable every sample.
    EXPECT_EQ(mask, 0xFFFFFFFFu);
    // The size ends exactly at the last payload, with no padding after it.
    EXPECT_EQ(stream->size, stream->payloads[6] + sizeof(DXGI_SAMPLE_DESC));

    desc.hasDepthStencil = true;
    desc.depthStencil.format = TextureFormat::Depth32Float;
    desc.hasFragment = true;
    desc.fragment.module = &f.fragment;
    // The stream object is reused. Comparing the complete type list below also catches entries
    // that a previous build left behind.
    BuildMeshPipelineStream(desc, root, *stream);
    // The pixel shader goes in right after the mesh shader, and the two depth entries go before
    // the target formats. That moves the formats from index 5 to 8 and puts the depth format at 7.
    const std::vector<u32> depth = {D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_ROOT_SIGNATURE, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_MS,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_PS, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_BLEND,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_MASK, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RASTERIZER,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_DEPTH_STENCIL,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_DEPTH_STENCIL_FORMAT,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RENDER_TARGET_FORMATS,
                                    D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_DESC};
    EXPECT_EQ(std::vector<u32>(stream->types.begin(), stream->types.end()), depth);
    DXGI_FORMAT depthFormat = DXGI_FORMAT_UNKNOWN;
    std::memcpy(&depthFormat, stream->bytes + stream->payloads[7], sizeof(depthFormat));
    EXPECT_EQ(depthFormat, DXGI_FORMAT_D32_FLOAT);

    // A task stage comes right after the mesh stage, and only when the description says it has one.
    desc.hasDepthStencil = false;
    // Only the flags are cleared, while the fragment module and the depth format stay in the
    // description. Getting the plain list again shows that the flags alone decide what is written.
    desc.hasFragment = false;
    // The 5-byte fragment module doubles as the task module, so its length tells it apart from the
    // 3-byte mesh module.
    desc.task.module = &f.fragment;
    BuildMeshPipelineStream(desc, root, *stream);
    EXPECT_EQ(std::vector<u32>(stream->types.begin(), stream->types.end()), plain) << "a task module without the flag";
    desc.hasTask = true;
    BuildMeshPipelineStream(desc, root, *stream);
    ASSERT_GE(stream->types.Size(), 3u);
    EXPECT_EQ(stream->types[2], u32(D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_AS));
    EXPECT_EQ(stream->types.Size(), plain.size() + 1);
    D3D12_SHADER_BYTECODE task{};
    std::memcpy(&task, stream->bytes + stream->payloads[2], sizeof(task));
    EXPECT_EQ(task.BytecodeLength, 5u) << "the task module's bytecode";
}

namespace
{
    // Each character is cut down to a char, which is correct only for ASCII names. A null pointer
    // and an empty string both give an empty result, so the checks for absent imports compare with
    // nullptr directly.
    std::string Narrow(const WCHAR* text)
    {
        std::string out;
        for (; text != nullptr && *text != 0; ++text)
            out.push_back(char(*text));
        return out;
    }
} // namespace

TEST(DxPipelineDesc, RayTracingStateObjectsExportLibrariesAndHitGroups)
{
    PipelineFixture f;
    ShaderStageDesc stages[3];
    // The first two stages share a module and differ only in entry point. Each stage still gets a
    // library of its own, which is why three are expected from two modules.
    stages[0].module = &f.vertex;
    stages[0].entryPoint = "RayGen";
    stages[1].module = &f.vertex;
    stages[1].entryPoint = "Miss";
    stages[2].module = &f.fragment;
    stages[2].entryPoint = "ClosestHit";
    RayTracingShaderGroup groups[5];
    // The shader numbers in a group are indices into stages, so this group uses RayGen and the
    // next one Miss.
    groups[0].generalShader = 0;
    groups[1].generalShader = 1;
    groups[2].type = RayTracingGroupType::TrianglesHitGroup;
    groups[2].closestHitShader = 2;
    groups[3].type = RayTracingGroupType::ProceduralHitGroup;
    groups[3].closestHitShader = 2;
    // All bits set stands for no shader. The group stays in the list but gets an empty name and
    // adds nothing to the state object.
    groups[4].generalShader = ~u32(0);
    RayTracingPipelineDesc desc;
    desc.stages = Span<const ShaderStageDesc>(stages, 3);
    desc.groups = Span<const RayTracingShaderGroup>(groups, 5);
    auto* root = reinterpret_cast<ID3D12RootSignature*>(0x1234);
    auto state = std::make_unique<DxRayTracingStateDesc>();
    BuildRayTracingStateDesc(desc, root, *state);

    ASSERT_EQ(state->libraries.Size(), 3u);
    EXPECT_EQ(Narrow(state->libraries[2].pExports[0].Name), "ClosestHit");
    EXPECT_EQ(state->libraries[2].DXILLibrary.BytecodeLength, 5u);
    ASSERT_EQ(state->hitGroups.Size(), 2u);
    // The name carries the index within desc.groups, not the position among the hit groups. The
    // first hit group is groups[2] and is therefore called HitGroup2.
    EXPECT_EQ(Narrow(state->hitGroups[0].HitGroupExport), "HitGroup2");
    EXPECT_EQ(state->hitGroups[0].Type, D3D12_HIT_GROUP_TYPE_TRIANGLES);
    EXPECT_EQ(Narrow(state->hitGroups[0].ClosestHitShaderImport), "ClosestHit");
    EXPECT_EQ(state->hitGroups[0].AnyHitShaderImport, nullptr);
    EXPECT_EQ(Narrow(state->hitGroups[1].HitGroupExport), "HitGroup3");
    EXPECT_EQ(state->hitGroups[1].Type, D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE);
    EXPECT_EQ(state->hitGroups[1].IntersectionShaderImport, nullptr) << "no intersection stage: no import";
    std::vector<std::string> names;
    for (const core::Array<WCHAR>& name : state->groupNames)
        names.push_back(Narrow(name.Data()));
    // The names stay parallel to desc.groups, one for each: a general group takes its stage's
    // entry point, a hit group its generated name, and the group without a shader an empty string.
    EXPECT_EQ(names, (std::vector<std::string>{"RayGen", "Miss", "HitGroup2", "HitGroup3", ""}));
    EXPECT_EQ(state->shaderConfig.MaxPayloadSizeInBytes, 32u);
    EXPECT_EQ(state->shaderConfig.MaxAttributeSizeInBytes, 8u);
    EXPECT_EQ(state->pipelineConfig.MaxTraceRecursionDepth, 0u) << "passed through unchanged";

    // Eight is three libraries, two hit groups, the shader configuration, the pipeline
    // configuration and the root signature. General groups add no subobject of their own.
    ASSERT_EQ(state->desc.NumSubobjects, 8u);
    EXPECT_EQ(state->desc.Type, D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE);
    const UINT order[8] = {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY,
                           D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY,
                           D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY,
                           D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP,
                           D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP,
                           D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG,
                           D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG,
                           D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE};
    for (u32 i = 0; i < 8; ++i)
        EXPECT_EQ(state->desc.pSubobjects[i].Type, order[i]) << i;
    // The subobject does not hold the root signature directly; its pDesc points at a small
    // structure that does, hence the cast before the comparison.
    EXPECT_EQ(static_cast<const D3D12_GLOBAL_ROOT_SIGNATURE*>(state->desc.pSubobjects[7].pDesc)->pGlobalRootSignature, root);

    desc.maxPayloadSize = 64;
    desc.maxAttributeSize = 16;
    desc.maxRecursionDepth = 3;
    // Building again into the same state must replace the sizes 32 and 8 and the depth 0 seen
    // above with the values now given.
    BuildRayTracingStateDesc(desc, root, *state);
    EXPECT_EQ(state->shaderConfig.MaxPayloadSizeInBytes, 64u);
    EXPECT_EQ(state->shaderConfig.MaxAttributeSizeInBytes, 16u);
    EXPECT_EQ(state->pipelineConfig.MaxTraceRecursionDepth, 3u);
}

TEST_F(Vkd3dDevice, MeshAndRayTracingObjectsAreRefusedWithoutTheFeatures)
{
    dxtest::Messages messages;
    // The rest of the test relies on both flags being off, so they are checked before any refusal
    // is put down to them.
    EXPECT_FALSE(device->meshShaders);
    EXPECT_FALSE(device->rayTracing);
    MeshPipeline* mesh = reinterpret_cast<MeshPipeline*>(0x10);
    EXPECT_EQ(device->CreateMeshPipeline(MeshPipelineDesc{}, &mesh), ErrorCode::NotSupported);
    EXPECT_EQ(mesh, nullptr);
    RayTracingPipeline* rays = reinterpret_cast<RayTracingPipeline*>(0x10);
    EXPECT_EQ(device->CreateRayTracingPipeline(RayTracingPipelineDesc{}, &rays), ErrorCode::NotSupported);
    EXPECT_EQ(rays, nullptr);
    AccelStruct* accel = reinterpret_cast<AccelStruct*>(0x10);
    EXPECT_EQ(device->CreateAccelStruct(AccelStructDesc{}, &accel), ErrorCode::NotSupported);
    EXPECT_EQ(accel, nullptr);
    u8 bytes[32] = {};
    // The pipeline argument is null, yet the answer is NotSupported: the missing feature decides
    // the result, not the argument. The buffer has room for one 32-byte Direct3D shader
    // identifier.
    EXPECT_EQ(device->GetShaderGroupHandles(nullptr, 0, 1, Span<u8>(bytes, 32)), ErrorCode::NotSupported);
    // gtest evaluates the streamed text only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.texts.empty()) << messages.texts.front();
}

TEST_F(Vkd3dDevice, MeshAndRayTracingPipelinesReportWhatIsMissing)
{
    dxtest::Messages messages;
    OneBindingLayout uniform(device, BindingType::UniformBuffer);
    // The object is initialised directly, because the device's own create call would answer
    // NotSupported before Init could report anything.
    DxMeshPipeline mesh;
    EXPECT_EQ(mesh.Init(device->device.Get(), MeshPipelineDesc{}), ErrorCode::Unknown);
    MeshPipelineDesc meshDesc;
    meshDesc.layout = uniform.layout;
    // With a layout present the same object gets past the first check and fails at the next step,
    // the query for the newer device interface. The code 0x80004002 in the message is
    // E_NOINTERFACE.
    EXPECT_EQ(mesh.Init(device->device.Get(), meshDesc), ErrorCode::Unknown);
    DxRayTracingPipeline rays;
    EXPECT_EQ(rays.Init(device->device.Get(), RayTracingPipelineDesc{}), ErrorCode::Unknown);
    RayTracingPipelineDesc rayDesc;
    rayDesc.layout = uniform.layout;
    EXPECT_EQ(rays.Init(device->device.Get(), rayDesc), ErrorCode::Unknown);
    // Both calls to Init failed, so Release runs here on an object that never got a state object.
    rays.Release();
    const std::vector<std::string> expected = {
        "DxMeshPipeline: pipeline layout is null",
        "DxMeshPipeline: QueryInterface for ID3D12Device2 failed (0x80004002)",
        "DxRayTracingPipeline: pipeline layout is null",
        "DxRayTracingPipeline: QueryInterface for ID3D12Device5 failed (0x80004002)",
    };
    // Comparing the whole list fixes the order as well as the number: each of the four failed
    // calls reports exactly one message.
    EXPECT_EQ(messages.texts, expected);
}
