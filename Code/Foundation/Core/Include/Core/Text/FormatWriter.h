#pragma once
// FormatWriter: where a type formats itself for the "{}" formatter.

#include "Core/Base.h"

namespace core
{
    // Where a type formats itself: overload `void AppendFormatArgument(FormatWriter&, const T&)`
    // beside the type (found by argument-dependent lookup).
    class FormatWriter
    {
    public:
        virtual void Write(const char* data, usize length) = 0;

    protected:
        ~FormatWriter() = default;
    };
} // namespace core
