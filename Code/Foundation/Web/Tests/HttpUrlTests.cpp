#include "Web/HttpUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    struct UrlCase
    {
        const char* url;
        bool ok;
        bool secure;
        const char* host;
        u16 port;
        const char* target;
        const char* error;
    };

    TEST(HttpUrl, ParsesAndRefusesAsTheGrammarSays)
    {
        const UrlCase cases[] = {
            {"HTTPS://MyHost", true, true, "MyHost", 443, "/", ""},
            {"https://", false, false, "", 0, "", "'https://' names no host"},
            {"http:/x", false, false, "", 0, "", "'http:/x' is not an http:// or https:// URL"},
            {"ftp://x", false, false, "", 0, "", "'ftp://x' is not an http:// or https:// URL"},
            {"http://user:pw@host:81/p", true, false, "host", 81, "/p", ""},
            {"http://a@b@c/", true, false, "c", 80, "/", ""},
            {"http://host:", false, false, "", 0, "", "'http://host:' has a bad port"},
            {"http://host:0", false, false, "", 0, "", "'http://host:0' has a bad port"},
            {"http://host:65536", false, false, "", 0, "", "'http://host:65536' has a bad port"},
            {"http://host:8a", false, false, "", 0, "", "'http://host:8a' has a bad port"},
            {"http://host:99999999999999999999999", false, false, "", 0, "", "'http://host:99999999999999999999999' has a bad port"},
            {"http://host:00080", true, false, "host", 80, "/", ""},
            // 2^32 + 80: a scan that let the value run on would wrap to port 80.
            {"http://host:4294967376", false, false, "", 0, "", "'http://host:4294967376' has a bad port"},
            {"http://host:65535", true, false, "host", 65535, "/", ""},
            {"http://[::1]:80/", false, false, "", 0, "", "an IPv6 address is not supported (the sockets are IPv4)"},
            {"http://h[x]/", true, false, "h[x]", 80, "/", ""},
            {"http://host?x=1", true, false, "host", 80, "/?x=1", ""},
            {"http://host#frag", true, false, "host", 80, "/", ""},
            {"http://host/p#f?q", true, false, "host", 80, "/p", ""},
            {"http://a:b:80/", true, false, "a:b", 80, "/", ""},
        };
        for (const UrlCase& c : cases)
        {
            web::HttpUrl url;
            core::WideString error;
            ASSERT_EQ(web::ParseHttpUrl(c.url, url, error), c.ok) << c.url;
            if (!c.ok)
            {
                EXPECT_EQ(error, c.error) << c.url;
                continue;
            }
            EXPECT_EQ(url.secure, c.secure) << c.url;
            EXPECT_EQ(url.host, c.host) << c.url;
            EXPECT_EQ(url.port, c.port) << c.url;
            EXPECT_EQ(url.target, c.target) << c.url;
        }
    }

    TEST(HttpUrl, RedirectsResolveAgainstTheBase)
    {
        web::HttpUrl base;
        core::WideString error;
        ASSERT_TRUE(web::ParseHttpUrl("https://h/dir/page?x", base, error));
        const std::pair<const char*, const char*> cases[] = {
            {"other", "https://h/dir/other"},  {"/root", "https://h/root"}, {"//cdn/f", "https://cdn/f"},
            {"?q", "https://h/dir/?q"},        {"HTTP://plain/", "HTTP://plain/"},
        };
        for (const auto& [location, expected] : cases)
            EXPECT_EQ(web::ResolveRedirectUrl(base, location), expected) << location;
        web::HttpUrl portBase;
        ASSERT_TRUE(web::ParseHttpUrl("http://h:8080/", portBase, error));
        EXPECT_EQ(web::ResolveRedirectUrl(portBase, "x"), "http://h:8080/x");
    }

    std::string Written(const char* method, const char* urlText, const core::Array<web::HttpHeader>& headers, const std::string& body)
    {
        web::HttpUrl url;
        core::WideString error;
        EXPECT_TRUE(web::ParseHttpUrl(urlText, url, error));
        core::Array<u8> out;
        EXPECT_TRUE(web::WriteHttpRequest(method, url, headers,
                                          core::Span<const u8>(reinterpret_cast<const u8*>(body.data()), body.size()), out, error))
            << error.CStr();
        return std::string(reinterpret_cast<const char*>(out.Data()), out.Size());
    }

    TEST(HttpRequestBytes, LinesComeInTheirOrder)
    {
        core::Array<web::HttpHeader> none;
        EXPECT_EQ(Written("POST", "http://h/p", none, ""),
                  "POST /p HTTP/1.1\r\nHost: h\r\nUser-Agent: RezirivadUzadod/0.1.0-beta.4\r\n"
                  "Accept-Encoding: identity\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(Written("DELETE", "https://h:80/", none, ""),
                  "DELETE / HTTP/1.1\r\nHost: h:80\r\nUser-Agent: RezirivadUzadod/0.1.0-beta.4\r\n"
                  "Accept-Encoding: identity\r\nConnection: close\r\n\r\n");
        // Methods that carry a body say so even when it is empty, in any case.
        for (const char* method : {"put", "PATCH", "Post"})
        {
            EXPECT_NE(Written(method, "http://h/", none, "").find("\r\nContent-Length: 0\r\n"), std::string::npos) << method;
        }
        EXPECT_EQ(Written("GET", "http://h/", none, "").find("Content-Length"), std::string::npos);
        core::Array<web::HttpHeader> headers;
        headers.PushBack({"host", "evil"});
        headers.PushBack({"user-agent", "Mine"});
        headers.PushBack({"Connection", "keep-alive"});
        headers.PushBack({"X-A", ""});
        EXPECT_EQ(Written("PUT", "http://h:81/", headers, "abc"),
                  "PUT / HTTP/1.1\r\nHost: h:81\r\nAccept-Encoding: identity\r\nConnection: close\r\n"
                  "Content-Length: 3\r\nuser-agent: Mine\r\nX-A: \r\n\r\nabc");
    }

    TEST(HttpRequestBytes, TextThatWouldBreakTheHeadIsRefusedUnsent)
    {
        struct BadCase
        {
            const char* method;
            const char* url;
            const char* name;
            const char* value;
            const char* error;
        };
        const BadCase cases[] = {
            {"GE T", "http://h/", "X", "v", "'GE T' is not allowed in an HTTP request"},
            {"GET", "http://h/a b", "X", "v", "'/a b' is not allowed in an HTTP request"},
            {"GET", "http://h/a\x01", "X", "v", "'/a\x01' is not allowed in an HTTP request"},
            {"GET", "http://h/", "Bad:Name", "v", "'Bad:Name' is not allowed in an HTTP request"},
            {"GET", "http://h/", "X", "v\r\nInjected: 1", "'v\r\nInjected: 1' is not allowed in an HTTP request"},
            {"GET", "http://h\r\nX/", "X", "v", "'h\r\nX' is not allowed in an HTTP request"},
        };
        for (const BadCase& c : cases)
        {
            web::HttpUrl url;
            core::WideString error;
            ASSERT_TRUE(web::ParseHttpUrl(c.url, url, error)) << c.url;
            core::Array<web::HttpHeader> headers;
            headers.PushBack({c.name, c.value});
            core::Array<u8> out;
            EXPECT_FALSE(web::WriteHttpRequest(c.method, url, headers, core::Span<const u8>(), out, error));
            EXPECT_EQ(error, c.error) << error.CStr();
            EXPECT_TRUE(out.IsEmpty());
        }
    }
} // namespace
