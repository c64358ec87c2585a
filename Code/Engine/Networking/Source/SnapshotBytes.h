#pragma once
// What the snapshot writer, the client and the smoother share: a networked transform's block as its
// record's bytes, and the word-at-a-time comparisons and copies of blocks.

#include "Networking/NetworkComponents.h"
#include "Networking/ReplicatedFields.h"
#include "Scene/Scene.h"

#include <cstddef>
#include <cstring>

namespace net::snapshot
{
    inline constexpr u32 kTransformBlockBytes = 40;

    // The bytes a varuint of the value takes.
    inline usize VarUintBytes(u32 value)
    {
        usize bytes = 1;
        while (value >= 0x80)
        {
            value >>= 7;
            ++bytes;
        }
        return bytes;
    }
    // An entry's id, flags and spawn fields (prefab, owner) and its block count, as a spawn.
    inline usize SpawnHeadBytes(u32 owner, usize blocks) { return 4 + 1 + 16 + VarUintBytes(owner) + VarUintBytes(static_cast<u32>(blocks)); }
    // A block's name and size before its bytes, and the bytes.
    inline usize BlockBytes(usize nameBytes, usize size)
    {
        return VarUintBytes(static_cast<u32>(nameBytes)) + nameBytes + VarUintBytes(static_cast<u32>(size)) + size;
    }

    inline scene::ComponentStorage<NetworkComponent>* NetworkStorage(scene::Scene& scene)
    {
        return static_cast<scene::ComponentStorage<NetworkComponent>*>(scene.FindStorage(core::TypeInfoOf<NetworkComponent>()));
    }

    // How far a client's dense id table of `size` slots, unable to grow, slides on to take in the
    // slot `at` past its top: by a quarter of its size at least and as far as the id, so that the
    // table follows the rising ids a server gives as entities come and go. A slide costs the
    // table's slots, so it waits until as many ids as a quarter of them were looked for past the
    // table since the last (`since`): whatever ids a peer sends, the cost an id stays constant.
    // 0 while it may not slide.
    inline usize DenseSlide(usize size, u32 at, usize since)
    {
        if (size < 4 || at < size || since < size / 4)
            return 0;
        const usize reach = static_cast<usize>(at) + 1 - size;
        return reach > size / 4 ? reach : size / 4;
    }

    // Whether two block byte runs are alike, and a copy: blocks are a few dozen bytes, so both
    // go eight bytes at a time rather than through the library calls.
    inline bool SameBytes(const u8* x, usize xSize, const u8* y, usize size)
    {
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

    inline u64 Load64(const u8* at)
    {
        u64 word;
        std::memcpy(&word, at, 8);
        return word;
    }

    inline void Store64(u8* at, u64 word) { std::memcpy(at, &word, 8); }

    // Whether two transform blocks are alike: the five words compared at once, one branch.
    CORE_FORCEINLINE bool SameTransformBytes(const u8* x, const u8* y)
    {
        static_assert(kTransformBlockBytes == 40);
        return ((Load64(x) ^ Load64(y)) | (Load64(x + 8) ^ Load64(y + 8)) | (Load64(x + 16) ^ Load64(y + 16)) |
                (Load64(x + 24) ^ Load64(y + 24)) | (Load64(x + 32) ^ Load64(y + 32))) == 0;
    }

    // A transform block's copy: its five words.
    CORE_FORCEINLINE void CopyTransformBytes(u8* to, const u8* from)
    {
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
    inline constexpr usize kHeadPad = 32;
    struct PaddedHead
    {
        u8 bytes[kHeadPad] = {};
        usize size = 0;
        // False (and nothing kept) for a head longer than the run.
        bool Set(const u8* head, usize headSize)
        {
            if (headSize > kHeadPad)
                return false;
            std::memcpy(bytes, head, headSize);
            size = headSize;
            return true;
        }
        u8* CopyTo(u8* to) const
        {
            std::memcpy(to, bytes, kHeadPad);
            return to + size;
        }
    };

    inline void CopyBytes(u8* to, const u8* from, usize size)
    {
        usize i = 0;
        for (; i + 8 <= size; i += 8)
            std::memcpy(to + i, from + i, 8);
        for (; i < size; ++i)
            to[i] = from[i];
    }

    // Whether a networked transform's block is its position, rotation and scale as they lie
    // in the record: checked once against its reflected fields, so that the hot paths may
    // compare and copy the 40 bytes directly.
    inline bool TransformBlockIsItsBytes()
    {
        static const bool holds = [] {
            static_assert(sizeof(core::Float3) == 12 && sizeof(core::Quaternion) == 16);
            static_assert(offsetof(NetworkedTransform, position) == 0 && offsetof(NetworkedTransform, rotation) == 12 &&
                          offsetof(NetworkedTransform, scale) == 28);
            const core::TypeInfo* type = core::TypeInfoOf<NetworkedTransform>();
            if (PackedBlockBytes(type) != kTransformBlockBytes)
                return false;
            NetworkedTransform probe;
            const core::ObjectRef ref(&probe, type);
            core::Span<const core::PropertyInfo* const> fields = ReplicatedFieldsOf(type);
            const void* expected[] = {&probe.position, &probe.rotation, &probe.scale};
            if (fields.Size() != 3)
                return false;
            for (usize i = 0; i < 3; ++i)
            {
                if ((fields[i]->flags & core::kPropertyReadOnly) != 0 || fields[i]->Address(ref) != expected[i])
                    return false;
            }
            return true;
        }();
        return holds;
    }

    inline bool IsReflectedStorage(scene::ComponentStorage<void>& storage)
    {
        return storage.QueryReplication() == nullptr && !storage.Name().IsEmpty();
    }
} // namespace net::snapshot
