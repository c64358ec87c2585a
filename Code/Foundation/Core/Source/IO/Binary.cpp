#include "Core/IO/BinaryReader.h"
#include "Core/IO/BinaryWriter.h"

#include <cstring>

namespace core
{
    namespace
    {
        // Lengths up to this need no proof that the stream holds them.
        constexpr u64 kPlausibleLength = 4096;
    } // namespace

    bool BinaryReader::Read(void* buffer, u64 size)
    {
        if (size == 0)
            return m_ok;
        if (!m_ok)
        {
            std::memset(buffer, 0, size);
            return false;
        }
        if (m_stream->Read(buffer, size) < size)
            m_ok = false;
        return m_ok;
    }

    bool BinaryReader::CanRead(u64 size)
    {
        if (size <= kPlausibleLength)
            return true;
        i64 total = m_stream->Size();
        i64 position = m_stream->Tell();
        if (total < 0 || position < 0)
            return true;
        u64 left = total > position ? static_cast<u64>(total - position) : 0;
        return left >= size;
    }

    bool BinaryReader::ReadString(WideString& string)
    {
        u32 length = 0;
        Read(&length, sizeof(length));
        string.Clear();
        if (!m_ok)
            return false;
        if (!CanRead(length))
        {
            m_ok = false;
            return false;
        }
        // CanRead lets any length through on a stream that cannot tell its size: such a length is
        // unproven, so at most kPlausibleLength is reserved ahead and the string grows as bytes arrive.
        bool proven = length <= kPlausibleLength || (m_stream->Size() >= 0 && m_stream->Tell() >= 0);
        string.Reserve(proven ? length : static_cast<usize>(kPlausibleLength));
        for (u32 i = 0; i < length; ++i)
        {
            char c = 0;
            if (!Read(&c, 1))
                break;
            string.AppendChar(c);
        }
        return m_ok;
    }

    bool BinaryWriter::Write(const void* data, u64 size)
    {
        if (size > 0 && m_stream->Write(data, size) < size)
            m_ok = false;
        return m_ok;
    }

    bool BinaryWriter::WriteString(StringView text)
    {
        u32 length = static_cast<u32>(text.Size());
        Write(&length, sizeof(length));
        if (length != 0)
            Write(text.Data(), length);
        return m_ok;
    }
} // namespace core
