// Reads the input as an input map document, binary and XML; a map that reads is written again and
// must read back to the same bytes, and is bound and evaluated for a few frames over a fixed
// device state.
#include "Core/IO/Stream.h"
#include "FuzzSupport.h"
#include "Input/InputActions.h"
#include "Input/InputSource.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cstdlib>
#include <cstring>

namespace
{
    // Down and pressed follow separate patterns, so bindings meet different mixes: code 7 is down
    // and pressed, code 3 is only down, and code 4 is pressed without being down. Nothing here
    // changes between frames, so a failing input fails again in the same way.
    struct Keys final : shell::KeyboardState
    {
        bool IsDown(shell::KeyCode key) const override { return key % 2 == 1; }
        bool WasPressed(shell::KeyCode key) const override { return key % 3 == 1; }
        bool WasReleased(shell::KeyCode) const override { return false; }
        // Sets bits 0, 2 and 8, so the value does not fit in one byte.
        shell::KeyModifiers Modifiers() const override { return 0x105; }
    };

    struct Pointer final : shell::MouseState
    {
        f32 X() const override { return 10.0f; }
        f32 Y() const override { return 20.0f; }
        f32 GlobalX() const override { return 0.0f; }
        f32 GlobalY() const override { return 0.0f; }
        // The two deltas differ in sign, so movement in both directions is evaluated.
        f32 DeltaX() const override { return 4.0f; }
        f32 DeltaY() const override { return -2.0f; }
        f32 WheelX() const override { return 0.0f; }
        f32 WheelY() const override { return 1.0f; }
        bool IsDown(i32 button) const override { return button == 0; }
        bool WasPressed(i32 button) const override { return button == 0; }
        bool WasReleased(i32) const override { return false; }
        bool IsRelativeMode() const override { return false; }
        void SetRelativeMode(bool) override {}
        bool IsCursorVisible() const override { return true; }
        void SetCursorVisible(bool) override {}
        void SetCursor(shell::CursorShape) override {}
        void SetCapture(bool) override {}
    };

    struct Fingers final : shell::TouchState
    {
        u32 Count() const override { return 2; }
        bool GetTouch(i32 i, shell::TouchPoint& out) const override
        {
            // The index is signed, so negative values are refused as well as those past the second
            // finger.
            if (i < 0 || i > 1)
                return false;
            // Ids are 1 and 2, and the fingers sit at x 0.25 and 0.75, one in each half.
            out.id = static_cast<u64>(i) + 1;
            out.x = 0.25f + 0.5f * static_cast<f32>(i);
            out.y = 0.5f;
            return true;
        }
        bool AnyTouch() const override { return true; }
    };

    struct Pad final : shell::GamepadState
    {
        i32 Index() const override { return 0; }
        core::StringView Name() const override { return "pad"; }
        bool IsConnected() const override { return true; }
        bool IsDown(shell::GamepadButtonCode button) const override { return button == 0; }
        bool WasPressed(shell::GamepadButtonCode) const override { return false; }
        bool WasReleased(shell::GamepadButtonCode) const override { return false; }
        // Axis 0 is positive and all others are negative, so both signs reach the bindings.
        f32 Axis(shell::GamepadAxisCode axis) const override { return axis == 0 ? 0.7f : -0.3f; }
        void Rumble(f32, f32, u32) override {}
    };

    // Owns the devices it points to, so it has to outlive each Update that is given it.
    struct Devices final : input::InputSource
    {
        shell::KeyboardState* Keyboard() override { return &keys; }
        shell::MouseState* Mouse() override { return &pointer; }
        i32 GamepadCount() override { return 1; }
        shell::GamepadState* Gamepad(i32 i) override { return i == 0 ? &pad : nullptr; }
        shell::TouchState* Touches() override { return &fingers; }

        Keys keys;
        Pointer pointer;
        Fingers fingers;
        Pad pad;
    };

    core::MemoryStream StreamOf(const void* data, size_t size)
    {
        core::MemoryStream stream;
        stream.Write(data, size);
        // Writing leaves the position at the end; without going back to the start a reader would
        // find no data.
        stream.Seek(0, core::SeekOrigin::Begin);
        return stream;
    }

    // Runs a map that was read without error through the calls a game would make. Results are not
    // compared; the aim is to reach crashes and failed checks.
    void Exercise(input::InputMapResource& map)
    {
        input::InputActions actions;
        actions.Bind(map.Sets().AsSpan());
        Devices devices;
        // The first Update runs with no set pushed and the later ones with "menu" pushed again
        // each time. The map comes from the input and need not have a set of that name.
        for (int frame = 0; frame < 3; ++frame)
        {
            actions.Update(devices, 0.1f);
            actions.PushSet("menu");
        }
        actions.Rumble(0, 0.5f, 2.0f, 1.0f);
        // Runs once more, so the third push and the rumble request are also seen by an Update.
        actions.Update(devices, 0.1f);
        for (const input::InputActionSet& set : map.Sets())
        {
            for (const input::InputAction& action : set.actions)
            {
                // Names come from the map itself, so empty, repeated or odd names are looked up
                // too.
                u32 index = actions.Resolve(action.name);
                (void)actions.Value2D(index);
                (void)actions.FindBinding(action.name, core::StringView(), input::InputDeviceClass::Pad);
            }
        }
        core::WideString text;
        actions.DescribeState(text);
    }

    // The input is read into a map, written, read back and written again, and the two written
    // forms are compared. The input is not part of the comparison, so it need not equal what the
    // map writes.
    void ReadBinary(const u8* data, size_t size)
    {
        core::MemoryStream stream = StreamOf(data, size);
        input::InputMapResource map;
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        map.Serialize(reader);
        // Most inputs are no valid map, so a refused one is a normal result and not a failure.
        if (!reader.Ok())
            return;
        core::MemoryStream written;
        core::BinarySerializer writer(&written, core::SerializeMode::Write);
        map.Serialize(writer);
        core::MemoryStream again = StreamOf(written.Data().Data(), written.Data().Size());
        input::InputMapResource back;
        core::BinarySerializer rereader(&again, core::SerializeMode::Read);
        back.Serialize(rereader);
        core::MemoryStream rewritten;
        core::BinarySerializer rewriter(&rewritten, core::SerializeMode::Write);
        back.Serialize(rewriter);
        // What the map wrote must be readable, so a failed second read counts as a failure too.
        // Sizes are compared first, which keeps memcmp within both buffers, and abort makes the
        // fuzzer keep the input.
        if (!rereader.Ok() || written.Data().Size() != rewritten.Data().Size() ||
            std::memcmp(written.Data().Data(), rewritten.Data().Data(), written.Data().Size()) != 0)
            std::abort();
        Exercise(map);
    }

    void ReadXml(const u8* data, size_t size)
    {
        core::MemoryStream stream = StreamOf(data, size);
        // The stream is declared before the handle and so outlives it. The handle may be null or
        // hold no serializer, and both are checked before use.
        core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return;
        input::InputMapResource map;
        map.Serialize(*handle->serializer);
        // Only a cleanly read map is exercised; unlike the binary path, nothing is written back
        // here.
        if (handle->serializer->Ok())
            Exercise(map);
    }
} // namespace

// libFuzzer calls this once before the first input, so the hook is in place for all of them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

// Both readers get the same bytes, each through its own stream, so one cannot disturb the other
// and no state is carried over here between inputs.
extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    ReadBinary(data, size);
    ReadXml(data, size);
    return 0;
}
