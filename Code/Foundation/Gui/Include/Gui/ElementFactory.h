#pragma once
// Creates GUI elements by tag for markup and scripts: the tag is first rewritten through the
// aliases, a restricted factory then refuses tags off its list, and the element-tag registry
// supplies the creator. Every Gui owns an unrestricted one.

#include "Core/Containers/Array.h"
#include "Core/RefCounted.h"
#include "Core/Text/String.h"

namespace core
{
    class Allocator;
    struct TypeCreator;
    struct TypeInfo;
} // namespace core

namespace gui
{
    class Node;

    class ElementFactory
    {
    public:
        struct Restricted
        {
        };

        // Unrestricted: every registered tag can be created.
        ElementFactory() = default;
        // Restricted: only the tags allowed with AllowTag (none at first).
        explicit ElementFactory(Restricted) : m_allowAll(false) {}

        // Appends an alias; aliases apply in the order added, each seeing what the earlier made.
        void AddAlias(core::StringView from, core::StringView to);
        // Appends an allowed tag (consulted only when restricted).
        void AllowTag(core::StringView tag);
        bool AllowsAll() const { return m_allowAll; }

        // The tag after the aliases, byte for byte.
        core::WideString ResolveTag(core::StringView tag) const;
        // The registered type of the resolved tag; null when unknown or not allowed.
        const core::TypeInfo* FindType(core::StringView tag) const;
        // The creator of that type, or null.
        const core::TypeCreator* FindCreator(core::StringView tag) const;
        // A new element made with the allocator; null when the tag is unknown or not allowed, the
        // type has no creator, or what it makes is no Node.
        core::Ref<Node> Create(core::StringView tag, core::Allocator* allocator) const;

    private:
        struct Alias
        {
            core::WideString from;
            core::WideString to;
        };

        bool m_allowAll = true;
        core::Array<core::WideString> m_allowedTags;
        core::Array<Alias> m_aliases;
    };
} // namespace gui
