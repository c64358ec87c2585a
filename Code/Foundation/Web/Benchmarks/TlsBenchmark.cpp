// TLS in memory, one thread, no sockets: handshakes a second and bulk MB/s of our streams against
// OpenSSL driven directly through memory BIOs, with the same version, suites, group, ALPN,
// certificate and verification. The two sides alternate in batches within one run, the side that
// starts changing each round; the counters give each side's rate and ours over the direct one.
#include "LocalHttpsServer.h"
#include "TlsBackends.h"

#include "Web/Tls.h"

#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // The suites and groups our providers use, so the direct side does the same work.
    const char kTls12Suites[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
    const char kTls13Suites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
    const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    constexpr usize kChunk = 16384;

    // ---- our side ------------------------------------------------------------------------------

    struct OurPair
    {
        core::UniquePtr<web::TlsStream> client;
        core::UniquePtr<web::TlsStream> server;
    };

    using webtest::Shuttle;

    class Ours
    {
    public:
        Ours(core::UniquePtr<web::TlsBackend> (*make)(core::Allocator*), web::TlsVersion version) : m_backend(make(core::DefaultAllocator()))
        {
            m_client.serverName = core::StringView("localhost");
            m_client.verification = web::TlsVerification::FromPem(webtest::Localhost().certificatePem);
            m_client.alpn.PushBack(core::WideString("http/1.1"));
            m_client.minVersion = version;
            m_client.maxVersion = version;
            m_server = webtest::ServerSettings();
            m_server.minVersion = version;
            m_server.maxVersion = version;
        }

        // One full handshake; the ciphertext bytes it took, 0 when it did not open.
        u64 Handshake(OurPair& pair)
        {
            pair.client = m_backend->CreateClientStream(m_client);
            pair.server = m_backend->CreateServerStream(m_server);
            u64 moved = Shuttle(*pair.client, *pair.server);
            bool open = pair.client->State() == web::TlsState::Open && pair.server->State() == web::TlsState::Open;
            return open ? moved : 0;
        }

        bool IsTls13(const OurPair& pair) const { return pair.client->IsTls13(); }

        // `total` bytes from client to server; what the server read lands in `received` when given.
        u64 Bulk(OurPair& pair, const std::vector<u8>& chunk, usize total, std::vector<u8>* received)
        {
            u64 read = 0;
            core::Array<u8> wire;
            u8 buffer[kChunk];
            for (usize sent = 0; sent < total; sent += chunk.size())
            {
                pair.client->Write(core::Span<const u8>(chunk.data(), chunk.size()));
                wire.Clear();
                pair.client->TakeOutgoing(wire);
                pair.server->Feed(wire.AsSpan());
                for (i32 n = 1; n > 0;)
                {
                    n = pair.server->Read(core::Span<u8>(buffer, sizeof(buffer)));
                    if (n > 0)
                    {
                        read += static_cast<u64>(n);
                        if (received != nullptr)
                            received->insert(received->end(), buffer, buffer + n);
                    }
                }
            }
            return read;
        }

    private:
        core::UniquePtr<web::TlsBackend> m_backend;
        web::TlsClientSettings m_client;
        web::TlsServerSettings m_server;
    };

    // ---- the direct side ---------------------------------------------------------------------

    struct RawSide
    {
        SSL* ssl = nullptr;
        BIO* in = nullptr;  // what the peer sent, read by the library
        BIO* out = nullptr; // what the library writes for the peer
    };

    struct RawPair
    {
        RawSide client;
        RawSide server;
        RawPair() = default;
        RawPair(const RawPair&) = delete;
        RawPair& operator=(const RawPair&) = delete;
        ~RawPair() { Reset(); }
        void Reset()
        {
            SSL_free(client.ssl);
            SSL_free(server.ssl);
            client = RawSide();
            server = RawSide();
        }
    };

    int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outSize, const unsigned char* offered, unsigned int offeredSize, void*)
    {
        unsigned char* chosen = nullptr;
        if (SSL_select_next_proto(&chosen, outSize, kAlpn, sizeof(kAlpn), offered, offeredSize) != OPENSSL_NPN_NEGOTIATED)
            return SSL_TLSEXT_ERR_ALERT_FATAL;
        *out = chosen;
        return SSL_TLSEXT_ERR_OK;
    }

    // Moves what waits in one side's output to the other's input; the count moved.
    u64 Move(RawSide& from, RawSide& to, std::vector<u8>& scratch)
    {
        u64 moved = 0;
        for (;;)
        {
            int n = BIO_read(from.out, scratch.data(), static_cast<int>(scratch.size()));
            if (n <= 0)
                return moved;
            BIO_write(to.in, scratch.data(), n);
            moved += static_cast<u64>(n);
        }
    }

    class Raw
    {
    public:
        explicit Raw(web::TlsVersion version) : m_scratch(1 << 20)
        {
            const int v = version == web::TlsVersion::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
            m_clientContext = SSL_CTX_new(TLS_client_method());
            m_serverContext = SSL_CTX_new(TLS_server_method());
            for (SSL_CTX* context : {m_clientContext, m_serverContext})
            {
                SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
                SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
                SSL_CTX_set_min_proto_version(context, v);
                SSL_CTX_set_max_proto_version(context, v);
                SSL_CTX_set_cipher_list(context, kTls12Suites);
                SSL_CTX_set_ciphersuites(context, kTls13Suites);
                SSL_CTX_set1_groups_list(context, "X25519:P-256:P-384");
            }
            SSL_CTX_set_num_tickets(m_serverContext, 0);
            SSL_CTX_set_alpn_select_cb(m_serverContext, &SelectAlpn, nullptr);
            const core::WideString& certificate = webtest::Localhost().certificatePem;
            const core::WideString& key = webtest::Localhost().privateKeyPem;
            BIO* certificateText = BIO_new_mem_buf(certificate.CStr(), static_cast<int>(certificate.Size()));
            X509* parsed = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr);
            BIO_free(certificateText);
            BIO* keyText = BIO_new_mem_buf(key.CStr(), static_cast<int>(key.Size()));
            EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
            BIO_free(keyText);
            m_ok = parsed != nullptr && privateKey != nullptr && SSL_CTX_use_certificate(m_serverContext, parsed) == 1 &&
                   SSL_CTX_use_PrivateKey(m_serverContext, privateKey) == 1 &&
                   X509_STORE_add_cert(SSL_CTX_get_cert_store(m_clientContext), parsed) == 1;
            SSL_CTX_set_verify(m_clientContext, SSL_VERIFY_PEER, nullptr);
            X509_free(parsed);
            EVP_PKEY_free(privateKey);
        }
        ~Raw()
        {
            SSL_CTX_free(m_clientContext);
            SSL_CTX_free(m_serverContext);
        }
        Raw(const Raw&) = delete;
        Raw& operator=(const Raw&) = delete;

        u64 Handshake(RawPair& pair)
        {
            pair.Reset();
            if (!m_ok)
                return 0;
            Attach(pair.client, m_clientContext);
            Attach(pair.server, m_serverContext);
            SSL_set_connect_state(pair.client.ssl);
            SSL_set_accept_state(pair.server.ssl);
            SSL_set_tlsext_host_name(pair.client.ssl, "localhost");
            SSL_set1_host(pair.client.ssl, "localhost");
            SSL_set_alpn_protos(pair.client.ssl, kAlpn, sizeof(kAlpn));
            u64 moved = 0;
            bool clientDone = false;
            bool serverDone = false;
            for (int round = 0; round < 64 && !(clientDone && serverDone); ++round)
            {
                clientDone = clientDone || SSL_do_handshake(pair.client.ssl) == 1;
                moved += Move(pair.client, pair.server, m_scratch);
                serverDone = serverDone || SSL_do_handshake(pair.server.ssl) == 1;
                moved += Move(pair.server, pair.client, m_scratch);
            }
            ERR_clear_error();
            return clientDone && serverDone ? moved : 0;
        }

        bool IsTls13(const RawPair& pair) const { return SSL_version(pair.client.ssl) == TLS1_3_VERSION; }

        u64 Bulk(RawPair& pair, const std::vector<u8>& chunk, usize total, std::vector<u8>* received)
        {
            u64 read = 0;
            u8 buffer[kChunk];
            for (usize sent = 0; sent < total; sent += chunk.size())
            {
                size_t written = 0;
                SSL_write_ex(pair.client.ssl, chunk.data(), chunk.size(), &written);
                Move(pair.client, pair.server, m_scratch);
                for (size_t n = 0; SSL_read_ex(pair.server.ssl, buffer, sizeof(buffer), &n) == 1;)
                {
                    read += n;
                    if (received != nullptr)
                        received->insert(received->end(), buffer, buffer + n);
                }
            }
            ERR_clear_error();
            return read;
        }

    private:
        static void Attach(RawSide& side, SSL_CTX* context)
        {
            side.ssl = SSL_new(context);
            side.in = BIO_new(BIO_s_mem());
            side.out = BIO_new(BIO_s_mem());
            BIO_set_mem_eof_return(side.in, -1);
            SSL_set_bio(side.ssl, side.in, side.out);
        }

        SSL_CTX* m_clientContext = nullptr;
        SSL_CTX* m_serverContext = nullptr;
        std::vector<u8> m_scratch;
        bool m_ok = false;
    };

    // ---- the paired runs -----------------------------------------------------------------------

    double Seconds(Clock::duration elapsed)
    {
        return std::chrono::duration<double>(elapsed).count();
    }

    void Handshakes(benchmark::State& state, core::UniquePtr<web::TlsBackend> (*make)(core::Allocator*), web::TlsVersion version)
    {
        Ours ours(make, version);
        Raw raw(version);
        OurPair ourPair;
        RawPair rawPair;
        // Once: both sides open with the version asked for.
        const u64 ourBytes = ours.Handshake(ourPair);
        const u64 rawBytes = raw.Handshake(rawPair);
        const bool wants13 = version == web::TlsVersion::Tls13;
        if (ourBytes == 0 || rawBytes == 0 || ours.IsTls13(ourPair) != wants13 || raw.IsTls13(rawPair) != wants13)
        {
            state.SkipWithError("a handshake did not open with the version asked for");
            return;
        }
        constexpr int kBatch = 100;
        double ourTime = 0;
        double rawTime = 0;
        u64 failures = 0;
        int round = 0;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                const bool oursNow = (side == 0) == (round % 2 == 0);
                Clock::time_point start = Clock::now();
                for (int i = 0; i < kBatch; ++i)
                    failures += (oursNow ? ours.Handshake(ourPair) : raw.Handshake(rawPair)) == 0 ? 1 : 0;
                (oursNow ? ourTime : rawTime) += Seconds(Clock::now() - start);
            }
            ++round;
        }
        const double count = static_cast<double>(round) * kBatch;
        state.counters["ours_per_s"] = count / ourTime;
        state.counters["openssl_per_s"] = count / rawTime;
        state.counters["ratio"] = rawTime / ourTime;
        state.counters["ours_bytes"] = static_cast<double>(ourBytes);
        state.counters["openssl_bytes"] = static_cast<double>(rawBytes);
        state.counters["failures"] = static_cast<double>(failures);
    }

    void Bulk(benchmark::State& state, core::UniquePtr<web::TlsBackend> (*make)(core::Allocator*), web::TlsVersion version)
    {
        Ours ours(make, version);
        Raw raw(version);
        OurPair ourPair;
        RawPair rawPair;
        if (ours.Handshake(ourPair) == 0 || raw.Handshake(rawPair) == 0)
        {
            state.SkipWithError("a handshake did not open");
            return;
        }
        std::vector<u8> chunk(kChunk);
        for (usize i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<u8>(i * 131 + 7);
        // Once: both sides deliver exactly the bytes sent.
        std::vector<u8> ourReceived;
        std::vector<u8> rawReceived;
        ours.Bulk(ourPair, chunk, 4 * kChunk, &ourReceived);
        raw.Bulk(rawPair, chunk, 4 * kChunk, &rawReceived);
        std::vector<u8> expected;
        for (int i = 0; i < 4; ++i)
            expected.insert(expected.end(), chunk.begin(), chunk.end());
        if (ourReceived != expected || rawReceived != expected)
        {
            state.SkipWithError("the bytes received differ from the bytes sent");
            return;
        }
        constexpr usize kBatchBytes = 16u << 20;
        double ourTime = 0;
        double rawTime = 0;
        u64 ourBytes = 0;
        u64 rawBytes = 0;
        int round = 0;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                const bool oursNow = (side == 0) == (round % 2 == 0);
                Clock::time_point start = Clock::now();
                if (oursNow)
                    ourBytes += ours.Bulk(ourPair, chunk, kBatchBytes, nullptr);
                else
                    rawBytes += raw.Bulk(rawPair, chunk, kBatchBytes, nullptr);
                (oursNow ? ourTime : rawTime) += Seconds(Clock::now() - start);
            }
            ++round;
        }
        const double ourRate = static_cast<double>(ourBytes) / ourTime / 1e6;
        const double rawRate = static_cast<double>(rawBytes) / rawTime / 1e6;
        state.counters["ours_MB_per_s"] = ourRate;
        state.counters["openssl_MB_per_s"] = rawRate;
        state.counters["ratio"] = ourRate / rawRate;
        state.counters["lost_bytes"] = static_cast<double>(static_cast<u64>(round) * kBatchBytes * 2 - ourBytes - rawBytes);
    }

    void BM_TlsHandshake13OpenSsl(benchmark::State& state) { Handshakes(state, &web::MakeOpenSslBackend, web::TlsVersion::Tls13); }
    void BM_TlsHandshake12OpenSsl(benchmark::State& state) { Handshakes(state, &web::MakeOpenSslBackend, web::TlsVersion::Tls12); }
    void BM_TlsHandshake12MbedTls(benchmark::State& state) { Handshakes(state, &web::MakeMbedTlsBackend, web::TlsVersion::Tls12); }
    void BM_TlsBulk13OpenSsl(benchmark::State& state) { Bulk(state, &web::MakeOpenSslBackend, web::TlsVersion::Tls13); }
    void BM_TlsBulk12OpenSsl(benchmark::State& state) { Bulk(state, &web::MakeOpenSslBackend, web::TlsVersion::Tls12); }
    void BM_TlsBulk12MbedTls(benchmark::State& state) { Bulk(state, &web::MakeMbedTlsBackend, web::TlsVersion::Tls12); }
} // namespace

BENCHMARK(BM_TlsHandshake13OpenSsl)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsHandshake12OpenSsl)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsHandshake12MbedTls)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsBulk13OpenSsl)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsBulk12OpenSsl)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsBulk12MbedTls)->Iterations(4)->Unit(benchmark::kMillisecond);
