#pragma once
// Plays one clip on one skeleton: time line, cross-fades, one-shot overlay, pose modifiers, root
// motion, clip events and the skinning matrices.

#include "Animation/AnimationClip.h"
#include "Animation/PosePlayers.h"

namespace animation
{
    // Where an animator's time line stands.
    enum class AnimatorState : i32
    {
        Stopped = 0,
        Playing = 1,
        Paused = 2,
    };

    // One animator per animated component; the skeleton and clips are borrowed.
    class Animator
    {
    public:
        explicit Animator(Skeleton* skeleton);

        // Cross-fades from the current pose over blendSeconds (when a clip was set), then SetClip(clip, true).
        void Play(const AnimationClip* clip, f32 blendSeconds);
        void SetClip(const AnimationClip* clip, bool restart);
        // Drops the clip and returns to the bind pose.
        void Stop();
        void Pause();
        void Resume();
        void SetTime(f32 seconds);
        f32 Time() const { return m_time; }
        AnimatorState State() const { return m_state; }
        const AnimationClip* Clip() const { return m_clip; }

        // One frame of playback; a non-finite dt or speed changes nothing.
        void Advance(f32 dt);
        // Brings the skinning matrices up to date.
        void UpdatePose();
        core::Span<const core::Float4x4> SkinMatrices();
        // The skin matrices as last computed, without bringing them up to date.
        core::Span<const core::Float4x4> CurrentSkinMatrices() const
        {
            return core::Span<const core::Float4x4>(m_skinMatrices.Data(), m_skinMatrices.Size());
        }
        // Whether the pose changed since the skin matrices were last computed.
        bool IsPoseDirty() const { return m_poseDirty; }
        core::Span<const core::Float4x4> PreviousSkinMatrices() const
        {
            return core::Span<const core::Float4x4>(m_previousSkinMatrices.Data(), m_previousSkinMatrices.Size());
        }
        // The final pose when the last update produced one, else the sampled local pose.
        core::Span<core::Transform> Pose();
        core::Span<core::Transform> LocalPose() { return core::Span<core::Transform>(m_localPose.Data(), m_localPose.Size()); }
        void ResetToBindPose();
        void SetBoneLocal(i32 bone, const core::Transform& transform);
        // Blends the clip sampled at time into the local pose by weight.
        void BlendClip(const AnimationClip* clip, f32 time, f32 weight);
        void SetSkinMatrices(core::Span<const core::Float4x4> current, core::Span<const core::Float4x4> previous);
        // The root motion since the last call; resets it.
        RootMotionDelta TakeRootMotion();
        // Whether a one-shot ended since the last call; clears it.
        bool TakeOneShotFinished();
        // Takes over the sink; the argument is left empty.
        void SetEventCallback(ClipEventSink&& callback);
        OneShotPlayer& OneShot() { return m_oneShot; }
        PoseModifierList& Modifiers() { return m_modifiers; }

        // Playback rate; the owner writes it every frame.
        f32 speed = 1.0f;

    private:
        void ReportEvents(f32 from, f32 to);

        Skeleton* m_skeleton;
        const AnimationClip* m_clip = nullptr;
        f32 m_time = 0.0f;
        f32 m_previousTime = 0.0f;
        AnimatorState m_state = AnimatorState::Stopped;
        bool m_poseDirty = true;
        core::Array<core::Transform> m_localPose;
        core::Array<core::Transform> m_finalPose;
        PoseModifierList m_modifiers;
        OneShotPlayer m_oneShot;
        bool m_finalPoseUsed = false;
        bool m_oneShotFinished = false;
        RootMotionDelta m_rootMotion;
        core::Array<core::Float4x4> m_skinMatrices;
        core::Array<core::Float4x4> m_previousSkinMatrices;
        ClipEventSink m_eventCallback;
        // Key-search hints of the playing clip's sampling.
        SampleCursor m_cursor;
    };
} // namespace animation
