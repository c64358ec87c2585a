#pragma once
// ScreenFitInputView: an InputSource over another one that maps pointer and touch positions from
// window coordinates into a render target fitted into the window.

#include "Core/Math/ScreenFit.h"
#include "Input/InputSource.h"

namespace input
{
    // Owned by whoever installs it; the wrapped source must outlive it.
    class ScreenFitInputView final : public InputSource
    {
    public:
        explicit ScreenFitInputView(InputSource* wrapped = nullptr);
        ScreenFitInputView(const ScreenFitInputView&) = delete;
        ScreenFitInputView& operator=(const ScreenFitInputView&) = delete;

        // The wrapped source's keyboard.
        KeyboardState* Keyboard() override;
        // Null without a wrapped mouse, else a mouse whose position and motion are mapped.
        MouseState* Mouse() override;
        i32 GamepadCount() override;
        GamepadState* Gamepad(i32 i) override;
        // Null without wrapped touches, else touches with mapped positions.
        TouchState* Touches() override;
        // The wrapped events, positions not remapped.
        core::Span<const InputEvent> InputEvents() override;
        // An event's window point mapped as the mouse position is.
        core::Float2 MapEventPoint(core::Float2 windowPoint) override { return fit.WindowToRenderUnclamped(windowPoint); }

        void SetWrapped(InputSource* wrapped) { m_wrapped = wrapped; }
        InputSource* Wrapped() const { return m_wrapped; }

        // The layout the positions map through; its owner fills it.
        core::ScreenFit fit;

    private:
        class MappedMouse final : public MouseState
        {
        public:
            explicit MappedMouse(ScreenFitInputView& view) : m_view(view) {}
            f32 X() const override;
            f32 Y() const override;
            f32 GlobalX() const override { return m_inner->GlobalX(); }
            f32 GlobalY() const override { return m_inner->GlobalY(); }
            f32 DeltaX() const override;
            f32 DeltaY() const override;
            f32 WheelX() const override { return m_inner->WheelX(); }
            f32 WheelY() const override { return m_inner->WheelY(); }
            bool IsDown(i32 button) const override { return m_inner->IsDown(button); }
            bool WasPressed(i32 button) const override { return m_inner->WasPressed(button); }
            bool WasReleased(i32 button) const override { return m_inner->WasReleased(button); }
            bool IsRelativeMode() const override { return m_inner->IsRelativeMode(); }
            void SetRelativeMode(bool on) override { m_inner->SetRelativeMode(on); }
            bool IsCursorVisible() const override { return m_inner->IsCursorVisible(); }
            void SetCursorVisible(bool visible) override { m_inner->SetCursorVisible(visible); }
            void SetCursor(shell::CursorShape shape) override { m_inner->SetCursor(shape); }
            void SetCapture(bool captured) override { m_inner->SetCapture(captured); }

            MouseState* m_inner = nullptr;

        private:
            core::Float2 Position() const;
            core::Float2 Delta() const;

            ScreenFitInputView& m_view;
        };

        class MappedTouches final : public TouchState
        {
        public:
            explicit MappedTouches(ScreenFitInputView& view) : m_view(view) {}
            u32 Count() const override { return m_inner->Count(); }
            bool GetTouch(i32 i, shell::TouchPoint& out) const override;
            bool AnyTouch() const override { return m_inner->Count() > 0; }

            TouchState* m_inner = nullptr;

        private:
            ScreenFitInputView& m_view;
        };

        InputSource* m_wrapped;
        MappedMouse m_mouse;
        MappedTouches m_touches;
    };
} // namespace input
