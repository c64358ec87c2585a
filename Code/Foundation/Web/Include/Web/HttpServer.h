#pragma once
// A small single-threaded HTTP/1.1 server polled by its owner: one request per connection, every
// answer closes it; a handler answers at once, later, or turns the connection into a stream of
// server-sent events. A request must arrive whole within a time-out, and one Poll waits on
// clients that do not read for a bounded time in all.

#include "Core/Function.h"
#include "Core/Memory/Allocator.h"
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
        u64 maxConnections = 32; // unanswered connections; event streams not counted
        bool loopbackOnly = true;
        u32 requestTimeoutMs = 10000; // a connection whose request is not complete by then is closed
        u32 sendWaitMsPerPoll = 10;   // 1 ms waits on full sockets one Poll's answers share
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

    // A server-sent-events connection shared by the server and the application; any thread may send.
    class EventStream : public core::RefCounted
    {
    public:
        explicit EventStream(net::TcpStream&& socket) : m_socket(std::move(socket)) {}
        // One event; the data's lines become data lines. False once the connection is gone.
        bool Send(core::StringView event, core::StringView data);
        // One comment line (keeps proxies from timing the stream out).
        bool SendComment(core::StringView text);
        bool IsOpen();
        void Close();
        // Drops what the peer sends; false once it has closed (called by the server).
        bool Poll();

    private:
        bool SendLocked(core::Span<const u8> bytes);

        core::Mutex m_lock;
        net::TcpStream m_socket;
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
        // The 1 ms waits on full sockets the last Poll spent, all its answers together.
        u32 LastPollSendWaits() const { return m_lastPollSendWaits; }

    private:
        struct Connection;
        bool HandleRequest(Connection& connection);
        // Sends from the Poll's shared wait budget; what is left when it runs out is abandoned.
        void SendAnswer(net::TcpStream& socket, core::Span<const u8> bytes);

        HttpServerSettings m_settings;
        core::Allocator* m_allocator;
        core::UniquePtr<net::TcpListener> m_listener;
        core::Array<core::UniquePtr<Connection>> m_connections;
        core::Array<core::Ref<EventStream>> m_eventStreams;
        core::Function<HttpServerAnswer(const HttpServerRequest&)> m_onRequest;
        core::Function<void(const HttpServerRequest&, core::Ref<EventStream>)> m_onEventStream;
        core::Function<void(const HttpServerRequest&)> m_onRequestDropped;
        u64 m_requestCounter = 0;
        u32 m_sendWaitsLeft = 0;
        u32 m_lastPollSendWaits = 0;
    };
} // namespace web
