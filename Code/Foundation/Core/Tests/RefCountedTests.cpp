/*
 * Checks the lifetime rules of core::Ref, MakeRef and RefCounted, then the one-side-at-a-time
 * storage of core::Result. MakeRef places a control block and the object in a single allocation,
 * and PendingControlBlock() is the slot that has to be null again once it is done.
 * CountingAllocator shows which blocks are requested and still live, while Counters and
 * SideCounter show which constructors and destructors ran. Comparing the two separates the end of
 * an object from the release of its memory, which differ while a weak hold exists.
 */
#include "Core/RefCounted.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
    // Kept outside the counted objects, which write to it from their destructors, so it has to
    // outlive them.
    struct Counters
    {
        int constructed = 0;
        int destroyed = 0;
    };

    class Widget : public core::RefCounted
    {
    public:
        explicit Widget(Counters* counters) : m_counters(counters)
        {
            ++m_counters->constructed;
            // Asking here shows that the control block is already attached when the body of a
            // derived constructor runs.
            m_allocatorSeen = MemoryAllocator();
        }
        ~Widget() override { ++m_counters->destroyed; }

        Counters* m_counters;
        core::Allocator* m_allocatorSeen = nullptr;
        u64 m_payload = 0;
    };

    // The stricter alignment may force padding in front of the object, which Widget doesn't need.
    class alignas(16) Wide : public core::RefCounted
    {
    public:
        double m_values[2] = {};
    };

    // Makes another shared object inside its own constructor.
    class Outer : public core::RefCounted
    {
    public:
        // The RefCounted base is finished before m_inner is initialised, so Outer already has its
        // control block and can name its allocator. The inner MakeRef then uses the same pending
        // slot and must not disturb the outer object.
        explicit Outer(Counters* counters) : m_inner(core::MakeRef<Widget>(MemoryAllocator(), counters)) {}
        core::Ref<Widget> m_inner;
    };

    // A list node: the next node may be held by nothing but its predecessor.
    class Node : public core::RefCounted
    {
    public:
        explicit Node(Counters* counters) : m_counters(counters) {}
        ~Node() override { ++m_counters->destroyed; }
        Counters* m_counters;
        core::Ref<Node> m_next;
    };

    // A shared object with a counted member that was not made by MakeRef.
    class Holder : public core::RefCounted
    {
    public:
        class Part : public core::RefCounted
        {
        };
        // Constructed after Holder's own RefCounted base but before MakeRef returns. The slot must
        // be empty by then, or the part would take a control block that belongs to the holder.
        Part m_part;
    };
} // namespace

TEST(RefCounted, OneBlockWithTheObjectAfterTheControlBlock)
{
    coretest::CountingAllocator allocator;
    Counters counters;
    {
        core::Ref<Widget> widget = core::MakeRef<Widget>(&allocator, &counters);
        ASSERT_TRUE(widget);
        ASSERT_EQ(allocator.requests.size(), 1u);
        EXPECT_EQ(allocator.requests[0].size, sizeof(core::RefControlBlock) + sizeof(Widget));
        EXPECT_EQ(allocator.requests[0].alignment, alignof(Widget));
        core::RefControlBlock* control = widget->ControlBlock();
        EXPECT_EQ(reinterpret_cast<char*>(widget.Get()), reinterpret_cast<char*>(control) + sizeof(core::RefControlBlock));
        // The control block sits at the very start of the allocation here, as no padding is
        // needed.
        EXPECT_EQ(control->memory, static_cast<void*>(control));
        EXPECT_EQ(widget->RefCount(), 1);
        EXPECT_EQ(widget->m_allocatorSeen, &allocator);
        // A pointer left in the slot would be picked up by the next RefCounted object constructed,
        // even one on the stack.
        EXPECT_EQ(*core::PendingControlBlock(), nullptr);
    }
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_EQ(allocator.live, 0);
}

TEST(RefCounted, SixteenAlignedObjectStartsAtTheNextMultiple)
{
    coretest::CountingAllocator allocator;
    core::Ref<Wide> wide = core::MakeRef<Wide>(&allocator);
    ASSERT_TRUE(wide);
    EXPECT_EQ(allocator.requests[0].alignment, 16u);
    usize offset = reinterpret_cast<char*>(wide.Get()) - static_cast<char*>(wide->ControlBlock()->memory);
    // Rounds the control block size up to a multiple of 16: a size of 24 gives 39 / 16 * 16 = 32,
    // and a size of 32 stays 32.
    EXPECT_EQ(offset, (sizeof(core::RefControlBlock) + 15) / 16 * 16);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.Get()) % 16, 0u);
}

TEST(RefCounted, FailedAllocationGivesNullAndClearSlot)
{
    coretest::CountingAllocator allocator;
    allocator.failAll = true;
    Counters counters;
    core::Ref<Widget> widget = core::MakeRef<Widget>(&allocator, &counters);
    EXPECT_FALSE(widget);
    // Memory comes first, so on failure the constructor doesn't run.
    EXPECT_EQ(counters.constructed, 0);
    EXPECT_EQ(*core::PendingControlBlock(), nullptr);
}

TEST(RefCounted, NestedMakeRefInConstructor)
{
    coretest::CountingAllocator allocator;
    Counters counters;
    {
        core::Ref<Outer> outer = core::MakeRef<Outer>(&allocator, &counters);
        ASSERT_TRUE(outer);
        EXPECT_EQ(outer->MemoryAllocator(), &allocator);
        // Outer's control block still lies directly before Outer, so the nested MakeRef has not
        // replaced it.
        EXPECT_EQ(reinterpret_cast<char*>(outer->ControlBlock()) + sizeof(core::RefControlBlock),
                  reinterpret_cast<char*>(outer.Get()));
        EXPECT_EQ(outer->m_inner->RefCount(), 1);
        EXPECT_EQ(allocator.live, 2);
    }
    // Outer itself doesn't touch the counters; the one destruction is the inner Widget's, released
    // as a member of Outer.
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_EQ(allocator.live, 0);
}

TEST(RefCounted, WeakHoldKeepsTheBlockAfterTheObject)
{
    coretest::CountingAllocator allocator;
    Counters counters;
    core::RefControlBlock* block = nullptr;
    {
        core::Ref<Widget> widget = core::MakeRef<Widget>(&allocator, &counters);
        block = core::AcquireWeakHold(*widget);
        EXPECT_EQ(widget->RefCount(), 1);
        // One count is the hold just taken. The other stands for the strong references together
        // and is given up when the last of them goes.
        EXPECT_EQ(block->weakCount.load(), 2);
    }
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_EQ(allocator.live, 1);
    // The object is destroyed but its block is still allocated, so the counts may be read. After
    // ReleaseWeakHold the pointer dangles.
    EXPECT_EQ(block->strongCount.load(), 0);
    core::ReleaseWeakHold(block);
    EXPECT_EQ(allocator.live, 0);
}

TEST(RefCounted, RefCopiesMovesAndAssignments)
{
    coretest::CountingAllocator allocator;
    Counters counters;
    core::Ref<Widget> a = core::MakeRef<Widget>(&allocator, &counters);
    core::Ref<Widget> b = a;
    EXPECT_EQ(a->RefCount(), 2);
    b = b; // self copy-assignment leaves the count
    EXPECT_EQ(a->RefCount(), 2);
    b = a; // the same object again
    EXPECT_EQ(a->RefCount(), 2);
    // A move hands the reference over without counting: b becomes null and the count stays at 2,
    // now for a and c.
    core::Ref<Widget> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCount(), 2);
    a.Reset();
    c = c; // the last reference assigned to itself keeps the object alive
    EXPECT_EQ(counters.destroyed, 0);
    EXPECT_EQ(c->RefCount(), 1);
    core::Ref<core::RefCounted> base = c; // converting copy
    EXPECT_EQ(c->RefCount(), 2);
    c.Reset();
    // The last reference goes through the base type, so ~Widget is reached by the virtual
    // destructor.
    base.Reset();
    EXPECT_EQ(counters.destroyed, 1);
    EXPECT_EQ(allocator.live, 0);
}

// Assigning a reference that only the old object keeps alive takes the new object before the
// old one goes.
TEST(RefCounted, AssignmentTakesTheNewObjectBeforeReleasingTheOld)
{
    coretest::CountingAllocator allocator;
    Counters counters;
    core::Ref<Node> head = core::MakeRef<Node>(&allocator, &counters);
    head->m_next = core::MakeRef<Node>(&allocator, &counters);
    Node* second = head->m_next.Get();
    // The right-hand side lives inside the node that head is about to release. Dropping the old
    // node first would destroy m_next, and with it the second node, before it was read.
    head = head->m_next;
    EXPECT_EQ(counters.destroyed, 1);
    ASSERT_EQ(head.Get(), second);
    // The first node's m_next went with it, which leaves head as the only holder.
    EXPECT_EQ(head->RefCount(), 1);
    head.Reset();
    EXPECT_EQ(counters.destroyed, 2);
    EXPECT_EQ(allocator.live, 0);
}

// Only the object MakeRef made takes the control block, not a member constructed with it.
TEST(RefCounted, AMemberConstructedWithTheObjectHasNoControlBlock)
{
    core::Ref<Holder> holder = core::MakeRef<Holder>(core::DefaultAllocator());
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->HasControlBlock());
    EXPECT_FALSE(holder->m_part.HasControlBlock());
    EXPECT_EQ(*core::PendingControlBlock(), nullptr);
}

TEST(RefCounted, CountingAnObjectWithoutControlBlockAsserts)
{
    Counters counters;
    // The hook must exist before the Widget, whose constructor already raises an assertion.
    // Counters comes earlier still, because the destructor of local writes to it at the end of the
    // test.
    coretest::RecordingHook hook;
    Widget local(&counters); // its constructor asks for the allocator it has not got
    EXPECT_TRUE(hook.SawOnly("m_control != nullptr && m_control->allocator != nullptr"));
    EXPECT_EQ(hook.Records()[0].function, "MemoryAllocator");
    EXPECT_FALSE(local.HasControlBlock());
    // SawOnly looks at everything recorded so far, so the records are cleared before each further
    // step.
    hook.Clear();
    local.AddRef();
    EXPECT_TRUE(hook.SawOnly("m_control != nullptr"));
    EXPECT_EQ(hook.Records()[0].function, "AddRef");
    hook.Clear();
    local.Release();
    EXPECT_TRUE(hook.SawOnly("m_control != nullptr"));
    // Release must return after the assertion without destroying: local is on the stack, and its
    // destructor runs at the end of the scope anyway.
    EXPECT_EQ(counters.destroyed, 0);
}

TEST(Result, HoldsOneSide)
{
    core::Result<int> value = 5;
    core::Result<int> error = core::ErrorCode::NotFound;
    EXPECT_TRUE(value.m_hasValue);
    EXPECT_EQ(value.Value(), 5);
    EXPECT_FALSE(error.m_hasValue);
    EXPECT_EQ(error.Error(), core::ErrorCode::NotFound);
    EXPECT_STREQ(core::ErrorCodeName(error.Error()), "NotFound");
    // Pins the number behind the name, so an enumerator inserted before Internal fails here.
    EXPECT_EQ(static_cast<int>(core::ErrorCode::Internal), 8);
}

TEST(Result, DestroysOnlyTheLiveSide)
{
    coretest::CountingAllocator allocator;
    {
        core::WideString message(core::StringView("a message long enough to live on the heap"), &allocator);
        core::Result<int, core::WideString> failed(std::move(message));
        // Moving passes the buffer along. A copy from this allocator would leave two live blocks
        // while message still exists.
        EXPECT_EQ(allocator.live, 1);
        EXPECT_EQ(failed.Error(), "a message long enough to live on the heap");
    }
    EXPECT_EQ(allocator.live, 0);
}

namespace
{
    // Counts constructions and destructions per side of a Result.
    template <int Side>
    struct SideCounter
    {
        // Each instantiation has its own pair of counters, so the two sides are counted apart.
        // They are not reset between the blocks of a test, so later checks compare running totals.
        static inline int constructed = 0;
        static inline int destroyed = 0;
        SideCounter() { ++constructed; }
        // Copies and moves are counted as well; otherwise destructions would outnumber
        // constructions.
        SideCounter(const SideCounter&) { ++constructed; }
        SideCounter(SideCounter&&) noexcept { ++constructed; }
        ~SideCounter() { ++destroyed; }
    };
    using ValueSide = SideCounter<0>;
    using ErrorSide = SideCounter<1>;
} // namespace

TEST(Result, ConstructsAndDestroysOnlyTheLiveSide)
{
    {
        ValueSide value;
        core::Result<ValueSide, ErrorSide> result(value);
        EXPECT_TRUE(result.m_hasValue);
    }
    // Two are expected: the local value and the copy inside the Result.
    EXPECT_EQ(ValueSide::constructed, 2);
    EXPECT_EQ(ValueSide::destroyed, 2);
    EXPECT_EQ(ErrorSide::constructed, 0);
    EXPECT_EQ(ErrorSide::destroyed, 0);
    {
        ErrorSide error;
        core::Result<ValueSide, ErrorSide> result(error);
        EXPECT_FALSE(result.m_hasValue);
    }
    // Unchanged from the first block, so a Result holding an error never builds or destroys a
    // value.
    EXPECT_EQ(ValueSide::constructed, 2);
    EXPECT_EQ(ValueSide::destroyed, 2);
    EXPECT_EQ(ErrorSide::constructed, 2);
    EXPECT_EQ(ErrorSide::destroyed, 2);
}

TEST(ResultDeathTest, ErrorOfAValueAsserts)
{
    core::Result<int> value = 1;
    // The statement runs in a child process, so the failing assertion ends that process and not
    // the test run. The pattern is a regular expression, which is why the parentheses are escaped.
    EXPECT_DEATH((void)value.Error(), "expression: !m_hasValue\n  message   : Result::Error\\(\\) called on a value Result\n.*"
                                      "\n  function  : Error\n");
}

TEST(ResultDeathTest, ValueOfAnErrorAsserts)
{
    core::Result<int> error = core::ErrorCode::Unknown;
    EXPECT_DEATH((void)error.Value(), "expression: m_hasValue\n  message   : Result::Value\\(\\) called on an error Result\n");
}
