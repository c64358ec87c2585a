/*
 * Keeps released textures and their views so a later request with the same description can reuse
 * them. Acquire takes an entry out of the pool and Release puts one in, so a texture in use
 * belongs to the caller and is not touched by EndFrame or Clear. EndFrame ages the idle entries
 * and destroys those unused for too long.
 */
#include "Render/Graph/TransientTexturePool.h"

#include "Rhi/Interfaces.h"

namespace render
{
    namespace
    {
        // The label is left out, so passes that name their textures differently can still share
        // one.
        bool SameKey(const rhi::TextureDesc& a, const rhi::TextureDesc& b)
        {
            return a.dimension == b.dimension && a.format == b.format && a.width == b.width && a.height == b.height &&
                   a.depth == b.depth && a.arrayLayers == b.arrayLayers && a.mipLevels == b.mipLevels &&
                   a.sampleCount == b.sampleCount && a.usage == b.usage;
        }
    } // namespace

    TransientTexturePool::TransientTexturePool(rhi::Device* device, core::Allocator* allocator)
        : m_device(device), m_entries(allocator)
    {
    }

    TransientTexturePool::~TransientTexturePool() { Clear(); }

    // On a miss the outputs are null and 0, and the caller has to create the texture itself.
    bool TransientTexturePool::Acquire(const rhi::TextureDesc& key, rhi::Texture** texture, rhi::TextureView** view,
                                       u64* allocationId)
    {
        for (usize i = 0; i < m_entries.Size(); ++i)
        {
            if (!SameKey(m_entries[i].key, key))
                continue;
            *texture = m_entries[i].texture;
            *view = m_entries[i].view;
            *allocationId = m_entries[i].allocationId;
            m_entries.RemoveAt(i);
            return true;
        }
        *texture = nullptr;
        *view = nullptr;
        *allocationId = 0;
        return false;
    }

    void TransientTexturePool::Release(const rhi::TextureDesc& key, rhi::Texture* texture, rhi::TextureView* view,
                                       u64 allocationId)
    {
        PoolEntry entry;
        entry.key = key;
        entry.key.label = core::StringView(); // the record's name dies with the frame
        entry.texture = texture;
        entry.view = view;
        entry.allocationId = allocationId;
        m_entries.PushBack(entry);
    }

    void TransientTexturePool::EndFrame()
    {
        // Going backwards keeps the indices still to be visited valid when an entry is removed.
        for (usize i = m_entries.Size(); i-- > 0;)
        {
            PoolEntry& entry = m_entries[i];
            // With maxAge 3, an age of 2 becomes 3 and the entry stays; at the next call it
            // becomes 4 and the entry is destroyed.
            if (++entry.age <= maxAge)
                continue;
            // The view refers to the texture, so it goes first.
            if (entry.view != nullptr)
                m_device->DestroyTextureView(&entry.view);
            if (entry.texture != nullptr)
                m_device->DestroyTexture(&entry.texture);
            m_entries.RemoveAt(i);
        }
    }

    void TransientTexturePool::Clear()
    {
        for (PoolEntry& entry : m_entries)
        {
            if (entry.view != nullptr)
                m_device->DestroyTextureView(&entry.view);
            if (entry.texture != nullptr)
                m_device->DestroyTexture(&entry.texture);
        }
        m_entries.Clear();
    }
} // namespace render
