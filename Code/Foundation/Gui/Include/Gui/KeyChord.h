#pragma once
// Key chords: one key (or one gamepad button) with the modifier keys held with it, as key bindings
// write them, as key-capture handlers receive them and as menus and prompts show them. The parser
// and both writers share the named-key and pad-button tables below, so the canonical text of every
// chord parses back to the same chord.

#include "Core/Base.h"
#include "Core/Text/String.h"

#include <optional>

namespace gui
{
    // Modifier bits of a chord; other bits are never parsed and never written.
    namespace GuiKeyModifier
    {
        inline constexpr u32 kShift = 1;
        inline constexpr u32 kCtrl = 2;
        inline constexpr u32 kAlt = 4;
        inline constexpr u32 kSuper = 8;
    } // namespace GuiKeyModifier

    // The key codes GUI key events carry, besides those of the named keys.
    namespace GuiKey
    {
        // Codes of 'a' to 'z': c, v and x follow a, the others come in alphabet order.
        inline constexpr u32 kLetters[26] = {16, 20, 17, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                             31, 32, 33, 34, 35, 36, 37, 38, 18, 39, 19, 40, 41};
        // Digits 0 to 9 are 42 to 51; F1 to F24 are 52 to 75.
        inline constexpr u32 kDigit0 = 42;
        inline constexpr u32 kF1 = 52;
        inline constexpr u32 kF24 = 75;
    } // namespace GuiKey

    // Gamepad buttons a pad chord names.
    enum class GuiPadButton : u32
    {
        South = 0,
        East = 1,
        West = 2,
        North = 3,
        Start = 4,
        Back = 5,
        LeftBumper = 6,
        RightBumper = 7,
    };

    // A key or pad button with its modifiers (always 0 for a pad chord).
    struct KeyChord
    {
        // A key code, or the GuiPadButton index when isPad is set.
        u32 key = 0;
        // GuiKeyModifier bits.
        u32 modifiers = 0;
        bool isPad = false;

        friend bool operator==(const KeyChord&, const KeyChord&) = default;
    };

    struct NamedKey
    {
        u32 code;
        const char* name;
        const char* display;
    };

    // The named keys; lookups take the first row that matches, so "return" parses to 1 but 1 is
    // always written "enter".
    inline constexpr NamedKey kNamedKeys[] = {
        {1, "enter", "Enter"},
        {1, "return", "Enter"},
        {2, "escape", "Esc"},
        {3, "backspace", "Backspace"},
        {4, "tab", "Tab"},
        {5, "space", "Space"},
        {6, "delete", "Del"},
        {7, "insert", "Ins"},
        {8, "home", "Home"},
        {9, "end", "End"},
        {10, "pageup", "PgUp"},
        {11, "pagedown", "PgDn"},
        {12, "left", "Left"},
        {13, "right", "Right"},
        {14, "up", "Up"},
        {15, "down", "Down"},
        {76, "minus", "-"},
        {77, "equals", "="},
        {78, "leftbracket", "["},
        {79, "rightbracket", "]"},
        {80, "backslash", "\\"},
        {81, "semicolon", ";"},
        {82, "apostrophe", "'"},
        {83, "grave", "`"},
        {84, "comma", ","},
        {85, "period", "."},
        {86, "slash", "/"},
        {87, "capslock", "Caps Lock"},
        {88, "scrolllock", "Scroll Lock"},
        {89, "numlock", "Num Lock"},
        {90, "printscreen", "Print Screen"},
        {91, "pause", "Pause"},
        {92, "menu", "Menu"},
        {117, "back", "Back"},
        {93, "numpad0", "Numpad 0"},
        {94, "numpad1", "Numpad 1"},
        {95, "numpad2", "Numpad 2"},
        {96, "numpad3", "Numpad 3"},
        {97, "numpad4", "Numpad 4"},
        {98, "numpad5", "Numpad 5"},
        {99, "numpad6", "Numpad 6"},
        {100, "numpad7", "Numpad 7"},
        {101, "numpad8", "Numpad 8"},
        {102, "numpad9", "Numpad 9"},
        {103, "numpaddivide", "Numpad /"},
        {104, "numpadmultiply", "Numpad *"},
        {105, "numpadminus", "Numpad -"},
        {106, "numpadplus", "Numpad +"},
        {107, "numpadenter", "Numpad Enter"},
        {108, "numpaddecimal", "Numpad ."},
        {109, "leftctrl", "Left Ctrl"},
        {110, "leftshift", "Left Shift"},
        {111, "leftalt", "Left Alt"},
        {112, "leftsuper", "Left Super"},
        {113, "rightctrl", "Right Ctrl"},
        {114, "rightshift", "Right Shift"},
        {115, "rightalt", "Right Alt"},
        {116, "rightsuper", "Right Super"},
    };
    static_assert(sizeof(kNamedKeys) / sizeof(kNamedKeys[0]) == 58);

    struct PadButtonName
    {
        const char* name;
        GuiPadButton button;
        const char* display;
    };

    // The pad buttons, indexed by button.
    inline constexpr PadButtonName kPadButtonNames[] = {
        {"south", GuiPadButton::South, "South"},       {"east", GuiPadButton::East, "East"},
        {"west", GuiPadButton::West, "West"},          {"north", GuiPadButton::North, "North"},
        {"start", GuiPadButton::Start, "Start"},       {"back", GuiPadButton::Back, "Back"},
        {"lb", GuiPadButton::LeftBumper, "LB"},        {"rb", GuiPadButton::RightBumper, "RB"},
    };

    // One chord ("ctrl-shift-s", "f5", "pad-south"), blanks and tab to carriage return around it
    // aside; modifier prefixes in any order, names case-sensitive. Nothing for any other text.
    std::optional<KeyChord> ParseKeyChord(core::StringView text);
    // The canonical text: prefixes in the order ctrl, shift, alt, super, then the key name; "pad-"
    // and the button name for a pad chord. Empty for a code or button without a name.
    core::WideString FormatKeyChord(const KeyChord& chord);
    // The text for people: "Ctrl+Alt+Shift+Super+" prefixes (in that order) and the key's display
    // name; "Pad " and the button's display name for a pad chord. A nameless code leaves the
    // prefixes alone.
    core::WideString FormatKeyChordDisplay(const KeyChord& chord);
} // namespace gui
