#pragma once
// The process-wide table of named render phases (at most 64): a phase's index orders drawing, its
// back-to-front flag says how a view sorts its items, and its pass group names the generic pass
// that draws them (0 forward, 1 transparent, 2 world UI, 3 none).

#include "Core/Text/String.h"

namespace render
{
    // The built-in phases, in registration order.
    enum RenderPhase : u16
    {
        kPhaseOpaque = 0,
        kPhaseMasked = 1,
        kPhaseTransparent = 2,
        kPhaseSky = 3,
        kPhaseDecal = 4,
        kPhaseLight = 5,
        kPhaseReflectionProbe = 6,
        kPhaseGui = 7,
        kPhaseParticle = 8,
        kPhaseWorldUi = 9,
    };

    class RenderPhaseRegistry
    {
    public:
        static constexpr u16 kMaxPhases = 64;
        // What Register answers once the table is full, and the index of no phase.
        static constexpr u16 kNoPhase = 64;

        // The registry, made with the built-in phases on first use (thread-safe static).
        static RenderPhaseRegistry& Get();

        // The index of the phase of that name (its attributes unchanged), else of a new entry with
        // these attributes, else kNoPhase. The name's text must outlive the process (a literal).
        u16 Register(core::StringView name, bool backToFront, u8 passGroup);
        // Empty beyond the entries in use.
        core::StringView Name(u16 index) const;
        // False beyond the entries in use.
        bool IsBackToFront(u16 index) const;
        // 3 (no generic pass) beyond the entries in use.
        u8 PassGroup(u16 index) const;
        u16 Count() const { return m_count; }

    private:
        RenderPhaseRegistry();

        struct Entry
        {
            core::StringView name;
            bool backToFront = false;
            u8 passGroup = 3;
        };
        Entry m_entries[kMaxPhases];
        u16 m_count = 0;
    };
} // namespace render
