#pragma once
// GUI event records: the type codes, the base record and the derived records with their fields.

#include "Core/Text/String.h"
#include "Gui/GuiTypes.h"

namespace gui
{
    class Node;
    struct DragData;

    // Event type code (0 to 45).
    using GuiEventType = i32;

    // The type codes.
    namespace event
    {
        inline constexpr GuiEventType kMoved = 0, kResized = 1, kVisibilityChanged = 2, kEnabledChanged = 3,
                                      kParentChanged = 4, kClose = 5, kMouseDown = 6, kMouseUp = 7, kMouseMove = 8,
                                      kMouseEnter = 9, kMouseLeave = 10, kClick = 11, kWheel = 12, kKeyDown = 13,
                                      kKeyUp = 14, kTextInput = 15, kFocus = 16, kBlur = 17, kDragEnter = 18,
                                      kDragOver = 19, kDragLeave = 20, kDrop = 21, kDragStart = 22, kDragEnd = 23,
                                      kDragQuery = 24, kChange = 25, kInput = 26, kSubmit = 27, kCaptureLost = 28,
                                      kPointerCancel = 29, kLink = 30, kComposition = 31, kToggle = 32,
                                      kContextMenu = 33, kScroll = 34, kTabClose = 35, kActivate = 36,
                                      kGestureStart = 37, kGestureChange = 38, kGestureEnd = 39,
                                      kGestureCancel = 40, kTransitionEnd = 41, kAnimationEnd = 42,
                                      kInputKind = 43, kCustom = 44, kEntered = 45;
    } // namespace event

    // The code of a script event name (case-sensitive, whole name), or -1 when the table lacks it.
    GuiEventType EventTypeFromName(core::StringView name);

    // Capture 0, Target 1, Bubble 2.
    enum class GuiEventPhase : u8
    {
        Capture = 0,
        Target = 1,
        Bubble = 2,
    };

    // Base event record.
    class GuiEvent
    {
    public:
        explicit GuiEvent(GuiEventType type_) : type(type_) {}
        virtual ~GuiEvent() = default;

        GuiEventType type;
        Node* target = nullptr; // not owned
        Node* currentTarget = nullptr; // not owned; rewritten at each delivery
        GuiEventPhase phase = GuiEventPhase::Target;
        bool handled = false;
    };

    // Pointer events (6-11, 29, 33).
    class PointerEvent : public GuiEvent
    {
    public:
        PointerEvent(GuiEventType type_, Float2 position_, i32 button_, i32 modifiers_)
            : GuiEvent(type_), position(position_), button(button_), modifiers(modifiers_)
        {
        }
        Float2 position; // screen space
        i32 button = 0;
        i32 modifiers = 0;
        i32 clickCount = 1;
        u8 pointerKind = 0; // 0 mouse, 1 touch
        u64 pointerId = 0;
    };

    // Wheel event (12).
    class WheelEvent : public GuiEvent
    {
    public:
        WheelEvent(Float2 position_, Float2 delta_, i32 modifiers_)
            : GuiEvent(event::kWheel), position(position_), delta(delta_), modifiers(modifiers_)
        {
        }
        Float2 position;
        Float2 delta;
        i32 modifiers = 0;
    };

    // Key events (13, 14).
    class KeyEvent : public GuiEvent
    {
    public:
        KeyEvent(GuiEventType type_, i32 key_, i32 modifiers_) : GuiEvent(type_), key(key_), modifiers(modifiers_) {}
        i32 key = 0;
        i32 modifiers = 0;
    };

    // Text input (15); the view is valid during the call.
    class TextInputEvent : public GuiEvent
    {
    public:
        explicit TextInputEvent(core::StringView text_) : GuiEvent(event::kTextInput), text(text_) {}
        core::StringView text;
    };

    // Composition (31).
    class CompositionEvent : public GuiEvent
    {
    public:
        CompositionEvent(core::StringView text_, i32 cursor_)
            : GuiEvent(event::kComposition), text(text_), cursor(cursor_)
        {
        }
        core::StringView text;
        i32 cursor = 0;
    };

    // Link activation (30).
    class LinkEvent : public GuiEvent
    {
    public:
        explicit LinkEvent(core::StringView link_) : GuiEvent(event::kLink), link(link_) {}
        core::StringView link;
    };

    // Popup or expander toggle (32); reason 0 code, 1 escape, 2 outside-press, 3 replaced, 4 owner-removed.
    class ToggleEvent : public GuiEvent
    {
    public:
        ToggleEvent(bool open_, u8 reason_) : GuiEvent(event::kToggle), open(open_), reason(reason_) {}
        bool open = false;
        u8 reason = 0;
    };

    // Tab close request (35).
    class TabCloseEvent : public GuiEvent
    {
    public:
        explicit TabCloseEvent(i32 index_) : GuiEvent(event::kTabClose), index(index_) {}
        i32 index = 0;
    };

    // Address of a model cell; {-1, 0, -1} is invalid.
    struct ModelIndex
    {
        i32 row = -1;
        i32 column = 0;
        i64 id = -1; // a hierarchical model's node identity; -1 in flat models

        // Names a cell (row and column at least 0); the root index does not.
        bool IsValid() const { return row >= 0 && column >= 0; }
    };

    // Activation (36).
    class ActivateEvent : public GuiEvent
    {
    public:
        ActivateEvent(i32 index_, ModelIndex item_) : GuiEvent(event::kActivate), index(index_), item(item_) {}
        i32 index = -1;
        ModelIndex item;
    };

    // Gestures (37-40).
    class GestureEvent : public GuiEvent
    {
    public:
        GestureEvent(GuiEventType type_, Float2 position_) : GuiEvent(type_), position(position_) {}
        Float2 position;
        f32 scale = 1.0f;
        f32 rotation = 0.0f;
        Float2 translation;
        f32 scaleDelta = 1.0f;
        f32 rotationDelta = 0.0f;
        Float2 delta;
        u8 pointerKind = 1;
    };

    // Transition or animation end (41, 42).
    class TransitionEvent : public GuiEvent
    {
    public:
        TransitionEvent(GuiEventType type_, core::StringView name_, f32 elapsed_)
            : GuiEvent(type_), name(name_), elapsed(elapsed_)
        {
        }
        core::StringView name;
        f32 elapsed = 0.0f;
    };

    // Named custom event (44).
    class CustomEvent : public GuiEvent
    {
    public:
        CustomEvent(core::StringView name_, core::StringView detail_)
            : GuiEvent(event::kCustom), name(name_), detail(detail_)
        {
        }
        core::StringView name;
        core::StringView detail;
    };

    // Drag and drop events (18-24).
    class DragEvent : public GuiEvent
    {
    public:
        DragEvent(GuiEventType type_, const DragData* data_) : GuiEvent(type_), data(data_) {}
        const DragData* data; // not owned
        u8 effect = 0;
        Float2 position;
        i32 modifiers = 0;
        i32 index = 0;
    };
} // namespace gui
