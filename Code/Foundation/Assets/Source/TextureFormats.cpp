/*
 * Maps image formats to GPU texture formats, computes the byte size of mip levels and describes
 * texel memory in a TextureData record. The small builders differ only in the layer and level
 * counts they pass to one shared helper, which stores the caller's pointer without copying the
 * texels. That memory must therefore outlive the record.
 */
#include "Assets/TextureFormats.h"

namespace assets
{
    rhi::TextureFormat TextureFormatOf(ImageFormat format, u32 colorSpace)
    {
        using TF = rhi::TextureFormat;
        // Colour space 0 selects the sRGB variant, and only for the 8-bit formats with three or
        // four channels; the other cases ignore it.
        bool srgb = colorSpace == 0;
        switch (format)
        {
        case ImageFormat::R8: return TF::R8Unorm;
        case ImageFormat::RG8: return TF::RG8Unorm;
        case ImageFormat::RGB8:
        case ImageFormat::RGBA8: return srgb ? TF::RGBA8UnormSrgb : TF::RGBA8Unorm;
        case ImageFormat::R16Float: return TF::R16Float;
        case ImageFormat::RG16Float: return TF::RG16Float;
        case ImageFormat::RGB16Float:
        case ImageFormat::RGBA16Float: return TF::RGBA16Float;
        case ImageFormat::R32Float: return TF::R32Float;
        case ImageFormat::RG32Float: return TF::RG32Float;
        case ImageFormat::RGB32Float:
        case ImageFormat::RGBA32Float: return TF::RGBA32Float;
        case ImageFormat::BGR8:
        case ImageFormat::BGRA8: return srgb ? TF::BGRA8UnormSrgb : TF::BGRA8Unorm;
        case ImageFormat::R16Uint: return TF::R16Uint;
        }
        // Reached by a value that matches no case. The switch has no default, so compilers can
        // warn when a new enumerator is left out.
        return TF::Undefined;
    }

    u32 TexelBytes(u32 textureFormat)
    {
        // Takes a raw number, so the range is checked before the cast; 0 and 46, for example, both
        // answer 0.
        if (textureFormat < 1 || textureFormat > 45)
            return 0;
        return rhi::FormatBytesPerPixel(static_cast<rhi::TextureFormat>(textureFormat));
    }

    u64 MipLevelByteSize(const TextureExtent& extent, u32 level)
    {
        // Shifting a 32-bit value by 32 or more is undefined in C++, so such levels are set to 0
        // and then raised to 1 below. Level 7 of 256 x 64 gives 2 x 0, which becomes 2 x 1: 8
        // bytes per layer at 4 bytes per texel.
        u32 w = level < 32 ? extent.width >> level : 0;
        u32 h = level < 32 ? extent.height >> level : 0;
        w = w == 0 ? 1 : w;
        h = h == 0 ? 1 : h;
        u64 layers = extent.layerCount;
        if (rhi::IsCompressedFormat(extent.format))
        {
            u32 bh = rhi::FormatBlockHeight(extent.format);
            // Rounds up to whole block rows: a level 2 texels high with blocks 4 high still takes
            // (2 + 3) / 4 = 1 row.
            u64 blockRows = (static_cast<u64>(h) + bh - 1) / bh;
            return rhi::CompressedRowBytes(extent.format, w) * blockRows * layers;
        }
        // The first factor is widened, so the whole product is computed in 64 bits.
        return static_cast<u64>(TexelBytes(static_cast<u32>(extent.format))) * w * h * layers;
    }

    namespace
    {
        TextureData Make(const u8* data, u64 byteCount, u32 width, u32 height, u32 layers, u32 levels,
                         rhi::TextureFormat format)
        {
            TextureData result;
            result.data = data;
            result.byteCount = byteCount;
            result.width = width;
            result.height = height;
            result.layers = layers;
            result.levels = levels;
            result.format = format;
            return result;
        }

        // Turns a signed image size into an unsigned one; a negative value becomes 0 instead of
        // wrapping to a huge number.
        u32 Extent(i32 value) { return value > 0 ? static_cast<u32>(value) : 0; }
    } // namespace

    TextureData TextureData2D(const u8* data, u64 byteCount, u32 width, u32 height, rhi::TextureFormat format)
    {
        return Make(data, byteCount, width, height, 1, 1, format);
    }

    TextureData TextureDataVolume(const u8* data, u64 byteCount, u32 width, u32 height, u32 depth,
                                  rhi::TextureFormat format)
    {
        // Depth slices are stored in the layer count.
        return Make(data, byteCount, width, height, depth, 1, format);
    }

    TextureData TextureDataWithLevels(const u8* data, u64 byteCount, u32 width, u32 height, u32 levels,
                                      rhi::TextureFormat format)
    {
        return Make(data, byteCount, width, height, 1, levels, format);
    }

    TextureData TextureDataCube(const u8* data, u64 byteCount, u32 size, rhi::TextureFormat format)
    {
        // Six square faces with a single level each.
        return Make(data, byteCount, size, size, 6, 1, format);
    }

    TextureData TextureDataOf(const ImageBuffer& image)
    {
        core::Span<const u8> pixels = image.Pixels();
        return TextureData2D(pixels.Data(), pixels.Size(), Extent(image.Width()), Extent(image.Height()),
                             TextureFormatOf(image.Format(), image.ColorSpace()));
    }
} // namespace assets
