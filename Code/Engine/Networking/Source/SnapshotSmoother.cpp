// The client's smoother: each history a ring of received samples, interpolated at a render time
// behind the server's clock.

#include "Networking/Replicator.h"

#include "Core/Math/Math.h"
#include "Scene/Scene.h"
#include "SnapshotBytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace net
{
    using namespace snapshot;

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

        // Types are told apart by the address of their type info. Integers and bools match none of
        // the tests and get kKeep, so they step from one sample's value to the next instead of
        // blending.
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

        // Copied bytewise because fields are packed in a record with no padding: after a bool at
        // offset 0, a float starts at offset 1, where a typed store would be misaligned.
        template <class T>
        void StoreAs(u8* p, const T& value)
        {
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
                // The difference is taken in f64 and only t comes from f32, so large doubles keep
                // their precision. At t = 0 the result is exactly a's value.
                const f64 x = LoadValue<f64>(a);
                StoreAs(out, (LoadValue<f64>(b) - x) * static_cast<f64>(t) + x);
                return;
            }
            case kFloat2:
            case kFloat3:
            case kFloat4:
            {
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
            // This is the kKeep case. It writes size bytes, and Sample passes a buffer of 16, so
            // no field held this way may be larger than that.
            default: std::memcpy(out, a, size); return;
            }
        }

        // A value of the replicable type from its bytes.
        core::Variant ValueOf(const core::TypeInfo* type, const u8* p)
        {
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
            // A type not listed gives an empty Variant. History still appends it, which keeps a
            // sample's values in step with the layout's slots.
            return core::Variant();
        }

        // The time of a history's ring slot.
        f64 TimeIn(const u8* ring, u32 slot, u32 slotBytes)
        {
            // A ring slot starts with its 8-byte time and the record follows. The slot is a
            // position in the ring, already wrapped, not a count from the oldest sample.
            f64 time;
            std::memcpy(&time, ring + static_cast<usize>(slot) * slotBytes, sizeof(time));
            return time;
        }

        // True when the field can be read and written through its address. The others must go
        // through Get and Set, as StoreFields and Sample do.
        bool IsDirectField(const core::PropertyInfo& field)
        {
            return field.Address != nullptr && (field.flags & core::kPropertyStoredInOwner) == 0;
        }
    } // namespace

    // Gives the index of the type's layout, building it on first use. Layouts are only appended,
    // so the index kept in a history stays valid, but a reference to a layout may not outlive the
    // next call that adds one.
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
            // Offsets are running sums of the field sizes. Fields of types f32, Float3 and bool
            // get offsets 0, 4 and 16, and the record is then 17 bytes.
            layout.slots.PushBack(FieldSlot{field, offset, SlotKindOf(field->type), IsDirectField(*field)});
            offset += field->type->size;
        }
        layout.recordBytes = offset;
        // Lets Record copy the component in one piece. This holds only while the component's own
        // bytes match the packed offsets computed above, since Sample reads the record back field
        // by field.
        layout.wholeRecord = type == core::TypeInfoOf<NetworkedTransform>() && TransformBlockIsItsBytes();
        m_layouts.PushBack(std::move(layout));
        return m_lastLayout = m_layouts.Size() - 1;
    }

    namespace
    {
        // Ids below this are always kept in the dense table; past it the table may reach a few
        // times the histories held.
        constexpr u32 kDenseIdFloor = 4096;
        // The limit on the table's reach: 500 histories would give 2000, so the floor of 4096
        // applies, while 2000 histories allow 8000 ids past the base.
        constexpr u32 kDenseIdsPerHistory = 4;
        constexpr u32 kDenseFill = 2;
    } // namespace

    // Tries to bring the id into the dense table, by growing it or by sliding it on. False means
    // the id is still outside, and Add then keeps its histories under the hash map.
    bool SnapshotSmoother::CoverId(u32 netId)
    {
        // The table slides only towards higher ids, so an id below its base is left to the hash
        // map until Clear puts the base back to 0.
        if (netId < m_denseBase)
            return false;
        const u32 at = static_cast<u32>(DenseAt(netId));
        const usize limit = m_held * kDenseIdsPerHistory > kDenseIdFloor ? m_held * kDenseIdsPerHistory : kDenseIdFloor;
        if (at >= limit)
            return SlideDense(at);
        // Doubling spreads the cost of moving the slots over many new ids. If that is still too
        // short, the table reaches just past the id: an empty table asked for offset 10 gets 11
        // slots.
        usize size = m_byDenseId.Size() * 2;
        if (size <= at)
            size = static_cast<usize>(at) + 1;
        if (size > limit)
            size = limit;
        // Past the floor the table grows only while the histories would fill half of it: ids that
        // keep rising under spawns and despawns slide it on instead, so the table follows what is
        // held, not the ids seen.
        if (size > kDenseIdFloor && m_held * kDenseFill < size)
            return SlideDense(at);
        // With 4096 slots and offset 4100 the wanted size is 8192. At 3000 histories held, 6000 is
        // below it and the check above has slid the table. At 4096 held, 8192 is not below it and
        // the table grows here.
        const usize old = m_byDenseId.Size();
        m_byDenseId.Resize(size);
        m_work += old;
        if (m_byDenseId.Size() != size)
        {
            // The growth failed, so the old size is restored and the id goes to the hash map
            // instead.
            m_byDenseId.Resize(old);
            return false;
        }
        // Needed after each growth: lookups ask the table alone for ids in its range, so a history
        // still listed in the hash map for such an id would no longer be found.
        AdoptSparse(old, size);
        return true;
    }

    // Moves the table's window up by the shift DenseSlide gives, without changing its size. With
    // 4096 slots and a shift of 1024, slots 0 to 1023 go to the hash map, the other 3072 move to
    // the front, and the last 1024 are emptied for new ids. A shift of 0 changes nothing but the
    // count of misses.
    bool SnapshotSmoother::SlideDense(u32 at)
    {
        const usize size = m_byDenseId.Size();
        const usize shift = DenseSlide(size, at, ++m_lookedPastDense);
        if (shift == 0)
            return false;
        const usize kept = shift < size ? size - shift : 0;
        // The first histories of the ids left behind go to the hash map with their chains.
        for (usize i = 0; i < size - kept; ++i)
        {
            ++m_work;
            Samples& first = m_byDenseId[i];
            if (first.layout == kNoLayout)
                continue;
            // Taking a new history may move m_histories, but first lies in the dense table, so the
            // reference stays good.
            const u32 index = NewHistory();
            m_histories[index] = std::move(first);
            first = Samples();
            // The key uses the base from before the slide, so this loop must run before
            // m_denseBase is raised. The map and the chains hold index + 1, because 0 stands for
            // no history.
            if (m_firstBySparseId.InsertOrAssign(m_denseBase + static_cast<u32>(i), index + 1) == nullptr)
            {
                // The map could not take the id, so all its histories are dropped. The link is
                // read first because Release clears it, and the rest of the chain could not be
                // reached afterwards.
                const u32 next = m_histories[index].next;
                Release(m_histories[index]);
                m_freeHistories.PushBack(index);
                --m_held;
                FreeChain(next);
            }
        }
        Samples* table = m_byDenseId.Data();
        // The ranges may overlap, which std::move allows here because the destination starts
        // before the source. When the shift passes the whole table, kept is 0 and nothing is
        // moved.
        std::move(table + (size - kept), table + size, table);
        for (usize i = kept; i < size; ++i)
            table[i] = Samples();
        m_work += size;
        m_lookedPastDense = 0;
        m_denseBase += static_cast<u32>(shift);
        // Runs after the base is raised, since AdoptSparse places ids by the new base. Only the
        // emptied slots from kept on can take histories from the hash map.
        AdoptSparse(kept, size);
        // Here at still counts from the old base. A slide may stop short of the id, so the result
        // tells whether it is now covered.
        return at - shift < size;
    }

    // Takes the first history of each hashed id whose table slot lies in [from, to) into that
    // slot. Further histories of the id stay in m_histories, still reached through the link that
    // moves along. The target slots must be empty, as they are overwritten. The number held does
    // not change.
    void SnapshotSmoother::AdoptSparse(usize from, usize to)
    {
        if (m_firstBySparseId.IsEmpty())
            return;
        core::Array<u32> moved;
        for (const auto& entry : m_firstBySparseId)
        {
            ++m_work;
            const usize at = DenseAt(entry.key);
            if (at < from || at >= to)
                continue;
            Samples& first = m_histories[entry.value - 1];
            m_byDenseId[at] = std::move(first);
            // The emptied slot goes on the free list, so it must not keep the layout or the chain
            // link of the history that left it.
            StartHistory(first, 0, kNoLayout);
            first.next = 0;
            m_freeHistories.PushBack(entry.value - 1);
            moved.PushBack(entry.key);
        }
        // The ids are erased only after the loop, as erasing from the map while walking it could
        // upset the iteration.
        for (u32 id : moved)
            m_firstBySparseId.Erase(id);
    }

    // Looks up one component's history of an id. An empty first slot in the table means the id has
    // none at all, since further ones are chained behind it. The pointer is good only until
    // histories are next added, moved or forgotten.
    CORE_FORCEINLINE SnapshotSmoother::Samples* SnapshotSmoother::Find(u32 netId, u32 key) const
    {
        u32 at = 0;
        ++m_work;
        if (DenseAt(netId) < m_byDenseId.Size())
        {
            Samples& first = m_byDenseId[DenseAt(netId)];
            if (first.layout == kNoLayout)
                return nullptr;
            if (first.key == key)
                return &first;
            at = first.next;
        }
        else if (const u32* first = m_firstBySparseId.Find(netId))
            at = *first;
        while (at != 0)
        {
            ++m_work;
            Samples& history = m_histories[at - 1];
            if (history.key == key)
                return &history;
            at = history.next;
        }
        return nullptr;
    }

    bool SnapshotSmoother::HasHistory(u32 netId) const
    {
        if (DenseAt(netId) < m_byDenseId.Size())
            return m_byDenseId[DenseAt(netId)].layout != kNoLayout;
        return m_firstBySparseId.Find(netId) != nullptr;
    }

    // Leaves next and the ring's block alone, so callers set the link themselves. The capacity is
    // worked out again from the ring's bytes: 640 bytes hold 16 slots of 40 but 10 of 64. It need
    // not be a power of two, which is why ring positions wrap by subtraction and not by a mask.
    void SnapshotSmoother::StartHistory(Samples& history, u32 key, u32 layout) const
    {
        history.key = key;
        history.layout = layout;
        history.head = 0;
        history.count = 0;
        // The ring's block stays from the history that had the slot before.
        history.capacity = layout < m_layouts.Size()
                               ? static_cast<u32>(history.ring.Size() / SlotBytes(m_layouts[layout].recordBytes))
                               : 0;
    }

    void SnapshotSmoother::Release(Samples& history) const
    {
        // A gone id's samples go with it: a slot no live id holds keeps no ring, so under spawns
        // and despawns the rings held follow the ids alive, not every slot an id ever took.
        StartHistory(history, 0, kNoLayout);
        history.next = 0;
        history.ring = core::Array<u8>();
    }

    usize SnapshotSmoother::RingsHeld() const
    {
        usize rings = 0;
        for (const Samples& history : m_byDenseId)
            rings += history.ring.Capacity() != 0 ? 1 : 0;
        for (const Samples& history : m_histories)
            rings += history.ring.Capacity() != 0 ? 1 : 0;
        return rings;
    }

    // Hands out an index, not a pointer, because growing m_histories may move its elements. The
    // caller must start the history and link it, or put the index back on the free list.
    u32 SnapshotSmoother::NewHistory()
    {
        if (!m_freeHistories.IsEmpty())
        {
            const u32 index = m_freeHistories.Back();
            m_freeHistories.PopBack();
            return index;
        }
        m_histories.EmplaceBack();
        return static_cast<u32>(m_histories.Size() - 1);
    }

    // Call only when Find gave null for this id and key, as a duplicate is not looked for. Returns
    // null when the hash map cannot take the id, and then nothing counts as held.
    SnapshotSmoother::Samples* SnapshotSmoother::Add(u32 netId, u32 key, u32 layout)
    {
        if (DenseAt(netId) < m_byDenseId.Size() || CoverId(netId))
        {
            Samples& first = m_byDenseId[DenseAt(netId)];
            if (first.layout == kNoLayout)
            {
                StartHistory(first, key, layout);
                first.next = 0;
                ++m_held;
                return &first;
            }
            // A further history goes after the first.
            const u32 index = NewHistory();
            Samples& history = m_histories[index];
            StartHistory(history, key, layout);
            history.next = first.next;
            // The new history goes in right behind the first, so the first can stay in its table
            // slot: a chain of A, B becomes A, new, B.
            first.next = index + 1;
            ++m_held;
            return &history;
        }
        const u32 index = NewHistory();
        Samples& history = m_histories[index];
        StartHistory(history, key, layout);
        // Outside the table the new history becomes the head of the chain instead. The old head is
        // read before InsertOrAssign replaces it.
        const u32* first = m_firstBySparseId.Find(netId);
        history.next = first != nullptr ? *first : 0;
        if (m_firstBySparseId.InsertOrAssign(netId, index + 1) == nullptr)
        {
            m_freeHistories.PushBack(index);
            return nullptr;
        }
        ++m_held;
        return &history;
    }

    // Changes nothing and only asks for memory early. The far id's slot is asked for now, so that
    // it is at hand when the same id comes back as the near one and the slot is read to find its
    // ring.
    void SnapshotSmoother::Prefetch(u32 farId, u32 nearId) const
    {
        const usize dense = m_byDenseId.Size();
        if (DenseAt(farId) < dense)
            __builtin_prefetch(m_byDenseId.Data() + DenseAt(farId));
        if (DenseAt(nearId) >= dense)
            return;
        const Samples& history = m_byDenseId[DenseAt(nearId)];
        if (history.capacity == 0 || history.layout >= m_layouts.Size())
            return;
        const u32 slotBytes = SlotBytes(m_layouts[history.layout].recordBytes);
        // The sample that becomes the oldest when the oldest falls out, and the slot written
        // (both of its lines: a slot may straddle two).
        u32 second = history.head + 1;
        if (second >= history.capacity)
            second -= history.capacity;
        // With a capacity of 8, head 6 and count 5, the next sample goes to 11 - 8 = 3, and the
        // second oldest is at 7.
        u32 next = history.head + history.count;
        if (next >= history.capacity)
            next -= history.capacity;
        const u8* written = history.ring.Data() + static_cast<usize>(next) * slotBytes;
        __builtin_prefetch(history.ring.Data() + static_cast<usize>(second) * slotBytes);
        __builtin_prefetch(written, 1);
        __builtin_prefetch(written + slotBytes - 1, 1);
    }

    // Takes a link, an index + 1, and frees every history from there on. The next link must be
    // read before Release sets it to 0.
    void SnapshotSmoother::FreeChain(u32 at)
    {
        while (at != 0)
        {
            ++m_work;
            Samples& history = m_histories[at - 1];
            const u32 next = history.next;
            Release(history);
            m_freeHistories.PushBack(at - 1);
            --m_held;
            at = next;
        }
    }

    // Drops the id's histories for all components, and does nothing for an id without any. A first
    // history in the table is not put on the free list, because its slot belongs to the id's place
    // in the table.
    void SnapshotSmoother::Forget(u32 netId)
    {
        ++m_work;
        if (DenseAt(netId) < m_byDenseId.Size())
        {
            Samples& first = m_byDenseId[DenseAt(netId)];
            if (first.layout == kNoLayout)
                return;
            const u32 next = first.next;
            Release(first);
            --m_held;
            FreeChain(next);
            return;
        }
        const u32* first = m_firstBySparseId.Find(netId);
        if (first == nullptr)
            return;
        // Copied out before the erase, which ends the life of the map's entry that first points
        // to.
        const u32 at = *first;
        m_firstBySparseId.Erase(netId);
        FreeChain(at);
    }

    // The layouts stay: they describe component types, not ids, and serve the next histories as
    // they are.
    void SnapshotSmoother::Clear()
    {
        m_byDenseId.Clear();
        m_denseBase = 0;
        m_lookedPastDense = 0;
        m_histories.Clear();
        m_freeHistories.Clear();
        m_firstBySparseId.Clear();
        m_held = 0;
    }

    // Appends one sample, in order: find or add the history, drop what left the window, grow the
    // ring if it is full, then write. Times for one history must come in rising order, because
    // Sample's search depends on it.
    void SnapshotSmoother::Record(u32 netId, u32 key, f64 timeMs, core::ObjectRef component)
    {
        static_assert(sizeof(Samples) == 64, "a history is one cache line");
        if (component.IsNull() || component.Type() == nullptr)
            return;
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
        // Taken only now, since LayoutOf above may add a layout and move the array.
        const Layout& layout = m_layouts[layoutIndex];
        const u32 slotBytes = SlotBytes(layout.recordBytes);
        if (history->layout != layoutIndex)
        {
            // The key now holds another component type. The old records have other sizes and
            // offsets, so they are dropped, while the ring's memory is used again.
            history->layout = layoutIndex;
            history->head = 0;
            history->count = 0;
            history->capacity = static_cast<u32>(history->ring.Size() / slotBytes);
        }
        // The samples that fall out of the window once this one is in (never below two). Only
        // samples older than the newest can go. The oldest time is kept beside the head, so the
        // ring is read only for the sample that becomes the oldest.
        const f64 cutoff = timeMs - windowMs;
        // With a window of 200 ms and samples at 700, 800 and 900, a new one at 1000 drops only
        // 700. After a long gap, samples at 100 and 150 with a new one at 1000 leave 150 and 1000,
        // so there is still a pair to blend between.
        while (history->count + 1 > 2 && history->oldestMs < cutoff)
        {
            if (++history->head == history->capacity)
                history->head = 0;
            --history->count;
            history->oldestMs = TimeIn(history->ring.Data(), history->head, slotBytes);
            ++m_work;
        }
        if (history->count == history->capacity)
        {
            // A full ring doubles, its samples laid out again from the oldest.
            const u32 capacity = history->capacity < 2 ? 4 : history->capacity * 2;
            // Built aside, so that if the memory cannot be had the new sample is lost but the old
            // ring stays whole. A history without a ring also comes here, as its count and
            // capacity are both 0, and gets 4 slots.
            core::Array<u8> ring;
            ring.Resize(static_cast<usize>(capacity) * slotBytes);
            if (ring.Size() != static_cast<usize>(capacity) * slotBytes)
                return;
            // A wrapped ring takes two copies. With capacity 4, head 3 and count 4, the tail is 1:
            // slot 3 goes to 0, then slots 0 to 2 go to 1 to 3.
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
            m_work += history->count;
        }
        u32 slot = history->head + history->count;
        if (slot >= history->capacity)
            slot -= history->capacity;
        if (history->count++ == 0)
            history->oldestMs = timeMs;
        ++m_work;
        u8* at = history->ring.Data() + static_cast<usize>(slot) * slotBytes;
        std::memcpy(at, &timeMs, sizeof(timeMs));
        u8* out = at + 8;
        if (layout.wholeRecord)
            std::memcpy(out, component.object, kTransformBlockBytes);
        else
            StoreFields(layout, component, out);
    }

    // Writes the fields at their packed offsets, from their address where there is one and
    // otherwise through Get.
    void SnapshotSmoother::StoreFields(const Layout& layout, core::ObjectRef component, u8* out)
    {
        for (const FieldSlot& field : layout.slots)
        {
            const u32 size = field.field->type->size;
            u8* to = out + field.offset;
            if (field.direct)
            {
                if (const void* p = field.field->Address(component))
                {
                    CopyValueBytes(to, p, size);
                    continue;
                }
            }
            // Ring slots are reused, so the field is zeroed first. One with no getter, or whose
            // getter gives another type, is then stored as zeros and not as an older sample's
            // bytes.
            std::memset(to, 0, size);
            if (field.field->Get == nullptr)
                continue;
            core::Variant value;
            field.field->Get(value, component);
            if (value.Type() == field.field->type)
                std::memcpy(to, value.Data(), size);
        }
    }

    // Unpacks the samples, oldest first, into one array that all calls share. The result is
    // overwritten by the next call, whatever its id, so copy what must last.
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

    // Writes the component's fields as they were at renderMs. False means nothing was written: no
    // history, no samples, or a component of another type than the one recorded.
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
        auto slotOf = [&](u32 i) {
            u32 slot = history->head + i;
            return slot >= history->capacity ? slot - history->capacity : slot;
        };
        // Finds the first sample not before renderMs. With samples at 100, 150 and 200, a render
        // time of 160 gives the pair 150 and 200 with t = 10 / 50 = 0.2. A time of 50 holds the
        // oldest and 300 the newest, as nothing is extrapolated.
        u32 i = 0;
        while (i < count && !(TimeIn(history->ring.Data(), slotOf(i), slotBytes) >= renderMs))
            ++i;
        u32 a;
        u32 b;
        f32 t = 0.0f;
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
            // A span close to zero would make the division blow up, so the earlier sample is used
            // as it is.
            t = span > 1e-9 ? static_cast<f32>((renderMs - ta) / span) : 0.0f;
        }
        const u8* from = history->ring.Data() + static_cast<usize>(slotOf(a)) * slotBytes + 8;
        const u8* to = history->ring.Data() + static_cast<usize>(slotOf(b)) * slotBytes + 8;
        for (const FieldSlot& slot : layout.slots)
        {
            const core::PropertyInfo* field = slot.field;
            // These fields keep the component's present value, even when they have an address that
            // could be written.
            if ((field->flags & core::kPropertyReadOnly) != 0 || field->Set == nullptr)
                continue;
            const u32 size = field->type->size;
            // Room for the largest interpolated kinds, Float4 and Quaternion, at four floats each.
            alignas(16) u8 value[16];
            InterpolateSlot(slot.kind, size, from + slot.offset, to + slot.offset, t, value);
            if (slot.direct)
            {
                if (void* p = field->Address(component))
                {
                    // Written straight to memory, so the field's Set does not run. It is called
                    // only for fields without a usable address.
                    std::memcpy(p, value, size);
                    continue;
                }
            }
            static_cast<void>(field->Set(component, ValueOf(field->type, value)));
        }
        return true;
    }

    // Goes over the networked entities and smooths every component of theirs that has samples.
    // Asking HasHistory first spares the walk through all systems for ids with none.
    void SnapshotSmoother::Apply(scene::Scene& scene, f64 renderMs) const
    {
        scene::ComponentStorage<NetworkComponent>* networked = NetworkStorage(scene);
        if (networked == nullptr || m_held == 0)
            return;
        core::Span<scene::SceneSystem* const> systems = scene.Systems();
        networked->ForEach([&](NetworkComponent& c, scene::EntityHandle entity) {
            if (c.id.value == 0 || !scene.IsActive(entity) || !HasHistory(c.id.value))
                return;
            for (scene::SceneSystem* system : systems)
            {
                scene::ComponentStorage<void>* storage = system->AsComponentStorage();
                if (storage == nullptr || !IsReflectedStorage(*storage))
                    continue;
                core::ObjectRef component = storage->GetComponent(entity);
                if (component.IsNull() || !IsSmoothableType(component.Type()))
                    continue;
                // The key must be made from the storage's name just as the replicator makes it
                // when recording, or the history is not found. A false result is fine: the
                // component keeps its values.
                static_cast<void>(Sample(c.id.value, ComponentNetKey(storage->Name()), renderMs, component));
            }
        });
    }

    core::Quaternion NlerpQuaternion(const core::Quaternion& a, const core::Quaternion& b, f32 t)
    {
        const f32 d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
        // A quaternion and its negative are the same rotation, so b is negated when it lies on the
        // far side, to turn the shorter way. For w = 1 towards w = -1, the blend then stays at 1
        // instead of passing through zero.
        const f32 s = d < 0.0f ? -1.0f : 1.0f;
        core::Quaternion r(core::Math::Lerp(a.x, s * b.x, t), core::Math::Lerp(a.y, s * b.y, t),
                           core::Math::Lerp(a.z, s * b.z, t), core::Math::Lerp(a.w, s * b.w, t));
        const f32 length = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
        // After the sign choice, two unit quaternions blend to a length of at least about 0.7 for
        // t in 0 to 1. Only inputs that are themselves near zero fail this test, and they are
        // returned without the division.
        if (length > 1e-6f)
            r = core::Quaternion(r.x / length, r.y / length, r.z / length, r.w / length);
        return r;
    }

    // The result has the type a holds. If b holds another type, a's value stands in for it and
    // nothing moves. InterpolateSlot does the same on raw bytes, so a change to the arithmetic
    // here belongs there too.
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
        // Bools, integers and empty values do not blend and stay at a for any t, which matches
        // kKeep.
        return a;
    }
} // namespace net
