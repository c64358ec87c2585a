#pragma once
// Writing seed files for the fuzz corpora.

#include <cstdio>
#include <string>

namespace fuzz
{
    // Writes the bytes as the whole file at `path`; false when it could not be written.
    inline bool SaveSeed(const std::string& path, const void* data, size_t size)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return false;
        bool ok = std::fwrite(data, 1, size, file) == size;
        return std::fclose(file) == 0 && ok;
    }
} // namespace fuzz
