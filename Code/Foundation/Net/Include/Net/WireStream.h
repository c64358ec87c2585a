#pragma once
// The bit-packed encoding of every game network message: fields are packed least significant
// bit first with no alignment, and only a finished message is padded to a whole byte.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"

namespace net
{
    // Appends bits to a growing byte array (the default allocator unless one is given).
    class WireWriter
    {
    public:
        WireWriter() = default;
        explicit WireWriter(core::Allocator* allocator) : m_bytes(allocator) {}

        // Appends the low `bits` bits of value (at most 32; 0 writes nothing).
        void WriteBits(u32 value, u32 bits)
        {
            if (!CORE_CHECK_MSG(bits <= 32, "bits <= 32"))
                return;
            if (bits < 32)
                value &= (1u << bits) - 1u;
            m_pending |= static_cast<u64>(value) << m_pendingBits;
            m_pendingBits += bits;
            while (m_pendingBits >= 8)
            {
                m_bytes.PushBack(static_cast<u8>(m_pending));
                m_pending >>= 8;
                m_pendingBits -= 8;
            }
        }
        void WriteBool(bool value) { WriteBits(value ? 1u : 0u, 1); }
        void WriteU8(u8 value) { WriteBits(value, 8); }
        void WriteU16(u16 value) { WriteBits(value, 16); }
        void WriteU32(u32 value) { WriteBits(value, 32); }
        void WriteI32(i32 value) { WriteBits(static_cast<u32>(value), 32); }
        // The low 32 bits, then the high 32 bits.
        void WriteU64(u64 value)
        {
            WriteBits(static_cast<u32>(value), 32);
            WriteBits(static_cast<u32>(value >> 32), 32);
        }
        // The 32 bits of the IEEE-754 single.
        void WriteFloat(f32 value);
        // Groups of 7 bits, low group first, each as 8 bits with bit 7 set when more follow.
        void WriteVarUint(u32 value);
        // Each byte as 8 bits, unaligned, no length.
        void WriteBytes(core::Span<const u8> bytes);
        // At a byte boundary, grows by count bytes left for the caller to write through the
        // returned pointer (valid until the next write); null, nothing grown, off a boundary or
        // without room.
        u8* AppendUnwritten(usize count);
        // At a byte boundary, drops the last count bytes (at most those written).
        void DropLast(usize count)
        {
            if (m_pendingBits == 0 && count <= m_bytes.Size())
                m_bytes.Resize(m_bytes.Size() - count);
        }
        // value over [min, max] quantised to a `bits`-wide integer (1 to 32).
        void WriteFloatRanged(f32 value, f32 min, f32 max, u32 bits);
        // Appends a pending partial byte, padded with zero bits.
        void Flush();
        // Flushes, then views the finished bytes (valid until the next write).
        core::Span<const u8> Bytes()
        {
            Flush();
            return m_bytes.AsSpan();
        }
        // Flushes, then the byte count.
        u64 Size()
        {
            Flush();
            return m_bytes.Size();
        }
        // Bits written so far, without flushing.
        u64 BitCount() const { return static_cast<u64>(m_bytes.Size()) * 8 + m_pendingBits; }
        // Empties the writer, keeping its storage.
        void Reset()
        {
            m_bytes.Clear();
            m_pending = 0;
            m_pendingBits = 0;
        }

    private:
        core::Array<u8> m_bytes;
        u64 m_pending = 0;
        u32 m_pendingBits = 0;
    };

    // Takes bits from a byte view it does not own. A read past the end (or a size beyond the bytes
    // left) sets the overflow flag, which stays set, and every read from then on yields 0.
    class WireReader
    {
    public:
        WireReader(const u8* data, u64 size) : m_data(data), m_size(size) {}
        explicit WireReader(core::Span<const u8> bytes) : m_data(bytes.Data()), m_size(bytes.Size()) {}

        // The next `bits` bits (at most 32), the first read in bit 0.
        u32 ReadBits(u32 bits)
        {
            if (!CORE_CHECK_MSG(bits <= 32, "bits <= 32"))
                return 0;
            // A failed reader stays failed, also when a size check stopped it before the end.
            if (m_overflow)
                return 0;
            // Held bits suffice, or the bytes still needed are there: one step, no per-byte loop.
            if (bits <= m_bitCount)
            {
                const u32 value = static_cast<u32>(m_bitBuffer & ((1ull << bits) - 1ull));
                m_bitBuffer >>= bits;
                m_bitCount -= bits;
                return value;
            }
            const u32 needBytes = (bits - m_bitCount + 7) / 8;
            if (m_size - m_bytePos >= needBytes)
            {
                u64 word = 0;
                for (u32 i = 0; i < needBytes; ++i)
                    word |= static_cast<u64>(m_data[m_bytePos + i]) << (8 * i);
                m_bytePos += needBytes;
                const u64 combined = m_bitBuffer | (word << m_bitCount);
                m_bitBuffer = combined >> bits;
                m_bitCount = m_bitCount + 8 * needBytes - bits;
                return static_cast<u32>(combined & ((1ull << bits) - 1ull));
            }
            u32 result = 0;
            u32 got = 0;
            while (got < bits)
            {
                if (m_bitCount == 0)
                {
                    if (m_bytePos >= m_size)
                    {
                        m_overflow = true;
                        return result;
                    }
                    m_bitBuffer = m_data[m_bytePos++];
                    m_bitCount = 8;
                }
                u32 take = bits - got < m_bitCount ? bits - got : m_bitCount;
                result |= static_cast<u32>(m_bitBuffer & ((1ull << take) - 1ull)) << got;
                m_bitBuffer >>= take;
                m_bitCount -= take;
                got += take;
            }
            return result;
        }
        bool ReadBool() { return ReadBits(1) != 0; }
        u8 ReadU8() { return static_cast<u8>(ReadBits(8)); }
        u16 ReadU16() { return static_cast<u16>(ReadBits(16)); }
        u32 ReadU32() { return ReadBits(32); }
        i32 ReadI32() { return static_cast<i32>(ReadBits(32)); }
        // Low 32 bits, then high 32 bits.
        u64 ReadU64()
        {
            u64 low = ReadBits(32);
            u64 high = ReadBits(32);
            return low | (high << 32);
        }
        f32 ReadFloat();
        // At most five groups; bits above 31 and further continuation bits are dropped.
        u32 ReadVarUint();
        // A varint byte count: 0 and the overflow flag when it exceeds Remaining.
        u32 ReadSize();
        // Fills every byte of the view.
        void ReadBytes(core::Span<u8> out);
        // Inverse of WireWriter::WriteFloatRanged.
        f32 ReadFloatRanged(f32 min, f32 max, u32 bits);
        // Whole bytes not yet consumed.
        u64 Remaining() const { return m_size - m_bytePos + m_bitCount / 8; }
        bool AtEnd() const { return m_bytePos >= m_size && m_bitCount == 0; }
        // False once a read ran past the end.
        bool Ok() const { return !m_overflow; }

    private:
        const u8* m_data = nullptr;
        u64 m_size = 0;
        u64 m_bytePos = 0;
        u64 m_bitBuffer = 0;
        u32 m_bitCount = 0;
        bool m_overflow = false;
    };
} // namespace net
