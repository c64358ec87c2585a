#pragma once
// Translation from CPU image formats to device texture formats, and byte sizes of texel data.

#include "Assets/ImageBuffer.h"
#include "Rhi/Types.h"

namespace assets
{
    // The device format an image becomes: colour space 0 picks the sRGB variants of RGB8, RGBA8,
    // BGR8 and BGRA8; Undefined for values outside the image format table.
    rhi::TextureFormat TextureFormatOf(ImageFormat format, u32 colorSpace);

    // Bytes of one texel of a device format code; 0 outside 1..45.
    u32 TexelBytes(u32 textureFormat);

    // What a level size is computed from.
    struct TextureExtent
    {
        rhi::TextureFormat format = rhi::TextureFormat::Undefined;
        u32 width = 0;
        u32 height = 0;
        u32 layerCount = 1;
    };

    // Bytes of mip level `level` over all layers (whole blocks for block-compressed formats).
    u64 MipLevelByteSize(const TextureExtent& extent, u32 level);

    // Texel data with its layout, for whoever uploads it (the bytes are not owned).
    struct TextureData
    {
        const u8* data = nullptr;
        u64 byteCount = 0;
        u32 width = 0;
        u32 height = 0;
        u32 layers = 0;
        u32 levels = 0;
        rhi::TextureFormat format = rhi::TextureFormat::Undefined;
        u32 count = 1;
        u32 reserved[2] = {0, 0};
    };

    TextureData TextureData2D(const u8* data, u64 byteCount, u32 width, u32 height, rhi::TextureFormat format);
    // The depth goes into the layers field.
    TextureData TextureDataVolume(const u8* data, u64 byteCount, u32 width, u32 height, u32 depth,
                                  rhi::TextureFormat format);
    TextureData TextureDataWithLevels(const u8* data, u64 byteCount, u32 width, u32 height, u32 levels,
                                      rhi::TextureFormat format);
    // size x size, 6 layers.
    TextureData TextureDataCube(const u8* data, u64 byteCount, u32 size, rhi::TextureFormat format);
    // The plain 2D data of an image, in the device format of its format and colour space.
    TextureData TextureDataOf(const ImageBuffer& image);
} // namespace assets
