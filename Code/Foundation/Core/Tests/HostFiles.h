#pragma once
// Reading and writing whole host files in tests, beside the temporary folders they live in.

#include "TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace coretest
{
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
