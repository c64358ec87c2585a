// Buttons on the harness clock: release and press activation, auto-repeat while held and
// hovered, exclusive groups by name and by object, arrow keys in a group, command binding,
// access keys, Enter and Space, icons and the property table.

#include "GuiHarness.h"

#include "Gui/GuiEvent.h"
#include "Gui/GuiReflection.h"
#include "Gui/Widgets/Buttons.h"

#include <cmath>
#include <limits>

using namespace gui;
using guitest::GuiHarness;

namespace
{
    // Each button added gets the same index in buttons, clicks and changes, counted from 0 in
    // order of creation. The tests rely on this: the first button added is clicks[0], the fourth
    // is changes[3].
    class ButtonTest : public ::testing::Test
    {
    protected:
        // A button placed at (x, y), 80 x 30, counting its activations and "change" events.
        core::Ref<Button> AddButton(f32 x, f32 y, const char* text = "")
        {
            core::Ref<Button> button = guitest::Make<Button>();
            guitest::Place(button.Get(), x, y, 80, 30);
            button->SetText(text);
            h.root->AddChild(button.Get());
            buttons.push_back(button);
            clicks.push_back(0);
            changes.push_back(0);
            // The callbacks keep the index rather than a reference into the vectors, because a
            // later push_back may move the counters and leave a reference dangling.
            const usize i = buttons.size() - 1;
            button->SetOnClick([this, i] { ++clicks[i]; });
            button->AddEventListener(event::kChange, [this, i](GuiEvent&) { ++changes[i]; });
            return button;
        }

        // The surface is 400 x 300, so (300, 250) lies inside it but clear of a button at (10,
        // 10), which ends at (90, 40). Being the first member, the harness is also destroyed last,
        // after the references in buttons are dropped.
        GuiHarness h{400, 300};
        std::vector<core::Ref<Button>> buttons;
        std::vector<int> clicks;
        std::vector<int> changes;
    };
} // namespace

TEST_F(ButtonTest, ReleaseModeActivatesOnceAndNotWhenReleasedElsewhere)
{
    core::Ref<Button> b = AddButton(10, 10, "OK");
    h.Layout();
    // Nothing has set the mode yet, so this pins "release" as the default.
    EXPECT_EQ(std::string(b->GetActionOn().Data(), b->GetActionOn().Size()), "release");
    const Float2 on = GuiHarness::Centre(b.Get());
    h.Move(on);
    h.Press(on);
    EXPECT_EQ(clicks[0], 0) << "release mode waits for the release";
    h.Release(on);
    EXPECT_EQ(clicks[0], 1);

    // The second press starts on the button but ends away from it. The count staying at 1 shows
    // that a press alone does not commit an activation in this mode.
    h.Press(on);
    h.Move({300, 250});
    h.Release({300, 250});
    EXPECT_EQ(clicks[0], 1) << "released off the button";
}

TEST_F(ButtonTest, PressModeActivatesOnThePressOnly)
{
    core::Ref<Button> b = AddButton(10, 10, "OK");
    b->SetActionOn("press");
    EXPECT_EQ(std::string(b->GetActionOn().Data(), b->GetActionOn().Size()), "press");
    h.Layout();
    const Float2 on = GuiHarness::Centre(b.Get());
    h.Move(on);
    h.Press(on);
    EXPECT_EQ(clicks[0], 1);
    h.Release(on);
    EXPECT_EQ(clicks[0], 1) << "the release adds no second activation";
    // Only the primary button presses.
    h.Press(on, 2);
    // The press and release pass 2 as the pointer button in place of the default. Neither half may
    // activate, even though press mode is still on and the pointer is over the button.
    h.Release(on, 2);
    EXPECT_EQ(clicks[0], 1);
}

TEST_F(ButtonTest, RepeatFollowsTheHoveredClockAndStopsOnRelease)
{
    core::Ref<Button> b = AddButton(10, 10, "+");
    // The mode is left at its default of "release", yet the press below activates at once:
    // repeating takes precedence over the release rule for the first activation.
    b->SetRepeat(true);
    h.Layout();
    const Float2 on = GuiHarness::Centre(b.Get());
    h.Move(on);
    h.Press(on);
    EXPECT_EQ(clicks[0], 1) << "a repeating button acts on the press";
    EXPECT_TRUE(b->IsRepeatTicking());
    const f64 frame = 0.01;
    // Checks fall between the activation times (0.58, 0.66, 0.74 s of hovered time).
    h.Advance(0.54, frame);
    // Each check sits 0.04 s, or four frames, from the nearest activation time, so rounding in the
    // summed frame times cannot push an activation across a check.
    EXPECT_EQ(clicks[0], 1);
    h.Advance(0.08, frame); // 0.62
    EXPECT_EQ(clicks[0], 2);
    h.Advance(0.08, frame); // 0.70
    EXPECT_EQ(clicks[0], 3);
    h.Advance(0.08, frame); // 0.78
    EXPECT_EQ(clicks[0], 4);

    // Off the button the clock stands still, however long.
    h.Move({300, 250});
    // The hovered clock is held at 0.78 s. Had it run on through this half second, six more
    // activations (0.82, 0.90 and so on to 1.22) would have been counted.
    h.Advance(0.5, frame);
    EXPECT_EQ(clicks[0], 4);
    h.Move(on);
    // Hovered time resumes from 0.78 and does not start over. A restarted clock would have to wait
    // out the first delay again and could not activate within the 0.06 s that the next two steps
    // add.
    h.Advance(0.02, frame); // 0.80 of hovered time
    EXPECT_EQ(clicks[0], 4);
    h.Advance(0.04, frame); // 0.84: the one due at 0.82
    EXPECT_EQ(clicks[0], 5);

    h.Release(on);
    EXPECT_EQ(clicks[0], 5) << "the release after a repeating press adds nothing";
    // The tick action is checked only after time has passed, since it ends in a later frame and
    // not necessarily inside the release. The long advance also shows that no activation was left
    // pending.
    h.Advance(1.0, frame);
    EXPECT_EQ(clicks[0], 5);
    EXPECT_FALSE(b->IsRepeatTicking()) << "the tick action ends after the release";
}

TEST_F(ButtonTest, RepeatEndsWhenDisabledAndAStalledFrameRepeatsBoundedly)
{
    core::Ref<Button> b = AddButton(10, 10, "+");
    b->SetRepeat(true);
    // With no delay and 0.01 s between activations, the single step below makes about 10000 /
    // 0.01, or one million, activations due. That is what puts the bound per frame to the test.
    b->SetRepeatDelay(0.0f);
    b->SetRepeatInterval(0.01f);
    h.Layout();
    const Float2 on = GuiHarness::Centre(b.Get());
    h.Move(on);
    h.Press(on);
    ASSERT_EQ(clicks[0], 1);
    // A frame of ten thousand seconds: the f32 clock must not spin for ever or click a million times.
    h.Step(1e4);
    EXPECT_GT(clicks[0], 1);
    // The 1 is the activation from the press itself, and 64 is the most that one frame may add,
    // however many are due.
    EXPECT_LE(clicks[0], 1 + 64);
    const int before = clicks[0];
    // The pointer is still down and over the button here. Disabling alone has to end the repeat,
    // and the step that follows gives the tick action a frame in which to finish.
    b->SetEnabled(false);
    h.Step(0.5);
    EXPECT_EQ(clicks[0], before);
    EXPECT_FALSE(b->IsRepeatTicking());
}

TEST_F(ButtonTest, NamedGroupsAreExclusiveWithoutChangeForTheOthers)
{
    core::Ref<Button> a = AddButton(10, 10, "A");
    core::Ref<Button> b = AddButton(10, 50, "B");
    core::Ref<Button> c = AddButton(10, 90, "C");
    for (Button* button : {a.Get(), b.Get(), c.Get()})
    {
        button->SetToggle(true);
        button->SetName("size");
    }
    core::Ref<Button> other = AddButton(100, 10, "Other");
    other->SetToggle(true);
    other->SetName("colour");
    // Toggle must be on before this call, because checking a button that is no toggle does
    // nothing. The button is the fourth one added, so its counters are at index 3.
    other->SetChecked(true);
    h.Layout();

    h.Click(GuiHarness::Centre(b.Get()));
    EXPECT_TRUE(b->IsChecked());
    // The last entry is 0 although that button is checked: it was checked by code, which raises no
    // "change".
    EXPECT_EQ(changes, (std::vector<int>{0, 1, 0, 0}));
    h.Click(GuiHarness::Centre(b.Get()));
    EXPECT_TRUE(b->IsChecked()) << "a checked member of a named group stays checked";
    EXPECT_EQ(changes, (std::vector<int>{0, 1, 0, 0}));
    h.Click(GuiHarness::Centre(c.Get()));
    EXPECT_TRUE(c->IsChecked());
    EXPECT_FALSE(b->IsChecked());
    EXPECT_FALSE(a->IsChecked());
    EXPECT_TRUE(other->IsChecked()) << "another name is another group";
    EXPECT_EQ(changes, (std::vector<int>{0, 1, 1, 0})) << "b went off silently";
    // b shows two clicks but only one change. Clicking a checked member still counts as an
    // activation and calls the click handler, even though the checked state cannot move.
    EXPECT_EQ(clicks, (std::vector<int>{0, 2, 1, 0}));

    // Setting code checks the group too, without "change".
    a->SetChecked(true);
    // c was the checked member until now, so checking a from code has to clear it, just as a click
    // on a would.
    EXPECT_FALSE(c->IsChecked());
    EXPECT_EQ(changes, (std::vector<int>{0, 1, 1, 0}));
    // A button without a name is not exclusive: activation unchecks it.
    other->SetName("");
    // The button has been checked since the setup. With its name gone, the click flips it off, and
    // this gives it its first "change" event.
    h.Click(GuiHarness::Centre(other.Get()));
    EXPECT_FALSE(other->IsChecked());
    EXPECT_EQ(changes[3], 1);
}

TEST_F(ButtonTest, UpAndDownCycleThroughAGroupOfThreeAndNotThroughOne)
{
    core::Ref<Button> a = AddButton(10, 10, "A");
    core::Ref<Button> b = AddButton(10, 50, "B");
    core::Ref<Button> c = AddButton(10, 90, "C");
    for (Button* button : {a.Get(), b.Get(), c.Get()})
    {
        button->SetToggle(true);
        button->SetName("g");
    }
    h.Layout();
    // The walk starts with a both checked and focused, so every step below moves the two together
    // from one known place.
    a->SetChecked(true);
    h.Context()->SetFocus(a.Get());
    // One key press and the member expected to hold the focus after it. Each step starts where the
    // one before it ended, so the order of the table matters.
    struct Step
    {
        u32 key;
        Button* focus;
    };
    // Down runs a, b, c and wraps to a. Up then wraps back from a to c and goes on to b, and Right
    // moves on to c, the same way as Down.
    const Step steps[] = {{GuiHarness::kDown, b.Get()}, {GuiHarness::kDown, c.Get()}, {GuiHarness::kDown, a.Get()},
                          {GuiHarness::kUp, c.Get()},   {GuiHarness::kUp, b.Get()},   {GuiHarness::kRight, c.Get()}};
    for (const Step& s : steps)
    {
        EXPECT_TRUE(h.Key(s.key));
        EXPECT_EQ(h.Context()->GetFocused(), s.focus);
        EXPECT_TRUE(static_cast<Button*>(h.Context()->GetFocused())->IsCheckedUntracked()) << "the focused member is checked";
        // The group must have exactly one checked member after each key, so the others are looked
        // at too and not just the focused one.
        for (Button* button : {a.Get(), b.Get(), c.Get()})
        {
            if (button != s.focus)
            {
                EXPECT_FALSE(button->IsCheckedUntracked());
            }
        }
    }
    // A disabled member is passed over.
    b->SetEnabled(false);
    // Down from a would reach b first. With b disabled the search goes on to c instead of stopping
    // or leaving the focus on a.
    h.Context()->SetFocus(a.Get());
    h.Key(GuiHarness::kDown);
    EXPECT_EQ(h.Context()->GetFocused(), c.Get());
    // With modifiers the keys are left alone.
    KeyEvent shifted(event::kKeyDown, GuiHarness::kDown, GuiKeyModifier::kShift);
    // The event is handed straight to the button, so its handled flag shows what the button itself
    // decided, with no focus routing in between.
    c->OnKeyDown(&shifted);
    EXPECT_FALSE(shifted.handled);

    // A group of one, and a button that is no toggle, leave the key unhandled.
    core::Ref<Button> lone = AddButton(200, 10, "Lone");
    lone->SetToggle(true);
    lone->SetName("alone");
    KeyEvent down(event::kKeyDown, GuiHarness::kDown, 0);
    lone->OnKeyDown(&down);
    EXPECT_FALSE(down.handled);
    // The button now shares the name "g" with three others, so only the missing toggle can be the
    // reason for leaving the key alone. A fresh event is used so that no state carries over from
    // the first one.
    lone->SetToggle(false);
    lone->SetName("g");
    KeyEvent plain(event::kKeyDown, GuiHarness::kDown, 0);
    lone->OnKeyDown(&plain);
    EXPECT_FALSE(plain.handled);
}

TEST_F(ButtonTest, CheckedNeedsToggleAndToggleOffUnchecks)
{
    core::Ref<Button> b = AddButton(10, 10, "B");
    int notified = 0;
    // The body reads IsChecked, the tracked getter, and this is what subscribes the observer to
    // the checked state. The checks in the test use IsCheckedUntracked, which only looks at the
    // value.
    Observer watch([&] {
        ++notified;
        static_cast<void>(b->IsChecked());
    }, [this] { return h.gui->GetObserverQueue(); });
    // The first run counts as notification 1 and sets up the subscription. Without it, later
    // changes would have nobody to tell.
    watch.Run();
    b->SetChecked(true);
    EXPECT_FALSE(b->IsCheckedUntracked()) << "no toggle, no checking";
    h.Layout();
    h.Click(GuiHarness::Centre(b.Get()));
    EXPECT_FALSE(b->IsCheckedUntracked());
    EXPECT_EQ(clicks[0], 1);
    b->SetToggle(true);
    b->SetChecked(true);
    EXPECT_TRUE(b->IsCheckedUntracked());
    EXPECT_EQ(b->GetWidgetStateFlags(true), widgetstate::kChecked);
    EXPECT_EQ(changes[0], 0) << "code raises no change";
    h.gui->GetObserverQueue()->Flush();
    // One for the first run and one for the real change to checked. The ignored SetChecked before
    // toggle was on, and the click, add nothing.
    EXPECT_EQ(notified, 2);
    // Turning toggle off also clears the checked state, so that "checked" never holds without
    // "toggle". That is a real change and raises the count from 2 to 3.
    b->SetToggle(false);
    EXPECT_FALSE(b->IsCheckedUntracked());
    h.gui->GetObserverQueue()->Flush();
    EXPECT_EQ(notified, 3);
    // Unchanged values notify nothing.
    b->SetChecked(false);
    h.gui->GetObserverQueue()->Flush();
    EXPECT_EQ(notified, 3);
}

TEST_F(ButtonTest, ACommandBoundToggleNeitherFlipsNorLosesTheUsersText)
{
    Command* bold = h.gui->DefineCommand("bold");
    bold->SetLabel("Bold");
    // Counts runs of the command's handler, apart from the button's own click counter, because one
    // click is expected to reach both.
    int ran = 0;
    h.root->AddCommandHandler("bold", [&] {
        ++ran;
        return true;
    });
    // This button has text of its own before the command is bound and so keeps it. The next one
    // starts with empty text, which counts as none, and takes its text from the command's label.
    core::Ref<Button> mine = AddButton(10, 10, "My &bold");
    mine->SetToggle(true);
    mine->SetCommand("bold");
    core::Ref<Button> theirs = AddButton(10, 50);
    theirs->SetToggle(true);
    theirs->SetCommand("bold");
    // Command state reaches the buttons during a frame, so each change to the command below is
    // followed by a step before it is checked.
    h.Step(0.016);
    EXPECT_EQ(guitest::Str(core::WideString(mine->GetText())), "My bold");
    EXPECT_FALSE(mine->IsTextFromCommand());
    EXPECT_EQ(guitest::Str(core::WideString(theirs->GetText())), "Bold");
    EXPECT_TRUE(theirs->IsTextFromCommand());

    // The click runs the command and the button's own click handler, but does not flip the toggle.
    // The handler leaves the command's checked state alone, so the button stays unchecked and
    // raises no "change".
    h.Click(GuiHarness::Centre(mine.Get()));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(clicks[0], 1);
    EXPECT_FALSE(mine->IsCheckedUntracked()) << "the command decides the checked state";
    EXPECT_EQ(changes[0], 0);

    bold->SetChecked(true);
    h.Step(0.016);
    // Both buttons follow the one command, whether their text is their own or the command's.
    EXPECT_TRUE(mine->IsCheckedUntracked());
    EXPECT_TRUE(theirs->IsCheckedUntracked());
    bold->SetLabel("Heavy");
    h.Step(0.016);
    EXPECT_EQ(guitest::Str(core::WideString(mine->GetText())), "My bold");
    EXPECT_EQ(guitest::Str(core::WideString(theirs->GetText())), "Heavy");
    // The user's own text takes over from the command's for good.
    theirs->SetText("Thick");
    // The label is changed after the button was given its own text, to show that later updates no
    // longer reach it.
    bold->SetLabel("Strong");
    h.Step(0.016);
    EXPECT_EQ(guitest::Str(core::WideString(theirs->GetText())), "Thick");
}

TEST_F(ButtonTest, AccessKeysEnterAndSpaceActivateOnce)
{
    core::Ref<Button> file = AddButton(10, 10, "&File");
    core::Ref<Button> edit = AddButton(10, 50, "&Edit");
    h.Layout();
    EXPECT_EQ(guitest::Str(core::WideString(file->GetText())), "File");
    // The key is stored in lower case, although the marked letter in the text is a capital F.
    EXPECT_EQ(file->GetAccessKey(), u32('f'));
    // The positions count in the text with the marker removed: in "File" the marked letter is the
    // range from 0 up to, but not including, 1.
    EXPECT_EQ(file->GetLabel()->GetAccessKeyBegin(), 0u);
    EXPECT_EQ(file->GetLabel()->GetAccessKeyEnd(), 1u);
    EXPECT_EQ(file->GetLabel()->GetAccessKey(), 0u) << "the button answers the key, not its label";
    EXPECT_TRUE(h.AltLetter('f'));
    EXPECT_EQ(clicks, (std::vector<int>{1, 0}));
    EXPECT_EQ(h.Context()->GetFocused(), file.Get());

    // Enter and Space act on the focused button, so the focus has to move to edit first. Only its
    // count rises from here on.
    h.Context()->SetFocus(edit.Get());
    EXPECT_TRUE(h.Key(GuiHarness::kEnter));
    EXPECT_EQ(clicks, (std::vector<int>{1, 1}));
    EXPECT_TRUE(h.Key(GuiHarness::kSpace));
    EXPECT_EQ(clicks, (std::vector<int>{1, 2}));
    // A doubled marker is no key.
    edit->SetText("Save && quit");
    // The text that was there before gave this button a key, so the 0 also shows that new text
    // clears the old key. The doubled marker leaves a single "&" in the text.
    EXPECT_EQ(edit->GetAccessKey(), 0u);
    EXPECT_EQ(guitest::Str(core::WideString(edit->GetText())), "Save & quit");
}

TEST_F(ButtonTest, GroupObjectsCallTheirChangeAndMayAllowNone)
{
    core::Ref<ButtonGroup> group = guitest::Make<ButtonGroup>();
    std::vector<ButtonBase*> changed;
    // Records which member was reported and in what order. The plain pointers are only compared,
    // so a may be destroyed later while it is still listed here.
    group->onChange = [&](ButtonBase* member) { changed.push_back(member); };
    core::Ref<Button> a = AddButton(10, 10, "A");
    core::Ref<Button> b = AddButton(10, 50, "B");
    for (Button* button : {a.Get(), b.Get()})
    {
        button->SetToggle(true);
        button->SetGroup(group);
        button->SetName("ignored while a group object is set");
    }
    // Setting the group is what adds a button to the member list. The name they share adds nothing
    // to it.
    ASSERT_EQ(group->members.Size(), 2u);
    bool toggled = false;
    a->SetOnToggled([&](bool on) { toggled = on; });
    // Activate is called directly, so this test needs neither layout nor pointer events.
    a->Activate();
    EXPECT_TRUE(toggled);
    b->Activate();
    EXPECT_FALSE(a->IsCheckedUntracked());
    // When b is activated a goes off, but only b is reported. The callback names the member that
    // was switched on, not the one that lost its place.
    EXPECT_EQ(changed, (std::vector<ButtonBase*>{a.Get(), b.Get()}));
    b->Activate();
    EXPECT_TRUE(b->IsCheckedUntracked()) << "the group allows no empty choice";
    // The flag is read at the time of activation, so the same call that kept b checked a moment
    // ago now unchecks it.
    group->allowNone = true;
    b->Activate();
    EXPECT_FALSE(b->IsCheckedUntracked());
    EXPECT_EQ(changed.size(), 2u) << "unchecking calls no on-change";
    // Leaving the group and being destroyed both take a member off the list.
    b->SetGroup(core::Ref<ButtonGroup>());
    EXPECT_EQ(group->members.Size(), 1u);
    // Three references keep a alive: the parent's, the one in buttons and the local one. All three
    // must go before it is destroyed. That the list then empties shows that the group does not
    // keep its members alive.
    a->RemoveFromParent();
    buttons[0].Reset();
    a.Reset();
    EXPECT_EQ(group->members.Size(), 0u);
}

TEST_F(ButtonTest, ChildrenComeInIndicatorIconLabelOrder)
{
    core::Ref<Button> b = AddButton(10, 10);
    // AddButton has already called SetText with an empty string, so this also shows that empty
    // text creates no label.
    EXPECT_EQ(b->GetChildCount(), 0u) << "no text, no icon: no children";
    // The parts are created in the reverse of the order checked below: label, icon, indicator.
    // Each one must therefore be inserted at its proper place, as simply appending them would give
    // the wrong order.
    b->SetText("Go");
    b->SetIcon("data:image/svg+xml,%3Csvg%20width='8'%20height='8'%3E%3C/svg%3E");
    b->EnsureIndicator();
    ASSERT_EQ(b->GetChildCount(), 3u);
    EXPECT_EQ(b->GetChild(0), b->GetIndicator());
    EXPECT_EQ(b->GetChild(1), b->GetIconImage());
    EXPECT_EQ(b->GetChild(2), b->GetLabel());
    EXPECT_EQ(guitest::Str(b->GetLabel()->GetTag()), "text");
    EXPECT_EQ(guitest::Str(b->GetIconImage()->GetTag()), "icon");
    EXPECT_EQ(guitest::Str(b->GetIndicator()->GetTag()), "indicator");
    EXPECT_EQ(guitest::Str(b->GetIconImage()->GetObjectFit()), "contain");
    // The indicator is offered 100 x 100 and still measures 20 wide, so its width is its own and
    // not what is available.
    EXPECT_EQ(b->GetIndicator()->MeasureContent({100, 100}).x, 20.0f);
    // The checked icon shows while checked.
    b->SetToggle(true);
    b->SetCheckedIcon("on.svg");
    // A checked icon is set, but the button is not checked yet, so the normal icon must still be
    // showing.
    EXPECT_EQ(guitest::Str(core::WideString(b->GetIconImage()->GetSrc())),
              "data:image/svg+xml,%3Csvg%20width='8'%20height='8'%3E%3C/svg%3E");
    b->SetChecked(true);
    EXPECT_EQ(guitest::Str(core::WideString(b->GetIconImage()->GetSrc())), "on.svg");
    b->SetChecked(false);
    b->SetIcon("");
    b->SetCheckedIcon("");
    // The image goes away once neither the normal nor the checked icon has a source. The indicator
    // and the label remain, which makes two children.
    EXPECT_EQ(b->GetIconImage(), nullptr);
    EXPECT_EQ(b->GetChildCount(), 2u);
}

// A button's baseline is where its centred label's text sits, so a row aligned by baseline lines
// its text up with a neighbour's: after layout, and before it from the label's line height.
TEST_F(ButtonTest, TheBaselineIsThatOfTheCentredLabel)
{
    // The comparisons need real font metrics, so without the font the test is skipped and not
    // failed.
    if (!h.LoadFont())
        GTEST_SKIP() << "DejaVu Sans was not found";
    struct Case
    {
        const char* what;
        f32 top, bottom, height;
    };
    // The label is centred in what the padding leaves, not in the whole button. With 4 above, 14
    // below and a height of 50, the content is 32 high and its middle is at 4 + 16 = 20, 5 above
    // the button's own middle at 25. The last case puts it 5 below: 12 + 11 = 23 against 18.
    const Case cases[] = {
        {"no padding", 0, 0, 40},
        {"more padding below", 4, 14, 50},
        {"more padding above", 12, 2, 36},
    };
    for (const Case& c : cases)
    {
        core::Ref<Button> b = AddButton(10, 10, "Go");
        // Replaces the height of 30 that AddButton gave with the height of the case.
        guitest::Place(b.Get(), 10, 10, 80, c.height);
        b->SetPadding({0, c.top, 0, c.bottom});
        b->SetFont(h.Font(14.0f));
        Label* label = b->GetLabel();
        ASSERT_NE(label, nullptr);
        // Taken before the layout, while the label has no size yet, so the button has to work it
        // out from the line height. It is compared below with the position found after layout.
        const f32 unlaid = b->GetBaseline({80, c.height});
        h.Layout();
        ASSERT_GT(label->GetSize().y, 0.0f) << c.what;
        // The label's position is relative to the button, so adding the label's own baseline gives
        // the text's baseline in the button's coordinates.
        const f32 ink = label->GetPosition().y + label->GetBaseline(label->GetSize());
        ASSERT_EQ(b->GetSize().y, c.height) << c.what;
        EXPECT_NEAR(b->GetBaseline(b->GetSize()), ink, 0.01f) << c.what;
        EXPECT_NEAR(unlaid, ink, 0.01f) << c.what;
        // Takes the button out of the tree so that the next case is laid out alone. The fixture's
        // list still holds a reference to it.
        h.root->RemoveChild(b.Get());
    }
}

TEST_F(ButtonTest, PropertiesClampAndReachStyleNames)
{
    // The type information looked up below has to be registered first.
    RegisterGuiTypes();
    const core::TypeInfo* type = core::TypeInfoOf<Button>();
    // Each pair holds the property's own name and its style name. Both must lead to the same
    // property record, not just to two records that look alike.
    const char* names[][2] = {{"text", "text"},         {"toggle", "toggle"},
                              {"checked", "checked"},   {"name", "name"},
                              {"actionOn", "action-on"}, {"repeat", "repeat"},
                              {"repeatDelay", "repeat-delay"}, {"repeatInterval", "repeat-interval"},
                              {"icon", "icon"},         {"checkedIcon", "checked-icon"}};
    for (const auto& pair : names)
    {
        const core::PropertyInfo* byName = FindProperty(type, pair[0]);
        // The test stops here if the name is missing. Otherwise a property unknown under both
        // names would compare null with null and pass.
        ASSERT_NE(byName, nullptr) << pair[0];
        EXPECT_EQ(FindProperty(type, pair[1]), byName) << pair[1];
    }
    // The result of FindProperty is dereferenced without a check, which relies on the loop above
    // having found "checked" and "text".
    EXPECT_NE(FindPropertyAttribute(*FindProperty(type, "checked"), "twoWay"), nullptr);
    EXPECT_NE(FindPropertyAttribute(*FindProperty(type, "text"), "translatable"), nullptr);
    EXPECT_EQ(AccessibleRoleOf(AddButton(0, 0).Get()), core::StringView("button"));

    core::Ref<Button> b = AddButton(0, 0);
    // NaN is listed separately because it compares false with everything, so an ordinary lower
    // limit could let it through. It must read back as the lowest delay, 0.
    const std::pair<f32, f32> delays[] = {{-1.0f, 0.0f}, {0.25f, 0.25f}, {std::numeric_limits<f32>::quiet_NaN(), 0.0f}};
    for (const auto& [set, read] : delays)
    {
        b->SetRepeatDelay(set);
        EXPECT_EQ(b->GetRepeatDelay(), read) << set;
    }
    // The interval has a lowest value of 0.01, not 0: zero, negative values and NaN all end there,
    // while 0.2 is kept as it is.
    const std::pair<f32, f32> intervals[] = {{0.0f, 0.01f}, {-5.0f, 0.01f}, {0.2f, 0.2f},
                                             {std::numeric_limits<f32>::quiet_NaN(), 0.01f}};
    for (const auto& [set, read] : intervals)
    {
        b->SetRepeatInterval(set);
        EXPECT_EQ(b->GetRepeatInterval(), read) << set;
    }
    // The mode must match exactly. A capital letter, a trailing space, an empty string and an
    // unknown word all read back as "release".
    for (const char* mode : {"Press", "press ", "", "hold"})
    {
        b->SetActionOn(mode);
        EXPECT_EQ(std::string(b->GetActionOn().Data(), b->GetActionOn().Size()), "release") << mode;
    }
    // Text from markup goes through the same marker handling as SetText, so "&Open" also sets the
    // access key.
    EXPECT_TRUE(b->ApplyMarkupAttribute("text", "&Open"));
    EXPECT_EQ(b->GetAccessKey(), u32('o'));
    EXPECT_FALSE(b->ApplyMarkupAttribute("nosuch", "1"));
}

#include "Gui/Markup/MarkupBuilder.h"

// Markup reaches the properties by their style names, and "text" through the widget.
TEST(ButtonMarkup, AttributesReachTheProperties)
{
    // The builder can only turn the element name into a Button once the element types are
    // registered.
    RegisterGuiElementTypes();
    core::Array<ParseProblem> problems;
    MarkupBuilder builder(core::DefaultAllocator(), nullptr, nullptr, LengthContext{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    builder.SetProblems(&problems);
    // "&amp;" is the XML escape for "&", so the button receives "&Open", which becomes the text
    // "Open" with the key "o". Toggle is written ahead of checked, as a button that is no toggle
    // cannot be checked.
    core::Ref<Node> node = builder.Build("<Button text=\"&amp;Open\" toggle=\"true\" checked=\"true\" action-on=\"press\" "
                                         "repeat=\"true\" repeat-delay=\"0.25\" repeat-interval=\"0.1\" name=\"g\"/>");
    // A problem reported by the parser fails the test with its message, even if the button comes
    // out with the right values.
    for (const ParseProblem& p : problems)
        ADD_FAILURE() << guitest::Str(p.message);
    Button* button = core::Cast<Button>(static_cast<core::Object*>(node.Get()));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(guitest::Str(core::WideString(button->GetText())), "Open");
    EXPECT_EQ(button->GetAccessKey(), u32('o'));
    EXPECT_TRUE(button->IsToggle());
    EXPECT_TRUE(button->IsCheckedUntracked());
    EXPECT_EQ(std::string(button->GetActionOn().Data(), button->GetActionOn().Size()), "press");
    EXPECT_TRUE(button->IsRepeat());
    EXPECT_FLOAT_EQ(button->GetRepeatDelay(), 0.25f);
    EXPECT_FLOAT_EQ(button->GetRepeatInterval(), 0.1f);
    EXPECT_EQ(std::string(button->GetName().Data(), button->GetName().Size()), "g");
}

#include "Gui/ComputedStyle.h"
#include "Gui/Style/StyleEngine.h"
#include "Gui/Style/StyleSheet.h"
#include "Gui/Widgets/TextWidgets.h"
#include "TestGui.h"

namespace
{
    // What a label holds of its style, in one comparable record: the computed style, the text
    // style, which properties count as set on it and what its text block was given.
    void ExpectSameStyleState(Label& made, Label& reference, const char* what)
    {
        SCOPED_TRACE(what);
        EXPECT_TRUE(StyleChangeMask(*made.GetComputedStyle(), *reference.GetComputedStyle()).IsEmpty());
        EXPECT_TRUE(made.GetTextStyle() == reference.GetTextStyle());
        // Equal values are not enough: the two labels must also agree on which properties count as
        // set. The loop compares the flags of bits 0 to 127 one by one.
        for (u32 bit = 0; bit < 128; ++bit)
            EXPECT_EQ(made.IsPropertySet(bit), reference.IsPropertySet(bit)) << "property bit " << bit;
        const fonts::TextBlock& a = made.GetTextBlock();
        const fonts::TextBlock& b = reference.GetTextBlock();
        EXPECT_EQ(a.GetFont(), b.GetFont());
        EXPECT_EQ(a.GetColor().r, b.GetColor().r);
        EXPECT_EQ(a.GetColor().g, b.GetColor().g);
        EXPECT_EQ(a.GetColor().b, b.GetColor().b);
        EXPECT_EQ(a.GetColor().a, b.GetColor().a);
        EXPECT_EQ(a.GetAlignment(), b.GetAlignment());
        EXPECT_EQ(a.GetVerticalAlignment(), b.GetVerticalAlignment());
        EXPECT_EQ(a.GetWhiteSpace(), b.GetWhiteSpace());
        EXPECT_EQ(a.GetLineHeight(), b.GetLineHeight());
        EXPECT_EQ(a.GetLetterSpacing(), b.GetLetterSpacing());
        EXPECT_EQ(a.GetOverflowWrap(), b.GetOverflowWrap());
        // Pending work is compared as well, so one way of making the label may not leave a layout
        // or restyle waiting that the other does not.
        EXPECT_EQ(made.NeedsLayout(), reference.NeedsLayout());
        EXPECT_EQ(made.NeedsRestyle(), reference.NeedsRestyle());
    }

    class ButtonStyleTest : public guitest::TestGui
    {
    protected:
        // Installs the given sheet as the theme in place of the previous one and updates the tree
        // at once. Only nodes below root are reached, so they must be added before this is called.
        void Restyle(const char* sheet)
        {
            engine.SetThemeSheet(StyleSheet::Parse(sheet, "theme", nullptr));
            engine.Update(*root);
        }
        StyleEngine engine;
    };
} // namespace

// A button's text part is made with its whole text style and flex-grow at once; it must hold what
// a plain part given the same style through the style setters holds, whatever the owner's style.
TEST(ButtonLabel, TheTextPartMadeWithItsStyleEqualsOneStyledAfterwards)
{
    struct Case
    {
        const char* what;
        u32 alignment;
        f32 fontSize;
        core::Color color;
        const char* family;
    };
    const Case cases[] = {
        {"a fresh label's own style", 3, 0.0f, core::Color(1.0f, 1.0f, 1.0f, 1.0f), ""},
        {"centred, sized and coloured", 1, 13.0f, core::Color(0.2f, 0.4f, 0.6f, 1.0f), ""},
        {"end aligned with a family", 4, 9.0f, core::Color(0.0f, 0.0f, 0.0f, 0.5f), "Serif"},
    };
    for (const Case& c : cases)
    {
        TextStyle text;
        text.horizontalAlignment = c.alignment;
        text.verticalAlignment = 1;
        text.fontSize = c.fontSize;
        text.color = c.color;
        // The family goes into both the font name and the font description, so that the two agree
        // in the style that is handed over.
        text.fontName = core::WideString(c.family);
        text.fontDescription.family = core::WideString(c.family);

        // This label gets its text style in the constructor. The reference below starts without
        // one and receives the same values through the setters.
        core::Ref<Label> made = guitest::Make<Label>(Label::OwnedText{&text});
        core::Ref<Label> reference = guitest::Make<Label>(Label::OwnedText{});
        {
            // Inside this block the setters count as applying style. The block ends before the
            // comparison, so the labels are compared once the scope is closed.
            ScopedStyleApply apply(reference.Get());
            // The current style is copied and only flex-grow is changed, so everything else keeps
            // the value the label was built with.
            ComputedStyle style = *reference->GetComputedStyle();
            style.flexGrow = 1.0f;
            reference->SetComputedStyle(style);
            reference->SetTextStyle(text);
        }
        // Checked on its own because the comparison below would also pass if both labels had the
        // same wrong value.
        EXPECT_EQ(made->GetComputedStyle()->flexGrow, 1.0f);
        ExpectSameStyleState(*made, *reference, c.what);
    }
}

// What the button kinds' constructors give (direction, alignment, gaps, the text alignment) is
// style: a sheet overrides all of it, and without the sheet the node returns to it. The same for
// the button's text part (tagged "text"), whose flex-grow and text style its owner gave.
TEST_F(ButtonStyleTest, ConstructorLooksAreStyleThatSheetsOverrideAndGiveBack)
{
    core::Ref<Button> button = guitest::Make<Button>();
    // The text has to be set first: the label part exists only once there is text, and GetLabel is
    // used for the list below.
    button->SetText("OK");
    core::Ref<CheckBox> check = guitest::Make<CheckBox>();
    check->SetText("On");
    core::Ref<Label> label = guitest::Make<Label>();
    core::Ref<ToggleSwitch> toggle = guitest::Make<ToggleSwitch>();
    std::vector<UINode*> nodes = {button.Get(), check.Get(), label.Get(), button->GetLabel(), check->GetLabel(), toggle.Get()};
    // Runs parallel to nodes and names the failing one in the trace, so the two lists must keep
    // the same order.
    const char* names[] = {"button", "check box", "label", "button's text", "check box's text", "switch"};
    // The two text parts already have their owner as parent and come into the tree with it. Only
    // the nodes without a parent are added to root.
    for (UINode* node : nodes)
        if (node->GetParent() == nullptr)
            root->AddChild(node);

    struct Look
    {
        u8 flexDirection, alignItems, justifyContent;
        f32 columnGap, flexGrow;
        u32 textAlign, verticalAlign;
    };
    // Reads the values in force on a node at this moment. Calling it before, during and after a
    // sheet gives records that can be compared field by field.
    auto lookOf = [](UINode& node) {
        const ComputedStyle& s = *node.GetComputedStyle();
        return Look{static_cast<u8>(s.flexDirection), static_cast<u8>(s.alignItems), static_cast<u8>(s.justifyContent),
                    s.columnGapPx, s.flexGrow, node.GetTextAlignment(), node.GetVerticalTextAlignment()};
    };
    // Taken before any sheet is applied, so it holds what the constructors and owners gave. The
    // last part of the test compares against this and not against general defaults.
    std::vector<Look> built;
    for (UINode* node : nodes)
        built.push_back(lookOf(*node));
    EXPECT_EQ(built[0].justifyContent, 2);
    EXPECT_EQ(built[0].columnGap, 6.0f);
    EXPECT_EQ(built[0].textAlign, 1u);
    EXPECT_EQ(built[1].textAlign, 3u);
    EXPECT_EQ(built[2].verticalAlign, 1u);
    EXPECT_EQ(built[3].flexGrow, 1.0f);
    EXPECT_EQ(built[5].textAlign, 3u);
    EXPECT_EQ(built[5].verticalAlign, 1u);

    // The codes the sheet's values give on a node that starts from the defaults.
    core::Ref<UIWidget> plain = guitest::Make<UIWidget>();
    plain->SetTag("plain");
    root->AddChild(plain.Get());
    Restyle("plain { align-items: flex-end; justify-content: flex-end }");
    const Look flexEnd = lookOf(*plain);
    // Both values must differ from what the button was built with, or the override below could not
    // be told from the constructor's own setting.
    EXPECT_NE(flexEnd.alignItems, built[0].alignItems);
    EXPECT_NE(flexEnd.justifyContent, built[0].justifyContent);

    // The selector "text" reaches the two label parts by their tag. The numbers are unlike the
    // built ones, such as a gap of 17 against the button's 6 and a flex-grow of 5 against the
    // part's 1.
    Restyle("button, checkbox, label, text, switch { flex-direction: column; align-items: flex-end; justify-content: flex-end; "
            "column-gap: 17px; flex-grow: 5; text-align: right; vertical-align: bottom }");
    for (usize i = 0; i < nodes.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        const Look styled = lookOf(*nodes[i]);
        EXPECT_EQ(styled.columnGap, 17.0f);
        EXPECT_EQ(styled.flexGrow, 5.0f);
        EXPECT_EQ(styled.textAlign, 2u);
        EXPECT_EQ(styled.verticalAlign, 2u);
        EXPECT_EQ(styled.flexDirection, 1);
        // Compared with the code read from the plain node, so the test does not depend on which
        // number stands for flex-end.
        EXPECT_EQ(styled.alignItems, flexEnd.alignItems);
        EXPECT_EQ(styled.justifyContent, flexEnd.justifyContent);
    }

    // The new sheet replaces the old one and has no rule for any node in the list. All the
    // overrides fall away, and each node must return to its own built values, for example the
    // button's gap from 17 to 6.
    Restyle("panel { width: 1px }");
    for (usize i = 0; i < nodes.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        const Look back = lookOf(*nodes[i]);
        EXPECT_EQ(back.flexDirection, built[i].flexDirection);
        EXPECT_EQ(back.alignItems, built[i].alignItems);
        EXPECT_EQ(back.justifyContent, built[i].justifyContent);
        EXPECT_EQ(back.columnGap, built[i].columnGap);
        EXPECT_EQ(back.flexGrow, built[i].flexGrow);
        EXPECT_EQ(back.textAlign, built[i].textAlign);
        EXPECT_EQ(back.verticalAlign, built[i].verticalAlign);
    }
}
