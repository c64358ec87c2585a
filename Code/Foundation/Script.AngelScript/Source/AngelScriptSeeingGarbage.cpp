// Garbage whose destructors may read what it holds, freed the way the collector frees a cycle.
//
// The collector destroys an object once only its own reference is left, scanning its list in
// order; an object a destruction lets go is found only in a later sweep, so a dropped chain of n
// links costs n sweeps of the list. Its search for cycles has no such order: every object that
// only garbage holds is found in one pass, each one's destructor runs before what it holds is
// released, and then all of it goes in one sweep. An acyclic chain is not found by that search
// (its head is held by the collector alone, so nothing in the search holds the next link).
//
// A holder of our own gives the search that hold: a collector object of a type scripts cannot
// name, holding itself and every such garbage root, so the search finds it and everything only
// it reaches to be garbage. Each destructor sees its own members whole; the objects they point
// at stay alive until the pass ends, their values whole, though a destructor that already ran
// may have had its own handles emptied (as in any cycle).

#include "AngelScriptInternal.h"

#include <string>
#include <vector>

namespace script::angel
{
    namespace
    {
        // The engine's user data under this tag is the holder's type once registered.
        constexpr as::asPWORD kHolderTypeData = 0x484F4C44;
    } // namespace

    class GarbageHolder
    {
    public:
        explicit GarbageHolder(std::vector<HeldGarbage> held) : m_held(std::move(held)) {}
        ~GarbageHolder() { Settle(); }
        GarbageHolder(const GarbageHolder&) = delete;
        GarbageHolder& operator=(const GarbageHolder&) = delete;

        // Counted in pending until it is through; next is asked for what to hold each time a
        // search empties it.
        void Watch(SteppedWatch* watch, NextGarbage next, void* context)
        {
            m_watch = watch;
            m_watch->searched = false;
            ++m_watch->pending;
            m_next = next;
            m_context = context;
        }

        void AddRef()
        {
            m_marked = false;
            ++m_references;
        }
        void Release()
        {
            m_marked = false;
            if (--m_references == 0)
                delete this;
        }
        int References() const { return m_references; }
        // The library marks only what its search takes in, from the objects it has kept a while.
        void Mark()
        {
            m_marked = true;
            if (m_watch != nullptr)
                m_watch->searched = true;
        }
        bool Marked() const { return m_marked; }

        void EnumReferences(as::asIScriptEngine* engine)
        {
            if (m_holdsItself)
                engine->GCEnumCallback(this);
            for (const HeldGarbage& held : m_held)
                engine->GCEnumCallback(held.object);
        }

        // What it holds goes; its hold of itself last, as that may free it.
        void ReleaseAll(as::asIScriptEngine* engine)
        {
            const std::vector<HeldGarbage> held = std::move(m_held);
            m_held.clear();
            for (const HeldGarbage& object : held)
                engine->ReleaseScriptObject(object.object, object.type);
            // The search holds only what it found now: a walk begun here reads true counts.
            if (m_next != nullptr && m_next(m_context, this))
                return;
            LetGo();
        }

        void Hold(std::vector<HeldGarbage> held) { m_held = std::move(held); }

        // Through: its hold of itself goes last, as that may free it.
        void LetGo()
        {
            Settle();
            if (m_holdsItself)
            {
                m_holdsItself = false;
                Release();
            }
        }

        // Holds itself, so that the collector's search counts every reference to it.
        void HoldItself()
        {
            AddRef();
            m_holdsItself = true;
        }

    private:
        // What it held went to the search that found it.
        void Settle()
        {
            if (m_watch != nullptr)
                --m_watch->pending;
            m_watch = nullptr;
        }

        std::vector<HeldGarbage> m_held;
        // Counts it in pending until it is through.
        SteppedWatch* m_watch = nullptr;
        NextGarbage m_next = nullptr;
        void* m_context = nullptr;
        int m_references = 1;
        bool m_marked = false;
        bool m_holdsItself = false;
    };

    namespace
    {
        GarbageHolder* HolderOf(as::asIScriptGeneric* generic) { return static_cast<GarbageHolder*>(generic->GetObject()); }
        as::asIScriptEngine* EngineArgument(as::asIScriptGeneric* generic)
        {
            return *static_cast<as::asIScriptEngine**>(generic->GetAddressOfArg(0));
        }

        void HolderAddRef(as::asIScriptGeneric* generic) { HolderOf(generic)->AddRef(); }
        void HolderRelease(as::asIScriptGeneric* generic) { HolderOf(generic)->Release(); }
        void HolderReferences(as::asIScriptGeneric* generic) { generic->SetReturnDWord(asDWORD(HolderOf(generic)->References())); }
        void HolderMark(as::asIScriptGeneric* generic) { HolderOf(generic)->Mark(); }
        void HolderMarked(as::asIScriptGeneric* generic) { generic->SetReturnByte(HolderOf(generic)->Marked() ? 1 : 0); }
        void HolderEnum(as::asIScriptGeneric* generic) { HolderOf(generic)->EnumReferences(EngineArgument(generic)); }
        void HolderReleaseAll(as::asIScriptGeneric* generic) { HolderOf(generic)->ReleaseAll(EngineArgument(generic)); }

        bool RegisterBehaviours(as::asIScriptEngine* engine, const char* name)
        {
            struct Behaviour
            {
                as::asEBehaviours behaviour;
                const char* declaration;
                as::asGENFUNC_t function;
            };
            const Behaviour behaviours[] = {
                {as::asBEHAVE_ADDREF, "void f()", &HolderAddRef},
                {as::asBEHAVE_RELEASE, "void f()", &HolderRelease},
                {as::asBEHAVE_GETREFCOUNT, "int f()", &HolderReferences},
                {as::asBEHAVE_SETGCFLAG, "void f()", &HolderMark},
                {as::asBEHAVE_GETGCFLAG, "bool f()", &HolderMarked},
                {as::asBEHAVE_ENUMREFS, "void f(int&in)", &HolderEnum},
                {as::asBEHAVE_RELEASEREFS, "void f(int&in)", &HolderReleaseAll},
            };
            for (const Behaviour& behaviour : behaviours)
                if (engine->RegisterObjectBehaviour(name, behaviour.behaviour, behaviour.declaration, as::asFUNCTION(behaviour.function),
                                                    as::asCALL_GENERIC) < 0)
                    return false;
            return true;
        }
    } // namespace

    void RegisterGarbageHolder(as::asIScriptEngine* engine)
    {
        // In a namespace of the engine's own, so that its name takes none a script may use.
        constexpr const char* kName = "CollectorHolder";
        const std::string space = engine->GetDefaultNamespace();
        const asDWORD mask = engine->SetDefaultAccessMask(kHiddenAccessMask);
        engine->SetDefaultNamespace("_engine");
        const int typeId = engine->RegisterObjectType(kName, 0, as::asOBJ_REF | as::asOBJ_GC);
        const bool registered = typeId >= 0 && RegisterBehaviours(engine, kName);
        engine->SetDefaultNamespace(space.c_str());
        engine->SetDefaultAccessMask(mask);
        if (registered)
            engine->SetUserData(engine->GetTypeInfoById(typeId), kHolderTypeData);
    }

    bool HandToCycleSearch(as::asIScriptEngine* engine, std::vector<HeldGarbage>& held)
    {
        if (held.empty())
            return false;
        auto* type = static_cast<as::asITypeInfo*>(engine->GetUserData(kHolderTypeData));
        if (type == nullptr)
        {
            // No holder in this engine: the references go, and the collector frees the garbage
            // a sweep at a time.
            for (const HeldGarbage& object : held)
                engine->ReleaseScriptObject(object.object, object.type);
            held.clear();
            return false;
        }
        auto* holder = new GarbageHolder(std::move(held));
        held.clear();
        holder->HoldItself();
        engine->NotifyGarbageCollectorOfNewObject(holder, type);
        holder->Release();
        return true;
    }

    GarbageHolder* MakeSpareHolder(as::asIScriptEngine* engine)
    {
        auto* type = static_cast<as::asITypeInfo*>(engine->GetUserData(kHolderTypeData));
        if (type == nullptr)
            return nullptr;
        auto* holder = new GarbageHolder({});
        engine->NotifyGarbageCollectorOfNewObject(holder, type);
        return holder;
    }

    bool WatchInSteppedSearch(as::asIScriptEngine* engine, GarbageHolder*& spare, NextGarbage next, void* context, SteppedWatch& watch)
    {
        GarbageHolder* holder = spare != nullptr ? spare : MakeSpareHolder(engine);
        spare = nullptr;
        if (holder == nullptr)
            return false;
        holder->Watch(&watch, next, context);
        holder->HoldItself();
        holder->Release();
        return true;
    }

    void ReleaseSpareHolder(GarbageHolder*& spare)
    {
        if (spare != nullptr)
            spare->Release();
        spare = nullptr;
    }

    void HoldGarbage(GarbageHolder* holder, std::vector<HeldGarbage>& held)
    {
        holder->Hold(std::move(held));
        held.clear();
    }

    void LetHolderGo(GarbageHolder* holder) { holder->LetGo(); }
} // namespace script::angel
