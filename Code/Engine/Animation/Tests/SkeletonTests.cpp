/*
 * Checks how a skeleton turns bone records (name, parent index, bind pose) into name lookup,
 * roots, child lists and an evaluation order, and then into model and skin matrices. Building
 * derives the lists and the order from the parent indices; the pose functions then combine each
 * bone with its parent. Every test makes its own skeleton, so none depends on another having run.
 * Matrix checks read the translation from m[12], m[13] and m[14].
 */
#include "AnimationTestSupport.h"

#include <vector>

using animtest::MakeSkeleton;

TEST(AnimationSkeleton, EmptySkeletonAnswersNothingAndWritesNothing)
{
    core::Ref<animation::Skeleton> skeleton = MakeSkeleton({});
    EXPECT_EQ(skeleton->BoneCount(), 0);
    EXPECT_FALSE(skeleton->IsValidBone(0));
    EXPECT_EQ(skeleton->Bone(0), nullptr);
    EXPECT_EQ(skeleton->Bone(-1), nullptr);
    EXPECT_EQ(skeleton->FindBone("a"), -1);
    core::Float4x4 matrices[2];
    // A marker value: with no bones the call must leave the caller's matrices as they were, even
    // though the span has room for two.
    matrices[0].m[0] = 7.0f;
    skeleton->ComputeSkinMatrices(core::Span<const core::Transform>(), core::Span<core::Float4x4>(matrices));
    EXPECT_EQ(matrices[0].m[0], 7.0f);
}

TEST(AnimationSkeleton, HierarchyRootsAndEvaluationOrder)
{
    // 0 root, 1 under 3 (forward reference), 2 orphan (parent 9), 3 under 0, 4 root, 5 under 0.
    core::Ref<animation::Skeleton> skeleton = MakeSkeleton({{"hip", -1, {}},
                                                            {"hand", 3, {}},
                                                            {"orphan", 9, {}},
                                                            {"arm", 0, {}},
                                                            {"prop", -4, {}},
                                                            {"leg", 0, {}}});
    std::vector<i32> roots(skeleton->Roots().begin(), skeleton->Roots().end());
    // Any negative parent makes a root, so -4 counts like -1. Parent 9 is past the last of six
    // bones, which makes an orphan and not a root.
    EXPECT_EQ(roots, (std::vector<i32>{0, 4}));
    std::vector<i32> children(skeleton->Bone(0)->children.begin(), skeleton->Bone(0)->children.end());
    EXPECT_EQ(children, (std::vector<i32>{3, 5}));
    // Traced: roots 0 and 4, then 3 and 5 under bone 0, then 1 under bone 3. Bone 1 comes after
    // its parent although its index is lower, which lets a pose be computed in one pass.
    std::vector<i32> order(skeleton->EvaluationOrder().begin(), skeleton->EvaluationOrder().end());
    // Breadth first from the roots; the orphan comes last.
    EXPECT_EQ(order, (std::vector<i32>{0, 4, 3, 5, 1, 2}));
}

TEST(AnimationSkeleton, ParentCycleStillEvaluatesEveryBoneOnce)
{
    // Bones 0 and 1 are each other's parent, so no walk from the root 2 reaches them. They are
    // added afterwards in index order, giving 2, 0, 1, and the walk still ends.
    core::Ref<animation::Skeleton> skeleton = MakeSkeleton({{"a", 1, {}}, {"b", 0, {}}, {"c", -1, {}}});
    std::vector<i32> order(skeleton->EvaluationOrder().begin(), skeleton->EvaluationOrder().end());
    EXPECT_EQ(order, (std::vector<i32>{2, 0, 1}));
}

TEST(AnimationSkeleton, NameLookupTakesTheLaterDuplicateAndSkipsEmptyNames)
{
    core::Ref<animation::Skeleton> skeleton = MakeSkeleton({{"spine", -1, {}}, {"", 0, {}}, {"spine", 0, {}}});
    // Bones 0 and 2 share the name and the higher index wins. The unnamed bone 1 still takes up an
    // index but cannot be found by its empty name.
    EXPECT_EQ(skeleton->FindBone("spine"), 2);
    EXPECT_EQ(skeleton->FindBone(""), -1);
    EXPECT_EQ(skeleton->FindBone("missing"), -1);
}

TEST(AnimationSkeleton, ChildModelMatrixAndOrphanUnderIdentity)
{
    core::Ref<animation::Skeleton> skeleton =
        MakeSkeleton({{"root", -1, {1, 2, 3}}, {"child", 0, {0, 1, 0}}, {"orphan", 5, {4, 0, 0}}});
    core::Float4x4 model[3];
    skeleton->ComputeModelPose(core::Span<const core::Transform>(), core::Span<core::Float4x4>(model));
    // The child's (0, 1, 0) under the root's (1, 2, 3) gives (1, 3, 3).
    EXPECT_EQ(model[1].m[12], 1.0f);
    EXPECT_EQ(model[1].m[13], 3.0f);
    EXPECT_EQ(model[1].m[14], 3.0f);
    // Parent 5 does not exist among three bones, so the orphan's own (4, 0, 0) is already its
    // model position.
    EXPECT_EQ(model[2].m[12], 4.0f);
    EXPECT_EQ(model[2].m[13], 0.0f);
}

TEST(AnimationSkeleton, ResetForgetsTheEarlierBuild)
{
    // A skeleton refilled in place must not keep the name, roots, order or names of its last build.
    core::Ref<animation::Skeleton> skeleton = MakeSkeleton({{"hip", -1, {}}, {"arm", 0, {}}});
    skeleton->SetName("old");
    skeleton->Reset(1);
    EXPECT_TRUE(skeleton->Name().IsEmpty());
    EXPECT_EQ(skeleton->BoneCount(), 1);
    // The one blank bone has parent -1, yet it is not listed as a root: Reset empties the derived
    // lists and does not fill them again.
    EXPECT_TRUE(skeleton->Roots().IsEmpty());
    EXPECT_TRUE(skeleton->EvaluationOrder().IsEmpty());
    EXPECT_EQ(skeleton->FindBone("hip"), -1);
    EXPECT_EQ(skeleton->Bone(0)->parent, -1);
    EXPECT_TRUE(skeleton->Bone(0)->name.IsEmpty());
}

TEST(AnimationSkeleton, ASkeletonNeverBuiltEvaluatesInIndexOrder)
{
    // Filled but never built: no evaluation order, so the bones go in index order, parent first.
    core::Ref<animation::Skeleton> skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
    skeleton->Reset(2);
    skeleton->Bone(0)->bindPose.position = core::Float3(1.0f, 2.0f, 3.0f);
    // Setting the parent index directly updates neither child lists nor order. Index order works
    // here because parent 0 stands before bone 1.
    skeleton->Bone(1)->parent = 0;
    skeleton->Bone(1)->bindPose.position = core::Float3(0.0f, 1.0f, 0.0f);
    ASSERT_TRUE(skeleton->EvaluationOrder().IsEmpty());
    core::Float4x4 model[2];
    skeleton->ComputeModelPose(core::Span<const core::Transform>(), core::Span<core::Float4x4>(model));
    EXPECT_EQ(model[0].m[12], 1.0f);
    // Same sum as in a built skeleton: (1, 2, 3) plus (0, 1, 0) is (1, 3, 3).
    EXPECT_EQ(model[1].m[12], 1.0f);
    EXPECT_EQ(model[1].m[13], 3.0f);
    EXPECT_EQ(model[1].m[14], 3.0f);
}

TEST(AnimationSkeleton, ShortPoseFallsBackToBindPoseAndSpansAreRespected)
{
    core::Ref<animation::Skeleton> skeleton = MakeSkeleton({{"root", -1, {1, 0, 0}}, {"child", 0, {0, 1, 0}}});
    core::Transform pose[1];
    pose[0].position = core::Float3(5, 0, 0);
    core::Float4x4 model[2];
    // One transform for two bones: the root takes (5, 0, 0) from the pose and the child, past its
    // end, keeps its bind pose (0, 1, 0), giving (5, 1, 0).
    skeleton->ComputeModelPose(core::Span<const core::Transform>(pose), core::Span<core::Float4x4>(model));
    EXPECT_EQ(model[1].m[12], 5.0f); // the child's bind pose under the posed root
    EXPECT_EQ(model[1].m[13], 1.0f);

    // A skinning span longer than the bone count keeps its extra entries.
    core::Float4x4 skin[3];
    skin[2].m[0] = 9.0f;
    skeleton->ComputeSkinMatrices(core::Span<const core::Transform>(pose), core::Span<core::Float4x4>(skin));
    EXPECT_EQ(skin[2].m[0], 9.0f);
    // The full 5 and not 5 - 1 = 4: the inverse bind poses have not been computed, so the root's
    // bind offset is not taken out.
    EXPECT_EQ(skin[0].m[12], 5.0f);
    // A shorter one gets only its first entries.
    core::Float4x4 one[1];
    skeleton->ComputeSkinMatrices(core::Span<const core::Transform>(), core::Span<core::Float4x4>(one));
    // With no pose at all the root stands at its bind position x = 1; the second bone has no slot
    // and is not written.
    EXPECT_EQ(one[0].m[12], 1.0f);
}

TEST(AnimationSkeleton, BindPoseWithInverseBindPosesSkinsToIdentity)
{
    core::Ref<animation::Skeleton> skeleton = MakeSkeleton({{"root", -1, {1, 2, 3}}, {"child", 0, {0, 1, 0}}});
    // Rotation and uniform scale are added so that the inverse has more to undo than a
    // translation.
    skeleton->Bone(1)->bindPose.rotation = core::Quaternion::FromAxisAngle(core::Float3(0, 0, 1), 0.7f);
    skeleton->Bone(1)->bindPose.scale = core::Float3(2, 2, 2);
    // Must follow the bind pose edits above, as it works from the poses held at the time of the
    // call. Each skin matrix is then a bind matrix times its own inverse.
    skeleton->ComputeInverseBindPoses();
    core::Float4x4 skin[2];
    skeleton->ComputeSkinMatrices(core::Span<const core::Transform>(), core::Span<core::Float4x4>(skin));
    core::Float4x4 identity = core::Float4x4::Identity();
    for (const core::Float4x4& m : skin)
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(m.m[i], identity.m[i], 1e-5f);
}

TEST(AnimationSkeleton, TypeRecord)
{
    const core::TypeInfo* type = core::TypeInfoOf<animation::Skeleton>();
    EXPECT_STREQ(type->name, "Skeleton");
    // The recorded namespace carries an rtti prefix that the C++ namespace of the type does not
    // have.
    EXPECT_STREQ(type->nameSpace, "rtti::animation");
}
