// Plural rules: the parser's failures with their positions, and evaluation.

#include "I18n/PluralRule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using i18n::PluralForm;
    using i18n::PluralRule;
    using i18n::PluralRuleError;

    // Each bad rule is parsed into an object that already holds a good one, so one pass checks the
    // message, the position and that a failed Parse changes nothing. Positions count from zero: in
    // "one: n = 1; one: n = 2" the repeated name starts at 12.
    TEST(PluralRule, FailuresGiveMessageAndPosition)
    {
        struct Case
        {
            const char* rule;
            unsigned position;
            const char* expected;
        };
        // Most positions are the start of the token that does not fit. A zero modulo and a
        // reversed range are known only once the number has been read, so they report the place
        // just after it: in "one: n = 3..1" the 1 is at 12 and the position is 13.
        const Case cases[] = {
            {"one: n = 1; one: n = 2", 12, "a category given once"},
            {"One: n = 1", 0, "a category name (zero, one, two, few, many, other)"},
            {"one n = 1", 4, ":"},
            {"one: x = 1", 5, "the operand n or i"},
            {"one: n == 1", 8, "a number"},
            {"one: n % 0 = 1", 10, "a modulo above zero"},
            {"one: n = 3..1", 13, "a range from low to high"},
            {"one: n = 1 n = 2", 11, "and, or, ; or the end"},
            {"one: n < 1", 7, "= or !="},
            {"one: n = 1 ; two n", 17, ":"},
            // A value that does not fit in 64 bits fails at its first digit.
            {"one: n = 18446744073709551616", 9, "a number"},
            {"one: n % 99999999999999999999 = 1", 9, "a number"},
        };
        for (const Case& c : cases)
        {
            PluralRule rule;
            // A null error pointer is allowed when the caller does not want the details.
            ASSERT_TRUE(rule.Parse("one: n = 7", nullptr));
            PluralRuleError error;
            EXPECT_FALSE(rule.Parse(c.rule, &error)) << c.rule;
            // The messages share the prefix "expected ", so the table holds only what follows it.
            EXPECT_EQ(std::string(error.message.CStr()), std::string("expected ") + c.expected) << c.rule;
            EXPECT_EQ(error.position, c.position) << c.rule;
            // The old rule stays.
            EXPECT_EQ(std::string(rule.Source().Data(), rule.Source().Size()), "one: n = 7") << c.rule;
            // Checked as well as the source, because the text could survive while the compiled
            // conditions were already replaced.
            EXPECT_EQ(rule.Evaluate(7), PluralForm::One) << c.rule;
        }
    }

    TEST(PluralRule, LargestValueParses)
    {
        // The magnitude of INT64_MIN is 9223372036854775808, one more than INT64_MAX, so the sign
        // has to be dropped in unsigned arithmetic. The first rule asks for another value and
        // gives Other; the second asks for exactly this one.
        PluralRule rule;
        ASSERT_TRUE(rule.Parse("one: n = 18446744073709551615", nullptr));
        EXPECT_EQ(rule.Evaluate(INT64_MIN), PluralForm::Other);
        ASSERT_TRUE(rule.Parse("one: n = 9223372036854775808", nullptr));
        EXPECT_EQ(rule.Evaluate(INT64_MIN), PluralForm::One);
    }

    TEST(PluralRule, EvaluationTable)
    {
        struct Case
        {
            const char* rule;
            std::vector<std::pair<long long, PluralForm>> counts;
        };
        // The written order of categories does not decide: with "many: n = 1; one: n = 1" the
        // count 1 is One. In the long rule 12 ends in 2 but is kept out of few by the 12..14
        // exclusion and reaches many through its last group, while 11 gets there through the
        // first, as 11 % 10 is 1.
        const Case cases[] = {
            {"", {{0, PluralForm::Other}, {1, PluralForm::Other}}},
            {"   ", {{1, PluralForm::Other}}},
            {"one: n = 1; other: everything else", {{1, PluralForm::One}, {0, PluralForm::Other}, {2, PluralForm::Other}}},
            {"one: n = 1; few: n % 10 = 2..4 and n % 100 != 12..14; many: n != 1 and n % 10 = 0..1 or n % 10 = 5..9 or n % 100 = 12..14",
             {{1, PluralForm::One},
              {2, PluralForm::Few},
              {3, PluralForm::Few},
              {4, PluralForm::Few},
              {22, PluralForm::Few},
              {0, PluralForm::Many},
              {5, PluralForm::Many},
              {11, PluralForm::Many},
              {12, PluralForm::Many},
              {14, PluralForm::Many},
              {25, PluralForm::Many}}},
            {"zero: i = 0; one: i = 1, 21, 31", {{0, PluralForm::Zero}, {1, PluralForm::One}, {21, PluralForm::One}, {31, PluralForm::One}, {2, PluralForm::Other}}},
            {"other: n = 7; one: n = 1", {{1, PluralForm::One}, {7, PluralForm::Other}}},
            {"one: n = 1", {{-1, PluralForm::One}}},
            {"many: n = 1; one: n = 1", {{1, PluralForm::One}}},
            {"two: n = 2;", {{2, PluralForm::Two}}},
            {"one: n = 1and n = 1", {{1, PluralForm::One}}},
            // "other" may come more than once; its bodies are never read.
            {"other: a; one: n = 1; other: b", {{1, PluralForm::One}, {2, PluralForm::Other}}},
            // "and" binds tighter than "or": 2 holds by the first group alone.
            {"few: n = 2 or n = 3 and n = 4", {{2, PluralForm::Few}, {3, PluralForm::Other}, {4, PluralForm::Other}}},
            {"one: n % 10 = 1 and n % 100 != 11", {{21, PluralForm::One}, {11, PluralForm::Other}, {111, PluralForm::Other}}},
        };
        for (const Case& c : cases)
        {
            PluralRule rule;
            PluralRuleError error;
            // Stops the test at a rule that does not parse, since its counts would say nothing.
            ASSERT_TRUE(rule.Parse(c.rule, &error)) << c.rule << ": " << error.message.CStr() << " at " << error.position;
            for (const auto& [count, form] : c.counts)
                EXPECT_EQ(rule.Evaluate(count), form) << c.rule << " count " << count;
        }
    }

    TEST(PluralRule, HasTheDefinedCategoriesAndAlwaysOther)
    {
        PluralRule rule;
        // A rule that was never parsed already answers for Other and for nothing else.
        EXPECT_TRUE(rule.Has(PluralForm::Other));
        EXPECT_FALSE(rule.Has(PluralForm::One));
        ASSERT_TRUE(rule.Parse("one: n = 1; few: n = 3", nullptr));
        // Indexed by the value of PluralForm, so One is 1, Few is 3 and Other is 5.
        const bool expected[] = {false, true, false, true, false, true};
        for (unsigned form = 0; form < 6; ++form)
            EXPECT_EQ(rule.Has(static_cast<PluralForm>(form)), expected[form]) << form;
    }

    TEST(PluralRule, FormNames)
    {
        // Starts at a form other than the expected one, so the check below shows that the call
        // wrote it.
        PluralForm form = PluralForm::Zero;
        EXPECT_TRUE(i18n::ParsePluralForm("few", form));
        EXPECT_EQ(form, PluralForm::Few);
        // Category names are matched with their case.
        EXPECT_FALSE(i18n::ParsePluralForm("Few", form));
        EXPECT_STREQ(i18n::PluralFormName(PluralForm::Other), "other");
    }
} // namespace
