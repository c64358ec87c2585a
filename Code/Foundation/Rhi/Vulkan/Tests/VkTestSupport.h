#pragma once
// Shared helpers of the Vulkan backend tests: the driver check, message collection and stream capture.

#include "Rhi/Messages.h"
#include "../../Tests/CapturedFd.h"
#include "../../Tests/CpuDriver.h"
#include "../../../Core/Tests/TestSupport.h"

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

    // A test that hides the driver or the layers puts the old value back when it ends, so it does
    // not skip every test after it in the process.
    using ScopedEnv = coretest::EnvironmentScope;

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
