/*
 * Checks the reflection records of the core value types: their names, ids, order, methods,
 * constructors, properties, elements and constants. Most tests register the types, look up a
 * record, and call or write through it with Variant arguments, then compare with the native value.
 * The dump helpers turn the records and the constant registry into text, which the last test
 * compares with a stored file. Registration changes state for the whole process, so tests that
 * depend on a first registration or on the exact registry contents run in a fresh one.
 */
#include "Core/Log.h"
#include "Core/Math/AABB.h"
#include "Core/Math/Color.h"
#include "Core/Math/CurveKey.h"
#include "Core/Math/Float3x3.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Math.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Reflection/ConstantRegistry.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/SerializeMode.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // Pads to 16 digits, so 5 becomes 0x0000000000000005 and ids have equal width in the dump. The
    // cast matches the argument to the %llx format whatever type u64 is.
    std::string Hex(u64 value)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "0x%016llx", static_cast<unsigned long long>(value));
        return buffer;
    }

    // The name a dump shows for a type: the record's own, or the primitive it stands for.
    std::string TypeName(const core::TypeInfo* type)
    {
        // A null type stands for a method without a result; Dump passes null when a method has no
        // resultType.
        if (type == nullptr)
            return "void";
        struct Primitive
        {
            const core::TypeInfo* type;
            const char* name;
        };
        const Primitive primitives[] = {
            {core::TypeInfoOf<f32>(), "float"},
            {core::TypeInfoOf<f64>(), "double"},
            {core::TypeInfoOf<bool>(), "bool"},
            {core::TypeInfoOf<i32>(), "int"},
            {core::TypeInfoOf<u32>(), "uint"},
            {core::TypeInfoOf<i64>(), "int64"},
            {core::TypeInfoOf<u64>(), "uint64"},
            {core::TypeInfoOf<core::WideString>(), "string"},
            {core::TypeInfoOf<core::Variant>(), "Variant"},
        };
        // Matches by record address, not by name. A type outside the table falls through to its
        // qualified name, such as rtti::core::Float3.
        for (const Primitive& primitive : primitives)
        {
            if (primitive.type == type)
                return primitive.name;
        }
        return std::string(type->nameSpace) + "::" + type->name;
    }

    // Yields text such as "(a: rtti::core::Float3, float)". A parameter with an empty name shows
    // its type alone, so adding or dropping a reflected name changes the dump.
    std::string ParamList(const core::ParamInfo* params, u32 count)
    {
        std::string text = "(";
        for (u32 i = 0; i < count; ++i)
        {
            if (i != 0)
                text += ", ";
            if (params[i].name[0] != '\0')
                text += std::string(params[i].name) + ": ";
            text += TypeName(params[i].type());
        }
        return text + ")";
    }

    // A value as the bytes it holds, so that float constants show their exact bits.
    std::string ValueText(const core::Variant& value)
    {
        std::string text = TypeName(value.Type()) + " ";
        const auto* bytes = static_cast<const unsigned char*>(value.Data());
        // Bytes are printed in memory order, so the text depends on the byte order of the machine:
        // 1.0f reads "float 0000803f" on a little-endian one.
        for (u32 i = 0; i < value.Ops()->size; ++i)
        {
            char byte[4];
            std::snprintf(byte, sizeof(byte), "%02x", bytes[i]);
            text += byte;
        }
        return text;
    }

    std::string Dump(const core::TypeInfo& type)
    {
        std::ostringstream out;
        // The element count is asked of an empty ObjectRef, so this works for element types whose
        // count doesn't depend on an instance, as with the fixed-size matrices.
        out << "type " << type.nameSpace << "::" << type.name << " id " << Hex(type.id) << " size " << type.size
            << " align " << type.alignment << " ops " << (type.ops != nullptr ? "yes" : "no") << " elements "
            << (type.elements != nullptr ? std::to_string(type.elements->Count(core::ObjectRef())) : "none") << "\n";
        for (u32 i = 0; i < type.propertyCount; ++i)
        {
            const core::PropertyInfo& p = type.properties[i];
            out << "  property " << p.name << ": " << TypeName(p.type) << " flags " << p.flags << " attributes "
                << p.attributeCount << "\n";
        }
        for (u32 i = 0; i < type.methodCount; ++i)
        {
            const core::MethodInfo& m = type.methods[i];
            out << "  method " << m.name << ParamList(m.params, m.paramCount) << " -> "
                << TypeName(m.resultType != nullptr ? m.resultType() : nullptr)
                << (m.isStatic ? " static" : " instance") << " extra " << int(m.extraFlag) << " operator "
                << int(m.operatorKind);
            // The overload name is printed only where one exists, which keeps two methods sharing
            // a name apart in the dump.
            if (m.overloadedName != nullptr)
                out << " as " << m.overloadedName;
            out << "\n";
        }
        for (u32 i = 0; i < type.constructorCount; ++i)
            out << "  constructor " << ParamList(type.constructors[i].params, type.constructors[i].paramCount) << "\n";
        for (u32 i = 0; i < type.constantCount; ++i)
            out << "  constant " << type.constants[i].name << " = " << ValueText(type.constants[i].value) << "\n";
        for (u32 i = 0; i < type.enumValueCount; ++i)
            out << "  value " << type.enumValues[i].name << " = " << type.enumValues[i].value << "\n";
        return out.str();
    }

    // Order follows the two registries, so the text changes when registration is reordered even if
    // the records stay the same. Types are filtered by namespace, but constants are not: one
    // registered from anywhere else would appear as well.
    std::string DumpCoreTypes()
    {
        std::string text;
        for (core::TypeInfo* type : core::TypeRegistry::Get().Types())
        {
            if (std::strcmp(type->nameSpace, "rtti::core") == 0)
                text += Dump(*type);
        }
        core::ConstantRegistry& constants = core::ConstantRegistry::Get();
        for (u64 i = 0; i < constants.Count(); ++i)
        {
            const core::Constant& constant = constants.At(i);
            text += std::string("constant ") + constant.nameSpace + "::" + constant.name + ": " +
                    TypeName(constant.type) + " = " + ValueText(constant.value) + "\n";
        }
        return text;
    }

    // Without an overload name this finds only a method that has none itself; it does not fall
    // back to the first method with a matching name. The result is null when nothing fits, and
    // otherwise points into the type's own method table.
    const core::MethodInfo* FindMethod(const core::TypeInfo* type, const char* name, const char* overloaded = nullptr)
    {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            const core::MethodInfo& m = type->methods[i];
            bool sameOverload = overloaded == nullptr
                                    ? m.overloadedName == nullptr
                                    : (m.overloadedName != nullptr && std::strcmp(m.overloadedName, overloaded) == 0);
            if (std::strcmp(m.name, name) == 0 && sameOverload)
                return &m;
        }
        return nullptr;
    }
} // namespace

TEST(CoreTypes, RecordsAreDescribedInPlaceAndFoundByName)
{
    // The first lookup has to come before registration. In a process where another test had
    // already registered the types, the name would be "Float3" instead of the "<value>"
    // placeholder. Registration must fill that same record in place, so pointers taken early stay
    // valid. The hash length 18 is the length of "rtti::core::Float3" without its terminator.
    CORETEST_IN_FRESH_PROCESS({
        const core::TypeInfo* early = core::TypeInfoOf<core::Float3>();
        EXPECT_STREQ(early->name, "<value>");
        rtti::core::EnsureTypesRegistered();
        EXPECT_EQ(core::TypeRegistry::Get().Find("rtti::core", "Float3"), early);
        EXPECT_STREQ(early->name, "Float3");
        EXPECT_EQ(early->id, 0x816658383ac0f478ull);
        EXPECT_EQ(early->id, core::HashFnv1a("rtti::core::Float3", 18));
        EXPECT_EQ(core::TypeRegistry::Get().OwnerOf(early->id), core::kRuntimeOwnerId);
    });
}

TEST(CoreTypes, RegistersExactlyItsListOnce)
{
    // Runs in a fresh process so the registry holds these 26 types and nothing else. Four threads
    // ask for registration at once, and the later calls must leave the version unchanged, which
    // shows that neither the race nor a repeat adds a record.
    CORETEST_IN_FRESH_PROCESS({
        const char* expected[] = {"Float2",
                                  "Float3",
                                  "Float4",
                                  "Color",
                                  "Quaternion",
                                  "Transform",
                                  "Float4x4",
                                  "Float3x3",
                                  "Math",
                                  "AABB",
                                  "Plane",
                                  "Rectangle",
                                  "Guid",
                                  "CurveKeyInterpolation",
                                  "CurveTangentMode",
                                  "GradientInterpolation",
                                  "CurveKey",
                                  "GradientColorStop",
                                  "GradientAlphaStop",
                                  "LogLevel",
                                  "ErrorCode",
                                  "SerializeMode",
                                  "FileMode",
                                  "SeekOrigin",
                                  "FitMode",
                                  "ScreenOrientation"};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([] { rtti::core::EnsureTypesRegistered(); });
        for (auto& thread : threads)
            thread.join();
        rtti::core::EnsureTypesRegistered();
        u64 version = core::TypeRegistry::Get().Version();
        EXPECT_TRUE(rtti::core::RegisterTypes()); // a second run adds nothing
        EXPECT_EQ(core::TypeRegistry::Get().Version(), version);
        const core::Array<core::TypeInfo*>& types = core::TypeRegistry::Get().Types();
        ASSERT_EQ(types.Size(), std::size(expected));
        for (usize i = 0; i < types.Size(); ++i)
        {
            // Compared index by index, so order counts as well as content. A newly registered type
            // needs its name inserted in the expected list at the position where it is registered.
            EXPECT_STREQ(types[i]->name, expected[i]);
            EXPECT_STREQ(types[i]->nameSpace, "rtti::core");
            EXPECT_EQ(types[i]->id, core::TypeId("rtti::core", expected[i]));
        }
        const char* constants[] = {"kPi", "kTwoPi", "kHalfPi", "kInvPi", "kDegToRad", "kRadToDeg", "kEpsilon", "kFloatMax"};
        ASSERT_EQ(core::ConstantRegistry::Get().Count(), std::size(constants));
        for (usize i = 0; i < std::size(constants); ++i)
            EXPECT_STREQ(core::ConstantRegistry::Get().At(i).name, constants[i]);
    });
}

TEST(CoreTypes, EnumerationSizesAndValues)
{
    rtti::core::EnsureTypesRegistered();
    // The sizes are those of the underlying types, one byte or four; reads and writes through
    // reflection rely on them to touch the right number of bytes.
    EXPECT_EQ(core::TypeInfoOf<core::LogLevel>()->size, 1u);
    EXPECT_EQ(core::TypeInfoOf<core::CurveKeyInterpolation>()->size, 1u);
    EXPECT_EQ(core::TypeInfoOf<core::ErrorCode>()->size, 4u);
    EXPECT_EQ(core::TypeInfoOf<core::SerializeMode>()->size, 4u);
    const core::TypeInfo* errors = core::TypeRegistry::Get().Find("rtti::core", "ErrorCode");
    // Stops the test on a mismatch, because the next lines read index 8, the last of nine entries.
    ASSERT_EQ(errors->enumValueCount, 9u);
    EXPECT_STREQ(errors->enumValues[8].name, "Internal");
    EXPECT_EQ(errors->enumValues[8].value, 8);
}

TEST(CoreTypes, OverloadsOperatorsAndParameterNames)
{
    rtti::core::EnsureTypesRegistered();
    const core::TypeInfo* float3 = core::TypeInfoOf<core::Float3>();
    // Float3 registers Mul and Div twice each. The plain form has no overload name, and the scalar
    // form is reached through its own.
    EXPECT_NE(FindMethod(float3, "Mul"), nullptr);
    EXPECT_NE(FindMethod(float3, "Mul", "MulScalar"), nullptr);
    EXPECT_NE(FindMethod(float3, "Div"), nullptr);
    EXPECT_NE(FindMethod(float3, "Div", "DivScalar"), nullptr);
    EXPECT_NE(FindMethod(core::TypeInfoOf<core::Float2>(), "Div", "DivScalar"), nullptr);
    // Float2 does have a Div, but only under the name DivScalar, so a lookup without an overload
    // name finds nothing.
    EXPECT_EQ(FindMethod(core::TypeInfoOf<core::Float2>(), "Div"), nullptr);
    EXPECT_NE(FindMethod(core::TypeInfoOf<core::Float4>(), "Mul", "MulScalar"), nullptr);
    EXPECT_NE(FindMethod(core::TypeInfoOf<core::Color>(), "Mul", "MulScalar"), nullptr);

    const core::MethodInfo* matrixMul = FindMethod(core::TypeInfoOf<core::Float4x4>(), "Mul");
    ASSERT_NE(matrixMul, nullptr);
    // The matrix product is callable by name but is not marked as an operator, unlike the
    // quaternion product below.
    EXPECT_EQ(matrixMul->operatorKind, core::OperatorKind::None);
    const core::TypeInfo* quaternion = core::TypeInfoOf<core::Quaternion>();
    for (u32 i = 0; i < quaternion->methodCount; ++i)
    {
        core::OperatorKind kind = quaternion->methods[i].operatorKind;
        // Mul is the one operator kind a quaternion method may carry; a new quaternion operator
        // would have to be admitted here.
        EXPECT_TRUE(kind == core::OperatorKind::None || kind == core::OperatorKind::Mul);
    }
    EXPECT_EQ(FindMethod(quaternion, "Mul")->operatorKind, core::OperatorKind::Mul);

    // Some parameters are registered without a name and others with one. The empty strings are
    // part of the expected records, and ParamList then leaves the name out.
    EXPECT_STREQ(FindMethod(float3, "Dot")->params[0].name, "");
    EXPECT_STREQ(FindMethod(float3, "Length")->params[0].name, "");
    EXPECT_STREQ(FindMethod(float3, "Normalized")->params[0].name, "");
    EXPECT_STREQ(FindMethod(float3, "LengthSquared")->params[0].name, "v");
    EXPECT_STREQ(FindMethod(float3, "Neg")->params[0].name, "v");
    EXPECT_STREQ(FindMethod(float3, "Cross")->params[1].name, "b");
    const core::MethodInfo* toRgba = FindMethod(core::TypeInfoOf<core::Color>(), "ToRGBA8");
    // ToRGBA8 is an instance method, so a call needs an object, in contrast to FromRGBA8, which
    // the next test invokes with an empty reference.
    EXPECT_FALSE(toRgba->isStatic);
    EXPECT_EQ(toRgba->extraFlag, 1u);
}

TEST(CoreTypes, ReflectedCallsThroughInvoke)
{
    rtti::core::EnsureTypesRegistered();
    const core::TypeInfo* color = core::TypeInfoOf<core::Color>();
    const core::MethodInfo* fromRgba = FindMethod(color, "FromRGBA8");
    core::Variant packed(u32(0xff0000ffu));
    core::Result<core::Variant> made = fromRgba->Invoke({}, core::Span<core::Variant>(&packed, 1));
    ASSERT_TRUE(made.HasValue());
    EXPECT_TRUE(core::Color::Equals(made.Value().Get<core::Color>(), core::Color::FromRGBA8(0xff0000ffu)));
    // A plain literal makes a signed int Variant. The value 0x7f would fit in a u32, but arguments
    // must match the parameter type exactly, so the call is refused.
    core::Variant asInt(0x7f);
    EXPECT_EQ(fromRgba->Invoke({}, core::Span<core::Variant>(&asInt, 1)).Error(), core::ErrorCode::InvalidArgument);
    // Both values have the right type here, which leaves the argument count as the reason for the
    // refusal.
    core::Variant two[] = {core::Variant(u32(1)), core::Variant(u32(2))};
    EXPECT_EQ(fromRgba->Invoke({}, core::Span<core::Variant>(two)).Error(), core::ErrorCode::InvalidArgument);

    const core::TypeInfo* float3 = core::TypeInfoOf<core::Float3>();
    core::Variant operands[] = {core::Variant(core::Float3(1, 2, 3)), core::Variant(core::Float3(4, 5, 6))};
    core::Result<core::Variant> sum = FindMethod(float3, "Add")->Invoke({}, core::Span<core::Variant>(operands));
    EXPECT_TRUE(core::Float3::Equals(sum.Value().Get<core::Float3>(), core::Float3(5, 7, 9)));
    core::Result<core::Variant> cross = FindMethod(float3, "Cross")->Invoke({}, core::Span<core::Variant>(operands));
    // Worked out by components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3. Swapped operands
    // would flip the signs.
    EXPECT_TRUE(core::Float3::Equals(cross.Value().Get<core::Float3>(), core::Float3(-3, 6, -3)));
    core::Variant scaled[] = {core::Variant(core::Float3(1, 2, 3)), core::Variant(2.0f)};
    EXPECT_EQ(FindMethod(float3, "Mul", "MulScalar")
                  ->Invoke({}, core::Span<core::Variant>(scaled))
                  .Value()
                  .Get<core::Float3>()
                  .z,
              6.0f);

    core::Float4 self(1, 2, 3, 4);
    // An instance method takes its object through the ObjectRef and gets an empty argument list;
    // the static calls above do the reverse.
    core::Result<core::Variant> xyz = FindMethod(core::TypeInfoOf<core::Float4>(), "XYZ")
                                          ->Invoke(core::ObjectRef(&self, core::TypeInfoOf<core::Float4>()), {});
    EXPECT_TRUE(core::Float3::Equals(xyz.Value().Get<core::Float3>(), core::Float3(1, 2, 3)));

    // A NaN component is never equal.
    core::Variant nan[] = {core::Variant(core::Float2(std::nanf(""), 0)),
                           core::Variant(core::Float2(std::nanf(""), 0))};
    // Both operands hold the same bits, so a bytewise comparison would answer true.
    EXPECT_FALSE(FindMethod(core::TypeInfoOf<core::Float2>(), "Equals")
                     ->Invoke({}, core::Span<core::Variant>(nan))
                     .Value()
                     .Get<bool>());

    const core::TypeInfo* math = core::TypeInfoOf<core::Math>();
    core::Variant clampArgs[] = {core::Variant(5.0f), core::Variant(0.0f), core::Variant(1.0f)};
    // The arguments are value, lower bound and upper bound, so 5 limited to the range 0 to 1 gives
    // 1.
    EXPECT_EQ(FindMethod(math, "Clamp")->Invoke({}, core::Span<core::Variant>(clampArgs)).Value().Get<float>(), 1.0f);
}

TEST(CoreTypes, ConstructorsAndGuidText)
{
    rtti::core::EnsureTypesRegistered();
    const core::TypeInfo* guid = core::TypeInfoOf<core::Guid>();
    // Constructors are addressed by index below, so their order matters: 0 takes nothing, 1 takes
    // two words and 2 takes text.
    ASSERT_EQ(guid->constructorCount, 3u);
    EXPECT_TRUE(core::ConstructorAt(*guid, 0).Invoke({}).Value().Get<core::Guid>().IsNil());
    core::Variant words[] = {core::Variant(u64(5)), core::Variant(u64(6))};
    core::Guid fromWords =
        core::ConstructorAt(*guid, 1).Invoke(core::Span<core::Variant>(words)).Value().Get<core::Guid>();
    // Distinct words, 5 and 6, reveal a swap of high and low.
    EXPECT_EQ(fromWords.high, 5u);
    EXPECT_EQ(fromWords.low, 6u);
    const core::ConstructorInfo& fromText = core::ConstructorAt(*guid, 2);
    EXPECT_STREQ(fromText.params[0].name, "text");
    EXPECT_EQ(fromText.params[0].type(), core::TypeInfoOf<core::WideString>());
    core::Variant shortText(core::WideString("1234"));
    // Text that is no valid Guid still constructs successfully and yields the nil Guid, so callers
    // can't detect a bad string from the Result.
    EXPECT_TRUE(fromText.Invoke(core::Span<core::Variant>(&shortText, 1)).Value().Get<core::Guid>().IsNil());
    core::Variant valid(core::WideString("01234567-89ab-cdef-0123-456789abcdef"));
    core::Guid parsed = fromText.Invoke(core::Span<core::Variant>(&valid, 1)).Value().Get<core::Guid>();
    // The first 16 hex digits fill high and the remaining 16 fill low, with the dashes skipped.
    EXPECT_EQ(parsed.high, 0x0123456789abcdefull);
    EXPECT_EQ(parsed.low, 0x0123456789abcdefull);

    const core::TypeInfo* transform = core::TypeInfoOf<core::Transform>();
    core::Transform made = core::ConstructorAt(*transform, 0).Invoke({}).Value().Get<core::Transform>();
    // Default construction must run the type's real constructor. Zero-filled memory would give a
    // rotation w, a scale and a colour alpha of 0 instead of 1.
    EXPECT_EQ(made.rotation.w, 1.0f);
    EXPECT_EQ(made.scale.y, 1.0f);
    const core::TypeInfo* color = core::TypeInfoOf<core::Color>();
    EXPECT_EQ(core::ConstructorAt(*color, 0).Invoke({}).Value().Get<core::Color>().a, 1.0f);
}

TEST(CoreTypes, PropertiesAndMatrixElements)
{
    rtti::core::EnsureTypesRegistered();
    const core::TypeInfo* float3 = core::TypeInfoOf<core::Float3>();
    core::Float3 value(1, 2, 3);
    core::ObjectRef owner(&value, float3);
    // 9.0 is a double and the property is a float, so the write is refused and x keeps its old
    // value. The same number as 9.0f is accepted and changes the local variable through the
    // reference.
    EXPECT_EQ(core::PropertyAt(*float3, 0).Set(owner, core::Variant(9.0)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(value.x, 1.0f);
    EXPECT_EQ(core::PropertyAt(*float3, 0).Set(owner, core::Variant(9.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(value.x, 9.0f);

    core::CurveKey key;
    const core::TypeInfo* curveKey = core::TypeInfoOf<core::CurveKey>();
    // An enumeration property is more lenient than a float one: it takes a double, and 2.9 ends up
    // as Cubic. Index 4 depends on the order in which CurveKey registers its properties.
    EXPECT_EQ(core::PropertyAt(*curveKey, 4).Set(core::ObjectRef(&key, curveKey), core::Variant(2.9)),
              core::ErrorCode::Ok);
    EXPECT_EQ(key.interpolation, core::CurveKeyInterpolation::Cubic);

    core::Float4x4 matrix = core::Float4x4::Identity();
    const core::ElementAccess* elements = core::TypeInfoOf<core::Float4x4>()->elements;
    ASSERT_NE(elements, nullptr);
    core::ObjectRef m(&matrix, core::TypeInfoOf<core::Float4x4>());
    EXPECT_EQ(elements->Count(m), 16u);
    EXPECT_EQ(elements->elementType, core::TypeInfoOf<float>());
    // Elements are numbered flat from 0 to 15, and index 3 is the same entry as matrix.m[3].
    EXPECT_EQ(elements->Set(m, 3, core::Variant(7.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(matrix.m[3], 7.0f);
    EXPECT_EQ(elements->Set(m, 3, core::Variant(7.0)), core::ErrorCode::InvalidArgument);
    // Index 16 is one past the end, so the write reports an error instead of touching memory
    // behind the matrix.
    EXPECT_EQ(elements->Set(m, 16, core::Variant(7.0f)), core::ErrorCode::InvalidArgument);
    core::Variant out;
    elements->Get(out, m, 5);
    // Index 5 is row 1, column 1 of a 4 by 4 matrix (5 = 1*4 + 1), which is 1 in the identity.
    EXPECT_EQ(out.Get<float>(), 1.0f);
    elements->Get(out, m, 16);
    // A read past the end reports no error code. It empties the Variant, clearing the value left
    // by the previous read.
    EXPECT_TRUE(out.IsEmpty());
    // The matrix has a fixed size, so the insert entry is null, and code that uses ElementAccess
    // must test for that before calling it.
    EXPECT_EQ(elements->InsertDefault, nullptr);
    EXPECT_EQ(core::TypeInfoOf<core::Float3x3>()->elements->Count(m), 9u);
}

TEST(CoreTypes, ConstantValues)
{
    rtti::core::EnsureTypesRegistered();
    core::Constant* epsilon = core::ConstantRegistry::Get().Find("rtti::core", "kEpsilon");
    ASSERT_NE(epsilon, nullptr);
    // Comparing bits pins the exact float; a neighbouring value that prints the same would fail.
    EXPECT_EQ(std::bit_cast<u32>(epsilon->value.Get<float>()), 0x358637bdu);
    const core::TypeInfo* math = core::TypeInfoOf<core::Math>();
    EXPECT_STREQ(math->constants[0].name, "Pi");
    EXPECT_EQ(math->constants[0].value.Get<float>(), core::kPi);
    EXPECT_EQ(math->constants[0].type, core::TypeInfoOf<float>());
    const core::TypeInfo* color = core::TypeInfoOf<core::Color>();
    EXPECT_STREQ(color->constants[0].name, "White");
    // The constant has the type of the record that owns it, so a type must be able to refer to
    // itself while it is being registered.
    EXPECT_EQ(color->constants[0].type, color);
}

TEST(CoreTypes, GoldenDumpOfTheRecords)
{
    // The dump lists every registered rtti::core record in registration order: taken in a fresh
    // process, so that records other tests registered early do not shift it.
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/Reflection/CoreTypes.txt";
    // Setting this variable rewrites the stored file from the current records instead of comparing
    // with it. The test then reports itself as skipped, so an update run isn't mistaken for a
    // passing comparison.
    if (std::getenv("ENGINE_UPDATE_GOLDEN") != nullptr)
    {
        CORETEST_IN_FRESH_PROCESS({
            rtti::core::EnsureTypesRegistered();
            std::ofstream(path, std::ios::binary) << DumpCoreTypes();
        });
        GTEST_SKIP() << "wrote " << path;
    }
    // Binary mode here and in the writer prevents newline translation, so the comparison covers
    // the exact bytes.
    std::ifstream file(path, std::ios::binary);
    // Stops here if the file can't be opened, which names the path instead of reporting a
    // difference against empty text.
    ASSERT_TRUE(file.good()) << path;
    std::stringstream expected;
    expected << file.rdbuf();
    CORETEST_IN_FRESH_PROCESS({
        rtti::core::EnsureTypesRegistered();
        EXPECT_EQ(DumpCoreTypes(), expected.str());
    });
}
