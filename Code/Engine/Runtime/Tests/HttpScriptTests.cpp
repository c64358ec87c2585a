#include "Runtime/Http.h"

#include "Core/Platform/Platform.h"
#include "LocalHttpsServer.h"
#include "RunScope.h"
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
        i32 status = -1;
        std::string body;
        std::string error;
    };

    class RecordingHandler final : public script::IScriptDelegate
    {
    public:
        explicit RecordingHandler(std::vector<Call>* calls) : m_calls(calls) {}
        core::Result<core::Variant> Invoke(core::Span<core::Variant> args) override
        {
            Call call;
            if (args.Size() == 3 && args[0].Is<i32>() && args[1].Is<core::WideString>() && args[2].Is<core::WideString>())
            {
                call.status = args[0].Get<i32>();
                const core::WideString& body = args[1].Get<core::WideString>();
                call.body.assign(body.View().Data(), body.Size());
                call.error = args[2].Get<core::WideString>().CStr();
            }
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
        struct Sent
        {
            web::HttpRequest request;
            web::HttpCompletion completion;
            u64 id = 0;
        };

        u64 Send(web::HttpRequest&& request, web::HttpCompletion&& onComplete) override
        {
            sent.push_back({std::move(request), std::move(onComplete), ++m_lastId});
            return m_lastId;
        }
        void Cancel(u64 id) override { cancelled.push_back(id); }
        void Poll() override {}
        u64 ActiveCount() override { return sent.size(); }

        std::vector<Sent> sent;
        std::vector<u64> cancelled;

    private:
        u64 m_lastId = 0;
    };

    core::Ref<script::IScriptDelegate> Handler(std::vector<Call>& calls)
    {
        return core::Ref<script::IScriptDelegate>(core::MakeRef<RecordingHandler>(core::DefaultAllocator(), &calls));
    }

    const core::MethodInfo* Method(const char* name)
    {
        runtime::RegisterHttpScriptType();
        const core::TypeInfo* type = core::TypeInfoOf<runtime::Http>();
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0)
                return &type->methods[i];
        }
        ADD_FAILURE() << name;
        return nullptr;
    }

    // A game whose HTTP client is a RecordingClient, made current for the test's scope.
    struct RecordedRun
    {
        runtime::Game game;
        RecordingClient* client = nullptr;
        runtimetest::RunScope scope{game};

        RecordedRun()
        {
            game.HttpClients().SetFactory([this] {
                core::UniquePtr<RecordingClient> made = core::MakeUnique<RecordingClient>(core::DefaultAllocator());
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
        EXPECT_EQ(runtime::Http::Get("http://127.0.0.1:1/", Handler(calls)), 0);
        EXPECT_EQ(runtime::Http::Post("http://127.0.0.1:1/", "text/plain", "x", Handler(calls)), 0);
        runtime::Http::Cancel(1);
        // A run whose slot has no factory reaches no client either.
        runtime::Game game;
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
        core::Variant handler(Handler(calls), core::TypeInfoOf<script::IScriptDelegate>());
        core::Variant number(i32(5));
        struct Case
        {
            const char* method;
            std::vector<core::Variant> args;
            bool ok;
        };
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
            std::vector<core::Variant> args = c.args;
            core::Result<core::Variant> result =
                Method(c.method)->Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
            if (c.ok)
            {
                ASSERT_TRUE(result.HasValue()) << c.method << " " << c.args.size();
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
        EXPECT_EQ(runtime::Http::Post("http://h/p", "", "body bytes", {}), 2);
        EXPECT_EQ(runtime::Http::Send("PATCH", "http://h/s", "X-A: 1\r\nX-B:2\n\nno colon", "patched", {}), 3);
        ASSERT_EQ(run.client->sent.size(), 3u);
        const web::HttpRequest& get = run.client->sent[0].request;
        EXPECT_STREQ(get.method.CStr(), "GET");
        EXPECT_STREQ(get.url.CStr(), "http://h/a");
        EXPECT_TRUE(get.headers.IsEmpty());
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
            EXPECT_EQ(handler->RefCount(), 2);
        }
        ASSERT_EQ(id, 1);
        EXPECT_EQ(runtime::Http::Get("http://h/none", {}), 2);
        web::HttpResponse answer;
        answer.status = 404;
        const char page[] = {'n', 'o', '\0', 'p', 'e'};
        for (char ch : page)
            answer.body.PushBack(static_cast<u8>(ch));
        run.client->sent[0].completion(answer);
        run.client->sent[1].completion(answer);
        web::HttpResponse failed;
        failed.error = core::StringView("timed out after 30 s");
        run.client->sent[0].completion(failed);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].status, 404);
        EXPECT_EQ(calls[0].body, std::string(page, sizeof(page)));
        EXPECT_EQ(calls[0].error, "");
        EXPECT_EQ(calls[1].status, 0);
        EXPECT_EQ(calls[1].body, "");
        EXPECT_EQ(calls[1].error, "timed out after 30 s");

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
        ASSERT_TRUE(server.Start(web::HttpServerSettings()));
        server.SetOnRequest([](const web::HttpServerRequest& request) {
            web::HttpServerAnswer answer;
            answer.has = true;
            const std::string page = "nothing at " + std::string(request.target.CStr());
            answer.response = web::MakeResponse(404, "text/plain", core::Span<const u8>(reinterpret_cast<const u8*>(page.data()), page.size()));
            return answer;
        });
        runtime::Game game;
        runtimetest::RunScope scope(game);
        ASSERT_NE(game.Tls(), nullptr);
        webtest::LocalHttpsServer https(*game.Tls());
        std::vector<Call> calls;
        const std::string plain = "http://127.0.0.1:" + std::to_string(server.BoundPort()) + "/missing";
        const std::string secure = "https://localhost:" + std::to_string(https.Port()) + "/hello";
        EXPECT_EQ(runtime::Http::Get(plain.c_str(), Handler(calls)), 1);
        EXPECT_EQ(runtime::Http::Get(secure.c_str(), Handler(calls)), 2);
        for (int pass = 0; pass < 20000 && calls.size() < 2; ++pass)
        {
            server.Poll();
            https.Poll();
            game.HttpClients().Update();
            platform::Sleep(1);
        }
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].status, 404);
        EXPECT_EQ(calls[0].body, "nothing at /missing");
        EXPECT_EQ(calls[0].error, "");
        EXPECT_EQ(calls[1].status, 0);
        EXPECT_EQ(calls[1].body, "");
        EXPECT_EQ(calls[1].error.rfind("the server's certificate was refused: ", 0), 0u) << calls[1].error;
    }
} // namespace
