/*
 * Gathers finished command lists for submission and records texture state barriers. Both
 * transition functions read the state tracked in the texture, record the barriers that are missing
 * and write the new state back. Tracking moves on when a barrier is recorded, not when the GPU
 * runs it, so lists have to execute in the order they were recorded.
 */
#include "DxCommands.h"

#include "DxResources.h"

namespace rhi::dx12
{
    usize CollectCommandLists(Span<CommandBuffer* const> commandBuffers, ID3D12CommandList** out)
    {
        // Skipped entries leave no gap in the output: {A, null, B} writes A and B and answers 2.
        usize count = 0;
        for (CommandBuffer* buffer : commandBuffers)
            if (buffer != nullptr && static_cast<DxCommandBuffer*>(buffer)->list != nullptr)
                out[count++] = static_cast<DxCommandBuffer*>(buffer)->list;
        return count;
    }

    namespace
    {
        void Barrier(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, u32 subresource, u32 before, u32 after)
        {
            D3D12_RESOURCE_BARRIER barrier{};
            barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
            barrier.Transition.pResource = resource;
            barrier.Transition.Subresource = subresource;
            barrier.Transition.StateBefore = static_cast<D3D12_RESOURCE_STATES>(before);
            barrier.Transition.StateAfter = static_cast<D3D12_RESOURCE_STATES>(after);
            list->ResourceBarrier(1, &barrier);
        }
    } // namespace

    void TransitionTexture(ID3D12GraphicsCommandList* list, DxTexture* texture, u32 state)
    {
        if (texture == nullptr)
            return;
        if (texture->IsStateUniform())
        {
            if (texture->WholeState() != state)
                Barrier(list, texture->Resource(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, texture->WholeState(), state);
        }
        else
        {
            // Mips run fastest in a subresource index: with 4 mips, mip 1 of layer 2 is 2 * 4 + 1
            // = 9.
            const u32 mips = texture->desc.mipLevels == 0 ? 1 : texture->desc.mipLevels;
            for (u32 layer = 0; layer < texture->LayerCount(); ++layer)
                for (u32 mip = 0; mip < mips; ++mip)
                {
                    const u32 current = texture->StateOf(mip, layer);
                    if (current != state)
                        Barrier(list, texture->Resource(), layer * mips + mip, current, state);
                }
        }
        // Stays after the loop, which still needs the old state of each subresource.
        texture->SetWholeState(state);
    }

    void RequireSubresourceState(ID3D12GraphicsCommandList* list, DxTexture* texture, u32 mip, u32 layer, u32 state)
    {
        if (texture == nullptr)
            return;
        const u32 current = texture->StateOf(mip, layer);
        // A combined state holding all wanted bits is enough: 0xC0 covers 0x80, so no barrier is
        // recorded.
        if ((current & state) == state)
            return;
        const u32 mips = texture->desc.mipLevels == 0 ? 1 : texture->desc.mipLevels;
        Barrier(list, texture->Resource(), layer * mips + mip, current, state);
        texture->SetRangeState(mip, 1, layer, 1, state);
    }
} // namespace rhi::dx12
