/*
 * Checks what the view model stores and when, and in which order, it tells its listeners. Most
 * tests let two recorders write into one shared log, so a single comparison shows who was called,
 * in which order, and which time range the model held during the call. Values are brought into a
 * normal form before they are compared with the stored ones, and a setter that changes nothing
 * stays silent; SetSource is the exception and notifies each time. Tests that prepare state first
 * clear the log before the step they examine.
 */
#include "FakeProfileSource.h"
#include "ProfilerGui/ProfilerViewModel.h"
#include "ProfilerGui/ProfilerWidget.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
    using profiler::FrameRange;
    using profiler::ProfilerViewModel;

    // Writes "<name>.<callback>" for each call, with the model's time range at that moment.
    struct Recorder final : profiler::ProfilerListener
    {
        Recorder(const char* name_, std::vector<std::string>* log_, ProfilerViewModel* model_)
            : name(name_), log(log_), model(model_)
        {
        }
        void OnDataChanged() override { log->push_back(name + ".data"); }
        void OnFrameRangeChanged() override { log->push_back(name + ".frames" + TimeText()); }
        void OnSelectionChanged() override { log->push_back(name + ".selection" + TimeText()); }
        // Asks the model during the callback, not afterwards, so an entry proves what a listener
        // can already see at that moment. A range from 3 to 5 reads " t3,5,1", and a cleared one "
        // t0,0,0".
        std::string TimeText() const
        {
            profiler::TimeRange t = model->GetTimeRange();
            return " t" + std::to_string(t.start) + "," + std::to_string(t.end) + "," + std::to_string(t.set);
        }
        std::string name;
        std::vector<std::string>* log;
        ProfilerViewModel* model;
    };

    // A model with two listeners, A added before B, which is the order the expected logs rely on.
    struct Fixture
    {
        core::Ref<ProfilerViewModel> model = core::MakeRef<ProfilerViewModel>(core::DefaultAllocator());
        // Model and log are declared before the recorders because members are built in that order
        // and the recorders keep pointers to both.
        std::vector<std::string> log;
        Recorder a{"A", &log, model.Get()};
        Recorder b{"B", &log, model.Get()};
        Fixture()
        {
            model->AddListener(&a);
            model->AddListener(&b);
        }
    };

    TEST(ProfilerViewModel, StartsEmpty)
    {
        core::Ref<ProfilerViewModel> model = core::MakeRef<ProfilerViewModel>(core::DefaultAllocator());
        EXPECT_EQ(model->Source(), nullptr);
        FrameRange r = model->GetFrameRange();
        // The flags have opposite senses: an empty frame range has none at 1, while an empty scope
        // or time range has set at 0.
        EXPECT_EQ(r.none, 1);
        EXPECT_EQ(r.first, 0u);
        EXPECT_EQ(model->GetChosenScope().set, 0);
        EXPECT_EQ(model->GetTimeRange().set, 0);
        EXPECT_EQ(model->ListenerCount(), 0u);
    }

    TEST(ProfilerViewModel, SetSourceResetsAndNotifiesThreeFullPassesEvenForTheSameSource)
    {
        Fixture f;
        profilertest::FakeProfileSource source;
        f.model->SetFrameRange(FrameRange{3, 9, 0});
        f.model->SetChosenScope(4, 1);
        // Set last, since a change of the frame range would clear it again. All three values are
        // now filled, so the first round shows a real reset.
        f.model->SetTimeRange(10, 20);
        // The second round passes the same source to a model that is already reset and still
        // expects all six entries.
        for (int round = 0; round < 2; ++round)
        {
            f.log.clear();
            f.model->SetSource(&source);
            EXPECT_EQ(f.model->Source(), &source);
            EXPECT_EQ(f.model->GetFrameRange().none, 1);
            EXPECT_EQ(f.model->GetChosenScope().set, 0);
            EXPECT_EQ(f.model->GetTimeRange().set, 0);
            // Each kind of change goes to both listeners before the next kind starts. The frames
            // entries already show t0,0,0, so the time range is cleared before that pass.
            const std::vector<std::string> expected = {"A.data", "B.data", "A.frames t0,0,0", "B.frames t0,0,0",
                                                       "A.selection t0,0,0", "B.selection t0,0,0"};
            EXPECT_EQ(f.log, expected) << "round " << round;
        }
    }

    TEST(ProfilerViewModel, FrameRangeNotifiesOnlyOnChangeAndClearsTheTimeRange)
    {
        Fixture f;
        // none with stray numbers is stored as {0, 0, 1}; the model already holds that.
        f.model->SetFrameRange(FrameRange{5, 6, 1});
        EXPECT_TRUE(f.log.empty());
        // No time range was set here, so there is nothing to clear and no selection entry follows.
        f.model->SetFrameRange(FrameRange{2, 4, 0});
        EXPECT_EQ(f.log, (std::vector<std::string>{"A.frames t0,0,0", "B.frames t0,0,0"}));
        f.log.clear();
        f.model->SetFrameRange(FrameRange{2, 4, 0});
        EXPECT_TRUE(f.log.empty());

        // A set time range is cleared before the callbacks and reported as a selection change.
        f.model->SetTimeRange(100, 200);
        f.log.clear();
        f.model->SetFrameRange(FrameRange{5, 8, 0});
        EXPECT_EQ(f.log, (std::vector<std::string>{"A.frames t0,0,0", "B.frames t0,0,0", "A.selection t0,0,0",
                                                   "B.selection t0,0,0"}));
        f.log.clear();
        // The stray 9s are dropped and zeros stored. The time range went with the previous change,
        // so only the frames pass runs.
        f.model->SetFrameRange(FrameRange{9, 9, 1});
        FrameRange r = f.model->GetFrameRange();
        EXPECT_EQ(r.first, 0u);
        EXPECT_EQ(r.last, 0u);
        EXPECT_EQ(r.none, 1);
        EXPECT_EQ(f.log, (std::vector<std::string>{"A.frames t0,0,0", "B.frames t0,0,0"}));
    }

    TEST(ProfilerViewModel, ChosenScopeNotifiesOncePerChange)
    {
        Fixture f;
        f.model->ClearChosenScope();
        EXPECT_TRUE(f.log.empty());
        f.model->SetChosenScope(7, 1);
        f.model->SetChosenScope(7, 1);
        EXPECT_EQ(f.log.size(), 2u); // A and B once
        profiler::ChosenScope key = f.model->GetChosenScope();
        EXPECT_TRUE(ProfilerViewModel::IsChosen(key, 7, 1));
        // The id and the gpu flag must both match, so the same id with the other flag is a
        // different scope. In the next line id and flag match, but a key with set 0 matches
        // nothing.
        EXPECT_FALSE(ProfilerViewModel::IsChosen(key, 7, 0));
        EXPECT_FALSE(ProfilerViewModel::IsChosen(profiler::ChosenScope{7, 1, 0}, 7, 1));
        // A key with set 0 and a stray id counts as nothing chosen.
        f.log.clear();
        // Scope 7 was chosen until now, so this empty key is a change and both listeners hear of
        // it.
        f.model->SetChosenScopeKey(profiler::ChosenScope{9, 1, 0});
        key = f.model->GetChosenScope();
        EXPECT_EQ(key.scopeId, 0u);
        EXPECT_EQ(key.gpu, 0);
        EXPECT_EQ(key.set, 0);
        EXPECT_EQ(f.log.size(), 2u);
        f.log.clear();
        // The id 9 has to be dropped before the comparison; compared as it stands it would differ
        // from the stored 0 and notify again.
        f.model->SetChosenScopeKey(profiler::ChosenScope{9, 1, 0});
        EXPECT_TRUE(f.log.empty());
    }

    TEST(ProfilerViewModel, TimeRangeOrdersItsEndsAndEqualEndsClearIt)
    {
        Fixture f;
        f.model->SetFrameRange(FrameRange{1, 2, 0});
        f.model->SetChosenScope(3, 0);
        f.log.clear();
        // Equal ends mean no range, and none is set yet, so nothing changes.
        f.model->SetTimeRange(4, 4);
        EXPECT_TRUE(f.log.empty());
        f.model->SetTimeRange(5, 3);
        profiler::TimeRange t = f.model->GetTimeRange();
        EXPECT_EQ(t.start, 3u);
        EXPECT_EQ(t.end, 5u);
        EXPECT_EQ(t.set, 1);
        EXPECT_EQ(f.log, (std::vector<std::string>{"A.selection t3,5,1", "B.selection t3,5,1"}));
        f.log.clear();
        // The ends were given as 5, 3 before and stored in order, so 3, 5 is the same range and
        // stays silent.
        f.model->SetTimeRange(3, 5);
        EXPECT_TRUE(f.log.empty());
        // The same call as at the start, but now there is a range to clear: it goes back to zeros
        // and both listeners are told.
        f.model->SetTimeRange(4, 4);
        t = f.model->GetTimeRange();
        EXPECT_EQ(t.set, 0);
        EXPECT_EQ(t.start, 0u);
        EXPECT_EQ(f.log, (std::vector<std::string>{"A.selection t0,0,0", "B.selection t0,0,0"}));
        // Frames and scope stay.
        EXPECT_EQ(f.model->GetFrameRange().first, 1u);
        EXPECT_EQ(f.model->GetChosenScope().scopeId, 3u);
    }

    TEST(ProfilerViewModel, RemoveListenerKeepsOrderAndIgnoresStrangers)
    {
        Fixture f;
        Recorder c{"C", &f.log, f.model.Get()};
        f.model->AddListener(&c);
        Recorder stranger{"X", &f.log, f.model.Get()};
        // This recorder was never added, so the three listeners A, B and C must remain.
        f.model->RemoveListener(&stranger);
        EXPECT_EQ(f.model->ListenerCount(), 3u);
        // Taking out the first entry is the case that tests the order: filling the gap with the
        // last listener would call C before B.
        f.model->RemoveListener(&f.a);
        f.model->SetChosenScope(1, 0);
        EXPECT_EQ(f.log, (std::vector<std::string>{"B.selection t0,0,0", "C.selection t0,0,0"}));
    }

    // A listener added during a notification is called in the same pass.
    TEST(ProfilerViewModel, ListenerAddedDuringANotificationIsCalledToo)
    {
        Fixture f;
        // A log of its own, so the entries of A and B in the fixture's log do not mix with those
        // of the late listener.
        std::vector<std::string> log;
        struct Adder final : profiler::ProfilerListener
        {
            ProfilerViewModel* model = nullptr;
            profiler::ProfilerListener* late = nullptr;
            void OnDataChanged() override {}
            void OnFrameRangeChanged() override {}
            void OnSelectionChanged() override
            {
                if (late != nullptr)
                    model->AddListener(late);
                // Cleared after the first use, so later notifications do not add the same listener
                // again.
                late = nullptr;
            }
        } adder;
        Recorder late{"L", &log, f.model.Get()};
        adder.model = f.model.Get();
        adder.late = &late;
        f.model->AddListener(&adder);
        // The pass goes A, B, the adder and then the listener just added. A pass that fixed its
        // length at the start would leave the log empty.
        f.model->SetChosenScope(2, 0);
        EXPECT_EQ(log, (std::vector<std::string>{"L.selection t0,0,0"}));
    }
} // namespace
