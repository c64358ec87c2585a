#pragma once
// A small single-threaded HTTP/1.1 server polled by its owner: one request per connection, every
// answer closes it; a handler answers at once, later, or turns the connection into a stream of
// server-sent events. A request that stops arriving is cut after a time-out; nothing here waits
// on a client that does not read: what it has not taken yet is kept and sent on later polls.
// Once an answer is out the server ends its side and drops the client's further input for a
// bounded time before it closes, so a close never resets what the client has not read yet.

#include "Core/Function.h"
#include "Core/Memory/Allocator.h"
#include "Core/Platform/Stopwatch.h"
#include "Core/RefCounted.h"
#include "Core/Threading/Thread.h"
#include "Net/TcpStream.h"
#include "Web/HttpMessage.h"

namespace web
{
    struct HttpServerSettings
    {
        u16 port = 0; // 0: any free port
        u64 maxBodyBytes = 16777216;
        u64 maxConnections = 32; // connections reading, waiting for or sending an answer; draining ones and event streams not counted
        bool loopbackOnly = true; // listen on 127.0.0.1, where every client is one address: the per-address caps are then the table's
        u32 requestTimeoutMs = 10000;   // a request that makes no progress for that long, or an answer not taken for that long, is closed
        u64 maxUnfinishedPerSource = 8; // connections of one address whose request is not complete; a new one closes the oldest
        u64 maxConnectionsPerSource = 0; // connections of one address, finished or not (0: a quarter of maxConnections)
        u64 maxAcceptsPerPoll = 64;     // connections one Poll takes from the listener
        u64 maxEventStreams = 32;       // open event streams; past it the newest of an address holding two more than the newcomer's is closed, else the next is answered 503
        u64 maxEventStreamsPerSource = 0; // open event streams of one address, its next answered 503 (0: a sixteenth of maxEventStreams)
        u64 maxDrainBytes = 1048576;    // input after a request read and dropped at most before the close
        u32 drainMs = 2000;             // after the answer went out, how long the client may take to end its side
        u64 maxDrainingConnections = 32; // connections draining after their answer; past it the oldest is closed
    };

    // The per-address caps a started server applies (the settings', scaled or, on a loopback
    // listener, the table's own limits).
    struct HttpSourceCaps
    {
        u64 unfinished = 0;
        u64 connections = 0;
        u64 eventStreams = 0;
    };

    // A complete request as the handler sees it.
    struct HttpServerRequest
    {
        core::WideString method;
        core::WideString target;
        core::Array<HttpHeader> headers;
        core::Array<u8> body;
        u64 id = 0; // 1 for the first request a server completes

        core::StringView Header(core::StringView name) const { return FindHeader(headers, name); }
        core::Span<const u8> Body() const { return body.AsSpan(); }
    };

    // A handler's answer; the server adds Content-Length and Connection itself.
    struct HttpServerResponse
    {
        u32 status = 200;
        core::Array<HttpHeader> headers;
        core::Array<u8> body;
        bool eventStream = false;

        core::StringView Header(core::StringView name) const { return FindHeader(headers, name); }
        core::Span<const u8> Body() const { return body.AsSpan(); }
    };

    // The unsent bytes an event stream keeps for a client that reads slowly; past them it is closed.
    constexpr usize kMaxEventStreamQueueBytes = 8u << 20;

    // A server-sent-events connection shared by the server and the application; any thread may
    // send. Sends never wait: what the socket does not take is queued and sent by the server's polls.
    class EventStream : public core::RefCounted
    {
    public:
        // Takes the socket, and the bytes that go out before any event (copied).
        explicit EventStream(net::TcpStream&& socket, core::Span<const u8> first = {});
        // One event; the data's lines become data lines. False once the connection is gone or
        // the client left more than the queue holds unread (the stream is then closed).
        bool Send(core::StringView event, core::StringView data);
        // One comment line (keeps proxies from timing the stream out).
        bool SendComment(core::StringView text);
        bool IsOpen();
        void Close();
        // Bytes queued and not yet taken by the socket.
        u64 QueuedBytes();
        // Sends what is queued, drops what the peer sends; false once it has closed (called by the server).
        bool Poll();

    private:
        bool QueueLocked(core::Span<const u8> bytes);
        bool FlushLocked();

        core::Mutex m_lock;
        net::TcpStream m_socket;
        core::Array<u8> m_unsent;
        usize m_unsentAt = 0;
    };

    // The text after a status code in a status line.
    core::StringView ReasonPhrase(u32 status);
    HttpServerResponse MakeResponse(u32 status, core::StringView contentType, core::Span<const u8> body);
    HttpServerResponse MakeJsonResponse(u32 status, core::Span<const u8> body);
    HttpServerResponse MakeEventStreamResponse();

    // Answers the optional response; an empty one means "ask me again on the next poll".
    struct HttpServerAnswer
    {
        bool has = false;
        HttpServerResponse response;
    };

    class HttpServer
    {
    public:
        explicit HttpServer(core::Allocator* allocator);
        ~HttpServer();
        HttpServer(const HttpServer&) = delete;
        HttpServer& operator=(const HttpServer&) = delete;

        // Stops, then listens with the settings; false when the port did not open.
        bool Start(const HttpServerSettings& settings);
        // Drops pending requests (telling the dropped handler), connections and event streams.
        void Stop();
        // One pass of work; the number of requests answered in it.
        u64 Poll();

        void SetOnRequest(core::Function<HttpServerAnswer(const HttpServerRequest&)>&& handler) { m_onRequest = std::move(handler); }
        void SetOnEventStream(core::Function<void(const HttpServerRequest&, core::Ref<EventStream>)>&& handler)
        {
            m_onEventStream = std::move(handler);
        }
        void SetOnRequestDropped(core::Function<void(const HttpServerRequest&)>&& handler) { m_onRequestDropped = std::move(handler); }

        u16 BoundPort() const;
        u32 BoundAddress() const;
        u64 PendingRequestCount() const;
        // Connections held: reading a request, waiting for its answer, sending it or draining after it.
        u64 ConnectionCount() const { return m_connections.Size(); }
        // Of those, the ones draining after their answer (held apart from maxConnections).
        u64 DrainingCount() const;
        // The per-address caps in force for the listener (all zero when stopped).
        HttpSourceCaps SourceCaps() const { return m_caps; }
        u64 EventStreamCount() const { return m_eventStreams.Size(); }
        // Connections the last Poll took from the listener.
        u64 LastPollAccepts() const { return m_lastPollAccepts; }

    private:
        struct Connection;
        // Takes newcomers within the room's rule, each read once at once (its answers counted).
        void Accept(u64& answered);
        // A tenth of the request time-out: what made no progress for so long has stalled.
        i64 StallMs() const;
        // Room for one more event stream from the source, which holds `ofSource`; false when none.
        bool MakeStreamRoom(u32 source, u64 ofSource);
        bool HandleRequest(Connection& connection);
        // Queues the answer and sends what the socket takes now; the rest goes on later polls.
        void SendAnswer(Connection& connection, core::Array<u8>&& bytes);
        // Sends queued answer bytes without waiting: 1 while some wait, 0 once all went out, -1
        // when the connection is done with (failed, or the client took nothing for the time-out).
        i32 Flush(Connection& connection);
        // Reads and drops what the client sends after its request, within the drain's bound.
        void DropInput(Connection& connection);
        // One pass over a held connection; true when it is to be removed.
        bool Step(Connection& connection, u64& answered);
        // Closes the oldest draining connections past maxDrainingConnections.
        void BoundDraining();

        HttpServerSettings m_settings;
        core::Allocator* m_allocator;
        core::UniquePtr<net::TcpListener> m_listener;
        core::Array<core::UniquePtr<Connection>> m_connections;
        struct HeldEventStream
        {
            core::Ref<EventStream> stream;
            u32 source = 0; // the client's IPv4 address
            core::Stopwatch opened;
        };
        core::Array<HeldEventStream> m_eventStreams;
        core::Function<HttpServerAnswer(const HttpServerRequest&)> m_onRequest;
        core::Function<void(const HttpServerRequest&, core::Ref<EventStream>)> m_onEventStream;
        core::Function<void(const HttpServerRequest&)> m_onRequestDropped;
        u64 m_requestCounter = 0;
        u64 m_lastPollAccepts = 0;
        u64 m_drainCounter = 0;        // orders draining connections by when their drain began
        HttpSourceCaps m_caps;
        core::Array<u64> m_roomScratch; // reused by the choice of a connection to give up
    };
} // namespace web
