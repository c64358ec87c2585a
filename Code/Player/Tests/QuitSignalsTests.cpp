// The quit signals stand in front of the handlers in place: a SIGINT or SIGTERM cancels the run's
// quit token and then runs the handler that was there (the shell's, which ends the loop); a signal
// left to its default or ignored is left alone; the handlers are put back at the end.

#include "Player/QuitSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace
{
    std::atomic<int> g_seen{0};

    void CountSignal(int signal) { g_seen.fetch_add(signal, std::memory_order_relaxed); }

    // The signal's handler in place.
    void (*HandlerOf(int signal))(int)
    {
        struct sigaction action{};
        sigaction(signal, nullptr, &action);
        return action.sa_handler;
    }

    // Sets the handler for the row, putting the one before back at the end.
    class HandlerFor
    {
    public:
        HandlerFor(int signal, void (*handler)(int)) : m_signal(signal)
        {
            struct sigaction action{};
            action.sa_handler = handler;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, &m_before);
        }
        ~HandlerFor() { sigaction(m_signal, &m_before, nullptr); }

    private:
        int m_signal;
        struct sigaction m_before{};
    };
} // namespace

TEST(QuitSignals, ASignalCancelsTheQuitAndThenRunsTheHandlerInPlace)
{
    for (const int signal : {SIGINT, SIGTERM})
    {
        HandlerFor counting(signal, &CountSignal);
        core::Ref<core::CancelToken> quit = core::MakeRef<core::CancelToken>(core::DefaultAllocator());
        g_seen = 0;
        {
            player::QuitSignals signals(quit);
            EXPECT_EQ(signals.Installed(), 1u) << "only the signal with a handler of its own";
            EXPECT_NE(HandlerOf(signal), &CountSignal) << signal;
            // A second set while one stands installs nothing.
            player::QuitSignals second(core::MakeRef<core::CancelToken>(core::DefaultAllocator()));
            EXPECT_EQ(second.Installed(), 0u) << signal;
            EXPECT_FALSE(quit->IsCancelled());
            raise(signal);
            EXPECT_TRUE(quit->IsCancelled()) << signal;
            EXPECT_EQ(g_seen.load(), signal) << "the handler in place ran once";
        }
        EXPECT_EQ(HandlerOf(signal), &CountSignal) << "put back";
    }
}

TEST(QuitSignals, ASignalLeftToItsDefaultOrIgnoredIsLeftAlone)
{
    HandlerFor interrupt(SIGINT, SIG_IGN);
    HandlerFor terminate(SIGTERM, SIG_DFL);
    core::Ref<core::CancelToken> quit = core::MakeRef<core::CancelToken>(core::DefaultAllocator());
    player::QuitSignals signals(quit);
    EXPECT_EQ(signals.Installed(), 0u);
    EXPECT_EQ(HandlerOf(SIGINT), SIG_IGN);
    EXPECT_EQ(HandlerOf(SIGTERM), SIG_DFL);
}
