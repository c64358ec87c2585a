#pragma once
// The plain records of the operating-system shell: window descriptions, window events, displays,
// native handles, capabilities, dropped files, dialog filters and icon images.

#include "Core/Text/String.h"

namespace shell
{
    using core::StringView;
    using core::WideString;

    // How a window is to be made (the first window becomes the main window).
    struct ShellDesc
    {
        // UTF-8 title; the text must live during the call that takes the description.
        StringView title = "Shell";
        i32 width = 1280;
        i32 height = 720;
        // When true, x and y are applied after creation.
        bool hasPosition = false;
        i32 x = 0;
        i32 y = 0;
        bool resizable = true;
        bool borderless = false;
        // 0 windowed; 1 exclusive full screen in the mode nearest width x height; other values:
        // full screen at the desktop's mode.
        u8 fullscreenMode = 0;
        bool hidden = false;
        // The application draws input-method composition text itself (read for the first window only).
        bool imeCompositionUi = false;
    };

    // What happened to a window during a pump.
    enum class WindowEventKind : u8
    {
        Resized = 0,
        Moved = 1,
        FocusGained = 2,
        FocusLost = 3,
        CloseRequested = 4,
        Exposed = 5,
    };

    // One window event; the fields a kind does not use are 0.
    struct WindowEvent
    {
        WindowEventKind kind = WindowEventKind::Resized;
        u32 windowId = 0;
        // The new logical size (Resized only).
        i32 width = 0;
        i32 height = 0;
        // The new position (Moved only).
        i32 x = 0;
        i32 y = 0;
    };

    // A rectangle of screen coordinates.
    struct DisplayRect
    {
        i32 x = 0;
        i32 y = 0;
        i32 w = 0;
        i32 h = 0;
    };

    // One display as the platform reports it.
    struct DisplayInfo
    {
        u32 id = 0;
        // Empty when the platform gives none.
        WideString name;
        DisplayRect bounds;
        // Equal to bounds when the platform cannot tell.
        DisplayRect usableBounds;
        // 1.0 when the platform reports 0 or less.
        f32 contentScale = 1.0f;
        bool primary = false;
    };

    // The kind of text a window's text input expects; other values count as Text.
    enum class TextInputKind : u8
    {
        Text = 0,
        Password = 1,
    };

    // The windowing system a native handle belongs to.
    enum class WindowSystem : u8
    {
        Unknown = 0,
        Win32 = 1,
        X11 = 2,
        Wayland = 3,
        Cocoa = 4,
    };

    // The platform's handles of a window, for making a graphics surface.
    struct NativeWindowHandle
    {
        WindowSystem system = WindowSystem::Unknown;
        void* display = nullptr;
        void* window = nullptr;
    };

    // What the platform's windowing allows.
    struct ShellCapabilities
    {
        // The platform can have free windows.
        bool supportsWindows = true;
        // Windows can be placed by the application.
        bool supportsWindowPositioning = true;
    };

    // A file dropped on a window.
    struct DroppedFile
    {
        u32 windowId = 0;
        // The drop position in window coordinates.
        f32 x = 0.0f;
        f32 y = 0.0f;
        // UTF-8 path.
        WideString path;
    };

    // One entry of a file dialog's filter list.
    struct FileFilter
    {
        // The text shown to the user.
        StringView name;
        // The platform's pattern list, passed unchanged.
        StringView pattern;
    };

    // One window icon: width x height pixels of R, G, B, A bytes, rows packed (not owned).
    struct IconImage
    {
        const u8* pixels = nullptr;
        u32 width = 0;
        u32 height = 0;
    };
} // namespace shell
