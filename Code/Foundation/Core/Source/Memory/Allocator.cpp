#include "Core/Memory/Allocator.h"
#include "Core/Memory/GrowBlock.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace core
{
    void* HeapAllocator::Allocate(usize size, usize alignment)
    {
        if (size == 0)
            return nullptr;
        if (!CORE_CHECK(IsPowerOfTwo(alignment)))
        {
            // The hook let us go on: use the next power of two so the C runtime accepts it.
            usize fixed = 8;
            while (fixed < alignment && fixed != 0)
                fixed <<= 1;
            alignment = fixed == 0 ? 8 : fixed;
        }
        usize a = alignment < 8 ? 8 : alignment;
        usize rounded = (size + a - 1) & ~(a - 1);
        if (rounded < size)
            return nullptr;
        return std::aligned_alloc(a, rounded);
    }

    void HeapAllocator::Free(void* pointer)
    {
        std::free(pointer);
    }

    void* GrowBlock(Allocator* allocator, void* block, usize size, usize alignment)
    {
        // Reallocation keeps the alignment every block of the C heap has, not a wider one.
        if (allocator != DefaultAllocator() || block == nullptr || size == 0 || alignment > alignof(std::max_align_t))
            return nullptr;
        return std::realloc(block, size);
    }

    namespace
    {
        // Room for the heap allocator whose destructor never runs, so it outlives every other static.
        union DefaultHeap
        {
            HeapAllocator heap;
            constexpr DefaultHeap() : heap() {}
            ~DefaultHeap() {}
        };
        constinit DefaultHeap g_defaultHeap;
    } // namespace

    constinit Allocator* const detail::g_defaultAllocator = &g_defaultHeap.heap;

    MemoryTagRegistry::MemoryTagRegistry()
    {
        names[0] = "Default";
    }

    MemoryTagRegistry& MemoryTagRegistry::Get()
    {
        static MemoryTagRegistry* registry = new MemoryTagRegistry(); // never destroyed
        return *registry;
    }

    MemoryTag RegisterMemoryTag(const char* name)
    {
        MemoryTagRegistry& registry = MemoryTagRegistry::Get();
        u32 count = registry.count.load();
        u32 limit = count < MemoryTagRegistry::kMaxTags ? count : MemoryTagRegistry::kMaxTags;
        for (u32 i = 0; i < limit; ++i)
        {
            const char* existing = __atomic_load_n(&registry.names[i], __ATOMIC_ACQUIRE);
            if (existing != nullptr && std::strcmp(existing, name) == 0)
                return i;
        }
        u32 index = registry.count.fetch_add(1);
        if (index < MemoryTagRegistry::kMaxTags)
        {
            __atomic_store_n(&registry.names[index], name, __ATOMIC_RELEASE);
            return index;
        }
        CORE_ASSERT_MSG(false, "Memory tag registry full");
        return 0;
    }

    namespace
    {
        usize HeaderRoom(usize effectiveAlignment)
        {
            return (effectiveAlignment + 15) & ~(effectiveAlignment - 1);
        }
    } // namespace

    void* TaggedAllocator::Allocate(usize size, usize alignment)
    {
        usize a = alignment < 8 ? 8 : alignment;
        usize h = HeaderRoom(a);
        if (size + h < size)
            return nullptr;
        auto* block = static_cast<char*>(m_parent->Allocate(size + h, a));
        if (block == nullptr)
            return nullptr;
        char* result = block + h;
        u64 storedSize = size;
        std::memcpy(result - 16, &storedSize, sizeof(storedSize));
        std::memcpy(result - 8, &block, sizeof(block));

        MemoryTagRegistry& registry = MemoryTagRegistry::Get();
        u64 old = registry.currentBytes[m_tag].fetch_add(size);
        registry.liveAllocations[m_tag].fetch_add(1);
        registry.totalAllocations[m_tag].fetch_add(1);
        u64 high = old + size;
        u64 peak = registry.peakBytes[m_tag].load();
        while (peak < high && !registry.peakBytes[m_tag].compare_exchange_weak(peak, high))
        {
        }
        return result;
    }

    void TaggedAllocator::Free(void* pointer)
    {
        if (pointer == nullptr)
            return;
        auto* result = static_cast<char*>(pointer);
        u64 size;
        char* block;
        std::memcpy(&size, result - 16, sizeof(size));
        std::memcpy(&block, result - 8, sizeof(block));
        m_parent->Free(block);
        MemoryTagRegistry& registry = MemoryTagRegistry::Get();
        registry.currentBytes[m_tag].fetch_sub(size);
        registry.liveAllocations[m_tag].fetch_sub(1);
    }
} // namespace core
