#include "Render/Debug/DebugDrawRenderer.h"

#include "Rhi/Interfaces.h"

#include <cstring>

namespace render
{
    void DebugPipelineSet::ZeroAll(DebugPipelineSet* records, usize count)
    {
        if (count > 0)
            std::memset(static_cast<void*>(records), 0, sizeof(DebugPipelineSet) * count);
    }

    DebugDrawRenderer::DebugDrawRenderer(rhi::Device* device, shaders::ShaderSystem* shaderSystem, u32 framesInFlight)
        : m_device(device), m_shaderSystem(shaderSystem), m_framesInFlight(framesInFlight > 0 ? framesInFlight : 1)
    {
        DebugPipelineSet::ZeroAll(m_pipelineSets, kPipelineSets);
    }

    DebugDrawRenderer::DebugDrawRenderer(const RenderObjectArgs& args) : DebugDrawRenderer(args.device, args.shaders, args.framesInFlight) {}

    core::ErrorCode DebugDrawRenderer::Init() { return core::ErrorCode::Ok; }

    void DebugDrawRenderer::DeclareGeometryPass(RenderGraph&, RenderGraphResource, RenderGraphResource, const core::Float4x4&,
                                                const DebugDrawList*, const DebugDrawList*, const DebugDrawList*, u32, u32, u32, u32, u32,
                                                u32, u32, u32)
    {
    }

    void DebugDrawRenderer::DeclareScreenPass(RenderGraph&, RenderGraphResource, const core::Float4x4&, const DebugDrawList*,
                                              const DebugDrawList*, const DebugDrawList*, u32, u32, u32, u32, u32, u32, u32)
    {
    }

    bool DebugDrawRenderer::HoldsGpuObjects() const
    {
        if (m_geometryLayout || m_gridLayout || m_screenLayout || m_fontLayout || m_fontSampler || m_fontTexture || m_fontView ||
            m_fontBindGroup || m_screenPipeline)
            return true;
        for (const DebugPipelineSet& set : m_pipelineSets)
            if (set.lines || set.overlayLines || set.triangles || set.overlayTriangles || set.grid)
                return true;
        for (u32 i = 0; i < kBufferSlots; ++i)
            if (m_geometryBuffers[i] || m_screenBuffers[i])
                return true;
        return false;
    }

    void DebugDrawRenderer::Destroy()
    {
        if (m_device == nullptr)
            return;
        for (DebugPipelineSet& set : m_pipelineSets)
        {
            for (rhi::RenderPipeline** pipeline : {&set.lines, &set.overlayLines, &set.triangles, &set.overlayTriangles, &set.grid})
                if (*pipeline != nullptr)
                    m_device->DestroyRenderPipeline(pipeline);
        }
        DebugPipelineSet::ZeroAll(m_pipelineSets, kPipelineSets);
        if (m_screenPipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_screenPipeline);
        m_screenPipelineFormat = 0;
        m_screenPipelineRevision = 0;
        for (u32 i = 0; i < kBufferSlots; ++i)
        {
            if (m_geometryBuffers[i] != nullptr)
                m_device->DestroyBuffer(&m_geometryBuffers[i]);
            if (m_screenBuffers[i] != nullptr)
                m_device->DestroyBuffer(&m_screenBuffers[i]);
            m_geometryCapacity[i] = 0;
            m_screenCapacity[i] = 0;
        }
        if (m_fontBindGroup != nullptr)
            m_device->DestroyBindGroup(&m_fontBindGroup);
        if (m_fontView != nullptr)
            m_device->DestroyTextureView(&m_fontView);
        if (m_fontTexture != nullptr)
            m_device->DestroyTexture(&m_fontTexture);
        if (m_fontSampler != nullptr)
            m_device->DestroySampler(&m_fontSampler);
        if (m_screenLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_screenLayout);
        if (m_gridLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_gridLayout);
        if (m_geometryLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_geometryLayout);
        if (m_fontLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_fontLayout);
    }
} // namespace render
