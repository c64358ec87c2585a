/*
 * Supplies FileWriter's fallback directory and rename operations, which ignore their arguments and
 * return NotSupported.
 */
#include "Core/FileSystem/FileSystem.h"

namespace core
{
    ErrorCode FileWriter::CreateDirectory(StringView)
    {
        return ErrorCode::NotSupported;
    }

    ErrorCode FileWriter::Rename(StringView, StringView)
    {
        return ErrorCode::NotSupported;
    }

    ErrorCode FileWriter::RemoveDirectory(StringView)
    {
        return ErrorCode::NotSupported;
    }
} // namespace core
