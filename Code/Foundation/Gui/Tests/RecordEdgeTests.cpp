// Edge cases of the landed event records and observers: drop-query answers, the toggle and
// keyboard context-menu records, and observer bookkeeping (one run per flush, one dependency per
// observable, unlinking on destruction, running at once without a queue).

#include "Gui/GuiEvent.h"
#include "Gui/NodeRecords.h"
#include "Gui/Observable.h"

#include <gtest/gtest.h>

using namespace gui;

namespace
{
    // Accept and Reject are called directly on a DropQuery here, with no drag in progress. The
    // query points at its DragData, so each DragData is declared before the query that uses it.
    TEST(EventRecords, DropQueryAnswers)
    {
        DragData copyOnly;
        copyOnly.allowedEffects = dropeffect::kAllowCopy;
        struct Case
        {
            u8 allowed;
            u8 proposed;
            u8 chosen;
            u8 effect;
        } cases[] = {
            {dropeffect::kAllowCopy, dropeffect::kCopy, dropeffect::kMove, dropeffect::kCopy}, // not allowed: default
            {dropeffect::kAllowCopy, dropeffect::kMove, 0, dropeffect::kMove}, // 0: the default even when not allowed
            {dropeffect::kAllowAll, dropeffect::kCopy, dropeffect::kLink, dropeffect::kLink},
        };
        // Accept keeps the chosen effect only if the data allows it. Row one chooses move while
        // just copy is allowed, so the proposed copy is stored; row three may use link, so link
        // stays.
        for (const Case& c : cases)
        {
            DragData data;
            data.allowedEffects = c.allowed;
            DropQuery q;
            q.data = &data;
            q.proposedEffect = c.proposed;
            q.Accept(c.chosen);
            EXPECT_TRUE(q.decided);
            EXPECT_EQ(q.effect, c.effect) << int(c.chosen);
        }
        DropQuery refused;
        refused.data = &copyOnly;
        refused.proposedEffect = dropeffect::kCopy;
        refused.Reject("locked");
        EXPECT_EQ(refused.effect, dropeffect::kNone);
        EXPECT_TRUE(refused.refused);
        // A later Accept sets the effect again but does not clear the refusal, so a reader can't
        // tell from the effect alone that the query was rejected.
        refused.Accept(dropeffect::kCopy);
        EXPECT_EQ(refused.effect, dropeffect::kCopy);
        EXPECT_TRUE(refused.refused);
    }

    TEST(EventRecords, ToggleAndKeyboardContextMenu)
    {
        const ToggleEvent closed(false, 2);
        EXPECT_EQ(closed.type, event::kToggle);
        EXPECT_FALSE(closed.open);
        EXPECT_EQ(closed.reason, 2);
        // Button and modifiers are both 0, as for a menu opened from the keyboard, yet clickCount
        // is still 1 because the constructor sets it without being told.
        const PointerEvent menu(event::kContextMenu, Float2{3, 4}, 0, 0);
        EXPECT_EQ(menu.button, 0);
        EXPECT_EQ(menu.modifiers, 0);
        EXPECT_EQ(menu.clickCount, 1);
        const TransitionEvent end(event::kTransitionEnd, "opacity", 0.25f);
        EXPECT_EQ(end.elapsed, 0.25f);
    }

    TEST(Observers, OneRunPerFlushOneDependencyPerObservableAndUnlinking)
    {
        // Locals are destroyed in reverse order, so the queue and the observables are declared
        // before the observer whose callbacks refer to them.
        ObserverQueue queue;
        int runs = 0;
        core::UniquePtr<Observable> a = core::MakeUnique<Observable>(core::DefaultAllocator());
        Observable b;
        Observer observer(core::Function<void()>([&] {
                              ++runs;
                              // The callback runs again after a has been reset, so it must test
                              // the pointer first.
                              if (a)
                              {
                                  // Tracking the same observable twice in one run must add a
                                  // single link, which is why the count below is 2 (a and b) and
                                  // not 3.
                                  a->Track();
                                  a->Track();
                              }
                              b.Track();
                          }),
                          core::Function<ObserverQueue*()>([&] { return &queue; }));
        observer.Run();
        EXPECT_EQ(observer.DependencyCount(), 2u);
        EXPECT_EQ(a->ObserverCount(), 1u);
        a->Notify();
        b.Notify();
        // Both observables notified the same observer, but it waits in the queue once, so the
        // flush takes runs from 1 to 2 and not to 3.
        EXPECT_EQ(queue.PendingCount(), 1u);
        queue.Flush();
        EXPECT_EQ(runs, 2);
        // Destroying an observable removes it from its observers' dependencies. Without that the
        // observer would keep a pointer to a dead object.
        a.Reset();
        EXPECT_EQ(observer.DependencyCount(), 1u);
        b.Notify();
        queue.Flush();
        EXPECT_EQ(runs, 3);

        int direct = 0;
        // With no queue to wait in, a notification runs the callback before Notify returns: direct
        // is 1 after Run and 2 after Notify, with no flush.
        Observer unscheduled(core::Function<void()>([&] {
                                 ++direct;
                                 b.Track();
                             }),
                             core::Function<ObserverQueue*()>([] { return static_cast<ObserverQueue*>(nullptr); }));
        unscheduled.Run();
        b.Notify();
        EXPECT_EQ(direct, 2);
    }
} // namespace
