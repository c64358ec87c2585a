#pragma once
// What runs over an evaluated pose: the one-shot player with the pose cross-fade, and the ordered
// pose modifiers with the model matrices they share.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Quaternion.h"

namespace animation
{
    class AnimationClip;
    class Skeleton;

    // The model matrices of a pose, computed once for all modifiers and refreshed per subtree.
    class ModelPose
    {
    public:
        // Every model matrix of the pose; counts one more version.
        void Compute(const Skeleton& skeleton, core::Span<const core::Transform> pose);
        // Recomputes the matrices of the bone and everything below it (after Compute only).
        void UpdateSubtree(const Skeleton& skeleton, core::Span<const core::Transform> pose, i32 bone);
        core::Span<core::Float4x4> Matrices() { return core::Span<core::Float4x4>(m_matrices.Data(), m_matrices.Size()); }
        i32 Version() const { return m_version; }

    private:
        core::Array<core::Float4x4> m_matrices;
        core::Array<u8> m_marks;
        i32 m_version = 0;
    };

    class PoseModifierList;

    // Post-processes an evaluated local pose (inverse kinematics implements it). A modifier
    // remembers the one list it is in and leaves exactly that list when it goes away, so no list
    // ever calls a freed modifier, whichever animator its owner finds later.
    class PoseModifier
    {
    public:
        PoseModifier() = default;
        PoseModifier(const PoseModifier&) = delete;
        PoseModifier& operator=(const PoseModifier&) = delete;
        virtual ~PoseModifier();
        // May change the pose in place; model holds its model matrices.
        virtual void ModifyPose(const Skeleton& skeleton, core::Span<core::Transform> pose, ModelPose& model) = 0;
        // The list the modifier is in, or null.
        PoseModifierList* List() const { return m_list; }
        // Leaves its list, when it is in one.
        void Leave();

    private:
        friend class PoseModifierList;
        PoseModifierList* m_list = nullptr;
    };

    // Registered modifiers by ascending order (equal orders in the order added); not owned. A list
    // that goes away clears the back-link of every modifier still in it.
    class PoseModifierList
    {
    public:
        PoseModifierList() = default;
        PoseModifierList(const PoseModifierList&) = delete;
        PoseModifierList& operator=(const PoseModifierList&) = delete;
        ~PoseModifierList();
        // Ignored for null or an already listed modifier; a modifier of another list leaves it first.
        void Add(PoseModifier* modifier, i32 order);
        // Removes the first entry with that modifier.
        void Remove(PoseModifier* modifier);
        bool Contains(const PoseModifier* modifier) const;
        bool IsEmpty() const { return m_entries.IsEmpty(); }
        usize Size() const { return m_entries.Size(); }
        // Computes the model pose, then runs every modifier in order.
        void Apply(const Skeleton& skeleton, core::Span<core::Transform> pose);
        ModelPose& Model() { return m_model; }

    private:
        struct Entry
        {
            PoseModifier* modifier;
            i32 order;
        };
        core::Array<Entry> m_entries;
        ModelPose m_model;
    };

    // How a one-shot plays.
    struct OneShotParams
    {
        f32 speed = 1.0f;
        f32 blendIn = 0.2f;
        f32 blendOut = 0.2f;
        // Extra repetitions; negative plays until stopped.
        i32 loops = 0;
    };

    // One clip over an evaluated pose, weighted in and out, plus the frozen-pose cross-fade.
    // Does not own its clip.
    class OneShotPlayer
    {
    public:
        void Play(const AnimationClip* clip, const OneShotParams& params);
        // Fades out over blendOut, or ends at once.
        void Stop(f32 blendOut);
        // True when the one-shot ended in this call or an end is pending. A non-finite dt changes nothing.
        bool Advance(f32 dt);
        // Blends the cross-fade and the clip into the pose in place.
        void Apply(const Skeleton& skeleton, core::Span<core::Transform> pose);
        bool IsActive() const { return m_clip != nullptr || m_blendRemaining > 0.0f || m_justEnded; }
        bool IsPlaying() const { return m_clip != nullptr; }
        f32 Weight() const { return m_clip != nullptr ? m_weight : 0.0f; }
        // 0 without a clip, -1 for endless play, else (loops + 1) x duration.
        f32 PlayLength() const;
        f32 SampleTime() const;
        f32 Time() const { return m_time; }
        // Freezes the pose as the start of a cross-fade lasting the seconds.
        void BeginBlendFrom(core::Span<const core::Transform> pose, f32 seconds);

    private:
        const AnimationClip* m_clip = nullptr;
        f32 m_speed = 1.0f;
        f32 m_blendIn = 0.2f;
        f32 m_blendOut = 0.2f;
        i32 m_loops = 0;
        f32 m_time = 0.0f;
        f32 m_weight = 0.0f;
        bool m_stopping = false;
        // The ramp-in of endless play is over (its time is then kept within one cycle).
        bool m_rampedIn = false;
        f32 m_stopFromWeight = 0.0f;
        f32 m_stopRemaining = 0.0f;
        f32 m_stopDuration = 0.0f;
        bool m_justEnded = false;
        core::Array<core::Transform> m_blendFromPose;
        f32 m_blendRemaining = 0.0f;
        f32 m_blendDuration = 0.0f;
        core::Array<core::Transform> m_samplePose;
        core::Array<core::Transform> m_lastOutputPose;
    };
} // namespace animation
