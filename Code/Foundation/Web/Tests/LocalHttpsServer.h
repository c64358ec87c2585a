#pragma once
// The tests' https server on 127.0.0.1: the localhost certificate made once per process, and a
// server polled on the caller's thread that answers every request with one fixed body (or, once
// asked, the next connection in plain text with given bytes).

#include "Web/ByteStream.h"
#include "Web/HttpMessage.h"
#include "Web/Tls.h"

#include <memory>
#include <string>
#include <vector>

namespace webtest
{
    // A fresh P-256 certificate for "localhost", valid from yesterday for 30 days.
    inline const web::SelfSignedCertificate& Localhost()
    {
        static web::SelfSignedCertificate certificate = [] {
            web::SelfSignedCertificate made;
            core::WideString error;
            web::MakeSelfSignedCertificate("localhost", web::FormatCertificateTime(-1), web::FormatCertificateTime(30), made, error);
            return made;
        }();
        return certificate;
    }

    inline web::TlsServerSettings ServerSettings()
    {
        web::TlsServerSettings settings;
        settings.certificateChainPem = Localhost().certificatePem;
        settings.privateKeyPem = Localhost().privateKeyPem;
        settings.alpn.PushBack(core::WideString("http/1.1"));
        return settings;
    }

    class LocalHttpsServer
    {
    public:
        explicit LocalHttpsServer(web::TlsBackend& backend, std::string body = "hello from 127.0.0.1",
                                  web::TlsServerSettings settings = ServerSettings())
            : m_backend(backend), m_listener(0, true), m_body(std::move(body)), m_settings(std::move(settings))
        {
        }
        u16 Port() const { return m_listener.Port(); }
        // Requests answered so far.
        u64 Answered() const { return m_answered; }
        // The header names of the last request answered, in order.
        const std::vector<std::string>& LastHeaderNames() const { return m_lastHeaderNames; }
        // The next connection speaks plain HTTP on this same port and is answered with `answer`.
        void AnswerNextInPlainText(std::string answer) { m_plainAnswer = std::move(answer); }
        // The next connection, over TLS as usual, is answered with `answer`.
        void AnswerNextWith(std::string answer) { m_tlsAnswer = std::move(answer); }

        // Accepts, reads and answers; connections end once answered or closed.
        void Poll()
        {
            for (net::TcpStream accepted = m_listener.Accept(); accepted.IsOpen(); accepted = m_listener.Accept())
            {
                auto connection = std::make_unique<Connection>();
                if (!m_plainAnswer.empty())
                {
                    connection->stream = web::MakeTcpByteStream(core::DefaultAllocator(), std::move(accepted));
                    connection->answer = std::move(m_plainAnswer);
                    m_plainAnswer.clear();
                }
                else
                {
                    connection->stream = web::MakeTlsByteStream(core::DefaultAllocator(), std::move(accepted), m_backend.CreateServerStream(m_settings));
                    connection->answer = std::move(m_tlsAnswer);
                    m_tlsAnswer.clear();
                }
                m_connections.push_back(std::move(connection));
            }
            for (auto& connection : m_connections)
            {
                connection->stream->Pump();
                u8 buffer[4096];
                i64 n = connection->stream->Read(core::Span<u8>(buffer, sizeof(buffer)));
                if (n > 0 && connection->reader.Feed(core::Span<const u8>(buffer, static_cast<usize>(n))) == web::ReadStatus::Complete)
                {
                    std::string answer = !connection->answer.empty()
                                             ? connection->answer
                                             : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
                    connection->stream->Write(core::Span<const u8>(reinterpret_cast<const u8*>(answer.data()), answer.size()));
                    connection->stream->Pump();
                    connection->done = true;
                    ++m_answered;
                    m_lastHeaderNames.clear();
                    for (const web::HttpHeader& header : connection->reader.Headers())
                        m_lastHeaderNames.push_back(header.name.CStr());
                }
                if (n < 0 || connection->reader.Status() == web::ReadStatus::Malformed)
                    connection->done = true;
            }
            for (usize i = m_connections.size(); i > 0; --i)
            {
                if (!m_connections[i - 1]->done)
                    continue;
                m_connections[i - 1]->stream->Close();
                m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i - 1));
            }
        }

    private:
        struct Connection
        {
            core::UniquePtr<web::ByteStream> stream;
            web::HttpMessageReader reader{web::HttpMessageKind::Request, 1024};
            std::string answer; // empty: the server's own
            bool done = false;
        };

        web::TlsBackend& m_backend;
        net::TcpListener m_listener;
        std::string m_body;
        web::TlsServerSettings m_settings;
        std::vector<std::unique_ptr<Connection>> m_connections;
        u64 m_answered = 0;
        std::vector<std::string> m_lastHeaderNames;
        std::string m_plainAnswer;
        std::string m_tlsAnswer;
    };
} // namespace webtest
