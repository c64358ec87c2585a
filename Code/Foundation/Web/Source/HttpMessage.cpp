#include "Web/HttpMessage.h"

#include "ByteBuffer.h"

namespace web
{
    namespace
    {
        char Fold(char c)
        {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }

        bool IsBlank(char c)
        {
            return c == ' ' || (c >= 9 && c <= 13);
        }

        core::StringView TrimBlanks(core::StringView text)
        {
            usize begin = 0;
            usize end = text.Size();
            while (begin < end && IsBlank(text[begin]))
                ++begin;
            while (end > begin && IsBlank(text[end - 1]))
                --end;
            return text.SubStr(begin, end - begin);
        }

        // Plain decimal digits, at least one, without overflowing 64 bits.
        bool ParseDecimal(core::StringView text, u64& out)
        {
            if (text.IsEmpty())
                return false;
            u64 value = 0;
            for (char c : text)
            {
                if (c < '0' || c > '9')
                    return false;
                u64 digit = static_cast<u64>(c - '0');
                if (value > (~0ull - digit) / 10)
                    return false;
                value = value * 10 + digit;
            }
            out = value;
            return true;
        }

        bool ContainsIgnoreCase(core::StringView text, core::StringView word)
        {
            if (word.Size() > text.Size())
                return false;
            for (usize i = 0; i + word.Size() <= text.Size(); ++i)
            {
                if (EqualsIgnoreCase(text.SubStr(i, word.Size()), word))
                    return true;
            }
            return false;
        }

        bool StartsWith(core::StringView text, core::StringView prefix)
        {
            return text.Size() >= prefix.Size() && text.SubStr(0, prefix.Size()) == prefix;
        }

        i64 FindChar(core::StringView text, char c, usize from = 0)
        {
            for (usize i = from; i < text.Size(); ++i)
            {
                if (text[i] == c)
                    return static_cast<i64>(i);
            }
            return -1;
        }
    } // namespace

    bool EqualsIgnoreCase(core::StringView a, core::StringView b)
    {
        if (a.Size() != b.Size())
            return false;
        for (usize i = 0; i < a.Size(); ++i)
        {
            if (Fold(a[i]) != Fold(b[i]))
                return false;
        }
        return true;
    }

    core::StringView FindHeader(const core::Array<HttpHeader>& headers, core::StringView name)
    {
        for (const HttpHeader& header : headers)
        {
            if (EqualsIgnoreCase(header.name, name))
                return header.value.View();
        }
        return core::StringView();
    }

    bool IsHttpToken(core::StringView text)
    {
        if (text.IsEmpty())
            return false;
        for (char c : text)
        {
            bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!alnum && FindChar("!#$%&'*+-.^_`|~", c) < 0)
                return false;
        }
        return true;
    }

    bool IsHttpFieldValue(core::StringView text)
    {
        for (char c : text)
        {
            if (c == '\r' || c == '\n' || c == '\0')
                return false;
        }
        return true;
    }

    bool IsHttpTarget(core::StringView text)
    {
        if (text.IsEmpty())
            return false;
        for (char c : text)
        {
            u8 byte = static_cast<u8>(c);
            if (byte <= 0x20 || byte == 0x7F)
                return false;
        }
        return true;
    }

    HttpMessageReader::HttpMessageReader(HttpMessageKind kind, u64 maxBodyBytes) : m_kind(kind), m_maxBodyBytes(maxBodyBytes) {}

    i64 HttpMessageReader::ContentLength() const
    {
        if (!m_headersDone || m_chunked || m_bodyToClose)
            return -1;
        return static_cast<i64>(m_contentLength);
    }

    u64 HttpMessageReader::BytesOwed() const
    {
        if (!m_headersDone || m_status != ReadStatus::Incomplete || m_bodyToClose || m_chunked)
            return 0;
        const u64 received = BodyBytesReceived();
        return m_contentLength > received ? m_contentLength - received : 0;
    }

    void HttpMessageReader::TakeBody(core::Array<u8>& out)
    {
        out.Clear();
        m_bodyDelivered += m_body.Size();
        out = std::move(m_body);
        m_body = core::Array<u8>();
    }

    ReadStatus HttpMessageReader::Feed(core::Span<const u8> bytes)
    {
        if (m_status != ReadStatus::Incomplete)
            return m_status;
        if (!m_headersDone)
        {
            // Only the head's own bytes count against its limit: the blank line is looked for
            // within the room left, and whatever follows it is body, however the reads fell.
            usize searchFrom = m_headBuffer.Size() >= 3 ? m_headBuffer.Size() - 3 : 0;
            for (;;)
            {
                usize room = kMaxHttpHeadBytes - m_headBytesSeen - m_headBuffer.Size();
                usize take = bytes.Size() < room ? bytes.Size() : room;
                detail::AppendBytes(m_headBuffer, bytes.Data(), take);
                bytes = core::Span<const u8>(bytes.Data() + take, bytes.Size() - take);
                i64 end = detail::FindBytes(m_headBuffer.Data(), m_headBuffer.Size(), "\r\n\r\n", 4, searchFrom);
                m_bytesScanned += m_headBuffer.Size() - searchFrom;
                if (end < 0)
                {
                    // No blank line within the limit, and more bytes than it has room for.
                    if (!bytes.IsEmpty())
                        m_status = ReadStatus::Malformed;
                    return m_status;
                }
                usize headSize = static_cast<usize>(end) + 4;
                core::StringView head(reinterpret_cast<const char*>(m_headBuffer.Data()), headSize);
                if (!ParseHead(head))
                {
                    m_status = ReadStatus::Malformed;
                    return m_status;
                }
                m_headBytesSeen += headSize;
                if (m_skipInterim && m_statusCode >= 100 && m_statusCode <= 199 && m_statusCode != 101)
                {
                    // An interim answer ("100 Continue", "103 Early Hints"): the real one follows.
                    m_statusCode = 0;
                    m_headers.Clear();
                    m_noBody = m_noBodyAsked;
                    detail::DropFront(m_headBuffer, headSize);
                    searchFrom = 0;
                    continue;
                }
                m_headersDone = true;
                if (m_noBody)
                {
                    m_headBuffer = core::Array<u8>();
                    m_status = ReadStatus::Complete;
                    return m_status;
                }
                core::Array<u8> received = std::move(m_headBuffer);
                m_headBuffer = core::Array<u8>();
                AppendBody(core::Span<const u8>(received.Data() + headSize, received.Size() - headSize));
                break;
            }
        }
        AppendBody(bytes);
        return BodyStep();
    }

    void HttpMessageReader::AppendBody(core::Span<const u8> bytes)
    {
        if (m_chunked)
        {
            detail::AppendBytes(m_chunkBuffer, bytes.Data(), bytes.Size());
            return;
        }
        // Only what the message can still hold is kept: the rest of a known length, or one byte
        // past the limit of a body that runs to the close. So the body a reader ends with never
        // depends on how much arrived in the read that ended it.
        u64 received = BodyBytesReceived();
        u64 room = m_bodyToClose ? (received <= m_maxBodyBytes ? m_maxBodyBytes + 1 - received : 0)
                                 : (received < m_contentLength ? m_contentLength - received : 0);
        usize take = room < bytes.Size() ? static_cast<usize>(room) : bytes.Size();
        detail::AppendBytes(m_body, bytes.Data(), take);
    }

    ReadStatus HttpMessageReader::BodyStep()
    {
        if (m_chunked)
            return DecodeChunks();
        // A known length is within the limit already (the head said so), and bytes past it were
        // never kept (they are the next message's).
        if (!m_bodyToClose)
        {
            if (BodyBytesReceived() >= m_contentLength)
                m_status = ReadStatus::Complete;
            return m_status;
        }
        if (BodyBytesReceived() > m_maxBodyBytes)
        {
            m_bodyTooLarge = true;
            m_status = ReadStatus::Malformed;
        }
        return m_status;
    }

    ReadStatus HttpMessageReader::FinishAtClose()
    {
        if (m_status == ReadStatus::Incomplete)
            m_status = (m_headersDone && m_bodyToClose) ? ReadStatus::Complete : ReadStatus::Malformed;
        return m_status;
    }

    bool HttpMessageReader::ParseHead(core::StringView head)
    {
        usize lineStart = 0;
        bool first = true;
        while (lineStart < head.Size())
        {
            i64 cr = -1;
            for (usize i = lineStart; i + 1 < head.Size(); ++i)
            {
                if (head[i] == '\r' && head[i + 1] == '\n')
                {
                    cr = static_cast<i64>(i);
                    break;
                }
            }
            if (cr < 0)
                return false;
            core::StringView line = head.SubStr(lineStart, static_cast<usize>(cr) - lineStart);
            lineStart = static_cast<usize>(cr) + 2;
            if (line.IsEmpty())
                break;
            if (first)
            {
                first = false;
                i64 space = FindChar(line, ' ');
                if (space < 0)
                    return false;
                usize s1 = static_cast<usize>(space);
                i64 second = FindChar(line, ' ', s1 + 1);
                if (m_kind == HttpMessageKind::Request)
                {
                    if (second < 0)
                        return false;
                    usize s2 = static_cast<usize>(second);
                    core::StringView version = line.SubStr(s2 + 1, line.Size() - s2 - 1);
                    if (!StartsWith(version, "HTTP/1."))
                        return false;
                    m_method = line.SubStr(0, s1);
                    m_target = line.SubStr(s1 + 1, s2 - s1 - 1);
                    // A target with control bytes or blanks would reach handlers as something
                    // other than what a proxy in front of us saw.
                    if (m_method.IsEmpty() || !IsHttpTarget(m_target))
                        return false;
                }
                else
                {
                    if (!StartsWith(line, "HTTP/1."))
                        return false;
                    usize codeEnd = second < 0 ? line.Size() : static_cast<usize>(second);
                    u64 code = 0;
                    if (!ParseDecimal(line.SubStr(s1 + 1, codeEnd - s1 - 1), code) || code > 999)
                        return false;
                    m_statusCode = static_cast<u32>(code);
                }
                continue;
            }
            i64 colon = FindChar(line, ':');
            if (colon <= 0)
                return false;
            core::StringView name = line.SubStr(0, static_cast<usize>(colon));
            // Whitespace between a field name and its colon is how requests get smuggled past proxies.
            if (IsBlank(name[name.Size() - 1]))
                return false;
            core::StringView value = TrimBlanks(line.SubStr(static_cast<usize>(colon) + 1, line.Size() - static_cast<usize>(colon) - 1));
            HttpHeader& header = m_headers.EmplaceBack();
            header.name = name;
            header.value = value;
        }
        if (first)
            return false;

        if (m_kind == HttpMessageKind::Response &&
            (m_noBody || (m_statusCode >= 100 && m_statusCode <= 199) || m_statusCode == 204 || m_statusCode == 304))
        {
            m_noBody = true;
            return true;
        }
        // Every Transfer-Encoding line counts, not just the first: an empty one in front of
        // "chunked" must not leave the body framed by its Content-Length.
        bool encoded = false;
        for (const HttpHeader& header : m_headers)
        {
            if (!EqualsIgnoreCase(header.name, "Transfer-Encoding"))
                continue;
            // Requests are never read chunked, so a request that names an encoding at all is refused.
            if (m_kind == HttpMessageKind::Request)
                return false;
            if (header.value.IsEmpty())
                continue;
            encoded = true;
            m_chunked = m_chunked || ContainsIgnoreCase(header.value, "chunked");
        }
        // Lines of one field join into one list: "gzip" then "chunked" is a chunked body.
        if (encoded)
            return m_chunked;
        bool haveLength = false;
        u64 length = 0;
        for (const HttpHeader& header : m_headers)
        {
            if (!EqualsIgnoreCase(header.name, "Content-Length") || (!haveLength && header.value.IsEmpty()))
                continue;
            u64 value = 0;
            if (!ParseDecimal(header.value, value))
                return false;
            // Two lengths that disagree leave the message's end in doubt.
            if (haveLength && value != length)
                return false;
            haveLength = true;
            length = value;
        }
        if (haveLength)
        {
            if (length > m_maxBodyBytes)
            {
                m_bodyTooLarge = true;
                return false;
            }
            m_contentLength = length;
            return true;
        }
        if (m_kind == HttpMessageKind::Response)
            m_bodyToClose = true;
        return true;
    }

    ReadStatus HttpMessageReader::DecodeChunks()
    {
        usize at = 0;
        const u8* data = m_chunkBuffer.Data();
        usize size = m_chunkBuffer.Size();
        // A line still open at the end of the last pass was searched up to here already.
        usize searchFrom = m_lineSearchFrom;
        m_lineSearchFrom = 0;
        while (m_status == ReadStatus::Incomplete)
        {
            if (m_chunkState == 0 || m_chunkState == 2)
            {
                usize from = searchFrom > at ? searchFrom : at;
                i64 end = detail::FindBytes(data, size, "\r\n", 2, from);
                m_bytesScanned += size - from;
                if (end < 0)
                {
                    // Its last byte may be the CR of a CR LF cut by the read.
                    m_lineSearchFrom = size - at > 0 ? size - at - 1 : 0;
                    break;
                }
                core::StringView line(reinterpret_cast<const char*>(data + at), static_cast<usize>(end) - at);
                at = static_cast<usize>(end) + 2;
                // A chunk-size line is a head line too: it may not hold more than a head may.
                if (m_chunkState == 0 && line.Size() + 2 > kMaxHttpHeadBytes)
                {
                    m_status = ReadStatus::Malformed;
                    break;
                }
                if (m_chunkState == 2)
                {
                    // Trailers are skipped, but they are head lines: a peer that keeps sending
                    // them must not keep the message open for ever.
                    m_headBytesSeen += line.Size() + 2;
                    if (m_headBytesSeen > kMaxHttpHeadBytes)
                        m_status = ReadStatus::Malformed;
                    else if (line.IsEmpty())
                        m_status = ReadStatus::Complete;
                    continue;
                }
                if (line.IsEmpty())
                {
                    m_status = ReadStatus::Malformed;
                    break;
                }
                u64 chunkSize = 0;
                u32 digits = 0;
                bool bad = false;
                for (char c : line)
                {
                    if (c == ' ' || c == '\t')
                        continue;
                    if (c == ';')
                        break;
                    u32 nibble = 0;
                    if (c >= '0' && c <= '9')
                        nibble = static_cast<u32>(c - '0');
                    else if (c >= 'a' && c <= 'f')
                        nibble = static_cast<u32>(c - 'a' + 10);
                    else if (c >= 'A' && c <= 'F')
                        nibble = static_cast<u32>(c - 'A' + 10);
                    else
                    {
                        bad = true;
                        break;
                    }
                    if (++digits > 15)
                    {
                        bad = true;
                        break;
                    }
                    chunkSize = chunkSize * 16 + nibble;
                }
                if (bad || digits == 0)
                {
                    m_status = ReadStatus::Malformed;
                    break;
                }
                if (chunkSize == 0)
                {
                    m_chunkState = 2;
                    continue;
                }
                if (chunkSize > m_maxBodyBytes || BodyBytesReceived() > m_maxBodyBytes - chunkSize)
                {
                    m_bodyTooLarge = true;
                    m_status = ReadStatus::Malformed;
                    break;
                }
                m_chunkRemaining = chunkSize;
                m_chunkState = 1;
                continue;
            }
            // Inside chunk data: wait for all of it and its closing CR LF.
            if (size - at < m_chunkRemaining + 2)
                break;
            usize count = static_cast<usize>(m_chunkRemaining);
            detail::AppendBytes(m_body, data + at, count);
            at += count;
            if (data[at] != '\r' || data[at + 1] != '\n')
            {
                m_status = ReadStatus::Malformed;
                break;
            }
            at += 2;
            m_chunkRemaining = 0;
            m_chunkState = 0;
        }
        detail::DropFront(m_chunkBuffer, at);
        if (m_status == ReadStatus::Incomplete && m_chunkBuffer.Size() > m_maxBodyBytes + kMaxHttpHeadBytes)
            m_status = ReadStatus::Malformed;
        // A trailer or chunk-size line that never ends counts as soon as it arrives (with its
        // CR LF still to come, a size line of the limit's length is already too long).
        if (m_status == ReadStatus::Incomplete && m_chunkState == 2 && m_headBytesSeen + m_chunkBuffer.Size() > kMaxHttpHeadBytes)
            m_status = ReadStatus::Malformed;
        if (m_status == ReadStatus::Incomplete && m_chunkState == 0 && m_chunkBuffer.Size() >= kMaxHttpHeadBytes)
            m_status = ReadStatus::Malformed;
        return m_status;
    }
} // namespace web
