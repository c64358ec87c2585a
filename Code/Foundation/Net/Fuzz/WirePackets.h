/*
 * Builds peer datagrams and one session payload as byte vectors, for callers that play the other
 * end of a connection. Small constructors fill in a WireMessage, DataPacketBytes writes a list of
 * them after the common header, and ControlPacket puts an optional token after that same header.
 * Flags in the stream decide which fields follow, so the order of the writes is the format itself.
 * Nothing is range-checked, and odd sequences or incomplete fragment sets go out as given. No
 * state is kept between calls: callers advance the sequence numbers.
 */
#pragma once
// Packet bytes written field by field, apart from the transport's own code, for the tests, the
// fuzz harnesses and the seed writer.

#include "Net/PeerManager.h"
#include "Net/WireStream.h"

#include <cstring>
#include <vector>

namespace netwire
{
    using Bytes = std::vector<u8>;

    // One message of a data packet, as the wire carries it.
    struct WireMessage
    {
        u8 channel = 0;
        bool reliable = false;
        // Looked at only when reliable is false; a reliable message is written without this flag.
        bool sequenced = false;
        // Written for reliable and sequenced messages, and left out for plain unreliable ones.
        u16 sequence = 0;
        // Takes effect only together with reliable; group, index and count are written only when
        // both are set.
        bool fragment = false;
        u32 group = 0;
        u32 index = 0;
        u32 count = 0;
        Bytes payload;
    };

    // Copies the bytes out, because the span refers to the writer's storage and the callers'
    // writers are locals.
    inline Bytes Finish(net::WireWriter& writer)
    {
        core::Span<const u8> bytes = writer.Bytes();
        return Bytes(bytes.begin(), bytes.end());
    }

    // Takes 2 + 1 + 4 = 7 bytes, which puts the connection id at offset 3 and whatever follows at
    // offset 7. The fuzz harnesses read and patch packets at these offsets, so a change here must
    // be made there too.
    inline void WriteHeader(net::WireWriter& writer, net::PacketType type, u32 connectionId,
                            u16 protocolId = net::kProtocolId)
    {
        writer.WriteU16(protocolId);
        writer.WriteU8(static_cast<u8>(type));
        writer.WriteU32(connectionId);
    }

    // A control or handshake packet: header, then the token when given.
    inline Bytes ControlPacket(net::PacketType type, u32 connectionId, const u64* token = nullptr,
                               u16 protocolId = net::kProtocolId)
    {
        net::WireWriter writer;
        WriteHeader(writer, type, connectionId, protocolId);
        // A null token ends the packet at 7 bytes; a given one, even of value 0, makes it 15.
        if (token != nullptr)
            writer.WriteU64(*token);
        return Finish(writer);
    }

    // A data packet of the given messages.
    inline Bytes DataPacketBytes(u32 connectionId, u16 sequence, const std::vector<WireMessage>& messages,
                                 bool hasAcks = false, u16 ack = 0, u32 ackBits = 0)
    {
        net::WireWriter writer;
        WriteHeader(writer, net::PacketType::Data, connectionId);
        writer.WriteU16(sequence);
        writer.WriteBool(hasAcks);
        // Without the flag, ack and ackBits are ignored and the message count comes next.
        if (hasAcks)
        {
            writer.WriteU16(ack);
            writer.WriteU32(ackBits);
        }
        writer.WriteVarUint(static_cast<u32>(messages.size()));
        for (const WireMessage& message : messages)
        {
            writer.WriteU8(message.channel);
            writer.WriteBool(message.reliable);
            if (message.reliable)
            {
                writer.WriteU16(message.sequence);
                writer.WriteBool(message.fragment);
                if (message.fragment)
                {
                    writer.WriteVarUint(message.group);
                    writer.WriteVarUint(message.index);
                    writer.WriteVarUint(message.count);
                }
            }
            else
            {
                writer.WriteBool(message.sequenced);
                if (message.sequenced)
                    writer.WriteU16(message.sequence);
            }
            // The size is written for empty payloads too, as 0, so the next message can still be
            // found.
            writer.WriteVarUint(static_cast<u32>(message.payload.size()));
            writer.WriteBytes(core::Span<const u8>(message.payload.data(), message.payload.size()));
        }
        return Finish(writer);
    }

    inline WireMessage Reliable(u16 sequence, u8 channel, Bytes payload)
    {
        WireMessage message;
        message.reliable = true;
        message.sequence = sequence;
        message.channel = channel;
        message.payload = std::move(payload);
        return message;
    }

    inline WireMessage Sequenced(u16 sequence, u8 channel, Bytes payload)
    {
        WireMessage message;
        message.sequenced = true;
        message.sequence = sequence;
        message.channel = channel;
        message.payload = std::move(payload);
        return message;
    }

    inline WireMessage Unreliable(u8 channel, Bytes payload)
    {
        WireMessage message;
        message.channel = channel;
        message.payload = std::move(payload);
        return message;
    }

    // Each piece is a reliable message with its own sequence; the shared group ties the pieces
    // together.
    inline WireMessage Fragment(u16 sequence, u8 channel, u32 group, u32 index, u32 count, Bytes payload)
    {
        WireMessage message = Reliable(sequence, channel, std::move(payload));
        message.fragment = true;
        message.group = group;
        message.index = index;
        message.count = count;
        return message;
    }

    // The session's ClockSync message: kind 0, then the bits of the clock.
    inline Bytes ClockSyncMessage(f64 clock)
    {
        net::WireWriter writer;
        writer.WriteU8(0);
        u64 bits;
        // Copies the bit pattern unchanged, so extreme clocks such as -1e300 reach the reader
        // exactly.
        std::memcpy(&bits, &clock, sizeof(bits));
        writer.WriteU64(bits);
        return Finish(writer);
    }
} // namespace netwire
