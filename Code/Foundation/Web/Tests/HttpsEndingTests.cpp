// How an https answer ends: one framed by the connection's end is whole only after the server's
// close_notify; a bare TCP end (a server or anyone on the path cutting it) is an early end.
#include "Web/HttpClient.h"
#include "Web/Tls.h"

#include "LocalHttpsServer.h"
#include "TlsBackends.h"

#include "Core/Platform/Platform.h"
#include "Core/Platform/Stopwatch.h"
#include "Net/TcpStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
    using webtest::Localhost;

    // One https connection answered on a thread of its own with the given bytes, then ended by a
    // close_notify or by closing the TCP connection bare. Every byte goes out before the end.
    class EndingServer
    {
    public:
        EndingServer(const webtest::BackendCase& provider, web::TlsVersion version, std::string answer, bool closeNotify)
            : m_backend(provider.make(core::DefaultAllocator())), m_listener(0, true), m_answer(std::move(answer)), m_closeNotify(closeNotify)
        {
            m_settings = webtest::ServerSettings();
            m_settings.minVersion = version;
            m_settings.maxVersion = version;
            m_thread = std::thread([this] { Run(); });
        }
        ~EndingServer()
        {
            m_stop = true;
            m_thread.join();
        }
        u16 Port() const { return m_listener.Port(); }

    private:
        bool SendAll(net::TcpStream& socket, web::TlsStream& tls)
        {
            core::Array<u8> out;
            tls.TakeOutgoing(out);
            usize sent = 0;
            while (!m_stop && sent < out.Size())
            {
                i64 n = socket.Send(core::Span<const u8>(out.Data() + sent, out.Size() - sent));
                if (n < 0)
                    return false;
                if (n == 0)
                    platform::Sleep(1);
                sent += static_cast<usize>(n);
            }
            return sent == out.Size();
        }

        void Run()
        {
            net::TcpStream socket;
            while (!m_stop && !socket.IsOpen())
            {
                socket = m_listener.Accept();
                platform::Sleep(1);
            }
            core::UniquePtr<web::TlsStream> tls = m_backend->CreateServerStream(m_settings);
            std::string request;
            u8 buffer[4096];
            // The whole request is read first, so that no unread byte turns the end into a reset.
            while (!m_stop && request.find("\r\n\r\n") == std::string::npos && tls->State() != web::TlsState::Failed)
            {
                i64 n = socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                if (n < 0)
                    return;
                if (n > 0)
                    tls->Feed(core::Span<const u8>(buffer, static_cast<usize>(n)));
                if (!SendAll(socket, *tls))
                    return;
                for (i32 got = tls->Read(core::Span<u8>(buffer, sizeof(buffer))); got > 0; got = tls->Read(core::Span<u8>(buffer, sizeof(buffer))))
                    request.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(got));
                if (n == 0)
                    platform::Sleep(1);
            }
            tls->Write(core::Span<const u8>(reinterpret_cast<const u8*>(m_answer.data()), m_answer.size()));
            if (!SendAll(socket, *tls))
                return;
            if (m_closeNotify)
            {
                tls->Close();
                SendAll(socket, *tls);
            }
            socket.Close();
        }

        core::UniquePtr<web::TlsBackend> m_backend;
        net::TcpListener m_listener;
        web::TlsServerSettings m_settings;
        std::string m_answer;
        bool m_closeNotify;
        std::atomic<bool> m_stop{false};
        std::thread m_thread;
    };

    class HttpsEnding : public webtest::OverBackends
    {
    };

    TEST_P(HttpsEnding, AnAnswerFramedByTheEndIsWholeOnlyAfterCloseNotify)
    {
        const std::string body(50000, 'b');
        const std::string half(25000, 'h');
        const std::string byEnd = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
        const std::string byLength = "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + body;
        const std::string cutLength = "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + half;
        struct Case
        {
            const char* label;
            const std::string* answer;
            bool closeNotify;
            u16 status;        // 0: the request fails
            const char* error; // the failure's text, when it fails
        };
        const Case cases[] = {
            {"framed by the end, close_notify", &byEnd, true, 200, ""},
            {"framed by the end, bare TCP end", &byEnd, false, 0, "the response ended early"},
            {"with a length, close_notify", &byLength, true, 200, ""},
            {"with a length, bare TCP end after the body", &byLength, false, 200, ""},
            {"with a length cut short, close_notify", &cutLength, true, 0, "the response could not be read (it ended early, or is not HTTP)"},
            {"with a length cut short, bare TCP end", &cutLength, false, 0, "the response ended early"},
            {"nothing at all, bare TCP end", nullptr, false, 0, "the response ended early"},
        };
        const web::TlsVersion versions[] = {web::TlsVersion::Tls12, web::TlsVersion::Tls13};
        core::UniquePtr<web::TlsBackend> backend = MakeBackend();
        core::UniquePtr<web::IHttpClient> client =
            web::MakeHttpClient(core::DefaultAllocator(), backend.Get(), web::TlsVerification::FromPem(Localhost().certificatePem));
        for (web::TlsVersion version : versions)
        {
            if (version == web::TlsVersion::Tls13 && !GetParam().hasTls13)
                continue;
            for (const Case& c : cases)
            {
                const std::string label = std::string(c.label) + (version == web::TlsVersion::Tls13 ? ", TLS 1.3" : ", TLS 1.2");
                EndingServer server(GetParam(), version, c.answer != nullptr ? *c.answer : std::string(), c.closeNotify);
                web::HttpResponse got;
                bool finished = false;
                client->Send(web::MakeGetRequest(("https://localhost:" + std::to_string(server.Port()) + "/").c_str()),
                             [&](const web::HttpResponse& response) {
                                 got = response;
                                 finished = true;
                             });
                core::Stopwatch clock;
                while (!finished && clock.Elapsed() < i64(20) * 1000000000)
                {
                    client->Poll();
                    platform::Sleep(1);
                }
                ASSERT_TRUE(finished) << label;
                EXPECT_EQ(got.status, c.status) << label << ": " << got.error.CStr();
                EXPECT_EQ(webtest::Text(got.error.View()), c.error) << label;
                if (c.status == 200)
                {
                    EXPECT_EQ(got.body.Size(), body.size()) << label;
                }
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P(Providers, HttpsEnding, ::testing::ValuesIn(webtest::kBackends), webtest::BackendName);
} // namespace
