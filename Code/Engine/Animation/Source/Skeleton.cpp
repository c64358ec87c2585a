// Skeleton build steps and the pose-to-matrix operations.

#include "Animation/Skeleton.h"

namespace animation
{
    namespace
    {
        // a x b with each element summed from k = 0 upwards, as Float4x4::Mul sums it (bit for bit
        // the same), inline so that the per-bone products of a pose stay in registers.
        inline void Multiply(const core::Float4x4& a, const core::Float4x4& b, core::Float4x4& out)
        {
            // Elements lie row by row, so entry (i, j) is m[i * 4 + j]. out must not be a or b,
            // because it is written while both are still being read.
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                {
                    // Seeding with the first product instead of 0.0f keeps the sign of a sum made
                    // only of negative zeros.
                    f32 sum = a.m[i * 4] * b.m[j];
                    for (int k = 1; k < 4; ++k)
                        sum += a.m[i * 4 + k] * b.m[k * 4 + j];
                    out.m[i * 4 + j] = sum;
                }
        }
    } // namespace

    void Skeleton::DescribeType(core::TypeBuilder<Skeleton>& type) { type.Base<core::Object>(); }

    i32 Skeleton::FindBone(core::StringView name) const
    {
        if (name.IsEmpty())
            return -1;
        const i32* found = m_nameLookup.Find(name);
        return found != nullptr ? *found : -1;
    }

    void Skeleton::Reset(i32 count)
    {
        m_bones.Clear();
        m_roots.Clear();
        m_evaluationOrder.Clear();
        m_nameLookup.Clear();
        m_name = core::StringView();
        m_bones.Resize(static_cast<usize>(count > 0 ? count : 0));
        // Name lookup, roots and child lists store bone.index and use it as a position in m_bones,
        // so the two must stay equal.
        for (usize i = 0; i < m_bones.Size(); ++i)
            m_bones[i].index = static_cast<i32>(i);
    }

    void Skeleton::BuildNameLookup()
    {
        m_nameLookup.Clear();
        for (const animation::Bone& bone : m_bones)
        {
            if (bone.name.IsEmpty())
                continue;
            // With duplicate names the highest position wins: if bones 2 and 5 share a name,
            // FindBone returns 5.
            if (i32* existing = m_nameLookup.Find(core::StringView(bone.name)))
                *existing = bone.index;
            else
                m_nameLookup.Insert(bone.name, bone.index);
        }
    }

    void Skeleton::CollectRoots()
    {
        m_roots.Clear();
        // Only a negative parent makes a root; a parent at or past the bone count gives neither a
        // root nor a child entry.
        for (const animation::Bone& bone : m_bones)
            if (bone.parent < 0)
                m_roots.PushBack(bone.index);
    }

    // Run CollectRoots first, since the evaluation order built at the end starts from m_roots.
    // Call this again after changing any parent.
    void Skeleton::BuildHierarchy()
    {
        i32 count = BoneCount();
        core::Array<u32> childCounts;
        childCounts.Resize(m_bones.Size());
        // Counting first lets each child list reserve its exact size; the counts rely on Resize
        // starting new elements at zero.
        for (const animation::Bone& bone : m_bones)
            if (bone.parent >= 0 && bone.parent < count)
                ++childCounts[static_cast<usize>(bone.parent)];
        for (usize i = 0; i < m_bones.Size(); ++i)
        {
            m_bones[i].children.Clear();
            m_bones[i].children.Reserve(childCounts[i]);
        }
        for (const animation::Bone& bone : m_bones)
            if (bone.parent >= 0 && bone.parent < count)
                m_bones[static_cast<usize>(bone.parent)].children.PushBack(bone.index);
        BuildEvaluationOrder();
    }

    void Skeleton::BuildEvaluationOrder()
    {
        m_evaluationOrder.Clear();
        m_evaluationOrder.Reserve(m_bones.Size());
        // The order itself is the breadth-first queue: entries are appended behind the cursor.
        for (i32 root : m_roots)
            m_evaluationOrder.PushBack(root);
        // Size is read anew on each pass because the body appends. With parents {2, 2, -1} the
        // root is 2 and the order becomes 2, 0, 1, so parents come before their children.
        for (usize cursor = 0; cursor < m_evaluationOrder.Size(); ++cursor)
        {
            // Held by value, since a PushBack below may move the array's storage.
            i32 entry = m_evaluationOrder[cursor];
            if (!IsValidBone(entry))
                continue;
            for (i32 child : m_bones[static_cast<usize>(entry)].children)
                m_evaluationOrder.PushBack(child);
        }
        if (m_evaluationOrder.Size() < m_bones.Size())
        {
            // Bones under an out-of-range parent or in a parent cycle come last, in index order.
            core::Array<u8> placed;
            placed.Resize(m_bones.Size());
            for (i32 entry : m_evaluationOrder)
                if (IsValidBone(entry))
                    placed[static_cast<usize>(entry)] = 1;
            for (usize i = 0; i < m_bones.Size(); ++i)
                if (placed[i] == 0)
                    m_evaluationOrder.PushBack(static_cast<i32>(i));
        }
    }

    // The parent's entry in modelMatrices must already hold this pose's result, which is why
    // ComputeModelPose walks the evaluation order.
    void Skeleton::ComputeModelMatrix(i32 bone, core::Span<const core::Transform> localPose,
                                      core::Span<core::Float4x4> modelMatrices) const
    {
        if (!IsValidBone(bone) || static_cast<usize>(bone) >= modelMatrices.Size())
            return;
        const animation::Bone& record = m_bones[static_cast<usize>(bone)];
        // A bone beyond the end of localPose takes its bind pose, so a short or empty pose is
        // valid input.
        const core::Transform& local =
            static_cast<usize>(bone) < localPose.Size() ? localPose[static_cast<usize>(bone)] : record.bindPose;
        i32 parent = record.parent;
        const core::Float4x4& parentMatrix = parent >= 0 && IsValidBone(parent) &&
                                                     static_cast<usize>(parent) < modelMatrices.Size()
                                                 ? modelMatrices[static_cast<usize>(parent)]
                                                 : record.rootParentMatrix;
        // Into a temporary first: a bone that names itself as parent reads the entry it writes.
        core::Float4x4 model;
        // Local stands on the left because translation sits in row 3: the bone's own transform
        // applies first, then the parent's. A local x of 1 under a parent moved by 2 gives 1 * 1 +
        // 1 * 2 = 3.
        Multiply(local.ToMatrix(), parentMatrix, model);
        modelMatrices.Data()[bone] = model;
    }

    void Skeleton::ComputeModelPose(core::Span<const core::Transform> localPose,
                                    core::Span<core::Float4x4> modelMatrices) const
    {
        if (!m_evaluationOrder.IsEmpty())
        {
            for (i32 bone : m_evaluationOrder)
                ComputeModelMatrix(bone, localPose, modelMatrices);
            return;
        }
        // Without an evaluation order, as after Reset, index order is used, which is right only
        // when each parent has a lower index than its children.
        for (i32 i = 0; i < BoneCount(); ++i)
            ComputeModelMatrix(i, localPose, modelMatrices);
    }

    void Skeleton::ComputeSkinMatrices(core::Span<const core::Transform> localPose,
                                       core::Span<core::Float4x4> skinMatrices)
    {
        // Scratch covers all bones even if skinMatrices is shorter, so parents past the output's
        // end still count. It is a shared member, so calls on one skeleton must not overlap.
        m_scratch.Resize(m_bones.Size());
        core::Span<core::Float4x4> scratch(m_scratch.Data(), m_scratch.Size());
        ComputeModelPose(localPose, scratch);
        usize n = m_bones.Size() < skinMatrices.Size() ? m_bones.Size() : skinMatrices.Size();
        // The inverse bind matrix first takes a vertex into the bone's space, then the model
        // matrix places it; in the bind pose the two cancel to identity, up to rounding.
        for (usize i = 0; i < n; ++i)
            Multiply(m_bones[i].inverseBindPose, m_scratch.Data()[i], skinMatrices.Data()[i]);
    }

    void Skeleton::ComputeInverseBindPoses()
    {
        m_scratch.Resize(m_bones.Size());
        core::Span<core::Float4x4> scratch(m_scratch.Data(), m_scratch.Size());
        // The empty pose makes each bone fall back to bindPose, so bind poses and hierarchy must
        // be set before this runs.
        ComputeModelPose(core::Span<const core::Transform>(), scratch);
        for (usize i = 0; i < m_bones.Size(); ++i)
            m_bones[i].inverseBindPose = core::Float4x4::Inverse(m_scratch[i]);
    }
} // namespace animation
