// The graph data the loader builds, with its look-ups, conditions and masks.

#include "Animation/AnimationGraph.h"

#include "Animation/Skeleton.h"
#include "Core/Math/Math.h"

#include <cmath>

namespace animation
{
    void AnimationGraph::DescribeType(core::TypeBuilder<AnimationGraph>& type) { type.Base<core::Object>(); }

    // Keeps the entries in ascending threshold order. The negated comparison steps past equal
    // thresholds, so duplicates stay in the order they were added: adding 1 to 0, 1, 2 inserts at
    // index 2. A NaN threshold lands at the end.
    void BlendNode1D::AddEntry(f32 threshold, const AnimationClip* clip)
    {
        usize at = 0;
        while (at < m_entries.Size() && !(threshold < m_entries[at].threshold))
            ++at;
        m_entries.Insert(at, BlendEntry1D{threshold, clip});
    }

    // Entries stay in the order they were added; unlike the 1D node, there is no sorting.
    void BlendNode2D::AddEntry(core::Float2 position, const AnimationClip* clip)
    {
        m_entries.PushBack(BlendEntry2D{position.x, position.y, clip});
    }

    // A count of zero or less leaves the mask empty, and Weight then answers 0 for every bone. The
    // initial value is stored as given; the clamp is in Set.
    MaskWeights::MaskWeights(i32 count, f32 value)
    {
        if (count > 0)
            m_weights.Resize(static_cast<usize>(count), value);
    }

    // Stored weights are limited to 0 to 1: 1.5 becomes 1 and -0.2 becomes 0. A bone outside the
    // mask is ignored.
    void MaskWeights::Set(i32 bone, f32 w)
    {
        if (bone < 0 || bone >= Size())
            return;
        // A NaN weight counts as 0.
        m_weights[static_cast<usize>(bone)] = w >= 0.0f ? core::Math::Min(w, 1.0f) : 0.0f;
    }

    void MaskWeights::SetAll(f32 w)
    {
        for (i32 i = 0; i < Size(); ++i)
            Set(i, w);
    }

    // Writes the weight to the bone and all its descendants. If the mask is shorter than the
    // skeleton, Set ignores the bones beyond it, but the walk still continues to their children.
    void MaskWeights::SetSubtree(const Skeleton& skeleton, i32 bone, f32 w)
    {
        if (!skeleton.IsValidBone(bone))
            return;
        // Iterative depth first walk in the listed child order; the visited marks keep a child list
        // that leads back to an ancestor from looping.
        core::Array<u8> visited;
        visited.Resize(static_cast<usize>(skeleton.BoneCount()), u8(0));
        core::Array<i32> stack;
        stack.PushBack(bone);
        while (!stack.IsEmpty())
        {
            i32 b = stack[stack.Size() - 1];
            stack.PopBack();
            // The check happens on popping, so it also covers invalid child indices and a bone
            // that was pushed twice before its first visit.
            if (!skeleton.IsValidBone(b) || visited[static_cast<usize>(b)] != 0)
                continue;
            visited[static_cast<usize>(b)] = 1;
            Set(b, w);
            const core::Array<i32>& children = skeleton.Bone(b)->children;
            // Pushed in reverse because the stack returns the last one first: for children 3, 5 it
            // pushes 5, then 3, and visits 3 first.
            for (usize i = children.Size(); i > 0; --i)
                stack.PushBack(children[i - 1]);
        }
    }

    f32 MaskWeights::Weight(i32 bone) const
    {
        return bone >= 0 && bone < Size() ? m_weights[static_cast<usize>(bone)] : 0.0f;
    }

    AnimationGraphState::AnimationGraphState(core::StringView name, core::UniquePtr<AnimationGraphNode>&& node)
        : m_name(name), m_node(static_cast<core::UniquePtr<AnimationGraphNode>&&>(node))
    {
    }

    // Takes ownership of the state. The returned index is the one State accepts, and appending
    // leaves earlier indices unchanged.
    i32 AnimationGraphLayer::AddState(core::UniquePtr<AnimationGraphState>&& state)
    {
        i32 index = static_cast<i32>(m_states.Size());
        m_states.PushBack(static_cast<core::UniquePtr<AnimationGraphState>&&>(state));
        return index;
    }

    void AnimationGraphLayer::AddTransition(core::UniquePtr<AnimationGraphTransition>&& transition)
    {
        m_transitions.PushBack(static_cast<core::UniquePtr<AnimationGraphTransition>&&>(transition));
    }

    // The layer keeps ownership; the caller only borrows the pointer.
    AnimationGraphState* AnimationGraphLayer::State(i32 index) const
    {
        return index >= 0 && static_cast<usize>(index) < m_states.Size() ? m_states[static_cast<usize>(index)].Get()
                                                                         : nullptr;
    }

    // The first match wins when names repeat, and empty slots are skipped. The -1 for no match can
    // go straight into State, which answers null.
    i32 AnimationGraphLayer::FindStateIndex(core::StringView name) const
    {
        for (usize i = 0; i < m_states.Size(); ++i)
        {
            if (m_states[i] && m_states[i]->Name() == name)
                return static_cast<i32>(i);
        }
        return -1;
    }

    // Only equality has a tolerance. With threshold 0.5, a value of 0.49995 counts as equal, yet
    // fails GreaterOrEqual, which compares exactly. A NaN value fails all six operators, NotEqual
    // included.
    bool AnimationGraphCondition::Compare(f32 v) const
    {
        switch (op)
        {
        case kConditionEqual:
            return std::fabs(v - threshold) < 0.0001f;
        case kConditionNotEqual:
            return std::fabs(v - threshold) >= 0.0001f;
        case kConditionGreater:
            return v > threshold;
        case kConditionLess:
            return v < threshold;
        case kConditionGreaterOrEqual:
            return v >= threshold;
        case kConditionLessOrEqual:
            return v <= threshold;
        default:
            return false;
        }
    }

    bool AnimationGraphCondition::Evaluate(const AnimationGraphParameter* parameter) const
    {
        if (parameter == nullptr)
            return false;
        switch (parameter->type)
        {
        case kParameterFloat:
            return Compare(parameter->floatValue);
        case kParameterInt:
            // Integers are compared as floats, which is exact up to 16777216 in magnitude.
            return Compare(static_cast<f32>(parameter->intValue));
        case kParameterBool:
        case kParameterTrigger:
        {
            bool b = parameter->boolValue != 0;
            // For flags the threshold stands for a bool: AddCondition stores 1 for true and 0 for
            // false, and 0.5 separates the two.
            bool want = threshold > 0.5f;
            if (op == kConditionEqual)
                return b == want;
            if (op == kConditionNotEqual)
                return b != want;
            // Ordering operators make no sense for a flag, so they ignore the threshold and hold
            // whenever it is set. A trigger is only read here, not reset.
            return b;
        }
        default:
            return false;
        }
    }

    void AnimationGraphTransition::AddCondition(i32 paramIndex, bool value)
    {
        conditions.PushBack(AnimationGraphCondition{paramIndex, kConditionEqual, value ? 1.0f : 0.0f});
    }

    void AnimationGraphTransition::AddCondition(i32 paramIndex, i32 op, f32 threshold)
    {
        conditions.PushBack(AnimationGraphCondition{paramIndex, op, threshold});
    }

    void AnimationGraphTransition::AddCondition(i32 paramIndex, i32 op, i32 threshold)
    {
        conditions.PushBack(AnimationGraphCondition{paramIndex, op, static_cast<f32>(threshold)});
    }

    // All conditions must hold, so a transition without any passes at once. A parameter index
    // outside the span makes the whole test fail instead of being skipped.
    bool AnimationGraphTransition::ConditionsHold(core::Span<const AnimationGraphParameter> parameters) const
    {
        for (const AnimationGraphCondition& condition : conditions)
        {
            if (condition.paramIndex < 0 || static_cast<usize>(condition.paramIndex) >= parameters.Size())
                return false;
            if (!condition.Evaluate(&parameters[static_cast<usize>(condition.paramIndex)]))
                return false;
        }
        return true;
    }

    i32 AnimationGraph::FindParameterIndex(core::StringView name) const
    {
        for (usize i = 0; i < m_parameters.Size(); ++i)
        {
            if (m_parameters[i].name == name)
                return static_cast<i32>(i);
        }
        return -1;
    }

    // Names are not checked for duplicates; FindParameterIndex would keep returning the earlier
    // one.
    i32 AnimationGraph::AddParameter(core::StringView name, i32 type)
    {
        i32 index = static_cast<i32>(m_parameters.Size());
        AnimationGraphParameter parameter;
        parameter.type = type;
        parameter.name = name;
        m_parameters.PushBack(static_cast<AnimationGraphParameter&&>(parameter));
        return index;
    }

    // Points into the parameter array itself, so do not hold it across AddParameter, which may
    // move the elements.
    AnimationGraphParameter* AnimationGraph::Parameter(i32 index)
    {
        return index >= 0 && static_cast<usize>(index) < m_parameters.Size() ? &m_parameters[static_cast<usize>(index)]
                                                                             : nullptr;
    }

    // Takes ownership and returns the layer's position, which follows the order of the calls.
    i32 AnimationGraph::AddLayer(core::UniquePtr<AnimationGraphLayer>&& layer)
    {
        i32 index = static_cast<i32>(m_layers.Size());
        m_layers.PushBack(static_cast<core::UniquePtr<AnimationGraphLayer>&&>(layer));
        return index;
    }
} // namespace animation
