/*
 * Holds an image as one packed byte array, row after row, and builds test patterns and normal maps
 * on top of it. Colours travel between methods as a u32 with red in the lowest byte and alpha in
 * the highest, and GetPixel and SetPixel translate between that and the byte order of the format.
 * Width, height and format must be set before the array is sized, because ByteSize is worked out
 * from them. Apart from the solid fills, the generators compute one colour or normal per pixel and
 * write it through SetPixel, normals passing through EncodeNormal first.
 */
#include "Assets/PixelImage.h"

#include <cstring>

namespace assets
{
    namespace
    {
        using core::Float3;
        using core::Math;

        // The answer of GetPixel when there is no pixel to read: alpha 255 in the top byte, the
        // three colours 0.
        constexpr u32 kOpaqueBlack = 0xFF000000u;

        // Each argument is masked to 8 bits, so a larger value wraps instead of spilling into its
        // neighbour. Pack(0x80, 0x80, 0xFF, 0xFF) gives 0xFFFF8080.
        u32 Pack(u32 r, u32 g, u32 b, u32 a)
        {
            return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16) | ((a & 0xFF) << 24);
        }
        // The inverse of Pack for one channel: index 0 is red and 3 is alpha. The index must stay
        // below 4, since a shift by 32 or more is undefined for a u32.
        u8 Channel(u32 color, u32 index) { return static_cast<u8>(color >> (index * 8)); }

        // Truncates toward zero into 0..255; a NaN counts as 0 so no float reaches an integer unchecked.
        u32 TruncByte(f32 value)
        {
            // Written as a negated comparison because every comparison with a NaN is false, so a
            // NaN takes this exit together with zero and the negatives.
            if (!(value > 0.0f))
                return 0;
            if (value >= 255.0f)
                return 255;
            return static_cast<u32>(value);
        }

        // Truncates toward zero, clamped to the i64 range; a NaN gives 0.
        i64 TruncInt(f32 value)
        {
            if (value != value)
                return 0;
            // The limit 9.2e18 lies just below 2^63 (about 9.223e18), so the cast back to i64 is
            // always defined.
            if (value >= 9.2e18f)
                return static_cast<i64>(9.2e18f);
            if (value <= -9.2e18f)
                return -static_cast<i64>(9.2e18f);
            return static_cast<i64>(value);
        }

        // IEEE 754 binary16 to binary32, subnormals, infinities and NaN included.
        f32 HalfToFloat(u16 half)
        {
            // Moves the sign from bit 15 to bit 31, where it is OR-ed into each of the results
            // below, signed zero included.
            u32 sign = static_cast<u32>(half & 0x8000u) << 16;
            u32 exponent = (half >> 10) & 0x1Fu;
            u32 mantissa = half & 0x3FFu;
            u32 bits;
            if (exponent == 0)
            {
                if (mantissa == 0)
                    bits = sign;
                else
                {
                    // Subnormal: shift the mantissa up until its leading bit is the implicit one.
                    u32 e = 113;
                    // Ends because the mantissa is not zero here. For the smallest subnormal,
                    // 0x0001, ten shifts reach 0x400 and e falls from 113 to 103, which gives
                    // 2^(103 - 127) = 2^-24.
                    while ((mantissa & 0x400u) == 0)
                    {
                        mantissa <<= 1;
                        --e;
                    }
                    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
                }
            }
            else if (exponent == 31)
                bits = sign | 0x7F800000u | (mantissa << 13);
            else
                bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
            // The exponent bias changes from 15 to 127, hence the 112 added above: 0x3C00 has
            // exponent 15, becomes 127 << 23 = 0x3F800000, and that is 1.0. The bits are copied
            // with memcpy because reading them through a pointer of another type would break the
            // aliasing rules.
            f32 result;
            std::memcpy(&result, &bits, sizeof(result));
            return result;
        }

        // Reads two bytes, low byte first, so p needs no alignment. Values above 1 are cut to 1,
        // and the added 0.5 turns truncation into rounding to nearest: 0.5 becomes 127.5 + 0.5 =
        // 128.
        u32 HalfToByte(const u8* p)
        {
            u16 half = static_cast<u16>(p[0] | (p[1] << 8));
            f32 value = Math::Clamp(HalfToFloat(half), 0.0f, 1.0f);
            return TruncByte(value * 255.0f + 0.5f);
        }

        // Image sizes are kept signed, so a u32 above the i32 maximum is held at that maximum
        // instead of turning negative.
        i32 ClampSize(u32 size) { return size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<i32>(size); }
    } // namespace

    PixelImage::PixelImage(i32 width, i32 height, ImageFormat format, core::Span<const u8> initial)
        : m_width(width), m_height(height), m_format(format)
    {
        // ByteSize reads the three members set in the initializer list. The initial bytes are used
        // only when they cover the whole image; a shorter span is ignored here, whereas Reset
        // copies what there is and fills up with zeros.
        u64 size = ByteSize();
        m_bytes.Resize(static_cast<usize>(size));
        if (initial.Data() != nullptr && initial.Size() >= size && size != 0)
            std::memcpy(m_bytes.Data(), initial.Data(), static_cast<usize>(size));
    }

    PixelImage::PixelImage(const PixelImage& other)
        : ImageBuffer(other), m_width(other.m_width), m_height(other.m_height), m_format(other.m_format),
          m_colorSpace(other.m_colorSpace), m_bytes(other.m_bytes)
    {
    }

    PixelImage::PixelImage(PixelImage&& other) noexcept
        : ImageBuffer(std::move(other)), m_width(other.m_width), m_height(other.m_height), m_format(other.m_format),
          m_colorSpace(other.m_colorSpace), m_bytes(std::move(other.m_bytes))
    {
    }

    // Starts from a 0 x 0 image and lets Reset do the sizing and copying, so a source with too few
    // pixel bytes ends in zeros. The colour space is set separately because Reset does not touch
    // it.
    PixelImage PixelImage::FromImage(const ImageBuffer& image)
    {
        PixelImage result(0, 0, image.Format());
        result.Reset(image.Width(), image.Height(), image.Format(), image.Pixels());
        result.SetColorSpace(image.ColorSpace());
        return result;
    }

    // A negative side counts as 0, which makes the image empty. The product is taken in 64 bits,
    // since 65536 x 65536 already overflows 32.
    u64 PixelImage::PixelCount() const
    {
        u64 w = m_width > 0 ? static_cast<u64>(m_width) : 0;
        u64 h = m_height > 0 ? static_cast<u64>(m_height) : 0;
        return w * h;
    }

    u64 PixelImage::ByteSize() const { return PixelCount() * BytesPerPixel(); }

    // Does no range check: a negative coordinate would wrap to a huge offset, so callers test x
    // and y first. With three bytes per pixel and a width of 4, pixel (1, 2) starts at 3 * (1 + 2
    // * 4) = 27.
    u64 PixelImage::ByteOffset(i32 x, i32 y) const
    {
        return static_cast<u64>(BytesPerPixel()) *
               (static_cast<u64>(x) + static_cast<u64>(y) * static_cast<u64>(m_width));
    }

    // Replaces size, format and contents together. The span has to stay valid across the Resize
    // below, so it must not view this image's own bytes.
    void PixelImage::Reset(i32 width, i32 height, ImageFormat format, core::Span<const u8> bytes)
    {
        m_width = width;
        m_height = height;
        m_format = format;
        usize size = static_cast<usize>(ByteSize());
        m_bytes.Resize(size);
        // Copies the smaller of the two sizes: for a 12-byte image and 5 given bytes, 5 are copied
        // and 7 set to 0. Surplus input is dropped, and a null span leaves the whole image zero.
        usize copied = bytes.Data() != nullptr ? (bytes.Size() < size ? bytes.Size() : size) : 0;
        if (copied != 0)
            std::memcpy(m_bytes.Data(), bytes.Data(), copied);
        if (size > copied)
            std::memset(m_bytes.Data() + copied, 0, size - copied);
    }

    void PixelImage::SetPixel(i32 x, i32 y, u32 color)
    {
        // Writes outside the image are dropped, so callers may draw across an edge without
        // clipping.
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return;
        u8* p = m_bytes.Data() + ByteOffset(x, y);
        u8 r = Channel(color, 0), g = Channel(color, 1), b = Channel(color, 2), a = Channel(color, 3);
        switch (m_format)
        {
        // A single-channel image stores the plain mean of red, green and blue. The u8 values are
        // summed as int, so 255 * 3 = 765 does not wrap; (30, 60, 91) gives 181 / 3 = 60.
        case ImageFormat::R8: p[0] = static_cast<u8>((r + g + b) / 3); break;
        case ImageFormat::RGB8: p[0] = r; p[1] = g; p[2] = b; break;
        case ImageFormat::RGBA8: p[0] = r; p[1] = g; p[2] = b; p[3] = a; break;
        case ImageFormat::BGR8: p[0] = b; p[1] = g; p[2] = r; break;
        case ImageFormat::BGRA8: p[0] = b; p[1] = g; p[2] = r; p[3] = a; break;
        default: break;
        }
    }

    u32 PixelImage::GetPixel(i32 x, i32 y) const
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return kOpaqueBlack;
        const u8* p = m_bytes.Data() + ByteOffset(x, y);
        switch (m_format)
        {
        // Grey is repeated in all three colours, and formats without an alpha channel read as
        // opaque.
        case ImageFormat::R8: return Pack(p[0], p[0], p[0], 255);
        case ImageFormat::RGB8: return Pack(p[0], p[1], p[2], 255);
        case ImageFormat::RGBA8: return Pack(p[0], p[1], p[2], p[3]);
        case ImageFormat::RGBA16Float:
            // Each half float takes two bytes, so the channels start at 0, 2, 4 and 6. Values
            // outside 0..1 are lost in the 8-bit result.
            return Pack(HalfToByte(p), HalfToByte(p + 2), HalfToByte(p + 4), HalfToByte(p + 6));
        case ImageFormat::BGR8: return Pack(p[2], p[1], p[0], 255);
        case ImageFormat::BGRA8: return Pack(p[2], p[1], p[0], p[3]);
        default: return kOpaqueBlack;
        }
    }

    // Builds the bytes of one pixel once, in the order SetPixel would write them, and then repeats
    // them over the array without looking at coordinates.
    void PixelImage::Fill(u32 color)
    {
        u8 r = Channel(color, 0), g = Channel(color, 1), b = Channel(color, 2), a = Channel(color, 3);
        u8 pattern[4];
        u32 count = 0;
        switch (m_format)
        {
        case ImageFormat::R8: pattern[0] = static_cast<u8>((r + g + b) / 3); count = 1; break;
        case ImageFormat::RG8: pattern[0] = r; pattern[1] = g; count = 2; break;
        case ImageFormat::RGB8: pattern[0] = r; pattern[1] = g; pattern[2] = b; count = 3; break;
        case ImageFormat::RGBA8: pattern[0] = r; pattern[1] = g; pattern[2] = b; pattern[3] = a; count = 4; break;
        case ImageFormat::BGR8: pattern[0] = b; pattern[1] = g; pattern[2] = r; count = 3; break;
        case ImageFormat::BGRA8: pattern[0] = b; pattern[1] = g; pattern[2] = r; pattern[3] = a; count = 4; break;
        // Leaving here also protects the loop below, which would never advance with a count of 0.
        default: return;
        }
        u8* p = m_bytes.Data();
        // The test on i + count keeps the last copy inside the array: with 10 bytes and a 3-byte
        // pattern it writes at 0, 3 and 6 and leaves byte 9 alone.
        for (usize i = 0, n = m_bytes.Size(); i + count <= n; i += count)
            std::memcpy(p + i, pattern, count);
    }

    void PixelImage::Clear()
    {
        if (m_bytes.Size() != 0)
            std::memset(m_bytes.Data(), 0, m_bytes.Size());
    }

    // The same format gives a full copy, colour space included. Any other goes pixel by pixel
    // through the packed 8-bit colour, so half-float sources are clamped to 0..1 and reduced to
    // 256 steps.
    PixelImage PixelImage::ConvertTo(ImageFormat format) const
    {
        if (format == m_format)
            return PixelImage(*this);
        PixelImage result(m_width, m_height, format);
        for (i32 y = 0; y < m_height; ++y)
            for (i32 x = 0; x < m_width; ++x)
                result.SetPixel(x, y, GetPixel(x, y));
        return result;
    }

    void PixelImage::FlipHorizontal()
    {
        u32 bpp = BytesPerPixel();
        // Holds one pixel during a swap, so BytesPerPixel must not exceed 16.
        u8 temp[16];
        // Each pixel of the left half trades places with its mirror. At width 5, columns 0 and 4
        // then 1 and 3 are swapped, and column 2 stays.
        for (i32 y = 0; y < m_height; ++y)
            for (i32 j = 0; j < m_width / 2; ++j)
            {
                u8* a = m_bytes.Data() + ByteOffset(j, y);
                u8* b = m_bytes.Data() + ByteOffset(m_width - 1 - j, y);
                std::memcpy(temp, a, bpp);
                std::memcpy(a, b, bpp);
                std::memcpy(b, temp, bpp);
            }
    }

    void PixelImage::FlipVertical()
    {
        usize row = static_cast<usize>(m_width > 0 ? m_width : 0) * BytesPerPixel();
        if (row == 0)
            return;
        // One spare row is allocated for all the swaps. Rows lie back to back without padding, so
        // each can be moved as a single block, and the middle row of an odd height stays put.
        core::Array<u8> temp;
        temp.Resize(row);
        for (i32 i = 0; i < m_height / 2; ++i)
        {
            u8* a = m_bytes.Data() + static_cast<usize>(i) * row;
            u8* b = m_bytes.Data() + static_cast<usize>(m_height - 1 - i) * row;
            std::memcpy(temp.Data(), a, row);
            std::memcpy(a, b, row);
            std::memcpy(b, temp.Data(), row);
        }
    }

    // Fill runs on the clamped size; the other generators loop over the clamped members too, not
    // over the arguments.
    PixelImage PixelImage::Solid(u32 width, u32 height, u32 color, ImageFormat format)
    {
        PixelImage image(ClampSize(width), ClampSize(height), format);
        image.Fill(color);
        return image;
    }

    PixelImage PixelImage::FlatNormalMap(u32 width, u32 height, ImageFormat format)
    {
        // Red and green of 0x80 with blue 0xFF stand for a normal along +z. EncodeNormal truncates
        // 127.5 to 127 for the same normal, so its maps differ from this one by one step in red
        // and green.
        return Solid(width, height, 0xFFFF8080u, format);
    }

    PixelImage PixelImage::Checker(u32 size, u32 colorA, u32 colorB, u32 cellSize, ImageFormat format)
    {
        // A cell size of 0 would divide by zero below, so it counts as 1.
        u32 cell = cellSize == 0 ? 1 : cellSize;
        PixelImage image(ClampSize(size), ClampSize(size), format);
        for (i32 y = 0; y < image.m_height; ++y)
            for (i32 x = 0; x < image.m_width; ++x)
            {
                // Adding the cell column and row flips the parity at every cell edge. With cells
                // of 8, pixel (8, 0) has sum 1 and takes colorB, while (8, 8) has sum 2 and takes
                // colorA.
                u32 sum = static_cast<u32>(x) / cell + static_cast<u32>(y) / cell;
                image.SetPixel(x, y, (sum & 1) != 0 ? colorB : colorA);
            }
        return image;
    }

    PixelImage PixelImage::VerticalGradient(u32 width, u32 height, u32 top, u32 bottom, ImageFormat format)
    {
        PixelImage image(ClampSize(width), ClampSize(height), format);
        // Dividing by height - 1 makes the last row exactly the bottom colour. A height of 1
        // divides by 1 instead of 0 and shows the top colour.
        f32 last = static_cast<f32>(height > 1 ? height - 1 : 1);
        for (i32 y = 0; y < image.m_height; ++y)
        {
            f32 t = static_cast<f32>(y) / last;
            u32 bytes[4];
            for (u32 c = 0; c < 4; ++c)
            {
                f32 from = Channel(top, c), to = Channel(bottom, c);
                // Works in floats, so a channel may fall as well as rise, and alpha is blended
                // like the colours. From 0 to 255 over 5 rows, row 2 has t = 0.5 and gives 127.5,
                // cut to 127.
                bytes[c] = TruncByte((to - from) * t + from);
            }
            u32 color = Pack(bytes[0], bytes[1], bytes[2], bytes[3]);
            for (i32 x = 0; x < image.m_width; ++x)
                image.SetPixel(x, y, color);
        }
        return image;
    }

    PixelImage PixelImage::NoiseNormalMap(u32 width, u32 height, f32 frequency, f32 amplitude, u32 seed,
                                          ImageFormat format)
    {
        PixelImage image(ClampSize(width), ClampSize(height), format);
        i32 w = image.m_width, h = image.m_height;
        // The heights are all computed first, because the normal of a pixel needs its neighbours
        // on both sides, including those not yet visited.
        core::Array<f32> field;
        field.Resize(static_cast<usize>(image.PixelCount()));
        for (i32 y = 0; y < h; ++y)
            for (i32 x = 0; x < w; ++x)
            {
                f32 sum = 0.0f;
                f32 f = frequency, a = amplitude;
                // Sums four octaves, each at twice the frequency and half the amplitude of the one
                // before.
                for (u32 o = 0; o < 4; ++o)
                {
                    f32 px = static_cast<f32>(x) * f, py = static_cast<f32>(y) * f;
                    i64 ix = TruncInt(px), iy = TruncInt(py);
                    f32 fx = px - static_cast<f32>(ix), fy = py - static_cast<f32>(iy);
                    // Numbers the lattice points with 1000 per row, so + 1 is the neighbour in x
                    // and + 1000 the one in y. Each octave starts 10 rows further on: octave 1 at
                    // (3, 2) gives (10 + 2) * 1000 + 3 = 12003. Unsigned arithmetic lets large
                    // values wrap.
                    u32 m = (10u * o + static_cast<u32>(iy)) * 1000u + static_cast<u32>(ix);
                    f32 c00 = LatticeNoise(seed + m), c10 = LatticeNoise(seed + m + 1);
                    f32 c01 = LatticeNoise(seed + m + 1000), c11 = LatticeNoise(seed + m + 1001);
                    // Smoothstep weights have zero slope at 0 and 1, so no creases show along the
                    // lattice lines. A fraction of 0.25 becomes (3 - 0.5) * 0.0625 = 0.15625.
                    f32 sx = (3.0f - 2.0f * fx) * fx * fx, sy = (3.0f - 2.0f * fy) * fy * fy;
                    f32 value = Math::Lerp(Math::Lerp(c00, c10, sx), Math::Lerp(c01, c11, sx), sy);
                    sum += a * value;
                    f *= 2.0f;
                    a *= 0.5f;
                }
                field[static_cast<usize>(y) * static_cast<usize>(w) + static_cast<usize>(x)] = sum;
            }
        auto at = [&](i32 x, i32 y) { return field[static_cast<usize>(y) * static_cast<usize>(w) + static_cast<usize>(x)]; };
        for (i32 y = 0; y < h; ++y)
            for (i32 x = 0; x < w; ++x)
            {
                // Neighbours are held inside the image. On a border the difference spans one pixel
                // instead of two, and with a width of 1 both are pixel 0, which gives no slope.
                i32 l = x - 1 > 0 ? x - 1 : 0, r = x + 1 < w - 1 ? x + 1 : w - 1;
                i32 u = y - 1 > 0 ? y - 1 : 0, d = y + 1 < h - 1 ? y + 1 : h - 1;
                Float3 n = Float3::Normalized({-(at(r, y) - at(l, y)) * 8.0f, -(at(x, d) - at(x, u)) * 8.0f, 1.0f});
                image.SetPixel(x, y, EncodeNormal(n));
            }
        return image;
    }

    PixelImage PixelImage::WaveNormalMap(u32 width, u32 height, f32 frequencyX, f32 frequencyY, f32 amplitude,
                                         ImageFormat format)
    {
        PixelImage image(ClampSize(width), ClampSize(height), format);
        f32 fw = static_cast<f32>(width), fh = static_cast<f32>(height);
        // The height is a formula and not a table, so it can be evaluated one step past the right
        // and bottom edges, as the forward differences below do. A frequencyX of 2 makes one full
        // sine period across the width.
        auto heightAt = [&](i32 x, i32 y) {
            return amplitude * (Math::Sin(core::kPi * frequencyX * static_cast<f32>(x) / fw) +
                                0.7f * Math::Sin(core::kPi * frequencyY * static_cast<f32>(y) / fh));
        };
        for (i32 y = 0; y < image.m_height; ++y)
            for (i32 x = 0; x < image.m_width; ++x)
            {
                f32 h = heightAt(x, y);
                Float3 n = Float3::Normalized(
                    {-(heightAt(x + 1, y) - h) * 20.0f, -(heightAt(x, y + 1) - h) * 20.0f, 1.0f});
                image.SetPixel(x, y, EncodeNormal(n));
            }
        return image;
    }

    PixelImage PixelImage::DentNormalMap(u32 width, u32 height, f32 strength, f32 exponent, ImageFormat format)
    {
        PixelImage image(ClampSize(width), ClampSize(height), format);
        f32 cx = static_cast<f32>(width) * 0.5f, cy = static_cast<f32>(height) * 0.5f;
        // The dent reaches 0.4 of the shorter side from the centre: 100 x 50 gives a radius of 20.
        // Pixels outside keep the straight normal.
        f32 radius = static_cast<f32>(width < height ? width : height) * 0.4f;
        for (i32 y = 0; y < image.m_height; ++y)
            for (i32 x = 0; x < image.m_width; ++x)
            {
                f32 dx = static_cast<f32>(x) - cx, dy = static_cast<f32>(y) - cy;
                f32 r = Math::Sqrt(dx * dx + dy * dy);
                Float3 n(0.0f, 0.0f, 1.0f);
                // The lower limit avoids dividing by r at the very centre, and the upper one keeps
                // the base of the power above 0.
                if (radius > r && r > 0.001f)
                {
                    // This is the slope of (1 - r / radius)^exponent, scaled by 3 * strength. With
                    // a positive strength and exponent it is negative, so the normals lean towards
                    // the centre.
                    f32 s = Math::Pow(1.0f - r / radius, exponent - 1.0f) * -exponent * strength * 3.0f / radius;
                    n = Float3::Normalized({dx / r * s, dy / r * s, 1.0f});
                }
                image.SetPixel(x, y, EncodeNormal(n));
            }
        return image;
    }

    PixelImage PixelImage::TestNormalMap(u32 width, u32 height, ImageFormat format)
    {
        PixelImage image(ClampSize(width), ClampSize(height), format);
        for (i32 y = 0; y < image.m_height; ++y)
            for (i32 x = 0; x < image.m_width; ++x)
            {
                f32 u = static_cast<f32>(x) / static_cast<f32>(width);
                f32 v = static_cast<f32>(y) / static_cast<f32>(height);
                Float3 n(0.0f, 0.0f, 1.0f);
                // The quarter where u and v are both below 0.5 stays flat. The next one has four
                // waves along x, since sin(16 * pi * u) repeats every 1/8, and the one after has
                // the same along y.
                if (u >= 0.5f && v < 0.5f)
                    n = Float3::Normalized({0.5f * Math::Sin(16.0f * core::kPi * u), 0.0f, 1.0f});
                else if (u < 0.5f && v >= 0.5f)
                    n = Float3::Normalized({0.0f, 0.5f * Math::Sin(16.0f * core::kPi * v), 1.0f});
                else if (u >= 0.5f && v >= 0.5f)
                {
                    f32 du = u - 0.75f, dv = v - 0.75f;
                    // The last quarter holds a disc of radius 0.2 around (0.75, 0.75), whose
                    // normals all lean outward by the same amount.
                    if (Math::Sqrt(du * du + dv * dv) < 0.2f)
                    {
                        f32 angle = Math::Atan2(dv, du);
                        n = Float3::Normalized({0.3f * Math::Cos(angle), 0.3f * Math::Sin(angle), 1.0f});
                    }
                }
                image.SetPixel(x, y, EncodeNormal(n));
            }
        return image;
    }

    PixelImage PixelImage::BrickNormalMap(u32 width, u32 height, u32 columns, u32 rows, f32 depth,
                                          ImageFormat format)
    {
        PixelImage image(ClampSize(width), ClampSize(height), format);
        u32 w = static_cast<u32>(image.m_width), h = static_cast<u32>(image.m_height);
        // The counts are limited to between 1 and the image size, so that a brick is at least one
        // pixel wide and high and the divisions and remainders below have no zero divisor.
        u32 cols = columns < w ? columns : w;
        u32 rws = rows < h ? rows : h;
        cols = cols == 0 ? 1 : cols;
        rws = rws == 0 ? 1 : rws;
        u32 bw = w / cols, bh = h / rws;
        bw = bw == 0 ? 1 : bw;
        bh = bh == 0 ? 1 : bh;
        // The border is a sixteenth of the brick width but at least 2 pixels: a width of 64 gives
        // 4.
        u32 border = bw / 16 > 2 ? bw / 16 : 2;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
            {
                u32 brickRow = y / bh, yl = y % bh;
                // Odd rows are shifted by half a brick and wrap at the image edge. With w = 64 and
                // bw = 16, x = 60 becomes 68 % 64 = 4.
                u32 shifted = (brickRow & 1) != 0 ? (x + bw / 2) % w : x;
                u32 xl = shifted % bw;
                bool mortar = yl < border || yl + border >= bh || xl < border || xl + border >= bw;
                f32 z = mortar ? 1.0f - 2.0f * depth
                               : 1.0f + 0.1f * Math::Sin(0.15f * static_cast<f32>(yl)) *
                                            Math::Sin(0.2f * static_cast<f32>(xl));
                image.SetPixel(static_cast<i32>(x), static_cast<i32>(y),
                               EncodeNormal(Float3::Normalized({0.0f, 0.0f, z})));
            }
        return image;
    }

    // Maps each component from -1..1 to 0..255 by truncation: -1 gives 0, 0 gives 127 and 1 gives
    // 255. TruncByte also catches values outside that range.
    u32 EncodeNormal(core::Float3 normal)
    {
        auto e = [](f32 c) { return TruncByte((c * 0.5f + 0.5f) * 255.0f); };
        return Pack(e(normal.x), e(normal.y), e(normal.z), 255);
    }

    // Tilts the normal away from rising ground: left 0, right 1 and strength 1 give (-1, 0, 1)
    // before normalizing.
    core::Float3 NormalFromHeights(f32 left, f32 right, f32 down, f32 up, f32 strength)
    {
        return Float3::Normalized({-(right - left) * strength, -(up - down) * strength, 1.0f});
    }

    // A hash and not a generator with state: the same n always gives the same value, which is what
    // lets neighbouring cells agree on their shared corners.
    f32 LatticeNoise(u32 n)
    {
        n = n * 1103515245u + 12345u;
        n ^= n >> 16;
        n *= 0x85EBCA6Bu;
        n ^= n >> 13;
        // Keeping 31 bits makes the fraction run from 0 to 1, and the last line spreads it over
        // -1..1.
        n &= 0x7FFFFFFFu;
        return static_cast<f32>(n) * (1.0f / 2147483648.0f) * 2.0f - 1.0f;
    }
} // namespace assets
