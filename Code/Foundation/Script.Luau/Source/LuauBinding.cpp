// The reflected types in a state: per type a methods table, a metatable in the registry and a
// global class table, served by a few native closures that work through the reflection records at
// call time. Also the declaration text and the API description built from the same surface.

#include "LuauInternal.h"
#include "LuauProtect.h"

#include "Script/ReflectedValues.h"
#include "Script/RegisterTypes.h"

#include "Core/Math/Vector.h"
#include "Core/RTTI/TypeInfoImpl.h"

#include <cstdint>
#include <cstring>

namespace script
{
    namespace
    {
        constexpr const char* kGone = "the object is gone (destroyed, or a component no longer on its entity)";

        bool Same(const core::TypeInfo* a, const core::TypeInfo* b)
        {
            return a != nullptr && b != nullptr && (a == b || a->id == b->id);
        }

        const char* MethodScriptName(const core::MethodInfo& method)
        {
            return method.overloadedName != nullptr && method.overloadedName[0] != '\0' ? method.overloadedName
                                                                                       : method.name;
        }

        const core::TypeInfo* ParamType(const core::ParamInfo* params, u32 count, u32 index)
        {
            return index < count && params[index].type != nullptr ? params[index].type() : nullptr;
        }

        int Raise(lua_State* state, const char* message)
        {
            lua_pushstring(state, message);
            return lua_error(state);
        }

        template <class T>
        T* Upvalue(lua_State* state, int index)
        {
            return static_cast<T*>(lua_touserdata(state, lua_upvalueindex(index)));
        }

        bool IsOperatorOf(const core::TypeInfo* type, const core::MethodInfo& method)
        {
            if (method.operatorKind == core::OperatorKind::None || !method.isStatic)
                return false;
            const u32 params = method.operatorKind == core::OperatorKind::Neg ? 1 : 2;
            return method.paramCount == params && Same(ParamType(method.params, method.paramCount, 0), type);
        }

        const char* MetamethodOf(core::OperatorKind kind)
        {
            switch (kind)
            {
            case core::OperatorKind::Add: return "__add";
            case core::OperatorKind::Sub: return "__sub";
            case core::OperatorKind::Mul: return "__mul";
            case core::OperatorKind::Div: return "__div";
            case core::OperatorKind::Neg: return "__unm";
            case core::OperatorKind::Equals: return "__eq";
            default: return nullptr;
            }
        }

        const core::PropertyInfo* FindProperty(const core::TypeInfo* type, const char* name)
        {
            for (const core::TypeInfo* walk = type; walk != nullptr; walk = walk->base)
                for (u32 i = 0; i < walk->propertyCount; ++i)
                    if (walk->properties[i].name != nullptr && std::strcmp(walk->properties[i].name, name) == 0)
                        return &walk->properties[i];
            return nullptr;
        }

        bool IsContainer(const core::PropertyInfo& property)
        {
            return (property.flags & core::kPropertyCollection) != 0 && property.type != nullptr &&
                   property.type->elements != nullptr;
        }

        // The engine value at index 1 when it is of the type or derives from it.
        core::Variant* SelfOf(lua_State* state, const core::TypeInfo* type)
        {
            core::Variant* held = ToEngineValue(state, 1);
            return held != nullptr && core::IsA(held->Type(), type) ? held : nullptr;
        }

        // The engine object a method is called on (index 1), raising for anything else; null for a
        // static method. first becomes the index of the first argument.
        core::ObjectRef BindSelf(lua_State* state, const core::MethodInfo& method, const core::TypeInfo* type, int& first)
        {
            first = 1;
            if (method.isStatic)
                return core::ObjectRef();
            core::Variant* held = ToEngineValue(state, 1);
            if (held == nullptr || !core::IsA(held->Type(), type))
                Raise(state, held != nullptr ? "method called on a value of another type"
                                             : "method called without a bound self (use ':')");
            const core::ObjectRef self = held->AsObjectRef();
            if (self.IsNull())
                Raise(state, kGone);
            first = 2;
            return self;
        }

        // How a number method's closure reads an argument and pushes its result.
        enum class NumberKind : u8
        {
            Other, // an argument converted as Variant::FromNumber converts; a result pushed by PushVariant
            Bool,
            I32,
            F32,
            F64,
        };

        NumberKind NumberKindOf(const core::TypeInfo* type)
        {
            const KnownTypes& known = Known();
            return type == known.boolean  ? NumberKind::Bool
                   : type == known.i32Type ? NumberKind::I32
                   : type == known.f32Type ? NumberKind::F32
                   : type == known.f64Type ? NumberKind::F64
                                           : NumberKind::Other;
        }

        // The block a closure over a method with a typed entry owns (its second upvalue).
        // It copies what a call reads from the method record, so that the call touches one block.
        struct NumberBinding
        {
            static constexpr u32 kMaxParams = 16;
            bool (*invoke)(core::ObjectRef self, const void* const* args, void* result);
            LuauContext* context;
            const core::MethodInfo* method;
            const core::TypeInfo* type;
            const core::TypeInfo* resultType; // null for none
            u32 paramCount;
            bool isStatic;
            NumberKind result;
            NumberKind params[kMaxParams];
        };

        // The boxed form of a number of the given type at bytes: what the boxed call would have
        // returned. Empty for any other type.
        core::Variant NumberVariant(const core::TypeInfo* type, const void* bytes)
        {
            const KnownTypes& known = Known();
            const auto box = [bytes](auto zero) {
                std::memcpy(&zero, bytes, sizeof(zero));
                return core::Variant(zero);
            };
            if (type == known.boolean)
                return box(false);
            if (type == known.i8Type)
                return box(i8(0));
            if (type == known.i16Type)
                return box(i16(0));
            if (type == known.i32Type)
                return box(i32(0));
            if (type == known.i64Type)
                return box(i64(0));
            if (type == known.u8Type)
                return box(u8(0));
            if (type == known.u16Type)
                return box(u16(0));
            if (type == known.u32Type)
                return box(u32(0));
            if (type == known.u64Type)
                return box(u64(0));
            if (type == known.f32Type)
                return box(f32(0));
            if (type == known.f64Type)
                return box(f64(0));
            return core::Variant();
        }

        bool IsKnownNumber(const core::TypeInfo* type)
        {
            const u8 probe[8] = {};
            return !NumberVariant(type, probe).IsEmpty();
        }

        // Methods whose parameter and result records are the number types themselves get the typed
        // closure.
        bool TakesNumberBinding(const core::MethodInfo& method)
        {
            if (method.InvokeNumbers == nullptr || method.paramCount > NumberBinding::kMaxParams)
                return false;
            for (u32 i = 0; i < method.paramCount; ++i)
                if (method.params[i].type == nullptr || !IsKnownNumber(method.params[i].type()))
                    return false;
            return method.resultType == nullptr || IsKnownNumber(method.resultType());
        }

        // An argument for a number parameter the typed reads do not cover (a narrower or wider
        // integer, an inexact one for an int): converted as Variant::FromNumber converts. False when
        // the number does not become the parameter's type. Kept out of line so that the typed call
        // stays small.
        [[gnu::noinline]] bool ConvertNumber(lua_State* state, int index, const core::TypeInfo* expected, void* slot)
        {
            const f64 number = f64(lua_tonumber(state, index));
            i64 whole = 0;
            // NaN, infinities and numbers beyond 64 bits become no integer: the boxed path refuses them.
            if (IsIntegerType(expected) && !core::detail::TruncateFiniteToI64(number, whole))
                return false;
            const core::Variant converted = core::Variant::FromNumber(number, expected);
            if (converted.Type() != expected || expected->size > 8)
                return false;
            std::memcpy(slot, converted.Data(), expected->size);
            return true;
        }

        // A result the typed pushes do not cover, pushed as PushVariant pushes it.
        [[gnu::noinline]] void PushOtherNumber(lua_State* state, const NumberBinding& binding, const void* result)
        {
            if (binding.resultType != nullptr)
                PushVariant(*binding.context, state, NumberVariant(binding.resultType, result));
        }

        [[gnu::noinline, gnu::cold]] int RaiseFailed(lua_State* state, const core::MethodInfo& method)
        {
            return luaL_error(state, "'%s' failed", method.name);
        }

        int CallMethod(lua_State* state, const core::MethodInfo& method, LuauContext& context, const core::TypeInfo* type)
        {
            int first = 1;
            const core::ObjectRef self = BindSelf(state, method, type, first);
            const int top = lua_gettop(state);
            ArgumentList args(usize(top >= first ? top - first + 1 : 0));
            const KnownTypes& known = Known();
            for (int i = first; i <= top; ++i)
            {
                const core::TypeInfo* expected = ParamType(method.params, method.paramCount, u32(i - first));
                // Numbers for the common number parameters go straight in.
                if (expected != nullptr && lua_type(state, i) == LUA_TNUMBER)
                {
                    int exact = 0;
                    const lua_Integer integer = lua_tointegerx(state, i, &exact);
                    if (expected == known.i32Type && exact != 0 && integer >= INT32_MIN && integer <= INT32_MAX)
                    {
                        args.Emplace(i32(integer));
                        continue;
                    }
                    if (expected == known.f64Type)
                    {
                        args.Emplace(f64(lua_tonumber(state, i)));
                        continue;
                    }
                    if (expected == known.f32Type)
                    {
                        args.Emplace(f32(lua_tonumber(state, i)));
                        continue;
                    }
                }
                args.Add(ReadLuauValueAs(context, state, i, expected));
            }
            core::Result<core::Variant> result = [&] {
                core::ScopedCurrentContext current(&context);
                return method.Invoke(self, args.AsSpan());
            }();
            if (!result)
            {
                // A call the engine refused at a cap of what scripts may hold says so.
                if (result.Error() == core::ErrorCode::OutOfMemory)
                    return luaL_error(state, "'%s' refused: it is over its cap", method.name);
                return luaL_error(state, "'%s' failed", method.name);
            }
            if (result.Value().IsEmpty())
                return 0;
            PushVariant(context, state, result.Value());
            return 1;
        }

        int ReflectedMethod(lua_State* state)
        {
            return CallMethod(state, *Upvalue<const core::MethodInfo>(state, 1), *Upvalue<LuauContext>(state, 2),
                              Upvalue<const core::TypeInfo>(state, 3));
        }

        // A method with a typed entry: numbers in, numbers out without boxing. Every argument is
        // read as its parameter's own type exactly as the boxed path reads it (an exact integer in
        // range for an int, else the number converted to the parameter type; a boolean for a bool)
        // and the result is pushed as PushVariant pushes it. An argument of any other kind, or
        // another count, goes the boxed path, which decides and reports.
        int ReflectedNumbers(lua_State* state)
        {
            const auto& binding = *Upvalue<const NumberBinding>(state, 1);
            core::ObjectRef self;
            int first = 1;
            if (!binding.isStatic)
                self = BindSelf(state, *binding.method, binding.type, first);
            if (lua_gettop(state) - first + 1 != int(binding.paramCount))
                return CallMethod(state, *binding.method, *binding.context, binding.type);
            alignas(8) unsigned char slots[NumberBinding::kMaxParams][8];
            const void* args[NumberBinding::kMaxParams];
            for (u32 i = 0; i < binding.paramCount; ++i)
            {
                const int index = first + int(i);
                args[i] = slots[i];
                const NumberKind kind = binding.params[i];
                if (lua_type(state, index) != (kind == NumberKind::Bool ? LUA_TBOOLEAN : LUA_TNUMBER))
                    return CallMethod(state, *binding.method, *binding.context, binding.type);
                switch (kind)
                {
                case NumberKind::Bool:
                {
                    const bool flag = lua_toboolean(state, index) != 0;
                    std::memcpy(slots[i], &flag, sizeof(flag));
                    continue;
                }
                case NumberKind::F64:
                {
                    const f64 number = f64(lua_tonumberx(state, index, nullptr));
                    std::memcpy(slots[i], &number, sizeof(number));
                    continue;
                }
                case NumberKind::F32:
                {
                    const f32 number = f32(lua_tonumberx(state, index, nullptr));
                    std::memcpy(slots[i], &number, sizeof(number));
                    continue;
                }
                case NumberKind::I32:
                {
                    int exact = 0;
                    const lua_Integer integer = lua_tointegerx(state, index, &exact);
                    if (exact != 0 && integer >= INT32_MIN && integer <= INT32_MAX)
                    {
                        const i32 number = i32(integer);
                        std::memcpy(slots[i], &number, sizeof(number));
                        continue;
                    }
                    break;
                }
                case NumberKind::Other: break;
                }
                if (!ConvertNumber(state, index, binding.method->params[i].type(), slots[i]))
                    return CallMethod(state, *binding.method, *binding.context, binding.type);
            }
            alignas(8) unsigned char result[8] = {};
            bool called;
            {
                core::ScopedCurrentContext current(binding.context);
                called = binding.invoke(self, args, result);
            }
            if (!called)
                return RaiseFailed(state, *binding.method);
            switch (binding.result)
            {
            case NumberKind::F32:
            {
                f32 number;
                std::memcpy(&number, result, sizeof(number));
                lua_pushnumber(state, f64(number));
                return 1;
            }
            case NumberKind::F64:
            {
                f64 number;
                std::memcpy(&number, result, sizeof(number));
                lua_pushnumber(state, number);
                return 1;
            }
            case NumberKind::I32:
            {
                i32 number;
                std::memcpy(&number, result, sizeof(number));
                lua_pushinteger(state, number);
                return 1;
            }
            case NumberKind::Bool:
            {
                bool flag;
                std::memcpy(&flag, result, sizeof(flag));
                lua_pushboolean(state, flag ? 1 : 0);
                return 1;
            }
            case NumberKind::Other: break;
            }
            if (binding.resultType == nullptr)
                return 0;
            PushOtherNumber(state, binding, result);
            return 1;
        }

        int ReflectedFamily(lua_State* state)
        {
            const auto* type = Upvalue<const core::TypeInfo>(state, 1);
            LuauContext& context = *Upvalue<LuauContext>(state, 2);
            const char* name = lua_tostring(state, lua_upvalueindex(3));
            const bool isStatic = lua_toboolean(state, lua_upvalueindex(4)) != 0;
            int count = lua_gettop(state) - (isStatic ? 0 : 1);
            if (count < 0)
                count = 0;
            for (const core::TypeInfo* walk = type; walk != nullptr; walk = walk->base)
            {
                for (u32 i = 0; i < walk->methodCount; ++i)
                {
                    const core::MethodInfo& method = walk->methods[i];
                    if (method.name != nullptr && method.isStatic == isStatic && int(method.paramCount) == count &&
                        std::strcmp(MethodScriptName(method), name) == 0)
                        return CallMethod(state, method, context, type);
                }
            }
            return Raise(state, "no overload of this method takes that many arguments");
        }

        int IsValid(lua_State* state)
        {
            core::Variant* held = ToEngineValue(state, 1);
            lua_pushboolean(state, held != nullptr && !held->AsObjectRef().IsNull() ? 1 : 0);
            return 1;
        }

        int ReflectedIndex(lua_State* state)
        {
            lua_settop(state, 2);
            lua_pushvalue(state, 2);
            if (lua_rawget(state, lua_upvalueindex(3)) != LUA_TNIL)
                return 1;
            lua_pop(state, 1);
            const auto* type = Upvalue<const core::TypeInfo>(state, 1);
            LuauContext& context = *Upvalue<LuauContext>(state, 2);
            core::Variant* held = SelfOf(state, type);
            const char* key = lua_type(state, 2) == LUA_TSTRING || lua_type(state, 2) == LUA_TNUMBER ? lua_tostring(state, 2) : nullptr;
            const core::PropertyInfo* property = held != nullptr && key != nullptr ? FindProperty(type, key) : nullptr;
            if (property == nullptr || IsContainer(*property))
            {
                lua_pushnil(state);
                return 1;
            }
            core::Variant value;
            {
                core::ScopedCurrentContext current(&context);
                if (held->AsObjectRef().IsNull())
                    return Raise(state, kGone);
                value = ReadReflectedProperty(*property, *held);
            }
            const core::TypeInfo* valueType = property->type;
            if (valueType != nullptr && valueType->isTriviallyCopyable && !valueType->isComponent &&
                valueType->ops != nullptr && valueType->elements == nullptr && valueType->enumValueCount == 0)
                value = DetachValue(value);
            PushVariant(context, state, value);
            return 1;
        }

        int ReflectedNewIndex(lua_State* state)
        {
            const auto* type = Upvalue<const core::TypeInfo>(state, 1);
            LuauContext& context = *Upvalue<LuauContext>(state, 2);
            core::Variant* held = SelfOf(state, type);
            const char* key = lua_type(state, 2) == LUA_TSTRING ? lua_tostring(state, 2) : nullptr;
            const core::PropertyInfo* property = held != nullptr && key != nullptr ? FindProperty(type, key) : nullptr;
            if (property == nullptr)
                return Raise(state, "no such reflected property");
            core::ScopedCurrentContext current(&context);
            if (held->AsObjectRef().IsNull())
                return Raise(state, kGone);
            core::Variant value = ReadLuauValueAs(context, state, 3, property->type);
            if ((property->flags & core::kPropertyReadOnly) != 0)
                return Raise(state, "property is read-only");
            // The shared write: a refused value that only refers to an object of the property's type
            // is copied in place.
            const core::ErrorCode code = WriteReflectedProperty(*property, *held, value);
            if (code == core::ErrorCode::Ok)
                return 0;
            if (code == core::ErrorCode::NotSupported)
                return Raise(state, "property is read-only");
            if (code == core::ErrorCode::OutOfMemory)
            {
                // The type was right: the value is more than the property may hold.
                core::WideString capped =
                    core::WideString::Format("property '{}' refused the value: it is over the property's cap", key);
                lua_pushlstring(state, capped.CStr(), capped.Size());
                return lua_error(state);
            }
            const core::Variant* given = ToEngineValue(state, 3);
            const char* givenName = given != nullptr && given->Type() != nullptr ? ReflectedTypeName(given->Type()) : luaL_typename(state, 3);
            core::WideString message = core::WideString::Format(
                "property '{}' takes {}, not {}", key, property->type != nullptr ? ReflectedTypeName(property->type) : "a value", givenName);
            lua_pushlstring(state, message.CStr(), message.Size());
            return lua_error(state);
        }

        int ReflectedOperator(lua_State* state)
        {
            const auto* type = Upvalue<const core::TypeInfo>(state, 1);
            LuauContext& context = *Upvalue<LuauContext>(state, 2);
            const auto kind = core::OperatorKind(lua_tointeger(state, lua_upvalueindex(3)));
            core::Variant* left = ToEngineValue(state, 1);
            if (left == nullptr || !Same(left->Type(), type))
                return Raise(state, "the left operand of this operator is not the type that defines it");
            const core::MethodInfo* chosen = nullptr;
            for (u32 i = 0; i < type->methodCount && chosen == nullptr; ++i)
            {
                const core::MethodInfo& method = type->methods[i];
                if (method.operatorKind != kind || !IsOperatorOf(type, method))
                    continue;
                if (kind == core::OperatorKind::Neg)
                {
                    chosen = &method;
                    break;
                }
                const core::TypeInfo* right = ParamType(method.params, method.paramCount, 1);
                const core::Variant* rightValue = ToEngineValue(state, 2);
                if (rightValue != nullptr ? Same(rightValue->Type(), right)
                                          : lua_isnumber(state, 2) &&
                                                (Same(right, core::TypeInfoOf<f32>()) || Same(right, core::TypeInfoOf<f64>())))
                    chosen = &method;
            }
            if (chosen == nullptr)
                return Raise(state, "no operator of this type takes that right operand");
            core::Array<core::Variant> args;
            args.PushBack(*left);
            if (kind != core::OperatorKind::Neg)
                args.PushBack(ReadLuauValueAs(context, state, 2, ParamType(chosen->params, chosen->paramCount, 1)));
            core::Result<core::Variant> result = [&] {
                core::ScopedCurrentContext current(&context);
                return chosen->Invoke(core::ObjectRef(), args.AsSpan());
            }();
            if (!result)
                return luaL_error(state, "'%s' failed", chosen->name);
            PushVariant(context, state, result.Value());
            return 1;
        }

        int ReflectedNew(lua_State* state)
        {
            const auto* type = Upvalue<const core::TypeInfo>(state, 1);
            LuauContext& context = *Upvalue<LuauContext>(state, 2);
            const int count = lua_gettop(state);
            const core::ConstructorInfo* shape = nullptr;
            for (u32 i = 0; i < type->constructorCount && shape == nullptr; ++i)
                if (int(type->constructors[i].paramCount) == count)
                    shape = &type->constructors[i];
            core::Array<core::Variant> args;
            for (int i = 1; i <= count; ++i)
                args.PushBack(ReadLuauValueAs(context, state, i,
                                              shape != nullptr ? ParamType(shape->params, shape->paramCount, u32(i - 1)) : nullptr));
            bool capped = false;
            for (u32 i = 0; i < type->constructorCount; ++i)
            {
                const core::ConstructorInfo& constructor = type->constructors[i];
                if (int(constructor.paramCount) != count || constructor.Invoke == nullptr)
                    continue;
                core::Result<core::Variant> made = [&] {
                    core::ScopedCurrentContext current(&context);
                    return constructor.Invoke(args.AsSpan());
                }();
                if (made)
                {
                    PushVariant(context, state, made.Value());
                    return 1;
                }
                capped = capped || made.Error() == core::ErrorCode::OutOfMemory;
            }
            if (capped)
                return Raise(state, "'new' refused: it is over its cap");
            return Raise(state, "no matching reflected constructor");
        }

        int ReflectedContainerOp(lua_State* state)
        {
            const auto* property = Upvalue<const core::PropertyInfo>(state, 1);
            LuauContext& context = *Upvalue<LuauContext>(state, 2);
            const int code = int(lua_tointeger(state, lua_upvalueindex(3)));
            const auto* type = Upvalue<const core::TypeInfo>(state, 4);
            core::Variant* held = SelfOf(state, type);
            if (held == nullptr)
                return Raise(state, "container op called without a bound self (use ':')");
            const core::ObjectRef object = held->AsObjectRef();
            if (object.IsNull())
                return Raise(state, kGone);
            core::ScopedCurrentContext current(&context);
            void* address = property->Address != nullptr ? property->Address(object) : nullptr;
            if (address == nullptr || property->type == nullptr || property->type->elements == nullptr)
            {
                lua_pushnil(state);
                return 1;
            }
            const core::ObjectRef container(address, property->type);
            const core::ElementAccess& elements = *property->type->elements;
            const u64 count = elements.Count != nullptr ? elements.Count(container) : 0;
            int isNumber = 0;
            const lua_Integer index = lua_tointegerx(state, 2, &isNumber);
            switch (code)
            {
            case 0: lua_pushinteger(state, lua_Integer(count)); return 1;
            case 1:
            {
                core::Variant element;
                if (isNumber != 0 && u64(index) < count)
                {
                    if (elements.Get != nullptr)
                        elements.Get(element, container, u64(index));
                    if (element.IsEmpty() && elements.ElementAt != nullptr)
                    {
                        core::ObjectRef at;
                        elements.ElementAt(at, container, u64(index));
                        if (!at.IsNull())
                            element = core::Variant::FromMember(at.object, at.type, *held);
                    }
                }
                PushVariant(context, state, element);
                return 1;
            }
            case 2:
            {
                if (count >= kMaxScriptContainerElements)
                {
                    core::WideString capped = core::WideString::Format("'{}_add' refused: it is over its cap", property->name);
                    lua_pushlstring(state, capped.CStr(), capped.Size());
                    return lua_error(state);
                }
                core::ObjectRef added;
                if ((elements.flags & core::kElementsCreatedByType) != 0)
                {
                    const core::TypeInfo* made = nullptr;
                    if (lua_type(state, 2) == LUA_TSTRING)
                        made = FindDerivedTypeByDisplayName(elements.elementType, lua_tostring(state, 2));
                    if (made != nullptr && elements.InsertNew != nullptr)
                        elements.InsertNew(added, container, count, made);
                }
                else if (elements.InsertDefault != nullptr)
                    elements.InsertDefault(added, container, count);
                ++core::ReflectionEpoch();
                core::Variant element;
                if (!added.IsNull())
                    element = core::Variant::FromMember(added.object, added.type, *held);
                PushVariant(context, state, element);
                return 1;
            }
            case 3:
                if (isNumber != 0 && elements.RemoveAt != nullptr)
                    elements.RemoveAt(container, u64(index));
                ++core::ReflectionEpoch();
                return 0;
            default:
            {
                int toNumber = 0;
                const lua_Integer to = lua_tointegerx(state, 3, &toNumber);
                if (isNumber != 0 && toNumber != 0 && elements.Move != nullptr)
                    elements.Move(container, u64(index), u64(to));
                ++core::ReflectionEpoch();
                return 0;
            }
            }
        }

        // Pushes a closure over light-userdata upvalues.
        void PushClosure(lua_State* state, lua_CFunction function, std::initializer_list<const void*> pointers)
        {
            for (const void* pointer : pointers)
                lua_pushlightuserdata(state, const_cast<void*>(pointer));
            lua_pushcclosure(state, function, int(pointers.size()));
        }

        // Pushes the closure of a method (the typed one when it has a typed entry).
        void PushMethod(lua_State* state, const core::MethodInfo& method, LuauContext& context, const core::TypeInfo* type)
        {
            if (!TakesNumberBinding(method))
            {
                PushClosure(state, &ReflectedMethod, {&method, &context, type});
                return;
            }
            auto* binding = static_cast<NumberBinding*>(lua_newuserdatauv(state, sizeof(NumberBinding), 0));
            binding->invoke = method.InvokeNumbers;
            binding->method = &method;
            binding->context = &context;
            binding->paramCount = method.paramCount;
            binding->isStatic = method.isStatic;
            binding->type = type;
            binding->resultType = method.resultType != nullptr ? method.resultType() : nullptr;
            for (u32 i = 0; i < NumberBinding::kMaxParams; ++i)
                binding->params[i] = i < method.paramCount ? NumberKindOf(method.params[i].type()) : NumberKind::Other;
            binding->result = NumberKindOf(binding->resultType);
            // The first upvalue points at the block as a light userdata, read with fewer steps than
            // the block itself; the second keeps the block alive (the collector does not move it).
            lua_pushlightuserdata(state, binding);
            lua_insert(state, -2);
            lua_pushcclosure(state, &ReflectedNumbers, 2);
        }

        void PushFamily(lua_State* state, const core::TypeInfo* type, LuauContext& context, const char* name, bool isStatic)
        {
            lua_pushlightuserdata(state, const_cast<core::TypeInfo*>(type));
            lua_pushlightuserdata(state, &context);
            lua_pushstring(state, name);
            lua_pushboolean(state, isStatic ? 1 : 0);
            lua_pushcclosure(state, &ReflectedFamily, 4);
        }

        bool HasField(lua_State* state, int table, const char* key)
        {
            const bool present = lua_getfield(state, table, key) != LUA_TNIL;
            lua_pop(state, 1);
            return present;
        }

        void BindEnum(lua_State* state, const core::TypeInfo& type)
        {
            lua_createtable(state, 0, int(type.enumValueCount));
            for (u32 i = 0; i < type.enumValueCount; ++i)
            {
                lua_pushinteger(state, type.enumValues[i].value);
                lua_setfield(state, -2, type.enumValues[i].name);
            }
            lua_setglobal(state, ScriptNameOf(type));
        }

        u32 CountNamed(const core::TypeInfo& type, const char* name, bool isStatic)
        {
            u32 count = 0;
            for (const core::TypeInfo* walk = &type; walk != nullptr; walk = walk->base)
                for (u32 i = 0; i < walk->methodCount; ++i)
                    if (walk->methods[i].name != nullptr && walk->methods[i].isStatic == isStatic &&
                        std::strcmp(MethodScriptName(walk->methods[i]), name) == 0)
                        ++count;
            return count;
        }

        void BindType(LuauContext& context, lua_State* state, const core::TypeInfo& type)
        {
            const core::TypeInfo* self = &type;
            lua_createtable(state, 0, 8);
            const int methods = lua_gettop(state);
            for (const core::TypeInfo* walk = self; walk != nullptr; walk = walk->base)
            {
                for (u32 i = 0; i < walk->methodCount; ++i)
                {
                    const core::MethodInfo& method = walk->methods[i];
                    if (method.name == nullptr || HasField(state, methods, MethodScriptName(method)))
                        continue;
                    const char* name = MethodScriptName(method);
                    if (CountNamed(type, name, method.isStatic) < 2)
                        PushMethod(state, method, context, self);
                    else
                        PushFamily(state, self, context, name, method.isStatic);
                    lua_setfield(state, methods, name);
                }
            }
            if (!HasField(state, methods, "isValid"))
            {
                lua_pushcfunction(state, &IsValid);
                lua_setfield(state, methods, "isValid");
            }
            static const char* const kSuffixes[] = {"_count", "_at", "_add", "_removeAt", "_move"};
            for (const core::TypeInfo* walk = self; walk != nullptr; walk = walk->base)
            {
                for (u32 i = 0; i < walk->propertyCount; ++i)
                {
                    const core::PropertyInfo& property = walk->properties[i];
                    if (property.name == nullptr || !IsContainer(property))
                        continue;
                    for (int code = 0; code < 5; ++code)
                    {
                        core::WideString key(core::StringView(property.name, std::strlen(property.name) < 150 ? std::strlen(property.name) : 150));
                        key.Append(kSuffixes[code]);
                        if (HasField(state, methods, key.CStr()))
                            continue;
                        lua_pushlightuserdata(state, const_cast<core::PropertyInfo*>(&property));
                        lua_pushlightuserdata(state, &context);
                        lua_pushinteger(state, code);
                        lua_pushlightuserdata(state, const_cast<core::TypeInfo*>(self));
                        lua_pushcclosure(state, &ReflectedContainerOp, 4);
                        lua_setfield(state, methods, key.CStr());
                    }
                }
            }
            // Metatable.
            lua_createtable(state, 0, 8);
            const int metatable = lua_gettop(state);
            MarkEngineMetatable(state);
            lua_pushlightuserdata(state, const_cast<core::TypeInfo*>(self));
            lua_pushlightuserdata(state, &context);
            lua_pushvalue(state, methods);
            lua_pushcclosure(state, &ReflectedIndex, 3);
            lua_setfield(state, metatable, "__index");
            lua_pushlightuserdata(state, const_cast<core::TypeInfo*>(self));
            lua_pushlightuserdata(state, &context);
            lua_pushvalue(state, methods);
            lua_pushcclosure(state, &ReflectedNewIndex, 3);
            lua_setfield(state, metatable, "__newindex");
            for (u32 i = 0; i < type.methodCount; ++i)
            {
                const core::MethodInfo& method = type.methods[i];
                const char* metamethod = MetamethodOf(method.operatorKind);
                if (metamethod == nullptr || !IsOperatorOf(self, method) || HasField(state, metatable, metamethod))
                    continue;
                lua_pushlightuserdata(state, const_cast<core::TypeInfo*>(self));
                lua_pushlightuserdata(state, &context);
                lua_pushinteger(state, lua_Integer(method.operatorKind));
                lua_pushcclosure(state, &ReflectedOperator, 3);
                lua_setfield(state, metatable, metamethod);
            }
            lua_rawsetp(state, LUA_REGISTRYINDEX, self);
            lua_pop(state, 1); // methods table

            // Class table.
            lua_createtable(state, 0, 4);
            const int classTable = lua_gettop(state);
            PushClosure(state, &ReflectedNew, {self, &context});
            lua_setfield(state, classTable, "new");
            for (const core::TypeInfo* walk = self; walk != nullptr; walk = walk->base)
            {
                for (u32 i = 0; i < walk->methodCount; ++i)
                {
                    const core::MethodInfo& method = walk->methods[i];
                    if (method.name == nullptr || !method.isStatic || HasField(state, classTable, MethodScriptName(method)))
                        continue;
                    const char* name = MethodScriptName(method);
                    if (CountNamed(type, name, true) < 2)
                        PushMethod(state, method, context, self);
                    else
                        PushFamily(state, self, context, name, true);
                    lua_setfield(state, classTable, name);
                }
            }
            lua_setglobal(state, ScriptNameOf(type));
        }
    } // namespace

    void BindContextTypes(LuauContext& context)
    {
        lua_State* state = context.State();
        LuauScriptManager& manager = context.Manager();
        for (const core::TypeInfo* type : manager.BoundTypes())
            if (type != nullptr && type->enumValueCount > 0)
                BindEnum(state, *type);
        core::Array<const core::TypeInfo*> surface = manager.Surface();
        for (const core::TypeInfo* type : surface)
        {
            luaL_checkstack(state, 16, nullptr);
            BindType(context, state, *type);
        }
    }

    // ---- Declarations ------------------------------------------------------------------------------

    namespace
    {
        void AppendParameters(core::WideString& out, const core::ParamInfo* params, u32 count,
                              core::Span<const core::TypeInfo* const> surface, bool leadingComma)
        {
            for (u32 p = 0; p < count; ++p)
            {
                if (leadingComma || p > 0)
                    out.Append(", ");
                if (params[p].name != nullptr && params[p].name[0] != '\0')
                    out.Append(params[p].name);
                else
                    out.AppendFormat("arg{}", p);
                out.Append(": ");
                out.Append(LuauTypeName(ParamType(params, count, p), surface).View());
            }
        }

        void AppendParameterList(core::WideString& out, const core::ParamInfo* params, u32 count,
                                 core::Span<const core::TypeInfo* const> surface)
        {
            out.Append("(");
            AppendParameters(out, params, count, surface, false);
            out.Append(")");
        }

        bool Written(const core::Array<const char*>& names, const char* name)
        {
            for (const char* written : names)
                if (std::strcmp(written, name) == 0)
                    return true;
            return false;
        }
    } // namespace

    core::WideString BuildDeclarationText(core::Span<const core::TypeInfo* const> types)
    {
        core::WideString out;
        out.Append("--!strict\n");
        out.Append("-- Engine API declarations (.d.luau), generated from reflection. Do not edit.\n\n");
        for (const core::TypeInfo* type : types)
        {
            if (type == nullptr || type->enumValueCount == 0)
                continue;
            out.AppendFormat("declare {}: {\n", ScriptNameOf(*type));
            for (u32 i = 0; i < type->enumValueCount; ++i)
                out.AppendFormat("    {}: number,\n", type->enumValues[i].name);
            out.Append("}\n\n");
        }
        core::Array<const core::TypeInfo*> surface;
        CollectReachableTypes(types, surface);
        const core::Span<const core::TypeInfo* const> view = surface.AsSpan();
        for (const core::TypeInfo* type : surface)
        {
            const char* name = ScriptNameOf(*type);
            out.AppendFormat("declare class {}\n", name);
            for (const core::PropertyInfo* property : CollectDeclaredProperties(*type, view))
                out.AppendFormat("    {}{}: {}\n", (property->flags & core::kPropertyReadOnly) != 0 ? "read " : "",
                                 property->name, LuauTypeName(property->type, view).View());
            core::Array<const char*> written;
            for (const core::TypeInfo* walk = type; walk != nullptr; walk = walk->base)
            {
                for (u32 i = 0; i < walk->methodCount; ++i)
                {
                    const core::MethodInfo& method = walk->methods[i];
                    if (method.name == nullptr || method.isStatic || Written(written, MethodScriptName(method)))
                        continue;
                    written.PushBack(MethodScriptName(method));
                    out.AppendFormat("    function {}(self", MethodScriptName(method));
                    AppendParameters(out, method.params, method.paramCount, view, true);
                    out.AppendFormat("): {}\n",
                                     LuauTypeName(method.resultType != nullptr ? method.resultType() : nullptr, view).View());
                }
            }
            out.Append("end\n");
            out.AppendFormat("declare {}: {\n", name);
            if (type->constructorCount > 0)
            {
                out.Append("    new: ");
                for (u32 i = 0; i < type->constructorCount; ++i)
                {
                    const core::ConstructorInfo& constructor = type->constructors[i];
                    if (i > 0)
                        out.Append(" & ");
                    if (type->constructorCount > 1)
                        out.Append("(");
                    AppendParameterList(out, constructor.params, constructor.paramCount, view);
                    out.AppendFormat(" -> {}", name);
                    if (type->constructorCount > 1)
                        out.Append(")");
                }
                out.Append(",\n");
            }
            core::Array<const char*> statics;
            for (u32 i = 0; i < type->methodCount; ++i)
            {
                const core::MethodInfo& method = type->methods[i];
                if (method.name == nullptr || !method.isStatic || Written(statics, MethodScriptName(method)))
                    continue;
                statics.PushBack(MethodScriptName(method));
                out.AppendFormat("    {}: ", MethodScriptName(method));
                AppendParameterList(out, method.params, method.paramCount, view);
                out.AppendFormat(" -> {},\n",
                                 LuauTypeName(method.resultType != nullptr ? method.resultType() : nullptr, view).View());
            }
            out.Append("}\n\n");
        }
        return out;
    }

    core::Array<ScriptApiType> DescribeLuauApi(core::Span<const core::TypeInfo* const> types)
    {
        core::Array<ScriptApiType> described;
        core::Array<const core::TypeInfo*> surface;
        CollectReachableTypes(types, surface);
        for (const core::TypeInfo* type : surface)
        {
            const char* name = ScriptNameOf(*type);
            ScriptApiType api;
            api.name = core::WideString(name);
            api.id = type->id;
            ScriptApiMember constructor;
            constructor.name = core::WideString("new");
            constructor.detail = core::WideString::Format("{}.new(...)", name);
            constructor.isStatic = 1;
            constructor.kind = ScriptApiMember::kMethod;
            api.members.PushBack(std::move(constructor));
            for (const core::TypeInfo* walk = type; walk != nullptr; walk = walk->base)
            {
                for (u32 i = 0; i < walk->methodCount; ++i)
                {
                    const core::MethodInfo& method = walk->methods[i];
                    if (method.name == nullptr)
                        continue;
                    ScriptApiMember member;
                    member.name = core::WideString(MethodScriptName(method));
                    member.detail = core::WideString(MethodScriptName(method));
                    member.detail.Append("(");
                    for (u32 p = 0; p < method.paramCount; ++p)
                    {
                        if (p > 0)
                            member.detail.Append(", ");
                        const char* param = method.params[p].name;
                        member.detail.Append(param != nullptr && param[0] != '\0' ? param : "arg");
                    }
                    member.detail.Append(")");
                    member.isStatic = method.isStatic ? 1 : 0;
                    member.kind = ScriptApiMember::kMethod;
                    api.members.PushBack(std::move(member));
                    if (walk != type || !IsOperatorOf(type, method) || MetamethodOf(method.operatorKind) == nullptr)
                        continue;
                    static const char* const kSymbols[] = {"", "+", "-", "*", "/", "-x", "=="};
                    const char* symbol = kSymbols[u32(method.operatorKind)];
                    const core::TypeInfo* result = method.resultType != nullptr ? method.resultType() : nullptr;
                    ScriptApiMember op;
                    op.name = core::WideString(symbol);
                    op.kind = ScriptApiMember::kOperator;
                    if (method.operatorKind == core::OperatorKind::Neg)
                        op.detail = core::WideString::Format("-{}", name);
                    else
                    {
                        const core::TypeInfo* right = ParamType(method.params, method.paramCount, 1);
                        const char* rightName = right == nullptr ? "?"
                                                : Same(right, core::TypeInfoOf<f32>()) || Same(right, core::TypeInfoOf<f64>())
                                                    ? "number"
                                                    : ReflectedTypeName(right);
                        op.detail = core::WideString::Format("{} {} {}", name, symbol, rightName);
                    }
                    op.detail.AppendFormat(" -> {}", ReflectedTypeName(result));
                    const u32 kind = u32(method.operatorKind);
                    if (kind >= 1 && kind <= 4 && Same(result, type))
                        op.detail.AppendFormat(" (and {}=)", symbol);
                    api.members.PushBack(std::move(op));
                }
            }
            for (const core::PropertyInfo* property : CollectDeclaredProperties(*type, surface.AsSpan()))
            {
                ScriptApiMember member;
                member.name = core::WideString(property->name);
                const bool readOnly = (property->flags & core::kPropertyReadOnly) != 0;
                member.detail = core::WideString(property->name);
                if (readOnly)
                    member.detail.Append(" (read only)");
                member.readOnly = readOnly ? 1 : 0;
                member.kind = ScriptApiMember::kProperty;
                api.members.PushBack(std::move(member));
            }
            described.PushBack(std::move(api));
        }
        return described;
    }
} // namespace script
