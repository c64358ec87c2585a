#pragma once
// Loopback helpers of the WebSocket tests: raw TCP ends playing a server or a browser by hand.

#include "Web/WebSocketGateway.h"
#include "Web/WebSocketTransport.h"

#include "Core/Platform/Platform.h"
#include "Web/WebSocket.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wstest
{
    using Bytes = std::vector<u8>;

    inline core::Span<const u8> Span(const std::string& text)
    {
        return core::Span<const u8>(reinterpret_cast<const u8*>(text.data()), text.size());
    }

    inline core::Span<const u8> Span(const Bytes& bytes)
    {
        return core::Span<const u8>(bytes.data(), bytes.size());
    }

    inline std::string Text(const core::Array<u8>& bytes)
    {
        return std::string(bytes.begin(), bytes.end());
    }

    inline Bytes Frame(u8 first, const std::string& payload, bool masked)
    {
        core::Array<u8> out;
        web::WriteWebSocketFrame(static_cast<u8>(first & 0x0F), Span(payload), masked, 0x11223344u, out);
        out[0] = first;
        return Bytes(out.begin(), out.end());
    }

    inline std::string Error(const web::WebSocketTransport& transport)
    {
        return std::string(transport.ErrorText().Data(), transport.ErrorText().Size());
    }

    inline web::WebSocketConnectOptions Options(u16 port, bool secure = false)
    {
        web::WebSocketConnectOptions options;
        options.host = core::StringView(secure ? "localhost" : "127.0.0.1");
        options.port = port;
        options.secure = secure;
        return options;
    }

    // Runs `step` until `done` holds, a bounded number of 1 ms passes.
    inline bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done, int passes = 5000)
    {
        for (int pass = 0; pass < passes; ++pass)
        {
            step();
            if (done())
                return true;
            platform::Sleep(1);
        }
        return false;
    }

    // One raw TCP end on loopback: the far side of a client under test, or a browser stand-in.
    class RawPeer
    {
    public:
        explicit RawPeer(net::TcpStream&& socket) : m_socket(std::move(socket)) {}

        static RawPeer Connect(u16 port) { return RawPeer(net::TcpStream::Connect("127.0.0.1", port)); }

        void Write(core::Span<const u8> bytes)
        {
            usize sent = 0;
            for (int pass = 0; pass < 5000 && sent < bytes.Size(); ++pass)
            {
                if (m_socket.PollConnect() == 1)
                {
                    i64 n = m_socket.Send(core::Span<const u8>(bytes.Data() + sent, bytes.Size() - sent));
                    if (n < 0)
                        return;
                    sent += static_cast<usize>(n);
                }
                if (sent < bytes.Size())
                    platform::Sleep(1);
            }
        }

        // Reads what arrives while `step` runs, until `count` bytes are in or the peer closed.
        std::string ReadWhile(const std::function<void()>& step, usize count)
        {
            PumpUntil(
                [&] {
                    step();
                    Drain();
                },
                [&] { return m_closed || m_input.size() >= count; });
            return m_input;
        }

        // Reads while `step` runs until the input holds `text` or the peer closed.
        std::string ReadUntil(const std::function<void()>& step, const std::string& text)
        {
            PumpUntil(
                [&] {
                    step();
                    Drain();
                },
                [&] { return m_closed || m_input.find(text) != std::string::npos; });
            return m_input;
        }

        // True once the peer closed while `step` ran.
        bool ClosedWhile(const std::function<void()>& step, int passes = 5000)
        {
            PumpUntil(
                [&] {
                    step();
                    Drain();
                },
                [&] { return m_closed; }, passes);
            return m_closed;
        }

        const std::string& Input() const { return m_input; }
        void Close() { m_socket.Close(); }

    private:
        void Drain()
        {
            u8 buffer[4096];
            while (!m_closed)
            {
                // A connection the far side refused or reset ends here too.
                const i32 connected = m_socket.PollConnect();
                if (connected < 0)
                    m_closed = true;
                if (connected != 1)
                    return;
                i64 n = m_socket.Receive(core::Span<u8>(buffer, sizeof(buffer)));
                if (n == 0)
                    return;
                if (n < 0)
                {
                    m_closed = true;
                    return;
                }
                m_input.append(reinterpret_cast<const char*>(buffer), static_cast<usize>(n));
            }
        }

        net::TcpStream m_socket;
        std::string m_input;
        bool m_closed = false;
    };

    // A listener a client under test connects to; the test plays the server by hand.
    class RawServer
    {
    public:
        RawServer() : m_listener(0, true) {}
        u16 Port() const { return m_listener.Port(); }

        // Accepts the client's connection while `step` runs.
        RawPeer Accept(const std::function<void()>& step)
        {
            net::TcpStream socket;
            PumpUntil(
                [&] {
                    step();
                    if (!socket.IsOpen())
                        socket = m_listener.Accept();
                },
                [&] { return socket.IsOpen(); });
            return RawPeer(std::move(socket));
        }

    private:
        net::TcpListener m_listener;
    };

    // The upgrade request as it reached the raw server, and the key it carried.
    inline std::string KeyOf(const std::string& request)
    {
        const std::string name = "Sec-WebSocket-Key: ";
        usize at = request.find(name);
        if (at == std::string::npos)
            return {};
        at += name.size();
        return request.substr(at, request.find("\r\n", at) - at);
    }

    inline std::string Accepting(const std::string& request)
    {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
               std::string(web::ComputeAcceptKey(KeyOf(request).c_str()).CStr()) + "\r\n\r\n";
    }

    // A client under test, its raw server end and the request it sent.
    struct ClientAndServer
    {
        RawServer server;
        core::UniquePtr<web::WebSocketTransport> client;
        std::unique_ptr<RawPeer> peer;
        std::string request;
        core::Array<u8> datagram;
        net::NetAddress from;

        explicit ClientAndServer(f32 upgradeTimeout = 10.0f)
        {
            web::WebSocketConnectOptions options = Options(server.Port());
            options.upgradeTimeout = upgradeTimeout;
            client = core::MakeUnique<web::WebSocketTransport>(core::DefaultAllocator(), core::DefaultAllocator(), options);
            peer = std::make_unique<RawPeer>(server.Accept([&] { Tick(); }));
            request = peer->ReadUntil([&] { Tick(); }, "\r\n\r\n");
        }

        // Receives once; remembers a datagram that came.
        bool Tick() { return client->Receive(from, datagram); }

        std::vector<std::string> Collect(int passes = 200)
        {
            std::vector<std::string> out;
            for (int pass = 0; pass < passes; ++pass)
            {
                while (Tick())
                    out.push_back(Text(datagram));
                platform::Sleep(1);
            }
            return out;
        }
    };

} // namespace wstest
