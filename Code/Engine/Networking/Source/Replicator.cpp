// The replicator: writing per-peer snapshots, reading them on a client, and smoothing.

#include "Networking/Replicator.h"

#include "Core/Math/Math.h"
#include "Scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace net
{
    namespace
    {
        // The block size is 12 bytes of position, 16 of rotation and 12 of scale.
        // TransformBlockIsItsBytes checks this against the reflected fields before the general
        // write path or a reader handles a record as raw bytes.
        constexpr u32 kTransformBlockBytes = 40;

        // Gives null when the scene holds no storage for the type. Callers test for this: the
        // writers send an entry count of 0 and Apply does nothing.
        scene::ComponentStorage<NetworkComponent>* NetworkStorage(scene::Scene& scene)
        {
            return static_cast<scene::ComponentStorage<NetworkComponent>*>(scene.FindStorage(core::TypeInfoOf<NetworkComponent>()));
        }

        // High word first, then low, 16 bytes in all. ReadGuid and the BodyWriter overload keep
        // the same order, and the dense path writes the two words by hand in this order too, so a
        // change here must be made in all of them.
        void WriteGuid(WireWriter& writer, const core::Guid& guid)
        {
            writer.WriteU64(guid.high);
            writer.WriteU64(guid.low);
        }

        core::Guid ReadGuid(WireReader& reader)
        {
            // The two reads stay separate statements because their order is the wire order. As two
            // arguments of one call they could be evaluated either way round.
            core::Guid guid;
            guid.high = reader.ReadU64();
            guid.low = reader.ReadU64();
            return guid;
        }

        // Lays a block out as name length, name, byte length, bytes. Both lengths are varuints, so
        // a name of 9 characters with a 40-byte block takes 1 + 9 + 1 + 40 = 51 bytes.
        // PrepareDense builds the first three parts ahead as a storage's head, and ApplyBlocks
        // reads all four back.
        void WriteBlock(WireWriter& writer, core::StringView name, core::Span<const u8> bytes)
        {
            writer.WriteVarUint(static_cast<u32>(name.Size()));
            writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>(name.Data()), name.Size()));
            writer.WriteVarUint(static_cast<u32>(bytes.Size()));
            writer.WriteBytes(bytes);
        }

        // A snapshot body's fields go in whole bytes from its start, so the bit writer would lay
        // them out as plain bytes (values least significant byte first, varuints in groups of 7
        // bits): they are gathered here a few dozen at a time and appended to the body in one copy.
        class BodyWriter
        {
        public:
            // Keeps a reference, so the body must outlive the writer. What was written shows up in
            // the body only after a Flush, which is why WritePeerSnapshot calls it before reading
            // m_body.
            explicit BodyWriter(core::Array<u8>& body) : m_body(body) {}
            // A copy would hold the same gathered bytes, and both destructors would then append
            // them.
            BodyWriter(const BodyWriter&) = delete;
            BodyWriter& operator=(const BodyWriter&) = delete;
            ~BodyWriter() { Flush(); }

            void WriteU8(u8 value)
            {
                // Room is asked for before the store, so m_used cannot pass the buffer's end. The
                // value is one whole byte, and nothing is ever left half written across a flush.
                Room(1);
                m_buffer[m_used++] = value;
            }
            void WriteU32(u32 value)
            {
                // Shifting rather than copying memory gives the same bytes on any machine:
                // 0x01020304 goes out as 04 03 02 01.
                Room(4);
                for (u32 i = 0; i < 4; ++i)
                    m_buffer[m_used++] = static_cast<u8>(value >> (8 * i));
            }
            void WriteU64(u64 value)
            {
                // The low half goes first, so the eight bytes read as one value with its least
                // significant byte first. Each half asks for its own room, and a flush between
                // them does not change the bytes.
                WriteU32(static_cast<u32>(value));
                WriteU32(static_cast<u32>(value >> 32));
            }
            void WriteVarUint(u32 value)
            {
                // A 32-bit value needs at most five groups of 7 bits, so five bytes are reserved
                // whatever the value is. For example 300 becomes AC 02: its low 7 bits are 2C,
                // with the top bit set because more follows, and 300 >> 7 is 2.
                Room(5);
                while (value >= 0x80)
                {
                    m_buffer[m_used++] = static_cast<u8>((value & 0x7f) | 0x80);
                    value >>= 7;
                }
                m_buffer[m_used++] = static_cast<u8>(value);
            }
            void WriteBytes(core::Span<const u8> bytes)
            {
                // m_used never exceeds kRoom, so the subtraction cannot wrap. A run that exactly
                // fills the remaining room still goes into the buffer, and the next write flushes
                // it.
                if (bytes.Size() <= kRoom - m_used)
                {
                    // An empty span may hold a null pointer, which memcpy must not be given even
                    // for a size of zero.
                    if (!bytes.IsEmpty())
                        std::memcpy(m_buffer + m_used, bytes.Data(), bytes.Size());
                    m_used += bytes.Size();
                    return;
                }
                // The gathered bytes must reach the body before this run does, or the two would
                // change places. The run then skips the buffer, so its length may be larger than
                // kRoom.
                Flush();
                m_body.AppendCopies(bytes.Data(), bytes.Size());
            }
            void Flush()
            {
                // Harmless to call twice: the count goes back to zero, so the destructor's flush
                // after an explicit one appends nothing.
                if (m_used != 0)
                    m_body.AppendCopies(m_buffer, m_used);
                m_used = 0;
            }

        private:
            static constexpr usize kRoom = 256;
            void Room(usize bytes)
            {
                // Empties the buffer whenever fewer than the asked bytes are left. The callers ask
                // for 1, 4 or 5 bytes, far below kRoom, so one flush is enough to make the room.
                if (kRoom - m_used < bytes)
                    Flush();
            }
            core::Array<u8>& m_body;
            u8 m_buffer[kRoom];
            usize m_used = 0;
        };

        // Must give the same 16 bytes as the WireWriter overload, since ReadGuid reads both.
        void WriteGuid(BodyWriter& writer, const core::Guid& guid)
        {
            writer.WriteU64(guid.high);
            writer.WriteU64(guid.low);
        }

        // The same four parts as the WireWriter overload. WriteFullSnapshot uses that one and
        // WritePeerSnapshot this one, and a client cannot tell which wrote the block.
        void WriteBlock(BodyWriter& writer, core::StringView name, core::Span<const u8> bytes)
        {
            writer.WriteVarUint(static_cast<u32>(name.Size()));
            writer.WriteBytes(core::Span<const u8>(reinterpret_cast<const u8*>(name.Data()), name.Size()));
            writer.WriteVarUint(static_cast<u32>(bytes.Size()));
            writer.WriteBytes(bytes);
        }

        void WriteEntry(WireWriter& writer, const SnapshotEntry& entry)
        {
            writer.WriteU32(entry.netId);
            // Bit 0 is a despawn and bit 1 a spawn, with neither set for an update of an entity
            // the peer already has. ReadEntries and SkipEntry test the same bits.
            writer.WriteU8(static_cast<u8>((entry.despawn ? 1u : 0u) | (entry.spawn ? 2u : 0u)));
            // A despawn ends here, 5 bytes long, even if spawn is set as well. The readers test
            // the despawn bit first and stop at the same place.
            if (entry.despawn)
                return;
            if (entry.spawn)
            {
                // The prefab and the owner travel in spawn entries alone. An update leaves them
                // out, so a later change of owner is not carried by one.
                WriteGuid(writer, entry.prefab);
                writer.WriteVarUint(entry.owner);
            }
            // The count is written even when it is 0, because the reader takes it from every entry
            // that is not a despawn.
            writer.WriteVarUint(static_cast<u32>(entry.blocks.Size()));
            for (const ChangedBlock& block : entry.blocks)
                WriteBlock(writer, block.name, block.bytes.AsSpan());
        }

        // Reads a length-prefixed byte run into out; the length never exceeds the bytes left.
        void ReadSized(WireReader& reader, core::Array<u8>& out)
        {
            // The output is resized to the run's length, so a reused array shrinks as well as
            // grows. An empty run leaves it empty and reads nothing.
            const u32 length = reader.ReadSize();
            out.Resize(length);
            if (length != 0)
                reader.ReadBytes(core::Span<u8>(out.Data(), length));
        }

        // Whether two block byte runs are alike, and a copy: blocks are a few dozen bytes, so both
        // go eight bytes at a time rather than through the library calls.
        bool SameBytes(const u8* x, usize xSize, const u8* y, usize size)
        {
            // Runs of different sizes are never alike, and the test comes first so that x is not
            // read past its end. With equal sizes a run of 20 bytes is compared as two words and
            // then four single bytes.
            if (xSize != size)
                return false;
            usize i = 0;
            for (; i + 8 <= size; i += 8)
            {
                u64 p;
                u64 q;
                std::memcpy(&p, x + i, 8);
                std::memcpy(&q, y + i, 8);
                if (p != q)
                    return false;
            }
            for (; i < size; ++i)
            {
                if (x[i] != y[i])
                    return false;
            }
            return true;
        }

        // A copy through memcpy, since the bytes may lie at any alignment and belong to an object
        // of another type. A plain cast and load would be undefined there.
        u64 Load64(const u8* at)
        {
            u64 word;
            std::memcpy(&word, at, 8);
            return word;
        }
        void Store64(u8* at, u64 word) { std::memcpy(at, &word, 8); }

        // Whether two transform blocks are alike: the five words compared at once, one branch.
        inline bool SameTransformBytes(const u8* x, const u8* y)
        {
            // Each xor is zero exactly when its two words are equal, so the or of all five is zero
            // only when all 40 bytes match. This is a comparison of bits: 0.0 and -0.0 count as
            // different.
            static_assert(kTransformBlockBytes == 40);
            return ((Load64(x) ^ Load64(y)) | (Load64(x + 8) ^ Load64(y + 8)) | (Load64(x + 16) ^ Load64(y + 16)) |
                    (Load64(x + 24) ^ Load64(y + 24)) | (Load64(x + 32) ^ Load64(y + 32))) == 0;
        }

        // A transform block's copy: its five words.
        inline void CopyTransformBytes(u8* to, const u8* from)
        {
            // All five words are read before the first is stored, so the stores cannot change what
            // is still to be read.
            const u64 a = Load64(from);
            const u64 b = Load64(from + 8);
            const u64 c = Load64(from + 16);
            const u64 d = Load64(from + 24);
            const u64 e = Load64(from + 32);
            Store64(to, a);
            Store64(to + 8, b);
            Store64(to + 16, c);
            Store64(to + 24, d);
            Store64(to + 32, e);
        }

        // A block's name and size, prepared once a snapshot, are copied into an entry as one run of
        // this fixed size (the bytes past the head are overwritten by the block's, or lie past the
        // body's end in room kept for them) rather than by a copy of the head's own size.
        constexpr usize kHeadPad = 32;
        struct PaddedHead
        {
            // The padding starts as zeros, so the bytes CopyTo writes past the head are defined
            // ones.
            u8 bytes[kHeadPad] = {};
            usize size = 0;
            // False (and nothing kept) for a head longer than the run.
            bool Set(const u8* head, usize headSize)
            {
                // A refused head leaves size at 0 and the padding untouched. The caller must then
                // copy the raw head itself, which is why the result is kept as a flag beside the
                // object.
                if (headSize > kHeadPad)
                    return false;
                std::memcpy(bytes, head, headSize);
                size = headSize;
                return true;
            }
            u8* CopyTo(u8* to) const
            {
                // Writes all 32 bytes but moves on by the head's own size. With a head of 25 bytes
                // the last 7 are overwritten by the block that follows. The target needs 32
                // writable bytes, which WriteDenseSnapshot grants by adding kHeadPad to its room.
                std::memcpy(to, bytes, kHeadPad);
                return to + size;
            }
        };

        // What a first snapshot's pass over transforms made: the body's end, the records made, the
        // last one's id and whether their ids rise.
        struct FirstTransforms
        {
            u8* to;
            usize made;
            // Stays 0 when no record was made. The caller takes this and ascending only when made
            // is not 0.
            u32 lastId;
            bool ascending;
        };

        // One entity of a first snapshot's pass: its record (the second half, the same for every
        // record, prepared once) and its spawn entry, with its block's bytes at its place among those
        // made when they do not lie at its own index (kept in one run after the pass otherwise).
        // Sixteen bytes held in a vector register.
        using Bytes16 = u8 __attribute__((vector_size(16)));

        // Writes one record and one spawn entry and returns the place after the entry. The entry
        // is id, flags, prefab, owner, block count, head and 40 bytes. With a one-byte owner and a
        // head of 25 bytes that is 4 + 1 + 16 + 1 + 1 + 25 + 40 = 88 bytes. Without kKeepBytes the
        // caller must fill the baseline bytes afterwards.
        template <bool kKeepBytes>
        CORE_FORCEINLINE u8* WriteFirstTransform(const NetworkComponent& c, scene::EntityHandle entity, u32 id, const u8* now,
                                                 usize made, Bytes16 recordTail, const PaddedHead& head, Bytes16 owned0,
                                                 Bytes16 owned1, usize ownedSize, BaselineRecord* records, u8* bytes, u8* to)
        {
            // The transform is loaded once and stored from these words into the baseline and the
            // entry, so both hold the same bytes and the source is not read again after a store.
            const u64 w0 = Load64(now);
            const u64 w1 = Load64(now + 8);
            const u64 w2 = Load64(now + 16);
            const u64 w3 = Load64(now + 24);
            const u64 w4 = Load64(now + 32);
            if constexpr (kKeepBytes)
            {
                u8* const kept = bytes + made * kTransformBlockBytes;
                Store64(kept, w0);
                Store64(kept + 8, w1);
                Store64(kept + 16, w2);
                Store64(kept + 24, w3);
                Store64(kept + 32, w4);
            }
            // Each record of this pass has exactly one block, so the record's index is its block's
            // index as well.
            const u32 firstBlock = static_cast<u32>(made);
            // The record is filled by byte offsets: id at 0, entity at 4, first block at 12, and
            // the prepared second half at 16. The asserts in WriteFirstTransforms tie these
            // numbers to the struct, so a reordered field stops the build instead of corrupting
            // baselines.
            u8* const record = reinterpret_cast<u8*>(records + made);
            std::memcpy(record, &id, 4);
            std::memcpy(record + 4, &entity, 8);
            std::memcpy(record + 12, &firstBlock, 4);
            std::memcpy(record + 16, &recordTail, 16);
            std::memcpy(to, &id, 4);
            // Flag 2 marks a spawn. In this pass the peer knows no entity, so there are no updates
            // to write.
            to[4] = 2;
            const u64 words[2] = {c.prefab.high, c.prefab.low};
            std::memcpy(to + 5, words, 16); // each word least significant byte first
            to += 21;
            u32 value = c.owner;
            if (CORE_LIKELY(value < 0x80))
            {
                // An owner of one byte: the owner, the block count and the head are one run.
                std::memcpy(to, &owned0, 16);
                // Both halves are stored whole although only ownedSize bytes count. The prepared
                // run begins with owner 0, so its first byte is replaced by the real owner, and
                // the surplus at the end is covered by the transform's words.
                std::memcpy(to + 16, &owned1, 16);
                to[0] = static_cast<u8>(value);
                to += ownedSize;
            }
            else
            {
                // An owner of 0x80 or more takes two to five bytes, which shifts the block count
                // and the head. They are therefore written one after the other instead of from the
                // prepared run.
                while (value >= 0x80)
                {
                    *to++ = static_cast<u8>((value & 0x7f) | 0x80);
                    value >>= 7;
                }
                *to++ = static_cast<u8>(value);
                *to++ = 1;
                to = head.CopyTo(to);
            }
            Store64(to, w0);
            Store64(to + 8, w1);
            Store64(to + 16, w2);
            Store64(to + 24, w3);
            Store64(to + 32, w4);
            return to + kTransformBlockBytes;
        }

        // A first snapshot's pass over transforms in the networked entities' order (the peer knows
        // none), the transform records laid end to end (40 bytes each), their head short enough to
        // follow an owner and a block count in one padded run: each entity not passed over gets a
        // record, a block and its bytes at its index among those made and a spawn entry. Until the
        // first entity passed over, the blocks' bytes lie in the baseline as the records lie in the
        // storage, so they are copied in one run after; the blocks, which differ only by their index,
        // are filled in a pass of their own. Unfiltered, the usual entity (an id, its owner check
        // kept) is told in one branch; any other asks skip whether it is passed over. Out of line, so
        // that the loop has the registers to itself.
        template <bool kUnfiltered, typename Check, typename Skip>
        CORE_NOINLINE FirstTransforms WriteFirstTransforms(const NetworkComponent* networked, const scene::EntityHandle* entities,
                                                           usize count, const u8* transforms, u32 key, u64 stamp,
                                                           const PaddedHead& sharedHead, BaselineRecord* records,
                                                           BaselineBlock* blocks, u8* bytes, u8* to, const Check* checks,
                                                           const Skip& skip)
        {
            static_assert(sizeof(scene::EntityHandle) == 8, "an entity compared as one word");
            static_assert(sizeof(BaselineRecord) == 32 && offsetof(BaselineRecord, netId) == 0 &&
                              offsetof(BaselineRecord, entity) == 4 && offsetof(BaselineRecord, firstBlock) == 12 &&
                              offsetof(BaselineRecord, blockCount) == 16 && offsetof(BaselineRecord, absent) == 20 &&
                              offsetof(BaselineRecord, stamp) == 24,
                          "a record written as its first fields and a second half the same for all");
            // Copies the entries' stores cannot reach, so that they stay in registers: the head, and
            // owner 0 and one block before it, as most entries begin.
            const PaddedHead head = sharedHead;
            // Byte 0 is a place for the owner, byte 1 is the block count of 1, and the head
            // follows. The caller has checked that the head's size plus 2 fits in kHeadPad, so the
            // copy stays inside the run.
            PaddedHead ownedHead;
            ownedHead.bytes[1] = 1;
            std::memcpy(ownedHead.bytes + 2, head.bytes, head.size);
            ownedHead.size = head.size + 2;
            auto passed = [&](usize e, u32 id, scene::EntityHandle entity) {
                if constexpr (kUnfiltered)
                {
                    // A matching check entry means skip already found that no other live entity
                    // owns this id, so the table lookup is saved. Id 0 is excluded by hand,
                    // because an entry that was never filled could hold 0 too.
                    u64 kept;
                    u64 now;
                    std::memcpy(&kept, &checks[e].entity, 8);
                    std::memcpy(&now, &entity, 8);
                    if (CORE_LIKELY(((kept ^ now) | (checks[e].id ^ id)) == 0 && id != 0))
                        return false;
                }
                return skip(e, id, entity);
            };
            Bytes16 owned0;
            Bytes16 owned1;
            std::memcpy(&owned0, ownedHead.bytes, 16);
            std::memcpy(&owned1, ownedHead.bytes + 16, 16);
            const usize ownedSize = ownedHead.size;
            static_assert(kHeadPad == 32, "the owner's run held in two registers");
            // The tail covers bytes 16 to 31 of a record: the block count of 1, then four zero
            // bytes that leave absent false, then the stamp at tail offset 8, which is record
            // offset 24.
            u8 tail[16] = {};
            const u32 blockCount = 1;
            std::memcpy(tail, &blockCount, 4);
            std::memcpy(tail + 8, &stamp, 8);
            Bytes16 recordTail;
            std::memcpy(&recordTail, tail, 16);
            usize made = 0;
            u32 lastId = 0; // below every id made (none is 0)
            bool ascending = true;
            usize e = 0;
            for (; e < count; ++e)
            {
                const scene::EntityHandle entity = entities[e];
                const NetworkComponent& c = networked[e];
                const u32 id = c.id.value;
                if (passed(e, id, entity))
                {
                    ++e; // asked once: the loop after starts past it
                    break;
                }
                // The strict comparison makes two equal ids count as not rising.
                // FindBaselineRecord later trusts this flag for its binary search, so it must turn
                // false on the first id out of order.
                ascending &= lastId < id;
                lastId = id;
                // Up to here made equals e, so each transform's row is also its baseline index.
                // That is what lets the bytes be left out now and copied in a single run below.
                to = WriteFirstTransform<false>(c, entity, id, transforms + e * kTransformBlockBytes, made, recordTail, head,
                                                owned0, owned1, ownedSize, records, bytes, to);
                ++made;
            }
            // The first made transforms are exactly those of the records written so far. This must
            // come before the second loop, which stores from index made onward.
            if (made != 0)
                std::memcpy(bytes, transforms, made * kTransformBlockBytes);
            // From here the index made lags behind e, so each transform is stored on its own. If
            // entity 3 was passed over, entity 4 becomes record 3, with its bytes read from row 4
            // at offset 160 and kept at offset 120.
            for (; e < count; ++e)
            {
                const scene::EntityHandle entity = entities[e];
                const NetworkComponent& c = networked[e];
                const u32 id = c.id.value;
                if (passed(e, id, entity))
                    continue;
                ascending &= lastId < id;
                lastId = id;
                to = WriteFirstTransform<true>(c, entity, id, transforms + e * kTransformBlockBytes, made, recordTail, head,
                                               owned0, owned1, ownedSize, records, bytes, to);
                ++made;
            }
            // Four blocks are three 16-byte rows of key, offset and size: the rows kept in registers,
            // their offsets raised by four blocks' bytes a turn.
            static_assert(sizeof(BaselineBlock) == 12 && offsetof(BaselineBlock, key) == 0 && offsetof(BaselineBlock, offset) == 4 &&
                              offsetof(BaselineBlock, size) == 8,
                          "four blocks written as three 16-byte rows");
            using Row = u32 __attribute__((vector_size(16)));
            constexpr u32 kSize = kTransformBlockBytes;
            constexpr u32 kStep = 4 * kSize;
            // The three rows spell the blocks (key, 0, 40), (key, 40, 40), (key, 80, 40) and (key,
            // 120, 40) end to end, 48 bytes in all. Adding the steps raises just the four offsets,
            // by 160 each, so the next turn writes offsets 160 to 280.
            Row row0 = {key, 0, kSize, key};
            Row row1 = {kSize, kSize, key, 2 * kSize};
            Row row2 = {kSize, key, 3 * kSize, kSize};
            const Row step0 = {0, kStep, 0, 0};
            const Row step1 = {kStep, 0, 0, kStep};
            const Row step2 = {0, 0, kStep, 0};
            usize r = 0;
            u8* const blockBytes = reinterpret_cast<u8*>(blocks);
            for (; r + 4 <= made; r += 4)
            {
                u8* const at = blockBytes + r * sizeof(BaselineBlock);
                std::memcpy(at, &row0, 16);
                std::memcpy(at + 16, &row1, 16);
                std::memcpy(at + 32, &row2, 16);
                row0 += step0;
                row1 += step1;
                row2 += step2;
            }
            // The last one to three blocks, or all of them when fewer than four were made, with
            // the same values worked out from the index.
            for (; r < made; ++r)
                blocks[r] = BaselineBlock{key, static_cast<u32>(r * kTransformBlockBytes), kTransformBlockBytes};
            return FirstTransforms{to, made, lastId, ascending};
        }

        void CopyBytes(u8* to, const u8* from, usize size)
        {
            // Whole words first and then the last bytes: 20 bytes are two words and four single
            // bytes. The two runs must not overlap, since words already written could be read
            // again.
            usize i = 0;
            for (; i + 8 <= size; i += 8)
                std::memcpy(to + i, from + i, 8);
            for (; i < size; ++i)
                to[i] = from[i];
        }

        // Whether a networked transform's block is its position, rotation and scale as they lie
        // in the record: checked once against its reflected fields, so that the hot paths may
        // compare and copy the 40 bytes directly.
        bool TransformBlockIsItsBytes()
        {
            // Worked out on first use and kept for the program's life. The type's reflection must
            // therefore be registered before the first snapshot is written or read, because a
            // false result would stay.
            static const bool holds = [] {
                static_assert(sizeof(core::Float3) == 12 && sizeof(core::Quaternion) == 16);
                static_assert(offsetof(NetworkedTransform, position) == 0 && offsetof(NetworkedTransform, rotation) == 12 &&
                              offsetof(NetworkedTransform, scale) == 28);
                const core::TypeInfo* type = core::TypeInfoOf<NetworkedTransform>();
                if (PackedBlockBytes(type) != kTransformBlockBytes)
                    return false;
                // The probe is needed for its address alone. The fields' addresses inside it are
                // compared with the members' own, and its values are not read.
                NetworkedTransform probe;
                const core::ObjectRef ref(&probe, type);
                core::Span<const core::PropertyInfo* const> fields = ReplicatedFieldsOf(type);
                const void* expected[] = {&probe.position, &probe.rotation, &probe.scale};
                if (fields.Size() != 3)
                    return false;
                for (usize i = 0; i < 3; ++i)
                {
                    // A read-only field would have to be skipped on writing, and a field at
                    // another address would make the raw copy put bytes in the wrong member.
                    // Either one turns the direct path off.
                    if ((fields[i]->flags & core::kPropertyReadOnly) != 0 || fields[i]->Address(ref) != expected[i])
                        return false;
                }
                return true;
            }();
            return holds;
        }

        bool IsReflectedStorage(scene::ComponentStorage<void>& storage)
        {
            // A storage with its own replication hands out blocks that are not field by field, and
            // one without a name has no key to look a history up by. Apply passes over both.
            return storage.QueryReplication() == nullptr && !storage.Name().IsEmpty();
        }
    } // namespace

    Replicator::~Replicator()
    {
        // The callables go first, so whatever they captured is released while the tables still
        // exist.
        m_filter = {};
        m_spawnHook = {};
        m_baselines.Clear();
        m_ids.Clear();
    }

    void Replicator::ForgetPeer(u32 peer)
    {
        // The baseline goes away but its arrays are saved for reuse. The largest records array
        // ends up in m_spare, the next best in m_retired. A peer that comes back under the same
        // number starts with an empty baseline and is sent everything anew.
        PeerBaseline* baseline = m_baselines.Find(peer);
        if (baseline == nullptr)
            return;
        // Its storage serves the next baseline built.
        if (baseline->records.Capacity() > m_spare.records.Capacity())
            std::swap(m_spare, *baseline);
        // And a few more serve the baselines of the peers after it.
        constexpr usize kRetiredKept = 4;
        // After a swap this looks at the former spare, not at the peer's own arrays. Empty ones
        // are not worth a place, and past four the storage is simply freed by the erase.
        if (baseline->records.Capacity() != 0 && m_retired.Size() < kRetiredKept)
            m_retired.PushBack(std::move(*baseline));
        // The pointer refers into the table, so the erase has to come last.
        m_baselines.Erase(peer);
    }

    // Writes an entry count and then the entries, and returns the count. The peer's baseline is
    // moved on to what was written here, so the next call sends differences from this one. A peer
    // has to apply the snapshots one after another without gaps, because an unchanged block is not
    // sent again. The dense pass is tried first and the rest of this method handles what it
    // declines.
    u64 Replicator::WritePeerSnapshot(scene::Scene& scene, u32 peer, WireWriter& writer)
    {
        scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene);
        if (networked == nullptr)
        {
            // An empty snapshot still carries its count, because the reader begins with one.
            writer.WriteVarUint(0);
            return 0;
        }
        PeerBaseline* baseline = m_baselines.Find(peer);
        if (baseline == nullptr)
            baseline = m_baselines.Insert(peer, PeerBaseline());
        if (baseline == nullptr)
        {
            writer.WriteVarUint(0);
            return 0;
        }
        // A new number for each snapshot written. Records and pending marks carry it to say "seen
        // in this snapshot", so nothing has to be reset between calls.
        const u64 stamp = ++m_stamp;
        // The storages that can yield a block, in system order.
        m_storages.Clear();
        // The three arrays run in parallel: index s means the same storage in all of them. Blocks
        // are made in this order, and a baseline record lists its blocks in the same order, so the
        // two can be compared position by position.
        m_storageKeys.Clear();
        m_storageOwn.Clear();
        for (scene::SceneSystem* system : scene.Systems())
        {
            scene::ComponentStorage<void>* storage = system->AsComponentStorage();
            // A block is found on the other side by its storage's name, so a storage without one
            // cannot be sent.
            if (storage == nullptr || storage->Name().IsEmpty())
                continue;
            // A storage with no replication of its own and no replicated fields would yield
            // nothing for any entity. Leaving it out also keeps it from turning the dense pass
            // off.
            if (storage->QueryReplication() == nullptr && ReplicatedFieldsOf(storage->ComponentType()).IsEmpty())
                continue;
            m_storages.PushBack(storage);
            m_storageKeys.PushBack(ComponentNetKey(storage->Name()));
            m_storageOwn.PushBack(storage->QueryReplication());
        }
        // A scene whose every replicated storage keeps its blocks as its records' bytes is
        // written in one pass over the dense arrays.
        if (dynamic_cast<NetworkComponentStorage*>(networked) != nullptr && PrepareDense(*networked, stamp))
        {
            // The value ~0 means no room was found. It is returned before the baseline or the
            // writer's contents were changed, so the encoding path below can start as if nothing
            // had happened.
            const u64 written = WriteDenseSnapshot(scene, peer, *baseline, stamp, writer);
            if (written != ~u64(0))
                return written;
        }
        // Records left in place for entities the peer was told to despawn are understood by the
        // dense pass alone. The code below takes any record found as known to the peer, so they
        // have to go first.
        DropAbsentRecords(*baseline);
        m_transformStorage = scene.FindStorage(core::TypeInfoOf<NetworkedTransform>());
        m_transforms = static_cast<scene::ComponentStorage<NetworkedTransform>*>(m_transformStorage);
        // The dense records stand for the entities only while none is pending removal.
        m_transformEntities = {};
        // Left empty, the two spans turn the cursor shortcut off: no index is below a size of 0,
        // and each transform is then looked up by entity.
        m_transformDense = {};
        m_transformCursor = 0;
        auto* ours = dynamic_cast<NetworkedTransformStorage*>(m_transformStorage);
        if (ours != nullptr && !ours->HasPendingRemovals())
        {
            m_transformEntities = ours->Components();
            m_transformDense = ours->Dense();
        }
        m_transformBytes = TransformBlockIsItsBytes();
        m_allPacked = true;
        m_storagePacked.Clear();
        m_storageTypes.Clear();
        for (usize s = 0; s < m_storages.Size(); ++s)
        {
            m_storageTypes.PushBack(m_storages[s]->ComponentType());
            // A storage that captures its own blocks is given 0, which also clears m_allPacked.
            // Its bytes cannot be compared field by field, so its entities go through the encoding
            // below.
            const u32 packed = m_storageOwn[s] == nullptr ? PackedBlockBytes(m_storageTypes[s]) : 0;
            m_storagePacked.PushBack(packed);
            m_allPacked = m_allPacked && packed != 0;
        }
        // The usual scene replicates its networked transforms alone: each entity's one block is its
        // record's 40 bytes, compared and copied straight from the dense records.
        const bool transformsOnly = m_transformBytes && m_storages.Size() == 1 && m_storages[0] == m_transformStorage &&
                                    m_storageOwn[0] == nullptr && m_transformEntities.Size() != 0;
        // Both stay empty unless transformsOnly holds. The code that uses them is behind the same
        // test.
        const u32 transformKey = transformsOnly ? m_storageKeys[0] : 0;
        const core::StringView transformName = transformsOnly ? m_storages[0]->Name() : core::StringView();
        m_body.Clear();
        // From here until the flush, m_body is written through this writer alone. Appending to it
        // directly would put bytes ahead of those still gathered.
        BodyWriter body(m_body);
        u64 entries = 0;
        // The id and flag 1 are the whole entry, as the readers stop after the flags of a despawn.
        auto writeDespawn = [&](u32 id) {
            body.WriteU32(id);
            body.WriteU8(1);
            ++entries;
        };

        // The baseline in use and the one a rebuild fills. At the end their arrays are swapped, so
        // the outgoing arrays become the spare for the next snapshot or the next peer.
        PeerBaseline& old = *baseline;
        PeerBaseline& next = m_spare;
        // While every entity keeps its record's place and its blocks' keys and sizes, the old
        // baseline is updated in place; from the first that does not, the rest is built anew in
        // next (after a copy of the records before it).
        bool inPlace = true;
        usize place = 0;   // records so far in the baseline being made
        usize reached = 0; // old records this snapshot reached
        // Switches from updating old to filling next, once per snapshot, with later calls doing
        // nothing. Everything before place is copied over, so the caller goes on by appending and
        // must not move place for the entity it is deciding about until after this call.
        auto startRebuild = [&] {
            if (!inPlace)
                return;
            inPlace = false;
            next.records.Clear();
            next.blocks.Clear();
            next.bytes.Clear();
            // A scene of transforms alone gives each of its entities one record and one block.
            if (transformsOnly)
            {
                const usize count = networked->Count();
                next.records.Reserve(count);
                next.blocks.Reserve(count);
                next.bytes.Reserve(count * kTransformBlockBytes);
            }
            // The kept part is a prefix of all three arrays, since blocks and bytes lie in the
            // records' order. With place at 2 and one 40-byte block per record, records 0 and 1,
            // blocks 0 and 1 and the first 80 bytes are copied.
            for (usize i = 0; i < place; ++i)
                next.records.PushBack(old.records[i]);
            const usize blocks = place < old.records.Size() ? old.records[place].firstBlock : old.blocks.Size();
            for (usize i = 0; i < blocks; ++i)
                next.blocks.PushBack(old.blocks[i]);
            const usize bytes = blocks < old.blocks.Size() ? old.blocks[blocks].offset : old.bytes.Size();
            next.bytes.Resize(bytes);
            if (bytes != 0 && next.bytes.Size() == bytes)
                CopyBytes(next.bytes.Data(), old.bytes.Data(), bytes);
        };
        // Handles one entity: find the peer's record, decide whether the id may be sent at all,
        // ask the filter, then compare the blocks and write an entry if something is new. Each way
        // out leaves place, reached and the baseline in step, which the passes after the loop rely
        // on.
        auto visit = [&](NetworkComponent& c, scene::EntityHandle entity) {
            const u32 id = c.id.value;
            // Id 0 means no network id was given. Such an entity has no record, so nothing about
            // the baseline changes.
            if (id == 0)
                return;
            BaselineRecord* record = nullptr;
            // The usual case: entities come in the same order as last time, so the record is the
            // next one and no lookup is needed.
            const bool atPlace = place < old.records.Size() && old.records[place].netId == id;
            if (atPlace)
                record = &old.records[place];
            else
            {
                // The index is built at the first entity found out of place and then kept with the
                // baseline. An update in place does not move records, so it stays valid until a
                // rebuild.
                if (!old.indexBuilt)
                {
                    old.indexById.Clear();
                    for (usize i = 0; i < old.records.Size(); ++i)
                        old.indexById.InsertOrAssign(old.records[i].netId, static_cast<u32>(i));
                    old.indexBuilt = true;
                }
                if (const u32* index = old.indexById.Find(id))
                    record = &old.records[*index];
            }
            // The stamp part of the test catches two entities under one id in the same snapshot:
            // the first has already claimed the record. The ordinary entity passes all three tests
            // and is spared the table lookup.
            if (record == nullptr || !(record->entity == entity) || record->stamp == stamp)
            {
                // A new entity under the id, or a second one: an id owned by another live entity
                // is not replicated.
                const scene::EntityHandle* owner = m_ids.Find(id);
                if (owner != nullptr && !(*owner == entity) && scene.IsAlive(*owner))
                {
                    // The entity gets no record, so the ones after it no longer line up with the
                    // old baseline. A record it had is not stamped here, and is despawned at the
                    // end unless another entity claims it.
                    startRebuild();
                    return;
                }
                // The record belongs to the entity that claimed it earlier. This one is treated as
                // new to the peer.
                if (record != nullptr && record->stamp == stamp)
                    record = nullptr;
            }
            const bool known = record != nullptr;
            if (known)
            {
                // A stamped record is not despawned at the end. The entity is stored as well,
                // because the id may have passed to a new entity, which then goes out as an update
                // of the one the peer has.
                record->stamp = stamp;
                record->entity = entity;
                ++reached;
            }
            if (m_filter && !m_filter(peer, id, entity))
            {
                // The record was stamped above, so this despawn is not repeated by the pass at the
                // end. The rebuild leaves the record out, so the entity is spawned afresh once the
                // filter lets it through.
                if (known)
                    writeDespawn(id);
                startRebuild();
                return;
            }
            if (transformsOnly)
            {
                // The entity's record: at the cursor, or found and the cursor moved there.
                const NetworkedTransform* t = nullptr;
                // The cursor is a guess, checked against the entity, so a wrong one costs a lookup
                // and nothing else. After a lookup the cursor moves to the row found, and
                // following entities hit again if the orders agree from there.
                if (m_transformCursor < m_transformEntities.Size() && m_transformEntities[m_transformCursor] == entity)
                    t = &m_transformDense[m_transformCursor];
                else if ((t = m_transforms->Get(entity)) != nullptr)
                    m_transformCursor = static_cast<usize>(t - m_transformDense.Data());
                if (t != nullptr)
                {
                    ++m_transformCursor;
                    const u8* now = reinterpret_cast<const u8*>(t);
                    // The record can be updated in place only if it has exactly one block with the
                    // transform's key and size. Anything else forces the rebuild below before a
                    // byte is touched.
                    const BaselineBlock* kept = known && record->blockCount == 1 ? &old.blocks[record->firstBlock] : nullptr;
                    const bool fits = kept != nullptr && kept->key == transformKey && kept->size == kTransformBlockBytes;
                    if (inPlace && !(fits && atPlace))
                        startRebuild();
                    const u8* sent = nullptr;
                    if (inPlace)
                    {
                        // The kept bytes are overwritten only when they differ, and the entry is
                        // then written from them. An unchanged transform costs one comparison and
                        // sends nothing.
                        ++place;
                        u8* bytes = old.bytes.Data() + kept->offset;
                        if (SameTransformBytes(bytes, now))
                            return;
                        CopyBytes(bytes, now, kTransformBlockBytes);
                        sent = bytes;
                    }
                    else
                    {
                        bool same = false;
                        // During a rebuild the old bytes are still compared, so that moving
                        // records around does not make the peer receive transforms it already has.
                        for (u32 b = 0; known && b < record->blockCount; ++b)
                        {
                            const BaselineBlock& block = old.blocks[record->firstBlock + b];
                            if (block.key != transformKey)
                                continue;
                            same = SameBytes(old.bytes.Data() + block.offset, block.size, now, kTransformBlockBytes);
                            break;
                        }
                        const usize offset = next.bytes.Size();
                        next.bytes.AppendCopies(now, kTransformBlockBytes);
                        BaselineRecord added;
                        added.netId = id;
                        added.entity = entity;
                        added.firstBlock = static_cast<u32>(next.blocks.Size());
                        added.stamp = stamp;
                        // The append is checked by the size reached. Without room the record is
                        // kept with no block, so a later snapshot finds no block to match and
                        // sends the transform then.
                        if (next.bytes.Size() == offset + kTransformBlockBytes)
                        {
                            next.blocks.PushBack(BaselineBlock{transformKey, static_cast<u32>(offset), kTransformBlockBytes});
                            added.blockCount = 1;
                            sent = same ? nullptr : next.bytes.Data() + offset;
                        }
                        next.records.PushBack(added);
                        ++place;
                        // A known entity with nothing new gets a record in the new baseline but no
                        // entry. A new one goes on even without a block, since the peer still has
                        // to create it.
                        if (known && sent == nullptr)
                            return;
                    }
                    body.WriteU32(id);
                    body.WriteU8(known ? 0 : 2);
                    if (!known)
                    {
                        WriteGuid(body, c.prefab);
                        body.WriteVarUint(c.owner);
                    }
                    // The count is 0 or 1. A spawn entry with 0 blocks is valid and makes an
                    // entity without a transform.
                    body.WriteVarUint(sent != nullptr ? 1u : 0u);
                    if (sent != nullptr)
                        WriteBlock(body, transformName, core::Span<const u8>(sent, kTransformBlockBytes));
                    ++entries;
                    return;
                }
            }
            // Storages whose blocks are their fields' bytes are compared with the baseline field
            // by field, without encoding, while nothing about the entity's blocks changed.
            if (inPlace && known && atPlace && m_allPacked && ComparePackedInPlace(old, *record, entity))
            {
                ++place;
                if (m_changed.IsEmpty())
                    return;
                body.WriteU32(id);
                body.WriteU8(0);
                body.WriteVarUint(static_cast<u32>(m_changed.Size()));
                for (const ChangedRef& changed : m_changed)
                {
                    // The comparison has already copied the new bytes into the baseline, so the
                    // entry is written from there.
                    const BaselineBlock& block = old.blocks[changed.block];
                    WriteBlock(body, changed.storage->Name(), core::Span<const u8>(old.bytes.Data() + block.offset, block.size));
                }
                ++entries;
                return;
            }
            // The entity's blocks, encoded before anything is decided.
            m_entityBlocks.Clear();
            m_entityBytes.Clear();
            for (usize s = 0; s < m_storages.Size(); ++s)
            {
                scene::ComponentStorage<void>* storage = m_storages[s];
                const usize offset = m_entityBytes.Size();
                if (scene::ComponentReplication* own = m_storageOwn[s])
                {
                    // An entity the storage does not hold, or whose capture gives nothing, simply
                    // has no block this time. If the baseline has one, the block counts differ
                    // below and the record is rebuilt without it.
                    if (!storage->Has(entity) || !own->Capture(entity, m_bytes))
                        continue;
                    m_entityBytes.Resize(offset + m_bytes.Size());
                    if (m_entityBytes.Size() != offset + m_bytes.Size())
                        continue;
                    CopyBytes(m_entityBytes.Data() + offset, m_bytes.Data(), m_bytes.Size());
                }
                else if (!AppendReplicatedComponent(storage->GetComponent(entity), m_entityBytes, m_scratch))
                    continue;
                m_entityBlocks.PushBack(EntityBlock{storage, m_storageKeys[s], static_cast<u32>(offset),
                                                    static_cast<u32>(m_entityBytes.Size() - offset)});
            }
            if (inPlace)
            {
                // To stay in place the entity must yield the same blocks, with the same keys and
                // sizes in the same order. A component added, removed or encoded to another length
                // breaks this, since the bytes of the next record start right behind.
                bool fits = known && atPlace && record->blockCount == m_entityBlocks.Size();
                for (usize b = 0; fits && b < m_entityBlocks.Size(); ++b)
                {
                    const BaselineBlock& block = old.blocks[record->firstBlock + b];
                    fits = block.key == m_entityBlocks[b].key && block.size == m_entityBlocks[b].size;
                }
                if (!fits)
                    startRebuild();
            }
            m_changed.Clear();
            if (inPlace)
            {
                for (usize b = 0; b < m_entityBlocks.Size(); ++b)
                {
                    const EntityBlock& made = m_entityBlocks[b];
                    const u32 index = record->firstBlock + static_cast<u32>(b);
                    // Sizes were matched above, so each block is overwritten exactly where it lies
                    // and no offset changes.
                    u8* bytes = old.bytes.Data() + old.blocks[index].offset;
                    if (SameBytes(bytes, made.size, m_entityBytes.Data() + made.offset, made.size))
                        continue;
                    CopyBytes(bytes, m_entityBytes.Data() + made.offset, made.size);
                    m_changed.PushBack(ChangedRef{made.storage, index});
                }
            }
            else
            {
                BaselineRecord added;
                added.netId = id;
                added.entity = entity;
                added.firstBlock = static_cast<u32>(next.blocks.Size());
                added.blockCount = 0;
                added.stamp = stamp;
                for (const EntityBlock& made : m_entityBlocks)
                {
                    const u8* bytes = m_entityBytes.Data() + made.offset;
                    bool same = false;
                    if (known)
                    {
                        for (u32 b = 0; b < record->blockCount; ++b)
                        {
                            const BaselineBlock& block = old.blocks[record->firstBlock + b];
                            if (block.key != made.key)
                                continue;
                            // The first block with the same key decides. Without one, because the
                            // component is new, same stays false and the block is sent.
                            same = SameBytes(old.bytes.Data() + block.offset, block.size, bytes, made.size);
                            break;
                        }
                    }
                    const usize offset = next.bytes.Size();
                    next.bytes.Resize(offset + made.size);
                    // A block that finds no room is left out of both the record and the entry, so
                    // the baseline does not claim that the peer has it.
                    if (next.bytes.Size() != offset + made.size)
                        continue;
                    CopyBytes(next.bytes.Data() + offset, bytes, made.size);
                    // The index must be taken before the block is pushed, as it is the place the
                    // block is about to get.
                    if (!same)
                        m_changed.PushBack(ChangedRef{made.storage, static_cast<u32>(next.blocks.Size())});
                    next.blocks.PushBack(BaselineBlock{made.key, static_cast<u32>(offset), made.size});
                    ++added.blockCount;
                }
                next.records.PushBack(added);
            }
            ++place;
            // Nothing differs and the peer has the entity, so no entry is written. For a new
            // entity m_changed holds all its blocks, since there was no old block to compare with.
            if (known && m_changed.IsEmpty())
                return;
            // The indices in m_changed refer to the baseline that was just written: old when
            // updated in place, next during a rebuild.
            const PeerBaseline& made = inPlace ? old : next;
            body.WriteU32(id);
            body.WriteU8(known ? 0 : 2);
            if (!known)
            {
                WriteGuid(body, c.prefab);
                body.WriteVarUint(c.owner);
            }
            body.WriteVarUint(static_cast<u32>(m_changed.Size()));
            for (const ChangedRef& changed : m_changed)
            {
                const BaselineBlock& block = made.blocks[changed.block];
                WriteBlock(body, changed.storage->Name(), core::Span<const u8>(made.bytes.Data() + block.offset, block.size));
            }
            ++entries;
        };
        // The usual step of the usual scene: every entity where the peer's baseline has it, with
        // its transform at the same dense place and one transform block. These go through a loop
        // of their own, their state in locals; the first entity that is not so, and every one
        // after it, goes the general way.
        usize visited = 0;
        auto* networkStorage = dynamic_cast<NetworkComponentStorage*>(networked);
        // Dense places stand for live entities only while no removal is pending. The loop below
        // indexes the arrays directly and skips the liveness handling that ForEach may do, so it
        // needs this.
        const bool allLive = networkStorage != nullptr && !networkStorage->HasPendingRemovals();
        if (transformsOnly && allLive && !m_filter)
        {
            const core::Span<NetworkComponent> components = networkStorage->Dense();
            const core::Span<const scene::EntityHandle> owners = networkStorage->Components();
            // The loop may run only as far as there is an entity, a record and a transform for the
            // index.
            const usize count = components.Size() < old.records.Size() ? components.Size() : old.records.Size();
            const usize shared = count < m_transformEntities.Size() ? count : m_transformEntities.Size();
            // Raw pointers are valid through the loop because none of the arrays they point into
            // is resized there. The body writer grows m_body alone.
            BaselineRecord* records = old.records.Data();
            const BaselineBlock* blocks = old.blocks.Data();
            u8* kept = old.bytes.Data();
            const scene::EntityHandle* transformOwners = m_transformEntities.Data();
            const NetworkedTransform* transforms = m_transformDense.Data();
            usize i = 0;
            for (; i < shared; ++i)
            {
                const u32 id = components[i].id.value;
                const scene::EntityHandle entity = owners[i];
                BaselineRecord& record = records[i];
                // Leaving on the first mismatch changes nothing for that entity. The general way
                // then starts with it, with place, reached and the cursor set to its index.
                if (id == 0 || record.netId != id || !(record.entity == entity) || record.blockCount != 1 ||
                    !(transformOwners[i] == entity))
                    break;
                const BaselineBlock& block = blocks[record.firstBlock];
                if (block.key != transformKey || block.size != kTransformBlockBytes)
                    break;
                // Stamped even when the transform is unchanged, or the last pass would despawn the
                // entity.
                record.stamp = stamp;
                u8* bytes = kept + block.offset;
                const u8* now = reinterpret_cast<const u8*>(&transforms[i]);
                if (SameTransformBytes(bytes, now))
                    continue;
                CopyBytes(bytes, now, kTransformBlockBytes);
                body.WriteU32(id);
                body.WriteU8(0);
                body.WriteVarUint(1);
                WriteBlock(body, transformName, core::Span<const u8>(bytes, kTransformBlockBytes));
                ++entries;
            }
            // The i entities handled each matched the record and the transform of their own index,
            // so one number serves all four counters.
            visited = i;
            place = i;
            reached = i;
            m_transformCursor = i;
        }
        // With nothing handled the storage is walked by its own ForEach. A nonzero count proves
        // networkStorage is not null and has no pending removals, which the direct indexing in the
        // other branch needs.
        if (visited == 0)
            networked->ForEach(visit);
        else
        {
            // Past the loop's entities, in the same dense order (none is pending removal).
            const core::Span<NetworkComponent> components = networkStorage->Dense();
            const core::Span<const scene::EntityHandle> owners = networkStorage->Components();
            for (usize i = visited; i < components.Size(); ++i)
                visit(components[i], owners[i]);
        }
        // Fewer entities than records: the rest of the old baseline is not kept.
        if (inPlace && place != old.records.Size())
            startRebuild();

        // Entities the peer was sent that no longer are: despawned, last.
        if (reached != old.records.Size())
        {
            // Reads the old records, so it has to run before the swap below. Records the filter
            // refused are stamped and do not appear a second time.
            for (const BaselineRecord& record : old.records)
            {
                if (record.stamp != stamp)
                    writeDespawn(record.netId);
            }
        }
        // Updated in place, the old index still holds; a baseline built anew gets its own when
        // a later snapshot first looks an entity up.
        if (!inPlace)
        {
            // The index maps ids to places in the records that are about to be swapped away.
            old.indexBuilt = false;
            std::swap(next.records, old.records);
            std::swap(next.blocks, old.blocks);
            std::swap(next.bytes, old.bytes);
            // Built in this path's order and blocks: neither uniform nor known to rise.
            old.uniformLayout.Clear();
            old.idsAscending = false;
        }

        // The count could not be known until now, which is why the entries were gathered in a body
        // of their own. The last gathered bytes must be flushed before that body is read.
        body.Flush();
        writer.WriteVarUint(static_cast<u32>(entries));
        writer.WriteBytes(m_body.AsSpan());
        return entries;
    }

    // Compares the entity's live fields with its record without encoding them. True means the
    // record's shape matched, the changed blocks are listed in m_changed and their new bytes are
    // already in the baseline. False means something did not fit, with no byte written. The caller
    // must then encode the entity.
    bool Replicator::ComparePackedInPlace(PeerBaseline& old, const BaselineRecord& record, scene::EntityHandle entity)
    {
        // The blocks the entity yields must be the record's, key for key and size for size.
        constexpr usize kMaxStorages = 8;
        void* objects[kMaxStorages];
        u32 storages[kMaxStorages];
        // The pointers are held in fixed arrays on the stack, so a scene with more than eight
        // storages goes through the encoding path.
        if (m_storages.Size() > kMaxStorages)
            return false;
        u32 yielded = 0;
        for (usize s = 0; s < m_storages.Size(); ++s)
        {
            core::ObjectRef component;
            if (m_storages[s] == m_transformStorage && m_transforms != nullptr)
            {
                // The transforms usually sit in the networked entities' order: the record after
                // the last one found is tried before the lookup.
                NetworkedTransform* t = nullptr;
                if (m_transformCursor < m_transformEntities.Size() && m_transformEntities[m_transformCursor] == entity)
                    t = &m_transformDense[m_transformCursor];
                else
                {
                    t = m_transforms->Get(entity);
                    if (t != nullptr && m_transformEntities.Size() != 0)
                        m_transformCursor = static_cast<usize>(t - m_transformDense.Data());
                }
                // Moved on even when the entity has no transform. The next entity checks the place
                // before using it, so at worst it does a lookup.
                ++m_transformCursor;
                if (t != nullptr)
                    component = core::ObjectRef(t, m_storageTypes[s]);
            }
            else
                component = m_storages[s]->GetComponent(entity);
            if (component.IsNull())
                continue;
            // A further component than the record has blocks means one was added since. Testing
            // this here also keeps the block index below within the record's own blocks.
            if (component.Type() != m_storageTypes[s] || yielded >= record.blockCount)
                return false;
            // Storages are walked in the order the blocks were made, so the component found next
            // must match the record's next block by key and size.
            const BaselineBlock& block = old.blocks[record.firstBlock + yielded];
            if (block.key != m_storageKeys[s] || block.size != m_storagePacked[s])
                return false;
            objects[yielded] = component.object;
            storages[yielded] = static_cast<u32>(s);
            ++yielded;
        }
        // Fewer components than blocks means one was removed, and the record has to be rebuilt
        // without it.
        if (yielded != record.blockCount)
            return false;
        // Compared first, written after: a field without an address leaves the entity to the
        // encoding path with the baseline untouched.
        bool changed[kMaxStorages];
        const u8* runs[kMaxStorages]; // the fields' bytes when they lie end to end in the object
        for (u32 b = 0; b < yielded; ++b)
        {
            const core::ObjectRef component(objects[b], m_storageTypes[storages[b]]);
            const BaselineBlock& block = old.blocks[record.firstBlock + b];
            const u8* at = old.bytes.Data() + block.offset;
            if (m_transformBytes && component.Type() == core::TypeInfoOf<NetworkedTransform>())
            {
                runs[b] = static_cast<const u8*>(component.object);
                changed[b] = !SameBytes(at, block.size, runs[b], kTransformBlockBytes);
                continue;
            }
            core::Span<const core::PropertyInfo* const> fields = ReplicatedFieldsOf(component.Type());
            // Members laid out as the block (the usual case) are compared as one run.
            const u8* run = nullptr;
            const u8* expected = nullptr;
            bool contiguous = true;
            // The fields form one run when each starts where the one before it ended. Fields at 0
            // and 12 with sizes 12 and 16 do, while padding or an unreplicated member between two
            // fields breaks the run.
            for (const core::PropertyInfo* field : fields)
            {
                const u8* p = static_cast<const u8*>(field->Address(component));
                // Such a field can be read only through its getter. All comparing is done before
                // anything is written, so leaving here keeps the baseline as it was.
                if (p == nullptr)
                    return false;
                if (run == nullptr)
                    run = p;
                else if (p != expected)
                    contiguous = false;
                expected = p + field->type->size;
            }
            runs[b] = contiguous ? run : nullptr;
            bool same = true;
            if (contiguous)
                same = SameBytes(at, block.size, run, block.size);
            else
            {
                // The block holds the fields packed, so the place in it moves on by each field's
                // size, while the object is read at each field's own address.
                for (const core::PropertyInfo* field : fields)
                {
                    const u32 size = field->type->size;
                    same = same && SameValueBytes(at, field->Address(component), size);
                    at += size;
                }
            }
            changed[b] = !same;
        }
        // Every block has been compared by now and nothing can fail any more, so the baseline may
        // be written.
        m_changed.Clear();
        for (u32 b = 0; b < yielded; ++b)
        {
            if (!changed[b])
                continue;
            const core::ObjectRef component(objects[b], m_storageTypes[storages[b]]);
            const BaselineBlock& block = old.blocks[record.firstBlock + b];
            u8* at = old.bytes.Data() + block.offset;
            if (runs[b] != nullptr)
                CopyBytes(at, runs[b], block.size);
            else
            {
                for (const core::PropertyInfo* field : ReplicatedFieldsOf(component.Type()))
                {
                    CopyValueBytes(at, field->Address(component), field->type->size);
                    at += field->type->size;
                }
            }
            m_changed.PushBack(ChangedRef{m_storages[storages[b]], record.firstBlock + b});
        }
        return true;
    }

    inline bool Replicator::IsPending(scene::EntityHandle entity, u32 bit, u64 stamp) const
    {
        // An index past the table was not marked in this snapshot or any before it.
        if (entity.index >= m_pendingMarks.Size())
            return false;
        const PendingMark& mark = m_pendingMarks[entity.index];
        // All three must match. The stamp makes marks of earlier snapshots void without clearing
        // the table, and the generation keeps a mark from applying to another entity that uses the
        // same index.
        return mark.stamp == stamp && mark.generation == entity.generation && (mark.storages & bit) != 0;
    }

    // Describes each storage as a plain array: first record, stride, where the fields' run starts,
    // and the head written before a block. It also collects what is pending removal. Returns false
    // as soon as one storage cannot be described so, and the whole snapshot then goes through the
    // encoding path. m_storages and its parallel arrays must be filled first.
    bool Replicator::PrepareDense(scene::ComponentStorage<NetworkComponent>& networked, u64 stamp)
    {
        m_dense.Clear();
        m_denseHeads.Clear();
        m_anyPending = false;
        // Bit 31 is the networked storage's.
        constexpr usize kMaxDense = 31;
        // Each storage takes the bit of its index, 0 to 30, in a 32-bit mark.
        if (m_storages.Size() > kMaxDense)
            return false;
        for (usize s = 0; s < m_storages.Size(); ++s)
        {
            scene::ComponentStorage<void>* storage = m_storages[s];
            const core::TypeInfo* type = storage->ComponentType();
            const u32 packed = m_storageOwn[s] == nullptr ? PackedBlockBytes(type) : 0;
            if (packed == 0 || type == nullptr || type->size == 0)
                return false;
            DenseStorage dense{};
            dense.storage = storage;
            // The stride is the whole record's size and the block may be shorter. The run offset
            // found below says where in the record the replicated fields begin.
            dense.stride = type->size;
            dense.size = packed;
            dense.key = m_storageKeys[s];
            const core::Span<const scene::EntityHandle> entities = storage->Components();
            dense.entities = entities.Data();
            dense.pending = !storage->PendingRemovals().IsEmpty();
            // The records' place, from the first live one and checked at the last: a storage of
            // any other layout is left to the encoding path.
            core::ObjectRef first;
            usize firstAt = 0;
            // Leading entries may give no component, so the search goes on to the first that does.
            // The loop's step has already run when it stops, which the decrement below takes back.
            for (; firstAt < entities.Size() && first.IsNull(); ++firstAt)
                first = storage->GetComponent(entities[firstAt]);
            if (!first.IsNull())
            {
                --firstAt;
                if (first.Type() != type)
                    return false;
                const u8* object = static_cast<const u8*>(first.object);
                const u8* run = nullptr;
                const u8* expected = nullptr;
                // The fields have to follow each other without gaps, as in a packed block, so that
                // a record can be compared and copied as one run of bytes.
                for (const core::PropertyInfo* field : ReplicatedFieldsOf(type))
                {
                    const u8* at = static_cast<const u8*>(field->Address(first));
                    if (at == nullptr || (run != nullptr && at != expected))
                        return false;
                    if (run == nullptr)
                        run = at;
                    expected = at + field->type->size;
                }
                // The run must also lie inside the record itself, within one stride. Fields kept
                // elsewhere, for instance behind a pointer, would not move along with the row.
                if (run == nullptr || run < object || static_cast<usize>(expected - run) != packed ||
                    static_cast<usize>(expected - object) > dense.stride)
                    return false;
                dense.run = static_cast<u32>(run - object);
                // The address of row 0 is worked back from the first record found. If that is row
                // 3 and the stride is 48, the array starts 144 bytes before it.
                dense.records = object - firstAt * dense.stride;
                // Set only when a record was found. With the count left at 0, DenseRecord yields
                // null for any entity of this storage.
                dense.count = entities.Size();
                // Looks from the end for another row that has a component and checks that it lies
                // where the stride puts it. Rows that give none are passed over, and a storage
                // with a single live row needs no check.
                for (usize i = entities.Size(); i-- > firstAt + 1;)
                {
                    const core::ObjectRef last = storage->GetComponent(entities[i]);
                    if (last.IsNull())
                        continue;
                    if (last.object != dense.records + i * dense.stride)
                        return false;
                    break;
                }
            }
            // The block's name and size, written before its bytes in every entry.
            const core::StringView name = storage->Name();
            // An offset rather than a pointer, since m_denseHeads may move as the heads of later
            // storages are appended.
            dense.head = static_cast<u32>(m_denseHeads.Size());
            u8 head[10];
            usize used = 0;
            // The name's length as a varuint, built by hand. Together with the name and the
            // block's length it forms the same bytes WriteBlock would write, so the readers see no
            // difference between the two paths.
            for (u32 v = static_cast<u32>(name.Size()); ; v >>= 7)
            {
                head[used++] = static_cast<u8>(v >= 0x80 ? (v & 0x7f) | 0x80 : v);
                if (v < 0x80)
                    break;
            }
            m_denseHeads.AppendCopies(head, used);
            m_denseHeads.AppendCopies(reinterpret_cast<const u8*>(name.Data()), name.Size());
            used = 0;
            for (u32 v = packed; ; v >>= 7)
            {
                head[used++] = static_cast<u8>(v >= 0x80 ? (v & 0x7f) | 0x80 : v);
                if (v < 0x80)
                    break;
            }
            m_denseHeads.AppendCopies(head, used);
            dense.headSize = static_cast<u32>(m_denseHeads.Size() - dense.head);
            m_dense.PushBack(dense);
        }
        // A shorter array means an append found no room, and the index s would no longer match
        // m_storages.
        if (m_dense.Size() != m_storages.Size())
            return false;
        // Entities pending removal, marked by entity index once: the pass asks a mark, not a list.
        auto mark = [&](core::Span<const scene::EntityHandle> pending, u32 bit) {
            for (const scene::EntityHandle entity : pending)
            {
                if (entity.index == scene::EntityHandle::kInvalidIndex)
                    continue;
                if (entity.index >= m_pendingMarks.Size())
                {
                    m_pendingMarks.Resize(entity.index + 1);
                    if (m_pendingMarks.Size() <= entity.index)
                        continue;
                }
                PendingMark& at = m_pendingMarks[entity.index];
                // A mark left from another snapshot or another generation starts over with no
                // bits. One made earlier in this snapshot keeps its bits, so an entity can be
                // pending in several storages at once.
                if (at.stamp != stamp || at.generation != entity.generation)
                    at = PendingMark{stamp, entity.generation, 0};
                at.storages |= bit;
                m_anyPending = true;
            }
        };
        // The top bit is the networked storage's, and WriteDenseSnapshot tests the same bit under
        // the name kNetworkedBit.
        mark(networked.PendingRemovals(), 1u << 31);
        for (usize s = 0; s < m_dense.Size(); ++s)
        {
            if (m_dense[s].pending)
                mark(m_dense[s].storage->PendingRemovals(), 1u << s);
        }
        // The places are kept as well as the marks. Sorted, they let the rebuild loop walk beside
        // them with one index instead of asking the mark table for each entity.
        m_networkedPendingAt.Clear();
        for (const scene::EntityHandle entity : networked.PendingRemovals())
        {
            const u32 at = networked.IndexOf(entity);
            if (at != scene::ComponentStorage<NetworkComponent>::kNone)
                m_networkedPendingAt.PushBack(at);
        }
        std::sort(m_networkedPendingAt.begin(), m_networkedPendingAt.end());
        m_transformPendingAt.Clear();
        // The rebuild loop that uses these places runs for a lone transform storage. With several
        // storages the list stays empty and the marks are asked instead.
        if (m_dense.Size() == 1 && m_dense[0].pending && m_dense[0].storage->ComponentType() == core::TypeInfoOf<NetworkedTransform>())
        {
            auto& transforms = static_cast<scene::ComponentStorage<NetworkedTransform>&>(*m_dense[0].storage);
            for (const scene::EntityHandle entity : transforms.PendingRemovals())
            {
                const u32 at = transforms.IndexOf(entity);
                if (at != scene::ComponentStorage<NetworkedTransform>::kNone)
                    m_transformPendingAt.PushBack(at);
            }
            std::sort(m_transformPendingAt.begin(), m_transformPendingAt.end());
        }
        return true;
    }

    // Gives the entity's block bytes in the storage, or null if it has no component there or its
    // component is pending removal. The cursor is tried first and ends up one past the row found.
    const u8* Replicator::DenseRecord(DenseStorage& dense, scene::EntityHandle entity, u32 bit, u64 stamp)
    {
        usize at = dense.cursor;
        if (at >= dense.count || !(dense.entities[at] == entity))
        {
            // Not where the last one was followed: looked up, and the cursor moved there.
            const core::ObjectRef found = dense.storage->GetComponent(entity);
            if (found.IsNull() || dense.count == 0)
                return nullptr;
            // The row is worked out from the component's address. An address off the stride, past
            // the end or at a row of another entity is refused rather than read as a record.
            const usize offset = static_cast<usize>(static_cast<const u8*>(found.object) - dense.records);
            at = offset / dense.stride;
            if (offset % dense.stride != 0 || at >= dense.count || !(dense.entities[at] == entity))
                return nullptr;
        }
        // Moved before the pending test, so the next entity is expected in the next row even when
        // this one yields nothing.
        dense.cursor = at + 1;
        if (dense.pending && IsPending(entity, bit, stamp))
            return nullptr;
        return dense.records + at * dense.stride + dense.run;
    }

    void Replicator::DropAbsentRecords(PeerBaseline& baseline)
    {
        // Closes the gaps left by absent records and keeps the order of the others. Records A, B
        // absent and C become A and C, still pointing at blocks 0 and 2. Ids that were ascending
        // still are, so that flag needs no change.
        const usize count = baseline.records.Size();
        usize kept = 0;
        for (usize r = 0; r < count; ++r)
        {
            if (!baseline.records[r].absent)
                baseline.records[kept++] = baseline.records[r];
        }
        if (kept == count)
            return;
        // The blocks of the dropped records stay, unreferenced; the records no longer sit at
        // their index's bytes.
        baseline.records.Resize(kept);
        // A uniform baseline finds record r's bytes at r times the record size, which no longer
        // holds after a record moved down. The id index holds old places and is rebuilt when next
        // needed.
        baseline.uniformLayout.Clear();
        baseline.indexBuilt = false;
    }

    // Gives the record's place, or the number of records when the id has none, so callers test for
    // a result below the count. Ids known to rise are found by binary search without building a
    // table. Otherwise the index is built once and reused.
    usize Replicator::FindBaselineRecord(PeerBaseline& baseline, u32 id)
    {
        const usize count = baseline.records.Size();
        if (baseline.idsAscending)
        {
            const BaselineRecord* first = baseline.records.Data();
            const BaselineRecord* at =
                std::lower_bound(first, first + count, id, [](const BaselineRecord& r, u32 key) { return r.netId < key; });
            return at != first + count && at->netId == id ? static_cast<usize>(at - first) : count;
        }
        if (!baseline.indexBuilt)
        {
            baseline.indexById.Clear();
            for (usize r = 0; r < count; ++r)
                baseline.indexById.InsertOrAssign(baseline.records[r].netId, static_cast<u32>(r));
            baseline.indexBuilt = true;
        }
        const u32* index = baseline.indexById.Find(id);
        return index != nullptr ? *index : count;
    }

    // Writes the snapshot in stages that share one position i: a fast loop while entities and
    // baseline line up, a loop for rebuilding a scene of transforms alone, a general loop for the
    // rest, and the despawns last. Each stage takes over at the entity where the one before
    // stopped, so place, reached and the cursors have to be exact at each handover.
    u64 Replicator::WriteDenseSnapshot(scene::Scene& scene, u32 peer, PeerBaseline& old, u64 stamp, WireWriter& writer)
    {
        // The caller has checked by dynamic_cast that the storage is of this type.
        auto& networked = static_cast<NetworkComponentStorage&>(*NetworkStorage(scene));
        const core::Span<NetworkComponent> components = networked.Dense();
        const core::Span<const scene::EntityHandle> owners = networked.Components();
        const usize count = components.Size();
        const usize storages = m_dense.Size();
        constexpr u32 kNetworkedBit = 1u << 31;
        usize blockBytes = 0;
        for (DenseStorage& dense : m_dense)
        {
            dense.cursor = 0;
            blockBytes += dense.headSize + dense.size;
        }
        // Room for every entry at its largest (id, flags, prefab, owner, block count, blocks) and
        // a despawn of every record, kept from snapshot to snapshot, so written through a pointer;
        // and for the last block head's fixed-size copy running past its entry.
        const usize room = count * (4 + 1 + 16 + 5 + 5 + blockBytes) + old.records.Size() * 5 + kHeadPad;
        // Written straight into the writer after room for the entry count at its largest (an
        // entry per entity and a despawn per record at most); else into m_body, then copied.
        const u64 mostEntries = static_cast<u64>(count) + old.records.Size();
        const u32 countBound = mostEntries > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(mostEntries);
        // The bytes the largest possible entry count would need. A bound of 300 takes two: 300 is
        // at least 0x80, and 300 >> 7 is 2, which ends the loop. The real count may need fewer,
        // which the end of the method corrects.
        usize countRoom = 1;
        for (u32 v = countBound; v >= 0x80; v >>= 7)
            ++countRoom;
        u8* const direct = writer.AppendUnwritten(countRoom + room);
        // Without room in the writer the entries go to m_body, which only grows. If that fails
        // too, the method leaves before the baseline is touched, and the caller falls back to the
        // encoding path.
        if (direct == nullptr && m_body.Size() < room)
        {
            m_body.Resize(room);
            if (m_body.Size() < room)
                return ~u64(0);
        }
        u8* const start = direct != nullptr ? direct + countRoom : m_body.Data();
        u8* out = start;
        // The value's own bytes are copied, which matches the wire order on a machine that stores
        // the least significant byte first.
        auto putU32 = [&](u32 value) {
            std::memcpy(out, &value, 4);
            out += 4;
        };
        auto putVarUint = [&](u32 value) {
            while (value >= 0x80)
            {
                *out++ = static_cast<u8>((value & 0x7f) | 0x80);
                value >>= 7;
            }
            *out++ = static_cast<u8>(value);
        };
        const u8* heads = m_denseHeads.Data();
        // Writes the prepared head and then the block. The bytes may come from the storage or from
        // the baseline, which hold the same values once a change has been taken over.
        auto putBlock = [&](const DenseStorage& dense, const u8* bytes) {
            std::memcpy(out, heads + dense.head, dense.headSize);
            out += dense.headSize;
            if (dense.size == kTransformBlockBytes)
                CopyTransformBytes(out, bytes);
            else
                std::memcpy(out, bytes, dense.size);
            out += dense.size;
        };
        auto same = [](const u8* x, const u8* y, u32 size) {
            return size == kTransformBlockBytes ? SameTransformBytes(x, y) : SameBytes(x, size, y, size);
        };
        u64 entries = 0;
        // Whether the id is another live entity's (then the entity is not replicated): found once
        // for the entity at a place and kept while the id table does not change.
        if (m_ownerChecksAt != m_ids.Changes() || m_ownerChecksScene != &scene)
        {
            m_ownerChecks.Clear();
            m_ownerChecksAt = m_ids.Changes();
            m_ownerChecksScene = &scene;
        }
        if (m_ownerChecks.Size() < count)
            m_ownerChecks.Resize(count);
        OwnerCheck* const ownerChecks = m_ownerChecks.Data();
        const usize ownerCheckCount = m_ownerChecks.Size();
        // Just the answer "not another's" is remembered, for this entity and id at this place. A
        // "yes" is asked again each time, since the owner may die without the table changing.
        auto othersId = [&scene, ownerChecks, ownerCheckCount, this](usize at, u32 id, scene::EntityHandle entity) {
            if (at < ownerCheckCount && ownerChecks[at].id == id && ownerChecks[at].entity == entity)
                return false;
            const scene::EntityHandle* owner = m_ids.Find(id);
            if (owner != nullptr && !(*owner == entity) && scene.IsAlive(*owner))
                return true;
            if (at < ownerCheckCount)
                ownerChecks[at] = OwnerCheck{entity, id};
            return false;
        };

        PeerBaseline& next = m_spare;
        bool inPlace = true;
        usize place = 0;   // records so far in the baseline being made
        usize reached = 0; // old records this snapshot reached
        usize cursor = 0;  // the old record after the last one found
        const usize oldCount = old.records.Size();
        // The storages' keys and sizes, as a uniform baseline records them.
        u32 layout[64];
        usize recordBytes = 0;
        usize blockOffsets[32];
        for (usize s = 0; s < storages; ++s)
        {
            layout[2 * s] = m_dense[s].key;
            layout[2 * s + 1] = m_dense[s].size;
            // With blocks of 40 and 8 bytes the offsets are 0 and 40 and a record takes 48 bytes.
            // In a uniform baseline record r then starts at byte 48 * r, and no block entry has to
            // be read to find it.
            blockOffsets[s] = recordBytes;
            recordBytes += m_dense[s].size;
        }
        // Tells whether each record of the baseline has one block for each storage of this
        // snapshot, in the same order and with the same sizes. An empty layout marks a baseline
        // that is not uniform.
        auto sameLayout = [&](const PeerBaseline& baseline) {
            return baseline.uniformLayout.Size() == 2 * storages &&
                   (storages == 0 || std::memcmp(baseline.uniformLayout.Data(), layout, 8 * storages) == 0);
        };
        bool nextUniform = false;
        bool nextAscending = false;
        usize bytesUsed = 0; // of next.bytes
        // Set while a rebuild about to fill every record and block by index starts: they keep
        // their size (overwritten from the front), as growing from empty would fill them first.
        bool keepRecordRoom = false;
        auto startRebuild = [&] {
            if (!inPlace)
                return;
            inPlace = false;
            // The spare may be smaller than this scene needs while a set kept from a departed peer
            // is large enough. Swapping saves growing the arrays.
            if (next.records.Capacity() < count && !m_retired.IsEmpty())
            {
                std::swap(next, m_retired.Back());
                m_retired.PopBack();
            }
            // With keepRecordRoom set and nothing to keep, stale records stay in next for the
            // moment. The code that set the flag has to resize and fill them, or clear them
            // itself.
            if (!keepRecordRoom || place != 0)
            {
                next.records.Clear();
                next.blocks.Clear();
            }
            // The bytes keep their size (overwritten from the front): growing from empty would
            // fill them all first.
            next.records.Reserve(count);
            next.blocks.Reserve(count * storages);
            next.records.AppendCopies(old.records.Data(), place);
            const usize blocks = place < oldCount ? old.records[place].firstBlock : old.blocks.Size();
            next.blocks.AppendCopies(old.blocks.Data(), blocks);
            const usize bytes = blocks < old.blocks.Size() ? old.blocks[blocks].offset : old.bytes.Size();
            // Room for the kept bytes and every entity's blocks at once, filled through a pointer
            // and cut to what was used at the end.
            next.bytes.Resize(bytes + count * recordBytes);
            if (next.bytes.Size() == bytes + count * recordBytes)
            {
                if (bytes != 0)
                    std::memcpy(next.bytes.Data(), old.bytes.Data(), bytes);
                bytesUsed = bytes;
            }
            else
            {
                // No room: the baseline keeps nothing (the next snapshot sends everything anew).
                next.records.Clear();
                next.blocks.Clear();
                next.bytes.Clear();
            }
            // The records taken over keep the properties of the old baseline, and an empty start
            // has both. From here on each record appended can only turn them off.
            nextUniform = place == 0 || sameLayout(old);
            nextAscending = place == 0 || old.idsAscending;
        };
        // Scratch for one entity: where each storage's block lies, with null for none, and the
        // indices of the storages whose block is to be sent.
        const u8* present[32];
        u32 changed[32];

        // The usual step: every entity where the peer's baseline has it, the baseline uniform, every
        // storage's record at its cursor. These go through a loop of their own, the records not
        // stamped (all before the loop's end are reached); the first entity that is not so, and
        // every one after it, go the general way.
        usize i = 0;
        bool refused = false;
        // Room for a despawn of every entity pending removal, taken before the pass.
        m_leftAbsent.Clear();
        m_leftAbsent.Reserve(m_networkedPendingAt.Size());
        // Record r's bytes are found by multiplying, so the loops below need a uniform baseline. A
        // first snapshot has no old records and goes straight to the rebuild.
        if (storages != 0 && oldCount != 0 && sameLayout(old))
        {
            BaselineRecord* records = old.records.Data();
            u8* kept = old.bytes.Data();
            const usize limit = count < oldCount ? count : oldCount;
            // Any storages: each one's state copied into locals (the bytes written may alias
            // anything reached through a member or the closure).
            auto run = [&]<usize kEach, bool kAligned>() {
                // Holds what the loop needs of one storage, so that it reads no member of the
                // replicator while writing bytes.
                struct Local
                {
                    const scene::EntityHandle* entities;
                    const u8* records; // the first record's block
                    usize stride;
                    usize count;
                    usize cursor;
                    usize offset; // the block's place in a baseline record's bytes
                    const u8* head;
                    u32 headSize;
                    u32 size;
                    u32 bit;
                    bool pending;
                    bool padded; // its head copied as a fixed run
                    PaddedHead paddedHead;
                };
                Local local[32];
                for (usize s = 0; s < storages; ++s)
                {
                    const DenseStorage& dense = m_dense[s];
                    Local& l = local[s];
                    l = Local{dense.entities, dense.records + dense.run, dense.stride, dense.count, dense.cursor,
                              blockOffsets[s], heads + dense.head, dense.headSize, dense.size, 1u << s, dense.pending, false, {}};
                    l.padded = l.paddedHead.Set(l.head, l.headSize);
                }
                const NetworkComponent* const networkedRecords = components.Data();
                const scene::EntityHandle* const networkedEntities = owners.Data();
                const BaselineRecord* const baselineRecords = records;
                u8* const baselineBytes = kept;
                const bool anyPending = m_anyPending;
                const bool filtered = static_cast<bool>(m_filter);
                const usize each = kEach != 0 ? kEach : storages; // a known count unrolls its loops
                const usize end = limit;
                const usize stepBytes = recordBytes;
                u8* to = out;
                u64 written = 0;
                usize e = i;
                for (; e < end; ++e)
                {
                    const scene::EntityHandle entity = networkedEntities[e];
                    const u32 id = networkedRecords[e].id.value;
                    const BaselineRecord& record = baselineRecords[e];
                    // Stops without having moved any cursor for this entity, so the general loop
                    // can start over with it.
                    if (id == 0 || record.netId != id || !(record.entity == entity) || record.absent)
                        break;
                    if (anyPending && IsPending(entity, kNetworkedBit, stamp))
                        break;
                    bool aligned = true;
                    // With kAligned the condition is false from the start and the loop falls away:
                    // the caller has compared the entity arrays as a whole and found nothing
                    // pending.
                    for (usize s = 0; !kAligned && aligned && s < each; ++s)
                    {
                        const Local& l = local[s];
                        aligned = l.cursor < l.count && l.entities[l.cursor] == entity && !(l.pending && IsPending(entity, l.bit, stamp));
                    }
                    if (!aligned)
                        break;
                    // Asked after all the other tests, so an entity handed on to the general loop
                    // has not been put to the filter yet. A refusal is noted in refused and
                    // finished after the loop, which avoids asking a second time.
                    if (filtered && !m_filter(peer, id, entity))
                    {
                        refused = true;
                        break;
                    }
                    u8* const at = baselineBytes + e * stepBytes;
                    u32 changes = 0;
                    u32 which[32];
                    for (usize s = 0; s < each; ++s)
                    {
                        Local& l = local[s];
                        const u8* now = l.records + l.cursor * l.stride;
                        // Moved on before the comparison, because an unchanged block jumps to the
                        // next storage. The row for this entity is used up either way.
                        ++l.cursor;
                        u8* bytes = at + l.offset;
                        if (l.size == kTransformBlockBytes)
                        {
                            if (SameTransformBytes(bytes, now))
                                continue;
                            CopyTransformBytes(bytes, now);
                        }
                        else
                        {
                            if (SameBytes(bytes, l.size, now, l.size))
                                continue;
                            CopyBytes(bytes, now, l.size);
                        }
                        which[changes++] = static_cast<u32>(s);
                    }
                    if (changes == 0)
                        continue;
                    // An update's fixed part is six bytes: the id, flags of 0 and the number of
                    // blocks. Nothing is written before the changes are counted, so an unchanged
                    // entity leaves no trace in the output.
                    std::memcpy(to, &id, 4);
                    to[4] = 0;
                    to[5] = static_cast<u8>(changes); // fewer than 32 blocks: one varuint byte
                    to += 6;
                    for (u32 k = 0; k < changes; ++k)
                    {
                        const Local& l = local[which[k]];
                        if (l.padded)
                            to = l.paddedHead.CopyTo(to);
                        else
                        {
                            std::memcpy(to, l.head, l.headSize);
                            to += l.headSize;
                        }
                        // The baseline already holds the new bytes here, so the entry is written
                        // from it and both agree.
                        const u8* bytes = at + l.offset;
                        if (l.size == kTransformBlockBytes)
                            CopyTransformBytes(to, bytes);
                        else
                            CopyBytes(to, bytes, l.size);
                        to += l.size;
                    }
                    ++written;
                }
                // The cursors are handed back, as the general loop goes on from them. The same
                // holds for the position, the output pointer and the entry count below.
                for (usize s = 0; s < storages; ++s)
                    m_dense[s].cursor = local[s].cursor;
                i = e;
                out = to;
                entries += written;
            };
            // Two storages whose records sit in the networked entities' order, none pending: each
            // storage's state in plain locals (not an array the stores may alias), every record at
            // the entity's own place.
            auto runTwoAligned = [&]() {
                // Handles the same entities as the general run, but takes row e of both storages
                // without cursors. The caller must have checked that both entity arrays match the
                // networked one over the whole limit and that neither storage has pending
                // removals.
                const DenseStorage& first = m_dense[0];
                const DenseStorage& second = m_dense[1];
                const u8* const records0 = first.records + first.run;
                const u8* const records1 = second.records + second.run;
                const usize stride0 = first.stride;
                const usize stride1 = second.stride;
                const usize size0 = first.size;
                const usize size1 = second.size;
                const usize offset0 = blockOffsets[0];
                const usize offset1 = blockOffsets[1];
                PaddedHead head0;
                PaddedHead head1;
                // True when both heads fit. If the first does not, the second is never prepared,
                // so putHead uses the raw bytes for both.
                const bool padded = head0.Set(heads + first.head, first.headSize) && head1.Set(heads + second.head, second.headSize);
                const u8* const rawHead0 = heads + first.head;
                const u8* const rawHead1 = heads + second.head;
                const usize headSize0 = first.headSize;
                const usize headSize1 = second.headSize;
                const NetworkComponent* const networkedRecords = components.Data();
                const scene::EntityHandle* const networkedEntities = owners.Data();
                const BaselineRecord* const baselineRecords = records;
                u8* const baselineBytes = kept;
                const bool anyPending = m_anyPending;
                const bool filtered = static_cast<bool>(m_filter);
                const usize end = limit;
                const usize stepBytes = recordBytes;
                // A block compared and copied by its size: the transforms' five words, one word, or
                // word by word.
                auto sameRun = [](const u8* x, const u8* y, usize size) {
                    if (size == kTransformBlockBytes)
                        return SameTransformBytes(x, y);
                    if (size == 8)
                        return Load64(x) == Load64(y);
                    return SameBytes(x, size, y, size);
                };
                auto copyRun = [](u8* to, const u8* from, usize size) {
                    if (size == kTransformBlockBytes)
                        CopyTransformBytes(to, from);
                    else if (size == 8)
                        Store64(to, Load64(from));
                    else
                        CopyBytes(to, from, size);
                };
                auto putHead = [&](u8* to, const PaddedHead& head, const u8* raw, usize size) {
                    if (padded)
                        return head.CopyTo(to);
                    std::memcpy(to, raw, size);
                    return to + size;
                };
                u8* to = out;
                u64 written = 0;
                usize e = i;
                for (; e < end; ++e)
                {
                    const scene::EntityHandle entity = networkedEntities[e];
                    const u32 id = networkedRecords[e].id.value;
                    const BaselineRecord& record = baselineRecords[e];
                    if (id == 0 || record.netId != id || !(record.entity == entity) || record.absent)
                        break;
                    if (anyPending && IsPending(entity, kNetworkedBit, stamp))
                        break;
                    if (filtered && !m_filter(peer, id, entity))
                    {
                        refused = true;
                        break;
                    }
                    u8* const at = baselineBytes + e * stepBytes;
                    const u8* const now0 = records0 + e * stride0;
                    const u8* const now1 = records1 + e * stride1;
                    // Both blocks are compared before anything is written, because the number of
                    // changed blocks stands in front of them in the entry.
                    const bool changed0 = !sameRun(at + offset0, now0, size0);
                    const bool changed1 = !sameRun(at + offset1, now1, size1);
                    if (!changed0 && !changed1)
                        continue;
                    std::memcpy(to, &id, 4);
                    to[4] = 0;
                    to[5] = static_cast<u8>((changed0 ? 1 : 0) + (changed1 ? 1 : 0));
                    to += 6;
                    if (changed0)
                    {
                        copyRun(at + offset0, now0, size0);
                        to = putHead(to, head0, rawHead0, headSize0);
                        copyRun(to, now0, size0);
                        to += size0;
                    }
                    if (changed1)
                    {
                        copyRun(at + offset1, now1, size1);
                        to = putHead(to, head1, rawHead1, headSize1);
                        copyRun(to, now1, size1);
                        to += size1;
                    }
                    ++written;
                }
                // Every entity before e used row e of both storages, so the cursors are simply the
                // position reached.
                m_dense[0].cursor = e;
                m_dense[1].cursor = e;
                i = e;
                out = to;
                entries += written;
            };
            // One storage of transforms (the usual scene): its state in locals, the blocks compared
            // and copied as five words.
            auto runTransforms = [&]<bool kAligned>() {
                // Besides updates, this loop handles entities pending removal and those that
                // return. It leaves their records in place marked absent, so a scene where
                // entities come and go need not rebuild the baseline. Bytes of record e lie at 40
                // * e, as the baseline is uniform with one block per record.
                DenseStorage& dense = m_dense[0];
                const scene::EntityHandle* storageEntities = dense.entities;
                const u8* storageRecords = dense.records + dense.run;
                const usize stride = dense.stride;
                const usize storageCount = dense.count;
                const bool storagePending = dense.pending;
                const bool anyPending = m_anyPending;
                const bool filtered = static_cast<bool>(m_filter);
                const u8* head = heads + dense.head;
                const usize headSize = dense.headSize;
                PaddedHead paddedHead;
                const bool padded = paddedHead.Set(head, headSize);
                usize at = dense.cursor;
                u8* to = out;
                u64 written = 0;
                // Raw pointers in locals: the bytes written through `to` may alias anything the
                // closure refers to, which would otherwise be loaded again after every store.
                const NetworkComponent* const networkedRecords = components.Data();
                const scene::EntityHandle* const networkedEntities = owners.Data();
                BaselineRecord* const baselineRecords = records;
                u8* const baselineBytes = kept;
                const usize end = limit;
                usize e = i;
                // The loop stops at an entity pending removal or a record left absent, handled
                // after it (rare: kept out of the loop), and goes on from the next entity.
                for (;;)
                {
                    bool patch = false;
                    for (; e < end; ++e)
                    {
                        const scene::EntityHandle entity = networkedEntities[e];
                        const u32 id = networkedRecords[e].id.value;
                        const BaselineRecord& record = baselineRecords[e];
                        if (id == 0 || record.netId != id || !(record.entity == entity) ||
                            (!kAligned && (at >= storageCount || !(storageEntities[at] == entity))))
                            break;
                        // These are found after the id and entity matched, so e and at still point
                        // at the right record and transform when the code below takes over.
                        if (record.absent ||
                            (anyPending && (IsPending(entity, kNetworkedBit, stamp) || (storagePending && IsPending(entity, 1u, stamp)))))
                        {
                            patch = true;
                            break;
                        }
                        if (filtered && !m_filter(peer, id, entity))
                        {
                            refused = true;
                            break;
                        }
                        const u8* now = storageRecords + at * stride;
                        ++at;
                        u8* bytes = baselineBytes + e * kTransformBlockBytes;
                        if (SameTransformBytes(bytes, now))
                            continue;
                        CopyTransformBytes(bytes, now);
                        std::memcpy(to, &id, 4);
                        to[4] = 0;
                        to[5] = 1;
                        to += 6;
                        if (padded)
                            to = paddedHead.CopyTo(to);
                        else
                        {
                            std::memcpy(to, head, headSize);
                            to += headSize;
                        }
                        CopyTransformBytes(to, now);
                        to += kTransformBlockBytes;
                        ++written;
                    }
                    // No patch means the loop ended, met an entity that does not line up, or met a
                    // refusal. All three are dealt with outside.
                    if (!patch)
                        break;
                    const scene::EntityHandle entity = networkedEntities[e];
                    const NetworkComponent& c = networkedRecords[e];
                    const u32 id = c.id.value;
                    BaselineRecord& record = baselineRecords[e];
                    if (anyPending && IsPending(entity, kNetworkedBit, stamp))
                    {
                        // Pending removal: despawned after the entries (once), its record left
                        // in place for its return.
                        if (!record.absent)
                        {
                            // The list was reserved before the pass. Should it be full, the loop
                            // stops with the record unchanged and e not moved, and the despawn is
                            // then written by the last pass over the old records.
                            if (m_leftAbsent.Size() == m_leftAbsent.Capacity())
                                break; // no room to despawn it: the general way
                            m_leftAbsent.PushBack(id);
                            record.absent = true;
                        }
                        // The transform's row is passed along with the entity, or the two orders
                        // would fall out of step for all that follow.
                        ++at;
                        ++e;
                        continue;
                    }
                    if (anyPending && storagePending && IsPending(entity, 1u, stamp))
                        break; // its transform alone is pending: the general way
                    // Back (or refused before): new to the peer unless refused again, or its id is
                    // another live entity's.
                    const u8* now = storageRecords + at * stride;
                    ++at;
                    ++e;
                    // Both indices have moved on already, hence e - 1. A refused entity, or one
                    // whose id another live entity holds, stays absent with no entry, since the
                    // peer does not have it.
                    if ((filtered && !m_filter(peer, id, entity)) || othersId(e - 1, id, entity))
                        continue;
                    // The peer dropped the entity when it was despawned, so it gets a full spawn
                    // entry. The kept bytes are refreshed too, as they are from before the
                    // removal.
                    record.absent = false;
                    CopyTransformBytes(baselineBytes + (e - 1) * kTransformBlockBytes, now);
                    std::memcpy(to, &id, 4);
                    to[4] = 2;
                    const u64 words[2] = {c.prefab.high, c.prefab.low};
                    std::memcpy(to + 5, words, 16); // each word least significant byte first
                    to += 21;
                    u32 value = c.owner;
                    while (value >= 0x80)
                    {
                        *to++ = static_cast<u8>((value & 0x7f) | 0x80);
                        value >>= 7;
                    }
                    *to++ = static_cast<u8>(value);
                    *to++ = 1;
                    // The head is copied by its own size here, without the padded form, so it
                    // works for a head of any length.
                    std::memcpy(to, head, headSize);
                    to += headSize;
                    CopyTransformBytes(to, now);
                    to += kTransformBlockBytes;
                    ++written;
                }
                // Cursor, position, output and count go back to the shared state together. The
                // stages below continue from all four.
                i = e;
                dense.cursor = at;
                out = to;
                entries += written;
            };
            if (storages == 1 && m_dense[0].size == kTransformBlockBytes)
            {
                // The transforms usually sit in the networked entities' order: checked once for the
                // whole run, so the loop need not ask it of each entity.
                const DenseStorage& dense = m_dense[0];
                // Comparing the two entity arrays once in memory replaces a test per entity. A
                // limit of 0 counts as not aligned, which is harmless as the loop then has nothing
                // to do.
                const bool aligned = limit != 0 && dense.cursor == 0 && dense.count >= limit &&
                                     std::memcmp(dense.entities, owners.Data(), limit * sizeof(scene::EntityHandle)) == 0;
                if (aligned)
                    runTransforms.template operator()<true>();
                else
                    runTransforms.template operator()<false>();
            }
            else
            {
                // Every storage's records in the networked entities' order, none pending: checked
                // once for the whole run.
                bool aligned = limit != 0;
                // Stricter than the check for a single storage: pending removals in any storage
                // rule alignment out, because these loops have no handling for them.
                for (usize s = 0; aligned && s < storages; ++s)
                {
                    const DenseStorage& dense = m_dense[s];
                    aligned = dense.cursor == 0 && dense.count >= limit && !dense.pending &&
                              std::memcmp(dense.entities, owners.Data(), limit * sizeof(scene::EntityHandle)) == 0;
                }
                // The call fixes the template arguments: two storages get their own loop when
                // aligned and unrolled loops when not, and any other number runs with the count
                // read at run time.
                if (storages == 2 && aligned)
                    runTwoAligned();
                else if (storages == 2)
                    run.template operator()<2, false>();
                else if (aligned)
                    run.template operator()<0, true>();
                else
                    run.template operator()<0, false>();
            }
            // All entities before i sit at their own record, so the number made, the number
            // reached and the next record to expect are the same.
            place = i;
            reached = i;
            cursor = i;
            // Stopped early: the records it passed are stamped reached.
            if (i < oldCount)
            {
                // The fast loops do not stamp records. When a later stage still has records to
                // deal with, these need the stamp so that the last pass does not despawn them.
                for (usize r = 0; r < i; ++r)
                    records[r].stamp = stamp;
            }
            if (refused)
            {
                // The filter refused a known entity: despawned, its record dropped.
                records[i].stamp = stamp;
                // The record counts as reached, having been despawned here, while place stays at
                // i. The rebuild therefore copies the i records before it and leaves this one out.
                ++reached;
                cursor = i + 1;
                putU32(records[i].netId);
                *out++ = 1;
                ++entries;
                startRebuild();
                // The refused entity is finished, so the stages below start after it and do not
                // ask the filter again.
                ++i;
            }
        }
        // A scene of transforms alone whose baseline is rebuilt (a first snapshot, entities gone,
        // pending or new): the rest in a loop of its own, the new baseline filled in locals.
        if (storages == 1 && m_dense[0].size == kTransformBlockBytes && (i < count || place != oldCount))
        {
            DenseStorage& dense = m_dense[0];
            // A first snapshot (the peer's baseline empty) of transforms in the networked entities'
            // order, none pending: every entity is new, so no record is looked for, and the new
            // baseline's records and blocks are filled by index in one pass, each transform loaded
            // once for the baseline and the entry.
            const bool firstInOrder = i == 0 && oldCount == 0 && old.blocks.IsEmpty() && place == 0 && inPlace && !m_anyPending &&
                                      !dense.pending &&
                                      dense.cursor == 0 && dense.count >= count &&
                                      (count == 0 || std::memcmp(dense.entities, owners.Data(), count * sizeof(scene::EntityHandle)) == 0);
            // Set just around this one call. It lets the rebuild keep the spare's old records, as
            // the pass below overwrites them by index.
            keepRecordRoom = firstInOrder;
            startRebuild();
            keepRecordRoom = false;
            const scene::EntityHandle* const storageEntities = dense.entities;
            const u8* const storageRecords = dense.records + dense.run;
            const usize stride = dense.stride;
            const usize storageCount = dense.count;
            const NetworkComponent* const networkedRecords = components.Data();
            const scene::EntityHandle* const networkedEntities = owners.Data();
            // Old records are still searched, stamped and compared during the rebuild. They are
            // replaced only by the swap at the end.
            BaselineRecord* const oldRecords = old.records.Data();
            const u8* const oldBytes = old.bytes.Data();
            const bool oldUniform = sameLayout(old);
            const bool filtered = static_cast<bool>(m_filter);
            const u8* const head = heads + dense.head;
            const usize headSize = dense.headSize;
            const u32 transformKey = dense.key;
            u8* const bytesOut = next.bytes.Data();
            const usize room = next.bytes.Size();
            usize used = bytesUsed;
            usize at = dense.cursor;
            usize found = 0;
            usize made = place;
            usize passed = cursor;
            usize got = reached;
            // The id of the last record kept, against which the next one is compared to know
            // whether the ids still rise. It means nothing while made is 0.
            u32 lastId = next.records.IsEmpty() ? 0 : next.records[next.records.Size() - 1].netId;
            bool ascending = nextAscending;
            bool uniform = nextUniform;
            u8* to = out;
            u64 written = 0;
            // The pending places, passed in order as the loop and the storage's cursor rise.
            const u32* const networkedPending = m_networkedPendingAt.Data();
            const usize networkedPendingCount = m_networkedPendingAt.Size();
            // The first pending place at or after i. Those before it were dealt with by the loop
            // that stopped at i.
            usize networkedNext = static_cast<usize>(
                std::lower_bound(networkedPending, networkedPending + networkedPendingCount, static_cast<u32>(i)) - networkedPending);
            const u32* const transformPending = m_transformPendingAt.Data();
            const usize transformPendingCount = m_transformPendingAt.Size();
            // False when no pending place was found, even if the storage reports pending removals.
            // The loop then asks the marks instead.
            const bool transformPlaces = dense.pending && transformPendingCount != 0;
            usize transformNext = 0;
            // Besides the order, the single pass needs records that are exactly the 40-byte block,
            // a head that fits behind owner and count in 32 bytes, and a check entry for each
            // entity. Otherwise the loop below does the same work one entity at a time.
            if (firstInOrder && used == 0 && room >= count * kTransformBlockBytes && headSize + 2 <= kHeadPad && stride == kTransformBlockBytes &&
                ownerCheckCount >= count)
            {
                // Sized to the count up front, because the pass writes through raw pointers by
                // index. Entities passed over leave unused records at the end, which are cut off
                // afterwards.
                next.records.Resize(count);
                next.blocks.Resize(count);
                if (next.records.Size() == count && next.blocks.Size() == count)
                {
                    BaselineRecord* const recordsOut = next.records.Data();
                    BaselineBlock* const blocksOut = next.blocks.Data();
                    PaddedHead padded;
                    padded.Set(head, headSize);
                    // Passed over: no id, an id another live entity owns, or refused by the filter.
                    auto skip = [&](usize e, u32 id, scene::EntityHandle entity) {
                        // The order matters: an id of 0 must not be looked up, and the filter is
                        // asked last and once for each entity. The id check also fills in the
                        // check entry that later unfiltered passes compare with.
                        return id == 0 || othersId(e, id, entity) || (filtered && !m_filter(peer, id, entity));
                    };
                    const FirstTransforms pass =
                        filtered ? WriteFirstTransforms<false>(networkedRecords, networkedEntities, count, storageRecords, transformKey, stamp,
                                                               padded, recordsOut, blocksOut, bytesOut, to, ownerChecks, skip)
                                 : WriteFirstTransforms<true>(networkedRecords, networkedEntities, count, storageRecords, transformKey, stamp,
                                                              padded, recordsOut, blocksOut, bytesOut, to, ownerChecks, skip);
                    to = pass.to;
                    made = pass.made;
                    written += pass.made;
                    // With no record made, ascending and lastId of the pass carry no information,
                    // so the starting values stay.
                    if (pass.made != 0)
                    {
                        ascending = pass.ascending;
                        lastId = pass.lastId;
                    }
                    next.records.Resize(made);
                    next.blocks.Resize(made);
                    used = made * kTransformBlockBytes;
                    // Marks all entities as done, so that neither the loop below nor the general
                    // one runs.
                    at = count;
                    i = count;
                }
                else
                {
                    // Old contents kept by keepRecordRoom must go before the loop below appends,
                    // or they would stand as records of this peer.
                    next.records.Clear();
                    next.blocks.Clear();
                }
            }
            else if (firstInOrder)
            {
                next.records.Clear();
                next.blocks.Clear();
            }
            for (; i < count; ++i)
            {
                // An entity pending removal gets no record and no entry here. Its old record stays
                // without a stamp and is despawned in the last pass.
                if (networkedNext < networkedPendingCount && networkedPending[networkedNext] == i)
                {
                    ++networkedNext;
                    continue;
                }
                const scene::EntityHandle entity = networkedEntities[i];
                const NetworkComponent& c = networkedRecords[i];
                const u32 id = c.id.value;
                if (id == 0)
                    continue;
                // Tries the record after the last one found, then the one behind it, which hits
                // when a single entity has gone, and searches only after that. The number of old
                // records stands for "not found".
                found = oldCount;
                if (passed < oldCount && oldRecords[passed].netId == id)
                    found = passed;
                else if (passed + 1 < oldCount && oldRecords[passed + 1].netId == id)
                    found = passed + 1;
                else if (oldCount != 0)
                    found = FindBaselineRecord(old, id);
                BaselineRecord* record = found < oldCount ? &oldRecords[found] : nullptr;
                if (record != nullptr)
                    passed = found + 1;
                // The position was moved on above all the same, so the records after it are still
                // found without a search.
                if (record != nullptr && record->absent)
                    record = nullptr; // the peer has it not
                if (record == nullptr || !(record->entity == entity) || record->stamp == stamp)
                {
                    if (othersId(i, id, entity))
                        continue;
                    if (record != nullptr && record->stamp == stamp)
                        record = nullptr;
                }
                const bool known = record != nullptr;
                if (known)
                {
                    record->stamp = stamp;
                    record->entity = entity;
                    ++got;
                }
                // The despawn goes out now because the record has been stamped, and the last pass
                // would pass over it. Without a new record the entity counts as unknown next time.
                if (filtered && !m_filter(peer, id, entity))
                {
                    if (known)
                    {
                        std::memcpy(to, &id, 4);
                        to[4] = 1;
                        to += 5;
                        ++written;
                    }
                    continue;
                }
                const u8* now = nullptr;
                bool pendingHere = false;
                if (at < storageCount && storageEntities[at] == entity && dense.pending)
                {
                    if (transformPlaces)
                    {
                        // The list index normally rises together with the cursor. A lookup can set
                        // the cursor back to an earlier row, and pending places already passed may
                        // then lie ahead again.
                        if (transformNext != 0 && transformPending[transformNext - 1] >= at)
                            transformNext = 0; // the cursor went back: looked for afresh
                        while (transformNext < transformPendingCount && transformPending[transformNext] < at)
                            ++transformNext;
                        pendingHere = transformNext < transformPendingCount && transformPending[transformNext] == at;
                    }
                    else
                        pendingHere = IsPending(entity, 1u, stamp);
                }
                if (at < storageCount && storageEntities[at] == entity && !pendingHere)
                    now = storageRecords + at++ * stride;
                else if (pendingHere)
                    ++at;
                else
                {
                    // DenseRecord works on the storage's own cursor, so the local copy is written
                    // out before the call and read back after it.
                    dense.cursor = at;
                    now = DenseRecord(dense, entity, 1u, stamp);
                    at = dense.cursor;
                }
                bool same = false;
                if (known && now != nullptr)
                {
                    // In a uniform baseline the old bytes lie at 40 times the record's place.
                    // Otherwise the record's blocks are searched for the transform's key.
                    if (oldUniform)
                        same = SameTransformBytes(oldBytes + found * kTransformBlockBytes, now);
                    else
                    {
                        for (u32 b = 0; b < record->blockCount; ++b)
                        {
                            const BaselineBlock& block = old.blocks[record->firstBlock + b];
                            if (block.key != transformKey)
                                continue;
                            same = block.size == kTransformBlockBytes && SameTransformBytes(oldBytes + block.offset, now);
                            break;
                        }
                    }
                }
                BaselineRecord& added = next.records.EmplaceBack();
                added.netId = id;
                added.entity = entity;
                added.firstBlock = static_cast<u32>(next.blocks.Size());
                added.blockCount = 0;
                added.stamp = stamp;
                // Without a transform or without room for it, the record is made with no blocks.
                // Clearing now in the second case keeps the entry from sending a block that the
                // baseline does not hold.
                if (now != nullptr && used + kTransformBlockBytes <= room)
                {
                    CopyTransformBytes(bytesOut + used, now);
                    BaselineBlock& block = next.blocks.EmplaceBack();
                    block.key = transformKey;
                    block.offset = static_cast<u32>(used);
                    block.size = kTransformBlockBytes;
                    added.blockCount = 1;
                    used += kTransformBlockBytes;
                }
                else
                    now = nullptr;
                // One record without its block is enough to end uniformity, as the records after
                // it no longer lie at their index times 40.
                uniform = uniform && now != nullptr;
                // The first record made has nothing to be compared with. Testing made for 0 also
                // keeps a meaningless lastId out of the result.
                ascending = ascending && (made == 0 || lastId < id);
                lastId = id;
                ++made;
                const bool sent = now != nullptr && !same;
                // The record has been added by now, so an unchanged entity is kept in the baseline
                // and merely sends nothing.
                if (known && !sent)
                    continue;
                std::memcpy(to, &id, 4);
                to += 4;
                *to++ = known ? 0 : 2;
                if (!known)
                {
                    const u64 words[2] = {c.prefab.high, c.prefab.low};
                    std::memcpy(to, words, 16); // each word least significant byte first
                    to += 16;
                    u32 value = c.owner;
                    while (value >= 0x80)
                    {
                        *to++ = static_cast<u8>((value & 0x7f) | 0x80);
                        value >>= 7;
                    }
                    *to++ = static_cast<u8>(value);
                }
                *to++ = sent ? 1 : 0;
                if (sent)
                {
                    std::memcpy(to, head, headSize);
                    to += headSize;
                    CopyTransformBytes(to, now);
                    to += kTransformBlockBytes;
                }
                ++written;
            }
            // The locals go back to the shared state used by the code after the loop: the bytes
            // used cut the array, place and reached decide about the last passes, and the two
            // flags describe the new baseline.
            dense.cursor = at;
            bytesUsed = used;
            place = made;
            cursor = passed;
            reached = got;
            nextAscending = ascending;
            nextUniform = uniform;
            out = to;
            entries += written;
        }
        // The general way, for any number of storages, known or new entities, in place or
        // rebuilding. It repeats the decisions of visit in WritePeerSnapshot, but takes the blocks
        // from the dense records instead of encoding them.
        for (; i < count; ++i)
        {
            const scene::EntityHandle entity = owners[i];
            // Passed over without a record. In place, the next entity is then found one record
            // further on, so atPlace is false and a rebuild starts.
            if (m_anyPending && IsPending(entity, kNetworkedBit, stamp))
                continue;
            NetworkComponent& c = components[i];
            const u32 id = c.id.value;
            if (id == 0)
                continue;
            // The peer's record of the id: after the last one found, or looked up.
            BaselineRecord* record = nullptr;
            usize found = oldCount;
            if (cursor < oldCount && old.records[cursor].netId == id)
                found = cursor;
            else if (cursor + 1 < oldCount && old.records[cursor + 1].netId == id)
                found = cursor + 1; // the record before it is of an entity gone or pending
            else if (oldCount != 0)
                found = FindBaselineRecord(old, id);
            if (found < oldCount)
            {
                record = &old.records[found];
                cursor = found + 1;
                if (record->absent)
                    record = nullptr; // the peer has it not
            }
            // In place only if the record is the very next one to be kept. A record found further
            // on would leave those between it and place in the baseline by mistake.
            const bool atPlace = record != nullptr && found == place;
            if (record == nullptr || !(record->entity == entity) || record->stamp == stamp)
            {
                // A new entity under the id, or a second one: an id owned by another live entity
                // is not replicated.
                if (othersId(i, id, entity))
                {
                    // The entity has no place in the baseline, so the records after it cannot stay
                    // where they are.
                    startRebuild();
                    continue;
                }
                if (record != nullptr && record->stamp == stamp)
                    record = nullptr;
            }
            const bool known = record != nullptr;
            if (known)
            {
                record->stamp = stamp;
                record->entity = entity;
                ++reached;
            }
            if (m_filter && !m_filter(peer, id, entity))
            {
                // The record is already stamped, so this is its one despawn. The rebuild then
                // drops it.
                if (known)
                {
                    putU32(id);
                    *out++ = 1;
                    ++entries;
                }
                startRebuild();
                continue;
            }
            // Counts the storages that hold the entity. An entity with a component removed yields
            // fewer blocks than its record has and is rebuilt.
            u32 yielded = 0;
            for (usize s = 0; s < storages; ++s)
            {
                DenseStorage& dense = m_dense[s];
                if (dense.cursor < dense.count && dense.entities[dense.cursor] == entity &&
                    !(dense.pending && IsPending(entity, 1u << s, stamp)))
                    present[s] = dense.records + dense.cursor++ * dense.stride + dense.run;
                else
                    present[s] = DenseRecord(dense, entity, 1u << s, stamp);
                yielded += present[s] != nullptr ? 1u : 0u;
            }
            if (inPlace)
            {
                bool fits = known && atPlace && record->blockCount == yielded;
                u32 b = 0;
                // The record's blocks are in storage order without gaps, so b moves on just for
                // the storages present.
                for (usize s = 0; fits && s < storages; ++s)
                {
                    if (present[s] == nullptr)
                        continue;
                    const BaselineBlock& block = old.blocks[record->firstBlock + b++];
                    fits = block.key == m_dense[s].key && block.size == m_dense[s].size;
                }
                if (!fits)
                    startRebuild();
            }
            u32 changes = 0;
            if (inPlace)
            {
                ++place;
                u32 b = 0;
                for (usize s = 0; s < storages; ++s)
                {
                    if (present[s] == nullptr)
                        continue;
                    const u32 index = record->firstBlock + b++;
                    u8* kept = old.bytes.Data() + old.blocks[index].offset;
                    if (same(kept, present[s], m_dense[s].size))
                        continue;
                    // The kept block is overwritten where it lies. Its size matched above, so
                    // neither offsets nor the uniform layout change.
                    CopyBytes(kept, present[s], m_dense[s].size);
                    changed[changes++] = static_cast<u32>(s);
                }
                if (changes == 0)
                    continue;
                putU32(id);
                *out++ = 0;
                putVarUint(changes);
                for (u32 k = 0; k < changes; ++k)
                    putBlock(m_dense[changed[k]], present[changed[k]]);
                ++entries;
                continue;
            }
            // The record is made in place (its fields written where they stay), its bytes copied
            // into room the rebuild reserved.
            const usize firstBlock = next.blocks.Size();
            u32 blockCount = 0;
            for (usize s = 0; s < storages; ++s)
            {
                if (present[s] == nullptr)
                    continue;
                const DenseStorage& dense = m_dense[s];
                bool kept = false;
                // The first old block with the same key decides. If there is none, the block is
                // new to the peer and goes into the changed list.
                for (u32 b = 0; known && b < record->blockCount; ++b)
                {
                    const BaselineBlock& block = old.blocks[record->firstBlock + b];
                    if (block.key != dense.key)
                        continue;
                    kept = block.size == dense.size && same(old.bytes.Data() + block.offset, present[s], dense.size);
                    break;
                }
                const usize offset = bytesUsed;
                // Happens only when the rebuild found no room for the bytes. The block is then
                // neither recorded nor sent, so the baseline does not claim more than the peer
                // has.
                if (offset + dense.size > next.bytes.Size())
                    continue;
                if (dense.size == kTransformBlockBytes)
                    CopyTransformBytes(next.bytes.Data() + offset, present[s]);
                else
                    std::memcpy(next.bytes.Data() + offset, present[s], dense.size);
                bytesUsed += dense.size;
                BaselineBlock& block = next.blocks.EmplaceBack();
                block.key = dense.key;
                block.offset = static_cast<u32>(offset);
                block.size = dense.size;
                ++blockCount;
                if (!kept)
                    changed[changes++] = static_cast<u32>(s);
            }
            BaselineRecord& added = next.records.EmplaceBack();
            added.netId = id;
            added.entity = entity;
            added.firstBlock = static_cast<u32>(firstBlock);
            added.blockCount = blockCount;
            added.stamp = stamp;
            // Uniform means every storage yields a block for every record. A single missing one
            // sends the next snapshot past the fast loops.
            nextUniform = nextUniform && blockCount == storages;
            // The record just added is the last one, so its predecessor is at size minus 2. Equal
            // ids clear the flag as well, since the binary search needs strict order.
            nextAscending = nextAscending && (next.records.Size() < 2 || next.records[next.records.Size() - 2].netId < id);
            ++place;
            if (known && changes == 0)
                continue;
            putU32(id);
            *out++ = known ? 0 : 2;
            if (!known)
            {
                // Four 32-bit halves, low before high within each word, give the same 16 bytes as
                // WriteGuid.
                putU32(static_cast<u32>(c.prefab.high));
                putU32(static_cast<u32>(c.prefab.high >> 32));
                putU32(static_cast<u32>(c.prefab.low));
                putU32(static_cast<u32>(c.prefab.low >> 32));
                putVarUint(c.owner);
            }
            putVarUint(changes);
            for (u32 k = 0; k < changes; ++k)
                putBlock(m_dense[changed[k]], present[changed[k]]);
            ++entries;
        }
        // Fewer entities than records: the rest of the old baseline is not kept.
        if (inPlace && place != oldCount)
            startRebuild();
        // Entities the peer was sent that no longer are: despawned, last, in their records' order
        // (those left absent in place come first: their records come before any other unreached).
        for (const u32 id : m_leftAbsent)
        {
            // The records of these ids remain in the baseline, marked absent. The loops in front
            // wrote no entry for them, so this is the peer's one notice.
            putU32(id);
            *out++ = 1;
            ++entries;
        }
        if (reached != oldCount)
        {
            for (const BaselineRecord& record : old.records)
            {
                // Absent records are excluded because their despawn was sent above or in an
                // earlier snapshot. A second one would tell the peer to remove something it no
                // longer has.
                if (record.stamp == stamp || record.absent)
                    continue;
                putU32(record.netId);
                *out++ = 1;
                ++entries;
            }
        }
        if (!inPlace)
        {
            // The old records are no longer needed once the despawns are out. Swapping hands their
            // arrays to the spare, to be filled by the next rebuild.
            old.indexBuilt = false;
            std::swap(next.records, old.records);
            std::swap(next.blocks, old.blocks);
            // The array was sized for the largest case, and what was not used is cut off before it
            // becomes the baseline. General rebuilds take its size as the amount kept.
            next.bytes.Resize(bytesUsed);
            std::swap(next.bytes, old.bytes);
            // These two flags decide how the next snapshot starts: the layout opens the fast
            // loops, the rising ids the binary search.
            old.idsAscending = nextAscending;
            old.uniformLayout.Clear();
            if (nextUniform)
                old.uniformLayout.AppendCopies(layout, 2 * storages);
        }
        const usize bodyBytes = static_cast<usize>(out - start);
        // The entries were gathered in m_body, so the count can be written normally in front of
        // them and nothing has to be moved.
        if (direct == nullptr)
        {
            writer.WriteVarUint(static_cast<u32>(entries));
            writer.WriteBytes(core::Span<const u8>(start, bodyBytes));
            return entries;
        }
        // The count in front, the body moved up to it when the count is shorter than its room,
        // and the room not used given back.
        u8 head[5];
        usize used = 0;
        for (u32 v = static_cast<u32>(entries); ; v >>= 7)
        {
            head[used++] = static_cast<u8>(v >= 0x80 ? (v & 0x7f) | 0x80 : v);
            if (v < 0x80)
                break;
        }
        // More bytes than the reserved room would overwrite the first entry. The bound on the
        // entries makes this impossible unless an entry was counted twice.
        if (!CORE_CHECK_MSG(used <= countRoom, "more snapshot entries than entities and records"))
            used = countRoom;
        // The two ranges overlap, hence memmove. With room for a two-byte count and 5 entries, the
        // count takes one byte and the body moves down by one.
        if (used != countRoom && bodyBytes != 0)
            std::memmove(direct + used, start, bodyBytes);
        std::memcpy(direct, head, used);
        // Gives back the bytes appended but not used: all that was taken, less the count and the
        // body. What the writer holds afterwards ends exactly at the last entry.
        writer.DropLast(countRoom + room - used - bodyBytes);
        return entries;
    }

    // Writes the whole scene as spawn entries without reading or changing any peer's baseline, and
    // without asking the filter. A following WritePeerSnapshot therefore does not know that the
    // peer has received these entities.
    void Replicator::WriteFullSnapshot(scene::Scene& scene, WireWriter& writer)
    {
        scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene);
        if (networked == nullptr)
        {
            writer.WriteVarUint(0);
            return;
        }
        struct Item
        {
            u32 id;
            core::Guid prefab;
            u32 owner;
            scene::EntityHandle entity;
        };
        // The entities are gathered first because their number is written in front of the entries,
        // and those with id 0 are left out of it.
        core::Array<Item> items;
        networked->ForEach([&](NetworkComponent& c, scene::EntityHandle entity) {
            if (c.id.value != 0)
                items.PushBack(Item{c.id.value, c.prefab, c.owner, entity});
        });
        writer.WriteVarUint(static_cast<u32>(items.Size()));
        core::Span<scene::SceneSystem* const> systems = scene.Systems();
        for (const Item& item : items)
        {
            SnapshotEntry entry;
            entry.netId = item.id;
            entry.spawn = true;
            entry.prefab = item.prefab;
            entry.owner = item.owner;
            for (scene::SceneSystem* system : systems)
            {
                scene::ComponentStorage<void>* storage = system->AsComponentStorage();
                core::Array<u8> bytes;
                // A fresh array for each storage, as its bytes are moved into the entry. A storage
                // that gives nothing for the entity adds no block.
                if (storage != nullptr && WriteReplicated(*storage, item.entity, bytes))
                    entry.blocks.PushBack(ChangedBlock{storage->Name(), std::move(bytes)});
            }
            WriteEntry(writer, entry);
        }
    }

    namespace
    {
        // Whether a block's name is the storage's: names of 8 to 16 bytes in two overlapping words.
        bool SameName(core::StringView name, const u8* bytes, usize size)
        {
            if (name.Size() != size)
                return false;
            const u8* own = reinterpret_cast<const u8*>(name.Data());
            // Short or long names take the library comparison, and two empty names are alike
            // without a call that might be handed null pointers.
            if (size < 8 || size > 16)
                return size == 0 || std::memcmp(own, bytes, size) == 0;
            // The second pair of words ends at the last byte and may overlap the first. A name of
            // 11 bytes is covered by bytes 0 to 7 and 3 to 10, so no length from 8 to 16 needs a
            // loop.
            u64 a;
            u64 b;
            u64 c;
            u64 d;
            std::memcpy(&a, own, 8);
            std::memcpy(&b, bytes, 8);
            std::memcpy(&c, own + size - 8, 8);
            std::memcpy(&d, bytes + size - 8, 8);
            return ((a ^ b) | (c ^ d)) == 0;
        }

        // Reads past a length-prefixed byte run.
        void SkipSized(WireReader& reader)
        {
            u32 length = reader.ReadSize();
            u8 scratch[64];
            // The bytes are read in pieces of up to 64 and thrown away: a run of 150 goes as 64,
            // 64 and 22. A reader that fails ends the loop at once.
            while (length != 0 && reader.Ok())
            {
                const u32 part = length < sizeof(scratch) ? length : static_cast<u32>(sizeof(scratch));
                reader.ReadBytes(core::Span<u8>(scratch, part));
                length -= part;
            }
        }

        // Reads past one snapshot entry, giving its id (the reader fails when the body ends first).
        u32 SkipEntry(WireReader& reader)
        {
            // Has to follow the entry's layout field by field, exactly as ReadEntries and
            // ApplyBlocks read it. A field added to the format must be added here too, or the ids
            // read ahead would be wrong.
            const u32 netId = reader.ReadU32();
            const u8 flags = reader.ReadU8();
            if ((flags & 1u) != 0 || !reader.Ok())
                return netId;
            if ((flags & 2u) != 0)
            {
                reader.ReadU64();
                reader.ReadU64();
                reader.ReadVarUint();
            }
            const u32 blocks = reader.ReadVarUint();
            for (u32 i = 0; i < blocks && reader.Ok(); ++i)
            {
                // Twice for each block: once for the name, once for the bytes.
                SkipSized(reader);
                SkipSized(reader);
            }
            return netId;
        }
    } // namespace

    // Reads the blocks of one entry and puts each into the entity's component. All bytes of a
    // block are consumed even if its storage is unknown, so the reader stays at the start of the
    // next one. With a smoother given, the component's new values are recorded under the entity's
    // id and the storage's key.
    CORE_FORCEINLINE void Replicator::ApplyBlocks(scene::Scene& scene, scene::EntityHandle entity, u32 netId, u32 blockCount,
                                                  WireReader& reader, SnapshotSmoother* smoother, f64 timeMs)
    {
        core::Array<u8>& name = m_nameScratch;
        core::Array<u8>& bytes = m_bytes;
        EntitySlot* slot = nullptr;
        // The slot is used only if it still holds this very entity. The row stored in it would
        // otherwise belong to another one.
        if (netId < m_entityByDenseId.Size() && m_entityByDenseId[netId].entity == entity)
            slot = &m_entityByDenseId[netId];
        for (u32 i = 0; i < blockCount && reader.Ok(); ++i)
        {
            ReadSized(reader, name);
            // The length never exceeds the bytes left, so the block's bytes are there in full.
            const u32 length = reader.ReadSize();
            // After a failed read the name and length mean nothing, so no storage is looked up and
            // no component is added.
            if (!reader.Ok())
                return;
            const core::StringView storageName(reinterpret_cast<const char*>(name.Data()), name.Size());
            // Most blocks name the storage found first in this snapshot.
            const ReadStorage* known = nullptr;
            // The name is compared directly with the storage found first. The scene is tested as
            // well, because remembered storages belong to the scene being read.
            if (m_readScene == &scene && !m_readStorages.IsEmpty() &&
                SameName(m_readStorages[0].name, name.Data(), name.Size()))
                known = &m_readStorages[0];
            else
                known = ReadStorageOf(scene, storageName);
            core::ObjectRef component;
            // A shorter block cannot fill the record and takes the general way, where
            // ReadReplicated decides about it.
            if (known != nullptr && known->transform && length >= kTransformBlockBytes)
            {
                // The block is the record's bytes: read straight into it, found by the row it had
                // last time while that row still holds the entity.
                auto* transforms = static_cast<scene::ComponentStorage<NetworkedTransform>*>(known->storage);
                NetworkedTransform* t = nullptr;
                NetworkedTransformStorage* ours = known->transforms;
                // The remembered row is trusted only while no removal is pending, and then only if
                // the storage still lists this entity there.
                if (slot != nullptr && ours != nullptr && !ours->HasPendingRemovals())
                {
                    const core::Span<NetworkedTransform> dense = ours->Dense();
                    const u32 row = slot->transformRow;
                    if (row < dense.Size() && ours->Components()[row] == entity)
                        t = &dense[row];
                }
                if (t == nullptr)
                {
                    t = transforms->Get(entity);
                    // A block for a component the entity lacks creates it. The row is worked out
                    // after the add, since adding may move the dense records.
                    if (t == nullptr)
                        t = &transforms->Add(entity);
                    if (slot != nullptr)
                        slot->transformRow = static_cast<u32>(t - transforms->Dense().Data());
                }
                reader.ReadBytes(core::Span<u8>(reinterpret_cast<u8*>(t), kTransformBlockBytes));
                // What exceeds the 40 bytes is read and dropped, so that the next block starts
                // where it should.
                if (length > kTransformBlockBytes)
                {
                    bytes.Resize(length - kTransformBlockBytes);
                    reader.ReadBytes(core::Span<u8>(bytes.Data(), bytes.Size()));
                }
                component = core::ObjectRef(t, core::TypeInfoOf<NetworkedTransform>());
            }
            else
            {
                bytes.Resize(length);
                if (length != 0)
                    reader.ReadBytes(core::Span<u8>(bytes.Data(), length));
                // No storage of this name exists in the scene. Its bytes were read above, so
                // skipping it does not disturb the blocks that follow.
                if (known == nullptr)
                    continue;
                component = ReadReplicated(*known->storage, entity, bytes.AsSpan());
            }
            // Storages with their own replication are not smoothed. A null component means the
            // block was not applied, so there is nothing to record.
            if (smoother == nullptr || known->own || component.IsNull())
                continue;
            if (component.Type() == known->type ? known->smoothable : IsSmoothableType(component.Type()))
                smoother->Record(netId, known->key, timeMs, component);
        }
    }

    // Reads one snapshot into the scene. The list of storages is emptied both before and after, so
    // the pointers in it cannot outlive the call, and scene and list are set before the first
    // entry uses them.
    void Replicator::ReadSnapshot(scene::Scene& scene, WireReader& reader, SnapshotSmoother* smoother, f64 timeMs)
    {
        // Storages may come and go between snapshots; within one they stay.
        m_readStorages.Clear();
        m_readScene = &scene;
        ReadEntries(scene, reader, smoother, timeMs);
        m_readStorages.Clear();
        m_readScene = nullptr;
    }

    void Replicator::ReadEntries(scene::Scene& scene, WireReader& reader, SnapshotSmoother* smoother, f64 timeMs)
    {
        const u32 entryCount = reader.ReadVarUint();
        // In a large scene a second reader runs a few entries ahead, only reading their ids, so
        // that the memory the entries will touch (the id's slot, the transform record, the
        // smoothing history) is asked for early: it lies far apart, and fetching each only when it
        // is needed would stall every entry. A small scene's stays in the cache, where reading
        // each entry twice would cost more than it saves.
        constexpr u32 kAhead = 4;
        constexpr usize kScoutFromIds = 4096;
        const bool scouting = m_ids.Size() >= kScoutFromIds;
        // A copy with its own position and its own failure state. Reading ahead does not move the
        // reader that applies the entries, and if the scout fails the entries are still applied
        // normally.
        WireReader scout = reader;
        u32 scouted = 0;
        // A ring of 16 ids indexed by entry number. The scout is at most 12 entries ahead, so an
        // id is not overwritten before the loop has used it.
        u32 ahead[4 * kAhead] = {};
        for (u32 handled = 0; handled < entryCount && reader.Ok(); ++handled)
        {
            u32 farId = 0;
            // The first turn reads up to 12 entries ahead, the later ones one more each. With
            // entry 0 in hand, farId is that of entry 11, midId of entry 8 and nearId of entry 4,
            // each closer to its use and fetched one step deeper.
            while (scouting && scouted < entryCount && scouted < handled + 3 * kAhead && scout.Ok())
            {
                const u32 id = SkipEntry(scout);
                if (!scout.Ok())
                    break;
                ahead[scouted % (4 * kAhead)] = id;
                if (id < m_entityByDenseId.Size())
                    __builtin_prefetch(m_entityByDenseId.Data() + id);
                farId = id;
                ++scouted;
            }
            const u32 midId = handled + 2 * kAhead < scouted ? ahead[(handled + 2 * kAhead) % (4 * kAhead)] : 0;
            const u32 nearId = handled + kAhead < scouted ? ahead[(handled + kAhead) % (4 * kAhead)] : 0;
            if (smoother != nullptr && scouting)
                smoother->Prefetch(farId, midId, nearId);
            if (handled + kAhead < scouted)
            {
                const u32 id = nearId;
                // The record the transform block will be read into, at the row it had last time.
                if (id < m_entityByDenseId.Size() && !m_readStorages.IsEmpty() && m_readStorages[0].transforms != nullptr)
                {
                    const core::Span<NetworkedTransform> dense = m_readStorages[0].transforms->Dense();
                    const u32 row = m_entityByDenseId[id].transformRow;
                    if (row < dense.Size())
                        __builtin_prefetch(dense.Data() + row, 1);
                }
            }
            const u32 netId = reader.ReadU32();
            const u8 flags = reader.ReadU8();
            // An entry cut off in the middle must not be acted on, since its id or flags may not
            // be real. Entries applied before it stay.
            if (!reader.Ok())
                return;
            if ((flags & 1u) != 0)
            {
                // The slot is cleared first, so a later entry with this id cannot pick up the
                // entity that is about to be destroyed.
                if (netId < m_entityByDenseId.Size())
                    m_entityByDenseId[netId] = EntitySlot();
                if (const scene::EntityHandle* entity = m_ids.Find(netId))
                {
                    // The entity may have been destroyed locally already. The id is erased in
                    // either case, and only after the last use of the pointer, which refers into
                    // the table.
                    if (scene.IsAlive(*entity))
                        scene.QueueDestroy(*entity);
                    m_ids.Erase(netId);
                }
                // Histories are kept by id. If the id is used again, the new entity must not be
                // blended from the old one's last values.
                if (smoother != nullptr)
                    smoother->Forget(netId);
                continue;
            }
            const bool spawn = (flags & 2u) != 0;
            // Left at their defaults for an update. If the entity then turns out to be unknown,
            // ResolveEntity makes one without a prefab.
            core::Guid prefab;
            u32 owner = 0;
            if (spawn)
            {
                prefab = ReadGuid(reader);
                owner = reader.ReadVarUint();
            }
            if (!reader.Ok())
                return;
            // A known id's entity is taken from its slot here, without the call.
            scene::EntityHandle entity = scene::EntityHandle::Invalid();
            if (netId < m_entityByDenseId.Size() && scene.IsAlive(m_entityByDenseId[netId].entity))
                entity = m_entityByDenseId[netId].entity;
            else
                entity = ResolveEntity(scene, netId, prefab, owner, spawn);
            const u32 blockCount = reader.ReadVarUint();
            ApplyBlocks(scene, entity, netId, blockCount, reader, smoother, timeMs);
        }
    }

    // Fills the table that finds an entity by using its id as an index. It only speeds up lookups:
    // an id it does not take is still found through m_ids.
    void Replicator::RememberEntity(u32 netId, scene::EntityHandle entity)
    {
        if (netId >= m_entityByDenseId.Size())
        {
            constexpr usize kFloor = 4096;
            constexpr usize kPerId = 4;
            // The table may hold 4096 slots, or four per known id if that is more. With 1000 ids
            // the limit stays 4096, with 5000 it is 20000. One huge id therefore cannot make the
            // table grow to its size.
            const usize mapped = m_ids.Size();
            const usize limit = mapped * kPerId > kFloor ? mapped * kPerId : kFloor;
            if (netId >= limit)
                return;
            // At least doubled, so that rising ids do not resize it each time, then raised to
            // cover the id and cut to the limit.
            usize size = m_entityByDenseId.Size() * 2;
            if (size <= netId)
                size = static_cast<usize>(netId) + 1;
            m_entityByDenseId.Resize(size < limit ? size : limit);
            if (netId >= m_entityByDenseId.Size())
                return;
        }
        EntitySlot& slot = m_entityByDenseId[netId];
        // An unchanged entity keeps its slot as it is, since replacing it would lose the
        // remembered transform row.
        if (!(slot.entity == entity))
            slot = EntitySlot{entity};
    }

    // Finds the id's entity in the slot table, then in m_ids, and otherwise makes one. It gives
    // back a live entity found under the id even for a spawn entry, so a repeated spawn updates
    // the entity rather than doubling it.
    scene::EntityHandle Replicator::ResolveEntity(scene::Scene& scene, u32 netId, core::Guid prefab, u32 owner, bool spawn)
    {
        if (netId < m_entityByDenseId.Size())
        {
            const scene::EntityHandle cached = m_entityByDenseId[netId].entity;
            if (scene.IsAlive(cached))
                return cached;
        }
        if (const scene::EntityHandle* known = m_ids.Find(netId))
        {
            if (scene.IsAlive(*known))
            {
                // Found in the table but not in the slots, so the slot is filled for next time.
                const scene::EntityHandle entity = *known;
                RememberEntity(netId, entity);
                return entity;
            }
        }
        scene::EntityHandle entity = scene::EntityHandle::Invalid();
        // The hook is asked only for a spawn with a prefab. Updates of unknown ids and entities
        // without a prefab get a plain entity below.
        if (spawn && !(prefab == core::Guid()) && m_spawnHook)
            entity = m_spawnHook(&scene, prefab, netId);
        // Covers three cases at once: no hook was asked, it gave nothing, or it gave an entity
        // that is not alive.
        if (entity.index == scene::EntityHandle::Invalid().index || !scene.IsAlive(entity))
            entity = scene.CreateEntity(core::StringView());
        if (scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene))
        {
            // The spawned prefab may bring a network component of its own. It is reused and given
            // the server's id, so the entity does not go by another one.
            NetworkComponent* c = networked->Get(entity);
            if (c == nullptr)
                c = &networked->Add(entity);
            c->id.value = netId;
            c->authority = NetworkAuthority::Server;
            c->prefab = prefab;
            if (spawn)
                c->owner = owner;
        }
        // The table comes first, because the limit in RememberEntity is worked out from the number
        // of ids it holds.
        m_ids.Assign(netId, entity);
        RememberEntity(netId, entity);
        return entity;
    }

    void Replicator::ApplyComponents(scene::Scene& scene, scene::EntityHandle entity, u32 netId, u32 blockCount,
                                     WireReader& reader, SnapshotSmoother* smoother, f64 timeMs)
    {
        // A plain call to the inlined ApplyBlocks, which ReadEntries uses directly.
        ApplyBlocks(scene, entity, netId, blockCount, reader, smoother, timeMs);
    }

    // Gives the remembered description of the storage with this name, making it on first use, or
    // null if the scene has none. The pointer refers into m_readStorages and holds until the next
    // storage is added or the list is cleared.
    const Replicator::ReadStorage* Replicator::ReadStorageOf(scene::Scene& scene, core::StringView name)
    {
        // Outside a snapshot being read nothing is remembered.
        if (m_readScene != &scene)
            m_readStorages.Clear();
        for (const ReadStorage& known : m_readStorages)
        {
            if (SameBytes(reinterpret_cast<const u8*>(known.name.Data()), known.name.Size(),
                          reinterpret_cast<const u8*>(name.Data()), name.Size()))
                return known.storage != nullptr ? &known : nullptr;
        }
        scene::ComponentStorage<void>* storage = scene.FindStorageByName(name);
        // Unknown names are not remembered: a peer's made-up names must not grow the list.
        if (storage == nullptr)
            return nullptr;
        const core::TypeInfo* type = storage->ComponentType();
        const bool own = storage->QueryReplication() != nullptr;
        // The direct read needs the storage that the scene finds by type, without replication of
        // its own, and a block that equals the record's bytes. If one of these fails, blocks go
        // through ReadReplicated.
        const bool transform = !own && type == core::TypeInfoOf<NetworkedTransform>() &&
                               storage == scene.FindStorage(type) && TransformBlockIsItsBytes();
        // The storage's own name is kept, not the argument: the argument's bytes lie in the
        // caller's scratch array, which the next block overwrites.
        m_readStorages.PushBack(ReadStorage{storage, storage->Name(), ComponentNetKey(name), type, own,
                                            IsSmoothableType(type), transform,
                                            transform ? dynamic_cast<NetworkedTransformStorage*>(storage) : nullptr});
        const ReadStorage* found = &m_readStorages[m_readStorages.Size() - 1];
        return found;
    }

    void Replicator::AttachScene(scene::Scene* scene, NetSide side)
    {
        // Everything tied to the former scene goes, so each peer is sent the new one in full. The
        // highest id is reset before the new ids are assigned. A null scene leaves the replicator
        // empty.
        m_ids.Clear();
        m_entityByDenseId.Clear();
        m_ids.highestId = 0;
        m_baselines.Clear();
        if (scene != nullptr)
            AssignSceneNetworkIds(*scene, m_ids, side);
    }

    scene::EntityHandle Replicator::EntityOf(u32 netId) const
    {
        // Gives what the table holds without asking whether the entity is still alive. An unknown
        // id gives the invalid handle.
        const scene::EntityHandle* entity = m_ids.Find(netId);
        return entity != nullptr ? *entity : scene::EntityHandle::Invalid();
    }

    namespace
    {
        // How a smoothed field moves between two samples.
        enum SlotKind : u8
        {
            kKeep, // anything but the float kinds: the earlier sample's value
            kFloat,
            kDouble,
            kFloat2,
            kFloat3,
            kFloat4,
            kQuat,
        };

        // Chosen once when a layout is made and stored with the field, so that sampling does not
        // compare types. Integers and bools fall through to kKeep, since a value between two of
        // them has no meaning.
        u8 SlotKindOf(const core::TypeInfo* type)
        {
            if (type == core::TypeInfoOf<f32>())
                return kFloat;
            if (type == core::TypeInfoOf<f64>())
                return kDouble;
            if (type == core::TypeInfoOf<core::Float2>())
                return kFloat2;
            if (type == core::TypeInfoOf<core::Float3>())
                return kFloat3;
            if (type == core::TypeInfoOf<core::Float4>())
                return kFloat4;
            if (type == core::TypeInfoOf<core::Quaternion>())
                return kQuat;
            return kKeep;
        }

        template <class T>
        void StoreAs(u8* p, const T& value)
        {
            // The target lies at a packed offset and may be unaligned for the type.
            std::memcpy(p, &value, sizeof(T));
        }

        // The field's bytes interpolated from a towards b by t into out (the field's size), by
        // the same arithmetic as InterpolateValue.
        void InterpolateSlot(u8 kind, u32 size, const u8* a, const u8* b, f32 t, u8* out)
        {
            auto lerp = [t](f32 x, f32 y) { return core::Math::Lerp(x, y, t); };
            switch (kind)
            {
            case kFloat: StoreAs(out, lerp(LoadValue<f32>(a), LoadValue<f32>(b))); return;
            case kDouble:
            {
                // Worked in 64 bits, as the lerp above takes 32-bit values and would lose
                // precision. From 10 to 20 at t = 0.25 this gives 12.5.
                const f64 x = LoadValue<f64>(a);
                StoreAs(out, (LoadValue<f64>(b) - x) * static_cast<f64>(t) + x);
                return;
            }
            case kFloat2:
            case kFloat3:
            case kFloat4:
            {
                // The vector types are handled as 2, 3 or 4 floats in a row, each interpolated on
                // its own.
                const u32 count = kind == kFloat2 ? 2 : kind == kFloat3 ? 3 : 4;
                for (u32 i = 0; i < count; ++i)
                    StoreAs(out + 4 * i, lerp(LoadValue<f32>(a + 4 * i), LoadValue<f32>(b + 4 * i)));
                return;
            }
            case kQuat:
            {
                const core::Quaternion r = NlerpQuaternion(LoadValue<core::Quaternion>(a), LoadValue<core::Quaternion>(b), t);
                StoreAs(out, r);
                return;
            }
            // The earlier sample's bytes are kept until render time passes the later one, so such
            // a field changes in a step.
            default: std::memcpy(out, a, size); return;
            }
        }

        // A value of the replicable type from its bytes.
        core::Variant ValueOf(const core::TypeInfo* type, const u8* p)
        {
            // Used where a value has to go through a field's Set or into a history view. The type
            // must match exactly, and any other gives an empty value.
            if (type == core::TypeInfoOf<bool>()) return core::Variant(LoadValue<bool>(p));
            if (type == core::TypeInfoOf<f32>()) return core::Variant(LoadValue<f32>(p));
            if (type == core::TypeInfoOf<f64>()) return core::Variant(LoadValue<f64>(p));
            if (type == core::TypeInfoOf<i8>()) return core::Variant(LoadValue<i8>(p));
            if (type == core::TypeInfoOf<u8>()) return core::Variant(LoadValue<u8>(p));
            if (type == core::TypeInfoOf<i16>()) return core::Variant(LoadValue<i16>(p));
            if (type == core::TypeInfoOf<u16>()) return core::Variant(LoadValue<u16>(p));
            if (type == core::TypeInfoOf<i32>()) return core::Variant(LoadValue<i32>(p));
            if (type == core::TypeInfoOf<u32>()) return core::Variant(LoadValue<u32>(p));
            if (type == core::TypeInfoOf<i64>()) return core::Variant(LoadValue<i64>(p));
            if (type == core::TypeInfoOf<u64>()) return core::Variant(LoadValue<u64>(p));
            if (type == core::TypeInfoOf<core::Float2>()) return core::Variant(LoadValue<core::Float2>(p));
            if (type == core::TypeInfoOf<core::Float3>()) return core::Variant(LoadValue<core::Float3>(p));
            if (type == core::TypeInfoOf<core::Float4>()) return core::Variant(LoadValue<core::Float4>(p));
            if (type == core::TypeInfoOf<core::Quaternion>()) return core::Variant(LoadValue<core::Quaternion>(p));
            return core::Variant();
        }

        // The time of a history's ring slot.
        f64 TimeIn(const u8* ring, u32 slot, u32 slotBytes)
        {
            // A slot begins with its time in 8 bytes, followed by the packed fields. The other
            // methods add 8 to reach those.
            f64 time;
            std::memcpy(&time, ring + static_cast<usize>(slot) * slotBytes, sizeof(time));
            return time;
        }

        bool IsDirectField(const core::PropertyInfo& field)
        {
            // A field stored in its owner is left to Get and Set, even if it has an address
            // function.
            return field.Address != nullptr && (field.flags & core::kPropertyStoredInOwner) == 0;
        }
    } // namespace

    // Gives the index of the type's layout, making it on first use. An index is returned rather
    // than a pointer because the array may move when a layout is added. Clear leaves the layouts
    // alone, so an index stays valid for the smoother's life.
    u32 SnapshotSmoother::LayoutOf(const core::TypeInfo* type)
    {
        if (m_lastLayout < m_layouts.Size() && m_layouts[m_lastLayout].type == type)
            return m_lastLayout;
        for (u32 i = 0; i < m_layouts.Size(); ++i)
        {
            if (m_layouts[i].type == type)
                return m_lastLayout = i;
        }
        Layout layout;
        layout.type = type;
        u32 offset = 0;
        for (const core::PropertyInfo* field : ReplicatedFieldsOf(type))
        {
            // Fields are packed without padding. A transform's position, rotation and scale get
            // the offsets 0, 12 and 28, and recordBytes comes to 40.
            layout.slots.PushBack(FieldSlot{field, offset, SlotKindOf(field->type), IsDirectField(*field)});
            offset += field->type->size;
        }
        layout.recordBytes = offset;
        // Such a record can be stored with one copy, since its bytes and the packed fields are the
        // same.
        layout.wholeRecord = type == core::TypeInfoOf<NetworkedTransform>() && TransformBlockIsItsBytes();
        m_layouts.PushBack(std::move(layout));
        return m_lastLayout = m_layouts.Size() - 1;
    }

    namespace
    {
        // Ids below this are always kept in the dense table; past it the table may reach a few
        // times the histories held.
        constexpr u32 kDenseIdFloor = 4096;
        constexpr u32 kDenseIdsPerHistory = 4;
    } // namespace

    // The result is an index into m_histories plus one, with 0 for none, so a freshly grown table
    // of zeros means that no id has a history.
    CORE_FORCEINLINE u32 SnapshotSmoother::FirstOf(u32 netId) const
    {
        if (netId < m_firstByDenseId.Size())
            return m_firstByDenseId[netId];
        const u32* first = m_firstBySparseId.Find(netId);
        return first != nullptr ? *first : 0;
    }

    // Makes the given history the first of the id, or removes the id when first is 0. The table
    // grows if the limit allows it, and ids beyond it go to the map. Without room the value may
    // not be stored, which Add checks by reading it back.
    void SnapshotSmoother::SetFirst(u32 netId, u32 first)
    {
        if (netId >= m_firstByDenseId.Size())
        {
            // Only histories in use count, not the freed ones, so the limit follows what is really
            // held. With 2000 held it is 8000, with 500 it stays at 4096.
            const usize held = m_histories.Size() - m_freeHistories.Size();
            const usize limit = held * kDenseIdsPerHistory > kDenseIdFloor ? held * kDenseIdsPerHistory : kDenseIdFloor;
            if (netId < limit)
            {
                usize size = m_firstByDenseId.Size() * 2;
                if (size <= netId)
                    size = static_cast<usize>(netId) + 1;
                if (size > limit)
                    size = limit;
                const usize old = m_firstByDenseId.Size();
                m_firstByDenseId.Resize(size);
                if (m_firstByDenseId.Size() == size)
                {
                    // Sparse ids the table now covers move into it.
                    if (!m_firstBySparseId.IsEmpty())
                    {
                        // The ids are collected first and erased afterwards, because erasing
                        // during the walk would disturb the iteration. They have to leave the map,
                        // as FirstOf no longer looks there for ids the table covers.
                        core::Array<u32> moved;
                        for (const auto& entry : m_firstBySparseId)
                        {
                            if (entry.key >= old && entry.key < size)
                            {
                                m_firstByDenseId[entry.key] = entry.value;
                                moved.PushBack(entry.key);
                            }
                        }
                        for (u32 id : moved)
                            m_firstBySparseId.Erase(id);
                    }
                }
                else
                    m_firstByDenseId.Resize(old);
            }
        }
        if (netId < m_firstByDenseId.Size())
        {
            m_firstByDenseId[netId] = first;
            return;
        }
        // An id without a history is not kept in the map, so it does not fill up with ids that
        // were forgotten.
        if (first == 0)
            m_firstBySparseId.Erase(netId);
        else
            m_firstBySparseId.InsertOrAssign(netId, first);
    }

    // Walks the id's histories, one for each component key, linked through next. The list is as
    // long as the entity has smoothed components, so a walk is short.
    CORE_FORCEINLINE SnapshotSmoother::Samples* SnapshotSmoother::Find(u32 netId, u32 key) const
    {
        for (u32 at = FirstOf(netId); at != 0;)
        {
            Samples& history = m_histories[at - 1];
            if (history.key == key)
                return &history;
            at = history.next;
        }
        return nullptr;
    }

    SnapshotSmoother::Samples* SnapshotSmoother::Add(u32 netId, u32 key, u32 layout)
    {
        u32 index;
        // Freed histories are used first, and their rings come with them, which saves allocating
        // for entities that come and go.
        if (!m_freeHistories.IsEmpty())
        {
            index = m_freeHistories[m_freeHistories.Size() - 1];
            m_freeHistories.PopBack();
        }
        else
        {
            index = static_cast<u32>(m_histories.Size());
            m_histories.EmplaceBack();
        }
        Samples& history = m_histories[index];
        history.key = key;
        history.layout = layout;
        history.head = 0;
        history.count = 0;
        history.next = FirstOf(netId);
        // A reused ring may have served a type with another slot size. 192 bytes hold 4 slots of
        // 48 bytes but 12 of 16, so the number is worked out anew. For a new history the ring is
        // empty and this is 0.
        history.capacity = static_cast<u32>(history.ring.Size() / SlotBytes(m_layouts[layout].recordBytes));
        // The former first was stored in next above, so the new history goes to the front of the
        // list.
        SetFirst(netId, index + 1);
        // Reading the value back shows whether it was stored. If not, the history could never be
        // found again, so it is returned to the free list and the caller skips the sample.
        if (FirstOf(netId) != index + 1)
        {
            m_freeHistories.PushBack(index);
            return nullptr;
        }
        return &history;
    }

    // Fetches memory for ids that will be recorded soon, one step deeper the nearer they are: the
    // table entry for the far id, the history for the middle one, the ring slots for the near one.
    // Each step reads what the one before has fetched. It changes nothing, so a wrong id costs
    // only time.
    void SnapshotSmoother::Prefetch(u32 farId, u32 midId, u32 nearId) const
    {
        const usize dense = m_firstByDenseId.Size();
        if (farId < dense)
            __builtin_prefetch(m_firstByDenseId.Data() + farId);
        if (midId < dense)
        {
            const u32 first = m_firstByDenseId[midId];
            if (first != 0 && first <= m_histories.Size())
                __builtin_prefetch(m_histories.Data() + (first - 1));
        }
        if (nearId < dense)
        {
            const u32 first = m_firstByDenseId[nearId];
            if (first == 0 || first > m_histories.Size())
                return;
            const Samples& history = m_histories[first - 1];
            if (history.capacity == 0 || history.layout >= m_layouts.Size())
                return;
            const u32 slotBytes = SlotBytes(m_layouts[history.layout].recordBytes);
            // The sample that becomes the oldest when the oldest falls out, and the slot written
            // (both of its lines: a slot may straddle two).
            u32 second = history.head + 1;
            if (second >= history.capacity)
                second -= history.capacity;
            // The slot that the next sample will be written to. With a capacity of 4, a head of 3
            // and 2 samples, it is 5 - 4 = 1, and the second oldest sample lies in slot 0.
            u32 next = history.head + history.count;
            if (next >= history.capacity)
                next -= history.capacity;
            const u8* written = history.ring.Data() + static_cast<usize>(next) * slotBytes;
            __builtin_prefetch(history.ring.Data() + static_cast<usize>(second) * slotBytes);
            __builtin_prefetch(written, 1);
            __builtin_prefetch(written + slotBytes - 1, 1);
        }
    }

    void SnapshotSmoother::Forget(u32 netId)
    {
        u32 at = FirstOf(netId);
        if (at == 0)
            return;
        while (at != 0)
        {
            Samples& history = m_histories[at - 1];
            // Taken before the link is cleared, or the walk would end after the first history.
            const u32 next = history.next;
            // The ring's block stays for the history that reuses the slot.
            history.count = 0;
            history.head = 0;
            history.next = 0;
            m_freeHistories.PushBack(at - 1);
            at = next;
        }
        // Comes after the walk and removes the id from the table or the map, so that the freed
        // histories can no longer be reached through it.
        SetFirst(netId, 0);
    }

    void SnapshotSmoother::Clear()
    {
        // The layouts stay, since they describe types and not entities. The rings are released
        // along with the histories.
        m_histories.Clear();
        m_freeHistories.Clear();
        m_firstByDenseId.Clear();
        m_firstBySparseId.Clear();
    }

    // Adds a sample of the component's present values to the history of this id and key. Samples
    // are stored in the order of the calls, and Sample scans them from the oldest, so the times
    // given for one history should not go backwards.
    void SnapshotSmoother::Record(u32 netId, u32 key, f64 timeMs, core::ObjectRef component)
    {
        static_assert(sizeof(Samples) == 64, "a history is one cache line");
        if (component.IsNull() || component.Type() == nullptr)
            return;
        // The usual case, one type after another of the same kind, is tested here to spare the
        // call.
        const u32 layoutIndex = m_lastLayout < m_layouts.Size() && m_layouts[m_lastLayout].type == component.Type()
                                    ? m_lastLayout
                                    : LayoutOf(component.Type());
        Samples* history = Find(netId, key);
        if (history == nullptr)
        {
            history = Add(netId, key, layoutIndex);
            if (history == nullptr)
                return;
        }
        const Layout& layout = m_layouts[layoutIndex];
        const u32 slotBytes = SlotBytes(layout.recordBytes);
        // The key now belongs to a component of another type. The stored samples cannot be read
        // with the new layout, so the history starts over in the same ring.
        if (history->layout != layoutIndex)
        {
            history->layout = layoutIndex;
            history->head = 0;
            history->count = 0;
            history->capacity = static_cast<u32>(history->ring.Size() / slotBytes);
        }
        // The samples that fall out of the window once this one is in (never below two). Only
        // samples older than the newest can go. The oldest time is kept beside the head, so the
        // ring is read only for the sample that becomes the oldest.
        const f64 cutoff = timeMs - windowMs;
        while (history->count + 1 > 2 && history->oldestMs < cutoff)
        {
            if (++history->head == history->capacity)
                history->head = 0;
            --history->count;
            history->oldestMs = TimeIn(history->ring.Data(), history->head, slotBytes);
        }
        if (history->count == history->capacity)
        {
            // A full ring doubles, its samples laid out again from the oldest.
            const u32 capacity = history->capacity < 2 ? 4 : history->capacity * 2;
            core::Array<u8> ring;
            ring.Resize(static_cast<usize>(capacity) * slotBytes);
            // Without room the new sample is given up. The old ring is untouched, so the history
            // still holds the samples it had.
            if (ring.Size() != static_cast<usize>(capacity) * slotBytes)
                return;
            // The samples may run over the ring's end. With 4 slots, a head of 3 and 4 samples,
            // one is copied from slot 3 and then three from slot 0, so the oldest ends up in slot
            // 0 of the new ring.
            const u32 tail = history->capacity - history->head;
            const u32 first = history->count < tail ? history->count : tail;
            if (first != 0)
                std::memcpy(ring.Data(), history->ring.Data() + static_cast<usize>(history->head) * slotBytes,
                            static_cast<usize>(first) * slotBytes);
            if (history->count > first)
                std::memcpy(ring.Data() + static_cast<usize>(first) * slotBytes, history->ring.Data(),
                            static_cast<usize>(history->count - first) * slotBytes);
            history->ring = std::move(ring);
            history->head = 0;
            history->capacity = capacity;
        }
        u32 slot = history->head + history->count;
        if (slot >= history->capacity)
            slot -= history->capacity;
        // The first sample is the oldest as well. Later ones leave this time alone, and it moves
        // on only when a sample is dropped.
        if (history->count++ == 0)
            history->oldestMs = timeMs;
        u8* at = history->ring.Data() + static_cast<usize>(slot) * slotBytes;
        std::memcpy(at, &timeMs, sizeof(timeMs));
        u8* out = at + 8;
        // A transform is copied whole. The layout's offsets match the record, so Sample can still
        // read it field by field.
        if (layout.wholeRecord)
            std::memcpy(out, component.object, kTransformBlockBytes);
        else
            StoreFields(layout, component, out);
    }

    // Writes the fields at their packed offsets. The bytes of a field that cannot be read end up
    // as zeros, and no old contents of a reused ring remain.
    void SnapshotSmoother::StoreFields(const Layout& layout, core::ObjectRef component, u8* out)
    {
        for (const FieldSlot& field : layout.slots)
        {
            const u32 size = field.field->type->size;
            u8* to = out + field.offset;
            if (field.direct)
            {
                // Even a direct field may give no address for this object. It is then read through
                // its getter like the others.
                if (const void* p = field.field->Address(component))
                {
                    CopyValueBytes(to, p, size);
                    continue;
                }
            }
            std::memset(to, 0, size);
            if (field.field->Get == nullptr)
                continue;
            core::Variant value;
            field.field->Get(value, component);
            // A value of another type is not stored, as its size may differ from the field's. The
            // zeros written above remain.
            if (value.Type() == field.field->type)
                std::memcpy(to, value.Data(), size);
        }
    }

    // Unpacks a history into values, oldest first, or gives null if there is none. The array is a
    // member that the next call refills, so the result must be used or copied before then.
    const core::Array<SnapshotSample>* SnapshotSmoother::History(u32 netId, u32 key) const
    {
        const Samples* history = Find(netId, key);
        if (history == nullptr)
            return nullptr;
        const Layout& layout = m_layouts[history->layout];
        const u32 slotBytes = SlotBytes(layout.recordBytes);
        m_view.Clear();
        for (u32 i = 0; i < history->count; ++i)
        {
            u32 slot = history->head + i;
            if (slot >= history->capacity)
                slot -= history->capacity;
            const u8* record = history->ring.Data() + static_cast<usize>(slot) * slotBytes + 8;
            SnapshotSample sample;
            sample.timeMs = TimeIn(history->ring.Data(), slot, slotBytes);
            for (const FieldSlot& field : layout.slots)
                sample.values.PushBack(ValueOf(field.field->type, record + field.offset));
            m_view.PushBack(std::move(sample));
        }
        return &m_view;
    }

    // Sets the component's fields to their values at renderMs. Returns false, with the component
    // untouched, when there is no sample or the history is of another type.
    bool SnapshotSmoother::Sample(u32 netId, u32 key, f64 renderMs, core::ObjectRef component) const
    {
        if (component.IsNull() || component.Type() == nullptr)
            return false;
        const Samples* history = Find(netId, key);
        if (history == nullptr || history->count == 0)
            return false;
        const Layout& layout = m_layouts[history->layout];
        if (layout.type != component.Type())
            return false;
        const u32 slotBytes = SlotBytes(layout.recordBytes);
        const u32 count = history->count;
        // Turns an age, with 0 the oldest, into a slot of the ring. One subtraction is enough,
        // since head and age are both below the capacity.
        auto slotOf = [&](u32 i) {
            u32 slot = history->head + i;
            return slot >= history->capacity ? slot - history->capacity : slot;
        };
        u32 i = 0;
        // Stops at the first sample that is not older than the render time. This relies on the
        // samples' times rising.
        while (i < count && !(TimeIn(history->ring.Data(), slotOf(i), slotBytes) >= renderMs))
            ++i;
        u32 a;
        u32 b;
        f32 t = 0.0f;
        // Before the first sample its values are shown, and after the last one the last values are
        // held. Nothing is guessed beyond the samples.
        if (i == 0)
            a = b = 0;
        else if (i == count)
            a = b = count - 1;
        else
        {
            a = i - 1;
            b = i;
            const f64 ta = TimeIn(history->ring.Data(), slotOf(a), slotBytes);
            const f64 span = TimeIn(history->ring.Data(), slotOf(b), slotBytes) - ta;
            // With samples at 100 and 150, a render time of 120 gives t = 20 / 50 = 0.4. Two
            // samples of the same time would divide by zero, so the earlier one is taken then.
            t = span > 1e-9 ? static_cast<f32>((renderMs - ta) / span) : 0.0f;
        }
        const u8* from = history->ring.Data() + static_cast<usize>(slotOf(a)) * slotBytes + 8;
        const u8* to = history->ring.Data() + static_cast<usize>(slotOf(b)) * slotBytes + 8;
        for (const FieldSlot& slot : layout.slots)
        {
            const core::PropertyInfo* field = slot.field;
            // Fields that cannot be set are still stored in the samples, since the offsets count
            // them, but they are passed over here.
            if ((field->flags & core::kPropertyReadOnly) != 0 || field->Set == nullptr)
                continue;
            const u32 size = field->type->size;
            // Sixteen bytes hold the largest of the interpolated kinds, Float4 and Quaternion.
            alignas(16) u8 value[16];
            InterpolateSlot(slot.kind, size, from + slot.offset, to + slot.offset, t, value);
            if (slot.direct)
            {
                if (void* p = field->Address(component))
                {
                    // Stored straight into the member, without calling Set. A field that relies on
                    // its setter must therefore not count as direct.
                    std::memcpy(p, value, size);
                    continue;
                }
            }
            static_cast<void>(field->Set(component, ValueOf(field->type, value)));
        }
        return true;
    }

    // Samples every smoothed component of the active networked entities at one render time. An
    // entity without any history is left out early, by a single table lookup, before its storages
    // are walked.
    void SnapshotSmoother::Apply(scene::Scene& scene, f64 renderMs) const
    {
        scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene);
        // All histories being free means nothing was recorded, and the walk over the entities can
        // be saved.
        if (networked == nullptr || m_histories.Size() == m_freeHistories.Size())
            return;
        core::Span<scene::SceneSystem* const> systems = scene.Systems();
        networked->ForEach([&](NetworkComponent& c, scene::EntityHandle entity) {
            if (c.id.value == 0 || !scene.IsActive(entity) || FirstOf(c.id.value) == 0)
                return;
            for (scene::SceneSystem* system : systems)
            {
                scene::ComponentStorage<void>* storage = system->AsComponentStorage();
                if (storage == nullptr || !IsReflectedStorage(*storage))
                    continue;
                core::ObjectRef component = storage->GetComponent(entity);
                if (component.IsNull() || !IsSmoothableType(component.Type()))
                    continue;
                // The key is made from the storage's name, as ReadStorageOf makes it when
                // recording. A component without a history gives false, and its values stay as
                // they are.
                static_cast<void>(Sample(c.id.value, ComponentNetKey(storage->Name()), renderMs, component));
            }
        });
    }

    core::Quaternion NlerpQuaternion(const core::Quaternion& a, const core::Quaternion& b, f32 t)
    {
        // A quaternion and its negative stand for the same rotation. A negative dot product means
        // the two lie on opposite sides, so b is negated and the blend takes the shorter way
        // round.
        const f32 d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
        const f32 s = d < 0.0f ? -1.0f : 1.0f;
        core::Quaternion r(core::Math::Lerp(a.x, s * b.x, t), core::Math::Lerp(a.y, s * b.y, t),
                           core::Math::Lerp(a.z, s * b.z, t), core::Math::Lerp(a.w, s * b.w, t));
        const f32 length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
        // Blending shortens the quaternion, so it is scaled back to length 1. A length near zero,
        // as from zero inputs, is left alone, because dividing by it would give meaningless
        // values.
        if (length > 1e-6f)
            r = core::Quaternion(r.x / length, r.y / length, r.z / length, r.w / length);
        return r;
    }

    // The same blending as InterpolateSlot, for values instead of bytes, so a change to one has to
    // be made in the other. If b holds another type than a, a is blended with itself and comes out
    // unchanged.
    core::Variant InterpolateValue(const core::Variant& a, const core::Variant& b, f32 t)
    {
        auto lerp = [t](f32 x, f32 y) { return core::Math::Lerp(x, y, t); };
        if (const f32* x = a.TryGet<f32>())
        {
            const f32* y = b.TryGet<f32>();
            return core::Variant(lerp(*x, y != nullptr ? *y : *x));
        }
        if (const f64* x = a.TryGet<f64>())
        {
            const f64* y = b.TryGet<f64>();
            const f64 to = y != nullptr ? *y : *x;
            // Kept in 64 bits throughout, with just t widened from 32.
            return core::Variant((to - *x) * static_cast<f64>(t) + *x);
        }
        if (const core::Float2* x = a.TryGet<core::Float2>())
        {
            const core::Float2* y = b.TryGet<core::Float2>();
            const core::Float2 to = y != nullptr ? *y : *x;
            return core::Variant(core::Float2(lerp(x->x, to.x), lerp(x->y, to.y)));
        }
        if (const core::Float3* x = a.TryGet<core::Float3>())
        {
            const core::Float3* y = b.TryGet<core::Float3>();
            const core::Float3 to = y != nullptr ? *y : *x;
            return core::Variant(core::Float3(lerp(x->x, to.x), lerp(x->y, to.y), lerp(x->z, to.z)));
        }
        if (const core::Float4* x = a.TryGet<core::Float4>())
        {
            const core::Float4* y = b.TryGet<core::Float4>();
            const core::Float4 to = y != nullptr ? *y : *x;
            return core::Variant(core::Float4(lerp(x->x, to.x), lerp(x->y, to.y), lerp(x->z, to.z), lerp(x->w, to.w)));
        }
        if (const core::Quaternion* x = a.TryGet<core::Quaternion>())
        {
            const core::Quaternion* y = b.TryGet<core::Quaternion>();
            return core::Variant(NlerpQuaternion(*x, y != nullptr ? *y : *x, t));
        }
        // Types that are not blended keep the earlier value, as kKeep does for bytes.
        return a;
    }
} // namespace net
