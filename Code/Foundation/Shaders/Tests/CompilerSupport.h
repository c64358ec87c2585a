#pragma once
// Helpers shared by the compiler tests: SPIR-V validation and the binding map of a module.

#include "Core/Base.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace shaderstest
{
    // (descriptor set, binding) of every decorated resource of a SPIR-V module.
    inline std::set<std::pair<u32, u32>> BindingMap(const u8* code, u64 size)
    {
        std::vector<u32> words(static_cast<usize>(size / 4));
        for (usize i = 0; i < words.size(); ++i)
            words[i] = static_cast<u32>(code[4 * i]) | static_cast<u32>(code[4 * i + 1]) << 8 |
                       static_cast<u32>(code[4 * i + 2]) << 16 | static_cast<u32>(code[4 * i + 3]) << 24;
        std::vector<std::pair<u32, u32>> sets;     // (id, set)
        std::vector<std::pair<u32, u32>> bindings; // (id, binding)
        for (usize at = 5; at < words.size();)
        {
            const u32 count = words[at] >> 16;
            const u32 opcode = words[at] & 0xFFFF;
            if (count == 0)
                break;
            if (opcode == 71 && count >= 4 && at + 3 < words.size())
            {
                if (words[at + 2] == 34)
                    sets.push_back({words[at + 1], words[at + 3]});
                if (words[at + 2] == 33)
                    bindings.push_back({words[at + 1], words[at + 3]});
            }
            at += count;
        }
        std::set<std::pair<u32, u32>> map;
        for (auto [id, set] : sets)
            for (auto [bid, binding] : bindings)
                if (bid == id)
                    map.insert({set, binding});
        return map;
    }

    // Runs spirv-val (Vulkan 1.1) on the module; true when it passes or no validator was found.
    inline bool SpirvValid(const u8* code, u64 size, std::string& log)
    {
#ifdef SHADERS_SPIRV_VAL
        char path[] = "/tmp/shaderstest-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return false;
        bool written = write(fd, code, static_cast<size_t>(size)) == static_cast<ssize_t>(size);
        close(fd);
        std::string command = std::string(SHADERS_SPIRV_VAL) + " --target-env vulkan1.1 " + path + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        while (pipe && fgets(buffer, sizeof(buffer), pipe))
            log += buffer;
        int status = pipe ? pclose(pipe) : -1;
        std::remove(path);
        return written && status == 0;
#else
        (void)code;
        (void)size;
        log = "spirv-val not found";
        return true;
#endif
    }
} // namespace shaderstest
