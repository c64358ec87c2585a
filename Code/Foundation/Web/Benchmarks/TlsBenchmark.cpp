// TLS in memory, one thread, no sockets: handshakes a second and bulk MB/s of our streams against
// OpenSSL driven directly through memory BIOs, with the same version, suites, group, ALPN,
// certificate and verification. Once before timing, both sides must agree on the version, the
// suite and key-exchange group the server chose (read from its first flight, which is in the
// clear) and, on OpenSSL, the handshake's ciphertext bytes; bulk data must arrive intact. The two sides
// alternate in batches within one run, the side that starts changing each round; the counters
// give each side's rate and the ratio (above 1: ours is faster).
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
#include <cstdio>
#include <cstring>
#include <optional>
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

    // What a handshake settled, as seen on the wire: equal on both sides when they did the same work.
    struct HandshakeFacts
    {
        u64 bytes = 0; // ciphertext both ways
        bool tls13 = false;
        u16 suite = 0; // the cipher suite the server chose
        u16 group = 0; // the key-exchange group the server chose
    };

    // Whether two handshakes did the same work: the same version, suite and group, and, between two
    // OpenSSL pairs, the same bytes but for the server's ECDSA signature, whose DER length varies by
    // a byte or two from one handshake to the next. An mbedtls pair says hello with other extensions
    // and is held to the version, suite and group alone.
    bool SameWork(const HandshakeFacts& ours, const HandshakeFacts& theirs, bool sameLibrary)
    {
        constexpr u64 kSignatureSlack = 3;
        const u64 apart = ours.bytes > theirs.bytes ? ours.bytes - theirs.bytes : theirs.bytes - ours.bytes;
        return ours.tls13 == theirs.tls13 && ours.suite == theirs.suite && ours.group == theirs.group &&
               (!sameLibrary || apart <= kSignatureSlack);
    }

    u32 BigEndian(const std::vector<u8>& bytes, usize at, usize size)
    {
        u32 value = 0;
        for (usize i = 0; i < size; ++i)
            value = value << 8 | bytes[at + i];
        return value;
    }

    // The suite and group of the server's first flight (its handshake records up to the first
    // record of another kind): the ServerHello's suite, and the group of its key share (TLS 1.3) or
    // of its ServerKeyExchange (TLS 1.2). False when the flight does not hold them.
    bool ReadServerChoice(const std::vector<u8>& wire, HandshakeFacts& facts)
    {
        std::vector<u8> messages;
        for (usize at = 0; at + 5 <= wire.size() && wire[at] == 22;)
        {
            const usize length = BigEndian(wire, at + 3, 2);
            if (at + 5 + length > wire.size())
                return false;
            messages.insert(messages.end(), wire.begin() + static_cast<std::ptrdiff_t>(at + 5),
                            wire.begin() + static_cast<std::ptrdiff_t>(at + 5 + length));
            at += 5 + length;
        }
        for (usize at = 0; at + 4 <= messages.size();)
        {
            const u8 type = messages[at];
            const usize length = BigEndian(messages, at + 1, 3);
            const usize body = at + 4;
            if (body + length > messages.size())
                return false;
            if (type == 2 && length >= 38)
            {
                // version, random, session id, suite, compression, extensions
                usize p = body + 34;
                p += 1 + messages[p];
                if (p + 3 > body + length)
                    return false;
                facts.suite = static_cast<u16>(BigEndian(messages, p, 2));
                p += 3;
                const usize end = p + 2 <= body + length ? p + 2 + BigEndian(messages, p, 2) : p;
                for (p += 2; p + 4 <= end && end <= body + length;)
                {
                    const u32 extension = BigEndian(messages, p, 2);
                    const usize size = BigEndian(messages, p + 2, 2);
                    if (extension == 51 && size >= 2) // key_share
                        facts.group = static_cast<u16>(BigEndian(messages, p + 4, 2));
                    p += 4 + size;
                }
            }
            else if (type == 12 && length >= 3 && messages[body] == 3) // named_curve
                facts.group = static_cast<u16>(BigEndian(messages, body + 1, 2));
            at = body + length;
        }
        return facts.suite != 0 && facts.group != 0;
    }

    std::string Describe(const HandshakeFacts& facts)
    {
        char text[128];
        std::snprintf(text, sizeof(text), "TLS 1.%d, suite 0x%04x, group 0x%04x, %llu bytes", facts.tls13 ? 3 : 2, facts.suite,
                      facts.group, static_cast<unsigned long long>(facts.bytes));
        return text;
    }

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

        // One full handshake; the ciphertext bytes it took, 0 when it did not open. What the server
        // sent lands in `fromServer` when given.
        u64 Handshake(OurPair& pair, std::vector<u8>* fromServer = nullptr)
        {
            pair.client = m_backend->CreateClientStream(m_client);
            pair.server = m_backend->CreateServerStream(m_server);
            u64 moved = Shuttle(*pair.client, *pair.server, fromServer);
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

    // Moves what waits in one side's output to the other's input (and to `copy` when given); the
    // count moved.
    u64 Move(RawSide& from, RawSide& to, std::vector<u8>& scratch, std::vector<u8>* copy = nullptr)
    {
        u64 moved = 0;
        for (;;)
        {
            int n = BIO_read(from.out, scratch.data(), static_cast<int>(scratch.size()));
            if (n <= 0)
                return moved;
            BIO_write(to.in, scratch.data(), n);
            if (copy != nullptr)
                copy->insert(copy->end(), scratch.data(), scratch.data() + n);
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

        u64 Handshake(RawPair& pair, std::vector<u8>* fromServer = nullptr)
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
                moved += Move(pair.server, pair.client, m_scratch, fromServer);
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

    // One handshake of either side with what it settled, or nothing when it did not open or its
    // server's first flight does not name a suite and group.
    template <class Side, class Pair>
    std::optional<HandshakeFacts> Settled(Side& side, Pair& pair)
    {
        std::vector<u8> fromServer;
        HandshakeFacts facts;
        facts.bytes = side.Handshake(pair, &fromServer);
        if (facts.bytes == 0)
            return std::nullopt;
        facts.tls13 = side.IsTls13(pair);
        if (!ReadServerChoice(fromServer, facts))
            return std::nullopt;
        return facts;
    }

    void Handshakes(benchmark::State& state, core::UniquePtr<web::TlsBackend> (*make)(core::Allocator*), web::TlsVersion version)
    {
        Ours ours(make, version);
        Raw raw(version);
        OurPair ourPair;
        RawPair rawPair;
        // Once: both sides open with the version asked for, the same suite and group, and the same
        // ciphertext bytes.
        const std::optional<HandshakeFacts> ourFacts = Settled(ours, ourPair);
        const std::optional<HandshakeFacts> rawFacts = Settled(raw, rawPair);
        const bool wants13 = version == web::TlsVersion::Tls13;
        const bool sameLibrary = make == &web::MakeOpenSslBackend;
        if (!ourFacts || !rawFacts || ourFacts->tls13 != wants13 || !SameWork(*ourFacts, *rawFacts, sameLibrary))
        {
            const std::string error = "the handshakes differ: ours " + (ourFacts ? Describe(*ourFacts) : std::string("did not open")) +
                                      ", OpenSSL " + (rawFacts ? Describe(*rawFacts) : std::string("did not open"));
            state.SkipWithError(error.c_str());
            return;
        }
        const u64 ourBytes = ourFacts->bytes;
        const u64 rawBytes = rawFacts->bytes;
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
        const std::optional<HandshakeFacts> ourFacts = Settled(ours, ourPair);
        const std::optional<HandshakeFacts> rawFacts = Settled(raw, rawPair);
        if (!ourFacts || !rawFacts || !SameWork(*ourFacts, *rawFacts, false))
        {
            const std::string error = "the connections differ: ours " + (ourFacts ? Describe(*ourFacts) : std::string("did not open")) +
                                      ", OpenSSL " + (rawFacts ? Describe(*rawFacts) : std::string("did not open"));
            state.SkipWithError(error.c_str());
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

    void TlsHandshake13OpenSslPaired(benchmark::State& state) { Handshakes(state, &web::MakeOpenSslBackend, web::TlsVersion::Tls13); }
    void TlsHandshake12OpenSslPaired(benchmark::State& state) { Handshakes(state, &web::MakeOpenSslBackend, web::TlsVersion::Tls12); }
    void TlsHandshake12MbedTlsPaired(benchmark::State& state) { Handshakes(state, &web::MakeMbedTlsBackend, web::TlsVersion::Tls12); }
    void TlsBulk13OpenSslPaired(benchmark::State& state) { Bulk(state, &web::MakeOpenSslBackend, web::TlsVersion::Tls13); }
    void TlsBulk12OpenSslPaired(benchmark::State& state) { Bulk(state, &web::MakeOpenSslBackend, web::TlsVersion::Tls12); }
    void TlsBulk12MbedTlsPaired(benchmark::State& state) { Bulk(state, &web::MakeMbedTlsBackend, web::TlsVersion::Tls12); }
} // namespace

BENCHMARK(TlsHandshake13OpenSslPaired)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(TlsHandshake12OpenSslPaired)->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(TlsHandshake12MbedTlsPaired)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(TlsBulk13OpenSslPaired)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(TlsBulk12OpenSslPaired)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(TlsBulk12MbedTlsPaired)->Iterations(4)->Unit(benchmark::kMillisecond);
