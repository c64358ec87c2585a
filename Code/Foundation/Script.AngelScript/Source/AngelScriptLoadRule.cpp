// The load rule on floats the compiler converts to integers: read from the compiled functions. A
// conversion's value is followed within its statement (its line cue), through the temporaries,
// the stack and the value register, to what takes it there: an engine function or method of the
// binding (a property's set accessor included), a call through a function handle (it may be bound
// to one), an engine global or a member of an engine type written in place. What the script
// keeps in its own variables, members, arrays or returns is its own, and the engine's integer
// entry points answer any integer that reaches them later as their setters do. The script's own
// functions and members never count, whatever they are named; comments are not in the compiled
// code.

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
            // Per line cue (statement), whether it is a loop's own (no statement of the text
            // starts there: another cue follows at once).
            std::vector<u8> loopCue;
            // The statements a loop's code spans (from the cue at or before the first place a
            // backward jump reaches to the one holding the last such jump), 0 for none.
            u32 loopFirst = 0;
            u32 loopLast = 0;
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
            // The places of the line cues, and each backward jump as {target, place}.
            std::vector<asUINT> suspends;
            std::vector<std::pair<asUINT, asUINT>> backward;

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
                // A statement starts with nothing on the stack, and what the script keeps in its
                // variables from earlier statements is its own.
                case as::asBC_SUSPEND:
                    stack.clear();
                    variables.clear();
                    registerValue = Value{};
                    registerEngineInteger = false;
                    ++facts.statements;
                    facts.loopCue.push_back(at < length && *reinterpret_cast<const as::asBYTE*>(code + at) == as::asBC_SUSPEND);
                    suspends.push_back(at - asUINT(size));
                    break;
                case as::asBC_JMP:
                case as::asBC_JZ:
                case as::asBC_JNZ:
                case as::asBC_JS:
                case as::asBC_JNS:
                case as::asBC_JP:
                case as::asBC_JNP:
                case as::asBC_JLowZ:
                case as::asBC_JLowNZ:
                {
                    const i64 target = i64(at) + i64(Operand<int>(instruction, 1));
                    if (target < i64(at - asUINT(size)))
                        backward.emplace_back(asUINT(target), at - asUINT(size));
                    break;
                }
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
            // The statements the loops span: the cue at or before the place each backward jump
            // reaches, to the one holding the jump (a cue's statement counts the cues up to it).
            auto statementAt = [&](asUINT place) {
                return u32(std::upper_bound(suspends.begin(), suspends.end(), place) - suspends.begin());
            };
            for (const auto& [target, place] : backward)
            {
                const u32 first = std::max(statementAt(target), u32(1));
                facts.loopFirst = facts.loopFirst == 0 ? first : std::min(facts.loopFirst, first);
                facts.loopLast = std::max(facts.loopLast, statementAt(place));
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
        // The function's statements in groups whose rows are known: per statement (1-based), its
        // group; per group, its first and last row. Without loops each statement has a row of
        // its own, in the order of the code (one line cue per row). A loop's code is not in the
        // order of the text (a for loop's condition and step follow its body), so the statements
        // before the loops take the first rows one by one, those after them the last rows, and
        // the loops' statements go together with the one before and the one after them, over the
        // rows between. False when the rows cannot be told apart so (two statements on a row).
        struct StatementGroups
        {
            std::vector<u32> of;
            std::vector<std::pair<int, int>> rows;
        };
        bool GroupStatements(const FunctionFacts& facts, StatementGroups& groups)
        {
            std::vector<int> rows;
            for (int row = facts.first; row >= facts.first && row <= facts.last;)
            {
                rows.push_back(row);
                const int next = facts.function->FindNextLineWithCode(row + 1);
                if (next <= row)
                    break;
                row = next;
            }
            std::vector<u32> head, middle, tail;
            for (u32 k = 1; k <= facts.statements; ++k)
            {
                const bool inLoop = facts.loopFirst != 0 && k >= facts.loopFirst && k <= facts.loopLast;
                if (inLoop)
                    middle.push_back(k);
                else if (facts.loopCue[k - 1] == 0)
                    (facts.loopFirst != 0 && k > facts.loopLast ? tail : head).push_back(k);
            }
            groups.of.assign(facts.statements + 1, u32(-1));
            groups.rows.clear();
            auto add = [&](u32 statement, int first, int last) {
                groups.of[statement] = u32(groups.rows.size());
                groups.rows.emplace_back(first, last);
            };
            if (middle.empty())
            {
                // The declaration's own row comes first, without a cue of its own.
                if (rows.size() == head.size() + 1)
                    rows.erase(rows.begin());
                if (rows.size() != head.size() || head.empty())
                    return false;
                for (usize i = 0; i < head.size(); ++i)
                    add(head[i], rows[i], rows[i]);
                return true;
            }
            const usize h = head.size(), t = tail.size(), k = rows.size();
            // The statement before the loops and the one after them may share the loops' rows.
            if (k == 0 || h > k || t > k || h + t > k + 1)
                return false;
            for (usize i = 0; i + 1 < h; ++i)
                add(head[i], rows[i], rows[i]);
            for (usize j = 0; j + 1 < t; ++j)
                add(tail[t - 1 - j], rows[k - 1 - j], rows[k - 1 - j]);
            const u32 loops = u32(groups.rows.size());
            groups.rows.emplace_back(h > 0 ? rows[h - 1] : rows[0], t > 0 ? rows[k - t] : rows[k - 1]);
            if (h > 0)
                groups.of[head[h - 1]] = loops;
            if (t > 0)
                groups.of[tail[0]] = loops;
            for (u32 statement : middle)
                groups.of[statement] = loops;
            return true;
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
            // Told apart by the rows of the statements where the line cues allow it, else by the
            // whole function.
            StatementGroups groups;
            if (GroupStatements(function, groups))
            {
                std::vector<std::vector<usize>> warned(groups.rows.size());
                std::vector<std::vector<u8>> fed(groups.rows.size());
                bool placed = true;
                for (usize w : variable)
                {
                    // A loops' group takes a row only where no statement of its own has it.
                    usize at = groups.rows.size();
                    for (usize g = 0; g < groups.rows.size(); ++g)
                    {
                        const auto [first, last] = groups.rows[g];
                        if (warnings[w].row >= first && warnings[w].row <= last && (at == groups.rows.size() || first == last))
                            at = g;
                    }
                    placed = placed && at < groups.rows.size();
                    if (at < groups.rows.size())
                        warned[at].push_back(w);
                }
                for (usize c = 0; placed && c < function.fedEngine.size(); ++c)
                {
                    const u32 statement = function.statement[c];
                    placed = statement >= 1 && statement < groups.of.size() && groups.of[statement] < groups.rows.size();
                    if (placed)
                        fed[groups.of[statement]].push_back(function.fedEngine[c]);
                }
                if (placed)
                {
                    for (usize g = 0; g < groups.rows.size(); ++g)
                        MarkGroup(warned[g], fed[g], refused);
                    continue;
                }
            }
            for (usize w : variable)
                refused[w] = byWhole[w];
        }
        return refused;
    }
} // namespace script::angel
