#include "Render/Frame/SsrPass.h"

#include "Rhi/Interfaces.h"

namespace render
{
    SsrPass::SsrPass(rhi::Device* device, shaders::ShaderSystem* shaderSystem)
        : m_device(device), m_shaderSystem(shaderSystem), m_traceBindGroups(core::DefaultAllocator()),
          m_resolveBindGroups(core::DefaultAllocator()), m_retiredBindGroups(core::DefaultAllocator())
    {
    }

    SsrPass::~SsrPass()
    {
        // The members then go in reverse order: the retired list, the resolve cache, the trace cache.
        Release();
    }

    RenderGraphResource SsrPass::Declare(RenderGraph& graph, const SsrDeclare& args)
    {
        static_cast<void>(graph);
        return args.color;
    }

    void SsrPass::InvalidateHistory(u32 slot)
    {
        if (slot < kHistorySlots)
            m_history[slot].valid = false;
    }

    void SsrPass::Release()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_traceBindGroups)
            if (entry.value != nullptr)
                m_device->DestroyBindGroup(&entry.value);
        m_traceBindGroups.Clear();
        for (auto& entry : m_resolveBindGroups)
            if (entry.value != nullptr)
                m_device->DestroyBindGroup(&entry.value);
        m_resolveBindGroups.Clear();
        for (RetiredBindGroup& retired : m_retiredBindGroups)
            if (retired.group != nullptr)
                m_device->DestroyBindGroup(&retired.group);
        m_retiredBindGroups.Clear();
        for (SsrHistorySlot& slot : m_history)
        {
            for (u32 i = 0; i < 2; ++i)
            {
                if (slot.views[i] != nullptr)
                    m_device->DestroyTextureView(&slot.views[i]);
                if (slot.textures[i] != nullptr)
                    m_device->DestroyTexture(&slot.textures[i]);
                slot.states[i] = 0;
            }
            slot.width = slot.height = 0;
            slot.current = 0;
            slot.valid = false;
        }
        if (m_tracePipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_tracePipeline);
        if (m_resolvePipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_resolvePipeline);
        if (m_sampler != nullptr)
            m_device->DestroySampler(&m_sampler);
        if (m_linearSampler != nullptr)
            m_device->DestroySampler(&m_linearSampler);
        if (m_tracePipelineLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_tracePipelineLayout);
        if (m_resolvePipelineLayout != nullptr)
            m_device->DestroyPipelineLayout(&m_resolvePipelineLayout);
        if (m_traceLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_traceLayout);
        if (m_resolveLayout != nullptr)
            m_device->DestroyBindGroupLayout(&m_resolveLayout);
        m_shaderRevision = 0;
    }
} // namespace render
