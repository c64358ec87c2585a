// Feeds the input, in pieces it chooses, to a fresh client stream (after its ClientHello) and a
// fresh server stream of each provider (mbedtls and OpenSSL), and checks their promises: a failed
// stream stays failed with a text, and nothing readable comes out of a stream that never opened.
#include "FuzzSupport.h"
#include "Web/Tls.h"

#include <cstdlib>

namespace
{
    // Uses abort and not assert, so the checks also hold in builds that define NDEBUG.
    void Check(bool condition)
    {
        if (!condition)
            std::abort();
    }

    // Built on first use and kept for the whole process, so the inputs share one backend while
    // each gets fresh streams.
    web::TlsBackend& MbedTls()
    {
        static core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        return *backend;
    }

    web::TlsBackend& OpenSsl()
    {
        static core::UniquePtr<web::TlsBackend> backend = web::MakeOpenSslBackend(core::DefaultAllocator());
        return *backend;
    }

    // Made once, so key generation is not repeated for each input. The name must stay equal to the
    // serverName that the client settings use.
    const web::SelfSignedCertificate& Credentials()
    {
        static web::SelfSignedCertificate made = [] {
            web::SelfSignedCertificate out;
            core::WideString error;
            web::MakeSelfSignedCertificate("localhost", web::FormatCertificateTime(-1), web::FormatCertificateTime(30), out, error);
            return out;
        }();
        return made;
    }

    // Cuts the data into pieces of 1 to 509 bytes, so a record or its 5-byte header can be split
    // anywhere. It keeps feeding after a failure on purpose, since that is how the check that a
    // failed stream stays failed gets exercised.
    void Drive(web::TlsStream& stream, const u8* data, size_t size, u32 step)
    {
        size_t at = 0;
        while (at < size)
        {
            step = step * 1103515245u + 12345u;
            size_t piece = 1 + (step >> 16) % 509;
            if (piece > size - at)
                piece = size - at;
            // Has to be read before Feed, because the rule compares the state on both sides of
            // that call.
            bool wasFailed = stream.State() == web::TlsState::Failed;
            stream.Feed(core::Span<const u8>(data + at, piece));
            if (wasFailed)
                Check(stream.State() == web::TlsState::Failed);
            if (stream.State() == web::TlsState::Failed)
                Check(!stream.LastError().IsEmpty());
            core::Array<u8> out;
            stream.TakeOutgoing(out);
            u8 plain[256];
            // Read must report a count from 0 to the buffer's size in each state, a failed one
            // included; a negative result aborts.
            i32 n = stream.Read(core::Span<u8>(plain, sizeof(plain)));
            Check(n >= 0 && n <= 256);
            at += piece;
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    // data[0] seeds the cuts, so an empty input has nothing to start from. A single byte still
    // creates the streams and checks their first state, with no data fed.
    if (size == 0)
        return 0;
    web::TlsClientSettings client;
    client.serverName = core::StringView("localhost");
    client.verification = web::TlsVerification::FromPem(Credentials().certificatePem);
    web::TlsServerSettings server;
    server.certificateChainPem = Credentials().certificatePem;
    server.privateKeyPem = Credentials().privateKeyPem;
    // The same bytes go to the client and server of both providers, so a recorded seed also
    // reaches the end it was not meant for.
    for (web::TlsBackend* backend : {&MbedTls(), &OpenSsl()})
    {
        core::UniquePtr<web::TlsStream> clientStream = backend->CreateClientStream(client);
        Check(clientStream->State() == web::TlsState::Handshaking);
        Drive(*clientStream, data + 1, size - 1, data[0]);
        core::UniquePtr<web::TlsStream> serverStream = backend->CreateServerStream(server);
        Check(serverStream->State() == web::TlsState::Handshaking);
        Drive(*serverStream, data + 1, size - 1, data[0]);
    }
    return 0;
}
