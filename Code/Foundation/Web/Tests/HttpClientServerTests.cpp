/*
 * Tests the HTTP client and server against each other over loopback, and each of them alone
 * against a raw socket or a canned server. The server works only inside Poll, which the test
 * thread calls, while the client does its network work on a worker thread and hands completions
 * over in its own Poll. Handlers and completions thus run on the test thread and may touch
 * captured locals without a lock. Waits poll whichever sides must move, with a pass limit, and the
 * result is checked afterwards. A handler has to be set before a request that needs it is polled.
 */
#include "Web/HttpClient.h"
#include "Web/HttpServer.h"

#include "CannedServer.h"

#include "Core/Platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <string>
#include <vector>

namespace
{
    // Views the text without copying it, so the text must outlive the span. The length comes from
    // strlen: content with a zero byte in it would be cut there.
    core::Span<const u8> Bytes(const char* text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text), std::strlen(text));
    }

    std::string Text(core::Span<const u8> bytes)
    {
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    // Setting `has` is what marks the request as answered. Handlers that return a default
    // HttpServerAnswer leave it pending, which the tests of time-outs, cancels and drops rely on.
    web::HttpServerAnswer Answer(web::HttpServerResponse&& response)
    {
        web::HttpServerAnswer answer;
        answer.has = true;
        answer.response = std::move(response);
        return answer;
    }

    // A loopback server polled on this thread while the client's worker talks to it.
    class LoopbackHttp : public ::testing::Test
    {
    protected:
        // The null argument leaves the client without a TLS backend, which the https failure text
        // depends on. If the server does not start, the fatal assertion keeps the test body from
        // running.
        void SetUp() override
        {
            ASSERT_TRUE(m_server.Start(web::HttpServerSettings()));
            m_client = web::MakeHttpClient(core::DefaultAllocator(), nullptr);
        }

        // The port is read from the running server at each call, so a test that stops the server
        // makes its URL beforehand.
        core::WideString Url(const char* path) const
        {
            return core::WideString(("http://127.0.0.1:" + std::to_string(m_server.BoundPort()) + path).c_str());
        }

        // Polls both sides until `done` or a bounded number of passes.
        template <class F>
        void PumpUntil(F done)
        {
            // The condition is tested before each pass, so one that already holds costs nothing.
            // Running out of passes, about 20 seconds of sleeping, is not reported here: callers
            // check the condition again themselves.
            for (int pass = 0; pass < 20000 && !done(); ++pass)
            {
                m_server.Poll();
                m_client->Poll();
                platform::Sleep(1);
            }
        }

        // Turns the asynchronous Send into a plain call: it polls both sides until the completion
        // has run, then returns a copy of the response fields. If the passes run out, the test is
        // marked as failed and the result keeps its default values. It polls m_server alone, so a
        // test with a second polled server needs its own loop.
        web::HttpResponse Fetch(web::HttpRequest&& request)
        {
            web::HttpResponse result;
            bool finished = false;
            m_client->Send(std::move(request), [&](const web::HttpResponse& response) {
                result.status = response.status;
                result.headers = response.headers;
                result.body = response.body;
                result.error = response.error;
                result.url = response.url;
                finished = true;
            });
            PumpUntil([&] { return finished; });
            EXPECT_TRUE(finished);
            return result;
        }

        // Members are destroyed in reverse order, so the client goes first, while the server it
        // may still be talking to exists.
        web::HttpServer m_server{core::DefaultAllocator()};
        core::UniquePtr<web::IHttpClient> m_client;
    };

    TEST_F(LoopbackHttp, GetAndPostReachTheHandlerAndComeBack)
    {
        std::vector<std::string> seen;
        m_server.SetOnRequest([&](const web::HttpServerRequest& request) {
            seen.push_back(std::string(request.method.CStr()) + " " + request.target.CStr() + " " + Text(request.Body()));
            web::HttpServerResponse response = web::MakeResponse(200, "text/plain", Bytes("hello from 127.0.0.1"));
            // Three headers the server must not send as given: a name with a space, a value that
            // would start a line of its own, and a length that contradicts the body.
            response.headers.PushBack({"Bad Name", "x"});
            response.headers.PushBack({"X-Split", "a\r\nInjected: 1"});
            response.headers.PushBack({"Content-Length", "999"});
            return Answer(std::move(response));
        });
        web::HttpResponse got = Fetch(web::MakeGetRequest(Url("/hello?x=1")));
        EXPECT_TRUE(got.Ok()) << got.error.CStr();
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(Text(got.Body()), "hello from 127.0.0.1");
        // The lower-case name finds the header the server sent as Content-Type: lookup ignores
        // case.
        EXPECT_EQ(got.Header("content-type"), core::StringView("text/plain"));
        // The header with the line break is left out whole, not sent with a shortened value.
        EXPECT_TRUE(got.Header("X-Split").IsEmpty());
        // The server counts the body itself: the text has 20 bytes, and the handler's 999 does not
        // get through.
        EXPECT_EQ(got.Header("Content-Length"), core::StringView("20"));
        EXPECT_EQ(got.url, Url("/hello?x=1"));

        web::HttpResponse posted = Fetch(web::MakePostRequest(Url("/p"), "text/plain", Bytes("payload")));
        EXPECT_EQ(posted.status, 200);
        ASSERT_EQ(seen.size(), 2u);
        // The trailing space is the separator before the body, which is empty for a GET.
        EXPECT_EQ(seen[0], "GET /hello?x=1 ");
        EXPECT_EQ(seen[1], "POST /p payload");
    }

    TEST_F(LoopbackHttp, RedirectsChangeMethodAndStopAtTheLimit)
    {
        m_server.SetOnRequest([&](const web::HttpServerRequest& request) {
            std::string target = request.target.CStr();
            if (target.rfind("/hop", 0) == 0)
            {
                // The number in the path counts down: /hop2 leads to /hop1, then /hop0, whose 303
                // leads to the end. A start at /hopN therefore takes N + 1 redirects.
                int n = std::stoi(target.substr(4));
                web::HttpServerResponse response = web::MakeResponse(n == 0 ? 303 : 302, "text/plain", Bytes(""));
                // "end" has no leading slash, so the client must resolve it against /hop0, which
                // gives /end.
                response.headers.PushBack({"Location", n == 0 ? "end" : ("/hop" + std::to_string(n - 1)).c_str()});
                return Answer(std::move(response));
            }
            std::string body = std::string(request.method.CStr()) + ":" + Text(request.Body());
            return Answer(web::MakeResponse(200, "text/plain", Bytes(body.c_str())));
        });
        // Five redirects, from /hop4 through /hop3, /hop2, /hop1 and /hop0 to /end: just within
        // the default limit. The first 302 already turns the POST into a GET without a body, and
        // it stays one.
        web::HttpResponse five = Fetch(web::MakePostRequest(Url("/hop4"), "text/plain", Bytes("data")));
        EXPECT_EQ(five.status, 200) << five.error.CStr();
        EXPECT_EQ(Text(five.Body()), "GET:");
        EXPECT_EQ(five.url, Url("/end"));

        // One step more makes six redirects, so the request fails with a text and status 0 instead
        // of giving the last redirect back.
        web::HttpResponse six = Fetch(web::MakeGetRequest(Url("/hop5")));
        EXPECT_EQ(six.status, 0);
        EXPECT_EQ(six.error, "too many redirects (more than 5)");

        web::HttpRequest none = web::MakeGetRequest(Url("/hop2"));
        // A limit of zero means redirects are not followed at all: the 302 itself is the answer,
        // not an error.
        none.maxRedirects = 0;
        web::HttpResponse itself = Fetch(std::move(none));
        EXPECT_EQ(itself.status, 302);
    }

    TEST_F(LoopbackHttp, FailuresCompleteWithTheirTexts)
    {
        // The handler leaves the request open, so nothing but the time-out can complete it.
        m_server.SetOnRequest([&](const web::HttpServerRequest&) { return web::HttpServerAnswer(); });
        web::HttpRequest slow = web::MakeGetRequest(Url("/never"));
        // A limit of zero seconds has run out as soon as it is looked at, which keeps the test
        // quick.
        slow.timeoutSeconds = 0.0f;
        EXPECT_EQ(Fetch(std::move(slow)).error, "timed out after 0 s");

        EXPECT_EQ(Fetch(web::MakeGetRequest("https://127.0.0.1/")).error, "https needs a TLS backend, and this client has none");
        EXPECT_EQ(Fetch(web::MakeGetRequest("ftp://x")).error, "'ftp://x' is not an http:// or https:// URL");
        web::HttpRequest bad = web::MakeGetRequest(Url("/"));
        // Written out as it stands, this value would add a second Host line to the request. The
        // client refuses it, and the error quotes the value with its line break.
        bad.headers.PushBack({"X-Evil", "a\r\nHost: other"});
        EXPECT_EQ(Fetch(std::move(bad)).error, "'a\r\nHost: other' is not allowed in an HTTP request");

        // The URL is made while the server is still bound; after Stop nothing listens on that port
        // and the connect is refused.
        core::WideString gone = Url("/");
        m_server.Stop();
        // A refused connection says so rather than that the answer ended early.
        EXPECT_EQ(Fetch(web::MakeGetRequest(gone)).error, "the connection could not be made");
    }

    TEST_F(LoopbackHttp, LargeBodiesAreRefusedAtTheLimit)
    {
        std::string big(5000, 'z');
        m_server.SetOnRequest([&](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes(big.c_str()))); });
        web::HttpRequest request = web::MakeGetRequest(Url("/"));
        // The limit is inclusive: 5000 bytes fail against 4999 and pass against 5000 below.
        request.maxResponseBytes = 4999;
        EXPECT_EQ(Fetch(std::move(request)).error, "the response is larger than 4999 bytes");
        web::HttpRequest exact = web::MakeGetRequest(Url("/"));
        exact.maxResponseBytes = 5000;
        EXPECT_EQ(Fetch(std::move(exact)).body.Size(), 5000u);
    }

    TEST_F(LoopbackHttp, StreamingDeliversHeadersOnceThenDataAndAnEmptyCompletion)
    {
        std::string big(100000, 'q');
        m_server.SetOnRequest([&](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes(big.c_str()))); });
        web::HttpRequest request = web::MakeGetRequest(Url("/"));
        int heads = 0;
        usize streamed = 0;
        bool dataBeforeHead = false;
        // The last argument is the body length the head announced, known before any data arrives.
        request.onHeaders = [&](u16 status, const core::Array<web::HttpHeader>&, i64 length) {
            ++heads;
            EXPECT_EQ(status, 200);
            EXPECT_EQ(length, 100000);
        };
        request.onData = [&](core::Span<const u8> chunk) {
            // The flag latches: one chunk that arrives while no head was reported leaves it set
            // for the rest of the test.
            dataBeforeHead |= heads == 0;
            EXPECT_FALSE(chunk.IsEmpty());
            // How the body is cut into chunks depends on the socket reads, so the test checks the
            // sum, not the number of calls.
            streamed += chunk.Size();
        };
        web::HttpResponse done = Fetch(std::move(request));
        EXPECT_EQ(heads, 1);
        EXPECT_FALSE(dataBeforeHead);
        EXPECT_EQ(streamed, 100000u);
        // The bytes went to onData as they came, so the completion carries the status and headers
        // but no second copy of the body.
        EXPECT_TRUE(done.body.IsEmpty());
    }

    // What a redirect does to the method and body depends on its status and the method.
    TEST_F(LoopbackHttp, RedirectsKeepOrChangeTheMethodByStatus)
    {
        m_server.SetOnRequest([&](const web::HttpServerRequest& request) {
            std::string target = request.target.CStr();
            if (target.rfind("/r", 0) == 0)
            {
                // The status comes from the path: /r307 answers 307. The final /end does not start
                // with /r, so it reaches the echo below.
                web::HttpServerResponse response = web::MakeResponse(std::stoi(target.substr(2)), "text/plain", Bytes(""));
                response.headers.PushBack({"Location", "/end"});
                return Answer(std::move(response));
            }
            // The echo joins method, body and Content-Length, so a body that was dropped while its
            // length header stayed behind would show up as a difference.
            std::string seen = std::string(request.method.CStr()) + ":" + Text(request.Body()) + ":" +
                               std::string(request.Header("Content-Length").Data(), request.Header("Content-Length").Size());
            return Answer(web::MakeResponse(200, "text/plain", Bytes(seen.c_str())));
        });
        // 301 and 302 turn a POST into a GET but leave a PUT alone; 303 turns POST, PUT and HEAD
        // into GET; 307 and 308 keep method and body. "GET::" means both body and length are gone,
        // "POST:data:4" that both were sent again.
        const struct
        {
            const char* method;
            int status;
            const char* seen; // method, body and Content-Length at the end
        } cases[] = {
            {"POST", 301, "GET::"},      {"POST", 302, "GET::"},      {"POST", 303, "GET::"},
            {"POST", 307, "POST:data:4"}, {"POST", 308, "POST:data:4"}, {"PUT", 303, "GET::"},
            {"PUT", 301, "PUT:data:4"},  {"PUT", 302, "PUT:data:4"},  {"HEAD", 303, "GET::"},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
            web::HttpRequest request = web::MakePostRequest(Url(("/r" + std::to_string(c.status)).c_str()), "text/plain", Bytes("data"));
            // Each case starts as a POST with a body and then gets its own method; the HEAD case
            // also gives up the body.
            request.method = core::StringView(c.method);
            if (std::string(c.method) == "HEAD")
                request.body.Clear();
            web::HttpResponse response = Fetch(std::move(request));
            EXPECT_EQ(response.status, 200) << response.error.CStr();
            EXPECT_EQ(Text(response.Body()), c.seen);
        }
    }

    // A streaming request reports the answer it ends with: a redirect it follows is not reported,
    // one it may not follow is the answer.
    TEST_F(LoopbackHttp, AStreamingRequestReportsOnlyTheAnswerItEndsWith)
    {
        m_server.SetOnRequest([&](const web::HttpServerRequest& request) {
            if (request.target == core::StringView("/moved"))
            {
                web::HttpServerResponse response = web::MakeResponse(302, "text/plain", Bytes("gone"));
                response.headers.PushBack({"Location", "/here"});
                return Answer(std::move(response));
            }
            return Answer(web::MakeResponse(200, "text/plain", Bytes("arrived")));
        });
        // With a limit of 5 the redirect is followed, so its 302 and "gone" must not reach the
        // callbacks. With 0 the redirect is the answer, and both must.
        const struct
        {
            u32 maxRedirects;
            std::vector<u16> statuses;
            std::string body;
        } cases[] = {{5, {200}, "arrived"}, {0, {302}, "gone"}};
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.maxRedirects);
            web::HttpRequest request = web::MakeGetRequest(Url("/moved"));
            request.maxRedirects = c.maxRedirects;
            std::vector<u16> statuses;
            std::string streamed;
            request.onHeaders = [&](u16 status, const core::Array<web::HttpHeader>&, i64) { statuses.push_back(status); };
            request.onData = [&](core::Span<const u8> chunk) { streamed += Text(chunk); };
            web::HttpResponse done = Fetch(std::move(request));
            // The completion agrees with the last head that was streamed.
            EXPECT_EQ(done.status, c.statuses.back());
            EXPECT_EQ(statuses, c.statuses);
            EXPECT_EQ(streamed, c.body);
        }
    }

    TEST_F(LoopbackHttp, IdsCancelsAndActiveCount)
    {
        m_server.SetOnRequest([&](const web::HttpServerRequest&) { return web::HttpServerAnswer(); });
        int called = 0;
        u64 first = m_client->Send(web::MakeGetRequest(Url("/a")), [&](const web::HttpResponse&) { ++called; });
        u64 second = m_client->Send(web::MakeGetRequest(Url("/b")), [&](const web::HttpResponse&) { ++called; });
        // Ids start at 1 and count up for each client.
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(second, 2u);
        EXPECT_EQ(m_client->ActiveCount(), 2u);
        // The client runs its requests in order, one at a time: once /a is pending at the server,
        // /b is still queued in the client.
        PumpUntil([&] { return m_server.PendingRequestCount() == 1; });
        // A queued request leaves the count at once, with no Poll in between.
        m_client->Cancel(second);
        EXPECT_EQ(m_client->ActiveCount(), 1u);
        // This one is under way on the worker, so the count is waited for below instead of checked
        // right after the call.
        m_client->Cancel(first);
        // An id that was not handed out is ignored.
        m_client->Cancel(77);
        PumpUntil([&] { return m_client->ActiveCount() == 0; });
        EXPECT_EQ(m_client->ActiveCount(), 0u);
        // Cancelled ids are not used again, so the next is 3. An empty completion is accepted.
        EXPECT_EQ(m_client->Send(web::MakeGetRequest(Url("/c")), {}), 3u);
        // The client is destroyed with its third request still open. That must not hang, and
        // neither cancelled request may have been completed by then.
        m_client.Reset();
        EXPECT_EQ(called, 0);
    }

    // Requests run in order, so once the last one has reached the server the others' completions
    // wait for Poll: a Cancel then removes one, and one cancelled by a completion of the same Poll
    // is skipped there.
    TEST_F(LoopbackHttp, CompletionsWaitingForPollCanStillBeCancelled)
    {
        // The handler is asked again on every poll while it leaves the marker unanswered.
        bool markerArrived = false;
        m_server.SetOnRequest([&](const web::HttpServerRequest& request) {
            if (request.target == core::StringView("/last"))
            {
                markerArrived = true;
                return web::HttpServerAnswer();
            }
            return Answer(web::MakeResponse(200, "text/plain", Bytes("ok")));
        });
        std::vector<std::string> called;
        // Captured by reference before it has its value: the completion of /a reads it during
        // Poll, after the second Send has filled it in.
        u64 second = 0;
        m_client->Send(web::MakeGetRequest(Url("/a")), [&](const web::HttpResponse&) {
            called.push_back("a");
            m_client->Cancel(second);
        });
        second = m_client->Send(web::MakeGetRequest(Url("/b")), [&](const web::HttpResponse&) { called.push_back("b"); });
        u64 third = m_client->Send(web::MakeGetRequest(Url("/c")), [&](const web::HttpResponse&) { called.push_back("c"); });
        m_client->Send(web::MakeGetRequest(Url("/last")), [&](const web::HttpResponse&) { called.push_back("last"); });
        // The client is left unpolled here on purpose: its worker finishes /a, /b and /c, and
        // their completions pile up instead of running.
        for (int pass = 0; pass < 20000 && !markerArrived; ++pass)
        {
            m_server.Poll();
            platform::Sleep(1);
        }
        ASSERT_TRUE(markerArrived);
        // A finished request counts as active until its completion is delivered or cancelled:
        // three are waiting and /last is still at the server.
        EXPECT_EQ(m_client->ActiveCount(), 4u);
        m_client->Cancel(third);
        EXPECT_EQ(m_client->ActiveCount(), 3u);
        // In this one Poll /a runs and cancels /b, /c is already gone, and /last has no answer. So
        // one completion runs, and one request remains.
        m_client->Poll();
        EXPECT_EQ(called, std::vector<std::string>({"a"}));
        EXPECT_EQ(m_client->ActiveCount(), 1u);
        // A second Poll shows that /b was removed and not merely put off.
        m_client->Poll();
        EXPECT_EQ(called, std::vector<std::string>({"a"}));
    }

    TEST_F(LoopbackHttp, MalformedRequestsGetA400AndDroppedRequestsAreReported)
    {
        // A raw socket sends the two contradicting Content-Length lines exactly as written,
        // without the client's own handling of headers in between.
        net::TcpStream raw = net::TcpStream::Connect("127.0.0.1", m_server.BoundPort());
        std::string bad = "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxx";
        std::string answer;
        bool sent = false;
        PumpUntil([&] {
            // PollConnect gives 1 once the connect is complete; sending waits for that, and the
            // flag keeps the request from going out twice.
            if (!sent && raw.PollConnect() == 1)
                sent = raw.Send(Bytes(bad.c_str())) == static_cast<i64>(bad.size());
            u8 buffer[512];
            i64 n = raw.Receive(core::Span<u8>(buffer, sizeof(buffer)));
            if (n > 0)
                answer.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            // The server's close ends the wait, so the answer is compared only after its last
            // byte.
            return n < 0;
        });
        // The match is on the full text, framing included; the 22 is the length of the body that
        // follows.
        EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 22\r\nConnection: close\r\n\r\n"
                          "malformed HTTP request");

        int dropped = 0;
        m_server.SetOnRequest([&](const web::HttpServerRequest&) { return web::HttpServerAnswer(); });
        // Cancelling the request makes the client drop its connection while the server still holds
        // the request unanswered. The callback is how a handler's owner learns that nobody waits
        // any more.
        m_server.SetOnRequestDropped([&](const web::HttpServerRequest& request) {
            ++dropped;
            EXPECT_EQ(request.target, "/wait");
        });
        u64 id = m_client->Send(web::MakeGetRequest(Url("/wait")), {});
        // The request must have reached the server first, or the cancel would leave it nothing to
        // drop.
        PumpUntil([&] { return m_server.PendingRequestCount() == 1; });
        m_client->Cancel(id);
        PumpUntil([&] { return dropped == 1; });
        EXPECT_EQ(dropped, 1);
    }

    TEST_F(LoopbackHttp, EventStreamsFrameEveryLineBreak)
    {
        core::Ref<web::EventStream> stream;
        m_server.SetOnRequest([&](const web::HttpServerRequest&) { return Answer(web::MakeEventStreamResponse()); });
        // Answering with an event stream response makes the server hand out the stream here; the
        // test keeps the reference and sends from outside the handler.
        m_server.SetOnEventStream([&](const web::HttpServerRequest&, core::Ref<web::EventStream> opened) { stream = opened; });
        net::TcpStream raw = net::TcpStream::Connect("127.0.0.1", m_server.BoundPort());
        bool sent = false;
        PumpUntil([&] {
            if (!sent && raw.PollConnect() == 1)
                sent = raw.Send(Bytes("GET /events HTTP/1.1\r\n\r\n")) > 0;
            return static_cast<bool>(stream);
        });
        ASSERT_TRUE(stream);
        // Line breaks are taken out of the event name, so "event: forged" stays part of it and
        // cannot become a field of its own. In the data, CRLF, CR and LF each end a line, which
        // gives four data lines.
        EXPECT_TRUE(stream->Send("tick\r\nevent: forged", "a\r\nb\rc\nd"));
        // A comment loses its line break as well: "keep" and "alive" end up as one word.
        EXPECT_TRUE(stream->SendComment("keep\nalive"));
        stream->Close();
        // After Close a send is refused and adds nothing, while what was queued before it still
        // goes out in the polls below.
        EXPECT_FALSE(stream->Send("", "late"));
        std::string got;
        PumpUntil([&] {
            u8 buffer[512];
            i64 n = raw.Receive(core::Span<u8>(buffer, sizeof(buffer)));
            if (n > 0)
                got.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            return n < 0;
        });
        EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
                       "event: tickevent: forged\ndata: a\ndata: b\ndata: c\ndata: d\n\n: keepalive\n\n");
    }

    // A raw connection that sends the bytes and reads until the server closes (bounded passes).
    std::string RawExchange(web::HttpServer& server, const std::string& request)
    {
        // Server and socket share this thread, so each pass polls the server before it reads. The
        // text returned is whatever arrived until the server closed or the passes ran out; callers
        // compare it with the answer they expect.
        net::TcpStream raw = net::TcpStream::Connect("127.0.0.1", server.BoundPort());
        std::string answer;
        bool sent = false;
        for (int pass = 0; pass < 5000; ++pass)
        {
            server.Poll();
            if (!sent && raw.PollConnect() == 1)
                sent = raw.Send(core::Span<const u8>(reinterpret_cast<const u8*>(request.data()), request.size())) == static_cast<i64>(request.size());
            u8 buffer[512];
            i64 n = raw.Receive(core::Span<u8>(buffer, sizeof(buffer)));
            if (n > 0)
                answer.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            if (n < 0)
                break;
            // Sleeping only when nothing arrived keeps a long answer from being slowed by the
            // waits.
            if (n == 0)
                platform::Sleep(1);
        }
        return answer;
    }

    TEST_F(LoopbackHttp, TargetsWithControlBytesAndAnyTransferEncodingLineGetA400)
    {
        int handled = 0;
        m_server.SetOnRequest([&](const web::HttpServerRequest&) {
            ++handled;
            return Answer(web::MakeResponse(200, "text/plain", Bytes("ok")));
        });
        // All the refused requests get this same answer, whatever was wrong with them.
        const std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 22\r\nConnection: close\r\n\r\n"
                                "malformed HTTP request";
        // An array keeps the zero byte in the middle; sizeof less one drops just the terminator.
        // Built from a plain pointer, the string would end after "GET /a".
        const char nul[] = "GET /a\0b HTTP/1.1\r\n\r\n";
        // The targets hold a zero byte, a tab, 0x1f as the last control byte before the space, and
        // 0x7f. The other two show that a Transfer-Encoding line is refused even when its value is
        // empty, whether it comes before or after the length.
        const std::string requests[] = {
            std::string(nul, sizeof(nul) - 1),
            "GET /a\tb HTTP/1.1\r\n\r\n",
            "GET /a\x1f HTTP/1.1\r\n\r\n",
            "GET /a\x7f HTTP/1.1\r\n\r\n",
            "POST / HTTP/1.1\r\nTransfer-Encoding:\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
            "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding:\r\n\r\nabc",
        };
        for (const std::string& request : requests)
            EXPECT_EQ(RawExchange(m_server, request), bad) << request;
        // The requests were refused while being parsed, before any handler saw them.
        EXPECT_EQ(handled, 0);
        // The refusals leave the server able to answer the next connection.
        EXPECT_EQ(RawExchange(m_server, "GET /fine HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    }

    // Every answer's head, by status, and the answer of a server with no handler.
    TEST_F(LoopbackHttp, AnswersCarryTheirReasonAndTheServersFraming)
    {
        m_server.SetOnRequest([&](const web::HttpServerRequest& request) {
            // The path is the status to answer with: /404 gives 404.
            return Answer(web::MakeResponse(static_cast<u32>(std::stoi(std::string(request.target.CStr()).substr(1))), "text/plain", Bytes("x")));
        });
        // 418 stands for a status without a reason of its own in the server, which then writes the
        // general word "Status".
        const std::pair<int, const char*> cases[] = {
            {200, "OK"},           {202, "Accepted"},          {204, "No Content"},
            {400, "Bad Request"},  {401, "Unauthorized"},      {404, "Not Found"},
            {405, "Method Not Allowed"}, {413, "Content Too Large"}, {500, "Internal Server Error"},
            {501, "Not Implemented"}, {503, "Service Unavailable"}, {418, "Status"},
        };
        for (const auto& [status, reason] : cases)
        {
            const std::string expected = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                                         "\r\nContent-Type: text/plain\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx";
            EXPECT_EQ(RawExchange(m_server, "GET /" + std::to_string(status) + " HTTP/1.1\r\n\r\n"), expected);
        }

        // This server has no handler set, so it has to answer by itself instead of leaving the
        // request pending; its text has 21 bytes.
        web::HttpServer unhandled(core::DefaultAllocator());
        ASSERT_TRUE(unhandled.Start(web::HttpServerSettings()));
        EXPECT_EQ(RawExchange(unhandled, "GET / HTTP/1.1\r\n\r\n"),
                  "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
                  "no handler registered");
    }

    TEST(HttpServerLimits, ARequestThatStopsHalfWayIsClosedAtTheTimeOut)
    {
        web::HttpServer server(core::DefaultAllocator());
        web::HttpServerSettings settings;
        // With a single slot, the exchange at the end can succeed only if the stalled connection
        // has given its slot back.
        settings.maxConnections = 1;
        settings.requestTimeoutMs = 100;
        ASSERT_TRUE(server.Start(settings));
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes("ok"))); });
        net::TcpStream stalled = net::TcpStream::Connect("127.0.0.1", server.BoundPort());
        bool sent = false;
        bool closed = false;
        std::string received;
        for (int pass = 0; pass < 5000 && !closed; ++pass)
        {
            server.Poll();
            // The 16 bytes are the request line with its line break. The empty line that would end
            // the head does not follow, so the request stays unfinished until the 100 ms are over.
            if (!sent && stalled.PollConnect() == 1)
                sent = stalled.Send(Bytes("GET / HTTP/1.1\r\n")) == 16;
            u8 buffer[64];
            i64 n = stalled.Receive(core::Span<u8>(buffer, sizeof(buffer)));
            closed = n < 0;
            if (n > 0)
                received.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            platform::Sleep(1);
        }
        EXPECT_TRUE(sent);
        EXPECT_TRUE(closed);
        // The time-out closes the connection without sending an error answer.
        EXPECT_EQ(received, "");
        // Its slot is free again.
        EXPECT_EQ(RawExchange(server, "GET / HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    }

    TEST(HttpServerLimits, TheConnectionOverTheCapIsClosedWithoutBytes)
    {
        web::HttpServer server(core::DefaultAllocator());
        // Every client here comes from 127.0.0.1: this is the cap of the whole server.
        web::HttpServerSettings settings;
        // Raised above the 33 clients below, so that the limit for one source does not act first
        // and the limit on connections is the one tested.
        settings.maxUnfinishedPerSource = 64;
        ASSERT_TRUE(server.Start(settings));
        server.SetOnRequest([](const web::HttpServerRequest&) { return Answer(web::MakeResponse(200, "text/plain", Bytes("ok"))); });
        std::vector<net::TcpStream> clients;
        // One client more than the server holds by default: 33 connect and one is closed, so 32
        // stay. The server is not polled yet; the system completes the connects and keeps them
        // waiting for its first accept.
        for (int i = 0; i < 33; ++i)
        {
            clients.push_back(net::TcpStream::Connect("127.0.0.1", server.BoundPort()));
            for (int pass = 0; pass < 2000 && clients.back().PollConnect() == 0; ++pass)
                platform::Sleep(1);
        }
        // Remembers who was closed, so that a dead socket is not read again and counted on every
        // pass.
        std::vector<int> closed(clients.size(), 0);
        int closedCount = 0;
        int bytes = 0;
        for (int pass = 0; pass < 2000 && closedCount == 0; ++pass)
        {
            server.Poll();
            for (usize i = 0; i < clients.size(); ++i)
            {
                u8 buffer[64];
                i64 n = closed[i] ? 0 : clients[i].Receive(core::Span<u8>(buffer, sizeof(buffer)));
                bytes += n > 0 ? static_cast<int>(n) : 0;
                if (n < 0)
                {
                    closed[i] = 1;
                    ++closedCount;
                }
            }
            platform::Sleep(1);
        }
        // A few more passes: nobody else is closed.
        for (int pass = 0; pass < 50; ++pass)
        {
            server.Poll();
            for (usize i = 0; i < clients.size(); ++i)
            {
                u8 buffer[64];
                if (!closed[i] && clients[i].Receive(core::Span<u8>(buffer, sizeof(buffer))) < 0)
                    ++closedCount;
            }
            platform::Sleep(1);
        }
        EXPECT_EQ(closedCount, 1);
        // The client over the cap gets a bare close, and the others, which sent no request, get
        // nothing either.
        EXPECT_EQ(bytes, 0);
    }

    TEST_F(LoopbackHttp, InterimAnswersAreSkippedAndASwitchIsRefused)
    {
        // The 100 and the 103 come before the real answer on the same connection. Both are
        // skipped, and the Link header of the 103 must not turn up among the final headers.
        webtest::CannedServer interim("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                                      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
        web::HttpResponse got = Fetch(web::MakeGetRequest(("http://127.0.0.1:" + std::to_string(interim.Port()) + "/").c_str()));
        EXPECT_EQ(got.status, 200) << got.error.CStr();
        EXPECT_EQ(Text(got.Body()), "final");
        EXPECT_TRUE(got.Header("Link").IsEmpty());

        // A 101 is also below 200 but cannot be skipped: what follows it would no longer be HTTP.
        // The request fails with status 0.
        webtest::CannedServer switching("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
        web::HttpResponse refused = Fetch(web::MakeGetRequest(("http://127.0.0.1:" + std::to_string(switching.Port()) + "/").c_str()));
        EXPECT_EQ(refused.status, 0);
        EXPECT_EQ(refused.error, "the server switched protocols, which an HTTP request does not ask for");
    }

    // A HEAD answer's Content-Length announces no body: the answer is whole after its head (read
    // as a body of 5, it would end early when the server closes).
    TEST_F(LoopbackHttp, AHeadAnswerIsWholeAfterItsHead)
    {
        webtest::CannedServer head("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
        web::HttpRequest request = web::MakeGetRequest(("http://127.0.0.1:" + std::to_string(head.Port()) + "/").c_str());
        request.method = core::StringView("HEAD");
        request.timeoutSeconds = 5.0f;
        web::HttpResponse got = Fetch(std::move(request));
        EXPECT_EQ(got.status, 200) << got.error.CStr();
        EXPECT_TRUE(got.Body().IsEmpty());
        // The length is still handed to the caller as the server sent it, although no body
        // follows.
        EXPECT_EQ(got.Header("Content-Length"), core::StringView("5"));
    }

    TEST_F(LoopbackHttp, AHeadWrittenInTwoGoesWithALargeBodyIsRead)
    {
        // The size matches the Content-Length in the head below, and is large enough for the body
        // to need many reads.
        const std::string body(100000, 'q');
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
        // The status line alone, a pause, then the rest; and an interim answer written on its own.
        webtest::CannedServer split(head + body, false, {}, 0, 17);
        // The pause marks fall on line ends: "HTTP/1.1 200 OK" with its line break is 17 bytes,
        // and the 100 answer with its empty line is 25. The client must keep a partial head across
        // the pause, and must go on waiting after an interim answer that came alone.
        webtest::CannedServer interim("HTTP/1.1 100 Continue\r\n\r\n" + head + body, false, {}, 0, 25);
        for (webtest::CannedServer* server : {&split, &interim})
        {
            web::HttpResponse got = Fetch(web::MakeGetRequest(("http://127.0.0.1:" + std::to_string(server->Port()) + "/").c_str()));
            EXPECT_EQ(got.status, 200) << got.error.CStr();
            EXPECT_EQ(got.body.Size(), body.size());
        }
    }

    TEST_F(LoopbackHttp, AChunkSizeLineThatNeverEndsFailsAtTheHeadLimit)
    {
        // 64 MiB of spaces stand where the first chunk size should be, with no line break among
        // them, so the line cannot be completed.
        const usize flood = usize(64) << 20;
        webtest::CannedServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, std::string(4096, ' '), flood);
        web::HttpRequest request = web::MakeGetRequest(("http://127.0.0.1:" + std::to_string(server.Port()) + "/").c_str());
        request.timeoutSeconds = 10.0f;
        request.maxResponseBytes = u64(1) << 30;
        web::HttpResponse got = Fetch(std::move(request));
        // Refused as soon as the line passed 16 KiB, not when the time ran out (a body limit of
        // 1 GiB does not stretch the line's).
        EXPECT_EQ(got.error, "the response could not be read (it ended early, or is not HTTP)");
        // The server counts what the socket took, kernel buffers included, which can be well over
        // 16 KiB. Hence the check is that the flood was not sent in full.
        EXPECT_LT(server.FillerSent(), flood);
    }

    TEST_F(LoopbackHttp, TrailersThatNeverEndFailTheRequest)
    {
        // 1000 trailer lines of 6 bytes each, sent over and over. Each line is well formed, but
        // the empty line that would end the trailers does not come.
        std::string filler;
        for (int i = 0; i < 1000; ++i)
            filler += "X: y\r\n";
        const usize flood = usize(64) << 20;
        webtest::CannedServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n", false, filler, flood);
        web::HttpResponse got = Fetch(web::MakeGetRequest(("http://127.0.0.1:" + std::to_string(server.Port()) + "/").c_str()));
        // The body "ok" had already arrived whole, yet the request fails: an answer is not
        // complete until its trailers have ended.
        EXPECT_EQ(got.error, "the response could not be read (it ended early, or is not HTTP)");
        // The client gave up at the head limit; it did not read the flood to its end.
        EXPECT_LT(server.FillerSent(), flood);
    }

    TEST_F(LoopbackHttp, ARedirectToAnotherSchemeIsRefusedAfterOneRequest)
    {
        int asked = 0;
        // The handler reads it by reference, so each round below changes where the same handler
        // points.
        std::string location;
        m_server.SetOnRequest([&](const web::HttpServerRequest&) {
            ++asked;
            web::HttpServerResponse response = web::MakeResponse(302, "text/plain", Bytes(""));
            response.headers.PushBack({"Location", location.c_str()});
            return Answer(std::move(response));
        });
        for (const char* target : {"file:///etc/passwd", "ftp://files.example/x", "FILE://host/y"})
        {
            asked = 0;
            location = target;
            web::HttpResponse got = Fetch(web::MakeGetRequest(Url("/go")));
            EXPECT_EQ(got.status, 0);
            // The error quotes the target as the server sent it, capitals included.
            EXPECT_EQ(std::string(got.error.CStr()), "'" + location + "' is not an http:// or https:// URL");
            // The server saw the first request and no other: the refusal comes before any further
            // request is made.
            EXPECT_EQ(asked, 1) << target;
        }
    }

    TEST_F(LoopbackHttp, CredentialsAreDroppedOnARedirectToAnotherHostOrPort)
    {
        web::HttpServer other(core::DefaultAllocator());
        ASSERT_TRUE(other.Start(web::HttpServerSettings()));
        std::vector<std::string> seen;
        // Notes which of the four watched headers arrived, in the order they came. Both servers
        // use it, so `seen` gets one entry for each request that reaches /seen.
        auto record = [&](const web::HttpServerRequest& request) {
            std::string names;
            for (const web::HttpHeader& header : request.headers)
            {
                std::string name = header.name.CStr();
                if (name == "Authorization" || name == "Proxy-Authorization" || name == "Cookie" || name == "X-Other")
                    names += name + ";";
            }
            seen.push_back(names);
            return Answer(web::MakeResponse(200, "text/plain", Bytes("seen")));
        };
        const std::string port = std::to_string(m_server.BoundPort());
        const std::string otherPort = std::to_string(other.BoundPort());
        m_server.SetOnRequest([&](const web::HttpServerRequest& request) {
            std::string target = request.target.CStr();
            if (target == "/seen")
                return record(request);
            // The three targets are the same host and port by a relative path, the same host on
            // another port, and the same port under another host name. The last one leads back to
            // this server, but the name alone makes it a different host.
            std::string next = target == "/same"   ? "/seen"
                               : target == "/port" ? "http://127.0.0.1:" + otherPort + "/seen"
                                                   : "http://localhost:" + port + "/seen";
            web::HttpServerResponse response = web::MakeResponse(307, "text/plain", Bytes(""));
            response.headers.PushBack({"Location", next.c_str()});
            return Answer(std::move(response));
        });
        other.SetOnRequest(record);
        for (const char* path : {"/same", "/port", "/host"})
        {
            web::HttpRequest request = web::MakeGetRequest(Url(path));
            request.headers.PushBack({"Authorization", "Bearer secret"});
            request.headers.PushBack({"Proxy-Authorization", "Basic c2VjcmV0"});
            request.headers.PushBack({"Cookie", "session=secret"});
            // An ordinary header as the control: it must survive all three redirects.
            request.headers.PushBack({"X-Other", "kept"});
            bool finished = false;
            m_client->Send(std::move(request), [&](const web::HttpResponse& response) {
                EXPECT_EQ(response.status, 200) << response.error.CStr();
                finished = true;
            });
            // Written out instead of calling Fetch because the second server has to be polled too,
            // or the /port case would get no answer.
            for (int pass = 0; pass < 20000 && !finished; ++pass)
            {
                m_server.Poll();
                other.Poll();
                m_client->Poll();
                platform::Sleep(1);
            }
            EXPECT_TRUE(finished) << path;
        }
        ASSERT_EQ(seen.size(), 3u);
        // One request finishes before the next is sent, so the entries follow the order of the
        // paths. Just the redirect within the same host and port keeps the credentials.
        EXPECT_EQ(seen[0], "Authorization;Proxy-Authorization;Cookie;X-Other;");
        EXPECT_EQ(seen[1], "X-Other;");
        EXPECT_EQ(seen[2], "X-Other;");
    }
} // namespace

namespace
{
    // Cancels, polls and destroys clients while their worker is mid-request, many times over.
    TEST(HttpClientStress, CancelsPollsAndDestructionMidRequest)
    {
        // One server outlives all the clients, so it also has to cope with connections that vanish
        // in the middle of a request.
        web::HttpServer server(core::DefaultAllocator());
        ASSERT_TRUE(server.Start(web::HttpServerSettings()));
        u64 served = 0;
        server.SetOnRequest([&](const web::HttpServerRequest& request) {
            ++served;
            // Every third request is left unanswered, which keeps a worker waiting on its
            // connection when the cancel or the destruction comes.
            if (request.id % 3 == 0)
                return web::HttpServerAnswer();
            web::HttpServerAnswer answer;
            answer.has = true;
            answer.response = web::MakeResponse(200, "text/plain", core::Span<const u8>(reinterpret_cast<const u8*>("ok"), 2));
            return answer;
        });
        std::string url = "http://127.0.0.1:" + std::to_string(server.BoundPort()) + "/";
        u64 completed = 0;
        for (int round = 0; round < 20; ++round)
        {
            core::UniquePtr<web::IHttpClient> client = web::MakeHttpClient(core::DefaultAllocator(), nullptr);
            u64 ids[6];
            for (u64& id : ids)
            {
                web::HttpRequest request = web::MakeGetRequest(url.c_str());
                request.timeoutSeconds = 2.0f;
                id = client->Send(std::move(request), [&](const web::HttpResponse&) { ++completed; });
            }
            // Each round runs one pass more than the last, from 5 to 24, so the client is
            // destroyed at a different stage of its work each time.
            for (int pass = 0; pass < 5 + round; ++pass)
            {
                server.Poll();
                client->Poll();
                // The moment and the target shift with the round: round 7 cancels ids[1] in pass
                // 2. As there are at least 5 passes, each round does cancel one.
                if (pass == round % 5)
                    client->Cancel(ids[round % 6]);
                platform::Sleep(1);
            }
            // Destroys the client with requests possibly queued, running or waiting for Poll;
            // returning from here without a hang or crash is the point of the test.
            client.Reset();
        }
        // How many requests complete depends on timing, so the test only asks that the server was
        // reached at all.
        EXPECT_GT(served, 0u);
        (void)completed;
    }
} // namespace

namespace
{
    // Another client reads our event stream: curl, run as a child, prints the body as it comes.
    TEST(EventStreamWithCurl, CurlReadsEveryEventAndCommentUntilTheServerCloses)
    {
        web::HttpServer server(core::DefaultAllocator());
        ASSERT_TRUE(server.Start(web::HttpServerSettings()));
        core::Ref<web::EventStream> stream;
        server.SetOnRequest([&](const web::HttpServerRequest&) { return Answer(web::MakeEventStreamResponse()); });
        server.SetOnEventStream([&](const web::HttpServerRequest&, core::Ref<web::EventStream> opened) { stream = opened; });
        // -N makes curl print bytes as they arrive, -sS hides the progress but keeps errors, and
        // --max-time ends a hung run. Standard error joins the output, so a failure text shows up
        // in the comparison.
        const std::string command = "curl -sS -N --max-time 20 http://127.0.0.1:" + std::to_string(server.BoundPort()) + "/events 2>&1";
        std::string output;
        std::atomic<bool> finished{false};
        int status = -1;
        // Reading the pipe blocks, while the server needs this thread to poll it, so curl runs on
        // a thread of its own. The output and status are plain variables, read here only after the
        // join; `finished` is looked at earlier and is therefore atomic.
        std::thread reader([&] {
            FILE* pipe = popen(command.c_str(), "r");
            if (pipe != nullptr)
            {
                char buffer[512];
                size_t n = 0;
                while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                    output.append(buffer, n);
                // This is curl's exit status, 0 for a complete transfer. If the pipe could not be
                // opened, the status stays at -1 and the check below fails.
                status = pclose(pipe);
            }
            finished = true;
        });
        for (int pass = 0; pass < 15000 && !stream; ++pass)
        {
            server.Poll();
            platform::Sleep(1);
        }
        ASSERT_TRUE(stream);
        EXPECT_TRUE(stream->Send("greeting", "hello\r\nworld"));
        EXPECT_TRUE(stream->SendComment("still here"));
        // Without an event name the event line is left out, and just the data line is sent.
        EXPECT_TRUE(stream->Send("", "bye"));
        stream->Close();
        // Close does not push the queued bytes out by itself: the server must be polled on until
        // curl has read them, seen the connection close and exited.
        for (int pass = 0; pass < 15000 && !finished; ++pass)
        {
            server.Poll();
            platform::Sleep(1);
        }
        reader.join();
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "event: greeting\ndata: hello\ndata: world\n\n: still here\n\ndata: bye\n\n");
    }
} // namespace
