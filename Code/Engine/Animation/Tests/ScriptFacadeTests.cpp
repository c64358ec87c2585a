// The scripts' view of animation: the SceneAnimation records with their overloads by count, the
// script Scene's "animation" property, the component methods and their argument checks, and the
// enum rule of the reflected setters.

#include "Animation/AnimationComponents.h"
#include "Animation/AnimationSubsystem.h"
#include "Animation/IkComponents.h"
#include "Animation/PropertyAnimator.h"
#include "Animation/SceneAnimation.h"
#include "AnimationTestSupport.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Runtime/ServiceContext.h"
#include "Render/Components/RenderModule.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptRunServices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

using namespace animation;

namespace
{
    // Overloads share a name, so the parameter count picks one: setClip is found with 2 or with 3.
    // The scan returns the first match, or nullptr when no record fits both. The result points
    // into the type record and is not owned by the caller.
    const core::MethodInfo* MethodOf(const core::TypeInfo* type, const char* name, u32 paramCount)
    {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0 && type->methods[i].paramCount == paramCount)
                return &type->methods[i];
        }
        return nullptr;
    }

    // Stops at the first property of that name, so it cannot show a duplicate; a test that cares
    // about duplicates has to count them itself.
    const core::PropertyInfo* PropertyOf(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::strcmp(type->properties[i].name, name) == 0)
                return &type->properties[i];
        }
        return nullptr;
    }

    // Folds success and failure into one code, so that a case table can hold Ok next to the error
    // codes. The value of a successful result is dropped here.
    core::ErrorCode CodeOf(const core::Result<core::Variant>& result)
    {
        return result ? core::ErrorCode::Ok : result.Error();
    }

    // A graph of one float, one int and one bool parameter ("speed", "count", "on") over a held pose.
    core::Ref<AnimationGraph> ParameterGraph()
    {
        core::Ref<AnimationGraph> graph = core::MakeRef<AnimationGraph>(core::DefaultAllocator());
        // The order of these calls is part of the fixture: tests read the parameters back by
        // index, so speed is 0, count is 1, on is 2 and the trigger jump is 3. A new parameter
        // belongs at the end.
        graph->AddParameter(core::StringView("speed"), kParameterFloat);
        graph->AddParameter(core::StringView("count"), kParameterInt);
        graph->AddParameter(core::StringView("on"), kParameterBool);
        graph->AddParameter(core::StringView("jump"), kParameterTrigger);
        core::UniquePtr<AnimationGraphLayer> layer =
            core::MakeUnique<AnimationGraphLayer>(core::DefaultAllocator(), core::StringView("base"));
        // The cast does what std::move would do: it offers the layer's ownership to the graph, so
        // layer must not be used afterwards.
        graph->AddLayer(static_cast<core::UniquePtr<AnimationGraphLayer>&&>(layer));
        return graph;
    }

    // GoogleTest builds a new fixture for each test, so every test starts with its own scene,
    // facade, graph and services. SetUp wires them together; a test then creates entities, adds
    // components through Graph or Skeletal, and runs Step before it looks for a graph instance or
    // an animator.
    class AnimationFacade : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // SetUp runs before each test of one process, so registration has to succeed when it
            // is repeated. A failure here is fatal, and GoogleTest then skips the test body.
            ASSERT_TRUE(RegisterAnimationComponents());
            render::RenderModule::AddSceneSystems(&scene);
            CreateAnimationSceneSystems(&scene);
            scene.SetPlaying(true);
            // Both lambdas capture the fixture and hand out addresses of its members, so they hold
            // only while the fixture lives.
            services.resourceHook = [this] { return &resources; };
            context.SetServiceResolver([this](u64 id) -> void* {
                // Only the id of ScriptRunServices is answered; a request for another service gets
                // a null pointer.
                return id == core::TypeInfoOf<script::ScriptRunServices>()->id ? &services : nullptr;
            });
        }

        // A script-side entity pairs the scene's handle with the entity's handle inside that
        // scene. The stale scene test relies on the two being separate.
        scene::Entity Make(const char* name) { return scene::Entity{scene.Handle(), scene.CreateEntity(name)}; }

        // The skeleton and the graph are set as ready objects, so no resource has to be loaded.
        // The component's instance is read in the tests only after a Step.
        AnimationGraphComponent& Graph(scene::Entity e)
        {
            AnimationGraphComponent& c = scene.GetSystem<AnimationGraphStorage>()->Add(e.entity);
            c.skeleton.SetObject(skeleton);
            c.graph = resource::ResourceRef<AnimationGraph>(core::Guid(7, 7));
            c.graph.SetObject(graph);
            return c;
        }

        // The clip is left unset, so a test that needs a running animator must assign one before
        // it calls Step.
        SkeletalAnimationComponent& Skeletal(scene::Entity e)
        {
            SkeletalAnimationComponent& c = scene.GetSystem<SkeletalAnimationStorage>()->Add(e.entity);
            c.skeleton.SetObject(skeleton);
            return c;
        }

        // One short update, long enough for the systems to create instances and animators, and
        // short enough that a clip time stays far below the values the tests set by hand.
        void Step() { scene.Update(0.05f); }

    public:
        // Calls the record of that name taking as many arguments as given.
        template <class... A>
        core::Result<core::Variant> Call(const char* name, A... args)
        {
            // The number of arguments selects the overload: a call with an entity and a Guid finds
            // playOneShot/2, and one with six arguments finds playOneShot/6. To pass a wrong
            // number of arguments on purpose, use CallRecord.
            return CallRecord(name, sizeof...(A), args...);
        }

        // Calls the record of that name and parameter count with the arguments given.
        template <class... A>
        core::Result<core::Variant> CallRecord(const char* name, u32 paramCount, A... args)
        {
            // The extra empty Variant at the end keeps the array from having length 0 when there
            // are no arguments, which C++ does not allow. The span below is sized by sizeof...(A),
            // so the callee never sees the extra element.
            core::Variant values[] = {core::Variant(args)..., core::Variant()};
            const core::MethodInfo* method = MethodOf(core::TypeInfoOf<SceneAnimation>(), name, paramCount);
            // A misspelt name is reported as a test failure with its argument count and answered
            // with NotFound, so the null record is never dereferenced.
            if (method == nullptr)
            {
                ADD_FAILURE() << name << "/" << sizeof...(A) << " is not reflected";
                return core::ErrorCode::NotFound;
            }
            return method->Invoke(core::ObjectRef(&facade, core::TypeInfoOf<SceneAnimation>()),
                                  core::Span<core::Variant>(values, sizeof...(A)));
        }

    protected:
        scene::Scene scene{core::DefaultAllocator(), "facade"};
        // Initialised from the scene's handle, so it must be declared after scene.
        SceneAnimation facade{scene.Handle()};
        core::Ref<Skeleton> skeleton = animtest::MakeChain(2);
        core::Ref<AnimationGraph> graph = ParameterGraph();
        resource::ResourceManager resources{core::DefaultAllocator(), nullptr, nullptr};
        script::ScriptRunServices services;
        core::ServiceContext context;
        // Takes the address of context, so it is declared after it; members are destroyed in
        // reverse order, which ends this one first.
        core::ScopedCurrentContext current{&context};
    };
} // namespace

// Both the order and the parameter counts are compared, so inserting, removing or reordering a
// reflected method means editing the table in the same place.
TEST_F(AnimationFacade, SceneAnimationListsItsMethodsInOrderWithOverloadsByCount)
{
    const core::TypeInfo* type = core::TypeInfoOf<SceneAnimation>();
    struct Expected
    {
        const char* name;
        u32 params;
    };
    // Overloads stand next to each other, the shorter one first. The counts include the leading
    // entity: setClip/2 is entity and clip, setClip/3 adds the blend.
    const Expected expected[] = {{"play", 1},        {"stop", 1},
                                 {"pause", 1},       {"resume", 1},
                                 {"isPlaying", 1},   {"time", 1},
                                 {"setTime", 2},     {"setClip", 2},
                                 {"setClip", 3},     {"clipLength", 1},
                                 {"playOneShot", 2}, {"playOneShot", 6},
                                 {"stopOneShot", 1}, {"stopOneShot", 2},
                                 {"isPlayingOneShot", 1}, {"setFloat", 3},
                                 {"setInt", 3},      {"setBool", 3},
                                 {"setTrigger", 2},  {"setIkTarget", 2},
                                 {"ikReached", 1},   {"ikError", 1},
                                 {"rootMotionTranslation", 1},
                                 {"rootMotionYaw", 1}};
    // This has to be fatal: with more methods than table rows, the loop below would read past the
    // end of expected.
    ASSERT_EQ(type->methodCount, std::size(expected));
    for (u32 i = 0; i < type->methodCount; ++i)
    {
        EXPECT_STREQ(type->methods[i].name, expected[i].name) << i;
        EXPECT_EQ(type->methods[i].paramCount, expected[i].params) << expected[i].name;
        EXPECT_FALSE(type->methods[i].isStatic) << expected[i].name;
    }
    EXPECT_STREQ(type->nameSpace, "rtti::engine::animation");
    ASSERT_EQ(type->constructorCount, 1u);
    // The single constructor takes no arguments. One surplus value must make it fail, not be
    // ignored.
    core::Variant extra(1.0);
    EXPECT_FALSE(type->constructors[0].Invoke(core::Span<core::Variant>(&extra, 1)).HasValue());
    core::Result<core::Variant> made = type->constructors[0].Invoke(core::Span<core::Variant>());
    ASSERT_TRUE(made.HasValue());
    // A facade made by a script on its own holds the default handle, which belongs to no scene.
    EXPECT_EQ(made.Value().Get<SceneAnimation>().scene, scene::SceneHandle());
}

TEST_F(AnimationFacade, SceneCarriesOneReadOnlyAnimationPropertyAfterRepeatedRegistration)
{
    // SetUp has already registered everything once, so these calls are repeats. Registration that
    // simply appended would leave a second property or a second facade name, and the counts below
    // would be 2.
    ASSERT_TRUE(RegisterAnimationComponents());
    ASSERT_TRUE(RegisterSceneAnimation());
    const core::TypeInfo* sceneType = core::TypeInfoOf<script::Scene>();
    u32 named = 0;
    for (u32 i = 0; i < sceneType->propertyCount; ++i)
        named += std::strcmp(sceneType->properties[i].name, "animation") == 0 ? 1 : 0;
    // Counted over the whole list, since a lookup by name would stop at the first and hide a
    // duplicate.
    EXPECT_EQ(named, 1u);
    u32 facadeNames = 0;
    for (core::StringView name : script::FacadeNames())
        facadeNames += name == core::StringView("SceneAnimation") ? 1 : 0;
    EXPECT_EQ(facadeNames, 1u);

    const core::PropertyInfo* property = PropertyOf(sceneType, "animation");
    ASSERT_NE(property, nullptr);
    script::Scene scriptScene{scene.Handle()};
    core::Variant first;
    core::Variant second;
    // Read twice to show that the getter answers a facade of the same scene each time, and that
    // the first read changes nothing for the second.
    property->Get(first, core::ObjectRef(&scriptScene, sceneType));
    property->Get(second, core::ObjectRef(&scriptScene, sceneType));
    ASSERT_TRUE(first.Is<SceneAnimation>());
    EXPECT_EQ(first.Get<SceneAnimation>().scene, scene.Handle());
    EXPECT_EQ(second.Get<SceneAnimation>().scene, scene.Handle());
    // The value offered has the right type and even the right scene, so the refusal can only come
    // from the property being read-only.
    EXPECT_EQ(property->Set(core::ObjectRef(&scriptScene, sceneType), first), core::ErrorCode::NotSupported);
}

// Arguments are matched by exact type and exact count, with no numeric conversion: an int32 or a
// double is not accepted where a float is expected. Each case states the code, and the stored
// parameter at the end shows that refused calls had no effect.
TEST_F(AnimationFacade, CallsCheckTheirArgumentsExactly)
{
    scene::Entity walker = Make("walker");
    Graph(walker);
    struct Case
    {
        const char* what;
        core::ErrorCode code;
        // A plain function pointer: the lambdas in the table capture nothing, so they convert to
        // it and get the fixture and the entity as parameters.
        core::Result<core::Variant> (*call)(AnimationFacade&, scene::Entity);
    };
    // The walker has a graph but no skeletal animation, and setClip still answers Ok for it. The
    // codes speak of the arguments, not of whether a component was there to receive the call.
    const Case cases[] = {
        {"setFloat with a float", core::ErrorCode::Ok,
         [](AnimationFacade& f, scene::Entity e) { return f.Call("setFloat", e, core::WideString("speed"), 0.5f); }},
        {"setFloat with an int", core::ErrorCode::InvalidArgument,
         [](AnimationFacade& f, scene::Entity e) { return f.Call("setFloat", e, core::WideString("speed"), i32(2)); }},
        {"setFloat with a double", core::ErrorCode::InvalidArgument,
         [](AnimationFacade& f, scene::Entity e) { return f.Call("setFloat", e, core::WideString("speed"), 2.0); }},
        {"setInt with a float", core::ErrorCode::InvalidArgument,
         [](AnimationFacade& f, scene::Entity e) { return f.Call("setInt", e, core::WideString("count"), 2.0f); }},
        {"setTrigger with a name too many", core::ErrorCode::InvalidArgument,
         [](AnimationFacade& f, scene::Entity e) {
             // Three values go to the record that declares two. Call would look for a
             // setTrigger/3, which does not exist, so the record is named by its count here.
             return f.CallRecord("setTrigger", 2, e, core::WideString("on"), core::WideString("x"));
         }},
        {"play with a number", core::ErrorCode::InvalidArgument,
         [](AnimationFacade& f, scene::Entity) { return f.Call("play", 1.0f); }},
        {"setClip with two", core::ErrorCode::Ok,
         [](AnimationFacade& f, scene::Entity e) { return f.Call("setClip", e, core::Guid(1, 2)); }},
        {"setClip with three", core::ErrorCode::Ok,
         [](AnimationFacade& f, scene::Entity e) { return f.Call("setClip", e, core::Guid(1, 2), 0.5f); }},
        {"setClip's two-argument record given three", core::ErrorCode::InvalidArgument,
         [](AnimationFacade& f, scene::Entity e) { return f.CallRecord("setClip", 2, e, core::Guid(1, 2), 0.5f); }},
        {"setClip with a float for the id", core::ErrorCode::InvalidArgument,
         [](AnimationFacade& f, scene::Entity e) { return f.Call("setClip", e, 0.5f, 0.5f); }},
    };
    // The update comes first so that the graph instance exists when the setFloat cases run; the
    // value they leave behind is checked below.
    Step();
    for (const Case& c : cases)
    {
        core::Result<core::Variant> result = c.call(*this, walker);
        EXPECT_EQ(CodeOf(result), c.code) << c.what;
        if (result)
        {
            // Success without a result is an empty Variant, which a script backend can tell apart
            // from a returned value.
            EXPECT_TRUE(result.Value().IsEmpty()) << c.what << ": a method without a result answers nothing";
        }
    }
    AnimationGraphInstance* instance = scene.GetSystem<AnimationGraphStorage>()->Get(walker.entity)->instance.Get();
    ASSERT_NE(instance, nullptr);
    // Index 0 is speed. The first case stored 0.5; had the int 2 or the double 2.0 been converted
    // and stored by a later case, this would read 2.
    EXPECT_FLOAT_EQ(instance->GetFloat(0), 0.5f) << "only the float call stored";
}

// Walker has only a graph and statue only a skeletal component, so each call can be seen to reach
// the one kind of component it is meant for and to pass over the other without an error.
TEST_F(AnimationFacade, GraphParametersReachTheGraphOnlyAndOneShotsTakeTheScriptDefaults)
{
    scene::Entity walker = Make("walker");
    scene::Entity statue = Make("statue");
    Graph(walker);
    Skeletal(statue);
    Step();
    ASSERT_TRUE(Call("setFloat", walker, core::WideString("speed"), 0.75f));
    ASSERT_TRUE(Call("setInt", walker, core::WideString("count"), i32(3)));
    ASSERT_TRUE(Call("setBool", walker, core::WideString("on"), true));
    AnimationGraphInstance* instance = scene.GetSystem<AnimationGraphStorage>()->Get(walker.entity)->instance.Get();
    ASSERT_NE(instance, nullptr);
    EXPECT_FLOAT_EQ(instance->GetFloat(0), 0.75f);
    EXPECT_EQ(instance->GetInt(1), 3);
    EXPECT_TRUE(instance->GetBool(2));
    // A trigger is read through GetBool like a bool parameter. It is false here, before
    // setTrigger, which gives the check after the call its meaning.
    EXPECT_FALSE(instance->GetBool(3));
    ASSERT_TRUE(Call("setTrigger", walker, core::WideString("jump")));
    // No update runs between the call and this check, so the graph has had no chance to consume
    // the trigger.
    EXPECT_TRUE(instance->GetBool(3)) << "the trigger is fired until the graph consumes it";
    // A skeletal-only entity has no graph: nothing changes, and nothing fails.
    EXPECT_TRUE(Call("setFloat", statue, core::WideString("speed"), 0.25f));
    EXPECT_TRUE(Call("setTrigger", statue, core::WideString("jump")));
    // The statue call passed 0.25. The walker still has 0.75, so the value did not land in another
    // entity's graph either.
    EXPECT_FLOAT_EQ(instance->GetFloat(0), 0.75f);

    // Queries on an entity without the matching component succeed and answer a neutral value,
    // false or 0, so a script needs no check beforehand.
    core::Result<core::Variant> playing = Call("isPlaying", walker);
    ASSERT_TRUE(playing);
    EXPECT_FALSE(playing.Value().Get<bool>()) << "a graph-only entity has no skeletal animator";
    core::Result<core::Variant> time = Call("time", walker);
    ASSERT_TRUE(time);
    EXPECT_EQ(time.Value().Get<f32>(), 0.0f) << "nor a clip time";

    // The two-argument overload fills in the rest itself: speed 1, both blends 0.2 and no loops,
    // as checked below.
    ASSERT_TRUE(Call("playOneShot", walker, core::Guid(3, 4)));
    // A reference into the component, not a copy: the later playOneShot and stopOneShot calls are
    // observed through it. No update follows, so the request stays as the calls left it.
    const OneShotRequest& request = scene.GetSystem<AnimationGraphStorage>()->Get(walker.entity)->oneShot;
    EXPECT_TRUE(request.pending);
    EXPECT_EQ(request.clip.Id(), core::Guid(3, 4));
    EXPECT_FLOAT_EQ(request.speed, 1.0f);
    EXPECT_FLOAT_EQ(request.blendIn, 0.2f);
    EXPECT_FLOAT_EQ(request.blendOut, 0.2f);
    EXPECT_EQ(request.loops, 0);
    core::Result<core::Variant> oneShot = Call("isPlayingOneShot", walker);
    ASSERT_TRUE(oneShot);
    // A request that is still pending already counts as playing, so a script that asks right after
    // playOneShot gets true.
    EXPECT_TRUE(oneShot.Value().Get<bool>());
    // The second request replaces the pending one. Its blend-in of -1 is stored as 0, while 0.5
    // for the blend-out and the 2 loops are kept as given.
    ASSERT_TRUE(Call("playOneShot", walker, core::Guid(3, 5), 2.0f, -1.0f, 0.5f, i32(2)));
    EXPECT_FLOAT_EQ(request.speed, 2.0f);
    EXPECT_FLOAT_EQ(request.blendIn, 0.0f);
    EXPECT_FLOAT_EQ(request.blendOut, 0.5f);
    EXPECT_EQ(request.loops, 2);
    ASSERT_TRUE(Call("stopOneShot", walker));
    EXPECT_FALSE(request.pending);

    // The walker's entity still names the live scene. That the write of 0 is lost shows that the
    // facade's own scene decides, not the one in the entity.
    SceneAnimation gone;
    gone.SetFloat(walker, core::WideString("speed"), 0.0f);
    EXPECT_FLOAT_EQ(instance->GetFloat(0), 0.75f) << "a facade of no scene reaches nothing";
}

TEST_F(AnimationFacade, SkeletalCallsDriveTheAnimator)
{
    scene::Entity statue = Make("statue");
    SkeletalAnimationComponent& c = Skeletal(statue);
    c.clip = resource::ResourceRef<AnimationClip>(core::Guid(9, 9));
    c.clip.SetObject(animtest::MakeSlide(2.0f, 1.0f, true));
    // Skeleton and clip are both in place before this update, after which the animator exists. The
    // calls below act on it directly, with no further update, so the times can be compared without
    // any advance in between.
    Step();
    ASSERT_TRUE(c.animator);
    EXPECT_TRUE(facade.IsPlaying(statue));
    facade.SetTime(statue, 0.5f);
    EXPECT_FLOAT_EQ(facade.Time(statue), 0.5f);
    facade.Pause(statue);
    EXPECT_FALSE(facade.IsPlaying(statue));
    facade.Resume(statue);
    EXPECT_TRUE(facade.IsPlaying(statue));
    facade.Stop(statue);
    EXPECT_FALSE(facade.IsPlaying(statue));
    // After stop, a pause followed by a resume must not become a way to start playback; only play
    // does that.
    facade.Pause(statue);
    facade.Resume(statue);
    EXPECT_FALSE(facade.IsPlaying(statue)) << "a stopped animator neither pauses nor resumes";
    facade.Play(statue);
    EXPECT_TRUE(facade.IsPlaying(statue));
    EXPECT_FLOAT_EQ(facade.Time(statue), 0.0f) << "play rewinds";
    ASSERT_TRUE(Call("setClip", statue, core::Guid(5, 6), -1.0f));
    // setClip puts the new id into the component's clip reference, and the blend waits in
    // pendingBlend. Both are read here before any update acts on them.
    EXPECT_EQ(c.clip.Id(), core::Guid(5, 6));
    EXPECT_FLOAT_EQ(c.pendingBlend, 0.0f) << "a negative blend stores 0";
    core::Result<core::Variant> length = Call("clipLength", core::Guid());
    ASSERT_TRUE(length);
    EXPECT_FLOAT_EQ(length.Value().Get<f32>(), 0.0f);
}

// A facade a script kept after its scene was unloaded serves no scene, not even the one that took
// its table slot and whose entities carry the same handles.
TEST_F(AnimationFacade, AFacadeOutlivingItsSceneReachesNoLaterScene)
{
    // Both scenes are built by the same steps, so that the entity handles of the second repeat
    // those of the first. The unique_ptr lets the test end the first scene at a chosen moment.
    auto makeScene = [] {
        auto made = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
        render::RenderModule::AddSceneSystems(made.get());
        CreateAnimationSceneSystems(made.get());
        made->SetPlaying(true);
        return made;
    };
    std::unique_ptr<scene::Scene> first = makeScene();
    const scene::SceneHandle firstHandle = first->Handle();
    const scene::EntityHandle firstStatue = first->CreateEntity("statue");
    // The facade is fetched through the property and kept in a Variant, the way a script would
    // hold on to it.
    core::Variant kept;
    script::Scene scriptScene{firstHandle};
    PropertyOf(core::TypeInfoOf<script::Scene>(), "animation")
        ->Get(kept, core::ObjectRef(&scriptScene, core::TypeInfoOf<script::Scene>()));
    const SceneAnimation stale = kept.Get<SceneAnimation>();
    // The first scene must be gone before the second is made, otherwise its slot would not be free
    // to be taken again.
    first.reset();

    std::unique_ptr<scene::Scene> second = makeScene();
    // These two assertions guard the point of the test. With another index or another entity
    // handle the stale facade would miss the new scene anyway, and nothing would be proved about
    // reuse.
    ASSERT_EQ(second->Handle().index, firstHandle.index) << "the later scene takes the freed slot";
    const scene::Entity statue{second->Handle(), second->CreateEntity("statue")};
    ASSERT_EQ(statue.entity, firstStatue) << "and hands out the same entity handle";
    SkeletalAnimationComponent& c = second->GetSystem<SkeletalAnimationStorage>()->Add(statue.entity);
    c.skeleton.SetObject(skeleton);
    c.clip = resource::ResourceRef<AnimationClip>(core::Guid(9, 9));
    c.clip.SetObject(animtest::MakeSlide(2.0f, 1.0f, true));
    second->Update(0.05f);
    ASSERT_TRUE(c.animator);
    const SceneAnimation live{second->Handle()};
    // Playback is confirmed through a current facade first, so the false answer from the stale one
    // below cannot come from an idle animator.
    ASSERT_TRUE(live.IsPlaying(statue));

    // Old scene handle, new entity handle: facade and entity agree on their scene, so the calls
    // are not refused because the two differ.
    const scene::Entity sameHandles{firstHandle, statue.entity};
    stale.Stop(sameHandles);
    stale.SetTime(sameHandles, 1.5f);
    EXPECT_FALSE(stale.IsPlaying(sameHandles));
    EXPECT_TRUE(live.IsPlaying(statue)) << "the stale facade stopped nothing";
    // Only one update of 0.05 has run, so the time is well below 1. Had SetTime reached this
    // scene, it would read 1.5.
    EXPECT_LT(live.Time(statue), 1.0f) << "and set no time";
}

// One conversion rule for all enum setters: the enum itself, integers and finite doubles within
// int64 are taken, the rest is refused. A refused value leaves the field as it was.
TEST_F(AnimationFacade, EnumPropertiesFollowTheOneEnumRule)
{
    struct Case
    {
        const char* what;
        core::Variant value;
        core::ErrorCode code;
        u8 stored;
    };
    // Integers are cut to the low byte and not range-checked: 258 is 0x102 and stores 2, 259
    // stores 3. The double 2.9 truncates to 2, while 1e19 exceeds the int64 maximum of about
    // 9.2e18. Refused rows list 1, the value the field is set to before each call.
    const Case cases[] = {
        {"the enum", core::Variant(RootMotionMode::Character), core::ErrorCode::Ok, 2},
        {"an int64 keeps its low byte", core::Variant(i64(258)), core::ErrorCode::Ok, 2},
        {"an int32 keeps its low byte", core::Variant(i32(259)), core::ErrorCode::Ok, 3},
        {"a u8", core::Variant(u8(1)), core::ErrorCode::Ok, 1},
        {"a double truncates", core::Variant(2.9), core::ErrorCode::Ok, 2},
        {"NaN", core::Variant(std::nan("")), core::ErrorCode::InvalidArgument, 1},
        {"infinity", core::Variant(std::numeric_limits<f64>::infinity()), core::ErrorCode::InvalidArgument, 1},
        {"beyond int64", core::Variant(1e19), core::ErrorCode::InvalidArgument, 1},
        {"a float", core::Variant(2.0f), core::ErrorCode::InvalidArgument, 1},
        {"a string", core::Variant(core::WideString("2")), core::ErrorCode::InvalidArgument, 1},
    };
    // The two types are told apart below by comparing with types[0], so the skeletal type has to
    // stay first.
    const core::TypeInfo* types[] = {core::TypeInfoOf<SkeletalAnimationComponent>(),
                                     core::TypeInfoOf<AnimationGraphComponent>()};
    for (const core::TypeInfo* type : types)
    {
        const core::PropertyInfo* property = PropertyOf(type, "rootMotion");
        ASSERT_NE(property, nullptr) << type->name;
        for (const Case& c : cases)
        {
            SkeletalAnimationComponent skeletal;
            AnimationGraphComponent graphRecord;
            // The setter works on an untyped address, so object and field must be chosen by the
            // same test; otherwise one component would be written and the other one checked.
            void* object = type == types[0] ? static_cast<void*>(&skeletal) : static_cast<void*>(&graphRecord);
            RootMotionMode& field = type == types[0] ? skeletal.rootMotion : graphRecord.rootMotion;
            // Set again for each case, because a refused value is recognised by the field still
            // holding this 1.
            field = RootMotionMode::Entity;
            EXPECT_EQ(property->Set(core::ObjectRef(object, type), c.value), c.code) << type->name << ": " << c.what;
            EXPECT_EQ(static_cast<u8>(field), c.stored) << type->name << ": " << c.what;
        }
    }
    // The loop mode and the aim's limit behaviour take the same rule (their values: 2, 3, 1, 2).
    auto check = [&cases](const core::TypeInfo* type, const char* name, void* object, const u8& field) {
        const core::PropertyInfo* property = PropertyOf(type, name);
        ASSERT_NE(property, nullptr) << name;
        for (const Case& c : cases)
        {
            // These fields have enum types of their own, so the row that holds a RootMotionMode
            // does not apply to them. The numeric and refused rows do.
            if (c.value.Is<RootMotionMode>())
                continue;
            // The field is passed as a const reference but belongs to a non-const local component,
            // so writing through the cast is allowed.
            const_cast<u8&>(field) = 1;
            EXPECT_EQ(property->Set(core::ObjectRef(object, type), c.value), c.code) << name << ": " << c.what;
            EXPECT_EQ(field, c.stored) << name << ": " << c.what;
        }
    };
    PropertyAnimatorComponent animator;
    check(core::TypeInfoOf<PropertyAnimatorComponent>(), "loopMode", &animator,
          reinterpret_cast<const u8&>(animator.loopMode));
    AimIkComponent aim;
    check(core::TypeInfoOf<AimIkComponent>(), "beyondLimits", &aim, reinterpret_cast<const u8&>(aim.beyondLimits));

    // A float setter refuses a double.
    SkeletalAnimationComponent skeletal;
    const core::PropertyInfo* speed = PropertyOf(core::TypeInfoOf<SkeletalAnimationComponent>(), "speed");
    ASSERT_NE(speed, nullptr);
    // Unlike the enum setters, which truncate a double, a float setter takes only a float. The
    // speed keeps its default of 1.
    EXPECT_EQ(speed->Set(core::ObjectRef(&skeletal, core::TypeInfoOf<SkeletalAnimationComponent>()), core::Variant(2.0)),
              core::ErrorCode::InvalidArgument);
    EXPECT_FLOAT_EQ(skeletal.speed, 1.0f);
}

TEST_F(AnimationFacade, PropertyAnimatorMethodsRefuseAStaleComponent)
{
    scene::Entity door = Make("door");
    const core::TypeInfo* type = core::TypeInfoOf<PropertyAnimatorComponent>();
    core::Variant entity(door);
    // addTo is static, so it is invoked with an empty ObjectRef and gets the entity as its one
    // argument.
    core::Result<core::Variant> added = MethodOf(type, "addTo", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&entity, 1));
    ASSERT_TRUE(added);
    core::Variant component = added.Value();
    ASSERT_FALSE(component.AsObjectRef().IsNull()) << "addTo answers the component";
    // Adding twice must not make a second component or replace the first; both answers lead to the
    // same object.
    core::Result<core::Variant> again = MethodOf(type, "addTo", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&entity, 1));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.Value().AsObjectRef().object, component.AsObjectRef().object) << "the same one";

    // pause then resume keeps the time; stop then resume starts from 0.
    PropertyAnimatorComponent& record = *scene.GetSystem<PropertyAnimatorStorage>()->Get(door.entity);
    // Written straight into the record, so that the methods below are the only thing that could
    // change it.
    record.time = 0.4f;
    ASSERT_TRUE(MethodOf(type, "pause", 0)->Invoke(component.AsObjectRef(), core::Span<core::Variant>()));
    ASSERT_TRUE(MethodOf(type, "resume", 0)->Invoke(component.AsObjectRef(), core::Span<core::Variant>()));
    EXPECT_TRUE(record.playing);
    EXPECT_FLOAT_EQ(record.time, 0.4f);
    // Stop followed by resume ends at 0, where pause followed by resume kept 0.4. That difference
    // is what separates stop from pause.
    ASSERT_TRUE(MethodOf(type, "stop", 0)->Invoke(component.AsObjectRef(), core::Span<core::Variant>()));
    ASSERT_TRUE(MethodOf(type, "resume", 0)->Invoke(component.AsObjectRef(), core::Span<core::Variant>()));
    EXPECT_FLOAT_EQ(record.time, 0.0f);
    // The literal has no f suffix and makes the Variant hold a double, which setTime refuses
    // although the number itself would fit.
    core::Variant seconds(1.5);
    EXPECT_EQ(CodeOf(MethodOf(type, "setTime", 1)->Invoke(component.AsObjectRef(), core::Span<core::Variant>(&seconds, 1))),
              core::ErrorCode::InvalidArgument)
        << "a double is not a float";

    ASSERT_TRUE(MethodOf(type, "removeFrom", 1)->Invoke(core::ObjectRef(), core::Span<core::Variant>(&entity, 1)));
    // The test looks at the component only after an update, and a step of 0 supplies one without
    // moving time on. The reference record belongs to the removed component and must not be used
    // from here on.
    scene.Update(0.0f);
    ASSERT_TRUE(component.AsObjectRef().IsNull()) << "the value designates nothing any more";
    // The component resolves to a null reference now. Every instance method has to notice that and
    // answer InvalidArgument before it touches a component.
    for (const char* name : {"play", "stop", "pause", "resume", "isPlaying", "time"})
    {
        EXPECT_EQ(CodeOf(MethodOf(type, name, 0)->Invoke(component.AsObjectRef(), core::Span<core::Variant>())),
                  core::ErrorCode::InvalidArgument)
            << name;
    }
}

// The three static component methods of every animation component type, called the way a script
// backend calls them: through the type record, with the entity boxed in a Variant.
TEST_F(AnimationFacade, EveryComponentTypeFindsAddsAndRemovesThroughTheScene)
{
    const core::TypeInfo* types[] = {
        core::TypeInfoOf<AimIkComponent>(),           core::TypeInfoOf<AnimationGraphComponent>(),
        core::TypeInfoOf<BoneAttachmentComponent>(),  core::TypeInfoOf<FootIkComponent>(),
        core::TypeInfoOf<InstancedSkinningComponent>(), core::TypeInfoOf<PropertyAnimatorComponent>(),
        core::TypeInfoOf<SkeletalAnimationComponent>(), core::TypeInfoOf<TwoBoneIkComponent>(),
    };
    // Gets none of the animation systems, so a lookup of a component storage in it finds nothing.
    // It serves the checks with elsewhere below.
    scene::Scene bare{core::DefaultAllocator(), "no animation storages"};
    for (const core::TypeInfo* type : types)
    {
        SCOPED_TRACE(type->name);
        EXPECT_TRUE(type->isComponent);
        // The order here must match the enum below, whose values index this array.
        const core::MethodInfo* methods[] = {MethodOf(type, "of", 1), MethodOf(type, "addTo", 1),
                                             MethodOf(type, "removeFrom", 1)};
        for (const core::MethodInfo* method : methods)
        {
            ASSERT_NE(method, nullptr);
            EXPECT_TRUE(method->isStatic) << method->name;
        }
        EXPECT_EQ(methods[0]->resultType(), type);
        EXPECT_EQ(methods[1]->resultType(), type);
        EXPECT_EQ(methods[2]->resultType(), core::TypeInfoOf<bool>());
        // The entity is boxed in a local Variant that lives through the call, and the empty
        // ObjectRef marks the call as static.
        auto call = [&methods](u32 which, scene::Entity entity) {
            core::Variant argument(entity);
            return methods[which]->Invoke(core::ObjectRef(), core::Span<core::Variant>(&argument, 1));
        };
        // Unscoped on purpose: kOf, kAddTo and kRemoveFrom become 0, 1 and 2 and pass as the u32
        // index without a cast.
        enum : u32
        {
            kOf,
            kAddTo,
            kRemoveFrom
        };
        // The storage is reached without knowing the component's C++ type, which lets one loop
        // body serve all the types in the list.
        scene::ComponentStorage<void>* storage = scene.FindStorage(type);
        ASSERT_NE(storage, nullptr);
        scene::Entity first = Make("first");
        scene::Entity second = Make("second");

        // Finding nothing is a successful call with an empty value. An error code is kept for
        // wrong arguments.
        core::Result<core::Variant> none = call(kOf, first);
        ASSERT_TRUE(none) << "no component is no error";
        EXPECT_TRUE(none.Value().IsEmpty());
        EXPECT_FALSE(call(kRemoveFrom, first).Value().Get<bool>()) << "nothing to remove";

        core::Variant added = call(kAddTo, first).Value();
        ASSERT_FALSE(added.AsObjectRef().IsNull());
        EXPECT_EQ(added.Type(), type);
        // The Variant refers to the component inside the storage, not to a copy, so a script's
        // edits reach the scene.
        EXPECT_EQ(added.AsObjectRef().object, storage->GetComponent(first.entity).object);
        core::Variant again = call(kAddTo, first).Value();
        EXPECT_EQ(again.AsObjectRef().object, added.AsObjectRef().object) << "a second addTo finds the first";
        EXPECT_EQ(storage->Count(), 1u);

        // The value finds its component again after the storage changed around it.
        core::Variant found = call(kOf, first).Value();
        ASSERT_FALSE(call(kAddTo, second).Value().AsObjectRef().IsNull());
        // Compared with the address the storage reports now, not with the pointer seen earlier:
        // adding or removing a neighbour may move components, and the value must follow.
        EXPECT_EQ(found.AsObjectRef().object, storage->GetComponent(first.entity).object);
        EXPECT_TRUE(call(kRemoveFrom, second).Value().Get<bool>());
        scene.Update(0.0f);
        EXPECT_TRUE(call(kOf, second).Value().IsEmpty()) << "removed";
        EXPECT_EQ(found.AsObjectRef().object, storage->GetComponent(first.entity).object);
        EXPECT_TRUE(call(kRemoveFrom, first).Value().Get<bool>());
        scene.Update(0.0f);
        // The same value that followed its component through the changes turns null once the
        // component is removed, so a script that kept it gets no leftover address.
        EXPECT_TRUE(found.AsObjectRef().IsNull()) << "the value designates nothing once the component is gone";

        // A destroyed entity gains nothing.
        scene::Entity gone = Make("gone");
        scene.DestroyEntity(gone.entity);
        scene.Update(0.0f);
        // The handle still exists as a value after the entity is destroyed. addTo answers empty
        // for it, and the count below confirms that no component was left in the storage.
        EXPECT_TRUE(call(kAddTo, gone).Value().IsEmpty());
        EXPECT_FALSE(call(kRemoveFrom, gone).Value().Get<bool>());
        EXPECT_EQ(storage->Count(), 0u);

        // A scene without the storage: nothing added, nothing to remove.
        scene::Entity elsewhere{bare.Handle(), bare.CreateEntity("elsewhere")};
        // The entity itself is alive here; only the storage is missing. The answers are the same
        // as for a component that was not found, with no error.
        EXPECT_TRUE(call(kAddTo, elsewhere).Value().IsEmpty());
        EXPECT_TRUE(call(kOf, elsewhere).Value().IsEmpty());
        EXPECT_FALSE(call(kRemoveFrom, elsewhere).Value().Get<bool>());

        // Arguments are checked exactly, before the scene is touched.
        core::Variant two[] = {core::Variant(first), core::Variant(first)};
        core::Variant number(1.0);
        for (const core::MethodInfo* method : methods)
        {
            EXPECT_EQ(CodeOf(method->Invoke(core::ObjectRef(), core::Span<core::Variant>())),
                      core::ErrorCode::InvalidArgument)
                << method->name << " with nothing";
            EXPECT_EQ(CodeOf(method->Invoke(core::ObjectRef(), core::Span<core::Variant>(two, 2))),
                      core::ErrorCode::InvalidArgument)
                << method->name << " with two";
            EXPECT_EQ(CodeOf(method->Invoke(core::ObjectRef(), core::Span<core::Variant>(&number, 1))),
                      core::ErrorCode::InvalidArgument)
                << method->name << " with a number";
        }
        // Had addTo used the first of its two arguments before checking the count, first would
        // have a component again and this would be 1.
        EXPECT_EQ(storage->Count(), 0u);
    }
}

TEST_F(AnimationFacade, AimBoneArraysRefuseIndicesPastTheEnd)
{
    const core::TypeInfo* type = core::TypeInfoOf<core::Array<AimIkBone>>();
    ASSERT_NE(type->elements, nullptr);
    // The table of element operations works on an untyped array reference. Editors and scripts can
    // use it without knowing the element type.
    const core::ElementAccess& access = *type->elements;
    core::Array<AimIkBone> bones;
    for (const char* name : {"a", "b", "c"})
        bones.EmplaceBack().bone = core::WideString(name);
    core::ObjectRef list(&bones, type);
    // A move takes the element out and puts it in at the target, and those between close up: abc
    // with 0 to 2 becomes bca. A swap would give cba.
    ASSERT_EQ(access.Move(list, 0, 2), core::ErrorCode::Ok);
    std::string order;
    for (const AimIkBone& bone : bones)
        order += std::string(bone.bone.View().Data(), bone.bone.View().Size());
    EXPECT_EQ(order, "bca");
    AimIkBone extra;
    // With 3 elements, index 3 is the first one past the end. Set, RemoveAt and Move report it
    // with InvalidArgument, while Get and ElementAt have no code to return and answer with an
    // empty value or a null reference.
    EXPECT_EQ(access.Set(list, 3, core::Variant(extra)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(access.RemoveAt(list, 3), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(access.Move(list, 3, 0), core::ErrorCode::InvalidArgument);
    core::Variant past;
    access.Get(past, list, 3);
    EXPECT_TRUE(past.IsEmpty());
    core::ObjectRef element;
    access.ElementAt(element, list, 3);
    EXPECT_TRUE(element.IsNull());
    EXPECT_EQ(bones.Size(), 3u);
}

TEST_F(AnimationFacade, MeshEntityArraysAreEditedInPlaceAndRefuseIndicesPastTheEnd)
{
    for (const core::TypeInfo* component :
         {core::TypeInfoOf<SkeletalAnimationComponent>(), core::TypeInfoOf<AnimationGraphComponent>()})
    {
        const core::PropertyInfo* meshEntities = nullptr;
        for (u32 i = 0; i < component->propertyCount; ++i)
            meshEntities = std::strcmp(component->properties[i].name, "meshEntities") == 0 ? &component->properties[i] : meshEntities;
        ASSERT_NE(meshEntities, nullptr) << component->name;
        const core::TypeInfo* type = meshEntities->type;
        // Both components must expose the very same array type, so one set of element operations
        // serves them both.
        ASSERT_EQ(type, core::TypeInfoOf<core::Array<scene::EntityRef>>()) << component->name;
        ASSERT_NE(type->elements, nullptr);
        const core::ElementAccess& access = *type->elements;
        // The operations are function pointers, so each is checked before it is called; a null one
        // would crash the test instead of failing it.
        ASSERT_NE(access.Move, nullptr);
        ASSERT_NE(access.Set, nullptr);
        ASSERT_NE(access.RemoveAt, nullptr);
        core::Array<scene::EntityRef> refs;
        for (u64 i = 1; i <= 3; ++i)
            refs.PushBack(scene::EntityRef{core::Guid(i, 0)});
        core::ObjectRef list(&refs, type);
        ASSERT_EQ(access.Move(list, 0, 2), core::ErrorCode::Ok);
        // The ids serve as labels: 1, 2, 3 with the first moved to the end reads 2, 3, 1.
        EXPECT_EQ(refs[0].id, core::Guid(2, 0));
        EXPECT_EQ(refs[1].id, core::Guid(3, 0));
        EXPECT_EQ(refs[2].id, core::Guid(1, 0));
        EXPECT_EQ(access.Set(list, 3, core::Variant(scene::EntityRef{})), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(access.RemoveAt(list, 3), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(access.Move(list, 3, 0), core::ErrorCode::InvalidArgument);
        // It starts with a value in it, so the check below proves that Get clears its output for a
        // bad index and does not merely leave it alone. The element reference further down is
        // prepared in the same way.
        core::Variant past(scene::EntityRef{});
        access.Get(past, list, 3);
        EXPECT_TRUE(past.IsEmpty());
        core::ObjectRef element(&refs[0], core::TypeInfoOf<scene::EntityRef>());
        access.ElementAt(element, list, 3);
        EXPECT_TRUE(element.IsNull());
        EXPECT_EQ(refs.Size(), 3u);
    }
}

TEST_F(AnimationFacade, ElementArraysInsertDefaultsMoveBothWaysAndRefuseOtherTypes)
{
    // Moves from the front to the back and back again keep the elements between in order.
    struct MoveCase
    {
        u64 from;
        u64 to;
        const char* order;
    };
    // Each case starts from a fresh abc. Moving 2 to 0 puts c in front and shifts a and b back,
    // giving cab; moving 1 to 1 is accepted and changes nothing.
    const MoveCase moves[] = {{0, 2, "bca"}, {2, 0, "cab"}, {1, 1, "abc"}};
    const core::TypeInfo* bonesType = core::TypeInfoOf<core::Array<AimIkBone>>();
    ASSERT_NE(bonesType->elements, nullptr);
    const core::ElementAccess& bones = *bonesType->elements;
    for (const MoveCase& m : moves)
    {
        core::Array<AimIkBone> list;
        for (const char* name : {"a", "b", "c"})
            list.EmplaceBack().bone = core::WideString(name);
        ASSERT_EQ(bones.Move(core::ObjectRef(&list, bonesType), m.from, m.to), core::ErrorCode::Ok);
        std::string order;
        for (const AimIkBone& bone : list)
            order += std::string(bone.bone.View().Data(), bone.bone.View().Size());
        EXPECT_EQ(order, m.order) << m.from << " to " << m.to;
    }

    // Insert makes default elements, and nothing past the end.
    core::Array<AimIkBone> empty;
    core::ObjectRef emptyRef(&empty, bonesType);
    // In an empty array even index 0 is past the end.
    EXPECT_EQ(bones.RemoveAt(emptyRef, 0), core::ErrorCode::InvalidArgument);
    ASSERT_NE(bones.InsertDefault, nullptr);
    core::ObjectRef made;
    // An index equal to the size is allowed for an insert and appends, which is the only way into
    // an empty array. The new element comes back through made, so the caller can fill it in.
    bones.InsertDefault(made, emptyRef, 0);
    ASSERT_FALSE(made.IsNull());
    ASSERT_EQ(empty.Size(), 1u);
    EXPECT_TRUE(empty[0].bone.IsEmpty());
    // The inserted element has the defaults of its type, here a share of 1, and is not just zeroed
    // memory.
    EXPECT_EQ(empty[0].share, 1.0f);
    core::ObjectRef past;
    // The array holds one element now, so 0 and 1 are valid places and 2 is not: the reference
    // stays null and the size does not change.
    bones.InsertDefault(past, emptyRef, 2);
    EXPECT_TRUE(past.IsNull());
    EXPECT_EQ(empty.Size(), 1u);

    const core::TypeInfo* legsType = core::TypeInfoOf<core::Array<FootIkLegBones>>();
    ASSERT_NE(legsType->elements, nullptr);
    core::Array<FootIkLegBones> legs;
    core::ObjectRef leg;
    // The same insert on another element type, to show that its own defaults apply: no bone names
    // and a zero x in the hinge axis.
    legsType->elements->InsertDefault(leg, core::ObjectRef(&legs, legsType), 0);
    ASSERT_EQ(legs.Size(), 1u);
    EXPECT_TRUE(legs[0].startBone.IsEmpty() && legs[0].midBone.IsEmpty() && legs[0].endBone.IsEmpty());
    EXPECT_EQ(legs[0].hingeAxis.x, 0.0f);

    // An entity reference element takes an entity reference, not a bare Guid.
    const core::TypeInfo* refsType = core::TypeInfoOf<core::Array<scene::EntityRef>>();
    core::Array<scene::EntityRef> refs;
    refs.PushBack(scene::EntityRef{core::Guid(1, 0)});
    // An EntityRef wraps a Guid, but the two are different types to the setter. The bare Guid is
    // refused and the element keeps its id; the same id inside an EntityRef is accepted below.
    EXPECT_EQ(refsType->elements->Set(core::ObjectRef(&refs, refsType), 0, core::Variant(core::Guid(2, 0))),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(refs[0].id, core::Guid(1, 0));
    EXPECT_EQ(refsType->elements->Set(core::ObjectRef(&refs, refsType), 0, core::Variant(scene::EntityRef{core::Guid(2, 0)})),
              core::ErrorCode::Ok);
    EXPECT_EQ(refs[0].id, core::Guid(2, 0));
}
