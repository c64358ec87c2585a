#include "LuauInternal.h"

#include "Core/Platform/Platform.h"
#include "Core/Platform/PlatformThread.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace script
{
    namespace
    {
        // The interruption's signal: ignored by default, so one that arrives anywhere else is harmless.
        constexpr int kInterruptSignal = SIGURG;

        // The innermost state each thread runs script code on; read by the interruption, which
        // runs on the same thread.
        thread_local std::atomic<LuauRunScope*> t_innermost{nullptr};

        void OnInterrupt(int)
        {
            const int saved = errno;
            LuauRunScope::ArmChain();
            errno = saved;
        }

        bool InstallInterrupt()
        {
            struct sigaction action = {};
            action.sa_handler = &OnInterrupt;
            action.sa_flags = SA_RESTART;
            sigemptyset(&action.sa_mask);
            return sigaction(kInterruptSignal, &action, nullptr) == 0;
        }

        void Interrupt(u64 threadId)
        {
            // By the kernel's id within this process: an id that ended, or that a later thread
            // took, gets nothing or an interruption with no states to arm.
            if (threadId != 0 && threadId <= 0x7fffffff)
                tgkill(getpid(), pid_t(threadId), kInterruptSignal);
        }

        i64 SaturatingAdd(i64 a, i64 b)
        {
            return b > 0 && a > INT64_MAX - b ? INT64_MAX : a + b;
        }
    } // namespace

    LuauRunScope::LuauRunScope(lua_State* state)
        : m_state(state), m_outer(t_innermost.load(std::memory_order_relaxed))
    {
        t_innermost.store(this, std::memory_order_release);
    }

    LuauRunScope::~LuauRunScope()
    {
        t_innermost.store(m_outer, std::memory_order_release);
    }

    void LuauRunScope::ArmChain()
    {
        // The virtual machine allows setting a hook from a signal handler of the running thread.
        for (LuauRunScope* scope = t_innermost.load(std::memory_order_acquire); scope != nullptr; scope = scope->m_outer)
            lua_sethook(scope->m_state, &LuauContext::Hook, lua_gethookmask(scope->m_state) | LUA_MASKCOUNT, 1);
    }

    LuauWatchdog::~LuauWatchdog()
    {
        m_mutex.Lock();
        m_stop = true;
        m_mutex.Unlock();
        m_wake.NotifyAll();
        if (m_thread.IsJoinable())
            m_thread.Join();
    }

    void LuauWatchdog::SetBudget(f64 seconds)
    {
        const f64 ticks = seconds > 0.0 ? seconds * f64(platform::PerformanceFrequency()) : 0.0;
        m_mutex.Lock();
        m_budgetTicks = ticks < 9.0e18 ? i64(ticks) : INT64_MAX;
        m_mutex.Unlock();
        m_wake.NotifyAll();
    }

    void LuauWatchdog::Poke()
    {
        // Taken, so the thread is either before its look at the clocks (and sees this call) or
        // waiting (and is woken).
        m_mutex.Lock();
        m_mutex.Unlock();
        m_wake.NotifyAll();
    }

    void LuauWatchdog::Watch(LuauContext* context)
    {
        static const bool installed = InstallInterrupt();
        (void)installed;
        m_mutex.Lock();
        m_watched.PushBack(Watched{context, 0, 0, 0});
        if (!m_thread.IsJoinable())
            m_thread = core::Thread([this] { Run(); });
        m_mutex.Unlock();
    }

    void LuauWatchdog::Unwatch(LuauContext* context)
    {
        m_mutex.Lock();
        for (usize i = 0; i < m_watched.Size(); ++i)
        {
            if (m_watched[i].context == context)
            {
                m_watched.RemoveAtSwap(i);
                break;
            }
        }
        m_mutex.Unlock();
    }

    void LuauWatchdog::Run()
    {
        core::SetCurrentThreadName("Luau watchdog");
        const i64 frequency = platform::PerformanceFrequency();
        // Never sleeps less than this, so that a budget of no time does not spin.
        const i64 shortestSleep = frequency / 1000;
        m_mutex.Lock();
        while (!m_stop)
        {
            const i64 now = platform::PerformanceCounter();
            // A call that starts while this thread sleeps ends its budget no sooner than a budget
            // from now: waking by then finds it in time.
            i64 wake = SaturatingAdd(now, m_budgetTicks);
            for (Watched& watched : m_watched)
            {
                LuauContext::CallClock clock;
                if (!watched.context->ReadCallClock(clock))
                    continue;
                const i64 deadline = SaturatingAdd(clock.start, m_budgetTicks);
                if (now < deadline)
                {
                    wake = deadline < wake ? deadline : wake;
                    continue;
                }
                if (watched.interruptedCall != clock.call)
                {
                    // An arming may be lost to a hook being set at that moment, and a call may
                    // spend its budget in native code: until the budget stops it, the call is
                    // interrupted again at growing intervals.
                    watched.interruptedCall = clock.call;
                    watched.retryTicks = frequency / 100;
                    watched.retryAt = now;
                }
                if (now >= watched.retryAt && watched.context->StoppedCall() != clock.call)
                {
                    Interrupt(clock.threadId);
                    watched.retryAt = SaturatingAdd(now, watched.retryTicks);
                    watched.retryTicks = watched.retryTicks < frequency ? watched.retryTicks * 2 : frequency;
                }
                if (watched.context->StoppedCall() != clock.call)
                    wake = watched.retryAt < wake ? watched.retryAt : wake;
            }
            const i64 sleep = wake - now > shortestSleep ? wake - now : shortestSleep;
            m_wake.WaitFor(m_mutex, f64(sleep) / f64(frequency));
        }
        m_mutex.Unlock();
    }
} // namespace script
