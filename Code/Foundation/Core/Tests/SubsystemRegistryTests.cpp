/*
 * Checks the order in which SubsystemRegistry drives its subsystems through registration, init,
 * start, the frame calls, stop, deinit and destruction. Recorder writes the calls it receives into
 * a shared journal, and the tests compare that journal with the expected sequence, often clearing
 * it first to drop the setup entries. Add registers an object that the caller owns, while Create
 * builds one that the registry owns and frees. The journal and the added objects are declared
 * before the registry, so they outlive its destructor, which still calls into them.
 */
#include "Core/Runtime/RuntimeObject.h"
#include "Core/Runtime/SubsystemRegistry.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using core::Subsystem;
    using core::SubsystemRegistry;
    using Journal = std::vector<std::string>;

    // Logs every call it receives as "<name> <operation>".
    class Recorder : public Subsystem
    {
    public:
        Recorder(Journal& journal, std::string name, i32 priority = 0)
            : m_journal(journal), m_name(std::move(name)), m_priority(priority)
        {
        }
        // The name is still valid in the destructor's body, but the journal is a reference and
        // must outlive the recorder.
        ~Recorder() override { Log("destroyed"); }

        i32 Priority() const override { return m_priority; }
        void OnRegistered(SubsystemRegistry* registry) override
        {
            // The base version runs as well, since the tests expect Registry() to return the
            // registry after this call and null after OnUnregistered.
            Subsystem::OnRegistered(registry);
            Log("registered");
        }
        void OnUnregistered() override
        {
            Subsystem::OnUnregistered();
            Log("unregistered");
        }
        // std::to_string prints six decimals, so 0.25 appears in the journal as 0.250000.
        void PreUpdate(f32 dt) override { Log("pre " + std::to_string(dt)); }
        void Update(f32 dt) override { Log("update " + std::to_string(dt)); }
        void PostUpdate(f32 dt) override { Log("post " + std::to_string(dt)); }
        void EndFrame() override { Log("endframe"); }
        void Pause() override { Log("pause"); }
        void Resume() override { Log("resume"); }
        void Init() override { Log("init"); }
        void Start() override { Log("start"); }
        void Stop() override { Log("stop"); }
        void Deinit() override { Log("deinit"); }

        const std::string& Name() const { return m_name; }

    private:
        void Log(const std::string& what) { m_journal.push_back(m_name + " " + what); }

        Journal& m_journal;
        std::string m_name;
        i32 m_priority;
    };

    // Distinct key types for subsystems registered with Add.
    struct KeyA
    {
    };
    struct KeyB
    {
    };
    struct KeyC
    {
    };
    struct KeyD
    {
    };
    struct KeyE
    {
    };
    struct KeyF
    {
    };

    // Distinct subsystem types for Create.
    struct First : Recorder
    {
        using Recorder::Recorder;
    };
    struct Second : Recorder
    {
        using Recorder::Recorder;
    };
    struct Third : Recorder
    {
        using Recorder::Recorder;
    };

    // A subsystem whose Subsystem part does not start at the object's address.
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void Heard() {}
        int heard = 0;
    };
    // Listener is the first base, so converting a Mixed to Subsystem* moves the pointer. The
    // registry has to free the block by its original address and not by that of the Subsystem
    // part.
    struct Mixed : Listener, Recorder
    {
        using Recorder::Recorder;
    };

    // Names in walk order. The cast is unchecked, so this may be used just where all registered
    // subsystems are Recorders.
    std::vector<std::string> Order(const SubsystemRegistry& registry)
    {
        std::vector<std::string> names;
        for (Subsystem* subsystem : registry.Subsystems())
            names.push_back(static_cast<Recorder*>(subsystem)->Name());
        return names;
    }

    // Only the entries of the journal that end with the operation.
    Journal Only(const Journal& journal, const std::string& operation)
    {
        Journal result;
        for (const std::string& entry : journal)
        {
            // The length is tested first because the subtraction is unsigned and would wrap for an
            // entry shorter than the operation. For stop, the entry "b stop" matches and "b start"
            // does not.
            if (entry.size() >= operation.size() && entry.compare(entry.size() - operation.size(), operation.size(), operation) == 0)
                result.push_back(entry);
        }
        return result;
    }

    TEST(SubsystemRegistryTest, PriorityOrderKeepsEqualPrioritiesInArrivalOrder)
    {
        Journal journal;
        Recorder a(journal, "zero", 0), b(journal, "scene", -500), c(journal, "render", 1000),
            d(journal, "physics", -600), e(journal, "zero2", 0), f(journal, "gui", -640);
        SubsystemRegistry registry(core::DefaultAllocator());
        registry.Add(core::TypeInfoOf<KeyA>(), &a);
        registry.Add(core::TypeInfoOf<KeyB>(), &b);
        registry.Add(core::TypeInfoOf<KeyC>(), &c);
        registry.Add(core::TypeInfoOf<KeyD>(), &d);
        // Lower priorities come first: -600, -500, 0, 1000, although they were added as 0, -500,
        // 1000, -600.
        EXPECT_EQ(Order(registry), (std::vector<std::string>{"physics", "scene", "zero", "render"}));
        registry.Add(core::TypeInfoOf<KeyE>(), &e);
        // The second priority 0 goes behind the first one, so subsystems of equal priority run in
        // the order they were added.
        EXPECT_EQ(Order(registry), (std::vector<std::string>{"physics", "scene", "zero", "zero2", "render"}));
        registry.Add(core::TypeInfoOf<KeyF>(), &f);
        EXPECT_EQ(Order(registry), (std::vector<std::string>{"gui", "physics", "scene", "zero", "zero2", "render"}));
    }

    TEST(SubsystemRegistryTest, StartInitialisesEverythingBeforeStartingAnything)
    {
        Journal journal;
        Recorder a(journal, "a", 5), b(journal, "b", -5);
        SubsystemRegistry registry(core::DefaultAllocator());
        registry.Add(core::TypeInfoOf<KeyA>(), &a);
        registry.Add(core::TypeInfoOf<KeyB>(), &b);
        // Drops the entries that Add has written.
        journal.clear();
        registry.Start();
        EXPECT_TRUE(registry.IsStarted());
        // Two full passes in priority order: all inits, then all starts. In Start a subsystem can
        // thus rely on the others being initialised, whatever their priority.
        EXPECT_EQ(journal, (Journal{"b init", "a init", "b start", "a start"}));
        EXPECT_TRUE(a.IsInitialized());
        registry.Shutdown();
    }

    TEST(SubsystemRegistryTest, AddAfterStartRegistersInitialisesAndStartsInsideTheCall)
    {
        Journal journal;
        Recorder a(journal, "a"), late(journal, "late");
        SubsystemRegistry registry(core::DefaultAllocator());
        registry.Add(core::TypeInfoOf<KeyA>(), &a);
        registry.Start();
        journal.clear();
        registry.Add(core::TypeInfoOf<KeyB>(), &late);
        // The registry is already started, so Add catches up on init and start before it returns.
        // Afterwards the newcomer takes part in the frame walks like the others.
        EXPECT_EQ(journal, (Journal{"late registered", "late init", "late start"}));
        EXPECT_EQ(late.Registry(), &registry);
        journal.clear();
        registry.Update(0.5f);
        EXPECT_EQ(journal, (Journal{"a update 0.500000", "late update 0.500000"}));
        registry.Shutdown();
    }

    TEST(SubsystemRegistryTest, ShutdownStopsEverythingLastFirstBeforeAnyDeinit)
    {
        Journal journal;
        Recorder a(journal, "a", 1), b(journal, "b", 2), never(journal, "never", 3);
        SubsystemRegistry registry(core::DefaultAllocator());
        registry.Add(core::TypeInfoOf<KeyA>(), &a);
        registry.Add(core::TypeInfoOf<KeyB>(), &b);
        registry.Add(core::TypeInfoOf<KeyC>(), &never);
        // Initialises all three, so the case below first has to undo one init by hand.
        registry.Start();
        // A subsystem whose Init never ran (or was undone) gets Stop but no Deinit.
        never.DeinitIfInitialized();
        journal.clear();
        registry.Shutdown();
        EXPECT_FALSE(registry.IsStarted());
        // Both passes run from the highest priority down, and all stops come before the first
        // deinit. That way a subsystem can still use the others while it stops.
        EXPECT_EQ(journal, (Journal{"never stop", "b stop", "a stop", "b deinit", "a deinit"}));
        EXPECT_FALSE(a.IsInitialized());
    }

    TEST(SubsystemRegistryTest, RestartAfterShutdownInitialisesAgain)
    {
        Journal journal;
        Recorder a(journal, "a");
        SubsystemRegistry registry(core::DefaultAllocator());
        registry.Add(core::TypeInfoOf<KeyA>(), &a);
        registry.Start();
        registry.Shutdown();
        journal.clear();
        registry.Start();
        // Shutdown keeps the subsystems registered: the second Start runs init and start again
        // without a new registration.
        EXPECT_EQ(journal, (Journal{"a init", "a start"}));
        registry.Shutdown();
    }

    TEST(SubsystemRegistryTest, FrameWalksPassTheirArgumentUnchangedAndPauseRunsHighestFirst)
    {
        Journal journal;
        Recorder low(journal, "low", -1), high(journal, "high", 1);
        SubsystemRegistry registry(core::DefaultAllocator());
        // Added with the higher priority first, to show that the walks follow the priority and not
        // the order of the calls.
        registry.Add(core::TypeInfoOf<KeyA>(), &high);
        registry.Add(core::TypeInfoOf<KeyB>(), &low);
        journal.clear();
        // The steps are powers of two, which f32 holds exactly and six decimals print in full, so
        // the comparison shows that the value was passed on unscaled. The walks also run without a
        // Start.
        registry.PreUpdate(0.25f);
        registry.Update(0.125f);
        registry.PostUpdate(0.0625f);
        registry.EndFrame();
        registry.Pause();
        registry.Resume();
        // Pause alone runs in reverse, high before low; Resume goes back to the normal order, so
        // the last one paused is the first one resumed.
        EXPECT_EQ(journal, (Journal{"low pre 0.250000", "high pre 0.250000", "low update 0.125000", "high update 0.125000",
                                    "low post 0.062500", "high post 0.062500", "low endframe", "high endframe",
                                    "high pause", "low pause", "low resume", "high resume"}));
    }

    TEST(SubsystemRegistryTest, EmptyRegistryWalksDoNothingButStartedFollows)
    {
        SubsystemRegistry registry(core::DefaultAllocator());
        registry.Start();
        // The started state belongs to the registry and changes even when there is nothing to
        // start or stop.
        EXPECT_TRUE(registry.IsStarted());
        registry.PreUpdate(1.0f);
        registry.Update(1.0f);
        registry.PostUpdate(1.0f);
        registry.EndFrame();
        registry.Pause();
        registry.Resume();
        registry.Shutdown();
        EXPECT_FALSE(registry.IsStarted());
        EXPECT_TRUE(registry.Subsystems().IsEmpty());
    }

    TEST(SubsystemRegistryTest, RemoveStopsDeinitialisesUnregistersThenDestroys)
    {
        Journal journal;
        SubsystemRegistry registry(core::DefaultAllocator());
        // Create passes its arguments to the constructor and registers the object under its own
        // type, which is the key Get uses.
        First* first = registry.Create<First>(journal, "first");
        registry.Create<Second>(journal, "second");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(registry.Get<First>(), first);
        registry.Start();
        journal.clear();
        registry.Remove(core::TypeInfoOf<First>());
        // One subsystem goes through its whole teardown while the other gets no call. It is
        // unregistered before it is destroyed, so OnUnregistered still finds a live object. The
        // pointer in first is dangling from here on.
        EXPECT_EQ(journal, (Journal{"first stop", "first deinit", "first unregistered", "first destroyed"}));
        EXPECT_EQ(registry.Get<First>(), nullptr);
        EXPECT_EQ(Order(registry), (std::vector<std::string>{"second"}));
        journal.clear();
        registry.Remove(core::TypeInfoOf<First>()); // no longer registered: nothing happens
        // Third was not registered at all; removing an unknown key is accepted and does nothing.
        registry.Remove(core::TypeInfoOf<Third>());
        EXPECT_TRUE(journal.empty());
    }

    TEST(SubsystemRegistryTest, RemoveOfANotOwnedSubsystemBeforeStartDoesNotDestroyIt)
    {
        Journal journal;
        Recorder a(journal, "a");
        SubsystemRegistry registry(core::DefaultAllocator());
        registry.Add(core::TypeInfoOf<KeyA>(), &a);
        journal.clear();
        registry.Remove(core::TypeInfoOf<KeyA>());
        // Neither stop nor deinit, as the registry was not started, and no destruction, as the
        // caller owns the object.
        EXPECT_EQ(journal, (Journal{"a unregistered"}));
        // The object is still alive and its link back to the registry has been cleared.
        EXPECT_EQ(a.Registry(), nullptr);
    }

    TEST(SubsystemRegistryTest, DestroyingAStartedRegistryShutsDownThenFreesOwnedInCreationOrder)
    {
        Journal journal;
        coretest::CountingAllocator allocator;
        // Lives outside the registry's scope, so its state can be checked after the registry is
        // gone.
        Recorder borrowed(journal, "borrowed", 10);
        {
            SubsystemRegistry registry(&allocator);
            // Created in the order 5, -5, 0, which differs from the priority order, so the two can
            // be told apart in the journal.
            registry.Create<Second>(journal, "second", 5);
            registry.Create<First>(journal, "first", -5);
            registry.Create<Mixed>(journal, "mixed", 0);
            registry.Add(core::TypeInfoOf<KeyA>(), &borrowed);
            // One live allocation for each Create; the added subsystem takes none.
            EXPECT_EQ(allocator.live, 3);
            registry.Start();
            journal.clear();
        }
        EXPECT_EQ(Only(journal, "stop"), (Journal{"borrowed stop", "second stop", "mixed stop", "first stop"}));
        // Stop, deinit and unregister run as separate passes from priority 10 down to -5. The
        // owned subsystems are then destroyed in the order of their creation: second, first,
        // mixed. Nothing is destroyed while another subsystem is still registered, and the
        // borrowed one is not destroyed at all.
        EXPECT_EQ(journal, (Journal{"borrowed stop", "second stop", "mixed stop", "first stop", "borrowed deinit",
                                    "second deinit", "mixed deinit", "first deinit", "borrowed unregistered",
                                    "second unregistered", "mixed unregistered", "first unregistered",
                                    "second destroyed", "first destroyed", "mixed destroyed"}));
        // All three blocks came back, also that of the Mixed object, whose Subsystem pointer is
        // not the address of its block.
        EXPECT_EQ(allocator.live, 0);
        EXPECT_EQ(borrowed.Registry(), nullptr);
    }

    TEST(SubsystemRegistryTest, ASecondSubsystemUnderATakenKeyReplacesTheLookupButBothRun)
    {
        Journal journal;
        Recorder a(journal, "a"), b(journal, "b");
        SubsystemRegistry registry(core::DefaultAllocator());
        registry.Add(core::TypeInfoOf<KeyA>(), &a);
        registry.Add(core::TypeInfoOf<KeyA>(), &b);
        // The later subsystem takes over the key, but the earlier one stays in the list and keeps
        // receiving calls. It can no longer be found under that key.
        EXPECT_EQ(registry.Find(core::TypeInfoOf<KeyA>()->id), &b);
        journal.clear();
        registry.EndFrame();
        EXPECT_EQ(journal, (Journal{"a endframe", "b endframe"}));
    }

    TEST(SubsystemRegistryTest, TimeScaleIsNeverNegative)
    {
        SubsystemRegistry registry(core::DefaultAllocator());
        EXPECT_EQ(registry.TimeScale(), 1.0f);
        struct Case
        {
            f32 scale;
            f32 stored;
        };
        // The last case is NaN, for which comparisons such as scale < 0 are false. A clamp that
        // tests just for negative values would store it, so the check has to be one that NaN
        // fails.
        const Case cases[] = {{-2.0f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {3.0f, 3.0f}, {__builtin_nanf(""), 0.0f}};
        for (const Case& c : cases)
        {
            // The call returns the value it stored, which may differ from the one passed in.
            EXPECT_EQ(registry.SetTimeScale(c.scale), c.stored) << c.scale;
            EXPECT_EQ(registry.TimeScale(), c.stored) << c.scale;
        }
    }

    TEST(SubsystemRegistryTest, ValuesKeepWhatWasStored)
    {
        SubsystemRegistry registry(core::DefaultAllocator());
        // Compared with a tolerance, as 1/60 has no exact f32 value.
        EXPECT_FLOAT_EQ(registry.FixedStep(), 1.0f / 60.0f);
        registry.SetFixedStep(0.01f);
        EXPECT_EQ(registry.FixedStep(), 0.01f);
        EXPECT_EQ(registry.RuntimeRoot(), nullptr);
        core::RuntimeRoot root(core::DefaultAllocator());
        registry.SetRuntimeRoot(&root);
        EXPECT_EQ(registry.RuntimeRoot(), &root);
        EXPECT_EQ(registry.GetAllocator(), core::DefaultAllocator());
    }

    // A plain type without a base class: a service is found by the type it was registered under
    // and needs no registry interface.
    struct Interface
    {
        int value = 0;
    };

    TEST(SubsystemRegistryTest, ServicesReplaceAndUnregister)
    {
        SubsystemRegistry registry(core::DefaultAllocator());
        Interface first{1}, second{2};
        EXPECT_EQ(registry.FindService<Interface>(), nullptr);
        registry.RegisterService<Interface>(&first);
        // A second service under the same type replaces the first without an error. The lookup by
        // type id below finds the same entry as the lookup by type.
        registry.RegisterService<Interface>(&second);
        EXPECT_EQ(registry.FindService(core::TypeInfoOf<Interface>()->id), &second);
        registry.UnregisterService<Interface>();
        EXPECT_EQ(registry.FindService<Interface>(), nullptr);
        registry.UnregisterService<Interface>(); // nothing to erase
    }

    TEST(SubsystemRegistryTest, AddingFromInsideAWalkIsSafe)
    {
        Journal journal;
        // Adds subsystems from inside its own Update, while the registry is walking its list.
        struct Adder : Recorder
        {
            Adder(Journal& journal) : Recorder(journal, "adder"), journal(journal) {}
            void Update(f32 dt) override
            {
                // Logged before the additions, so the journal shows how often the walk has called
                // this subsystem.
                Recorder::Update(dt);
                // Enough newcomers to make the walk's list grow its block.
                for (int i = 0; i < 20 && Registry()->Subsystems().Size() < 21; ++i)
                    Registry()->Add(core::TypeInfoOf<KeyB>(), &others[i]);
            }
            Journal& journal;
            // Plain subsystems that write nothing to the journal. They are members of the adder,
            // which is declared before the registry and so outlives it.
            Subsystem others[20];
        };
        Adder adder(journal);
        SubsystemRegistry registry(core::DefaultAllocator());
        registry.Add(core::TypeInfoOf<KeyA>(), &adder);
        registry.Update(1.0f);
        // The adder and its 20 newcomers. They share one key, which is allowed, as a taken key
        // just redirects the lookup. The size limit in the loop keeps a further Update from adding
        // them again.
        EXPECT_EQ(registry.Subsystems().Size(), 21u);
        // A single update entry: the adder was called once, although the list grew during the
        // walk. A walk holding a pointer into the old block would read released memory here.
        EXPECT_EQ(journal, (Journal{"adder registered", "adder update 1.000000"}));
    }
} // namespace
