#pragma once
// The runtime skeleton: bones with names, parent links and a bind pose, the derived roots,
// evaluation order and name lookup, and the pose-to-matrix operations.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/Span.h"
#include "Core/Math/Quaternion.h"
#include "Core/Reflection/Reflection.h"

namespace animation
{
    // One bone; its position in the skeleton's bone array is its index.
    struct Bone
    {
        core::WideString name;
        i32 index = 0;
        // Negative for a root; an index at or above the bone count is treated like a root.
        i32 parent = -1;
        // Local transform relative to the parent in the bind pose.
        core::Transform bindPose;
        core::Float4x4 inverseBindPose = core::Float4x4::Identity();
        // Stands in for the parent's model matrix when the bone has no usable parent.
        core::Float4x4 rootParentMatrix = core::Float4x4::Identity();
        // Bones whose parent is this one, in bone order.
        core::Array<i32> children;
    };

    // A skeleton asset, shared by every animator that plays on it; read-only after the build
    // except for its scratch matrices.
    class Skeleton : public core::Object
    {
        CORE_REFLECTED_OBJECT(Skeleton, "rtti::animation")

        i32 BoneCount() const { return static_cast<i32>(m_bones.Size()); }
        bool IsValidBone(i32 index) const { return index >= 0 && index < BoneCount(); }
        // The bone record, or null for an invalid index.
        animation::Bone* Bone(i32 index) { return IsValidBone(index) ? &m_bones[static_cast<usize>(index)] : nullptr; }
        const animation::Bone* Bone(i32 index) const
        {
            return IsValidBone(index) ? &m_bones[static_cast<usize>(index)] : nullptr;
        }
        // The index of the last bone with that name; -1 when none (also for an empty name).
        i32 FindBone(core::StringView name) const;
        core::Span<const i32> Roots() const { return core::Span<const i32>(m_roots.Data(), m_roots.Size()); }
        // Every bone once, parents before their children.
        core::Span<const i32> EvaluationOrder() const
        {
            return core::Span<const i32>(m_evaluationOrder.Data(), m_evaluationOrder.Size());
        }
        const core::WideString& Name() const { return m_name; }
        void SetName(core::StringView name) { m_name = name; }

        // Build steps, in this order: Reset, fill the bones, BuildNameLookup, CollectRoots, BuildHierarchy.
        void Reset(i32 count);
        void BuildNameLookup();
        void CollectRoots();
        // Children lists, then BuildEvaluationOrder.
        void BuildHierarchy();
        void BuildEvaluationOrder();

        // One bone's model matrix (local x parent's model matrix); a short pose falls back to the bind pose.
        void ComputeModelMatrix(i32 bone, core::Span<const core::Transform> localPose,
                                core::Span<core::Float4x4> modelMatrices) const;
        void ComputeModelPose(core::Span<const core::Transform> localPose, core::Span<core::Float4x4> modelMatrices) const;
        // inverseBindPose x model matrix per bone, written as far as the span reaches.
        void ComputeSkinMatrices(core::Span<const core::Transform> localPose, core::Span<core::Float4x4> skinMatrices);
        // Every inverseBindPose from the bind pose.
        void ComputeInverseBindPoses();

    private:
        core::WideString m_name;
        core::Array<animation::Bone> m_bones;
        core::Array<i32> m_roots;
        core::Array<i32> m_evaluationOrder;
        core::HashMap<core::WideString, i32> m_nameLookup;
        core::Array<core::Float4x4> m_scratch;
    };
} // namespace animation
