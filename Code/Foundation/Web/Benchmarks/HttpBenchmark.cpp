// One GET at a time, each on its own connection, against a server polled on its own thread: ours
// (the threaded client, polled here) against libcurl's easy interface, over http and over https.
// Over https our client runs on OpenSSL, as the game runtime does, and on mbedtls in a row of its
// own; the server caps the version so that both clients speak the same one (TLS 1.3 on OpenSSL,
// 1.2 on mbedtls, which has no 1.3). Each request's body is checked against the one served, on
// both sides, before timing and in it; the two sides alternate request by request (ours, curl,
// ours, ...), the counters giving each side's median and the ratio (above 1: ours is faster).
#include "LocalHttpsServer.h"

#include "Web/HttpClient.h"
#include "Web/HttpServer.h"

#include "BenchmarkSupport/Alternating.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
    const std::string& Kilobyte()
    {
        static const std::string body = [] {
            std::string text(1024, ' ');
            for (usize i = 0; i < text.size(); ++i)
                text[i] = static_cast<char>('a' + (i * 7) % 26);
            return text;
        }();
        return body;
    }

    // The TLS provider of one side, or none for plain http.
    enum class Tls
    {
        None,
        OpenSsl,
        MbedTls,
    };

    core::UniquePtr<web::TlsBackend> MakeTls(Tls tls)
    {
        if (tls == Tls::OpenSsl)
            return web::MakeOpenSslBackend(core::DefaultAllocator());
        if (tls == Tls::MbedTls)
            return web::MakeMbedTlsBackend(core::DefaultAllocator());
        return {};
    }

    // A server of either kind running on its own thread for the whole benchmark; https on OpenSSL,
    // up to `maxVersion`.
    class ServerThread
    {
    public:
        ServerThread(bool secure, web::TlsVersion maxVersion) : m_secure(secure)
        {
            if (secure)
            {
                m_tls = web::MakeOpenSslBackend(core::DefaultAllocator());
                web::TlsServerSettings settings = webtest::ServerSettings();
                settings.maxVersion = maxVersion;
                m_https = std::make_unique<webtest::LocalHttpsServer>(*m_tls, Kilobyte(), std::move(settings));
                m_port = m_https->Port();
            }
            else
            {
                m_http = std::make_unique<web::HttpServer>(core::DefaultAllocator());
                web::HttpServerSettings settings;
                settings.maxConnections = 256;
                m_http->Start(settings);
                m_http->SetOnRequest([](const web::HttpServerRequest&) {
                    web::HttpServerAnswer answer;
                    answer.has = true;
                    answer.response = web::MakeResponse(200, "text/plain",
                                                        core::Span<const u8>(reinterpret_cast<const u8*>(Kilobyte().data()), Kilobyte().size()));
                    return answer;
                });
                m_port = m_http->BoundPort();
            }
            m_thread = std::thread([this] {
                while (!m_stop.load(std::memory_order_relaxed))
                {
                    if (m_secure)
                        m_https->Poll();
                    else
                        m_http->Poll();
                    std::this_thread::yield();
                }
            });
        }
        ~ServerThread()
        {
            m_stop = true;
            m_thread.join();
        }
        std::string Url() const { return std::string(m_secure ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(m_port) + "/kb"; }

    private:
        bool m_secure;
        core::UniquePtr<web::TlsBackend> m_tls;
        std::unique_ptr<webtest::LocalHttpsServer> m_https;
        std::unique_ptr<web::HttpServer> m_http;
        u16 m_port = 0;
        std::atomic<bool> m_stop{false};
        std::thread m_thread;
    };

    // Our client on the given provider; each Get is one request on a fresh connection.
    class OurClient
    {
    public:
        explicit OurClient(Tls tls)
            : m_tls(MakeTls(tls)),
              m_client(web::MakeHttpClient(core::DefaultAllocator(), m_tls.Get(), web::TlsVerification::FromPem(webtest::Localhost().certificatePem)))
        {
        }
        // The body of a 200 answer; empty for anything else.
        std::string Get(const std::string& url)
        {
            bool done = false;
            std::string body;
            m_client->Send(web::MakeGetRequest(url.c_str()), [&](const web::HttpResponse& response) {
                if (response.Ok() && response.status == 200)
                    body.assign(reinterpret_cast<const char*>(response.body.Data()), response.body.Size());
                done = true;
            });
            while (!done)
            {
                m_client->Poll();
                std::this_thread::yield();
            }
            return body;
        }

    private:
        core::UniquePtr<web::TlsBackend> m_tls;
        core::UniquePtr<web::IHttpClient> m_client;
    };

    size_t Keep(char* data, size_t size, size_t count, void* body)
    {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    }

    // libcurl's easy interface, one handle a request: no connection reuse, no session cache.
    class CurlClient
    {
    public:
        explicit CurlClient(web::TlsVersion maxVersion) : m_maxVersion(maxVersion) {}
        // The body of a 200 answer; empty for anything else.
        std::string Get(const std::string& url)
        {
            const std::string& pem = webtest::Localhost().certificatePem.CStr();
            CURL* easy = curl_easy_init();
            std::string body;
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Keep);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
            if (url.rfind("https:", 0) == 0)
            {
                curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
                curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
                const long max = m_maxVersion == web::TlsVersion::Tls13 ? CURL_SSLVERSION_MAX_TLSv1_3 : CURL_SSLVERSION_MAX_TLSv1_2;
                curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | max);
                curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
            }
            long status = 0;
            const CURLcode code = curl_easy_perform(easy);
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_cleanup(easy);
            return code == CURLE_OK && status == 200 ? body : std::string();
        }

    private:
        web::TlsVersion m_maxVersion;
    };

    void Requests(benchmark::State& state, Tls tls)
    {
        const web::TlsVersion version = tls == Tls::MbedTls ? web::TlsVersion::Tls12 : web::TlsVersion::Tls13;
        ServerThread server(tls != Tls::None, version);
        OurClient ours(tls);
        CurlClient curl(version);
        const std::string url = server.Url();
        // Once: both clients receive the body served.
        if (ours.Get(url) != Kilobyte() || curl.Get(url) != Kilobyte())
        {
            state.SkipWithError("a client did not receive the body served");
            return;
        }
        u64 failures = 0;
        bench::Alternating times;
        for (auto _ : state)
            times.Turn([&] { failures += ours.Get(url) == Kilobyte() ? 0 : 1; }, [&] { failures += curl.Get(url) == Kilobyte() ? 0 : 1; });
        if (failures != 0)
        {
            state.SkipWithError("a request did not bring back the body served");
            return;
        }
        times.Report(state);
        state.SetItemsProcessed(state.iterations());
    }

    void HttpPaired(benchmark::State& state) { Requests(state, Tls::None); }
    void HttpsOpenSslPaired(benchmark::State& state) { Requests(state, Tls::OpenSsl); }
    void HttpsMbedTlsPaired(benchmark::State& state) { Requests(state, Tls::MbedTls); }

    [[maybe_unused]] const bool kCurlStarted = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
} // namespace

BENCHMARK(HttpPaired)->UseRealTime()->MinTime(1.0);
BENCHMARK(HttpsOpenSslPaired)->UseRealTime()->MinTime(1.0);
BENCHMARK(HttpsMbedTlsPaired)->UseRealTime()->MinTime(1.0);
