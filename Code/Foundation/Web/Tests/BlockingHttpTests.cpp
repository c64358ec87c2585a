/*
 * Tests the blocking HTTP request call against a local server that sends a prepared answer and
 * records the request it got. The tests compare whole request texts and exact error texts, so a
 * change in header order or wording fails here. They cover plain exchanges, bodies without a
 * length, failures at each stage, texts refused before sending, endless trailers and interim
 * answers. Each exchange uses its own server on its own port.
 */
#include "Web/BlockingHttp.h"

#include "CannedServer.h"

#include "Core/Platform/Platform.h"
#include "Net/TcpStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
    using webtest::CannedServer;

    // Copies the raw body bytes into a string, so that a failed comparison prints readable text.
    std::string Body(const web::BlockingHttpResult& result)
    {
        return std::string(result.response.body.begin(), result.response.body.end());
    }

    TEST(BlockingHttp, SendsTheRequestAsWrittenAndReadsTheAnswer)
    {
        CannedServer server("HTTP/1.1 201 Created\r\nX-Kind: canned\r\nContent-Length: 5\r\n\r\nhello");
        web::HttpServerRequest request;
        request.headers.PushBack({"Accept", "text/plain"});
        web::BlockingHttpResult result = web::BlockingHttpRequest("127.0.0.1", server.Port(), request, 2000);
        ASSERT_TRUE(result.ok) << result.error.CStr();
        EXPECT_EQ(result.response.status, 201u);
        // Asked for in lower case although the server sent "X-Kind": header names are matched
        // without regard to case.
        EXPECT_EQ(result.response.Header("x-kind"), core::StringView("canned"));
        EXPECT_EQ(Body(result), "hello");
        // An empty method and target are a GET of "/"; the Host is the host alone, without the port.
        EXPECT_EQ(server.Request(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }

    // The answer has neither a length nor chunks, so only the server's close marks the end of its
    // body. That close must count as success here, while "cut short" in FailuresAreNamed shows the
    // opposite case.
    TEST(BlockingHttp, ABodyRunningToTheCloseCompletesAndBodiesAreSent)
    {
        CannedServer server("HTTP/1.1 200 OK\r\n\r\nuntil the end");
        web::HttpServerRequest request;
        request.method = core::StringView("PUT");
        request.target = core::StringView("/save?slot=2");
        const char body[] = "state";
        request.body.PushBack(u8(body[0]));
        // Stops at 5 because the array holds a sixth byte, the terminating NUL, which must not be
        // sent. The Content-Length of 5 expected below depends on it.
        for (usize i = 1; i < 5; ++i)
            request.body.PushBack(u8(body[i]));
        web::BlockingHttpResult result = web::BlockingHttpRequest("127.0.0.1", server.Port(), request, 2000);
        ASSERT_TRUE(result.ok) << result.error.CStr();
        EXPECT_EQ(Body(result), "until the end");
        EXPECT_EQ(server.Request(), "PUT /save?slot=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nstate");
    }

    TEST(BlockingHttp, FailuresAreNamed)
    {
        u16 closedPort = 0;
        {
            // Port 0 lets the system pick a free port. The listener is gone at the end of this
            // block, which leaves a port number that should refuse connections.
            net::TcpListener probe(0, true);
            closedPort = probe.Port();
        }
        struct Case
        {
            const char* name;
            std::string answer;
            bool silent;
            u32 budget;
            std::string error;
        };
        // One byte over the 16 MiB a response may hold.
        const std::string over = "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n";
        // "too large" sends no body, so the refusal has to come from the declared length alone.
        // "cut short" promises 10 bytes and delivers 3 before the close. The two silent rows show
        // that a budget of 0 times out with the same text as a small one.
        const Case cases[] = {
            {"too large", over, false, 2000, "malformed HTTP response"},
            {"not http", "SSH-2.0-x\r\n\r\n", false, 2000, "malformed HTTP response"},
            {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 2000, "connection closed mid-response"},
            {"silent with budget 0", "", true, 0, "response read timed out"},
            {"silent", "", true, 30, "response read timed out"},
        };
        // Checks that do not abort, with the row's name attached, let the remaining rows run after
        // one fails.
        for (const Case& c : cases)
        {
            CannedServer server(c.answer, c.silent);
            web::BlockingHttpResult result = web::BlockingHttpRequest("127.0.0.1", server.Port(), web::HttpServerRequest(), c.budget);
            EXPECT_FALSE(result.ok) << c.name;
            EXPECT_EQ(std::string(result.error.CStr()), c.error) << c.name;
        }

        // Connecting can fail in two ways with different texts: a known address that refuses, and
        // a name that gives no address. The "invalid" top-level domain is reserved, so this name
        // should not resolve.
        web::BlockingHttpResult refused = web::BlockingHttpRequest("127.0.0.1", closedPort, web::HttpServerRequest(), 2000);
        EXPECT_EQ(std::string(refused.error.CStr()), "connect to 127.0.0.1:" + std::to_string(closedPort) + " failed");
        web::BlockingHttpResult unknown = web::BlockingHttpRequest("no-such-host.invalid", 80, web::HttpServerRequest(), 2000);
        EXPECT_EQ(std::string(unknown.error.CStr()), "could not open a socket to no-such-host.invalid:80");
    }

    TEST(BlockingHttp, TextsThatWouldBreakTheHeadAreRefusedUnsent)
    {
        struct Case
        {
            const char* method;
            const char* target;
            const char* name;
            const char* value;
            const char* shown;
        };
        // Each row spoils one part of an otherwise good request, and shown is the part the error
        // must quote. A line break in the last value would otherwise start a second header line.
        const Case cases[] = {
            {"GE T", "/", "A", "b", "GE T"},
            {"GET", "/a b", "A", "b", "/a b"},
            {"GET", "/\x01", "A", "b", "/\x01"},
            {"GET", "/", "Bad:Name", "b", "Bad:Name"},
            {"GET", "/", "A", "x\r\nEvil: 1", "x\r\nEvil: 1"},
        };
        for (const Case& c : cases)
        {
            // Nothing listens: a request that went out would fail with a connect text instead.
            web::HttpServerRequest request;
            request.method = core::StringView(c.method);
            request.target = core::StringView(c.target);
            request.headers.PushBack({c.name, c.value});
            web::BlockingHttpResult result = web::BlockingHttpRequest("127.0.0.1", 1, request, 100);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(std::string(result.error.CStr()), "'" + std::string(c.shown) + "' is not allowed in an HTTP request") << c.method;
        }
        web::HttpServerRequest withNul;
        // The explicit length of 3 keeps the NUL and the "y" in the value. The error text is not
        // compared, since a string built from CStr() would end at that NUL.
        withNul.headers.PushBack({"A", core::WideString(core::StringView("x\0y", 3))});
        EXPECT_FALSE(web::BlockingHttpRequest("127.0.0.1", 1, withNul, 100).ok);
    }

    TEST(BlockingHttp, TrailersThatNeverEndAreRefused)
    {
        // The body ends, then trailer lines keep coming: the call ends at the head limit rather
        // than read them for as long as they are sent.
        CannedServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n", false, "X: y\r\n", usize(8) << 20);
        web::BlockingHttpResult result = web::BlockingHttpRequest("127.0.0.1", server.Port(), web::HttpServerRequest(), 5000);
        EXPECT_FALSE(result.ok);
        // This text shows that a size limit ended the call; running out of budget would read
        // "response read timed out".
        EXPECT_EQ(std::string(result.error.CStr()), "malformed HTTP response");
    }

    TEST(BlockingHttp, InterimAnswersArePassedOverAndASwitchIsRefused)
    {
        // Three answers arrive back to back on one connection. The 100 and the 103 must be skipped
        // together with their headers, so that the status and body come from the 200.
        CannedServer interim("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                             "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
        web::BlockingHttpResult result = web::BlockingHttpRequest("127.0.0.1", interim.Port(), web::HttpServerRequest(), 2000);
        ASSERT_TRUE(result.ok) << result.error.CStr();
        EXPECT_EQ(result.response.status, 200u);
        EXPECT_EQ(Body(result), "final");
        // 101 is also a 1xx status, but no HTTP answer follows it on the connection, so skipping
        // it like the others would leave the call waiting for one.
        CannedServer switching("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
        EXPECT_EQ(std::string(web::BlockingHttpRequest("127.0.0.1", switching.Port(), web::HttpServerRequest(), 2000).error.CStr()),
                  "malformed HTTP response");
    }
} // namespace
