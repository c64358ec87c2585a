/*
 * Collects one scene's extracted render data for a frame: item, light, shadow, decal and probe
 * arrays plus sky, sun, camera and environment values. Items live in memory blocks handed out by a
 * moving cursor, and AllocateSlow goes on to the next block or adds one when the current block is
 * full. Reset() empties the arrays and rewinds the cursor but keeps the blocks, so item pointers
 * from before a reset must not be used after it.
 */
#include "Render/Core/ExtractFrame.h"

#include <cstdint>
#include <new>

namespace render
{
    ExtractFrame::ExtractFrame(core::Allocator* allocator)
        : m_allocator(allocator), m_blocks(core::DefaultAllocator()), m_items(allocator), m_lights(allocator),
          m_shadowRequests(allocator), m_decals(core::DefaultAllocator()), m_probes(core::DefaultAllocator())
    {
        ResetState();
    }

    ExtractFrame::~ExtractFrame()
    {
        for (Block& block : m_blocks)
            m_allocator->Free(block.pointer);
        m_blocks.Clear();
    }

    void ExtractFrame::ResetState()
    {
        m_ambient = core::Float3(0.03f, 0.03f, 0.03f);
        m_sky = SkyRecord();
        m_sun = SunShadow();
        m_shadowDistance = 300.0f;
        m_shadowCascadeSplit = 0.5f;
        m_shadowFadeDistance = 40.0f;
        m_cameraPosition = core::Float3();
        m_cameraPositionValid = false;
        m_environmentValueA = 0.0f;
        m_environmentValueB = 0.0f;
        m_environmentValuesSet = false;
        m_sceneId = 0;
    }

    void ExtractFrame::Reset()
    {
        m_items.Clear();
        m_lights.Clear();
        m_shadowRequests.Clear();
        m_decals.Clear();
        m_probes.Clear();
        ResetState();
        // Rewinding the cursor lets the next frame overwrite the same blocks; the items in them
        // are not destroyed one by one.
        m_currentBlock = 0;
        m_usedInBlock = 0;
    }

    bool ExtractFrame::AddBlock(u64 size)
    {
        void* memory = m_allocator->Allocate(static_cast<usize>(size), 16);
        if (memory == nullptr)
            return false;
        m_blocks.PushBack(Block{static_cast<u8*>(memory), size});
        return true;
    }

    // Returns null only when a new block cannot be allocated. A nonzero alignment must be a power
    // of two, because the rounding below works with a bit mask.
    void* ExtractFrame::AllocateSlow(u64 size, u64 alignment)
    {
        if (alignment == 0)
            alignment = 1;
        for (;;)
        {
            while (m_currentBlock < m_blocks.Size())
            {
                const Block& block = m_blocks[m_currentBlock];
                std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block.pointer);
                // With a base on a 16-byte boundary, 10 bytes used and alignment 8, (10 + 7) & ~7
                // gives offset 16.
                std::uintptr_t aligned = (base + m_usedInBlock + (alignment - 1)) & ~static_cast<std::uintptr_t>(alignment - 1);
                u64 offset = aligned - base;
                if (offset + size <= block.size)
                {
                    m_usedInBlock = offset + size;
                    return block.pointer + offset;
                }
                // The unused tail of a skipped block stays unused until the next Reset().
                ++m_currentBlock;
                m_usedInBlock = 0;
            }
            // A request larger than the default gets a block of exactly its size.
            if (!AddBlock(size > m_defaultBlockSize ? size : m_defaultBlockSize))
                return nullptr;
        }
    }

    RenderItem* ExtractFrame::NewItem()
    {
        void* memory = Allocate(sizeof(RenderItem), 8);
        return memory != nullptr ? new (memory) RenderItem() : nullptr;
    }

    void ExtractFrame::SetShadowSettings(f32 distance, f32 split, f32 fade)
    {
        m_shadowDistance = distance;
        m_shadowCascadeSplit = split;
        m_shadowFadeDistance = fade;
    }

    void ExtractFrame::SetCameraPosition(core::Float3 position)
    {
        m_cameraPosition = position;
        m_cameraPositionValid = true;
    }

    void ExtractFrame::SetEnvironmentTimes(f32 time, f32 previousTime)
    {
        m_environmentValueA = time;
        m_environmentValueB = previousTime;
        m_environmentValuesSet = true;
    }

    // A slot of -1 leaves a light without a shadow, which must go together with clearing the
    // requests that the slots refer to.
    void ExtractFrame::DisableShadows()
    {
        m_sun.hasSun = false;
        m_shadowRequests.Clear();
        for (LightRecord& light : m_lights)
            light.shadowSlot = -1.0f;
    }
} // namespace render
