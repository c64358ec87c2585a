#include "Assets/ImageBuffer.h"

#include <atomic>
#include <cstring>

namespace assets
{
    namespace
    {
        std::atomic<u64> g_nextImageId{1};

        u64 NextImageId()
        {
            return g_nextImageId.fetch_add(1, std::memory_order_relaxed);
        }
    } // namespace

    ImageBuffer::ImageBuffer() : m_id(NextImageId()) {}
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
        if (bytes.Size() != 0 && m_bytes.Size() == bytes.Size())
            std::memcpy(m_bytes.Data(), bytes.Data(), bytes.Size());
    }
} // namespace assets
