#pragma once
// http:// and https:// URLs, redirect Location resolution and the bytes of one HTTP/1.1 request.

#include "Web/HttpMessage.h"

namespace web
{
    // A parsed URL; the strings own their text.
    struct HttpUrl
    {
        bool secure = false;
        core::WideString host;   // as written, user information removed; never empty once parsed
        u16 port = 0;            // explicit, else 443 or 80
        core::WideString target; // path and query, fragment removed; begins with '/'
    };

    // Parses the URL into `out`; false with the refusal text in `error`.
    bool ParseHttpUrl(core::StringView url, HttpUrl& out, core::WideString& error);
    // The absolute URL a Location value names relative to `base`; not validated.
    core::WideString ResolveRedirectUrl(const HttpUrl& base, core::StringView location);
    // The user agent sent when the caller's headers name none.
    constexpr const char* kHttpUserAgent = "RezirivadUzadod/0.1.0-beta.4";

    // Appends the request bytes (one request, "Connection: close") to `out`. False, with nothing
    // appended and the text in `error`, when a method, target, header name or value would break
    // the head.
    bool WriteHttpRequest(core::StringView method, const HttpUrl& url, const core::Array<HttpHeader>& headers,
                          core::Span<const u8> body, core::Array<u8>& out, core::WideString& error);
} // namespace web
