// Fails the running test on any error the Khronos validation layer prints. The layer hands the
// errors of a Vulkan instance with no messenger of its own (vkd3d's) to standard output, where a
// test that saw them would still pass: standard output goes through a file here, echoed to where it
// went before as it comes and read for the layer's error text when each test ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
    constexpr char kLayerError[] = "Validation Error";

    class LayerErrorWatch final : public ::testing::EmptyTestEventListener
    {
    public:
        void OnTestProgramStart(const ::testing::UnitTest&) override
        {
            char path[] = "/tmp/rhi-layer-watch-XXXXXX";
            const int file = mkstemp(path);
            if (file < 0)
                return;
            unlink(path);
            std::fflush(stdout);
            m_echo = dup(STDOUT_FILENO);
            if (m_echo < 0 || dup2(file, STDOUT_FILENO) < 0)
            {
                close(file);
                return;
            }
            m_file = file;
            m_echoing = std::thread([this] {
                while (!m_stop.load(std::memory_order_relaxed))
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    std::fflush(stdout);
                    Pump();
                }
            });
        }

        void OnTestStart(const ::testing::TestInfo&) override
        {
            Drain();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors = 0;
        }

        void OnTestEnd(const ::testing::TestInfo&) override
        {
            Drain();
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_errors != 0)
                ADD_FAILURE() << "the Vulkan validation layer reported " << m_errors << " error(s) (\"" << kLayerError
                              << "\" above)";
            m_errors = 0;
        }

        void OnTestProgramEnd(const ::testing::UnitTest&) override
        {
            if (m_file < 0)
                return;
            m_stop = true;
            m_echoing.join();
            Drain();
            dup2(m_echo, STDOUT_FILENO);
            close(m_echo);
            close(m_file);
            m_file = -1;
        }

    private:
        void Drain()
        {
            std::fflush(stdout);
            Pump();
        }

        // Echoes what was written since the last call and counts the layer's errors in it; an error
        // text split between two calls is found by keeping the end of the earlier one.
        void Pump()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_file < 0)
                return;
            char buffer[8192];
            for (;;)
            {
                const ssize_t got = pread(m_file, buffer, sizeof(buffer), m_offset);
                if (got <= 0)
                    return;
                m_offset += got;
                for (ssize_t done = 0; done < got;)
                {
                    const ssize_t wrote = write(m_echo, buffer + done, static_cast<size_t>(got - done));
                    if (wrote <= 0)
                        break;
                    done += wrote;
                }
                std::string text = m_tail;
                text.append(buffer, static_cast<size_t>(got));
                for (size_t at = text.find(kLayerError); at != std::string::npos; at = text.find(kLayerError, at + 1))
                    ++m_errors;
                const size_t keep = sizeof(kLayerError) - 2;
                m_tail = text.size() > keep ? text.substr(text.size() - keep) : text;
            }
        }

        std::mutex m_mutex;
        int m_file = -1;
        int m_echo = -1;
        off_t m_offset = 0;
        std::string m_tail;
        int m_errors = 0;
        std::atomic<bool> m_stop{false};
        std::thread m_echoing;
    };

    [[maybe_unused]] const bool g_watching = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new LayerErrorWatch);
        return true;
    }();
} // namespace
