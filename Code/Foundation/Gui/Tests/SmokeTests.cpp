/*
 * Checks only that the node header compiles in a test build.
 */
#include "Gui/Node.h"

#include <gtest/gtest.h>

TEST(GuiSmoke, Builds) { EXPECT_TRUE(true); }
