/*
 * Decides which reflected types scripts get to see and under which names. Attribute lookups supply
 * script names, categories and display names; the duplicate checks search a list of types for
 * names that would clash once bound. CollectReachableTypes starts from types a script can reach
 * directly and follows method signatures and properties outward, while the derived-type helpers
 * list a base's descendants in a fixed order for lookup.
 */
#include "Script/RegisterTypes.h"

#include "ScriptFacades/Facades.h"

#include "Core/Assert.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"

#include <cstring>

namespace script
{
    namespace
    {
        // Two null pointers count as equal, and one null against a text does not.
        bool SameText(const char* a, const char* b) { return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0); }

        // An overload is known to scripts by its overloadedName; a null or empty one falls back to
        // the plain method name.
        const char* MethodScriptName(const core::MethodInfo& method)
        {
            return method.overloadedName != nullptr && method.overloadedName[0] != '\0' ? method.overloadedName : method.name;
        }

        // Bytes as unsigned, the shorter of two equal prefixes first.
        int CompareText(core::StringView a, core::StringView b)
        {
            // "ab" and "abc" agree over the common two bytes, so the length decides and "ab" comes
            // first. Comparing as u8 keeps bytes above 127 after ASCII whether or not char is
            // signed.
            const usize common = a.Size() < b.Size() ? a.Size() : b.Size();
            for (usize i = 0; i < common; ++i)
            {
                const u8 x = static_cast<u8>(a[i]), y = static_cast<u8>(b[i]);
                if (x != y)
                    return x < y ? -1 : 1;
            }
            return a.Size() == b.Size() ? 0 : (a.Size() < b.Size() ? -1 : 1);
        }

        // A type without a category sorts under the empty text and so before those with one.
        // Within a category the class name stands in for a missing display name.
        bool OrdersBefore(const core::TypeInfo& a, const core::TypeInfo& b)
        {
            const int category = CompareText(AttributeText(a, "category", ""), AttributeText(b, "category", ""));
            if (category != 0)
                return category < 0;
            return CompareText(AttributeText(a, "displayName", a.name), AttributeText(b, "displayName", b.name)) < 0;
        }

        // Enums, containers and types with no constructor, property or method are turned away,
        // since they would give a script nothing to call or read.
        bool Bindable(const core::TypeInfo* type)
        {
            return type != nullptr && type->name != nullptr && type->enumValueCount == 0 && type->elements == nullptr &&
                   (type->constructorCount > 0 || type->propertyCount > 0 || type->methodCount > 0);
        }
    } // namespace

    // Returns the first match, or null. The pointer leads into the type's own attribute table, so
    // it is valid as long as that table is.
    const core::Variant* FindAttribute(const core::TypeInfo& type, const char* name)
    {
        for (u32 i = 0; i < type.attributeCount; ++i)
        {
            if (SameText(type.attributes[i].name, name))
                return &type.attributes[i].value;
        }
        return nullptr;
    }

    // Accepts the attribute as either kind of string. Another value type counts as absent and
    // gives the fallback. The result is a view and owns nothing, so the attribute or the fallback
    // text must outlive it.
    core::StringView AttributeText(const core::TypeInfo& type, const char* name, core::StringView fallback)
    {
        const core::Variant* value = FindAttribute(type, name);
        if (value == nullptr)
            return fallback;
        if (const core::WideString* text = value->TryGet<core::WideString>())
            return text->View();
        if (const char* const* text = value->TryGet<const char*>())
            return core::StringView(*text);
        return fallback;
    }

    // An empty alias is ignored rather than binding the type under no name, and so is an alias
    // that is not a string; both end at type.name.
    const char* ScriptNameOf(const core::TypeInfo& type)
    {
        const core::Variant* alias = FindAttribute(type, "scriptName");
        if (alias != nullptr)
        {
            if (const char* const* text = alias->TryGet<const char*>())
            {
                if (*text != nullptr && (*text)[0] != '\0')
                    return *text;
            }
            else if (const core::WideString* text = alias->TryGet<core::WideString>())
            {
                if (!text->IsEmpty())
                    return text->CStr();
            }
        }
        return type.name;
    }

    // Letters here are ASCII letters and the underscore, with digits allowed after the first
    // character: "Vec3" passes, while "3d", an empty text and null fail.
    bool IsScriptIdentifier(const char* text)
    {
        if (text == nullptr || text[0] == '\0')
            return false;
        auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
        if (!letter(text[0]))
            return false;
        for (const char* c = text + 1; *c != '\0'; ++c)
        {
            if (!letter(*c) && !(*c >= '0' && *c <= '9'))
                return false;
        }
        return true;
    }

    const char* FirstDuplicateTypeName(core::Span<const core::TypeInfo* const> types)
    {
        for (usize i = 0; i < types.Size(); ++i)
        {
            // A record whose name is no identifier (the anonymous one-byte codes, "<value>") is
            // never bound, so it cannot collide.
            if (types[i] == nullptr || !IsScriptIdentifier(ScriptNameOf(*types[i])))
                continue;
            const char* first = ScriptNameOf(*types[i]);
            // Each type is compared only with those after it, so a pair is tested once. Names are
            // compared, not records, which means the same record listed twice is also reported.
            for (usize j = i + 1; j < types.Size(); ++j)
            {
                if (types[j] != nullptr && SameText(first, ScriptNameOf(*types[j])))
                    return first;
            }
        }
        return nullptr;
    }

    const char* FirstDuplicateMethodName(const core::TypeInfo& type)
    {
        for (u32 i = 0; i < type.methodCount; ++i)
        {
            const core::MethodInfo& a = type.methods[i];
            for (u32 j = i + 1; j < type.methodCount; ++j)
            {
                const core::MethodInfo& b = type.methods[j];
                // Two methods clash only if they share the script name, the number of parameters
                // and being static or not. Move(x) and Move(x, y) may therefore keep one name,
                // while Move(int) and Move(float) may not.
                if (a.isStatic == b.isStatic && a.paramCount == b.paramCount && SameText(MethodScriptName(a), MethodScriptName(b)))
                    return MethodScriptName(a);
            }
        }
        return nullptr;
    }

    void ValidateScriptTypeNames(core::Span<const core::TypeInfo* const> types)
    {
        const char* collision = FirstDuplicateTypeName(types);
        if (collision == nullptr)
            return;
        core::Log(core::LogLevel::Error, "Script",
                  "two reflected types bind to the same script name '{}' (a class name or a scriptName alias) - names must be "
                  "unique across the bound surface",
                  collision);
        // The early return above leaves only the clash case, so the check's condition is false
        // here. Logging comes first because the check's fixed text cannot say which name it was.
        CORE_CHECK(collision == nullptr && "duplicate script-facing type name (class name or scriptName)");
    }

    void ValidateScriptMethodNames(core::Span<const core::TypeInfo* const> types)
    {
        // Method names need to be unique only within their own type, so each type is searched by
        // itself, and at most one clash per type is reported.
        for (const core::TypeInfo* type : types)
        {
            if (type == nullptr)
                continue;
            const char* collision = FirstDuplicateMethodName(*type);
            if (collision == nullptr)
                continue;
            core::Log(core::LogLevel::Error, "Script",
                      "reflected type '{}' binds two methods to the script name '{}' - give each overload a distinct "
                      ".OverloadedName(...)",
                      type->name, collision);
            CORE_CHECK(collision == nullptr && "overloaded methods need distinct overloadedName for scripting");
        }
    }

    namespace
    {
        // The candidates with base among their ancestors, appended sorted by category, then display name.
        template <class Candidates>
        void CollectDerivedAmong(const core::TypeInfo* base, const Candidates& candidates, core::Array<const core::TypeInfo*>& out)
        {
            if (base == nullptr)
                return;
            // Entries the caller already had in out stay where they are: with three present,
            // sorting starts at index 3 and touches only what this call appended.
            const usize start = out.Size();
            for (const core::TypeInfo* type : candidates)
            {
                if (type == nullptr || type == base)
                    continue;
                // The walk starts at the parent, so base itself is not among its own descendants,
                // and stopping at the first hit adds a candidate once.
                for (const core::TypeInfo* walk = type->base; walk != nullptr; walk = walk->base)
                {
                    if (walk == base)
                    {
                        out.PushBack(type);
                        break;
                    }
                }
            }
            // Insertion sort. An entry moves forward only if it orders strictly before its
            // neighbour, so types with equal category and display name keep the order they were
            // found in.
            for (usize i = start + 1; i < out.Size(); ++i)
            {
                for (usize j = i; j > start && OrdersBefore(*out[j], *out[j - 1]); --j)
                {
                    const core::TypeInfo* moved = out[j];
                    out[j] = out[j - 1];
                    out[j - 1] = moved;
                }
            }
        }
    } // namespace

    void CollectDerivedTypes(const core::TypeInfo* base, core::Array<const core::TypeInfo*>& out)
    {
        CollectDerivedAmong(base, core::TypeRegistry::Get().Types(), out);
    }

    const core::TypeInfo* FindDerivedTypeByDisplayName(const core::TypeInfo* base, core::StringView name)
    {
        core::Array<const core::TypeInfo*> derived;
        CollectDerivedTypes(base, derived);
        // Display names are tried over the whole list before any class name. If one type displays
        // as "Box" and another is the class Box, the name "Box" finds the first. With several
        // matches, the sort order decides.
        for (const core::TypeInfo* type : derived)
        {
            if (AttributeText(*type, "displayName", "") == name)
                return type;
        }
        for (const core::TypeInfo* type : derived)
        {
            if (core::StringView(type->name) == name)
                return type;
        }
        return nullptr;
    }

    // Works off a list of admitted types until nothing new turns up. The seeds limit the result: a
    // type that is reachable but not among them is left out.
    void CollectReachableTypes(core::Span<const core::TypeInfo* const> seeds, core::Array<const core::TypeInfo*>& out)
    {
        core::Array<const core::TypeInfo*> work;
        // The array out doubles as the record of what was seen, so a type enters the work list at
        // most once and cycles between types end. Types the caller had already placed in out are
        // not walked again.
        auto admit = [&](const core::TypeInfo* type) {
            if (!Bindable(type))
                return;
            bool seeded = false;
            for (const core::TypeInfo* seed : seeds)
                seeded = seeded || seed == type;
            if (!seeded)
                return;
            for (const core::TypeInfo* known : out)
            {
                if (known == type)
                    return;
            }
            out.PushBack(type);
            work.PushBack(type);
        };
        // A container is not admitted itself; its element type is, along with the seeds derived
        // from that element, because a list of a base type can hand a script any of them. A plain
        // member brings in only its declared type.
        auto visit = [&](const core::TypeInfo* member) {
            if (member == nullptr)
                return;
            if (member->elements != nullptr)
            {
                const core::TypeInfo* element = member->elements->elementType;
                admit(element);
                if (element != nullptr)
                {
                    // Among the seeds, not the registry: only seeds are admitted, and a surface may
                    // be collected on a thread other than the one that registers types.
                    core::Array<const core::TypeInfo*> derived;
                    CollectDerivedAmong(element, seeds, derived);
                    for (const core::TypeInfo* type : derived)
                        admit(type);
                }
            }
            else
                admit(member);
        };
        for (const core::TypeInfo* seed : seeds)
        {
            if (seed == nullptr)
                continue;
            // A script can get at a type unaided if it can construct it or call a static method on
            // it. Everything else must be reached through another type's members.
            bool root = seed->constructorCount > 0;
            for (u32 i = 0; !root && i < seed->methodCount; ++i)
                root = seed->methods[i].isStatic;
            if (root)
                admit(seed);
        }
        // Facades start the walk even without a constructor or static method, but they pass
        // through admit like the rest and so must be among the seeds.
        for (const core::TypeInfo* facade : FacadeTypes())
            admit(facade);
        while (!work.IsEmpty())
        {
            // The type is taken off before its members are visited, since those visits may push
            // more types onto the same list.
            const core::TypeInfo* type = work.Back();
            work.PopBack();
            for (u32 i = 0; i < type->methodCount; ++i)
            {
                const core::MethodInfo& method = type->methods[i];
                // Signature types are given as functions to call, and a missing one is skipped or
                // passed on as null, which visit ignores.
                if (method.resultType != nullptr)
                    visit(method.resultType());
                for (u32 p = 0; p < method.paramCount; ++p)
                    visit(method.params[p].type != nullptr ? method.params[p].type() : nullptr);
            }
            for (u32 i = 0; i < type->propertyCount; ++i)
                visit(type->properties[i].type);
        }
    }
} // namespace script
