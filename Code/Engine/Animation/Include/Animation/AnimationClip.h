#pragma once
// The runtime animation clip: keyed translation, rotation and scale tracks per bone, named events
// and a baked root-motion curve; sampling into a pose, root motion and event windows.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Function.h"
#include "Core/Math/Quaternion.h"
#include "Core/Reflection/Reflection.h"

namespace animation
{
    class Skeleton;

    // Interpolation values of a track.
    enum : i32
    {
        kInterpolationConstant = 0,
        kInterpolationLinear = 1,
        kInterpolationCubic = 2,
    };

    // One key of a translation or scale track; tangents are per second.
    struct VectorKey
    {
        f32 time = 0.0f;
        core::Float3 value;
        core::Float3 inTangent;
        core::Float3 outTangent;
    };

    // One key of a rotation track; the tangents are carried but not read.
    struct RotationKey
    {
        f32 time = 0.0f;
        core::Quaternion value;
        core::Quaternion inTangent;
        core::Quaternion outTangent;
    };

    // The keys of one bone's translation or scale, in ascending time.
    struct VectorTrack
    {
        i32 bone = 0;
        i32 interpolation = kInterpolationLinear;
        core::Array<VectorKey> keys;
    };

    // The keys of one bone's rotation, in ascending time.
    struct RotationTrack
    {
        i32 bone = 0;
        i32 interpolation = kInterpolationLinear;
        core::Array<RotationKey> keys;
    };

    // A named point on a clip's timeline.
    struct AnimationEvent
    {
        f32 time = 0.0f;
        core::WideString name;
    };

    // The keys around a time and the fraction between them; lo is -1 for no keys.
    struct KeyInterval
    {
        i32 lo = -1;
        i32 hi = -1;
        f32 t = 0.0f;
    };

    // The root movement of a time step: translation and a turn about +Y in radians.
    struct RootMotionDelta
    {
        core::Float3 translation;
        f32 yaw = 0.0f;

        // total followed by step, the step laid out in the heading the total reached.
        static RootMotionDelta Accumulate(const RootMotionDelta& total, const RootMotionDelta& step);
    };

    // Receives clip events: the event's name and its time on the clip in seconds.
    using ClipEventSink = core::Function<void(core::StringView, f32)>;

    // The root position and heading of the root-motion curve at one time.
    struct RootKey
    {
        core::Float3 position;
        f32 yaw = 0.0f;
    };

    class AnimationClip;

    // Where the previous sampling of one clip found each track's keys, per track in list order;
    // the next sampling through the cursor starts its key searches there, which saves the walk
    // from the first key when the sampled time moves forward a little. Any contents give the same
    // pose: the hints are only starting points. One cursor per player (an animator).
    struct SampleCursor
    {
        const AnimationClip* clip = nullptr;
        core::Array<i32> translation;
        core::Array<i32> rotation;
        core::Array<i32> scale;
    };

    // A clip asset, shared by everything that plays it; read-only once built.
    class AnimationClip : public core::Object
    {
        CORE_REFLECTED_OBJECT(AnimationClip, "rtti::animation")

        AnimationClip() = default;
        AnimationClip(core::StringView name, f32 duration, bool isLooping);

        // Destroys tracks and events, empties the root curve and the name, zeroes duration and flags.
        void Clear();
        // The track of that bone and kind; appended when absent; never null.
        VectorTrack* TranslationTrack(i32 bone);
        animation::RotationTrack* RotationTrack(i32 bone);
        VectorTrack* ScaleTrack(i32 bone);
        void AddEvent(f32 time, core::StringView name);
        // The largest last-key time over every track with keys; 0 without keys.
        void RecomputeDuration();
        // Stable sorts by time (equal times keep their order).
        void SortKeys();
        void SortEvents();

        // Resets the covered bones to the bind pose, then writes every track's value at the time.
        static void Sample(const AnimationClip& clip, const Skeleton& skeleton, f32 time, core::Span<core::Transform> pose);
        // The same pose, the key searches starting where the cursor's previous sampling left them.
        static void Sample(const AnimationClip& clip, const Skeleton& skeleton, f32 time, core::Span<core::Transform> pose,
                           SampleCursor& cursor);
        // The track's value at the time; the fallback for a null track or one without keys.
        static core::Float3 SampleVectorTrack(const VectorTrack* track, f32 time, core::Float3 fallback);
        static core::Quaternion SampleRotationTrack(const animation::RotationTrack* track, f32 time,
                                                    core::Quaternion fallback);

        // The root-motion curve at t seconds.
        RootKey SampleRootKey(f32 t) const;
        // The root movement from a to b within one cycle.
        RootMotionDelta RootDelta(f32 a, f32 b) const;
        // The root movement from a to b, any number of cycles apart; zero for non-finite ends.
        RootMotionDelta ExtractRootMotion(f32 a, f32 b, bool loop) const;
        // The same with a and b as fractions of the duration; zero for a null clip.
        static RootMotionDelta ExtractRootMotionNormalized(const AnimationClip* clip, f32 a, f32 b, bool loop);
        // Calls the sink for every event in the window (a, b]; nothing for non-finite ends.
        void CollectEvents(f32 a, f32 b, const ClipEventSink& sink) const;
        void CollectEventsNormalized(f32 a, f32 b, bool loop, const ClipEventSink& sink) const;

        f32 duration = 0.0f;
        bool isLooping = false;
        core::Array<f32> rootTimes;
        core::Array<core::Float3> rootPositions;
        core::Array<f32> rootYaws;
        bool rootHorizontal = false;
        bool rootVertical = false;
        bool rootYaw = false;

        const core::WideString& Name() const { return m_name; }
        void SetName(core::StringView name) { m_name = name; }
        core::Span<const core::UniquePtr<VectorTrack>> TranslationTracks() const { return Spanned(m_translationTracks); }
        core::Span<const core::UniquePtr<animation::RotationTrack>> RotationTracks() const
        {
            return Spanned(m_rotationTracks);
        }
        core::Span<const core::UniquePtr<VectorTrack>> ScaleTracks() const { return Spanned(m_scaleTracks); }
        core::Span<const AnimationEvent> Events() const { return Spanned(m_events); }

    private:
        static void SampleInto(const AnimationClip& clip, const Skeleton& skeleton, f32 time,
                               core::Span<core::Transform> pose, SampleCursor* cursor);
        template <class T>
        static core::Span<const T> Spanned(const core::Array<T>& array)
        {
            return core::Span<const T>(array.Data(), array.Size());
        }

        core::WideString m_name;
        core::Array<core::UniquePtr<VectorTrack>> m_translationTracks;
        core::Array<core::UniquePtr<animation::RotationTrack>> m_rotationTracks;
        core::Array<core::UniquePtr<VectorTrack>> m_scaleTracks;
        // Each list's index by the bone its tracks were made for, so finding a track is not a scan.
        core::HashMap<i32, u32> m_translationIndex;
        core::HashMap<i32, u32> m_rotationIndex;
        core::HashMap<i32, u32> m_scaleIndex;
        core::Array<AnimationEvent> m_events;
    };

    // The two keys around the time (bisection) and the fraction between them.
    template <class Key>
    KeyInterval FindKeyInterval(core::Span<const Key> keys, f32 time);

    // t reduced into [0, d) by whole durations (floor wrap; the exact remainder where t / d overflows,
    // 0 for a t that is not a number); d must be above 0.
    f32 WrapTime(f32 t, f32 d);
} // namespace animation
