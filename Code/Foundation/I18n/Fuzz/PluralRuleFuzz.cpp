// Parses the input as a plural rule. A failure must leave the rule as it was and point inside the
// text; a success must evaluate every count and compile again from its own source to the same
// categories.
#include "FuzzSupport.h"
#include "I18n/PluralRule.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "plural rule check failed: %s\n", what);
        std::abort();
    }

    const i64 kCounts[] = {0, 1, 2, 3, 4, 5, 11, 12, 14, 21, 22, 100, 101, -1, -2, INT64_MIN, INT64_MAX};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core::StringView text(reinterpret_cast<const char*>(data), size);
    i18n::PluralRule rule;
    Require(rule.Parse("one: n = 1", nullptr), "the base rule parses");
    i18n::PluralRuleError error;
    if (!rule.Parse(text, &error))
    {
        Require(error.position <= size, "the error position lies inside the text");
        Require(error.message.Size() > 9, "the error has a message");
        Require(rule.Evaluate(1) == i18n::PluralForm::One && rule.Evaluate(2) == i18n::PluralForm::Other,
                "a failed parse leaves the rule unchanged");
        return 0;
    }
    i18n::PluralRule again;
    Require(again.Parse(rule.Source(), nullptr), "the source parses again");
    for (i64 count : kCounts)
        Require(rule.Evaluate(count) == again.Evaluate(count), "the same categories from the source");
    return 0;
}
