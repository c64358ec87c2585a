/*
 * Checks how the player locates its content folder: a folder counts as a data root when it holds a
 * file named .dataroot, and a search climbs from a start folder trying the Data folder at each
 * level. Tests that need a folder tree build it in a TempFolder with MakeFolders() and then
 * MakeMarker(), in that order, because the marker needs its folder. The look-up is exercised from
 * its parts up to MountContent(), which turns the result into a file system and a request to exit.
 * Tests of messages create the LogRecorder before the call they watch.
 */
#include "Player/DataRoot.h"

#include "Core/Platform/Platform.h"
#include "PlayerTestSupport.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
    using core::StringView;
    using core::WideString;

    // Copies by size, not up to a terminator, so a comparison covers the whole text.
    std::string Str(const WideString& text)
    {
        return std::string(text.CStr(), text.Size());
    }

    // The view borrows the string's bytes. A temporary, as in View(temp / "none"), therefore has
    // to be used up within the same full expression.
    StringView View(const std::string& text)
    {
        return StringView(text.data(), text.size());
    }

    // Makes the folders of a path (relative to the temporary folder) and returns its full path.
    std::string MakeFolders(const coretest::TempFolder& temp, const std::string& relative)
    {
        std::string path = temp.Path();
        size_t start = 0;
        // Makes one level per pass, parents first. For "Game/Data" (9 characters) the first pass
        // ends at the slash at 4 and makes Game, the second starts at 5, finds no slash, takes 9
        // as the end and makes Game/Data; the start is then 10 and the loop stops.
        while (start <= relative.size())
        {
            size_t slash = relative.find('/', start);
            if (slash == std::string::npos)
                slash = relative.size();
            path += "/" + relative.substr(start, slash - start);
            // The result is not looked at, so a level that an earlier call already made, such as
            // Game for "Game/Bin/x64" after "Game/Data", does not stop the walk.
            platform::CreateDirectory(path.c_str());
            start = slash + 1;
        }
        return path;
    }

    void MakeMarker(const std::string& dataFolder)
    {
        // The stream is a temporary that closes at the end of the statement, so the marker exists
        // before the caller searches. An output stream makes no folders, hence MakeFolders()
        // first.
        std::ofstream(dataFolder + "/.dataroot") << "";
    }

    TEST(DataRootTest, AMarkerTwoLevelsUpIsFoundSpelledWithData)
    {
        coretest::TempFolder temp;
        std::string data = MakeFolders(temp, "Game/Data");
        MakeMarker(data);
        std::string start = MakeFolders(temp, "Game/Bin/x64");
        // From Game/Bin/x64 the search tries x64/Data, then Bin/Data, then Game/Data. The answer
        // is the shortened start plus "/Data", with no ".." in it.
        EXPECT_EQ(Str(player::SearchUpForDataRoot(View(start))), temp.Path() + "/Game/Data");
        // The marker directly in the start's own Data folder is found first.
        std::string nearer = MakeFolders(temp, "Game/Bin/x64/Data");
        MakeMarker(nearer);
        EXPECT_EQ(Str(player::SearchUpForDataRoot(View(start))), start + "/Data");
    }

    TEST(DataRootTest, ADirectoryNamedLikeTheMarkerIsNoMarker)
    {
        coretest::TempFolder temp;
        // The last level made here is a folder called .dataroot, so a mere check that the path
        // exists would take it for a marker.
        std::string data = MakeFolders(temp, "Data/.dataroot");
        EXPECT_FALSE(player::IsDataRoot(View(temp / "Data")));
        // The climb goes on above the temporary folder, so this expectation also relies on no
        // Data/.dataroot lying in the folders over it.
        EXPECT_TRUE(player::SearchUpForDataRoot(View(temp.Path())).IsEmpty());
        EXPECT_FALSE(player::IsDataRoot(""));
    }

    TEST(DataRootTest, AnEmptyStartSearchesNothing)
    {
        EXPECT_TRUE(player::SearchUpForDataRoot("").IsEmpty());
    }

    TEST(DataRootTest, TheSearchNeverTriesTheDataFolderAboveTheTopmostName)
    {
        // A relative start is cut the same way an absolute one is: "a/b" tries "a/b/Data" and
        // "a/Data" but not "Data" (as "/opt/app" never tries "/Data").
        coretest::TempFolder temp;
        // This marker is the bait: a search that went on to plain "Data" would find it and return
        // a result below.
        MakeMarker(MakeFolders(temp, "Data"));
        MakeFolders(temp, "a/b");
        char previous[4096];
        ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
        // The working folder belongs to the whole process. It is changed so that the relative
        // starts resolve inside the temporary folder, and put back at the end for the tests that
        // follow.
        ASSERT_EQ(chdir(temp.Path().c_str()), 0);
        EXPECT_TRUE(player::SearchUpForDataRoot("a/b").IsEmpty());
        MakeMarker(MakeFolders(temp, "a/Data"));
        // The result stays relative, as the start was.
        EXPECT_EQ(Str(player::SearchUpForDataRoot("a/b")), "a/Data");
        ASSERT_EQ(chdir(previous), 0);
    }

    TEST(DataRootTest, AnOptionAboveDataIsRefusedWithoutASearch)
    {
        coretest::TempFolder temp;
        MakeMarker(MakeFolders(temp, "Game/Data"));
        // Game contains a data root but is not one itself, which is the near miss a user can make
        // with the option.
        std::string game = temp / "Game";
        playertest::LogRecorder log;
        // The executable folder would find a data root; the option must not fall back to it.
        WideString root = player::ResolveDataRoot(View(game), View(game), View(game));
        EXPECT_TRUE(root.IsEmpty());
        // Exactly one line: the refusal is not followed by the message of a failed search.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "[Error] VFS: --data-root '" + game + "' is not a data root (no .dataroot marker inside it)");
    }

    TEST(DataRootTest, AnOptionThatIsADataRootIsTakenUnchanged)
    {
        coretest::TempFolder temp;
        MakeMarker(MakeFolders(temp, "Game/Data"));
        // The "./" and the trailing slash are there to show that the option comes back letter for
        // letter, not tidied into another spelling.
        std::string option = temp.Path() + "/Game/./Data/";
        EXPECT_EQ(Str(player::ResolveDataRoot(View(option), "", "")), option);
    }

    TEST(DataRootTest, TheExecutableSideWins)
    {
        coretest::TempFolder temp;
        MakeMarker(MakeFolders(temp, "exe/Data"));
        MakeMarker(MakeFolders(temp, "cwd/Data"));
        std::string exe = temp / "exe";
        std::string cwd = temp / "cwd";
        EXPECT_EQ(Str(player::FindDataRoot(View(exe), View(cwd))), exe + "/Data");
        EXPECT_EQ(Str(player::ResolveDataRoot("", View(exe), View(cwd))), exe + "/Data");
        // The folder "none" does not exist, yet it is a valid start: nothing is found on its way
        // up, and the working folder gets its turn.
        EXPECT_EQ(Str(player::FindDataRoot(View(temp / "none"), View(cwd))), cwd + "/Data");
    }

    TEST(DataRootTest, NothingFoundNamesBothStartFolders)
    {
        coretest::TempFolder temp;
        std::string exe = MakeFolders(temp, "exe");
        std::string cwd = MakeFolders(temp, "cwd");
        playertest::LogRecorder log;
        EXPECT_TRUE(player::FindDataRoot(View(exe), View(cwd)).IsEmpty());
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "[Error] VFS: no data root found (searched up from exe dir '" + exe + "' and cwd '" + cwd +
                                    "' for a Data/.dataroot marker) - put Data/ beside the executable or pass "
                                    "--data-root <dir>");
    }

    TEST(DataRootTest, MountingFindsAndMountsTheDataRoot)
    {
        coretest::TempFolder temp;
        std::string data = MakeFolders(temp, "exe/Data");
        MakeMarker(data);
        std::ofstream(data + "/engine.txt") << "content";
        playertest::LogRecorder log;
        // The first argument says whether the host gave a mount. With false and an empty option,
        // the executable folder is the only start that can succeed here.
        player::ContentMount mount = player::MountContent(false, "", View(temp / "exe"), "");
        EXPECT_FALSE(mount.requestExit);
        EXPECT_EQ(Str(mount.dataRoot), data);
        // Has to be an ASSERT, since the next line dereferences the file system.
        ASSERT_TRUE(static_cast<bool>(mount.fileSystem));
        EXPECT_TRUE(mount.fileSystem->Exists("engine.txt"));
        EXPECT_TRUE(log.Saw("[Info] App: data root: " + data));
    }

    TEST(DataRootTest, MountingWithoutADataRootAsksForExitAndMountsDataBesideTheExecutable)
    {
        coretest::TempFolder temp;
        std::string exe = MakeFolders(temp, "exe");
        playertest::LogRecorder log;
        // The same folder serves as option, executable folder and working folder, and none of the
        // three leads to a marker.
        player::ContentMount mount = player::MountContent(false, View(exe), View(exe), View(exe));
        EXPECT_TRUE(mount.requestExit);
        EXPECT_TRUE(mount.dataRoot.IsEmpty());
        ASSERT_TRUE(static_cast<bool>(mount.fileSystem));
        // The look-up reports its own error first, and the mount adds the one that announces the
        // exit.
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[1], "[Error] App: no data root - cannot start (expected Data/.dataroot beside the executable "
                                "or up the tree, or --data-root <dir>)");
    }

    TEST(DataRootTest, TheHostsMountReplacesTheSearch)
    {
        playertest::LogRecorder log;
        // The option names a folder that would be refused if it were looked at. The single info
        // line below shows that it is not.
        player::ContentMount mount = player::MountContent(true, "/no/such/folder");
        EXPECT_FALSE(mount.requestExit);
        EXPECT_FALSE(static_cast<bool>(mount.fileSystem));
        EXPECT_TRUE(mount.dataRoot.IsEmpty());
        EXPECT_EQ(log.lines, (std::vector<std::string>{"[Info] App: data root: the mount the host gave"}));
    }

    TEST(DataRootTest, ProcessFolders)
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        EXPECT_EQ(Str(player::WorkingDirectory()), std::string(cwd));
        char exe[4096];
        // readlink() writes no terminator, so the path is built from the returned length. Cutting
        // at the last slash then leaves the folder without a trailing slash.
        ssize_t length = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        ASSERT_GT(length, 0);
        std::string path(exe, static_cast<size_t>(length));
        EXPECT_EQ(Str(player::ExecutableDirectory()), path.substr(0, path.rfind('/')));
    }
} // namespace
