#pragma once
// The device layer's message channel: an optional host callback, else the standard streams.

#include "Core/Base.h"

namespace rhi
{
    // 0 information, 1 error.
    enum class RhiMessageSeverity : u8
    {
        Info = 0,
        Error = 1,
    };

    // (user pointer, severity, NUL-terminated text) -> true when the callback took the message.
    using RhiMessageCallback = bool (*)(void* user, RhiMessageSeverity severity, const char* text);

    // Installs the process-wide callback and its user pointer; null removes it. No lock.
    void SetRhiMessageCallback(RhiMessageCallback callback, void* user);
    // Offers a text to the callback; false when there is none or it declined.
    bool RhiEmitMessage(RhiMessageSeverity severity, const char* text);
    // printf-style information: at most 1023 characters, then "\n" on standard output unless taken.
    void RhiLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // printf-style error: the same on standard error.
    void RhiLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // A fixed error text (null writes nothing but the line end).
    void RhiLogErrorText(const char* text);
    // A fixed text of either severity.
    void RhiLogText(RhiMessageSeverity severity, const char* text);
} // namespace rhi
