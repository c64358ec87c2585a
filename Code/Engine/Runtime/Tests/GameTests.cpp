// The Game root: its defaults, attachments, frame order of several games, the Run functions
// through reflection and the current context.

#include "Core/Reflection/CoreTypes.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Runtime/EventBus.h"
#include "Input/InputSource.h"
#include "RunScope.h"
#include "Runtime/Game.h"
#include "Runtime/Run.h"
#include "Runtime/RunModule.h"
#include "Scene/Scene.h"
#include "Scene/SceneModule.h"
#include "Script.AngelScript/AngelScriptBackend.h"
#include "Script.Luau/LuauBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using runtime::Game;

    // Points at the running test's local vector, or is null when no test is listening. A test sets
    // it before its games exist and clears it after their block has closed, so a note made while
    // they are torn down still lands in a live vector.
    std::vector<std::string>* g_journal = nullptr;

    void Note(const std::string& text)
    {
        // Without a journal the note is dropped, so an instrumented game can also run where
        // nothing is recorded.
        if (g_journal != nullptr)
            g_journal->push_back(text);
    }

    std::string NameOf(Game& game)
    {
        // The string is built from pointer and length, so it does not depend on the view ending in
        // a zero byte.
        core::StringView name = game.Name();
        return std::string(name.Data(), name.Size());
    }

    // A device service with nothing attached; the actions count their evaluated frames.
    class NoDevices final : public input::InputSource
    {
    public:
        input::KeyboardState* Keyboard() override { return nullptr; }
        input::MouseState* Mouse() override { return nullptr; }
        i32 GamepadCount() override { return 0; }
        input::GamepadState* Gamepad(i32) override { return nullptr; }
    };

    // What the steps so far left behind: the input frame and the script context's time.
    std::string Progress(Game& game)
    {
        // Both marks are cumulative: once a game has run a frame they show in each later note.
        // They tell the order of steps only during a game's first frame, so the journal tests call
        // Frame exactly once.
        std::string text = NameOf(game);
        if (game.InputActions().FrameCounter() > 0)
            text += ":input";
        if (game.ScriptContext().Time() > 0.0)
            text += ":script";
        return text;
    }

    // Records its per-frame delivery as the tick step, with whether the script context ran first.
    class RecordingHttp final : public web::IHttpClient
    {
    public:
        RecordingHttp(Game* game) : m_game(game) {}
        u64 Send(web::HttpRequest&&, web::HttpCompletion&&) override { return 0; }
        void Cancel(u64) override {}
        void Poll() override
        {
            // By the tick both marks should be present, which gives for example "Game
            // 1:input:script:tick".
            Note(Progress(*m_game) + ":tick");
        }
        u64 ActiveCount() override { return 3; }

    private:
        Game* m_game;
    };

    // Prepares a game so that one frame writes three journal entries: the scene activation, the
    // HTTP poll and the event delivery. The input and script steps have no entry of their own and
    // show up as marks inside the others. The device object is handed over by address and has to
    // live through the frame.
    void Instrument(Game& game, NoDevices& input)
    {
        game.SetInputDevices(&input);
        game.HttpClients().SetFactory([&game] {
            return core::UniquePtr<web::IHttpClient>(core::MakeUnique<RecordingHttp>(core::DefaultAllocator(), &game));
        });
        // Asks for the client before the frame. The slot builds it through the factory, so the
        // factory has to be set first, and the tick then has a RecordingHttp to poll.
        game.HttpClients().Client();
        game.Events().Subscribe(runtime::EventChannel("Frame"), [&game](const core::Variant&) { Note(Progress(game) + ":events"); });
        // Emitting only queues the event. The subscriber runs when the game drains its bus, so its
        // entry marks the frame's events step and not this call.
        game.Events().Emit(runtime::EventChannel("Frame"), core::Variant());
        scene::Scene* scene = game.CreateScene("queued", false);
        runtime::PendingSceneLoad pending;
        pending.scene = scene;
        // The load waits in the game's queue until the frame activates the scene, and the callback
        // set next writes the entry at that moment.
        game.LoadSceneAsync(pending);
        game.SetActivateSceneCallback([&game](scene::Scene*) { Note(Progress(game) + ":loads"); });
    }

    // A boxed result of one exact type and value.
    struct Expected
    {
        std::function<bool(core::Variant&)> Matches;
        template <class T>
        static Expected Of(T value)
        {
            // The value is copied into the closure, so a table row can outlive the call to Of.
            // TryGet gives null for another type, so an f64 of 1.0 does not match an f32 of 1.0
            // although the numbers are equal.
            return Expected{[value](core::Variant& boxed) {
                const T* held = boxed.TryGet<T>();
                return held != nullptr && *held == value;
            }};
        }
    };

    // Invokes a function of Run through its reflected method table, with an empty object because
    // no instance is involved. The arguments come by value, since Invoke takes a span of mutable
    // variants over them.
    core::Result<core::Variant> Call(const char* name, std::vector<core::Variant> args)
    {
        // Fills the type's method table before it is read. Each use of this helper repeats the
        // call, so registration has to tolerate being run again.
        runtime::RegisterRunTypes();
        const core::TypeInfo* type = core::TypeInfoOf<runtime::Run>();
        // The first pass wants both the name and the argument count to match, which selects among
        // entries that share a name. requestExit, for instance, is called below with no argument
        // and with one.
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            const core::MethodInfo& method = type->methods[i];
            if (std::strcmp(method.name, name) == 0 && method.paramCount == args.size())
                return method.Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
        }
        // Reached when no entry of that name takes this many arguments. The first one with the
        // name gets them anyway, so its own count check answers: loadProgress with two arguments
        // comes back as InvalidArgument and not as NotFound.
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0)
                return type->methods[i].Invoke(core::ObjectRef(), core::Span<core::Variant>(args.data(), args.size()));
        }
        return core::ErrorCode::NotFound;
    }
} // namespace

TEST(Game, NewGameHasItsDefaults)
{
    Game game;
    EXPECT_EQ(NameOf(game), "Game");
    EXPECT_FALSE(game.HasCurrentScene());
    EXPECT_TRUE(game.ScriptFault().IsEmpty());
    EXPECT_EQ(game.Speed(), 1.0f);
    EXPECT_EQ(game.TotalTime(), 0.0);
    EXPECT_TRUE(game.SceneLoads().IsEmpty());
    // These last three compare addresses: the scene manager, the hooks and the script services
    // have to refer to this very game and its own bus.
    EXPECT_EQ(game.Scenes().GetGame(), &game);
    EXPECT_EQ(game.Hooks().events, &game.Events());
    EXPECT_EQ(game.ScriptContext().Services().host, &game);
}

// The journal should hold nine entries, three for each game. The whole vector is compared, so a
// missing, repeated or interleaved step fails the test.
TEST(Game, EmbeddedGameRunsItsFiveStepsBeforeTheExtraGamesInCreationOrder)
{
    std::vector<std::string> journal;
    g_journal = &journal;
    {
        runtime::GameSet games;
        Game& first = games.AddGame();
        Game& second = games.AddGame();
        EXPECT_EQ(NameOf(first), "Game 1");
        EXPECT_EQ(NameOf(second), "Game 2");
        NoDevices input0, input1, input2;
        Instrument(games.Embedded(), input0);
        Instrument(first, input1);
        Instrument(second, input2);
        games.Frame(0.5f, 1.0f);
    }
    // Cleared only after the games are gone, because the pointer refers to a local of this test.
    g_journal = nullptr;
    std::vector<std::string> expected;
    for (const char* name : {"Game", "Game 1", "Game 2"})
    {
        // A bare ":loads" shows that loads ran before input and script. The later two entries
        // carry both marks, so the sequence is loads first, input and script next, then the tick,
        // then the events.
        for (const char* step : {":loads", ":input:script:tick", ":input:script:events"})
            expected.push_back(std::string(name) + step);
    }
    EXPECT_EQ(journal, expected);
}

// A hidden game is still stepped; removing one keeps the others' order, and the embedded game,
// null and a game of another set are not removed.
TEST(Game, HiddenExtraGamesAreSteppedAndRemovalKeepsTheOthersOrder)
{
    std::vector<std::string> journal;
    g_journal = &journal;
    {
        runtime::GameSet games;
        runtime::GameSet other;
        Game& first = games.AddGame();
        // The argument true adds the game as hidden. It changes what IsHidden answers but not
        // whether the frame steps the game.
        Game& second = games.AddGame(true);
        Game& third = games.AddGame();
        EXPECT_FALSE(first.IsHidden());
        EXPECT_TRUE(second.IsHidden());
        // Three refusals in a row: null, the embedded game, and a game that belongs to the other
        // set. The count after them is still three, so none of them touched the list.
        EXPECT_FALSE(games.RemoveGame(nullptr));
        EXPECT_FALSE(games.RemoveGame(&games.Embedded()));
        EXPECT_FALSE(games.RemoveGame(&other.AddGame()));
        EXPECT_EQ(games.ExtraCount(), 3u);
        // The set lets go of this game here, so the reference first is not used past this line.
        EXPECT_TRUE(games.RemoveGame(&first));
        // Stops the test on a wrong count, because the next two lines index into the list.
        ASSERT_EQ(games.ExtraCount(), 2u);
        EXPECT_EQ(&games.ExtraAt(0), &second);
        EXPECT_EQ(&games.ExtraAt(1), &third);
        NoDevices input0, input2, input3;
        Instrument(games.Embedded(), input0);
        Instrument(second, input2);
        Instrument(third, input3);
        games.Frame(0.5f, 1.0f);
    }
    g_journal = nullptr;
    std::vector<std::string> expected;
    // A game keeps the name it got when it was added: with Game 1 gone, the others stay Game 2 and
    // Game 3 and are not renumbered.
    for (const char* name : {"Game", "Game 2", "Game 3"})
    {
        for (const char* step : {":loads", ":input:script:tick", ":input:script:events"})
            expected.push_back(std::string(name) + step);
    }
    EXPECT_EQ(journal, expected);
}

TEST(Game, AttachmentsAreFoundThroughTheCurrentContextOnlyInsideARun)
{
    Game game;
    // Creating a game does not make it current, so the lookup gives null until a scope is opened.
    EXPECT_EQ(core::QueryService<runtime::RunHooks>(), nullptr);
    {
        runtimetest::RunScope scope(game);
        EXPECT_EQ(core::QueryService<Game>(), &game);
        // Each attachment is compared by address: the lookup has to return this game's own object,
        // not an equal copy.
        EXPECT_EQ(core::QueryService<runtime::RunHooks>(), &game.Hooks());
        EXPECT_EQ(core::QueryService<runtime::HttpClientSlot>(), &game.HttpClients());
        EXPECT_EQ(core::QueryService<input::InputActions>(), &game.InputActions());
        EXPECT_EQ(core::QueryService<script::RunScriptContext>(), &game.ScriptContext());
    }
    // Leaving the scope takes the context away again, although the game itself is still alive.
    EXPECT_EQ(core::QueryService<Game>(), nullptr);
}

// The run's context lives in the one per-thread slot every engine lookup reads: the core's
// QueryService sees the run's attachments, and a context installed by other code answers the
// runtime's lookups through its own resolver.
TEST(Game, RunsShareTheOneCurrentContextSlot)
{
    Game game;
    {
        runtimetest::RunScope scope(game);
        EXPECT_EQ(*core::CurrentContextSlot(), scope.context);
        EXPECT_EQ(core::QueryService<runtime::RunHooks>(), &game.Hooks());
        EXPECT_EQ(core::QueryService<input::InputActions>(), &game.InputActions());
    }
    // The scope has put the slot back to null, so the second half of the test starts without a
    // current context.
    EXPECT_EQ(*core::CurrentContextSlot(), nullptr);

    runtime::RunHooks hooks;
    auto other = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
    // The resolver knows one type id and gives null for the others. It refers to the hooks object
    // by reference, which is declared earlier and so outlives the scope that uses it.
    other->SetServiceResolver([&hooks](u64 typeId) -> void* {
        return typeId == core::TypeInfoOf<runtime::RunHooks>()->id ? &hooks : nullptr;
    });
    core::ScopedCurrentContext scope(other.Get());
    EXPECT_EQ(core::QueryService<runtime::RunHooks>(), &hooks);
    // The game still exists at this point, but the current context does not know it, and the
    // lookup does not fall back to it.
    EXPECT_EQ(core::QueryService<Game>(), nullptr);
}

TEST(Game, DestroyingTheCurrentSceneClearsItAndDropsItsQueuedLoad)
{
    Game game;
    scene::Scene* scene = game.CreateScene("level", true);
    runtime::PendingSceneLoad pending;
    pending.scene = scene;
    // The first load of a game gets id 1, which leaves 0 free as the answer for a load that was
    // not queued.
    i32 id = static_cast<i32>(game.LoadSceneAsync(pending));
    EXPECT_EQ(id, 1);
    game.SetCurrentScene(scene);
    // The scene is both the current one and the target of a queued load here, so this one call has
    // to clear both.
    game.DestroyScene(scene);
    EXPECT_FALSE(game.HasCurrentScene());
    EXPECT_TRUE(game.SceneLoads().IsEmpty());
    // A load dropped from the queue reads as finished: complete, not failed, progress 1. Code that
    // waits on the id therefore stops waiting.
    EXPECT_TRUE(game.IsLoadComplete(id));
    EXPECT_FALSE(game.IsLoadFailed(id));
    EXPECT_EQ(game.LoadProgress(id), 1.0f);
    EXPECT_EQ(game.Scenes().SceneCount(), 0u);
}

TEST(Run, OutsideAScriptCallEveryMemberTakesItsDefault)
{
    struct Case
    {
        const char* name;
        std::vector<core::Variant> args;
        Expected expected;
    };
    // Each row gives a function, its arguments and the exact type and value expected. The type
    // matters: timeScale answers with an f32, realTime with an f64.
    std::vector<Case> cases;
    cases.push_back({"loadSceneAsync", {core::Variant(core::Guid(1, 2))}, Expected::Of(i32(0))});
    // No load with id 4 was ever queued here. Such an id counts as finished and not failed, with
    // full progress, the same answers a dropped load gives.
    cases.push_back({"loadProgress", {core::Variant(i32(4))}, Expected::Of(f64(1.0))});
    cases.push_back({"loadComplete", {core::Variant(i32(4))}, Expected::Of(true)});
    cases.push_back({"loadFailed", {core::Variant(i32(4))}, Expected::Of(false)});
    cases.push_back({"loadScene", {core::Variant(core::Guid(1, 2))}, Expected::Of(false)});
    cases.push_back({"sceneReady", {}, Expected::Of(false)});
    cases.push_back({"currentScene", {}, Expected::Of(scene::SceneHandle())});
    cases.push_back({"timeScale", {}, Expected::Of(1.0f)});
    cases.push_back({"realDeltaTime", {}, Expected::Of(0.0f)});
    cases.push_back({"realTime", {}, Expected::Of(0.0)});
    cases.push_back({"profilerAvailable", {}, Expected::Of(false)});
    for (Case& c : cases)
    {
        core::Result<core::Variant> result = Call(c.name, c.args);
        ASSERT_TRUE(result.HasValue()) << c.name;
        EXPECT_TRUE(c.expected.Matches(result.Value())) << c.name;
    }
    // Checked outside the table because the result is an object: it is there even without a run,
    // but it has no bus.
    core::Result<core::Variant> events = Call("events", {});
    ASSERT_TRUE(events.HasValue());
    ASSERT_NE(events.Value().TryGet<runtime::RunEvents>(), nullptr);
    EXPECT_EQ(events.Value().TryGet<runtime::RunEvents>()->Bus(), nullptr);
}

TEST(Run, WrongArgumentsAreRefusedWithoutCallingTheHook)
{
    Game game;
    int calls = 0;
    // The hook counts its calls, so a check made only after calling it would show up as a nonzero
    // count.
    game.Hooks().loadProgress = [&calls](i32) {
        ++calls;
        return 0.5;
    };
    runtimetest::RunScope scope(game);
    EXPECT_EQ(Call("loadProgress", {}).Error(), core::ErrorCode::InvalidArgument);
    // A variant holding a double is refused; it is not rounded or converted to the i32 that the
    // function takes.
    EXPECT_EQ(Call("loadProgress", {core::Variant(1.5)}).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Call("loadProgress", {core::Variant(i32(1)), core::Variant(i32(2))}).Error(),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(calls, 0);
    // One good call proves that the hook is connected, so the zero count above comes from the
    // refusals.
    core::Result<core::Variant> result = Call("loadProgress", {core::Variant(i32(1))});
    ASSERT_TRUE(result.HasValue());
    EXPECT_TRUE(Expected::Of(0.5).Matches(result.Value()));
    EXPECT_EQ(calls, 1);
}

TEST(Run, ATimeScaleThatIsNoFiniteNumberIsRefusedAndNeverReachesTheHook)
{
    // A finite scale, negative ones included (the scene manager stops time for them), reaches the
    // hook; NaN and either infinity are refused with InvalidArgument and the hook never sees them.
    Game game;
    std::vector<f32> seen;
    game.Hooks().setTimeScale = [&seen](f32 scale) { seen.push_back(scale); };
    runtimetest::RunScope scope(game);
    struct Case
    {
        f32 scale;
        bool reaches;
    };
    // The rows sit on both sides of the rule. 3.4e38f is just under the largest finite f32, about
    // 3.403e38, and still passes.
    const Case cases[] = {{0.5f, true},      {0.0f, true},       {-2.0f, true},  {3.4e38f, true},
                          {std::nanf(""), false}, {INFINITY, false}, {-INFINITY, false}};
    for (const Case& c : cases)
    {
        // Emptied for each row, so what the hook recorded belongs to this one call.
        seen.clear();
        core::Result<core::Variant> result = Call("setTimeScale", {core::Variant(c.scale)});
        if (c.reaches)
        {
            EXPECT_TRUE(result.HasValue()) << c.scale;
            // Exactly one entry with the same value: the scale is neither clamped nor delivered
            // twice.
            EXPECT_EQ(seen, std::vector<f32>{c.scale}) << c.scale;
        }
        else
        {
            ASSERT_FALSE(result.HasValue()) << c.scale;
            EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument) << c.scale;
            EXPECT_TRUE(seen.empty()) << c.scale;
        }
    }
}

TEST(Run, BothLanguagesReadATimeScaleRefusalAndTheHookKeepsTheLastScale)
{
    // Each script sets 0.5, then a NaN (a float past its range in AngelScript, which raises on a
    // float division by zero): the second call fails the script's function, the hook saw only 0.5.
    struct Case
    {
        const char* language;
        const char* name;
        const char* source;
    };
    // Luau gets its NaN from 0 / 0. In the AngelScript source 1e300 does not fit a float and
    // becomes infinity, and infinity minus infinity is NaN.
    const Case cases[] = {
        {"luau", "Scale.luau",
         "function slow()\n"
         "    run.setTimeScale(0.5)\n"
         "    run.setTimeScale(0 / 0)\n"
         "end\n"},
        {"angelscript", "Scale.as",
         "void slow()\n"
         "{\n"
         "    run::setTimeScale(0.5f);\n"
         "    double big = 1e300;\n"
         "    float huge = float(big);\n"
         "    run::setTimeScale(huge - huge);\n"
         "}\n"},
    };
    for (const Case& c : cases)
    {
        rtti::core::EnsureTypesRegistered();
        runtime::RegisterRunTypes();
        script::RegisterLuauBackend();
        script::RegisterAngelScriptBackend();
        Game game;
        std::vector<f32> seen;
        game.Hooks().setTimeScale = [&seen](f32 scale) { seen.push_back(scale); };
        // No RunScope is opened in this test. Calling through the game's own script context is
        // enough for the script to reach this game's hooks.
        script::ScriptContext* context = game.ScriptContext().EnsureBackend(c.language);
        ASSERT_NE(context, nullptr) << c.language;
        ASSERT_EQ(context->LoadSource(c.source, c.name, {}), core::ErrorCode::Ok) << c.language;
        // The refusal surfaces as a failed call of the whole function, although it came from one
        // statement inside the script.
        EXPECT_FALSE(context->CallFunction("slow", {}).HasValue()) << c.language;
        EXPECT_EQ(seen, std::vector<f32>{0.5f}) << c.language;
    }
}

TEST(Run, TheAllZeroGuidNeverReachesTheHooks)
{
    Game game;
    std::vector<core::Guid> seen;
    // Both hooks answer with values unlike the defaults, 7 and true, so a result of 0 or false
    // shows that the hook was not asked.
    game.Hooks().loadSceneAsync = [&seen](const core::Guid& id) {
        seen.push_back(id);
        return 7;
    };
    game.Hooks().loadScene = [&seen](const core::Guid& id) {
        seen.push_back(id);
        return true;
    };
    runtimetest::RunScope scope(game);
    // Called directly in C++, without the reflected method, so the check has to sit in Run's own
    // functions.
    EXPECT_EQ(runtime::Run::LoadSceneAsync(core::Guid()), 0);
    EXPECT_FALSE(runtime::Run::LoadScene(core::Guid()));
    EXPECT_TRUE(seen.empty());
    // One nonzero half is enough for an id to count, so the check has to look at both halves.
    EXPECT_EQ(runtime::Run::LoadSceneAsync(core::Guid(0, 1)), 7);
    EXPECT_TRUE(runtime::Run::LoadScene(core::Guid(0, 1)));
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Run, RequestExitWithoutACodeRequestsZeroAndEventsReachTheGamesBus)
{
    Game game;
    std::vector<i32> codes;
    game.Hooks().requestExit = [&codes](i32 code) { codes.push_back(code); };
    std::vector<std::string> received;
    // Records just whether a payload came, which is what tells Emit from EmitWith further down.
    game.Events().Subscribe(runtime::EventChannel("LevelWon"), [&received](const core::Variant& payload) {
        received.push_back(payload.IsEmpty() ? "empty" : "payload");
    });
    {
        runtimetest::RunScope scope(game);
        EXPECT_TRUE(Call("requestExit", {}).HasValue());
        EXPECT_TRUE(Call("requestExit", {core::Variant(i32(3))}).HasValue());
        runtime::RunEvents events = runtime::Run::Events();
        events.Emit("LevelWon");
        events.EmitWith("LevelWon", core::Variant(i32(2)));
        // Channel names are case-sensitive: this event goes to a different channel and the
        // subscriber does not get it.
        events.Emit("levelwon");
    }
    EXPECT_EQ(codes, (std::vector<i32>{0, 3}));
    // The scope has closed, yet the two events still arrive: they wait in the game's bus until it
    // is drained.
    game.DrainEvents();
    EXPECT_EQ(received, (std::vector<std::string>{"empty", "payload"}));
    // Made by default and not taken from a run, so it has no bus. Emitting on it does nothing and
    // the count stays at two.
    runtime::RunEvents detached;
    detached.Emit("LevelWon");
    game.DrainEvents();
    EXPECT_EQ(received.size(), 2u);
}

TEST(Run, EachScriptsEventsHoldTheirOwnShareOfTheGamesBus)
{
    // Two scripts (caller numbers 1 and 2) emit through Run.events in loops, the engine beside
    // them: the flood is cut at its share, the honest script's and the engine's events all arrive.
    Game game;
    int heard[3] = {};
    const char* const channels[] = {"Flood", "Opened", "Engine"};
    // The index is captured by value, so each subscriber counts into its own slot of the shared
    // array.
    for (int i = 0; i < 3; ++i)
        game.Events().Subscribe(runtime::EventChannel(channels[i]), [&heard, i](const core::Variant&) { ++heard[i]; });
    runtimetest::RunScope scope(game);
    script::ScriptRunServices& services = game.ScriptContext().Services();
    // A small flood, a larger one, and one that goes 1000 events over the share of a single
    // emitter.
    for (usize flood : {usize(10), usize(1000), core::EventBus::kMaxEmitterEvents + 1000})
    {
        heard[0] = heard[1] = heard[2] = 0;
        {
            // Events emitted inside this block are charged to caller 1. The block closes before
            // the second script starts, which keeps the two shares apart.
            script::CallerScope caller(services, 1);
            for (usize i = 0; i < flood; ++i)
                runtime::Run::Events().Emit("Flood");
        }
        {
            script::CallerScope caller(services, 2);
            for (int i = 0; i < 10; ++i)
                runtime::Run::Events().EmitWith("Opened", core::Variant(i32(i)));
        }
        // No caller scope is open here, so these count as the engine's events. There are as many
        // as in the flood, and none is cut even in the third row.
        for (usize i = 0; i < flood; ++i)
            game.Events().Emit(runtime::EventChannel("Engine"), core::Variant());
        // Draining also gives the emitters their share back. Without that, the third row could not
        // deliver a full share after the events of the earlier rows.
        game.DrainEvents();
        // For a flood of 10 the smaller number is 10 itself; for the last flood it is the cap.
        EXPECT_EQ(heard[0], static_cast<int>(std::min(flood, core::EventBus::kMaxEmitterEvents))) << flood;
        EXPECT_EQ(heard[1], 10) << flood;
        EXPECT_EQ(heard[2], static_cast<int>(flood)) << flood;
    }
}

TEST(RunModule, DescriptorIsRunWithOnlyItsRegistration)
{
    const scene::SceneModule& module = runtime::RunModule::Descriptor();
    EXPECT_EQ(module.name.Size(), 3u);
    EXPECT_EQ(std::string(module.name.Data(), 3), "run");
    EXPECT_EQ(module.setupScene, nullptr);
    EXPECT_EQ(module.registerTypes, nullptr);
    EXPECT_EQ(module.registerModule, &runtime::RunModule::Register);
    // Run twice in a row, since registering again must leave the type in place for the lookup that
    // follows.
    module.registerModule();
    module.registerModule();
    EXPECT_NE(core::TypeRegistry::Get().Find("rtti::engine::runtime", "Run"), nullptr);
}

TEST(Game, ResettingTheScenesEmptiesEverythingAndTheTimeScale)
{
    Game game;
    scene::Scene* scene = game.CreateScene("level", true);
    runtime::PendingSceneLoad pending;
    pending.scene = scene;
    game.LoadSceneAsync(pending);
    game.SetCurrentScene(scene);
    // Changed from its default so that the reset has something to undo; the last check expects 1
    // again and not 0.25.
    game.Scenes().SetTimeScale(0.25f);
    game.ResetScenes();
    EXPECT_FALSE(game.HasCurrentScene());
    EXPECT_TRUE(game.SceneLoads().IsEmpty());
    EXPECT_EQ(game.Scenes().SceneCount(), 0u);
    EXPECT_EQ(game.Scenes().TimeScale(), 1.0f);
}
