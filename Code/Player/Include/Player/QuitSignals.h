#pragma once
// While installed, SIGINT and SIGTERM also cancel the run's quit token at once, so that what waits
// on another process inside a frame or a load (a script compile check) ends without waiting for the
// main loop to read the quit; the handlers found in place (the shell's, which ends the loop) run
// after it as before.

#include "Core/Base.h"
#include "Core/RefCounted.h"
#include "Core/Threading/TaskPool.h"

namespace player
{
    class QuitSignals
    {
    public:
        // Installs in front of the handlers in place; a signal ignored or left to its default (which
        // ends the process at once) is left as it is. One set is installed at a time: a second one
        // installs nothing.
        explicit QuitSignals(core::Ref<core::CancelToken> quit);
        // Puts back the handlers it stood in front of.
        ~QuitSignals();
        QuitSignals(const QuitSignals&) = delete;
        QuitSignals& operator=(const QuitSignals&) = delete;

        // The signals it stands in front of (0 to 2).
        u32 Installed() const;

    private:
        core::Ref<core::CancelToken> m_quit;
        bool m_owner = false;
        bool m_installed[2] = {false, false};
    };
} // namespace player
