#pragma once
// The core's number texts: shortest round-trip float and double text, fixed-point text and
// locale-independent number reading, shared by the formatter, the loggers and every text format.

#include "Core/Base.h"

namespace core
{
    // Value of a hexadecimal digit of either case, or -1.
    constexpr i32 HexDigitValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Shortest round-trip text of a float; 0 when it does not fit. Writes no terminator.
    usize FormatFloat(char* buffer, usize size, f32 value);
    // Shortest round-trip text of a double; 0 when it does not fit.
    usize FormatDouble(char* buffer, usize size, f64 value);
    // Fixed-point text with exactly `decimals` digits after the point (negative counts as 0).
    usize FormatFixed(char* buffer, usize size, f64 value, i32 decimals);
    // True when [first, last) is exactly one number within the range of a double.
    bool ParseDouble(const char* first, const char* last, f64& out);

    // Number reading as the C library does it in the "C" locale, whatever the process locale: it
    // skips leading blanks (' ', '\t' to '\r'), takes one optional sign and reads the longest number
    // at the start of [first, last), ignoring what follows. False when no digit converts (out is
    // then untouched).
    //
    // As strtof and strtod: a decimal number, a hexadecimal one ("0x" digits, point, "p" exponent;
    // a "0x" without digits reads as 0), "inf", "infinity" or "nan"; beyond the range infinity, below
    // it 0 (a float is rounded through a double).
    bool ReadFloat(const char* first, const char* last, f32& out);
    bool ReadDouble(const char* first, const char* last, f64& out);
    // As strtoll in base 10: beyond the range the nearest limit.
    bool ReadInt64(const char* first, const char* last, i64& out);
    // As strtoull in base 10: a '-' negates modulo 2^64; beyond the range the largest value.
    bool ReadUInt64(const char* first, const char* last, u64& out);
} // namespace core
