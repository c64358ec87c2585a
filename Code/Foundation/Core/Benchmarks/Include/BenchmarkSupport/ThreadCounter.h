#pragma once

// A benchmark's hardware counters for the calling thread: a shared, loaded host stretches wall
// and CPU times but hardly the cycles or instructions a piece of work takes.

#include <cstdint>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace bench
{
    // The calling thread's user-mode count of one hardware event (a PERF_COUNT_HW_* value) while
    // running; owns its perf event descriptor. Reads 0 where the host offers no counters.
    class ThreadCounter
    {
    public:
        explicit ThreadCounter(std::uint64_t event)
        {
            perf_event_attr attr{};
            attr.type = PERF_TYPE_HARDWARE;
            attr.size = sizeof(attr);
            attr.config = event;
            attr.disabled = 1;
            attr.exclude_kernel = 1;
            attr.exclude_hv = 1;
            m_fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        }
        ~ThreadCounter()
        {
            if (m_fd >= 0)
                close(m_fd);
        }
        ThreadCounter(const ThreadCounter&) = delete;
        ThreadCounter& operator=(const ThreadCounter&) = delete;

        // Starts (true) or pauses (false) the count.
        void Run(bool on)
        {
            if (m_fd >= 0)
                ioctl(m_fd, on ? PERF_EVENT_IOC_ENABLE : PERF_EVENT_IOC_DISABLE, 0);
        }
        // The events counted while running so far.
        std::uint64_t Read() const
        {
            std::uint64_t value = 0;
            if (m_fd < 0 || read(m_fd, &value, sizeof(value)) != static_cast<ssize_t>(sizeof(value)))
                return 0;
            return value;
        }

    private:
        int m_fd = -1;
    };
} // namespace bench
