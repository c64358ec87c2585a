#pragma once
// Shared test fixtures: a counting allocator that can be told to fail, and a recording
// assertion hook.

#include "Core/Memory/Allocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Runs the statement in a new run of this test program in which nothing but this test ran before
// it: for checks of what a fresh process holds (registries, counters), whatever ran before in this
// one. Fails when the statement's expectations failed there.
#define CORETEST_IN_FRESH_PROCESS(...)                                                                    \
    do                                                                                                    \
    {                                                                                                     \
        auto coretestBody = [&] { __VA_ARGS__; };                                                         \
        const std::string coretestStyle = GTEST_FLAG_GET(death_test_style);                               \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                                   \
        EXPECT_EXIT(                                                                                      \
            {                                                                                             \
                coretestBody();                                                                           \
                std::fflush(stdout);                                                                      \
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);                                        \
            },                                                                                            \
            ::testing::ExitedWithCode(0), "");                                                            \
        GTEST_FLAG_SET(death_test_style, coretestStyle.c_str());                                          \
    } while (false)

namespace coretest
{
    // The whole file's bytes; empty when it cannot be read.
    inline std::string ReadWholeFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    }

    // Bytes as lower-case hex pairs, 32 to a line: the layout of the ".bin.hex" golden fixtures.
    inline std::string HexLines(const void* data, usize size)
    {
        static const char* digits = "0123456789abcdef";
        const u8* bytes = static_cast<const u8*>(data);
        std::string out;
        for (usize i = 0; i < size; ++i)
        {
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
            out += (i % 32 == 31) ? '\n' : ' ';
        }
        if (!out.empty())
            out.back() = '\n';
        return out;
    }

    // Sets an environment variable for the scope (null removes it) and puts back what was there.
    class EnvironmentScope
    {
    public:
        EnvironmentScope(const char* name, const char* value) : m_name(name)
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
        ~EnvironmentScope()
        {
            if (m_had)
                setenv(m_name.c_str(), m_old.c_str(), 1);
            else
                unsetenv(m_name.c_str());
        }
        EnvironmentScope(const EnvironmentScope&) = delete;
        EnvironmentScope& operator=(const EnvironmentScope&) = delete;

    private:
        std::string m_name;
        std::string m_old;
        bool m_had = false;
    };

    // Forwards to the heap and records every request; `failNext` makes allocations return null.
    class CountingAllocator final : public core::Allocator
    {
    public:
        struct Request
        {
            usize size;
            usize alignment;
        };

        void* Allocate(usize size, usize alignment) override
        {
            requests.push_back({size, alignment});
            if (failAll || failNext > 0)
            {
                if (failNext > 0)
                    --failNext;
                return nullptr;
            }
            ++live;
            return core::DefaultAllocator()->Allocate(size == 0 ? 1 : size, alignment);
        }
        void Free(void* pointer) override
        {
            if (pointer == nullptr)
                return;
            ++frees;
            --live;
            core::DefaultAllocator()->Free(pointer);
        }

        std::vector<Request> requests;
        int failNext = 0;
        bool failAll = false;
        int live = 0;
        int frees = 0;
    };

    // An assertion hook that records each failure and lets the call site go on.
    struct RecordedAssertion
    {
        std::string expression;
        std::string message;
        std::string file;
        int line;
        std::string function;
    };

    class RecordingHook
    {
    public:
        RecordingHook();
        ~RecordingHook();
        RecordingHook(const RecordingHook&) = delete;
        RecordingHook& operator=(const RecordingHook&) = delete;

        const std::vector<RecordedAssertion>& Records() const;
        // True when exactly one assertion with this expression (and message, when given) was recorded.
        bool SawOnly(const char* expression, const char* message = nullptr) const;
        void Clear();
    };
} // namespace coretest
