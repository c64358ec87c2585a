// Multimesh items: one mesh and material at many instance transforms in one draw, with instance
// buffers kept per multimesh from frame to frame (one copy per frame in flight, up to four).
#include "Render/Extract/InstancedExtract.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Rhi/Interfaces.h"

#include <cstring>

namespace render
{
    namespace
    {
        // The 32-byte uniform of an instance set.
        struct MultimeshInstanceSet
        {
            // PrepareMultimesh fills value0 from reserved[1] as it stands and value1 from the bits
            // of reserved[2].
            u32 value0 = 0;
            f32 value1 = 0.0f;
            // Room counted in instances, held at 1 or more.
            u32 count = 1;
            u32 zero = 0;
            // Low half of the entity value plus one, so entity 0 differs from the default 0. The
            // high half goes to generation: 0x0000000200000005 gives entityId 6 and generation 2.
            u32 entityId = 0;
            u32 generation = 0;
            u64 zero2 = 0;
        };
        // Six 4-byte fields end at byte 24, where the 8-byte one fits without padding. The bind
        // groups expose exactly 32 bytes of each copy, so a larger struct would be cut off.
        static_assert(sizeof(MultimeshInstanceSet) == 32);

        // Scrambles the bits so that neighboring instance numbers land on unrelated poses. The
        // result depends on x alone, so an instance keeps its pose from frame to frame. Mix(0) is
        // 0.
        u64 Mix(u64 x)
        {
            x *= 0xff51afd7ed558ccdull;
            x ^= x >> 33;
            x *= 0xc4ceb9fe1a85ec53ull;
            x ^= x >> 33;
            return x;
        }

        // The first pose of instance i inside the palette (in poses).
        u32 PoseOf(const InstancedRenderItem& item, u32 i)
        {
            // A pose count of zero would become the divisor below, so an item without clips or
            // poses leaves here with pose 0.
            u32 poses = item.clipCount * item.poseCount;
            if (poses == 0)
                return 0;
            u32 perClip = item.poseCount == 0 || item.poseCount > poses ? poses : item.poseCount;
            u32 clips = poses / perClip;
            u32 clip = item.instanceClips != nullptr ? item.instanceClips[i] : 0u;
            // Clip numbers past the end wrap around. With 3 clips of 20 poses, clip 4 becomes clip
            // 1 and starts at pose 20.
            u32 w = clips == 0 ? 0u : (clip % clips) * perClip;
            switch (item.poseAssignment)
            {
            // An explicit pose index counts within the clip and wraps at its length; without an
            // index array the pose is hashed as in the default case.
            case 2:
                w += item.poseIndices != nullptr ? item.poseIndices[i] % perClip : static_cast<u32>(Mix(i) % perClip);
                break;
            // Poses are dealt out in instance order: with 20 poses per clip, instance 25 takes
            // pose 5 of its clip.
            case 1:
                w += i % perClip;
                break;
            // The instance stays on the first pose of its clip.
            case 3:
                break;
            default:
                w += static_cast<u32>(Mix(i) % perClip);
                break;
            }
            return w;
        }
    } // namespace

    // The capacity is counted in instances and is rounded up, so it can exceed what the item asked
    // for. An unknown key gives 0.
    u32 MeshRenderer::MultimeshCapacity(u64 key) const
    {
        const MultimeshRecord* record = m_multimeshes.Find(key);
        return record != nullptr ? record->capacity : 0;
    }

    // Reads the count back from the uniform that PrepareMultimesh wrote, not from the record. A
    // prepared set therefore reports at least 1, and the number includes reserved room.
    u32 MeshRenderer::MultimeshInstanceSetCount(u64 key) const
    {
        const MultimeshRecord* record = m_multimeshes.Find(key);
        if (record == nullptr || record->instanceSetBuffer == nullptr)
            return 0;
        const u8* bytes = static_cast<const u8*>(record->instanceSetBuffer->Map());
        if (bytes == nullptr)
            return 0;
        // The choice of copy must match the one in PrepareMultimesh, or this reads another frame's
        // uniform. m_framesInFlight must be at least 1, as it ends up as the divisor.
        u32 copy = m_frameIndex % (m_framesInFlight < kMultimeshCopies ? m_framesInFlight : kMultimeshCopies);
        MultimeshInstanceSet set;
        std::memcpy(&set, bytes + copy * 256u, sizeof(set));
        record->instanceSetBuffer->Unmap();
        return set.count;
    }

    // Runs once per frame, before UploadMultimeshOffsets, which needs the records and offset
    // buffers made here. The first walk finds the largest instance need so that the shared ramps
    // are sized once; the second prepares each item.
    void MeshRenderer::PrepareMultimeshes(core::Span<const core::Span<RenderItem* const>> itemLists)
    {
        // The counter moves first, so that idle ages and the lastUsed stamps of this frame are
        // measured against the same number.
        ++m_multimeshFrame;
        CollectMultimeshes();
        u32 largest = 0;
        for (core::Span<RenderItem* const> items : itemLists)
            for (RenderItem* item : items)
                if (item != nullptr && item->rendererId == Id() && item->flagC != 0)
                {
                    // A nonzero flagC together with this renderer's id is what makes the downcast
                    // valid.
                    const auto* multi = static_cast<const InstancedRenderItem*>(item);
                    // reserved[0] acts as a floor for the instance room. PrepareMultimesh forms
                    // the same maximum, so the ramps reach as far as its buffers.
                    u32 n = multi->instanceCount > multi->reserved[0] ? multi->instanceCount : multi->reserved[0];
                    largest = n > largest ? n : largest;
                }
        // If the ramps can't be made, no multimesh is prepared this frame, and the next call tries
        // again.
        if (largest == 0 || !EnsureRamps(largest))
            return;
        for (core::Span<RenderItem* const> items : itemLists)
            for (RenderItem* item : items)
                if (item != nullptr && item->rendererId == Id() && item->flagC != 0)
                    PrepareMultimesh(*static_cast<const InstancedRenderItem*>(item));
    }

    // The ramps are shared by all multimeshes and grow but don't shrink. Each 16-byte record has
    // the shape of those in UploadMultimeshOffsets, with the palette words at zero.
    bool MeshRenderer::EnsureRamps(u32 count)
    {
        if (m_rampBuffer != nullptr && m_pickRampBuffer != nullptr && m_rampCapacity >= count)
            return true;
        DropBuffer(m_rampBuffer);
        DropBuffer(m_pickRampBuffer);
        // Cleared before the buffers are created, so a failure halfway leaves a capacity that
        // forces a full rebuild of both on the next call.
        m_rampCapacity = 0;
        // Walking the addresses of the members lets CreateBuffer store straight into them and lets
        // the label be picked by comparing addresses.
        for (rhi::Buffer** buffer : {&m_rampBuffer, &m_pickRampBuffer})
        {
            const char* label = buffer == &m_rampBuffer ? "mesh.multimesh.ramp" : "mesh.multimesh.pick-ramp";
            if (!CreateBuffer(label, static_cast<u64>(count) * 16u, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex,
                              rhi::MemoryUsage::CpuToGpu, *buffer))
            {
                *buffer = nullptr;
                return false;
            }
            if (u8* bytes = static_cast<u8*>((*buffer)->Map()))
            {
                for (u32 i = 0; i < count; ++i)
                {
                    const u32 record[4] = {i, 0, 0, 0};
                    std::memcpy(bytes + static_cast<usize>(i) * 16u, record, 16);
                }
                (*buffer)->Unmap();
            }
        }
        m_rampCapacity = count;
        return true;
    }

    // Drops the groups before the buffers they refer to. The record itself stays in the map;
    // CollectMultimeshes erases it afterwards.
    void MeshRenderer::ReleaseMultimesh(MultimeshRecord& record)
    {
        for (rhi::BindGroup*& group : record.groups)
            DropBindGroup(group);
        // currentGroup is a second pointer to one of the groups above, so it is cleared and not
        // dropped.
        record.currentGroup = nullptr;
        DropBuffer(record.instanceBuffer);
        DropBuffer(record.instanceSetBuffer);
        DropBuffer(record.offsetsBuffer);
        DropBuffer(record.pickOffsetsBuffer);
        record.capacity = 0;
        record.offsetsCapacity = 0;
    }

    void MeshRenderer::CollectMultimeshes()
    {
        // Keys are gathered first because erasing from the map while walking it could upset the
        // iteration.
        core::Array<u64> stale(m_allocator);
        for (auto& entry : m_multimeshes)
            if (m_multimeshFrame - entry.value.lastUsed > kMultimeshIdleFrames)
                stale.PushBack(entry.key);
        for (u64 key : stale)
        {
            // The key was just read from the map, so Find succeeds. Release must come before
            // Erase, which takes away the record holding the pointers.
            ReleaseMultimesh(*m_multimeshes.Find(key));
            m_multimeshes.Erase(key);
        }
    }

    // Brings the record of one item up to date: buffers and groups when it must grow, the uniform
    // on each call, the instances when they changed, and room for the offsets if it is animated.
    // Items with the same instanceSetId share a record, and the last one prepared sets its count
    // and uniform.
    void MeshRenderer::PrepareMultimesh(const InstancedRenderItem& item)
    {
        MultimeshRecord* record = m_multimeshes.Find(item.instanceSetId);
        if (record == nullptr)
            record = m_multimeshes.Insert(item.instanceSetId, MultimeshRecord{});
        if (record == nullptr)
            return;
        record->lastUsed = m_multimeshFrame;
        u32 copies = m_framesInFlight < kMultimeshCopies ? m_framesInFlight : kMultimeshCopies;
        u32 n = item.instanceCount > item.reserved[0] ? item.instanceCount : item.reserved[0];
        if (record->instanceBuffer == nullptr || record->capacity < n)
        {
            // Without a destroy queue to defer the drops, the device must be idle first: earlier
            // frames may still read the old buffer and groups.
            if (m_destroyQueue == nullptr && (record->instanceBuffer != nullptr || record->groups[0] != nullptr))
                m_device->WaitIdle();
            for (rhi::BindGroup*& group : record->groups)
                DropBindGroup(group);
            record->currentGroup = nullptr;
            DropBuffer(record->instanceBuffer);
            // Rounds up to a multiple of 16, so small growth needs no new buffer: 17 becomes 32,
            // while 16 stays 16.
            record->capacity = (n + 15u) & ~15u;
            // An instance takes 144 bytes: two 64-byte matrices and a 16-byte tint. With 3 copies
            // and a capacity of 32 the buffer has 13824 bytes.
            if (!CreateBuffer("mesh.multimesh.instances", static_cast<u64>(copies) * record->capacity * 144u,
                              rhi::BufferUsage::CopyDst | rhi::BufferUsage::StorageRead, rhi::MemoryUsage::CpuToGpu,
                              record->instanceBuffer))
            {
                record->instanceBuffer = nullptr;
                record->capacity = 0;
                return;
            }
            // Holds four copies at a step of 256 bytes. Its size doesn't depend on the capacity,
            // so it survives growth.
            if (record->instanceSetBuffer == nullptr &&
                !CreateBuffer("mesh.multimesh.instance-set", 1024, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Uniform,
                              rhi::MemoryUsage::CpuToGpu, record->instanceSetBuffer))
            {
                record->instanceSetBuffer = nullptr;
                return;
            }
            for (u32 j = 0; j < copies; ++j)
            {
                // Group j sees just its own copy. With a capacity of 32, group 1 starts at byte
                // 4608 and spans 4608 bytes. A capacity in steps of 16 makes these offsets
                // multiples of 2304, and so of 256 like the uniform's; a finer rounding would lose
                // that.
                rhi::BindGroupEntry entries[2] = {
                    rhi::BindGroupEntry::FromBuffer(record->instanceBuffer, static_cast<u64>(j) * record->capacity * 144u,
                                                    static_cast<u64>(record->capacity) * 144u),
                    rhi::BindGroupEntry::FromBuffer(record->instanceSetBuffer, j * 256u, 32)};
                rhi::BindGroupDesc desc;
                desc.layout = m_instancesLayout;
                desc.entries = entries;
                desc.entryCount = 2;
                if (m_device->CreateBindGroup(desc, &record->groups[j]) != core::ErrorCode::Ok || record->groups[j] == nullptr)
                {
                    record->groups[j] = nullptr;
                    // These groups and the buffer are new and no draw has used them, so they are
                    // destroyed directly. The zero capacity makes the next frame start over.
                    for (rhi::BindGroup*& group : record->groups)
                        if (group != nullptr)
                            m_device->DestroyBindGroup(&group);
                    m_device->DestroyBuffer(&record->instanceBuffer);
                    record->capacity = 0;
                    return;
                }
            }
            // The new buffer is empty, so what each copy held is forgotten. With uploaded at 0,
            // even an item of version 0 is written again.
            std::memset(record->versions, 0, sizeof(record->versions));
            std::memset(record->uploaded, 0, sizeof(record->uploaded));
        }
        // The real instance count, without the reserved room that n includes.
        record->count = item.instanceCount;
        u32 e = m_frameIndex % copies;
        record->currentGroup = record->groups[e];
        if (u8* bytes = static_cast<u8*>(record->instanceSetBuffer->Map()))
        {
            MultimeshInstanceSet set;
            set.value0 = item.reserved[1];
            // Copied bit for bit, because the integer slot carries a float; a cast would convert
            // the number instead.
            std::memcpy(&set.value1, &item.reserved[2], 4);
            set.count = n > 1 ? n : 1;
            set.entityId = static_cast<u32>(item.entity) + 1u;
            set.generation = static_cast<u32>(item.entity >> 32);
            std::memcpy(bytes + e * 256u, &set, sizeof(set));
            record->instanceSetBuffer->Unmap();
        }
        // Versions are kept per copy, so with 3 copies one change is uploaded on three successive
        // frames, once into each. A new instance count that leaves n as it was goes unnoticed
        // unless instanceVersion changes too.
        if ((item.instanceVersion != record->versions[e] || record->uploaded[e] < n) && item.instanceMatrices != nullptr)
        {
            if (u8* bytes = static_cast<u8*>(record->instanceBuffer->Map()))
            {
                u8* base = bytes + static_cast<usize>(e) * record->capacity * 144u;
                // Slots between instanceCount and n are reserved room and aren't written.
                for (u32 i = 0; i < n && i < item.instanceCount; ++i)
                {
                    MeshInstanceRecord instance;
                    std::memcpy(instance.world, item.instanceMatrices[i].m, 64);
                    // The previous matrix is the current one too, so a moved instance carries no
                    // motion of its own in this record.
                    std::memcpy(instance.previous, item.instanceMatrices[i].m, 64);
                    if (item.instanceTints != nullptr)
                    {
                        instance.tint[0] = item.instanceTints[i].r;
                        instance.tint[1] = item.instanceTints[i].g;
                        instance.tint[2] = item.instanceTints[i].b;
                        instance.tint[3] = item.instanceTints[i].a;
                    }
                    else
                    {
                        instance.tint[0] = item.tint.x;
                        instance.tint[1] = item.tint.y;
                        instance.tint[2] = item.tint.z;
                        instance.tint[3] = item.tint.w;
                    }
                    std::memcpy(base + static_cast<usize>(i) * 144u, &instance, sizeof(instance));
                }
                record->instanceBuffer->Unmap();
                // Noted only after a successful map; otherwise the upload is tried again when this
                // copy's turn returns.
                record->versions[e] = item.instanceVersion;
                record->uploaded[e] = n;
            }
        }
        record->animated = item.palette != nullptr && item.clipCount * item.poseCount != 0 && item.boneCount != 0;
        if (!record->animated)
            return;
        // Offsets are sized by instanceCount, not by n, because UploadMultimeshOffsets writes real
        // instances only.
        if (record->offsetsBuffer != nullptr && record->offsetsCapacity >= item.instanceCount)
            return;
        DropBuffer(record->offsetsBuffer);
        DropBuffer(record->pickOffsetsBuffer);
        // Stays 0 if creation fails, which makes UploadMultimeshOffsets skip the item.
        record->offsetsCapacity = 0;
        // Uses the full number of frames in flight, without the limit of the instance copies, to
        // match the copy index in UploadMultimeshOffsets. 100 instances and 3 frames need 4800
        // bytes.
        u64 bytes = static_cast<u64>(item.instanceCount) * m_framesInFlight * 16u;
        const u32 usage = rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex;
        if (bytes == 0 ||
            !CreateBuffer("mesh.multimesh.offsets", bytes, usage, rhi::MemoryUsage::CpuToGpu, record->offsetsBuffer) ||
            !CreateBuffer("mesh.multimesh.pick-offsets", bytes, usage, rhi::MemoryUsage::CpuToGpu, record->pickOffsetsBuffer))
        {
            // If either buffer fails both go, so that the two exist as a pair.
            DropBuffer(record->offsetsBuffer);
            DropBuffer(record->pickOffsetsBuffer);
            return;
        }
        record->offsetsCapacity = item.instanceCount;
    }

    // Writes, for each animated instance, where its pose starts in the bone data. It must follow
    // PrepareMultimeshes and the filling of m_boneRanges for the frame; an item lacking its
    // record, offsets or range is passed over.
    void MeshRenderer::UploadMultimeshOffsets(core::Span<RenderItem* const> items)
    {
        u32 copy = m_frameIndex % m_framesInFlight;
        for (RenderItem* raw : items)
        {
            if (raw == nullptr || raw->rendererId != Id() || raw->flagC == 0)
                continue;
            const auto& item = *static_cast<const InstancedRenderItem*>(raw);
            // The same test that sets record->animated, so items without offset buffers of their
            // own drop out here.
            if (item.palette == nullptr || item.clipCount * item.poseCount == 0 || item.boneCount == 0)
                continue;
            MultimeshRecord* record = m_multimeshes.Find(item.instanceSetId);
            const BoneRange* range = m_boneRanges.Find(reinterpret_cast<uintptr_t>(item.palette));
            if (record == nullptr || record->offsetsBuffer == nullptr || record->offsetsCapacity == 0 || range == nullptr)
                continue;
            u32 capacity = record->offsetsCapacity;
            u8* offsets = static_cast<u8*>(record->offsetsBuffer->Map());
            u8* pick = record->pickOffsetsBuffer != nullptr ? static_cast<u8*>(record->pickOffsetsBuffer->Map()) : nullptr;
            for (u32 i = 0; offsets != nullptr && i < item.instanceCount && i < capacity; ++i)
            {
                // Turns a pose number into a bone offset: pose 25 with 60 bones starts at 1500.
                u32 w = PoseOf(item, i) * item.boneCount;
                // With copy 1, a capacity of 100 and instance 5, the record lies at byte 1680.
                usize at = (static_cast<usize>(copy) * capacity + i) * 16u;
                // Both bases get the same w, since the pose of an instance doesn't change between
                // the two frames' ranges.
                const u32 record4[4] = {i, range->current + w, range->previous + w, 0};
                std::memcpy(offsets + at, record4, 16);
                if (pick != nullptr)
                {
                    // The pick record leaves out the previous base.
                    const u32 pick4[4] = {i, range->current + w, 0, 0};
                    std::memcpy(pick + at, pick4, 16);
                }
            }
            if (offsets != nullptr)
                record->offsetsBuffer->Unmap();
            if (pick != nullptr)
                record->pickOffsetsBuffer->Unmap();
            // Byte offset of this frame's copy, equal to the position of instance 0 above. With a
            // capacity of 100 and copy 1 it is 1600.
            record->offsetsBase = capacity * copy * 16u;
        }
    }
} // namespace render
