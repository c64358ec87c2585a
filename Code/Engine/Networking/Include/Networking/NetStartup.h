#pragma once
// The application's network role at start-up, and a session opened straight from it over a UDP
// transport the caller holds (for tools and tests; the player starts networking through its
// run's endpoints instead).

#include "Core/Memory/Allocator.h"
#include "Core/Text/String.h"
#include "Networking/NetSession.h"

namespace net
{
    // The network role of the main game at start-up: mode 0 none, 1 host, 2 connect. The session
    // configuration block is carried with the record; the run's endpoints open their sessions
    // with their own defaults, which are the same values.
    struct NetworkSettings
    {
        u32 mode = 0;
        u16 hostPort = 0;
        core::WideString serverAddress = core::WideString("127.0.0.1");
        u16 serverPort = 0;
        // Hosting starts a dedicated server.
        bool dedicated = false;
        runtime::NetSessionSettings session;
    };

    // A session over a UDP transport it borrows. The session is declared last so that it goes
    // first: it must not outlive the transport.
    struct StartupSession
    {
        core::UniquePtr<UdpTransport> transport;
        core::UniquePtr<NetSession> session;
    };

    // Mode 0: both empty. Otherwise a UDP transport on hostPort (whether or not it opened) and a
    // session over it with the record's configuration block; mode 1 listens, any other mode
    // connects to serverAddress:serverPort. A server address that does not resolve leaves both
    // empty with an Error "Net" line instead of connecting to 0.0.0.0.
    StartupSession OpenNetSessionFromStartup(core::Allocator* allocator, const NetworkSettings& settings);
} // namespace net
