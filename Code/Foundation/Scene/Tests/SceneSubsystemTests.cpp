/*
 * Checks which scenes the extensions and listeners of a SceneSubsystem reach, and in what order.
 * Attach, init and setup functions and the listeners write short lines through Note into the
 * journal that g_journal points at, and the tests compare the whole list. A scene that is created
 * passes listener phase 0, the module extensions, the entries of the extension registry and then
 * phase 1; phase 2 belongs to its destruction. The extension registry is shared by the whole
 * process, so tests that add to it declare a RegistryReset first, and g_journal is set back to
 * null before its journal ends.
 */
#include "SceneJournal.h"
#include "SceneTestSupport.h"

#include "Core/Runtime/SubsystemRegistry.h"
#include "Scene/SceneSubsystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scene;
using scenetest::Journal;
using scenetest::RecordingSystem;

namespace
{
    using scenetest::g_journal;
    using scenetest::Note;

    // A system class per tag, so that each has a type id of its own.
    template <int N>
    class TaggedSystem : public RecordingSystem
    {
    public:
        // Passes no journal, so the lines the tests compare come from the functions below and not
        // from the system itself.
        TaggedSystem() : RecordingSystem(nullptr, "") {}
    };
    template <int N>
    u64 KeyOf()
    {
        // An extension is added under the type id of the system it attaches, and removing that key
        // while the registry is hosted also takes the system out of the live scenes.
        return core::TypeInfoOf<TaggedSystem<N>>()->id;
    }
    template <int N>
    void AttachTagged(Scene* scene)
    {
        // Carries the scene's name, as in "attach 1 level", so the journal tells which scene was
        // reached and when.
        Note("attach " + std::to_string(N) + " " + std::string(scene->Name().Data(), scene->Name().Size()));
        scene->CreateSystem<TaggedSystem<N>>();
    }
    template <int N>
    void InitTagged()
    {
        Note("init " + std::to_string(N));
    }
    void SetupFirst(Scene*) { Note("setup first"); }
    void SetupSecond(Scene*) { Note("setup second"); }

    // Writes each phase it hears, under its name.
    class JournalListener final : public SceneListener
    {
    public:
        // The order ranks listeners within one phase, lower first; those with the same order keep
        // the sequence in which they were added.
        JournalListener(std::string name, i32 order = 0) : m_name(std::move(name)), m_order(order) {}
        // The digit in each line is the phase number a listener has to be added under to get this
        // call.
        void BeforeSceneSetup(Scene*) override { Note(m_name + " 0"); }
        void AfterSceneSetup(Scene*) override { Note(m_name + " 1"); }
        void BeforeSceneDestroy(Scene*) override { Note(m_name + " 2"); }
        i32 Order() const override { return m_order; }

    private:
        std::string m_name;
        i32 m_order;
    };

    // Module extensions "second" (depends on "first") and "first", sorted by the set.
    SceneExtensions ModuleExtensions()
    {
        // These are static because `second` keeps a span into firstList, which holds the address
        // of `first`; all of them must outlive this call.
        static SceneModule first{"first", {}, &SetupFirst, nullptr, nullptr, {}};
        static const SceneModule* const firstList[] = {&first};
        static SceneModule second{"second", core::Span<const SceneModule* const>(firstList), &SetupSecond, nullptr, nullptr, {}};
        // The dependent module is listed first, so "setup first" can come before "setup second"
        // only if the set sorts by dependency.
        const SceneModule* input[] = {&second, &first};
        SceneModuleSet set = SceneModuleSet::Build(core::Span<const SceneModule* const>(input));
        SceneExtensions copy;
        copy.entries = set.Extensions().entries;
        return copy;
    }

    // The type ids of a scene's systems, in update order.
    std::vector<u64> SystemKeys(const Scene& scene)
    {
        std::vector<u64> keys;
        for (SceneSystem* system : scene.Systems())
        {
            // A system of another class, such as a plain RecordingSystem, matches no tag and adds
            // nothing, so the result can be shorter than the scene's own list.
            for (u64 key : {KeyOf<1>(), KeyOf<2>(), KeyOf<3>()})
            {
                if ((key == KeyOf<1>() && dynamic_cast<TaggedSystem<1>*>(system) != nullptr) ||
                    (key == KeyOf<2>() && dynamic_cast<TaggedSystem<2>*>(system) != nullptr) ||
                    (key == KeyOf<3>() && dynamic_cast<TaggedSystem<3>*>(system) != nullptr))
                    keys.push_back(key);
            }
        }
        return keys;
    }

    // Empties the process-wide registry after a test.
    struct RegistryReset
    {
        // Declared first in a test, it is destroyed last, after that test's managers and
        // subsystem. It also runs when a failed ASSERT leaves the test early.
        ~RegistryReset()
        {
            SceneExtensionRegistry& registry = SceneExtensionRegistry::Instance();
            // Removing a key that is not there changes nothing, so all three can be tried whatever
            // the test added.
            for (u64 key : {KeyOf<1>(), KeyOf<2>(), KeyOf<3>()})
                registry.Remove(key);
            // A hook's data can be a local of the test, such as the `resolved` vector below, so no
            // hook may stay for the next test.
            registry.SetHost(nullptr, nullptr);
            registry.SetAfterAttach(nullptr, nullptr);
            registry.SetAddedListener(nullptr, nullptr);
        }
    };
} // namespace

TEST(SceneSubsystem, CreatedSceneRunsPhaseZeroModulesInOrderRegistryEntriesPhaseOneAndPhaseTwoBeforeDestruction)
{
    RegistryReset reset;
    Journal journal;
    g_journal = &journal;
    // No scene exists yet, so the entry is only stored here and takes effect when a scene is
    // created.
    SceneExtensionRegistry::Instance().Add({"tagged", &AttachTagged<1>, nullptr, KeyOf<1>()});
    SceneSubsystem subsystem;
    subsystem.SetModuleExtensions(ModuleExtensions());
    JournalListener before("before");
    JournalListener after("after");
    JournalListener gone("gone");
    subsystem.AddSceneListener(&before, 0);
    subsystem.AddSceneListener(&after, 1);
    subsystem.AddSceneListener(&gone, 2);
    SceneManager manager(core::DefaultAllocator());
    // This links the manager's scene creation and destruction to the subsystem, so it comes before
    // the first CreateScene.
    subsystem.AddSceneManager(&manager);

    Scene* level = manager.CreateScene("level", true);
    // By phase 1 the systems of all extensions are in place, so a listener there can look them up.
    // "gone" writes nothing because it is held under phase 2 alone.
    EXPECT_EQ(journal, (Journal{"before 0", "setup first", "setup second", "attach 1 level", "after 1"}));
    EXPECT_NE(level->GetSystem<TaggedSystem<1>>(), nullptr);
    journal.clear();
    manager.DestroyScene(level);
    // All three listeners implement the call for destruction, but only the one added under phase 2
    // gets it.
    EXPECT_EQ(journal, (Journal{"gone 2"}));

    // Without listeners the extensions still apply.
    subsystem.RemoveSceneListener(&before);
    subsystem.RemoveSceneListener(&after);
    journal.clear();
    manager.CreateScene("quiet", false);
    // "gone" is still added, yet creating a scene does not run its phase.
    EXPECT_EQ(journal, (Journal{"setup first", "setup second", "attach 1 quiet"}));
    g_journal = nullptr;
}

TEST(SceneSubsystem, RegistryAddAndRemoveReachLiveScenesWhileHosted)
{
    RegistryReset reset;
    Journal journal;
    g_journal = &journal;
    core::SubsystemRegistry registry(core::DefaultAllocator());
    SceneSubsystem subsystem;
    // Registering is enough to make the subsystem the host of the extension registry, with itself
    // as the data pointer. From here on Add and Remove also reach scenes that already exist.
    registry.Add(core::TypeInfoOf<SceneSubsystem>(), &subsystem);
    SceneExtensionRegistry& extensions = SceneExtensionRegistry::Instance();
    EXPECT_NE(extensions.Host(), nullptr);
    EXPECT_EQ(extensions.HostData(), &subsystem);
    EXPECT_EQ(subsystem.Registry(), &registry);

    SceneManager first(core::DefaultAllocator());
    SceneManager second(core::DefaultAllocator());
    subsystem.AddSceneManager(&first);
    subsystem.AddSceneManager(&second);
    Scene* a = first.CreateScene("a", true);
    Scene* b = first.CreateScene("b", false);
    Scene* c = second.CreateScene("c", true);

    // The subsystem's after-attach hook is installed; watch it per scene with our own.
    std::vector<Scene*> resolved;
    extensions.SetAfterAttach([](void* data, Scene* scene) { static_cast<std::vector<Scene*>*>(data)->push_back(scene); },
                              &resolved);
    journal.clear();
    extensions.Add({"one", &AttachTagged<1>, &InitTagged<1>, KeyOf<1>()});
    // Init runs once and before the first attach, however many scenes there are. The scenes follow
    // by manager in the order added, and within a manager by creation: a and b, then c.
    EXPECT_EQ(journal, (Journal{"init 1", "attach 1 a", "attach 1 b", "attach 1 c"}));
    EXPECT_EQ(resolved, (std::vector<Scene*>{a, b, c}));
    for (Scene* scene : {a, b, c})
        EXPECT_NE(scene->GetSystem<TaggedSystem<1>>(), nullptr);

    // Refused: key 0, no attach, a known key. Nothing is stored and no scene is touched.
    journal.clear();
    extensions.Add({"zero", &AttachTagged<2>, &InitTagged<2>, 0});
    // Only the null attach can be the cause here, since this key is still free; the add of "late"
    // below uses it with success.
    extensions.Add({"no attach", nullptr, &InitTagged<2>, KeyOf<2>()});
    // The key decides and not the name: "again" has a new name and other functions, but key 1 is
    // taken.
    extensions.Add({"again", &AttachTagged<2>, &InitTagged<2>, KeyOf<1>()});
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(extensions.Count(), 1u);
    EXPECT_FALSE(extensions.Contains(KeyOf<2>()));

    EXPECT_EQ(extensions.Remove(KeyOf<3>()), 1u); // unknown: the count, nothing touched
    for (Scene* scene : {a, b, c})
        EXPECT_NE(scene->GetSystem<TaggedSystem<1>>(), nullptr);
    // The result is the number of entries left, so taking out the last one gives 0.
    EXPECT_EQ(extensions.Remove(KeyOf<1>()), 0u);
    for (Scene* scene : {a, b, c})
        EXPECT_EQ(scene->GetSystem<TaggedSystem<1>>(), nullptr);

    // Unregistered: the hooks are gone, so an add reaches only later scenes.
    registry.Remove(core::TypeInfoOf<SceneSubsystem>());
    EXPECT_EQ(extensions.Host(), nullptr);
    EXPECT_EQ(subsystem.Registry(), nullptr);
    journal.clear();
    extensions.Add({"late", &AttachTagged<2>, &InitTagged<2>, KeyOf<2>()});
    // Init belongs to the add itself and needs no host, while the attach waits for a scene.
    EXPECT_EQ(journal, (Journal{"init 2"}));
    EXPECT_EQ(a->GetSystem<TaggedSystem<2>>(), nullptr);
    // The manager is still linked to the subsystem, so a new scene gets the stored entries even
    // though the subsystem is no longer registered.
    Scene* d = first.CreateScene("d", false);
    EXPECT_NE(d->GetSystem<TaggedSystem<2>>(), nullptr);
    g_journal = nullptr;
}

TEST(SceneSubsystem, RecordedKeysUnregisteredNewestFirstLeaveEverySceneAsBefore)
{
    RegistryReset reset;
    SceneSubsystem subsystem;
    // Called by hand and without a registry, which is enough to make the subsystem the host;
    // otherwise the adds below would not reach a and b.
    subsystem.OnRegistered(nullptr);
    SceneManager manager(core::DefaultAllocator());
    subsystem.AddSceneManager(&manager);
    Scene* a = manager.CreateScene("a", true);
    Scene* b = manager.CreateScene("b", true);
    // A system that no extension made and that must survive the unregistering. SystemKeys does not
    // know its class, so beforeA is empty and the count is what guards this system.
    a->CreateSystem<RecordingSystem>(nullptr, "own");
    const std::vector<u64> beforeA = SystemKeys(*a);
    const usize countA = a->Systems().Size();
    const usize countB = b->Systems().Size();

    SceneExtensionRecorder& recorder = SceneExtensionRecorder::Instance();
    core::Array<u64> keys;
    // The recorder writes into this array until EndRecording, so the array has to live at least
    // that long.
    recorder.BeginRecording(&keys);
    SceneExtensionRegistry::Instance().Add({"one", &AttachTagged<1>, nullptr, KeyOf<1>()});
    // Key 1 is already taken, and a refused add must not be recorded, or the keys would number
    // three.
    SceneExtensionRegistry::Instance().Add({"refused", &AttachTagged<2>, nullptr, KeyOf<1>()});
    SceneExtensionRegistry::Instance().Add({"two", &AttachTagged<2>, nullptr, KeyOf<2>()});
    recorder.EndRecording();
    // Added after the recording ended: it reaches the scenes, which is why a gains three systems,
    // but keys holds only two entries.
    SceneExtensionRegistry::Instance().Add({"three", &AttachTagged<3>, nullptr, KeyOf<3>()});
    ASSERT_EQ(keys.Size(), 2u);
    EXPECT_EQ(keys[0], KeyOf<1>());
    EXPECT_EQ(keys[1], KeyOf<2>());
    EXPECT_EQ(a->Systems().Size(), countA + 3);

    // The newest extension goes first. It was not recorded, so it is named by hand, and two
    // entries are left.
    EXPECT_EQ(recorder.Unregister(KeyOf<3>()), 2u);
    // Newest first: i runs 2, 1 and reads keys[1], then keys[0]. Reading at i - 1 keeps the
    // unsigned index from having to pass below 0.
    for (usize i = keys.Size(); i > 0; --i)
        recorder.Unregister(keys[i - 1]);
    EXPECT_EQ(SceneExtensionRegistry::Instance().Count(), 0u);
    EXPECT_EQ(a->Systems().Size(), countA);
    EXPECT_EQ(b->Systems().Size(), countB);
    EXPECT_EQ(SystemKeys(*a), beforeA);
    // Pairs with the OnRegistered call above, as no SubsystemRegistry makes either call here.
    subsystem.OnUnregistered();
}

TEST(SceneSubsystem, PreUpdateHandsTheRegistryTimingOrDefaultsBeforeRegistration)
{
    SceneSubsystem subsystem;
    EXPECT_EQ(subsystem.Priority(), -500);
    // This value holds only until the first PreUpdate; without a registry that call sets the fixed
    // step to 0, as the first row below expects.
    EXPECT_EQ(subsystem.Timing().fixedStep, 1.0f / 60.0f);
    SceneManager manager(core::DefaultAllocator());
    subsystem.AddSceneManager(&manager);
    Scene* scene = manager.CreateScene("level", true);
    auto* system = scene->CreateSystem<RecordingSystem>(nullptr, "");

    struct Case
    {
        const char* label;
        bool registered;
        f32 timeScale;
        f32 expectedScale;
        f32 expectedFixed;
    };
    core::SubsystemRegistry registry(core::DefaultAllocator());
    registry.SetFixedStep(0.02f);
    // Both rows use the same subsystem, so the unregistered one has to come first. In it the
    // registry's scale of 3 goes unseen and the scale is 1; in the second row the registry's 2 and
    // 0.02 come through.
    const Case cases[] = {{"before registration", false, 3.0f, 1.0f, 0.0f}, {"registered", true, 2.0f, 2.0f, 0.02f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        registry.SetTimeScale(c.timeScale);
        if (c.registered)
            subsystem.OnRegistered(&registry);
        // Fills the timing that the Update below hands to the scenes, so the two must run in this
        // order.
        subsystem.PreUpdate(0.1f);
        const SceneTiming& timing = subsystem.Timing();
        EXPECT_EQ(timing.delta, 0.1f);
        EXPECT_EQ(timing.timeScale, c.expectedScale);
        EXPECT_EQ(timing.scaleC, 1.0f);
        EXPECT_EQ(timing.scaleD, 1.0f);
        EXPECT_EQ(timing.fixedStep, c.expectedFixed);
        subsystem.Update(123.0f); // the argument is not used
        // The system sees 0.1 in the first row and 0.2 in the second.
        EXPECT_FLOAT_EQ(system->lastDt, 0.1f * c.expectedScale);
    }
    subsystem.OnUnregistered();
}

TEST(SceneSubsystem, ManagersAndListenerLists)
{
    RegistryReset reset;
    Journal journal;
    g_journal = &journal;
    SceneSubsystem subsystem;
    SceneManager manager(core::DefaultAllocator());
    SceneManager other(core::DefaultAllocator());

    // A manager added twice has one entry and fresh hooks.
    subsystem.AddSceneManager(nullptr);
    subsystem.AddSceneManager(&manager);
    // Replaces the subsystem's hook. Adding the manager again has to put it back, or the scene
    // created below would write "stale hook" and reach no listener.
    manager.SetCreatedHook([](Scene*) { Note("stale hook"); });
    subsystem.AddSceneManager(&manager);
    EXPECT_EQ(subsystem.Managers().Size(), 1u);
    JournalListener late("late", 5);
    JournalListener early("early", -1);
    JournalListener plain("plain");
    JournalListener plainToo("plainToo");
    subsystem.AddSceneListener(&late, 1);
    subsystem.AddSceneListener(&early, 1);
    subsystem.AddSceneListener(&plain, 1);
    subsystem.AddSceneListener(&plainToo, 1);
    subsystem.AddSceneListener(nullptr, 1);
    manager.CreateScene("level", true);
    // The orders are -1, 0, 0 and 5, although the listener with 5 was added first.
    EXPECT_EQ(journal, (Journal{"early 1", "plain 1", "plainToo 1", "late 1"}));

    // One listener in two phases has two entries; a repeat changes nothing; removal takes both.
    subsystem.AddSceneListener(&plain, 2);
    subsystem.AddSceneListener(&plain, 1);
    // Four entries under phase 1 and one under phase 2; the null listener and the repeated pair
    // added none.
    EXPECT_EQ(subsystem.Listeners().Size(), 5u);
    subsystem.RemoveSceneListener(&plain);
    EXPECT_EQ(subsystem.Listeners().Size(), 3u);

    // A listener held under phase 3 is never called, not even by a dispatch of phase 3.
    subsystem.AddSceneListener(&late, 3);
    journal.clear();
    // "late" is also still held under phase 1, which this dispatch must not reach. As no listener
    // is called, the null scene is handed to nobody.
    subsystem.DispatchSceneEvent(3, nullptr);
    EXPECT_TRUE(journal.empty());

    // This manager was never added, so the call leaves the one entry alone.
    subsystem.RemoveSceneManager(&other);
    EXPECT_EQ(subsystem.Managers().Size(), 1u);
    subsystem.RemoveSceneManager(&manager);
    EXPECT_EQ(subsystem.Managers().Size(), 0u);
    g_journal = nullptr;
}
