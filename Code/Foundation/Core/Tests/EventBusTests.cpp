/*
 * Exercises EventBus and Signal through handlers that write short texts or counts into locals
 * captured by reference. Emitting only queues an event and Drain delivers it, so the bus tests
 * emit, drain and then compare what was heard with the expected order or number. The harder cases
 * call back into the bus from a running handler: emitting, subscribing, unsubscribing, clearing or
 * draining again. Two table-driven tests flood the bus through EmitFrom to pin down the limits for
 * one emitter and for all of them together, while Emit stays outside both. Warnings are read back
 * through a sink registered with the shared logger.
 */
#include "Core/Runtime/EventBus.h"

#include "Core/Log.h"
#include "Core/Text/String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using core::EventBus;
    using core::Signal;
    using core::Variant;

    // Collects every record the logger hands out while it is installed.
    struct RecordingSink final : core::LogSink
    {
        struct Record
        {
            core::LogLevel level;
            std::string category;
            std::string message;
        };
        // The logger holds a pointer to this object, so the destructor has to take it back before
        // the storage goes away. As a local in a test, the sink captures just for that scope.
        RecordingSink() { core::Logger::Get().AddSink(this); }
        ~RecordingSink() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // The views do not own their text, so it is copied to outlive the call.
            records.push_back({level, std::string(category.Data(), category.Size()), std::string(message.Data(), message.Size())});
        }
        std::vector<Record> records;
    };

    // Text("a", Variant(10)) gives "a:10", so one log entry shows both who ran and for which
    // event. The payload must hold an int.
    std::string Text(const char* handler, const Variant& payload)
    {
        return std::string(handler) + ":" + std::to_string(payload.Get<int>());
    }

    TEST(EventBusTest, EventsWaitForTheDrainAndGoToTheirChannelInOrder)
    {
        EventBus bus;
        std::vector<std::string> log;
        // Ids count up from 1 in order of subscription, whatever the channel, so channel 1 ends up
        // with ids 1 and 3.
        EXPECT_EQ(bus.Subscribe(1, [&](const Variant& p) { log.push_back(Text("a", p)); }), 1u);
        EXPECT_EQ(bus.Subscribe(2, [&](const Variant& p) { log.push_back(Text("b", p)); }), 2u);
        EXPECT_EQ(bus.Subscribe(1, [&](const Variant& p) { log.push_back(Text("c", p)); }), 3u);
        bus.Emit(1, Variant(10));
        bus.Emit(3, Variant(30)); // nobody listens: dropped silently
        bus.Emit(2, Variant(20));
        // The event for channel 3 is counted too; that nobody listens matters only at delivery.
        EXPECT_EQ(bus.QueuedCount(), 3u);
        EXPECT_TRUE(log.empty());
        bus.Drain();
        // Events go out in emit order, and the subscribers of one event in subscription order: 10
        // reaches a and c before 20 reaches b, although b subscribed before c.
        EXPECT_EQ(log, (std::vector<std::string>{"a:10", "c:10", "b:20"}));
        EXPECT_EQ(bus.QueuedCount(), 0u);

        // Ids keep growing after removals.
        bus.Unsubscribe(1);
        // No subscription has id 99, so this changes nothing.
        bus.Unsubscribe(99);
        EXPECT_EQ(bus.SubscriberCount(), 2u);
        // Id 1 is free again but is not handed out, so a stale id cannot remove a newer
        // subscription.
        EXPECT_EQ(bus.Subscribe(1, [](const Variant&) {}), 4u);
    }

    TEST(EventBusTest, EmittedByAHandlerGoesToTheNextPassAfterTheCurrentBatch)
    {
        EventBus bus;
        std::vector<std::string> log;
        bus.Subscribe(1, [&](const Variant& p) {
            log.push_back(Text("one", p));
            if (p.Get<int>() == 1)
                bus.Emit(2, Variant(3));
        });
        bus.Subscribe(2, [&](const Variant& p) { log.push_back(Text("two", p)); });
        bus.Emit(1, Variant(1));
        bus.Emit(2, Variant(2));
        bus.Drain();
        // The batch taken first holds payloads 1 and 2. Payload 3, queued while it runs, waits for
        // the next pass, but the same Drain call still delivers it.
        EXPECT_EQ(log, (std::vector<std::string>{"one:1", "two:2", "two:3"}));
    }

    TEST(EventBusTest, SubscriptionsMadeAndRemovedDuringADrain)
    {
        EventBus bus;
        std::vector<std::string> log;
        // Captured by reference because the handlers need the ids before Subscribe has returned
        // them; they are read later, during the drain.
        u32 late = 0, victim = 0, self = 0;
        bus.Subscribe(1, [&](const Variant& p) {
            log.push_back(Text("first", p));
            // Only the first event changes the subscriptions; otherwise event 2 would add a second
            // late handler.
            if (p.Get<int>() == 1)
            {
                // Gets the next event of the batch, not this one.
                late = bus.Subscribe(1, [&](const Variant& q) { log.push_back(Text("late", q)); });
                // The new subscription counts at once, although it is not called for this event:
                // first, self, victim and late.
                EXPECT_EQ(bus.SubscriberCount(), 4u);
                // Not reached yet for this event: this delivery is prevented.
                bus.Unsubscribe(victim);
                // Drain inside a handler returns at once.
                bus.Drain();
            }
        });
        self = bus.Subscribe(1, [&](const Variant& p) {
            log.push_back(Text("self", p));
            bus.Unsubscribe(self);
        });
        victim = bus.Subscribe(1, [&](const Variant& p) { log.push_back(Text("victim", p)); });
        bus.Emit(1, Variant(1));
        bus.Emit(1, Variant(2));
        bus.Drain();
        // Event 1 runs first and self, since victim is removed and late is too new. Event 2 runs
        // first and late, since self has removed itself. Had the inner Drain delivered event 2,
        // first:2 would stand before self:1.
        EXPECT_EQ(log, (std::vector<std::string>{"first:1", "self:1", "first:2", "late:2"}));
        EXPECT_EQ(bus.SubscriberCount(), 2u);
        EXPECT_NE(late, 0u);
    }

    TEST(EventBusTest, RunawayEmitStopsAfterEightPassesWithAWarning)
    {
        RecordingSink sink;
        EventBus bus;
        int calls = 0;
        bus.Subscribe(5, [&](const Variant& p) {
            ++calls;
            // Each call queues one more event for the next pass, so without a cap Drain would
            // never return.
            bus.Emit(5, Variant(p.Get<int>() + 1));
        });
        bus.Emit(5, Variant(0));
        bus.Drain();
        // Payloads 0 to 7 take one pass each. Payload 8, emitted in the eighth pass, is dropped,
        // which is why the queue is empty below.
        EXPECT_EQ(calls, 8);
        EXPECT_EQ(bus.QueuedCount(), 0u);
        // ASSERT rather than EXPECT, because the next lines index records[0].
        ASSERT_EQ(sink.records.size(), 1u);
        EXPECT_EQ(sink.records[0].level, core::LogLevel::Warning);
        EXPECT_EQ(sink.records[0].category, "Messaging");
        EXPECT_EQ(sink.records[0].message, "event bus drain hit the 8 pass cap - dropping the rest (runaway emit?)");

        // The bus stays usable.
        bus.Emit(6, Variant(1));
        bus.Drain();
        EXPECT_EQ(sink.records.size(), 1u);
    }

    TEST(EventBusTest, ClearDropsEverythingAndOnlyMarksDuringADrain)
    {
        EventBus bus;
        std::vector<std::string> log;
        bus.Subscribe(1, [&](const Variant& p) {
            log.push_back(Text("a", p));
            // The handler clears the bus that is calling it and keeps running. From here b is
            // skipped even for the current event, while the subscription made on the next line
            // survives.
            bus.Clear();
            bus.Subscribe(1, [&](const Variant& q) { log.push_back(Text("new", q)); });
        });
        bus.Subscribe(1, [&](const Variant& p) { log.push_back(Text("b", p)); });
        bus.Emit(1, Variant(1));
        bus.Emit(1, Variant(2));
        bus.Drain();
        // Clear inside the handler dropped the queued batch of the next pass only; the current
        // batch goes on with the subscription made after the clear.
        EXPECT_EQ(log, (std::vector<std::string>{"a:1", "new:2"}));
        EXPECT_EQ(bus.SubscriberCount(), 1u);
        bus.Emit(1, Variant(3));
        // Outside a drain Clear acts at once: the queued event and the last subscriber both go.
        bus.Clear();
        EXPECT_EQ(bus.QueuedCount(), 0u);
        EXPECT_EQ(bus.SubscriberCount(), 0u);
    }

    TEST(EventBusTest, EachEmitterHoldsItsOwnShareUntilTheDrainAndTheEngineNone)
    {
        // Queued worst first: the flooding emitter (1), an honest one (2), then the engine's own
        // emits; each on its channel, counted at its subscriber. Two drains: the share starts over.
        constexpr usize kCap = EventBus::kMaxEmitterEvents;
        struct Case
        {
            const char* what;
            usize flood;
            // Length of the text in each flood event; with zero the event count is the limit that
            // is reached first.
            usize floodBytes;
            usize honest;
            usize honestBytes;
            // Sent with Emit, which names no emitter. One case uses 5000, more than the 4096 of a
            // single share, and all must arrive.
            usize engine;
            // Flood events accepted and delivered per drain. For the 1 MB events the byte limit
            // decides: 16 times 1,000,000 fits in 16,777,216, a seventeenth does not.
            int floodHeard;
        };
        const Case cases[] = {
            {"ten events each", 10, 1000, 10, 1000, 10, 10},
            {"1,000 1 KB events each", 1000, 1000, 1000, 1000, 1000, 1000},
            {"a flood filled to its count", kCap, 0, 1000, 0, 1000, static_cast<int>(kCap)},
            {"a flood past its count beside 1,000 honest events", kCap + 1000, 0, 1000, 0, 5000, static_cast<int>(kCap)},
            {"a hundred 1 MB flood events beside ten 1 MB honest ones", 100, 1000000, 10, 1000000, 20, 16},
        };
        for (const Case& c : cases)
        {
            EventBus bus;
            int heard[3] = {};
            // The channel is captured by value because the loop variable is gone by the time the
            // handler runs.
            for (u64 channel = 0; channel < 3; ++channel)
                bus.Subscribe(channel, [&heard, channel](const Variant&) { ++heard[channel]; });
            const Variant floodText{core::WideString(std::string(c.floodBytes, 'f').c_str())};
            const Variant honestText{core::WideString(std::string(c.honestBytes, 'h').c_str())};
            RecordingSink sink;
            // heard is not reset between the rounds, hence the factor drain + 1 below. The second
            // round accepts as many events as the first only if Drain gave the share back.
            for (int drain = 0; drain < 2; ++drain)
            {
                usize refused = 0;
                for (usize i = 0; i < c.flood; ++i)
                    refused += bus.EmitFrom(1, 0, floodText) ? 0 : 1;
                for (usize i = 0; i < c.honest; ++i)
                {
                    EXPECT_TRUE(bus.EmitFrom(2, 1, honestText)) << c.what;
                }
                for (usize i = 0; i < c.engine; ++i)
                    bus.Emit(2, honestText);
                // Refused events never enter the queue: of a flood of 5096, 4096 stay and 1000 are
                // refused, which with 1000 honest and 5000 engine events makes 10096.
                EXPECT_EQ(bus.QueuedCount(), static_cast<usize>(c.floodHeard) + c.honest + c.engine) << c.what;
                EXPECT_EQ(refused, c.flood - static_cast<usize>(c.floodHeard)) << c.what;
                bus.Drain();
                EXPECT_EQ(heard[0], c.floodHeard * (drain + 1)) << c.what;
                EXPECT_EQ(heard[1], static_cast<int>(c.honest) * (drain + 1)) << c.what;
                EXPECT_EQ(heard[2], static_cast<int>(c.engine) * (drain + 1)) << c.what;
            }
            // Reaching the limit exactly loses nothing and logs nothing. Past it there is one
            // record per drain, however many events were refused.
            const bool full = c.flood > static_cast<usize>(c.floodHeard);
            ASSERT_EQ(sink.records.size(), full ? 2u : 0u) << c.what << ": one Warning a drain";
            if (full)
            {
                EXPECT_EQ(sink.records[0].message, "event queue share of an emitter is full (4096 events, 16777216 bytes) - dropping its "
                                                   "events until the next drain (emit loop?)");
            }
        }
    }

    TEST(EventBusTest, TheEmittersTotalIsBoundedAndFallsOnTheLargestShares)
    {
        // Flooders emit first (channel 0), then honest emitters (channel 1), then the engine
        // (channel 2). The emitters' total never passes its cap; every emitter under an equal part
        // of it keeps every event; the dropped events are the flooders' own; the engine's all arrive.
        constexpr usize kTotal = EventBus::kMaxEmittedEvents;
        constexpr usize kCap = EventBus::kMaxEmitterEvents;
        struct Case
        {
            const char* what;
            usize flooders;
            usize flood;
            usize floodBytes;
            usize honestEmitters;
            usize honest;
            usize honestBytes;
            // Summed over all honest emitters. In the third case 65536 / 17 gives 3855, so 145 of
            // the 4000 events are refused.
            usize honestHeard;
            // Events held before the drain; 0 means that only the upper bounds are checked, as in
            // the last case, where the bytes run out long before the count.
            usize emitted;
        };
        const Case cases[] = {
            {"16 emitters at their full count fill the total exactly", 0, 0, 0, 16, kCap, 0, kTotal, kTotal},
            {"one event past the total, from a 17th emitter", 16, kCap, 0, 1, 1, 0, 1, kTotal},
            {"a 17th emitter of 4,000 keeps its equal part", 16, kCap, 0, 1, 4000, 0, kTotal / 17, kTotal},
            {"20 full flooders beside 1,000 emitters of 10", 20, kCap + 100, 0, 1000, 10, 0, 10000, kTotal},
            {"5 flooders of 16 1 MB events beside 1,000 emitters of one 1 KB event", 5, 16, 1000000, 1000, 1, 1000, 1000, 0},
        };
        for (const Case& c : cases)
        {
            EventBus bus;
            usize heard[3] = {};
            for (u64 channel = 0; channel < 3; ++channel)
                bus.Subscribe(channel, [&heard, channel](const Variant&) { ++heard[channel]; });
            const Variant floodText{core::WideString(std::string(c.floodBytes, 'f').c_str())};
            const Variant honestText{core::WideString(std::string(c.honestBytes, 'h').c_str())};
            RecordingSink sink;
            // Ids start at 100000 here and at 1 below, so the two groups never share one. The
            // results are not looked at: an accepted event can still be dropped later to make room
            // for a smaller emitter.
            for (usize f = 0; f < c.flooders; ++f)
                for (usize i = 0; i < c.flood; ++i)
                    bus.EmitFrom(100000 + f, 0, floodText);
            usize refused = 0;
            for (usize h = 0; h < c.honestEmitters; ++h)
                for (usize i = 0; i < c.honest; ++i)
                    refused += bus.EmitFrom(1 + h, 1, honestText) ? 0 : 1;
            // These must not count towards the totals read next; with 1,000,000 characters each
            // they would be far past the byte limit.
            for (int i = 0; i < 1000; ++i)
                bus.Emit(2, floodText);
            // Read before Drain, which sets the total back to zero.
            const usize emitted = bus.EmittedCount();
            EXPECT_LE(emitted, kTotal) << c.what;
            EXPECT_LE(bus.EmittedBytes(), EventBus::kMaxEmittedBytes) << c.what;
            if (c.emitted != 0)
            {
                EXPECT_EQ(emitted, c.emitted) << c.what;
            }
            // Refused and heard honest events together make up all that were sent, so none is
            // accepted first and dropped afterwards.
            EXPECT_EQ(refused, c.honestEmitters * c.honest - c.honestHeard) << c.what;
            bus.Drain();
            EXPECT_EQ(heard[1], c.honestHeard) << c.what;
            EXPECT_EQ(heard[0] + heard[1], emitted) << c.what << ": every held event arrives";
            EXPECT_EQ(heard[2], 1000u) << c.what;
            // Counts this message alone, since flooders that go past their own share also log the
            // warning about that share.
            usize totalFull = 0;
            for (const auto& record : sink.records)
                totalFull += record.message == "event queue is full (65536 events, 67108864 bytes over all emitters) - dropping the latest "
                                               "events of the largest emitter";
            EXPECT_EQ(totalFull, c.flooders > 0 ? 1u : 0u) << c.what;
            EXPECT_EQ(bus.EmittedCount(), 0u) << c.what << ": the drain starts the total over";
        }
    }

    TEST(SignalTest, CallsRunOnceInOrderWhenTheOutermostDispatchEnds)
    {
        Signal signal;
        std::vector<std::string> log;
        int ownerA = 0, ownerB = 0;
        {
            Signal::DispatchGuard outer(signal);
            EXPECT_TRUE(signal.IsDispatching());
            {
                Signal::DispatchGuard inner(signal);
                signal.Connect(&ownerA, [&]() { log.push_back("a1"); });
                signal.Connect(&ownerB, [&]() {
                    log.push_back("b1");
                    // Queued by a running call: runs in the same walk.
                    signal.Connect(&ownerA, [&]() { log.push_back("a3"); });
                    signal.Disconnect(&ownerB);
                });
                signal.Connect(&ownerB, [&]() { log.push_back("b2"); });
                signal.Connect(&ownerA, [&]() { log.push_back("a2"); });
            }
            // The inner guard has ended but the outer one keeps the dispatch open, so Compact runs
            // nothing and all four calls stay.
            signal.Compact();
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(signal.Count(), 4u);
        }
        EXPECT_FALSE(signal.IsDispatching());
        signal.Compact();
        // b2 is missing because b1 disconnected their common owner; a3 comes last because it was
        // queued during the walk.
        EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2", "a3"}));
        EXPECT_EQ(signal.Count(), 0u);
        // Calls are used up by running, so a second Compact adds nothing.
        signal.Compact();
        EXPECT_EQ(log.size(), 4u);
    }

    TEST(SignalTest, DisconnectedOwnersNeverRun)
    {
        Signal signal;
        int owner = 0, other = 0, runs = 0;
        signal.Connect(&owner, [&]() { runs += 1; });
        signal.Connect(&other, [&]() { runs += 10; });
        signal.Disconnect(&owner);
        signal.Disconnect(&runs); // no entries: nothing
        EXPECT_EQ(signal.Count(), 1u);
        signal.Compact();
        // The weights 1 and 10 tell the owners apart: 11 would mean that the disconnected one ran
        // too.
        EXPECT_EQ(runs, 10);
    }
} // namespace
