// Requests per second of one GET at a time, each on its own connection, against a server polled
// on its own thread: ours (the threaded client, polled here) and libcurl's easy interface.
#include "LocalHttpsServer.h"

#include "Web/HttpClient.h"
#include "Web/HttpServer.h"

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
        static const std::string body(1024, 'k');
        return body;
    }

    // A server of either kind running on its own thread for the whole benchmark.
    class ServerThread
    {
    public:
        explicit ServerThread(bool secure) : m_secure(secure)
        {
            if (secure)
            {
                m_tls = web::MakeMbedTlsBackend(core::DefaultAllocator());
                m_https = std::make_unique<webtest::LocalHttpsServer>(*m_tls, Kilobyte());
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

    void Ours(benchmark::State& state, bool secure)
    {
        ServerThread server(secure);
        core::UniquePtr<web::TlsBackend> tls = web::MakeMbedTlsBackend(core::DefaultAllocator());
        core::UniquePtr<web::IHttpClient> client =
            web::MakeHttpClient(core::DefaultAllocator(), tls.Get(), web::TlsVerification::FromPem(webtest::Localhost().certificatePem));
        const std::string url = server.Url();
        u64 failures = 0;
        for (auto _ : state)
        {
            bool done = false;
            client->Send(web::MakeGetRequest(url.c_str()), [&](const web::HttpResponse& response) {
                failures += response.Ok() && response.status == 200 && response.body.Size() == 1024 ? 0 : 1;
                done = true;
            });
            while (!done)
            {
                client->Poll();
                std::this_thread::yield();
            }
        }
        state.counters["failures"] = static_cast<double>(failures);
        state.SetItemsProcessed(state.iterations());
    }

    size_t Discard(char*, size_t size, size_t count, void* received)
    {
        *static_cast<size_t*>(received) += size * count;
        return size * count;
    }

    void Curl(benchmark::State& state, bool secure)
    {
        ServerThread server(secure);
        const std::string url = server.Url();
        const std::string& pem = webtest::Localhost().certificatePem.CStr();
        u64 failures = 0;
        for (auto _ : state)
        {
            CURL* easy = curl_easy_init();
            size_t received = 0;
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
            curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
            if (secure)
            {
                curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
                curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
                curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
                curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
            }
            long status = 0;
            const CURLcode code = curl_easy_perform(easy);
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            failures += code == CURLE_OK && status == 200 && received == 1024 ? 0 : 1;
            curl_easy_cleanup(easy);
        }
        state.counters["failures"] = static_cast<double>(failures);
        state.SetItemsProcessed(state.iterations());
    }

    void BM_HttpOurs(benchmark::State& state) { Ours(state, false); }
    void BM_HttpCurl(benchmark::State& state) { Curl(state, false); }
    void BM_HttpsOurs(benchmark::State& state) { Ours(state, true); }
    void BM_HttpsCurl(benchmark::State& state) { Curl(state, true); }

    [[maybe_unused]] const bool kCurlStarted = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
} // namespace

BENCHMARK(BM_HttpOurs)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HttpCurl)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HttpsOurs)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HttpsCurl)->UseRealTime()->MinTime(1.0);
