/*
 * Turns markup tags into nodes. A tag is first rewritten through the aliases, then checked against
 * the allowed list unless everything is allowed, then looked up as a reflected type whose creator
 * builds the object. A failed lookup gives null or an empty reference.
 */
#include "Gui/ElementFactory.h"

#include "Core/RTTI/TypeInfo.h"
#include "Gui/GuiReflection.h"
#include "Gui/Node.h"

namespace gui
{
    void ElementFactory::AddAlias(core::StringView from, core::StringView to)
    {
        m_aliases.PushBack(Alias{core::WideString(from), core::WideString(to)});
    }

    void ElementFactory::AllowTag(core::StringView tag) { m_allowedTags.PushBack(core::WideString(tag)); }

    core::WideString ElementFactory::ResolveTag(core::StringView tag) const
    {
        // One pass in the order added: a later alias may rewrite an earlier one's result, an earlier
        // one is never revisited, so alias cycles end.
        core::WideString name(tag);
        // With a to b added before b to c, the tag a ends as c; added the other way round, it
        // stops at b.
        for (const Alias& alias : m_aliases)
            if (alias.from.View() == name.View())
                name = alias.to;
        return name;
    }

    const core::TypeInfo* ElementFactory::FindType(core::StringView tag) const
    {
        const core::WideString name = ResolveTag(tag);
        // The list is compared with the resolved name, so allow an alias's target, not the alias.
        // An empty list rejects every tag unless all are allowed.
        if (!m_allowAll)
        {
            bool allowed = false;
            for (const core::WideString& allowedTag : m_allowedTags)
                allowed = allowed || allowedTag.View() == name.View();
            if (!allowed)
                return nullptr;
        }
        return FindElementType(name.View());
    }

    const core::TypeCreator* ElementFactory::FindCreator(core::StringView tag) const
    {
        const core::TypeInfo* type = FindType(tag);
        return type != nullptr ? type->creator : nullptr;
    }

    core::Ref<Node> ElementFactory::Create(core::StringView tag, core::Allocator* allocator) const
    {
        const core::TypeCreator* creator = FindCreator(tag);
        if (creator == nullptr || creator->Create == nullptr || allocator == nullptr)
            return core::Ref<Node>();
        core::Ref<core::Object> made;
        creator->Create(made, allocator);
        // The local made holds the object while the Node reference is built from its raw pointer.
        return core::Ref<Node>(core::Cast<Node>(made.Get()));
    }
} // namespace gui
