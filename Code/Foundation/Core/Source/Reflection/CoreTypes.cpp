/*
 * Describes the core math, identifier, curve and gradient types and several enums to the
 * reflection system, so that they can be used by name at run time. Each Describe function fills a
 * builder with members, operators, constructors and constants; the Value and Enum helpers pair
 * that description with registration. RegisterTypes runs them all in order, attaches element
 * access to the matrices and adds the free constants. EnsureTypesRegistered is the entry point
 * that makes this happen once per process.
 */
#include "Core/Reflection/CoreTypes.h"

#include "Core/Log.h"
#include "Core/Math/AABB.h"
#include "Core/Math/Color.h"
#include "Core/Math/CurveKey.h"
#include "Core/Math/Float3x3.h"
#include "Core/Math/Float4x4.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Math.h"
#include "Core/Math/Plane.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Rectangle.h"
#include "Core/Math/ScreenFit.h"
#include "Core/Math/Vector.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/ConstantRegistry.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/SerializeMode.h"

namespace
{
    using namespace core;

    // Shared by the types, the enums and the registry constants below, so a lookup by namespace
    // and name must use exactly this text.
    constexpr const char* kNamespace = "rtti::core";

    void DescribeFloat2(TypeBuilder<Float2>& type)
    {
        // Operator and OverloadedName carry no function of their own; they qualify the Method just
        // before them, so a new Method must not be put between. The casts on Mul pick one
        // overload, since the bare address of an overloaded function is ambiguous as a template
        // argument.
        type.Property<&Float2::x>("x")
            .Property<&Float2::y>("y")
            .Method<&Float2::Add>("Add", "a", "b")
            .Operator(OperatorKind::Add)
            .Method<&Float2::Sub>("Sub", "a", "b")
            .Operator(OperatorKind::Sub)
            .Method<static_cast<Float2 (*)(Float2, Float2)>(&Float2::Mul)>("Mul")
            .Operator(OperatorKind::Mul)
            .Method<static_cast<Float2 (*)(Float2, f32)>(&Float2::Mul)>("Mul")
            .Operator(OperatorKind::Mul)
            .OverloadedName("MulScalar")
            .Method<&Float2::Div>("Div")
            .Operator(OperatorKind::Div)
            .OverloadedName("DivScalar")
            .Method<&Float2::Neg>("Neg", "v")
            .Operator(OperatorKind::Neg)
            .Method<&Float2::Equals>("Equals", "a", "b")
            .Operator(OperatorKind::Equals)
            .Constructor<>()
            .Constructor<f32, f32>()
            .Constant("Zero", Float2(0, 0))
            .Constant("One", Float2(1, 1))
            .Constant("UnitX", Float2(1, 0))
            .Constant("UnitY", Float2(0, 1));
    }

    void DescribeFloat3(TypeBuilder<Float3>& type)
    {
        // Mul and Div each come in two forms, by vector and by scalar, under one name and one
        // operator kind. The scalar form also gets an OverloadedName, which gives callers a name
        // that means just that form.
        type.Property<&Float3::x>("x")
            .Property<&Float3::y>("y")
            .Property<&Float3::z>("z")
            .Method<&Float3::Dot>("Dot")
            .Method<&Float3::Cross>("Cross", "a", "b")
            .Method<&Float3::Length>("Length")
            .Method<&Float3::LengthSquared>("LengthSquared", "v")
            .Method<&Float3::Distance>("Distance", "a", "b")
            .Method<&Float3::Normalized>("Normalized")
            .Method<&Float3::Lerp>("Lerp", "a", "b", "t")
            .Method<&Float3::Add>("Add", "a", "b")
            .Operator(OperatorKind::Add)
            .Method<&Float3::Sub>("Sub", "a", "b")
            .Operator(OperatorKind::Sub)
            .Method<static_cast<Float3 (*)(Float3, Float3)>(&Float3::Mul)>("Mul")
            .Operator(OperatorKind::Mul)
            .Method<static_cast<Float3 (*)(Float3, f32)>(&Float3::Mul)>("Mul")
            .Operator(OperatorKind::Mul)
            .OverloadedName("MulScalar")
            .Method<static_cast<Float3 (*)(Float3, Float3)>(&Float3::Div)>("Div")
            .Operator(OperatorKind::Div)
            .Method<static_cast<Float3 (*)(Float3, f32)>(&Float3::Div)>("Div")
            .Operator(OperatorKind::Div)
            .OverloadedName("DivScalar")
            .Method<&Float3::Neg>("Neg", "v")
            .Operator(OperatorKind::Neg)
            .Method<&Float3::Equals>("Equals", "a", "b")
            .Operator(OperatorKind::Equals)
            .Constructor<>()
            .Constructor<f32, f32, f32>()
            .Constant("Zero", Float3(0, 0, 0))
            .Constant("One", Float3(1, 1, 1))
            .Constant("UnitX", Float3(1, 0, 0))
            .Constant("UnitY", Float3(0, 1, 0))
            .Constant("UnitZ", Float3(0, 0, 1));
    }

    void DescribeFloat4(TypeBuilder<Float4>& type)
    {
        // Mul has a single form here and needs no cast, yet it still carries the name MulScalar,
        // so multiplying by a scalar has the same name as on Float2 and Float3.
        type.Property<&Float4::x>("x")
            .Property<&Float4::y>("y")
            .Property<&Float4::z>("z")
            .Property<&Float4::w>("w")
            .Method<&Float4::XYZ>("XYZ")
            .Method<&Float4::Add>("Add", "a", "b")
            .Operator(OperatorKind::Add)
            .Method<&Float4::Sub>("Sub", "a", "b")
            .Operator(OperatorKind::Sub)
            .Method<&Float4::Mul>("Mul")
            .Operator(OperatorKind::Mul)
            .OverloadedName("MulScalar")
            .Method<&Float4::Neg>("Neg", "v")
            .Operator(OperatorKind::Neg)
            .Method<&Float4::Equals>("Equals", "a", "b")
            .Operator(OperatorKind::Equals)
            .Constructor<>()
            .Constructor<f32, f32, f32, f32>()
            .Constant("Zero", Float4(0, 0, 0, 0))
            .Constant("One", Float4(1, 1, 1, 1));
    }

    void DescribeColor(TypeBuilder<Color>& type)
    {
        // Black and Transparent share their r, g and b values and differ only in alpha, 1 against
        // 0. Add, the scalar Mul and Equals are the only operators offered, so Sub, Div and Neg
        // have no counterpart on Color.
        type.Property<&Color::r>("r")
            .Property<&Color::g>("g")
            .Property<&Color::b>("b")
            .Property<&Color::a>("a")
            .Method<&Color::ToRGBA8>("ToRGBA8")
            .Method<&Color::FromRGBA8>("FromRGBA8")
            .Method<&Color::Add>("Add", "a", "b")
            .Operator(OperatorKind::Add)
            .Method<&Color::Mul>("Mul")
            .Operator(OperatorKind::Mul)
            .OverloadedName("MulScalar")
            .Method<&Color::Equals>("Equals", "a", "b")
            .Operator(OperatorKind::Equals)
            .Constructor<>()
            .Constructor<f32, f32, f32, f32>()
            .Constant("White", Color(1, 1, 1, 1))
            .Constant("Black", Color(0, 0, 0, 1))
            .Constant("Red", Color(1, 0, 0, 1))
            .Constant("Green", Color(0, 1, 0, 1))
            .Constant("Blue", Color(0, 0, 1, 1))
            .Constant("Transparent", Color(0, 0, 0, 0));
    }

    void DescribeQuaternion(TypeBuilder<Quaternion>& type)
    {
        // Mul is the only method bound to an operator; the other functions are reached by name.
        // The components go in the order x, y, z, w, which is why Identity has its 1 in the last
        // place.
        type.Property<&Quaternion::x>("x")
            .Property<&Quaternion::y>("y")
            .Property<&Quaternion::z>("z")
            .Property<&Quaternion::w>("w")
            .Method<&Quaternion::FromAxisAngle>("FromAxisAngle", "axis", "radians")
            .Method<&Quaternion::FromYawPitchRoll>("FromYawPitchRoll", "yaw", "pitch", "roll")
            .Method<&Quaternion::Mul>("Mul", "a", "b")
            .Operator(OperatorKind::Mul)
            .Method<&Quaternion::RotateVector>("RotateVector", "q", "v")
            .Method<&Quaternion::Normalized>("Normalized", "q")
            .Method<&Quaternion::Conjugate>("Conjugate", "q")
            .Method<&Quaternion::Inverse>("Inverse", "q")
            .Method<&Quaternion::Slerp>("Slerp", "a", "b", "t")
            .Constructor<>()
            .Constructor<f32, f32, f32, f32>()
            .Constant("Identity", Quaternion(0, 0, 0, 1));
    }

    void DescribeTransform(TypeBuilder<Transform>& type)
    {
        // Only the empty constructor is described, so a caller builds a Transform first and then
        // sets position, rotation and scale one by one.
        type.Property<&Transform::position>("position")
            .Property<&Transform::rotation>("rotation")
            .Property<&Transform::scale>("scale")
            .Method<&Transform::ToMatrix>("ToMatrix")
            .Constructor<>();
    }

    // Shared by Float4x4 and Float3x3, so M must offer all five functions or the instantiation
    // does not compile. No property or constructor is described; single floats are reached through
    // MatrixElements instead.
    template <class M>
    void DescribeMatrix(TypeBuilder<M>& type)
    {
        // The template keyword is required because type depends on M; without it the compiler
        // reads the following angle bracket as a comparison.
        type.template Method<&M::Identity>("Identity")
            .template Method<&M::Mul>("Mul")
            .template Method<&M::Determinant>("Determinant")
            .template Method<&M::Transpose>("Transpose")
            .template Method<&M::Inverse>("Inverse");
    }

    void DescribeMath(TypeBuilder<Math>& type)
    {
        // Math is described like a value type but has neither properties nor constructors, so it
        // serves as a named group of functions and constants. The parameter names follow the C++
        // order, which matters most for Atan2, where y comes before x.
        type.Method<&Math::Abs>("Abs", "x")
            .Method<&Math::Sqrt>("Sqrt", "x")
            .Method<&Math::Sin>("Sin", "x")
            .Method<&Math::Cos>("Cos", "x")
            .Method<&Math::Tan>("Tan", "x")
            .Method<&Math::Asin>("Asin", "x")
            .Method<&Math::Acos>("Acos", "x")
            .Method<&Math::Atan2>("Atan2", "y", "x")
            .Method<&Math::Floor>("Floor", "x")
            .Method<&Math::Ceil>("Ceil", "x")
            .Method<&Math::Round>("Round", "x")
            .Method<&Math::Pow>("Pow", "base", "exp")
            .Method<&Math::Log>("Log", "x")
            .Method<&Math::Exp>("Exp", "x")
            .Method<&Math::DegreesToRadians>("DegreesToRadians", "degrees")
            .Method<&Math::RadiansToDegrees>("RadiansToDegrees", "radians")
            .Method<&Math::Lerp>("Lerp", "a", "b", "t")
            .Method<&Math::Min>("Min", "a", "b")
            .Method<&Math::Max>("Max", "a", "b")
            .Method<&Math::Clamp>("Clamp", "x", "lo", "hi")
            .Constant("Pi", kPi)
            .Constant("TwoPi", kTwoPi)
            .Constant("HalfPi", kHalfPi)
            .Constant("DegToRad", kDegToRad)
            .Constant("RadToDeg", kRadToDeg);
    }

    // Element access over a matrix's floats in storage order: Count, Get and Set only. Indices from
    // scripts are checked here: one past the end gives nothing, or InvalidArgument on Set.
    template <class M, u64 N>
    struct MatrixElements
    {
        // The count comes from the template argument and not from the object, so the container is
        // not read.
        static u64 Count(ObjectRef) { return N; }
        static void Get(Variant& out, ObjectRef container, u64 index)
        {
            // For Float4x4, N is 16: index 15 reads the last float and index 16 is refused. The
            // index is unsigned, so this one comparison covers the whole check.
            if (index >= N)
            {
                // The out value may still hold the result of an earlier call, so it is emptied and
                // not left as it was.
                out.Reset();
                return;
            }
            out = Variant(static_cast<const M*>(container.object)->m[index]);
        }
        static ErrorCode Set(ObjectRef container, u64 index, const Variant& value)
        {
            // No conversion is made here: the Variant must already hold an f32, and one that holds
            // another type is refused. Both checks come before the write, so a failed Set leaves
            // the matrix unchanged.
            if (index >= N || !value.Is<f32>())
                return ErrorCode::InvalidArgument;
            static_cast<M*>(container.object)->m[index] = value.Get<f32>();
            return ErrorCode::Ok;
        }
        static const ElementAccess* Table()
        {
            // The order of the entries must follow the fields of ElementAccess. The zero and null
            // entries are operations a matrix does not offer, as its size is fixed, and callers
            // must test an entry before calling it. Static storage keeps the returned pointer
            // valid after Table returns.
            static const ElementAccess access = {TypeInfoOf<f32>(), &Count,  &Get,    &Set,    0,       nullptr,
                                                 nullptr,           nullptr, nullptr, nullptr, nullptr, nullptr};
            return &access;
        }
    };

    void DescribeAABB(TypeBuilder<AABB>& type)
    {
        // Center and Contains are reached by name only, as no operator is described for a box.
        type.Property<&AABB::min>("min")
            .Property<&AABB::max>("max")
            .Method<&AABB::Center>("Center")
            .Method<&AABB::Contains>("Contains")
            .Constructor<>()
            .Constructor<Float3, Float3>();
    }

    void DescribePlane(TypeBuilder<Plane>& type)
    {
        // The second constructor takes its arguments as a Float3 and an f32, the same pair that
        // the two properties expose one at a time.
        type.Property<&Plane::normal>("normal")
            .Property<&Plane::d>("d")
            .Method<&Plane::SignedDistance>("SignedDistance")
            .Constructor<>()
            .Constructor<Float3, f32>();
    }

    void DescribeRectangle(TypeBuilder<Rectangle>& type)
    {
        // Only data and construction are described, so this type has no callable methods through
        // reflection.
        type.Property<&Rectangle::x>("x")
            .Property<&Rectangle::y>("y")
            .Property<&Rectangle::width>("width")
            .Property<&Rectangle::height>("height")
            .Constructor<>()
            .Constructor<f32, f32, f32, f32>();
    }

    // The Guid of a text form, or the nil Guid when the text does not parse.
    Guid GuidFromText(const WideString& text)
    {
        Guid parsed;
        // A fresh Guid is returned on failure and not parsed, so nothing that Parse may have
        // written before it gave up can leak out.
        if (!Guid::Parse(text.View(), parsed))
            return Guid();
        return parsed;
    }

    void DescribeGuid(TypeBuilder<Guid>& type)
    {
        // ConstructorFunction lets the free function GuidFromText act as a one-argument
        // constructor. It cannot report an error, so bad text and the text of the nil Guid give
        // the same result; a caller who must tell them apart has to check the text itself.
        type.Property<&Guid::high>("high")
            .Property<&Guid::low>("low")
            .Method<&Guid::IsNil>("IsNil")
            .Method<&Guid::Equals>("Equals", "a", "b")
            .Operator(OperatorKind::Equals)
            .Constructor<>()
            .Constructor<u64, u64>()
            .ConstructorFunction<&GuidFromText>("text")
            .Constant("Nil", Guid(0, 0));
    }

    void DescribeCurveKey(TypeBuilder<CurveKey>& type)
    {
        // Neither a constructor nor a method is described, so reflection offers only the six
        // fields of a key.
        type.Property<&CurveKey::time>("time")
            .Property<&CurveKey::value>("value")
            .Property<&CurveKey::tangentIn>("tangentIn")
            .Property<&CurveKey::tangentOut>("tangentOut")
            .Property<&CurveKey::interpolation>("interpolation")
            .Property<&CurveKey::tangentMode>("tangentMode");
    }

    void DescribeGradientColorStop(TypeBuilder<GradientColorStop>& type)
    {
        // The colour and alpha stops are separate types, each with its own time, so the two kinds
        // can sit at different positions.
        type.Property<&GradientColorStop::time>("time").Property<&GradientColorStop::color>("color");
    }

    void DescribeGradientAlphaStop(TypeBuilder<GradientAlphaStop>& type)
    {
        type.Property<&GradientAlphaStop::time>("time").Property<&GradientAlphaStop::alpha>("alpha");
    }

    template <class T>
    void Value(const char* name, void (*describe)(TypeBuilder<T>&))
    {
        // The description must come first: the registry files a record under its id, so the record
        // has to be filled in before it is registered.
        DescribeValueType<T>(kNamespace, name, describe);
        // The runtime owner id means that no owner entry is stored, and OwnerOf falls back to the
        // same id for such types.
        RegisterType<T>(kRuntimeOwnerId);
    }

    // E appears in no parameter and cannot be deduced, so each call has to name it. The lambdas
    // passed in must capture nothing, because only then do they convert to a plain function
    // pointer.
    template <class E>
    void Enum(const char* name, void (*describe)(EnumBuilder&))
    {
        DescribeEnum<E>(kNamespace, name, describe);
        RegisterType<E>(kRuntimeOwnerId);
    }
} // namespace

namespace rtti::core
{
    // Inside rtti::core the plain name core means this namespace, hence the leading colons in the
    // using line. The function has no guard of its own and runs its whole body on each call, so
    // callers go through EnsureTypesRegistered.
    bool RegisterTypes()
    {
        using namespace ::core;
        Value<Float2>("Float2", &DescribeFloat2);
        Value<Float3>("Float3", &DescribeFloat3);
        Value<Float4>("Float4", &DescribeFloat4);
        Value<Color>("Color", &DescribeColor);
        Value<Quaternion>("Quaternion", &DescribeQuaternion);
        Value<Transform>("Transform", &DescribeTransform);
        // The template argument is given on both sides, so one description function serves two
        // distinct types.
        Value<Float4x4>("Float4x4", &DescribeMatrix<Float4x4>);
        Value<Float3x3>("Float3x3", &DescribeMatrix<Float3x3>);
        Value<Math>("Math", &DescribeMath);
        // Describing a type overwrites its whole record, so the element access comes after.
        detail::CanonicalRecord<Float4x4>()->elements = MatrixElements<Float4x4, 16>::Table();
        // Nine floats for the 3x3 matrix and sixteen for the 4x4; the count must match the size of
        // M's array, since it is the only bound that Get and Set check.
        detail::CanonicalRecord<Float3x3>()->elements = MatrixElements<Float3x3, 9>::Table();
        Value<AABB>("AABB", &DescribeAABB);
        Value<Plane>("Plane", &DescribePlane);
        Value<Rectangle>("Rectangle", &DescribeRectangle);
        Value<Guid>("Guid", &DescribeGuid);
        // The numbers in this and the following enums are written as literals. When a C++
        // enumerator is added or renumbered, its entry here has to be changed by hand.
        Enum<CurveKeyInterpolation>("CurveKeyInterpolation", [](EnumBuilder& e) {
            e.Value("Constant", 0).Value("Linear", 1).Value("Cubic", 2);
        });
        Enum<CurveTangentMode>("CurveTangentMode", [](EnumBuilder& e) {
            e.Value("Broken", 0).Value("Auto", 1).Value("Smooth", 2).Value("Flat", 3);
        });
        Enum<GradientInterpolation>("GradientInterpolation", [](EnumBuilder& e) {
            e.Value("Srgb", 0).Value("LinearLight", 1).Value("OkLab", 2).Value("Constant", 3);
        });
        Value<CurveKey>("CurveKey", &DescribeCurveKey);
        Value<GradientColorStop>("GradientColorStop", &DescribeGradientColorStop);
        Value<GradientAlphaStop>("GradientAlphaStop", &DescribeGradientAlphaStop);

        // These go to the separate constant registry under their k names. Five of them are also
        // constants of Math under shorter names, such as Pi for kPi; kInvPi, kEpsilon and
        // kFloatMax are offered only here.
        ConstantRegistry& constants = ConstantRegistry::Get();
        // One f32 record is declared as the type of all eight constants.
        const TypeInfo* floatType = TypeInfoOf<f32>();
        constants.Add(kNamespace, "kPi", floatType, Variant(kPi));
        constants.Add(kNamespace, "kTwoPi", floatType, Variant(kTwoPi));
        constants.Add(kNamespace, "kHalfPi", floatType, Variant(kHalfPi));
        constants.Add(kNamespace, "kInvPi", floatType, Variant(kInvPi));
        constants.Add(kNamespace, "kDegToRad", floatType, Variant(kDegToRad));
        constants.Add(kNamespace, "kRadToDeg", floatType, Variant(kRadToDeg));
        constants.Add(kNamespace, "kEpsilon", floatType, Variant(kEpsilon));
        constants.Add(kNamespace, "kFloatMax", floatType, Variant(kFloatMax));

        Enum<LogLevel>("LogLevel", [](EnumBuilder& e) {
            e.Value("Trace", 0)
                .Value("Debug", 1)
                .Value("Info", 2)
                .Value("Warning", 3)
                .Value("Error", 4)
                .Value("Fatal", 5)
                .Value("Off", 6);
        });
        // Error results from reflected calls are readable through these names; a refused
        // MatrixElements Set, for example, comes back as InvalidArgument.
        Enum<ErrorCode>("ErrorCode", [](EnumBuilder& e) {
            e.Value("Ok", 0)
                .Value("Unknown", 1)
                .Value("InvalidArgument", 2)
                .Value("OutOfRange", 3)
                .Value("OutOfMemory", 4)
                .Value("NotFound", 5)
                .Value("NotSupported", 6)
                .Value("AlreadyExists", 7)
                .Value("Internal", 8);
        });
        Enum<SerializeMode>("SerializeMode", [](EnumBuilder& e) { e.Value("Read", 0).Value("Write", 1); });
        Enum<FileMode>("FileMode", [](EnumBuilder& e) {
            e.Value("Read", 0).Value("Write", 1).Value("ReadWrite", 2).Value("Append", 3);
        });
        Enum<SeekOrigin>("SeekOrigin", [](EnumBuilder& e) { e.Value("Begin", 0).Value("Current", 1).Value("End", 2); });
        Enum<FitMode>("FitMode", [](EnumBuilder& e) {
            e.Value("Stretch", 0).Value("Letterbox", 1).Value("Crop", 2).Value("IntegerScale", 3);
        });
        Enum<ScreenOrientation>("ScreenOrientation",
                                [](EnumBuilder& e) { e.Value("Any", 0).Value("Landscape", 1).Value("Portrait", 2); });
        // The result carries no information; it exists so that the call can initialise a static.
        return true;
    }

    void EnsureTypesRegistered()
    {
        // A function-local static is initialised once, and other threads that arrive meanwhile
        // wait for it to finish. Code run by RegisterTypes must not call EnsureTypesRegistered,
        // since that would enter the same initialisation again.
        static const bool registered = RegisterTypes();
        static_cast<void>(registered);
    }
} // namespace rtti::core
