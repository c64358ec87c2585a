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
// (only the collector and this pass hold it) has what it holds emptied by a walk of our own (its
// handles, an array's handles, and so for the objects it holds by value), each object it alone
// kept taken over and walked in turn from a list, never by recursion: what is left is garbage that
// holds nothing, freed in one sweep. Their destructors run later in the collection, with those
// handles empty, as the collector's own do for objects in a cycle. An object whose destructor may
// read what it holds is left whole and goes to the collector's search for cycles instead
// (AngelScriptSeeingGarbage.cpp), which runs its destructor before it empties its handles.

#include "AngelScriptInternal.h"

#include <angelscript/scriptarray.h>

#include <algorithm>
#include <cstring>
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

        // An object the unlinking walk reached: through a reference the walk took over (released
        // once the object is read), held by value in an object the walk emptied, or found in the
        // collector's list; holders counts the references of those besides the collector's.
        struct Reached
        {
            void* object;
            as::asITypeInfo* type;
            bool owned;
            i32 holders;
        };

        bool IsArray(const as::asITypeInfo* type)
        {
            return (type->GetFlags() & as::asOBJ_TEMPLATE) != 0 && std::strcmp(type->GetName(), "array") == 0;
        }

        // The type of the object itself: a handle's declared type may be an interface it implements.
        as::asITypeInfo* TypeOf(void* object, as::asITypeInfo* type)
        {
            if ((type->GetFlags() & as::asOBJ_FUNCDEF) == 0 && (type->GetFlags() & as::asOBJ_SCRIPT_OBJECT) != 0)
                return static_cast<as::asIScriptObject*>(object)->GetObjectType();
            return type;
        }

        // The references to a script object or an array; -1 for any other object.
        i32 ReferencesOf(void* object, const as::asITypeInfo* type)
        {
            if ((type->GetFlags() & as::asOBJ_FUNCDEF) != 0)
                return -1;
            if ((type->GetFlags() & as::asOBJ_SCRIPT_OBJECT) != 0)
            {
                auto* script = static_cast<as::asIScriptObject*>(object);
                const i32 count = script->AddRef();
                script->Release();
                return count - 1;
            }
            if (IsArray(type))
                return static_cast<as::CScriptArray*>(object)->GetRefCount();
            return -1;
        }

        // Reads a variable: the instruction's word operands that name one (by its type).
        bool ReadsVariableZero(const asDWORD* instruction, as::asEBCType type)
        {
            switch (type)
            {
            case as::asBCTYPE_wW_ARG:
            case as::asBCTYPE_rW_ARG:
            case as::asBCTYPE_rW_DW_ARG:
            case as::asBCTYPE_wW_DW_ARG:
            case as::asBCTYPE_wW_QW_ARG:
            case as::asBCTYPE_rW_QW_ARG:
            case as::asBCTYPE_rW_W_DW_ARG:
            case as::asBCTYPE_rW_DW_DW_ARG:
            case as::asBCTYPE_wW_W_ARG:
                return asBC_SWORDARG0(instruction) == 0;
            case as::asBCTYPE_wW_rW_ARG:
            case as::asBCTYPE_rW_rW_ARG:
            case as::asBCTYPE_wW_rW_DW_ARG:
                return asBC_SWORDARG0(instruction) == 0 || asBC_SWORDARG1(instruction) == 0;
            case as::asBCTYPE_wW_rW_rW_ARG:
                return asBC_SWORDARG0(instruction) == 0 || asBC_SWORDARG1(instruction) == 0 || asBC_SWORDARG2(instruction) == 0;
            default:
                return false;
            }
        }

        // Whether the class's destructor may see what the object holds by reference: it reads such
        // a member, uses the object itself (variable 0) otherwise, or calls script code. A class
        // without a destructor of its own sees nothing. Kept in the type's user data.
        constexpr as::asPWORD kDestructorSeesData = 0x44534545;
        bool OwnDestructorSees(as::asITypeInfo* type)
        {
            if (void* kept = type->GetUserData(kDestructorSeesData))
                return kept == reinterpret_cast<void*>(as::asPWORD(2));
            as::asIScriptFunction* destructor = nullptr;
            for (asUINT b = 0; b < type->GetBehaviourCount() && destructor == nullptr; ++b)
            {
                as::asEBehaviours behaviour = as::asBEHAVE_CONSTRUCT;
                as::asIScriptFunction* function = type->GetBehaviourByIndex(b, &behaviour);
                if (behaviour == as::asBEHAVE_DESTRUCT)
                    destructor = function;
            }
            std::vector<int> referenceOffsets;
            for (asUINT p = 0; p < type->GetPropertyCount(); ++p)
            {
                int typeId = 0;
                int offset = 0;
                type->GetProperty(p, nullptr, &typeId, nullptr, nullptr, &offset);
                if ((typeId & as::asTYPEID_MASK_OBJECT) != 0)
                    referenceOffsets.push_back(offset);
            }
            bool sees = false;
            asUINT length = 0;
            const asDWORD* code = destructor != nullptr ? destructor->GetByteCode(&length) : nullptr;
            for (asUINT at = 0; code != nullptr && at < length && !sees;)
            {
                const asDWORD* instruction = code + at;
                const as::asBYTE op = *reinterpret_cast<const as::asBYTE*>(instruction);
                const int size = op < as::asBC_MAXBYTECODE ? as::asBCTypeSize[as::asBCInfo[op].type] : 0;
                if (size <= 0)
                {
                    sees = true;
                    break;
                }
                at += asUINT(size);
                if (op == as::asBC_LoadThisR)
                {
                    const int offset = asBC_SWORDARG0(instruction);
                    sees = std::find(referenceOffsets.begin(), referenceOffsets.end(), offset) != referenceOffsets.end();
                }
                else if (op == as::asBC_CALL || op == as::asBC_CALLINTF || op == as::asBC_CALLBND || op == as::asBC_CallPtr)
                    sees = true;
                else
                    sees = ReadsVariableZero(instruction, as::asBCInfo[op].type);
            }
            type->SetUserData(reinterpret_cast<void*>(as::asPWORD(sees ? 2 : 1)), kDestructorSeesData);
            return sees;
        }
        // The destructors of the class and of its bases all run.
        bool DestructorSees(as::asITypeInfo* type)
        {
            for (as::asITypeInfo* level = type; level != nullptr; level = level->GetBaseType())
                if (OwnDestructorSees(level))
                    return true;
            return false;
        }

        // What one member or element holds at the address: a handle is emptied, its reference
        // passing to the list; an object of a reference type held by value goes on the list as its
        // holder's.
        void Take(as::asIScriptEngine* engine, int typeId, void* address, bool handle, std::vector<Reached>& list)
        {
            if (address == nullptr || (typeId & as::asTYPEID_MASK_OBJECT) == 0)
                return;
            as::asITypeInfo* type = engine->GetTypeInfoById(typeId & ~int(as::asTYPEID_OBJHANDLE | as::asTYPEID_HANDLETOCONST));
            if (type == nullptr)
                return;
            if (handle)
            {
                auto* slot = static_cast<void**>(address);
                if (*slot == nullptr)
                    return;
                list.push_back(Reached{*slot, type, true, 1});
                *slot = nullptr;
            }
            else if ((type->GetFlags() & as::asOBJ_REF) != 0 && (type->GetFlags() & as::asOBJ_FUNCDEF) == 0)
                list.push_back(Reached{address, type, false, 1});
        }

        // Empties what a script object's members or an array's elements hold into the list.
        void Empty(as::asIScriptEngine* engine, void* object, const as::asITypeInfo* type, std::vector<Reached>& list, u64& steps)
        {
            if ((type->GetFlags() & as::asOBJ_SCRIPT_OBJECT) != 0)
            {
                auto* script = static_cast<as::asIScriptObject*>(object);
                const asUINT count = script->GetPropertyCount();
                steps += count;
                for (asUINT i = 0; i < count; ++i)
                {
                    const int typeId = script->GetPropertyTypeId(i);
                    Take(engine, typeId, script->GetAddressOfProperty(i), (typeId & as::asTYPEID_OBJHANDLE) != 0, list);
                }
                return;
            }
            auto* array = static_cast<as::CScriptArray*>(object);
            const int typeId = array->GetElementTypeId();
            if ((typeId & as::asTYPEID_MASK_OBJECT) == 0)
                return;
            const asUINT count = array->GetSize();
            steps += count;
            // An element held by value is given as the object itself, a handle as its slot.
            for (asUINT i = 0; i < count; ++i)
                Take(engine, typeId, array->At(i), (typeId & as::asTYPEID_OBJHANDLE) != 0, list);
        }

        // A delegate that only the collector and what reached it hold goes as they let it go: the
        // object it holds is taken as held by it too (a reference of the walk's own added), so a
        // chain linked through delegates (`F@ next = F(m.m)`) is walked as one through handles.
        void TakeDelegateObject(as::asIScriptEngine* engine, as::asIScriptFunction* function, i32 holders, std::vector<Reached>& list)
        {
            void* object = function->GetDelegateObject();
            as::asITypeInfo* type = function->GetDelegateObjectType();
            if (object == nullptr || type == nullptr || (type->GetFlags() & as::asOBJ_SCRIPT_OBJECT) == 0)
                return;
            function->AddRef();
            const i32 references = i32(function->Release());
            if (references != holders + 1)
                return;
            engine->AddRefScriptObject(object, type);
            list.push_back(Reached{object, type, true, 2});
        }

        // A delegate whose object's destructor may read what it holds.
        bool DelegatesToSeeing(as::asIScriptFunction* function)
        {
            as::asITypeInfo* type = function->GetDelegateObjectType();
            return function->GetDelegateObject() != nullptr && type != nullptr && (type->GetFlags() & as::asOBJ_SCRIPT_OBJECT) != 0 &&
                   DestructorSees(TypeOf(function->GetDelegateObject(), type));
        }

        // The references of a function object.
        i32 ReferencesOfFunction(as::asIScriptFunction* function)
        {
            function->AddRef();
            return i32(function->Release());
        }

        // Reads each object on the list: one that only the collector and what reached it hold
        // becomes garbage as the walk lets it go, so what it holds is emptied into the list first,
        // then the walk's own reference is released. A chain of any length is walked link by link,
        // with no recursion, and every link is left garbage that holds nothing. The collector runs
        // no step meanwhile (automatic collection is off through a discard), so an object held by
        // value stays alive with its holder until the walk read it.
        // Garbage whose destructor may read what it holds (or a delegate to such an object) is
        // left whole: the walk's reference to it (one added, for an object the collector alone
        // holds) goes to `seeing`, for the search for cycles to free.
        // At most most entries of the list are read (all of it by default); the rest stays there.
        void ReleaseUnlinking(as::asIScriptEngine* engine, std::vector<Reached>& list, std::vector<HeldGarbage>& seeing, u64& steps,
                              u64 most = ~u64(0))
        {
            for (; !list.empty() && most > 0; --most)
            {
                const Reached reached = list.back();
                list.pop_back();
                ++steps;
                if ((reached.type->GetFlags() & as::asOBJ_FUNCDEF) != 0)
                {
                    auto* function = static_cast<as::asIScriptFunction*>(reached.object);
                    if (reached.owned && DelegatesToSeeing(function) && ReferencesOfFunction(function) == reached.holders + 1)
                    {
                        seeing.push_back(HeldGarbage{reached.object, reached.type});
                        continue;
                    }
                    TakeDelegateObject(engine, function, reached.holders, list);
                    if (reached.owned)
                        function->Release();
                    continue;
                }
                as::asITypeInfo* type = TypeOf(reached.object, reached.type);
                const bool blind = (type->GetFlags() & as::asOBJ_SCRIPT_OBJECT) == 0 || !DestructorSees(type);
                const bool garbage = (type->GetFlags() & as::asOBJ_GC) != 0 && ReferencesOf(reached.object, type) == reached.holders + 1;
                if (garbage && blind)
                    Empty(engine, reached.object, type, list, steps);
                else if (garbage && (reached.owned || reached.holders == 0))
                {
                    if (!reached.owned)
                        engine->AddRefScriptObject(reached.object, reached.type);
                    seeing.push_back(HeldGarbage{reached.object, reached.type});
                    continue;
                }
                if (reached.owned)
                    engine->ReleaseScriptObject(reached.object, reached.type);
            }
        }

        // Empties what every script object and array the collector alone holds (garbage it has not
        // destroyed yet) holds, and each object that held only through them, so the collection that
        // follows frees a dropped chain in one sweep. The collector's list is read by index; a
        // destructor run meanwhile (of an object released here that the collector does not track)
        // may add entries, which only leaves an object for the collection to find.
        void UnlinkGarbage(as::asIScriptEngine* engine, std::vector<HeldGarbage>& seeing, u64& steps)
        {
            std::vector<Reached> list;
            for (asUINT i = 0;; ++i)
            {
                void* object = nullptr;
                as::asITypeInfo* type = nullptr;
                if (engine->GetObjectInGC(i, nullptr, &object, &type) < 0)
                    break;
                ++steps;
                if (object == nullptr || type == nullptr || (type->GetFlags() & as::asOBJ_FUNCDEF) != 0)
                    continue;
                list.push_back(Reached{object, type, false, 0});
                ReleaseUnlinking(engine, list, seeing, steps);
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

        // Empties what the garbage holds; what it leaves whole for its destructors goes, through a
        // holder, to a search for cycles of its own, which runs those destructors and empties it.
        void UnlinkAndSearch(as::asIScriptEngine* engine, u64& steps)
        {
            std::vector<HeldGarbage> seeing;
            UnlinkGarbage(engine, seeing, steps);
            if (HandToCycleSearch(engine, seeing))
                Detect(engine, steps);
        }

        // A full collection in counted steps: the cycles found, the garbage's handles emptied, then
        // destruction a sweep of the list at a time until a sweep destroys nothing.
        void Collect(as::asIScriptEngine* engine, u64& steps)
        {
            Detect(engine, steps);
            UnlinkAndSearch(engine, steps);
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
        // What is left whole for its destructors goes to the next collection's search for cycles.
        bool ReleaseHandles(as::asIScriptEngine* engine, const std::vector<HandleSlot>& slots, u64& steps)
        {
            std::vector<Reached> list;
            std::vector<HeldGarbage> seeing;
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
                    list.push_back(Reached{object, handle.type, true, 1});
                    ReleaseUnlinking(engine, list, seeing, steps);
                    again = true;
                    released = true;
                }
            }
            HandToCycleSearch(engine, seeing);
            return released;
        }

        // The module's user data under this tag is set (to the module itself) once its globals'
        // initialisation began.
        constexpr as::asPWORD kGlobalsSetData = 0x474C4F42;

        // Through a discard the library collects only when asked: its discard would make a full
        // collection (the collections follow in counted steps, after the garbage's handles are
        // emptied), and no automatic step runs while the walk reads objects held by value.
        class NoAutomaticCollection
        {
        public:
            explicit NoAutomaticCollection(as::asIScriptEngine* engine)
                : m_engine(engine), m_automatic(engine->GetEngineProperty(as::asEP_AUTO_GARBAGE_COLLECT))
            {
                m_engine->SetEngineProperty(as::asEP_AUTO_GARBAGE_COLLECT, 0);
            }
            ~NoAutomaticCollection() { m_engine->SetEngineProperty(as::asEP_AUTO_GARBAGE_COLLECT, m_automatic); }
            NoAutomaticCollection(const NoAutomaticCollection&) = delete;
            NoAutomaticCollection& operator=(const NoAutomaticCollection&) = delete;

        private:
            as::asIScriptEngine* m_engine;
            as::asPWORD m_automatic;
        };

        asUINT DestroyedSoFar(as::asIScriptEngine* engine)
        {
            asUINT size = 0;
            asUINT destroyed = 0;
            engine->GetGCStatistics(&size, &destroyed);
            return destroyed;
        }
    } // namespace

    void MarkGlobalsSet(as::asIScriptModule* module) { module->SetUserData(module, kGlobalsSetData); }

    struct CollectorWalk::Pending
    {
        std::vector<Reached> list;
    };

    namespace
    {
        // One reference of the walk's own to what it reached: taken (by 1) or given back (by -1).
        void HoldReached(as::asIScriptEngine* engine, const Reached& reached, int by)
        {
            if ((reached.type->GetFlags() & as::asOBJ_FUNCDEF) != 0)
            {
                auto* delegate = static_cast<as::asIScriptFunction*>(reached.object);
                (void)(by > 0 ? delegate->AddRef() : delegate->Release());
            }
            else if (by > 0)
                engine->AddRefScriptObject(reached.object, reached.type);
            else
                engine->ReleaseScriptObject(reached.object, reached.type);
        }
    } // namespace

    CollectorWalk::CollectorWalk() : m_pending(std::make_unique<Pending>()) {}
    CollectorWalk::~CollectorWalk() = default;

    void CollectorWalk::Begin(as::asIScriptEngine* engine)
    {
        m_engine = engine;
        m_pending->list.clear();
        asUINT size = 0;
        asUINT young = 0;
        engine->GetGCStatistics(&size, nullptr, nullptr, &young);
        m_young = young;
        m_all = size;
        m_at = 0;
    }

    bool CollectorWalk::Step(Clock::time_point deadline, std::vector<HeldGarbage>& seeing, u64& steps)
    {
        // Objects made meanwhile go at the end of the young objects' list: each one listed at the
        // start is found at its place, the old ones after however many young ones there are now,
        // unless a sweep moved it.
        // Within a step, as through a discard's walk, the collector runs none of its own: a
        // destructor the walk runs may make objects, whose automatic steps could destroy what
        // the list is yet to read.
        const NoAutomaticCollection manual(m_engine);
        std::vector<Reached>& list = m_pending->list;
        for (u32 read = 0;; ++read)
        {
            if ((read & 15) == 15 && Clock::now() >= deadline)
            {
                HoldWhatWaits();
                return false;
            }
            if (!list.empty())
            {
                ReleaseUnlinking(m_engine, list, seeing, steps, 1);
                continue;
            }
            if (m_at >= m_all)
                return true;
            asUINT young = 0;
            m_engine->GetGCStatistics(nullptr, nullptr, nullptr, &young);
            const asUINT index = m_at < m_young ? m_at : young + (m_at - m_young);
            ++m_at;
            ++steps;
            void* object = nullptr;
            as::asITypeInfo* type = nullptr;
            if (m_engine->GetObjectInGC(index, nullptr, &object, &type) < 0 || object == nullptr || type == nullptr ||
                (type->GetFlags() & as::asOBJ_FUNCDEF) != 0)
                continue;
            list.push_back(Reached{object, type, false, 0});
        }
    }

    void CollectorWalk::HoldWhatWaits()
    {
        // Until the next step the collector may destroy what only it holds, and an object held by
        // value goes with its holder: what waits on the list is held by the walk meanwhile.
        for (Reached& reached : m_pending->list)
        {
            if (reached.owned)
                continue;
            HoldReached(m_engine, reached, 1);
            reached.owned = true;
            ++reached.holders;
        }
    }

    void CollectorWalk::Abort()
    {
        for (const Reached& reached : m_pending->list)
            if (reached.owned)
                HoldReached(m_engine, reached, -1);
        m_pending->list.clear();
        m_at = m_all;
    }

    void UnlinkCollectorGarbage(as::asIScriptEngine* engine, u64& steps)
    {
        const NoAutomaticCollection manual(engine);
        UnlinkAndSearch(engine, steps);
    }

    void DiscardReleasingLateStores(as::asIScriptModule* module, u64& steps)
    {
        as::asIScriptEngine* engine = module->GetEngine();
        const NoAutomaticCollection manual(engine);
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
        module->Discard();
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
