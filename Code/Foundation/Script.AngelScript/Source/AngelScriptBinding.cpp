// The binding of reflected types: every type of the surface is declared as a script value type (the
// plain values: vectors, colours, Entity, Scene) or a boxed reference type, enums as int32 enums,
// then its constructors, properties, methods, operators and reflected arrays are registered with
// generic entry points that call the reflection records.
//
// One registration the library refuses leaves it refusing every later build, so nothing is offered
// that it would refuse: names that are not identifiers, names already taken, types without a
// declaration text and declarations already registered are left out beforehand.

#include "AngelScriptInternal.h"

#include "Script/ReflectedValues.h"
#include "Script/RegisterTypes.h"

#include "Core/Log.h"
#include "Core/Text/String.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace script::angel
{
    namespace
    {
        // The position of a type here is the index of its script name in PrimitiveName, so the two
        // lists must keep the same order and length. i32 stands at index 3 and "int" is name 3;
        // inserting a type in one list alone would shift every later name.
        const core::TypeInfo* const* PrimitiveTypes(usize& count)
        {
            static const core::TypeInfo* const kTypes[] = {
                core::TypeInfoOf<f32>(), core::TypeInfoOf<f64>(), core::TypeInfoOf<bool>(), core::TypeInfoOf<i32>(),
                core::TypeInfoOf<i64>(), core::TypeInfoOf<u32>(), core::TypeInfoOf<u64>(), core::TypeInfoOf<i16>(),
                core::TypeInfoOf<u16>(), core::TypeInfoOf<i8>(),  core::TypeInfoOf<u8>(),  core::TypeInfoOf<core::WideString>(),
            };
            count = sizeof(kTypes) / sizeof(kTypes[0]);
            return kTypes;
        }

        // The script name of a primitive type, or null.
        const char* PrimitiveName(const core::TypeInfo* type)
        {
            static const char* const kNames[] = {"float", "double", "bool",  "int",  "int64", "uint",
                                                 "uint64", "int16", "uint16", "int8", "uint8", "string"};
            if (type == nullptr)
                return nullptr;
            usize count = 0;
            const core::TypeInfo* const* types = PrimitiveTypes(count);
            // The descriptor is compared by address first and by id second, so a second TypeInfo
            // object that describes the same type still finds its name.
            for (usize i = 0; i < count; ++i)
                if (types[i] == type || types[i]->id == type->id)
                    return kNames[i];
            return nullptr;
        }

        // Two null types do not count as the same type, so a missing type never matches by
        // accident.
        bool SameType(const core::TypeInfo* a, const core::TypeInfo* b)
        {
            return a != nullptr && b != nullptr && (a == b || a->id == b->id);
        }

        bool IsVariantType(const core::TypeInfo* type) { return SameType(type, core::TypeInfoOf<core::Variant>()); }
        bool IsDelegateType(const core::TypeInfo* type) { return SameType(type, core::TypeInfoOf<IScriptDelegate>()); }

        // Gives the name scripts call the method by: the overload name when there is a non-empty
        // one, else the reflected name. The thunks report failures under method.name, so the name
        // in an exception text can differ from the one the script wrote.
        const char* MethodScriptName(const core::MethodInfo& method)
        {
            return method.overloadedName != nullptr && method.overloadedName[0] != '\0' ? method.overloadedName : method.name;
        }

        // The auxiliary pointer is the BindingRecord passed at registration. The box thunks (add
        // reference, release, upcast, assign, isValid) are registered without one and must not
        // call this.
        BindingRecord& RecordOf(as::asIScriptGeneric* generic)
        {
            return *static_cast<BindingRecord*>(generic->GetAuxiliary());
        }

        // ---- the object a native entry point was called on

        void* StoredPointer(const core::Variant& self)
        {
            // The context of the Variant holds the bytes of a pointer, put there by ReferenceTo.
            // They are copied out instead of being read through a cast, so nothing is assumed
            // about how the context is aligned.
            void* pointer = nullptr;
            std::memcpy(&pointer, self.Context(), sizeof(pointer));
            return pointer;
        }

        // A Variant reaching the plain value at address (a live reference into script memory).
        core::Variant ReferenceTo(void* address, const core::TypeInfo* type)
        {
            // What is stored is the address itself, not the bytes it points at: &address with
            // sizeof(address) becomes the context, and StoredPointer hands the address back when
            // the Variant is read. The Variant therefore sees later changes to the value and must
            // not outlive the script memory behind it.
            return core::Variant::Computed(&StoredPointer, type, &address, sizeof(address), nullptr);
        }

        // The object of a native call: a plain value in script memory (copied to aligned storage and
        // written back when its address does not suit its type), or the box of a reference type.
        class SelfBinding
        {
        public:
            // Sets up three views of one object: m_self is the Variant that property access works
            // on, m_object the reference that methods are invoked on, and m_writeBack is set only
            // if a local copy stands in for the script's bytes. A null handle leaves m_self at the
            // empty m_value.
            SelfBinding(as::asIScriptGeneric* generic, const core::TypeInfo* type) : m_type(type)
            {
                void* object = generic->GetObject();
                if (IsPlainValueType(type))
                {
                    void* at = object;
                    // A type of alignment 16 at an address ending in 8 gives 8 % 16 = 8, so the
                    // copy is used; at an address ending in 0 the script memory is used directly.
                    // The max with 1 keeps an alignment of 0 from dividing by zero.
                    if (object != nullptr && reinterpret_cast<std::uintptr_t>(object) % std::max<u32>(type->alignment, 1) != 0)
                    {
                        // The copy fits because IsPlainValueType admits at most 256 bytes, the
                        // size of m_local. Raising that limit means enlarging this buffer as well.
                        std::memcpy(m_local, object, type->size);
                        m_writeBack = object;
                        at = m_local;
                    }
                    m_value = ReferenceTo(at, type);
                    m_self = &m_value;
                }
                else if (object != nullptr)
                    m_self = &static_cast<BoxedValue*>(object)->value;
                else
                    m_self = &m_value;
                m_object = m_self->AsObjectRef();
            }
            ~SelfBinding()
            {
                // Changes made to the local copy reach the script here, when the binding leaves
                // scope, so they land after the native call and also when that call failed. A
                // thunk that needs the script's own bytes current must let the binding end first.
                if (m_writeBack != nullptr)
                    std::memcpy(m_writeBack, m_local, m_type->size);
            }
            // Copying is ruled out because m_self can point at m_value inside the same object, and
            // because a second copy would write the bytes back twice.
            SelfBinding(const SelfBinding&) = delete;
            SelfBinding& operator=(const SelfBinding&) = delete;

            const core::Variant& Self() const { return *m_self; }
            core::ObjectRef Object() const { return m_object; }
            // True, after raising the gone text, when the object no longer exists.
            bool Gone() const
            {
                // The exception does not leave the native function by itself, so a caller that
                // gets true has to return without touching the object.
                if (!m_object.IsNull())
                    return false;
                Raise(kObjectGone);
                return true;
            }

        private:
            alignas(16) unsigned char m_local[256];
            const core::TypeInfo* m_type;
            void* m_writeBack = nullptr;
            core::Variant m_value;
            const core::Variant* m_self = nullptr;
            core::ObjectRef m_object;
        };

        // An exception the call itself passed up (a script handler it ran failed, or went past the
        // library's limit of nested calls) stands: it says more than that the call failed.
        bool CallRaisedAlready()
        {
            // With no active context no script is running, so there is no earlier exception to
            // preserve.
            as::asIScriptContext* context = as::asGetActiveContext();
            return context != nullptr && context->GetState() == as::asEXECUTION_EXCEPTION;
        }

        void RaiseCallFailed(const char* name)
        {
            if (CallRaisedAlready())
                return;
            // A null name becomes an empty one, since building a std::string from null is
            // undefined. A method called load gives the text "'load' failed".
            std::string text = std::string("'") + (name != nullptr ? name : "") + "' failed";
            Raise(text.c_str());
        }

        // As RaiseCallFailed; a call the engine refused at a cap of what scripts may hold says so.
        void RaiseCallFailed(const char* name, core::ErrorCode code)
        {
            // OutOfMemory is the code that stands for a cap here; every other code gets the
            // general text. An exception that is already set also goes to the general form, which
            // then leaves it alone.
            if (code != core::ErrorCode::OutOfMemory || CallRaisedAlready())
            {
                RaiseCallFailed(name);
                return;
            }
            std::string text = std::string("'") + (name != nullptr ? name : "") + "' refused: it is over its cap";
            Raise(text.c_str());
        }

        // Handles passed to a generic entry point belong to it: released once converted.
        void ReleaseHandleArguments(as::asIScriptGeneric* generic)
        {
            // Must run after the arguments were converted, because the release may drop the last
            // reference to a box that is still to be read. It must run once per call, or a
            // reference would be given back twice.
            AngelBackend& backend = BackendOf(generic);
            const int count = generic->GetArgCount();
            for (int i = 0; i < count; ++i)
            {
                asDWORD flags = 0;
                const int typeId = generic->GetArgTypeId(asUINT(i), &flags);
                // Arguments that are not handles carry no reference to give back, and one passed
                // as an in-out reference stays the property of the caller.
                if ((typeId & as::asTYPEID_OBJHANDLE) == 0 || (flags & as::asTM_INOUTREF) != 0)
                    continue;
                // A type id found among the bound types means the argument is a box. Otherwise the
                // pointer is only held as a function until the type information confirms a funcdef
                // below; handles of other types, such as arrays, are left as they are.
                if (backend.FindBoundType(typeId) != nullptr)
                    BoxedValue::Release(static_cast<BoxedValue*>(generic->GetArgObject(asUINT(i))));
                else if (auto* function = static_cast<as::asIScriptFunction*>(generic->GetArgObject(asUINT(i))))
                {
                    as::asITypeInfo* info = backend.Engine()->GetTypeInfoById(typeId);
                    if (info != nullptr && info->GetFuncdefSignature() != nullptr)
                        function->Release();
                }
            }
        }

        // Up to 16 converted arguments on the stack; only those given are made.
        class ArgumentList
        {
        public:
            ArgumentList() = default;
            ArgumentList(const ArgumentList&) = delete;
            ArgumentList& operator=(const ArgumentList&) = delete;
            ~ArgumentList()
            {
                // m_count is the number of Variants really constructed in the raw storage, so
                // exactly those are destroyed and the rest of the storage is never touched.
                for (usize i = 0; i < m_count; ++i)
                    At(i).~Variant();
            }

            // Converts the call's arguments (at most 16) for the reflected parameters, then releases
            // the handles the call handed over.
            void Convert(as::asIScriptGeneric* generic, const core::ParamInfo* params, u32 paramCount, const BindingRecord& record)
            {
                // The limit keeps the loop inside m_storage whatever the argument count is.
                // MethodThunk and FactoryThunk turn away longer calls before they get here.
                const usize count = std::min<usize>(usize(generic->GetArgCount()), kMaxCallArguments);
                // The member itself is the loop counter and goes up only after a Variant is
                // complete, so the destructor never meets a half-made one. Arguments beyond
                // paramCount are converted without a type to aim for. The list is meant to be
                // converted into once; a second call would carry on after the first.
                for (; m_count < count; ++m_count)
                {
                    // A number parameter is declared as that number: read in place.
                    if (m_count < paramCount && record.paramIds[m_count] != 0)
                        new (&At(m_count)) core::Variant(ReadNumberAt(record.paramIds[m_count], generic->GetAddressOfArg(asUINT(m_count))));
                    else
                        new (&At(m_count)) core::Variant(
                            ArgumentToVariant(generic, asUINT(m_count), m_count < paramCount ? params[m_count].type() : nullptr));
                }
                // The release comes after the whole loop, when no argument has to be read any
                // more. The flag was worked out at binding time by CarriesHandles, which spares
                // calls without handle parameters this second walk.
                if (record.releasesHandles)
                    ReleaseHandleArguments(generic);
            }
            core::Span<core::Variant> Span() { return core::Span<core::Variant>(m_count > 0 ? &At(0) : nullptr, m_count); }

        private:
            core::Variant& At(usize i) { return reinterpret_cast<core::Variant*>(m_storage)[i]; }

            // Raw bytes rather than an array of Variants, so a call with two arguments constructs
            // two and not the full number.
            alignas(core::Variant) unsigned char m_storage[sizeof(core::Variant) * kMaxCallArguments];
            usize m_count = 0;
        };

        // A parameter of a reference type arrives as a handle the entry point owns.
        bool CarriesHandles(const core::ParamInfo* params, u32 count)
        {
            // The exclusions mirror ScriptTypeText: what remains is exactly the types whose
            // parameter text ends in "@". If the text of a kind of type changes there, this test
            // must change with it, or references are kept or released wrongly.
            for (u32 i = 0; i < count; ++i)
            {
                const core::TypeInfo* type = params[i].type != nullptr ? params[i].type() : nullptr;
                if (type != nullptr && !IsPrimitive(type) && !IsPlainValueType(type) && !IsEnumType(type) && !IsArrayType(type) &&
                    !IsVariantType(type) && !IsDelegateType(type))
                    return true;
            }
            return false;
        }

        // ---- entry points

        // A result of the method's own number type is stored as it is; the rest goes through
        // SetReturnValue.
        void ReturnResult(as::asIScriptGeneric* generic, const BindingRecord& record, const core::Variant& value)
        {
            // The direct store needs the value to have the very type that was declared: an i32
            // result declared as int copies 4 bytes. A result that arrives as another type, say an
            // i64 for a declared int, takes the converting way through SetReturnValue.
            const core::TypeInfo* type = record.resultId != 0 ? PrimitiveTypeOf(record.resultId) : nullptr;
            if (type != nullptr && value.Ops() != nullptr && value.Type() == type && type->size <= 8)
            {
                std::memcpy(generic->GetAddressOfReturnLocation(), value.Data(), type->size);
                return;
            }
            SetReturnValue(generic, value);
        }

        // A number method's call through its typed entry: every parameter is declared as its own
        // number type, so the arguments are read in place (a bool as the boxed path reads it) and
        // the result is stored as ReturnResult stores a result of the method's own type.
        void CallNumbers(as::asIScriptGeneric* generic, const BindingRecord& record, const core::MethodInfo& method,
                         core::ObjectRef self)
        {
            // Needs a record for which TakesNumbersOnly returned true, since paramIds, argDwords
            // and resultBytes are used here without further checks. No Variant is made on this
            // path and no handle has to be released.
            const void* args[kMaxCallArguments];
            bool flags[kMaxCallArguments];
            // The argument dwords in order, each number in its own (one or two) at the offset
            // noted when the method was bound.
            const auto* base = static_cast<const as::asDWORD*>(method.paramCount > 0 ? generic->GetAddressOfArg(0) : nullptr);
            for (u32 i = 0; i < method.paramCount; ++i)
            {
                // The offsets count dwords of 4 bytes. For parameters (int, double, float) they
                // are 0, 1 and 3, which puts the arguments at bytes 0, 4 and 12 from the first
                // one. Without parameters base is null and this loop does not run.
                const void* address = base + record.argDwords[i];
                if (record.paramIds[i] == as::asTYPEID_BOOL)
                {
                    // Any non-zero byte becomes true. The byte is read as a u8 because reading it
                    // as a bool is undefined when it is neither 0 nor 1. The normalised value
                    // lives in flags, which must last until the call since args points into it.
                    flags[i] = *static_cast<const u8*>(address) != 0;
                    address = &flags[i];
                }
                args[i] = address;
            }
            // Eight bytes are enough because TakesNumbersOnly turns away larger results. The
            // buffer starts as zeros, so its content is defined whatever the method writes.
            alignas(8) unsigned char result[8] = {};
            if (!method.InvokeNumbers(self, args, result))
            {
                RaiseCallFailed(method.name);
                return;
            }
            // resultBytes is 0 for a method without a result, and the return location is then not
            // asked for.
            if (record.resultBytes > 0)
                std::memcpy(generic->GetAddressOfReturnLocation(), result, record.resultBytes);
        }

        void MethodThunk(as::asIScriptGeneric* generic)
        {
            // There are two ways through: methods marked numbersOnly read their arguments in place
            // through CallNumbers, and all others have them converted to Variants first. Both
            // treat a static method as a call on a null object reference.
            BindingRecord& record = RecordOf(generic);
            const core::MethodInfo& method = *record.method;
            // Counted before anything is read, because the argument buffers of both ways have room
            // for kMaxCallArguments entries.
            if (usize(generic->GetArgCount()) > kMaxCallArguments)
            {
                RaiseCallFailed(method.name);
                return;
            }
            if (record.numbersOnly)
            {
                if (method.isStatic)
                {
                    CallNumbers(generic, record, method, core::ObjectRef());
                    return;
                }
                // The binding stays alive across CallNumbers, so a value that had to be copied for
                // alignment is written back after the method changed it.
                SelfBinding self(generic, record.type);
                if (!self.Gone())
                    CallNumbers(generic, record, method, self.Object());
                return;
            }
            ArgumentList args;
            // The arguments are converted before the object is looked at. Convert also releases
            // the handles passed in, so the early return for a vanished object does not leave them
            // held.
            args.Convert(generic, method.params, method.paramCount, record);
            if (method.isStatic)
            {
                core::Result<core::Variant> result = method.Invoke(core::ObjectRef(), args.Span());
                if (!result)
                    RaiseCallFailed(method.name, result.Error());
                else
                    ReturnResult(generic, record, result.Value());
                return;
            }
            SelfBinding self(generic, record.type);
            if (self.Gone())
                return;
            core::Result<core::Variant> result = method.Invoke(self.Object(), args.Span());
            if (!result)
            {
                RaiseCallFailed(method.name, result.Error());
                return;
            }
            ReturnResult(generic, record, result.Value());
        }

        void OperatorThunk(as::asIScriptGeneric* generic)
        {
            // Reflected operators are static functions with the left side as their first
            // parameter, while the script calls a method on the left side. The object is therefore
            // put in as operand 0: a - b becomes Invoke(null, {a, b}).
            BindingRecord& record = RecordOf(generic);
            const core::MethodInfo& method = *record.method;
            void* left = generic->GetObject();
            const bool plain = IsPlainValueType(record.type);
            core::Variant operands[2];
            // The left side enters as a Variant of its own, built from its bytes or copied from
            // its box, and the operand span is made of these two Variants. The script's own left
            // side is written further down, for compound operators only.
            operands[0] = plain ? core::Variant::FromBytes(record.type, left) : static_cast<BoxedValue*>(left)->value;
            usize count = 1;
            // A binary operator has one script argument and negation has none, so count ends as 2
            // or 1, which is the number of parameters BindOperator checked.
            if (generic->GetArgCount() == 1)
            {
                operands[1] = ArgumentToVariant(generic, 0, method.paramCount > 1 ? method.params[1].type() : nullptr);
                ReleaseHandleArguments(generic);
                count = 2;
            }
            core::Result<core::Variant> result = method.Invoke(core::ObjectRef(), core::Span<core::Variant>(operands, count));
            if (!result)
            {
                RaiseCallFailed(method.name);
                return;
            }
            // For a += b the result replaces the left side, either in the script's bytes or in the
            // box, and the address of the left side is returned so that the expression can be used
            // further. BindOperator makes this form only if the result has the type of the left
            // side.
            if (record.kind == BindingKind::CompoundOperator)
            {
                if (plain)
                    WriteValueBytes(record.type, left, result.Value());
                else
                    static_cast<BoxedValue*>(left)->value = std::move(result.Value());
                generic->SetReturnAddress(left);
                return;
            }
            SetReturnValue(generic, result.Value());
        }

        void PropertyGetThunk(as::asIScriptGeneric* generic)
        {
            BindingRecord& record = RecordOf(generic);
            SelfBinding self(generic, record.type);
            if (self.Gone())
                return;
            // The Variant of the object is passed rather than the bare reference, so the reader
            // has the value or box itself to work from.
            SetReturnValue(generic, ReadReflectedProperty(*record.property, self.Self()));
        }

        void PropertySetThunk(as::asIScriptGeneric* generic)
        {
            BindingRecord& record = RecordOf(generic);
            SelfBinding self(generic, record.type);
            // Conversion and release come before the check for a vanished object, so that a handle
            // passed to the setter is given back on that path too.
            core::Variant value = ArgumentToVariant(generic, 0, record.property->type);
            ReleaseHandleArguments(generic);
            if (self.Gone())
                return;
            // Through the setter and its checks; a refused value stays refused and is reported.
            const core::ErrorCode written = WriteReflectedProperty(*record.property, self.Self(), value);
            if (written == core::ErrorCode::OutOfMemory)
            {
                // The type was right: the value is more than the property may hold.
                const std::string text = std::string("property '") + record.property->name +
                                         "' refused the value: it is over the property's cap";
                Raise(text.c_str());
            }
            else if (written != core::ErrorCode::Ok)
                RaiseCallFailed(record.property->name);
        }

        void EmbeddedObjectThunk(as::asIScriptGeneric* generic)
        {
            // Hands out a reference to the member where it lies inside its owner, with the owner's
            // Variant attached, so a change made through it reaches the owner. Unlike the property
            // getter this raises nothing when the owner is gone: the script receives an empty
            // value.
            BindingRecord& record = RecordOf(generic);
            SelfBinding self(generic, record.type);
            void* address = !self.Object().IsNull() && record.property->Address != nullptr
                                ? record.property->Address(self.Object())
                                : nullptr;
            if (address == nullptr)
            {
                SetReturnValue(generic, core::Variant());
                return;
            }
            SetReturnValue(generic, core::Variant::FromMember(address, record.property->type, self.Self()));
        }

        void FactoryThunk(as::asIScriptGeneric* generic)
        {
            BindingRecord& record = RecordOf(generic);
            // The return location is set to null before anything can fail, so every early return
            // leaves a null handle there and not stray bytes.
            auto** location = static_cast<BoxedValue**>(generic->GetAddressOfReturnLocation());
            *location = nullptr;
            if (usize(generic->GetArgCount()) > kMaxCallArguments)
            {
                Raise("too many arguments for a native call");
                return;
            }
            ArgumentList args;
            args.Convert(generic, record.constructor->params, record.constructor->paramCount, record);
            // The constructor yields a Variant, which is then moved into a new box; the handle
            // returned to the script is that box.
            core::Result<core::Variant> made = record.constructor->Invoke(args.Span());
            if (!made)
            {
                Raise(made.Error() == core::ErrorCode::OutOfMemory ? "reflected constructor refused: it is over its cap"
                                                                   : "reflected constructor failed");
                return;
            }
            *location = BoxedValue::Create(BackendOf(generic).BoxAllocator(), std::move(made.Value()));
        }

        void ValueConstructThunk(as::asIScriptGeneric* generic)
        {
            BindingRecord& record = RecordOf(generic);
            void* destination = generic->GetObject();
            // A record without a constructor is the default one BindMembers adds for a value type
            // that registered none without parameters. It yields a value of all zero bytes.
            if (record.constructor == nullptr)
            {
                std::memset(destination, 0, record.type->size);
                return;
            }
            ArgumentList args;
            args.Convert(generic, record.constructor->params, record.constructor->paramCount, record);
            core::Result<core::Variant> made = record.constructor->Invoke(args.Span());
            if (!made)
            {
                // The destination is the script's uninitialised memory, so it is zeroed when the
                // constructor fails and never holds leftover bytes.
                std::memset(destination, 0, record.type->size);
                Raise(made.Error() == core::ErrorCode::OutOfMemory ? "reflected constructor refused: it is over its cap"
                                                                   : "reflected constructor failed");
                return;
            }
            WriteValueBytes(record.type, destination, made.Value());
        }

        // Hands the script the element in place; "index out of range" when there is none.
        void ElementByReference(as::asIScriptGeneric* generic, const core::ElementAccess& access, core::ObjectRef container,
                                u64 index)
        {
            // The reference stays null unless the index is below the count and the container can
            // give an address, so one test covers every reason for failing. ArrayThunk uses this
            // by passing an index that is out of range when it wants the exception raised.
            core::ObjectRef element;
            if (access.Count != nullptr && index < access.Count(container) && access.ElementAt != nullptr)
                access.ElementAt(element, container, index);
            if (element.IsNull())
            {
                Raise("index out of range");
                generic->SetReturnAddress(nullptr);
                return;
            }
            // This is the address inside the container, not a copy, so `list_at(0).x = 1` changes
            // the stored element.
            generic->SetReturnAddress(element.Object());
        }

        core::Variant ReadElement(const core::ElementAccess& access, core::ObjectRef container, u64 index,
                                  const core::Variant& owner)
        {
            // Get is tried first. If the container has none, or it leaves the value empty, the
            // element is referred to in place with the owner attached. The index is not checked
            // here: callers pass one below the count, or the position they have just inserted at.
            core::Variant value;
            if (access.Get != nullptr)
                access.Get(value, container, index);
            if (value.IsEmpty() && access.ElementAt != nullptr)
            {
                core::ObjectRef element;
                access.ElementAt(element, container, index);
                if (!element.IsNull())
                    value = core::Variant::FromMember(element.Object(), access.elementType, owner);
            }
            return value;
        }

        // One entry point serves the whole accessor family that BindArrayAccessors declares, and
        // record.kind picks the operation. The return form in each case has to match that
        // declaration: an address for plain elements, a value for the others.
        void ArrayThunk(as::asIScriptGeneric* generic)
        {
            BindingRecord& record = RecordOf(generic);
            SelfBinding self(generic, record.type);
            if (self.Gone())
                return;
            const core::PropertyInfo& property = *record.property;
            const core::ElementAccess& access = *property.type->elements;
            const core::TypeInfo* element = access.elementType;
            core::ObjectRef container(property.Address != nullptr ? property.Address(self.Object()) : nullptr, property.type);
            // A property without an address gives a null container, which counts as empty. The
            // count is read once, before any change, and the add case relies on that.
            const u64 count = container.IsNull() || access.Count == nullptr ? 0 : access.Count(container);
            const bool plainElements = IsPlainValueType(element);
            switch (record.kind)
            {
            case BindingKind::ArrayCount: generic->SetReturnDWord(asDWORD(count)); break;
            case BindingKind::ArrayAt:
            {
                const u64 index = generic->GetArgDWord(0);
                // With 3 elements and index 9, plain elements ask for min(9, 3) = 3, which is not
                // below 3, so "index out of range" is raised. Other elements give an empty value
                // for the same index and raise nothing.
                if (plainElements)
                    ElementByReference(generic, access, container, std::min(index, count));
                else
                    SetReturnValue(generic, index < count ? ReadElement(access, container, index, self.Self()) : core::Variant());
                break;
            }
            case BindingKind::ArrayAdd:
            {
                // The cap is tested before the insertion, so a container that already holds
                // kMaxScriptContainerElements stays as it is. This path raises and still sets a
                // return value of the declared form.
                if (count >= kMaxScriptContainerElements)
                {
                    if ((access.flags & core::kElementsCreatedByType) != 0)
                        ReleaseHandleArguments(generic);
                    const std::string text = std::string("'") + property.name + "_add' refused: it is over its cap";
                    Raise(text.c_str());
                    if (plainElements)
                        generic->SetReturnAddress(nullptr);
                    else
                        SetReturnValue(generic, core::Variant());
                    break;
                }
                core::ObjectRef added;
                // For these containers the script names the type to create, by its display name. A
                // name that matches no type derived from the element type leaves `derived` null,
                // nothing is inserted and the script gets an empty value with no exception.
                if ((access.flags & core::kElementsCreatedByType) != 0)
                {
                    core::Variant name = ArgumentToVariant(generic, 0, core::TypeInfoOf<core::WideString>());
                    ReleaseHandleArguments(generic);
                    const core::WideString* text = name.TryGet<core::WideString>();
                    const core::TypeInfo* derived = text != nullptr && element != nullptr
                                                        ? FindDerivedTypeByDisplayName(element, text->View())
                                                        : nullptr;
                    if (derived != nullptr && access.InsertNew != nullptr && !container.IsNull())
                    {
                        // Inserting at count appends: the old count is the position after the last
                        // element.
                        access.InsertNew(added, container, count, derived);
                        ++core::ReflectionEpoch();
                    }
                    if (added.IsNull())
                    {
                        SetReturnValue(generic, core::Variant());
                        break;
                    }
                }
                else
                {
                    if (access.InsertDefault != nullptr && !container.IsNull())
                    {
                        access.InsertDefault(added, container, count);
                        ++core::ReflectionEpoch();
                    }
                    // Nothing was added. Plain elements are declared to return a reference, so
                    // there is no empty value to give; count + 1 lies beyond the end even if the
                    // container had grown by one, and ElementByReference turns it into the
                    // exception.
                    if (added.IsNull())
                    {
                        if (plainElements)
                            ElementByReference(generic, access, container, count + 1);
                        else
                            SetReturnValue(generic, core::Variant());
                        break;
                    }
                }
                // count still holds the size from before the insertion, so it is now the index of
                // the new element: with 3 elements before, the new one is at 3.
                if (plainElements)
                    ElementByReference(generic, access, container, count);
                else
                    SetReturnValue(generic, ReadElement(access, container, count, self.Self()));
                break;
            }
            case BindingKind::ArrayRemoveAt:
                // The script's index is handed to the container's own RemoveAt unchanged, and the
                // epoch goes up after the call whatever it did. Without RemoveAt or a container
                // nothing happens.
                if (access.RemoveAt != nullptr && !container.IsNull())
                {
                    access.RemoveAt(container, generic->GetArgDWord(0));
                    ++core::ReflectionEpoch();
                }
                break;
            case BindingKind::ArrayMove:
                if (access.Move != nullptr && !container.IsNull())
                {
                    // The two script arguments are passed on in the order in which they were
                    // written.
                    access.Move(container, generic->GetArgDWord(0), generic->GetArgDWord(1));
                    ++core::ReflectionEpoch();
                }
                break;
            default: break;
            }
        }

        void BoxAddRefThunk(as::asIScriptGeneric* generic)
        {
            if (auto* box = static_cast<BoxedValue*>(generic->GetObject()))
                ++box->refCount;
        }

        void BoxReleaseThunk(as::asIScriptGeneric* generic) { BoxedValue::Release(static_cast<BoxedValue*>(generic->GetObject())); }

        // The handle seen as one of its type's bases: the same box, one reference more.
        void BoxUpcastThunk(as::asIScriptGeneric* generic)
        {
            // A null handle converts to null. The box keeps its value and with it the object's
            // real type; only the type the script sees changes.
            auto* box = static_cast<BoxedValue*>(generic->GetObject());
            if (box != nullptr)
                ++box->refCount;
            *static_cast<void**>(generic->GetAddressOfReturnLocation()) = box;
        }

        // Tells whether a Variant stands for an object kept elsewhere (referred to, computed by a
        // getter as in ReferenceTo, or a member of an owner) instead of a value of its own. For
        // such a value an assignment has to write into the object and not replace the Variant.
        bool DesignatesOutside(const core::Variant& value)
        {
            return value.RefersOutside() || value.HasGetter() || value.Owner() != nullptr;
        }

        void BoxAssignThunk(as::asIScriptGeneric* generic)
        {
            auto* target = static_cast<BoxedValue*>(generic->GetObject());
            auto* source = static_cast<BoxedValue*>(generic->GetArgAddress(0));
            // Set first so that each return below already answers with the left side. Assigning a
            // null, or a box to itself, changes nothing.
            generic->SetReturnAddress(target);
            if (target == nullptr || source == nullptr || target == source)
                return;
            // Both boxes own their values, so the Variant is simply replaced, and its type may
            // change with it.
            if (!DesignatesOutside(target->value) && !DesignatesOutside(source->value))
            {
                target->value = source->value;
                return;
            }
            // The source Variant is copied before anything is written. Two different boxes can
            // designate the same object or an owner and its member, and the copy keeps what the
            // source holds while the target changes.
            const core::Variant from = source->value;
            const core::ObjectRef to = target->value.AsObjectRef();
            const core::ObjectRef read = from.AsObjectRef();
            bool done = false;
            // Contents are written in place from here on, which needs the same type on both sides
            // and an object that exists on both.
            if (SameType(target->value.Type(), from.Type()) && !to.IsNull() && !read.IsNull())
            {
                // Which call does the work depends on who holds a value: a target that holds one
                // takes it from the source object, and otherwise a source that holds one stores
                // itself into the target object.
                if (target->value.HoldsValue())
                    done = target->value.AssignFrom(read.Object());
                else if (from.HoldsValue())
                    done = from.StoreInto(to.Object());
                else
                {
                    // Neither side holds a value of its own, so the source is first detached into
                    // a separate one and then stored. If the detached Variant holds no value, the
                    // assignment counts as not done.
                    core::Variant copy = DetachValue(from);
                    done = copy.HoldsValue() && copy.StoreInto(to.Object());
                }
            }
            // All the ways of not copying end here with the same text: differing types, a missing
            // object on either side and a store that did not succeed.
            if (!done)
                Raise(kObjectGone);
        }

        void IsValidThunk(as::asIScriptGeneric* generic)
        {
            auto* box = static_cast<BoxedValue*>(generic->GetObject());
            // Answers false for a vanished object instead of raising, so a script can ask before
            // it uses a handle.
            generic->SetReturnByte(box != nullptr && !box->value.AsObjectRef().IsNull() ? 1 : 0);
        }

        // Pairs a reflected operator kind with the method names AngelScript looks for. A null
        // compound name means the operator has no assigning form, as for negation and equality.
        struct OperatorName
        {
            core::OperatorKind kind;
            const char* method;
            const char* compound;
        };

        constexpr OperatorName kOperators[] = {
            {core::OperatorKind::Add, "opAdd", "opAddAssign"}, {core::OperatorKind::Sub, "opSub", "opSubAssign"},
            {core::OperatorKind::Mul, "opMul", "opMulAssign"}, {core::OperatorKind::Div, "opDiv", "opDivAssign"},
            {core::OperatorKind::Neg, "opNeg", nullptr},       {core::OperatorKind::Equals, "opEquals", nullptr},
        };
    } // namespace

    // ---- classification

    namespace
    {
        // Indexed by script type id: null, then bool to double.
        struct PrimitiveTable
        {
            // The order is that of the library's type ids, so i32 is at index 4 (asTYPEID_INT32)
            // and f64 at 11. An entry out of place would have arguments read as the wrong type.
            // Strings are missing on purpose of the indexing: "string" is a primitive by name but
            // has no id in this range.
            const core::TypeInfo* types[as::asTYPEID_DOUBLE + 1] = {
                nullptr,
                core::TypeInfoOf<bool>(),
                core::TypeInfoOf<i8>(),
                core::TypeInfoOf<i16>(),
                core::TypeInfoOf<i32>(),
                core::TypeInfoOf<i64>(),
                core::TypeInfoOf<u8>(),
                core::TypeInfoOf<u16>(),
                core::TypeInfoOf<u32>(),
                core::TypeInfoOf<u64>(),
                core::TypeInfoOf<f32>(),
                core::TypeInfoOf<f64>(),
            };
        };

        const PrimitiveTable& Primitives()
        {
            static const PrimitiveTable table;
            return table;
        }
    } // namespace

    const core::TypeInfo* PrimitiveTypeOf(int typeId)
    {
        // Id 0 (void) and the ids of object types fall outside the range and give null, so an
        // unset id of 0 in a record is harmless.
        return typeId >= as::asTYPEID_BOOL && typeId <= as::asTYPEID_DOUBLE ? Primitives().types[typeId] : nullptr;
    }

    int PrimitiveIdOf(const core::TypeInfo* type)
    {
        if (type == nullptr)
            return 0;
        const PrimitiveTable& table = Primitives();
        // Compares addresses only, unlike PrimitiveName. A type found here by no entry gives 0,
        // which the records use for "not a number", and its values then go through the converting
        // path. Strings end up there too. The ids reach 11 at most, so callers can keep them in a
        // u8.
        for (int id = as::asTYPEID_BOOL; id <= as::asTYPEID_DOUBLE; ++id)
            if (table.types[id] == type)
                return id;
        return 0;
    }

    bool IsPrimitive(const core::TypeInfo* type) { return PrimitiveName(type) != nullptr; }
    // An enumeration that lists no constants does not count as an enum here.
    bool IsEnumType(const core::TypeInfo* type) { return type != nullptr && type->enumValueCount > 0; }
    bool IsArrayType(const core::TypeInfo* type) { return type != nullptr && type->elements != nullptr; }

    bool IsPlainValueType(const core::TypeInfo* type)
    {
        // Such a type lives directly in script memory and is moved by copying bytes, which is why
        // it must be trivially copyable. Components, arrays and enums are handled in other ways.
        // The limit of 256 bytes is also the size of the aligned buffer in SelfBinding.
        return type != nullptr && type->isTriviallyCopyable && !type->isComponent && type->ops != nullptr &&
               type->elements == nullptr && type->enumValueCount == 0 && type->size > 0 && type->size <= 256 &&
               !IsPrimitive(type);
    }

    void Raise(const char* text)
    {
        // Outside a running script this does nothing. The second argument lets a script's own try
        // and catch handle the exception. The calling native function carries on after it, so it
        // still has to return by itself.
        if (as::asIScriptContext* context = as::asGetActiveContext())
            context->SetException(text, true);
    }

    // ---- the backend's binding

    void AngelBackend::AddType(const core::TypeInfo* type)
    {
        // A null type or one added before is ignored, which keeps the list free of duplicates and
        // lets callers offer a type repeatedly.
        if (type == nullptr || std::find(m_types.begin(), m_types.end(), type) != m_types.end())
            return;
        m_types.push_back(type);
        // Once the surface is bound, a new type is bound at once.
        if (m_bound)
            BindPendingTypes();
    }

    bool AngelBackend::IsIdentifierToken(const char* text) const
    {
        if (!IsScriptIdentifier(text))
            return false;
        asUINT length = 0;
        usize size = std::strlen(text);
        // The engine's own tokenizer has the last word: a keyword such as "class" looks like an
        // identifier but comes back as another token class. The length must match as well, so that
        // a text that merely begins with an identifier is refused.
        return m_engine->ParseToken(text, size, &length) == as::asTC_IDENTIFIER && length == size;
    }

    bool AngelBackend::TypeNameFree(const char* name) const
    {
        // "array" is kept back without asking the engine, since ScriptTypeText writes array<...>
        // and needs that name to mean the script array. The lookup starts from the default
        // namespace, which has to be the global one at this point.
        return std::strcmp(name, "array") != 0 && m_engine->GetTypeInfoByName(name) == nullptr;
    }

    const core::TypeInfo* AngelBackend::FindBoundType(int typeId) const
    {
        // The two handle bits are removed first, so that T, T@ and const T@ all lead to the one
        // entry stored under the plain id.
        const auto found = m_byTypeId.find(typeId & ~(as::asTYPEID_OBJHANDLE | as::asTYPEID_HANDLETOCONST));
        return found != m_byTypeId.end() ? found->second : nullptr;
    }

    int AngelBackend::TypeIdOf(const core::TypeInfo* type) const
    {
        // Returns 0 for a type that was not declared, and the binding treats that as "cannot be
        // mentioned in a declaration". Enums are found here too, since DeclareEnum adds them to
        // the same list.
        for (const BoundType& bound : m_declared)
            if (SameType(bound.type, type))
                return bound.typeId;
        return 0;
    }

    // Writes a type as it appears in a declaration, in one form for parameters and one for results
    // and properties. A string is "const string &in" or "string", an array of f32 is "const
    // array<float> &in" or "array<float>@", and a boxed type is "T@" in both. False means the type
    // has no text, and the member that mentions it is left out; `out` is then unchanged.
    bool AngelBackend::ScriptTypeText(const core::TypeInfo* type, bool parameterForm, std::string& out) const
    {
        if (type == nullptr)
            return false;
        if (IsDelegateType(type))
        {
            // Any function handle is accepted; a delegate handed back is typed by its shape.
            out = parameterForm ? "?&in" : "ScriptDelegate@";
            return true;
        }
        if (IsVariantType(type))
        {
            // A Variant can be taken from a script but has no script type to be returned as, so a
            // method that returns one gets no declaration.
            if (!parameterForm)
                return false;
            out = "?&in";
            return true;
        }
        if (const char* name = PrimitiveName(type))
        {
            out = parameterForm && std::strcmp(name, "string") == 0 ? "const string &in" : name;
            return true;
        }
        if (IsArrayType(type))
        {
            std::string element;
            // The element is written in its result form even inside a parameter, because it is
            // part of the type name: an array of a boxed type T reads array<T@>.
            if (type->elements->elementType == nullptr || !ScriptTypeText(type->elements->elementType, false, element))
                return false;
            out = parameterForm ? "const array<" + element + "> &in" : "array<" + element + ">@";
            return true;
        }
        // This is why types are declared before any members are bound: a type that comes later in
        // the list would otherwise have no text yet.
        if (TypeIdOf(type) == 0)
            return false;
        const std::string name = ScriptNameOf(*type);
        if (IsEnumType(type))
            out = name;
        else if (IsPlainValueType(type))
            out = parameterForm ? "const " + name + " &in" : name;
        else
            out = name + "@";
        return true;
    }

    bool AngelBackend::ParameterList(const core::ParamInfo* params, u32 count, std::string& out) const
    {
        // After a false return `out` can hold the parameters done so far, so it must not be used.
        // Two parameters give, for example, "int, const string &in".
        out.clear();
        for (u32 i = 0; i < count; ++i)
        {
            std::string text;
            if (params[i].type == nullptr || !ScriptTypeText(params[i].type(), true, text))
                return false;
            out += (i == 0 ? "" : ", ") + text;
        }
        return true;
    }

    bool AngelBackend::CheckNativeArity(const char* owner, const char* member, u32 count) const
    {
        // kMaxCallArguments is the room in the argument buffers of the thunks, so a member with
        // more parameters is left out at binding time and logged, while binding goes on with the
        // rest.
        if (count <= kMaxCallArguments)
            return true;
        core::Log(core::LogLevel::Error, "Script", "AngelScript: {}.{} takes {} parameters, more than the {} a call carries; not bound",
                  owner, member, count, u32(kMaxCallArguments));
        return false;
    }

    namespace
    {
        void NoteNumberIds(BindingRecord& record, const core::ParamInfo* params, u32 count)
        {
            // Stores 0 for whatever is not a number, strings included, and ArgumentList::Convert
            // then takes the general way for that argument. The second bound protects the record's
            // fixed array.
            for (u32 i = 0; i < count && i < kMaxCallArguments; ++i)
                record.paramIds[i] = u8(PrimitiveIdOf(params[i].type != nullptr ? params[i].type() : nullptr));
        }
    } // namespace

    namespace
    {
        // The typed entry serves a method whose declared parameters are all its own number types
        // (read in place, as the boxed path reads them) and whose result is none or a number.
        bool TakesNumbersOnly(BindingRecord& record, const core::MethodInfo& method)
        {
            // Reads resultId and paramIds, so it has to run after both were filled in. It also
            // writes argDwords and resultBytes into the record; these are meaningful only when it
            // returns true.
            if (method.InvokeNumbers == nullptr || method.paramCount > kMaxCallArguments)
                return false;
            const core::TypeInfo* result = method.resultType != nullptr ? method.resultType() : nullptr;
            // The result must be exactly the type behind its id, as CallNumbers copies its bytes
            // into the return location without converting them.
            if (result != nullptr && (record.resultId == 0 || PrimitiveTypeOf(record.resultId) != result || result->size > 8))
                return false;
            // A number takes one argument dword, an eight-byte one two.
            u32 offset = 0;
            for (u32 i = 0; i < method.paramCount; ++i)
            {
                const core::TypeInfo* type = PrimitiveTypeOf(record.paramIds[i]);
                if (record.paramIds[i] == 0 || type == nullptr || type->size > 8)
                    return false;
                // Parameters (int, double, float) give offsets 0, 1 and 3. With 16 arguments of
                // two dwords each the last one starts at 30, well within a u8.
                record.argDwords[i] = u8(offset);
                offset += type->size > 4 ? 2 : 1;
            }
            record.resultBytes = u8(result != nullptr ? result->size : 0);
            return true;
        }
    } // namespace

    BindingRecord* AngelBackend::MakeRecord(BindingKind kind, const core::TypeInfo* type)
    {
        // The library keeps the returned pointer for as long as the function is registered, so a
        // record must not move or be removed while the engine lives. A record whose registration
        // is refused afterwards simply stays unused in the list.
        BindingRecord& record = m_records.emplace_back();
        record.kind = kind;
        record.backend = this;
        record.type = type;
        return &record;
    }

    void AngelBackend::BindPendingTypes()
    {
        if (m_bindingStopped)
            return;
        // Only the types added since the last completed run are handled: with 40 bound and 3
        // added, first is 40 and end is 43. Both are fixed before anything is declared.
        const usize first = m_boundTypes;
        const usize end = m_types.size();
        if (!m_bound)
        {
            // The surface's script names are checked once, before anything is declared; a collision
            // is reported and binding goes on (the later name is left out).
            std::vector<const core::TypeInfo*> named;
            for (const core::TypeInfo* type : m_types)
                if (IsScriptIdentifier(ScriptNameOf(*type)))
                    named.push_back(type);
            const core::Span<const core::TypeInfo* const> surface(named.data(), named.size());
            script::ValidateScriptMethodNames(surface);
            script::ValidateScriptTypeNames(surface);
        }
        m_bound = true;
        // Each type's members take the longest: the gate is asked before each, and a stop leaves
        // the rest unbound for good (the backend is only released then).
        auto open = [this] {
            // A stop is final: once the flag is set the gate is not asked again. Without a gate,
            // binding is never stopped.
            m_bindingStopped = m_bindingStopped || (m_bindingGate && !m_bindingGate());
            return !m_bindingStopped;
        };
        // The passes must keep this order. All types are declared first, then the enums that
        // members mention, and only then the members, whose declarations may name any of them in
        // whatever order the types were added.
        for (usize i = first; i < end && open(); ++i)
            DeclareType(m_types[i]);
        for (usize i = first; i < end && !m_bindingStopped; ++i)
            DeclareMemberEnums(m_types[i]);
        for (usize i = first; i < end && open(); ++i)
            BindMembers(m_types[i]);
        // m_boundTypes stays where it was, and because the flag remains set, later calls return at
        // the top.
        if (m_bindingStopped)
            return;
        m_boundTypes = end;
        DeclareDelegateShapes();
    }

    void AngelBackend::DeclareType(const core::TypeInfo* type)
    {
        // Types without a usable name, and primitives, which the script language already has, are
        // passed over silently.
        const char* name = ScriptNameOf(*type);
        if (!IsIdentifierToken(name) || IsPrimitive(type))
            return;
        if (IsEnumType(type))
        {
            DeclareEnum(type);
            return;
        }
        // Arrays, Variants and delegates are written through texts of their own in ScriptTypeText,
        // so they need no declared type.
        if (IsArrayType(type) || IsVariantType(type) || IsDelegateType(type) || TypeIdOf(type) != 0)
            return;
        if (!TypeNameFree(name))
        {
            core::Log(core::LogLevel::Debug, "Script", "AngelScript: could not declare reflected type '{}' ({})", name,
                      i32(as::asALREADY_REGISTERED));
            return;
        }
        int result;
        if (IsPlainValueType(type))
        {
            // Registered as plain data, the value is copied by its bytes and needs no destructor
            // or assignment from the binding; constructors are added in BindMembers. Where an
            // alignment above 8 is not met by the script's memory, SelfBinding works on an aligned
            // copy.
            asDWORD flags = as::asOBJ_VALUE | as::asOBJ_POD | as::asOBJ_APP_CLASS;
            if (type->alignment >= 8)
                flags |= as::asOBJ_APP_CLASS_ALIGN8;
            result = m_engine->RegisterObjectType(name, int(type->size), flags);
        }
        else
            result = m_engine->RegisterObjectType(name, 0, as::asOBJ_REF);
        if (result < 0)
        {
            core::Log(core::LogLevel::Debug, "Script", "AngelScript: could not declare reflected type '{}' ({})", name, result);
            return;
        }
        // A successful registration returns the type id. The two containers answer opposite
        // questions, type to id and id to type, and have to be filled together.
        m_declared.push_back(BoundType{type, result});
        m_byTypeId[result] = type;
    }

    void AngelBackend::DeclareEnum(const core::TypeInfo* type)
    {
        // An enum can arrive here both as a type of the surface and through the members that use
        // it, so a repeated call must do nothing.
        if (TypeIdOf(type) != 0)
            return;
        const char* name = ScriptNameOf(*type);
        if (!IsIdentifierToken(name) || !TypeNameFree(name))
        {
            core::Log(core::LogLevel::Debug, "Script", "AngelScript: could not declare enum '{}' ({})", name,
                      i32(as::asINVALID_NAME));
            return;
        }
        const int result = m_engine->RegisterEnum(name);
        if (result < 0)
        {
            core::Log(core::LogLevel::Debug, "Script", "AngelScript: could not declare enum '{}' ({})", name, result);
            return;
        }
        std::vector<std::string> values;
        for (u32 i = 0; i < type->enumValueCount; ++i)
        {
            // A constant wider than 32 bits is cut down below: 4294967295 becomes -1. A constant
            // whose name is no identifier or was already used is dropped, so the first of two
            // equal names wins, and the rest of the enum is still declared.
            const core::EnumValue& value = type->enumValues[i];
            if (!IsIdentifierToken(value.name) || std::find(values.begin(), values.end(), value.name) != values.end())
                continue;
            values.push_back(value.name);
            // int32 enums: the low 32 bits of the constant.
            m_engine->RegisterEnumValue(name, value.name, int(i32(u32(u64(value.value)))));
        }
        m_declared.push_back(BoundType{type, result});
        m_byTypeId[result] = type;
    }

    void AngelBackend::DeclareMemberEnums(const core::TypeInfo* type)
    {
        // Finds enums that were not added as types themselves but are used by a property, a
        // parameter or a result. Declared here, they have a script text by the time the members
        // are bound. Only the type's own members are looked at, not those of its bases.
        auto declare = [this](const core::TypeInfo* member) {
            if (IsEnumType(member))
                DeclareEnum(member);
        };
        for (u32 i = 0; i < type->propertyCount; ++i)
            declare(type->properties[i].type);
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            const core::MethodInfo& method = type->methods[i];
            for (u32 p = 0; p < method.paramCount; ++p)
                declare(method.params[p].type != nullptr ? method.params[p].type() : nullptr);
            if (method.resultType != nullptr)
                declare(method.resultType());
        }
        for (u32 i = 0; i < type->constructorCount; ++i)
        {
            const core::ConstructorInfo& constructor = type->constructors[i];
            for (u32 p = 0; p < constructor.paramCount; ++p)
                declare(constructor.params[p].type != nullptr ? constructor.params[p].type() : nullptr);
        }
    }

    bool AngelBackend::RegisterObjectMethod(const std::string& type, const std::string& declaration, const std::string& signature,
                                            as::asGENFUNC_t function, BindingRecord* record, std::vector<std::string>& signatures)
    {
        // The signature leaves out the return type, so two methods that differ in nothing else
        // count as one and the first stays. It is recorded only after a successful registration,
        // so a refused method does not block a later one with the same signature.
        if (std::find(signatures.begin(), signatures.end(), signature) != signatures.end())
            return false;
        const int result = m_engine->RegisterObjectMethod(type.c_str(), declaration.c_str(), as::asFUNCTION(function),
                                                          as::asCALL_GENERIC, record);
        if (result < 0)
            return false;
        signatures.push_back(signature);
        return true;
    }

    void AngelBackend::BindMembers(const core::TypeInfo* type)
    {
        // Enums have no members to bind, and a type that was not declared has no script name to
        // attach them to.
        if (IsEnumType(type) || TypeIdOf(type) == 0)
            return;
        const std::string name = ScriptNameOf(*type);
        // Instance and static functions are tracked apart, since they are declared in different
        // places and may share a signature. The instance list also holds keys such as
        // "constructor(int)" and "property x".
        std::vector<std::string> signatures;
        std::vector<std::string> staticSignatures;
        const bool plain = IsPlainValueType(type);

        // Construction.
        bool defaultConstructor = false;
        if (!plain)
        {
            m_engine->RegisterObjectBehaviour(name.c_str(), as::asBEHAVE_ADDREF, "void f()", as::asFUNCTION(BoxAddRefThunk),
                                              as::asCALL_GENERIC);
            m_engine->RegisterObjectBehaviour(name.c_str(), as::asBEHAVE_RELEASE, "void f()", as::asFUNCTION(BoxReleaseThunk),
                                              as::asCALL_GENERIC);
            RegisterObjectMethod(name, name + "& opAssign(const " + name + "&in)", "opAssign(" + name + ")", &BoxAssignThunk,
                                 nullptr, signatures);
            // A handle converts to the handle of each declared base (TweenParallel@ to TweenGroup@),
            // so that whatever takes the base takes the derived, as in the other languages.
            for (const core::TypeInfo* base = type->base; base != nullptr; base = base->base)
            {
                // A base without a script type is skipped but the walk goes on, so a base further
                // up still gets its conversion.
                if (TypeIdOf(base) == 0 || IsEnumType(base) || IsPlainValueType(base))
                    continue;
                const std::string baseName = ScriptNameOf(*base);
                // Both forms are needed so that a handle to a const object converts as well, and
                // to a const handle.
                m_engine->RegisterObjectMethod(name.c_str(), (baseName + "@ opImplCast()").c_str(), as::asFUNCTION(BoxUpcastThunk),
                                               as::asCALL_GENERIC);
                m_engine->RegisterObjectMethod(name.c_str(), ("const " + baseName + "@ opImplCast() const").c_str(),
                                               as::asFUNCTION(BoxUpcastThunk), as::asCALL_GENERIC);
            }
        }
        for (u32 i = 0; i < type->constructorCount; ++i)
        {
            const core::ConstructorInfo& constructor = type->constructors[i];
            std::string params;
            if (!CheckNativeArity(name.c_str(), "constructor", constructor.paramCount) ||
                !ParameterList(constructor.params, constructor.paramCount, params))
                continue;
            const std::string signature = "constructor(" + params + ")";
            // Checked by hand because behaviours are not registered through RegisterObjectMethod,
            // which does this for methods.
            if (std::find(signatures.begin(), signatures.end(), signature) != signatures.end())
                continue;
            // A plain value is constructed in memory the script already has, while a boxed type is
            // made by a factory that returns a new handle. Both use the same parameter text.
            BindingRecord* record = MakeRecord(plain ? BindingKind::ValueConstruct : BindingKind::Factory, type);
            record->constructor = &constructor;
            record->releasesHandles = CarriesHandles(constructor.params, constructor.paramCount);
            NoteNumberIds(*record, constructor.params, constructor.paramCount);
            int result;
            if (plain)
                result = m_engine->RegisterObjectBehaviour(name.c_str(), as::asBEHAVE_CONSTRUCT, ("void f(" + params + ")").c_str(),
                                                           as::asFUNCTION(ValueConstructThunk), as::asCALL_GENERIC, record);
            else
                result = m_engine->RegisterObjectBehaviour(name.c_str(), as::asBEHAVE_FACTORY,
                                                           (name + "@ f(" + params + ")").c_str(), as::asFUNCTION(FactoryThunk),
                                                           as::asCALL_GENERIC, record);
            if (result >= 0)
            {
                signatures.push_back(signature);
                // Counts only when the registration succeeded, so a value type whose parameterless
                // constructor was refused still gets the zero-filling one below.
                defaultConstructor = defaultConstructor || constructor.paramCount == 0;
            }
        }
        if (plain && !defaultConstructor)
        {
            // No constructor is put into this record, and ValueConstructThunk takes that as the
            // order to zero the bytes.
            BindingRecord* record = MakeRecord(BindingKind::ValueConstruct, type);
            m_engine->RegisterObjectBehaviour(name.c_str(), as::asBEHAVE_CONSTRUCT, "void f()", as::asFUNCTION(ValueConstructThunk),
                                              as::asCALL_GENERIC, record);
        }

        // Properties, the most derived first.
        std::vector<std::string> propertyNames;
        for (const core::TypeInfo* walk = type; walk != nullptr; walk = walk->base)
            for (u32 i = 0; i < walk->propertyCount; ++i)
            {
                const core::PropertyInfo& property = walk->properties[i];
                if (property.name == nullptr ||
                    std::find(propertyNames.begin(), propertyNames.end(), property.name) != propertyNames.end())
                    continue;
                // The name is noted before it is known whether the property can be bound. A base
                // property of the same name is then never shown in place of the derived one, even
                // if the derived one is left out.
                propertyNames.push_back(property.name);
                if (IsIdentifierToken(property.name))
                    BindProperty(type, name, property, signatures);
            }

        // Methods: the type's own, then its bases' instance methods.
        for (const core::TypeInfo* walk = type; walk != nullptr; walk = walk->base)
            for (u32 i = 0; i < walk->methodCount; ++i)
            {
                const core::MethodInfo& method = walk->methods[i];
                // Static methods of a base are bound with the base, in its namespace, and are not
                // repeated here. For instance methods the type's own signatures are recorded
                // first, so an override wins over the base method.
                if (walk != type && method.isStatic)
                    continue;
                BindMethod(type, name, method, signatures, staticSignatures);
            }

        // Added last, so that a reflected isValid() without parameters keeps its place. Plain
        // values always exist and do not get it.
        if (!plain)
            RegisterObjectMethod(name, "bool isValid()", "isValid()", &IsValidThunk, nullptr, signatures);
    }

    void AngelBackend::BindProperty(const core::TypeInfo* owner, const std::string& name, const core::PropertyInfo& property,
                                    std::vector<std::string>& signatures)
    {
        const core::TypeInfo* type = property.type;
        if (type == nullptr)
            return;
        const std::string member = property.name;
        // A read-only property is kept from the in-place way below, where the script could write
        // the bytes directly. It gets a getter and no setter.
        const bool readOnly = (property.flags & core::kPropertyReadOnly) != 0;
        // A field of a plain value reached in place.
        if (IsPlainValueType(owner) && owner->size <= 512 && !readOnly && property.Address != nullptr &&
            ((IsPrimitive(type) && std::strcmp(PrimitiveName(type), "string") != 0) || IsPlainValueType(type)))
        {
            alignas(16) unsigned char zeros[512] = {};
            auto* address = static_cast<unsigned char*>(property.Address(core::ObjectRef(zeros, owner)));
            const std::ptrdiff_t offset = address - zeros;
            std::string text;
            // The range check refuses an accessor that answers with memory outside the owner. In
            // that case, or if the registration fails, the property goes on to the accessor
            // functions below.
            if (address != nullptr && offset >= 0 && u64(offset) + type->size <= owner->size && ScriptTypeText(type, false, text) &&
                std::find(signatures.begin(), signatures.end(), "property " + member) == signatures.end())
            {
                if (m_engine->RegisterObjectProperty(name.c_str(), (text + " " + member).c_str(), int(offset)) >= 0)
                {
                    signatures.push_back("property " + member);
                    return;
                }
            }
        }
        // Members kept inside the owner are reached in place: arrays through a set of functions,
        // other types through a handle that refers into the owner. Neither gets a setter, since
        // the script changes the contents and does not replace the member.
        if ((property.flags & core::kPropertyStoredInOwner) != 0 && !IsPlainValueType(type))
        {
            if (IsArrayType(type))
                BindArrayAccessors(owner, name, property, signatures);
            else
            {
                std::string text;
                if (ScriptTypeText(type, false, text))
                {
                    BindingRecord* record = MakeRecord(BindingKind::EmbeddedObject, owner);
                    record->property = &property;
                    RegisterObjectMethod(name, text + " get_" + member + "() property", "get_" + member + "()",
                                         &EmbeddedObjectThunk, record, signatures);
                }
            }
            return;
        }
        std::string text;
        // An enumeration property reads and writes as its underlying int: AngelScript converts no
        // number to an enum implicitly and wants both accessors of one type, so `light.type = 2`
        // compiles only this way. Named constants still convert, and the setter's checks decide.
        const bool asInt = IsEnumType(type);
        if (asInt ? (text = "int", true) : ScriptTypeText(type, false, text))
        {
            BindingRecord* record = MakeRecord(BindingKind::PropertyGet, owner);
            record->property = &property;
            RegisterObjectMethod(name, text + " get_" + member + "() property", "get_" + member + "()", &PropertyGetThunk, record,
                                 signatures);
        }
        // The text is made again because the parameter form can differ: a string property has
        // "string get_name()" and "void set_name(const string &in)". A property without a setter
        // function stays readable.
        if (!readOnly && property.Set != nullptr && (asInt ? (text = "int", true) : ScriptTypeText(type, true, text)))
        {
            BindingRecord* record = MakeRecord(BindingKind::PropertySet, owner);
            record->property = &property;
            RegisterObjectMethod(name, "void set_" + member + "(" + text + ") property", "set_" + member + "(" + text + ")",
                                 &PropertySetThunk, record, signatures);
        }
    }

    void AngelBackend::BindArrayAccessors(const core::TypeInfo* owner, const std::string& name, const core::PropertyInfo& property,
                                          std::vector<std::string>& signatures)
    {
        // A property named points becomes points_count(), points_at(uint), points_add(),
        // points_removeAt(uint) and points_move(uint, uint). If the element type has no script
        // text, the two functions that return an element are left out and the other three stay.
        const core::ElementAccess& access = *property.type->elements;
        const std::string member = property.name;
        std::string element;
        const bool hasElement = access.elementType != nullptr && ScriptTypeText(access.elementType, false, element);
        // The "&" lets a script change a plain element where it is stored. It must go with the
        // same test in ArrayThunk, which returns an address for these elements and a value for the
        // rest.
        if (hasElement && IsPlainValueType(access.elementType))
            element += "&";
        auto add = [&](BindingKind kind, const std::string& declaration, const std::string& signature) {
            BindingRecord* record = MakeRecord(kind, owner);
            record->property = &property;
            RegisterObjectMethod(name, declaration, signature, &ArrayThunk, record, signatures);
        };
        add(BindingKind::ArrayCount, "uint " + member + "_count()", member + "_count()");
        if (hasElement)
        {
            add(BindingKind::ArrayAt, element + " " + member + "_at(uint)", member + "_at(uint)");
            // The flag decides the declaration here and the reading of the argument in ArrayThunk,
            // so the two have to test the same one.
            if ((access.flags & core::kElementsCreatedByType) != 0)
                add(BindingKind::ArrayAdd, element + " " + member + "_add(const string &in)", member + "_add(string)");
            else
                add(BindingKind::ArrayAdd, element + " " + member + "_add()", member + "_add()");
        }
        add(BindingKind::ArrayRemoveAt, "void " + member + "_removeAt(uint)", member + "_removeAt(uint)");
        add(BindingKind::ArrayMove, "void " + member + "_move(uint, uint)", member + "_move(uint, uint)");
    }

    void AngelBackend::BindMethod(const core::TypeInfo* owner, const std::string& name, const core::MethodInfo& method,
                                  std::vector<std::string>& signatures, std::vector<std::string>& staticSignatures)
    {
        if (method.Invoke == nullptr || !IsIdentifierToken(method.name))
            return;
        const char* scriptName = MethodScriptName(method);
        std::string result = "void";
        std::string params;
        // `result` stays "void" when the method declares no result type. One parameter or result
        // without a script text leaves the whole method out.
        const bool bindable = IsIdentifierToken(scriptName) && CheckNativeArity(name.c_str(), method.name, method.paramCount) &&
                              (method.resultType == nullptr || ScriptTypeText(method.resultType(), false, result)) &&
                              ParameterList(method.params, method.paramCount, params);
        if (bindable)
        {
            const std::string declaration = result + " " + scriptName + "(" + params + ")";
            const std::string signature = std::string(scriptName) + "(" + params + ")";
            std::vector<std::string>& list = method.isStatic ? staticSignatures : signatures;
            if (std::find(list.begin(), list.end(), signature) == list.end())
            {
                BindingRecord* record = MakeRecord(BindingKind::Method, owner);
                record->method = &method;
                record->releasesHandles = CarriesHandles(method.params, method.paramCount);
                NoteNumberIds(*record, method.params, method.paramCount);
                record->resultId = u8(PrimitiveIdOf(method.resultType != nullptr ? method.resultType() : nullptr));
                // Has to follow the two steps above it, because the test works on the number ids
                // they stored.
                record->numbersOnly = TakesNumbersOnly(*record, method);
                if (method.isStatic)
                {
                    // Static functions live in the namespace named after their type: T::name().
                    m_engine->SetDefaultNamespace(name.c_str());
                    // Asked in the type's namespace, so a function already declared there is found
                    // before the library would have to refuse it.
                    if (m_engine->GetGlobalFunctionByDecl(declaration.c_str()) == nullptr &&
                        m_engine->RegisterGlobalFunction(declaration.c_str(), as::asFUNCTION(MethodThunk), as::asCALL_GENERIC,
                                                         record) >= 0)
                        list.push_back(signature);
                    // Back to the global namespace whether or not the function was registered;
                    // types and methods bound after this are looked up and declared by their plain
                    // names.
                    m_engine->SetDefaultNamespace("");
                }
                else
                    RegisterObjectMethod(name, declaration, signature, &MethodThunk, record, signatures);
            }
        }
        // Tried even when the method itself could not be declared. A static operator function that
        // could is available both as T::name(a, b) and as the operator.
        BindOperator(owner, name, method, signatures);
    }

    void AngelBackend::BindOperator(const core::TypeInfo* owner, const std::string& name, const core::MethodInfo& method,
                                    std::vector<std::string>& signatures)
    {
        const OperatorName* op = nullptr;
        for (const OperatorName& candidate : kOperators)
            if (candidate.kind == method.operatorKind)
                op = &candidate;
        const bool unary = method.operatorKind == core::OperatorKind::Neg;
        // The script calls an operator on its left side, so the first parameter must be the owner
        // itself. A function taking (float, T) therefore gives T no operator, while (T, float)
        // does.
        if (op == nullptr || !method.isStatic || method.paramCount != (unary ? 1u : 2u) || method.params[0].type == nullptr ||
            !SameType(method.params[0].type(), owner) || method.resultType == nullptr)
            return;
        const core::TypeInfo* resultType = method.resultType();
        std::string result;
        std::string right;
        if (!ScriptTypeText(resultType, false, result) ||
            (!unary && (method.params[1].type == nullptr || !ScriptTypeText(method.params[1].type(), true, right))))
            return;
        // No number ids or handle flag are noted, since OperatorThunk converts its one argument
        // the general way and releases handles without asking the record.
        BindingRecord* record = MakeRecord(BindingKind::Operator, owner);
        record->method = &method;
        RegisterObjectMethod(name, result + " " + op->method + "(" + right + ")", std::string(op->method) + "(" + right + ")",
                             &OperatorThunk, record, signatures);
        // The assigning form writes the result over the left side, so it needs a result of the
        // owner's type. A multiplication of two T that returns a float gets opMul but not
        // opMulAssign.
        if (op->compound != nullptr && SameType(resultType, owner))
        {
            BindingRecord* compound = MakeRecord(BindingKind::CompoundOperator, owner);
            compound->method = &method;
            RegisterObjectMethod(name, name + "& " + op->compound + "(" + right + ")", std::string(op->compound) + "(" + right + ")",
                                 &OperatorThunk, compound, signatures);
        }
    }
} // namespace script::angel

namespace script::angel
{
    namespace
    {
        // Swallows the messages of the trial build; a shape that fails is reported by the one log
        // line in DeclareDelegateShapes.
        class QuietSink final : public ScriptDiagnosticSink
        {
        public:
            void Report(const ScriptDiagnostic&) override {}
        };
    } // namespace

    void AngelBackend::DeclareDelegateShapes()
    {
        // A shape is first compiled in a scratch module, where a refusal costs nothing: one refused
        // registration would leave the engine refusing every later build.
        const core::Span<const core::WideString> shapes = ScriptDelegateSignatures();
        // The counter is a member, so a later call goes on with the shapes added since. A shape
        // that failed is counted too and is not tried again.
        for (; m_declaredShapes < shapes.Size(); ++m_declaredShapes)
        {
            const core::StringView shape = shapes[m_declaredShapes].View();
            const std::string text = Str(shape);
            // A shape text such as "void Handler(int)" becomes the one-line script "funcdef void
            // Handler(int);".
            const std::string source = "funcdef " + text + ";\n";
            as::asIScriptModule* scratch = m_engine->GetModule("__shape", as::asGM_ALWAYS_CREATE);
            QuietSink quiet;
            // The shapes are the engine's own declarations: the compile check is not asked.
            m_trustedBuild = true;
            const bool compiles = scratch != nullptr && Build(scratch, core::StringView(source.data(), source.size()), "__shape", {}, &quiet);
            // Reset straight after the trial build, so the builds that follow have the compile
            // check asked again.
            m_trustedBuild = false;
            // The scratch module goes before the shape is registered with the engine, so its own
            // funcdef of the same name no longer stands beside the new one.
            if (scratch != nullptr)
                DiscardModule(scratch);
            // The order of the two conditions matters: the engine is offered the shape only if the
            // trial build accepted it.
            if (!compiles || m_engine->RegisterFuncdef(text.c_str()) < 0)
                core::Log(core::LogLevel::Error, "Script", "the delegate shape '{}' did not declare", shape);
        }
    }
} // namespace script::angel
