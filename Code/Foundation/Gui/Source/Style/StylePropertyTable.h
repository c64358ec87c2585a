/*
 * Fixes the style properties as numbered rows and turns a property name into its row through a
 * hash lookup that is itself built while compiling. A name is hashed to a starting slot, the slots
 * are walked until the length and bytes match, and an empty slot means the name is unknown.
 * PropertyKey carries the name and the row found for it. The small readers at the end hand both to
 * a declaration list, so a caller can write a plain literal and pay nothing for the search.
 * Nothing here changes at run time.
 */
#pragma once
// The property table of the style system and its name lookup, usable at compile time: a literal
// property name becomes its row while compiling (PropertyKey), so the style passes' many lookups
// by literal name skip hashing and comparing the name.

#include "Gui/Style/StyleDeclarations.h"

#include <cstring>
#include <type_traits>

namespace gui::styletable
{
    using K = StylePropertyKind;
    // Short names for the kinds keep each table row on one line; they hold the enum's value as a
    // u8, the form in which the rows store it.
    inline constexpr u8 N = static_cast<u8>(K::Number), L = static_cast<u8>(K::Length), C = static_cast<u8>(K::Color),
                 W = static_cast<u8>(K::Keyword), SH = static_cast<u8>(K::ShadowList),
                 TR = static_cast<u8>(K::Transform), TO = static_cast<u8>(K::TransformOrigin),
                 IM = static_cast<u8>(K::Image), FI = static_cast<u8>(K::FilterList),
                 OU = static_cast<u8>(K::TextOutline), GL = static_cast<u8>(K::TextGlow),
                 R = static_cast<u8>(K::Raw), LA = static_cast<u8>(K::LengthOrAuto);

    // A property's position is its row number, which the lookup hands out and declaration lists
    // receive, so inserting or moving a line renumbers the rows after it. Names must be unique: a
    // repeated name would hash to the same slot, and only its first row would ever be found.
    inline constexpr StylePropertyInfo kStyleProperties[] = {
        {"opacity", N, "1", false},
        {"width", LA, "auto", false},
        {"height", LA, "auto", false},
        {"min-width", LA, "auto", false},
        {"min-height", LA, "auto", false},
        {"max-width", LA, "none", false},
        {"max-height", LA, "none", false},
        {"padding-top", L, "0", false},
        {"padding-right", L, "0", false},
        {"padding-bottom", L, "0", false},
        {"padding-left", L, "0", false},
        {"margin-top", L, "0", false},
        {"margin-right", L, "0", false},
        {"margin-bottom", L, "0", false},
        {"margin-left", L, "0", false},
        {"margin-inline-start", L, nullptr, false},
        {"margin-inline-end", L, nullptr, false},
        {"padding-inline-start", L, nullptr, false},
        {"padding-inline-end", L, nullptr, false},
        {"inset-inline-start", LA, nullptr, false},
        {"inset-inline-end", LA, nullptr, false},
        {"enabled", W, nullptr, false},
        {"visibility", W, "visible", true},
        {"color", C, nullptr, true},
        {"text-align", W, nullptr, true},
        {"vertical-align", W, nullptr, false},
        {"font-family", R, nullptr, true},
        {"font-size", L, nullptr, true},
        {"font-weight", R, "normal", true},
        {"font-style", W, "normal", true},
        {"overflow-wrap", W, "normal", true},
        {"white-space", W, nullptr, true},
        {"line-height", R, "normal", true},
        {"letter-spacing", R, "normal", true},
        {"direction", W, nullptr, false},
        {"background-color", C, "transparent", false},
        {"background-image", IM, nullptr, false},
        {"background-size", R, nullptr, false},
        {"background-position", R, nullptr, false},
        {"border-image", R, nullptr, false},
        {"border-top-width", L, nullptr, false},
        {"border-right-width", L, nullptr, false},
        {"border-bottom-width", L, nullptr, false},
        {"border-left-width", L, nullptr, false},
        {"border-top-color", C, nullptr, false},
        {"border-right-color", C, nullptr, false},
        {"border-bottom-color", C, nullptr, false},
        {"border-left-color", C, nullptr, false},
        {"border-top-style", W, nullptr, false},
        {"border-right-style", W, nullptr, false},
        {"border-bottom-style", W, nullptr, false},
        {"border-left-style", W, nullptr, false},
        {"border-top-left-radius", L, nullptr, false},
        {"border-top-right-radius", L, nullptr, false},
        {"border-bottom-right-radius", L, nullptr, false},
        {"border-bottom-left-radius", L, nullptr, false},
        {"box-shadow", SH, "none", false},
        {"transform", TR, nullptr, false},
        {"transform-origin", TO, nullptr, false},
        {"filter", FI, "none", false},
        {"text-shadow", SH, nullptr, false},
        {"text-outline", OU, nullptr, false},
        {"text-glow", GL, nullptr, false},
        {"backdrop-filter", FI, "none", false},
        {"mix-blend-mode", W, "normal", false},
        {"overflow-x", W, "visible", false},
        {"overflow-y", W, "visible", false},
        {"scroll-behavior", W, "auto", false},
        {"overscroll-behavior", W, "auto", false},
        {"scrollbar-width", W, "auto", false},
        {"scrollbar-visibility", W, "auto", false},
        {"box-sizing", W, nullptr, false},
        {"display", W, nullptr, false},
        {"position", W, nullptr, false},
        {"top", LA, nullptr, false},
        {"right", LA, nullptr, false},
        {"bottom", LA, nullptr, false},
        {"left", LA, nullptr, false},
        {"z-index", N, nullptr, false},
        {"flex-direction", W, nullptr, false},
        {"flex-wrap", W, nullptr, false},
        {"justify-content", W, nullptr, false},
        {"align-items", W, nullptr, false},
        {"align-content", W, nullptr, false},
        {"justify-items", W, nullptr, false},
        {"row-gap", L, nullptr, false},
        {"column-gap", L, nullptr, false},
        {"flex-grow", N, nullptr, false},
        {"flex-shrink", N, nullptr, false},
        {"flex-basis", LA, nullptr, false},
        {"aspect-ratio", R, nullptr, false},
        {"align-self", W, nullptr, false},
        {"justify-self", W, nullptr, false},
        {"order", N, nullptr, false},
        {"grid-template-columns", R, nullptr, false},
        {"grid-template-rows", R, nullptr, false},
        {"grid-auto-columns", R, nullptr, false},
        {"grid-auto-rows", R, nullptr, false},
        {"grid-auto-flow", W, nullptr, false},
        {"grid-column", R, nullptr, false},
        {"grid-row", R, nullptr, false},
        {"dock", W, nullptr, false},
        {"transition-property", R, nullptr, false},
        {"transition-duration", R, nullptr, false},
        {"transition-timing-function", R, nullptr, false},
        {"transition-delay", R, nullptr, false},
        {"animation-name", R, nullptr, false},
        {"animation-duration", R, nullptr, false},
        {"animation-timing-function", R, nullptr, false},
        {"animation-delay", R, nullptr, false},
        {"animation-iteration-count", R, nullptr, false},
        {"animation-direction", R, nullptr, false},
        {"animation-fill-mode", R, nullptr, false},
        {"animation-play-state", R, nullptr, false},
    };
    // Adding or removing a property must be matched here and in the row numbers asserted below
    // RowOfName.
    static_assert(sizeof(kStyleProperties) / sizeof(kStyleProperties[0]) == 114);

    inline constexpr usize kPropertyCount = sizeof(kStyleProperties) / sizeof(kStyleProperties[0]);
    // Rows are passed on to StyleDeclarationList, so the table may not outgrow the number of rows
    // that list indexes.
    static_assert(kPropertyCount <= StyleDeclarationList::kIndexedRows);

    // A strlen that can run in constant evaluation; the name must be non-null and end with a zero
    // byte.
    constexpr usize NameLength(const char* name)
    {
        usize n = 0;
        while (name[n] != '\0')
            ++n;
        return n;
    }

    // A cheap hash of a property name: its length and three of its bytes (lookups verify the name).
    constexpr usize SlotOf(const char* name, usize size)
    {
        // The size must be at least 1, since the first byte and the one at size - 1 are read
        // unconditionally.
        const usize a = static_cast<u8>(name[0]), b = static_cast<u8>(name[size - 1]), c = static_cast<u8>(name[size / 2]);
        // Names longer than six bytes also mix in the byte at index 6. For "width" the sum is 5*37
        // + 119*7 + 104*131 + 100*29 = 17542, and the low eight bits give slot 134.
        return (size * 37u + a * 7u + b * 131u + c * 29u + (size > 6 ? static_cast<u8>(name[6]) * 3u : 0u)) & 255u;
    }

    // The property table's rows by name hash, open addressing: the row plus one, 0 for empty.
    struct PropertyLookup
    {
        // A power of two, so a mask wraps the probe around; it must agree with the 255 mask in
        // SlotOf.
        static constexpr usize kSlots = 256;
        // Because 0 marks a free slot, "opacity" in row 0 is stored as 1.
        u8 slots[kSlots] = {};
        // Name lengths by row. They reject most colliding names early, and equal lengths are what
        // allow SameBytes to read the same number of bytes from both names.
        u8 lengths[kPropertyCount] = {};

        // Runs during compilation for kPropertyLookup, filing the rows in table order.
        constexpr PropertyLookup()
        {
            for (usize row = 0; row < kPropertyCount; ++row)
            {
                const usize length = NameLength(kStyleProperties[row].name);
                lengths[row] = static_cast<u8>(length);
                usize at = SlotOf(kStyleProperties[row].name, length);
                // Linear probing: a taken slot sends the row to the next one, wrapping from 255 to
                // 0. RowOfName must step in the same way to find it again.
                while (slots[at] != 0)
                    at = (at + 1) & (kSlots - 1);
                slots[at] = static_cast<u8>(row + 1);
            }
        }
    };
    // A table less than half full keeps probes short and guarantees an empty slot, without which
    // the search for an unknown name would not end. It also keeps row + 1 within a u8.
    static_assert(kPropertyCount < PropertyLookup::kSlots / 2);
    inline constexpr PropertyLookup kPropertyLookup;

    // Equal bytes, eight at a time (the last word overlaps when the size is not a multiple).
    constexpr bool SameBytes(const char* a, const char* b, usize size)
    {
        // std::memcpy cannot run in constant evaluation, and under eight bytes the final read at
        // size - 8 would begin before the text, so both cases compare byte by byte.
        if (std::is_constant_evaluated() || size < 8)
        {
            for (usize i = 0; i < size; ++i)
                if (a[i] != b[i])
                    return false;
            return true;
        }
        u64 x = 0, y = 0;
        for (usize i = 0; i + 8 <= size; i += 8)
        {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y)
                return false;
        }
        // Covers the remainder without a byte loop: for 13 bytes the loop compares 0 to 7 and this
        // word compares 5 to 12. For an exact multiple of eight it repeats the last word
        // harmlessly.
        std::memcpy(&x, a + size - 8, 8);
        std::memcpy(&y, b + size - 8, 8);
        return x == y;
    }

    // The row of a name, or -1. The comparison is by bytes, so upper and lower case differ.
    constexpr i32 RowOfName(core::StringView name)
    {
        const usize size = name.Size();
        // SlotOf needs at least one byte, and lengths are stored in a u8, so no longer name can be
        // in the table.
        if (size == 0 || size > 255)
            return -1;
        usize at = SlotOf(name.Data(), size);
        // Reaching an empty slot proves the name absent, since filing would have used that slot.
        while (const u8 slot = kPropertyLookup.slots[at])
        {
            const usize row = slot - 1u;
            if (kPropertyLookup.lengths[row] == size && SameBytes(kStyleProperties[row].name, name.Data(), size))
                return static_cast<i32>(row);
            at = (at + 1) & (PropertyLookup::kSlots - 1);
        }
        return -1;
    }

    // Checked while compiling: the first and last rows, a shortened name and one with a prefix.
    static_assert(RowOfName("opacity") == 0 && RowOfName("animation-play-state") == 113 && RowOfName("widt") == -1 &&
                  RowOfName("--opacity") == -1);

    // A property name with its row in the table (-1 for a name not in it). A literal is looked up
    // while compiling; any other name at run time.
    struct PropertyKey
    {
        // Size counts the literal's terminating zero, hence Size - 1. The constructor is
        // consteval, so an array whose contents are not known while compiling is rejected. It is
        // not explicit, which lets a literal be passed directly where a PropertyKey is expected.
        template <usize Size>
        consteval PropertyKey(const char (&literal)[Size])
            : name(literal, Size - 1), row(RowOfName(core::StringView(literal, Size - 1)))
        {
        }
        // Each construction hashes and compares again, so a name used repeatedly is better kept as
        // one key.
        PropertyKey(core::StringView text) : name(text), row(RowOfName(text)) {}

        core::StringView name;
        i32 row;
    };

    inline const StyleDeclaration* FindIn(const StyleDeclarationList& list, PropertyKey key)
    {
        return list.FindDeclaration(key.name, key.row);
    }
    inline const StyleValue* FindValueIn(const StyleDeclarationList& list, PropertyKey key)
    {
        return list.Find(key.name, key.row);
    }
    // The fallback is used only when the list has no such declaration; one whose text is empty
    // yields that empty text. The view refers to the declaration's own text, not to a copy.
    inline core::StringView TextIn(const StyleDeclarationList& list, PropertyKey key, core::StringView fallback)
    {
        const StyleDeclaration* d = list.FindDeclaration(key.name, key.row);
        return d != nullptr ? d->text.View() : fallback;
    }
} // namespace gui::styletable
