#pragma once
// What the backend's sources share: the backend object, the script string, the boxes through which
// scripts hold reflected reference values, the binding records of native entry points and the value
// conversions between Variants and script values. Main thread only.

#include "Script/ScriptBackend.h"

#include "Core/Hash/Sha256.h"
#include "Core/RTTI/TypeInfo.h"
#include "Core/Threading/TaskPool.h"

#include "AngelScriptSourceScan.h"

#include <angelscript.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace script::angel
{
    namespace as = AngelScript;
    using as::asDWORD;
    using as::asUINT;
    using Clock = std::chrono::steady_clock;

    // The most arguments one call carries, in either direction.
    constexpr usize kMaxCallArguments = 16;
    // The clock is read once every this many lines, so a runaway loop stops at most that many lines
    // after its budget ran out.
    constexpr u32 kLinesPerClockCheck = 256;
    // Native work (bytes a string function reads or writes, steps of a search) is counted too: the
    // clock is read again once this much accumulated, so lines full of large native calls stop
    // soon after the budget as well.
    constexpr u64 kNativeUnitsPerClockCheck = 1u << 20;

    constexpr const char* kObjectGone = "the object is gone (destroyed, or a component no longer on its entity)";

    inline std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // The script `string`: its bytes come from the backend's capped script heap. Script values sit
    // at 4-byte boundaries, so the string asks for no more.
    struct __attribute__((packed, aligned(4))) ScriptString
    {
        // Set by every constructor and cleared by the destructor. The compiler lets a string be
        // named in its own initialiser (`string t = t.substr(1);`), before any constructor ran on
        // its bytes, so every entry point refuses a string without the mark.
        static constexpr u32 kMade = 0x5354524Eu;

        char* data = nullptr;
        u32 size = 0;
        u32 capacity = 0;
        u32 made = kMade;

        bool IsMade() const { return made == kMade; }
        // The text; empty for a string no constructor made.
        core::StringView View() const { return IsMade() && data != nullptr ? core::StringView(data, size) : core::StringView(); }
    };

    // What a script string used before it was made raises.
    constexpr const char* kUnmadeString = "a string used before it was made";

    class AngelBackend;

    // The source scans live in AngelScriptSourceScan.h.

    // Registers the array add-on, its single-element inserts growing the buffer geometrically.
    void RegisterGrowingArray(as::asIScriptEngine* engine);
    // Bytes of array buffers the script heap handed out so far (for tests that count growth).
    u64 ScriptArrayBytesAllocated();

    // The script heap: every block the library, its arrays and the script string take, counted
    // process-wide against one cap (the last memoryBytes a backend was given). Null past the cap:
    // the script string and the array add-on turn that into a script exception.
    void* ScriptHeapAllocate(usize size, bool counted = false);
    void ScriptHeapFree(void* block);
    // Discards the module, then releases the objects its destructors stored in handle globals the
    // library had already cleared (the module kept meanwhile); runs inside the caller's clean-up.
    // Only a module marked here (its globals' initialisation began, so the library zeroed their
    // slots) has its handle globals read at its discard: a module built but never initialised
    // holds whatever its slots' memory held. The collections run in steps, after the handles of
    // what became garbage were emptied (a dropped chain goes in one sweep); steps counts them.
    void DiscardReleasingLateStores(as::asIScriptModule* module, u64& steps);
    void MarkGlobalsSet(as::asIScriptModule* module);
    // Empties what the collector's garbage holds (and what only that kept), as a discard does, so
    // that the destruction that follows frees a dropped chain, tree or array of links in a sweep
    // or two; objects whose destructors may read what they hold are left whole and freed by a
    // search for cycles of their own (HandToCycleSearch), which runs their destructors first. The
    // search for cycles must have finished. The objects visited are added to steps.
    void UnlinkCollectorGarbage(as::asIScriptEngine* engine, u64& steps);
    // A reference to garbage whose destructor may read what it holds (see HandToCycleSearch).
    struct HeldGarbage
    {
        void* object;
        as::asITypeInfo* type;
    };
    // The access mask of what the engine registers for itself alone: modules compile with the
    // default mask, which lacks this bit, so no script names it.
    constexpr asDWORD kHiddenAccessMask = 0x80000000u;
    // Registers the type of the holder HandToCycleSearch makes, which scripts cannot name.
    void RegisterGarbageHolder(as::asIScriptEngine* engine);
    // Passes the references to a holder the collector tracks, which holds them and itself, so
    // that the next search for cycles finds all that only they reach to be garbage and frees it
    // as a cycle: each destructor runs before what its object holds is released, and the chain
    // goes in one sweep. False (the references released) in an engine with no holder type.
    bool HandToCycleSearch(as::asIScriptEngine* engine, std::vector<HeldGarbage>& held);
    class GarbageHolder;
    // Asked as a stepped search empties a holder: true keeps the holder holding itself, for the
    // garbage HoldGarbage gives it later or for LetHolderGo; false lets it go at once.
    using NextGarbage = bool (*)(void* context, GarbageHolder* holder);
    // A holder that holds itself, so that the collector's search in steps finds it (once it is
    // among the objects it has kept a while). The search that empties it holds only the garbage
    // it found, so a walk then reads true reference counts without a full search first, for as
    // long as the collector runs no step. pending counts such holders not yet through; searched is
    // set once the search took one in (from then on no step of the collector's sweeps is needed
    // for it). False (nothing made) in an engine with no holder type.
    struct SteppedWatch
    {
        u64 pending = 0;
        bool searched = false;
    };
    // A holder made ahead, empty and held by its maker, so that it is among the objects the
    // collector has kept a while when a collection needs it. Null in an engine with no holder type.
    GarbageHolder* MakeSpareHolder(as::asIScriptEngine* engine);
    // Watches the spare (then null), or a new holder when there is none.
    bool WatchInSteppedSearch(as::asIScriptEngine* engine, GarbageHolder*& spare, NextGarbage next, void* context, SteppedWatch& watch);
    // The maker's hold of a spare goes.
    void ReleaseSpareHolder(GarbageHolder*& spare);
    // The holder holds held and itself, for the collector's next search.
    void HoldGarbage(GarbageHolder* holder, std::vector<HeldGarbage>& held);
    // The holder's hold of itself goes: it is through.
    void LetHolderGo(GarbageHolder* holder);
    // UnlinkCollectorGarbage's walk in steps, over as many calls as it needs. A step the collector
    // runs in between may move objects (one is then read twice or not at all) or begin a search
    // (its references make objects look held: the walk frees less, never too much).
    class CollectorWalk
    {
    public:
        CollectorWalk();
        ~CollectorWalk();
        CollectorWalk(const CollectorWalk&) = delete;
        CollectorWalk& operator=(const CollectorWalk&) = delete;
        // Over the objects the collector holds now.
        void Begin(as::asIScriptEngine* engine);
        // Walks until the deadline; true once through. What destructors may read goes to seeing.
        bool Step(std::chrono::steady_clock::time_point deadline, std::vector<HeldGarbage>& seeing, u64& steps);
        // The references it took go; it is through.
        void Abort();

    private:
        // What waits on the list for the next step is held by the walk.
        void HoldWhatWaits();

        struct Pending;
        std::unique_ptr<Pending> m_pending;
        as::asIScriptEngine* m_engine = nullptr;
        asUINT m_young = 0;
        asUINT m_all = 0;
        asUINT m_at = 0;
    };
    void SetScriptHeapCap(u64 bytes);
    u64 ScriptHeapUsedBytes();
    u64 ScriptHeapCap();
    // The library's live blocks (script objects, arrays, delegates and its own records, counted
    // process-wide as objects): the library aborts the process once any one reference count it
    // keeps passes 10^6, and every reference held by an instance sits in one of these blocks.
    u64 ScriptObjectsLive();
    // The array add-on's live blocks (each array and its buffer), counted among those.
    u64 ScriptArrayBlocksLive();
    // Counted blocks handed out so far in the process (it only grows).
    u64 ScriptObjectsMade();
    // An upper bound on the objects alive in the engine (its backend's count; the blocks without one).
    u64 ScriptObjectsAliveIn(as::asIScriptEngine* engine);
    // What scripts may hold: a call that takes the count past it by a share of its own (a
    // sixteenth of the cap, made in that call) stops at its next line, and no array makes more
    // elements of a class, or handles to an object, than it leaves.
    constexpr u64 kScriptObjectCap = 500000;
    // Past this no call grows the count at all, well below the library's 10^6, so scripts that
    // each add a little cannot reach it either.
    constexpr u64 kScriptObjectCeiling = 750000;
    // Bytes handed out by the script heap so far in the process (it only grows).
    u64 ScriptBytesAllocated();
    // The library aborts once a reference count passes 10^6: no object holds more references
    // than this (what the engine itself holds of a script object, a few, fits in the rest).
    constexpr u64 kReferenceCeiling = 990000;
    // What a script may hold of one object: a call that takes an object's references past it
    // stops (an array entry refuses), so that the statements run before the next look stay
    // within the ceiling.
    constexpr u64 kScriptReferenceCap = 500000;
    // A context's stack (the library's limit, in bytes), and the most slots of references it holds.
    constexpr u64 kMaxStackBytes = 0x100000;
    constexpr u64 kStackSlots = kMaxStackBytes / sizeof(void*);
    // The references one statement of script adds to one object at most where its code cannot be
    // read, beside copying an object of a class (all its slots).
    constexpr u64 kSlotsPerStatement = 64;
    // The slots of references on a waiting context's stack (its frames' variables, a few
    // temporaries each).
    u64 CoroutineStackSlots(as::asIScriptContext* context);
    // True when the engine's scripts may make `more` references more to one object (an array's
    // new handles); they are counted as made.
    bool ReferencesFitIn(as::asIScriptEngine* engine, u64 more);
    // The library's own blocks: never null, since the library dereferences what it gets. Past the
    // cap they still succeed (the budget stops the script at its next line, a call's return or the
    // end of a load); past the hard ceiling the process ends with a message naming the script that
    // ran or compiled.
    void* ScriptHeapAllocateForLibrary(usize size);
    // The hard ceiling over a cap: far above it (four times, and at least 1 GiB more).
    u64 ScriptHeapCeiling(u64 cap);
    // Names the script running or compiling until the scope ends (the name outlives the scope).
    class ScriptHeapUser
    {
    public:
        explicit ScriptHeapUser(const char* script);
        ~ScriptHeapUser();
        ScriptHeapUser(const ScriptHeapUser&) = delete;
        ScriptHeapUser& operator=(const ScriptHeapUser&) = delete;

    private:
        const char* m_previous;
    };

    // Appends to the text; false (text unchanged, a script exception raised when a script runs) when
    // the heap refuses.
    bool AppendText(AngelBackend& backend, ScriptString& text, core::StringView more);
    // Makes the text the string a native call returns; a refusal is raised at the script's next line.
    void ReturnText(as::asIScriptGeneric* generic, core::StringView text);
    // Frees the text's bytes (none for a string never made); the text is empty afterwards.
    void FreeText(AngelBackend& backend, ScriptString& text);
    // Registers the script string type with its literals.
    class StringConstants;
    void RegisterString(as::asIScriptEngine* engine, std::unique_ptr<StringConstants>& factory);
    void DestroyStringConstants(std::unique_ptr<StringConstants>& factory);

    // The script-side object of every reflected reference type: a Variant holding an owned value or a
    // reference to an engine object, counted by scripts (not atomically).
    struct BoxedValue
    {
        core::Variant value;
        i32 refCount = 1;
        core::Allocator* allocator = nullptr;

        static BoxedValue* Create(core::Allocator* allocator, core::Variant&& value);
        static void Release(BoxedValue* box);
    };

    // Which native entry point a registration stands for.
    enum class BindingKind : i32
    {
        Factory = 0,
        ValueConstruct = 1,
        PropertyGet = 2,
        PropertySet = 3,
        Method = 4,
        ArrayCount = 5,
        ArrayAt = 6,
        ArrayAdd = 7,
        ArrayRemoveAt = 8,
        ArrayMove = 9,
        EmbeddedObject = 10,
        Operator = 11,
        CompoundOperator = 12,
    };

    // The auxiliary data of one native registration: the reflected member it calls.
    struct BindingRecord
    {
        BindingKind kind = BindingKind::Method;
        AngelBackend* backend = nullptr;
        const core::TypeInfo* type = nullptr;
        const core::ConstructorInfo* constructor = nullptr;
        const core::PropertyInfo* property = nullptr;
        const core::MethodInfo* method = nullptr;
        // Some parameter is a handle the entry point must release.
        bool releasesHandles = false;
        // The script type id of each number parameter and of a number result (0 for the rest).
        u8 paramIds[16] = {};
        u8 resultId = 0;
        // Every parameter and the result (if any) is a number: the method's typed entry serves it,
        // with each argument at its dword offset among the arguments and a result of resultBytes.
        bool numbersOnly = false;
        u8 argDwords[16] = {};
        u8 resultBytes = 0;
    };

    // A reflected type or enum the engine accepted, with its script type id.
    struct BoundType
    {
        const core::TypeInfo* type = nullptr;
        int typeId = 0;
    };

    // Type classification of the binding.
    bool IsPrimitive(const core::TypeInfo* type);
    bool IsEnumType(const core::TypeInfo* type);
    bool IsArrayType(const core::TypeInfo* type);
    // Trivially copyable, not a component, with value operations, no elements, no enumerators and
    // at most 256 bytes: a script value; every other declared type is boxed.
    bool IsPlainValueType(const core::TypeInfo* type);

    // Argument and string temporaries of one call into script.
    struct CallTemporaries
    {
        ScriptString strings[kMaxCallArguments];
        BoxedValue* boxes[kMaxCallArguments] = {};
    };

    // The prelude every build adds: Coroutine::waitUntil yields once per update until the
    // predicate holds.
    constexpr const char* kCoroutineSection = "__coroutine_support";
    constexpr const char* kCoroutinePrelude =
        "namespace Coroutine { void waitUntil(CoroutinePredicate@ pred) { while (!pred()) { wait(0.0f); } } }\n";

    // One running coroutine: its own script context, what it waits for and whose it is.
    struct AngelCoroutine
    {
        as::asIScriptContext* context = nullptr;
        f64 secondsLeft = 0.0;
        // The object of a method coroutine (one reference held), else null.
        as::asIScriptObject* self = nullptr;
        // The script context current when it started; its coroutines end with it.
        ScriptContext* owner = nullptr;
        u8 pausedByDebugger = 0;
        u8 waiting = 0;
    };

    // Reports a coroutine's failure through its owner (or on standard error); defined beside the
    // contexts.
    void ReportCoroutineFailure(ScriptContext* owner, as::asIScriptContext* context, bool budget);
    // The script object behind an AngelScript ScriptObject, or null.
    as::asIScriptObject* ScriptObjectOf(ScriptObject* object);

    // One section as the library compiles it.
    struct GuardSection
    {
        std::string name;
        std::string text;
    };


    // The first candidate path that is an executable file (the compile check's program), else
    // empty with what is wrong with the first one that exists (not a file, not executable) in
    // problem (empty when none exists).
    std::string LocateChecker(core::Span<const std::string> candidates, std::string& problem);

    // The compile guard: before this process compiles a module, the checker program scans its
    // sources and compiles the same sections against the same interface, after the modules this
    // process holds that declare shared entities (in the order they were built), in a child
    // process, with the script memory budget, a smaller stack and a processor-time limit. A module
    // whose check crashed, ran out of time or went over the budget is refused, so that no source
    // stops this process inside the library's scans or compiler. Verdicts are kept by the hash of
    // the request, for the process and in the cache folder (at most a bounded count, the least
    // recently used go first); only an end the checker reported is kept.
    class CompileGuard
    {
    public:
        enum class Verdict : u8
        {
            Unchecked = 0,
            Passed = 1,
            Stopped = 2,
            OutOfTime = 3,
            OverBudget = 4,
            // The scan found a shape the compiler stops on: the outcome says where and what.
            Faulted = 5,
            // The checker did not finish by the wall clock twice (a stopped or starved checker).
            CheckOutOfTime = 6,
            // The checker was ended from outside (a signal it did not raise itself) twice.
            Interrupted = 7,
            // The program ended the checks (End) while this source waited for one.
            Ended = 8,
            // The program had ended the checks before this source asked for one: nothing was cut
            // short, so it is only noted.
            EndedBefore = 9,
        };
        // A verdict with the scan's fault (section index, line and message) for Faulted.
        struct Outcome
        {
            Verdict verdict = Verdict::Unchecked;
            usize section = 0;
            i32 line = 0;
            std::string message;
        };
        // Processor seconds one check's steps may each take.
        static constexpr u64 kCheckSeconds = 10;
        // Wall-clock seconds a request's steps may take per processor second, for a checker that
        // is stopped or starved on a busy machine; configuring, which comes first, has its own
        // wall-clock bound.
        static constexpr u64 kWallPerCheckSecond = 6;
        static constexpr u64 kConfigureWallSeconds = 60;
        // Verdicts the cache folder keeps at most.
        static constexpr usize kStoredVerdicts = 2048;

        // Whether checks run: on, and a checker found (looked for at the first call, said once in
        // the log when missing). Without it the backend scans in process and compiles unchecked.
        bool Available();
        // The verdict on the sections (the first `scanned` of them scanned), given the modules the
        // engine holds beside the one being built; Unchecked when the checker failed (it is not
        // asked again: the backend scans and compiles as without one).
        Outcome Check(as::asIScriptEngine* engine, u64 registrations, core::Span<const GuardSection> sections, usize scanned,
                      u64 budgetBytes, const as::asIScriptModule* building);
        // The module built from the sections: kept for the checks after it while the engine holds
        // it, when it declares shared entities.
        void NoteBuilt(const as::asIScriptModule* module, core::Span<const GuardSection> sections);
        // The load error of a refused verdict (not Faulted), else null.
        static const char* Refusal(Verdict verdict);
        // Where verdicts outlive the process (made when first needed); empty keeps them in memory.
        void SetCacheFolder(std::string folder) { m_cacheFolder = std::move(folder); }
        // The most verdicts the folder keeps (kStoredVerdicts unless a test asks for fewer).
        void SetStoredLimit(usize count) { m_storedLimit = count < 4 ? 4 : count; }
        // Off: every source compiles in process unchecked (tests of what lies behind the guard).
        void SetEnabled(bool enabled) { m_enabled = enabled; }
        // The processor-time limit of one check in seconds (kCheckSeconds unless a test asks for
        // less); the wall clock allows kWallPerCheckSecond times as much for the steps and
        // kConfigureWallSeconds for configuring, unless set apart.
        void SetSeconds(u64 seconds) { m_seconds = seconds; }
        // Whether a checker late twice in a row is given up (the program's way: a checker that can
        // never answer would hold every source up). A harness whose sources may stall any checker
        // keeps asking, so that no source reaches this process's compiler unchecked.
        void SetGiveUpWhenLate(bool giveUp) { m_giveUpWhenLate = giveUp; }
        void SetWallSeconds(u64 steps, u64 configure)
        {
            m_wallSeconds = steps;
            m_configureWallSeconds = configure;
        }
        // The most seconds one try of a check waits on its checker, whatever the bounds above
        // (0: no more than they allow): a program that asks checks from inside its frames keeps
        // each frame within twice this.
        void SetWaitBound(u64 seconds) { m_waitBound = seconds; }
        // The program's quit: once cancelled, the check in progress stops waiting at once (its
        // checker is killed) and every later one answers Ended, as after End.
        void SetQuit(core::Ref<core::CancelToken> quit) { m_quit = std::move(quit); }
        // The checker program to run in place of the one beside the program (tests' stand-ins).
        void SetChecker(std::string path)
        {
            m_checker = std::move(path);
            m_checkerIdentity.clear();
            m_searched = true;
        }
        // Checker processes started so far (one serves every check until a source stops it).
        u64 Runs() const { return m_runs; }
        // Checks answered by a checker (not by a kept verdict).
        u64 Checks() const { return m_checks; }
        // Times the cache folder was listed to prune it.
        u64 FolderListings() const { return m_folderListings; }
        // The running checker's process id, or -1.
        i32 CheckerProcess() const { return m_child; }
        // From any thread: the check in progress stops waiting (its checker is killed by the thread
        // that waits) and every later one answers Ended at once. For a program that quits.
        // `said`: the program has said why it quits, so the refused check is only noted.
        void End(bool said = false)
        {
            m_endSaid.store(said, std::memory_order_relaxed);
            m_ended.store(true, std::memory_order_release);
        }
        bool IsEnded() const { return m_ended.load(std::memory_order_acquire) || (m_quit && m_quit->IsCancelled()); }
        bool IsEndSaid() const { return m_endSaid.load(std::memory_order_relaxed); }
        // Steps asked of checkers (configuring a fresh checker, then each check) and answered by
        // them, readable from any thread while a check runs.
        u32 StepsAsked() const { return m_stepsAsked.load(std::memory_order_relaxed); }
        u32 StepsAnswered() const { return m_stepsAnswered.load(std::memory_order_relaxed); }

        CompileGuard() = default;
        ~CompileGuard();
        CompileGuard(const CompileGuard&) = delete;
        CompileGuard& operator=(const CompileGuard&) = delete;

    private:
        // A module of the engine that declares shared entities: its build order, hash and sections.
        // A shared entity a held module declared: a class by its type id or a function by its id,
        // with its name or declaration, so that an id the engine gave to another is told apart.
        struct SharedEntity
        {
            bool function = false;
            int id = 0;
            std::string declaration;
        };
        struct HeldModule
        {
            u64 order = 0;
            std::string digest;
            std::vector<GuardSection> sections;
            std::vector<SharedEntity> entities;
        };
        // True while the engine holds the module, or any shared entity it declared outlives it.
        static bool StillHeld(const as::asIScriptEngine* engine, const HeldModule& held);
        // How one request to a checker ended.
        enum class Exchange : u8
        {
            Answered,
            Ended,
            Late,
            // The program ended the checks before the answer came.
            Dropped,
            // Late while the checker was still configuring itself.
            Unconfigured,
        };
        // How long a wait on the checker goes before it looks whether the checks were ended.
        static constexpr i64 kEndPollMilliseconds = 50;
        // A check under way when the program quits may still bring its answer this long.
        static constexpr i64 kEndGraceMilliseconds = 300;
        // The library's text of the registered interface, written again when registrations changed.
        const std::string& Interface(as::asIScriptEngine* engine, u64 registrations);
        Outcome Run(const std::string& head, const std::string& interface, u64 registrations,
                    const std::vector<const HeldModule*>& held, const std::string& body);
        // One try's exchange, waiting until `until` at most besides its own bounds.
        Exchange Send(const std::string& request, bool configures, Clock::time_point until, std::string& answer);
        // Counts a late try: true when it is the second in a row, the checker given up.
        bool NoteLate(Exchange exchange);
        // The wall-clock bound of a request's steps.
        u64 StepsWallSeconds() const;
        const std::string& CheckerIdentity();
        bool StartChild();
        void StopChild();
        Outcome ReadStored(const std::string& key) const;
        void Store(const std::string& key, const Outcome& outcome);
        void Prune();

        bool m_enabled = true;
        std::atomic<bool> m_ended{false};
        std::atomic<bool> m_endSaid{false};
        std::atomic<u32> m_stepsAsked{0};
        std::atomic<u32> m_stepsAnswered{0};
        bool m_searched = false;
        bool m_startFailureReported = false;
        // Tries in a row the checker was late in (the last ones, across checks), and how many of
        // them it was still configuring itself in; two in a row give it up for the run.
        u32 m_lateInARow = 0;
        bool m_giveUpWhenLate = true;
        u32 m_unconfiguredInARow = 0;
        // The wall-clock bound the last late try had.
        u64 m_lateSeconds = 0;
        // Given up after two late tries in a row: all of them while configuring, or not.
        bool m_configureFailed = false;
        bool m_answerFailed = false;
        u64 m_waitBound = 0;
        core::Ref<core::CancelToken> m_quit;
        bool m_inUseReported = false;
        std::string m_checker;
        // What the checker did when it ended before it configured itself ("exited with status 1"),
        // empty while none did: such an end says nothing of any source.
        std::string m_startFailure;
        // The checker program's identity (its path, file and change time), part of every verdict's
        // name: a verdict holds for the checker that gave it.
        std::string m_checkerIdentity;
        // The running checker said it configured itself.
        bool m_childConfigured = false;
        std::string m_cacheFolder;
        std::string m_interface;
        u64 m_interfaceKey = ~0ull;
        u64 m_runs = 0;
        u64 m_checks = 0;
        u64 m_seconds = kCheckSeconds;
        u64 m_wallSeconds = 0;
        u64 m_configureWallSeconds = kConfigureWallSeconds;
        usize m_storedLimit = kStoredVerdicts;
        // Verdict files in the folder as last counted (~0 before the first store).
        usize m_storedCount = ~usize(0);
        u64 m_folderListings = 0;
        // The running checker and its end of the socket; the interface key it was configured with
        // and the build orders of the modules it holds.
        int m_child = -1;
        int m_socket = -1;
        u64 m_childInterfaceKey = ~0ull;
        std::vector<u64> m_childHeld;
        // The engine's modules that declare shared entities, by module name.
        std::unordered_map<std::string, HeldModule> m_held;
        u64 m_builds = 0;
        std::unordered_map<std::string, Outcome> m_verdicts;
    };

    class AngelDebugger;

    class AngelBackend final : public ScriptBackend
    {
    public:
        AngelBackend();
        ~AngelBackend() override;

        bool IsValid() const { return m_engine != nullptr; }
        as::asIScriptEngine* Engine() const { return m_engine; }
        int StringTypeId() const { return m_stringTypeId; }

        void AddType(const core::TypeInfo* type) override;
        void ValidateScriptTypeNames() override { BindPendingTypes(); }
        void SetBindingGate(core::Function<bool()>&& gate) override { m_bindingGate = std::move(gate); }
        core::Ref<ScriptContext> CreateContext() override;
        bool CheckClassSource(core::StringView source, core::StringView section, ScriptDiagnosticSink* sink) override;
        void SetLimits(const ScriptLimits& limits) override
        {
            m_limits = limits;
            SetScriptHeapCap(limits.memoryBytes);
            m_cleanupLeft = limits.budgetSeconds;
        }
        void BeginCleanup() override
        {
            if (m_cleanupScopes++ == 0)
                RefillCleanup();
        }
        void EndCleanup() override
        {
            if (m_cleanupScopes > 0)
                --m_cleanupScopes;
        }
        ScriptLimits Limits() const override { return m_limits; }
        void CollectGarbage() override;
        core::Result<core::Ref<ScriptBytecode>> CompileToBytecode(core::StringView source, core::StringView name) override;
        core::Ref<ScriptBytecode> CreateBytecodeHolder() override;
        u32 Capabilities() const override { return 27; }
        Declarations WriteDeclarations() override;
        core::Array<ScriptApiType> DescribeApi() override;
        void CollectGarbageFor(f64 seconds) override;
        void UpdateCoroutines(f64 dt) override;
        void DropCoroutinesOf(ScriptObject* object) override;
        void ReleaseThreadState() override { as::asThreadCleanup(); }

        OwnedDebugger CreateDebugger() override;
        // The attached debugger (one per backend; a newer one takes the place of an older one).
        void SetDebugger(AngelDebugger* debugger) { m_debugger = debugger; }
        AngelDebugger* Debugger() const { return m_debugger; }
        // Installs the line callback of a call that may be debugged: the debugger's when one is
        // attached (the owner runs its resumes), else the budget's.
        void SetCallLineCallback(as::asIScriptContext* context, ScriptContext* owner);
        // The call stopped in the debugger, which keeps the context.
        bool TakeDebuggerPause(as::asIScriptContext* context);
        void MarkPausedByDebugger(as::asIScriptContext* context);
        void DebuggerContextGone(as::asIScriptContext* context);
        // A coroutine's context the debugger resumed has returned.
        bool FinishResumedCoroutine(as::asIScriptContext* context, int state);
        bool IsCoroutineWaiting(as::asIScriptContext* context);
        // The context goes: its coroutines end silently and the debugger forgets it.
        void ContextDestroyed(ScriptContext* owner);
        static void DebugLine(as::asIScriptContext* context, void* backend);

        // Coroutines (startCoroutine and wait of the scripts).
        void StartCoroutine(as::asIScriptFunction* function);
        void Wait(f64 seconds);
        // Ends, without a report, every coroutine the context started (it is going away).
        void DropCoroutinesOwnedBy(ScriptContext* owner);
        // A coroutine runs code or holds an object of the module.
        bool ModuleInUse(as::asIScriptModule* module) const;
        usize CoroutineCount() const { return m_coroutines.size(); }
        usize PooledContextCount() const { return m_contextPool.size(); }
        // A context for a call of ours; every other context the library asks for (a destructor's,
        // run from the collector, a module's discard or shutdown) runs under the budget line
        // callback and the call budget.
        as::asIScriptContext* RequestCallContext();
        static as::asIScriptContext* RequestContextCallback(as::asIScriptEngine* engine, void* backend);
        static void ReturnContextCallback(as::asIScriptEngine* engine, as::asIScriptContext* context, void* backend);
        // Logs the exception a destructor the library ran raised, where no call of ours reports it;
        // inside a clean-up, one like it already said is counted instead.
        void ReportLibraryException(as::asIScriptContext* context);
        // Says how many more times each exception said in the clean-up that ends was raised.
        void SayRepeatedExceptions();
        // The exception callback of every context: an exception a destructor nested in the
        // context's running statement raised (which the library drops) is that statement's.
        static void NestedDestructorException(as::asIScriptContext* context, void* backend);
        // The line callback of budgeted calls: aborts the context past the budget.
        static void BudgetLine(as::asIScriptContext* context, void* backend);
        // Keeps where a destructor nested in the context's statement was stopped: the library pops
        // its frames before the call's stop is said. The place kept for the context, if one is.
        void NoteStopPlace(as::asIScriptContext* context);
        bool StopPlace(as::asIScriptContext* context, const char*& section, i32& line, i32& column) const;
        // Gives a context whose calls reached a depth room for a deeper one, once per depth.
        void GrowCallStackAhead(as::asIScriptContext* context);
        // The running call stopped at a cap of what the scripts hold (objects, references).
        bool HeldCapSpent() const { return m_objectsSpent || m_referencesSpent; }
        // The message of a call stopped by its budget (time or memory).
        std::string BudgetMessage() const;
        // True once the running call took the scripts' objects past their cap by a share of its
        // own, or past the ceiling: a call that holds no more than it found may still run (and
        // free some), and other scripts' calls may still make a few.
        // The blocks only say when to count: the collector keeps a record of each object it once
        // tracked (until the backend goes), so what is judged is the objects alive.
        bool ObjectsOver()
        {
            const u64 blocks = ScriptObjectsLive();
            if (blocks <= kScriptObjectCap || blocks <= m_objectsAtStart)
                return false;
            u64 live = LiveObjectsBound();
            // The destructors the collection before a stop runs (on the running call) see the
            // garbage it has not destroyed yet: only the ceiling stops them.
            if (m_collectingBeforeStop)
                return live > kScriptObjectCeiling;
            const bool share = blocks - m_objectsAtStart > kScriptObjectCap / 16;
            if (live <= kScriptObjectCap || (live <= kScriptObjectCeiling && !share))
                return false;
            // Garbage the collector has not reached yet still counts: it is collected (at most
            // once per sixteenth of the cap made) and the objects are counted again before a stop.
            if (CollectBeforeStop())
                live = LiveObjectsBound();
            return live > kScriptObjectCap && (live > kScriptObjectCeiling || share);
        }
        // True when a statement of script (more 0) or an array entry making `more` handles may
        // take one object's references past kReferenceCeiling: the slots that could hold a
        // reference are bounded by the memory handed out since they were counted, counted again
        // past the ceiling, and past it still the objects the slots hold are asked for their counts.
        bool ReferencesOver(u64 more);
        // An array entry made `more` handles.
        void NoteArraySlots(u64 more) { m_arraySlotsSince += more; }
        // A coroutine waits: the references on its stack stay.
        void NoteWaitingStack(as::asIScriptContext* context) { m_slotsCounted += CoroutineStackSlots(context); }
        // Classes' slots, globals, waiting stacks and arrays counted, and references read, so far
        // (for tests that count work).
        u64 ReferenceCountSteps() const { return m_referenceCountSteps; }
        // Walks over the objects the slots hold so far (for tests that count work).
        u64 ReferenceWalks() const { return m_referenceWalks; }
        // The references the running contexts may hold of one object now (for tests).
        u64 RunningReferenceSlots() const { return RunningSlots(); }
        // Runs a full collection and counts the objects again, unless one ran within the last
        // sixteenth of the cap's blocks made; true when it ran.
        bool CollectBeforeStop();
        // Full collections run before a stop so far (for tests that count work).
        u64 CollectionsBeforeStop() const { return m_collectionsBeforeStop; }
        // A collection in steps: the cycles are found in one pass over the collector's objects,
        // then the garbage is destroyed a step at a time, at most kCollectStepsPerObject steps per
        // object the collector held when it began (the library frees a dropped chain one link per
        // sweep of its list, so a full cycle would cost the square of the chain's length); the rest
        // is left to the next collection and the frames' slices. True when it finished.
        bool CollectBounded();
        // Steps of the collector driven by CollectBounded so far (for tests that count work).
        u64 CollectSteps() const { return m_collectSteps; }
        // The last frame's slice's share of time (with the pass that began a collection in it),
        // and the holders whose garbage the slices have yet to free (for tests).
        f64 LastSliceShare() const { return m_lastSliceShare; }
        u64 HoldersPending() const { return m_watch.pending + (m_sliceBreaking ? 1 : 0); }
        // A collection a slice began still has work: its search, its emptying or its sweeps.
        bool SliceCollecting() const { return m_sliceSweeping || m_watch.pending > 0 || m_sliceBreaking; }
        // A module goes: what it held may be garbage now, so the next call over the budget collects.
        void NoteDiscard() { ++m_discards; }
        // The counter of the collector's steps and the objects visited by modules' discards.
        u64& DiscardStepsCounter() { return m_discardSteps; }
        // Steps of modules' discards so far (for tests that count work).
        u64 DiscardSteps() const { return m_discardSteps; }
        // Collections run before a call or load over the budget so far (for tests that count work).
        u64 ReclaimCollections() const { return m_reclaimCollections; }
        // An upper bound on the objects alive in this engine: the blocks while they are few, else
        // the last count plus the blocks made since, counted again once that passes the cap.
        u64 LiveObjectsBound();
        // Classes' instances and the collector's objects counted so far (for tests that count work).
        u64 LiveCountSteps() const { return m_liveCountSteps; }
        // True (the call's budget spent) once the script heap holds more than the budget or the
        // call took the scripts' objects past their cap.
        bool CheckMemory()
        {
            if (m_callDepth <= 0)
                return false;
            const bool references = ReferencesOver(0);
            if (!references && ScriptHeapUsedBytes() <= m_limits.memoryBytes && !ObjectsOver())
                return false;
            m_stoppedGarbage = true;
            if (references)
                m_referencesSpent = true;
            else if (ScriptHeapUsedBytes() > m_limits.memoryBytes)
                m_memorySpent = true;
            else
                m_objectsSpent = true;
            m_budgetSpent = true;
            return true;
        }
        // The compile guard every build passes first.
        CompileGuard& Guard() { return m_guard; }
        // The signature of what the engine registered, changing with every registration.
        u64 RegistrationsKey() const;
        // Functions compared by name so far (the module and type indexes count what they hold once).
        u64 NameLookupSteps() const { return m_nameLookupSteps; }
        // Bytes of source the scans read in this process (the checker scans the checked ones).
        u64 ScannedHereBytes() const { return m_scannedHereBytes; }
        void CountNameLookups(u64 steps) { m_nameLookupSteps += steps; }
        // Steps the string searches took so far (bytes read and fallbacks, for tests that count work).
        u64 SearchSteps() const { return m_searchSteps; }
        void CountSearchSteps(u64 steps) { m_searchSteps += steps; }

        // A refusal found inside a native function that returns a value waits for the script's next
        // line: when such a call throws, the library does not destroy every string of the frame.
        struct WaitingRaise
        {
            as::asIScriptContext* context = nullptr;
            std::string message;
            const char* section = nullptr;
            i32 line = 0;
            i32 column = 0;
            bool raised = false;
        };
        // Keeps a refusal for the running context (its first one wins), which stops at its next line.
        void RaiseAtNextLine(const char* message);
        void RaiseAtNextLine(as::asIScriptContext* context, const char* message);
        // Stops the context a refusal waits for (line callbacks); true when one was waiting.
        bool RaiseWaiting(as::asIScriptContext* context);
        // Marks the refusal waiting for a context that ended without another line as raised; true
        // when one was waiting.
        bool TakeWaiting(as::asIScriptContext* context);
        // Runs the context: a spent budget aborts it, and a refusal still waiting when it finishes
        // ends it as an exception.
        int Execute(as::asIScriptContext* context);
        // The refusal the context's exception came from, with where it was found; null for the
        // context's own exception.
        const WaitingRaise* RaisedLater(as::asIScriptContext* context) const;

        // Compiles the sections (their "#include" lines blanked) into the module, reporting each
        // problem to the sink.
        struct BuildSection
        {
            core::StringView name;
            core::StringView text;
        };
        bool BuildSections(as::asIScriptModule* module, core::Span<const BuildSection> sections, ScriptDiagnosticSink* sink);
        // Compiles the sections into the module, reporting each problem to the sink.
        bool Build(as::asIScriptModule* module, core::StringView source, core::StringView name,
                   core::Span<const ScriptInclude> includes, ScriptDiagnosticSink* sink);

        // Bytecode is loaded only when this backend compiled it: the library checks nothing of what
        // it loads, so stored or foreign bytes never reach it.
        // A module that declares or uses shared entities is noted apart: the library's compiler
        // overflows its stack on a later source that uses entities such bytecode brought in.
        void NoteCompiled(core::Span<const u8> bytes, bool shared)
        {
            (shared ? m_compiledShared : m_compiled).push_back(core::Sha256Digest(bytes));
        }
        bool CompiledHere(core::Span<const u8> bytes, bool shared = false) const
        {
            const core::Sha256Hash digest = core::Sha256Digest(bytes);
            for (const core::Sha256Hash& compiled : shared ? m_compiledShared : m_compiled)
                if (compiled == digest)
                    return true;
            return false;
        }
        // Loads saved bytecode into the module, reporting problems to the sink; AngelScript's result.
        int LoadModuleBytecode(as::asIScriptModule* module, as::asIBinaryStream& stream, ScriptDiagnosticSink* sink);
        // Messages of the engine go to the sink (errors with the severity) until EndMessages.
        void BeginMessages(ScriptDiagnosticSink* sink, u32 errorSeverity)
        {
            m_buildSink = sink;
            m_errorSeverity = errorSeverity;
            m_buildFailed = false;
        }
        void EndMessages()
        {
            m_buildSink = nullptr;
            m_errorSeverity = ScriptDiagnostic::kLoadError;
        }

        // The call clock: the outermost call starts it, nested calls share it.
        void EnterCall()
        {
            if (m_callDepth++ == 0)
            {
                m_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<f64>(m_limits.budgetSeconds));
                m_budgetSpent = false;
                m_memorySpent = false;
                m_objectsSpent = false;
                m_referencesSpent = false;
                m_budgetReported = false;
                m_waiting.clear();
                m_stopPlace = WaitingRaise{};
                m_linesSinceCheck = 0;
                m_nativeUnits = 0;
                m_objectsAtStart = ScriptObjectsLive();
            }
        }
        void LeaveCall()
        {
            if (m_callDepth == 1 && m_drawingCleanup)
            {
                // What this clean-up step used is gone from the clean-up's budget.
                const f64 used = std::chrono::duration<f64>(Clock::now() - m_cleanupStart).count();
                m_cleanupLeft = m_budgetSpent || used >= m_cleanupLeft ? 0.0 : m_cleanupLeft - used;
                m_cleanupReported = m_budgetReported;
                m_drawingCleanup = false;
            }
            --m_callDepth;
        }
        // A destructor the library runs outside every call and housekeeping scope (an object
        // released) draws on one clean-up budget, so that n releases in a row take one budget, not
        // n: it is whole again when a call of ours starts outside a clean-up, or a clean-up begins.
        void EnterCleanup()
        {
            if (m_callDepth > 0)
            {
                EnterCall();
                return;
            }
            EnterCall();
            m_drawingCleanup = true;
            m_cleanupStart = Clock::now();
            m_deadline = m_cleanupStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<f64>(m_cleanupLeft));
            m_budgetSpent = m_cleanupLeft <= 0.0;
            m_budgetReported = m_cleanupReported;
        }
        void RefillCleanup()
        {
            m_cleanupLeft = m_limits.budgetSeconds;
            m_cleanupReported = false;
        }
        // The start of a call of ours: when the script heap holds more than the budget and no
        // script runs, the garbage is collected first, so that what an earlier, stopped call left
        // behind does not stop this one.
        void EnterScriptCall()
        {
            if (m_callDepth == 0)
            {
                if (m_cleanupScopes == 0)
                    RefillCleanup();
                ReclaimOverBudget();
            }
            EnterCall();
        }
        // Collects fully when the script heap holds more than the budget or a call stopped by the
        // budget may have left garbage, and nothing runs script; true when the heap is within the
        // budget afterwards.
        bool ReclaimOverBudget();
        // Library work that may run script (the collector, a module's discard, shutdown) under one
        // call budget shared by every destructor it runs, so a destructor that makes new garbage
        // cannot keep it going.
        class Housekeeping
        {
        public:
            explicit Housekeeping(AngelBackend& backend) : m_backend(backend)
            {
                ++m_backend.m_housekeeping;
                m_backend.EnterCall();
            }
            ~Housekeeping()
            {
                m_backend.LeaveCall();
                if (--m_backend.m_housekeeping == 0)
                    m_backend.SayRepeatedExceptions();
            }
            Housekeeping(const Housekeeping&) = delete;
            Housekeeping& operator=(const Housekeeping&) = delete;

        private:
            AngelBackend& m_backend;
        };
        // Discards the module: the library collects garbage as a module goes, and the destructors
        // that runs share one budget (the running call's, else one of their own).
        void DiscardModule(as::asIScriptModule* module)
        {
            NoteDiscard();
            Housekeeping housekeeping(*this);
            DiscardReleasingLateStores(module, m_discardSteps);
        }
        // True (the call's budget spent) when a finished call holds more than the budget, after
        // collecting the garbage when no script runs.
        bool CheckMemoryAfterRun()
        {
            if (m_callDepth <= 0 || (ScriptHeapUsedBytes() <= m_limits.memoryBytes && !ObjectsOver()))
                return false;
            // Objects past the cap may be garbage the call left: collected before it is judged.
            if (ObjectsOver())
                m_stoppedGarbage = true;
            if (m_callDepth == 1 && ReclaimOverBudget() && !ObjectsOver())
                return false;
            return CheckMemory();
        }
        // True when the running call must stop.
        bool CheckBudget()
        {
            if (m_callDepth <= 0)
                return false;
            if (m_budgetSpent)
                return true;
            if (++m_linesSinceCheck < kLinesPerClockCheck)
                return false;
            m_linesSinceCheck = 0;
            m_budgetSpent = Clock::now() >= m_deadline;
            return m_budgetSpent;
        }
        bool BudgetSpent() const { return m_budgetSpent; }
        // Counts native work toward the call clock; true once the budget is spent. The context is
        // stopped at its next line, where the library's state is whole; a native function that can
        // cut its work short (a search) returns at once.
        bool ChargeNative(u64 units)
        {
            if (m_callDepth <= 0)
                return false;
            if (!m_budgetSpent)
            {
                m_nativeUnits += units;
                if (m_nativeUnits < kNativeUnitsPerClockCheck)
                    return false;
                m_nativeUnits = 0;
                m_budgetSpent = Clock::now() >= m_deadline;
            }
            return m_budgetSpent;
        }
        // True once per outermost call: the first stop reports, the unwinding callers stay quiet.
        bool TakeBudgetReport()
        {
            if (m_budgetReported)
                return false;
            m_budgetReported = true;
            return true;
        }

        // Script heap bytes (the process-wide capped heap): a refused growth fails, smaller ones
        // still succeed.
        void* AllocateScriptBytes(usize size) { return ScriptHeapAllocate(size); }
        void FreeScriptBytes(void* block, usize) { ScriptHeapFree(block); }

        // Declares and binds the types added since the last call.
        void BindPendingTypes();
        // A name the language reads as one identifier (no keyword).
        bool IsIdentifierToken(const char* text) const;

        // The declared type of a script type id (handle bits ignored), or null.
        const core::TypeInfo* FindBoundType(int typeId) const;
        // The script type id of a declared type or enum, or 0.
        int TypeIdOf(const core::TypeInfo* type) const;
        // The text of a type inside a declaration (parameter form or the other form); false when the
        // type cannot appear there.
        bool ScriptTypeText(const core::TypeInfo* type, bool parameterForm, std::string& out) const;
        // Where boxes and delegates are allocated.
        core::Allocator* BoxAllocator() const { return core::DefaultAllocator(); }

    private:
        static void OnMessage(const as::asSMessageInfo* message, void* param);
        AngelCoroutine* FindCoroutine(as::asIScriptContext* context);
        void FinishCoroutineStep(as::asIScriptContext* context, int state);
        void RemoveCoroutine(usize index);
        // True once a scheduling step that began at `start` has spent its share (one budget), or
        // the call it runs inside has spent its budget: it starts no further resume.
        bool StepShareSpent(Clock::time_point start) const;
        // A frame slice's share: its time, plus what the objects made earned when spend.
        f64 SliceShare(f64 seconds, bool spend);
        // What the collector holds, and has destroyed and found to be garbage so far.
        struct Counts
        {
            asUINT size = 0;
            asUINT destroyed = 0;
            asUINT found = 0;
        };
        Counts CollectorCounts() const;
        // The library's steps of a frame's slice until the deadline: while a search empties what
        // a holder gave it, then at most most steps; true once most steps ran, over this slice
        // and earlier ones, since the search last emptied anything.
        bool StepSlice(Clock::time_point deadline, u64 most);
        // The start of a slice's collection: a holder the collector's stepped search is to find
        // (unless one still waits), whose emptying walks the collector's objects (NextSliceGarbage).
        void BeginSliceCollection();
        // As the search empties the holder in a slice's step: the walk begins, run by the
        // slices until it is through; false once the holder was found
        // again before that (a full search ran meanwhile: the walk is given up), outside a slice
        // or while the backend closes.
        static bool NextSliceGarbage(void* backend, GarbageHolder* holder);
        // The walk's end: what it found goes to the holder, or the holder is through; given up,
        // what it took goes.
        void EndSliceWalk(bool through);

        // Binding steps (AngelScriptBinding.cpp).
        void DeclareType(const core::TypeInfo* type);
        void DeclareEnum(const core::TypeInfo* type);
        void DeclareMemberEnums(const core::TypeInfo* type);
        void BindMembers(const core::TypeInfo* type);
        void BindProperty(const core::TypeInfo* owner, const std::string& name, const core::PropertyInfo& property,
                          std::vector<std::string>& signatures);
        void BindArrayAccessors(const core::TypeInfo* owner, const std::string& name, const core::PropertyInfo& property,
                                std::vector<std::string>& signatures);
        void BindMethod(const core::TypeInfo* owner, const std::string& name, const core::MethodInfo& method,
                        std::vector<std::string>& signatures, std::vector<std::string>& staticSignatures);
        void BindOperator(const core::TypeInfo* owner, const std::string& name, const core::MethodInfo& method,
                          std::vector<std::string>& signatures);
        bool RegisterObjectMethod(const std::string& type, const std::string& declaration, const std::string& signature,
                                  as::asGENFUNC_t function, BindingRecord* record, std::vector<std::string>& signatures);
        BindingRecord* MakeRecord(BindingKind kind, const core::TypeInfo* type);
        bool CheckNativeArity(const char* owner, const char* member, u32 count) const;
        // Declares the delegate signatures engine modules registered since the last call.
        void DeclareDelegateShapes();
        bool ParameterList(const core::ParamInfo* params, u32 count, std::string& out) const;
        // A name no type, enum or funcdef of the engine has yet.
        bool TypeNameFree(const char* name) const;

        as::asIScriptEngine* m_engine = nullptr;
        int m_stringTypeId = -1;
        std::vector<const core::TypeInfo*> m_types;
        usize m_boundTypes = 0;
        bool m_bound = false;
        // Asked between two types; once it said no, nothing more is bound.
        core::Function<bool()> m_bindingGate;
        bool m_bindingStopped = false;
        usize m_declaredShapes = 0;
        std::vector<BoundType> m_declared;
        std::unordered_map<int, const core::TypeInfo*> m_byTypeId;
        std::deque<BindingRecord> m_records;
        std::unique_ptr<StringConstants> m_stringFactory;
        ScriptLimits m_limits;
        ScriptDiagnosticSink* m_buildSink = nullptr;
        bool m_buildFailed = false;
        // What the source checks know of the registered names; made again when the
        // registrations' counts change.
        const EngineNames& ScanNames();
        EngineNames m_scanNames;
        u64 m_scanNamesCounts = ~0ull;
        u64 m_contextCounter = 0;
        std::vector<core::Sha256Hash> m_compiled;
        std::vector<core::Sha256Hash> m_compiledShared;
        // Idle script contexts for reuse, at most 8.
        std::vector<as::asIScriptContext*> m_contextPool;
        // A context the library asked for, and whether its stop is reported (no call of ours ran
        // when it was asked for: the call's own report covers the rest).
        struct LibraryContext
        {
            as::asIScriptContext* context = nullptr;
            bool reports = false;
        };
        std::vector<LibraryContext> m_libraryContexts;
        bool m_ownRequest = false;
        bool m_reclaiming = false;
        // A call stopped by the budget may have left garbage: the next call or load collects it.
        bool m_stoppedGarbage = false;
        i32 m_housekeeping = 0;
        // The exceptions destructors raised in the running clean-up, each said once, with how
        // many more times it was raised.
        struct RepeatedException
        {
            std::string text;
            u64 more = 0;
        };
        std::vector<RepeatedException> m_repeatedExceptions;
        std::vector<AngelCoroutine> m_coroutines;
        AngelDebugger* m_debugger = nullptr;
        std::vector<as::asIScriptContext*> m_resumeList;
        // The record the last step stopped short of: the next step begins its walk there.
        usize m_coroutineTurn = 0;
        u32 m_errorSeverity = ScriptDiagnostic::kLoadError;
        i32 m_callDepth = 0;
        Clock::time_point m_deadline;
        u32 m_linesSinceCheck = 0;
        u64 m_objectsAtStart = 0;
        // The last count of the objects alive and the blocks made when it was taken.
        u64 CountLiveObjects();
        u64 m_liveCounted = 0;
        u64 m_madeAtCount = 0;
        bool m_liveCountedOnce = false;
        u64 m_liveCountSteps = 0;
        u64 m_searchSteps = 0;
        u64 m_madeAtCollect = 0;
        bool m_collectedBeforeStop = false;
        bool m_collectingBeforeStop = false;
        u64 m_collectionsBeforeStop = 0;
        // Collector steps driven in steps so far, by collections and by discards.
        u64 m_collectSteps = 0;
        // Blocks made when the last collection in steps began.
        u64 m_madeAtCollection = 0;
        // The holders the collector's steps have not yet emptied for good; whether a slice's
        // steps run.
        SteppedWatch m_watch;
        // The holder the next collection watches, made ahead; the holder whose walk runs in the
        // slices (null when none), the walk and what it found.
        GarbageHolder* m_spareHolder = nullptr;
        GarbageHolder* m_walkHolder = nullptr;
        CollectorWalk m_walk;
        std::vector<HeldGarbage> m_walkSeeing;
        bool m_inSlice = false;
        bool m_closing = false;
        // The library's last step went on emptying what a search found (it is still at it).
        bool m_sliceBreaking = false;
        // A collection a slice began has not yet had its two sweeps.
        bool m_sliceSweeping = false;
        // The library's steps the slices ran outside a collection since the last one a slice
        // began, and those since the last that went on emptying what a search found.
        u64 m_slicedSinceCollection = 0;
        u64 m_sliceQuiet = 0;
        // Blocks made at the last slice; the time the objects made since earned the slices; the
        // last slice's share of time.
        u64 m_madeAtSlice = 0;
        f64 m_sliceCredit = 0.0;
        f64 m_lastSliceShare = 0.0;
        u64 m_discardSteps = 0;
        // Collections before a call or load, and what the last finished one left: over the budget,
        // the next collects only once the heap grew past it or a module was discarded since.
        u64 m_reclaimCollections = 0;
        bool m_reclaimedOnce = false;
        u64 m_heapAfterReclaim = 0;
        u64 m_discards = 0;
        u64 m_discardsAtReclaim = 0;
        u64 m_nativeUnits = 0;
        bool m_budgetSpent = false;
        bool m_memorySpent = false;
        bool m_objectsSpent = false;
        bool m_referencesSpent = false;
        // The slots that may hold references: classes' handle members times their instances,
        // delegates, globals and waiting stacks at the last count, the bytes handed out then,
        // arrays' handles at the last walk and those array entries made since; the slots of
        // classes the collector does not track; the most a copy of one object writes.
        void CountReferenceSlots();
        void CountArraySlots();
        // The most references any object a slot holds has (a walk over the collector's objects,
        // globals and waiting stacks).
        u64 MostReferencesToOneObject();
        // The slots' bound with `more` made; counts again and reads the references past the
        // ceiling, true when `more` fit.
        u64 SlotBound(u64 more) const;
        bool ReferencesJudged(u64 more);
        // The contexts running script, innermost last (ours through Execute, the library's between
        // its request and return): each one a call runs inside is frozen in a native call, and
        // its slots are counted as it stands (its frames' reference variables and temporaries);
        // the innermost one may still grow to the stack's limit.
        struct RunningContext
        {
            as::asIScriptContext* context = nullptr;
            u64 slotsWhileOuter = 0;
        };
        void EnterRunning(as::asIScriptContext* context);
        void LeaveRunning(as::asIScriptContext* context);
        // The references the running stacks may hold of one object.
        u64 RunningSlots() const { return m_outerSlots + (m_running.empty() ? 0 : kStackSlots); }
        std::vector<RunningContext> m_running;
        u64 m_outerSlots = 0;
        u64 m_slotsCounted = 0;
        u64 m_allocatedAtSlotCount = 0;
        u64 m_arraySlotsCounted = 0;
        u64 m_arraySlotsSince = 0;
        u64 m_slotsOutsideWalk = 0;
        // Of those, the slots the last walk did not reach through what it read.
        u64 m_slotsOutsideUnread = 0;
        u64 m_referenceWalks = 0;
        u64 m_slotsPerCopy = 1;
        // Once read: the most references one object may have now.
        bool m_referencesWalked = false;
        u64 m_referenceBound = 0;
        u64 m_referenceCountSteps = 0;
        bool m_budgetReported = false;
        // The clean-up budget: seconds left, whether its stop was reported, open clean-ups, and
        // the start of the step drawing on it.
        f64 m_cleanupLeft = ScriptLimits().budgetSeconds;
        bool m_cleanupReported = false;
        i32 m_cleanupScopes = 0;
        bool m_drawingCleanup = false;
        Clock::time_point m_cleanupStart;
        CompileGuard m_guard;
        // The build in progress is of the engine's own declarations (no compile check).
        bool m_trustedBuild = false;
        u64 m_nameLookupSteps = 0;
        u64 m_scannedHereBytes = 0;
        // Refusals waiting for their context's next line, or raised from there and not yet reported.
        std::vector<WaitingRaise> m_waiting;
        WaitingRaise m_stopPlace;
    };

    inline AngelBackend& BackendOf(as::asIScriptGeneric* generic)
    {
        return *static_cast<AngelBackend*>(generic->GetEngine()->GetUserData());
    }

    // The reflected type of a primitive script type id (1 to 11), else null.
    const core::TypeInfo* PrimitiveTypeOf(int typeId);
    // The script type id of a reflected number type (bool included), else 0.
    int PrimitiveIdOf(const core::TypeInfo* type);
    // A number of the script type id read at the address, as a Variant of that type.
    core::Variant ReadNumberAt(int typeId, const void* address);

    // Raises a catchable script exception on the running script, when one runs.
    void Raise(const char* text);

    // A delegate of the current script context over the function (one reference added), in a
    // Variant typed as the script delegate interface; empty without a current AngelScript context.
    core::Variant MakeDelegateVariant(as::asIScriptFunction* function);

    // ---- value conversions (AngelScriptValues.cpp)

    // Argument index of a native call as a Variant, for the reflected parameter type (or null).
    core::Variant ArgumentToVariant(as::asIScriptGeneric* generic, asUINT index, const core::TypeInfo* expected);
    // Sets a native call's return value.
    void SetReturnValue(as::asIScriptGeneric* generic, const core::Variant& value);
    // Sets a prepared script call's arguments; false when the function has more than 16 parameters.
    bool SetScriptArguments(AngelBackend& backend, as::asIScriptContext* context, as::asIScriptFunction* function,
                            core::Span<core::Variant> args, CallTemporaries& temporaries);
    // Releases the boxes and frees the strings of a call that has run.
    void ReleaseTemporaries(AngelBackend& backend, CallTemporaries& temporaries);
    // A script value at the address (a global, a field, an array element) as a Variant.
    core::Variant ReadScriptValue(AngelBackend& backend, int typeId, const void* address);
    // The finished call's return value.
    core::Variant ReadReturnValue(AngelBackend& backend, as::asIScriptContext* context, as::asIScriptFunction* function);
    // Writes the Variant into the script value at the address; false when nothing was written.
    bool WriteScriptValue(AngelBackend& backend, int typeId, void* address, const core::Variant& value);
    // Copies the plain value the Variant designates into script memory, or zero bytes on a mismatch.
    void WriteValueBytes(const core::TypeInfo* type, void* destination, const core::Variant& value);
} // namespace script::angel
