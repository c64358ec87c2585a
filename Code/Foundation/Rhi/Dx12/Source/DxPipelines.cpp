/*
 * Turns the interface's pipeline descriptions into Direct3D 12 ones and creates the native objects
 * from them. Small translation functions map single values, and the Build functions use them to
 * fill a caller's struct that holds both the D3D12 description and the arrays it points into. Each
 * pipeline's Init checks its inputs, builds into a local, makes one device call and keeps the
 * resulting COM object with a bare, unowned pointer to the layout. Mesh pipelines go through the
 * graphics builder first, then repack its result as a stream. Because the built structs point into
 * themselves, they must stay in place and unchanged until the create call has returned. The
 * pipeline cache stands apart and wraps a pipeline library.
 */
#include "DxPipelines.h"

#include "DxBindings.h"
#include "DxFormat.h"
#include "DxResources.h"
#include "Rhi/Messages.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace rhi::dx12
{
    // Gives the coarse class that is baked into the pipeline state, while TopologyOf gives the
    // exact layout of the vertices. The two must agree: LineStrip is LINE here and LINESTRIP
    // there. Lists and strips of triangles share the default, as do unknown values.
    D3D12_PRIMITIVE_TOPOLOGY_TYPE TopologyTypeOf(PrimitiveTopology topology)
    {
        switch (topology)
        {
        case PrimitiveTopology::PointList:
            return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
        case PrimitiveTopology::LineList:
        case PrimitiveTopology::LineStrip:
            return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
        default:
            return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
        }
    }

    D3D_PRIMITIVE_TOPOLOGY TopologyOf(PrimitiveTopology topology)
    {
        switch (topology)
        {
        case PrimitiveTopology::PointList:
            return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
        case PrimitiveTopology::LineList:
            return D3D_PRIMITIVE_TOPOLOGY_LINELIST;
        case PrimitiveTopology::LineStrip:
            return D3D_PRIMITIVE_TOPOLOGY_LINESTRIP;
        case PrimitiveTopology::TriangleStrip:
            return D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
        default:
            return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        }
    }

    D3D12_CULL_MODE CullModeOf(CullMode mode)
    {
        switch (mode)
        {
        case CullMode::Front:
            return D3D12_CULL_MODE_FRONT;
        case CullMode::Back:
            return D3D12_CULL_MODE_BACK;
        default:
            return D3D12_CULL_MODE_NONE;
        }
    }

    D3D12_BLEND BlendOf(BlendFactor factor)
    {
        // Indexed by the numeric value of BlendFactor, so the order of entries has to follow that
        // enum. There are 13 entries: 12 gives INV_BLEND_FACTOR, and 13 or more falls back to ONE.
        static const D3D12_BLEND kTable[] = {
            D3D12_BLEND_ZERO,          D3D12_BLEND_ONE,           D3D12_BLEND_SRC_COLOR,     D3D12_BLEND_INV_SRC_COLOR,
            D3D12_BLEND_SRC_ALPHA,     D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_DEST_COLOR,    D3D12_BLEND_INV_DEST_COLOR,
            D3D12_BLEND_DEST_ALPHA,    D3D12_BLEND_INV_DEST_ALPHA, D3D12_BLEND_SRC_ALPHA_SAT, D3D12_BLEND_BLEND_FACTOR,
            D3D12_BLEND_INV_BLEND_FACTOR,
        };
        const u32 index = static_cast<u32>(factor);
        return index < sizeof(kTable) / sizeof(kTable[0]) ? kTable[index] : D3D12_BLEND_ONE;
    }

    D3D12_BLEND_OP BlendOpOf(BlendOperation operation)
    {
        static const D3D12_BLEND_OP kTable[] = {D3D12_BLEND_OP_ADD, D3D12_BLEND_OP_SUBTRACT, D3D12_BLEND_OP_REV_SUBTRACT,
                                                D3D12_BLEND_OP_MIN, D3D12_BLEND_OP_MAX};
        const u32 index = static_cast<u32>(operation);
        // The bound is written out by hand and must change together with the table, or a new entry
        // would be unreachable.
        return index < 5 ? kTable[index] : D3D12_BLEND_OP_ADD;
    }

    D3D12_COMPARISON_FUNC CompareOf(CompareFunction function)
    {
        // D3D12's values follow the interface's order, one higher.
        const u32 index = static_cast<u32>(function);
        // Index 0 becomes 1 (NEVER) and 6 becomes 7 (GREATER_EQUAL). Index 7 takes the fallback,
        // which is ALWAYS, or 8, the same value the addition would give, so the last valid
        // function and out-of-range values share one branch.
        return index < 7 ? static_cast<D3D12_COMPARISON_FUNC>(index + 1) : D3D12_COMPARISON_FUNC_ALWAYS;
    }

    D3D12_STENCIL_OP StencilOpOf(StencilOperation operation)
    {
        // In the order of StencilOperation. The saturating increment and decrement sit at 3 and 4,
        // the wrapping ones at 6 and 7, with INVERT between them; swapping the pairs would change
        // what happens at 0 and 255.
        static const D3D12_STENCIL_OP kTable[] = {D3D12_STENCIL_OP_KEEP,     D3D12_STENCIL_OP_ZERO,
                                                  D3D12_STENCIL_OP_REPLACE,  D3D12_STENCIL_OP_INCR_SAT,
                                                  D3D12_STENCIL_OP_DECR_SAT, D3D12_STENCIL_OP_INVERT,
                                                  D3D12_STENCIL_OP_INCR,     D3D12_STENCIL_OP_DECR};
        const u32 index = static_cast<u32>(operation);
        return index < 8 ? kTable[index] : D3D12_STENCIL_OP_KEEP;
    }

    DXGI_FORMAT VertexFormatOf(VertexFormat format)
    {
        // Follows the order of VertexFormat, 30 entries in all: 18 is R32_FLOAT, 29 is the last,
        // and 30 or more gives UNKNOWN. An entry added in the middle of the enum shifts every
        // later format, so both lists have to change together.
        static const DXGI_FORMAT kTable[] = {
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
        const u32 index = static_cast<u32>(format);
        return index < sizeof(kTable) / sizeof(kTable[0]) ? kTable[index] : DXGI_FORMAT_UNKNOWN;
    }

    namespace
    {
        // A null module gives an empty bytecode, which D3D12 reads as a stage that is not there.
        // The cast is unchecked, so the module must be one of this backend's, and the result
        // borrows the module's memory.
        D3D12_SHADER_BYTECODE BytecodeOf(ShaderModule* module)
        {
            return module != nullptr ? static_cast<DxShaderModule*>(module)->Bytecode() : D3D12_SHADER_BYTECODE{};
        }

        D3D12_DEPTH_STENCILOP_DESC StencilFaceOf(const StencilFaceState& face)
        {
            D3D12_DEPTH_STENCILOP_DESC out{};
            out.StencilFailOp = StencilOpOf(face.failOp);
            out.StencilDepthFailOp = StencilOpOf(face.depthFailOp);
            out.StencilPassOp = StencilOpOf(face.passOp);
            out.StencilFunc = CompareOf(face.compare);
            return out;
        }
    } // namespace

    void BuildGraphicsPipelineDesc(const RenderPipelineDesc& source, ID3D12RootSignature* rootSignature,
                                   DxGraphicsPipelineDesc& out)
    {
        D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc = out.desc;
        desc = D3D12_GRAPHICS_PIPELINE_STATE_DESC{};
        out.elements.Clear();
        // A fragment stage needs both the flag and a module. Without it PS stays empty,
        // NumRenderTargets stays 0 and the target formats stay UNKNOWN, which is how a depth-only
        // pipeline comes out, even when colour targets were listed.
        const bool fragment = source.hasFragment && source.fragment.module != nullptr;
        desc.pRootSignature = rootSignature;
        desc.VS = BytecodeOf(source.vertex.module);
        if (fragment)
            desc.PS = BytecodeOf(source.fragment.module);

        // Every vertex input is TEXCOORD<location>, in buffer order.
        out.vertexBufferCount = 0;
        // The index of a layout in the description is its input slot, so layouts must be listed in
        // the order the buffers are bound. A layout without attributes adds no element but still
        // takes up its slot.
        for (usize slot = 0; slot < source.vertexBuffers.Size(); ++slot)
        {
            const VertexBufferLayout& layout = source.vertexBuffers[slot];
            const bool perInstance = layout.stepMode == VertexStepMode::Instance;
            for (const VertexAttribute& attribute : layout.attributes)
            {
                D3D12_INPUT_ELEMENT_DESC element{};
                element.SemanticName = "TEXCOORD";
                element.SemanticIndex = attribute.shaderLocation;
                element.Format = VertexFormatOf(attribute.format);
                element.InputSlot = u32(slot);
                element.AlignedByteOffset = attribute.offset;
                element.InputSlotClass = perInstance ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA
                                                     : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
                // D3D12 wants a step rate of 0 for per-vertex data; 1 moves a per-instance
                // attribute on with every instance.
                element.InstanceDataStepRate = perInstance ? 1 : 0;
                out.elements.PushBack(element);
            }
            // The stride array has 8 places, and this test keeps a longer list from writing past
            // them. Strides are not part of the D3D12 pipeline description; they belong to the
            // vertex buffer view, so they are handed back beside it. With three layouts the count
            // ends at 3.
            if (slot < 8)
            {
                out.vertexStrides[slot] = layout.stride;
                out.vertexBufferCount = u32(slot + 1);
            }
        }
        // Taken only after the last PushBack, since growing the array may move its storage and
        // leave an earlier pointer dangling. The description now depends on `out.elements` staying
        // alive and untouched.
        desc.InputLayout.pInputElementDescs = out.elements.Data();
        desc.InputLayout.NumElements = u32(out.elements.Size());

        desc.PrimitiveTopologyType = TopologyTypeOf(source.topology);
        out.topology = TopologyOf(source.topology);

        D3D12_RASTERIZER_DESC& raster = desc.RasterizerState;
        raster.FillMode = source.fillMode == FillMode::Wireframe ? D3D12_FILL_MODE_WIREFRAME : D3D12_FILL_MODE_SOLID;
        raster.CullMode = CullModeOf(source.cullMode);
        raster.FrontCounterClockwise = source.frontFace == FrontFace::CounterClockwise;
        raster.DepthClipEnable = source.depthClip;
        raster.MultisampleEnable = source.sampleCount > 1;
        // Depth bias lives in the rasteriser state in D3D12 but in the depth-stencil state of the
        // interface. Without depth-stencil the three values stay 0.
        if (source.hasDepthStencil)
        {
            raster.DepthBias = source.depthStencil.depthBias;
            raster.SlopeScaledDepthBias = source.depthStencil.depthBiasSlopeScale;
            raster.DepthBiasClamp = source.depthStencil.depthBiasClamp;
        }

        desc.BlendState.AlphaToCoverageEnable = source.alphaToCoverage;
        if (fragment)
        {
            // D3D12 has room for 8 render targets, in both the blend and the format array, so
            // further ones are cut off here.
            const usize targets = source.colorTargets.Size() < 8 ? source.colorTargets.Size() : 8;
            // While this is false D3D12 applies RenderTarget[0] to all targets. With two or more
            // targets it must be true for each to get its own factors and write mask.
            desc.BlendState.IndependentBlendEnable = source.colorTargets.Size() > 1;
            for (usize i = 0; i < targets; ++i)
            {
                const ColorTargetState& target = source.colorTargets[i];
                D3D12_RENDER_TARGET_BLEND_DESC& blend = desc.BlendState.RenderTarget[i];
                // Set even when blending is off: the description starts zeroed, and a write mask
                // of 0 would keep the target from receiving any colour.
                blend.RenderTargetWriteMask = target.writeMask;
                if (target.blendEnable)
                {
                    blend.BlendEnable = true;
                    blend.SrcBlend = BlendOf(target.srcColorFactor);
                    blend.DestBlend = BlendOf(target.dstColorFactor);
                    blend.BlendOp = BlendOpOf(target.colorOperation);
                    blend.SrcBlendAlpha = BlendOf(target.srcAlphaFactor);
                    blend.DestBlendAlpha = BlendOf(target.dstAlphaFactor);
                    blend.BlendOpAlpha = BlendOpOf(target.alphaOperation);
                }
                desc.RTVFormats[i] = ToDxgiFormat(target.format);
            }
            desc.NumRenderTargets = u32(targets);
        }

        // When skipped, the zeroed state already means what is wanted: depth and stencil tests off
        // and DSVFormat UNKNOWN, so no depth buffer is expected.
        if (source.hasDepthStencil)
        {
            const DepthStencilState& state = source.depthStencil;
            D3D12_DEPTH_STENCIL_DESC& depth = desc.DepthStencilState;
            depth.DepthEnable = state.depthTestEnable;
            depth.DepthWriteMask = state.depthWriteEnable ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
            depth.DepthFunc = CompareOf(state.depthCompare);
            depth.StencilEnable = state.stencilEnable;
            depth.StencilReadMask = state.stencilReadMask;
            depth.StencilWriteMask = state.stencilWriteMask;
            depth.FrontFace = StencilFaceOf(state.stencilFront);
            depth.BackFace = StencilFaceOf(state.stencilBack);
            desc.DSVFormat = ToDxgiFormat(state.format);
        }

        desc.SampleMask = EffectiveSampleMask(source.sampleMask);
        // D3D12 needs a count of at least 1, so 0 and 1 both give 1, while 4 stays 4. This matches
        // MultisampleEnable above, which is on only for counts over 1.
        desc.SampleDesc.Count = source.sampleCount > 1 ? source.sampleCount : 1;
        desc.SampleDesc.Quality = 0;
        desc.IBStripCutValue = D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
    }

    namespace
    {
        // Appends one subobject to the stream: the 4-byte type, then the payload. The payload's
        // size and alignment come from T alone, so callers must pass exactly the type D3D12
        // expects for that subobject; a wider or narrower one would shift everything the reader
        // finds after it.
        template <class T>
        void Put(DxPipelineStream& out, u32 type, const T& payload)
        {
            constexpr usize align = alignof(T) > 4 ? 8 : 4;
            // Rounds the end of the previous record up to 8 for the new type. On a 64-bit build
            // the root signature has its type at 0 and its pointer at 8, ending at 16; the mesh
            // bytecode then has its type at 16 and its 16 bytes at 24, ending at 40.
            usize at = (out.size + 7) / 8 * 8;
            // Allows for the widest possible gap after the type, so it may refuse up to 4 bytes
            // early but never lets a copy run past the buffer. It comes before any write, so a
            // refused record leaves `size`, `types` and `payloads` as they were.
            if (at + 4 + align + sizeof(T) > sizeof(out.bytes))
                return;
            std::memcpy(out.bytes + at, &type, 4);
            // The payload starts at the next multiple of its own alignment after the type. With
            // `at` = 64, a blend description (alignment 4) goes to 68 and a pointer would go to
            // 72.
            usize payloadAt = (at + 4 + align - 1) / align * align;
            std::memcpy(out.bytes + payloadAt, &payload, sizeof(T));
            out.types.PushBack(type);
            out.payloads.PushBack(payloadAt);
            out.size = payloadAt + sizeof(T);
        }
    } // namespace

    // Translates the shared states by way of a temporary render pipeline, then puts each piece
    // into the stream as its own subobject. `out` is cleared first, so it can be reused. The
    // stream holds pointers to the root signature and to shader bytecode, so those must outlive
    // the create call.
    void BuildMeshPipelineStream(const MeshPipelineDesc& desc, ID3D12RootSignature* rootSignature, DxPipelineStream& out)
    {
        out.size = 0;
        std::memset(out.bytes, 0, sizeof(out.bytes));
        out.types.Clear();
        out.payloads.Clear();
        // The blend, rasteriser, depth and target states are a render pipeline's, targets described
        // whether or not there is a fragment stage.
        RenderPipelineDesc render;
        render.vertex.module = desc.mesh.module;
        render.hasFragment = true;
        // The mesh module only stands in here so that the graphics builder sees a fragment stage
        // and fills in the targets. The VS and PS it sets in `built` are never put into the
        // stream; the real stages are added from `desc` below. With a null mesh module the targets
        // would be left out, which DxMeshPipeline::Init rules out beforehand.
        render.fragment.module = desc.mesh.module;
        render.colorTargets = desc.colorTargets;
        render.topology = desc.topology;
        render.frontFace = desc.frontFace;
        render.cullMode = desc.cullMode;
        render.fillMode = desc.fillMode;
        render.depthClip = desc.depthClip;
        render.hasDepthStencil = desc.hasDepthStencil;
        render.depthStencil = desc.depthStencil;
        render.sampleCount = desc.sampleCount;
        render.sampleMask = desc.sampleMask;
        render.alphaToCoverage = desc.alphaToCoverage;
        DxGraphicsPipelineDesc built;
        BuildGraphicsPipelineDesc(render, rootSignature, built);

        Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_ROOT_SIGNATURE, rootSignature);
        Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_MS, BytecodeOf(desc.mesh.module));
        if (desc.hasTask && desc.task.module != nullptr)
            Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_AS, BytecodeOf(desc.task.module));
        if (desc.hasFragment && desc.fragment.module != nullptr)
            Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_PS, BytecodeOf(desc.fragment.module));
        Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_BLEND, built.desc.BlendState);
        Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_MASK, UINT(built.desc.SampleMask));
        Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RASTERIZER, built.desc.RasterizerState);
        // State and format go in as a pair or not at all, so the stream never names a depth format
        // without saying how it is tested.
        if (desc.hasDepthStencil)
        {
            Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_DEPTH_STENCIL, built.desc.DepthStencilState);
            Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_DEPTH_STENCIL_FORMAT, built.desc.DSVFormat);
        }
        D3D12_RT_FORMAT_ARRAY formats{};
        formats.NumRenderTargets = built.desc.NumRenderTargets;
        // All 8 entries are copied; those past NumRenderTargets are UNKNOWN, because the graphics
        // builder starts from a zeroed description.
        for (u32 i = 0; i < 8; ++i)
            formats.RTFormats[i] = built.desc.RTVFormats[i];
        Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_RENDER_TARGET_FORMATS, formats);
        Put(out, D3D12_PIPELINE_STATE_SUBOBJECT_TYPE_SAMPLE_DESC, built.desc.SampleDesc);
    }

    namespace
    {
        // Each byte of the text one UTF-16 unit, then the terminator.
        core::Array<WCHAR> Widen(StringView text)
        {
            core::Array<WCHAR> wide;
            wide.Reserve(text.Size() + 1);
            // The cast to u8 comes first because a plain char may be signed: byte 0xE9 has to
            // become 0x00E9, not 0xFFE9.
            for (usize i = 0; i < text.Size(); ++i)
                wide.PushBack(WCHAR(u8(text.Data()[i])));
            wide.PushBack(WCHAR(0));
            return wide;
        }
    } // namespace

    // Fills `out` in an order set by its pointers: all names first, then the libraries and hit
    // groups that point at those names, and last the subobjects that point at both. An array must
    // not grow once something points into it. Stage entry points become export names in one state
    // object, so they have to differ from each other.
    void BuildRayTracingStateDesc(const RayTracingPipelineDesc& desc, ID3D12RootSignature* rootSignature,
                                  DxRayTracingStateDesc& out)
    {
        out = DxRayTracingStateDesc{};
        const usize stages = desc.stages.Size();
        // Stages without a module get a name too, which keeps `names[i]` the name of stage i for
        // the group indices used below.
        for (const ShaderStageDesc& stage : desc.stages)
            out.names.PushBack(Widen(stage.entryPoint));
        // An index outside the stage list means the group has no such shader, and D3D12 takes a
        // null import for that. With 3 stages, index 2 gives a name and 3 or more gives null.
        auto stageName = [&](u32 index) -> const WCHAR* {
            return index < stages ? out.names[index].Data() : nullptr;
        };
        usize libraries = 0;
        for (const ShaderStageDesc& stage : desc.stages)
            libraries += stage.module != nullptr ? 1 : 0;
        // Sized before any pointer into them is taken.
        out.exports.Resize(libraries, D3D12_EXPORT_DESC{});
        out.libraries.Resize(libraries, D3D12_DXIL_LIBRARY_DESC{});
        // Counts only stages with a module and so can lag behind i. If the middle one of three
        // stages has none, stages 0 and 2 fill libraries 0 and 1.
        usize library = 0;
        for (usize i = 0; i < stages; ++i)
        {
            if (desc.stages[i].module == nullptr)
                continue;
            out.exports[library] = D3D12_EXPORT_DESC{out.names[i].Data(), nullptr, 0};
            // Each library lists its single export, so only that stage's entry point is taken from
            // the bytecode, even if the module contains others.
            out.libraries[library] = D3D12_DXIL_LIBRARY_DESC{BytecodeOf(desc.stages[i].module), 1, &out.exports[library]};
            ++library;
        }
        for (usize g = 0; g < desc.groups.Size(); ++g)
        {
            const RayTracingShaderGroup& group = desc.groups[g];
            if (group.type == RayTracingGroupType::General)
            {
                // A general group makes no subobject of its own; its identifier is looked up under
                // its shader's export name, so it borrows the stage's name.
                out.groupNames.PushBack(group.generalShader < stages ? out.names[group.generalShader]
                                                                     : Widen(StringView()));
                continue;
            }
            char text[32];
            // The number is the group's place among all groups, not among the hit groups: after
            // one general group the first hit group is HitGroup1. Eight letters, at most 20 digits
            // and the terminator fit in 32, so the length is never a cut-off one.
            const int length = std::snprintf(text, sizeof(text), "HitGroup%zu", g);
            out.groupNames.PushBack(Widen(StringView(text, usize(length))));
        }
        usize hitGroups = 0;
        for (const RayTracingShaderGroup& group : desc.groups)
            hitGroups += group.type != RayTracingGroupType::General ? 1 : 0;
        out.hitGroups.Resize(hitGroups, D3D12_HIT_GROUP_DESC{});
        usize hit = 0;
        // A second pass, because hit groups keep pointers to `groupNames`, which must be complete
        // before any are taken.
        for (usize g = 0; g < desc.groups.Size(); ++g)
        {
            const RayTracingShaderGroup& group = desc.groups[g];
            if (group.type == RayTracingGroupType::General)
                continue;
            D3D12_HIT_GROUP_DESC& hitGroup = out.hitGroups[hit++];
            hitGroup.HitGroupExport = out.groupNames[g].Data();
            hitGroup.Type = group.type == RayTracingGroupType::ProceduralHitGroup ? D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE
                                                                                   : D3D12_HIT_GROUP_TYPE_TRIANGLES;
            hitGroup.AnyHitShaderImport = stageName(group.anyHitShader);
            hitGroup.ClosestHitShaderImport = stageName(group.closestHitShader);
            hitGroup.IntersectionShaderImport = stageName(group.intersectionShader);
        }
        // A size of 0 counts as unset and becomes 32 bytes of payload or 8 of attributes. The
        // recursion depth has no such default and passes through, 0 included.
        out.shaderConfig.MaxPayloadSizeInBytes = desc.maxPayloadSize != 0 ? desc.maxPayloadSize : 32;
        out.shaderConfig.MaxAttributeSizeInBytes = desc.maxAttributeSize != 0 ? desc.maxAttributeSize : 8;
        out.pipelineConfig.MaxTraceRecursionDepth = desc.maxRecursionDepth;
        out.rootSignature.pGlobalRootSignature = rootSignature;

        // The loop variable has to be a reference: the subobject stores its address, and the
        // address of a copy would be dead after each round. Two libraries and one hit group give 6
        // subobjects with the three added below. With no explicit association, the single shader
        // config and the root signature apply to all exports.
        for (const D3D12_DXIL_LIBRARY_DESC& entry : out.libraries)
            out.subobjects.PushBack(D3D12_STATE_SUBOBJECT{D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &entry});
        for (const D3D12_HIT_GROUP_DESC& entry : out.hitGroups)
            out.subobjects.PushBack(D3D12_STATE_SUBOBJECT{D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &entry});
        out.subobjects.PushBack(D3D12_STATE_SUBOBJECT{D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &out.shaderConfig});
        out.subobjects.PushBack(D3D12_STATE_SUBOBJECT{D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &out.pipelineConfig});
        out.subobjects.PushBack(D3D12_STATE_SUBOBJECT{D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &out.rootSignature});
        out.desc.Type = D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE;
        out.desc.NumSubobjects = UINT(out.subobjects.Size());
        out.desc.pSubobjects = out.subobjects.Data();
    }

    // Makes the checks in a fixed order, layout, then ID3D12Device2, then mesh module, so the
    // first thing that is missing decides the message. The task and fragment stages are optional
    // and not checked.
    ErrorCode DxMeshPipeline::Init(ID3D12Device* device, const MeshPipelineDesc& desc)
    {
        if (desc.layout == nullptr)
        {
            RhiLogErrorText("DxMeshPipeline: pipeline layout is null");
            return ErrorCode::Unknown;
        }
        m_layout = static_cast<DxPipelineLayout*>(desc.layout);
        DxComPtr<IUnknown> device2;
        HRESULT result = device->QueryInterface(kIidDevice2, device2.PutVoid());
        if (FAILED(result) || !device2)
        {
            RhiLogError("DxMeshPipeline: QueryInterface for ID3D12Device2 failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        if (desc.mesh.module == nullptr)
        {
            RhiLogErrorText("DxMeshPipeline: mesh shader module is null");
            return ErrorCode::Unknown;
        }
        DxPipelineStream stream;
        BuildMeshPipelineStream(desc, m_layout->RootSignature(), stream);
        // Points into the local `stream`, which therefore has to live until the call below
        // returns.
        const D3D12_PIPELINE_STATE_STREAM_DESC streamDesc{stream.size, stream.bytes};
        using Create = HRESULT(STDMETHODCALLTYPE*)(void*, const D3D12_PIPELINE_STATE_STREAM_DESC*, REFIID, void**);
        // The interface is held as a plain IUnknown, so the method is fetched by its vtable slot
        // and given the object as explicit first argument. The slot constant and the signature in
        // `Create` must both match ID3D12Device2, as the compiler can check neither.
        result = DxSlot<Create>(device2.Get(), kSlotDevice2CreatePipelineState)(device2.Get(), &streamDesc,
                                                                               IID_ID3D12PipelineState, m_state.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxMeshPipeline: CreatePipelineState failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        return ErrorCode::Ok;
    }

    ErrorCode DxRayTracingPipeline::Init(ID3D12Device* device, const RayTracingPipelineDesc& desc)
    {
        if (desc.layout == nullptr)
        {
            RhiLogErrorText("DxRayTracingPipeline: pipeline layout is null");
            return ErrorCode::Unknown;
        }
        m_layout = static_cast<DxPipelineLayout*>(desc.layout);
        DxComPtr<IUnknown> device5;
        HRESULT result = device->QueryInterface(kIidDevice5, device5.PutVoid());
        if (FAILED(result) || !device5)
        {
            RhiLogError("DxRayTracingPipeline: QueryInterface for ID3D12Device5 failed (0x%08X)",
                        static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        DxRayTracingStateDesc state;
        BuildRayTracingStateDesc(desc, m_layout->RootSignature(), state);
        // Copied, not moved, because the hit groups in `state` still point at its own names during
        // the create call. The pipeline needs them afterwards to look up shader identifiers.
        m_groupNames = state.groupNames;
        using Create = HRESULT(STDMETHODCALLTYPE*)(void*, const D3D12_STATE_OBJECT_DESC*, REFIID, void**);
        result = DxSlot<Create>(device5.Get(), kSlotDevice5CreateStateObject)(device5.Get(), &state.desc, kIidStateObject,
                                                                             m_stateObject.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxRayTracingPipeline: CreateStateObject failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        // A failure here does not fail Init: the pipeline still exists, but GroupIdentifier then
        // returns null for every group.
        if (FAILED(m_stateObject->QueryInterface(kIidStateObjectProperties, m_properties.PutVoid())))
            m_properties.Reset();
        return ErrorCode::Ok;
    }

    // Looks the identifier up by export name at each call. The memory belongs to the state object,
    // so the bytes must be used or copied before Release.
    const void* DxRayTracingPipeline::GroupIdentifier(usize index) const
    {
        if (!m_properties || index >= m_groupNames.Size())
            return nullptr;
        return DxSlot<DxGetShaderIdentifierFn>(m_properties.Get(), kSlotStateObjectPropertiesGetShaderIdentifier)(
            m_properties.Get(), m_groupNames[index].Data());
    }

    void DxRayTracingPipeline::Adopt(DxComPtr<IUnknown> stateObject, DxComPtr<IUnknown> properties,
                                     DxPipelineLayout* layout, core::Array<core::Array<WCHAR>> groupNames)
    {
        m_stateObject = std::move(stateObject);
        m_properties = std::move(properties);
        m_layout = layout;
        m_groupNames = std::move(groupNames);
    }

    // Afterwards GroupCount is 0 and GroupIdentifier returns null. The layout pointer stays, since
    // it was never owned.
    void DxRayTracingPipeline::Release()
    {
        m_properties.Reset();
        m_stateObject.Reset();
        m_groupNames.Clear();
    }

    ErrorCode DxRenderPipeline::Init(ID3D12Device* device, const RenderPipelineDesc& desc)
    {
        if (desc.layout == nullptr || desc.vertex.module == nullptr)
            return ErrorCode::Unknown;
        m_layout = static_cast<DxPipelineLayout*>(desc.layout);
        DxGraphicsPipelineDesc built;
        BuildGraphicsPipelineDesc(desc, m_layout->RootSignature(), built);
        // Topology and strides are set on the command list in D3D12, not in the pipeline state, so
        // they are saved here before `built` goes away.
        m_topology = built.topology;
        m_vertexBufferCount = built.vertexBufferCount;
        for (u32 i = 0; i < 8; ++i)
            m_vertexStrides[i] = built.vertexStrides[i];
        HRESULT result = device->CreateGraphicsPipelineState(&built.desc, IID_ID3D12PipelineState, m_state.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxRenderPipeline: CreateGraphicsPipelineState failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        return ErrorCode::Ok;
    }

    ErrorCode DxComputePipeline::Init(ID3D12Device* device, const ComputePipelineDesc& desc)
    {
        if (desc.layout == nullptr || desc.compute.module == nullptr)
            return ErrorCode::Unknown;
        m_layout = static_cast<DxPipelineLayout*>(desc.layout);
        // Zeroed so that the node mask, cached state and flags, which are not set here, keep
        // D3D12's defaults.
        D3D12_COMPUTE_PIPELINE_STATE_DESC state{};
        state.pRootSignature = m_layout->RootSignature();
        state.CS = BytecodeOf(desc.compute.module);
        HRESULT result = device->CreateComputePipelineState(&state, IID_ID3D12PipelineState, m_state.PutVoid());
        if (FAILED(result))
        {
            RhiLogError("DxComputePipeline: CreateComputePipelineState failed (0x%08X)", static_cast<unsigned>(result));
            return ErrorCode::Unknown;
        }
        return ErrorCode::Ok;
    }

    ErrorCode DxPipelineCache::Init(ID3D12Device* device, const PipelineCacheDesc& desc)
    {
        DxComPtr<ID3D12Device1> device1;
        if (FAILED(device->QueryInterface(IID_ID3D12Device1, device1.PutVoid())) || !device1)
            return ErrorCode::Unknown;
        // Without saved data the library is created from null and size 0, which starts an empty
        // one. Data that D3D12 turns down, for instance from another driver, makes Init return
        // Unknown; it does not start over with an empty library.
        const bool empty = desc.initialData.Size() == 0;
        HRESULT result = device1->CreatePipelineLibrary(empty ? nullptr : desc.initialData.Data(),
                                                        empty ? 0 : desc.initialData.Size(), kIidPipelineLibrary,
                                                        m_library.PutVoid());
        return SUCCEEDED(result) && m_library ? ErrorCode::Ok : ErrorCode::Unknown;
    }

    u32 DxPipelineCache::dataSize()
    {
        return m_library ? u32(m_library->lpVtbl->GetSerializedSize(m_library.Get())) : 0;
    }

    // Asks for the size again, because the library may have grown since dataSize was called. A
    // larger buffer is fine, but only the first `size` bytes are written; a smaller one gives
    // Unknown and stays untouched.
    ErrorCode DxPipelineCache::getData(Span<u8> out)
    {
        if (!m_library)
            return ErrorCode::Unknown;
        const SIZE_T size = m_library->lpVtbl->GetSerializedSize(m_library.Get());
        if (out.Size() < size)
            return ErrorCode::Unknown;
        return SUCCEEDED(m_library->lpVtbl->Serialize(m_library.Get(), out.Data(), size)) ? ErrorCode::Ok
                                                                                          : ErrorCode::Unknown;
    }
} // namespace rhi::dx12
