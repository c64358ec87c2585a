// The input bridge: the key table, modifiers, pad buttons and sticks, touches and their mouse
// echoes, the letterbox, the window's text input and the cursor.

#include "TestGui.h"

#include "Gui/GuiContext.h"
#include "Gui/GuiEvent.h"
#include "Gui/Input/GuiInputBridge.h"
#include "Shell/ShellWindow.h"

using namespace guitest;

namespace
{
    // The shell's key names in its code order (0 is no key).
    const char* const kShellKeyNames[118] = {
        "",          "a",          "b",          "c",           "d",          "e",          "f",
        "g",         "h",          "i",          "j",           "k",          "l",          "m",
        "n",         "o",          "p",          "q",           "r",          "s",          "t",
        "u",         "v",          "w",          "x",           "y",          "z",          "0",
        "1",         "2",          "3",          "4",           "5",          "6",          "7",
        "8",         "9",          "f1",         "f2",          "f3",         "f4",         "f5",
        "f6",        "f7",         "f8",         "f9",          "f10",        "f11",        "f12",
        "f13",       "f14",        "f15",        "f16",         "f17",        "f18",        "f19",
        "f20",       "f21",        "f22",        "f23",         "f24",        "enter",      "escape",
        "backspace", "tab",        "space",      "minus",       "equals",     "leftbracket", "rightbracket",
        "backslash", "semicolon",  "apostrophe", "grave",       "comma",      "period",     "slash",
        "capslock",  "scrolllock", "numlock",    "printscreen", "pause",      "insert",     "home",
        "pageup",    "delete",     "end",        "pagedown",    "right",      "left",       "down",
        "up",        "numpad0",    "numpad1",    "numpad2",     "numpad3",    "numpad4",    "numpad5",
        "numpad6",   "numpad7",    "numpad8",    "numpad9",     "numpaddivide", "numpadmultiply", "numpadminus",
        "numpadplus", "numpadenter", "numpaddecimal", "leftctrl", "leftshift", "leftalt",   "leftsuper",
        "rightctrl", "rightshift", "rightalt",   "rightsuper",  "menu",       "back",
    };

    // Stands in for an open 800 by 600 window at scale 1. Text input is the part with state: the
    // calls go into the log as short strings, so a test can compare both their order and their
    // arguments in one expectation.
    class FakeWindow : public shell::ShellWindow
    {
    public:
        u32 Id() const override { return 1; }
        i32 Width() const override { return 800; }
        i32 Height() const override { return 600; }
        i32 PixelWidth() const override { return 800; }
        i32 PixelHeight() const override { return 600; }
        i32 X() const override { return 0; }
        i32 Y() const override { return 0; }
        void SetPosition(i32, i32) override {}
        void SetSize(i32, i32) override {}
        f32 DisplayScale() const override { return 1.0f; }
        shell::NativeWindowHandle NativeHandle() const override { return {}; }
        bool IsOpen() const override { return true; }
        bool IsMinimized() const override { return false; }
        void MarkClosed() override {}
        void StartTextInput(shell::TextInputKind kind) override
        {
            active = true;
            this->kind = kind;
            log.push_back(kind == shell::TextInputKind::Password ? "start password" : "start text");
        }
        void StopTextInput() override
        {
            // The kind is left as it was, so after a stop ActiveTextInputKind still answers with
            // the last one started. IsTextInputActive tells whether it counts.
            active = false;
            log.push_back("stop");
        }
        bool IsTextInputActive() const override { return active; }
        shell::TextInputKind ActiveTextInputKind() const override { return kind; }
        void SetTextInputArea(i32 x, i32 y, i32 width, i32 height, i32 cursor) override
        {
            // The five numbers follow the parameter order: x, y, width, height, cursor. They are
            // whole pixels by now, so whatever rounding the bridge did shows in the string.
            log.push_back("area " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
                          std::to_string(height) + " " + std::to_string(cursor));
        }
        void SetTitle(core::StringView) override {}
        void Raise() override {}
        bool active = false;
        shell::TextInputKind kind = shell::TextInputKind::Text;
        std::vector<std::string> log;
    };

    // A mouse whose position the test writes directly. Cursor calls are counted as well as stored,
    // because a repeated call with the same value would not show in the stored state.
    class FakeMouse : public shell::MouseState
    {
    public:
        f32 X() const override { return x; }
        f32 Y() const override { return y; }
        f32 GlobalX() const override { return x; }
        f32 GlobalY() const override { return y; }
        f32 DeltaX() const override { return 0; }
        f32 DeltaY() const override { return 0; }
        f32 WheelX() const override { return 0; }
        f32 WheelY() const override { return 0; }
        bool IsDown(i32) const override { return false; }
        bool WasPressed(i32 b) const override { return b == pressed; }
        bool WasReleased(i32 b) const override { return b == released; }
        bool IsRelativeMode() const override { return false; }
        void SetRelativeMode(bool) override {}
        bool IsCursorVisible() const override { return visible; }
        void SetCursorVisible(bool v) override
        {
            visible = v;
            ++visibilityCalls;
        }
        void SetCursor(shell::CursorShape s) override
        {
            shape = s;
            ++shapeCalls;
        }
        void SetCapture(bool) override {}
        f32 x = 0, y = 0;
        // The value -1 matches no button numbered from 0 up, so by default nothing counts as
        // pressed or released.
        i32 pressed = -1, released = -1;
        bool visible = true;
        int visibilityCalls = 0, shapeCalls = 0;
        shell::CursorShape shape = shell::CursorShape::Default;
    };

    // The points are the fingers on the screen at the moment of a poll. A test edits the list
    // between polls to lift, land or move fingers.
    class FakeTouches : public shell::TouchState
    {
    public:
        u32 Count() const override { return static_cast<u32>(points.size()); }
        bool GetTouch(i32 i, shell::TouchPoint& out) const override
        {
            // An index out of range answers false and leaves the output untouched, so the result
            // must be tested before the point is read.
            if (i < 0 || static_cast<usize>(i) >= points.size())
                return false;
            out = points[static_cast<usize>(i)];
            return true;
        }
        bool AnyTouch() const override { return !points.empty(); }
        std::vector<shell::TouchPoint> points;
    };

    // A widget that asks for text input while leaving the rest to the test: the password flag, and
    // whether it can name an area for the input method.
    class TextField : public gui::UIWidget
    {
    public:
        bool WantsTextInput() override { return true; }
        bool IsPasswordInput() override { return password; }
        bool GetTextInputArea(gui::Rect* out, f32* caretX) override
        {
            // With no area neither output is written. The log of a test that leaves hasArea false
            // therefore holds starts and stops with no area lines.
            if (!hasArea)
                return false;
            *out = area;
            *caretX = caret;
            return true;
        }
        bool password = false;
        bool hasArea = false;
        gui::Rect area;
        f32 caret = 0.0f;
    };

    shell::InputEvent Event(shell::InputEventKind kind)
    {
        // Just the kind is set. The other fields keep their defaults, so a test fills in those its
        // event needs.
        shell::InputEvent e;
        e.kind = kind;
        return e;
    }
} // namespace

// Checks the key table by a round trip: shell code to GUI key, GUI key to its chord text, and that
// text against the name listed for the code. A swapped or missing entry fails with the code in the
// message.
TEST(BridgeTables, EveryShellKeyBecomesTheGuiKeyOfItsName)
{
    // The name table is indexed by the same code, so it needs an entry for each code below
    // kKeyCodeCount, in code order. A key added to the shell needs its name at the matching place.
    for (i32 code = 0; code < shell::kKeyCodeCount; ++code)
    {
        u32 gui = gui::TranslateKey(code);
        std::string name = kShellKeyNames[code];
        EXPECT_EQ(Str(gui::FormatKeyChord(gui::KeyChord{gui, 0, false})), name) << code;
    }
    // One step beyond either end of the table, -1 and 118, must give 0 (no key) and not read
    // outside it.
    EXPECT_EQ(gui::TranslateKey(-1), 0u);
    EXPECT_EQ(gui::TranslateKey(118), 0u);
    // Three modifiers go in but 5 has two bits set, 1 and 4, so one of the three adds nothing. The
    // next line gives 10, which is 2 and 8, so the two results share no bit.
    EXPECT_EQ(gui::TranslateModifiers(shell::keymod::kRightShift | shell::keymod::kLeftAlt | shell::keymod::kCapsLock), 5u);
    EXPECT_EQ(gui::TranslateModifiers(shell::keymod::kRightCtrl | shell::keymod::kLeftGui), 10u);
    // The shell and the GUI number these two buttons the other way round: 2 becomes 1 and 1
    // becomes 2. Passing the number through unchanged would exchange them.
    EXPECT_EQ(gui::TranslateMouseButton(2), 1);
    EXPECT_EQ(gui::TranslateMouseButton(1), 2);
    EXPECT_EQ(gui::TranslatePadButton(14), 4);
    // A pad button without a GUI counterpart gives -1, since 0 is a real button.
    EXPECT_EQ(gui::TranslatePadButton(8), -1);
    EXPECT_EQ(gui::TranslateCursor(17), shell::CursorShape::Pointer);
    EXPECT_EQ(gui::TranslateCursor(11), shell::CursorShape::Default);
    EXPECT_EQ(gui::TranslateInputKind(7), 0);
}

// Sets up a 400 by 300 root covered by a single text field, with a bridge on the root's context. A
// point inside the target thus lands on the field, and the log shows which mouse events reached it
// and in what order.
class BridgeTest : public TestGui
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the lines below already use the root.
        TestGui::SetUp();
        FixedSize(root.Get(), 400, 300);
        root->SetSize({400, 300});
        ctx = root->GetContext();
        bridge = std::make_unique<gui::GuiInputBridge>(ctx);
        button = Make<TextField>();
        Style(button.Get(), [](gui::ComputedStyle& s) {
            s.position = 2;
            s.width = gui::Length::Px(400);
            s.height = gui::Length::Px(300);
        });
        button->SetSize({400, 300});
        button->SetFocusable(true);
        root->AddChild(button.Get());
        for (gui::GuiEventType t : {gui::event::kMouseDown, gui::event::kMouseUp, gui::event::kClick})
            button->AddEventListener(t, [this, t](gui::GuiEvent& e) {
                // Logging in one phase keeps the log to one entry per event, even if the listener
                // is also called in another phase. The type is captured by value because the loop
                // variable is gone when the event arrives.
                if (e.phase != gui::GuiEventPhase::Bubble)
                    log.push_back(t == gui::event::kMouseDown ? "down" : t == gui::event::kMouseUp ? "up" : "click");
            });
    }
    // An 800x300 window showing the 400x300 target letterboxed: bars 200 wide on each side.
    static core::ScreenFit Letterbox()
    {
        // The scale is the smaller of 800/400 and 300/300, so 1. The target stays 400 wide and the
        // other 400 pixels are shared by the two bars. Window x 300 is target x 100, while window
        // x 50 lies in the left bar.
        core::ScreenFit fit;
        fit.windowWidth = 800;
        fit.windowHeight = 300;
        fit.renderWidth = 400;
        fit.renderHeight = 300;
        fit.fitMode = core::FitMode::Letterbox;
        return fit;
    }
    gui::GuiContext* ctx = nullptr;
    std::unique_ptr<gui::GuiInputBridge> bridge;
    core::Ref<TextField> button;
    std::vector<std::string> log;
};

TEST_F(BridgeTest, PadReleaseActivatesOnlyWhereThePressBegan)
{
    int activations = 0;
    button->SetFocusable(true);
    ctx->SetFocus(button.Get());
    // Counts the chords of pad button 0 and no others, so a release of button 1 later in the test
    // cannot change the number. Returning true marks the chord as handled.
    ctx->SetKeyChordHandler([&](const gui::KeyChord& c) {
        activations += c.isPad && c.key == 0 ? 1 : 0;
        return true;
    });
    auto pad = [&](shell::InputEventKind k, i32 b) {
        shell::InputEvent e = Event(k);
        e.padButton = b;
        return bridge->Dispatch(e);
    };
    // The press is taken, as the true result shows, yet it sends no chord. The activation comes
    // with the release.
    EXPECT_TRUE(pad(shell::InputEventKind::PadButtonDown, 0));
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(pad(shell::InputEventKind::PadButtonUp, 0));
    EXPECT_EQ(activations, 1);
    pad(shell::InputEventKind::PadButtonDown, 0);
    // Focus is dropped between press and release, so the release finds another target than the
    // press had and must not activate. The count stays at 1.
    ctx->SetFocus(nullptr);
    pad(shell::InputEventKind::PadButtonUp, 0);
    EXPECT_EQ(activations, 1) << "the focus moved during the press";
    // The press begins with the first button held: a second one pressed after the focus moved
    // does not make the first one's release activate where the focus is now.
    ctx->SetFocus(button.Get());
    pad(shell::InputEventKind::PadButtonDown, 0);
    ctx->SetFocus(nullptr);
    pad(shell::InputEventKind::PadButtonDown, 1);
    pad(shell::InputEventKind::PadButtonUp, 0);
    pad(shell::InputEventKind::PadButtonUp, 1);
    EXPECT_EQ(activations, 1) << "the press began on the button";
    EXPECT_FALSE(pad(shell::InputEventKind::PadButtonDown, 13)) << "guide has no GUI button";
}

TEST_F(BridgeTest, LeftStickHysteresis)
{
    std::vector<std::string> nav;
    // Declines the chords, so the stick's movement is not used up by this handler.
    ctx->SetKeyChordHandler([](const gui::KeyChord&) { return false; });
    auto axis = [&](f32 v) {
        shell::InputEvent e = Event(shell::InputEventKind::PadAxis);
        e.padAxis = 1;
        e.value = v;
        bridge->Dispatch(e);
    };
    // 0.45 and 0.4 both lie between the two thresholds but have opposite results: from rest 0.45
    // starts nothing, while after 0.55 has started the repeat 0.4 keeps it going. Only 0.3, below
    // 0.33, stops it. A stick trembling around 0.5 therefore does not start and stop over and
    // over.
    axis(0.45f);
    EXPECT_FALSE(ctx->IsNavRepeating());
    axis(0.55f);
    EXPECT_TRUE(ctx->IsNavRepeating());
    axis(0.4f); // between 0.33 and 0.5: held
    EXPECT_TRUE(ctx->IsNavRepeating());
    axis(0.3f);
    EXPECT_FALSE(ctx->IsNavRepeating());
    // Axis 3 feeds scrolling instead of navigation, and 0.7 arrives as the y value unchanged.
    shell::InputEvent right = Event(shell::InputEventKind::PadAxis);
    right.padAxis = 3;
    right.value = 0.7f;
    bridge->Dispatch(right);
    EXPECT_FLOAT_EQ(ctx->GetStickScroll().y, 0.7f);
}

TEST_F(BridgeTest, TouchesReleaseBeforeNewOnesAndMouseEchoesAreDropped)
{
    FakeTouches touches;
    // The first number is the finger's id and the last two are its position, so this is finger 1
    // at (10, 10). The bridge tells fingers apart by id from one poll to the next.
    touches.points.push_back({1, 0, 0, 1, 10, 10});
    bridge->Poll(nullptr, &touches, nullptr);
    EXPECT_TRUE(ctx->IsTouchDown());
    touches.points[0] = {2, 0, 0, 1, 100, 100}; // finger 1 lifted, finger 2 landed
    log.clear();
    bridge->Poll(nullptr, &touches, nullptr);
    // The up and the click finish finger 1's press, and the down belongs to finger 2. In the other
    // order the new press would begin while the old one was still held.
    EXPECT_EQ(log, (std::vector<std::string>{"up", "click", "down"}));
    // Lifts finger 2, so no touch is down but (100, 100) remains the last touched place. The log
    // is cleared afterwards to leave out that release.
    touches.points.clear();
    bridge->Poll(nullptr, &touches, nullptr);
    log.clear();
    shell::InputEvent echo = Event(shell::InputEventKind::MouseDown);
    // (101, 101) is one pixel from the last touch on both axes, so it is dropped even though the
    // finger has already lifted. At x 200 it is 100 pixels away and counts as a real click.
    echo.x = 101;
    echo.y = 101;
    EXPECT_FALSE(bridge->Dispatch(echo)) << "within 2 pixels of the last touch";
    EXPECT_TRUE(log.empty());
    echo.x = 200;
    EXPECT_TRUE(bridge->Dispatch(echo));
    EXPECT_EQ(log, (std::vector<std::string>{"down"}));
}

TEST_F(BridgeTest, ALetterboxClickHitsNothing)
{
    bridge->SetScreenFit(Letterbox());
    EXPECT_FLOAT_EQ(bridge->MapPoint({300, 50}).x, 100.0f);
    shell::InputEvent down = Event(shell::InputEventKind::MouseDown);
    // Window x 50 is left of 200, where the target begins, so the press belongs to no widget: it
    // is not taken, nothing is logged and no hover target is set.
    down.x = 50;
    down.y = 50;
    EXPECT_FALSE(bridge->Dispatch(down));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ctx->GetHoverTarget(), nullptr);
    // A press inside still gets its release outside.
    down.x = 300;
    bridge->Dispatch(down);
    shell::InputEvent up = Event(shell::InputEventKind::MouseUp);
    up.x = 50;
    up.y = 50;
    bridge->Dispatch(up);
    // The release in the bar still reaches the field, which would otherwise stay pressed. There is
    // no click, because the release was not over the widget that was pressed.
    EXPECT_EQ(log, (std::vector<std::string>{"down", "up"}));
}

// A host that has placed the point itself (a world panel's own point) feeds the event there: the
// screen fit is not applied again, and touch echoes are still dropped.
TEST_F(BridgeTest, AnEventAtAPlacedPointSkipsTheScreenFit)
{
    // The fit is set so that applying it by mistake would show: through it, (50, 50) falls in the
    // left bar and the press would miss.
    bridge->SetScreenFit(Letterbox());
    shell::InputEvent down = Event(shell::InputEventKind::MouseDown);
    down.x = 50;
    down.y = 50;
    EXPECT_TRUE(bridge->DispatchAt(down, {50, 50})) << "at (50, 50) of the tree, not in the letterbox";
    shell::InputEvent up = Event(shell::InputEventKind::MouseUp);
    // The event's own position was never filled in. The point passed beside it is used, as the
    // pointer position of 60 confirms below.
    EXPECT_TRUE(bridge->DispatchAt(up, {60, 50}));
    EXPECT_EQ(log, (std::vector<std::string>{"down", "up", "click"}));
    EXPECT_FLOAT_EQ(ctx->GetPointerPosition().x, 60.0f);
    FakeTouches touches;
    touches.points.push_back({1, 0, 0, 1, 10, 10});
    bridge->Poll(nullptr, &touches, nullptr);
    log.clear();
    // The event still carries (50, 50), far from the finger at (10, 10). It is dropped because the
    // placed point is what gets compared with the touch.
    EXPECT_FALSE(bridge->DispatchAt(down, {10, 10})) << "an echo of the finger that is down";
    EXPECT_TRUE(log.empty());
}

TEST_F(BridgeTest, PasswordRestartAndCursorNoneHidesOnce)
{
    FakeWindow window;
    FakeMouse mouse;
    bridge->SetWindow(&window);
    bridge->SetCursorSink(&mouse);
    ctx->SetFocus(button.Get());
    bridge->SyncTextInput();
    // The focus stays on the same field and only its kind changes. The sync has to notice this and
    // stop before starting again, or the window would keep treating a password as plain text.
    button->password = true;
    bridge->SyncTextInput();
    ctx->SetFocus(nullptr);
    bridge->SyncTextInput();
    EXPECT_EQ(window.log, (std::vector<std::string>{"start text", "stop", "start password", "stop"}));

    button->SetCursor(3);
    // Puts the pointer over the field, so the poll finds the field's cursor and passes it on
    // without a separate SyncCursor call.
    mouse.x = 10;
    mouse.y = 10;
    bridge->Poll(&mouse, nullptr, nullptr);
    EXPECT_EQ(mouse.shape, shell::CursorShape::Text);
    // Cursor 19 hides the mouse instead of choosing a shape. The second sync finds it already
    // hidden and sends nothing, so the count stays at 1.
    button->SetCursor(19);
    bridge->SyncCursor();
    bridge->SyncCursor();
    EXPECT_FALSE(mouse.visible);
    EXPECT_EQ(mouse.visibilityCalls, 1);
    // Once the cursor is hidden, another sync must not send a shape either.
    const int shapes = mouse.shapeCalls;
    bridge->SyncCursor();
    EXPECT_EQ(mouse.shapeCalls, shapes);
}

// The input-method box goes to the window in window pixels: through the screen fit when one is
// in force, each size rounded to the nearest pixel, the caret from the box's left edge.
TEST_F(BridgeTest, TheTextInputAreaReachesTheWindowInWindowPixels)
{
    struct Case
    {
        bool fitted;
        int via; // 0 the sync itself, 1 a poll, 2 a dispatched event
        const char* sent;
    };
    // The area is x 10.25 to 10, y 20, width 99.6 to 100 and height 29.7 to 30. The caret is 40 -
    // 10.25 = 29.75 and is sent as 29, so its fraction is dropped, not rounded. The fit adds the
    // 200 pixel bar to x, giving 210, and changes nothing else at scale 1.
    for (const Case& c : {Case{false, 0, "area 10 20 100 30 29"}, Case{true, 0, "area 210 20 100 30 29"},
                          Case{true, 1, "area 210 20 100 30 29"}, Case{true, 2, "area 210 20 100 30 29"}})
    {
        auto sync = [&] {
            if (c.via == 0)
                bridge->SyncTextInput();
            else if (c.via == 1)
                bridge->Poll(nullptr, nullptr, nullptr);
            else
                bridge->Dispatch(Event(shell::InputEventKind::KeyUp));
        };
        FakeWindow window;
        bridge->SetWindow(&window);
        if (c.fitted)
            bridge->SetScreenFit(Letterbox());
        else
            bridge->ClearScreenFit();
        button->hasArea = true;
        button->area = {10.25f, 20.0f, 99.6f, 29.7f};
        button->caret = 40.0f; // local x: 29.75 from the box's left edge
        ctx->SetFocus(button.Get());
        // Synced twice with nothing changed in between. The expected log has a single area line,
        // so the bridge must remember what it last sent.
        sync();
        sync();
        EXPECT_EQ(window.log, (std::vector<std::string>{"start text", c.sent})) << c.sent << " via " << c.via
                                                                               << ": an unchanged area is sent once";
        // Dropping the focus and syncing ends text input on this window, so the next pass starts
        // from a stopped state and logs its own start. The bridge then lets go of the window,
        // which is destroyed at the end of the pass.
        ctx->SetFocus(nullptr);
        bridge->SyncTextInput();
        bridge->SetWindow(nullptr);
    }
}

TEST_F(BridgeTest, DroppedFilesAtOnePlaceAreOneDrop)
{
    std::vector<std::string> texts;
    // The hook notes the text of the drop it is asked about, so the list shows how the files were
    // grouped: one entry per drop, not per file.
    button->SetDragQueryHook([&](gui::DropQuery* q) {
        texts.push_back(Str(q->data->text));
        q->Accept(0);
    });
    core::Array<shell::DroppedFile> files;
    for (const char* p : {"/a", "/b", "/c"})
    {
        shell::DroppedFile f;
        f.x = 10;
        f.y = 10;
        f.path = core::WideString(p);
        files.PushBack(f);
    }
    shell::DroppedFile other;
    other.x = 20;
    other.y = 20;
    other.path = core::WideString("/d");
    files.PushBack(other);
    EXPECT_TRUE(bridge->DropFiles(files));
    // The three files at (10, 10) become one drop named by its count, while the single file at
    // (20, 20) keeps its path as the text.
    EXPECT_EQ(texts, (std::vector<std::string>{"3 files", "/d"}));
}

TEST_F(BridgeTest, DroppedFilesGroupByWindowPassTheFilterAndAnswerWhetherAnyWasTaken)
{
    std::vector<std::string> texts;
    button->SetDragQueryHook([&](gui::DropQuery* q) {
        texts.push_back(Str(q->data->text));
        // Leaving out Accept is how a drop is refused. The path is noted first, so a refused drop
        // still shows that it was offered.
        if (Str(q->data->text) != "/refused")
            q->Accept(0);
    });
    auto drop = [](u32 window, const char* path) {
        shell::DroppedFile f;
        f.windowId = window;
        f.x = 10;
        f.y = 10;
        f.path = core::WideString(path);
        return f;
    };
    core::Array<shell::DroppedFile> files;
    files.PushBack(drop(1, "/refused"));
    files.PushBack(drop(2, "/a"));
    files.PushBack(drop(2, "/b"));
    files.PushBack(drop(0, "/any"));
    // Same place, different windows: three drops; one refused, so any (not every) was taken.
    EXPECT_TRUE(bridge->DropFiles(files));
    // The files share a position, so only the window id separates them: 1 alone, the two of window
    // 2 together, then 0. The drops keep the order of the list.
    EXPECT_EQ(texts, (std::vector<std::string>{"/refused", "2 files", "/any"}));

    // A filter keeps its own window's drops and those of window 0.
    texts.clear();
    // The file of window 1 is filtered out before the field is asked, so "/refused" is missing
    // from the texts.
    EXPECT_TRUE(bridge->DropFiles(files, 2));
    EXPECT_EQ(texts, (std::vector<std::string>{"2 files", "/any"}));
    texts.clear();
    core::Array<shell::DroppedFile> refused;
    refused.PushBack(drop(1, "/refused"));
    // Two ways to get false: with filter 1 the drop is offered and refused, with filter 3 nothing
    // is left to offer. The single text below comes from the first call.
    EXPECT_FALSE(bridge->DropFiles(refused, 1));
    EXPECT_FALSE(bridge->DropFiles(refused, 3));
    EXPECT_EQ(texts, (std::vector<std::string>{"/refused"}));

    // Without a context nothing is read.
    gui::GuiInputBridge detached(nullptr);
    // The same list was taken above, so the false here comes from the bridge having no context.
    EXPECT_FALSE(detached.DropFiles(files));
}

TEST_F(BridgeTest, PollTakesTheShellsInputRecord)
{
    // An input record with nothing but touches. The keyboard and mouse are null and there are no
    // gamepads or events, so the poll has to cope with absent devices.
    struct FakeInput : shell::ShellInput
    {
        shell::KeyboardState* Keyboard() override { return nullptr; }
        shell::MouseState* Mouse() override { return nullptr; }
        shell::TouchState* Touches() override { return touches; }
        i32 GamepadCount() const override { return 0; }
        shell::GamepadState* Gamepad(i32) override { return nullptr; }
        core::Span<const shell::InputEvent> InputEvents() const override { return {}; }
        u32 MouseFocusWindow() const override { return 0; }
        u32 KeyboardFocusWindow() const override { return 0; }
        void BeginFrame() override {}
        FakeTouches* touches = nullptr;
    };
    FakeTouches touches;
    touches.points.push_back({1, 0, 0, 1, 10, 10});
    FakeInput input;
    input.touches = &touches;
    // The cast selects the overload that takes the whole input record. A null record leaves the
    // state as it was, so no touch is down until the real record is polled.
    bridge->Poll(static_cast<shell::ShellInput*>(nullptr));
    EXPECT_FALSE(ctx->IsTouchDown());
    bridge->Poll(&input);
    EXPECT_TRUE(ctx->IsTouchDown());
}
