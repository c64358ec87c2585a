// A session opened from the application's start-up record.

#include "Networking/NetStartup.h"

#include "Core/Log.h"

namespace net
{
    // Picks a role from the mode, resolves the server address if joining, then builds the
    // transport and the session on top of it. Each early exit returns what was filled in so far,
    // so a transport can come back without a session.
    StartupSession OpenNetSessionFromStartup(core::Allocator* allocator, const NetworkSettings& settings)
    {
        StartupSession opened;
        if (settings.mode == 0)
            return opened;
        NetAddress server;
        // Modes other than 0 and 1 all join: mode 2, say, resolves here and ends in Connect.
        if (settings.mode != 1)
        {
            const core::StringView host = settings.serverAddress.View();
            server = ResolveNetAddress(host, settings.serverPort);
            if (server.value == 0)
            {
                core::Log(core::LogLevel::Error, "Net", "could not join {}: '{}' could not be found", host, host);
                return opened;
            }
        }
        opened.transport = core::MakeUnique<UdpTransport>(allocator, settings.hostPort);
        if (!opened.transport)
            return opened;
        // The session gets a plain pointer; ownership stays with opened.transport, so the
        // transport must exist first.
        opened.session = core::MakeUnique<NetSession>(allocator, static_cast<DatagramTransport*>(opened.transport.Get()),
                                                      ToTransportSettings(settings.session));
        if (!opened.session)
            return opened;
        if (settings.mode == 1)
            opened.session->Listen(settings.dedicated);
        else
            opened.session->Connect(server);
        return opened;
    }
} // namespace net
