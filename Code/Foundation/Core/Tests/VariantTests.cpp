/*
 * Checks the forms a Variant can take: a plain value kept inline or on the heap, a counted object,
 * a reference to a member, and a computed value found through a getter. Much of it is about
 * ownership, so the tests follow RefCount, block addresses and counted operations through copies,
 * moves and resets. Reference forms also depend on the process-wide reflection epoch, which some
 * tests raise and never put back. The remaining tests fix the exact rules of typed access and of
 * number conversion.
 */
#include "Core/Reflection/Variant.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
    // The largest size that stays inline. Bytes25 is one byte over it, and Aligned16 is smaller
    // but too strictly aligned, so both limits are tested apart from each other.
    struct Exactly24
    {
        u64 a, b, c;
    };
    struct Bytes25
    {
        char bytes[25];
    };
    struct alignas(16) Aligned16
    {
        float v[4];
    };

    // Has no type record of its own, so a Variant holding one reports the type of core::Object.
    // Its two ints serve as targets for member references.
    class Holder : public core::Object
    {
    public:
        int first = 1;
        int second = 2;
    };

    // The bytes a computed Variant carries for its getter. The pointer is raw and keeps nothing
    // alive; the owner passed to Computed does that.
    struct Context
    {
        Holder* holder;
    };

    // The getter of the computed tests. It copies the context out with memcpy, so it assumes
    // nothing about the alignment of the stored bytes. A null holder comes back as null, which
    // stands for a value that is gone.
    void* HolderBase(const core::Variant& self)
    {
        Context context;
        std::memcpy(&context, self.Context(), sizeof(context));
        return context.holder;
    }
} // namespace

// Each query has a defined answer on an empty Variant: null, false or 0, with no assertion.
TEST(Variant, EmptyByDefault)
{
    core::Variant v;
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(v.Type(), nullptr);
    EXPECT_FALSE(v.IsReference());
    EXPECT_FALSE(v.HoldsObject());
    EXPECT_TRUE(v.AsObjectRef().IsNull());
    EXPECT_EQ(v.ReadInteger(), 0);
}

// A value stays inline if it has at most 24 bytes and no stricter alignment than the inline
// storage offers. Aligned16 has just 16 bytes and goes to the heap for its alignment alone.
TEST(Variant, InlineVersusHeapStorage)
{
    EXPECT_FALSE(core::Variant(Exactly24{1, 2, 3}).IsOnHeap());
    EXPECT_TRUE(core::Variant(Bytes25{}).IsOnHeap());
    EXPECT_TRUE(core::Variant(Aligned16{}).IsOnHeap());
    EXPECT_FALSE(core::Variant(1.5).IsOnHeap());
    EXPECT_FALSE(core::Variant(core::StringView("abc")).IsOnHeap());
    EXPECT_TRUE(core::Variant(core::WideString("abc")).IsOnHeap());

    core::Variant big(Aligned16{{1, 2, 3, 4}});
    // The heap block must honour the alignment of the type, not just its size.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big.Data()) % 16, 0u);
    EXPECT_EQ(big.Get<Aligned16>().v[3], 4.0f);
    EXPECT_EQ(big.Type(), core::TypeInfoOf<Aligned16>());
}

// Counts the process's heap allocations where the sanitizer runtime offers its malloc hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, usize),
                                                         void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace
{
    // Atomic because the hook runs on whichever thread allocates. Relaxed order is enough, since
    // nothing but the number itself is read from it.
    std::atomic<u64> g_allocations{0};
    void CountAllocation(const volatile void*, usize) { g_allocations.fetch_add(1, std::memory_order_relaxed); }
    void IgnoreFree(const volatile void*) {}

    // True when allocations are being counted.
    bool CountAllocations()
    {
        // The hook function is a weak symbol, so its address is null where the runtime lacks it;
        // that test must come first, or the call would go through null. The static makes the
        // installation happen once, however many tests ask, so no allocation is counted twice.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(&CountAllocation, &IgnoreFree) != 0;
        return installed;
    }
} // namespace

// A moved heap value hands over its block: same block, same text, no allocation, and the source
// ends up empty. A copy gets a block and a text of its own. Without the malloc hook the addresses
// alone show this.
TEST(Variant, MovingAHeapStringTakesTheBlockCopyingMakesANewOne)
{
    core::Variant source(core::WideString("a text long enough for the heap of the string"));
    // Both addresses are taken before the move, because the source is empty afterwards and has
    // nothing left to ask.
    void* block = source.Data();
    const char* text = source.Get<core::WideString>().CStr();
    bool counting = CountAllocations();
    u64 allocationsBefore = g_allocations.load();
    core::Variant moved(std::move(source));
    if (counting)
    {
        EXPECT_EQ(g_allocations.load(), allocationsBefore);
    }
    EXPECT_EQ(moved.Get<core::WideString>().CStr(), text); // the string itself was not touched
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_FALSE(source.IsOnHeap());
    EXPECT_EQ(moved.Data(), block);
    EXPECT_EQ(moved.Get<core::WideString>(), "a text long enough for the heap of the string");

    allocationsBefore = g_allocations.load();
    core::Variant copy(moved);
    if (counting)
    {
        // At least one, not exactly one: besides the Variant's block, the copied string may
        // allocate room for its text.
        EXPECT_GE(g_allocations.load(), allocationsBefore + 1);
    }
    EXPECT_NE(copy.Data(), moved.Data());
    EXPECT_EQ(copy.Get<core::WideString>(), moved.Get<core::WideString>());
    EXPECT_NE(copy.Get<core::WideString>().CStr(), moved.Get<core::WideString>().CStr());

    core::Variant assigned;
    assigned = std::move(copy);
    EXPECT_TRUE(copy.IsEmpty());
    assigned = assigned; // self-assignment changes nothing
    EXPECT_EQ(assigned.Get<core::WideString>(), moved.Get<core::WideString>());
}

namespace
{
    // A small value that is not trivially copyable: it stays inline and counts its operations.
    struct Tracked
    {
        // Static, because the Variant makes and destroys the instances itself and the test has no
        // hold on them. They are shared by the whole process, so a test sets them to zero before
        // it counts.
        static inline int copies = 0;
        static inline int moves = 0;
        static inline int destroyed = 0;
        int value;
        explicit Tracked(int v) : value(v) {}
        Tracked(const Tracked& other) : value(other.value) { ++copies; }
        Tracked(Tracked&& other) noexcept : value(other.value) { ++moves; }
        ~Tracked() { ++destroyed; }
    };
} // namespace

// An inline value has no block to hand over, so the move has to construct the value anew in the
// target and destroy the one left in the source.
TEST(Variant, InlineMoveMovesTheValueAndDestroysTheSource)
{
    core::Variant source(Tracked(5));
    ASSERT_FALSE(source.IsOnHeap());
    // Reset after the source is built, since building it already moved a temporary and destroyed
    // it.
    Tracked::copies = Tracked::moves = Tracked::destroyed = 0;
    core::Variant target(std::move(source));
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(target.Get<Tracked>().value, 5);
    EXPECT_EQ(Tracked::moves, 1);
    EXPECT_EQ(Tracked::copies, 0);
    EXPECT_EQ(Tracked::destroyed, 1); // the moved-from source value
}

// Is, TryGet and TryGetStringView accept the held type alone and convert nothing: an int is not a
// float, and a string literal is held as const char*. TryGetNumber is the converting way in, and
// takes bool as 1 as well.
TEST(Variant, TypedAccessIsExact)
{
    core::Variant fromInt(7);
    EXPECT_FALSE(fromInt.Is<float>());
    EXPECT_TRUE(fromInt.Is<int>());
    EXPECT_EQ(fromInt.TryGet<float>(), nullptr);
    EXPECT_EQ(*fromInt.TryGet<int>(), 7);
    bool ok = false;
    EXPECT_EQ(fromInt.TryGetNumber(ok), 7.0);
    EXPECT_TRUE(ok);
    core::Variant text(core::StringView("xyz"));
    ASSERT_NE(text.TryGetStringView(), nullptr);
    EXPECT_EQ(*text.TryGetStringView(), core::StringView("xyz"));
    EXPECT_EQ(fromInt.TryGetStringView(), nullptr);
    core::Variant literal("c text");
    EXPECT_TRUE(literal.Is<const char*>());
    EXPECT_STREQ(literal.Get<const char*>(), "c text");
    core::WideString s("w");
    // The flag was true from the call above, so this also shows that a failure writes false to it.
    // The returned 0 alone could not be told from a held zero.
    EXPECT_FALSE(core::Variant(s).TryGetNumber(ok) != 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(core::Variant(true).TryGetNumber(ok), 1.0);
    EXPECT_TRUE(ok);
}

// The expected text is a regular expression, hence the escaped parentheses.
TEST(VariantDeathTest, GetOfTheWrongTypeStops)
{
    core::Variant v(1);
    EXPECT_DEATH(v.Get<float>(), "Variant::Get<T>\\(\\) type mismatch");
}

// The bytes are read as a signed integer of the value's size, whatever its own signedness: u8 200
// becomes 200 - 256 = -56, and a u32 of all ones becomes -1. The value 1 << 40 needs all 8 bytes,
// so it would be lost if 4 were read. A size that is no integer's, such as 25, gives 0.
TEST(Variant, ReadIntegerBySize)
{
    EXPECT_EQ(core::Variant(u8(200)).ReadInteger(), -56);
    EXPECT_EQ(core::Variant(i16(-300)).ReadInteger(), -300);
    EXPECT_EQ(core::Variant(u32(0xffffffffu)).ReadInteger(), -1);
    EXPECT_EQ(core::Variant(i64(1) << 40).ReadInteger(), i64(1) << 40);
    EXPECT_EQ(core::Variant(Bytes25{}).ReadInteger(), 0);
}

// One row of the conversion table. The types are given as functions, called when the row is
// checked, and held differs from target where the conversion falls back to another type.
struct NumberCase
{
    const char* name;
    double x;
    const core::TypeInfo* (*target)();
    double expected; // read back through TryGetNumber
    const core::TypeInfo* (*held)();
};

// Narrow targets keep the low bits of the truncated number: 300 = 256 + 44 gives 44 as u8, and
// 65537 gives 1 as u16. For bool anything but zero is true, NaN included. A target that is no
// number, such as WideString, leaves the value a double. Saturation comes before the cut to the
// low bits, so infinity as u8 gives 255, the low byte of a largest integer.
TEST(Variant, FromNumberTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const NumberCase cases[] = {
        {"int truncates", 3.9, &core::TypeInfoOf<i32>, 3, &core::TypeInfoOf<i32>},
        {"int toward zero", -3.9, &core::TypeInfoOf<i32>, -3, &core::TypeInfoOf<i32>},
        {"uint8 low bits", 300.0, &core::TypeInfoOf<u8>, 44, &core::TypeInfoOf<u8>},
        {"int8 low bits", 200.0, &core::TypeInfoOf<i8>, -56, &core::TypeInfoOf<i8>},
        {"uint16 low bits", 65537.0, &core::TypeInfoOf<u16>, 1, &core::TypeInfoOf<u16>},
        {"int16 low bits", 32768.0, &core::TypeInfoOf<i16>, -32768, &core::TypeInfoOf<i16>},
        {"bool NaN", nan, &core::TypeInfoOf<bool>, 1, &core::TypeInfoOf<bool>},
        {"bool zero", 0.0, &core::TypeInfoOf<bool>, 0, &core::TypeInfoOf<bool>},
        {"other target", 2.5, &core::TypeInfoOf<core::WideString>, 2.5, &core::TypeInfoOf<f64>},
        {"double target", 2.5, &core::TypeInfoOf<f64>, 2.5, &core::TypeInfoOf<f64>},
        {"float rounds", 0.1, &core::TypeInfoOf<f32>, static_cast<double>(0.1f), &core::TypeInfoOf<f32>},
        {"int64", -5e12, &core::TypeInfoOf<i64>, -5e12, &core::TypeInfoOf<i64>},
        {"uint keeps low 32 bits", 4294967297.0, &core::TypeInfoOf<u32>, 1, &core::TypeInfoOf<u32>},
        {"uint of negative", -1.0, &core::TypeInfoOf<u32>, 4294967295.0, &core::TypeInfoOf<u32>},
        {"uint64 small", 12.7, &core::TypeInfoOf<u64>, 12, &core::TypeInfoOf<u64>},
        {"uint64 top bit", 9223372036854777856.0, &core::TypeInfoOf<u64>, 9223372036854777856.0,
         &core::TypeInfoOf<u64>},
        // Out of range and NaN: saturate to the range first truncated to; NaN gives 0.
        {"int NaN", nan, &core::TypeInfoOf<i32>, 0, &core::TypeInfoOf<i32>},
        {"int above", 1e20, &core::TypeInfoOf<i32>, 2147483647.0, &core::TypeInfoOf<i32>},
        {"int below", -1e20, &core::TypeInfoOf<i32>, -2147483648.0, &core::TypeInfoOf<i32>},
        {"int64 above", 1e30, &core::TypeInfoOf<i64>, 9223372036854775807.0, &core::TypeInfoOf<i64>},
        {"int64 below", -1e30, &core::TypeInfoOf<i64>, -9223372036854775808.0, &core::TypeInfoOf<i64>},
        {"uint64 above", 1e30, &core::TypeInfoOf<u64>, 18446744073709551615.0, &core::TypeInfoOf<u64>},
        {"uint64 NaN", nan, &core::TypeInfoOf<u64>, 0, &core::TypeInfoOf<u64>},
        {"uint8 infinite", std::numeric_limits<double>::infinity(), &core::TypeInfoOf<u8>, 255, &core::TypeInfoOf<u8>},
        {"uint NaN", nan, &core::TypeInfoOf<u32>, 0, &core::TypeInfoOf<u32>},
    };
    for (const NumberCase& c : cases)
    {
        core::Variant v = core::Variant::FromNumber(c.x, c.target());
        EXPECT_EQ(v.Type(), c.held()) << c.name;
        bool ok = false;
        EXPECT_EQ(v.TryGetNumber(ok), c.expected) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
    // Read as integers because the table compares doubles, in which 2^64 - 1 rounds to 2^64 and an
    // error in the low bits would not show.
    EXPECT_EQ(core::Variant::FromNumber(-1.0, core::TypeInfoOf<u64>()).Get<u64>(), ~u64(0));
    EXPECT_EQ(core::Variant::FromNumber(1e30, core::TypeInfoOf<u32>()).Get<u32>(), 0xffffffffu);
}

// The Variant is one more owner of the object: the count goes from 1 to 2, to 3 with the copy, and
// back to 1 when both end. An empty Ref still makes an object-holding Variant, so HoldsObject does
// not promise a pointer; HeldObject has to be tested for null.
TEST(Variant, CountedObjectForm)
{
    core::Ref<Holder> holder = core::MakeRef<Holder>(core::DefaultAllocator());
    {
        core::Variant v(holder);
        EXPECT_EQ(holder->RefCount(), 2);
        EXPECT_TRUE(v.HoldsObject());
        EXPECT_EQ(v.HeldObject(), holder.Get());
        EXPECT_EQ(v.Type(), core::TypeInfoOf<core::Object>());
        core::Variant copy(v);
        EXPECT_EQ(holder->RefCount(), 3);
        core::ObjectRef ref = copy.AsObjectRef();
        EXPECT_EQ(ref.Object(), holder.Get());
    }
    EXPECT_EQ(holder->RefCount(), 1);
    core::Variant none{core::Ref<Holder>()};
    EXPECT_TRUE(none.HoldsObject());
    EXPECT_EQ(none.HeldObject(), nullptr);
    EXPECT_EQ(none.Type(), core::TypeInfoOf<core::Object>());
}

// A member reference remembers the epoch it was made in. Once the epoch moves, it yields a null
// ObjectRef even though the object is alive and has not moved; it has to be made anew.
TEST(Variant, ReferencesGoStaleWhenTheEpochMoves)
{
    core::Ref<Holder> holder = core::MakeRef<Holder>(core::DefaultAllocator());
    core::Variant owner(holder);
    core::Variant before = core::Variant::FromMember(&holder->second, core::TypeInfoOf<int>(), owner);
    EXPECT_TRUE(before.IsReference());
    EXPECT_TRUE(before.RefersOutside());
    EXPECT_EQ(before.Type(), core::TypeInfoOf<int>());
    // The holder, the owner Variant and the member reference each count one. A stale reference
    // keeps its count, so after and nested bring it to 5.
    EXPECT_EQ(holder->RefCount(), 3);
    EXPECT_EQ(before.AsObjectRef().Object(), &holder->second);
    ++core::ReflectionEpoch();
    EXPECT_FALSE(before.IsReferenceCurrent());
    EXPECT_TRUE(before.AsObjectRef().IsNull());
    core::Variant after = core::Variant::FromMember(&holder->second, core::TypeInfoOf<int>(), owner);
    EXPECT_EQ(after.AsObjectRef().Object(), &holder->second);
    // A reference to a member of a reference shares the keep-alive reference by copying it.
    core::Variant nested = core::Variant::FromMember(&holder->first, core::TypeInfoOf<int>(), after);
    EXPECT_EQ(nested.AsObjectRef().Object(), &holder->first);
    EXPECT_EQ(holder->RefCount(), 5);
}

// A plain value has no counted object that could keep a member's address valid, so no reference
// into it is made, even for an address inside its own data. WithOffset needs a computed base. Both
// refuse by giving an empty Variant.
TEST(Variant, MembersOfPlainValuesAndWithOffsetOfNonComputedAreEmpty)
{
    core::Variant plain(Exactly24{1, 2, 3});
    EXPECT_TRUE(core::Variant::FromMember(plain.Data(), core::TypeInfoOf<u64>(), plain).IsEmpty());
    EXPECT_TRUE(core::Variant::FromMember(nullptr, core::TypeInfoOf<u64>(), plain).IsEmpty());
    EXPECT_TRUE(core::Variant::WithOffset(plain, core::TypeInfoOf<u64>(), 8).IsEmpty());
}

// A computed Variant keeps a getter, a copy of the context bytes and one counted reference to its
// owner. The address is asked for on each use instead of being stored, so no change of epoch can
// make it stale.
TEST(Variant, ComputedFormResolvesThroughItsGetter)
{
    core::Ref<Holder> holder = core::MakeRef<Holder>(core::DefaultAllocator());
    Context context{holder.Get()};
    core::Variant computed =
        core::Variant::Computed(&HolderBase, core::TypeInfoOf<core::Object>(), &context, sizeof(context), holder.Get());
    EXPECT_TRUE(computed.HasGetter());
    EXPECT_FALSE(computed.IsEmpty());
    // There is no stored value to copy or destroy, so Ops is null although the Variant is not
    // empty.
    EXPECT_EQ(computed.Ops(), nullptr);
    EXPECT_EQ(holder->RefCount(), 2);
    EXPECT_EQ(computed.ResolveGetter(), holder.Get());

    // The member is derived from the computed base: it resolves the base through the same getter
    // and goes on to the member from there. It holds its own reference to the owner, making the
    // count 3.
    core::Variant member = core::Variant::FromMember(&holder->second, core::TypeInfoOf<int>(), computed);
    EXPECT_TRUE(member.HasGetter());
    EXPECT_TRUE(member.IsDerived());
    EXPECT_TRUE(member.RefersOutside());
    EXPECT_EQ(member.Type(), core::TypeInfoOf<int>());
    EXPECT_EQ(member.ResolveGetter(), &holder->second);
    EXPECT_EQ(member.AsObjectRef().Object(), &holder->second);
    EXPECT_EQ(holder->RefCount(), 3);
    ++core::ReflectionEpoch(); // computed values never go stale
    EXPECT_EQ(member.AsObjectRef().Object(), &holder->second);

    {
        core::Variant copy(computed);
        EXPECT_EQ(holder->RefCount(), 4);
        // The move passes the owner's reference along with the getter, so the count stays 4 and
        // the source has no owner left.
        core::Variant moved(std::move(copy));
        EXPECT_EQ(holder->RefCount(), 4);
        EXPECT_EQ(copy.Owner(), nullptr);
        EXPECT_EQ(moved.Owner(), holder.Get());
    }
    EXPECT_EQ(holder->RefCount(), 3);
    member.Reset();
    computed.Reset();
    EXPECT_EQ(holder->RefCount(), 1);
}

// With a null base there is nothing to place a member against, so FromMember gives an empty
// Variant even though the member address passed in is valid.
TEST(Variant, ComputedValueThatIsGoneGivesNull)
{
    Context context{nullptr};
    core::Variant computed =
        core::Variant::Computed(&HolderBase, core::TypeInfoOf<core::Object>(), &context, sizeof(context), nullptr);
    EXPECT_EQ(computed.ResolveGetter(), nullptr);
    EXPECT_TRUE(computed.AsObjectRef().IsNull());
    int outside = 0;
    EXPECT_TRUE(core::Variant::FromMember(&outside, core::TypeInfoOf<int>(), computed).IsEmpty());
}

// Both calls work through an untyped address, so the caller must pass one of the held type.
// Assigning a value from its own data is allowed, null is refused, and so are an object-holding
// Variant as target and an empty one as source.
TEST(Variant, AssignFromAndCopyToPlainValues)
{
    core::Variant v(core::WideString("one"));
    core::WideString two("two");
    EXPECT_TRUE(v.AssignFrom(&two));
    EXPECT_EQ(v.Get<core::WideString>(), "two");
    EXPECT_TRUE(v.AssignFrom(v.Data()));
    EXPECT_FALSE(v.AssignFrom(nullptr));
    core::WideString out("old");
    EXPECT_TRUE(v.CopyTo(&out));
    EXPECT_EQ(out, "two");
    EXPECT_FALSE(v.CopyTo(nullptr));
    core::Ref<Holder> holder = core::MakeRef<Holder>(core::DefaultAllocator());
    core::Variant object(holder);
    EXPECT_FALSE(object.AssignFrom(&two));
    EXPECT_FALSE(core::Variant().CopyTo(&out));
}

// The value is copied by means of the record's ops, so a record without them gives an empty
// Variant, as null bytes do. Get works here although described is a local record, not the one
// TypeInfoOf gives for the type.
TEST(Variant, FromBytesCopiesTheOpsSize)
{
    core::TypeInfo described;
    described.ops = core::TypeOpsOf<Exactly24>();
    Exactly24 value{4, 5, 6};
    core::Variant v = core::Variant::FromBytes(&described, &value);
    EXPECT_EQ(v.Get<Exactly24>().c, 6u);
    EXPECT_TRUE(core::Variant::FromBytes(&described, nullptr).IsEmpty());
    EXPECT_TRUE(core::Variant::FromBytes(core::TypeInfoOf<Exactly24>(), &value).IsEmpty()); // placeholder: no ops
}

TEST(Variant, IsMatchesByTypeIdOfTheOps)
{
    // A record that carries T's id stands for T.
    struct Twin
    {
        int value;
    };
    // This is the shared record that lives on after the test, so the borrowed id must be put back
    // before the end. The last check shows that Is reads the id on each call: the same Variant
    // stops matching int once the id is restored.
    core::TypeInfo* twin = core::detail::CanonicalRecord<Twin>();
    u64 saved = twin->id;
    twin->id = core::TypeInfoOf<int>()->id;
    core::Variant v(Twin{9});
    EXPECT_TRUE(v.Is<int>());
    EXPECT_EQ(v.Get<int>(), 9);
    twin->id = saved;
    EXPECT_FALSE(v.Is<int>());
}

// Setting the same owner again must not add a second count, or the holder would never get back to
// 1. Unlike a computed Variant, a plain one keeps its owner when moved from, and releases it on
// destruction.
TEST(Variant, SetOwnerKeepsOneReference)
{
    core::Ref<Holder> holder = core::MakeRef<Holder>(core::DefaultAllocator());
    {
        core::Variant v(1);
        v.SetOwner(holder.Get());
        EXPECT_EQ(holder->RefCount(), 2);
        v.SetOwner(holder.Get());
        EXPECT_EQ(holder->RefCount(), 2);
        // Moving a non-computed Variant leaves the owner behind.
        core::Variant moved(std::move(v));
        EXPECT_EQ(moved.Owner(), nullptr);
        EXPECT_EQ(v.Owner(), holder.Get());
    }
    EXPECT_EQ(holder->RefCount(), 1);
}
