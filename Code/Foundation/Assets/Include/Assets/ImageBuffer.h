#pragma once
// CPU images: the abstract ImageBuffer, the format table, ImageBufferView (bytes owned elsewhere)
// and OwnedImageBuffer, an image that owns its pixel bytes.

#include "Core/Containers/Array.h"

namespace assets
{
    // Pixel formats of CPU images; the value is the stored format code.
    enum class ImageFormat : u32
    {
        R8 = 0,
        RG8 = 1,
        RGB8 = 2,
        RGBA8 = 3,
        R16Float = 4,
        RG16Float = 5,
        RGB16Float = 6,
        RGBA16Float = 7,
        R32Float = 8,
        RG32Float = 9,
        RGB32Float = 10,
        RGBA32Float = 11,
        BGR8 = 12,
        BGRA8 = 13,
        R16Uint = 14,
    };

    // Bytes of one pixel of the format; 4 for values outside the table.
    u32 ImageFormatBytesPerPixel(ImageFormat format);
    // Channels of one pixel of the format; 0 for values outside the table.
    u32 ImageFormatChannelCount(ImageFormat format);
    // True for RGBA8, RGBA16Float, RGBA32Float and BGRA8.
    bool ImageFormatHasAlpha(ImageFormat format);

    // A width x height grid of pixels. Every construction (copies and moves included) takes the
    // next process-wide id, starting at 1; assignment keeps the target's id.
    class ImageBuffer
    {
    public:
        ImageBuffer();
        ImageBuffer(const ImageBuffer&);
        ImageBuffer(ImageBuffer&&) noexcept;
        ImageBuffer& operator=(const ImageBuffer&) { return *this; }
        ImageBuffer& operator=(ImageBuffer&&) noexcept { return *this; }
        virtual ~ImageBuffer() = default;

        // The serial number of this image (texture caches key on it).
        u64 Id() const { return m_id; }
        virtual i32 Width() const = 0;
        virtual i32 Height() const = 0;
        virtual ImageFormat Format() const = 0;
        // Every pixel byte, read-only.
        virtual core::Span<const u8> Pixels() const = 0;
        // 0: 8-bit colour formats hold sRGB-encoded colour; anything else: linear data.
        virtual u32 ColorSpace() const = 0;

    private:
        u64 m_id;
    };

    // An image that owns its bytes; destroying it frees them through the array's allocator.
    class OwnedImageBuffer final : public ImageBuffer
    {
    public:
        // Takes the byte array over (the source is left empty with its allocator).
        OwnedImageBuffer(i32 width, i32 height, ImageFormat format, core::Array<u8>&& bytes, u32 colorSpace);
        // Copies the bytes into an array of exactly their length from the default allocator.
        OwnedImageBuffer(i32 width, i32 height, ImageFormat format, core::Span<const u8> bytes, u32 colorSpace);

        i32 Width() const override { return m_width; }
        i32 Height() const override { return m_height; }
        ImageFormat Format() const override { return m_format; }
        core::Span<const u8> Pixels() const override { return m_bytes.AsSpan(); }
        u32 ColorSpace() const override { return m_colorSpace; }

        i32 m_width;
        i32 m_height;
        ImageFormat m_format;
        u32 m_colorSpace;
        core::Array<u8> m_bytes;
    };

    // An image over bytes that somebody else owns; they must outlive the view.
    class ImageBufferView final : public ImageBuffer
    {
    public:
        ImageBufferView(i32 width, i32 height, ImageFormat format, const u8* data, usize byteCount, u32 colorSpace);
        // A placeholder with no bytes (for images whose pixels live on the device).
        ImageBufferView(i32 width, i32 height, ImageFormat format, u32 colorSpace);

        i32 Width() const override { return m_width; }
        i32 Height() const override { return m_height; }
        ImageFormat Format() const override { return m_format; }
        // Empty when the pointer is null, whatever the count.
        core::Span<const u8> Pixels() const override;
        u32 ColorSpace() const override { return m_colorSpace; }

        i32 m_width;
        i32 m_height;
        ImageFormat m_format;
        u32 m_colorSpace;
        core::Span<const u8> m_bytes;
    };
} // namespace assets
