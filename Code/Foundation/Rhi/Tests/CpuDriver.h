#pragma once
// Whether a test process is pinned to the CPU Vulkan driver, and what to say when it is not.

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace rhitest
{
    // Empty when VK_ICD_FILENAMES names a readable driver manifest; else why the GPU tests skip.
    // CTest sets the variable to the CPU driver's manifest; a run outside CTest has to set it too.
    inline std::string CpuDriverMissing()
    {
        const char* icd = std::getenv("VK_ICD_FILENAMES");
        if (icd == nullptr || *icd == '\0')
            return "VK_ICD_FILENAMES is not set: CTest points it at the CPU Vulkan driver's manifest "
                   "(/usr/share/vulkan/icd.d/lvp_icd.*.json); set it so to run these tests outside CTest";
        if (access(icd, R_OK) != 0)
            return std::string("VK_ICD_FILENAMES names ") + icd + ", which cannot be read";
        return {};
    }
} // namespace rhitest
