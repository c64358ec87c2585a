// The animation components in scenes: registration, the skeletal and instanced-skinning passes with
// the render storages and fake skinned meshes, root motion with the physics character storage,
// one-shot notifications through the subsystem, the animator search and the stored form.

#include "Animation/AnimationComponents.h"
#include "Animation/AnimationGraph.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/IkComponents.h"
#include "Animation/PropertyAnimation.h"
#include "Animation/PropertyAnimator.h"
#include "Animation/SceneAnimation.h"
#include "AnimationTestSupport.h"
#include "Core/Log.h"
#include "Core/Reflection/Variant.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "Physics/PhysicsComponents.h"
#include "Physics/PhysicsStorages.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderStorages.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "Scene/SceneManager.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace animation;
using core::Float3;

namespace
{
    // The step Frame takes when given none. Expected times are mostly written in terms of it: a
    // clip that starts at 0.25 s stands at 0.25f + kDt = 0.35 s after one frame. SpeedTable and
    // the character velocity rows write their numbers out for a 0.1 s step, so a new value here
    // means going through those as well.
    constexpr f32 kDt = 0.1f;

    // Distinct ids for the entities and clips of a test run.
    core::Guid NextGuid()
    {
        // The counter lives as long as the process, so an id depends on which tests ran before and
        // no test may rely on its value. Tests that compare fixed ids use another first half than
        // 0xA11, which keeps them apart from these.
        static u64 next = 0x1000;
        return core::Guid(0xA11, ++next);
    }

    // Collects log output while it lives. It registers itself with the global logger and takes
    // itself out in the destructor, so the logger holds no pointer to a dead sink. Declare it
    // before the objects whose messages count, so that it hears their setup and outlives them.
    class LogLines final : public core::LogSink
    {
    public:
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // The views are copied with their explicit sizes because a StringView need not end in
            // a zero. The joined form "level|category|message" lets a test compare a whole entry
            // with one string.
            lines.push_back(std::string(core::LogLevelName(level)) + "|" + std::string(category.Data(), category.Size()) +
                            "|" + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    // A clip whose root moves `distance` along +z over one looping second, bone 0 sliding along x.
    core::Ref<AnimationClip> RootWalk(f32 distance)
    {
        core::Ref<AnimationClip> clip = animtest::MakeSlide(1.0f, 1.0f, true);
        // One pass pushes a time, a position and a yaw together, so the three root tracks keep the
        // same length. With distance 1.25 the keys are z = 0 at 0 s and z = 1.25 at 1 s, and a 0.1
        // s frame moves the root 0.125 m. The yaw stays 0, so the walk does not turn what it
        // drives.
        for (f32 t : {0.0f, 1.0f})
        {
            clip->rootTimes.PushBack(t);
            clip->rootPositions.PushBack(Float3(0.0f, 0.0f, t * distance));
            clip->rootYaws.PushBack(0.0f);
        }
        clip->rootHorizontal = true;
        return clip;
    }

    // A scene with the render storages, the animation storages and the physics character storage.
    struct AnimScene
    {
        // The render storages are needed for the mesh components that skinning binds to, and the
        // character storage for root motion in character mode. No resource manager is involved:
        // the tests put skeletons and clips into the records as objects.
        AnimScene() : scene(std::make_unique<scene::Scene>(core::DefaultAllocator(), "anim"))
        {
            render::RenderModule::AddSceneSystems(scene.get());
            CreateAnimationSceneSystems(scene.get());
            characters = scene->TryCreateSystem<physics::CharacterStorage>();
            // Playing has to be on before the first frame. The play-only storages, such as
            // instanced skinning and the IK ones, do not update otherwise, and a skeletal record
            // first seen while not playing stays stopped.
            scene->SetPlaying(true);
            skeleton = animtest::MakeChain(3);
        }

        // Both accessors dereference without a check, because the constructor has already created
        // these storages through CreateAnimationSceneSystems.
        SkeletalAnimationStorage& Skeletal() { return *scene->GetSystem<SkeletalAnimationStorage>(); }
        InstancedSkinningStorage& Instanced() { return *scene->GetSystem<InstancedSkinningStorage>(); }

        scene::EntityHandle Entity(scene::EntityHandle parent = scene::EntityHandle::Invalid())
        {
            // Every entity is named "e". The over-the-limit test relies on it, since the warning
            // it looks for quotes the entity's name. An invalid parent, the default, leaves the
            // entity at the root.
            scene::EntityHandle e = scene->CreateEntity(NextGuid(), "e");
            if (parent.IsValid())
                scene->SetParent(e, parent);
            return e;
        }
        // Refers by guid and not by handle, so a reference taken before its entity is destroyed
        // simply no longer resolves. EntityModeTable uses that for its destroyed target.
        scene::EntityRef Ref(scene::EntityHandle e) { return scene::EntityRef{scene->GetGuid(e)}; }

        // A skeletal record on e playing the clip on the 3-bone chain.
        SkeletalAnimationComponent& Animate(scene::EntityHandle e, const core::Ref<AnimationClip>& clip)
        {
            // The skeleton and the clip are given as objects, which skips loading. A null clip
            // leaves the clip reference empty while the skeleton is still set; the search tests
            // use that, as they need a record and no playback.
            SkeletalAnimationComponent& c = Skeletal().Add(e);
            c.skeleton.SetObject(skeleton);
            if (clip)
            {
                c.clip = resource::ResourceRef<AnimationClip>(NextGuid());
                c.clip.SetObject(clip);
            }
            return c;
        }
        void Mesh(scene::EntityHandle e) { scene->GetSystem<render::MeshStorage>()->Add(e); }
        bool Skinned(scene::EntityHandle e)
        {
            // Asks about the entity that carries the mesh, which need not be the one with the
            // record. The count of 3 matches MakeChain(3), so a test that puts in another bone
            // count cannot use this helper. Graph records are not asked.
            scene::SkinPose pose;
            return Skeletal().GetSkinPose(e, pose) && pose.current != nullptr && pose.count == 3;
        }
        void Frame(f32 dt = kDt) { scene->Update(dt); }
        // Fetches the record anew and dereferences it unchecked, so call it only for an entity
        // that still has a skeletal record.
        SkeletalAnimationComponent& Record(scene::EntityHandle e) { return *Skeletal().Get(e); }

        std::unique_ptr<scene::Scene> scene;
        // A plain pointer to a storage that belongs to the scene, so it is valid only as long as
        // the scene. The character root-motion test asserts that it is not null.
        physics::CharacterStorage* characters = nullptr;
        core::Ref<Skeleton> skeleton;
    };

    // Compares with a tolerance because the expected matrices usually come from a separate Sample
    // and ComputeSkinMatrices. ASSERT_NEAR leaves this helper at the first difference, which keeps
    // the output to one line, but the calling test goes on afterwards.
    void ExpectSameMatrices(const core::Float4x4* a, const core::Float4x4* b, usize count)
    {
        for (usize i = 0; i < count; ++i)
            for (u32 k = 0; k < 16; ++k)
                ASSERT_NEAR(a[i].m[k], b[i].m[k], 1e-5f) << "matrix " << i << " element " << k;
    }
} // namespace

// ---- types and setup

TEST(AnimationComponents, RootMotionModeAndDefaults)
{
    // No scene is set up in this test, so the types are registered by hand before their reflection
    // data is read.
    RegisterAnimationComponentTypes();
    const core::TypeInfo* mode = core::TypeInfoOf<RootMotionMode>();
    EXPECT_EQ(std::string(mode->name), "RootMotionMode");
    EXPECT_EQ(std::string(mode->nameSpace), "rtti::engine::animation");
    EXPECT_EQ(mode->size, 1u);

    SkeletalAnimationComponent skeletal;
    AnimationGraphComponent graph;
    InstancedSkinningComponent instanced;
    // Many tests lean on these defaults. Animate leaves autoPlay on and speed at 1, which is why a
    // clip starts by itself in the first frame, and the one-shot tests set blendIn to 0 to get rid
    // of the 0.2 s fade.
    EXPECT_TRUE(skeletal.autoPlay);
    EXPECT_EQ(skeletal.speed, 1.0f);
    EXPECT_EQ(skeletal.rootMotion, RootMotionMode::Ignore);
    EXPECT_TRUE(graph.active);
    EXPECT_EQ(instanced.poseCount, 32u);
    EXPECT_EQ(skeletal.oneShot.blendIn, 0.2f);
    EXPECT_FALSE(skeletal.rootMotionState.character.IsValid());

    // Reflected order: rootMotionTarget, then rootMotion; the enum setter takes a double, not a string.
    const core::TypeInfo* type = core::TypeInfoOf<SkeletalAnimationComponent>();
    // An ASSERT, because the indices 6 and 7 below are only valid with eight properties. A
    // property added or moved in the component shifts them, and the count and both names have to
    // follow.
    ASSERT_EQ(type->propertyCount, 8u);
    EXPECT_EQ(std::string(type->properties[6].name), "rootMotionTarget");
    EXPECT_EQ(std::string(type->properties[7].name), "rootMotion");
    core::ObjectRef owner(&skeletal, type);
    // The setter writes through the owner into the local record: 2.0 becomes Character. The string
    // on the next check is turned down with InvalidArgument, and the last line shows that the
    // failed call left Character in place.
    EXPECT_EQ(type->properties[7].Set(owner, core::Variant(2.0)), core::ErrorCode::Ok);
    EXPECT_EQ(skeletal.rootMotion, RootMotionMode::Character);
    EXPECT_EQ(type->properties[7].Set(owner, core::Variant(core::WideString("Entity"))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(skeletal.rootMotion, RootMotionMode::Character);
}

// Checks the fixed facts of each storage (name, order, play-only, saved) and then the positions in
// the scene's system list. The name has to lead back to the same storage through
// FindStorageByName.
TEST(AnimationComponents, SceneSetupOrdersTheStorages)
{
    AnimScene s;
    struct Case
    {
        // The untyped base pointer lets storages of different component types share one table.
        scene::ComponentStorage<void>* storage;
        const char* name;
        i32 order;
        bool playOnly;
    };
    // In the order their passes run in phase 4.
    const Case cases[] = {
        {s.scene->GetSystem<TwoBoneIkStorage>(), "two_bone_ik", -2, true},
        {s.scene->GetSystem<AimIkStorage>(), "aim_ik", -2, true},
        {s.scene->GetSystem<FootIkStorage>(), "foot_ik", -2, true},
        {s.scene->GetSystem<AnimationGraphStorage>(), "animation_graph", -1, false},
        {s.scene->GetSystem<SkeletalAnimationStorage>(), "skeletal_animation", 0, false},
        {s.scene->GetSystem<InstancedSkinningStorage>(), "instanced_skinning", 0, true},
        {s.scene->GetSystem<PropertyAnimatorStorage>(), "property_animator", 0, true},
        {s.scene->GetSystem<BoneAttachmentStorage>(), "bone_attachment", 1, true},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.storage, nullptr) << c.name;
        EXPECT_EQ(std::string(c.storage->Name().Data(), c.storage->Name().Size()), c.name);
        EXPECT_EQ(c.storage->Order(), c.order) << c.name;
        EXPECT_EQ(c.storage->PlayOnly(), c.playOnly) << c.name;
        EXPECT_TRUE(c.storage->IsSaved()) << c.name;
        EXPECT_EQ(s.scene->FindStorageByName(c.storage->Name()), c.storage) << c.name;
    }
    core::Span<scene::SceneSystem* const> systems = s.scene->Systems();
    // Gives the position in the scene's list, or the list's size for a system that is not in it. A
    // missing storage would thus count as last, which the null check in the loop above rules out.
    auto at = [&](scene::SceneSystem* system) {
        for (usize i = 0; i < systems.Size(); ++i)
            if (systems[i] == system)
                return i;
        return systems.Size();
    };
    // Comparing neighbours is enough, since "before" carries over from pair to pair. The order
    // numbers alone would not do: three storages share -2 and three share 0, and among equals it
    // is the place in the list that decides.
    for (usize i = 1; i < std::size(cases); ++i)
        EXPECT_LT(at(cases[i - 1].storage), at(cases[i].storage)) << cases[i].name;
}

TEST(AnimationComponents, TheModuleDescriptorNamesItsSetupAndBothAssetGroups)
{
    const scene::SceneModule& module = AnimationSceneModule();
    EXPECT_EQ(std::string(module.name.Data(), module.name.Size()), "animation");
    EXPECT_EQ(module.dependsOn.Size(), 0u);
    // The same function that AnimScene calls directly, so the tests run on the setup that the
    // module gives to real scenes.
    EXPECT_EQ(module.setupScene, &CreateAnimationSceneSystems);
    EXPECT_NE(module.registerTypes, nullptr);
    EXPECT_NE(module.registerModule, nullptr);
    // Without a group its assets never load: property clips need the second one.
    struct Group
    {
        const char* name;
        std::vector<const core::TypeInfo*> products;
    };
    // The order inside a group counts, because the factories are compared index by index. A new
    // asset type needs its product added here at the same place as in the group.
    const Group expected[] = {
        {"animation", {core::TypeInfoOf<Skeleton>(), core::TypeInfoOf<AnimationClip>(), core::TypeInfoOf<AnimationGraph>()}},
        {"propertyanimation", {core::TypeInfoOf<PropertyAnimationClipResource>()}},
    };
    ASSERT_EQ(module.factoryGroups.Size(), std::size(expected));
    for (usize g = 0; g < std::size(expected); ++g)
    {
        const resource::ResourceFactoryGroup& group = *module.factoryGroups[g];
        EXPECT_EQ(std::string(group.name.Data(), group.name.Size()), expected[g].name);
        ASSERT_EQ(group.factories.Size(), expected[g].products.size()) << expected[g].name;
        for (usize i = 0; i < group.factories.Size(); ++i)
        {
            EXPECT_EQ(group.factories[i].productType(), expected[g].products[i]) << expected[g].name << " " << i;
            EXPECT_NE(group.factories[i].sourceType, nullptr) << expected[g].name << " " << i;
        }
    }
}

// ---- the skeletal pass

TEST(AnimationSkeletal, ClipHandOverTable)
{
    // What happens between the first and the second frame. Rows with Nothing run one frame only,
    // so their expected time holds a single kDt.
    enum class After
    {
        Nothing,
        SecondClip,
        NewSkeleton,
    };
    struct Case
    {
        const char* name;
        f32 startTime;
        After after;
        // The blend of the second clip.
        f32 secondBlend;
        f32 speed;
        bool autoPlay;
        AnimatorState expectedState;
        f32 expectedTime;
    };
    const AnimatorState playing = AnimatorState::Playing;
    // The hand-over and the first advance happen in the same frame, so startTime 0.25 gives 0.35.
    // An unblended second clip starts over at 0.25 and again reads 0.35 after its frame, where a
    // time carried on would read 0.45. With a blend of 0.5 it starts at 0 and reads 0.1. The clips
    // last 2 s, so no row wraps.
    const Case cases[] = {
        {"autoPlay starts at startTime", 0.25f, After::Nothing, 0.0f, 1.0f, true, playing, 0.25f + kDt},
        {"startTime 0 starts at 0", 0.0f, After::Nothing, 0.0f, 1.0f, true, playing, kDt},
        {"a blended clip change ignores startTime", 0.25f, After::SecondClip, 0.5f, 1.0f, true, playing, kDt},
        {"an unblended clip change applies startTime", 0.25f, After::SecondClip, 0.0f, 1.0f, true, playing, 0.25f + kDt},
        {"the speed reaches the animator", 0.0f, After::Nothing, 0.0f, 2.0f, true, playing, 2.0f * kDt},
        {"autoPlay off hands nothing over", 0.25f, After::Nothing, 0.0f, 1.0f, false, AnimatorState::Stopped, 0.0f},
        {"a new skeleton starts the clip again at startTime", 0.25f, After::NewSkeleton, 0.0f, 1.0f, true, playing,
         0.25f + kDt},
    };
    for (const Case& c : cases)
    {
        AnimScene s;
        scene::EntityHandle e = s.Entity();
        s.Mesh(e);
        SkeletalAnimationComponent& record = s.Animate(e, animtest::MakeSlide(2.0f, 1.0f, true));
        record.startTime = c.startTime;
        record.speed = c.speed;
        record.autoPlay = c.autoPlay;
        s.Frame();
        if (c.after == After::SecondClip)
        {
            // Without a resource manager the call can set the new id and the blend but load
            // nothing, so the next line supplies the object by hand. Both must be in place before
            // the frame that hands the clip over.
            SetSkeletalClipBlended(*s.scene, e, NextGuid(), c.secondBlend, nullptr);
            s.Record(e).clip.SetObject(animtest::MakeSlide(2.0f, 2.0f, true));
            s.Frame();
            // The frame uses up the pending blend. If it stayed, the next clip change would fade
            // as well without having asked for it.
            EXPECT_EQ(s.Record(e).pendingBlend, 0.0f) << c.name;
        }
        if (c.after == After::NewSkeleton)
        {
            const Animator* before = FindSkeletalAnimator(*s.scene, e);
            // The new chain also has 3 bones, so the swap has to be noticed by the skeleton object
            // and not by its bone count. The animator is then a new one, which is why the clip
            // starts over.
            s.Record(e).skeleton.SetObject(animtest::MakeChain(3));
            s.Frame();
            EXPECT_NE(FindSkeletalAnimator(*s.scene, e), before) << c.name;
        }
        // The animator exists even with autoPlay off. It is just stopped at time 0, as the Stopped
        // row expects.
        Animator* animator = FindSkeletalAnimator(*s.scene, e);
        ASSERT_NE(animator, nullptr) << c.name;
        EXPECT_EQ(animator->State(), c.expectedState) << c.name;
        EXPECT_NEAR(animator->Time(), c.expectedTime, 1e-5f) << c.name;
    }
}

TEST(AnimationSkeletal, NotPlayingKeepsTheTimeAndStillMakesMatrices)
{
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    s.Mesh(e);
    s.Animate(e, animtest::MakeSlide(2.0f, 1.0f, true));
    s.Frame();
    s.Frame();
    // The skeletal storage is not play-only, so its pass still runs after SetPlaying(false) and
    // keeps the matrices available. The times are compared exactly, because a pass with a zero
    // advance must not touch the value at all.
    f32 time = FindSkeletalAnimator(*s.scene, e)->Time();
    s.scene->SetPlaying(false);
    s.Frame();
    EXPECT_EQ(FindSkeletalAnimator(*s.scene, e)->Time(), time);
    EXPECT_TRUE(s.Skinned(e));

    // A record first seen while not playing gets its animator and rest-pose matrices.
    scene::EntityHandle fresh = s.Entity();
    s.Mesh(fresh);
    s.Animate(fresh, animtest::MakeSlide(2.0f, 1.0f, true));
    s.Frame();
    ASSERT_NE(FindSkeletalAnimator(*s.scene, fresh), nullptr);
    // autoPlay is on for this record, yet nothing starts while the scene is not playing. The
    // matrices are there all the same, so the mesh can be drawn in its rest pose.
    EXPECT_EQ(FindSkeletalAnimator(*s.scene, fresh)->State(), AnimatorState::Stopped);
    EXPECT_TRUE(s.Skinned(fresh));
}

TEST(AnimationSkeletal, MeshBindingsTable)
{
    struct Case
    {
        const char* name;
        bool ownMesh;
        // Entries of meshEntities: 0 the animated entity, 1 the other mesh entity, 2 an entity without a mesh.
        std::vector<int> listed;
        bool ownSkinned;
        bool otherSkinned;
    };
    // A list that is not empty replaces the own mesh, even when nothing in it can be bound: in the
    // last row the entity has a mesh, the list names only the bare entity, and nothing is skinned.
    const Case cases[] = {
        {"own mesh, empty list", true, {}, true, false},
        {"a list skins what it names, not the own mesh", true, {1}, false, true},
        {"a list naming the entity skins it", true, {0, 1}, true, true},
        {"no own mesh, empty list", false, {}, false, false},
        {"an entity without a mesh is never bound", true, {2}, false, false},
    };
    for (const Case& c : cases)
    {
        AnimScene s;
        scene::EntityHandle e = s.Entity();
        scene::EntityHandle other = s.Entity();
        scene::EntityHandle bare = s.Entity();
        if (c.ownMesh)
            s.Mesh(e);
        // The other entity has a mesh in every row, so a false for it means that it was not bound
        // and not that there was nothing to bind.
        s.Mesh(other);
        SkeletalAnimationComponent& record = s.Animate(e, animtest::MakeSlide(1.0f, 1.0f, true));
        for (int which : c.listed)
            record.meshEntities.PushBack(s.Ref(which == 0 ? e : which == 1 ? other : bare));
        s.Frame();
        EXPECT_EQ(s.Skinned(e), c.ownSkinned) << c.name;
        EXPECT_EQ(s.Skinned(other), c.otherSkinned) << c.name;
        EXPECT_FALSE(s.Skinned(bare)) << c.name;
    }
}

TEST(AnimationSkeletal, SkinPoseOnlyReadsAndPhaseSixRefreshesLateChanges)
{
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    s.Mesh(e);
    s.Animate(e, animtest::MakeSlide(2.0f, 1.0f, true));
    s.Frame();
    Animator* animator = FindSkeletalAnimator(*s.scene, e);
    // A change after the pass (a script in a later phase): phase 6 brings the matrices up to date,
    // and the query itself never evaluates.
    animator->SetTime(1.5f);
    EXPECT_TRUE(animator->IsPoseDirty());
    scene::SkinPose before;
    ASSERT_TRUE(s.Skeletal().GetSkinPose(e, before));
    EXPECT_TRUE(animator->IsPoseDirty());
    // Runs phase 6 alone. A whole frame would also run the pass that advances the clip, and the
    // pose would then belong to 1.6 s and not to 1.5 s.
    s.scene->UpdateSystems(6, kDt);
    EXPECT_FALSE(animator->IsPoseDirty());
    core::Array<core::Transform> pose;
    pose.Resize(3);
    // The expected matrices are made apart from the animator: sample the clip at 1.5 s into three
    // local transforms, then let the skeleton turn them into skin matrices.
    AnimationClip::Sample(*s.Record(e).clip.Get(), *s.skeleton, 1.5f, core::Span<core::Transform>(pose.Data(), 3));
    core::Float4x4 expected[3];
    s.skeleton->ComputeSkinMatrices(core::Span<const core::Transform>(pose.Data(), 3), core::Span<core::Float4x4>(expected, 3));
    scene::SkinPose after;
    // The pose is asked for again after the refresh, since a SkinPose holds pointers and not a
    // copy of the matrices.
    ASSERT_TRUE(s.Skeletal().GetSkinPose(e, after));
    ExpectSameMatrices(after.current, expected, 3);
}

TEST(AnimationSkeletal, AMeshEntityMadeInTheSlotOfADestroyedOneIsNotSkinned)
{
    // The bindings last until the next pass: an entity that takes the index of a bound mesh entity
    // destroyed after the pass is not skinned with the other model's pose.
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    scene::EntityHandle mesh = s.Entity();
    s.Mesh(mesh);
    s.Animate(e, animtest::MakeSlide(1.0f, 1.0f, true)).meshEntities.PushBack(s.Ref(mesh));
    s.Frame();
    ASSERT_TRUE(s.Skinned(mesh));
    s.scene->DestroyEntity(mesh);
    scene::EntityHandle newcomer = s.Entity();
    // Without the reused index the test would prove nothing, so this is an ASSERT. The newcomer
    // has the same index as the destroyed entity and differs as a handle, and it gets a mesh so
    // that a match by index alone would show up as skinned.
    ASSERT_EQ(newcomer.index, mesh.index);
    s.Mesh(newcomer);
    EXPECT_FALSE(s.Skinned(newcomer));
}

TEST(AnimationSkeletal, AMeshDroppedFromTheListIsNotSkinnedAfterThePass)
{
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    scene::EntityHandle mesh = s.Entity();
    s.Mesh(mesh);
    s.Animate(e, animtest::MakeSlide(1.0f, 1.0f, true)).meshEntities.PushBack(s.Ref(mesh));
    s.Frame();
    ASSERT_TRUE(s.Skinned(mesh));
    // The empty list falls back to the entity's own mesh, and this entity has none. The next pass
    // therefore binds nothing, and the binding of the pass before must not linger.
    s.Record(e).meshEntities.Clear();
    s.Frame();
    EXPECT_FALSE(s.Skinned(mesh));
}

TEST(AnimationSkinning, BothStoragesHandOverTheCurrentAndThePreviousMatricesTable)
{
    // Two playing frames of a sliding clip: the answer is the runtime's current matrices and
    // those of the frame before, which differ (motion vectors read the previous ones).
    for (bool graph : {false, true})
    {
        // Both rows make the same checks through the SkinningProvider interface. The graph asset
        // is created in either row but filled and attached only in the graph one.
        SCOPED_TRACE(graph ? "graph" : "skeletal");
        AnimScene s;
        scene::EntityHandle e = s.Entity();
        s.Mesh(e);
        core::Ref<AnimationClip> slide = animtest::MakeSlide(2.0f, 1.0f, true);
        core::Ref<AnimationGraph> asset = core::MakeRef<AnimationGraph>(core::DefaultAllocator());
        AnimationGraphStorage& graphs = *s.scene->GetSystem<AnimationGraphStorage>();
        scene::SkinningProvider* provider = &s.Skeletal();
        if (graph)
        {
            // The layer has a single state that plays the clip, so the graph shows the same slide
            // as the skeletal row without a trigger or parameter.
            core::UniquePtr<AnimationGraphLayer> layer =
                core::MakeUnique<AnimationGraphLayer>(core::DefaultAllocator(), core::StringView("base"));
            layer->AddState(core::MakeUnique<AnimationGraphState>(
                core::DefaultAllocator(), core::StringView("slide"),
                core::UniquePtr<AnimationGraphNode>(core::MakeUnique<ClipNode>(core::DefaultAllocator(), slide.Get()))));
            // The cast has the effect of std::move: the graph takes over the layer, and the local
            // pointer must not be used after this line.
            asset->AddLayer(static_cast<core::UniquePtr<AnimationGraphLayer>&&>(layer));
            AnimationGraphComponent& record = graphs.Add(e);
            record.skeleton.SetObject(s.skeleton);
            record.graph = resource::ResourceRef<AnimationGraph>(NextGuid());
            record.graph.SetObject(asset);
            provider = &graphs;
        }
        else
            s.Animate(e, slide);
        s.Frame();
        // The second frame is what makes the two sets differ: the skeletal row's clip stands at
        // 0.1 s after the first frame and at 0.2 s after the second.
        s.Frame();
        scene::SkinPose pose;
        ASSERT_TRUE(provider->GetSkinPose(e, pose));
        ASSERT_EQ(pose.count, 3u);
        core::Span<const core::Float4x4> current =
            graph ? graphs.Get(e)->instance->CurrentSkinMatrices() : s.Record(e).animator->CurrentSkinMatrices();
        core::Span<const core::Float4x4> previous =
            graph ? graphs.Get(e)->instance->PreviousSkinMatrices() : s.Record(e).animator->PreviousSkinMatrices();
        ASSERT_EQ(previous.Size(), 3u);
        // Addresses are compared, not values. The storage hands out the runtime's own buffers, so
        // a caller sees them without a copy and must not hold on to them across a later update.
        EXPECT_EQ(pose.current, current.Data());
        EXPECT_EQ(pose.previous, previous.Data());
        // Bone 0 slid between the two frames.
        EXPECT_NE(pose.current[0].m[12], pose.previous[0].m[12]);
    }
}

// ---- root motion

TEST(AnimationRootMotion, EntityModeTable)
{
    struct Case
    {
        const char* name;
        core::Quaternion parentRotation;
        f32 parentScale;
        bool destroyTarget;
    };
    // The sine and cosine of 45 degrees. A rotation of 90 degrees about y has half of that angle
    // in its quaternion, hence (0, h, 0, h).
    const f32 h = std::sqrt(0.5f);
    // The world step is (0, 0, 0.1) in each row. Under the turned parent it has to become (-0.1,
    // 0, 0) in local space, and under the parent of scale 2 it becomes (0, 0, 0.05).
    const Case cases[] = {
        {"parent turned 90 degrees about y", core::Quaternion(0.0f, h, 0.0f, h), 1.0f, false},
        {"parent scaled by 2", core::Quaternion(), 2.0f, false},
        {"a destroyed target moves nothing", core::Quaternion(), 1.0f, true},
    };
    for (const Case& c : cases)
    {
        AnimScene s;
        scene::EntityHandle animated = s.Entity();
        s.Mesh(animated);
        scene::EntityHandle parent = s.Entity();
        core::Transform parentLocal;
        parentLocal.rotation = c.parentRotation;
        parentLocal.scale = Float3(c.parentScale, c.parentScale, c.parentScale);
        s.scene->SetLocalTransform(parent, parentLocal);
        scene::EntityHandle target = s.Entity(parent);
        SkeletalAnimationComponent& record = s.Animate(animated, RootWalk(1.0f));
        record.rootMotion = RootMotionMode::Entity;
        record.rootMotionTarget = s.Ref(target);
        if (c.destroyTarget)
            s.scene->DestroyEntity(target);
        s.Frame();
        // The world delta of one frame: 0.1 m along +z (the animated entity is unturned).
        Float3 w(0.0f, 0.0f, kDt);
        animtest::ExpectNear(RootMotionOf(*s.scene, animated).delta, w);
        // The animated entity stays where it is, as the motion goes to the named target. This
        // holds for the destroyed target too: the motion is still reported by RootMotionOf but
        // does not fall back to the animated entity.
        animtest::ExpectNear(s.scene->GetLocalTransform(animated).position, Float3());
        if (c.destroyTarget)
            continue;
        // Brings the world delta into the parent's space by undoing the rotation first and the
        // scale after it. The conjugate is the inverse here because the parent rotations have unit
        // length.
        Float3 back = core::Quaternion::RotateVector(core::Quaternion::Conjugate(c.parentRotation), w);
        Float3 expected(back.x / c.parentScale, back.y / c.parentScale, back.z / c.parentScale);
        animtest::ExpectNear(s.scene->GetLocalTransform(target).position, expected);
        // In the world the target moved by the delta itself.
        s.scene->UpdateWorldTransforms();
        animtest::ExpectNear(s.scene->GetWorldPosition(target), w);
    }
}

TEST(AnimationRootMotion, CharacterThreeLevelsDownThenIgnoreSendsOneZero)
{
    AnimScene s;
    ASSERT_NE(s.characters, nullptr);
    scene::EntityHandle body = s.Entity();
    s.characters->Add(body);
    scene::EntityHandle a = s.Entity(body);
    scene::EntityHandle b = s.Entity(a);
    // The chain is body, a, b, model, and only body carries a character. The root motion therefore
    // has to climb past two plain parents to find it.
    scene::EntityHandle model = s.Entity(b);
    s.Mesh(model);
    SkeletalAnimationComponent& record = s.Animate(model, RootWalk(1.25f));
    record.rootMotion = RootMotionMode::Character;
    s.Frame();
    physics::CharacterComponent* character = s.characters->Get(body);
    // The walk covers 1.25 m in a second, so one frame moves it 0.125 m. Divided by the 0.1 s step
    // this is 1.25 m/s again: the character gets a velocity and not a distance.
    animtest::ExpectNear(character->moveVelocity, Float3(0.0f, 0.0f, 1.25f), 1e-4f);
    EXPECT_TRUE(s.Record(model).rootMotionState.characterDriven);
    EXPECT_EQ(s.Record(model).rootMotionState.character, body);

    // Changing the mode while a character is driven has to stop it once, or it would keep walking
    // at the last velocity sent.
    s.Record(model).rootMotion = RootMotionMode::Ignore;
    s.Frame();
    animtest::ExpectNear(character->moveVelocity, Float3());
    EXPECT_FALSE(s.Record(model).rootMotionState.characterDriven);
    // Released once: a later frame sends nothing more.
    character->moveVelocity = Float3(3.0f, 0.0f, 0.0f);
    s.Frame();
    animtest::ExpectNear(character->moveVelocity, Float3(3.0f, 0.0f, 0.0f));
}

TEST(AnimationRootMotion, ACharacterOnTheAnimatedEntityItselfIsDriven)
{
    AnimScene s;
    scene::EntityHandle body = s.Entity();
    s.characters->Add(body);
    s.Mesh(body);
    // The search for a character starts at the animated entity itself, before its parents, so
    // model and character may share one entity.
    s.Animate(body, RootWalk(1.0f)).rootMotion = RootMotionMode::Character;
    s.Frame();
    animtest::ExpectNear(s.characters->Get(body)->moveVelocity, Float3(0.0f, 0.0f, 1.0f), 1e-4f);
    EXPECT_EQ(s.Record(body).rootMotionState.character, body);
}

TEST(AnimationRootMotion, TheDrivenCharacterIsReleasedOnceTable)
{
    enum class Release
    {
        Inactive,
        Removed,
        NotPlaying,
        SkeletonMissing,
        GraphFrozen,
    };
    struct Case
    {
        const char* name;
        Release release;
        // Driven by an animation graph record instead of a skeletal one.
        bool graph;
    };
    // Every way in which a record can stop driving, for both kinds of record. Clearing the active
    // flag appears for the graph only, as the skeletal component is switched off through its
    // entity.
    const Case cases[] = {{"entity made inactive", Release::Inactive, false},
                          {"record removed", Release::Removed, false},
                          {"scene stops playing", Release::NotPlaying, false},
                          {"skeleton gone", Release::SkeletonMissing, false},
                          {"graph: entity made inactive", Release::Inactive, true},
                          {"graph: record removed", Release::Removed, true},
                          {"graph: scene stops playing", Release::NotPlaying, true},
                          {"graph: skeleton gone", Release::SkeletonMissing, true},
                          {"graph: active cleared", Release::GraphFrozen, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimScene s;
        scene::EntityHandle body = s.Entity();
        s.characters->Add(body);
        scene::EntityHandle model = s.Entity(body);
        s.Mesh(model);
        core::Ref<AnimationClip> walk = RootWalk(1.0f);
        core::Ref<AnimationGraph> graph = core::MakeRef<AnimationGraph>(core::DefaultAllocator());
        AnimationGraphStorage& graphs = *s.scene->GetSystem<AnimationGraphStorage>();
        if (c.graph)
        {
            core::UniquePtr<AnimationGraphLayer> layer =
                core::MakeUnique<AnimationGraphLayer>(core::DefaultAllocator(), core::StringView("base"));
            layer->AddState(core::MakeUnique<AnimationGraphState>(
                core::DefaultAllocator(), core::StringView("walk"),
                core::UniquePtr<AnimationGraphNode>(core::MakeUnique<ClipNode>(core::DefaultAllocator(), walk.Get()))));
            graph->AddLayer(static_cast<core::UniquePtr<AnimationGraphLayer>&&>(layer));
            // Same clip and same mode as in the skeletal row, so both kinds of record have to give
            // the body 1 m/s.
            AnimationGraphComponent& record = graphs.Add(model);
            record.skeleton.SetObject(s.skeleton);
            record.graph = resource::ResourceRef<AnimationGraph>(NextGuid());
            record.graph.SetObject(graph);
            record.rootMotion = RootMotionMode::Character;
        }
        else
            s.Animate(model, walk).rootMotion = RootMotionMode::Character;
        s.Frame();
        physics::CharacterComponent* character = s.characters->Get(body);
        // Makes sure that the character is really driven before the release. Otherwise the zero
        // checked below would be there from the start.
        animtest::ExpectNear(character->moveVelocity, Float3(0.0f, 0.0f, 1.0f), 1e-4f);
        switch (c.release)
        {
        // Only the model is switched off. The body stays active, so its character is still there
        // to receive the zero.
        case Release::Inactive: s.scene->SetActive(model, false); break;
        case Release::Removed:
            if (c.graph)
                graphs.Remove(model);
            else
                s.Skeletal().Remove(model);
            break;
        case Release::NotPlaying: s.scene->SetPlaying(false); break;
        case Release::SkeletonMissing:
            if (c.graph)
                graphs.Get(model)->skeleton = resource::ResourceRef<Skeleton>();
            else
                s.Record(model).skeleton = resource::ResourceRef<Skeleton>();
            break;
        case Release::GraphFrozen: graphs.Get(model)->active = false; break;
        }
        // Removal has to send the zero on the spot, since no record is left for a later pass to
        // visit. The other cases are noticed by the next pass, so they get one frame first.
        if (c.release != Release::Removed)
            s.Frame();
        animtest::ExpectNear(character->moveVelocity, Float3(), 1e-6f);
        // A velocity set from elsewhere has to survive the next frame, which shows that the
        // release is not repeated while the record stays idle, or after it is gone.
        character->moveVelocity = Float3(2.0f, 0.0f, 0.0f);
        s.Frame();
        animtest::ExpectNear(character->moveVelocity, Float3(2.0f, 0.0f, 0.0f), 1e-6f);
    }
}

TEST(AnimationRootMotion, YawTurnsAboutTheReferenceUpAxis)
{
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    core::Transform tilted;
    tilted.rotation = core::Quaternion::FromAxisAngle(Float3(1.0f, 0.0f, 0.0f), 0.5f);
    s.scene->SetLocalTransform(e, tilted);
    // A yaw of 0 must leave the rotation as it is, bit for bit, so the components are compared
    // exactly. Recomputing it on still frames would let rounding errors add up.
    ApplyRootMotionYaw(*s.scene, e, 0.0f, Float3(0.0f, 1.0f, 0.0f));
    core::Quaternion unchanged = s.scene->GetLocalTransform(e).rotation;
    EXPECT_EQ(unchanged.x, tilted.rotation.x);
    EXPECT_EQ(unchanged.w, tilted.rotation.w);
    ApplyRootMotionYaw(*s.scene, e, 0.3f, Float3(0.0f, 1.0f, 0.0f));
    s.scene->UpdateWorldTransforms();
    // The world rotation is the old one followed by 0.3 rad about world +y.
    core::Quaternion expected = core::Quaternion::Mul(core::Quaternion::FromAxisAngle(Float3(0.0f, 1.0f, 0.0f), 0.3f),
                                                      tilted.rotation);
    core::Quaternion got = s.scene->GetLocalTransform(e).rotation;
    // A quaternion and its negative are the same rotation, so the absolute value of the dot
    // product is compared with 1 and not the single components.
    f32 dot = std::fabs(got.x * expected.x + got.y * expected.y + got.z * expected.z + got.w * expected.w);
    EXPECT_NEAR(dot, 1.0f, 1e-5f);
}

TEST(AnimationRootMotion, ApplyTurnsAboutTheModelsUpAndDrivesTheCharacterHorizontallyTable)
{
    // One update's motion {translation (1, 2, 3), yaw 0.3} over dt 0.5, applied by each mode.
    // The model (first meshEntities entry) is tilted 90 degrees about x: its local +y points along
    // world +z, so that is the axis every yaw turns about, and the delta turns with it.
    struct Case
    {
        const char* name;
        RootMotionMode mode;
        // Character rows: the state already drives another character, which is let go first.
        bool drivingAnother;
    };
    const Case cases[] = {
        {"entity", RootMotionMode::Entity, false},
        {"character", RootMotionMode::Character, false},
        {"character, another one driven before", RootMotionMode::Character, true},
        {"manual keeps the reading", RootMotionMode::Manual, false},
    };
    // Builds the tilt of 90 degrees about x as (h, 0, 0, h). It takes local +y to world +z, which
    // is why the expected turn is written about the z axis.
    const f32 h = std::sqrt(0.5f);
    const core::Quaternion tilt(h, 0.0f, 0.0f, h);
    const core::Quaternion turn = core::Quaternion::FromAxisAngle(Float3(0.0f, 0.0f, 1.0f), 0.3f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimScene s;
        scene::EntityHandle body = s.Entity();
        s.characters->Add(body);
        // The animated entity is a child of the character's body, while the model is a separate
        // root entity. The tilt can therefore only come in through the mesh list and not through a
        // parent.
        scene::EntityHandle animated = s.Entity(body);
        scene::EntityHandle model = s.Entity();
        core::Transform tilted;
        tilted.rotation = tilt;
        s.scene->SetLocalTransform(model, tilted);
        scene::EntityHandle other = s.Entity();
        s.characters->Add(other);
        RootMotionState state;
        if (c.drivingAnother)
        {
            // Sets up by hand the state that an earlier update with another character would have
            // left, including a velocity that is still running.
            state.characterDriven = true;
            state.character = other;
            s.characters->Get(other)->moveVelocity = Float3(5.0f, 0.0f, 0.0f);
        }
        RootMotionDelta delta;
        delta.translation = Float3(1.0f, 2.0f, 3.0f);
        delta.yaw = 0.3f;
        const scene::EntityRef meshEntities[] = {s.Ref(model)};
        // The target reference is empty, so in entity mode the animated entity itself is the one
        // that moves. The last argument is the step that turns the distance into a velocity.
        ApplyRootMotion(*s.scene, animated, core::Span<const scene::EntityRef>(meshEntities), scene::EntityRef{}, c.mode, state,
                        delta, 0.5f);

        // The model's rotation turns (1, 2, 3) into (1, -3, 2).
        const Float3 world(1.0f, -3.0f, 2.0f);
        animtest::ExpectNear(state.delta, world, 1e-5f);
        EXPECT_EQ(state.yaw, 0.3f);
        // Exactly one entity turns in entity and character mode, and none in manual mode. The loop
        // below checks both candidates, so a yaw applied to the wrong one, or to both, is noticed.
        const scene::EntityHandle turned = c.mode == RootMotionMode::Entity      ? animated
                                           : c.mode == RootMotionMode::Character ? body
                                                                                 : scene::EntityHandle::Invalid();
        for (scene::EntityHandle e : {animated, body})
        {
            const core::Quaternion expected = e == turned ? turn : core::Quaternion();
            animtest::ExpectNear(s.scene->GetLocalTransform(e).rotation, expected, 1e-5f);
        }
        const Float3 moved = s.scene->GetLocalTransform(animated).position;
        animtest::ExpectNear(moved, c.mode == RootMotionMode::Entity ? world : Float3(), 1e-5f);
        // Only the horizontal motion reaches the character, per second.
        const Float3 velocity = s.characters->Get(body)->moveVelocity;
        animtest::ExpectNear(velocity, c.mode == RootMotionMode::Character ? Float3(2.0f, 0.0f, 4.0f) : Float3(), 1e-5f);
        EXPECT_EQ(state.characterDriven, c.mode == RootMotionMode::Character);
        EXPECT_EQ(state.character, c.mode == RootMotionMode::Character ? body : scene::EntityHandle::Invalid());
        // In the row with another character this velocity started at 5 and must have been set to
        // zero by the change to the new one. In the other rows it was zero all along.
        animtest::ExpectNear(s.characters->Get(other)->moveVelocity, Float3(), 1e-6f);
    }
}

// ---- one-shots and the subsystem

namespace
{
    struct RecordingListener final : AnimationEventListener
    {
        void OnAnimationEvent(const AnimationSceneEvent& event) override
        {
            // Copies the three values out of the event, since the reference is only good during
            // the call. The scene is kept as a plain pointer and must not be followed after that
            // scene is destroyed.
            seen.push_back({event.scene, event.entity, event.clip});
        }
        struct Seen
        {
            scene::Scene* scene;
            scene::EntityHandle entity;
            core::Guid clip;
        };
        std::vector<Seen> seen;
    };

    // Builds the scene extensions from the animation module alone. The entries are copied into a
    // new object because the module set they come from ends with this function.
    scene::SceneExtensions AnimationExtensions()
    {
        const scene::SceneModule* modules[] = {&AnimationSceneModule()};
        scene::SceneModuleSet set = scene::SceneModuleSet::Build(core::Span<const scene::SceneModule* const>(modules));
        scene::SceneExtensions copy;
        copy.entries = set.Extensions().entries;
        return copy;
    }

    struct World
    {
        // The module extensions are set before any scene is made, so that a new scene gets its
        // animation storages. The animation subsystem is created after the scene subsystem and
        // before Start, and the listener is added last.
        World()
        {
            scenes = registry.Create<scene::SceneSubsystem>();
            scenes->SetModuleExtensions(AnimationExtensions());
            animation = registry.Create<AnimationSubsystem>();
            scenes->AddSceneManager(&manager);
            registry.Start();
            animation->AddListener(&listener);
        }
        ~World()
        {
            // The scenes go first, while the subsystems still run and can take them off their
            // lists. Both calls happen before the members are destroyed, so the listener outlives
            // the shutdown.
            manager.DestroyAll();
            registry.Shutdown();
        }
        scene::Scene* MakeScene() { return manager.CreateScene(core::StringView("S"), true); }

        core::SubsystemRegistry registry{core::DefaultAllocator()};
        scene::SceneManager manager{core::DefaultAllocator()};
        scene::SceneSubsystem* scenes = nullptr;
        AnimationSubsystem* animation = nullptr;
        RecordingListener listener;
    };
} // namespace

TEST(AnimationSubsystem, DeliversGraphBeforeSkeletalAndScenesInCreationOrder)
{
    World world;
    scene::Scene* first = world.MakeScene();
    scene::Scene* second = world.MakeScene();
    ASSERT_EQ(world.animation->SceneCount(), 2u);
    // With empty queues an update must not call the listener.
    world.animation->Update(kDt);
    EXPECT_TRUE(world.listener.seen.empty());

    const core::Guid a(1, 1), b(2, 2), c(3, 3);
    scene::EntityHandle e1 = first->CreateEntity("x");
    scene::EntityHandle e2 = second->CreateEntity("y");
    // Queued skeletal first in the first scene, then a graph one; the second scene's before both.
    second->GetSystem<SkeletalAnimationStorage>()->Events().PushBack({e2, c});
    first->GetSystem<SkeletalAnimationStorage>()->Events().PushBack({e1, a});
    first->GetSystem<AnimationGraphStorage>()->Events().PushBack({e1, b});
    world.animation->Update(kDt);
    ASSERT_EQ(world.listener.seen.size(), 3u);
    EXPECT_EQ(world.listener.seen[0].scene, first);
    EXPECT_EQ(world.listener.seen[0].clip, b);
    EXPECT_EQ(world.listener.seen[1].clip, a);
    EXPECT_EQ(world.listener.seen[2].scene, second);
    EXPECT_EQ(world.listener.seen[2].entity, e2);
    // Delivery empties the queue, so the same event does not arrive again with the next update.
    EXPECT_TRUE(first->GetSystem<SkeletalAnimationStorage>()->Events().IsEmpty());

    // A destroyed scene leaves the list.
    world.manager.DestroyScene(first);
    EXPECT_EQ(world.animation->SceneCount(), 1u);
}

TEST(AnimationSubsystem, HearsNoSceneAfterDeinit)
{
    World world;
    world.MakeScene();
    ASSERT_EQ(world.animation->SceneCount(), 1u);
    world.animation->Deinit();
    world.MakeScene();
    // The count stays at 1: the scene from before still stands in the list, and the one made after
    // Deinit is not added.
    EXPECT_EQ(world.animation->SceneCount(), 1u);
}

TEST(AnimationSubsystem, ListenersTable)
{
    World world;
    RecordingListener other;
    // World has already added this listener, so the call is a repeat and must not register it
    // twice, or each event would reach it twice. A null listener is ignored as well, and so is the
    // removal of one that was not added.
    world.animation->AddListener(&world.listener);
    world.animation->AddListener(nullptr);
    EXPECT_EQ(world.animation->ListenerCount(), 1u);
    world.animation->RemoveListener(&other);
    EXPECT_EQ(world.animation->ListenerCount(), 1u);
    world.animation->AddListener(&other);
    world.animation->RemoveListener(&world.listener);
    // Went from 1 to 2 with the new listener and back to 1 with the removal of the first.
    EXPECT_EQ(world.animation->ListenerCount(), 1u);
}

TEST(AnimationOneShot, StopAtOnceEmitsOnce)
{
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    s.Mesh(e);
    s.Animate(e, animtest::MakeSlide(1.0f, 1.0f, true));
    s.Frame();
    const core::Guid id(9, 9);
    // The request is filled in by hand, since PlayOneShot does nothing without a resource manager.
    OneShotRequest& request = s.Record(e).oneShot;
    request.clip = resource::ResourceRef<AnimationClip>(id);
    // Two seconds long and not looping. The test runs only about half a second of it, so the event
    // at the end can come from the stop alone and not from the clip running out.
    request.clip.SetObject(animtest::MakeSlide(2.0f, 1.0f, false));
    request.blendIn = 0.0f;
    request.pending = true;
    // A request counts as playing from the moment it is pending, before the pass has taken it up.
    // Code that asks right after a request thus gets the right answer in the same frame.
    EXPECT_TRUE(IsPlayingOneShot(*s.scene, e));
    s.Frame();
    EXPECT_TRUE(IsPlayingOneShot(*s.scene, e));
    EXPECT_TRUE(s.Skeletal().Events().IsEmpty());

    StopOneShot(*s.scene, e, 0.0f);
    // A fade of 0 ends the one-shot within the call, without waiting for a frame.
    EXPECT_FALSE(IsPlayingOneShot(*s.scene, e));
    // Several frames, so that an event sent again by a later pass would be counted. No
    // AnimationSubsystem exists in this scene, so nothing empties the queue in between.
    for (int i = 0; i < 4; ++i)
        s.Frame();
    ASSERT_EQ(s.Skeletal().Events().Size(), 1u);
    EXPECT_EQ(s.Skeletal().Events()[0].entity, e);
    EXPECT_EQ(s.Skeletal().Events()[0].clip, id);
}

TEST(AnimationOneShot, TheScriptStopFadesOutOverItsDefaultBlend)
{
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    s.Mesh(e);
    s.Animate(e, animtest::MakeSlide(1.0f, 1.0f, true));
    s.Frame();
    OneShotRequest& request = s.Record(e).oneShot;
    request.clip = resource::ResourceRef<AnimationClip>(core::Guid(9, 9));
    request.clip.SetObject(animtest::MakeSlide(2.0f, 1.0f, false));
    request.blendIn = 0.0f;
    request.pending = true;
    s.Frame();
    // The facade and the entity are made from the scene's handle, the way a script sees them, and
    // not from the scene pointer that the other tests use.
    SceneAnimation facade{s.scene->Handle()};
    const scene::Entity entity{s.scene->Handle(), e};
    facade.StopOneShot(entity);
    EXPECT_TRUE(facade.IsPlayingOneShot(entity)) << "fading out over 0.2 s";
    // The fade has run 0.15 of its 0.2 s here and 0.25 s after the next step. Neither step lands
    // on 0.2 itself, where rounding would decide the result.
    s.Frame(0.15f);
    EXPECT_TRUE(facade.IsPlayingOneShot(entity));
    s.Frame(0.1f);
    EXPECT_FALSE(facade.IsPlayingOneShot(entity));
}

TEST(AnimationOneShot, ClipsInUseOutliveTheirReferencesTable)
{
    // Under the address sanitizer: a reference retargeted (a script's new clip or one-shot, a
    // reload) drops the instance it held while the animator or its one-shot player still reads it.
    enum class Swap
    {
        // With autoPlay off, a new clip in the record is not handed over, so the animator goes on
        // reading the old one after the record has let go of it.
        ClipWithAutoPlayOff,
        OneShotWhilePlaying,
        Skeleton,
    };
    for (Swap swap : {Swap::ClipWithAutoPlayOff, Swap::OneShotWhilePlaying, Swap::Skeleton})
    {
        AnimScene s;
        scene::EntityHandle e = s.Entity();
        s.Mesh(e);
        core::Ref<AnimationClip> first = animtest::MakeSlide(2.0f, 1.0f, true);
        SkeletalAnimationComponent& record = s.Animate(e, first);
        record.autoPlay = swap != Swap::ClipWithAutoPlayOff;
        s.Frame();
        if (swap == Swap::ClipWithAutoPlayOff)
        {
            // Nothing starts by itself in this row, so the clip is started explicitly. Otherwise
            // the animator would hold no clip that could be lost.
            ASSERT_TRUE(PlayClipOf(*s.scene, e));
        }
        if (swap == Swap::OneShotWhilePlaying)
        {
            s.Record(e).oneShot.clip.SetObject(animtest::MakeSlide(5.0f, 2.0f, false));
            s.Record(e).oneShot.pending = true;
        }
        s.Frame();
        // Gives up the test's own reference. If it stayed, the clip would live on because of the
        // test and a missing reference in the animator would go unnoticed.
        first = nullptr;
        switch (swap)
        {
        case Swap::ClipWithAutoPlayOff:
            s.Record(e).clip = resource::ResourceRef<AnimationClip>(NextGuid());
            s.Record(e).clip.SetObject(animtest::MakeSlide(1.0f, 3.0f, true));
            break;
        case Swap::OneShotWhilePlaying:
            // The new reference has an id but no object. The one-shot that is already running has
            // to carry on with the clip it was started with.
            s.Record(e).oneShot.clip = resource::ResourceRef<AnimationClip>(NextGuid());
            break;
        case Swap::Skeleton:
            s.Record(e).skeleton.SetObject(animtest::MakeChain(3));
            // AnimScene holds the old skeleton too, so that reference has to go as well before the
            // frames below can show whether anything still reads it.
            s.skeleton = nullptr;
            break;
        }
        s.Frame();
        // These frames evaluate whatever the animator still refers to, and a read of freed memory
        // stops the run under the sanitizer. The check below only confirms that the mesh keeps its
        // pose.
        s.Frame();
        EXPECT_TRUE(s.Skinned(e));
    }
}

TEST(AnimationOneShot, RequestsWithoutAClipOrManagerDoNothing)
{
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    s.Animate(e, nullptr);
    // The first call has neither an id nor a manager, the second has an id but still no manager.
    // Neither may leave a request pending, since it could not be fulfilled.
    PlayOneShot(*s.scene, e, core::Guid(), OneShotParams(), nullptr);
    PlayOneShot(*s.scene, e, core::Guid(1, 2), OneShotParams(), nullptr);
    EXPECT_FALSE(s.Record(e).oneShot.pending);
    // Stopping a request that never started: it never plays and never reports.
    s.Record(e).oneShot.pending = true;
    // The request is withdrawn before a pass has seen it. Nothing has played, so there is no end
    // to report and the queue stays empty.
    StopOneShot(*s.scene, e, 0.2f);
    s.Frame();
    EXPECT_TRUE(s.Skeletal().Events().IsEmpty());
}

// ---- the animator serving an entity

TEST(AnimationSearch, FindAnimatorAroundTable)
{
    struct Case
    {
        const char* name;
        // Which of: 0 the root, 1 child A, 2 child B, 3 grandchild under A carry a skeletal record.
        std::vector<int> animated;
        int searchFrom;
        i32 expected;
        int expectedAt;
    };
    // The result is the number of animators found. One at the entity or above it gives 1; below,
    // the whole subtree is counted, so two animated children give 2 and the lookup holds the last
    // of them. From child A, a record on child B is out of reach, as B is neither above nor below.
    const Case cases[] = {
        {"at the entity", {0}, 0, 1, 0},
        {"above the entity", {0}, 3, 1, 0},
        {"one grandchild below", {3}, 0, 1, 3},
        {"two children below", {1, 2}, 0, 2, 2},
        {"nothing anywhere", {}, 0, 0, -1},
        {"a sibling's subtree is not below", {2}, 1, 0, -1},
    };
    for (const Case& c : cases)
    {
        AnimScene s;
        scene::EntityHandle nodes[4];
        nodes[0] = s.Entity();
        nodes[1] = s.Entity(nodes[0]);
        nodes[2] = s.Entity(nodes[0]);
        nodes[3] = s.Entity(nodes[1]);
        // No frame runs in this test. The search has to work from the records alone, before any
        // pass has made an animator.
        for (int i : c.animated)
            s.Animate(nodes[i], nullptr);
        AnimatorLookup lookup;
        EXPECT_EQ(FindAnimatorAround(*s.scene, nodes[c.searchFrom], &FindAnimatorAt, lookup), c.expected) << c.name;
        // An index of -1 marks the rows where nothing is found, and the lookup is not read there.
        if (c.expectedAt >= 0)
        {
            EXPECT_EQ(lookup.animatorEntity, nodes[c.expectedAt]) << c.name;
            EXPECT_EQ(lookup.skeleton, s.skeleton.Get()) << c.name;
        }
    }
}

TEST(AnimationSearch, GraphWinsAtOneEntity)
{
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    scene::EntityHandle mesh = s.Entity();
    s.Animate(e, nullptr);
    // The graph record gets no skeleton, while the skeletal one has the chain. A null skeleton in
    // the lookup therefore shows which of the two answered.
    AnimationGraphComponent& graph = s.scene->GetSystem<AnimationGraphStorage>()->Add(e);
    graph.meshEntities.PushBack(s.Ref(mesh));
    AnimatorLookup lookup;
    ASSERT_TRUE(FindAnimatorAt(*s.scene, e, lookup));
    EXPECT_EQ(lookup.skeleton, nullptr);
    // The model entity is taken from the record's mesh list and not from the entity that carries
    // the record.
    EXPECT_EQ(lookup.modelEntity, mesh);
    // The script's root-motion reading and one-shot requests also go to the graph record.
    graph.rootMotionState.yaw = 1.0f;
    s.Record(e).rootMotionState.yaw = 2.0f;
    EXPECT_EQ(RootMotionOf(*s.scene, e).yaw, 1.0f);
    // A manager is needed for PlayOneShot to do anything at all. It only has to accept the request
    // here, as no frame follows.
    resource::ResourceManager resources(core::DefaultAllocator(), nullptr, nullptr);
    PlayOneShot(*s.scene, e, NextGuid(), OneShotParams(), &resources);
    EXPECT_TRUE(graph.oneShot.pending);
    EXPECT_FALSE(s.Record(e).oneShot.pending);
    // Without the graph record the skeletal one answers.
    s.scene->GetSystem<AnimationGraphStorage>()->Remove(e);
    EXPECT_EQ(RootMotionOf(*s.scene, e).yaw, 2.0f);
}

// ---- instanced skinning

namespace
{
    // An instanced mesh with two looping clips, one of 1 s and one of 2 s. The constructor runs no
    // frame, so a test can still change the record before its first pass and the clip clocks start
    // at 0.
    struct Crowd
    {
        explicit Crowd(u32 poseCount)
        {
            entity = s.Entity();
            s.scene->GetSystem<render::InstancedMeshStorage>()->Add(entity);
            InstancedSkinningComponent& c = s.Instanced().Add(entity);
            c.skeleton.SetObject(s.skeleton);
            // The clips are also kept here, so that a test can sample them itself and compare the
            // result with the palette.
            clips = {animtest::MakeSlide(1.0f, 1.0f, true), animtest::MakeSlide(2.0f, 3.0f, true)};
            for (const core::Ref<AnimationClip>& clip : clips)
                c.clips.EmplaceBack().SetObject(clip);
            c.poseCount = poseCount;
        }
        InstancedSkinningComponent& Record() { return *s.Instanced().Get(entity); }
        AnimScene s;
        scene::EntityHandle entity;
        std::vector<core::Ref<AnimationClip>> clips;
    };
} // namespace

TEST(AnimationInstanced, TwoClipsFourPosesPoseFiveIsClipOneAQuarterAhead)
{
    Crowd crowd(4);
    crowd.s.Frame();
    scene::PaletteView view;
    ASSERT_TRUE(crowd.s.Instanced().GetPalette(crowd.entity, view));
    EXPECT_EQ(view.boneCount, 3u);
    // Two clips with 4 phases each make 8 poses, and with 3 bones each the palette holds 24
    // matrices.
    EXPECT_EQ(view.poseCount, 8u);
    EXPECT_EQ(view.clipCount, 2u);
    EXPECT_EQ(view.posesPerClip, 4u);
    // First pass: the previous palette repeats the current one.
    ExpectSameMatrices(view.previousPalette, view.palette, 24);
    // Pose 5 = clip 1, phase 1: a quarter of its 2 s ahead of its running time (0.1 s).
    core::Array<core::Transform> pose;
    pose.Resize(3);
    AnimationClip::Sample(*crowd.clips[1], *crowd.s.skeleton, 0.5f + kDt, core::Span<core::Transform>(pose.Data(), 3));
    core::Float4x4 expected[3];
    crowd.s.skeleton->ComputeSkinMatrices(core::Span<const core::Transform>(pose.Data(), 3),
                                          core::Span<core::Float4x4>(expected, 3));
    // Poses are laid out clip after clip, so clip 1 at phase 1 is pose 1 * 4 + 1 = 5. With 3 bones
    // per pose it starts at matrix 15.
    ExpectSameMatrices(view.palette + 5 * 3, expected, 3);
}

TEST(AnimationInstanced, APhasePastTheEndOfAClipThatDoesNotLoopWrapsToItsStart)
{
    // The phases spread over the whole clip whether or not it loops: phase 3 of a 1 s clip at
    // 0.3 s runs at 0.05 s, not held at the clip's end.
    Crowd crowd(4);
    // Replaces the clip both in the test's list and in the record, before the first frame. The
    // sample below and the palette must come from the same clip.
    crowd.clips[0] = animtest::MakeSlide(1.0f, 1.0f, false);
    crowd.Record().clips[0].SetObject(crowd.clips[0]);
    crowd.s.Frame(0.3f);
    scene::PaletteView view;
    ASSERT_TRUE(crowd.s.Instanced().GetPalette(crowd.entity, view));
    core::Array<core::Transform> pose;
    pose.Resize(3);
    // Phase 3 of 4 starts 0.75 s into the clip. With the clock at 0.3 s that makes 1.05 s, which
    // wraps to 0.05 s.
    AnimationClip::Sample(*crowd.clips[0], *crowd.s.skeleton, 3.0f / 4.0f + 0.3f - 1.0f,
                          core::Span<core::Transform>(pose.Data(), 3));
    core::Float4x4 expected[3];
    crowd.s.skeleton->ComputeSkinMatrices(core::Span<const core::Transform>(pose.Data(), 3),
                                          core::Span<core::Float4x4>(expected, 3));
    ExpectSameMatrices(view.palette + 3 * 3, expected, 3);
}

TEST(AnimationInstanced, ThePreviousPaletteIsTheLastPassAndInactiveOrUnloadedClipsKeepTheirClocks)
{
    Crowd crowd(4);
    // A clip still loading advances on a 1 s clock.
    crowd.Record().clips.EmplaceBack();
    crowd.s.Frame(0.3f);
    for (int pass = 0; pass < 2; ++pass)
    {
        scene::PaletteView view;
        ASSERT_TRUE(crowd.s.Instanced().GetPalette(crowd.entity, view));
        // A copy, because the view points into buffers that the next frame writes to or exchanges.
        // Comparing through the old view would compare the new data with itself.
        const std::vector<core::Float4x4> last(view.palette, view.palette + view.poseCount * view.boneCount);
        // Two rounds are run, so an exchange of the two buffers that comes out right only every
        // other time is noticed.
        crowd.s.Frame(0.45f);
        ASSERT_TRUE(crowd.s.Instanced().GetPalette(crowd.entity, view));
        ExpectSameMatrices(view.previousPalette, last.data(), last.size());
    }
    // The unloaded clip has run 0.3 + 0.45 + 0.45 = 1.2 s, which is 0.2 s on its 1 s clock.
    EXPECT_NEAR(crowd.Record().clipTimes[2], 0.2f, 1e-4f);
    // An inactive entity's clips stand still.
    const f32 before = crowd.Record().clipTimes[0];
    crowd.s.scene->SetActive(crowd.entity, false);
    crowd.s.Frame();
    EXPECT_EQ(crowd.Record().clipTimes[0], before);
}

TEST(AnimationInstanced, SpeedTable)
{
    struct Case
    {
        f32 speed;
        f32 expectedClip0Time;
    };
    // Three frames of 0.1 s on a 1 s clip. Backwards the clock goes 0.9, 0.8, 0.7, so it wraps
    // below zero as well. For 1e30 the exact result is lost to rounding; that row only checks that
    // the time stays within 0 and 1, and its expected value is not used.
    const Case cases[] = {{1.0f, 0.3f}, {-1.0f, 0.7f}, {0.0f, 0.0f}, {1e30f, 0.0f}};
    for (const Case& c : cases)
    {
        Crowd crowd(2);
        crowd.Record().speed = c.speed;
        for (int i = 0; i < 3; ++i)
            crowd.s.Frame();
        f32 t = crowd.Record().clipTimes[0];
        EXPECT_GE(t, 0.0f) << c.speed;
        EXPECT_LT(t, 1.0f) << c.speed;
        if (c.speed != 1e30f)
        {
            EXPECT_NEAR(t, c.expectedClip0Time, 1e-4f) << c.speed;
        }
    }
}

TEST(AnimationInstanced, PaletteIsNeverReadAfterItsRecordLetsGo)
{
    // Under the address sanitizer: the buffers handed out are the record's current ones.
    Crowd crowd(4);
    crowd.s.Frame();
    // Going from 4 to 16 phases needs 2 * 16 * 3 = 96 matrices in place of 24, so the record has
    // to get larger buffers. The view must lead to the new ones, which the address check confirms.
    crowd.Record().poseCount = 16;
    crowd.s.Frame();
    scene::PaletteView view;
    ASSERT_TRUE(crowd.s.Instanced().GetPalette(crowd.entity, view));
    EXPECT_EQ(view.palette, crowd.Record().palette.Data());
    EXPECT_EQ(view.poseCount, 32u);
    f32 sum = 0.0f;
    // Touches every matrix of both palettes, so the sanitizer sees a read beyond either buffer.
    // The finite sum gives the reads a use and also turns down broken values.
    for (u32 i = 0; i < view.poseCount * view.boneCount; ++i)
        sum += view.palette[i].m[0] + view.previousPalette[i].m[0];
    EXPECT_TRUE(std::isfinite(sum));

    crowd.s.Instanced().Remove(crowd.entity);
    // The view still holds the old pointers after this failed call, so the return value has to be
    // checked before a view is used.
    EXPECT_FALSE(crowd.s.Instanced().GetPalette(crowd.entity, view));
}

TEST(AnimationInstanced, TargetsTable)
{
    Crowd crowd(2);
    scene::EntityHandle target = crowd.s.Entity();
    scene::EntityHandle bare = crowd.s.Entity();
    crowd.s.scene->GetSystem<render::InstancedMeshStorage>()->Add(target);
    crowd.Record().targets.PushBack(crowd.s.Ref(target));
    // This entity has no instanced mesh, so being listed as a target must not be enough to get a
    // palette.
    crowd.Record().targets.PushBack(crowd.s.Ref(bare));
    crowd.s.Frame();
    scene::PaletteView view;
    EXPECT_TRUE(crowd.s.Instanced().GetPalette(target, view));
    EXPECT_FALSE(crowd.s.Instanced().GetPalette(bare, view));
    // The crowd's entity has an instanced mesh of its own, but a list that is not empty replaces
    // it. Once the list is cleared, it is served again.
    EXPECT_FALSE(crowd.s.Instanced().GetPalette(crowd.entity, view));
    // A dropped target gets nothing from the next pass on.
    crowd.Record().targets.Clear();
    crowd.s.Frame();
    EXPECT_FALSE(crowd.s.Instanced().GetPalette(target, view));
    EXPECT_TRUE(crowd.s.Instanced().GetPalette(crowd.entity, view));
    // Not playing: nothing is updated and the answer stays.
    crowd.s.scene->SetPlaying(false);
    f32 time = crowd.Record().clipTimes[0];
    crowd.s.Frame();
    // The storage is play-only, so its pass is left out and the clock is exactly the same. The
    // palette of the last pass is still handed out, so the crowd stays visible.
    EXPECT_EQ(crowd.Record().clipTimes[0], time);
    EXPECT_TRUE(crowd.s.Instanced().GetPalette(crowd.entity, view));
}

TEST(AnimationInstanced, OverTheLimitIsSkippedWithOneWarning)
{
    // Declared before the crowd so that it is listening before the first frame and is taken out of
    // the logger after the crowd is gone.
    LogLines log;
    Crowd crowd(4);
    crowd.s.Frame();
    // 2 clips x 2^19 phases x 3 bones is far above 2^20 matrices.
    crowd.Record().poseCount = 1u << 19;
    // The record is over the limit in both frames, yet the warning may come once only, or it would
    // fill the log at frame rate.
    crowd.s.Frame();
    crowd.s.Frame();
    usize warnings = 0;
    // The whole entry is compared, so the text, the level and the entity name "e" are fixed here:
    // 2 * 524288 * 3 = 3145728.
    for (const std::string& line : log.lines)
        warnings += line == "Warning|Animation|'e': instanced skinning needs 3145728 matrices - over the limit, skipped";
    EXPECT_EQ(warnings, 1u);
    scene::PaletteView view;
    EXPECT_FALSE(crowd.s.Instanced().GetPalette(crowd.entity, view));
    // The first frame had built a palette for 4 phases. It is let go when the record goes over the
    // limit, so an outdated one is not handed out.
    EXPECT_TRUE(crowd.Record().palette.IsEmpty());
}

// ---- stored form

namespace
{
    // Writes one component as an object under the key "c", the same frame that ReadXml expects.
    // Finish has to come before the stream is read, as the text is taken from the stream and not
    // from the serializer.
    std::string WriteXml(scene::ComponentStorage<void>& storage, scene::EntityHandle e)
    {
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> writer = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
        writer->serializer->Key("c");
        writer->serializer->BeginObject();
        storage.SerializeComponent(*writer->serializer, e);
        writer->serializer->EndObject();
        EXPECT_TRUE(writer->serializer->Ok());
        writer->Finish(stream);
        return std::string(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size());
    }

    bool ReadXml(scene::ComponentStorage<void>& storage, scene::EntityHandle e, const std::string& text)
    {
        core::MemoryStream input;
        input.Write(text.data(), text.size());
        // Writing leaves the stream at its end, so it has to go back to the start before the
        // reader is made.
        input.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = xml::XmlSerializerFactory(input, core::SerializeMode::Read);
        reader->serializer->Key("c");
        reader->serializer->BeginObject();
        // The entity needs no record beforehand: the storage adds one while reading, and an
        // existing one is read over. The result tells whether the serializer met an error, so a
        // refused version comes back as false.
        storage.DeserializeComponent(*reader->serializer, e);
        reader->serializer->EndObject();
        return reader->serializer->Ok();
    }

    void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
    {
        // Goes on behind the inserted text, so a replacement that contains the searched text does
        // not loop forever. The searched text must not be empty. If it does not occur, nothing
        // changes and nothing is reported, so callers have to check where that matters.
        for (usize at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
} // namespace

TEST(AnimationStoredForm, KeysAreWrittenInTheirStoredOrder)
{
    // A binary document reads the keys back in this order.
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    s.Skeletal().Add(e);
    s.scene->GetSystem<AnimationGraphStorage>()->Add(e);
    s.Instanced().Add(e);
    s.scene->GetSystem<TwoBoneIkStorage>()->Add(e);
    // One bone here and one leg below, because the keys of an array's elements are written only if
    // there is an element.
    s.scene->GetSystem<AimIkStorage>()->Add(e).bones.PushBack(AimIkBone{});
    s.scene->GetSystem<FootIkStorage>()->Add(e).legs.PushBack(FootIkLegBones{});
    s.scene->GetSystem<BoneAttachmentStorage>()->Add(e);
    s.scene->GetSystem<PropertyAnimatorStorage>()->Add(e);
    struct Case
    {
        scene::ComponentStorage<void>* storage;
        std::vector<const char*> keys;
    };
    // The five keys that end each of the three IK components, kept in one place and appended by
    // withTail.
    const char* const tail[] = {"weight", "fadeSeconds", "active", "order", "debugDraw"};
    auto withTail = [&](std::vector<const char*> keys) {
        keys.insert(keys.end(), std::begin(tail), std::end(tail));
        return keys;
    };
    const Case cases[] = {
        {s.scene->GetSystem<TwoBoneIkStorage>(),
         withTail({"startBone", "midBone", "endBone", "target", "matchRotation", "pole", "hingeAxis", "x", "y", "z"})},
        {s.scene->GetSystem<AimIkStorage>(), withTail({"bones", "bone", "share", "target", "up", "aimAxis", "x", "y", "z", "upAxis",
                                                       "x", "y", "z", "maxTurn", "maxTilt", "beyondLimits"})},
        {s.scene->GetSystem<FootIkStorage>(),
         withTail({"legs", "startBone", "midBone", "endBone", "hingeAxis", "x", "y", "z", "pelvisBone", "rayUp", "rayDown",
                   "groupMask", "pelvisDropMax", "maxTilt", "liftHeight", "groundHeight", "raiseRate", "lowerRate"})},
        {s.scene->GetSystem<BoneAttachmentStorage>(), {"bone"}},
        {s.scene->GetSystem<PropertyAnimatorStorage>(), {"clip", "autoplay", "speed", "loopMode"}},
        {&s.Skeletal(), {"skeleton", "clip", "speed", "startTime", "autoPlay", "meshEntities", "rootMotion", "rootMotionTarget"}},
        {s.scene->GetSystem<AnimationGraphStorage>(), {"skeleton", "graph", "active", "meshEntities", "rootMotion", "rootMotionTarget"}},
        {&s.Instanced(), {"skeleton", "clips", "poseCount", "speed", "targets"}},
    };
    for (const Case& c : cases)
    {
        const std::string text = WriteXml(*c.storage, e);
        usize at = 0;
        for (const char* key : c.keys)
        {
            // The key is searched together with both quotes, so "up" does not match "upAxis" and
            // "target" does not match "targets". Each search starts at the key found before, so a
            // key that moved ahead of its place is not found. Keys that are not listed, such as
            // the version, are passed over.
            const usize found = text.find(std::string("name=\"") + key + "\"", at);
            ASSERT_NE(found, std::string::npos) << key << " after position " << at << "\n" << text;
            at = found;
        }
    }
}

TEST(AnimationStoredForm, VersionsTable)
{
    struct Case
    {
        const char* name;
        const char* version;
        bool reads;
        RootMotionMode expectedMode;
    };
    const Case cases[] = {
        {"version 2 reads both keys", "2", true, RootMotionMode::Manual},
        {"version 1 reads Ignore", "1", true, RootMotionMode::Ignore},
        {"version 3 is refused", "3", false, RootMotionMode::Ignore},
        {"version 0 is refused", "0", false, RootMotionMode::Ignore},
    };
    for (const Case& c : cases)
    {
        AnimScene s;
        scene::EntityHandle e = s.Entity();
        scene::EntityHandle target = s.Entity();
        SkeletalAnimationComponent& written = s.Skeletal().Add(e);
        // None of the values written here is the default: the mode is not Ignore, a target is set
        // and the speed is 0.5. A key that is skipped while reading thus shows in the result.
        written.rootMotion = RootMotionMode::Manual;
        written.rootMotionTarget = s.Ref(target);
        written.meshEntities.PushBack(s.Ref(target));
        written.speed = 0.5f;
        std::string text = WriteXml(s.Skeletal(), e);
        ASSERT_NE(text.find("rootMotionTarget"), std::string::npos) << text;
        // Only the version number changes, and both root-motion keys stay in the text. With
        // version 1 they must be left unread, so the mode falls to Ignore although the document
        // says Manual. The searched text has to match what the storage writes; a new stored
        // version needs this line and the table changed.
        ReplaceAll(text, "<u32 name=\"version\">2</u32>", std::string("<u32 name=\"version\">") + c.version + "</u32>");

        scene::EntityHandle read = s.Entity();
        EXPECT_EQ(ReadXml(s.Skeletal(), read, text), c.reads) << c.name << "\n" << text;
        if (!c.reads)
            continue;
        SkeletalAnimationComponent& r = *s.Skeletal().Get(read);
        EXPECT_EQ(r.rootMotion, c.expectedMode) << c.name;
        // The target's id may match only in the row that reads the keys. For version 1 it has to
        // differ, which shows that the target was not taken over either.
        EXPECT_EQ(r.rootMotionTarget.id == written.rootMotionTarget.id, c.expectedMode == RootMotionMode::Manual) << c.name;
        EXPECT_EQ(r.speed, 0.5f) << c.name;
        ASSERT_EQ(r.meshEntities.Size(), 1u) << c.name;
        // Written again, the record carries both keys.
        std::string again = WriteXml(s.Skeletal(), read);
        EXPECT_NE(again.find("rootMotion"), std::string::npos) << c.name;
        EXPECT_NE(again.find("rootMotionTarget"), std::string::npos) << c.name;
    }
}

TEST(AnimationStoredForm, AimVersionZeroReadsMaxAngleIntoBothLimits)
{
    struct Case
    {
        const char* name;
        // The "maxAngle" element of the version-0 document, or nothing.
        const char* maxAngle;
        f32 turn;
        f32 tilt;
    };
    // An old limit of 120 goes into maxTurn unchanged, while maxTilt is held to 90. Without the
    // key both take 60.
    const Case cases[] = {{"120 degrees", "<f32 name=\"maxAngle\">120</f32>", 120.0f, 90.0f},
                          {"no key", "", 60.0f, 60.0f}};
    for (const Case& c : cases)
    {
        AnimScene s;
        auto& aims = *s.scene->GetSystem<AimIkStorage>();
        scene::EntityHandle e = s.Entity();
        AimIkComponent& written = aims.Add(e);
        written.bones.EmplaceBack().bone = core::WideString("Head");
        // Set to Release so that it is not the value expected after reading. Hold then shows that
        // a version-0 document brings no setting of its own and the old behaviour is used.
        written.beyondLimits = AimBeyondLimits::Release;
        std::string text = WriteXml(aims, e);
        ASSERT_EQ(text.find("maxAngle"), std::string::npos) << "never written";
        ASSERT_NE(text.find("maxTurn"), std::string::npos) << text;
        // The version-0 form: one limit in place of maxTurn, maxTilt and beyondLimits.
        ReplaceAll(text, "<u32 name=\"version\">1</u32>", "<u32 name=\"version\">0</u32>");
        // Cuts from maxTurn up to weight, which works because maxTurn, maxTilt and beyondLimits
        // stand next to each other right before the shared IK keys. A key stored between them
        // would be cut as well.
        usize from = text.find("<f32 name=\"maxTurn\">");
        usize to = text.find("<f32 name=\"weight\">");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << text;
        text.replace(from, to - from, c.maxAngle);
        scene::EntityHandle read = s.Entity();
        ASSERT_TRUE(ReadXml(aims, read, text)) << c.name << "\n" << text;
        AimIkComponent& r = *aims.Get(read);
        EXPECT_FLOAT_EQ(r.maxTurn, c.turn) << c.name;
        EXPECT_FLOAT_EQ(r.maxTilt, c.tilt) << c.name;
        EXPECT_EQ(r.beyondLimits, AimBeyondLimits::Hold) << c.name;
        ASSERT_EQ(r.bones.Size(), 1u) << c.name;
        EXPECT_FLOAT_EQ(r.bones[0].share, 1.0f) << c.name;
    }
}

TEST(AnimationStoredForm, ArraysRoundTripAndHugeCountsReserveNothing)
{
    AnimScene s;
    scene::EntityHandle e = s.Entity();
    InstancedSkinningComponent& c = s.Instanced().Add(e);
    c.clips.EmplaceBack(core::Guid(1, 2));
    c.clips.EmplaceBack(core::Guid(3, 4));
    c.poseCount = 7;
    std::string text = WriteXml(s.Instanced(), e);
    scene::EntityHandle read = s.Entity();
    ASSERT_TRUE(ReadXml(s.Instanced(), read, text));
    ASSERT_EQ(s.Instanced().Get(read)->clips.Size(), 2u);
    EXPECT_EQ(s.Instanced().Get(read)->clips[1].Id(), core::Guid(3, 4));
    EXPECT_EQ(s.Instanced().Get(read)->poseCount, 7u);
    EXPECT_TRUE(s.Instanced().Get(read)->targets.IsEmpty());

    // XML: the stored count of "clips" claims 0x7FFFFFFF Guids while two follow; nothing is
    // reserved from it and the two arrive.
    std::string claimed = text;
    // ReplaceAll does not say whether it found anything, so the check on the next line makes sure
    // that the document was really changed.
    ReplaceAll(claimed, "<array name=\"clips\" count=\"2\">", "<array name=\"clips\" count=\"2147483647\">");
    ASSERT_NE(claimed, text);
    scene::EntityHandle inflated = s.Entity();
    // The result is dropped on purpose, as reading may succeed or fail here. What counts is that
    // no more than two clips arrive and that the capacity stays small, so the claimed number was
    // not used to reserve memory.
    static_cast<void>(ReadXml(s.Instanced(), inflated, claimed));
    EXPECT_LE(s.Instanced().Get(inflated)->clips.Size(), 2u);
    EXPECT_LT(s.Instanced().Get(inflated)->clips.Capacity(), 1024u);

    // Binary: the stored count of "targets" claims 0x7FFFFFFF Guids, and nothing follows.
    auto binary = [&](usize targets) {
        c.targets.Clear();
        for (usize i = 0; i < targets; ++i)
            c.targets.PushBack(scene::EntityRef{core::Guid(7, 7)});
        core::MemoryStream stream;
        {
            core::BinarySerializer writer(&stream, core::SerializeMode::Write);
            s.Instanced().SerializeComponent(writer, e);
        }
        return std::vector<u8>(stream.Data().Data(), stream.Data().Data() + stream.Data().Size());
    };
    std::vector<u8> none = binary(0);
    std::vector<u8> one = binary(1);
    usize at = 0;
    // The two documents differ only in the targets, and the count comes before the elements. The
    // first byte that differs is therefore the low byte of the count, 0 in one and 1 in the other,
    // and its place need not be written into the test.
    while (at < none.size() && none[at] == one[at])
        ++at;
    ASSERT_LT(at, none.size());
    ASSERT_EQ(none[at], 0u);
    // The count is the 4 bytes (little-endian) at the first difference; make it huge, keep no elements.
    none[at] = 0xFF;
    none[at + 1] = 0xFF;
    none[at + 2] = 0xFF;
    none[at + 3] = 0x7F;
    core::MemoryStream tampered;
    // Ends the document right behind the count, so the reader is promised 2147483647 elements and
    // finds none. It has to report the error and leave the array empty without having reserved for
    // them.
    tampered.Write(none.data(), at + 4);
    tampered.Seek(0, core::SeekOrigin::Begin);
    core::BinarySerializer reader(&tampered, core::SerializeMode::Read);
    scene::EntityHandle victim = s.Entity();
    s.Instanced().DeserializeComponent(reader, victim);
    EXPECT_FALSE(reader.Ok());
    EXPECT_TRUE(s.Instanced().Get(victim)->targets.IsEmpty());
    EXPECT_LT(s.Instanced().Get(victim)->targets.Capacity(), 1024u);
}

// ---- resources of the records

TEST(AnimationResources, StoragesLoadAndCollectEveryReferenceOfTheirLiveRecordsTable)
{
    // Each row's references, as (record, reference) pairs the row reads back; a record's last
    // reference shares its id with the next record's first, and one is nil.
    struct Refs
    {
        std::vector<resource::ResourceHandle*> handles;
        std::vector<core::Guid> ids;
    };
    enum class Kind
    {
        Skeletal,
        Graph,
        Instanced,
    };
    for (Kind kind : {Kind::Skeletal, Kind::Graph, Kind::Instanced})
    {
        SCOPED_TRACE(static_cast<int>(kind));
        AnimScene s;
        resource::ResourceManager resources(core::DefaultAllocator(), nullptr, nullptr);
        scene::ComponentStorage<void>* storage = &s.Instanced();
        if (kind == Kind::Skeletal)
            storage = &s.Skeletal();
        else if (kind == Kind::Graph)
            storage = s.scene->GetSystem<AnimationGraphStorage>();
        // Record r's ids: {r,1}, {r,2} (and {r,3} for the second clip), the last shared with r+1.
        auto id = [](u64 record, u64 slot) { return slot == 0 ? core::Guid() : core::Guid(0x5E5, record * 16 + slot); };
        std::vector<scene::EntityHandle> entities;
        for (u64 r = 0; r < 3; ++r)
        {
            scene::EntityHandle e = s.Entity();
            entities.push_back(e);
            // From the second record on, the skeleton takes the id of the last reference of the
            // record before. The same id thus appears in two live records, and collecting must
            // still report it once.
            const core::Guid first = r == 0 ? id(r, 1) : id(r - 1, 9);
            switch (kind)
            {
            case Kind::Skeletal:
            {
                SkeletalAnimationComponent& c = s.Skeletal().Add(e);
                c.skeleton = resource::ResourceRef<Skeleton>(first);
                c.clip = resource::ResourceRef<AnimationClip>(id(r, 9));
                break;
            }
            case Kind::Graph:
            {
                AnimationGraphComponent& c = s.scene->GetSystem<AnimationGraphStorage>()->Add(e);
                c.skeleton = resource::ResourceRef<Skeleton>(first);
                c.graph = resource::ResourceRef<AnimationGraph>(id(r, 9));
                break;
            }
            case Kind::Instanced:
            {
                InstancedSkinningComponent& c = s.Instanced().Add(e);
                c.skeleton = resource::ResourceRef<Skeleton>(first);
                c.clips.EmplaceBack(id(r, 2));
                // The nil reference sits in the middle of the clips, so stopping at it would miss
                // the one that follows.
                c.clips.EmplaceBack(id(r, 0));
                c.clips.EmplaceBack(id(r, 9));
                break;
            }
            }
        }
        // Lists the references of one record in a fixed order. It goes through Dense and IndexOf
        // because it is also used for the third entity after that one is marked for removal.
        auto refsOf = [&](scene::EntityHandle e) {
            Refs out;
            auto add = [&out](auto& ref) {
                out.handles.push_back(ref.Handle());
                out.ids.push_back(ref.Id());
            };
            switch (kind)
            {
            case Kind::Skeletal:
            {
                SkeletalAnimationComponent& c = s.Skeletal().Dense()[s.Skeletal().IndexOf(e)];
                add(c.skeleton);
                add(c.clip);
                break;
            }
            case Kind::Graph:
            {
                auto& graphs = *s.scene->GetSystem<AnimationGraphStorage>();
                AnimationGraphComponent& c = graphs.Dense()[graphs.IndexOf(e)];
                add(c.skeleton);
                add(c.graph);
                break;
            }
            case Kind::Instanced:
            {
                InstancedSkinningComponent& c = s.Instanced().Dense()[s.Instanced().IndexOf(e)];
                add(c.skeleton);
                for (auto& clip : c.clips)
                    add(clip);
                break;
            }
            }
            return out;
        };
        auto expectLoaded = [&](usize record, bool loaded) {
            const Refs refs = refsOf(entities[record]);
            for (usize i = 0; i < refs.ids.size(); ++i)
                EXPECT_EQ(refs.handles[i] != nullptr, loaded && !refs.ids[i].IsNil()) << "record " << record << " ref " << i;
        };
        // The third record is on its way out: neither loaded nor collected.
        ASSERT_TRUE(storage->MarkPendingRemove(entities[2]));

        // Without a manager nothing is asked; one entity loads only its own record.
        storage->LoadResources(nullptr);
        storage->LoadEntityResources(entities[0], nullptr);
        expectLoaded(0, false);
        storage->LoadEntityResources(entities[1], &resources);
        // The first record stays unloaded, although its last reference has the same id as the
        // skeleton of the record just loaded. Each reference gets its handle through its own
        // record and not through a shared id.
        expectLoaded(0, false);
        expectLoaded(1, true);
        // Asking for the marked record by name must not load it either.
        storage->LoadEntityResources(entities[2], &resources);
        expectLoaded(2, false);
        storage->LoadResources(&resources);
        expectLoaded(0, true);
        expectLoaded(2, false);
        EXPECT_FALSE(resources.IsKnown(core::Guid()));

        // Every distinct non-nil id of the live records, once.
        std::vector<core::Guid> expected;
        // Only the two live records count. For the skeletal kind they hold four references but
        // three distinct ids; for the instanced kind there are eight references, two of them nil
        // and one shared, which leaves five.
        for (usize r = 0; r < 2; ++r)
            for (const core::Guid& g : refsOf(entities[r]).ids)
                if (!g.IsNil() && std::find(expected.begin(), expected.end(), g) == expected.end())
                    expected.push_back(g);
        core::Array<core::Guid> ids;
        storage->CollectResources(ids);
        std::vector<core::Guid> collected(ids.begin(), ids.end());
        // Both lists are sorted because the order of collecting is not fixed. The comparison of
        // whole vectors still notices an id that was collected twice.
        auto less = [](const core::Guid& a, const core::Guid& b) { return a.high != b.high ? a.high < b.high : a.low < b.low; };
        std::sort(expected.begin(), expected.end(), less);
        std::sort(collected.begin(), collected.end(), less);
        EXPECT_EQ(collected, expected);
    }
}

TEST(AnimationResources, ReadingOverARecordKeepsTheHandlesOfUnchangedIdsOnly)
{
    // A prefab override or a reload reads a document over a live record: a reference whose id
    // did not change keeps its loaded handle, a changed one is loaded afresh.
    AnimScene s;
    resource::ResourceManager resources(core::DefaultAllocator(), nullptr, nullptr);
    const core::Guid skeletonId(0x5E6, 1), clipA(0x5E6, 2), clipB(0x5E6, 3), clipC(0x5E6, 4);

    scene::EntityHandle skeletal = s.Entity();
    SkeletalAnimationComponent& record = s.Skeletal().Add(skeletal);
    record.skeleton = resource::ResourceRef<Skeleton>(skeletonId);
    record.clip = resource::ResourceRef<AnimationClip>(clipA);
    s.Skeletal().LoadResources(&resources);
    resource::ResourceHandle* skeletonHandle = record.skeleton.Handle();
    // Without a real handle the check after reading could pass by comparing null with null.
    ASSERT_NE(skeletonHandle, nullptr);
    scene::EntityHandle skeletalDoc = s.Entity();
    SkeletalAnimationComponent& doc = s.Skeletal().Add(skeletalDoc);
    doc.skeleton = resource::ResourceRef<Skeleton>(skeletonId);
    doc.clip = resource::ResourceRef<AnimationClip>(clipB);
    // The document comes from the second entity and is read over the first, whose record is
    // already loaded. The skeleton has the same id in both, the clip goes from clipA to clipB.
    ASSERT_TRUE(ReadXml(s.Skeletal(), skeletal, WriteXml(s.Skeletal(), skeletalDoc)));
    SkeletalAnimationComponent& read = *s.Skeletal().Get(skeletal);
    EXPECT_EQ(read.skeleton.Handle(), skeletonHandle);
    EXPECT_EQ(read.clip.Id(), clipB);
    // Reading alone loads nothing. The changed reference has no handle until the resources are
    // loaded again, and it must not keep the one of the old clip.
    EXPECT_EQ(read.clip.Handle(), nullptr);

    scene::EntityHandle crowd = s.Entity();
    InstancedSkinningComponent& instanced = s.Instanced().Add(crowd);
    instanced.clips.EmplaceBack(clipA);
    instanced.clips.EmplaceBack(clipB);
    s.Instanced().LoadResources(&resources);
    resource::ResourceHandle* firstClip = instanced.clips[0].Handle();
    ASSERT_NE(firstClip, nullptr);
    scene::EntityHandle crowdDoc = s.Entity();
    InstancedSkinningComponent& crowdSource = s.Instanced().Add(crowdDoc);
    // The live list is A, B and the document says A, C, B. The entry in the middle changes and B
    // moves one place further back.
    crowdSource.clips.EmplaceBack(clipA);
    crowdSource.clips.EmplaceBack(clipC);
    crowdSource.clips.EmplaceBack(clipB);
    ASSERT_TRUE(ReadXml(s.Instanced(), crowd, WriteXml(s.Instanced(), crowdDoc)));
    const InstancedSkinningComponent& crowdRead = *s.Instanced().Get(crowd);
    ASSERT_EQ(crowdRead.clips.Size(), 3u);
    const core::Guid ids[] = {clipA, clipC, clipB};
    for (usize i = 0; i < 3; ++i)
    {
        EXPECT_EQ(crowdRead.clips[i].Id(), ids[i]) << i;
        // Handles are kept place by place: A stays first and keeps its handle. B was loaded at
        // place 1 but now stands at place 2, so it comes without one, just like the new C.
        EXPECT_EQ(crowdRead.clips[i].Handle(), i == 0 ? firstClip : nullptr) << i;
    }
}
