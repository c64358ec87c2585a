/*
 * Sends one HTTP/1.1 request over a plain TCP socket and holds the calling thread until the
 * response is complete or something fails. The request text is checked first, then the connect,
 * send and receive loops run in turn, each polling the socket and sleeping 1 ms when it has
 * nothing to do. One Budget is shared by the three loops, so time spent connecting is no longer
 * there for the response. Each failure returns at once with a text in the result.
 */
#include "Web/BlockingHttp.h"

#include "ByteBuffer.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"
#include "Net/TcpStream.h"

namespace web
{
    namespace
    {
        // The call's budget: a count of 1 ms waits, and the same number of milliseconds on the
        // clock, so a peer that keeps sending (and so never makes us wait) is still cut off.
        class Budget
        {
        public:
            // Widened to 64 bits before the multiplication: 5000 ms is 5,000,000,000 ns, which no
            // longer fits in 32 bits.
            explicit Budget(u32 ms) : m_waits(ms), m_deadlineNs(static_cast<i64>(ms) * 1000000) {}
            // True once the clock has run past the budget.
            bool Expired() const { return m_clock.Elapsed() > m_deadlineNs; }
            // One 1 ms wait from the budget; false once it is spent.
            bool Wait()
            {
                // A budget of 0 refuses the first wait, so such a call succeeds only if no step
                // ever has to wait.
                if (m_waits == 0 || Expired())
                    return false;
                // A sleep may last longer than 1 ms, so the clock can end the budget while waits
                // are still left.
                --m_waits;
                platform::Sleep(1);
                return true;
            }

        private:
            u32 m_waits;
            i64 m_deadlineNs;
            core::Stopwatch m_clock;
        };

        // Leaves `ok` untouched; only the end of a successful request sets it to true.
        BlockingHttpResult Failure(core::WideString text)
        {
            BlockingHttpResult result;
            result.error = std::move(text);
            return result;
        }
    } // namespace

    BlockingHttpResult BlockingHttpRequest(core::StringView host, u16 port, const HttpServerRequest& request, u32 budgetMs)
    {
        // An empty method or target takes its default here, ahead of the checks, so the checks see
        // exactly the text that is sent.
        const core::StringView method = request.method.IsEmpty() ? core::StringView("GET") : request.method.View();
        const core::StringView target = request.target.IsEmpty() ? core::StringView("/") : request.target.View();
        // Refused before anything goes out: a caller's text must not end a line or split the request.
        if (!IsHttpToken(method))
            return Failure(core::WideString::Format("'{}' is not allowed in an HTTP request", method));
        if (!IsHttpTarget(target))
            return Failure(core::WideString::Format("'{}' is not allowed in an HTTP request", target));
        // The host is written into the Host line as well as used to connect, so it has to pass as
        // a header value too.
        if (!IsHttpTarget(host) || !IsHttpFieldValue(host))
            return Failure(core::WideString::Format("'{}' is not allowed in an HTTP request", host));
        for (const HttpHeader& header : request.headers)
        {
            if (!IsHttpToken(header.name))
                return Failure(core::WideString::Format("'{}' is not allowed in an HTTP request", header.name));
            if (!IsHttpFieldValue(header.value))
                return Failure(core::WideString::Format("'{}' is not allowed in an HTTP request", header.value));
        }

        Budget budget(budgetMs);
        net::TcpStream socket = net::TcpStream::Connect(host, port);
        if (!socket.IsOpen())
            return Failure(core::WideString::Format("could not open a socket to {}:{}", host, static_cast<u32>(port)));
        for (;;)
        {
            // Positive means connected, negative failed, and zero still in progress, which costs
            // one wait.
            const i32 state = socket.PollConnect();
            if (state > 0)
                break;
            if (state < 0)
                return Failure(core::WideString::Format("connect to {}:{} failed", host, static_cast<u32>(port)));
            if (!budget.Wait())
                return Failure(core::WideString::Format("connect to {}:{} timed out", host, static_cast<u32>(port)));
        }

        core::Array<u8> bytes;
        detail::AppendText(bytes, method);
        detail::AppendText(bytes, " ");
        detail::AppendText(bytes, target);
        detail::AppendText(bytes, " HTTP/1.1\r\nHost: ");
        detail::AppendText(bytes, host);
        detail::AppendText(bytes, "\r\n");
        for (const HttpHeader& header : request.headers)
        {
            detail::AppendText(bytes, header.name);
            detail::AppendText(bytes, ": ");
            detail::AppendText(bytes, header.value);
            detail::AppendText(bytes, "\r\n");
        }
        // The length is sent even for an empty body, as 0. The blank line after it ends the head,
        // so the caller's headers have to be written before this.
        detail::AppendText(bytes, core::WideString::Format("Content-Length: {}\r\nConnection: close\r\n\r\n", static_cast<u64>(request.body.Size())));
        detail::AppendBytes(bytes, request.body.Data(), request.body.Size());

        usize sent = 0;
        while (sent < bytes.Size())
        {
            // A send may take only part of the bytes: if 4096 of 10000 go out, the next round
            // starts at offset 4096. Only a send that takes nothing uses up a wait.
            const i64 n = socket.Send(core::Span<const u8>(bytes.Data() + sent, bytes.Size() - sent));
            if (n < 0)
                return Failure("connection closed while sending the request");
            if (n == 0)
            {
                if (!budget.Wait())
                    return Failure("request send timed out");
                continue;
            }
            sent += static_cast<usize>(n);
        }

        HttpMessageReader reader(HttpMessageKind::Response, kMaxBlockingResponseBytes);
        reader.SkipInterimAnswers();
        u8 buffer[4096];
        for (;;)
        {
            const i64 n = socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
            ReadStatus status = ReadStatus::Incomplete;
            if (n > 0)
                status = reader.Feed(core::Span<const u8>(buffer, static_cast<usize>(n)));
            else if (n < 0)
            {
                // A close can be the valid end of a response, so the reader decides whether what
                // it holds is complete.
                if (reader.FinishAtClose() != ReadStatus::Complete)
                    return Failure("connection closed mid-response");
                status = ReadStatus::Complete;
            }
            else if (!budget.Wait())
                return Failure("response read timed out");
            // No request here asks to switch protocols, so a 101 is no answer either.
            if (status == ReadStatus::Malformed || (status == ReadStatus::Complete && reader.StatusCode() == 101))
                return Failure("malformed HTTP response");
            if (status == ReadStatus::Complete)
                break;
            // Received bytes use up no wait, so the clock has to be checked here. It comes after
            // the completion test, so a response finished by the last read is still returned when
            // the time has just run out.
            if (budget.Expired())
                return Failure("response read timed out");
        }
        BlockingHttpResult result;
        result.ok = true;
        result.response.status = reader.StatusCode();
        result.response.headers = reader.Headers();
        // The body is moved out rather than copied, as the reader is not used again.
        result.response.body = std::move(reader.Body());
        return result;
    }
} // namespace web
