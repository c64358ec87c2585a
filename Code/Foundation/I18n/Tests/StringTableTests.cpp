// String tables: locale ids, editing, the key index under hash collisions, and reading and writing.

#include "I18n/StringTable.h"
#include "Serialization/Serializer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    using i18n::PluralForm;
    using i18n::StringTable;

    // A view carries its own length, so the string is built from pointer and size and does not
    // count on a terminating zero.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Together the lists fix the shape of an id: a language of two or three letters, then
    // optionally a script of four letters, then optionally a region of two letters or three
    // digits, joined by "-" or "_". Anything after the region, or an empty part, makes the id
    // invalid.
    TEST(StringTable, LocaleIdValidity)
    {
        const char* valid[] = {"en", "haw", "en-US", "en_US", "zh-Hant", "zh-Hant-TW", "es-419"};
        const char* invalid[] = {"", "e", "engl", "en-", "en-USA", "en-US-x", "-en", "e1", "zh-Hant-TW-x", "en--US", "en-4199",
                                 "zh-Hantx", "zh-Han-TW"};
        for (const char* id : valid)
            EXPECT_TRUE(i18n::IsValidLocaleId(id)) << id;
        for (const char* id : invalid)
            EXPECT_FALSE(i18n::IsValidLocaleId(id)) << id;
        // Case and the kind of separator do not matter, but a language alone is not the same
        // locale as that language with a region.
        EXPECT_TRUE(i18n::SameLocale("de_CH", "DE-ch"));
        EXPECT_FALSE(i18n::SameLocale("de", "de-CH"));
    }

    TEST(StringTable, LocalesAndCells)
    {
        StringTable table;
        EXPECT_TRUE(table.AddLocale("en-us"));
        // Refused as a duplicate, because ids are compared without regard to case or separator.
        // The lookup below finds the first spelling at index 0.
        EXPECT_FALSE(table.AddLocale("en_US"));
        EXPECT_EQ(table.FindLocale("EN_us"), 0);
        // SetText adds the locale and the entry it needs. "french" on the next line has six
        // letters and is no valid id, so it adds nothing and the count stays at 2.
        EXPECT_TRUE(table.SetText("title", "fr", "Titre"));
        EXPECT_FALSE(table.SetText("title", "french", "Titre"));
        EXPECT_EQ(table.LocaleCount(), 2u);
        // The first SetText made "title" a plain entry, and a plain entry takes no plural forms.
        EXPECT_FALSE(table.SetForm("title", "de", PluralForm::One, "x"));
        EXPECT_TRUE(table.HasLocale("de")); // added before the kind was found wrong
        EXPECT_TRUE(table.SetForm("apples", "en-us", PluralForm::One, "apple"));
        // The reverse case: "apples" became plural with its first form, so it takes no plain text.
        EXPECT_FALSE(table.SetText("apples", "en-us", "apples"));
        EXPECT_TRUE(table.HasText("apples", "en-us"));
        // For a plural entry TextCell gives the Other form. With only One filled HasText is
        // already true, yet there is no text to return until Other is set below.
        EXPECT_EQ(table.TextCell("apples", "en-us"), nullptr);
        EXPECT_TRUE(table.SetForm("apples", "en-us", PluralForm::Other, "apples"));
        ASSERT_NE(table.TextCell("apples", "en-us"), nullptr);
        EXPECT_EQ(Str(*table.TextCell("apples", "en-us")), "apples");

        // Removing the middle locale keeps the third's cells, now second.
        ASSERT_TRUE(table.SetText("title", "de", "Titel"));
        // The order is en-us, fr, de, so "de" moves from index 2 to 1. Cells belong to locales by
        // position, so every entry has to lose the same slot or "de" would show the text of
        // another locale.
        ASSERT_TRUE(table.RemoveLocale("fr"));
        EXPECT_EQ(table.LocaleCount(), 2u);
        EXPECT_EQ(Str(*table.TextCell("title", "de")), "Titel");
        EXPECT_EQ(table.Cell("title", "fr"), nullptr);
    }

    TEST(StringTable, RulesAndMissingForms)
    {
        StringTable table;
        i18n::PluralRuleError error;
        // With no such locale there is no rule text to blame, so the position is 0.
        EXPECT_FALSE(table.SetRule("pl", "one: n = 1", &error));
        EXPECT_EQ(Str(error.message), "no such locale in the table");
        EXPECT_EQ(error.position, 0u);
        ASSERT_TRUE(table.AddLocale("pl"));
        ASSERT_TRUE(table.SetRule("pl", "one: n = 1; few: n = 2..4", &error));
        // A rule that fails to parse leaves the stored one in place, as the source check below
        // shows.
        EXPECT_FALSE(table.SetRule("pl", "one: n =", &error));
        EXPECT_EQ(Str(error.message), "expected a number");
        ASSERT_NE(table.Rule("pl"), nullptr);
        EXPECT_EQ(Str(table.Rule("pl")->Source()), "one: n = 1; few: n = 2..4");
        ASSERT_TRUE(table.SetForm("k", "pl", PluralForm::One, "x"));
        // The rule defines One and Few, and Other is needed in any case. One is filled, so Few and
        // Other remain, listed in the order of the enum.
        core::Array<u8> missing = table.MissingForms("k", "pl", table.Rule("pl"));
        ASSERT_EQ(missing.Size(), 2u);
        EXPECT_EQ(missing[0], static_cast<u8>(PluralForm::Few));
        EXPECT_EQ(missing[1], static_cast<u8>(PluralForm::Other));
        table.ClearRule("pl");
        // A locale without a rule gives null, not an empty rule.
        EXPECT_EQ(table.Rule("pl"), nullptr);
    }

    // Gives every key the same hash, so the index can tell keys apart only by comparing their
    // text.
    u64 SameHashForAll(core::StringView) { return 42; }

    TEST(StringTable, KeysWithTheSameHashStayReachable)
    {
        StringTable table;
        // Set before the first entry, so no key is indexed under the normal hash.
        table.SetKeyHash(&SameHashForAll);
        table.AddEntry("alpha", false);
        table.AddEntry("beta", false);
        EXPECT_EQ(table.FindEntry("alpha"), 0);
        EXPECT_EQ(table.FindEntry("beta"), 1);
        // The hash matches two stored keys, so only the comparison of the text can turn this into
        // a miss.
        EXPECT_EQ(table.FindEntry("gamma"), -1);
        // The entry keeps its place at 0. The index has to drop "alpha" and take in "gamma"
        // without losing "beta", which shares their hash.
        ASSERT_TRUE(table.RenameEntry("alpha", "gamma"));
        EXPECT_EQ(table.FindEntry("gamma"), 0);
        EXPECT_EQ(table.FindEntry("beta"), 1);
        // A key that is already in use is refused, which keeps keys unique.
        EXPECT_FALSE(table.RenameEntry("beta", "gamma"));
        // Removing entry 0 moves "beta" from 1 to 0, and the index has to follow or it would point
        // past the end.
        ASSERT_TRUE(table.RemoveEntry("gamma"));
        EXPECT_EQ(table.FindEntry("beta"), 0);
    }

    TEST(StringTable, XmlRoundTrip)
    {
        StringTable table;
        ASSERT_TRUE(table.SetText("title", "fr", "Titre"));
        ASSERT_TRUE(table.SetForm("apples", "en", PluralForm::One, "apple"));
        ASSERT_TRUE(table.SetRule("en", "one: n = 1", nullptr));
        table.SetDirection("fr", i18n::TextDirection::LeftToRight);
        xml::XmlSerializer writer(core::DefaultAllocator());
        // The same Serialize writes and reads; the serializer passed in decides the direction.
        table.Serialize(writer);
        core::WideString text;
        writer.WriteText(text);

        xml::Document document(core::DefaultAllocator());
        ASSERT_EQ(document.Parse(text.View()), xml::ParseStatus::Ok);
        // The const document selects the reading constructor, while the allocator alone gave a
        // writer above.
        xml::XmlSerializer reader(static_cast<const xml::Document&>(document));
        StringTable read;
        read.Serialize(reader);
        // Stops here on failure, because the checks below dereference cells that would then be
        // missing.
        ASSERT_TRUE(reader.Ok()) << text.CStr();
        EXPECT_EQ(read.LocaleCount(), 2u);
        EXPECT_EQ(Str(*read.TextCell("title", "fr")), "Titre");
        EXPECT_EQ(Str(*read.Form("apples", "en", PluralForm::One)), "apple");
        ASSERT_NE(read.Rule("en"), nullptr);
        // Evaluating shows that the rule was compiled again on reading and not only stored as
        // text.
        EXPECT_EQ(read.Rule("en")->Evaluate(1), PluralForm::One);
        EXPECT_EQ(read.Direction("fr"), i18n::TextDirection::LeftToRight);
    }

    // The pieces are joined without escaping, so arguments must not hold characters that XML
    // reserves. The flag is passed as text, which lets a case carry a rule while saying that it
    // has none.
    std::string Locale(const char* id, const char* hasRule, const char* rule, const char* direction)
    {
        return std::string("<object><string name=\"id\">") + id + "</string><bool name=\"hasRule\">" + hasRule +
               "</bool><string name=\"rule\">" + rule + "</string><string name=\"direction\">" + direction +
               "</string></object>";
    }

    // Builds a cell with plain text present, a form mask of 0 and all six form strings empty.
    std::string Cell(const char* text)
    {
        std::string cell = std::string("<object><bool name=\"present\">true</bool><string name=\"text\">") + text +
                           "</string><u8 name=\"forms\">0</u8>";
        for (const char* form : {"zero", "one", "two", "few", "many", "other"})
            cell += std::string("<string name=\"") + form + "\"></string>";
        return cell + "</object>";
    }

    // The data-version block a written table starts with.
    std::string DataVersionsXml()
    {
        // The block is cut out of a really written empty table, so the hand-made documents carry
        // the current data versions and need no change when those move on.
        StringTable empty;
        xml::XmlSerializer writer(core::DefaultAllocator());
        empty.Serialize(writer);
        core::WideString text;
        writer.WriteText(text);
        std::string written(text.CStr());
        usize begin = written.find("<array name=\"dataVersions\"");
        // The cut ends where the locales array begins, so it relies on that array following the
        // version block.
        usize end = written.find("<array name=\"locales\"");
        return written.substr(begin, end - begin);
    }

    // The counts have to match the objects passed in. The tests vary the number of cells against
    // the number of locales, never a count against its own array.
    std::string TableText(const std::string& locales, unsigned localeCount, const std::string& cells, unsigned cellCount)
    {
        return "<root>" + DataVersionsXml() + "<array name=\"locales\" count=\"" + std::to_string(localeCount) + "\">" + locales +
               "</array><array name=\"entries\" count=\"1\"><object><string name=\"key\">k</string><bool "
               "name=\"plural\">false</bool><array name=\"cells\" count=\"" +
               std::to_string(cellCount) + "\">" + cells + "</array></object></array></root>";
    }

    // An entry object with the key and these cells.
    std::string Entry(const char* key, const std::string& cells, unsigned cellCount)
    {
        return std::string("<object><string name=\"key\">") + key + "</string><bool name=\"plural\">false</bool><array "
               "name=\"cells\" count=\"" + std::to_string(cellCount) + "\">" + cells + "</array></object>";
    }

    // Returns the error instead of asserting on it, because a table that needed repairs reports
    // InvalidArgument and is still filled.
    core::ErrorCode ReadTable(const std::string& text, StringTable& table)
    {
        xml::Document document(core::DefaultAllocator());
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(document.Parse(core::StringView(text.c_str(), text.size())), xml::ParseStatus::Ok);
        xml::XmlSerializer reader(static_cast<const xml::Document&>(document));
        table.Serialize(reader);
        return reader.Error();
    }

    TEST(StringTable, ReadingRepairsBadData)
    {
        // "en" has rule text with its flag off, and "fr" has a direction in capitals, which is not
        // a known value.
        const std::string twoLocales = Locale("en", "false", "one: n = 1", "") + Locale("fr", "false", "", "RTL");
        {
            StringTable table;
            // Three cells for two locales: the surplus "c" is dropped, "b" stays with "fr", and
            // the read reports the repair.
            EXPECT_EQ(ReadTable(TableText(twoLocales, 2, Cell("a") + Cell("b") + Cell("c"), 3), table), core::ErrorCode::InvalidArgument);
            EXPECT_EQ(table.Cell("k", "fr")->text, core::StringView("b"));
            EXPECT_EQ(table.Direction("fr"), i18n::TextDirection::Unspecified);
            // Stored without a rule: the text is neither compiled nor kept, so writing the table
            // again stores an empty rule.
            EXPECT_EQ(table.Rule("en"), nullptr);
            xml::XmlSerializer writer(core::DefaultAllocator());
            table.Serialize(writer);
            core::WideString text;
            writer.WriteText(text);
            EXPECT_EQ(std::string(text.CStr()).find("one: n = 1"), std::string::npos);
        }
        {
            StringTable table;
            // One cell for two locales: "fr" gets an empty cell, so Cell is not null while HasText
            // is false.
            EXPECT_EQ(ReadTable(TableText(twoLocales, 2, Cell("a"), 1), table), core::ErrorCode::InvalidArgument);
            ASSERT_NE(table.Cell("k", "fr"), nullptr);
            EXPECT_FALSE(table.HasText("k", "fr"));
        }
        {
            StringTable table;
            // "one n" lacks its colon. The locale keeps a rule, but an empty one, so each count
            // gives Other; the direction stored after it is still read.
            EXPECT_EQ(ReadTable(TableText(Locale("en", "true", "one n", "rtl"), 1, Cell("a"), 1), table), core::ErrorCode::InvalidArgument);
            ASSERT_NE(table.Rule("en"), nullptr);
            EXPECT_EQ(table.Rule("en")->Evaluate(1), PluralForm::Other);
            EXPECT_EQ(table.Direction("en"), i18n::TextDirection::RightToLeft);
        }
    }

    TEST(StringTable, ReadingGoesOnAfterARepair)
    {
        // A rule that does not compile in the first locale and a wrong cell count in the first
        // entry: both are repaired, and everything after them is still read.
        const std::string locales = Locale("en", "true", "one n", "") + Locale("fr", "false", "", "rtl") +
                                    Locale("de", "true", "one: n = 1", "ltr");
        // For three locales the first entry has one cell too many, the second fits and the third
        // lacks two. An error that ended the read at "first" would lose the other two entries.
        const std::string entries = Entry("first", Cell("a") + Cell("b") + Cell("c") + Cell("d"), 4) +
                                    Entry("second", Cell("x") + Cell("y") + Cell("z"), 3) + Entry("third", Cell("p"), 1);
        const std::string text = "<root>" + DataVersionsXml() + "<array name=\"locales\" count=\"3\">" + locales +
                                 "</array><array name=\"entries\" count=\"3\">" + entries + "</array></root>";
        StringTable table;
        EXPECT_EQ(ReadTable(text, table), core::ErrorCode::InvalidArgument);
        ASSERT_EQ(table.LocaleCount(), 3u);
        ASSERT_NE(table.Rule("en"), nullptr);
        EXPECT_EQ(table.Rule("en")->Evaluate(1), PluralForm::Other);
        EXPECT_EQ(table.Direction("fr"), i18n::TextDirection::RightToLeft);
        ASSERT_NE(table.Rule("de"), nullptr);
        EXPECT_EQ(table.Rule("de")->Evaluate(1), PluralForm::One);
        ASSERT_EQ(table.EntryCount(), 3u);
        // "de" is the third locale and so takes the third cell, "c"; the surplus "d" is gone.
        EXPECT_EQ(Str(*table.TextCell("first", "de")), "c");
        EXPECT_EQ(Str(*table.TextCell("second", "fr")), "y");
        EXPECT_EQ(Str(*table.TextCell("third", "en")), "p");
        EXPECT_FALSE(table.HasText("third", "de"));
    }

    TEST(StringTable, FormBitsBeyondTheSixCategoriesAreDroppedOnRead)
    {
        // A cell without plain text whose mask holds only bits above Other (192) and Other (32).
        auto replaced = [](std::string text, const std::string& from, const std::string& to) {
            // Changes the first match only. The searched text must occur, because replace throws
            // when find returns npos.
            return text.replace(text.find(from), from.size(), to);
        };
        // Turns the plain text off, so only the mask can make HasText true.
        const std::string cell = replaced(Cell(""), "\"present\">true<", "\"present\">false<");
        const std::string onlyHigh = replaced(cell, "\"forms\">0<", "\"forms\">192<");
        // 224 is 192 + 32, the unknown bits together with the bit of Other.
        const std::string withOther = replaced(cell, "\"forms\">0<", "\"forms\">224<");
        StringTable table;
        // Dropping the unknown bits does not count as a repair, so the read reports Ok.
        ASSERT_EQ(ReadTable(TableText(Locale("en", "false", "", ""), 1, onlyHigh, 1), table), core::ErrorCode::Ok);
        EXPECT_FALSE(table.HasText("k", "en"));
        EXPECT_EQ(table.Cell("k", "en")->forms, 0u);
        // Reads into the table that is already filled; a cell kept from the first read would still
        // show a mask of 0.
        ASSERT_EQ(ReadTable(TableText(Locale("en", "false", "", ""), 1, withOther, 1), table), core::ErrorCode::Ok);
        EXPECT_TRUE(table.HasText("k", "en"));
        EXPECT_EQ(table.Cell("k", "en")->forms, 32u);
    }
} // namespace
