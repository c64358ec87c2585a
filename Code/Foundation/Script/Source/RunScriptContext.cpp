/*
 * Holds the one script backend and context of a run, along with its loaded classes, services,
 * diagnostics and debugger. The context comes either from EnsureBackend in one go, or in stages:
 * BeginBackendForFile gathers what is needed on the calling thread, Make does the slow type
 * binding, and AdoptBackend or DropBackend ends the attempt. Both ways finish in Install, which
 * resets the clock and random stream and connects the diagnostic sink and service resolver.
 * Teardown releases it all and leaves the object ready for another context.
 */
#include "Script/RunScriptContext.h"

#include "Script/ScriptBackendRegistry.h"
#include "Script/ScriptClass.h"
#include "ScriptFacades/Facades.h"

#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/RuntimeObject.h"

#include <string>

namespace script
{
    namespace
    {
        // Where a diagnostic's line says it is. A message that begins with a place of its own at
        // the same line ("Scripts/Spinner.luau:28: ...", as Luau's errors do) is placed by that
        // source, and the message goes on without it, so the line gives the place once.
        struct Placed
        {
            // Both members are views into the diagnostic or its text, so a Placed must not outlive
            // the diagnostic it was made from.
            core::StringView section;
            core::StringView message;
        };
        Placed PlaceOf(const ScriptDiagnostic& diagnostic)
        {
            const core::StringView text = diagnostic.message;
            const std::string number = ":" + std::to_string(diagnostic.line) + ": ";
            for (usize i = 0; i < text.Size() && diagnostic.line > 0; ++i)
            {
                // White space before a colon means the text opens with ordinary words and not with
                // a place. Only the first colon after index 0 is tried; if it does not carry this
                // line number, the diagnostic's own section is used.
                if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')
                    break;
                if (i == 0 || text[i] != ':')
                    continue;
                if (text.Size() - i >= number.size() && text.SubStr(i, number.size()) == core::StringView(number.c_str()))
                    return Placed{text.SubStr(0, i), text.SubStr(i + number.size(), text.Size() - i - number.size())};
                break;
            }
            return Placed{diagnostic.section, text};
        }
    } // namespace

    RunScriptContext::RunScriptContext(core::Allocator* allocator)
        : m_language(core::DefaultAllocator()), m_diagnostics(core::DefaultAllocator()), m_allocator(allocator)
    {
    }

    // The sink is a member of this object while the context is reference counted and may live on,
    // so it has to let go of the sink first. The debugger is destroyed here in the body, before
    // the members, and with them the backend reference, are released.
    RunScriptContext::~RunScriptContext()
    {
        if (m_context)
            m_context->SetDiagnosticSink(nullptr);
        DestroyDebugger(m_debugger);
    }

    void RunScriptContext::RunDiagnosticSink::Report(const ScriptDiagnostic& diagnostic)
    {
        const Placed placed = PlaceOf(diagnostic);
        // The message may be a text the script raised: the log holds it as it holds the script's
        // own lines, cut past kMaxScriptLogLineBytes.
        const core::WideString logged = ScriptLogLine(placed.message);
        // Warnings and notes are logged and leave lastError alone, so a later warning does not
        // hide the error a caller is about to take.
        if (diagnostic.severity == ScriptDiagnostic::kWarning || diagnostic.severity == ScriptDiagnostic::kNote)
        {
            core::Log(diagnostic.severity == ScriptDiagnostic::kNote ? core::LogLevel::Info : core::LogLevel::Warning, "Script",
                      "{}:{}: {}", placed.section, diagnostic.line, logged.View());
        }
        else
        {
            // Each new error replaces the one before. The stored text has the full message, unlike
            // the log line, which uses the shortened one.
            lastError = core::WideString(core::DefaultAllocator());
            lastError.AppendFormat("{} (line {}): {}", placed.section, diagnostic.line, placed.message);
            if (diagnostic.severity == ScriptDiagnostic::kLoadError)
            {
                core::Log(core::LogLevel::Error, "Script", "{}:{}: {}", placed.section, diagnostic.line, logged.View());
            }
            else
            {
                core::WideString stack(core::DefaultAllocator());
                for (const ScriptStackFrame& frame : diagnostic.stack)
                    stack.AppendFormat("\n  at {} ({}:{})", frame.function.View(), frame.source.View(), frame.line);
                core::Log(core::LogLevel::Error, "Script", "{} (line {}): {}{}", placed.section, diagnostic.line,
                          logged.View(), stack.View());
            }
        }
        // The forward sink gets the diagnostic as it arrived, with its message and section
        // unsplit.
        if (forward != nullptr)
            forward->Report(diagnostic);
    }

    bool RunScriptContext::RunDebuggerListener::OnDebuggerEvent(i32 event)
    {
        // Any event other than the two stops clears the flag, so resuming needs no case of its
        // own. The flag is set before forwarding, so a listener that asks about the pause already
        // sees the new state. With no listener attached, the flag itself is the answer.
        paused = event == kStoppedAtBreakpoint || event == kStoppedAfterStep;
        return forward != nullptr ? forward->OnDebuggerEvent(event) : paused;
    }

    core::Ref<ScriptBackend> RunScriptContext::MakeBackend(core::StringView language)
    {
        // Core and facade types must be registered before the callers read the type registry, or
        // those types would be missing from what gets bound.
        rtti::core::EnsureTypesRegistered();
        RegisterScriptFacadeTypes();
        core::Ref<ScriptBackend> backend;
        const ScriptBackendInfo* info = ScriptBackendRegistry::FindByLanguage(language);
        // An unknown language logs a warning here and then the error below. A registered entry
        // whose factory is missing or returns nothing logs only the error.
        if (info != nullptr && info->factory)
            backend = info->factory(m_allocator);
        else if (info == nullptr)
            core::Log(core::LogLevel::Warning, "Script", "no script backend registered for language '{}'", language);
        if (!backend)
            core::Log(core::LogLevel::Error, "Script", "no script backend for language '{}'", language);
        return backend;
    }

    // Shared last step of both ways to make a backend. The context must not be null, since it is
    // used without a check.
    ScriptContext* RunScriptContext::Install(core::Ref<ScriptBackend> backend, core::Ref<ScriptContext> context,
                                             core::StringView language)
    {
        m_backend = std::move(backend);
        m_context = std::move(context);
        m_language = core::WideString(language, core::DefaultAllocator());
        m_services.time = 0.0;
        m_services.delta = 0.0f;
        // The seed and stream are constants, so every context installed starts from the same
        // random sequence.
        m_services.random.Seed(kRunRandomSeed, kRunRandomStream);
        m_context->SetDiagnosticSink(&m_diagnostics);
        m_context->SetServiceResolver([this](u64 typeId) -> void* { return ResolveService(typeId); });
        // A debugger asked for before there was a backend can only be made now, once m_backend is
        // set.
        MakeDebuggerIfWanted();
        core::Log(core::LogLevel::Debug, "Script", "run script context created ({})", language);
        return m_context.Get();
    }

    // Returns the existing context if the language matches and creates one otherwise. Null means
    // the caller's scripts cannot run: wrong language, a backend still in the making, or a failed
    // creation.
    ScriptContext* RunScriptContext::EnsureBackend(core::StringView language)
    {
        if (m_context)
        {
            if (language == m_language.View())
                return m_context.Get();
            // Every class of the wrong language ends up here, so the message is logged once and
            // then held back until Teardown clears the flag.
            if (!m_mismatchLogged)
            {
                m_mismatchLogged = true;
                core::Log(core::LogLevel::Error, "Script",
                          "behavior language '{}' differs from the run context's '{}' - one gameplay context per run; these "
                          "behaviors stay disabled",
                          language, m_language.View());
            }
            return nullptr;
        }
        if (m_making)
        {
            // The run's backend is being made elsewhere: a second one would not be the run's.
            if (!m_makingRefusalLogged)
                core::Log(core::LogLevel::Warning, "Script",
                          "the run's script backend is still being made - language '{}' is refused until it is ready", language);
            m_makingRefusalLogged = true;
            return nullptr;
        }
        core::Ref<ScriptBackend> backend = MakeBackend(language);
        m_backend.Reset();
        if (!backend)
            return nullptr;
        // The list is taken by value, so the loop runs over a fixed set even if the registry grows
        // while types are added.
        const core::Array<core::TypeInfo*> types = core::TypeRegistry::Get().Types();
        for (const core::TypeInfo* type : types)
            backend->AddType(type);
        backend->ValidateScriptTypeNames();
        core::Ref<ScriptContext> context = backend->CreateContext();
        if (!context)
            return nullptr;
        return Install(std::move(backend), std::move(context), language);
    }

    core::WideString RunScriptContext::LanguageForFile(core::StringView path)
    {
        const ScriptBackendInfo* chosen = nullptr;
        // Walks back to just after the last dot and gives up at a slash. For
        // "Scripts/Spinner.luau" dot ends at 16 and the extension is "luau"; for "a.b/file" it
        // stops behind the slash, so the dot in the folder name is not mistaken for an extension.
        usize dot = path.Size();
        while (dot > 0 && path[dot - 1] != '.' && path[dot - 1] != '/' && path[dot - 1] != '\\')
            --dot;
        if (dot > 0 && path[dot - 1] == '.')
            chosen = ScriptBackendRegistry::FindByExtension(path.SubStr(dot, path.Size() - dot));
        // With a single backend registered there is nothing to choose, so it takes files of any
        // extension. With several, an unknown extension is an error and gives an empty language.
        if (chosen == nullptr && ScriptBackendRegistry::Instance().Size() == 1)
            chosen = &ScriptBackendRegistry::Instance()[0];
        if (chosen == nullptr)
        {
            core::Log(core::LogLevel::Error, "Script", "no script backend matches '{}'", path);
            return core::WideString(core::DefaultAllocator());
        }
        // The entry's language is copied: making the backend may register further languages.
        return core::WideString(chosen->language.View(), core::DefaultAllocator());
    }

    core::Ref<ScriptContext> RunScriptContext::BackendForFile(core::StringView path)
    {
        const core::WideString language = LanguageForFile(path);
        if (language.IsEmpty())
            return core::Ref<ScriptContext>();
        return core::Ref<ScriptContext>(EnsureBackend(language.View()));
    }

    // A true result leaves m_making set, even if the context was already there, and only
    // AdoptBackend or DropBackend clears it. Each successful call therefore needs one of the two,
    // or EnsureBackend goes on refusing while there is no context.
    bool RunScriptContext::BeginBackendForFile(core::StringView path, BackendMaking& making)
    {
        if (making.IsPending())
            DropBackend(making);
        // A BackendMaking can be used again, so all that an earlier attempt left is cleared,
        // including its stop request.
        making.m_context.Reset();
        making.m_backend.Reset();
        making.m_types.Clear();
        making.m_ready = false;
        making.m_made = false;
        making.m_stopped.store(false, std::memory_order_release);
        making.m_stopReport.store(StopReport::Warning, std::memory_order_relaxed);
        making.m_pauseMilliseconds = 0;
        const core::WideString language = LanguageForFile(path);
        if (language.IsEmpty())
            return false;
        // A context already there is the run's; a debugger is made with the backend, on this thread.
        if (m_context || m_making || m_debuggerWanted)
        {
            // If another making is under way and no context exists yet, EnsureBackend refuses and
            // this call returns false without touching that making.
            ScriptContext* context = EnsureBackend(language.View());
            if (context == nullptr)
                return false;
            making.m_context = core::Ref<ScriptContext>(context);
            making.m_backend = m_backend;
            // Marks the context as the run's own, so Make does no work on it, AdoptBackend does
            // not install it again and DropBackend leaves its sink connected.
            making.m_ready = true;
        }
        else
        {
            making.m_backend = MakeBackend(language.View());
            if (!making.m_backend)
                return false;
            // A copy: the making thread never reads the registry, which this thread may grow meanwhile.
            const core::Array<core::TypeInfo*>& types = core::TypeRegistry::Get().Types();
            making.m_types.Reserve(types.Size());
            for (const core::TypeInfo* type : types)
                making.m_types.PushBack(type);
        }
        making.m_language = core::WideString(language.View(), core::DefaultAllocator());
        making.m_run = this;
        m_making = true;
        m_makingRefusalLogged = false;
        return true;
    }

    bool BackendMaking::BetweenTypes() const
    {
        // The stop request is read again after the sleep, so one that arrives during the pause
        // takes effect before the next type.
        if (m_pauseMilliseconds > 0 && !IsStopped())
            platform::Sleep(m_pauseMilliseconds);
        return !IsStopped();
    }

    ScriptContext* BackendMaking::Make()
    {
        // The work is done once. A second call returns what the first left behind: the context, or
        // null if it failed or was stopped. AdoptBackend relies on this when it calls Make without
        // knowing whether it already ran.
        if (m_made)
            return m_context.Get();
        m_made = true;
        if (m_ready || !m_backend || m_run == nullptr)
            return m_context.Get();
        // A quit does not wait for the binding: it stops between two types (the backend's own
        // binding asks the gate; a backend that binds as types come is asked here), and the
        // backend is left unused, part bound, for DropBackend to release.
        bool stopped = IsStopped();
        // The gate is in place before the first type goes in, because a backend may do its binding
        // inside AddType or only later, in validation or context creation.
        m_backend->SetBindingGate([this] { return BetweenTypes(); });
        for (usize i = 0; i < m_types.Size() && !stopped; ++i)
        {
            m_backend->AddType(m_types[i]);
            stopped = IsStopped();
        }
        if (!stopped)
            m_backend->ValidateScriptTypeNames();
        // The gate names this making, which the backend may outlive.
        m_backend->SetBindingGate(core::Function<bool()>());
        // The local flag covers only the loop above; asking again catches a stop that came during
        // name validation. Either way no context is created from a backend that may be half bound.
        if (stopped || IsStopped())
        {
            const bool said = m_stopReport.load(std::memory_order_relaxed) == StopReport::Info;
            core::Log(said ? core::LogLevel::Info : core::LogLevel::Warning, "Script",
                      "the run's script backend was still binding the engine's types as the program quits; no script is loaded");
            return nullptr;
        }
        m_context = m_backend->CreateContext();
        if (!m_context)
            return nullptr;
        // What the compile reports reaches the run's sink, as it would once adopted; the run leaves
        // its sink alone until then.
        RunScriptContext* run = m_run;
        // The sink and the resolver belong to the run, not to this making, so they stay valid
        // after the making is gone, for as long as the run exists.
        m_context->SetDiagnosticSink(&run->m_diagnostics);
        m_context->SetServiceResolver([run](u64 typeId) -> void* { return run->ResolveService(typeId); });
        return m_context.Get();
    }

    // Ends the attempt and hands its result to the run. A making started by another run, or one
    // already finished, gives an empty reference.
    core::Ref<ScriptContext> RunScriptContext::AdoptBackend(BackendMaking& making)
    {
        if (making.m_run != this)
            return core::Ref<ScriptContext>();
        // Does the binding here if no one has called Make yet, and otherwise just returns at once.
        making.Make();
        // Cleared on failure too, so a later EnsureBackend can try again from the start.
        m_making = false;
        making.m_run = nullptr;
        making.m_types.Clear();
        core::Ref<ScriptContext> context = std::move(making.m_context);
        core::Ref<ScriptBackend> backend = std::move(making.m_backend);
        // A ready context is already installed, and installing it again would reset the clock and
        // random stream in the middle of a run. With no context, the local backend reference is
        // released on return.
        if (making.m_ready || !context)
            return context;
        Install(std::move(backend), context, making.m_language.View());
        return context;
    }

    void RunScriptContext::DropBackend(BackendMaking& making)
    {
        if (making.m_run != this)
            return;
        m_making = false;
        making.m_run = nullptr;
        making.m_types.Clear();
        // Only a context this attempt made itself is cut off from the sink. A ready one is the
        // run's, which still needs its diagnostics.
        if (!making.m_ready && making.m_context)
            making.m_context->SetDiagnosticSink(nullptr);
        // The context goes before its backend.
        making.m_context.Reset();
        making.m_backend.Reset();
    }

    // Compiles a class into the run's context and remembers it. A class object that was loaded
    // before returns true without compiling again.
    bool RunScriptContext::LoadBehaviorClass(ScriptClass& scriptClass)
    {
        const core::StringView language =
            scriptClass.language.IsEmpty() ? core::StringView("angelscript") : scriptClass.language.View();
        ScriptContext* context = EnsureBackend(language);
        if (context == nullptr)
            return false;
        // An index equal to the size means no match. The loop goes on past a class of the same
        // name, because the very same object may still follow and ends the search with success.
        usize replaced = m_classes.Size();
        for (usize i = 0; i < m_classes.Size(); ++i)
        {
            if (m_classes[i].Get() == &scriptClass)
                return true;
            if (replaced == m_classes.Size() && m_classes[i]->className.View() == scriptClass.className.View())
                replaced = i;
        }
        core::Array<ScriptInclude> includes(core::DefaultAllocator());
        for (const ScriptIncludeFile& include : scriptClass.includes)
            includes.PushBack(ScriptInclude{include.path.View(), include.source.View()});
        // The entry holds only views into scriptClass and the local includes array, so both have
        // to stay unchanged until LoadSources returns.
        ScriptSourceEntry entry;
        entry.name = scriptClass.sourceName.View();
        entry.source = scriptClass.source.View();
        entry.includes = core::Span<const ScriptInclude>(includes.Data(), includes.Size());
        // Left empty on purpose: stored bytecode is not verified, so classes always compile from source.
        entry.bytecode = core::Span<const u8>();
        // The counter rises even if loading then fails, so a reloaded class does not share a
        // module name with an earlier try: "behaviors#1", then "behaviors#2".
        ++m_moduleCounter;
        core::WideString moduleName = core::WideString::Format("behaviors#{}", m_moduleCounter);
        if (context->LoadSources(core::Span<const ScriptSourceEntry>(&entry, 1), moduleName.View()) != core::ErrorCode::Ok)
        {
            core::Log(core::LogLevel::Error, "Script", "behavior class '{}' failed to load", scriptClass.className.View());
            return false;
        }
        // Recorded only after a successful load. A class that failed is compiled again on the next
        // request, and an older class of the same name keeps its place until the new one has
        // loaded.
        core::Ref<ScriptClass> kept(&scriptClass);
        if (replaced < m_classes.Size())
            m_classes[replaced] = kept;
        else
            m_classes.PushBack(kept);
        return true;
    }

    core::Ref<ScriptObject> RunScriptContext::InstantiateClass(ScriptClass& scriptClass, core::Span<core::Variant> args)
    {
        if (!LoadBehaviorClass(scriptClass))
            return core::Ref<ScriptObject>();
        // A successful load implies that m_context is set, so it needs no check here.
        core::Ref<ScriptObject> object = m_context->Instantiate(scriptClass.className.View(), args);
        if (!object)
            core::Log(core::LogLevel::Error, "Script", "class '{}' failed to instantiate", scriptClass.className.View());
        return object;
    }

    // The run's own services come first, then the host's attachments, then the fallback resolver,
    // so a host cannot replace ScriptRunServices. Null means that none of them knows the type.
    void* RunScriptContext::ResolveService(u64 typeId) const
    {
        if (typeId == core::TypeInfoOf<ScriptRunServices>()->id)
            return const_cast<ScriptRunServices*>(&m_services);
        if (m_services.host != nullptr)
        {
            if (void* found = m_services.host->FindAttachment(typeId))
                return found;
        }
        return m_fallbackResolver ? m_fallbackResolver(typeId) : nullptr;
    }

    core::WideString RunScriptContext::TakeLastError()
    {
        // The stored error is set to an empty string after the move, so asking twice reports an
        // error once.
        core::WideString taken = std::move(m_diagnostics.lastError);
        m_diagnostics.lastError = core::WideString(core::DefaultAllocator());
        return taken;
    }

    void RunScriptContext::CollectGarbage()
    {
        if (m_backend)
            m_backend->CollectGarbage();
    }

    // Sets the step and advances the script clock: two ticks of 0.25 give a time of 0.5. Time is
    // summed as f64 so that small steps are not lost in a long run. Garbage collection then gets
    // one slice of the length set in the backend's limits.
    void RunScriptContext::Tick(f32 dt)
    {
        m_services.delta = dt;
        m_services.time += static_cast<f64>(dt);
        if (m_backend)
            m_backend->CollectGarbageFor(m_backend->Limits().gcSliceSeconds);
    }

    // Works before or after the backend exists. Without one the wish and the callback are kept,
    // and Install makes the debugger later.
    void RunScriptContext::EnableDebugger(core::Function<void(ScriptDebugger*)>&& onCreated)
    {
        m_onDebuggerCreated = std::move(onCreated);
        m_debuggerWanted = true;
        MakeDebuggerIfWanted();
    }

    void RunScriptContext::MakeDebuggerIfWanted()
    {
        // Does nothing if a debugger is already there, so repeated calls neither replace it nor
        // run the callback again. A backend without debugger support simply leaves the run without
        // one.
        if (m_debugger.debugger != nullptr || !m_debuggerWanted || !m_backend ||
            (m_backend->Capabilities() & ScriptBackend::kDebugger) == 0)
            return;
        m_debugger = m_backend->CreateDebugger();
        if (m_debugger.debugger == nullptr)
            return;
        // The listener is attached before the callback runs, so events the callback sets off
        // already reach it.
        m_debugger.debugger->SetListener(&m_debuggerListener);
        if (m_onDebuggerCreated)
            m_onDebuggerCreated(m_debugger.debugger);
    }

    void RunScriptContext::Teardown()
    {
        if (m_context)
            m_context->SetDiagnosticSink(nullptr);
        if (!m_context && !m_backend)
            return;
        // The debugger was created by the backend, so it goes while the context and backend are
        // both still held.
        DestroyDebugger(m_debugger);
        // A run torn down at a breakpoint must not leave the next one looking paused. The wish for
        // a debugger ends here as well and has to be stated again for the next context.
        m_debuggerListener.paused = false;
        m_debuggerWanted = false;
        m_onDebuggerCreated = core::Function<void(ScriptDebugger*)>();
        {
            // What the context still holds goes under one clean-up budget.
            ScriptCleanupScope cleanup(m_backend.Get());
            // The context is released inside the scope, with the backend still alive to run
            // whatever clean-up this sets off.
            m_context.Reset();
        }
        m_backend.Reset();
        m_language = core::WideString(core::DefaultAllocator());
        // The list has to go with the context. If a class stayed in it, LoadBehaviorClass would
        // return true for a new context that never compiled it.
        m_classes.Clear();
        m_mismatchLogged = false;
        core::Log(core::LogLevel::Debug, "Script", "run script context torn down");
    }
} // namespace script
