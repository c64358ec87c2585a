// The animator: time line, events, root motion, overlay and skinning.

#include "Animation/Animator.h"

#include "Animation/Skeleton.h"
#include "Core/Math/Math.h"

namespace animation
{
    // Advances a clip's time line and turns it into skinning matrices on demand. Advance moves the
    // time, gathers root motion, fires clip events and then wraps or clamps the time, marking the
    // pose dirty instead of computing it. UpdatePose does the costly part when SkinMatrices is
    // called: it samples the clip into the local pose, lays the one-shot overlay and the modifiers
    // over a copy, and skins the result. The local pose stays free of overlay and modifier
    // effects, so they can be applied again each time. Root motion and the one-shot's end are kept
    // until a Take call collects them.
    Animator::Animator(Skeleton* skeleton) : m_skeleton(skeleton)
    {
        usize count = skeleton != nullptr ? static_cast<usize>(skeleton->BoneCount()) : 0;
        m_localPose.Resize(count);
        m_finalPose.Resize(count);
        m_skinMatrices.Resize(count);
        m_previousSkinMatrices.Resize(count);
        ResetToBindPose();
    }

    void Animator::Play(const AnimationClip* clip, f32 blendSeconds)
    {
        // The blend starts from the pose last shown, so it must be captured before SetClip
        // replaces the clip. With no blend time, or no clip playing before, the new clip simply
        // cuts in.
        if (blendSeconds > 0.0f && m_clip != nullptr)
        {
            core::Span<core::Transform> pose = Pose();
            m_oneShot.BeginBlendFrom(core::Span<const core::Transform>(pose.Data(), pose.Size()), blendSeconds);
        }
        SetClip(clip, true);
    }

    void Animator::SetClip(const AnimationClip* clip, bool restart)
    {
        m_clip = clip;
        m_state = AnimatorState::Playing;
        m_poseDirty = true;
        // Without a restart the time is kept: swapping clips at 1.5 seconds goes on at 1.5 in the
        // new one.
        if (restart)
        {
            m_time = 0.0f;
            m_previousTime = 0.0f;
        }
    }

    void Animator::Stop()
    {
        m_clip = nullptr;
        m_time = 0.0f;
        m_previousTime = 0.0f;
        m_state = AnimatorState::Stopped;
        ResetToBindPose();
    }

    void Animator::Pause()
    {
        if (m_state == AnimatorState::Playing)
            m_state = AnimatorState::Paused;
    }

    void Animator::Resume()
    {
        if (m_state == AnimatorState::Paused)
            m_state = AnimatorState::Playing;
    }

    void Animator::SetTime(f32 seconds)
    {
        if (seconds != m_time)
        {
            m_time = seconds;
            m_poseDirty = true;
        }
    }

    // Needs a clip and a non-empty callback, both checked by Advance, and takes the end time
    // before it is wrapped. The interval is open at the start and closed at the end, so steps that
    // share an end time report an event there once.
    void Animator::ReportEvents(f32 from, f32 to)
    {
        f32 d = m_clip->duration;
        if (!(d > 0.0f))
            return;
        core::Span<const AnimationEvent> events = m_clip->Events();
        if (from < to && to <= d)
        {
            for (const AnimationEvent& event : events)
                if (from < event.time && event.time <= to)
                    m_eventCallback(core::StringView(event.name), event.time);
        }
        else if (to > d)
        {
            for (const AnimationEvent& event : events)
                if (from < event.time && event.time <= d)
                    m_eventCallback(core::StringView(event.name), event.time);
            if (!m_clip->isLooping)
                return;
            // Example: a looping clip of 2 seconds stepping from 1.9 to 2.1 first reports events
            // after 1.9 up to 2.0, then those up to the wrapped time of 0.1.
            f32 reduced = WrapTime(to, d);
            for (const AnimationEvent& event : events)
                if (event.time <= reduced)
                    m_eventCallback(core::StringView(event.name), event.time);
        }
    }

    void Animator::Advance(f32 dt)
    {
        bool playing = m_state == AnimatorState::Playing && m_clip != nullptr;
        bool overlay = m_oneShot.IsActive();
        if (!playing && !overlay)
            return;
        // A non-finite step (or one that overflows) would poison the time line for good.
        f32 step = dt * speed;
        if (!__builtin_isfinite(dt) || (playing && !__builtin_isfinite(step)) ||
            (playing && !__builtin_isfinite(m_time + step)))
            return;

        // Copied before anything below moves the pose, so the previous matrices hold what was last
        // skinned.
        for (usize i = 0; i < m_skinMatrices.Size() && i < m_previousSkinMatrices.Size(); ++i)
            m_previousSkinMatrices[i] = m_skinMatrices[i];
        if (overlay)
        {
            // The overlay runs on the plain dt, not scaled by speed. Its end is latched until
            // TakeOneShotFinished reads it, and the pose is marked dirty so the step that ends the
            // overlay still gets skinned again without it.
            bool ended = m_oneShot.Advance(dt);
            m_oneShotFinished = m_oneShotFinished || ended;
            m_poseDirty = true;
        }
        if (!playing)
            return;

        f32 from = m_time;
        m_time = m_time + step;
        // Root motion and events both need the unwrapped time. After wrapping, a step from 1.9 to
        // 2.1 in a 2 second loop would look like a jump back to 0.1.
        m_rootMotion =
            RootMotionDelta::Accumulate(m_rootMotion, m_clip->ExtractRootMotion(from, m_time, m_clip->isLooping));
        if (!m_eventCallback.IsEmpty() && !m_clip->Events().IsEmpty())
            ReportEvents(m_previousTime, m_time);

        f32 d = m_clip->duration;
        if (m_clip->isLooping)
        {
            if (d > 0.0f && (m_time >= d || m_time < 0.0f))
                m_time = WrapTime(m_time, d);
        }
        else if (m_time >= d)
        {
            // A clip that does not loop stops on its last frame but stays set, so that frame keeps
            // being shown. Resume does not restart it, as it acts on the paused state alone.
            m_time = d;
            m_state = AnimatorState::Stopped;
        }
        else if (m_time < 0.0f)
        {
            m_time = 0.0f;
            m_state = AnimatorState::Stopped;
        }
        m_previousTime = m_time;
        m_poseDirty = true;
    }

    void Animator::UpdatePose()
    {
        if (m_skeleton == nullptr)
            return;
        bool noModifiers = m_modifiers.IsEmpty();
        bool overlay = m_oneShot.IsActive();
        if (m_poseDirty)
        {
            // Without a clip the local pose is used as it stands, which is how the bind pose and
            // bones set by hand reach the skin.
            if (m_clip != nullptr)
                AnimationClip::Sample(*m_clip, *m_skeleton, m_time, LocalPose(), m_cursor);
        }
        else if (noModifiers && !overlay)
            return;

        core::Span<const core::Transform> toSkin;
        if (noModifiers && !overlay)
        {
            m_finalPoseUsed = false;
            toSkin = core::Span<const core::Transform>(m_localPose.Data(), m_localPose.Size());
        }
        else
        {
            m_finalPoseUsed = true;
            // Copied afresh on each pass: applying the overlay and modifiers to their own last
            // result would pile them up. The overlay goes first, so the modifiers work on the
            // blended pose.
            for (usize i = 0; i < m_localPose.Size() && i < m_finalPose.Size(); ++i)
                m_finalPose[i] = m_localPose[i];
            core::Span<core::Transform> final(m_finalPose.Data(), m_finalPose.Size());
            m_oneShot.Apply(*m_skeleton, final);
            m_modifiers.Apply(*m_skeleton, final);
            toSkin = core::Span<const core::Transform>(m_finalPose.Data(), m_finalPose.Size());
        }
        m_skeleton->ComputeSkinMatrices(toSkin, core::Span<core::Float4x4>(m_skinMatrices.Data(), m_skinMatrices.Size()));
        m_poseDirty = false;
    }

    core::Span<const core::Float4x4> Animator::SkinMatrices()
    {
        UpdatePose();
        return core::Span<const core::Float4x4>(m_skinMatrices.Data(), m_skinMatrices.Size());
    }

    // Returns the pose as of the last UpdatePose and does not bring it up to date.
    core::Span<core::Transform> Animator::Pose()
    {
        if (m_finalPoseUsed)
            return core::Span<core::Transform>(m_finalPose.Data(), m_finalPose.Size());
        return LocalPose();
    }

    void Animator::ResetToBindPose()
    {
        i32 count = m_skeleton != nullptr ? m_skeleton->BoneCount() : 0;
        for (i32 i = 0; i < count && static_cast<usize>(i) < m_localPose.Size(); ++i)
        {
            const Bone* bone = m_skeleton->Bone(i);
            m_localPose[static_cast<usize>(i)] = bone != nullptr ? bone->bindPose : core::Transform();
        }
        m_poseDirty = true;
    }

    void Animator::SetBoneLocal(i32 bone, const core::Transform& transform)
    {
        if (bone < 0 || static_cast<usize>(bone) >= m_localPose.Size())
            return;
        m_localPose[static_cast<usize>(bone)] = transform;
        m_poseDirty = true;
    }

    void Animator::BlendClip(const AnimationClip* clip, f32 time, f32 weight)
    {
        if (clip == nullptr || !(weight > 0.0f) || m_skeleton == nullptr)
            return;
        core::Array<core::Transform> temporary;
        temporary.Resize(static_cast<usize>(m_skeleton->BoneCount()));
        AnimationClip::Sample(*clip, *m_skeleton, time, core::Span<core::Transform>(temporary.Data(), temporary.Size()));
        // Each call blends over the result of the one before. Two calls at weight 0.5 leave a
        // translation made of a quarter base, a quarter first clip and half second clip.
        for (usize i = 0; i < m_localPose.Size() && i < temporary.Size(); ++i)
            m_localPose[i] = core::Transform::Lerp(m_localPose[i], temporary[i], weight);
        m_poseDirty = true;
    }

    void Animator::SetSkinMatrices(core::Span<const core::Float4x4> current, core::Span<const core::Float4x4> previous)
    {
        for (usize i = 0; i < current.Size() && i < m_skinMatrices.Size(); ++i)
            m_skinMatrices[i] = current[i];
        for (usize i = 0; i < previous.Size() && i < m_previousSkinMatrices.Size(); ++i)
            m_previousSkinMatrices[i] = previous[i];
        // Clearing the flag keeps UpdatePose from replacing these matrices, as long as no overlay
        // or modifier is active.
        m_poseDirty = false;
    }

    RootMotionDelta Animator::TakeRootMotion()
    {
        RootMotionDelta taken = m_rootMotion;
        m_rootMotion = RootMotionDelta();
        return taken;
    }

    bool Animator::TakeOneShotFinished()
    {
        bool finished = m_oneShotFinished;
        m_oneShotFinished = false;
        return finished;
    }

    void Animator::SetEventCallback(ClipEventSink&& callback)
    {
        m_eventCallback = static_cast<ClipEventSink&&>(callback);
        callback = ClipEventSink();
    }
} // namespace animation
