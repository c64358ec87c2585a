/*
 * Wraps another InputSource and reports mouse and touch positions in render target coordinates
 * instead of window coordinates. Keyboard, gamepads and raw events pass through unchanged. Mouse()
 * and Touches() refresh the wrapped device pointer and then return an adapter that converts on
 * each read, using the view's current fit. A missing wrapped source acts like one without devices.
 */
#include "Input/ScreenFitInputView.h"

namespace input
{
    ScreenFitInputView::ScreenFitInputView(InputSource* wrapped) : m_wrapped(wrapped), m_mouse(*this), m_touches(*this) {}

    KeyboardState* ScreenFitInputView::Keyboard()
    {
        return m_wrapped != nullptr ? m_wrapped->Keyboard() : nullptr;
    }

    MouseState* ScreenFitInputView::Mouse()
    {
        // Fetched again on each call, so a device that comes or goes is noticed. The adapter uses
        // m_inner without a null check, so it must be reached through this method, which returns
        // null when there is none.
        m_mouse.m_inner = m_wrapped != nullptr ? m_wrapped->Mouse() : nullptr;
        return m_mouse.m_inner != nullptr ? &m_mouse : nullptr;
    }

    i32 ScreenFitInputView::GamepadCount()
    {
        return m_wrapped != nullptr ? m_wrapped->GamepadCount() : 0;
    }

    GamepadState* ScreenFitInputView::Gamepad(i32 i)
    {
        return m_wrapped != nullptr ? m_wrapped->Gamepad(i) : nullptr;
    }

    TouchState* ScreenFitInputView::Touches()
    {
        // Same rule as for the mouse: GetTouch relies on m_inner having been set here.
        m_touches.m_inner = m_wrapped != nullptr ? m_wrapped->Touches() : nullptr;
        return m_touches.m_inner != nullptr ? &m_touches : nullptr;
    }

    core::Span<const InputEvent> ScreenFitInputView::InputEvents()
    {
        return m_wrapped != nullptr ? m_wrapped->InputEvents() : core::Span<const InputEvent>();
    }

    core::Float2 ScreenFitInputView::MappedMouse::Position() const
    {
        return m_view.fit.WindowToRenderUnclamped({m_inner->X(), m_inner->Y()});
    }

    core::Float2 ScreenFitInputView::MappedMouse::Delta() const
    {
        return m_view.fit.WindowDeltaToRender({m_inner->DeltaX(), m_inner->DeltaY()});
    }

    f32 ScreenFitInputView::MappedMouse::X() const
    {
        return Position().x;
    }

    f32 ScreenFitInputView::MappedMouse::Y() const
    {
        return Position().y;
    }

    f32 ScreenFitInputView::MappedMouse::DeltaX() const
    {
        return Delta().x;
    }

    f32 ScreenFitInputView::MappedMouse::DeltaY() const
    {
        return Delta().y;
    }

    bool ScreenFitInputView::MappedTouches::GetTouch(i32 i, shell::TouchPoint& out) const
    {
        shell::TouchPoint point;
        // Filled into a local first, so out stays untouched when the index has no touch.
        if (!m_inner->GetTouch(i, point))
            return false;
        core::Float2 mapped = m_view.fit.WindowToRenderUnclamped({point.windowX, point.windowY});
        // Normalised to the part of the target the window shows (an integer scale below 1x cuts it).
        core::Rectangle visible = m_view.fit.VisibleSourceRect();
        point.windowX = mapped.x;
        point.windowY = mapped.y;
        // Guards the division; with no visible width, x keeps the wrapped source's value. If the
        // visible part starts at 100 and is 800 wide, a mapped 500 gives 0.5 and a mapped 980
        // gives 1.1, as nothing is clamped here.
        if (visible.width > 0.0f)
            point.x = (mapped.x - visible.x) / visible.width;
        if (visible.height > 0.0f)
            point.y = (mapped.y - visible.y) / visible.height;
        out = point;
        return true;
    }
} // namespace input
