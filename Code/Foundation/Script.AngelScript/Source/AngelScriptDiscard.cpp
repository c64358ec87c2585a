// A module's discard that leaves no object behind in its handle globals. The library clears the
// globals one by one in their order; a destructor run by a later one (a global held by value, or
// an object the collector frees afterwards) may store an object, itself or a new one, in a handle
// global cleared before it, and then nothing would release that object. The module is kept
// (its globals with it) until such stores are released, each handle emptied before its object goes,
// so the module's code never reads a handle to a freed object.
//
// The collector frees a dropped chain of objects one link per sweep of its list (a link it frees
// leaves the next one garbage, found only in the next sweep), so a discard's collections would cost
// the square of the chain's length. Before they run, every object that is garbage or about to be
// (only the collector and this pass hold it) has its handles emptied by a walk of our own, each
// object it alone kept taken over and walked in turn from a list, never by recursion: what is left
// is garbage that holds nothing, freed in one sweep. Their destructors run later in the collection,
// with those handles empty, as the collector's own do for objects in a cycle.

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

        // A reference the unlinking walk holds: the object and the type its handle was declared as.
        struct Owned
        {
            void* object;
            as::asITypeInfo* type;
        };

        // The script object behind a handle of the type, or null for any other object.
        as::asIScriptObject* ScriptObjectOf(void* object, const as::asITypeInfo* type)
        {
            if (object == nullptr || (type->GetFlags() & as::asOBJ_FUNCDEF) != 0 || (type->GetFlags() & as::asOBJ_SCRIPT_OBJECT) == 0)
                return nullptr;
            return static_cast<as::asIScriptObject*>(object);
        }

        i32 ReferencesOf(const as::asIScriptObject* object)
        {
            const i32 count = object->AddRef();
            object->Release();
            return count - 1;
        }

        // Empties the object's handle members, each handle's reference passing to the list.
        void TakeHandles(as::asIScriptEngine* engine, as::asIScriptObject* object, std::vector<Owned>& owned, u64& steps)
        {
            const asUINT count = object->GetPropertyCount();
            steps += count + 1;
            for (asUINT i = 0; i < count; ++i)
            {
                const int typeId = object->GetPropertyTypeId(i);
                if ((typeId & as::asTYPEID_OBJHANDLE) == 0)
                    continue;
                auto* slot = static_cast<void**>(object->GetAddressOfProperty(i));
                if (slot == nullptr || *slot == nullptr)
                    continue;
                as::asITypeInfo* type = engine->GetTypeInfoById(typeId & ~int(as::asTYPEID_OBJHANDLE | as::asTYPEID_HANDLETOCONST));
                if (type == nullptr)
                    continue;
                owned.push_back(Owned{*slot, type});
                *slot = nullptr;
            }
        }

        // Releases the references in the list, and first, of each object that only the collector
        // and this reference hold (it becomes garbage as it is released), takes its handles into the
        // list: a chain of any length is walked link by link, with no recursion, and every link
        // is left garbage that holds nothing.
        void ReleaseUnlinking(as::asIScriptEngine* engine, std::vector<Owned>& owned, u64& steps)
        {
            while (!owned.empty())
            {
                const Owned reference = owned.back();
                owned.pop_back();
                ++steps;
                if ((reference.type->GetFlags() & as::asOBJ_FUNCDEF) != 0)
                {
                    static_cast<as::asIScriptFunction*>(reference.object)->Release();
                    continue;
                }
                as::asIScriptObject* object = ScriptObjectOf(reference.object, reference.type);
                if (object != nullptr && (object->GetObjectType()->GetFlags() & as::asOBJ_GC) != 0 && ReferencesOf(object) == 2)
                    TakeHandles(engine, object, owned, steps);
                engine->ReleaseScriptObject(reference.object, reference.type);
            }
        }

        // Empties the handles of every script object the collector alone holds (garbage it has not
        // destroyed yet) and of each object that held only through them, so the collection that
        // follows frees a dropped chain in one sweep. The collector's list is read by index; a
        // destructor run meanwhile (of an object released here that the collector does not track)
        // may move its entries, which only leaves an object for the collection to find.
        void UnlinkGarbage(as::asIScriptEngine* engine, u64& steps)
        {
            std::vector<Owned> owned;
            for (asUINT i = 0;; ++i)
            {
                void* object = nullptr;
                as::asITypeInfo* type = nullptr;
                if (engine->GetObjectInGC(i, nullptr, &object, &type) < 0)
                    break;
                ++steps;
                as::asIScriptObject* script = type == nullptr ? nullptr : ScriptObjectOf(object, type);
                if (script == nullptr || ReferencesOf(script) != 1)
                    continue;
                TakeHandles(engine, script, owned, steps);
                ReleaseUnlinking(engine, owned, steps);
            }
        }

        // One search for cycles, a pass over the collector's objects (the handles of those it
        // finds are released); it finishes one the library's automatic steps began.
        void Detect(as::asIScriptEngine* engine, u64& steps)
        {
            asUINT size = 0;
            engine->GetGCStatistics(&size);
            engine->GarbageCollect(as::asGC_FULL_CYCLE | as::asGC_DETECT_GARBAGE);
            steps += size;
        }

        // A full collection in counted steps: the cycles found, the garbage's handles emptied, then
        // destruction a sweep of the list at a time until a sweep destroys nothing.
        void Collect(as::asIScriptEngine* engine, u64& steps)
        {
            Detect(engine, steps);
            UnlinkGarbage(engine, steps);
            asUINT size = 0;
            for (;;)
            {
                asUINT before = 0;
                engine->GetGCStatistics(&size, &before);
                // Each step looks at one object; two sweeps of the list without a destruction
                // mean nothing is left to free.
                const asUINT sweeps = 2 * size + 4;
                engine->GarbageCollect(as::asGC_ONE_STEP | as::asGC_DESTROY_GARBAGE, sweeps);
                steps += sweeps;
                asUINT after = 0;
                engine->GetGCStatistics(&size, &after);
                if (after == before)
                    return;
            }
        }

        // Empties every handle still set, releasing its object, until none is set; true when one
        // was. A release may run a destructor that sets one again: each destructor runs under the
        // clean-up's budget, and once it is spent they stop at their first line, setting nothing.
        bool ReleaseHandles(as::asIScriptEngine* engine, const std::vector<HandleSlot>& slots, u64& steps)
        {
            std::vector<Owned> owned;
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
                    owned.push_back(Owned{object, handle.type});
                    ReleaseUnlinking(engine, owned, steps);
                    again = true;
                    released = true;
                }
            }
            return released;
        }

        // The module's user data under this tag is set (to the module itself) once its globals'
        // initialisation began.
        constexpr as::asPWORD kGlobalsSetData = 0x474C4F42;

        // The library's discard, without the full collection it makes as a module goes (the
        // collection follows in counted steps, after the garbage's handles are emptied).
        void DiscardWithoutCollecting(as::asIScriptModule* module)
        {
            as::asIScriptEngine* engine = module->GetEngine();
            const as::asPWORD automatic = engine->GetEngineProperty(as::asEP_AUTO_GARBAGE_COLLECT);
            engine->SetEngineProperty(as::asEP_AUTO_GARBAGE_COLLECT, 0);
            module->Discard();
            engine->SetEngineProperty(as::asEP_AUTO_GARBAGE_COLLECT, automatic);
        }

        asUINT DestroyedSoFar(as::asIScriptEngine* engine)
        {
            asUINT size = 0;
            asUINT destroyed = 0;
            engine->GetGCStatistics(&size, &destroyed);
            return destroyed;
        }
    } // namespace

    void MarkGlobalsSet(as::asIScriptModule* module) { module->SetUserData(module, kGlobalsSetData); }

    void DiscardReleasingLateStores(as::asIScriptModule* module, u64& steps)
    {
        as::asIScriptEngine* engine = module->GetEngine();
        // A module never initialised has slots that were never zeroed, and no destructor of it ran:
        // the library discards its globals alone.
        const std::vector<HandleSlot> slots =
            module->GetUserData(kGlobalsSetData) == nullptr ? std::vector<HandleSlot>{} : HandleSlotsOf(engine, module);
        // An unfinished search for cycles holds references of its own, which would hide the
        // objects only the walk and the collector hold.
        Detect(engine, steps);
        // The library releases a handle global's object before it clears the slot, so a store its
        // destructor makes into that same slot (`~N() { @n = N(); }` for `N@ n`) would be lost:
        // the handles are emptied here first, each before its object goes.
        ReleaseHandles(engine, slots, steps);
        const Anchor anchor = slots.empty() ? Anchor{} : AnchorOf(module);
        // No handle global, or no code of its own that could set one: no round after the discard.
        anchor.Hold();
        asUINT destroyed = DestroyedSoFar(engine);
        DiscardWithoutCollecting(module);
        Collect(engine, steps);
        // An object the collector destroys runs its destructor there, and one released here may be
        // the collector's to destroy. Rounds go on until one releases nothing and its collection
        // destroyed nothing.
        while (anchor)
        {
            const bool released = ReleaseHandles(engine, slots, steps);
            const asUINT now = DestroyedSoFar(engine);
            if (!released && now == destroyed)
                break;
            destroyed = now;
            Collect(engine, steps);
        }
        anchor.Let();
        // The library's own full collection, which lets the module and its unused types go now;
        // the garbage is gone, so it is one pass over the collector's objects.
        asUINT size = 0;
        engine->GetGCStatistics(&size);
        engine->GarbageCollect(as::asGC_FULL_CYCLE);
        steps += size;
    }
} // namespace script::angel
