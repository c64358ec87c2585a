#pragma once
// The bridge to a host's assistive technology: once a frame a Gui sends each tree's accessible
// records to the installed listener (a snapshot, or the records that changed), and performs the
// requests the host posted from any thread at the start of the next frame.

#include "Gui/Accessibility/AccessibleNode.h"

namespace gui
{
    // One tree's message of one frame; valid only during AccessibilityListener::Receive.
    struct AccessibilityUpdate
    {
        // The id of the tree's SceneRoot.
        u64 m_rootId = 0;
        // A complete snapshot (replaces what the receiver knows of the tree), else a change set.
        bool m_full = false;
        // A snapshot's exposed nodes in pre-order, or the records that changed, in the order found.
        core::Array<AccessibleNode> m_nodes;
        // FocusedAccessibleId of the tree (the root's id when nothing is focused).
        u64 m_focusId = 0;
    };

    // Implemented by the host; the Gui holds a plain pointer and never deletes it.
    class AccessibilityListener
    {
    public:
        virtual ~AccessibilityListener() = default;
        // Asked once a frame; nothing is computed while it answers false.
        virtual bool IsActive() = 0;
        virtual void Receive(const AccessibilityUpdate& update) = 0;
    };

    // What a host asks of an accessible node or row.
    struct AccessibilityRequest
    {
        u64 m_target = 0;
        AccessAction m_action = AccessAction::Focus;
        // The new value of set value when m_hasNumber is false.
        core::WideString m_text;
        bool m_hasNumber = false;
        f64 m_number = 0.0;
    };

    // FNV-1a over every field but the id (each text and id list led by its length); never 0, so
    // a stored 0 means "never sent".
    u64 AccessibleNodeHash(const AccessibleNode& record);
} // namespace gui
