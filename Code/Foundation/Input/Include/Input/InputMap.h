#pragma once
// Input maps: named action sets of actions, each driven by bindings to physical inputs; the
// asset type InputMapResource and the "input" resource group that loads it.

#include "Core/Containers/Array.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"

namespace resource
{
    struct ResourceFactoryGroup;
} // namespace resource

namespace input
{
    using core::StringView;
    using core::WideString;

    // The kind of device the player used last; also the class a binding belongs to.
    enum class InputDeviceClass : u8
    {
        Pointer = 0,
        Keyboard = 1,
        Pad = 2,
    };

    // What a binding reads. Values of 10 and above are kept but contribute nothing.
    enum class InputBindingSource : u8
    {
        Key = 0,
        MouseButton = 1,
        MouseAxis = 2,
        MouseDelta = 3,
        GamepadButton = 4,
        GamepadAxis = 5,
        GamepadStick = 6,
        KeyComposite = 7,
        TouchRegion = 8,
        TouchStick = 9,
    };

    // How the down flag and the edges are derived; other values behave as Press.
    enum class InputInteraction : u8
    {
        Press = 0,
        Hold = 1,
        Tap = 2,
        DoubleTap = 3,
    };

    // Kind 0 is a Button (never smoothed); any other value an Axis.
    enum class InputActionKind : u8
    {
        Button = 0,
        Axis = 1,
    };

    // One physical input of an action.
    struct InputBinding
    {
        u8 source = 0;
        // Key, button, axis or stick, as the source says.
        u32 code = 0;
        // Modifier bits that must be held (Key only).
        u32 modifiers = 0;
        // Gamepad sources: -1 every connected gamepad, else that gamepad position only.
        i32 device = -1;
        f32 deadZone = 0.15f;
        f32 scale = 1.0f;
        bool invert = false;
        // KeyComposite: a vector longer than 1 is cut to length 1.
        bool normalize = true;
        // KeyComposite key codes.
        u32 negX = 0;
        u32 posX = 0;
        u32 negY = 0;
        u32 posY = 0;
        // Touch sources: the screen rectangle in normalised window coordinates.
        f32 regionX = 0.0f;
        f32 regionY = 0.0f;
        f32 regionW = 1.0f;
        f32 regionH = 1.0f;
        // TouchStick: finger travel for full deflection; 0 or less means 0.15.
        f32 stickRadius = 0.15f;
    };

    // A named game action with its bindings and value shaping.
    struct InputAction
    {
        WideString name;
        u8 kind = 0;
        core::Array<InputBinding> bindings;
        // Units per second towards a non-zero target; 0 or less: no smoothing.
        f32 sensitivity = 0.0f;
        // Units per second towards zero; 0 or less: the sensitivity.
        f32 gravity = 0.0f;
        // Opposite signs of target and smoothed value restart from 0.
        bool snap = false;
        f32 responseExponent = 1.0f;
        // The value is multiplied by the evaluator's time scale.
        bool timeScale = false;
        u8 interaction = 0;
        f32 interactionSeconds = 0.3f;
    };

    // A named group of actions; names need not be unique.
    struct InputActionSet
    {
        WideString name;
        // Higher priorities answer first; equal priorities: the earlier set.
        i32 priority = 0;
        core::Array<InputAction> actions;
    };

    // The device class a binding source belongs to; false for sources outside the list.
    bool DeviceClassOf(u8 source, InputDeviceClass& out);

    // An input map asset: the action sets in stored order. Plain data once loaded.
    class InputMapResource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(InputMapResource, "rtti::input")

        InputMapResource() = default;

        // Reads or writes "version" (2) and "sets"; a stored version other than 2 records
        // NotSupported and leaves the sets as they were.
        void Serialize(core::Serializer& serializer) override;
        core::Array<InputActionSet>& Sets() { return m_sets; }
        const core::Array<InputActionSet>& Sets() const { return m_sets; }

    private:
        core::Array<InputActionSet> m_sets;
    };

    // Registers InputMapResource with the type and factory registries.
    void RegisterInputTypes();
    // The module's resource group "input": one factory that loads input maps.
    const resource::ResourceFactoryGroup& InputResourceGroup();
} // namespace input
