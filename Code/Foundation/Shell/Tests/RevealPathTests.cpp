// The folder the file browser is asked to show.

#include "RevealPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
    std::string Reveal(const std::string& path)
    {
        core::WideString target = shell::detail::RevealTarget(core::StringView(path.c_str(), path.size()));
        return std::string(target.CStr(), target.Size());
    }
} // namespace

TEST(RevealPath, FilesRevealTheirAbsoluteFolder)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("reveal-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "sub");
    std::FILE* file = std::fopen((folder / "sub" / "run.sh").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    std::string base = folder.string();

    // A file: its folder, never the file (which the browser would open by association).
    EXPECT_EQ(Reveal(base + "/sub/run.sh"), base + "/sub");
    // A folder: itself.
    EXPECT_EQ(Reveal(base + "/sub"), base + "/sub");
    // A path that does not exist is passed on as it is.
    EXPECT_EQ(Reveal(base + "/missing.txt"), base + "/missing.txt");

    // Relative paths are taken from the working directory.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    EXPECT_EQ(Reveal("sub/run.sh"), std::filesystem::current_path().string() + "/sub");
    EXPECT_EQ(Reveal("sub"), std::filesystem::current_path().string() + "/sub");
    std::filesystem::current_path(previous);

    std::filesystem::remove_all(folder);
}
