#pragma once
// Shared helpers of the Vulkan backend tests: the driver check, message collection and stream capture.

#include "Rhi/Messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace vktest
{
    // True when the tests are pinned to an installed CPU driver.
    inline bool HaveLavapipe()
    {
        const char* icd = std::getenv("VK_ICD_FILENAMES");
        return icd != nullptr && *icd != '\0' && access(icd, R_OK) == 0;
    }

#define VKTEST_REQUIRE_LAVAPIPE()                                                                                      \
    if (!vktest::HaveLavapipe())                                                                                       \
    GTEST_SKIP() << "the CPU Vulkan driver (mesa-vulkan-drivers) is not installed"

    // Takes every device-layer message while alive.
    class Messages
    {
    public:
        Messages() { rhi::SetRhiMessageCallback(&Messages::Take, this); }
        ~Messages() { rhi::SetRhiMessageCallback(nullptr, nullptr); }

        std::vector<std::string> texts;
        int errors = 0;

        int Count(const std::string& prefix) const
        {
            int count = 0;
            for (const std::string& text : texts)
                count += text.rfind(prefix, 0) == 0 ? 1 : 0;
            return count;
        }
        bool Has(const std::string& text) const
        {
            for (const std::string& entry : texts)
                if (entry == text)
                    return true;
            return false;
        }
        std::string All() const
        {
            std::string all;
            for (const std::string& text : texts)
                all += text + "\n";
            return all;
        }

    private:
        static bool Take(void* user, rhi::RhiMessageSeverity severity, const char* text)
        {
            auto* self = static_cast<Messages*>(user);
            self->texts.emplace_back(text);
            self->errors += severity == rhi::RhiMessageSeverity::Error ? 1 : 0;
            return true;
        }
    };

    // Redirects one file descriptor into a temporary file while alive and gives back what was written.
    class CapturedFd
    {
    public:
        explicit CapturedFd(int fd) : m_fd(fd)
        {
            std::fflush(nullptr);
            m_file = std::tmpfile();
            m_saved = dup(fd);
            dup2(fileno(m_file), fd);
        }
        ~CapturedFd()
        {
            Restore();
            std::fclose(m_file);
        }
        std::string Text()
        {
            Restore();
            std::string text;
            std::rewind(m_file);
            char buffer[4096];
            size_t count = 0;
            while ((count = std::fread(buffer, 1, sizeof(buffer), m_file)) > 0)
                text.append(buffer, count);
            return text;
        }

    private:
        void Restore()
        {
            if (m_saved >= 0)
            {
                std::fflush(nullptr);
                dup2(m_saved, m_fd);
                close(m_saved);
                m_saved = -1;
            }
        }
        int m_fd;
        int m_saved = -1;
        std::FILE* m_file = nullptr;
    };
} // namespace vktest
