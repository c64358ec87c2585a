/*
 * Keeps one lasting TypeInfo record per signature id and answers base-class questions over those
 * records. TypeInfoSlot passes an id to the process-wide table, which probes for it and either
 * refreshes the stored record or takes a new one from the block pool. The entry table may be
 * reallocated as it grows, but records never move, so returned pointers stay valid. Slot holds the
 * spin lock throughout; TakeRecord and Grow rely on it and take none themselves.
 */
#include "RTTI/SlotTable.h"

#include <cstring>

namespace core
{
    namespace detail
    {
        namespace
        {
            // Linear probe from id & (capacity - 1) to the entry with this id or the first free one.
            SlotEntry* Probe(SlotEntry* entries, u64 capacity, u64 id)
            {
                // Needs a power-of-two capacity and at least one free entry, or the search for a
                // missing id would never end. With capacity 8, ids 3 and 11 both start at index 3,
                // so the second to arrive goes to index 4.
                u64 mask = capacity - 1;
                u64 index = id & mask;
                while (entries[index].id != 0 && entries[index].id != id)
                    index = (index + 1) & mask;
                return &entries[index];
            }
        } // namespace

        u64 SlotTable::BlockCount() const
        {
            u64 count = 0;
            for (RecordBlock* block = m_pool; block != nullptr; block = block->next)
                ++count;
            return count;
        }

        TypeInfo* SlotTable::TakeRecord()
        {
            // Only the newest block, at the head of the list, can have room; the ones behind it
            // are full.
            if (m_pool->used == kRecordsPerBlock)
            {
                void* memory = m_allocator->Allocate(sizeof(RecordBlock), alignof(RecordBlock));
                // Records are handed out as stable pointers: there is no way to go on without one.
                if (memory == nullptr)
                    CORE_FATAL("type record pool block cannot be allocated");
                auto* block = new (memory) RecordBlock();
                block->next = m_pool;
                m_pool = block;
            }
            return &m_pool->records[m_pool->used++];
        }

        void SlotTable::Grow()
        {
            u64 capacity = m_capacity * 2;
            auto* entries =
                static_cast<SlotEntry*>(m_allocator->Allocate(capacity * sizeof(SlotEntry), alignof(SlotEntry)));
            // The new entry is already counted: a table that stayed this full would stop finding ids.
            if (entries == nullptr)
                CORE_FATAL("type slot table cannot grow");
            // Zeroed memory is an empty table, since id 0 means free.
            std::memset(static_cast<void*>(entries), 0, capacity * sizeof(SlotEntry));
            for (u64 i = 0; i < m_capacity; ++i)
            {
                // Each entry must be probed again because the mask has changed: id 11 starts at
                // index 3 with capacity 8 but at 11 with capacity 16. Only the entry is copied,
                // not the record it points to.
                if (m_entries[i].id != 0)
                    *Probe(entries, capacity, m_entries[i].id) = m_entries[i];
            }
            // The first table belongs to the caller and was not allocated here, so it must not be
            // freed.
            if (m_entries != m_firstTable)
                m_allocator->Free(m_entries);
            m_entries = entries;
            m_capacity = capacity;
        }

        TypeInfo* SlotTable::Slot(u64 signatureId, const TypeInfo& record)
        {
            m_lock.Lock();
            SlotEntry* entry = Probe(m_entries, m_capacity, signatureId);
            if (entry->id == signatureId)
            {
                TypeInfo* stored = entry->record;
                // For a known id only size and alignment are taken over; the other fields of the
                // stored record stay as they are.
                stored->size = record.size;
                stored->alignment = record.alignment;
                m_lock.Unlock();
                return stored;
            }
            TypeInfo* stored = TakeRecord();
            *stored = record;
            entry->id = signatureId;
            entry->record = stored;
            ++m_count;
            // Keeps the table at most half full, which keeps probes short and leaves them a free
            // entry to stop at. With 16384 entries, the 8193rd id doubles it. Grow may free the
            // table that entry points into, so entry must not be used afterwards.
            if (2 * m_count > m_capacity)
                Grow();
            m_lock.Unlock();
            return stored;
        }

        SlotTable& GlobalSlotTable()
        {
            // Static storage starts zeroed, which gives the cleared table the constructor expects
            // without an allocation.
            static SlotEntry firstTable[16384];
            static RecordBlock firstBlock;
            static SlotTable table(firstTable, 16384, &firstBlock, DefaultAllocator());
            return table;
        }
    } // namespace detail

    TypeInfo* TypeInfoSlot(u64 signatureId, const TypeInfo& record)
    {
        // An id of 0 would look like a free entry, so it is refused before it reaches the table.
        if (!CORE_CHECK_MSG(signatureId != 0, "signature ids are never 0"))
            return nullptr;
        return detail::GlobalSlotTable().Slot(signatureId, record);
    }

    bool IsA(const TypeInfo* type, const TypeInfo* target)
    {
        if (target == nullptr)
            return false;
        for (const TypeInfo* t = type; t != nullptr; t = t->base)
        {
            // Equal ids count as the same type even when the two records are at different
            // addresses. A type matches itself, and a null type matches nothing.
            if (t == target || t->id == target->id)
                return true;
        }
        return false;
    }

    u64& ReflectionEpoch()
    {
        // Returned by reference, so all callers share one value. Being local, it is set up
        // whenever it is first needed, even during static initialization.
        static u64 epoch = 0;
        return epoch;
    }
} // namespace core
