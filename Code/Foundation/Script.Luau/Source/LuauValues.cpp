// Values between the engine and scripts: Variants become script values and back, engine values
// live in userdata that hold one Variant, and the script-side type names and debugger texts.

#include "LuauInternal.h"

#include "Script/ReflectedValues.h"
#include "Script/RegisterTypes.h"

#include "Core/Math/Vector.h"
#include "Core/RTTI/TypeInfoImpl.h"

#include <cstring>
#include <limits>
#include <new>

namespace script
{
    namespace
    {
        // Registry and metatable keys only this file can make: scripts have no light userdata.
        const char kEngineValueMarker = 0;
        // Only the addresses of these two constants serve as keys, so their equal values do not
        // matter: separate objects have separate addresses. Merging them into one would mix up the
        // two uses.
        const char kBaseMetatableKey = 0;

        // Two records count as one type when their ids agree, even at different addresses. A null
        // never matches, not even another null, so callers may pass a type they have not checked.
        bool Same(const core::TypeInfo* a, const core::TypeInfo* b)
        {
            return a != nullptr && b != nullptr && (a == b || a->id == b->id);
        }

        // The __gc handler of engine values: it ends the Variant that PushVariant built in the
        // userdata's memory. Lua frees the memory itself, so nothing is deallocated here.
        int DestroyEngineValue(lua_State* state)
        {
            if (auto* value = static_cast<core::Variant*>(lua_touserdata(state, 1)))
            {
                value->~Variant();
                // An empty Variant takes the old one's place, so a second run of the handler, or a
                // read of the userdata after it, still finds a constructed object instead of a
                // destroyed one.
                new (value) core::Variant();
            }
            return 0;
        }

        bool IsNumberType(const core::TypeInfo* type)
        {
            const core::TypeInfo* numbers[] = {
                core::TypeInfoOf<f32>(), core::TypeInfoOf<f64>(), core::TypeInfoOf<i8>(),  core::TypeInfoOf<i16>(),
                core::TypeInfoOf<i32>(), core::TypeInfoOf<i64>(), core::TypeInfoOf<u8>(),  core::TypeInfoOf<u16>(),
                core::TypeInfoOf<u32>(), core::TypeInfoOf<u64>(),
            };
            for (const core::TypeInfo* number : numbers)
                if (Same(type, number))
                    return true;
            return false;
        }

        // Integers cross as integers, so that a count prints "1" and not "1.0".
        bool PushNumber(lua_State* state, const core::Variant& value)
        {
            if (const f64* d = value.TryGet<f64>())
                lua_pushnumber(state, *d);
            else if (const f32* f = value.TryGet<f32>())
                lua_pushnumber(state, f64(*f));
            else if (const i8* a = value.TryGet<i8>())
                lua_pushinteger(state, *a);
            else if (const i16* b = value.TryGet<i16>())
                lua_pushinteger(state, *b);
            else if (const i32* c = value.TryGet<i32>())
                lua_pushinteger(state, *c);
            else if (const i64* d64 = value.TryGet<i64>())
                lua_pushinteger(state, *d64);
            else if (const u8* e = value.TryGet<u8>())
                lua_pushinteger(state, *e);
            else if (const u16* g = value.TryGet<u16>())
                lua_pushinteger(state, *g);
            else if (const u32* h = value.TryGet<u32>())
                lua_pushinteger(state, lua_Integer(*h));
            else if (const u64* k = value.TryGet<u64>())
            {
                // Above the i64 maximum a cast would wrap: 18446744073709551615 would reach the
                // script as -1. Such values go over as doubles instead, large and positive but
                // rounded.
                if (*k <= u64(std::numeric_limits<i64>::max()))
                    lua_pushinteger(state, lua_Integer(*k));
                else
                    lua_pushnumber(state, f64(*k));
            }
            else
            {
                // Last resort for a type outside the list above. On false nothing has been pushed,
                // which PushVariant relies on when it goes on to try the other kinds.
                bool ok = false;
                const f64 number = value.TryGetNumber(ok);
                if (!ok)
                    return false;
                lua_pushnumber(state, number);
            }
            return true;
        }
    } // namespace

    // Built once, on the first call, and shared from then on; the language makes that first call
    // safe between threads. The initializers are matched by position, so they must keep the order
    // in which KnownTypes declares its members.
    const KnownTypes& Known()
    {
        static const KnownTypes known{
            core::TypeInfoOf<bool>(), core::TypeInfoOf<f32>(), core::TypeInfoOf<f64>(),  core::TypeInfoOf<i8>(),
            core::TypeInfoOf<i16>(),  core::TypeInfoOf<i32>(), core::TypeInfoOf<i64>(),  core::TypeInfoOf<u8>(),
            core::TypeInfoOf<u16>(),  core::TypeInfoOf<u32>(), core::TypeInfoOf<u64>(),  core::TypeInfoOf<core::WideString>(),
            core::TypeInfoOf<core::Float3>(), core::TypeInfoOf<core::Variant>(),
        };
        return known;
    }

    bool IsIntegerType(const core::TypeInfo* type)
    {
        const KnownTypes& k = Known();
        for (const core::TypeInfo* integer : {k.i8Type, k.i16Type, k.i32Type, k.i64Type, k.u8Type, k.u16Type, k.u32Type, k.u64Type})
            if (Same(type, integer))
                return true;
        return false;
    }

    // Expects the metatable on top of the stack and leaves it there. The marker is what
    // ToEngineValue later looks for, and __gc is what destroys the held Variant, so a metatable
    // given to engine values needs both.
    void MarkEngineMetatable(lua_State* state)
    {
        lua_pushcfunction(state, &DestroyEngineValue);
        lua_setfield(state, -2, "__gc");
        lua_pushboolean(state, 1);
        lua_rawsetp(state, -2, &kEngineValueMarker);
        // With this field set, a script's getmetatable returns the text instead of the table, and
        // its setmetatable raises an error. The marker and the __gc handler thus stay out of a
        // script's reach.
        lua_pushliteral(state, "locked");
        lua_setfield(state, -2, "__metatable");
    }

    // Has to run before PushVariant first wraps a value whose type has no metatable of its own.
    // Without it the registry lookup there yields nil, and the userdata would have neither a
    // destructor nor a marker. The three slots reserved are the three fields MarkEngineMetatable
    // sets.
    void InstallBaseMetatable(lua_State* state)
    {
        lua_createtable(state, 0, 3);
        MarkEngineMetatable(state);
        lua_rawsetp(state, LUA_REGISTRYINDEX, &kBaseMetatableKey);
    }

    // Returns the Variant inside the userdata itself, not a copy, so the pointer holds only while
    // the script value is alive. Anything else at the index, including a userdata without the
    // marker, gives null, and so does a stack that cannot grow.
    core::Variant* ToEngineValue(lua_State* state, int index)
    {
        if (lua_type(state, index) != LUA_TUSERDATA || !lua_checkstack(state, 2) || lua_getmetatable(state, index) == 0)
            return nullptr;
        const bool ours = lua_rawgetp(state, -1, &kEngineValueMarker) == LUA_TBOOLEAN;
        // Takes off the looked-up value and the metatable. The stack is then as high as on entry,
        // so a negative index again means the same slot in the next line.
        lua_pop(state, 2);
        return ours ? static_cast<core::Variant*>(lua_touserdata(state, index)) : nullptr;
    }

    // Leaves exactly one value on the stack on each path that returns. The order of the tests
    // decides the script's view of a value: plain values first, then enums, then arrays, and
    // whatever remains is wrapped in a userdata.
    void PushVariant(LuauContext& context, lua_State* state, const core::Variant& value)
    {
        // Callers leave room for one value (a native function has LUA_MINSTACK slots); the table
        // of an array checks for more below.
        if (value.IsEmpty())
        {
            lua_pushnil(state);
            return;
        }
        // The common plain values first, by their record.
        const core::TypeInfo* held = value.Type();
        const KnownTypes& known = Known();
        // Only record pointers are compared here. A miss costs nothing but time, because the
        // longer chain below tests i32, f64 and f32 again and pushes them the same way.
        if (held == known.i32Type)
        {
            if (const i32* number = value.TryGet<i32>())
            {
                lua_pushinteger(state, *number);
                return;
            }
        }
        else if (held == known.f64Type)
        {
            if (const f64* number = value.TryGet<f64>())
            {
                lua_pushnumber(state, *number);
                return;
            }
        }
        else if (held == known.f32Type)
        {
            if (const f32* number = value.TryGet<f32>())
            {
                lua_pushnumber(state, f64(*number));
                return;
            }
        }
        // Tested ahead of PushNumber, whose fallback asks for any numeric reading, so a flag
        // reaches the script as a boolean whatever that fallback would make of it.
        if (const bool* flag = value.TryGet<bool>())
        {
            lua_pushboolean(state, *flag ? 1 : 0);
            return;
        }
        if (PushNumber(state, value))
            return;
        if (const core::WideString* text = value.TryGet<core::WideString>())
        {
            // The length is passed along, so zero bytes inside the text survive: 'a', a zero byte
            // and 'b' arrive as a string of length 3.
            lua_pushlstring(state, text->CStr(), text->Size());
            return;
        }
        if (const char* const* literal = value.TryGet<const char*>())
        {
            // Given null, lua_pushstring would push nil. The substitute keeps the value a string
            // for the script.
            lua_pushstring(state, *literal != nullptr ? *literal : "");
            return;
        }
        const core::TypeInfo* type = value.Type();
        if (type != nullptr && type->enumValueCount > 0)
        {
            lua_pushinteger(state, value.ReadInteger());
            return;
        }
        // An array becomes a new table at each push, so entries a script adds or removes do not
        // change the engine's container. A null container, or a type without Count or Get, gives
        // an empty table.
        if (type != nullptr && type->elements != nullptr)
        {
            const core::ObjectRef container = value.AsObjectRef();
            const u64 count = container.IsNull() || type->elements->Count == nullptr ? 0 : type->elements->Count(container);
            // Raises a Lua error when the stack cannot grow. Arrays within arrays recurse through
            // here, so every level reserves its own slots.
            luaL_checkstack(state, 4, nullptr);
            // The size is only a hint, capped at 1024: for 5000 elements the table starts with
            // 1024 slots and grows while the loop fills it. The cap also keeps a huge count from
            // overflowing the int.
            lua_createtable(state, int(count < 1024 ? count : 1024), 0);
            for (u64 i = 0; i < count && type->elements->Get != nullptr; ++i)
            {
                core::Variant element;
                type->elements->Get(element, container, i);
                PushVariant(context, state, element);
                // Engine indices start at 0 and Lua's at 1, so element 0 lands at key 1. An empty
                // element is pushed as nil and leaves a hole at its key.
                lua_rawseti(state, -2, lua_Integer(i + 1));
            }
            return;
        }
        luaL_checkstack(state, 3, nullptr);
        void* memory = lua_newuserdatauv(state, sizeof(core::Variant), 0);
        // The Variant must be constructed before the metatable is attached below: from then on the
        // collector may call __gc, which runs the destructor on this memory.
        new (memory) core::Variant(value);
        // A bound type's metatable is looked up in the registry by the address of its record; a
        // type without one falls back to the base metatable.
        if (type == nullptr || lua_rawgetp(state, LUA_REGISTRYINDEX, type) != LUA_TTABLE)
        {
            // The lookup pushes a value even when it finds nothing, and that value has to go. With
            // a null type the lookup was skipped, so popping then would remove the userdata.
            if (type != nullptr)
                lua_pop(state, 1);
            lua_rawgetp(state, LUA_REGISTRYINDEX, &kBaseMetatableKey);
        }
        lua_setmetatable(state, -2);
    }

    // Reads a value by its own script type, with no expectation. Nil, tables, coroutines and
    // foreign userdata all come back as an empty Variant, so a caller cannot tell them apart from
    // the result.
    core::Variant ReadLuauValue(LuauContext& context, lua_State* state, int index)
    {
        switch (lua_type(state, index))
        {
        case LUA_TBOOLEAN: return core::Variant(lua_toboolean(state, index) != 0);
        // Lua integers and floats both become f64, so an i32 5 pushed by PushVariant is read back
        // as the f64 5.0. ReadLuauValueAs is the way to get another number type.
        case LUA_TNUMBER: return core::Variant(f64(lua_tonumber(state, index)));
        case LUA_TSTRING:
        {
            size_t size = 0;
            const char* text = lua_tolstring(state, index, &size);
            return core::Variant(core::WideString(core::StringView(text, size)));
        }
        case LUA_TFUNCTION:
        {
            luaL_checkstack(state, 2, nullptr);
            // luaL_ref pops what it stores, so it is given a copy and the original stays at its
            // index.
            lua_pushvalue(state, index);
            // The registry is shared by every thread of the state.
            const int reference = luaL_ref(state, LUA_REGISTRYINDEX);
            // The delegate gets the context's own state rather than the one passed in, which may
            // be a coroutine that ends before the delegate does.
            core::Ref<LuauDelegate> delegate =
                core::MakeRef<LuauDelegate>(context.Manager().ObjectAllocator(), &context, context.State(), reference);
            if (!delegate)
            {
                // No delegate was made to own the reference. Left in the registry, it would keep
                // the function and all it captures alive as long as the state.
                luaL_unref(state, LUA_REGISTRYINDEX, reference);
                return core::Variant();
            }
            context.AddDelegate(delegate.Get());
            return core::Variant(ScriptFunctionValue{core::Ref<IScriptDelegate>(delegate)});
        }
        case LUA_TUSERDATA:
            if (const core::Variant* held = ToEngineValue(state, index))
                return *held;
            return core::Variant();
        default: return core::Variant();
        }
    }

    // Converts toward the declared type where the script value allows it. A mismatch is not
    // reported here: a string read for an integer parameter simply stays a string, and the caller
    // has to compare the result with what it needs.
    core::Variant ReadLuauValueAs(LuauContext& context, lua_State* state, int index, const core::TypeInfo* expected)
    {
        // The loop below pushes elements above the table, after which a relative index such as -1
        // would name the element instead of the table.
        index = lua_absindex(state, index);
        const int type = lua_type(state, index);
        if (expected != nullptr && expected->elements != nullptr && expected->elements->elementType != nullptr &&
            type == LUA_TTABLE)
        {
            core::Array<core::Variant> elements;
            // The raw length ignores a __len metamethod, so no script code runs while the table is
            // read. For an empty table the loop is skipped and the result is an empty array, not
            // an empty Variant.
            const lua_Unsigned length = lua_rawlen(state, index);
            luaL_checkstack(state, 2, nullptr);
            for (lua_Unsigned i = 1; i <= length; ++i)
            {
                lua_rawgeti(state, index, lua_Integer(i));
                // The element type is passed down, so {1, 2} read for an array of f32 converts
                // each number on its own, and nested arrays are read the same way.
                elements.PushBack(ReadLuauValueAs(context, state, -1, expected->elements->elementType));
                lua_pop(state, 1);
            }
            return core::Variant(std::move(elements));
        }
        // A function given where a script delegate is declared travels as the counted delegate,
        // the form engine methods take handlers in.
        if (type == LUA_TFUNCTION && expected != nullptr && Same(expected, core::TypeInfoOf<IScriptDelegate>()))
        {
            core::Variant function = ReadLuauValue(context, state, index);
            if (ScriptFunctionValue* held = function.TryGet<ScriptFunctionValue>())
                return core::Variant(core::Ref<IScriptDelegate>(held->delegate), core::TypeInfoOf<IScriptDelegate>());
            // Reached when ReadLuauValue could not allocate the delegate and returned an empty
            // value.
            return core::Variant();
        }
        if (type == LUA_TNUMBER && expected != nullptr && (expected->enumValueCount > 0 || IsIntegerType(expected)))
        {
            const f64 number = f64(lua_tonumber(state, index));
            i64 whole = 0;
            // NaN, infinities and numbers beyond 64 bits stay the double they are, which no integer
            // or enum parameter takes: the call fails instead of acting on a saturated number.
            if (!core::detail::TruncateFiniteToI64(number, whole))
                return core::Variant(number);
            // An enum receives the 64-bit whole number. An integer type is given the original
            // number below, so for it the step above served only as a range check.
            if (expected->enumValueCount > 0)
                return core::Variant(whole);
            return core::Variant::FromNumber(number, expected);
        }
        // Booleans are left out on purpose of type: a 1 read for a bool remains the f64 1.0 and
        // does not turn into true.
        if (type == LUA_TNUMBER && expected != nullptr && !Same(expected, Known().boolean))
            return core::Variant::FromNumber(f64(lua_tonumber(state, index)), expected);
        return DetachValue(ReadLuauValue(context, state, index));
    }

    // Names for the debugger, in the engine's spelling (i32 is "int", u32 is "uint"); LuauTypeName
    // gives the script's. The result is never null, and belongs to the program or to the type's
    // record, so the caller must not free it.
    const char* ReflectedTypeName(const core::TypeInfo* type)
    {
        if (type == nullptr)
            return "?";
        struct Spelling
        {
            const core::TypeInfo* type;
            const char* name;
        };
        const Spelling spellings[] = {
            {core::TypeInfoOf<bool>(), "bool"},    {core::TypeInfoOf<f32>(), "float"},   {core::TypeInfoOf<f64>(), "double"},
            {core::TypeInfoOf<i8>(), "int8"},      {core::TypeInfoOf<i16>(), "int16"},   {core::TypeInfoOf<i32>(), "int"},
            {core::TypeInfoOf<i64>(), "int64"},    {core::TypeInfoOf<u8>(), "uint8"},    {core::TypeInfoOf<u16>(), "uint16"},
            {core::TypeInfoOf<u32>(), "uint"},     {core::TypeInfoOf<u64>(), "uint64"},
            {core::TypeInfoOf<core::WideString>(), "string"},
        };
        for (const Spelling& spelling : spellings)
            if (Same(type, spelling.type))
                return spelling.name;
        return type->name != nullptr ? type->name : "?";
    }

    // The type as script declarations spell it. A null type means no value, hence "()". Enums are
    // "number" because PushVariant hands them over as integers. A type that is neither built in
    // nor listed in the surface becomes "any".
    core::WideString LuauTypeName(const core::TypeInfo* type, core::Span<const core::TypeInfo* const> surface)
    {
        if (type == nullptr)
            return core::WideString("()");
        if (Same(type, core::TypeInfoOf<core::Float3>()))
            return core::WideString("vector");
        if (Same(type, core::TypeInfoOf<core::WideString>()))
            return core::WideString("string");
        if (Same(type, core::TypeInfoOf<bool>()))
            return core::WideString("boolean");
        if (IsNumberType(type) || type->enumValueCount > 0)
            return core::WideString("number");
        if (Same(type, core::TypeInfoOf<core::Variant>()))
            return core::WideString("any");
        for (const core::TypeInfo* bound : surface)
            if (bound == type)
                return core::WideString(ScriptNameOf(*type));
        return core::WideString("any");
    }

    bool IsDeclaredProperty(const core::PropertyInfo& property, core::Span<const core::TypeInfo* const> surface)
    {
        if (property.name == nullptr || property.name[0] == '\0' || property.type == nullptr ||
            property.type->elements != nullptr)
            return false;
        // "any" has two meanings in LuauTypeName: a real Variant, or a type the surface does not
        // know. Testing for Variant first keeps such properties, while the comparison below drops
        // the unknown ones.
        if (Same(property.type, core::TypeInfoOf<core::Variant>()))
            return true;
        return LuauTypeName(property.type, surface) != "any";
    }

    // Walks from the type up to its bases, so a derived property comes before, and hides, a base
    // property of the same name. The pointers returned lead into the type records and are valid
    // only as long as those are.
    core::Array<const core::PropertyInfo*> CollectDeclaredProperties(const core::TypeInfo& type,
                                                                     core::Span<const core::TypeInfo* const> surface)
    {
        core::Array<const core::PropertyInfo*> declared;
        core::Array<const char*> seen;
        for (const core::TypeInfo* walk = &type; walk != nullptr; walk = walk->base)
        {
            for (u32 i = 0; i < walk->propertyCount; ++i)
            {
                const core::PropertyInfo& property = walk->properties[i];
                if (property.name == nullptr)
                    continue;
                bool first = true;
                for (const char* name : seen)
                    first = first && std::strcmp(name, property.name) != 0;
                if (!first)
                    continue;
                // The name is noted before the property is judged, so one that is not declared
                // still hides its namesake: if a derived class has an array "items" and its base a
                // number "items", neither is listed.
                seen.PushBack(property.name);
                if (IsDeclaredProperty(property, surface))
                    declared.PushBack(&property);
            }
        }
        return declared;
    }

    // Fills in the value text and, for a type with properties, the id of its children; the type
    // text is left to the caller. A Float3 is tested before the property count, so it shows as (1,
    // 2, 3) rather than as a node to expand.
    void ValueText(LuauDebugger& debugger, const core::Variant& value, DebugVariable& out)
    {
        const core::TypeInfo* type = value.Type();
        if (const f64* number = value.TryGet<f64>())
            out.value = core::WideString::Format("{}", *number);
        else if (const bool* flag = value.TryGet<bool>())
            out.value = core::WideString(*flag ? "true" : "false");
        else if (const core::WideString* text = value.TryGet<core::WideString>())
            out.value = *text;
        else if (const core::Float3* vector = value.TryGet<core::Float3>())
            out.value = core::WideString::Format("({}, {}, {})", vector->x, vector->y, vector->z);
        else if (type != nullptr && type->propertyCount > 0)
        {
            out.value = core::WideString(ReflectedTypeName(type));
            // The value is handed to the debugger's cache, and the id it returns stands for the
            // children.
            out.childrenId = debugger.CacheValue(value);
        }
        else if (type != nullptr)
            out.value = core::WideString(ReflectedTypeName(type));
        else
            out.value = core::WideString("nil");
    }

    // Only reads the slot and leaves the stack as it was. Tables and functions get a fixed text
    // and no children.
    void StackValueText(LuauDebugger& debugger, lua_State* state, int index, DebugVariable& out)
    {
        switch (lua_type(state, index))
        {
        case LUA_TNIL:
            out.type = core::WideString("nil");
            out.value = core::WideString("nil");
            return;
        case LUA_TBOOLEAN:
            out.type = core::WideString("boolean");
            out.value = core::WideString(lua_toboolean(state, index) != 0 ? "true" : "false");
            return;
        case LUA_TNUMBER:
            out.type = core::WideString("number");
            out.value = core::WideString::Format("{}", f64(lua_tonumber(state, index)));
            return;
        case LUA_TSTRING:
        {
            size_t size = 0;
            const char* text = lua_tolstring(state, index, &size);
            out.type = core::WideString("string");
            out.value = core::WideString(core::StringView(text, size));
            return;
        }
        case LUA_TTABLE:
            out.type = core::WideString("table");
            out.value = core::WideString("<table>");
            return;
        case LUA_TFUNCTION:
            out.type = core::WideString("function");
            out.value = core::WideString("<function>");
            return;
        case LUA_TUSERDATA:
            // An engine value that holds nothing has no type to name, so it is shown like a
            // foreign userdata below.
            if (const core::Variant* held = ToEngineValue(state, index); held != nullptr && held->Type() != nullptr)
            {
                out.type = core::WideString(ReflectedTypeName(held->Type()));
                ValueText(debugger, *held, out);
                return;
            }
            out.type = core::WideString("userdata");
            out.value = core::WideString("<userdata>");
            return;
        // Kinds without a case, such as coroutines, set only the type; the value text stays as the
        // caller passed it in.
        default: out.type = core::WideString("value"); return;
        }
    }
} // namespace script
