// Writes the Net fuzz targets' seed corpora with our own writers: NetSeedWriter <dir>.
#include "NetFuzzHarness.h"
#include "WirePackets.h"
#include "Net/SessionTransport.h"
#include "Net/WireStream.h"

#include "SeedFiles.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    using netwire::Bytes;

    bool Save(const std::string& path, const Bytes& bytes)
    {
        return fuzz::SaveSeed(path, bytes.data(), bytes.size());
    }

    using netwire::ControlPacket;
    using netwire::DataPacketBytes;
    using netwire::Finish;
    using netwire::Fragment;
    using netwire::Reliable;
    using netwire::Sequenced;
    using netwire::Unreliable;

    // Writes two inputs for WireReaderFuzz, which takes the first byte as its operation seed and
    // the rest as the stream. That seed, not the order of the writes here, decides how the bits
    // are read back: 0x5A makes the first operation ReadVarUint, although the stream starts with a
    // three-bit field.
    bool WriteWireSeeds(const std::string& dir)
    {
        // The &= below still evaluates its right side after a failure, so one failed save is
        // remembered without stopping the later ones.
        bool ok = true;
        net::WireWriter mixed;
        mixed.WriteU8(0x5A); // the operation seed byte
        mixed.WriteBits(5, 3);
        mixed.WriteVarUint(300);
        mixed.WriteU64(0x0123456789ABCDEFull);
        mixed.WriteFloat(1.5f);
        mixed.WriteFloatRanged(3.0f, -100.0f, 100.0f, 12);
        const u8 text[] = {'h', 'e', 'l', 'l', 'o'};
        mixed.WriteVarUint(5);
        mixed.WriteBytes(core::Span<const u8>(text, 5));
        ok &= Save(dir + "/mixed.bin", Finish(mixed));
        net::WireWriter sizes;
        sizes.WriteU8(0x08);
        // Sizes 0 to 5, each followed by that many bytes: 0 has none, 3 is followed by 0, 1, 2.
        // The stream holds 15 payload bytes and includes the empty case.
        for (u32 i = 0; i < 6; ++i)
        {
            sizes.WriteVarUint(i);
            for (u32 j = 0; j < i; ++j)
                sizes.WriteU8(static_cast<u8>(j));
        }
        ok &= Save(dir + "/sizes.bin", Finish(sizes));
        return ok;
    }

    // Writes four inputs for PeerPacketFuzz, one per block. That harness builds new managers for
    // each input, so packet and message sequences can start again from 0 in every file. It pushes
    // each datagram to both managers, so address and connection id must fit together: index 0 goes
    // with the client placeholder, index 1 with connection 1, index 2 with connection 2.
    bool WritePeerSeeds(const std::string& dir)
    {
        const u32 client = netfuzz::kClientConnectionPlaceholder;
        const u32 joined = netfuzz::kJoinedConnections[0];
        const u64 kZero = 0;
        const u64 kPlaceholder = netfuzz::kTokenPlaceholder;
        bool ok = true;
        {
            // A new client at address 0: connect, then a request with a valid token.
            Bytes input;
            netfuzz::AppendRecord(input, 3, 1, ControlPacket(net::PacketType::Connect, 50, &kZero));
            // The packet is 15 bytes, a 7-byte header and the 8-byte token, which is just long
            // enough for Patch to replace the token. Patch computes it from the id in the same
            // packet, so 50 here and 51 below each get their own.
            netfuzz::AppendRecord(input, 3, 1, ControlPacket(net::PacketType::Request, 50, &kPlaceholder));
            // The clock step is in units of 4 ms, so 30 lets 120 ms pass before the managers
            // handle what follows.
            netfuzz::AppendRecord(input, 3, 30, ControlPacket(net::PacketType::Request, 51, &kPlaceholder));
            netfuzz::AppendRecord(input, 3, 1, ControlPacket(net::PacketType::Disconnect, 51));
            ok &= Save(dir + "/handshake.bin", input);
        }
        {
            // Data from a joined client and to the connecting manager: reliable in and out of order,
            // sequenced, unreliable, acknowledgements.
            Bytes input;
            // Message sequence 1 is left out here and arrives in the next packet, after 2, which
            // gives the out-of-order case.
            netfuzz::AppendRecord(input, 1, 1, DataPacketBytes(joined, 0, {Reliable(0, 0, {1, 2, 3}), Reliable(2, 0, {4})}));
            netfuzz::AppendRecord(input, 1, 2,
                                  DataPacketBytes(joined, 1, {Reliable(1, 9, {5, 6}), Sequenced(7, 4, {8}), Unreliable(5, {})},
                                                  true, 0, 0x80000001u));
            netfuzz::AppendRecord(input, 0, 3, DataPacketBytes(client, 0, {Reliable(0, 0, Bytes(40, 0xEE))}, true, 1, 3));
            // Carries acknowledgements and no messages; its step of 255 is the longest a record
            // can hold, 1020 ms.
            netfuzz::AppendRecord(input, 0, 255, DataPacketBytes(client, 1, {}, true, 2, 0));
            ok &= Save(dir + "/data.bin", input);
        }
        {
            // A message in three fragments, then a broken reassembly.
            Bytes input;
            // All three share group 7 and count 3, while the packet sequence, message sequence and
            // fragment index advance together. Payloads of 100, 101 and 102 bytes, each filled
            // with its own index, make a 303-byte message.
            for (u32 i = 0; i < 3; ++i)
                netfuzz::AppendRecord(input, 2, 1,
                                      DataPacketBytes(netfuzz::kJoinedConnections[1], static_cast<u16>(i),
                                                      {Fragment(static_cast<u16>(i), 3, 7, i, 3,
                                                                Bytes(100 + i, static_cast<u8>(i)))}));
            // Message sequences 3 and 4 follow on without a gap, but the first is piece 0 of group
            // 8 and the second piece 1 of group 9, so neither group is ever complete.
            netfuzz::AppendRecord(input, 2, 1,
                                  DataPacketBytes(netfuzz::kJoinedConnections[1], 3,
                                                  {Fragment(3, 3, 8, 0, 2, Bytes(10, 1)), Fragment(4, 3, 9, 1, 2, Bytes(10, 2))}));
            netfuzz::AppendRecord(input, 0, 1, DataPacketBytes(client, 2, {Fragment(0, 3, 1, 0, 2, Bytes(20, 3))}));
            netfuzz::AppendRecord(input, 0, 1, DataPacketBytes(client, 3, {Fragment(1, 3, 1, 1, 2, Bytes(20, 4))}));
            ok &= Save(dir + "/fragments.bin", input);
        }
        {
            // The connecting manager is refused with a reason byte (its host at its cap), then with
            // an unknown one; a joined client is told it flooded.
            Bytes refused = ControlPacket(net::PacketType::Disconnect, client);
            // The reason goes right after the 7-byte header. At 8 bytes the packet is long enough
            // for Patch to swap the connection id, and too short for its token check.
            refused.push_back(static_cast<u8>(net::DisconnectReason::HostFull));
            Bytes unknown = ControlPacket(net::PacketType::Disconnect, client);
            unknown.push_back(0xEE);
            Bytes flooded = ControlPacket(net::PacketType::Disconnect, joined);
            flooded.push_back(static_cast<u8>(net::DisconnectReason::Flooding));
            Bytes input;
            netfuzz::AppendRecord(input, 0, 1, refused);
            netfuzz::AppendRecord(input, 0, 1, unknown);
            netfuzz::AppendRecord(input, 1, 1, flooded);
            ok &= Save(dir + "/refusal.bin", input);
        }
        return ok;
    }

    // Writes one input for SessionMessageFuzz, whose records hold message payloads only, since the
    // harness adds the packet around them. There the address byte serves as flags, bit 0 for the
    // RPC channel and bit 1 for reliable delivery, and a step byte of 128 or more selects the
    // server.
    bool WriteSessionSeeds(const std::string& dir)
    {
        bool ok = true;
        Bytes input;
        net::WireWriter peerId;
        peerId.WriteU8(1);
        peerId.WriteU32(7);
        netfuzz::AppendRecord(input, 2, 0, Finish(peerId));       // PeerId, reliable, to the client
        netfuzz::AppendRecord(input, 0, 0, netwire::ClockSyncMessage(1234.5));    // ClockSync, unreliable
        netfuzz::AppendRecord(input, 0, 200, netwire::ClockSyncMessage(-1e300));  // to the server, which ignores it
        net::WireWriter text;
        // The id must come from a name the harness registers, or no handler gets the payload. Tag
        // 2, a size and the text then follow in the order ReadArgument reads them.
        text.WriteU32(net::RpcNameId("say"));
        text.WriteU8(2);
        text.WriteVarUint(5);
        const u8 hello[] = {'h', 'e', 'l', 'l', 'o'};
        text.WriteBytes(core::Span<const u8>(hello, 5));
        netfuzz::AppendRecord(input, 3, 0, Finish(text));
        net::WireWriter number;
        number.WriteU32(net::RpcNameId(""));
        number.WriteU8(1);
        number.WriteU64(0x400921FB54442D18ull);
        netfuzz::AppendRecord(input, 1, 200, Finish(number));
        net::WireWriter move;
        move.WriteU32(net::RpcNameId("move"));
        // Range and bit count must equal those in the harness's "move" handler; with other values
        // the number after it would be read from the wrong bit.
        move.WriteFloatRanged(0.25f, -1.0f, 1.0f, 12);
        move.WriteVarUint(99);
        netfuzz::AppendRecord(input, 3, 200, Finish(move));
        ok &= Save(dir + "/session.bin", input);
        return ok;
    }

    bool MakeDir(const std::string& dir)
    {
        std::error_code error;
        // The overload with an error code reports failure without a filesystem exception. Its
        // return value is false for a directory that already exists, so only the error code tells
        // success from failure.
        std::filesystem::create_directories(dir, error);
        return !error;
    }
} // namespace

// Returns 2 for wrong usage, 1 when a directory or seed could not be written, and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: NetSeedWriter <dir>\n");
        return 2;
    }
    std::string root = argv[1];
    bool ok = true;
    // The && skips the seeds of a directory that could not be made, while &= still lets the other
    // targets be tried.
    ok &= MakeDir(root + "/WireReaderFuzz") && WriteWireSeeds(root + "/WireReaderFuzz");
    ok &= MakeDir(root + "/PeerPacketFuzz") && WritePeerSeeds(root + "/PeerPacketFuzz");
    ok &= MakeDir(root + "/SessionMessageFuzz") && WriteSessionSeeds(root + "/SessionMessageFuzz");
    if (!ok)
    {
        std::fprintf(stderr, "NetSeedWriter: could not write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
