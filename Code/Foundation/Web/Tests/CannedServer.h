#pragma once
// A one-connection HTTP server of the tests on its own thread: reads the request head (and a body
// of the declared length), answers with the canned bytes unless told to stay silent, optionally
// keeps sending a filler after them, then closes. The answer may pause once part way, as a server
// that writes its head in two goes does.

#include "Core/Platform/Platform.h"
#include "Net/TcpStream.h"

#include <atomic>
#include <string>
#include <thread>

namespace webtest
{
    class CannedServer
    {
    public:
        explicit CannedServer(std::string answer, bool silent = false, std::string filler = {}, usize fillerBytes = 0,
                              usize pauseAt = std::string::npos)
            : m_listener(0, true), m_answer(std::move(answer)), m_silent(silent), m_filler(std::move(filler)), m_fillerBytes(fillerBytes),
              m_pauseAt(pauseAt), m_thread([this] { Run(); })
        {
        }
        ~CannedServer()
        {
            m_stop = true;
            m_thread.join();
        }
        u16 Port() const { return m_listener.Port(); }
        // The request as received; read after the call returned.
        std::string Request()
        {
            for (int pass = 0; pass < 2000 && !m_done; ++pass)
                platform::Sleep(1);
            return m_request;
        }
        // Filler bytes the client took before it closed (or all of them).
        usize FillerSent() const { return m_fillerSent; }

    private:
        void Run()
        {
            net::TcpStream socket;
            while (!m_stop && !socket.IsOpen())
            {
                socket = m_listener.Accept();
                platform::Sleep(1);
            }
            u8 buffer[4096];
            while (!m_stop && !Complete())
            {
                i64 n = socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                if (n < 0)
                    break;
                if (n == 0)
                    platform::Sleep(1);
                else
                    m_request.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            }
            m_done = true;
            if (m_silent)
            {
                while (!m_stop)
                    platform::Sleep(1);
                return;
            }
            if (m_pauseAt < m_answer.size())
            {
                if (!SendAll(socket, m_answer.substr(0, m_pauseAt)))
                    return;
                platform::Sleep(200);
            }
            if (!SendAll(socket, m_pauseAt < m_answer.size() ? m_answer.substr(m_pauseAt) : m_answer))
                return;
            while (!m_stop && !m_filler.empty() && m_fillerSent < m_fillerBytes)
            {
                if (!SendAll(socket, m_filler))
                    return;
                m_fillerSent += m_filler.size();
            }
        }

        bool SendAll(net::TcpStream& socket, const std::string& bytes)
        {
            usize sent = 0;
            while (!m_stop && sent < bytes.size())
            {
                i64 n = socket.Send(core::Span<const u8>(reinterpret_cast<const u8*>(bytes.data()) + sent, bytes.size() - sent));
                if (n < 0)
                    return false;
                if (n == 0)
                    platform::Sleep(1);
                sent += static_cast<usize>(n);
            }
            return sent == bytes.size();
        }

        bool Complete() const
        {
            usize end = m_request.find("\r\n\r\n");
            if (end == std::string::npos)
                return false;
            usize at = m_request.find("Content-Length: ");
            usize length = at == std::string::npos ? 0 : std::stoul(m_request.substr(at + 16));
            return m_request.size() >= end + 4 + length;
        }

        net::TcpListener m_listener;
        std::string m_answer;
        bool m_silent;
        std::string m_filler;
        usize m_fillerBytes;
        usize m_pauseAt;
        std::atomic<usize> m_fillerSent{0};
        std::string m_request;
        std::atomic<bool> m_done{false};
        std::atomic<bool> m_stop{false};
        std::thread m_thread;
    };
} // namespace webtest
