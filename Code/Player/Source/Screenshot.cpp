/*
 * Saves a backbuffer as an image file in two steps with GPU work between them. A request arms the
 * capture, which records a copy into a CPU-readable buffer and remembers the layout of that copy.
 * Later the readback step maps the buffer, converts the pixels to tightly packed RGBA8, turns them
 * by the stored pre-rotation and hands them to the stb encoder. The GPU must have finished the
 * recorded copy before that second step runs. The command line options decide when a capture is
 * due and how the files are named.
 */
#include "Player/Screenshot.h"

#include "Core/Log.h"
#include "Core/Memory/Allocator.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Types.h"

#include <cmath>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace player
{
    namespace
    {
        // Formats travel through this code as plain u32, so the enumerators are cast once here and
        // can serve as switch labels.
        constexpr u32 kRgba8Unorm = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
        constexpr u32 kRgba8UnormSrgb = static_cast<u32>(rhi::TextureFormat::RGBA8UnormSrgb);
        constexpr u32 kBgra8Unorm = static_cast<u32>(rhi::TextureFormat::BGRA8Unorm);
        constexpr u32 kBgra8UnormSrgb = static_cast<u32>(rhi::TextureFormat::BGRA8UnormSrgb);
        constexpr u32 kRgba16Float = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
        constexpr u32 kCopySourceState = rhi::ResourceState::CopySrc;

        bool IsDigit(char c)
        {
            return c >= '0' && c <= '9';
        }

        f32 Clamp01(f32 v)
        {
            // NaN becomes 0 as well.
            return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        }

        // Expects v in 0..1, which Clamp01 ensures for the pixel conversion. Adding 0.5 rounds to
        // nearest instead of cutting off: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to
        // 255.
        u8 ToByte(f32 v)
        {
            return static_cast<u8>(static_cast<u32>(v * 255.0f + 0.5f));
        }

        // The sRGB transfer curve: a straight line near black, a power curve above it. Linear 0.5
        // becomes about 0.735, which ToByte stores as 188.
        f32 EncodeSrgb(f32 v)
        {
            if (v <= 0.0031308f)
                return 12.92f * v;
            return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
        }
    } // namespace

    // Reads digits up to the first other character, so "120abc" gives 120, while an empty text or
    // "abc" gives 0. Callers that need at least 1 must raise the 0 themselves.
    u32 ParseLeadingInteger(StringView text)
    {
        u64 value = 0;
        for (char c : text)
        {
            if (!IsDigit(c))
                break;
            value = value * 10 + static_cast<u64>(c - '0');
            // Clamping inside the loop, not after it, keeps value * 10 + 9 far below the u64 limit
            // however many digits follow.
            if (value > 0xFFFFFFFFull)
                value = 0xFFFFFFFFull;
        }
        return static_cast<u32>(value);
    }

    // Accepts digits with one decimal point and stops at anything else, a sign or a second point
    // included. "2.5s" gives 2 + 5 * 0.1 = 2.5, and "-1" gives 0.
    f32 ParseLeadingDecimal(StringView text)
    {
        f64 value = 0.0;
        // Doubles as the state of the parse: 0 means the point has not been seen, any other value
        // is the weight of the last place read.
        f64 scale = 0.0;
        for (char c : text)
        {
            if (c == '.' && scale == 0.0)
            {
                scale = 1.0;
                continue;
            }
            if (!IsDigit(c))
                break;
            if (scale == 0.0)
                value = value * 10.0 + static_cast<f64>(c - '0');
            else
            {
                scale *= 0.1;
                value += static_cast<f64>(c - '0') * scale;
            }
        }
        return static_cast<f32>(value);
    }

    // Options that are not given keep the values they had, and a repeated option overwrites the
    // earlier one.
    void ScreenshotOptions::Parse(i32 argc, char** argv)
    {
        for (i32 i = 1; i < argc; ++i)
        {
            if (argv[i] == nullptr)
                continue;
            StringView name(argv[i]);
            // The one option without a value, so it is matched before the check for a following
            // argument; otherwise it would be ignored at the end of the line.
            if (name == StringView("--screenshot-exit"))
            {
                exitAfter = true;
                continue;
            }
            if (i + 1 >= argc || argv[i + 1] == nullptr)
                continue;
            StringView value(argv[i + 1]);
            if (name == StringView("--screenshot"))
                path = WideString(value);
            else if (name == StringView("--screenshot-frame"))
            {
                frame = ParseLeadingInteger(value);
                // Text without leading digits also parses to 0, so both "0" and "abc" end up as
                // frame 1.
                if (frame == 0)
                    frame = 1;
            }
            else if (name == StringView("--screenshot-after"))
                afterSeconds = ParseLeadingDecimal(value);
            else if (name == StringView("--screenshot-count"))
            {
                count = ParseLeadingInteger(value);
                if (count == 0)
                    count = 1;
            }
        }
    }

    // A positive delay takes precedence over the frame number. The delay test stays true once the
    // time is reached, whereas the frame test holds for one counter value, so a caller that takes
    // several shots must keep its own count.
    bool ScreenshotOptions::IsDue(u64 frameCounter, f32 elapsed) const
    {
        if (afterSeconds > 0.0f)
            return elapsed >= afterSeconds;
        return frameCounter == frame;
    }

    // With a count above 1, puts the number before the extension: "out/shot.png" with n = 2
    // becomes "out/shot-2.png", and "out/shot" becomes "out/shot-2". With a single shot n is
    // ignored.
    WideString ScreenshotOptions::FileName(u32 n) const
    {
        if (count <= 1)
            return path;
        StringView text = path.View();
        usize dot = text.Size();
        for (usize i = text.Size(); i > 0; --i)
        {
            char c = text[i - 1];
            // A separator ends the search, so a dot in a folder name is not taken for the
            // extension: "v1.2/shot" becomes "v1.2/shot-2".
            if (c == '/' || c == '\\')
                break;
            if (c == '.')
            {
                dot = i - 1;
                break;
            }
        }
        return WideString::Format("{}-{}{}", text.SubStr(0, dot), n, text.SubStr(dot, text.Size() - dot));
    }

    // Also the list of supported formats: 0 means the format cannot be captured, and Capture
    // refuses it on that value. A format added here needs a matching branch in
    // ConvertScreenshotPixels, whose fallback copies four bytes unchanged.
    u32 ScreenshotBytesPerPixel(u32 format)
    {
        switch (format)
        {
        case kRgba8Unorm:
        case kRgba8UnormSrgb:
        case kBgra8Unorm:
        case kBgra8UnormSrgb:
            return 4;
        case kRgba16Float:
            return 8;
        default:
            return 0;
        }
    }

    // Widens an IEEE half to a single by moving the bit fields and changing the exponent bias from
    // 15 to 127. 0x3C00 has exponent 15, which becomes 127, and so gives 1.0.
    f32 HalfToFloat(u16 half)
    {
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
                // Subnormal: normalise into single precision.
                exponent = 127 - 15 + 1;
                // Shifts until the implicit leading bit appears, lowering the exponent once per
                // shift. For 0x0001 that takes ten shifts, 113 - 10 = 103, which is 2^-24, the
                // smallest half above zero.
                while ((mantissa & 0x400u) == 0)
                {
                    mantissa <<= 1;
                    --exponent;
                }
                mantissa &= 0x3FFu;
                bits = sign | (exponent << 23) | (mantissa << 13);
            }
        }
        else if (exponent == 0x1F)
            bits = sign | 0x7F800000u | (mantissa << 13);
        else
            bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
        f32 value;
        // Copying the bytes reinterprets the bits without breaking the aliasing rules.
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // Reads rows that lie rowPitch bytes apart and writes them without padding, so out must hold
    // width * height * 4 bytes. The format must be one for which ScreenshotBytesPerPixel is not 0.
    // The 8-bit formats keep their stored values, sRGB or not; BGRA just has its red and blue
    // swapped.
    void ConvertScreenshotPixels(u32 format, const u8* source, u32 rowPitch, u32 width, u32 height, u8* out)
    {
        u32 bytes = ScreenshotBytesPerPixel(format);
        for (u32 y = 0; y < height; ++y)
        {
            const u8* row = source + static_cast<usize>(y) * rowPitch;
            for (u32 x = 0; x < width; ++x)
            {
                const u8* in = row + static_cast<usize>(x) * bytes;
                u8* pixel = out + (static_cast<usize>(y) * width + x) * 4;
                if (format == kBgra8Unorm || format == kBgra8UnormSrgb)
                {
                    pixel[0] = in[2];
                    pixel[1] = in[1];
                    pixel[2] = in[0];
                    pixel[3] = in[3];
                }
                else if (format == kRgba16Float)
                {
                    for (u32 c = 0; c < 4; ++c)
                    {
                        u16 half;
                        // The source is a plain byte pointer, so the half is copied out rather
                        // than read through a cast pointer.
                        std::memcpy(&half, in + c * 2, sizeof(half));
                        f32 v = Clamp01(HalfToFloat(half));
                        // Float colour is taken as linear and encoded to sRGB after clamping, so
                        // anything brighter than 1 becomes white. Alpha is coverage, not colour,
                        // and stays linear.
                        pixel[c] = ToByte(c < 3 ? EncodeSrgb(v) : v);
                    }
                }
                else
                    std::memcpy(pixel, in, 4);
            }
        }
    }

    // Walks the output and looks up the source pixel for each position, so every output pixel is
    // written once. pixels and out must be separate buffers, since a pixel may be overwritten
    // before it is read. One turn is counter-clockwise: the source's top right corner lands at the
    // top left.
    void RotateScreenshotPixels(const u8* pixels, u32 width, u32 height, u32 quarterTurns, u8* out)
    {
        u32 q = quarterTurns % 4;
        // Odd turns swap the sides. A 4x2 image turned once is 2x4, and its pixel (1, 0) comes
        // from source (4 - 1 - 0, 1) = (3, 1).
        u32 outWidth = (q == 1 || q == 3) ? height : width;
        u32 outHeight = (q == 1 || q == 3) ? width : height;
        for (u32 y = 0; y < outHeight; ++y)
        {
            for (u32 x = 0; x < outWidth; ++x)
            {
                u32 sx = x;
                u32 sy = y;
                if (q == 1)
                {
                    sx = width - 1 - y;
                    sy = x;
                }
                else if (q == 2)
                {
                    sx = width - 1 - x;
                    sy = height - 1 - y;
                }
                else if (q == 3)
                {
                    sx = y;
                    sy = height - 1 - x;
                }
                std::memcpy(out + (static_cast<usize>(y) * outWidth + x) * 4,
                            pixels + (static_cast<usize>(sy) * width + sx) * 4, 4);
            }
        }
    }

    // Returns 0 on success and 1 on bad arguments, an unknown kind or a failed write. Rows must be
    // tightly packed, and quality matters to JPEG alone.
    i32 WriteImageFile(const u8* pixels, u32 width, u32 height, u32 channels, StringView path, u32 kind, i32 quality)
    {
        if (pixels == nullptr || width == 0 || height == 0 || channels < 1 || channels > 4)
            return 1;
        // The encoders take int sizes.
        if (width > 0x7FFFFFFFu / channels || height > 0x7FFFFFFFu)
            return 1;
        WideString file(path);
        int w = static_cast<int>(width);
        int h = static_cast<int>(height);
        int n = static_cast<int>(channels);
        int written = 0;
        switch (kind)
        {
        case static_cast<u32>(ImageFileKind::Png):
            written = stbi_write_png(file.CStr(), w, h, n, pixels, w * n);
            break;
        case static_cast<u32>(ImageFileKind::Jpeg):
            written = stbi_write_jpg(file.CStr(), w, h, n, pixels, quality);
            break;
        case static_cast<u32>(ImageFileKind::Bmp):
            written = stbi_write_bmp(file.CStr(), w, h, n, pixels);
            break;
        default:
            return 1;
        }
        // The stb writers return nonzero for success, the reverse of this method's result.
        return written != 0 ? 0 : 1;
    }

    // Takes effect at the next Capture; a second request before it just replaces the path.
    // WriteReadback uses the path held when it runs.
    void ScreenshotCapture::Request(StringView path)
    {
        m_path = WideString(path);
        m_requested = true;
    }

    // Records the copy but does not wait for it. True means WriteReadback has something to fetch
    // once the GPU has run these commands. The width, height and format must describe the
    // backbuffer as it is stored, before any turn.
    bool ScreenshotCapture::Capture(rhi::Device* device, rhi::CommandEncoder* encoder, rhi::Texture* backBuffer, u32 format,
                                    u32 width, u32 height, u32 textureState, u32 preRotation)
    {
        if (!m_requested)
            return false;
        // A refused capture is not retried.
        m_requested = false;
        if (device == nullptr || encoder == nullptr || backBuffer == nullptr || width == 0 || height == 0)
        {
            core::Log(core::LogLevel::Error, "Screenshot", "no backbuffer to capture");
            return false;
        }
        u32 bytes = ScreenshotBytesPerPixel(format);
        if (bytes == 0)
        {
            core::Log(core::LogLevel::Error, "Screenshot", "backbuffer format {} is not an 8-bit RGBA/BGRA surface", format);
            return false;
        }
        // Rounds each row up to a multiple of 256 bytes. A width of 100 at 4 bytes is 400, and
        // (400 + 255) / 256 * 256 = 512. The sum is done in u64 so that wide rows do not overflow.
        u64 rowPitch = (static_cast<u64>(width) * bytes + 255) / 256 * 256;
        u64 size = rowPitch * height;
        // The buffer is kept between captures and replaced just when it is too small, so
        // m_bufferSize may exceed what the current image needs.
        if (m_buffer == nullptr || m_bufferSize < size)
        {
            ReleaseBuffer(device);
            rhi::BufferDesc desc;
            desc.size = size;
            desc.usage = rhi::BufferUsage::CopyDst;
            desc.memory = rhi::MemoryUsage::GpuToCpu;
            desc.label = "screenshot.readback";
            rhi::Buffer* buffer = nullptr;
            if (device->CreateBuffer(desc, &buffer) != core::ErrorCode::Ok || buffer == nullptr)
            {
                core::Log(core::LogLevel::Error, "Screenshot", "could not create the {} byte readback buffer", size);
                return false;
            }
            m_buffer = buffer;
            m_bufferSize = size;
        }
        encoder->textureBarrier(backBuffer, textureState, kCopySourceState);
        rhi::BufferTextureCopy region;
        region.bytesPerRow = static_cast<u32>(rowPitch);
        region.rowsPerImage = height;
        region.width = width;
        region.height = height;
        region.depth = 1;
        encoder->copyTextureToBuffer(backBuffer, m_buffer, region);
        // Returns the texture to the state the caller named, so that the commands that follow can
        // rely on it.
        encoder->textureBarrier(backBuffer, kCopySourceState, textureState);
        // The layout is stored with the copy because WriteReadback runs later and has no other
        // source for it.
        m_rowPitch = static_cast<u32>(rowPitch);
        m_preRotation = preRotation;
        m_width = width;
        m_height = height;
        m_format = format;
        m_readbackPending = true;
        return true;
    }

    // Returns 8 when no copy is pending, 1 when the buffer does not map, and otherwise the result
    // of WriteImageFile.
    i32 ScreenshotCapture::WriteReadback(rhi::Device* device)
    {
        if (!m_readbackPending)
            return 8;
        // Cleared first, so each capture gets one attempt whether or not the write succeeds.
        m_readbackPending = false;
        const u8* mapped = m_buffer != nullptr ? static_cast<const u8*>(m_buffer->Map()) : nullptr;
        if (mapped == nullptr)
        {
            core::Log(core::LogLevel::Error, "Screenshot", "could not map the readback buffer");
            ReleaseBuffer(device);
            return 1;
        }
        core::Allocator* allocator = core::DefaultAllocator();
        usize pixelBytes = static_cast<usize>(m_width) * m_height * 4;
        core::Array<u8> pixels(allocator);
        pixels.Resize(pixelBytes, 0);
        ConvertScreenshotPixels(m_format, mapped, m_rowPitch, m_width, m_height, pixels.Data());
        // The mapped pointer must not be used past this point; the conversion above has already
        // copied everything needed.
        m_buffer->Unmap();
        u32 width = m_width;
        u32 height = m_height;
        if (m_preRotation % 4 != 0)
        {
            core::Array<u8> turned(allocator);
            turned.Resize(pixelBytes, 0);
            RotateScreenshotPixels(pixels.Data(), m_width, m_height, m_preRotation, turned.Data());
            pixels = std::move(turned);
            // A half turn keeps the sides, while one or three quarter turns swap them: 1080x2400
            // is written as 2400x1080.
            if (m_preRotation % 2 == 1)
            {
                width = m_height;
                height = m_width;
            }
        }
        i32 result = WriteImageFile(pixels.Data(), width, height, 4, m_path.View(), 0, 90);
        if (result != 0)
            core::Log(core::LogLevel::Error, "Screenshot", "could not write '{}'", m_path.View());
        else
            core::Log(core::LogLevel::Info, "Screenshot", "wrote '{}' ({}x{})", m_path.View(), width, height);
        return result;
    }

    // Also drops a pending readback, because its pixels lived in the buffer. Capture calls this
    // before it allocates a larger one.
    void ScreenshotCapture::ReleaseBuffer(rhi::Device* device)
    {
        if (m_buffer != nullptr && device != nullptr)
            device->DestroyBuffer(&m_buffer);
        m_buffer = nullptr;
        m_bufferSize = 0;
        m_readbackPending = false;
    }
} // namespace player
