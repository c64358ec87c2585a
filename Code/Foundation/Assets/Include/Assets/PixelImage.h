#pragma once
// PixelImage: a tightly packed CPU image with per-pixel access, conversion, mirroring and
// generators of sample images and normal maps; and the normal-map helpers they use.

#include "Assets/ImageBuffer.h"
#include "Core/Math/Vector.h"

namespace assets
{
    // An image owning width x height x BytesPerPixel bytes from the default allocator, rows packed.
    // Colours are packed u32: byte 0 red, 1 green, 2 blue, 3 alpha.
    class PixelImage final : public ImageBuffer
    {
    public:
        // Zero-filled; the first ByteSize initial bytes are copied in only when there are that many.
        PixelImage(i32 width, i32 height, ImageFormat format, core::Span<const u8> initial = {});
        PixelImage(const PixelImage& other);
        PixelImage(PixelImage&& other) noexcept;
        PixelImage& operator=(const PixelImage&) = default;
        PixelImage& operator=(PixelImage&&) noexcept = default;

        i32 Width() const override { return m_width; }
        i32 Height() const override { return m_height; }
        ImageFormat Format() const override { return m_format; }
        core::Span<const u8> Pixels() const override { return m_bytes.AsSpan(); }
        u32 ColorSpace() const override { return m_colorSpace; }
        void SetColorSpace(u32 colorSpace) { m_colorSpace = colorSpace; }
        // Writable pixel bytes.
        core::Span<u8> MutablePixels() { return m_bytes.AsSpan(); }

        // A copy of any image: at most its stored bytes are read, the rest stays zero.
        static PixelImage FromImage(const ImageBuffer& image);

        // New size and format; copies min(bytes, ByteSize) bytes and zeroes the rest.
        void Reset(i32 width, i32 height, ImageFormat format, core::Span<const u8> bytes);

        static u32 BytesPerPixel(ImageFormat format) { return ImageFormatBytesPerPixel(format); }
        static bool HasAlpha(ImageFormat format) { return ImageFormatHasAlpha(format); }
        u32 BytesPerPixel() const { return BytesPerPixel(m_format); }
        u32 ChannelCount() const { return ImageFormatChannelCount(m_format); }
        bool HasAlpha() const { return HasAlpha(m_format); }
        u64 ByteSize() const;
        u64 PixelCount() const;
        u64 ByteOffset(i32 x, i32 y) const;

        // Ignores coordinates outside the image and formats it does not write.
        void SetPixel(i32 x, i32 y, u32 color);
        // Opaque black outside the image and for formats it does not read.
        u32 GetPixel(i32 x, i32 y) const;
        void Fill(u32 color);
        // Every byte to 0.
        void Clear();
        // A new image; every conversion to another format passes through 8-bit RGBA.
        PixelImage ConvertTo(ImageFormat format) const;
        void FlipHorizontal();
        void FlipVertical();

        static PixelImage Solid(u32 width, u32 height, u32 color, ImageFormat format);
        // Filled with (128, 128, 255, 255).
        static PixelImage FlatNormalMap(u32 width, u32 height, ImageFormat format);
        // size x size; a cell size of 0 counts as 1.
        static PixelImage Checker(u32 size, u32 colorA, u32 colorB, u32 cellSize, ImageFormat format);
        static PixelImage VerticalGradient(u32 width, u32 height, u32 top, u32 bottom, ImageFormat format);
        static PixelImage NoiseNormalMap(u32 width, u32 height, f32 frequency, f32 amplitude, u32 seed,
                                         ImageFormat format);
        static PixelImage WaveNormalMap(u32 width, u32 height, f32 frequencyX, f32 frequencyY, f32 amplitude,
                                        ImageFormat format);
        static PixelImage DentNormalMap(u32 width, u32 height, f32 strength, f32 exponent, ImageFormat format);
        static PixelImage TestNormalMap(u32 width, u32 height, ImageFormat format);
        // Columns and rows are clamped to 1..width and 1..height. The shading is flat: brick faces
        // are (0, 0, 1); mortar is (0, 0, 1) below depth 0.5, the zero vector at 0.5 and (0, 0, -1)
        // above.
        static PixelImage BrickNormalMap(u32 width, u32 height, u32 columns, u32 rows, f32 depth,
                                         ImageFormat format);

        i32 m_width;
        i32 m_height;
        ImageFormat m_format;
        u32 m_colorSpace = 0;
        core::Array<u8> m_bytes;
    };

    // The packed colour (e(x), e(y), e(z), 255), e(c) = (c * 0.5 + 0.5) * 255 truncated.
    u32 EncodeNormal(core::Float3 normal);
    // The normalised (-(right - left) * strength, -(up - down) * strength, 1).
    core::Float3 NormalFromHeights(f32 left, f32 right, f32 down, f32 up, f32 strength);
    // A hash of n mapped into [-1, 1).
    f32 LatticeNoise(u32 n);
} // namespace assets
