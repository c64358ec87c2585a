// The shell over SDL2: every SDL call of the engine is in this unit. Windows, displays, the event
// pump, the raw input state, gamepads, cursors, the clipboard, file dialogs and path revealing.

#include "Shell/SdlShell.h"

#include "Core/Containers/Array.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "InputRecords.h"
#include "RevealPath.h"
#include "SdlShellDetail.h"
#include "Shell/FileDialogs.h"
#include "Shell/Shell.h"
#include "Shell/ShellInput.h"
#include "Shell/ShellWindow.h"
#include "Shell/WindowManager.h"

#include <SDL.h>

#include <climits>
#include <cstdint>
#include <new>
#include <utility>

namespace shell
{
    namespace detail
    {
        // Tells trackpads from touch screens. A finger on a trackpad does not point at a place in
        // the window, and the pointer it moves is reported through mouse events, so OnFinger drops
        // the finger events of such devices.
        bool IsIndirectTouchDevice(i32 platformDeviceType)
        {
            return platformDeviceType == SDL_TOUCH_DEVICE_INDIRECT_ABSOLUTE ||
                   platformDeviceType == SDL_TOUCH_DEVICE_INDIRECT_RELATIVE;
        }

        // The result is an SDL_SystemCursor number, or -1 for a number outside the table, on which
        // SetCursor keeps the current cursor. The table is indexed by the shape's number, so its
        // entries must stay in CursorShape order: shape 1 gives the I-beam, shape 7 the west-east
        // arrow. A new shape needs its entry here as well, because an entry left out would be 0,
        // the plain arrow.
        i32 SystemCursorForShape(i32 shape)
        {
            // SDL2 has twelve system cursors: single-edge resizes take their axis' double arrow,
            // Progress the small wait cursor and Pointer the hand.
            static constexpr i32 kCursors[kCursorShapeCount] = {
                SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_WAIT,
                SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_SIZENWSE,
                SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENS,
                SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZENESW,
                SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENS,
                SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZEALL,
                SDL_SYSTEM_CURSOR_NO,       SDL_SYSTEM_CURSOR_HAND,
            };
            if (shape < 0 || shape >= kCursorShapeCount)
                return -1;
            return kCursors[shape];
        }
    } // namespace detail

    namespace
    {
        constexpr StringView kCategory = "Shell";

        // Defined at the end of the unit: the window-system header brings X11's macros.
        NativeWindowHandle NativeHandleOf(SDL_Window* window);
        // On X11 a window can be destroyed by another client (a window manager's kill, xdotool).
        // The guard watches the main window: its destruction notice, and the X errors that
        // requests naming it raise afterwards, which Xlib's default handler would end the process on.
        void GuardAgainstOutsideDestruction(SDL_Window* window);
        // Called before the platform starts: notes the process's X error handler, which the
        // release puts back (the platform installs one of its own and leaves it behind).
        void NoteErrorHandlerBeforePlatform();
        // Waits for the answers to the requests made so far, so that the errors of those that
        // named the gone window reach the guard (the platform drops the guard when it quits).
        void FlushGuardedRequests();
        // Puts back the X error handler noted before the platform started and forgets the guarded
        // window. It has to run after SDL_Quit, because SDL leaves its own handler installed when
        // it quits.
        void ReleaseOutsideDestructionGuard();
        // True when the event is the window system's notice that the guarded window is gone.
        bool IsOutsideDestruction(const SDL_Event& event);
        // True once the guarded window is known to be gone (by its notice or by an error naming it).
        bool GuardedWindowGone();

        // A NUL-terminated copy of a view.
        WideString Terminated(StringView text)
        {
            // SDL takes C strings, while a view may end in the middle of a longer text. Callers
            // keep the copy in a local variable, so that the pointer they pass on stays valid for
            // the whole SDL call.
            return WideString(text);
        }

        // ---- Windows ----------------------------------------------------------------------

        class SdlWindow final : public ShellWindow
        {
        public:
            // Takes ownership of the platform window. The width and height start the cached
            // logical size that Width and Height answer from; SetSize and the size events keep it
            // current.
            SdlWindow(SDL_Window* window, u32 id, i32 width, i32 height)
                : m_window(window), m_id(id), m_width(width), m_height(height)
            {
            }
            ~SdlWindow() override
            {
                // SDL must still be running at this point, which is why the shell destroys its
                // windows before it calls SDL_Quit.
                if (m_window != nullptr)
                    SDL_DestroyWindow(m_window);
            }

            u32 Id() const override { return m_id; }
            i32 Width() const override { return m_width; }
            i32 Height() const override { return m_height; }
            // Asked from the platform on each call rather than cached. A failed query leaves 0 in
            // the output, and the logical size is answered instead.
            i32 PixelWidth() const override
            {
                i32 w = 0;
                i32 h = 0;
                if (m_window != nullptr)
                    SDL_GetWindowSizeInPixels(m_window, &w, &h);
                return w > 0 ? w : m_width;
            }
            i32 PixelHeight() const override
            {
                i32 w = 0;
                i32 h = 0;
                if (m_window != nullptr)
                    SDL_GetWindowSizeInPixels(m_window, &w, &h);
                return h > 0 ? h : m_height;
            }
            i32 X() const override
            {
                i32 x = 0;
                if (m_window != nullptr)
                    SDL_GetWindowPosition(m_window, &x, nullptr);
                return x;
            }
            i32 Y() const override
            {
                i32 y = 0;
                if (m_window != nullptr)
                    SDL_GetWindowPosition(m_window, nullptr, &y);
                return y;
            }
            void SetPosition(i32 x, i32 y) override
            {
                if (m_window != nullptr)
                    SDL_SetWindowPosition(m_window, x, y);
            }
            void SetSize(i32 width, i32 height) override
            {
                if (m_window != nullptr)
                    SDL_SetWindowSize(m_window, width, height);
                // The requested size is cached at once, so Width and Height already answer it
                // before the platform has reacted. If the platform settles on another size, the
                // size event brings it and SetCachedSize overwrites these values.
                m_width = width;
                m_height = height;
            }
            // The scale is the pixel width over the logical width: 2560 pixels for a logical width
            // of 1280 give 2.0. The check for a width of 0 or less keeps the division defined.
            f32 DisplayScale() const override
            {
                if (m_window == nullptr || m_width <= 0)
                    return 1.0f;
                f32 scale = static_cast<f32>(PixelWidth()) / static_cast<f32>(m_width);
                return scale > 0.0f ? scale : 1.0f;
            }
            NativeWindowHandle NativeHandle() const override { return NativeHandleOf(m_window); }
            bool IsOpen() const override { return m_open; }
            bool IsMinimized() const override
            {
                return m_window != nullptr && (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED) != 0;
            }
            // On the main window this also ends the run, since SdlShell::IsRunning reads the flag.
            void MarkClosed() override { m_open = false; }
            void StartTextInput(TextInputKind kind) override
            {
                if (m_window == nullptr)
                    return;
                // Any value other than Password is folded into Text, so the comparison below and
                // ActiveTextInputKind deal with just two kinds.
                TextInputKind wanted = kind == TextInputKind::Password ? TextInputKind::Password : TextInputKind::Text;
                if (m_textInputActive)
                {
                    // A repeated request for the same kind leaves the input alone, because
                    // stopping and starting it could interrupt a composition in progress. A change
                    // of kind does go through a stop and a new start.
                    if (m_textInputKind == wanted)
                        return;
                    SDL_StopTextInput();
                }
                // SDL2's text input is global and has no hidden-password mode: only the kind is kept.
                SDL_StartTextInput();
                m_textInputActive = true;
                m_textInputKind = wanted;
            }
            void StopTextInput() override
            {
                // SDL's text input is shared by all windows, so a window that has not started it
                // must not switch it off. The flag is this window's own record of having done so.
                if (!m_textInputActive)
                    return;
                SDL_StopTextInput();
                m_textInputActive = false;
            }
            bool IsTextInputActive() const override { return m_textInputActive; }
            TextInputKind ActiveTextInputKind() const override { return m_textInputKind; }
            void SetTextInputArea(i32 x, i32 y, i32 width, i32 height, i32 cursor) override
            {
                // SDL2 takes a rectangle alone and has no parameter for the cursor's offset inside
                // it.
                static_cast<void>(cursor);
                if (m_window == nullptr)
                    return;
                SDL_Rect rect{x, y, width, height};
                SDL_SetTextInputRect(&rect);
            }
            void SetIcon(core::Span<const IconImage> images) override
            {
                // SDL2 takes one icon image: the first.
                if (m_window == nullptr || images.Size() == 0 || images[0].pixels == nullptr)
                    return;
                const IconImage& image = images[0];
                // The limits keep both sizes, and the row length of width * 4 bytes, within the
                // int that SDL expects. An empty or larger image is ignored and the present icon
                // stays.
                if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX)
                    return;
                // The surface borrows the caller's pixels instead of copying them; the const_cast
                // serves SDL's signature, and the surface is only read from.
                // SDL_PIXELFORMAT_RGBA32 means the byte order R, G, B, A on little-endian and
                // big-endian machines alike.
                SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
                    const_cast<u8*>(image.pixels), static_cast<int>(image.width), static_cast<int>(image.height), 32,
                    static_cast<int>(image.width * 4), SDL_PIXELFORMAT_RGBA32);
                if (surface == nullptr)
                    return;
                // SDL keeps its own copy of the icon, so the surface can be freed right away and
                // the caller's pixels need not outlive the call.
                SDL_SetWindowIcon(m_window, surface);
                SDL_FreeSurface(surface);
            }
            void Show() override
            {
                if (m_window != nullptr)
                    SDL_ShowWindow(m_window);
            }
            void SetTitle(StringView title) override
            {
                if (m_window == nullptr)
                    return;
                WideString text = Terminated(title);
                SDL_SetWindowTitle(m_window, text.CStr());
            }
            void Raise() override
            {
                if (m_window != nullptr)
                    SDL_RaiseWindow(m_window);
            }
            // Wraps the pixels in a temporary surface, copies or stretches that into the window's
            // own surface and then asks SDL to show the result. A failure at any of these steps
            // answers false.
            bool PresentPixels(core::Span<const u8> pixels, u32 width, u32 height) override
            {
                if (m_window == nullptr || width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX)
                    return false;
                // Compared in 64 bits, since the product can exceed 32: 1920 x 1080 pixels need
                // 8294400 bytes, but 40000 x 40000 already need 6400000000. With the limits
                // checked above, the 64-bit product cannot overflow.
                if (static_cast<u64>(pixels.Size()) < static_cast<u64>(width) * height * 4)
                    return false;
                // SDL owns the window surface, so it is not freed here. It is fetched anew on each
                // call because a resize invalidates the one handed out before. SDL does not allow
                // it on a window that is also drawn to through a renderer or a 3D API.
                SDL_Surface* target = SDL_GetWindowSurface(m_window);
                if (target == nullptr)
                    return false;
                SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
                    const_cast<u8*>(pixels.Data()), static_cast<int>(width), static_cast<int>(height), 32,
                    static_cast<int>(width * 4), SDL_PIXELFORMAT_RGBA32);
                if (source == nullptr)
                    return false;
                bool blitted = false;
                // With equal sizes a plain blit is enough, as it converts between pixel formats by
                // itself. Different sizes take the conversion and the linear stretch, so the image
                // fills the window without keeping its aspect ratio.
                if (target->w == static_cast<int>(width) && target->h == static_cast<int>(height))
                    blitted = SDL_BlitSurface(source, nullptr, target, nullptr) == 0;
                else
                {
                    // The linear stretch needs both sides in one format.
                    SDL_Surface* converted = SDL_ConvertSurface(source, target->format, 0);
                    if (converted != nullptr)
                    {
                        blitted = SDL_SoftStretchLinear(converted, nullptr, target, nullptr) == 0;
                        SDL_FreeSurface(converted);
                    }
                }
                SDL_FreeSurface(source);
                // The window is updated only after a successful copy, so a failed one does not put
                // a half-made image on the screen.
                return blitted && SDL_UpdateWindowSurface(m_window) == 0;
            }

            // The raw window for SDL calls made by the shell; it stays owned by this object.
            SDL_Window* Platform() const { return m_window; }
            // Stores a size the platform has already applied. Unlike SetSize it sends no request
            // back, so handling a size event does not cause another one.
            void SetCachedSize(i32 width, i32 height)
            {
                m_width = width;
                m_height = height;
            }

        private:
            SDL_Window* m_window;
            u32 m_id;
            i32 m_width;
            i32 m_height;
            bool m_open = true;
            bool m_textInputActive = false;
            TextInputKind m_textInputKind = TextInputKind::Text;
        };

        class SdlWindowManager final : public WindowManager
        {
        public:
            // The lists and the window objects take their memory from this allocator, which
            // therefore has to outlive the manager.
            explicit SdlWindowManager(core::Allocator* allocator)
                : m_allocator(allocator), m_owned(allocator), m_windows(allocator), m_pending(allocator),
                  m_events(allocator), m_displays(allocator)
            {
            }
            // When the shell's destructor has already called DestroyAll, the lists are empty and
            // this second run does nothing.
            ~SdlWindowManager() override { DestroyAll(); }

            // The steps build on each other: the window is made, placed, put into full screen, and
            // only then measured, so that the cached size is the one it really has. Position and
            // full screen are requests: if the platform declines them, the window is still
            // returned.
            core::Result<ShellWindow*> CreateWindow(const ShellDesc& desc) override
            {
                WideString title = Terminated(desc.title);
                // With this flag a window on a high-density display gets its full pixel
                // resolution, so its pixel size can be larger than its logical size.
                u32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
                if (desc.resizable)
                    flags |= SDL_WINDOW_RESIZABLE;
                if (desc.borderless)
                    flags |= SDL_WINDOW_BORDERLESS;
                if (desc.hidden)
                    flags |= SDL_WINDOW_HIDDEN;
                SDL_Window* window = SDL_CreateWindow(title.CStr(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                                      desc.width, desc.height, flags);
                if (window == nullptr)
                    return core::ErrorCode::Unknown;
                if (desc.hasPosition)
                    SDL_SetWindowPosition(window, desc.x, desc.y);
                ApplyFullscreen(window, desc);

                // Read back instead of copied from the description, because full screen or the
                // window system may have given the window another size than the one asked for.
                i32 width = 0;
                i32 height = 0;
                SDL_GetWindowSize(window, &width, &height);
                void* block = m_allocator->Allocate(sizeof(SdlWindow), alignof(SdlWindow));
                if (block == nullptr)
                {
                    // No SdlWindow owns the platform window yet, so it has to be destroyed here or
                    // it would stay on the screen with nothing able to reach it.
                    SDL_DestroyWindow(window);
                    return core::ErrorCode::OutOfMemory;
                }
                SdlWindow* made = new (block) SdlWindow(window, SDL_GetWindowID(window), width, height);
                // Both lists grow together and hold the same window at the same index.
                // FlushDestroyedWindows relies on this when it finds a window in one list and
                // takes it out of both.
                m_owned.PushBack(made);
                m_windows.PushBack(made);
                // SDL numbers windows from 1, so 0 means that no main window has been made. The id
                // is not cleared when that window goes: MainWindow then answers null, and a window
                // made later does not take over its role.
                if (m_mainId == 0)
                    m_mainId = made->Id();
                return static_cast<ShellWindow*>(made);
            }

            void DestroyWindow(ShellWindow* window) override
            {
                if (window == nullptr)
                    return;
                // The pointer is compared with the list before anything is read through it, so
                // null or a window that has already been flushed is ignored.
                for (ShellWindow* own : m_windows)
                {
                    if (own == window)
                    {
                        window->MarkClosed();
                        // The window stays in the lists until the flush, so pointers and spans
                        // taken earlier in the frame remain usable. Asking twice queues the id
                        // twice, which is harmless, as the flush no longer finds it the second
                        // time.
                        m_pending.PushBack(window->Id());
                        return;
                    }
                }
            }

            core::Span<ShellWindow* const> Windows() const override { return m_windows.AsSpan(); }
            ShellWindow* MainWindow() const override { return FindWindow(m_mainId); }
            ShellWindow* FindWindow(u32 id) const override
            {
                for (ShellWindow* window : m_windows)
                {
                    if (window->Id() == id)
                        return window;
                }
                return nullptr;
            }
            core::Span<const WindowEvent> Events() const override { return m_events.AsSpan(); }
            core::Span<const DisplayInfo> Displays() const override { return m_displays.AsSpan(); }
            ShellCapabilities Capabilities() const override
            {
                // Without a running video driver the defaults stand, and both capabilities are
                // answered as true.
                ShellCapabilities capabilities;
                const char* driver = SDL_GetCurrentVideoDriver();
                if (driver == nullptr)
                    return capabilities;
                StringView name(driver);
                // Android has no free windows and no placement by the application; Wayland has
                // windows but gives clients no request to place their top-level ones.
                capabilities.supportsWindows = !(name == StringView("android"));
                capabilities.supportsWindowPositioning = !(name == StringView("wayland") || name == StringView("android"));
                return capabilities;
            }
            void FlushDestroyedWindows() override
            {
                for (u32 id : m_pending)
                {
                    for (usize i = 0; i < m_windows.Size(); ++i)
                    {
                        if (m_windows[i]->Id() != id)
                            continue;
                        // The window leaves both lists before it is destroyed, so neither holds a
                        // dangling pointer. With windows 1, 2, 3 and id 2 pending, index 1 matches
                        // and 1, 3 remain in creation order.
                        SdlWindow* window = m_owned[i];
                        m_windows.RemoveAt(i);
                        m_owned.RemoveAt(i);
                        Destroy(window);
                        break;
                    }
                }
                m_pending.Clear();
            }

            // Destroys every window and empties the lists.
            void DestroyAll()
            {
                for (SdlWindow* window : m_owned)
                    Destroy(window);
                m_owned.Clear();
                m_windows.Clear();
                m_pending.Clear();
            }

            // Builds the list from scratch, at start and again on display events. Spans from
            // Displays taken before the call must not be used after it.
            void RefreshDisplays()
            {
                m_displays.Clear();
                int count = SDL_GetNumVideoDisplays();
                // SDL answers a negative count on failure; the loop is then not entered and the
                // list stays empty.
                for (int index = 0; index < count; ++index)
                {
                    SDL_Rect bounds;
                    // A display without readable bounds is left out. The ids are SDL's indices, so
                    // after such a gap a display's id differs from its position in the list.
                    if (SDL_GetDisplayBounds(index, &bounds) != 0)
                        continue;
                    SDL_Rect usable = bounds;
                    if (SDL_GetDisplayUsableBounds(index, &usable) != 0)
                        usable = bounds;
                    DisplayInfo info;
                    info.id = static_cast<u32>(index);
                    const char* name = SDL_GetDisplayName(index);
                    if (name != nullptr)
                        info.name = WideString(StringView(name));
                    info.bounds = {bounds.x, bounds.y, bounds.w, bounds.h};
                    info.usableBounds = {usable.x, usable.y, usable.w, usable.h};
                    float ddpi = 0.0f;
                    float hdpi = 0.0f;
                    float vdpi = 0.0f;
                    info.contentScale = 1.0f;
                    // 96 dots per inch count as scale 1.0, so 144 give 1.5 and 192 give 2.0. When
                    // the query fails or reports nothing positive, 1.0 stands.
                    if (SDL_GetDisplayDPI(index, &ddpi, &hdpi, &vdpi) == 0 && hdpi / 96.0f > 0.0f)
                        info.contentScale = hdpi / 96.0f;
                    info.primary = index == 0;
                    m_displays.PushBack(std::move(info));
                }
            }

            void ClearEvents() { m_events.Clear(); }
            // The meaning of a and b depends on the kind: the new size for Resized, the new
            // position for Moved. For the other kinds they are dropped and the event's fields stay
            // 0.
            void AddEvent(WindowEventKind kind, u32 windowId, i32 a = 0, i32 b = 0)
            {
                WindowEvent event;
                event.kind = kind;
                event.windowId = windowId;
                if (kind == WindowEventKind::Resized)
                {
                    event.width = a;
                    event.height = b;
                }
                else if (kind == WindowEventKind::Moved)
                {
                    event.x = a;
                    event.y = b;
                }
                m_events.PushBack(event);
            }
            // Same search as FindWindow, but it yields the concrete type, which the event handlers
            // need for SetCachedSize.
            SdlWindow* FindOwned(u32 id) const
            {
                for (SdlWindow* window : m_owned)
                {
                    if (window->Id() == id)
                        return window;
                }
                return nullptr;
            }
            u32 MainId() const { return m_mainId; }

        private:
            // The object was built by placement new in memory from m_allocator, so its destructor
            // is called by hand and the memory goes back to that allocator; a plain delete would
            // not match.
            void Destroy(SdlWindow* window)
            {
                window->~SdlWindow();
                m_allocator->Free(window);
            }

            static void ApplyFullscreen(SDL_Window* window, const ShellDesc& desc)
            {
                if (desc.fullscreenMode == 0)
                    return;
                // The desktop's own mode is the starting choice. It stays in force for modes above
                // 1 and also when mode 1 finds no display mode it can use.
                u32 flag = SDL_WINDOW_FULLSCREEN_DESKTOP;
                if (desc.fullscreenMode == 1)
                {
                    // The zeroed fields express no wish for a pixel format or refresh rate. SDL
                    // searches display 0 for the closest mode at least as large as the request,
                    // and answers null when every mode is smaller.
                    SDL_DisplayMode wanted{};
                    wanted.w = desc.width;
                    wanted.h = desc.height;
                    SDL_DisplayMode closest{};
                    // The chosen mode has to be set on the window before full screen is switched
                    // on, as SDL_WINDOW_FULLSCREEN uses the mode the window holds at that moment.
                    if (SDL_GetClosestDisplayMode(0, &wanted, &closest) != nullptr &&
                        SDL_SetWindowDisplayMode(window, &closest) == 0)
                        flag = SDL_WINDOW_FULLSCREEN;
                    else
                        core::Log(core::LogLevel::Warning, kCategory, "no fullscreen mode near {}x{}; the desktop's is used",
                                  desc.width, desc.height);
                }
                if (SDL_SetWindowFullscreen(window, flag) != 0)
                    core::Log(core::LogLevel::Warning, kCategory, "fullscreen refused; the window stays windowed");
            }

            core::Allocator* m_allocator;
            // The same windows as m_windows in the same order, but with their concrete type; this
            // is the list DestroyAll goes through to free them.
            core::Array<SdlWindow*> m_owned;
            core::Array<ShellWindow*> m_windows;
            // Ids from DestroyWindow that wait for the next flush.
            core::Array<u32> m_pending;
            core::Array<WindowEvent> m_events;
            core::Array<DisplayInfo> m_displays;
            u32 m_mainId = 0;
        };

        // ---- Input state ------------------------------------------------------------------

        class SdlMouse final : public MouseState
        {
        public:
            // By now the shell has usually freed the cursors through ReleaseDevices, and this call
            // finds only null slots.
            ~SdlMouse() override { ReleaseCursors(); }

            f32 X() const override { return m_x; }
            f32 Y() const override { return m_y; }
            // Asked from the platform at the moment of the call, in desktop coordinates. X and Y
            // differ: they hold the last motion pumped, relative to its window.
            f32 GlobalX() const override
            {
                int x = 0;
                SDL_GetGlobalMouseState(&x, nullptr);
                return static_cast<f32>(x);
            }
            f32 GlobalY() const override
            {
                int y = 0;
                SDL_GetGlobalMouseState(nullptr, &y);
                return static_cast<f32>(y);
            }
            f32 DeltaX() const override { return m_deltaX; }
            f32 DeltaY() const override { return m_deltaY; }
            f32 WheelX() const override { return m_wheelX; }
            f32 WheelY() const override { return m_wheelY; }
            bool IsDown(i32 button) const override { return m_buttons[Slot(button)].down; }
            bool WasPressed(i32 button) const override { return m_buttons[Slot(button)].pressed; }
            bool WasReleased(i32 button) const override { return m_buttons[Slot(button)].released; }
            bool IsRelativeMode() const override { return m_relativeMode; }
            void SetRelativeMode(bool on) override
            {
                // Besides saving work, this keeps a repeated "on" from overwriting the position
                // saved when relative mode began.
                if (on == m_relativeMode)
                    return;
                if (on)
                {
                    // The window under the pointer is preferred; with the pointer outside every
                    // window of the application, the main window is used.
                    SDL_Window* window = SDL_GetMouseFocus();
                    if (window == nullptr)
                        window = m_defaultWindow;
                    int x = 0;
                    int y = 0;
                    // The position is relative to the window that has the mouse focus. It is kept
                    // so that the pointer can return to the same place when relative mode ends.
                    SDL_GetMouseState(&x, &y);
                    m_savedX = static_cast<f32>(x);
                    m_savedY = static_cast<f32>(y);
                    if (window != nullptr)
                    {
                        m_relativeWindow = SDL_GetWindowID(window);
                        // SDL2's relative mode is global to the mouse.
                        SDL_SetRelativeMouseMode(SDL_TRUE);
                    }
                }
                else if (m_relativeWindow != 0)
                {
                    // Looked up by id rather than through a kept pointer, because the window may
                    // have been destroyed while relative mode was on.
                    SDL_Window* window = SDL_GetWindowFromID(m_relativeWindow);
                    if (window != nullptr)
                    {
                        SDL_SetRelativeMouseMode(SDL_FALSE);
                        // Puts the pointer back where it was on entry, so it does not reappear at
                        // a place the hidden movement led to.
                        SDL_WarpMouseInWindow(window, static_cast<int>(m_savedX), static_cast<int>(m_savedY));
                    }
                    m_relativeWindow = 0;
                }
                m_relativeMode = on;
            }
            bool IsCursorVisible() const override { return m_cursorVisible; }
            void SetCursorVisible(bool visible) override
            {
                SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
                m_cursorVisible = visible;
            }
            void SetCursor(CursorShape shape) override
            {
                i32 index = static_cast<i32>(shape);
                // The lookup also checks the range: a negative answer returns before index is used
                // on m_cursors.
                i32 system = detail::SystemCursorForShape(index);
                if (system < 0)
                    return;
                // A cursor is created on its first use and kept for later ones. If SDL cannot make
                // it, the slot stays null, the present cursor remains, and the next request tries
                // again.
                if (m_cursors[index] == nullptr)
                {
                    m_cursors[index] = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(system));
                    if (m_cursors[index] == nullptr)
                        return;
                }
                SDL_SetCursor(m_cursors[index]);
                m_shape = shape;
            }
            void SetCapture(bool captured) override
            {
                if (captured == m_captured)
                    return;
                SDL_CaptureMouse(captured ? SDL_TRUE : SDL_FALSE);
                m_captured = captured;
            }

            // The fallback window of SetRelativeMode. It is not owned here.
            void SetDefaultWindow(SDL_Window* window) { m_defaultWindow = window; }
            // Drops what belongs to a single frame: button edges, movement and wheel amounts. The
            // position and the buttons held down carry over, since SDL reports only their changes.
            void BeginFrame()
            {
                for (detail::ButtonRecord& button : m_buttons)
                    button.ClearEdges();
                m_deltaX = m_deltaY = 0.0f;
                m_wheelX = m_wheelY = 0.0f;
            }
            // A pump may bring several motions. The position is that of the last one, while the
            // movement adds up: steps of 3 and 4 to the right give a DeltaX of 7.
            void Move(f32 x, f32 y, f32 dx, f32 dy)
            {
                m_x = x;
                m_y = y;
                m_deltaX += dx;
                m_deltaY += dy;
            }
            void Wheel(f32 x, f32 y)
            {
                m_wheelX += x;
                m_wheelY += y;
            }
            void SetButton(i32 code, bool down)
            {
                // A button without a code of its own arrives here as kMouseButtonCount and is
                // dropped; its event is still in the event list.
                if (code >= 0 && code < kMouseButtonCount)
                    m_buttons[code].Set(down);
            }
            // Must first run while SDL is still up. Setting each slot to null allows a second call
            // and lets SetCursor create the cursor again if it is needed.
            void ReleaseCursors()
            {
                for (SDL_Cursor*& cursor : m_cursors)
                {
                    if (cursor != nullptr)
                        SDL_FreeCursor(cursor);
                    cursor = nullptr;
                }
            }

        private:
            // For the reading methods: a code out of range is answered with the record of button
            // 0, which keeps the index inside the array.
            static i32 Slot(i32 button) { return button >= 0 && button < kMouseButtonCount ? button : 0; }

            SDL_Window* m_defaultWindow = nullptr;
            f32 m_x = 0.0f;
            f32 m_y = 0.0f;
            f32 m_deltaX = 0.0f;
            f32 m_deltaY = 0.0f;
            f32 m_wheelX = 0.0f;
            f32 m_wheelY = 0.0f;
            detail::ButtonRecord m_buttons[kMouseButtonCount];
            bool m_relativeMode = false;
            u32 m_relativeWindow = 0;
            f32 m_savedX = 0.0f;
            f32 m_savedY = 0.0f;
            bool m_cursorVisible = true;
            bool m_captured = false;
            CursorShape m_shape = CursorShape::Default;
            SDL_Cursor* m_cursors[kCursorShapeCount] = {};
        };

        class SdlGamepad final : public GamepadState
        {
        public:
            // Takes ownership of an opened controller. The instance id names the device for as
            // long as it is connected, while the index is its place in the list and can change.
            SdlGamepad(SDL_GameController* controller, u32 instanceId, i32 index, StringView name)
                : m_controller(controller), m_instanceId(instanceId), m_index(index), m_name(name)
            {
            }
            ~SdlGamepad() override
            {
                // Matches the open in OpenPad and needs SDL to be running still; ReleaseDevices
                // therefore comes before SDL_Quit.
                if (m_controller != nullptr)
                    SDL_GameControllerClose(m_controller);
            }

            i32 Index() const override { return m_index; }
            StringView Name() const override { return m_name.View(); }
            bool IsConnected() const override { return m_controller != nullptr; }
            bool IsDown(GamepadButtonCode button) const override { return m_buttons[Slot(button)].down; }
            bool WasPressed(GamepadButtonCode button) const override { return m_buttons[Slot(button)].pressed; }
            bool WasReleased(GamepadButtonCode button) const override { return m_buttons[Slot(button)].released; }
            // Reads the stick or trigger at the moment of the call, not as of the last axis event.
            // The code is passed on as SDL's axis number, so the two numberings have to agree.
            f32 Axis(GamepadAxisCode axis) const override
            {
                if (m_controller == nullptr || axis < 0 || axis >= kGamepadAxisCount)
                    return 0.0f;
                Sint16 raw = SDL_GameControllerGetAxis(m_controller, static_cast<SDL_GameControllerAxis>(axis));
                // A raw value of 32767 gives exactly 1.0. The raw range reaches one step further
                // down, so -32768 gives about -1.00003, slightly beyond -1.
                return static_cast<f32>(static_cast<f64>(raw) / 32767.0);
            }
            void Rumble(f32 low, f32 high, u32 durationMs) override
            {
                if (m_controller == nullptr)
                    return;
                // RumbleStrength turns each fraction into 16 bits, so 0.5 becomes 32767. In SDL a
                // new call replaces the rumble still running, and two zeros stop it.
                SDL_GameControllerRumble(m_controller, detail::RumbleStrength(low), detail::RumbleStrength(high),
                                         durationMs);
            }

            u32 InstanceId() const { return m_instanceId; }
            void SetIndex(i32 index) { m_index = index; }
            void SetButton(GamepadButtonCode button, bool down) { m_buttons[Slot(button)].Set(down); }
            void ClearEdges()
            {
                for (detail::ButtonRecord& button : m_buttons)
                    button.ClearEdges();
            }

        private:
            // Codes out of range fall back to button 0, for writing as well as for reading. The
            // event handler therefore drops buttons without a code before it calls SetButton.
            static i32 Slot(i32 button) { return button >= 0 && button < kGamepadButtonCount ? button : 0; }

            SDL_GameController* m_controller;
            u32 m_instanceId;
            i32 m_index;
            WideString m_name;
            detail::ButtonRecord m_buttons[kGamepadButtonCount];
        };

        class SdlShellInput final : public ShellInput
        {
        public:
            explicit SdlShellInput(core::Allocator* allocator)
                : m_allocator(allocator), m_gamepads(allocator), m_events(allocator)
            {
            }
            ~SdlShellInput() override { ReleaseDevices(); }

            KeyboardState* Keyboard() override { return &m_keyboard; }
            MouseState* Mouse() override { return &m_mouse; }
            TouchState* Touches() override { return &m_touches; }
            i32 GamepadCount() const override { return static_cast<i32>(m_gamepads.Size()); }
            // The pointer is valid until that gamepad is unplugged or the devices are released;
            // the index may name another pad after a removal.
            GamepadState* Gamepad(i32 i) override
            {
                if (i < 0 || static_cast<usize>(i) >= m_gamepads.Size())
                    return nullptr;
                return m_gamepads[static_cast<usize>(i)];
            }
            core::Span<const InputEvent> InputEvents() const override { return m_events.AsSpan(); }
            u32 MouseFocusWindow() const override { return m_mouseFocus; }
            u32 KeyboardFocusWindow() const override { return m_keyboardFocus; }
            // Begins a new frame before any event is read. Edges and events of the last pump go,
            // while keys held, fingers down and the focus windows stay, because they change only
            // with an event.
            void BeginFrame() override
            {
                m_keyboard.ClearEdges();
                m_mouse.BeginFrame();
                for (SdlGamepad* pad : m_gamepads)
                    pad->ClearEdges();
                m_events.Clear();
            }

            // Closes every gamepad and frees the cached cursors.
            void ReleaseDevices()
            {
                // Needs SDL to be running for both the controllers and the cursors. Afterwards the
                // list is empty, so the destructor can call it again without effect.
                for (SdlGamepad* pad : m_gamepads)
                    DestroyPad(pad);
                m_gamepads.Clear();
                m_mouse.ReleaseCursors();
            }

            // The returned reference points into the event array. Callers fill in the event before
            // they add another, since a growing array may move its elements.
            InputEvent& Add(InputEventKind kind, u32 windowId)
            {
                InputEvent& event = m_events.EmplaceBack();
                event.kind = kind;
                event.windowId = windowId;
                return event;
            }
            SdlGamepad* FindPad(u32 instanceId) const
            {
                for (SdlGamepad* pad : m_gamepads)
                {
                    if (pad->InstanceId() == instanceId)
                        return pad;
                }
                return nullptr;
            }
            // SDL announces a device by its position in the device list, and that number shifts as
            // devices come and go. The pad is therefore stored under its instance id, by which
            // later events name it.
            void OpenPad(int deviceIndex)
            {
                SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
                // Checks for a known pad before opening the device at all. A negative id means SDL
                // could not tell, and the check after opening decides instead.
                if (id >= 0 && FindPad(static_cast<u32>(id)) != nullptr)
                    return;
                SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
                if (controller == nullptr)
                    return;
                SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
                u32 instanceId = static_cast<u32>(SDL_JoystickInstanceID(joystick));
                if (FindPad(instanceId) != nullptr)
                {
                    // SDL counts how often a controller is opened. Closing it here gives back just
                    // the extra open, and the pad already in the list keeps working.
                    SDL_GameControllerClose(controller);
                    return;
                }
                const char* name = SDL_GameControllerName(controller);
                void* block = m_allocator->Allocate(sizeof(SdlGamepad), alignof(SdlGamepad));
                if (block == nullptr)
                {
                    SDL_GameControllerClose(controller);
                    return;
                }
                SdlGamepad* pad = new (block) SdlGamepad(controller, instanceId, static_cast<i32>(m_gamepads.Size()),
                                                         name != nullptr ? StringView(name) : StringView());
                m_gamepads.PushBack(pad);
            }
            // Takes the instance id, not a device index. An id that is not in the list, such as
            // that of a pad that could not be opened, changes nothing.
            void ClosePad(u32 instanceId)
            {
                for (usize i = 0; i < m_gamepads.Size(); ++i)
                {
                    if (m_gamepads[i]->InstanceId() != instanceId)
                        continue;
                    SdlGamepad* pad = m_gamepads[i];
                    m_gamepads.RemoveAt(i);
                    DestroyPad(pad);
                    // Indices must match positions in the list, because Gamepad(i) looks pads up
                    // by position. When pad 1 of 0, 1, 2 leaves, the former pad 2 becomes pad 1.
                    for (usize j = 0; j < m_gamepads.Size(); ++j)
                        m_gamepads[j]->SetIndex(static_cast<i32>(j));
                    return;
                }
            }

            // The states below are public because the shell's event handlers write to them
            // directly.
            detail::Keyboard m_keyboard;
            SdlMouse m_mouse;
            detail::Touches m_touches;
            // The window under the pointer and the one with keyboard focus, each as a platform id;
            // 0 while there is none.
            u32 m_mouseFocus = 0;
            u32 m_keyboardFocus = 0;

        private:
            void DestroyPad(SdlGamepad* pad)
            {
                pad->~SdlGamepad();
                m_allocator->Free(pad);
            }

            core::Allocator* m_allocator;
            core::Array<SdlGamepad*> m_gamepads;
            core::Array<InputEvent> m_events;
        };

        // ---- Dialogs ----------------------------------------------------------------------

        // SDL2 has no file dialogs: every request completes on the next pump with an empty list,
        // the path a failed dialog takes.
        class SdlFileDialogs final : public FileDialogs
        {
        public:
            explicit SdlFileDialogs(core::Allocator* allocator) : m_pending(allocator) {}

            void OpenFile(FileDialogCallback&& callback, core::Span<const FileFilter>, StringView, bool, u32) override
            {
                Queue(std::move(callback));
            }
            void SaveFile(FileDialogCallback&& callback, core::Span<const FileFilter>, StringView, u32) override
            {
                Queue(std::move(callback));
            }
            void OpenFolder(FileDialogCallback&& callback, StringView, bool, u32) override { Queue(std::move(callback)); }
            void OpenPath(StringView path) override
            {
                // An empty path would otherwise be resolved to the working directory and open
                // that.
                if (path.IsEmpty())
                    return;
                // Reveal a file's folder rather than letting the browser open the file itself.
                WideString folder = detail::RevealTarget(path);
                // The caller gets no result; success and failure show in the log alone.
                if (platform::OpenInFileExplorer(folder.CStr()))
                    core::Log(core::LogLevel::Debug, kCategory, "OpenPath: revealed '{}'", path);
                else
                    core::Log(core::LogLevel::Warning, kCategory, "OpenPath: could not reveal '{}'", path);
            }

            // Completes the requests made before this call, each with an empty list.
            void CompletePending()
            {
                if (m_pending.IsEmpty())
                    return;
                // The waiting requests are moved out before any callback runs. A callback may ask
                // for another dialog, and that request then lands in the fresh m_pending and
                // completes on the next pump, instead of changing the array this loop walks
                // through.
                core::Array<FileDialogCallback> due(std::move(m_pending));
                m_pending = core::Array<FileDialogCallback>(due.GetAllocator());
                for (FileDialogCallback& callback : due)
                {
                    if (callback)
                        callback(core::Span<const WideString>());
                }
            }

        private:
            void Queue(FileDialogCallback&& callback) { m_pending.PushBack(std::move(callback)); }

            core::Array<FileDialogCallback> m_pending;
        };

        // ---- The shell --------------------------------------------------------------------

        class SdlShell final : public Shell
        {
        public:
            // A failure does not throw: the constructor returns early with m_running false, and
            // the half-started shell can still be used and destroyed. Callers learn of it from
            // IsRunning. The hints have to be set before SDL_Init, as SDL may read them while it
            // starts.
            SdlShell(core::Allocator* allocator, const ShellDesc& desc)
                : m_windows(allocator), m_input(allocator), m_dialogs(allocator),
                  m_dropped(allocator)
            {
                // Tells SDL that the program has its own entry point and does not start through
                // SDL_main; it has to come before SDL_Init.
                SDL_SetMainReady();
                // Face buttons stay positional (south, east, west, north) whatever their labels.
                SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
                if (desc.imeCompositionUi)
                    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
                NoteErrorHandlerBeforePlatform();
                if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
                {
                    m_running = false;
                    return;
                }
                // From here on the destructor has to shut SDL down, even if the main window cannot
                // be made. The flag also allows PumpEvents to poll.
                m_platformInitialised = true;
                // Registered with this as its argument, so the destructor must remove it with the
                // same pair of function and pointer.
                SDL_AddEventWatch(&SdlShell::SuspendWatch, this);
                m_windows.RefreshDisplays();
                core::Result<ShellWindow*> main = m_windows.CreateWindow(desc);
                if (!main.HasValue())
                {
                    m_running = false;
                    return;
                }
                // The cast is valid because every window of this manager is created as an
                // SdlWindow.
                m_input.m_mouse.SetDefaultWindow(static_cast<SdlWindow*>(main.Value())->Platform());
                GuardAgainstOutsideDestruction(static_cast<SdlWindow*>(main.Value())->Platform());
                WriteStartLine(*main.Value());
            }

            ~SdlShell() override
            {
                // The order matters. Controllers, cursors and windows need SDL to release them, so
                // they go first. The waiting X requests are then answered while the display
                // connection is still open, and only after SDL_Quit does the error handler from
                // before the start return.
                m_input.ReleaseDevices();
                m_windows.DestroyAll();
                if (m_platformInitialised)
                {
                    FlushGuardedRequests();
                    SDL_DelEventWatch(&SdlShell::SuspendWatch, this);
                    SDL_Quit();
                    ReleaseOutsideDestructionGuard();
                }
                m_dropped.Clear();
                m_onResume = nullptr;
                m_onSuspend = nullptr;
                m_onQuitRequest = nullptr;
            }

            WindowManager& Windows() override { return m_windows; }
            ShellInput& Input() override { return m_input; }
            FileDialogs& Dialogs() override { return m_dialogs; }
            // Three things end the run: a quit that was requested or accepted, the main window
            // being marked closed, and the main window having been flushed, after which MainWindow
            // is null.
            bool IsRunning() const override
            {
                ShellWindow* main = m_windows.MainWindow();
                return m_running && main != nullptr && main->IsOpen();
            }
            void RequestQuit() override { m_running = false; }
            // True while the application is in the background, as SuspendWatch recorded it.
            bool ShouldSkipFrame() const override { return m_suspended; }
            // Appends to the caller's array without clearing it and hands each file over once.
            // Files that nobody takes stay in m_dropped from one pump to the next.
            void TakeDroppedFiles(core::Array<DroppedFile>& files) override
            {
                for (DroppedFile& file : m_dropped)
                    files.PushBack(std::move(file));
                m_dropped.Clear();
            }
            void SetClipboardText(StringView text) override
            {
                WideString copy = Terminated(text);
                SDL_SetClipboardText(copy.CStr());
            }
            WideString GetClipboardText() override
            {
                // SDL allocates this text for the caller, so it is copied and then released with
                // SDL_free, which matches SDL's allocator.
                char* text = SDL_GetClipboardText();
                WideString result(text != nullptr ? StringView(text) : StringView());
                if (text != nullptr)
                    SDL_free(text);
                return result;
            }
            bool HasClipboardText() override { return SDL_HasClipboardText() == SDL_TRUE; }

            // One frame's worth of input. The old edges and events are cleared first, then SDL's
            // queue is drained into the new ones, and the dialog callbacks run last, so they see
            // the complete state of this frame. Without a started platform only the clearing and
            // the dialogs take place.
            void PumpEvents() override
            {
                m_input.BeginFrame();
                m_windows.ClearEvents();
                if (m_platformInitialised)
                {
                    SDL_Event event;
                    while (SDL_PollEvent(&event) != 0)
                        Handle(event);
                    // Covers the case in which an X error, not a notice, revealed the loss of the
                    // window. The answer stays true from then on; OnMainWindowDestroyed returns
                    // early once the window is marked closed.
                    if (GuardedWindowGone())
                        OnMainWindowDestroyed();
                }
                m_dialogs.CompletePending();
            }

        private:
            // SDL calls a watch at the moment an event is raised, not when it is polled. That
            // matters for these two events, because a mobile system may stop the process before
            // the next PumpEvents. The callbacks therefore run inside SDL's delivery of the event,
            // outside the usual place in the frame.
            static int SDLCALL SuspendWatch(void* user, SDL_Event* event)
            {
                SdlShell* shell = static_cast<SdlShell*>(user);
                if (event->type == SDL_APP_WILLENTERBACKGROUND)
                {
                    // The flag lets the callback run once for each change, even if the platform
                    // repeats the event.
                    if (!shell->m_suspended)
                    {
                        shell->m_suspended = true;
                        if (shell->m_onSuspend)
                            shell->m_onSuspend();
                    }
                }
                else if (event->type == SDL_APP_DIDENTERFOREGROUND)
                {
                    if (shell->m_suspended)
                    {
                        shell->m_suspended = false;
                        if (shell->m_onResume)
                            shell->m_onResume();
                    }
                }
                // SDL ignores the result of an event watch.
                return 1;
            }

            static void WriteStartLine(const ShellWindow& main)
            {
                const char* driver = SDL_GetCurrentVideoDriver();
                const char* system = "Unknown";
                // The name comes from the window's own handle, so it stays "Unknown" when the
                // window system was not among those built in, even if SDL names its driver.
                switch (main.NativeHandle().system)
                {
                case WindowSystem::Win32: system = "Win32"; break;
                case WindowSystem::X11: system = "X11"; break;
                case WindowSystem::Wayland: system = "Wayland"; break;
                case WindowSystem::Cocoa: system = "Cocoa"; break;
                default: break;
                }
                WideString line("[Info] Shell: SDL video driver: ");
                line.Append(StringView(driver != nullptr ? driver : "unknown"));
                line.Append(" | main window WSI: ");
                line.Append(StringView(system));
                line.Append("\n");
                platform::WriteStdout(line.CStr(), line.Size());
            }

            bool QuitVetoed()
            {
                // The callback answers true to allow the quit. Without a callback there is no
                // veto.
                return m_onQuitRequest && !m_onQuitRequest();
            }

            // For mouse events, which carry no modifier state of their own: it is SDL's state at
            // handling time. Key events bring theirs with them.
            KeyModifiers CurrentModifiers() const
            {
                return detail::ModifiersFromPlatform(static_cast<u32>(SDL_GetModState()));
            }

            // Translates one platform event. An input event updates the state that can be asked
            // for and also appends to the event list, so both describe the same frame. Kinds not
            // named here are dropped.
            void Handle(const SDL_Event& event)
            {
                switch (event.type)
                {
                case SDL_SYSWMEVENT:
                    // Such a message is delivered for all kinds of native window events; the check
                    // picks out the one that reports the loss of the guarded window.
                    if (IsOutsideDestruction(event))
                        OnMainWindowDestroyed();
                    break;
                case SDL_QUIT: OnQuit(); break;
                case SDL_WINDOWEVENT: OnWindowEvent(event.window); break;
                case SDL_DISPLAYEVENT:
                    // SDL 2.26 reports only orientation, connection and disconnection.
                    if (event.display.event == SDL_DISPLAYEVENT_ORIENTATION ||
                        event.display.event == SDL_DISPLAYEVENT_CONNECTED ||
                        event.display.event == SDL_DISPLAYEVENT_DISCONNECTED)
                        m_windows.RefreshDisplays();
                    break;
                case SDL_KEYDOWN:
                case SDL_KEYUP: OnKey(event.key); break;
                case SDL_TEXTEDITING:
                {
                    InputEvent& out = m_input.Add(InputEventKind::Composition, event.edit.windowID);
                    // The text is cut to the fixed buffer of the event without splitting a
                    // character. The start and length below are passed on as SDL gives them, so
                    // they can reach past a text that was cut.
                    detail::CopyEventText(out.text, event.edit.text, SDL_strlen(event.edit.text));
                    out.compositionStart = event.edit.start;
                    out.compositionLength = event.edit.length;
                    break;
                }
                case SDL_TEXTEDITING_EXT:
                {
                    InputEvent& out = m_input.Add(InputEventKind::Composition, event.editExt.windowID);
                    // Sent in place of the plain editing event for long compositions when the
                    // extended-text hint is set. Here the text is a separate allocation that
                    // belongs to the receiver, so it is freed once copied.
                    if (event.editExt.text != nullptr)
                    {
                        detail::CopyEventText(out.text, event.editExt.text, SDL_strlen(event.editExt.text));
                        SDL_free(event.editExt.text);
                    }
                    out.compositionStart = event.editExt.start;
                    out.compositionLength = event.editExt.length;
                    break;
                }
                case SDL_TEXTINPUT:
                {
                    InputEvent& out = m_input.Add(InputEventKind::TextInput, event.text.windowID);
                    detail::CopyEventText(out.text, event.text.text, SDL_strlen(event.text.text));
                    break;
                }
                case SDL_MOUSEMOTION:
                {
                    // Motion also names the window under the pointer, which keeps the focus right
                    // even if no enter event was seen.
                    m_input.m_mouseFocus = event.motion.windowID;
                    InputEvent& out = m_input.Add(InputEventKind::MouseMove, event.motion.windowID);
                    out.x = static_cast<f32>(event.motion.x);
                    out.y = static_cast<f32>(event.motion.y);
                    out.deltaX = static_cast<f32>(event.motion.xrel);
                    out.deltaY = static_cast<f32>(event.motion.yrel);
                    out.modifiers = CurrentModifiers();
                    m_input.m_mouse.Move(out.x, out.y, out.deltaX, out.deltaY);
                    break;
                }
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP:
                {
                    bool down = event.type == SDL_MOUSEBUTTONDOWN;
                    InputEvent& out =
                        m_input.Add(down ? InputEventKind::MouseDown : InputEventKind::MouseUp, event.button.windowID);
                    // SDL counts from 1, so its button 3 becomes code 2. A button beyond the known
                    // ones is still reported, as code kMouseButtonCount.
                    out.mouseButton = detail::MouseButtonFromPlatform(event.button.button);
                    out.x = static_cast<f32>(event.button.x);
                    out.y = static_cast<f32>(event.button.y);
                    out.modifiers = CurrentModifiers();
                    m_input.m_mouse.SetButton(out.mouseButton, down);
                    break;
                }
                case SDL_MOUSEWHEEL:
                {
                    InputEvent& out = m_input.Add(InputEventKind::Wheel, event.wheel.windowID);
                    // In a Wheel event x and y carry the amount scrolled, with fractions for
                    // fine-grained devices, and not a pointer position.
                    out.x = event.wheel.preciseX;
                    out.y = event.wheel.preciseY;
                    out.modifiers = CurrentModifiers();
                    m_input.m_mouse.Wheel(out.x, out.y);
                    break;
                }
                case SDL_CONTROLLERAXISMOTION:
                {
                    SdlGamepad* pad = m_input.FindPad(static_cast<u32>(event.caxis.which));
                    i32 axis = event.caxis.axis;
                    // Pads that were not opened and axes beyond the known ones are left out before
                    // an event is added, so no half-filled event remains in the list.
                    if (pad == nullptr || axis < 0 || axis >= kGamepadAxisCount)
                        break;
                    // SDL gives gamepad events no window, so they are credited to the one with
                    // keyboard focus, or to 0 when the application has none.
                    InputEvent& out = m_input.Add(InputEventKind::PadAxis, m_input.m_keyboardFocus);
                    out.gamepad = pad->Index();
                    out.padAxis = axis;
                    out.value = static_cast<f32>(static_cast<f64>(event.caxis.value) / 32767.0);
                    break;
                }
                case SDL_CONTROLLERBUTTONDOWN:
                case SDL_CONTROLLERBUTTONUP:
                {
                    SdlGamepad* pad = m_input.FindPad(static_cast<u32>(event.cbutton.which));
                    GamepadButtonCode button = detail::GamepadButtonFromPlatform(event.cbutton.button);
                    // A button the translation answers with -1 yields no event and no state
                    // change; passed on to SetButton it would count as button 0.
                    if (pad == nullptr || button < 0)
                        break;
                    bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
                    InputEvent& out = m_input.Add(down ? InputEventKind::PadButtonDown : InputEventKind::PadButtonUp,
                                                  m_input.m_keyboardFocus);
                    out.gamepad = pad->Index();
                    out.padButton = button;
                    pad->SetButton(button, down);
                    break;
                }
                // The same field means two things: for an added device it is the device index that
                // OpenPad expects, for a removed one it is the instance id that ClosePad expects.
                // SDL also sends the added event for pads plugged in before the start.
                case SDL_CONTROLLERDEVICEADDED: m_input.OpenPad(event.cdevice.which); break;
                case SDL_CONTROLLERDEVICEREMOVED: m_input.ClosePad(static_cast<u32>(event.cdevice.which)); break;
                case SDL_FINGERDOWN:
                case SDL_FINGERMOTION:
                case SDL_FINGERUP: OnFinger(event.type, event.tfinger); break;
                case SDL_MULTIGESTURE: OnMultiGesture(event.mgesture); break;
                case SDL_DROPFILE:
                case SDL_DROPTEXT:
                    // Dropped text is not reported, but it comes in the same kind of allocation as
                    // a file path. Both belong to the receiver and are freed below.
                    if (event.drop.file != nullptr)
                    {
                        if (event.type == SDL_DROPFILE)
                        {
                            // SDL2 gives no drop position: the pointer's is taken.
                            int x = 0;
                            int y = 0;
                            SDL_GetMouseState(&x, &y);
                            DroppedFile& file = m_dropped.EmplaceBack();
                            file.windowId = event.drop.windowID;
                            file.x = static_cast<f32>(x);
                            file.y = static_cast<f32>(y);
                            file.path = WideString(StringView(event.drop.file));
                        }
                        SDL_free(event.drop.file);
                    }
                    break;
                default: break;
                }
            }

            // SDL sends this for the application as a whole, for example on an interrupt signal or
            // after its last window was asked to close. A veto leaves everything as it was.
            // Otherwise the main window is closed too, so listeners see the same CloseRequested
            // event as for its close button.
            void OnQuit()
            {
                if (QuitVetoed())
                    return;
                SdlWindow* main = m_windows.FindOwned(m_windows.MainId());
                if (main != nullptr)
                {
                    main->MarkClosed();
                    m_windows.AddEvent(WindowEventKind::CloseRequested, main->Id());
                }
                m_running = false;
            }

            // The main window was destroyed by another client: it closes as on a close request,
            // without asking m_onQuitRequest (there is no window left to keep).
            void OnMainWindowDestroyed()
            {
                SdlWindow* main = m_windows.FindOwned(m_windows.MainId());
                // Both the notice and the X errors can lead here, and more than once. The open
                // flag makes the first call count, so CloseRequested is added a single time. A
                // null main window means the shell itself has already destroyed it.
                if (main == nullptr || !main->IsOpen())
                    return;
                main->MarkClosed();
                m_windows.AddEvent(WindowEventKind::CloseRequested, main->Id());
                m_running = false;
            }

            void OnWindowEvent(const SDL_WindowEvent& event)
            {
                u32 id = event.windowID;
                switch (event.event)
                {
                case SDL_WINDOWEVENT_CLOSE:
                {
                    // The second test keeps an event with window id 0 from counting as the main
                    // window while none exists.
                    bool isMain = id == m_windows.MainId() && m_windows.MainId() != 0;
                    // A vetoed close leaves no trace: no event is recorded and the window stays
                    // open.
                    if (isMain && QuitVetoed())
                        return;
                    m_windows.AddEvent(WindowEventKind::CloseRequested, id);
                    // Other windows are merely reported. Whether one of them closes is up to the
                    // application, which calls DestroyWindow for it.
                    if (isMain)
                    {
                        if (SdlWindow* main = m_windows.FindOwned(id))
                            main->MarkClosed();
                        m_running = false;
                    }
                    break;
                }
                // SDL sends this one for every change of size, whether the user or the program
                // caused it. SDL_WINDOWEVENT_RESIZED comes in addition for outside changes, so
                // handling that as well would report them twice.
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    if (SdlWindow* window = m_windows.FindOwned(id))
                    {
                        window->SetCachedSize(event.data1, event.data2);
                        m_windows.AddEvent(WindowEventKind::Resized, id, event.data1, event.data2);
                    }
                    break;
                case SDL_WINDOWEVENT_MOVED: m_windows.AddEvent(WindowEventKind::Moved, id, event.data1, event.data2); break;
                case SDL_WINDOWEVENT_EXPOSED: m_windows.AddEvent(WindowEventKind::Exposed, id); break;
                case SDL_WINDOWEVENT_ENTER: m_input.m_mouseFocus = id; break;
                case SDL_WINDOWEVENT_LEAVE:
                    // The pointer may already have entered another window by the time this
                    // arrives; clearing without the test would erase the newer focus.
                    if (m_input.m_mouseFocus == id)
                        m_input.m_mouseFocus = 0;
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    m_input.m_keyboardFocus = id;
                    m_windows.AddEvent(WindowEventKind::FocusGained, id);
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    // Tested for the same reason as the mouse focus: a gain by another window may
                    // have been handled first.
                    if (m_input.m_keyboardFocus == id)
                        m_input.m_keyboardFocus = 0;
                    m_windows.AddEvent(WindowEventKind::FocusLost, id);
                    break;
                default: break;
                }
            }

            // Scancodes name places on the keyboard, so key codes do not depend on the layout:
            // scancode 4 gives code 1 whatever letter is printed there. While a key is held, SDL
            // repeats the down event; each repeat is added to the list, but ButtonRecord::Set
            // notes no new press because the key is already down.
            void OnKey(const SDL_KeyboardEvent& event)
            {
                bool down = event.type == SDL_KEYDOWN;
                i32 scancode = static_cast<i32>(event.keysym.scancode);
                KeyCode key = detail::KeyCodeFromScancode(scancode);
                KeyModifiers modifiers = detail::ModifiersFromPlatform(event.keysym.mod);
                // Logged for the press alone, so a tap on an unknown key does not log again when
                // it is released.
                if (down && key == 0)
                {
                    const char* name = SDL_GetScancodeName(event.keysym.scancode);
                    core::Log(core::LogLevel::Debug, kCategory, "unmapped key scancode {} ('{}')",
                              static_cast<u32>(scancode), StringView(name != nullptr ? name : ""));
                }
                InputEvent& out = m_input.Add(down ? InputEventKind::KeyDown : InputEventKind::KeyUp, event.windowID);
                out.key = key;
                out.modifiers = modifiers;
                // Keys without a code share record 0, so that record tells only that some unmapped
                // key last went down or up.
                m_input.m_keyboard.SetKey(key, down);
                m_input.m_keyboard.SetModifiers(modifiers);
            }

            // Positions come as fractions of the window, from 0 to 1. The event keeps them so; the
            // stored point additionally gets window coordinates. A lifted finger is removed from
            // the stored touches, and any other event adds it or updates its point.
            void OnFinger(u32 type, const SDL_TouchFingerEvent& event)
            {
                if (detail::IsIndirectTouchDevice(static_cast<i32>(SDL_GetTouchDeviceType(event.touchId))))
                    return;
                InputEventKind kind = type == SDL_FINGERDOWN   ? InputEventKind::TouchDown
                                      : type == SDL_FINGERMOTION ? InputEventKind::TouchMove
                                                                 : InputEventKind::TouchUp;
                // Remembered because SDL's gesture event does not say which window it belongs to.
                m_pinchWindow = event.windowID;
                // A finger of the pinch lifts: the pinch ends (a later gesture of the fingers left
                // down begins another).
                if (kind == InputEventKind::TouchUp && m_pinching)
                {
                    // The end goes into the list before the TouchUp that caused it. Its value is
                    // the product of all steps since the pinch began.
                    m_pinching = false;
                    InputEvent& end = m_input.Add(InputEventKind::PinchEnd, event.windowID);
                    end.value = m_pinchScale;
                }
                InputEvent& out = m_input.Add(kind, event.windowID);
                out.fingerId = static_cast<u64>(event.fingerId);
                out.x = event.x;
                out.y = event.y;
                if (kind == InputEventKind::TouchUp)
                {
                    m_input.m_touches.Remove(out.fingerId);
                    return;
                }
                out.value = event.pressure;
                TouchPoint point;
                point.id = out.fingerId;
                point.x = event.x;
                point.y = event.y;
                point.pressure = event.pressure;
                SDL_Window* window = SDL_GetWindowFromID(event.windowID);
                // The window may be gone before its last events are handled; the point is then
                // stored with its fractions alone.
                if (window != nullptr)
                {
                    int w = 0;
                    int h = 0;
                    SDL_GetWindowSize(window, &w, &h);
                    // A position of 0.5 in a window 1280 wide gives 640. The size is the logical
                    // one, as for mouse positions.
                    point.windowX = event.x * static_cast<f32>(w);
                    point.windowY = event.y * static_cast<f32>(h);
                }
                m_input.m_touches.Store(point);
            }

            // SDL2's gestures of two or more fingers: the first begins a pinch, each gives its step
            // (value: the spread's ratio to the one before), and a lifted finger ends it (value:
            // the whole pinch's scale). The finger events come first, so the stored touches are
            // the positions after the step.
            void OnMultiGesture(const SDL_MultiGestureEvent& event)
            {
                if (event.numFingers < 2)
                    return;
                if (!m_pinching)
                {
                    m_pinching = true;
                    m_pinchScale = 1.0f;
                    InputEvent& begin = m_input.Add(InputEventKind::PinchBegin, m_pinchWindow);
                    begin.value = 1.0f;
                }
                // With a spread of 0.22 now and a change of 0.02, the spread before was 0.20 and
                // the step is 1.1. A step that cannot be worked out counts as 1 and leaves the
                // total unchanged.
                const f32 step = detail::PinchStepScale(detail::TouchSpread(m_input.m_touches), event.dDist);
                // Steps multiply: two steps of 1.1 make a whole pinch of 1.21, the value PinchEnd
                // will carry.
                m_pinchScale *= step;
                InputEvent& update = m_input.Add(InputEventKind::PinchUpdate, m_pinchWindow);
                update.value = step;
                // The centre of the gesture, in the same fractions of the window as the finger
                // positions.
                update.x = event.x;
                update.y = event.y;
            }

            SdlWindowManager m_windows;
            SdlShellInput m_input;
            bool m_pinching = false;
            f32 m_pinchScale = 1.0f;
            u32 m_pinchWindow = 0;
            SdlFileDialogs m_dialogs;
            // True once SDL_Init has succeeded; it decides whether there is anything to poll or
            // shut down.
            bool m_platformInitialised = false;
            bool m_running = true;
            // Changed by SuspendWatch as the system's event arrives, possibly between two pumps.
            bool m_suspended = false;
            core::Array<DroppedFile> m_dropped;
        };
    } // namespace

    // Null means that memory ran out. A shell whose platform failed to start is still returned,
    // with IsRunning answering false, so callers have to check both.
    core::UniquePtr<Shell> CreateShell(core::Allocator& allocator, const ShellDesc& desc)
    {
        void* block = allocator.Allocate(sizeof(SdlShell), 16);
        if (block == nullptr)
            return core::UniquePtr<Shell>();
        SdlShell* shell = new (block) SdlShell(&allocator, desc);
        // The allocator goes along with the pointer, because the memory came from it and has to
        // return to it. It must outlive the shell.
        return core::UniquePtr<Shell>(shell, &allocator);
    }
} // namespace shell

// The window-system header defines X11 macros (None, Bool, CursorShape ...) that would clash with
// the engine's names, so it comes last.
#include <SDL_syswm.h>

namespace shell
{
    namespace
    {
        // Answers system Unknown and null pointers when there is no window, when SDL cannot tell,
        // or when the window system is none of those handled below. Callers test the system field
        // before they use the pointers.
        NativeWindowHandle NativeHandleOf(SDL_Window* window)
        {
            NativeWindowHandle handle;
            if (window == nullptr)
                return handle;
            SDL_SysWMinfo info;
            // SDL reads this version to learn which layout of the structure the caller was built
            // with, and refuses the query if it is not filled in.
            SDL_VERSION(&info.version);
            if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE)
                return handle;
            switch (info.subsystem)
            {
#if defined(SDL_VIDEO_DRIVER_X11)
            case SDL_SYSWM_X11:
                handle.system = WindowSystem::X11;
                handle.display = info.info.x11.display;
                // An X11 window is a number, not an address. It is carried in the pointer field,
                // and users turn it back into an integer, as the guard does.
                handle.window = reinterpret_cast<void*>(static_cast<uintptr_t>(info.info.x11.window));
                break;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
            case SDL_SYSWM_WAYLAND:
                handle.system = WindowSystem::Wayland;
                handle.display = info.info.wl.display;
                handle.window = info.info.wl.surface;
                break;
#endif
            default:
                break;
            }
            return handle;
        }
    } // namespace
} // namespace shell

#if defined(SDL_VIDEO_DRIVER_X11) && defined(SHELL_WITH_XLIB)
#include <X11/Xlib.h>

#include <atomic>

namespace shell
{
    namespace
    {
        // Xlib's error handler is one function for the whole process, so what it needs is static.
        std::atomic<unsigned long> s_guardedWindow{0};
        // The connection SDL opened, borrowed for XSync. It is valid until SDL_Quit.
        Display* s_guardedDisplay = nullptr;
        std::atomic<bool> s_guardedGone{false};
        // The handler that was in place when the guard was installed; errors that do not concern
        // the guarded window go on to it.
        XErrorHandler s_previousHandler = nullptr;
        XErrorHandler s_handlerBeforePlatform = nullptr;
        // Kept apart from the pointer, so that a null handler can be told from one that was not
        // noted.
        bool s_beforePlatformNoted = false;
        bool s_guardInstalled = false;

        // Xlib calls this for each failed request, often long after the request was made, since
        // errors arrive with later traffic. It must not issue X requests of its own. Returning,
        // instead of passing the error on, lets the process continue; GuardedWindowGone then tells
        // the shell at the next pump.
        int OnXError(Display* display, XErrorEvent* error)
        {
            const unsigned long window = s_guardedWindow.load();
            // These two codes put the offending id in resourceid, which makes the comparison with
            // the guarded window meaningful.
            const bool aboutAWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
            if (window != 0 && aboutAWindow && error->resourceid == window)
            {
                // The id is given up at the same time as the loss is recorded, so a later error
                // with the same number is no longer taken for the guarded window.
                s_guardedWindow.store(0);
                s_guardedGone.store(true);
                return 0;
            }
            // Once it is gone, SDL's own requests that still name it (or things made for it) fail.
            if (s_guardedGone.load() && (aboutAWindow || error->error_code == BadMatch))
                return 0;
            return s_previousHandler != nullptr ? s_previousHandler(display, error) : 0;
        }

        void GuardAgainstOutsideDestruction(SDL_Window* window)
        {
            NativeWindowHandle handle = NativeHandleOf(window);
            // On other window systems nothing is installed, and GuardedWindowGone stays false.
            if (handle.system != WindowSystem::X11 || handle.window == nullptr)
                return;
            s_guardedWindow.store(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle.window)));
            s_guardedDisplay = static_cast<Display*>(handle.display);
            s_guardedGone.store(false);
            // Installing a second time would make XSetErrorHandler answer OnXError itself; it
            // would then be stored as the previous handler and call itself without end.
            if (!s_guardInstalled)
            {
                s_previousHandler = XSetErrorHandler(&OnXError);
                s_guardInstalled = true;
            }
            // SDL does not deliver native window messages unless asked, and without them
            // IsOutsideDestruction would have no notice to look at.
            SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        }

        void NoteErrorHandlerBeforePlatform()
        {
            // XSetErrorHandler answers the handler it replaces; put it straight back.
            s_handlerBeforePlatform = XSetErrorHandler(nullptr);
            // Between the two calls Xlib's default handler is in force, so the noted one goes back
            // before any request is made.
            XSetErrorHandler(s_handlerBeforePlatform);
            s_beforePlatformNoted = true;
        }

        void FlushGuardedRequests()
        {
            // Sends what is buffered and waits until the server has dealt with it, so errors
            // arrive while OnXError is still installed. False keeps the events received meanwhile
            // in the queue.
            if (s_guardInstalled && s_guardedDisplay != nullptr)
                XSync(s_guardedDisplay, False);
        }

        void ReleaseOutsideDestructionGuard()
        {
            // SDL keeps its own handler installed after it quits, chained to whatever it found;
            // a later start would then chain it to itself. The handler from before it goes back.
            if (s_beforePlatformNoted)
                XSetErrorHandler(s_handlerBeforePlatform);
            else if (s_guardInstalled)
                XSetErrorHandler(s_previousHandler);
            // Everything returns to its starting value, because these variables outlive the shell
            // and a later one in the same process starts from them.
            s_beforePlatformNoted = false;
            s_handlerBeforePlatform = nullptr;
            s_previousHandler = nullptr;
            s_guardedDisplay = nullptr;
            s_guardInstalled = false;
            s_guardedWindow.store(0);
            s_guardedGone.store(false);
        }

        bool IsOutsideDestruction(const SDL_Event& event)
        {
            // The message is a union whose X11 part may be read only if the subsystem says so; the
            // same goes for the event's type and xdestroywindow below.
            if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11)
                return false;
            const XEvent& x = event.syswm.msg->msg.x11.event;
            const unsigned long window = s_guardedWindow.load();
            // Notices about other windows do not count, nor does one that comes after the loss was
            // already recorded, since the guarded id is 0 by then.
            if (x.type != DestroyNotify || window == 0 || x.xdestroywindow.window != window)
                return false;
            s_guardedWindow.store(0);
            // Recorded here too, so that OnXError starts to swallow the errors of requests that
            // still name the lost window.
            s_guardedGone.store(true);
            return true;
        }

        bool GuardedWindowGone() { return s_guardedGone.load(); }
    } // namespace
} // namespace shell
#else
namespace shell
{
    namespace
    {
        // Without X11 and Xlib there is no error handler to manage. The shell makes the same calls
        // in the same order, and the answers below mean that no window is ever reported as
        // destroyed from outside.
        void GuardAgainstOutsideDestruction(SDL_Window*) {}
        void NoteErrorHandlerBeforePlatform() {}
        void FlushGuardedRequests() {}
        void ReleaseOutsideDestructionGuard() {}
        bool IsOutsideDestruction(const SDL_Event&) { return false; }
        bool GuardedWindowGone() { return false; }
    } // namespace
} // namespace shell
#endif
