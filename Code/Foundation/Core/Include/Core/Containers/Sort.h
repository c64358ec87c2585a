#pragma once
// Stable sorting of Arrays: equal elements keep their order. Short ranges are insertion-sorted;
// longer ones are insertion-sorted in runs of 32 and merged bottom-up through a scratch Array on
// the sorted Array's allocator.

#include "Core/Containers/Array.h"

#include <utility>

namespace core
{
    namespace detail
    {
        inline constexpr usize kStableSortRun = 32;

        // Sorts [first, last) of data by insertion: an element moves down while the one before it
        // goes after it.
        template <class T, class Less>
        void InsertionSortRange(T* data, usize first, usize last, Less& less)
        {
            for (usize i = first + 1; i < last; ++i)
            {
                if (!less(data[i], data[i - 1]))
                    continue;
                T value = std::move(data[i]);
                usize j = i;
                while (j > first && less(value, data[j - 1]))
                {
                    data[j] = std::move(data[j - 1]);
                    --j;
                }
                data[j] = std::move(value);
            }
        }
    } // namespace detail

    // Sorts elements [first, last) of the Array; less(a, b) says whether a goes before b.
    template <class T, class Less>
    void StableSort(Array<T>& array, usize first, usize last, Less less)
    {
        if (last > array.Size())
            last = array.Size();
        if (first >= last)
            return;
        T* data = array.Data();
        const usize count = last - first;
        if (count <= detail::kStableSortRun)
        {
            detail::InsertionSortRange(data, first, last, less);
            return;
        }
        for (usize run = first; run < last; run += detail::kStableSortRun)
        {
            const usize runEnd = run + detail::kStableSortRun < last ? run + detail::kStableSortRun : last;
            detail::InsertionSortRange(data, run, runEnd, less);
        }
        Array<T> scratch(array.GetAllocator());
        scratch.Reserve(count);
        for (usize width = detail::kStableSortRun; width < count; width *= 2)
        {
            scratch.Clear();
            for (usize left = 0; left < count; left += 2 * width)
            {
                const usize mid = left + width < count ? left + width : count;
                const usize right = left + 2 * width < count ? left + 2 * width : count;
                usize a = left;
                usize b = mid;
                // Taking from the left run on ties keeps equal elements in order.
                while (a < mid && b < right)
                {
                    if (less(data[first + b], data[first + a]))
                        scratch.EmplaceBack(data[first + b++]);
                    else
                        scratch.EmplaceBack(data[first + a++]);
                }
                while (a < mid)
                    scratch.EmplaceBack(data[first + a++]);
                while (b < right)
                    scratch.EmplaceBack(data[first + b++]);
            }
            for (usize i = 0; i < count; ++i)
                data[first + i] = std::move(scratch[i]);
        }
    }

    // Sorts the whole Array; less(a, b) says whether a goes before b.
    template <class T, class Less>
    void StableSort(Array<T>& array, Less less)
    {
        StableSort(array, 0, array.Size(), less);
    }
} // namespace core
