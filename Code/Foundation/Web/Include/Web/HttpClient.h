#pragma once
// The HTTP/1.1 client: requests run one at a time on the client's own worker thread; the owner
// polls, and every callback runs inside Poll on the owner's thread.

#include "Core/Function.h"
#include "Core/Memory/Allocator.h"
#include "Web/HttpMessage.h"
#include "Web/Tls.h"

namespace web
{
    // One request; owned by the caller until Send moves it into the client.
    struct HttpRequest
    {
        core::WideString method = core::WideString(core::StringView("GET"));
        core::WideString url;
        core::Array<HttpHeader> headers;
        core::Array<u8> body;
        f32 timeoutSeconds = 30.0f;      // the whole request, redirects included
        u32 maxRedirects = 5;            // 0: a redirect answer is the response
        u64 maxResponseBytes = 16777216; // largest body accepted
        // Streaming: the final answer's status and headers, once, then its body as it arrives.
        core::Function<void(u16, const core::Array<HttpHeader>&, i64)> onHeaders;
        core::Function<void(core::Span<const u8>)> onData;
    };

    // The result of one request: an answer (any status) when `error` is empty.
    struct HttpResponse
    {
        u16 status = 0;
        core::Array<HttpHeader> headers;
        core::Array<u8> body;  // empty for streaming requests
        core::WideString error;
        core::WideString url;  // after redirects; empty on failure

        core::Span<const u8> Body() const { return body.AsSpan(); }
        core::StringView Header(core::StringView name) const { return FindHeader(headers, name); }
        bool Ok() const { return error.IsEmpty(); }
    };

    using HttpCompletion = core::Function<void(const HttpResponse&)>;

    // What callers see of a client.
    class IHttpClient
    {
    public:
        virtual ~IHttpClient() = default;
        // Queues the request and returns its id (1, 2, ...); returns at once.
        virtual u64 Send(HttpRequest&& request, HttpCompletion&& onComplete) = 0;
        // Forgets the request at any stage; its completion never runs.
        virtual void Cancel(u64 id) = 0;
        // Runs the callbacks of everything that arrived since the last poll.
        virtual void Poll() = 0;
        // Requests sent and not yet delivered or cancelled.
        virtual u64 ActiveCount() = 0;
    };

    // A client on its own worker thread; `tls` may be null (https then fails); both pointers must
    // outlive the client. https servers are checked as `verification` says.
    core::UniquePtr<IHttpClient> MakeHttpClient(core::Allocator* allocator, TlsBackend* tls, TlsVerification verification = {});
    // A GET of the URL with every default.
    HttpRequest MakeGetRequest(core::StringView url);
    // A POST of a copy of the body with one Content-Type header.
    HttpRequest MakePostRequest(core::StringView url, core::StringView contentType, core::Span<const u8> body);
} // namespace web
