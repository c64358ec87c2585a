// What the graph nodes play: one clip, a blend along one input, a blend on a plane of two; and
// the pose interpolation the blends and cross-fades share.

#include "Animation/AnimationGraph.h"

#include "Animation/Skeleton.h"

#include <cmath>

namespace animation
{
    namespace
    {
        // A 2D input closer than this to an entry plays that entry alone.
        constexpr f32 kExactHit = 0.0001f;
        // Normalised 2D weights below this are left out of the pose blend.
        constexpr f32 kMinWeight2D = 0.001f;
        // A first blended 2D entry above this weight is the pose alone.
        constexpr f32 kDominantWeight2D = 0.999f;
        // The starting best of the nearest-clip searches. A distance that is not a number never
        // compares below it, so such an input finds no clip.
        constexpr f32 kFarAway = 3.4e38f;

        // Plays a clip at normalised time t, scaled here by its duration: 0.25 in a clip of 2 s
        // samples 0.5 s. Because blended clips share t, clips of different lengths stay in step. A
        // null clip leaves out untouched.
        void PlayClip(const AnimationClip* clip, const Skeleton& skeleton, f32 t, core::Span<core::Transform> out,
                      PoseScratch* scratch)
        {
            if (clip == nullptr)
                return;
            // The cursor only starts the key searches where the last sampling of the clip left
            // them: the pose is the same with or without it.
            if (SampleCursor* cursor = scratch != nullptr ? scratch->CursorFor(clip) : nullptr)
                AnimationClip::Sample(*clip, skeleton, t * clip->duration, out, *cursor);
            else
                AnimationClip::Sample(*clip, skeleton, t * clip->duration, out);
        }

        f32 ClipDuration(const AnimationClip* clip) { return clip != nullptr ? clip->duration : 0.0f; }

        void ClipEvents(const AnimationClip* clip, f32 from, f32 to, bool loop, const ClipEventSink& sink)
        {
            if (clip != nullptr)
                clip->CollectEventsNormalized(from, to, loop, sink);
        }

        // Moves from a to b by w, the same way round as PoseLerp, so root motion can use the
        // weight of the pose.
        RootMotionDelta Mix(const RootMotionDelta& a, const RootMotionDelta& b, f32 w)
        {
            RootMotionDelta r;
            r.translation = core::Float3(a.translation.x + (b.translation.x - a.translation.x) * w,
                                         a.translation.y + (b.translation.y - a.translation.y) * w,
                                         a.translation.z + (b.translation.z - a.translation.z) * w);
            r.yaw = a.yaw + (b.yaw - a.yaw) * w;
            return r;
        }

        // A scratch pose of the skeleton's size, identity transforms at first.
        core::Span<core::Transform> ScratchPose(core::Array<core::Transform>& storage, const Skeleton& skeleton)
        {
            usize n = static_cast<usize>(skeleton.BoneCount());
            // Resized only when the bone count differs, so a reused array still holds an earlier
            // pose and has to be filled before it is read.
            if (storage.Size() != n)
                storage.Resize(n);
            return core::Span<core::Transform>(storage.Data(), storage.Size());
        }

        // What a 1D node plays at its input: nothing, one clip (a), or a blended towards b by w.
        struct Bracket
        {
            const AnimationClip* a = nullptr;
            const AnimationClip* b = nullptr;
            f32 w = 0.0f;
        };

        // Expects the entries in ascending order of threshold. Inputs beyond either end play the
        // end entry alone, without extrapolation. With thresholds 0, 2 and 6, an input of 3 lies
        // between the second and third and gives w = (3 - 2) / 4 = 0.25.
        Bracket Bracketing(const core::Array<BlendEntry1D>& entries, f32 v)
        {
            Bracket r;
            usize n = entries.Size();
            if (n == 0)
                return r;
            if (n == 1 || v <= entries[0].threshold)
            {
                r.a = entries[0].clip;
                return r;
            }
            if (v >= entries[n - 1].threshold)
            {
                r.a = entries[n - 1].clip;
                return r;
            }
            // An input that is not a number passes both end tests and matches no pair, so it stays
            // with the first pair and gets weight 0 below.
            usize lo = 0;
            for (usize i = 0; i + 1 < n; ++i)
            {
                // Both ends are inclusive and the first match wins, so with equal thresholds the
                // earlier pair is used.
                if (entries[i].threshold <= v && v <= entries[i + 1].threshold)
                {
                    lo = i;
                    break;
                }
            }
            const BlendEntry1D& low = entries[lo];
            const BlendEntry1D& high = entries[lo + 1];
            if (low.clip != nullptr && high.clip != nullptr)
            {
                f32 span = high.threshold - low.threshold;
                // Two entries at the same threshold have no span to divide by, so the lower one
                // plays.
                f32 w = span > 0.0f ? (v - low.threshold) / span : 0.0f;
                // An input that is not a number blends nothing in.
                r.a = low.clip;
                r.b = high.clip;
                r.w = std::isfinite(w) ? w : 0.0f;
                return r;
            }
            // With a clip on one side only, that clip plays alone. With none on either side, a
            // stays null and nothing plays.
            r.a = low.clip != nullptr ? low.clip : high.clip;
            return r;
        }

        f32 Distance(f32 x, f32 y, const BlendEntry2D& e)
        {
            f32 dx = x - e.x;
            f32 dy = y - e.y;
            return std::sqrt(dx * dx + dy * dy);
        }
    } // namespace

    // Finds the clip's cursor or adds one while there is room. Cursors are not evicted here: once
    // kMaxCursors clips have one, further clips get null and are sampled without. Use the pointer
    // before the next call, since adding a cursor may move the others.
    SampleCursor* PoseScratch::CursorFor(const AnimationClip* clip)
    {
        for (SampleCursor& cursor : cursors)
        {
            if (cursor.clip == clip)
                return &cursor;
        }
        if (cursors.Size() >= kMaxCursors)
            return nullptr;
        SampleCursor& made = cursors.EmplaceBack();
        made.clip = clip;
        return &made;
    }

    // Blends as many bones as the shortest of the three spans has and leaves the rest of out
    // alone. out may be the same span as a or b, because a bone is written only after it was read.
    void PoseLerp(core::Span<const core::Transform> a, core::Span<const core::Transform> b, f32 t,
                  core::Span<core::Transform> out)
    {
        usize n = a.Size() < b.Size() ? a.Size() : b.Size();
        n = n < out.Size() ? n : out.Size();
        for (usize i = 0; i < n; ++i)
            out[i] = core::Transform::Lerp(a[i], b[i], t);
    }

    // ---- one clip

    void ClipNode::Sample(const Skeleton& skeleton, f32 t, core::Span<core::Transform> out, PoseScratch* scratch) const
    {
        PlayClip(clip, skeleton, t, out, scratch);
    }

    f32 ClipNode::Duration() const { return ClipDuration(clip); }

    void ClipNode::CollectEvents(f32 from, f32 to, bool loop, const ClipEventSink& sink) const
    {
        ClipEvents(clip, from, to, loop, sink);
    }

    RootMotionDelta ClipNode::RootMotion(f32 from, f32 to, bool loop) const
    {
        return AnimationClip::ExtractRootMotionNormalized(clip, from, to, loop);
    }

    // ---- one input

    void BlendNode1D::Sample(const Skeleton& skeleton, f32 t, core::Span<core::Transform> out, PoseScratch* scratch) const
    {
        // The bracket depends on the node's input, so that must be set before sampling.
        // AnimationGraphInstance does this at the start of its Update.
        Bracket bracket = Bracketing(m_entries, input);
        if (bracket.b == nullptr)
        {
            PlayClip(bracket.a, skeleton, t, out, scratch);
            return;
        }
        // Callers may pass no scratch. The poses then live in a local one, and the clips are
        // played without cursors because PlayClip still receives the original null pointer.
        PoseScratch local;
        PoseScratch& poses = scratch != nullptr ? *scratch : local;
        // The two clips need separate buffers, since both poses must exist at once for the blend.
        core::Span<core::Transform> first = ScratchPose(poses.first, skeleton);
        core::Span<core::Transform> second = ScratchPose(poses.second, skeleton);
        PlayClip(bracket.a, skeleton, t, first, scratch);
        PlayClip(bracket.b, skeleton, t, second, scratch);
        PoseLerp(first, second, bracket.w, out);
    }

    // The duration of the clip nearest to the input, not a blend of the two that play. With
    // entries at 0 and 1, an input of 0.4 uses the first, and the duration jumps as the input
    // passes 0.5. Entries without a clip are skipped, and an exact tie goes to the earlier one.
    f32 BlendNode1D::Duration() const
    {
        const AnimationClip* nearest = nullptr;
        f32 best = kFarAway;
        for (const BlendEntry1D& e : m_entries)
        {
            f32 d = std::fabs(e.threshold - input);
            if (e.clip != nullptr && d < best)
            {
                best = d;
                nearest = e.clip;
            }
        }
        return ClipDuration(nearest);
    }

    // Only the nearest clip reports, picked by the same rule as in Duration, so a marker present
    // in both blended clips is not reported twice.
    void BlendNode1D::CollectEvents(f32 from, f32 to, bool loop, const ClipEventSink& sink) const
    {
        const AnimationClip* nearest = nullptr;
        f32 best = kFarAway;
        for (const BlendEntry1D& e : m_entries)
        {
            f32 d = std::fabs(e.threshold - input);
            if (e.clip != nullptr && d < best)
            {
                best = d;
                nearest = e.clip;
            }
        }
        ClipEvents(nearest, from, to, loop, sink);
    }

    // Uses the same bracket and weight as Sample, so the distance moved fits the pose shown.
    RootMotionDelta BlendNode1D::RootMotion(f32 from, f32 to, bool loop) const
    {
        Bracket bracket = Bracketing(m_entries, input);
        RootMotionDelta a = AnimationClip::ExtractRootMotionNormalized(bracket.a, from, to, loop);
        if (bracket.b == nullptr)
            return a;
        return Mix(a, AnimationClip::ExtractRootMotionNormalized(bracket.b, from, to, loop), bracket.w);
    }

    // ---- two inputs

    void BlendNode2D::Sample(const Skeleton& skeleton, f32 t, core::Span<core::Transform> out, PoseScratch* scratch) const
    {
        usize n = m_entries.Size();
        if (n == 0)
            return;
        // A single entry plays wherever the input is, so no distance is needed.
        if (n == 1)
        {
            PlayClip(m_entries[0].clip, skeleton, t, out, scratch);
            return;
        }
        PoseScratch local;
        PoseScratch& poses = scratch != nullptr ? *scratch : local;
        core::Array<f32>& weights = poses.weights;
        // The array may hold weights of another node, but each element is written below before it
        // is read.
        weights.Resize(n, 0.0f);
        f32 sum = 0.0f;
        for (usize i = 0; i < n; ++i)
        {
            f32 d = Distance(inputX, inputY, m_entries[i]);
            // Besides giving the pure pose, this keeps the division below away from a distance of
            // zero.
            if (d < kExactHit)
            {
                PlayClip(m_entries[i].clip, skeleton, t, out, scratch);
                return;
            }
            weights[i] = 1.0f / d;
            sum += weights[i];
        }
        // When the distances are so large that their inverses vanish, the sum is 0 and dividing by
        // it would give values that are not numbers.
        if (sum > 0.0f)
        {
            for (usize i = 0; i < n; ++i)
                weights[i] /= sum;
        }
        // A single buffer is enough: each clip is sampled into it and folded into out before the
        // next one overwrites it.
        core::Span<core::Transform> pose = ScratchPose(poses.first, skeleton);
        usize common = pose.Size() < out.Size() ? pose.Size() : out.Size();
        f32 taken = 0.0f;
        bool first = true;
        for (usize i = 0; i < n; ++i)
        {
            // Written so that a weight that is not a number is left out too.
            if (!(weights[i] >= kMinWeight2D) || m_entries[i].clip == nullptr)
                continue;
            PlayClip(m_entries[i].clip, skeleton, t, pose, scratch);
            if (first)
            {
                for (usize j = 0; j < common; ++j)
                    out[j] = pose[j];
                first = false;
                taken = weights[i];
                // The weights add up to 1, so the remaining entries together hold less than 0.001
                // and are not worth sampling.
                if (weights[i] > kDominantWeight2D)
                    return;
                continue;
            }
            // Folding in by the share of the weight so far keeps the proportions. For 0.5, 0.3 and
            // 0.2 the steps are 0.3 / 0.8 = 0.375 and 0.2 / 1.0 = 0.2, which leaves the first clip
            // 0.625 * 0.8 = 0.5. Weights that were left out are never counted in taken, so the
            // rest fill their place.
            f32 e = weights[i] / (weights[i] + taken);
            for (usize j = 0; j < common; ++j)
                out[j] = core::Transform::Lerp(out[j], pose[j], e);
            taken += weights[i];
        }
    }

    // Unlike the 1D node, this averages the durations by inverse distance, so playback speed
    // changes smoothly with the input. Clips of 1 s and 2 s at distances 1 and 3 give (1 + 2/3) /
    // (1 + 1/3) = 1.25 s.
    f32 BlendNode2D::Duration() const
    {
        f32 weighted = 0.0f;
        f32 sum = 0.0f;
        for (const BlendEntry2D& e : m_entries)
        {
            if (e.clip == nullptr)
                continue;
            f32 d = Distance(inputX, inputY, e);
            if (d < kExactHit)
                return e.clip->duration;
            weighted += e.clip->duration / d;
            sum += 1.0f / d;
        }
        // With no clips, or an input that is not a number, the duration is 0. A state playing this
        // node then does not advance.
        return sum > 0.0f ? weighted / sum : 0.0f;
    }

    // Only the nearest entry with a clip reports. The earlier one wins a tie.
    void BlendNode2D::CollectEvents(f32 from, f32 to, bool loop, const ClipEventSink& sink) const
    {
        const AnimationClip* nearest = nullptr;
        f32 best = kFarAway;
        for (const BlendEntry2D& e : m_entries)
        {
            f32 d = Distance(inputX, inputY, e);
            if (e.clip != nullptr && d < best)
            {
                best = d;
                nearest = e.clip;
            }
        }
        ClipEvents(nearest, from, to, loop, sink);
    }

    // Averages the clips' motion with the inverse distances that Sample uses, but without its
    // cut-off for small weights. Moves of 2 and 6 at distances 1 and 3 give (2 + 2) / (4/3) = 3.
    RootMotionDelta BlendNode2D::RootMotion(f32 from, f32 to, bool loop) const
    {
        RootMotionDelta weighted;
        f32 sum = 0.0f;
        for (const BlendEntry2D& e : m_entries)
        {
            if (e.clip == nullptr)
                continue;
            f32 d = Distance(inputX, inputY, e);
            RootMotionDelta m = AnimationClip::ExtractRootMotionNormalized(e.clip, from, to, loop);
            // An input on an entry takes that clip's motion alone, as the pose does, and avoids
            // dividing by zero.
            if (d < kExactHit)
                return m;
            f32 w = 1.0f / d;
            weighted.translation = core::Float3(weighted.translation.x + m.translation.x * w,
                                                weighted.translation.y + m.translation.y * w,
                                                weighted.translation.z + m.translation.z * w);
            weighted.yaw += m.yaw * w;
            sum += w;
        }
        // Also catches a sum that is not a number, so a bad input yields no motion instead of a
        // broken position.
        if (!(sum > 0.0f))
            return RootMotionDelta();
        weighted.translation =
            core::Float3(weighted.translation.x / sum, weighted.translation.y / sum, weighted.translation.z / sum);
        weighted.yaw /= sum;
        return weighted;
    }
} // namespace animation
