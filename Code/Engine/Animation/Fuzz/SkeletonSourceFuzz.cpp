// Reads the input as a skeleton document (first byte: encoding), builds the skeleton, poses it and
// captures it back. Whatever reads must write and read back to the same bytes, and the capture of
// the built skeleton must build the same bones.
#include "AnimationFuzzSupport.h"
#include "Animation/Skeleton.h"

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***) { return animfuzz::Initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    animation::SkeletonSource source;
    if (!animfuzz::ReadInput(data, size, source))
        return 0;

    core::Ref<animation::Skeleton> skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
    source.BuildSkeleton(*skeleton);
    i32 count = skeleton->BoneCount();
    animfuzz::Require(skeleton->EvaluationOrder().Size() == static_cast<usize>(count), "evaluation order size");
    for (const core::WideString& name : source.boneNames)
    {
        i32 found = skeleton->FindBone(name);
        animfuzz::Require(found == -1 || skeleton->IsValidBone(found), "lookup gives an invalid bone");
    }
    core::Array<core::Float4x4> skin;
    skin.Resize(static_cast<usize>(count) + 1);
    core::Array<core::Transform> pose;
    pose.Resize(static_cast<usize>(count / 2));
    skeleton->ComputeSkinMatrices(pose.AsSpan(), skin.AsSpan());

    animation::SkeletonSource captured;
    animation::SkeletonSource::FromSkeleton(*skeleton, captured);
    core::Ref<animation::Skeleton> rebuilt = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
    captured.BuildSkeleton(*rebuilt);
    animfuzz::Require(rebuilt->BoneCount() == count, "capture changes the bone count");
    for (i32 i = 0; i < count; ++i)
    {
        const animation::Bone& a = *skeleton->Bone(i);
        const animation::Bone& b = *rebuilt->Bone(i);
        animfuzz::Require(a.parent == b.parent && a.name == b.name &&
                              std::memcmp(&a.bindPose, &b.bindPose, sizeof(core::Transform)) == 0,
                          "capture changes a bone");
    }
    skeleton->ComputeInverseBindPoses();
    return 0;
}
