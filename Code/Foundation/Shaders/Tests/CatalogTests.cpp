/*
 * Tests how shader files are named, found, loaded and watched for changes. The first tests check
 * the name rules on plain strings; the others scan a small tree that the fixture writes to a
 * temporary folder and reads through a directory file system. Change detection relies on file
 * times, so that test moves times into the past instead of waiting.
 */
#include "Shaders/ShaderSourceCatalog.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utime.h>

using namespace shaders;

namespace
{
    std::string Str(StringView view) { return std::string(view.Data(), view.Size()); }

    // Makes a folder for each prefix that ends before a slash: "/t/Engine/a.hlsl" gives "/t" and
    // "/t/Engine". Starting at 1 skips the leading slash. The mkdir results are ignored because
    // most parents exist already.
    void WriteHostFile(const std::string& path, const std::string& text)
    {
        // Create the parent folders.
        for (usize i = 1; i < path.size(); ++i)
            if (path[i] == '/')
                mkdir(path.substr(0, i).c_str(), 0755);
        // The temporary stream is destroyed at the end of the statement, so the text is written
        // out and the file closed before the caller goes on.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Moves a file's time into the past so that the next write reads as a change.
    void Age(const std::string& path)
    {
        struct utimbuf times = {1000, 1000};
        utime(path.c_str(), &times);
    }

    // Ends every name with a semicolon, so that a search for "Lit;" does not match a longer name
    // such as "Lit2".
    std::string Join(const Array<WideString>& names)
    {
        std::string out;
        for (const WideString& name : names)
            out += Str(name) + ";";
        return out;
    }
} // namespace

// Only the last stage part is cut off, so "a.b.vs.hlsl" is named "a.b". The match is exact in
// case, must end the name and must leave a name in front of it.
TEST(ShaderFileName, Rules)
{
    struct Case
    {
        const char* file;
        bool ok;
        u32 stage;
        const char* name;
    } cases[] = {
        {"Lit.vs.hlsl", true, 0, "Lit"},     {"Lit.ps.hlsl", true, 1, "Lit"},   {"Blur.cs.hlsl", true, 2, "Blur"},
        {"a.b.vs.hlsl", true, 0, "a.b"},     {".vs.hlsl", false, 0, ""},         {"Lit.VS.hlsl", false, 0, ""},
        {"Lit.vs.hlsl.bak", false, 0, ""},   {"Lit.hlsl", false, 0, ""},         {"Lit.hlsli", false, 0, ""},
        {"Lit.ms.hlsl", false, 0, ""},
    };
    for (const Case& c : cases)
    {
        // A value outside the table, so a parse that succeeds without setting the stage fails the
        // comparison below.
        u32 stage = 99;
        WideString name;
        EXPECT_EQ(ParseShaderFileName(c.file, stage, name), c.ok) << c.file;
        if (c.ok)
        {
            EXPECT_EQ(stage, c.stage) << c.file;
            EXPECT_EQ(Str(name), c.name) << c.file;
        }
    }
}

TEST(ShaderFileName, IncludeNamesAreConfined)
{
    // What is refused is ".." as a whole path segment, a leading slash or a back-slash. Dots
    // inside a longer segment, as in "a..b/c" or "...x", are fine.
    for (const char* bad : {"../x.hlsli", "a/../../x", "/etc/passwd", "a/..", "..", "\\x"})
        EXPECT_FALSE(IsConfinedIncludeName(bad)) << bad;
    // The length is given because a view made from the bare literal would stop at the zero byte
    // and test just "a".
    EXPECT_FALSE(IsConfinedIncludeName(StringView("a\0b", 3)));
    for (const char* good : {"x.hlsli", "Common/x.hlsli", "a..b/c", "...x"})
        EXPECT_TRUE(IsConfinedIncludeName(good)) << good;
}

class CatalogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = folder.Path();
        WriteHostFile(root + "/Engine/Shaders/Lit.vs.hlsl", "vs");
        WriteHostFile(root + "/Engine/Shaders/Lit.ps.hlsl", "ps");
        WriteHostFile(root + "/Engine/Shaders/Empty.ps.hlsl", "");
        WriteHostFile(root + "/Engine/Shaders/notes.txt", "x");
        WriteHostFile(root + "/Engine/Shaders/Sub/Deep.vs.hlsl", "deep");
        WriteHostFile(root + "/Engine/Shaders/Sub/Common.hlsli", "common");
        WriteHostFile(root + "/Engine/Outside.hlsli", "outside");
        WriteHostFile(root + "/secret.txt", "secret");
        // Nests L1 to L9 inside each other with one include in each, so that the ninth lies one
        // level past the depth the include test expects.
        std::string deep = root + "/Engine/Shaders";
        for (int level = 1; level <= 9; ++level)
        {
            deep += "/L" + std::to_string(level);
            WriteHostFile(deep + "/at" + std::to_string(level) + ".hlsli", "x");
        }
        fileSystem = std::make_unique<core::DirectoryFileSystem>(StringView(root.c_str()));
    }

    // Declared before the file system and therefore destroyed after it.
    coretest::TempFolder folder;
    std::string root;
    std::unique_ptr<core::DirectoryFileSystem> fileSystem;
};

TEST_F(CatalogTest, ScanListsTopLevelStageFiles)
{
    ShaderSourceCatalog catalog(core::DefaultAllocator());
    ASSERT_EQ(catalog.Scan(fileSystem.get(), "Engine/Shaders"), ErrorCode::Ok);
    Array<WideString> names;
    catalog.ListShaders(names);
    // Listing order is the file system's; compare as a set.
    std::string joined = Join(names);
    EXPECT_NE(joined.find("Lit;"), std::string::npos);
    EXPECT_NE(joined.find("Empty;"), std::string::npos);
    EXPECT_EQ(joined.find("Deep"), std::string::npos);
    // Two names for three top-level files: Lit has two stages but is listed once, and Sub/Deep is
    // not at the top level.
    EXPECT_EQ(names.Size(), 2u);

    // Marker text shows that a failed load leaves both outputs alone. Lit has no stage 2 file.
    WideString source("untouched");
    WideString entry("untouched");
    EXPECT_FALSE(catalog.Load("Lit", 2, source, entry));
    EXPECT_EQ(Str(source), "untouched");
    EXPECT_TRUE(catalog.Load("Lit", 1, source, entry));
    EXPECT_EQ(Str(source), "ps");
    EXPECT_EQ(Str(entry), "main");
    // An empty file is a successful load with empty text, not a missing shader.
    EXPECT_TRUE(catalog.Load("Empty", 1, source, entry));
    EXPECT_EQ(Str(source), "");

    ShaderSourceCatalog missing(core::DefaultAllocator());
    EXPECT_EQ(missing.Scan(fileSystem.get(), "Engine/Nope"), ErrorCode::NotFound);
}

TEST_F(CatalogTest, IncludesFoundDownToEightLevels)
{
    ShaderSourceCatalog catalog(core::DefaultAllocator());
    ASSERT_EQ(catalog.Scan(fileSystem.get(), "Engine/Shaders"), ErrorCode::Ok);
    Array<WideString> paths;
    catalog.ListIncludes(paths);
    std::string joined = Join(paths);
    EXPECT_NE(joined.find("Sub/Common.hlsli;"), std::string::npos);
    EXPECT_NE(joined.find("L1/L2/L3/L4/L5/L6/L7/L8/at8.hlsli;"), std::string::npos);
    EXPECT_EQ(joined.find("at9.hlsli"), std::string::npos);
    // Sub/Common.hlsli plus at1 to at8.
    EXPECT_EQ(paths.Size(), 9u);
}

TEST_F(CatalogTest, LoadIncludeLooksBelowRootThenDataRootAndStaysInside)
{
    ShaderSourceCatalog catalog(core::DefaultAllocator());
    ASSERT_EQ(catalog.Scan(fileSystem.get(), "Engine/Shaders"), ErrorCode::Ok);
    WideString text;
    EXPECT_TRUE(catalog.LoadInclude("Sub/Common.hlsli", text));
    EXPECT_EQ(Str(text), "common");
    // Already prefixed with the root: tried under the root again, then as given.
    EXPECT_TRUE(catalog.LoadInclude("Engine/Shaders/Sub/Common.hlsli", text));
    EXPECT_TRUE(catalog.LoadInclude("Engine/Outside.hlsli", text));
    EXPECT_EQ(Str(text), "outside");
    text = WideString("kept");
    // Followed as paths from Engine/Shaders, "../Outside.hlsli" and both secret.txt names lead to
    // files the fixture wrote, so it is the name that gets them refused, not a missing file.
    for (const char* escape : {"../Outside.hlsli", "../../secret.txt", "/etc/hostname", "Sub/../../../secret.txt", ""})
        EXPECT_FALSE(catalog.LoadInclude(escape, text)) << escape;
    EXPECT_EQ(Str(text), "kept");
    EXPECT_EQ(Str(catalog.PathOf("x")), "Engine/Shaders/x");
}

TEST_F(CatalogTest, ChangesReportedOnSixtiethPoll)
{
    ShaderSourceCatalog catalog(core::DefaultAllocator());
    ASSERT_EQ(catalog.Scan(fileSystem.get(), "Engine/Shaders"), ErrorCode::Ok);
    Age(root + "/Engine/Shaders/Lit.ps.hlsl");
    // The age change itself is a change: let the watcher take it in.
    Array<WideString> names;
    // Sixty calls are one full watch period. It takes in the aged time and leaves the counter at
    // the start of the next period, which the exact counts below depend on.
    for (int i = 0; i < 60; ++i)
        catalog.PollChanges(names);
    names.Clear();
    WriteHostFile(root + "/Engine/Shaders/Lit.ps.hlsl", "ps2");
    // Polls 1 to 59 must stay quiet although the file has already changed; the next call is the
    // sixtieth.
    for (int i = 1; i < 60; ++i)
        EXPECT_FALSE(catalog.PollChanges(names)) << i;
    EXPECT_TRUE(catalog.PollChanges(names));
    EXPECT_EQ(Join(names), "Lit;");

    // An include change reports every shader.
    names.Clear();
    // Here the move into the past is itself the change: any different time counts, not just a
    // newer one.
    Age(root + "/Engine/Shaders/Sub/Common.hlsli");
    for (int i = 1; i < 60; ++i)
        EXPECT_FALSE(catalog.PollChanges(names));
    EXPECT_TRUE(catalog.PollChanges(names));
    EXPECT_EQ(names.Size(), 2u);
}
