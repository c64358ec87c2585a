#pragma once
// What a flip-model DXGI swap chain is made and presented with. The DXGI calls themselves are not
// built: no system this backend is built on has DXGI, so the device refuses swap chains.

#include "DxHeaders.h"
#include "Rhi/Interfaces.h"

namespace rhi::dx12
{
    // The buffer format of a swap chain: flip-model buffers hold the UNORM twin of an sRGB format.
    DXGI_FORMAT DxSwapChainBufferFormat(DXGI_FORMAT format);
    // The alternate view format when it is the sRGB or UNORM twin of `format`, else Undefined.
    TextureFormat SwapChainAlternateFormat(TextureFormat format, TextureFormat alternate);
    // The swap chain's creation (and resize) flags: tearing allowed for Immediate.
    u32 SwapChainFlagsOf(PresentMode mode);

    // Present's sync interval and flags for a present mode (unknown modes present like Fifo).
    struct DxPresentParameters
    {
        u32 syncInterval = 1;
        u32 flags = 0;
    };
    DxPresentParameters PresentParametersOf(PresentMode mode);

    // Whether a resize to this size keeps the buffers as they are (a zero-sized window).
    inline bool ResizeKeepsBuffers(u32 width, u32 height) { return width == 0 || height == 0; }
} // namespace rhi::dx12
