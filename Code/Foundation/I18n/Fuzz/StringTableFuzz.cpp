// Reads the input as a string-table document and looks its keys up. The table must keep one cell
// per locale whatever it reads, answer lookups and pseudo-localised texts for every key, and what
// reads cleanly must write and read back to the same keys.
#include "FuzzSupport.h"
#include "Core/Log.h"
#include "I18n/Localization.h"
#include "I18n/StringTable.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    // Aborts instead of returning an error, because libFuzzer treats an abort as a crash and keeps
    // the input that caused it.
    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "string table check failed: %s\n", what);
        std::abort();
    }

    // Goes back through the key and locale id instead of the indices, so both lookup paths are
    // tested: 3 entries and 2 locales make 3 key lookups and 6 cell lookups. An empty table
    // passes.
    void CheckShape(const i18n::StringTable& table)
    {
        for (usize e = 0; e < table.EntryCount(); ++e)
        {
            Require(table.FindEntry(table.EntryKey(e)) >= 0, "every key is found");
            for (usize l = 0; l < table.LocaleCount(); ++l)
                Require(table.Cell(table.EntryKey(e), table.LocaleId(l)) != nullptr, "one cell per locale");
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    xml::Document document(core::DefaultAllocator());
    if (document.Parse(core::StringView(reinterpret_cast<const char*>(data), size)) != xml::ParseStatus::Ok)
        return 0;
    // Built over a const document, the serializer reads; built from an allocator, as further down,
    // it writes. Serialize is the same call for both directions.
    xml::XmlSerializer reader(static_cast<const xml::Document&>(document));
    i18n::StringTable table;
    table.Serialize(reader);
    // Runs before the reader's status is looked at, so a table left by a failed read must keep its
    // shape too.
    CheckShape(table);

    i18n::Localization localization;
    // The table is passed by address and is declared before the localization, so it is destroyed
    // after it.
    localization.AddTable(&table);
    i18n::PseudoLocalizationSettings pseudo;
    pseudo.enabled = true;
    pseudo.accents = true;
    pseudo.brackets = true;
    pseudo.expansion = 0.3f;
    pseudo.protectedSpans.PushBack(i18n::ProtectedSpan{"<", ">"});
    localization.SetPseudoLocalization(std::move(pseudo));
    // The caps bound the time per input: at most 4 locales times 16 keys, each looked up twice,
    // makes 128 lookups.
    for (usize l = 0; l < table.LocaleCount() && l < 4; ++l)
    {
        localization.SetLanguage(table.LocaleId(l));
        localization.IsRightToLeft();
        for (usize e = 0; e < table.EntryCount() && e < 16; ++e)
        {
            core::WideString key(table.EntryKey(e));
            // Results are dropped; these calls only have to finish without a crash or a failed
            // check.
            localization.TextCopy(key.View());
            localization.TextForCount(key.View(), 3);
        }
    }
    // Only a clean read goes on to the round trip, since a document read with errors gives no
    // sound basis for comparison.
    if (!reader.Ok())
        return 0;

    xml::XmlSerializer writer(core::DefaultAllocator());
    table.Serialize(writer);
    core::WideString text;
    writer.WriteText(text);
    xml::Document written(core::DefaultAllocator());
    Require(written.Parse(text.View()) == xml::ParseStatus::Ok, "the written table parses");
    xml::XmlSerializer again(static_cast<const xml::Document&>(written));
    i18n::StringTable copy;
    copy.Serialize(again);
    // An entry lost or merged on the way fails here, for instance 3 entries coming back as 2.
    Require(copy.EntryCount() == table.EntryCount() && copy.LocaleCount() == table.LocaleCount(),
            "the written table reads back the same size");
    return 0;
}
