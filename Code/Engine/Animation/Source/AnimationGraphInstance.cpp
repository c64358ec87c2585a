// The per-character evaluation of an animation graph: parameters, layer state machines with
// cross-fades, layer composition, root motion and skinning matrices.

#include "Animation/AnimationGraphInstance.h"

#include "Animation/Skeleton.h"

#include <climits>
#include <cmath>

namespace animation
{
    namespace
    {
        // Each Update pushes parameter values into the graph's blend nodes, advances the layers'
        // state machines, and samples each layer into its own pose. The layer poses are then
        // composed into m_pose, over which the one-shot and the modifiers are applied. Root motion
        // builds up from the first layer until TakeRootMotion drains it, and a finished one-shot
        // is latched until it is taken. Skinning matrices are derived lazily: pose changes only
        // mark them dirty, and SkinMatrices rebuilds them on request. Callers should therefore ask
        // for SkinMatrices between Updates, because Update saves the last computed set as the
        // previous one.
        constexpr f32 kMinFade = 0.001f;

        // A bone index without a record falls back to a default transform, so callers need no
        // range check of their own.
        core::Transform BindPoseOf(const Skeleton& skeleton, i32 bone)
        {
            const animation::Bone* record = skeleton.Bone(bone);
            return record != nullptr ? record->bindPose : core::Transform();
        }

        // The normalised step of dt seconds in the state, or 0 when it would not be finite (no
        // duration, a speed or dt that is not a number, an overflowing quotient).
        bool StateStep(const AnimationGraphState* state, f32 dt, f32& step)
        {
            // On false the caller must ignore step: it is either untouched or holds the value that
            // failed the finite test.
            if (state == nullptr || state->Node() == nullptr)
                return false;
            f32 d = state->Duration();
            // Negated so that a duration that is not a number is refused together with zero and
            // negative ones.
            if (!(d > 0.0f))
                return false;
            // Times are fractions of the state's duration: 0.5 s at speed 2 in a state of 4 s is a
            // step of 0.25.
            step = dt * state->speed / d;
            return std::isfinite(step);
        }

        // Looping times wrap into [0, 1) by floor, others clamp to [0, 1].
        void AdvanceStateTime(const AnimationGraphState* state, f32& t, f32 dt)
        {
            // A state that cannot step keeps its time, so a missing node or an empty clip freezes
            // the state instead of spoiling t.
            f32 step = 0.0f;
            if (!StateStep(state, dt, step))
                return;
            f32 next = t + step;
            if (!std::isfinite(next))
                return;
            if (state->loop)
            {
                // Floor handles backward play as well: 1.1 becomes 0.1 and -0.25 becomes 0.75.
                next -= std::floor(next);
                // A tiny negative time rounds up to exactly 1.
                if (!(next < 1.0f))
                    next = 0.0f;
            }
            else
                next = next < 0.0f ? 0.0f : (next > 1.0f ? 1.0f : next);
            t = next;
        }

        // The motion covered by a step that starts at t0. It has to be given the time from before
        // AdvanceStateTime, since it works out the end of the step itself. Layers that do not
        // drive root motion pass wanted as false and get an empty delta.
        RootMotionDelta StateRootMotion(const AnimationGraphState* state, f32 t0, f32 dt, bool wanted)
        {
            f32 step = 0.0f;
            if (!wanted || !StateStep(state, dt, step))
                return RootMotionDelta();
            // A looping end time is deliberately left unwrapped: from 0.9 with a step of 0.2 the
            // node is asked for 0.9 to 1.1, which keeps the direction and length of the step.
            // Other states stop at the ends, so a finished one adds no further motion.
            f32 t1 = t0 + step;
            if (!state->loop)
                t1 = t1 < 0.0f ? 0.0f : (t1 > 1.0f ? 1.0f : t1);
            return state->Node()->RootMotion(t0, t1, state->loop);
        }

        // The share of the state being entered, from 0 to 1: 0.1 s into a fade of 0.4 s gives
        // 0.25. Only meaningful once ChooseTransition has set fadeDuration, which it keeps at
        // kMinFade or more, so the division is never by zero.
        f32 FadeWeight(const GraphLayerState& ls)
        {
            f32 w = ls.elapsed / ls.fadeDuration;
            return w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
        }

        // Puts the layer at the start of a state with no fade running. The fade's own times are
        // left as they are, because ChooseTransition writes them all before it sets inTransition.
        void ResetLayer(GraphLayerState& ls, i32 state)
        {
            ls.currentState = state;
            ls.currentTime = 0.0f;
            ls.previousState = -1;
            ls.inTransition = false;
        }

        // Dividing the conjugate by the squared length inverts rotations that are not of unit
        // length too. One too close to zero to invert counts as no rotation.
        core::Quaternion InverseOrIdentity(const core::Quaternion& r)
        {
            f32 n = r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w;
            if (n <= 1e-12f)
                return core::Quaternion();
            return core::Quaternion(-r.x / n, -r.y / n, -r.z / n, r.w / n);
        }

        // The scale factor of an additive layer on one axis; a bind scale of zero or one that is
        // not finite gives no change on that axis.
        f32 AdditiveScale(f32 layer, f32 bind, f32 w)
        {
            // Otherwise the layer's scale relative to the bind scale is faded in from 1: a layer
            // scale of 1.5 over a bind scale of 1 at weight 0.5 gives a factor of 1.25.
            if (bind == 0.0f || !std::isfinite(bind))
                return 1.0f;
            return (layer / bind - 1.0f) * w + 1.0f;
        }
    } // namespace

    // Both pointers are required, and the graph's layers must not be null, though a layer may hold
    // null states. All per-bone arrays are sized once from the skeleton here, so a different
    // skeleton needs a new instance.
    AnimationGraphInstance::AnimationGraphInstance(AnimationGraph* graph, Skeleton* skeleton)
        : m_graph(graph), m_skeleton(skeleton)
    {
        CORE_ASSERT(graph != nullptr && skeleton != nullptr);
        usize n = static_cast<usize>(skeleton->BoneCount());
        m_pose.Resize(n);
        // Identity matrices stand in until the first SkinMatrices call, so both sets can be read
        // before any pose has been computed.
        m_skinMatrices.Resize(n, core::Float4x4::Identity());
        m_previousSkinMatrices.Resize(n, core::Float4x4::Identity());
        // The instance works on its own copy of the parameters, with the graph's values as
        // defaults, so setting one here does not change the graph.
        for (const AnimationGraphParameter& parameter : graph->Parameters())
            m_parameters.PushBack(parameter);
        for (const core::UniquePtr<AnimationGraphLayer>& layer : graph->Layers())
        {
            GraphLayerState ls;
            ResetLayer(ls, layer->defaultState);
            ls.pose.Resize(n);
            ls.fromPose.Resize(n);
            m_layerStates.PushBack(static_cast<GraphLayerState&&>(ls));
        }
        // Collects the blend nodes that are driven by parameters once, so that Update does not
        // have to walk all states each frame. The bindings are plain pointers into the graph's
        // nodes, so the graph must outlive the instance and keep those nodes in place.
        for (const core::UniquePtr<AnimationGraphLayer>& layer : graph->Layers())
        {
            for (const core::UniquePtr<AnimationGraphState>& state : layer->States())
            {
                AnimationGraphNode* node = state ? state->Node() : nullptr;
                if (node == nullptr)
                    continue;
                // Kind decides the static_cast, so a node's kind must match its actual class.
                if (node->Kind() == kNodeBlend1D)
                {
                    auto* blend = static_cast<BlendNode1D*>(node);
                    if (blend->paramIndex >= 0)
                        m_bindings1D.PushBack(Binding1D{blend, blend->paramIndex});
                }
                else if (node->Kind() == kNodeBlend2D)
                {
                    auto* blend = static_cast<BlendNode2D*>(node);
                    // One bound axis is enough. The other index may stay negative, in which case
                    // PushBlendInputs leaves that input as it is.
                    if (blend->paramIndexX >= 0 || blend->paramIndexY >= 0)
                        m_bindings2D.PushBack(Binding2D{blend, blend->paramIndexX, blend->paramIndexY});
                }
            }
        }
        ResetPose();
    }

    void AnimationGraphInstance::ResetPose()
    {
        i32 n = m_skeleton->BoneCount();
        for (i32 i = 0; i < n && static_cast<usize>(i) < m_pose.Size(); ++i)
            m_pose[static_cast<usize>(i)] = BindPoseOf(*m_skeleton, i);
        // The matrices no longer match the pose, so the next SkinMatrices call has to rebuild
        // them.
        m_skinDirty = true;
    }

    // Advances the instance by dt seconds. The order matters: inputs before layers, layers before
    // triggers are cleared, composition before the one-shot, and modifiers last so that they work
    // on the finished pose.
    void AnimationGraphInstance::Update(f32 dt)
    {
        // One bad dt would stay in the fade clock, so the whole step is dropped. Pending triggers
        // survive it and are seen by the next Update.
        if (!std::isfinite(dt))
            return;
        // Copies whatever was last computed, without bringing it up to date. If SkinMatrices was
        // not called since the last Update, the previous matrices are older than one step.
        for (usize i = 0; i < m_skinMatrices.Size() && i < m_previousSkinMatrices.Size(); ++i)
            m_previousSkinMatrices[i] = m_skinMatrices[i];
        // Must come before the layers advance, because durations, events, root motion and poses
        // all depend on the nodes' inputs.
        PushBlendInputs();
        const auto& layers = m_graph->Layers();
        for (usize i = 0; i < layers.Size() && i < m_layerStates.Size(); ++i)
            AdvanceLayer(*layers[i], m_layerStates[i], dt, i == 0);
        // Triggers last for a single Update whether or not a transition used them. Clearing them
        // after the loop lets several layers react to the same trigger.
        for (AnimationGraphParameter& parameter : m_parameters)
        {
            if (parameter.type == kParameterTrigger)
                parameter.boolValue = 0;
        }
        ComposeLayers();
        core::Span<core::Transform> pose(m_pose.Data(), m_pose.Size());
        if (m_oneShot.IsActive())
        {
            // Latched rather than assigned, so an end that happened in an earlier Update is kept
            // until TakeOneShotFinished reads it.
            if (m_oneShot.Advance(dt))
                m_oneShotFinished = true;
            m_oneShot.Apply(*m_skeleton, pose);
        }
        m_modifiers.Apply(*m_skeleton, pose);
        m_skinDirty = true;
    }

    // The inputs are stored in the graph's nodes, not in the instance, so another instance of the
    // same graph may have overwritten them since the last Update. Only floatValue is read: a
    // parameter set through SetInt does not drive a blend.
    void AnimationGraphInstance::PushBlendInputs()
    {
        for (const Binding1D& b : m_bindings1D)
        {
            if (IsValidParameter(b.paramIndex))
                b.node->input = m_parameters[static_cast<usize>(b.paramIndex)].floatValue;
        }
        for (const Binding2D& b : m_bindings2D)
        {
            if (IsValidParameter(b.paramIndexX))
                b.node->inputX = m_parameters[static_cast<usize>(b.paramIndexX)].floatValue;
            if (IsValidParameter(b.paramIndexY))
                b.node->inputY = m_parameters[static_cast<usize>(b.paramIndexY)].floatValue;
        }
    }

    void AnimationGraphInstance::CollectEvents(const AnimationGraphState* state, f32 from, f32 to)
    {
        if (m_eventSink && state != nullptr && state->Node() != nullptr)
            state->Node()->CollectEvents(from, to, state->loop, m_eventSink);
    }

    // One step of a layer: pick a transition, move the times, report events, gather root motion,
    // then sample. Only the base layer adds root motion.
    void AnimationGraphInstance::AdvanceLayer(const AnimationGraphLayer& layer, GraphLayerState& ls, f32 dt, bool base)
    {
        if (layer.State(ls.currentState) == nullptr)
            return;
        // A running fade is not interrupted: transitions are considered again in the first Update
        // after it has ended.
        if (!ls.inTransition)
            ChooseTransition(layer, ls);
        // Looked up after ChooseTransition, which may just have changed currentState. During a
        // fade this is the state being entered.
        const AnimationGraphState* s = layer.State(ls.currentState);
        f32 t0 = ls.currentTime;
        if (ls.inTransition)
        {
            RootMotionDelta a = StateRootMotion(s, t0, dt, base);
            RootMotionDelta b;
            if (const AnimationGraphState* p = layer.State(ls.previousState))
            {
                // The state being left keeps playing during the fade, so its motion and time
                // advance too, but it reports no events. Its motion is taken first because the
                // next line moves previousTime.
                b = StateRootMotion(p, ls.previousTime, dt, base);
                AdvanceStateTime(p, ls.previousTime, dt);
            }
            AdvanceStateTime(s, ls.currentTime, dt);
            CollectEvents(s, t0, ls.currentTime);
            // Counted before the weight is used, so the first frame of a fade of 0.4 s at a dt of
            // 0.1 already blends at 0.25.
            ls.elapsed += dt;
            if (base)
            {
                f32 w = FadeWeight(ls);
                RootMotionDelta mixed;
                mixed.translation = core::Float3(b.translation.x + (a.translation.x - b.translation.x) * w,
                                                 b.translation.y + (a.translation.y - b.translation.y) * w,
                                                 b.translation.z + (a.translation.z - b.translation.z) * w);
                mixed.yaw = b.yaw + (a.yaw - b.yaw) * w;
                m_rootMotion = RootMotionDelta::Accumulate(m_rootMotion, mixed);
            }
            // Ending the fade before SampleLayer makes this frame play the new state alone, which
            // is what a weight of 1 would give, without sampling the old state.
            if (ls.elapsed >= ls.fadeDuration)
            {
                ls.inTransition = false;
                ls.previousState = -1;
            }
        }
        else
        {
            if (base)
                m_rootMotion = RootMotionDelta::Accumulate(m_rootMotion, StateRootMotion(s, t0, dt, true));
            AdvanceStateTime(s, ls.currentTime, dt);
            CollectEvents(s, t0, ls.currentTime);
        }
        SampleLayer(layer, ls);
    }

    // Starts the fade of the best transition that may fire now, or changes nothing. The lowest
    // priority number wins and the earlier entry wins a tie: with 2, 1, 1 in the list, all
    // holding, the second is taken.
    void AnimationGraphInstance::ChooseTransition(const AnimationGraphLayer& layer, GraphLayerState& ls)
    {
        const AnimationGraphTransition* best = nullptr;
        i32 bestPriority = INT_MAX;
        core::Span<const AnimationGraphParameter> parameters = Parameters();
        for (const core::UniquePtr<AnimationGraphTransition>& t : layer.Transitions())
        {
            if (!t)
                continue;
            // A source of -1 matches whichever state is current.
            if (t->src != -1 && t->src != ls.currentState)
                continue;
            // A state never transitions to itself, so a transition from any state does not restart
            // its target while that is playing.
            if (t->dst == ls.currentState)
                continue;
            // Both are normalised times. The current one is from the end of the last Update,
            // because this runs before the layer advances.
            if (t->hasExitTime && t->exitTime > ls.currentTime)
                continue;
            if (t->priority < bestPriority && t->ConditionsHold(parameters))
            {
                best = t.Get();
                bestPriority = t->priority;
            }
        }
        if (best == nullptr)
            return;
        // The outgoing state and its time have to be saved before the current ones are
        // overwritten.
        ls.previousState = ls.currentState;
        ls.previousTime = ls.currentTime;
        ls.currentState = best->dst;
        ls.currentTime = 0.0f;
        ls.elapsed = 0.0f;
        // Written so that a duration that is not a number gives the shortest fade.
        ls.fadeDuration = best->duration > kMinFade ? best->duration : kMinFade;
        ls.inTransition = true;
    }

    // Writes the layer's pose at its present times. When the current state has nothing to play,
    // the pose stays as it last was.
    void AnimationGraphInstance::SampleLayer(const AnimationGraphLayer& layer, GraphLayerState& ls)
    {
        const AnimationGraphState* s = layer.State(ls.currentState);
        if (s == nullptr || s->Node() == nullptr)
            return;
        core::Span<core::Transform> pose(ls.pose.Data(), ls.pose.Size());
        // If the state being left is missing or has no node, the new state plays at full weight
        // although the fade clock still runs.
        const AnimationGraphState* p = ls.inTransition ? layer.State(ls.previousState) : nullptr;
        if (p != nullptr && p->Node() != nullptr)
        {
            core::Span<core::Transform> from(ls.fromPose.Data(), ls.fromPose.Size());
            // The two samplings may share the scratch because they run one after the other and
            // their results go to separate layer poses.
            p->Node()->Sample(*m_skeleton, ls.previousTime, from, &m_scratch);
            s->Node()->Sample(*m_skeleton, ls.currentTime, pose, &m_scratch);
            // Blending in place works because PoseLerp reads each bone before it writes that same
            // bone.
            PoseLerp(from, pose, FadeWeight(ls), pose);
            return;
        }
        s->Node()->Sample(*m_skeleton, ls.currentTime, pose, &m_scratch);
    }

    // Stacks the layers in order, each one over the result of those before it. The first layer is
    // copied whole: its weight, mask and blend mode are not consulted.
    void AnimationGraphInstance::ComposeLayers()
    {
        if (m_layerStates.IsEmpty())
        {
            ResetPose();
            return;
        }
        const core::Array<core::Transform>& base = m_layerStates[0].pose;
        for (usize i = 0; i < m_pose.Size() && i < base.Size(); ++i)
            m_pose[i] = base[i];
        const auto& layers = m_graph->Layers();
        for (usize a = 1; a < layers.Size() && a < m_layerStates.Size(); ++a)
        {
            const AnimationGraphLayer& layer = *layers[a];
            // Such a layer is only left out of the pose. Its state machine and events have already
            // run in Update.
            if (!(layer.weight > 0.0f))
                continue;
            const core::Array<core::Transform>& q = m_layerStates[a].pose;
            const MaskWeights* mask = layer.Mask();
            bool additive = layer.blendMode != 0;
            for (usize i = 0; i < q.Size() && i < m_pose.Size(); ++i)
            {
                f32 w = layer.weight * (mask != nullptr ? mask->Weight(static_cast<i32>(i)) : 1.0f);
                if (!(w > 0.0f))
                    continue;
                core::Transform& out = m_pose[i];
                if (!additive)
                {
                    // At full weight the blend is the layer's own transform (up to rounding).
                    out = w == 1.0f ? q[i] : core::Transform::Lerp(out, q[i], w);
                    continue;
                }
                // Additive layers contribute their difference from the bind pose. On one axis, a
                // layer at 1.5 over a bind position of 1 at weight 0.5 moves the result by 0.25.
                core::Transform r = BindPoseOf(*m_skeleton, static_cast<i32>(i));
                out.position = core::Float3(out.position.x + (q[i].position.x - r.position.x) * w,
                                            out.position.y + (q[i].position.y - r.position.y) * w,
                                            out.position.z + (q[i].position.z - r.position.z) * w);
                // The rotation that leads from the bind pose to the layer, so it has to be
                // multiplied on the left: at weight 1 over a bone still in its bind pose, the
                // result is the layer's own rotation.
                core::Quaternion d = core::Quaternion::Mul(q[i].rotation, InverseOrIdentity(r.rotation));
                core::Quaternion s = core::Quaternion::Slerp(core::Quaternion(), d, w);
                out.rotation = core::Quaternion::Mul(s, out.rotation);
                out.scale = core::Float3(out.scale.x * AdditiveScale(q[i].scale.x, r.scale.x, w),
                                         out.scale.y * AdditiveScale(q[i].scale.y, r.scale.y, w),
                                         out.scale.z * AdditiveScale(q[i].scale.z, r.scale.z, w));
            }
        }
    }

    // Rebuilds the matrices at most once per pose change, so repeated calls within a frame cost
    // nothing more.
    core::Span<const core::Float4x4> AnimationGraphInstance::SkinMatrices()
    {
        if (m_skinDirty)
        {
            m_skeleton->ComputeSkinMatrices(core::Span<const core::Transform>(m_pose.Data(), m_pose.Size()),
                                            core::Span<core::Float4x4>(m_skinMatrices.Data(), m_skinMatrices.Size()));
            m_skinDirty = false;
            ++m_skinComputations;
        }
        return CurrentSkinMatrices();
    }

    // Hands over the motion gathered since the last call and clears it. Several Updates add up to
    // one delta, and none is applied twice.
    RootMotionDelta AnimationGraphInstance::TakeRootMotion()
    {
        RootMotionDelta taken = m_rootMotion;
        m_rootMotion = RootMotionDelta();
        return taken;
    }

    bool AnimationGraphInstance::TakeOneShotFinished()
    {
        bool finished = m_oneShotFinished;
        m_oneShotFinished = false;
        return finished;
    }

    void AnimationGraphInstance::SetEventSink(ClipEventSink&& sink) { m_eventSink = static_cast<ClipEventSink&&>(sink); }

    // As in the other setters, an invalid index is ignored and the parameter's type is not
    // checked: each one writes only its own field.
    void AnimationGraphInstance::SetFloat(i32 index, f32 value)
    {
        if (IsValidParameter(index))
            m_parameters[static_cast<usize>(index)].floatValue = value;
    }

    void AnimationGraphInstance::SetInt(i32 index, i32 value)
    {
        if (IsValidParameter(index))
            m_parameters[static_cast<usize>(index)].intValue = value;
    }

    void AnimationGraphInstance::SetBool(i32 index, bool value)
    {
        if (IsValidParameter(index))
            m_parameters[static_cast<usize>(index)].boolValue = value ? 1 : 0;
    }

    // Shares boolValue with SetBool. Update clears it only for parameters of the trigger type, so
    // on any other type it stays set.
    void AnimationGraphInstance::SetTrigger(i32 index)
    {
        if (IsValidParameter(index))
            m_parameters[static_cast<usize>(index)].boolValue = 1;
    }

    f32 AnimationGraphInstance::GetFloat(i32 index) const
    {
        return IsValidParameter(index) ? m_parameters[static_cast<usize>(index)].floatValue : 0.0f;
    }

    i32 AnimationGraphInstance::GetInt(i32 index) const
    {
        return IsValidParameter(index) ? m_parameters[static_cast<usize>(index)].intValue : 0;
    }

    bool AnimationGraphInstance::GetBool(i32 index) const
    {
        return IsValidParameter(index) && m_parameters[static_cast<usize>(index)].boolValue != 0;
    }

    // Jumps without a fade and drops one that is running. The pose follows at the next Update. The
    // state index is not checked here: with one the layer does not have, AdvanceLayer returns
    // early and the layer's pose stands still.
    void AnimationGraphInstance::ForceState(i32 state, i32 layer)
    {
        if (layer < 0 || static_cast<usize>(layer) >= m_layerStates.Size())
            return;
        ResetLayer(m_layerStates[static_cast<usize>(layer)], state);
    }

    // During a fade this is already the state being entered. An unknown layer gives -1.
    i32 AnimationGraphInstance::LayerCurrentState(i32 layer) const
    {
        return layer >= 0 && static_cast<usize>(layer) < m_layerStates.Size()
                   ? m_layerStates[static_cast<usize>(layer)].currentState
                   : -1;
    }

    f32 AnimationGraphInstance::LayerTime(i32 layer) const
    {
        return layer >= 0 && static_cast<usize>(layer) < m_layerStates.Size()
                   ? m_layerStates[static_cast<usize>(layer)].currentTime
                   : 0.0f;
    }

    bool AnimationGraphInstance::LayerInTransition(i32 layer) const
    {
        return layer >= 0 && static_cast<usize>(layer) < m_layerStates.Size() &&
               m_layerStates[static_cast<usize>(layer)].inTransition;
    }
} // namespace animation
