/*
 * Checks that a context holds one image before anything is drawn.
 */
#include "VectorGraphics/VGContext.h"

#include <gtest/gtest.h>

TEST(VGContextSmoke, StartsWithTheWhiteImage)
{
    vg::VGContext context;
    EXPECT_EQ(context.images.Size(), 1u);
}
