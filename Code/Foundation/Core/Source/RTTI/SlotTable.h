#pragma once
// The table behind TypeInfoSlot: open addressing keyed by signature id over a power-of-two
// capacity, and a pool of records in blocks that never move. The process-wide instance lives in
// TypeInfoImpl.cpp; tests make small ones over storage of their own.

#include "Core/Memory/Allocator.h"
#include "Core/RTTI/TypeInfoImpl.h"

namespace core::detail
{
    struct SlotEntry
    {
        u64 id; // 0 = free
        TypeInfo* record;
    };

    inline constexpr u64 kRecordsPerBlock = 4096;

    // A pool block: its records, then the footer {used, next}.
    struct RecordBlock
    {
        TypeInfo records[kRecordsPerBlock];
        u64 used = 0;
        RecordBlock* next = nullptr;
    };

    class SlotTable
    {
    public:
        // Starts on caller-owned storage (never freed by the table): a cleared table of
        // firstCapacity entries (a power of two) and an empty first pool block.
        SlotTable(SlotEntry* firstTable, u64 firstCapacity, RecordBlock* firstBlock, Allocator* allocator)
            : m_entries(firstTable), m_capacity(firstCapacity), m_firstTable(firstTable), m_pool(firstBlock),
              m_allocator(allocator)
        {
        }

        TypeInfo* Slot(u64 signatureId, const TypeInfo& record);

        u64 Capacity() const { return m_capacity; }
        u64 Count() const { return m_count; }
        SlotEntry* Entries() const { return m_entries; }
        u64 BlockCount() const;

    private:
        TypeInfo* TakeRecord();
        void Grow();

        SlotEntry* m_entries;
        u64 m_capacity;
        u64 m_count = 0;
        SlotEntry* m_firstTable;
        RecordBlock* m_pool;
        Allocator* m_allocator;
        SpinLock m_lock;
    };

    // The process-wide table.
    SlotTable& GlobalSlotTable();
} // namespace core::detail
