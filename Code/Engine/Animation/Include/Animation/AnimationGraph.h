#pragma once
// The data of an animation graph asset: typed parameters and layers of states with clip and blend
// nodes, transitions and conditions, as the loader builds them.

#include "Animation/AnimationClip.h"
#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Vector.h"
#include "Core/Reflection/Reflection.h"

namespace animation
{
    class Skeleton;

    // Condition operators; the tolerance of Equal and NotEqual is 0.0001.
    enum : i32
    {
        kConditionEqual = 0,
        kConditionNotEqual = 1,
        kConditionGreater = 2,
        kConditionLess = 3,
        kConditionGreaterOrEqual = 4,
        kConditionLessOrEqual = 5,
    };

    // out[i] = Transform::Lerp(a[i], b[i], t) below all three sizes; out may be b.
    void PoseLerp(core::Span<const core::Transform> a, core::Span<const core::Transform> b, f32 t,
                  core::Span<core::Transform> out);

    // What one player keeps between evaluations: the blend nodes' scratch poses and weights, and a
    // key-search cursor per clip it samples (a few at most; further clips sample without one). A
    // node given none makes its scratch for the call.
    struct PoseScratch
    {
        static constexpr usize kMaxCursors = 16;

        core::Array<core::Transform> first;
        core::Array<core::Transform> second;
        core::Array<f32> weights;
        core::Array<SampleCursor> cursors;

        // The clip's cursor, made on first use; null once kMaxCursors clips have one.
        SampleCursor* CursorFor(const AnimationClip* clip);
    };

    // Parameter types.
    enum : i32
    {
        kParameterFloat = 0,
        kParameterInt = 1,
        kParameterBool = 2,
        kParameterTrigger = 3,
    };

    // Node kinds; the loader makes a clip node for every other value.
    enum : i32
    {
        kNodeClip = 0,
        kNodeBlend1D = 1,
        kNodeBlend2D = 2,
    };

    // One named, typed parameter with its default values.
    struct AnimationGraphParameter
    {
        i32 type = kParameterFloat;
        f32 floatValue = 0.0f;
        i32 intValue = 0;
        u8 boolValue = 0;
        core::WideString name;
    };

    // What a state plays. Borrows its clips from the resource manager. Times are normalised: 0
    // starts the node's cycle, 1 ends it; each clip plays at that fraction of its own duration.
    class AnimationGraphNode
    {
    public:
        virtual ~AnimationGraphNode() = default;
        virtual i32 Kind() const = 0;
        // Writes the pose at t; a node with nothing to sample leaves out as it was.
        virtual void Sample(const Skeleton& skeleton, f32 t, core::Span<core::Transform> out,
                            PoseScratch* scratch) const = 0;
        void Sample(const Skeleton& skeleton, f32 t, core::Span<core::Transform> out) const
        {
            Sample(skeleton, t, out, nullptr);
        }
        // Seconds of one cycle.
        virtual f32 Duration() const = 0;
        virtual void CollectEvents(f32 from, f32 to, bool loop, const ClipEventSink& sink) const = 0;
        virtual RootMotionDelta RootMotion(f32, f32, bool) const { return RootMotionDelta(); }
    };

    // Plays one clip (may be null).
    class ClipNode final : public AnimationGraphNode
    {
    public:
        explicit ClipNode(const AnimationClip* clip_) : clip(clip_) {}
        i32 Kind() const override { return kNodeClip; }
        void Sample(const Skeleton& skeleton, f32 t, core::Span<core::Transform> out, PoseScratch* scratch) const override;
        using AnimationGraphNode::Sample;
        f32 Duration() const override;
        void CollectEvents(f32 from, f32 to, bool loop, const ClipEventSink& sink) const override;
        RootMotionDelta RootMotion(f32 from, f32 to, bool loop) const override;

        const AnimationClip* clip;
    };

    // One entry of a one-dimensional blend.
    struct BlendEntry1D
    {
        f32 threshold = 0.0f;
        const AnimationClip* clip = nullptr;
    };

    // Blends clips placed along one parameter; entries stay in ascending threshold order.
    class BlendNode1D final : public AnimationGraphNode
    {
    public:
        i32 Kind() const override { return kNodeBlend1D; }
        // Between the bracketing pair of entries around input.
        void Sample(const Skeleton& skeleton, f32 t, core::Span<core::Transform> out, PoseScratch* scratch) const override;
        using AnimationGraphNode::Sample;
        // Of the entry nearest to input (the earlier of equally near ones).
        f32 Duration() const override;
        void CollectEvents(f32 from, f32 to, bool loop, const ClipEventSink& sink) const override;
        RootMotionDelta RootMotion(f32 from, f32 to, bool loop) const override;
        // Inserted after every entry whose threshold is not greater (equal thresholds keep their order).
        void AddEntry(f32 threshold, const AnimationClip* clip);
        const core::Array<BlendEntry1D>& Entries() const { return m_entries; }

        i32 paramIndex = -1;
        f32 input = 0.0f;

    private:
        core::Array<BlendEntry1D> m_entries;
    };

    // One entry of a two-dimensional blend.
    struct BlendEntry2D
    {
        f32 x = 0.0f;
        f32 y = 0.0f;
        const AnimationClip* clip = nullptr;
    };

    // Blends clips placed on a plane of two parameters; entries in the order added.
    class BlendNode2D final : public AnimationGraphNode
    {
    public:
        i32 Kind() const override { return kNodeBlend2D; }
        // Inverse-distance weighted over the entries with clips.
        void Sample(const Skeleton& skeleton, f32 t, core::Span<core::Transform> out, PoseScratch* scratch) const override;
        using AnimationGraphNode::Sample;
        f32 Duration() const override;
        // Of the nearest entry with a clip.
        void CollectEvents(f32 from, f32 to, bool loop, const ClipEventSink& sink) const override;
        RootMotionDelta RootMotion(f32 from, f32 to, bool loop) const override;
        void AddEntry(core::Float2 position, const AnimationClip* clip);
        void AddEntry(f32 x, f32 y, const AnimationClip* clip) { AddEntry(core::Float2(x, y), clip); }
        const core::Array<BlendEntry2D>& Entries() const { return m_entries; }

        i32 paramIndexX = -1;
        i32 paramIndexY = -1;
        f32 inputX = 0.0f;
        f32 inputY = 0.0f;

    private:
        core::Array<BlendEntry2D> m_entries;
    };

    // Per-bone layer weights, each in [0, 1].
    class MaskWeights
    {
    public:
        // count entries of value; a negative count gives none.
        MaskWeights(i32 count, f32 value);
        // Ignored unless 0 <= bone < size; stores w clamped to [0, 1].
        void Set(i32 bone, f32 w);
        void SetAll(f32 w);
        // The bone and everything reachable through the skeleton's child lists, depth first; each
        // bone is visited once, so a cycle in the child lists ends the walk.
        void SetSubtree(const Skeleton& skeleton, i32 bone, f32 w);
        // The entry, or 0 outside the array.
        f32 Weight(i32 bone) const;
        i32 Size() const { return static_cast<i32>(m_weights.Size()); }

    private:
        core::Array<f32> m_weights;
    };

    // One state of a layer; owns its node.
    class AnimationGraphState
    {
    public:
        AnimationGraphState(core::StringView name, core::UniquePtr<AnimationGraphNode>&& node);
        const core::WideString& Name() const { return m_name; }
        AnimationGraphNode* Node() const { return m_node.Get(); }
        // The node's Duration, 0 without a node.
        f32 Duration() const { return m_node ? m_node->Duration() : 0.0f; }

        f32 speed = 1.0f;
        bool loop = true;

    private:
        core::WideString m_name;
        core::UniquePtr<AnimationGraphNode> m_node;
    };

    // One comparison of a parameter with a threshold.
    struct AnimationGraphCondition
    {
        i32 paramIndex = 0;
        i32 op = 0;
        f32 threshold = 0.0f;

        bool Compare(f32 v) const;
        // False for a null parameter or one of an unknown type.
        bool Evaluate(const AnimationGraphParameter* parameter) const;
    };

    // A move from one state (or any, -1) to another when every condition holds.
    struct AnimationGraphTransition
    {
        i32 src = -1;
        i32 dst = 0;
        f32 duration = 0.25f;
        bool hasExitTime = false;
        f32 exitTime = 1.0f;
        i32 priority = 0;
        core::Array<AnimationGraphCondition> conditions;

        // {paramIndex, Equal, 1 or 0}.
        void AddCondition(i32 paramIndex, bool value);
        void AddCondition(i32 paramIndex, i32 op, f32 threshold);
        void AddCondition(i32 paramIndex, i32 op, i32 threshold);
        // Every condition holds on these parameters (none: true); an index outside them fails.
        bool ConditionsHold(core::Span<const AnimationGraphParameter> parameters) const;
    };

    // One state machine of a graph; owns its states, transitions and mask.
    class AnimationGraphLayer
    {
    public:
        explicit AnimationGraphLayer(core::StringView name) : m_name(name) {}
        // Appends; returns the index.
        i32 AddState(core::UniquePtr<AnimationGraphState>&& state);
        void AddTransition(core::UniquePtr<AnimationGraphTransition>&& transition);
        // Null when the index is out of range.
        AnimationGraphState* State(i32 index) const;
        // The first state with that name; -1 when none.
        i32 FindStateIndex(core::StringView name) const;
        // Takes the mask (may be null) and frees the old one.
        void SetMask(core::UniquePtr<MaskWeights>&& mask) { m_mask = static_cast<core::UniquePtr<MaskWeights>&&>(mask); }
        const MaskWeights* Mask() const { return m_mask.Get(); }
        const core::WideString& Name() const { return m_name; }
        const core::Array<core::UniquePtr<AnimationGraphState>>& States() const { return m_states; }
        const core::Array<core::UniquePtr<AnimationGraphTransition>>& Transitions() const { return m_transitions; }

        i32 defaultState = 0;
        i32 blendMode = 0;
        f32 weight = 1.0f;

    private:
        core::WideString m_name;
        core::Array<core::UniquePtr<AnimationGraphState>> m_states;
        core::Array<core::UniquePtr<AnimationGraphTransition>> m_transitions;
        core::UniquePtr<MaskWeights> m_mask;
    };

    // A graph asset, shared by every instance that plays it.
    class AnimationGraph : public core::Object
    {
        CORE_REFLECTED_OBJECT(AnimationGraph, "rtti::animation")

        // Appends a parameter with zero values; returns its index.
        i32 AddParameter(core::StringView name, i32 type);
        // Null when the index is out of range.
        AnimationGraphParameter* Parameter(i32 index);
        // The first parameter with that name; -1 when none.
        i32 FindParameterIndex(core::StringView name) const;
        // Takes the layer; returns its index.
        i32 AddLayer(core::UniquePtr<AnimationGraphLayer>&& layer);
        const core::Array<AnimationGraphParameter>& Parameters() const { return m_parameters; }
        const core::Array<core::UniquePtr<AnimationGraphLayer>>& Layers() const { return m_layers; }

    private:
        core::Array<AnimationGraphParameter> m_parameters;
        core::Array<core::UniquePtr<AnimationGraphLayer>> m_layers;
    };
} // namespace animation
