#pragma once
// A fresh folder under the temporary directory, removed with everything in it at the end.

#include "Core/Platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>

namespace coretest
{
    class TempFolder
    {
    public:
        TempFolder()
        {
            char base[4096];
            usize length = platform::TempDirectory(base, sizeof(base));
            std::string pattern = (length > 0 && length < sizeof(base) ? std::string(base) : std::string("/tmp")) +
                                  "/coretest-XXXXXX";
            if (mkdtemp(pattern.data()) != nullptr)
                m_path = pattern;
        }
        ~TempFolder()
        {
            if (!m_path.empty())
                nftw(m_path.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
        TempFolder(const TempFolder&) = delete;
        TempFolder& operator=(const TempFolder&) = delete;

        const std::string& Path() const { return m_path; }
        // The folder's path joined with a relative name.
        std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    private:
        static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

        std::string m_path;
    };
} // namespace coretest
