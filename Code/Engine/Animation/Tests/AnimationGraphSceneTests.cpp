// The graph storage's pass in scenes: instances made and replaced with their resources, parameters
// set by name, the active switch, the order against the skeletal pass and the skinning answer.

#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "AnimationTestSupport.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderStorages.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace animation;

namespace
{
    core::Guid NextGuid()
    {
        static u64 next = 0x9000;
        return core::Guid(0xA12, ++next);
    }

    // A 1 s clip holding bone 0 at (x, 0, 0).
    core::Ref<AnimationClip> Hold(f32 x)
    {
        core::Ref<AnimationClip> clip =
            core::MakeRef<AnimationClip>(core::DefaultAllocator(), core::StringView("hold"), 1.0f, true);
        VectorTrack* track = clip->TranslationTrack(0);
        track->keys.PushBack({0.0f, core::Float3(x, 0, 0), {}, {}});
        return clip;
    }

    // One layer, one 1D blend on "speed" (default 0.5) of two held clips at 0 and 1.
    struct BlendGraph
    {
        BlendGraph(f32 low, f32 high) : lowClip(Hold(low)), highClip(Hold(high))
        {
            i32 speed = graph->AddParameter(core::StringView("speed"), kParameterFloat);
            graph->Parameter(speed)->floatValue = 0.5f;
            core::UniquePtr<BlendNode1D> blend = core::MakeUnique<BlendNode1D>(core::DefaultAllocator());
            blend->paramIndex = speed;
            blend->AddEntry(0.0f, lowClip.Get());
            blend->AddEntry(1.0f, highClip.Get());
            core::UniquePtr<AnimationGraphLayer> layer =
                core::MakeUnique<AnimationGraphLayer>(core::DefaultAllocator(), core::StringView("base"));
            layer->AddState(core::MakeUnique<AnimationGraphState>(
                core::DefaultAllocator(), core::StringView("move"),
                core::UniquePtr<AnimationGraphNode>(static_cast<core::UniquePtr<BlendNode1D>&&>(blend))));
            graph->AddLayer(static_cast<core::UniquePtr<AnimationGraphLayer>&&>(layer));
        }

        core::Ref<AnimationGraph> graph = core::MakeRef<AnimationGraph>(core::DefaultAllocator());
        core::Ref<AnimationClip> lowClip;
        core::Ref<AnimationClip> highClip;
    };

    // Appends its tag to a shared list whenever the pose it is registered on is evaluated.
    class Tracer final : public PoseModifier
    {
    public:
        Tracer(std::vector<char>& log, char tag) : m_log(log), m_tag(tag) {}
        void ModifyPose(const Skeleton&, core::Span<core::Transform>, ModelPose&) override { m_log.push_back(m_tag); }

    private:
        std::vector<char>& m_log;
        char m_tag;
    };

    struct GraphScene
    {
        GraphScene() : scene(std::make_unique<scene::Scene>(core::DefaultAllocator(), "graphs"))
        {
            render::RenderModule::AddSceneSystems(scene.get());
            CreateAnimationSceneSystems(scene.get());
            scene->SetPlaying(true);
        }

        AnimationGraphStorage& Graphs() { return *scene->GetSystem<AnimationGraphStorage>(); }
        scene::EntityHandle Entity() { return scene->CreateEntity(NextGuid(), "e"); }

        AnimationGraphComponent& Animate(scene::EntityHandle e, const core::Ref<AnimationGraph>& graph)
        {
            AnimationGraphComponent& c = Graphs().Add(e);
            c.skeleton.SetObject(skeleton);
            c.graph = resource::ResourceRef<AnimationGraph>(NextGuid());
            c.graph.SetObject(graph);
            scene->GetSystem<render::MeshStorage>()->Add(e);
            return c;
        }

        // The first answer among the scene's systems, as the renderer asks.
        bool SkinPose(scene::EntityHandle e, scene::SkinPose& out)
        {
            for (scene::SceneSystem* system : scene->Systems())
            {
                if (scene::SkinningProvider* provider = system->QueryPoseSource())
                {
                    if (provider->GetSkinPose(e, out))
                        return true;
                }
            }
            return false;
        }

        // Bone 0's skinned x as the graph's matrices place it.
        f32 SkinnedX(scene::EntityHandle e)
        {
            scene::SkinPose pose;
            if (!SkinPose(e, pose) || pose.count == 0)
                return -1000.0f;
            return pose.current[0](3, 0);
        }

        std::unique_ptr<scene::Scene> scene;
        core::Ref<Skeleton> skeleton = animtest::MakeChain(2);
    };
} // namespace

TEST(AnimationGraphPass, ParametersLandOnTheInstanceAndResetWithANewGraph)
{
    GraphScene s;
    BlendGraph first(0.0f, 4.0f);
    BlendGraph second(0.0f, 4.0f);
    scene::EntityHandle e = s.Entity();
    AnimationGraphComponent& record = s.Animate(e, first.graph);
    SetGraphFloat(*s.scene, e, core::StringView("speed"), 1.0f);
    EXPECT_EQ(record.instance.Get(), nullptr);
    s.scene->Update(0.1f);
    ASSERT_NE(record.instance.Get(), nullptr);
    EXPECT_NEAR(s.SkinnedX(e), 2.0f, 1e-5f);

    SetGraphFloat(*s.scene, e, core::StringView("speed"), 1.0f);
    SetGraphFloat(*s.scene, e, core::StringView("unknown"), 7.0f);
    SetGraphTrigger(*s.scene, e, core::StringView("speed"));
    s.scene->Update(0.1f);
    EXPECT_EQ(record.instance->GetFloat(0), 1.0f);
    EXPECT_NEAR(s.SkinnedX(e), 4.0f, 1e-5f);

    // A new graph resource brings a new instance at the graph's defaults.
    record.graph.SetObject(second.graph);
    s.scene->Update(0.1f);
    EXPECT_EQ(record.instance->Graph(), second.graph.Get());
    EXPECT_EQ(record.instance->GetFloat(0), 0.5f);
    EXPECT_NEAR(s.SkinnedX(e), 2.0f, 1e-5f);

    // So does a new skeleton.
    SetGraphFloat(*s.scene, e, core::StringView("speed"), 1.0f);
    core::Ref<Skeleton> other = animtest::MakeChain(2);
    record.skeleton.SetObject(other);
    s.scene->Update(0.1f);
    EXPECT_EQ(record.instance->GetSkeleton(), other.Get());
    EXPECT_EQ(record.instance->GetFloat(0), 0.5f);

    // Without an instance (no skeleton) the setters do nothing and nothing is posed anew.
    scene::EntityHandle bare = s.Entity();
    AnimationGraphComponent& empty = s.Animate(bare, first.graph);
    empty.skeleton.SetObject(core::Ref<Skeleton>());
    SetGraphInt(*s.scene, bare, core::StringView("speed"), 3);
    SetGraphBool(*s.scene, bare, core::StringView("speed"), true);
    s.scene->Update(0.1f);
    EXPECT_EQ(empty.instance.Get(), nullptr);
    scene::SkinPose pose;
    EXPECT_FALSE(s.SkinPose(bare, pose));
}

TEST(AnimationGraphPass, InactiveGraphsFreezeAndStoppedScenesPoseWithoutAdvancing)
{
    GraphScene s;
    BlendGraph blend(0.0f, 4.0f);
    scene::EntityHandle e = s.Entity();
    AnimationGraphComponent& record = s.Animate(e, blend.graph);

    // While the scene does not play, the instance is made and posed at its bind pose, not advanced.
    s.scene->SetPlaying(false);
    s.scene->Update(0.1f);
    ASSERT_NE(record.instance.Get(), nullptr);
    EXPECT_NEAR(s.SkinnedX(e), 0.0f, 1e-5f);
    EXPECT_EQ(record.instance->LayerTime(0), 0.0f);

    s.scene->SetPlaying(true);
    s.scene->Update(0.1f);
    EXPECT_NEAR(s.SkinnedX(e), 2.0f, 1e-5f);

    record.active = false;
    SetGraphFloat(*s.scene, e, core::StringView("speed"), 1.0f);
    s.scene->Update(0.1f);
    EXPECT_EQ(record.instance->GetFloat(0), 1.0f);
    EXPECT_NEAR(s.SkinnedX(e), 2.0f, 1e-5f);

    record.active = true;
    s.scene->Update(0.1f);
    EXPECT_NEAR(s.SkinnedX(e), 4.0f, 1e-5f);
}

TEST(AnimationGraphPass, GraphRecordsRunFirstAndAnswerFirst)
{
    GraphScene s;
    BlendGraph blend(0.0f, 4.0f);
    std::vector<char> log;
    // A modifier is in one list at a time: one tracer per animator.
    Tracer graphTracers[2] = {Tracer(log, 'g'), Tracer(log, 'g')};
    Tracer skeletalTracers[2] = {Tracer(log, 's'), Tracer(log, 's')};
    core::Ref<AnimationClip> hold = Hold(9.0f);

    // Skeletal and graph records made alternately.
    std::vector<scene::EntityHandle> graphs;
    std::vector<scene::EntityHandle> skeletals;
    for (i32 i = 0; i < 2; ++i)
    {
        scene::EntityHandle k = s.Entity();
        SkeletalAnimationComponent& c = s.scene->GetSystem<SkeletalAnimationStorage>()->Add(k);
        c.skeleton.SetObject(s.skeleton);
        c.clip = resource::ResourceRef<AnimationClip>(NextGuid());
        c.clip.SetObject(hold);
        skeletals.push_back(k);
        scene::EntityHandle g = s.Entity();
        s.Animate(g, blend.graph);
        graphs.push_back(g);
    }
    s.scene->Update(0.1f);
    for (usize i = 0; i < 2; ++i)
        s.Graphs().Get(graphs[i])->instance->PoseModifiers().Add(&graphTracers[i], 0);
    for (usize i = 0; i < 2; ++i)
        s.scene->GetSystem<SkeletalAnimationStorage>()->Get(skeletals[i])->animator->Modifiers().Add(&skeletalTracers[i], 0);
    s.scene->Update(0.1f);
    EXPECT_EQ(std::string(log.begin(), log.end()), "ggss");

    // A graph and a skeletal record listing the same mesh: the graph's matrices answer.
    scene::EntityHandle mesh = s.Entity();
    s.scene->GetSystem<render::MeshStorage>()->Add(mesh);
    scene::EntityRef ref{s.scene->GetGuid(mesh)};
    s.Graphs().Get(graphs[0])->meshEntities.PushBack(ref);
    s.scene->GetSystem<SkeletalAnimationStorage>()->Get(skeletals[0])->meshEntities.PushBack(ref);
    s.scene->Update(0.1f);
    scene::SkinPose pose;
    ASSERT_TRUE(s.SkinPose(mesh, pose));
    EXPECT_EQ(pose.current, s.Graphs().Get(graphs[0])->instance->CurrentSkinMatrices().Data());
    EXPECT_NEAR(pose.current[0](3, 0), 2.0f, 1e-5f);
    EXPECT_EQ(pose.count, 2u);
}
