#pragma once
// Textures handed back by the render graph, kept for reuse by equal descriptions for a few frames.
#include "Core/Containers/Array.h"
#include "Rhi/Types.h"

namespace rhi { class Device; }

namespace render
{
    // Pool of released transient textures; owns the textures and views it holds.
    class TransientTexturePool
    {
    public:
        struct PoolEntry
        {
            rhi::TextureDesc key;
            rhi::Texture* texture = nullptr;
            rhi::TextureView* view = nullptr;
            u64 allocationId = 0;
            i32 age = 0;
        };

        TransientTexturePool(rhi::Device* device, core::Allocator* allocator);
        ~TransientTexturePool();
        TransientTexturePool(const TransientTexturePool&) = delete;
        TransientTexturePool& operator=(const TransientTexturePool&) = delete;

        // Takes the oldest entry whose key matches (label and alternate view format ignored).
        bool Acquire(const rhi::TextureDesc& key, rhi::Texture** texture, rhi::TextureView** view, u64* allocationId);
        // Hands a texture back with age 0.
        void Release(const rhi::TextureDesc& key, rhi::Texture* texture, rhi::TextureView* view, u64 allocationId);
        // Ages every entry and destroys those older than maxAge.
        void EndFrame();
        // Destroys every pooled view and texture.
        void Clear();
        usize Size() const { return m_entries.Size(); }

        i32 maxAge = 4;

    private:
        rhi::Device* m_device;
        core::Array<PoolEntry> m_entries;
    };
} // namespace render
