#pragma once
// Screenshots: the automatic schedule from the command line, the capture that copies the back
// buffer into a readback buffer while a frame is recorded, and the conversion and PNG writing one
// frame later. Main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Text/String.h"

namespace rhi
{
    class Buffer;
    class CommandEncoder;
    class Device;
    class Texture;
} // namespace rhi

namespace player
{
    using core::StringView;
    using core::WideString;

    // The automatic screenshot request of the command line.
    struct ScreenshotOptions
    {
        // Target file; empty means no automatic screenshots.
        WideString path;
        // The rendered frame (counted from 1) of the first shot.
        u32 frame = 30;
        // When > 0, the first shot is taken once this much time has passed instead.
        f32 afterSeconds = 0.0f;
        bool exitAfter = false;
        // Consecutive frames to capture.
        u32 count = 1;

        // Reads "--screenshot", "--screenshot-frame", "--screenshot-after", "--screenshot-count"
        // and "--screenshot-exit"; a value past the end of the list is ignored.
        void Parse(i32 argc, char** argv);
        // Whether the first shot is due on this frame.
        bool IsDue(u64 frameCounter, f32 elapsed) const;
        // The path for shot n: unchanged for one shot, else "<stem>-<n><extension>".
        WideString FileName(u32 n) const;
    };

    // The leading decimal digits of the text as an integer (saturating); 0 without digits.
    u32 ParseLeadingInteger(StringView text);
    // Leading digits with at most one '.'; 0 without digits.
    f32 ParseLeadingDecimal(StringView text);

    // Bytes a pixel of an accepted back-buffer format (4 or 8); 0 for any other format.
    u32 ScreenshotBytesPerPixel(u32 format);
    // One half-precision value exactly as single precision.
    f32 HalfToFloat(u16 half);
    // Tightly packed RGBA8 rows from rows of the format, each rowPitch bytes apart.
    void ConvertScreenshotPixels(u32 format, const u8* source, u32 rowPitch, u32 width, u32 height, u8* out);
    // The RGBA8 image turned by q quarter turns; width and height are exchanged for 1 and 3.
    void RotateScreenshotPixels(const u8* pixels, u32 width, u32 height, u32 quarterTurns, u8* out);

    // Image file kinds of WriteImageFile.
    enum class ImageFileKind : u32
    {
        Png = 0,
        Jpeg = 1,
        Bmp = 2,
    };
    // Writes 8-bit pixels of 1 to 4 channels: 0 on success, 1 on failure.
    i32 WriteImageFile(const u8* pixels, u32 width, u32 height, u32 channels, StringView path, u32 kind, i32 quality);

    // The back-buffer capture of one application.
    class ScreenshotCapture
    {
    public:
        ScreenshotCapture() = default;
        ScreenshotCapture(const ScreenshotCapture&) = delete;
        ScreenshotCapture& operator=(const ScreenshotCapture&) = delete;

        // The next rendered frame is captured to the path.
        void Request(StringView path);
        // Records the copy of the back buffer into the readback buffer; false when nothing was
        // requested or the capture is refused (logged).
        bool Capture(rhi::Device* device, rhi::CommandEncoder* encoder, rhi::Texture* backBuffer, u32 format, u32 width,
                     u32 height, u32 textureState, u32 preRotation);
        // Converts and writes the pending readback (the device must be idle): 0 written, 1 failed,
        // 8 nothing pending.
        i32 WriteReadback(rhi::Device* device);
        // Destroys the readback buffer.
        void ReleaseBuffer(rhi::Device* device);

        bool IsRequested() const { return m_requested; }
        bool ReadbackPending() const { return m_readbackPending; }
        StringView Path() const { return m_path.View(); }
        u32 Format() const { return m_format; }
        void SetFormat(u32 format) { m_format = format; }

    private:
        WideString m_path;
        bool m_requested = false;
        bool m_readbackPending = false;
        rhi::Buffer* m_buffer = nullptr;
        u64 m_bufferSize = 0;
        u32 m_width = 0;
        u32 m_height = 0;
        u32 m_rowPitch = 0;
        u32 m_preRotation = 0;
        // RGBA8Unorm until a capture stores the back buffer's.
        u32 m_format = 18;
    };
} // namespace player
