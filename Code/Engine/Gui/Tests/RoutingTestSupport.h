#pragma once
// Hand-set input for the routing tests: a mouse, touches, a keyboard and the frame's events as one
// input source, and a record of what the screen overlay asked the renderer to do.

#include "GameGui/ScreenPresentation.h"
#include "Gui/Node.h"
#include "Input/InputSource.h"
#include "InputTesting/FakeInput.h"

#include <array>
#include <string>
#include <vector>

namespace guitest
{
    class FakeMouse final : public shell::MouseState
    {
    public:
        f32 X() const override { return x; }
        f32 Y() const override { return y; }
        f32 GlobalX() const override { return x; }
        f32 GlobalY() const override { return y; }
        f32 DeltaX() const override { return 0.0f; }
        f32 DeltaY() const override { return 0.0f; }
        f32 WheelX() const override { return 0.0f; }
        f32 WheelY() const override { return 0.0f; }
        bool IsDown(i32 b) const override { return b >= 0 && b < 3 && down[static_cast<usize>(b)]; }
        bool WasPressed(i32 b) const override { return b >= 0 && b < 3 && pressed[static_cast<usize>(b)]; }
        bool WasReleased(i32 b) const override { return b >= 0 && b < 3 && released[static_cast<usize>(b)]; }
        bool IsRelativeMode() const override { return relative; }
        void SetRelativeMode(bool on) override { relative = on; }
        bool IsCursorVisible() const override { return true; }
        void SetCursorVisible(bool) override {}
        void SetCursor(shell::CursorShape) override {}
        void SetCapture(bool) override {}

        f32 x = 0.0f, y = 0.0f;
        std::array<bool, 3> down{}, pressed{}, released{};
        bool relative = false;
    };

    // Touches set by hand; a keyboard with no key down (the frame's keys come as events).
    using inputtest::FakeTouches;
    using inputtest::FakeKeyboard;

    class FakeSource final : public input::InputSource
    {
    public:
        shell::KeyboardState* Keyboard() override { return &keyboard; }
        shell::MouseState* Mouse() override { return hasMouse ? &mouse : nullptr; }
        i32 GamepadCount() override { return 0; }
        shell::GamepadState* Gamepad(i32) override { return nullptr; }
        shell::TouchState* Touches() override { return &touches; }
        core::Span<const shell::InputEvent> InputEvents() override
        {
            return core::Span<const shell::InputEvent>(events.data(), events.size());
        }

        // Moves the pointer; a changed button state gives this frame's edge. The events the
        // platform queues for it come too: the move, then the press or release there.
        void Pointer(f32 px, f32 py, bool left)
        {
            if (hasMouse && (px != mouse.x || py != mouse.y))
                events.push_back(MouseEvent(shell::InputEventKind::MouseMove, px, py));
            mouse.x = px;
            mouse.y = py;
            mouse.pressed[0] = left && !mouse.down[0];
            mouse.released[0] = !left && mouse.down[0];
            if (hasMouse && (mouse.pressed[0] || mouse.released[0]))
                events.push_back(MouseEvent(left ? shell::InputEventKind::MouseDown : shell::InputEventKind::MouseUp, px, py));
            mouse.down[0] = left;
        }
        // One mouse event of the left button at a window point.
        static shell::InputEvent MouseEvent(shell::InputEventKind kind, f32 px, f32 py)
        {
            shell::InputEvent event;
            event.kind = kind;
            event.x = px;
            event.y = py;
            return event;
        }
        void Key(shell::KeyCode key)
        {
            shell::InputEvent event;
            event.kind = shell::InputEventKind::KeyDown;
            event.key = key;
            events.push_back(event);
        }

        FakeMouse mouse;
        FakeTouches touches;
        FakeKeyboard keyboard;
        std::vector<shell::InputEvent> events;
        bool hasMouse = true;
    };

    // Every call the screen overlay made, in order, as a short line.
    class RecordingDrawer final : public gamegui::ScreenRootDrawer
    {
    public:
        bool CanDraw() const override { return ready; }
        void BeginFrame(rhi::CommandEncoder*, u32 frameIndex) override { calls.push_back("begin " + std::to_string(frameIndex)); }
        void Record(u32 slot, gui::SceneRoot*, const gamegui::ScreenDrawTarget& target, rhi::CommandEncoder*) override
        {
            calls.push_back("record " + std::to_string(slot));
            last = target;
        }
        void DrawRecord(u32 slot, rhi::RenderPassEncoder*) override { calls.push_back("draw " + std::to_string(slot)); }
        void RecordAndDraw(gui::SceneRoot*, const gamegui::ScreenDrawTarget& target, rhi::RenderPassEncoder*) override
        {
            calls.push_back("record-and-draw");
            last = target;
        }

        bool ready = true;
        std::vector<std::string> calls;
        gamegui::ScreenDrawTarget last;
    };

    // A focusable (so hit) box of a fixed size, placed by its parent's flex layout.
    inline core::Ref<gui::UIWidget> MakeBox(f32 width, f32 height)
    {
        core::Ref<gui::UIWidget> box = core::MakeRef<gui::UIWidget>(core::DefaultAllocator());
        box->SetFocusable(true);
        gui::ScopedStyleApply apply(box.Get());
        gui::ComputedStyle style = *box->GetComputedStyle();
        style.width = gui::Length::Px(width);
        style.height = gui::Length::Px(height);
        box->SetComputedStyle(style);
        return box;
    }

    // A plain flex column stretched over a stack parent, holding the box at its top left.
    inline core::Ref<gui::UIWidget> MakeHolder(gui::UIWidget* box)
    {
        core::Ref<gui::UIWidget> holder = core::MakeRef<gui::UIWidget>(core::DefaultAllocator());
        holder->AddChild(box);
        return holder;
    }
} // namespace guitest
