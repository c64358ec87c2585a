#pragma once
// The state one profiler overlay's widgets share: the profile data they show, the chosen frames,
// the chosen scope and the chosen time range. Changes reach every registered listener at once.

#include "Core/Containers/Array.h"
#include "Core/RefCounted.h"

namespace core
{
    class ProfileSource;
}

namespace profiler
{
    class ProfilerListener;

    // Frames first..last, both included; none 1 when no frame is chosen (then first = last = 0).
    struct FrameRange
    {
        u64 first = 0;
        u64 last = 0;
        u8 none = 1;
    };

    // A chosen scope, compared field by field; set 0 means nothing chosen (id and gpu 0 too).
    struct ChosenScope
    {
        u32 scopeId = 0;
        u8 gpu = 0;
        u8 set = 0;
    };

    // A chosen span in profiler ticks, start < end while set is 1; all zero when not set.
    struct TimeRange
    {
        u64 start = 0;
        u64 end = 0;
        u8 set = 0;
    };

    // The shared selection of one overlay. Holds no profile data; the source is not owned.
    class ProfilerViewModel : public core::RefCounted
    {
    public:
        // The listener list uses the allocator the model was made with (MakeRef), else the default.
        ProfilerViewModel();
        explicit ProfilerViewModel(core::Allocator* allocator);
        // Frees the listener list without calling any listener.
        ~ProfilerViewModel() override;
        ProfilerViewModel(const ProfilerViewModel&) = delete;
        ProfilerViewModel& operator=(const ProfilerViewModel&) = delete;

        // Resets frames, scope and time range, then notifies data, frame range and selection
        // (always, even for the same source). Null is accepted.
        void SetSource(core::ProfileSource* source);
        core::ProfileSource* Source() const { return m_source; }

        // Stores the range (a none range as {0, 0, 1}) and clears the time range; notifies only
        // on a change, the selection too when a time range was set.
        void SetFrameRange(const FrameRange& range);
        FrameRange GetFrameRange() const { return m_frameRange; }

        void SetChosenScope(u32 scopeId, u8 gpu);
        void ClearChosenScope();
        // Stores the key (set 0 counts as nothing chosen); notifies selection on a change.
        void SetChosenScopeKey(const ChosenScope& key);
        ChosenScope GetChosenScope() const { return m_chosenScope; }
        // The key is set and names that scope.
        static bool IsChosen(const ChosenScope& key, u32 scopeId, u8 gpu);

        // The span between a and b in either order (equal ends clear it); notifies on a change.
        void SetTimeRange(u64 a, u64 b);
        void ClearTimeRange() { SetTimeRange(0, 0); }
        TimeRange GetTimeRange() const { return m_timeRange; }

        // Appends (no duplicate check); the listener is not owned.
        void AddListener(ProfilerListener* listener);
        // Removes the first entry equal to it, keeping the order of the rest.
        void RemoveListener(ProfilerListener* listener);
        usize ListenerCount() const { return m_listeners.Size(); }

    private:
        void NotifyDataChanged();
        void NotifyFrameRangeChanged();
        void NotifySelectionChanged();

        core::ProfileSource* m_source = nullptr;
        FrameRange m_frameRange;
        ChosenScope m_chosenScope;
        TimeRange m_timeRange;
        core::Array<ProfilerListener*> m_listeners;
    };
} // namespace profiler
