#pragma once
// Shared helpers of the network tests: a log recorder, a transport that records what passes, a
// scripted transport, packet builders and a data-packet parser written independently of the
// transport's own code.

#include "Core/Log.h"
#include "Net/DatagramTransport.h"
#include "Net/PeerManager.h"
#include "Net/WireStream.h"
#include "WirePackets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nettest
{
    using Bytes = std::vector<u8>;

    inline core::Span<const u8> View(const Bytes& bytes)
    {
        return core::Span<const u8>(bytes.data(), bytes.size());
    }

    inline Bytes ToBytes(core::Span<const u8> span)
    {
        return Bytes(span.begin(), span.end());
    }

    // Records every log line while it lives.
    class LogCapture final : public core::LogSink
    {
    public:
        LogCapture() { core::Logger::Get().AddSink(this); }
        ~LogCapture() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back({level, std::string(category.Data(), category.Size()),
                             std::string(message.Data(), message.Size())});
        }
        int Count(const std::string& message) const
        {
            int count = 0;
            for (const Line& line : lines)
                count += line.message == message && line.category == "Net" && line.level == core::LogLevel::Warning;
            return count;
        }
        struct Line
        {
            core::LogLevel level;
            std::string category;
            std::string message;
        };
        std::vector<Line> lines;
    };

    struct Datagram
    {
        net::NetAddress address; // destination of a send, sender of a receive
        Bytes bytes;
    };

    // Wraps a transport and records what goes through it.
    class Tap final : public net::DatagramTransport
    {
    public:
        explicit Tap(net::DatagramTransport* inner) : m_inner(inner) {}
        void Send(const net::NetAddress& to, core::Span<const u8> bytes) override
        {
            sent.push_back({to, ToBytes(bytes)});
            m_inner->Send(to, bytes);
        }
        bool Receive(net::NetAddress& from, core::Array<u8>& buffer) override
        {
            if (!m_inner->Receive(from, buffer))
                return false;
            received.push_back({from, ToBytes(buffer.AsSpan())});
            return true;
        }
        net::NetAddress LocalAddress() override { return m_inner->LocalAddress(); }
        void Forget(const net::NetAddress& address) override
        {
            forgotten.push_back(address);
            m_inner->Forget(address);
        }
        void BeginSends() override { m_inner->BeginSends(); }
        void EndSends() override { m_inner->EndSends(); }
        void BeginReceives() override { m_inner->BeginReceives(); }
        void StopReceiving(const net::NetAddress& address) override { m_inner->StopReceiving(address); }

        std::vector<Datagram> sent;
        std::vector<Datagram> received;
        std::vector<net::NetAddress> forgotten;

    private:
        net::DatagramTransport* m_inner;
    };

    // A transport whose incoming datagrams the test pushes and whose sends it reads.
    class ScriptedTransport final : public net::DatagramTransport
    {
    public:
        void Send(const net::NetAddress& to, core::Span<const u8> bytes) override { sent.push_back({to, ToBytes(bytes)}); }
        bool Receive(net::NetAddress& from, core::Array<u8>& buffer) override
        {
            if (inbox.empty())
                return false;
            from = inbox.front().address;
            buffer.Resize(inbox.front().bytes.size());
            for (usize i = 0; i < buffer.Size(); ++i)
                buffer[i] = inbox.front().bytes[i];
            inbox.erase(inbox.begin());
            return true;
        }
        net::NetAddress LocalAddress() override { return net::NetAddress{7}; }
        void Forget(const net::NetAddress& address) override { forgotten.push_back(address); }
        void BeginReceives() override { ++receiveRounds; }
        void StopReceiving(const net::NetAddress& address) override { stopped.push_back(address); }
        void Push(net::NetAddress from, const Bytes& bytes) { inbox.push_back({from, bytes}); }

        std::vector<Datagram> inbox;
        std::vector<Datagram> sent;
        std::vector<net::NetAddress> forgotten;
        std::vector<net::NetAddress> stopped; // what the peer transport stopped reading, in order
        u32 receiveRounds = 0;                // BeginReceives calls
    };

    using netwire::ControlPacket;
    using netwire::DataPacketBytes;
    using netwire::Reliable;
    using netwire::Sequenced;
    using netwire::WireMessage;

    struct Header
    {
        bool ok = false;
        u16 protocolId = 0;
        net::PacketType type = net::PacketType::Connect;
        u32 connectionId = 0;
        u64 token = 0; // Challenge, Request and Connect
    };

    inline Header ParseHeader(const Bytes& bytes)
    {
        Header header;
        net::WireReader reader(View(bytes));
        header.protocolId = reader.ReadU16();
        header.type = static_cast<net::PacketType>(reader.ReadU8());
        header.connectionId = reader.ReadU32();
        header.ok = reader.Ok();
        if (bytes.size() >= 15)
            header.token = reader.ReadU64();
        return header;
    }

    struct DataPacket
    {
        bool ok = false;
        u32 connectionId = 0;
        u16 sequence = 0;
        bool hasAcks = false;
        u16 ack = 0;
        u32 ackBits = 0;
        std::vector<WireMessage> messages;
    };

    inline DataPacket ParseData(const Bytes& bytes)
    {
        DataPacket packet;
        net::WireReader reader(View(bytes));
        reader.ReadU16();
        if (reader.ReadU8() != static_cast<u8>(net::PacketType::Data))
            return packet;
        packet.connectionId = reader.ReadU32();
        packet.sequence = reader.ReadU16();
        packet.hasAcks = reader.ReadBool();
        if (packet.hasAcks)
        {
            packet.ack = reader.ReadU16();
            packet.ackBits = reader.ReadU32();
        }
        u32 count = reader.ReadVarUint();
        for (u32 i = 0; i < count && reader.Ok(); ++i)
        {
            WireMessage message;
            message.channel = reader.ReadU8();
            message.reliable = reader.ReadBool();
            if (message.reliable)
            {
                message.sequence = reader.ReadU16();
                message.fragment = reader.ReadBool();
                if (message.fragment)
                {
                    message.group = reader.ReadVarUint();
                    message.index = reader.ReadVarUint();
                    message.count = reader.ReadVarUint();
                }
            }
            else
            {
                message.sequenced = reader.ReadBool();
                if (message.sequenced)
                    message.sequence = reader.ReadU16();
            }
            u32 size = reader.ReadSize();
            message.payload.resize(size);
            for (u32 b = 0; b < size; ++b)
                message.payload[b] = reader.ReadU8();
            packet.messages.push_back(std::move(message));
        }
        packet.ok = reader.Ok();
        return packet;
    }

    // Every event waiting in the manager (or session), in order.
    template <class Source>
    std::vector<net::NetEvent> Drain(Source& source)
    {
        std::vector<net::NetEvent> events;
        net::NetEvent event;
        while (source.PollEvent(event))
        {
            events.push_back(std::move(event));
            event = net::NetEvent{};
        }
        return events;
    }

    // Connects a PeerManager client to a scripted server address by answering its handshake by
    // hand: the client ends Connected with the returned connection id.
    inline u32 ConnectScripted(net::PeerManager& client, ScriptedTransport& transport, net::NetAddress server,
                               u32* outPeer = nullptr)
    {
        u32 peer = client.Connect(server);
        if (outPeer != nullptr)
            *outPeer = peer;
        Header connect = ParseHeader(transport.sent.back().bytes);
        u64 token = 0x1122334455667788ull;
        transport.Push(server, ControlPacket(net::PacketType::Challenge, connect.connectionId, &token));
        client.Tick(0.0f);
        transport.Push(server, ControlPacket(net::PacketType::Accept, connect.connectionId));
        client.Tick(0.0f);
        transport.sent.clear();
        return connect.connectionId;
    }

    // The data packets among the sends, parsed.
    inline std::vector<DataPacket> DataPackets(const std::vector<Datagram>& sent)
    {
        std::vector<DataPacket> packets;
        for (const Datagram& datagram : sent)
        {
            if (datagram.bytes.size() > 2 && datagram.bytes[2] == static_cast<u8>(net::PacketType::Data))
                packets.push_back(ParseData(datagram.bytes));
        }
        return packets;
    }
} // namespace nettest

namespace nettest
{
    // Makes a scripted client at `from` join a listening PeerManager; returns the server's peer id
    // (0 when it did not join).
    inline u32 JoinScripted(net::PeerManager& server, ScriptedTransport& transport, net::NetAddress from,
                            u32 connectionId)
    {
        u64 zero = 0;
        transport.Push(from, ControlPacket(net::PacketType::Connect, connectionId, &zero));
        server.Tick(0.0f);
        if (transport.sent.empty())
            return 0;
        Header challenge = ParseHeader(transport.sent.back().bytes);
        transport.Push(from, ControlPacket(net::PacketType::Request, connectionId, &challenge.token));
        server.Tick(0.0f);
        transport.sent.clear();
        net::Peer* peer = server.FindPeerByAddress(from);
        return peer != nullptr && peer->state == net::PeerState::Connected ? peer->id : 0;
    }

    // A scripted peer of a listening PeerManager, as the tests that answer for it keep it.
    struct ScriptedPeer
    {
        net::NetAddress address;
        u32 connection = 0;
        u32 id = 0;       // the server's id of it (0: it did not join)
        u16 sequence = 0; // of its next data packet
        u16 newest = 0;   // the newest data packet with reliable messages the server sent it
        u64 packets = 0;  // data packets with messages it was sent
    };

    // `count` scripted peers joined one after another, from 10.0.0.1:4000 on, their connection
    // ids from `firstConnection` on.
    inline std::vector<ScriptedPeer> JoinScriptedPeers(net::PeerManager& server, ScriptedTransport& transport, u32 count,
                                                       u32 firstConnection)
    {
        std::vector<ScriptedPeer> peers(count);
        for (u32 i = 0; i < count; ++i)
        {
            peers[i].address = net::NetAddress::FromIpPort(0x0A000001u + i, 4000);
            peers[i].connection = firstConnection + i;
            peers[i].id = JoinScripted(server, transport, peers[i].address, peers[i].connection);
        }
        return peers;
    }

    // A listening PeerManager on a scripted transport with `count` scripted peers joined and its
    // events drained.
    struct ScriptedServer
    {
        ScriptedServer(const net::PeerTransportSettings& settings, u32 count, u32 firstConnection) : server(&transport, settings)
        {
            server.SetListening(true);
            peers = JoinScriptedPeers(server, transport, count, firstConnection);
            Drain(server);
        }

        ScriptedTransport transport;
        net::PeerManager server;
        std::vector<ScriptedPeer> peers;
    };
} // namespace nettest
