// Windows and message boxes on the harness: opening inside a parent and as a modal popup, the
// title bar and grip drags (with the reachable-title clamp), closing by button, "escape" and
// code, refused modals, and the message box's buttons, focus, answers and return to its place.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Widgets/Containers.h"
#include "Gui/Widgets/TextWidgets.h"
#include "Gui/Widgets/Windows.h"
#include "I18n/Localization.h"
#include "I18n/StringTable.h"

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Drives windows and message boxes through a simulated 640 by 480 GUI: each test builds
    // widgets, sends mouse and key input, runs frames and then checks geometry, focus, events and
    // tree position. Window tests share a fixture whose close counter adds up over the windows of
    // one test, while message box tests build their own harness, often a fresh one per table row.
    // Frames have to run between a change and the checks that follow layout or closing, because
    // screen points are read from the widgets themselves. Message boxes differ from plain windows
    // in one main way: once answered, they go back hidden to the parent they came from.
    constexpr u32 kEscape = 2;

    class WindowTest : public ::testing::Test
    {
    protected:
        // Returns a window that is neither open nor in a tree, so each test picks the parent and
        // the way to open it. The listener captures the fixture, and every window made here adds
        // to the same counter.
        core::Ref<Window> MakeWindow(f32 w, f32 h)
        {
            core::Ref<Window> window = guitest::Make<Window>();
            window->SetWindowSize({w, h});
            window->AddEventListener(event::kClose, [this](GuiEvent&) { ++closes; });
            return window;
        }
        void Frame() { h.Step(0.016); }

        // The root size behind the expected positions: a 200 by 100 window opens centred at (640 -
        // 200) / 2 = 220 and (480 - 100) / 2 = 190.
        GuiHarness h{640, 480};
        // Running total of "close" events for all windows from MakeWindow, so later checks in a
        // test expect 2 or 3 rather than 1.
        int closes = 0;
    };
} // namespace

TEST_F(WindowTest, OpenNeedsAParentAndOpenModalATreeThatIsNotItself)
{
    core::Ref<Window> w = MakeWindow(200, 100);
    EXPECT_FALSE(w->Open());
    EXPECT_FALSE(w->OpenModal()) << "a window alone is the root of its tree";
    core::Ref<Panel> inner = guitest::Make<Panel>();
    w->GetContent()->AddChild(inner.Get());
    // inner already sits in the window's content, so opening the window inside it would make the
    // tree a loop; the request has to leave the window closed.
    w->Show(inner.Get(), false);
    EXPECT_FALSE(w->IsOpen()) << "not inside its own descendant";

    h.root->AddChild(w.Get());
    EXPECT_TRUE(w->Open());
    EXPECT_TRUE(w->IsOpen());
    EXPECT_FALSE(w->IsModal());
    EXPECT_EQ(w->GetPosition().x, 220.0f);
    EXPECT_EQ(w->GetPosition().y, 190.0f);
    // Closing a non-modal window takes it out of its parent; it cannot open again.
    w->Close();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(w->GetParent(), nullptr);
    // Closing took away the parent, so this fails for the same reason as the first Open above. The
    // local reference keeps the window alive to ask.
    EXPECT_FALSE(w->Open());
    w->Close();
    EXPECT_EQ(closes, 1) << "neither open nor in a tree: nothing";

    // Never opened but in a tree: close removes it and raises "close".
    core::Ref<Window> idle = MakeWindow(200, 100);
    h.root->AddChild(idle.Get());
    idle->Close();
    EXPECT_EQ(idle->GetParent(), nullptr);
    EXPECT_EQ(closes, 2);
}

TEST_F(WindowTest, DragsMoveOnlyAfterARealMoveAndTheGripKeepsTheMinimum)
{
    core::Ref<Window> w = MakeWindow(200, 100);
    h.root->AddChild(w.Get());
    ASSERT_TRUE(w->Open());
    Frame();
    int moved = 0;
    w->SetOnMoved([&] { ++moved; });
    // Screen points come from the laid-out widget, so a frame has to run first. The point lies on
    // the label rather than the bare bar, which shows that the text does not swallow the drag.
    const Float2 title = w->GetTitleLabel()->LocalToScreen({10, 10});
    h.Move(title);
    h.Press(title);
    h.Release(title);
    EXPECT_EQ(moved, 0) << "a press without a move";
    h.Press(title);
    // One pixel with the button held is enough to count as a move: x goes from 220 to 221 and the
    // callback runs once, on top of none for the plain press.
    h.Move({title.x + 1, title.y});
    h.Release({title.x + 1, title.y});
    EXPECT_EQ(moved, 1) << "pressing the title text drags the window";
    EXPECT_EQ(w->GetPosition().x, 221.0f);

    // The grip, dragged far past the opposite corner.
    Frame();
    // Read again after a frame because the window has moved since the first layout.
    const Float2 grip = GuiHarness::Centre(w->GetGrip());
    h.Move(grip);
    h.Press(grip);
    // 500 px up and left would make a 200 by 100 window negative in both directions, so the size
    // stops at the minimum of 120 by 60. A finished resize also runs the moved callback, which
    // takes the count to 2.
    h.Move({grip.x - 500, grip.y - 500});
    h.Release({grip.x - 500, grip.y - 500});
    EXPECT_EQ(w->GetSize().x, 120.0f);
    EXPECT_EQ(w->GetSize().y, 60.0f);
    EXPECT_EQ(moved, 2);

    // The close button neither drags nor raises the window.
    core::Ref<Window> other = MakeWindow(100, 80);
    h.root->AddChild(other.Get());
    ASSERT_TRUE(other->Open());
    Frame();
    const i64 before = h.root->IndexOfChild(w.Get());
    const Float2 cross = GuiHarness::Centre(w->GetCloseButton());
    h.Move(cross);
    h.Press(cross);
    h.Move({cross.x + 30, cross.y + 30});
    EXPECT_EQ(h.root->IndexOfChild(w.Get()), before);
    // Checked while the button is still held, since a release would end a drag and hide the
    // difference.
    EXPECT_FALSE(w->GetTitleBar()->IsDragging());
    h.Release({cross.x + 30, cross.y + 30});
}

TEST_F(WindowTest, ADragKeepsTwentyFourPixelsOfTheTitleBarInsideButCodeDoesNot)
{
    core::Ref<Window> w = MakeWindow(200, 100);
    h.root->AddChild(w.Get());
    ASSERT_TRUE(w->Open());
    Frame();
    const Float2 title = w->GetTitleLabel()->LocalToScreen({10, 10});
    h.Move(title);
    h.Press(title);
    h.Move({title.x + 2000, title.y + 2000});
    h.Release({title.x + 2000, title.y + 2000});
    // The left 24 px of the bar stay inside the root: x stops at 616 and y at 456, however far the
    // pointer goes.
    EXPECT_EQ(w->GetPosition().x, 640.0f - 24.0f);
    EXPECT_EQ(w->GetPosition().y, 480.0f - 24.0f);
    Frame();
    // The window now hangs over the bottom right corner, so the next press needs a point close to
    // the bar's own corner to land inside the root.
    const Float2 again = w->GetTitleBar()->LocalToScreen({4, 4});
    h.Move(again);
    h.Press(again);
    h.Move({again.x - 5000, again.y - 5000});
    h.Release({again.x - 5000, again.y - 5000});
    // On the left it is the right end that stays: -176 + 200 leaves 24 px showing.
    EXPECT_EQ(w->GetPosition().x, 24.0f - 200.0f);
    // The limit at the top follows the title bar, not the whole window. Keeping 24 px of the 100
    // px height would allow -76, with the bar out of reach.
    EXPECT_EQ(w->GetPosition().y, -4.0f);
    // Starts from the clamped -176, so an unclamped move by -1000 gives exactly -1176.
    w->MoveBy({-1000, -1000});
    EXPECT_EQ(w->GetPosition().x, -1176.0f) << "code moves without a clamp";
}

TEST_F(WindowTest, RightToLeftPutsTheGripLeftAndKeepsTheRightEdge)
{
    // Set on the root, not on the window, so the window has to take its direction from the tree.
    h.root->SetDirectionText(core::WideString("rtl"));
    core::Ref<Window> w = MakeWindow(200, 100);
    h.root->AddChild(w.Get());
    ASSERT_TRUE(w->Open());
    Frame();
    EXPECT_EQ(w->GetGrip()->GetPosition().x, 0.0f);
    // Taken before the drag, because the drag changes both the position and the width.
    const f32 right = w->GetPosition().x + w->GetSize().x;
    const Float2 grip = GuiHarness::Centre(w->GetGrip());
    h.Move(grip);
    h.Press(grip);
    // With the grip on the left, moving 40 px left widens the window from 200 to 240, and x has to
    // fall by the same 40 for the right edge to stay put.
    h.Move({grip.x - 40, grip.y});
    h.Release({grip.x - 40, grip.y});
    EXPECT_EQ(w->GetSize().x, 240.0f);
    EXPECT_EQ(w->GetPosition().x + w->GetSize().x, right);
}

TEST_F(WindowTest, ModalWindowsCloseByEscapeUnlessNotClosableAndARefusalRaisesClose)
{
    core::Ref<Window> w = MakeWindow(200, 100);
    // A parent other than the root, so the check after closing can tell "removed" from "put back".
    // A message box in the same situation returns to its holder.
    core::Ref<Panel> holder = guitest::Make<Panel>();
    h.root->AddChild(holder.Get());
    holder->AddChild(w.Get());
    ASSERT_TRUE(w->OpenModal());
    EXPECT_TRUE(w->IsModal());
    EXPECT_TRUE(h.Context()->IsPopupOpen(w.Get()));
    Frame();
    h.Key(kEscape);
    EXPECT_FALSE(w->IsOpen());
    EXPECT_EQ(closes, 1);
    Frame();
    EXPECT_EQ(w->GetParent(), nullptr) << "a closed modal goes nowhere";

    // Not closable: no "back" handler, but close() still works.
    core::Ref<Window> sticky = MakeWindow(200, 100);
    h.root->AddChild(sticky.Get());
    sticky->SetClosable(false);
    ASSERT_TRUE(sticky->OpenModal());
    Frame();
    h.Key(kEscape);
    EXPECT_TRUE(sticky->IsOpen());
    // Not being closable stops the user's way out, not the program's: the call closes the window
    // and raises "close" as usual.
    sticky->Close();
    EXPECT_FALSE(sticky->IsOpen());
    EXPECT_EQ(closes, 2);

    // The host refuses modals: "close" and still closed (and a hidden one stays hidden).
    h.Context()->SetModalAdmission([](Node*) { return false; });
    core::Ref<Window> refused = MakeWindow(200, 100);
    h.root->AddChild(refused.Get());
    // Hidden before the attempt, so the check below shows that a refusal does not leave the window
    // displayed.
    refused->SetDisplayed(false);
    // True here does not mean that the window is open: a refused request also returns true and
    // raises "close". Callers who need to know must ask IsOpen.
    EXPECT_TRUE(refused->OpenModal());
    EXPECT_FALSE(refused->IsOpen());
    EXPECT_FALSE(refused->IsDisplayed());
    EXPECT_EQ(closes, 3);
}

// A window kept hidden until needed (a message box from markup) shows when it opens modally, is
// hit where it shows, and its buttons answer; the tree under it takes clicks again afterwards.
TEST(MessageBoxTest, AHiddenBoxOpenedModallyShowsAndAnswers)
{
    GuiHarness h(640, 480);
    core::Ref<Button> behind = guitest::Make<Button>();
    guitest::Place(behind.Get(), 10, 10, 80, 24);
    h.root->AddChild(behind.Get());
    i32 clicks = 0;
    behind->SetOnClick([&] { ++clicks; });
    core::Ref<MessageBox> box = guitest::Make<MessageBox>();
    h.root->AddChild(box.Get());
    // Setting the buttons through markup is also what hides the box until it is opened.
    ASSERT_TRUE(box->ApplyMarkupAttribute("buttons", "yes-no"));
    h.Layout();
    ASSERT_FALSE(box->IsDisplayed()) << "a box with buttons stays hidden until shown";
    ASSERT_TRUE(box->OpenModal());
    h.Step(1.0);
    h.Layout();
    EXPECT_TRUE(box->IsOpen());
    EXPECT_TRUE(box->IsDisplayed());
    // Looked up by id because the row order is not the order in the preset's name: "yes-no" gives
    // No first, then Yes.
    Button* yes = nullptr;
    for (u64 i = 0; i < box->GetButtonCount(); ++i)
        if (box->GetButtonId(i) == core::StringView("yes"))
            yes = box->GetButton(i);
    ASSERT_NE(yes, nullptr);
    h.Move(GuiHarness::Centre(yes));
    // The hover target may be a child inside the button, such as its text, so any node within the
    // button counts.
    EXPECT_TRUE(yes->IsInclusiveAncestorOf(h.Context()->GetHoverTarget())) << "the box is hit where it shows";
    // The same point is clicked again after the answer. Zero clicks now and one then shows that
    // the backdrop did the blocking, not a bad position.
    h.Click(GuiHarness::Centre(behind.Get()));
    EXPECT_EQ(clicks, 0) << "the backdrop blocks the tree while the box is open";
    h.Click(GuiHarness::Centre(yes));
    EXPECT_FALSE(box->IsOpen());
    EXPECT_EQ(guitest::Str(core::WideString(box->GetResult())), "yes");
    h.Step(1.0);
    h.Layout();
    h.Click(GuiHarness::Centre(behind.Get()));
    EXPECT_EQ(clicks, 1) << "nothing is left blocking the tree";
}

// ---- message boxes ----

// A window fitted to its content keeps its vertical centre; a message box is as high as its title
// bar, 16 px of padding, the message, a 14 px gap, the 30 px button row and 16 px of padding.
TEST_F(WindowTest, FittedHeightsKeepTheCentreAndHoldTheMessageAndButtons)
{
    core::Ref<Window> w = MakeWindow(300, 200);
    h.root->AddChild(w.Get());
    ASSERT_TRUE(w->Open());
    Frame();
    core::Ref<Panel> block = guitest::Make<Panel>();
    guitest::FixedSize(block.Get(), 100, 50);
    w->GetContent()->AddChild(block.Get());
    // Half of the opening height of 200 is added to y, giving the vertical centre. After the fit,
    // y has to be that centre less half the new height.
    const f32 centre = w->GetPosition().y + 100.0f;
    w->FitHeight();
    EXPECT_EQ(w->GetSize().y, 50.0f + w->GetTitleBarHeight());
    EXPECT_EQ(w->GetPosition().y + w->GetSize().y * 0.5f, centre);

    core::Ref<MessageBox> box = guitest::Make<MessageBox>();
    box->Configure("Title", "", 0);
    // An empty label stands in for the empty message, so the expected height follows the font
    // instead of a fixed number. It is measured at 348 px, the 380 px box less 16 px on each side,
    // with 1e30 as a height without limit.
    core::Ref<Label> probe = guitest::Make<Label>();
    const f32 room = 380.0f - 32.0f;
    const f32 message = probe->MeasureWith(&room, nullptr, room, 1e30f, {380.0f, 0.0f}).y;
    EXPECT_EQ(box->GetSize().y, box->GetTitleBarHeight() + 16.0f + message + 14.0f + 30.0f + 16.0f);
}

TEST(MessageBoxTest, TheButtonListParser)
{
    // Entries are split at "|" and their fields at ":", in the order text, id, kind.
    // "Cancel::cancel" has an empty id, so it takes the text in lower case. ":x" has no text and
    // is dropped, a fourth field is ignored, spaces are trimmed, and an unknown kind such as
    // "sideways" counts as 0. "Übung" keeps its capital in the id, so lowering leaves that letter
    // alone.
    struct Case
    {
        const char* text;
        std::vector<std::string> buttons; // "text/id/kind"
    } cases[] = {
        {"Save|Discard:discard:destructive|Cancel::cancel", {"Save/save/0", "Discard/discard/3", "Cancel/cancel/2"}},
        {":x|A|B", {"A/a/0", "B/b/0"}},
        {"Go:go:primary:more", {"Go/go/1"}},
        {" Later : later : sideways ", {"Later/later/0"}},
        {"||", {}},
        {"Übung", {"Übung/Übung/0"}},
    };
    for (const Case& c : cases)
    {
        core::Ref<MessageBox> box = guitest::Make<MessageBox>();
        // Called directly, a list with no usable entry leaves no buttons. The "buttons" attribute
        // differs: there an empty value gives a single OK.
        box->ParseButtonList(c.text);
        std::vector<std::string> got;
        for (u64 i = 0; i < box->GetButtonCount(); ++i)
            got.push_back(guitest::Str(core::WideString(box->GetButton(i)->GetText())) + "/" +
                          guitest::Str(core::WideString(box->GetButtonId(i))) + "/" +
                          std::to_string(static_cast<int>(box->GetButtonKind(i))));
        EXPECT_EQ(got, c.buttons) << c.text;
    }
}

TEST(MessageBoxTest, PresetsFocusTheDefaultAndEscapeAnswersTheCancelButton)
{
    struct Case
    {
        const char* buttons;
        std::vector<std::string> texts;
        // The primary button, or else the last one that is not destructive. When the only button
        // is destructive, as with "Delete", it takes the focus all the same.
        const char* focused;
        // The button of kind cancel answers, and without one the first button does:
        // "A|B|Wipe:wipe:destructive" gives "a", while the list with "Stay:stay:cancel" gives
        // "stay".
        const char* escape;
        // Code passed to the result callback: 0 for ok, 1 for cancel, 3 for no. A custom id has no
        // code, so the callback does not run and the starting -1 remains.
        i32 code;
    } cases[] = {
        {"yes-no", {"No", "Yes"}, "Yes", "no", 3},
        {" ok-cancel ", {"Cancel", "OK"}, "OK", "cancel", 1},
        {"ok", {"OK"}, "OK", "ok", 0},
        {"", {"OK"}, "OK", "ok", 0},
        {"Delete:del:destructive", {"Delete"}, "Delete", "del", -1},
        // Without a primary button the default is the last button that is not destructive.
        {"A|B|Wipe:wipe:destructive", {"A", "B", "Wipe"}, "B", "a", -1},
        {"Stay:stay:cancel|Later|Wipe:wipe:destructive", {"Stay", "Later", "Wipe"}, "Later", "stay", -1},
    };
    for (const Case& c : cases)
    {
        GuiHarness h(640, 480);
        core::Ref<Panel> holder = guitest::Make<Panel>();
        // Extra panels beside the holder and on both sides of the box put each at index 1, so a
        // box returned to the wrong parent or merely appended would be noticed.
        h.root->AddChild(guitest::Make<Panel>().Get());
        h.root->AddChild(holder.Get());
        core::Ref<MessageBox> box = guitest::Make<MessageBox>();
        holder->AddChild(guitest::Make<Panel>().Get());
        holder->AddChild(box.Get());
        holder->AddChild(guitest::Make<Panel>().Get());
        ASSERT_TRUE(box->ApplyMarkupAttribute("buttons", c.buttons));
        EXPECT_FALSE(box->IsDisplayed()) << "hidden until shown";
        std::vector<std::string> texts;
        for (u64 i = 0; i < box->GetButtonCount(); ++i)
            texts.push_back(guitest::Str(core::WideString(box->GetButton(i)->GetText())));
        EXPECT_EQ(texts, c.texts) << c.buttons;
        i32 code = -1;
        int changes = 0;
        box->SetOnResult([&](i32 r) { code = r; });
        box->AddEventListener(event::kChange, [&](GuiEvent&) { ++changes; });

        ASSERT_TRUE(box->Show());
        EXPECT_TRUE(box->Show()) << "already open";
        h.Step(0.016);
        Node* focused = h.Context()->GetFocused();
        ASSERT_NE(focused, nullptr) << c.buttons;
        EXPECT_EQ(guitest::Str(core::WideString(static_cast<Button*>(focused)->GetText())), c.focused) << c.buttons;
        h.Key(kEscape);
        EXPECT_EQ(guitest::Str(core::WideString(box->GetResult())), c.escape);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(changes, 1);
        // Frames run before the place is checked, as the return to the holder is not expected
        // straight after the answer.
        h.Advance(1.0, 0.05);
        EXPECT_EQ(box->GetParent(), holder.Get()) << "back in its place";
        EXPECT_EQ(holder->IndexOfChild(box.Get()), 1);
        EXPECT_FALSE(box->IsDisplayed());
        EXPECT_TRUE(box->Show()) << "and it opens again";
    }
}

// A box declared in markup opens, is answered and opens again as often as wanted, whichever way
// it opens: after each answer (a click, Return on the focused default, "escape") it is back at its
// index in its parent, hidden, and the next opening shows it again with the focus on Yes.
TEST(MessageBoxTest, AMarkupBoxOpensAgainAfterEveryAnswerByEitherPath)
{
    enum class Answer
    {
        Click,
        Return,
        Escape
    };
    struct Case
    {
        const char* path;
        bool modal; // openModal() rather than show()
        Answer answer;
        const char* result;
    } cases[] = {
        {"show, click", false, Answer::Click, "yes"},
        {"show, Return", false, Answer::Return, "yes"},
        {"show, escape", false, Answer::Escape, "no"},
        {"openModal, click", true, Answer::Click, "yes"},
        {"openModal, Return", true, Answer::Return, "yes"},
        {"openModal, escape", true, Answer::Escape, "no"},
    };
    for (const Case& c : cases)
    {
        GuiHarness h(640, 480);
        core::Ref<Panel> holder = guitest::Make<Panel>();
        h.root->AddChild(holder.Get());
        holder->AddChild(guitest::Make<Panel>().Get());
        core::Ref<MessageBox> box = guitest::Make<MessageBox>();
        holder->AddChild(box.Get());
        holder->AddChild(guitest::Make<Panel>().Get());
        ASSERT_TRUE(box->ApplyMarkupAttribute("buttons", "yes-no"));
        // Lives outside the loop over openings, so the expected count is opening + 1. A second
        // event for one answer would show at once.
        int changes = 0;
        box->AddEventListener(event::kChange, [&](GuiEvent&) { ++changes; });
        h.Layout();
        // The same box is reused rather than rebuilt, so anything left over from one answer would
        // upset the next opening.
        for (int opening = 0; opening < 4; ++opening)
        {
            SCOPED_TRACE(std::string(c.path) + ", opening " + std::to_string(opening));
            ASSERT_TRUE(c.modal ? box->OpenModal() : box->Show());
            h.Step(0.016);
            h.Layout();
            ASSERT_TRUE(box->IsOpen());
            EXPECT_TRUE(box->IsDisplayed());
            // While open, the box is a child of the root instead of its holder, which is why its
            // old parent and index have to be restored afterwards.
            EXPECT_EQ(box->GetParent(), h.root.Get()) << "open over the whole tree";
            Node* focused = h.Context()->GetFocused();
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(guitest::Str(core::WideString(static_cast<Button*>(focused)->GetText())), "Yes");
            // Index 1 is Yes, as the preset lays out No and then Yes.
            if (c.answer == Answer::Click)
                h.Click(GuiHarness::Centre(box->GetButton(1)));
            else
                h.Key(c.answer == Answer::Return ? GuiHarness::kEnter : kEscape);
            EXPECT_FALSE(box->IsOpen());
            EXPECT_EQ(guitest::Str(core::WideString(box->GetResult())), c.result);
            EXPECT_EQ(changes, opening + 1);
            h.Advance(1.0, 0.05);
            EXPECT_EQ(box->GetParent(), holder.Get()) << "back in its parent";
            EXPECT_EQ(holder->IndexOfChild(box.Get()), 1) << "at its former index";
            EXPECT_FALSE(box->IsDisplayed()) << "and hidden";
            // A popup left registered could go on blocking input although the box itself is
            // hidden.
            EXPECT_EQ(h.Context()->GetPopupCount(), 0u);
        }
    }
}

// Refused by the host, a box never leaves its place and stays hidden, by either path.
TEST(MessageBoxTest, ARefusedBoxStaysHiddenInItsPlace)
{
    for (bool modal : {false, true})
    {
        GuiHarness h(640, 480);
        core::Ref<Panel> holder = guitest::Make<Panel>();
        h.root->AddChild(holder.Get());
        core::Ref<MessageBox> box = guitest::Make<MessageBox>();
        holder->AddChild(guitest::Make<Panel>().Get());
        holder->AddChild(box.Get());
        ASSERT_TRUE(box->ApplyMarkupAttribute("buttons", "ok-cancel"));
        bool admit = false;
        // The callback reads admit by reference, so changing the variable later is enough to let
        // the same box open.
        h.Context()->SetModalAdmission([&](Node*) { return admit; });
        EXPECT_TRUE(modal ? box->OpenModal() : box->Show()) << modal;
        EXPECT_FALSE(box->IsOpen());
        EXPECT_FALSE(box->IsDisplayed()) << modal;
        EXPECT_EQ(holder->IndexOfChild(box.Get()), 1);
        // A refusal counts as an answer: the result is that of the cancel button, although nothing
        // was shown.
        EXPECT_EQ(guitest::Str(core::WideString(box->GetResult())), "cancel");
        // Admitted later it opens and, answered, comes back to the same place.
        admit = true;
        // Moves the waiting box from index 1 to 2. The check for 2 at the end shows that the place
        // is taken at each opening and not kept from the refused one.
        holder->InsertChild(guitest::Make<Panel>().Get(), 0);
        ASSERT_TRUE(modal ? box->OpenModal() : box->Show());
        h.Step(0.016);
        // Return presses the focused default, which is OK in this preset, so "ok" replaces the
        // earlier "cancel".
        h.Key(GuiHarness::kEnter);
        h.Advance(1.0, 0.05);
        EXPECT_EQ(box->GetParent(), holder.Get()) << modal;
        EXPECT_EQ(holder->IndexOfChild(box.Get()), 2) << modal;
        EXPECT_EQ(guitest::Str(core::WideString(box->GetResult())), "ok");
    }
}

TEST(MessageBoxTest, CustomIdsResultsAndTheReadOnlyProperty)
{
    GuiHarness h(640, 480);
    core::Ref<MessageBox> box = guitest::Make<MessageBox>();
    h.root->AddChild(box.Get());
    box->ParseButtonList("Later:later|Now:now:primary");
    // A value that no standard button reports, so finding it unchanged proves that the callback
    // did not run.
    i32 code = -7;
    int changes = 0;
    box->SetOnResult([&](i32 r) { code = r; });
    box->AddEventListener(event::kChange, [&](GuiEvent&) { ++changes; });
    ASSERT_TRUE(box->Show());
    h.Step(0.016);
    h.Click(GuiHarness::Centre(box->GetButton(0)));
    EXPECT_EQ(guitest::Str(core::WideString(box->GetResult())), "later");
    EXPECT_EQ(code, -7) << "no standard code for a custom id";
    EXPECT_EQ(changes, 1);

    RegisterGuiTypes();
    const core::PropertyInfo* result = FindProperty(core::TypeInfoOf<MessageBox>(), "result");
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result->flags & core::kPropertyReadOnly, 0u);
    // The flag only describes the property, so the write is tried as well: it has to fail with an
    // error and leave the earlier answer "later" in place.
    EXPECT_EQ(result->Set(core::ObjectRef(box.Get(), ValueTypeInfo()), core::Variant(core::WideString("ok"))),
              core::ErrorCode::NotSupported);
    EXPECT_EQ(guitest::Str(core::WideString(box->GetResult())), "later");

    // A box without buttons closes like a window: no "change".
    core::Ref<MessageBox> bare = guitest::Make<MessageBox>();
    // A new box may already hold buttons, so they are cleared to reach the case without any.
    // "escape" then has no button to answer with and just closes the box.
    bare->ClearButtons();
    h.root->AddChild(bare.Get());
    int bareChanges = 0, bareCloses = 0;
    bare->AddEventListener(event::kChange, [&](GuiEvent&) { ++bareChanges; });
    bare->AddEventListener(event::kClose, [&](GuiEvent&) { ++bareCloses; });
    ASSERT_TRUE(bare->Show());
    h.Step(0.016);
    h.Key(kEscape);
    EXPECT_EQ(bareChanges, 0);
    EXPECT_EQ(bareCloses, 1);

    // A refused box answers with its cancel button and never opens.
    h.Context()->SetModalAdmission([](Node*) { return false; });
    core::Ref<MessageBox> refused = guitest::Make<MessageBox>();
    h.root->AddChild(refused.Get());
    // Set 1 is Cancel and OK; set 2, used further down, is No and Yes.
    refused->SetStandardButtons(1);
    i32 refusedCode = -1;
    refused->SetOnResult([&](i32 r) { refusedCode = r; });
    EXPECT_TRUE(refused->Show());
    EXPECT_FALSE(refused->IsOpen());
    // No frame runs between Show and this check, so the refusal calls back before Show returns,
    // with cancel's code 1.
    EXPECT_EQ(refusedCode, 1);

    core::Ref<MessageBox> fresh = guitest::Make<MessageBox>();
    // The default width, which the height test above relies on for its 380 px.
    EXPECT_EQ(fresh->GetSize().x, 380.0f);
}

// The standard buttons carry their translation keys: a language that has the key shows its text,
// one without it keeps the English text.
TEST(MessageBoxTest, StandardButtonsTakeTheLanguagesText)
{
    // Declared before the harness, so the table and the localization, both handed over by pointer,
    // are destroyed after it.
    i18n::StringTable table;
    ASSERT_TRUE(table.SetText("gui.yes", "de", "Ja"));
    ASSERT_TRUE(table.SetText("gui.no", "de", "Nein"));
    // Unlike the English "OK", so a translated button can be told from one that kept its default.
    // The table has no entry for cancel, which exercises the fallback.
    ASSERT_TRUE(table.SetText("gui.ok", "de", "Gut"));
    i18n::Localization localization;
    localization.AddTable(&table);
    localization.SetLanguage("de");
    GuiHarness h(640, 480);
    h.gui->SetLocalization(&localization);
    core::Ref<MessageBox> box = guitest::Make<MessageBox>();
    h.root->AddChild(box.Get());
    // Joins every button as text=key in row order, for example "Nein=gui.no Ja=gui.yes", with "?"
    // for a button without a key. Showing both proves that the key survives when its text falls
    // back to English.
    auto texts = [&] {
        std::string out;
        for (u64 i = 0; i < box->GetButtonCount(); ++i)
        {
            const core::WideString* key = box->GetButton(i)->FindTranslationSource("text");
            out += (out.empty() ? "" : " ") + guitest::Str(core::WideString(box->GetButton(i)->GetText())) + "=" +
                   (key != nullptr ? guitest::Str(*key) : std::string("?"));
        }
        return out;
    };
    box->SetStandardButtons(2);
    // A step of zero time: the buttons pick up the language during a step, and no clock has to
    // advance for it.
    h.Step(0.0);
    EXPECT_EQ(texts(), "Nein=gui.no Ja=gui.yes");
    box->SetStandardButtons(1);
    h.Step(0.0);
    EXPECT_EQ(texts(), "Cancel=gui.cancel Gut=gui.ok") << "no German text for the cancel key";
    // The table has no English entries, so OK returns to its built-in text. The same buttons are
    // kept, which shows that a change of language reaches existing ones.
    localization.SetLanguage("en");
    h.Step(0.0);
    EXPECT_EQ(texts(), "Cancel=gui.cancel OK=gui.ok");
    box->RemoveFromParent();
    h.gui->SetLocalization(nullptr);
}
