#pragma once
// Shared test fixtures: a counting allocator that can be told to fail, and a recording
// assertion hook.

#include "Core/Memory/Allocator.h"

#include <string>
#include <vector>

namespace coretest
{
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
