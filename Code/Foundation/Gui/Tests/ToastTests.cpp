// Toasts on the harness: the cards a request builds (classes, labels, actions, announcements),
// the host's queue, merges, timers and dismissals, its script members, and posts from other
// threads that wait for the GUI thread's tick.

#include "GuiHarness.h"

#include "Gui/Gui.h"
#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Toasts.h"

#include "Core/Log.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Each announcement becomes one line that starts with "assertive " or "polite ", so a test can
    // check urgency, wording and number of announcements by comparing strings.
    struct Announcements final : GuiAnnouncer
    {
        bool Announce(core::StringView text, bool assertive) override
        {
            lines.push_back(std::string(assertive ? "assertive " : "polite ") + std::string(text.Data(), text.Size()));
            return true;
        }
        std::vector<std::string> lines;
    };

    // Keeps warnings from any category as "category: message" and drops the other levels, so the
    // size of lines is the number of warnings logged while the sink is registered.
    struct WarningSink final : core::LogSink
    {
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            if (level == core::LogLevel::Warning)
                lines.push_back(std::string(category.Data(), category.Size()) + ": " + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    // The logger is handed the address of the member sink, so the destructor has to take it out
    // again before the member dies. Tests declare the scope after their fixture, so it ends first
    // and fixture teardown is not recorded.
    struct WarningScope
    {
        WarningSink sink;
        WarningScope() { core::Logger::Get().AddSink(&sink); }
        ~WarningScope() { core::Logger::Get().RemoveSink(&sink); }
    };

    // One host in a 400 by 300 harness, with its announcements and dismissals recorded as text.
    // Each fixture makes a new host whose ids start at 1, which is why tests can expect literal
    // entries such as "1 user".
    struct ToastFixture
    {
        ToastFixture() : h(400, 300)
        {
            host = guitest::Make<ToastHost>();
            h.root->AddChild(host.Get());
            // The gui gets a pointer to a member of this fixture. Members die in reverse order, so
            // announcements goes before h; the destructor resets the announcer while both are
            // still alive.
            h.gui->SetAnnouncer(&announcements);
            h.Layout(); // the first layout starts the host's timers
            // The callback captures this, so the fixture has to stay at the address where it was
            // built. An entry such as "2 code" means that toast 2 was dismissed by a call or a
            // timer, "2 user" that a button did it.
            host->SetOnDismissed([this](u64 id, bool byUser) {
                dismissed.push_back(std::to_string(id) + (byUser ? " user" : " code"));
            });
        }
        ~ToastFixture() { h.gui->SetAnnouncer(nullptr); }

        // Returns the toast's id, or 0 when the host refuses the post. A duration of -1 takes the
        // severity's default, 0 keeps the toast until something dismisses it, and a positive value
        // is its time in seconds.
        u64 Post(const char* message, ToastSeverity severity = ToastSeverity::Info, f32 duration = -1.0f, const char* key = "")
        {
            ToastRequest request;
            request.message = core::WideString(message);
            request.severity = severity;
            request.duration = duration;
            request.key = core::WideString(key);
            return host->Post(request);
        }

        GuiHarness h;
        core::Ref<ToastHost> host;
        Announcements announcements;
        std::vector<std::string> dismissed;
    };

    std::string Str(core::StringView s) { return std::string(s.Data(), s.Size()); }

    // Names come out in the order of this list, not in the order the widget holds them, so
    // expected strings have to follow the list too. A class outside the list goes unnoticed here.
    std::string Classes(UIWidget* widget)
    {
        std::string out;
        for (const char* name : {"info", "success", "warning", "error", "bare", "A", "B", "C"})
            if (widget->HasClass(name))
                out += (out.empty() ? "" : " ") + std::string(name);
        return out;
    }

    // The card's children by tag or first class.
    std::string Layout(ToastCard* card)
    {
        std::string out;
        for (u64 i = 0; i < card->GetChildCount(); ++i)
        {
            UIWidget* child = static_cast<UIWidget*>(card->GetChild(i));
            std::string name = Str(child->GetTag());
            // A matching class replaces the tag, and the last match in this list wins. A child
            // with none of the three keeps its tag, which is how "toastmark" gets into the result.
            for (const char* cls : {"body", "count", "close"})
                if (child->HasClass(cls))
                    name = cls;
            out += (i > 0 ? " " : "") + name;
        }
        return out;
    }
} // namespace

TEST(ToastCardTest, ADefaultRequestBuildsMarkBodyAndClose)
{
    ToastFixture f;
    // Even a request with nothing filled in is accepted and gets a message label; the title and
    // count labels are left out, not built blank.
    const u64 id = f.host->Post(ToastRequest());
    ToastCard* card = f.host->FindCard(id);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(Str(card->GetTag()), "toast");
    EXPECT_EQ(Classes(card), "info");
    EXPECT_EQ(Layout(card), "toastmark body close");
    EXPECT_EQ(card->GetTitleLabel(), nullptr);
    ASSERT_NE(card->GetMessageLabel(), nullptr);
    EXPECT_EQ(card->GetMessageLabel()->GetParent()->GetChildCount(), 1u) << "the body holds only the message";
    EXPECT_EQ(card->GetCountLabel(), nullptr);
    EXPECT_EQ(Str(card->GetCloseButton()->GetText()), "\xC3\x97");
    EXPECT_EQ(guitest::Str(card->GetCloseButton()->GetAriaLabel()), "Close");
    EXPECT_EQ(Str(card->GetAnnouncement()), "");
    EXPECT_TRUE(f.announcements.lines.empty()) << "nothing to announce";
    EXPECT_FALSE(card->IsFocusable());
}

// The spoken text is the request's own announcement if it has one, otherwise title and message
// joined by ": " when both are there, or the one that is. Rich markup is stripped first, so "Disk
// [b]full[/b]" is heard as "Disk full". Of the severities tried here, Error alone is assertive.
TEST(ToastCardTest, AnnouncementsJoinTitleAndPlainMessage)
{
    struct Case
    {
        const char* title;
        const char* message;
        bool rich;
        ToastSeverity severity;
        const char* announcement;
        const char* heard;
    } cases[] = {
        {"Saved", "All files written", false, ToastSeverity::Success, "", "polite Saved: All files written"},
        {"Saved", "", false, ToastSeverity::Info, "", "polite Saved"},
        {"", "Level loaded", false, ToastSeverity::Warning, "", "polite Level loaded"},
        {"", "Disk [b]full[/b]", true, ToastSeverity::Error, "", "assertive Disk full"},
        {"T", "M", false, ToastSeverity::Error, "Spoken", "assertive Spoken"},
    };
    for (const Case& c : cases)
    {
        // A new fixture per case keeps the recorder at exactly one line, the one from this case's
        // post.
        ToastFixture f;
        ToastRequest request;
        request.title = core::WideString(c.title);
        request.message = core::WideString(c.message);
        request.rich = c.rich;
        request.severity = c.severity;
        request.announcement = core::WideString(c.announcement);
        const u64 id = f.host->Post(request);
        ASSERT_EQ(f.announcements.lines.size(), 1u) << c.message;
        EXPECT_EQ(f.announcements.lines[0], c.heard);
        // The title label exists exactly when the case has a title, so code that uses
        // GetTitleLabel has to expect null.
        EXPECT_EQ(f.host->FindCard(id)->GetTitleLabel() != nullptr, c.title[0] != 0);
    }
}

// Three actions show two; the second calls back, raises "activate" with index 1 and dismisses.
TEST(ToastCardTest, ActionsCallBackActivateAndDismiss)
{
    ToastFixture f;
    ToastRequest request;
    request.message = core::WideString("Deleted");
    // The first action names a command and the second does not, so the checks below show that a
    // button carries its own action's command and stays without one otherwise.
    request.AddAction(core::WideString("undo"), core::WideString("Undo"), core::WideString("edit.undo"));
    request.AddAction(core::WideString("view"), core::WideString("View"), core::WideString());
    request.AddAction(core::WideString("more"), core::WideString("More"), core::WideString());
    std::vector<std::string> chosen;
    std::vector<i32> activated;
    // The listener sits on the host, not on the card, so one listener hears the actions of its
    // toasts. The index counts the card's buttons from 0.
    f.host->AddEventListener(event::kActivate, [&](GuiEvent& e) { activated.push_back(static_cast<ActivateEvent&>(e).index); });
    const u64 id = f.host->Post(request, [&](const ToastAction& action) { chosen.push_back(guitest::Str(action.id)); });
    ToastCard* card = f.host->FindCard(id);
    ASSERT_EQ(card->GetActionButtonCount(), 2u);
    EXPECT_EQ(Str(card->GetActionButton(0)->GetCommand()), "edit.undo");
    EXPECT_EQ(Str(card->GetActionButton(1)->GetCommand()), "");
    EXPECT_EQ(Str(card->GetActionButton(1)->GetId()), "view");
    EXPECT_EQ(Str(card->GetActionButton(1)->GetText()), "View");
    card->GetActionButton(1)->Activate();
    EXPECT_EQ(chosen, std::vector<std::string>{"view"});
    EXPECT_EQ(activated, std::vector<i32>{1});
    // Pressing an action counts as a dismissal by the user, just like the close button, and the
    // toast stops being shown at once, without a tick.
    EXPECT_EQ(f.dismissed, std::vector<std::string>{"1 user"});
    EXPECT_FALSE(f.host->IsShown(id));
}

// A second post with the same key reconfigures the existing card in place, so the card pointer
// taken after the first post stays good for the later checks.
TEST(ToastCardTest, ReconfiguringSwapsClassesAndCountsRepeats)
{
    ToastFixture f;
    ToastRequest request;
    request.severity = ToastSeverity::Warning;
    // Class names are split at runs of spaces and tabs, and blanks at either end yield no name:
    // this text gives just A and B.
    request.classes = core::WideString("  A \t B ");
    request.key = core::WideString("k");
    const u64 id = f.host->Post(request);
    ToastCard* card = f.host->FindCard(id);
    EXPECT_EQ(Classes(card), "warning A B");
    request.severity = ToastSeverity::Error;
    request.classes = core::WideString("B C");
    f.host->Post(request);
    // The merge removes what the earlier request added before it applies the new one: "warning"
    // and A go, "error" and C come, and B, named by both, is still there.
    EXPECT_EQ(Classes(card), "error B C");
    EXPECT_EQ(Layout(card), "toastmark body count close");
    ASSERT_NE(card->GetCountLabel(), nullptr);
    // The literal is in two pieces because a hex escape takes as many hex digits as follow it;
    // joined, the 2 would become part of the escape.
    EXPECT_EQ(Str(card->GetCountLabel()->GetText()), "\xC3\x97" "2");
}

TEST(ToastCardTest, ContentTooDeepForItsCardIsRefused)
{
    // The host stands at level 2; bare content sits in the card, other content in its body: a
    // chain whose deepest panel would reach the tree's bound there is not posted.
    ToastFixture f;
    // Builds a straight line of panels and returns the top one. The top counts as a level, so the
    // loop starts at 1: chain(3) is the top with two more below it.
    auto chain = [&f](u32 levels) {
        core::Ref<Panel> top = guitest::Make<Panel>();
        f.h.root->AddChild(top.Get()); // a script's node lives in the tree
        Node* at = top.Get();
        for (u32 i = 1; i < levels; ++i)
        {
            core::Ref<Panel> next = guitest::Make<Panel>();
            at->AddChild(next.Get());
            at = next.Get();
        }
        return top;
    };
    for (const bool bare : {false, true})
    {
        ToastRequest request;
        request.bare = bare;
        // Worked through for bare content: the host is at level 2 and the card at 3, so a chain of
        // n panels ends at level 3 + n. With n = kMaxDepth - 4 that is kMaxDepth - 1, the deepest
        // level allowed, and one more panel would reach the bound. The body adds a level for other
        // content, so its limit is one lower.
        const u32 most = Node::kMaxDepth - 1 - 2 - (bare ? 1 : 2);
        // The chain that is one too long goes first: a refusal returns 0 and must not keep the
        // host from accepting the next post.
        EXPECT_EQ(f.host->PostContent(request, VariantFromNode(chain(most + 1).Get())), 0u) << bare;
        EXPECT_NE(f.host->PostContent(request, VariantFromNode(chain(most).Get())), 0u) << bare;
    }
}

TEST(ToastCardTest, BareContentStandsAlone)
{
    ToastFixture f;
    core::Ref<Panel> content = guitest::Make<Panel>();
    content->SetAriaLabel(core::WideString("Achievement unlocked"));
    f.h.root->AddChild(content.Get()); // a script's node lives in the tree
    ToastRequest request;
    request.bare = true;
    request.AddAction(core::WideString("a"), core::WideString("A"), core::WideString());
    // The content already has a parent, the root. Posting moves that same node under the card
    // instead of copying it, as the pointer comparison below shows.
    const u64 id = f.host->PostContent(request, VariantFromNode(content.Get()));
    ToastCard* card = f.host->FindCard(id);
    ASSERT_EQ(card->GetChildCount(), 1u);
    EXPECT_EQ(card->GetChild(0), content.Get());
    EXPECT_EQ(card->GetCloseButton(), nullptr);
    // Bare drops the card's own furniture, the requested action included, so code that handles
    // such a card must expect a null close button and no action buttons.
    EXPECT_EQ(card->GetActionButtonCount(), 0u);
    EXPECT_TRUE(card->HasClass("bare"));
    // With no title, message or announcement in the request, the content's aria label is what gets
    // announced.
    EXPECT_EQ(Str(card->GetAnnouncement()), "Achievement unlocked");
    // Not bare: the content sits in the body, above the actions; a value that is no node is ignored.
    request.bare = false;
    // The same node is posted again, so it leaves the first card and moves into the second one's
    // body. Its grandparent is therefore the second card.
    const u64 second = f.host->PostContent(request, VariantFromNode(content.Get()));
    EXPECT_EQ(Layout(f.host->FindCard(second)), "toastmark body close");
    EXPECT_EQ(content->GetParent()->GetParent(), f.host->FindCard(second));
    // A number does not make the post fail: the toast is still made, without content and with the
    // usual message label.
    const u64 third = f.host->PostContent(request, core::Variant(3.0));
    EXPECT_EQ(f.host->FindCard(third)->GetContent(), nullptr);
    EXPECT_NE(f.host->FindCard(third)->GetMessageLabel(), nullptr);
}

// ---- the host ----

TEST(ToastHostTest, ShowsFourQueuesTheRestAndPromotesAtTheTick)
{
    // Four toasts show by default, so ids 1 to 4 get cards and 5 and 6 wait.
    ToastFixture f;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f.Post("m"), static_cast<u64>(i + 1));
    EXPECT_EQ(f.host->GetShownCount(), 4);
    EXPECT_EQ(f.host->GetWaitingCount(), 2);
    EXPECT_TRUE(f.host->IsWaiting(5));
    EXPECT_TRUE(f.host->Dismiss(2, false));
    EXPECT_EQ(f.host->GetShownCount(), 3) << "a leaving toast frees its place at once";
    // Freeing a place does not fill it. Promotion happens in the tick, so between Dismiss and Step
    // the host shows three while two still wait.
    EXPECT_FALSE(f.host->IsShown(5));
    f.h.Step(0.016);
    EXPECT_TRUE(f.host->IsShown(5));
    EXPECT_EQ(f.host->GetWaitingCount(), 1);
    // Dismiss returns true just for the call that starts the leaving. A repeat or an unknown id
    // returns false and adds nothing to the dismissed list.
    EXPECT_FALSE(f.host->Dismiss(2, false)) << "already leaving";
    EXPECT_FALSE(f.host->Dismiss(77, false));
    EXPECT_EQ(f.dismissed, std::vector<std::string>{"2 code"});
    // The host covers its parent and lets clicks through.
    EXPECT_FALSE(f.host->GetPointerEvents());
    EXPECT_EQ(f.host->GetComputedStyle()->zIndex, 1000);
}

TEST(ToastHostTest, TimersFollowSeverityAndDurationAndPauseOnHover)
{
    // Each row brackets a deadline: the toast must still be there at staysAt and be gone by
    // goneAt. Info lasts 5 seconds, so it is checked at 4.9 and 5.05, which leaves room for the
    // steps of 0.05. Rows without a deadline are watched for 60 seconds.
    struct Case
    {
        ToastSeverity severity;
        f32 duration;
        f64 staysAt;
        f64 goneAt; // 0: never
    } cases[] = {
        {ToastSeverity::Info, -1.0f, 4.9, 5.05},       {ToastSeverity::Success, -1.0f, 4.9, 5.05},
        {ToastSeverity::Warning, -1.0f, 7.9, 8.05},    {ToastSeverity::Error, -1.0f, 60.0, 0.0},
        {ToastSeverity::Info, 2.5f, 2.4, 2.55},        {ToastSeverity::Warning, 0.0f, 60.0, 0.0},
        {static_cast<ToastSeverity>(9), -1.0f, 4.9, 5.05},
    };
    for (const Case& c : cases)
    {
        ToastFixture f;
        const u64 id = f.Post("m", c.severity, c.duration);
        f.h.Advance(c.staysAt, 0.05);
        EXPECT_TRUE(f.host->IsShown(id)) << static_cast<int>(c.severity) << " " << c.duration;
        if (c.goneAt > 0.0)
        {
            f.h.Advance(c.goneAt - c.staysAt, 0.05);
            EXPECT_FALSE(f.host->IsShown(id)) << static_cast<int>(c.severity) << " " << c.duration;
            // Running out of time is reported as a dismissal by code, not by the user.
            EXPECT_EQ(f.dismissed, std::vector<std::string>{"1 code"});
        }
    }

    // Hovering any toast stops every countdown until the pointer leaves.
    ToastFixture f;
    if (!f.h.LoadFont())
        GTEST_SKIP() << "no test font: cards have no size to hover";
    const u64 first = f.Post("first");
    const u64 second = f.Post("second");
    // Uses up one of the 5 seconds first, so the pause is tested on countdowns that are already
    // running.
    f.h.Advance(1.0, 0.05);
    ToastCard* card = f.host->FindCard(first);
    f.h.Move(GuiHarness::Centre(card));
    f.h.Step(0.01);
    ASSERT_TRUE(card->IsHovered());
    // Read from the card that is not hovered, to show that the pause covers the whole host. The
    // later comparison is exact because a paused tick must subtract nothing.
    const f32 left = f.host->FindCard(second)->GetRemaining();
    // Ten seconds is more than twice what either toast has left, so both would be gone if the
    // pause failed.
    f.h.Advance(10.0, 0.05);
    EXPECT_TRUE(f.host->IsShown(first));
    ASSERT_TRUE(f.host->IsShown(second)) << "hovering any toast pauses every countdown";
    EXPECT_EQ(f.host->FindCard(second)->GetRemaining(), left);
    f.h.Move({1, 1});
    // About 4 seconds remain of each countdown, so 4.5 is enough if they resume where they
    // stopped, but too little if they restarted at 5.
    f.h.Advance(4.5, 0.05);
    EXPECT_FALSE(f.host->IsShown(first));
    EXPECT_FALSE(f.host->IsShown(second));
}

// Reading and writing treat an unknown severity differently: a read falls back to Info, while a
// write is ignored and must not reach Info's entry.
TEST(ToastHostTest, SeveritiesOutsideTheTableReadInfo)
{
    ToastFixture f;
    const ToastSeverity odd = static_cast<ToastSeverity>(200);
    EXPECT_EQ(f.host->GetDefaultDuration(odd), 5.0f);
    f.host->SetDefaultDuration(odd, 99.0f);
    const f32 defaults[] = {5.0f, 5.0f, 8.0f, 0.0f};
    // Checks the whole table, since a stray write of 99 could have landed in any of the four
    // entries.
    for (u8 s = 0; s < 4; ++s)
        EXPECT_EQ(f.host->GetDefaultDuration(static_cast<ToastSeverity>(s)), defaults[s]);
    // A negative default is stored as 0, which means no timer.
    f.host->SetDefaultDuration(ToastSeverity::Info, -2.0f);
    EXPECT_EQ(f.host->GetDefaultDuration(ToastSeverity::Info), 0.0f);
    ToastRequest request;
    request.severity = odd;
    // The request leaves its duration to the default, which is now 0, and a resolved duration of
    // -1 is how "no timer" is reported.
    EXPECT_EQ(f.host->ResolveDuration(request), -1.0f) << "reads Info's default, now none";
    EXPECT_EQ(Str(ToastSeverityClass(odd)), "info");
}

// The first toast with a key keeps its card and id, and later posts with that key raise its count
// and replace its request. The ids returned for merged posts name no toast, so dismissing by them
// fails.
TEST(ToastHostTest, KeysMergeIntoShownAndWaitingToasts)
{
    ToastFixture f;
    const u64 first = f.Post("one", ToastSeverity::Info, 3.0f, "save");
    // Leaves one of the 3 seconds, so a remaining time of exactly 3 after the merges can come only
    // from a restart.
    f.h.Advance(2.0, 0.05);
    const u64 second = f.Post("two", ToastSeverity::Info, 3.0f, "save");
    const u64 third = f.Post("three", ToastSeverity::Info, 3.0f, "save");
    EXPECT_EQ(f.host->GetShownCount(), 1);
    ToastCard* card = f.host->FindCard(first);
    EXPECT_EQ(card->GetCount(), 3u);
    EXPECT_EQ(Str(card->GetCountLabel()->GetText()), "\xC3\x97" "3");
    EXPECT_EQ(card->GetRemaining(), 3.0f) << "the timer restarts at the last post";
    EXPECT_EQ(card->GetId(), first);
    EXPECT_FALSE(f.host->Dismiss(second, false));
    EXPECT_FALSE(f.host->Dismiss(third, false));
    EXPECT_EQ(f.announcements.lines.size(), 3u) << "every merge is announced";

    // While waiting: one entry holding the second request, shown with its count.
    ToastFixture g;
    // With a single place, the blocker takes id 1 and the keyed toast has to wait.
    g.host->SetMaxShown(1);
    g.Post("blocker");
    const u64 waiting = g.Post("a", ToastSeverity::Info, -1.0f, "k");
    g.Post("b", ToastSeverity::Info, -1.0f, "k");
    EXPECT_EQ(g.host->GetWaitingCount(), 1);
    g.host->Dismiss(1, false);
    g.h.Step(0.01);
    // The promoted card is found by the id of the first waiting post, although it shows the text
    // of the second.
    ToastCard* promoted = g.host->FindCard(waiting);
    ASSERT_NE(promoted, nullptr);
    EXPECT_EQ(promoted->GetCount(), 2u);
    EXPECT_EQ(Str(promoted->GetMessageLabel()->GetText()), "b");
}

// The waiting queue is capped: posts past it are refused with one warning until a toast leaves
// the queue; keyed posts still merge into the toasts that wait, whichever of them holds the key.
TEST(ToastHostTest, TheWaitingQueueIsCappedAndKeysStillMerge)
{
    ToastFixture f;
    WarningScope warnings;
    f.host->SetMaxShown(1);
    f.Post("blocker");
    std::vector<u64> ids;
    // Each toast gets its own number as key, so none of them merge and ids[i] is the toast with
    // key i. Later steps pick toasts by that pairing.
    for (u64 i = 0; i < ToastHost::kMaxWaitingToasts; ++i)
        ids.push_back(f.Post("queued", ToastSeverity::Info, -1.0f, std::to_string(i).c_str()));
    EXPECT_EQ(static_cast<u64>(f.host->GetWaitingCount()), ToastHost::kMaxWaitingToasts);
    // These keys are new, so the posts need places of their own and return 0. A thousand refusals
    // make one warning, so a busy poster cannot flood the log.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(f.Post("over", ToastSeverity::Info, -1.0f, ("new" + std::to_string(i)).c_str()), 0u);
    EXPECT_EQ(static_cast<u64>(f.host->GetWaitingCount()), ToastHost::kMaxWaitingToasts);
    EXPECT_EQ(warnings.sink.lines.size(), 1u) << "one warning for the full queue";

    // A post with a waiting key merges even while the queue is full.
    EXPECT_NE(f.Post("again", ToastSeverity::Info, -1.0f, "100"), 0u);
    EXPECT_EQ(static_cast<u64>(f.host->GetWaitingCount()), ToastHost::kMaxWaitingToasts);
    // A dismissed waiting toast frees its key and a place.
    EXPECT_TRUE(f.host->Dismiss(ids[100], false));
    // The key was released along with the place, so this post makes a new waiting entry instead of
    // merging into the one that left. That fills the queue again, and the next refusal gives a
    // second warning.
    EXPECT_NE(f.Post("fresh", ToastSeverity::Info, -1.0f, "100"), 0u);
    EXPECT_EQ(f.Post("full again", ToastSeverity::Info, -1.0f, "other"), 0u);
    EXPECT_EQ(warnings.sink.lines.size(), 2u) << "the queue had room in between";

    // Promotion keeps the key table right: the first waiting toast shows, its key merges into
    // the shown card.
    f.host->Dismiss(1, false);
    f.h.Step(0.01);
    ASSERT_NE(f.host->FindCard(ids[0]), nullptr);
    f.Post("merge", ToastSeverity::Info, -1.0f, "0");
    EXPECT_EQ(f.host->FindCard(ids[0])->GetCount(), 2u);
    // One place stays free: the promotion took a toast out, and the merge into the shown card used
    // none.
    EXPECT_EQ(static_cast<u64>(f.host->GetWaitingCount()), ToastHost::kMaxWaitingToasts - 1);
    f.Post("merge", ToastSeverity::Info, -1.0f, "100");
    // Clears a queue that has been through merges, a removal from the middle and a promotion.
    f.host->DismissAll();
    EXPECT_EQ(f.host->GetWaitingCount(), 0);
}

TEST(ToastHostTest, DismissAllGoesWaitingFirstThenNewestShown)
{
    ToastFixture f;
    f.host->SetMaxShown(3);
    for (int i = 0; i < 5; ++i)
        f.Post("m");
    f.host->DismissAll();
    // Waiting toasts leave in the order they were posted, 4 then 5, and the shown ones in reverse,
    // 3 to 1. Each is reported once, and none of the waiting ones takes a freed place on the way
    // out.
    EXPECT_EQ(f.dismissed, (std::vector<std::string>{"4 code", "5 code", "3 code", "2 code", "1 code"}));
    EXPECT_EQ(f.host->GetShownCount(), 0);
    EXPECT_EQ(f.host->GetWaitingCount(), 0);
}

TEST(ToastHostTest, TheCloseButtonIsTheUser)
{
    ToastFixture f;
    const u64 id = f.Post("m");
    f.host->FindCard(id)->GetCloseButton()->Activate();
    EXPECT_EQ(f.dismissed, std::vector<std::string>{"1 user"});
}

TEST(ToastHostTest, ScriptMembers)
{
    ToastFixture f;
    // Sets a property by name through reflection, as a script would, and returns the error code,
    // so the checks below cover conversion and access as well as the setter.
    auto set = [&](const char* name, const core::Variant& value) {
        return FindProperty(f.host->GetType(), name)->Set(core::ObjectRef(f.host.Get(), ValueTypeInfo()), value);
    };
    // Values below 1 are accepted and raised to 1, so the result is Ok, not an error, and the host
    // can always show a toast.
    for (const i32 n : {0, -3})
    {
        EXPECT_EQ(set("maxShown", core::Variant(n)), core::ErrorCode::Ok);
        EXPECT_EQ(f.host->GetMaxShown(), 1) << n;
    }
    // Text is not converted to a number, even when it reads as one. The two counts below are
    // read-only, which gives a different error code.
    EXPECT_EQ(set("maxShown", core::Variant(core::WideString("2"))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(set("shownCount", core::Variant(1)), core::ErrorCode::NotSupported);
    EXPECT_EQ(set("waitingCount", core::Variant(1)), core::ErrorCode::NotSupported);

    const core::TypeInfo* type = core::TypeInfoOf<ToastHost>();
    // Finds a method by name in the type's table and invokes it on the host. An unknown name fails
    // the test and returns NotFound, so the HasValue checks that follow stop the test before the
    // value is used.
    auto call = [&](const char* name, std::vector<core::Variant> args) {
        for (u32 i = 0; i < type->methodCount; ++i)
            if (std::strcmp(type->methods[i].name, name) == 0)
                return type->methods[i].Invoke(core::ObjectRef(f.host.Get(), type),
                                               core::Span<core::Variant>(args.data(), args.size()));
        ADD_FAILURE() << name;
        return core::Result<core::Variant>(core::ErrorCode::NotFound);
    };
    ToastRequest request;
    request.message = core::WideString("from a script");
    core::Result<core::Variant> posted = call("post", {core::Variant(request)});
    ASSERT_TRUE(posted.HasValue());
    ASSERT_NE(posted.Value().TryGet<u64>(), nullptr);
    const u64 id = *posted.Value().TryGet<u64>();
    EXPECT_TRUE(f.host->IsShown(id));
    core::Result<core::Variant> dismissed = call("dismiss", {core::Variant(id)});
    ASSERT_TRUE(dismissed.HasValue());
    EXPECT_EQ(*dismissed.Value().TryGet<bool>(), true);
    EXPECT_EQ(f.dismissed, std::vector<std::string>{"1 code"});

    // nearest: the first host in document order from the root.
    core::Ref<Panel> panel = guitest::Make<Panel>();
    core::Ref<Panel> deep = guitest::Make<Panel>();
    core::Ref<ToastHost> later = guitest::Make<ToastHost>();
    // Index 0 puts the panel before the host. Document order is then panel, deep, host, later, and
    // the host is the first of its type.
    f.h.root->InsertChild(panel.Get(), 0);
    panel->AddChild(deep.Get());
    f.h.root->AddChild(later.Get());
    EXPECT_EQ(ToastHost::Nearest(deep.Get()), f.host.Get());
    core::Ref<ToastHost> nested = guitest::Make<ToastHost>();
    deep->AddChild(nested.Get());
    // The search starts at the root, not at the node passed in: later is a host itself, yet the
    // answer is nested, which now comes first in document order.
    EXPECT_EQ(ToastHost::Nearest(later.Get()), nested.Get());
    core::Result<core::Variant> nearest = call("nearest", {VariantFromNode(deep.Get())});
    ASSERT_TRUE(nearest.HasValue());
    EXPECT_EQ(NodeFromVariant(nearest.Value()), nested.Get());
    EXPECT_EQ(ToastHost::Nearest(nullptr), nullptr);
    // This panel was never added to the tree, so there is no host to find, and the answer is null
    // as it is for a null node.
    core::Ref<Panel> alone = guitest::Make<Panel>();
    EXPECT_EQ(ToastHost::Nearest(alone.Get()), nullptr);
}

// Cross-thread posts wait for the tick; one with content, or one past the queue's bound, is
// refused with a warning and takes no id.
TEST(ToastHostTest, PostsFromOtherThreadsWaitForTheTick)
{
    ToastFixture f;
    WarningScope warnings;
    std::vector<std::string>& lines = warnings.sink.lines;
    ToastRequest request;
    request.message = core::WideString("loaded");
    // The id is handed out at once so that the caller can keep it, but no card exists until the
    // next tick.
    const u64 id = f.host->PostFromAnyThread(request, core::Function<core::Ref<UIWidget>()>());
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(f.host->GetShownCardCount(), 0u);
    ToastRequest withContent = request;
    withContent.content = guitest::Make<Panel>();
    EXPECT_EQ(f.host->PostFromAnyThread(withContent, core::Function<core::Ref<UIWidget>()>()), 0u);
    EXPECT_EQ(lines.size(), 1u);
    // The factory builds the content on the GUI thread.
    const u64 built = f.host->PostFromAnyThread(request, core::Function<core::Ref<UIWidget>()>([] {
        core::Ref<UIWidget> content = guitest::Make<Panel>();
        content->SetAriaLabel(core::WideString("built"));
        return content;
    }));
    f.h.Step(0.01);
    EXPECT_TRUE(f.host->IsShown(id));
    ASSERT_NE(f.host->FindCard(built), nullptr);
    EXPECT_NE(f.host->FindCard(built)->GetContent(), nullptr);
    EXPECT_EQ(Str(f.host->FindCard(built)->GetAnnouncement()), "built");

    // The tick above emptied the pending queue, so exactly kMaxPendingPosts fit, and the next one
    // is refused with the second warning.
    for (u64 i = 0; i < ToastHost::kMaxPendingPosts; ++i)
        ASSERT_NE(f.host->PostFromAnyThread(request, core::Function<core::Ref<UIWidget>()>()), 0u);
    EXPECT_EQ(f.host->PostFromAnyThread(request, core::Function<core::Ref<UIWidget>()>()), 0u);
    EXPECT_EQ(lines.size(), 2u);
    f.h.Step(0.01);
    // The two toasts shown earlier plus the 1024 pending ones: a single tick takes in the whole
    // queue and loses none. Four show and the other 1022 wait.
    EXPECT_EQ(f.host->GetShownCount() + f.host->GetWaitingCount(), 2 + 1024);
    EXPECT_EQ(f.host->GetShownCount(), 4);
}

TEST(ToastPostStress, ThreadsPostWhileTheGuiThreadTicks)
{
    ToastFixture f;
    // 8 times 100 makes 800 posts, under the 1024 that may be pending, so none is refused even if
    // no tick runs before the threads end.
    constexpr int kThreads = 8, kPosts = 100;
    // Made on the GUI thread; the threads pass it by reference only, so its node is never
    // counted off the GUI thread.
    ToastRequest carrying;
    carrying.content = guitest::Make<Panel>();
    std::atomic<bool> go{false};
    // Both vectors get their full size before a thread starts, and each thread writes just to its
    // own slot, so they need no lock.
    std::vector<std::vector<u64>> ids(kThreads);
    std::vector<int> refused(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Holds the threads until all have been created, so that their posts overlap with each
            // other and with the ticks.
            while (!go.load())
                std::this_thread::yield();
            ToastRequest request;
            request.message = core::WideString("work");
            for (int i = 0; i < kPosts; ++i)
            {
                ids[t].push_back(f.host->PostFromAnyThread(request, core::Function<core::Ref<UIWidget>()>()));
                // True for i = 0, 10 and so on up to 90, so each thread tries ten posts with
                // content, and each must return 0.
                if (i % 10 == 0 && f.host->PostFromAnyThread(carrying, core::Function<core::Ref<UIWidget>()>()) == 0)
                    ++refused[t];
            }
        });
    go = true;
    // Fifty steps of a millisecond stay far below the 5 second default, so no toast runs out and
    // the final sum can be exact.
    for (int frame = 0; frame < 50; ++frame)
    {
        f.h.Step(0.001);
        // The count is read twice with no step between, while other threads go on posting. A post
        // that built its card directly would change the second reading.
        const u64 cards = f.host->GetShownCardCount();
        std::this_thread::yield();
        EXPECT_EQ(f.host->GetShownCardCount(), cards) << "cards appear only at a tick";
    }
    // The join has to come before the last step: after it all posts are in the queue, and ids and
    // refused can be read without a race.
    for (std::thread& thread : threads)
        thread.join();
    // Takes in what the threads posted after the last frame of the loop.
    f.h.Step(0.001);
    std::set<u64> unique;
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(refused[t], kPosts / 10);
        for (const u64 id : ids[t])
        {
            EXPECT_NE(id, 0u);
            unique.insert(id);
        }
    }
    // The set drops duplicates, so an id given to two posts would leave it with fewer than 800
    // entries.
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPosts)) << "ids are never handed out twice";
    EXPECT_EQ(f.host->GetShownCount() + f.host->GetWaitingCount(), kThreads * kPosts);
}
