#include "Player/QuitSignals.h"

#include <atomic>
#include <csignal>

namespace player
{
    namespace
    {
        constexpr int kSignals[2] = {SIGINT, SIGTERM};

        // A signal handler has nothing to find its owner by: the installed set's token and the
        // handlers it stands in front of are kept here while it is installed (one set at a time).
        struct InstalledSet
        {
            std::atomic<core::CancelToken*> token{nullptr};
            struct sigaction previous[2] = {};
        };

        InstalledSet& Current()
        {
            static InstalledSet s_installed;
            return s_installed;
        }

        void OnQuitSignal(int signal, siginfo_t* info, void* context)
        {
            InstalledSet& installed = Current();
            if (core::CancelToken* token = installed.token.load(std::memory_order_acquire))
                token->Cancel();
            const struct sigaction& previous = installed.previous[signal == kSignals[0] ? 0 : 1];
            if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
                previous.sa_sigaction(signal, info, context);
            else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
                previous.sa_handler(signal);
        }
    } // namespace

    QuitSignals::QuitSignals(core::Ref<core::CancelToken> quit) : m_quit(std::move(quit))
    {
        InstalledSet& installed = Current();
        core::CancelToken* none = nullptr;
        if (!m_quit || !installed.token.compare_exchange_strong(none, m_quit.Get(), std::memory_order_acq_rel))
            return;
        m_owner = true;
        for (u32 i = 0; i < 2; ++i)
        {
            struct sigaction previous{};
            if (sigaction(kSignals[i], nullptr, &previous) != 0)
                continue;
            // Ignored stays ignored; the default ends the process at once, so no wait outlives it.
            const bool handled = (previous.sa_flags & SA_SIGINFO) != 0 ? previous.sa_sigaction != nullptr
                                                                       : previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
            if (!handled)
                continue;
            installed.previous[i] = previous;
            struct sigaction action{};
            action.sa_sigaction = &OnQuitSignal;
            action.sa_mask = previous.sa_mask;
            action.sa_flags = SA_SIGINFO | (previous.sa_flags & SA_RESTART);
            m_installed[i] = sigaction(kSignals[i], &action, nullptr) == 0;
        }
    }

    QuitSignals::~QuitSignals()
    {
        if (!m_owner)
            return;
        InstalledSet& installed = Current();
        for (u32 i = 0; i < 2; ++i)
            if (m_installed[i])
                sigaction(kSignals[i], &installed.previous[i], nullptr);
        installed.token.store(nullptr, std::memory_order_release);
    }

    u32 QuitSignals::Installed() const
    {
        return (m_installed[0] ? 1u : 0u) + (m_installed[1] ? 1u : 0u);
    }
} // namespace player
