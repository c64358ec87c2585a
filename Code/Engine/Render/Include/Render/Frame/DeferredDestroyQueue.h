#pragma once
// GPU objects that frames in flight may still read, destroyed a fixed number of frames later.
#include "Core/Containers/Array.h"

namespace rhi { class Device; class Texture; class TextureView; class BindGroup; class Buffer; class RenderPipeline; class ComputePipeline; }

namespace render
{
    // Owns every object pushed to it until its delay has passed.
    class DeferredDestroyQueue
    {
    public:
        DeferredDestroyQueue() = default;
        ~DeferredDestroyQueue() = default;
        DeferredDestroyQueue(const DeferredDestroyQueue&) = delete;
        DeferredDestroyQueue& operator=(const DeferredDestroyQueue&) = delete;

        // Delay is framesInFlight + 1 ticks (2 when framesInFlight <= 0).
        void Init(rhi::Device* device, i32 framesInFlight);
        void PushTexture(rhi::Texture* texture);
        void PushTextureView(rhi::TextureView* view);
        void PushBindGroup(rhi::BindGroup* group);
        void PushBuffer(rhi::Buffer* buffer);
        void PushRenderPipeline(rhi::RenderPipeline* pipeline);
        void PushComputePipeline(rhi::ComputePipeline* pipeline);
        // Once per frame before the frame's work: destroys the entries whose time has come.
        void Tick();
        // Destroys everything now (shutdown).
        void Flush();
        usize Size() const { return m_entries.Size(); }
        i32 Delay() const { return m_delay; }

    private:
        struct Entry
        {
            rhi::Texture* texture = nullptr;
            rhi::TextureView* view = nullptr;
            rhi::BindGroup* bindGroup = nullptr;
            rhi::Buffer* buffer = nullptr;
            rhi::RenderPipeline* renderPipeline = nullptr;
            rhi::ComputePipeline* computePipeline = nullptr;
            i32 framesLeft = 0;
        };
        void Push(const Entry& entry);
        // Queues one object in its slot of a fresh entry; null is nothing to retire.
        template <class T>
        void PushOne(T* object, T* Entry::*slot);
        void Destroy(Entry& entry);

        rhi::Device* m_device = nullptr;
        i32 m_delay = 2;
        core::Array<Entry> m_entries;
    };
} // namespace render
