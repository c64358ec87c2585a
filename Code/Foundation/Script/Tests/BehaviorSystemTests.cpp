// The behaviour system over the recording backend: the lifecycle order, the update interval, a
// failing handler disabling its behaviour for good, the message drain's cap and contacts.

#include "FakeScriptBackend.h"
#include "ResourceTestSupport.h"

#include "Core/Runtime/EventBus.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Scene/Scene.h"
#include "Script/BehaviorSystem.h"
#include "Script/ScriptEventBinding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <tuple>

namespace
{
    using resourcetest::LogCapture;
    using scripttest::ScriptJournal;

    // A scene with the script systems, one entity "crate" running one behaviour of class Door.
    struct BehaviourScene
    {
        // With a game, the scene's systems see the game's event bus.
        explicit BehaviourScene(f32 interval = 0.0f, core::RuntimeObject* game = nullptr)
        {
            journal.classes = {"Door"};
            journal.methods = {"onEnable", "onStart", "onUpdate", "onPing", "onDestroy", "onHit", "onDisable"};
            scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
            door = MakeDoor();
            if (game != nullptr)
                scene->SetGame(game);
            script::CreateScriptSceneSystems(scene.get());
            system = scene->GetSystem<script::BehaviorSystem>();
            system->SetRun(&run);
            crate = scene->CreateEntity("crate");
            script::ScriptBehavior& behavior = scene->GetSystem<script::ScriptComponentStorage>()->Add(crate).behaviors.EmplaceBack();
            // Setting the class object directly means ResolvedClass finds it without a resource
            // handle.
            behavior.script.SetObject(door);
            behavior.updateInterval = interval;
            system->Start();
        }
        // Tests that stop the system themselves reach this second stop as well, so Stop must bear
        // being called again.
        ~BehaviourScene() { system->Stop(); }

        // Static, so that a test can make a second Door with the same name and source and put it
        // in place of the first.
        static core::Ref<script::ScriptClass> MakeDoor()
        {
            core::Ref<script::ScriptClass> made = core::MakeRef<script::ScriptClass>(core::DefaultAllocator());
            made->className = core::WideString("Door");
            made->source = core::WideString("class Door {}");
            for (const char* handler : {"onEnable", "onStart", "onUpdate", "onPing", "onDestroy", "onHit", "onDisable"})
                made->handlers.PushBack(core::WideString(handler));
            return made;
        }

        // The journal's lines since the last call.
        std::vector<std::string> Take()
        {
            std::vector<std::string> taken = std::move(journal.lines);
            // A moved-from vector holds an unspecified state, so it is cleared before the backend
            // writes to it again.
            journal.lines.clear();
            return taken;
        }

        // The reference points into the component's behaviour array. Adding behaviours may move
        // that array, so fetch the reference again afterwards.
        script::ScriptBehavior& Behavior() { return scene->GetSystem<script::ScriptComponentStorage>()->Get(crate)->behaviors[0]; }

        // Members are destroyed in reverse order. The scene is declared below the journal and the
        // run context, so its systems are gone before the two objects they write to and run on.
        ScriptJournal journal;
        core::Ref<script::ScriptClass> door;
        script::RunScriptContext run;
        std::unique_ptr<scene::Scene> scene = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
        script::BehaviorSystem* system = nullptr;
        scene::EntityHandle crate;
    };
} // namespace

TEST(BehaviorSystem, FirstUpdateEnablesStartsAndUpdatesThenTheIntervalGathersSteps)
{
    BehaviourScene level(0.5f);
    // Steps of 0.2 gather to 0.2, 0.4 and 0.6. The third passes the interval of 0.5 and the
    // gathered time starts from zero again, so six steps give two calls.
    for (int i = 0; i < 6; ++i)
        level.system->Update(2, 0.2f);
    // The interval's third and sixth updates call onUpdate with the gathered time (about 0.6).
    ASSERT_EQ(level.journal.lines.size(), 6u);
    EXPECT_EQ(level.journal.lines[0], "compile behaviors#1 class Door {}\n includes 0");
    EXPECT_EQ(level.journal.lines[1], "new Door");
    EXPECT_EQ(level.journal.lines[2], "onEnable()");
    EXPECT_EQ(level.journal.lines[3], "onStart()");
    // rfind with position 0 tests for a prefix. The sum of three float steps may print with extra
    // digits after 0.6, so the end of the line is left open.
    EXPECT_EQ(level.journal.lines[4].rfind("onUpdate(0.6", 0), 0u) << level.journal.lines[4];
    EXPECT_EQ(level.journal.lines[5].rfind("onUpdate(0.6", 0), 0u) << level.journal.lines[5];
    // Another phase does nothing.
    level.system->Update(1, 0.2f);
    EXPECT_EQ(level.journal.lines.size(), 6u);
}

TEST(BehaviorSystem, AFailingOnEnableOrOnStartDisablesTheBehaviourForGood)
{
    // The failing handler ends its update: no later handler runs, in that update or after.
    for (const char* handler : {"onEnable", "onStart"})
    {
        SCOPED_TRACE(handler);
        BehaviourScene level;
        // A message of its own is set here, yet the log line expected below names just the entity,
        // the class and the handler.
        level.journal.failing[handler].message = "boom";
        LogCapture log;
        for (int i = 0; i < 3; ++i)
            level.system->Update(2, 0.1f);
        // Three updates must give one report: once faulted, the behaviour is neither called nor
        // reported again.
        EXPECT_EQ(log.Count("Error Script: 'crate': behavior 'Door' faulted in " + std::string(handler) + " - behavior disabled"), 1);
        // The failing call is itself recorded, so it has to be the last line. Any handler run
        // after it would appear behind it.
        EXPECT_EQ(level.journal.lines.back(), std::string(handler) + "()");
        EXPECT_TRUE(level.Behavior().faulted);
        // No onDestroy for a faulted behaviour at the stop.
        level.system->Stop();
        EXPECT_EQ(level.journal.lines.back(), std::string(handler) + "()");
    }
}

// Each step of a behaviour's life calls only the handlers it owes: a re-enable owes onEnable but
// never a second onStart; an entity made inactive and active again owes neither.
TEST(BehaviorSystem, DisablingReenablingAndParkingCallOnlyTheHandlersOwed)
{
    using Lines = std::vector<std::string>;
    BehaviourScene level;
    struct Step
    {
        const char* what;
        bool enabled;
        bool active;
        Lines expected;
    };
    // The steps build on each other: each starts from the state the one before left, so their
    // order is part of the test. Making the entity inactive leaves enabled true, which is why no
    // onDisable is owed there, and the return to active brings just onUpdate.
    const Step steps[] = {
        {"first update", true, true, {"compile behaviors#1 class Door {}\n includes 0", "new Door", "onEnable()", "onStart()", "onUpdate(0.1)"}},
        {"disabled", false, true, {"onDisable()"}},
        {"still disabled", false, true, {}},
        {"enabled again", true, true, {"onEnable()", "onUpdate(0.1)"}},
        {"entity inactive", true, false, {}},
        {"entity active again", true, true, {"onUpdate(0.1)"}},
    };
    for (const Step& step : steps)
    {
        // Both flags are set before the update because the owed handlers are expected from the
        // update, not from the change of a flag.
        level.Behavior().enabled = step.enabled;
        level.scene->SetActive(level.crate, step.active);
        level.system->Update(2, 0.1f);
        // Take empties the journal, so each step is compared with its own lines alone.
        EXPECT_EQ(level.Take(), step.expected) << step.what;
    }
}

// A new instance gets every declared property before its first handler: the behaviour's override
// where it has one, else the class's default.
TEST(BehaviorSystem, ANewInstanceGetsItsOverridesElseTheDefaults)
{
    BehaviourScene level;
    for (auto [name, hash, number] : {std::tuple{"health", 1u, 1.0}, std::tuple{"speed", 2u, 2.0}})
    {
        script::ScriptPropertyDesc& property = level.door->properties.EmplaceBack();
        property.name = core::WideString(name);
        // The hashes 1 and 2 are arbitrary. A property and its override belong together through
        // equal hashes, not through the name.
        property.hash = hash;
        property.type = script::ScriptPropertyKind::kNumber;
        property.defaultValue.kind = script::ScriptPropertyKind::kNumber;
        property.defaultValue.number = number;
    }
    script::ScriptPropertyOverride health;
    health.nameHash = 1;
    health.value.kind = script::ScriptPropertyKind::kNumber;
    health.value.number = 7.0;
    // Added before the first update, as that is where the instance is made and receives its
    // values.
    level.Behavior().overrides.PushBack(health);
    level.system->Update(2, 0.1f);
    const std::vector<std::string> lines = level.Take();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
              (std::vector<std::string>{"new Door", "health=(7)", "speed=(2)", "onEnable()"}));
}

// A handler's fault disables the behaviour but keeps its instance: no onDestroy for it at the
// stop, and a replaced class makes a fresh instance that starts over.
TEST(BehaviorSystem, AFaultedBehaviourGetsNoOnDestroyAndRevivesWhenItsClassIsReplaced)
{
    using Lines = std::vector<std::string>;
    {
        BehaviourScene level;
        // The index operator alone inserts a default entry, and that is enough to make onUpdate
        // fail.
        level.journal.failing["onUpdate"];
        level.system->Update(2, 0.1f);
        // The second update must add no line, since the first one already left the behaviour
        // faulted.
        level.system->Update(2, 0.1f);
        EXPECT_EQ(level.Take(), (Lines{"compile behaviors#1 class Door {}\n includes 0", "new Door", "onEnable()", "onStart()", "onUpdate(0.1)"}));
        // The instance is still there, so the missing onDestroy below comes from the fault and not
        // from a lack of an instance.
        EXPECT_TRUE(level.Behavior().instance);
        level.system->Stop();
        EXPECT_EQ(level.Take(), Lines{});
    }
    BehaviourScene level;
    level.journal.failing["onUpdate"];
    level.system->Update(2, 0.1f);
    ASSERT_TRUE(level.Behavior().faulted);
    level.Take();
    // Without this the fresh instance would fail in onUpdate too and never show its onDestroy.
    level.journal.failing.clear();
    // The name and the source equal those of the first class. That the object differs is enough
    // for a new compile, seen as behaviors#2 below.
    core::Ref<script::ScriptClass> replacement = BehaviourScene::MakeDoor();
    level.Behavior().script.SetObject(replacement);
    level.system->Update(2, 0.1f);
    EXPECT_FALSE(level.Behavior().faulted);
    EXPECT_EQ(level.Take(), (Lines{"compile behaviors#2 class Door {}\n includes 0", "new Door", "onEnable()", "onStart()", "onUpdate(0.1)"}));
    // The replaced behaviour is not faulted, so this stop does owe it onDestroy.
    level.system->Stop();
    EXPECT_EQ(level.Take(), Lines{"onDestroy()"});
}

// Run events on the game's bus reach every behaviour's on<Event> handler: an empty payload as no
// argument, any other as the one argument; lifecycle names are never bound to events.
TEST(BehaviorSystem, RunEventsReachTheHandlersWithTheirPayload)
{
    // Declared before the scene and so destroyed after it, because the scene's systems hold
    // subscriptions on the game's bus.
    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    BehaviourScene level(0.0f, &game);
    level.system->Update(2, 0.1f);
    level.Take();
    struct Event
    {
        const char* name;
        core::Variant payload;
        std::vector<std::string> expected;
    };
    // "Start" would match onStart, which the binding refuses as a lifecycle name, and no handler
    // exists for "Missing". Both therefore leave the journal empty.
    const Event events[] = {
        {"Ping", core::Variant(), {"onPing()"}},
        {"Ping", core::Variant(i32(5)), {"onPing(5)"}},
        {"Start", core::Variant(), {}},
        {"Missing", core::Variant(), {}},
    };
    for (const Event& event : events)
    {
        game.Events().Emit(script::EventChannel(event.name), event.payload);
        // Emit outside a drain only queues the event; the handlers run here.
        game.Events().Drain();
        EXPECT_EQ(level.Take(), event.expected) << event.name;
    }
}

// A handler that sends itself a new message on each call would keep the drain going for ever. The
// cap ends it, and what is left over does not return in the next frame.
TEST(BehaviorSystem, TheMessageDrainStopsAtItsCapOnce)
{
    BehaviourScene level;
    level.system->Update(2, 0.1f);
    int pings = 0;
    level.journal.onCall = [&](const std::string& method) {
        // Sends come from onPing alone. If onUpdate sent as well, a second chain of messages would
        // disturb the count.
        if (method != "onPing")
            return;
        ++pings;
        // While the handler runs, the caller number of the run is the behaviour's own, so the
        // whole chain counts as one sender's.
        level.system->QueueScriptMessage(level.crate, "ping", core::Span<core::Variant>(), level.run.Services().caller);
    };
    // The first ping is the behaviour's own, as the handler's sends are: one sender's loop.
    level.system->QueueScriptMessage(level.crate, "ping", core::Span<core::Variant>(), level.Behavior().caller);
    LogCapture log;
    level.system->Update(2, 0.1f);
    // The first ping and its successors count alike. One message waits at a time, so the drain cap
    // is reached while the sender's share of the queue stays nearly empty.
    EXPECT_EQ(pings, 4096);
    EXPECT_EQ(log.Count("Warning Script: message drain hit the 4096 cap - dropping the rest (send loop?)"), 1);
    // The hook refers to pings, which is destroyed before the scene. The scene's own destructor
    // still calls onDestroy, so the hook must be removed first.
    level.journal.onCall = nullptr;
    // A remainder carried over from the last frame would show up here; the unchanged count says
    // that no new flood was met.
    level.system->Update(2, 0.1f);
    EXPECT_EQ(log.Count("Warning Script: message drain hit the 4096 cap - dropping the rest (send loop?)"), 1);
}

TEST(BehaviorSystem, TheMessageQueueHoldsAtMostItsCountAndTextBytesUntilItDrains)
{
    // One sender's share of the queue: a script's messages (QueueScriptMessage, "onPing") or the
    // engine's (QueueMessage); each carries one text payload of the given size. A refused message is
    // never delivered, and a drain frees the share for the next frame's messages.
    constexpr usize kQueueCap = script::BehaviorSystem::kMessageQueueCap;
    // The queue holds 4097 messages for a sender while a drain delivers 4096. A share filled to
    // its count therefore also triggers the drain warning and loses one message.
    const char* const kFull = "message queue share of a sender is full (4097 messages, 16777216 bytes) - dropping its messages until the "
                              "queue drains (send loop?)";
    const char* const kDrainCap = "Warning Script: message drain hit the 4096 cap - dropping the rest (send loop?)";
    struct Case
    {
        const char* what;
        bool fromScript;
        usize messages;
        usize payloadBytes;
        usize queued;
        int delivered;
        bool full;
    };
    // The text limit is 16 MiB, or 16,777,216 bytes. Sixteen payloads of 1,000,000 bytes stay
    // below it, and a seventeenth would bring the sum to 17,000,000. The rows with empty payloads
    // meet the count cap instead: all 4097 are queued, but 4096 are delivered.
    const Case cases[] = {
        {"ten 1 KB messages", true, 10, 1000, 10, 10, false},
        {"1,000 1 KB messages", true, 1000, 1000, 1000, 1000, false},
        {"a queue filled to its count cap", true, kQueueCap, 0, kQueueCap, 4096, false},
        {"a queue past its count cap", true, kQueueCap + 1000, 0, kQueueCap, 4096, true},
        {"sixteen 1 MB messages (a little over 16,000,000 bytes)", true, 16, 1000000, 16, 16, false},
        {"1,000 1 MB messages: the seventeenth passes 16 MiB", true, 1000, 1000000, 16, 16, true},
        {"twenty 1 MB engine messages: past the text cap", false, 20, 1000000, 16, 16, true},
    };
    for (const Case& c : cases)
    {
        BehaviourScene level;
        level.system->Update(2, 0.1f);
        int pings = 0;
        // Counts onPing alone, as the same update also calls onUpdate.
        level.journal.onCall = [&](const std::string& method) { pings += method == "onPing" ? 1 : 0; };
        core::Variant payload{core::WideString(std::string(c.payloadBytes, 'x').c_str())};
        LogCapture log;
        // The second round shows that the drain gave the share back: it queues and delivers as
        // many messages as the first.
        for (int round = 0; round < 2; ++round)
        {
            pings = 0;
            for (usize i = 0; i < c.messages; ++i)
            {
                // The two calls take different names: QueueScriptMessage gets the event name and
                // derives "onPing" from it, while QueueMessage gets the handler name as it is.
                if (c.fromScript)
                    level.system->QueueScriptMessage(level.crate, "Ping", core::Span<core::Variant>(&payload, 1), 1);
                else
                {
                    // Built anew for each message, because the queue call moves the array away.
                    core::Array<core::Variant> args;
                    args.PushBack(payload);
                    level.system->QueueMessage(level.crate, "onPing", std::move(args));
                }
            }
            EXPECT_EQ(level.system->QueuedMessageCount(), c.queued) << c.what << " round " << round;
            level.system->Update(2, 0.1f);
            EXPECT_EQ(pings, c.delivered) << c.what << " round " << round;
            // However many messages are refused, the warning comes once per round, and the drain
            // makes it possible again: one line after round 0 and two after round 1.
            EXPECT_EQ(log.Count(std::string("Warning Script: ") + kFull), c.full ? round + 1 : 0) << c.what;
            EXPECT_EQ(log.Count(kDrainCap), c.messages >= kQueueCap ? round + 1 : 0) << c.what;
        }
        // The lambda refers to pings, which dies before the scene whose destructor still calls
        // handlers.
        level.journal.onCall = nullptr;
    }
}

namespace
{
    // A record a script may send: two texts and a number.
    struct Note
    {
        core::WideString title;
        core::WideString body;
        i32 count = 0;
    };

    const core::TypeInfo* DescribeNote()
    {
        // The static keeps one description for the whole test run, so repeated calls return the
        // same pointer.
        static const core::TypeInfo* type = core::DescribeValueType<Note>("scripttest", "Note", [](core::TypeBuilder<Note>& builder) {
            builder.Property<&Note::title>("title").Property<&Note::body>("body").Property<&Note::count>("count").Constructor<>();
        });
        return type;
    }
} // namespace

TEST(BehaviorSystem, EachSenderHoldsItsOwnShareSoAFloodDropsOnlyItsOwnMessages)
{
    // Queued worst first: the flood, then an honest script's messages, then contacts, then the
    // engine's own messages (an animation's end). Each arrives at the crate under its own handler,
    // where it is counted; the contacts and the engine keep shares apart from each other too.
    constexpr usize kQueueCap = script::BehaviorSystem::kMessageQueueCap;
    // Any two different caller numbers would do; they only have to keep the two scripts' shares
    // apart.
    constexpr u64 kFlood = 7;
    constexpr u64 kHonest = 8;
    struct Case
    {
        const char* what;
        usize flood;
        usize floodBytes;
        usize honest;
        usize honestBytes;
        usize contacts;
        usize engine;
        int floodDelivered;
    };
    // The third row queues 5097 flood messages: the share keeps 4097 and the drain delivers 4096.
    // Ten honest payloads of 1 MB fit below 16 MiB, while the flood keeps sixteen. In the last row
    // contacts and engine messages add up to 6000, so a single share of 4097 for both would lose
    // some. The third row also delivers more than 4096 in all, so the drain cap holds for each
    // sender and not for the frame.
    const Case cases[] = {
        {"ten messages each", 10, 1000, 10, 1000, 10, 10, 10},
        {"1,000 1 KB messages each", 1000, 1000, 1000, 1000, 1000, 1000, 1000},
        {"a flood past its count beside 1,000 honest messages", kQueueCap + 1000, 0, 1000, 0, 1000, 1000, 4096},
        {"1,000 1 MB flood messages beside ten 1 MB honest ones", 1000, 1000000, 10, 1000000, 10, 10, 16},
        {"3,000 contacts beside 3,000 engine messages", 10, 0, 10, 0, 3000, 3000, 10},
    };
    for (const Case& c : cases)
    {
        BehaviourScene level;
        for (const char* handler : {"onFlood", "onContactBegin", "onAnimationFinished"})
        {
            // The class must list the handler and the fake backend must know the method, and both
            // are in place before the first update makes the instance.
            level.door->handlers.PushBack(core::WideString(handler));
            level.journal.methods.insert(handler);
        }
        level.system->Update(2, 0.1f);
        std::map<std::string, int> heard;
        level.journal.onCall = [&](const std::string& method) { ++heard[method]; };
        const scene::EntityHandle wall = level.scene->CreateEntity("wall");
        // One payload serves the whole loop: each call passes a span over this same variant.
        core::Variant floodText{core::WideString(std::string(c.floodBytes, 'f').c_str())};
        core::Variant honestText{core::WideString(std::string(c.honestBytes, 'h').c_str())};
        for (usize i = 0; i < c.flood; ++i)
            level.system->QueueScriptMessage(level.crate, "Flood", core::Span<core::Variant>(&floodText, 1), kFlood);
        for (usize i = 0; i < c.honest; ++i)
            level.system->QueueScriptMessage(level.crate, "Ping", core::Span<core::Variant>(&honestText, 1), kHonest);
        for (usize i = 0; i < c.contacts; ++i)
            level.system->QueueContact(level.crate, wall, "onContactBegin", core::Float3{}, core::Float3{0, 1, 0}, 1.0f, false);
        for (usize i = 0; i < c.engine; ++i)
            level.system->QueueMessage(level.crate, "onAnimationFinished", core::Array<core::Variant>());
        // One update delivers what the four loops queued, so the counts below come from a single
        // drain.
        level.system->Update(2, 0.1f);
        EXPECT_EQ(heard["onFlood"], c.floodDelivered) << c.what;
        EXPECT_EQ(heard["onPing"], static_cast<int>(c.honest)) << c.what;
        EXPECT_EQ(heard["onContactBegin"], static_cast<int>(c.contacts)) << c.what;
        EXPECT_EQ(heard["onAnimationFinished"], static_cast<int>(c.engine)) << c.what;
        // heard dies before the scene does, so the hook that writes to it has to go first.
        level.journal.onCall = nullptr;
    }
}

TEST(BehaviorSystem, TheQueuesTotalOverAllSendersIsBoundedAndFallsOnTheLargestShares)
{
    // Flooders queue first ("Flood"), then honest senders ("Ping"), each by its own caller number.
    // The total never passes its cap; every sender under an equal part of the total keeps every
    // message, and what is dropped is the flooders' own. The engine's 1,000 messages beside them
    // are outside the scripts' total and all arrive.
    constexpr usize kTotal = script::BehaviorSystem::kMessageTotalCap;
    constexpr usize kQueueCap = script::BehaviorSystem::kMessageQueueCap;
    struct Case
    {
        const char* what;
        usize flooders;
        usize flood;
        usize floodBytes;
        usize honestSenders;
        usize honest;
        usize honestBytes;
        usize honestHeard;
        usize queued;
    };
    // The total is 65,536 messages, which is 16 times 4096. Seventeen senders have an equal part
    // of 65,536 / 17 = 3855, so the late sender of 4000 loses 145. Twenty flooders of 4097 would
    // make 81,940; beside 10,000 honest messages 55,536 places remain for them. Five flooders of
    // 16,000,000 bytes each stay within their own shares, but their 80,000,000 bytes pass the
    // total of 67,108,864.
    const Case cases[] = {
        {"16 senders of 4,096 fill the total exactly", 0, 0, 0, 16, 4096, 0, kTotal, kTotal},
        {"one message past the total, from a 17th sender", 16, 4096, 0, 1, 1, 0, 1, kTotal},
        {"a 17th sender of 4,000 keeps its equal part", 16, 4096, 0, 1, 4000, 0, kTotal / 17, kTotal},
        {"20 full flooders beside 1,000 senders of 10", 20, kQueueCap, 0, 1000, 10, 0, 10000, kTotal},
        {"5 flooders of 16 1 MB messages beside 1,000 senders of one 1 KB message", 5, 16, 1000000, 1000, 1, 1000, 1000, 0},
    };
    for (const Case& c : cases)
    {
        // A fresh scene for each row, so that no share or warning carries over from the row
        // before.
        BehaviourScene level;
        for (const char* handler : {"onFlood", "onEngine"})
        {
            level.door->handlers.PushBack(core::WideString(handler));
            level.journal.methods.insert(handler);
        }
        level.system->Update(2, 0.1f);
        std::map<std::string, usize> heard;
        level.journal.onCall = [&](const std::string& method) { ++heard[method]; };
        core::Variant floodText{core::WideString(std::string(c.floodBytes, 'f').c_str())};
        core::Variant honestText{core::WideString(std::string(c.honestBytes, 'h').c_str())};
        LogCapture log;
        // Flooders are numbered from 100000 and honest senders from 1. With at most 1000 honest
        // senders the ranges never meet, and no two senders share a number.
        for (usize f = 0; f < c.flooders; ++f)
            for (usize i = 0; i < c.flood; ++i)
                level.system->QueueScriptMessage(level.crate, "Flood", core::Span<core::Variant>(&floodText, 1), 100000 + f);
        for (usize h = 0; h < c.honestSenders; ++h)
            for (usize i = 0; i < c.honest; ++i)
                level.system->QueueScriptMessage(level.crate, "Ping", core::Span<core::Variant>(&honestText, 1), 1 + h);
        for (int i = 0; i < 1000; ++i)
            level.system->QueueMessage(level.crate, "onEngine", core::Array<core::Variant>());
        // Read before the update below, which empties the queue.
        const usize queued = level.system->QueuedScriptMessageCount();
        // The engine's 1000 messages add to the overall count but not to the scripts' own, even
        // when that one is full.
        EXPECT_EQ(level.system->QueuedMessageCount(), queued + 1000) << c.what;
        EXPECT_LE(queued, kTotal) << c.what;
        EXPECT_LE(level.system->QueuedScriptMessageBytes(), script::BehaviorSystem::kMessageTotalBytes) << c.what;
        // A row with 0 leaves the exact number open: it is limited by bytes, and only the bounds
        // above are checked.
        if (c.queued != 0)
        {
            EXPECT_EQ(queued, c.queued) << c.what;
        }
        level.system->Update(2, 0.1f);
        EXPECT_EQ(heard["onPing"], c.honestHeard) << c.what;
        // This holds because no sender is left with more than the 4096 messages that a drain
        // delivers. The flooders of 4097 lose far more than one message each to the total cap.
        EXPECT_EQ(heard["onFlood"] + heard["onPing"], queued) << c.what << ": every queued message arrives";
        EXPECT_EQ(heard["onEngine"], 1000u) << c.what;
        // One warning covers the whole overflow, although thousands of messages may be dropped.
        // The row without flooders fills the total exactly and must stay silent.
        EXPECT_EQ(log.Count("Warning Script: message queue is full (65536 messages, 67108864 bytes over all senders) - dropping the "
                            "latest messages of the largest sender"),
                  c.flooders > 0 ? 1 : 0)
            << c.what;
        level.journal.onCall = nullptr;
    }
}

TEST(BehaviorSystem, ARecordPayloadCountsTheTextsItHolds)
{
    // Each message carries one Note holding two texts of the given size: a record is charged what
    // it holds, so records of 2 MB stop at the eighth, as 2 MB of plain text would.
    DescribeNote();
    struct Case
    {
        const char* what;
        usize messages;
        usize textBytes;
        usize queued;
    };
    // A record holds two texts, so 1,000,000 bytes in each make 2,000,000. Eight records come to
    // 16,000,000 bytes, below 16,777,216, and the ninth would make 18,000,000.
    const Case cases[] = {
        {"ten records of 2 KB", 10, 1000, 10},
        {"1,000 records of 2 KB", 1000, 1000, 1000},
        {"eight records of 2 MB", 8, 1000000, 8},
        {"a hundred records of 2 MB: the ninth passes 16 MiB", 100, 1000000, 8},
    };
    for (const Case& c : cases)
    {
        BehaviourScene level;
        level.system->Update(2, 0.1f);
        Note note;
        note.title = core::WideString(std::string(c.textBytes, 't').c_str());
        note.body = core::WideString(std::string(c.textBytes, 'b').c_str());
        // The variant is built after both texts are set, so it carries the filled record.
        core::Variant payload{note};
        for (usize i = 0; i < c.messages; ++i)
            level.system->QueueScriptMessage(level.crate, "Ping", core::Span<core::Variant>(&payload, 1), 1);
        // No update runs between the sends and this count, so it shows what the queue accepted.
        EXPECT_EQ(level.system->QueuedMessageCount(), c.queued) << c.what;
        // At least and not exactly, as the count may include more than the characters of the two
        // texts.
        EXPECT_GE(core::HeldBytes(payload), 2 * c.textBytes) << c.what;
    }
}

TEST(BehaviorSystem, ContactsPassTheOtherEntityFirstAndInactiveEntitiesGetNothing)
{
    BehaviourScene level;
    level.system->Update(2, 0.1f);
    const scene::EntityHandle wall = level.scene->CreateEntity("wall");
    level.journal.lines.clear();
    level.system->QueueContact(level.crate, wall, "onHit", core::Float3{1, 2, 3}, core::Float3{0, 1, 0}, 2.0f, false);
    // With true as the last argument the handler receives the other entity alone, without point,
    // normal and value.
    level.system->QueueContact(level.crate, wall, "onHit", core::Float3{}, core::Float3{}, 0.0f, true);
    level.system->Update(2, 0.1f);
    ASSERT_GE(level.journal.lines.size(), 3u);
    EXPECT_EQ(level.journal.lines[1], "onHit(?,?,?,2)");
    EXPECT_EQ(level.journal.lines[2], "onHit(?)");

    // The message is queued for an entity that is already inactive. The journal must stay empty
    // altogether, so neither the message nor onUpdate may reach it.
    level.scene->SetActive(level.crate, false);
    level.journal.lines.clear();
    level.system->QueueScriptMessage(level.crate, "ping", core::Span<core::Variant>(), 0);
    level.system->Update(2, 0.1f);
    EXPECT_TRUE(level.journal.lines.empty());
}

#include "Core/Runtime/SubsystemRegistry.h"
#include "Script/LevelScriptSystem.h"
#include "Script/ScriptBehavioursSubsystem.h"

// Checks the place of the level script among the scene's systems, then that a fault in onStart
// ends its calls: the update and the stop that follow leave no line.
TEST(LevelScriptSystem, RunsBeforeTheBehavioursAndAFailedStartDisablesIt)
{
    BehaviourScene level;
    script::LevelScriptSystem* levelScript = level.scene->GetSystem<script::LevelScriptSystem>();
    ASSERT_NE(levelScript, nullptr);
    // The scene runs its systems in ascending order: the level script (-120) before the behaviours (-110).
    core::Span<scene::SceneSystem* const> systems = level.scene->Systems();
    // Size() stands for "not found". A level script missing from the list would keep it and fail
    // the comparison below.
    usize levelAt = systems.Size(), behaviourAt = systems.Size();
    for (usize i = 0; i < systems.Size(); ++i)
    {
        levelAt = systems[i] == levelScript ? i : levelAt;
        behaviourAt = systems[i] == level.system ? i : behaviourAt;
    }
    EXPECT_LT(levelAt, behaviourAt);

    core::Ref<script::ScriptClass> levelClass = core::MakeRef<script::ScriptClass>(core::DefaultAllocator());
    // The name has to be one that the fixture listed in journal.classes, so the level script
    // reuses Door.
    levelClass->className = core::WideString("Door");
    levelClass->handlers.PushBack(core::WideString("onStart"));
    levelClass->handlers.PushBack(core::WideString("onUpdate"));
    levelScript->ScriptSettings().script.SetObject(levelClass);
    levelScript->SetRun(&level.run);
    level.journal.failing["onStart"];
    LogCapture log;
    // The fixture's behaviours are not updated in this test, so the journal's last line can come
    // only from the level script.
    levelScript->Start();
    levelScript->Update(2, 0.1f);
    levelScript->Stop();
    EXPECT_EQ(log.Count("Error Script: scene 'level': level script 'Door' faulted in onStart - level disabled"), 1);
    EXPECT_EQ(level.journal.lines.back(), "onStart()");
}

// Every script call the scene makes carries its maker's caller number, so that its sends and
// emits count against its own share: the level script's, each behaviour's, none outside a call.
TEST(LevelScriptSystem, TheLevelScriptAndEachBehaviourCallWithTheirOwnCallerNumber)
{
    BehaviourScene level;
    script::LevelScriptSystem* levelScript = level.scene->GetSystem<script::LevelScriptSystem>();
    core::Ref<script::ScriptClass> levelClass = core::MakeRef<script::ScriptClass>(core::DefaultAllocator());
    levelClass->className = core::WideString("Door");
    levelClass->handlers.PushBack(core::WideString("onUpdate"));
    levelScript->ScriptSettings().script.SetObject(levelClass);
    levelScript->SetRun(&level.run);
    const scene::EntityHandle lamp = level.scene->CreateEntity("lamp");
    // The lamp shares the crate's class object. Their caller numbers must differ all the same, as
    // they belong to the behaviour and not to the class.
    level.scene->GetSystem<script::ScriptComponentStorage>()->Add(lamp).behaviors.EmplaceBack().script.SetObject(level.door);
    std::vector<u64> updates;
    level.journal.onCall = [&](const std::string& method) {
        if (method == "onUpdate")
            updates.push_back(level.run.Services().caller);
    };
    levelScript->Start();
    levelScript->Update(2, 0.1f);
    level.system->Update(2, 0.1f);
    level.journal.onCall = nullptr;
    ASSERT_EQ(updates.size(), 3u);
    // Both numbers are read after the updates, once the behaviours have run and hold theirs.
    const u64 crate = level.Behavior().caller;
    const u64 lampCaller = level.scene->GetSystem<script::ScriptComponentStorage>()->Get(lamp)->behaviors[0].caller;
    // The level script's number is not read from the system, so the first element is compared with
    // itself. The comparison fixes the order crate before lamp, and the checks below show that the
    // first number is neither 0 nor the crate's.
    EXPECT_EQ(updates, (std::vector<u64>{updates[0], crate, lampCaller}));
    EXPECT_NE(updates[0], 0u);
    EXPECT_NE(crate, 0u);
    EXPECT_NE(updates[0], crate);
    EXPECT_NE(crate, lampCaller);
    EXPECT_EQ(level.run.Services().caller, 0u) << "outside a call the caller is none again";
    levelScript->Stop();
}

// The level script over a scene's life: its properties (an override before the default), its
// lifecycle and fixed steps, run events with and without a payload, nothing after the stop; a
// disabled level gets nothing, and a failed onStart gets no onStop.
TEST(LevelScriptSystem, TheLevelScriptGetsItsPropertiesLifecycleAndRunEvents)
{
    using Lines = std::vector<std::string>;
    const char* const handlers[] = {"onStart", "onUpdate", "onFixedUpdate", "onStop", "onLevelComplete"};
    struct Case
    {
        const char* name;
        bool enabled;
        const char* failing;
        Lines expected;
    };
    // The compile line shows the source text "class Level {}", while "new Door" shows the class
    // name given below. A disabled level is not even compiled. After a failed onStart neither
    // events nor the stop add a line.
    const Case cases[] = {
        {"runs",
         true,
         "",
         {"compile behaviors#1 class Level {}\n includes 0", "new Door", "health=(7)", "speed=(2)", "onStart()", "onUpdate(0.25)",
          "onFixedUpdate(0.02)", "onLevelComplete(3)", "onLevelComplete()", "onStop()"}},
        {"disabled", false, "", {}},
        {"onStart fails", true, "onStart", {"compile behaviors#1 class Level {}\n includes 0", "new Door", "health=(7)", "speed=(2)", "onStart()"}},
    };
    for (const Case& c : cases)
    {
        // Declared before the scene, so that the bus is still there when the scene's systems let
        // go of it.
        core::RuntimeObject game(core::DefaultAllocator(), "Game");
        BehaviourScene level(0.0f, &game);
        for (const char* handler : handlers)
            level.journal.methods.insert(handler);
        // An empty string means that nothing fails. It is skipped because indexing with it would
        // insert an entry.
        if (*c.failing != 0)
            level.journal.failing[c.failing];
        core::Ref<script::ScriptClass> levelClass = core::MakeRef<script::ScriptClass>(core::DefaultAllocator());
        levelClass->className = core::WideString("Door");
        levelClass->source = core::WideString("class Level {}");
        for (const char* handler : handlers)
            levelClass->handlers.PushBack(core::WideString(handler));
        for (auto [name, hash, number] : {std::tuple{"health", 1u, 1.0}, std::tuple{"speed", 2u, 2.0}})
        {
            script::ScriptPropertyDesc& property = levelClass->properties.EmplaceBack();
            property.name = core::WideString(name);
            property.hash = hash;
            property.type = script::ScriptPropertyKind::kNumber;
            property.defaultValue.kind = script::ScriptPropertyKind::kNumber;
            property.defaultValue.number = number;
        }
        script::LevelScriptSystem* levelScript = level.scene->GetSystem<script::LevelScriptSystem>();
        script::SceneScriptSettings& settings = levelScript->ScriptSettings();
        settings.script.SetObject(levelClass);
        settings.enabled = c.enabled;
        script::ScriptPropertyOverride health;
        health.nameHash = 1;
        health.value.kind = script::ScriptPropertyKind::kNumber;
        health.value.number = 7.0;
        settings.overrides.PushBack(health);
        levelScript->SetRun(&level.run);

        levelScript->Start();
        levelScript->Update(2, 0.25f);
        // An update in phase 1 must leave no line: the expected list holds a single onUpdate, from
        // phase 2.
        levelScript->Update(1, 0.25f);
        levelScript->FixedUpdate(0.02f);
        // The payload 3 arrives as onLevelComplete(3), and the empty one as a call without
        // arguments.
        for (const core::Variant& payload : {core::Variant(i32(3)), core::Variant()})
        {
            game.Events().Emit(script::EventChannel("LevelComplete"), payload);
            game.Events().Drain();
        }
        levelScript->Stop();
        // The update and the event are repeated after the stop. The expected list ends with
        // onStop, so a subscription that was still alive would show here as an extra line.
        levelScript->Update(2, 0.25f);
        game.Events().Emit(script::EventChannel("LevelComplete"), core::Variant());
        game.Events().Drain();
        EXPECT_EQ(level.Take(), c.expected) << c.name;
    }
}

TEST(ScriptBehavioursSubsystem, ScriptCallsFindTheRegistrysSubsystemsAndTheServicesTheyOffer)
{
    struct Offered
    {
        int value = 0;
    } offered;
    script::ScriptBehavioursSubsystem behaviours;
    core::SubsystemRegistry registry(core::DefaultAllocator());
    registry.Add(core::TypeInfoOf<script::ScriptBehavioursSubsystem>(), &behaviours);
    script::RunScriptContext run;
    // The hooks are installed before the service is registered. The lookups below must therefore
    // ask the registry at each call, not keep what was there at installation.
    behaviours.InstallHooks(run);
    EXPECT_EQ(run.ResolveService(core::TypeInfoOf<Offered>()->id), nullptr);
    registry.RegisterService<Offered>(&offered);
    EXPECT_EQ(run.ResolveService(core::TypeInfoOf<Offered>()->id), &offered);
    // The subsystem itself is found through the same lookup as a registered service.
    EXPECT_EQ(run.ResolveService(core::TypeInfoOf<script::ScriptBehavioursSubsystem>()->id), &behaviours);
    registry.UnregisterService<Offered>();
    EXPECT_EQ(run.ResolveService(core::TypeInfoOf<Offered>()->id), nullptr);
}

// Runs the same departure twice, without and with the flag that the host keeps the run, and
// expects the script context to survive only in the second.
TEST(ScriptBehavioursSubsystem, TheLastSceneGoneTearsTheRunDownUnlessAGameScriptKeepsIt)
{
    for (bool kept : {false, true})
    {
        scene::SceneSubsystem scenes;
        script::ScriptBehavioursSubsystem behaviours;
        core::SubsystemRegistry registry(core::DefaultAllocator());
        registry.Add(core::TypeInfoOf<scene::SceneSubsystem>(), &scenes);
        registry.Add(core::TypeInfoOf<script::ScriptBehavioursSubsystem>(), &behaviours);
        behaviours.Start();

        BehaviourScene level;
        // Event 1 brings a scene in and event 2 takes it out, as the lookups after each of them
        // show.
        scenes.DispatchSceneEvent(1, level.scene.get());
        ASSERT_EQ(behaviours.FindBehaviorSystem(level.scene.get()), level.system);
        // The fixture had set its own run context; the arrival of the scene replaces it with the
        // subsystem's.
        ASSERT_EQ(level.system->Run(), &behaviours.OwnRun());
        // The first update makes an instance, and the run has a context from then on. Without it
        // there would be nothing to tear down.
        level.system->Update(2, 0.1f);
        ASSERT_TRUE(behaviours.OwnRun().HasContext());
        behaviours.OwnRun().SetKeptByHost(kept);

        LogCapture log;
        // The stop releases the live behaviour before the scene leaves, so that no live object
        // keeps the run in use.
        level.system->Stop();
        scenes.DispatchSceneEvent(2, level.scene.get());
        EXPECT_EQ(log.Count("Debug Script: run script context torn down"), kept ? 0 : 1) << kept;
        EXPECT_EQ(behaviours.OwnRun().HasContext(), kept);
        EXPECT_EQ(behaviours.FindBehaviorSystem(level.scene.get()), nullptr);
        behaviours.Deinit();
    }
}

// Contacts reach the behaviours of both entities, each told the other; the kind picks the handler
// and whether the point, normal and value come too; engine messages go through unchanged.
TEST(ScriptBehavioursSubsystem, ContactsReachBothEntitiesAndEngineMessagesPassUnchanged)
{
    using Lines = std::vector<std::string>;
    scene::SceneSubsystem scenes;
    script::ScriptBehavioursSubsystem behaviours;
    core::SubsystemRegistry registry(core::DefaultAllocator());
    registry.Add(core::TypeInfoOf<scene::SceneSubsystem>(), &scenes);
    registry.Add(core::TypeInfoOf<script::ScriptBehavioursSubsystem>(), &behaviours);
    behaviours.Start();
    BehaviourScene level;
    for (const char* handler : {"onContactBegin", "onContactEnd", "onTriggerEnter", "onTriggerExit", "onAnimationFinished"})
    {
        level.door->handlers.PushBack(core::WideString(handler));
        level.journal.methods.insert(handler);
    }
    scenes.DispatchSceneEvent(1, level.scene.get());
    level.system->Update(2, 0.1f);
    const scene::EntityHandle wall = level.scene->CreateEntity("wall");
    struct Contact
    {
        u8 kind;
        Lines expected;
    };
    // Kinds 0 and 1 pass the entity, point, normal and value; kinds 2 and 3 pass the entity alone.
    // Kind 4 has no handler and must be ignored without a call.
    const Contact contacts[] = {
        {0, {"onContactBegin(?,?,?,2)"}},
        {1, {"onContactEnd(?,?,?,2)"}},
        {2, {"onTriggerEnter(?)"}},
        {3, {"onTriggerExit(?)"}},
        {4, {}},
    };
    for (const Contact& contact : contacts)
    {
        // Only the crate has behaviours: it hears the contact whichever side it is on.
        for (bool crateFirst : {true, false})
        {
            // Drops what is left from before, so that the lines below belong to this one contact.
            level.Take();
            const scene::EntityHandle a = crateFirst ? level.crate : wall;
            const scene::EntityHandle b = crateFirst ? wall : level.crate;
            behaviours.OnContact(level.scene.get(), a, b, contact.kind, core::Float3{1, 2, 3}, core::Float3{0, 1, 0}, 2.0f);
            level.system->Update(2, 0.1f);
            Lines lines = level.Take();
            ASSERT_FALSE(lines.empty());
            lines.erase(lines.begin()); // the update's own onUpdate comes before the drain
            EXPECT_EQ(lines, contact.expected) << int(contact.kind) << crateFirst;
        }
    }
    core::Array<core::Variant> payload;
    payload.PushBack(core::Variant(i32(5)));
    behaviours.SendEngineMessage(level.scene.get(), level.crate, "onAnimationFinished", std::move(payload));
    level.system->Update(2, 0.1f);
    // Contacts are gone from the queue by now. The message arrives under the very handler name it
    // was sent with and with its one argument.
    EXPECT_EQ(level.Take(), (Lines{"onUpdate(0.1)", "onAnimationFinished(5)"}));
    level.system->Stop();
    scenes.DispatchSceneEvent(2, level.scene.get());
    behaviours.Deinit();
}

// Entity.send reaches the queue through the run's message hook while a behaviour's handler runs:
// the send is that behaviour's, so one behaviour's send loop leaves another's messages whole.
TEST(ScriptBehavioursSubsystem, AHandlersSendsCountAgainstItsOwnBehaviour)
{
    scene::SceneSubsystem scenes;
    script::ScriptBehavioursSubsystem behaviours;
    core::SubsystemRegistry registry(core::DefaultAllocator());
    registry.Add(core::TypeInfoOf<scene::SceneSubsystem>(), &scenes);
    registry.Add(core::TypeInfoOf<script::ScriptBehavioursSubsystem>(), &behaviours);
    behaviours.Start();
    BehaviourScene level;
    level.door->handlers.PushBack(core::WideString("onFlood"));
    level.journal.methods.insert("onFlood");
    const scene::EntityHandle lamp = level.scene->CreateEntity("lamp");
    level.scene->GetSystem<script::ScriptComponentStorage>()->Add(lamp).behaviors.EmplaceBack().script.SetObject(level.door);
    scenes.DispatchSceneEvent(1, level.scene.get());
    // The last size is above the share of one sender, so just kMessageCap of those messages
    // arrive. The lamp's ten must arrive in each round.
    for (usize flood : {usize(10), usize(1000), script::BehaviorSystem::kMessageQueueCap + 1000})
    {
        std::map<std::string, int> heard;
        bool sending = true;
        level.journal.onCall = [&](const std::string& method) {
            ++heard[method];
            if (method != "onUpdate" || !sending)
                return;
            script::ScriptRunServices& services = behaviours.OwnRun().Services();
            // The hook takes no sender. The caller number in the services tells whose handler is
            // running, and the count against a share rests on the same number.
            const bool crate = services.caller == level.Behavior().caller;
            // Both behaviours send to the crate, under different names, so the two handlers'
            // counts show which sender lost messages.
            for (usize i = 0; i < (crate ? flood : 10); ++i)
                services.messageHook(level.scene.get(), level.crate, crate ? "Flood" : "Ping", core::Span<core::Variant>());
        };
        level.system->Update(2, 0.1f);
        sending = false;
        EXPECT_EQ(heard["onFlood"], static_cast<int>(std::min<usize>(flood, script::BehaviorSystem::kMessageCap))) << flood;
        EXPECT_EQ(heard["onPing"], 10) << flood;
        // heard and sending belong to this round, while the scene lives on into the next update
        // and the stop. The hook must not outlast them.
        level.journal.onCall = nullptr;
    }
    level.system->Stop();
    scenes.DispatchSceneEvent(2, level.scene.get());
    behaviours.Deinit();
}

// A scene of a game runs on the game's run context; another scene's departure leaves a run in use
// while a scene that does not play still holds live behaviour objects: it is collected, not torn down.
TEST(ScriptBehavioursSubsystem, AGamesScenesUseItsRunAndLiveObjectsKeepARunInUse)
{
    scene::SceneSubsystem scenes;
    script::ScriptBehavioursSubsystem behaviours;
    core::SubsystemRegistry registry(core::DefaultAllocator());
    registry.Add(core::TypeInfoOf<scene::SceneSubsystem>(), &scenes);
    registry.Add(core::TypeInfoOf<script::ScriptBehavioursSubsystem>(), &behaviours);
    behaviours.Start();
    script::RunScriptContext gameRun;
    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    core::RuntimeAttachment attachment;
    // The run is attached under its own type id, which lets a scene of this game find it. The
    // attachment has to be in place before the scene arrives.
    attachment.typeId = core::TypeInfoOf<script::RunScriptContext>()->id;
    attachment.object = &gameRun;
    game.Attach(attachment);
    {
        BehaviourScene owned(0.0f, &game);
        // The arrival hands the game's run to both script systems, the behaviours and the level
        // script.
        scenes.DispatchSceneEvent(1, owned.scene.get());
        EXPECT_EQ(owned.system->Run(), &gameRun);
        EXPECT_EQ(owned.scene->GetSystem<script::LevelScriptSystem>()->Run(), &gameRun);
        owned.system->Stop();
        scenes.DispatchSceneEvent(2, owned.scene.get());
    }

    BehaviourScene idle;
    BehaviourScene leaving;
    scenes.DispatchSceneEvent(1, idle.scene.get());
    scenes.DispatchSceneEvent(1, leaving.scene.get());
    ASSERT_EQ(idle.system->Run(), &behaviours.OwnRun());
    idle.system->Update(2, 0.1f);
    leaving.system->Update(2, 0.1f);
    // The idle scene no longer plays, but its behaviour from the update above is still alive, and
    // that alone must keep the run.
    idle.scene->SetPlaying(false);
    LogCapture log;
    leaving.system->Stop();
    scenes.DispatchSceneEvent(2, leaving.scene.get());
    EXPECT_EQ(log.Count("Debug Script: run script context torn down"), 0);
    EXPECT_TRUE(behaviours.OwnRun().HasContext());
    // Releasing the last live behaviour tears the run down at the stop already, before this
    // scene's departure is announced.
    idle.system->Stop();
    EXPECT_EQ(log.Count("Debug Script: run script context torn down"), 1);
    scenes.DispatchSceneEvent(2, idle.scene.get());
    behaviours.Deinit();
}

namespace
{
    template <class... A>
    core::Result<core::Variant> CallScripts(script::SceneScripts& facade, const char* name, A... args)
    {
        const core::TypeInfo* type = core::TypeInfoOf<script::SceneScripts>();
        // The extra empty variant keeps the array from having length zero when there are no
        // arguments. The span below leaves it out.
        core::Variant list[] = {core::Variant(args)..., core::Variant()};
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            // Name and parameter count together pick the overload, so "emit" with one and with two
            // arguments finds different methods. A count that no overload has ends in NotFound.
            if (std::strcmp(type->methods[i].name, name) == 0 && type->methods[i].paramCount == sizeof...(A))
                return type->methods[i].Invoke(core::ObjectRef(&facade, type), core::Span<core::Variant>(list, sizeof...(A)));
        }
        return core::ErrorCode::NotFound;
    }
} // namespace

TEST(SceneScriptsFacade, TimingSendsAndBehavioursAddedAtRunTime)
{
    script::RegisterSceneScriptsFacade();
    const core::TypeInfo* sceneType = core::TypeInfoOf<script::Scene>();
    bool extended = false;
    // Registering the facade must add a "scripts" property to the existing Scene type, so the type
    // is searched by property name.
    for (u32 i = 0; i < sceneType->propertyCount; ++i)
        extended = extended || std::strcmp(sceneType->properties[i].name, "scripts") == 0;
    EXPECT_TRUE(extended);

    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    BehaviourScene level(0.0f, &game);
    script::SceneScripts facade{scene::Scene::HandleOf(level.scene.get())};
    level.system->Update(2, 0.016f);
    EXPECT_EQ(CallScripts(facade, "deltaTime").Value().Get<f32>(), 0.016f);
    level.system->Update(2, 0.016f);
    // Each step is widened from float to double before it is added, so the expected value does the
    // same. Doubling the decimal 0.016 would give a slightly different number.
    EXPECT_EQ(CallScripts(facade, "elapsed").Value().Get<f64>(), static_cast<f64>(0.016f) * 2);

    // addBehavior: the nil Guid, a dead entity, an entity of another scene refused; two requests
    // for one entity append two behaviours in order at the end of the update.
    script::Entity crate = script::MakeEntity(level.scene.get(), level.crate);
    // The second scene stays alive to the end of the test, so its entity is refused for belonging
    // elsewhere and not for being dead.
    auto other = std::make_unique<scene::Scene>(core::DefaultAllocator(), "other");
    script::Entity stranger = script::MakeEntity(other.get(), other->CreateEntity("stranger"));
    EXPECT_FALSE(CallScripts(facade, "addBehavior", crate, core::Guid()).Value().Get<bool>());
    EXPECT_FALSE(CallScripts(facade, "addBehavior", stranger, core::Guid(1, 1)).Value().Get<bool>());
    const scene::EntityHandle gone = level.scene->CreateEntity("gone");
    level.scene->DestroyEntity(gone);
    // Puts the live scene together with a destroyed entity, so that the entity alone is the reason
    // for the refusal.
    EXPECT_FALSE(CallScripts(facade, "addBehavior", script::Entity{crate.scene, gone}, core::Guid(1, 1)).Value().Get<bool>());
    EXPECT_TRUE(CallScripts(facade, "addBehavior", crate, core::Guid(1, 1)).Value().Get<bool>());
    EXPECT_TRUE(CallScripts(facade, "addBehavior", crate, core::Guid(2, 2)).Value().Get<bool>());
    // An argument of the wrong type is an error of the call itself, unlike the refusals above,
    // which succeed and return false.
    EXPECT_EQ(CallScripts(facade, "addBehavior", crate, core::WideString("x")).Error(), core::ErrorCode::InvalidArgument);
    level.system->Update(2, 0.016f);
    // The fixture's own behaviour stays first and the two requests follow it, so index 2 holds the
    // second one.
    ASSERT_EQ(level.scene->GetSystem<script::ScriptComponentStorage>()->Get(level.crate)->behaviors.Size(), 3u);
    EXPECT_EQ(level.scene->GetSystem<script::ScriptComponentStorage>()->Get(level.crate)->behaviors[2].script.Id(), core::Guid(2, 2));

    // send goes through the run's message hook only to an entity of the same scene.
    std::vector<std::string> sent;
    // This hook records the names in place of queueing them, so nothing is delivered to the crate.
    level.run.Services().messageHook = [&](scene::Scene*, scene::EntityHandle, core::StringView name, core::Span<core::Variant>) {
        sent.push_back(scripttest::Str(name));
    };
    // The sends are made inside a handler call. The one to the stranger also returns without an
    // error, so just the record in sent shows that it was dropped.
    level.journal.onCall = [&](const std::string&) {
        EXPECT_TRUE(CallScripts(facade, "send", crate, core::WideString("open")).HasValue());
        EXPECT_TRUE(CallScripts(facade, "send", stranger, core::WideString("open")).HasValue());
    };
    level.system->Update(2, 0.016f);
    // sent is destroyed before the scene, and the remaining updates and the final stop must not
    // send again.
    level.journal.onCall = nullptr;
    // One onUpdate call sent twice: only the message to this scene's entity went out.
    EXPECT_EQ(sent, std::vector<std::string>{"open"});
    EXPECT_EQ(CallScripts(facade, "send", crate).Error(), core::ErrorCode::NotFound) << "no one-argument send exists";

    // emit: the name's channel on the game's bus, with the payload or an empty one; no empty name.
    std::vector<std::string> heard;
    // The empty name is subscribed as well; otherwise an emit with an empty name would go unheard
    // and the check would prove nothing.
    for (const char* name : {"Opened", ""})
    {
        game.Events().Subscribe(script::EventChannel(name), [&heard, name](const core::Variant& payload) {
            heard.push_back(std::string(name) + ":" + (payload.IsEmpty() ? std::string("empty") : scripttest::ArgText(payload)));
        });
    }
    EXPECT_TRUE(CallScripts(facade, "emit", core::WideString("Opened")).HasValue());
    EXPECT_TRUE(CallScripts(facade, "emit", core::WideString("Opened"), core::Variant(i32(4))).HasValue());
    EXPECT_TRUE(CallScripts(facade, "emit", core::WideString("")).HasValue());
    game.Events().Drain();
    EXPECT_EQ(heard, (std::vector<std::string>{"Opened:empty", "Opened:4"}));
}

// Stopping the scene tears every behaviour down inside one clean-up of the backend, so that the
// instances' destructors share one budget however many entities there are.
TEST(BehaviorSystem, StoppingReleasesTheInstancesInsideOneCleanUp)
{
    BehaviourScene level;
    level.system->Update(2, 0.1f);
    ASSERT_TRUE(level.Behavior().instance);
    level.system->Stop();
    EXPECT_FALSE(level.Behavior().instance);
    // One instance was released, and a clean-up was open at that moment. A release outside of it
    // would be recorded as false.
    EXPECT_EQ(level.journal.dropsInCleanup, std::vector<bool>{true});
    // The clean-ups opened and closed are balanced again after the stop.
    EXPECT_EQ(level.journal.openCleanups, 0);
}

// emit from two behaviours' handlers: the bus keeps each emitting script's share, so one
// behaviour's emit loop leaves the other's events whole; emits outside a drain wait for it.
TEST(SceneScriptsFacade, EachBehavioursEmitsHoldTheirOwnShareOfTheBus)
{
    script::RegisterSceneScriptsFacade();
    core::RuntimeObject game(core::DefaultAllocator(), "Game");
    BehaviourScene level(0.0f, &game);
    script::SceneScripts facade{scene::Scene::HandleOf(level.scene.get())};
    const scene::EntityHandle lamp = level.scene->CreateEntity("lamp");
    level.scene->GetSystem<script::ScriptComponentStorage>()->Add(lamp).behaviors.EmplaceBack().script.SetObject(level.door);
    int heard[2] = {};
    game.Events().Subscribe(script::EventChannel("Flood"), [&heard](const core::Variant&) { ++heard[0]; });
    game.Events().Subscribe(script::EventChannel("Opened"), [&heard](const core::Variant&) { ++heard[1]; });
    // The largest size exceeds one emitter's share by 1000. Those surplus events are lost, while
    // the lamp's ten arrive in each round.
    for (usize flood : {usize(10), usize(1000), core::EventBus::kMaxEmitterEvents + 1000})
    {
        heard[0] = heard[1] = 0;
        level.journal.onCall = [&](const std::string& method) {
            if (method != "onUpdate")
                return;
            // The caller number tells the two behaviours apart, although they share one class and
            // one hook.
            const bool crate = level.run.Services().caller == level.Behavior().caller;
            // The emit itself succeeds even beyond the share, so a dropped event shows only in the
            // counts after the drain.
            for (usize i = 0; i < (crate ? flood : 10); ++i)
                EXPECT_TRUE(CallScripts(facade, "emit", core::WideString(crate ? "Flood" : "Opened")).HasValue());
        };
        level.system->Update(2, 0.016f);
        level.journal.onCall = nullptr;
        // The events emitted during the update wait on the bus until this call, so both counts are
        // still zero before it.
        game.Events().Drain();
        EXPECT_EQ(heard[0], static_cast<int>(std::min(flood, core::EventBus::kMaxEmitterEvents))) << flood;
        EXPECT_EQ(heard[1], 10) << flood;
    }
}
