#include "Core/Runtime/RuntimeObject.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using core::RuntimeAttachment;
    using core::RuntimeObject;
    using core::RuntimeRoot;
    using core::RuntimeState;

    using Journal = std::vector<std::string>;

    std::string NameOf(RuntimeObject* object)
    {
        if (object == nullptr)
            return "null";
        core::StringView name = object->Name();
        return std::string(name.Data(), name.Size());
    }

    // Logs every root notification.
    struct RecordingListener : core::RuntimeListener
    {
        explicit RecordingListener(Journal& journal, std::string tag = "") : journal(journal), tag(std::move(tag)) {}
        void OnChildAdded(RuntimeObject* child) override { journal.push_back(tag + "added " + NameOf(child)); }
        void OnChildStarted(RuntimeObject* child) override { journal.push_back(tag + "started " + NameOf(child)); }
        void OnChildPauseChanged(RuntimeObject* child, bool paused) override
        {
            journal.push_back(tag + (paused ? "paused " : "resumed ") + NameOf(child));
        }
        void OnChildStopping(RuntimeObject* child) override { journal.push_back(tag + "stopping " + NameOf(child)); }
        void OnChildRemoved(RuntimeObject* child) override { journal.push_back(tag + "removed " + NameOf(child)); }
        void OnActiveChanged(RuntimeObject* active) override { journal.push_back(tag + "active " + NameOf(active)); }
        Journal& journal;
        std::string tag;
    };

    // An attached service that logs its listener calls and its destruction.
    struct Service : core::AttachmentListener
    {
        Service(Journal& journal, std::string name) : journal(journal), name(std::move(name)) {}
        ~Service() override { journal.push_back("release " + name); }
        void OnPauseChanged(RuntimeObject&, bool paused) override
        {
            journal.push_back(name + (paused ? " paused" : " resumed"));
        }
        void OnStop(RuntimeObject&) override { journal.push_back(name + " stop"); }
        Journal& journal;
        std::string name;
    };
    struct Audio : Service
    {
        using Service::Service;
    };
    struct Scenes : Service
    {
        using Service::Service;
    };
    struct Slots : Service
    {
        using Service::Service;
    };

    TEST(RuntimeObjectTest, SerialsAreConsecutiveAndNamesAreCopied)
    {
        coretest::CountingAllocator allocator;
        {
            RuntimeObject a(&allocator, "Game");
            RuntimeObject b(&allocator, "Game 1");
            EXPECT_EQ(b.Serial(), a.Serial() + 1);
            EXPECT_EQ(a.Name(), core::StringView("Game"));
            a.SetName("a much longer name that does not fit inline");
            EXPECT_EQ(a.Name(), core::StringView("a much longer name that does not fit inline"));
            EXPECT_EQ(a.State(), RuntimeState::Created);
            EXPECT_EQ(a.Parent(), nullptr);
        }
        EXPECT_EQ(allocator.live, 0);
    }

    TEST(RuntimeObjectTest, AttachingTheSameTypeAgainReleasesTheFirstAndGoesLast)
    {
        Journal journal;
        coretest::CountingAllocator allocator;
        {
            RuntimeObject object(&allocator, "Game");
            Audio* first = object.Emplace<Audio>(false, journal, "audio1");
            Scenes borrowed(journal, "scenes");
            RuntimeAttachment attachment;
            attachment.typeId = core::TypeInfoOf<Scenes>()->id;
            attachment.object = &borrowed;
            object.Attach(attachment);
            EXPECT_EQ(object.Find<Audio>(), first);
            EXPECT_EQ(object.Find<Scenes>(), &borrowed);
            EXPECT_EQ(object.Find<Slots>(), nullptr);

            Audio* second = object.Emplace<Audio>(false, journal, "audio2");
            EXPECT_EQ(journal, (Journal{"release audio1"}));
            EXPECT_EQ(object.Find<Audio>(), second);
            EXPECT_EQ(object.AttachmentCount(), 2u);

            object.Detach(core::TypeInfoOf<Slots>()->id); // nothing attached: nothing happens
            object.Detach(core::TypeInfoOf<Scenes>()->id); // borrowed: only forgotten
            EXPECT_EQ(object.Find<Scenes>(), nullptr);
            EXPECT_EQ(journal.size(), 1u);
        }
        // The borrowed service dies with its own scope, the owned one with the object.
        EXPECT_EQ(journal, (Journal{"release audio1", "release scenes", "release audio2"}));
        EXPECT_EQ(allocator.live, 0);
    }

    TEST(RuntimeObjectTest, LifecycleNotificationOrder)
    {
        Journal journal;
        RuntimeRoot root(core::DefaultAllocator());
        RecordingListener listener(journal);
        root.AddListener(&listener);
        root.AddListener(&listener);
        {
            RuntimeObject game(core::DefaultAllocator(), "Game");
            game.Emplace<Audio>(false, journal, "audio");
            game.Emplace<Scenes>(true, journal, "scenes");
            game.Emplace<Slots>(false, journal, "slots");

            game.Stop(); // Created: nothing, nobody told
            EXPECT_TRUE(journal.empty());

            RuntimeObject::AddChild(root, game);
            RuntimeObject::AddChild(root, game);
            EXPECT_EQ(root.ChildCount(), 1u);
            EXPECT_EQ(game.Parent(), static_cast<core::RuntimeParent*>(&root));
            game.Start();
            game.Start();
            game.SetPaused(true);
            game.SetPaused(true);
            game.SetPaused(false);
            root.SetActive(&game);
            root.SetActive(&game);
            EXPECT_EQ(journal, (Journal{"added Game", "started Game", "slots paused", "scenes paused", "audio paused",
                                        "paused Game", "slots resumed", "scenes resumed", "audio resumed", "resumed Game",
                                        "active Game"}));
            journal.clear();

            game.Stop();
            EXPECT_EQ(game.State(), RuntimeState::Created);
            EXPECT_EQ(journal, (Journal{"slots stop", "scenes stop", "audio stop", "stopping Game", "release scenes"}));
            EXPECT_EQ(game.Find<Scenes>(), nullptr);
            EXPECT_NE(game.Find<Audio>(), nullptr);
            journal.clear();

            game.Start();
            EXPECT_EQ(journal, (Journal{"started Game"}));
            journal.clear();

            game.Shutdown();
            EXPECT_EQ(game.State(), RuntimeState::ShutDown);
            EXPECT_EQ(journal, (Journal{"slots stop", "audio stop", "stopping Game", "release slots", "release audio",
                                        "active null", "removed Game"}));
            EXPECT_EQ(root.ChildCount(), 0u);
            EXPECT_EQ(root.Active(), nullptr);
            EXPECT_EQ(game.Parent(), nullptr);
            journal.clear();
            game.Shutdown();
            game.Start();
            game.SetPaused(true);
            EXPECT_EQ(game.State(), RuntimeState::ShutDown);
        }
        EXPECT_TRUE(journal.empty()) << "the destructor of a shut-down object tells nobody";
    }

    TEST(RuntimeObjectTest, AddingARunningChildTellsStartedAndListenersMayChangeTheList)
    {
        Journal journal;
        RuntimeRoot root(core::DefaultAllocator());
        RecordingListener late(journal, "late ");
        struct Adder final : RecordingListener
        {
            Adder(Journal& journal, RuntimeRoot& root, RecordingListener& late) : RecordingListener(journal), root(root), late(late) {}
            void OnChildAdded(RuntimeObject* child) override
            {
                RecordingListener::OnChildAdded(child);
                root.AddListener(&late);
                root.RemoveListener(this);
            }
            RuntimeRoot& root;
            RecordingListener& late;
        } adder(journal, root, late);
        root.AddListener(&adder);

        RuntimeObject game(core::DefaultAllocator(), "Game");
        game.Start();
        RuntimeObject::AddChild(root, game);
        // The walk uses a copy: the listener added during OnChildAdded hears from the next notification.
        EXPECT_EQ(journal, (Journal{"added Game", "late started Game"}));

        RuntimeObject other(core::DefaultAllocator(), "Other");
        RuntimeObject::AddChild(root, other);
        u64 serial = other.Serial();
        EXPECT_EQ(root.FindChild(serial), &other);
        EXPECT_EQ(root.FindChild(serial + 100), nullptr);
        std::vector<std::string> names;
        root.ForEachChild([&](RuntimeObject* child) {
            names.push_back(NameOf(child));
            if (child == &game)
                game.Shutdown(); // removed from the root during the walk
        });
        EXPECT_EQ(names, (std::vector<std::string>{"Game", "Other"}));
        EXPECT_EQ(root.ChildCount(), 1u);
    }

    TEST(RuntimeObjectTest, RootDestructionDetachesChildrenWithoutStoppingThem)
    {
        RuntimeObject game(core::DefaultAllocator(), "Game");
        {
            RuntimeRoot root(core::DefaultAllocator());
            RuntimeObject::AddChild(root, game);
            game.Start();
        }
        EXPECT_EQ(game.Parent(), nullptr);
        EXPECT_EQ(game.State(), RuntimeState::Running);
    }

    TEST(RuntimeObjectTest, DispatchEventsDefersCallsUntilTheDrainEnds)
    {
        RuntimeObject game(core::DefaultAllocator(), "Game");
        Journal journal;
        int scene = 0;
        game.Events().Subscribe(7, [&](const core::Variant& payload) {
            journal.push_back("event " + std::to_string(payload.Get<int>()));
            EXPECT_TRUE(game.Deferred().IsDispatching());
            game.Deferred().Connect(&scene, [&]() { journal.push_back("deferred"); });
        });
        game.Events().Emit(7, core::Variant(1));
        game.Events().Emit(7, core::Variant(2));
        game.DispatchEvents();
        EXPECT_EQ(journal, (Journal{"event 1", "event 2", "deferred", "deferred"}));
        EXPECT_FALSE(game.Deferred().IsDispatching());
    }
} // namespace
