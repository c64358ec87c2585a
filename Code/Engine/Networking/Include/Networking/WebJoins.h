#pragma once
// The WebSocket sides of the net session: a server's browser gateway (UDP plus ws on a second
// port) and a client's join over ws or wss.

#include "Networking/NetSession.h"
#include "Web/WebSocketTransport.h"

namespace net
{
    // A server session over a gateway with UDP on port and ws on gatewayPort (wss through `tls`,
    // not owned, when given); null (with an Error "Net" line when the WebSocket side has a reason)
    // when either half did not open.
    core::UniquePtr<NetSession> OpenGatewaySession(core::Allocator* allocator, u16 port, bool dedicated,
                                                   const TransportSettings& settings, u16 gatewayPort,
                                                   web::TlsBackend* tls = nullptr,
                                                   const web::TlsServerSettings* tlsSettings = nullptr);
    // A client session connecting through a WebSocket transport; null with "could not join {}: {}"
    // when the transport cannot be used.
    core::UniquePtr<NetSession> JoinThroughGateway(core::Allocator* allocator, const web::WebSocketConnectOptions& options,
                                                   const TransportSettings& settings);
} // namespace net
