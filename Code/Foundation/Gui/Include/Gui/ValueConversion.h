#pragma once
// Conversions between loosely typed values (markup and style text, store entries, script values,
// translation arguments) and the typed values of reflected properties. A failure is an empty
// Variant or an empty text; nothing is logged.

#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"
#include "GuiValues/StyleLength.h"

namespace gui
{
    // The value as a Variant of type. The same type gives a copy; WideString gives VariantToText.
    // Otherwise a number is taken from a double, float, int, int64, uint, uint64 or bool source
    // (tested in that order), or from a text trimmed of blanks: "true" and "false" for bool,
    // else the whole text as a decimal number. Integer targets round half away from zero; a
    // source that is not finite or whose rounded value lies outside int64 gives nothing, int and
    // uint keep the low 32 bits, uint and uint64 take negatives as 0. bool is "not 0" (NaN is
    // true). Any other target gives nothing.
    core::Variant ConvertVariant(const core::Variant& value, const core::TypeInfo* type);

    // The display text of a value: a text as it is, a bool as "true" or "false", a non-integral
    // float in the float form, an integral number below 1e15 in integer form, any other number in
    // the double form; the empty text for anything else.
    core::WideString VariantToText(const core::Variant& value);

    // The trimmed text as a value of the property's type: a float is a length resolved to pixels
    // (percentages of 0), a Color and a bool go through their parsers, a WideString is the trimmed
    // text, anything else is ConvertVariant of the text. Empty when the parser refuses the text.
    core::Variant ParsePropertyValue(const core::PropertyInfo& property, core::StringView text,
                                     const LengthContext& context);
} // namespace gui
