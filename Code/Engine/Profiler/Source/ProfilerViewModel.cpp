/*
 * Holds the state that the profiler panels share (source, frame range, chosen scope and time
 * range) and tells registered listeners when it changes. The range and scope setters bring their
 * input to one canonical form, return early if nothing differs, and otherwise store first and then
 * notify synchronously. Listeners are kept as raw pointers, so each one must be removed before it
 * is destroyed.
 */
#include "ProfilerGui/ProfilerViewModel.h"

#include "ProfilerGui/ProfilerWidget.h"

namespace profiler
{
    ProfilerViewModel::ProfilerViewModel()
        : m_listeners(HasControlBlock() ? MemoryAllocator() : core::DefaultAllocator())
    {
    }

    ProfilerViewModel::ProfilerViewModel(core::Allocator* allocator) : m_listeners(allocator) {}

    ProfilerViewModel::~ProfilerViewModel() = default;

    // Each pass reads the list's length before every step, so a listener added meanwhile is called.
    void ProfilerViewModel::NotifyDataChanged()
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
            m_listeners[i]->OnDataChanged();
    }

    void ProfilerViewModel::NotifyFrameRangeChanged()
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
            m_listeners[i]->OnFrameRangeChanged();
    }

    void ProfilerViewModel::NotifySelectionChanged()
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
            m_listeners[i]->OnSelectionChanged();
    }

    void ProfilerViewModel::SetSource(core::ProfileSource* source)
    {
        // All three selections are reset before the first notification, so no listener sees the
        // new source beside an old range. There is no equality check: setting the same source
        // again still resets and notifies.
        m_source = source;
        m_frameRange = FrameRange{};
        m_chosenScope = ChosenScope{};
        m_timeRange = TimeRange{};
        NotifyDataChanged();
        NotifyFrameRangeChanged();
        NotifySelectionChanged();
    }

    void ProfilerViewModel::SetFrameRange(const FrameRange& range)
    {
        FrameRange next = range;
        // Every empty range becomes the same value, so two empty ranges with different first and
        // last compare equal below.
        if (next.none != 0)
            next = FrameRange{0, 0, 1};
        if (next.none == m_frameRange.none && next.first == m_frameRange.first && next.last == m_frameRange.last)
            return;
        const bool hadTimeRange = m_timeRange.set != 0;
        // A new frame range drops the time range. Both are stored before listeners run, and the
        // selection notice follows only if there was a time range to drop.
        m_timeRange = TimeRange{};
        m_frameRange = next;
        NotifyFrameRangeChanged();
        if (hadTimeRange)
            NotifySelectionChanged();
    }

    void ProfilerViewModel::SetChosenScope(u32 scopeId, u8 gpu) { SetChosenScopeKey(ChosenScope{scopeId, gpu, 1}); }

    void ProfilerViewModel::ClearChosenScope() { SetChosenScopeKey(ChosenScope{}); }

    void ProfilerViewModel::SetChosenScopeKey(const ChosenScope& key)
    {
        ChosenScope next = key;
        // An unset key is reduced to the default value, so clearing twice notifies at most once.
        if (next.set == 0)
            next = ChosenScope{};
        if (next.scopeId == m_chosenScope.scopeId && next.gpu == m_chosenScope.gpu && next.set == m_chosenScope.set)
            return;
        m_chosenScope = next;
        NotifySelectionChanged();
    }

    bool ProfilerViewModel::IsChosen(const ChosenScope& key, u32 scopeId, u8 gpu)
    {
        return key.set == 1 && key.scopeId == scopeId && key.gpu == gpu;
    }

    void ProfilerViewModel::SetTimeRange(u64 a, u64 b)
    {
        // The ends may come in either order: (50, 20) is stored as 20 to 50, while (20, 20) has no
        // length and clears the range.
        const u64 low = a < b ? a : b;
        const u64 high = a < b ? b : a;
        const TimeRange next = low < high ? TimeRange{low, high, 1} : TimeRange{};
        if (next.start == m_timeRange.start && next.end == m_timeRange.end && next.set == m_timeRange.set)
            return;
        m_timeRange = next;
        NotifySelectionChanged();
    }

    void ProfilerViewModel::AddListener(ProfilerListener* listener) { m_listeners.PushBack(listener); }

    void ProfilerViewModel::RemoveListener(ProfilerListener* listener)
    {
        for (usize i = 0; i < m_listeners.Size(); ++i)
        {
            if (m_listeners[i] == listener)
            {
                // Only the first match goes. AddListener does not check for duplicates, so a
                // listener added twice needs two removals.
                m_listeners.RemoveAt(i);
                return;
            }
        }
    }
} // namespace profiler
