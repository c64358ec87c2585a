/*
 * Runs TLS 1.2 sessions over Mbed TLS without touching a socket: encrypted bytes pass through the
 * buffers of detail::BufferedTlsStream, which the library reaches by two callbacks. The backend
 * makes a stream and calls its client or server set-up, which fills the configuration and then
 * binds a context to it; the handshake advances step by step until the stream opens or fails.
 * Streams draw on one process-wide random generator, and clients that check against the system's
 * roots share a parsed set of them. The remaining functions hand those roots to callers and make
 * self-signed certificates with the same generator.
 */
#include "Web/Tls.h"

#include "TlsStreamBase.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <mbedtls/x509_csr.h>

#include "Core/Platform/Platform.h"
#include "Core/Threading/Thread.h"
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace web
{
    namespace
    {
        // One generator for every configuration: mbedtls locks it itself.
        struct CryptoStart
        {
            // The generator keeps a pointer to this context and returns to it whenever it reseeds,
            // so the two have to live equally long.
            mbedtls_entropy_context entropy;
            mbedtls_ctr_drbg_context drbg;
            bool ok = false;

            CryptoStart()
            {
                mbedtls_entropy_init(&entropy);
                mbedtls_ctr_drbg_init(&drbg);
                static const unsigned char kPersonal[] = "engine web tls";
                // The personalisation text is passed without its terminating zero. ok stays false
                // if no entropy could be gathered, and code that needs the generator asks
                // StartCrypto first.
                ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPersonal, sizeof(kPersonal) - 1) == 0;
            }
        };

        CryptoStart& Crypto()
        {
            // The language runs this initialisation once, even when several threads arrive
            // together. A failed seeding is not tried again: ok then stays false until the process
            // ends.
            static CryptoStart start;
            return start;
        }

        core::WideString ErrorText(int code)
        {
            // Zeroed, so the text is terminated even if nothing is written to it.
            char buffer[200] = {};
            mbedtls_strerror(code, buffer, sizeof(buffer));
            return core::WideString(buffer);
        }

        // Curves offered in order: X25519 first, as most servers answer it fastest.
        const mbedtls_ecp_group_id kCurves[] = {MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1, MBEDTLS_ECP_DP_SECP384R1,
                                                MBEDTLS_ECP_DP_NONE};

        // The only suites either side agrees to: forward-secret key exchange and an AEAD cipher.
        // Static-RSA, finite-field DHE, CBC and CCM-8 suites stay out whatever the peer offers.
        const int kCipherSuites[] = {MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
                                     MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
                                     MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
                                     MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
                                     MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
                                     MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
                                     0};

        // The system's roots, read and parsed once per process and shared read-only.
        struct SystemRoots
        {
            // Chain head, held by value. With nothing parsed its raw.len is 0, which is how the
            // counting loops tell an empty chain from one certificate.
            mbedtls_x509_crt chain;
            usize count = 0;
            // The bundle's text is kept beside the parsed chain because LoadSystemRootCertificates
            // hands out the text.
            core::WideString pem;
            core::WideString info;

            SystemRoots()
            {
                mbedtls_x509_crt_init(&chain);
                const char* named = std::getenv("SSL_CERT_FILE");
                // An SSL_CERT_FILE that is set but empty counts as not set.
                const char* path = (named != nullptr && named[0] != '\0') ? named : "/etc/ssl/certs/ca-certificates.crt";
                std::FILE* file = std::fopen(path, "rb");
                if (file == nullptr)
                {
                    // count stays 0 here, and that is what users of the roots test; info only
                    // supplies the wording of their message.
                    info = core::StringView("the system CA bundle did not open");
                    return;
                }
                char buffer[16384];
                for (;;)
                {
                    usize n = std::fread(buffer, 1, sizeof(buffer), file);
                    if (n == 0)
                        break;
                    pem.Append(buffer, n);
                }
                std::fclose(file);
                // For PEM input the library wants the terminating zero included in the length,
                // hence the + 1. The result is not used: a bundle may hold some certificates that
                // the library cannot read, so what counts is how many reached the chain.
                mbedtls_x509_crt_parse(&chain, reinterpret_cast<const unsigned char*>(pem.CStr()), pem.Size() + 1);
                for (const mbedtls_x509_crt* c = &chain; c != nullptr && c->raw.len > 0; c = c->next)
                    ++count;
                info = core::WideString::Format("the system CA bundle ({} certificates)", static_cast<u64>(count));
            }
            ~SystemRoots() { mbedtls_x509_crt_free(&chain); }
            SystemRoots(const SystemRoots&) = delete;
            SystemRoots& operator=(const SystemRoots&) = delete;
        };

        // The roots for the current environment: read again after the environment cache is reset
        // (tests that point SSL_CERT_FILE elsewhere). Earlier sets stay alive to the end of the
        // process, since configurations made from them may still refer to their chains.
        SystemRoots& Roots()
        {
            struct Sets
            {
                core::Mutex mutex;
                SystemRoots* current = nullptr;
                u32 generation = 0;
                // Holds pointers rather than the sets themselves, so that growing the vector does
                // not move a chain that a configuration points to.
                std::vector<std::unique_ptr<SystemRoots>> kept;
            };
            static Sets sets;
            u32 generation = platform::EnvironmentCacheGeneration();
            // The lock is held while the bundle is read, so threads that arrive together wait for
            // one load and do not each parse the file.
            sets.mutex.Lock();
            if (sets.current == nullptr || sets.generation != generation)
            {
                sets.kept.push_back(std::make_unique<SystemRoots>());
                sets.current = sets.kept.back().get();
                sets.generation = generation;
            }
            SystemRoots* roots = sets.current;
            sets.mutex.Unlock();
            return *roots;
        }

        usize CountCertificates(const mbedtls_x509_crt& chain)
        {
            usize count = 0;
            for (const mbedtls_x509_crt* c = &chain; c != nullptr && c->raw.len > 0; c = c->next)
                ++count;
            return count;
        }

        // What the first handshake record shows of a client's hello: whether every suite it offers
        // (signalling values aside) is a TLS 1.3 one. Unknown until the whole record is in.
        enum class HelloSuites : u8
        {
            Unknown = 0,
            Tls13Only = 1,
            Other = 2,
        };

        // Parses by hand just far enough to reach the suite list. It only serves the wording of an
        // error; the library still makes its own decision about the hello. Each length read from
        // the bytes is checked against the end of the record before anything behind it is read.
        HelloSuites ReadHelloSuites(core::Span<const u8> bytes)
        {
            if (bytes.Size() < 5)
                return HelloSuites::Unknown;
            if (bytes[0] != 22)
                return HelloSuites::Other;
            // The record header takes 5 bytes, the last two being the length of what follows: 0x02
            // 0x00 gives 512, so the record ends at 517.
            const usize end = 5 + ((static_cast<usize>(bytes[3]) << 8) | bytes[4]);
            if (bytes.Size() < end)
                return HelloSuites::Unknown;
            // Handshake type and length, legacy version, random.
            usize at = 5;
            // The smallest record that passes ends at 5 + 39 = 44, which makes the session id's
            // length byte at index 43 readable.
            if (end < at + 4 + 2 + 32 + 1 || bytes[at] != 1)
                return HelloSuites::Other;
            at += 4 + 2 + 32;
            // Skips the session id with its length byte: with a 32-byte id, at goes from 43 to 76
            // and the suites start at 78.
            at += 1 + static_cast<usize>(bytes[at]);
            if (end < at + 2)
                return HelloSuites::Other;
            // Two length bytes precede the list, and the length counts bytes, not suites: 6 means
            // three suites.
            const usize suitesEnd = at + 2 + ((static_cast<usize>(bytes[at]) << 8) | bytes[at + 1]);
            if (end < suitesEnd)
                return HelloSuites::Other;
            bool tls13 = false;
            // Comparing at + 1 keeps both bytes of a suite inside the list, so an odd byte at the
            // end is ignored.
            for (at += 2; at + 1 < suitesEnd; at += 2)
            {
                const u32 suite = (static_cast<u32>(bytes[at]) << 8) | bytes[at + 1];
                if (suite == 0x00FF || suite == 0x5600)
                    continue;
                if ((suite >> 8) != 0x13)
                    return HelloSuites::Other;
                tls13 = true;
            }
            // A list that is empty or holds signalling values alone has shown no TLS 1.3 suite, so
            // it is Other.
            return tls13 ? HelloSuites::Tls13Only : HelloSuites::Other;
        }

        // One TLS session, for either side. The library stores raw pointers to the members below
        // and to the stream itself, so the object has to stay at one address from set-up until it
        // is destroyed.
        class MbedTlsStream final : public detail::BufferedTlsStream
        {
        public:
            MbedTlsStream()
            {
                // All five are initialised here, whichever side is set up later, so the destructor
                // can free them even when the set-up stopped halfway.
                mbedtls_ssl_config_init(&m_config);
                mbedtls_ssl_init(&m_context);
                mbedtls_x509_crt_init(&m_trustedRoots);
                mbedtls_x509_crt_init(&m_ownChain);
                mbedtls_pk_init(&m_ownKey);
            }

            ~MbedTlsStream() override
            {
                // Users go before what they use: the context refers to the configuration, and the
                // configuration to the chains and the key.
                mbedtls_ssl_free(&m_context);
                mbedtls_ssl_config_free(&m_config);
                mbedtls_x509_crt_free(&m_trustedRoots);
                mbedtls_x509_crt_free(&m_ownChain);
                mbedtls_pk_free(&m_ownKey);
            }

            void SetUpClient(const TlsClientSettings& settings)
            {
                // Configure has to run first, because it loads the library's defaults, which would
                // overwrite the verification mode chosen below.
                if (!Configure(MBEDTLS_SSL_IS_CLIENT, settings.minVersion, settings.alpn))
                    return;
                const TlsVerification& verification = settings.verification;
                if (verification.mode == TlsVerifyMode::None)
                    mbedtls_ssl_conf_authmode(&m_config, MBEDTLS_SSL_VERIFY_NONE);
                else if (verification.mode == TlsVerifyMode::SystemRoots)
                {
                    SystemRoots& roots = Roots();
                    // Stops here with a message that gives the cause; otherwise the handshake
                    // would end in a verification failure that says nothing about the missing
                    // bundle.
                    if (roots.count == 0)
                    {
                        Fail(core::WideString::Format("no trusted roots: the system's were not found ({})", roots.info));
                        return;
                    }
                    mbedtls_ssl_conf_authmode(&m_config, MBEDTLS_SSL_VERIFY_REQUIRED);
                    mbedtls_ssl_conf_ca_chain(&m_config, &roots.chain, nullptr);
                }
                else
                {
                    // PEM and DER certificates are added to the same chain. One that cannot be
                    // read is passed over, and the set-up fails only if none is left.
                    const TrustedCertificates& given = verification.certificates;
                    if (!given.pem.IsEmpty())
                        mbedtls_x509_crt_parse(&m_trustedRoots, reinterpret_cast<const unsigned char*>(given.pem.CStr()), given.pem.Size() + 1);
                    for (const core::Array<u8>& der : given.der)
                        mbedtls_x509_crt_parse_der(&m_trustedRoots, der.Data(), der.Size());
                    if (CountCertificates(m_trustedRoots) == 0)
                    {
                        Fail("no trusted roots: none of the given certificates could be read");
                        return;
                    }
                    mbedtls_ssl_conf_authmode(&m_config, MBEDTLS_SSL_VERIFY_REQUIRED);
                    mbedtls_ssl_conf_ca_chain(&m_config, &m_trustedRoots, nullptr);
                }
                if (!SetUpContext())
                    return;
                // A verified connection without a name would accept a valid certificate for some
                // other host, so it is refused. With verification off the name may be missing, and
                // then none is sent to the server either.
                if (settings.serverName.IsEmpty())
                {
                    if (verification.mode != TlsVerifyMode::None)
                    {
                        Fail("a client needs the server's name to check its certificate against");
                        return;
                    }
                }
                else
                {
                    // The name is stored in the context, not in the configuration, so this has to
                    // follow SetUpContext.
                    int code = mbedtls_ssl_set_hostname(&m_context, settings.serverName.CStr());
                    if (code != 0)
                    {
                        Fail(core::WideString::Format("the server name was refused: {}", ErrorText(code)));
                        return;
                    }
                }
                // The client speaks first: this step puts its hello among the outgoing bytes and
                // then stops for want of an answer. A server has nothing to say yet, so
                // SetUpServer takes no such step.
                HandshakeStep();
            }

            void SetUpServer(const TlsServerSettings& settings)
            {
                // Set before anything else, as HandshakeStep uses it to decide whether to look at
                // a hello and which failure message fits.
                m_server = true;
                if (!Configure(MBEDTLS_SSL_IS_SERVER, settings.minVersion, settings.alpn))
                    return;
                int code = mbedtls_x509_crt_parse(&m_ownChain, reinterpret_cast<const unsigned char*>(settings.certificateChainPem.CStr()),
                                                  settings.certificateChainPem.Size() + 1);
                // A positive result means that some certificates were not read. That is an error
                // here, unlike with the roots, because a chain with gaps could not be presented
                // properly.
                if (code != 0)
                {
                    Fail(core::WideString::Format("the certificate chain could not be read: {}", ErrorText(code)));
                    return;
                }
                // No password is given, so an encrypted key is refused.
                code = mbedtls_pk_parse_key(&m_ownKey, reinterpret_cast<const unsigned char*>(settings.privateKeyPem.CStr()),
                                            settings.privateKeyPem.Size() + 1, nullptr, 0);
                if (code != 0)
                {
                    Fail(core::WideString::Format("the private key could not be read: {}", ErrorText(code)));
                    return;
                }
                code = mbedtls_ssl_conf_own_cert(&m_config, &m_ownChain, &m_ownKey);
                if (code != 0)
                {
                    Fail(core::WideString::Format("the certificate and key were refused: {}", ErrorText(code)));
                    return;
                }
                SetUpContext();
            }

            // Returns the number of bytes decrypted into buffer, or 0. Zero can mean that more
            // input is needed, that the peer has closed or that reading failed; m_state tells
            // these apart.
            i32 Read(core::Span<u8> buffer) override
            {
                if (m_state != TlsState::Open || buffer.IsEmpty())
                    return 0;
                for (u32 retries = 0;;)
                {
                    usize before = Unread();
                    int result = mbedtls_ssl_read(&m_context, buffer.Data(), buffer.Size());
                    if (result > 0)
                        return result;
                    if (result == 0 || result == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY)
                    {
                        m_state = TlsState::Closed;
                        return 0;
                    }
                    if (result == MBEDTLS_ERR_SSL_WANT_READ)
                    {
                        // The library can ask for more input although it got somewhere, for
                        // instance after a record that carried no application data. If unread
                        // input went from 300 to 120 bytes, another call is worthwhile; if it fell
                        // to 0 with nothing pending inside the library, only new input helps.
                        usize after = Unread();
                        bool progress = (after != 0 && after < before) || mbedtls_ssl_check_pending(&m_context) != 0;
                        // The limit stops a peer that sends a long run of records without data
                        // from holding the caller in this loop.
                        if (progress && retries < 64)
                        {
                            ++retries;
                            continue;
                        }
                        return 0;
                    }
                    if (result == MBEDTLS_ERR_SSL_WANT_WRITE)
                        return 0;
                    Fail(core::WideString::Format("reading failed: {}", ErrorText(result)));
                    return 0;
                }
            }

            void Close() override
            {
                // The notice goes to the outgoing bytes through SendCallback, so it still has to
                // be sent after Close returns. Before the handshake is done there is no session to
                // end, and none is written.
                if (m_state == TlsState::Open)
                    mbedtls_ssl_close_notify(&m_context);
                // Failed is kept, so closing a broken stream does not make it look like an orderly
                // end.
                if (m_state != TlsState::Failed)
                    m_state = TlsState::Closed;
            }

            core::StringView NegotiatedProtocol() const override
            {
                if (m_state != TlsState::Open)
                    return core::StringView();
                // The result is one of the strings in m_alpnStorage, so the view must not outlive
                // the stream. Null means that no protocol was agreed.
                const char* chosen = mbedtls_ssl_get_alpn_protocol(&m_context);
                return chosen != nullptr ? core::StringView(chosen) : core::StringView();
            }

            // The library has TLS 1.2 only: nothing else is offered or accepted.
            bool IsTls13() const override { return false; }

        private:
            // A highest version of 1.3 is met by 1.2 here; a lowest of 1.3 cannot be.
            bool Configure(int endpoint, TlsVersion minVersion, const core::Array<core::WideString>& alpn)
            {
                if (!StartCrypto())
                {
                    Fail("the crypto library did not start");
                    return false;
                }
                if (IsTls13Bound(minVersion))
                {
                    Fail("the TLS configuration could not be made: this library has no TLS 1.3");
                    return false;
                }
                int code = mbedtls_ssl_config_defaults(&m_config, endpoint, MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
                if (code != 0)
                {
                    Fail(core::WideString::Format("the TLS configuration could not be made: {}", ErrorText(code)));
                    return false;
                }
                // On the wire TLS 1.2 is numbered 3.3. With the lowest and highest both set to it,
                // no older version can be negotiated.
                mbedtls_ssl_conf_min_version(&m_config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
                mbedtls_ssl_conf_max_version(&m_config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
                mbedtls_ssl_conf_rng(&m_config, mbedtls_ctr_drbg_random, &Crypto().drbg);
                // Like the suite list below it, this array is kept by pointer and read up to its
                // end marker, which is why both have static lifetime.
                mbedtls_ssl_conf_curves(&m_config, kCurves);
                mbedtls_ssl_conf_ciphersuites(&m_config, kCipherSuites);
                if (alpn.IsEmpty())
                    return true;
                // The names are all copied before any pointer is taken: adding to m_alpnStorage
                // can move the strings already in it, and pointers taken earlier would then
                // dangle.
                for (const core::WideString& name : alpn)
                    m_alpnStorage.PushBack(name);
                for (const core::WideString& name : m_alpnStorage)
                    m_alpnList.PushBack(name.CStr());
                // The library reads the list up to a null pointer: "h2" and "http/1.1" make a list
                // of three entries.
                m_alpnList.PushBack(nullptr);
                code = mbedtls_ssl_conf_alpn_protocols(&m_config, m_alpnList.Data());
                if (code != 0)
                {
                    Fail(core::WideString::Format("the ALPN protocols were refused: {}", ErrorText(code)));
                    return false;
                }
                return true;
            }

            bool SetUpContext()
            {
                // The configuration has to be complete by now, as the library does not allow
                // changes to it once a context uses it.
                int code = mbedtls_ssl_setup(&m_context, &m_config);
                if (code != 0)
                {
                    Fail(core::WideString::Format("the TLS session could not be made: {}", ErrorText(code)));
                    return false;
                }
                // Passes this as the context pointer, which the static callbacks cast back to
                // reach the stream's buffers.
                mbedtls_ssl_set_bio(&m_context, this, &MbedTlsStream::SendCallback, &MbedTlsStream::ReceiveCallback, nullptr);
                return true;
            }

            static int SendCallback(void* context, const unsigned char* data, size_t length)
            {
                // Takes everything at once and never reports a full buffer, which is why
                // WriteThrough has no case for a write that must wait.
                static_cast<MbedTlsStream*>(context)->AppendOutgoing(data, length);
                return static_cast<int>(length);
            }

            static int ReceiveCallback(void* context, unsigned char* buffer, size_t length)
            {
                usize count = static_cast<MbedTlsStream*>(context)->TakeIncoming(buffer, length);
                // An empty buffer must not be reported as 0, which the library would take for the
                // end of the connection. WANT_READ makes it stop and continue on a later call.
                return count == 0 ? MBEDTLS_ERR_SSL_WANT_READ : static_cast<int>(count);
            }

            void HandshakeStep() override
            {
                if (m_state != TlsState::Handshaking)
                    return;
                // The hello is looked at before the library takes it, to say why it is refused.
                if (m_server && m_helloSuites == HelloSuites::Unknown)
                    m_helloSuites = ReadHelloSuites(UnreadBytes());
                int code = mbedtls_ssl_handshake(&m_context);
                // Not an error: the library keeps its place, and the next step goes on from there.
                if (code == MBEDTLS_ERR_SSL_WANT_READ || code == MBEDTLS_ERR_SSL_WANT_WRITE)
                    return;
                if (code == 0)
                {
                    Opened();
                    return;
                }
                if (code == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
                {
                    char info[512] = {};
                    mbedtls_x509_crt_verify_info(info, sizeof(info), "", mbedtls_ssl_get_verify_result(&m_context));
                    core::WideString reasons(info);
                    // The library ends each reason with a newline. The last one is removed before
                    // the others become ';', so "A\nB\n" turns into "A;B" with no separator left
                    // at the end.
                    while (!reasons.IsEmpty() && reasons[reasons.Size() - 1] == '\n')
                        reasons = reasons.View().SubStr(0, reasons.Size() - 1);
                    for (usize i = 0; i < reasons.Size(); ++i)
                    {
                        if (reasons[i] == '\n')
                            reasons[i] = ';';
                    }
                    Fail(core::WideString::Format("the server's certificate was refused: {}", reasons));
                    return;
                }
                // A peer of TLS 1.3 alone finds nothing in common here: say so, not which suites.
                if (code == MBEDTLS_ERR_SSL_NO_CIPHER_CHOSEN && m_helloSuites == HelloSuites::Tls13Only)
                {
                    Fail("the handshake failed: the client offers only TLS 1.3, and this library has no TLS 1.3");
                    return;
                }
                // An alert is two bytes, level and then description, so index 1 tells why the
                // server refused.
                if (!m_server && code == MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE && m_context.in_msg != nullptr &&
                    m_context.in_msg[1] == MBEDTLS_SSL_ALERT_MSG_PROTOCOL_VERSION)
                {
                    Fail("the handshake failed: the server refused TLS 1.2 (it may take only TLS 1.3, and this library has no TLS 1.3)");
                    return;
                }
                Fail(core::WideString::Format("the handshake failed: {}", ErrorText(code)));
            }

            bool WriteThrough(core::Span<const u8> data) override
            {
                usize at = 0;
                while (at < data.Size())
                {
                    // One call may take only part of the data, since a record has a limited size.
                    // With records of 16384 bytes, 40000 bytes go out as 16384, 16384 and 7232.
                    int written = mbedtls_ssl_write(&m_context, data.Data() + at, data.Size() - at);
                    if (written < 0)
                    {
                        Fail(core::WideString::Format("writing failed: {}", ErrorText(written)));
                        return false;
                    }
                    at += static_cast<usize>(written);
                }
                return true;
            }

            mbedtls_ssl_config m_config;
            mbedtls_ssl_context m_context;
            // Filled only from certificates the caller gave. The system's roots stay in their
            // shared set, and m_config points there instead.
            mbedtls_x509_crt m_trustedRoots;
            mbedtls_x509_crt m_ownChain;
            mbedtls_pk_context m_ownKey;
            core::Array<core::WideString> m_alpnStorage;
            // Points into m_alpnStorage and is itself pointed to by m_config, so neither array may
            // change after Configure.
            core::Array<const char*> m_alpnList;
            bool m_server = false;
            HelloSuites m_helloSuites = HelloSuites::Unknown;
        };

        class MbedTlsBackend final : public TlsBackend
        {
        public:
            // Seeds the generator early, so the first stream does not have to wait for it. The
            // result can be ignored here because Configure asks again and reports a failure.
            explicit MbedTlsBackend(core::Allocator* allocator) : m_allocator(allocator) { StartCrypto(); }

            core::UniquePtr<TlsStream> CreateClientStream(const TlsClientSettings& settings) override
            {
                core::UniquePtr<MbedTlsStream> stream = core::MakeUnique<MbedTlsStream>(m_allocator);
                // A failed set-up still returns the stream, which carries the error; a null result
                // means that the stream itself could not be allocated.
                if (stream)
                    stream->SetUpClient(settings);
                return core::UniquePtr<TlsStream>(std::move(stream));
            }

            core::UniquePtr<TlsStream> CreateServerStream(const TlsServerSettings& settings) override
            {
                core::UniquePtr<MbedTlsStream> stream = core::MakeUnique<MbedTlsStream>(m_allocator);
                if (stream)
                    stream->SetUpServer(settings);
                return core::UniquePtr<TlsStream>(std::move(stream));
            }

            core::StringView Name() const override { return "Mbed TLS"; }

        private:
            core::Allocator* m_allocator;
        };

        // Tests the length and the characters. Leaving out ',' and '=' matters most, since
        // MakeSelfSignedCertificate puts the name into a "CN=" string where these act as
        // separators.
        bool IsDnsName(core::StringView name)
        {
            if (name.IsEmpty() || name.Size() > 253)
                return false;
            for (char c : name)
            {
                bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
                if (!ok)
                    return false;
            }
            return true;
        }

        // DER length octets for lengths below 65536.
        void AppendDerLength(core::Array<u8>& out, usize length)
        {
            // The short form is one octet; otherwise the first octet is 0x80 plus the number of
            // length octets. 100 gives 64, 200 gives 81 C8 and 300 gives 82 01 2C, all in hex.
            if (length < 128)
                out.PushBack(static_cast<u8>(length));
            else if (length < 256)
            {
                out.PushBack(0x81);
                out.PushBack(static_cast<u8>(length));
            }
            else
            {
                out.PushBack(0x82);
                out.PushBack(static_cast<u8>(length >> 8));
                out.PushBack(static_cast<u8>(length));
            }
        }
    } // namespace

    TlsVerification TlsVerification::FromPem(core::StringView pem)
    {
        // Nothing is parsed yet: text without a readable certificate shows up only when
        // SetUpClient fails.
        TlsVerification verification;
        verification.mode = TlsVerifyMode::Custom;
        verification.certificates.pem = pem;
        return verification;
    }

    TlsVerification TlsVerification::Unverified()
    {
        TlsVerification verification;
        verification.mode = TlsVerifyMode::None;
        return verification;
    }

    bool StartCrypto()
    {
        return Crypto().ok;
    }

    TrustedCertificates LoadSystemRootCertificates(core::WideString* info)
    {
        // Returns a copy of the text, so the caller does not depend on the shared set. With no
        // certificate found the result is empty, and info says why.
        SystemRoots& roots = Roots();
        if (info != nullptr)
            *info = roots.info;
        TrustedCertificates result;
        if (roots.count > 0)
            result.pem = roots.pem;
        return result;
    }

    core::UniquePtr<TlsBackend> MakeMbedTlsBackend(core::Allocator* allocator)
    {
        // The first allocator places the backend itself; the second is handed to its constructor
        // for the streams it will make.
        return core::UniquePtr<TlsBackend>(core::MakeUnique<MbedTlsBackend>(allocator, allocator));
    }

    core::WideString FormatCertificateTime(i32 days)
    {
        // days counts from now and may be negative, so -1 gives the same time yesterday, for a
        // validity that has already begun.
        std::time_t now = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
        std::tm utc = {};
        // Certificate times are in UTC. This variant writes to the caller's struct instead of a
        // shared one, so threads do not disturb each other.
        gmtime_r(&now, &utc);
        char text[32];
        // Gives the 14 digits, year to second, that the certificate writer expects. tm_year counts
        // from 1900 and tm_mon from 0, hence the two corrections.
        std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                      utc.tm_min, utc.tm_sec);
        return core::WideString(text);
    }

    bool MakeSelfSignedCertificate(core::StringView hostName, core::StringView notBefore, core::StringView notAfter,
                                   SelfSignedCertificate& out, core::WideString& error)
    {
        // The name lands in the subject and in DER by hand: only a plain DNS name may go there.
        if (!IsDnsName(hostName))
        {
            error = core::WideString::Format("the host name '{}' is not a DNS name", hostName);
            return false;
        }
        if (!StartCrypto())
        {
            error = core::StringView("the crypto library did not start");
            return false;
        }
        mbedtls_ctr_drbg_context* drbg = &Crypto().drbg;
        mbedtls_pk_context key;
        mbedtls_pk_init(&key);
        // This allocates the EC context that mbedtls_pk_ec returns on the next step, so the key
        // cannot be generated without it.
        int code = mbedtls_pk_setup(&key, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY));
        if (code == 0)
            code = mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key), mbedtls_ctr_drbg_random, drbg);
        if (code != 0)
        {
            mbedtls_pk_free(&key);
            error = core::StringView("the key could not be made");
            return false;
        }
        u8 serialBytes[16] = {};
        mbedtls_ctr_drbg_random(drbg, serialBytes, sizeof(serialBytes));
        // Clearing the top bit keeps the number positive in DER, and setting the lowest bit keeps
        // the first octet from being zero, so the serial stays 16 octets long. 0xF4, for example,
        // becomes 0x75.
        serialBytes[0] = static_cast<u8>((serialBytes[0] & 0x7E) | 0x01);
        mbedtls_mpi serial;
        mbedtls_mpi_init(&serial);
        mbedtls_x509write_cert writer;
        mbedtls_x509write_crt_init(&writer);
        core::WideString subject = core::WideString::Format("CN={}", hostName);
        // Copies, because the library wants zero-terminated text and a StringView need not end in
        // a zero. The format is the one FormatCertificateTime produces.
        core::WideString before(notBefore);
        core::WideString after(notAfter);
        core::Array<u8> san;
        san.PushBack(0x30);
        // The outer length covers the inner tag, the inner length octets and the name. "localhost"
        // gives 9 + 1 + 1 = 11, so the bytes are 30 0B 82 09 and the name. From 128 characters on
        // the inner length takes two octets; IsDnsName's limit of 253 rules out a third.
        AppendDerLength(san, hostName.Size() + 1 + (hostName.Size() < 128 ? 1 : 2));
        san.PushBack(0x82);
        AppendDerLength(san, hostName.Size());
        detail::AppendText(san, hostName);
        unsigned char pem[4096] = {};
        code = mbedtls_mpi_read_binary(&serial, serialBytes, sizeof(serialBytes));
        mbedtls_x509write_crt_set_version(&writer, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&writer, MBEDTLS_MD_SHA256);
        // Subject and issuer get the same key, and below the same name, which is what makes the
        // certificate self-signed.
        mbedtls_x509write_crt_set_subject_key(&writer, &key);
        mbedtls_x509write_crt_set_issuer_key(&writer, &key);
        // From here each step runs only if the ones before it succeeded. The first error code
        // therefore survives to the report, and the cleanup stands in one place.
        if (code == 0)
            code = mbedtls_x509write_crt_set_subject_name(&writer, subject.CStr());
        if (code == 0)
            code = mbedtls_x509write_crt_set_issuer_name(&writer, subject.CStr());
        if (code == 0)
            code = mbedtls_x509write_crt_set_serial(&writer, &serial);
        if (code == 0)
            code = mbedtls_x509write_crt_set_validity(&writer, before.CStr(), after.CStr());
        if (code == 0)
            code = mbedtls_x509write_crt_set_extension(&writer, MBEDTLS_OID_SUBJECT_ALT_NAME, MBEDTLS_OID_SIZE(MBEDTLS_OID_SUBJECT_ALT_NAME), 0,
                                                       san.Data(), san.Size());
        if (code == 0)
            code = mbedtls_x509write_crt_set_key_usage(&writer, MBEDTLS_X509_KU_DIGITAL_SIGNATURE);
        if (code == 0)
            code = mbedtls_x509write_crt_pem(&writer, pem, sizeof(pem), mbedtls_ctr_drbg_random, drbg);
        // The key is not freed along with these: its PEM text is still to be written.
        mbedtls_x509write_crt_free(&writer);
        mbedtls_mpi_free(&serial);
        if (code != 0)
        {
            mbedtls_pk_free(&key);
            error = core::WideString::Format("the certificate could not be written: {}", ErrorText(code));
            return false;
        }
        // Set before the key is written, so after a false return out may hold a certificate
        // without its key.
        out.certificatePem = core::StringView(reinterpret_cast<const char*>(pem));
        unsigned char keyPem[2048] = {};
        code = mbedtls_pk_write_key_pem(&key, keyPem, sizeof(keyPem));
        mbedtls_pk_free(&key);
        if (code != 0)
        {
            // Even a failed write may have left part of the key in the buffer. A plain memset
            // before the return could be optimised away; this call is not.
            mbedtls_platform_zeroize(keyPem, sizeof(keyPem));
            error = core::WideString::Format("the key could not be written: {}", ErrorText(code));
            return false;
        }
        out.privateKeyPem = core::StringView(reinterpret_cast<const char*>(keyPem));
        // The key's only copy from here on is the caller's.
        mbedtls_platform_zeroize(keyPem, sizeof(keyPem));
        return true;
    }
} // namespace web
