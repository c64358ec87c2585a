#include "Web/ByteStream.h"
#include "Web/HttpClient.h"
#include "Web/HttpServer.h"
#include "Web/Tls.h"

#include "LocalHttpsServer.h"

#include "Core/Platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

    // Sends a GET carrying credentials and one other header, polling `poll` until it completes; its status.
    u16 FetchWithCredentials(web::IHttpClient& client, const std::string& url, const std::function<void()>& poll)
    {
        web::HttpRequest request = web::MakeGetRequest(url.c_str());
        request.headers.PushBack({"Authorization", "Bearer secret"});
        request.headers.PushBack({"Proxy-Authorization", "Basic c2VjcmV0"});
        request.headers.PushBack({"Cookie", "session=secret"});
        request.headers.PushBack({"X-Other", "kept"});
        bool finished = false;
        u16 status = 0;
        client.Send(std::move(request), [&](const web::HttpResponse& response) {
            status = response.status;
            finished = true;
        });
        for (int pass = 0; pass < 20000 && !finished; ++pass)
        {
            poll();
            client.Poll();
            platform::Sleep(1);
        }
        EXPECT_TRUE(finished);
        return status;
    }

    TEST(HttpsClient, ARedirectThatOnlyChangesTheSchemeDropsCredentials)
    {
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        LocalHttpsServer server(*backend);
        const std::string port = std::to_string(server.Port());
        // http://localhost:P answered in plain text with a redirect to https://localhost:P: host and port stay.
        server.AnswerNextInPlainText("HTTP/1.1 307 Temporary Redirect\r\nLocation: https://localhost:" + port +
                                     "/seen\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        core::UniquePtr<web::IHttpClient> client =
            web::MakeHttpClient(core::DefaultAllocator(), backend.Get(), web::TlsVerification::FromPem(Localhost().certificatePem));
        EXPECT_EQ(FetchWithCredentials(*client, "http://localhost:" + port + "/start", [&] { server.Poll(); }), 200);
        EXPECT_EQ(server.Answered(), 2u);
        const std::vector<std::string>& names = server.LastHeaderNames();
        for (const char* secret : {"Authorization", "Proxy-Authorization", "Cookie"})
            EXPECT_EQ(std::count(names.begin(), names.end(), std::string(secret)), 0) << secret;
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string("X-Other")), 1);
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
#include <cstdlib>
#include <fcntl.h>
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

    bool HaveOpenssl()
    {
        return std::system("openssl version >/dev/null 2>&1") == 0;
    }

    u16 FreePort()
    {
        net::TcpListener probe(0, true);
        return probe.Port();
    }

    // Runs the other implementation with the arguments (after "openssl"), its output into `logPath`.
    pid_t SpawnOpenssl(const std::vector<std::string>& arguments, const std::string& logPath)
    {
        std::vector<const char*> args = {"openssl"};
        for (const std::string& argument : arguments)
            args.push_back(argument.c_str());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t child = 0;
        int code = posix_spawnp(&child, "openssl", &actions, nullptr, const_cast<char* const*>(args.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        return code == 0 ? child : 0;
    }

    std::string ReadText(const std::string& path)
    {
        std::string text;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return text;
        char buffer[4096];
        for (usize n = std::fread(buffer, 1, sizeof(buffer), file); n > 0; n = std::fread(buffer, 1, sizeof(buffer), file))
            text.append(buffer, n);
        std::fclose(file);
        return text;
    }

    // True once something accepts connections on the port.
    bool WaitUntilListening(u16 port)
    {
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            net::TcpStream probe = net::TcpStream::Connect("127.0.0.1", port);
            for (int pass = 0; pass < 50; ++pass)
            {
                i32 state = probe.PollConnect();
                if (state == 1)
                    return true;
                if (state < 0)
                    break;
                platform::Sleep(1);
            }
            platform::Sleep(10);
        }
        return false;
    }

    // One GET through a client that trusts `trustedPem`, to an openssl s_server with the given
    // credentials and extra arguments.
    web::HttpResponse FetchFromOpensslServer(const core::WideString& certificatePem, const core::WideString& keyPem,
                                             const std::vector<std::string>& extra, const char* tag)
    {
        std::string dir = ::testing::TempDir();
        std::string certPath = dir + tag + "-cert.pem";
        std::string keyPath = dir + tag + "-key.pem";
        WriteFile(certPath, certificatePem);
        WriteFile(keyPath, keyPem);
        u16 port = FreePort();
        std::string portText = std::to_string(port);
        std::vector<std::string> args = {"s_server", "-tls1_2", "-quiet", "-www", "-accept", portText, "-cert", certPath, "-key", keyPath};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t child = SpawnOpenssl(args, dir + tag + "-server.log");
        web::HttpResponse result;
        if (child == 0)
        {
            result.error = core::StringView("openssl did not start");
            return result;
        }
        if (!WaitUntilListening(port))
        {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
            result.error = core::StringView("openssl did not listen");
            return result;
        }
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        core::UniquePtr<web::IHttpClient> client =
            web::MakeHttpClient(core::DefaultAllocator(), backend.Get(), web::TlsVerification::FromPem(certificatePem));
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
        if (!finished)
            result.error = core::StringView("no answer");
        return result;
    }

    // Our client against another TLS 1.2 implementation's server, on 127.0.0.1.
    TEST(HttpsClient, TalksToOpensslServer)
    {
        if (!HaveOpenssl())
            GTEST_SKIP() << "openssl is not installed";
        web::HttpResponse result = FetchFromOpensslServer(Localhost().certificatePem, Localhost().privateKeyPem, {}, "s_server");
        EXPECT_EQ(result.status, 200) << result.error.CStr();
        EXPECT_FALSE(result.body.IsEmpty());
    }

    // An RSA certificate for localhost made by the other implementation; empty when it could not.
    bool MakeRsaLocalhost(core::WideString& certificatePem, core::WideString& keyPem)
    {
        std::string dir = ::testing::TempDir();
        std::string certPath = dir + "rsa-localhost-cert.pem";
        std::string keyPath = dir + "rsa-localhost-key.pem";
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                              keyPath + " -out " + certPath + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        certificatePem = core::WideString(ReadText(certPath).c_str());
        keyPem = core::WideString(ReadText(keyPath).c_str());
        return !certificatePem.IsEmpty() && !keyPem.IsEmpty();
    }

    // A server that offers nothing but static-RSA CBC suites finds no suite our client takes; the
    // same server with its defaults is reached with an ECDHE and AEAD suite.
    TEST(HttpsClient, RefusesAServerThatOffersOnlyWeakSuites)
    {
        if (!HaveOpenssl())
            GTEST_SKIP() << "openssl is not installed";
        core::WideString certificatePem;
        core::WideString keyPem;
        ASSERT_TRUE(MakeRsaLocalhost(certificatePem, keyPem));
        web::HttpResponse sound = FetchFromOpensslServer(certificatePem, keyPem, {}, "rsa-default");
        EXPECT_EQ(sound.status, 200) << sound.error.CStr();
        for (const char* suite : {"AES128-SHA", "DHE-RSA-AES128-SHA", "ECDHE-RSA-AES128-SHA"})
        {
            web::HttpResponse weak = FetchFromOpensslServer(certificatePem, keyPem, {"-cipher", suite}, "rsa-weak");
            EXPECT_EQ(weak.status, 0) << suite;
            EXPECT_FALSE(weak.error.IsEmpty()) << suite;
        }
    }

    // The other implementation's client against our server: it gets an ECDHE and AEAD suite with
    // its defaults, and no handshake when it offers only a CBC or CCM-8 suite.
    TEST(HttpsServer, RefusesClientsThatOfferOnlyWeakSuites)
    {
        if (!HaveOpenssl())
            GTEST_SKIP() << "openssl is not installed";
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        struct Case
        {
            const char* cipher;
            bool accepted;
        };
        const Case cases[] = {
            {nullptr, true},
            {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
            {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
            {"ECDHE-ECDSA-AES128-SHA", false},
            {"ECDHE-ECDSA-AES256-SHA384", false},
            {"ECDHE-ECDSA-AES128-CCM8", false},
        };
        for (const Case& c : cases)
        {
            LocalHttpsServer server(*backend);
            std::string logPath = ::testing::TempDir() + "s_client.log";
            std::vector<std::string> args = {"s_client", "-tls1_2", "-connect", "127.0.0.1:" + std::to_string(server.Port()), "-servername", "localhost"};
            if (c.cipher != nullptr)
            {
                args.push_back("-cipher");
                args.push_back(c.cipher);
            }
            pid_t child = SpawnOpenssl(args, logPath);
            ASSERT_NE(child, 0);
            int status = 0;
            bool exited = false;
            for (int pass = 0; pass < 20000 && !exited; ++pass)
            {
                server.Poll();
                exited = waitpid(child, &status, WNOHANG) == child;
                if (!exited)
                    platform::Sleep(1);
            }
            if (!exited)
            {
                kill(child, SIGTERM);
                waitpid(child, &status, 0);
            }
            std::string log = ReadText(logPath);
            const bool handshook = log.find("Cipher is ECDHE-ECDSA-") != std::string::npos;
            EXPECT_EQ(handshook, c.accepted) << (c.cipher ? c.cipher : "defaults") << "\n" << log;
            if (c.accepted)
            {
                EXPECT_TRUE(log.find("-GCM-") != std::string::npos || log.find("CHACHA20") != std::string::npos) << log;
            }
        }
    }

    TEST(HttpsClient, CredentialsAreDroppedOnARedirectToHttps)
    {
        core::UniquePtr<web::TlsBackend> backend = web::MakeMbedTlsBackend(core::DefaultAllocator());
        LocalHttpsServer secure(*backend);
        web::HttpServer plain(core::DefaultAllocator());
        ASSERT_TRUE(plain.Start(web::HttpServerSettings()));
        const std::string next = "https://localhost:" + std::to_string(secure.Port()) + "/hello";
        plain.SetOnRequest([&](const web::HttpServerRequest&) {
            web::HttpServerAnswer answer;
            answer.has = true;
            answer.response = web::MakeResponse(302, "text/plain", core::Span<const u8>());
            answer.response.headers.PushBack({"Location", next.c_str()});
            return answer;
        });
        core::UniquePtr<web::IHttpClient> client =
            web::MakeHttpClient(core::DefaultAllocator(), backend.Get(), web::TlsVerification::FromPem(Localhost().certificatePem));
        const std::string start = "http://127.0.0.1:" + std::to_string(plain.BoundPort()) + "/start";
        EXPECT_EQ(FetchWithCredentials(*client, start, [&] {
                      plain.Poll();
                      secure.Poll();
                  }),
                  200);
        std::string names;
        for (const std::string& name : secure.LastHeaderNames())
            names += name + ";";
        EXPECT_EQ(names.find("Authorization;"), std::string::npos) << names;
        EXPECT_EQ(names.find("Cookie;"), std::string::npos) << names;
        EXPECT_NE(names.find("X-Other;"), std::string::npos) << names;
    }
} // namespace
