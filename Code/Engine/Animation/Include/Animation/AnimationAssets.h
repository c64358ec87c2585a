#pragma once
// The stored forms of the animation assets (the Source types), the loaders that build the runtime
// skeleton, clip and graph from them, the capture of runtime objects back into Sources, and the
// module's asset group.

#include "Core/Containers/Array.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Quaternion.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"

namespace resource
{
    struct ResourceFactoryGroup;
} // namespace resource

namespace animation
{
    class AnimationClip;
    class AnimationGraph;
    class AnimationGraphNode;
    class Skeleton;

    // The stored form of a skeleton: parallel per-bone arrays; parentIndices fixes the bone count.
    class SkeletonSource : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(SkeletonSource, "rtti::animation")

        void Serialize(core::Serializer& serializer) override;
        // Fills the skeleton from this source.
        void BuildSkeleton(Skeleton& skeleton) const;
        // Overwrites the source with the skeleton's contents.
        static void FromSkeleton(const Skeleton& skeleton, SkeletonSource& source);

        core::WideString name;
        core::Array<core::WideString> boneNames;
        core::Array<i32> parentIndices;
        core::Array<core::Float3> translations;
        core::Array<core::Quaternion> rotations;
        core::Array<core::Float3> scales;
        core::Array<core::Float4x4> inverseBindPoses;
    };

    // Which parts of a clip's root-motion curve are applied, and the bone it was taken from.
    struct RootMotionDesc
    {
        core::WideString rootBone;
        bool rootHorizontal = false;
        bool rootVertical = false;
        bool rootYaw = false;

        bool Any() const { return rootHorizontal || rootVertical || rootYaw; }
    };

    // The stored form of a clip: tracks over one shared key pool, events and the root-motion curve.
    class AnimationClipSource : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(AnimationClipSource, "rtti::animation")

        AnimationClipSource() = default;
        AnimationClipSource(const AnimationClipSource& other);
        AnimationClipSource& operator=(const AnimationClipSource& other);

        void Serialize(core::Serializer& serializer) override;
        // Fills the clip; false (and the clip left cleared) when a track's key range is outside the
        // pool, or, with a warning naming the clip, when two ranges share keys.
        bool BuildClip(AnimationClip& clip) const;
        // Every track's range lies within the pool's first `keys` keys and no key is in two ranges.
        bool KeyRangesAreDisjoint(u64 keys) const;
        // Overwrites the tracks, keys, events and root motion with the clip's contents.
        static void FromClip(const AnimationClip& clip, AnimationClipSource& source);

        core::WideString name;
        f32 duration = 0.0f;
        bool isLooping = false;
        core::Array<i32> trackBone;
        core::Array<u8> trackKind;
        core::Array<u8> trackInterp;
        core::Array<u32> trackStart;
        core::Array<u32> trackCount;
        core::Array<f32> keyTimes;
        core::Array<core::Float4> keyValues;
        core::Array<f32> eventTimes;
        core::Array<core::WideString> eventNames;
        RootMotionDesc rootMotion;
        core::Array<f32> rootTimes;
        core::Array<core::Float3> rootPositions;
        core::Array<f32> rootYaws;
    };

    // The stored node of a graph state; every field is stored whatever the kind.
    struct GraphNodeDesc
    {
        u8 kind = 0;
        core::Guid clipRef;
        i32 paramIndex = -1;
        i32 paramIndexX = -1;
        i32 paramIndexY = -1;
        core::Array<f32> entryThresholds;
        core::Array<core::Float2> entryPositions;
        core::Array<core::Guid> entryClips;
    };

    // One stored condition.
    struct GraphConditionDesc
    {
        i32 paramIndex = 0;
        u8 op = 0;
        f32 threshold = 0.0f;
    };

    // One stored transition.
    struct GraphTransitionDesc
    {
        i32 src = -1;
        i32 dst = 0;
        f32 duration = 0.25f;
        bool hasExitTime = false;
        f32 exitTime = 1.0f;
        i32 priority = 0;
        core::Array<GraphConditionDesc> conditions;
    };

    // One stored state with its node inline.
    struct GraphStateDesc
    {
        core::WideString name;
        f32 speed = 1.0f;
        bool loop = true;
        GraphNodeDesc node;
    };

    // One stored layer.
    struct GraphLayerDesc
    {
        core::WideString name;
        i32 defaultState = 0;
        u8 blendMode = 0;
        f32 weight = 1.0f;
        core::Array<f32> maskWeights;
        core::Array<GraphStateDesc> states;
        core::Array<GraphTransitionDesc> transitions;
    };

    // The stored form of a graph: parallel parameter arrays and the layers, base layer first.
    class AnimationGraphSource : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(AnimationGraphSource, "rtti::animation")

        void Serialize(core::Serializer& serializer) override;
        // Fills the graph, loading the clips it names through the manager; cannot fail.
        void BuildGraph(resource::ResourceManager& manager, AnimationGraph& graph) const;

        core::Array<core::WideString> paramNames;
        core::Array<u8> paramTypes;
        core::Array<f32> paramFloats;
        core::Array<i32> paramInts;
        core::Array<u8> paramBools;
        core::Array<GraphLayerDesc> layers;
    };

    // A new node for the stored node, allocated from the allocator.
    core::UniquePtr<AnimationGraphNode> BuildGraphNode(resource::ResourceManager& manager, core::Allocator* allocator,
                                                      const GraphNodeDesc& desc);
    // The loaded clip of that id (borrowed; the manager keeps it alive), or null.
    AnimationClip* ResolveClipRef(resource::ResourceManager& manager, const core::Guid& id);

    // Loads Skeleton products from SkeletonSource documents, synchronously.
    class SkeletonFactory final : public resource::ResourceFactory
    {
    public:
        explicit SkeletonFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
    };

    // Loads AnimationClip products from AnimationClipSource documents, synchronously.
    class AnimationClipFactory final : public resource::ResourceFactory
    {
    public:
        explicit AnimationClipFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
    };

    // Loads AnimationGraph products from AnimationGraphSource documents, with their clips, synchronously.
    class AnimationGraphFactory final : public resource::ResourceFactory
    {
    public:
        explicit AnimationGraphFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
    };

    // Registers the animation types and the Sources' create functions, in the group's order; once.
    void RegisterAnimationTypes();
    // The "animation" asset group: Skeleton, AnimationClip and AnimationGraph rows (static data).
    const resource::ResourceFactoryGroup& AnimationAssetGroup();
} // namespace animation
