// Datagrams from several addresses, with clock steps between them, into a listening manager that
// already has joined clients and into a connecting manager that has been accepted. Placeholders in
// the input are swapped for the connecting manager's connection id and for valid challenge
// tokens, so that inputs reach data handling, reassembly and the lifecycle paths.
#include "FuzzSupport.h"
#include "NetFuzzHarness.h"
#include "WirePackets.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace
{
    void Patch(std::vector<u8>& bytes, net::PeerManager& server, net::NetAddress from, u32 clientConnection)
    {
        if (bytes.size() >= 7 && netfuzz::GetU32(bytes, 3) == netfuzz::kClientConnectionPlaceholder)
            netfuzz::PutU32(bytes, 3, clientConnection);
        if (bytes.size() >= 15 && netfuzz::GetU64(bytes, 7) == netfuzz::kTokenPlaceholder)
        {
            u64 token = server.Token(from, netfuzz::GetU32(bytes, 3), static_cast<u64>(server.ClockMs() / 10000.0));
            for (usize i = 0; i < 8; ++i)
                bytes[7 + i] = static_cast<u8>(token >> (8 * i));
        }
    }

    // Answers the handshake of a connecting manager by hand; returns its connection id.
    u32 Accept(net::PeerManager& client, netfuzz::ScriptedTransport& transport, net::NetAddress server)
    {
        client.Connect(server);
        u32 connection = netfuzz::GetU32(transport.lastSent, 3);
        u64 token = 99;
        transport.Push(server, netwire::ControlPacket(net::PacketType::Challenge, connection, &token));
        client.Tick(1.0f);
        transport.Push(server, netwire::ControlPacket(net::PacketType::Accept, connection));
        client.Tick(1.0f);
        return connection;
    }

    // Joins a client at the address with the connection id, as a client would.
    void Join(net::PeerManager& server, netfuzz::ScriptedTransport& transport, net::NetAddress from, u32 connection)
    {
        u64 token = server.Token(from, connection, static_cast<u64>(server.ClockMs() / 10000.0));
        transport.Push(from, netwire::ControlPacket(net::PacketType::Request, connection, &token));
        server.Tick(0.0f);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    net::PeerTransportSettings settings;
    settings.maxPeers = 3;
    // Small limits let short inputs reach the queue, window and reassembly bounds.
    settings.maxMessageBytes = 4096;
    settings.maxQueuedReliable = 64;

    netfuzz::ScriptedTransport serverTransport;
    net::PeerManager server(&serverTransport, settings);
    server.SetListening(true);
    // Messages wait one record before they are released, so that the peers' data packets are
    // kept aside, dropped past their bound, and taken again.
    server.SetWaitingBound(2, 4);
    std::vector<std::pair<u32, u64>> waiting;
    for (usize i = 0; i < 3; ++i)
        Join(server, serverTransport, netfuzz::AddressAt(i + 1), netfuzz::kJoinedConnections[i]);

    netfuzz::ScriptedTransport clientTransport;
    net::PeerManager client(&clientTransport, settings);
    u32 connection = Accept(client, clientTransport, netfuzz::AddressAt(0));

    net::NetEvent event;
    for (const netfuzz::Record& record : netfuzz::SplitRecords(data, size))
    {
        std::vector<u8> bytes(record.data, record.data + record.size);
        net::NetAddress from = netfuzz::AddressAt(record.address);
        Patch(bytes, server, from, connection);
        serverTransport.Push(from, bytes);
        clientTransport.Push(from, bytes);
        for (const auto& [peer, pieces] : waiting)
            server.ReleaseWaiting(peer, pieces);
        waiting.clear();
        server.Tick(record.stepMs);
        client.Tick(record.stepMs);
        // Replies go back the other way, so both sides also see well-formed traffic.
        if (!serverTransport.lastSent.empty())
            client.Send(1, static_cast<u8>(record.size), core::Span<const u8>(bytes.data(), bytes.size()),
                        static_cast<net::SendMode>(record.address % 3));
        while (server.PollEvent(event))
        {
            if (event.kind == net::NetEventKind::Message && event.payload.Size() > settings.maxMessageBytes)
                std::abort();
            if (event.kind == net::NetEventKind::Message)
                waiting.push_back({event.peer, server.MessagePieces(event.payload.Size())});
            server.Send(event.peer, event.channel, event.payload.AsSpan(), net::SendMode::Reliable);
        }
        while (client.PollEvent(event))
        {
            if (event.kind == net::NetEventKind::Message && event.payload.Size() > settings.maxMessageBytes)
                std::abort();
        }
        if (server.LivePeerCount() > settings.maxPeers + 1)
            std::abort();
        if (server.ParkedBytes() > u64(settings.maxPeers + 1) * net::PeerManager::kMaxParkedDatagramsPerPeer * (65536 + 4))
            std::abort();
    }
    (void)server.Stats(1);
    server.DisconnectAll();
    client.DisconnectAll();
    return 0;
}
