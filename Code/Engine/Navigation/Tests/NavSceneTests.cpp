// Components, the scene system with its crowds, the agent script methods and debug drawing, on a
// real scene subsystem with zones baked from generated geometry.

#include "NavTestSupport.h"

#include "Core/Reflection/Reflection.h"
#include "Serialization/BinarySerializer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace navigation;
using navtest::At;

namespace
{
    // The zone is baked on the first call and then shared by the tests that use it. Each call
    // returns the same object, so a test that needs a zone swap has to bake a second resource of
    // its own.
    const core::Ref<NavigationZoneResource>& FloorZone()
    {
        static const core::Ref<NavigationZoneResource> zone = navtest::ZoneFrom(navtest::Bake(navtest::FloorWithBlock()));
        return zone;
    }

    // Members are initialised in declaration order, and each needs the one before it: the engine
    // makes the scene, and the scene holds the zone entity. The constructor adds the zone but does
    // not start the systems, so a test can still place agents and change settings before it calls
    // Start.
    struct Level
    {
        navtest::Engine engine;
        scene::Scene* scene = engine.NewScene();
        scene::EntityHandle zoneEntity = At(*scene, "Zone", core::Float3());

        Level() { navtest::AddZone(*scene, zoneEntity, FloorZone()); }
        // Adds a component with default values and returns the entity, not the component. Tests
        // change the component through AgentOf. An agent added before Start has no crowd slot
        // until the systems start.
        scene::EntityHandle Agent(const char* name, core::Float3 p)
        {
            scene::EntityHandle e = At(*scene, name, p);
            scene->GetSystem<NavAgentStorage>()->Add(e);
            return e;
        }
        NavAgentComponent& AgentOf(scene::EntityHandle e) { return navtest::AgentOf(*scene, e); }
        NavigationSceneSystem& System() { return *scene->GetSystem<NavigationSceneSystem>(); }
        void Start() { scene->StartSystems(); }
        // The default step is 1/30 s, so Run(300) is ten simulated seconds and Run(30) is one. A
        // dt of 0 runs whole updates in which no time passes.
        void Run(i32 frames, f32 dt = 1.0f / 30.0f)
        {
            for (i32 i = 0; i < frames; ++i)
                scene->Update(dt);
        }
    };
} // namespace

// Other tests build on these values. An agent that was never sent anywhere counts as finished, and
// -1 stands for no crowd slot and no zone.
TEST(NavComponents, Defaults)
{
    NavAgentComponent a;
    EXPECT_FLOAT_EQ(a.radius, 0.6f);
    EXPECT_FLOAT_EQ(a.height, 2.0f);
    EXPECT_FLOAT_EQ(a.maxSpeed, 3.5f);
    EXPECT_FLOAT_EQ(a.maxAcceleration, 8.0f);
    EXPECT_EQ(a.stopDistance, 0.0f);
    EXPECT_TRUE(a.moveEntity && a.avoidOthers && a.finished);
    EXPECT_EQ(a.crowdIndex, -1);
    EXPECT_EQ(a.zoneIndex, -1);
    NavMeshZoneComponent z;
    EXPECT_EQ(z.extents.x, 20.0f);
    EXPECT_EQ(z.extents.y, 10.0f);
    EXPECT_FLOAT_EQ(z.cellSize, 0.3f);
    EXPECT_FLOAT_EQ(z.agentMaxClimb, 0.9f);
    EXPECT_EQ(z.agentMaxSlopeDegrees, 45.0f);
    EXPECT_EQ(z.maxAgents, 128);
    EXPECT_TRUE(z.zone.Id().IsNil());
}

// Names are compared by position, so a method inserted in the middle or moved fails here even if
// every name still exists.
TEST(NavComponents, ReflectionCarriesTheScriptMethodsInOrder)
{
    RegisterNavigationTypes();
    const core::TypeInfo* agent = core::TypeInfoOf<NavAgentComponent>();
    const char* expected[] = {"of",    "addTo",     "removeFrom",  "navigate",     "navigateAt", "setSpeed", "setStopDistance",
                              "speed", "state",     "targetState", "desiredSpeed", "corners",    "stop",     "warp",
                              "move",  "finished",  "remaining",   "velocityX",    "velocityY",  "velocityZ"};
    // Must hold before the loop runs, because the loop indexes twenty entries of both arrays.
    ASSERT_EQ(agent->methodCount, 20u);
    for (u32 i = 0; i < 20; ++i)
        EXPECT_STREQ(agent->methods[i].name, expected[i]);
    // The versions are pinned, so raising one for a type means changing the number here too.
    EXPECT_EQ(agent->dataVersion, 3u);
    EXPECT_EQ(core::TypeInfoOf<NavMeshZoneComponent>()->dataVersion, 2u);
    EXPECT_EQ(core::TypeInfoOf<NavigationSceneSettings>()->dataVersion, 2u);
}

TEST(NavComponents, EditorTexts)
{
    RegisterNavigationTypes();
    // Returns an empty string when no attribute has the name, and "?" when one has it but holds
    // neither of the two text types. An empty expected text therefore means the attribute is
    // absent or blank, and an unreadable value cannot pass for it.
    auto text = [](const core::Attribute* attributes, u32 count, const char* name) {
        for (u32 i = 0; i < count; ++i)
        {
            if (std::string(attributes[i].name) != name)
                continue;
            if (const core::WideString* value = attributes[i].value.TryGet<core::WideString>())
                return std::string(value->View().Data(), value->View().Size());
            if (const char* const* value = attributes[i].value.TryGet<const char*>())
                return std::string(*value);
            return std::string("?");
        }
        return std::string();
    };
    // Gives null for an unknown name; the loop over the cases asserts on that before it reads the
    // property's attributes.
    auto property = [](const core::TypeInfo* type, const char* name) -> const core::PropertyInfo* {
        for (u32 i = 0; i < type->propertyCount; ++i)
        {
            if (std::string(type->properties[i].name) == name)
                return &type->properties[i];
        }
        return nullptr;
    };
    struct Case
    {
        const core::TypeInfo* type;
        const char* property; // null for the type's own texts
        const char* displayName;
        const char* category;
        const char* description;
    };
    const Case cases[] = {
        {core::TypeInfoOf<NavAgentComponent>(), nullptr, "Nav Agent", "Navigation",
         "Steers the entity to targets over the navigation mesh, avoiding other agents."},
        {core::TypeInfoOf<NavAgentComponent>(), "avoidOthers", "Avoid Others", "",
         "Steer round other agents. Off, it goes straight where it is sent and shoulders past anyone in its way (a "
         "player's character)"},
        {core::TypeInfoOf<NavMeshZoneComponent>(), nullptr, "Nav Mesh Zone", "Navigation",
         "Marks a box where a navigation mesh is baked, and loads that baked mesh for agents at run time."},
        {core::TypeInfoOf<NavMeshZoneComponent>(), "maxAgents", "", "", "The most agents that move in this zone at once"},
        {core::TypeInfoOf<NavigationSceneSettings>(), nullptr, "Navigation", "", ""},
    };
    // A null property checks the attributes of the type itself, any other name those of that
    // property. Categories and descriptions left empty in the table are checked as well, so adding
    // such a text to the type without updating its row fails.
    for (const Case& c : cases)
    {
        const core::Attribute* attributes = c.type->attributes;
        u32 count = c.type->attributeCount;
        if (c.property != nullptr)
        {
            const core::PropertyInfo* p = property(c.type, c.property);
            ASSERT_NE(p, nullptr) << c.property;
            attributes = p->attributes;
            count = p->attributeCount;
        }
        // The null check is needed here as well, since a string cannot be built from a null
        // pointer.
        const std::string where = std::string(c.type->name) + " " + (c.property != nullptr ? c.property : "");
        EXPECT_EQ(text(attributes, count, "displayName"), c.displayName) << where;
        EXPECT_EQ(text(attributes, count, "category"), c.category) << where;
        EXPECT_EQ(text(attributes, count, "description"), c.description) << where;
    }
}

// Each agent keeps its own z and has 14 units to cover. At the default top speed of 3.5 that takes
// at least 4 s, or 120 frames, so 300 frames leave room for speeding up and for detours.
TEST(NavScene, ThreeAgentsSentAcrossTheZoneAllArrive)
{
    Level level;
    scene::EntityHandle agents[] = {level.Agent("A", {-7, 0, -3}), level.Agent("B", {-7, 0, 0}), level.Agent("C", {-7, 0, 3})};
    level.Start();
    for (scene::EntityHandle e : agents)
    {
        // A slot of 0 or more shows that Start has already put the agent in a crowd, before the
        // first update.
        EXPECT_GE(level.AgentOf(e).crowdIndex, 0);
        level.AgentOf(e).Navigate(7, 0, level.scene->GetWorldPosition(e).z);
    }
    level.Run(300);
    for (scene::EntityHandle e : agents)
    {
        EXPECT_TRUE(level.AgentOf(e).Finished()) << level.AgentOf(e).Remaining();
        // An agent counts as arrived within its radius plus 0.1, here 0.7 from the target, so the
        // tolerance has to be wider than that.
        EXPECT_NEAR(level.scene->GetWorldPosition(e).x, 7.0f, 1.0f);
    }
}

// With extents of 20 to each side, the first zone spans x from -20 to 20 and the second, centred
// on 5, from -15 to 25. At x = 20 both contain the point and the lower index is returned; 20.5 is
// left to the second, and 25.5 is outside both.
TEST(NavScene, ZoneBoxFacesAreInsideAndTheFirstZoneWins)
{
    Level level;
    scene::EntityHandle second = At(*level.scene, "Second", {5, 0, 0});
    navtest::AddZone(*level.scene, second, FloorZone());
    level.Start();
    EXPECT_EQ(level.System().FindZone({20, 0, 0}), 0);
    EXPECT_EQ(level.System().FindZone({20.5f, 0, 0}), 1);
    EXPECT_EQ(level.System().FindZone({25.5f, 0, 0}), -1);
}

TEST(NavScene, WarningsAndCrowdCapacity)
{
    Level level;
    navtest::LogCapture log;
    // Set before Start, so the crowd is created with two slots. Roof takes one of them although it
    // finds no mesh under it, and One takes the other, which is why Three is the agent told that
    // the crowd is full.
    level.scene->GetSystem<NavZoneStorage>()->Get(level.zoneEntity)->maxAgents = 2;
    level.Agent("Roof", {0, 5, 0});
    level.Agent("One", {-7, 0, 0});
    level.Agent("Three", {-7, 0, 4});
    level.Agent("Far", {100, 0, 0});
    scene::EntityHandle bare = At(*level.scene, "Bare", {0, 0, 0});
    // A zone made from no bytes has nothing to walk on. It lies over the level's own zone, but
    // that one was added first and wins, so the agents are not assigned to this one.
    navtest::AddZone(*level.scene, bare, navtest::ZoneFrom(core::Array<u8>()));
    level.Start();
    const std::vector<std::string> expected = {
        "Warning Navigation: navigation zone 'Bare' has no usable navmesh (no asset, not baked, or it did not load); "
        "agents in it will not move",
        "Warning Navigation: agent 'Three' at (-7, 0, 4): the zone's crowd is full; it will not move",
        "Warning Navigation: agent 'Far' at (100, 0, 0) is in no navigation zone; it will not move",
        "Warning Navigation: agent 'Roof' at (0, 5, 0) found no navmesh where it stands; it will not move (is it on baked "
        "ground, and was the zone baked?)"};
    // Each line is searched for in the whole log, so neither the order of the warnings nor other
    // messages matter.
    for (const std::string& line : expected)
        EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), line), log.lines.end()) << line;

    // Without a positive maxAgents the crowd holds 128.
    Level many;
    many.scene->GetSystem<NavZoneStorage>()->Get(many.zoneEntity)->maxAgents = 0;
    // One agent more than the 128 slots. They stand on a grid 0.1 apart in x with 100 to a row:
    // number 128, the last, is at x = -8 + 2.8 = -5.2 in the second row, z = -7.
    for (int i = 0; i < 129; ++i)
        many.Agent("Many", {-8.0f + 0.1f * f32(i % 100), 0, -8.0f + f32(i / 100)});
    many.Start();
    EXPECT_EQ(many.System().ZoneCrowd(0)->ActiveAgents(), 128);
}

TEST(NavScene, StopDistanceResetsTheRequestOnceAndZeroDtHoldsStill)
{
    Level level;
    scene::EntityHandle e = level.Agent("A", {-7, 0, 0});
    level.Start();
    // The last argument is the stop distance of 1. The agent halts short of the target, so more
    // than 0.6 is left at the end although it counts as finished, and on arrival its request is
    // dropped from the crowd, which leaves the target state at None.
    level.AgentOf(e).NavigateAt(-3.5f, 0, 6, 3.5f, 1.0f);
    const core::Float3 before = level.scene->GetWorldPosition(e);
    // Five updates without time must leave the position exactly as it was, hence the exact
    // comparison. The request has to survive them, because the next 200 frames carry it out.
    level.Run(5, 0.0f);
    EXPECT_EQ(level.scene->GetWorldPosition(e).x, before.x);
    level.Run(200);
    const NavAgentComponent& a = level.AgentOf(e);
    EXPECT_TRUE(a.Finished());
    EXPECT_EQ(a.TargetState(), static_cast<i32>(NavTargetState::None));
    EXPECT_GT(a.Remaining(), 0.6f);

    // Without a stop distance the request stays when it arrives.
    level.AgentOf(e).SetStopDistance(0.0f);
    level.AgentOf(e).Navigate(-7, 0, 0);
    // The way back is about 7 units, a little over 2 s at speed 3.5, and 200 frames give more than
    // 6 s.
    level.Run(200);
    EXPECT_TRUE(level.AgentOf(e).Finished());
    EXPECT_NE(level.AgentOf(e).TargetState(), static_cast<i32>(NavTargetState::None))
        << level.scene->GetWorldPosition(e).x << " " << level.scene->GetWorldPosition(e).z << " " << level.AgentOf(e).Remaining();
}

TEST(NavScene, ArrivalSpeedChangesAndAnAgentThatDoesNotMoveItsEntity)
{
    Level level;
    // Arrives within radius + 0.1: 0.65 from its target, with radius 0.6.
    scene::EntityHandle near = level.Agent("Near", {-7, 0, 0});
    // Its crowd agent walks, its entity stays.
    scene::EntityHandle still = level.Agent("Still", {-7, 0, 4});
    // Slowed down while it walks.
    scene::EntityHandle slowed = level.Agent("Slowed", {-7, 0, -4});
    level.AgentOf(still).moveEntity = false;
    level.Start();
    level.AgentOf(near).Navigate(-7, 0, 0.65f);
    level.AgentOf(still).Navigate(-1, 0, 4);
    level.AgentOf(slowed).Navigate(-1, 0, -4);
    // One update is enough, since the agent already stands within the arrival distance and need
    // not walk.
    level.Run(1);
    EXPECT_TRUE(level.AgentOf(near).Finished()) << level.AgentOf(near).Remaining();
    level.Run(30);
    // The entity is still 6 units from the target, so a remaining distance under 5 shows that it
    // is measured from the crowd agent and not from the entity.
    const NavAgentComponent& s = level.AgentOf(still);
    EXPECT_EQ(level.scene->GetWorldPosition(still).x, -7.0f);
    EXPECT_LT(s.Remaining(), 5.0f);
    EXPECT_GT(std::fabs(s.VelocityX()), 0.5f);

    // Checked first, because the limit tested below would mean nothing for an agent that was
    // already slow.
    EXPECT_GT(std::fabs(level.AgentOf(slowed).VelocityX()), 1.0f);
    level.AgentOf(slowed).SetSpeed(0.5f);
    level.Run(30);
    const NavAgentComponent& w = level.AgentOf(slowed);
    // The length over both horizontal axes is taken, as x alone would miss sideways speed. One
    // second at the default acceleration of 8 is ample for dropping from 3.5 to 0.5.
    EXPECT_LE(std::sqrt(w.VelocityX() * w.VelocityX() + w.VelocityZ() * w.VelocityZ()), 0.5f + 1e-3f);
}

// An agent that avoids others steers round one standing in its way; one that does not keeps to
// its line and shoulders the other aside.
TEST(NavScene, AvoidOthersSteersRoundOrShouldersPast)
{
    struct Case
    {
        bool avoidOthers;
        f32 leastSwerve, mostSwerve;   // the walker's furthest from its line
        f32 leastPushed, mostPushed;   // the bystander's furthest from where it stood
    };
    // The bystander is 0.1 off the walker's line and both have radius 0.6, so they touch once
    // their centres are 1.2 apart. An avoiding walker must leave its line by at least 1.0 and move
    // the other by no more than 0.05. One that does not avoid may stray 0.8 and must push the
    // other by at least 0.3. The bounds of 10 are merely loose.
    const Case cases[] = {{true, 1.0f, 10.0f, 0.0f, 0.05f}, {false, 0.0f, 0.8f, 0.3f, 10.0f}};
    for (const Case& c : cases)
    {
        Level level;
        scene::EntityHandle walker = level.Agent("Walker", {-7, 0, -6});
        scene::EntityHandle bystander = level.Agent("Bystander", {0, 0, -5.9f});
        level.AgentOf(walker).avoidOthers = c.avoidOthers;
        level.Start();
        level.AgentOf(walker).Navigate(7, 0, -6);
        f32 swerve = 0.0f;
        f32 pushed = 0.0f;
        // The peaks are gathered after each frame, because the target lies on the walker's line
        // and the final position would no longer show the swerve.
        for (int i = 0; i < 200; ++i)
        {
            level.Run(1);
            swerve = std::fmax(swerve, std::fabs(level.scene->GetWorldPosition(walker).z + 6.0f));
            // The push is read from the crowd agent. The level has a single zone, so the
            // component's crowdIndex refers to crowd 0.
            const core::Float3 other = level.System().ZoneCrowd(0)->AgentPosition(level.AgentOf(bystander).crowdIndex);
            pushed = std::fmax(pushed, std::fabs(other.z + 5.9f));
        }
        EXPECT_TRUE(level.AgentOf(walker).Finished()) << c.avoidOthers;
        EXPECT_GE(swerve, c.leastSwerve) << c.avoidOthers;
        EXPECT_LE(swerve, c.mostSwerve) << c.avoidOthers;
        EXPECT_GE(pushed, c.leastPushed) << c.avoidOthers;
        EXPECT_LE(pushed, c.mostPushed) << c.avoidOthers;
    }
}

TEST(NavScene, StopHaltsTheCrowdAgentAndWarpMovesAnEntityThatDoesNotFollow)
{
    Level level;
    scene::EntityHandle e = level.Agent("A", {-7, 0, 0});
    level.Start();
    level.AgentOf(e).Navigate(-1, 0, 0);
    level.Run(20);
    // The agent must really be walking, or the halt below would pass without Stop having done
    // anything.
    ASSERT_GT(std::fabs(level.AgentOf(e).VelocityX()), 0.5f);
    level.AgentOf(e).Stop();
    // Stopping takes time: from 3.5 at an acceleration of 8 it is about 0.44 s, or 14 frames, so
    // 30 are enough for the speed to fall below 0.05.
    level.Run(30);
    const NavAgentComponent& a = level.AgentOf(e);
    EXPECT_EQ(a.TargetState(), static_cast<i32>(NavTargetState::None));
    EXPECT_LT(std::fabs(a.VelocityX()), 0.05f);

    // With moveEntity off, walking leaves the entity where it is, but a warp must still carry it
    // along.
    level.AgentOf(e).moveEntity = false;
    level.AgentOf(e).Warp(-6, 0, 2);
    level.Run(1);
    EXPECT_NEAR(level.scene->GetWorldPosition(e).x, -6.0f, 0.05f);
    EXPECT_NEAR(level.scene->GetWorldPosition(e).z, 2.0f, 0.05f);
    // The entity ends where the crowd put the agent: on the mesh, not at the point asked for.
    level.AgentOf(e).Warp(-6, 0.5f, 2);
    level.Run(1);
    EXPECT_GE(level.AgentOf(e).crowdIndex, 0);
    EXPECT_LT(std::fabs(level.scene->GetWorldPosition(e).y), 0.3f);
    EXPECT_NEAR(level.scene->GetWorldPosition(e).x, -6.0f, 0.05f);
}

// Within one frame each call's members stand as it left them, and the update hands them over in
// its fixed order: target, then reset, then velocity.
TEST(NavScene, RequestsOfOneFrameAreHandedOverInTheirOrder)
{
    enum class Call
    {
        Navigate,
        Stop,
        Move,
        Warp
    };
    struct Case
    {
        const char* name;
        Call first, second;
        NavTargetState targetState;
        bool walks;
    };
    // Velocity is handed over last, so Move wins over Navigate whichever came first. Stop then
    // Navigate keeps its target, which it could not do if the reset were still pending, since the
    // reset follows the target in the update.
    const Case cases[] = {
        {"navigate then stop", Call::Navigate, Call::Stop, NavTargetState::None, false},
        {"stop then navigate", Call::Stop, Call::Navigate, NavTargetState::Valid, true},
        {"move then navigate", Call::Move, Call::Navigate, NavTargetState::Velocity, true},
        {"navigate then move", Call::Navigate, Call::Move, NavTargetState::Velocity, true},
        {"navigate then warp", Call::Navigate, Call::Warp, NavTargetState::None, false},
    };
    for (const Case& c : cases)
    {
        Level level;
        scene::EntityHandle e = level.Agent("A", {-7, 0, 0});
        level.Start();
        NavAgentComponent& a = level.AgentOf(e);
        // Both calls are made with no update between them, so the crowd sees the combined result
        // and not two separate requests.
        for (Call call : {c.first, c.second})
        {
            if (call == Call::Navigate)
                a.Navigate(-1, 0, 0);
            else if (call == Call::Stop)
                a.Stop();
            else if (call == Call::Move)
                a.Move(2, 0);
            else
                a.Warp(-6, 0, 2);
        }
        level.Run(20);
        const NavAgentComponent& after = level.AgentOf(e);
        EXPECT_EQ(after.TargetState(), static_cast<i32>(c.targetState)) << c.name;
        // Both the target and the velocity of Move lie along x, so the x speed alone tells whether
        // the agent walks.
        EXPECT_EQ(std::fabs(after.VelocityX()) > 0.5f, c.walks) << c.name << " " << after.VelocityX();
    }
}

// The component belongs to no scene here, so nothing can carry the requests out, and the checks
// see just what each call leaves in the members.
TEST(NavScene, ScriptRequestsWaitForTheUpdate)
{
    NavAgentComponent a;
    a.SetSpeed(2.0f);
    EXPECT_EQ(a.Speed(), 2.0f);
    a.Move(0, 0);
    EXPECT_TRUE(a.velocityMode && a.Finished());
    // Only a request with no velocity on either axis counts as finished.
    const f32 velocities[][2] = {{0, 0}, {2, 0}, {0, -2}, {1, 1}};
    for (const auto& v : velocities)
    {
        a.Move(v[0], v[1]);
        EXPECT_EQ(a.Finished(), v[0] == 0.0f && v[1] == 0.0f) << v[0] << ", " << v[1];
    }
    // Navigate does not work out a new distance. Until an update does, Remaining gives the earlier
    // value, so a script should look at Finished to learn that a new walk has begun.
    a.remaining = 4.0f;
    a.Navigate(1, 2, 3);
    EXPECT_FALSE(a.Finished());
    EXPECT_EQ(a.Remaining(), 4.0f);
    // The velocity from the last Move is still pending after Navigate, which is why a Move
    // followed by Navigate in one frame ends in velocity mode.
    EXPECT_TRUE(a.velocityPending);
    a.Warp(1, 0, 1);
    // Warping gives up the current target, and the agent counts as finished at once, before the
    // warp is carried out.
    EXPECT_TRUE(a.warpPending && a.Finished() && !a.hasTarget);
}

TEST(NavScene, AZoneSwapReaddsItsAgents)
{
    Level level;
    scene::EntityHandle e = level.Agent("A", {-7, 0, 0});
    level.Start();
    level.AgentOf(e).Navigate(7, 0, 0);
    // Lets the first crowd take the target, so that the swap happens in the middle of a walk.
    level.Run(2);
    // The same geometry baked again gives a different object with an equal mesh. The swap is
    // noticed although the ground has not changed, and the old target can still be reached.
    const core::Ref<NavigationZoneResource> other = navtest::ZoneFrom(navtest::Bake(navtest::FloorWithBlock()));
    level.scene->GetSystem<NavZoneStorage>()->Get(level.zoneEntity)->zone.SetObject(other);
    level.Run(1);
    EXPECT_EQ(level.System().Zones()[0].resource.Get(), other.Get());
    EXPECT_GE(level.AgentOf(e).crowdIndex, 0);
    // Exactly one: the agent must be in the new crowd and must not be added twice.
    EXPECT_EQ(level.System().ZoneCrowd(0)->ActiveAgents(), 1);
    // The new crowd knows nothing of the old request, so a state other than None shows that the
    // target was sent again.
    EXPECT_NE(level.AgentOf(e).TargetState(), static_cast<i32>(NavTargetState::None));
    level.Run(300);
    EXPECT_TRUE(level.AgentOf(e).Finished());
}

// A rebuilt crowd gets again only the targets not yet reached: an arrived agent stays idle in it.
TEST(NavScene, AZoneSwapResendsOnlyUnfinishedTargets)
{
    Level level;
    scene::EntityHandle done = level.Agent("Done", {-7, 0, 4});
    level.Start();
    // The target is 0.5 away, inside the arrival distance of 0.7, so the agent finishes without
    // walking. It has no stop distance, so its request stays in the old crowd, and the second
    // assertion below makes sure of that.
    level.AgentOf(done).Navigate(-7, 0, 4.5f);
    level.Run(2);
    ASSERT_TRUE(level.AgentOf(done).Finished());
    ASSERT_NE(level.AgentOf(done).TargetState(), static_cast<i32>(NavTargetState::None));
    const core::Ref<NavigationZoneResource> other = navtest::ZoneFrom(navtest::Bake(navtest::FloorWithBlock()));
    level.scene->GetSystem<NavZoneStorage>()->Get(level.zoneEntity)->zone.SetObject(other);
    level.Run(1);
    EXPECT_GE(level.AgentOf(done).crowdIndex, 0);
    // None here, after a state other than None before the swap, means that the finished target was
    // not sent to the new crowd. Nothing may be left waiting to be sent later either.
    EXPECT_EQ(level.AgentOf(done).TargetState(), static_cast<i32>(NavTargetState::None));
    EXPECT_FALSE(level.AgentOf(done).targetPending);
}

// An agent pending removal across a crowd rebuild keeps its old slot; when the removal is carried
// out, that slot of the new crowd belongs to a live agent and must not be freed.
TEST(NavScene, ARemovalFromAnOlderCrowdFreesNothingInTheNewOne)
{
    Level level;
    scene::EntityHandle stale = level.Agent("Stale", {-7, 0, 0});
    scene::EntityHandle live = level.Agent("Live", {-7, 0, 3});
    level.Start();
    // The case depends on this number: the slot the stale agent remembers must be the one that the
    // live agent gets after the rebuild.
    ASSERT_EQ(level.AgentOf(stale).crowdIndex, 0);
    NavAgentStorage& agents = *level.scene->GetSystem<NavAgentStorage>();
    // Marking leaves the component in place until the flush, so the crowd can be rebuilt between
    // the two steps.
    agents.MarkPendingRemove(stale);
    level.scene->GetSystem<NavZoneStorage>()->Get(level.zoneEntity)->zone.SetObject(
        navtest::ZoneFrom(navtest::Bake(navtest::FloorWithBlock())));
    level.Run(1);
    // The rebuilt crowd gave the live agent slot 0, the stale agent's old number.
    ASSERT_EQ(level.AgentOf(live).crowdIndex, 0);
    // The flush queues the stale agent's old slot, and the following update handles the queue. It
    // must tell that the entry belongs to the earlier crowd, since the number alone would match
    // the live agent.
    agents.FlushPendingRemovals();
    ASSERT_EQ(agents.RemovedCrowdAgents().Size(), 1u);
    level.Run(1);
    EXPECT_EQ(level.System().ZoneCrowd(0)->ActiveAgents(), 1);
    EXPECT_TRUE(level.System().ZoneCrowd(0)->AgentStatus(0).active);
}

TEST(NavScene, RemovingAnAgentFreesItsSlotAtTheNextUpdate)
{
    Level level;
    scene::EntityHandle e = level.Agent("A", {-7, 0, 0});
    // Outside every zone: it never gets a crowd slot.
    scene::EntityHandle outside = level.Agent("Outside", {500, 0, 500});
    level.Start();
    ASSERT_EQ(level.AgentOf(outside).crowdIndex, -1);
    NavAgentStorage& agents = *level.scene->GetSystem<NavAgentStorage>();
    // Removing the component records its slot in a list, and the crowd agent itself is freed when
    // the next update works through that list.
    agents.Remove(e);
    ASSERT_EQ(agents.RemovedCrowdAgents().Size(), 1u);
    EXPECT_EQ(agents.RemovedCrowdAgents()[0].crowdIndex, 0);
    // An agent without a slot leaves nothing behind.
    agents.Remove(outside);
    EXPECT_EQ(agents.RemovedCrowdAgents().Size(), 1u);
    level.Run(1);
    EXPECT_EQ(level.System().ZoneCrowd(0)->ActiveAgents(), 0);
}

// ---- debug drawing

TEST(NavDebugDraw, LabelsTargetsAndColours)
{
    struct Case
    {
        f32 desiredSpeed;
        NavTargetState target;
        const char* text;
        core::Float4 color;
    };
    // The speed is cut to one decimal and not rounded, so 3.56 gives 3.5, and a whole number shows
    // no decimals, so 3.0 gives 3. A failed target changes the colour as well as the word.
    const Case cases[] = {{3.56f, NavTargetState::Valid, "walking [valid] 3.5u/s", {1.0f, 0.85f, 0.2f, 1.0f}},
                          {3.0f, NavTargetState::Failed, "walking [failed] 3u/s", {1.0f, 0.35f, 0.3f, 1.0f}},
                          {1e30f, NavTargetState::Valid, "walking [valid] 1e+30u/s", {1.0f, 0.85f, 0.2f, 1.0f}},
                          {NAN, NavTargetState::Valid, "walking [valid] nanu/s", {1.0f, 0.85f, 0.2f, 1.0f}}};
    for (const Case& c : cases)
    {
        navtest::Engine engine;
        scene::Scene* scene = engine.NewScene();
        scene::EntityHandle e = At(*scene, "A", {1, 0, 1});
        NavAgentComponent& a = scene->GetSystem<NavAgentStorage>()->Add(e);
        // The systems are not started, so no crowd exists. The label is drawn from the component's
        // own members, and a slot of 0 is enough to make it appear. No target is set, so no line
        // joins it.
        a.crowdIndex = 0;
        a.state = NavAgentState::Walking;
        a.targetState = c.target;
        a.desiredSpeed = c.desiredSpeed;
        navtest::RecordingSink sink;
        DrawAgentDebug(*scene, a, e, sink);
        ASSERT_EQ(sink.primitives.size(), 1u);
        const navtest::Primitive& label = sink.primitives[0];
        EXPECT_EQ(label.kind, "text");
        core::WideString expected(c.text);
        // For huge and NaN speeds just the 16 characters before the number are compared. NaN needs
        // its own test, because comparing it with 1e29 gives false.
        if (std::isnan(c.desiredSpeed) || c.desiredSpeed > 1e29f)
            EXPECT_EQ(label.text.substr(0, 16), std::string("walking [valid] "));
        else
            EXPECT_EQ(label.text, c.text);
        // The entity stands at y = 0 and a default agent is 2.0 high, so the label floats 0.3
        // above its top.
        EXPECT_EQ(label.a.y, 2.3f);
        EXPECT_EQ(label.color.x, c.color.x);
        EXPECT_EQ(label.color.y, c.color.y);
    }

    // States beyond their tables show each table's first name.
    navtest::Engine engine;
    scene::Scene* scene = engine.NewScene();
    scene::EntityHandle e = At(*scene, "A", {1, 0, 1});
    NavAgentComponent& a = scene->GetSystem<NavAgentStorage>()->Add(e);
    a.crowdIndex = 0;
    a.state = static_cast<NavAgentState>(7);
    a.targetState = static_cast<NavTargetState>(9);
    a.desiredSpeed = 2.0f;
    navtest::RecordingSink sink;
    DrawAgentDebug(*scene, a, e, sink);
    ASSERT_EQ(sink.primitives.size(), 1u);
    EXPECT_EQ(sink.primitives[0].text, "invalid [none] 2u/s");
}

TEST(NavDebugDraw, AnAgentInNoCrowdGetsItsTargetLineButNoLabel)
{
    struct Case
    {
        i32 crowdIndex;
        bool hasTarget;
        usize lines, labels;
    };
    // The four combinations show that the two parts are independent: the line follows hasTarget
    // and the label follows crowdIndex.
    const Case cases[] = {{-1, true, 1, 0}, {0, false, 0, 1}, {0, true, 1, 1}, {-1, false, 0, 0}};
    for (const Case& c : cases)
    {
        navtest::Engine engine;
        scene::Scene* scene = engine.NewScene();
        scene::EntityHandle e = At(*scene, "A", {1, 0, 1});
        NavAgentComponent& a = scene->GetSystem<NavAgentStorage>()->Add(e);
        a.crowdIndex = c.crowdIndex;
        a.hasTarget = c.hasTarget;
        a.target = core::Float3(4, 0, 1);
        navtest::RecordingSink sink;
        DrawAgentDebug(*scene, a, e, sink);
        usize lines = 0;
        usize labels = 0;
        for (const navtest::Primitive& primitive : sink.primitives)
        {
            lines += primitive.kind == "line" ? 1 : 0;
            labels += primitive.kind == "text" ? 1 : 0;
        }
        EXPECT_EQ(lines, c.lines) << c.crowdIndex << " " << c.hasTarget;
        EXPECT_EQ(labels, c.labels) << c.crowdIndex << " " << c.hasTarget;
    }
}

// Drawing is driven by the engine's registry and not by a scene update. Three states are tried in
// turn: paths on but no draw service, the service offered but the main switch off, and the main
// switch on with paths off. The first two must create no sink at all.
TEST(NavDebugDraw, TheSubsystemDrawsOnlyWithAServiceAndTheSwitches)
{
    navtest::Engine engine;
    scene::Scene* scene = engine.NewScene();
    scene::EntityHandle zone = At(*scene, "Zone", {});
    navtest::AddZone(*scene, zone, FloorZone());
    scene::EntityHandle e = At(*scene, "A", {-7, 0, 0});
    scene->GetSystem<NavAgentStorage>()->Add(e);
    scene->StartSystems();
    NavigationSceneSettings& settings = scene->GetSystem<NavigationSceneSystem>()->SceneSettings();
    settings.debugDrawPaths = true;
    engine.registry.Update(0.016f);
    EXPECT_TRUE(engine.draws.sinks.empty());
    engine.Offer();
    engine.registry.Update(0.016f);
    EXPECT_TRUE(engine.draws.sinks.empty());
    settings.debugDraw = true;
    settings.debugDrawPaths = false;
    engine.registry.Update(0.016f);
    const std::vector<navtest::Primitive>& drawn = engine.draws.sinks[scene].primitives;
    ASSERT_FALSE(drawn.empty());
    // Lines come in threes, as for triangles drawn edge by edge. With paths off, no agent label or
    // target line may be mixed in.
    EXPECT_EQ(drawn.size() % 3, 0u);
    for (const navtest::Primitive& p : drawn)
        EXPECT_EQ(p.kind, "line");
    EXPECT_EQ(engine.navigationSubsystem.Scenes().Size(), 1u);
}

// The mesh and the bake capture lie in their zone entity's frame without its scale; a capture whose
// zone entity is gone is drawn in world space.
TEST(NavDebugDraw, ZoneFramesLeaveTheScaleOut)
{
    // Each call builds its own engine and returns the primitives by value, so the results can be
    // compared after the engines are gone.
    auto draw = [](f32 scale, bool destroyZone) {
        navtest::Engine engine;
        scene::Scene* scene = engine.NewScene();
        scene::EntityHandle zone = At(*scene, "Zone", {5, 0, 0});
        core::Transform t = scene->GetLocalTransform(zone);
        t.scale = core::Float3(scale, scale, scale);
        scene->SetLocalTransform(zone, t);
        navtest::AddZone(*scene, zone, FloorZone());
        NavMeshBakeDebug capture;
        capture.segments.PushBack(core::Float3(1, 0, 0));
        capture.segments.PushBack(core::Float3(2, 1, 0));
        scene->GetSystem<NavigationSceneSystem>()->SetBakeDebug(zone, std::move(capture));
        // Destroyed after the capture is stored and before anything is drawn, so the capture is
        // left with a handle to an entity that no longer exists.
        if (destroyZone)
            scene->DestroyEntity(zone);
        navtest::RecordingSink sink;
        DrawNavigationDebug(*scene, NavigationSceneSettings{true, false, true}, sink);
        return sink.primitives;
    };
    const std::vector<navtest::Primitive> unit = draw(1.0f, false);
    const std::vector<navtest::Primitive> doubled = draw(2.0f, false);
    ASSERT_GT(unit.size(), 1u);
    // Equal sizes are required before the loop indexes both lists by the same number.
    ASSERT_EQ(doubled.size(), unit.size());
    for (usize i = 0; i < unit.size(); ++i)
    {
        EXPECT_EQ(doubled[i].a.x, unit[i].a.x) << i;
        EXPECT_EQ(doubled[i].b.z, unit[i].b.z) << i;
    }
    // The capture's segment comes last: (1, 0, 0) to (2, 1, 0) moved by the zone's (5, 0, 0).
    EXPECT_EQ(doubled.back().a.x, 6.0f);
    EXPECT_EQ(doubled.back().b.x, 7.0f);
    EXPECT_EQ(doubled.back().b.y, 1.0f);
    const std::vector<navtest::Primitive> gone = draw(2.0f, true);
    // The zone's mesh went with its entity, so the capture's segment is all that is left, at its
    // own coordinates without the offset of 5.
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].a.x, 1.0f);
    EXPECT_EQ(gone[0].b.x, 2.0f);
}

TEST(NavDebugDraw, BakeCaptureSegmentsAndThinnedPoints)
{
    struct Case
    {
        usize segments, points, lines;
    };
    // Segments are stored as pairs of end points, so three points give one line and the odd one is
    // left out. Of 40000 sample points every third is drawn, 0, 3 and so on to 39999, which makes
    // 13334; 19999 points are few enough to be drawn in full.
    const Case cases[] = {{3, 0, 1}, {0, 40000, 13334}, {0, 19999, 19999}};
    for (const Case& c : cases)
    {
        navtest::Engine engine;
        scene::Scene* scene = engine.NewScene();
        NavigationSceneSystem& system = *scene->GetSystem<NavigationSceneSystem>();
        NavMeshBakeDebug capture;
        for (usize i = 0; i < c.segments; ++i)
            capture.segments.PushBack(core::Float3(f32(i), 0, 0));
        for (usize i = 0; i < c.points; ++i)
            capture.points.PushBack(core::Float3(f32(i), 0, 0));
        // An invalid handle names no zone, so the capture is drawn in world space. The scene has
        // no zone mesh either, so the primitives counted below all come from the capture.
        system.SetBakeDebug(scene::EntityHandle::Invalid(), std::move(capture));
        NavigationSceneSettings settings{true, false, true};
        navtest::RecordingSink sink;
        DrawNavigationDebug(*scene, settings, sink);
        EXPECT_EQ(sink.primitives.size(), c.lines);
        // A sample point is a tick 0.15 high.
        if (c.points != 0 && !sink.primitives.empty())
        {
            EXPECT_EQ(sink.primitives[0].a.y, 0.0f);
            EXPECT_EQ(sink.primitives[0].b.y, 0.15f);
        }
    }
}
