/*
 * Turns URL text into the parts needed to connect, and those parts into the bytes of an HTTP/1.1
 * request. ParseHttpUrl splits the text into scheme, host, port and target; WriteHttpRequest
 * checks the target, host, method and headers before it writes them out. ResolveRedirectUrl joins
 * a Location value to the URL it came from and returns plain text, which has to go through
 * ParseHttpUrl before a request can be written from it. The functions share no state, and the two
 * that can refuse return false with a message in error.
 */
#include "Web/HttpUrl.h"

#include "ByteBuffer.h"

namespace web
{
    namespace
    {
        // The size test comes first so that SubStr is not asked for more characters than text
        // holds; a shorter text simply does not match.
        bool HasPrefixIgnoreCase(core::StringView text, core::StringView prefix)
        {
            return text.Size() >= prefix.Size() && EqualsIgnoreCase(text.SubStr(0, prefix.Size()), prefix);
        }

        // The parser fills in this port when a URL names none, and the redirect and request
        // writers leave a port out when it equals this one, so all of them must agree on it.
        u16 DefaultPort(bool secure)
        {
            return secure ? 443 : 80;
        }

        core::WideString Refusal(const char* format, core::StringView what)
        {
            return core::WideString::Format(format, what);
        }

        // True for "scheme://...": a letter, then letters, digits, '+', '-' or '.', then "://".
        // Such a Location names another URL outright (file:, ftp:, ...), never a relative path.
        bool HasSchemeAndAuthority(core::StringView text)
        {
            auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
            if (text.IsEmpty() || !letter(text[0]))
                return false;
            for (usize i = 1; i < text.Size(); ++i)
            {
                char c = text[i];
                if (c == ':')
                    return i + 2 < text.Size() && text[i + 1] == '/' && text[i + 2] == '/';
                if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
                    return false;
            }
            return false;
        }

        void AppendDecimal(core::Array<u8>& out, u64 value)
        {
            core::WideString text;
            text.AppendDecimal(value);
            detail::AppendText(out, text);
        }
    } // namespace

    bool ParseHttpUrl(core::StringView url, HttpUrl& out, core::WideString& error)
    {
        // Clears whatever an earlier parse left. After a false return out can be partly filled,
        // since secure and host are set before the port is checked.
        out = HttpUrl();
        usize restStart = 0;
        if (HasPrefixIgnoreCase(url, "https://"))
        {
            out.secure = true;
            restStart = 8;
        }
        else if (HasPrefixIgnoreCase(url, "http://"))
            restStart = 7;
        else
        {
            error = Refusal("'{}' is not an http:// or https:// URL", url);
            return false;
        }
        core::StringView rest = url.SubStr(restStart, url.Size() - restStart);
        usize authorityEnd = rest.Size();
        for (usize i = 0; i < rest.Size(); ++i)
        {
            if (rest[i] == '/' || rest[i] == '?' || rest[i] == '#')
            {
                authorityEnd = i;
                break;
            }
        }
        core::StringView authority = rest.SubStr(0, authorityEnd);
        core::StringView tail = rest.SubStr(authorityEnd, rest.Size() - authorityEnd);
        for (usize i = 0; i < tail.Size(); ++i)
        {
            if (tail[i] == '#')
            {
                tail = tail.SubStr(0, i);
                break;
            }
        }
        // Drops user information. Searching from the right keeps an '@' in the password out of the
        // host: "me:p@ss@host" leaves "host". This has to precede the search for the port, or
        // "user:pw@host" would be split at the wrong colon.
        for (usize i = authority.Size(); i > 0; --i)
        {
            if (authority[i - 1] == '@')
            {
                authority = authority.SubStr(i, authority.Size() - i);
                break;
            }
        }
        // Without this case "[::1]" would be split at its last colon into the host "[:" and the
        // port "1]".
        if (!authority.IsEmpty() && authority[0] == '[')
        {
            error = core::StringView("an IPv6 address is not supported (the sockets are IPv4)");
            return false;
        }
        // -1 means that there is no colon, so the default port stands. "host:" is a different
        // case: it has a colon but no digits, and is refused as a bad port.
        i64 split = -1;
        for (usize i = authority.Size(); i > 0; --i)
        {
            if (authority[i - 1] == ':')
            {
                split = static_cast<i64>(i - 1);
                break;
            }
        }
        core::StringView host = split < 0 ? authority : authority.SubStr(0, static_cast<usize>(split));
        if (host.IsEmpty())
        {
            error = Refusal("'{}' names no host", url);
            return false;
        }
        out.host = host;
        out.port = DefaultPort(out.secure);
        if (split >= 0)
        {
            core::StringView digits = authority.SubStr(static_cast<usize>(split) + 1, authority.Size() - static_cast<usize>(split) - 1);
            u32 value = 0;
            bool ok = !digits.IsEmpty();
            for (char c : digits)
            {
                // Testing value before it is multiplied keeps a long run of digits from
                // overflowing: at most 65535 gets through, which grows to 655359 at the most. The
                // last digit can still push it past the limit, as in "70000", hence the second
                // test after the loop.
                if (c < '0' || c > '9' || value > 65535)
                {
                    ok = false;
                    break;
                }
                value = value * 10 + static_cast<u32>(c - '0');
            }
            if (!ok || value == 0 || value > 65535)
            {
                error = Refusal("'{}' has a bad port", url);
                return false;
            }
            out.port = static_cast<u16>(value);
        }
        if (tail.IsEmpty())
            out.target = core::StringView("/");
        else if (tail[0] == '?')
        {
            out.target = core::StringView("/");
            out.target.Append(tail);
        }
        else
            out.target = tail;
        return true;
    }

    core::WideString ResolveRedirectUrl(const HttpUrl& base, core::StringView location)
    {
        if (HasPrefixIgnoreCase(location, "http://") || HasPrefixIgnoreCase(location, "https://") || HasSchemeAndAuthority(location))
            return core::WideString(location);
        const char* scheme = base.secure ? "https" : "http";
        if (location.Size() >= 2 && location[0] == '/' && location[1] == '/')
            return core::WideString::Format("{}:{}", scheme, location);
        core::WideString origin = base.port == DefaultPort(base.secure)
                                      ? core::WideString::Format("{}://{}", scheme, base.host)
                                      : core::WideString::Format("{}://{}:{}", scheme, base.host, static_cast<u32>(base.port));
        if (!location.IsEmpty() && location[0] == '/')
            return core::WideString::Format("{}{}", origin, location);
        // The query goes before the last '/' is looked for, since it may hold slashes itself. With
        // the target "/a/b?next=/c" the path is "/a/b", keep is 3, and the location "d" resolves
        // to "/a/d".
        core::StringView path = base.target.View();
        for (usize i = 0; i < path.Size(); ++i)
        {
            if (path[i] == '?')
            {
                path = path.SubStr(0, i);
                break;
            }
        }
        usize keep = 0;
        for (usize i = path.Size(); i > 0; --i)
        {
            if (path[i - 1] == '/')
            {
                keep = i;
                break;
            }
        }
        return core::WideString::Format("{}{}{}", origin, path.SubStr(0, keep), location);
    }

    bool WriteHttpRequest(core::StringView method, const HttpUrl& url, const core::Array<HttpHeader>& headers,
                          core::Span<const u8> body, core::Array<u8>& out, core::WideString& error)
    {
        // Refuse what would let a caller's text end a line early or smuggle a second request.
        if (!IsHttpToken(method))
        {
            error = Refusal("'{}' is not allowed in an HTTP request", method);
            return false;
        }
        if (!IsHttpTarget(url.target) || !IsHttpFieldValue(url.host) || !IsHttpTarget(url.host))
        {
            // Names the target if that is what failed, otherwise the host.
            error = Refusal("'{}' is not allowed in an HTTP request", IsHttpTarget(url.target) ? url.host.View() : url.target.View());
            return false;
        }
        bool ownAgent = false;
        for (const HttpHeader& header : headers)
        {
            if (!IsHttpToken(header.name))
            {
                error = Refusal("'{}' is not allowed in an HTTP request", header.name);
                return false;
            }
            if (!IsHttpFieldValue(header.value))
            {
                error = Refusal("'{}' is not allowed in an HTTP request", header.value);
                return false;
            }
            ownAgent |= EqualsIgnoreCase(header.name, "User-Agent");
        }
        // Every check lies above this line, so a refused request leaves out untouched. The request
        // is appended to whatever out already holds.
        detail::AppendText(out, method);
        detail::AppendText(out, " ");
        detail::AppendText(out, url.target);
        detail::AppendText(out, " HTTP/1.1\r\nHost: ");
        detail::AppendText(out, url.host);
        if (url.port != DefaultPort(url.secure))
        {
            detail::AppendText(out, ":");
            AppendDecimal(out, url.port);
        }
        detail::AppendText(out, "\r\n");
        if (!ownAgent)
        {
            detail::AppendText(out, "User-Agent: ");
            detail::AppendText(out, kHttpUserAgent);
            detail::AppendText(out, "\r\n");
        }
        detail::AppendText(out, "Accept-Encoding: identity\r\nConnection: close\r\n");
        // These methods state a length even without a body: an empty POST sends "Content-Length:
        // 0", an empty GET sends no such line.
        bool lengthAlways = EqualsIgnoreCase(method, "POST") || EqualsIgnoreCase(method, "PUT") || EqualsIgnoreCase(method, "PATCH");
        if (!body.IsEmpty() || lengthAlways)
        {
            detail::AppendText(out, "Content-Length: ");
            AppendDecimal(out, body.Size());
            detail::AppendText(out, "\r\n");
        }
        for (const HttpHeader& header : headers)
        {
            // These three are decided by this function, from the URL and the body. The caller's
            // versions are dropped whatever they say, so the request cannot carry two that
            // disagree.
            if (EqualsIgnoreCase(header.name, "Host") || EqualsIgnoreCase(header.name, "Content-Length") ||
                EqualsIgnoreCase(header.name, "Connection"))
                continue;
            detail::AppendText(out, header.name);
            detail::AppendText(out, ": ");
            detail::AppendText(out, header.value);
            detail::AppendText(out, "\r\n");
        }
        // The empty line ends the headers; the body follows byte for byte.
        detail::AppendText(out, "\r\n");
        detail::AppendBytes(out, body.Data(), body.Size());
        return true;
    }
} // namespace web
