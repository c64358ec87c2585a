#pragma once
// The two ways descriptors are handed out of the device's heaps: single descriptors from a CPU-only
// pool (views, samplers), and contiguous ranges from a range allocator (bind groups, per-frame staging).

#include "Core/Containers/Array.h"
#include "Core/Threading/Thread.h"
#include "DxCom.h"
#include "Rhi/Types.h"

namespace rhi::dx12
{
    // The range allocator's failure value.
    inline constexpr u32 kNoDescriptor = 0xFFFFFFFFu;

    // Single descriptors of one CPU-only heap, reused round-robin. Used from one thread.
    class DxCpuDescriptorPool
    {
    public:
        // Makes the heap: Ok, or Unknown (no message) when it cannot be made.
        ErrorCode Init(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, u32 capacity, D3D12_DESCRIPTOR_HEAP_FLAGS flags);
        // Sets the bookkeeping for `capacity` descriptors from `cpuStart`, with no heap behind them.
        void Reset(u32 capacity, SIZE_T cpuStart, u32 increment);
        // A free descriptor, or the null handle (0) when every one is in use.
        D3D12_CPU_DESCRIPTOR_HANDLE Allocate();
        // Gives a descriptor back; handles outside the heap and free slots change nothing.
        void Free(D3D12_CPU_DESCRIPTOR_HANDLE handle);
        // Releases the heap and the bookkeeping.
        void Release();

        u32 capacity() const { return m_capacity; }
        u32 used() const { return m_used; }
        // The result of the last heap creation.
        HRESULT lastResult() const { return m_lastResult; }
        SIZE_T cpuStart() const { return m_cpuStart.ptr; }
        u32 increment() const { return m_increment; }

    private:
        DxComPtr<ID3D12DescriptorHeap> m_heap;
        D3D12_CPU_DESCRIPTOR_HANDLE m_cpuStart{};
        u32 m_increment = 0;
        u32 m_capacity = 0;
        u32 m_used = 0;
        u32 m_cursor = 0;
        core::Array<u8> m_usedFlags;
        HRESULT m_lastResult = S_OK;
    };

    // Contiguous descriptor ranges of one heap: first fit over returned ranges, else a bump pointer.
    // Every allocation and release takes the allocator's lock.
    class DxDescriptorRangeAllocator
    {
    public:
        // Makes the heap (shader-visible or CPU-only): Ok, or Unknown (no message).
        ErrorCode Init(ID3D12Device* device, D3D12_DESCRIPTOR_HEAP_TYPE type, u32 capacity, bool shaderVisible);
        // Sets the bookkeeping for `capacity` descriptors with no heap behind them.
        void Reset(u32 capacity);
        // The first descriptor of `count` new ones, or kNoDescriptor (also for a count of 0).
        u32 AllocateRange(u32 count);
        // Returns a range, merging it with its neighbours and into the bump region where it touches it.
        void FreeRange(u32 start, u32 count);
        D3D12_CPU_DESCRIPTOR_HANDLE CpuHandleAt(u32 index) const;
        // Meaningful for shader-visible heaps only.
        D3D12_GPU_DESCRIPTOR_HANDLE GpuHandleAt(u32 index) const;
        // Releases the heap and empties the free list.
        void Release();

        struct FreeRangeEntry
        {
            u32 start;
            u32 count;
        };

        ID3D12DescriptorHeap* heap() const { return m_heap.Get(); }
        // The result of the last heap creation.
        HRESULT lastResult() const { return m_lastResult; }
        u32 capacity() const { return m_capacity; }
        // Under the lock, for checks.
        u32 Top();
        core::Array<FreeRangeEntry> FreeList();

    private:
        DxComPtr<ID3D12DescriptorHeap> m_heap;
        D3D12_CPU_DESCRIPTOR_HANDLE m_cpuStart{};
        D3D12_GPU_DESCRIPTOR_HANDLE m_gpuStart{};
        u32 m_increment = 0;
        u32 m_capacity = 0;
        u32 m_top = 0;
        core::Array<FreeRangeEntry> m_freeList;
        HRESULT m_lastResult = S_OK;
        core::Mutex m_lock;
    };
} // namespace rhi::dx12
