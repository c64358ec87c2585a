#pragma once
// One plain-HTTP request to an IPv4 host, waited for on the calling thread within one budget of
// 1 ms waits shared by the connect, the send and the receive, which is also a deadline on the
// clock. No TLS, no redirects.

#include "Web/HttpServer.h"

namespace web
{
    // Either the response (ok) or one error text.
    struct BlockingHttpResult
    {
        bool ok = false;
        core::WideString error;
        HttpServerResponse response;
    };

    // The largest response body taken, in bytes.
    constexpr u64 kMaxBlockingResponseBytes = 16777216;

    // Sends the request (an empty method is GET, an empty target "/") and reads the whole answer;
    // the socket is closed before it returns. The request's id is not used.
    BlockingHttpResult BlockingHttpRequest(core::StringView host, u16 port, const HttpServerRequest& request, u32 budgetMs);
} // namespace web
