#include "AngelScriptInternal.h"

#include <angelscript/scriptarray.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

// The library aborts the process once one of its reference counts passes 10^6. Every reference a
// script makes sits in a slot: a handle member (or a member object) of a script object, an element
// of an array of handles, a delegate's object, a global, a variable on a context's stack. The slots
// that exist bound the references any one object can have, and they are cheap to bound: each lives
// in memory the library or the array add-on allocated. While that bound stays under the ceiling
// nothing is read; past it the slots are counted (classes' instances times their handle members,
// arrays' elements, globals, waiting coroutines' variables), and past it still the references
// themselves: every object a slot holds is asked for its count, and a statement of script may add
// at most a few more to one object before the next look.

namespace script::angel
{
    namespace
    {
        using namespace as;

        // A slot that holds a reference: a handle, or an object of a reference type held by value
        // (the library keeps those behind a pointer too).
        bool HoldsReference(asIScriptEngine* engine, int typeId)
        {
            if ((typeId & asTYPEID_OBJHANDLE) != 0)
                return true;
            if ((typeId & asTYPEID_MASK_OBJECT) == 0)
                return false;
            const asITypeInfo* type = engine->GetTypeInfoById(typeId);
            return type != nullptr && (type->GetFlags() & asOBJ_REF) != 0;
        }

        // The object a slot at the address holds: a handle is read, an object held by value is the
        // address itself.
        void* Held(int typeId, void* address)
        {
            if (address == nullptr)
                return nullptr;
            if ((typeId & asTYPEID_OBJHANDLE) == 0)
                return address;
            void* object = nullptr;
            std::memcpy(&object, address, sizeof(object));
            return object;
        }

        // The library's count of references to the object of the type; 0 for the engine's own
        // boxes, which keep no such limit.
        u64 CountOf(void* object, const asITypeInfo* type)
        {
            if (object == nullptr || type == nullptr)
                return 0;
            const asDWORD flags = type->GetFlags();
            if ((flags & asOBJ_SCRIPT_OBJECT) != 0)
            {
                auto* scriptObject = static_cast<asIScriptObject*>(object);
                scriptObject->AddRef();
                return u64(scriptObject->Release());
            }
            if ((flags & asOBJ_FUNCDEF) != 0)
            {
                auto* function = static_cast<asIScriptFunction*>(object);
                function->AddRef();
                return u64(function->Release());
            }
            if ((flags & asOBJ_TEMPLATE) != 0 && std::strcmp(type->GetName(), "array") == 0)
                return u64(static_cast<CScriptArray*>(object)->GetRefCount());
            return 0;
        }

        bool IsHandleArray(const asITypeInfo* type)
        {
            return type != nullptr && (type->GetFlags() & asOBJ_TEMPLATE) != 0 && std::strcmp(type->GetName(), "array") == 0 &&
                   HoldsReference(type->GetEngine(), type->GetSubTypeId());
        }

        // The script classes of every module, shared ones once.
        std::vector<asITypeInfo*> ScriptClasses(asIScriptEngine* engine)
        {
            std::vector<asITypeInfo*> classes;
            for (asUINT m = 0; m < engine->GetModuleCount(); ++m)
            {
                asIScriptModule* module = engine->GetModuleByIndex(m);
                for (asUINT t = 0; module != nullptr && t < module->GetObjectTypeCount(); ++t)
                    classes.push_back(module->GetObjectTypeByIndex(t));
            }
            std::sort(classes.begin(), classes.end());
            classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
            return classes;
        }

        u64 SlotsOfClass(asITypeInfo* type)
        {
            u64 slots = 0;
            for (asUINT p = 0; p < type->GetPropertyCount(); ++p)
            {
                int typeId = 0;
                type->GetProperty(p, nullptr, &typeId);
                slots += HoldsReference(type->GetEngine(), typeId) ? 1 : 0;
            }
            return slots;
        }

        // A reference count read (AddRef and Release of the type and of its methods): the
        // instances of a class and the delegates of a method.
        u64 ReferencesOfType(asITypeInfo* type)
        {
            type->AddRef();
            return u64(type->Release());
        }
        u64 DelegatesOf(asITypeInfo* type)
        {
            u64 delegates = 0;
            for (asUINT f = 0; f < type->GetMethodCount(); ++f)
                for (const bool isVirtual : {true, false})
                    if (asIScriptFunction* method = type->GetMethodByIndex(f, isVirtual))
                    {
                        method->AddRef();
                        delegates += u64(method->Release());
                    }
            return delegates;
        }

        // The slots a copy of an object of the type writes: its handles and, for each object it
        // holds by value, that object's (by-value members nest, never in a cycle).
        u64 CopiedSlots(asITypeInfo* type, int depth = 0)
        {
            u64 slots = 0;
            for (asUINT p = 0; type != nullptr && p < type->GetPropertyCount(); ++p)
            {
                int typeId = 0;
                type->GetProperty(p, nullptr, &typeId);
                if (!HoldsReference(type->GetEngine(), typeId))
                    continue;
                ++slots;
                asITypeInfo* member = type->GetEngine()->GetTypeInfoById(typeId);
                if ((typeId & asTYPEID_OBJHANDLE) == 0 && member != nullptr && (member->GetFlags() & asOBJ_SCRIPT_OBJECT) != 0 && depth < 64)
                    slots += CopiedSlots(member, depth + 1);
            }
            return slots;
        }

        // The references a native call of a statement may add to one object: a script object's
        // assignment copies its slots; an array's entries are judged where they grow; any other
        // returns one handle at most. A call through a function handle may be either.
        u64 NativeCallSlots(asIScriptEngine* engine, int functionId, u64 anyCopy)
        {
            asIScriptFunction* callee = functionId != 0 ? engine->GetFunctionById(functionId) : nullptr;
            if (callee == nullptr)
                return anyCopy;
            asITypeInfo* owner = callee->GetObjectType();
            if (owner != nullptr && std::strcmp(callee->GetName(), "opAssign") == 0 && (owner->GetFlags() & asOBJ_SCRIPT_OBJECT) != 0)
                return CopiedSlots(owner) + 1;
            return 1;
        }

        // The most references one statement of the function adds (handle copies, native calls),
        // read from its code once and kept in its user data.
        constexpr asPWORD kStatementSlotsData = 0x52454653;
        u64 StatementSlots(asIScriptFunction* function, u64 anyCopy)
        {
            if (function == nullptr)
                return anyCopy + kSlotsPerStatement;
            if (void* kept = function->GetUserData(kStatementSlotsData))
                return u64(reinterpret_cast<asPWORD>(kept));
            asUINT length = 0;
            const asDWORD* code = function->GetByteCode(&length);
            asIScriptEngine* engine = function->GetEngine();
            u64 most = 1;
            u64 statement = 0;
            for (asUINT at = 0; code != nullptr && at < length;)
            {
                const asDWORD* instruction = code + at;
                const asBYTE op = *reinterpret_cast<const asBYTE*>(instruction);
                const int size = op < asBC_MAXBYTECODE ? asBCTypeSize[asBCInfo[op].type] : 0;
                if (size <= 0)
                {
                    // Unreadable: every statement may be the costliest.
                    most = anyCopy + kSlotsPerStatement;
                    break;
                }
                at += asUINT(size);
                switch (op)
                {
                case asBC_SUSPEND:
                    statement = 0;
                    break;
                case asBC_REFCPY:
                case asBC_RefCpyV:
                    ++statement;
                    break;
                case asBC_CALLSYS:
                case asBC_Thiscall1:
                    statement += NativeCallSlots(engine, asBC_INTARG(instruction), anyCopy);
                    break;
                case asBC_CallPtr:
                    statement += anyCopy + 1;
                    break;
                default:
                    break;
                }
                most = std::max(most, statement);
            }
            // A count too big for the slot is not kept.
            if (most < (u64(1) << 31))
                function->SetUserData(reinterpret_cast<void*>(asPWORD(most)), kStatementSlotsData);
            return most;
        }
    } // namespace

    u64 CoroutineStackSlots(as::asIScriptContext* context)
    {
        // A few temporaries of the statement a frame waits in sit beside its variables.
        constexpr u64 kTemporariesPerFrame = 8;
        asIScriptEngine* engine = context->GetEngine();
        u64 slots = 0;
        for (asUINT level = 0; level < context->GetCallstackSize(); ++level)
        {
            const int count = context->GetVarCount(level);
            for (int v = 0; v < count; ++v)
                slots += HoldsReference(engine, context->GetVarTypeId(asUINT(v), level)) ? 1 : 0;
            slots += kTemporariesPerFrame;
        }
        return slots;
    }

    void AngelBackend::EnterRunning(as::asIScriptContext* context)
    {
        if (!m_running.empty())
        {
            // Frozen in the native call that runs this one: what it holds stays as it is now, a
            // frame's variables and the temporaries of the statement it waits in.
            constexpr u64 kTemporariesPerFrame = 8;
            as::asIScriptContext* outer = m_running.back().context;
            u64 slots = 0;
            for (asUINT level = 0; level < outer->GetCallstackSize(); ++level)
            {
                const int count = outer->GetVarCount(level);
                for (int v = 0; v < count; ++v)
                    slots += HoldsReference(m_engine, outer->GetVarTypeId(asUINT(v), level)) ? 1 : 0;
                slots += kTemporariesPerFrame + StatementSlots(outer->GetFunction(level), m_slotsPerCopy);
            }
            m_running.back().slotsWhileOuter = std::min(slots, kStackSlots);
            m_outerSlots += m_running.back().slotsWhileOuter;
            m_referenceCountSteps += outer->GetCallstackSize();
        }
        m_running.push_back(RunningContext{context, 0});
    }

    void AngelBackend::LeaveRunning(as::asIScriptContext* context)
    {
        for (usize i = m_running.size(); i-- > 0;)
            if (m_running[i].context == context)
            {
                m_outerSlots -= m_running[i].slotsWhileOuter;
                m_running.erase(m_running.begin() + std::ptrdiff_t(i));
                break;
            }
        // The innermost again: it may grow from here.
        if (!m_running.empty())
        {
            m_outerSlots -= m_running.back().slotsWhileOuter;
            m_running.back().slotsWhileOuter = 0;
        }
    }

    void AngelBackend::CountReferenceSlots()
    {
        u64 slots = 0;
        u64 steps = 0;
        m_slotsOutsideWalk = 0;
        m_slotsPerCopy = 1;
        for (asITypeInfo* type : ScriptClasses(m_engine))
        {
            const u64 perObject = SlotsOfClass(type);
            const u64 instances = ReferencesOfType(type);
            slots += perObject * instances + DelegatesOf(type);
            // A call through a function handle may copy an object of any class.
            m_slotsPerCopy = std::max(m_slotsPerCopy, CopiedSlots(type) + 1);
            // Objects the collector does not track are not read by the walk.
            if ((type->GetFlags() & asOBJ_GC) == 0)
                m_slotsOutsideWalk += perObject * instances;
            steps += 1 + type->GetPropertyCount() + type->GetMethodCount();
        }
        for (asUINT m = 0; m < m_engine->GetModuleCount(); ++m)
        {
            asIScriptModule* module = m_engine->GetModuleByIndex(m);
            for (asUINT g = 0; module != nullptr && g < module->GetGlobalVarCount(); ++g)
            {
                int typeId = 0;
                module->GetGlobalVar(g, nullptr, nullptr, &typeId);
                slots += HoldsReference(m_engine, typeId) ? 1 : 0;
            }
            steps += module != nullptr ? module->GetGlobalVarCount() : 0;
        }
        for (const AngelCoroutine& coroutine : m_coroutines)
            if (coroutine.context->GetState() != asEXECUTION_ACTIVE)
                slots += CoroutineStackSlots(coroutine.context);
        m_slotsCounted = slots;
        m_allocatedAtSlotCount = ScriptBytesAllocated();
        m_referenceCountSteps += steps + m_coroutines.size();
    }

    void AngelBackend::CountArraySlots()
    {
        u64 slots = 0;
        asUINT size = 0;
        m_engine->GetGCStatistics(&size);
        for (asUINT i = 0; i < size; ++i)
        {
            void* object = nullptr;
            asITypeInfo* type = nullptr;
            if (m_engine->GetObjectInGC(i, nullptr, &object, &type) >= 0 && object != nullptr && IsHandleArray(type))
                slots += static_cast<CScriptArray*>(object)->GetSize();
        }
        m_arraySlotsCounted = slots;
        m_arraySlotsSince = 0;
        m_referenceCountSteps += size;
    }

    u64 AngelBackend::MostReferencesToOneObject()
    {
        u64 most = 0;
        u64 steps = 0;
        // Objects the collector does not track (instances of classes that cannot form a cycle,
        // arrays of handles to them) are read where a slot holds them, each once: their slots
        // count toward the objects they hold, not as one total. Read from a list, never by
        // recursion, however deep they nest.
        std::unordered_set<void*> entered;
        std::vector<std::pair<asITypeInfo*, void*>> pending;
        u64 reachedOutside = 0;
        const auto look = [&](int typeId, void* address) {
            void* object = Held(typeId, address);
            ++steps;
            if (object == nullptr)
                return;
            asITypeInfo* type = m_engine->GetTypeInfoById(typeId);
            most = std::max(most, CountOf(object, type));
            // A script object by its own class: a handle of a base may hold a derived one.
            if (type != nullptr && (type->GetFlags() & asOBJ_SCRIPT_OBJECT) != 0)
                type = static_cast<asIScriptObject*>(object)->GetObjectType();
            if (type != nullptr && (type->GetFlags() & asOBJ_GC) == 0 &&
                ((type->GetFlags() & asOBJ_SCRIPT_OBJECT) != 0 || IsHandleArray(type)) && entered.insert(object).second)
                pending.emplace_back(type, object);
        };
        const auto enter = [&](asITypeInfo* type, void* object) {
            if ((type->GetFlags() & asOBJ_SCRIPT_OBJECT) != 0)
            {
                auto* scriptObject = static_cast<asIScriptObject*>(object);
                for (asUINT p = 0; p < scriptObject->GetPropertyCount(); ++p)
                    if (HoldsReference(m_engine, scriptObject->GetPropertyTypeId(p)))
                        look(scriptObject->GetPropertyTypeId(p), scriptObject->GetAddressOfProperty(p));
            }
            else
            {
                auto* array = static_cast<CScriptArray*>(object);
                for (asUINT e = 0; e < array->GetSize(); ++e)
                    look(array->GetElementTypeId(), array->At(e));
            }
        };
        const auto drain = [&] {
            while (!pending.empty())
            {
                const auto [type, object] = pending.back();
                pending.pop_back();
                if ((type->GetFlags() & asOBJ_SCRIPT_OBJECT) != 0)
                    reachedOutside += SlotsOfClass(type);
                enter(type, object);
            }
        };
        asUINT size = 0;
        m_engine->GetGCStatistics(&size);
        for (asUINT i = 0; i < size; ++i)
        {
            void* object = nullptr;
            asITypeInfo* type = nullptr;
            if (m_engine->GetObjectInGC(i, nullptr, &object, &type) < 0 || object == nullptr || type == nullptr)
                continue;
            const asDWORD flags = type->GetFlags();
            if ((flags & asOBJ_SCRIPT_OBJECT) != 0)
            {
                auto* scriptObject = static_cast<asIScriptObject*>(object);
                for (asUINT p = 0; p < scriptObject->GetPropertyCount(); ++p)
                    if (HoldsReference(m_engine, scriptObject->GetPropertyTypeId(p)))
                        look(scriptObject->GetPropertyTypeId(p), scriptObject->GetAddressOfProperty(p));
            }
            else if (IsHandleArray(type))
            {
                auto* array = static_cast<CScriptArray*>(object);
                for (asUINT e = 0; e < array->GetSize(); ++e)
                    look(array->GetElementTypeId(), array->At(e));
            }
            else if ((flags & asOBJ_FUNCDEF) != 0)
            {
                auto* delegate = static_cast<asIScriptFunction*>(object);
                if (delegate->GetDelegateObject() != nullptr)
                {
                    ++steps;
                    most = std::max(most, CountOf(delegate->GetDelegateObject(), delegate->GetDelegateObjectType()));
                }
            }
        }
        for (asUINT m = 0; m < m_engine->GetModuleCount(); ++m)
        {
            asIScriptModule* module = m_engine->GetModuleByIndex(m);
            for (asUINT g = 0; module != nullptr && g < module->GetGlobalVarCount(); ++g)
            {
                int typeId = 0;
                module->GetGlobalVar(g, nullptr, nullptr, &typeId);
                if (HoldsReference(m_engine, typeId))
                    look(typeId, module->GetAddressOfGlobalVar(g));
            }
        }
        for (const AngelCoroutine& coroutine : m_coroutines)
        {
            as::asIScriptContext* context = coroutine.context;
            if (context->GetState() == asEXECUTION_ACTIVE)
                continue;
            for (asUINT level = 0; level < context->GetCallstackSize(); ++level)
                for (int v = 0; v < context->GetVarCount(level); ++v)
                {
                    const int typeId = context->GetVarTypeId(asUINT(v), level);
                    if (HoldsReference(m_engine, typeId) && context->IsVarInScope(asUINT(v), level))
                        look(typeId, context->GetAddressOfVar(asUINT(v), level));
                }
        }
        drain();
        m_referenceCountSteps += steps + size;
        ++m_referenceWalks;
        // Slots of untracked objects no slot read held (a running frame's temporaries) still
        // count as one total.
        m_slotsOutsideUnread = m_slotsOutsideWalk - std::min(m_slotsOutsideWalk, reachedOutside);
        return most;
    }

    u64 AngelBackend::SlotBound(u64 more) const
    {
        const u64 running = RunningSlots();
        return m_slotsCounted + (ScriptBytesAllocated() - m_allocatedAtSlotCount) / sizeof(void*) + m_arraySlotsCounted +
               m_arraySlotsSince + running + more;
    }

    bool AngelBackend::ReferencesJudged(u64 more)
    {
        CountReferenceSlots();
        if (SlotBound(more) <= kReferenceCeiling)
        {
            m_referencesWalked = false;
            return true;
        }
        CountArraySlots();
        if (SlotBound(more) <= kReferenceCeiling)
        {
            m_referencesWalked = false;
            return true;
        }
        // More slots than the ceiling: what one object holds is read. Objects only the running
        // stacks or objects the collector does not track hold are bounded by those slots.
        const u64 running = RunningSlots();
        const u64 most = MostReferencesToOneObject();
        m_referencesWalked = true;
        m_referenceBound = most + m_slotsOutsideUnread + running;
        // Past the cap the call stops: the ceiling keeps room for the statements run until the
        // next look.
        return m_referenceBound + more <= kReferenceCeiling && most + more <= kScriptReferenceCap;
    }

    bool AngelBackend::ReferencesOver(u64 more)
    {
        if (m_engine == nullptr)
            return false;
        if (SlotBound(more) <= kReferenceCeiling)
        {
            // No object can hold more than the slots do: what was read goes stale from here.
            m_referencesWalked = false;
            return false;
        }
        if (m_referencesWalked)
        {
            // Since the last look, each statement (or this array entry) added at most so many.
            if (more == 0)
            {
                as::asIScriptContext* context = as::asGetActiveContext();
                more = StatementSlots(context != nullptr ? context->GetFunction(0) : nullptr, m_slotsPerCopy);
            }
            m_referenceBound += more;
            if (m_referenceBound <= kReferenceCeiling)
                return false;
        }
        if (ReferencesJudged(more))
            return false;
        // Garbage the collector has not reached yet holds references too.
        if (CollectBeforeStop() && ReferencesJudged(more))
            return false;
        return true;
    }

    bool ReferencesFitIn(as::asIScriptEngine* engine, u64 more)
    {
        auto* backend = engine != nullptr ? static_cast<AngelBackend*>(engine->GetUserData()) : nullptr;
        if (backend == nullptr)
            return true;
        if (backend->ReferencesOver(more))
            return false;
        backend->NoteArraySlots(more);
        return true;
    }
} // namespace script::angel
