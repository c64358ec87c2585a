/*
 * Builds runtime skeletons, clips and graphs from stored source objects and checks the result,
 * including which input is refused. Many tests fill a source by hand, call its Build method and
 * compare fields; the capture tests first turn a runtime object into a source and then rebuild it.
 * One test writes sources into a temporary catalog and loads them back through the resource
 * manager, so factories and references between assets take part too. The logger and the type and
 * factory registries are shared by the whole process: listeners and sinks are removed after use,
 * and the animation types are registered before graphs are built or assets loaded.
 */
#include "AnimationTestSupport.h"

#include "Animation/AnimationAssets.h"
#include "Animation/AnimationGraph.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Log.h"
#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "TempFolder.h"
#include "Xml/XmlSerializer.h"

#include <memory>
#include <string>
#include <vector>

using namespace animation;

namespace
{
    // A clip source with one track over `times` key times and `values` key values.
    AnimationClipSource OneTrack(u32 start, u32 count, usize times, usize values)
    {
        // The start and count go in unchecked, so a caller can describe a range that does not fit
        // the pools. Kind 0 makes a translation track, and bone 0 keeps the track enabled.
        AnimationClipSource source;
        source.duration = 1.0f;
        source.trackBone.PushBack(0);
        source.trackKind.PushBack(0);
        source.trackInterp.PushBack(1);
        source.trackStart.PushBack(start);
        source.trackCount.PushBack(count);
        // The two pools are filled by separate loops so that their sizes can differ, as in the
        // case of five times and four values. Key i gets time i and x value i.
        for (usize i = 0; i < times; ++i)
            source.keyTimes.PushBack(static_cast<f32>(i));
        for (usize i = 0; i < values; ++i)
            source.keyValues.PushBack(core::Float4(static_cast<f32>(i), 0, 0, 0));
        return source;
    }

    // The catalog of a temporary folder in one encoding, with a manager holding the module's factories.
    struct Project
    {
        // The encoding picks both the serializer and the file extension, and the two have to
        // change together. Factories are registered in the body, once the manager they register
        // with exists.
        explicit Project(bool binary)
            : fileSystem(core::StringView(folder.Path().c_str())),
              catalog(core::DefaultAllocator(), &fileSystem,
                      binary ? core::SerializerFactory(&core::BinarySerializerFactory)
                             : core::SerializerFactory(&xml::XmlSerializerFactory),
                      binary ? ".asset" : ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get()),
              manager(core::DefaultAllocator(), &catalog, nullptr)
        {
            const resource::ResourceFactoryGroup* groups[] = {&AnimationAssetGroup()};
            factories.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups),
                                         core::DefaultAllocator(), services);
            factories.RegisterWith(manager);
        }

        // The asset's type is taken from Source, which is what later lets a load tell a clip
        // document from a skeleton. A failed ASSERT returns from this function only; the calling
        // test runs on and fails at its own checks.
        template <class Source>
        void Write(const core::Guid& id, const char* name, Source& source)
        {
            core::AssetEntry* entry =
                catalog.Root().CreateAssetWithGuid(id, core::StringView(name), *core::TypeInfoOf<Source>());
            ASSERT_NE(entry, nullptr);
            ASSERT_EQ(entry->WriteDocument(source), core::ErrorCode::Ok);
        }

        // Gives null when the manager returns no handle or the instance is not a Product. The
        // pointer is borrowed: the local handle reference ends with this call, so callers use the
        // result only while the project is alive.
        template <class Product>
        Product* Load(const core::Guid& id)
        {
            core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<Product>(), id);
            return handle ? core::Cast<Product>(handle->Instance()) : nullptr;
        }

        // Declaration order matters here. Members are constructed from top to bottom, and the file
        // system needs the folder's path, the catalog needs the file system and the manager needs
        // the catalog. Destruction runs in reverse, so the manager goes before the catalog it
        // points to and the folder goes last.
        coretest::TempFolder folder;
        core::DirectoryFileSystem fileSystem;
        core::AssetCatalog catalog;
        resource::FactoryServices services;
        resource::ResourceFactorySet factories;
        resource::ResourceManager manager;
    };
} // namespace

// Both pools limit a range, so the smaller one decides. A refused build has to leave the clip as
// it was, which is why the name is checked along with the tracks.
TEST(AnimationLoading, KeyRangesAreCheckedBeforeAnyKeyIsRead)
{
    struct Case
    {
        u32 start, count;
        usize times, values;
        bool builds;
    };
    // With five keys, 2+3 ends exactly at the pool's end and fits, but not when there are only
    // four values. An empty range may start at 5, one past the last key, but not at 6. In the last
    // case 1 + 0xFFFFFFFF wraps to 0 in 32 bits, so a check that simply adds start and count in
    // u32 would let it through.
    const Case cases[] = {
        {2, 3, 5, 5, true},  {2, 3, 5, 4, false}, {5, 0, 5, 5, true},
        {6, 0, 5, 5, false}, {1, 0xFFFFFFFFu, 5, 5, false},
    };
    for (const Case& c : cases)
    {
        AnimationClipSource source = OneTrack(c.start, c.count, c.times, c.values);
        // The name gives the failure branch something to look for: if it turned up in a refused
        // clip, the build would have written to the clip before finishing its checks.
        source.name = core::StringView("kept");
        core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator());
        EXPECT_EQ(source.BuildClip(*clip), c.builds) << c.start << "+" << c.count;
        if (!c.builds)
        {
            EXPECT_TRUE(clip->TranslationTracks().IsEmpty());
            EXPECT_TRUE(clip->Name().IsEmpty());
        }
        else
            EXPECT_EQ(clip->TranslationTracks()[0]->keys.Size(), c.count);
    }
    // A disabled track must still pass the check.
    AnimationClipSource disabled = OneTrack(9, 1, 5, 5);
    // Bone -1 disables the track. Its range 9+1 ends at 10 in a pool of 5, so skipping disabled
    // tracks before the range check would make this build succeed.
    disabled.trackBone[0] = -1;
    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator());
    EXPECT_FALSE(disabled.BuildClip(*clip));
    // Short start or count arrays fail.
    AnimationClipSource shortStarts = OneTrack(0, 1, 5, 5);
    // Now there are two bones but one start and one count. These two arrays have no default for a
    // missing entry, unlike kind and interpolation.
    shortStarts.trackBone.PushBack(1);
    EXPECT_FALSE(shortStarts.BuildClip(*clip));
}

// One source covers the lenient side of the build: tracks of the same bone and kind are joined,
// unknown or missing kinds become translation, and arrays of unequal length are filled up or cut.
TEST(AnimationLoading, TracksJoinKindsDefaultAndKeysSort)
{
    AnimationClipSource source;
    source.duration = 3.0f;
    // Key k has time k % 3 and w value k, so w tells after sorting which stored key ended up
    // where.
    for (u32 k = 0; k < 9; ++k)
    {
        source.keyTimes.PushBack(static_cast<f32>(k % 3));
        source.keyValues.PushBack(core::Float4(0, 0, 0, static_cast<f32>(k)));
    }
    // Two rotation tracks of bone 4 (two and three keys), one of kind 7, one disabled, one without kind or interpolation.
    auto add = [&](i32 bone, u8 kind, u8 interp, u32 start, u32 count) {
        source.trackBone.PushBack(bone);
        source.trackKind.PushBack(kind);
        source.trackInterp.PushBack(interp);
        source.trackStart.PushBack(start);
        source.trackCount.PushBack(count);
    };
    // The five ranges take 2+3+1+2+1 = 9 keys, the whole pool with no key used twice; a shared key
    // would have the clip refused.
    add(4, 1, 1, 0, 2);
    add(4, 1, 0, 3, 3);
    add(2, 7, 2, 2, 1);
    add(-1, 2, 1, 6, 2);
    // Only bone, start and count are added, so the kind and interpolation arrays stay at four
    // entries for five tracks and this track falls back to the defaults.
    source.trackBone.PushBack(6);
    source.trackStart.PushBack(8);
    source.trackCount.PushBack(1);
    source.eventTimes.PushBack(0.5f);
    source.eventTimes.PushBack(0.2f);
    source.eventNames.PushBack(core::WideString("first"));
    source.rootTimes.PushBack(0.0f);
    source.rootTimes.PushBack(1.0f);
    source.rootTimes.PushBack(2.0f);
    // Two positions against three times and three yaws: the shortest array sets the number of root
    // samples.
    source.rootPositions.PushBack(core::Float3());
    source.rootPositions.PushBack(core::Float3());
    source.rootYaws.PushBack(0.0f);
    source.rootYaws.PushBack(0.0f);
    source.rootYaws.PushBack(0.0f);
    source.rootMotion.rootVertical = true;

    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator());
    ASSERT_TRUE(source.BuildClip(*clip));
    ASSERT_EQ(clip->RotationTracks().Size(), 1u);
    const RotationTrack& rotation = *clip->RotationTracks()[0];
    // The joined tracks disagree, 1 in the first and 0 in the second, and the later one wins.
    EXPECT_EQ(rotation.interpolation, 0);
    ASSERT_EQ(rotation.keys.Size(), 5u);
    // Joined in track order (times 0 1 | 0 1 2), then stably sorted: equal times keep that order.
    std::vector<f32> w;
    for (const RotationKey& key : rotation.keys)
        w.push_back(key.value.w);
    // Before sorting, the times are 0 1 0 1 2 with w values 0 1 3 4 5. A stable sort puts w 0
    // before 3 at time 0 and 1 before 4 at time 1; an unstable one could swap either pair.
    EXPECT_EQ(w, (std::vector<f32>{0, 3, 1, 4, 5}));
    ASSERT_EQ(clip->TranslationTracks().Size(), 2u);
    EXPECT_EQ(clip->TranslationTracks()[0]->bone, 2);
    EXPECT_EQ(clip->TranslationTracks()[1]->bone, 6);
    EXPECT_EQ(clip->TranslationTracks()[1]->interpolation, kInterpolationLinear);
    // The only track stored with kind 2 is the disabled one, so it must not create an empty scale
    // track.
    EXPECT_TRUE(clip->ScaleTracks().IsEmpty());
    ASSERT_EQ(clip->Events().Size(), 2u);
    EXPECT_EQ(clip->Events()[0].time, 0.5f); // events keep the stored order
    // There are two event times but one name. The event without a name is kept rather than
    // dropped.
    EXPECT_TRUE(clip->Events()[1].name.IsEmpty());
    EXPECT_EQ(clip->duration, 3.0f);       // not recomputed
    EXPECT_EQ(clip->rootTimes.Size(), 2u); // the shortest root array
    EXPECT_TRUE(clip->rootVertical);
    EXPECT_FALSE(clip->rootHorizontal);

    // Without root samples no flag survives, whichever were stored.
    source.rootTimes.Clear();
    source.rootMotion.rootHorizontal = true;
    source.rootMotion.rootYaw = true;
    // The same clip is built a second time on purpose: rootVertical is still true from the first
    // build, so the build has to overwrite old flags and not just leave them unset.
    ASSERT_TRUE(source.BuildClip(*clip));
    EXPECT_FALSE(clip->rootVertical);
    EXPECT_FALSE(clip->rootHorizontal);
    EXPECT_FALSE(clip->rootYaw);
}

namespace
{
    // Collects the warnings of one category for as long as the object lives. It registers its own
    // address with the logger, so it has to stay in place until the destructor removes it.
    struct AnimationWarnings final : core::LogSink
    {
        AnimationWarnings() { core::Logger::Get().AddSink(this); }
        ~AnimationWarnings() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Other levels and categories are ignored, so unrelated log output cannot upset the
            // exact line count in the test. The text is copied by length because a view does not
            // own its characters.
            if (level == core::LogLevel::Warning && category == core::StringView("Animation"))
                lines.emplace_back(message.Data(), message.Size());
        }
        std::vector<std::string> lines;
    };
} // namespace

// Every key belongs to one stored track at most: ranges that share keys, or counts that sum past
// the pool, refuse the clip with a warning naming it (so a small document cannot name its pool
// again and again); ranges that only touch, or tracks of no keys, build.
TEST(AnimationLoading, TrackRangesThatShareKeysRefuseTheClip)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<u32, u32>> ranges;  // start, count
        bool builds;
    };
    // The pool holds five keys. Three of the refused cases also have counts that sum past it, for
    // example 5+5 = 10 and 2+4 = 6. The last one does not: 3+2 = 5 fits, yet key 2 lies in both
    // ranges, so a check on the sum alone would accept it. An empty range such as 1+0 may start
    // inside another because it holds no key.
    const Case cases[] = {
        {"touching", {{0, 2}, {2, 3}}, true},
        {"empty ranges anywhere", {{0, 5}, {1, 0}, {5, 0}}, true},
        {"the same range twice", {{0, 5}, {0, 5}}, false},
        {"one inside another", {{0, 5}, {2, 1}}, false},
        {"overlapping in stored order reversed", {{3, 2}, {0, 4}}, false},
        {"a disabled track overlapping", {{0, 3}, {2, 2}}, false},
    };
    for (const Case& c : cases)
    {
        // Used only for its pools of five keys; its bone, start and count are replaced below. Kind
        // and interpolation keep a single entry, so the tracks after the first use the defaults.
        AnimationClipSource source = OneTrack(0, 0, 5, 5);
        source.name = core::StringView("Walk");
        source.trackBone.Clear();
        source.trackStart.Clear();
        source.trackCount.Clear();
        i32 bone = 0;
        for (const auto& [start, count] : c.ranges)
        {
            source.trackBone.PushBack(std::string(c.name).find("disabled") == 0 && bone == 1 ? -1 : bone);
            source.trackStart.PushBack(start);
            source.trackCount.PushBack(count);
            ++bone;
        }
        // Created inside the loop, so each case starts with no lines and sees only the warnings of
        // its own build.
        AnimationWarnings warnings;
        core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator());
        EXPECT_EQ(source.BuildClip(*clip), c.builds) << c.name;
        if (c.builds)
        {
            EXPECT_TRUE(warnings.lines.empty()) << c.name;
            continue;
        }
        EXPECT_TRUE(clip->TranslationTracks().IsEmpty()) << c.name;
        // Exactly one warning per refused clip, however many tracks are at fault. This is an
        // ASSERT because the next check reads the first line.
        ASSERT_EQ(warnings.lines.size(), 1u) << c.name;
        EXPECT_NE(warnings.lines[0].find("'Walk'"), std::string::npos) << warnings.lines[0];
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Declared by hand, without the sanitizer's header. The function comes from the sanitizer runtime,
// so this test exists only in builds with AddressSanitizer.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc)(const volatile void*, size_t),
                                                         void (*free)(const volatile void*));
namespace
{
    // The hook is a plain function with no context argument, so the count has to be a global. It
    // covers the whole process, not just the clip.
    usize g_allocations = 0;
    // Runs inside the allocator for each allocation, so it must not allocate anything itself.
    void CountAllocation(const volatile void*, size_t) { ++g_allocations; }
    void IgnoreFree(const volatile void*) {}
} // namespace

// Joining many stored tracks of one bone grows the runtime track geometrically: a few dozen
// allocations for 4096 one-key tracks, not one reallocation (and a copy of every key so far) each.
TEST(AnimationLoading, JoiningTracksGrowsKeysGeometrically)
{
    AnimationClipSource source = OneTrack(0, 0, 4096, 4096);
    source.trackBone.Clear();
    source.trackStart.Clear();
    source.trackCount.Clear();
    // Track t owns just key t, so the ranges touch without sharing a key and their counts sum to
    // exactly 4096. The same bone everywhere makes them all join into one track.
    for (u32 t = 0; t < 4096; ++t)
    {
        source.trackBone.PushBack(3);
        source.trackStart.PushBack(t);
        source.trackCount.PushBack(1);
    }
    // With no stored kinds, all 4096 tracks default to translation, which is where the result is
    // looked up below.
    source.trackKind.Clear();
    source.trackInterp.Clear();
    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator());
    // Reset after the source and the clip have been created, so their own allocations are not
    // counted.
    g_allocations = 0;
    __sanitizer_install_malloc_and_free_hooks(&CountAllocation, &IgnoreFree);
    const bool built = source.BuildClip(*clip);
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    ASSERT_TRUE(built);
    ASSERT_EQ(clip->TranslationTracks().Size(), 1u);
    EXPECT_EQ(clip->TranslationTracks()[0]->keys.Size(), 4096u);
    // Without this lower bound, a hook that was not called at all would leave the count at 0 and
    // pass the limit below.
    EXPECT_GT(g_allocations, 0u) << "the hook counts";
    // Doubling from 1 to 4096 keys takes 12 steps, so the limit leaves room for other containers
    // while one allocation per track would be far above it.
    EXPECT_LT(g_allocations, 100u);
}
#endif

// Tracks are found by bone through an index, also after a track's bone was changed in place.
TEST(AnimationLoading, TracksAreFoundByBone)
{
    // TranslationTrack creates a track when the bone has none and otherwise returns the existing
    // one. The multiples of 7 keep bone numbers apart from positions in the track array.
    AnimationClip clip;
    for (i32 bone = 0; bone < 300; ++bone)
        clip.TranslationTrack(bone * 7);
    EXPECT_EQ(clip.TranslationTracks().Size(), 300u);
    // Bone 861 was the 124th made, so it sits at position 123. The lookup has to return that very
    // object, not an equal one.
    EXPECT_EQ(clip.TranslationTrack(7 * 123), clip.TranslationTracks()[123].Get());
    EXPECT_EQ(clip.RotationTrack(7), clip.RotationTrack(7));
    EXPECT_EQ(clip.RotationTracks().Size(), 1u);
    // The track made for bone 35 moves to 1000 and the one of bone 0 takes 35: the stale index
    // entry is noticed and the track now holding the bone is found.
    clip.TranslationTracks()[5]->bone = 1000;
    // The index was filled under the old numbers, and writing to the bone field does not update
    // it. A lookup therefore has to compare the bone of the track it finds with the one asked for.
    clip.TranslationTrack(0)->bone = 35;
    EXPECT_EQ(clip.TranslationTrack(35), clip.TranslationTracks()[0].Get());
    // Still 300: the lookup of bone 35 found the changed track and did not add another.
    EXPECT_EQ(clip.TranslationTracks().Size(), 300u);
    clip.Clear();
    EXPECT_TRUE(clip.TranslationTracks().IsEmpty());
    // Clear has to empty the index as well as the tracks. An entry left for bone 7 would point at
    // position 1, which no longer exists; instead, a new track is made.
    EXPECT_EQ(clip.TranslationTrack(7)->bone, 7);
    EXPECT_EQ(clip.TranslationTracks().Size(), 1u);
}

// The source has three parents but two names and one translation, so the number of parents decides
// the bone count and the rest is filled with identity values and empty names.
TEST(AnimationLoading, SkeletonDefaultsAndCaptureRebuildsEqualObjects)
{
    SkeletonSource source;
    source.parentIndices = {};
    for (i32 p : {-1, 0, 1})
        source.parentIndices.PushBack(p);
    source.boneNames.PushBack(core::WideString("a"));
    source.boneNames.PushBack(core::WideString("b"));
    source.translations.PushBack(core::Float3(1, 2, 3));
    source.name = core::WideString("rig");
    core::Ref<Skeleton> skeleton = core::MakeRef<Skeleton>(core::DefaultAllocator());
    source.BuildSkeleton(*skeleton);
    ASSERT_EQ(skeleton->BoneCount(), 3);
    EXPECT_EQ(skeleton->Name(), core::WideString("rig"));
    EXPECT_TRUE(skeleton->Bone(2)->name.IsEmpty());
    for (i32 i = 0; i < 3; ++i)
    {
        EXPECT_EQ(skeleton->Bone(i)->bindPose.rotation.w, 1.0f);
        EXPECT_EQ(skeleton->Bone(i)->inverseBindPose.m[0], 1.0f);
    }
    EXPECT_EQ(skeleton->Bone(1)->bindPose.scale.y, 1.0f);

    // Replaces the default inverse matrices before the capture, so the round trip is tested on
    // computed values and not only on the identities checked above.
    skeleton->ComputeInverseBindPoses();
    SkeletonSource captured;
    SkeletonSource::FromSkeleton(*skeleton, captured);
    core::Ref<Skeleton> rebuilt = core::MakeRef<Skeleton>(core::DefaultAllocator());
    captured.BuildSkeleton(*rebuilt);
    ASSERT_EQ(rebuilt->BoneCount(), 3);
    EXPECT_EQ(rebuilt->Name(), core::WideString("rig"));
    for (i32 i = 0; i < 3; ++i)
    {
        const Bone& a = *skeleton->Bone(i);
        const Bone& b = *rebuilt->Bone(i);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.parent, b.parent);
        // Compares bytes, so the rebuilt pose must match bit for bit with no rounding allowed;
        // even 0 and -0 would count as different.
        EXPECT_EQ(0, std::memcmp(&a.bindPose, &b.bindPose, sizeof(core::Transform)));
        EXPECT_EQ(0, std::memcmp(&a.inverseBindPose, &b.inverseBindPose, sizeof(core::Float4x4)));
    }
}

// Each track type gets a different bone and its own key times, so a track that lands in the wrong
// list or reads from the wrong key range shows up after the rebuild.
TEST(AnimationLoading, ClipCaptureRebuildsAnEqualClip)
{
    core::Ref<AnimationClip> clip = core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("c"), 2.0f, true);
    clip->RotationTrack(1)->keys.PushBack({0.5f, core::Quaternion(0, 1, 0, 0), {}, {}});
    clip->TranslationTrack(3)->interpolation = kInterpolationCubic;
    clip->TranslationTrack(3)->keys.PushBack({0.0f, core::Float3(1, 2, 3), {}, {}});
    clip->TranslationTrack(3)->keys.PushBack({1.0f, core::Float3(4, 5, 6), {}, {}});
    clip->ScaleTrack(0)->keys.PushBack({1.5f, core::Float3(2, 2, 2), {}, {}});
    clip->AddEvent(1.0f, "hit");
    clip->rootTimes.PushBack(0.0f);
    clip->rootPositions.PushBack(core::Float3(0, 0, 1));
    clip->rootYaws.PushBack(0.25f);
    clip->rootYaw = true;
    AnimationClipSource source;
    AnimationClipSource::FromClip(*clip, source);
    // The capture writes translation tracks first, although the rotation track was added to the
    // clip first. The next track therefore starts at key 2, after the two translation keys.
    EXPECT_EQ(source.trackKind[0], 0);
    EXPECT_EQ(source.trackStart[1], 2u);
    // Translation keys have three components but the shared pool stores four, so w is filled with
    // 0.
    EXPECT_EQ(source.keyValues[0].w, 0.0f);
    // Building from a copy also tests the copy constructor: an array it failed to carry over would
    // be missing in the rebuilt clip.
    AnimationClipSource copy(source);
    core::Ref<AnimationClip> rebuilt = core::MakeRef<AnimationClip>(core::DefaultAllocator());
    ASSERT_TRUE(copy.BuildClip(*rebuilt));
    EXPECT_EQ(rebuilt->Name(), clip->Name());
    EXPECT_EQ(rebuilt->duration, 2.0f);
    EXPECT_TRUE(rebuilt->isLooping);
    ASSERT_EQ(rebuilt->TranslationTracks().Size(), 1u);
    EXPECT_EQ(rebuilt->TranslationTracks()[0]->bone, 3);
    EXPECT_EQ(rebuilt->TranslationTracks()[0]->interpolation, kInterpolationCubic);
    EXPECT_EQ(rebuilt->TranslationTracks()[0]->keys[1].value.z, 6.0f);
    EXPECT_EQ(rebuilt->RotationTracks()[0]->keys[0].value.y, 1.0f);
    EXPECT_EQ(rebuilt->ScaleTracks()[0]->keys[0].time, 1.5f);
    EXPECT_EQ(std::string(rebuilt->Events()[0].name.CStr()), "hit");
    EXPECT_TRUE(rebuilt->rootYaw);
    EXPECT_EQ(rebuilt->rootYaws[0], 0.25f);
}

// Covers defaults, clamping and sorting in the graph build. All clip references are nil, so the
// manager can do without a catalog.
TEST(AnimationLoading, GraphBuildFromSourceWithoutClips)
{
    RegisterAnimationTypes();
    resource::ResourceManager manager(core::DefaultAllocator(), nullptr, nullptr);
    AnimationGraphSource source;
    source.paramNames.PushBack(core::WideString("a"));
    source.paramNames.PushBack(core::WideString("b"));
    // One type and one value of each sort for two parameters. The first becomes a bool, and the
    // second falls back to a float with zero values.
    source.paramTypes.PushBack(2);
    source.paramFloats.PushBack(1.5f);
    source.paramInts.PushBack(3);
    // Any stored value other than 0 should come out as 1, hence 7.
    source.paramBools.PushBack(7);
    GraphLayerDesc layer;
    layer.name = core::StringView("l");
    // Mask weights are clamped to the range 0 to 1, so 1.5 becomes 1 and -2 becomes 0.
    layer.maskWeights.PushBack(1.5f);
    layer.maskWeights.PushBack(-2.0f);
    GraphStateDesc blend1;
    blend1.node.kind = 1;
    // Stored in falling order on purpose; the build sorts the entries of a 1D blend by threshold,
    // so 0 comes first.
    blend1.node.entryThresholds.PushBack(1.0f);
    blend1.node.entryThresholds.PushBack(0.0f);
    blend1.node.entryClips.PushBack(core::Guid());
    blend1.node.entryClips.PushBack(core::Guid());
    GraphStateDesc blend2;
    blend2.node.kind = 2;
    // One position for three clips: the clips set the number of entries, and the missing positions
    // are zero.
    blend2.node.entryPositions.PushBack(core::Float2(3, 4));
    for (int i = 0; i < 3; ++i)
        blend2.node.entryClips.PushBack(core::Guid());
    GraphStateDesc clipState;
    // No node has kind 9, and an unknown kind becomes a clip node.
    clipState.node.kind = 9;
    layer.states.PushBack(blend1);
    layer.states.PushBack(blend2);
    layer.states.PushBack(clipState);
    GraphTransitionDesc transition;
    GraphConditionDesc condition;
    condition.op = 4;
    transition.conditions.PushBack(condition);
    layer.transitions.PushBack(transition);
    source.layers.PushBack(layer);

    core::Ref<AnimationGraph> graph = core::MakeRef<AnimationGraph>(core::DefaultAllocator());
    source.BuildGraph(manager, *graph);
    ASSERT_EQ(graph->Parameters().Size(), 2u);
    EXPECT_EQ(graph->Parameters()[0].type, kParameterBool);
    EXPECT_EQ(graph->Parameters()[0].boolValue, 1);
    EXPECT_EQ(graph->Parameters()[1].type, kParameterFloat);
    EXPECT_EQ(graph->Parameters()[1].floatValue, 0.0f);
    EXPECT_EQ(graph->Parameters()[1].intValue, 0);
    ASSERT_EQ(graph->Layers().Size(), 1u);
    const AnimationGraphLayer& built = *graph->Layers()[0];
    ASSERT_NE(built.Mask(), nullptr);
    EXPECT_EQ(built.Mask()->Weight(0), 1.0f);
    EXPECT_EQ(built.Mask()->Weight(1), 0.0f);
    ASSERT_EQ(built.States().Size(), 3u);
    // static_cast checks nothing at run time, so the kind is asserted before entries of the
    // derived type are read. The two casts below follow the same order.
    auto* one = static_cast<BlendNode1D*>(built.State(0)->Node());
    ASSERT_EQ(one->Kind(), kNodeBlend1D);
    EXPECT_EQ(one->Entries()[0].threshold, 0.0f);
    EXPECT_EQ(one->Entries()[1].threshold, 1.0f);
    auto* two = static_cast<BlendNode2D*>(built.State(1)->Node());
    ASSERT_EQ(two->Kind(), kNodeBlend2D);
    ASSERT_EQ(two->Entries().Size(), 3u);
    EXPECT_EQ(two->Entries()[0].x, 3.0f);
    EXPECT_EQ(two->Entries()[2].y, 0.0f);
    auto* clipNode = static_cast<ClipNode*>(built.State(2)->Node());
    ASSERT_EQ(clipNode->Kind(), kNodeClip);
    EXPECT_EQ(clipNode->clip, nullptr);
    EXPECT_EQ(built.Transitions()[0]->conditions[0].op, 4);
    // Nil references never reach the manager.
    EXPECT_FALSE(manager.IsKnown(core::Guid()));
}

// Differing values such as 3 and 5 for the two blend axes make swapped fields visible. Only one
// parameter is stored, yet indices 2 to 5 are expected back unchanged: the build copies them
// without comparing them with the parameter list.
TEST(AnimationLoading, GraphBuildCarriesEveryStoredLayerTransitionAndNodeField)
{
    RegisterAnimationTypes();
    resource::ResourceManager manager(core::DefaultAllocator(), nullptr, nullptr);
    AnimationGraphSource source;
    source.paramNames.PushBack(core::WideString("n"));
    source.paramTypes.PushBack(1);
    source.paramInts.PushBack(-7);
    GraphLayerDesc layer;
    layer.defaultState = 1;
    layer.blendMode = 1;
    layer.weight = 0.75f;
    GraphStateDesc aim;
    aim.speed = 1.5f;
    aim.loop = false;
    aim.node.kind = 2;
    aim.node.paramIndexX = 3;
    aim.node.paramIndexY = 5;
    layer.states.PushBack(aim);
    GraphStateDesc walk;
    walk.node.kind = 1;
    walk.node.paramIndex = 4;
    layer.states.PushBack(walk);
    GraphTransitionDesc transition;
    transition.src = 1;
    transition.dst = 0;
    transition.duration = 0.5f;
    transition.hasExitTime = true;
    transition.exitTime = 0.8f;
    transition.priority = -2;
    GraphConditionDesc condition;
    condition.paramIndex = 2;
    condition.op = 3;
    condition.threshold = 0.1f;
    transition.conditions.PushBack(condition);
    layer.transitions.PushBack(transition);
    source.layers.PushBack(layer);

    core::Ref<AnimationGraph> graph = core::MakeRef<AnimationGraph>(core::DefaultAllocator());
    source.BuildGraph(manager, *graph);
    ASSERT_EQ(graph->Parameters().Size(), 1u);
    EXPECT_EQ(graph->Parameters()[0].type, kParameterInt);
    EXPECT_EQ(graph->Parameters()[0].intValue, -7);
    ASSERT_EQ(graph->Layers().Size(), 1u);
    const AnimationGraphLayer& built = *graph->Layers()[0];
    EXPECT_EQ(built.defaultState, 1);
    EXPECT_EQ(built.blendMode, 1);
    EXPECT_EQ(built.weight, 0.75f);
    ASSERT_EQ(built.States().Size(), 2u);
    EXPECT_EQ(built.State(0)->speed, 1.5f);
    EXPECT_FALSE(built.State(0)->loop);
    auto* two = static_cast<BlendNode2D*>(built.State(0)->Node());
    ASSERT_EQ(two->Kind(), kNodeBlend2D);
    EXPECT_EQ(two->paramIndexX, 3);
    EXPECT_EQ(two->paramIndexY, 5);
    auto* one = static_cast<BlendNode1D*>(built.State(1)->Node());
    ASSERT_EQ(one->Kind(), kNodeBlend1D);
    EXPECT_EQ(one->paramIndex, 4);
    ASSERT_EQ(built.Transitions().Size(), 1u);
    const AnimationGraphTransition& t = *built.Transitions()[0];
    EXPECT_EQ(t.src, 1);
    EXPECT_EQ(t.dst, 0);
    EXPECT_EQ(t.duration, 0.5f);
    EXPECT_TRUE(t.hasExitTime);
    // Exact comparison of floats works here because the value is only copied, with no arithmetic
    // on the way.
    EXPECT_EQ(t.exitTime, 0.8f);
    EXPECT_EQ(t.priority, -2);
    ASSERT_EQ(t.conditions.Size(), 1u);
    EXPECT_EQ(t.conditions[0].paramIndex, 2);
    EXPECT_EQ(t.conditions[0].op, 3);
    EXPECT_EQ(t.conditions[0].threshold, 0.1f);
}

TEST(AnimationLoading, AssetsLoadThroughTheCatalogInBothEncodings)
{
    RegisterAnimationTypes();
    for (bool binary : {false, true})
    {
        // A new project for each encoding means a new folder, catalog and manager, so the second
        // round cannot be served by what the first one loaded.
        Project project(binary);
        const core::Guid skeletonId(1, 1), clipId(1, 2), brokenId(1, 3), graphId(1, 4), missingId(1, 5);
        SkeletonSource skeleton;
        skeleton.parentIndices.PushBack(-1);
        skeleton.boneNames.PushBack(core::WideString("root"));
        project.Write(skeletonId, "skeleton", skeleton);
        AnimationClipSource clip = OneTrack(2, 3, 5, 5);
        project.Write(clipId, "clip", clip);
        // The range 2+3 needs five values and finds four, so the document is written without
        // trouble and refused only when the clip is built.
        AnimationClipSource broken = OneTrack(2, 3, 5, 4);
        project.Write(brokenId, "broken", broken);
        AnimationGraphSource graph;
        GraphLayerDesc layer;
        GraphStateDesc state;
        // The three states cover a clip that resolves, an id that was not written to the catalog,
        // and an id that exists but belongs to a skeleton.
        state.node.clipRef = clipId;
        layer.states.PushBack(state);
        GraphStateDesc missing;
        missing.node.clipRef = missingId;
        layer.states.PushBack(missing);
        GraphStateDesc wrongType;
        wrongType.node.clipRef = skeletonId;
        layer.states.PushBack(wrongType);
        graph.layers.PushBack(layer);
        project.Write(graphId, "graph", graph);

        Skeleton* loadedSkeleton = project.Load<Skeleton>(skeletonId);
        ASSERT_NE(loadedSkeleton, nullptr);
        EXPECT_EQ(loadedSkeleton->FindBone("root"), 0);
        EXPECT_EQ(project.Load<AnimationClip>(brokenId), nullptr);
        AnimationGraph* loadedGraph = project.Load<AnimationGraph>(graphId);
        // The graph loads although two of its references cannot be resolved; only the nodes
        // concerned are left without a clip.
        ASSERT_NE(loadedGraph, nullptr);
        const AnimationGraphLayer& built = *loadedGraph->Layers()[0];
        AnimationClip* loadedClip = project.Load<AnimationClip>(clipId);
        ASSERT_NE(loadedClip, nullptr);
        // Compares addresses: the clip loaded by its id has to be the same instance the graph
        // holds, not a second copy.
        EXPECT_EQ(static_cast<ClipNode*>(built.State(0)->Node())->clip, loadedClip);
        EXPECT_EQ(static_cast<ClipNode*>(built.State(1)->Node())->clip, nullptr);
        EXPECT_EQ(static_cast<ClipNode*>(built.State(2)->Node())->clip, nullptr);
        EXPECT_EQ(loadedClip->TranslationTracks()[0]->keys.Size(), 3u);
        // The graph and its clip depend on each other in the manager's table.
        bool dependent = false;
        for (const core::Guid& id : project.manager.Dependents(clipId))
            dependent = dependent || id == graphId;
        EXPECT_TRUE(dependent);
        // A skeleton document is no clip.
        EXPECT_EQ(project.Load<AnimationClip>(skeletonId), nullptr);
    }
}

TEST(AnimationLoading, FactoriesAndGroupRows)
{
    const resource::ResourceFactoryGroup& group = AnimationAssetGroup();
    EXPECT_EQ(group.name, core::StringView("animation"));
    EXPECT_EQ(group.name.Size(), 9u);
    ASSERT_EQ(group.Factories().Size(), 3u);
    // The order of the rows counts: product and source are compared by position, and index 1 is
    // used below as the clip factory.
    const core::TypeInfo* const rows[3][2] = {{core::TypeInfoOf<Skeleton>(), core::TypeInfoOf<SkeletonSource>()},
                                              {core::TypeInfoOf<AnimationClip>(), core::TypeInfoOf<AnimationClipSource>()},
                                              {core::TypeInfoOf<AnimationGraph>(), core::TypeInfoOf<AnimationGraphSource>()}};
    for (usize i = 0; i < 3; ++i)
    {
        EXPECT_EQ(group.Factories()[i].productType(), rows[i][0]) << i;
        EXPECT_EQ(group.Factories()[i].sourceType(), rows[i][1]) << i;
    }
    resource::FactoryServices services;
    core::UniquePtr<resource::ResourceFactory> factory = group.Factories()[1].Create(core::DefaultAllocator(), services);
    ASSERT_TRUE(factory.Get() != nullptr);
    EXPECT_FALSE(factory->SupportsAsync());
    EXPECT_FALSE(factory->LoadsFromSource());
    EXPECT_EQ(factory->ProductType(), core::TypeInfoOf<AnimationClip>());
}

namespace
{
    // The listeners are installed with a null context, so the list they write to has to be reached
    // through a global. It is set only while they are installed, since both dereference it
    // unchecked.
    std::vector<std::string>* g_registrations = nullptr;
    void RecordType(void*, u64 id)
    {
        if (const core::TypeInfo* type = core::TypeRegistry::Get().Find(id))
            g_registrations->push_back(std::string("type ") + type->name);
    }
    void RecordFactory(void*, u64 id)
    {
        // A creator can be named only if its type is already in the type registry. If the creator
        // came first, its line would be missing from the list and the comparison would fail.
        if (const core::TypeInfo* type = core::TypeRegistry::Get().Find(id))
            g_registrations->push_back(std::string("creator ") + type->name);
    }
} // namespace

TEST(AnimationLoading, RegistrationOrderAndSourceCreators)
{
    // Registers the core types before the listeners are installed, which keeps them out of the
    // recorded list.
    rtti::core::EnsureTypesRegistered();
    // The order is only visible on the first registration (ctest runs every test in its own process).
    if (core::TypeRegistry::Get().Find(core::TypeInfoOf<SkeletonSource>()->id) != nullptr)
        GTEST_SKIP() << "the animation types were registered earlier in this process";
    std::vector<std::string> seen;
    g_registrations = &seen;
    core::TypeRegistry::Get().SetAddListener(&RecordType, nullptr);
    core::FactoryRegistry::Get().SetAddListener(&RecordFactory, nullptr);
    AnimationAssetGroup().RunRegisterTypes();
    // The listeners are removed before the pointer is reset and before the local list goes out of
    // scope, so a later registration cannot write to either.
    core::TypeRegistry::Get().SetAddListener(nullptr, nullptr);
    core::FactoryRegistry::Get().SetAddListener(nullptr, nullptr);
    g_registrations = nullptr;
    // Each source comes before its product, and its creator directly follows its type. The
    // products have no creator line: the registry can create sources only, and runtime objects
    // come from the resource factories.
    EXPECT_EQ(seen, (std::vector<std::string>{"type SkeletonSource", "creator SkeletonSource", "type Skeleton",
                                              "type AnimationClipSource", "creator AnimationClipSource",
                                              "type AnimationClip", "type AnimationGraphSource",
                                              "creator AnimationGraphSource", "type AnimationGraph"}));

    core::Ref<core::RefCounted> made = core::FactoryRegistry::Get().Create(core::TypeInfoOf<AnimationClipSource>()->id);
    AnimationClipSource* source = core::Cast<AnimationClipSource>(made.Get());
    ASSERT_NE(source, nullptr);
    // A count of 1 means the returned reference is the only owner; the pointer from the cast above
    // adds none and is valid only as long as that reference lives.
    EXPECT_EQ(made->RefCount(), 1);
    EXPECT_TRUE(source->name.IsEmpty());
    EXPECT_EQ(source->duration, 0.0f);
    EXPECT_TRUE(source->keyTimes.IsEmpty());
    EXPECT_FALSE(source->rootMotion.Any());
    const core::TypeInfo* type = core::TypeInfoOf<AnimationGraphSource>();
    EXPECT_STREQ(type->nameSpace, "rtti::animation");
    EXPECT_EQ(core::TypeRegistry::Get().OwnerOf(type->id), core::kRuntimeOwnerId);
}
