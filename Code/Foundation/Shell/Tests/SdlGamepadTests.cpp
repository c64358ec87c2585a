// Gamepads through SDL's virtual joysticks: opening, renumbering on removal, buttons, axes and rumble.

#include "ShellTestSupport.h"

#include <vector>

using namespace shelltest;

namespace
{
    // Tests gamepads without hardware by attaching SDL virtual joysticks and pumping until the
    // shell's input lists them. Rumble travels the other way: a call on a gamepad ends in a
    // callback that notes the pad and both strengths in a shared list. Pads must be attached while
    // SDL is running, so each test creates its shell first. A pad's index in the shell can change
    // when another is removed, while the number in its callback stays fixed, and comparing the two
    // shows which device was really reached.
    struct RumbleCall
    {
        int pad;
        u16 low;
        u16 high;
    };
    // Global because SDL calls back through a plain function pointer. It outlives a test, so it is
    // cleared before the calls that are to be counted.
    std::vector<RumbleCall> g_rumbles;

    // Each number makes a separate function, so the callback knows its pad without using SDL's
    // user data pointer.
    template <int Pad>
    int SDLCALL RecordRumble(void*, Uint16 low, Uint16 high)
    {
        g_rumbles.push_back({Pad, low, high});
        // 0 tells SDL that the rumble worked.
        return 0;
    }

    // Returns the new device's index, or a negative value if SDL refuses. The rumble callback may
    // be null for a pad that does not need one.
    int AttachPad(const char* name, int (*rumble)(void*, Uint16, Uint16))
    {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        // The type makes SDL offer the device as a game controller and not just as a joystick.
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        desc.Rumble = rumble;
        return SDL_JoystickAttachVirtualEx(&desc);
    }
} // namespace

TEST(SdlGamepads, RemovalRenumbersAndRumbleScales)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    ASSERT_TRUE(shell->IsRunning());
    shell::ShellInput& input = shell->Input();
    ASSERT_GE(AttachPad("first", &RecordRumble<0>), 0) << SDL_GetError();
    ASSERT_GE(AttachPad("second", &RecordRumble<1>), 0) << SDL_GetError();
    ASSERT_GE(AttachPad("third", &RecordRumble<2>), 0) << SDL_GetError();
    // The shell learns of attached pads from SDL's events, so they are listed only after a pump.
    shell->PumpEvents();
    ASSERT_EQ(input.GamepadCount(), 3);
    EXPECT_EQ(input.Gamepad(0)->Name(), core::StringView("first"));
    EXPECT_EQ(input.Gamepad(2)->Index(), 2);
    // An index outside the list gives null on either side.
    EXPECT_EQ(input.Gamepad(3), nullptr);
    EXPECT_EQ(input.Gamepad(-1), nullptr);

    // Removing the first pad renumbers the others 0 and 1, in their order.
    ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0) << SDL_GetError();
    shell->PumpEvents();
    ASSERT_EQ(input.GamepadCount(), 2);
    EXPECT_EQ(input.Gamepad(0)->Name(), core::StringView("second"));
    EXPECT_EQ(input.Gamepad(0)->Index(), 0);
    EXPECT_EQ(input.Gamepad(1)->Name(), core::StringView("third"));
    EXPECT_EQ(input.Gamepad(1)->Index(), 1);
    EXPECT_TRUE(input.Gamepad(1)->IsConnected());

    g_rumbles.clear();
    // Index 1 is now the pad attached third, so the call must reach callback 2. A stale index
    // would show up as pad 1.
    input.Gamepad(1)->Rumble(0.25f, 1.0f, 100);
    // Strengths are limited before they reach SDL: 3.0 becomes full strength, and not a number
    // becomes 0.
    input.Gamepad(0)->Rumble(3.0f, std::numeric_limits<f32>::quiet_NaN(), 100);
    ASSERT_EQ(g_rumbles.size(), 2u);
    EXPECT_EQ(g_rumbles[0].pad, 2);
    // 0.25 * 65535 is 16383.75, which is cut to 16383.
    EXPECT_EQ(g_rumbles[0].low, static_cast<u16>(0.25f * 65535.0f));
    EXPECT_EQ(g_rumbles[0].high, 65535);
    EXPECT_EQ(g_rumbles[1].pad, 1);
    EXPECT_EQ(g_rumbles[1].low, 65535);
    EXPECT_EQ(g_rumbles[1].high, 0);
}

TEST(SdlGamepads, ButtonsAndAxesReachTheState)
{
    core::UniquePtr<shell::Shell> shell = MakeShell();
    shell::ShellInput& input = shell->Input();
    ASSERT_GE(AttachPad("pad", nullptr), 0) << SDL_GetError();
    shell->PumpEvents();
    ASSERT_EQ(input.GamepadCount(), 1);
    // Controller events name a pad by SDL's instance id, not by its place in the list. The 0
    // passed here is the device index.
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(0);

    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.which = id;
    event.cbutton.button = SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
    Push(event);
    event.cbutton.button = 30; // no such button: dropped
    Push(event);
    event = SDL_Event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.which = id;
    event.caxis.axis = SDL_CONTROLLER_AXIS_RIGHTX;
    // The full negative swing, which must come out as exactly -1.
    event.caxis.value = -32767;
    Push(event);
    event.caxis.which = id + 100; // no such pad: dropped
    Push(event);
    shell->PumpEvents();

    core::Span<const shell::InputEvent> events = input.InputEvents();
    // Four events were pushed; the unknown button and the unknown pad are dropped without a trace.
    ASSERT_EQ(events.Size(), 2u);
    EXPECT_EQ(events[0].kind, shell::InputEventKind::PadButtonDown);
    EXPECT_EQ(events[0].padButton, 4);
    // The event holds the pad's index in the shell, no longer SDL's instance id.
    EXPECT_EQ(events[0].gamepad, 0);
    EXPECT_EQ(events[1].kind, shell::InputEventKind::PadAxis);
    EXPECT_EQ(events[1].padAxis, 2);
    EXPECT_FLOAT_EQ(events[1].value, -1.0f);
    EXPECT_TRUE(input.Gamepad(0)->IsDown(4));
    EXPECT_TRUE(input.Gamepad(0)->WasPressed(4));
    // An axis number that does not exist reads as 0, like a stick at rest.
    EXPECT_EQ(input.Gamepad(0)->Axis(9), 0.0f);
    // As with keys, the next pump ends the press edge and keeps the button down.
    shell->PumpEvents();
    EXPECT_TRUE(input.Gamepad(0)->IsDown(4));
    EXPECT_FALSE(input.Gamepad(0)->WasPressed(4));
}
