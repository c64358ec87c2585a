#pragma once
// One character playing an animation graph: its parameter values, the state machine of every
// layer, the layer and final poses, root motion, the one-shot overlay, pose modifiers and the
// skinning matrices. The graph and skeleton are borrowed and must outlive the instance.

#include "Animation/AnimationGraph.h"
#include "Animation/PosePlayers.h"

namespace animation
{
    // The state machine of one layer.
    struct GraphLayerState
    {
        // A value outside the layer's states stops the layer.
        i32 currentState = 0;
        // Normalised: 0 at the state's start, 1 at its end.
        f32 currentTime = 0.0f;
        // The state being faded out, else -1.
        i32 previousState = -1;
        f32 previousTime = 0.0f;
        // Seconds since the cross-fade began.
        f32 elapsed = 0.0f;
        f32 fadeDuration = 0.0f;
        bool inTransition = false;
        // Written only by sampling: it keeps its content when nothing is sampled.
        core::Array<core::Transform> pose;
        core::Array<core::Transform> fromPose;
    };

    class AnimationGraphInstance
    {
    public:
        // Both must be valid.
        AnimationGraphInstance(AnimationGraph* graph, Skeleton* skeleton);

        // One evaluation step of dt seconds; a dt that is not finite changes nothing.
        void Update(f32 dt);
        // Recomputes the matrices first when the pose changed since they were last computed.
        core::Span<const core::Float4x4> SkinMatrices();
        // As they were when the last update began.
        core::Span<const core::Float4x4> PreviousSkinMatrices() const
        {
            return core::Span<const core::Float4x4>(m_previousSkinMatrices.Data(), m_previousSkinMatrices.Size());
        }
        // The matrices as last computed, without bringing them up to date.
        core::Span<const core::Float4x4> CurrentSkinMatrices() const
        {
            return core::Span<const core::Float4x4>(m_skinMatrices.Data(), m_skinMatrices.Size());
        }
        bool IsSkinDirty() const { return m_skinDirty; }
        // How many times the skinning matrices were computed.
        u32 SkinComputations() const { return m_skinComputations; }
        core::Span<core::Transform> Pose() { return core::Span<core::Transform>(m_pose.Data(), m_pose.Size()); }
        core::Span<const AnimationGraphParameter> Parameters() const
        {
            return core::Span<const AnimationGraphParameter>(m_parameters.Data(), m_parameters.Size());
        }
        // Every bone back to its bind pose.
        void ResetPose();
        // The root motion gathered since the last call; resets it.
        RootMotionDelta TakeRootMotion();
        // Whether a one-shot ended since the last call; clears it.
        bool TakeOneShotFinished();
        OneShotPlayer& OneShot() { return m_oneShot; }
        PoseModifierList& PoseModifiers() { return m_modifiers; }
        // Takes over the sink; without one no events are gathered.
        void SetEventSink(ClipEventSink&& sink);

        bool IsValidParameter(i32 index) const { return index >= 0 && static_cast<usize>(index) < m_parameters.Size(); }
        // Each writes only the slot it names, whatever the parameter's type; an invalid index or an
        // unknown name changes nothing.
        void SetFloat(i32 index, f32 value);
        void SetInt(i32 index, i32 value);
        void SetBool(i32 index, bool value);
        void SetTrigger(i32 index);
        void SetFloat(core::StringView name, f32 value) { SetFloat(m_graph->FindParameterIndex(name), value); }
        void SetInt(core::StringView name, i32 value) { SetInt(m_graph->FindParameterIndex(name), value); }
        void SetBool(core::StringView name, bool value) { SetBool(m_graph->FindParameterIndex(name), value); }
        void SetTrigger(core::StringView name) { SetTrigger(m_graph->FindParameterIndex(name)); }
        // 0, 0 and false for an invalid index.
        f32 GetFloat(i32 index) const;
        i32 GetInt(i32 index) const;
        bool GetBool(i32 index) const;

        // Puts the layer into the state (not checked) at its start, cancelling a cross-fade.
        void ForceState(i32 state, i32 layer);
        // -1, 0 and false for an invalid layer.
        i32 LayerCurrentState(i32 layer) const;
        f32 LayerTime(i32 layer) const;
        bool LayerInTransition(i32 layer) const;

        const AnimationGraph* Graph() const { return m_graph; }
        const Skeleton* GetSkeleton() const { return m_skeleton; }

    private:
        struct Binding1D
        {
            BlendNode1D* node;
            i32 paramIndex;
        };
        struct Binding2D
        {
            BlendNode2D* node;
            i32 paramIndexX;
            i32 paramIndexY;
        };

        void PushBlendInputs();
        void AdvanceLayer(const AnimationGraphLayer& layer, GraphLayerState& ls, f32 dt, bool base);
        void ChooseTransition(const AnimationGraphLayer& layer, GraphLayerState& ls);
        void SampleLayer(const AnimationGraphLayer& layer, GraphLayerState& ls);
        void ComposeLayers();
        void CollectEvents(const AnimationGraphState* state, f32 from, f32 to);

        AnimationGraph* m_graph;
        Skeleton* m_skeleton;
        core::Array<GraphLayerState> m_layerStates;
        core::Array<AnimationGraphParameter> m_parameters;
        core::Array<core::Transform> m_pose;
        PoseModifierList m_modifiers;
        OneShotPlayer m_oneShot;
        bool m_oneShotFinished = false;
        RootMotionDelta m_rootMotion;
        core::Array<core::Float4x4> m_skinMatrices;
        core::Array<core::Float4x4> m_previousSkinMatrices;
        bool m_skinDirty = true;
        u32 m_skinComputations = 0;
        ClipEventSink m_eventSink;
        core::Array<Binding1D> m_bindings1D;
        core::Array<Binding2D> m_bindings2D;
        // The blend nodes' scratch poses, reused from update to update.
        PoseScratch m_scratch;
    };
} // namespace animation
