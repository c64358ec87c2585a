/*
 * Lets a test assert on what code logs: a LogCapture registers itself with the global logger for
 * its scope and turns the records it is handed into texts the test can count, match or read back.
 * Construction saves the logger's level and destruction restores it, so nested captures have to
 * end in reverse order.
 */
#pragma once
// Shared helpers of the material tests: a log sink that keeps every record of the test.

#include "Core/Log.h"

#include <string>
#include <vector>

namespace materialstest
{
    // Records "Category: message" per record while it lives; the minimum level is Trace meanwhile.
    class LogCapture final : public core::LogSink
    {
    public:
        LogCapture() : m_level(core::Logger::Get().Level())
        {
            // The initializer list has already read the old level, before this call overwrites it.
            core::Logger::Get().SetLevel(core::LogLevel::Trace);
            core::Logger::Get().AddSink(this);
        }
        ~LogCapture() override
        {
            core::Logger::Get().RemoveSink(this);
            core::Logger::Get().SetLevel(m_level);
        }

        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Both views are copied by size into an owned string, so the record outlives the
            // caller's buffers.
            records.push_back({level, std::string(category.Data(), category.Size()) + ": " +
                                          std::string(message.Data(), message.Size())});
        }

        usize Count(core::LogLevel level) const
        {
            usize n = 0;
            for (const Record& record : records)
                n += record.level == level ? 1 : 0;
            return n;
        }
        // Empty when nothing was logged.
        std::string Last() const { return records.empty() ? std::string() : records.back().text; }
        bool Contains(core::LogLevel level, const std::string& text) const
        {
            for (const Record& record : records)
            {
                if (record.level == level && record.text == text)
                    return true;
            }
            return false;
        }

        struct Record
        {
            core::LogLevel level;
            std::string text;
        };
        std::vector<Record> records;

    private:
        core::LogLevel m_level;
    };
} // namespace materialstest
