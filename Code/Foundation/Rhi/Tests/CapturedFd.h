#pragma once
// A test helper shared by the graphics device tests: captures what is written to a file descriptor.

#include "Core/Base.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace rhitest
{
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
} // namespace rhitest
