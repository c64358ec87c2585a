#pragma once
// Recorded work: command buffers as the queues execute them, and texture state transitions.

#include "DxCom.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    class DxTexture;

    // A finished command list, as a queue executes it; it holds the reference the encoder made the list with.
    class DxCommandBuffer final : public CommandBuffer
    {
    public:
        DxComPtr<ID3D12GraphicsCommandList> owned;
        ID3D12GraphicsCommandList* list = nullptr;
    };

    // The lists of the non-null command buffers, in order, into `out` (room for all); answers how many.
    usize CollectCommandLists(Span<CommandBuffer* const> commandBuffers, ID3D12CommandList** out);

    // Moves every subresource of `texture` to `state`: one barrier for the whole texture when its state is
    // uniform (none when it already is `state`), else one per subresource that differs. Nothing for null.
    void TransitionTexture(ID3D12GraphicsCommandList* list, DxTexture* texture, u32 state);

    // Moves one subresource of `texture` to `state` when its tracked state lacks it, and records the new
    // state. Copies call it: the implicit promotion out of COMMON is not carried into image layouts.
    void RequireSubresourceState(ID3D12GraphicsCommandList* list, DxTexture* texture, u32 mip, u32 layer, u32 state);
} // namespace rhi::dx12
