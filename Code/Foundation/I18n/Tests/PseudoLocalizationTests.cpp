// Pseudo-localisation: disguised texts, placeholders and protected spans.

#include "I18n/PseudoLocalization.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    using i18n::PseudoLocalizationSettings;

    std::string Transform(const PseudoLocalizationSettings& settings, const char* key, const char* text)
    {
        core::WideString result = i18n::PseudoTransform(settings, key, text);
        return std::string(result.CStr(), result.Size());
    }

    PseudoLocalizationSettings AccentsAndBrackets()
    {
        PseudoLocalizationSettings settings;
        settings.enabled = true;
        settings.accents = true;
        settings.brackets = true;
        settings.expansion = 0.3f;
        return settings;
    }

    TEST(PseudoLocalization, Examples)
    {
        PseudoLocalizationSettings settings = AccentsAndBrackets();
        EXPECT_EQ(Transform(settings, "menu.quit", "Quit {0}"), "[Qûîţ {0}~~]");
        EXPECT_EQ(Transform(settings, "k", ""), "[]");
        settings.showKeys = true;
        EXPECT_EQ(Transform(settings, "menu.quit", "Quit {0}"), "[menu.quit: Qûîţ {0}~~]");
        settings.rightToLeft = true;
        EXPECT_EQ(Transform(settings, "menu.quit", "Quit {0}"), "\xE2\x80\xAB[menu.quit: Qûîţ {0}~~]\xE2\x80\xAC");
    }

    TEST(PseudoLocalization, ExpansionAndCounting)
    {
        struct Case
        {
            float expansion;
            const char* text;
            const char* expected;
        };
        const Case cases[] = {
            {-1.0f, "abcdefghij", "[áb\xC3\xA7\xC3\xB0\xC3\xA9" "fĝĥîĵ]"},
            {0.0f, "bbbb", "[bbbb]"},
            // "{}" is not protected: four characters with the braces.
            {0.5f, "b{}b", "[b{}b~~]"},
            // "{7}" is protected and not counted.
            {0.5f, "bb{7}", "[bb{7}~]"},
            // "é" is two bytes and one character, copied unchanged.
            {1.0f, "\xC3\xA9", "[\xC3\xA9~]"},
            {1.0f, "1234", "[1234~~~~]"},
        };
        for (const Case& c : cases)
        {
            PseudoLocalizationSettings settings = AccentsAndBrackets();
            settings.expansion = c.expansion;
            EXPECT_EQ(Transform(settings, "k", c.text), c.expected) << c.text;
        }
    }

    TEST(PseudoLocalization, ProtectedSpans)
    {
        PseudoLocalizationSettings settings = AccentsAndBrackets();
        settings.expansion = 1.0f;
        settings.protectedSpans.PushBack(i18n::ProtectedSpan{"<", ">"});
        EXPECT_EQ(Transform(settings, "k", "<b>Save</b>"), "[<b>Šávé</b>~~~~]");
        // A "<" without a later ">" is an ordinary character.
        EXPECT_EQ(Transform(settings, "k", "a<b"), "[á<b~~~]");
        EXPECT_EQ(i18n::ProtectedLength(settings, "x<ab>", 1), 4u);
        EXPECT_EQ(i18n::ProtectedLength(settings, "{12}", 0), 4u);
        EXPECT_EQ(i18n::ProtectedLength(settings, "{a}", 0), 0u);
        EXPECT_EQ(i18n::ProtectedLength(settings, "{12", 0), 0u);
        // An empty close ends the span right after its open; a span whose close never comes gives
        // way to the next one with the same open.
        PseudoLocalizationSettings spans = AccentsAndBrackets();
        spans.protectedSpans.PushBack(i18n::ProtectedSpan{"%", "%%"});
        spans.protectedSpans.PushBack(i18n::ProtectedSpan{"%", ""});
        EXPECT_EQ(i18n::ProtectedLength(spans, "a%s", 1), 1u);
        EXPECT_EQ(i18n::ProtectedLength(spans, "%s%%", 0), 4u);
        EXPECT_EQ(Transform(spans, "k", "%d"), "[%ð]");
    }
} // namespace
