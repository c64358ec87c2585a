/*
 * Checks how an owned image gets its bytes, by copying a span or by taking over a moved array, and
 * how ids behave across construction, copy, move and assignment. Ids are compared with one another
 * rather than with fixed numbers, so the result does not depend on which tests ran earlier.
 */
#include "Assets/ImageBuffer.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
    using assets::ImageFormat;
    using assets::OwnedImageBuffer;

    const u8 kPixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    TEST(OwnedImageBuffer, CopiesExactlyTheGivenBytes)
    {
        OwnedImageBuffer image(2, 1, ImageFormat::RGBA8, core::Span<const u8>(kPixels, 8), 0);
        EXPECT_EQ(image.Width(), 2);
        EXPECT_EQ(image.Height(), 1);
        EXPECT_EQ(image.Format(), ImageFormat::RGBA8);
        EXPECT_EQ(image.ColorSpace(), 0u);
        ASSERT_EQ(image.Pixels().Size(), 8u);
        // A different address shows the bytes were copied, so the caller's array need not outlive
        // the image.
        EXPECT_NE(image.Pixels().Data(), kPixels);
        EXPECT_EQ(image.Pixels()[7], 8);
        EXPECT_EQ(image.m_bytes.Capacity(), 8u);
    }

    TEST(OwnedImageBuffer, KeepsASpanOfAnotherLength)
    {
        // 4 x 4 at one byte a pixel would be 16 bytes; the 3 given are neither padded nor refused.
        OwnedImageBuffer image(4, 4, ImageFormat::R8, core::Span<const u8>(kPixels, 3), 1);
        EXPECT_EQ(image.Pixels().Size(), 3u);
        EXPECT_EQ(image.ColorSpace(), 1u);
    }

    TEST(OwnedImageBuffer, TakesAMovedArrayOver)
    {
        core::Array<u8> bytes;
        bytes.PushBack(9);
        // Read before the move, which leaves the array empty; the same address afterwards means no
        // copy was made.
        const u8* data = bytes.Data();
        OwnedImageBuffer image(1, 1, ImageFormat::R8, std::move(bytes), 0);
        EXPECT_EQ(image.Pixels().Data(), data);
        EXPECT_TRUE(bytes.IsEmpty());
    }

    TEST(ImageBuffer, EveryConstructionTakesANewIdAndAssignmentKeepsIt)
    {
        OwnedImageBuffer a(1, 1, ImageFormat::R8, core::Span<const u8>(kPixels, 1), 0);
        OwnedImageBuffer b(1, 1, ImageFormat::R8, core::Span<const u8>(kPixels, 1), 0);
        EXPECT_GE(a.Id(), 1u);
        EXPECT_GT(b.Id(), a.Id());
        OwnedImageBuffer copy(a);
        EXPECT_NE(copy.Id(), a.Id());
        EXPECT_EQ(copy.Pixels().Size(), 1u);
        // An id belongs to the object, not its contents, so assigning pixels leaves it alone.
        u64 before = b.Id();
        b = a;
        EXPECT_EQ(b.Id(), before);
        const u64 movedFrom = copy.Id();
        OwnedImageBuffer moved(std::move(copy));
        EXPECT_GT(moved.Id(), b.Id());
        EXPECT_GT(moved.Id(), movedFrom);
    }
} // namespace
