#include "AngelScriptInternal.h"

#include "Script.AngelScript/AngelScriptBackend.h"

#include "Script/ScriptBackendRegistry.h"
#include "Serialization/BinarySerializer.h"
#include "Serialization/Serializer.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"

#include "Core/RTTI/TypeInfoImpl.h"

#include <angelscript/scriptarray.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace script::angel
{
    namespace
    {
        // The library's memory functions carry no context: the heap's count and cap are the
        // process's, shared by every backend.
        struct ScriptHeap
        {
            std::atomic<u64> used{0};
            std::atomic<u64> cap{ScriptLimits().memoryBytes};
            // The script running or compiling, named when the ceiling ends the process.
            std::atomic<const char*> user{nullptr};
            // Bytes handed to array buffers so far.
            std::atomic<u64> arrayBytes{0};
            // Live blocks of the library and the array add-on: every script object, array and
            // delegate is one, so this bounds every count the library keeps of them.
            std::atomic<u64> objects{0};
            // Of those, the array add-on's (each array and its buffer).
            std::atomic<u64> arrays{0};
            // Counted blocks handed out so far: no more objects were made since a moment than this grew.
            std::atomic<u64> made{0};
            // Bytes handed out so far: every slot of a reference lives in them.
            std::atomic<u64> allocated{0};
        };

        ScriptHeap& Heap()
        {
            static ScriptHeap heap;
            return heap;
        }

        // Every block carries a 16-byte header holding its size and whether it counts as an object.
        constexpr usize kHeapHeader = 16;
        constexpr u64 kCountedBlock = 1;
        constexpr u64 kArrayBlock = 2;

        void* AngelScriptAllocate(size_t size) { return ScriptHeapAllocateForLibrary(size); }
        void AngelScriptFree(void* block) { ScriptHeapFree(block); }
        // The array add-on raises "Out of memory" in the script when refused.
        void* ArrayBlock(size_t size)
        {
            Heap().arrayBytes.fetch_add(size, std::memory_order_relaxed);
            void* block = ScriptHeapAllocate(size, true);
            if (block != nullptr)
            {
                const u64 mark = kArrayBlock;
                std::memcpy(static_cast<unsigned char*>(block) - kHeapHeader + sizeof(u64), &mark, sizeof(mark));
                Heap().arrays.fetch_add(1, std::memory_order_relaxed);
            }
            return block;
        }

        void WriteHeader(unsigned char* start, u64 size, bool counted)
        {
            const u64 mark = counted ? kCountedBlock : 0;
            std::memcpy(start, &size, sizeof(size));
            std::memcpy(start + sizeof(size), &mark, sizeof(mark));
            Heap().allocated.fetch_add(size, std::memory_order_relaxed);
            if (counted)
            {
                Heap().objects.fetch_add(1, std::memory_order_relaxed);
                Heap().made.fetch_add(1, std::memory_order_relaxed);
            }
        }

        // The functions of a module (or the methods of a type) by name, in index order: made at
        // the first lookup, so that a call by name costs no walk over every function. The library
        // frees it with its module or type.
        struct NameIndex
        {
            std::unordered_map<std::string, std::vector<as::asIScriptFunction*>> byName;
        };
        constexpr as::asPWORD kNameIndexData = 0x4E414D45;

        void FreeModuleNameIndex(as::asIScriptModule* module) { delete static_cast<NameIndex*>(module->GetUserData(kNameIndexData)); }
        void FreeTypeNameIndex(as::asITypeInfo* type) { delete static_cast<NameIndex*>(type->GetUserData(kNameIndexData)); }

        const std::vector<as::asIScriptFunction*>* Named(const NameIndex& index, const std::string& name)
        {
            const auto at = index.byName.find(name);
            return at == index.byName.end() ? nullptr : &at->second;
        }

        const std::vector<as::asIScriptFunction*>* ModuleFunctionsNamed(AngelBackend& backend, as::asIScriptModule* module,
                                                                      const std::string& name)
        {
            auto* index = static_cast<NameIndex*>(module->GetUserData(kNameIndexData));
            if (index == nullptr)
            {
                index = new NameIndex;
                for (asUINT i = 0; i < module->GetFunctionCount(); ++i)
                    if (as::asIScriptFunction* function = module->GetFunctionByIndex(i); function != nullptr && function->GetName() != nullptr)
                        index->byName[function->GetName()].push_back(function);
                backend.CountNameLookups(module->GetFunctionCount());
                module->SetUserData(index, kNameIndexData);
            }
            return Named(*index, name);
        }

        const std::vector<as::asIScriptFunction*>* TypeMethodsNamed(AngelBackend& backend, as::asITypeInfo* type, const std::string& name)
        {
            auto* index = static_cast<NameIndex*>(type->GetUserData(kNameIndexData));
            if (index == nullptr)
            {
                index = new NameIndex;
                for (asUINT i = 0; i < type->GetMethodCount(); ++i)
                    if (as::asIScriptFunction* method = type->GetMethodByIndex(i); method != nullptr && method->GetName() != nullptr)
                        index->byName[method->GetName()].push_back(method);
                backend.CountNameLookups(type->GetMethodCount());
                type->SetUserData(index, kNameIndexData);
            }
            return Named(*index, name);
        }
        // Reports a diagnostic to the sink, or writes it to standard error without one.
        void Report(ScriptDiagnosticSink* sink, u32 severity, core::StringView section, i32 line, i32 column,
                    core::StringView message, core::Span<const ScriptStackFrame> stack)
        {
            if (sink == nullptr)
            {
                static const char* const kSeverity[] = {"ERR", "ERR", "WARN", "INFO"};
                std::fprintf(stderr, "%.*s (%d, %d) : %s : %.*s\n", int(section.Size()), section.Data(), line, column,
                             kSeverity[severity < 4 ? severity : 0], int(message.Size()), message.Data());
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
        // The script `string`: its bytes come from the backend's capped script heap, so a script
        // cannot grow text past memoryBytes; a refused growth raises a script exception.

        constexpr const char* kOutOfScriptMemory = "out of script memory";

        void RaiseOutOfMemory()
        {
            if (as::asIScriptContext* context = as::asGetActiveContext())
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
            backend.ChargeNative(text.size);
            if (text.size > 0)
                std::memcpy(block, text.data, text.size);
            backend.FreeScriptBytes(text.data, text.capacity);
            text.data = block;
            text.capacity = u32(capacity);
            return true;
        }

        // Appends more to text; false (text unchanged) when the heap refuses the room.
        bool AppendQuietly(AngelBackend& backend, ScriptString& text, core::StringView more)
        {
            if (more.Size() == 0)
                return true;
            backend.ChargeNative(more.Size());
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
                return false;
            if (text.size > 0)
                std::memcpy(grown.data, text.data, text.size);
            std::memcpy(grown.data + text.size, more.Data(), more.Size());
            grown.size = u32(size);
            backend.FreeScriptBytes(text.data, text.capacity);
            text = grown;
            return true;
        }
        bool Append(AngelBackend& backend, ScriptString& text, core::StringView more)
        {
            if (AppendQuietly(backend, text, more))
                return true;
            RaiseOutOfMemory();
            return false;
        }

        // How numbers read in text: integers as they are, reals in their shortest exact form ("5").
        std::string FormatInteger(i64 value) { return std::to_string(value); }
        std::string FormatReal(f64 value)
        {
            char buffer[32];
            auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
            return error == std::errc() ? std::string(buffer, end) : std::string("nan");
        }

        // The string a method runs on; null, with a script exception raised, when no constructor
        // made it.
        ScriptString* Self(as::asIScriptGeneric* generic)
        {
            auto* self = static_cast<ScriptString*>(generic->GetObject());
            if (self != nullptr && self->IsMade())
                return self;
            Raise(kUnmadeString);
            return nullptr;
        }
        // A string argument; one no constructor made reads as empty, with a script exception raised.
        const ScriptString& ArgString(as::asIScriptGeneric* generic, asUINT index)
        {
            static constexpr ScriptString kEmpty{};
            const auto* text = static_cast<const ScriptString*>(generic->GetArgAddress(index));
            if (text != nullptr && text->IsMade())
                return *text;
            Raise(kUnmadeString);
            return kEmpty;
        }
        // An empty string in the return location, for a method that raised before making its result.
        void ReturnEmpty(as::asIScriptGeneric* generic) { new (generic->GetAddressOfReturnLocation()) ScriptString(); }

        // Functions returning a string raise their refusals at the script's next line, where the
        // library's state is whole: a throw inside them can leave another string of the frame
        // undestroyed. The string a method returning a string runs on, or null:
        const ScriptString* SelfOfValueCall(as::asIScriptGeneric* generic)
        {
            const auto* self = static_cast<const ScriptString*>(generic->GetObject());
            if (self != nullptr && self->IsMade())
                return self;
            BackendOf(generic).RaiseAtNextLine(kUnmadeString);
            return nullptr;
        }
        // A string argument of a function returning a string; one never made reads as empty.
        const ScriptString& ArgStringOfValueCall(as::asIScriptGeneric* generic, asUINT index)
        {
            static constexpr ScriptString kEmpty{};
            const auto* text = static_cast<const ScriptString*>(generic->GetArgAddress(index));
            if (text != nullptr && text->IsMade())
                return *text;
            BackendOf(generic).RaiseAtNextLine(kUnmadeString);
            return kEmpty;
        }

        // A new string in the return location made of the two parts; empty when the heap refuses.
        void ReturnConcatenation(as::asIScriptGeneric* generic, core::StringView first, core::StringView second)
        {
            auto* result = new (generic->GetAddressOfReturnLocation()) ScriptString();
            // After an exception the library never destroys the result: it keeps no bytes then.
            as::asIScriptContext* context = as::asGetActiveContext();
            if (context != nullptr && context->GetState() == as::asEXECUTION_EXCEPTION)
                return;
            AngelBackend& backend = BackendOf(generic);
            if (AppendQuietly(backend, *result, first) && AppendQuietly(backend, *result, second))
                return;
            backend.FreeScriptBytes(result->data, result->capacity);
            *result = ScriptString();
            backend.RaiseAtNextLine(kOutOfScriptMemory);
        }

        // This string joined with other text (before it when otherFirst); an empty result when this
        // string was never made.
        void ReturnSelfJoined(as::asIScriptGeneric* generic, bool otherFirst, core::StringView other)
        {
            const ScriptString* self = SelfOfValueCall(generic);
            if (self == nullptr)
                ReturnEmpty(generic);
            else if (otherFirst)
                ReturnConcatenation(generic, other, self->View());
            else
                ReturnConcatenation(generic, self->View(), other);
        }

        void StringConstruct(as::asIScriptGeneric* generic) { new (generic->GetObject()) ScriptString(); }
        void StringCopyConstruct(as::asIScriptGeneric* generic)
        {
            const ScriptString& other = ArgString(generic, 0);
            ScriptString* self = new (generic->GetObject()) ScriptString();
            Append(BackendOf(generic), *self, other.View());
        }
        void StringDestruct(as::asIScriptGeneric* generic)
        {
            auto* self = static_cast<ScriptString*>(generic->GetObject());
            if (self->IsMade())
                BackendOf(generic).FreeScriptBytes(self->data, self->capacity);
            *self = ScriptString();
            self->made = 0;
        }
        void StringAssign(as::asIScriptGeneric* generic)
        {
            ScriptString* self = Self(generic);
            const ScriptString& other = ArgString(generic, 0);
            if (self == nullptr)
            {
                generic->SetReturnAddress(generic->GetObject());
                return;
            }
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
        void StringAddAssign(as::asIScriptGeneric* generic)
        {
            ScriptString* self = Self(generic);
            // Appending a string to itself reads what it is as it was.
            ScriptString other = ArgString(generic, 0);
            if (self != nullptr)
                Append(BackendOf(generic), *self, other.View());
            generic->SetReturnAddress(generic->GetObject());
        }
        void StringAdd(as::asIScriptGeneric* generic)
        {
            const ScriptString& other = ArgStringOfValueCall(generic, 0);
            ReturnSelfJoined(generic, false, other.View());
        }
        void StringAddInteger(as::asIScriptGeneric* generic)
        {
            std::string number = FormatInteger(i64(generic->GetArgQWord(0)));
            ReturnSelfJoined(generic, false, core::StringView(number.data(), number.size()));
        }
        void StringAddIntegerRight(as::asIScriptGeneric* generic)
        {
            std::string number = FormatInteger(i64(generic->GetArgQWord(0)));
            ReturnSelfJoined(generic, true, core::StringView(number.data(), number.size()));
        }
        void StringAddReal(as::asIScriptGeneric* generic)
        {
            std::string number = FormatReal(generic->GetArgDouble(0));
            ReturnSelfJoined(generic, false, core::StringView(number.data(), number.size()));
        }
        void StringAddRealRight(as::asIScriptGeneric* generic)
        {
            std::string number = FormatReal(generic->GetArgDouble(0));
            ReturnSelfJoined(generic, true, core::StringView(number.data(), number.size()));
        }
        void StringEquals(as::asIScriptGeneric* generic)
        {
            const ScriptString* self = Self(generic);
            const ScriptString& other = ArgString(generic, 0);
            if (self != nullptr && self->size == other.size)
                BackendOf(generic).ChargeNative(self->size);
            generic->SetReturnByte(self != nullptr && self->View() == other.View() ? 1 : 0);
        }
        void StringLength(as::asIScriptGeneric* generic)
        {
            const ScriptString* self = Self(generic);
            generic->SetReturnDWord(self != nullptr ? self->size : 0);
        }
        void StringIsEmpty(as::asIScriptGeneric* generic)
        {
            const ScriptString* self = Self(generic);
            generic->SetReturnByte(self == nullptr || self->size == 0 ? 1 : 0);
        }

        // The rest of the add-on's string surface: number and bool joins, comparison, bytes,
        // searching and editing, all on the capped heap.
        std::string FormatBool(bool value) { return value ? "true" : "false"; }

        void AppendNumber(as::asIScriptGeneric* generic, const std::string& text)
        {
            if (ScriptString* self = Self(generic))
                Append(BackendOf(generic), *self, core::StringView(text.data(), text.size()));
            generic->SetReturnAddress(generic->GetObject());
        }
        void AssignText(as::asIScriptGeneric* generic, const std::string& text)
        {
            ScriptString* self = Self(generic);
            ScriptString replaced;
            if (self == nullptr)
            {
                generic->SetReturnAddress(generic->GetObject());
                return;
            }
            if (Append(BackendOf(generic), replaced, core::StringView(text.data(), text.size())) || text.empty())
            {
                BackendOf(generic).FreeScriptBytes(self->data, self->capacity);
                *self = replaced;
            }
            generic->SetReturnAddress(self);
        }
        void StringAddAssignInteger(as::asIScriptGeneric* generic) { AppendNumber(generic, FormatInteger(i64(generic->GetArgQWord(0)))); }
        void StringAddAssignReal(as::asIScriptGeneric* generic) { AppendNumber(generic, FormatReal(generic->GetArgDouble(0))); }
        void StringAddAssignBool(as::asIScriptGeneric* generic) { AppendNumber(generic, FormatBool(generic->GetArgByte(0) != 0)); }
        void StringAssignInteger(as::asIScriptGeneric* generic) { AssignText(generic, FormatInteger(i64(generic->GetArgQWord(0)))); }
        void StringAssignReal(as::asIScriptGeneric* generic) { AssignText(generic, FormatReal(generic->GetArgDouble(0))); }
        void StringAssignBool(as::asIScriptGeneric* generic) { AssignText(generic, FormatBool(generic->GetArgByte(0) != 0)); }
        void StringAddBool(as::asIScriptGeneric* generic)
        {
            std::string text = FormatBool(generic->GetArgByte(0) != 0);
            ReturnSelfJoined(generic, false, core::StringView(text.data(), text.size()));
        }
        void StringAddBoolRight(as::asIScriptGeneric* generic)
        {
            std::string text = FormatBool(generic->GetArgByte(0) != 0);
            ReturnSelfJoined(generic, true, core::StringView(text.data(), text.size()));
        }
        void StringCompare(as::asIScriptGeneric* generic)
        {
            const ScriptString* self = Self(generic);
            const core::StringView a = self != nullptr ? self->View() : core::StringView();
            const core::StringView b = ArgString(generic, 0).View();
            const usize common = a.Size() < b.Size() ? a.Size() : b.Size();
            BackendOf(generic).ChargeNative(common);
            int order = common > 0 ? std::memcmp(a.Data(), b.Data(), common) : 0;
            if (order == 0)
                order = a.Size() < b.Size() ? -1 : a.Size() > b.Size() ? 1 : 0;
            generic->SetReturnDWord(asDWORD(order < 0 ? -1 : order > 0 ? 1 : 0));
        }
        void StringIndex(as::asIScriptGeneric* generic)
        {
            ScriptString* self = Self(generic);
            const asUINT index = generic->GetArgDWord(0);
            if (self == nullptr)
            {
                generic->SetReturnAddress(nullptr);
                return;
            }
            if (index >= self->size)
            {
                Raise("Out of range");
                generic->SetReturnAddress(nullptr);
                return;
            }
            generic->SetReturnAddress(self->data + index);
        }
        void StringResize(as::asIScriptGeneric* generic)
        {
            ScriptString* self = Self(generic);
            const asUINT size = generic->GetArgDWord(0);
            if (self == nullptr)
                return;
            if (size > self->size && !Reserve(BackendOf(generic), *self, size))
            {
                RaiseOutOfMemory();
                return;
            }
            if (size > self->size)
            {
                BackendOf(generic).ChargeNative(size - self->size);
                std::memset(self->data + self->size, 0, size - self->size);
            }
            self->size = size;
        }
        void StringSubstr(as::asIScriptGeneric* generic)
        {
            const ScriptString* self = SelfOfValueCall(generic);
            if (self == nullptr)
            {
                ReturnEmpty(generic);
                return;
            }
            const core::StringView text = self->View();
            const usize start = generic->GetArgDWord(0);
            const int count = int(generic->GetArgDWord(1));
            const usize from = start < text.Size() ? start : text.Size();
            const usize length = count < 0 || from + usize(count) > text.Size() ? text.Size() - from : usize(count);
            ReturnConcatenation(generic, core::StringView(text.Data() + from, length), core::StringView());
        }
        // Where needle first occurs in text at or after from (reverse: last occurs starting at or
        // before from), or -1. Linear in both lengths (Knuth-Morris-Pratt over the bytes as they
        // lie): the prefix table is the one allocation, on the capped heap.
        i64 SearchText(AngelBackend& backend, core::StringView text, core::StringView needle, usize from, bool reverse)
        {
            const usize n = text.Size();
            const usize m = needle.Size();
            if (!reverse && from > n)
                return -1;
            if (m == 0)
                return i64(from < n ? from : n);
            // Reversed, the search runs over text[0, limit) from its end with the needle read backwards.
            const usize limit = reverse ? (from < n - (m < n ? m : n) ? from + m : n) : n;
            const usize start = reverse ? 0 : from;
            if (m > limit - start)
                return -1;
            auto at = [reverse](const char* bytes, usize size, usize i) { return reverse ? bytes[size - 1 - i] : bytes[i]; };
            const char* pattern = needle.Data();
            auto* table = static_cast<u32*>(backend.AllocateScriptBytes(m * sizeof(u32)));
            if (table == nullptr)
            {
                RaiseOutOfMemory();
                return -1;
            }
            table[0] = 0;
            // Each pass charges its length (at most twice its steps) before it runs.
            if (backend.ChargeNative(2 * u64(m)) || backend.ChargeNative(2 * u64(limit - start)))
            {
                backend.FreeScriptBytes(table, m * sizeof(u32));
                return -1;
            }
            u64 steps = 0;
            for (usize i = 1, k = 0; i < m; ++i, ++steps)
            {
                while (k > 0 && at(pattern, m, i) != at(pattern, m, k))
                    k = table[k - 1], ++steps;
                if (at(pattern, m, i) == at(pattern, m, k))
                    ++k;
                table[i] = u32(k);
            }
            i64 found = -1;
            const usize span = limit - start;
            const char* window = text.Data() + start;
            for (usize i = 0, k = 0; i < span; ++i, ++steps)
            {
                while (k > 0 && at(window, span, i) != at(pattern, m, k))
                    k = table[k - 1], ++steps;
                if (at(window, span, i) == at(pattern, m, k))
                    ++k;
                if (k == m)
                {
                    const usize first = i + 1 - m;
                    found = i64(reverse ? span - 1 - i : start + first);
                    break;
                }
            }
            backend.FreeScriptBytes(table, m * sizeof(u32));
            backend.CountSearchSteps(steps);
            return found;
        }

        void StringFindFirst(as::asIScriptGeneric* generic)
        {
            const ScriptString* self = Self(generic);
            const ScriptString& needle = ArgString(generic, 0);
            const i64 found = self == nullptr ? -1 : SearchText(BackendOf(generic), self->View(), needle.View(), generic->GetArgDWord(1), false);
            generic->SetReturnDWord(asDWORD(found < 0 || found > INT32_MAX ? -1 : int(found)));
        }
        void StringFindLast(as::asIScriptGeneric* generic)
        {
            const ScriptString* self = Self(generic);
            const ScriptString& needle = ArgString(generic, 0);
            const core::StringView text = self != nullptr ? self->View() : core::StringView();
            const int start = int(generic->GetArgDWord(1));
            const i64 found = self == nullptr ? -1 : SearchText(BackendOf(generic), text, needle.View(),
                                                                start < 0 ? text.Size() : usize(start), true);
            generic->SetReturnDWord(asDWORD(found < 0 || found > INT32_MAX ? -1 : int(found)));
        }
        void StringInsert(as::asIScriptGeneric* generic)
        {
            ScriptString* self = Self(generic);
            const usize at = generic->GetArgDWord(0);
            // The inserted text may be this string itself: it is read before anything moves.
            const ScriptString& other = ArgString(generic, 1);
            if (self == nullptr)
                return;
            if (at > self->size)
            {
                Raise("Out of range");
                return;
            }
            const usize count = other.size;
            if (count == 0)
                return;
            const u64 size = u64(self->size) + count;
            AngelBackend& backend = BackendOf(generic);
            backend.ChargeNative(size);
            if (&other != self && size <= self->capacity)
            {
                std::memmove(self->data + at + count, self->data + at, self->size - at);
                std::memcpy(self->data + at, other.data, count);
                self->size = u32(size);
                return;
            }
            ScriptString grown;
            if (!Reserve(backend, grown, size))
            {
                RaiseOutOfMemory();
                return;
            }
            if (at > 0)
                std::memcpy(grown.data, self->data, at);
            std::memcpy(grown.data + at, other.data, count);
            if (self->size > at)
                std::memcpy(grown.data + at + count, self->data + at, self->size - at);
            grown.size = u32(size);
            backend.FreeScriptBytes(self->data, self->capacity);
            *self = grown;
        }
        void StringErase(as::asIScriptGeneric* generic)
        {
            ScriptString* self = Self(generic);
            const usize at = generic->GetArgDWord(0);
            const int count = int(generic->GetArgDWord(1));
            if (self == nullptr)
                return;
            if (at > self->size)
            {
                Raise("Out of range");
                return;
            }
            const usize length = count < 0 || at + usize(count) > self->size ? self->size - at : usize(count);
            BackendOf(generic).ChargeNative(self->size - at - length);
            std::memmove(self->data + at, self->data + at + length, self->size - at - length);
            self->size = u32(self->size - length);
        }
        // A real the parser found out of range: what the C library reads (infinity, a subnormal or
        // zero) for text of usual length; for longer text, which is read in place and not copied,
        // infinity when its leading digit's decimal place is above the ones, else zero.
        f64 OutOfRangeReal(core::StringView digits)
        {
            char copy[128];
            if (digits.Size() < sizeof(copy))
            {
                std::memcpy(copy, digits.Data(), digits.Size());
                copy[digits.Size()] = '\0';
                return std::strtod(copy, nullptr);
            }
            const char* p = digits.Data();
            const char* end = p + digits.Size();
            const bool negative = p < end && *p == '-';
            p += negative ? 1 : 0;
            while (p < end && *p == '0')
                ++p;
            i64 place = -1;
            for (; p < end && *p >= '0' && *p <= '9'; ++p)
                place = place < INT32_MAX ? place + 1 : place;
            if (place < 0 && p < end && *p == '.')
            {
                for (++p; p < end && *p == '0'; ++p)
                    place = place > INT32_MIN ? place - 1 : place;
            }
            while (p < end && *p != 'e' && *p != 'E')
                ++p;
            i64 exponent = 0;
            if (p < end)
            {
                ++p;
                const bool down = p < end && *p == '-';
                p += p < end && (*p == '-' || *p == '+') ? 1 : 0;
                for (; p < end && *p >= '0' && *p <= '9'; ++p)
                    exponent = exponent < INT32_MAX ? exponent * 10 + (*p - '0') : exponent;
                exponent = down ? -exponent : exponent;
            }
            const bool huge = place + exponent > 0;
            return huge ? (negative ? -HUGE_VAL : HUGE_VAL) : (negative ? -0.0 : 0.0);
        }

        // Numbers past the type's range saturate (integers at their limits, reals at infinity or
        // zero with their sign) instead of reading as 0.
        void ParseIntThunk(as::asIScriptGeneric* generic)
        {
            const core::StringView text = ArgString(generic, 0).View();
            i64 value = 0;
            const auto [end, error] = std::from_chars(text.Data(), text.Data() + text.Size(), value);
            (void)end;
            if (error == std::errc::result_out_of_range)
                value = text.Size() > 0 && text[0] == '-' ? INT64_MIN : INT64_MAX;
            generic->SetReturnQWord(u64(value));
        }
        void ParseFloatThunk(as::asIScriptGeneric* generic)
        {
            const core::StringView text = ArgString(generic, 0).View();
            f64 value = 0.0;
            const auto [end, error] = std::from_chars(text.Data(), text.Data() + text.Size(), value);
            if (error == std::errc::result_out_of_range)
                value = OutOfRangeReal(core::StringView(text.Data(), usize(end - text.Data())));
            generic->SetReturnDouble(value);
        }
        void FormatIntThunk(as::asIScriptGeneric* generic)
        {
            const std::string text = FormatInteger(i64(generic->GetArgQWord(0)));
            ReturnConcatenation(generic, core::StringView(text.data(), text.size()), core::StringView());
        }
        void FormatFloatThunk(as::asIScriptGeneric* generic)
        {
            const std::string text = FormatReal(generic->GetArgDouble(0));
            ReturnConcatenation(generic, core::StringView(text.data(), text.size()), core::StringView());
        }


    } // namespace

    void* ScriptHeapAllocate(usize size, bool counted)
    {
        ScriptHeap& heap = Heap();
        const u64 before = heap.used.fetch_add(size, std::memory_order_relaxed);
        if (before + size > heap.cap.load(std::memory_order_relaxed) || before + size < before)
        {
            heap.used.fetch_sub(size, std::memory_order_relaxed);
            return nullptr;
        }
        auto* block = static_cast<unsigned char*>(core::DefaultAllocator()->Allocate(size + kHeapHeader, kHeapHeader));
        if (block == nullptr)
        {
            heap.used.fetch_sub(size, std::memory_order_relaxed);
            return nullptr;
        }
        WriteHeader(block, size, counted);
        return block + kHeapHeader;
    }

    void ScriptHeapFree(void* block)
    {
        if (block == nullptr)
            return;
        unsigned char* start = static_cast<unsigned char*>(block) - kHeapHeader;
        u64 size = 0;
        u64 mark = 0;
        std::memcpy(&size, start, sizeof(size));
        std::memcpy(&mark, start + sizeof(size), sizeof(mark));
        Heap().used.fetch_sub(size, std::memory_order_relaxed);
        if (mark == kCountedBlock || mark == kArrayBlock)
            Heap().objects.fetch_sub(1, std::memory_order_relaxed);
        if (mark == kArrayBlock)
            Heap().arrays.fetch_sub(1, std::memory_order_relaxed);
        core::DefaultAllocator()->Free(start);
    }

    void SetScriptHeapCap(u64 bytes) { Heap().cap.store(bytes, std::memory_order_relaxed); }
    u64 ScriptHeapUsedBytes() { return Heap().used.load(std::memory_order_relaxed); }
    u64 ScriptHeapCap() { return Heap().cap.load(std::memory_order_relaxed); }
    u64 ScriptArrayBytesAllocated() { return Heap().arrayBytes.load(std::memory_order_relaxed); }
    u64 ScriptObjectsLive() { return Heap().objects.load(std::memory_order_relaxed); }
    u64 ScriptArrayBlocksLive() { return Heap().arrays.load(std::memory_order_relaxed); }
    u64 ScriptObjectsMade() { return Heap().made.load(std::memory_order_relaxed); }
    u64 ScriptBytesAllocated() { return Heap().allocated.load(std::memory_order_relaxed); }

    u64 ScriptObjectsAliveIn(as::asIScriptEngine* engine)
    {
        auto* backend = engine != nullptr ? static_cast<AngelBackend*>(engine->GetUserData()) : nullptr;
        return backend != nullptr ? backend->LiveObjectsBound() : ScriptObjectsLive();
    }

    u64 ScriptHeapCeiling(u64 cap)
    {
        constexpr u64 kAtLeast = 1ull << 30;
        const u64 fourfold = cap > ~0ull / 4 ? ~0ull : cap * 4;
        const u64 above = cap > ~0ull - kAtLeast ? ~0ull : cap + kAtLeast;
        return fourfold > above ? fourfold : above;
    }

    void* ScriptHeapAllocateForLibrary(usize size)
    {
        ScriptHeap& heap = Heap();
        const u64 ceiling = ScriptHeapCeiling(heap.cap.load(std::memory_order_relaxed));
        const u64 before = heap.used.fetch_add(size, std::memory_order_relaxed);
        void* block = nullptr;
        if (before + size <= ceiling && before + size >= before)
            block = core::DefaultAllocator()->Allocate(size + kHeapHeader, kHeapHeader);
        if (block == nullptr)
        {
            // The library would dereference a null block: the process ends here, saying why.
            const char* user = heap.user.load(std::memory_order_relaxed);
            std::fprintf(stderr, "[Fatal] Script: '%s' took the scripts' memory past its hard ceiling of %llu bytes; the process ends\n",
                         user != nullptr ? user : "a script", static_cast<unsigned long long>(ceiling));
            std::fflush(stderr);
            std::_Exit(70);
        }
        WriteHeader(static_cast<unsigned char*>(block), size, true);
        return static_cast<unsigned char*>(block) + kHeapHeader;
    }

    ScriptHeapUser::ScriptHeapUser(const char* script) : m_previous(Heap().user.exchange(script, std::memory_order_relaxed)) {}
    ScriptHeapUser::~ScriptHeapUser() { Heap().user.store(m_previous, std::memory_order_relaxed); }

    bool AppendText(AngelBackend& backend, ScriptString& text, core::StringView more) { return Append(backend, text, more); }
    void ReturnText(as::asIScriptGeneric* generic, core::StringView text) { ReturnConcatenation(generic, text, core::StringView()); }

    void FreeText(AngelBackend& backend, ScriptString& text)
    {
        if (text.IsMade())
            backend.FreeScriptBytes(text.data, text.capacity);
        text = ScriptString();
    }

        // String literals: made once per compiled constant, outside the script heap.
        class StringConstants final : public as::asIStringFactory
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
                    return as::asERROR;
                core::DefaultAllocator()->Free(text->data);
                delete text;
                return as::asSUCCESS;
            }
            int GetRawStringData(const void* constant, char* data, asUINT* length) const override
            {
                const auto* text = static_cast<const ScriptString*>(constant);
                if (text == nullptr)
                    return as::asERROR;
                if (length != nullptr)
                    *length = text->size;
                if (data != nullptr && text->size > 0)
                    std::memcpy(data, text->data, text->size);
                return as::asSUCCESS;
            }
        };

        void DestroyStringConstants(std::unique_ptr<StringConstants>& factory) { factory.reset(); }

        void RegisterString(as::asIScriptEngine* engine,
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
                {"string &opAddAssign(int64)", &StringAddAssignInteger},
                {"string &opAddAssign(double)", &StringAddAssignReal},
                {"string &opAddAssign(bool)", &StringAddAssignBool},
                {"string &opAssign(int64)", &StringAssignInteger},
                {"string &opAssign(double)", &StringAssignReal},
                {"string &opAssign(bool)", &StringAssignBool},
                {"string opAdd(bool) const", &StringAddBool},
                {"string opAdd_r(bool) const", &StringAddBoolRight},
                {"int opCmp(const string &in) const", &StringCompare},
                {"uint8 &opIndex(uint)", &StringIndex},
                {"const uint8 &opIndex(uint) const", &StringIndex},
                {"void resize(uint)", &StringResize},
                {"string substr(uint start = 0, int count = -1) const", &StringSubstr},
                {"int findFirst(const string &in, uint start = 0) const", &StringFindFirst},
                {"int findLast(const string &in, int start = -1) const", &StringFindLast},
                {"void insert(uint pos, const string &in other)", &StringInsert},
                {"void erase(uint pos, int count = -1)", &StringErase},
            };
            for (const Method& method : kMethods)
                engine->RegisterObjectMethod("string", method.declaration, as::asFUNCTION(method.function), kGeneric);
            engine->RegisterGlobalFunction("int64 parseInt(const string &in)", as::asFUNCTION(ParseIntThunk), kGeneric);
            engine->RegisterGlobalFunction("double parseFloat(const string &in)", as::asFUNCTION(ParseFloatThunk), kGeneric);
            engine->RegisterGlobalFunction("string formatInt(int64)", as::asFUNCTION(FormatIntThunk), kGeneric);
            engine->RegisterGlobalFunction("string formatFloat(double)", as::asFUNCTION(FormatFloatThunk), kGeneric);
        }

        namespace
        {
            void StartCoroutineThunk(as::asIScriptGeneric* generic)
            {
                auto* function = static_cast<as::asIScriptFunction*>(generic->GetArgObject(0));
                BackendOf(generic).StartCoroutine(function);
                if (function != nullptr)
                    function->Release();
            }

            void WaitThunk(as::asIScriptGeneric* generic) { BackendOf(generic).Wait(f64(generic->GetArgFloat(0))); }
        } // namespace

        namespace
        {
            // The allowed depth of a context's calls (asEP_MAX_CALL_STACK_SIZE).
            constexpr asUINT kMaxCallFrames = 20000;
            // Depths at which a context's call stack is grown ahead, and the frames it is given.
            constexpr asUINT kCallStackGrowAt[] = {256, 2048};
            constexpr asUINT kCallStackGrowTo[] = {2560, kMaxCallFrames + 4096};
        } // namespace

        AngelBackend::AngelBackend()
        {
            static const bool memory = [] {
                as::asSetGlobalMemoryFunctions(&AngelScriptAllocate, &AngelScriptFree);
                as::CScriptArray::SetMemoryFunctions(&ArrayBlock, &AngelScriptFree);
                return true;
            }();
            (void)memory;
            SetScriptHeapCap(m_limits.memoryBytes);
            static const bool threads = [] { return as::asPrepareMultithread() >= 0; }();
            (void)threads;
            m_engine = as::asCreateScriptEngine(ANGELSCRIPT_VERSION);
            if (m_engine == nullptr)
                return;
            m_engine->SetMessageCallback(as::asFUNCTION(&AngelBackend::OnMessage), this,
                                         as::asCALL_CDECL);
            m_engine->SetUserData(this);
            m_engine->SetModuleUserDataCleanupCallback(&FreeModuleNameIndex, kNameIndexData);
            m_engine->SetTypeInfoUserDataCleanupCallback(&FreeTypeNameIndex, kNameIndexData);
            // Only the array add-on and our own string: scripts reach no files and no system.
            RegisterGrowingArray(m_engine);
            RegisterGarbageHolder(m_engine);
            RegisterString(m_engine, m_stringFactory);
            m_stringTypeId = m_engine->GetTypeIdByDecl("string");
            // Coroutines and the delegate shapes.
            m_engine->RegisterFuncdef("void ScriptCoroutine()");
            m_engine->RegisterFuncdef("bool CoroutinePredicate()");
            m_engine->RegisterGlobalFunction("void startCoroutine(ScriptCoroutine@ fn)", as::asFUNCTION(StartCoroutineThunk),
                                             as::asCALL_GENERIC);
            m_engine->RegisterGlobalFunction("void wait(float seconds)", as::asFUNCTION(WaitThunk), as::asCALL_GENERIC);
            m_engine->RegisterFuncdef("void Action()");
            m_engine->RegisterFuncdef("double ScriptDelegate(double)");
            m_engine->SetContextCallbacks(&AngelBackend::RequestContextCallback, &AngelBackend::ReturnContextCallback, this);
            // Global variables are initialised by the context, inside the call budget.
            m_engine->SetEngineProperty(as::asEP_INIT_GLOBAL_VARS_AFTER_BUILD, 0);
            m_engine->SetEngineProperty(as::asEP_MAX_CALL_STACK_SIZE, kMaxCallFrames);
            m_engine->SetEngineProperty(as::asEP_MAX_STACK_SIZE, kMaxStackBytes);
        }

        AngelBackend::~AngelBackend()
        {
            if (m_engine != nullptr)
            {
                // Shutdown runs the last destructors under one budget, while the context callbacks
                // still give each the budget line callback (the library's own shutdown runs them on
                // bare contexts): the modules go, then the garbage, round by round, until a round
                // frees nothing more. Once the budget is spent every destructor stops at its first
                // line, so none makes garbage for a later round.
                Housekeeping housekeeping(*this);
                // A walk under way is given up; the holder lets itself go when a search finds it.
                m_closing = true;
                if (m_walkHolder != nullptr)
                    EndSliceWalk(false);
                ReleaseSpareHolder(m_spareHolder);
                for (usize i = m_coroutines.size(); i-- > 0;)
                    RemoveCoroutine(i);
                while (m_engine->GetModuleCount() > 0)
                    DiscardReleasingLateStores(m_engine->GetModuleByIndex(0), m_discardSteps);
                // A full cycle leaves what destructors made while it ran (a new cycle) for the next.
                asUINT destroyedBefore = 0;
                for (;;)
                {
                    m_engine->GarbageCollect(as::asGC_FULL_CYCLE);
                    asUINT left = 0;
                    asUINT destroyed = 0;
                    m_engine->GetGCStatistics(&left, &destroyed);
                    if (left == 0 || destroyed == destroyedBefore)
                        break;
                    destroyedBefore = destroyed;
                }
            }
            for (as::asIScriptContext* context : m_contextPool)
                context->Release();
            m_contextPool.clear();
            if (m_engine != nullptr)
                m_engine->ShutDownAndRelease();
        }

        u64 AngelBackend::CountLiveObjects()
        {
            // Instances of script classes: each holds one reference to its class (the class's
            // other references come from the compiled code, a few). Shared classes appear in
            // every module that declares them and are counted once.
            std::vector<as::asITypeInfo*> classes;
            for (asUINT m = 0; m < m_engine->GetModuleCount(); ++m)
            {
                as::asIScriptModule* module = m_engine->GetModuleByIndex(m);
                for (asUINT t = 0; module != nullptr && t < module->GetObjectTypeCount(); ++t)
                    classes.push_back(module->GetObjectTypeByIndex(t));
            }
            std::sort(classes.begin(), classes.end());
            classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
            u64 instances = 0;
            for (as::asITypeInfo* type : classes)
            {
                type->AddRef();
                instances += u64(type->Release());
            }
            // Everything the collector tracks (objects with handles, delegates, arrays of
            // handles), whatever module made it; arrays by their blocks.
            asUINT tracked = 0;
            m_engine->GetGCStatistics(&tracked);
            m_liveCountSteps += classes.size() + 1;
            return std::max(instances, u64(tracked)) + ScriptArrayBlocksLive();
        }

        u64 AngelBackend::LiveObjectsBound()
        {
            const u64 blocks = ScriptObjectsLive();
            if (blocks <= kScriptObjectCap || m_engine == nullptr)
                return blocks;
            // Each object made since the last count is at least one counted block.
            const u64 made = ScriptObjectsMade();
            u64 bound = m_liveCounted + (made - m_madeAtCount);
            if (!m_liveCountedOnce || bound > kScriptObjectCap)
            {
                m_liveCounted = CountLiveObjects();
                m_madeAtCount = made;
                m_liveCountedOnce = true;
                bound = m_liveCounted;
            }
            return std::min(blocks, bound);
        }

        namespace
        {
            // A frame's slice collects once the objects made since the last collection are at
            // least this share (its inverse) of the collector's objects, or once its steps since
            // passed this many times those objects (garbage dropped long after it was made). A
            // collection goes through the collector in steps over several slices (more on a busy
            // host), so it begins at a sixth: beside 490,000 objects held, at a quarter the
            // garbage made meanwhile passed half of what is alive at a load of six processes.
            constexpr u64 kSliceCollectShare = 6;
            constexpr u64 kSliceStepsPerCollection = 8;
            // Each object made earns the slices the time a destructor that reads what it holds
            // may take, found with the collector's steps around it; a slice spends at most
            // kSliceCreditMost of what was earned, and what it did not need is dropped.
            constexpr f64 kSliceCreditPerObject = 20e-6;
            constexpr f64 kSliceCreditMost = 0.05;
            // A collection's steps per object the collector held when it began, and at least.
            constexpr u64 kCollectStepsPerObject = 16;
            constexpr u64 kCollectStepsAtLeast = 4096;
        } // namespace

        bool AngelBackend::CollectBounded()
        {
            asUINT size = 0;
            m_engine->GetGCStatistics(&size);
            const u64 allowance = u64(size) * kCollectStepsPerObject + kCollectStepsAtLeast;
            // Finding the cycles visits every object once; their references are released, so the
            // destruction steps free them.
            m_engine->GarbageCollect(as::asGC_FULL_CYCLE | as::asGC_DETECT_GARBAGE);
            u64 spent = size;
            m_collectSteps += size;
            // A dropped chain would go one link per sweep: what the garbage holds is emptied first.
            u64 unlinked = 0;
            UnlinkCollectorGarbage(m_engine, unlinked);
            m_collectSteps += unlinked;
            m_madeAtCollection = ScriptObjectsMade();
            for (;;)
            {
                asUINT before = 0;
                m_engine->GetGCStatistics(&size, &before);
                // Each step looks at one object; two sweeps of the list without a destruction
                // mean nothing is left to free.
                const u64 sweeps = 2 * u64(size) + 4;
                if (spent + sweeps > allowance)
                    return false;
                m_engine->GarbageCollect(as::asGC_ONE_STEP | as::asGC_DESTROY_GARBAGE, asUINT(sweeps));
                spent += sweeps;
                m_collectSteps += sweeps;
                asUINT after = 0;
                m_engine->GetGCStatistics(&size, &after);
                if (after == before)
                    return true;
            }
        }

        bool AngelBackend::CollectBeforeStop()
        {
            const u64 made = ScriptObjectsMade();
            if (m_engine == nullptr || (m_collectedBeforeStop && made - m_madeAtCollect < kScriptObjectCap / 16))
                return false;
            m_collectedBeforeStop = true;
            m_madeAtCollect = made;
            ++m_collectionsBeforeStop;
            // The destructors it runs draw on the running call's budget.
            m_collectingBeforeStop = true;
            CollectBounded();
            m_collectingBeforeStop = false;
            m_liveCountedOnce = false;
            return true;
        }

        void AngelBackend::CollectGarbage()
        {
            Housekeeping housekeeping(*this);
            CollectBounded();
        }

        bool AngelBackend::ReclaimOverBudget()
        {
            const bool over = ScriptHeapUsedBytes() > m_limits.memoryBytes;
            if (!over && !m_stoppedGarbage)
                return true;
            if (m_reclaiming || m_engine == nullptr || as::asGetActiveContext() != nullptr || !m_libraryContexts.empty())
                return !over;
            // Over the budget with what is alive, or with garbage the last collection left for the
            // frames' slices (a long dropped chain), every call stops at its first line: collect
            // again only once the heap grew past what the last one left or a module went since, so
            // each call does not pay a collection's pass over every object.
            if (over && m_reclaimedOnce && ScriptHeapUsedBytes() <= m_heapAfterReclaim && m_discards == m_discardsAtReclaim)
            {
                m_stoppedGarbage = false;
                return false;
            }
            m_reclaiming = true;
            m_stoppedGarbage = false;
            {
                // What a bounded collection leaves goes in the frames' slices and later collections.
                Housekeeping housekeeping(*this);
                CollectBounded();
            }
            ++m_reclaimCollections;
            m_reclaimedOnce = true;
            m_heapAfterReclaim = ScriptHeapUsedBytes();
            m_discardsAtReclaim = m_discards;
            m_reclaiming = false;
            return ScriptHeapUsedBytes() <= m_limits.memoryBytes;
        }

        as::asIScriptContext* AngelBackend::RequestCallContext()
        {
            m_ownRequest = true;
            as::asIScriptContext* context = m_engine->RequestContext();
            m_ownRequest = false;
            return context;
        }

        as::asIScriptContext* AngelBackend::RequestContextCallback(as::asIScriptEngine* engine, void* param)
        {
            auto* backend = static_cast<AngelBackend*>(param);
            as::asIScriptContext* context = nullptr;
            if (backend->m_contextPool.empty())
            {
                context = engine->CreateContext();
                if (context != nullptr)
                    context->SetExceptionCallback(as::asFUNCTION(&AngelBackend::NestedDestructorException), backend, as::asCALL_CDECL);
            }
            else
            {
                context = backend->m_contextPool.back();
                backend->m_contextPool.pop_back();
            }
            if (context != nullptr && !backend->m_ownRequest)
            {
                // The library runs a destructor: outside every call it draws on the clean-up
                // budget, inside one (a housekeeping scope included) it shares that one.
                backend->m_libraryContexts.push_back(LibraryContext{context, backend->m_callDepth == backend->m_housekeeping});
                backend->EnterRunning(context);
                context->SetLineCallback(as::asFUNCTION(&AngelBackend::BudgetLine), backend, as::asCALL_CDECL);
                backend->EnterCleanup();
            }
            return context;
        }

        namespace
        {
            // The distinct exceptions one clean-up counts; past them each is said as it comes.
            constexpr usize kMaxRepeatedExceptions = 64;
        } // namespace

        void AngelBackend::ReportLibraryException(as::asIScriptContext* context)
        {
            // A destructor the library ran outside every call of ours (a discard, a collection,
            // shutdown): no caller reports it, so it is said here once, as a call's would be. The
            // same exception at the same place again in one clean-up (a dropped chain of throwing
            // destructors) is counted and said once more with its count when the clean-up ends.
            const char* section = nullptr;
            const i32 line = context->GetExceptionLineNumber(nullptr, &section);
            as::asIScriptFunction* function = context->GetExceptionFunction();
            const char* message = context->GetExceptionString();
            std::string text = std::string(section != nullptr ? section : "") + ":" + std::to_string(line) + ": " +
                               (function != nullptr ? function->GetDeclaration(true, false, false) : "?") + ": " +
                               (message != nullptr ? message : "");
            if (m_housekeeping > 0)
            {
                for (RepeatedException& repeated : m_repeatedExceptions)
                    if (repeated.text == text)
                    {
                        ++repeated.more;
                        return;
                    }
                if (m_repeatedExceptions.size() < kMaxRepeatedExceptions)
                    m_repeatedExceptions.push_back(RepeatedException{text, 0});
            }
            core::Log(core::LogLevel::Error, "Script", "{}", text.c_str());
        }

        void AngelBackend::SayRepeatedExceptions()
        {
            const std::vector<RepeatedException> said = std::move(m_repeatedExceptions);
            m_repeatedExceptions.clear();
            for (const RepeatedException& repeated : said)
                if (repeated.more > 0)
                    core::Log(core::LogLevel::Error, "Script", "{}: raised {} more times in this clean-up", repeated.text.c_str(), repeated.more);
        }

        void AngelBackend::ReturnContextCallback(as::asIScriptEngine*, as::asIScriptContext* context, void* param)
        {
            auto* backend = static_cast<AngelBackend*>(param);
            for (usize i = 0; i < backend->m_libraryContexts.size(); ++i)
            {
                if (backend->m_libraryContexts[i].context != context)
                    continue;
                if (backend->m_libraryContexts[i].reports && context->GetState() == as::asEXECUTION_ABORTED &&
                    backend->BudgetSpent() && backend->TakeBudgetReport())
                {
                    const char* section = nullptr;
                    const i32 line = context->GetLineNumber(0, nullptr, &section);
                    as::asIScriptFunction* function = context->GetFunction(0);
                    const std::string message = backend->BudgetMessage();
                    core::Log(core::LogLevel::Error, "Script", "{}:{}: {}: {}", section != nullptr ? section : "", line,
                              function != nullptr ? function->GetDeclaration(true, false, false) : "?", message.c_str());
                }
                else if (backend->m_libraryContexts[i].reports && context->GetState() == as::asEXECUTION_EXCEPTION)
                    backend->ReportLibraryException(context);
                backend->m_libraryContexts.erase(backend->m_libraryContexts.begin() + std::ptrdiff_t(i));
                backend->LeaveRunning(context);
                backend->LeaveCall();
                break;
            }
            context->ClearLineCallback();
            if (backend->m_contextPool.size() >= 8 || context->Unprepare() < 0)
            {
                context->Release();
                return;
            }
            backend->m_contextPool.push_back(context);
        }

        void AngelBackend::GrowCallStackAhead(as::asIScriptContext* context)
        {
            // The library grows a context's call stack ten frames at a time, copying all of it each
            // time, so a first reach of a deep recursion costs the square of its depth. A context
            // that reaches one of these depths is given room for the next once: a nested state
            // prepared and dropped at once takes the call stack to the size the engine asks of a
            // fresh context (compared in words: each size is past the words the last one holds).
            const asUINT levels = context->GetCallstackSize();
            for (usize i = 0; i < std::size(kCallStackGrowAt); ++i)
            {
                if (levels != kCallStackGrowAt[i])
                    continue;
                as::asIScriptFunction* function = context->GetFunction(0);
                if (function == nullptr || context->PushState() < 0)
                    return;
                const as::asPWORD before = m_engine->GetEngineProperty(as::asEP_INIT_CALL_STACK_SIZE);
                m_engine->SetEngineProperty(as::asEP_INIT_CALL_STACK_SIZE, kCallStackGrowTo[i]);
                context->Prepare(function);
                m_engine->SetEngineProperty(as::asEP_INIT_CALL_STACK_SIZE, before);
                context->PopState();
                return;
            }
        }

        void AngelBackend::BudgetLine(as::asIScriptContext* context, void* param)
        {
            auto* backend = static_cast<AngelBackend*>(param);
            if (backend->RaiseWaiting(context))
                return;
            backend->GrowCallStackAhead(context);
            if (backend->m_callDepth > 0 && (backend->CheckBudget() || backend->CheckMemory()))
            {
                // What the stopped call made and dropped is collected before the next call.
                backend->m_stoppedGarbage = true;
                backend->NoteStopPlace(context);
                context->Abort();
            }
        }

        std::string AngelBackend::BudgetMessage() const
        {
            // The budget in the shortest form that reads back exactly (5.0 as "5").
            if (m_referencesSpent)
                return "script call stopped: the scripts held more than " + std::to_string(kScriptReferenceCap) + " references to one object";
            if (m_memorySpent)
                return "script call stopped: the scripts' memory passed its " + std::to_string(m_limits.memoryBytes) + "-byte budget";
            if (m_objectsSpent)
                return "script call stopped: the scripts held more than their cap of " + std::to_string(kScriptObjectCap) + " objects";
            return "script call stopped: ran past its " + FormatReal(m_limits.budgetSeconds) + " s budget";
        }

        namespace
        {
            // A destructor runs nested in the context below its innermost frames: the library ran
            // it for a release inside the context's running statement (one at the context's bottom
            // is the one the library asked the context for).
            bool InNestedDestructor(as::asIScriptContext* context)
            {
                const asUINT levels = context->GetCallstackSize();
                for (asUINT level = 0; level + 1 < levels; ++level)
                {
                    as::asIScriptFunction* function = context->GetFunction(level);
                    if (function != nullptr && function->GetFuncType() == as::asFUNC_SCRIPT && function->GetObjectType() != nullptr &&
                        function->GetName()[0] == '~')
                        return true;
                }
                return false;
            }
        } // namespace

        void AngelBackend::NoteStopPlace(as::asIScriptContext* context)
        {
            if (m_stopPlace.context != nullptr || !InNestedDestructor(context))
                return;
            m_stopPlace.context = context;
            m_stopPlace.line = context->GetLineNumber(0, &m_stopPlace.column, &m_stopPlace.section);
        }

        bool AngelBackend::StopPlace(as::asIScriptContext* context, const char*& section, i32& line, i32& column) const
        {
            if (m_stopPlace.context != context || m_stopPlace.section == nullptr)
                return false;
            section = m_stopPlace.section;
            line = m_stopPlace.line;
            column = m_stopPlace.column;
            return true;
        }

        void AngelBackend::NestedDestructorException(as::asIScriptContext* context, void* param)
        {
            // The library ignores what a destructor nested in a statement raised, and the
            // statement goes on: the statement's call takes it over, at the destructor's line,
            // and a destructor run for the library's own context is said as the library's are.
            if (context->WillExceptionBeCaught() || !InNestedDestructor(context))
                return;
            auto* backend = static_cast<AngelBackend*>(param);
            for (const LibraryContext& library : backend->m_libraryContexts)
                if (library.context == context)
                {
                    if (library.reports)
                        backend->ReportLibraryException(context);
                    return;
                }
            backend->RaiseAtNextLine(context, context->GetExceptionString());
        }

        void AngelBackend::RaiseAtNextLine(const char* message)
        {
            as::asIScriptContext* context = as::asGetActiveContext();
            if (context != nullptr)
                RaiseAtNextLine(context, message);
        }

        void AngelBackend::RaiseAtNextLine(as::asIScriptContext* context, const char* message)
        {
            for (const WaitingRaise& waiting : m_waiting)
                if (waiting.context == context && !waiting.raised)
                    return;
            WaitingRaise waiting;
            waiting.context = context;
            waiting.message = message != nullptr ? message : "";
            waiting.line = context->GetLineNumber(0, &waiting.column, &waiting.section);
            m_waiting.push_back(waiting);
        }

        bool AngelBackend::RaiseWaiting(as::asIScriptContext* context)
        {
            for (WaitingRaise& waiting : m_waiting)
            {
                if (waiting.context != context || waiting.raised)
                    continue;
                // The library ignores an exception set from the line callback: the call stops here
                // and ends as one (Execute).
                waiting.raised = true;
                context->Abort();
                return true;
            }
            return false;
        }

        int AngelBackend::Execute(as::asIScriptContext* context)
        {
            // What an earlier run of this context left is reported by now.
            m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                           [&](const WaitingRaise& waiting) { return waiting.context == context; }),
                            m_waiting.end());
            int state = int(as::asEXECUTION_ABORTED);
            if (!BudgetSpent())
            {
                EnterRunning(context);
                state = context->Execute();
                LeaveRunning(context);
            }
            // A call that returned holding more than the budget fails as one stopped by it.
            if (state == as::asEXECUTION_FINISHED && CheckMemoryAfterRun())
                state = as::asEXECUTION_ABORTED;
            // Stopped by a refusal at its next line, or ended before the stop took: its result is
            // not what the script asked for.
            if (state == as::asEXECUTION_ABORTED || state == as::asEXECUTION_FINISHED)
                if (TakeWaiting(context) || RaisedLater(context) != nullptr)
                    state = as::asEXECUTION_EXCEPTION;
            return state;
        }

        bool AngelBackend::TakeWaiting(as::asIScriptContext* context)
        {
            for (WaitingRaise& waiting : m_waiting)
                if (waiting.context == context && !waiting.raised)
                {
                    waiting.raised = true;
                    return true;
                }
            return false;
        }

        const AngelBackend::WaitingRaise* AngelBackend::RaisedLater(as::asIScriptContext* context) const
        {
            for (const WaitingRaise& waiting : m_waiting)
                if (waiting.context == context && waiting.raised)
                    return &waiting;
            return nullptr;
        }

        AngelBackend::Counts AngelBackend::CollectorCounts() const
        {
            Counts counts;
            m_engine->GetGCStatistics(&counts.size, &counts.destroyed, &counts.found);
            return counts;
        }

        f64 AngelBackend::SliceShare(f64 seconds, bool spend)
        {
            const u64 made = ScriptObjectsMade();
            m_sliceCredit += f64(made - m_madeAtSlice) * kSliceCreditPerObject;
            m_madeAtSlice = made;
            return std::max(seconds, 0.0) + (spend ? std::min(m_sliceCredit, kSliceCreditMost) : 0.0);
        }

        void AngelBackend::BeginSliceCollection()
        {
            // No pass over the collector's objects here: the library's search in steps finds the
            // holder, and the walk runs as it empties it, when the search holds only garbage.
            m_madeAtCollection = ScriptObjectsMade();
            m_slicedSinceCollection = 0;
            m_sliceQuiet = 0;
            if (m_watch.pending > 0 || m_sliceBreaking)
                return;
            // The next collection's holder is made now, to be among the objects the library's
            // search goes through when it is needed (its sweeps move it there).
            WatchInSteppedSearch(m_engine, m_spareHolder, &AngelBackend::NextSliceGarbage, this, m_watch);
            m_spareHolder = MakeSpareHolder(m_engine);
        }

        bool AngelBackend::NextSliceGarbage(void* backend, GarbageHolder* holder)
        {
            auto* self = static_cast<AngelBackend*>(backend);
            // Found again before its walk was through (a full search ran meanwhile), or emptied by
            // a step outside a slice (the automatic steps a script's objects run): the holder is
            // through, and the next slice's collection makes another.
            if (self->m_walkHolder != nullptr)
                self->EndSliceWalk(false);
            else if (self->m_inSlice && !self->m_closing)
            {
                // The slices' steps wait until the walk is through. The automatic steps a script's
                // objects run go on: a search they begin takes objects in again, and the walk
                // leaves what it then sees counted once more (it frees less, never too much); an
                // object their sweeps move is read twice or waits for the next walk.
                self->m_walkHolder = holder;
                self->m_walk.Begin(self->m_engine);
                return true;
            }
            return false;
        }

        void AngelBackend::EndSliceWalk(bool through)
        {
            GarbageHolder* holder = m_walkHolder;
            m_walkHolder = nullptr;
            if (!through)
            {
                // The holder was found again: it lets itself go.
                m_walk.Abort();
                for (const HeldGarbage& object : m_walkSeeing)
                    m_engine->ReleaseScriptObject(object.object, object.type);
                m_walkSeeing.clear();
            }
            else if (!m_walkSeeing.empty())
                HoldGarbage(holder, m_walkSeeing);
            else
                LetHolderGo(holder);
        }

        bool AngelBackend::StepSlice(Clock::time_point deadline, u64 most)
        {
            // A search that found garbage empties one object a step, each counted as found: it
            // is through once a step counts none. The steps after it let go of what it emptied
            // and destroy it. The quiet steps count across slices: beside a large live heap no
            // one slice runs two sweeps, and the collection is through once the slices together
            // ran them.
            u64 quiet = 0;
            while (m_watch.pending > 0 || m_sliceBreaking || quiet < most)
            {
                if (Clock::now() >= deadline)
                    break;
                if (m_walkHolder != nullptr)
                {
                    if (m_walk.Step(deadline, m_walkSeeing, m_collectSteps))
                        EndSliceWalk(true);
                    continue;
                }
                const asUINT found = CollectorCounts().found;
                // Once the search took the holder in, the sweeps' steps wait until it is through:
                // every step goes to the search, which has the whole collector to go through.
                const bool searching = m_watch.pending > 0 && m_watch.searched;
                m_engine->GarbageCollect(as::asGC_ONE_STEP | as::asGC_DETECT_GARBAGE | (searching ? 0 : as::asGC_DESTROY_GARBAGE), 1);
                m_sliceBreaking = CollectorCounts().found != found;
                // Only steps between collections count towards the next: a collection's own search
                // in steps goes through the whole collector.
                m_slicedSinceCollection += SliceCollecting() ? 0 : 1;
                const bool emptying = m_watch.pending > 0 || m_sliceBreaking;
                quiet = emptying ? 0 : quiet + 1;
                m_sliceQuiet = emptying ? 0 : m_sliceQuiet + 1;
            }
            return m_sliceQuiet >= most;
        }

        void AngelBackend::CollectGarbageFor(f64 seconds)
        {
            if (m_engine == nullptr)
                return;
            const u64 known = CollectorCounts().size;
            Housekeeping housekeeping(*this);
            // Once the objects made since the last collection are a share of what the collector
            // holds, a collection frees their garbage whatever its shape: its work is a few steps
            // for each object made, so memory follows what is alive and no call meets earlier
            // frames' garbage. It runs in the library's steps below and the slices after, the
            // clock read between steps: the search that finds the holder, the walk that begins as
            // it empties it (in steps of its own, the clock read every 16 objects), the search that
            // finds what the walk handed over, and its destructors one a step, so garbage of any
            // size goes over as many slices as it needs.
            const bool begin = (ScriptObjectsMade() - m_madeAtCollection) * kSliceCollectShare >= known ||
                               m_slicedSinceCollection >= kSliceStepsPerCollection * known;
            // What was earned pays for a collection (its sweeps, until two of them ran) and for
            // emptying what a search found, not for sweeping what is alive between collections.
            m_sliceSweeping = m_sliceSweeping || begin;
            const f64 own = SliceShare(seconds, m_sliceSweeping || m_watch.pending > 0 || m_sliceBreaking);
            if (begin)
                BeginSliceCollection();
            const Clock::time_point from = Clock::now();
            m_lastSliceShare = own;
            const asUINT destroyed = CollectorCounts().destroyed;
            const u64 most = 2 * known + 4;
            m_inSlice = true;
            const bool through = StepSlice(from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<f64>(own)), most);
            m_inSlice = false;
            // Time spent past the slice's own is taken from what was earned; once two sweeps freed
            // nothing and no search is emptying garbage, what is left of it goes.
            const f64 used = std::chrono::duration<f64>(Clock::now() - from).count();
            m_sliceSweeping = !through;
            const bool idle = through && CollectorCounts().destroyed == destroyed;
            m_sliceCredit = idle ? 0.0 : std::max(0.0, m_sliceCredit - std::max(0.0, used - seconds));
        }

        AngelCoroutine* AngelBackend::FindCoroutine(as::asIScriptContext* context)
        {
            for (AngelCoroutine& coroutine : m_coroutines)
                if (coroutine.context == context)
                    return &coroutine;
            return nullptr;
        }

        void AngelBackend::StartCoroutine(as::asIScriptFunction* function)
        {
            if (function == nullptr || m_engine == nullptr)
                return;
            as::asIScriptObject* self = nullptr;
            if (function->GetFuncType() == as::asFUNC_DELEGATE)
            {
                self = static_cast<as::asIScriptObject*>(function->GetDelegateObject());
                function = function->GetDelegateFunction();
                if (function == nullptr)
                    return;
            }
            as::asIScriptContext* context = m_engine->CreateContext();
            if (context == nullptr)
                return;
            context->SetExceptionCallback(as::asFUNCTION(&AngelBackend::NestedDestructorException), this, as::asCALL_CDECL);
            if (context->Prepare(function) < 0)
            {
                context->Release();
                return;
            }
            if (self != nullptr)
            {
                context->SetObject(self);
                self->AddRef();
            }
            // A start only queues: the first step runs at the next scheduling step, in a budget
            // of its own, so the call that starts coroutines is never charged with their work.
            AngelCoroutine coroutine;
            coroutine.context = context;
            coroutine.self = self;
            coroutine.owner = dynamic_cast<ScriptContext*>(*core::CurrentContextSlot());
            m_coroutines.push_back(coroutine);
        }

        void AngelBackend::Wait(f64 seconds)
        {
            as::asIScriptContext* context = as::asGetActiveContext();
            if (context == nullptr)
                return;
            if (AngelCoroutine* coroutine = FindCoroutine(context))
            {
                coroutine->waiting = 1;
                coroutine->secondsLeft = seconds;
                NoteWaitingStack(context);
            }
            context->Suspend();
        }

        bool AngelBackend::StepShareSpent(Clock::time_point start) const
        {
            if (m_callDepth > 0 && BudgetSpent())
                return true;
            return std::chrono::duration<f64>(Clock::now() - start).count() >= m_limits.budgetSeconds;
        }

        void AngelBackend::UpdateCoroutines(f64 dt)
        {
            for (AngelCoroutine& coroutine : m_coroutines)
                if (coroutine.pausedByDebugger == 0)
                    coroutine.secondsLeft -= dt;
            // Listed from the record the last step stopped short of, round the list.
            m_resumeList.clear();
            const usize count = m_coroutines.size();
            const usize from = m_coroutineTurn < count ? m_coroutineTurn : 0;
            m_coroutineTurn = 0;
            for (usize k = 0; k < count; ++k)
            {
                const AngelCoroutine& coroutine = m_coroutines[(from + k) % count];
                if (coroutine.pausedByDebugger == 0 && coroutine.secondsLeft <= 0.0001)
                    m_resumeList.push_back(coroutine.context);
            }
            // Each resume has a budget of its own; once the step has spent one budget it starts
            // no more (its first always runs), and the next step begins where this one stopped.
            // Started while resuming: first resumed at the next update.
            const Clock::time_point start = Clock::now();
            bool ran = false;
            for (usize i = 0; i < m_resumeList.size(); ++i)
            {
                as::asIScriptContext* context = m_resumeList[i];
                AngelCoroutine* coroutine = FindCoroutine(context);
                if (coroutine == nullptr)
                    continue;
                if ((ran || m_callDepth > 0) && StepShareSpent(start))
                {
                    m_coroutineTurn = usize(coroutine - m_coroutines.data());
                    break;
                }
                ran = true;
                core::ScopedCurrentContext current(coroutine->owner);
                SetCallLineCallback(context, coroutine->owner);
                coroutine->waiting = 0;
                as::asIScriptFunction* running = context->GetFunction(context->GetCallstackSize() > 0 ? context->GetCallstackSize() - 1 : 0);
                ScriptHeapUser user(running != nullptr ? running->GetScriptSectionName() : nullptr);
                EnterScriptCall();
                const int state = Execute(context);
                LeaveCall();
                if (state == as::asEXECUTION_SUSPENDED && TakeDebuggerPause(context))
                    MarkPausedByDebugger(context);
                else
                    FinishCoroutineStep(context, state);
            }
        }

        void AngelBackend::FinishCoroutineStep(as::asIScriptContext* context, int state)
        {
            if (state == as::asEXECUTION_SUSPENDED)
                return;
            for (usize i = 0; i < m_coroutines.size(); ++i)
            {
                if (m_coroutines[i].context != context)
                    continue;
                if (state == as::asEXECUTION_ABORTED && BudgetSpent() && TakeBudgetReport())
                    ReportCoroutineFailure(m_coroutines[i].owner, context, true);
                else if (state == as::asEXECUTION_EXCEPTION)
                    ReportCoroutineFailure(m_coroutines[i].owner, context, false);
                RemoveCoroutine(i);
                return;
            }
        }

        void AngelBackend::RemoveCoroutine(usize index)
        {
            AngelCoroutine coroutine = m_coroutines[index];
            if (coroutine.context->GetState() == as::asEXECUTION_ACTIVE)
            {
                // It runs now: stopped, and removed when its step returns.
                coroutine.context->Abort();
                return;
            }
            m_coroutines.erase(m_coroutines.begin() + std::ptrdiff_t(index));
            if (index < m_coroutineTurn)
                --m_coroutineTurn;
            if (coroutine.pausedByDebugger != 0)
                DebuggerContextGone(coroutine.context);
            coroutine.context->Abort();
            coroutine.context->Release();
            if (coroutine.self != nullptr)
                coroutine.self->Release();
        }

        void AngelBackend::DropCoroutinesOf(ScriptObject* object)
        {
            as::asIScriptObject* self = ScriptObjectOf(object);
            if (self == nullptr)
                return;
            for (usize i = m_coroutines.size(); i-- > 0;)
                if (i < m_coroutines.size() && m_coroutines[i].self == self)
                    RemoveCoroutine(i);
        }

        void AngelBackend::DropCoroutinesOwnedBy(ScriptContext* owner)
        {
            for (usize i = m_coroutines.size(); i-- > 0;)
                if (i < m_coroutines.size() && m_coroutines[i].owner == owner)
                {
                    // A running one cannot go yet: it forgets its owner and ends at its next step.
                    m_coroutines[i].owner = nullptr;
                    RemoveCoroutine(i);
                }
        }

        bool AngelBackend::ModuleInUse(as::asIScriptModule* module) const
        {
            for (const AngelCoroutine& coroutine : m_coroutines)
            {
                if (coroutine.self != nullptr && coroutine.self->GetObjectType()->GetModule() == module)
                    return true;
                const asUINT levels = coroutine.context->GetCallstackSize();
                as::asIScriptFunction* outer = levels > 0 ? coroutine.context->GetFunction(levels - 1) : nullptr;
                if (outer != nullptr && outer->GetModule() == module)
                    return true;
            }
            return false;
        }

        void AngelBackend::OnMessage(const as::asSMessageInfo* message, void* param)
        {
            auto* backend = static_cast<AngelBackend*>(param);
            u32 severity = backend->m_errorSeverity;
            if (message->type == as::asMSGTYPE_WARNING)
                severity = ScriptDiagnostic::kWarning;
            else if (message->type == as::asMSGTYPE_INFORMATION)
                return;
            else
                backend->m_buildFailed = true;
            std::string text = message->message != nullptr ? message->message : "";
            if (text == "Object handle is not supported for this type")
                text += " (Float3, Color, Guid, Entity, Scene and the other plain types are values: write 'Color tint', not "
                        "'Color@ tint', and 'tint = c', not '@tint = c')";
            Report(backend->m_buildSink, severity, core::StringView(message->section ? message->section : ""), message->row,
                   message->col >= 1 ? message->col : -1, core::StringView(text.data(), text.size()), {});
        }

        namespace
        {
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
        } // namespace


        bool AngelBackend::Build(as::asIScriptModule* module, core::StringView source,
                                 core::StringView name, core::Span<const ScriptInclude> includes,
                                 ScriptDiagnosticSink* sink)
        {
            std::vector<BuildSection> sections;
            sections.push_back(BuildSection{name, source});
            for (const ScriptInclude& include : includes)
                sections.push_back(BuildSection{include.path, include.source});
            return BuildSections(module, core::Span<const BuildSection>(sections.data(), sections.size()), sink);
        }

        u64 AngelBackend::RegistrationsKey() const
        {
            // Types, their static functions and the delegate shapes are bound by BindPendingTypes;
            // what is registered on the engine directly shows in its global counts. Compiling
            // scripts changes none of these, while the engine's type list grows with the template
            // instances scripts use.
            return (u64(m_boundTypes) << 48) ^ (u64(m_declaredShapes) << 36) ^ (u64(m_engine->GetGlobalFunctionCount()) << 20) ^
                   (u64(m_engine->GetGlobalPropertyCount()) << 8) ^ u64(m_engine->GetFuncdefCount());
        }

        const EngineNames& AngelBackend::ScanNames()
        {
            const u64 counts = RegistrationsKey();
            if (counts != m_scanNamesCounts)
            {
                m_scanNames = ReadEngineNames(m_engine);
                m_scanNamesCounts = counts;
            }
            return m_scanNames;
        }

        bool AngelBackend::BuildSections(as::asIScriptModule* module, core::Span<const BuildSection> sections, ScriptDiagnosticSink* sink)
        {
            std::vector<GuardSection> built;
            for (const BuildSection& section : sections)
                built.push_back(GuardSection{Str(section.name), BlankIncludes(section.text)});
            built.push_back(GuardSection{kCoroutineSection, kCoroutinePrelude});
            // The library's scans and compiler see no source its check in a child process did not
            // survive; the engine's own declarations, and every source when no checker runs, are
            // scanned here.
            CompileGuard::Outcome outcome;
            if (!m_trustedBuild && m_guard.Available())
                outcome = m_guard.Check(m_engine, RegistrationsKey(), core::Span<const GuardSection>(built.data(), built.size()),
                                        sections.Size(), m_limits.memoryBytes, module);
            if (outcome.verdict == CompileGuard::Verdict::Unchecked)
            {
                std::vector<core::StringView> texts;
                for (const BuildSection& section : sections)
                {
                    texts.push_back(section.text);
                    m_scannedHereBytes += section.text.Size();
                }
                ScanFault fault;
                if (FindScanFault(core::Span<const core::StringView>(texts.data(), texts.size()), ScanNames(), fault))
                    outcome = CompileGuard::Outcome{CompileGuard::Verdict::Faulted, fault.section, fault.line, fault.message};
            }
            if (outcome.verdict == CompileGuard::Verdict::Faulted)
            {
                Report(sink, ScriptDiagnostic::kLoadError, sections[outcome.section].name, outcome.line, -1,
                       core::StringView(outcome.message.data(), outcome.message.size()), {});
                return false;
            }
            if (const char* refusal = CompileGuard::Refusal(outcome.verdict))
            {
                // The whole source is refused: reported from its first line. A check the program
                // ended as it quits is no fault of the script's: it is said, not raised as an error,
                // and only noted when the program has said why it quits (a timed end) or had quit
                // before the check began (nothing was cut short).
                const u32 ended = m_guard.IsEndSaid() ? ScriptDiagnostic::kNote : ScriptDiagnostic::kWarning;
                const u32 severity = outcome.verdict == CompileGuard::Verdict::Ended         ? ended
                                     : outcome.verdict == CompileGuard::Verdict::EndedBefore ? ScriptDiagnostic::kNote
                                                                                             : ScriptDiagnostic::kLoadError;
                Report(sink, severity, sections[0].name, 1, -1, refusal, {});
                return false;
            }
            ScriptHeapUser user(built[0].name.c_str());
            BeginMessages(sink, ScriptDiagnostic::kLoadError);
            bool added = true;
            for (const GuardSection& section : built)
                added = added && module->AddScriptSection(section.name.c_str(), section.text.data(), section.text.size()) >= 0;
            bool compiled = added && module->Build() >= 0 && !m_buildFailed;
            EndMessages();
            // The load is where a compile that took the heap past the budget stops.
            // Garbage an earlier, stopped call left is collected first: only what this compile
            // holds counts against it.
            if (compiled && !ReclaimOverBudget())
            {
                const std::string text = "the scripts' memory passed its " + std::to_string(m_limits.memoryBytes) +
                                         "-byte budget while this source compiled; the script is not loaded";
                Report(sink, ScriptDiagnostic::kLoadError, sections[0].name, 1, -1, core::StringView(text.data(), text.size()), {});
                compiled = false;
            }
            if (compiled && !m_trustedBuild)
                m_guard.NoteBuilt(module, core::Span<const GuardSection>(built.data(), built.size()));
            return compiled;
        }

        int AngelBackend::LoadModuleBytecode(as::asIScriptModule* module, as::asIBinaryStream& stream, ScriptDiagnosticSink* sink)
        {
            BeginMessages(sink, ScriptDiagnostic::kLoadError);
            int result = module->LoadByteCode(&stream);
            EndMessages();
            if (result >= 0 && !ReclaimOverBudget())
            {
                const std::string text = "the scripts' memory passed its " + std::to_string(m_limits.memoryBytes) +
                                         "-byte budget while this bytecode loaded; the script is not loaded";
                Report(sink, ScriptDiagnostic::kLoadError, core::StringView(), 1, -1, core::StringView(text.data(), text.size()), {});
                result = -1;
            }
            return result;
        }

        bool AngelBackend::CheckClassSource(core::StringView source, core::StringView section, ScriptDiagnosticSink* sink)
        {
            BindPendingTypes();
            // A throw-away module whose global initialisers never run.
            as::asIScriptModule* module =
                m_engine->GetModule("__check", as::asGM_ALWAYS_CREATE);
            bool built = module != nullptr && Build(module, source, section, {}, sink);
            if (module != nullptr)
                DiscardModule(module);
            return built;
        }


    namespace
    {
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

        class ByteWriter final : public as::asIBinaryStream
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

        class ByteReader final : public as::asIBinaryStream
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

    } // namespace

    namespace
    {
        // The module declares shared entities, or names shared ones of other modules (those are
        // declared in it too, as shared or external).
        bool DeclaresShared(as::asIScriptModule* module)
        {
            for (asUINT i = 0; i < module->GetObjectTypeCount(); ++i)
                if ((module->GetObjectTypeByIndex(i)->GetFlags() & as::asOBJ_SHARED) != 0)
                    return true;
            for (asUINT i = 0; i < module->GetEnumCount(); ++i)
                if ((module->GetEnumByIndex(i)->GetFlags() & as::asOBJ_SHARED) != 0)
                    return true;
            // Funcdefs are listed by the engine, with the module that declared them.
            as::asIScriptEngine* engine = module->GetEngine();
            for (asUINT i = 0; i < engine->GetFuncdefCount(); ++i)
            {
                as::asITypeInfo* funcdef = engine->GetFuncdefByIndex(i);
                if (funcdef->GetModule() == module && (funcdef->GetFlags() & as::asOBJ_SHARED) != 0)
                    return true;
            }
            for (asUINT i = 0; i < module->GetFunctionCount(); ++i)
                if (module->GetFunctionByIndex(i)->IsShared())
                    return true;
            return false;
        }
    } // namespace

        core::Result<core::Ref<ScriptBytecode>> AngelBackend::CompileToBytecode(core::StringView source, core::StringView name)
        {
            BindPendingTypes();
            as::asIScriptModule* module = m_engine->GetModule("__blobcompile", as::asGM_ALWAYS_CREATE);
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
                else
                    NoteCompiled(core::Span<const u8>(bytecode->bytes.Data(), bytecode->bytes.Size()), DeclaresShared(module));
            }
            DiscardModule(module);
            if (code != core::ErrorCode::Ok)
                return code;
            return core::Ref<ScriptBytecode>(bytecode);
        }

        core::Ref<ScriptBytecode> AngelBackend::CreateBytecodeHolder()
        {
            return core::Ref<ScriptBytecode>(core::MakeRef<AngelBytecode>(core::DefaultAllocator()));
        }

    namespace
    {
        class AngelObject;
        class AngelDelegate;


        // One frame per level of the call stack, innermost first.
        core::Array<ScriptStackFrame> StackOf(as::asIScriptContext* context)
        {
            core::Array<ScriptStackFrame> stack(core::DefaultAllocator());
            if (context == nullptr)
                return stack;
            for (asUINT level = 0; level < context->GetCallstackSize(); ++level)
            {
                as::asIScriptFunction* function = context->GetFunction(level);
                const char* section = nullptr;
                i32 line = context->GetLineNumber(level, nullptr, &section);
                ScriptStackFrame frame;
                frame.source = core::WideString(section != nullptr ? section : "");
                frame.function = core::WideString(function != nullptr ? function->GetDeclaration(true, false, false) : "?");
                frame.line = line;
                stack.PushBack(std::move(frame));
            }
            return stack;
        }

        class AngelContext final : public ScriptContext
        {
        public:
            AngelContext(AngelBackend& backend, u64 number) : m_backend(&backend), m_name("ctx" + std::to_string(number)) {}
            ~AngelContext() override
            {
                ForgetDelegates();
                m_backend->ContextDestroyed(this);
                // The globals' destructors run here (a scene unloads): under one budget.
                AngelBackend::Housekeeping housekeeping(*m_backend);
                for (as::asIScriptModule* module : m_modules)
                {
                    m_backend->NoteDiscard();
                    DiscardReleasingLateStores(module, m_backend->DiscardStepsCounter());
                }
            }

            AngelBackend& Backend() const { return *m_backend; }

            void SetDiagnosticSink(ScriptDiagnosticSink* sink) override { m_sink = sink; }

            core::ErrorCode LoadSource(core::StringView source, core::StringView name,
                                       core::Span<const ScriptInclude> includes) override
            {
                core::ScopedCurrentContext current(this);
                as::asIScriptModule* module = NewModule();
                if (module == nullptr)
                    return core::ErrorCode::Internal;
                if (!m_backend->Build(module, source, name, includes, m_sink))
                {
                    m_backend->DiscardModule(module);
                    return core::ErrorCode::InvalidArgument;
                }
                return Finish(module);
            }

            core::ErrorCode LoadBytecode(ScriptBytecode& bytecode) override
            {
                core::ScopedCurrentContext current(this);
                auto* ours = dynamic_cast<AngelBytecode*>(&bytecode);
                if (ours == nullptr || ours->bytes.Size() == 0)
                    return core::ErrorCode::InvalidArgument;
                const core::Span<const u8> bytes(ours->bytes.Data(), ours->bytes.Size());
                if (m_backend->CompiledHere(bytes, true))
                {
                    Report(m_sink, ScriptDiagnostic::kLoadError, "bytecode", 1, -1,
                                      "bytecode that declares or uses shared entities is not loaded: load its source instead", {});
                    return core::ErrorCode::InvalidArgument;
                }
                if (!m_backend->CompiledHere(bytes))
                {
                    core::Log(core::LogLevel::Error, "Script", "AngelScript: bytecode this process did not compile is not loaded");
                    return core::ErrorCode::InvalidArgument;
                }
                as::asIScriptModule* module = NewModule();
                if (module == nullptr)
                    return core::ErrorCode::Internal;
                ByteReader reader(core::Span<const u8>(ours->bytes.Data(), ours->bytes.Size()));
                if (m_backend->LoadModuleBytecode(module, reader, m_sink) < 0)
                {
                    m_backend->DiscardModule(module);
                    return core::ErrorCode::InvalidArgument;
                }
                return Finish(module);
            }

            // Bytecode entries load first, each into a module of its own; the source entries then
            // build together, each a section of its own with its includes.
            core::ErrorCode LoadSources(core::Span<const ScriptSourceEntry> entries, core::StringView moduleName) override
            {
                bool sources = false;
                for (const ScriptSourceEntry& entry : entries)
                {
                    if (entry.bytecode.Size() == 0)
                    {
                        sources = true;
                        continue;
                    }
                    const core::ErrorCode loaded = LoadSerializedBytecode(entry.bytecode);
                    if (loaded != core::ErrorCode::Ok)
                        return loaded;
                }
                if (!sources)
                    return core::ErrorCode::Ok;
                core::ScopedCurrentContext current(this);
                as::asIScriptModule* module = NewModule();
                if (module == nullptr)
                    return core::ErrorCode::Internal;
                std::vector<AngelBackend::BuildSection> sections;
                for (const ScriptSourceEntry& entry : entries)
                {
                    if (entry.bytecode.Size() != 0)
                        continue;
                    sections.push_back(AngelBackend::BuildSection{entry.name.IsEmpty() ? moduleName : entry.name, entry.source});
                    for (const ScriptInclude& include : entry.includes)
                        sections.push_back(AngelBackend::BuildSection{include.path, include.source});
                }
                if (!m_backend->AngelBackend::BuildSections(module, core::Span<const AngelBackend::BuildSection>(sections.data(), sections.size()), m_sink))
                {
                    m_backend->DiscardModule(module);
                    return core::ErrorCode::InvalidArgument;
                }
                return Finish(module);
            }

            // A serialised AngelScriptBytecode (its "bytecode" field in binary) loaded as LoadBytecode does.
            core::ErrorCode LoadSerializedBytecode(core::Span<const u8> bytes)
            {
                AngelBytecode holder;
                core::MemoryStream stream;
                stream.Write(bytes.Data(), bytes.Size());
                stream.Seek(0, core::SeekOrigin::Begin);
                core::UniquePtr<core::SerializerHandle> handle = core::BinarySerializerFactory(stream, core::SerializeMode::Read);
                if (!handle || handle->serializer == nullptr)
                    return core::ErrorCode::InvalidArgument;
                holder.Serialize(*handle->serializer);
                if (!handle->serializer->Ok())
                    return core::ErrorCode::InvalidArgument;
                return LoadBytecode(holder);
            }

            void SetGlobal(core::StringView name, const core::Variant& value) override
            {
                int typeId = 0;
                void* address = FindGlobal(name, typeId);
                if (address != nullptr)
                    WriteScriptValue(*m_backend, typeId, address, value);
            }

            core::Variant GetGlobal(core::StringView name) override
            {
                int typeId = 0;
                void* address = FindGlobal(name, typeId);
                if (address == nullptr)
                    return core::Variant();
                return ReadScriptValue(*m_backend, typeId, address);
            }

            bool HasFunction(core::StringView name) override { return FindFunction(name, -1) != nullptr; }

            core::Result<core::Variant> CallFunction(core::StringView name, core::Span<core::Variant> args) override
            {
                as::asIScriptFunction* match = FindFunction(name, i64(args.Size()));
                if (match == nullptr || match->GetParamCount() != args.Size())
                    return core::ErrorCode::NotFound;
                core::Variant result;
                core::ErrorCode code = Run(match, nullptr, args, [&](as::asIScriptContext* context) {
                    result = ReadReturnValue(*m_backend, context, match);
                });
                if (code != core::ErrorCode::Ok)
                    return code;
                return result;
            }

            // The newest module's function of that name and parameter count (any count for -1),
            // else the first of that name; null.
            as::asIScriptFunction* FindFunction(core::StringView name, i64 count) const
            {
                std::string text = Str(name);
                as::asIScriptFunction* named = nullptr;
                for (usize m = m_modules.size(); m-- > 0;)
                    if (const std::vector<as::asIScriptFunction*>* functions = ModuleFunctionsNamed(*m_backend, m_modules[m], text))
                        for (as::asIScriptFunction* function : *functions)
                        {
                            m_backend->CountNameLookups(1);
                            if (count < 0 || i64(function->GetParamCount()) == count)
                                return function;
                            if (named == nullptr)
                                named = function;
                        }
                return named;
            }

            void AddObject(AngelObject* object) { m_objects.push_back(object); }
            void RemoveObject(AngelObject* object);
            void AddDelegate(AngelDelegate* delegate) { m_delegates.push_back(delegate); }
            void RemoveDelegate(AngelDelegate* delegate);

            core::Ref<ScriptObject> Instantiate(core::StringView className, core::Span<core::Variant> args) override;
            // The library's one collector serves every context: a full cycle under the running
            // call's budget (its own outside a call).
            void CollectGarbage() override { m_backend->CollectGarbage(); }

            // Runs a function (a method when object is not null) under the call clock, reading the
            // result with onDone when it finished; Internal after a reported failure.
            // Calls of a context, script-object method calls and main may stop in the debugger.
            template <class OnDone>
            core::ErrorCode Run(as::asIScriptFunction* function, void* object,
                                core::Span<core::Variant> args, OnDone&& onDone, bool debuggable = true);

        private:
            as::asIScriptModule* NewModule()
            {
                std::string name = m_name + ":" + std::to_string(m_loadCounter++);
                return m_backend->Engine()->GetModule(name.c_str(), as::asGM_ALWAYS_CREATE);
            }

            // Initialises the built module's globals under the call budget, makes it current and
            // runs its main.
            core::ErrorCode Finish(as::asIScriptModule* module)
            {
                if (!RunInitialisation(module))
                {
                    m_backend->DiscardModule(module);
                    return core::ErrorCode::Internal;
                }
                m_modules.push_back(module);
                m_module = module;
                RetireSuperseded(module);
                if (as::asIScriptFunction* main = module->GetFunctionByName("main"))
                {
                    core::ErrorCode code = Run(main, nullptr, {}, [](as::asIScriptContext*) {});
                    if (code != core::ErrorCode::Ok)
                        return core::ErrorCode::Internal;
                }
                return core::ErrorCode::Ok;
            }

            bool RunInitialisation(as::asIScriptModule* module)
            {
                as::asIScriptContext* context = m_backend->RequestCallContext();
                if (context == nullptr)
                    return false;
                m_backend->EnterScriptCall();
                context->SetLineCallback(as::asFUNCTION(&AngelBackend::BudgetLine), m_backend.Get(), as::asCALL_CDECL);
                m_backend->BeginMessages(m_sink, ScriptDiagnostic::kRunError);
                int result = int(as::asEXECUTION_ABORTED);
                if (!m_backend->BudgetSpent())
                {
                    MarkGlobalsSet(module);
                    result = module->ResetGlobalVars(context);
                }
                // Initialisers that left the heap past the budget fail the load as a call would.
                if (result >= 0 && m_backend->CheckMemoryAfterRun())
                    result = int(as::asEXECUTION_ABORTED);
                m_backend->EndMessages();
                // A refusal still waiting when the last initialiser ended fails the load.
                if (result >= 0 && m_backend->TakeWaiting(context))
                    result = -1;
                if (result < 0 && (context->GetState() == as::asEXECUTION_EXCEPTION || m_backend->RaisedLater(context) != nullptr))
                    ReportException(context);
                else if (result < 0 && m_backend->BudgetSpent() && m_backend->TakeBudgetReport())
                    ReportBudget(context);
                m_backend->LeaveCall();
                context->ClearLineCallback();
                m_backend->Engine()->ReturnContext(context);
                return result >= 0;
            }

            // Older modules whose classes the new one all declares again go once nothing of them lives.
            void RetireSuperseded(as::asIScriptModule* module)
            {
                for (as::asIScriptModule* older : m_modules)
                {
                    if (older == module || older->GetObjectTypeCount() == 0 ||
                        std::find(m_retired.begin(), m_retired.end(), older) != m_retired.end())
                        continue;
                    bool all = true;
                    for (asUINT i = 0; all && i < older->GetObjectTypeCount(); ++i)
                        all = module->GetTypeInfoByName(older->GetObjectTypeByIndex(i)->GetName()) != nullptr;
                    if (all)
                        m_retired.push_back(older);
                }
                DiscardUnused();
            }

        public:
            void DiscardUnused();
            void ForgetDelegates();
            bool DelegateUses(as::asIScriptModule* module) const;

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

        public:
            void ReportException(as::asIScriptContext* context)
            {
                core::Array<ScriptStackFrame> stack = StackOf(context);
                const char* section = nullptr;
                i32 column = 0;
                i32 line = context->GetExceptionLineNumber(&column, &section);
                // Raised in a stub the library made (an array factory): the script's line that called it.
                for (asUINT level = 1; section == nullptr && level < context->GetCallstackSize(); ++level)
                    line = context->GetLineNumber(level, &column, &section);
                const char* message = context->GetExceptionString();
                // A refusal raised at a later line is reported where it was found.
                if (const AngelBackend::WaitingRaise* later = m_backend->RaisedLater(context))
                {
                    section = later->section;
                    column = later->column;
                    line = later->line;
                    message = later->message.c_str();
                }
                Report(m_sink, ScriptDiagnostic::kRunError, core::StringView(section != nullptr ? section : ""), line,
                       column >= 1 ? column : -1, core::StringView(message != nullptr ? message : ""),
                       core::Span<const ScriptStackFrame>(stack.Data(), stack.Size()));
            }

            // A call refused before it ran: at the line of the script that asked for it, if one runs.
            void ReportRefusal(core::StringView text)
            {
                const char* section = nullptr;
                i32 column = 0;
                i32 line = -1;
                if (as::asIScriptContext* caller = as::asGetActiveContext(); caller != nullptr && caller->GetEngine() == m_backend->Engine())
                    line = caller->GetLineNumber(0, &column, &section);
                Report(m_sink, ScriptDiagnostic::kRunError, core::StringView(section != nullptr ? section : ""), line,
                       column >= 1 ? column : -1, text, {});
            }

            void ReportBudget(as::asIScriptContext* context)
            {
                const std::string text = m_backend->BudgetMessage();
                const char* section = nullptr;
                i32 column = 0;
                i32 line = context->GetLineNumber(0, &column, &section);
                // Stopped in a stub the library made (a factory): the script's line that called it.
                for (asUINT level = 1; line <= 0 && level < context->GetCallstackSize(); ++level)
                    line = context->GetLineNumber(level, &column, &section);
                // Stopped in a destructor the statement ran: its line, gone from the stack by now.
                m_backend->StopPlace(context, section, line, column);
                // Stopped at a cap of what the scripts hold: the line of the outermost frame made
                // them (a loop), not the constructor or member initialiser that ran last.
                for (asUINT level = context->GetCallstackSize(); m_backend->HeldCapSpent() && level-- > 1;)
                {
                    const char* outerSection = nullptr;
                    i32 outerColumn = 0;
                    const i32 outerLine = context->GetLineNumber(level, &outerColumn, &outerSection);
                    if (outerLine > 0 && outerSection != nullptr)
                    {
                        line = outerLine;
                        column = outerColumn;
                        section = outerSection;
                        break;
                    }
                }
                Report(m_sink, ScriptDiagnostic::kRunError, core::StringView(section != nullptr ? section : ""), line,
                       column, core::StringView(text.data(), text.size()), {});
            }

        private:
            core::Ref<AngelBackend> m_backend;
            std::string m_name;
            u64 m_loadCounter = 0;
            as::asIScriptModule* m_module = nullptr;
            std::vector<as::asIScriptModule*> m_modules;
            std::vector<as::asIScriptModule*> m_retired;
            std::vector<AngelObject*> m_objects;
            std::vector<AngelDelegate*> m_delegates;
            ScriptDiagnosticSink* m_sink = nullptr;
        };

        template <class OnDone>
        core::ErrorCode AngelContext::Run(as::asIScriptFunction* function, void* object,
                                          core::Span<core::Variant> args, OnDone&& onDone, bool debuggable)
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
            ScriptHeapUser user(function->GetScriptSectionName());
            as::asIScriptEngine* engine = m_backend->Engine();
            as::asIScriptContext* context = m_backend->RequestCallContext();
            if (context == nullptr)
                return core::ErrorCode::Internal;
            m_backend->EnterScriptCall();
            if (debuggable)
                m_backend->SetCallLineCallback(context, this);
            else
                context->SetLineCallback(as::asFUNCTION(&AngelBackend::BudgetLine), m_backend.Get(), as::asCALL_CDECL);
            core::ErrorCode code = core::ErrorCode::Ok;
            CallTemporaries temporaries;
            if (context->Prepare(function) < 0)
                code = core::ErrorCode::Internal;
            if (code == core::ErrorCode::Ok && object != nullptr && context->SetObject(object) < 0)
                code = core::ErrorCode::Internal;
            if (code == core::ErrorCode::Ok && !SetScriptArguments(*m_backend, context, function, args, temporaries))
                code = core::ErrorCode::InvalidArgument;
            if (code == core::ErrorCode::Ok)
            {
                int state = m_backend->Execute(context);
                if (state == as::asEXECUTION_SUSPENDED && m_backend->TakeDebuggerPause(context))
                {
                    // Stopped in the debugger: the context stays with it.
                    m_backend->LeaveCall();
                    ReleaseTemporaries(*m_backend, temporaries);
                    return core::ErrorCode::Internal;
                }
                if (state == as::asEXECUTION_FINISHED)
                    onDone(context);
                else
                {
                    if (state == as::asEXECUTION_EXCEPTION)
                        ReportException(context);
                    else if (m_backend->BudgetSpent() && m_backend->TakeBudgetReport())
                        ReportBudget(context);
                    code = core::ErrorCode::Internal;
                }
            }
            m_backend->LeaveCall();
            context->ClearLineCallback();
            engine->ReturnContext(context);
            ReleaseTemporaries(*m_backend, temporaries);
            return code;
        }

        class AngelObject final : public ScriptObject
        {
        public:
            AngelObject(AngelContext& context, as::asIScriptObject* object)
                : m_context(&context), m_object(object)
            {
                m_object->AddRef();
                m_context->AddObject(this);
            }
            ~AngelObject() override
            {
                m_object->Release();
                m_context->RemoveObject(this);
            }

            as::asIScriptModule* Module() const { return m_object->GetObjectType()->GetModule(); }
            as::asIScriptObject* Object() const { return m_object; }

            core::Result<core::Variant> Call(core::StringView name, core::Span<core::Variant> args) override
            {
                if (name.Size() > 1 && name.Data()[name.Size() - 1] == '=' && args.Size() == 1)
                {
                    int index = FindField(name.SubStr(0, name.Size() - 1));
                    if (index >= 0)
                    {
                        if (!WriteScriptValue(m_context->Backend(), m_object->GetPropertyTypeId(asUINT(index)),
                                         m_object->GetAddressOfProperty(asUINT(index)), args[0]))
                            return core::ErrorCode::InvalidArgument;
                        return core::Variant();
                    }
                }
                std::string text = Str(name);
                as::asITypeInfo* type = m_object->GetObjectType();
                as::asIScriptFunction* match = nullptr;
                // The first declared method of that name and parameter count, as a context's
                // functions are found.
                if (const std::vector<as::asIScriptFunction*>* methods = TypeMethodsNamed(m_context->Backend(), type, text))
                    for (as::asIScriptFunction* method : *methods)
                    {
                        m_context->Backend().CountNameLookups(1);
                        if (method->GetParamCount() == args.Size())
                        {
                            match = method;
                            break;
                        }
                    }
                if (match == nullptr)
                    return core::ErrorCode::NotFound;
                core::Variant result;
                core::ErrorCode code = m_context->Run(match, m_object, args, [&](as::asIScriptContext* context) {
                    result = ReadReturnValue(m_context->Backend(), context, match);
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
                return ReadScriptValue(m_context->Backend(), typeId, address);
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
            as::asIScriptObject* m_object;
        };


        // The exception the library raises in a call nested past its limit (asEP_MAX_NESTED_CALLS).
        constexpr const char* kLibraryNestingLimit = "Too many nested calls";

        // A script function handle held by engine code. It keeps the backend; its context is
        // forgotten when the context goes, after which every call answers Internal.
        class AngelDelegate final : public IScriptDelegate
        {
        public:
            AngelDelegate(AngelContext& owner, as::asIScriptFunction* function) : m_backend(&owner.Backend()), m_owner(&owner), m_function(function)
            {
                m_function->AddRef();
                m_owner->AddDelegate(this);
            }
            ~AngelDelegate() override
            {
                if (m_owner != nullptr)
                    m_owner->RemoveDelegate(this);
                m_function->Release();
            }

            void ForgetOwner() { m_owner = nullptr; }
            as::asIScriptModule* Module() const
            {
                as::asIScriptFunction* function =
                    m_function->GetFuncType() == as::asFUNC_DELEGATE ? m_function->GetDelegateFunction() : m_function;
                return function != nullptr ? function->GetModule() : nullptr;
            }

            core::Result<core::Variant> Invoke(core::Span<core::Variant> args) override
            {
                if (m_owner == nullptr || !m_backend || m_function == nullptr)
                    return core::ErrorCode::Internal;
                core::ScopedCurrentContext current(m_owner);
                void* object = nullptr;
                as::asIScriptFunction* function = m_function;
                if (function->GetFuncType() == as::asFUNC_DELEGATE)
                {
                    object = function->GetDelegateObject();
                    function = function->GetDelegateFunction();
                    if (function == nullptr)
                        return core::ErrorCode::Internal;
                }
                as::asIScriptEngine* engine = m_backend->Engine();
                as::asIScriptContext* context = m_backend->RequestCallContext();
                if (context == nullptr)
                    return core::ErrorCode::Internal;
                if (context->Prepare(function) < 0)
                {
                    engine->ReturnContext(context);
                    return core::ErrorCode::Internal;
                }
                if (object != nullptr)
                    context->SetObject(object);
                CallTemporaries temporaries;
                if (!SetScriptArguments(*m_backend, context, function, args, temporaries))
                {
                    engine->ReturnContext(context);
                    const std::string text = std::string("'") + function->GetName() + "' takes " + std::to_string(function->GetParamCount()) +
                                             " parameters; a call carries at most " + std::to_string(kMaxCallArguments);
                    m_owner->ReportRefusal(core::StringView(text.data(), text.size()));
                    return core::ErrorCode::InvalidArgument;
                }
                context->SetLineCallback(as::asFUNCTION(&AngelBackend::BudgetLine), m_backend.Get(), as::asCALL_CDECL);
                m_backend->EnterScriptCall();
                const int state = m_backend->Execute(context);
                core::Result<core::Variant> result = core::ErrorCode::Internal;
                // The stop is the owner's to say, at the script's line, as a call's would be.
                if (state == as::asEXECUTION_ABORTED && m_backend->BudgetSpent() && m_backend->TakeBudgetReport())
                    m_owner->ReportBudget(context);
                else if (state == as::asEXECUTION_EXCEPTION)
                    PassUpException(context);
                m_backend->LeaveCall();
                context->ClearLineCallback();
                core::Variant value;
                const bool finished = state == as::asEXECUTION_FINISHED;
                if (finished)
                    value = ReadReturnValue(*m_backend, context, function);
                engine->ReturnContext(context);
                ReleaseTemporaries(*m_backend, temporaries);
                if (!finished)
                    return core::ErrorCode::Internal;
                return value;
            }

        private:
            // The handler's exception. Run from engine code, no call answers it: the owner says it
            // at its place. Run inside a script's engine call, that call answers the failure (its
            // own exception, reported once by the outermost call), save the library's limit of
            // nested calls, which ends the handler before its first line: the script's call went
            // too deep, so the caller raises that, at its line, and each caller above passes it on.
            void PassUpException(as::asIScriptContext* context)
            {
                as::asIScriptContext* caller = as::asGetActiveContext();
                if (caller == nullptr || caller == context || caller->GetEngine() != context->GetEngine())
                {
                    m_owner->ReportException(context);
                    return;
                }
                const char* message = context->GetExceptionString();
                if (message != nullptr && std::strcmp(message, kLibraryNestingLimit) == 0)
                    caller->SetException(message, true);
            }

            core::Ref<AngelBackend> m_backend;
            AngelContext* m_owner;
            as::asIScriptFunction* m_function;
        };

        void AngelContext::RemoveDelegate(AngelDelegate* delegate)
        {
            m_delegates.erase(std::remove(m_delegates.begin(), m_delegates.end(), delegate), m_delegates.end());
            DiscardUnused();
        }

        void AngelContext::ForgetDelegates()
        {
            for (AngelDelegate* delegate : m_delegates)
                delegate->ForgetOwner();
            m_delegates.clear();
        }

        bool AngelContext::DelegateUses(as::asIScriptModule* module) const
        {
            for (const AngelDelegate* delegate : m_delegates)
                if (delegate->Module() == module)
                    return true;
            return false;
        }
    } // namespace

        // ---- the debugger

    namespace
    {
        bool SameText(const std::string& a, core::StringView b) { return a.size() == b.Size() && std::memcmp(a.data(), b.Data(), a.size()) == 0; }

        // What the debugger shows for a value.
        core::WideString ValueDisplayText(const core::Variant& value)
        {
            if (value.IsEmpty())
                return core::WideString("null");
            if (const core::WideString* text = value.TryGet<core::WideString>())
                return core::WideString::Format("\"{}\"", text->View());
            if (const bool* flag = value.TryGet<bool>())
                return core::WideString(*flag ? "true" : "false");
            bool ok = false;
            const f64 number = value.TryGetNumber(ok);
            if (ok)
                return core::WideString::Format("{}", number);
            const core::TypeInfo* type = value.Type();
            return core::WideString(type != nullptr && type->name != nullptr ? type->name : "object");
        }

        struct Breakpoint
        {
            std::string section;
            i32 line = 0;
        };

    } // namespace

        class AngelDebugger final : public ScriptDebugger
        {
        public:
            explicit AngelDebugger(AngelBackend& backend) : m_backend(&backend)
            {
                m_backend->SetDebugger(this);
            }
            ~AngelDebugger() override
            {
                if (m_paused != nullptr)
                {
                    as::asIScriptContext* paused = m_paused;
                    m_paused = nullptr;
                    m_isPaused = false;
                    if (!m_backend->FinishResumedCoroutine(paused, as::asEXECUTION_ABORTED))
                    {
                        paused->Abort();
                        paused->ClearLineCallback();
                        m_backend->Engine()->ReturnContext(paused);
                    }
                }
                if (m_backend->Debugger() == this)
                    m_backend->SetDebugger(nullptr);
            }

            void AddBreakpoint(core::StringView section, i32 line) override
            {
                for (const Breakpoint& breakpoint : m_breakpoints)
                    if (breakpoint.line == line && SameText(breakpoint.section, section))
                        return;
                m_breakpoints.push_back(Breakpoint{Str(section), line});
            }
            void RemoveBreakpoint(core::StringView section, i32 line) override
            {
                for (usize i = 0; i < m_breakpoints.size(); ++i)
                    if (m_breakpoints[i].line == line && SameText(m_breakpoints[i].section, section))
                    {
                        m_breakpoints.erase(m_breakpoints.begin() + std::ptrdiff_t(i));
                        return;
                    }
            }
            void RequestPause() override { m_pauseRequested = true; }
            void Continue() override { Resume(0); }
            void StepInto() override { Resume(1); }
            void StepOver() override { Resume(2); }
            core::Array<ScriptStackFrame> CallStack() override { return StackOf(m_paused); }

            core::Array<DebugVariable> Locals(i32 level) override
            {
                core::Array<DebugVariable> locals(core::DefaultAllocator());
                if (m_paused == nullptr || level < 0)
                    return locals;
                const int count = m_paused->GetVarCount(asUINT(level));
                for (int i = 0; i < count; ++i)
                {
                    const char* name = m_paused->GetVarName(asUINT(i), asUINT(level));
                    if (name == nullptr || name[0] == '\0')
                        continue;
                    DebugVariable variable;
                    variable.name = core::WideString(name);
                    const char* declaration = m_paused->GetVarDeclaration(asUINT(i), asUINT(level));
                    variable.type = core::WideString(declaration != nullptr ? declaration : "");
                    void* address = m_paused->GetAddressOfVar(asUINT(i), asUINT(level));
                    if (address == nullptr)
                        variable.value = core::WideString("<uninitialized>");
                    else
                        Describe(ReadScriptValue(*m_backend, m_paused->GetVarTypeId(asUINT(i), asUINT(level)), address), variable);
                    locals.PushBack(std::move(variable));
                }
                return locals;
            }

            core::Array<DebugVariable> Children(u64 id) override
            {
                core::Array<DebugVariable> children(core::DefaultAllocator());
                const core::Variant* held = nullptr;
                for (const auto& [valueId, value] : m_values)
                    if (valueId == id)
                        held = &value;
                if (held == nullptr || held->Type() == nullptr)
                    return children;
                // Copied: describing children may add values.
                const core::Variant value = *held;
                const core::TypeInfo* type = value.Type();
                const core::ObjectRef object = value.AsObjectRef();
                for (u32 i = 0; i < type->propertyCount; ++i)
                {
                    const core::PropertyInfo& property = core::PropertyAt(*type, i);
                    if ((property.flags & core::kPropertyCollection) != 0)
                        continue;
                    DebugVariable variable;
                    variable.name = core::WideString(property.name != nullptr ? property.name : "");
                    // The type as scripts write it, else its reflected name.
                    std::string typeText;
                    if (!m_backend->ScriptTypeText(property.type, false, typeText))
                        typeText = property.type != nullptr && property.type->name != nullptr ? property.type->name : "?";
                    variable.type = core::WideString(core::StringView(typeText.data(), typeText.size()));
                    core::Variant member;
                    if (property.Get != nullptr && !object.IsNull())
                        property.Get(member, object);
                    Describe(member, variable);
                    children.PushBack(std::move(variable));
                }
                return children;
            }

            void SetListener(ScriptDebuggerListener* listener) override { m_listener = listener; }

            void SetOwner(ScriptContext* owner) { m_owner = owner; }

            // Per executed line of a debuggable call.
            void OnLine(as::asIScriptContext* context)
            {
                if (m_paused != nullptr && m_paused != context)
                    return;
                const char* section = nullptr;
                const i32 line = context->GetLineNumber(0, nullptr, &section);
                const std::string sectionText = section != nullptr ? section : "";
                i32 reason = -1;
                if (m_pauseRequested)
                {
                    m_pauseRequested = false;
                    reason = 1;
                }
                else if (m_stepping)
                {
                    const i32 depth = i32(context->GetCallstackSize());
                    if ((m_stepMode == 1 || depth <= m_stepDepth) && (line != m_stepLine || depth != m_stepDepth))
                        reason = 1;
                }
                else
                {
                    // The line a resume starts on does not stop it again.
                    const i32 depth = i32(context->GetCallstackSize());
                    const bool resumedHere = context == m_resumed && line == m_resumedLine && depth == m_resumedDepth;
                    if (!resumedHere)
                    {
                        m_resumed = nullptr;
                        for (const Breakpoint& breakpoint : m_breakpoints)
                            if (breakpoint.line == line && breakpoint.section == sectionText)
                                reason = 0;
                    }
                }
                if (reason < 0)
                    return;
                m_paused = context;
                m_pausedOwner = m_owner;
                m_stopReason = reason;
                m_stepping = false;
                context->Suspend();
            }

            bool TakePause(as::asIScriptContext* context)
            {
                if (context == nullptr || context != m_paused)
                    return false;
                m_isPaused = true;
                Tell(m_stopReason == 1 ? ScriptDebuggerListener::kStoppedAfterStep : ScriptDebuggerListener::kStoppedAtBreakpoint);
                return true;
            }

            // A coroutine the debugger holds was removed.
            void ContextGone(as::asIScriptContext* context)
            {
                if (context == nullptr || context != m_paused)
                    return;
                m_paused = nullptr;
                m_pausedOwner = nullptr;
                m_isPaused = false;
                Tell(ScriptDebuggerListener::kFinished);
            }

            // The script context goes: a call of it held here ends, and resumes no longer run as it.
            void OwnerGone(ScriptContext* owner)
            {
                if (m_owner == owner)
                    m_owner = nullptr;
                if (m_paused == nullptr || m_pausedOwner != owner)
                    return;
                as::asIScriptContext* paused = m_paused;
                if (m_backend->FinishResumedCoroutine(paused, -1))
                    return; // a coroutine: its removal tells the listener
                m_paused = nullptr;
                m_pausedOwner = nullptr;
                m_isPaused = false;
                paused->Abort();
                paused->ClearLineCallback();
                m_backend->Engine()->ReturnContext(paused);
                Tell(ScriptDebuggerListener::kFinished);
            }

        private:
            void Tell(i32 event)
            {
                if (m_listener != nullptr)
                    m_listener->OnDebuggerEvent(event);
            }

            void Describe(const core::Variant& value, DebugVariable& variable)
            {
                const core::TypeInfo* type = value.Type();
                if (type != nullptr && type->propertyCount > 0 && !IsPrimitive(type))
                {
                    m_values.emplace_back(m_nextValueId, value);
                    variable.childrenId = m_nextValueId++;
                }
                variable.value = ValueDisplayText(value);
            }

            void Resume(i32 mode)
            {
                if (m_paused == nullptr)
                    return;
                as::asIScriptContext* context = m_paused;
                m_stepping = mode != 0;
                if (m_stepping)
                {
                    m_stepMode = mode;
                    m_stepDepth = i32(context->GetCallstackSize());
                    m_stepLine = context->GetLineNumber(0);
                }
                m_isPaused = false;
                m_paused = nullptr;
                m_resumed = context;
                m_resumedLine = context->GetLineNumber(0);
                m_resumedDepth = i32(context->GetCallstackSize());
                m_values.clear();
                m_nextValueId = 1;
                Tell(ScriptDebuggerListener::kResumed);
                ScriptContext* owner = m_pausedOwner;
                m_pausedOwner = nullptr;
                int state;
                {
                    core::ScopedCurrentContext current(owner);
                    m_owner = owner;
                    m_backend->EnterScriptCall();
                    state = m_backend->Execute(context);
                    m_backend->LeaveCall();
                }
                m_resumed = nullptr;
                if (state == as::asEXECUTION_SUSPENDED && m_paused == context)
                {
                    m_isPaused = true;
                    Tell(m_stopReason == 1 ? ScriptDebuggerListener::kStoppedAfterStep : ScriptDebuggerListener::kStoppedAtBreakpoint);
                    return;
                }
                // A stop asked for on the call's last line never took place.
                if (m_paused == context)
                    m_paused = nullptr;
                if (m_backend->FinishResumedCoroutine(context, state))
                {
                    if (m_backend->IsCoroutineWaiting(context))
                        return;
                }
                else
                {
                    if (state == as::asEXECUTION_EXCEPTION)
                        ReportCoroutineFailure(owner, context, false);
                    context->ClearLineCallback();
                    m_backend->Engine()->ReturnContext(context);
                }
                Tell(ScriptDebuggerListener::kFinished);
            }

            AngelBackend* m_backend;
            ScriptDebuggerListener* m_listener = nullptr;
            ScriptContext* m_owner = nullptr;
            ScriptContext* m_pausedOwner = nullptr;
            as::asIScriptContext* m_paused = nullptr;
            // Where the last resume started, until it leaves that line.
            as::asIScriptContext* m_resumed = nullptr;
            i32 m_resumedLine = -1;
            i32 m_resumedDepth = 0;
            std::vector<Breakpoint> m_breakpoints;
            std::vector<std::pair<u64, core::Variant>> m_values;
            u64 m_nextValueId = 1;
            i32 m_stopReason = 0;
            i32 m_stepMode = 0;
            i32 m_stepLine = -1;
            i32 m_stepDepth = 0;
            bool m_isPaused = false;
            bool m_stepping = false;
            bool m_pauseRequested = false;
        };

    namespace
    {
        void AngelContext::RemoveObject(AngelObject* object)
        {
            m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), object), m_objects.end());
            DiscardUnused();
        }

        void AngelContext::DiscardUnused()
        {
            if (as::asGetActiveContext() != nullptr)
                return;
            for (usize r = m_retired.size(); r-- > 0;)
            {
                as::asIScriptModule* module = m_retired[r];
                bool used = module == m_module || m_backend->ModuleInUse(module) || DelegateUses(module);
                for (AngelObject* object : m_objects)
                    used = used || object->Module() == module;
                if (used)
                    continue;
                m_retired.erase(m_retired.begin() + std::ptrdiff_t(r));
                m_modules.erase(std::remove(m_modules.begin(), m_modules.end(), module), m_modules.end());
                m_backend->NoteDiscard();
                AngelBackend::Housekeeping housekeeping(*m_backend);
                DiscardReleasingLateStores(module, m_backend->DiscardStepsCounter());
            }
        }

        core::Ref<ScriptObject> AngelContext::Instantiate(core::StringView className, core::Span<core::Variant> args)
        {
            std::string text = Str(className);
            as::asITypeInfo* type = nullptr;
            for (usize m = m_modules.size(); m-- > 0 && type == nullptr;)
                type = m_modules[m]->GetTypeInfoByName(text.c_str());
            if (type == nullptr || (type->GetFlags() & as::asOBJ_SCRIPT_OBJECT) == 0)
                return core::Ref<ScriptObject>();
            as::asIScriptFunction* factory = nullptr;
            for (asUINT i = 0; i < type->GetFactoryCount() && factory == nullptr; ++i)
            {
                as::asIScriptFunction* candidate = type->GetFactoryByIndex(i);
                if (candidate->GetParamCount() != args.Size())
                    continue;
                // One argument never picks the copy factory.
                int typeId = 0;
                if (args.Size() == 1 && candidate->GetParam(0, &typeId) >= 0 &&
                    (typeId & ~(as::asTYPEID_OBJHANDLE | as::asTYPEID_HANDLETOCONST)) == type->GetTypeId())
                    continue;
                factory = candidate;
            }
            if (factory == nullptr)
                return core::Ref<ScriptObject>();
            core::Ref<ScriptObject> made;
            Run(factory, nullptr, args, [&](as::asIScriptContext* context) {
                auto* object = static_cast<as::asIScriptObject*>(context->GetReturnObject());
                if (object != nullptr)
                    made = core::Ref<ScriptObject>(core::MakeRef<AngelObject>(core::DefaultAllocator(), *this, object));
            }, false);
            return made;
        }

    } // namespace


    OwnedDebugger AngelBackend::CreateDebugger()
    {
        core::Allocator* allocator = core::DefaultAllocator();
        void* memory = allocator->Allocate(sizeof(AngelDebugger), alignof(AngelDebugger));
        if (memory == nullptr)
            return OwnedDebugger{};
        return OwnedDebugger{new (memory) AngelDebugger(*this), allocator};
    }

    void AngelBackend::SetCallLineCallback(as::asIScriptContext* context, ScriptContext* owner)
    {
        if (m_debugger != nullptr)
        {
            m_debugger->SetOwner(owner);
            context->SetLineCallback(as::asFUNCTION(&AngelBackend::DebugLine), this, as::asCALL_CDECL);
        }
        else
            context->SetLineCallback(as::asFUNCTION(&AngelBackend::BudgetLine), this, as::asCALL_CDECL);
    }

    void AngelBackend::DebugLine(as::asIScriptContext* context, void* param)
    {
        auto* backend = static_cast<AngelBackend*>(param);
        if (backend->RaiseWaiting(context))
            return;
        backend->GrowCallStackAhead(context);
        if (backend->m_callDepth > 0 && backend->CheckBudget())
        {
            backend->NoteStopPlace(context);
            context->Abort();
            return;
        }
        if (backend->m_debugger == nullptr || backend->IsCoroutineWaiting(context))
            return;
        backend->m_debugger->OnLine(context);
    }

    bool AngelBackend::TakeDebuggerPause(as::asIScriptContext* context)
    {
        return m_debugger != nullptr && m_debugger->TakePause(context);
    }

    void AngelBackend::MarkPausedByDebugger(as::asIScriptContext* context)
    {
        if (AngelCoroutine* coroutine = FindCoroutine(context))
            coroutine->pausedByDebugger = 1;
    }

    void AngelBackend::DebuggerContextGone(as::asIScriptContext* context)
    {
        if (m_debugger != nullptr)
            m_debugger->ContextGone(context);
    }

    bool AngelBackend::IsCoroutineWaiting(as::asIScriptContext* context)
    {
        const AngelCoroutine* coroutine = FindCoroutine(context);
        return coroutine != nullptr && coroutine->waiting != 0;
    }

    bool AngelBackend::FinishResumedCoroutine(as::asIScriptContext* context, int state)
    {
        AngelCoroutine* coroutine = FindCoroutine(context);
        if (coroutine == nullptr)
            return false;
        if (state < 0)
            return true;
        coroutine->pausedByDebugger = 0;
        if (state == as::asEXECUTION_SUSPENDED)
            return true;
        FinishCoroutineStep(context, state == as::asEXECUTION_ABORTED ? int(as::asEXECUTION_FINISHED) : state);
        return true;
    }

    void AngelBackend::ContextDestroyed(ScriptContext* owner)
    {
        if (m_debugger != nullptr)
            m_debugger->OwnerGone(owner);
        DropCoroutinesOwnedBy(owner);
    }

    void ReportCoroutineFailure(ScriptContext* owner, as::asIScriptContext* context, bool budget)
    {
        if (auto* angel = dynamic_cast<AngelContext*>(owner))
        {
            if (budget)
                angel->ReportBudget(context);
            else
                angel->ReportException(context);
            return;
        }
        const char* text = budget ? "coroutine stopped: ran past its budget" : context->GetExceptionString();
        core::Log(core::LogLevel::Error, "Script", "coroutine: {}", text != nullptr ? text : "");
    }

    core::Variant MakeDelegateVariant(as::asIScriptFunction* function)
    {
        auto* context = dynamic_cast<AngelContext*>(*core::CurrentContextSlot());
        if (context == nullptr || function == nullptr)
            return core::Variant();
        core::Ref<IScriptDelegate> delegate(core::MakeRef<AngelDelegate>(core::DefaultAllocator(), *context, function));
        return core::Variant(std::move(delegate), core::TypeInfoOf<IScriptDelegate>());
    }

    as::asIScriptObject* ScriptObjectOf(ScriptObject* object)
    {
        auto* angel = dynamic_cast<AngelObject*>(object);
        return angel != nullptr ? angel->Object() : nullptr;
    }

        core::Ref<ScriptContext> AngelBackend::CreateContext()
        {
            BindPendingTypes();
            core::Ref<AngelContext> context = core::MakeRef<AngelContext>(core::DefaultAllocator(), *this, m_contextCounter++);
            if (context.Get() == nullptr)
                return core::Ref<ScriptContext>();
            return core::Ref<ScriptContext>(context);
        }
} // namespace script::angel

namespace script
{
    using angel::AngelBackend;

    core::Ref<ScriptBackend> CreateAngelScriptBackend(core::Allocator* allocator)
    {
        core::Ref<AngelBackend> backend = core::MakeRef<AngelBackend>(allocator);
        if (backend.Get() == nullptr || !backend->IsValid())
            return core::Ref<ScriptBackend>();
        return core::Ref<ScriptBackend>(backend);
    }

    void SetAngelScriptCheckFolder(ScriptBackend& backend, core::StringView folder)
    {
        if (auto* angel = dynamic_cast<AngelBackend*>(&backend))
            angel->Guard().SetCacheFolder(angel::Str(folder));
    }

    void EndAngelScriptChecks(ScriptBackend& backend, bool said)
    {
        if (auto* angel = dynamic_cast<AngelBackend*>(&backend))
            angel->Guard().End(said);
    }

    AngelScriptCheckSteps AngelScriptChecks(ScriptBackend& backend)
    {
        AngelScriptCheckSteps steps;
        if (auto* angel = dynamic_cast<AngelBackend*>(&backend))
        {
            // Answered first: a step is never seen answered before it was asked.
            steps.answered = angel->Guard().StepsAnswered();
            steps.asked = angel->Guard().StepsAsked();
        }
        return steps;
    }

    void RegisterAngelScriptBackend(core::StringView checkFolder)
    {
        ScriptBackendInfo info;
        info.language = core::WideString("angelscript");
        info.displayName = core::WideString("AngelScript");
        info.extensions.PushBack(core::WideString("as"));
        info.factory = [folder = angel::Str(checkFolder)](core::Allocator* allocator) {
            core::Ref<ScriptBackend> backend = CreateAngelScriptBackend(allocator);
            if (backend && !folder.empty())
                SetAngelScriptCheckFolder(*backend, core::StringView(folder.data(), folder.size()));
            return backend;
        };
        ScriptBackendRegistry::Register(std::move(info));
    }
} // namespace script
