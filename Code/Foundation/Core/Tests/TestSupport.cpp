/*
 * Implements the recording assertion hook: while a RecordingHook exists, failed assertions are
 * appended to one process-wide list that its methods read. All hooks share that list and the
 * single handler slot, so only one should exist at a time.
 */
#include "TestSupport.h"

#include "Core/Assert.h"

namespace coretest
{
    namespace
    {
        std::vector<RecordedAssertion>& Storage()
        {
            static std::vector<RecordedAssertion> records;
            return records;
        }

        bool Record(const char* expression, const char* message, const char* file, int line, const char* function)
        {
            Storage().push_back({expression, message ? message : "", file, line, function});
            // Returning false lets the code that asserted carry on, so a test can check what it
            // does next.
            return false;
        }
    } // namespace

    RecordingHook::RecordingHook()
    {
        Storage().clear();
        core::SetAssertionHandler(&Record);
    }

    RecordingHook::~RecordingHook()
    {
        core::SetAssertionHandler(nullptr);
        Storage().clear();
    }

    const std::vector<RecordedAssertion>& RecordingHook::Records() const
    {
        return Storage();
    }

    bool RecordingHook::SawOnly(const char* expression, const char* message) const
    {
        const auto& records = Storage();
        if (records.size() != 1 || records[0].expression != expression)
            return false;
        return message == nullptr || records[0].message == message;
    }

    void RecordingHook::Clear()
    {
        Storage().clear();
    }
} // namespace coretest
