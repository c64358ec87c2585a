// The input trace: one line every 30th input frame with every pad and every action, only when
// ENV_INPUT_TRACE is set (kept once read, until the environment cache is reset).

#include "InputTesting/FakeInput.h"
#include "ResourceTestSupport.h"

#include "Core/Platform/Platform.h"
#include "Runtime/Game.h"

#include <gtest/gtest.h>

namespace
{
    using resourcetest::LogCapture;

    // Neither action is given a binding, so both stay at (0,0) in the traced line even while a
    // pad's stick and button are active.
    core::Array<input::InputActionSet> Actions()
    {
        input::InputActionSet set;
        set.name = core::WideString("main");
        input::InputAction move;
        move.name = core::WideString("move");
        input::InputAction jump;
        jump.name = core::WideString("jump");
        set.actions.PushBack(std::move(move));
        set.actions.PushBack(std::move(jump));
        core::Array<input::InputActionSet> sets;
        sets.PushBack(std::move(set));
        return sets;
    }

    // Sets ENV_INPUT_TRACE for one test, read afresh, and removes it afterwards.
    struct TraceVariable
    {
        explicit TraceVariable(const char* value)
        {
            platform::SetEnvironment("ENV_INPUT_TRACE", value);
            // The reset has to follow the change: a value that was already read would otherwise
            // stay in force for the game built next.
            platform::ResetEnvironmentCache();
        }
        ~TraceVariable()
        {
            platform::SetEnvironment("ENV_INPUT_TRACE", nullptr);
            platform::ResetEnvironmentCache();
        }
    };

    int TraceLines(LogCapture& log)
    {
        int count = 0;
        // A match at position 0 means the line starts with the prefix, so a line that merely
        // mentions it further on is not counted.
        for (const std::string& line : log.Lines())
            count += line.rfind("Info Input: InputTrace:", 0) == 0 ? 1 : 0;
        return count;
    }
} // namespace

TEST(InputTrace, EveryThirtiethFrameLogsThePadsAndActions)
{
    TraceVariable variable("1");
    runtime::Game game;
    inputtest::FakeSource devices;
    devices.AddPad();
    inputtest::FakePad& second = devices.AddPad();
    second.axes[0] = 0.5f;
    second.axes[1] = -0.25f;
    // Button 0 of pad 1 is the one the trace prints as south; axes 0 and 1 become its left pair.
    devices.PadButton(1, 0, true);
    core::Array<input::InputActionSet> sets = Actions();
    game.SetInputActionSets(sets.AsSpan());
    LogCapture log;
    // This call does not advance the frame count: the 29 + 1 updates after the devices are
    // attached end exactly on frame 30.
    game.UpdateInput(0.016f, 1.0f);
    EXPECT_EQ(TraceLines(log), 0) << "no input devices, no evaluation";
    game.SetInputDevices(&devices);
    for (int frame = 1; frame <= 29; ++frame)
        game.UpdateInput(0.016f, 1.0f);
    EXPECT_EQ(TraceLines(log), 0);
    game.UpdateInput(0.016f, 1.0f);
    EXPECT_EQ(log.Count("Info Input: InputTrace: frame 30 pads 2 [0 'fake' connected true left (0,0) south false] "
                        "[1 'fake' connected true left (0.5,-0.25) south true] | move=(0,0) jump=(0,0)"),
              1);
    for (int frame = 31; frame <= 60; ++frame)
        game.UpdateInput(0.016f, 1.0f);
    // The capture still holds the line of frame 30, so the one from frame 60 makes two.
    EXPECT_EQ(TraceLines(log), 2);
    // An empty slot contributes nothing; the pads after it are still listed.
    devices.pads[0].reset();
    for (int frame = 61; frame <= 90; ++frame)
        game.UpdateInput(0.016f, 1.0f);
    // The emptied slot still counts in "pads 2", and the remaining pad keeps its index 1 instead
    // of moving up to 0.
    EXPECT_EQ(log.Count("Info Input: InputTrace: frame 90 pads 2 [1 'fake' connected true left (0.5,-0.25) south true] | "
                        "move=(0,0) jump=(0,0)"),
              1);
}

TEST(InputTrace, AnEmptyVariableTracesNothing)
{
    TraceVariable variable("");
    runtime::Game game;
    inputtest::FakeSource devices;
    game.SetInputDevices(&devices);
    LogCapture log;
    // Sixty frames pass both points, 30 and 60, where a set variable would give a line.
    for (int frame = 1; frame <= 60; ++frame)
        game.UpdateInput(0.016f, 1.0f);
    EXPECT_EQ(TraceLines(log), 0);
    // The counter proves that the frames were evaluated, so the missing lines come from the empty
    // variable and not from idle input.
    EXPECT_EQ(game.InputActions().FrameCounter(), 60u);
}
