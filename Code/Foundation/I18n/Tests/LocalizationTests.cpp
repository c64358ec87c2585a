// The lookup service: locale chains, missing texts, plural counts, arguments and listeners.

#include "Core/Log.h"
#include "Core/Reflection/Variant.h"
#include "I18n/Localization.h"
#include "I18n/StringTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using i18n::Localization;
    using i18n::PluralForm;
    using i18n::StringTable;

    // Copies the bytes into a std::string, so comparisons do not depend on how long the view stays
    // valid.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Keeps each message as "Level Category: text", so tests can compare whole log lines,
    // including their number and order.
    struct RecordingSink final : core::LogSink
    {
        std::vector<std::string> lines;
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back(std::string(core::LogLevelName(level)) + " " + Str(category) + ": " + Str(message));
        }
    };

    // Attaches the sink to the shared logger for the lifetime of a test. The destructor body runs
    // before the member is destroyed, so the logger never holds a dangling pointer, even when an
    // ASSERT leaves the test early.
    struct SinkScope
    {
        RecordingSink sink;
        SinkScope() { core::Logger::Get().AddSink(&sink); }
        ~SinkScope() { core::Logger::Get().RemoveSink(&sink); }
    };

    TEST(Localization, LocaleChainsAndFallback)
    {
        StringTable first;
        StringTable second;
        ASSERT_TRUE(first.SetText("greet", "pt", "Olá"));
        ASSERT_TRUE(second.SetText("greet", "en", "Hello"));
        ASSERT_TRUE(second.SetText("only.en", "en", "English"));
        // Spelled differently from the "de_CH" requested below, to show that case and separator do
        // not matter.
        ASSERT_TRUE(first.SetText("swiss", "DE-ch", "Grüezi"));
        ASSERT_TRUE(first.SetText("german", "de", "Hallo"));
        Localization localization;
        localization.AddTable(&first);
        localization.AddTable(&second);
        localization.SetLanguage("pt-BR");
        localization.SetFallbackLanguage("en");
        EXPECT_EQ(Str(localization.Text("greet")), "Olá");
        // Neither "pt-BR" nor "pt" has this key, so the fallback language answers.
        EXPECT_EQ(Str(localization.Text("only.en")), "English");
        localization.SetLanguage("de_CH");
        EXPECT_EQ(Str(localization.Text("swiss")), "Grüezi");
        // Found one step up the chain, under "de", although the language is "de_CH".
        EXPECT_EQ(Str(localization.Text("german")), "Hallo");
        // With no language set, the fallback is all that is left to search.
        localization.SetLanguage("");
        EXPECT_EQ(Str(localization.Text("greet")), "Hello");
        // The locale is the outer loop: the older table's exact locale beats the newer one's parent.
        ASSERT_TRUE(first.SetText("door", "de-AT", "Tür (AT)"));
        ASSERT_TRUE(second.SetText("door", "de", "Tür"));
        localization.SetLanguage("de-AT");
        EXPECT_EQ(Str(localization.Text("door")), "Tür (AT)");
        // Each step drops the last part; a bare language has no parent and yields an empty view,
        // which ends the chain.
        EXPECT_EQ(Str(i18n::ParentLocale("zh-Hant-TW")), "zh-Hant");
        EXPECT_EQ(Str(i18n::ParentLocale("zh")), "");
    }

    TEST(Localization, MissingTextIsReportedOnceUntilCleared)
    {
        // Declared before the lookups so that their warnings are recorded.
        SinkScope scope;
        Localization localization;
        localization.SetLanguage("fr");
        EXPECT_EQ(Str(localization.Text("menu.quit")), "menu.quit");
        // The second lookup returns the key again but must not log again, which the single
        // expected line below proves.
        EXPECT_EQ(Str(localization.Text("menu.quit")), "menu.quit");
        const std::string warning = "Warning I18N: no text for 'menu.quit' in 'fr'";
        EXPECT_EQ(scope.sink.lines, std::vector<std::string>{warning});
        ASSERT_EQ(localization.MissingTexts().Size(), 1u);
        EXPECT_EQ(Str(localization.MissingTexts()[0].key), "menu.quit");
        EXPECT_EQ(Str(localization.MissingTexts()[0].language), "fr");
        // Clearing also forgets what was already reported, so the same key warns a second time.
        localization.ClearMissingTexts();
        localization.Text("menu.quit");
        EXPECT_EQ(scope.sink.lines, (std::vector<std::string>{warning, warning}));
    }

    TEST(Localization, CountsChooseForms)
    {
        SinkScope scope;
        StringTable table;
        ASSERT_TRUE(table.SetForm("apples", "en", PluralForm::One, "one apple"));
        ASSERT_TRUE(table.SetForm("apples", "en", PluralForm::Other, "{0} apples"));
        ASSERT_TRUE(table.SetRule("en", "one: n = 1", nullptr));
        // Setting a form adds the locale "pl" to the table, but without a rule and without the
        // Other form.
        ASSERT_TRUE(table.SetForm("only.one", "pl", PluralForm::One, "jeden"));
        ASSERT_TRUE(table.SetForm("only.one", "en", PluralForm::Other, "fallback"));
        Localization localization;
        localization.AddTable(&table);
        localization.SetLanguage("en");
        EXPECT_EQ(Str(localization.TextForCount("apples", 1)), "one apple");
        // The sign does not affect the choice: -1 selects the same form as 1.
        EXPECT_EQ(Str(localization.TextForCount("apples", -1)), "one apple");
        // The count 5 chooses the Other form, and this argument supplies the value for {0}.
        core::Variant five(static_cast<i64>(5));
        EXPECT_EQ(Str(localization.TextForCount("apples", 5, core::Span<const core::Variant>(&five, 1))), "5 apples");
        // Only "one" at pl: not found there, the fallback answers.
        localization.SetLanguage("pl");
        localization.SetFallbackLanguage("en");
        // The table's "pl" cell holds only One, for which TextCell returns null, so the search
        // moves on to "en".
        EXPECT_EQ(Str(localization.Text("only.one")), "fallback");
        // A count's form follows the rule of the locale where the entry was found (here the
        // fallback's), not the current language's, which has none.
        EXPECT_EQ(Str(localization.TextForCount("apples", 1)), "one apple");
        // No rule for a locale: Other, with one warning.
        EXPECT_EQ(localization.PluralCategory("xx", 1), PluralForm::Other);
        // Asked twice on purpose: the second call must give the same form without another warning.
        EXPECT_EQ(localization.PluralCategory("xx", 1), PluralForm::Other);
        // The whole recording is compared, so the lookups above must not have logged anything
        // either.
        EXPECT_EQ(scope.sink.lines,
                  std::vector<std::string>{"Warning I18N: no plural rule for 'xx': every count shows the other form"});
    }

    TEST(Localization, ArgumentsFormat)
    {
        core::Variant five(static_cast<i32>(5));
        core::Span<const core::Variant> one(&five, 1);
        struct Case
        {
            const char* text;
            const char* expected;
        };
        // Doubled braces become single ones. An index without an argument, as {1} here, and braces
        // without a number stay as written. The 20-digit index exceeds the 64-bit range and must
        // also stay literal instead of wrapping to a valid one.
        const Case cases[] = {
            {"{0} items, {{0}}", "5 items, {0}"}, {"{0} of {1}", "5 of {1}"}, {"{} {x} }}", "{} {x} }"},
            {"{99999999999999999999}", "{99999999999999999999}"},
        };
        for (const Case& c : cases)
            EXPECT_EQ(Str(i18n::FormatText(c.text, one)), c.expected) << c.text;
        EXPECT_EQ(Str(i18n::ArgumentText(core::Variant(true))), "true");
        EXPECT_EQ(Str(i18n::ArgumentText(core::Variant(static_cast<u64>(7)))), "7");
        // An empty variant becomes empty text, not a placeholder word.
        EXPECT_EQ(Str(i18n::ArgumentText(core::Variant())), "");
        EXPECT_EQ(Str(i18n::ArgumentText(core::Variant(core::WideString("hi")))), "hi");
    }

    TEST(Localization, PseudoAndDirection)
    {
        StringTable table;
        ASSERT_TRUE(table.SetText("menu.quit", "ar", "Quit {0}"));
        table.SetDirection("ar", i18n::TextDirection::RightToLeft);
        Localization localization;
        localization.AddTable(&table);
        // The direction was set for "ar" only; "ar-EG" takes it over from its parent.
        localization.SetLanguage("ar-EG");
        EXPECT_TRUE(localization.IsRightToLeft());
        // The table has no "en", and an unspecified direction counts as left to right.
        EXPECT_FALSE(localization.IsRightToLeft("en"));
        i18n::PseudoLocalizationSettings settings;
        settings.enabled = true;
        settings.accents = true;
        settings.brackets = true;
        settings.expansion = 0.3f;
        localization.SetPseudoLocalization(std::move(settings));
        // Q has no accented replacement and {0} is protected. The five other characters, counting
        // the space, give 5 * 0.3 + 0.5 = 2, hence two tildes. The table's direction adds no
        // marks, since only the pseudo setting does that.
        EXPECT_EQ(Str(localization.Text("menu.quit")), "[Qûîţ {0}~~]");
    }

    TEST(Localization, PseudoSettingsDoNothingWhileDisabledAndInPlaceChangesNotifyNobody)
    {
        StringTable table;
        ASSERT_TRUE(table.SetText("menu.quit", "en", "Quit {0}"));
        Localization localization;
        localization.AddTable(&table);
        localization.SetLanguage("en");
        i18n::PseudoLocalizationSettings settings;
        settings.accents = true;
        settings.brackets = true;
        settings.showKeys = true;
        settings.rightToLeft = true;
        settings.expansion = 1.0f;
        localization.SetPseudoLocalization(std::move(settings));
        int calls = 0;
        // Subscribed after the settings were passed in, so the counter sees only what happens from
        // here on.
        localization.Subscribe([&] { ++calls; });
        EXPECT_EQ(Str(localization.Text("menu.quit")), "Quit {0}");
        EXPECT_EQ(Str(localization.Text("missing.key")), "missing.key");
        // Changes the settings through the returned reference: the next lookup uses them, but no
        // listener is called.
        localization.PseudoLocalization().enabled = true;
        EXPECT_EQ(calls, 0);
        // Five characters outside {0} at a share of 1.0 give 5.5, cut to five tildes. They follow
        // the text directly, inside the bracket, and the shown key does not add to them.
        core::Variant five(static_cast<i32>(5));
        // The template is disguised, the argument filled in afterwards is not.
        EXPECT_EQ(Str(localization.Text("menu.quit", core::Span<const core::Variant>(&five, 1))),
                  "\xE2\x80\xAB[menu.quit: Qûîţ 5~~~~~]\xE2\x80\xAC");
    }

    TEST(Localization, ListenersAndNotifications)
    {
        Localization localization;
        std::vector<int> calls;
        // Without this flag, the first listener would add another one at every notification.
        bool subscribed = false;
        localization.Subscribe([&] {
            calls.push_back(1);
            if (!subscribed)
            {
                subscribed = true;
                localization.Subscribe([&] { calls.push_back(2); });
            }
        });
        localization.SetLanguage("en");
        // The listener added during the notification is already called in that same round, after
        // the one that added it.
        EXPECT_EQ(calls, (std::vector<int>{1, 2}));
        calls.clear();
        StringTable table;
        // A null table and the removal of a table that was never added change nothing, so no
        // listener may be called.
        localization.AddTable(nullptr);
        localization.RemoveTable(&table);
        EXPECT_TRUE(calls.empty());
        localization.AddTable(&table);
        EXPECT_EQ(calls, (std::vector<int>{1, 2}));
        calls.clear();
        // The first subscription has the id 1; once it is gone, only the listener added from
        // inside it remains.
        localization.Unsubscribe(1);
        localization.SetFallbackLanguage("en");
        EXPECT_EQ(calls, (std::vector<int>{2}));
    }
} // namespace
