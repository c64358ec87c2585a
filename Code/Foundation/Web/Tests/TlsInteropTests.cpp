// Our TLS over real sockets on 127.0.0.1: the HTTP client and a local server, and both against the
// openssl command-line tools, for each provider.
#include "Web/ByteStream.h"
#include "Web/HttpClient.h"
#include "Web/HttpServer.h"
#include "Web/Tls.h"

#include "LocalHttpsServer.h"
#include "TestPorts.h"
#include "TlsBackends.h"

#include "Core/Platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Drives whole HTTPS exchanges over loopback, once for each provider, with the openssl tool as the
// independent peer where one is needed. The tests poll our client and server in turn from one
// loop, sleeping between passes, until a callback or a child's exit sets a flag or the passes run
// out. Children come from SpawnOpenssl, and what they did is read back through a probe connection,
// a status page or a log file. A child has to be waited for exactly once, so the helpers that
// start one track whether it has already been reaped. Tests that need the tool ask HaveOpenssl
// first and skip without it.
extern char** environ;

namespace
{
    using webtest::LocalHttpsServer;
    using webtest::Localhost;
    using webtest::ServerSettings;
    using webtest::Text;

    // Adds nothing to its base; the separate type gives the client tests their own suite name, as
    // in Backends/HttpsClient.TalksToOpensslServer/OpenSsl.
    class HttpsClient : public webtest::OverBackends
    {
    };

    // The same for tests where our server answers. A parameterised suite also needs its own
    // instantiation, at the end of the file, or GoogleTest reports it as a failure.
    class HttpsServer : public webtest::OverBackends
    {
    };

    // Sends one GET and polls both ends in the same loop, because a handshake needs replies from
    // each side in turn.
    web::HttpResponse FetchOver(web::IHttpClient& client, LocalHttpsServer& server, const std::string& url)
    {
        // Filled from the callback with status, body and error; any other part of the response
        // stays at its default, so tests cannot check it through this helper.
        web::HttpResponse result;
        bool finished = false;
        client.Send(web::MakeGetRequest(url.c_str()), [&](const web::HttpResponse& response) {
            result.status = response.status;
            result.body = response.body;
            result.error = response.error;
            finished = true;
        });
        // Each pass sleeps at least 1 ms, so a stuck request gets at least 20 seconds and then
        // fails the check below instead of hanging the run.
        for (int pass = 0; pass < 20000 && !finished; ++pass)
        {
            server.Poll();
            client.Poll();
            platform::Sleep(1);
        }
        EXPECT_TRUE(finished);
        return result;
    }

    // Both clients ask the same server for the same URL and differ only in the verification
    // argument, so the second result comes down to trust alone.
    TEST_P(HttpsClient, TrustsTheGivenCertificateAndRefusesByDefault)
    {
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        LocalHttpsServer server(*backend);
        std::string url = "https://localhost:" + std::to_string(server.Port()) + "/hello";
        core::UniquePtr<web::IHttpClient> trusting =
            web::MakeHttpClient(core::DefaultAllocator(), backend.Get(), web::TlsVerification::FromPem(Localhost().certificatePem));
        web::HttpResponse good = FetchOver(*trusting, server, url);
        EXPECT_EQ(good.status, 200) << good.error.CStr();
        EXPECT_EQ(std::string(good.body.begin(), good.body.end()), "hello from 127.0.0.1");

        // Without a verification argument the client uses its default, which does not include the
        // test's own certificate.
        core::UniquePtr<web::IHttpClient> strict = web::MakeHttpClient(core::DefaultAllocator(), backend.Get());
        web::HttpResponse refused = FetchOver(*strict, server, url);
        EXPECT_EQ(refused.status, 0);
        // rfind with position 0 can match only at the start, so this tests the prefix. The reason
        // after the colon is printed on failure but not compared.
        EXPECT_EQ(std::string(refused.error.CStr()).rfind("the server's certificate was refused: ", 0), 0u) << refused.error.CStr();
    }

    TEST_P(HttpsClient, AClientWithNoRootsToTrustSaysSo)
    {
        // Names a file that is not created, and stays set until the fetch is over, so roots looked
        // up at any point in between meet the missing bundle.
        setenv("SSL_CERT_FILE", webtest::TempPath("no-such-bundle.pem").c_str(), 1);
        // Needed after each change to the environment, here and after unsetenv, so that a value
        // cached earlier does not hide the change from this test or from later ones in the
        // process.
        platform::ResetEnvironmentCache();
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        LocalHttpsServer server(*backend);
        core::UniquePtr<web::IHttpClient> client = web::MakeHttpClient(core::DefaultAllocator(), backend.Get());
        web::HttpResponse response = FetchOver(*client, server, "https://localhost:" + std::to_string(server.Port()) + "/hello");
        unsetenv("SSL_CERT_FILE");
        platform::ResetEnvironmentCache();
        EXPECT_EQ(response.status, 0);
        EXPECT_STREQ(response.error.CStr(), "no trusted roots: the system's were not found (the system CA bundle did not open)");
    }
    // Returns void because ASSERT_NE leaves the function with a plain return. It leaves only this
    // function: the test is marked as failed, but the caller carries on.
    void WriteFile(const std::string& path, const core::WideString& text)
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.CStr(), 1, text.Size(), file);
        std::fclose(file);
    }

    // The shell answers with a non-zero status when it cannot find the command, so a missing tool
    // and one that fails both count as not installed.
    bool HaveOpenssl()
    {
        return std::system("openssl version >/dev/null 2>&1") == 0;
    }

    // The port is only tested, not reserved. Another process can still take it before the caller's
    // server binds, so callers must be ready to try again.
    u16 FreePort()
    {
        return webtest::FreeTcpPortBelowLocalRange();
    }

    // Runs the other implementation with the arguments (after "openssl"), its output into `logPath`.
    pid_t SpawnOpenssl(const std::vector<std::string>& arguments, const std::string& logPath)
    {
        // Holds pointers into the caller's strings, which is enough because the child has its own
        // copy of the arguments by the time the spawn returns.
        std::vector<const char*> args = {"openssl"};
        for (const std::string& argument : arguments)
            args.push_back(argument.c_str());
        // The argument list carries no length; the null pointer marks its end.
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Empty input keeps the tool off the test's own terminal, and lets s_client end by itself
        // once it reads end of file.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Truncating matters because a path can be used again within one process, as
        // OpensslClientLog does; text from an earlier run would otherwise be searched too.
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Must follow the open of descriptor 1. Duplicating it makes errors share the log and its
        // write position, so neither stream overwrites the other.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t child = 0;
        // Returns an error number instead of setting errno. The result is turned into 0 for
        // failure, which cannot be mistaken for a child because real ones have positive ids.
        int code = posix_spawnp(&child, "openssl", &actions, nullptr, const_cast<char* const*>(args.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        return code == 0 ? child : 0;
    }

    // A file that does not open and an empty one both give an empty string; callers treat the two
    // alike.
    std::string ReadText(const std::string& path)
    {
        std::string text;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return text;
        char buffer[4096];
        // Reads until a call returns nothing: a file of 5000 bytes arrives as 4096, then 904, then
        // 0. Appending by length keeps any zero bytes.
        for (usize n = std::fread(buffer, 1, sizeof(buffer), file); n > 0; n = std::fread(buffer, 1, sizeof(buffer), file))
            text.append(buffer, n);
        std::fclose(file);
        return text;
    }

    // True once something accepts connections on the port; false at once, with `exited` set, when
    // the child that was to listen there has exited (its port was taken meanwhile, say).
    bool WaitUntilListening(u16 port, pid_t child, bool& exited)
    {
        exited = false;
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            // With WNOHANG this gives 0 while the child runs and its id once it has exited. That
            // second answer also reaps it, so the caller must not signal or wait for the id
            // afterwards.
            exited = waitpid(child, nullptr, WNOHANG) == child;
            if (exited)
                return false;
            // Each attempt needs a new connection, since one that was refused stays failed. The
            // probe sends nothing and is closed when it goes out of scope.
            net::TcpStream probe = net::TcpStream::Connect("127.0.0.1", port);
            for (int pass = 0; pass < 50; ++pass)
            {
                // 1 is taken as connected and a negative value as failed; anything else is still
                // pending and gets up to 50 passes.
                i32 state = probe.PollConnect();
                if (state == 1)
                    return true;
                if (state < 0)
                    break;
                platform::Sleep(1);
            }
            // A refused connection ends its attempt quickly, so this pause sets the pace: 200
            // refusals take at least two seconds.
            platform::Sleep(10);
        }
        // Here `exited` is false: the child is still running without accepting connections, and
        // stopping it is left to the caller.
        return false;
    }

    // An openssl s_server on a free port with the credentials and arguments, answering GETs with
    // its status page; stopped when this ends.
    class OpensslServer
    {
    public:
        // Failure is reported through Error(), not by an exception, so callers check that before
        // they use Port().
        OpensslServer(const core::WideString& certificatePem, const core::WideString& keyPem, const std::vector<std::string>& extra,
                      const std::string& tag)
        {
            // An empty name yields a prefix, not a folder: the temporary folder followed by the
            // process id and a dash. In process 4242 the tag "rsa-weak" gives
            // "4242-rsa-weak-cert.pem".
            std::string dir = webtest::TempPath("");
            std::string certPath = dir + tag + "-cert.pem";
            std::string keyPath = dir + tag + "-key.pem";
            WriteFile(certPath, certificatePem);
            WriteFile(keyPath, keyPem);
            // A free port can be taken by another test's connection before openssl binds it: a
            // server that exited for that is started again on another port.
            for (int attempt = 0; attempt < 5; ++attempt)
            {
                m_port = FreePort();
                // With -www each request is answered by a page describing the session, which is
                // where Reach finds the protocol version. The extra arguments follow, so they can
                // narrow versions and suites.
                std::vector<std::string> args = {"s_server", "-quiet", "-www", "-accept", std::to_string(m_port), "-cert", certPath, "-key", keyPath};
                args.insert(args.end(), extra.begin(), extra.end());
                m_child = SpawnOpenssl(args, dir + tag + "-server.log");
                if (m_child == 0)
                {
                    // Not tried again, because a different port does not help when the program
                    // itself cannot be started.
                    m_error = "openssl did not start";
                    return;
                }
                bool exited = false;
                if (WaitUntilListening(m_port, m_child, exited))
                {
                    // Drops the message of an earlier failed attempt. m_child stays set, which
                    // leaves the running server to the destructor.
                    m_error.clear();
                    return;
                }
                m_error = "openssl did not listen";
                // Only a child that still runs is stopped here; one that exited was already reaped
                // by WaitUntilListening.
                if (!exited)
                {
                    kill(m_child, SIGTERM);
                    waitpid(m_child, nullptr, 0);
                }
                // Cleared so that after a fifth failure the destructor does not signal an id the
                // system may have given to another process.
                m_child = 0;
            }
        }
        ~OpensslServer()
        {
            if (m_child != 0)
            {
                kill(m_child, SIGTERM);
                // Waiting after the signal leaves no zombie behind and ensures the server is gone
                // before the object is.
                waitpid(m_child, nullptr, 0);
            }
        }
        // The object owns its child process. A copy would signal and wait for the same id a second
        // time.
        OpensslServer(const OpensslServer&) = delete;
        OpensslServer& operator=(const OpensslServer&) = delete;

        u16 Port() const { return m_port; }
        // Empty once the server listens.
        const std::string& Error() const { return m_error; }

    private:
        u16 m_port = 0;
        pid_t m_child = 0;
        std::string m_error;
    };

    // One GET through an HTTP client over `backend` that trusts the certificate, to an openssl
    // s_server with the given credentials and arguments.
    web::HttpResponse FetchFromOpensslServer(web::TlsBackend& backend, const core::WideString& certificatePem, const core::WideString& keyPem,
                                             const std::vector<std::string>& extra, const char* tag)
    {
        // Declared before the client, so it is destroyed after it and the server outlives the
        // connection.
        OpensslServer server(certificatePem, keyPem, extra, tag);
        web::HttpResponse result;
        if (!server.Error().empty())
        {
            result.error = core::StringView(server.Error().c_str());
            return result;
        }
        core::UniquePtr<web::IHttpClient> client =
            web::MakeHttpClient(core::DefaultAllocator(), &backend, web::TlsVerification::FromPem(certificatePem));
        bool finished = false;
        client->Send(web::MakeGetRequest(("https://localhost:" + std::to_string(server.Port()) + "/").c_str()),
                     [&](const web::HttpResponse& response) {
                         result.status = response.status;
                         result.error = response.error;
                         result.body = response.body;
                         finished = true;
                     });
        // Only our side needs polling here, as the server runs in its own process.
        for (int pass = 0; pass < 20000 && !finished; ++pass)
        {
            client->Poll();
            platform::Sleep(1);
        }
        if (!finished)
            result.error = core::StringView("no answer");
        return result;
    }

    // Our client against another TLS implementation's server, on 127.0.0.1.
    TEST_P(HttpsClient, TalksToOpensslServer)
    {
        if (!HaveOpenssl())
            GTEST_SKIP() << "openssl is not installed";
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        // Holds the server to TLS 1.2, which both providers speak; the table of backends lists
        // Mbed TLS without 1.3.
        web::HttpResponse result = FetchFromOpensslServer(*backend, Localhost().certificatePem, Localhost().privateKeyPem, {"-tls1_2"}, "s_server");
        EXPECT_EQ(result.status, 200) << result.error.CStr();
        EXPECT_FALSE(result.body.IsEmpty());
    }

    // An RSA certificate for localhost made by the other implementation; empty when it could not.
    bool MakeRsaLocalhost(core::WideString& certificatePem, core::WideString& keyPem)
    {
        std::string dir = webtest::TempPath("");
        std::string certPath = dir + "rsa-localhost-cert.pem";
        std::string keyPath = dir + "rsa-localhost-key.pem";
        // -nodes leaves the key unencrypted, so nothing asks for a passphrase. The subjectAltName
        // entry carries the host name that is checked against the URL. An RSA key is needed for
        // the suites that authenticate with RSA, which an ECDSA certificate cannot serve.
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
    TEST_P(HttpsClient, RefusesAServerThatOffersOnlyWeakSuites)
    {
        if (!HaveOpenssl())
            GTEST_SKIP() << "openssl is not installed";
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        core::WideString certificatePem;
        core::WideString keyPem;
        ASSERT_TRUE(MakeRsaLocalhost(certificatePem, keyPem));
        // The control: the same certificate and key must work with default suites first, so that a
        // later refusal points at the suites and not at the credentials.
        web::HttpResponse sound = FetchFromOpensslServer(*backend, certificatePem, keyPem, {"-tls1_2"}, "rsa-default");
        EXPECT_EQ(sound.status, 200) << sound.error.CStr();
        // All three encrypt in CBC mode but differ in key exchange: static RSA, DHE and ECDHE. The
        // last has forward secrecy, so its refusal shows that a good key exchange alone is not
        // enough.
        for (const char* suite : {"AES128-SHA", "DHE-RSA-AES128-SHA", "ECDHE-RSA-AES128-SHA"})
        {
            web::HttpResponse weak = FetchFromOpensslServer(*backend, certificatePem, keyPem, {"-tls1_2", "-cipher", suite}, "rsa-weak");
            EXPECT_EQ(weak.status, 0) << suite;
            EXPECT_FALSE(weak.error.IsEmpty()) << suite;
        }
    }

    // Keeps the handshake apart from the exchange after it: `opened` can be true while `answered`
    // is false. `tls13` comes from the server's page, so it means something only when that page
    // arrived.
    struct Reached
    {
        bool opened = false;
        bool tls13 = false;
        bool answered = false; // the server's page came back
        std::string error;
    };

    // A TLS connection with the settings to the port on 127.0.0.1, one GET written once it opens.
    Reached Reach(web::TlsBackend& backend, const web::TlsClientSettings& settings, u16 port)
    {
        Reached result;
        core::UniquePtr<web::ByteStream> stream =
            web::MakeTlsByteStream(core::DefaultAllocator(), net::TcpStream::Connect("127.0.0.1", port), backend.CreateClientStream(settings));
        // HTTP/1.0 without keep-alive makes the server close after its page, and that close is
        // what normally ends the loop below.
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        // Handed over before the first Pump, though application data can travel only once the
        // handshake is complete.
        stream->Write(core::Span<const u8>(reinterpret_cast<const u8*>(request.data()), request.size()));
        std::string answer;
        for (int pass = 0; pass < 10000; ++pass)
        {
            bool alive = stream->Pump();
            // Remembers that the stream was open at some time, because the server's close can make
            // IsOpen() false again before the loop ends.
            result.opened = result.opened || stream->IsOpen();
            u8 buffer[4096];
            // Reading comes before the test of `alive`, so data that arrived together with the
            // close still gets a read.
            i64 n = stream->Read(core::Span<u8>(buffer, sizeof(buffer)));
            if (n > 0)
                answer.append(reinterpret_cast<char*>(buffer), static_cast<usize>(n));
            if (!alive || n < 0)
                break;
            platform::Sleep(1);
        }
        result.answered = answer.rfind("HTTP/1.0 200", 0) == 0;
        // Matches the page's exact spacing, two blanks before the colon. An older version or a
        // missing page leaves this false.
        result.tls13 = answer.find("Protocol  : TLSv1.3") != std::string::npos;
        result.error = Text(stream->LastError());
        return result;
    }

    // Our client's version bounds against openssl servers of one version each: which ones it
    // reaches, with what, and what it refuses.
    TEST_P(HttpsClient, VersionBoundsAgainstOpensslServers)
    {
        if (!HaveOpenssl())
            GTEST_SKIP() << "openssl is not installed";
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        core::WideString rsaCertificate;
        core::WideString rsaKey;
        ASSERT_TRUE(MakeRsaLocalhost(rsaCertificate, rsaKey));
        using V = web::TlsVersion;
        enum Result
        {
            Tls12,
            Tls13,
            Refused
        };
        // One server setup and one pair of client bounds, with two expected results because the
        // outcome can depend on whether the provider has TLS 1.3. `rsa` selects the credentials,
        // which must fit the suite named in serverArgs.
        struct VersionCase
        {
            const char* label;
            std::vector<std::string> serverArgs;
            bool rsa;
            V minVersion, maxVersion;
            Result withTls13, withoutTls13;
        };
        // In the first row the client allows 1.2 to 1.3 and the server only 1.3: a provider with
        // 1.3 connects, while one without shares no version and is refused. In the last row the
        // server takes either, but a minimum of 1.3 leaves a provider without it nothing to offer.
        const VersionCase cases[] = {
            {"1.3 server", {"-tls1_3"}, false, V::Tls12, V::Tls13, Tls13, Refused},
            {"1.2 server", {"-tls1_2"}, false, V::Tls12, V::Tls13, Tls12, Tls12},
            {"1.2 server, ChaCha20", {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}, false, V::Tls12, V::Tls13, Tls12, Tls12},
            {"1.2 server, AES-256-GCM", {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, true, V::Tls12, V::Tls13, Tls12, Tls12},
            {"1.2 server, static RSA CBC", {"-tls1_2", "-cipher", "AES128-SHA"}, true, V::Tls12, V::Tls13, Refused, Refused},
            {"either server, at most 1.2", {}, false, V::Tls12, V::Tls12, Tls12, Tls12},
            {"1.3 server, at most 1.2", {"-tls1_3"}, false, V::Tls12, V::Tls12, Refused, Refused},
            {"1.2 server, at least 1.3", {"-tls1_2"}, false, V::Tls13, V::Tls13, Refused, Refused},
            {"either server, at least 1.3", {}, false, V::Tls13, V::Tls13, Tls13, Refused},
        };
        int row = 0;
        for (const VersionCase& c : cases)
        {
            // Counted from 1 and used in the tag, so each server writes its own files:
            // "versions1", "versions2" and so on.
            ++row;
            OpensslServer server(c.rsa ? rsaCertificate : Localhost().certificatePem, c.rsa ? rsaKey : Localhost().privateKeyPem, c.serverArgs,
                                 "versions" + std::to_string(row));
            ASSERT_TRUE(server.Error().empty()) << server.Error();
            web::TlsClientSettings settings;
            settings.serverName = core::StringView("localhost");
            // Trusts the very certificate the server presents, so a refusal in this table comes
            // from versions or suites and not from trust.
            settings.verification = web::TlsVerification::FromPem(c.rsa ? rsaCertificate : Localhost().certificatePem);
            settings.minVersion = c.minVersion;
            settings.maxVersion = c.maxVersion;
            Reached reached = Reach(*backend, settings, server.Port());
            const Result expected = GetParam().hasTls13 ? c.withTls13 : c.withoutTls13;
            EXPECT_EQ(reached.opened, expected != Refused) << c.label << ": " << reached.error;
            EXPECT_EQ(reached.answered, expected != Refused) << c.label << ": " << reached.error;
            // A connection must report the expected version; a refusal must come with some error
            // text, whose wording is left open because it may differ by provider.
            if (expected != Refused)
            {
                EXPECT_EQ(reached.tls13, expected == Tls13) << c.label;
            }
            else
            {
                EXPECT_FALSE(reached.error.empty()) << c.label;
            }
        }
    }

    // Runs openssl s_client with the arguments against the port and returns its output.
    std::string OpensslClientLog(LocalHttpsServer& server, const std::vector<std::string>& extra)
    {
        std::string logPath = webtest::TempPath("s_client.log");
        // The connection is made by address, so the server name is given separately for the client
        // to send in its handshake.
        std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:" + std::to_string(server.Port()), "-servername", "localhost"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_t child = SpawnOpenssl(args, logPath);
        EXPECT_NE(child, 0);
        if (child == 0)
            return std::string();
        int status = 0;
        bool exited = false;
        // Our server has to be polled while the child runs, because the child is waiting for the
        // server's side of the handshake.
        for (int pass = 0; pass < 20000 && !exited; ++pass)
        {
            server.Poll();
            exited = waitpid(child, &status, WNOHANG) == child;
            if (!exited)
                platform::Sleep(1);
        }
        // Reached only when the passes ran out. A child that exited was reaped by the loop and
        // must not be waited for again.
        if (!exited)
        {
            kill(child, SIGTERM);
            waitpid(child, &status, 0);
        }
        // Read after the child is gone, so the log is complete.
        return ReadText(logPath);
    }

    // The other implementation's client against our server: it gets an ECDHE and AEAD suite with
    // its defaults, and no handshake when it offers only a CBC or CCM-8 suite.
    TEST_P(HttpsServer, RefusesClientsThatOfferOnlyWeakSuites)
    {
        if (!HaveOpenssl())
            GTEST_SKIP() << "openssl is not installed";
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        struct Case
        {
            const char* cipher;
            bool accepted;
        };
        // The null entry leaves the choice to openssl's defaults. The named suites all use
        // ECDHE-ECDSA, so the outcome turns on the cipher alone. CCM8 is an AEAD cipher too, but
        // its tag is cut to 8 bytes.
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
            std::vector<std::string> args = {"-tls1_2"};
            if (c.cipher != nullptr)
            {
                args.push_back("-cipher");
                args.push_back(c.cipher);
            }
            std::string log = OpensslClientLog(server, args);
            // After a failed handshake s_client prints "Cipher is (NONE)", so the suite prefix
            // appears only when one was agreed.
            const bool handshook = log.find("Cipher is ECDHE-ECDSA-") != std::string::npos;
            EXPECT_EQ(handshook, c.accepted) << (c.cipher ? c.cipher : "defaults") << "\n" << log;
            if (c.accepted)
            {
                // Matters most for the defaults, where the client offers CBC suites as well and
                // the one agreed must still be GCM or ChaCha20.
                EXPECT_TRUE(log.find("-GCM-") != std::string::npos || log.find("CHACHA20") != std::string::npos) << log;
            }
        }
    }

    // openssl clients of each version against our server: 1.3 (where the provider has it) and 1.2
    // get through; 1.0, 1.1 and suites outside the standard 1.3 set are refused.
    TEST_P(HttpsServer, AnswersOpensslClientsByVersion)
    {
        if (!HaveOpenssl())
            GTEST_SKIP() << "openssl is not installed";
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        struct Case
        {
            std::vector<std::string> args;
            const char* withTls13;    // what the log shows, or null when refused
            const char* withoutTls13;
        };
        // With no arguments the best shared version wins: 1.3 for a provider that has it,
        // otherwise 1.2. SECLEVEL=0 lets openssl offer 1.0 and 1.1 at all; at a higher level it
        // may refuse them itself, and our server would not be put to the test.
        const Case cases[] = {
            {{"-tls1_3"}, "New, TLSv1.3, Cipher is TLS_", nullptr},
            {{"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, "New, TLSv1.3, Cipher is TLS_CHACHA20_POLY1305_SHA256", nullptr},
            {{"-tls1_3", "-ciphersuites", "TLS_AES_128_CCM_8_SHA256"}, nullptr, nullptr},
            {{"-tls1_2"}, "New, TLSv1.2, Cipher is ECDHE-ECDSA-", "New, TLSv1.2, Cipher is ECDHE-ECDSA-"},
            {{}, "New, TLSv1.3, Cipher is TLS_", "New, TLSv1.2, Cipher is ECDHE-ECDSA-"},
            {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, nullptr, nullptr},
            {{"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, nullptr, nullptr},
        };
        for (const Case& c : cases)
        {
            LocalHttpsServer server(*backend);
            std::string log = OpensslClientLog(server, c.args);
            const char* expected = GetParam().hasTls13 ? c.withTls13 : c.withoutTls13;
            // Builds a short name from the version and, if present, the suite: three arguments
            // give "-tls1_3 TLS_AES_128_CCM_8_SHA256", one gives "-tls1_2", and none gives
            // "defaults".
            std::string label = c.args.empty() ? std::string("defaults") : c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : std::string());
            if (expected != nullptr)
            {
                EXPECT_NE(log.find(expected), std::string::npos) << label << "\n" << log;
            }
            else
            {
                // Asks for the text of a failed handshake instead of the mere absence of a suite,
                // so a client that did not run and left an empty log fails the test too.
                EXPECT_NE(log.find("Cipher is (NONE)"), std::string::npos) << label << "\n" << log;
            }
        }
    }

    // Sends a GET carrying credentials and one other header, polling `poll` until it completes; its status.
    u16 FetchWithCredentials(web::IHttpClient& client, const std::string& url, const std::function<void()>& poll)
    {
        web::HttpRequest request = web::MakeGetRequest(url.c_str());
        request.headers.PushBack({"Authorization", "Bearer secret"});
        request.headers.PushBack({"Proxy-Authorization", "Basic c2VjcmV0"});
        request.headers.PushBack({"Cookie", "session=secret"});
        // The control header: it must survive a redirect, which shows that the others were removed
        // on purpose and not lost with all the headers.
        request.headers.PushBack({"X-Other", "kept"});
        bool finished = false;
        u16 status = 0;
        client.Send(std::move(request), [&](const web::HttpResponse& response) {
            status = response.status;
            finished = true;
        });
        for (int pass = 0; pass < 20000 && !finished; ++pass)
        {
            // The caller decides what to drive here, since a redirect may involve one server or
            // two.
            poll();
            client.Poll();
            platform::Sleep(1);
        }
        EXPECT_TRUE(finished);
        return status;
    }

    TEST_P(HttpsClient, CredentialsAreDroppedOnARedirectToHttps)
    {
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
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
        // Both servers are polled because the first gives the redirect and the second the final
        // answer. The plain one answers every request with 302, so a 200 can come only from the
        // secure one.
        EXPECT_EQ(FetchWithCredentials(*client, start, [&] {
                      plain.Poll();
                      secure.Poll();
                  }),
                  200);
        // Each name ends in a semicolon, so a search matches up to the end of a name.
        // "Authorization;" is also the tail of "Proxy-Authorization;", so one check covers both
        // headers.
        std::string names;
        for (const std::string& name : secure.LastHeaderNames())
            names += name + ";";
        EXPECT_EQ(names.find("Authorization;"), std::string::npos) << names;
        EXPECT_EQ(names.find("Cookie;"), std::string::npos) << names;
        EXPECT_NE(names.find("X-Other;"), std::string::npos) << names;
    }

    TEST_P(HttpsClient, ARedirectFromHttpsToHttpIsRefused)
    {
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        LocalHttpsServer server(*backend);
        const std::string port = std::to_string(server.Port());
        // Points at the same port as the TLS server, so a client that did follow the redirect
        // would come back to this server.
        const std::string plain = "http://localhost:" + port + "/plain";
        server.AnswerNextWith("HTTP/1.1 302 Found\r\nLocation: " + plain + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        core::UniquePtr<web::IHttpClient> client =
            web::MakeHttpClient(core::DefaultAllocator(), backend.Get(), web::TlsVerification::FromPem(Localhost().certificatePem));
        web::HttpResponse response = FetchOver(*client, server, "https://localhost:" + port + "/start");
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(Text(response.error.View()), "an https request was redirected to http (" + plain + "): refused");
        // One answer means the redirect was the last thing served and no second request was
        // answered.
        EXPECT_EQ(server.Answered(), 1u);
    }

    // A rule that compared only host and port would see no change here and keep the credentials;
    // the change of scheme alone has to drop them.
    TEST_P(HttpsClient, ARedirectThatOnlyChangesTheSchemeDropsCredentials)
    {
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        LocalHttpsServer server(*backend);
        const std::string port = std::to_string(server.Port());
        // http://localhost:P answered in plain text with a redirect to https://localhost:P: host and port stay.
        server.AnswerNextInPlainText("HTTP/1.1 307 Temporary Redirect\r\nLocation: https://localhost:" + port +
                                     "/seen\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        core::UniquePtr<web::IHttpClient> client =
            web::MakeHttpClient(core::DefaultAllocator(), backend.Get(), web::TlsVerification::FromPem(Localhost().certificatePem));
        EXPECT_EQ(FetchWithCredentials(*client, "http://localhost:" + port + "/start", [&] { server.Poll(); }), 200);
        // The plain redirect and the answer over TLS, both given by the same server on one port.
        EXPECT_EQ(server.Answered(), 2u);
        const std::vector<std::string>& names = server.LastHeaderNames();
        // Compares whole names, so Authorization and Proxy-Authorization are checked separately
        // here.
        for (const char* secret : {"Authorization", "Proxy-Authorization", "Cookie"})
            EXPECT_EQ(std::count(names.begin(), names.end(), std::string(secret)), 0) << secret;
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string("X-Other")), 1);
    }

    // The OpenSSL provider checks a server reached by address against the certificate's
    // addresses (and sends no SNI for it); the same certificate is refused under another address.
    TEST(OpenSslProvider, AnAddressIsCheckedAgainstTheCertificatesAddresses)
    {
        if (!HaveOpenssl())
            GTEST_SKIP() << "openssl is not installed";
        std::string dir = webtest::TempPath("");
        std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=loopback -addext "
                              "subjectAltName=IP:127.0.0.1 -keyout " + dir + "ip-key.pem -out " + dir + "ip-cert.pem >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        web::TlsServerSettings serverSettings;
        serverSettings.certificateChainPem = core::WideString(ReadText(dir + "ip-cert.pem").c_str());
        serverSettings.privateKeyPem = core::WideString(ReadText(dir + "ip-key.pem").c_str());
        core::UniquePtr<web::TlsBackend> backend = web::MakeOpenSslBackend(core::DefaultAllocator());
        for (const char* address : {"127.0.0.1", "127.0.0.2"})
        {
            web::TlsClientSettings clientSettings;
            clientSettings.serverName = core::StringView(address);
            // The certificate is trusted in both rounds, so the second refusal can come only from
            // the address.
            clientSettings.verification = web::TlsVerification::FromPem(serverSettings.certificateChainPem);
            core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(clientSettings);
            core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(serverSettings);
            webtest::Shuttle(*client, *server);
            const bool matches = std::string(address) == "127.0.0.1";
            EXPECT_EQ(client->State() == web::TlsState::Open, matches) << address << ": " << Text(client->LastError());
            if (!matches)
            {
                EXPECT_EQ(Text(client->LastError()).rfind("the server's certificate was refused: ", 0), 0u) << Text(client->LastError());
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P(Backends, HttpsClient, ::testing::ValuesIn(webtest::kBackends), webtest::BackendName);
    INSTANTIATE_TEST_SUITE_P(Backends, HttpsServer, ::testing::ValuesIn(webtest::kBackends), webtest::BackendName);
} // namespace
