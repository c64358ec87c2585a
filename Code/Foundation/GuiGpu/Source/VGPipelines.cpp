// The pipeline family of the vector renderer: vertex formats, blend and stencil states, the
// pipelines made with the renderer and the variants made on first use.
#include "GuiGpu/VGRenderer.h"

namespace vg
{
    namespace
    {
        using rhi::BlendFactor;
        using rhi::CompareFunction;
        using rhi::StencilOperation;
        using rhi::VertexFormat;

        // Each entry is format, byte offset and shader location. The sizes 8, 8, 16, 4 and 8 add
        // up to the 44-byte stride written in CreatePipeline and CreateStencilPipeline, so a
        // change here must change that number in both.
        constexpr rhi::VertexAttribute kVertexAttributes[5] = {
            {VertexFormat::Float32x2, 0, 0},  {VertexFormat::Float32x2, 8, 1}, {VertexFormat::Float32x4, 16, 2},
            {VertexFormat::Float32, 32, 3},   {VertexFormat::Float32x2, 36, 4},
        };
        // Three pairs (24 bytes) and seven four-component vectors (112 bytes) give the box stride
        // of 136. CreatePipeline repeats that stride and the count of 10 by hand.
        constexpr rhi::VertexAttribute kBoxAttributes[10] = {
            {VertexFormat::Float32x2, 0, 0},   {VertexFormat::Float32x2, 8, 1},   {VertexFormat::Float32x2, 16, 2},
            {VertexFormat::Float32x4, 24, 3},  {VertexFormat::Float32x4, 40, 4},  {VertexFormat::Float32x4, 56, 5},
            {VertexFormat::Float32x4, 72, 6},  {VertexFormat::Float32x4, 88, 7},  {VertexFormat::Float32x4, 104, 8},
            {VertexFormat::Float32x4, 120, 9},
        };

        // Stencil modes of the family.
        enum StencilMode : u32
        {
            // The modes share one 8-bit stencil: bit 0x80 marks the clip and the low seven bits
            // hold a fill's winding or parity. A path takes two steps, a fill mode that counts and
            // then kCover, which colours and clears the count. kClipFromCoverage turns the count
            // into the clip bit instead.
            kColour = 0,
            kNonZero = 1,
            kEvenOdd = 2,
            kCover = 3,
            kClipFromCoverage = 4,
            kReplace = 5,
        };

        rhi::StencilFaceState Face(CompareFunction compare, StencilOperation pass, StencilOperation fail)
        {
            rhi::StencilFaceState face;
            face.compare = compare;
            face.passOp = pass;
            face.failOp = fail;
            face.depthFailOp = fail;
            return face;
        }

        // Depth off; the stencil test of the mode. Writes whether colour is written.
        rhi::DepthStencilState StencilState(u32 mode, bool clipped, rhi::TextureFormat format, bool& colourWrites)
        {
            rhi::DepthStencilState s;
            s.format = format;
            s.depthCompare = CompareFunction::Always;
            colourWrites = true;
            switch (mode)
            {
            case kColour:
                // Only the clip bit is read: with reference 0x80 a sample holding 0x80 passes and
                // one holding 0x00 fails. The zero write mask leaves the clip as it is. Unclipped,
                // the test is off but the format is still declared.
                s.stencilEnable = clipped;
                s.stencilReadMask = 0x80;
                s.stencilWriteMask = 0x00;
                s.stencilFront = s.stencilBack = Face(CompareFunction::Equal, StencilOperation::Keep, StencilOperation::Keep);
                break;
            case kNonZero:
            case kEvenOdd:
            {
                s.stencilEnable = true;
                s.stencilReadMask = 0x80;
                // The write mask spares bit 0x80, so counting cannot damage the clip.
                s.stencilWriteMask = 0x7F;
                // Clipped fills count only inside the clip. Counts outside it would linger,
                // because the clipped cover keeps the samples that fail its test.
                CompareFunction compare = clipped ? CompareFunction::Equal : CompareFunction::Always;
                // Non-zero needs the two facings apart. Even-odd flips the low bits on each hit,
                // from 0 to 0x7F and back, so an odd number of hits ends non-zero.
                if (mode == kNonZero)
                {
                    // Front faces add one and back faces take one away, so two overlapping
                    // triangles of the same facing give 2 and opposite ones cancel to 0. Wrapping
                    // lets the count pass below zero: 0 minus 1 leaves 0x7F in the low bits, which
                    // still reads as non-zero.
                    s.stencilFront = Face(compare, StencilOperation::IncrementWrap, StencilOperation::Keep);
                    s.stencilBack = Face(compare, StencilOperation::DecrementWrap, StencilOperation::Keep);
                }
                else
                    s.stencilFront = s.stencilBack = Face(compare, StencilOperation::Invert, StencilOperation::Keep);
                colourWrites = false;
                break;
            }
            case kCover:
                s.stencilEnable = true;
                if (clipped)
                {
                    // Less passes when the reference is below the stored value. With reference
                    // 0x80, 0x83 (inside the clip and covered) passes and becomes 0x80, which
                    // clears the count but keeps the clip; 0x80 (uncovered) and 0x00 (outside)
                    // fail and are kept.
                    s.stencilReadMask = 0xFF;
                    s.stencilWriteMask = 0xFF;
                    s.stencilFront = s.stencilBack = Face(CompareFunction::Less, StencilOperation::Replace, StencilOperation::Keep);
                }
                else
                {
                    // With reference 0, a non-zero count passes. Both outcomes write zero to the
                    // low bits, so a sample hit twice by the cover's triangles is coloured once
                    // and the next fill starts from zero.
                    s.stencilReadMask = 0x7F;
                    s.stencilWriteMask = 0x7F;
                    s.stencilFront = s.stencilBack = Face(CompareFunction::NotEqual, StencilOperation::Zero, StencilOperation::Zero);
                }
                break;
            case kClipFromCoverage:
                s.stencilEnable = true;
                // Reads the count but writes all eight bits. With reference 0x80, 0x03 and 0x83
                // become 0x80, while 0x00 and 0x80 become 0x00. After a clipped fill this
                // intersects the new shape with the old clip, as the fill counted only inside it.
                s.stencilReadMask = 0x7F;
                s.stencilWriteMask = 0xFF;
                s.stencilFront = s.stencilBack = Face(CompareFunction::NotEqual, StencilOperation::Replace, StencilOperation::Zero);
                colourWrites = false;
                break;
            default: // Replace
                s.stencilEnable = true;
                s.stencilReadMask = 0xFF;
                s.stencilWriteMask = 0xFF;
                s.stencilFront = s.stencilBack = Face(CompareFunction::Always, StencilOperation::Replace, StencilOperation::Keep);
                colourWrites = false;
                break;
            }
            return s;
        }

        // The factors expect a source colour already multiplied by its alpha: the default is
        // source plus destination times one minus source alpha. With writes false the mask is zero
        // and the pipeline can change only the stencil.
        rhi::ColorTargetState ColourTarget(rhi::TextureFormat format, VGBlendMode blend, bool writes)
        {
            rhi::ColorTargetState t;
            t.format = format;
            t.blendEnable = true;
            t.srcAlphaFactor = BlendFactor::One;
            t.dstAlphaFactor = BlendFactor::OneMinusSrcAlpha;
            switch (blend)
            {
            case VGBlendMode::Additive:
                t.srcColorFactor = BlendFactor::One;
                t.dstColorFactor = BlendFactor::One;
                t.dstAlphaFactor = BlendFactor::One;
                break;
            case VGBlendMode::Multiply:
                // Source times destination, plus the destination where the source is transparent:
                // an opaque 0.5 over 0.4 gives 0.2, and a fully transparent source leaves 0.4.
                t.srcColorFactor = BlendFactor::Dst;
                t.dstColorFactor = BlendFactor::OneMinusSrcAlpha;
                break;
            case VGBlendMode::Screen:
                // Source plus destination times one minus source colour: 0.5 over 0.4 gives 0.5 +
                // 0.4 * 0.5 = 0.7.
                t.srcColorFactor = BlendFactor::One;
                t.dstColorFactor = BlendFactor::OneMinusSrc;
                break;
            default:
                t.srcColorFactor = BlendFactor::One;
                t.dstColorFactor = BlendFactor::OneMinusSrcAlpha;
                break;
            }
            t.writeMask = writes ? rhi::ColorWriteMask::All : 0;
            return t;
        }

        // Fragment module and stencil mode of a kind.
        u32 FragmentOf(VGPipelineKind kind)
        {
            // A cover kind shares the fragment program of its direct kind; the two differ in
            // stencil state.
            switch (kind)
            {
            case VGPipelineKind::DistanceField: return kDistanceFieldFragment;
            case VGPipelineKind::RadialGradient:
            case VGPipelineKind::RadialCover: return kRadialFragment;
            case VGPipelineKind::ConicGradient:
            case VGPipelineKind::ConicCover: return kConicFragment;
            case VGPipelineKind::Shadow: return kShadowFragment;
            case VGPipelineKind::Box: return kBoxFragment;
            case VGPipelineKind::Layer: return kLayerFragment;
            default: return kVgFragment;
            }
        }
        // Vertex module of a kind: the box program, the full one for the fragment programs that read
        // the effect parameters, else the fills' one (the full one when it is missing).
        u32 VertexOf(VGPipelineKind kind, const VGShaderSet& shaders)
        {
            switch (kind)
            {
            case VGPipelineKind::Box: return kBoxVertex;
            case VGPipelineKind::DistanceField:
            case VGPipelineKind::Shadow:
            case VGPipelineKind::Layer: return kVgVertex;
            default: return shaders[kFillVertex] != nullptr ? kFillVertex : kVgVertex;
            }
        }

        // The fills' vertex program reads the first four attributes; the effect (the fifth) is only
        // declared for the full one.
        usize AttributeCountOf(u32 vertexIndex) { return vertexIndex == kFillVertex ? 4 : 5; }

        bool IsCover(VGPipelineKind kind)
        {
            return kind == VGPipelineKind::FillCover || kind == VGPipelineKind::RadialCover || kind == VGPipelineKind::ConicCover;
        }
    } // namespace

    // Builds one colour pipeline. Returns null if the device, the layout or a module is missing,
    // if a clipped or cover kind is asked for without a stencil format, or if the device refuses.
    rhi::RenderPipeline* VGRenderer::CreatePipeline(VGPipelineKind kind, VGBlendMode blend, bool clipped)
    {
        if (m_device == nullptr || m_pipelineLayout == nullptr)
            return nullptr;
        const bool box = kind == VGPipelineKind::Box;
        const u32 vertexIndex = VertexOf(kind, m_shaders);
        rhi::ShaderModule* vertex = m_shaders[vertexIndex];
        rhi::ShaderModule* fragment = m_shaders[FragmentOf(kind)];
        if (vertex == nullptr || fragment == nullptr)
            return nullptr;
        if ((clipped || IsCover(kind)) && m_stencilFormat == 0)
            return nullptr;
        rhi::VertexBufferLayout layout;
        // The stride stays 44 even when only four attributes are declared, so both vertex programs
        // can read the same vertex buffer.
        layout.stride = box ? 136 : 44;
        layout.attributes = box ? rhi::Span<const rhi::VertexAttribute>(kBoxAttributes, 10)
                                : rhi::Span<const rhi::VertexAttribute>(kVertexAttributes, AttributeCountOf(vertexIndex));
        bool writes = true;
        rhi::RenderPipelineDesc desc;
        // When the pass has a stencil attachment the pipeline must declare it too, even for draws
        // that do not test it.
        if (m_stencilFormat != 0)
        {
            desc.hasDepthStencil = true;
            desc.depthStencil = StencilState(IsCover(kind) ? kCover : kColour, clipped,
                                             static_cast<rhi::TextureFormat>(m_stencilFormat), writes);
        }
        rhi::ColorTargetState target = ColourTarget(m_colorFormat, blend, writes);
        desc.layout = m_pipelineLayout;
        desc.vertex.module = vertex;
        desc.vertex.stage = rhi::ShaderStage::Vertex;
        // The spans point at the locals layout and target, which must live until
        // CreateRenderPipeline returns.
        desc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(&layout, 1);
        desc.hasFragment = true;
        desc.fragment.module = fragment;
        desc.fragment.stage = rhi::ShaderStage::Fragment;
        desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.frontFace = rhi::FrontFace::CounterClockwise;
        desc.cullMode = rhi::CullMode::None;
        desc.sampleCount = m_sampleCount;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = "VGRenderer pipeline";
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != rhi::ErrorCode::Ok)
            return nullptr;
        return pipeline;
    }

    // Builds the stencil-writing pipelines from the plain fill programs. The colour target is
    // still declared, since the pass has a colour attachment, but StencilState turns colour writes
    // off for the fill, clip and replace modes.
    rhi::RenderPipeline* VGRenderer::CreateStencilPipeline(u32 mode, bool clipped)
    {
        if (m_device == nullptr || m_stencilFormat == 0 || m_shaders[kVgVertex] == nullptr || m_shaders[kVgFragment] == nullptr)
            return nullptr;
        rhi::VertexBufferLayout layout;
        layout.stride = 44;
        const u32 fillVertex = VertexOf(VGPipelineKind::Fill, m_shaders);
        layout.attributes = rhi::Span<const rhi::VertexAttribute>(kVertexAttributes, AttributeCountOf(fillVertex));
        bool writes = true;
        rhi::RenderPipelineDesc desc;
        desc.hasDepthStencil = true;
        desc.depthStencil = StencilState(mode, clipped, static_cast<rhi::TextureFormat>(m_stencilFormat), writes);
        rhi::ColorTargetState target = ColourTarget(m_colorFormat, VGBlendMode::Normal, writes);
        desc.layout = m_pipelineLayout;
        desc.vertex.module = m_shaders[fillVertex];
        desc.vertex.stage = rhi::ShaderStage::Vertex;
        desc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(&layout, 1);
        desc.hasFragment = true;
        desc.fragment.module = m_shaders[kVgFragment];
        desc.fragment.stage = rhi::ShaderStage::Fragment;
        desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.sampleCount = m_sampleCount;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = "VGRenderer stencil pipeline";
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != rhi::ErrorCode::Ok)
            return nullptr;
        return pipeline;
    }

    // No vertex buffer is declared, so the vertex program has to derive its positions without one.
    // With one sample and no depth-stencil state it fits single-sample passes without a stencil
    // attachment, not the pass that VGMsaaTarget describes.
    rhi::RenderPipeline* VGRenderer::CreateBlurPipeline()
    {
        if (m_device == nullptr || m_shaders[kBlurVertex] == nullptr || m_shaders[kBlurFragment] == nullptr)
            return nullptr;
        rhi::ColorTargetState target;
        target.format = m_colorFormat;
        target.writeMask = rhi::ColorWriteMask::All;
        rhi::RenderPipelineDesc desc;
        desc.layout = m_pipelineLayout;
        desc.vertex.module = m_shaders[kBlurVertex];
        desc.vertex.stage = rhi::ShaderStage::Vertex;
        desc.hasFragment = true;
        desc.fragment.module = m_shaders[kBlurFragment];
        desc.fragment.stage = rhi::ShaderStage::Fragment;
        desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.sampleCount = 1;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = "VGRenderer blur pipeline";
        rhi::RenderPipeline* pipeline = nullptr;
        if (m_device->CreateRenderPipeline(desc, &pipeline) != rhi::ErrorCode::Ok)
            return nullptr;
        return pipeline;
    }

    // Null for a kind out of range or one without a base pipeline; SelectPipeline uses that to
    // test what is available.
    rhi::RenderPipeline* VGRenderer::BasePipeline(VGPipelineKind kind) const
    {
        u32 k = static_cast<u32>(kind);
        return k < kPipelineKindCount ? m_base[k] : nullptr;
    }

    // Returns the pipeline for a kind, blend and clip, making it on first use and caching it. A
    // failed creation leaves the cache entry null, so the next call tries again.
    rhi::RenderPipeline* VGRenderer::PipelineVariant(VGPipelineKind kind, VGBlendMode blend, bool clipped)
    {
        u32 k = static_cast<u32>(kind);
        u32 b = static_cast<u32>(blend);
        if (k >= kPipelineKindCount)
            return nullptr;
        if (b > 3)
            b = 0;
        if (!clipped && b == 0)
            return m_base[k];
        // Unclipped with blend 0 has already returned m_base, so m_unclipped has no row for it:
        // blend 2 sits in row 1. entry is a reference, so the assignment below fills the cache.
        rhi::RenderPipeline*& entry = clipped ? m_clipped[b][k] : m_unclipped[b - 1][k];
        if (entry == nullptr)
            entry = CreatePipeline(kind, static_cast<VGBlendMode>(b), clipped);
        if (entry != nullptr)
            return entry;
        // These cases get null rather than the Fill fallback: an unclipped pipeline would paint
        // outside the clip, and a Box vertex has 136 bytes, which Fill's 44-byte layout cannot
        // read.
        if (clipped || kind == VGPipelineKind::Shadow || kind == VGPipelineKind::Box || kind == VGPipelineKind::Layer)
            return nullptr;
        return m_base[static_cast<u32>(VGPipelineKind::Fill)];
    }

    // Slot 0 is non-zero and slot 1 even-odd, the same order SelectPipeline uses for
    // m_fillPipelines.
    rhi::RenderPipeline* VGRenderer::ClippedFillPipeline(bool nonZero)
    {
        if (m_stencilFormat == 0)
            return nullptr;
        rhi::RenderPipeline*& entry = m_clippedFills[nonZero ? 0 : 1];
        if (entry == nullptr)
            entry = CreateStencilPipeline(nonZero ? kNonZero : kEvenOdd, true);
        return entry;
    }

    // Chooses by the batch's stencil pass first; the paint matters only for covers and plain
    // colour batches. The result may be null, so the caller has to check it.
    rhi::RenderPipeline* VGRenderer::SelectPipeline(const VGBatch& batch)
    {
        // Only clipMode 2 selects the stencil-tested pipelines; other values use the unclipped
        // ones.
        const bool clipped = batch.clipMode == 2;
        const VGBlendMode blend = batch.batchMode <= 3 ? static_cast<VGBlendMode>(batch.batchMode) : VGBlendMode::Normal;
        // Normal unclipped draws take the ready base pipeline; the rest may have to create a
        // variant on the spot.
        auto kindOf = [&](VGPipelineKind kind) -> rhi::RenderPipeline* {
            if (blend == VGBlendMode::Normal && !clipped)
                return BasePipeline(kind);
            return PipelineVariant(kind, blend, clipped);
        };
        switch (batch.pass)
        {
        case kStencilFill:
            if (clipped)
                return ClippedFillPipeline(batch.fillRule != 0);
            return m_fillPipelines[batch.fillRule != 0 ? 0 : 1];
        case kStencilCover:
            // Without the plain cover the answer is null for gradients too. A gradient that lacks
            // its own cover is painted by the plain one.
            if (BasePipeline(VGPipelineKind::FillCover) == nullptr)
                return nullptr;
            if (batch.shaderKind == kPaintRadial && BasePipeline(VGPipelineKind::RadialCover) != nullptr)
                return kindOf(VGPipelineKind::RadialCover);
            if (batch.shaderKind == kPaintConic && BasePipeline(VGPipelineKind::ConicCover) != nullptr)
                return kindOf(VGPipelineKind::ConicCover);
            return kindOf(VGPipelineKind::FillCover);
        case kStencilClipFromCoverage:
            return m_clipFromCoverage;
        case kStencilReplace:
            return m_replace;
        default:
            break;
        }
        // Fill can take over for a missing distance-field or gradient pipeline, because these
        // share the 44-byte vertex. Shadow, layer and box go through orNone and get null instead.
        auto orFill = [&](VGPipelineKind kind) {
            return BasePipeline(kind) != nullptr ? kindOf(kind) : kindOf(VGPipelineKind::Fill);
        };
        auto orNone = [&](VGPipelineKind kind) -> rhi::RenderPipeline* {
            return BasePipeline(kind) != nullptr ? kindOf(kind) : nullptr;
        };
        switch (batch.shaderKind)
        {
        case kPaintDistanceField: return orFill(VGPipelineKind::DistanceField);
        case kPaintRadial: return orFill(VGPipelineKind::RadialGradient);
        case kPaintConic: return orFill(VGPipelineKind::ConicGradient);
        case kPaintShadow: return orNone(VGPipelineKind::Shadow);
        case kPaintLayer: return orNone(VGPipelineKind::Layer);
        case kPaintBox: return orNone(VGPipelineKind::Box);
        default: return kindOf(VGPipelineKind::Fill);
        }
    }
} // namespace vg
