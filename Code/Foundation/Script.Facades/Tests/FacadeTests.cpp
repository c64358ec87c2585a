// The facades called through their reflection records as a script would: the facade registry,
// Entity transforms, the neutral answers outside a run and the run's random numbers.

#include "ResourceTestSupport.h"
#include "TestSupport.h"

#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptRunServices.h"

#include "Core/Runtime/ServiceContext.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    using resourcetest::LogCapture;

    // Scans the record's methods in order and returns the first whose name and parameter count
    // both match. The count is part of the key because overloads share a name: createEntity is
    // called with no argument and with one. A miss records a test failure and returns null, so the
    // caller must check before invoking.
    const core::MethodInfo* FindMethod(const core::TypeInfo* type, const char* name, u32 paramCount)
    {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0 && type->methods[i].paramCount == paramCount)
                return &type->methods[i];
        }
        ADD_FAILURE() << name;
        return nullptr;
    }

    // Calls the member through its record, as a backend does.
    template <class Self, class... A>
    core::Result<core::Variant> Call(Self* self, const char* name, A... args)
    {
        // Registration comes before the lookup so that the member records exist whichever test
        // runs first. Repeating it on each call is harmless.
        script::RegisterScriptFacadeTypes();
        const core::TypeInfo* type = core::TypeInfoOf<Self>();
        // The extra empty Variant keeps the array from having length zero when the call has no
        // arguments, which C++ does not allow. The span passed to Invoke is cut to sizeof...(A),
        // so the member does not see it.
        core::Variant list[] = {core::Variant(args)..., core::Variant()};
        // Argument types are not converted here: a double stays a double in its Variant, which
        // lets a test pass the wrong type on purpose.
        const core::MethodInfo* method = FindMethod(type, name, sizeof...(A));
        if (method == nullptr)
            return core::ErrorCode::NotFound;
        return method->Invoke(core::ObjectRef(self, type), core::Span<core::Variant>(list, sizeof...(A)));
    }

    // A static member has no object, so the null pointer serves just to select Facade's type
    // record. The ObjectRef that reaches Invoke then carries a null object with a valid type.
    template <class Facade, class... A>
    core::Result<core::Variant> CallStatic(const char* name, A... args)
    {
        return Call<Facade>(static_cast<Facade*>(nullptr), name, args...);
    }

    // A services record made current as a run's context does during a script call.
    struct RunScope
    {
        // Members are built in declaration order and destroyed in reverse: the context stops being
        // current first, then its reference is dropped, and services goes last. Reordering them
        // could leave the resolver pointing at a destroyed record.
        RunScope() : context(core::MakeRef<core::ServiceContext>(core::DefaultAllocator())), scope(context.Get())
        {
            // The resolver captures this, so a RunScope must stay where it was built. It answers
            // for ScriptRunServices alone and gives null for other service ids.
            context->SetServiceResolver([this](u64 typeId) -> void* {
                return typeId == core::TypeInfoOf<script::ScriptRunServices>()->id ? &services : nullptr;
            });
        }
        script::ScriptRunServices services;
        core::Ref<core::ServiceContext> context;
        core::ScopedCurrentContext scope;
    };

    // Copies the views into strings, using their explicit size, so that a test can compare the
    // complete list, order included, in one check.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (core::StringView name : script::FacadeNames())
            names.push_back(std::string(name.Data(), name.Size()));
        return names;
    }
} // namespace

// The registry outlives a single test, and the checks below compare its full contents. A name or
// type registered earlier in the same process would therefore make this test fail.
TEST(FacadeRegistry, ReservedNamesAreRefusedDuplicatesKeptOnce)
{
    LogCapture log;
    script::RegisterFacadeName("ScenePhysics");
    script::RegisterFacadeName("Game");
    script::RegisterFacadeName("Level");
    // The reserved check is case-sensitive: "Game" is refused while "game" is an ordinary name.
    script::RegisterFacadeName("game");
    script::RegisterFacadeName("ScenePhysics");
    // Five registrations leave two names: two were refused and the second "ScenePhysics" was
    // dropped, keeping its first position.
    EXPECT_EQ(Names(), (std::vector<std::string>{"ScenePhysics", "game"}));
    EXPECT_EQ(log.Count("Error Script: facade name 'Game' is reserved for a user contract class - registration refused"), 1);
    EXPECT_EQ(log.Count("Error Script: facade name 'Level' is reserved for a user contract class - registration refused"), 1);

    // A null type is ignored and a repeated one is kept once, so three calls leave one entry. f32
    // serves here because the list accepts a type that is no facade at all.
    script::RegisterFacadeType(nullptr);
    script::RegisterFacadeType(core::TypeInfoOf<f32>());
    script::RegisterFacadeType(core::TypeInfoOf<f32>());
    ASSERT_EQ(script::FacadeTypes().Size(), 1u);
    EXPECT_EQ(script::FacadeTypes()[0], core::TypeInfoOf<f32>());
}

TEST(FacadeRegistry, BuiltInTypesRegisterOnceInOrder)
{
    script::RegisterScriptFacadeTypes();
    script::RegisterScriptFacadeTypes();
    const char* expected[] = {"Entity", "Log", "Time", "Random", "Scene", "SceneEvents", "ScenePrefabs"};
    for (const char* name : expected)
    {
        // The lookup goes through the global type registry by namespace and name, which shows that
        // registration published the records there.
        const core::TypeInfo* type = core::TypeRegistry::Get().Find("rtti::script", name);
        ASSERT_NE(type, nullptr) << name;
    }
    // These sizes are pinned: a field added to either value type that changes its size fails here.
    EXPECT_EQ(core::TypeInfoOf<script::Entity>()->size, 16u);
    EXPECT_EQ(core::TypeInfoOf<script::Scene>()->size, 8u);
    // The built-in facades are not listed as facade types of other modules.
    for (const core::TypeInfo* listed : script::FacadeTypes())
        EXPECT_NE(listed, core::TypeInfoOf<script::Entity>());
}

namespace
{
    struct ScenePhysicsStandIn
    {
        scene::SceneHandle handle;
    };
    // Two getters with the same signature and the same result but different addresses. ExtendScene
    // receives the function itself as a template argument, so it can tell a repeated registration
    // from a conflicting one.
    ScenePhysicsStandIn PhysicsOf(const script::Scene& scene) { return ScenePhysicsStandIn{scene.handle}; }
    ScenePhysicsStandIn OtherPhysicsOf(const script::Scene& scene) { return ScenePhysicsStandIn{scene.handle}; }
} // namespace

TEST(FacadeRegistry, ExtendingSceneTwiceWithOneGetterAddsOneReadOnlyProperty)
{
    // The first call adds the property; the second finds the same getter under the same name and
    // reports success without adding another. The Scene record is shared, so the property stays on
    // it after this test.
    EXPECT_TRUE(script::ExtendScene<&PhysicsOf>("physics"));
    EXPECT_TRUE(script::ExtendScene<&PhysicsOf>("physics"));
    const core::TypeInfo* scene = core::TypeInfoOf<script::Scene>();
    // Two built-in properties plus the one added: a second "physics" would make this 4. Added
    // properties come after the built-in ones.
    ASSERT_EQ(scene->propertyCount, 3u);
    EXPECT_STREQ(scene->properties[0].name, "events");
    EXPECT_STREQ(scene->properties[1].name, "prefabs");
    EXPECT_STREQ(scene->properties[2].name, "physics");
    EXPECT_NE(scene->properties[2].flags & core::kPropertyReadOnly, 0u);
    // Another getter under a taken name is refused (and asserts).
    coretest::RecordingHook hook;
    // The hook records the assertion this refusal raises, so the test can count it: exactly one is
    // expected.
    EXPECT_FALSE(script::ExtendScene<&OtherPhysicsOf>("physics"));
    EXPECT_EQ(hook.Records().size(), 1u);
}

TEST(EntityFacade, TransformsThroughReflectionAndNeutralAnswersWhenGone)
{
    auto scene = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
    const scene::EntityHandle handle = scene->CreateEntity("crate");
    script::Entity entity = script::MakeEntity(scene.get(), handle);
    scene->SetLocalPosition(handle, core::Float3{1.0f, 2.0f, 3.0f});

    // A turn of 90 degrees about Y is the quaternion (0, sin 45, 0, cos 45), so y and w are both
    // sqrt(0.5), about 0.7071.
    ASSERT_TRUE(Call(&entity, "setRotationEuler", 0.0f, 90.0f, 0.0f).HasValue());
    const core::Quaternion rotation = scene->GetLocalTransform(handle).rotation;
    const f32 half = std::sqrt(0.5f);
    EXPECT_NEAR(rotation.x, 0.0f, 1e-6f);
    EXPECT_NEAR(rotation.y, half, 1e-6f);
    EXPECT_NEAR(rotation.z, 0.0f, 1e-6f);
    EXPECT_NEAR(rotation.w, half, 1e-6f);
    // The new angles replace the old rotation. Had they been combined with the earlier turn about
    // Y, x would be 0.5 in size and not 0.7071.
    ASSERT_TRUE(Call(&entity, "setRotationEuler", 90.0f, 0.0f, 0.0f).HasValue());
    EXPECT_NEAR(scene->GetLocalTransform(handle).rotation.x, half, 1e-6f);
    // Setting the rotation must leave the position from the start of the test untouched.
    EXPECT_EQ(scene->GetLocalTransform(handle).position.y, 2.0f);

    // The exact argument count and types, else InvalidArgument before the member runs.
    const core::MethodInfo* setPosition = FindMethod(core::TypeInfoOf<script::Entity>(), "setPosition", 3);
    // The record is invoked directly because Call would search for a two-parameter setPosition,
    // fail to find it and never reach the argument count check inside Invoke.
    core::Variant two[] = {core::Variant(1.0f), core::Variant(2.0f)};
    EXPECT_EQ(setPosition->Invoke(core::ObjectRef(&entity, core::TypeInfoOf<script::Entity>()), core::Span<core::Variant>(two, 2)).Error(),
              core::ErrorCode::InvalidArgument);
    // The literals are doubles while the member takes floats. Invoke does not narrow them, so the
    // right count with the wrong types is still refused.
    EXPECT_EQ(Call(&entity, "setPosition", 1.0, 2.0, 3.0).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(scene->GetLocalTransform(handle).position.x, 1.0f);

    script::Scene scriptScene{scene::Scene::HandleOf(scene.get())};
    core::Result<core::Variant> found = Call(&scriptScene, "find", core::WideString("crate"));
    ASSERT_TRUE(found.HasValue());
    EXPECT_EQ(found.Value().Get<script::Entity>().entity, handle);

    ASSERT_TRUE(Call(&entity, "destroy").HasValue());
    EXPECT_FALSE(Call(&entity, "isValid").Value().Get<bool>());
    // Destroying an entity that is already gone succeeds and does nothing, so a script need not
    // test isValid first.
    EXPECT_TRUE(Call(&entity, "destroy").HasValue());
    // A default Entity belongs to no scene. Its getters still succeed and give neutral values: an
    // empty name, a scale of 1, the identity rotation with w = 1, and an invalid parent.
    script::Entity none;
    EXPECT_EQ(Call(&none, "name").Value().Get<core::WideString>().View(), core::StringView(""));
    EXPECT_EQ(Call(&none, "scale").Value().Get<core::Float3>().x, 1.0f);
    EXPECT_EQ(Call(&none, "rotation").Value().Get<core::Quaternion>().w, 1.0f);
    EXPECT_FALSE(script::IsValidEntity(Call(&none, "parent").Value().Get<script::Entity>()));
}

// Entities of two scenes: equality by resolved scene and handle, re-parenting and ordering only
// within one scene, world positions through the parent, sends through the run's hook only.
TEST(EntityFacade, HierarchyEqualityAndSendsStayInsideTheirScene)
{
    auto first = std::make_unique<scene::Scene>(core::DefaultAllocator(), "first");
    auto second = std::make_unique<scene::Scene>(core::DefaultAllocator(), "second");
    const scene::EntityHandle rootHandle = first->CreateEntity("root");
    const scene::EntityHandle strangerHandle = second->CreateEntity("stranger");
    // The rest of the test depends on this: handles are unique within one scene only, so code that
    // compared handles without their scenes would confuse these two entities.
    ASSERT_EQ(rootHandle, strangerHandle) << "the two scenes' first entities share a handle";
    script::Entity root = script::MakeEntity(first.get(), rootHandle);
    script::Entity stranger = script::MakeEntity(second.get(), strangerHandle);
    script::Entity a = script::MakeEntity(first.get(), first->CreateEntity("a"));
    script::Entity b = script::MakeEntity(first.get(), first->CreateEntity("b"));
    first->SetLocalPosition(root.entity, core::Float3{10.0f, 0.0f, 0.0f});
    first->SetLocalPosition(a.entity, core::Float3{1.0f, 2.0f, 3.0f});

    auto equals = [](script::Entity x, script::Entity y) { return CallStatic<script::Entity>("Equals", x, y).Value().Get<bool>(); };
    EXPECT_TRUE(equals(root, root));
    EXPECT_FALSE(equals(root, stranger));

    // Another scene's parent makes a root; this scene's parent nests, keeping the world position when asked.
    ASSERT_TRUE(Call(&a, "setParent", stranger).HasValue());
    EXPECT_FALSE(first->GetParent(a.entity).IsValid());
    // Without the keep flag the local position (1, 2, 3) stays and is now relative to root at (10,
    // 0, 0), which gives the world position (11, 2, 3) checked below.
    ASSERT_TRUE(Call(&a, "setParent", root).HasValue());
    // With the flag set, b stays at the world origin, so its local x has to become -10 under a
    // root at x = 10.
    ASSERT_TRUE(Call(&b, "setParent", root, true).HasValue());
    const core::Float3 world = Call(&a, "worldPosition").Value().Get<core::Float3>();
    EXPECT_EQ(world.x, 11.0f);
    EXPECT_EQ(world.y, 2.0f);
    EXPECT_EQ(world.z, 3.0f);
    EXPECT_EQ(Call(&b, "worldPosition").Value().Get<core::Float3>().x, 0.0f);
    // Children keep the order in which they were attached: a was nested before b.
    EXPECT_EQ(first->GetFirstChild(root.entity), a.entity);
    script::Entity twin = script::MakeEntity(second.get(), second->CreateEntity("twin"));
    ASSERT_EQ(twin.entity, a.entity) << "the other scene's second entity shares a's handle";
    // By handle alone twin looks like a, and the call would put b in front of a. The scene has to
    // be compared as well for the order to stay as it is.
    ASSERT_TRUE(Call(&b, "moveBefore", twin).HasValue());
    EXPECT_EQ(first->GetFirstChild(root.entity), a.entity) << "a sibling of another scene moves nothing";
    ASSERT_TRUE(Call(&b, "moveBefore", a).HasValue());
    EXPECT_EQ(first->GetFirstChild(root.entity), b.entity);

    // Y(90) then X(90): (0.5, 0.5, -0.5, 0.5).
    ASSERT_TRUE(Call(&a, "setRotationEuler", 90.0f, 90.0f, 0.0f).HasValue());
    // The sign of z reveals the order of the turns: the product Y * X gives z = -0.5, while X * Y
    // would give +0.5 with the other three parts unchanged.
    const core::Quaternion turned = first->GetLocalTransform(a.entity).rotation;
    EXPECT_NEAR(turned.x, 0.5f, 1e-6f);
    EXPECT_NEAR(turned.y, 0.5f, 1e-6f);
    EXPECT_NEAR(turned.z, -0.5f, 1e-6f);
    EXPECT_NEAR(turned.w, 0.5f, 1e-6f);

    // Scene members leave other scenes' entities alone and answer the invalid entity for nothing.
    script::Scene scene{scene::Scene::HandleOf(first.get())};
    ASSERT_TRUE(Call(&scene, "destroyEntity", stranger).HasValue());
    EXPECT_TRUE(second->IsAlive(strangerHandle));
    // An empty id matches no entity, and the answer is an invalid entity inside a successful
    // result, not an error.
    EXPECT_FALSE(script::IsValidEntity(Call(&scene, "findEntity", core::Guid()).Value().Get<script::Entity>()));
    // A default Scene resolves to no scene, so spawn makes nothing and likewise answers the
    // invalid entity.
    script::Scene nowhere;
    EXPECT_FALSE(script::IsValidEntity(Call(&nowhere, "spawn", core::Guid(1, 2), 0.0f, 0.0f, 0.0f).Value().Get<script::Entity>()));

    // send: through the run's hook, with no payload or the one payload; never an empty name.
    std::vector<std::string> sent;
    {
        // The inner block limits the run: when it closes, the context is no longer current and the
        // last send below finds no hook.
        RunScope run;
        // The hook gets the resolved scene pointer and the entity handle, and the payload span
        // holds zero or one value. Each delivery is stored as name/count, such as "open/1".
        run.services.messageHook = [&](scene::Scene* target, scene::EntityHandle entity, core::StringView name,
                                       core::Span<core::Variant> payload) {
            EXPECT_EQ(target, first.get());
            EXPECT_EQ(entity, a.entity);
            sent.push_back(std::string(name.Data(), name.Size()) + "/" + std::to_string(payload.Size()));
        };
        ASSERT_TRUE(Call(&a, "send", core::WideString("open")).HasValue());
        ASSERT_TRUE(Call(&a, "send", core::WideString("open"), core::Variant(i32(2))).HasValue());
        // The call itself succeeds, but the hook is not reached, so nothing is added to sent.
        ASSERT_TRUE(Call(&a, "send", core::WideString("")).HasValue());
    }
    // Outside a run a send also succeeds and is dropped, which is why the list below has two
    // entries for four calls.
    ASSERT_TRUE(Call(&a, "send", core::WideString("outside")).HasValue());
    EXPECT_EQ(sent, (std::vector<std::string>{"open/0", "open/1"}));

    // Both scenes gone: the two values resolve to no scene and hold equal handles.
    first.reset();
    second.reset();
    EXPECT_TRUE(equals(root, stranger));
}

TEST(EntityFacade, NamesAScriptGivesAreCappedAndARefusalMakesAndRenamesNothing)
{
    // The one cap for Entity.setName and Scene.createEntity(name): a name up to
    // kMaxScriptEntityNameBytes is kept whole; a longer one is refused (OutOfMemory), the entity
    // keeps its name and no entity is made.
    constexpr usize kCap = script::kMaxScriptEntityNameBytes;
    // bytes is the length of the name tried, and kept says whether both doors accept it or both
    // refuse it.
    struct Case
    {
        const char* what;
        usize bytes;
        bool kept;
    };
    const Case cases[] = {
        {"a 10-byte name", 10, true},
        {"a 1 KB name", 1000, true},
        {"a name at the cap", kCap, true},
        {"a name one byte over the cap", kCap + 1, false},
        {"a 1 MB name", 1000000, false},
    };
    for (const Case& c : cases)
    {
        // A new scene for each case keeps the counts simple: crate alone is 1, and an accepted
        // createEntity makes it 2.
        auto level = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
        script::Entity crate = script::MakeEntity(level.get(), level->CreateEntity("crate"));
        script::Scene facade{scene::Scene::HandleOf(level.get())};
        const std::string name(c.bytes, 'n');
        const core::WideString given(name.c_str());

        // The same text goes through both doors, so a cap applied to just one of them would show
        // up as a difference here.
        const core::Result<core::Variant> renamed = Call(&crate, "setName", given);
        const core::Result<core::Variant> made = Call(&facade, "createEntity", given);
        if (c.kept)
        {
            ASSERT_TRUE(renamed.HasValue()) << c.what;
            ASSERT_TRUE(made.HasValue()) << c.what;
            EXPECT_EQ(level->GetName(crate.entity).Size(), c.bytes) << c.what;
            const script::Entity added = made.Value().Get<script::Entity>();
            EXPECT_EQ(level->GetName(added.entity).Size(), c.bytes) << c.what;
            EXPECT_EQ(level->EntityCount(), 2) << c.what;
        }
        else
        {
            ASSERT_FALSE(renamed.HasValue()) << c.what;
            EXPECT_EQ(renamed.Error(), core::ErrorCode::OutOfMemory) << c.what;
            ASSERT_FALSE(made.HasValue()) << c.what;
            EXPECT_EQ(made.Error(), core::ErrorCode::OutOfMemory) << c.what;
            // The refusal must come before the name is touched: neither a cut name nor an empty
            // one may replace "crate".
            EXPECT_EQ(std::string(level->GetName(crate.entity).Data(), level->GetName(crate.entity).Size()), "crate") << c.what;
            EXPECT_EQ(level->EntityCount(), 1) << c.what;
        }
    }
    // The unnamed form has no name to refuse.
    auto level = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
    script::Scene facade{scene::Scene::HandleOf(level.get())};
    ASSERT_TRUE(Call(&facade, "createEntity").HasValue());
    EXPECT_EQ(level->EntityCount(), 1);
}

TEST(SceneFacade, AScriptMakesNoEntityPastTheScenesCap)
{
    // The scene holds `engine` entities the engine made, then a script asks `calls` times through
    // each door that makes an entity: createEntity(), createEntity(name), spawn and prefabs.spawn
    // (an unknown prefab makes nothing even below the cap, but is refused at it). Past kMaxScriptSceneEntities every
    // call answers OutOfMemory and the scene keeps its count; the engine's own creation goes on.
    constexpr i32 kCap = script::kMaxScriptSceneEntities;
    // engine is the number of entities present before the script starts, calls the number of
    // attempts, and made the number of attempts expected to succeed.
    struct Case
    {
        const char* what;
        i32 engine;
        i32 calls;
        i32 made;
    };
    const Case cases[] = {
        {"ten calls in an empty scene", 0, 10, 10},
        {"1,000 calls in an empty scene", 0, 1000, 1000},
        {"ten calls that fill the scene to its cap", kCap - 10, 10, 10},
        {"1,000 calls from ten below the cap", kCap - 10, 1000, 10},
    };
    for (const Case& c : cases)
    {
        auto level = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
        for (i32 i = 0; i < c.engine; ++i)
            level->CreateEntity(core::StringView());
        script::Scene facade{scene::Scene::HandleOf(level.get())};
        script::ScenePrefabs prefabs{scene::Scene::HandleOf(level.get())};
        for (const char* door : {"createEntity", "createEntity(name)", "spawn", "prefabs.spawn"})
        {
            // Each door starts from the same scene: what the last one made is destroyed.
            std::vector<scene::EntityHandle> added;
            // True for both "spawn" and "prefabs.spawn", the two doors that are given an unknown
            // prefab and so create nothing themselves.
            const bool spawn = std::strstr(door, "spawn") != nullptr;
            i32 answered = 0;
            i32 refused = 0;
            for (i32 i = 0; i < c.calls; ++i)
            {
                // The doors differ in receiver and arguments: Scene.spawn takes the position as
                // three floats, ScenePrefabs.spawn takes one Float3.
                core::Result<core::Variant> made =
                    std::strcmp(door, "spawn") == 0 ? Call(&facade, "spawn", core::Guid(7, 7), 0.0f, 0.0f, 0.0f)
                    : spawn                         ? Call(&prefabs, "spawn", core::Guid(7, 7), core::Float3{})
                    : std::strcmp(door, "createEntity") == 0 ? Call(&facade, "createEntity")
                                                             : Call(&facade, "createEntity", core::WideString("crate"));
                if (made.HasValue())
                {
                    // An unknown prefab below the cap counts as answered too: its result has a
                    // value, even though no entity was made.
                    ++answered;
                    if (!spawn)
                        added.push_back(made.Value().Get<script::Entity>().entity);
                }
                else
                {
                    EXPECT_EQ(made.Error(), core::ErrorCode::OutOfMemory) << c.what << " " << door;
                    ++refused;
                }
                // Every script creation stops at the cap; an unknown prefab makes nothing anyway.
                if (spawn)
                    added.push_back(level->CreateEntity(core::StringView()));
            }
            EXPECT_EQ(answered, c.made) << c.what << " " << door;
            EXPECT_EQ(refused, c.calls - c.made) << c.what << " " << door;
            // For the spawn doors the engine added one entity per attempt, refused or not, so the
            // total can pass the cap: from kCap - 10, 1,000 attempts end at kCap + 990. For
            // createEntity it stops at kCap.
            EXPECT_EQ(level->EntityCount(), spawn ? c.engine + c.calls : c.engine + c.made) << c.what << " " << door;
            // The engine is not the script: its creation past the cap still works.
            const scene::EntityHandle engine = level->CreateEntity("engine");
            EXPECT_TRUE(engine.IsValid()) << c.what << " " << door;
            added.push_back(engine);
            for (scene::EntityHandle entity : added)
                level->DestroyEntity(entity);
            // Stops the test if the cleanup left anything behind, since the next door's expected
            // counts start from c.engine.
            ASSERT_EQ(level->EntityCount(), c.engine) << c.what << " " << door;
        }
    }
}

TEST(RandomFacade, NeutralOutsideARunAndTheRunsGeneratorInside)
{
    // With no run current there is no generator to draw from, so range gives its lower bound,
    // value gives 0 and boolean gives false.
    EXPECT_EQ(CallStatic<script::Random>("range", 4.0f, 9.0f).Value().Get<f32>(), 4.0f);
    EXPECT_EQ(CallStatic<script::Random>("value").Value().Get<f32>(), 0.0f);
    EXPECT_FALSE(CallStatic<script::Random>("boolean").Value().Get<bool>());
    EXPECT_EQ(CallStatic<script::Time>("now").Value().Get<f64>(), 0.0);
    // Reversed bounds answer the first argument. The same call is repeated inside the run to show
    // that having a generator does not change this.
    EXPECT_EQ(CallStatic<script::Random>("intRange", 5, 2).Value().Get<i32>(), 5);

    // Created partway through the test on purpose: the calls above must run with no context
    // current, the ones below with this one.
    RunScope run;
    run.services.time = 2.5;
    EXPECT_EQ(CallStatic<script::Time>("now").Value().Get<f64>(), 2.5);
    EXPECT_EQ(CallStatic<script::Random>("intRange", 5, 2).Value().Get<i32>(), 5);
    EXPECT_EQ(CallStatic<script::Random>("intRange", 3, 3).Value().Get<i32>(), 3);
    EXPECT_EQ(CallStatic<script::Random>("range", 2.0f, 2.0f).Value().Get<f32>(), 2.0f);
    bool seen[2] = {false, false};
    // Both ends of intRange are inclusive, so 0 and 1 must each turn up within 64 draws. The
    // result is used as an index, so it must also stay inside the two-element array.
    for (int i = 0; i < 64; ++i)
        seen[CallStatic<script::Random>("intRange", 0, 1).Value().Get<i32>()] = true;
    EXPECT_TRUE(seen[0] && seen[1]);

    // The full 32-bit range is RandomGenerator::RangeInt's answer.
    core::RandomGenerator expected = run.services.random;
    EXPECT_EQ(CallStatic<script::Random>("intRange", INT32_MIN, INT32_MAX).Value().Get<i32>(),
              expected.RangeInt(INT32_MIN, INT32_MAX));

    ASSERT_TRUE(CallStatic<script::Random>("seed", i64(42)).HasValue());
    const f32 first = CallStatic<script::Random>("value").Value().Get<f32>();
    // Seeding again restarts the sequence, so the first value after it must repeat exactly.
    ASSERT_TRUE(CallStatic<script::Random>("seed", i64(42)).HasValue());
    EXPECT_EQ(CallStatic<script::Random>("value").Value().Get<f32>(), first);

    // seed uses the run's stream; boolean is the lowest bit of the next output.
    core::RandomGenerator reference;
    reference.Seed(42, script::kRunRandomStream);
    EXPECT_EQ(first, reference.NextFloat());
    for (int i = 0; i < 8; ++i)
    {
        // Copied anew in each pass because the facade call advances the run's generator by one
        // output.
        core::RandomGenerator next = run.services.random;
        EXPECT_EQ(CallStatic<script::Random>("boolean").Value().Get<bool>(), (next.Next() & 1u) != 0) << i;
    }
    // The facade reads the services record at the time of the call, so a change made during the
    // run is visible at once.
    run.services.delta = 0.25f;
    EXPECT_EQ(CallStatic<script::Time>("delta").Value().Get<f32>(), 0.25f);
}

TEST(LogFacade, LongLinesAreCutAtTheBoundWithAMarker)
{
    // Up to the bound a line is written whole; past it the line holds the first bytes up to the
    // bound (never half a character) and says how many were left out. Every call writes one line.
    constexpr usize kBound = script::kMaxScriptLogLineBytes;
    const std::string twoByte = "\xC3\xA9"; // one character in two bytes
    // kept is the number of bytes of text expected before the marker; when it equals the text's
    // size, no marker is expected.
    struct Case
    {
        const char* what;
        std::string text;
        usize kept;
    };
    const Case cases[] = {
        {"10 bytes", std::string(10, 'a'), 10},
        {"1 KB", std::string(1000, 'a'), 1000},
        {"at the bound", std::string(kBound, 'a'), kBound},
        {"one byte over", std::string(kBound + 1, 'a'), kBound},
        {"1 MB", std::string(1000000, 'a'), kBound},
        {"a character across the bound", std::string(kBound - 1, 'a') + twoByte, kBound - 1},
        {"a character ending at the bound", std::string(kBound - 2, 'a') + twoByte + "b", kBound},
    };
    for (const Case& c : cases)
    {
        // A new capture per case, so that exactly one line is expected each time.
        LogCapture log;
        ASSERT_TRUE(CallStatic<script::Log>("warn", core::WideString(c.text.c_str())).HasValue()) << c.what;
        const std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        const std::string prefix = "Warning Script: ";
        // One byte over the bound ends in " [... 1 more bytes]". With the two-byte character
        // across the bound, kBound - 1 bytes are kept and the marker says 2, because the character
        // is dropped whole.
        const std::string expected = prefix + c.text.substr(0, c.kept) +
                                     (c.kept == c.text.size() ? "" : " [... " + std::to_string(c.text.size() - c.kept) + " more bytes]");
        // The sizes are compared first, and the texts through a plain boolean, so that a failure
        // reports short numbers and does not print very long lines.
        EXPECT_EQ(lines[0].size(), expected.size()) << c.what;
        EXPECT_TRUE(lines[0] == expected) << c.what;
    }
}

TEST(LogFacade, BracesAreWrittenUnchanged)
{
    LogCapture log;
    // The script's text must reach the logger as data. Used as a format string, its {} and {0}
    // would be read as placeholders and not written out.
    ASSERT_TRUE(CallStatic<script::Log>("info", core::WideString("{} and {0}")).HasValue());
    EXPECT_EQ(log.Count("Info Script: {} and {0}"), 1);
    // Each member sets its own level, which appears as the prefix of the line; info is covered by
    // the check above.
    for (auto [member, line] : {std::pair{"warn", "Warning Script: careful"}, std::pair{"error", "Error Script: careful"}})
    {
        ASSERT_TRUE(CallStatic<script::Log>(member, core::WideString("careful")).HasValue());
        EXPECT_EQ(log.Count(line), 1) << member;
    }
}
