// Session-control (255) and RPC (254) payloads into a client and a server SessionTransport and
// into RpcRegistry::Dispatch, with handlers that read their arguments the way the script facade
// does (a tag, then a number or a text whose size is checked against what is left).
#include "FuzzSupport.h"
#include "NetFuzzHarness.h"
#include "WirePackets.h"
#include "Net/SessionTransport.h"

#include <cstdlib>
#include <vector>

namespace
{
    constexpr u32 kTextLimit = 1048576;

    // One tagged argument: 0 none, 1 a double, 2 a text.
    void ReadArgument(u32, net::WireReader& reader)
    {
        // A failed reader yields zeros, so an empty payload gives tag 0 and nothing more is read.
        u8 tag = reader.ReadU8();
        if (tag == 1)
        {
            (void)reader.ReadU64();
        }
        else if (tag == 2)
        {
            u32 count = reader.ReadSize();
            // Must come before the vector is sized, because the count is taken from the input.
            if (!reader.Ok() || count > kTextLimit)
                return;
            std::vector<u8> text(count);
            reader.ReadBytes(core::Span<u8>(text.data(), text.size()));
        }
    }

    // Wraps one payload in a data packet with a single message. The message sequence is used only
    // for reliable delivery.
    std::vector<u8> Packet(u32 connection, u16 sequence, u8 channel, bool reliable, u16 messageSequence,
                           const u8* payload, usize size)
    {
        netwire::Bytes bytes(payload, payload + size);
        netwire::WireMessage message = reliable ? netwire::Reliable(messageSequence, channel, std::move(bytes))
                                                : netwire::Unreliable(channel, std::move(bytes));
        return netwire::DataPacketBytes(connection, sequence, {message});
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

// Input: records of [flags][side][length, 16 bits LE][payload]; flags bit 0 picks channel 254 over
// 255, bit 1 reliable delivery; a side byte of 128 or more sends to the server.
extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    const net::NetAddress serverAddress = netfuzz::AddressAt(0);
    const net::NetAddress clientAddress = netfuzz::AddressAt(1);

    netfuzz::ScriptedTransport clientTransport;
    net::SessionTransport client(&clientTransport, net::PeerTransportSettings{});
    client.Connect(serverAddress);
    // Connect has just sent its first datagram, and the id sits at offset 3, after the protocol id
    // and the type. It is read before any Tick, which could replace lastSent.
    u32 clientConnection = netfuzz::GetU32(clientTransport.lastSent, 3);
    u64 token = 5;
    clientTransport.Push(serverAddress, netwire::ControlPacket(net::PacketType::Challenge, clientConnection, &token));
    // The challenge is handled in a tick of its own, so the client has moved on before the
    // acceptance arrives.
    client.Tick(1.0f);
    clientTransport.Push(serverAddress, netwire::ControlPacket(net::PacketType::Accept, clientConnection));
    client.Tick(1.0f);

    netfuzz::ScriptedTransport serverTransport;
    net::SessionTransport server(&serverTransport, net::PeerTransportSettings{});
    server.Listen(false);
    const u32 serverConnection = 77;
    // The last argument counts ten-second steps of the server's clock, as PeerPacketFuzz derives
    // it, so 0 covers clock values below 10000 ms. With a valid token the harness can send the
    // request directly, without a connect packet first.
    u64 valid = server.Peers().Token(clientAddress, serverConnection, 0);
    serverTransport.Push(clientAddress, netwire::ControlPacket(net::PacketType::Request, serverConnection, &valid));
    server.Tick(1.0f);

    net::RpcRegistry registry;
    registry.Register("", &ReadArgument);
    registry.Register("say", &ReadArgument);
    registry.Register("move", [](u32, net::WireReader& reader) {
        (void)reader.ReadFloatRanged(-1.0f, 1.0f, 12);
        (void)reader.ReadVarUint();
    });

    // Index 0 counts packets to the client and index 1 those to the server, as each connection has
    // its own sequences.
    u16 packetSequence[2] = {0, 0};
    u16 reliableSequence[2] = {0, 0};
    for (const netfuzz::Record& record : netfuzz::SplitRecords(data, size))
    {
        // SplitRecords has already reduced the byte modulo 4, which keeps just these two flag
        // bits: a byte of 6 becomes 2, reliable session control.
        bool rpc = (record.address & 1) != 0;
        bool reliable = (record.address & 2) != 0;
        // stepMs is the side byte times 4, so 128 gives 512 and goes to the server, while 127
        // gives 508 and goes to the client. It does not drive the clock here; both sides advance a
        // fixed 16 ms per record.
        bool toServer = record.stepMs >= 512.0f;
        u8 channel = rpc ? net::kRpcChannel : net::kSessionChannel;
        int side = toServer ? 1 : 0;
        std::vector<u8> packet = Packet(toServer ? serverConnection : clientConnection, packetSequence[side]++, channel,
                                        reliable, reliableSequence[side], record.data, record.size);
        // Advances only when a reliable message was sent, since unreliable ones in between would
        // otherwise leave gaps in the reliable order.
        if (reliable)
            ++reliableSequence[side];
        if (toServer)
            serverTransport.Push(clientAddress, packet);
        else
            clientTransport.Push(serverAddress, packet);
        // Hands the raw payload to the registry whatever channel and side were chosen, so handlers
        // see it even if the transports drop the packet.
        registry.Dispatch(3, core::Span<const u8>(record.data, record.size));
        client.Tick(16.0f);
        server.Tick(16.0f);
        auto check = [](net::NetEvent& event) {
            if (event.kind == net::NetEventKind::Message && event.channel == net::kSessionChannel)
                std::abort(); // session control never surfaces
        };
        // Both sides are drained after every record, so an abort in the check points to the record
        // just handled.
        registry.PollAll(client, check);
        registry.PollAll(server, check);
        (void)client.NetworkTick();
        (void)client.NetworkTimeMs();
    }
    return 0;
}
