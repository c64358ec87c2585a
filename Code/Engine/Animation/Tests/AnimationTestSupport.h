#pragma once
// Small skeletons and clips shared by the animation tests.

#include "Animation/AnimationClip.h"
#include "Animation/Skeleton.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace animtest
{
    struct BoneSpec
    {
        const char* name;
        i32 parent;
        core::Float3 position;
    };

    // A skeleton built the way the loader builds one.
    inline core::Ref<animation::Skeleton> MakeSkeleton(const std::vector<BoneSpec>& bones)
    {
        core::Ref<animation::Skeleton> skeleton = core::MakeRef<animation::Skeleton>(core::DefaultAllocator());
        skeleton->Reset(static_cast<i32>(bones.size()));
        for (usize i = 0; i < bones.size(); ++i)
        {
            animation::Bone* bone = skeleton->Bone(static_cast<i32>(i));
            bone->name = core::StringView(bones[i].name);
            bone->parent = bones[i].parent;
            bone->bindPose.position = bones[i].position;
        }
        skeleton->BuildNameLookup();
        skeleton->CollectRoots();
        skeleton->BuildHierarchy();
        return skeleton;
    }

    // A chain of n bones, each one unit above its parent, with inverse bind poses.
    inline core::Ref<animation::Skeleton> MakeChain(i32 n)
    {
        std::vector<BoneSpec> bones;
        for (i32 i = 0; i < n; ++i)
            bones.push_back({"", i - 1, core::Float3(0.0f, i == 0 ? 0.0f : 1.0f, 0.0f)});
        core::Ref<animation::Skeleton> skeleton = MakeSkeleton(bones);
        skeleton->ComputeInverseBindPoses();
        return skeleton;
    }

    // A clip moving bone 0 along x from 0 to `distance` over `duration` seconds (linear).
    inline core::Ref<animation::AnimationClip> MakeSlide(f32 duration, f32 distance, bool looping)
    {
        core::Ref<animation::AnimationClip> clip =
            core::MakeRef<animation::AnimationClip>(core::DefaultAllocator(), core::StringView("slide"), duration, looping);
        animation::VectorTrack* track = clip->TranslationTrack(0);
        track->keys.PushBack({0.0f, core::Float3(0.0f, 0.0f, 0.0f), {}, {}});
        track->keys.PushBack({duration, core::Float3(distance, 0.0f, 0.0f), {}, {}});
        return clip;
    }

    // Records (name, time) of every reported event.
    struct EventLog
    {
        std::vector<std::pair<std::string, f32>> events;
        animation::ClipEventSink Sink()
        {
            return animation::ClipEventSink([this](core::StringView name, f32 time) {
                events.emplace_back(std::string(name.Data(), name.Size()), time);
            });
        }
    };

    inline void ExpectNear(core::Float3 a, core::Float3 b, f32 tolerance = 1e-5f)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    }

    inline void ExpectNear(core::Quaternion a, core::Quaternion b, f32 tolerance = 1e-5f)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
        EXPECT_NEAR(a.w, b.w, tolerance);
    }
} // namespace animtest
