// The event pump: SDL events pushed into the queue and what the pump makes of them.

#include "InputRecords.h"
#include "SdlShellDetail.h"
#include "ShellTestSupport.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace shelltest;

namespace
{
    // Drives the shell's event pump with hand-made SDL events and checks what it makes of them. A
    // test pushes events into SDL's queue, runs one pump, then reads the results in up to three
    // places: the list of input or window events, the keyboard, mouse and touch states, and the
    // windows themselves. Those lists and the press edges describe the latest pump alone, while
    // held keys, touches and focus last from pump to pump. The order of pushes and pumps is
    // therefore part of each test. The last test calls the mapping functions directly and needs no
    // shell.
    class PumpTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            shell = MakeShell();
            ASSERT_TRUE(shell->IsRunning());
            mainId = shell->MainWindow()->Id();
            // This pump takes up whatever starting the shell left in the queue, so the exact event
            // counts in the tests cover only what they push themselves.
            shell->PumpEvents();
        }

        // Asks the shell anew on each call, because the list belongs to the latest pump and
        // changes with the next one.
        core::Span<const shell::InputEvent> Events() { return shell->Input().InputEvents(); }

        core::UniquePtr<shell::Shell> shell;
        u32 mainId = 0;
    };

    // The pump's text of a composition event carrying `text`.
    std::string CompositionText(shell::Shell& shell, const std::string& text)
    {
        SDL_Event event{};
        event.type = SDL_TEXTEDITING_EXT;
        // SDL hands over this text as heap memory that the receiver frees with SDL_free, so it
        // must come from SDL_strdup and not point into the std::string.
        event.editExt.text = SDL_strdup(text.c_str());
        event.editExt.start = 2;
        event.editExt.length = 3;
        Push(event);
        shell.PumpEvents();
        core::Span<const shell::InputEvent> events = shell.Input().InputEvents();
        // Returning a marker keeps events[0] from being read when the list is empty, and makes the
        // caller's comparison fail with a readable text.
        if (events.Size() != 1 || events[0].kind != shell::InputEventKind::Composition)
            return "<no composition event>";
        // Start and length must arrive as sent, even when the text itself is cut.
        EXPECT_EQ(events[0].compositionStart, 2);
        EXPECT_EQ(events[0].compositionLength, 3);
        // Copies the text into a std::string, so the caller can compare it after a later pump has
        // replaced the event.
        return events[0].text;
    }
} // namespace

// Edges add up over all the events of one pump, while the state follows the last one. A tap
// shorter than a frame is thus still seen as pressed and released, though the key is already up.
TEST_F(PumpTest, PressAndReleaseInOnePumpLeaveBothEdges)
{
    Push(KeyEvent(true, SDL_SCANCODE_A, 0, mainId));
    Push(KeyEvent(false, SDL_SCANCODE_A, 0, mainId));
    shell->PumpEvents();
    shell::KeyboardState* keyboard = shell->Input().Keyboard();
    // Key 1 is what the A scancode maps to; the table in the next test has the same pair as 4 to
    // 1.
    EXPECT_TRUE(keyboard->WasPressed(1));
    EXPECT_TRUE(keyboard->WasReleased(1));
    EXPECT_FALSE(keyboard->IsDown(1));
    ASSERT_EQ(Events().Size(), 2u);
    EXPECT_EQ(Events()[0].kind, shell::InputEventKind::KeyDown);
    EXPECT_EQ(Events()[1].kind, shell::InputEventKind::KeyUp);
    EXPECT_EQ(Events()[0].windowId, mainId);

    // A held key: the next pump clears the edges and keeps the state.
    Push(KeyEvent(true, SDL_SCANCODE_A, 0, mainId));
    shell->PumpEvents();
    EXPECT_TRUE(keyboard->WasPressed(1));
    // Nothing was pushed since the last pump, so this one only ages the state: the edge goes, the
    // key stays down.
    shell->PumpEvents();
    EXPECT_TRUE(keyboard->IsDown(1));
    EXPECT_FALSE(keyboard->WasPressed(1));
    EXPECT_TRUE(Events().IsEmpty());
    // A repeated key down gives an event but no new edge.
    Push(KeyEvent(true, SDL_SCANCODE_A, 0, mainId));
    shell->PumpEvents();
    EXPECT_EQ(Events().Size(), 1u);
    EXPECT_FALSE(keyboard->WasPressed(1));
}

// Checks each pair twice, once through a pumped key event and once by calling the mapping
// function, so the pump cannot drift from the table behind it.
TEST_F(PumpTest, ScancodesMapToKeyCodes)
{
    struct Case
    {
        int scancode;
        shell::KeyCode key;
    };
    // The pairs pin the ends of runs and the places where the two orders part. Scancodes 4 and 29
    // give 1 and 26, both 25 apart, and 224 to 231 gives 108 to 115. But 39 gives 27 while 30
    // gives 28, so a plain offset would not do there. The last three have no key code and give 0.
    const Case cases[] = {{4, 1}, {29, 26}, {39, 27}, {30, 28}, {58, 37}, {115, 60}, {40, 61}, {57, 77},
                          {98, 92}, {89, 93}, {99, 107}, {224, 108}, {231, 115}, {101, 116}, {270, 117},
                          {282, 0}, {50, 0}, {100, 0}};
    for (const Case& c : cases)
    {
        Push(KeyEvent(true, c.scancode, 0, mainId));
        // One pump for each case keeps the list at a single event, so Events()[0] belongs to this
        // case.
        shell->PumpEvents();
        ASSERT_EQ(Events().Size(), 1u);
        EXPECT_EQ(Events()[0].key, c.key) << "scancode " << c.scancode;
        EXPECT_EQ(shell::detail::KeyCodeFromScancode(c.scancode), c.key);
    }
}

TEST_F(PumpTest, UnmappedKeyIsLoggedOnPressOnly)
{
    // The capture has to exist before the pump, which is where the message is written.
    LogCapture log;
    Push(KeyEvent(true, 50, 0, mainId));
    Push(KeyEvent(false, 50, 0, mainId));
    shell->PumpEvents();
    // The name is taken from SDL rather than spelled out, so the expected line holds whatever SDL
    // calls this scancode.
    std::string line = std::string("unmapped key scancode 50 ('") + SDL_GetScancodeName(static_cast<SDL_Scancode>(50)) + "')";
    EXPECT_TRUE(log.Has(core::LogLevel::Debug, line)) << line;
    // One record for two events: the press logs, the release stays silent.
    EXPECT_EQ(log.records.size(), 1u);
    ASSERT_EQ(Events().Size(), 2u);
    // An unmapped key is not dropped. Both of its events arrive, with key 0.
    EXPECT_EQ(Events()[0].key, 0);
    // Key 0 collects every unmapped key.
    EXPECT_TRUE(shell->Input().Keyboard()->WasPressed(0));
}

// The same bits must show in the event and in the keyboard state. 0x204 is left control, 0x4,
// together with caps lock, 0x200, the two bits that the table below leaves out.
TEST_F(PumpTest, ModifierBits)
{
    Push(KeyEvent(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL | KMOD_CAPS, mainId));
    shell->PumpEvents();
    ASSERT_EQ(Events().Size(), 1u);
    EXPECT_EQ(Events()[0].modifiers, 0x204u);
    EXPECT_EQ(shell->Input().Keyboard()->Modifiers(), 0x204u);

    struct Case
    {
        u32 platform;
        u32 engine;
    };
    // Left and right variants keep separate bits. KMOD_MODE has no engine bit and must vanish
    // instead of landing on another one.
    const Case cases[] = {{KMOD_LSHIFT, 0x1}, {KMOD_RSHIFT, 0x2}, {KMOD_RCTRL, 0x8}, {KMOD_LALT, 0x10},
                          {KMOD_RALT, 0x20}, {KMOD_LGUI, 0x40}, {KMOD_RGUI, 0x80}, {KMOD_NUM, 0x100},
                          {KMOD_SCROLL, 0x400}, {KMOD_MODE, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(shell::detail::ModifiersFromPlatform(c.platform), c.engine) << c.platform;
}

// Five events go into one pump, to show which values add up and which are simply replaced: motion
// deltas are summed, while the position is that of the last motion.
TEST_F(PumpTest, MouseButtonsMotionAndWheel)
{
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = mainId;
    // A button beyond the five that the state tracks. Its event still comes through, with button
    // 5, but no tracked button may go down because of it.
    event.button.button = 6;
    event.button.x = 5;
    event.button.y = 6;
    Push(event);
    event.button.button = SDL_BUTTON_RIGHT;
    Push(event);
    // The event is a union, so it is cleared before it is used as another type; otherwise bytes of
    // the button event would be read as motion fields.
    event = SDL_Event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = mainId;
    event.motion.x = 10;
    event.motion.y = 20;
    event.motion.xrel = 3;
    event.motion.yrel = -4;
    Push(event);
    // y is left at 20 from the first motion. The deltas add up to 3 + 2 = 5 across and -4 + 1 = -3
    // down.
    event.motion.x = 12;
    event.motion.xrel = 2;
    event.motion.yrel = 1;
    Push(event);
    event = SDL_Event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = mainId;
    // Only the precise fields are set and the whole-number ones stay 0, so the 1.5 expected below
    // can come from nowhere else.
    event.wheel.preciseY = 1.5f;
    event.wheel.preciseX = -0.5f;
    Push(event);
    shell->PumpEvents();

    ASSERT_EQ(Events().Size(), 5u);
    EXPECT_EQ(Events()[0].kind, shell::InputEventKind::MouseDown);
    EXPECT_EQ(Events()[0].mouseButton, 5);
    EXPECT_EQ(Events()[0].x, 5.0f);
    EXPECT_EQ(Events()[1].mouseButton, 2);
    shell::MouseState* mouse = shell->Input().Mouse();
    // Right is button 2 and must be the only one down; the unknown button from the first event
    // leaves no trace here.
    for (i32 button = 0; button < 5; ++button)
        EXPECT_EQ(mouse->IsDown(button), button == 2) << button;
    EXPECT_EQ(mouse->X(), 12.0f);
    EXPECT_EQ(mouse->Y(), 20.0f);
    EXPECT_EQ(mouse->DeltaX(), 5.0f);
    EXPECT_EQ(mouse->DeltaY(), -3.0f);
    EXPECT_EQ(mouse->WheelY(), 1.5f);
    EXPECT_EQ(mouse->WheelX(), -0.5f);
    EXPECT_EQ(Events()[4].y, 1.5f);
    // The test pushes no enter event, yet the focus is expected on the window that the mouse
    // events name.
    EXPECT_EQ(shell->Input().MouseFocusWindow(), mainId);

    // An idle pump sets motion and wheel back to zero and drops the press edge, but a held button
    // stays down.
    shell->PumpEvents();
    EXPECT_EQ(mouse->DeltaX(), 0.0f);
    EXPECT_EQ(mouse->WheelY(), 0.0f);
    EXPECT_TRUE(mouse->IsDown(2));
    EXPECT_FALSE(mouse->WasPressed(2));
}

TEST_F(PumpTest, LongTextIsCutWithoutSplittingACharacter)
{
    // An event holds at most 63 bytes of text, so 70 letters lose their last seven.
    EXPECT_EQ(CompositionText(*shell, std::string(70, 'a')), std::string(63, 'a'));
    // Bytes 63 and 64 (1-based) are one two-byte character.
    std::string straddled = std::string(62, 'b') + "\xC3\xA9" + std::string(10, 'c');
    // A cut at 63 bytes would keep the first half of the two-byte character, so the text is cut
    // back to the 62 bytes before it.
    EXPECT_EQ(CompositionText(*shell, straddled), std::string(62, 'b'));
    EXPECT_EQ(CompositionText(*shell, "short"), "short");

    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = mainId;
    // SDL's text event has a small fixed buffer inside the event, unlike the heap text of the
    // composition event. These six bytes and the terminator fit.
    std::strcpy(event.text.text, "h\xC3\xA9llo");
    Push(event);
    shell->PumpEvents();
    ASSERT_EQ(Events().Size(), 1u);
    EXPECT_EQ(Events()[0].kind, shell::InputEventKind::TextInput);
    EXPECT_STREQ(Events()[0].text, "h\xC3\xA9llo");

    char out[shell::kInputEventTextSize];
    std::string three = std::string(61, 'x') + "\xE2\x82\xAC" + "yy"; // the euro sign spans bytes 62-64
    // 61 bytes plus the three of the sign make 64, one too many, so the whole sign goes along with
    // what follows it. The function returns the number of bytes it kept, here 61.
    EXPECT_EQ(shell::detail::CopyEventText(out, three.data(), three.size()), 61u);
}

// Closing a window other than the main one is only a request: the event is reported, and the
// window stays open until someone destroys it.
TEST_F(PumpTest, CloseOfASecondWindowKeepsRunning)
{
    core::Result<shell::ShellWindow*> second = shell->Windows().CreateWindow(HiddenDesc());
    ASSERT_TRUE(second.HasValue());
    // Takes up anything that creating the window queued, so the next pump reports the close alone.
    shell->PumpEvents();
    Push(WindowEvent(SDL_WINDOWEVENT_CLOSE, second.Value()->Id()));
    shell->PumpEvents();
    core::Span<const shell::WindowEvent> events = shell->Windows().Events();
    ASSERT_EQ(events.Size(), 1u);
    EXPECT_EQ(events[0].kind, shell::WindowEventKind::CloseRequested);
    EXPECT_EQ(events[0].windowId, second.Value()->Id());
    EXPECT_TRUE(second.Value()->IsOpen());
    EXPECT_TRUE(shell->IsRunning());
}

// The callback decides for both ways of ending the program, a close of the main window and SDL's
// quit. A refusal must leave no event, no closed window and no stopped shell.
TEST_F(PumpTest, VetoedMainCloseAndQuitChangeNothing)
{
    int asked = 0;
    shell->m_onQuitRequest = [&asked]() {
        ++asked;
        return false;
    };
    Push(WindowEvent(SDL_WINDOWEVENT_CLOSE, mainId));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    shell->PumpEvents();
    // Both events came in the same pump and each asked for itself; the first refusal does not
    // answer for the second.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(shell->Windows().Events().IsEmpty());
    EXPECT_TRUE(shell->IsRunning());

    // With consent the same close takes full effect: the event is reported, the main window closes
    // and the shell stops.
    shell->m_onQuitRequest = [] { return true; };
    Push(WindowEvent(SDL_WINDOWEVENT_CLOSE, mainId));
    shell->PumpEvents();
    ASSERT_EQ(shell->Windows().Events().Size(), 1u);
    EXPECT_EQ(shell->Windows().Events()[0].kind, shell::WindowEventKind::CloseRequested);
    EXPECT_FALSE(shell->MainWindow()->IsOpen());
    EXPECT_FALSE(shell->IsRunning());
}

// No callback is set, which counts as consent. SDL's quit event names no window, so the pump
// reports it under the main window's id.
TEST_F(PumpTest, QuitClosesTheMainWindow)
{
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    shell->PumpEvents();
    ASSERT_EQ(shell->Windows().Events().Size(), 1u);
    EXPECT_EQ(shell->Windows().Events()[0].windowId, mainId);
    EXPECT_FALSE(shell->IsRunning());
}

TEST_F(PumpTest, QuitWithoutMainWindowStillStops)
{
    // A second window keeps the manager busy while the main one is gone.
    ASSERT_TRUE(shell->Windows().CreateWindow(HiddenDesc()).HasValue());
    // DestroyWindow closes the window but leaves it in the manager's list; the flush takes it out,
    // so from there on the shell has no main window.
    shell->Windows().DestroyWindow(shell->MainWindow());
    shell->Windows().FlushDestroyedWindows();
    // Clears the queue after the destruction, so the empty event list below speaks for the quit
    // alone.
    shell->PumpEvents();
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    shell->PumpEvents();
    // With no main window left there is no id to report a close for, so the quit gives no window
    // event.
    EXPECT_TRUE(shell->Windows().Events().IsEmpty());
    EXPECT_FALSE(shell->IsRunning());
}

// Follows window events to three places: the event list, the window's own size and the input's
// focus ids.
TEST_F(PumpTest, WindowEvents)
{
    Push(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, mainId, 640, 480));
    // No window has the id 999, so this event is dropped.
    Push(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 999, 1, 1));
    Push(WindowEvent(SDL_WINDOWEVENT_MOVED, mainId, 7, 8));
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, mainId));
    Push(WindowEvent(SDL_WINDOWEVENT_ENTER, mainId));
    Push(WindowEvent(SDL_WINDOWEVENT_EXPOSED, mainId));
    shell->PumpEvents();
    core::Span<const shell::WindowEvent> events = shell->Windows().Events();
    // Six were pushed and four remain: the one for the unknown window is gone, and the enter event
    // changes the mouse focus without being listed.
    ASSERT_EQ(events.Size(), 4u);
    EXPECT_EQ(events[0].kind, shell::WindowEventKind::Resized);
    EXPECT_EQ(events[0].width, 640);
    // SDL sends both size and position in the same two numbers. The event's kind decides which
    // pair they fill, and the other pair stays 0.
    EXPECT_EQ(events[0].x, 0);
    // The SDL window itself was not resized here, so the 640 must have come from the event.
    EXPECT_EQ(shell->MainWindow()->Width(), 640);
    EXPECT_EQ(events[1].kind, shell::WindowEventKind::Moved);
    EXPECT_EQ(events[1].y, 8);
    EXPECT_EQ(events[1].width, 0);
    EXPECT_EQ(events[2].kind, shell::WindowEventKind::FocusGained);
    EXPECT_EQ(events[3].kind, shell::WindowEventKind::Exposed);
    EXPECT_EQ(shell->Input().KeyboardFocusWindow(), mainId);
    EXPECT_EQ(shell->Input().MouseFocusWindow(), mainId);

    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST, mainId));
    Push(WindowEvent(SDL_WINDOWEVENT_LEAVE, mainId));
    shell->PumpEvents();
    // 0 stands for no window having the focus.
    EXPECT_EQ(shell->Input().KeyboardFocusWindow(), 0u);
    EXPECT_EQ(shell->Input().MouseFocusWindow(), 0u);

    // A window that loses focus or the mouse after another took it leaves the other's.
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, mainId));
    Push(WindowEvent(SDL_WINDOWEVENT_ENTER, mainId));
    // Focus is cleared only when the window that loses it is the one that holds it. The loss can
    // arrive after another window's gain and must not undo that gain.
    Push(WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST, 999));
    Push(WindowEvent(SDL_WINDOWEVENT_LEAVE, 999));
    shell->PumpEvents();
    EXPECT_EQ(shell->Input().KeyboardFocusWindow(), mainId);
    EXPECT_EQ(shell->Input().MouseFocusWindow(), mainId);
}

// Covers the choice of which touch devices count as a screen, then follows one finger from touch
// to lift.
TEST_F(PumpTest, TouchesAndTheIndirectFilter)
{
    EXPECT_TRUE(shell::detail::IsIndirectTouchDevice(SDL_TOUCH_DEVICE_INDIRECT_ABSOLUTE));
    EXPECT_TRUE(shell::detail::IsIndirectTouchDevice(SDL_TOUCH_DEVICE_INDIRECT_RELATIVE));
    EXPECT_FALSE(shell::detail::IsIndirectTouchDevice(SDL_TOUCH_DEVICE_DIRECT));
    // An invalid type is not treated as indirect. The finger below relies on this, since its
    // device is unknown to SDL.
    EXPECT_FALSE(shell::detail::IsIndirectTouchDevice(SDL_TOUCH_DEVICE_INVALID));

    // No touch device is registered under the dummy driver: its type reads invalid, so the
    // finger counts as a screen touch.
    SDL_Event event{};
    event.type = SDL_FINGERDOWN;
    event.tfinger.touchId = 77;
    event.tfinger.fingerId = 5;
    event.tfinger.x = 0.5f;
    event.tfinger.y = 0.25f;
    event.tfinger.pressure = 0.8f;
    event.tfinger.windowID = mainId;
    Push(event);
    shell->PumpEvents();
    ASSERT_EQ(Events().Size(), 1u);
    EXPECT_EQ(Events()[0].kind, shell::InputEventKind::TouchDown);
    // For a touch, the event's value carries the pressure.
    EXPECT_EQ(Events()[0].value, 0.8f);
    shell::TouchState* touches = shell->Input().Touches();
    ASSERT_EQ(touches->Count(), 1u);
    shell::TouchPoint point;
    ASSERT_TRUE(touches->GetTouch(0, point));
    EXPECT_EQ(point.id, 5u);
    // SDL gives finger positions as fractions of the window, which is 320 by 200 here: 0.5 * 320 =
    // 160 and 0.25 * 200 = 50.
    EXPECT_EQ(point.windowX, 160.0f);
    EXPECT_EQ(point.windowY, 50.0f);
    // With one touch, 0 is the only valid index; others on either side return false.
    EXPECT_FALSE(touches->GetTouch(1, point));
    EXPECT_FALSE(touches->GetTouch(-1, point));

    // The rest of the event is kept, so the lift carries the same finger id and removes that
    // touch.
    event.type = SDL_FINGERUP;
    Push(event);
    shell->PumpEvents();
    EXPECT_EQ(touches->Count(), 0u);
    EXPECT_FALSE(touches->AnyTouch());
}

// SDL2's gestures of two or more fingers, as synthetic events after the finger events that made
// them: the first gesture begins a pinch, each gives the step's scale (the fingers' spread over
// the spread before the step), a gesture of one finger is none, and a lifted finger ends the pinch
// with its whole scale; the next gesture begins another.
TEST_F(PumpTest, MultiFingerGesturesBecomePinchBeginUpdateAndEnd)
{
    // All fingers share touch id 77, the one the gestures name as well, so that the two can be
    // matched.
    auto finger = [&](Uint32 type, SDL_FingerID id, float x, float y) {
        SDL_Event event{};
        event.type = type;
        event.tfinger.touchId = 77;
        event.tfinger.fingerId = id;
        event.tfinger.x = x;
        event.tfinger.y = y;
        event.tfinger.pressure = 1.0f;
        event.tfinger.windowID = mainId;
        Push(event);
    };
    // SDL's gesture event has no window field. The window id that the pinch events must carry can
    // therefore not come from here.
    auto gesture = [&](Uint16 fingers, float dDist) {
        SDL_Event event{};
        event.type = SDL_MULTIGESTURE;
        event.mgesture.touchId = 77;
        event.mgesture.numFingers = fingers;
        event.mgesture.dDist = dDist;
        event.mgesture.x = 0.5f;
        event.mgesture.y = 0.5f;
        Push(event);
    };
    // Writes the pinch events of the last pump as one string, such as "begin 1.00 update 2.00",
    // and skips the touch events among them. Order, count and values are then checked by a single
    // comparison.
    auto pinches = [&] {
        std::string out;
        for (const shell::InputEvent& e : Events())
        {
            const char* name = e.kind == shell::InputEventKind::PinchBegin    ? "begin"
                               : e.kind == shell::InputEventKind::PinchUpdate ? "update"
                               : e.kind == shell::InputEventKind::PinchEnd    ? "end"
                                                                              : nullptr;
            if (name == nullptr)
                continue;
            char value[32];
            // Two decimals hide the rounding of the float divisions, so the texts can be compared
            // exactly.
            std::snprintf(value, sizeof(value), "%.2f", static_cast<double>(e.value));
            out += (out.empty() ? "" : " ") + std::string(name) + " " + value;
            EXPECT_EQ(e.windowId, mainId) << name;
        }
        return out;
    };

    struct Finger
    {
        Uint32 type;
        SDL_FingerID id;
        float x;
    };
    // One pump's worth of input with the pinch events it must give. The steps build on each other:
    // fingers still down and the running scale carry over, so they cannot be reordered or run
    // alone.
    struct Step
    {
        const char* what;
        std::vector<Finger> fingers; // at y 0.5, before the gesture
        Uint16 gestureFingers;       // 0: no gesture
        // The change of the spread in this step, so the spread before it is the present one minus
        // this.
        float dDist;
        const char* pinches;
    } steps[] = {
        {"one finger makes no pinch", {{SDL_FINGERDOWN, 1, 0.4f}}, 1, 0.0f, ""},
        // The spread goes from 0.1 to 0.2 (the moving finger's distance from the centre by 0.1).
        {"a second finger moves away", {{SDL_FINGERDOWN, 2, 0.6f}, {SDL_FINGERMOTION, 2, 0.8f}}, 2, 0.1f,
         "begin 1.00 update 2.00"},
        {"back to a spread of 0.15, in the next pump", {{SDL_FINGERMOTION, 2, 0.7f}}, 2, -0.05f, "update 0.75"},
        {"a change that leaves no spread before the step", {{SDL_FINGERMOTION, 2, 0.7f}}, 2, 0.15f, "update 1.00"},
        {"a finger of it lifts", {{SDL_FINGERUP, 1, 0.4f}}, 0, 0.0f, "end 1.50"},
        {"a new pinch of the fingers down", {{SDL_FINGERDOWN, 3, 0.6f}, {SDL_FINGERMOTION, 3, 0.5f}}, 2, 0.05f,
         "begin 1.00 update 2.00"},
        {"two lifts end it once", {{SDL_FINGERUP, 2, 0.7f}, {SDL_FINGERUP, 3, 0.5f}}, 0, 0.0f, "end 2.00"},
    };
    // The expected scales, step by step: fingers at 0.4 and 0.8 have a spread of 0.2, and 0.2 /
    // (0.2 - 0.1) = 2.00. At 0.7 it is 0.15, and 0.15 / (0.15 + 0.05) = 0.75. Next 0.15 - 0.15
    // leaves nothing to divide by, so the scale is 1.00. The end gives the product, 2 * 0.75 * 1 =
    // 1.50. The new pair at 0.7 and 0.5 has 0.1, and 0.1 / 0.05 = 2.00, with nothing left over
    // from the first pinch.
    for (const Step& step : steps)
    {
        for (const Finger& f : step.fingers)
            finger(f.type, f.id, f.x, 0.5f);
        // The gesture goes in after the finger events, as the scale is worked out from the
        // positions the fingers have reached by then.
        if (step.gestureFingers != 0)
            gesture(step.gestureFingers, step.dDist);
        shell->PumpEvents();
        EXPECT_EQ(pinches(), step.pinches) << step.what;
        // A pinch ends before the lift that ends it.
        if (step.fingers.back().type == SDL_FINGERUP && std::string(step.pinches).rfind("end", 0) == 0)
        {
            // Stops the test before the two reads below if the list is shorter than that.
            ASSERT_GE(Events().Size(), 2u);
            EXPECT_EQ(Events()[0].kind, shell::InputEventKind::PinchEnd) << step.what;
            EXPECT_EQ(Events()[1].kind, shell::InputEventKind::TouchUp) << step.what;
        }
    }
}

TEST_F(PumpTest, DroppedFilesAreTakenInOrder)
{
    for (const char* path : {"/tmp/one.txt", "/tmp/two.txt"})
    {
        SDL_Event event{};
        event.type = SDL_DROPFILE;
        // As with composition text, the receiver frees the path with SDL_free, so each event needs
        // its own SDL copy.
        event.drop.file = SDL_strdup(path);
        event.drop.windowID = mainId;
        Push(event);
    }
    shell->PumpEvents();
    core::Array<shell::DroppedFile> files;
    shell->TakeDroppedFiles(files);
    ASSERT_EQ(files.Size(), 2u);
    EXPECT_EQ(files[0].path, "/tmp/one.txt");
    EXPECT_EQ(files[1].path, "/tmp/two.txt");
    EXPECT_EQ(files[0].windowId, mainId);
    // Files are handed out once. The second take finds none and leaves the caller's array with the
    // two it had.
    shell->TakeDroppedFiles(files);
    EXPECT_EQ(files.Size(), 2u);
}

// Checks the plain mapping functions, which need neither a window nor the pump, mostly at the
// values where the two numberings part or end.
TEST(ShellMapping, GamepadButtonsAndCursors)
{
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(SDL_CONTROLLER_BUTTON_A), 0);
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(SDL_CONTROLLER_BUTTON_BACK), 12);
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(SDL_CONTROLLER_BUTTON_LEFTSTICK), 6);
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), 4);
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), 11);
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(SDL_CONTROLLER_BUTTON_MISC1), 20);
    // The paddles are not numbered in SDL's order: the first gives 17 and the second 15.
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(SDL_CONTROLLER_BUTTON_PADDLE1), 17);
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(SDL_CONTROLLER_BUTTON_PADDLE2), 15);
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(SDL_CONTROLLER_BUTTON_TOUCHPAD), 19);
    // One past SDL's last button, so there is nothing to map to.
    EXPECT_EQ(shell::detail::GamepadButtonFromPlatform(21), -1);
    EXPECT_EQ(shell::detail::MouseButtonFromPlatform(SDL_BUTTON_LEFT), 0);
    EXPECT_EQ(shell::detail::MouseButtonFromPlatform(SDL_BUTTON_X2), 4);
    // SDL counts mouse buttons from 1. Left, the first, becomes 0, and 0 itself is no button and
    // gives 5, like button 6 in the mouse test.
    EXPECT_EQ(shell::detail::MouseButtonFromPlatform(0), 5);

    EXPECT_EQ(shell::detail::SystemCursorForShape(9), SDL_SYSTEM_CURSOR_SIZENWSE);
    EXPECT_EQ(shell::detail::SystemCursorForShape(10), SDL_SYSTEM_CURSOR_SIZENS);
    EXPECT_EQ(shell::detail::SystemCursorForShape(4), SDL_SYSTEM_CURSOR_WAITARROW);
    EXPECT_EQ(shell::detail::SystemCursorForShape(19), SDL_SYSTEM_CURSOR_HAND);
    // Shape 19 is the last one; the next gives -1 instead of some cursor.
    EXPECT_EQ(shell::detail::SystemCursorForShape(20), -1);

    // 0.5 * 65535 is 32767.5, and the fraction is cut off rather than rounded.
    EXPECT_EQ(shell::detail::RumbleStrength(0.5f), 32767);
    EXPECT_EQ(shell::detail::RumbleStrength(2.0f), 65535);
    EXPECT_EQ(shell::detail::RumbleStrength(-1.0f), 0);
    // Not a number passes through ordinary range comparisons, and converting it to an integer is
    // undefined in C++, so it needs its own way to 0.
    EXPECT_EQ(shell::detail::RumbleStrength(std::numeric_limits<f32>::quiet_NaN()), 0);
}
