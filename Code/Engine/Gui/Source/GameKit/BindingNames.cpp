/*
 * Turns an input binding into a device kind, a readable name and a style name. The display name is
 * chosen by the binding's source and then by its code, through ranges and tables that fall back to
 * a generic text for codes they don't cover. The style name is derived from the display name, so
 * changing a display text also changes the style name that goes with it.
 */
#include "GameGui/GameKit/BindingNames.h"

namespace gamegui
{
    namespace
    {
        using input::InputBindingSource;

        // Pairs one key code with its text, for keys whose names can't be computed from the code.
        struct NamedKey
        {
            u32 code;
            const char* name;
        };

        // Searched by code, so gaps and order don't matter here, unlike in the two pad tables
        // below.
        constexpr NamedKey kNamedKeys[] = {
            {61, "Return"},  {62, "Escape"}, {63, "Backspace"}, {64, "Tab"},     {65, "Space"},
            {88, "Right"},   {89, "Left"},   {90, "Down"},      {91, "Up"},      {108, "LCtrl"},
            {109, "LShift"}, {110, "LAlt"},  {112, "RCtrl"},    {113, "RShift"}, {114, "RAlt"},
        };

        // The index is the button code, so an entry may only be added at the end; inserting one
        // would rename the buttons after it. Codes 0 to 20 are covered.
        constexpr const char* kPadButtons[] = {
            "Pad South",         "Pad East",           "Pad West",           "Pad North",    "Pad LB",
            "Pad RB",            "Pad LS",             "Pad RS",             "DPad Up",      "DPad Down",
            "DPad Left",         "DPad Right",         "Pad Back",           "Pad Guide",    "Pad Start",
            "Pad Left Paddle 1", "Pad Left Paddle 2",  "Pad Right Paddle 1", "Pad Right Paddle 2",
            "Pad Touchpad",      "Pad Misc",
        };

        // Indexed by axis code. The bound of 6 in GetBindingDisplayName has to match the number of
        // entries here.
        constexpr const char* kPadAxes[] = {"Pad Left X", "Pad Left Y", "Pad Right X", "Pad Right Y", "Pad LT", "Pad RT"};

        // Gives the enumerator as a u8 constant, which lets it serve as a case label against
        // binding.source.
        constexpr u8 Source(InputBindingSource source) { return static_cast<u8>(source); }
    } // namespace

    // The result is 0 for touch, 1 for keyboard and mouse, and 2 for a gamepad; GetInputKindName
    // maps the same numbers to words.
    u8 BindingInputKind(const input::InputBinding& binding)
    {
        switch (binding.source)
        {
        case Source(InputBindingSource::GamepadButton):
        case Source(InputBindingSource::GamepadAxis):
        case Source(InputBindingSource::GamepadStick): return 2;
        case Source(InputBindingSource::TouchRegion):
        case Source(InputBindingSource::TouchStick): return 0;
        // Mouse sources land here together with keys, and so does a source value that isn't
        // listed.
        default: return 1;
        }
    }

    core::StringView GetInputKindName(u8 kind)
    {
        if (kind == 1)
            return "keyboard";
        if (kind == 2)
            return "pad";
        // Covers 0 and also a kind above 2.
        return "pointer";
    }

    core::WideString GetKeyDisplayName(u32 code)
    {
        core::WideString text;
        // Codes 1 to 26 are the letters in order: code 4 gives 'A' + 3 = 'D'. Code 0 matches no
        // range or table entry and ends as "Key#0".
        if (code >= 1 && code <= 26)
            text.AppendChar(static_cast<char>('A' + (code - 1)));
        else if (code >= 27 && code <= 36)
            text.AppendChar(static_cast<char>('0' + (code - 27)));
        else if (code >= 37 && code <= 60)
        {
            text.AppendChar('F');
            // Codes 37 to 60 become F1 to F24, for example 48 - 36 = 12 for "F12".
            text.AppendDecimal(code - 36);
        }
        else
        {
            for (const NamedKey& key : kNamedKeys)
            {
                if (key.code == code)
                    return core::WideString(key.name);
            }
            // Keeps an unnamed key distinguishable by its number, for example "Key#70".
            text.Append("Key#");
            text.AppendDecimal(code);
        }
        return text;
    }

    core::WideString GetPadButtonDisplayName(u32 code)
    {
        // Taken from the table itself, so the bounds check follows when a name is added.
        constexpr u32 kCount = sizeof(kPadButtons) / sizeof(kPadButtons[0]);
        return core::WideString(code < kCount ? kPadButtons[code] : "Pad Button");
    }

    core::WideString GetBindingDisplayName(const input::InputBinding& binding)
    {
        const u32 code = binding.code;
        switch (binding.source)
        {
        case Source(InputBindingSource::Key): return GetKeyDisplayName(code);
        case Source(InputBindingSource::MouseButton):
            return core::WideString(code == 0   ? "Mouse Left"
                                    : code == 1 ? "Mouse Middle"
                                    : code == 2 ? "Mouse Right"
                                                : "Mouse Button");
        case Source(InputBindingSource::MouseAxis):
            return core::WideString(code == 0   ? "Mouse dX"
                                    : code == 1 ? "Mouse dY"
                                    : code == 2 ? "Mouse Wheel"
                                                : "Mouse Axis");
        case Source(InputBindingSource::MouseDelta): return core::WideString("Mouse Delta (2D)");
        case Source(InputBindingSource::GamepadButton): return GetPadButtonDisplayName(code);
        // The bound is checked before indexing; code 6 and above give the generic text.
        case Source(InputBindingSource::GamepadAxis): return core::WideString(code < 6 ? kPadAxes[code] : "Pad Axis");
        // Code 0 is the left stick, and a nonzero code reads as the right one.
        case Source(InputBindingSource::GamepadStick): return core::WideString(code == 0 ? "Left Stick" : "Right Stick");
        case Source(InputBindingSource::KeyComposite):
        {
            // Up, left, down, right: "W A S D" for the usual layout.
            core::WideString text = GetKeyDisplayName(binding.posY);
            for (u32 key : {binding.negX, binding.negY, binding.posX})
            {
                text.AppendChar(' ');
                text.Append(GetKeyDisplayName(key).View());
            }
            return text;
        }
        case Source(InputBindingSource::TouchRegion): return core::WideString("Touch Region");
        case Source(InputBindingSource::TouchStick): return core::WideString("Touch Stick");
        default: return core::WideString("?");
        }
    }

    // Lowers ASCII capitals and turns blanks into hyphens, so "Pad LB" becomes "pad-lb". Other
    // characters pass unchanged, and an empty name gives an empty text.
    core::WideString BindingStyleNameOf(core::StringView displayName)
    {
        core::WideString text;
        for (usize i = 0; i < displayName.Size(); ++i)
        {
            const char c = displayName.Data()[i];
            text.AppendChar(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c == ' ' ? '-' : c);
        }
        return text;
    }

    core::WideString GetBindingStyleName(const input::InputBinding& binding)
    {
        // The temporary display name lives until the end of this full expression, long enough for
        // the view passed on to stay valid.
        return BindingStyleNameOf(GetBindingDisplayName(binding).View());
    }
} // namespace gamegui
