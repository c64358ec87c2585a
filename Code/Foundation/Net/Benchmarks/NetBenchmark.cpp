// The peer transport over UDP on 127.0.0.1 against ENet: reliable throughput at 64 B, 1 KiB and
// 16 KiB (fragmented) and a 64-byte reliable ping-pong, both sides with their shipped defaults.
// Both ends are serviced in one loop that never sleeps; the transport's clock follows the real
// elapsed time. The *Paired cases alternate a batch of ours and a batch of ENet's within one
// benchmark and give the medians and their ratio (ENet's time over ours: above 1 is faster than
// ENet) as counters, so that the machine's drifting speed does not skew the comparison.
#include "Core/Platform/Stopwatch.h"
#include "Net/PeerManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#if NET_BENCHMARK_HAVE_ENET
#include <enet/enet.h>
#endif

namespace
{
    // Messages per iteration of a throughput case: about 1 MiB for the larger sizes.
    int BatchFor(int size)
    {
        // 64 B gives 2000 messages or 128,000 bytes, 1 KiB gives 1000 or 1,024,000 bytes, and 16
        // KiB gives 64 or 1,048,576 bytes. The bounds are inclusive, so 65 to 1024 bytes share the
        // middle count.
        return size <= 64 ? 2000 : size <= 1024 ? 1000 : 64;
    }

    // Ten seconds in nanoseconds, the unit of Stopwatch::Elapsed. Each waiting loop starts its own
    // stopwatch, so the limit holds per wait and not for the whole run.
    constexpr u64 kGiveUpNs = 10'000'000'000; // a broken transport ends the run instead of hanging

    // A connected server and client over UDP on 127.0.0.1.
    struct OurLink
    {
        // Port 0 lets the system choose a free port, which is why the client asks
        // serverSocket.Port() for its target. If the connection doesn't come up in time the
        // constructor still returns, so callers must check Ready() before using the link.
        OurLink()
            : serverSocket(0),
              clientSocket(0),
              server(&serverSocket, net::PeerTransportSettings{}),
              client(&clientSocket, net::PeerTransportSettings{})
        {
            server.SetListening(true);
            serverPeer = client.Connect(net::NetAddress::FromIpPort(0x7F000001, serverSocket.Port()));
            net::NetEvent event;
            core::Stopwatch watch;
            // Each end reports the connection through its own event and either may come first, so
            // the loop waits for both. A clientPeer of 0 means that the server has not seen the
            // client yet.
            while ((clientPeer == 0 || !clientConnected) && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
            {
                Service();
                while (server.PollEvent(event))
                    clientPeer = event.kind == net::NetEventKind::Connected ? event.peer : clientPeer;
                while (client.PollEvent(event))
                    clientConnected = clientConnected || event.kind == net::NetEventKind::Connected;
            }
        }

        // Turns the time since the previous call into milliseconds, for example 2,500,000 ns into
        // 2.5. The difference is taken in whole nanoseconds before the conversion to f32, which
        // would lose precision on a large running total. After a pause, such as an ENet batch in a
        // paired case, the first tick covers the whole gap.
        void Service()
        {
            i64 now = clock.Elapsed();
            f32 dtMs = static_cast<f32>(static_cast<f64>(now - last) / 1e6);
            last = now;
            server.Tick(dtMs);
            client.Tick(dtMs);
        }

        bool Ready() const { return serverSocket.IsOpen() && clientSocket.IsOpen() && clientPeer != 0 && clientConnected; }

        // The sockets are declared before the managers that point to them, so they are constructed
        // first and destroyed last. Keep this order.
        net::UdpTransport serverSocket;
        net::UdpTransport clientSocket;
        net::PeerManager server;
        net::PeerManager client;
        // Each end has its own number for the other: serverPeer is valid on client, clientPeer on
        // server. Connect returns the first, the server's Connected event brings the second.
        u32 serverPeer = 0;
        u32 clientPeer = 0;
        bool clientConnected = false;
        core::Stopwatch clock;
        i64 last = 0;
    };

    // Sends a batch of reliable messages and services both ends until the server has them all.
    bool OurBatch(OurLink& link, const std::vector<u8>& payload, int batch)
    {
        net::NetEvent event;
        // The whole batch is handed over before any servicing, so the time includes working
        // through a full send queue.
        for (int i = 0; i < batch; ++i)
            link.client.Send(link.serverPeer, 0, core::Span<const u8>(payload.data(), payload.size()),
                             net::SendMode::Reliable);
        int received = 0;
        core::Stopwatch watch;
        // A message that never arrives keeps received below batch, so the loop runs to the time
        // limit and the batch reports failure.
        while (received < batch && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
        {
            link.Service();
            while (link.server.PollEvent(event))
                received += event.kind == net::NetEventKind::Message ? 1 : 0;
            // The client's events are taken out and dropped so that they don't pile up over the
            // run.
            while (link.client.PollEvent(event))
            {
            }
        }
        // Equality also catches surplus messages: 65 arrivals for a batch of 64, from a duplicate
        // or an earlier batch, count as a failure.
        return received == batch;
    }

    // Services both ends until the client's last packets are acknowledged.
    [[maybe_unused]] void OurSettle(OurLink& link)
    {
        core::Stopwatch watch;
        net::Peer* peer = link.client.FindPeer(link.serverPeer);
        // The peer is looked up again after each Service because a tick may drop it; a null result
        // then ends the wait and no old pointer is used.
        while (peer != nullptr && !peer->reliableQueue.IsEmpty() && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
        {
            link.Service();
            peer = link.client.FindPeer(link.serverPeer);
        }
    }

    // One 64-byte reliable message to the server and back.
    bool OurRoundTrip(OurLink& link, const std::vector<u8>& payload)
    {
        net::NetEvent event;
        link.client.Send(link.serverPeer, 0, core::Span<const u8>(payload.data(), payload.size()),
                         net::SendMode::Reliable);
        bool back = false;
        core::Stopwatch watch;
        while (!back && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
        {
            link.Service();
            while (link.server.PollEvent(event))
            {
                // The server echoes to the peer named in the event, and does so before the next
                // PollEvent reuses event.
                if (event.kind == net::NetEventKind::Message)
                    link.server.Send(event.peer, 0, event.payload.AsSpan(), net::SendMode::Reliable);
            }
            // Polling goes on after the reply is found, so events already queued don't carry over
            // into the next round trip.
            while (link.client.PollEvent(event))
                back = back || event.kind == net::NetEventKind::Message;
        }
        return back;
    }

    // Bytes both ends put on the wire so far (resends and acknowledgements included).
    f64 OurWireBytes(OurLink& link)
    {
        // Both counters are running totals that include connection traffic. Callers take a reading
        // before the measured loop and subtract it.
        return static_cast<f64>(link.client.Stats(link.serverPeer).bytesSent) +
               static_cast<f64>(link.server.Stats(link.clientPeer).bytesSent);
    }

    void OursReliableThroughput(benchmark::State& state)
    {
        int size = static_cast<int>(state.range(0));
        int batch = BatchFor(size);
        // The link is made outside the measured loop, so connecting isn't timed. The library may
        // call this function several times while it looks for an iteration count, and each call
        // gets a new link.
        OurLink link;
        if (!link.Ready())
        {
            state.SkipWithError("the link did not connect");
            return;
        }
        std::vector<u8> payload(static_cast<usize>(size), 0xA5);
        f64 wireBefore = OurWireBytes(link);
        u64 resendsBefore = link.client.Counters().reliableResends;
        for (auto _ : state)
        {
            if (!OurBatch(link, payload, batch))
            {
                // SkipWithError only marks the run as failed and doesn't leave the function, so
                // the return is needed to stop the loop.
                state.SkipWithError("messages were lost");
                return;
            }
        }
        // Ten iterations at 64 B, for example, report 20,000 messages and 1,280,000 payload bytes.
        state.SetItemsProcessed(state.iterations() * batch);
        state.SetBytesProcessed(state.iterations() * batch * size);
        f64 payloadBytes = static_cast<f64>(state.iterations()) * batch * size;
        // Wire bytes per payload byte: 1,126,400 bytes sent for one 1 KiB batch of 1,024,000 gives
        // 1.1. The part above 1 is headers, acknowledgements and resends.
        state.counters["wire_per_payload"] = (OurWireBytes(link) - wireBefore) / payloadBytes;
        state.counters["resends"] = static_cast<f64>(link.client.Counters().reliableResends - resendsBefore);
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
        for (auto _ : state)
        {
            if (!OurRoundTrip(link, payload))
            {
                state.SkipWithError("the reply was lost");
                return;
            }
        }
        // An item here is a full round trip, not a single message.
        state.SetItemsProcessed(state.iterations());
    }

    // Takes its argument by value, so sorting leaves the caller's list in order. With an even
    // count it picks the upper of the two middle values: 1, 2, 3, 4 gives index 2, which is 3. The
    // list must not be empty, which the callers check first.
    [[maybe_unused]] f64 Median(std::vector<f64> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

#if NET_BENCHMARK_HAVE_ENET
    // A connected ENet server and client on 127.0.0.1, one channel, no bandwidth limits.
    struct EnetLink
    {
        // Any early return leaves ready false and the members made so far set, so the destructor
        // can release a half-built link.
        EnetLink()
        {
            if (enet_initialize() != 0)
                return;
            initialised = true;
            ENetAddress address{};
            address.host = ENET_HOST_ANY;
            address.port = 0;
            // Port 0 again lets the system choose; the arguments allow 4 peers and 1 channel. The
            // client host below gets no address, so it can only make connections and not accept
            // them.
            server = enet_host_create(&address, 4, 1, 0, 0);
            client = enet_host_create(nullptr, 1, 1, 0, 0);
            if (server == nullptr || client == nullptr)
                return;
            ENetAddress target{};
            enet_address_set_host_ip(&target, "127.0.0.1");
            // The port actually bound is read back from the server host, since the requested one
            // was 0.
            target.port = server->address.port;
            toServer = enet_host_connect(client, &target, 1, 0);
            ENetEvent event;
            core::Stopwatch watch;
            bool clientConnected = false;
            while ((toClient == nullptr || !clientConnected) && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
            {
                // A timeout of 0 makes enet_host_service return at once. It gives a positive value
                // only for an event, so both an idle host and an error end the inner loop and
                // leave the outer one to the time limit.
                while (enet_host_service(server, &event, 0) > 0)
                    toClient = event.type == ENET_EVENT_TYPE_CONNECT ? event.peer : toClient;
                while (enet_host_service(client, &event, 0) > 0)
                    clientConnected = clientConnected || event.type == ENET_EVENT_TYPE_CONNECT;
            }
            ready = toClient != nullptr && clientConnected;
        }
        ~EnetLink()
        {
            // Hosts must go before enet_deinitialize, which is called only if enet_initialize
            // succeeded.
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

    bool EnetBatch(EnetLink& link, const std::vector<u8>& payload, int batch)
    {
        ENetEvent event;
        for (int i = 0; i < batch; ++i)
        {
            // Without the no-allocate flag ENet copies the data into the packet, so the same
            // payload buffer can serve the whole batch.
            ENetPacket* packet = enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE);
            enet_peer_send(link.toServer, 0, packet);
        }
        int received = 0;
        core::Stopwatch watch;
        while (received < batch && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
        {
            // enet_peer_send only queues; the datagrams leave during enet_host_service. Servicing
            // the client first lets the server find data in the same pass.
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
                    // A received packet belongs to the receiver, so leaving this out would leak
                    // one packet per message.
                    enet_packet_destroy(event.packet);
                }
            }
        }
        return received == batch;
    }

    // Services both ends until the client's reliable commands are acknowledged.
    void EnetSettle(EnetLink& link)
    {
        ENetEvent event;
        core::Stopwatch watch;
        // The list holds reliable commands that were sent but not yet acknowledged. After a
        // successful batch the server has every message, so only acknowledgements can be
        // outstanding here.
        while (!enet_list_empty(&link.toServer->sentReliableCommands) && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
        {
            while (enet_host_service(link.client, &event, 0) > 0)
            {
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            }
            while (enet_host_service(link.server, &event, 0) > 0)
            {
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(event.packet);
            }
        }
    }

    bool EnetRoundTrip(EnetLink& link, const std::vector<u8>& payload)
    {
        ENetEvent event;
        enet_peer_send(link.toServer, 0, enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE));
        bool back = false;
        core::Stopwatch watch;
        while (!back && static_cast<u64>(watch.Elapsed()) < kGiveUpNs)
        {
            // The request is only queued at this point and leaves when the client is serviced
            // below, so the server sees it in the second pass at the earliest. The inner loop's
            // next call to enet_host_service then sends the queued reply.
            while (enet_host_service(link.server, &event, 0) > 0)
            {
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    // The reply copies the data of the received packet, so it must be created
                    // before that packet is destroyed.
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
        return back;
    }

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
        for (auto _ : state)
        {
            if (!EnetBatch(link, payload, batch))
            {
                state.SkipWithError("ENet lost messages");
                return;
            }
        }
        state.SetItemsProcessed(state.iterations() * batch);
        state.SetBytesProcessed(state.iterations() * batch * size);
        f64 payloadBytes = static_cast<f64>(state.iterations()) * batch * size;
        // These totals start when the hosts are created, so they include the handshake; its share
        // shrinks as the iterations grow.
        state.counters["wire_per_payload"] =
            static_cast<f64>(link.client->totalSentData + link.server->totalSentData) / payloadBytes;
        // Datagrams from both ends divided by iterations, so acknowledgements going back count as
        // well as the messages.
        state.counters["datagrams_per_batch"] =
            static_cast<f64>(link.client->totalSentPackets + link.server->totalSentPackets) /
            static_cast<f64>(state.iterations());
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
        for (auto _ : state)
        {
            if (!EnetRoundTrip(link, payload))
            {
                state.SkipWithError("the ENet reply was lost");
                return;
            }
        }
        state.SetItemsProcessed(state.iterations());
    }

    // Each iteration times one batch of ours and one of ENet's, in alternating order; both links
    // settle (their last acknowledgements arrive) outside the timing, so neither starts a batch
    // with the other's leftovers or with packets in flight.
    void ReliableThroughputPaired(benchmark::State& state)
    {
        int size = static_cast<int>(state.range(0));
        int batch = BatchFor(size);
        // Both links stay open for the whole case, but only the one whose turn it is gets
        // serviced.
        OurLink ours;
        EnetLink enet;
        if (!ours.Ready() || !enet.ready)
        {
            state.SkipWithError("a link did not connect");
            return;
        }
        std::vector<u8> payload(static_cast<usize>(size), 0xA5);
        std::vector<f64> ourTimes, enetTimes;
        f64 wireBefore = OurWireBytes(ours);
        u64 resendsBefore = ours.client.Counters().reliableResends;
        bool enetFirst = true;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                // With enetFirst true, side 0 gives true == true and runs ENet, and side 1 gives
                // false == true and runs ours. With enetFirst false the two swap.
                bool runEnet = (side == 0) == enetFirst;
                // A stopwatch per batch supplies the samples for the medians; the library's own
                // timer only sees both batches of an iteration together.
                core::Stopwatch watch;
                bool ok = runEnet ? EnetBatch(enet, payload, batch) : OurBatch(ours, payload, batch);
                f64 ms = static_cast<f64>(watch.Elapsed()) / 1e6;
                // A failed batch leaves before its time is stored, so a wait that ran into the
                // limit can't enter the medians.
                if (!ok)
                {
                    state.SkipWithError("messages were lost");
                    return;
                }
                (runEnet ? enetTimes : ourTimes).push_back(ms);
                state.PauseTiming();
                if (runEnet)
                    EnetSettle(enet);
                else
                    OurSettle(ours);
                state.ResumeTiming();
            }
            // Swapping the order each iteration keeps either side from always having the first or
            // the second place.
            enetFirst = !enetFirst;
        }
        // Median can't take an empty list. Both lists gain one entry per completed iteration, so
        // testing one is enough.
        if (ourTimes.empty())
            return;
        // One stored time stands for one batch of ours, so this is our payload alone, matching the
        // wire bytes read from our link.
        f64 payloadBytes = static_cast<f64>(ourTimes.size()) * batch * size;
        state.counters["ours_ms"] = Median(ourTimes);
        state.counters["enet_ms"] = Median(enetTimes);
        // An ENet median of 3 ms over ours of 2 ms gives 1.5. A single disturbed batch hardly
        // moves a median, while it would shift a mean.
        state.counters["ratio"] = Median(enetTimes) / Median(ourTimes);
        state.counters["wire_per_payload"] = (OurWireBytes(ours) - wireBefore) / payloadBytes;
        state.counters["resends"] = static_cast<f64>(ours.client.Counters().reliableResends - resendsBefore);
    }

    // Blocks of 64-byte round trips, ours and ENet's alternating.
    void PingPongPaired(benchmark::State& state)
    {
        // A sample covers 50 round trips, so the cost of reading the stopwatch is spread over all
        // of them.
        constexpr int kBlock = 50;
        OurLink ours;
        EnetLink enet;
        if (!ours.Ready() || !enet.ready)
        {
            state.SkipWithError("a link did not connect");
            return;
        }
        std::vector<u8> payload(64, 0x5A);
        std::vector<f64> ourTimes, enetTimes;
        bool enetFirst = true;
        for (auto _ : state)
        {
            for (int side = 0; side < 2; ++side)
            {
                bool runEnet = (side == 0) == enetFirst;
                // The elapsed nanoseconds are divided by 1e3 and by the block size to give
                // microseconds per round trip: 2,000,000 ns for a block is 40.
                core::Stopwatch watch;
                for (int i = 0; i < kBlock; ++i)
                {
                    if (!(runEnet ? EnetRoundTrip(enet, payload) : OurRoundTrip(ours, payload)))
                    {
                        // One missing reply ends the whole case in the middle of a block, and the
                        // counters are not set.
                        state.SkipWithError("a reply was lost");
                        return;
                    }
                }
                (runEnet ? enetTimes : ourTimes).push_back(static_cast<f64>(watch.Elapsed()) / 1e3 / kBlock);
            }
            enetFirst = !enetFirst;
        }
        if (ourTimes.empty())
            return;
        state.counters["ours_us"] = Median(ourTimes);
        state.counters["enet_us"] = Median(enetTimes);
        state.counters["ratio"] = Median(enetTimes) / Median(ourTimes);
        // An iteration runs a block on each side, so it counts 2 * 50 = 100 round trips.
        state.SetItemsProcessed(state.iterations() * kBlock * 2);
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
    void ReliableThroughputPaired(benchmark::State& state)
    {
        state.SkipWithError("ENet (libenet-dev) was not found at build time: skipped");
    }
    void PingPongPaired(benchmark::State& state)
    {
        state.SkipWithError("ENet (libenet-dev) was not found at build time: skipped");
    }
#endif
} // namespace

// The three sizes match the three steps of BatchFor. UseRealTime bases rates and the iteration
// count on wall time instead of CPU time, which suits work that goes through sockets. The unit
// only affects how times are displayed.
BENCHMARK(OursReliableThroughput)->Arg(64)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EnetReliableThroughput)->Arg(64)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OursPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(EnetPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ReliableThroughputPaired)->Arg(64)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
// Shown in milliseconds, since an iteration is 100 round trips; the ours_us and enet_us counters
// hold the time of a single one in microseconds.
BENCHMARK(PingPongPaired)->Unit(benchmark::kMillisecond)->UseRealTime();
