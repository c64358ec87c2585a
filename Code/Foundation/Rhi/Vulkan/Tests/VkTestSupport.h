#pragma once
// Shared helpers of the Vulkan backend tests: the driver check, message collection and stream capture.

#include "Rhi/Messages.h"
#include "../../Tests/CapturedFd.h"
#include "../../Tests/CpuDriver.h"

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
    GTEST_SKIP() << rhitest::CpuDriverMissing()

    // Sets (or, with null, removes) an environment variable while alive and puts the old value back,
    // so a test that hides the driver or the layers does not skip every test after it in the process.
    class ScopedEnv
    {
    public:
        ScopedEnv(const char* name, const char* value) : m_name(name)
        {
            const char* old = std::getenv(name);
            m_had = old != nullptr;
            if (m_had)
                m_old = old;
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        ~ScopedEnv()
        {
            if (m_had)
                setenv(m_name.c_str(), m_old.c_str(), 1);
            else
                unsetenv(m_name.c_str());
        }
        ScopedEnv(const ScopedEnv&) = delete;
        ScopedEnv& operator=(const ScopedEnv&) = delete;

    private:
        std::string m_name;
        std::string m_old;
        bool m_had = false;
    };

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

    using rhitest::CapturedFd;
} // namespace vktest
