/*
 * Drives the reflected GuiEventRecord and ToastRequest through their type info and compares the
 * outcome with the plain C++ fields. The fixture registers the types before each test, and its Set
 * and Get helpers find a property by name and reach a local record through an ObjectRef, so a
 * write by name can be checked directly on the struct. The first tests fix the tables of names,
 * types and defaults, which the later ones rely on when they use a method or constructor by index.
 * The last tests leave reflection aside and check what copying, moving and growing do to
 * allocators and reference counts.
 */
#include "Gui/GuiRecords.h"
#include "Gui/GuiReflection.h"
#include "TestGui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace gui;
using guitest::Make;

namespace
{
    // Counts blocks so tests can tell which allocator a container or string uses.
    class TallyAllocator final : public core::Allocator
    {
    public:
        // Blocks really come from the default allocator, so Free must hand them back there. Tests
        // mostly compare this object's address with GetAllocator to see where a container's
        // storage comes from.
        void* Allocate(usize size, usize alignment) override
        {
            ++allocations;
            return core::DefaultAllocator()->Allocate(size, alignment);
        }
        void Free(void* pointer) override { core::DefaultAllocator()->Free(pointer); }
        int allocations = 0;
    };

    // Gives a real WideString, because the reflected text setters and method parameters refuse a
    // Variant that holds a StringView.
    core::WideString Text(const char* text) { return core::WideString(core::StringView(text)); }

    // Compares the characters of the names, not the pointers, and returns a reference into the
    // type's own table, so nothing is copied.
    const core::PropertyInfo& PropertyOf(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (core::StringView(type->properties[i].name) == core::StringView(name))
                return type->properties[i];
        }
        // ADD_FAILURE marks the test as failed but does not leave the function, so some valid
        // reference must still be returned. The first entry serves, which needs a type with at
        // least one property.
        ADD_FAILURE() << "no property " << name;
        return type->properties[0];
    }

    class GuiRecords : public ::testing::Test
    {
    protected:
        // Runs before every test in the fixture, so registration must accept being repeated in one
        // process.
        void SetUp() override { RegisterGuiTypes(); }

        static const core::TypeInfo* Event() { return core::TypeInfoOf<GuiEventRecord>(); }
        static const core::TypeInfo* Toast() { return core::TypeInfoOf<ToastRequest>(); }

        // The ObjectRef refers to the caller's record, so a successful write changes that very
        // object. The setter's error code is passed on unchanged for the tests to check.
        template <class T>
        static core::ErrorCode Set(T& record, const char* name, const core::Variant& value)
        {
            const core::TypeInfo* type = core::TypeInfoOf<T>();
            return PropertyOf(type, name).Set(core::ObjectRef(&record, type), value);
        }
        // The value travels through a Variant that starts empty, so a caller must read it with the
        // property's exact type.
        template <class T>
        static core::Variant Get(T& record, const char* name)
        {
            const core::TypeInfo* type = core::TypeInfoOf<T>();
            core::Variant out;
            PropertyOf(type, name).Get(out, core::ObjectRef(&record, type));
            return out;
        }
    };
} // namespace

TEST_F(GuiRecords, GuiEventListsItsFieldsInTableOrder)
{
    // The order matters as well as the names: properties[i] is compared with names[i], so
    // inserting a field in the middle of the table shifts all that follow.
    const char* const names[] = {"type",         "phase",        "pointer",      "x",          "y",
                                 "localX",       "localY",       "button",       "clickCount", "key",
                                 "modifiers",    "text",         "deltaX",       "deltaY",     "scale",
                                 "rotation",     "translationX", "translationY", "scaleDelta", "rotationDelta",
                                 "index",        "id",           "dragType",     "effect",     "elapsed"};
    const core::TypeInfo* type = Event();
    EXPECT_EQ(core::StringView(type->name), core::StringView("GuiEvent"));
    // An ASSERT, not an EXPECT, because the loop below indexes 25 entries and must not run on a
    // shorter table.
    ASSERT_EQ(type->propertyCount, 25u);
    for (u32 i = 0; i < 25; ++i)
    {
        const core::PropertyInfo& property = type->properties[i];
        EXPECT_EQ(core::StringView(property.name), core::StringView(names[i])) << i;
        EXPECT_EQ(property.flags, 0u) << names[i];
        EXPECT_EQ(property.attributeCount, 0u) << names[i];
        // Every field can also be reached in place; AccessorsYieldTheFieldAddress checks where
        // some of these accessors point.
        EXPECT_NE(property.Address, nullptr) << names[i];
    }
    EXPECT_EQ(PropertyOf(type, "id").type, core::TypeInfoOf<core::WideString>());
    EXPECT_EQ(PropertyOf(type, "index").type, core::TypeInfoOf<i32>());
    EXPECT_EQ(PropertyOf(type, "elapsed").type, core::TypeInfoOf<f32>());
    EXPECT_EQ(type->methodCount, 0u);
    ASSERT_EQ(type->constructorCount, 1u);
    EXPECT_EQ(type->constructors[0].paramCount, 0u);
}

TEST_F(GuiRecords, ToastRequestListsItsFieldsMethodAndConstructor)
{
    const char* const names[] = {"title", "message", "rich", "bare", "announcement", "severity", "duration", "key",
                                 "classes"};
    const core::TypeInfo* type = Toast();
    ASSERT_EQ(type->propertyCount, 9u);
    for (u32 i = 0; i < 9; ++i)
    {
        EXPECT_EQ(core::StringView(type->properties[i].name), core::StringView(names[i])) << i;
        EXPECT_EQ(type->properties[i].flags, 0u) << names[i];
    }
    EXPECT_EQ(PropertyOf(type, "severity").type, core::TypeInfoOf<ToastSeverity>());
    EXPECT_EQ(PropertyOf(type, "rich").type, core::TypeInfoOf<bool>());
    // Stops the test before methods[0] is read. AddActionChecksItsArgumentsAndAppends uses that
    // same index without checking the count again.
    ASSERT_EQ(type->methodCount, 1u);
    const core::MethodInfo& addAction = type->methods[0];
    EXPECT_EQ(core::StringView(addAction.name), core::StringView("addAction"));
    EXPECT_FALSE(addAction.isStatic);
    EXPECT_EQ(addAction.resultType, nullptr);
    ASSERT_EQ(addAction.paramCount, 3u);
    // All three parameters are declared as WideString, which is why an i32 in the third place is
    // refused when the method is invoked.
    for (u32 i = 0; i < 3; ++i)
        EXPECT_EQ(addAction.params[i].type(), core::TypeInfoOf<core::WideString>());
    ASSERT_EQ(type->constructorCount, 1u);

    const core::TypeInfo* severity = core::TypeInfoOf<ToastSeverity>();
    ASSERT_EQ(severity->enumValueCount, 4u);
    const char* const constants[] = {"Info", "Success", "Warning", "Error"};
    for (u32 i = 0; i < 4; ++i)
    {
        EXPECT_EQ(core::StringView(severity->enumValues[i].name), core::StringView(constants[i]));
        // The constants are numbered 0 to 3 without gaps. The severity conversion test depends on
        // this, since it expects Warning to be stored as 2.
        EXPECT_EQ(severity->enumValues[i].value, i64(i));
    }
}

// The defaults that matter most are those a zero-filled record would get wrong: 1 for both scales,
// -1 for the index and the duration.
TEST_F(GuiRecords, DefaultsReadThroughTheGetters)
{
    GuiEventRecord event;
    EXPECT_EQ(Get(event, "scale").Get<f32>(), 1.0f);
    EXPECT_EQ(Get(event, "scaleDelta").Get<f32>(), 1.0f);
    EXPECT_EQ(Get(event, "index").Get<i32>(), -1);
    EXPECT_EQ(Get(event, "x").Get<f32>(), 0.0f);
    EXPECT_EQ(Get(event, "type").Get<core::WideString>().Size(), 0u);
    ToastRequest request;
    EXPECT_EQ(Get(request, "duration").Get<f32>(), -1.0f);
    EXPECT_EQ(Get(request, "severity").Get<ToastSeverity>(), ToastSeverity::Info);
    EXPECT_FALSE(Get(request, "rich").Get<bool>());
    // The content and the actions are not in the property table, so they are read from the struct
    // itself.
    EXPECT_EQ(request.content.Get(), nullptr);
    EXPECT_TRUE(request.actions.IsEmpty());
}

TEST_F(GuiRecords, AccessorsYieldTheFieldAddress)
{
    GuiEventRecord event;
    const core::ObjectRef self(&event, Event());
    // The type text is the first field, so its address equals that of the whole record. Putting
    // another field in front of it would break this comparison.
    EXPECT_EQ(PropertyOf(Event(), "type").Address(self), static_cast<void*>(&event));
    EXPECT_EQ(PropertyOf(Event(), "index").Address(self), static_cast<void*>(&event.index));
    EXPECT_EQ(PropertyOf(Event(), "id").Address(self), static_cast<void*>(&event.id));
    ToastRequest request;
    const core::ObjectRef toast(&request, Toast());
    EXPECT_EQ(PropertyOf(Toast(), "severity").Address(toast), static_cast<void*>(&request.severity));
    EXPECT_EQ(PropertyOf(Toast(), "bare").Address(toast), static_cast<void*>(&request.bare));
}

// Setters do not convert. A value of another type is refused with InvalidArgument even when it
// would fit exactly, and the field keeps what it had.
TEST_F(GuiRecords, FieldSettersTakeExactlyTheFieldType)
{
    GuiEventRecord event;
    // Both 3 as an i32 and 3.0 as a double could become a float without loss, yet only 3.0f is
    // taken.
    EXPECT_EQ(Set(event, "x", core::Variant(i32(3))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Set(event, "x", core::Variant(3.0)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(event.x, 0.0f);
    EXPECT_EQ(Set(event, "x", core::Variant(3.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(Get(event, "x").Get<f32>(), 3.0f);
    EXPECT_EQ(Set(event, "index", core::Variant(2.0)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Set(event, "index", core::Variant(2.0f)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Set(event, "index", core::Variant(i64(2))), core::ErrorCode::InvalidArgument);
    // Three refused writes have gone before, so the index must still hold its default.
    EXPECT_EQ(event.index, -1);
    EXPECT_EQ(Set(event, "index", core::Variant(i32(4))), core::ErrorCode::Ok);
    EXPECT_EQ(event.index, 4);

    EXPECT_EQ(Set(event, "text", core::Variant(core::StringView("view"))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(event.text.Size(), 0u);
    // The letters repeat after z (i = 27 gives b), so a text that was cut short or shifted would
    // not compare equal.
    core::WideString hundred;
    for (int i = 0; i < 100; ++i)
        hundred.AppendChar(static_cast<char>('a' + i % 26));
    EXPECT_EQ(Set(event, "text", core::Variant(hundred)), core::ErrorCode::Ok);
    EXPECT_EQ(Get(event, "text").Get<core::WideString>().View(), hundred.View());

    ToastRequest request;
    EXPECT_EQ(Set(request, "rich", core::Variant(i32(1))), core::ErrorCode::InvalidArgument);
    EXPECT_FALSE(request.rich);
    EXPECT_EQ(Set(request, "title", core::Variant(i32(1))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Set(request, "duration", core::Variant(2.0)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Set(request, "duration", core::Variant(2.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(request.duration, 2.0f);
}

TEST_F(GuiRecords, BoolFieldsStoreWhetherTheByteIsNotZero)
{
    ToastRequest request;
    for (const char* name : {"rich", "bare"})
    {
        // The Variant is made as a bool so that its type passes the setter's check, and then its
        // byte is overwritten with 2, a value no ordinary bool holds.
        core::Variant two(true);
        const u8 byte = 2;
        std::memcpy(two.Data(), &byte, 1);
        ASSERT_EQ(Set(request, name, two), core::ErrorCode::Ok) << name;
        core::Variant read = Get(request, name);
        // The byte is copied out raw, because reading it as a bool could hide the difference
        // between 1 and 2.
        u8 stored = 0;
        std::memcpy(&stored, read.Data(), 1);
        EXPECT_EQ(stored, 1u) << name;
        EXPECT_EQ(Set(request, name, core::Variant(false)), core::ErrorCode::Ok);
        EXPECT_FALSE(Get(request, name).Get<bool>()) << name;
    }
}

// Unlike the other setters this one converts: the value becomes a 64-bit integer and its low byte
// is stored, with no check that it names a constant.
TEST_F(GuiRecords, SeverityTakesTheEnumAnyIntegerKindOrAFiniteDouble)
{
    struct Case
    {
        core::Variant value;
        // The stored byte, or -1 when the value is refused (and the field keeps 9).
        int want;
    };
    // Doubles lose their fraction first, so 2.7 gives 2, and -1.0 becomes -1 with low byte 255.
    // Integers wrap: 259 is 0x103 and gives 3, 0x1ff gives 255, and -2 gives 254. The double -2^63
    // is the smallest i64 and is taken, with low byte 0, while +2^63 is one past the largest and
    // is refused, like NaN and the infinities. A float, a bool, a text and an empty Variant are
    // refused whatever they hold.
    const Case cases[] = {
        {core::Variant(ToastSeverity::Warning), 2},
        {core::Variant(2.7), 2},
        {core::Variant(-1.0), 255},
        {core::Variant(i64(259)), 3},
        {core::Variant(i32(1)), 1},
        {core::Variant(u32(0x1ff)), 255},
        {core::Variant(u64(0xffffffffffffff03ull)), 3},
        {core::Variant(i16(-2)), 254},
        {core::Variant(u8(3)), 3},
        {core::Variant(-9223372036854775808.0), 0},
        {core::Variant(std::nan("")), -1},
        {core::Variant(1e300), -1},
        {core::Variant(std::numeric_limits<f64>::infinity()), -1},
        {core::Variant(-std::numeric_limits<f64>::infinity()), -1},
        {core::Variant(9223372036854775808.0), -1},
        {core::Variant(2.0f), -1},
        {core::Variant(true), -1},
        {core::Variant(Text("Error")), -1},
        {core::Variant(), -1},
    };
    for (const Case& c : cases)
    {
        ToastRequest request;
        // The start value 9 is neither a constant nor an expected result, so a refused call that
        // still wrote something would show.
        request.severity = static_cast<ToastSeverity>(9);
        core::ErrorCode code = Set(request, "severity", c.value);
        if (c.want < 0)
        {
            EXPECT_EQ(code, core::ErrorCode::InvalidArgument);
            EXPECT_EQ(static_cast<int>(request.severity), 9);
        }
        else
        {
            EXPECT_EQ(code, core::ErrorCode::Ok);
            EXPECT_EQ(static_cast<int>(request.severity), c.want);
        }
    }
}

TEST_F(GuiRecords, AddActionChecksItsArgumentsAndAppends)
{
    ToastRequest request;
    const core::MethodInfo& addAction = Toast()->methods[0];
    const core::ObjectRef self(&request, Toast());
    core::Variant two[] = {core::Variant(Text("ok")), core::Variant(Text("OK"))};
    // Two texts are of the right kind but one too few, so this call fails on the count alone. The
    // next has three arguments and fails on the kind of the last.
    core::Result<core::Variant> refused = addAction.Invoke(self, core::Span<core::Variant>(two, 2));
    ASSERT_FALSE(refused.HasValue());
    EXPECT_EQ(refused.Error(), core::ErrorCode::InvalidArgument);
    core::Variant wrongKind[] = {core::Variant(Text("ok")), core::Variant(Text("OK")), core::Variant(i32(1))};
    EXPECT_FALSE(addAction.Invoke(self, core::Span<core::Variant>(wrongKind, 3)).HasValue());
    // The arguments are checked before anything is appended, so neither refused call leaves a
    // half-filled action behind.
    EXPECT_TRUE(request.actions.IsEmpty());

    // The arguments go by position: id, text, command. The three texts differ so that a swapped
    // pair would be noticed.
    core::Variant three[] = {core::Variant(Text("ok")), core::Variant(Text("OK")), core::Variant(Text("close"))};
    ASSERT_TRUE(addAction.Invoke(self, core::Span<core::Variant>(three, 3)).HasValue());
    ASSERT_EQ(request.actions.Size(), 1u);
    EXPECT_EQ(request.actions[0].id.View(), core::StringView("ok"));
    EXPECT_EQ(request.actions[0].text.View(), core::StringView("OK"));
    EXPECT_EQ(request.actions[0].command.View(), core::StringView("close"));
}

TEST_F(GuiRecords, ConstructorsRefuseArguments)
{
    for (const core::TypeInfo* type : {Event(), Toast()})
    {
        const core::ConstructorInfo& constructor = type->constructors[0];
        // The records have just a constructor without parameters, so even one argument must be
        // refused and not ignored.
        core::Variant argument[] = {core::Variant(i32(1))};
        core::Result<core::Variant> refused = constructor.Invoke(core::Span<core::Variant>(argument, 1));
        ASSERT_FALSE(refused.HasValue());
        EXPECT_EQ(refused.Error(), core::ErrorCode::InvalidArgument);
        core::Result<core::Variant> made = constructor.Invoke(core::Span<core::Variant>());
        ASSERT_TRUE(made.HasValue());
        EXPECT_EQ(made.Value().Type(), type);
    }
    // Type equality alone would also hold for a zeroed object. The -1 values show that the
    // reflected constructor applies the fields' default values.
    core::Result<core::Variant> event = Event()->constructors[0].Invoke(core::Span<core::Variant>());
    EXPECT_EQ(event.Value().Get<GuiEventRecord>().index, -1);
    core::Result<core::Variant> toast = Toast()->constructors[0].Invoke(core::Span<core::Variant>());
    EXPECT_EQ(toast.Value().Get<ToastRequest>().duration, -1.0f);
}

TEST_F(GuiRecords, CopiesShareTheContentAndOwnTheirActions)
{
    TallyAllocator tally;
    core::Ref<Node> content = Make<Node>();
    // The counts below are compared with this base, so the test does not depend on how many
    // references Make leaves.
    const i32 before = content->RefCount();
    {
        ToastRequest request;
        request.title = core::WideString(core::StringView("a title long enough to need the heap, on tally"), &tally);
        request.content = content;
        // The array is replaced by one on the tally allocator before Reserve and AddAction, so
        // that its storage is taken from there.
        request.actions = core::Array<ToastAction>(&tally);
        // Room for 8 with only 2 used lets the copy show its own rule: it allocates for the size,
        // 2, and not for the capacity.
        request.actions.Reserve(8);
        request.AddAction(Text("a"), Text("A"), Text("run-a"));
        request.AddAction(Text("b"), Text("B"), Text("run-b"));
        EXPECT_EQ(content->RefCount(), before + 1);
        {
            // Copying adds one reference to the shared node but gives the actions a block of their
            // own, from the same allocator as the source.
            ToastRequest copy(request);
            EXPECT_EQ(content->RefCount(), before + 2);
            EXPECT_EQ(copy.content.Get(), content.Get());
            ASSERT_EQ(copy.actions.Size(), 2u);
            EXPECT_EQ(copy.actions.Capacity(), 2u);
            EXPECT_EQ(copy.actions.GetAllocator(), &tally);
            EXPECT_NE(copy.actions.Data(), request.actions.Data());
            EXPECT_EQ(copy.actions[1].command.View(), core::StringView("run-b"));
            EXPECT_EQ(copy.title.GetAllocator(), &tally);
            EXPECT_EQ(copy.title.View(), request.title.View());
            // The write goes to the copy's own storage, so the original must keep its id "a".
            copy.actions[0].id = Text("changed");
            EXPECT_EQ(request.actions[0].id.View(), core::StringView("a"));
        }
        EXPECT_EQ(content->RefCount(), before + 1);

        // Moving hands the node reference over, so the count stays at one above the base.
        ToastRequest moved(std::move(request));
        EXPECT_EQ(content->RefCount(), before + 1);
        // The source is read after the move on purpose. It must be empty yet keep its allocator,
        // so that it can be filled again from the same place.
        EXPECT_EQ(request.content.Get(), nullptr);
        EXPECT_TRUE(request.actions.IsEmpty());
        EXPECT_EQ(request.actions.GetAllocator(), &tally);
        EXPECT_EQ(request.title.Size(), 0u);
        EXPECT_EQ(request.title.GetAllocator(), &tally);
        EXPECT_EQ(moved.actions.Size(), 2u);
    }
    // Every record is gone by now, so a count above the base would mean a reference that was never
    // released.
    EXPECT_EQ(content->RefCount(), before);
}

TEST_F(GuiRecords, GuiEventCopiesAndMovesItsTexts)
{
    TallyAllocator tally;
    GuiEventRecord event;
    // The temporary carries the tally allocator, and the assignment must bring it along for the
    // copy below to report it.
    event.text = core::WideString(core::StringView("a text that is long enough to live on the heap"), &tally);
    event.index = 5;
    GuiEventRecord copy(event);
    EXPECT_EQ(copy.text.GetAllocator(), &tally);
    EXPECT_EQ(copy.text.View(), event.text.View());
    EXPECT_EQ(copy.index, 5);
    GuiEventRecord moved(std::move(event));
    // The moved-from text is empty but still tied to its allocator, the same rule as for the
    // toast's title.
    EXPECT_EQ(event.text.Size(), 0u);
    EXPECT_EQ(event.text.GetAllocator(), &tally);
    EXPECT_EQ(moved.text.View(), copy.text.View());
}

TEST_F(GuiRecords, GrowingAnArrayOfNodeReferencesChangesNoCount)
{
    core::Array<core::Ref<Node>> nodes;
    nodes.Reserve(8);
    for (int i = 0; i < 8; ++i)
        nodes.PushBack(Make<Node>());
    // Iterating by reference is needed here, since a Ref copied into the loop variable would raise
    // the very count being tested.
    for (const core::Ref<Node>& node : nodes)
        EXPECT_EQ(node->RefCount(), 1);
    // The array was exactly full at 8, so this forces a new block. The references must end up
    // there with their counts still at 1.
    nodes.Reserve(16);
    EXPECT_EQ(nodes.Capacity(), 16u);
    for (const core::Ref<Node>& node : nodes)
        EXPECT_EQ(node->RefCount(), 1);
    // A real copy does add a reference to each node, from 1 to 2, and its capacity is the 8
    // elements in use, not the 16 reserved.
    core::Array<core::Ref<Node>> copy(nodes);
    EXPECT_EQ(copy.Capacity(), 8u);
    for (const core::Ref<Node>& node : nodes)
        EXPECT_EQ(node->RefCount(), 2);
}
