#include "DxSwapChain.h"

namespace rhi::dx12
{
    DXGI_FORMAT DxSwapChainBufferFormat(DXGI_FORMAT format)
    {
        switch (format)
        {
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            return DXGI_FORMAT_R8G8B8A8_UNORM;
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            return DXGI_FORMAT_B8G8R8A8_UNORM;
        case DXGI_FORMAT_BC1_UNORM_SRGB:
            return DXGI_FORMAT_BC1_UNORM;
        case DXGI_FORMAT_BC2_UNORM_SRGB:
            return DXGI_FORMAT_BC2_UNORM;
        case DXGI_FORMAT_BC3_UNORM_SRGB:
            return DXGI_FORMAT_BC3_UNORM;
        case DXGI_FORMAT_BC7_UNORM_SRGB:
            return DXGI_FORMAT_BC7_UNORM;
        default:
            return format;
        }
    }

    TextureFormat SwapChainAlternateFormat(TextureFormat format, TextureFormat alternate)
    {
        static const TextureFormat kTwins[][2] = {
            {TextureFormat::RGBA8Unorm, TextureFormat::RGBA8UnormSrgb},
            {TextureFormat::BGRA8Unorm, TextureFormat::BGRA8UnormSrgb},
            {TextureFormat::BC1RGBAUnorm, TextureFormat::BC1RGBAUnormSrgb},
            {TextureFormat::BC2RGBAUnorm, TextureFormat::BC2RGBAUnormSrgb},
            {TextureFormat::BC3RGBAUnorm, TextureFormat::BC3RGBAUnormSrgb},
            {TextureFormat::BC7RGBAUnorm, TextureFormat::BC7RGBAUnormSrgb},
        };
        for (const auto& twins : kTwins)
            if ((format == twins[0] && alternate == twins[1]) || (format == twins[1] && alternate == twins[0]))
                return alternate;
        return TextureFormat::Undefined;
    }

    u32 SwapChainFlagsOf(PresentMode mode) { return mode == PresentMode::Immediate ? 0x800u : 0u; }

    DxPresentParameters PresentParametersOf(PresentMode mode)
    {
        switch (mode)
        {
        case PresentMode::Immediate:
            return {0, 0x200u};
        case PresentMode::Mailbox:
            return {0, 0};
        default:
            return {1, 0};
        }
    }
} // namespace rhi::dx12
