// The graph data the loader builds.

#include "Animation/AnimationGraph.h"

#include "Core/Math/Math.h"

namespace animation
{
    void AnimationGraph::DescribeType(core::TypeBuilder<AnimationGraph>& type) { type.Base<core::Object>(); }

    void BlendNode1D::AddEntry(f32 threshold, const AnimationClip* clip)
    {
        usize at = 0;
        while (at < m_entries.Size() && !(threshold < m_entries[at].threshold))
            ++at;
        m_entries.Insert(at, BlendEntry1D{threshold, clip});
    }

    void BlendNode2D::AddEntry(core::Float2 position, const AnimationClip* clip)
    {
        m_entries.PushBack(BlendEntry2D{position.x, position.y, clip});
    }

    MaskWeights::MaskWeights(i32 count, f32 value)
    {
        if (count > 0)
            m_weights.Resize(static_cast<usize>(count), value);
    }

    void MaskWeights::Set(i32 bone, f32 w)
    {
        if (bone < 0 || bone >= Size())
            return;
        // A NaN weight counts as 0.
        m_weights[static_cast<usize>(bone)] = w >= 0.0f ? core::Math::Min(w, 1.0f) : 0.0f;
    }

    f32 MaskWeights::Weight(i32 bone) const
    {
        return bone >= 0 && bone < Size() ? m_weights[static_cast<usize>(bone)] : 0.0f;
    }

    AnimationGraphState::AnimationGraphState(core::StringView name, core::UniquePtr<AnimationGraphNode>&& node)
        : m_name(name), m_node(static_cast<core::UniquePtr<AnimationGraphNode>&&>(node))
    {
    }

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

    AnimationGraphState* AnimationGraphLayer::State(i32 index) const
    {
        return index >= 0 && static_cast<usize>(index) < m_states.Size() ? m_states[static_cast<usize>(index)].Get()
                                                                         : nullptr;
    }

    i32 AnimationGraph::AddParameter(core::StringView name, i32 type)
    {
        i32 index = static_cast<i32>(m_parameters.Size());
        AnimationGraphParameter parameter;
        parameter.type = type;
        parameter.name = name;
        m_parameters.PushBack(static_cast<AnimationGraphParameter&&>(parameter));
        return index;
    }

    AnimationGraphParameter* AnimationGraph::Parameter(i32 index)
    {
        return index >= 0 && static_cast<usize>(index) < m_parameters.Size() ? &m_parameters[static_cast<usize>(index)]
                                                                             : nullptr;
    }

    i32 AnimationGraph::AddLayer(core::UniquePtr<AnimationGraphLayer>&& layer)
    {
        i32 index = static_cast<i32>(m_layers.Size());
        m_layers.PushBack(static_cast<core::UniquePtr<AnimationGraphLayer>&&>(layer));
        return index;
    }
} // namespace animation
