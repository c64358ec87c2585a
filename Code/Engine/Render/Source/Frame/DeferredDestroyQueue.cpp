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
            Push(Entry{texture, nullptr, nullptr, nullptr, 0});
    }
    void DeferredDestroyQueue::PushTextureView(rhi::TextureView* view)
    {
        if (view != nullptr)
            Push(Entry{nullptr, view, nullptr, nullptr, 0});
    }
    void DeferredDestroyQueue::PushBindGroup(rhi::BindGroup* group)
    {
        if (group != nullptr)
            Push(Entry{nullptr, nullptr, group, nullptr, 0});
    }
    void DeferredDestroyQueue::PushBuffer(rhi::Buffer* buffer)
    {
        if (buffer != nullptr)
            Push(Entry{nullptr, nullptr, nullptr, buffer, 0});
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
