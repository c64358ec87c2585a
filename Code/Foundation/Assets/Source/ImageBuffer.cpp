/*
 * Gives image buffers their ids, answers size and channel questions about pixel formats, and
 * builds the two kinds of buffer. An owned buffer keeps its own byte array, either moved in or
 * copied from a span, while a view keeps only a pointer and a length. Constructing either one runs
 * a base constructor that draws a fresh id from one shared counter.
 */
#include "Assets/ImageBuffer.h"

#include <atomic>
#include <cstring>

namespace assets
{
    namespace
    {
        // Starts at 1, so 0 is not handed out as the first id.
        std::atomic<u64> g_nextImageId{1};

        u64 NextImageId()
        {
            // Relaxed order is enough: the atomic add alone makes the values distinct across
            // threads, and no other data is published through the counter.
            return g_nextImageId.fetch_add(1, std::memory_order_relaxed);
        }
    } // namespace

    u32 ImageFormatBytesPerPixel(ImageFormat format)
    {
        // Indexed by the enum's value, so the entries must stay in enum order and in step with
        // kChannels below. Value 11 gives 16 bytes and 4 channels, that is 4 bytes per channel.
        // Values past the table count as 4 bytes here but as 0 channels there.
        static constexpr u8 kBytes[] = {1, 2, 3, 4, 2, 4, 6, 8, 4, 8, 12, 16, 3, 4, 2};
        u32 value = static_cast<u32>(format);
        return value < sizeof(kBytes) ? kBytes[value] : 4u;
    }

    u32 ImageFormatChannelCount(ImageFormat format)
    {
        static constexpr u8 kChannels[] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 3, 4, 1};
        u32 value = static_cast<u32>(format);
        return value < sizeof(kChannels) ? kChannels[value] : 0u;
    }

    bool ImageFormatHasAlpha(ImageFormat format)
    {
        return format == ImageFormat::RGBA8 || format == ImageFormat::RGBA16Float ||
               format == ImageFormat::RGBA32Float || format == ImageFormat::BGRA8;
    }

    ImageBuffer::ImageBuffer() : m_id(NextImageId()) {}
    // The source's id is deliberately not taken over, so a copied or moved-to buffer can be told
    // apart from its source.
    ImageBuffer::ImageBuffer(const ImageBuffer&) : m_id(NextImageId()) {}
    ImageBuffer::ImageBuffer(ImageBuffer&&) noexcept : m_id(NextImageId()) {}

    OwnedImageBuffer::OwnedImageBuffer(i32 width, i32 height, ImageFormat format, core::Array<u8>&& bytes,
                                       u32 colorSpace)
        : m_width(width), m_height(height), m_format(format), m_colorSpace(colorSpace), m_bytes(std::move(bytes))
    {
    }

    OwnedImageBuffer::OwnedImageBuffer(i32 width, i32 height, ImageFormat format, core::Span<const u8> bytes,
                                       u32 colorSpace)
        : m_width(width), m_height(height), m_format(format), m_colorSpace(colorSpace)
    {
        m_bytes.Reserve(bytes.Size());
        m_bytes.Resize(bytes.Size());
        // Copies only if the resize reached the full size, and skips memcpy for an empty span,
        // whose pointer may be null.
        if (bytes.Size() != 0 && m_bytes.Size() == bytes.Size())
            std::memcpy(m_bytes.Data(), bytes.Data(), bytes.Size());
    }

    ImageBufferView::ImageBufferView(i32 width, i32 height, ImageFormat format, const u8* data, usize byteCount,
                                     u32 colorSpace)
        : m_width(width), m_height(height), m_format(format), m_colorSpace(colorSpace), m_bytes(data, byteCount)
    {
    }

    ImageBufferView::ImageBufferView(i32 width, i32 height, ImageFormat format, u32 colorSpace)
        : m_width(width), m_height(height), m_format(format), m_colorSpace(colorSpace)
    {
    }

    core::Span<const u8> ImageBufferView::Pixels() const
    {
        // A null pointer gives an empty span even if a byte count was passed with it, so callers
        // can rely on the length alone.
        if (m_bytes.Data() == nullptr)
            return {};
        return m_bytes;
    }
} // namespace assets
