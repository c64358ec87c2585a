// The loopback network's simulated conditions.
#include "NetTestSupport.h"

#include "Net/Loopback.h"

using nettest::Bytes;

namespace
{
    // One datagram as the receiver saw it. The defaulted equality compares clock, sender and
    // payload exactly, which lets the seed test compare whole runs with a single vector
    // comparison. Exact clock comparison is sound because 0.25 ms steps add up without rounding in
    // binary floating point.
    struct Arrival
    {
        f64 clock;
        u64 from;
        Bytes bytes;
        bool operator==(const Arrival&) const = default;
    };

    // Sends `count` one-byte datagrams (their index) from endpoint 1 to 2 at clock 0, then advances
    // in 0.25 ms steps up to `untilMs`, noting each arrival.
    std::vector<Arrival> Deliveries(const net::LoopbackSettings& settings, int count, f64 untilMs = 200)
    {
        net::LoopbackNetwork network(core::DefaultAllocator(), settings);
        net::LoopbackEndpoint* a = network.CreateEndpoint();
        net::LoopbackEndpoint* b = network.CreateEndpoint();
        for (int i = 0; i < count; ++i)
        {
            // The index is cut to a byte, so payloads stay distinct only up to 256 sends; the
            // largest run here sends 200.
            u8 byte = static_cast<u8>(i);
            a->Send(b->LocalAddress(), core::Span<const u8>(&byte, 1));
        }
        std::vector<Arrival> arrivals;
        net::NetAddress from;
        core::Array<u8> buffer;
        // Anything due after `untilMs` goes unrecorded, so the limit must exceed the longest delay
        // the settings can produce.
        while (network.ClockMs() < untilMs)
        {
            // The clock moves before the first receive, so even an undelayed datagram is noted at
            // 0.25, never 0. Other delays round up to the next step: one due at 7.1 ms is noted at
            // 7.25.
            network.Advance(0.25f);
            // Everything due in this step is drained, so arrivals can share a clock value and
            // their order in the vector is the delivery order.
            while (b->Receive(from, buffer))
                arrivals.push_back({network.ClockMs(), from.value, nettest::ToBytes(buffer.AsSpan())});
        }
        return arrivals;
    }
} // namespace

TEST(Loopback, EndpointsAreNumberedFromOneEachOnAHostOfItsOwn)
{
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{0, 0, 0, 0, 0, 0});
    const net::NetAddress first = network.CreateEndpoint()->LocalAddress();
    const net::NetAddress second = network.CreateEndpoint()->LocalAddress();
    // 0x0A000001 is 10.0.0.1. Endpoints created without an address step the host and keep port 1,
    // so the second is 10.0.0.2.
    EXPECT_EQ(first.value, net::NetAddress::FromIpPort(0x0A000001u, 1).value);
    EXPECT_EQ(second.value, net::NetAddress::FromIpPort(0x0A000002u, 1).value);
    EXPECT_NE(first.Host(), second.Host());
    // Further ports of one host, each address once.
    const net::NetAddress port2 = net::NetAddress::FromIpPort(0x0A000001u, 2);
    ASSERT_NE(network.CreateEndpoint(port2), nullptr);
    EXPECT_EQ(network.CreateEndpoint(port2), nullptr);
    // An automatically assigned address counts as taken just like a requested one.
    EXPECT_EQ(network.CreateEndpoint(first), nullptr);
    EXPECT_EQ(port2.Host(), first.Host());
}

TEST(Loopback, LatencyDelaysAndKeepsSendingOrder)
{
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{50, 0, 0, 0, 0, 0});
    net::LoopbackEndpoint* a = network.CreateEndpoint();
    net::LoopbackEndpoint* b = network.CreateEndpoint();
    const u8 first[] = {1};
    const u8 second[] = {2};
    a->Send(b->LocalAddress(), core::Span<const u8>(first, 1));
    a->Send(b->LocalAddress(), core::Span<const u8>(second, 1));
    a->Send(net::NetAddress{99}, core::Span<const u8>(first, 1)); // nobody there: dropped at delivery
    net::NetAddress from;
    core::Array<u8> buffer;
    network.Advance(49.0f);
    EXPECT_FALSE(b->Receive(from, buffer));
    // 49 + 1 brings the clock to exactly 50, so a datagram is due once the clock reaches its
    // delay, not only after passing it.
    network.Advance(1.0f);
    ASSERT_TRUE(b->Receive(from, buffer));
    EXPECT_EQ(from, a->LocalAddress());
    EXPECT_EQ(buffer[0], 1);
    ASSERT_TRUE(b->Receive(from, buffer));
    EXPECT_EQ(buffer[0], 2);
    EXPECT_FALSE(b->Receive(from, buffer));
    // The datagram for address 99 must have left the queue as well, though no endpoint received
    // it.
    EXPECT_EQ(network.QueuedCount(), 0u);
}

TEST(Loopback, JitterSpreadsDelaysOverZeroToThirty)
{
    std::vector<Arrival> arrivals = Deliveries(net::LoopbackSettings{0, 30, 0, 0, 0, 42}, 200);
    ASSERT_EQ(arrivals.size(), 200u);
    int atOnce = 0;
    f64 latest = 0;
    for (const Arrival& arrival : arrivals)
    {
        EXPECT_GE(arrival.clock, 0.25);
        EXPECT_LE(arrival.clock, 30.0);
        // Counts arrivals in the very first step: negative jitter, plus the few positive draws of
        // at most 0.25 ms.
        atOnce += arrival.clock == 0.25 ? 1 : 0;
        latest = arrival.clock > latest ? arrival.clock : latest;
    }
    // With 200 sends about 100 are expected here, and the bounds allow 30 either way. The fixed
    // seed makes the count repeatable.
    EXPECT_GT(atOnce, 70); // about half draw a negative jitter and go at once
    EXPECT_LT(atOnce, 130);
    EXPECT_GT(latest, 25.0);
}

TEST(Loopback, ReorderingHoldsDatagramsBackUpToTheLatency)
{
    std::vector<Arrival> arrivals = Deliveries(net::LoopbackSettings{10, 0, 0, 0, 1, 7}, 100);
    ASSERT_EQ(arrivals.size(), 100u);
    bool swapped = false;
    f64 latest = 0.0;
    for (usize i = 0; i < arrivals.size(); ++i)
    {
        EXPECT_GE(arrivals[i].clock, 10.0);
        // 10 ms latency plus a hold below 10 ms stays under 20, which rounds up to 20.0 at most;
        // the bound leaves one more step.
        EXPECT_LE(arrivals[i].clock, 20.25);
        latest = arrivals[i].clock > latest ? arrivals[i].clock : latest;
        // Payloads are send indices, so a smaller byte right after a larger one means a later send
        // overtook an earlier one.
        if (i > 0 && arrivals[i].bytes[0] < arrivals[i - 1].bytes[0])
            swapped = true;
    }
    EXPECT_TRUE(swapped);
    // The hold spans the whole latency: of 100 uniform holds over [0, 10) some pass 5 ms.
    EXPECT_GT(latest, 15.0);
}

TEST(Loopback, DuplicatesFollowWithinOneMillisecond)
{
    net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{5, 0, 0, 1, 0, 9});
    net::LoopbackEndpoint* a = network.CreateEndpoint();
    net::LoopbackEndpoint* b = network.CreateEndpoint();
    const u8 byte = 3;
    a->Send(b->LocalAddress(), core::Span<const u8>(&byte, 1));
    net::NetAddress from;
    core::Array<u8> buffer;
    network.Advance(5.0f);
    ASSERT_TRUE(b->Receive(from, buffer));
    // The copy has a delay of its own: at clock 5 only the original is due, and the copy follows
    // by clock 6.
    EXPECT_FALSE(b->Receive(from, buffer));
    network.Advance(1.0f);
    ASSERT_TRUE(b->Receive(from, buffer));
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(network.QueuedCount(), 0u);

    std::vector<Arrival> arrivals = Deliveries(net::LoopbackSettings{5, 0, 0, 1, 0, 9}, 50);
    // A duplicate chance of 1 gives exactly two arrivals per send: 50 sends, 100 arrivals.
    EXPECT_EQ(arrivals.size(), 100u);
}

TEST(Loopback, TotalLossStillDrawsForEverySend)
{
    EXPECT_TRUE(Deliveries(net::LoopbackSettings{0, 0, 1, 0, 0, 5}, 50).empty());
    // Losing everything, then switching to a clean network: the generator has moved on by one
    // draw per send, so the jitter drawn afterwards matches a run that made those draws.
    auto after = [](int lostSends) {
        net::LoopbackNetwork network(core::DefaultAllocator(), net::LoopbackSettings{0, 0, 1, 0, 0, 5});
        net::LoopbackEndpoint* a = network.CreateEndpoint();
        net::LoopbackEndpoint* b = network.CreateEndpoint();
        const u8 byte = 0;
        for (int i = 0; i < lostSends; ++i)
            a->Send(b->LocalAddress(), core::Span<const u8>(&byte, 1));
        // The seed passed here is the same 5, yet the switch must not restart the generator; if it
        // did, every run would draw the same jitter and `differ` below would stay false.
        network.SetSettings(net::LoopbackSettings{0, 30, 0, 0, 0, 5});
        a->Send(b->LocalAddress(), core::Span<const u8>(&byte, 1));
        net::NetAddress from;
        core::Array<u8> buffer;
        // -1 means nothing has arrived yet. Jitter ends at 30 ms, so the 100 ms limit is reached
        // only if the datagram never comes.
        f64 at = -1;
        while (at < 0 && network.ClockMs() < 100)
        {
            network.Advance(0.25f);
            if (b->Receive(from, buffer))
                at = network.ClockMs();
        }
        return at;
    };
    std::vector<f64> times;
    for (int lost = 0; lost < 6; ++lost)
        times.push_back(after(lost));
    // Each lost-send count is run again on a new network and must give the identical arrival time.
    EXPECT_EQ(times, std::vector<f64>({after(0), after(1), after(2), after(3), after(4), after(5)}));
    bool differ = false;
    // One differing time is enough, since several runs may draw negative jitter and all land on
    // 0.25.
    for (f64 t : times)
        differ = differ || t != times[0];
    EXPECT_TRUE(differ);
}

TEST(Loopback, TheSameSeedGivesTheSameDeliveries)
{
    // Latency, jitter, loss, duplication and reordering are all active, so a run repeats only if
    // every kind of draw does.
    const net::LoopbackSettings settings{8, 6, 0.2f, 0.2f, 0.3f, 1234};
    std::vector<Arrival> first = Deliveries(settings, 120);
    EXPECT_EQ(Deliveries(settings, 120), first);
    net::LoopbackSettings other = settings;
    other.seed = 1235;
    EXPECT_NE(Deliveries(other, 120), first);
    // Of 120 sends about 96 survive a 0.2 loss, and 0.2 duplication brings that to about 115, well
    // between the bounds.
    EXPECT_LT(first.size(), 150u);
    EXPECT_GT(first.size(), 80u);
}
