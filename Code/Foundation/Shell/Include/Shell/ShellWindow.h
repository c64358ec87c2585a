#pragma once
// ShellWindow: one operating-system window owned by the shell's window manager. The virtual
// operations keep this order: other modules call them by slot.

#include "Core/Containers/Span.h"
#include "Core/Math/Rectangle.h"
#include "Shell/ShellTypes.h"

namespace shell
{
    // An operating-system window; callers hold plain pointers valid until the window is flushed.
    class ShellWindow
    {
    public:
        ShellWindow() = default;
        virtual ~ShellWindow();
        ShellWindow(const ShellWindow&) = delete;
        ShellWindow& operator=(const ShellWindow&) = delete;

        // The platform's window id.
        virtual u32 Id() const = 0;
        // Logical size.
        virtual i32 Width() const = 0;
        virtual i32 Height() const = 0;
        // Size in pixels (the logical size when the platform cannot tell).
        virtual i32 PixelWidth() const = 0;
        virtual i32 PixelHeight() const = 0;
        // The area not covered by notches or bars, in pixels; the base answers the whole window.
        virtual core::Rectangle SafeArea() const;
        virtual i32 X() const = 0;
        virtual i32 Y() const = 0;
        virtual void SetPosition(i32 x, i32 y) = 0;
        virtual void SetSize(i32 width, i32 height) = 0;
        // The display's scale factor (1.0 when unknown).
        virtual f32 DisplayScale() const = 0;
        virtual NativeWindowHandle NativeHandle() const = 0;
        virtual bool IsOpen() const = 0;
        virtual bool IsMinimized() const = 0;
        // Clears the open flag; the platform window stays until it is destroyed.
        virtual void MarkClosed() = 0;
        virtual void StartTextInput(TextInputKind kind) = 0;
        virtual void StopTextInput() = 0;
        virtual bool IsTextInputActive() const = 0;
        // The kind of the last start.
        virtual TextInputKind ActiveTextInputKind() const = 0;
        // Where the text being typed is, for the input method's window; the base does nothing.
        virtual void SetTextInputArea(i32 x, i32 y, i32 width, i32 height, i32 cursor);
        // The base does nothing.
        virtual void SetIcon(core::Span<const IconImage> images);
        // The base does nothing.
        virtual void Show();
        virtual void SetTitle(StringView title) = 0;
        virtual void Raise() = 0;
        // Shows width x height R, G, B, A pixels without a graphics device; the base answers false.
        virtual bool PresentPixels(core::Span<const u8> pixels, u32 width, u32 height);
    };
} // namespace shell
