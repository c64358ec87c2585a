/*
 * Describes small local types through TypeBuilder and EnumBuilder, then checks the resulting
 * records by reading them and by calling through them with boxed Variant arguments or raw
 * pointers. Describing a type fills its canonical record in place, so the helpers that return a
 * record can be called repeatedly and yield the same pointer. Tests find members either by name or
 * by index, and an index depends on the order of the builder calls. The records, g_calls and the
 * health arrays are shared across the process, so a test that needs a known starting state sets it
 * itself or runs in a fresh process.
 */
#include "Core/Math/Guid.h"
#include "Core/Reflection/Reflection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
    // The one-byte underlying type matters to the enum conversion test, where an integer of a
    // wider kind keeps just its low byte.
    enum class Small : u8
    {
        A,
        B,
        C
    };

    struct Vec2
    {
        float x = 0;
        float y = 0;
        Small mode = Small::A;

        float Sum() const { return x + y; }
        void Scale(float by)
        {
            x *= by;
            y *= by;
        }
        // The sum takes only x and y from the operands. The result's mode falls back to its
        // default, Small::A, whatever a and b held.
        static Vec2 Add(const Vec2& a, const Vec2& b) { return Vec2{a.x + b.x, a.y + b.y}; }
    };

    // A free function can be described as a method of Vec2. It is bound as a static, so the vector
    // arrives as the first argument and not through self.
    Vec2 Negate(const Vec2& v) { return Vec2{-v.x, -v.y}; }
    float Dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }
    // The parameter is a Variant, so a call hands over the boxed argument itself, whatever type it
    // holds, including an empty one.
    bool IsVariantEmpty(const core::Variant& v) { return v.IsEmpty(); }
    // Counts calls of Touch, which has no result to check. The test that reads it sets it to zero
    // first.
    int g_calls = 0;
    void Touch() { ++g_calls; }
    // This is the plain sum x + y, not a Euclidean length. Together with SetLength it forms an
    // accessor pair with no single data member behind it.
    float GetLength(const Vec2& v) { return v.x + v.y; }
    // Putting the whole value in x and zero in y makes GetLength return exactly what was set:
    // setting 7 gives x = 7, y = 0, and reading gives 7.
    void SetLength(Vec2& v, float length)
    {
        v.x = length;
        v.y = 0;
    }

    // The order of the steps carries meaning. Attribute applies to the property before it, and
    // Operator and OverloadedName apply to the method before them, so moving a line attaches it
    // elsewhere. Tests also index by position: x is property 0 and y is 1, the default constructor
    // is 0 and the two-float one is 1, Zero is constant 0 and Half is 1. Adding a property,
    // constructor or constant changes the counts that ValueTypeRecordIsDescribedInPlace expects.
    void DescribeVec2(core::TypeBuilder<Vec2>& type)
    {
        type.Property<&Vec2::x>("x")
            .Attribute("displayName", "X")
            .Attribute("category", "Axes")
            .Property<&Vec2::y>("y")
            .Property<&Vec2::mode>("mode")
            .Property<&GetLength, &SetLength>("length")
            .Property<&GetLength, nullptr>("readOnlyLength")
            .TypeAttribute("scriptName", "Vector2")
            .TypeAttribute("description", core::WideString("a two-component vector with a long description"))
            .Method<&Vec2::Add>("Add", "a", "b")
            .Operator(core::OperatorKind::Add)
            .Method<&Dot>("Dot")
            .Method<&Negate>("Neg", "v")
            .Operator(core::OperatorKind::Neg)
            .OverloadedName("Negate")
            .Method<&Vec2::Sum>("Sum")
            .Method<&Vec2::Scale>("Scale", "by")
            .Method<&IsVariantEmpty>("IsEmpty")
            .Method<&Touch>("Touch")
            .Method<[](const Vec2& v, float s) {
                // The lambda captures nothing, which is what lets it serve as a template argument.
                // It has no self, so it is described as a static whose first parameter is the
                // vector.
                return Vec2{v.x * s, v.y * s};
            }>("Mul")
            .OverloadedName("MulScalar")
            .Constructor<>()
            .Constructor<float, float>("x", "y")
            .Constant("Zero", Vec2{})
            .Constant("Half", 0.5f);
    }

    // Tests call this instead of relying on one another to describe Vec2. A repeated call returns
    // the record that already exists, so the order in which tests run does not matter.
    const core::TypeInfo* Vec2Record() { return core::DescribeValueType<Vec2>("test", "Vec2", &DescribeVec2); }

    // Returns the first method whose name matches, or null when there is none. The pointer refers
    // to an entry in the record's own array. Several tests dereference it directly, so renaming a
    // described method makes them crash instead of failing an expectation.
    const core::MethodInfo* FindMethod(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0)
                return &type->methods[i];
        }
        return nullptr;
    }

    // Looks up a property the way FindMethod looks up a method: first match by exact name, null
    // when nothing matches.
    const core::PropertyInfo* FindProperty(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::strcmp(type->properties[i].name, name) == 0)
                return &type->properties[i];
        }
        return nullptr;
    }
} // namespace

TEST(Reflection, ValueTypeRecordIsDescribedInPlace)
{
    // The first check needs a Vec2 that nobody has described yet, with the placeholder name still
    // in place. Other tests describe Vec2 in this process, so the body has to run in one of its
    // own. It then shows that describing rewrites the same record: the pointer stays, while the
    // name and id change.
    CORETEST_IN_FRESH_PROCESS({
        const core::TypeInfo* early = core::TypeInfoOf<Vec2>();
        EXPECT_STREQ(early->name, "<value>");
        u64 nativeId = early->id;
        const core::TypeInfo* described = Vec2Record();
        EXPECT_EQ(described, early);
        EXPECT_STREQ(early->name, "Vec2");
        EXPECT_STREQ(early->nameSpace, "test");
        EXPECT_EQ(early->id, core::TypeId("test", "Vec2"));
        EXPECT_NE(early->id, nativeId);
        EXPECT_EQ(early->ops, core::TypeOpsOf<Vec2>());
        EXPECT_EQ(early->size, sizeof(Vec2));
        EXPECT_EQ(early->alignment, alignof(Vec2));
        EXPECT_TRUE(early->isTriviallyCopyable);
        EXPECT_EQ(early->propertyCount, 5u);
        EXPECT_EQ(early->constantCount, 2u);
        EXPECT_EQ(early->constructorCount, 2u);
        EXPECT_EQ(Vec2Record(), early);
        // The slot table stays keyed by the native signature.
        core::TypeInfo probe;
        probe.size = sizeof(Vec2);
        probe.alignment = alignof(Vec2);
        EXPECT_EQ(core::TypeInfoSlot(nativeId, probe), early);
    });
}

TEST(Reflection, PropertyAttributesGetListsOfTheirOwn)
{
    const core::TypeInfo* type = Vec2Record();
    // Index 0 is x, which was given two attributes, and index 1 is y, which was given none.
    const core::PropertyInfo& x = core::PropertyAt(*type, 0);
    const core::PropertyInfo& y = core::PropertyAt(*type, 1);
    ASSERT_EQ(x.attributeCount, 2u);
    EXPECT_STREQ(x.attributes[0].name, "displayName");
    EXPECT_STREQ(x.attributes[0].value.Get<const char*>(), "X");
    EXPECT_STREQ(x.attributes[1].name, "category");
    EXPECT_EQ(y.attributeCount, 0u);
    // The list pointers must differ as well as the counts, so that y does not refer to the entries
    // that belong to x.
    EXPECT_NE(y.attributes, x.attributes);
    // Attributes of the type are kept apart from those of its properties: the two TypeAttribute
    // steps are counted here, and the two on x are not.
    ASSERT_EQ(type->attributeCount, 2u);
    EXPECT_STREQ(type->attributes[0].value.Get<const char*>(), "Vector2");
    // An attribute value can be a string object as well as a plain character pointer, and it is
    // read back with the exact type it was stored as.
    EXPECT_EQ(type->attributes[1].value.Get<core::WideString>(), "a two-component vector with a long description");
}

TEST(Reflection, AttributeBeforeAnyPropertyIsDropped)
{
    core::TypeBuilder<Vec2> builder("test", "Other");
    // Attribute comes first here, when there is no property for it to belong to.
    builder.Attribute("displayName", "dropped").Property<&Vec2::x>("x");
    core::TypeData data;
    builder.Finish(data);
    EXPECT_EQ(data.info.properties[0].attributeCount, 0u);
    // The single list belongs to property x. The early attribute neither created a list of its own
    // nor ended up in the one for x.
    EXPECT_EQ(data.propertyAttributes.Size(), 1u);
}

TEST(Reflection, NamedParametersGetAnOwnedListUnnamedShareTheStaticOne)
{
    const core::TypeInfo* type = Vec2Record();
    const core::MethodInfo* add = FindMethod(type, "Add");
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(add->paramCount, 2u);
    EXPECT_STREQ(add->params[0].name, "a");
    EXPECT_STREQ(add->params[1].name, "b");
    // This is the list a method gets when its parameters have no names. It is identified by the
    // parameter types alone, so methods with the same signature can share it.
    core::Span<const core::ParamInfo> shared = core::StaticParamList<const Vec2&, const Vec2&>();
    // Add was described with the names a and b, which the shared list has no room for, so it must
    // point at a list of its own.
    EXPECT_NE(add->params, shared.Data());
    // A parameter's type is stored as a function that returns the record. Here the functions
    // themselves are compared, and the next check calls one to reach the record.
    EXPECT_EQ(add->params[0].type, shared[0].type);
    EXPECT_EQ(add->params[0].type(), Vec2Record());
    const core::MethodInfo* dot = FindMethod(type, "Dot");
    // Dot has the same signature as Add but no names, so it points straight at the shared list and
    // its parameter names are empty strings, not null.
    EXPECT_EQ(dot->params, shared.Data());
    EXPECT_STREQ(dot->params[1].name, "");
    EXPECT_TRUE(dot->isStatic);
    EXPECT_EQ(dot->resultType(), core::TypeInfoOf<float>());
    // With no parameters there is no list at all, so the data pointer is null and code reading
    // parameters has to go by the count.
    EXPECT_EQ(core::StaticParamList<>().Data(), nullptr);
    // Touch returns void, which shows as a null resultType function. Check the pointer before
    // calling it.
    EXPECT_EQ(FindMethod(type, "Touch")->resultType, nullptr);
}

TEST(Reflection, TheSameMethodWithAndWithoutParameterNames)
{
    core::TypeBuilder<Vec2> builder("Pair", "test");
    // Both entries bind the same function, so anything kept per function instead of per entry
    // would let the names of the first leak into the second.
    builder.Method<&Dot>("Dot", "a", "b").Method<&Dot>("Dot");
    core::TypeData data;
    builder.Finish(data);
    core::Span<const core::ParamInfo> shared = core::StaticParamList<const Vec2&, const Vec2&>();
    // Only the named entry needs a list, so two methods produce one owned list.
    ASSERT_EQ(data.ownedParams.Size(), 1u);
    EXPECT_EQ(data.ownedParams[0].Size(), 2u);
    EXPECT_EQ(data.ownedParams[0].Capacity(), 2u); // reserved to exactly the parameter count
    const core::MethodInfo& named = data.info.methods[0];
    // The method keeps a bare pointer into the buffer of the owned list. The buffer must therefore
    // neither move nor be freed while the method is in use, which is why data has to outlive every
    // read of named.
    EXPECT_EQ(named.params, data.ownedParams[0].Data());
    ASSERT_EQ(named.paramCount, 2u);
    for (u32 i = 0; i < 2; ++i)
        EXPECT_EQ(named.params[i].type, shared[i].type);
    EXPECT_STREQ(named.params[0].name, "a");
    EXPECT_STREQ(named.params[1].name, "b");
    const core::MethodInfo& unnamed = data.info.methods[1];
    // The second entry goes back to the shared list even though the same function was just
    // described with names.
    EXPECT_EQ(unnamed.params, shared.Data());
    EXPECT_EQ(unnamed.paramCount, 2u);
    EXPECT_STREQ(unnamed.params[0].name, "");
    EXPECT_STREQ(unnamed.params[1].name, "");
}

TEST(Reflection, MethodFlagsOperatorsAndOverloadedNames)
{
    const core::TypeInfo* type = Vec2Record();
    // Operator was called right after Add and Neg, so the kind is stored on those two methods.
    EXPECT_EQ(FindMethod(type, "Add")->operatorKind, core::OperatorKind::Add);
    EXPECT_EQ(FindMethod(type, "Neg")->operatorKind, core::OperatorKind::Neg);
    EXPECT_STREQ(FindMethod(type, "Neg")->overloadedName, "Negate");
    // A method without an OverloadedName step holds null here, unlike an unnamed parameter, whose
    // name is an empty string.
    EXPECT_EQ(FindMethod(type, "Dot")->overloadedName, nullptr);
    EXPECT_STREQ(FindMethod(type, "Mul")->overloadedName, "MulScalar");
    EXPECT_TRUE(FindMethod(type, "Mul")->isStatic);
    const core::MethodInfo* sum = FindMethod(type, "Sum");
    EXPECT_FALSE(sum->isStatic);
    EXPECT_EQ(sum->extraFlag, 1u); // const instance method
    EXPECT_EQ(FindMethod(type, "Scale")->extraFlag, 0u);
}

namespace
{
    // Offers one instance method and one static, so the check that an operator must be static can
    // be seen both failing and passing.
    struct Bare
    {
        int Get() const { return 1; }
        static int Make() { return 2; }
    };
} // namespace

TEST(Reflection, OperatorAndOverloadedNameAssertions)
{
    // The hook records failed assertions so that the test carries on past them and can inspect the
    // text.
    coretest::RecordingHook hook;
    core::TypeBuilder<Bare> builder("test", "Bare");
    builder.OverloadedName("x");
    // The expected string is the asserted expression exactly as it is spelled in the builder.
    // Renaming m_data or rewording the message there means changing the strings here too.
    EXPECT_TRUE(hook.SawOnly("m_data.methods.Size() > 0 && \"OverloadedName() must follow a Method()\""));
    EXPECT_EQ(hook.Records()[0].function, "OverloadedName");
    // SawOnly expects a single recorded failure, so the records are emptied before each new step.
    hook.Clear();
    builder.Operator(core::OperatorKind::Mul);
    EXPECT_TRUE(hook.SawOnly("m_data.methods.Size() > 0 && \"Operator() must follow a Method()\""));
    hook.Clear();
    builder.Method<&Bare::Get>("Get").Operator(core::OperatorKind::Mul);
    EXPECT_TRUE(hook.SawOnly("m_data.methods[m_data.methods.Size() - 1].isStatic && \"an operator is a static whose "
                             "first parameter is the left operand\""));
    // A refused operator leaves the method in place with its kind still None.
    EXPECT_EQ(builder.m_data.methods[0].operatorKind, core::OperatorKind::None);
    hook.Clear();
    // Make is static, so the same step is accepted. It also shows that Operator acts on the last
    // method, index 1, and not on the earlier Get.
    builder.Method<&Bare::Make>("Make").Operator(core::OperatorKind::Mul);
    EXPECT_TRUE(hook.Records().empty());
    EXPECT_EQ(builder.m_data.methods[1].operatorKind, core::OperatorKind::Mul);
}

TEST(Reflection, InvokeChecksCountAndTypesThenCalls)
{
    const core::TypeInfo* type = Vec2Record();
    const core::MethodInfo* add = FindMethod(type, "Add");
    core::Variant args[] = {core::Variant(Vec2{1, 2}), core::Variant(Vec2{3, 4})};
    // Add is static, so an empty ObjectRef is enough. The result is {1 + 3, 2 + 4}, that is {4,
    // 6}.
    core::Result<core::Variant> sum = add->Invoke(core::ObjectRef(), core::Span<core::Variant>(args));
    ASSERT_TRUE(sum.HasValue());
    EXPECT_EQ(sum.Value().Get<Vec2>().x, 4.0f);
    EXPECT_EQ(sum.Value().Get<Vec2>().y, 6.0f);

    // The count is right but the second argument is a float where a Vec2 is declared, so the call
    // is refused with an error and not with an empty result.
    core::Variant wrong[] = {core::Variant(Vec2{1, 2}), core::Variant(3.0f)};
    core::Result<core::Variant> bad = add->Invoke(core::ObjectRef(), core::Span<core::Variant>(wrong));
    ASSERT_FALSE(bad.HasValue());
    EXPECT_EQ(bad.Error(), core::ErrorCode::InvalidArgument);
    // The span covers only the first element of args, which makes the call one argument short.
    core::Result<core::Variant> few = add->Invoke(core::ObjectRef(), core::Span<core::Variant>(args, 1));
    EXPECT_EQ(few.Error(), core::ErrorCode::InvalidArgument);
    // Surplus arguments are an error too; they are not ignored.
    core::Variant extra[] = {core::Variant(Vec2{1, 2}), core::Variant(Vec2{3, 4}), core::Variant(Vec2{5, 6})};
    core::Result<core::Variant> many = add->Invoke(core::ObjectRef(), core::Span<core::Variant>(extra));
    ASSERT_FALSE(many.HasValue());
    EXPECT_EQ(many.Error(), core::ErrorCode::InvalidArgument);

    // No conversions: a double is not a float.
    const core::MethodInfo* mul = FindMethod(type, "Mul");
    core::Variant byDouble[] = {core::Variant(Vec2{1, 2}), core::Variant(2.0)};
    EXPECT_EQ(mul->Invoke(core::ObjectRef(), core::Span<core::Variant>(byDouble)).Error(),
              core::ErrorCode::InvalidArgument);
    // With an exact float the call goes through, and y becomes 2 * 2 = 4.
    core::Variant byFloat[] = {core::Variant(Vec2{1, 2}), core::Variant(2.0f)};
    EXPECT_EQ(mul->Invoke(core::ObjectRef(), core::Span<core::Variant>(byFloat)).Value().Get<Vec2>().y, 4.0f);
}

TEST(Reflection, StaticMethodsIgnoreSelfInstanceMethodsUseIt)
{
    const core::TypeInfo* type = Vec2Record();
    Vec2 self{5, 6};
    core::ObjectRef ref(&self, type);
    core::Variant one[] = {core::Variant(Vec2{1, 1})};
    // Neg is static, so self is passed but has no effect: the argument {1, 1} gives -1, where
    // using self would have given -5.
    core::Result<core::Variant> negated = FindMethod(type, "Neg")->Invoke(ref, core::Span<core::Variant>(one));
    EXPECT_EQ(negated.Value().Get<Vec2>().x, -1.0f);
    // Sum takes no arguments and reads self, 5 + 6 = 11.
    EXPECT_EQ(FindMethod(type, "Sum")->Invoke(ref, {}).Value().Get<float>(), 11.0f);
    core::Variant by[] = {core::Variant(2.0f)};
    core::Result<core::Variant> scaled = FindMethod(type, "Scale")->Invoke(ref, core::Span<core::Variant>(by));
    ASSERT_TRUE(scaled.HasValue());
    EXPECT_TRUE(scaled.Value().IsEmpty()); // no result
    // The ObjectRef points at the local variable itself, so Scale changes it in place: 5 * 2 = 10.
    EXPECT_EQ(self.x, 10.0f);
    // Other calls of Touch may have raised the counter, so it starts from zero for the exact
    // comparison below.
    g_calls = 0;
    EXPECT_TRUE(FindMethod(type, "Touch")->Invoke(ref, {}).Value().IsEmpty());
    EXPECT_EQ(g_calls, 1);
}

namespace
{
    // Its methods cover the signatures that decide whether a typed entry exists: numbers of
    // several widths, a bool, a const reference, a mutable reference, no parameters and an enum
    // result.
    struct Meter
    {
        i64 total = 0;
        // Mixes a one-byte number and a bool with a 64-bit result, so each value has to be read
        // and written at its own width. A step of 3 with twice set adds 6.
        i64 Count(u8 step, bool twice)
        {
            total += twice ? 2 * step : step;
            return total;
        }
        void Reset(const i32& to) { total = to; }
        // Writes back through its parameter, which a typed entry does not support, so this method
        // can be called only through Invoke.
        void Bump(i32& by) { total += ++by; }
        static f64 Mix(f32 a, f64 b, i16 c) { return f64(a) + b + c; }
        static u32 Answer() { return 42; }
        // The argument is a plain number but the result is an enum, and that alone is enough to
        // rule out a typed entry.
        static Small Mode(u8 m) { return Small(m); }
    };

    // Mix is described twice. The second entry, Retyped, has the type of its first parameter
    // replaced by f64 although the function still takes f32, so a caller trusting the record would
    // pass the wrong width. That is why this entry must lose its typed call.
    const core::TypeInfo* MeterRecord()
    {
        return core::DescribeValueType<Meter>("test", "Meter", [](core::TypeBuilder<Meter>& type) {
            type.Method<&Meter::Count>("Count")
                .Method<&Meter::Reset>("Reset")
                .Method<&Meter::Bump>("Bump")
                .Method<&Meter::Mix>("Mix")
                .Method<&Meter::Answer>("Answer")
                .Method<&Meter::Mode>("Mode")
                .Method<&Meter::Mix>("Retyped")
                .ParameterType(0, &core::TypeInfoOf<f64>);
        });
    }
} // namespace

TEST(Reflection, NumberMethodsGetATypedEntryThatCallsAsInvokeDoes)
{
    const core::TypeInfo* type = MeterRecord();
    // Only numbers and bools by value (or const reference) in and out; a changed parameter type
    // drops the entry.
    const struct
    {
        const char* name;
        bool typed;
    } entries[] = {{"Count", true}, {"Reset", true}, {"Bump", false}, {"Mix", true},
                   {"Answer", true}, {"Mode", false}, {"Retyped", false}};
    // The entry name is added to the failure text, because the expectation is the same line for
    // all seven methods.
    for (const auto& entry : entries)
        EXPECT_EQ(FindMethod(type, entry.name)->InvokeNumbers != nullptr, entry.typed) << entry.name;
    EXPECT_EQ(FindMethod(Vec2Record(), "Sum")->InvokeNumbers != nullptr, true);
    // Dot returns a float, but its Vec2 parameters are not numbers, so there is no typed entry.
    EXPECT_EQ(FindMethod(Vec2Record(), "Dot")->InvokeNumbers, nullptr);

    // The same calls both ways give the same results and effects.
    Meter boxedSelf, typedSelf;
    const core::MethodInfo* count = FindMethod(type, "Count");
    const u8 step = 3;
    const bool twice = true;
    // The typed call takes one pointer per argument, in parameter order. Nothing in the array
    // tells the types, so each pointee must have exactly the declared type, here u8 and then bool.
    const void* countArgs[] = {&step, &twice};
    i64 counted = 0;
    // The result is written through the last pointer, so counted must be an i64 like the return
    // type of Count.
    ASSERT_TRUE(count->InvokeNumbers(core::ObjectRef(&typedSelf, type), countArgs, &counted));
    core::Variant boxedArgs[] = {core::Variant(step), core::Variant(twice)};
    core::Result<core::Variant> boxed = count->Invoke(core::ObjectRef(&boxedSelf, type), core::Span<core::Variant>(boxedArgs));
    EXPECT_EQ(counted, 6);
    EXPECT_EQ(boxed.Value().Get<i64>(), counted);
    // Each way of calling had its own Meter, both starting from zero, so equal totals show the
    // same effect and not one effect applied twice.
    EXPECT_EQ(typedSelf.total, boxedSelf.total);

    const core::MethodInfo* mix = FindMethod(type, "Mix");
    const f32 a = 0.5f;
    const f64 b = 0.25;
    const i16 c = -2;
    const void* mixArgs[] = {&a, &b, &c};
    f64 mixed = 0;
    ASSERT_TRUE(mix->InvokeNumbers(core::ObjectRef(), mixArgs, &mixed));
    // 0.5 + 0.25 - 2 = -1.25, and all of these values are exact in binary, so comparing for
    // equality is sound.
    EXPECT_EQ(mixed, -1.25);

    u32 answer = 0;
    // With no parameters the argument array is never needed and may be null.
    ASSERT_TRUE(FindMethod(type, "Answer")->InvokeNumbers(core::ObjectRef(), nullptr, &answer));
    EXPECT_EQ(answer, 42u);

    const i32 to = 9;
    const void* resetArgs[] = {&to};
    // Reset returns nothing, so the result pointer may be null. Its const i32& parameter is passed
    // like a value, as a pointer to the number.
    ASSERT_TRUE(FindMethod(type, "Reset")->InvokeNumbers(core::ObjectRef(&typedSelf, type), resetArgs, nullptr));
    EXPECT_EQ(typedSelf.total, 9);

    // A member through a self that designates nothing fails as Invoke does, without calling.
    EXPECT_FALSE(count->InvokeNumbers(core::ObjectRef(), countArgs, &counted));
    EXPECT_EQ(count->Invoke(core::ObjectRef(), core::Span<core::Variant>(boxedArgs)).Error(), core::ErrorCode::InvalidArgument);
}

TEST(Reflection, VariantParameterAcceptsAnything)
{
    const core::MethodInfo* isEmpty = FindMethod(Vec2Record(), "IsEmpty");
    // The last case is an empty Variant. It still counts as one argument, and it is the only one
    // for which the method answers true.
    core::Variant cases[] = {core::Variant(core::WideString("text")), core::Variant(1.5), core::Variant()};
    const bool expected[] = {false, false, true};
    for (int i = 0; i < 3; ++i)
    {
        core::Result<core::Variant> result =
            isEmpty->Invoke(core::ObjectRef(), core::Span<core::Variant>(&cases[i], 1));
        ASSERT_TRUE(result.HasValue());
        EXPECT_EQ(result.Value().Get<bool>(), expected[i]);
    }
}

TEST(Reflection, ConstructorsBoxNewValues)
{
    const core::TypeInfo* type = Vec2Record();
    // Constructors are numbered in the order of the Constructor steps, so 0 takes nothing and 1
    // takes x and y.
    const core::ConstructorInfo& byDefault = core::ConstructorAt(*type, 0);
    EXPECT_EQ(byDefault.paramCount, 0u);
    EXPECT_EQ(byDefault.Invoke({}).Value().Get<Vec2>().x, 0.0f);
    core::Variant extra[] = {core::Variant(1.0f)};
    // The default constructor also checks the count and refuses an argument it has no parameter
    // for.
    EXPECT_EQ(byDefault.Invoke(core::Span<core::Variant>(extra)).Error(), core::ErrorCode::InvalidArgument);
    const core::ConstructorInfo& fromParts = core::ConstructorAt(*type, 1);
    EXPECT_STREQ(fromParts.params[1].name, "y");
    core::Variant parts[] = {core::Variant(1.0f), core::Variant(2.0f)};
    EXPECT_EQ(fromParts.Invoke(core::Span<core::Variant>(parts)).Value().Get<Vec2>().y, 2.0f);
    // The second value is an int. As with methods, it is not converted to the declared float, and
    // the call fails.
    core::Variant wrong[] = {core::Variant(1.0f), core::Variant(2)};
    EXPECT_EQ(fromParts.Invoke(core::Span<core::Variant>(wrong)).Error(), core::ErrorCode::InvalidArgument);
}

TEST(Reflection, PropertyAccessors)
{
    const core::TypeInfo* type = Vec2Record();
    Vec2 value{1, 2};
    core::ObjectRef owner(&value, type);
    const core::PropertyInfo* x = FindProperty(type, "x");
    EXPECT_EQ(x->type, core::TypeInfoOf<float>());
    // A double is refused for a float property, and the next check shows that the member keeps its
    // old value of 1.
    EXPECT_EQ(x->Set(owner, core::Variant(3.0)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(value.x, 1.0f);
    EXPECT_EQ(x->Set(owner, core::Variant(3.0f)), core::ErrorCode::Ok);
    core::Variant out;
    // Get writes into a Variant supplied by the caller, so the same one can be used again for the
    // next property.
    x->Get(out, owner);
    EXPECT_EQ(out.Get<float>(), 3.0f);
    EXPECT_EQ(x->Address(owner), &value.x);
    EXPECT_EQ(FindProperty(type, "y")->Address(owner), &value.y);

    const core::PropertyInfo* length = FindProperty(type, "length");
    // An accessor pair has no member to point at, so Address itself is a null function pointer.
    // Code that walks properties must test it before calling.
    EXPECT_EQ(length->Address, nullptr);
    EXPECT_EQ(length->flags, 0u);
    EXPECT_EQ(length->Set(owner, core::Variant(7.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(value.x, 7.0f);
    length->Get(out, owner);
    EXPECT_EQ(out.Get<float>(), 7.0f);
    const core::PropertyInfo* readOnly = FindProperty(type, "readOnlyLength");
    EXPECT_EQ(readOnly->flags, static_cast<u32>(core::kPropertyReadOnly));
    // With no setter, Set still exists but reports NotSupported, which differs from the
    // InvalidArgument given for a value of the wrong type.
    EXPECT_EQ(readOnly->Set(owner, core::Variant(1.0f)), core::ErrorCode::NotSupported);
}

namespace
{
    // Every way a number reaches an enum: a data member, an accessor pair and a method parameter;
    // and a float member beside them, which takes no integer.
    struct EnumHolder
    {
        Small member = Small::A;
        Small viaAccessor = Small::A;
        // Take stores its argument here, so the test can see which byte reached the method.
        Small lastArgument = Small::A;
        f32 ratio = 0.5f;

        Small GetMode() const { return viaAccessor; }
        void SetMode(Small mode) { viaAccessor = mode; }
        void Take(Small mode) { lastArgument = mode; }
    };

    // Registers one enum under three routes, plus the float member. The names used here are the
    // ones the test looks up.
    const core::TypeInfo* EnumHolderRecord()
    {
        return core::DescribeValueType<EnumHolder>("test", "EnumHolder", [](core::TypeBuilder<EnumHolder>& type) {
            type.Property<&EnumHolder::member>("member")
                .Property<&EnumHolder::GetMode, &EnumHolder::SetMode>("accessor")
                .Property<&EnumHolder::ratio>("ratio")
                .Method<&EnumHolder::Take>("take");
        });
    }
} // namespace

// One rule for all three: the enum itself; any integer kind, its low bytes; a finite double in the
// 64-bit range, truncated toward zero; anything else is refused and nothing is stored.
TEST(Reflection, EnumsTakeIntegersAndFiniteDoublesByOneRule)
{
    const core::TypeInfo* type = EnumHolderRecord();
    struct Case
    {
        const char* what;
        core::Variant value;
        core::ErrorCode code;
        u8 stored; // the byte stored, or the kept 0x11 when refused
    };
    // Wide values keep their low byte: 300 is 0x12C, so 0x2C = 44 remains, and 258 is 0x102, so 2
    // remains. The double 2^63 is the first one above the largest signed 64-bit value. A float is
    // refused although it is finite, because among floating-point kinds only the double is
    // accepted.
    const Case cases[] = {
        {"the enum", core::Variant(Small::B), core::ErrorCode::Ok, 1},
        {"int64 300, its low byte", core::Variant(i64(300)), core::ErrorCode::Ok, 44},
        {"int32", core::Variant(i32(2)), core::ErrorCode::Ok, 2},
        {"uint16 258", core::Variant(u16(258)), core::ErrorCode::Ok, 2},
        {"int8 -1", core::Variant(i8(-1)), core::ErrorCode::Ok, 0xFF},
        {"uint64", core::Variant(u64(0x1234)), core::ErrorCode::Ok, 0x34},
        {"2.9 truncates", core::Variant(2.9), core::ErrorCode::Ok, 2},
        {"-1.5 gives the pattern of -1", core::Variant(-1.5), core::ErrorCode::Ok, 0xFF},
        {"NaN", core::Variant(std::numeric_limits<f64>::quiet_NaN()), core::ErrorCode::InvalidArgument, 0x11},
        {"+inf", core::Variant(std::numeric_limits<f64>::infinity()), core::ErrorCode::InvalidArgument, 0x11},
        {"-inf", core::Variant(-std::numeric_limits<f64>::infinity()), core::ErrorCode::InvalidArgument, 0x11},
        {"2^63", core::Variant(9223372036854775808.0), core::ErrorCode::InvalidArgument, 0x11},
        {"a float", core::Variant(1.0f), core::ErrorCode::InvalidArgument, 0x11},
        {"a string", core::Variant(core::WideString("1")), core::ErrorCode::InvalidArgument, 0x11},
    };
    for (const Case& c : cases)
    {
        for (const char* property : {"member", "accessor"})
        {
            EnumHolder holder;
            // Both members start with a byte that none of the accepted cases produces, so a store
            // that should not have happened shows up as a changed value.
            holder.member = holder.viaAccessor = static_cast<Small>(0x11);
            core::ObjectRef owner(&holder, type);
            EXPECT_EQ(FindProperty(type, property)->Set(owner, c.value), c.code) << c.what << " " << property;
            // Only the member written by this property is checked. The two share the same starting
            // byte, so the comparison works for either route.
            const Small stored = std::strcmp(property, "member") == 0 ? holder.member : holder.viaAccessor;
            EXPECT_EQ(static_cast<u8>(stored), c.stored) << c.what << " " << property;
        }
        EnumHolder holder;
        holder.lastArgument = static_cast<Small>(0x11);
        // Invoke takes a span of mutable Variants while the case is const, so it gets a copy.
        core::Variant argument = c.value;
        core::Result<core::Variant> called =
            FindMethod(type, "take")->Invoke(core::ObjectRef(&holder, type), core::Span<core::Variant>(&argument, 1));
        // Error is read only when the call failed; a successful call is mapped to Ok so that it
        // compares with the same expected code as Set.
        EXPECT_EQ(called.HasValue() ? core::ErrorCode::Ok : called.Error(), c.code) << c.what << " argument";
        EXPECT_EQ(static_cast<u8>(holder.lastArgument), c.stored) << c.what << " argument";
    }

    EnumHolder holder;
    core::ObjectRef owner(&holder, type);
    // The integer rule belongs to enums alone: a float property refuses an integer and keeps 0.5.
    EXPECT_EQ(FindProperty(type, "ratio")->Set(owner, core::Variant(i64(2))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(holder.ratio, 0.5f);
}

TEST(Reflection, Constants)
{
    const core::TypeInfo* type = Vec2Record();
    EXPECT_STREQ(type->constants[0].name, "Zero");
    // The constant Zero is itself a Vec2, and its type is the very record that holds it.
    EXPECT_EQ(type->constants[0].type, type);
    EXPECT_EQ(type->constants[1].type, core::TypeInfoOf<float>());
    EXPECT_EQ(type->constants[1].value.Get<float>(), 0.5f);
}

TEST(Reflection, EnumDescription)
{
    // Fetched before the description, so the comparison below shows that enums too are described
    // in the record already handed out.
    const core::TypeInfo* early = core::TypeInfoOf<Small>();
    // Value accepts an enumerator or a plain integer; C is given as 2 to cover the second form.
    const core::TypeInfo* described = core::DescribeEnum<Small>(
        "test", "Small", [](core::EnumBuilder& e) { e.Value("A", Small::A).Value("B", Small::B).Value("C", 2); });
    EXPECT_EQ(described, early);
    EXPECT_STREQ(early->name, "Small");
    EXPECT_EQ(early->id, core::TypeId("test", "Small"));
    ASSERT_EQ(early->enumValueCount, 3u);
    EXPECT_STREQ(early->enumValues[2].name, "C");
    EXPECT_EQ(early->enumValues[2].value, 2);
    // The size follows the underlying type u8, not the width in which the values are stored in the
    // list.
    EXPECT_EQ(early->size, 1u);
}

namespace
{
    // An object type describes itself through its DescribeType, so tests ask for its record
    // directly and no describe call is needed beforehand.
    class Shape : public core::Object
    {
        CORE_REFLECTED_OBJECT(Shape, "test")

        float m_area = 2;
        float Area() const { return m_area; }
    };
    // The DataVersion arguments are, in order, the current version, the oldest one and whether
    // older data is accepted. The test reads them back as 3, 1 and true.
    void Shape::DescribeType(core::TypeBuilder<Shape>& type)
    {
        type.Base<core::Object>()
            .Creator(core::CreatorOf<Shape>())
            .DataVersion(3, 1, true)
            .Property<&Shape::m_area>("area")
            .Method<&Shape::Area>("Area");
    }

    // Adds no members of its own. It serves to show that what is described on Shape works on an
    // object of a derived type.
    class Circle final : public Shape
    {
        CORE_REFLECTED_OBJECT(Circle, "test")
    };
    void Circle::DescribeType(core::TypeBuilder<Circle>& type)
    {
        type.Base<Shape>().Creator(core::CreatorOf<Circle>());
    }

    // A counted object with no relation to Shape, used as the argument that a Shape parameter has
    // to refuse.
    class Other : public core::Object
    {
    };

    bool TakesShape(const core::Ref<Shape>& shape) { return shape.Get() != nullptr; }
    // The declared result is a Shape while the object is a Circle, so a caller can tell whether
    // the boxed result reports the declared or the actual type.
    core::Ref<Shape> MakeCircle() { return core::Ref<Shape>(core::MakeRef<Circle>(core::DefaultAllocator())); }
    // Returns a Variant, so the function signature says nothing about the type inside; the
    // description has to declare it separately.
    core::Variant BoxedCircle()
    {
        return core::Variant(core::MakeRef<Circle>(core::DefaultAllocator()));
    }
    struct Host
    {
        int unused;
    };
    // The second template argument is the declared result type for a function that returns a
    // Variant. The same function is described once with the base and once with the exact type, and
    // only the second matches.
    void DescribeHost(core::TypeBuilder<Host>& type)
    {
        type.Method<&TakesShape>("TakesShape")
            .Method<&MakeCircle>("MakeCircle")
            .Method<&BoxedCircle, Shape>("ShapeOfDerivedType")
            .Method<&BoxedCircle, Circle>("ExactlyCircle");
    }
} // namespace

TEST(Reflection, ObjectTypesDescribeThemselves)
{
    const core::TypeInfo* shape = core::TypeInfoOf<Shape>();
    EXPECT_STREQ(shape->name, "Shape");
    EXPECT_EQ(shape->id, core::TypeId("test", "Shape"));
    EXPECT_EQ(shape->base, core::TypeInfoOf<core::Object>());
    // Object types have no value operations, since they are held by counted reference and not
    // stored inline.
    EXPECT_EQ(shape->ops, nullptr);
    // What only the class knows: its size and alignment, and that a counted object is never
    // copied byte for byte.
    EXPECT_EQ(shape->size, sizeof(Shape));
    EXPECT_EQ(shape->alignment, alignof(Shape));
    EXPECT_FALSE(shape->isTriviallyCopyable);
    EXPECT_EQ(shape->dataVersion, 3u);
    EXPECT_EQ(shape->minDataVersion, 1u);
    EXPECT_TRUE(shape->acceptsOlderData);
    EXPECT_EQ(core::TypeInfoOf<Shape>(), shape);
    const core::TypeInfo* circle = core::TypeInfoOf<Circle>();
    EXPECT_TRUE(core::IsA(circle, shape));

    core::Ref<core::Object> made;
    // The creator fills a reference to the root type, so the caller can make a Circle while
    // knowing only its record.
    circle->creator->Create(made, core::DefaultAllocator());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), circle);
    EXPECT_TRUE(core::IsA<Shape>(made.Get()));
    EXPECT_NE(core::Cast<Shape>(made.Get()), nullptr);

    // The area property and method work through an ObjectRef of the object.
    core::Variant boxed(made);
    // The reference is taken from the boxed object and carries its actual type, Circle, although
    // made is declared as the root type.
    core::ObjectRef self = boxed.AsObjectRef();
    EXPECT_EQ(self.Type(), circle);
    core::Variant area;
    // The accessor comes from the record of Shape and is given a self whose type is Circle, so a
    // base property must accept a derived object.
    shape->properties[0].Get(area, self);
    EXPECT_EQ(area.Get<float>(), 2.0f);
    EXPECT_EQ(shape->methods[0].Invoke(self, {}).Value().Get<float>(), 2.0f);
}

TEST(Reflection, CountedReferenceParametersAndResults)
{
    const core::TypeInfo* host = core::DescribeValueType<Host>("test", "Host", &DescribeHost);
    const core::MethodInfo* takes = FindMethod(host, "TakesShape");
    core::Variant circle(core::MakeRef<Circle>(core::DefaultAllocator()));
    core::Variant other(core::MakeRef<Other>(core::DefaultAllocator()));
    // A null reference still has a type, so it passes the argument check. TakesShape then receives
    // null and returns false, which is a successful call.
    core::Variant none{core::Ref<Shape>()};
    core::Variant notAnObject(1);
    EXPECT_TRUE(takes->Invoke({}, core::Span<core::Variant>(&circle, 1)).Value().Get<bool>());
    EXPECT_FALSE(takes->Invoke({}, core::Span<core::Variant>(&none, 1)).Value().Get<bool>());
    // Both refusals happen in the argument check: one argument is an object of an unrelated class
    // and the other is not an object at all.
    EXPECT_EQ(takes->Invoke({}, core::Span<core::Variant>(&other, 1)).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(takes->Invoke({}, core::Span<core::Variant>(&notAnObject, 1)).Error(), core::ErrorCode::InvalidArgument);
    core::Result<core::Variant> made = FindMethod(host, "MakeCircle")->Invoke({}, {});
    ASSERT_TRUE(made.HasValue());
    EXPECT_TRUE(made.Value().HoldsObject());
    // The boxed result reports the type of the object itself, not the Shape declared by the
    // function.
    EXPECT_EQ(made.Value().Type(), core::TypeInfoOf<Circle>());
    // A run-time typed result of a derived type does not pass for the declared base.
    core::Result<core::Variant> derived = FindMethod(host, "ShapeOfDerivedType")->Invoke({}, {});
    // The call succeeds and only its value is dropped, so callers have to check for an empty
    // result in addition to an error.
    ASSERT_TRUE(derived.HasValue());
    EXPECT_TRUE(derived.Value().IsEmpty());
    EXPECT_TRUE(FindMethod(host, "ExactlyCircle")->Invoke({}, {}).Value().HoldsObject());
}

namespace
{
    // Stand-ins for the scene subsystem: an entity handle and the component services it offers.
    struct FakeEntity
    {
        u32 index;
    };

    struct Health
    {
        float points = 100;
    };

    // One slot per entity. The index of a FakeEntity is used directly on both arrays, so it has to
    // stay in the range 0 to 3.
    Health g_healthStorage[4];
    // Only entity 0 starts out with a Health. Tests add and remove entries and nothing restores
    // them, so a test must set the flag it depends on.
    bool g_hasHealth[4] = {true, false, false, false};

    // The general template is only declared, so describing a component type that has no
    // specialization fails to compile.
    template <class C>
    struct FakeComponentServices;

    template <>
    struct FakeComponentServices<Health>
    {
        // Runs each time the computed Variant is resolved, so it follows the current state: after
        // a removal it returns null instead of an old address. The context is raw bytes, and
        // copying them into a local avoids relying on their alignment.
        static void* Resolve(const core::Variant& self)
        {
            FakeEntity entity;
            std::memcpy(&entity, self.Context(), sizeof(entity));
            return g_hasHealth[entity.index] ? &g_healthStorage[entity.index] : nullptr;
        }
        // Does not box the Health itself but a getter that finds it again from the entity. An
        // entity without the component gives an empty Variant.
        static core::Variant Of(FakeEntity entity)
        {
            if (!g_hasHealth[entity.index])
                return core::Variant();
            // The entity travels as plain bytes with their size, so it must be trivially copyable
            // and match what Resolve reads.
            return core::Variant::Computed(&Resolve, core::TypeInfoOf<Health>(), &entity, sizeof(entity), nullptr);
        }
        static core::Variant AddTo(FakeEntity entity)
        {
            // The flag has to be set first, because Of would otherwise return an empty Variant.
            // The stored points are left as they were.
            g_hasHealth[entity.index] = true;
            return Of(entity);
        }
        static void RemoveFrom(FakeEntity entity) { g_hasHealth[entity.index] = false; }
    };

    void DescribeHealth(core::TypeBuilder<Health>& type)
    {
        // The Component step adds the methods of, addTo and removeFrom, taken from the services
        // template specialized for Health.
        type.Property<&Health::points>("points").Component<FakeComponentServices>();
    }

    // A native function that promises a Health but returns a Variant of another type.
    core::Variant WrongComponent(FakeEntity) { return core::Variant(1.0f); }
} // namespace

TEST(Reflection, ComponentStepAddsItsThreeStaticMethods)
{
    const core::TypeInfo* health = core::DescribeValueType<Health>("test", "Health", &DescribeHealth);
    EXPECT_TRUE(health->isComponent);
    ASSERT_EQ(health->methodCount, 3u);
    // This is also the order of the indices used below: 0 looks up, 1 adds and 2 removes.
    const char* names[] = {"of", "addTo", "removeFrom"};
    for (u32 i = 0; i < 3; ++i)
    {
        EXPECT_STREQ(health->methods[i].name, names[i]);
        EXPECT_TRUE(health->methods[i].isStatic);
        EXPECT_EQ(health->methods[i].paramCount, 1u);
        EXPECT_EQ(health->methods[i].params[0].type(), core::TypeInfoOf<FakeEntity>());
    }
    // The services return a Variant, so the record has to name Health as the declared result for
    // the first two methods.
    EXPECT_EQ(health->methods[0].resultType(), health);
    EXPECT_EQ(health->methods[1].resultType(), health);

    core::Variant entity(FakeEntity{0});
    core::Result<core::Variant> of = health->methods[0].Invoke({}, core::Span<core::Variant>(&entity, 1));
    ASSERT_TRUE(of.HasValue());
    ASSERT_TRUE(of.Value().HasGetter());
    // Resolving gives the address of the stored component itself, so writes through it would reach
    // the original and not a copy.
    EXPECT_EQ(of.Value().AsObjectRef().Object(), &g_healthStorage[0]);
    // A member of the computed component is itself computed.
    core::Variant points = core::Variant::FromMember(&g_healthStorage[0].points, core::TypeInfoOf<float>(), of.Value());
    EXPECT_EQ(points.ResolveGetter(), &g_healthStorage[0].points);

    core::Variant second(FakeEntity{1});
    // Entity 1 has no Health yet. That is a valid answer, so the call succeeds with an empty
    // value.
    EXPECT_TRUE(health->methods[0].Invoke({}, core::Span<core::Variant>(&second, 1)).Value().IsEmpty());
    core::Result<core::Variant> added = health->methods[1].Invoke({}, core::Span<core::Variant>(&second, 1));
    ASSERT_TRUE(added.HasValue());
    EXPECT_EQ(added.Value().AsObjectRef().Object(), &g_healthStorage[1]);
    EXPECT_FALSE(health->methods[0].Invoke({}, core::Span<core::Variant>(&second, 1)).Value().IsEmpty());
    // Leaves entity 0 without a Health for the rest of the process.
    EXPECT_TRUE(health->methods[2].Invoke({}, core::Span<core::Variant>(&entity, 1)).HasValue());
    EXPECT_TRUE(health->methods[0].Invoke({}, core::Span<core::Variant>(&entity, 1)).Value().IsEmpty());
}

TEST(Reflection, VariantResultPassesOnlyWithTheDeclaredType)
{
    struct Holder
    {
        int unused;
    };
    core::TypeBuilder<Holder> builder("test", "Holder");
    // Both functions declare Health as their result, but the first one returns a float.
    builder.Method<&WrongComponent, Health>("wrong").Method<&FakeComponentServices<Health>::Of, Health>("right");
    core::TypeData data;
    builder.Finish(data);
    core::Variant entity(FakeEntity{0});
    // ComponentStepAddsItsThreeStaticMethods removes this component, so it is put back here,
    // whichever test ran first.
    g_hasHealth[0] = true;
    core::Result<core::Variant> wrong = data.info.methods[0].Invoke({}, core::Span<core::Variant>(&entity, 1));
    ASSERT_TRUE(wrong.HasValue());
    // The mismatch is not an error: the call has a value and that value is empty, just as for an
    // object of a derived type.
    EXPECT_TRUE(wrong.Value().IsEmpty());
    core::Result<core::Variant> right = data.info.methods[1].Invoke({}, core::Span<core::Variant>(&entity, 1));
    EXPECT_FALSE(right.Value().IsEmpty());
}

namespace
{
    struct Extended
    {
        float a = 1;
        float b = 2;
    };
    // Only a is described here, so a property added later gets index 1.
    void DescribeExtended(core::TypeBuilder<Extended>& type) { type.Property<&Extended::a>("a"); }
    float SumOf(const Extended& e) { return e.a + e.b; }
    float OtherGetter(const Extended& e) { return e.b; }
    // Is never described, so it stands for a type that cannot be extended.
    struct Undescribed
    {
        int v;
    };
    int ValueOf(const Undescribed& u) { return u.v; }
} // namespace

TEST(Reflection, ExtendPropertyAddsOneReadOnlyComputedProperty)
{
    // The template argument list contains a comma, so the extra parentheses keep the macro from
    // splitting it into two arguments.
    EXPECT_FALSE((core::ExtendProperty<&ValueOf, int>("value")));
    const core::TypeInfo* type = core::DescribeValueType<Extended>("test", "Extended", &DescribeExtended);
    EXPECT_TRUE((core::ExtendProperty<&SumOf, float>("sum")));
    // Repeating the same getter under the same name counts as success and adds nothing, so the
    // property count stays at 2.
    EXPECT_TRUE((core::ExtendProperty<&SumOf, float>("sum")));
    EXPECT_EQ(type->propertyCount, 2u);
    // A getter keeps the one name it was added under, so asking for a second name is refused.
    EXPECT_FALSE((core::ExtendProperty<&SumOf, float>("total")));
    // A name already in use is refused to another getter, whether it came from the description,
    // like a, or from an earlier extension, like sum.
    EXPECT_FALSE((core::ExtendProperty<&OtherGetter, float>("a")));
    EXPECT_FALSE((core::ExtendProperty<&OtherGetter, float>("sum")));
    const core::PropertyInfo& sum = core::PropertyAt(*type, 1);
    EXPECT_EQ(sum.flags, static_cast<u32>(core::kPropertyReadOnly));
    EXPECT_EQ(sum.Address, nullptr);
    Extended value;
    core::Variant out;
    sum.Get(out, core::ObjectRef(&value, type));
    // The property is computed from the whole object, 1 + 2 = 3, and includes b, which is not
    // described.
    EXPECT_EQ(out.Get<float>(), 3.0f);
    EXPECT_EQ(sum.Set(core::ObjectRef(&value, type), core::Variant(1.0f)), core::ErrorCode::NotSupported);
    // The described property still works after the type was extended.
    EXPECT_EQ(core::PropertyAt(*type, 0).Address(core::ObjectRef(&value, type)), &value.a);
}

TEST(Reflection, RegisterTypeUsesTheCanonicalRecord)
{
    // Registration goes by the described name, so Vec2 has to be described before it is registered
    // and looked up.
    Vec2Record();
    core::RegisterType<Vec2>(core::kRuntimeOwnerId);
    EXPECT_EQ(core::TypeRegistry::Get().Find("test", "Vec2"), core::TypeInfoOf<Vec2>());
    // Shape describes itself, so it can be registered directly. The argument is the owner, which
    // OwnerOf returns below.
    core::RegisterType<Shape>(0x55);
    EXPECT_EQ(core::TypeRegistry::Get().Find("test", "Shape"), core::TypeInfoOf<Shape>());
    EXPECT_EQ(core::TypeRegistry::Get().OwnerOf(core::TypeId("test", "Shape")), 0x55u);
}

TEST(Reflection, RegisterTypeOfTheRootsRegistersTheirRecords)
{
    // Neither root type is described here, yet both can be registered and found under the
    // namespace of their own records.
    core::RegisterType<core::ISerializable>(core::kRuntimeOwnerId);
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::core", "ISerializable"), core::TypeInfoOf<core::ISerializable>());
    core::RegisterType<core::Object>(core::kRuntimeOwnerId);
    EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::core", "Object"), core::TypeInfoOf<core::Object>());
}

namespace
{
    // Stand-ins for the resource module: a typed resource reference and the descriptor its record
    // carries, extended with a field of the module's own.
    struct FakeAssetRef
    {
        core::Guid guid;
        u32 flags = 0;
    };

    // Extends the descriptor with a field that generic code does not know; only GuidOfFakeRef
    // reads it.
    struct FakeRefInfo : core::ResourceRefInfo
    {
        const char* assetType;
    };

    // Receives the descriptor as its base type and casts it down. That is valid only because this
    // function is installed in a FakeRefInfo. It returns null when the asset type differs or the
    // guid is nil, and otherwise the address of the guid inside the member, so a caller could also
    // replace it.
    core::Guid* GuidOfFakeRef(void* member, const core::TypeInfo*, const core::ResourceRefInfo* info)
    {
        auto* reference = static_cast<FakeAssetRef*>(member);
        if (std::strcmp(static_cast<const FakeRefInfo*>(info)->assetType, "Texture") != 0)
            return nullptr;
        return reference->guid.IsNil() ? nullptr : &reference->guid;
    }

    // The inner braces fill the base part, the function and the flag, and the string fills the
    // added field. The record keeps just a pointer to this object, so it needs static lifetime.
    const FakeRefInfo kFakeRefInfo = {{&GuidOfFakeRef, true}, "Texture"};

    // Two references with a plain number between them, so a walk over the properties must skip one
    // by type and another by its unset guid.
    struct FakeSprite
    {
        FakeAssetRef texture;
        float alpha = 1;
        FakeAssetRef mask;
    };

    // Nothing to list: describing the type gives its record a name, and the properties of
    // FakeSprite lead to that same record.
    void DescribeFakeAssetRef(core::TypeBuilder<FakeAssetRef>&) {}
    void DescribeFakeSprite(core::TypeBuilder<FakeSprite>& type)
    {
        type.Property<&FakeSprite::texture>("texture")
            .Property<&FakeSprite::alpha>("alpha")
            .Property<&FakeSprite::mask>("mask");
    }
} // namespace

TEST(Reflection, ResourceReferencesAreFoundThroughTheirDescriptor)
{
    core::DescribeValueType<FakeAssetRef>("test", "FakeAssetRef", &DescribeFakeAssetRef);
    // The resource module attaches its descriptor to the described record.
    core::detail::CanonicalRecord<FakeAssetRef>()->resourceRef = &kFakeRefInfo;
    const core::TypeInfo* sprite = core::DescribeValueType<FakeSprite>("test", "FakeSprite", &DescribeFakeSprite);

    FakeSprite value;
    // Only texture gets a guid. The mask keeps its default one, for which GuidOfFakeRef returns
    // null.
    value.texture.guid = core::Guid(1, 2);
    core::ObjectRef owner(&value, sprite);
    std::vector<core::Guid*> found;
    for (u32 i = 0; i < sprite->propertyCount; ++i)
    {
        const core::PropertyInfo& property = core::PropertyAt(*sprite, i);
        const core::ResourceRefInfo* info = property.type->resourceRef;
        // alpha leaves the walk here, because the record of float carries no descriptor.
        if (info == nullptr || !info->isResourceRef)
            continue;
        // The record and descriptor are passed back to the function so that it can read its own
        // added fields. A null result means there is no reference to collect.
        if (core::Guid* guid = info->GuidOf(property.Address(owner), property.type, info))
            found.push_back(guid);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], &value.texture.guid);
}

namespace
{
    struct Kept
    {
        f32 weight = 0.0f;
    };
    void DescribeKept(core::TypeBuilder<Kept>& type) { type.Property<&Kept::weight>("weight"); }

    enum class KeptMode : u8
    {
        Off = 0,
        On = 1,
    };
    void DescribeKeptMode(core::EnumBuilder& values) { values.Value("Off", KeptMode::Off).Value("On", KeptMode::On); }

    // Covers an object type whose property attribute holds a string object, a value with a
    // destructor that must not have run by exit.
    class KeptObject : public core::Object
    {
        CORE_REFLECTED_OBJECT(KeptObject, "test")
        f32 size = 0.0f;
    };
    void KeptObject::DescribeType(core::TypeBuilder<KeptObject>& type)
    {
        type.Base<core::Object>().Property<&KeptObject::size>("size").Attribute("css", core::WideString("size"));
    }

    // Runs after the statics made later than its registration are destroyed.
    void CheckDescriptionsAtExit()
    {
        // Looks the records up again instead of keeping pointers, so the lookup itself is also
        // exercised during exit.
        const core::TypeInfo* kept = core::TypeInfoOf<Kept>();
        const core::TypeInfo* mode = core::TypeInfoOf<KeptMode>();
        const core::TypeInfo* object = core::TypeInfoOf<KeptObject>();
        // The counts are tested before the elements are read, so a list that has been emptied
        // gives false and no read past its end.
        bool ok = kept->propertyCount == 1 && std::strcmp(kept->properties[0].name, "weight") == 0 &&
                  mode->enumValueCount == 2 && std::strcmp(mode->enumValues[1].name, "On") == 0 &&
                  object->propertyCount == 1 && object->properties[0].attributeCount == 1 &&
                  object->properties[0].attributes[0].value.Is<core::WideString>();
        if (!ok)
        {
            std::fputs("type descriptions were destroyed before exit handlers ran\n", stderr);
            // The tests have already reported by now, so the exit status is what remains to signal
            // failure. Ending at once also skips the remaining handlers and destructors.
            std::_Exit(1);
        }
    }
} // namespace

// Described records, the canonical copies of value records that share their lists, and enum value
// lists stay readable while statics are destroyed at exit.
TEST(Reflection, DescriptionsOutliveStaticDestruction)
{
    // Registration has to come before the descriptions. Exit handlers and static destructors run
    // in reverse order, so statics first built by the lines below would be destroyed before the
    // handler reads them. Registered last, the handler would run first and prove nothing.
    ASSERT_EQ(std::atexit(&CheckDescriptionsAtExit), 0);
    core::DescribeValueType<Kept>("test", "Kept", &DescribeKept);
    core::DescribeEnum<KeptMode>("test", "KeptMode", &DescribeKeptMode);
    // Asking for the record is what describes KeptObject, so this line also makes sure it exists
    // before exit.
    EXPECT_EQ(core::TypeInfoOf<KeptObject>()->propertyCount, 1u);
    EXPECT_STREQ(core::TypeInfoOf<Kept>()->name, "Kept");
}
