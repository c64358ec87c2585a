// Values between the engine's Variants and script values: arguments and results of native calls and
// of calls into script, globals, fields and array elements, and the boxes of reference types.
// Conversions never raise: what cannot be converted becomes an empty Variant, zero bytes or is left
// unset, and the reflected member's own checks refuse it.

#include "AngelScriptInternal.h"

#include "Script/ReflectedValues.h"

#include "Core/Containers/Array.h"
#include "Core/Log.h"
#include "Core/Text/String.h"

#include <angelscript/scriptarray.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace script::angel
{
    namespace
    {
        const unsigned char kZeros[256] = {};

        // Relies on AngelScript numbering its primitive ids in one run from bool to double. void
        // lies below the run. Ids of strings, enums, arrays and handles lie above it, so they fail
        // the test and go on to the later branches of the callers.
        bool IsNumberTypeId(int typeId) { return typeId >= as::asTYPEID_BOOL && typeId <= as::asTYPEID_DOUBLE; }

        // The number a Variant holds: integers exactly (as i64 or u64), the rest as a double.
        struct Number
        {
            // Tells which one of the three fields below is meaningful. The other two keep their
            // zero.
            enum Kind
            {
                // The Variant was empty or held something that is not a number, such as a string.
                // Callers test for this to choose between refusing the value and writing 0.
                kNone,
                kSigned,
                kUnsigned,
                kReal,
            } kind = kNone;
            // Bools, signed integers and enum values land here, so i64 values keep all 64 bits
            // instead of being rounded to the 53 bits of a double.
            i64 s = 0;
            u64 u = 0;
            f64 r = 0.0;
        };

        // Tries each held type in turn, since every branch asks for one exact type. A bool becomes
        // signed 1 or 0, and an f32 widens to f64 without loss. Enums come last because they match
        // no primitive type and need ReadInteger. Whatever is left returns with kNone.
        Number ReadNumber(const core::Variant& value)
        {
            Number n;
            if (const bool* b = value.TryGet<bool>())
                n.kind = Number::kSigned, n.s = *b ? 1 : 0;
            else if (const i8* i8v = value.TryGet<i8>())
                n.kind = Number::kSigned, n.s = *i8v;
            else if (const i16* i16v = value.TryGet<i16>())
                n.kind = Number::kSigned, n.s = *i16v;
            else if (const i32* i32v = value.TryGet<i32>())
                n.kind = Number::kSigned, n.s = *i32v;
            else if (const i64* i64v = value.TryGet<i64>())
                n.kind = Number::kSigned, n.s = *i64v;
            else if (const u8* u8v = value.TryGet<u8>())
                n.kind = Number::kUnsigned, n.u = *u8v;
            else if (const u16* u16v = value.TryGet<u16>())
                n.kind = Number::kUnsigned, n.u = *u16v;
            else if (const u32* u32v = value.TryGet<u32>())
                n.kind = Number::kUnsigned, n.u = *u32v;
            else if (const u64* u64v = value.TryGet<u64>())
                n.kind = Number::kUnsigned, n.u = *u64v;
            else if (const f32* f = value.TryGet<f32>())
                n.kind = Number::kReal, n.r = *f;
            else if (const f64* d = value.TryGet<f64>())
                n.kind = Number::kReal, n.r = *d;
            else if (IsEnumType(value.Type()))
                n.kind = Number::kSigned, n.s = value.ReadInteger();
            return n;
        }

        // A double as an integer: truncated toward zero, saturated at the type's range, NaN as 0
        // (never the processor's out-of-range pattern).
        template <class T>
        T SaturateReal(f64 x)
        {
            // NaN must be caught first: it compares false with both limits below and would reach
            // the final cast, which is undefined for it.
            if (std::isnan(x))
                return T(0);
            // Also catches negative input for unsigned types: -3.0 as u8 gives 0, because lowest()
            // is 0 there.
            if (x <= f64(std::numeric_limits<T>::lowest()))
                return std::numeric_limits<T>::lowest();
            // The comparison has to include equality. The largest i64 rounds up to 2^63 as a
            // double, so x = 2^63 compares equal and is saturated here instead of overflowing in
            // the cast. For u8, 300.7 gives 255.
            if (x >= f64(std::numeric_limits<T>::max()))
                return std::numeric_limits<T>::max();
            // Here x lies strictly between the limits, so the cast only drops the fraction: 2.9
            // gives 2 and -2.9 gives -2.
            return T(x);
        }

        // Reals and integers narrow differently. The real 300.0 as i8 saturates to 127, while the
        // integer 300 keeps its low eight bits and gives 44. A Number of kind kNone falls through
        // to the unsigned field and reads as 0, so callers that must tell it from a real zero
        // check the kind first.
        template <class T>
        T NumberAs(const Number& n)
        {
            // Signed and unsigned sources are converted separately, so that -1 becomes -1.0 and
            // not 18446744073709551615.0.
            if constexpr (std::is_floating_point_v<T>)
                return n.kind == Number::kReal ? T(n.r) : n.kind == Number::kSigned ? T(n.s) : T(n.u);
            else if constexpr (std::is_same_v<T, bool>)
                return n.kind == Number::kReal ? n.r != 0.0 : n.kind == Number::kSigned ? n.s != 0 : n.u != 0;
            else
                return n.kind == Number::kReal ? SaturateReal<T>(n.r) : n.kind == Number::kSigned ? T(n.s) : T(n.u);
        }

        // Script values may sit at addresses their type's alignment does not divide: copied.
        template <class T>
        void Store(void* target, T value)
        {
            // Copies raw bytes, so T has to be trivially copyable and the target must have room
            // for sizeof(T) bytes.
            std::memcpy(target, &value, sizeof(T));
        }
        template <class T>
        T Load(const void* source)
        {
            T value;
            std::memcpy(&value, source, sizeof(T));
            return value;
        }

        // Writes a number into a script value of the primitive type id; false for other types.
        bool WriteNumber(int typeId, void* target, const core::Variant& value)
        {
            Number n = ReadNumber(value);
            // On refusal the target keeps its old bytes. A caller whose target is not yet
            // initialised has to write a zero itself, as SetReturnValue does by passing an i32 0
            // instead.
            if (n.kind == Number::kNone || !IsNumberTypeId(typeId))
                return false;
            switch (typeId)
            {
            case as::asTYPEID_BOOL: Store<bool>(target, NumberAs<bool>(n)); break;
            case as::asTYPEID_INT8: Store<i8>(target, NumberAs<i8>(n)); break;
            case as::asTYPEID_INT16: Store<i16>(target, NumberAs<i16>(n)); break;
            case as::asTYPEID_INT32: Store<i32>(target, NumberAs<i32>(n)); break;
            case as::asTYPEID_INT64: Store<i64>(target, NumberAs<i64>(n)); break;
            case as::asTYPEID_UINT8: Store<u8>(target, NumberAs<u8>(n)); break;
            case as::asTYPEID_UINT16: Store<u16>(target, NumberAs<u16>(n)); break;
            case as::asTYPEID_UINT32: Store<u32>(target, NumberAs<u32>(n)); break;
            case as::asTYPEID_UINT64: Store<u64>(target, NumberAs<u64>(n)); break;
            case as::asTYPEID_FLOAT: Store<f32>(target, NumberAs<f32>(n)); break;
            case as::asTYPEID_DOUBLE: Store<f64>(target, NumberAs<f64>(n)); break;
            default: return false;
            }
            return true;
        }

        // A script value of a primitive type id as a Variant of that type; empty for the rest.
        core::Variant ReadNumberValue(int typeId, const void* source)
        {
            switch (typeId)
            {
            // Read as a byte and compared with 0, because loading a byte other than 0 or 1 as a
            // C++ bool is undefined.
            case as::asTYPEID_BOOL: return core::Variant(Load<u8>(source) != 0);
            case as::asTYPEID_INT8: return core::Variant(Load<i8>(source));
            case as::asTYPEID_INT16: return core::Variant(Load<i16>(source));
            case as::asTYPEID_INT32: return core::Variant(Load<i32>(source));
            case as::asTYPEID_INT64: return core::Variant(Load<i64>(source));
            case as::asTYPEID_UINT8: return core::Variant(Load<u8>(source));
            case as::asTYPEID_UINT16: return core::Variant(Load<u16>(source));
            case as::asTYPEID_UINT32: return core::Variant(Load<u32>(source));
            case as::asTYPEID_UINT64: return core::Variant(Load<u64>(source));
            case as::asTYPEID_FLOAT: return core::Variant(Load<f32>(source));
            case as::asTYPEID_DOUBLE: return core::Variant(Load<f64>(source));
            default: return core::Variant();
            }
        }

        bool IsNumberType(const core::TypeInfo* type)
        {
            // IsPrimitive alone is not enough: the wide string has to be excluded by id, or the
            // numeric conversions would be tried for a string parameter.
            return IsPrimitive(type) && type->id != core::TypeInfoOf<core::WideString>()->id;
        }

        bool SameType(const core::TypeInfo* a, const core::TypeInfo* b)
        {
            // Two descriptors with the same id count as one type even at different addresses. A
            // null never matches, not even another null, so a Variant without a type is not taken
            // for a parameter without one.
            return a != nullptr && b != nullptr && (a == b || a->id == b->id);
        }

        // A 64-bit integer for the expected type: exact where the type holds it, never through a double.
        core::Variant ConvertWideInteger(const core::Variant& value, const core::TypeInfo* expected)
        {
            // The value must hold an i64 or a u64; PrimitiveToVariant calls this for those two ids
            // only.
            const bool isUnsigned = value.Is<u64>();
            // Carries the 64 bits unchanged, signed or not. The narrowing casts below then keep
            // the low bits: -1 becomes u8 255 or i8 -1, and 300 becomes u8 44.
            const u64 a = isUnsigned ? value.Get<u64>() : u64(value.Get<i64>());
            // Without an expected type, or with one that is not a number, the value goes on
            // unconverted.
            if (expected == nullptr || SameType(expected, value.Type()) || !IsNumberType(expected))
                return value;
            if (SameType(expected, core::TypeInfoOf<i8>()))
                return core::Variant(i8(a));
            if (SameType(expected, core::TypeInfoOf<u8>()))
                return core::Variant(u8(a));
            if (SameType(expected, core::TypeInfoOf<i16>()))
                return core::Variant(i16(a));
            if (SameType(expected, core::TypeInfoOf<u16>()))
                return core::Variant(u16(a));
            if (SameType(expected, core::TypeInfoOf<i32>()))
                return core::Variant(i32(a));
            if (SameType(expected, core::TypeInfoOf<u32>()))
                return core::Variant(u32(a));
            if (SameType(expected, core::TypeInfoOf<i64>()))
                return core::Variant(i64(a));
            if (SameType(expected, core::TypeInfoOf<u64>()))
                return core::Variant(a);
            // Tests all 64 bits. Narrowing first would turn 4294967296, whose low 32 bits are
            // zero, into false.
            if (SameType(expected, core::TypeInfoOf<bool>()))
                return core::Variant(a != 0);
            // For floating point the original signedness matters again: the bits of -1 read as
            // unsigned would give about 1.8e19.
            if (SameType(expected, core::TypeInfoOf<f32>()))
                return core::Variant(isUnsigned ? f32(a) : f32(i64(a)));
            if (SameType(expected, core::TypeInfoOf<f64>()))
                return core::Variant(isUnsigned ? f64(a) : f64(i64(a)));
            return value;
        }

        // A primitive read from script memory, for the expected reflected type.
        core::Variant PrimitiveToVariant(int typeId, const void* address, const core::TypeInfo* expected)
        {
            core::Variant exact = ReadNumberValue(typeId, address);
            // Must come before the conversion through a double below, which would turn
            // 9007199254740993 into 9007199254740992.
            if (typeId == as::asTYPEID_INT64 || typeId == as::asTYPEID_UINT64)
                return ConvertWideInteger(exact, expected);
            if (expected == nullptr || !IsNumberType(expected) || SameType(expected, exact.Type()))
                return exact;
            bool ok = false;
            // Exact for what is left at this point: integers of at most 32 bits, bools, floats and
            // doubles all fit a double.
            const f64 x = exact.TryGetNumber(ok);
            // A float or double that is NaN, infinite or beyond 64 bits becomes no integer: it stays
            // the number it is, which the integer parameter refuses.
            i64 whole = 0;
            // Only a real source can be NaN, infinite or too large, so integer sources skip the
            // range test.
            const bool fromReal = typeId == as::asTYPEID_FLOAT || typeId == as::asTYPEID_DOUBLE;
            // Types that need no whole number. bool is among them, so a real passed for a bool is
            // not put through the integer range test either.
            const bool toReal = SameType(expected, core::TypeInfoOf<f32>()) || SameType(expected, core::TypeInfoOf<f64>()) ||
                                SameType(expected, core::TypeInfoOf<bool>());
            // The truncated result is used only as a test; FromNumber does the actual conversion.
            // A float 1e30 for an i32 parameter fails here and is returned as the float it was.
            if (fromReal && !toReal && !core::detail::TruncateFiniteToI64(x, whole))
                return exact;
            return core::Variant::FromNumber(x, expected);
        }

        // Takes the address of the handle, not of the box, and reads through it once. Null comes
        // back both for a missing address and for a null handle. The pointer is borrowed and is
        // good only while the box lives.
        const core::Variant* BoxValueAt(const void* handleAddress)
        {
            BoxedValue* box = handleAddress != nullptr ? *static_cast<BoxedValue* const*>(handleAddress) : nullptr;
            return box != nullptr ? &box->value : nullptr;
        }

        // One element of a script array (or any value with its type id) as a Variant.
        core::Variant ScriptValueToVariant(AngelBackend& backend, int typeId, const void* address, const core::TypeInfo* expected)
        {
            if (address == nullptr)
                return core::Variant();
            // The order of tests matters from here on: primitives and strings are settled by id
            // alone, and only then is the bound type looked up and its kind examined.
            if (IsNumberTypeId(typeId))
                return PrimitiveToVariant(typeId, address, expected);
            if (typeId == backend.StringTypeId())
                return core::Variant(core::WideString(static_cast<const ScriptString*>(address)->View()));
            const core::TypeInfo* bound = backend.FindBoundType(typeId);
            if (bound == nullptr)
                return core::Variant();
            // The 32 bits are widened as unsigned, the same way ArgumentToVariant does it, so an
            // enum element of -1 arrives as 4294967295.
            if (IsEnumType(bound))
                return core::Variant(i64(Load<u32>(address)));
            if (IsPlainValueType(bound))
                return core::Variant::FromBytes(bound, address);
            if ((typeId & as::asTYPEID_OBJHANDLE) != 0)
            {
                // With the handle flag the address holds a pointer to the box, and a null handle
                // becomes an empty Variant. Without the flag, the address is the box itself.
                const core::Variant* value = BoxValueAt(address);
                return value != nullptr ? DetachValue(*value) : core::Variant();
            }
            return DetachValue(static_cast<const BoxedValue*>(address)->value);
        }

        core::Variant ScriptArrayToVariant(AngelBackend& backend, const as::CScriptArray* array, const core::TypeInfo* arrayType)
        {
            core::Array<core::Variant> elements(core::DefaultAllocator());
            // May stay null, in which case primitive elements keep the type they have in the
            // script.
            const core::TypeInfo* element = arrayType != nullptr && arrayType->elements != nullptr ? arrayType->elements->elementType : nullptr;
            // A null array still yields a Variant holding an empty list, not an empty Variant.
            if (array != nullptr)
            {
                const int elementTypeId = array->GetElementTypeId();
                for (asUINT i = 0; i < array->GetSize(); ++i)
                    elements.PushBack(ScriptValueToVariant(backend, elementTypeId, array->At(i), element));
            }
            return core::Variant(std::move(elements));
        }

        // A new script array (one reference) of the reflected container's elements.
        as::CScriptArray* VariantToScriptArray(AngelBackend& backend, as::asITypeInfo* scriptType, const core::TypeInfo* reflected,
                                               const core::Variant& value)
        {
            // The caller owns the returned reference. Null means that no array could be made; a
            // container that is merely missing gives an empty array further down.
            if (scriptType == nullptr || reflected == nullptr || reflected->elements == nullptr)
                return nullptr;
            const core::ElementAccess& access = *reflected->elements;
            if (IsArrayType(access.elementType))
            {
                core::Log(core::LogLevel::Warning, "Script", "nested container return (array of arrays) is not marshaled");
                return nullptr;
            }
            const core::ObjectRef container = value.AsObjectRef();
            // The script gets a real array of length 0 here, so it can ask for its size without
            // meeting a null handle.
            if (container.IsNull() || access.Count == nullptr || access.Get == nullptr)
                return as::CScriptArray::Create(scriptType, asUINT(0));
            const u64 count = access.Count(container);
            // Script arrays count with 32 bits. Without this test a count of 4294967296 would be
            // cut to 0 and look like an empty container.
            if (count > 0xFFFFFFFFull)
                return nullptr;
            as::CScriptArray* array = as::CScriptArray::Create(scriptType, asUINT(count));
            if (array == nullptr)
                return nullptr;
            const int elementTypeId = scriptType->GetSubTypeId();
            // Bounded by the array's own size as well as the count, so that At never has to serve
            // an index beyond what was really created.
            for (u64 i = 0; i < count && i < array->GetSize(); ++i)
            {
                core::Variant element;
                // The Variant is fresh on each turn, so an element that Get leaves unset is seen
                // as empty and not as the previous one.
                access.Get(element, container, i);
                void* slot = array->At(asUINT(i));
                if ((elementTypeId & as::asTYPEID_OBJHANDLE) != 0)
                {
                    // An empty element becomes a null handle, which SetValue and Release below
                    // both accept.
                    BoxedValue* box = element.IsEmpty() ? nullptr : BoxedValue::Create(backend.BoxAllocator(), core::Variant(element));
                    array->SetValue(asUINT(i), &box);
                    // SetValue has taken a reference of its own for the array, so the one from
                    // Create is dropped here. Without this the box would outlive the array.
                    BoxedValue::Release(box);
                }
                else if (elementTypeId == backend.StringTypeId())
                {
                    // A temporary that SetValue copies into the element, which is why its text is
                    // freed right after. An element that holds no string leaves it empty.
                    ScriptString text;
                    if (const core::WideString* string = element.TryGet<core::WideString>())
                        AppendText(backend, text, string->View());
                    array->SetValue(asUINT(i), &text);
                    FreeText(backend, text);
                }
                else if (const core::TypeInfo* bound = backend.FindBoundType(elementTypeId); bound != nullptr && IsPlainValueType(bound))
                    WriteValueBytes(bound, slot, element);
                else if (!WriteNumber(IsNumberTypeId(elementTypeId) ? elementTypeId : as::asTYPEID_INT32, slot, element))
                {
                    // Reached when the element holds no number. The id passed to WriteNumber is
                    // numeric in either case, since element ids outside the primitives, such as an
                    // enum's, are written as int32.
                    core::Log(core::LogLevel::Warning, "Script", "non-numeric element written as 0 into a numeric script array");
                    WriteNumber(IsNumberTypeId(elementTypeId) ? elementTypeId : as::asTYPEID_INT32, slot, core::Variant(i32(0)));
                }
            }
            return array;
        }

        // The bytes a plain value argument is passed from: the designated object, or zeros.
        const void* ValueBytesOf(const core::TypeInfo* type, const core::Variant& value)
        {
            CORE_CHECK(type->size <= sizeof(kZeros) && "type.size <= sizeof(kZeros)");
            // The result points into the caller's Variant or at the shared zeros. Nothing is
            // copied, so the Variant must outlive every use of the pointer.
            const core::ObjectRef object = value.AsObjectRef();
            if (SameType(value.Type(), type) && !object.IsNull() && type->size <= sizeof(kZeros))
                return object.Object();
            return kZeros;
        }
    } // namespace

    core::Variant ReadNumberAt(int typeId, const void* address) { return ReadNumberValue(typeId, address); }

    BoxedValue* BoxedValue::Create(core::Allocator* allocator, core::Variant&& value)
    {
        // On failure the value has not been moved from yet, and the null returned here can be
        // stored as a null handle.
        void* memory = allocator->Allocate(sizeof(BoxedValue), alignof(BoxedValue));
        if (memory == nullptr)
            return nullptr;
        auto* box = new (memory) BoxedValue();
        box->value = std::move(value);
        // Remembered in the box so that Release can free it with no backend at hand, whoever drops
        // the last reference.
        box->allocator = allocator;
        return box;
    }

    void BoxedValue::Release(BoxedValue* box)
    {
        // Null is accepted so that callers need no test. The count is lowered as part of the
        // condition: going from 2 to 1 returns, going from 1 to 0 continues to the destruction.
        if (box == nullptr || --box->refCount > 0)
            return;
        // Copied out first, because the field is gone once the destructor has run.
        core::Allocator* allocator = box->allocator;
        box->~BoxedValue();
        allocator->Free(box);
    }

    core::Variant ArgumentToVariant(as::asIScriptGeneric* generic, asUINT index, const core::TypeInfo* expected)
    {
        // The parameter's script type decides how the bytes are read, and the expected reflected
        // type only steers the result. For references GetArgAddress gives the address of the
        // referred value; for a primitive by value GetAddressOfArg gives the argument's own slot.
        AngelBackend& backend = BackendOf(generic);
        asDWORD flags = 0;
        const int typeId = generic->GetArgTypeId(index, &flags);
        // The mask covers both the in and the out bit, so &in, &out and &inout all count as
        // references.
        const bool reference = (flags & as::asTM_INOUTREF) != 0;
        // The common case first: a number passed as the parameter's own type.
        if (!reference && expected != nullptr && expected == PrimitiveTypeOf(typeId))
            return ReadNumberValue(typeId, generic->GetAddressOfArg(index));
        // Decided by the expected type and not the script id, and placed before the bound type
        // lookup, which is not consulted for arrays.
        if (IsArrayType(expected) && expected->elements->elementType != nullptr)
            return ScriptArrayToVariant(backend, static_cast<const as::CScriptArray*>(generic->GetArgAddress(index)), expected);
        if (IsNumberTypeId(typeId))
        {
            const void* address = reference ? generic->GetArgAddress(index) : generic->GetAddressOfArg(index);
            if (address == nullptr)
                return core::Variant();
            // A bool stays a bool unless another number type is expected. For an i32 parameter it
            // goes through PrimitiveToVariant below and true becomes 1.
            if (typeId == as::asTYPEID_BOOL && (expected == nullptr || SameType(expected, core::TypeInfoOf<bool>()) ||
                                                 !IsNumberType(expected)))
                return core::Variant(Load<u8>(address) != 0);
            return PrimitiveToVariant(typeId, address, expected);
        }
        if (typeId == backend.StringTypeId())
        {
            const auto* text = static_cast<const ScriptString*>(generic->GetArgAddress(index));
            if (text != nullptr && !text->IsMade())
                Raise(kUnmadeString);
            return core::Variant(core::WideString(text != nullptr ? text->View() : core::StringView()));
        }
        const core::TypeInfo* bound = backend.FindBoundType(typeId);
        if (bound == nullptr)
        {
            // A function handle: a delegate of the calling script's context.
            as::asITypeInfo* info = backend.Engine()->GetTypeInfoById(typeId);
            // Neither a bound type nor a function type: nothing can be made of the argument, so it
            // goes on as an empty Variant.
            if (info == nullptr || info->GetFuncdefSignature() == nullptr)
                return core::Variant();
            // A reference to a handle holds the function's address; a reference to the function
            // object is the function itself.
            void* function = reference ? generic->GetArgAddress(index) : generic->GetArgObject(index);
            // Script values sit at 4-byte boundaries: the handle is copied out, not read in place.
            if (reference && function != nullptr && (typeId & as::asTYPEID_OBJHANDLE) != 0)
                function = Load<void*>(function);
            return MakeDelegateVariant(static_cast<as::asIScriptFunction*>(function));
        }
        if (IsEnumType(bound))
        {
            // The int32 read as unsigned: -1 arrives as 4294967295, for the enum rule's low bits.
            const void* address = reference ? generic->GetArgAddress(index) : generic->GetAddressOfArg(index);
            return core::Variant(i64(address != nullptr ? Load<u32>(address) : 0u));
        }
        if (IsPlainValueType(bound))
        {
            const void* object = reference ? generic->GetArgAddress(index) : generic->GetArgObject(index);
            return core::Variant::FromBytes(bound, object);
        }
        const void* object = reference ? generic->GetArgAddress(index) : generic->GetArgObject(index);
        // A reference to a handle needs one more step than the other cases, from the address of
        // the handle to the box. GetArgObject has already given the box for a handle by value.
        if ((typeId & as::asTYPEID_OBJHANDLE) != 0 && reference)
            object = object != nullptr ? Load<void*>(object) : nullptr;
        // A null handle passed by the script ends here as an empty Variant.
        if (object == nullptr)
            return core::Variant();
        return DetachValue(static_cast<const BoxedValue*>(object)->value);
    }

    void WriteValueBytes(const core::TypeInfo* type, void* destination, const core::Variant& value)
    {
        // The destination must have room for the type's full size. It is filled completely in both
        // cases: with the object's bytes, or with zeros when the value is of another type or holds
        // none, so no stale bytes remain.
        const core::ObjectRef object = value.AsObjectRef();
        if (!object.IsNull() && SameType(value.Type(), type))
            std::memmove(destination, object.Object(), type->size);
        else
            std::memset(destination, 0, type->size);
    }

    void SetReturnValue(as::asIScriptGeneric* generic, const core::Variant& value)
    {
        AngelBackend& backend = BackendOf(generic);
        const int typeId = generic->GetReturnTypeId();
        // There is no return location to write to for void.
        if (typeId == as::asTYPEID_VOID)
            return;
        if (IsNumberTypeId(typeId))
        {
            void* location = generic->GetAddressOfReturnLocation();
            // A value of the result's own type is stored as it is.
            const core::TypeInfo* own = PrimitiveTypeOf(typeId);
            // Skips the detour through Number. The size test keeps the copy within the eight bytes
            // that the largest primitive takes.
            if (value.Ops() != nullptr && value.Type() == own && own->size <= 8)
            {
                std::memcpy(location, value.Data(), own->size);
                return;
            }
            // Something must be written even if the value holds no number, because WriteNumber
            // would refuse it and leave the return location as it was. The script then gets 0.
            WriteNumber(typeId, location, ReadNumber(value).kind == Number::kNone ? core::Variant(i32(0)) : value);
            return;
        }
        const core::TypeInfo* bound = backend.FindBoundType(typeId);
        if (bound != nullptr && IsEnumType(bound))
        {
            bool ok = false;
            const f64 number = value.TryGetNumber(ok);
            // An enum value is read as an integer directly. Other numbers go through a double and
            // are truncated, so 2.9 returns 2 and 4294967295 keeps its low 32 bits and returns -1.
            // A value that is no number returns 0.
            generic->SetReturnDWord(asDWORD(i32(IsEnumType(value.Type()) ? value.ReadInteger() : ok ? core::detail::TruncateToI64(number) : 0)));
            return;
        }
        if (IsNumberTypeId(typeId))
        {
            core::Variant number = ReadNumber(value).kind == Number::kNone ? core::Variant(i32(0)) : value;
            WriteNumber(typeId, generic->GetAddressOfReturnLocation(), number);
            return;
        }
        if (typeId == backend.StringTypeId())
        {
            const core::WideString* string = value.TryGet<core::WideString>();
            // A value that is not a string returns an empty text, so the script is given a string
            // in every case.
            ReturnText(generic, string != nullptr ? string->View() : core::StringView());
            return;
        }
        if (bound != nullptr && IsPlainValueType(bound))
        {
            // Zeroes the result if the value is of another type, so the script does not read
            // uninitialised fields.
            WriteValueBytes(bound, generic->GetAddressOfReturnLocation(), value);
            return;
        }
        if ((typeId & as::asTYPEID_OBJHANDLE) == 0)
            return;
        // Stays null for an empty value or a type that is not bound. Otherwise the single
        // reference of the new array or box passes to the script with the handle, and so it is not
        // released here.
        void* handle = nullptr;
        // The handle bits are masked off because the array is created from the type itself, not
        // from the handle to it.
        if (!value.IsEmpty() && IsArrayType(value.Type()))
            handle = VariantToScriptArray(backend, backend.Engine()->GetTypeInfoById(typeId & ~(as::asTYPEID_OBJHANDLE | as::asTYPEID_HANDLETOCONST)),
                                          value.Type(), value);
        else if (!value.IsEmpty() && bound != nullptr)
            handle = BoxedValue::Create(backend.BoxAllocator(), core::Variant(value));
        *static_cast<void**>(generic->GetAddressOfReturnLocation()) = handle;
    }

    bool SetScriptArguments(AngelBackend& backend, as::asIScriptContext* context, as::asIScriptFunction* function,
                            core::Span<core::Variant> args, CallTemporaries& temporaries)
    {
        // The context must already be prepared for this function. Strings and boxes are kept in
        // the temporaries and some arguments point straight at them or into args, so both must
        // stay alive until the call is over; only then may ReleaseTemporaries run.
        const asUINT count = function->GetParamCount();
        // The temporaries have one string and one box slot per argument index, and this keeps i
        // within them.
        if (count > kMaxCallArguments)
            return false;
        // Surplus values are ignored, and parameters without a value are left unset.
        for (asUINT i = 0; i < count && i < args.Size(); ++i)
        {
            int typeId = 0;
            asDWORD flags = 0;
            function->GetParam(i, &typeId, &flags);
            const core::Variant& value = args[i];
            const bool reference = (flags & as::asTM_INOUTREF) != 0;
            if (IsNumberTypeId(typeId))
            {
                // A value that is no number is passed as 0, the same rule as for results in
                // SetReturnValue.
                if (void* slot = context->GetAddressOfArg(i))
                    WriteNumber(typeId, slot, ReadNumber(value).kind == Number::kNone ? core::Variant(i32(0)) : value);
                continue;
            }
            if (typeId == backend.StringTypeId())
            {
                ScriptString& text = temporaries.strings[i];
                // A value of another type leaves the text empty, and the argument is still set
                // below.
                if (const core::WideString* string = value.TryGet<core::WideString>())
                    AppendText(backend, text, string->View());
                // By reference the script works on the temporary itself; by value the context
                // makes its own copy.
                if (reference)
                    context->SetArgAddress(i, &text);
                else
                    context->SetArgObject(i, &text);
                continue;
            }
            const core::TypeInfo* bound = backend.FindBoundType(typeId);
            if (bound == nullptr)
                continue;
            if (IsEnumType(bound))
            {
                Number n = ReadNumber(value);
                // Goes through i64 and keeps the low 32 bits, so -1 is passed as 4294967295, which
                // the script reads as -1 again.
                context->SetArgDWord(i, asDWORD(n.kind == Number::kNone ? 0 : NumberAs<i64>(n)));
                continue;
            }
            if (IsPlainValueType(bound))
            {
                // The const is cast away only because the setters below take plain pointers. By
                // value the bytes are copied; by reference the script sees them in place.
                void* bytes = const_cast<void*>(ValueBytesOf(bound, value));
                if (reference)
                    context->SetArgAddress(i, bytes);
                else
                    context->SetArgObject(i, bytes);
                continue;
            }
            // A handle parameter left unset like this reaches the script as null.
            if (value.IsEmpty())
                continue;
            // A handle takes the box; a parameter by value gets the context's copy of it (the
            // type's factory and assignment), a reference the box itself. Those two hold only a
            // value of the parameter's type: the script reads it through that type's members.
            const bool handle = (typeId & as::asTYPEID_OBJHANDLE) != 0;
            // Accepts derived types too, unlike SameType, which plain values are compared with. A
            // handle is not tested here.
            if (!handle && !core::IsA(value.Type(), bound))
                continue;
            // The temporaries keep this first reference. The context adds its own for a handle, so
            // a script that stores the handle keeps the box alive after ReleaseTemporaries.
            temporaries.boxes[i] = BoxedValue::Create(backend.BoxAllocator(), core::Variant(value));
            if (reference && !handle)
                context->SetArgAddress(i, temporaries.boxes[i]);
            else
                context->SetArgObject(i, temporaries.boxes[i]);
        }
        // Says only that the parameter count was within the limit. Values that did not fit their
        // parameter were skipped without changing the result.
        return true;
    }

    void ReleaseTemporaries(AngelBackend& backend, CallTemporaries& temporaries)
    {
        // Walks every slot, not just those of the last call, so it needs no count; Release ignores
        // the null boxes.
        for (usize i = 0; i < kMaxCallArguments; ++i)
        {
            BoxedValue::Release(temporaries.boxes[i]);
            // Cleared so that the structure can be used for another call, or released again,
            // without dropping the same reference twice.
            temporaries.boxes[i] = nullptr;
            FreeText(backend, temporaries.strings[i]);
        }
    }

    core::Variant ReadScriptValue(AngelBackend& backend, int typeId, const void* address)
    {
        // Unlike ScriptValueToVariant there is no expected type: primitives keep their script
        // type, and a boxed Variant is returned as stored, without DetachValue.
        if (address == nullptr)
            return core::Variant();
        if (IsNumberTypeId(typeId))
            return ReadNumberValue(typeId, address);
        if (typeId == backend.StringTypeId())
            return core::Variant(core::WideString(static_cast<const ScriptString*>(address)->View()));
        const core::TypeInfo* bound = backend.FindBoundType(typeId);
        if (bound == nullptr)
            return core::Variant();
        // Read as signed here, so an enum value of -1 comes back as -1, where an argument would
        // arrive as 4294967295.
        if (IsEnumType(bound))
            return core::Variant(i64(Load<i32>(address)));
        if (IsPlainValueType(bound))
            return core::Variant::FromBytes(bound, address);
        if ((typeId & as::asTYPEID_OBJHANDLE) != 0)
        {
            const core::Variant* value = BoxValueAt(address);
            return value != nullptr ? *value : core::Variant();
        }
        return static_cast<const BoxedValue*>(address)->value;
    }

    core::Variant ReadReturnValue(AngelBackend& backend, as::asIScriptContext* context, as::asIScriptFunction* function)
    {
        asDWORD flags = 0;
        const int typeId = function->GetReturnTypeId(&flags);
        if (typeId == as::asTYPEID_VOID)
            return core::Variant();
        // Has to be tested before the object mask below, since the id of a handle to an object
        // carries object bits too and would match there.
        if ((typeId & as::asTYPEID_OBJHANDLE) != 0)
        {
            void* object = context->GetReturnObject();
            // ReadScriptValue expects the address of a handle, while the context gives the object
            // pointer itself. The address of the local supplies the missing level.
            return ReadScriptValue(backend, typeId, &object);
        }
        // Strings, plain values and boxes returned by value live in an object that the context
        // owns, so this must be read before the context is prepared again or released.
        if ((typeId & as::asTYPEID_MASK_OBJECT) != 0)
            return ReadScriptValue(backend, typeId, context->GetReturnObject());
        // Only primitives and enums are left; their bits lie directly in the context's return
        // register.
        return ReadScriptValue(backend, typeId, context->GetAddressOfReturnValue());
    }

    bool WriteScriptValue(AngelBackend& backend, int typeId, void* address, const core::Variant& value)
    {
        // False means the target was not changed. Values that do not fit are refused here and not
        // replaced by 0 or an empty text, as they are for arguments and results.
        if (address == nullptr)
            return false;
        if (IsNumberTypeId(typeId))
            return WriteNumber(typeId, address, value);
        if (typeId == backend.StringTypeId())
        {
            const core::WideString* string = value.TryGet<core::WideString>();
            if (string == nullptr)
                return false;
            auto* text = static_cast<ScriptString*>(address);
            // The new text is built on the side first, so that a failed AppendText leaves the old
            // one in place.
            ScriptString replaced;
            // An empty string is accepted even if AppendText reports false for it, so a script
            // string can be cleared.
            if (!AppendText(backend, replaced, string->View()) && !string->IsEmpty())
                return false;
            // The old text is freed just before it is overwritten. The assignment then hands the
            // new text to the target, so the local must not be freed as well.
            FreeText(backend, *text);
            *text = replaced;
            return true;
        }
        const core::TypeInfo* bound = backend.FindBoundType(typeId);
        // Enums are not written through this path, although ReadScriptValue reads them.
        if (bound == nullptr || IsEnumType(bound))
            return false;
        if (IsPlainValueType(bound))
        {
            // Checked before the write because WriteValueBytes would fill the target with zeros on
            // a mismatch.
            if (!SameType(value.Type(), bound))
                return false;
            WriteValueBytes(bound, address, value);
            return true;
        }
        // A box held by value belongs to its place in the script object; only a handle can be
        // pointed at another box.
        if ((typeId & as::asTYPEID_OBJHANDLE) == 0)
            return false;
        // The slot owns one reference. The old one is dropped, and the first reference of the new
        // box becomes the slot's. An empty value clears the handle to null and still counts as
        // success.
        auto** handle = static_cast<BoxedValue**>(address);
        BoxedValue::Release(*handle);
        *handle = value.IsEmpty() ? nullptr : BoxedValue::Create(backend.BoxAllocator(), core::Variant(value));
        return true;
    }
} // namespace script::angel
