/*
 * Offers each message to the installed callback and falls back to the standard streams when there
 * is none or it returns false. The printf-style functions format into a fixed stack buffer first,
 * while the plain text functions pass the string on at its full length. The callback and its user
 * pointer are shared state that is replaced as a pair.
 */
#include "Rhi/Messages.h"

#include "Core/Platform/Platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace rhi
{
    namespace
    {
        constexpr usize kMessageBufferSize = 1024;

        RhiMessageCallback g_callback = nullptr;
        void* g_callbackUser = nullptr;

        // Writes `length` bytes and one line end to the stream of the severity.
        void WriteLine(RhiMessageSeverity severity, const char* text, usize length)
        {
            auto write = severity == RhiMessageSeverity::Error ? platform::WriteStderr : platform::WriteStdout;
            // Empty text skips this write but still produces an empty line.
            if (length > 0)
                write(text, length);
            write("\n", 1);
        }

        void Deliver(RhiMessageSeverity severity, const char* text, usize length)
        {
            // True means the callback took the message, so it is not written a second time.
            if (RhiEmitMessage(severity, text))
                return;
            WriteLine(severity, text, length);
        }

        void FormatAndDeliver(RhiMessageSeverity severity, const char* format, va_list args)
        {
            char buffer[kMessageBufferSize];
            int formatted = std::vsnprintf(buffer, sizeof(buffer), format, args);
            // A negative result is a formatting error and leaves no usable text, so the message is
            // dropped.
            if (formatted < 0)
                return;
            // snprintf answers the length the whole text would have had; only what fits was written.
            usize length = static_cast<usize>(formatted) < kMessageBufferSize - 1 ? static_cast<usize>(formatted)
                                                                                   : kMessageBufferSize - 1;
            // A 2000-character message arrives as its first 1023 characters, since the last byte
            // holds the terminator.
            Deliver(severity, buffer, length);
        }
    } // namespace

    void SetRhiMessageCallback(RhiMessageCallback callback, void* user)
    {
        g_callback = callback;
        g_callbackUser = user;
    }

    bool RhiEmitMessage(RhiMessageSeverity severity, const char* text)
    {
        if (g_callback == nullptr)
            return false;
        return g_callback(g_callbackUser, severity, text);
    }

    void RhiLogInfo(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        FormatAndDeliver(RhiMessageSeverity::Info, format, args);
        va_end(args);
    }

    void RhiLogError(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        FormatAndDeliver(RhiMessageSeverity::Error, format, args);
        va_end(args);
    }

    void RhiLogErrorText(const char* text)
    {
        RhiLogText(RhiMessageSeverity::Error, text);
    }

    void RhiLogText(RhiMessageSeverity severity, const char* text)
    {
        // strlen needs a valid pointer, so null becomes empty text. The text is never used as a
        // format, so percent signs in it stay literal.
        const char* shown = text != nullptr ? text : "";
        Deliver(severity, shown, std::strlen(shown));
    }
} // namespace rhi
