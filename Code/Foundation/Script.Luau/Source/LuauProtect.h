#pragma once
// Runs engine-side work on a state in protected mode: the virtual machine raises its errors (a
// refused allocation, a script metamethod failing) as exceptions that only a protected call may
// meet. The work holds the context's call guard, so script code it reaches runs under the budget.

#include "LuauInternal.h"

#include <type_traits>

namespace script
{
    namespace detail
    {
        template <class F>
        int ProtectedBody(lua_State* state)
        {
            F* body = static_cast<F*>(lua_touserdata(state, 1));
            lua_remove(state, 1);
            (*body)(state);
            return lua_gettop(state);
        }
    } // namespace detail

    // Moves the top `args` values into a protected call of body(state); what body leaves on its
    // stack is left on the state's. False when it raised (the arguments are consumed either way),
    // with what it raised in `error` when one is given.
    template <class F>
    bool ProtectArgs(lua_State* state, int args, F&& body, core::WideString* error = nullptr)
    {
        using Body = std::remove_reference_t<F>;
        if (!lua_checkstack(state, 3))
        {
            lua_pop(state, args);
            return false;
        }
        lua_pushcfunction(state, &detail::ProtectedBody<Body>);
        lua_insert(state, -(args + 1));
        lua_pushlightuserdata(state, const_cast<void*>(static_cast<const void*>(&body)));
        lua_insert(state, -(args + 1));
        LuauContext* context = ContextOf(state);
        int status = LUA_OK;
        {
            LuauRunScope scope(state);
            if (context != nullptr)
            {
                context->EnterCall();
                // Script code this work reaches on a call already past its budget stops at once.
                if (context->BudgetSpent())
                    lua_sethook(state, &LuauContext::Hook, lua_gethookmask(state) | LUA_MASKCOUNT, 1);
            }
            status = lua_pcall(state, args + 1, LUA_MULTRET, 0);
            if (context != nullptr)
                context->LeaveCall();
        }
        if (status != LUA_OK)
        {
            size_t size = 0;
            const char* text = lua_type(state, -1) == LUA_TSTRING ? lua_tolstring(state, -1, &size) : nullptr;
            if (error != nullptr)
                *error = core::WideString(text != nullptr ? core::StringView(text, size) : core::StringView());
            lua_pop(state, 1);
            return false;
        }
        return true;
    }

    template <class F>
    bool Protect(lua_State* state, F&& body, core::WideString* error = nullptr)
    {
        return ProtectArgs(state, 0, body, error);
    }

    // Pushes the text, or nil when the state cannot take it.
    inline void PushText(lua_State* state, const char* text)
    {
        if (!Protect(state, [text](lua_State* inner) { lua_pushstring(inner, text); }) && lua_checkstack(state, 1))
            lua_pushnil(state);
    }
} // namespace script
