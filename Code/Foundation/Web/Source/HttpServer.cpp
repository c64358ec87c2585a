#include "Web/HttpServer.h"

#include "ByteBuffer.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"

namespace web
{
    namespace
    {
        // The waits an event stream's send may spend on a full socket.
        constexpr u32 kEventSendWaits = 2000;

        // Sends everything, waiting 1 ms while the socket is full, as long as `waits` lasts (each
        // wait takes one from it).
        bool BoundedSend(net::TcpStream& socket, core::Span<const u8> bytes, u32& waits)
        {
            usize at = 0;
            while (at < bytes.Size())
            {
                i64 sent = socket.Send(core::Span<const u8>(bytes.Data() + at, bytes.Size() - at));
                if (sent < 0)
                    return false;
                if (sent == 0)
                {
                    if (waits == 0)
                        return false;
                    --waits;
                    platform::Sleep(1);
                    continue;
                }
                at += static_cast<usize>(sent);
            }
            return true;
        }

        // Appends the text with CR and LF left out, so a caller's text cannot start a new field.
        void AppendOneLine(core::Array<u8>& out, core::StringView text)
        {
            for (char c : text)
            {
                if (c != '\r' && c != '\n')
                    out.PushBack(static_cast<u8>(c));
            }
        }

        const char kEventStreamHead[] =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    } // namespace

    struct HttpServer::Connection
    {
        explicit Connection(net::TcpStream&& socket, u64 maxBodyBytes)
            : socket(std::move(socket)), reader(HttpMessageKind::Request, maxBodyBytes)
        {
        }

        net::TcpStream socket;
        HttpMessageReader reader;
        HttpServerRequest request;
        bool requestPending = false;
        core::Stopwatch age; // since the accept
    };

    core::StringView ReasonPhrase(u32 status)
    {
        switch (status)
        {
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Content Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
        }
    }

    HttpServerResponse MakeResponse(u32 status, core::StringView contentType, core::Span<const u8> body)
    {
        HttpServerResponse response;
        response.status = status;
        HttpHeader& header = response.headers.EmplaceBack();
        header.name = core::StringView("Content-Type");
        header.value = contentType;
        detail::AppendBytes(response.body, body.Data(), body.Size());
        return response;
    }

    HttpServerResponse MakeJsonResponse(u32 status, core::Span<const u8> body)
    {
        return MakeResponse(status, "application/json", body);
    }

    HttpServerResponse MakeEventStreamResponse()
    {
        HttpServerResponse response;
        response.eventStream = true;
        return response;
    }

    bool EventStream::SendLocked(core::Span<const u8> bytes)
    {
        if (!m_socket.IsOpen())
            return false;
        u32 waits = kEventSendWaits;
        if (!BoundedSend(m_socket, bytes, waits))
        {
            m_socket.Close();
            return false;
        }
        return true;
    }

    bool EventStream::Send(core::StringView event, core::StringView data)
    {
        core::Array<u8> out;
        if (!event.IsEmpty())
        {
            detail::AppendText(out, "event: ");
            AppendOneLine(out, event);
            detail::AppendText(out, "\n");
        }
        // Readers end a line at CR LF, CR or LF alike, so each of them starts a new data line.
        usize start = 0;
        for (usize i = 0; i <= data.Size(); ++i)
        {
            bool end = i == data.Size();
            if (!end && data[i] != '\r' && data[i] != '\n')
                continue;
            detail::AppendText(out, "data: ");
            detail::AppendText(out, data.SubStr(start, i - start));
            detail::AppendText(out, "\n");
            if (!end && data[i] == '\r' && i + 1 < data.Size() && data[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
        detail::AppendText(out, "\n");
        m_lock.Lock();
        bool ok = SendLocked(out.AsSpan());
        m_lock.Unlock();
        return ok;
    }

    bool EventStream::SendComment(core::StringView text)
    {
        core::Array<u8> out;
        detail::AppendText(out, ": ");
        AppendOneLine(out, text);
        detail::AppendText(out, "\n\n");
        m_lock.Lock();
        bool ok = SendLocked(out.AsSpan());
        m_lock.Unlock();
        return ok;
    }

    bool EventStream::IsOpen()
    {
        m_lock.Lock();
        bool open = m_socket.IsOpen();
        m_lock.Unlock();
        return open;
    }

    void EventStream::Close()
    {
        m_lock.Lock();
        m_socket.Close();
        m_lock.Unlock();
    }

    bool EventStream::Poll()
    {
        m_lock.Lock();
        bool open = m_socket.IsOpen();
        while (open)
        {
            u8 buffer[256];
            i64 count = m_socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
            if (count == 0)
                break;
            if (count < 0)
            {
                m_socket.Close();
                open = false;
            }
        }
        m_lock.Unlock();
        return open;
    }

    HttpServer::HttpServer(core::Allocator* allocator) : m_allocator(allocator), m_connections(allocator), m_eventStreams(allocator) {}

    HttpServer::~HttpServer()
    {
        Stop();
    }

    bool HttpServer::Start(const HttpServerSettings& settings)
    {
        Stop();
        m_settings = settings;
        m_listener = core::MakeUnique<net::TcpListener>(m_allocator, settings.port, settings.loopbackOnly);
        if (!m_listener || !m_listener->IsOpen())
        {
            m_listener.Reset();
            return false;
        }
        return true;
    }

    void HttpServer::Stop()
    {
        for (core::UniquePtr<Connection>& connection : m_connections)
        {
            if (connection->requestPending && m_onRequestDropped)
                m_onRequestDropped(connection->request);
        }
        m_connections.Clear();
        for (core::Ref<EventStream>& stream : m_eventStreams)
            stream->Close();
        m_eventStreams.Clear();
        m_listener.Reset();
    }

    u16 HttpServer::BoundPort() const
    {
        return m_listener ? m_listener->Port() : 0;
    }

    u32 HttpServer::BoundAddress() const
    {
        return m_listener ? m_listener->Address() : 0;
    }

    u64 HttpServer::PendingRequestCount() const
    {
        u64 count = 0;
        for (const core::UniquePtr<Connection>& connection : m_connections)
            count += connection->requestPending ? 1 : 0;
        return count;
    }

    bool HttpServer::HandleRequest(Connection& connection)
    {
        HttpServerResponse response;
        if (m_onRequest)
        {
            HttpServerAnswer answer = m_onRequest(connection.request);
            if (!answer.has)
                return false;
            response = std::move(answer.response);
        }
        else
            response = MakeResponse(404, "text/plain", core::Span<const u8>(reinterpret_cast<const u8*>("no handler registered"), 21));
        connection.requestPending = false;
        if (response.eventStream)
        {
            i64 sent = connection.socket.Send(core::Span<const u8>(reinterpret_cast<const u8*>(kEventStreamHead), sizeof(kEventStreamHead) - 1));
            if (sent != static_cast<i64>(sizeof(kEventStreamHead) - 1))
                return true;
            core::Ref<EventStream> stream = core::MakeRef<EventStream>(m_allocator, std::move(connection.socket));
            if (!stream)
                return true;
            m_eventStreams.PushBack(stream);
            if (m_onEventStream)
                m_onEventStream(connection.request, stream);
            return true;
        }
        core::Array<u8> out;
        detail::AppendText(out, "HTTP/1.1 ");
        core::WideString code;
        code.AppendDecimal(response.status);
        detail::AppendText(out, code);
        detail::AppendText(out, " ");
        detail::AppendText(out, ReasonPhrase(response.status));
        detail::AppendText(out, "\r\n");
        for (const HttpHeader& header : response.headers)
        {
            // The server frames every answer itself, and a header that would break the head
            // (or a second, differing length) is left out rather than sent.
            if (!IsHttpToken(header.name) || !IsHttpFieldValue(header.value) || EqualsIgnoreCase(header.name, "Content-Length") ||
                EqualsIgnoreCase(header.name, "Connection"))
                continue;
            detail::AppendText(out, header.name);
            detail::AppendText(out, ": ");
            detail::AppendText(out, header.value);
            detail::AppendText(out, "\r\n");
        }
        core::WideString length;
        length.AppendDecimal(static_cast<u64>(response.body.Size()));
        detail::AppendText(out, "Content-Length: ");
        detail::AppendText(out, length);
        detail::AppendText(out, "\r\nConnection: close\r\n\r\n");
        detail::AppendBytes(out, response.body.Data(), response.body.Size());
        SendAnswer(connection.socket, out.AsSpan());
        return true;
    }

    void HttpServer::SendAnswer(net::TcpStream& socket, core::Span<const u8> bytes)
    {
        BoundedSend(socket, bytes, m_sendWaitsLeft);
    }

    u64 HttpServer::Poll()
    {
        if (!m_listener)
            return 0;
        m_sendWaitsLeft = m_settings.sendWaitMsPerPoll;
        for (;;)
        {
            net::TcpStream accepted = m_listener->Accept();
            if (!accepted.IsOpen())
                break;
            if (m_connections.Size() < m_settings.maxConnections)
                m_connections.PushBack(core::MakeUnique<Connection>(m_allocator, std::move(accepted), m_settings.maxBodyBytes));
        }
        u64 answered = 0;
        for (usize i = 0; i < m_connections.Size();)
        {
            Connection& connection = *m_connections[i];
            bool remove = false;
            u8 buffer[4096];
            if (connection.requestPending)
            {
                i64 count = connection.socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                if (count < 0)
                {
                    if (m_onRequestDropped)
                        m_onRequestDropped(connection.request);
                    remove = true;
                }
                else if (HandleRequest(connection))
                {
                    ++answered;
                    remove = true;
                }
            }
            else
            {
                for (;;)
                {
                    i64 count = connection.socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                    if (count == 0)
                        break;
                    if (count < 0)
                    {
                        remove = true;
                        break;
                    }
                    ReadStatus status = connection.reader.Feed(core::Span<const u8>(buffer, static_cast<usize>(count)));
                    if (status == ReadStatus::Incomplete)
                        continue;
                    if (status == ReadStatus::Malformed)
                    {
                        static const char kBad[] = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n"
                                                   "Connection: close\r\n\r\nmalformed HTTP request";
                        SendAnswer(connection.socket, core::Span<const u8>(reinterpret_cast<const u8*>(kBad), sizeof(kBad) - 1));
                        remove = true;
                        break;
                    }
                    connection.request.method = connection.reader.Method();
                    connection.request.target = connection.reader.Target();
                    connection.request.headers = connection.reader.Headers();
                    connection.request.body = std::move(connection.reader.Body());
                    connection.request.id = ++m_requestCounter;
                    connection.requestPending = true;
                    if (HandleRequest(connection))
                    {
                        ++answered;
                        remove = true;
                    }
                    break;
                }
                // A request that trickles in (or stops half way) must not hold its slot for ever.
                if (!remove && !connection.requestPending &&
                    connection.age.Elapsed() > static_cast<i64>(m_settings.requestTimeoutMs) * 1000000)
                    remove = true;
            }
            if (remove)
                m_connections.RemoveAt(i);
            else
                ++i;
        }
        for (usize i = 0; i < m_eventStreams.Size();)
        {
            if (m_eventStreams[i]->Poll())
                ++i;
            else
                m_eventStreams.RemoveAt(i);
        }
        m_lastPollSendWaits = m_settings.sendWaitMsPerPoll - m_sendWaitsLeft;
        return answered;
    }
} // namespace web
