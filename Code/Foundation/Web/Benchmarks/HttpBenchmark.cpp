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
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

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

    // libcurl's easy interface on one handle kept for the whole benchmark, as our client keeps its
    // TLS configuration: a fresh connection a request (no reuse, no session cache), but the parsed
    // CA store stays cached in the handle. libcurl caches it only when it was read from a file and
    // no CA directory is set, so the certificate goes to a file of its own. libcurl builds a new
    // OpenSSL context for every connection, which picks up the host's default groups and suites
    // (a host may put P-384 first); it is given the same lists as our provider, so that both sides
    // do the same key exchange, and the group it settled is recorded to be checked.
    class CurlClient
    {
    public:
        explicit CurlClient(web::TlsVersion maxVersion) : m_easy(curl_easy_init())
        {
            curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Keep);
            curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
            curl_easy_setopt(m_easy, CURLOPT_FRESH_CONNECT, 1L);
            const long max = maxVersion == web::TlsVersion::Tls13 ? CURL_SSLVERSION_MAX_TLSv1_3 : CURL_SSLVERSION_MAX_TLSv1_2;
            curl_easy_setopt(m_easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | max);
            curl_easy_setopt(m_easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
            curl_easy_setopt(m_easy, CURLOPT_CA_CACHE_TIMEOUT, -1L);
            curl_easy_setopt(m_easy, CURLOPT_CAPATH, nullptr);
            curl_easy_setopt(m_easy, CURLOPT_SSL_EC_CURVES, "X25519:P-256:P-384");
            curl_easy_setopt(m_easy, CURLOPT_TLS13_CIPHERS, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
            curl_easy_setopt(m_easy, CURLOPT_SSL_CIPHER_LIST,
                             "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                             "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
            curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_FUNCTION, &WatchGroup);
            curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_DATA, &m_group);
            char path[] = "/tmp/http-benchmark-ca-XXXXXX";
            const int fd = mkstemp(path);
            if (fd >= 0)
            {
                const std::string& pem = webtest::Localhost().certificatePem.CStr();
                const bool written = write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
                close(fd);
                m_caFile = path;
                if (written)
                    curl_easy_setopt(m_easy, CURLOPT_CAINFO, m_caFile.c_str());
            }
        }
        ~CurlClient()
        {
            curl_easy_cleanup(m_easy);
            if (!m_caFile.empty())
                std::remove(m_caFile.c_str());
        }
        CurlClient(const CurlClient&) = delete;
        CurlClient& operator=(const CurlClient&) = delete;

        // The body of a 200 answer; empty for anything else.
        std::string Get(const std::string& url)
        {
            std::string body;
            m_group = NID_undef;
            curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, &body);
            long status = 0;
            const CURLcode code = curl_easy_perform(m_easy);
            curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
            return code == CURLE_OK && status == 200 ? body : std::string();
        }

        // The key-exchange group of the last https request (an OpenSSL NID), NID_undef before one.
        int Group() const { return m_group; }

    private:
        static void Record(int, int, int, const void*, size_t, SSL* ssl, void* group)
        {
            const int settled = SSL_get_negotiated_group(ssl);
            if (settled != 0)
                *static_cast<int*>(group) = settled;
        }
        static CURLcode WatchGroup(CURL*, void* context, void* group)
        {
            SSL_CTX_set_msg_callback(static_cast<SSL_CTX*>(context), &Record);
            SSL_CTX_set_msg_callback_arg(static_cast<SSL_CTX*>(context), group);
            return CURLE_OK;
        }

        CURL* m_easy;
        std::string m_caFile;
        int m_group = NID_undef;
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
        // Our provider offers X25519 first and the server prefers it: libcurl must settle it too.
        if (tls != Tls::None && curl.Group() != NID_X25519)
        {
            state.SkipWithError("libcurl settled another key-exchange group than ours");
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
