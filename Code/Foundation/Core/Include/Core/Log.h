#pragma once
// Logging: one process-wide dispatcher (Logger) with registered sinks, the formatting entry
// core::Log and the console sink. A record is a level, a category word ("App", "VFS" ...) and a text.

#include "Core/Text/Format.h"

#include <atomic>

namespace core
{
    // Severity of a record; messages below the logger's minimum are dropped.
    enum class LogLevel : u8
    {
        Trace = 0,
        Debug = 1,
        Info = 2,
        Warning = 3,
        Error = 4,
        Fatal = 5,
        Off = 6,
    };

    // Where records go. The views are valid only during the call.
    class LogSink
    {
    public:
        virtual ~LogSink() = default;
        // Receives one record.
        virtual void Write(LogLevel level, StringView category, StringView message) = 0;
    };

    // The process-wide dispatcher. Sinks are not owned: whoever adds one removes it before
    // destroying it.
    class Logger
    {
    public:
        // The logger, made on first use (minimum level Info) and destroyed at process exit.
        static Logger& Get();

        // True when level >= the minimum level.
        bool IsEnabled(LogLevel level) const
        {
            return static_cast<u8>(level) >= m_minimumLevel.load(std::memory_order_relaxed);
        }
        // Stores the minimum level.
        void SetLevel(LogLevel level) { m_minimumLevel.exchange(static_cast<u8>(level)); }
        // The minimum level.
        LogLevel Level() const { return static_cast<LogLevel>(m_minimumLevel.load()); }
        // Appends a sink (null is ignored; a sink added twice receives every record twice).
        void AddSink(LogSink* sink);
        // Removes the first entry equal to the sink, moving the last entry into its place.
        void RemoveSink(LogSink* sink);
        // Hands the record to every sink in list order, without a level check.
        void Write(LogLevel level, StringView category, StringView message);

        // How many sink entries the list holds (a sink added twice counts twice).
        usize SinkCount() const;

        Logger(const Logger&) = delete;
        Logger& operator=(const Logger&) = delete;

    private:
        // The sink list and the lock that guards it (kept out of this header).
        struct Sinks;

        explicit Logger(Sinks& sinks) : m_sinks(sinks) {}
        ~Logger() = default;

        Sinks& m_sinks;
        std::atomic<u8> m_minimumLevel{static_cast<u8>(LogLevel::Info)};
    };

    // "Trace" ... "Off"; "?" for any other value.
    const char* LogLevelName(LogLevel level);
    // Replaces the target's text with the console line "[Level] Category: message\n".
    void FormatLogLine(WideString& target, LogLevel level, StringView category, StringView message);

    // Formats the "{}" text and dispatches it, unless the level is below the logger's minimum
    // (then nothing is formatted or allocated).
    template <class... Args>
    void Log(LogLevel level, StringView category, const char* format, const Args&... args)
    {
        Logger& logger = Logger::Get();
        if (!logger.IsEnabled(level))
            return;
        FormatBuffer buffer(DefaultAllocator());
        buffer.AppendFormat(format, args...);
        WideString text(buffer.View(), DefaultAllocator());
        logger.Write(level, category, text.View());
    }

    // Writes each record as one console line: Trace to Warning on standard output, Error and
    // above on standard error, each with one direct write.
    class ConsoleLogSink final : public LogSink
    {
    public:
        void Write(LogLevel level, StringView category, StringView message) override;
    };
} // namespace core
