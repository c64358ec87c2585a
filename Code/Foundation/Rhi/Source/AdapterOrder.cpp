/*
 * Sorts adapters in place, discrete first and CPU last, by insertion sort over a numeric rank
 * where lower is better.
 */
#include "Rhi/AdapterOrder.h"

namespace rhi
{
    u32 AdapterTypeRank(AdapterType type)
    {
        switch (type)
        {
        case AdapterType::Discrete:
            return 0;
        case AdapterType::Integrated:
            return 1;
        case AdapterType::Other:
            return 2;
        case AdapterType::Cpu:
            return 3;
        }
        return 4;
    }

    void SortAdaptersByType(core::Array<Adapter*>& adapters)
    {
        usize count = adapters.Size();
        if (count < 2)
            return;
        for (usize i = 1; i < count; ++i)
        {
            Adapter* moving = adapters[i];
            u32 key = AdapterTypeRank(moving->info().type);
            usize j = i;
            // The strict comparison never moves an adapter past one of equal rank: ranks 1, 0, 1
            // become 0, 1, 1 with both 1s in their earlier order.
            while (j > 0 && AdapterTypeRank(adapters[j - 1]->info().type) > key)
            {
                adapters[j] = adapters[j - 1];
                --j;
            }
            adapters[j] = moving;
        }
    }

} // namespace rhi
