/*
 * Packs values into a bit stream and reads them back, low bits first, so the reader must make the
 * same calls with the same widths and ranges as the writer. Both sides carry a partial byte
 * between calls, and the bulk byte paths splice around it while producing the same bits as
 * byte-by-byte calls. Writing ends with Flush, which pushes out the last partial byte. The reader
 * keeps a sticky overflow flag that ReadSize also sets for an impossible length.
 */
#include "Net/WireStream.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace net
{
    namespace
    {
        bool CheckRangedBits(u32 bits)
        {
            return CORE_CHECK_MSG(bits >= 1 && bits <= 32, "bits >= 1 && bits <= 32");
        }

        u32 MaxInt(u32 bits)
        {
            // Shifting a 32-bit value by 32 is undefined, so the full width has its own case. For
            // 8 bits the result is 255.
            return bits >= 32 ? 0xffffffffu : (1u << bits) - 1u;
        }
    } // namespace

    void WireWriter::WriteFloat(f32 value)
    {
        u32 bits;
        // Copies the bit pattern instead of converting the number, so negative zero and NaN
        // patterns are carried as they are.
        std::memcpy(&bits, &value, sizeof(bits));
        WriteBits(bits, 32);
    }

    void WireWriter::WriteVarUint(u32 value)
    {
        // Seven bits go out per byte, lowest group first, with the top bit set while more follow.
        // 300 becomes 0xAC, then 0x02; values below 128 take one byte, and the largest u32 takes
        // five.
        while (value >= 0x80)
        {
            WriteBits((value & 0x7f) | 0x80, 8);
            value >>= 7;
        }
        WriteBits(value, 8);
    }

    // Extends the stream by count bytes and returns where they begin, for the caller to fill. It
    // returns null, leaving the stream unchanged, when a partial byte is held, count is zero, the
    // total size would wrap, or the allocation fails. The pointer refers to the array's storage,
    // so use it before writing anything that may grow the array.
    u8* WireWriter::AppendUnwritten(usize count)
    {
        const usize start = m_bytes.Size();
        if (m_pendingBits != 0 || count == 0 || count > static_cast<usize>(-1) - start)
            return nullptr;
        // A block of its own, the bytes so far copied in, becomes the array's: growing the array
        // would fill the new bytes first.
        core::Allocator* allocator = m_bytes.GetAllocator();
        u8* block = static_cast<u8*>(allocator->Allocate(start + count, 1));
        if (block == nullptr)
            return nullptr;
        if (start != 0)
            std::memcpy(block, m_bytes.Data(), start);
        core::Array<u8> grown(allocator);
        grown.Adopt(block, start + count, start + count);
        m_bytes = std::move(grown);
        return block + start;
    }

    void WireWriter::WriteBytes(core::Span<const u8> bytes)
    {
        usize count = bytes.Size();
        if (count == 0)
            return;
        // Same bits as one WriteBits(byte, 8) per byte, without the per-byte bookkeeping.
        usize start = m_bytes.Size();
        usize wanted = start + count;
        if (wanted > m_bytes.Capacity())
        {
            // Growing by at least half the capacity keeps a run of small writes from reallocating
            // each time: at capacity 100, needing 101 reserves 150.
            usize grown = m_bytes.Capacity() + m_bytes.Capacity() / 2;
            m_bytes.Reserve(wanted > grown ? wanted : grown);
        }
        m_bytes.Resize(wanted);
        if (m_bytes.Size() != wanted)
            return; // the allocation hook let a failed growth go on
        u8* out = m_bytes.Data() + start;
        if (m_pendingBits == 0)
        {
            std::memcpy(out, bytes.Data(), count);
            return;
        }
        u64 pending = m_pending;
        u32 shift = m_pendingBits;
        const u8* in = bytes.Data();
        usize i = 0;
        if constexpr (std::endian::native == std::endian::little)
        {
            // Eight bytes at a time: the held bits go below the word, its top bits are held.
            for (; i + 8 <= count; i += 8)
            {
                // Held bits are nonzero on this path, so the shift by 64 - shift below stays under
                // 64, where it is defined.
                u64 word;
                std::memcpy(&word, in + i, 8);
                u64 merged = pending | (word << shift);
                std::memcpy(out + i, &merged, 8);
                pending = word >> (64 - shift);
            }
        }
        for (; i < count; ++i)
        {
            // With three bits 101 held, the byte 0xFF makes 0x7FD: 0xFD goes out and 0x07 stays
            // held.
            pending |= static_cast<u64>(in[i]) << shift;
            out[i] = static_cast<u8>(pending);
            pending >>= 8;
        }
        // m_pendingBits needs no update, since adding whole bytes leaves the number of held bits
        // the same.
        m_pending = pending;
    }

    // Maps value from min..max onto 0..maxInt, rounding to the nearest step. With 0..10 in 8 bits,
    // 2.5 gives 63.75 and is written as 64, which reads back as about 2.51. Values outside the
    // range clamp to its ends, and an empty or inverted range writes 0. A bad width writes
    // nothing, matching ReadFloatRanged, which then reads nothing.
    void WireWriter::WriteFloatRanged(f32 value, f32 min, f32 max, u32 bits)
    {
        if (!CheckRangedBits(bits))
            return;
        u32 maxInt = MaxInt(bits);
        f32 range = max - min;
        f32 t = 0.0f;
        if (range > 0.0f)
        {
            t = (value - min) / range;
            if (!(t > 0.0f)) // below min, or NaN
                t = 0.0f;
            if (t > 1.0f)
                t = 1.0f;
        }
        f32 scaled = std::trunc(static_cast<f32>(maxInt) * t + 0.5f);
        // As f32, a 32-bit maxInt rounds up to 2^32, which does not fit a u32. Comparing as f64
        // catches this before the cast.
        u32 q = static_cast<f64>(scaled) >= static_cast<f64>(maxInt) ? maxInt : static_cast<u32>(scaled);
        WriteBits(q, bits);
    }

    // Pads the stream to a byte boundary, so a second call in a row adds nothing.
    void WireWriter::Flush()
    {
        if (m_pendingBits == 0)
            return;
        m_bytes.PushBack(static_cast<u8>(m_pending));
        m_pending = 0;
        m_pendingBits = 0;
    }

    f32 WireReader::ReadFloat()
    {
        u32 bits = ReadBits(32);
        f32 value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    u32 WireReader::ReadVarUint()
    {
        // A one-group value on a byte boundary, the common case, is its byte.
        if (m_bitCount == 0 && !m_overflow && m_bytePos < m_size && m_data[m_bytePos] < 0x80)
            return m_data[m_bytePos++];
        u32 value = 0;
        // At most five groups are read, so an endless run of continuation bits cannot keep the
        // loop going. Of the fifth group only the low four bits fit; the shift drops the others.
        for (u32 shift = 0; shift <= 28; shift += 7)
        {
            u32 group = ReadBits(8);
            value |= (group & 0x7f) << shift;
            if ((group & 0x80) == 0)
                break;
        }
        return value;
    }

    u32 WireReader::ReadSize()
    {
        if (m_overflow)
            return 0;
        u32 value = ReadVarUint();
        if (m_overflow)
            return 0;
        // A length larger than what is left cannot be genuine. Returning 0 keeps callers from
        // sizing a buffer by it, and the flag makes later ReadSize calls return 0 too.
        if (value > Remaining())
        {
            m_overflow = true;
            return 0;
        }
        return value;
    }

    void WireReader::ReadBytes(core::Span<u8> out)
    {
        u8* target = out.Data();
        usize count = out.Size();
        usize i = 0;
        if (!m_overflow)
        {
            // Same bits as one ReadBits(8) per byte: whole bytes are copied, a held partial byte is
            // spliced with the next one.
            usize available = static_cast<usize>(m_size - m_bytePos);
            // Limits the direct copy to bytes that are present. Any remainder goes through
            // ReadBits in the last loop, as does the whole request once the stream has overflowed.
            usize whole = count < available ? count : available;
            if (m_bitCount == 0)
            {
                if (whole != 0)
                    std::memcpy(target, m_data + m_bytePos, whole);
                m_bytePos += whole;
                i = whole;
            }
            else
            {
                u32 held = m_bitCount;
                u64 buffer = m_bitBuffer;
                if constexpr (std::endian::native == std::endian::little)
                {
                    for (; i + 8 <= whole; i += 8)
                    {
                        u64 word;
                        std::memcpy(&word, m_data + m_bytePos, 8);
                        u64 merged = buffer | (word << held);
                        std::memcpy(target + i, &merged, 8);
                        buffer = word >> (64 - held);
                        m_bytePos += 8;
                    }
                }
                for (; i < whole; ++i)
                {
                    u32 next = m_data[m_bytePos++];
                    target[i] = static_cast<u8>(buffer | (static_cast<u64>(next) << held));
                    // The bits of this byte that did not fit become the low bits of the next
                    // output byte; m_bitCount therefore stays as it was.
                    buffer = next >> (8 - held);
                }
                m_bitBuffer = buffer;
            }
        }
        for (; i < count; ++i)
            target[i] = static_cast<u8>(ReadBits(8));
    }

    f32 WireReader::ReadFloatRanged(f32 min, f32 max, u32 bits)
    {
        if (!CheckRangedBits(bits))
            return min;
        u32 q = ReadBits(bits);
        // Dividing by the same maxInt the writer scaled with makes 0 decode to min and maxInt to
        // max, up to float rounding.
        f32 t = static_cast<f32>(q) / static_cast<f32>(MaxInt(bits));
        return (max - min) * t + min;
    }
} // namespace net
