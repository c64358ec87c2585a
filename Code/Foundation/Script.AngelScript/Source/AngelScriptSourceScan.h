#pragma once
// The scans of AngelScript sources run before the library's compiler sees them, shared by the
// backend and the compile check's child (which runs them under its processor-time limit).

#include "Core/Containers/Span.h"
#include "Core/Text/String.h"

#include <angelscript.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace script::angel
{
    namespace as = AngelScript;

    // Source scanning shared by the checks run before the library's compiler: the index past a
    // comment starting at i (i when none starts there), and past the string literal starting at i
    // (its quote); both count the newlines they pass.
    usize SkipComment(const char* text, usize size, usize i, i32& line);
    usize SkipLiteral(const char* text, usize size, usize i, i32& line);

    // What the source checks know of the names the engine registered: per name of a function or
    // method, whether every one of that name returns nothing, and whether every one returns a
    // number, a bool or an enum value; per name of a property of a type or a global one, whether
    // every one of that name holds such a value.
    struct EngineNames
    {
        std::unordered_map<std::string, bool> voidOnly;
        std::unordered_map<std::string, bool> primitiveResults;
        std::unordered_map<std::string, bool> primitiveOnly;
        // Per name of a property: whether every one of that name holds a float or a double.
        std::unordered_map<std::string, bool> floatingOnly;
        // Per name of a function or method: per parameter, whether every one of that name takes an
        // integer there.
        std::unordered_map<std::string, std::vector<bool>> integerParameters;
        // The names of the registered function types.
        std::unordered_set<std::string> funcdefs;
    };

    // Notes a function's parameters (true for an integer one) under its name, keeping per
    // parameter whether every function noted so far takes an integer there.
    void MergeIntegerParameters(std::unordered_map<std::string, std::vector<bool>>& names, const std::string& name,
                                const std::vector<bool>& integers);

    // The first shape in the sources that the library's compiler stops the process on or leaks (a
    // string literal, `true`/`false` or a call of a function that returns nothing as an operand of
    // a bitwise operator, a primitive operand of `is`, `null` as the operand of a sign, an
    // increment, an assignment, a member or an index, a choice between `null` and a primitive
    // value, a choice between floats passed for an integer parameter, `++` or `--` after a function
    // handle, a constructor marked `final`
    // or `override`, a property accessor without a body outside an interface, `+` after the `&` of
    // a parameter's type, a second destructor), as the message to report, or null. Where: section,
    // line.
    const char* FindCompilerStopFault(core::Span<const core::StringView> sources, const EngineNames& names, usize& section,
                                      i32& line);

    // A source's first identifier past 96 characters, declaration past 900 or class without a name
    // after its modifiers: where (line) and the message; the message is null when none was found.
    struct SourceShapeFault
    {
        i32 line = 0;
        const char* message = nullptr;
    };
    bool FindSourceShapeFault(core::StringView source, SourceShapeFault& fault);

    // What the scans know of the names the engine registered, read from the engine. The engine's
    // own surface is what was registered with an auxiliary record (none in the checker, whose
    // scans do not look at it).
    EngineNames ReadEngineNames(as::asIScriptEngine* engine);

    // The first fault of either scan over the sections (shapes first, section by section): its
    // section, line and message; false when the sources hold none.
    struct ScanFault
    {
        usize section = 0;
        i32 line = 0;
        const char* message = nullptr;
    };
    bool FindScanFault(core::Span<const core::StringView> sources, const EngineNames& names, ScanFault& fault);
} // namespace script::angel
