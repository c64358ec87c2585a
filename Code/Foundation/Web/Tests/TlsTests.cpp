#include "Web/ByteStream.h"
#include "Web/HttpClient.h"
#include "Web/Tls.h"

#include "LocalHttpsServer.h"

#include "Core/Platform/Platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using webtest::LocalHttpsServer;
    using webtest::Localhost;
    using webtest::ServerSettings;

    core::Span<const u8> Bytes(const std::string& text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
    }

    // Moves ciphertext both ways until neither side has anything left to say.
    void Shuttle(web::TlsStream& client, web::TlsStream& server)
    {
        for (int round = 0; round < 32; ++round)
        {
            core::Array<u8> toServer;
            core::Array<u8> toClient;
            client.TakeOutgoing(toServer);
            if (!toServer.IsEmpty())
                server.Feed(toServer.AsSpan());
            server.TakeOutgoing(toClient);
            if (!toClient.IsEmpty())
                client.Feed(toClient.AsSpan());
            if (toServer.IsEmpty() && toClient.IsEmpty())
                return;
        }
    }

    TEST(TlsStream, ClientAndServerHandshakeInMemoryAndCarryData)
    {
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        EXPECT_EQ(backend->Name(), core::StringView("Mbed TLS"));
        web::TlsClientSettings clientSettings;
        clientSettings.serverName = core::StringView("localhost");
        clientSettings.verification = web::TlsVerification::FromPem(Localhost().certificatePem);
        clientSettings.alpn.PushBack(core::WideString("http/1.1"));
        core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(clientSettings);
        core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(ServerSettings());
        ASSERT_EQ(client->State(), web::TlsState::Handshaking) << client->LastError().Data();
        ASSERT_EQ(server->State(), web::TlsState::Handshaking) << server->LastError().Data();
        // Written while handshaking: it leaves when the handshake ends.
        EXPECT_EQ(client->Write(Bytes("early words")), core::ErrorCode::Ok);
        Shuttle(*client, *server);
        ASSERT_EQ(client->State(), web::TlsState::Open) << std::string(client->LastError().Data(), client->LastError().Size());
        ASSERT_EQ(server->State(), web::TlsState::Open);
        EXPECT_EQ(client->NegotiatedProtocol(), core::StringView("http/1.1"));
        EXPECT_FALSE(client->IsTls13());
        u8 buffer[64];
        i32 n = server->Read(core::Span<u8>(buffer, sizeof(buffer)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n > 0 ? static_cast<usize>(n) : 0), "early words");
        client->Close();
        Shuttle(*client, *server);
        EXPECT_EQ(server->Read(core::Span<u8>(buffer, sizeof(buffer))), 0);
        EXPECT_EQ(server->State(), web::TlsState::Closed);
        EXPECT_EQ(client->Write(Bytes("late")), core::ErrorCode::Internal);
    }

    TEST(TlsStream, VerificationRefusesWhatItWasNotToldToTrust)
    {
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        web::SelfSignedCertificate other;
        core::WideString error;
        ASSERT_TRUE(web::MakeSelfSignedCertificate("other.test", web::FormatCertificateTime(-1), web::FormatCertificateTime(30), other, error));

        struct VerifyCase
        {
            const char* name;
            web::TlsVerification verification;
            const char* serverName;
            bool opens;
            const char* errorStart;
        };
        const VerifyCase cases[] = {
            {"system roots", web::TlsVerification(), "localhost", false, "the server's certificate was refused: "},
            {"another certificate", web::TlsVerification::FromPem(other.certificatePem), "localhost", false,
             "the server's certificate was refused: "},
            {"wrong name", web::TlsVerification::FromPem(Localhost().certificatePem), "127.0.0.1", false,
             "the server's certificate was refused: "},
            {"garbage", web::TlsVerification::FromPem("not a certificate"), "localhost", false,
             "no trusted roots: none of the given certificates could be read"},
            {"no name", web::TlsVerification::FromPem(Localhost().certificatePem), "", false,
             "a client needs the server's name to check its certificate against"},
            {"unverified on request", web::TlsVerification::Unverified(), "", true, ""},
        };
        for (const VerifyCase& c : cases)
        {
            web::TlsClientSettings settings;
            settings.serverName = core::StringView(c.serverName);
            settings.verification = c.verification;
            core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(settings);
            core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(ServerSettings());
            Shuttle(*client, *server);
            EXPECT_EQ(client->State() == web::TlsState::Open, c.opens) << c.name;
            std::string text(client->LastError().Data() ? client->LastError().Data() : "", client->LastError().Size());
            EXPECT_EQ(text.rfind(c.errorStart, 0), 0u) << c.name << ": " << text;
        }
    }

    TEST(TlsStream, ServerCredentialsAndCertificateNamesAreChecked)
    {
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        web::TlsServerSettings noChain = ServerSettings();
        noChain.certificateChainPem = core::StringView("junk");
        EXPECT_EQ(backend->CreateServerStream(noChain)->State(), web::TlsState::Failed);
        web::TlsServerSettings noKey = ServerSettings();
        noKey.privateKeyPem = core::StringView("junk");
        core::UniquePtr<web::TlsStream> failed = backend->CreateServerStream(noKey);
        EXPECT_EQ(std::string(failed->LastError().Data(), failed->LastError().Size()).rfind("the private key could not be read: ", 0), 0u);

        web::SelfSignedCertificate made;
        core::WideString error;
        for (const char* bad : {"local host", "a\r\nb", "x/y", "", "caf\xC3\xA9"})
        {
            EXPECT_FALSE(web::MakeSelfSignedCertificate(bad, web::FormatCertificateTime(0), web::FormatCertificateTime(1), made, error));
            EXPECT_EQ(error, core::WideString::Format("the host name '{}' is not a DNS name", core::StringView(bad)));
        }
        EXPECT_EQ(web::FormatCertificateTime(0).Size(), 14u);
        EXPECT_TRUE(Localhost().certificatePem.View().EndsWith("-----END CERTIFICATE-----\n"));
    }

    TEST(TlsStream, SystemRootsComeFromTheNamedBundle)
    {
        // The bundle is read again once the environment cache is reset, also in a process that
        // read the system roots before.
        std::string path = ::testing::TempDir() + "roots.pem";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(Localhost().certificatePem.CStr(), 1, Localhost().certificatePem.Size(), file);
        std::fclose(file);
        core::WideString before;
        web::LoadSystemRootCertificates(&before);
        setenv("SSL_CERT_FILE", path.c_str(), 1);
        platform::ResetEnvironmentCache();
        core::WideString info;
        web::TrustedCertificates roots = web::LoadSystemRootCertificates(&info);
        EXPECT_EQ(info, "the system CA bundle (1 certificates)");
        EXPECT_FALSE(roots.pem.IsEmpty());

        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        web::TlsClientSettings settings;
        settings.serverName = core::StringView("localhost");
        core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(settings);
        core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(ServerSettings());
        Shuttle(*client, *server);
        EXPECT_EQ(client->State(), web::TlsState::Open);
        // Later tests of this process trust the system's bundle again.
        unsetenv("SSL_CERT_FILE");
        platform::ResetEnvironmentCache();
    }

    web::HttpResponse FetchOver(web::IHttpClient& client, LocalHttpsServer& server, const std::string& url)
    {
        web::HttpResponse result;
        bool finished = false;
        client.Send(web::MakeGetRequest(url.c_str()), [&](const web::HttpResponse& response) {
            result.status = response.status;
            result.body = response.body;
            result.error = response.error;
            finished = true;
        });
        for (int pass = 0; pass < 20000 && !finished; ++pass)
        {
            server.Poll();
            client.Poll();
            platform::Sleep(1);
        }
        EXPECT_TRUE(finished);
        return result;
    }

    TEST(HttpsClient, TrustsTheGivenCertificateAndRefusesByDefault)
    {
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        LocalHttpsServer server(*backend);
        std::string url = "https://localhost:" + std::to_string(server.Port()) + "/hello";
        core::UniquePtr<web::IHttpClient> trusting =
            web::MakeHttpClient(core::DefaultAllocator(), backend.Get(), web::TlsVerification::FromPem(Localhost().certificatePem));
        web::HttpResponse good = FetchOver(*trusting, server, url);
        EXPECT_EQ(good.status, 200) << good.error.CStr();
        EXPECT_EQ(std::string(good.body.begin(), good.body.end()), "hello from 127.0.0.1");

        core::UniquePtr<web::IHttpClient> strict = web::MakeHttpClient(core::DefaultAllocator(), backend.Get());
        web::HttpResponse refused = FetchOver(*strict, server, url);
        EXPECT_EQ(refused.status, 0);
        EXPECT_EQ(std::string(refused.error.CStr()).rfind("the server's certificate was refused: ", 0), 0u) << refused.error.CStr();
    }

    TEST(HttpsClient, AClientWithNoRootsToTrustSaysSo)
    {
        setenv("SSL_CERT_FILE", (::testing::TempDir() + "no-such-bundle.pem").c_str(), 1);
        platform::ResetEnvironmentCache();
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        LocalHttpsServer server(*backend);
        core::UniquePtr<web::IHttpClient> client = web::MakeHttpClient(core::DefaultAllocator(), backend.Get());
        web::HttpResponse response = FetchOver(*client, server, "https://localhost:" + std::to_string(server.Port()) + "/hello");
        unsetenv("SSL_CERT_FILE");
        platform::ResetEnvironmentCache();
        EXPECT_EQ(response.status, 0);
        EXPECT_STREQ(response.error.CStr(), "no trusted roots: the system's were not found (the system CA bundle did not open)");
    }
} // namespace

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
    void WriteFile(const std::string& path, const core::WideString& text)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.CStr(), 1, text.Size(), file);
        std::fclose(file);
    }

    // Our client against another TLS 1.2 implementation's server, on 127.0.0.1.
    TEST(HttpsClient, TalksToOpensslServer)
    {
        std::string dir = ::testing::TempDir();
        std::string certPath = dir + "s_server-cert.pem";
        std::string keyPath = dir + "s_server-key.pem";
        WriteFile(certPath, Localhost().certificatePem);
        WriteFile(keyPath, Localhost().privateKeyPem);
        u16 port = 0;
        {
            net::TcpListener probe(0, true);
            ASSERT_TRUE(probe.IsOpen());
            port = probe.Port();
        }
        std::string portText = std::to_string(port);
        const char* args[] = {"openssl", "s_server", "-tls1_2", "-quiet", "-www", "-accept", portText.c_str(), "-cert", certPath.c_str(),
                              "-key", keyPath.c_str(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawnp(&child, "openssl", nullptr, nullptr, const_cast<char* const*>(args), environ), 0);
        // Wait until it listens: a connect that completes.
        bool listening = false;
        for (int attempt = 0; attempt < 200 && !listening; ++attempt)
        {
            net::TcpStream probe = net::TcpStream::Connect("127.0.0.1", port);
            for (int pass = 0; pass < 50; ++pass)
            {
                i32 state = probe.PollConnect();
                if (state != 0)
                {
                    listening = state == 1;
                    break;
                }
                platform::Sleep(1);
            }
            if (!listening)
                platform::Sleep(10);
        }
        ASSERT_TRUE(listening);
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        core::UniquePtr<web::IHttpClient> client =
            web::MakeHttpClient(core::DefaultAllocator(), backend.Get(), web::TlsVerification::FromPem(Localhost().certificatePem));
        web::HttpResponse result;
        bool finished = false;
        client->Send(web::MakeGetRequest(("https://localhost:" + portText + "/").c_str()), [&](const web::HttpResponse& response) {
            result.status = response.status;
            result.error = response.error;
            result.body = response.body;
            finished = true;
        });
        for (int pass = 0; pass < 20000 && !finished; ++pass)
        {
            client->Poll();
            platform::Sleep(1);
        }
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        ASSERT_TRUE(finished);
        EXPECT_EQ(result.status, 200) << result.error.CStr();
        EXPECT_FALSE(result.body.IsEmpty());
    }
} // namespace
