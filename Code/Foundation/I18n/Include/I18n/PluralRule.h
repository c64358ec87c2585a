#pragma once
// Plural rules: a small rule language that maps a count to one of six plural categories.

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace i18n
{
    using core::StringView;
    using core::WideString;

    // The plural categories in their fixed order.
    enum class PluralForm : u8
    {
        Zero = 0,
        One = 1,
        Two = 2,
        Few = 3,
        Many = 4,
        Other = 5,
    };
    inline constexpr u8 kPluralFormCount = 6;

    // The name of a form ("zero" ... "other").
    const char* PluralFormName(PluralForm form);
    // The form named exactly `name`; false when none is.
    bool ParsePluralForm(StringView name, PluralForm& form);

    // An inclusive range of values, low <= high.
    struct PluralRange
    {
        u64 low = 0;
        u64 high = 0;
    };
    // "operand [% modulo] =|!= ranges".
    struct PluralRelation
    {
        u64 modulo = 0;
        bool equals = true;
        core::Array<PluralRange> ranges;
    };
    // Relations that must all hold.
    struct PluralAndGroup
    {
        core::Array<PluralRelation> relations;
    };
    // Groups of which one must hold.
    struct PluralCondition
    {
        core::Array<PluralAndGroup> groups;
    };
    // Why a rule text did not compile, and the byte offset where parsing stopped.
    struct PluralRuleError
    {
        WideString message;
        u64 position = 0;
    };

    // A compiled rule; empty (every count Other) until parsed.
    class PluralRule
    {
    public:
        // Compiles `text`; on failure the rule stays as it was and `error` (may be null) is filled.
        bool Parse(StringView text, PluralRuleError* error);
        // The category of a count (its absolute value is used).
        PluralForm Evaluate(i64 count) const;
        // True for Other and every category the rule defines.
        bool Has(PluralForm form) const;
        // The text the rule was compiled from.
        StringView Source() const { return m_source.View(); }

    private:
        PluralCondition m_conditions[5];
        bool m_present[5] = {};
        WideString m_source;
    };
} // namespace i18n
