// Cutting a written snapshot into messages of at most a size, entry by entry.

#include "Networking/SnapshotParts.h"

#include <cstring>

namespace net
{
    namespace
    {
        constexpr u8 kDespawnFlag = 1;
        constexpr u8 kSpawnFlag = 2;
        constexpr usize kTimeBytes = 8;
        // Seven bits a byte, so a 32-bit value needs at most five bytes.
        constexpr usize kMaxVarUintBytes = 5;
        constexpr usize kDespawnEntryBytes = 5;

        // A bounds-checked pass over the body's bytes.
        struct Cursor
        {
            const u8* at;
            const u8* end;
            // Once false it stays false, so callers may read several fields in a row and check
            // once at the end.
            bool ok = true;

            // The length is compared with the bytes left before the pointer moves, so an oversized
            // one never carries it past the end. A failure parks the cursor at the end.
            bool Skip(u64 bytes)
            {
                ok = ok && bytes <= static_cast<u64>(end - at);
                at = ok ? at + bytes : end;
                return ok;
            }
            // Low seven bits come first: the bytes AC 02 give 0x2C + (2 << 7) = 300. Input that
            // runs out, or a fifth byte still marked as continued, fails the cursor and gives 0.
            u32 VarUint()
            {
                u32 value = 0;
                for (u32 i = 0; i < kMaxVarUintBytes && ok; ++i)
                {
                    if (at == end)
                        break;
                    const u8 byte = *at++;
                    value |= static_cast<u32>(byte & 0x7Fu) << (7 * i);
                    if ((byte & 0x80u) == 0)
                        return value;
                }
                ok = false;
                return 0;
            }
            u32 U32()
            {
                u32 value = 0;
                if (ok && end - at >= 4)
                    value = static_cast<u32>(at[0]) | static_cast<u32>(at[1]) << 8 | static_cast<u32>(at[2]) << 16 |
                            static_cast<u32>(at[3]) << 24;
                // With fewer than four bytes left the value stays 0 and this skip fails the
                // cursor.
                Skip(4);
                return value;
            }
            u8 U8()
            {
                const u8 value = ok && at != end ? *at : 0;
                Skip(1);
                return value;
            }
        };

        // Each block is a name length, the name, a size and the bytes. A huge block count costs
        // little, as the loop ends at the first read past the body.
        bool SkipBlocks(Cursor& cursor)
        {
            const u32 blocks = cursor.VarUint();
            for (u32 b = 0; b < blocks && cursor.ok; ++b)
            {
                cursor.Skip(cursor.VarUint());
                cursor.Skip(cursor.VarUint());
            }
            return cursor.ok;
        }

        void AppendVarUint(core::Array<u8>& bytes, u32 value)
        {
            // The body runs at least once, so zero still takes one byte.
            do
            {
                const u8 low = static_cast<u8>(value & 0x7Fu);
                value >>= 7;
                bytes.PushBack(value != 0 ? static_cast<u8>(low | 0x80u) : low);
            } while (value != 0);
        }

        void AppendBytes(core::Array<u8>& bytes, const u8* data, usize size)
        {
            const usize at = bytes.Size();
            bytes.Resize(at + size);
            // Nothing is copied unless the resize gave the full size.
            if (size != 0 && bytes.Size() == at + size)
                std::memcpy(bytes.Data() + at, data, size);
        }
    } // namespace

    // Entries are appended to what the array holds, with offsets counted from the body's start,
    // its count included. On false, those read before the failure remain in it. Bytes left over
    // after the last entry also count as failure.
    bool ListSnapshotEntries(core::Span<const u8> body, core::Array<SnapshotEntrySpan>& out)
    {
        Cursor cursor{body.Data(), body.Data() + body.Size()};
        const u32 count = cursor.VarUint();
        for (u32 i = 0; i < count && cursor.ok; ++i)
        {
            SnapshotEntrySpan entry;
            entry.offset = static_cast<usize>(cursor.at - body.Data());
            entry.netId = cursor.U32();
            const u8 flags = cursor.U8();
            entry.despawn = (flags & kDespawnFlag) != 0;
            // The despawn flag wins: such an entry ends after its flags, even if the spawn flag is
            // set too.
            if (!entry.despawn && (flags & kSpawnFlag) != 0)
            {
                cursor.Skip(16);
                cursor.VarUint();
            }
            if (!entry.despawn)
                SkipBlocks(cursor);
            entry.size = static_cast<usize>(cursor.at - body.Data()) - entry.offset;
            if (cursor.ok)
                out.PushBack(entry);
        }
        return cursor.ok && cursor.at == cursor.end;
    }

    usize SnapshotEntryRoom(usize maxBytes)
    {
        // With 8 + 5 bytes reserved, a limit of 18 leaves 5, just one despawn; 17 gives 0.
        return maxBytes < kTimeBytes + kMaxVarUintBytes + kDespawnEntryBytes ? 0 : maxBytes - kTimeBytes - kMaxVarUintBytes;
    }

    // Messages lie back to back in the byte array, and each end is the offset where one stops and
    // the next starts. The size limit holds for a time of at most 8 bytes. On false, messages
    // closed earlier stay in the output; with nothing to send it returns true and adds none.
    bool CutSnapshot(core::Span<const u8> time, core::Span<const u8> body, core::Span<const SnapshotEntrySpan> entries,
                     core::Span<const u32> despawns, usize maxBytes, core::Array<u8>& bytes, core::Array<usize>& ends)
    {
        // Each message's entries are gathered apart, with room kept for the longest count, which
        // is written before them once the message is full.
        const usize room = SnapshotEntryRoom(maxBytes);
        if (room == 0)
            return false;
        u32 count = 0;
        core::Array<u8> scratch;
        auto close = [&] {
            if (count == 0)
                return;
            AppendBytes(bytes, time.Data(), time.Size());
            AppendVarUint(bytes, count);
            AppendBytes(bytes, scratch.Data(), scratch.Size());
            ends.PushBack(bytes.Size());
            scratch.Clear();
            count = 0;
        };
        auto add = [&](const u8* data, usize size) {
            // With room for 100, entries of 60, 30 and 20 go out as 90 and 20. No entry exceeds
            // the room, so it fits once the scratch is emptied.
            if (scratch.Size() + size > room)
                close();
            AppendBytes(scratch, data, size);
            ++count;
        };
        for (const SnapshotEntrySpan& entry : entries)
        {
            if (entry.size > room || entry.offset + entry.size > body.Size())
                return false;
            add(body.Data() + entry.offset, entry.size);
        }
        for (const u32 id : despawns)
        {
            // Low byte first, as the cursor reads ids back.
            const u8 despawn[kDespawnEntryBytes] = {static_cast<u8>(id), static_cast<u8>(id >> 8), static_cast<u8>(id >> 16),
                                                    static_cast<u8>(id >> 24), kDespawnFlag};
            add(despawn, sizeof(despawn));
        }
        // The last message is still in the scratch here.
        close();
        return true;
    }
} // namespace net
