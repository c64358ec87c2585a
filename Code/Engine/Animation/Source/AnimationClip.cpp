// Clip building, sampling, root motion and event windows.

#include "Animation/AnimationClip.h"

#include "Animation/Skeleton.h"
#include "Core/Math/Math.h"

#include <algorithm>
#include <cmath>

namespace animation
{
    namespace
    {
        // False for NaN as well as for both infinities, so one test rejects every time that the
        // cycle arithmetic could not handle.
        bool IsFinite(f32 value) { return __builtin_isfinite(value); }

        // The track of the bone, through the list's index; a track whose bone was changed in place
        // is found by a scan, and the index learns where it is.
        template <class Track>
        Track* FindOrAddTrack(core::Array<core::UniquePtr<Track>>& tracks, core::HashMap<i32, u32>& index, i32 bone)
        {
            if (const u32* at = index.Find(bone))
            {
                // The stored position is checked before use: the list may be shorter now, and the
                // track there may carry another bone, since callers get a writable pointer to it.
                if (*at < tracks.Size() && tracks[*at]->bone == bone)
                    return tracks[*at].Get();
                for (u32 i = 0; i < tracks.Size(); ++i)
                {
                    // If two tracks carry the same bone, the one earlier in the list is found.
                    if (tracks[i]->bone == bone)
                    {
                        index.InsertOrAssign(bone, i);
                        return tracks[i].Get();
                    }
                }
            }
            core::UniquePtr<Track> track = core::MakeUnique<Track>(core::DefaultAllocator());
            track->bone = bone;
            // The raw pointer is taken before the cast below hands ownership to the list and
            // leaves the local empty. The track lives on the heap, so the pointer stays good while
            // the list grows, until the track itself is destroyed.
            Track* result = track.Get();
            // The size before the push is the position the new track will take, so this line has
            // to come before PushBack.
            index.InsertOrAssign(bone, static_cast<u32>(tracks.Size()));
            tracks.PushBack(static_cast<core::UniquePtr<Track>&&>(track));
            return result;
        }

        // Stability matters to the result: keys that share a time keep the order they were added
        // in, and the searches below depend on that order to choose between them.
        template <class Item>
        void StableSortByTime(core::Array<Item>& items)
        {
            // NaN times sort after every number (and stay in their order), so the comparison is a
            // strict weak order whatever a file holds.
            std::stable_sort(items.Data(), items.Data() + items.Size(), [](const Item& a, const Item& b) {
                // Only NaN compares unequal to itself.
                bool aNaN = a.time != a.time;
                bool bNaN = b.time != b.time;
                // A number goes before NaN, and two NaNs count as equal. Times NaN, 2, 1 therefore
                // end up as 1, 2, NaN.
                if (aNaN || bNaN)
                    return !aNaN && bNaN;
                return a.time < b.time;
            });
        }

        // Turns (x, y, z) by angle about +Y.
        core::Float3 TurnAboutY(core::Float3 v, f32 angle)
        {
            if (angle == 0.0f)
                return v;
            f32 c = core::Math::Cos(angle);
            f32 s = core::Math::Sin(angle);
            // With a quarter turn c is 0 and s is 1, so (0, 0, 1) becomes (1, 0, 0) and (1, 0, 0)
            // becomes (0, 0, -1). The height is passed through.
            return core::Float3(v.x * c + v.z * s, v.y, v.z * c - v.x * s);
        }

    } // namespace

    // Brings t into [0, d) for a positive d, also when t is negative. The end of a cycle counts as
    // the start of the next: with d = 2, a time of 2 gives 0 and 5 gives 1.
    f32 WrapTime(f32 t, f32 d)
    {
        // Floor rounds towards minus infinity, so negative times wrap upwards: t = -0.5 with d = 2
        // has a floor of -1 and gives 1.5.
        f32 r = t - core::Math::Floor(t / d) * d;
        if (r < 0.0f)
            r += d;
        // Rounding can land exactly on d (a tiny negative t); that is the start of the next cycle.
        if (r >= d)
            r -= d;
        // Written as a test for the good range, because NaN fails both comparisons and so falls
        // through to the code below.
        if (r >= 0.0f && r < d)
            return r;
        // t / d overflowed (a tiny duration) or t is not a number: the exact remainder, else the start.
        r = std::fmod(t, d);
        // fmod keeps the sign of t, so a negative remainder has to be lifted by one duration.
        if (r < 0.0f)
            r += d;
        // NaN, or a sum that rounded up to d, fails the range test and becomes 0, so a positive d
        // always yields a time inside the cycle.
        return r >= 0.0f && r < d ? r : 0.0f;
    }

    // Appends step to total. The step's translation is relative to the heading at its own start,
    // so it is first turned by the yaw gained so far. The order of the arguments matters. Two
    // steps of (0, 0, 1) with a quarter turn each give (1, 0, 1) and a half turn.
    RootMotionDelta RootMotionDelta::Accumulate(const RootMotionDelta& total, const RootMotionDelta& step)
    {
        RootMotionDelta result;
        core::Float3 turned = TurnAboutY(step.translation, total.yaw);
        result.translation = core::Float3(total.translation.x + turned.x, total.translation.y + turned.y,
                                          total.translation.z + turned.z);
        // The yaw is not wrapped, so several full turns add up instead of collapsing to a small
        // angle.
        result.yaw = total.yaw + step.yaw;
        return result;
    }

    void AnimationClip::DescribeType(core::TypeBuilder<AnimationClip>& type) { type.Base<core::Object>(); }

    AnimationClip::AnimationClip(core::StringView name, f32 duration_, bool isLooping_)
        : duration(duration_), isLooping(isLooping_), m_name(name)
    {
    }

    // Destroys the tracks, so pointers obtained earlier from TranslationTrack, RotationTrack or
    // ScaleTrack must not be used afterwards.
    void AnimationClip::Clear()
    {
        m_translationTracks.Clear();
        m_rotationTracks.Clear();
        m_scaleTracks.Clear();
        m_translationIndex.Clear();
        m_rotationIndex.Clear();
        m_scaleIndex.Clear();
        m_events.Clear();
        rootTimes.Clear();
        rootPositions.Clear();
        rootYaws.Clear();
        // With a zero duration the root motion and event queries return early, until a new
        // duration is set.
        duration = 0.0f;
        isLooping = false;
        rootHorizontal = false;
        rootVertical = false;
        rootYaw = false;
        m_name = core::StringView();
    }

    // Returns the bone's track and creates an empty one on the first request. The caller may
    // append keys in any order, but SortKeys has to run before the clip is sampled.
    VectorTrack* AnimationClip::TranslationTrack(i32 bone)
    {
        return FindOrAddTrack(m_translationTracks, m_translationIndex, bone);
    }
    animation::RotationTrack* AnimationClip::RotationTrack(i32 bone)
    {
        return FindOrAddTrack(m_rotationTracks, m_rotationIndex, bone);
    }
    VectorTrack* AnimationClip::ScaleTrack(i32 bone) { return FindOrAddTrack(m_scaleTracks, m_scaleIndex, bone); }

    // Appends without ordering and without extending the duration. Events are reported in list
    // order, so SortEvents is needed for them to arrive by time.
    void AnimationClip::AddEvent(f32 time, core::StringView name)
    {
        AnimationEvent event;
        event.time = time;
        event.name = name;
        m_events.PushBack(static_cast<AnimationEvent&&>(event));
    }

    // Looks only at the last key of each track, so SortKeys must come first: unsorted keys at 0, 2
    // and 1 would give 1 here. Events and root motion tables do not count, and a clip without keys
    // gets 0.
    void AnimationClip::RecomputeDuration()
    {
        duration = 0.0f;
        for (const core::UniquePtr<VectorTrack>& track : m_translationTracks)
            if (!track->keys.IsEmpty())
                duration = core::Math::Max(track->keys[track->keys.Size() - 1].time, duration);
        for (const core::UniquePtr<animation::RotationTrack>& track : m_rotationTracks)
            if (!track->keys.IsEmpty())
                duration = core::Math::Max(track->keys[track->keys.Size() - 1].time, duration);
        for (const core::UniquePtr<VectorTrack>& track : m_scaleTracks)
            if (!track->keys.IsEmpty())
                duration = core::Math::Max(track->keys[track->keys.Size() - 1].time, duration);
    }

    // Establishes the ascending order that the key searches and RecomputeDuration rely on. Call it
    // again after adding keys or changing their times.
    void AnimationClip::SortKeys()
    {
        for (core::UniquePtr<VectorTrack>& track : m_translationTracks)
            StableSortByTime(track->keys);
        for (core::UniquePtr<animation::RotationTrack>& track : m_rotationTracks)
            StableSortByTime(track->keys);
        for (core::UniquePtr<VectorTrack>& track : m_scaleTracks)
            StableSortByTime(track->keys);
    }

    void AnimationClip::SortEvents() { StableSortByTime(m_events); }

    // Finds the two keys around time and how far time lies between them. For keys at 0, 1 and 3,
    // time 2 gives lo = 1, hi = 2 and t = 0.5. Outside the keys both indices name the nearest end
    // key, so its value is held.
    template <class Key>
    KeyInterval FindKeyInterval(core::Span<const Key> span, f32 time)
    {
        // Raw pointer access: the indices below never leave [0, n).
        const Key* keys = span.Data();
        i32 n = static_cast<i32>(span.Size());
        // The index -1 means there is no key at all, so a caller must rule that out before it
        // reads a key.
        if (n == 0)
            return {-1, -1, 0.0f};
        if (n == 1 || time <= keys[0].time)
            return {0, 0, 0.0f};
        if (time >= keys[n - 1].time)
            return {n - 1, n - 1, 0.0f};
        // keys[0].time < time < keys[n - 1].time: the interval starts at the last key at or before
        // time. Short tracks walk to it (sequential reads beat dependent probes there); longer ones
        // bisect. Both find the same key for keys in ascending order.
        constexpr i32 kWalkLimit = 32;
        i32 lo = 0;
        i32 hi = n - 1;
        if (n <= kWalkLimit)
        {
            // The bound lo + 1 < hi stops the walk at the second to last key, so lo + 1 is still a
            // valid index afterwards.
            while (lo + 1 < hi && keys[lo + 1].time <= time)
                ++lo;
            hi = lo + 1;
        }
        else
        {
            // The loop keeps keys[lo].time <= time < keys[hi].time and ends once the two are
            // neighbours.
            while (lo < hi - 1)
            {
                i32 mid = (lo + hi) / 2;
                if (time >= keys[mid].time)
                    lo = mid;
                else
                    hi = mid;
            }
        }
        f32 gap = keys[hi].time - keys[lo].time;
        // The guard avoids a division by zero when the two times coincide, and a NaN gap also
        // fails it; the first key's value is then used.
        f32 t = gap > 0.0f ? (time - keys[lo].time) / gap : 0.0f;
        return {lo, hi, t};
    }

    // The template's body is in this source file, so other files can only link against the key
    // types instantiated here. A new key type needs its own line.
    template KeyInterval FindKeyInterval<VectorKey>(core::Span<const VectorKey>, f32);
    template KeyInterval FindKeyInterval<RotationKey>(core::Span<const RotationKey>, f32);

    namespace
    {
        // FindKeyInterval starting from hint, the interval the previous sampling of the track
        // found: the same answer (the last key at or before time, with keys ascending), reached
        // from the hint when its key lies strictly before time, else by the plain search. Only the
        // keys from the hint on are touched, so a small forward step reads one or two of them.
        // hint becomes the new interval's first key.
        template <class Key>
        KeyInterval FindKeyIntervalFrom(core::Span<const Key> span, f32 time, i32& hint)
        {
            const Key* keys = span.Data();
            i32 n = static_cast<i32>(span.Size());
            // The hint may be any number, for instance left over from other keys, so it is range
            // checked before it is used as an index.
            i32 lo = hint;
            // Strictly before time (false for NaN): then time is past the first key as well.
            if (lo < 0 || lo >= n || !(keys[lo].time < time))
            {
                // Jumps backwards, such as a loop returning to its start, end up here. The plain
                // search costs more but also stores a fresh hint.
                KeyInterval found = FindKeyInterval(span, time);
                hint = found.lo;
                return found;
            }
            // A few steps forward cover a frame's advance; a longer jump bisects what is left.
            constexpr i32 kSteps = 4;
            // With keys at 0, 1, 2, 3 and so on, a hint of 2 and time 4.5, two steps reach key 4
            // and the loop stops, because key 5 lies after time.
            for (i32 step = 0; step < kSteps && lo + 1 < n && keys[lo + 1].time <= time; ++step)
                ++lo;
            // Still true only if the steps ran out before reaching time, so the remaining keys are
            // searched by halving.
            if (lo + 1 < n && keys[lo + 1].time <= time)
            {
                // Testing the last key first ensures that keys[hi].time is past time when the
                // bisection starts, which its result depends on.
                if (keys[n - 1].time <= time)
                    lo = n - 1;
                else
                {
                    i32 hi = n - 1;
                    while (lo < hi - 1)
                    {
                        i32 mid = (lo + hi) / 2;
                        if (time >= keys[mid].time)
                            lo = mid;
                        else
                            hi = mid;
                    }
                }
            }
            hint = lo;
            // At or past the last key there is no next one, so it is held, as in the plain search.
            if (lo == n - 1)
                return {lo, lo, 0.0f};
            i32 hi = lo + 1;
            f32 gap = keys[hi].time - keys[lo].time;
            f32 t = gap > 0.0f ? (time - keys[lo].time) / gap : 0.0f;
            return {lo, hi, t};
        }

        // Blends the two keys by the track's mode. When both indices name the same key, t is 0 and
        // each mode returns that key's value. The caller must pass valid indices.
        core::Float3 InterpolateVector(const VectorTrack& track, const VectorKey* keys, const KeyInterval& at)
        {
            const VectorKey& k0 = keys[at.lo];
            const VectorKey& k1 = keys[at.hi];
            f32 t = at.t;
            if (track.interpolation == kInterpolationLinear)
                return core::Float3(k0.value.x + (k1.value.x - k0.value.x) * t, k0.value.y + (k1.value.y - k0.value.y) * t,
                                    k0.value.z + (k1.value.z - k0.value.z) * t);
            if (track.interpolation == kInterpolationCubic)
            {
                // The tangents are slopes per unit of time, so they are multiplied by the length
                // of the interval before blending.
                f32 h = k1.time - k0.time;
                f32 t2 = t * t;
                f32 t3 = t2 * t;
                // Hermite weights: at t = 0 only the first key counts and at t = 1 only the
                // second. At t = 0.5 the values weigh 0.5 each and the tangents 0.125 and -0.125.
                f32 h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
                f32 h10 = t3 - 2.0f * t2 + t;
                f32 h01 = 3.0f * t2 - 2.0f * t3;
                f32 h11 = t3 - t2;
                auto hermite = [&](f32 p0, f32 m0, f32 p1, f32 m1) {
                    return h00 * p0 + h10 * h * m0 + h01 * p1 + h11 * h * m1;
                };
                // The curve leaves the first key by its outTangent and enters the second by its
                // inTangent, so a key can have a different slope on each side.
                return core::Float3(hermite(k0.value.x, k0.outTangent.x, k1.value.x, k1.inTangent.x),
                                    hermite(k0.value.y, k0.outTangent.y, k1.value.y, k1.inTangent.y),
                                    hermite(k0.value.z, k0.outTangent.z, k1.value.z, k1.inTangent.z));
            }
            // Any other mode holds the first key's value until the next key is reached.
            return k0.value;
        }

        core::Quaternion InterpolateRotation(const animation::RotationTrack& track, const RotationKey* keys,
                                             const KeyInterval& at)
        {
            const core::Quaternion& q0 = keys[at.lo].value;
            const core::Quaternion& q1 = keys[at.hi].value;
            if (track.interpolation == kInterpolationLinear)
                return core::Quaternion::Slerp(q0, q1, at.t);
            if (track.interpolation == kInterpolationCubic)
            {
                // Cubic rotation uses no tangents: it eases the fraction, so the turn starts and
                // ends each interval at zero speed. A t of 0.25 becomes 0.15625, while 0.5 stays
                // 0.5.
                f32 s = 3.0f * at.t * at.t - 2.0f * at.t * at.t * at.t;
                return core::Quaternion::Normalized(core::Quaternion::Slerp(q0, q1, s));
            }
            return q0;
        }

        // The track's value at the time (the fallback without keys); with a hint, the search
        // starts there.
        core::Float3 SampleVector(const VectorTrack& track, f32 time, core::Float3 fallback, i32* hint)
        {
            if (track.keys.IsEmpty())
                return fallback;
            core::Span<const VectorKey> keys(track.keys.Data(), track.keys.Size());
            KeyInterval at = hint != nullptr ? FindKeyIntervalFrom(keys, time, *hint) : FindKeyInterval(keys, time);
            return InterpolateVector(track, keys.Data(), at);
        }

        core::Quaternion SampleRotation(const animation::RotationTrack& track, f32 time, core::Quaternion fallback,
                                        i32* hint)
        {
            if (track.keys.IsEmpty())
                return fallback;
            core::Span<const RotationKey> keys(track.keys.Data(), track.keys.Size());
            KeyInterval at = hint != nullptr ? FindKeyIntervalFrom(keys, time, *hint) : FindKeyInterval(keys, time);
            if (at.lo < 0)
                return fallback;
            return InterpolateRotation(track, keys.Data(), at);
        }
    } // namespace

    // Samples one track at the time as given: nothing is wrapped or clamped to a clip's duration,
    // only held at the end keys. A null or empty track gives the fallback.
    core::Float3 AnimationClip::SampleVectorTrack(const VectorTrack* track, f32 time, core::Float3 fallback)
    {
        return track != nullptr ? SampleVector(*track, time, fallback, nullptr) : fallback;
    }

    core::Quaternion AnimationClip::SampleRotationTrack(const animation::RotationTrack* track, f32 time,
                                                        core::Quaternion fallback)
    {
        return track != nullptr ? SampleRotation(*track, time, fallback, nullptr) : fallback;
    }

    void AnimationClip::Sample(const AnimationClip& clip, const Skeleton& skeleton, f32 time,
                               core::Span<core::Transform> pose)
    {
        SampleInto(clip, skeleton, time, pose, nullptr);
    }

    // Same pose as the overload without a cursor, but each track's search resumes where the
    // previous call left it. Use one cursor per playback, since calls write to it.
    void AnimationClip::Sample(const AnimationClip& clip, const Skeleton& skeleton, f32 time,
                               core::Span<core::Transform> pose, SampleCursor& cursor)
    {
        // SampleInto reads one hint per track by position, so the hint lists must be exactly as
        // long as the track lists. A different clip or an added track therefore starts the cursor
        // afresh.
        if (cursor.clip != &clip || cursor.translation.Size() != clip.m_translationTracks.Size() ||
            cursor.rotation.Size() != clip.m_rotationTracks.Size() || cursor.scale.Size() != clip.m_scaleTracks.Size())
        {
            cursor.clip = &clip;
            // Shrinking to nothing first drops the old hints; growing directly would carry them
            // over to the new tracks.
            cursor.translation.Resize(0);
            cursor.rotation.Resize(0);
            cursor.scale.Resize(0);
            cursor.translation.Resize(clip.m_translationTracks.Size());
            cursor.rotation.Resize(clip.m_rotationTracks.Size());
            cursor.scale.Resize(clip.m_scaleTracks.Size());
        }
        SampleInto(clip, skeleton, time, pose, &cursor);
    }

    // Writes the bind pose first and then lets the tracks overwrite single channels, so a bone or
    // channel without keys keeps its bind value.
    void AnimationClip::SampleInto(const AnimationClip& clip, const Skeleton& skeleton, f32 time,
                                   core::Span<core::Transform> pose, SampleCursor* cursor)
    {
        usize count = static_cast<usize>(skeleton.BoneCount());
        // The pose may be shorter or longer than the skeleton. Entries beyond the skeleton's bones
        // are not reset here.
        usize covered = count < pose.Size() ? count : pose.Size();
        for (usize i = 0; i < covered; ++i)
        {
            const Bone* bone = skeleton.Bone(static_cast<i32>(i));
            pose[i] = bone != nullptr ? bone->bindPose : core::Transform();
        }
        f32 d = clip.duration;
        // A looping clip of duration 2 sampled at exactly 2 shows its start, while one that does
        // not loop holds its end.
        if (clip.isLooping && d > 0.0f)
            time = WrapTime(time, d);
        else
            time = core::Math::Clamp(time, 0.0f, d);

        // Each channel's tracks apply in list order; the channels touch different fields, so the
        // i-th track of each is taken together, which walks a loaded clip's memory front to back.
        // Raw pointer access: every bone index is checked against the pose length first.
        core::Transform* out = pose.Data();
        // Tracks for bones outside the pose are skipped, so a clip can be applied to a pose with
        // fewer bones.
        auto covers = [&pose](i32 bone) { return bone >= 0 && static_cast<usize>(bone) < pose.Size(); };
        const core::UniquePtr<VectorTrack>* translations = clip.m_translationTracks.Data();
        const core::UniquePtr<animation::RotationTrack>* rotations = clip.m_rotationTracks.Data();
        const core::UniquePtr<VectorTrack>* scales = clip.m_scaleTracks.Data();
        usize nt = clip.m_translationTracks.Size();
        usize nr = clip.m_rotationTracks.Size();
        usize ns = clip.m_scaleTracks.Size();
        // The longest of the three lists sets the loop count; each channel checks its own length
        // inside the loop.
        usize n = nt > nr ? nt : nr;
        n = n > ns ? n : ns;
        // A cursor's hints are only starting points: any value gives the same pose.
        i32* translationHints = cursor != nullptr ? cursor->translation.Data() : nullptr;
        i32* rotationHints = cursor != nullptr ? cursor->rotation.Data() : nullptr;
        i32* scaleHints = cursor != nullptr ? cursor->scale.Data() : nullptr;
        for (usize i = 0; i < n; ++i)
        {
            if (i < nt && covers(translations[i]->bone))
            {
                core::Transform& at = out[translations[i]->bone];
                // The current value is passed as the fallback, so an empty track changes nothing.
                // If two tracks with keys name the same bone, the later one wins.
                at.position = SampleVector(*translations[i], time, at.position,
                                           translationHints != nullptr ? translationHints + i : nullptr);
            }
            if (i < nr && covers(rotations[i]->bone))
            {
                core::Transform& at = out[rotations[i]->bone];
                at.rotation = SampleRotation(*rotations[i], time, at.rotation,
                                             rotationHints != nullptr ? rotationHints + i : nullptr);
            }
            if (i < ns && covers(scales[i]->bone))
            {
                core::Transform& at = out[scales[i]->bone];
                at.scale = SampleVector(*scales[i], time, at.scale, scaleHints != nullptr ? scaleHints + i : nullptr);
            }
        }
    }

    // Reads the root motion tables at t, holding the first or last entry outside their range. The
    // times must ascend.
    RootKey AnimationClip::SampleRootKey(f32 t) const
    {
        usize n = rootTimes.Size();
        // The three tables are parallel, so only the entries present in all of them are used,
        // which keeps every index below valid.
        n = rootPositions.Size() < n ? rootPositions.Size() : n;
        n = rootYaws.Size() < n ? rootYaws.Size() : n;
        RootKey key;
        if (n == 0)
            return key;
        usize lo = 0;
        usize hi = 0;
        f32 f = 0.0f;
        if (t <= rootTimes[0])
            lo = hi = 0;
        else if (t >= rootTimes[n - 1])
            lo = hi = n - 1;
        else
        {
            hi = n - 1;
            // Keeps rootTimes[lo] <= t < rootTimes[hi] until the two are neighbours.
            while (hi - lo > 1)
            {
                usize mid = (lo + hi) / 2;
                if (t < rootTimes[mid])
                    hi = mid;
                else
                    lo = mid;
            }
            f32 gap = rootTimes[hi] - rootTimes[lo];
            f = gap > 0.0f ? (t - rootTimes[lo]) / gap : 0.0f;
        }
        key.position = core::Float3::Lerp(rootPositions[lo], rootPositions[hi], f);
        // Yaw is blended as a plain number, not along the shortest arc, so stored yaws must run on
        // continuously: a step from 3.1 to -3.1 would swing back through 0.
        key.yaw = rootYaws[lo] + (rootYaws[hi] - rootYaws[lo]) * f;
        return key;
    }

    // Root movement from a to b within one cycle; neither time is wrapped, and b before a gives
    // the reverse movement. Only the parts enabled by the root flags are filled in.
    RootMotionDelta AnimationClip::RootDelta(f32 a, f32 b) const
    {
        RootKey ka = SampleRootKey(a);
        RootKey kb = SampleRootKey(b);
        RootMotionDelta delta;
        if (rootHorizontal)
        {
            delta.translation.x = kb.position.x - ka.position.x;
            delta.translation.z = kb.position.z - ka.position.z;
        }
        if (rootVertical)
            delta.translation.y = kb.position.y - ka.position.y;
        if (rootYaw)
        {
            f32 yaw0 = rootYaws.IsEmpty() ? 0.0f : rootYaws[0];
            // Removes the heading gained since the first key, so the translation is relative to
            // the heading at a, as Accumulate expects. If the root has turned a quarter by a and
            // then moves (1, 0, 0) in the clip, the result is (0, 0, 1).
            delta.translation = TurnAboutY(delta.translation, -(ka.yaw - yaw0));
            delta.yaw = kb.yaw - ka.yaw;
        }
        return delta;
    }

    // Root movement between two playback times, which may span many cycles and run backwards when
    // looping. The span is split into the rest of the first cycle, whole cycles and the part of
    // the last one.
    RootMotionDelta AnimationClip::ExtractRootMotion(f32 a, f32 b, bool loop) const
    {
        f32 d = duration;
        if (rootTimes.IsEmpty() || !(d > 0.0f) || a == b || !IsFinite(a) || !IsFinite(b))
            return RootMotionDelta();
        if (!loop)
            return RootDelta(core::Math::Clamp(a, 0.0f, d), core::Math::Clamp(b, 0.0f, d));
        // With d = 2, a = 1.5 and b = 5 lie in cycles 0 and 2 and wrap to 1.5 and 1. The pieces
        // are 1.5 to 2, one whole cycle, and 0 to 1.
        f32 ca = core::Math::Floor(a / d);
        f32 cb = core::Math::Floor(b / d);
        f32 la = WrapTime(a, d);
        f32 lb = WrapTime(b, d);
        if (ca == cb)
            return RootDelta(la, lb);
        bool forward = b > a;
        // Playing backwards, a cycle is entered at its end and left at its start, so the two
        // limits swap.
        f32 start = forward ? 0.0f : d;
        f32 end = forward ? d : 0.0f;
        // The true end is passed, not a wrapped time: d would wrap to 0 and turn the last stretch
        // into a jump back to the start.
        RootMotionDelta total = RootDelta(la, end);
        RootMotionDelta whole = RootDelta(start, end);
        // Whole cycles between the partial ones, composed by repeated doubling; the count is capped
        // far beyond anything a float time can tell apart.
        f32 cycles = core::Math::Abs(cb - ca) - 1.0f;
        constexpr f32 kMaxCycles = 4611686018427387904.0f; // 2^62
        // The cap is applied before the cast, because converting a float too large for the integer
        // type is undefined.
        u64 n = cycles >= kMaxCycles ? (1ull << 62) : static_cast<u64>(cycles);
        RootMotionDelta power = whole;
        RootMotionDelta cyclesDelta;
        // Each bit of n selects a power of two cycles. For 5 cycles the result takes the powers 1
        // and 4, in three passes instead of five.
        while (n != 0)
        {
            if ((n & 1u) != 0)
                cyclesDelta = RootMotionDelta::Accumulate(cyclesDelta, power);
            n >>= 1;
            if (n != 0)
                power = RootMotionDelta::Accumulate(power, power);
        }
        // The pieces are joined in the order they are played, since each one is turned by the yaw
        // of those before it.
        total = RootMotionDelta::Accumulate(total, cyclesDelta);
        return RootMotionDelta::Accumulate(total, RootDelta(start, lb));
    }

    // Takes times as fractions of the duration: 0.25 to 0.75 of a clip of duration 4 covers 1 to
    // 3. A null clip gives no movement.
    RootMotionDelta AnimationClip::ExtractRootMotionNormalized(const AnimationClip* clip, f32 a, f32 b, bool loop)
    {
        if (clip == nullptr)
            return RootMotionDelta();
        return clip->ExtractRootMotion(a * clip->duration, b * clip->duration, loop);
    }

    // Reports the events in the window (a, b]. The start is excluded and the end included, so
    // windows that follow each other report an event on their shared border once. The sink runs
    // while the list is being walked, so it must not add or remove this clip's events.
    void AnimationClip::CollectEvents(f32 a, f32 b, const ClipEventSink& sink) const
    {
        f32 d = duration;
        if (m_events.IsEmpty() || !(d > 0.0f) || !IsFinite(a) || !IsFinite(b) || sink.IsEmpty())
            return;
        if (a < b && b <= d)
        {
            for (const AnimationEvent& event : m_events)
                if (a < event.time && event.time <= b)
                    sink(core::StringView(event.name), event.time);
            return;
        }
        // The window passes the end: events up to d come first and, for a looping clip, those from
        // the start of the cycle follow. With d = 2, a window from 1.5 to 2.5 covers (1.5, 2] and
        // then everything up to 0.5.
        if (b > d)
        {
            for (const AnimationEvent& event : m_events)
                if (a < event.time && event.time <= d)
                    sink(core::StringView(event.name), event.time);
            if (!isLooping)
                return;
            f32 reduced = WrapTime(b, d);
            // There is no lower bound here, so an event at time 0 is reported when playback wraps.
            for (const AnimationEvent& event : m_events)
                if (event.time <= reduced)
                    sink(core::StringView(event.name), event.time);
        }
    }

    // Like CollectEvents with times as fractions of the duration, except that with loop set a
    // start after the end means playback wrapped in between.
    void AnimationClip::CollectEventsNormalized(f32 a, f32 b, bool loop, const ClipEventSink& sink) const
    {
        f32 d = duration;
        if (sink.IsEmpty() || m_events.IsEmpty() || !(d > 0.0f))
            return;
        f32 ta = a * d;
        f32 tb = b * d;
        // Tested after the multiplication, because two finite factors can still overflow.
        if (!IsFinite(ta) || !IsFinite(tb))
            return;
        if (loop && a > b)
        {
            // The tail of the old cycle is reported before the head of the new one. With d = 2,
            // going from 0.9 to 0.1 covers (1.8, 2] and then everything up to 0.2.
            for (const AnimationEvent& event : m_events)
                if (ta < event.time && event.time <= d)
                    sink(core::StringView(event.name), event.time);
            for (const AnimationEvent& event : m_events)
                if (event.time <= tb)
                    sink(core::StringView(event.name), event.time);
            return;
        }
        CollectEvents(ta, tb, sink);
    }
} // namespace animation
