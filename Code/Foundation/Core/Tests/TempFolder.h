#pragma once
// A fresh temporary folder per test, removed with everything in it when the test ends.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace coretest
{
    class TempFolder
    {
    public:
        TempFolder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "coretest-XXXXXX").string();
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            if (mkdtemp(buffer.data()) != nullptr)
                m_path = buffer.data();
        }
        ~TempFolder()
        {
            std::error_code error;
            if (!m_path.empty())
                std::filesystem::remove_all(m_path, error);
        }
        TempFolder(const TempFolder&) = delete;
        TempFolder& operator=(const TempFolder&) = delete;

        const std::string& Path() const { return m_path; }
        // The folder joined with a relative name.
        std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    private:
        std::string m_path;
    };

    // Writes bytes to a host file, replacing it.
    inline void WriteHostFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // The whole content of a host file ("" when missing).
    inline std::string ReadHostFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // The names in a host folder, sorted.
    inline std::vector<std::string> FolderNames(const std::string& path)
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(path, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
} // namespace coretest
