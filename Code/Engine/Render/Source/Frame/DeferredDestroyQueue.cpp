/*
 * Keeps GPU objects alive for a few frames after they are given up, so that frames still in flight
 * can finish with them. Push stamps an entry with the delay chosen by Init, Tick counts it down
 * and destroys the entry at zero, and Flush destroys everything at once. Init has to come before
 * the first push, and the delay measures frames only if Tick runs once per frame.
 */
#include "Render/Frame/DeferredDestroyQueue.h"

#include "Rhi/Interfaces.h"

namespace render
{
    void DeferredDestroyQueue::Init(rhi::Device* device, i32 framesInFlight)
    {
        m_device = device;
        // Two frames in flight give a delay of 3, so an object goes in the third Tick after its
        // push.
        m_delay = framesInFlight <= 0 ? 2 : framesInFlight + 1;
    }

    void DeferredDestroyQueue::Push(const Entry& entry)
    {
        Entry copy = entry;
        copy.framesLeft = m_delay;
        m_entries.PushBack(copy);
    }

    // The member pointer picks which field of the entry is filled; a null object adds no entry.
    template <class T>
    void DeferredDestroyQueue::PushOne(T* object, T* Entry::*slot)
    {
        if (object == nullptr)
            return;
        Entry entry;
        entry.*slot = object;
        Push(entry);
    }

    void DeferredDestroyQueue::PushTexture(rhi::Texture* texture) { PushOne(texture, &Entry::texture); }
    void DeferredDestroyQueue::PushTextureView(rhi::TextureView* view) { PushOne(view, &Entry::view); }
    void DeferredDestroyQueue::PushBindGroup(rhi::BindGroup* group) { PushOne(group, &Entry::bindGroup); }
    void DeferredDestroyQueue::PushBuffer(rhi::Buffer* buffer) { PushOne(buffer, &Entry::buffer); }
    void DeferredDestroyQueue::PushRenderPipeline(rhi::RenderPipeline* pipeline)
    {
        PushOne(pipeline, &Entry::renderPipeline);
    }
    void DeferredDestroyQueue::PushComputePipeline(rhi::ComputePipeline* pipeline)
    {
        PushOne(pipeline, &Entry::computePipeline);
    }

    void DeferredDestroyQueue::Destroy(Entry& entry)
    {
        // The view goes first because it may refer to the texture in the same entry.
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
        // Runs backwards so that a removal does not make the loop skip an entry.
        for (usize i = m_entries.Size(); i-- > 0;)
        {
            if (--m_entries[i].framesLeft > 0)
                continue;
            Destroy(m_entries[i]);
            m_entries.RemoveAt(i);
        }
    }

    // Ignores the remaining counts, so the GPU must already be done with the objects.
    void DeferredDestroyQueue::Flush()
    {
        if (m_device != nullptr)
            for (Entry& entry : m_entries)
                Destroy(entry);
        m_entries.Clear();
    }
} // namespace render
