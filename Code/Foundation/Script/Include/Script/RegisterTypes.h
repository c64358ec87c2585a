#pragma once
// The rules every script backend applies when it exposes reflected types, so that all languages
// present the same names: the script-facing name of a type (its "scriptName" attribute) and of a
// method (its overloaded name), the identifier rule, the two uniqueness checks run before a surface
// is bound, the ordered list of types derived from a base, and the types a script surface reaches.
// Free functions over the type registry's records; no state of their own.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/RTTI/TypeInfo.h"
#include "Core/Reflection/Variant.h"
#include "Core/Text/String.h"

namespace script
{
    // The first "scriptName" attribute's non-empty text (a const char* or an engine string), else
    // the reflected name.
    const char* ScriptNameOf(const core::TypeInfo& type);
    // Non-empty, an ASCII letter or '_' first, then letters, digits and '_'.
    bool IsScriptIdentifier(const char* text);
    // The first attribute of that name, or null.
    const core::Variant* FindAttribute(const core::TypeInfo& type, const char* name);
    // The attribute's text when it holds one, else the fallback.
    core::StringView AttributeText(const core::TypeInfo& type, const char* name, core::StringView fallback);
    // The first script name two entries share, or null (null entries and names that are no
    // script identifier skipped: those types are never bound).
    const char* FirstDuplicateTypeName(core::Span<const core::TypeInfo* const> types);
    // The first script-facing method name two methods of the type share with the same static-ness
    // and parameter count, or null.
    const char* FirstDuplicateMethodName(const core::TypeInfo& type);
    // Report a collision with an Error line and the assertion hook.
    void ValidateScriptTypeNames(core::Span<const core::TypeInfo* const> types);
    void ValidateScriptMethodNames(core::Span<const core::TypeInfo* const> types);
    // Every registered type with base among its ancestors, sorted by category, then display name.
    void CollectDerivedTypes(const core::TypeInfo* base, core::Array<const core::TypeInfo*>& out);
    // The derived type whose display name is the name, else whose reflected name is; null.
    const core::TypeInfo* FindDerivedTypeByDisplayName(const core::TypeInfo* base, core::StringView name);
    // The types of a script surface within seeds: roots (types with a constructor or a static
    // method), the registered facade types, then what their members reach (an array of a base
    // brings the seeds derived from it). Reads the seeds, not the type registry.
    void CollectReachableTypes(core::Span<const core::TypeInfo* const> seeds, core::Array<const core::TypeInfo*>& out);
} // namespace script
