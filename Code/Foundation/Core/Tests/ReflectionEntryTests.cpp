// The builder's raw entry steps, the typed counted-object Variant and container arguments, used
// the way a scene's component storages and a GUI's hand-written invokers register their types.
#include "Core/Math/Vector.h"
#include "Core/Reflection/Reflection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    // The macro declares DescribeType, and the definition below the class fills in the record.
    class Node : public core::Object
    {
        CORE_REFLECTED_OBJECT(Node, "test.entry")
    };
    void Node::DescribeType(core::TypeBuilder<Node>& type)
    {
        type.Base<core::Object>();
    }

    // Gives the tests an object whose own type differs from the record it can travel under.
    class Button final : public Node
    {
        CORE_REFLECTED_OBJECT(Button, "test.entry")
    };

    // A node-taking method of the GUI kind: `of` answers its argument as this type, else nothing.
    core::Result<core::Variant> InvokeOf(core::ObjectRef, core::Span<core::Variant> args)
    {
        // A wrong argument count is an error, while an argument of another type gives a successful
        // but empty result. Callers can so tell a misuse from a plain no.
        if (args.Size() != 1)
            return core::ErrorCode::InvalidArgument;
        // The object's own type decides, not the record it travels as.
        auto* object = static_cast<core::Object*>(static_cast<core::RefCounted*>(args[0].HeldObject()));
        // A Variant can be typed as an object and still hold null, so the pointer is tested before
        // GetType is called on it.
        if (object == nullptr || !core::IsA(object->GetType(), core::TypeInfoOf<Button>()))
            return core::Variant();
        // The new Ref counts the object, so the result keeps it alive even after the argument is
        // gone.
        return core::Variant(core::Ref<Button>(static_cast<Button*>(object)), core::TypeInfoOf<Button>());
    }

    void Button::DescribeType(core::TypeBuilder<Button>& type)
    {
        static const core::ParamInfo nodeParam[] = {{&core::TypeInfoOf<core::Variant>, ""}};
        core::MethodInfo of{};
        of.name = "of";
        // This stores the function, not its result, so Button's record is not requested while it
        // is still being described.
        of.resultType = &core::TypeInfoOf<Button>;
        of.isStatic = true;
        of.Invoke = &InvokeOf;
        // ParameterType acts on the method added last, so it has to follow MethodEntry. It turns
        // the declared Variant parameter into a Node one.
        type.Base<Node>().MethodEntry(of, nodeParam).ParameterType(0, &core::TypeInfoOf<Node>);
    }

    // A component as a scene stores it: the storage owns the values, the record reaches them
    // through hand-written accessors on the owner's address.
    struct Health
    {
        f32 points = 10;
        u32 armor = 3;
        core::Float3 anchor{};
    };

    // The owner arrives as an untyped address and is cast without a check, so the ObjectRef must
    // point at a Health. That holds for all the accessors here.
    void GetPoints(core::Variant& out, core::ObjectRef owner) { out = core::Variant(static_cast<Health*>(owner.object)->points); }
    core::ErrorCode SetPoints(core::ObjectRef owner, const core::Variant& value)
    {
        // Only an exact f32 is taken. An i64 of 7 is refused instead of converted, and the member
        // keeps its value.
        if (!value.Is<f32>())
            return core::ErrorCode::InvalidArgument;
        static_cast<Health*>(owner.object)->points = value.Get<f32>();
        return core::ErrorCode::Ok;
    }
    // Hands out the member itself, so a caller can work on it in place instead of on the copy that
    // GetPoints makes.
    void* PointsAddress(core::ObjectRef owner) { return &static_cast<Health*>(owner.object)->points; }
    void GetArmor(core::Variant& out, core::ObjectRef owner) { out = core::Variant(static_cast<Health*>(owner.object)->armor); }
    // Serves both armor and anchor. Armor has no address function, whereas anchor can still be
    // reached in place through AnchorAddress.
    core::ErrorCode RefuseSet(core::ObjectRef, const core::Variant&) { return core::ErrorCode::NotSupported; }
    void GetAnchor(core::Variant& out, core::ObjectRef owner) { out = core::Variant(static_cast<Health*>(owner.object)->anchor); }
    void* AnchorAddress(core::ObjectRef owner) { return &static_cast<Health*>(owner.object)->anchor; }

    core::Result<core::Variant> InvokeHeal(core::ObjectRef self, core::Span<core::Variant> args)
    {
        // The count is tested first, since args[0] doesn't exist in an empty list.
        if (args.Size() != 1 || !args[0].Is<f32>())
            return core::ErrorCode::InvalidArgument;
        static_cast<Health*>(self.object)->points += args[0].Get<f32>();
        // An empty Variant inside a successful Result means the method ran and has nothing to
        // return.
        return core::Variant();
    }

    void DescribeHealth(core::TypeBuilder<Health>& type)
    {
        core::ParamInfo healParams[] = {{&core::TypeInfoOf<f32>, "amount"}};
        // Value-initialised, so whatever isn't set below stays null or false: heal has no result
        // type and is not static.
        core::MethodInfo heal{};
        heal.name = "heal";
        heal.Invoke = &InvokeHeal;
        // The order of this chain matters. An attribute belongs to the property entered just
        // before it, so displayName goes to points, category to anchor, and armor gets none. The
        // order of the entries is also the index order that the tests use.
        type.DataVersion(2, 1, true)
            .PropertyEntry({"points", core::TypeInfoOf<f32>(), 0, &GetPoints, &SetPoints, &PointsAddress, nullptr, 0})
            .Attribute("displayName", "Hit points")
            .PropertyEntry({"armor", core::TypeInfoOf<u32>(), core::kPropertyReadOnly, &GetArmor, &RefuseSet, nullptr,
                            nullptr, 0})
            .PropertyEntry({"anchor", core::TypeInfoOf<core::Float3>(), core::kPropertyStoredInOwner, &GetAnchor,
                            &RefuseSet, &AnchorAddress, nullptr, 0})
            .Attribute("category", "Layout")
            .MethodEntry(heal, healParams);
        // The builder owns its copy: the caller's list may go away.
        healParams[0].name = "changed";
    }

    // Health has no reflection macro inside it, so the describing function is passed in by hand
    // along with the type's name.
    const core::TypeInfo* HealthRecord() { return core::DescribeValueType<Health>("test.entry", "Health", &DescribeHealth); }

    // The method at index, checked to carry the expected name.
    const core::MethodInfo* MethodNamed(const core::TypeInfo* type, u32 index, const char* name)
    {
        // The index is tested before the name is read. Callers assert on null, so methods entered
        // in another order fail there and not through a call to the wrong invoker.
        if (index >= type->methodCount || std::strcmp(type->methods[index].name, name) != 0)
            return nullptr;
        return &type->methods[index];
    }

    // Takes a native array and knows nothing of Variants; turning a list of Variants into this
    // type is left to the invoker made by Method.
    i32 Sum(const core::Array<i32>& values)
    {
        i32 total = 0;
        for (i32 value : values)
            total += value;
        return total;
    }
    u32 CountNodes(const core::Array<core::Ref<Node>>& nodes)
    {
        u32 count = 0;
        // Null references are allowed as elements but are not counted.
        for (const core::Ref<Node>& node : nodes)
            count += node.Get() != nullptr ? 1u : 0u;
        return count;
    }
    core::Variant Echo(const core::Variant& value) { return value; }

    // Has no data; it only gives the free functions a type to be registered on.
    struct Tools
    {
    };
    void DescribeTools(core::TypeBuilder<Tools>& type)
    {
        // Entry order fixes the indexes: sum is 0, countNodes 1 and echo 2. The closing
        // ParameterType changes echo alone, as the method entered last.
        type.Method<&Sum>("sum").Method<&CountNodes>("countNodes").Method<&Echo, Node>("echo").ParameterType(0, &core::TypeInfoOf<Node>);
    }
    const core::TypeInfo* ToolsRecord() { return core::DescribeValueType<Tools>("test.entry", "Tools", &DescribeTools); }

    // The result is an array of Variants whatever its elements hold, which makes it a different
    // type from Array<i32>.
    core::Array<core::Variant> Values(std::initializer_list<core::Variant> values)
    {
        core::Array<core::Variant> array;
        for (const core::Variant& value : values)
            array.PushBack(value);
        return array;
    }
} // namespace

// These fix the flag bits at compile time, so renumbering them stops the build.
static_assert(core::kPropertyCollection == 1u << 1, "bit 1 keeps its meaning");
static_assert(core::kPropertyStoredInOwner == 1u << 2, "the stored-in-owner bit follows the last one used");

TEST(ReflectionEntry, PropertyEntriesServeAStoragesComponents)
{
    const core::TypeInfo* record = HealthRecord();
    ASSERT_EQ(record->propertyCount, 3u);
    EXPECT_EQ(record->dataVersion, 2u);
    EXPECT_EQ(record->size, sizeof(Health));

    const core::PropertyInfo& points = core::PropertyAt(*record, 0);
    EXPECT_STREQ(points.name, "points");
    EXPECT_EQ(points.type, core::TypeInfoOf<f32>());
    ASSERT_EQ(points.attributeCount, 1u);
    EXPECT_STREQ(points.attributes[0].name, "displayName");
    EXPECT_EQ(core::PropertyAt(*record, 1).attributeCount, 0u);
    // The whole flag word is compared, so a stray extra flag would fail too.
    EXPECT_EQ(core::PropertyAt(*record, 1).flags, u32{core::kPropertyReadOnly});
    EXPECT_EQ(core::PropertyAt(*record, 2).Address, &AnchorAddress);
    ASSERT_EQ(core::PropertyAt(*record, 2).attributeCount, 1u);
    EXPECT_STREQ(core::PropertyAt(*record, 2).attributes[0].name, "category");

    // Two components in a storage's array, reached through the record alone.
    core::Array<Health> storage;
    storage.PushBack(Health{});
    storage.PushBack(Health{4, 1, {}});
    // Holds the plain address of an element, so it is taken after the last PushBack: growing the
    // array may move its elements.
    core::ObjectRef second(&storage[1], record);
    core::Variant read;
    points.Get(read, second);
    EXPECT_EQ(read.Get<f32>(), 4.0f);
    EXPECT_EQ(points.Set(second, core::Variant(7.5f)), core::ErrorCode::Ok);
    // The refused write must leave the 7.5 from the line before, which the next check confirms.
    EXPECT_EQ(points.Set(second, core::Variant(i64{7})), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(storage[1].points, 7.5f);
    // The first component keeps its default, so the accessors worked on the address they were
    // given and not on the start of the array.
    EXPECT_EQ(storage[0].points, 10.0f);
    EXPECT_EQ(points.Address(second), &storage[1].points);
    EXPECT_EQ(core::PropertyAt(*record, 1).Set(second, core::Variant(u32{9})), core::ErrorCode::NotSupported);

    const core::MethodInfo* heal = MethodNamed(record, 0, "heal");
    ASSERT_NE(heal, nullptr);
    ASSERT_EQ(heal->paramCount, 1u);
    EXPECT_STREQ(heal->params[0].name, "amount");
    EXPECT_FALSE(heal->isStatic);
    EXPECT_EQ(heal->resultType, nullptr);
    core::Variant amount(2.5f);
    ASSERT_TRUE(heal->Invoke(second, core::Span<core::Variant>(&amount, 1)).HasValue());
    // The 7.5 set earlier plus the healed 2.5.
    EXPECT_EQ(storage[1].points, 10.0f);
}

TEST(ReflectionEntry, RefusedEntriesAddNothing)
{
    coretest::RecordingHook hook;
    core::TypeBuilder<Health> builder("Scratch", "test.entry");
    // The entry has accessors but no name, which is enough to refuse it.
    builder.PropertyEntry({nullptr, core::TypeInfoOf<f32>(), 0, &GetPoints, &SetPoints, nullptr, nullptr, 0});
    core::MethodInfo noInvoker{};
    noInvoker.name = "broken";
    builder.MethodEntry(noInvoker, core::Span<const core::ParamInfo>());
    builder.ParameterType(0, &core::TypeInfoOf<Node>); // no method yet
    // One assertion for each refused call: the nameless property, the method without an invoker,
    // and the parameter type with no method to apply to.
    EXPECT_EQ(hook.Records().size(), 3u);
    EXPECT_EQ(builder.m_data.properties.Size(), 0u);
    EXPECT_EQ(builder.m_data.methods.Size(), 0u);

    hook.Clear();
    core::MethodInfo heal{};
    heal.name = "heal";
    heal.Invoke = &InvokeHeal;
    // This method is accepted. Only the ParameterType call is refused, because index 0 is out of
    // range in an empty parameter list.
    builder.MethodEntry(heal, core::Span<const core::ParamInfo>()).ParameterType(0, &core::TypeInfoOf<Node>);
    EXPECT_EQ(hook.Records().size(), 1u);
    EXPECT_EQ(builder.m_data.methods[0].paramCount, 0u);
}

TEST(ReflectionEntry, HandWrittenOfAnswersTheNodeAsItsOwnType)
{
    const core::TypeInfo* record = core::TypeInfoOf<Button>();
    const core::MethodInfo* of = MethodNamed(record, 0, "of");
    ASSERT_NE(of, nullptr);
    EXPECT_TRUE(of->isStatic);
    // The stored function is called only now, when Button's record is complete.
    EXPECT_EQ(of->resultType(), record);
    ASSERT_EQ(of->paramCount, 1u);
    EXPECT_EQ(of->params[0].type(), core::TypeInfoOf<Node>()); // declared as the node record

    core::Ref<Button> button = core::MakeRef<Button>(core::DefaultAllocator());
    // The node arrives typed as its base record and comes back typed as the button.
    core::Variant asNode(button, core::TypeInfoOf<Node>());
    // The method is static, so an empty ObjectRef serves as its owner.
    core::Result<core::Variant> found = of->Invoke(core::ObjectRef(), core::Span<core::Variant>(&asNode, 1));
    ASSERT_TRUE(found.HasValue());
    EXPECT_EQ(found.Value().Type(), record);
    // Compared as RefCounted pointers, the type in which HeldObject is cast back above. Equal
    // addresses show that the same object came back, not a copy.
    EXPECT_EQ(found.Value().HeldObject(), static_cast<core::RefCounted*>(button.Get()));

    core::Variant plainNode(core::MakeRef<Node>(core::DefaultAllocator()));
    core::Result<core::Variant> notAButton = of->Invoke(core::ObjectRef(), core::Span<core::Variant>(&plainNode, 1));
    ASSERT_TRUE(notAButton.HasValue());
    // A Node that is not a Button is no error; the answer is just empty.
    EXPECT_TRUE(notAButton.Value().IsEmpty());
    EXPECT_EQ(of->Invoke(core::ObjectRef(), core::Span<core::Variant>()).Error(), core::ErrorCode::InvalidArgument);
}

TEST(ReflectionEntry, ACountedObjectTravelsAsTheGivenRecord)
{
    core::Ref<Button> button = core::MakeRef<Button>(core::DefaultAllocator());
    core::Variant asNode(button, core::TypeInfoOf<Node>());
    EXPECT_TRUE(asNode.HoldsObject());
    EXPECT_EQ(asNode.Type(), core::TypeInfoOf<Node>());
    // One reference is held by button and one by the Variant.
    EXPECT_EQ(button.Get()->RefCount(), 2);
    core::Variant copy = asNode;
    // The copy keeps the record that was given and does not fall back to the object's own type.
    EXPECT_EQ(copy.Type(), core::TypeInfoOf<Node>());
    EXPECT_EQ(copy.HeldObject(), asNode.HeldObject());

    // Without a record the object's own type is used, here Button.
    core::Variant dynamic(button, nullptr);
    EXPECT_EQ(dynamic.Type(), core::TypeInfoOf<Button>());
    core::Variant none(core::Ref<Node>(), core::TypeInfoOf<Node>());
    // A null reference with a record still counts as holding an object: it has a type and no
    // pointer, unlike an empty Variant.
    EXPECT_TRUE(none.HoldsObject());
    EXPECT_EQ(none.HeldObject(), nullptr);
    EXPECT_EQ(none.Type(), core::TypeInfoOf<Node>());
}

TEST(ReflectionEntry, HoldsValueAndStoreInto)
{
    Health owner;
    // Points at a member of the local owner and carries a separately made Node as its counted
    // owner. The Node does not keep the float alive, so the local must outlive this Variant.
    core::Variant reference = core::Variant::FromMember(&owner.points, core::TypeInfoOf<f32>(),
                                                        core::Variant(core::MakeRef<Node>(core::DefaultAllocator())));
    // HoldsValue is true only where the Variant stores the value itself. Counted objects and
    // member references lead elsewhere, and an empty one has nothing to store.
    struct Case
    {
        const char* what;
        core::Variant variant;
        bool holdsValue;
    };
    Case cases[] = {
        {"plain float", core::Variant(2.0f), true},
        {"string", core::Variant(core::WideString("text")), true},
        {"empty", core::Variant(), false},
        {"counted object", core::Variant(core::MakeRef<Node>(core::DefaultAllocator())), false},
        {"member reference", reference, false},
    };
    for (Case& c : cases)
        EXPECT_EQ(c.variant.HoldsValue(), c.holdsValue) << c.what;

    f32 target = 0;
    EXPECT_TRUE(core::Variant(2.0f).StoreInto(&target));
    EXPECT_EQ(target, 2.0f);
    EXPECT_FALSE(core::Variant(3.0f).StoreInto(nullptr));
    EXPECT_FALSE(reference.StoreInto(&target));
    EXPECT_FALSE(core::Variant().StoreInto(&target));
    // The refused calls left the target as the first, successful one set it. A caller can
    // therefore put a default there beforehand.
    EXPECT_EQ(target, 2.0f);
    // Call sites that also count a carried owner ask both questions.
    EXPECT_TRUE(reference.IsReference() || reference.Owner() != nullptr);
    core::Variant plain(1.0f);
    // A plain value answers no to both questions, so the combined test picks out just the Variants
    // that depend on something else.
    EXPECT_FALSE(plain.IsReference() || plain.Owner() != nullptr);
}

TEST(ReflectionEntry, ContainerParametersTakeArraysOfVariants)
{
    const core::TypeInfo* tools = ToolsRecord();
    const core::MethodInfo* sum = MethodNamed(tools, 0, "sum");
    ASSERT_NE(sum, nullptr);

    struct Case
    {
        const char* what;
        core::Variant argument;
        bool ok;
        i32 total;
    };
    // Passed as it is, without a Variant per element, to show that the container's own type is
    // accepted as well: 5 + 6 = 11.
    core::Array<i32> native;
    native.PushBack(5);
    native.PushBack(6);
    // An empty list is valid and sums to 0. A single element of another type refuses the whole
    // call: the list of 1 and 2.0f is not summed as 1.
    Case cases[] = {
        {"element values", core::Variant(Values({core::Variant(i32{1}), core::Variant(i32{2}), core::Variant(i32{3})})),
         true, 6},
        {"no elements", core::Variant(core::Array<core::Variant>()), true, 0},
        {"the container itself", core::Variant(native), true, 11},
        {"an element of another type", core::Variant(Values({core::Variant(i32{1}), core::Variant(2.0f)})), false, 0},
        {"not a container", core::Variant(i32{4}), false, 0},
    };
    for (Case& c : cases)
    {
        core::Result<core::Variant> result = sum->Invoke(core::ObjectRef(), core::Span<core::Variant>(&c.argument, 1));
        // Has to be fatal, because the branches below call Value() or Error(), and each of those
        // asserts on the wrong kind of Result.
        ASSERT_EQ(result.HasValue(), c.ok) << c.what;
        if (c.ok)
            EXPECT_EQ(result.Value().Get<i32>(), c.total) << c.what;
        else
            EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument) << c.what;
    }

    const core::MethodInfo* countNodes = MethodNamed(tools, 1, "countNodes");
    ASSERT_NE(countNodes, nullptr);
    // A Button is accepted where the elements are Node references, and so is a null reference
    // typed as Node. Both end up in the array, but CountNodes counts only the first.
    core::Variant nodes(Values({core::Variant(core::MakeRef<Button>(core::DefaultAllocator())),
                                core::Variant(core::Ref<Node>(), core::TypeInfoOf<Node>())}));
    core::Result<core::Variant> counted = countNodes->Invoke(core::ObjectRef(), core::Span<core::Variant>(&nodes, 1));
    ASSERT_TRUE(counted.HasValue());
    EXPECT_EQ(counted.Value().Get<u32>(), 1u);
    // An integer can't become a Node reference, so the call fails as a whole instead of passing a
    // null element.
    core::Variant notNodes(Values({core::Variant(i32{1})}));
    EXPECT_FALSE(countNodes->Invoke(core::ObjectRef(), core::Span<core::Variant>(&notNodes, 1)).HasValue());
}

TEST(ReflectionEntry, ParameterTypeCopiesASharedList)
{
    const core::MethodInfo* echo = MethodNamed(ToolsRecord(), 2, "echo");
    ASSERT_NE(echo, nullptr);
    ASSERT_EQ(echo->paramCount, 1u);
    // The type given by ParameterType, although Echo itself takes a Variant.
    EXPECT_EQ(echo->params[0].type(), core::TypeInfoOf<Node>());
    // The list every Variant-taking method shares keeps its own type.
    EXPECT_EQ(core::StaticParamList<const core::Variant&>()[0].type(), core::TypeInfoOf<core::Variant>());
    // The pointers must differ: echo was given a list of its own, so retyping its parameter can't
    // reach the methods that use the shared list.
    EXPECT_NE(echo->params, core::StaticParamList<const core::Variant&>().Data());
}
