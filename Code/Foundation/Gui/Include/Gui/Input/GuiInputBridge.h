#pragma once
// The bridge from the shell's input to one GUI tree: shell key codes, modifiers, buttons, pad
// buttons and axes, touches and text become calls on the tree's GuiContext; the cursor and the
// window's text input follow what the GUI wants. The bridge owns no node.

#include "Core/Containers/Array.h"
#include "Core/Math/ScreenFit.h"
#include "Gui/Clipboard.h"
#include "Gui/GuiTypes.h"
#include "Shell/ShellInput.h"
#include "Shell/ShellTypes.h"

namespace shell
{
    class Shell;
    class ShellWindow;
} // namespace shell

namespace gui
{
    class GuiContext;
    class Node;

    // Shell key code (0 to 117) to the GUI key of the same name; 0 when the GUI has none.
    u32 TranslateKey(shell::KeyCode key);
    // Either side of a modifier gives its flag; lock bits are dropped.
    u32 TranslateModifiers(shell::KeyModifiers modifiers);
    // Left 0, right 1, middle 2, the extra buttons 3 and 4; anything else 0.
    i32 TranslateMouseButton(i32 button);
    // South 0 ... right shoulder 7; -1 for buttons without a GUI number (sticks, d-pad, ...).
    i32 TranslatePadButton(shell::GamepadButtonCode button);
    // A GUI cursor index to the shell's cursor shape ("none" hides instead and never gets here).
    shell::CursorShape TranslateCursor(u8 cursor);
    // The input system's device byte: 1 keyboard, 2 pad, anything else pointer.
    u8 TranslateInputKind(u8 source);

    class GuiInputBridge
    {
    public:
        explicit GuiInputBridge(GuiContext* context) : m_context(context) {}

        void SetWindow(shell::ShellWindow* window) { m_window = window; }
        void SetInputKindSource(const u8* source);
        void SetCursorSink(shell::MouseState* sink)
        {
            m_cursorSink = sink;
            m_cursorShape = 20;
        }
        void SetScreenFit(const core::ScreenFit& fit)
        {
            m_screenFit = fit;
            m_hasScreenFit = true;
        }
        void ClearScreenFit() { m_hasScreenFit = false; }
        void SetTouchSurfaceSize(f32 width, f32 height) { m_touchSurface = {width, height}; }

        // Per frame: touches, then the pointer, its buttons and wheel; then text input and cursor.
        void Poll(shell::MouseState* pointer, shell::TouchState* touch, shell::KeyboardState* keyboard);
        // The same from the shell's input record (its mouse, touches and keyboard); null does nothing.
        void Poll(shell::ShellInput* input);
        // One queued event by kind; true when the GUI handled it.
        bool Dispatch(const shell::InputEvent& event);
        // A mouse move, press or release at a point the host has already placed in the tree (a
        // world panel's own point); any other kind as Dispatch.
        bool DispatchAt(const shell::InputEvent& event, Float2 point);
        // Files dropped on windows, in drop order: each run of files of one window at one position
        // becomes one "files" drop there. Runs of another window than a nonzero filter are left
        // out (window 0 always passes). True when any drop was consumed; false without a context.
        bool DropFiles(const core::Array<shell::DroppedFile>& files, u32 windowFilter = 0);
        void SyncInputKind();
        void SyncTextInput();
        void SyncCursor();
        bool IsPointerOverGui();
        // Window to render-target pixels. A point outside the fitted area stays outside the GUI.
        Float2 MapPoint(Float2 p) const;

    private:
        struct TouchPoint
        {
            u64 finger = 0;
            f32 x = 0.0f, y = 0.0f;
        };
        bool PadButton(shell::GamepadButtonCode button, bool pressed);
        bool PadAxis(shell::GamepadAxisCode axis, f32 value);
        bool Touch(shell::InputEventKind kind, u64 finger, Float2 p);
        bool IsTouchEcho(Float2 p);

        u32 m_padHeldMask = 0;
        Node* m_padPressFocus = nullptr;
        i32 m_stickX = 0;
        i32 m_stickY = 0;
        GuiContext* m_context;
        shell::ShellWindow* m_window = nullptr;
        shell::MouseState* m_cursorSink = nullptr;
        u32 m_cursorShape = 20;
        bool m_cursorHidden = false;
        const u8* m_inputKindSource = nullptr;
        u8 m_inputKind = 0;
        core::ScreenFit m_screenFit;
        i32 m_textArea[5] = {-1, -1, -1, -1, -1};
        bool m_hasScreenFit = false;
        Float2 m_touchSurface;
        bool m_touchSeen = false;
        Float2 m_lastTouch;
        core::Array<TouchPoint> m_touches;
    };

    // The GUI clipboard over the shell's.
    class ShellClipboard : public Clipboard
    {
    public:
        explicit ShellClipboard(shell::Shell* shell) : m_shell(shell) {}
        bool HasText() override;
        void GetText(core::WideString* out) override;
        void SetText(core::StringView text) override;

    private:
        shell::Shell* m_shell;
    };
} // namespace gui
