// Observers, the observer queue, node bindings and the value store.

#include "Gui/Node.h"
#include "Gui/ValueStore.h"
#include "Gui/Widgets/Ranges.h"
#include "TestGui.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace gui;
using guitest::Make;

namespace
{
    // Drives the chain from a changed value to the code that depends on it. An Observer's effect
    // links itself to each Observable it tracks; a notification then reruns it at once when its
    // scheduler is empty, or puts it in an ObserverQueue to wait for a flush. ValueStore entries
    // and node properties build on those links, and for nodes in a scene the flush happens in
    // gui->Update. Most tests therefore run an effect once to create its links before they change
    // anything, then count the reruns.
    core::Variant Num(f64 x) { return core::Variant(x); }
    core::Variant Text(const char* s) { return core::Variant(core::WideString(s)); }
} // namespace

// ---- observers and the queue ----

TEST(Observers, AnEffectThatKeepsWakingItselfStopsAfterSixteenPasses)
{
    Observable source;
    Observer* self = nullptr;
    Observer observer(core::Function<void()>([&] {
                          // Tracking comes first so that the observer is already linked when it
                          // notifies, and so wakes itself.
                          source.Track();
                          source.Notify(); // reads and writes the same value
                      }),
                      core::Function<ObserverQueue*()>());
    self = &observer;
    observer.Run();
    EXPECT_EQ(self->GetRunCount(), Observer::kMaxPasses);
    EXPECT_EQ(self->GetRunCount(), 16u) << "a self-waking binding stops after sixteen passes";
    // Reaching the limit must also clear the running state, not leave the observer marked as busy.
    EXPECT_FALSE(observer.IsRunning());
}

TEST(Observers, TheQueueRunsAtMostSixteenRoundsAndKeepsTheRest)
{
    // Declared before the observers, so it is destroyed after them; their schedulers hand out its
    // address.
    ObserverQueue queue;
    Observable ping, pong;
    Observer a(core::Function<void()>([&] {
                   ping.Track();
                   // Each observer notifies what the other one tracks, so every run queues the
                   // other and the queue never drains by itself.
                   pong.Notify();
               }),
               core::Function<ObserverQueue*()>([&] { return &queue; }));
    Observer b(core::Function<void()>([&] {
                   pong.Track();
                   ping.Notify();
               }),
               core::Function<ObserverQueue*()>([&] { return &queue; }));
    // This run notifies pong before anyone tracks it, so it queues nothing. The run of the second
    // observer then finds ping tracked and queues the first, which gives the flush its start.
    a.Run();
    b.Run();
    ASSERT_GT(queue.PendingCount(), 0u);
    u32 rounds = 0;
    // Flush returns the number of observers run and writes the rounds to its argument. They agree
    // here because each round holds a single observer.
    EXPECT_EQ(queue.Flush(&rounds), ObserverQueue::kMaxRounds);
    EXPECT_EQ(rounds, ObserverQueue::kMaxRounds);
    EXPECT_EQ(rounds, 16u) << "one flush runs sixteen rounds at most";
    EXPECT_GT(queue.PendingCount(), 0u);
}

TEST(Observers, AnObserverDestroyedWhileQueuedIsSkippedByTheFlush)
{
    ObserverQueue queue;
    Observable source;
    // Keeps the setup run of the first observer from destroying the victim, which exists by then.
    bool armed = false;
    int victimRuns = 0;
    core::UniquePtr<Observer> victim;
    auto scheduler = [&] { return core::Function<ObserverQueue*()>([&] { return &queue; }); };
    // Queued first, it destroys the observer queued behind it in the same round.
    Observer first(core::Function<void()>([&] {
                       source.Track();
                       if (armed)
                           victim.Reset();
                   }),
                   scheduler());
    victim = core::MakeUnique<Observer>(core::DefaultAllocator(), core::Function<void()>([&] {
                                            source.Track();
                                            ++victimRuns;
                                        }),
                                        scheduler());
    // The order of these two runs sets the order of their links, and so their order in the queue.
    first.Run();
    victim->Run();
    armed = true;
    source.Notify();
    EXPECT_EQ(queue.PendingCount(), 2u);
    EXPECT_EQ(queue.Flush(), 1u); // the first one; its victim never runs
    EXPECT_EQ(victim.Get(), nullptr);
    // The one run is the direct call made during setup.
    EXPECT_EQ(victimRuns, 1);
    EXPECT_EQ(queue.PendingCount(), 0u);
}

TEST(Observers, NotifySkipsAnObserverAnEarlierOneDestroyed)
{
    Observable source;
    int ranB = 0;
    core::UniquePtr<Observer> b;
    Observer a(core::Function<void()>([&] {
                   source.Track();
                   // Does nothing on the first run, when b is still null, and destroys b once b
                   // has run and linked itself.
                   if (b && b->GetRunCount() > 0)
                       b.Reset();
               }),
               core::Function<ObserverQueue*()>());
    // Must run before b does: the older link is told first, so b goes away while Notify is still
    // working through its observers.
    a.Run();
    b = core::MakeUnique<Observer>(core::DefaultAllocator(), core::Function<void()>([&] {
                                       source.Track();
                                       ++ranB;
                                   }),
                                   core::Function<ObserverQueue*()>());
    b->Run();
    source.Notify();
    // With no queue the whole chain happens inside Notify; the count of 1 is from the direct run.
    EXPECT_EQ(ranB, 1);
    EXPECT_EQ(b.Get(), nullptr);
}

namespace
{
    // Records each invalidation instead of running, so a test sees whom a notification told.
    struct RecordingObserver : Observer
    {
        RecordingObserver(int id, std::vector<int>* log) : id(id), log(log) {}
        // Does not call the base, so no effect runs and the links stay as the test made them.
        void Invalidate() override { log->push_back(id); }
        int id;
        // Borrowed: the vector must outlive the observer.
        std::vector<int>* log;
    };
} // namespace

TEST(Observers, RandomLinksTellTheirObserversOnceInTheOrderTheyStartedDepending)
{
    // Links made, cleared and destroyed from either side at random, against a model of ordered
    // lists: each notification tells the observers still linked, once each, oldest link first.
    constexpr int kValues = 5, kObservers = 7;
    // A fixed seed makes the sequence repeat, so the step number in a failure message is enough to
    // reach it again.
    u32 seed = 7u;
    // A linear congruential generator that relies on u32 wrapping. The shift drops the low bits,
    // which repeat with short periods, before the remainder is taken.
    auto next = [&seed](u32 n) { return ((seed = seed * 1664525u + 1013904223u) >> 8) % n; };
    std::vector<int> log;
    std::vector<std::unique_ptr<Observable>> values(kValues);
    std::vector<std::unique_ptr<RecordingObserver>> observers(kObservers);
    std::vector<std::vector<int>> model(kValues); // observer ids of each value, oldest first
    for (int v = 0; v < kValues; ++v)
        values[v] = std::make_unique<Observable>();
    for (int o = 0; o < kObservers; ++o)
        observers[o] = std::make_unique<RecordingObserver>(o, &log);
    // Removes the observer from every list, since clearing or destroying it ends its links to all
    // values.
    auto unlink = [&](int o) {
        for (std::vector<int>& list : model)
            list.erase(std::remove(list.begin(), list.end(), o), list.end());
    };
    for (int step = 0; step < 20000; ++step)
    {
        const int v = int(next(kValues)), o = int(next(kObservers));
        switch (next(8))
        {
        // Three of the eight draws make links, so the lists fill up faster than the single-draw
        // removals empty them.
        case 0: case 1: case 2:
            values[v]->Track(observers[o].get());
            // Tracking again keeps the existing link and its place, so the model appends only an
            // observer it does not hold yet.
            if (std::find(model[v].begin(), model[v].end(), o) == model[v].end())
                model[v].push_back(o);
            break;
        case 3:
            observers[o]->ClearDependencies();
            unlink(o);
            break;
        case 4:
            // The assignment destroys the old observer with its links in place; the new one starts
            // with none under the same id.
            observers[o] = std::make_unique<RecordingObserver>(o, &log);
            unlink(o);
            break;
        case 5:
            // Destroying a value must also take it out of its observers' dependency counts, which
            // the check at the end of a step looks at.
            values[v] = std::make_unique<Observable>();
            model[v].clear();
            break;
        default:
            log.clear();
            values[v]->Notify();
            // Compares order as well as membership: a missing, repeated or misplaced observer
            // fails.
            ASSERT_EQ(log, model[v]) << step;
        }
        ASSERT_EQ(values[v]->ObserverCount(), model[v].size()) << step;
        usize deps = 0;
        // An observer is in a list at most once, so the total is the number of values it depends
        // on.
        for (const std::vector<int>& list : model)
            deps += usize(std::count(list.begin(), list.end(), o));
        ASSERT_EQ(observers[o]->DependencyCount(), deps) << step;
    }
}

TEST(Observers, AnObserverQueuedTwiceAndDestroyedLeavesTheQueue)
{
    // Run by a direct call while queued, then invalidated again, an observer has two entries; its
    // destruction clears both, and the flush runs only the one left.
    ObserverQueue queue;
    Observable source;
    int runs = 0;
    auto scheduler = [&] { return core::Function<ObserverQueue*()>([&] { return &queue; }); };
    // Both observers get this effect and share the counter, so it is set to 0 before the flush is
    // measured.
    auto effect = [&] { return core::Function<void()>([&] { source.Track(); ++runs; }); };
    auto twice = core::MakeUnique<Observer>(core::DefaultAllocator(), effect(), scheduler());
    Observer kept(effect(), scheduler());
    twice->Run();
    kept.Run();
    source.Notify();
    // The direct run ends the queued state but leaves the old entry behind, so the next
    // notification adds a second one.
    twice->Run();
    source.Notify();
    // Two entries for the one run directly and one for the other, which was still queued and is
    // not added twice.
    EXPECT_EQ(queue.PendingCount(), 3u);
    twice.Reset();
    runs = 0;
    EXPECT_EQ(queue.Flush(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(source.ObserverCount(), 1u);
}

TEST(Observers, ObservableValueSetAnswersWhetherItChanged)
{
    ObservableValue<core::WideString> value;
    int runs = 0;
    Observer o(core::Function<void()>([&] {
                   value.GetObservable().Track();
                   ++runs;
               }),
               core::Function<ObserverQueue*()>());
    o.Run();
    // Text replaces the empty default, so the observer runs a second time; the equal write after
    // it adds no run.
    EXPECT_TRUE(value.Set(core::WideString("file.save")));
    EXPECT_FALSE(value.Set(core::WideString("file.save")));
    EXPECT_EQ(runs, 2);
}

// ---- value store ----

TEST(ValueStore, WritesCountAsChangesByTheStoreRule)
{
    struct Case
    {
        const char* what;
        core::Variant before;
        core::Variant after;
        bool changed;
    };
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    // Numbers compare by value across types, with true equal to 1, while text never equals a
    // number. NaN differs even from itself, so writing it counts as a change each time.
    const Case cases[] = {
        {"3 over 3.0", Num(3.0), core::Variant(i32(3)), false},
        {"\"3\" over 3", core::Variant(i32(3)), Text("3"), true},
        {"NaN over NaN", Num(nan), Num(nan), true},
        {"true over 1", core::Variant(i32(1)), core::Variant(true), false},
        {"2.0 over the integer 2", core::Variant(i64(2)), Num(2.0), false},
        {"the same text", Text("a"), Text("a"), false},
        {"another text", Text("a"), Text("b"), true},
        {"empty over a number", Num(1.0), core::Variant(), true},
        {"empty over empty", core::Variant(), core::Variant(), false},
    };
    for (const Case& c : cases)
    {
        // A new store per row makes the first Set create the entry, so only the second answer is
        // about the two values.
        ValueStore store;
        store.Set("k", c.before);
        EXPECT_EQ(store.Set("k", c.after), c.changed) << c.what;
    }
}

TEST(ValueStore, GetCreatesTheEntryPeekDoesNot)
{
    ValueStore store;
    EXPECT_TRUE(store.Peek("a").IsEmpty());
    EXPECT_EQ(store.GetWriter("a"), nullptr);
    EXPECT_EQ(store.GetEntryCount(), 0u);
    // Reading through Get leaves an unwritten entry behind, which gives a reader something to
    // depend on before the first write.
    EXPECT_TRUE(store.Get("a").IsEmpty());
    EXPECT_EQ(store.GetEntryCount(), 1u);
    // Has asks whether a value was written, not whether the entry exists.
    EXPECT_FALSE(store.Has("a"));
    EXPECT_TRUE(store.Set("a", core::Variant())); // the first write counts, even an empty one
    EXPECT_TRUE(store.Has("a"));
}

TEST(ValueStore, AnEqualWriteWakesNobody)
{
    ValueStore store;
    store.Set("n", Num(3.0));
    int runs = 0;
    Observer o(core::Function<void()>([&] {
                   // The value is dropped; the call is made for the dependency it records.
                   static_cast<void>(store.Get("n"));
                   ++runs;
               }),
               core::Function<ObserverQueue*()>());
    o.Run();
    EXPECT_FALSE(store.Set("n", core::Variant(i32(3))));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(store.Set("n", Num(4.0)));
    // The observer has no queue, so it has already run when Set returns.
    EXPECT_EQ(runs, 2);
}

TEST(ValueStore, ServicesNotifyAndKeepTheirOrder)
{
    core::Ref<Gui> gui = Make<Gui>();
    int a = 0, b = 0, c = 0, runs = 0;
    Observer o(core::Function<void()>([&] {
                   // Reads a name that is never set, yet the write to another name below wakes it:
                   // the notification is not per service.
                   static_cast<void>(gui->GetService("x"));
                   ++runs;
               }),
               core::Function<ObserverQueue*()>());
    o.Run();
    gui->SetService("unknown", nullptr); // stores nothing, still notifies
    EXPECT_EQ(runs, 2);
    gui->SetService("a", &a);
    gui->SetService("b", &b);
    gui->SetService("c", &c);
    // Setting null removes the middle service; the checks below make sure its neighbours are still
    // found under their own names.
    gui->SetService("b", nullptr);
    EXPECT_EQ(gui->GetService("a"), &a);
    EXPECT_EQ(gui->GetService("b"), nullptr);
    EXPECT_EQ(gui->GetService("c"), &c);
}

// ---- node bindings ----

class Bindings : public guitest::TestGui
{
};

TEST_F(Bindings, RebindingDestroysTheOldObserver)
{
    core::Ref<Slider> slider = Make<Slider>();
    // Raises the limit so that the 10, 20 and 30 used below are within range.
    slider->SetMax(100.0);
    root->AddChild(slider.Get());
    core::Ref<ValueStore> store(&gui->GetStore());
    ASSERT_TRUE(slider->BindStoreKey("value", store, "a"));
    EXPECT_EQ(slider->GetBindingCount(), 2u); // value and write-back
    // Binding the same property again replaces both observers, so the count stays at 2 instead of
    // growing to 4.
    ASSERT_TRUE(slider->BindStoreKey("value", store, "b"));
    EXPECT_EQ(slider->GetBindingCount(), 2u);
    store->Set("a", Num(10.0));
    gui->Update(0);
    // A surviving observer of the old key would have set 10 here.
    EXPECT_EQ(slider->GetValueUntracked(), 0.0);
    store->Set("b", Num(20.0));
    gui->Update(0);
    EXPECT_EQ(slider->GetValueUntracked(), 20.0);
    // The write-back sends user changes to the store.
    slider->SetValueFromUser(30.0, true);
    gui->Update(0);
    // TryGet gives null when the stored type is not f64; the -1 then fails the comparison without
    // a null being dereferenced.
    EXPECT_EQ(store->Peek("b").TryGet<f64>() != nullptr ? *store->Peek("b").TryGet<f64>() : -1.0, 30.0);
}

TEST_F(Bindings, BindDataNeedsABindableProperty)
{
    core::Ref<Slider> slider = Make<Slider>();
    core::Ref<ValueStore> store(&gui->GetStore());
    // A property name the slider does not know is refused, and no half-made binding is left
    // behind.
    EXPECT_FALSE(slider->BindStoreKey("nonsense", store, "k"));
    EXPECT_EQ(slider->GetBindingCount(), 0u);
}

TEST_F(Bindings, AutoTranslateOffThenInheritRerunsTheReaders)
{
    core::Ref<Node> panel = Make<Node>();
    core::Ref<Node> label = Make<Node>();
    panel->AddChild(label.Get());
    root->AddChild(panel.Get());
    std::vector<bool> seen;
    // AddBinding runs the function at once, which records the first true and links the label to
    // the setting it inherits from its parent.
    label->AddBinding(core::Function<void()>([&] { seen.push_back(label->ShouldAutoTranslate()); }));
    panel->SetAutoTranslate(2);
    // Flushing between the two changes matters: without it the binding would be queued once and
    // the false would never be seen.
    gui->Update(0);
    panel->SetAutoTranslate(0);
    gui->Update(0);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST_F(Bindings, AMovedSubtreeRerunsItsSceneRootReaders)
{
    core::Ref<Node> a = Make<Node>(), b = Make<Node>();
    root->AddChild(a.Get());
    a->AddChild(b.Get());
    int runs = 0;
    SceneRoot* lastRoot = nullptr;
    b->AddBinding(core::Function<void()>([&] {
        lastRoot = b->GetSceneRootTracked();
        ++runs;
    }));
    // The binding has already run once, while b was in the tree.
    EXPECT_EQ(lastRoot, root.Get());
    a->RemoveFromParent();
    gui->Update(0); // detached: ran at once already
    EXPECT_EQ(lastRoot, nullptr);
    root->AddChild(a.Get());
    // The old null shows that reattaching only queues the rerun.
    EXPECT_EQ(lastRoot, nullptr); // in a tree again: queued until the update
    gui->Update(0);
    EXPECT_EQ(lastRoot, root.Get());
    // One run when added, one when detached and one in the last update.
    EXPECT_EQ(runs, 3);
}

TEST_F(Bindings, ANodeDestroyedWithAQueuedBindingFlushesSafely)
{
    core::Ref<Node> node = Make<Node>();
    root->AddChild(node.Get());
    ValueStore& store = gui->GetStore();
    int runs = 0;
    node->AddBinding(core::Function<void()>([&] {
        static_cast<void>(store.Get("k"));
        ++runs;
    }));
    // The node is in the tree, so the write queues its binding rather than running it.
    store.Set("k", Num(1.0));
    EXPECT_EQ(gui->GetObserverQueue()->PendingCount(), 1u);
    // The parent's reference has to go first, so that the Reset below drops the last one and
    // destroys the node.
    node->RemoveFromParent();
    node.Reset(); // the queued observer dies with its node
    gui->Update(0);
    EXPECT_EQ(runs, 1);
}

TEST_F(Bindings, TranslationSourcesFollowTheBindings)
{
    core::Ref<UIWidget> w = Make<UIWidget>();
    w->AddTranslationSource("tooltip", "greeting.key");
    ASSERT_NE(w->FindTranslationSource("tooltip"), nullptr);
    EXPECT_EQ(guitest::Str(*w->FindTranslationSource("tooltip")), "greeting.key");
    // The whole name has to match; sharing a beginning is not enough.
    EXPECT_EQ(w->FindTranslationSource("tooltipX"), nullptr);
    ASSERT_TRUE(w->BindProperty("tooltip", core::Function<core::Variant()>([] { return Text("plain"); })));
    // Binding a property drops its translation source, so the two cannot both supply the text.
    EXPECT_EQ(w->FindTranslationSource("tooltip"), nullptr);
    // The widget is in no tree and no update ran: the bound value is applied as the binding is
    // made.
    EXPECT_EQ(guitest::Str(core::WideString(w->GetTooltip())), "plain");
}

TEST_F(Bindings, ClearBindingsRemovesEverything)
{
    core::Ref<Node> node = Make<Node>();
    node->AddBinding(core::Function<void()>([] {}));
    node->AddBinding(core::Function<void()>([] {}));
    // Plain bindings name no property, so the second adds to the first instead of replacing it.
    EXPECT_EQ(node->GetBindingCount(), 2u);
    node->ClearBindings();
    EXPECT_EQ(node->GetBindingCount(), 0u);
}

TEST_F(Bindings, BindDataNeedsASceneRoot)
{
    core::Ref<Slider> slider = Make<Slider>();
    slider->SetMax(10.0);
    // Outside a tree there is no store to resolve the key against, so the call fails; the same
    // call succeeds once the slider is attached.
    EXPECT_FALSE(slider->BindData(core::WideString("value"), core::WideString("v")));
    root->AddChild(slider.Get());
    EXPECT_TRUE(slider->BindData(core::WideString("value"), core::WideString("v")));
    gui->GetStore().Set("v", Num(4.0));
    gui->Update(0);
    EXPECT_EQ(slider->GetValueUntracked(), 4.0);
}
