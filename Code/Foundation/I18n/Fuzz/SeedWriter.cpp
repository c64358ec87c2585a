// Writes the localisation fuzz targets' seeds with our own writers: I18nSeedWriter <dir>.
#include "I18n/StringTable.h"
#include "Xml/XmlSerializer.h"

#include "SeedFiles.h"

#include <cstdio>
#include <filesystem>
#include <string>

// Gives each target its own subdirectory under the root. Plural rules are saved as raw text, one
// file per rule, while the string table is filled in memory, serialized to XML and saved as a
// single document. A failed save doesn't stop the run but turns the exit code to 1; a wrong
// argument count gives 2 before anything is created.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: I18nSeedWriter <dir>\n");
        return 2;
    }
    const std::string root = argv[1];
    std::filesystem::create_directories(root + "/PluralRuleFuzz");
    std::filesystem::create_directories(root + "/StringTableFuzz");
    const char* rules[] = {
        "one: n = 1; other: everything else",
        "one: n = 1; few: n % 10 = 2..4 and n % 100 != 12..14; many: n != 1 and n % 10 = 0..1 or n % 10 = 5..9 or n % 100 = 12..14",
        "zero: i = 0; one: i = 1, 21, 31",
        "one: n = 1; one: n = 2",
    };
    bool ok = true;
    for (usize i = 0; i < sizeof(rules) / sizeof(rules[0]); ++i)
    {
        std::string path = root + "/PluralRuleFuzz/rule" + std::to_string(i);
        // The save stands left of && so that it still runs after an earlier failure; with the
        // operands swapped, one failure would skip the remaining rules.
        ok = fuzz::SaveSeed(path, rules[i], std::char_traits<char>::length(rules[i])) && ok;
    }

    i18n::StringTable table;
    table.SetText("menu.quit", "fr", "Quitter {0}");
    // XML has to escape the '<' in this text, so the seed covers markup inside a value as well as
    // a placeholder.
    table.SetText("menu.quit", "en-US", "Quit <b>{0}</b>");
    table.SetForm("apples", "pl", i18n::PluralForm::One, "jabłko");
    table.SetForm("apples", "pl", i18n::PluralForm::Few, "jabłka");
    table.SetForm("apples", "pl", i18n::PluralForm::Other, "jabłek");
    table.SetRule("pl", "one: n = 1; few: n % 10 = 2..4 and n % 100 != 12..14", nullptr);
    table.SetDirection("fr", i18n::TextDirection::LeftToRight);
    xml::XmlSerializer writer(core::DefaultAllocator());
    table.Serialize(writer);
    core::WideString text;
    writer.WriteText(text);
    ok = fuzz::SaveSeed(root + "/StringTableFuzz/table.xml", text.CStr(), text.Size()) && ok;
    return ok ? 0 : 1;
}
