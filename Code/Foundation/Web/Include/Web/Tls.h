#pragma once
// The engine's TLS layer: a provider of TLS connections, each an in-memory engine the owner feeds
// ciphertext and drains; sockets belong to the byte streams. Clients verify servers by default.

#include "Core/Containers/Array.h"
#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace web
{
    enum class TlsVerifyMode : u8
    {
        SystemRoots = 0, // trust the system's certificate bundle
        Custom = 1,      // trust the given certificates
        None = 2,        // no server verification; only when asked for explicitly
    };

    // A protocol version bound; any stored value other than Tls13 reads as TLS 1.2.
    enum class TlsVersion : u8
    {
        Tls12 = 0,
        Tls13 = 1,
    };

    enum class TlsState : u8
    {
        Handshaking = 0,
        Open = 1,
        Closed = 2,
        Failed = 3,
    };

    // Certificates to trust: PEM text and DER entries; copyable.
    struct TrustedCertificates
    {
        core::WideString pem;
        core::Array<core::Array<u8>> der;
    };

    // How a client checks the server; the default trusts the system's roots.
    struct TlsVerification
    {
        TlsVerifyMode mode = TlsVerifyMode::SystemRoots;
        TrustedCertificates certificates;

        // Trust exactly the certificates of the PEM text.
        static TlsVerification FromPem(core::StringView pem);
        // No verification at all: the peer is not authenticated.
        static TlsVerification Unverified();
    };

    struct TlsClientSettings
    {
        core::WideString serverName; // checked against the certificate and sent as SNI
        TlsVerification verification;
        core::Array<core::WideString> alpn;
        TlsVersion minVersion = TlsVersion::Tls12; // the lowest version accepted
        TlsVersion maxVersion = TlsVersion::Tls13; // the highest version offered
    };

    struct TlsServerSettings
    {
        core::WideString certificateChainPem; // the server's certificate first
        core::WideString privateKeyPem;
        core::Array<core::WideString> alpn;
        TlsVersion minVersion = TlsVersion::Tls12;
        TlsVersion maxVersion = TlsVersion::Tls13;
    };

    // True when the stored bound means TLS 1.3 (only the value Tls13 does).
    inline bool IsTls13Bound(TlsVersion version) { return static_cast<u8>(version) == static_cast<u8>(TlsVersion::Tls13); }

    // One TLS 1.2 or 1.3 connection as a pure in-memory engine.
    class TlsStream
    {
    public:
        virtual ~TlsStream() = default;
        // Ciphertext from the peer; Internal once failed.
        virtual core::ErrorCode Feed(core::Span<const u8> ciphertext) = 0;
        // Appends the ciphertext waiting for the peer to `out`; the count moved.
        virtual u64 TakeOutgoing(core::Array<u8>& out) = 0;
        // Plaintext bytes copied; 0 when none now or not open.
        virtual i32 Read(core::Span<u8> buffer) = 0;
        // Encrypts (or keeps, while handshaking) the bytes; Internal when closed or failed.
        virtual core::ErrorCode Write(core::Span<const u8> data) = 0;
        // Queues close_notify when open.
        virtual void Close() = 0;
        virtual TlsState State() const = 0;
        virtual core::StringView LastError() const = 0;
        // The ALPN protocol chosen, when open; else empty.
        virtual core::StringView NegotiatedProtocol() const = 0;
        virtual bool IsTls13() const = 0;
        // The bytes of ciphertext received and not yet consumed.
        virtual usize PendingCiphertext() const = 0;
        // The bytes the receive buffer holds, consumed or not (what the stream keeps in memory).
        virtual usize HeldCiphertext() const = 0;
    };

    // Makes TLS connections; kept by its owner for as long as any stream it made.
    class TlsBackend
    {
    public:
        virtual ~TlsBackend() = default;
        // Always a stream; a failed set-up leaves it Failed with the reason in LastError.
        virtual core::UniquePtr<TlsStream> CreateClientStream(const TlsClientSettings& settings) = 0;
        virtual core::UniquePtr<TlsStream> CreateServerStream(const TlsServerSettings& settings) = 0;
        virtual core::StringView Name() const = 0;
    };

    // The mbedtls provider (TLS 1.2 only: a minVersion of Tls13 fails the set-up); streams come
    // from `allocator`.
    core::UniquePtr<TlsBackend> MakeMbedTlsBackend(core::Allocator* allocator);
    // The OpenSSL provider (TLS 1.2 and 1.3), the one the game runtime uses; streams come from
    // `allocator`. The backend keeps the configurations it made for reuse by later streams.
    core::UniquePtr<TlsBackend> MakeOpenSslBackend(core::Allocator* allocator);
    // Seeds the process-wide random generator once; later calls return the first outcome.
    bool StartCrypto();
    // The system's trusted roots as PEM (SSL_CERT_FILE, else the ca-certificates bundle);
    // `info` describes the outcome.
    TrustedCertificates LoadSystemRootCertificates(core::WideString* info);

    // A fresh P-256 key and a self-signed certificate for a DNS name, both PEM.
    struct SelfSignedCertificate
    {
        core::WideString certificatePem;
        core::WideString privateKeyPem;
    };
    // The current UTC time plus `days`, as the 14-digit text certificates take.
    core::WideString FormatCertificateTime(i32 days);
    // False with the reason in `error`.
    bool MakeSelfSignedCertificate(core::StringView hostName, core::StringView notBefore, core::StringView notAfter,
                                   SelfSignedCertificate& out, core::WideString& error);
} // namespace web
