#include "Script.AngelScript/AngelScriptBackend.h"

#include "Script/RegisterTypes.h"
#include "Script/ScriptBackendRegistry.h"
#include "Serialization/Serializer.h"

#include "Core/RTTI/TypeInfoImpl.h"

#include <angelscript.h>
#include <angelscript/scriptarray.h>

#include <atomic>
#include <charconv>
#include <deque>
#include <chrono>
#include <memory>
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
        class StringConstants;
        void RegisterString(AS_NAMESPACE_QUALIFIER asIScriptEngine* engine, std::unique_ptr<StringConstants>& factory);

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
            core::Result<core::Ref<ScriptBytecode>> CompileToBytecode(core::StringView source, core::StringView name) override;
            core::Ref<ScriptBytecode> CreateBytecodeHolder() override;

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

            // Script heap bytes, capped at the limits' memoryBytes: a refused growth fails, smaller
            // ones still succeed.
            void* AllocateScriptBytes(usize size)
            {
                u64 used = m_heapBytes.load(std::memory_order_relaxed);
                if (size > m_limits.memoryBytes || used > m_limits.memoryBytes - size)
                    return nullptr;
                void* block = core::DefaultAllocator()->Allocate(size, 8);
                if (block != nullptr)
                    m_heapBytes.fetch_add(size, std::memory_order_relaxed);
                return block;
            }
            void FreeScriptBytes(void* block, usize size)
            {
                if (block == nullptr)
                    return;
                core::DefaultAllocator()->Free(block);
                m_heapBytes.fetch_sub(size, std::memory_order_relaxed);
            }
            u64 HeapBytes() const { return m_heapBytes.load(std::memory_order_relaxed); }

            // Registers the types added since the last call (their static methods, for now).
            void BindPendingTypes();
            // A name the language reads as one identifier (no keyword).
            bool IsIdentifierToken(const char* text) const;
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
            usize m_boundTypes = 0;
            std::atomic<u64> m_heapBytes{0};
            std::unique_ptr<StringConstants> m_stringFactory;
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
        // The script `string`: its bytes come from the backend's capped script heap, so a script
        // cannot grow text past memoryBytes; a refused growth raises a script exception.

        constexpr const char* kOutOfScriptMemory = "out of script memory";

        // Script values sit at 4-byte boundaries, so the string asks for no more.
        struct __attribute__((packed, aligned(4))) ScriptString
        {
            char* data = nullptr;
            u32 size = 0;
            u32 capacity = 0;

            core::StringView View() const { return core::StringView(data != nullptr ? data : "", size); }
        };

        AngelBackend& BackendOf(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            return *static_cast<AngelBackend*>(generic->GetEngine()->GetUserData());
        }

        void RaiseOutOfMemory()
        {
            if (AS_NAMESPACE_QUALIFIER asIScriptContext* context = AS_NAMESPACE_QUALIFIER asGetActiveContext())
                context->SetException(kOutOfScriptMemory);
        }

        // Makes room for size bytes keeping the text; false (text unchanged) when the heap refuses.
        bool Reserve(AngelBackend& backend, ScriptString& text, u64 size)
        {
            if (size <= text.capacity)
                return true;
            if (size > 0xFFFFFFFFull)
                return false;
            u64 capacity = text.capacity < 16 ? 16 : u64(text.capacity) * 2;
            while (capacity < size)
                capacity *= 2;
            if (capacity > 0xFFFFFFFFull)
                capacity = size;
            auto* block = static_cast<char*>(backend.AllocateScriptBytes(usize(capacity)));
            if (block == nullptr && capacity > size)
            {
                capacity = size;
                block = static_cast<char*>(backend.AllocateScriptBytes(usize(capacity)));
            }
            if (block == nullptr)
                return false;
            if (text.size > 0)
                std::memcpy(block, text.data, text.size);
            backend.FreeScriptBytes(text.data, text.capacity);
            text.data = block;
            text.capacity = u32(capacity);
            return true;
        }

        bool Append(AngelBackend& backend, ScriptString& text, core::StringView more)
        {
            if (more.Size() == 0)
                return true;
            u64 size = u64(text.size) + more.Size();
            if (size <= text.capacity)
            {
                std::memmove(text.data + text.size, more.Data(), more.Size());
                text.size = u32(size);
                return true;
            }
            // The appended bytes may lie in the old block (s += s): it is freed only after copying.
            ScriptString grown;
            if (!Reserve(backend, grown, size))
            {
                RaiseOutOfMemory();
                return false;
            }
            if (text.size > 0)
                std::memcpy(grown.data, text.data, text.size);
            std::memcpy(grown.data + text.size, more.Data(), more.Size());
            grown.size = u32(size);
            backend.FreeScriptBytes(text.data, text.capacity);
            text = grown;
            return true;
        }

        // How numbers read in text: integers as they are, reals in their shortest exact form ("5").
        std::string FormatInteger(i64 value) { return std::to_string(value); }
        std::string FormatReal(f64 value)
        {
            char buffer[32];
            auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
            return error == std::errc() ? std::string(buffer, end) : std::string("nan");
        }

        ScriptString* Self(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic) { return static_cast<ScriptString*>(generic->GetObject()); }
        const ScriptString& ArgString(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic, asUINT index)
        {
            return *static_cast<const ScriptString*>(generic->GetArgAddress(index));
        }

        // A new string in the return location made of the two parts.
        void ReturnConcatenation(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic, core::StringView first, core::StringView second)
        {
            auto* result = new (generic->GetAddressOfReturnLocation()) ScriptString();
            AngelBackend& backend = BackendOf(generic);
            if (Append(backend, *result, first))
                Append(backend, *result, second);
        }

        void StringConstruct(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic) { new (Self(generic)) ScriptString(); }
        void StringCopyConstruct(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            ScriptString* self = new (Self(generic)) ScriptString();
            Append(BackendOf(generic), *self, ArgString(generic, 0).View());
        }
        void StringDestruct(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            ScriptString* self = Self(generic);
            BackendOf(generic).FreeScriptBytes(self->data, self->capacity);
            *self = ScriptString();
        }
        void StringAssign(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            ScriptString* self = Self(generic);
            const ScriptString& other = ArgString(generic, 0);
            if (self != &other)
            {
                AngelBackend& backend = BackendOf(generic);
                if (Reserve(backend, *self, other.size))
                {
                    if (other.size > 0)
                        std::memcpy(self->data, other.data, other.size);
                    self->size = other.size;
                }
                else
                    RaiseOutOfMemory();
            }
            generic->SetReturnAddress(self);
        }
        void StringAddAssign(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            ScriptString* self = Self(generic);
            // Appending a string to itself reads what it is as it was.
            ScriptString other = ArgString(generic, 0);
            Append(BackendOf(generic), *self, other.View());
            generic->SetReturnAddress(self);
        }
        void StringAdd(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            ReturnConcatenation(generic, Self(generic)->View(), ArgString(generic, 0).View());
        }
        void StringAddInteger(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            std::string number = FormatInteger(i64(generic->GetArgQWord(0)));
            ReturnConcatenation(generic, Self(generic)->View(), core::StringView(number.data(), number.size()));
        }
        void StringAddIntegerRight(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            std::string number = FormatInteger(i64(generic->GetArgQWord(0)));
            ReturnConcatenation(generic, core::StringView(number.data(), number.size()), Self(generic)->View());
        }
        void StringAddReal(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            std::string number = FormatReal(generic->GetArgDouble(0));
            ReturnConcatenation(generic, Self(generic)->View(), core::StringView(number.data(), number.size()));
        }
        void StringAddRealRight(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            std::string number = FormatReal(generic->GetArgDouble(0));
            ReturnConcatenation(generic, core::StringView(number.data(), number.size()), Self(generic)->View());
        }
        void StringEquals(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            generic->SetReturnByte(Self(generic)->View() == ArgString(generic, 0).View() ? 1 : 0);
        }
        void StringLength(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic) { generic->SetReturnDWord(Self(generic)->size); }
        void StringIsEmpty(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic) { generic->SetReturnByte(Self(generic)->size == 0 ? 1 : 0); }

        // String literals: made once per compiled constant, outside the script heap.
        class StringConstants final : public AS_NAMESPACE_QUALIFIER asIStringFactory
        {
        public:
            const void* GetStringConstant(const char* data, asUINT length) override
            {
                auto* text = new ScriptString();
                if (length > 0)
                {
                    text->data = static_cast<char*>(core::DefaultAllocator()->Allocate(length, 8));
                    if (text->data == nullptr)
                    {
                        delete text;
                        return nullptr;
                    }
                    std::memcpy(text->data, data, length);
                    text->size = text->capacity = length;
                }
                return text;
            }
            int ReleaseStringConstant(const void* constant) override
            {
                auto* text = static_cast<ScriptString*>(const_cast<void*>(constant));
                if (text == nullptr)
                    return AS_NAMESPACE_QUALIFIER asERROR;
                core::DefaultAllocator()->Free(text->data);
                delete text;
                return AS_NAMESPACE_QUALIFIER asSUCCESS;
            }
            int GetRawStringData(const void* constant, char* data, asUINT* length) const override
            {
                const auto* text = static_cast<const ScriptString*>(constant);
                if (text == nullptr)
                    return AS_NAMESPACE_QUALIFIER asERROR;
                if (length != nullptr)
                    *length = text->size;
                if (data != nullptr && text->size > 0)
                    std::memcpy(data, text->data, text->size);
                return AS_NAMESPACE_QUALIFIER asSUCCESS;
            }
        };

        void RegisterString(AS_NAMESPACE_QUALIFIER asIScriptEngine* engine,
                            std::unique_ptr<StringConstants>& factory)
        {
            namespace as = AngelScript;
            constexpr as::asDWORD kGeneric = as::asCALL_GENERIC;
            engine->RegisterObjectType("string", sizeof(ScriptString), as::asOBJ_VALUE | as::asOBJ_APP_CLASS_CDAK);
            factory = std::make_unique<StringConstants>();
            engine->RegisterStringFactory("string", factory.get());
            engine->RegisterObjectBehaviour("string", as::asBEHAVE_CONSTRUCT, "void f()", as::asFUNCTION(StringConstruct), kGeneric);
            engine->RegisterObjectBehaviour("string", as::asBEHAVE_CONSTRUCT, "void f(const string &in)",
                                            as::asFUNCTION(StringCopyConstruct), kGeneric);
            engine->RegisterObjectBehaviour("string", as::asBEHAVE_DESTRUCT, "void f()", as::asFUNCTION(StringDestruct), kGeneric);
            struct Method
            {
                const char* declaration;
                void (*function)(as::asIScriptGeneric*);
            };
            static const Method kMethods[] = {
                {"string &opAssign(const string &in)", &StringAssign},
                {"string &opAddAssign(const string &in)", &StringAddAssign},
                {"string opAdd(const string &in) const", &StringAdd},
                {"string opAdd(int64) const", &StringAddInteger},
                {"string opAdd_r(int64) const", &StringAddIntegerRight},
                {"string opAdd(double) const", &StringAddReal},
                {"string opAdd_r(double) const", &StringAddRealRight},
                {"bool opEquals(const string &in) const", &StringEquals},
                {"uint length() const", &StringLength},
                {"bool isEmpty() const", &StringIsEmpty},
            };
            for (const Method& method : kMethods)
                engine->RegisterObjectMethod("string", method.declaration, as::asFUNCTION(method.function), kGeneric);
        }

        // A script object value as a Variant: strings as engine strings; empty for the rest.
        core::Variant ReadObject(AS_NAMESPACE_QUALIFIER asIScriptEngine* engine, int typeId, const void* object)
        {
            if (object == nullptr || typeId != engine->GetTypeIdByDecl("string"))
                return core::Variant();
            return core::Variant(core::WideString(static_cast<const ScriptString*>(object)->View()));
        }

        // ---------------------------------------------------------------------------------------
        // Reflected types: static methods whose values are numbers and text are bound as functions
        // in the type's script namespace, called through their reflection records.

        struct BoundValue
        {
            const char* parameter;
            const char* result;
            int typeId;
        };

        // How a reflected type crosses the call; null parameter for types not bound.
        BoundValue BoundValueOf(const core::TypeInfo* type)
        {
            namespace as = AngelScript;
            struct Entry
            {
                const core::TypeInfo* type;
                BoundValue value;
            };
            const Entry kEntries[] = {
                {core::TypeInfoOf<bool>(), {"bool", "bool", as::asTYPEID_BOOL}},
                {core::TypeInfoOf<i8>(), {"int8", "int8", as::asTYPEID_INT8}},
                {core::TypeInfoOf<i16>(), {"int16", "int16", as::asTYPEID_INT16}},
                {core::TypeInfoOf<i32>(), {"int", "int", as::asTYPEID_INT32}},
                {core::TypeInfoOf<i64>(), {"int64", "int64", as::asTYPEID_INT64}},
                {core::TypeInfoOf<u8>(), {"uint8", "uint8", as::asTYPEID_UINT8}},
                {core::TypeInfoOf<u16>(), {"uint16", "uint16", as::asTYPEID_UINT16}},
                {core::TypeInfoOf<u32>(), {"uint", "uint", as::asTYPEID_UINT32}},
                {core::TypeInfoOf<u64>(), {"uint64", "uint64", as::asTYPEID_UINT64}},
                {core::TypeInfoOf<f32>(), {"float", "float", as::asTYPEID_FLOAT}},
                {core::TypeInfoOf<f64>(), {"double", "double", as::asTYPEID_DOUBLE}},
                {core::TypeInfoOf<core::WideString>(), {"const string &in", "string", -1}},
            };
            for (const Entry& entry : kEntries)
                if (type != nullptr && entry.type->id == type->id)
                    return entry.value;
            return BoundValue{nullptr, nullptr, 0};
        }

        void CallStaticMethod(AS_NAMESPACE_QUALIFIER asIScriptGeneric* generic)
        {
            const auto* method = static_cast<const core::MethodInfo*>(generic->GetAuxiliary());
            std::vector<core::Variant> args;
            args.reserve(method->paramCount);
            for (u32 i = 0; i < method->paramCount; ++i)
            {
                BoundValue value = BoundValueOf(method->params[i].type());
                if (value.typeId < 0)
                    args.push_back(core::Variant(core::WideString(ArgString(generic, i).View())));
                else
                    args.push_back(ReadValue(value.typeId, generic->GetAddressOfArg(i)));
            }
            core::Result<core::Variant> result =
                method->Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
            if (!result)
            {
                std::string text = std::string("'") + (method->overloadedName ? method->overloadedName : method->name) + "' failed";
                if (AS_NAMESPACE_QUALIFIER asIScriptContext* context = AS_NAMESPACE_QUALIFIER asGetActiveContext())
                    context->SetException(text.c_str());
                return;
            }
            if (method->resultType == nullptr)
                return;
            BoundValue returned = BoundValueOf(method->resultType());
            void* location = generic->GetAddressOfReturnLocation();
            if (returned.typeId < 0)
            {
                auto* text = new (location) ScriptString();
                if (const core::WideString* string = result.Value().TryGet<core::WideString>())
                    Append(BackendOf(generic), *text, string->View());
            }
            else if (!WriteNumber(returned.typeId, location, result.Value()))
                std::memset(location, 0, 8);
        }

        AngelBackend::AngelBackend()
        {
            m_engine = AS_NAMESPACE_QUALIFIER asCreateScriptEngine(ANGELSCRIPT_VERSION);
            if (m_engine == nullptr)
                return;
            m_engine->SetMessageCallback(AS_NAMESPACE_QUALIFIER asFUNCTION(&AngelBackend::OnMessage), this,
                                         AS_NAMESPACE_QUALIFIER asCALL_CDECL);
            m_engine->SetUserData(this);
            // Only the array add-on and our own string: scripts reach no files and no system.
            AS_NAMESPACE_QUALIFIER RegisterScriptArray(m_engine, true);
            RegisterString(m_engine, m_stringFactory);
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
            BindPendingTypes();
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


        bool AngelBackend::IsIdentifierToken(const char* text) const
        {
            if (!IsScriptIdentifier(text))
                return false;
            asUINT length = 0;
            usize size = std::strlen(text);
            return m_engine->ParseToken(text, size, &length) == AS_NAMESPACE_QUALIFIER asTC_IDENTIFIER && length == size;
        }

        void AngelBackend::BindPendingTypes()
        {
            for (; m_boundTypes < m_types.size(); ++m_boundTypes)
            {
                const core::TypeInfo* type = m_types[m_boundTypes];
                // One refused registration would leave the engine refusing every build: whatever
                // the library would refuse is left out beforehand.
                if (type == nullptr || !IsIdentifierToken(ScriptNameOf(*type)) ||
                    m_engine->SetDefaultNamespace(ScriptNameOf(*type)) < 0)
                    continue;
                for (u32 i = 0; i < type->methodCount; ++i)
                {
                    const core::MethodInfo& method = type->methods[i];
                    if (!method.isStatic || method.Invoke == nullptr)
                        continue;
                    const char* name = method.overloadedName != nullptr ? method.overloadedName : method.name;
                    BoundValue result = method.resultType != nullptr ? BoundValueOf(method.resultType()) : BoundValue{"void", "void", 0};
                    bool bindable = result.result != nullptr && IsIdentifierToken(name) && method.paramCount <= kMaxCallArguments;
                    std::string declaration = std::string(bindable ? result.result : "") + " " + name + "(";
                    for (u32 p = 0; bindable && p < method.paramCount; ++p)
                    {
                        BoundValue param = BoundValueOf(method.params[p].type());
                        bindable = param.parameter != nullptr;
                        declaration += std::string(p == 0 ? "" : ", ") + (bindable ? param.parameter : "");
                    }
                    if (!bindable)
                        continue;
                    declaration += ")";
                    if (m_engine->GetGlobalFunctionByDecl(declaration.c_str()) != nullptr)
                        continue;
                    m_engine->RegisterGlobalFunction(declaration.c_str(), AS_NAMESPACE_QUALIFIER asFUNCTION(CallStaticMethod),
                                                     AS_NAMESPACE_QUALIFIER asCALL_GENERIC,
                                                     const_cast<core::MethodInfo*>(&method));
                }
                m_engine->SetDefaultNamespace("");
            }
        }


        // ---------------------------------------------------------------------------------------
        // Bytecode: the module's saved form in one byte array "bytecode". Only this process's
        // CompileToBytecode output is loaded (the runtime hands backends no stored bytecode): the
        // library does not check what it loads.

        class AngelBytecode final : public ScriptBytecode
        {
        public:
            void Serialize(core::Serializer& serializer) override { serializer.Field("bytecode", bytes); }
            core::Array<u8> bytes;
        };

        class ByteWriter final : public AS_NAMESPACE_QUALIFIER asIBinaryStream
        {
        public:
            explicit ByteWriter(core::Array<u8>& bytes) : m_bytes(bytes) {}
            int Write(const void* data, asUINT size) override
            {
                const auto* from = static_cast<const u8*>(data);
                for (asUINT i = 0; i < size; ++i)
                    m_bytes.PushBack(from[i]);
                return 0;
            }
            int Read(void*, asUINT) override { return -1; }

        private:
            core::Array<u8>& m_bytes;
        };

        class ByteReader final : public AS_NAMESPACE_QUALIFIER asIBinaryStream
        {
        public:
            explicit ByteReader(core::Span<const u8> bytes) : m_bytes(bytes) {}
            int Read(void* data, asUINT size) override
            {
                if (size > m_bytes.Size() - m_offset)
                    return -1;
                if (size > 0)
                    std::memcpy(data, m_bytes.Data() + m_offset, size);
                m_offset += size;
                return 0;
            }
            int Write(const void*, asUINT) override { return -1; }

        private:
            core::Span<const u8> m_bytes;
            usize m_offset = 0;
        };

        core::Result<core::Ref<ScriptBytecode>> AngelBackend::CompileToBytecode(core::StringView source, core::StringView name)
        {
            BindPendingTypes();
            AS_NAMESPACE_QUALIFIER asIScriptModule* module = m_engine->GetModule("~bytecode", AS_NAMESPACE_QUALIFIER asGM_ALWAYS_CREATE);
            if (module == nullptr)
                return core::ErrorCode::Internal;
            core::Ref<AngelBytecode> bytecode = core::MakeRef<AngelBytecode>(core::DefaultAllocator());
            core::ErrorCode code = core::ErrorCode::Ok;
            if (!bytecode)
                code = core::ErrorCode::OutOfMemory;
            else if (!Build(module, source, name, {}, nullptr))
                code = core::ErrorCode::InvalidArgument;
            else
            {
                ByteWriter writer(bytecode->bytes);
                if (module->SaveByteCode(&writer) < 0)
                    code = core::ErrorCode::Internal;
            }
            module->Discard();
            if (code != core::ErrorCode::Ok)
                return code;
            return core::Ref<ScriptBytecode>(bytecode);
        }

        core::Ref<ScriptBytecode> AngelBackend::CreateBytecodeHolder()
        {
            return core::Ref<ScriptBytecode>(core::MakeRef<AngelBytecode>(core::DefaultAllocator()));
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

            core::ErrorCode LoadBytecode(ScriptBytecode& bytecode) override
            {
                core::ScopedCurrentContext current(this);
                auto* ours = dynamic_cast<AngelBytecode*>(&bytecode);
                if (m_module == nullptr)
                    return core::ErrorCode::Internal;
                if (ours == nullptr || ours->bytes.Size() == 0)
                    return core::ErrorCode::InvalidArgument;
                ByteReader reader(core::Span<const u8>(ours->bytes.Data(), ours->bytes.Size()));
                if (m_module->LoadByteCode(&reader) < 0)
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
                if (address == nullptr)
                    return core::Variant();
                return IsNumberTypeId(typeId) ? ReadValue(typeId, address) : ReadObject(m_backend->Engine(), typeId, address);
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
                if (IsNumberTypeId(typeId))
                    return ReadValue(typeId, context->GetAddressOfReturnValue());
                return ReadObject(context->GetEngine(), typeId, context->GetReturnObject());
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
            std::deque<ScriptString> texts;
            if (context->Prepare(function) < 0)
                code = core::ErrorCode::Internal;
            if (code == core::ErrorCode::Ok && object != nullptr && context->SetObject(object) < 0)
                code = core::ErrorCode::Internal;
            for (asUINT i = 0; code == core::ErrorCode::Ok && i < args.Size(); ++i)
            {
                int typeId = 0;
                asDWORD flags = 0;
                function->GetParam(i, &typeId, &flags);
                const core::WideString* text = args[i].TryGet<core::WideString>();
                if (text != nullptr && typeId == engine->GetTypeIdByDecl("string"))
                {
                    // Lives until the call returns; a by-value parameter gets its own copy.
                    texts.emplace_back();
                    if (!Append(*m_backend, texts.back(), text->View()))
                        code = core::ErrorCode::OutOfMemory;
                    else if ((flags & AS_NAMESPACE_QUALIFIER asTM_INOUTREF) != 0)
                        context->SetArgAddress(i, &texts.back());
                    else
                        context->SetArgObject(i, &texts.back());
                    continue;
                }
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
            for (ScriptString& text : texts)
                m_backend->FreeScriptBytes(text.data, text.capacity);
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
                int typeId = m_object->GetPropertyTypeId(asUINT(index));
                void* address = m_object->GetAddressOfProperty(asUINT(index));
                return IsNumberTypeId(typeId) ? ReadValue(typeId, address) : ReadObject(m_object->GetEngine(), typeId, address);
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
            BindPendingTypes();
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
