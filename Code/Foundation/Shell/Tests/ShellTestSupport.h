#pragma once
// Helpers of the SDL shell tests: a log sink that keeps what it receives, a shell made over the
// dummy video driver, and pushing SDL events.

#include "Core/Log.h"
#include "Shell/SdlShell.h"
#include "Shell/Shell.h"
#include "Shell/ShellInput.h"
#include "Shell/ShellWindow.h"
#include "Shell/WindowManager.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace shelltest
{
    struct LogRecord
    {
        core::LogLevel level;
        std::string category;
        std::string text;
    };

    // Collects every record at Debug and above while it lives.
    class LogCapture final : public core::LogSink
    {
    public:
        LogCapture()
        {
            m_previous = core::Logger::Get().Level();
            core::Logger::Get().SetLevel(core::LogLevel::Debug);
            core::Logger::Get().AddSink(this);
        }
        ~LogCapture() override
        {
            core::Logger::Get().RemoveSink(this);
            core::Logger::Get().SetLevel(m_previous);
        }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            records.push_back({level, std::string(category.Data(), category.Size()), std::string(message.Data(), message.Size())});
        }
        bool Has(core::LogLevel level, const std::string& text) const
        {
            for (const LogRecord& record : records)
            {
                if (record.level == level && record.text == text && record.category == "Shell")
                    return true;
            }
            return false;
        }

        std::vector<LogRecord> records;

    private:
        core::LogLevel m_previous;
    };

    // A hidden main window of 320 x 200 unless the test says otherwise.
    inline shell::ShellDesc HiddenDesc()
    {
        shell::ShellDesc desc;
        desc.title = "Test";
        desc.width = 320;
        desc.height = 200;
        desc.hidden = true;
        return desc;
    }

    inline core::UniquePtr<shell::Shell> MakeShell(const shell::ShellDesc& desc = HiddenDesc())
    {
        // The tests expect SDL's dummy video driver, also when run outside CTest (which sets it);
        // the X11 tests choose their server's driver.
        if (std::getenv("ENGINE_X11_TEST") == nullptr)
            setenv("SDL_VIDEODRIVER", "dummy", 0);
        return shell::CreateShell(*core::DefaultAllocator(), desc);
    }

    inline void Push(SDL_Event event)
    {
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    inline SDL_Event KeyEvent(bool down, int scancode, u16 mod, u32 windowId)
    {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = windowId;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
        event.key.keysym.mod = mod;
        return event;
    }

    inline SDL_Event WindowEvent(u8 kind, u32 windowId, i32 data1 = 0, i32 data2 = 0)
    {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = kind;
        event.window.windowID = windowId;
        event.window.data1 = data1;
        event.window.data2 = data2;
        return event;
    }
} // namespace shelltest
