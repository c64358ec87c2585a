/*
 * Checks the HTTP functions that scripts call, from the call down to the client that sends it.
 * Requests enter directly from C++, through the reflected methods, or from Luau and AngelScript
 * sources; the limits on open requests and held bytes bind the last two. Most tests set a
 * recording client through the game's factory before the first request, then run or destroy the
 * stored completions by hand. For a script's request, destroying the completion also gives back
 * its share of a ledger, which makes room for the next one.
 */
#include "Runtime/Http.h"

#include "Core/Platform/Platform.h"
#include "Core/Reflection/CoreTypes.h"
#include "LocalHttpsServer.h"
#include "RunScope.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"
#include "Web/HttpServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    // What a handler was called with.
    struct Call
    {
        // Stays at -1 when a handler was called with arguments of an unexpected shape. A failed
        // request reports 0, so the two cases can be told apart.
        i32 status = -1;
        std::string body;
        std::string error;
    };

    class RecordingHandler final : public script::IScriptDelegate
    {
    public:
        // Keeps a bare pointer to the test's vector and does not own it. The vector has to be
        // alive whenever the handler is invoked.
        explicit RecordingHandler(std::vector<Call>* calls) : m_calls(calls) {}
        core::Result<core::Variant> Invoke(core::Span<core::Variant> args) override
        {
            Call call;
            // Count and types are checked before the values are read, so a wrong call is recorded
            // with its defaults and not misread.
            if (args.Size() == 3 && args[0].Is<i32>() && args[1].Is<core::WideString>() && args[2].Is<core::WideString>())
            {
                call.status = args[0].Get<i32>();
                const core::WideString& body = args[1].Get<core::WideString>();
                // Copied with its size, because a body may contain zero bytes; reading it as a C
                // string would cut it at the first one.
                call.body.assign(body.View().Data(), body.Size());
                call.error = args[2].Get<core::WideString>().CStr();
            }
            // Recorded even when the shape was wrong, so the number of entries equals the number
            // of times the handler was called.
            m_calls->push_back(call);
            return core::Variant();
        }

    private:
        std::vector<Call>* m_calls;
    };

    // Keeps every request; the test completes them by hand.
    class RecordingClient final : public web::IHttpClient
    {
    public:
        // One request as the client received it. As long as the entry exists, the completion and
        // whatever it holds, such as the script's handler, stay alive.
        struct Sent
        {
            web::HttpRequest request;
            web::HttpCompletion completion;
            u64 id = 0;
        };

        u64 Send(web::HttpRequest&& request, web::HttpCompletion&& onComplete) override
        {
            // The number is raised before it is used, so ids run 1, 2, 3 and 0 is left to mean
            // that nothing was sent. The request and completion are moved in, which makes this
            // list their only owner.
            sent.push_back({std::move(request), std::move(onComplete), ++m_lastId});
            return m_lastId;
        }
        void Cancel(u64 id) override
        {
            // Noted whether or not the request is then dropped, so a test can see exactly which
            // ids reached the client.
            cancelled.push_back(id);
            // As the real client does: a cancelled request's completion is dropped.
            for (usize i = 0; dropOnCancel && i < sent.size(); ++i)
            {
                if (sent[i].id == id)
                {
                    // Erasing destroys the completion without calling it. Ids are unique, so the
                    // loop can stop at the first match, and it must not go on with an index that
                    // the erase has shifted.
                    sent.erase(sent.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            }
        }
        // Does nothing, so no answer arrives by itself: a completion runs when the test calls it.
        void Poll() override {}
        u64 ActiveCount() override { return sent.size(); }

        std::vector<Sent> sent;
        std::vector<u64> cancelled;
        // Off by default: a cancelled request then stays in the list with its completion, still
        // counted as open.
        bool dropOnCancel = false;

    private:
        u64 m_lastId = 0;
    };

    core::Ref<script::IScriptDelegate> Handler(std::vector<Call>& calls)
    {
        return core::Ref<script::IScriptDelegate>(core::MakeRef<RecordingHandler>(core::DefaultAllocator(), &calls));
    }

    // Finds a reflected method of Http by name alone and takes the first match. The argument count
    // is left to the method's own check, since the tests pass wrong counts on purpose.
    const core::MethodInfo* Method(const char* name)
    {
        runtime::RegisterHttpScriptType();
        const core::TypeInfo* type = core::TypeInfoOf<runtime::Http>();
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0)
                return &type->methods[i];
        }
        // An unknown name is reported as a test failure that quotes it, which points at a
        // misspelled row in a table.
        ADD_FAILURE() << name;
        return nullptr;
    }

    // A game whose HTTP client is a RecordingClient, made current for the test's scope.
    struct RecordedRun
    {
        // Member order matters: the scope is built from the game, so the game is declared first,
        // and in destruction the scope ends before the game does.
        runtime::Game game;
        // Not owned, and null until the factory has run, which happens when a request first needs
        // a client.
        RecordingClient* client = nullptr;
        runtimetest::RunScope scope{game};

        RecordedRun()
        {
            // The lambda captures this and writes to the member, so the object has to stay at one
            // address while its game is in use.
            game.HttpClients().SetFactory([this] {
                core::UniquePtr<RecordingClient> made = core::MakeUnique<RecordingClient>(core::DefaultAllocator());
                // Read before the move below, because a moved-from unique pointer no longer gives
                // the address.
                client = made.Get();
                return core::UniquePtr<web::IHttpClient>(std::move(made));
            });
        }
    };

    std::string Text(const core::Array<u8>& bytes)
    {
        return std::string(bytes.begin(), bytes.end());
    }

    TEST(HttpScript, WithoutARunNoClientIsReachedAndNothingIsSent)
    {
        std::vector<Call> calls;
        // The return value 0 is the answer for a request that was never sent. The handler is not
        // called either, not even with an error.
        EXPECT_EQ(runtime::Http::Get("http://127.0.0.1:1/", Handler(calls)), 0);
        EXPECT_EQ(runtime::Http::Post("http://127.0.0.1:1/", "text/plain", "x", Handler(calls)), 0);
        runtime::Http::Cancel(1);
        // A run whose slot has no factory reaches no client either.
        runtime::Game game;
        // An empty function in place of a factory leaves the slot with no way to build a client.
        game.HttpClients().SetFactory({});
        runtimetest::RunScope scope(game);
        EXPECT_EQ(runtime::Http::Send("GET", "http://127.0.0.1:1/", "", "", Handler(calls)), 0);
        EXPECT_TRUE(calls.empty());
    }

    TEST(HttpScript, ThunksCheckCountsAndTypesBeforeAnyRequest)
    {
        RecordedRun run;
        std::vector<Call> calls;
        core::Variant url(core::WideString("http://127.0.0.1:1/"));
        core::Variant text(core::WideString("x"));
        // Boxed under the type of the interface and not of RecordingHandler, since the methods
        // look for an IScriptDelegate.
        core::Variant handler(Handler(calls), core::TypeInfoOf<script::IScriptDelegate>());
        core::Variant number(i32(5));
        struct Case
        {
            const char* method;
            std::vector<core::Variant> args;
            bool ok;
        };
        // An empty variant is accepted as the handler and means that there is none. Otherwise a
        // number in place of a text, a text in place of the handler, or one argument too many or
        // too few is refused.
        const Case cases[] = {
            {"get", {url, handler}, true},
            {"get", {url, core::Variant()}, true},
            {"get", {url}, false},
            {"get", {url, handler, text}, false},
            {"get", {number, handler}, false},
            {"get", {url, text}, false},
            {"post", {url, text, text, handler}, true},
            {"post", {url, text, number, handler}, false},
            {"post", {url, text, text}, false},
            {"send", {text, url, text, text, handler}, true},
            {"send", {text, url, text, text, text}, false},
            {"send", {text, url, text, handler}, false},
        };
        u64 sent = 0;
        for (const Case& c : cases)
        {
            // A copy, because the table is const while Invoke needs mutable arguments.
            std::vector<core::Variant> args = c.args;
            core::Result<core::Variant> result =
                Method(c.method)->Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
            if (c.ok)
            {
                ASSERT_TRUE(result.HasValue()) << c.method << " " << c.args.size();
                // Counts accepted rows, and each must get the next id. Four rows pass, so the ids
                // run from 1 to 4; a refused row that still reached the client would shift them.
                ++sent;
                EXPECT_EQ(result.Value().Get<i32>(), static_cast<i32>(sent));
            }
            else
                EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument) << c.method << " " << c.args.size();
        }
        ASSERT_NE(run.client, nullptr);
        EXPECT_EQ(run.client->sent.size(), sent);
    }

    TEST(HttpScript, RequestsAreBuiltAsTheScriptWroteThem)
    {
        RecordedRun run;
        EXPECT_EQ(runtime::Http::Get("http://h/a", {}), 1);
        // An empty content type is still sent: the header is there with an empty value, as checked
        // below.
        EXPECT_EQ(runtime::Http::Post("http://h/p", "", "body bytes", {}), 2);
        // The header text mixes both line endings. The blank line and the line without a colon add
        // nothing, so two headers remain.
        EXPECT_EQ(runtime::Http::Send("PATCH", "http://h/s", "X-A: 1\r\nX-B:2\n\nno colon", "patched", {}), 3);
        ASSERT_EQ(run.client->sent.size(), 3u);
        const web::HttpRequest& get = run.client->sent[0].request;
        EXPECT_STREQ(get.method.CStr(), "GET");
        EXPECT_STREQ(get.url.CStr(), "http://h/a");
        EXPECT_TRUE(get.headers.IsEmpty());
        // Scripts cannot set these through the calls used here, so each request carries the same
        // limits: 30 seconds, 5 redirects and 16777216 bytes, which is 16 times 1024 times 1024.
        EXPECT_EQ(get.timeoutSeconds, 30.0f);
        EXPECT_EQ(get.maxRedirects, 5u);
        EXPECT_EQ(get.maxResponseBytes, 16777216u);
        const web::HttpRequest& post = run.client->sent[1].request;
        ASSERT_EQ(post.headers.Size(), 1u);
        EXPECT_STREQ(post.headers[0].name.CStr(), "Content-Type");
        EXPECT_STREQ(post.headers[0].value.CStr(), "");
        EXPECT_EQ(Text(post.body), "body bytes");
        const web::HttpRequest& send = run.client->sent[2].request;
        EXPECT_STREQ(send.method.CStr(), "PATCH");
        EXPECT_EQ(Text(send.body), "patched");
        ASSERT_EQ(send.headers.Size(), 2u);
        EXPECT_STREQ(send.headers[0].name.CStr(), "X-A");
        EXPECT_STREQ(send.headers[0].value.CStr(), "1");
        EXPECT_STREQ(send.headers[1].name.CStr(), "X-B");
        EXPECT_STREQ(send.headers[1].value.CStr(), "2");
    }

    TEST(HttpScript, HeaderTextsSplitAsWritten)
    {
        struct Case
        {
            const char* text;
            std::vector<std::pair<std::string, std::string>> headers;
        };
        // A line is split at its first colon, so "x:y" stays whole as a value. Spaces after the
        // colon are dropped, but a tab, trailing spaces and spaces around the name are kept. One
        // carriage return before the line feed belongs to the line ending; a second one stays in
        // the value. Repeated names stay separate and in order.
        const Case cases[] = {
            {"", {}},
            {"no colon at all", {}},
            {"X-A: 1\r\nX-B:2\n\nplain", {{"X-A", "1"}, {"X-B", "2"}}},
            {"Spaced:   v  ", {{"Spaced", "v  "}}},
            {"Tabbed:\tv", {{"Tabbed", "\tv"}}},
            {" Lead : x:y\r\r\n", {{" Lead ", "x:y\r"}}},
            {"A: 1\nA: 2", {{"A", "1"}, {"A", "2"}}},
            {"Empty:", {{"Empty", ""}}},
        };
        for (const Case& c : cases)
        {
            core::Array<web::HttpHeader> headers = runtime::ParseScriptHeaders(c.text);
            // A vector of pairs and not a map, so that order and repeated names take part in the
            // comparison.
            std::vector<std::pair<std::string, std::string>> got;
            for (const web::HttpHeader& h : headers)
                got.emplace_back(h.name.CStr(), h.value.CStr());
            EXPECT_EQ(got, c.headers) << c.text;
        }
    }

    TEST(HttpScript, HandlersGetStatusBodyAndErrorAndStayAliveWhileTheirRequestIsOpen)
    {
        RecordedRun run;
        std::vector<Call> calls;
        i32 id = 0;
        {
            core::Ref<script::IScriptDelegate> handler = Handler(calls);
            id = runtime::Http::Get("http://h/", handler);
            // One reference is this local one, the other belongs to the open request. When the
            // block ends, the request alone keeps the handler alive.
            EXPECT_EQ(handler->RefCount(), 2);
        }
        ASSERT_EQ(id, 1);
        EXPECT_EQ(runtime::Http::Get("http://h/none", {}), 2);
        web::HttpResponse answer;
        answer.status = 404;
        // The zero byte in the middle shows whether the body keeps its full length of 5 on the way
        // to the handler.
        const char page[] = {'n', 'o', '\0', 'p', 'e'};
        for (char ch : page)
            answer.body.PushBack(static_cast<u8>(ch));
        run.client->sent[0].completion(answer);
        // This request was sent without a handler. Its completion must cope with that and adds no
        // call, so the count below is 2 and not 3.
        run.client->sent[1].completion(answer);
        web::HttpResponse failed;
        failed.error = core::StringView("timed out after 30 s");
        // The same completion is run again with a failure, which puts both outcomes on one
        // handler: status 0, an empty body and the error text.
        run.client->sent[0].completion(failed);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].status, 404);
        EXPECT_EQ(calls[0].body, std::string(page, sizeof(page)));
        EXPECT_EQ(calls[0].error, "");
        EXPECT_EQ(calls[1].status, 0);
        EXPECT_EQ(calls[1].body, "");
        EXPECT_EQ(calls[1].error, "timed out after 30 s");

        // Ids start at 1, so 0 and negative numbers cannot name a request. They are stopped before
        // the client, whose ids are unsigned and would turn -5 into a huge number.
        for (i32 ignored : {0, -5})
            runtime::Http::Cancel(ignored);
        EXPECT_TRUE(run.client->cancelled.empty());
        runtime::Http::Cancel(2);
        EXPECT_EQ(run.client->cancelled, std::vector<u64>{2});
    }

    // The whole road over loopback: the run's own client, the handler called at the frame's poll.
    TEST(HttpScript, TheRunsClientAnswersFromALocalServerAndRefusesAnUntrustedCertificate)
    {
        web::HttpServer server(core::DefaultAllocator());
        // The test takes whatever port the server was bound to and asks for it below, so no fixed
        // number is written here.
        ASSERT_TRUE(server.Start(web::HttpServerSettings()));
        server.SetOnRequest([](const web::HttpServerRequest& request) {
            web::HttpServerAnswer answer;
            answer.has = true;
            // Echoing the target proves that the path of the URL arrived at the server.
            const std::string page = "nothing at " + std::string(request.target.CStr());
            answer.response = web::MakeResponse(404, "text/plain", core::Span<const u8>(reinterpret_cast<const u8*>(page.data()), page.size()));
            return answer;
        });
        runtime::Game game;
        runtimetest::RunScope scope(game);
        // Stops here if there is no TLS object, because the next line dereferences it.
        ASSERT_NE(game.Tls(), nullptr);
        webtest::LocalHttpsServer https(*game.Tls());
        std::vector<Call> calls;
        const std::string plain = "http://127.0.0.1:" + std::to_string(server.BoundPort()) + "/missing";
        const std::string secure = "https://localhost:" + std::to_string(https.Port()) + "/hello";
        EXPECT_EQ(runtime::Http::Get(plain.c_str(), Handler(calls)), 1);
        EXPECT_EQ(runtime::Http::Get(secure.c_str(), Handler(calls)), 2);
        // Both servers and the client are driven from this one thread, so each needs its turn in
        // every pass. The loop ends once both handlers were called; with 1 ms of sleep in a pass,
        // the limit is at least 20 seconds.
        for (int pass = 0; pass < 20000 && calls.size() < 2; ++pass)
        {
            server.Poll();
            https.Poll();
            // Delivers finished requests, so the handlers run inside this call and not on another
            // thread.
            game.HttpClients().Update();
            platform::Sleep(1);
        }
        ASSERT_EQ(calls.size(), 2u);
        // An answer of 404 is a delivered response, so it comes with its status and body and an
        // empty error. The refused certificate below is a failure and has status 0 and no body.
        EXPECT_EQ(calls[0].status, 404);
        EXPECT_EQ(calls[0].body, "nothing at /missing");
        EXPECT_EQ(calls[0].error, "");
        EXPECT_EQ(calls[1].status, 0);
        EXPECT_EQ(calls[1].body, "");
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the reason open.
        EXPECT_EQ(calls[1].error.rfind("the server's certificate was refused: ", 0), 0u) << calls[1].error;
    }

    // Makes a text of exactly count equal characters: Bytes(3, 'b') is "bbb" and Bytes(0, 'b') is
    // empty. The fill must not be a zero character, since the text is handed over as a C string.
    core::Variant Bytes(usize count, char fill) { return core::Variant(core::WideString(std::string(count, fill).c_str())); }

    TEST(HttpScript, WhatAScriptSendsIsBoundedAndARefusalQueuesNothing)
    {
        // Each row: a call through the script thunk that must be queued (the honest size at or
        // under a bound) or refused with OutOfMemory with nothing queued (just past it).
        using Args = std::vector<core::Variant>;
        const usize head = runtime::kMaxScriptHttpHeadBytes;
        const usize body = runtime::kMaxScriptHttpBodyBytes;
        const core::Variant none;
        // A URL of exactly n bytes.
        auto url = [](usize n) {
            // The prefix is 9 bytes long and the rest is filled with 'u', so url(20) has eleven of
            // them. A length under 9 would cut the prefix itself.
            std::string text = "http://h/";
            text.resize(n, 'u');
            return core::Variant(core::WideString(text.c_str()));
        };
        struct Case
        {
            const char* what;
            const char* method;
            Args args;
            bool queued;
        };
        // The head bound covers the sum of the texts around the body. In a post, a URL of head -
        // 10 and a type of 10 make exactly head, and a type of 11 is one too many. In a send, 4 +
        // (head - 104) + 100 is again head. The body has a bound of its own.
        const Case cases[] = {
            {"get with a URL at the head bound", "get", {url(head), none}, true},
            {"get with a URL one byte over", "get", {url(head + 1), none}, false},
            {"post whose URL and type fill the head bound", "post", {url(head - 10), Bytes(10, 't'), Bytes(10, 'b'), none}, true},
            {"post whose type is one byte over", "post", {url(head - 10), Bytes(11, 't'), Bytes(10, 'b'), none}, false},
            {"post of a 1 KB body", "post", {url(20), Bytes(10, 't'), Bytes(1000, 'b'), none}, true},
            {"post of a 1 MB body", "post", {url(20), Bytes(10, 't'), Bytes(1000000, 'b'), none}, true},
            {"post of a body at the bound", "post", {url(20), Bytes(10, 't'), Bytes(body, 'b'), none}, true},
            {"post of a body one byte over", "post", {url(20), Bytes(10, 't'), Bytes(body + 1, 'b'), none}, false},
            {"send whose method, URL and headers fill the head bound", "send",
             {Bytes(4, 'P'), url(head - 104), Bytes(100, 'h'), Bytes(10, 'b'), none}, true},
            {"send whose headers are one byte over", "send", {Bytes(4, 'P'), url(head - 104), Bytes(101, 'h'), Bytes(10, 'b'), none}, false},
            {"send of a 16 MB header text", "send", {Bytes(4, 'P'), url(20), Bytes(16u << 20, 'h'), Bytes(10, 'b'), none}, false},
            {"send of a body at the bound", "send", {Bytes(4, 'P'), url(20), Bytes(0, 'h'), Bytes(body, 'b'), none}, true},
            {"send of a 16 MB body", "send", {Bytes(4, 'P'), url(20), Bytes(0, 'h'), Bytes(16u << 20, 'b'), none}, false},
        };
        for (const Case& c : cases)
        {
            // A new run for each row, so ids and the held bytes start from nothing and no row
            // depends on an earlier one.
            RecordedRun run;
            // Makes the factory build the client, so that run.client can be read even in a row
            // that is refused. It takes id 1, which is why a queued row expects id 2.
            ASSERT_NE(runtime::Http::Get("http://h/first", {}), 0) << c.what;
            Args args = c.args;
            const core::Result<core::Variant> result = Method(c.method)->Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
            if (c.queued)
            {
                ASSERT_TRUE(result.HasValue()) << c.what;
                EXPECT_EQ(result.Value().Get<i32>(), 2) << c.what;
                EXPECT_EQ(run.client->sent.size(), 2u) << c.what;
            }
            else
            {
                ASSERT_FALSE(result.HasValue()) << c.what;
                // A size refusal has its own code; InvalidArgument is left for a wrong count or
                // type.
                EXPECT_EQ(result.Error(), core::ErrorCode::OutOfMemory) << c.what;
                // Just the first request is there: the refusal came before anything reached the
                // client.
                EXPECT_EQ(run.client->sent.size(), 1u) << c.what;
            }
        }
    }

    TEST(HttpScript, AScriptHoldsAtMostItsCountOfOpenRequests)
    {
        // 10 and then the whole count are queued; the next is refused with nothing queued until
        // one request is no longer open.
        RecordedRun run;
        std::vector<core::Variant> args = {core::Variant(core::WideString("http://h/")), core::Variant()};
        auto get = [&] { return Method("get")->Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size())); };
        for (u64 i = 0; i < 10; ++i)
            ASSERT_TRUE(get().HasValue()) << i;
        EXPECT_EQ(run.client->sent.size(), 10u);
        for (u64 i = 10; i < runtime::kMaxScriptHttpRequests; ++i)
            ASSERT_TRUE(get().HasValue()) << i;
        EXPECT_EQ(run.client->sent.size(), runtime::kMaxScriptHttpRequests);
        // Several attempts in a row, because a refusal must neither take a place nor free one.
        for (int i = 0; i < 3; ++i)
        {
            const core::Result<core::Variant> refused = get();
            ASSERT_FALSE(refused.HasValue());
            EXPECT_EQ(refused.Error(), core::ErrorCode::OutOfMemory);
        }
        EXPECT_EQ(run.client->sent.size(), runtime::kMaxScriptHttpRequests);
        // One request delivered: room for exactly one more.
        run.client->sent.erase(run.client->sent.begin());
        // The erased entry's completion was never called. Destroying it was enough to free its
        // place.
        EXPECT_TRUE(get().HasValue());
        EXPECT_FALSE(get().HasValue());
        EXPECT_EQ(run.client->sent.size(), runtime::kMaxScriptHttpRequests);
        // C++ callers are not bound.
        EXPECT_NE(runtime::Http::Get("http://h/engine", {}), 0);
        EXPECT_EQ(run.client->sent.size(), runtime::kMaxScriptHttpRequests + 1);
    }

    TEST(HttpScript, TheBytesAScriptsOpenRequestsHoldAreBoundedInAllAndGivenBackWhenTheyEnd)
    {
        // Each row posts bodies of one size until the next would not fit, then a last body that
        // fills the total exactly: one byte more is refused with nothing queued, the exact one is
        // kept, and then even the smallest request is refused. The engine is not bound.
        const usize head = 10; // "http://h/" and the content type "t"
        // The total over all open script requests, apart from the bound on a single body.
        const usize cap = runtime::kMaxScriptHttpHeldBytes;
        // The largest body allowed reaches the total in a few requests; one of 1048576 bytes
        // checks the same sum with another size.
        for (usize body : {runtime::kMaxScriptHttpBodyBytes, usize(1) << 20})
        {
            RecordedRun run;
            const core::Ref<runtime::ScriptHttpLedger>& ledger = run.game.HttpClients().ScriptRequests();
            // Each post is charged its URL, its content type and its body, so head + bytes in all.
            auto post = [&](usize bytes) {
                std::vector<core::Variant> args = {core::Variant(core::WideString("http://h/")), core::Variant(core::WideString("t")),
                                                   Bytes(bytes, 'b'), core::Variant()};
                return Method("post")->Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
            };
            // Whole requests only, since the division rounds down. With a cap of 100 and a body of
            // 30, each costs 40 and 2 fit.
            const usize fits = cap / (head + body);
            for (usize i = 0; i < fits; ++i)
                ASSERT_TRUE(post(body).HasValue()) << body << ", request " << i;
            // What remains after the full requests, less the last one's own head. In the same
            // example 100 - 80 - 10 leaves a body of 10, and 80 + 10 + 10 is exactly 100.
            const usize last = cap - fits * (head + body) - head;
            // The last body has to be allowed on its own, or the refusal would come from the wrong
            // bound. If less than head remained, the subtraction would wrap to a huge number, and
            // this check would stop that too.
            ASSERT_LE(last, runtime::kMaxScriptHttpBodyBytes) << body;
            const core::Result<core::Variant> over = post(last + 1);
            ASSERT_FALSE(over.HasValue()) << body;
            EXPECT_EQ(over.Error(), core::ErrorCode::OutOfMemory) << body;
            EXPECT_EQ(run.client->sent.size(), fits) << body << ": one byte past queues nothing";
            ASSERT_TRUE(post(last).HasValue()) << body << ": at the total";
            EXPECT_EQ(ledger->Bytes(), cap) << body;
            EXPECT_EQ(ledger->Requests(), fits + 1) << body;
            // Even an empty body costs its 10 bytes of URL and content type, and the ledger has
            // none left.
            EXPECT_FALSE(post(0).HasValue()) << body;
            // The other two methods draw on the same total, so a get and a send with no body are
            // refused as well.
            std::vector<core::Variant> get = {core::Variant(core::WideString("http://h/")), core::Variant()};
            EXPECT_FALSE(Method("get")->Invoke(core::ObjectRef(), core::Span<core::Variant>(get.data(), get.size())).HasValue()) << body;
            std::vector<core::Variant> send = {core::Variant(core::WideString("GET")), core::Variant(core::WideString("http://h/")),
                                               Bytes(0, 'h'), Bytes(0, 'b'), core::Variant()};
            EXPECT_FALSE(Method("send")->Invoke(core::ObjectRef(), core::Span<core::Variant>(send.data(), send.size())).HasValue()) << body;
            EXPECT_EQ(run.client->sent.size(), fits + 1) << body;
            EXPECT_NE(runtime::Http::Get("http://h/engine", {}), 0) << body << ": C++ callers are not bound";
            // The engine's request went through without changing the ledger, which still shows
            // just the scripts' bytes.
            EXPECT_EQ(ledger->Bytes(), cap) << body << ": nor counted";
        }
    }

    TEST(HttpScript, ARequestThatEndsGivesItsBytesBackForTheNext)
    {
        // The total is full of four of the largest requests; each way a request ends gives its
        // bytes and its place back, and a request of the same size fits again.
        enum class End
        {
            Answered,
            Failed,
            Cancelled,
            Shutdown,
        };
        const usize body = runtime::kMaxScriptHttpBodyBytes;
        // What one request holds: 10 bytes of URL and content type, plus the body.
        const usize held = 10 + body;
        for (End end : {End::Answered, End::Failed, End::Cancelled, End::Shutdown})
        {
            RecordedRun run;
            std::vector<Call> calls;
            // A reference of its own and not an alias to the slot's, so the ledger can still be
            // read after the slot is reset below.
            const core::Ref<runtime::ScriptHttpLedger> ledger = run.game.HttpClients().ScriptRequests();
            auto post = [&] {
                std::vector<core::Variant> args = {core::Variant(core::WideString("http://h/")), core::Variant(core::WideString("t")),
                                                   Bytes(body, 'b'), core::Variant(Handler(calls), core::TypeInfoOf<script::IScriptDelegate>())};
                return Method("post")->Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
            };
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(post().HasValue()) << int(end) << " " << i;
            // The bytes are what refuses the fifth request here: four of the largest size leave
            // too little room for another.
            ASSERT_FALSE(post().HasValue()) << int(end);
            EXPECT_EQ(ledger->Bytes(), 4 * held);
            web::HttpResponse answer;
            switch (end)
            {
            case End::Answered:
            case End::Failed:
                // An answer has status 200 and no error; a failure has status 0 and a text. The
                // ledger must treat them alike.
                answer.status = end == End::Answered ? 200 : 0;
                answer.error = core::WideString(end == End::Answered ? "" : "refused");
                run.client->sent[0].completion(answer);
                // The stored completion is destroyed after it ran, as the entry leaves the list,
                // so the request is over for the client too.
                run.client->sent.erase(run.client->sent.begin());
                EXPECT_EQ(calls.size(), 1u) << int(end);
                break;
            case End::Cancelled:
            {
                // Makes the client drop the cancelled entry. Without this the completion would
                // stay in the list and the request would still count as open.
                run.client->dropOnCancel = true;
                // The second request and not the first, so giving back does not depend on the
                // order in which requests were made.
                std::vector<core::Variant> id = {core::Variant(i32(run.client->sent[1].id))};
                ASSERT_TRUE(Method("cancel")->Invoke(core::ObjectRef(), core::Span<core::Variant>(id.data(), id.size())).HasValue());
                break;
            }
            case End::Shutdown:
                // Ends all four requests at once without running a completion here by hand. The
                // ledger is read right after, before a new post could hide bytes that were not
                // returned.
                run.game.HttpClients().Reset();
                EXPECT_EQ(ledger->Requests(), 0u);
                EXPECT_EQ(ledger->Bytes(), 0u) << "every dropped request gave its bytes back";
                break;
            }
            // One of the four has ended in the first three cases, and all of them after a reset.
            const u64 open = end == End::Shutdown ? 0 : 3;
            EXPECT_EQ(ledger->Requests(), open) << int(end);
            EXPECT_EQ(ledger->Bytes(), open * held) << int(end);
            ASSERT_TRUE(post().HasValue()) << int(end) << ": the freed room is used again";
            EXPECT_EQ(ledger->Bytes(), (open + 1) * held) << int(end);
            // After a reset just one request is open again, so another would fit and the check for
            // a full ledger does not apply.
            if (end != End::Shutdown)
            {
                EXPECT_FALSE(post().HasValue()) << int(end) << ": and no more";
            }
        }
    }

    TEST(HttpScript, TheEnginesOwnOpenRequestsLeaveTheScriptsTheirCount)
    {
        // The engine holds 100 requests open on the client: a script still opens its whole count.
        RecordedRun run;
        // Sent from C++, so these are open on the client but not in the scripts' ledger.
        for (int i = 0; i < 100; ++i)
            ASSERT_NE(runtime::Http::Get("http://h/engine", {}), 0);
        std::vector<core::Variant> args = {core::Variant(core::WideString("http://h/")), core::Variant()};
        auto get = [&] { return Method("get")->Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size())); };
        for (u64 i = 0; i < runtime::kMaxScriptHttpRequests; ++i)
            ASSERT_TRUE(get().HasValue()) << i;
        EXPECT_FALSE(get().HasValue());
        // The client holds both groups while the ledger, checked next, counts the scripts' alone.
        // The limit therefore cannot be taken from the client's number of open requests.
        EXPECT_EQ(run.client->sent.size(), 100 + runtime::kMaxScriptHttpRequests);
        EXPECT_EQ(run.game.HttpClients().ScriptRequests()->Requests(), runtime::kMaxScriptHttpRequests);
    }

    // Collects the texts that a script context reports, so a test can look for the reason of a
    // failure.
    class Messages final : public script::ScriptDiagnosticSink
    {
    public:
        void Report(const script::ScriptDiagnostic& diagnostic) override
        {
            // Copies the text into a string of its own, so the lines stay readable after the
            // report is over.
            lines.push_back(std::string(diagnostic.message.Data(), diagnostic.message.Size()));
        }
        std::vector<std::string> lines;
    };

    TEST(HttpScript, BothLanguagesReadTheRefusalAndQueueNothing)
    {
        // The same script in each language: a URL filling the head bound is queued, one a byte
        // longer is refused with the cap's message and never reaches the client.
        static_assert(runtime::kMaxScriptHttpHeadBytes == 8192, "the scripts below spell the bound out");
        struct Case
        {
            const char* language;
            const char* name;
            const char* source;
        };
        // The prefix has 9 bytes, and 9 + 8183 is 8192, exactly the bound. The second call in each
        // script adds one 'u' and is over it.
        const Case cases[] = {
            {"luau", "Http.luau",
             "function fetch()\n"
             "    local url = 'http://h/' .. string.rep('u', 8183)\n"
             "    Http.get(url, nil)\n"
             "    Http.get(url .. 'u', nil)\n"
             "end\n"},
            {"angelscript", "Http.as",
             "void fetch()\n"
             "{\n"
             "    string url = \"http://h/\";\n"
             "    for (int i = 0; i < 8183; ++i) url += \"u\";\n"
             "    Http::get(url, null);\n"
             "    Http::get(url + \"u\", null);\n"
             "}\n"},
        };
        for (const Case& c : cases)
        {
            rtti::core::EnsureTypesRegistered();
            runtime::RegisterHttpScriptType();
            script::RegisterLuauBackend();
            script::RegisterAngelScriptBackend();
            runtime::Game game;
            RecordingClient* client = nullptr;
            // Set before the script runs, since its first request is what needs the client. The
            // client's address comes out through the captured pointer.
            game.HttpClients().SetFactory([&client] {
                core::UniquePtr<RecordingClient> made = core::MakeUnique<RecordingClient>(core::DefaultAllocator());
                client = made.Get();
                return core::UniquePtr<web::IHttpClient>(std::move(made));
            });
            script::ScriptContext* context = game.ScriptContext().EnsureBackend(c.language);
            ASSERT_NE(context, nullptr) << c.language;
            Messages messages;
            // Attached before the source is loaded, so a compile error also ends up in the
            // messages that the next check prints.
            context->SetDiagnosticSink(&messages);
            ASSERT_EQ(context->LoadSource(c.source, c.name, {}), core::ErrorCode::Ok)
                << c.language << ": " << (messages.lines.empty() ? "" : messages.lines[0]);
            // The refused call makes the whole function fail, so a script does not carry on as if
            // the request had been sent.
            EXPECT_FALSE(context->CallFunction("fetch", {}).HasValue()) << c.language;
            bool named = false;
            // Searches all lines, because the report may hold other lines or text around the
            // message.
            for (const std::string& line : messages.lines)
                named = named || line.find("'get' refused: it is over its cap") != std::string::npos;
            EXPECT_TRUE(named) << c.language << ": " << (messages.lines.empty() ? "no message" : messages.lines[0]);
            ASSERT_NE(client, nullptr) << c.language;
            // The request made before the failure stays queued; the failing function does not take
            // it back.
            ASSERT_EQ(client->sent.size(), 1u) << c.language;
            EXPECT_EQ(client->sent[0].request.url.Size(), runtime::kMaxScriptHttpHeadBytes) << c.language;
        }
    }

    TEST(HttpScript, BothLanguagesReadTheRefusalAtTheTotalOfOpenBytes)
    {
        // The run's scripts already hold all but 100 bytes: a post of 100 (a 9-byte URL, a 1-byte
        // type, a 90-byte body) is queued, the same post with one body byte more is refused.
        struct Case
        {
            const char* language;
            const char* name;
            const char* source;
        };
        // Each post costs 9 + 1 + its body. With 90 bytes that is 100, just what is left; with 91
        // it would be 101. The first post also has to stay open, or its bytes would be free again
        // for the second.
        const Case cases[] = {
            {"luau", "Total.luau",
             "function fetch()\n"
             "    Http.post('http://h/', 't', string.rep('b', 90), nil)\n"
             "    Http.post('http://h/', 't', string.rep('b', 91), nil)\n"
             "end\n"},
            {"angelscript", "Total.as",
             "void fetch()\n"
             "{\n"
             "    string body = \"\";\n"
             "    for (int i = 0; i < 90; ++i) body += \"b\";\n"
             "    Http::post(\"http://h/\", \"t\", body, null);\n"
             "    Http::post(\"http://h/\", \"t\", body + \"b\", null);\n"
             "}\n"},
        };
        for (const Case& c : cases)
        {
            rtti::core::EnsureTypesRegistered();
            runtime::RegisterHttpScriptType();
            script::RegisterLuauBackend();
            script::RegisterAngelScriptBackend();
            runtime::Game game;
            RecordingClient* client = nullptr;
            game.HttpClients().SetFactory([&client] {
                core::UniquePtr<RecordingClient> made = core::MakeUnique<RecordingClient>(core::DefaultAllocator());
                client = made.Get();
                return core::UniquePtr<web::IHttpClient>(std::move(made));
            });
            const core::Ref<runtime::ScriptHttpLedger>& ledger = game.HttpClients().ScriptRequests();
            const usize taken = runtime::kMaxScriptHttpHeldBytes - 100;
            // Takes the bytes straight from the ledger, under the same two limits the scripts
            // have, so nearly the whole total is used up without sending large bodies.
            ASSERT_TRUE(ledger->TryTake(taken, runtime::kMaxScriptHttpRequests, runtime::kMaxScriptHttpHeldBytes));
            script::ScriptContext* context = game.ScriptContext().EnsureBackend(c.language);
            ASSERT_NE(context, nullptr) << c.language;
            Messages messages;
            context->SetDiagnosticSink(&messages);
            ASSERT_EQ(context->LoadSource(c.source, c.name, {}), core::ErrorCode::Ok)
                << c.language << ": " << (messages.lines.empty() ? "" : messages.lines[0]);
            EXPECT_FALSE(context->CallFunction("fetch", {}).HasValue()) << c.language;
            bool named = false;
            for (const std::string& line : messages.lines)
                named = named || line.find("'post' refused: it is over its cap") != std::string::npos;
            EXPECT_TRUE(named) << c.language << ": " << (messages.lines.empty() ? "no message" : messages.lines[0]);
            ASSERT_NE(client, nullptr) << c.language;
            ASSERT_EQ(client->sent.size(), 1u) << c.language;
            // The body length tells which of the two posts got through: the one of 90 bytes.
            EXPECT_EQ(client->sent[0].request.body.Size(), 90u) << c.language;
            // The test's own share and the 100 bytes of the open post add up to the full total,
            // and the refused post added nothing.
            EXPECT_EQ(ledger->Bytes(), runtime::kMaxScriptHttpHeldBytes) << c.language;
            // This share belongs to no request, so no completion would give it back; the test
            // returns it itself.
            ledger->Give(taken);
        }
    }
} // namespace
