/*
 * Uses the basic containers, callable wrapper and string formatting once each, so a header that
 * fails to compile or a template that fails to instantiate is noticed early.
 */
#include "Core/Containers/Array.h"
#include "Core/Containers/FixedArray.h"
#include "Core/Containers/HashMap.h"
#include "Core/Function.h"
#include "Core/RefCounted.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

#include <gtest/gtest.h>

TEST(Smoke, Compiles)
{
    core::Array<int> a;
    a.PushBack(1);
    core::HashMap<core::WideString, int> map;
    map.Insert(core::WideString("x"), 1);
    EXPECT_EQ(*map.Find("x"), 1);
    core::Function<int(int)> f = [](int x) { return x + 1; };
    EXPECT_EQ(f(1), 2);
    EXPECT_EQ(core::WideString::Format("{} {}", 1, "a"), "1 a");
}
