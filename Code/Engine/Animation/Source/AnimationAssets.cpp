// The Source visitors, the builders and captures, the factories and the asset group.

#include "Animation/AnimationAssets.h"

#include "Animation/AnimationClip.h"
#include "Animation/AnimationGraph.h"
#include "Animation/Skeleton.h"
#include "Core/Log.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "SourceFields.h"

#include <algorithm>

namespace animation
{
    using namespace detail;

    // Converts between the stored sources of skeletons, clips and animation graphs and their
    // run-time objects. The Serialize visitors define the stored form, mostly flat parallel
    // arrays. On a load, a factory takes the document from the asset entry, casts it to its source
    // type and has the source fill a new product. FromSkeleton and FromClip go the other way and
    // overwrite a source from a run-time object. Building a graph also loads the clips its nodes
    // name, through the resource manager. The asset group at the end ties the three factories to
    // the function that registers their types.
    void SkeletonSource::DescribeType(core::TypeBuilder<SkeletonSource>& type) { type.Base<core::ISerializable>(); }
    // Only the base is described, no properties: the fields of a source reach storage through its
    // Serialize.
    void AnimationClipSource::DescribeType(core::TypeBuilder<AnimationClipSource>& type)
    {
        type.Base<core::ISerializable>();
    }
    void AnimationGraphSource::DescribeType(core::TypeBuilder<AnimationGraphSource>& type)
    {
        type.Base<core::ISerializable>();
    }

    // ---- Visitors -------------------------------------------------------------------------------

    void SkeletonSource::Serialize(core::Serializer& s)
    {
        // The key texts are the stored names. A member can be renamed freely, but a changed key no
        // longer matches the documents already written with the old one.
        s.Field("name", name);
        s.Field("boneNames", boneNames);
        // The length of this array sets the bone count in BuildSkeleton; the other arrays run
        // parallel to it and may be shorter.
        ScalarArray(s, "parentIndices", parentIndices);
        VectorArray(s, "translations", translations);
        VectorArray(s, "rotations", rotations);
        VectorArray(s, "scales", scales);
        ElementArray(s, "inverseBindPoses", inverseBindPoses, core::Float4x4(),
                     [&s](core::Float4x4& m) { Matrix(s, m); });
    }

    void AnimationClipSource::Serialize(core::Serializer& s)
    {
        s.Field("name", name);
        s.Field("duration", duration);
        s.Field("isLooping", isLooping);
        // The five track arrays are parallel, one element per track. trackStart and trackCount
        // name a range in the shared pool of keyTimes and keyValues, which BuildClip checks before
        // it uses any of it.
        ScalarArray(s, "trackBone", trackBone);
        ScalarArray(s, "trackKind", trackKind);
        ScalarArray(s, "trackInterp", trackInterp);
        ScalarArray(s, "trackStart", trackStart);
        ScalarArray(s, "trackCount", trackCount);
        ScalarArray(s, "keyTimes", keyTimes);
        VectorArray(s, "keyValues", keyValues);
        ScalarArray(s, "eventTimes", eventTimes);
        s.Field("eventNames", eventNames);
        // Written by every writer; documents from before root motion existed lack them.
        Optional(s, "rootBone", [&] { s.Field("rootBone", rootMotion.rootBone); });
        Optional(s, "rootHorizontal", [&] { s.Field("rootHorizontal", rootMotion.rootHorizontal); });
        Optional(s, "rootVertical", [&] { s.Field("rootVertical", rootMotion.rootVertical); });
        Optional(s, "rootYaw", [&] { s.Field("rootYaw", rootMotion.rootYaw); });
        // The three root arrays are parallel, one element per sample. Each is optional by itself,
        // so their lengths can differ after a read; BuildClip cuts them to the shortest.
        Optional(s, "rootTimes", [&] { ScalarArray(s, "rootTimes", rootTimes); });
        Optional(s, "rootPositions", [&] { VectorArray(s, "rootPositions", rootPositions); });
        Optional(s, "rootYaws", [&] { ScalarArray(s, "rootYaws", rootYaws); });
    }

    namespace
    {
        // Visits every field whatever the kind is. BuildGraphNode later reads just those of the
        // kind it builds, so clipRef has no effect on a blend node, nor the entry arrays on a clip
        // node.
        void VisitNode(core::Serializer& s, GraphNodeDesc& node)
        {
            s.Field("kind", node.kind);
            s.Field("clipRef", node.clipRef);
            s.Field("paramIndex", node.paramIndex);
            s.Field("paramIndexX", node.paramIndexX);
            s.Field("paramIndexY", node.paramIndexY);
            ScalarArray(s, "entryThresholds", node.entryThresholds);
            VectorArray(s, "entryPositions", node.entryPositions);
            GuidArray(s, "entryClips", node.entryClips);
        }

        void VisitState(core::Serializer& s, GraphStateDesc& state)
        {
            s.Field("name", state.name);
            s.Field("speed", state.speed);
            s.Field("loop", state.loop);
            // Only names the node; the node's own first key replaces it, so no "node" entry is stored.
            s.Key("node");
            // The node's fields land beside the state's own "name", "speed" and "loop", because
            // nothing here opens a nested object. A new node field must therefore not reuse one of
            // the state's keys.
            VisitNode(s, state.node);
        }

        void VisitCondition(core::Serializer& s, GraphConditionDesc& condition)
        {
            s.Field("paramIndex", condition.paramIndex);
            s.Field("op", condition.op);
            s.Field("threshold", condition.threshold);
        }

        // The values pass through as they stand, and BuildGraph copies them into the run-time
        // transition without checking them either.
        void VisitTransition(core::Serializer& s, GraphTransitionDesc& transition)
        {
            s.Field("src", transition.src);
            s.Field("dst", transition.dst);
            s.Field("duration", transition.duration);
            s.Field("hasExitTime", transition.hasExitTime);
            s.Field("exitTime", transition.exitTime);
            s.Field("priority", transition.priority);
            ElementArray(s, "conditions", transition.conditions, GraphConditionDesc(),
                         [&s](GraphConditionDesc& c) { VisitCondition(s, c); });
        }

        // The root of the nesting within a layer: states hold their node inline, transitions hold
        // their list of conditions.
        void VisitLayer(core::Serializer& s, GraphLayerDesc& layer)
        {
            s.Field("name", layer.name);
            s.Field("defaultState", layer.defaultState);
            s.Field("blendMode", layer.blendMode);
            s.Field("weight", layer.weight);
            ScalarArray(s, "maskWeights", layer.maskWeights);
            ElementArray(s, "states", layer.states, GraphStateDesc(), [&s](GraphStateDesc& st) { VisitState(s, st); });
            ElementArray(s, "transitions", layer.transitions, GraphTransitionDesc(),
                         [&s](GraphTransitionDesc& t) { VisitTransition(s, t); });
        }
    } // namespace

    void AnimationGraphSource::Serialize(core::Serializer& s)
    {
        s.Field("paramNames", paramNames);
        ScalarArray(s, "paramTypes", paramTypes);
        ScalarArray(s, "paramFloats", paramFloats);
        ScalarArray(s, "paramInts", paramInts);
        ScalarArray(s, "paramBools", paramBools);
        ElementArray(s, "layers", layers, GraphLayerDesc(), [&s](GraphLayerDesc& layer) { VisitLayer(s, layer); });
    }

    // ---- Skeleton -------------------------------------------------------------------------------

    void SkeletonSource::BuildSkeleton(Skeleton& skeleton) const
    {
        // The parent links alone decide how many bones there are. With 3 parents, 2 names and 1
        // scale the result has 3 bones: bone 2 gets no name from here, and bones 1 and 2 get scale
        // 1.
        i32 n = static_cast<i32>(parentIndices.Size());
        // Must come before the loop: it sets the bone count, which makes Bone(i) non-null for
        // every i below n and lets the loop dereference it unchecked.
        skeleton.Reset(n);
        skeleton.SetName(name);
        for (i32 i = 0; i < n; ++i)
        {
            usize u = static_cast<usize>(i);
            Bone& bone = *skeleton.Bone(i);
            bone.index = i;
            // Taken unchecked. The skeleton treats a negative parent, or one at or above the bone
            // count, as marking a root.
            bone.parent = parentIndices[u];
            if (u < boneNames.Size())
                bone.name = boneNames[u];
            bone.bindPose.position = u < translations.Size() ? translations[u] : core::Float3();
            bone.bindPose.rotation = u < rotations.Size() ? rotations[u] : core::Quaternion();
            // The fallback is spelled out as 1 on each axis, the scale that leaves a bone's size
            // unchanged.
            bone.bindPose.scale = u < scales.Size() ? scales[u] : core::Float3(1.0f, 1.0f, 1.0f);
            // A missing matrix is not derived from the bind pose here; ComputeInverseBindPoses is
            // the separate call for that.
            if (u < inverseBindPoses.Size())
                bone.inverseBindPose = inverseBindPoses[u];
        }
        // These steps read the names and parents filled in above, so they run after the loop and
        // in this order. BuildHierarchy also produces the evaluation order, so no further call is
        // needed.
        skeleton.BuildNameLookup();
        skeleton.CollectRoots();
        skeleton.BuildHierarchy();
    }

    // Pushes one element per bone into every array, so building from the result never needs a
    // fallback. Child lists, roots, evaluation order and name lookup are not stored, since
    // BuildSkeleton derives them again.
    void SkeletonSource::FromSkeleton(const Skeleton& skeleton, SkeletonSource& source)
    {
        source.name = skeleton.Name();
        // The arrays are emptied first because the loop appends; a source that is used again would
        // otherwise keep its old bones in front of the new ones.
        source.boneNames.Clear();
        source.parentIndices.Clear();
        source.translations.Clear();
        source.rotations.Clear();
        source.scales.Clear();
        source.inverseBindPoses.Clear();
        for (i32 i = 0; i < skeleton.BoneCount(); ++i)
        {
            const Bone& bone = *skeleton.Bone(i);
            source.boneNames.PushBack(bone.name);
            source.parentIndices.PushBack(bone.parent);
            source.translations.PushBack(bone.bindPose.position);
            source.rotations.PushBack(bone.bindPose.rotation);
            source.scales.PushBack(bone.bindPose.scale);
            source.inverseBindPoses.PushBack(bone.inverseBindPose);
        }
    }

    // ---- Clip -----------------------------------------------------------------------------------

    AnimationClipSource::AnimationClipSource(const AnimationClipSource& other) : core::ISerializable() { *this = other; }

    // Copies member by member and leaves the ISerializable base alone, so the target keeps its own
    // base state. The copy constructor goes through here as well: a field added to the class must
    // be added to this list, or copies silently lack it.
    AnimationClipSource& AnimationClipSource::operator=(const AnimationClipSource& other)
    {
        if (this == &other)
            return *this;
        name = other.name;
        duration = other.duration;
        isLooping = other.isLooping;
        trackBone = other.trackBone;
        trackKind = other.trackKind;
        trackInterp = other.trackInterp;
        trackStart = other.trackStart;
        trackCount = other.trackCount;
        keyTimes = other.keyTimes;
        keyValues = other.keyValues;
        eventTimes = other.eventTimes;
        eventNames = other.eventNames;
        rootMotion = other.rootMotion;
        rootTimes = other.rootTimes;
        rootPositions = other.rootPositions;
        rootYaws = other.rootYaws;
        return *this;
    }

    namespace
    {
        // Room for `more` keys: at least double, so joining many stored tracks of one bone costs
        // linear copying, not a copy of every key before it per track.
        template <class Key>
        void ReserveGrowing(core::Array<Key>& keys, usize more)
        {
            // With 8 keys in a capacity of 8 and 3 more to come, needed is 11 and doubled is 16,
            // so 16 are reserved. From an empty array with 5 to come, doubled is 0 and exactly 5
            // are reserved.
            const usize needed = keys.Size() + more;
            if (needed <= keys.Capacity())
                return;
            const usize doubled = keys.Capacity() * 2;
            keys.Reserve(needed > doubled ? needed : doubled);
        }
    } // namespace

    // Expects the size of the usable key pool. Sorting the ranges and comparing neighbours finds
    // any overlap without marking single keys, so the cost depends on the number of tracks and not
    // on the number of keys.
    bool AnimationClipSource::KeyRangesAreDisjoint(u64 keys) const
    {
        // Each key belongs to one track at most: the counts sum to no more than the pool, and no
        // two ranges share a key (ranges sorted by their start, each ends before the next begins).
        if (trackStart.Size() < trackBone.Size() || trackCount.Size() < trackBone.Size())
            return false;
        u64 total = 0;
        core::Array<u64> ranges;
        for (usize t = 0; t < trackBone.Size(); ++t)
        {
            // The sum is formed in 64 bits, so a large start plus its count cannot wrap round to a
            // small number and pass the test.
            if (static_cast<u64>(trackStart[t]) + trackCount[t] > keys)
                return false;
            total += trackCount[t];
            // Tested after each addition, so the total never grows far beyond the pool. It also
            // bounds the work in BuildClip: no more keys are copied than the pool holds.
            if (total > keys)
                return false;
            // Packs start and count into one number with the start in the high half, so plain
            // integer order sorts by start first. Empty tracks are left out because they share no
            // key: start 2, count 0 after a range of 0 to 4 would otherwise count as an overlap.
            if (trackCount[t] > 0)
                ranges.PushBack((static_cast<u64>(trackStart[t]) << 32) | trackCount[t]);
        }
        std::sort(ranges.Data(), ranges.Data() + ranges.Size());
        for (usize i = 1; i < ranges.Size(); ++i)
        {
            // Unpacks the end, one past the last key. Ranges (0,4), (2,1) and (4,3) fail at the
            // second, since 4 is greater than 2. Without the middle one they pass, because a range
            // may begin exactly where the one before ends. Two ranges with the same start always
            // fail, since neither is empty.
            const u64 previousEnd = (ranges[i - 1] >> 32) + (ranges[i - 1] & 0xFFFFFFFFu);
            if (previousEnd > (ranges[i] >> 32))
                return false;
        }
        return true;
    }

    // Does all its checks before it adds anything, so after false the clip is left as Clear made
    // it. A track array that is too short or a range outside the pool returns without a message;
    // overlapping ranges are logged.
    bool AnimationClipSource::BuildClip(AnimationClip& clip) const
    {
        clip.Clear();
        usize tracks = trackBone.Size();
        if (trackStart.Size() < tracks || trackCount.Size() < tracks)
            return false;
        // A key needs both a time and a value, so the shorter array sets the pool size: 10 times
        // and 8 values give 8 usable keys.
        u64 keys = keyTimes.Size() < keyValues.Size() ? keyTimes.Size() : keyValues.Size();
        // The first test guards the subtraction in the second, which is unsigned and would wrap if
        // the start lay past the pool. With 8 keys, start 6 and count 3 fail because only 2 keys
        // remain.
        for (usize t = 0; t < tracks; ++t)
            if (trackStart[t] > keys || keys - trackStart[t] < trackCount[t])
                return false;
        if (!KeyRangesAreDisjoint(keys))
        {
            core::Log(core::LogLevel::Warning, "Animation",
                      "clip '{}': its track key ranges overlap or sum past its {} keys - not loaded", name, keys);
            return false;
        }

        clip.SetName(name);
        clip.duration = duration;
        clip.isLooping = isLooping;
        for (usize t = 0; t < tracks; ++t)
        {
            // A track with a negative bone is dropped, but its key range has already taken part in
            // the checks above.
            if (trackBone[t] < 0)
                continue;
            // Kind 1 is rotation and 2 is scale; 0, a missing kind and every other value end up as
            // translation. AppendTracks is called with the same numbers, so the two places must
            // change together.
            u8 kind = t < trackKind.Size() ? trackKind[t] : 0;
            i32 interpolation = t < trackInterp.Size() ? static_cast<i32>(trackInterp[t]) : static_cast<i32>(kInterpolationLinear);
            usize first = trackStart[t];
            usize count = trackCount[t];
            if (kind == 1)
            {
                animation::RotationTrack* track = clip.RotationTrack(trackBone[t]);
                // Stored tracks of the same bone and kind are joined in one run-time track, so the
                // interpolation of the last one holds for all of its keys.
                track->interpolation = interpolation;
                ReserveGrowing(track->keys, count);
                for (usize j = first; j < first + count; ++j)
                {
                    RotationKey key;
                    key.time = keyTimes[j];
                    key.value = core::Quaternion(keyValues[j].x, keyValues[j].y, keyValues[j].z, keyValues[j].w);
                    track->keys.PushBack(key);
                }
            }
            else
            {
                VectorTrack* track = kind == 2 ? clip.ScaleTrack(trackBone[t]) : clip.TranslationTrack(trackBone[t]);
                track->interpolation = interpolation;
                ReserveGrowing(track->keys, count);
                for (usize j = first; j < first + count; ++j)
                {
                    VectorKey key;
                    key.time = keyTimes[j];
                    // The pool has four components per value for the sake of rotations; the fourth
                    // is ignored for translation and scale.
                    key.value = core::Float3(keyValues[j].x, keyValues[j].y, keyValues[j].z);
                    track->keys.PushBack(key);
                }
            }
        }
        // The sampler bisects keys by time: a stable sort leaves sorted tracks as stored and keeps
        // equal times in their stored order.
        clip.SortKeys();
        // The times decide how many events there are. An event without a stored name gets an empty
        // one, and surplus names are ignored.
        for (usize i = 0; i < eventTimes.Size(); ++i)
            clip.AddEvent(eventTimes[i], i < eventNames.Size() ? core::StringView(eventNames[i]) : core::StringView());
        // Only samples present in all three arrays are used: 30 times, 30 positions and 28 yaws
        // give 28 samples.
        usize m = rootTimes.Size();
        m = rootPositions.Size() < m ? rootPositions.Size() : m;
        m = rootYaws.Size() < m ? rootYaws.Size() : m;
        clip.rootTimes.Reserve(m);
        clip.rootPositions.Reserve(m);
        clip.rootYaws.Reserve(m);
        for (usize i = 0; i < m; ++i)
        {
            clip.rootTimes.PushBack(rootTimes[i]);
            clip.rootPositions.PushBack(rootPositions[i]);
            clip.rootYaws.PushBack(rootYaws[i]);
        }
        // Without samples the three flags stay off whatever the document says, so the clip does
        // not announce root motion it has no data for.
        clip.rootHorizontal = m > 0 && rootMotion.rootHorizontal;
        clip.rootVertical = m > 0 && rootMotion.rootVertical;
        clip.rootYaw = m > 0 && rootMotion.rootYaw;
        return true;
    }

    namespace
    {
        // Appends tracks of one kind to the source, with their keys at the end of the shared pool.
        // The value functor turns a key of either type into the pool's four components.
        template <class Track, class Value>
        void AppendTracks(AnimationClipSource& source, core::Span<const core::UniquePtr<Track>> tracks, u8 kind,
                          Value value)
        {
            for (const core::UniquePtr<Track>& track : tracks)
            {
                source.trackBone.PushBack(track->bone);
                source.trackKind.PushBack(kind);
                source.trackInterp.PushBack(static_cast<u8>(track->interpolation));
                // Read before this track's keys are pushed, so it is the index of its first key.
                // Tracks with 3, 0 and 2 keys on an empty pool get the starts 0, 3 and 3. The
                // ranges follow one another without overlap, as KeyRangesAreDisjoint demands.
                source.trackStart.PushBack(static_cast<u32>(source.keyTimes.Size()));
                source.trackCount.PushBack(static_cast<u32>(track->keys.Size()));
                for (const auto& key : track->keys)
                {
                    source.keyTimes.PushBack(key.time);
                    source.keyValues.PushBack(value(key));
                }
            }
        }
    } // namespace

    void AnimationClipSource::FromClip(const AnimationClip& clip, AnimationClipSource& source)
    {
        source.name = clip.Name();
        source.duration = clip.duration;
        source.isLooping = clip.isLooping;
        source.trackBone.Clear();
        source.trackKind.Clear();
        source.trackInterp.Clear();
        source.trackStart.Clear();
        source.trackCount.Clear();
        // The pool must be empty before AppendTracks runs, because the starts it records are
        // positions in this array.
        source.keyTimes.Clear();
        source.keyValues.Clear();
        auto vector = [](const VectorKey& key) { return core::Float4(key.value.x, key.value.y, key.value.z, 0.0f); };
        auto rotation = [](const RotationKey& key) {
            return core::Float4(key.value.x, key.value.y, key.value.z, key.value.w);
        };
        // The numbers 0, 1 and 2 are the kinds that BuildClip tells apart; the order of the three
        // calls only sets the order in the pool.
        AppendTracks(source, clip.TranslationTracks(), 0, vector);
        AppendTracks(source, clip.RotationTracks(), 1, rotation);
        AppendTracks(source, clip.ScaleTracks(), 2, vector);
        source.eventTimes.Clear();
        source.eventNames.Clear();
        for (const AnimationEvent& event : clip.Events())
        {
            source.eventTimes.PushBack(event.time);
            source.eventNames.PushBack(event.name);
        }
        source.rootMotion.rootHorizontal = clip.rootHorizontal;
        source.rootMotion.rootVertical = clip.rootVertical;
        source.rootMotion.rootYaw = clip.rootYaw;
        source.rootTimes = clip.rootTimes;
        source.rootPositions = clip.rootPositions;
        source.rootYaws = clip.rootYaws;
    }

    // ---- Graph ----------------------------------------------------------------------------------

    AnimationClip* ResolveClipRef(resource::ResourceManager& manager, const core::Guid& id)
    {
        // A nil id means that no clip was chosen; it gives null without asking the manager.
        if (id.IsNil())
            return nullptr;
        core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<AnimationClip>(), id);
        if (!handle)
            return nullptr;
        // The manager's table keeps the clip alive; the node only borrows it.
        return core::Cast<AnimationClip>(handle->Instance());
    }

    // The kind picks the node type, and any kind other than the two blends gives a clip node. A
    // clip that cannot be loaded does not stop the build: the node or entry is still created, with
    // a null clip.
    core::UniquePtr<AnimationGraphNode> BuildGraphNode(resource::ResourceManager& manager, core::Allocator* allocator,
                                                      const GraphNodeDesc& desc)
    {
        if (desc.kind == kNodeBlend1D)
        {
            core::UniquePtr<BlendNode1D> node = core::MakeUnique<BlendNode1D>(allocator);
            node->paramIndex = desc.paramIndex;
            // The clips decide the number of entries. Three clips with the thresholds 0 and 1.5
            // give a third entry at threshold 0.
            for (usize i = 0; i < desc.entryClips.Size(); ++i)
                node->AddEntry(i < desc.entryThresholds.Size() ? desc.entryThresholds[i] : 0.0f,
                               ResolveClipRef(manager, desc.entryClips[i]));
            // The cast to an rvalue reference is a move: ownership passes from the local pointer
            // to the returned base-class pointer.
            return core::UniquePtr<AnimationGraphNode>(static_cast<core::UniquePtr<BlendNode1D>&&>(node));
        }
        if (desc.kind == kNodeBlend2D)
        {
            core::UniquePtr<BlendNode2D> node = core::MakeUnique<BlendNode2D>(allocator);
            node->paramIndexX = desc.paramIndexX;
            node->paramIndexY = desc.paramIndexY;
            for (usize i = 0; i < desc.entryClips.Size(); ++i)
                node->AddEntry(i < desc.entryPositions.Size() ? desc.entryPositions[i] : core::Float2(),
                               ResolveClipRef(manager, desc.entryClips[i]));
            return core::UniquePtr<AnimationGraphNode>(static_cast<core::UniquePtr<BlendNode2D>&&>(node));
        }
        core::UniquePtr<ClipNode> node = core::MakeUnique<ClipNode>(allocator, ResolveClipRef(manager, desc.clipRef));
        return core::UniquePtr<AnimationGraphNode>(static_cast<core::UniquePtr<ClipNode>&&>(node));
    }

    // Adds parameters and layers to what the graph already holds and clears nothing, so it expects
    // a new graph such as the factory passes in.
    void AnimationGraphSource::BuildGraph(resource::ResourceManager& manager, AnimationGraph& graph) const
    {
        // Layers, states, nodes, masks and transitions all come from the graph's own allocator, or
        // from the default one when the graph has none.
        core::Allocator* allocator = graph.MemoryAllocator();
        if (allocator == nullptr)
            allocator = core::DefaultAllocator();
        for (usize i = 0; i < paramNames.Size(); ++i)
        {
            i32 type = i < paramTypes.Size() ? static_cast<i32>(paramTypes[i]) : static_cast<i32>(kParameterFloat);
            AnimationGraphParameter* parameter = graph.Parameter(graph.AddParameter(paramNames[i], type));
            if (parameter == nullptr)
                continue;
            // All three values are set whatever the parameter's type is. Where a stored array is
            // too short, the parameter keeps the value it was created with.
            if (i < paramFloats.Size())
                parameter->floatValue = paramFloats[i];
            if (i < paramInts.Size())
                parameter->intValue = paramInts[i];
            // Any non-zero byte becomes 1, so a stored 7 reads as 1.
            if (i < paramBools.Size())
                parameter->boolValue = paramBools[i] != 0 ? 1 : 0;
        }
        for (const GraphLayerDesc& desc : layers)
        {
            core::UniquePtr<AnimationGraphLayer> layer = core::MakeUnique<AnimationGraphLayer>(allocator, desc.name);
            layer->defaultState = desc.defaultState;
            layer->blendMode = desc.blendMode;
            layer->weight = desc.weight;
            // Without stored weights SetMask is not called. Otherwise the mask gets as many
            // entries as there are weights, and the loop replaces every initial 0.
            if (!desc.maskWeights.IsEmpty())
            {
                core::UniquePtr<MaskWeights> mask =
                    core::MakeUnique<MaskWeights>(allocator, static_cast<i32>(desc.maskWeights.Size()), 0.0f);
                for (usize i = 0; i < desc.maskWeights.Size(); ++i)
                    mask->Set(static_cast<i32>(i), desc.maskWeights[i]);
                layer->SetMask(static_cast<core::UniquePtr<MaskWeights>&&>(mask));
            }
            for (const GraphStateDesc& stateDesc : desc.states)
            {
                // The node is built as an argument of the state, so the clips it names are loaded
                // here, in the middle of building the graph.
                core::UniquePtr<AnimationGraphState> state = core::MakeUnique<AnimationGraphState>(
                    allocator, core::StringView(stateDesc.name), BuildGraphNode(manager, allocator, stateDesc.node));
                state->speed = stateDesc.speed;
                state->loop = stateDesc.loop;
                layer->AddState(static_cast<core::UniquePtr<AnimationGraphState>&&>(state));
            }
            for (const GraphTransitionDesc& transitionDesc : desc.transitions)
            {
                core::UniquePtr<AnimationGraphTransition> transition =
                    core::MakeUnique<AnimationGraphTransition>(allocator);
                transition->src = transitionDesc.src;
                transition->dst = transitionDesc.dst;
                transition->duration = transitionDesc.duration;
                transition->hasExitTime = transitionDesc.hasExitTime;
                transition->exitTime = transitionDesc.exitTime;
                transition->priority = transitionDesc.priority;
                for (const GraphConditionDesc& condition : transitionDesc.conditions)
                    transition->conditions.PushBack(
                        AnimationGraphCondition{condition.paramIndex, condition.op, condition.threshold});
                layer->AddTransition(static_cast<core::UniquePtr<AnimationGraphTransition>&&>(transition));
            }
            // The layer is handed over last, once its states and transitions are in. The move
            // gives it to the graph, so the local pointer must not be used afterwards.
            graph.AddLayer(static_cast<core::UniquePtr<AnimationGraphLayer>&&>(layer));
        }
    }

    // ---- Factories ------------------------------------------------------------------------------

    namespace
    {
        template <class Source>
        core::Ref<Source> LoadSource(core::AssetEntry& entry)
        {
            core::Ref<core::ISerializable> document = entry.LoadDocument();
            Source* source = core::Cast<Source>(document.Get());
            // The new reference is taken while document still holds the object, so the object
            // outlives the local. The result is empty when the cast gives null, which is what the
            // factories test for.
            return core::Ref<Source>(source);
        }
    } // namespace

    const core::TypeInfo* SkeletonFactory::ProductType() const { return core::TypeInfoOf<Skeleton>(); }
    const core::TypeInfo* SkeletonFactory::SourceType() const { return core::TypeInfoOf<SkeletonSource>(); }
    core::Ref<core::RefCounted> SkeletonFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        core::Ref<SkeletonSource> source = LoadSource<SkeletonSource>(entry);
        if (!source)
            return core::Ref<core::RefCounted>();
        // The product comes from the factory's allocator, while source documents made by the
        // registered creators come from the default one.
        core::Ref<Skeleton> skeleton = core::MakeRef<Skeleton>(m_allocator);
        source->BuildSkeleton(*skeleton);
        return core::Ref<core::RefCounted>(skeleton);
    }

    const core::TypeInfo* AnimationClipFactory::ProductType() const { return core::TypeInfoOf<AnimationClip>(); }
    const core::TypeInfo* AnimationClipFactory::SourceType() const { return core::TypeInfoOf<AnimationClipSource>(); }
    core::Ref<core::RefCounted> AnimationClipFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        core::Ref<AnimationClipSource> source = LoadSource<AnimationClipSource>(entry);
        if (!source)
            return core::Ref<core::RefCounted>();
        core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(m_allocator);
        // When the build is refused, the cleared clip is released with its local reference and the
        // caller gets an empty result.
        if (!source->BuildClip(*clip))
            return core::Ref<core::RefCounted>();
        return core::Ref<core::RefCounted>(clip);
    }

    const core::TypeInfo* AnimationGraphFactory::ProductType() const { return core::TypeInfoOf<AnimationGraph>(); }
    const core::TypeInfo* AnimationGraphFactory::SourceType() const { return core::TypeInfoOf<AnimationGraphSource>(); }
    // The one load here that uses the manager, to fetch the clips named by the graph's nodes. It
    // fails only when the source is missing; an unresolved clip leaves a null in its node.
    core::Ref<core::RefCounted> AnimationGraphFactory::Load(resource::ResourceManager& manager, core::AssetEntry& entry)
    {
        core::Ref<AnimationGraphSource> source = LoadSource<AnimationGraphSource>(entry);
        if (!source)
            return core::Ref<core::RefCounted>();
        core::Ref<AnimationGraph> graph = core::MakeRef<AnimationGraph>(m_allocator);
        source->BuildGraph(manager, *graph);
        return core::Ref<core::RefCounted>(graph);
    }

    // ---- Registration ---------------------------------------------------------------------------

    namespace
    {
        // Registers how to create an empty source from its type alone. The run-time types get no
        // creator here, because the factories make them directly.
        template <class Source>
        void RegisterSourceCreator()
        {
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<Source>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<Source>(core::DefaultAllocator()));
            });
        }

        template <class Factory>
        core::UniquePtr<resource::ResourceFactory> MakeFactory(core::Allocator* allocator,
                                                               const resource::FactoryServices&)
        {
            // The allocator appears twice: the first one holds the factory object itself, the
            // second goes to its constructor for the products it will make.
            return core::UniquePtr<resource::ResourceFactory>(core::MakeUnique<Factory>(allocator, allocator));
        }

        // Holds the addresses of the type functions, not their results, so building the table does
        // not look up any type.
        const resource::ResourceFactoryDescriptor kAnimationFactories[] = {
            {&core::TypeInfoOf<Skeleton>, &core::TypeInfoOf<SkeletonSource>, nullptr, &MakeFactory<SkeletonFactory>,
             nullptr, 0},
            {&core::TypeInfoOf<AnimationClip>, &core::TypeInfoOf<AnimationClipSource>, nullptr,
             &MakeFactory<AnimationClipFactory>, nullptr, 0},
            {&core::TypeInfoOf<AnimationGraph>, &core::TypeInfoOf<AnimationGraphSource>, nullptr,
             &MakeFactory<AnimationGraphFactory>, nullptr, 0},
        };

        // The 9 is the length of "animation" and must change with the text. The span only refers
        // to the table above, which lives as long as the program.
        const resource::ResourceFactoryGroup kAnimationGroup{
            core::StringView("animation", 9), &RegisterAnimationTypes,
            core::Span<const resource::ResourceFactoryDescriptor>(kAnimationFactories)};
    } // namespace

    void RegisterAnimationTypes()
    {
        // A function-local static is initialised once, even when several threads arrive together;
        // later calls skip the body. The body must not lead back into this function while it runs.
        static const bool registered = [] {
            // Comes first so that the core types are registered before the animation types that
            // build on them.
            rtti::core::EnsureTypesRegistered();
            core::RegisterType<SkeletonSource>(core::kRuntimeOwnerId);
            RegisterSourceCreator<SkeletonSource>();
            core::RegisterType<Skeleton>(core::kRuntimeOwnerId);
            core::RegisterType<AnimationClipSource>(core::kRuntimeOwnerId);
            RegisterSourceCreator<AnimationClipSource>();
            core::RegisterType<AnimationClip>(core::kRuntimeOwnerId);
            core::RegisterType<AnimationGraphSource>(core::kRuntimeOwnerId);
            RegisterSourceCreator<AnimationGraphSource>();
            core::RegisterType<AnimationGraph>(core::kRuntimeOwnerId);
            return true;
        }();
        static_cast<void>(registered);
    }

    const resource::ResourceFactoryGroup& AnimationAssetGroup() { return kAnimationGroup; }
} // namespace animation
