/*
 * Keeps one process-wide table of render phases, in which a phase's index serves as its id. The
 * constructor registers the built-in phases first, so later registrations follow them, and lookups
 * with an unknown index return neutral defaults.
 */
#include "Render/Core/RenderPhases.h"

#include <cstring>

namespace render
{
    RenderPhaseRegistry& RenderPhaseRegistry::Get()
    {
        static RenderPhaseRegistry registry;
        return registry;
    }

    RenderPhaseRegistry::RenderPhaseRegistry()
    {
        Register("Opaque", false, 0);
        Register("Masked", false, 0);
        Register("Transparent", true, 1);
        Register("Sky", false, 3);
        Register("Decal", false, 3);
        Register("Light", false, 3);
        Register("ReflectionProbe", false, 3);
        Register("GUI", true, 1);
        Register("Particle", true, 1);
        Register("WorldUI", true, 2);
    }

    // Registering a known name returns its existing index and ignores the new flags; a full table
    // gives kNoPhase. The entry keeps the view, not a copy of the characters, so the name's text
    // must outlive the registry.
    u16 RenderPhaseRegistry::Register(core::StringView name, bool backToFront, u8 passGroup)
    {
        for (u16 i = 0; i < m_count; ++i)
        {
            const core::StringView& existing = m_entries[i].name;
            if (existing.Size() == name.Size() && (name.Size() == 0 || std::memcmp(existing.Data(), name.Data(), name.Size()) == 0))
                return i;
        }
        if (m_count >= kMaxPhases)
            return kNoPhase;
        m_entries[m_count] = Entry{name, backToFront, passGroup};
        return m_count++;
    }

    core::StringView RenderPhaseRegistry::Name(u16 index) const { return index < m_count ? m_entries[index].name : core::StringView(); }

    bool RenderPhaseRegistry::IsBackToFront(u16 index) const { return index < m_count && m_entries[index].backToFront; }

    u8 RenderPhaseRegistry::PassGroup(u16 index) const { return index < m_count ? m_entries[index].passGroup : u8(3); }
} // namespace render
