#include "Core/Log.h"

#include "Core/Containers/Array.h"
#include "Core/Platform/Platform.h"
#include "Core/Threading/Thread.h"

namespace core
{
    namespace
    {
        // Holds the lock for one scope.
        class MutexGuard
        {
        public:
            explicit MutexGuard(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
            ~MutexGuard() { m_mutex.Unlock(); }
            MutexGuard(const MutexGuard&) = delete;
            MutexGuard& operator=(const MutexGuard&) = delete;

        private:
            Mutex& m_mutex;
        };
    } // namespace

    struct Logger::Sinks
    {
        Array<LogSink*> list{DefaultAllocator()};
        Mutex mutex;
    };

    Logger& Logger::Get()
    {
        // The list outlives the logger: statics are destroyed in reverse order.
        static Sinks sinks;
        static Logger logger(sinks);
        return logger;
    }

    usize Logger::SinkCount() const
    {
        MutexGuard guard(m_sinks.mutex);
        return m_sinks.list.Size();
    }

    void Logger::AddSink(LogSink* sink)
    {
        if (sink == nullptr)
            return;
        MutexGuard guard(m_sinks.mutex);
        m_sinks.list.PushBack(sink);
    }

    void Logger::RemoveSink(LogSink* sink)
    {
        MutexGuard guard(m_sinks.mutex);
        for (usize i = 0; i < m_sinks.list.Size(); ++i)
        {
            if (m_sinks.list[i] == sink)
            {
                m_sinks.list.RemoveAtSwap(i);
                return;
            }
        }
    }

    void Logger::Write(LogLevel level, StringView category, StringView message)
    {
        MutexGuard guard(m_sinks.mutex);
        for (usize i = 0; i < m_sinks.list.Size(); ++i)
            m_sinks.list[i]->Write(level, category, message);
    }

    const char* LogLevelName(LogLevel level)
    {
        switch (level)
        {
        case LogLevel::Trace:
            return "Trace";
        case LogLevel::Debug:
            return "Debug";
        case LogLevel::Info:
            return "Info";
        case LogLevel::Warning:
            return "Warning";
        case LogLevel::Error:
            return "Error";
        case LogLevel::Fatal:
            return "Fatal";
        case LogLevel::Off:
            return "Off";
        }
        return "?";
    }

    void FormatLogLine(WideString& target, LogLevel level, StringView category, StringView message)
    {
        target.Clear();
        target.Append("[", 1);
        target.Append(StringView(LogLevelName(level)));
        target.Append("] ", 2);
        target.Append(category);
        target.Append(": ", 2);
        target.Append(message);
        target.Append("\n", 1);
    }

    void ConsoleLogSink::Write(LogLevel level, StringView category, StringView message)
    {
        WideString line(DefaultAllocator());
        FormatLogLine(line, level, category, message);
        // A failed console write loses the record; there is nowhere else to report it.
        if (static_cast<u8>(level) < static_cast<u8>(LogLevel::Error))
            platform::WriteStdout(line.CStr(), line.Size());
        else
            platform::WriteStderr(line.CStr(), line.Size());
    }
} // namespace core
