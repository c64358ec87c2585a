#include "Render/Frame/DeferredDestroyQueue.h"

#include "Rhi/Interfaces.h"

namespace render
{
    void DeferredDestroyQueue::Init(rhi::Device* device, i32 framesInFlight)
    {
        m_device = device;
        m_delay = framesInFlight <= 0 ? 2 : framesInFlight + 1;
    }

    void DeferredDestroyQueue::Push(const Entry& entry)
    {
        Entry copy = entry;
        copy.framesLeft = m_delay;
        m_entries.PushBack(copy);
    }

    void DeferredDestroyQueue::PushTexture(rhi::Texture* texture)
    {
        if (texture != nullptr)
        {
            Entry entry;
            entry.texture = texture;
            Push(entry);
        }
    }
    void DeferredDestroyQueue::PushTextureView(rhi::TextureView* view)
    {
        if (view != nullptr)
        {
            Entry entry;
            entry.view = view;
            Push(entry);
        }
    }
    void DeferredDestroyQueue::PushBindGroup(rhi::BindGroup* group)
    {
        if (group != nullptr)
        {
            Entry entry;
            entry.bindGroup = group;
            Push(entry);
        }
    }
    void DeferredDestroyQueue::PushBuffer(rhi::Buffer* buffer)
    {
        if (buffer != nullptr)
        {
            Entry entry;
            entry.buffer = buffer;
            Push(entry);
        }
    }
    void DeferredDestroyQueue::PushRenderPipeline(rhi::RenderPipeline* pipeline)
    {
        if (pipeline != nullptr)
        {
            Entry entry;
            entry.renderPipeline = pipeline;
            Push(entry);
        }
    }
    void DeferredDestroyQueue::PushComputePipeline(rhi::ComputePipeline* pipeline)
    {
        if (pipeline != nullptr)
        {
            Entry entry;
            entry.computePipeline = pipeline;
            Push(entry);
        }
    }

    void DeferredDestroyQueue::Destroy(Entry& entry)
    {
        if (entry.view != nullptr)
            m_device->DestroyTextureView(&entry.view);
        if (entry.texture != nullptr)
            m_device->DestroyTexture(&entry.texture);
        if (entry.bindGroup != nullptr)
            m_device->DestroyBindGroup(&entry.bindGroup);
        if (entry.buffer != nullptr)
            m_device->DestroyBuffer(&entry.buffer);
        if (entry.renderPipeline != nullptr)
            m_device->DestroyRenderPipeline(&entry.renderPipeline);
        if (entry.computePipeline != nullptr)
            m_device->DestroyComputePipeline(&entry.computePipeline);
    }

    void DeferredDestroyQueue::Tick()
    {
        if (m_device == nullptr)
            return;
        for (usize i = m_entries.Size(); i-- > 0;)
        {
            if (--m_entries[i].framesLeft > 0)
                continue;
            Destroy(m_entries[i]);
            m_entries.RemoveAt(i);
        }
    }

    void DeferredDestroyQueue::Flush()
    {
        if (m_device != nullptr)
            for (Entry& entry : m_entries)
                Destroy(entry);
        m_entries.Clear();
    }
} // namespace render
