/*
 * Checks how Function stores, moves, calls and releases its target. Targets of 24 bytes are
 * expected inside the object and a 32-byte one in a single allocator block, which a counting
 * allocator makes visible. A recording hook captures assertion failures so that a test can go on
 * after calling an empty Function, while the death test runs without one.
 */
#include "Core/Function.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <type_traits>

using core::Function;

namespace
{
    int AddOne(int x)
    {
        return x + 1;
    }

    // Too large for inline storage; its size is also the block size the allocation test expects.
    struct Big
    {
        u64 a, b, c, d;
        int operator()(int x) const { return static_cast<int>(a + b + c + d) + x; }
    };
    static_assert(sizeof(Big) == 32);

    struct CountedTarget
    {
        // Every constructor adds one and the destructor takes one away, so a moved-from object
        // still counts until it is destroyed. A leaked or doubly destroyed target shows up as a
        // value other than zero at the end.
        static inline int live = 0;
        CountedTarget() { ++live; }
        CountedTarget(const CountedTarget&) { ++live; }
        CountedTarget(CountedTarget&&) noexcept { ++live; }
        ~CountedTarget() { --live; }
        u64 padding[3] = {};
        int operator()(int x) const { return x; }
    };

    // A small target whose move constructor is not declared noexcept.
    struct PlainMove
    {
        // Declaring a move constructor removes the implicit copy, so this target can only be moved
        // into a Function.
        PlainMove(u64 v) : a(v) {}
        PlainMove(PlainMove&& other) : a(other.a), b(other.b), c(other.c) {}
        u64 a, b = 0, c = 0;
        int operator()(int x) const { return static_cast<int>(a) + x; }
    };
    static_assert(sizeof(PlainMove) == 24 && !std::is_nothrow_move_constructible_v<PlainMove>);
} // namespace

TEST(Function, SmallTargetsStayInline)
{
    coretest::CountingAllocator allocator;
    Function<int(int)> pointer(&AddOne, &allocator);
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    // Three pointers make 24 bytes. All are null, so both comparisons add one and lambda(1) gives
    // 3.
    Function<int(int)> lambda([a, b, c](int x) { return x + (a == b) + (b == c); }, &allocator);
    EXPECT_EQ(pointer(1), 2);
    EXPECT_EQ(lambda(1), 3);
    EXPECT_FALSE(pointer.IsOnHeap());
    EXPECT_FALSE(lambda.IsOnHeap());

    Function<int(int)> plain(PlainMove(5), &allocator);
    EXPECT_FALSE(plain.IsOnHeap());
    Function<int(int)> moved(std::move(plain));
    EXPECT_EQ(moved(1), 6);
    EXPECT_TRUE(allocator.requests.empty());
}

TEST(Function, LargeTargetTakesOneBlock)
{
    coretest::CountingAllocator allocator;
    {
        Function<int(int)> f(Big{1, 2, 3, 4}, &allocator);
        EXPECT_TRUE(f.IsOnHeap());
        ASSERT_EQ(allocator.requests.size(), 1u);
        EXPECT_EQ(allocator.requests[0].size, 32u);
        EXPECT_EQ(allocator.requests[0].alignment, 8u);
        EXPECT_EQ(f(0), 10);
        Function<int(int)> moved(std::move(f)); // same block, no new allocation
        EXPECT_EQ(moved(1), 11);
        EXPECT_EQ(allocator.requests.size(), 1u);
        EXPECT_TRUE(f.IsEmpty());
    }
    // The move handed the block over and left f empty, so only the destruction of moved frees it.
    EXPECT_EQ(allocator.frees, 1);
    EXPECT_EQ(allocator.live, 0);
}

TEST(Function, MovingAnInlineTargetEmptiesTheSource)
{
    {
        // Braces are needed: with parentheses this line would declare a function instead of a
        // variable.
        Function<int(int)> f{CountedTarget()};
        EXPECT_EQ(CountedTarget::live, 1);
        Function<int(int)> g(std::move(f));
        // The target built in g is matched by the one destroyed in f, so the count stays at 1.
        EXPECT_EQ(CountedTarget::live, 1);
        EXPECT_TRUE(f.IsEmpty());
        EXPECT_EQ(g(4), 4);
        coretest::RecordingHook hook;
        EXPECT_EQ(f(4), 0);
        EXPECT_TRUE(hook.SawOnly("m_invoke != nullptr", "Called an empty Function"));
    }
    EXPECT_EQ(CountedTarget::live, 0);
}

TEST(Function, MoveAssignmentReleasesTheOldTargetFirst)
{
    coretest::CountingAllocator allocator;
    Function<int(int)> f(Big{1, 1, 1, 1}, &allocator);
    Function<int(int)> g(&AddOne);
    f = std::move(g);
    // The block must be back already at the assignment, not only when f is destroyed.
    EXPECT_EQ(allocator.frees, 1);
    EXPECT_EQ(f(1), 2);
    // Moving onto itself must keep the target, although assignment normally releases the old one.
    f = std::move(f);
    EXPECT_EQ(f(1), 2);
    Function<int(int)> empty;
    f = std::move(empty);
    EXPECT_TRUE(f.IsEmpty());
}

TEST(Function, EmptyFunctionFreesNothing)
{
    coretest::CountingAllocator allocator;
    {
        Function<void()> f;
        EXPECT_TRUE(f.IsEmpty());
    }
    EXPECT_EQ(allocator.frees, 0);
}

TEST(Function, AllocationFailureLeavesItEmpty)
{
    coretest::CountingAllocator allocator;
    allocator.failAll = true;
    coretest::RecordingHook hook;
    // The target has to be a large one, since an inline target would never ask the allocator for
    // memory.
    Function<int(int)> f(Big{}, &allocator);
    EXPECT_TRUE(hook.SawOnly("memory != nullptr", "Function allocation failed"));
    EXPECT_EQ(hook.Records()[0].function, "Function");
    EXPECT_TRUE(f.IsEmpty());
}

TEST(Function, NullFunctionAndMemberPointersMakeItEmpty)
{
    struct Counter
    {
        int value = 3;
        int Get() const { return value; }
    };
    int (*noFunction)(int) = nullptr;
    int (Counter::*noMethod)() const = nullptr;
    int Counter::*noField = nullptr;

    Function<int(int)> fromFunction(noFunction);
    Function<int(const Counter&)> fromMethod(noMethod);
    Function<int(const Counter&)> fromField(noField);
    EXPECT_TRUE(fromFunction.IsEmpty());
    EXPECT_TRUE(fromMethod.IsEmpty());
    EXPECT_TRUE(fromField.IsEmpty());
    EXPECT_FALSE(static_cast<bool>(fromMethod));

    // Calling one asserts like any empty Function instead of jumping to address zero.
    coretest::RecordingHook hook;
    // With the assertion recorded, the call carries on and returns a zero value of the result
    // type.
    EXPECT_EQ(fromFunction(1), 0);
    EXPECT_EQ(fromMethod(Counter{}), 0);
    EXPECT_EQ(hook.Records().size(), 2u);

    // Non-null pointers still call through.
    Function<int(int)> toFunction(&AddOne);
    Function<int(const Counter&)> toMethod(&Counter::Get);
    // The field sits at offset 0, so a test for a zero offset would mistake this pointer for null.
    Function<int(const Counter&)> toField(&Counter::value);
    EXPECT_EQ(toFunction(1), 2);
    EXPECT_EQ(toMethod(Counter{}), 3);
    EXPECT_EQ(toField(Counter{}), 3);
}

TEST(FunctionDeathTest, CallingAnEmptyFunctionAsserts)
{
    Function<void()> f;
    // With no hook in place the assertion ends the process, and the pattern is matched against its
    // error output.
    EXPECT_DEATH(f(), "expression: m_invoke != nullptr\n  message   : Called an empty Function\n");
}
