#include "Script.AngelScript/AngelScriptBackend.h"

#include "Script/ScriptBackendRegistry.h"

#include <angelscript.h>
#include <angelscript/scriptarray.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace script
{
    namespace
    {
        using Clock = std::chrono::steady_clock;
        using AS_NAMESPACE_QUALIFIER asUINT;
        using AS_NAMESPACE_QUALIFIER asDWORD;

        // The clock is read once every this many lines, so a runaway loop stops at most that many
        // lines after its budget ran out.
        constexpr u32 kLinesPerClockCheck = 256;
        // The most arguments one call carries.
        constexpr usize kMaxCallArguments = 16;

        std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

        class AngelContext;

        class AngelBackend final : public ScriptBackend
        {
        public:
            AngelBackend();
            ~AngelBackend() override;

            bool IsValid() const { return m_engine != nullptr; }
            AS_NAMESPACE_QUALIFIER asIScriptEngine* Engine() const { return m_engine; }

            void AddType(const core::TypeInfo* type) override { m_types.push_back(type); }
            core::Ref<ScriptContext> CreateContext() override;
            bool CheckClassSource(core::StringView source, core::StringView section, ScriptDiagnosticSink* sink) override;
            void SetLimits(const ScriptLimits& limits) override { m_limits = limits; }
            ScriptLimits Limits() const override { return m_limits; }
            void CollectGarbage() override { m_engine->GarbageCollect(AS_NAMESPACE_QUALIFIER asGC_FULL_CYCLE); }

            // Compiles the sections into the module, reporting each problem to the sink.
            bool Build(AS_NAMESPACE_QUALIFIER asIScriptModule* module, core::StringView source, core::StringView name,
                       core::Span<const ScriptInclude> includes, ScriptDiagnosticSink* sink);

            std::string NextModuleName() { return ":" + std::to_string(m_moduleCount++); }

            // The call clock: the outermost call starts it, nested calls share it.
            void EnterCall()
            {
                if (m_callDepth++ == 0)
                {
                    m_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<f64>(m_limits.budgetSeconds));
                    m_budgetSpent = false;
                    m_budgetReported = false;
                    m_linesSinceCheck = 0;
                }
            }
            void LeaveCall() { --m_callDepth; }
            // True when the running call must stop.
            bool CheckBudget()
            {
                if (m_budgetSpent)
                    return true;
                if (++m_linesSinceCheck < kLinesPerClockCheck)
                    return false;
                m_linesSinceCheck = 0;
                m_budgetSpent = Clock::now() >= m_deadline;
                return m_budgetSpent;
            }
            bool BudgetSpent() const { return m_budgetSpent; }
            // True once per outermost call: the first stop reports, the unwinding callers stay quiet.
            bool TakeBudgetReport()
            {
                if (m_budgetReported)
                    return false;
                m_budgetReported = true;
                return true;
            }

        private:
            static void OnMessage(const AS_NAMESPACE_QUALIFIER asSMessageInfo* message, void* param);

            AS_NAMESPACE_QUALIFIER asIScriptEngine* m_engine = nullptr;
            std::vector<const core::TypeInfo*> m_types;
            ScriptLimits m_limits;
            ScriptDiagnosticSink* m_buildSink = nullptr;
            bool m_buildFailed = false;
            u64 m_moduleCount = 0;
            i32 m_callDepth = 0;
            Clock::time_point m_deadline;
            u32 m_linesSinceCheck = 0;
            bool m_budgetSpent = false;
            bool m_budgetReported = false;
        };

        // Reports a diagnostic to the sink, or writes it to standard error without one.
        void Report(ScriptDiagnosticSink* sink, u32 severity, core::StringView section, i32 line, i32 column,
                    core::StringView message, core::Span<const ScriptStackFrame> stack)
        {
            if (sink == nullptr)
            {
                static const char* const kSeverity[] = {"ERR", "ERR", "WARN"};
                std::fprintf(stderr, "%.*s (%d, %d) : %s : %.*s\n", int(section.Size()), section.Data(), line, column,
                             kSeverity[severity < 3 ? severity : 0], int(message.Size()), message.Data());
                return;
            }
            ScriptDiagnostic diagnostic;
            diagnostic.severity = severity;
            diagnostic.section = section;
            diagnostic.line = line;
            diagnostic.column = column;
            diagnostic.message = message;
            diagnostic.stack = stack;
            sink->Report(diagnostic);
        }

        AngelBackend::AngelBackend()
        {
            m_engine = AS_NAMESPACE_QUALIFIER asCreateScriptEngine(ANGELSCRIPT_VERSION);
            if (m_engine == nullptr)
                return;
            m_engine->SetMessageCallback(AS_NAMESPACE_QUALIFIER asFUNCTION(&AngelBackend::OnMessage), this,
                                         AS_NAMESPACE_QUALIFIER asCALL_CDECL);
            // Only the array add-on: scripts reach no files and no system.
            AS_NAMESPACE_QUALIFIER RegisterScriptArray(m_engine, true);
        }

        AngelBackend::~AngelBackend()
        {
            if (m_engine != nullptr)
                m_engine->ShutDownAndRelease();
        }

        void AngelBackend::OnMessage(const AS_NAMESPACE_QUALIFIER asSMessageInfo* message, void* param)
        {
            auto* backend = static_cast<AngelBackend*>(param);
            u32 severity = ScriptDiagnostic::kLoadError;
            if (message->type == AS_NAMESPACE_QUALIFIER asMSGTYPE_WARNING)
                severity = ScriptDiagnostic::kWarning;
            else if (message->type == AS_NAMESPACE_QUALIFIER asMSGTYPE_INFORMATION)
                return;
            else
                backend->m_buildFailed = true;
            Report(backend->m_buildSink, severity, core::StringView(message->section ? message->section : ""),
                   message->row, message->col, core::StringView(message->message ? message->message : ""), {});
        }

        // The source with every "#include" line blanked: included files arrive as sections of their
        // own, and the line numbers of the rest stay as written.
        std::string BlankIncludes(core::StringView source)
        {
            std::string text = Str(source);
            usize lineStart = 0;
            while (lineStart < text.size())
            {
                usize lineEnd = text.find('\n', lineStart);
                if (lineEnd == std::string::npos)
                    lineEnd = text.size();
                usize first = text.find_first_not_of(" \t", lineStart);
                if (first != std::string::npos && first < lineEnd && text.compare(first, 8, "#include") == 0)
                    for (usize i = lineStart; i < lineEnd; ++i)
                        if (text[i] != '\r')
                            text[i] = ' ';
                lineStart = lineEnd + 1;
            }
            return text;
        }

        bool AngelBackend::Build(AS_NAMESPACE_QUALIFIER asIScriptModule* module, core::StringView source,
                                 core::StringView name, core::Span<const ScriptInclude> includes,
                                 ScriptDiagnosticSink* sink)
        {
            m_buildSink = sink;
            m_buildFailed = false;
            std::string sectionName = Str(name);
            std::string text = BlankIncludes(source);
            bool added = module->AddScriptSection(sectionName.c_str(), text.data(), text.size()) >= 0;
            for (const ScriptInclude& include : includes)
            {
                std::string includeName = Str(include.path);
                std::string includeText = BlankIncludes(include.source);
                added = added && module->AddScriptSection(includeName.c_str(), includeText.data(), includeText.size()) >= 0;
            }
            bool built = added && module->Build() >= 0 && !m_buildFailed;
            m_buildSink = nullptr;
            return built;
        }

        bool AngelBackend::CheckClassSource(core::StringView source, core::StringView section, ScriptDiagnosticSink* sink)
        {
            // A throw-away module whose global initialisers never run.
            m_engine->SetEngineProperty(AS_NAMESPACE_QUALIFIER asEP_INIT_GLOBAL_VARS_AFTER_BUILD, 0);
            AS_NAMESPACE_QUALIFIER asIScriptModule* module =
                m_engine->GetModule("~check", AS_NAMESPACE_QUALIFIER asGM_ALWAYS_CREATE);
            bool built = module != nullptr && Build(module, source, section, {}, sink);
            if (module != nullptr)
                module->Discard();
            m_engine->SetEngineProperty(AS_NAMESPACE_QUALIFIER asEP_INIT_GLOBAL_VARS_AFTER_BUILD, 1);
            return built;
        }

        // ---------------------------------------------------------------------------------------
        // Values between the engine and scripts.

        bool IsNumberTypeId(int typeId)
        {
            return typeId >= AS_NAMESPACE_QUALIFIER asTYPEID_BOOL && typeId <= AS_NAMESPACE_QUALIFIER asTYPEID_DOUBLE;
        }

        // The number a Variant holds: integers exactly (as i64 or u64), the rest as a double.
        struct Number
        {
            enum Kind
            {
                kNone,
                kSigned,
                kUnsigned,
                kReal,
            } kind = kNone;
            i64 s = 0;
            u64 u = 0;
            f64 r = 0.0;
        };

        Number ReadNumber(const core::Variant& value)
        {
            Number n;
            if (const bool* b = value.TryGet<bool>())
                n.kind = Number::kSigned, n.s = *b ? 1 : 0;
            else if (const i8* i8v = value.TryGet<i8>())
                n.kind = Number::kSigned, n.s = *i8v;
            else if (const i16* i16v = value.TryGet<i16>())
                n.kind = Number::kSigned, n.s = *i16v;
            else if (const i32* i32v = value.TryGet<i32>())
                n.kind = Number::kSigned, n.s = *i32v;
            else if (const i64* i64v = value.TryGet<i64>())
                n.kind = Number::kSigned, n.s = *i64v;
            else if (const u8* u8v = value.TryGet<u8>())
                n.kind = Number::kUnsigned, n.u = *u8v;
            else if (const u16* u16v = value.TryGet<u16>())
                n.kind = Number::kUnsigned, n.u = *u16v;
            else if (const u32* u32v = value.TryGet<u32>())
                n.kind = Number::kUnsigned, n.u = *u32v;
            else if (const u64* u64v = value.TryGet<u64>())
                n.kind = Number::kUnsigned, n.u = *u64v;
            else if (const f32* f = value.TryGet<f32>())
                n.kind = Number::kReal, n.r = *f;
            else if (const f64* d = value.TryGet<f64>())
                n.kind = Number::kReal, n.r = *d;
            return n;
        }

        // A double as an integer: truncated toward zero, saturated at the type's range, NaN as 0.
        template <class T>
        T SaturateReal(f64 x)
        {
            if (std::isnan(x))
                return T(0);
            if (x <= f64(std::numeric_limits<T>::lowest()))
                return std::numeric_limits<T>::lowest();
            if (x >= f64(std::numeric_limits<T>::max()))
                return std::numeric_limits<T>::max();
            return T(x);
        }

        template <class T>
        T NumberAs(const Number& n)
        {
            if constexpr (std::is_floating_point_v<T>)
                return n.kind == Number::kReal ? T(n.r) : n.kind == Number::kSigned ? T(n.s) : T(n.u);
            else if constexpr (std::is_same_v<T, bool>)
                return n.kind == Number::kReal ? n.r != 0.0 : n.kind == Number::kSigned ? n.s != 0 : n.u != 0;
            else
                return n.kind == Number::kReal ? SaturateReal<T>(n.r) : n.kind == Number::kSigned ? T(n.s) : T(n.u);
        }

        // Script values may sit at addresses their type's alignment does not divide (script object
        // members are packed to 4 bytes): they are copied, never referenced.
        template <class T>
        void Store(void* target, T value)
        {
            std::memcpy(target, &value, sizeof(T));
        }
        template <class T>
        T Load(const void* source)
        {
            T value;
            std::memcpy(&value, source, sizeof(T));
            return value;
        }

        // Writes a number into a script value of the primitive type id; false for other types.
        bool WriteNumber(int typeId, void* target, const core::Variant& value)
        {
            Number n = ReadNumber(value);
            if (n.kind == Number::kNone || !IsNumberTypeId(typeId))
                return false;
            switch (typeId)
            {
            case AS_NAMESPACE_QUALIFIER asTYPEID_BOOL: Store<bool>(target, NumberAs<bool>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_INT8: Store<i8>(target, NumberAs<i8>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_INT16: Store<i16>(target, NumberAs<i16>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_INT32: Store<i32>(target, NumberAs<i32>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_INT64: Store<i64>(target, NumberAs<i64>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_UINT8: Store<u8>(target, NumberAs<u8>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_UINT16: Store<u16>(target, NumberAs<u16>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_UINT32: Store<u32>(target, NumberAs<u32>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_UINT64: Store<u64>(target, NumberAs<u64>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_FLOAT: Store<f32>(target, NumberAs<f32>(n)); break;
            case AS_NAMESPACE_QUALIFIER asTYPEID_DOUBLE: Store<f64>(target, NumberAs<f64>(n)); break;
            default: return false;
            }
            return true;
        }

        // A script value of a primitive type id as a Variant; empty for the rest.
        core::Variant ReadValue(int typeId, const void* source)
        {
            switch (typeId)
            {
            case AS_NAMESPACE_QUALIFIER asTYPEID_BOOL: return core::Variant(Load<bool>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_INT8: return core::Variant(Load<i8>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_INT16: return core::Variant(Load<i16>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_INT32: return core::Variant(Load<i32>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_INT64: return core::Variant(Load<i64>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_UINT8: return core::Variant(Load<u8>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_UINT16: return core::Variant(Load<u16>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_UINT32: return core::Variant(Load<u32>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_UINT64: return core::Variant(Load<u64>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_FLOAT: return core::Variant(Load<f32>(source));
            case AS_NAMESPACE_QUALIFIER asTYPEID_DOUBLE: return core::Variant(Load<f64>(source));
            default: return core::Variant();
            }
        }

        // ---------------------------------------------------------------------------------------

        class AngelObject;

        class AngelContext final : public ScriptContext
        {
        public:
            explicit AngelContext(AngelBackend& backend) : m_backend(&backend)
            {
                std::string name = backend.NextModuleName();
                m_module = backend.Engine()->GetModule(name.c_str(), AS_NAMESPACE_QUALIFIER asGM_ALWAYS_CREATE);
            }
            ~AngelContext() override
            {
                if (m_module != nullptr)
                    m_module->Discard();
            }

            AS_NAMESPACE_QUALIFIER asIScriptModule* Module() const { return m_module; }

            void SetDiagnosticSink(ScriptDiagnosticSink* sink) override { m_sink = sink; }

            core::ErrorCode LoadSource(core::StringView source, core::StringView name,
                                       core::Span<const ScriptInclude> includes) override
            {
                core::ScopedCurrentContext current(this);
                if (m_module == nullptr)
                    return core::ErrorCode::Internal;
                if (!m_backend->Build(m_module, source, name, includes, m_sink))
                    return core::ErrorCode::InvalidArgument;
                return core::ErrorCode::Ok;
            }

            void SetGlobal(core::StringView name, const core::Variant& value) override
            {
                int typeId = 0;
                void* address = FindGlobal(name, typeId);
                if (address != nullptr)
                    WriteNumber(typeId, address, value);
            }

            core::Variant GetGlobal(core::StringView name) override
            {
                int typeId = 0;
                void* address = FindGlobal(name, typeId);
                return address != nullptr ? ReadValue(typeId, address) : core::Variant();
            }

            bool HasFunction(core::StringView name) override
            {
                std::string text = Str(name);
                for (u32 i = 0; m_module != nullptr && i < m_module->GetFunctionCount(); ++i)
                    if (text == m_module->GetFunctionByIndex(i)->GetName())
                        return true;
                return false;
            }

            core::Result<core::Variant> CallFunction(core::StringView name, core::Span<core::Variant> args) override
            {
                if (m_module == nullptr)
                    return core::ErrorCode::NotFound;
                std::string text = Str(name);
                AS_NAMESPACE_QUALIFIER asIScriptFunction* match = nullptr;
                for (u32 i = 0; i < m_module->GetFunctionCount(); ++i)
                {
                    AS_NAMESPACE_QUALIFIER asIScriptFunction* function = m_module->GetFunctionByIndex(i);
                    if (text == function->GetName() && function->GetParamCount() == args.Size())
                        match = function;
                }
                if (match == nullptr)
                    return core::ErrorCode::NotFound;
                core::Variant result;
                core::ErrorCode code = Run(match, nullptr, args, [&](AS_NAMESPACE_QUALIFIER asIScriptContext* context) {
                    result = ReturnValue(context, match);
                });
                if (code != core::ErrorCode::Ok)
                    return code;
                return result;
            }

            core::Ref<ScriptObject> Instantiate(core::StringView className, core::Span<core::Variant> args) override;

            // Runs a function (a method when object is not null) under the call clock, reading the
            // result with onDone when it finished; Internal after a reported failure.
            template <class OnDone>
            core::ErrorCode Run(AS_NAMESPACE_QUALIFIER asIScriptFunction* function, void* object,
                                core::Span<core::Variant> args, OnDone&& onDone);

            // The function's return value as a Variant.
            static core::Variant ReturnValue(AS_NAMESPACE_QUALIFIER asIScriptContext* context,
                                             AS_NAMESPACE_QUALIFIER asIScriptFunction* function)
            {
                asDWORD flags = 0;
                int typeId = function->GetReturnTypeId(&flags);
                if (typeId == AS_NAMESPACE_QUALIFIER asTYPEID_VOID || !IsNumberTypeId(typeId))
                    return core::Variant();
                return ReadValue(typeId, context->GetAddressOfReturnValue());
            }

        private:
            void* FindGlobal(core::StringView name, int& typeId)
            {
                if (m_module == nullptr)
                    return nullptr;
                std::string text = Str(name);
                int index = m_module->GetGlobalVarIndexByName(text.c_str());
                if (index < 0 || m_module->GetGlobalVar(asUINT(index), nullptr, nullptr, &typeId) < 0)
                    return nullptr;
                return m_module->GetAddressOfGlobalVar(asUINT(index));
            }

            static void OnLine(AS_NAMESPACE_QUALIFIER asIScriptContext* context, void* param)
            {
                if (static_cast<AngelBackend*>(param)->CheckBudget())
                    context->Abort();
            }

            void ReportException(AS_NAMESPACE_QUALIFIER asIScriptContext* context)
            {
                std::vector<ScriptStackFrame> stack;
                for (asUINT level = 0; level < context->GetCallstackSize(); ++level)
                {
                    AS_NAMESPACE_QUALIFIER asIScriptFunction* function = context->GetFunction(level);
                    const char* section = nullptr;
                    i32 line = context->GetLineNumber(level, nullptr, &section);
                    ScriptStackFrame frame;
                    frame.source = core::WideString(section != nullptr ? section : "");
                    frame.function = core::WideString(function != nullptr ? function->GetDeclaration() : "");
                    frame.line = line;
                    stack.push_back(std::move(frame));
                }
                const char* section = nullptr;
                i32 column = 0;
                i32 line = context->GetExceptionLineNumber(&column, &section);
                const char* message = context->GetExceptionString();
                Report(m_sink, ScriptDiagnostic::kRunError, core::StringView(section != nullptr ? section : ""), line,
                       column, core::StringView(message != nullptr ? message : ""),
                       core::Span<const ScriptStackFrame>(stack.data(), stack.size()));
            }

            void ReportBudget(AS_NAMESPACE_QUALIFIER asIScriptContext* context)
            {
                char text[96];
                std::snprintf(text, sizeof(text), "script call stopped: ran past its %g s budget",
                              m_backend->Limits().budgetSeconds);
                const char* section = nullptr;
                i32 column = 0;
                i32 line = context->GetLineNumber(0, &column, &section);
                Report(m_sink, ScriptDiagnostic::kRunError, core::StringView(section != nullptr ? section : ""), line,
                       column, core::StringView(text), {});
            }

            core::Ref<AngelBackend> m_backend;
            AS_NAMESPACE_QUALIFIER asIScriptModule* m_module = nullptr;
            ScriptDiagnosticSink* m_sink = nullptr;
        };

        template <class OnDone>
        core::ErrorCode AngelContext::Run(AS_NAMESPACE_QUALIFIER asIScriptFunction* function, void* object,
                                          core::Span<core::Variant> args, OnDone&& onDone)
        {
            if (args.Size() > kMaxCallArguments)
            {
                char text[96];
                std::snprintf(text, sizeof(text), "'%s' takes %u parameters; a call carries at most %u",
                              function->GetName(), unsigned(args.Size()), unsigned(kMaxCallArguments));
                Report(m_sink, ScriptDiagnostic::kRunError, core::StringView(""), -1, -1, core::StringView(text), {});
                return core::ErrorCode::InvalidArgument;
            }
            core::ScopedCurrentContext current(this);
            AS_NAMESPACE_QUALIFIER asIScriptEngine* engine = m_backend->Engine();
            AS_NAMESPACE_QUALIFIER asIScriptContext* context = engine->RequestContext();
            if (context == nullptr)
                return core::ErrorCode::Internal;
            m_backend->EnterCall();
            context->SetLineCallback(AS_NAMESPACE_QUALIFIER asFUNCTION(&AngelContext::OnLine), m_backend.Get(),
                                     AS_NAMESPACE_QUALIFIER asCALL_CDECL);
            core::ErrorCode code = core::ErrorCode::Ok;
            if (context->Prepare(function) < 0)
                code = core::ErrorCode::Internal;
            if (code == core::ErrorCode::Ok && object != nullptr && context->SetObject(object) < 0)
                code = core::ErrorCode::Internal;
            for (asUINT i = 0; code == core::ErrorCode::Ok && i < args.Size(); ++i)
            {
                int typeId = 0;
                function->GetParam(i, &typeId);
                void* slot = context->GetAddressOfArg(i);
                if (slot == nullptr || !WriteNumber(typeId, slot, args[i]))
                    code = core::ErrorCode::InvalidArgument;
            }
            if (code == core::ErrorCode::Ok)
            {
                int state = m_backend->BudgetSpent() ? int(AS_NAMESPACE_QUALIFIER asEXECUTION_ABORTED) : context->Execute();
                if (state == AS_NAMESPACE_QUALIFIER asEXECUTION_FINISHED)
                    onDone(context);
                else
                {
                    if (state == AS_NAMESPACE_QUALIFIER asEXECUTION_EXCEPTION)
                        ReportException(context);
                    else if (m_backend->BudgetSpent() && m_backend->TakeBudgetReport())
                        ReportBudget(context);
                    code = core::ErrorCode::Internal;
                }
            }
            m_backend->LeaveCall();
            context->ClearLineCallback();
            engine->ReturnContext(context);
            return code;
        }

        class AngelObject final : public ScriptObject
        {
        public:
            AngelObject(AngelContext& context, AS_NAMESPACE_QUALIFIER asIScriptObject* object)
                : m_context(&context), m_object(object)
            {
                m_object->AddRef();
            }
            ~AngelObject() override { m_object->Release(); }

            core::Result<core::Variant> Call(core::StringView name, core::Span<core::Variant> args) override
            {
                if (name.Size() > 1 && name.Data()[name.Size() - 1] == '=' && args.Size() == 1)
                {
                    int index = FindField(name.SubStr(0, name.Size() - 1));
                    if (index >= 0)
                    {
                        if (!WriteNumber(m_object->GetPropertyTypeId(asUINT(index)),
                                         m_object->GetAddressOfProperty(asUINT(index)), args[0]))
                            return core::ErrorCode::InvalidArgument;
                        return core::Variant();
                    }
                }
                std::string text = Str(name);
                AS_NAMESPACE_QUALIFIER asITypeInfo* type = m_object->GetObjectType();
                AS_NAMESPACE_QUALIFIER asIScriptFunction* match = nullptr;
                for (asUINT i = 0; i < type->GetMethodCount(); ++i)
                {
                    AS_NAMESPACE_QUALIFIER asIScriptFunction* method = type->GetMethodByIndex(i);
                    if (text == method->GetName() && method->GetParamCount() == args.Size())
                        match = method;
                }
                if (match == nullptr)
                    return core::ErrorCode::NotFound;
                core::Variant result;
                core::ErrorCode code = m_context->Run(match, m_object, args, [&](AS_NAMESPACE_QUALIFIER asIScriptContext* context) {
                    result = AngelContext::ReturnValue(context, match);
                });
                if (code != core::ErrorCode::Ok)
                    return code;
                return result;
            }

            core::Result<core::Variant> GetField(core::StringView name) override
            {
                int index = FindField(name);
                if (index < 0)
                    return core::ErrorCode::NotFound;
                return ReadValue(m_object->GetPropertyTypeId(asUINT(index)), m_object->GetAddressOfProperty(asUINT(index)));
            }

        private:
            int FindField(core::StringView name) const
            {
                std::string text = Str(name);
                for (asUINT i = 0; i < m_object->GetPropertyCount(); ++i)
                    if (text == m_object->GetPropertyName(i))
                        return int(i);
                return -1;
            }

            core::Ref<AngelContext> m_context;
            AS_NAMESPACE_QUALIFIER asIScriptObject* m_object;
        };

        core::Ref<ScriptObject> AngelContext::Instantiate(core::StringView className, core::Span<core::Variant> args)
        {
            if (m_module == nullptr)
                return core::Ref<ScriptObject>();
            std::string text = Str(className);
            AS_NAMESPACE_QUALIFIER asITypeInfo* type = m_module->GetTypeInfoByName(text.c_str());
            if (type == nullptr || (type->GetFlags() & AS_NAMESPACE_QUALIFIER asOBJ_SCRIPT_OBJECT) == 0)
                return core::Ref<ScriptObject>();
            AS_NAMESPACE_QUALIFIER asIScriptFunction* factory = nullptr;
            for (asUINT i = 0; i < type->GetFactoryCount(); ++i)
                if (type->GetFactoryByIndex(i)->GetParamCount() == args.Size())
                    factory = type->GetFactoryByIndex(i);
            if (factory == nullptr)
                return core::Ref<ScriptObject>();
            core::Ref<ScriptObject> made;
            Run(factory, nullptr, args, [&](AS_NAMESPACE_QUALIFIER asIScriptContext* context) {
                auto* object = *static_cast<AS_NAMESPACE_QUALIFIER asIScriptObject**>(context->GetAddressOfReturnValue());
                if (object != nullptr)
                    made = core::Ref<ScriptObject>(core::MakeRef<AngelObject>(core::DefaultAllocator(), *this, object));
            });
            return made;
        }

        core::Ref<ScriptContext> AngelBackend::CreateContext()
        {
            core::Ref<AngelContext> context = core::MakeRef<AngelContext>(core::DefaultAllocator(), *this);
            if (context.Get() == nullptr || context->Module() == nullptr)
                return core::Ref<ScriptContext>();
            return core::Ref<ScriptContext>(context);
        }
    } // namespace

    core::Ref<ScriptBackend> CreateAngelScriptBackend(core::Allocator* allocator)
    {
        core::Ref<AngelBackend> backend = core::MakeRef<AngelBackend>(allocator);
        if (backend.Get() == nullptr || !backend->IsValid())
            return core::Ref<ScriptBackend>();
        return core::Ref<ScriptBackend>(backend);
    }

    void RegisterAngelScriptBackend()
    {
        ScriptBackendInfo info;
        info.language = core::WideString("angelscript");
        info.displayName = core::WideString("AngelScript");
        info.extensions.PushBack(core::WideString("as"));
        info.factory = [](core::Allocator* allocator) { return CreateAngelScriptBackend(allocator); };
        ScriptBackendRegistry::Register(std::move(info));
    }
} // namespace script
