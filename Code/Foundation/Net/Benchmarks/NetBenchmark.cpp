// The peer transport over UDP on 127.0.0.1 against ENet: reliable throughput at 64 B, 1 KiB and
// 16 KiB (fragmented) and a 64-byte reliable ping-pong. Both ends are serviced in one loop that
// never sleeps; the transport's clock follows the real elapsed time.
#include "Core/Platform/Stopwatch.h"
#include "Net/PeerManager.h"

#include <benchmark/benchmark.h>

#include <vector>

#if NET_BENCHMARK_HAVE_ENET
#include <enet/enet.h>
#endif

namespace
{
    // Messages per iteration of a throughput case: about 1 MiB for the larger sizes.
    int BatchFor(int size)
    {
        return size <= 64 ? 2000 : size <= 1024 ? 1000 : 64;
    }

    constexpr u64 kGiveUpNs = 10'000'000'000; // a broken transport ends the run instead of hanging

    // A connected server and client over UDP on 127.0.0.1.
    struct OurLink
    {
        OurLink() : serverSocket(0), clientSocket(0), server(&serverSocket, Settings()), client(&clientSocket, Settings())
        {
            server.SetListening(true);
            serverPeer = client.Connect(net::NetAddress::FromIpPort(0x7F000001, serverSocket.Port()));
            net::NetEvent event;
            core::Stopwatch watch;
            while ((clientPeer == 0 || !clientConnected) && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
            {
                Service();
                while (server.PollEvent(event))
                    clientPeer = event.kind == net::NetEventKind::Connected ? event.peer : clientPeer;
                while (client.PollEvent(event))
                    clientConnected = clientConnected || event.kind == net::NetEventKind::Connected;
            }
        }

        // One acknowledgement word covers the newest packet and the 32 before it, and a peer
        // answers at most once per tick when it has nothing of its own to send: a sender that
        // bursts more than 33 packets per tick leaves the rest unacknowledged until their resend
        // (at least 20 ms). The bulk sender here keeps its bursts inside what one answer covers.
        static net::PeerTransportSettings Settings()
        {
            net::PeerTransportSettings settings;
            settings.maxPacketsPerTick = 32;
            return settings;
        }

        void Service()
        {
            i64 now = clock.Elapsed();
            f32 dtMs = static_cast<f32>(static_cast<f64>(now - last) / 1e6);
            last = now;
            server.Tick(dtMs);
            client.Tick(dtMs);
        }

        bool Ready() const { return serverSocket.IsOpen() && clientSocket.IsOpen() && clientPeer != 0 && clientConnected; }

        net::UdpTransport serverSocket;
        net::UdpTransport clientSocket;
        net::PeerManager server;
        net::PeerManager client;
        u32 serverPeer = 0;
        u32 clientPeer = 0;
        bool clientConnected = false;
        core::Stopwatch clock;
        i64 last = 0;
    };

    void OursReliableThroughput(benchmark::State& state)
    {
        int size = static_cast<int>(state.range(0));
        int batch = BatchFor(size);
        OurLink link;
        if (!link.Ready())
        {
            state.SkipWithError("the link did not connect");
            return;
        }
        std::vector<u8> payload(static_cast<usize>(size), 0xA5);
        net::NetEvent event;
        for (auto _ : state)
        {
            for (int i = 0; i < batch; ++i)
                link.client.Send(link.serverPeer, 0, core::Span<const u8>(payload.data(), payload.size()),
                                 net::SendMode::Reliable);
            int received = 0;
            core::Stopwatch watch;
            while (received < batch && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
            {
                link.Service();
                while (link.server.PollEvent(event))
                    received += event.kind == net::NetEventKind::Message ? 1 : 0;
                while (link.client.PollEvent(event))
                {
                }
            }
            if (received < batch)
            {
                state.SkipWithError("messages were lost");
                return;
            }
        }
        state.SetItemsProcessed(state.iterations() * batch);
        state.SetBytesProcessed(state.iterations() * batch * size);
        // Bytes both ends put on the wire per payload byte (resends and acknowledgements included).
        f64 wire = static_cast<f64>(link.client.Stats(link.serverPeer).bytesSent) +
                   static_cast<f64>(link.server.Stats(link.clientPeer).bytesSent);
        state.counters["wire_per_payload"] = wire / (static_cast<f64>(state.iterations()) * batch * size);
    }

    void OursPingPong(benchmark::State& state)
    {
        OurLink link;
        if (!link.Ready())
        {
            state.SkipWithError("the link did not connect");
            return;
        }
        std::vector<u8> payload(64, 0x5A);
        net::NetEvent event;
        for (auto _ : state)
        {
            link.client.Send(link.serverPeer, 0, core::Span<const u8>(payload.data(), payload.size()),
                             net::SendMode::Reliable);
            bool back = false;
            core::Stopwatch watch;
            while (!back && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
            {
                link.Service();
                while (link.server.PollEvent(event))
                {
                    if (event.kind == net::NetEventKind::Message)
                        link.server.Send(event.peer, 0, event.payload.AsSpan(), net::SendMode::Reliable);
                }
                while (link.client.PollEvent(event))
                    back = back || event.kind == net::NetEventKind::Message;
            }
            if (!back)
            {
                state.SkipWithError("the reply was lost");
                return;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }

#if NET_BENCHMARK_HAVE_ENET
    // A connected ENet server and client on 127.0.0.1, one channel, no bandwidth limits.
    struct EnetLink
    {
        EnetLink()
        {
            if (enet_initialize() != 0)
                return;
            initialised = true;
            ENetAddress address{};
            address.host = ENET_HOST_ANY;
            address.port = 0;
            server = enet_host_create(&address, 4, 1, 0, 0);
            client = enet_host_create(nullptr, 1, 1, 0, 0);
            if (server == nullptr || client == nullptr)
                return;
            ENetAddress target{};
            enet_address_set_host_ip(&target, "127.0.0.1");
            target.port = server->address.port;
            toServer = enet_host_connect(client, &target, 1, 0);
            ENetEvent event;
            core::Stopwatch watch;
            bool clientConnected = false;
            while ((toClient == nullptr || !clientConnected) && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
            {
                while (enet_host_service(server, &event, 0) > 0)
                    toClient = event.type == ENET_EVENT_TYPE_CONNECT ? event.peer : toClient;
                while (enet_host_service(client, &event, 0) > 0)
                    clientConnected = clientConnected || event.type == ENET_EVENT_TYPE_CONNECT;
            }
            ready = toClient != nullptr && clientConnected;
        }
        ~EnetLink()
        {
            if (client != nullptr)
                enet_host_destroy(client);
            if (server != nullptr)
                enet_host_destroy(server);
            if (initialised)
                enet_deinitialize();
        }

        bool initialised = false;
        bool ready = false;
        ENetHost* server = nullptr;
        ENetHost* client = nullptr;
        ENetPeer* toServer = nullptr;
        ENetPeer* toClient = nullptr;
    };

    void EnetReliableThroughput(benchmark::State& state)
    {
        int size = static_cast<int>(state.range(0));
        int batch = BatchFor(size);
        EnetLink link;
        if (!link.ready)
        {
            state.SkipWithError("the ENet link did not connect");
            return;
        }
        std::vector<u8> payload(static_cast<usize>(size), 0xA5);
        ENetEvent event;
        for (auto _ : state)
        {
            for (int i = 0; i < batch; ++i)
            {
                ENetPacket* packet = enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE);
                enet_peer_send(link.toServer, 0, packet);
            }
            int received = 0;
            core::Stopwatch watch;
            while (received < batch && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
            {
                while (enet_host_service(link.client, &event, 0) > 0)
                {
                    if (event.type == ENET_EVENT_TYPE_RECEIVE)
                        enet_packet_destroy(event.packet);
                }
                while (enet_host_service(link.server, &event, 0) > 0)
                {
                    if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    {
                        ++received;
                        enet_packet_destroy(event.packet);
                    }
                }
            }
            if (received < batch)
            {
                state.SkipWithError("ENet lost messages");
                return;
            }
        }
        state.SetItemsProcessed(state.iterations() * batch);
        state.SetBytesProcessed(state.iterations() * batch * size);
    }

    void EnetPingPong(benchmark::State& state)
    {
        EnetLink link;
        if (!link.ready)
        {
            state.SkipWithError("the ENet link did not connect");
            return;
        }
        std::vector<u8> payload(64, 0x5A);
        ENetEvent event;
        for (auto _ : state)
        {
            enet_peer_send(link.toServer, 0,
                           enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE));
            bool back = false;
            core::Stopwatch watch;
            while (!back && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
            {
                while (enet_host_service(link.server, &event, 0) > 0)
                {
                    if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    {
                        enet_peer_send(event.peer, 0,
                                       enet_packet_create(event.packet->data, event.packet->dataLength,
                                                          ENET_PACKET_FLAG_RELIABLE));
                        enet_packet_destroy(event.packet);
                    }
                }
                while (enet_host_service(link.client, &event, 0) > 0)
                {
                    if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    {
                        back = true;
                        enet_packet_destroy(event.packet);
                    }
                }
            }
            if (!back)
            {
                state.SkipWithError("the ENet reply was lost");
                return;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }
#else
    void EnetReliableThroughput(benchmark::State& state)
    {
        state.SkipWithError("ENet (libenet-dev) was not found at build time: skipped");
    }
    void EnetPingPong(benchmark::State& state)
    {
        state.SkipWithError("ENet (libenet-dev) was not found at build time: skipped");
    }
#endif
} // namespace

BENCHMARK(OursReliableThroughput)->Arg(64)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EnetReliableThroughput)->Arg(64)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OursPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(EnetPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
