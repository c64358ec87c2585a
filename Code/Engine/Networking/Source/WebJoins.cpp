/*
 * Builds a NetSession whose datagrams travel through a web transport, either a listening gateway
 * or a client's WebSocket. Both functions follow one path: make the transport, check that it
 * opened, hand its ownership to a new session, then start that session listening or connecting.
 * Each returns an empty pointer if a step up to the session's creation fails, so callers must test
 * the result.
 */
#include "Networking/WebJoins.h"

#include "Core/Log.h"
#include "Web/WebSocketGateway.h"

namespace net
{
    core::UniquePtr<NetSession> OpenGatewaySession(core::Allocator* allocator, u16 port, bool dedicated,
                                                   const TransportSettings& settings, u16 gatewayPort, web::TlsBackend* tls,
                                                   const web::TlsServerSettings* tlsSettings)
    {
        core::UniquePtr<web::WebSocketGateway> gateway =
            core::MakeUnique<web::WebSocketGateway>(allocator, allocator, port, gatewayPort, tls, tlsSettings);
        if (!gateway)
            return {};
        if (!gateway->IsOpen())
        {
            const core::StringView reason = gateway->Server().ErrorText();
            // With no error text nothing is logged, yet the caller still gets an empty pointer.
            if (!reason.IsEmpty())
                core::Log(core::LogLevel::Error, "Net", "the wss gateway did not open: {}", reason);
            return {};
        }
        // Both ports are read before the move below, which leaves gateway null.
        const u16 udpPort = gateway->UdpPort();
        const u16 webSocketPort = gateway->WebSocketPort();
        core::UniquePtr<NetSession> session = core::MakeUnique<NetSession>(
            allocator, core::UniquePtr<DatagramTransport>(std::move(gateway)), settings, udpPort, webSocketPort);
        if (session)
            session->Listen(dedicated);
        return session;
    }

    // A non-null result means only that the attempt has begun; the upgrade can still fail later
    // and is then reported through the observer.
    core::UniquePtr<NetSession> JoinThroughGateway(core::Allocator* allocator, const web::WebSocketConnectOptions& options,
                                                   const TransportSettings& settings)
    {
        core::UniquePtr<web::WebSocketTransport> transport = core::MakeUnique<web::WebSocketTransport>(allocator, allocator, options);
        if (!transport)
            return {};
        if (!transport->IsOpen())
        {
            core::Log(core::LogLevel::Error, "Net", "could not join {}: {}", options.host, transport->ErrorText());
            return {};
        }
        // A join that fails later (an answer that is no upgrade, a server the TLS check refuses)
        // says why at once too, rather than leaving the peer to time out in silence.
        transport->SetUpgradeFailureObserver([host = core::WideString(options.host.View())](core::StringView why) {
            // The lambda owns its copy of host because it can run after this function returns,
            // when the options reference may no longer be valid.
            core::Log(core::LogLevel::Error, "Net", "could not join {}: {}", host, why);
        });
        // The observer has to be set before this point, since the move empties transport and the
        // session takes it as a plain DatagramTransport.
        core::UniquePtr<NetSession> session =
            core::MakeUnique<NetSession>(allocator, core::UniquePtr<DatagramTransport>(std::move(transport)), settings, u16(0), u16(0));
        // The real host went to the transport in options, so the session connects to the
        // transport's fixed server address instead.
        if (session)
            session->Connect(NetAddress{web::WebSocketTransport::kServerAddress});
        return session;
    }
} // namespace net
