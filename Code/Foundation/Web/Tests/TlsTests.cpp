/*
 * Runs pairs of TLS client and server streams against each other in memory, with no socket between
 * them. Settings go to a backend, which makes a stream for each end; Shuttle then carries their
 * ciphertext across until the handshake has opened or failed, after which the checks read the
 * state, the error text and the plain data. Tests on the fixture repeat for each backend in the
 * parameter list, while two others pair mbedtls with OpenSSL directly. The remaining test takes
 * generated certificates apart with the mbedtls parser. Nothing moves between two streams until
 * Shuttle, or a hand-written Feed loop, is run, so a check on the peer has to come after it.
 */
#include "Web/Tls.h"

#include "LocalHttpsServer.h"
#include "TlsBackends.h"

#include "Core/Platform/Platform.h"

#include <gtest/gtest.h>
#include <mbedtls/x509_crt.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using webtest::Localhost;
    using webtest::ServerSettings;
    using webtest::Shuttle;
    using webtest::Text;

    // Gives a view into the string's own storage. In a call such as Bytes("x") the temporary
    // string dies at the end of the statement, so the span must not be kept in a variable.
    core::Span<const u8> Bytes(const std::string& text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
    }

    // Settings that open against a server made from ServerSettings(). The version bounds stay at
    // their defaults, so a test about versions sets them on the returned value, and a test about
    // refusals changes one side and leaves the other as it is.
    web::TlsClientSettings TrustingClient()
    {
        web::TlsClientSettings settings;
        settings.serverName = core::StringView("localhost");
        // The certificate the local server shows is itself given as the trusted root, so the
        // result does not depend on which authorities the machine knows.
        settings.verification = web::TlsVerification::FromPem(Localhost().certificatePem);
        settings.alpn.PushBack(core::WideString("http/1.1"));
        return settings;
    }

    // The backend under test comes from the base class through MakeBackend() and GetParam(). This
    // class hides the stream type of the same name inside the namespace, so the tests must write
    // web::TlsStream in full.
    class TlsStream : public webtest::OverBackends
    {
    };

    // Follows one connection through its whole life: created, written to early, opened, used both
    // ways, closed by the client and then refused further writes on both ends.
    TEST_P(TlsStream, ClientAndServerHandshakeInMemoryAndCarryData)
    {
        // Locals are destroyed in reverse order, so declaring the backend first means the streams
        // go before the backend that made them. The other tests keep this order too.
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        EXPECT_EQ(backend->Name(), core::StringView(GetParam().shownName));
        core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(TrustingClient());
        core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(ServerSettings());
        // Creation hands back a stream even when the setup goes wrong; the failure shows in
        // State() and LastError(), which is why the state is checked before the handshake starts.
        ASSERT_EQ(client->State(), web::TlsState::Handshaking) << Text(client->LastError());
        ASSERT_EQ(server->State(), web::TlsState::Handshaking) << Text(server->LastError());
        // The version is not known before the handshake, and until then the answer is false even
        // for a provider that will end at 1.3.
        EXPECT_FALSE(client->IsTls13());
        // Written while handshaking: it leaves when the handshake ends.
        EXPECT_EQ(client->Write(Bytes("early words")), core::ErrorCode::Ok);
        Shuttle(*client, *server);
        ASSERT_EQ(client->State(), web::TlsState::Open) << Text(client->LastError());
        ASSERT_EQ(server->State(), web::TlsState::Open) << Text(server->LastError());
        EXPECT_EQ(client->NegotiatedProtocol(), core::StringView("http/1.1"));
        EXPECT_EQ(server->NegotiatedProtocol(), core::StringView("http/1.1"));
        // The defaults allow 1.3; a provider that has it negotiates it.
        EXPECT_EQ(client->IsTls13(), GetParam().hasTls13);
        EXPECT_EQ(server->IsTls13(), GetParam().hasTls13);
        u8 buffer[64];
        i32 n = server->Read(core::Span<u8>(buffer, sizeof(buffer)));
        // Read returns a signed count. Testing n > 0 before the cast keeps a negative result from
        // turning into a huge length for the string.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n > 0 ? static_cast<usize>(n) : 0), "early words");
        EXPECT_EQ(server->Write(Bytes("and back")), core::ErrorCode::Ok);
        Shuttle(*client, *server);
        n = client->Read(core::Span<u8>(buffer, sizeof(buffer)));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n > 0 ? static_cast<usize>(n) : 0), "and back");
        // An empty buffer gives 0 on a stream that is still open, so a caller must not take 0
        // alone as the end of the connection; State() tells the two apart.
        EXPECT_EQ(client->Read(core::Span<u8>()), 0);
        // Closing is news the peer has to receive like any other bytes, so the server learns of it
        // only through the Shuttle that follows.
        client->Close();
        Shuttle(*client, *server);
        EXPECT_EQ(server->Read(core::Span<u8>(buffer, sizeof(buffer))), 0);
        EXPECT_EQ(server->State(), web::TlsState::Closed);
        // The protocol was "http/1.1" while the stream was open and is empty now, so code that
        // needs it has to ask before the close.
        EXPECT_TRUE(server->NegotiatedProtocol().IsEmpty());
        EXPECT_EQ(server->Write(Bytes("late")), core::ErrorCode::Internal);
        // The side that called Close() itself is refused in the same way as the side that was
        // told.
        EXPECT_EQ(client->Write(Bytes("late")), core::ErrorCode::Internal);
    }

    // Each row changes what the client trusts or which name it expects, while the server stays the
    // same, so a refusal can only come from the client's settings.
    TEST_P(TlsStream, VerificationRefusesWhatItWasNotToldToTrust)
    {
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        web::SelfSignedCertificate other;
        core::WideString error;
        // Valid from one day ago to 30 days ahead, so the present lies well inside the period and
        // the dates give no reason to refuse this certificate.
        ASSERT_TRUE(web::MakeSelfSignedCertificate("other.test", web::FormatCertificateTime(-1), web::FormatCertificateTime(30), other, error));
        web::TlsVerification mixed = web::TlsVerification::FromPem(Localhost().certificatePem);
        mixed.certificates.der.PushBack(core::Array<u8>());
        // A lone 0x30 is the tag that opens a DER sequence, with no length or content after it, so
        // this entry cannot be parsed. Index 0 is the entry just pushed as long as FromPem leaves
        // the der list empty.
        mixed.certificates.der[0].PushBack(0x30);

        struct VerifyCase
        {
            const char* name;
            web::TlsVerification verification;
            const char* serverName;
            bool opens;
            // Only the beginning is fixed; what follows the colon is left open, as it can differ
            // between providers.
            const char* errorStart;
        };
        // "wrong name" has the right root, so only the name check can refuse it. "garbage" and
        // "one good among bad" together set the rule for roots: unreadable entries are passed over
        // as long as one can be read. "no name" and "unverified on request" set the rule for
        // names: an empty one is an error only when the certificate is to be checked. The "system
        // roots" row counts on the machine's bundle not holding the local certificate.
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
            {"one good among bad", mixed, "localhost", true, ""},
            {"unverified on request", web::TlsVerification::Unverified(), "", true, ""},
        };
        for (const VerifyCase& c : cases)
        {
            web::TlsClientSettings settings;
            settings.serverName = core::StringView(c.serverName);
            settings.verification = c.verification;
            // One backend serves all the rows, so settings kept from an earlier row must not
            // decide the outcome of a later one.
            core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(settings);
            core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(ServerSettings());
            Shuttle(*client, *server);
            EXPECT_EQ(client->State() == web::TlsState::Open, c.opens) << c.name;
            std::string text = Text(client->LastError());
            // With a start position of 0, rfind can match only at the very beginning, which makes
            // this a test for a prefix. The empty prefix of the rows that open matches any text.
            EXPECT_EQ(text.rfind(c.errorStart, 0), 0u) << c.name << ": " << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
            // Several reasons make one line: separated, with no separator at the end.
            EXPECT_TRUE(text.empty() || text.back() != ';') << text;
        }
    }

    TEST_P(TlsStream, ServerCredentialsAndCertificateNamesAreChecked)
    {
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        struct CredentialCase
        {
            const char* name;
            core::WideString chain;
            core::WideString key;
            const char* errorStart;
        };
        web::SelfSignedCertificate other;
        core::WideString error;
        ASSERT_TRUE(web::MakeSelfSignedCertificate("other.test", web::FormatCertificateTime(-1), web::FormatCertificateTime(30), other, error));
        core::WideString brokenChain = Localhost().certificatePem;
        // The first certificate stays readable and the second block has only the right markers. A
        // server chain must be readable as a whole, unlike a client's roots, where one good
        // certificate is enough.
        brokenChain.Append(core::StringView("-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n"));
        const CredentialCase cases[] = {
            {"junk chain", core::WideString("junk"), Localhost().privateKeyPem, "the certificate chain could not be read: "},
            {"one unreadable certificate of two", brokenChain, Localhost().privateKeyPem, "the certificate chain could not be read: "},
            {"junk key", Localhost().certificatePem, core::WideString("junk"), "the private key could not be read: "},
            {"another certificate's key", Localhost().certificatePem, other.privateKeyPem, "the certificate and key were refused: "},
        };
        for (const CredentialCase& c : cases)
        {
            web::TlsServerSettings settings = ServerSettings();
            settings.certificateChainPem = c.chain;
            settings.privateKeyPem = c.key;
            core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(settings);
            // Two outcomes are accepted. A stream that failed at creation must carry the row's
            // text; one that is still handshaking must merely never reach an open client, and its
            // text is not compared.
            if (server->State() == web::TlsState::Handshaking)
            {
                // A provider may find a mismatched key only when it first signs.
                core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(TrustingClient());
                Shuttle(*client, *server);
                EXPECT_NE(client->State(), web::TlsState::Open) << c.name;
                continue;
            }
            EXPECT_EQ(server->State(), web::TlsState::Failed) << c.name;
            EXPECT_EQ(Text(server->LastError()).rfind(c.errorStart, 0), 0u) << c.name << ": " << Text(server->LastError());
            // Failed is final.
            server->Close();
            EXPECT_EQ(server->State(), web::TlsState::Failed);
            // A failed stream refuses incoming bytes with an error code, so a caller that goes on
            // feeding it learns that they were not taken.
            EXPECT_EQ(server->Feed(Bytes("x")), core::ErrorCode::Internal);
        }

        web::SelfSignedCertificate made;
        // One name each with a space, with control characters, with a slash, with nothing in it
        // and with bytes beyond ASCII. The error string is reused from call to call, so the exact
        // comparison also shows that each refusal replaces the previous text.
        for (const char* bad : {"local host", "a\r\nb", "x/y", "", "caf\xC3\xA9"})
        {
            EXPECT_FALSE(web::MakeSelfSignedCertificate(bad, web::FormatCertificateTime(0), web::FormatCertificateTime(1), made, error));
            EXPECT_EQ(error, core::WideString::Format("the host name '{}' is not a DNS name", core::StringView(bad)));
        }
        // Four digits for the year and two each for month, day, hour, minute and second, as in
        // 20260102030405.
        EXPECT_EQ(web::FormatCertificateTime(0).Size(), 14u);
        // The newline at the end lets another PEM block be appended directly, as brokenChain does
        // above.
        EXPECT_TRUE(Localhost().certificatePem.View().EndsWith("-----END CERTIFICATE-----\n"));
    }

    // Makes two clients from the same settings, one before and one after the environment changes,
    // so the difference between Failed and Open can only come from the bundle that was read.
    TEST_P(TlsStream, SystemRootsComeFromTheNamedBundle)
    {
        // The bundle is read again once the environment cache is reset, also in a process that
        // read the system roots before.
        std::string path = webtest::TempPath("roots.pem");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(Localhost().certificatePem.CStr(), 1, Localhost().certificatePem.Size(), file);
        std::fclose(file);
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        // The verification is left at its default, which means the system's roots.
        web::TlsClientSettings settings;
        settings.serverName = core::StringView("localhost");
        // This client has to come first: it makes the process use the system roots once, so the
        // later success shows that an earlier read does not stick.
        core::UniquePtr<web::TlsStream> before = backend->CreateClientStream(settings);
        core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(ServerSettings());
        Shuttle(*before, *server);
        EXPECT_EQ(before->State(), web::TlsState::Failed);
        // The variable belongs to the whole process. From here to unsetenv the checks are EXPECT
        // and not ASSERT, because an ASSERT that fails returns at once and would leave the
        // variable set for later tests. The cache reset must follow the change, or the old value
        // would still be read.
        setenv("SSL_CERT_FILE", path.c_str(), 1);
        platform::ResetEnvironmentCache();
        core::WideString info;
        web::TrustedCertificates roots = web::LoadSystemRootCertificates(&info);
        // A count of exactly one shows that the written file was read and not the machine's own
        // bundle.
        EXPECT_EQ(info, "the system CA bundle (1 certificates)");
        EXPECT_FALSE(roots.pem.IsEmpty());

        core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(settings);
        // The first server has already met a client that refused it, and a stream serves one
        // connection, so the second client needs a fresh one.
        server = backend->CreateServerStream(ServerSettings());
        Shuttle(*client, *server);
        EXPECT_EQ(client->State(), web::TlsState::Open) << Text(client->LastError());
        // Later tests of this process trust the system's bundle again.
        unsetenv("SSL_CERT_FILE");
        platform::ResetEnvironmentCache();
    }

    // The result expected of one row of bounds. The first two mean an open connection at that
    // version.
    enum class Outcome
    {
        Tls12,
        Tls13,
        Refused,   // both set up, no common version
        SetUpFails // the provider cannot meet the bounds
    };

    // Each side's bounds decide the version, for each provider.
    TEST_P(TlsStream, VersionBoundsDecideTheProtocol)
    {
        using V = web::TlsVersion;
        const V other = static_cast<V>(7); // any other stored value reads as 1.2
        struct VersionCase
        {
            V clientMin, clientMax, serverMin, serverMax;
            Outcome withTls13;    // a provider that has 1.3
            Outcome withoutTls13; // one that has 1.2 only
        };
        // Where the ranges overlap the highest shared version wins: 1.2 to 1.3 against 1.2 alone
        // gives 1.2. For a provider without 1.3, an upper bound of 1.3 is harmless and the result
        // is 1.2, but a lower bound of 1.3 leaves it nothing to offer, so its setup fails. In the
        // last row the client's stored 7 counts as 1.2 for both bounds, so it gets 1.2 even from a
        // server that allows 1.3.
        const VersionCase cases[] = {
            {V::Tls12, V::Tls13, V::Tls12, V::Tls13, Outcome::Tls13, Outcome::Tls12},
            {V::Tls12, V::Tls12, V::Tls12, V::Tls13, Outcome::Tls12, Outcome::Tls12},
            {V::Tls12, V::Tls13, V::Tls12, V::Tls12, Outcome::Tls12, Outcome::Tls12},
            {V::Tls13, V::Tls13, V::Tls12, V::Tls12, Outcome::Refused, Outcome::SetUpFails},
            {V::Tls12, V::Tls12, V::Tls13, V::Tls13, Outcome::Refused, Outcome::SetUpFails},
            {V::Tls13, V::Tls13, V::Tls13, V::Tls13, Outcome::Tls13, Outcome::SetUpFails},
            {other, other, V::Tls12, V::Tls13, Outcome::Tls12, Outcome::Tls12},
        };
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        int row = 0;
        for (const VersionCase& c : cases)
        {
            ++row;
            web::TlsClientSettings clientSettings = TrustingClient();
            clientSettings.minVersion = c.clientMin;
            clientSettings.maxVersion = c.clientMax;
            web::TlsServerSettings serverSettings = ServerSettings();
            serverSettings.minVersion = c.serverMin;
            serverSettings.maxVersion = c.serverMax;
            core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(clientSettings);
            core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(serverSettings);
            const Outcome expected = GetParam().hasTls13 ? c.withTls13 : c.withoutTls13;
            if (expected == Outcome::SetUpFails)
            {
                // Which side fails depends on the row: the client in the fourth, the server in the
                // fifth and both in the sixth. The text is taken from the client if it failed and
                // otherwise from the server.
                const bool failed = client->State() == web::TlsState::Failed || server->State() == web::TlsState::Failed;
                EXPECT_TRUE(failed) << "row " << row;
                const std::string text = Text(client->State() == web::TlsState::Failed ? client->LastError() : server->LastError());
                EXPECT_EQ(text.rfind("the TLS configuration could not be made: ", 0), 0u) << "row " << row << ": " << text;
                continue;
            }
            Shuttle(*client, *server);
            if (expected == Outcome::Refused)
            {
                EXPECT_EQ(client->State(), web::TlsState::Failed) << "row " << row;
                EXPECT_EQ(Text(client->LastError()).rfind("the handshake failed: ", 0), 0u) << "row " << row << ": " << Text(client->LastError());
                // A handshake that failed leaves no version behind, even when the client offered
                // 1.3 alone.
                EXPECT_FALSE(client->IsTls13()) << "row " << row;
                continue;
            }
            ASSERT_EQ(client->State(), web::TlsState::Open) << "row " << row << ": " << Text(client->LastError());
            EXPECT_EQ(client->IsTls13(), expected == Outcome::Tls13) << "row " << row;
            EXPECT_EQ(server->IsTls13(), expected == Outcome::Tls13) << "row " << row;
        }
    }

    // A sender that stays ahead of a reader which takes a bounded share per round (as a server
    // reading a budget per tick does) keeps part of the receive buffer unread for ever; the read
    // front must still be dropped, so what the stream holds does not grow with what it carried.
    TEST_P(TlsStream, TheReceiveBufferStaysBoundedUnderALongSender)
    {
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        // Runs one connection for the given number of rounds and returns the largest amount the
        // client held after a round; the plain bytes delivered come back through carried. Each
        // call makes its own streams, so the two runs share nothing but the backend.
        auto held = [&](usize rounds, u64& carried) {
            core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(TrustingClient());
            core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(ServerSettings());
            Shuttle(*client, *server);
            // EXPECT is needed here because ASSERT returns without a value, which does not compile
            // in a lambda that returns one.
            EXPECT_EQ(client->State(), web::TlsState::Open);
            const std::string block(65536, 'b');
            core::Array<u8> wire;
            // Bytes of wire before this position have been fed to the client; those from it
            // onwards are still in transit.
            usize wirePos = 0;
            usize most = 0;
            carried = 0;
            for (usize round = 0; round < rounds; ++round)
            {
                // Keeps the sender ahead without letting the test's own buffer run away: a new 64
                // KiB block is written only while less than 512 KiB is in transit. TakeOutgoing
                // has to add to the end of wire, which may still hold bytes that were not fed.
                if (wire.Size() - wirePos < 524288)
                {
                    server->Write(Bytes(block));
                    server->TakeOutgoing(wire);
                }
                // Fed as the byte stream does: portions of 16 KiB while less than 256 KiB wait.
                while (wirePos < wire.Size() && client->PendingCiphertext() < 262144)
                {
                    // The limit is tested before a piece goes in, not after. With 262143 bytes
                    // waiting, a full 16384 are still fed, so up to 278527 can wait.
                    usize piece = wire.Size() - wirePos < 16384 ? wire.Size() - wirePos : 16384;
                    client->Feed(core::Span<const u8>(wire.Data() + wirePos, piece));
                    wirePos += piece;
                }
                // The buffer can be emptied only when all of it has been fed; clearing it earlier
                // would lose ciphertext, and the TLS stream could not continue past the gap.
                if (wirePos == wire.Size())
                {
                    wire.Clear();
                    wirePos = 0;
                }
                // The reader's share: 32 KiB a round, half of what the sender offers.
                u8 buffer[4096];
                // Eight full reads of 4096 bytes make up the share. Shorter reads may carry the
                // total past 32768 by less than one buffer, and a read that gives nothing ends the
                // round early.
                for (usize taken = 0; taken < 32768;)
                {
                    i32 n = client->Read(core::Span<u8>(buffer, sizeof(buffer)));
                    if (n <= 0)
                        break;
                    taken += static_cast<usize>(n);
                    carried += static_cast<u64>(n);
                }
                // PendingCiphertext() steers the feeding, while this measures HeldCiphertext(),
                // which also counts bytes already read but not yet dropped.
                most = client->HeldCiphertext() > most ? client->HeldCiphertext() : most;
            }
            return most;
        };
        u64 shortRun = 0;
        u64 longRun = 0;
        const usize heldShort = held(64, shortRun);
        const usize heldLong = held(512, longRun);
        // The long run has 512 rounds against 64, so it should carry about eight times as much,
        // with 64 KiB of slack for reads that overshoot. If the short run carried nothing, the
        // unsigned subtraction would wrap to a huge number and the check would fail.
        EXPECT_GE(longRun, 8u * shortRun - 65536);
        // 512 rounds of 32 KiB are exactly 16 MiB, so the reader must have received its full share
        // on average. Without this check, a stalled connection could pass the limits below by
        // holding little.
        EXPECT_GE(longRun, 16u * 1024 * 1024);
        // 256 KiB may wait unread, plus the read front kept until it is worth dropping.
        EXPECT_LE(heldShort, 640u * 1024);
        // The limit is the same as for the short run, although eight times as much went through. A
        // buffer that kept its read front would be far beyond it by now.
        EXPECT_LE(heldLong, 640u * 1024) << "carried " << longRun << " bytes";
    }

    // Without this line the fixture's tests would have no parameters to run with. GoogleTest
    // expands them when it starts up, so tests defined further down are included as well.
    INSTANTIATE_TEST_SUITE_P(Backends, TlsStream, ::testing::ValuesIn(webtest::kBackends), webtest::BackendName);

    // Each provider's client completes a handshake with the other's server, and data goes both ways.
    TEST(TlsBackends, EachProvidersClientTalksToTheOthersServer)
    {
        core::UniquePtr<web::TlsBackend> mbed = web::MakeMbedTlsBackend(core::DefaultAllocator());
        core::UniquePtr<web::TlsBackend> openssl = web::MakeOpenSslBackend(core::DefaultAllocator());
        // Each pair is client first, server second. The pointers own nothing; the two unique
        // pointers above keep the backends alive for the whole loop.
        web::TlsBackend* pairs[][2] = {{mbed.Get(), openssl.Get()}, {openssl.Get(), mbed.Get()}};
        for (auto& pair : pairs)
        {
            const std::string label = Text(pair[0]->Name()) + " to " + Text(pair[1]->Name());
            core::UniquePtr<web::TlsStream> client = pair[0]->CreateClientStream(TrustingClient());
            core::UniquePtr<web::TlsStream> server = pair[1]->CreateServerStream(ServerSettings());
            EXPECT_EQ(client->Write(Bytes("ping")), core::ErrorCode::Ok);
            Shuttle(*client, *server);
            ASSERT_EQ(client->State(), web::TlsState::Open) << label << ": " << Text(client->LastError());
            ASSERT_EQ(server->State(), web::TlsState::Open) << label << ": " << Text(server->LastError());
            // The defaults allow 1.3, but one side of either pair lacks it, so both directions
            // settle on 1.2.
            EXPECT_FALSE(client->IsTls13()) << label;
            EXPECT_EQ(server->NegotiatedProtocol(), core::StringView("http/1.1")) << label;
            u8 buffer[16];
            i32 n = server->Read(core::Span<u8>(buffer, sizeof(buffer)));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n > 0 ? static_cast<usize>(n) : 0), "ping") << label;
            // A TLS record holds at most 16384 bytes of plain text, so this needs at least seven
            // records, and the reads below must join them again in order.
            const std::string large(100000, 'L');
            EXPECT_EQ(server->Write(Bytes(large)), core::ErrorCode::Ok);
            Shuttle(*client, *server);
            std::string received;
            // Starting at 1 only lets the loop begin. It ends at the first read that gives nothing
            // or fails, and a failure midway shows up as a received text that is too short.
            for (i32 got = 1; got > 0;)
            {
                u8 chunk[8192];
                got = client->Read(core::Span<u8>(chunk, sizeof(chunk)));
                if (got > 0)
                    received.append(reinterpret_cast<char*>(chunk), static_cast<usize>(got));
            }
            EXPECT_EQ(received, large) << label;
            // Here the server closes first, so the client is the one that has to notice.
            server->Close();
            Shuttle(*client, *server);
            EXPECT_EQ(client->Read(core::Span<u8>(buffer, sizeof(buffer))), 0);
            EXPECT_EQ(client->State(), web::TlsState::Closed) << label;
        }
    }

    // The provider without TLS 1.3 says so when a peer of TLS 1.3 alone refuses it, on either
    // side, rather than naming the suites or the alert; peers it can talk to are not told that.
    TEST(TlsBackends, APeerOfTls13AloneIsToldTheOtherProviderHasNoTls13)
    {
        core::UniquePtr<web::TlsBackend> mbed = web::MakeMbedTlsBackend(core::DefaultAllocator());
        core::UniquePtr<web::TlsBackend> openssl = web::MakeOpenSslBackend(core::DefaultAllocator());
        // OpenSSL takes the client's role in some rows and the server's in others, and opensslMin
        // follows it. The mbedtls side keeps its default bounds throughout.
        struct Case
        {
            const char* label;
            web::TlsBackend* client;
            web::TlsBackend* server;
            web::TlsVersion opensslMin; // the OpenSSL side's lowest version
            bool clientFails;           // whose text tells (the other just fails)
            const char* text;           // empty: the handshake opens
        };
        const Case cases[] = {
            {"OpenSSL client of 1.3 alone to an mbedtls server", openssl.Get(), mbed.Get(), web::TlsVersion::Tls13, false,
             "the handshake failed: the client offers only TLS 1.3, and this library has no TLS 1.3"},
            {"mbedtls client to an OpenSSL server of 1.3 alone", mbed.Get(), openssl.Get(), web::TlsVersion::Tls13, true,
             "the handshake failed: the server refused TLS 1.2 (it may take only TLS 1.3, and this library has no TLS 1.3)"},
            {"OpenSSL client of 1.2 and 1.3 to an mbedtls server", openssl.Get(), mbed.Get(), web::TlsVersion::Tls12, false, ""},
            {"mbedtls client to an OpenSSL server of 1.2 and 1.3", mbed.Get(), openssl.Get(), web::TlsVersion::Tls12, true, ""},
        };
        for (const Case& c : cases)
        {
            web::TlsClientSettings clientSettings = TrustingClient();
            web::TlsServerSettings serverSettings = ServerSettings();
            // Comparing the pointers tells which role OpenSSL has in this row, and the lowest
            // version is set on that side alone.
            if (c.client == openssl.Get())
                clientSettings.minVersion = c.opensslMin;
            else
                serverSettings.minVersion = c.opensslMin;
            core::UniquePtr<web::TlsStream> client = c.client->CreateClientStream(clientSettings);
            core::UniquePtr<web::TlsStream> server = c.server->CreateServerStream(serverSettings);
            Shuttle(*client, *server);
            // In the rows that fail, this picks the mbedtls stream, the one whose library lacks
            // 1.3. The other side's state and text are not examined.
            web::TlsStream& telling = c.clientFails ? *client : *server;
            if (c.text[0] == '\0')
            {
                EXPECT_EQ(client->State(), web::TlsState::Open) << c.label << ": " << Text(client->LastError());
                EXPECT_EQ(server->State(), web::TlsState::Open) << c.label << ": " << Text(server->LastError());
                continue;
            }
            EXPECT_EQ(telling.State(), web::TlsState::Failed) << c.label;
            // The whole text is compared here, not just its beginning, so a change of wording in
            // the backend needs the same change in the table.
            EXPECT_EQ(Text(telling.LastError()), c.text) << c.label;
        }
    }

    // One backend shared by threads that each make and use streams at once (as the HTTP client's
    // worker and the main thread do): every handshake opens, with settings that keep replacing
    // each other in the backend's reused configurations.
    TEST_P(TlsStream, StressStreamsOnManyThreadsShareOneBackend)
    {
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        constexpr int kThreads = 6;
        constexpr int kRounds = 12;
        // Each thread writes only its own element and the main thread reads them after the joins,
        // so no lock is needed. Elements of type int are separate memory locations, which the
        // packed bits of a vector of bool would not be.
        std::vector<int> opened(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            // The thread number is captured by value, because the loop variable goes on changing
            // while the thread runs.
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round)
                {
                    web::TlsClientSettings clientSettings = TrustingClient();
                    web::TlsServerSettings serverSettings = ServerSettings();
                    // Twelve distinct pairs of bounds and ALPN lists, more than the backend keeps.
                    clientSettings.maxVersion = (round + t) % 2 == 0 ? web::TlsVersion::Tls12 : web::TlsVersion::Tls13;
                    // A sum of 0 gives 1.2 for both upper bounds, 1 gives 1.3 for both, 2 lowers
                    // only the client's and 3 only the server's. The lower bounds stay at their
                    // defaults, so 1.2 is common to each mix and every handshake can open.
                    serverSettings.maxVersion = (round + t) % 3 == 0 ? web::TlsVersion::Tls12 : web::TlsVersion::Tls13;
                    // The extra newline changes the PEM text but not the certificate in it, so the
                    // settings differ while the client still trusts the same root.
                    if ((round + t) % 4 == 0)
                        clientSettings.verification.certificates.pem.Append(core::StringView("\n"));
                    core::UniquePtr<web::TlsStream> client = backend->CreateClientStream(clientSettings);
                    core::UniquePtr<web::TlsStream> server = backend->CreateServerStream(serverSettings);
                    client->Write(Bytes("x"));
                    Shuttle(*client, *server);
                    u8 byte = 0;
                    // A round counts only if the client opened and its byte arrived at the server.
                    // A failed round is not reported by itself but leaves the thread's count below
                    // 12.
                    if (client->State() == web::TlsState::Open && server->Read(core::Span<u8>(&byte, 1)) == 1 && byte == 'x')
                        ++opened[static_cast<usize>(t)];
                }
            });
        }
        // The threads use the backend and the counters by reference, so they must have ended
        // before the counts are read and those locals go away.
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(opened[static_cast<usize>(t)], kRounds) << "thread " << t;
    }
    // What a made certificate holds, read back with the certificate parser.
    TEST(SelfSignedCertificate, HoldsItsNameSerialUsageAndValidity)
    {
        // Made once, outside the loop, so the eight certificates share one period and the same
        // texts can be compared with what the parser reads back.
        const core::WideString notBefore = web::FormatCertificateTime(-1);
        const core::WideString notAfter = web::FormatCertificateTime(30);
        std::vector<std::vector<u8>> serials;
        std::vector<std::string> keys;
        for (int i = 0; i < 8; ++i)
        {
            web::SelfSignedCertificate made;
            core::WideString error;
            ASSERT_TRUE(web::MakeSelfSignedCertificate("game.test", notBefore.View(), notAfter.View(), made, error)) << Text(error.View());
            mbedtls_x509_crt crt;
            mbedtls_x509_crt_init(&crt);
            // For PEM input mbedtls wants the length to include the terminating null, hence the +
            // 1; without it the text would not be recognised as PEM.
            ASSERT_EQ(mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(made.certificatePem.CStr()), made.certificatePem.Size() + 1), 0);
            // Extensions such as the alternative name and the key usage exist only in version 3
            // certificates.
            EXPECT_EQ(crt.version, 3);
            char name[256] = {};
            mbedtls_x509_dn_gets(name, sizeof(name), &crt.subject);
            EXPECT_STREQ(name, "CN=game.test");
            // The issuer equals the subject, as it must in a certificate that signs itself.
            mbedtls_x509_dn_gets(name, sizeof(name), &crt.issuer);
            EXPECT_STREQ(name, "CN=game.test");
            ASSERT_NE(crt.subject_alt_names.buf.p, nullptr);
            // The parsed name points into the certificate's raw bytes and has no null at its end,
            // so the string is built from pointer and length.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(crt.subject_alt_names.buf.p), crt.subject_alt_names.buf.len), "game.test");
            // The names form a linked list whose first element sits inside the certificate
            // structure; a null here means there is exactly one.
            EXPECT_EQ(crt.subject_alt_names.next, nullptr);
            // Compared for equality and not as a mask, so any further usage bit would fail the
            // check.
            EXPECT_EQ(crt.key_usage, static_cast<unsigned int>(MBEDTLS_X509_KU_DIGITAL_SIGNATURE));
            ASSERT_EQ(crt.serial.len, 16u);
            // The lowest bit set means the first byte is not zero, and a value below 0x80 means
            // the number is not negative. Together they keep the DER form at 16 bytes: a leading
            // 0x00 would be dropped, while 0x80 or more would need an extra zero byte in front.
            EXPECT_EQ(crt.serial.p[0] & 0x01, 0x01);
            EXPECT_LT(crt.serial.p[0], 0x80);
            // Copied out, because the bytes belong to the parsed certificate and are gone after
            // the free at the end of the round.
            serials.emplace_back(crt.serial.p, crt.serial.p + crt.serial.len);
            keys.emplace_back(made.privateKeyPem.CStr());
            char from[16];
            // Puts the parsed fields back into the 14 digit form. The parser counts months from 1,
            // so no correction is needed, and the 16 byte buffer has room for the digits and the
            // null.
            std::snprintf(from, sizeof(from), "%04d%02d%02d%02d%02d%02d", crt.valid_from.year, crt.valid_from.mon, crt.valid_from.day,
                          crt.valid_from.hour, crt.valid_from.min, crt.valid_from.sec);
            EXPECT_EQ(std::string(from), Text(notBefore.View()));
            mbedtls_x509_crt_free(&crt);
        }
        for (usize i = 1; i < serials.size(); ++i)
        {
            EXPECT_NE(serials[i], serials[0]);
            EXPECT_NE(keys[i], keys[0]);
        }

        // The texts are whole days apart: -1 and 30 days from now are 31 days apart (a second may
        // tick between the two calls).
        auto secondsOf = [](const core::WideString& text) {
            // Zeroing the structure also sets the fields the scan does not fill. The text has no
            // separators, so the widths in the format do the splitting: 20260102030405 becomes
            // 2026, 1, 2, 3, 4 and 5.
            std::tm utc = {};
            EXPECT_EQ(std::sscanf(text.CStr(), "%4d%2d%2d%2d%2d%2d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                                  &utc.tm_min, &utc.tm_sec),
                      6)
                << text.CStr();
            // The tm structure counts years from 1900 and months from 0, so 2026 becomes 126 and
            // January becomes 0.
            utc.tm_year -= 1900;
            utc.tm_mon -= 1;
            // Reads the fields as UTC. A conversion in local time could be an hour off when summer
            // time begins or ends within the 31 days.
            return static_cast<i64>(timegm(&utc));
        };
        const i64 apart = secondsOf(notAfter) - secondsOf(notBefore);
        EXPECT_GE(apart, 31 * 86400);
        EXPECT_LE(apart, 31 * 86400 + 2);

        // Validity texts are 14 characters exactly.
        for (const char* bad : {"2026010203040", "202601020304050"})
        {
            web::SelfSignedCertificate made;
            core::WideString error;
            // The end of the period is a valid text, so only the start, one digit too short or one
            // too long, can be the cause of the refusal.
            EXPECT_FALSE(web::MakeSelfSignedCertificate("game.test", bad, notAfter.View(), made, error)) << bad;
            EXPECT_EQ(Text(error.View()).rfind("the certificate could not be written: ", 0), 0u) << Text(error.View());
        }
    }
} // namespace
