/*
 * Provides a TLS backend that runs OpenSSL over in-memory buffers instead of sockets. The backend
 * turns settings into an SSL_CTX, shared through a small cache keyed by a SHA-256 digest, and
 * gives each stream its own SSL object over it. A custom BIO connects that SSL object to the
 * ciphertext buffers of the stream's base class, so a handshake or read that runs out of input
 * reports "want read" and is tried again later. Setup errors are recorded on the stream with Fail,
 * and the stream is still returned. OpenSSL's error queue is cleared before the calls whose result
 * is judged by it.
 */
#include "Web/Tls.h"

#include "TlsStreamBase.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "Core/Platform/Platform.h"
#include "Core/Threading/Thread.h"

#include <climits>
#include <cstring>

namespace web
{
    namespace
    {
        // The same policy as the mbedtls provider for TLS 1.2: ECDHE key exchange with an AEAD
        // cipher, nothing else. TLS 1.3 has only AEAD suites; these are its standard three.
        const char kTls12Suites[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
        const char kTls13Suites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
        // Key exchange groups in order of preference. ConfigureCommon sets them for clients and
        // servers alike, and a library that knows none of them makes the configuration fail.
        const char kGroups[] = "X25519:P-256:P-384";

        // The reason of the newest queued library error (the queue is emptied), or `fallback`.
        core::WideString ErrorText(const char* fallback)
        {
            // The code is read before the queue is emptied. Emptying matters beyond this message:
            // SSL_get_error looks at the same per-thread queue, so a stale entry would make a
            // later "want read" look like a hard failure.
            unsigned long code = ERR_peek_last_error();
            ERR_clear_error();
            if (code == 0)
                return core::WideString(fallback);
            const char* reason = ERR_reason_error_string(code);
            if (reason != nullptr)
                return core::WideString(reason);
            // Reached when the library has no reason text for the code. ERR_error_string_n then
            // formats the numeric code, cut to the buffer and always terminated.
            char buffer[200] = {};
            ERR_error_string_n(code, buffer, sizeof(buffer));
            return core::WideString(buffer);
        }

        // Maps a version bound to OpenSSL's constant. Just two results exist, which is why the
        // cache keys hash IsTls13Bound of a version and not the version itself: bounds that map
        // alike share a configuration.
        int VersionOf(TlsVersion version)
        {
            return IsTls13Bound(version) ? TLS1_3_VERSION : TLS1_2_VERSION;
        }

        // Decides by characters alone, without parsing. A colon anywhere means IPv6, since host
        // names have none; otherwise the text must be all digits and dots. "12.34" gives true and
        // "a1.2" gives false. An empty name gives true, so callers test for empty first. Whether
        // the text is a well-formed address is left to X509_VERIFY_PARAM_set1_ip_asc.
        bool IsIpLiteral(core::StringView name)
        {
            bool digitsAndDots = true;
            for (char c : name)
            {
                if (c == ':')
                    return true;
                digitsAndDots = digitsAndDots && ((c >= '0' && c <= '9') || c == '.');
            }
            return digitsAndDots;
        }

        // ALPN names in the wire form (each preceded by its length); false when a name is empty or
        // longer than 255 bytes.
        bool AlpnWire(const core::Array<core::WideString>& names, core::Array<u8>& wire)
        {
            for (const core::WideString& name : names)
            {
                // The length prefix is a single byte, so 255 is the largest size it can hold, and
                // an empty name is not allowed in ALPN. On false, `wire` may already hold the
                // names before the bad one.
                if (name.IsEmpty() || name.Size() > 255)
                    return false;
                // The names "h2" and "http/1.1" become 2 'h' '2' 8 'h' 't' 't' 'p' '/' '1' '.'
                // '1', which is 12 bytes.
                wire.PushBack(static_cast<u8>(name.Size()));
                detail::AppendText(wire, name.View());
            }
            return true;
        }

        // Certificates of a PEM text, in order; `clean` is false when any block failed to decode.
        usize ReadCertificates(core::StringView pem, STACK_OF(X509) * out, bool& clean)
        {
            clean = true;
            // An empty text counts as clean with no certificates, so callers that need at least
            // one must also check the count.
            if (pem.IsEmpty())
                return 0;
            BIO* bio = BIO_new_mem_buf(pem.Data(), static_cast<int>(pem.Size()));
            if (bio == nullptr)
            {
                clean = false;
                return 0;
            }
            usize count = 0;
            // Each round consumes a block or ends the text, so the loop ends.
            for (;;)
            {
                // The queue is emptied each round so that the code peeked at below belongs to this
                // round's call and not to an earlier block.
                ERR_clear_error();
                X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
                if (certificate != nullptr)
                {
                    // The stack now owns the certificate; callers release the lot with
                    // sk_X509_pop_free.
                    sk_X509_push(out, certificate);
                    ++count;
                    continue;
                }
                unsigned long code = ERR_peek_last_error();
                // "No start line" is how the PEM reader reports that no further block exists. It
                // is the normal end, so it does not touch `clean`; other errors mean a block was
                // there but could not be decoded.
                if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE)
                    break;
                clean = false;
                // A damaged block at the very end leaves nothing to read, so the loop stops here.
                // With text left over, the next round goes on to the following block, and good
                // certificates after a bad one are still collected.
                if (BIO_eof(bio) || BIO_pending(bio) == 0)
                    break;
            }
            BIO_free(bio);
            // After an unclean read the queue keeps its last error, which lets the caller's
            // ErrorText say what went wrong.
            if (clean)
                ERR_clear_error();
            return count;
        }

        // The first private key of a PEM text (no password). The decoded key bytes are wiped
        // before they are freed.
        EVP_PKEY* ReadPrivateKey(core::StringView pem)
        {
            BIO* bio = BIO_new_mem_buf(pem.Data(), static_cast<int>(pem.Size()));
            if (bio == nullptr)
                return nullptr;
            EVP_PKEY* key = nullptr;
            // Blocks of other kinds are skipped, since key files may put something first: with "EC
            // PARAMETERS" before "EC PRIVATE KEY", the first round leaves `key` null and the
            // second decodes it. The limit of 16 blocks bounds the work on a long text. The caller
            // owns the returned key; null means none was found or decoded.
            for (int block = 0; block < 16 && key == nullptr; ++block)
            {
                char* name = nullptr;
                char* header = nullptr;
                unsigned char* data = nullptr;
                long length = 0;
                if (PEM_read_bio(bio, &name, &header, &data, &length) != 1)
                    break;
                core::StringView kind(name);
                // Encryption shows in two ways: PKCS#8 names it in the block's label, while the
                // traditional format keeps a plain label and states it in the "Proc-Type" header.
                bool encrypted = kind == core::StringView("ENCRYPTED PRIVATE KEY") || std::strstr(header, "ENCRYPTED") != nullptr;
                if (kind.EndsWith("PRIVATE KEY") && !encrypted)
                {
                    // The decoder advances the pointer it is given, so it gets a copy; `data` must
                    // keep pointing at the start for the wipe and the free below.
                    const unsigned char* at = data;
                    key = d2i_AutoPrivateKey(nullptr, &at, length);
                }
                OPENSSL_cleanse(data, static_cast<size_t>(length));
                OPENSSL_free(data);
                OPENSSL_free(header);
                OPENSSL_free(name);
                // An encrypted key ends the search instead of being skipped, so a later plain key
                // in the same text is not used in its place.
                if (encrypted)
                    break;
            }
            BIO_free(bio);
            if (key != nullptr)
                ERR_clear_error();
            return key;
        }

        // Digest of the parts that make a configuration, to find it again; the key's digest
        // cannot give the key back.
        struct ConfigKey
        {
            unsigned char digest[32] = {};
            bool operator==(const ConfigKey& other) const { return std::memcmp(digest, other.digest, sizeof(digest)) == 0; }
        };

        // Feeds the parts of a configuration into one SHA-256. A failure at any step sticks in
        // m_ok and shows up in Finish, so callers can chain Add calls without checking each. A
        // builder is good for one Finish.
        class KeyBuilder
        {
        public:
            KeyBuilder() : m_context(EVP_MD_CTX_new()) { m_ok = m_context != nullptr && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1; }
            ~KeyBuilder() { EVP_MD_CTX_free(m_context); }
            KeyBuilder(const KeyBuilder&) = delete;
            KeyBuilder& operator=(const KeyBuilder&) = delete;

            void Add(const void* data, usize size)
            {
                // The size goes in before the bytes so that the borders between parts count.
                // Without it, "ab" then "c" would hash the same as "a" then "bc", and two
                // different settings could share one configuration.
                u64 length = size;
                m_ok = m_ok && EVP_DigestUpdate(m_context, &length, sizeof(length)) == 1 && EVP_DigestUpdate(m_context, data, size) == 1;
            }
            void Add(u64 value) { Add(&value, sizeof(value)); }
            void Add(core::StringView text) { Add(text.Data(), text.Size()); }

            // On false the key must not be used; the configuration is then built without the
            // cache.
            bool Finish(ConfigKey& key)
            {
                unsigned int size = 0;
                return m_ok && EVP_DigestFinal_ex(m_context, key.digest, &size) == 1 && size == sizeof(key.digest);
            }

        private:
            EVP_MD_CTX* m_context;
            bool m_ok = false;
        };

        // The library's I/O object over the stream's own buffers: ciphertext fed is read from
        // there, ciphertext produced lands there.
        int PipeWrite(BIO* bio, const char* data, size_t length, size_t* written)
        {
            BIO_clear_retry_flags(bio);
            static_cast<detail::BufferedTlsStream*>(BIO_get_data(bio))->AppendOutgoing(data, length);
            *written = length;
            return 1;
        }

        int PipeRead(BIO* bio, char* buffer, size_t length, size_t* read)
        {
            BIO_clear_retry_flags(bio);
            *read = static_cast<detail::BufferedTlsStream*>(BIO_get_data(bio))->TakeIncoming(buffer, length);
            if (*read > 0)
                return 1;
            // Not the end: more may be fed later.
            BIO_set_retry_read(bio);
            return 0;
        }

        long PipeControl(BIO* bio, int command, long, void*)
        {
            switch (command)
            {
            // The library flushes after it writes handshake messages and needs a success here, or
            // the handshake would not go on. Nothing has to be done, as written bytes are already
            // in the outgoing buffer.
            case BIO_CTRL_FLUSH:
                return 1;
            case BIO_CTRL_PENDING:
                return static_cast<long>(static_cast<detail::BufferedTlsStream*>(BIO_get_data(bio))->PendingCiphertext());
            // Zero is the answer "unsupported". For the end-of-file query it also means "not at
            // the end", which fits a source that may be fed again.
            default:
                return 0;
            }
        }

        int PipeCreate(BIO* bio)
        {
            // A BIO that is not marked as initialised refuses reads and writes. The stream pointer
            // is added afterwards, in Attach.
            BIO_set_init(bio, 1);
            return 1;
        }

        // Made once per process and never changed after.
        BIO_METHOD* PipeMethod()
        {
            // Initialisation of a function's static runs once even when several threads arrive
            // together. If the method could not be made, null is kept and Attach fails for every
            // stream.
            static BIO_METHOD* method = [] {
                BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "engine tls pipes");
                if (made != nullptr)
                {
                    BIO_meth_set_write_ex(made, &PipeWrite);
                    BIO_meth_set_read_ex(made, &PipeRead);
                    BIO_meth_set_ctrl(made, &PipeControl);
                    BIO_meth_set_create(made, &PipeCreate);
                }
                return made;
            }();
            return method;
        }

        // One connection, client or server. The BIO and the SSL object both hold a raw pointer to
        // this object, so it must stay at one address, and copying is ruled out. After
        // construction the order is Attach, then SetUpClient or SetUpServer; if Attach fails, the
        // setup call must be left out.
        class OpenSslStream final : public detail::BufferedTlsStream
        {
        public:
            OpenSslStream() = default;
            // Frees the BIO too, since SSL_set_bio handed it over, and drops the connection's
            // reference to the configuration. Null is allowed, for a stream that never got as far
            // as Attach.
            ~OpenSslStream() override { SSL_free(m_ssl); }
            OpenSslStream(const OpenSslStream&) = delete;
            OpenSslStream& operator=(const OpenSslStream&) = delete;

            // The connection over a configuration (one reference of which the stream takes).
            bool Attach(SSL_CTX* context, bool client)
            {
                ERR_clear_error();
                m_ssl = SSL_new(context);
                // SSL_new takes its own reference, so the one passed in is released whether or not
                // the call succeeded. The caller must not touch `context` afterwards.
                SSL_CTX_free(context);
                BIO* pipes = m_ssl != nullptr && PipeMethod() != nullptr ? BIO_new(PipeMethod()) : nullptr;
                if (pipes == nullptr)
                {
                    Fail(core::WideString::Format("the TLS session could not be made: {}", ErrorText("out of memory")));
                    return false;
                }
                // The cast comes before the pointer turns into void*, because the pipe callbacks
                // cast back to exactly this base type. The app data below holds the derived
                // pointer instead, which is the type SelectProtocol casts to.
                BIO_set_data(pipes, static_cast<detail::BufferedTlsStream*>(this));
                // With the same BIO on both sides, SSL_set_bio takes over just one reference, so
                // no extra one is needed.
                SSL_set_bio(m_ssl, pipes, pipes);
                SSL_set_app_data(m_ssl, this);
                if (client)
                    SSL_set_connect_state(m_ssl);
                else
                    SSL_set_accept_state(m_ssl);
                return true;
            }

            void SetUpClient(const TlsClientSettings& settings)
            {
                const core::WideString& name = settings.serverName;
                const bool verified = settings.verification.mode != TlsVerifyMode::None;
                // Without a name, a certificate from a trusted root would pass whichever host it
                // was issued for. With verification off, a missing name is accepted and no SNI is
                // sent.
                if (name.IsEmpty() && verified)
                {
                    Fail("a client needs the server's name to check its certificate against");
                    return;
                }
                if (!AlpnWire(settings.alpn, m_alpn))
                {
                    Fail("the ALPN protocols were refused: a name is empty or longer than 255 bytes");
                    return;
                }
                // This call returns 0 on success, the reverse of the other setters used here.
                if (!m_alpn.IsEmpty() && SSL_set_alpn_protos(m_ssl, m_alpn.Data(), static_cast<unsigned int>(m_alpn.Size())) != 0)
                {
                    Fail(core::WideString::Format("the ALPN protocols were refused: {}", ErrorText("out of memory")));
                    return;
                }
                if (!name.IsEmpty())
                {
                    // SNI carries host names only; an address is checked against the certificate's
                    // addresses, a name against its names.
                    const bool address = IsIpLiteral(name.View());
                    bool named = address || SSL_set_tlsext_host_name(m_ssl, name.CStr()) == 1;
                    // With verification off, the name still goes out as SNI but is not matched
                    // against the certificate. The check set here becomes part of chain
                    // verification, so a mismatch ends the handshake with a verify error.
                    if (named && verified)
                        named = address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.CStr()) == 1
                                        : SSL_set1_host(m_ssl, name.CStr()) == 1;
                    if (!named)
                    {
                        Fail(core::WideString::Format("the server name was refused: {}", ErrorText("not a host name")));
                        return;
                    }
                    if (verified)
                        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                }
                m_client = true;
                // The client speaks first, so this step puts its opening message into the outgoing
                // buffer. It comes last because the name, the ALPN list and the checks must be in
                // place before that message is built.
                HandshakeStep();
            }

            // No handshake step is taken here, as a server has nothing to send before the client's
            // first message arrives.
            void SetUpServer(const TlsServerSettings& settings)
            {
                if (!AlpnWire(settings.alpn, m_alpn))
                    Fail("the ALPN protocols were refused: a name is empty or longer than 255 bytes");
            }

            // The server's choice: its own first name that the client offers; no common name fails
            // the handshake, as a client that offers ALPN expects one.
            static int SelectProtocol(SSL* ssl, const unsigned char** out, unsigned char* outSize, const unsigned char* offered,
                                      unsigned int offeredSize, void*)
            {
                // The callback is registered on a configuration that several streams may share, so
                // the stream is found through the SSL object. A server without names of its own
                // answers NOACK, and the handshake goes on without ALPN.
                auto* self = static_cast<OpenSslStream*>(SSL_get_app_data(ssl));
                if (self == nullptr || self->m_alpn.IsEmpty())
                    return SSL_TLSEXT_ERR_NOACK;
                unsigned char* chosen = nullptr;
                // The first list decides the preference. With own names "h2", "http/1.1" and an
                // offer of "http/1.1", "h2", the result is "h2".
                int result = SSL_select_next_proto(&chosen, outSize, self->m_alpn.Data(), static_cast<unsigned int>(self->m_alpn.Size()),
                                                   offered, offeredSize);
                if (result != OPENSSL_NPN_NEGOTIATED)
                    return SSL_TLSEXT_ERR_ALERT_FATAL;
                *out = chosen;
                return SSL_TLSEXT_ERR_OK;
            }

            // Returns the number of plaintext bytes. Zero stands for several cases: not open, an
            // empty buffer, no complete data yet, closed by the peer, or failed. Callers tell them
            // apart by the stream's state.
            i32 Read(core::Span<u8> buffer) override
            {
                if (m_state != TlsState::Open || buffer.IsEmpty())
                    return 0;
                // The count is returned as an i32, so one call never asks for more than that type
                // can hold.
                usize want = buffer.Size() < static_cast<usize>(INT_MAX) ? buffer.Size() : static_cast<usize>(INT_MAX);
                usize got = 0;
                ERR_clear_error();
                // Session tickets and key updates are handled inside the call, which goes on to the
                // data behind them.
                if (SSL_read_ex(m_ssl, buffer.Data(), want, &got) == 1)
                    return static_cast<i32>(got);
                int reason = SSL_get_error(m_ssl, 0);
                // The peer sent its close notification, an orderly end. It becomes Closed, while a
                // broken connection becomes Failed below.
                if (reason == SSL_ERROR_ZERO_RETURN)
                {
                    m_state = TlsState::Closed;
                    return 0;
                }
                if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE)
                    return 0;
                Fail(core::WideString::Format("reading failed: {}", ErrorText("the connection broke")));
                return 0;
            }

            void Close() override
            {
                if (m_state == TlsState::Open)
                {
                    ERR_clear_error();
                    // Puts the close notification into the outgoing buffer without waiting for the
                    // peer's, so that buffer still has to be sent after Close. The result is
                    // ignored because the stream ends either way. A stream still in its handshake
                    // sends nothing.
                    SSL_shutdown(m_ssl);
                    ERR_clear_error();
                }
                // A failure stays visible after Close. Since the state is no longer Open, a second
                // Close sends no second notification.
                if (m_state != TlsState::Failed)
                    m_state = TlsState::Closed;
            }

            // The view points into memory owned by the SSL object, so it must not outlive the
            // stream. It is empty when no protocol was agreed.
            core::StringView NegotiatedProtocol() const override
            {
                if (m_state != TlsState::Open)
                    return core::StringView();
                const unsigned char* chosen = nullptr;
                unsigned int size = 0;
                SSL_get0_alpn_selected(m_ssl, &chosen, &size);
                return chosen != nullptr ? core::StringView(reinterpret_cast<const char*>(chosen), size) : core::StringView();
            }

            // Uses m_opened rather than the state, so the answer stays available after the stream
            // is closed. Before the handshake completes it is false.
            bool IsTls13() const override { return m_opened && SSL_version(m_ssl) == TLS1_3_VERSION; }

        private:
            void HandshakeStep() override
            {
                if (m_state != TlsState::Handshaking)
                    return;
                ERR_clear_error();
                int result = SSL_do_handshake(m_ssl);
                if (result == 1)
                {
                    // Set before Opened, so IsTls13 already answers correctly while Opened runs.
                    m_opened = true;
                    Opened();
                    return;
                }
                int reason = SSL_get_error(m_ssl, result);
                // More ciphertext is needed. The state stays Handshaking, and the next step
                // resumes where the library stopped.
                if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE)
                    return;
                long verified = SSL_get_verify_result(m_ssl);
                // A refused certificate gets its own message, which says more than the general
                // handshake error. The mode is tested because the library records a verify result
                // even with checking off; an unrelated failure would then be blamed on the
                // certificate.
                if (m_client && verified != X509_V_OK && SSL_get_verify_mode(m_ssl) != SSL_VERIFY_NONE)
                {
                    ERR_clear_error();
                    Fail(core::WideString::Format("the server's certificate was refused: {}", core::StringView(X509_verify_cert_error_string(verified))));
                    return;
                }
                Fail(core::WideString::Format("the handshake failed: {}", ErrorText("the peer ended the handshake")));
            }

            // Encrypts all of `data` into the outgoing buffer, or fails the stream. The loop
            // continues after a partial write: of 10 bytes with 4 written, the next round offers
            // the 6 from offset 4. Empty data succeeds without a call.
            bool WriteThrough(core::Span<const u8> data) override
            {
                usize at = 0;
                while (at < data.Size())
                {
                    usize written = 0;
                    ERR_clear_error();
                    if (SSL_write_ex(m_ssl, data.Data() + at, data.Size() - at, &written) != 1)
                    {
                        Fail(core::WideString::Format("writing failed: {}", ErrorText("the connection broke")));
                        return false;
                    }
                    at += written;
                }
                return true;
            }

            SSL* m_ssl = nullptr;
            core::Array<u8> m_alpn; // wire form; the server's choice points into it
            bool m_client = false;
            bool m_opened = false;
        };

        // The settings both sides share: versions, suites, groups, no session reuse.
        bool ConfigureCommon(SSL_CTX* context, TlsVersion minVersion, TlsVersion maxVersion)
        {
            SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
            SSL_CTX_set_options(context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
            // Both suite setters are needed: the cipher list governs TLS 1.2 and the ciphersuites
            // call governs TLS 1.3. The chain stops at the first refusal, which leaves its reason
            // in the error queue for NewConfig to report.
            return SSL_CTX_set_min_proto_version(context, VersionOf(minVersion)) == 1 &&
                   SSL_CTX_set_max_proto_version(context, VersionOf(maxVersion)) == 1 && SSL_CTX_set_cipher_list(context, kTls12Suites) == 1 &&
                   SSL_CTX_set_ciphersuites(context, kTls13Suites) == 1 && SSL_CTX_set1_groups_list(context, kGroups) == 1;
        }

        // Made configurations, found again by their digest. A handful is plenty: a process talks
        // with few distinct settings.
        class ConfigCache
        {
        public:
            ConfigCache() = default;
            ~ConfigCache()
            {
                for (Entry& entry : m_entries)
                    SSL_CTX_free(entry.context);
            }
            ConfigCache(const ConfigCache&) = delete;
            ConfigCache& operator=(const ConfigCache&) = delete;

            // A new reference to the configuration under `key`, or null.
            SSL_CTX* Find(const ConfigKey& key)
            {
                m_mutex.Lock();
                SSL_CTX* found = nullptr;
                for (Entry& entry : m_entries)
                {
                    if (entry.context != nullptr && entry.key == key)
                    {
                        // The reference is taken under the lock. Otherwise a Keep on another
                        // thread could free the entry between finding it and using it.
                        SSL_CTX_up_ref(entry.context);
                        found = entry.context;
                        break;
                    }
                }
                m_mutex.Unlock();
                return found;
            }

            // Keeps a reference of its own; the oldest entry makes room.
            void Keep(const ConfigKey& key, SSL_CTX* context)
            {
                m_mutex.Lock();
                Entry& slot = m_entries[m_next];
                // The slots form a ring: after index 7 comes (7 + 1) % 8 = 0. Age is counted from
                // Keep, so a hit in Find does not make an entry stay longer.
                m_next = (m_next + 1) % kSlots;
                // Drops just the cache's reference. Streams that use the replaced configuration
                // hold their own, so it lives until the last of them is freed. On an unused slot
                // the pointer is null, which is allowed.
                SSL_CTX_free(slot.context);
                SSL_CTX_up_ref(context);
                slot.key = key;
                slot.context = context;
                m_mutex.Unlock();
            }

        private:
            static constexpr usize kSlots = 8;
            struct Entry
            {
                ConfigKey key;
                SSL_CTX* context = nullptr;
            };
            core::Mutex m_mutex;
            Entry m_entries[kSlots];
            usize m_next = 0;
        };

        // Holds the two caches and makes the streams. Clients and servers are cached apart because
        // their contexts are made with different methods and different key parts.
        class OpenSslBackend final : public TlsBackend
        {
        public:
            explicit OpenSslBackend(core::Allocator* allocator) : m_allocator(allocator) {}

            core::UniquePtr<TlsStream> CreateClientStream(const TlsClientSettings& settings) override
            {
                core::UniquePtr<OpenSslStream> stream = core::MakeUnique<OpenSslStream>(m_allocator);
                if (!stream)
                    return core::UniquePtr<TlsStream>(std::move(stream));
                // A null context means that ClientConfig has already failed the stream with a
                // message. The stream is returned all the same so the caller can read it; a null
                // result means that the allocation failed.
                SSL_CTX* context = ClientConfig(settings, *stream);
                if (context != nullptr && stream->Attach(context, true))
                    stream->SetUpClient(settings);
                return core::UniquePtr<TlsStream>(std::move(stream));
            }

            core::UniquePtr<TlsStream> CreateServerStream(const TlsServerSettings& settings) override
            {
                core::UniquePtr<OpenSslStream> stream = core::MakeUnique<OpenSslStream>(m_allocator);
                if (!stream)
                    return core::UniquePtr<TlsStream>(std::move(stream));
                SSL_CTX* context = ServerConfig(settings, *stream);
                if (context != nullptr && stream->Attach(context, false))
                    stream->SetUpServer(settings);
                return core::UniquePtr<TlsStream>(std::move(stream));
            }

            core::StringView Name() const override { return "OpenSSL"; }

        private:
            SSL_CTX* NewConfig(const SSL_METHOD* method, TlsVersion minVersion, TlsVersion maxVersion, OpenSslStream& stream)
            {
                ERR_clear_error();
                SSL_CTX* context = SSL_CTX_new(method);
                if (context == nullptr || !ConfigureCommon(context, minVersion, maxVersion))
                {
                    // The message is built before the context is freed, while the error queue
                    // still holds the reason.
                    stream.Fail(core::WideString::Format("the TLS configuration could not be made: {}", ErrorText("out of memory")));
                    SSL_CTX_free(context);
                    return nullptr;
                }
                return context;
            }

            // The trust material in the configuration's store; false (the stream failed) when none
            // of it could be read.
            static bool Trust(SSL_CTX* context, const TlsVerification& verification, OpenSslStream& stream)
            {
                TrustedCertificates systemRoots;
                core::WideString info;
                const bool system = verification.mode == TlsVerifyMode::SystemRoots;
                if (system)
                    systemRoots = LoadSystemRootCertificates(&info);
                // `given` may refer to the local systemRoots, which therefore has to live until
                // the end of the function.
                const TrustedCertificates& given = system ? systemRoots : verification.certificates;
                STACK_OF(X509)* certificates = sk_X509_new_null();
                bool clean = true;
                if (certificates != nullptr)
                {
                    // `clean` is not looked at: one unreadable root does not spoil the rest,
                    // unlike in UseCredentials, where the chain must be complete. The same goes
                    // for DER entries that do not decode.
                    ReadCertificates(given.pem.View(), certificates, clean);
                    for (const core::Array<u8>& der : given.der)
                    {
                        const unsigned char* at = der.Data();
                        X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.Size()));
                        if (certificate != nullptr)
                            sk_X509_push(certificates, certificate);
                    }
                }
                ERR_clear_error();
                X509_STORE* store = SSL_CTX_get_cert_store(context);
                int count = 0;
                // The store takes its own reference to each certificate it accepts, so the whole
                // stack can be released below. Just one accepted certificate is enough for
                // success.
                for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i)
                    count += X509_STORE_add_cert(store, sk_X509_value(certificates, i)) == 1 ? 1 : 0;
                sk_X509_pop_free(certificates, X509_free);
                ERR_clear_error();
                if (count > 0)
                    return true;
                if (system)
                    stream.Fail(core::WideString::Format("no trusted roots: the system's were not found ({})", info));
                else
                    stream.Fail("no trusted roots: none of the given certificates could be read");
                return false;
            }

            // Returns one reference for the caller, which Attach consumes, or null after failing
            // the stream. Server name and ALPN are left out of the key because SetUpClient applies
            // them per connection; a new setting that changes the context itself must be added to
            // the key.
            SSL_CTX* ClientConfig(const TlsClientSettings& settings, OpenSslStream& stream)
            {
                const TlsVerification& verification = settings.verification;
                KeyBuilder builder;
                builder.Add(static_cast<u64>(IsTls13Bound(settings.minVersion)));
                builder.Add(static_cast<u64>(IsTls13Bound(settings.maxVersion)));
                builder.Add(static_cast<u64>(verification.mode));
                if (verification.mode == TlsVerifyMode::SystemRoots)
                    builder.Add(static_cast<u64>(platform::EnvironmentCacheGeneration()));
                else if (verification.mode == TlsVerifyMode::Custom)
                {
                    builder.Add(verification.certificates.pem.View());
                    for (const core::Array<u8>& der : verification.certificates.der)
                        builder.Add(der.Data(), der.Size());
                }
                ConfigKey key;
                const bool keyed = builder.Finish(key);
                if (SSL_CTX* found = keyed ? m_clients.Find(key) : nullptr)
                    return found;
                SSL_CTX* context = NewConfig(TLS_client_method(), settings.minVersion, settings.maxVersion, stream);
                if (context == nullptr)
                    return nullptr;
                if (verification.mode == TlsVerifyMode::None)
                    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
                else
                {
                    if (!Trust(context, verification, stream))
                    {
                        SSL_CTX_free(context);
                        return nullptr;
                    }
                    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
                }
                // Kept only once complete, so a failed attempt is not remembered and the next one
                // starts afresh. From here on other streams may share the context, so it must not
                // be changed any more.
                if (keyed)
                    m_clients.Keep(key, context);
                return context;
            }

            // Works like ClientConfig, with the chain and private key texts as key parts. A
            // renewed certificate thus gives a new key and a new configuration, while open
            // connections stay on the old one.
            SSL_CTX* ServerConfig(const TlsServerSettings& settings, OpenSslStream& stream)
            {
                KeyBuilder builder;
                builder.Add(static_cast<u64>(IsTls13Bound(settings.minVersion)));
                builder.Add(static_cast<u64>(IsTls13Bound(settings.maxVersion)));
                builder.Add(settings.certificateChainPem.View());
                builder.Add(settings.privateKeyPem.View());
                ConfigKey key;
                const bool keyed = builder.Finish(key);
                if (SSL_CTX* found = keyed ? m_servers.Find(key) : nullptr)
                    return found;
                SSL_CTX* context = NewConfig(TLS_server_method(), settings.minVersion, settings.maxVersion, stream);
                if (context == nullptr)
                    return nullptr;
                // Clients resume nothing, so tickets would be wasted bytes.
                SSL_CTX_set_num_tickets(context, 0);
                SSL_CTX_set_alpn_select_cb(context, &OpenSslStream::SelectProtocol, nullptr);
                if (!UseCredentials(context, settings, stream))
                {
                    SSL_CTX_free(context);
                    return nullptr;
                }
                if (keyed)
                    m_servers.Keep(key, context);
                return context;
            }

            static bool UseCredentials(SSL_CTX* context, const TlsServerSettings& settings, OpenSslStream& stream)
            {
                STACK_OF(X509)* chain = sk_X509_new_null();
                bool clean = false;
                usize count = chain != nullptr ? ReadCertificates(settings.certificateChainPem.View(), chain, clean) : 0;
                // A single bad block refuses the whole chain, since a chain with a gap would only
                // show up later as a verification error at the clients.
                if (count == 0 || !clean)
                {
                    sk_X509_pop_free(chain, X509_free);
                    stream.Fail(core::WideString::Format("the certificate chain could not be read: {}", ErrorText("no certificate")));
                    return false;
                }
                // The first certificate must be the server's own, followed by the intermediates in
                // order. Both calls take their own references, so the stack is released on success
                // and failure alike.
                bool used = SSL_CTX_use_certificate(context, sk_X509_value(chain, 0)) == 1;
                for (int i = 1; used && i < sk_X509_num(chain); ++i)
                    used = SSL_CTX_add1_chain_cert(context, sk_X509_value(chain, i)) == 1;
                sk_X509_pop_free(chain, X509_free);
                if (!used)
                {
                    stream.Fail(core::WideString::Format("the certificate chain could not be read: {}", ErrorText("refused")));
                    return false;
                }
                ERR_clear_error();
                EVP_PKEY* key = ReadPrivateKey(settings.privateKeyPem.View());
                if (key == nullptr)
                {
                    stream.Fail(core::WideString::Format("the private key could not be read: {}", ErrorText("no private key")));
                    return false;
                }
                // The certificate is already in the context, so the key can be compared with it
                // here, before the first connection. The context keeps its own reference to the
                // key, and the local one is dropped right after.
                used = SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
                EVP_PKEY_free(key);
                if (!used)
                {
                    stream.Fail(core::WideString::Format("the certificate and key were refused: {}", ErrorText("they do not match")));
                    return false;
                }
                return true;
            }

            core::Allocator* m_allocator;
            ConfigCache m_clients;
            ConfigCache m_servers;
        };
    } // namespace

    core::UniquePtr<TlsBackend> MakeOpenSslBackend(core::Allocator* allocator)
    {
        // The allocator is passed twice: first to allocate the backend itself, then as its
        // constructor argument, kept for the streams. It must therefore outlive the backend.
        return core::UniquePtr<TlsBackend>(core::MakeUnique<OpenSslBackend>(allocator, allocator));
    }
} // namespace web
