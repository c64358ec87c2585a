/*
 * Converts key chords between text and KeyChord values. Parsing trims the text, then takes either
 * a pad button name after "pad-" or a run of modifier prefixes followed by one key name; anything
 * it can't match yields nullopt. The two formatters go the other way, one to the lowercase form
 * the parser reads and one to a display form, and share AppendKeyName. Name lookups go through the
 * kNamedKeys and kPadButtonNames tables, so parser and formatters agree only as long as both read
 * the same rows.
 */
#include "Gui/KeyChord.h"

namespace gui
{
    namespace
    {
        bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

        // The result is a view into the caller's characters, not a copy, so it lives no longer
        // than they do. Text made only of blanks gives an empty view.
        core::StringView Trim(core::StringView text)
        {
            const char* begin = text.begin();
            const char* end = text.end();
            while (begin != end && IsBlank(*begin))
                ++begin;
            while (end != begin && IsBlank(end[-1]))
                --end;
            return core::StringView(begin, static_cast<usize>(end - begin));
        }

        // Zero doubles as "not a modifier", which the parser treats as failure. The match is
        // exact, so "Ctrl" is rejected.
        u32 ModifierBit(core::StringView prefix)
        {
            if (prefix == core::StringView("ctrl"))
                return GuiKeyModifier::kCtrl;
            if (prefix == core::StringView("shift"))
                return GuiKeyModifier::kShift;
            if (prefix == core::StringView("alt"))
                return GuiKeyModifier::kAlt;
            if (prefix == core::StringView("super"))
                return GuiKeyModifier::kSuper;
            return 0;
        }

        std::optional<u32> KeyCode(core::StringView name)
        {
            for (const NamedKey& row : kNamedKeys)
            {
                if (name == core::StringView(row.name))
                    return row.code;
            }
            const usize n = name.Size();
            if (n == 1 && name[0] >= 'a' && name[0] <= 'z')
                return GuiKey::kLetters[name[0] - 'a'];
            if (n == 1 && name[0] >= '0' && name[0] <= '9')
                return GuiKey::kDigit0 + static_cast<u32>(name[0] - '0');
            // A lone "f" was already taken as a letter above. For "f12" the digits accumulate as
            // 1, then 12, giving kF1 + 11.
            if ((n == 2 || n == 3) && name[0] == 'f')
            {
                u32 number = 0;
                for (usize i = 1; i < n; ++i)
                {
                    if (name[i] < '0' || name[i] > '9')
                        return std::nullopt;
                    number = number * 10 + static_cast<u32>(name[i] - '0');
                }
                // Two digits can reach 99, so this turns away "f0" and "f25" upward.
                if (number >= 1 && number <= 24)
                    return GuiKey::kF1 - 1 + number;
            }
            return std::nullopt;
        }

        const NamedKey* NamedRow(u32 code)
        {
            for (const NamedKey& row : kNamedKeys)
            {
                if (row.code == code)
                    return &row;
            }
            return nullptr;
        }

        // Searches the table instead of subtracting, so the letter codes need not be consecutive.
        i32 LetterIndex(u32 code)
        {
            for (i32 i = 0; i < 26; ++i)
            {
                if (GuiKey::kLetters[i] == code)
                    return i;
            }
            return -1;
        }

        // Appends the key's name, canonical or for display; false when the code has none.
        bool AppendKeyName(core::WideString& out, u32 code, bool display)
        {
            if (const NamedKey* row = NamedRow(code))
            {
                out.Append(core::StringView(display ? row->display : row->name));
                return true;
            }
            if (i32 letter = LetterIndex(code); letter >= 0)
            {
                const char c = static_cast<char>((display ? 'A' : 'a') + letter);
                out.Append(core::StringView(&c, 1));
                return true;
            }
            if (code >= GuiKey::kDigit0 && code <= GuiKey::kDigit0 + 9)
            {
                const char c = static_cast<char>('0' + (code - GuiKey::kDigit0));
                out.Append(core::StringView(&c, 1));
                return true;
            }
            // Depends on the codes from kF1 to kF24 being consecutive, as KeyCode does when it
            // adds the number to kF1 - 1.
            if (code >= GuiKey::kF1 && code <= GuiKey::kF24)
            {
                out.AppendFormat(display ? "F{}" : "f{}", code - GuiKey::kF1 + 1);
                return true;
            }
            return false;
        }
    } // namespace

    std::optional<KeyChord> ParseKeyChord(core::StringView raw)
    {
        core::StringView text = Trim(raw);
        const core::StringView padPrefix("pad-");
        // The size test runs first, so the prefix view never reaches past the text. A bare "pad-"
        // fails it and is refused below, because "pad" is no modifier.
        if (text.Size() > padPrefix.Size() && core::StringView(text.Data(), padPrefix.Size()) == padPrefix)
        {
            core::StringView name(text.Data() + padPrefix.Size(), text.Size() - padPrefix.Size());
            for (const PadButtonName& row : kPadButtonNames)
            {
                // The button value becomes the chord's key, and the formatters use that key as an
                // index into this table, so the rows must stand in button order for a chord to
                // survive the round trip.
                if (name == core::StringView(row.name))
                    return KeyChord{static_cast<u32>(row.button), 0, true};
            }
            return std::nullopt;
        }
        u32 modifiers = 0;
        // Each pass cuts one prefix off at the first dash: "ctrl-shift-a" leaves "shift-a", then
        // "a", which has no dash and ends the loop. Every part before a dash must be a modifier,
        // so a key name containing a dash can't be parsed.
        for (;;)
        {
            usize dash = 0;
            while (dash < text.Size() && text[dash] != '-')
                ++dash;
            if (dash == text.Size())
                break;
            const u32 bit = ModifierBit(core::StringView(text.Data(), dash));
            if (bit == 0)
                return std::nullopt;
            // Repeated modifiers collapse into one bit, and their order in the text is lost.
            modifiers |= bit;
            text = core::StringView(text.Data() + dash + 1, text.Size() - dash - 1);
        }
        std::optional<u32> key = KeyCode(text);
        if (!key)
            return std::nullopt;
        return KeyChord{*key, modifiers, false};
    }

    core::WideString FormatKeyChord(const KeyChord& chord)
    {
        core::WideString out;
        if (chord.isPad)
        {
            if (chord.key < sizeof(kPadButtonNames) / sizeof(kPadButtonNames[0]))
            {
                out.Append(core::StringView("pad-"));
                out.Append(core::StringView(kPadButtonNames[chord.key].name));
            }
            return out;
        }
        // The name is built aside first, so a key without a name gives an empty string instead of
        // dangling prefixes such as "ctrl-".
        core::WideString name;
        if (!AppendKeyName(name, chord.key, false))
            return out;
        const struct
        {
            u32 bit;
            const char* text;
        } prefixes[] = {{GuiKeyModifier::kCtrl, "ctrl-"},
                        {GuiKeyModifier::kShift, "shift-"},
                        {GuiKeyModifier::kAlt, "alt-"},
                        {GuiKeyModifier::kSuper, "super-"}};
        // The fixed order makes the text canonical: "shift-ctrl-a" parses and comes back as
        // "ctrl-shift-a".
        for (const auto& prefix : prefixes)
        {
            if ((chord.modifiers & prefix.bit) != 0)
                out.Append(core::StringView(prefix.text));
        }
        out.Append(name.View());
        return out;
    }

    // Differs from FormatKeyChord in more than spelling: Alt comes before Shift, and an unnamed
    // key still leaves its prefixes, or "Pad " for a pad button out of range. The result is for
    // showing, not for parsing back.
    core::WideString FormatKeyChordDisplay(const KeyChord& chord)
    {
        core::WideString out;
        if (chord.isPad)
        {
            out.Append(core::StringView("Pad "));
            if (chord.key < sizeof(kPadButtonNames) / sizeof(kPadButtonNames[0]))
                out.Append(core::StringView(kPadButtonNames[chord.key].display));
            return out;
        }
        const struct
        {
            u32 bit;
            const char* text;
        } prefixes[] = {{GuiKeyModifier::kCtrl, "Ctrl+"},
                        {GuiKeyModifier::kAlt, "Alt+"},
                        {GuiKeyModifier::kShift, "Shift+"},
                        {GuiKeyModifier::kSuper, "Super+"}};
        for (const auto& prefix : prefixes)
        {
            if ((chord.modifiers & prefix.bit) != 0)
                out.Append(core::StringView(prefix.text));
        }
        AppendKeyName(out, chord.key, true);
        return out;
    }
} // namespace gui
