// The model pose, the pose modifier list and the one-shot player.

#include "Animation/PosePlayers.h"

#include "Animation/AnimationClip.h"
#include "Animation/Skeleton.h"
#include "Core/Math/Math.h"

namespace animation
{
    // Turns a local bone pose into model-space matrices, lets an ordered list of modifiers edit
    // that pose, and layers a one-shot clip over a base pose. A modifier and its list point at
    // each other, and each side clears the link when it is destroyed or the modifier is removed.
    // The one-shot player is driven by Play and Stop, Advance moves its clocks and sets the
    // weight, and Apply then blends with those values. Apply also records its output while a clip
    // is set, so that a later Play can fade from it.
    void ModelPose::Compute(const Skeleton& skeleton, core::Span<const core::Transform> pose)
    {
        usize count = static_cast<usize>(skeleton.BoneCount());
        if (count > m_matrices.Capacity())
        {
            // Growing by at least half the old capacity keeps slowly rising bone counts from
            // reallocating each time: capacity 40 and count 41 reserves 60, while count 100
            // reserves 100.
            usize grown = m_matrices.Capacity() + m_matrices.Capacity() / 2;
            m_matrices.Reserve(count > grown ? count : grown);
        }
        m_matrices.Resize(count);
        skeleton.ComputeModelPose(pose, Matrices());
        ++m_version;
    }

    // Recomputes one bone and its descendants in a single pass over the evaluation order, which
    // must put parents before children for the marks to spread downwards. It needs matrices from a
    // Compute for the same bone count and otherwise does nothing.
    void ModelPose::UpdateSubtree(const Skeleton& skeleton, core::Span<const core::Transform> pose, i32 bone)
    {
        if (!skeleton.IsValidBone(bone) || m_matrices.Size() != static_cast<usize>(skeleton.BoneCount()))
            return;
        m_marks.Resize(m_matrices.Size());
        for (u8& mark : m_marks)
            mark = 0;
        m_marks[static_cast<usize>(bone)] = 1;
        for (i32 b : skeleton.EvaluationOrder())
        {
            const Bone* record = skeleton.Bone(b);
            if (record == nullptr)
                continue;
            bool below = skeleton.IsValidBone(record->parent) && m_marks[static_cast<usize>(record->parent)] == 1;
            if (b == bone || below)
            {
                m_marks[static_cast<usize>(b)] = 1;
                skeleton.ComputeModelMatrix(b, pose, Matrices());
            }
        }
    }

    PoseModifier::~PoseModifier() { Leave(); }

    void PoseModifier::Leave()
    {
        if (m_list != nullptr)
            m_list->Remove(this);
    }

    PoseModifierList::~PoseModifierList()
    {
        // Modifiers may outlive the list, and their destructor calls Remove through m_list, so the
        // pointer must be cleared here.
        for (const Entry& entry : m_entries)
        {
            if (entry.modifier->m_list == this)
                entry.modifier->m_list = nullptr;
        }
    }

    void PoseModifierList::Add(PoseModifier* modifier, i32 order)
    {
        // Adding a modifier that is already in the list keeps its old order; remove it first to
        // change that.
        if (modifier == nullptr || Contains(modifier))
            return;
        if (modifier->m_list != nullptr)
            modifier->m_list->Remove(modifier);
        usize at = 0;
        // Passing equal orders keeps ties in insertion order: with orders 0, 10, 10, a new 10 goes
        // to index 3 and a new 5 to index 1.
        while (at < m_entries.Size() && m_entries[at].order <= order)
            ++at;
        m_entries.Insert(at, Entry{modifier, order});
        modifier->m_list = this;
    }

    void PoseModifierList::Remove(PoseModifier* modifier)
    {
        for (usize i = 0; i < m_entries.Size(); ++i)
            if (m_entries[i].modifier == modifier)
            {
                m_entries.RemoveAt(i);
                if (modifier->m_list == this)
                    modifier->m_list = nullptr;
                return;
            }
    }

    bool PoseModifierList::Contains(const PoseModifier* modifier) const
    {
        for (const Entry& entry : m_entries)
            if (entry.modifier == modifier)
                return true;
        return false;
    }

    void PoseModifierList::Apply(const Skeleton& skeleton, core::Span<core::Transform> pose)
    {
        if (m_entries.IsEmpty())
            return;
        // The model pose is computed once, before the first modifier; this loop does not refresh
        // it between modifiers.
        m_model.Compute(skeleton, pose);
        for (const Entry& entry : m_entries)
            entry.modifier->ModifyPose(skeleton, pose, m_model);
    }

    namespace
    {
        void CopyPose(core::Array<core::Transform>& to, core::Span<const core::Transform> from)
        {
            to.Resize(from.Size());
            for (usize i = 0; i < from.Size(); ++i)
                to[i] = from[i];
        }
    } // namespace

    void OneShotPlayer::Play(const AnimationClip* clip, const OneShotParams& params)
    {
        if (m_clip != nullptr && m_weight > 0.0f && !m_lastOutputPose.IsEmpty())
        {
            BeginBlendFrom(core::Span<const core::Transform>(m_lastOutputPose.Data(), m_lastOutputPose.Size()),
                           params.blendIn);
            m_weight = 1.0f;
        }
        else
            m_weight = params.blendIn > 0.0f ? 0.0f : 1.0f;
        m_clip = clip;
        // Advance divides by the speed, so zero, negative and NaN values fall back to 1.
        m_speed = params.speed > 0.0f ? params.speed : 1.0f;
        m_blendIn = params.blendIn;
        m_blendOut = params.blendOut;
        m_loops = params.loops;
        m_time = 0.0f;
        m_stopping = false;
        m_rampedIn = false;
    }

    void OneShotPlayer::Stop(f32 blendOut)
    {
        if (m_clip == nullptr)
            return;
        if (blendOut > 0.0f && m_weight > 0.0f)
        {
            // The fade starts from the current weight, so stopping halfway through a ramp-in
            // causes no jump.
            m_stopFromWeight = m_weight;
            m_stopRemaining = blendOut;
            m_stopDuration = blendOut;
            m_stopping = true;
            return;
        }
        m_clip = nullptr;
        m_weight = 0.0f;
        // The clip ends at once here, so the next Advance with a finite step reports the end.
        m_justEnded = true;
    }

    f32 OneShotPlayer::PlayLength() const
    {
        if (m_clip == nullptr)
            return 0.0f;
        if (m_loops < 0)
            return -1.0f;
        // Loops counts the extra repeats, and the result is in clip time, before speed: 2 loops of
        // a 1.5 second clip give 4.5.
        return (static_cast<f32>(m_loops) + 1.0f) * m_clip->duration;
    }

    // Returns true when the clip has ended, be it by running out, by a finished fade or by an
    // immediate Stop. A non-finite step is rejected before any state changes, so a pending end is
    // kept.
    bool OneShotPlayer::Advance(f32 dt)
    {
        if (!__builtin_isfinite(dt) || !__builtin_isfinite(m_speed * dt))
            return false;
        bool result = m_justEnded;
        m_justEnded = false;
        if (m_blendRemaining > 0.0f)
            m_blendRemaining = core::Math::Max(m_blendRemaining - dt, 0.0f);
        if (m_clip == nullptr)
            return result;
        m_time += m_speed * dt;
        if (m_stopping)
        {
            m_stopRemaining = core::Math::Max(m_stopRemaining - dt, 0.0f);
            // Stopping from weight 0.6 over 0.5 seconds leaves 0.3 / 0.5 * 0.6 = 0.36 after 0.2
            // seconds.
            m_weight = m_stopRemaining / m_stopDuration * m_stopFromWeight;
            if (m_stopRemaining > 0.0f)
                return result;
            m_clip = nullptr;
            return true;
        }
        f32 length = PlayLength();
        if (length >= 0.0f && m_time >= length)
        {
            m_weight = 0.0f;
            m_clip = nullptr;
            return true;
        }
        f32 a = m_blendIn > 0.0f && !m_rampedIn ? core::Math::Min(m_time / m_speed / m_blendIn, 1.0f) : 1.0f;
        f32 b = a;
        // Dividing by speed turns clip time into real seconds. With length 2, speed 2, time 1.8
        // and a blend-out of 0.4, the weight is at most 0.2 / 2 / 0.4 = 0.25.
        if (length >= 0.0f && m_blendOut > 0.0f)
            b = core::Math::Min((length - m_time) / m_speed / m_blendOut, a);
        m_weight = b < 0.0f ? 0.0f : core::Math::Min(b, 1.0f);
        // Waiting for the full ramp matters when the blend-in outlasts the clip, since wrapping
        // earlier would restart the ramp each cycle.
        if (length < 0.0f && m_clip->duration > 0.0f && a >= 1.0f)
        {
            // Endless play keeps its time within one cycle so that it never loses precision; the
            // ramp-in is over, so the wrap cannot bring it back.
            m_rampedIn = true;
            m_time = WrapTime(m_time, m_clip->duration);
        }
        return result;
    }

    f32 OneShotPlayer::SampleTime() const
    {
        if (m_clip == nullptr || !(m_clip->duration > 0.0f))
            return 0.0f;
        // A fade-out can run past the end of the clip, and then the last frame is held instead of
        // wrapping to the start.
        f32 length = PlayLength();
        if (length >= 0.0f && m_time >= length)
            return m_clip->duration;
        if (m_time < m_clip->duration && m_time >= 0.0f)
            return m_time;
        return WrapTime(m_time, m_clip->duration);
    }

    void OneShotPlayer::BeginBlendFrom(core::Span<const core::Transform> pose, f32 seconds)
    {
        if (!(seconds > 0.0f) || pose.IsEmpty())
        {
            m_blendRemaining = 0.0f;
            return;
        }
        // The pose is copied because Play passes m_lastOutputPose, which Apply overwrites; a span
        // already on the blend buffer needs no copy.
        if (pose.Data() != m_blendFromPose.Data())
            CopyPose(m_blendFromPose, pose);
        m_blendRemaining = seconds;
        m_blendDuration = seconds;
    }

    void OneShotPlayer::Apply(const Skeleton& skeleton, core::Span<core::Transform> pose)
    {
        if (m_blendRemaining > 0.0f && m_blendDuration > 0.0f)
        {
            // The share of the old pose falls from 1 to 0: with 0.3 of 0.4 seconds left it is
            // 0.75. Bones beyond the shorter pose keep their input.
            f32 f = m_blendRemaining / m_blendDuration;
            usize n = m_blendFromPose.Size() < pose.Size() ? m_blendFromPose.Size() : pose.Size();
            for (usize i = 0; i < n; ++i)
                pose[i] = core::Transform::Lerp(pose[i], m_blendFromPose[i], f);
        }
        if (m_clip != nullptr && m_weight > 0.0f)
        {
            // The clip is sampled into its own buffer because pose still holds the base that the
            // blend needs.
            m_samplePose.Resize(pose.Size());
            core::Span<core::Transform> sample(m_samplePose.Data(), m_samplePose.Size());
            AnimationClip::Sample(*m_clip, skeleton, SampleTime(), sample);
            for (usize i = 0; i < pose.Size(); ++i)
                pose[i] = core::Transform::Lerp(pose[i], m_samplePose[i], m_weight);
        }
        if (m_clip != nullptr)
            CopyPose(m_lastOutputPose, pose);
    }
} // namespace animation
