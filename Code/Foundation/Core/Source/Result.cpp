/*
 * Turns an error code into the text of its enumerator name; a value outside the listed cases
 * leaves the switch and gives "Unknown", the same text as ErrorCode::Unknown, so the result is
 * never null.
 */
#include "Core/Result.h"

namespace core
{
    const char* ErrorCodeName(ErrorCode code)
    {
        switch (code)
        {
        case ErrorCode::Ok: return "Ok";
        case ErrorCode::Unknown: return "Unknown";
        case ErrorCode::InvalidArgument: return "InvalidArgument";
        case ErrorCode::OutOfRange: return "OutOfRange";
        case ErrorCode::OutOfMemory: return "OutOfMemory";
        case ErrorCode::NotFound: return "NotFound";
        case ErrorCode::NotSupported: return "NotSupported";
        case ErrorCode::AlreadyExists: return "AlreadyExists";
        case ErrorCode::Internal: return "Internal";
        }
        return "Unknown";
    }
} // namespace core
