#pragma once
// What the passes that fill cube maps share (the image-based lighting's capture, mip chain,
// prefilter and BRDF table; the reflection probes' blit and prefilter): the end of a pass that
// draws one full-screen triangle into one face or mip of a square target, and the retiring of the GPU objects they replace while frames in flight may still read them.

#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"

namespace render::detail
{
    // Ends a pass whose caller named its attachment and reads: a size x size viewport, never culled
    // (what it draws is read in later frames, out of the graph's sight), and one triangle drawn with
    // `pipeline`, `group` bound at 0 when there is one and a copy of `constants` pushed to the
    // fragment stage.
    template <class Constants>
    void DrawSquare(RenderGraphPassBuilder& b, u32 size, rhi::RenderPipeline* pipeline, rhi::BindGroup* group, const Constants& constants)
    {
        b.SetViewport(0, 0, size, size);
        b.SetNeverCull();
        b.SetExecute([pipeline, group, constants](rhi::RenderPassEncoder& pass) {
            pass.setPipeline(pipeline);
            if (group != nullptr)
                pass.setBindGroup(0, group, rhi::Span<const u32>());
            pass.setPushConstants(rhi::ShaderStage::Fragment, 0, sizeof(Constants), &constants);
            pass.draw(3, 1, 0, 0);
        });
    }

    // The same for a program without push constants.
    inline void DrawSquare(RenderGraphPassBuilder& b, u32 size, rhi::RenderPipeline* pipeline, rhi::BindGroup* group)
    {
        b.SetViewport(0, 0, size, size);
        b.SetNeverCull();
        b.SetExecute([pipeline, group](rhi::RenderPassEncoder& pass) {
            pass.setPipeline(pipeline);
            if (group != nullptr)
                pass.setBindGroup(0, group, rhi::Span<const u32>());
            pass.draw(3, 1, 0, 0);
        });
    }

    // Destroys a texture now.
    inline void Destroy(rhi::Device* device, rhi::Texture** object) { device->DestroyTexture(object); }
    // Destroys a texture view now.
    inline void Destroy(rhi::Device* device, rhi::TextureView** object) { device->DestroyTextureView(object); }
    // Destroys a bind group now.
    inline void Destroy(rhi::Device* device, rhi::BindGroup** object) { device->DestroyBindGroup(object); }
    // Destroys a buffer now.
    inline void Destroy(rhi::Device* device, rhi::Buffer** object) { device->DestroyBuffer(object); }
    // Destroys a render pipeline now.
    inline void Destroy(rhi::Device* device, rhi::RenderPipeline** object) { device->DestroyRenderPipeline(object); }
    // Hands a texture to the queue.
    inline void Push(DeferredDestroyQueue* queue, rhi::Texture* object) { queue->PushTexture(object); }
    // Hands a texture view to the queue.
    inline void Push(DeferredDestroyQueue* queue, rhi::TextureView* object) { queue->PushTextureView(object); }
    // Hands a bind group to the queue.
    inline void Push(DeferredDestroyQueue* queue, rhi::BindGroup* object) { queue->PushBindGroup(object); }
    // Hands a buffer to the queue.
    inline void Push(DeferredDestroyQueue* queue, rhi::Buffer* object) { queue->PushBuffer(object); }
    // Hands a render pipeline to the queue.
    inline void Push(DeferredDestroyQueue* queue, rhi::RenderPipeline* object) { queue->PushRenderPipeline(object); }

    // Lets go of `object` and clears it: through `queue` when there is one (a frame in flight may
    // still use it), at once on `device` otherwise; null is nothing to retire.
    template <class T>
    void Retire(rhi::Device* device, DeferredDestroyQueue* queue, T*& object)
    {
        if (object == nullptr)
            return;
        if (queue != nullptr)
            Push(queue, object);
        else
            Destroy(device, &object);
        object = nullptr;
    }
} // namespace render::detail
