/*
 * Compiles plural rule texts such as "one: n % 10 = 1 and n % 100 != 11; other:" and evaluates
 * them against counts. A recursive-descent parser turns each category into "or" groups of "and"
 * relations. Parse builds these in local arrays and moves them into the rule only once the whole
 * text has been accepted. Evaluate then tests the categories in enum order and falls back to
 * Other.
 */
#include "I18n/PluralRule.h"

#include <utility>

namespace i18n
{
    namespace
    {
        // Indexed by the value of PluralForm in both directions, so the order must match the enum.
        constexpr const char* kFormNames[kPluralFormCount] = {"zero", "one", "two", "few", "many", "other"};
        constexpr u64 kMaxU64 = ~0ull;

        bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
        bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
        bool IsDigit(char c) { return c >= '0' && c <= '9'; }

        // One parse: the text, where it stands, and the first failure.
        struct Parser
        {
            StringView text;
            usize position = 0;
            WideString message;
            usize errorPosition = 0;
            // Stays set once raised; each caller tests it after a step that can fail and unwinds
            // without reading further.
            bool failed = false;

            bool AtEnd() const { return position >= text.Size(); }
            // The '\0' at the end could also be a real byte of the text, so comparisons with a
            // character that may be '\0' need AtEnd as well.
            char Peek() const { return AtEnd() ? '\0' : text.Data()[position]; }

            void SkipSpaces()
            {
                while (!AtEnd() && IsSpace(Peek()))
                    ++position;
            }

            // Returns an empty view, and does not move, when no letter stands here.
            StringView ReadWord()
            {
                usize start = position;
                while (!AtEnd() && IsLetter(Peek()))
                    ++position;
                return StringView(text.Data() + start, position - start);
            }

            // Only the first failure counts.
            void Fail(const char* what)
            {
                if (failed)
                    return;
                failed = true;
                message = WideString("expected ");
                message.Append(StringView(what));
                errorPosition = position;
            }

            void Expect(char c)
            {
                SkipSpaces();
                if (Peek() == c && !AtEnd())
                {
                    ++position;
                    return;
                }
                const char text1[2] = {c, '\0'};
                Fail(text1);
            }

            // Takes the keyword when it is the next word; otherwise stays at the word's start.
            bool MatchKeyword(StringView keyword)
            {
                SkipSpaces();
                usize start = position;
                // The whole word is compared, so "android" is not taken for "and" followed by more
                // text.
                if (ReadWord() == keyword)
                    return true;
                position = start;
                return false;
            }

            u64 Number()
            {
                SkipSpaces();
                if (AtEnd() || !IsDigit(Peek()))
                {
                    Fail("a number");
                    return 0;
                }
                usize first = position;
                u64 value = 0;
                bool overflow = false;
                while (!AtEnd() && IsDigit(Peek()))
                {
                    u64 digit = static_cast<u64>(Peek() - '0');
                    // Tests before multiplying: value * 10 + digit fits exactly when value <=
                    // (kMaxU64 - digit) / 10. The loop goes on after an overflow only to pass the
                    // remaining digits.
                    if (value > (kMaxU64 - digit) / 10)
                        overflow = true;
                    else
                        value = value * 10 + digit;
                    ++position;
                }
                if (overflow)
                {
                    // A value that does not fit is not a number we can hold.
                    position = first;
                    Fail("a number");
                    return 0;
                }
                return value;
            }

            // Reads one relation, for example "n % 10 = 2..4, 7", which becomes modulo 10, equals
            // true and the ranges 2..4 and 7..7.
            void Relation(PluralRelation& relation)
            {
                SkipSpaces();
                usize start = position;
                StringView operand = ReadWord();
                // The operand is checked but not stored: counts are whole numbers, so n and i
                // stand for the same value.
                if (operand != StringView("n") && operand != StringView("i"))
                {
                    position = start;
                    Fail("the operand n or i");
                    return;
                }
                SkipSpaces();
                if (Peek() == '%' && !AtEnd())
                {
                    ++position;
                    relation.modulo = Number();
                    if (failed)
                        return;
                    // Zero is refused because a stored modulo of 0 means that the relation has
                    // none; Holds relies on this to avoid dividing by zero.
                    if (relation.modulo == 0)
                    {
                        Fail("a modulo above zero");
                        return;
                    }
                }
                SkipSpaces();
                if (Peek() == '!' && position + 1 < text.Size() && text.Data()[position + 1] == '=')
                {
                    position += 2;
                    relation.equals = false;
                }
                else if (Peek() == '=' && !AtEnd())
                {
                    ++position;
                    relation.equals = true;
                }
                else
                {
                    Fail("= or !=");
                    return;
                }
                for (;;)
                {
                    PluralRange range;
                    range.low = Number();
                    if (failed)
                        return;
                    // A single value is kept as a range of one, so Holds needs no separate case
                    // for it.
                    range.high = range.low;
                    SkipSpaces();
                    // Two dots are required. In "1.5" the number ends at 1, the relation ends too,
                    // and Condition then fails on the dot.
                    if (Peek() == '.' && position + 1 < text.Size() && text.Data()[position + 1] == '.')
                    {
                        position += 2;
                        range.high = Number();
                        if (failed)
                            return;
                        // Equal ends are allowed: "3..3" means the same as "3".
                        if (range.high < range.low)
                        {
                            Fail("a range from low to high");
                            return;
                        }
                    }
                    relation.ranges.PushBack(std::move(range));
                    SkipSpaces();
                    if (AtEnd() || Peek() != ',')
                        return;
                    ++position;
                }
            }

            // "and" binds tighter than "or": "n = 1 or n = 2 and i != 3" gives two groups, the
            // first with one relation and the second with two. There are no parentheses.
            void Condition(PluralCondition& condition)
            {
                for (;;)
                {
                    PluralAndGroup group;
                    for (;;)
                    {
                        PluralRelation relation;
                        Relation(relation);
                        if (failed)
                            return;
                        group.relations.PushBack(std::move(relation));
                        if (!MatchKeyword("and"))
                            break;
                    }
                    condition.groups.PushBack(std::move(group));
                    if (!MatchKeyword("or"))
                        break;
                }
                SkipSpaces();
                // The ';' is only looked at here; Parse consumes it. Without this test, stray text
                // after a relation would be reported as a missing ';'.
                if (!AtEnd() && Peek() != ';')
                    Fail("and, or, ; or the end");
            }
        };

        bool Holds(const PluralRelation& relation, u64 v)
        {
            u64 x = relation.modulo != 0 ? v % relation.modulo : v;
            bool inside = false;
            for (const PluralRange& range : relation.ranges)
            {
                if (range.low <= x && x <= range.high)
                {
                    inside = true;
                    break;
                }
            }
            // "!=" negates the whole list, not each range: "n % 100 != 12..14" fails for 113,
            // where x is 13 and inside, and holds for 22.
            return inside == relation.equals;
        }

        // True as soon as one group has all its relations true. A condition without groups is
        // false.
        bool Holds(const PluralCondition& condition, u64 v)
        {
            for (const PluralAndGroup& group : condition.groups)
            {
                bool all = true;
                for (const PluralRelation& relation : group.relations)
                {
                    if (!Holds(relation, v))
                    {
                        all = false;
                        break;
                    }
                }
                if (all)
                    return true;
            }
            return false;
        }
    } // namespace

    const char* PluralFormName(PluralForm form)
    {
        u8 index = static_cast<u8>(form);
        // A value outside the enum gives an empty name instead of reading past the array.
        return index < kPluralFormCount ? kFormNames[index] : "";
    }

    bool ParsePluralForm(StringView name, PluralForm& form)
    {
        // The match is on the full name, and `form` is left untouched when nothing matches.
        for (u8 i = 0; i < kPluralFormCount; ++i)
        {
            if (name == StringView(kFormNames[i]))
            {
                form = static_cast<PluralForm>(i);
                return true;
            }
        }
        return false;
    }

    // An empty or blank text compiles too: it replaces the old rule with one that gives Other for
    // every count.
    bool PluralRule::Parse(StringView text, PluralRuleError* error)
    {
        Parser parser;
        parser.text = text;
        // Five slots, since Other has no condition; its index 5 must never reach these arrays.
        PluralCondition conditions[5];
        bool present[5] = {};
        for (;;)
        {
            parser.SkipSpaces();
            if (parser.AtEnd())
                break;
            usize start = parser.position;
            StringView word = parser.ReadWord();
            PluralForm form = PluralForm::Other;
            if (!ParsePluralForm(word, form))
            {
                parser.position = start;
                parser.Fail("a category name (zero, one, two, few, many, other)");
                break;
            }
            u8 index = static_cast<u8>(form);
            // Testing for Other first keeps index 5 out of present[]. It also means that "other:"
            // may appear more than once.
            if (form != PluralForm::Other && present[index])
            {
                parser.position = start;
                parser.Fail("a category given once");
                break;
            }
            parser.Expect(':');
            if (parser.failed)
                break;
            if (form == PluralForm::Other)
            {
                parser.SkipSpaces();
                // Whatever follows "other:" is skipped unread up to the next ';', so sample text
                // there needs no valid syntax.
                while (!parser.AtEnd() && parser.Peek() != ';')
                    ++parser.position;
            }
            else
            {
                parser.Condition(conditions[index]);
                if (parser.failed)
                    break;
                present[index] = true;
            }
            parser.SkipSpaces();
            if (!parser.AtEnd())
            {
                // A ';' separates categories and may also end the text, because the loop stops at
                // the end after skipping spaces.
                parser.Expect(';');
                if (parser.failed)
                    break;
                parser.SkipSpaces();
            }
        }
        if (parser.failed)
        {
            if (error != nullptr)
            {
                error->message = parser.message;
                error->position = parser.errorPosition;
            }
            return false;
        }
        // The members change only from here on, which is what keeps the old rule intact after a
        // failure. All five slots are overwritten, so categories of the old rule do not linger.
        for (u8 i = 0; i < 5; ++i)
        {
            m_conditions[i] = std::move(conditions[i]);
            m_present[i] = present[i];
        }
        m_source = WideString(text);
        return true;
    }

    PluralForm PluralRule::Evaluate(i64 count) const
    {
        // Subtracting in unsigned arithmetic gives the absolute value even for the lowest i64,
        // whose negation does not fit in i64. A count of -3 gives 3.
        u64 v = count < 0 ? 0ull - static_cast<u64>(count) : static_cast<u64>(count);
        // Enum order decides, not the order in the text: if both "many" and "one" hold for a
        // count, One wins. With "one: n % 10 = 1 and n % 100 != 11", 21 gives One, while 11 fails
        // the second relation and gives Other.
        for (u8 i = 0; i < 5; ++i)
        {
            if (m_present[i] && Holds(m_conditions[i], v))
                return static_cast<PluralForm>(i);
        }
        return PluralForm::Other;
    }

    bool PluralRule::Has(PluralForm form) const
    {
        u8 index = static_cast<u8>(form);
        // Answered before the array is read, because Other has no slot in m_present.
        if (form == PluralForm::Other)
            return true;
        return index < 5 && m_present[index];
    }
} // namespace i18n
