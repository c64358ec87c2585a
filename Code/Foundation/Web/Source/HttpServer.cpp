#include "Web/HttpServer.h"

#include "ByteBuffer.h"
#include "ConnectionRoom.h"
#include "Core/Platform/Platform.h"
#include "Core/Platform/SocketShutdown.h"
#include "Core/Platform/Stopwatch.h"

namespace web
{
    namespace
    {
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
        bool answered = false;   // the answer is queued in `unsent`; the connection ends once it is out
        u32 source = 0;          // the peer's IPv4 address
        detail::HeldClock clock; // its age, and its time since the request or its answer last made progress (or the drain began)
        u64 progress = 0;        // bytes of the request read and of the answer the client took
        core::Array<u8> unsent;  // the answer's bytes
        usize unsentAt = 0;      // the first byte of `unsent` the socket has not taken
        bool seasoned = false;   // has had a pass of reading, so a full table may give it up
        bool draining = false;   // the answer is out and our side ended; the client's input is dropped
        bool inputEnded = false; // the client ended its side (or the connection broke)
        u64 dropped = 0;         // bytes read and dropped after the request
        u64 drainOrder = 0;      // when its drain began, among the server's draining connections
        u32 readPasses = 0;      // passes of reading that brought bytes of its request

        bool Unfinished() const { return !requestPending && !answered; }
        // The body bytes an unfinished request still owes as its head declared.
        u64 Owed() const { return Unfinished() ? reader.BytesOwed() : 0; }
        // Its request's head is not whole yet.
        bool Heading() const { return Unfinished() && !reader.HeadersDone(); }
        // An answer on its way out, and not yet all of it.
        bool Sending() const { return answered && !draining && socket.IsOpen(); }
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

    EventStream::EventStream(net::TcpStream&& socket, core::Span<const u8> first) : m_socket(std::move(socket))
    {
        detail::AppendBytes(m_unsent, first.Data(), first.Size());
    }

    bool EventStream::FlushLocked()
    {
        if (!m_socket.IsOpen())
            return false;
        if (!detail::SendQueued(m_socket, m_unsent, m_unsentAt))
        {
            m_socket.Close();
            return false;
        }
        return true;
    }

    bool EventStream::QueueLocked(core::Span<const u8> bytes)
    {
        if (!m_socket.IsOpen())
            return false;
        // A client that leaves this much unread is not reading: holding more would only grow us.
        if (m_unsent.Size() - m_unsentAt + bytes.Size() > kMaxEventStreamQueueBytes)
        {
            m_socket.Close();
            m_unsent = core::Array<u8>();
            m_unsentAt = 0;
            return false;
        }
        detail::AppendBytes(m_unsent, bytes.Data(), bytes.Size());
        return FlushLocked();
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
        bool ok = QueueLocked(out.AsSpan());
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
        bool ok = QueueLocked(out.AsSpan());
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

    u64 EventStream::QueuedBytes()
    {
        m_lock.Lock();
        u64 queued = m_unsent.Size() - m_unsentAt;
        m_lock.Unlock();
        return queued;
    }

    bool EventStream::Poll()
    {
        m_lock.Lock();
        bool open = FlushLocked();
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

    HttpServer::HttpServer(core::Allocator* allocator) : m_allocator(allocator), m_connections(allocator), m_eventStreams(allocator), m_roomScratch(allocator) {}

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
        // On a loopback listener every client is one address, so an address's share would be a
        // cap on everyone: there the table's own limits hold.
        const bool loopback = detail::IsLoopbackAddress(m_listener->Address());
        m_caps.unfinished = loopback ? settings.maxConnections : settings.maxUnfinishedPerSource;
        m_caps.connections = detail::AddressCap(settings.maxConnectionsPerSource, settings.maxConnections, 4, loopback);
        m_caps.eventStreams = detail::AddressCap(settings.maxEventStreamsPerSource, settings.maxEventStreams, 16, loopback);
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
        for (HeldEventStream& held : m_eventStreams)
            held.stream->Close();
        m_eventStreams.Clear();
        m_listener.Reset();
        m_caps = HttpSourceCaps();
    }

    u64 HttpServer::DrainingCount() const
    {
        u64 count = 0;
        for (const core::UniquePtr<Connection>& connection : m_connections)
            count += connection->draining ? 1 : 0;
        return count;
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
        // From here on the connection only ever sends (or has handed its socket to a stream).
        connection.answered = true;
        // One address may not hold every stream: past its share it is answered as the full server is.
        u64 ofSource = 0;
        for (const HeldEventStream& held : m_eventStreams)
            ofSource += held.source == connection.source ? 1 : 0;
        if (response.eventStream && ofSource < m_caps.eventStreams && MakeStreamRoom(connection.source, ofSource))
        {
            // The head goes out through the stream's queue like every event after it.
            core::Ref<EventStream> stream = core::MakeRef<EventStream>(
                m_allocator, std::move(connection.socket), core::Span<const u8>(reinterpret_cast<const u8*>(kEventStreamHead), sizeof(kEventStreamHead) - 1));
            if (!stream || !stream->Poll())
                return true;
            HeldEventStream& held = m_eventStreams.EmplaceBack();
            held.stream = stream;
            held.source = connection.source;
            held.opened.Restart();
            if (m_onEventStream)
                m_onEventStream(connection.request, stream);
            return true;
        }
        if (response.eventStream)
            response = MakeResponse(503, "text/plain", core::Span<const u8>(reinterpret_cast<const u8*>("too many event streams"), 22));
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
        SendAnswer(connection, std::move(out));
        return true;
    }

    void HttpServer::SendAnswer(Connection& connection, core::Array<u8>&& bytes)
    {
        connection.unsent = std::move(bytes);
        connection.unsentAt = 0;
        connection.answered = true;
        connection.clock.Moved();
    }

    i32 HttpServer::Flush(Connection& connection)
    {
        usize before = connection.unsent.Size() - connection.unsentAt;
        if (!detail::SendQueued(connection.socket, connection.unsent, connection.unsentAt))
            return -1;
        usize left = connection.unsent.Size() - connection.unsentAt;
        connection.progress += before - left;
        if (left == 0)
            return 0;
        // The time-out counts from the last byte the client took: a slow reader keeps its answer,
        // one that stopped reading loses it.
        if (left != before)
            connection.clock.Moved();
        else if (connection.clock.IdleMs() > static_cast<i64>(m_settings.requestTimeoutMs))
            return -1;
        return 1;
    }

    void HttpServer::DropInput(Connection& connection)
    {
        u8 buffer[4096];
        while (!connection.inputEnded && connection.dropped <= m_settings.maxDrainBytes)
        {
            i64 count = connection.socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
            if (count == 0)
                return;
            if (count < 0)
                connection.inputEnded = true;
            else
                connection.dropped += static_cast<u64>(count);
        }
    }

    i64 HttpServer::StallMs() const
    {
        const i64 stall = static_cast<i64>(m_settings.requestTimeoutMs) / 10;
        return stall > 0 ? stall : 1;
    }

    bool HttpServer::MakeStreamRoom(u32 source, u64 ofSource)
    {
        if (m_eventStreams.Size() < m_settings.maxEventStreams)
            return true;
        // A full set of streams gives up the newest of an address holding at least two more than
        // the newcomer's, so that no address ends with fewer than another it lost one to.
        const auto describe = [this](usize i, detail::HeldConnection& held) {
            held.live = true;
            held.address = m_eventStreams[i].source;
            held.unfinished = true;
            held.progress.ageMs = detail::ElapsedMs(m_eventStreams[i].opened);
        };
        const usize victim = detail::ChooseVictim(m_eventStreams.Size(), describe, source, static_cast<usize>(ofSource) + 2, false, false, StallMs(),
                                                  m_roomScratch);
        if (victim == ~usize(0))
            return false;
        m_eventStreams[victim].stream->Close();
        m_eventStreams.RemoveAt(victim);
        return true;
    }

    void HttpServer::Accept(u64& answered)
    {
        m_lastPollAccepts = 0;
        const detail::RoomLimits limits{static_cast<usize>(m_settings.maxConnections), static_cast<usize>(m_caps.unfinished),
                                        static_cast<usize>(m_caps.connections), StallMs()};
        // Draining connections are held apart, in a set of their own (BoundDraining). An answer
        // the client took nothing of for the stall window may be given up like an unfinished
        // request; one still moving may stall yet, so newcomers wait for it.
        const auto describe = [this, &limits](usize i, detail::HeldConnection& held) {
            const Connection& connection = *m_connections[i];
            held.live = !connection.draining;
            held.address = connection.source;
            held.unfinished = connection.Unfinished();
            held.progress = detail::Progress{connection.progress, connection.clock.AgeMs(), connection.clock.IdleMs(), connection.Owed(),
                                             connection.Heading()};
            held.seasoned = detail::Judged(connection.seasoned, connection.progress, held.progress.ageMs, limits.stallMs);
            held.returning = held.unfinished && (connection.readPasses > 1 || connection.clock.CameInPieces());
            held.stalled = connection.Sending() && held.progress.idleMs > limits.stallMs;
            held.moving = connection.Sending() && !held.stalled;
        };
        // A connect flood is taken a bounded number at a time, so one poll stays short; a table
        // full of connections not read yet leaves the rest in the backlog for the next poll, so a
        // newcomer never pushes out one that had no chance to deliver its request.
        while (m_lastPollAccepts < m_settings.maxAcceptsPerPoll && !detail::RoomMustWait(m_connections.Size(), describe, limits, m_roomScratch))
        {
            u32 address = 0;
            i64 handle = net::tcp::Accept(m_listener->Handle(), &address, nullptr);
            if (handle == -1)
                break;
            net::tcp::Startup();
            net::TcpStream accepted(handle, true);
            const detail::Arrival arrival = detail::ArrivalOf(handle);
            ++m_lastPollAccepts;
            // Unfinished connections give way: an address's oldest past its share, and in a full
            // table (with stalled answers) the one that moves least of the address holding the
            // most; a table of requests waiting for the handler turns the newcomer away, as does an
            // address at its cap with every connection answered.
            const detail::Room room = detail::ChooseRoom(m_connections.Size(), describe, address, limits, m_roomScratch);
            if (room.answer == detail::RoomAnswer::CloseFirst)
                m_connections.RemoveAt(room.close);
            else if (room.answer != detail::RoomAnswer::Admit)
                continue;
            core::UniquePtr<Connection> connection = core::MakeUnique<Connection>(m_allocator, std::move(accepted), m_settings.maxBodyBytes);
            if (!connection)
                continue;
            connection->source = address;
            connection->clock.Backdate(arrival);
            m_connections.PushBack(std::move(connection));
            // Read at once, so that what came with the connect is judged before the next newcomer.
            if (Step(*m_connections.Back(), answered))
                m_connections.RemoveAt(m_connections.Size() - 1);
            else
                m_connections.Back()->seasoned = true;
        }
    }

    bool HttpServer::Step(Connection& connection, u64& answered)
    {
        u8 buffer[4096];
        if (connection.answered)
        {
            // What the client sends after its request is read and dropped: a close with unread
            // input would reset the connection and destroy what the client has not read yet.
            DropInput(connection);
        }
        else if (connection.requestPending)
        {
            i64 count = connection.socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
            if (count < 0)
            {
                if (m_onRequestDropped)
                    m_onRequestDropped(connection.request);
                return true;
            }
            if (HandleRequest(connection))
                ++answered;
        }
        else
        {
            bool brought = false;
            for (;;)
            {
                i64 count = connection.socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                if (count == 0)
                    break;
                if (count < 0)
                    return true;
                if (!brought)
                    ++connection.readPasses;
                brought = true;
                // A request that keeps arriving keeps its time: only one that stops is cut.
                connection.clock.Moved();
                connection.progress += static_cast<u64>(count);
                ReadStatus status = connection.reader.Feed(core::Span<const u8>(buffer, static_cast<usize>(count)));
                if (status == ReadStatus::Incomplete)
                    continue;
                if (status == ReadStatus::Malformed)
                {
                    static const char kBad[] = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n"
                                               "Connection: close\r\n\r\nmalformed HTTP request";
                    core::Array<u8> bad;
                    detail::AppendBytes(bad, kBad, sizeof(kBad) - 1);
                    SendAnswer(connection, std::move(bad));
                    break;
                }
                connection.request.method = connection.reader.Method();
                connection.request.target = connection.reader.Target();
                connection.request.headers = connection.reader.Headers();
                connection.request.body = std::move(connection.reader.Body());
                connection.request.id = ++m_requestCounter;
                connection.requestPending = true;
                if (HandleRequest(connection))
                    ++answered;
                break;
            }
            // A request that stops half way must not hold its slot for ever, nor a head that keeps
            // coming and never ends: the head has the time-out from the end of its handshake (its
            // wait in the backlog counted), the body from its last byte.
            const i64 timeoutMs = static_cast<i64>(m_settings.requestTimeoutMs);
            if (connection.Unfinished() && (connection.clock.IdleMs() > timeoutMs || (connection.Heading() && connection.clock.AgeMs() > timeoutMs)))
                return true;
        }
        if (!connection.answered)
            return false;
        // An event stream took the socket: nothing is left to do here.
        if (!connection.socket.IsOpen())
            return true;
        if (!connection.draining)
        {
            i32 sending = Flush(connection);
            if (sending != 0)
                return sending < 0;
            // All of it went out: our side ends, and the client's input is dropped until it ends
            // its own, within the drain's bounds.
            platform::ShutdownSend(connection.socket.Handle());
            connection.draining = true;
            connection.drainOrder = ++m_drainCounter;
            connection.clock.Moved();
            DropInput(connection);
        }
        return connection.inputEnded || connection.dropped > m_settings.maxDrainBytes ||
               connection.clock.IdleMs() > static_cast<i64>(m_settings.drainMs);
    }

    void HttpServer::BoundDraining()
    {
        u64 draining = DrainingCount();
        while (draining > m_settings.maxDrainingConnections)
        {
            usize oldest = 0;
            u64 oldestOrder = ~u64(0);
            for (usize i = 0; i < m_connections.Size(); ++i)
            {
                if (m_connections[i]->draining && m_connections[i]->drainOrder < oldestOrder)
                {
                    oldest = i;
                    oldestOrder = m_connections[i]->drainOrder;
                }
            }
            m_connections.RemoveAt(oldest);
            --draining;
        }
    }

    u64 HttpServer::Poll()
    {
        if (!m_listener)
            return 0;
        u64 answered = 0;
        Accept(answered);
        for (usize i = 0; i < m_connections.Size();)
        {
            Connection& connection = *m_connections[i];
            if (Step(connection, answered))
            {
                m_connections.RemoveAt(i);
                continue;
            }
            connection.seasoned = true;
            ++i;
        }
        BoundDraining();
        for (usize i = 0; i < m_eventStreams.Size();)
        {
            if (m_eventStreams[i].stream->Poll())
                ++i;
            else
                m_eventStreams.RemoveAt(i);
        }
        return answered;
    }
} // namespace web
