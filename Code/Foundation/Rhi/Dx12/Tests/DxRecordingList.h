#pragma once
// A vkd3d command list whose recording calls the tests look at are taken over: they are written
// down instead of recorded (what the list would do is what the tests check).

#include "DxCom.h"

#include <cstring>
#include <vector>

namespace dxtest
{
    class RecordingList
    {
    public:
        struct Barrier
        {
            u32 subresource;
            u32 before;
            u32 after;
        };
        struct TextureCopy
        {
            u32 subresource;
            u32 rowPitch;
            u32 width;
            u32 height;
        };

        // Takes over `list` (a live vkd3d list) until destroyed.
        explicit RecordingList(ID3D12GraphicsCommandList* list) : m_list(list)
        {
            s_self = this;
            m_object = reinterpret_cast<void***>(list);
            m_original = *m_object;
            std::memcpy(m_table, m_original, sizeof(m_table));
            m_table[kSlotCopyTextureRegion] = reinterpret_cast<void*>(&CopyTextureRegion);
            m_table[kSlotResourceBarrier] = reinterpret_cast<void*>(&ResourceBarrier);
            *m_object = m_table;
        }
        ~RecordingList()
        {
            *m_object = m_original;
            s_self = nullptr;
        }

        std::vector<Barrier> barriers;
        std::vector<int> barrierCallSizes;
        std::vector<TextureCopy> textureCopies;

    private:
        // ID3D12GraphicsCommandList's slots in vkd3d's declaration order.
        static constexpr usize kSlotCopyTextureRegion = 16;
        static constexpr usize kSlotResourceBarrier = 26;
        static constexpr usize kSlots = 60;

        static void STDMETHODCALLTYPE CopyTextureRegion(ID3D12GraphicsCommandList*, const D3D12_TEXTURE_COPY_LOCATION* dst,
                                                        UINT, UINT, UINT, const D3D12_TEXTURE_COPY_LOCATION* src,
                                                        const D3D12_BOX*)
        {
            s_self->textureCopies.push_back({dst->SubresourceIndex, src->PlacedFootprint.Footprint.RowPitch,
                                             src->PlacedFootprint.Footprint.Width, src->PlacedFootprint.Footprint.Height});
        }
        static void STDMETHODCALLTYPE ResourceBarrier(ID3D12GraphicsCommandList*, UINT count,
                                                      const D3D12_RESOURCE_BARRIER* barriers)
        {
            s_self->barrierCallSizes.push_back(int(count));
            for (UINT i = 0; i < count; ++i)
                s_self->barriers.push_back({barriers[i].Transition.Subresource, u32(barriers[i].Transition.StateBefore),
                                            u32(barriers[i].Transition.StateAfter)});
        }

        static inline RecordingList* s_self = nullptr;
        ID3D12GraphicsCommandList* m_list;
        void*** m_object = nullptr;
        void** m_original = nullptr;
        void* m_table[kSlots] = {};
    };
} // namespace dxtest
