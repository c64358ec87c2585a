#pragma once
// TouchGuide: the widget under every other layer of the main GUI root that shows the input map's
// touch controls: a translucent circle per touch region or stick (a stick's knob while a finger
// holds it) and the action's name in it. Hidden until touch input was seen; never takes the pointer.

#include "Core/Containers/Array.h"
#include "Core/Math/Vector.h"
#include "Gui/Node.h"

namespace input
{
    class InputActions;
    struct InputBinding;
} // namespace input
namespace gui
{
    class Label;
}

namespace gamegui
{
    // One touch control of this frame.
    struct TouchGuideEntry
    {
        // The binding's region, fractions of the widget (x, y, width, height).
        core::Float4 region{0.0f, 0.0f, 0.0f, 0.0f};
        // A touch stick; otherwise a touch region.
        bool isStick = false;
        bool down = false;
        // A stick a finger holds.
        bool engaged = false;
        // For an engaged stick the anchor (x, y) and the touch point (z, w), fractions of the widget.
        core::Float4 stick{0.0f, 0.0f, 0.0f, 0.0f};
        // A fraction of the widget's width.
        f32 radius = 0.15f;
    };

    // What the input map's enumeration hands over for one touch binding (the binding is not owned).
    struct TouchControl
    {
        core::StringView action;
        const input::InputBinding* binding = nullptr;
        bool down = false;
        bool engaged = false;
        core::Float4 value{0.0f, 0.0f, 0.0f, 0.0f};
    };

    class TouchGuide final : public gui::UIWidget
    {
    public:
        // Element tag "touchguide", a stack filling its parent, hidden, taking no pointer input.
        TouchGuide();
        ~TouchGuide() override;

        // Rebuilds the entries from the map's touch controls (none unless touch was seen or
        // without a map) and lays out the labels; shows the widget exactly when it has entries.
        void Update(input::InputActions* actions, bool touchSeen);
        // Appends one entry and gives its label the action's name.
        void AddControl(const TouchControl& control);
        void DrawContent(gui::GuiCanvas* canvas, const gui::Rect& r) override;
        // The rings and knobs follow the entries, not the widget's own state.
        bool DrawsBeyondItsState() override { return true; }

        core::Span<const TouchGuideEntry> Entries() const { return m_entries.AsSpan(); }
        // The labels made so far (one per entry slot ever used).
        core::Span<const core::Ref<gui::Label>> Labels() const { return m_labels.AsSpan(); }

        // The centre and radius (z) an entry rests at in a widget of that size.
        static core::Float3 RestingCircle(const TouchGuideEntry& entry, core::Float2 size);
        // Where an engaged stick's knob sits: the touch point, kept within R of the anchor.
        static core::Float2 KnobCentre(core::Float2 anchor, core::Float2 touch, f32 R);

    private:
        // The allocator the widget was made with (the default one for a widget made without).
        core::Allocator* OwnAllocator() const;

        core::Array<TouchGuideEntry> m_entries;
        core::Array<core::Ref<gui::Label>> m_labels;
    };
} // namespace gamegui
