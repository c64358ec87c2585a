// The run script context over the recording backend: choosing the language, the one language of a
// run, diagnostics and the last error, service resolution, the clock and tear-down, the backend
// made in steps on another thread; and the binding of handler names to events.

#include "FakeScriptBackend.h"
#include "ResourceTestSupport.h"

#include "Core/Runtime/EventBus.h"
#include "Core/Runtime/RuntimeObject.h"
#include "Script/RunScriptContext.h"
#include "Script/ScriptClass.h"
#include "Script/ScriptEventBinding.h"
#include "ScriptFacades/Facades.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Threading/Thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
    using resourcetest::LogCapture;
    using scripttest::ScriptJournal;
    using scripttest::Str;

    // Stands for any service that is looked up by its type. The test compares addresses only, so
    // the value is never read.
    struct Service
    {
        int value = 0;
    };
} // namespace

TEST(RunScriptContext, BackendForFileChoosesByExtensionElseTheOnlyLanguage)
{
    // The fake backend writes into the journal, so here and in the tests below the journal is
    // declared before the run and is destroyed after it.
    ScriptJournal journal;
    scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
    {
        script::RunScriptContext run;
        EXPECT_TRUE(run.BackendForFile("scripts/game.as"));
        EXPECT_EQ(Str(run.Language()), "angelscript");
    }
    {
        // No extension (the dot belongs to a folder): the only language decides.
        script::RunScriptContext run;
        EXPECT_TRUE(run.BackendForFile("dir.v2/game"));
    }
    // From here on two languages are registered. The path that the block above accepted no longer
    // decides anything, because no single language is left to fall back on.
    ScriptJournal other;
    scripttest::RegisterFakeBackend(other, "luau", {"luau"});
    script::RunScriptContext run;
    LogCapture log;
    EXPECT_FALSE(run.BackendForFile("dir.v2/game"));
    EXPECT_EQ(log.Count("Error Script: no script backend matches 'dir.v2/game'"), 1);
    // The refusal must not leave a half-made context behind.
    EXPECT_FALSE(run.HasContext());
}

TEST(RunScriptContext, OneLanguagePerRunUntilTornDown)
{
    ScriptJournal as, lu;
    scripttest::RegisterFakeBackend(as, "angelscript", {"as"});
    scripttest::RegisterFakeBackend(lu, "luau", {"luau"});
    script::RunScriptContext run;
    LogCapture log;
    script::ScriptContext* context = run.EnsureBackend("angelscript");
    ASSERT_NE(context, nullptr);
    // Asking again for the language in use hands back the same context and makes no second
    // backend.
    EXPECT_EQ(run.EnsureBackend("angelscript"), context);
    EXPECT_EQ(as.backendsMade, 1);
    // Asked twice so that the count of one below shows the message is not repeated on each call.
    EXPECT_EQ(run.EnsureBackend("luau"), nullptr);
    EXPECT_EQ(run.EnsureBackend("luau"), nullptr);
    EXPECT_EQ(log.CountPrefix("Error Script: behavior language 'luau' differs from the run context's 'angelscript'"), 1);
    EXPECT_EQ(log.Count("Debug Script: run script context created (angelscript)"), 1);

    // Tearing down releases the choice of language as well as the context. The old context pointer
    // must not be used after this.
    run.Teardown();
    EXPECT_EQ(log.Count("Debug Script: run script context torn down"), 1);
    EXPECT_NE(run.EnsureBackend("luau"), nullptr);
    // Exactly one: the two refused calls before the tear-down made no luau backend.
    EXPECT_EQ(lu.backendsMade, 1);
    // The mismatch is said once per context: the new one says it again, once.
    EXPECT_EQ(run.EnsureBackend("angelscript"), nullptr);
    EXPECT_EQ(run.EnsureBackend("angelscript"), nullptr);
    EXPECT_EQ(log.CountPrefix("Error Script: behavior language 'angelscript' differs from the run context's 'luau'"), 1);

    // An unregistered language logs twice.
    script::RunScriptContext fresh;
    EXPECT_EQ(fresh.EnsureBackend("python"), nullptr);
    EXPECT_EQ(log.Count("Warning Script: no script backend registered for language 'python'"), 1);
    EXPECT_EQ(log.Count("Error Script: no script backend for language 'python'"), 1);
}

TEST(RunScriptContext, BackendGetsEveryRegisteredTypeBeforeTheContext)
{
    ScriptJournal journal;
    scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
    script::RunScriptContext run;
    ASSERT_NE(run.EnsureBackend("angelscript"), nullptr);
    // The cast holds because the language was registered with the fake backend just above.
    auto* backend = static_cast<scripttest::FakeBackend*>(run.Backend());
    EXPECT_EQ(backend->TypeCount(), core::TypeRegistry::Get().Types().Size());
    // Keeps the equality above from passing with zero on both sides.
    EXPECT_GT(backend->TypeCount(), 0u);
}

TEST(RunScriptContext, DiagnosticsAreLoggedKeptAndForwarded)
{
    ScriptJournal journal;
    scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
    journal.classes = {"Hero"};
    journal.methods = {"hit"};
    // A failing method is given its message and then its stack, innermost frame first, each frame
    // with function, section and line.
    journal.failing["hit"] = {"null pointer", {{"Hero::hit", "hero.as", 12}, {"Hero::onDamage", "hero.as", 30}}};
    journal.compileWarning = "unused variable";

    // Keeps the severities in order of arrival, so the sequence can be checked as well as the
    // count.
    struct Forward final : script::ScriptDiagnosticSink
    {
        void Report(const script::ScriptDiagnostic& diagnostic) override { severities.push_back(diagnostic.severity); }
        std::vector<u32> severities;
    } forward;

    script::RunScriptContext run;
    run.SetDiagnosticForward(&forward);
    LogCapture log;
    core::Ref<script::ScriptContext> context = run.BackendForFile("hero.as");
    ASSERT_TRUE(context);
    EXPECT_EQ(context->LoadSource("src", "hero.as", {}), core::ErrorCode::Ok);
    EXPECT_EQ(log.Count("Warning Script: hero.as:2: unused variable"), 1);
    // A warning never becomes the last error.
    EXPECT_EQ(Str(run.TakeLastError().View()), "");

    core::Ref<script::ScriptObject> hero = context->Instantiate("Hero", {});
    ASSERT_TRUE(hero);
    EXPECT_FALSE(hero->Call("hit", {}).HasValue());
    // The frames are part of the logged text, one per line. The 7 is the line of the diagnostic
    // itself, while 12 and 30 belong to the frames.
    EXPECT_EQ(log.Count("Error Script: Hero (line 7): null pointer\n  at Hero::hit (hero.as:12)\n  at Hero::onDamage (hero.as:30)"), 1);
    // The last error carries the place and the message but not the stack. Taking it hands it over
    // once: the next take no longer finds it.
    EXPECT_EQ(Str(run.TakeLastError().View()), "Hero (line 7): null pointer");
    EXPECT_EQ(Str(run.TakeLastError().View()), "");
    // The sink hears both reports in order: 2 for the compile warning, then 1 for the failed call.
    EXPECT_EQ(forward.severities, (std::vector<u32>{2, 1}));

    // A message that gives its own place at the line (a Luau error's "<source>:<line>: ") is placed
    // by it, once; one whose place is elsewhere keeps its section.
    journal.methods.insert("spin");
    journal.methods.insert("far");
    // The line in the text, 7, is the one the diagnostic itself reports for a failed call. So the
    // place is lifted out of the message and replaces "Hero", instead of appearing twice.
    journal.failing["spin"] = {"Scripts/Spinner.luau:7: script call stopped: ran past its 5.0 s budget", {}};
    journal.failing["far"] = {"Scripts/Spinner.luau:9: boom", {}};
    EXPECT_FALSE(hero->Call("spin", {}).HasValue());
    EXPECT_EQ(log.Count("Error Script: Scripts/Spinner.luau (line 7): script call stopped: ran past its 5.0 s budget"), 1);
    EXPECT_EQ(Str(run.TakeLastError().View()), "Scripts/Spinner.luau (line 7): script call stopped: ran past its 5.0 s budget");
    EXPECT_FALSE(hero->Call("far", {}).HasValue());
    EXPECT_EQ(Str(run.TakeLastError().View()), "Hero (line 7): Scripts/Spinner.luau:9: boom");

    // The warning is removed so that the failed compile reports its error alone.
    journal.compileWarning.clear();
    journal.compileFails = true;
    journal.compileError = "missing ;";
    EXPECT_EQ(context->LoadSource("src", "broken.as", {}), core::ErrorCode::InvalidArgument);
    // A compile error is logged as "section:line: text" but kept as "section (line n): text", so
    // the two expected strings differ although they come from one report.
    EXPECT_EQ(log.Count("Error Script: broken.as:3: missing ;"), 1);
    EXPECT_EQ(Str(run.TakeLastError().View()), "broken.as (line 3): missing ;");
}

TEST(RunScriptContext, AScriptsOwnLongTextIsCutInTheLogAsItsLogLinesAre)
{
    // A script raises errors and warnings with texts of its own; the log keeps each as it keeps
    // the script's Log lines: whole up to kMaxScriptLogLineBytes, else its head and a marker, with
    // the stack after it. The diagnostic the forward sink hears and the last error stay whole.
    constexpr usize kCap = script::kMaxScriptLogLineBytes;
    ScriptJournal journal;
    scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
    journal.classes = {"Hero"};
    journal.methods = {"hit"};
    // Keeps only the size of each message, which is enough to show that nothing was cut before it
    // reached the sink.
    struct Forward final : script::ScriptDiagnosticSink
    {
        void Report(const script::ScriptDiagnostic& diagnostic) override { sizes.push_back(diagnostic.message.Size()); }
        std::vector<usize> sizes;
    } forward;
    script::RunScriptContext run;
    run.SetDiagnosticForward(&forward);
    core::Ref<script::ScriptContext> context = run.BackendForFile("hero.as");
    ASSERT_TRUE(context);
    ASSERT_EQ(context->LoadSource("src", "hero.as", {}), core::ErrorCode::Ok);
    core::Ref<script::ScriptObject> hero = context->Instantiate("Hero", {});
    ASSERT_TRUE(hero);
    struct Case
    {
        const char* what;
        usize bytes;
        std::string shown;
    };
    // The marker counts the bytes left out, so at one byte past the cap it says 1 even though the
    // marker itself is longer than that byte. The last row needs the cap to stay below 1000000, as
    // the subtraction is unsigned.
    const Case cases[] = {
        {"a short text", 10, std::string(10, 'e')},
        {"a text at the cap", kCap, std::string(kCap, 'e')},
        {"a text one past the cap", kCap + 1, std::string(kCap, 'e') + " [... 1 more bytes]"},
        {"a megabyte text", 1000000, std::string(kCap, 'e') + " [... " + std::to_string(1000000 - kCap) + " more bytes]"},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case, so that every count starts from zero.
        LogCapture log;
        forward.sizes.clear();
        journal.failing["hit"] = {std::string(c.bytes, 'e'), {{"Hero::hit", "hero.as", 12}}};
        EXPECT_FALSE(hero->Call("hit", {}).HasValue()) << c.what;
        // The cap applies to the script's own text alone. The place in front and the stack behind
        // are added in full, so even a text exactly at the cap gives a longer log entry.
        EXPECT_EQ(log.Count("Error Script: Hero (line 7): " + c.shown + "\n  at Hero::hit (hero.as:12)"), 1) << c.what;
        // The prefix is 15 bytes, so the 10-byte text gives a last error of 25 bytes, and the
        // megabyte text is kept in full as well.
        EXPECT_EQ(run.TakeLastError().Size(), std::string("Hero (line 7): ").size() + c.bytes) << c.what;
        // The same text goes through the other route, as a compile warning, to show that both
        // routes cut alike.
        journal.compileWarning = std::string(c.bytes, 'e');
        EXPECT_EQ(context->LoadSource("src", "hero.as", {}), core::ErrorCode::Ok) << c.what;
        EXPECT_EQ(log.Count("Warning Script: hero.as:2: " + c.shown), 1) << c.what;
        journal.compileWarning.clear();
        // Two reports per case, the failed call and then the compile warning, each at its full
        // size.
        EXPECT_EQ(forward.sizes, (std::vector<usize>{c.bytes, c.bytes})) << c.what;
    }
}

TEST(RunScriptContext, ServicesAnswerInOrderRecordHostFallbackFromInsideScriptCalls)
{
    ScriptJournal journal;
    scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
    journal.classes = {"Game"};
    script::RunScriptContext run;
    core::RuntimeObject host(core::DefaultAllocator(), "Host");
    // Two separate objects, so that the address alone tells which source answered.
    Service fromHost, fromFallback;
    core::RuntimeAttachment attachment;
    attachment.typeId = core::TypeInfoOf<Service>()->id;
    attachment.object = &fromHost;
    host.Attach(attachment);
    // Answers for Service, which the host also offers, and for int, which it does not. The int
    // answer is really the address of a Service, so it may only be compared, never read as an int.
    run.SetFallbackResolver([&](u64 typeId) -> void* {
        return typeId == core::TypeInfoOf<Service>()->id || typeId == core::TypeInfoOf<int>()->id ? &fromFallback : nullptr;
    });

    std::vector<void*> seen;
    // Runs while a script call is under way, which is when the thread has the run's context to
    // query. Each call adds four entries to the list.
    journal.onCall = [&](const std::string&) {
        seen.push_back(core::QueryService<script::ScriptRunServices>());
        seen.push_back(core::QueryService<Service>());
        seen.push_back(core::QueryService<int>());
        seen.push_back(core::QueryService<double>());
    };
    core::Ref<script::ScriptContext> context = run.BackendForFile("game.as");
    ASSERT_TRUE(context);
    core::Ref<script::ScriptObject> game = context->Instantiate("Game", {});
    ASSERT_TRUE(game);
    EXPECT_TRUE(game->Call("launch", {}).HasValue());
    // Set between two calls on the same object: the host is consulted from the next call on,
    // without a new context.
    run.Services().host = &host;
    EXPECT_TRUE(game->Call("update", {}).HasValue());
    // The first four are from "launch", where no host is set and the fallback answers for Service.
    // In "update" the host answers for Service before the fallback is asked, while int still falls
    // through to it. Nobody knows double, so it stays null both times.
    EXPECT_EQ(seen, (std::vector<void*>{&run.Services(), &fromFallback, &fromFallback, nullptr, //
                                        &run.Services(), &fromHost, &fromFallback, nullptr}));
    // Outside script calls the thread has no context.
    EXPECT_EQ(core::QueryService<script::ScriptRunServices>(), nullptr);
}

TEST(RunScriptContext, ClockCountsOnAcrossTearDownAndRestartsWithTheNextBackend)
{
    ScriptJournal journal;
    scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
    script::RunScriptContext run;
    ASSERT_NE(run.EnsureBackend("angelscript"), nullptr);
    // The first number of a new backend's generator, kept to compare with the first number after
    // the remake.
    const u32 first = run.Services().random.Next();
    run.Tick(0.5f);
    run.Tick(0.25f);
    // 0.5 and 0.25 are exact in binary, so the sum can be compared for equality. The delta is that
    // of the last tick alone.
    EXPECT_EQ(run.Time(), 0.75);
    EXPECT_EQ(run.DeltaTime(), 0.25f);
    run.SetKeptByHost(true);
    run.Teardown();
    EXPECT_TRUE(run.IsKeptByHost());
    run.Tick(0.25f);
    // Ticked with no backend present: 0.75 from before the tear-down plus 0.25.
    EXPECT_EQ(run.Time(), 1.0);
    ASSERT_NE(run.EnsureBackend("angelscript"), nullptr);
    EXPECT_EQ(run.Time(), 0.0);
    // The generator starts over together with the clock, so the new backend repeats the same first
    // number.
    EXPECT_EQ(run.Services().random.Next(), first);
}

TEST(ScriptEventBinding, OnlyOnAndAnUpperCaseLetterOutsideTheLifecycleNamesBind)
{
    core::EventBus bus;
    script::ScriptEventBinding binding;
    std::vector<std::string> delivered;
    // Attached before any handler is bound. The callback takes the event's name, not the
    // handler's: "onDamage2" is delivered as "Damage2".
    binding.Attach(&bus, [&](core::StringView name, const core::Variant&) { delivered.push_back(Str(name)); });
    // Two of the six names count. "ondamage" has no upper-case letter after "on", "onStart" is a
    // lifecycle name, "on" has nothing after it, and the second "onDamage" must not subscribe
    // again.
    const core::StringView names[] = {"onDamage", "onDamage2", "ondamage", "onStart", "on", "onDamage"};
    binding.BindHandlers(core::Span<const core::StringView>(names, 6));
    EXPECT_EQ(binding.SubscriptionCount(), 2u);
    EXPECT_TRUE(binding.IsBound(script::EventChannel("Damage")));
    EXPECT_TRUE(binding.IsBound(script::EventChannel("Damage2")));
    EXPECT_FALSE(binding.IsBound(script::EventChannel("damage")));
    EXPECT_FALSE(binding.IsBound(script::EventChannel("Start")));
    bus.Emit(script::EventChannel("Damage2"), core::Variant());
    // The delivery is checked only after the bus has been drained.
    bus.Drain();
    EXPECT_EQ(delivered, std::vector<std::string>{"Damage2"});
    binding.UnbindAll();
    EXPECT_EQ(binding.SubscriptionCount(), 0u);
    // Goes from event name to handler name and raises the first letter, so "damage" and "Damage"
    // end in the same handler name although their channels are different.
    EXPECT_EQ(Str(script::MakeHandlerName("damage").View()), "onDamage");
    EXPECT_EQ(Str(script::MakeHandlerName("Damage").View()), "onDamage");
}

namespace
{
    // Each call makes a new object, so two calls with one name stand for a class and its reload.
    // The source text stays the same whatever class name is asked for.
    core::Ref<script::ScriptClass> MakeClass(const char* className, const char* language = "")
    {
        core::Ref<script::ScriptClass> made = core::MakeRef<script::ScriptClass>(core::DefaultAllocator());
        made->className = core::WideString(className);
        made->language = core::WideString(language);
        made->sourceName = core::WideString("Scripts/Door.as");
        made->source = core::WideString("class Door {}");
        // Bytecode is present, yet the journal is expected to show compiles of the source text:
        // loading does not go by the bytecode.
        made->bytecode.PushBack(0xAB);
        made->SetName();
        return made;
    }
} // namespace

TEST(RunScriptContext, BehaviourClassesCompileOnceFromSourceAndAReloadReplacesByName)
{
    ScriptJournal journal;
    journal.classes = {"Door"};
    scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
    script::RunScriptContext run;
    core::Ref<script::ScriptClass> first = MakeClass("Door");
    core::Ref<script::ScriptClass> again = MakeClass("Door");
    LogCapture log;
    EXPECT_TRUE(run.LoadBehaviorClass(*first));
    // The same object again: it is already loaded, so no compile is added.
    EXPECT_TRUE(run.LoadBehaviorClass(*first));
    // A different object of the same name. InstantiateClass loads it first, which compiles its
    // source, and then makes the object.
    EXPECT_TRUE(run.InstantiateClass(*again, {}));
    // Still one, because the newer class took the place of the older one under the name "Door".
    EXPECT_EQ(run.LoadedClassCount(), 1u);
    // Three calls gave two compiles. Each compile gets a new number in its module name, so the
    // reload does not reuse the name of the first.
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"compile behaviors#1 class Door {}\n includes 0",
                                                       "compile behaviors#2 class Door {}\n includes 0", "new Door"}));

    // A class of another language stays out, with the mismatch logged once.
    core::Ref<script::ScriptClass> luau = MakeClass("Door", "luau");
    EXPECT_FALSE(run.LoadBehaviorClass(*luau));
    EXPECT_FALSE(run.InstantiateClass(*luau, {}));
    EXPECT_EQ(log.CountPrefix("Error Script: behavior language 'luau' differs"), 1);

    // The class loads, but the fake backend knows only "Door", so the failure comes at the making
    // of the object and is logged as such.
    core::Ref<script::ScriptClass> missing = MakeClass("Window");
    EXPECT_FALSE(run.InstantiateClass(*missing, {}));
    EXPECT_EQ(log.Count("Error Script: class 'Window' failed to instantiate"), 1);
    // Set last, since it makes every later compile in this test fail.
    journal.compileFails = true;
    core::Ref<script::ScriptClass> broken = MakeClass("Broken");
    EXPECT_FALSE(run.LoadBehaviorClass(*broken));
    EXPECT_EQ(log.Count("Error Script: behavior class 'Broken' failed to load"), 1);
}

// The backend made in steps: the types' binding and the context on another thread, the run taking
// the context only when adopted; what the compile there reports reaches the run's last error.
TEST(RunScriptContext, ABackendMadeOnAnotherThreadIsTheRunsOnceAdopted)
{
    ScriptJournal journal;
    scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
    // The compile on the other thread is made to fail on purpose, so that there is a report to
    // follow from that thread to the run.
    journal.compileFails = true;
    journal.compileError = "missing ';'";
    // Starts as the id of no thread, which shows later whether the hook ran at all.
    std::thread::id madeOn;
    journal.onCreateContext = [&madeOn] { madeOn = std::this_thread::get_id(); };
    script::RunScriptContext run;
    LogCapture log;
    script::BackendMaking making;
    ASSERT_TRUE(run.BeginBackendForFile("Scripts/Game.as", making));
    EXPECT_TRUE(making.IsPending());
    EXPECT_TRUE(run.IsMakingBackend());
    EXPECT_EQ(journal.backendsMade, 1) << "the backend itself is made at once";
    auto* backend = static_cast<scripttest::FakeBackend*>(making.Backend());
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->TypeCount(), 0u) << "no type is bound before the making runs";
    EXPECT_FALSE(run.HasContext());
    // Starts as Ok so that the InvalidArgument expected later has to come from the thread. Unknown
    // would mean that Make gave no context.
    core::ErrorCode compiled = core::ErrorCode::Ok;
    // The lambda holds references to locals of this test, so the thread has to be joined before
    // they are read or go out of scope.
    core::Thread thread([&making, &compiled] {
        script::ScriptContext* context = making.Make();
        compiled = context != nullptr ? context->LoadSource("class Game {", "Scripts/Game.as", {}) : core::ErrorCode::Unknown;
    });
    ASSERT_TRUE(thread.IsJoinable());
    // The join orders the other thread's writes before the reads below, so madeOn and compiled
    // need no lock.
    thread.Join();
    // Checked before the next line: if the hook had never run, madeOn would still be the empty id
    // and would differ from this thread's id anyway.
    EXPECT_NE(madeOn, std::thread::id());
    EXPECT_NE(madeOn, std::this_thread::get_id());
    EXPECT_EQ(compiled, core::ErrorCode::InvalidArgument);
    EXPECT_EQ(backend->TypeCount(), core::TypeRegistry::Get().Types().Size());
    EXPECT_FALSE(run.HasContext()) << "made, not yet adopted";
    // The creation is announced at adoption and not when the context is made, so there is no such
    // line yet.
    EXPECT_EQ(log.Count("Debug Script: run script context created (angelscript)"), 0);

    core::Ref<script::ScriptContext> adopted = run.AdoptBackend(making);
    ASSERT_TRUE(adopted);
    EXPECT_TRUE(run.HasContext());
    EXPECT_FALSE(run.IsMakingBackend());
    EXPECT_FALSE(making.IsPending());
    // The very backend that was made in steps, not a new one. This is why the count of backends at
    // the end is still one.
    EXPECT_EQ(run.Backend(), backend);
    EXPECT_EQ(Str(run.Language()), "angelscript");
    EXPECT_EQ(log.Count("Error Script: Scripts/Game.as:3: missing ';'"), 1);
    // Reported before the run had the context, yet the run still hands it out as its last error.
    EXPECT_EQ(Str(run.TakeLastError().View()), "Scripts/Game.as (line 3): missing ';'");
    EXPECT_EQ(log.Count("Debug Script: run script context created (angelscript)"), 1);
    EXPECT_EQ(run.EnsureBackend("angelscript"), adopted.Get());
    EXPECT_EQ(journal.backendsMade, 1);
}

// While a making is pending the run makes no backend of its own; a dropped making leaves nothing
// behind; with a context already there the making takes it and makes nothing.
TEST(RunScriptContext, APendingMakingKeepsTheRunFromMakingASecondBackend)
{
    ScriptJournal journal;
    scripttest::RegisterFakeBackend(journal, "angelscript", {"as"});
    script::RunScriptContext run;
    LogCapture log;
    {
        script::BackendMaking making;
        ASSERT_TRUE(run.BeginBackendForFile("game.as", making));
        // While the making is pending the call answers null instead of waiting or making a
        // backend. The second call shows that the warning is given once.
        EXPECT_EQ(run.EnsureBackend("angelscript"), nullptr);
        EXPECT_EQ(run.EnsureBackend("angelscript"), nullptr);
        EXPECT_EQ(log.CountPrefix("Warning Script: the run's script backend is still being made"), 1);
        script::BackendMaking second;
        EXPECT_FALSE(run.BeginBackendForFile("game.as", second)) << "one making at a time";
        EXPECT_EQ(journal.backendsMade, 1);
        // Make may also run on the thread that began it. Dropping after this point gives up a
        // context that is already complete.
        ASSERT_NE(making.Make(), nullptr);
        run.DropBackend(making);
        EXPECT_FALSE(run.IsMakingBackend());
        EXPECT_FALSE(run.HasContext());
        EXPECT_FALSE(run.AdoptBackend(making)) << "a dropped making is adopted no more";
    }
    script::ScriptContext* context = run.EnsureBackend("angelscript");
    ASSERT_NE(context, nullptr);
    // One backend from the dropped making and one from the call above: a drop frees the run to
    // make its own.
    EXPECT_EQ(journal.backendsMade, 2);
    script::BackendMaking making;
    // Beginning succeeds although the run already has a context, so a caller can follow the same
    // steps in both cases. The context is there even before Make, and Make and AdoptBackend hand
    // back the same one.
    ASSERT_TRUE(run.BeginBackendForFile("game.as", making));
    EXPECT_EQ(making.Context(), context);
    EXPECT_EQ(making.Make(), context);
    EXPECT_EQ(run.AdoptBackend(making).Get(), context);
    EXPECT_EQ(journal.backendsMade, 2);
    // Only the context made by EnsureBackend was announced. The dropped one was never adopted, and
    // adopting a context the run already had says nothing new.
    EXPECT_EQ(log.Count("Debug Script: run script context created (angelscript)"), 1);

    // A file no language claims begins nothing.
    ScriptJournal other;
    // With a second language registered, a path without an extension can no longer fall back on
    // the only one.
    scripttest::RegisterFakeBackend(other, "luau", {"luau"});
    script::RunScriptContext fresh;
    script::BackendMaking none;
    // A refused begin leaves both the making and the run as they were, so there is nothing to drop
    // afterwards.
    EXPECT_FALSE(fresh.BeginBackendForFile("dir.v2/game", none));
    EXPECT_FALSE(none.IsPending());
    EXPECT_FALSE(fresh.IsMakingBackend());
}
