/*
 * Draws the sky as one full-screen triangle behind whatever the depth buffer already holds. Init
 * makes the pipeline layout and has to succeed before Declare can draw. Declare asks GetPipeline
 * for a pipeline that fits the target's formats and sample count, packs the frame's sky and sun
 * into push constants and adds a raster pass to the graph. The pipelines sit in a small fixed
 * table; one that is replaced goes through Retire, and Release destroys the rest.
 */
#include "Render/Passes/ProceduralSky.h"

#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderObjects.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"
#include "Rhi/PipelineTypes.h"
#include "Shaders/ShaderSystem.h"

#include <cmath>
#include <cstring>

namespace render
{
    namespace
    {
        constexpr const char* kProgram = "sky";

        // Packs a vector and a scalar into four floats; MakeConstants uses the fourth for values
        // such as the intensity and the disc's cosine.
        void Store3(f32* out, const core::Float3& v, f32 w)
        {
            out[0] = v.x;
            out[1] = v.y;
            out[2] = v.z;
            out[3] = w;
        }
    } // namespace

    ProceduralSky::ProceduralSky(const RenderObjectArgs& args) : ProceduralSky(args.device, args.shaders) {}

    ProceduralSky::ProceduralSky(rhi::Device* device, shaders::ShaderSystem* shaders) : m_device(device), m_shaders(shaders) {}

    ProceduralSky::~ProceduralSky() { Release(); }

    core::ErrorCode ProceduralSky::Init()
    {
        if (m_device == nullptr)
            return core::ErrorCode::Unknown;
        // Stages and size must match the setPushConstants call in Declare. The pass takes all its
        // input this way, so the layout has no bind groups.
        rhi::PushConstantRange range{rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment, 0, sizeof(SkyConstants)};
        rhi::PipelineLayoutDesc desc;
        desc.pushConstantRanges = rhi::Span<const rhi::PushConstantRange>(&range, 1);
        desc.label = "sky.pipelineLayout";
        if (m_device->CreatePipelineLayout(desc, &m_layout) != core::ErrorCode::Ok || m_layout == nullptr)
            return core::ErrorCode::Unknown;
        return core::ErrorCode::Ok;
    }

    // Hands the pipeline to the destroy queue, or destroys it at once when no queue is set. The
    // caller's pointer is null afterwards, so the table slot counts as empty.
    void ProceduralSky::Retire(rhi::RenderPipeline*& pipeline)
    {
        if (pipeline == nullptr)
            return;
        if (m_destroyQueue != nullptr)
            m_destroyQueue->PushRenderPipeline(pipeline);
        else if (m_device != nullptr)
            m_device->DestroyRenderPipeline(&pipeline);
        pipeline = nullptr;
    }

    // Goes straight to the device instead of the queue, so the GPU must be done with these
    // pipelines by the time it runs.
    void ProceduralSky::Release()
    {
        if (m_device == nullptr)
            return;
        for (PipelineEntry& entry : m_pipelines)
            if (entry.pipeline != nullptr)
                m_device->DestroyRenderPipeline(&entry.pipeline);
        if (m_layout != nullptr)
            m_device->DestroyPipelineLayout(&m_layout);
    }

    // Looks for an entry with the same formats and sample count. A hit at the current shader
    // revision is returned as it is; a hit at another revision is rebuilt in its own slot, so one
    // combination never fills two; a miss takes the next slot in turn and evicts what was there.
    rhi::RenderPipeline* ProceduralSky::GetPipeline(u32 colorFormat, u32 depthFormat, u32 sampleCount)
    {
        if (m_device == nullptr || m_shaders == nullptr || m_layout == nullptr)
            return nullptr;
        u32 samples = sampleCount > 0 ? sampleCount : 1;
        u64 revision = m_shaders->Revision(kProgram);
        PipelineEntry* slot = nullptr;
        for (PipelineEntry& entry : m_pipelines)
            if (entry.pipeline != nullptr && entry.colorFormat == colorFormat && entry.depthFormat == depthFormat &&
                entry.sampleCount == samples)
            {
                if (entry.revision == revision)
                    return entry.pipeline;
                slot = &entry;
                break;
            }
        // Fetched before anything is retired: while a module is missing the table stays as it was,
        // and the next call tries again.
        rhi::ShaderModule* vertex = m_shaders->GetShaderModule(kProgram, 0, 0);
        rhi::ShaderModule* fragment = m_shaders->GetShaderModule(kProgram, 1, 0);
        if (vertex == nullptr || fragment == nullptr)
            return nullptr;
        if (slot == nullptr)
        {
            slot = &m_pipelines[m_nextEntry];
            m_nextEntry = (m_nextEntry + 1) % kPipelineEntries;
        }
        // Frames in flight may still draw with the pipeline it replaces.
        Retire(slot->pipeline);

        rhi::ColorTargetState target;
        target.format = static_cast<rhi::TextureFormat>(colorFormat);
        target.blendEnable = false;
        target.writeMask = rhi::ColorWriteMask::All;
        rhi::RenderPipelineDesc desc;
        desc.layout = m_layout;
        desc.vertex = rhi::ShaderStageDesc{vertex, rhi::StringView(), 0};
        desc.hasFragment = true;
        desc.fragment = rhi::ShaderStageDesc{fragment, rhi::StringView(), 1};
        desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&target, 1);
        desc.topology = rhi::PrimitiveTopology::TriangleList;
        desc.frontFace = rhi::FrontFace::CounterClockwise;
        desc.cullMode = rhi::CullMode::None;
        desc.depthClip = true;
        // Reversed depth: the triangle lies on the far plane (0) and passes only where nothing was drawn.
        desc.hasDepthStencil = true;
        desc.depthStencil.format = static_cast<rhi::TextureFormat>(depthFormat);
        desc.depthStencil.depthTestEnable = true;
        // Has to stay off, because Declare attaches the depth buffer read-only.
        desc.depthStencil.depthWriteEnable = false;
        // A pixel still cleared to 0 passes (0 >= 0) and one holding 0.3 fails (0 >= 0.3). A
        // strict Greater would reject the sky everywhere.
        desc.depthStencil.depthCompare = rhi::CompareFunction::GreaterEqual;
        desc.sampleCount = samples;
        desc.sampleMask = 0xFFFFFFFFu;
        desc.label = "sky";
        rhi::RenderPipeline* pipeline = nullptr;
        // The slot's old pipeline is already retired here, so on failure the whole entry is
        // cleared and its old key can't match again.
        if (m_device->CreateRenderPipeline(desc, &pipeline) != core::ErrorCode::Ok || pipeline == nullptr)
        {
            *slot = PipelineEntry();
            return nullptr;
        }
        slot->pipeline = pipeline;
        slot->colorFormat = colorFormat;
        slot->depthFormat = depthFormat;
        slot->sampleCount = samples;
        slot->revision = revision;
        return pipeline;
    }

    SkyConstants ProceduralSky::MakeConstants(const SkyDeclare& args)
    {
        SkyConstants c;
        std::memset(&c, 0, sizeof(c));
        std::memcpy(c.inverseViewProjection, args.inverseViewProjection.m, sizeof(c.inverseViewProjection));
        SkyRecord sky;
        SunShadow sun;
        // Without a frame the records keep their default values.
        if (args.frame != nullptr)
        {
            sky = args.frame->Sky();
            sun = args.frame->Sun();
        }
        // The disc's half angle from its angular size in degrees; no disc without a sun.
        f32 halfAngle = 0.5f * sky.sunAngularSize * 3.14159265f / 180.0f;
        Store3(c.horizon, sky.skyHorizon, sky.skyIntensity * sky.skyBackgroundIntensity);
        // The fourth value is the cosine at the disc's edge: a size of 0.53 degrees gives a half
        // angle of about 0.004625 radians and a cosine of about 0.99999. A cosine never exceeds 1,
        // so 2 is a threshold no direction can reach.
        Store3(c.zenith, sky.skyZenith, sun.hasSun ? std::cos(halfAngle) : 2.0f);
        Store3(c.ground, sky.skyGround, 0.0f);
        Store3(c.sun, core::Float3(-sun.sunDirection.x, -sun.sunDirection.y, -sun.sunDirection.z), 0.0f);
        return c;
    }

    void ProceduralSky::Declare(RenderGraph& graph, const SkyDeclare& args)
    {
        // Probe faces (one layer of a cube) are not drawn by this pass.
        if (!args.color.IsValid() || !args.depth.IsValid() || !args.colorRange.IsWhole())
            return;
        rhi::RenderPipeline* pipeline = GetPipeline(args.colorFormat, args.depthFormat, args.sampleCount);
        if (pipeline == nullptr)
            return;
        SkyConstants constants = MakeConstants(args);
        graph.AddPass("sky", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // Load keeps the scene that is already in the target; the sky fills in around it.
            b.SetColorAttachment(0, args.color, rhi::LoadOp::Load, rhi::StoreOp::Store);
            b.SetDepthAttachmentReadOnly(args.depth);
            if (args.width != 0 && args.height != 0)
                b.SetViewport(args.x, args.y, args.width, args.height);
            // Pipeline and constants are copied into the lambda, so it doesn't refer to locals of
            // this method.
            b.SetExecute([pipeline, constants](rhi::RenderPassEncoder& pass) {
                pass.setPipeline(pipeline);
                pass.setPushConstants(rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment, 0, sizeof(SkyConstants), &constants);
                pass.draw(3, 1, 0, 0);
            });
        });
    }

    core::UniquePtr<RenderPassObject> CreateProceduralSky(core::Allocator* allocator, const RenderObjectArgs& args)
    {
        // Only constructs the object; Init still has to make the layout. The returned pointer
        // carries the allocator the block came from.
        void* block = allocator->Allocate(sizeof(ProceduralSky), alignof(ProceduralSky));
        if (block == nullptr)
            return core::UniquePtr<RenderPassObject>(nullptr, allocator);
        return core::UniquePtr<RenderPassObject>(new (block) ProceduralSky(args), allocator);
    }
} // namespace render
