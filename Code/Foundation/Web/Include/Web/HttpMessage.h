#pragma once
// The one incremental HTTP/1.1 message parser, and the checks that keep a head we write
// well-formed. A reader is fed one connection's bytes in any pieces and reads exactly one message.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Text/String.h"

namespace web
{
    enum class HttpMessageKind : u8
    {
        Request = 0,
        Response = 1,
    };

    enum class ReadStatus : u8
    {
        Incomplete = 0,
        Complete = 1,
        Malformed = 2,
    };

    // One header line, name and value as received (the value trimmed of blanks).
    struct HttpHeader
    {
        core::WideString name;
        core::WideString value;
    };

    // The largest head a reader accepts, in bytes; a chunked body's trailers and any interim
    // answers skipped before the final head count against it too (body bytes never do), and one
    // chunk-size line may hold as many.
    constexpr usize kMaxHttpHeadBytes = 16384;

    // Same length and same bytes once 'A'..'Z' fold to 'a'..'z'; nothing else folds.
    bool EqualsIgnoreCase(core::StringView a, core::StringView b);
    // The value of the first header named `name` (any case), or an empty view.
    core::StringView FindHeader(const core::Array<HttpHeader>& headers, core::StringView name);
    // True for a non-empty RFC 9110 token (method and header names).
    bool IsHttpToken(core::StringView text);
    // True when the text holds no CR, LF or NUL (header values).
    bool IsHttpFieldValue(core::StringView text);
    // True for a non-empty request target without control bytes or spaces.
    bool IsHttpTarget(core::StringView text);

    // Reads one request (server side) or one response (client side); owns its buffers.
    class HttpMessageReader
    {
    public:
        HttpMessageReader(HttpMessageKind kind, u64 maxBodyBytes);

        // Consumes the bytes and returns the status; ignores them once the message ended.
        ReadStatus Feed(core::Span<const u8> bytes);
        // The peer closed: a body that runs to the close completes, anything else open is Malformed.
        ReadStatus FinishAtClose();
        // The message has no body whatever its head says (a response to HEAD); call before feeding.
        void ExpectNoBody() { m_noBody = m_noBodyAsked = true; }
        // Responses: a 1xx head other than 101 is an interim answer, dropped, and the head after
        // it is read instead; call before feeding.
        void SkipInterimAnswers() { m_skipInterim = true; }

        ReadStatus Status() const { return m_status; }
        bool HeadersDone() const { return m_headersDone; }
        bool BodyTooLarge() const { return m_bodyTooLarge; }
        // -1 before the head or for chunked and to-the-close bodies; else the declared length.
        i64 ContentLength() const;
        // Body bytes taken so far plus those waiting.
        u64 BodyBytesReceived() const { return m_bodyDelivered + m_body.Size(); }
        // The rest of a declared length the message has not brought yet; 0 when none is known
        // (before the head's end, a chunked body or one that runs to the close) or it ended.
        u64 BytesOwed() const;
        // Hands the waiting body bytes to `out` (emptied first); later bytes collect again.
        void TakeBody(core::Array<u8>& out);

        const core::WideString& Method() const { return m_method; }
        const core::WideString& Target() const { return m_target; }
        u32 StatusCode() const { return m_statusCode; }
        const core::Array<HttpHeader>& Headers() const { return m_headers; }
        const core::Array<u8>& Body() const { return m_body; }
        core::Array<u8>& Body() { return m_body; }
        // Bytes looked at so far in searches for line ends: the work the reader has done.
        u64 BytesScanned() const { return m_bytesScanned; }

    private:
        bool ParseHead(core::StringView head);
        void AppendBody(core::Span<const u8> bytes);
        ReadStatus BodyStep();
        ReadStatus DecodeChunks();

        HttpMessageKind m_kind;
        u64 m_maxBodyBytes;
        ReadStatus m_status = ReadStatus::Incomplete;
        bool m_headersDone = false;
        bool m_bodyToClose = false;
        bool m_noBody = false;
        bool m_noBodyAsked = false;
        bool m_chunked = false;
        bool m_bodyTooLarge = false;
        bool m_skipInterim = false;
        u8 m_chunkState = 0;
        usize m_headBytesSeen = 0; // head, interim heads and trailers read so far
        u64 m_chunkRemaining = 0;
        core::Array<u8> m_chunkBuffer;
        u64 m_contentLength = 0;
        core::Array<u8> m_headBuffer;
        core::WideString m_method;
        core::WideString m_target;
        u32 m_statusCode = 0;
        core::Array<HttpHeader> m_headers;
        core::Array<u8> m_body;
        u64 m_bodyDelivered = 0;
        usize m_lineSearchFrom = 0; // chunked input searched for the open line's end, no CR LF in it
        u64 m_bytesScanned = 0;
    };
} // namespace web
