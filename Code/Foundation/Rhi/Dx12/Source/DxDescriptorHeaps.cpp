/*
 * Creates D3D12 descriptor heaps and tracks which of their slots are taken, since a heap keeps no
 * such record itself. Both Init methods set the bookkeeping through Reset and then make the heap
 * through CreateHeap, so after Reset alone the slot arithmetic runs without a device. Single slots
 * are tracked with one flag byte each and a cursor, ranges with a top mark and a list of free
 * ranges below it. A handle is the heap's start plus index times increment, where the increment
 * depends on the heap type and the device. The single-slot pool takes no lock.
 */
#include "DxDescriptorHeaps.h"

namespace rhi::dx12
{
    namespace
    {
        // Holds a lock for one scope.
        class ScopedLock
        {
        public:
            explicit ScopedLock(core::Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
            ~ScopedLock() { m_mutex.Unlock(); }
            // A copy would unlock the same mutex a second time.
            ScopedLock(const ScopedLock&) = delete;
            ScopedLock& operator=(const ScopedLock&) = delete;

        private:
            core::Mutex& m_mutex;
        };

        // Passes the HRESULT out through `result` so that lastResult() can report it, because the
        // return value tells only Ok from Unknown. A null device gives E_POINTER without a call.
        ErrorCode CreateHeap(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, u32 capacity,
                             D3D12_DESCRIPTOR_HEAP_FLAGS flags, DxComPtr<ID3D12DescriptorHeap>& heap, HRESULT& result)
        {
            D3D12_DESCRIPTOR_HEAP_DESC desc{};
            desc.Type = type;
            desc.NumDescriptors = capacity;
            desc.Flags = flags;
            desc.NodeMask = 0;
            result = device == nullptr ? E_POINTER
                                       : device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, heap.PutVoid());
            if (FAILED(result) || !heap)
            {
                // A success code without a heap would read as success in lastResult(), so it
                // becomes E_FAIL.
                if (SUCCEEDED(result))
                    result = E_FAIL;
                heap.Reset();
                return ErrorCode::Unknown;
            }
            return ErrorCode::Ok;
        }
    } // namespace

    ErrorCode DxCpuDescriptorPool::Init(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, u32 capacity,
                                        D3D12_DESCRIPTOR_HEAP_FLAGS flags)
    {
        // Must come before the creation: it zeroes the start and increment that are filled in
        // below.
        Reset(capacity, 0, 0);
        if (CreateHeap(device, type, capacity, flags, m_heap, m_lastResult) != ErrorCode::Ok)
            return ErrorCode::Unknown;
        m_heap->GetCPUDescriptorHandleForHeapStart(&m_cpuStart);
        m_increment = device->GetDescriptorHandleIncrementSize(type);
        return ErrorCode::Ok;
    }

    void DxCpuDescriptorPool::Reset(u32 capacity, SIZE_T cpuStart, u32 increment)
    {
        m_heap.Reset();
        m_capacity = capacity;
        m_used = 0;
        m_cursor = 0;
        m_cpuStart.ptr = cpuStart;
        m_increment = increment;
        m_usedFlags.Clear();
        m_usedFlags.Resize(capacity, u8(0));
    }

    D3D12_CPU_DESCRIPTOR_HANDLE DxCpuDescriptorPool::Allocate()
    {
        // The search starts at the cursor and wraps. With capacity 4, cursor 3 and slot 3 taken,
        // slot 0 is tried next; if free it is returned and the cursor moves to 1.
        for (u32 i = 0; i < m_capacity; ++i)
        {
            u32 slot = (m_cursor + i) % m_capacity;
            if (m_usedFlags[slot] != 0)
                continue;
            m_usedFlags[slot] = 1;
            ++m_used;
            m_cursor = (slot + 1) % m_capacity;
            return D3D12_CPU_DESCRIPTOR_HANDLE{m_cpuStart.ptr + SIZE_T(slot) * m_increment};
        }
        return D3D12_CPU_DESCRIPTOR_HANDLE{0};
    }

    void DxCpuDescriptorPool::Free(D3D12_CPU_DESCRIPTOR_HANDLE handle)
    {
        // The subtraction below is unsigned, so a handle under the start would wrap to a huge
        // value, and a zero increment would divide by zero.
        if (handle.ptr < m_cpuStart.ptr || m_increment == 0)
            return;
        // With start 1000 and increment 32, handle 1064 is slot 2.
        SIZE_T index = (handle.ptr - m_cpuStart.ptr) / m_increment;
        if (index >= m_capacity)
            return;
        if (m_usedFlags[index] == 1)
        {
            m_usedFlags[index] = 0;
            --m_used;
        }
    }

    void DxCpuDescriptorPool::Release()
    {
        m_heap.Reset();
        m_usedFlags = core::Array<u8>();
        // With a capacity of zero Allocate skips its loop, modulo included, and returns the null
        // handle.
        m_capacity = 0;
        m_used = 0;
        m_cursor = 0;
    }

    ErrorCode DxDescriptorRangeAllocator::Init(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, u32 capacity,
                                               bool shaderVisible)
    {
        Reset(capacity);
        D3D12_DESCRIPTOR_HEAP_FLAGS flags =
            shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
        if (CreateHeap(device, type, capacity, flags, m_heap, m_lastResult) != ErrorCode::Ok)
            return ErrorCode::Unknown;
        m_heap->GetCPUDescriptorHandleForHeapStart(&m_cpuStart);
        // A CPU-only heap has no GPU handles, so m_gpuStart keeps the zero from Reset.
        if (shaderVisible)
            m_heap->GetGPUDescriptorHandleForHeapStart(&m_gpuStart);
        m_increment = device->GetDescriptorHandleIncrementSize(type);
        return ErrorCode::Ok;
    }

    void DxDescriptorRangeAllocator::Reset(u32 capacity)
    {
        ScopedLock lock(m_lock);
        m_heap.Reset();
        m_capacity = capacity;
        m_top = 0;
        m_cpuStart.ptr = 0;
        m_gpuStart.ptr = 0;
        m_increment = 0;
        m_freeList.Clear();
    }

    u32 DxDescriptorRangeAllocator::AllocateRange(u32 count)
    {
        if (count == 0)
            return kNoDescriptor;
        ScopedLock lock(m_lock);
        for (usize i = 0; i < m_freeList.Size(); ++i)
        {
            // The range is cut from the front of the entry: asking {10, 8} for 3 returns 10 and
            // leaves {13, 5}.
            FreeRangeEntry& entry = m_freeList[i];
            if (entry.count < count)
                continue;
            u32 start = entry.start;
            if (entry.count == count)
                m_freeList.RemoveAt(i);
            else
            {
                entry.start += count;
                entry.count -= count;
            }
            return start;
        }
        // Summed in 64 bits, because in 32 bits a top of 5 plus a count of 0xFFFFFFFF would wrap
        // to 4 and pass.
        if (u64(m_top) + count > m_capacity)
            return kNoDescriptor;
        u32 start = m_top;
        m_top += count;
        return start;
    }

    void DxDescriptorRangeAllocator::FreeRange(u32 start, u32 count)
    {
        if (count == 0)
            return;
        ScopedLock lock(m_lock);
        usize i = 0;
        // Listed ranges never touch each other, so one pass finds the neighbour on either side.
        // After a removal the next entry sits at i, hence no increment. With top 30 and free {4,
        // 4} and {12, 8}, returning {8, 4} grows to {4, 8}, then {4, 16}.
        while (i < m_freeList.Size())
        {
            FreeRangeEntry entry = m_freeList[i];
            if (entry.start + entry.count == start)
            {
                start = entry.start;
                count += entry.count;
                m_freeList.RemoveAt(i);
            }
            else if (start + count == entry.start)
            {
                count += entry.count;
                m_freeList.RemoveAt(i);
            }
            else
                ++i;
        }
        // Lowering the top in place of listing the range also keeps listed ranges from ever
        // touching the top.
        if (start + count == m_top)
            m_top = start;
        else
            m_freeList.PushBack(FreeRangeEntry{start, count});
    }

    // The index is used unchecked, so the caller has to rule out kNoDescriptor first.
    D3D12_CPU_DESCRIPTOR_HANDLE DxDescriptorRangeAllocator::CpuHandleAt(u32 index) const
    {
        return D3D12_CPU_DESCRIPTOR_HANDLE{m_cpuStart.ptr + SIZE_T(index) * m_increment};
    }

    D3D12_GPU_DESCRIPTOR_HANDLE DxDescriptorRangeAllocator::GpuHandleAt(u32 index) const
    {
        return D3D12_GPU_DESCRIPTOR_HANDLE{m_gpuStart.ptr + UINT64(index) * m_increment};
    }

    void DxDescriptorRangeAllocator::Release()
    {
        ScopedLock lock(m_lock);
        m_heap.Reset();
        m_freeList = core::Array<FreeRangeEntry>();
        m_top = 0;
    }

    u32 DxDescriptorRangeAllocator::Top()
    {
        ScopedLock lock(m_lock);
        return m_top;
    }

    core::Array<DxDescriptorRangeAllocator::FreeRangeEntry> DxDescriptorRangeAllocator::FreeList()
    {
        ScopedLock lock(m_lock);
        return m_freeList;
    }
} // namespace rhi::dx12
