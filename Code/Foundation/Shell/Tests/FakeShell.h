/*
 * Lets tests drive shell code without a platform, by setting public fields and calling the same
 * interface the program uses. The shell owns the manager, which owns the windows and hands out raw
 * pointers to them. Destroying a window takes two steps: DestroyWindow closes and queues it, and
 * FlushDestroyedWindows later frees it, so pointers stay usable in between. The shell counts as
 * running only while its main window exists and is open.
 */
#pragma once
// In-memory stand-ins for the shell's interfaces: windows with plain fields, a window manager
// that records what it was asked, and a shell whose frame skipping tests switch by hand.

#include "Shell/Shell.h"
#include "Shell/ShellWindow.h"
#include "Shell/WindowManager.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace shelltest
{
    class FakeWindow final : public shell::ShellWindow
    {
    public:
        explicit FakeWindow(u32 id, i32 width = 640, i32 height = 480) : m_id(id), m_width(width), m_height(height) {}

        u32 Id() const override { return m_id; }
        i32 Width() const override { return m_width; }
        i32 Height() const override { return m_height; }
        // Derived from the logical width, so setting pixelScale to 2 turns 640 into 1280 while
        // Width() stays 640.
        i32 PixelWidth() const override { return m_width * pixelScale; }
        i32 PixelHeight() const override { return m_height * pixelScale; }
        // The test's area while it has set one, else the whole window.
        core::Rectangle SafeArea() const override { return m_hasSafeArea ? m_safeArea : ShellWindow::SafeArea(); }
        void SetSafeArea(const core::Rectangle& area)
        {
            m_safeArea = area;
            m_hasSafeArea = true;
        }
        // Drops only the flag; the stored rectangle stays but is ignored until SetSafeArea is
        // called again.
        void ClearSafeArea() { m_hasSafeArea = false; }
        i32 X() const override { return m_x; }
        i32 Y() const override { return m_y; }
        void SetPosition(i32 x, i32 y) override
        {
            m_x = x;
            m_y = y;
        }
        void SetSize(i32 width, i32 height) override
        {
            m_width = width;
            m_height = height;
        }
        f32 DisplayScale() const override { return 1.0f; }
        shell::NativeWindowHandle NativeHandle() const override { return nativeHandle; }
        bool IsOpen() const override { return m_open; }
        bool IsMinimized() const override { return minimized; }
        // Nothing in this class sets m_open back to true, so a closed window stays closed.
        void MarkClosed() override { m_open = false; }
        void StartTextInput(shell::TextInputKind kind) override
        {
            m_textInput = true;
            m_kind = kind;
        }
        // Leaves m_kind alone, so ActiveTextInputKind() still reports the last kind started; check
        // IsTextInputActive() to know whether it applies.
        void StopTextInput() override { m_textInput = false; }
        bool IsTextInputActive() const override { return m_textInput; }
        shell::TextInputKind ActiveTextInputKind() const override { return m_kind; }
        void SetTitle(shell::StringView) override {}
        void Raise() override {}

        i32 pixelScale = 1;
        bool minimized = false;
        shell::NativeWindowHandle nativeHandle;

    private:
        u32 m_id;
        i32 m_width;
        i32 m_height;
        i32 m_x = 0;
        i32 m_y = 0;
        bool m_open = true;
        bool m_textInput = false;
        bool m_hasSafeArea = false;
        core::Rectangle m_safeArea;
        shell::TextInputKind m_kind = shell::TextInputKind::Text;
    };

    class FakeWindowManager final : public shell::WindowManager
    {
    public:
        core::Result<shell::ShellWindow*> CreateWindow(const shell::ShellDesc& desc) override
        {
            // Refusal comes before any state changes, so a failed call uses up no id and adds no
            // window.
            if (refuseWindows)
                return core::ErrorCode::Unknown;
            m_owned.push_back(std::make_unique<FakeWindow>(m_nextId++, desc.width, desc.height));
            m_windows.push_back(m_owned.back().get());
            // Only the first window becomes main. The id is not reset when that window is
            // destroyed, so later windows do not take its place and MainWindow() then returns
            // null.
            if (m_mainId == 0)
                m_mainId = m_owned.back()->Id();
            return static_cast<shell::ShellWindow*>(m_owned.back().get());
        }
        void DestroyWindow(shell::ShellWindow* window) override
        {
            // The pointer is compared with the list before it is used, so null or a window of
            // another manager is ignored.
            for (shell::ShellWindow* own : m_windows)
            {
                if (own == window)
                {
                    window->MarkClosed();
                    // Queues the id instead of erasing here, which keeps m_windows unchanged
                    // during this loop and the window alive until the flush. A second call before
                    // the flush queues the id again, which is harmless because the flush no longer
                    // finds it.
                    m_pending.push_back(window->Id());
                }
            }
        }
        core::Span<shell::ShellWindow* const> Windows() const override
        {
            return core::Span<shell::ShellWindow* const>(m_windows.data(), m_windows.size());
        }
        shell::ShellWindow* MainWindow() const override { return FindWindow(m_mainId); }
        shell::ShellWindow* FindWindow(u32 id) const override
        {
            for (shell::ShellWindow* window : m_windows)
            {
                if (window->Id() == id)
                    return window;
            }
            return nullptr;
        }
        core::Span<const shell::WindowEvent> Events() const override { return {}; }
        core::Span<const shell::DisplayInfo> Displays() const override { return {}; }
        shell::ShellCapabilities Capabilities() const override { return {}; }
        void FlushDestroyedWindows() override
        {
            // Counts every call, including those with nothing pending, so tests can check that the
            // flush was reached.
            ++flushes;
            for (u32 id : m_pending)
            {
                for (usize i = 0; i < m_windows.size(); ++i)
                {
                    if (m_windows[i]->Id() == id)
                    {
                        m_windows.erase(m_windows.begin() + static_cast<std::ptrdiff_t>(i));
                        // Both vectors are filled in step, so index i names the same window in
                        // each and both entries must go together. Erasing here frees the window
                        // and ends the life of all raw pointers to it.
                        m_owned.erase(m_owned.begin() + static_cast<std::ptrdiff_t>(i));
                        // Ids are unique, so the search can stop; the erase has also shifted the
                        // later elements down by one.
                        break;
                    }
                }
            }
            m_pending.clear();
        }

        bool refuseWindows = false;
        int flushes = 0;

    private:
        // Owns the windows. Each is a separate heap object, so the raw pointers in m_windows
        // survive when this vector grows.
        std::vector<std::unique_ptr<FakeWindow>> m_owned;
        std::vector<shell::ShellWindow*> m_windows;
        std::vector<u32> m_pending;
        // Starts at 1 because 0 in m_mainId means that no main window has been chosen yet.
        u32 m_nextId = 1;
        u32 m_mainId = 0;
    };

    class FakeShell final : public shell::Shell
    {
    public:
        // Every fake shell starts with a main window, id 1, sized by the default ShellDesc.
        // Setting refuseWindows afterwards affects only further windows.
        FakeShell() { static_cast<void>(manager.CreateWindow(shell::ShellDesc())); }

        shell::WindowManager& Windows() override { return manager; }
        // There is no fake input or dialogs to return a reference to, so a test that reaches
        // either ends the process at once.
        shell::ShellInput& Input() override { std::abort(); }
        shell::FileDialogs& Dialogs() override { std::abort(); }
        void PumpEvents() override { ++pumps; }
        // Turns false on RequestQuit(), as soon as the main window is closed, and also after it
        // has been flushed, when the null check guards the IsOpen() call.
        bool IsRunning() const override { return running && manager.MainWindow() != nullptr && manager.MainWindow()->IsOpen(); }
        void RequestQuit() override { running = false; }
        bool ShouldSkipFrame() const override { return suspended; }
        void SetClipboardText(shell::StringView text) override { clipboard = shell::WideString(text); }
        shell::WideString GetClipboardText() override { return clipboard; }
        bool HasClipboardText() override { return !clipboard.IsEmpty(); }

        // Goes to the background the way the platform's notice does: once, then the callback.
        void EnterBackground()
        {
            if (suspended)
                return;
            // Set before the callback, so code run from it already sees ShouldSkipFrame() return
            // true, and a nested EnterBackground() returns early.
            suspended = true;
            if (m_onSuspend)
                m_onSuspend();
        }
        void EnterForeground()
        {
            // Resuming without a prior suspend does nothing, so the two callbacks alternate
            // however often a test repeats either call.
            if (!suspended)
                return;
            suspended = false;
            if (m_onResume)
                m_onResume();
        }

        FakeWindowManager manager;
        shell::WideString clipboard;
        bool running = true;
        bool suspended = false;
        int pumps = 0;
    };
} // namespace shelltest
