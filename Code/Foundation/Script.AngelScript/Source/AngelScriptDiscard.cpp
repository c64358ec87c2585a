// A module's discard that leaves no object behind in its handle globals. The library clears the
// globals one by one in their order; a destructor run by a later one (a global held by value, or
// an object the collector frees afterwards) may store an object, itself or a new one, in a handle
// global cleared before it, and then nothing would release that object. The module is kept
// (its globals with it) until such stores are released, each handle emptied before its object goes,
// so the module's code never reads a handle to a freed object.

#include "AngelScriptInternal.h"

#include <vector>

namespace script::angel
{
    namespace
    {
        // A handle global's slot: where the library keeps the handle, and its type.
        struct HandleSlot
        {
            void** slot;
            as::asITypeInfo* type;
        };

        // Something of the module's own that keeps it (and its globals) while held: a class it
        // declares, else one of its functions; shared ones may pass to another module.
        struct Anchor
        {
            as::asITypeInfo* type = nullptr;
            as::asIScriptFunction* function = nullptr;

            explicit operator bool() const { return type != nullptr || function != nullptr; }
            void Hold() const
            {
                if (type != nullptr)
                    type->AddRef();
                else if (function != nullptr)
                    function->AddRef();
            }
            void Let() const
            {
                if (type != nullptr)
                    type->Release();
                else if (function != nullptr)
                    function->Release();
            }
        };

        Anchor AnchorOf(as::asIScriptModule* module)
        {
            Anchor anchor;
            for (asUINT i = 0; i < module->GetObjectTypeCount() && !anchor; ++i)
            {
                as::asITypeInfo* type = module->GetObjectTypeByIndex(i);
                if ((type->GetFlags() & as::asOBJ_SHARED) == 0)
                    anchor.type = type;
            }
            for (asUINT i = 0; i < module->GetFunctionCount() && !anchor; ++i)
            {
                as::asIScriptFunction* function = module->GetFunctionByIndex(i);
                if (!function->IsShared())
                    anchor.function = function;
            }
            return anchor;
        }

        // The module's globals that hold a handle (to an object or a function).
        std::vector<HandleSlot> HandleSlotsOf(as::asIScriptEngine* engine, as::asIScriptModule* module)
        {
            std::vector<HandleSlot> slots;
            for (asUINT i = 0; i < module->GetGlobalVarCount(); ++i)
            {
                int typeId = 0;
                if (module->GetGlobalVar(i, nullptr, nullptr, &typeId) < 0 || (typeId & as::asTYPEID_OBJHANDLE) == 0)
                    continue;
                as::asITypeInfo* type = engine->GetTypeInfoById(typeId & ~int(as::asTYPEID_OBJHANDLE | as::asTYPEID_HANDLETOCONST));
                auto* slot = static_cast<void**>(module->GetAddressOfGlobalVar(i));
                if (type != nullptr && slot != nullptr)
                    slots.push_back(HandleSlot{slot, type});
            }
            return slots;
        }

        // Empties every handle still set, releasing its object, until none is set; true when one
        // was. A release may run a destructor that sets one again: each destructor runs under the
        // clean-up's budget, and once it is spent they stop at their first line, setting nothing.
        bool ReleaseHandles(as::asIScriptEngine* engine, const std::vector<HandleSlot>& slots)
        {
            bool released = false;
            for (bool again = true; again;)
            {
                again = false;
                for (const HandleSlot& handle : slots)
                {
                    void* object = *handle.slot;
                    if (object == nullptr)
                        continue;
                    *handle.slot = nullptr;
                    if ((handle.type->GetFlags() & as::asOBJ_FUNCDEF) != 0)
                        static_cast<as::asIScriptFunction*>(object)->Release();
                    else
                        engine->ReleaseScriptObject(object, handle.type);
                    again = true;
                    released = true;
                }
            }
            return released;
        }

        // The module's user data under this tag is set (to the module itself) once its globals'
        // initialisation began.
        constexpr as::asPWORD kGlobalsSetData = 0x474C4F42;

        asUINT DestroyedSoFar(as::asIScriptEngine* engine)
        {
            asUINT size = 0;
            asUINT destroyed = 0;
            engine->GetGCStatistics(&size, &destroyed);
            return destroyed;
        }
    } // namespace

    void MarkGlobalsSet(as::asIScriptModule* module) { module->SetUserData(module, kGlobalsSetData); }

    void DiscardReleasingLateStores(as::asIScriptModule* module)
    {
        as::asIScriptEngine* engine = module->GetEngine();
        if (module->GetUserData(kGlobalsSetData) == nullptr)
        {
            // Never initialised: its slots were never zeroed, and no destructor of it ran.
            module->Discard();
            return;
        }
        const std::vector<HandleSlot> slots = HandleSlotsOf(engine, module);
        // The library releases a handle global's object before it clears the slot, so a store its
        // destructor makes into that same slot (`~N() { @n = N(); }` for `N@ n`) would be lost:
        // the handles are emptied here first, each before its object goes.
        ReleaseHandles(engine, slots);
        const Anchor anchor = slots.empty() ? Anchor{} : AnchorOf(module);
        if (!anchor)
        {
            // No handle global, or no code of its own that could set one.
            module->Discard();
            return;
        }
        anchor.Hold();
        asUINT destroyed = DestroyedSoFar(engine);
        module->Discard();
        // The library's discard collected once; an object the collector destroys runs its
        // destructor there, and one released here may be the collector's to destroy. Rounds go on
        // until one releases nothing and its collection destroyed nothing.
        for (;;)
        {
            const bool released = ReleaseHandles(engine, slots);
            const asUINT now = DestroyedSoFar(engine);
            if (!released && now == destroyed)
                break;
            destroyed = now;
            engine->GarbageCollect(as::asGC_FULL_CYCLE);
        }
        anchor.Let();
        // The collection the library's discard makes, so the module goes now as it would have.
        engine->GarbageCollect(as::asGC_FULL_CYCLE);
    }
} // namespace script::angel
