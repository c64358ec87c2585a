#pragma once
// The language-neutral script interfaces: a backend owns one language's virtual machine and makes
// execution contexts; a context loads sources and instantiates classes as script objects; engine
// code holds script callables as delegates. Nothing above the backends names a language.
//
// Differences between the backends that callers see and must not rely on:
// - a failure while running answers Internal (8) in AngelScript and Unknown (1) in Luau;
// - numbers print as "5" in AngelScript and "5.0" in Luau;
// - which engine types each binds (types a backend cannot express stay unbound there).

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Reflection/Variant.h"
#include "Core/Result.h"
#include "Core/Runtime/ServiceContext.h"
#include "Core/Text/String.h"

namespace core
{
    struct TypeInfo;
    class Serializer;
} // namespace core

namespace script
{
    // One frame of a run-time error's call stack.
    struct ScriptStackFrame
    {
        core::WideString source;
        core::WideString function;
        i32 line = -1;
    };

    // A problem a context reports; lives only during ScriptDiagnosticSink::Report.
    struct ScriptDiagnostic
    {
        enum : u32
        {
            kLoadError = 0,
            kRunError = 1,
            kWarning = 2,
            // What the program already said otherwise (a check a timed end stopped): logged at Info.
            kNote = 3,
        };
        u32 severity = kLoadError;
        core::StringView section;
        i32 line = -1;
        i32 column = -1;
        core::StringView message;
        // Innermost first; empty but for run-time errors.
        core::Span<const ScriptStackFrame> stack;
    };

    class ScriptDiagnosticSink
    {
    public:
        virtual ~ScriptDiagnosticSink() = default;
        virtual void Report(const ScriptDiagnostic& diagnostic) = 0;
    };

    // One included file (views valid during the call).
    struct ScriptInclude
    {
        core::StringView path;
        core::StringView source;
    };

    // One unit of ScriptContext::LoadSources (views valid during the call). A non-empty bytecode
    // (a serialised ScriptBytecode) is loaded instead of compiling the source.
    struct ScriptSourceEntry
    {
        core::StringView name;
        core::StringView source;
        core::Span<const ScriptInclude> includes;
        core::Span<const u8> bytecode;
    };

    struct ScriptLimits
    {
        // Wall-clock budget of one outermost script call.
        f64 budgetSeconds = 5.0;
        // Cap on script allocations.
        u64 memoryBytes = 0x20000000ull;
        // Time given to incremental garbage collection each frame.
        f64 gcSliceSeconds = 0.0005;
    };

    struct DebugVariable
    {
        core::WideString name;
        core::WideString type;
        core::WideString value;
        // 0 when the value has no members to open.
        u64 childrenId = 0;
    };

    struct ScriptApiMember
    {
        enum : u8
        {
            kMethod = 0,
            kProperty = 1,
            kOperator = 3,
        };
        core::WideString name;
        core::WideString detail;
        u8 isStatic = 0;
        u8 readOnly = 0;
        u8 kind = kMethod;
    };

    struct ScriptApiType
    {
        core::WideString name;
        u64 id = 0;
        u64 reserved = 0;
        core::Array<ScriptApiMember> members;
    };

    class ScriptDebuggerListener
    {
    public:
        enum : i32
        {
            kResumed = 0,
            kStoppedAtBreakpoint = 1,
            kStoppedAfterStep = 2,
            kFinished = 3,
        };
        virtual ~ScriptDebuggerListener() = default;
        virtual bool OnDebuggerEvent(i32 event) = 0;
    };

    class ScriptDebugger
    {
    public:
        virtual ~ScriptDebugger() = default;
        virtual void AddBreakpoint(core::StringView section, i32 line) = 0;
        virtual void RemoveBreakpoint(core::StringView section, i32 line) = 0;
        virtual void RequestPause() = 0;
        virtual void Continue() = 0;
        virtual void StepInto() = 0;
        virtual void StepOver() = 0;
        virtual core::Array<ScriptStackFrame> CallStack() = 0;
        virtual core::Array<DebugVariable> Locals(i32 frameLevel) = 0;
        virtual core::Array<DebugVariable> Children(u64 childrenId) = 0;
        // Not owned; null removes it.
        virtual void SetListener(ScriptDebuggerListener* listener) = 0;
    };

    // A debugger and the allocator its owner destroys and frees it through.
    struct OwnedDebugger
    {
        ScriptDebugger* debugger = nullptr;
        core::Allocator* allocator = nullptr;
    };

    // One live instance of a script class.
    class ScriptObject : public core::RefCounted
    {
    public:
        // The method of that name taking that many arguments; "name=" with one argument assigns
        // the field instead and answers an empty value; NotFound when nothing matches.
        virtual core::Result<core::Variant> Call(core::StringView name, core::Span<core::Variant> args) = 0;
        // NotFound when the class has no such field.
        virtual core::Result<core::Variant> GetField(core::StringView name) = 0;
    };

    // A script callable held by engine code; an Object so that a Variant can carry it counted.
    class IScriptDelegate : public core::Object
    {
    public:
        virtual core::Result<core::Variant> Invoke(core::Span<core::Variant> args) = 0;
    };

    // A compiled script; both backends keep their bytes in one byte-array field "bytecode".
    class ScriptBytecode : public core::RefCounted
    {
    public:
        virtual void Serialize(core::Serializer& serializer) = 0;
    };

    // One execution context. Its service resolver (from core::ServiceContext) is what engine code
    // reaches through core::QueryService while this context's script code runs: backends make the
    // context current around every entry into script code.
    class ScriptContext : public core::ServiceContext
    {
    public:
        // Not owned; null writes the text to standard error.
        virtual void SetDiagnosticSink(ScriptDiagnosticSink* sink) = 0;
        // Compiles the source under the name and runs its top-level code.
        virtual core::ErrorCode LoadSource(core::StringView source, core::StringView name,
                                           core::Span<const ScriptInclude> includes) = 0;
        // Base: every entry's source followed by "\n", as one LoadSource under the module name.
        virtual core::ErrorCode LoadSources(core::Span<const ScriptSourceEntry> entries, core::StringView moduleName);
        // Base: NotSupported.
        virtual core::ErrorCode LoadBytecode(ScriptBytecode& bytecode);
        virtual void SetGlobal(core::StringView name, const core::Variant& value) = 0;
        // Empty when there is none.
        virtual core::Variant GetGlobal(core::StringView name) = 0;
        virtual bool HasFunction(core::StringView name) = 0;
        // NotFound for a missing function or one of another parameter count.
        virtual core::Result<core::Variant> CallFunction(core::StringView name, core::Span<core::Variant> args) = 0;
        // Null on every failure.
        virtual core::Ref<ScriptObject> Instantiate(core::StringView className, core::Span<core::Variant> args) = 0;
        // Runs one full collection, so that what scripts dropped and the engine objects it held
        // go now; what it runs counts against the running call's budget. Base: nothing.
        virtual void CollectGarbage() {}
    };

    class ScriptBackend : public core::RefCounted
    {
    public:
        enum : u32
        {
            kCoroutines = 1u << 0,
            kDebugger = 1u << 1,
        };

        // Adds a reflected type to those bound into new contexts.
        virtual void AddType(const core::TypeInfo* type) = 0;
        // Checks the added set (one script name per type). Base: nothing.
        virtual void ValidateScriptTypeNames() {}
        // Asked by the binding between two types, on the binding's thread: false stops it for good,
        // and the backend, left part bound, is fit only to be released. Empty: never stops. Base: never asks.
        virtual void SetBindingGate(core::Function<bool()>&& gate) { (void)gate; }
        // Null on failure.
        virtual core::Ref<ScriptContext> CreateContext() = 0;
        // Builds the source without keeping it, reporting each problem to the sink.
        virtual bool CheckClassSource(core::StringView source, core::StringView section, ScriptDiagnosticSink* sink) = 0;
        virtual void SetLimits(const ScriptLimits& limits) = 0;
        virtual ScriptLimits Limits() const = 0;
        // A clean-up (a scene's unload, shutdown) begins and ends: in between, the destructors that
        // the engine's releases run outside a call share one budget. Nested ones join the outermost.
        virtual void BeginCleanup() {}
        virtual void EndCleanup() {}
        virtual void CollectGarbage() {}
        virtual void CollectGarbageFor(f64 seconds) { (void)seconds; }
        virtual void UpdateCoroutines(f64 dt) { (void)dt; }
        virtual void DropCoroutinesOf(ScriptObject* object) { (void)object; }
        // Frees what the backend keeps for the calling thread; a thread other than the main one that
        // compiled or ran script code calls it before it ends. Base: nothing.
        virtual void ReleaseThreadState() {}
        virtual u32 Capabilities() const { return 0; }
        virtual core::Array<ScriptApiType> DescribeApi() { return core::Array<ScriptApiType>(); }
        // {file name, text}; base: two empty strings.
        struct Declarations
        {
            core::WideString fileName;
            core::WideString text;
        };
        virtual Declarations WriteDeclarations() { return Declarations{}; }
        // The new debugger attaches itself to the backend and its contexts. Base: none.
        virtual OwnedDebugger CreateDebugger() { return OwnedDebugger{}; }
        // Base: NotSupported.
        virtual core::Result<core::Ref<ScriptBytecode>> CompileToBytecode(core::StringView source, core::StringView name);
        // An empty bytecode object to be filled by deserialisation. Base: null.
        virtual core::Ref<ScriptBytecode> CreateBytecodeHolder() { return core::Ref<ScriptBytecode>(); }
        // Each line followed by "\n".
        virtual core::WideString JoinLines(core::Span<const core::StringView> lines);
    };

    // Holds a backend's clean-up open for its lifetime (a null backend: nothing); the backend
    // outlives it.
    class ScriptCleanupScope
    {
    public:
        explicit ScriptCleanupScope(ScriptBackend* backend) : m_backend(backend)
        {
            if (m_backend != nullptr)
                m_backend->BeginCleanup();
        }
        ~ScriptCleanupScope()
        {
            if (m_backend != nullptr)
                m_backend->EndCleanup();
        }
        ScriptCleanupScope(const ScriptCleanupScope&) = delete;
        ScriptCleanupScope& operator=(const ScriptCleanupScope&) = delete;

    private:
        ScriptBackend* m_backend;
    };

    // Destroys and frees an owned debugger through its allocator; leaves it empty.
    void DestroyDebugger(OwnedDebugger& owned);

    // Script delegate signature texts that engine modules accept as callbacks; no duplicates.
    void RegisterScriptDelegateSignature(core::StringView text);
    core::Span<const core::WideString> ScriptDelegateSignatures();
} // namespace script
