#pragma once
// Shared helpers of the network fuzz targets and their seed writer: a scripted datagram transport,
// the record framing of the inputs, and the placeholders the harness swaps for values that only
// exist at run time (connection ids and challenge tokens).

#include "Net/PeerManager.h"

#include <vector>

namespace netfuzz
{
    // In a fuzzed datagram, this connection id stands for the connecting manager's own.
    inline constexpr u32 kClientConnectionPlaceholder = 0xC1C1C1C1u;
    // In a fuzzed request, this token stands for the listening manager's valid token.
    inline constexpr u64 kTokenPlaceholder = 0x7070707070707070ull;
    // Connection ids of the clients the harness joins to the listening manager beforehand.
    inline constexpr u32 kJoinedConnections[] = {1, 2, 3};
    inline constexpr usize kAddressCount = 4;

    // Addresses the records choose from: index 0 is the connecting manager's server.
    inline net::NetAddress AddressAt(usize index)
    {
        return net::NetAddress::FromIpPort(0x7F000001, static_cast<u16>(40000 + index % kAddressCount));
    }

    class ScriptedTransport final : public net::DatagramTransport
    {
    public:
        void Send(const net::NetAddress& to, core::Span<const u8> bytes) override
        {
            lastSent.assign(bytes.begin(), bytes.end());
            lastTo = to;
            ++sendCount;
        }
        bool Receive(net::NetAddress& from, core::Array<u8>& buffer) override
        {
            if (readPos >= inbox.size())
            {
                inbox.clear();
                readPos = 0;
                return false;
            }
            from = inbox[readPos].first;
            const std::vector<u8>& bytes = inbox[readPos].second;
            buffer.Resize(bytes.size());
            for (usize i = 0; i < bytes.size(); ++i)
                buffer[i] = bytes[i];
            ++readPos;
            return true;
        }
        net::NetAddress LocalAddress() override { return net::NetAddress{1}; }
        void Push(net::NetAddress from, std::vector<u8> bytes) { inbox.push_back({from, std::move(bytes)}); }

        std::vector<std::pair<net::NetAddress, std::vector<u8>>> inbox;
        usize readPos = 0;
        std::vector<u8> lastSent;
        net::NetAddress lastTo;
        u64 sendCount = 0;
    };

    // One record of an input: [address index][clock step in ms][length, 16 bits LE][bytes].
    struct Record
    {
        usize address = 0;
        f32 stepMs = 0;
        const u8* data = nullptr;
        usize size = 0;
    };

    // Splits the input into records; a cut last record takes what is left.
    inline std::vector<Record> SplitRecords(const u8* data, usize size)
    {
        std::vector<Record> records;
        usize pos = 0;
        while (pos + 4 <= size)
        {
            Record record;
            record.address = data[pos] % kAddressCount;
            record.stepMs = static_cast<f32>(data[pos + 1]) * 4.0f;
            usize length = static_cast<usize>(data[pos + 2]) | (static_cast<usize>(data[pos + 3]) << 8);
            pos += 4;
            if (length > size - pos)
                length = size - pos;
            record.data = data + pos;
            record.size = length;
            pos += length;
            records.push_back(record);
        }
        return records;
    }

    // Appends one record.
    inline void AppendRecord(std::vector<u8>& out, u8 address, u8 step, const std::vector<u8>& bytes)
    {
        out.push_back(address);
        out.push_back(step);
        out.push_back(static_cast<u8>(bytes.size()));
        out.push_back(static_cast<u8>(bytes.size() >> 8));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }

    inline void PutU32(std::vector<u8>& bytes, usize at, u32 value)
    {
        for (usize i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<u8>(value >> (8 * i));
    }

    inline u32 GetU32(const std::vector<u8>& bytes, usize at)
    {
        u32 value = 0;
        for (usize i = 0; i < 4; ++i)
            value |= static_cast<u32>(bytes[at + i]) << (8 * i);
        return value;
    }

    inline u64 GetU64(const std::vector<u8>& bytes, usize at)
    {
        u64 value = 0;
        for (usize i = 0; i < 8; ++i)
            value |= static_cast<u64>(bytes[at + i]) << (8 * i);
        return value;
    }
} // namespace netfuzz
