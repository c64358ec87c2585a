#pragma once
// The game client's WebSocket datagram transport: one TCP connection (TLS for wss) to a server's
// browser gateway, upgraded to a WebSocket, each datagram one binary frame. All progress happens
// inside Send and Receive on the thread that ticks the session.

#include "Core/Function.h"
#include "Net/DatagramTransport.h"
#include "Web/ByteStream.h"
#include "Web/Tls.h"

namespace web
{
    // Where and how to connect; filled by ParseJoinAddress and the caller.
    struct WebSocketConnectOptions
    {
        core::WideString host;
        u16 port = 0;
        bool secure = false;                                   // wss
        core::WideString path = core::WideString(core::StringView("/"));
        TlsBackend* tlsBackend = nullptr;                      // not owned; needed for wss
        TlsVerification verification;                          // how a wss server is checked
        f32 upgradeTimeout = 10.0f;                            // seconds until the 101 answer
    };

    // Reads "ws://host[:port][/path]" or "wss://..." (scheme in any case); false for anything else.
    // Without a port the default is used, or 443/80 when the default is 0. A host or path that
    // would break the upgrade request is refused too; once the scheme matched, `error` (when
    // given) says why an address was refused.
    bool ParseJoinAddress(core::StringView text, u16 defaultPort, WebSocketConnectOptions& options, core::WideString* error = nullptr);
    // Empty when the host and path can go into an upgrade request, else the refusal text.
    core::WideString CheckJoinTarget(core::StringView host, core::StringView path);

    class WebSocketTransport final : public net::DatagramTransport
    {
    public:
        // The server as this transport reports it, and the transport's own address.
        static constexpr u64 kServerAddress = 0x8000000000000001ull;
        static constexpr u64 kLocalAddress = 0x8000000000000002ull;
        // The most bytes taken from the stream between two BeginReceives calls, so a server that
        // floods cannot keep the session's tick inside this transport. A Receive reads only until
        // a datagram is decoded.
        static constexpr usize kMaxReadPerTick = 1048576;

        // Starts connecting; never fails as such: check IsOpen and ErrorText.
        WebSocketTransport(core::Allocator* allocator, const WebSocketConnectOptions& options);
        // Runs the upgrade over a stream the caller made (connected or connecting); takes it over.
        WebSocketTransport(core::Allocator* allocator, core::UniquePtr<ByteStream>&& stream, const WebSocketConnectOptions& options);
        // Sends a close frame when upgraded and not failed, then closes the stream.
        ~WebSocketTransport() override;
        WebSocketTransport(const WebSocketTransport&) = delete;
        WebSocketTransport& operator=(const WebSocketTransport&) = delete;

        // The address is ignored: everything goes to the server. Held back until the upgrade.
        void Send(const net::NetAddress& to, core::Span<const u8> bytes) override;
        bool Receive(net::NetAddress& from, core::Array<u8>& buffer) override;
        net::NetAddress LocalAddress() override { return net::NetAddress{kLocalAddress}; }
        // Starts the tick's read budget (a caller that never calls it has the budget start again
        // at each Receive that hands out nothing).
        void BeginReceives() override;
        // Nothing more is read from the stream this tick.
        void StopReceiving(const net::NetAddress& address) override;

        // The first failure; empty while there is none.
        core::StringView ErrorText() const;
        // Called once, with the error text, when the connection fails before its upgrade is done
        // (the handshake, the server's answer, its time-out); not for a failure already there.
        void SetUpgradeFailureObserver(core::Function<void(core::StringView)> observer);
        // A stream exists and nothing failed.
        bool IsOpen() const;
        // Upgraded and not failed.
        bool IsReady() const;
        // Bytes taken from the stream since construction.
        u64 BytesRead() const;

    private:
        struct Client;
        void Start(const WebSocketConnectOptions& options);

        core::UniquePtr<Client> m_client;
    };
} // namespace web
