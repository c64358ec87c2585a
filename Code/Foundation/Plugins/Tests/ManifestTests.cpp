/*
 * Checks how version texts are parsed and compared, which plugin ids are legal, which part kinds a
 * host loads, and how a manifest is validated, written and read back. Most checks are table
 * driven: a loop runs the code under test on each row and prints the row's text or name when an
 * expectation fails. The manifest tests start from plugintest::Manifest, a valid manifest for
 * engine 0.1 and Linux64, and change only what the case is about. Validation returns a bool and
 * explains a refusal through an output string, so the tests check both.
 */
#include "PluginTestSupport.h"

#include "Core/IO/Stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using plugins::PluginManifest;
using plugins::PluginVersion;

namespace
{
    struct ParseCase
    {
        const char* text;
        bool parses;
        // Compared only when parses is true; the rows that must fail carry zeros that nothing
        // reads.
        u32 major, minor, patch;
    };

    // A version is two or three numbers joined by dots, and the whole text must match. A missing
    // patch reads as 0 and a leading zero is dropped, so "01.2" gives 1.2.0. A number must fit in
    // 32 bits: 4294967295 is the largest u32 and parses, one more is refused instead of wrapping
    // to 0. Signs, a prefix letter, a trailing space or dot and a fourth number are refused.
    const ParseCase kParseCases[] = {
        {"1.2", true, 1, 2, 0},
        {"1.2.3", true, 1, 2, 3},
        {"01.2", true, 1, 2, 0},
        {"4294967295.0", true, 4294967295u, 0, 0},
        {"4294967296.0", false, 0, 0, 0},
        {"1", false, 0, 0, 0},
        {"1.2.", false, 0, 0, 0},
        {".1.2", false, 0, 0, 0},
        {"1..2", false, 0, 0, 0},
        {"1.2.3.4", false, 0, 0, 0},
        {"1.2 ", false, 0, 0, 0},
        {"v1.2", false, 0, 0, 0},
        {"-1.2", false, 0, 0, 0},
        {"+1.2", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };

    TEST(PluginVersionTest, ParseTable)
    {
        for (const ParseCase& c : kParseCases)
        {
            std::optional<PluginVersion> parsed = PluginVersion::Parse(c.text);
            // This has to be an ASSERT: if a row expected to parse gives nothing, the test stops
            // here instead of dereferencing an empty optional below. The quotes make the empty
            // text and the trailing space visible in the failure message.
            ASSERT_EQ(parsed.has_value(), c.parses) << "'" << c.text << "'";
            if (!c.parses)
                continue;
            EXPECT_EQ(parsed->major, c.major) << c.text;
            EXPECT_EQ(parsed->minor, c.minor) << c.text;
            EXPECT_EQ(parsed->patch, c.patch) << c.text;
        }
    }

    // Dependencies compare major, then minor, then patch, with no compatibility rule on top: 2.0
    // satisfies a need for 1.5 even though the major differs, and 1.1.9 is below 1.2 because the
    // minor decides before the patch is looked at. The literals must be parseable, since the
    // results are dereferenced unchecked.
    TEST(PluginVersionTest, DependencyVersionsUsePlainOrdering)
    {
        EXPECT_TRUE(PluginVersion::IsAtLeast(*PluginVersion::Parse("2.0"), *PluginVersion::Parse("1.5")));
        EXPECT_TRUE(PluginVersion::IsAtLeast(*PluginVersion::Parse("1.5"), *PluginVersion::Parse("1.5.0")));
        EXPECT_FALSE(PluginVersion::IsAtLeast(*PluginVersion::Parse("1.1.9"), *PluginVersion::Parse("1.2")));
    }

    struct EngineCase
    {
        const char* engine;
        const char* required;
        bool accepted;
    };

    // Unlike dependencies, the engine must also be compatible. With major 0 the minor has to
    // match, so engine 0.1.0 refuses 0.0.9 although it is the later version. From major 1 on, an
    // older minor is accepted: 1.4.2 takes 1.3 and 1.4.2, but refuses 1.4.3, 1.5 and 2.0 because
    // it is too old for them.
    const EngineCase kEngineCases[] = {
        {"0.1.0", "0.1", true},    {"0.1.0", "0.1.0", true}, {"0.1.0", "0.1.1", false}, {"0.1.0", "0.2", false},
        {"0.1.0", "0.0.9", false}, {"0.1.0", "1.0", false},  {"1.4.2", "1.3", true},     {"1.4.2", "1.4", true},
        {"1.4.2", "1.4.2", true},  {"1.4.2", "1.4.3", false}, {"1.4.2", "1.5", false},   {"1.4.2", "2.0", false},
    };

    TEST(PluginVersionTest, EngineSatisfiesTable)
    {
        for (const EngineCase& c : kEngineCases)
        {
            // Both table columns must hold parseable versions, because the optionals are
            // dereferenced without a check.
            bool accepted = PluginVersion::EngineSatisfies(*PluginVersion::Parse(c.engine), *PluginVersion::Parse(c.required));
            EXPECT_EQ(accepted, c.accepted) << "engine " << c.engine << " required " << c.required;

            // Validate reports a refusal with the required version as written and the engine's text.
            core::Ref<PluginManifest> manifest = plugintest::Manifest("water_sim");
            manifest->engineVersion = core::StringView(c.required);
            // The starting text shows whether Validate wrote to the message: on success it must
            // leave the caller's string alone.
            core::WideString message("untouched");
            EXPECT_EQ(manifest->Validate(c.engine, message), c.accepted) << c.engine << " " << c.required;
            std::string expected = c.accepted ? std::string("untouched")
                                              : "plugin 'water_sim' needs engine " + std::string(c.required) +
                                                    "; this engine is " + c.engine;
            EXPECT_EQ(plugintest::Text(message), expected);
        }
    }

    TEST(PluginIdTest, IdRule)
    {
        EXPECT_TRUE(plugins::IsValidPluginId("water_sim2"));
        EXPECT_TRUE(plugins::IsValidPluginId("a"));
        // One bad id per rule: an upper case letter at the start or inside, a hyphen, a leading
        // digit, a leading underscore, a dot, and no characters at all.
        for (const char* bad : {"Water", "water-sim", "2water", "_water", "water.sim", "", "wAter"})
            EXPECT_FALSE(plugins::IsValidPluginId(bad)) << bad;
    }

    // Each case changes a valid manifest; the first failing check names the reason.
    struct ValidateCase
    {
        const char* name;
        // A plain function pointer, so the lambdas in the table must stay without captures.
        void (*change)(PluginManifest& manifest);
        const char* message;
    };

    const ValidateCase kValidateCases[] = {
        {"bad id before bad version",
         [](PluginManifest& m) {
             // Both fields are broken here, and the expected message is about the id. This pins
             // the order of the checks: the id is tested before the version.
             m.id = core::StringView("Water");
             m.version = core::StringView("1");
         },
         "plugin id 'Water' is not lower case letters, digits and underscores starting with a letter"},
        {"bad version", [](PluginManifest& m) { m.version = core::StringView("1"); },
         "plugin 'water_sim': version '1' is not major.minor[.patch]"},
        {"bad engine version", [](PluginManifest& m) { m.engineVersion = core::StringView("x"); },
         "plugin 'water_sim': engineVersion 'x' is not major.minor[.patch]"},
        {"engine mismatch", [](PluginManifest& m) { m.engineVersion = core::StringView("0.2"); },
         "plugin 'water_sim' needs engine 0.2; this engine is 0.1.0"},
        {"unknown part kind", [](PluginManifest& m) { m.parts.PushBack(plugins::PluginPartDecl{"engine"}); },
         "plugin 'water_sim': unknown part kind 'engine' (Engine, Pipeline, Tooling or Editor)"},
        {"part twice",
         [](PluginManifest& m) {
             // The base manifest already has an Engine part, so Editor is pushed twice to get a
             // duplicate that does not involve it.
             m.parts.PushBack(plugins::PluginPartDecl{"Editor"});
             m.parts.PushBack(plugins::PluginPartDecl{"Editor"});
         },
         "plugin 'water_sim': part 'Editor' is listed twice"},
        {"dependency on itself", [](PluginManifest& m) { m.dependsOn.PushBack({"water_sim", "1.0"}); },
         "plugin 'water_sim': dependency 'water_sim' is not another plugin's id"},
        {"dependency id", [](PluginManifest& m) { m.dependsOn.PushBack({"Other", "1.0"}); },
         "plugin 'water_sim': dependency 'Other' is not another plugin's id"},
        {"dependency version", [](PluginManifest& m) { m.dependsOn.PushBack({"other", "2"}); },
         "plugin 'water_sim': dependency 'other' version '2' is not major.minor[.patch]"},
    };

    // Which part kinds each host loads, and the host names its log lines show.
    TEST(PluginManifestTest, EachHostLoadsItsPartKinds)
    {
        using plugins::PluginHostKind;
        using plugins::PluginPartKind;
        struct Row
        {
            PluginHostKind host;
            const char* name;
            bool engine, pipeline, tooling, editor;
        };
        // Engine parts load in all five hosts and Editor parts only in the editor. Pipeline parts
        // are left out of the player alone, and Tooling parts also out of cook. A new host kind
        // needs its own row, as the loop covers just what is listed.
        const Row rows[] = {
            {PluginHostKind::Player, "player", true, false, false, false},
            {PluginHostKind::Editor, "editor", true, true, true, true},
            {PluginHostKind::Cook, "cook", true, true, false, false},
            {PluginHostKind::Export, "export", true, true, true, false},
            {PluginHostKind::Mcp, "mcp", true, true, true, false},
        };
        for (const Row& row : rows)
        {
            SCOPED_TRACE(row.name);
            EXPECT_STREQ(plugins::HostKindName(row.host), row.name);
            EXPECT_EQ(plugins::HostLoadsPart(row.host, PluginPartKind::Engine), row.engine);
            EXPECT_EQ(plugins::HostLoadsPart(row.host, PluginPartKind::Pipeline), row.pipeline);
            EXPECT_EQ(plugins::HostLoadsPart(row.host, PluginPartKind::Tooling), row.tooling);
            EXPECT_EQ(plugins::HostLoadsPart(row.host, PluginPartKind::Editor), row.editor);
        }
    }

    TEST(PluginManifestTest, ValidateMessages)
    {
        for (const ValidateCase& c : kValidateCases)
        {
            // A fresh manifest for each case, because change edits it in place and an earlier
            // defect would otherwise hide the later one.
            core::Ref<PluginManifest> manifest = plugintest::Manifest("water_sim");
            c.change(*manifest);
            core::WideString message;
            EXPECT_FALSE(manifest->Validate("0.1.0", message)) << c.name;
            EXPECT_EQ(plugintest::Text(message), c.message) << c.name;
        }
    }

    // An Editor part beside the Engine part is valid, and HasPart reports what the manifest
    // declares: Editor is found, while Tooling, a known kind that is not declared, is not.
    TEST(PluginManifestTest, EngineAndEditorPartsPass)
    {
        core::Ref<PluginManifest> manifest = plugintest::Manifest("water_sim");
        manifest->parts.PushBack(plugins::PluginPartDecl{"Editor"});
        core::WideString message("untouched");
        EXPECT_TRUE(manifest->Validate("0.1.0", message));
        EXPECT_EQ(plugintest::Text(message), "untouched");
        EXPECT_TRUE(manifest->HasPart(plugins::PluginPartKind::Editor));
        EXPECT_FALSE(manifest->HasPart(plugins::PluginPartKind::Tooling));
    }

    // The lookup is case sensitive and takes no prefix: the manifest supports "Linux64", so
    // neither "linux64" nor "Linux" finds it.
    TEST(PluginManifestTest, FindPlatformIsExact)
    {
        core::Ref<PluginManifest> manifest = plugintest::Manifest("water_sim");
        EXPECT_NE(manifest->FindPlatform("Linux64"), nullptr);
        EXPECT_EQ(manifest->FindPlatform("linux64"), nullptr);
        EXPECT_EQ(manifest->FindPlatform("Linux"), nullptr);
    }

    TEST(PluginManifestTest, WriteThenReadIsIdentical)
    {
        core::Ref<PluginManifest> manifest = plugintest::Manifest("water_sim");
        // The two escaped bytes are one accented letter in UTF-8, so the name also tests non-ASCII
        // text. The space after them ends the escape; a hex digit there would be read as part of
        // it.
        manifest->name = core::StringView("Water \xc3\xa9 simulation");
        manifest->dependsOn.PushBack({"fluids", "1.2.3"});
        manifest->provides.PushBack("water");
        manifest->provides.PushBack("waves");
        manifest->platforms[0].deploy.PushBack("bin/libWater.so");
        manifest->parts.PushBack(plugins::PluginPartDecl{"Editor"});

        core::WideString first = plugins::WriteManifest(*manifest);
        PluginManifest read;
        ASSERT_EQ(plugintest::ReadManifestText(plugintest::Text(first), read), core::ErrorCode::Ok);
        EXPECT_EQ(plugintest::Text(read.name), "Water \xc3\xa9 simulation");
        // Sizes are asserted before the elements are indexed, so a lost element fails the test
        // instead of reading past the array.
        ASSERT_EQ(read.dependsOn.Size(), 1u);
        EXPECT_EQ(plugintest::Text(read.dependsOn[0].version), "1.2.3");
        ASSERT_EQ(read.platforms.Size(), 1u);
        ASSERT_EQ(read.platforms[0].deploy.Size(), 1u);
        // Writing the manifest that was read must give the same text again. This covers fields
        // without an expectation of their own, such as provides and parts.
        EXPECT_EQ(plugintest::Text(plugins::WriteManifest(read)), plugintest::Text(first));
    }

    // Two failures are told apart: text that breaks off inside a tag is InvalidArgument, while
    // well-formed text without a manifest in it is NotFound.
    TEST(PluginManifestTest, TextThatIsNoManifest)
    {
        PluginManifest read;
        EXPECT_EQ(plugintest::ReadManifestText("<root><no", read), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(plugintest::ReadManifestText("<root/>", read), core::ErrorCode::NotFound);
    }

    TEST(PluginManifestTest, HugeCountsNeitherAssertNorReserve)
    {
        core::Ref<PluginManifest> manifest = plugintest::Manifest("water_sim");
        manifest->provides.PushBack("water");
        std::string text = plugintest::Text(plugins::WriteManifest(*manifest));
        // Every array claims four billion elements while holding one or none.
        std::string huge;
        for (usize at = 0; at < text.size();)
        {
            usize found = text.find("count=\"", at);
            if (found == std::string::npos)
            {
                huge += text.substr(at);
                break;
            }
            usize end = text.find('"', found + 7);
            // Copies everything up to and including the opening quote, which is 7 characters past
            // the match, and puts the largest u32 in place of the old count. The search resumes at
            // the closing quote, so that quote is copied with the next piece.
            huge += text.substr(at, found + 7 - at) + "4294967295";
            at = end;
        }
        // Guards the test itself: if the writer no longer produced count attributes, nothing would
        // be replaced and the checks below would prove nothing.
        ASSERT_NE(huge, text);
        coretest::CountingAllocator counting;
        {
            // The manifest gets the counting allocator, so the sizes it asks for can be checked
            // once it is gone. Reserving room for the claimed count would show up as a request far
            // above the 4096 byte limit.
            PluginManifest read(&counting);
            EXPECT_EQ(plugintest::ReadManifestText(huge, read), core::ErrorCode::NotFound);
            EXPECT_TRUE(read.dependsOn.IsEmpty());
            EXPECT_TRUE(read.provides.IsEmpty());
        }
        for (const coretest::CountingAllocator::Request& request : counting.requests)
            EXPECT_LE(request.size, 4096u);
    }
} // namespace
