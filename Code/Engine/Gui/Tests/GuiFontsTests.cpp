// The GUI's fonts: the built-in font baked from the data root, the project's fonts, the theme's
// root font rule and the retirement of replaced sets. DejaVu Sans stands in for the built-in font
// in a temporary data root (the real data root ships none).

#include "GameGui/GuiSystem.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Log.h"
#include "Fonts/FontResource.h"
#include "Fonts/FontSet.h"
#include "Gui/Style/StyleSheet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <algorithm>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    // The built-in font test skips itself where this file is absent, and the other tests never
    // read it.
    constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // Relative to the data root. Its directory must match the one DataRoot creates, or the helpers
    // that write the file have nowhere to put it.
    constexpr const char* kBuiltinPath = "Engine/Fonts/roboto/Roboto-Regular.ttf";
    // Compared with a whole captured line, so it starts with the category and ": " as LogLines
    // joins them. The path is spelled out again here and has to change together with kBuiltinPath.
    constexpr const char* kMissingLine =
        "GUI: built-in font 'Engine/Fonts/roboto/Roboto-Regular.ttf' not in the data root: GUI text needs the project's fonts";

    // Copies by length, so the view needs no terminating null.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Captures log lines for as long as it lives. The tests declare it before the GuiSystem, so it
    // hears everything from construction on and is removed only after the system is destroyed.
    class LogLines final : public core::LogSink
    {
    public:
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // A warning lands in both lists, an Info line only in the first, and other levels are
            // dropped. That lets a test count a line and separately show it was not a warning.
            if (level == core::LogLevel::Info || level == core::LogLevel::Warning)
                lines.push_back(Str(category) + ": " + Str(message));
            if (level == core::LogLevel::Warning)
                warnings.push_back(Str(category) + ": " + Str(message));
        }
        // Matches whole lines, category included; a line that merely contains the text does not
        // count.
        usize Count(const std::string& line) const
        {
            usize count = 0;
            for (const std::string& l : lines)
                count += l == line ? 1 : 0;
            return count;
        }
        std::vector<std::string> lines;
        std::vector<std::string> warnings;
    };

    // A data root of its own, removed afterwards.
    class DataRoot
    {
    public:
        DataRoot()
        {
            // The process id and test name keep test processes running side by side out of each
            // other's directory. A test must be running, since current_test_info() is null
            // otherwise.
            path = fs::temp_directory_path() / ("gamegui-fonts-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
            // Only the directory is made, so a fresh root stands for the missing-font case until
            // CopyBuiltin or EmptyBuiltin is called.
            fs::create_directories(path / "Engine/Fonts/roboto");
            files = core::MakeUnique<core::DirectoryFileSystem>(core::DefaultAllocator(), path.string().c_str());
        }
        ~DataRoot()
        {
            // The error_code overload keeps a failed cleanup from throwing out of the destructor.
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        // Throws when the source font is absent, so callers check that it exists first.
        void CopyBuiltin() { fs::copy_file(kDejaVu, path / kBuiltinPath, fs::copy_options::overwrite_existing); }
        // The temporary stream creates the file and closes it at the end of the statement, leaving
        // zero bytes.
        void EmptyBuiltin() { std::ofstream(path / kBuiltinPath, std::ios::binary); }

        fs::path path;
        // Tests hand the raw pointer to GuiSystem, so the DataRoot is declared first in order to
        // outlive it.
        core::UniquePtr<core::DirectoryFileSystem> files;
    };

    // The font has a family name but no entries, which is enough for tests that look at the
    // default family or compare set pointers.
    core::Ref<fonts::Font> MakeFont(const char* family)
    {
        core::Ref<fonts::Font> font = core::MakeRef<fonts::Font>(core::DefaultAllocator());
        font->SetFamily(family);
        return font;
    }

    // A font of one baked size (no face: enough for the set to list its family).
    core::Ref<fonts::Font> SizedFont(const char* family)
    {
        core::Ref<fonts::Font> font = MakeFont(family);
        fonts::FontEntry entry;
        entry.pixelHeight = 16.0f;
        font->AddEntry(std::move(entry));
        return font;
    }

    // The theme sheet's last rule, which carries the font of the active set when there is one.
    std::string LastRootFamily(gamegui::GuiSystem& system)
    {
        const core::Array<gui::StyleRule>& rules = system.GetStyleEngine()->GetThemeSheet().Rules();
        if (rules.IsEmpty())
            return "<no rules>";
        const gui::StyleRule& last = rules[rules.Size() - 1];
        for (const gui::SheetDeclaration& declaration : last.GetDeclarations())
        {
            // The value is returned as written in the sheet, quotes and escapes included: family
            // Roboto comes back as "Roboto" with its quotation marks.
            if (declaration.name == core::StringView("font-family"))
                return Str(declaration.value.View());
        }
        return "<none>";
    }

    TEST(GuiFontsTest, BuiltinFontBakesFromTheDataRootUnderRoboto)
    {
        if (!fs::exists(kDejaVu))
            GTEST_SKIP() << "no DejaVu Sans on this machine";
        DataRoot root;
        root.CopyBuiltin();
        LogLines log;
        gamegui::GuiSystem system(core::DefaultAllocator(), root.files.Get());
        // InitFonts alone is followed by an explicit rebuild here, whereas the tests that call
        // SetFonts read the theme straight afterwards.
        system.InitFonts();
        system.RebuildThemeSheet();
        fonts::FontSet* active = system.ActiveFontSet();
        ASSERT_NE(active, nullptr);
        // The file holds DejaVu Sans, yet the family is Roboto, so the name does not come from the
        // font file.
        EXPECT_EQ(Str(active->DefaultFamily()), "Roboto");
        EXPECT_TRUE(active->HasFamily("Roboto"));
        EXPECT_EQ(log.Count(kMissingLine), 0u);
        // The style engine and the text service must point at the very same set, or styles would
        // resolve families against other fonts than the ones text is drawn with.
        EXPECT_EQ(system.GetStyleEngine()->GetFontSet(), active);
        ASSERT_NE(system.TextService(), nullptr);
        EXPECT_EQ(system.TextService()->GetFontSet(), active);
        EXPECT_NE(system.TextService()->DefaultFont(16.0f), nullptr) << "text reaches the baked font";
        EXPECT_EQ(LastRootFamily(system), "\"Roboto\"");
    }

    // A missing file and an empty one are the same: one Info line, an empty built-in set.
    TEST(GuiFontsTest, MissingOrEmptyBuiltinFontLogsOnceAndLeavesAnEmptySet)
    {
        for (bool empty : {false, true})
        {
            DataRoot root;
            if (empty)
                root.EmptyBuiltin();
            LogLines log;
            gamegui::GuiSystem system(core::DefaultAllocator(), root.files.Get());
            core::Array<u8> bytes;
            // An empty file reads as a failure, just like a missing one. The log is already
            // attached, so the count of one below also shows that this direct read adds no such
            // line.
            EXPECT_FALSE(system.ReadDataRootFile(kBuiltinPath, bytes));
            system.InitFonts();
            EXPECT_EQ(log.Count(kMissingLine), 1u) << (empty ? "empty" : "missing");
            // Said as information: the GUI runs on, and the project's fonts are the usual way.
            EXPECT_EQ(std::count(log.warnings.begin(), log.warnings.end(), kMissingLine), 0) << (empty ? "empty" : "missing");
            // The set exists even with no font in it; callers get an empty default family rather
            // than a null set.
            ASSERT_NE(system.ActiveFontSet(), nullptr);
            EXPECT_EQ(Str(system.ActiveFontSet()->DefaultFamily()), "");
            system.RebuildThemeSheet();
            EXPECT_EQ(LastRootFamily(system), "<none>") << "no family, no font rule";
        }
    }

    TEST(GuiFontsTest, FontsWaitForADefaultAndJoinTheProjectSetInOrder)
    {
        DataRoot root;
        LogLines log;
        gamegui::GuiSystem system(core::DefaultAllocator(), root.files.Get());
        system.InitFonts();
        fonts::FontSet* builtin = system.ActiveFontSet();
        core::Ref<fonts::Font> a = MakeFont("Alpha");
        core::Ref<fonts::Font> b = MakeFont("Beta");
        // The quotation marks in the name exercise the escaping in the theme's font rule.
        core::Ref<fonts::Font> d = MakeFont("Delta \"Display\"");
        const core::Ref<fonts::Font> waiting[] = {a, b};
        // With a null default the two fonts are only counted in the log, and the built-in set
        // stays active.
        system.SetFonts(core::Ref<fonts::Font>(), core::Span<const core::Ref<fonts::Font>>(waiting));
        EXPECT_EQ(log.Count("GUI: 2 GUI font(s) wait for a default font"), 1u);
        EXPECT_EQ(system.ActiveFontSet(), builtin);

        system.SetFonts(d, core::Span<const core::Ref<fonts::Font>>(waiting));
        fonts::FontSet* project = system.ActiveFontSet();
        ASSERT_NE(project, builtin);
        EXPECT_EQ(Str(project->DefaultFamily()), "Delta \"Display\"");
        EXPECT_EQ(system.GetStyleEngine()->GetFontSet(), project);
        EXPECT_EQ(system.TextService()->GetFontSet(), project);
        // SetFonts rebuilt the theme by itself. Each inner quote gains a backslash and the whole
        // name is wrapped in quotes, so Delta "Display" becomes "Delta \"Display\"" in the sheet.
        EXPECT_EQ(LastRootFamily(system), "\"Delta \\\"Display\\\"\"");
        // Replacing the built-in set retires nothing; only replaced project sets are counted.
        EXPECT_EQ(system.RetiredFontSetCount(), 0u);
    }

    // The project's set holds its default font and every further one given, nulls left out.
    TEST(GuiFontsTest, TheProjectSetHoldsTheDefaultAndEveryFurtherFont)
    {
        // No file system at all is accepted: InitFonts still runs and project fonts can be set
        // afterwards.
        gamegui::GuiSystem system(core::DefaultAllocator(), nullptr);
        system.InitFonts();
        // The null sits between two fonts, so finding Beta proves that a null is skipped and does
        // not end the list.
        const core::Ref<fonts::Font> further[] = {SizedFont("Alpha"), core::Ref<fonts::Font>(), SizedFont("Beta")};
        system.SetFonts(SizedFont("Delta"), core::Span<const core::Ref<fonts::Font>>(further));
        fonts::FontSet* project = system.ActiveFontSet();
        ASSERT_NE(project, nullptr);
        for (const char* family : {"Delta", "Alpha", "Beta"})
            EXPECT_TRUE(project->HasFamily(family)) << family;
        EXPECT_EQ(Str(project->DefaultFamily()), "Delta");
    }

    // Nulls are dropped before the comparison, so the same fonts again change nothing: no new
    // set, no retired one, no theme rebuild.
    TEST(GuiFontsTest, UnchangedFontsAreANoOp)
    {
        gamegui::GuiSystem system(core::DefaultAllocator(), nullptr);
        system.InitFonts();
        core::Ref<fonts::Font> a = MakeFont("Alpha");
        core::Ref<fonts::Font> d = MakeFont("Delta");
        // Without its nulls this list is just Alpha, the same as the plain one below.
        const core::Ref<fonts::Font> withNulls[] = {core::Ref<fonts::Font>(), a, core::Ref<fonts::Font>()};
        const core::Ref<fonts::Font> plain[] = {a};
        system.SetFonts(d, core::Span<const core::Ref<fonts::Font>>(withNulls));
        fonts::FontSet* project = system.ActiveFontSet();
        // A one-rule sheet serves as a marker: a rebuild would replace it, so finding exactly one
        // rule later means none took place.
        system.GetStyleEngine()->SetThemeSheet(gui::StyleSheet::Parse("marker { color: red; }", "theme", nullptr));
        system.SetFonts(d, core::Span<const core::Ref<fonts::Font>>(plain));
        EXPECT_EQ(system.ActiveFontSet(), project);
        EXPECT_EQ(system.RetiredFontSetCount(), 0u);
        EXPECT_EQ(system.GetStyleEngine()->GetThemeSheet().Rules().Size(), 1u) << "the theme was not rebuilt";

        // Another list, or another default, is a change.
        system.SetFonts(d, core::Span<const core::Ref<fonts::Font>>());
        EXPECT_NE(system.ActiveFontSet(), project);
        EXPECT_EQ(system.RetiredFontSetCount(), 1u);
    }

    // A replaced set stays alive until frames that may still read it are over, then goes.
    TEST(GuiFontsTest, RetiredSetsAreFreedOnceTheirFramesPassed)
    {
        gamegui::GuiSystem system(core::DefaultAllocator(), nullptr);
        system.InitFonts();
        core::Ref<fonts::Font> d = MakeFont("Delta");
        core::Ref<fonts::Font> e = MakeFont("Echo");
        core::Ref<fonts::Font> f = MakeFont("Foxtrot");
        system.SetFonts(d, core::Span<const core::Ref<fonts::Font>>());
        // The first SetFonts replaced the built-in set, which is not counted, so only Delta's set
        // is retired here.
        system.SetFonts(e, core::Span<const core::Ref<fonts::Font>>());
        ASSERT_EQ(system.RetiredFontSetCount(), 1u);
        const u64 retiredAt = system.FrameIndex();
        // A set is kept while the frame passed in equals the one it was retired in, and goes from
        // the next frame on.
        system.ReleaseRetired(retiredAt);
        EXPECT_EQ(system.RetiredFontSetCount(), 1u) << "not in the frame it was replaced";
        system.ReleaseRetired(retiredAt + 1);
        EXPECT_EQ(system.RetiredFontSetCount(), 0u);
        // Many changes over a run keep nothing once their frames passed.
        for (int i = 0; i < 8; ++i)
            system.SetFonts(i % 2 == 0 ? f : e, core::Span<const core::Ref<fonts::Font>>());
        EXPECT_EQ(system.RetiredFontSetCount(), 8u);
        // The test never advances the frame, so all eight sets were retired at retiredAt and a
        // single call one frame later frees them together.
        system.ReleaseRetired(retiredAt + 1);
        EXPECT_EQ(system.RetiredFontSetCount(), 0u);
        // The last pass has i = 7, which is odd and picks Echo; releasing retired sets leaves the
        // active one alone.
        EXPECT_EQ(Str(system.ActiveFontSet()->DefaultFamily()), "Echo");
    }
} // namespace
