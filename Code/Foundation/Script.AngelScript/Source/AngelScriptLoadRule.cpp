// The load rule on floats the compiler converts to integers: read from the compiled functions. A
// conversion's value is followed through the function's variables, the stack and the value
// register to what takes it: an engine function or method of the binding (a property's set
// accessor included), a call through a function handle (it may be bound to one), an engine global
// or a member of an engine type written in place. The script's own functions and members never
// count, whatever they are named; comments are not in the compiled code.

#include "AngelScriptInternal.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace script::angel
{
    namespace
    {
        constexpr int kPointerWords = AS_PTR_SIZE;

        // What a variable, a stack word or the value register holds as far as the rule cares:
        // the float-to-integer conversion its value came from (-1 for none) and whether it is a
        // constant of the compiled code.
        struct Value
        {
            i32 conversion = -1;
            bool constant = false;
        };

        Value Merge(Value a, Value b) { return Value{a.conversion >= 0 ? a.conversion : b.conversion, a.constant || b.constant}; }

        bool IsIntegerTypeId(int typeId) { return typeId >= as::asTYPEID_INT8 && typeId <= as::asTYPEID_UINT64; }

        // The binding's functions carry their record; the add-ons (array, string, math) do not.
        bool IsEngineSurface(const as::asIScriptFunction* function)
        {
            return function != nullptr && function->GetFuncType() == as::asFUNC_SYSTEM && function->GetAuxiliary() != nullptr;
        }

        // Where the engine's integers sit in memory: its global properties, and per registered
        // type the offsets of its integer members.
        class EngineIntegers
        {
        public:
            explicit EngineIntegers(as::asIScriptEngine* engine) : m_engine(engine)
            {
                for (asUINT p = 0; p < engine->GetGlobalPropertyCount(); ++p)
                {
                    int typeId = 0;
                    void* address = nullptr;
                    if (engine->GetGlobalPropertyByIndex(p, nullptr, nullptr, &typeId, nullptr, nullptr, &address) >= 0 &&
                        IsIntegerTypeId(typeId) && address != nullptr)
                        m_globals.insert(address);
                }
            }
            bool IsGlobal(const void* address) const { return m_globals.count(address) != 0; }
            bool IsMember(int typeId, int offset)
            {
                const auto known = m_members.find(typeId);
                const std::vector<int>& offsets = known != m_members.end() ? known->second : Members(typeId);
                return std::find(offsets.begin(), offsets.end(), offset) != offsets.end();
            }

        private:
            const std::vector<int>& Members(int typeId)
            {
                std::vector<int>& offsets = m_members[typeId];
                const as::asITypeInfo* type = m_engine->GetTypeInfoById(typeId);
                // A script class's members are the script's own.
                if (type == nullptr || type->GetModule() != nullptr || (type->GetFlags() & as::asOBJ_SCRIPT_OBJECT) != 0)
                    return offsets;
                for (asUINT p = 0; p < type->GetPropertyCount(); ++p)
                {
                    int memberType = 0;
                    int offset = 0;
                    if (type->GetProperty(p, nullptr, &memberType, nullptr, nullptr, &offset) >= 0 && IsIntegerTypeId(memberType))
                        offsets.push_back(offset);
                }
                return offsets;
            }

            as::asIScriptEngine* m_engine;
            std::unordered_set<const void*> m_globals;
            std::unordered_map<int, std::vector<int>> m_members;
        };

        // What one compiled function does with the conversions in it.
        struct FunctionFacts
        {
            as::asIScriptFunction* function = nullptr;
            // Per conversion instruction, in the order of the code: whether its value reached an
            // engine integer.
            std::vector<u8> fedEngine;
            // Per conversion, the statement it is in: the line cues (SUSPEND) before it.
            std::vector<u32> statement;
            u32 statements = 0;
            // Whether a constant of the code reached one.
            bool constantFedEngine = false;
            // An instruction the walk does not know: every conversion in the function counts.
            bool unreadable = false;
            // The first and last rows with code, once found (first 0 until then).
            int first = 0;
            int last = 0;
        };

        bool IsModuleScript(const as::asIScriptFunction* function, const as::asIScriptModule* module)
        {
            return function != nullptr && function->GetFuncType() == as::asFUNC_SCRIPT && function->GetModule() == module;
        }

        template <class T>
        T Operand(const asDWORD* instruction, usize dword)
        {
            T value{};
            std::memcpy(&value, instruction + dword, sizeof(T));
            return value;
        }

        // One pass over the function's code, in order. Values are followed within a statement on
        // the stack and across statements in variables (a local holding a converted value carries
        // it on); the script functions the code names (lambdas among them) are added to `more`.
        void Walk(as::asIScriptFunction* function, const as::asIScriptModule* module, EngineIntegers& integers,
                  FunctionFacts& facts, std::vector<as::asIScriptFunction*>& more)
        {
            as::asIScriptEngine* engine = function->GetEngine();
            asUINT length = 0;
            const asDWORD* code = function->GetByteCode(&length);
            if (code == nullptr)
                return;
            std::unordered_map<short, Value> variables;
            struct Word
            {
                Value value;
                // The word is the address of an engine integer (a global, an engine type's member).
                bool engineInteger = false;
            };
            std::vector<Word> stack;
            Value registerValue;
            bool registerEngineInteger = false;

            auto read = [&](short offset) {
                const auto found = variables.find(offset);
                return found == variables.end() ? Value{} : found->second;
            };
            auto push = [&](Value value, int words, bool engineInteger = false) {
                for (int w = 0; w < words; ++w)
                    stack.push_back(Word{value, engineInteger});
            };
            auto pop = [&](int words) {
                for (int w = 0; w < words && !stack.empty(); ++w)
                    stack.pop_back();
            };
            auto feed = [&](Value value) {
                if (value.conversion >= 0)
                    facts.fedEngine[usize(value.conversion)] = 1;
                facts.constantFedEngine = facts.constantFedEngine || value.constant;
            };
            // A call takes what the statement pushed for it.
            auto call = [&](bool engineTakes) {
                if (engineTakes)
                    for (const Word& word : stack)
                        feed(word.value);
                stack.clear();
                registerValue = Value{};
                registerEngineInteger = false;
            };
            auto convert = [&](short offset) {
                variables[offset] = Value{i32(facts.fedEngine.size()), false};
                facts.fedEngine.push_back(0);
                facts.statement.push_back(facts.statements);
            };
            auto note = [&](as::asIScriptFunction* callee) {
                if (IsModuleScript(callee, module))
                    more.push_back(callee);
            };

            for (asUINT at = 0; at < length;)
            {
                const asDWORD* instruction = code + at;
                const as::asBYTE op = *reinterpret_cast<const as::asBYTE*>(instruction);
                if (op >= as::asBC_MAXBYTECODE)
                {
                    facts.unreadable = true;
                    return;
                }
                const as::asSBCInfo& info = as::asBCInfo[op];
                const int size = as::asBCTypeSize[info.type];
                if (size <= 0 || u64(at) + u64(size) > u64(length))
                {
                    facts.unreadable = true;
                    return;
                }
                at += asUINT(size);
                // The word arguments: the first in the instruction's own dword, the next two in the
                // dword after it (when the instruction has one).
                const short a0 = asBC_SWORDARG0(instruction);
                const short a1 = size >= 2 ? asBC_SWORDARG1(instruction) : short(0);
                const short a2 = size >= 2 ? asBC_SWORDARG2(instruction) : short(0);
                switch (op)
                {
                // Floats to integers: a fresh converted value.
                case as::asBC_fTOi:
                case as::asBC_fTOu:
                case as::asBC_dTOi64:
                case as::asBC_dTOu64:
                case as::asBC_dTOi:
                case as::asBC_dTOu:
                case as::asBC_fTOi64:
                case as::asBC_fTOu64:
                    convert(a0);
                    break;
                // Integers to floats: the value is a number again.
                case as::asBC_iTOf:
                case as::asBC_uTOf:
                case as::asBC_i64TOd:
                case as::asBC_u64TOd:
                case as::asBC_iTOd:
                case as::asBC_uTOd:
                case as::asBC_i64TOf:
                case as::asBC_u64TOf:
                case as::asBC_fTOd:
                case as::asBC_dTOf:
                    variables[a0] = Value{};
                    break;
                case as::asBC_PshV4:
                    push(read(a0), 1);
                    break;
                case as::asBC_PshV8:
                    push(read(a0), 2);
                    break;
                // The address of a variable (a reference argument) carries its value.
                case as::asBC_PSF:
                case as::asBC_VAR:
                    push(read(a0), kPointerWords);
                    break;
                case as::asBC_PshC4:
                    push(Value{-1, true}, 1);
                    break;
                case as::asBC_PshC8:
                    push(Value{-1, true}, 2);
                    break;
                case as::asBC_SetV1:
                case as::asBC_SetV2:
                case as::asBC_SetV4:
                case as::asBC_SetV8:
                    variables[a0] = Value{-1, true};
                    break;
                case as::asBC_CpyVtoV4:
                case as::asBC_CpyVtoV8:
                    variables[a0] = read(a1);
                    break;
                case as::asBC_CpyVtoR4:
                case as::asBC_CpyVtoR8:
                    registerValue = read(a0);
                    break;
                case as::asBC_CpyRtoV4:
                case as::asBC_CpyRtoV8:
                    variables[a0] = registerValue;
                    break;
                case as::asBC_PGA:
                    push(Value{}, kPointerWords, integers.IsGlobal(Operand<void*>(instruction, 1)));
                    break;
                case as::asBC_ADDSi:
                    if (!stack.empty())
                    {
                        const bool member = integers.IsMember(Operand<int>(instruction, 1), a0);
                        for (usize w = 0; w < usize(kPointerWords) && w < stack.size(); ++w)
                            stack[stack.size() - 1 - w].engineInteger = member;
                    }
                    break;
                case as::asBC_PopRPtr:
                    registerEngineInteger = !stack.empty() && stack.back().engineInteger;
                    pop(kPointerWords);
                    break;
                case as::asBC_LoadRObjR:
                case as::asBC_LoadVObjR:
                    registerEngineInteger = integers.IsMember(Operand<int>(instruction, 2), a1);
                    break;
                case as::asBC_LDG:
                    registerEngineInteger = integers.IsGlobal(Operand<void*>(instruction, 1));
                    break;
                case as::asBC_LoadThisR:
                case as::asBC_LDV:
                    registerEngineInteger = false;
                    break;
                case as::asBC_WRTV1:
                case as::asBC_WRTV2:
                case as::asBC_WRTV4:
                case as::asBC_WRTV8:
                    if (registerEngineInteger)
                        feed(read(a0));
                    break;
                case as::asBC_CpyVtoG4:
                    if (integers.IsGlobal(Operand<void*>(instruction, 1)))
                        feed(read(a0));
                    break;
                case as::asBC_SwapPtr:
                    if (stack.size() >= usize(2 * kPointerWords))
                        for (usize w = 0; w < usize(kPointerWords); ++w)
                            std::swap(stack[stack.size() - 1 - w], stack[stack.size() - 1 - kPointerWords - w]);
                    break;
                case as::asBC_FuncPtr:
                    note(reinterpret_cast<as::asIScriptFunction*>(Operand<as::asPWORD>(instruction, 1)));
                    push(Value{}, kPointerWords);
                    break;
                case as::asBC_CALL:
                case as::asBC_CALLINTF:
                    note(engine->GetFunctionById(Operand<int>(instruction, 1)));
                    call(false);
                    break;
                case as::asBC_CALLSYS:
                case as::asBC_Thiscall1:
                    call(IsEngineSurface(engine->GetFunctionById(Operand<int>(instruction, 1))));
                    break;
                case as::asBC_ALLOC:
                {
                    as::asIScriptFunction* constructor = engine->GetFunctionById(Operand<int>(instruction, 1 + kPointerWords));
                    note(constructor);
                    call(IsEngineSurface(constructor));
                    break;
                }
                // Through a function handle: bound to an engine method or not, it cannot be told here.
                case as::asBC_CallPtr:
                    call(true);
                    break;
                // A statement starts with nothing on the stack.
                case as::asBC_SUSPEND:
                    stack.clear();
                    ++facts.statements;
                    break;
                default:
                    switch (info.type)
                    {
                    case as::asBCTYPE_wW_rW_rW_ARG:
                        variables[a0] = Merge(read(a1), read(a2));
                        break;
                    case as::asBCTYPE_wW_rW_ARG:
                    case as::asBCTYPE_wW_rW_DW_ARG:
                        variables[a0] = read(a1);
                        break;
                    case as::asBCTYPE_wW_ARG:
                    case as::asBCTYPE_wW_DW_ARG:
                    case as::asBCTYPE_wW_QW_ARG:
                    case as::asBCTYPE_wW_W_ARG:
                        variables[a0] = Value{};
                        break;
                    default:
                        break;
                    }
                    if (info.stackInc == 0xFFFF)
                        call(false);
                    else if (info.stackInc > 0)
                        push(Value{}, info.stackInc);
                    else if (info.stackInc < 0)
                        pop(-info.stackInc);
                    break;
                }
            }
        }

        // Whether the function has code at the row; its first and last rows with code around it.
        bool RowsWithCode(const as::asIScriptFunction* function, int row, int& first, int& last)
        {
            auto inside = [&](int r) { return function->FindNextLineWithCode(r) >= 0; };
            if (row < 1 || !inside(row))
                return false;
            // Inside from the first row to the last one: both found by halving.
            int low = 1, high = row;
            while (low < high)
            {
                const int middle = low + (high - low) / 2;
                if (inside(middle))
                    high = middle;
                else
                    low = middle + 1;
            }
            first = low;
            low = row;
            high = 1 << 20;
            while (low < high)
            {
                const int middle = low + (high - low + 1) / 2;
                if (inside(middle))
                    low = middle;
                else
                    high = middle - 1;
            }
            last = low;
            return true;
        }
        // The rows of the function's statements in the order of its code, one per line cue; false
        // when they cannot be told apart that way (two statements on a row, a loop's own cue, a
        // statement placed out of order), and the caller goes by the whole function.
        bool StatementRows(const FunctionFacts& facts, int first, int last, std::vector<int>& rows)
        {
            auto* function = facts.function;
            rows.clear();
            for (int row = first; row >= first && row <= last && rows.size() <= usize(facts.statements) + 1;)
            {
                rows.push_back(row);
                const int next = function->FindNextLineWithCode(row + 1);
                if (next <= row)
                    break;
                row = next;
            }
            // The declaration's own row comes first, without a cue of its own.
            if (rows.size() == usize(facts.statements) + 1)
                rows.erase(rows.begin());
            return rows.size() == facts.statements && facts.statements > 0;
        }

        // Marks the warnings whose conversion may be one that fed an engine integer. The compiler
        // warns as it emits an implicit conversion, so the warned conversions are the group's
        // conversions in order with the written-out ones (int(x)) left among them: the i-th
        // warning is one of conversions i to i + written.
        void MarkGroup(const std::vector<usize>& warned, const std::vector<u8>& fed, std::vector<u8>& refused)
        {
            const bool anyFed = std::find(fed.begin(), fed.end(), u8(1)) != fed.end();
            if (!anyFed)
                return;
            if (warned.size() > fed.size())
            {
                for (usize w : warned)
                    refused[w] = 1;
                return;
            }
            const usize written = fed.size() - warned.size();
            for (usize i = 0; i < warned.size(); ++i)
                for (usize c = i; c <= i + written; ++c)
                    if (fed[c] != 0)
                        refused[warned[i]] = 1;
        }
    } // namespace

    std::vector<u8> FindEngineBoundConversions(as::asIScriptEngine* engine, as::asIScriptModule* module,
                                               const std::vector<ConversionWarning>& warnings)
    {
        std::vector<u8> refused(warnings.size(), 0);
        if (engine == nullptr || module == nullptr || warnings.empty())
            return refused;
        // Every compiled function of the module: its functions, its classes' methods, constructors
        // and factories, and the script functions their code names.
        std::vector<as::asIScriptFunction*> pending;
        for (asUINT f = 0; f < module->GetFunctionCount(); ++f)
            pending.push_back(module->GetFunctionByIndex(f));
        for (asUINT t = 0; t < module->GetObjectTypeCount(); ++t)
        {
            as::asITypeInfo* type = module->GetObjectTypeByIndex(t);
            for (asUINT m = 0; m < type->GetMethodCount(); ++m)
                pending.push_back(type->GetMethodByIndex(m, false));
            for (asUINT b = 0; b < type->GetBehaviourCount(); ++b)
                pending.push_back(type->GetBehaviourByIndex(b, nullptr));
            for (asUINT f = 0; f < type->GetFactoryCount(); ++f)
                pending.push_back(type->GetFactoryByIndex(f));
        }
        EngineIntegers integers(engine);
        std::vector<FunctionFacts> facts;
        std::unordered_set<const as::asIScriptFunction*> seen;
        while (!pending.empty())
        {
            as::asIScriptFunction* function = pending.back();
            pending.pop_back();
            if (!IsModuleScript(function, module) || !seen.insert(function).second)
                continue;
            FunctionFacts walked;
            walked.function = function;
            Walk(function, module, integers, walked, pending);
            facts.push_back(std::move(walked));
        }

        // Each warning belongs to the innermost function with code around its row (a lambda's
        // rows lie inside its outer function's).
        std::vector<std::vector<usize>> byFunction(facts.size());
        for (usize w = 0; w < warnings.size(); ++w)
        {
            usize best = facts.size();
            int bestSpan = 0;
            for (usize f = 0; f < facts.size(); ++f)
            {
                FunctionFacts& candidate = facts[f];
                const char* section = candidate.function->GetScriptSectionName();
                const int row = warnings[w].row;
                if (section == nullptr || warnings[w].section != section || row < 1 || candidate.function->FindNextLineWithCode(row) < 0)
                    continue;
                // Found once per function, from the first row inside it.
                if (candidate.first == 0 && !RowsWithCode(candidate.function, row, candidate.first, candidate.last))
                    continue;
                if (best == facts.size() || candidate.last - candidate.first < bestSpan)
                {
                    best = f;
                    bestSpan = candidate.last - candidate.first;
                }
            }
            if (best < facts.size())
                byFunction[best].push_back(w);
        }

        for (usize f = 0; f < facts.size(); ++f)
        {
            const FunctionFacts& function = facts[f];
            std::vector<usize> variable;
            for (usize w : byFunction[f])
            {
                if (!warnings[w].constant)
                    variable.push_back(w);
                else if (!warnings[w].plainLiteral && (function.constantFedEngine || function.unreadable))
                    refused[w] = 1;
            }
            if (variable.empty())
                continue;
            if (function.unreadable)
            {
                for (usize w : variable)
                    refused[w] = 1;
                continue;
            }
            std::vector<u8> byWhole(refused.size(), 0);
            MarkGroup(variable, function.fedEngine, byWhole);
            bool any = false;
            for (usize w : variable)
                any = any || byWhole[w] != 0;
            if (!any)
                continue;
            // Told apart by statement where the line cues allow it, else by the whole function.
            std::vector<int> rows;
            const bool rowsKnown = StatementRows(function, function.first, function.last, rows);
            if (rowsKnown)
            {
                std::vector<std::vector<usize>> warned(rows.size());
                std::vector<std::vector<u8>> fed(rows.size());
                for (usize w : variable)
                {
                    const usize at = usize(std::upper_bound(rows.begin(), rows.end(), warnings[w].row) - rows.begin());
                    warned[at > 0 ? at - 1 : 0].push_back(w);
                }
                bool placed = true;
                for (usize c = 0; c < function.fedEngine.size(); ++c)
                {
                    if (function.statement[c] == 0 || function.statement[c] > rows.size())
                    {
                        placed = false;
                        break;
                    }
                    fed[function.statement[c] - 1].push_back(function.fedEngine[c]);
                }
                if (placed)
                {
                    for (usize r = 0; r < rows.size(); ++r)
                        MarkGroup(warned[r], fed[r], refused);
                    continue;
                }
            }
            for (usize w : variable)
                refused[w] = byWhole[w];
        }
        return refused;
    }
} // namespace script::angel
