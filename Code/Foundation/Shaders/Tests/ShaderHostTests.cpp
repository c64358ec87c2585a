/*
 * Checks how ShaderSystemHost chooses between a cooked shader pack and compiling sources, and what
 * it logs about the choice. Each test lays out a data root in a temporary folder, opens it through
 * a file system, calls Init with a mode and then asks the host what it ended up with. HostTable
 * covers the combinations of mode, compiler, sources, marker file and pack state, while the
 * HostFixture tests look at the environment variable, source detection and the built-in compiler.
 * Expected messages are matched as complete lines, so a change of their wording has to be made
 * here too.
 */
#include "Shaders/ShaderPack.h"
#include "Shaders/ShaderSystem.h"
#include "Shaders/ShaderSystemHost.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "ShaderTestSupport.h"
#include "TempFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sys/stat.h>

using namespace shaders;
using namespace shaderstest;

namespace
{
    // The count is that of PackBytes(2). The second half of the line appears when there are both a
    // compiler and sources next to the pack.
    const char* const kPackLine = "I:ShaderSystemHost: cooked shader pack (2 variants) - registered sources still compile";
    // Without a compiler, or without sources to compile (a release data root), the pack alone.
    const char* const kPackLineOnly = "I:ShaderSystemHost: cooked shader pack (2 variants)";
    // Also expected for a pack that reads well but holds no variants: it is treated like one that
    // is not there.
    const char* const kFallback = "E:ShaderSystemHost: pack mode requested but no usable Engine/Shaders/shaders.dpak in "
                                  "the data root - falling back to dev compilation";
    // A pack that is there but does not read is named damaged, with its size.
    const char* const kDamaged = "E:ShaderSystemHost: Engine/Shaders/shaders.dpak in the data root is damaged (5 bytes that do "
                                 "not read as a shader pack: cut short or corrupted) - falling back to dev compilation";
    // When both the compiler and the sources are absent, the compiler is the one named, as the
    // PackBadNoCompiler row shows.
    const char* const kDamagedNoCompiler =
        "E:ShaderSystemHost: Engine/Shaders/shaders.dpak in the data root is damaged (5 bytes that do not read as a shader "
        "pack: cut short or corrupted) and there is no shader compiler - cook the pack again";
    // Without a usable pack and nothing to compile instead the host fails with one line.
    const char* const kDamagedNoSources =
        "E:ShaderSystemHost: Engine/Shaders/shaders.dpak in the data root is damaged (5 bytes that do not read as a shader "
        "pack: cut short or corrupted) and the data root holds no shader sources to compile - cook the pack again";
    const char* const kMissingNoSources = "E:ShaderSystemHost: Engine/Shaders/shaders.dpak in the data root is missing or "
                                          "empty and the data root holds no shader sources to compile - cook the pack again";
    const char* const kMissingNoCompiler = "E:ShaderSystemHost: Engine/Shaders/shaders.dpak in the data root is missing or "
                                           "empty and there is no shader compiler - cook the pack again";
    // Goes with an Init that succeeds: shaders can still be registered by hand, so the lack of a
    // scan is no failure.
    const char* const kNoFolder =
        "E:ShaderSystemHost: no Shaders/ folder in the data root - only explicitly registered shaders will resolve";

    // Makes each parent folder in turn, then writes the file. Counting from 1 skips the leading
    // slash of an absolute path: "/t/Engine/a" makes "/t" and "/t/Engine". The result of mkdir is
    // ignored because most of these folders exist already. The temporary stream is closed at the
    // end of its statement, so the file is complete on return.
    void WriteHostFile(const std::string& path, const std::string& bytes)
    {
        for (usize i = 1; i < path.size(); ++i)
            if (path[i] == '/')
                mkdir(path.substr(0, i).c_str(), 0755);
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Builds a real pack in memory by way of ShaderPack's own writer. The variants differ just in
    // their key, 0 up to variants - 1, and share one piece of stub code. With 0 the result is a
    // well-formed pack that has nothing in it.
    std::string PackBytes(u32 variants)
    {
        ShaderPack pack;
        const std::vector<u8> code = SpirvStub();
        for (u32 i = 0; i < variants; ++i)
            pack.AddVariant("Lit", 0, i, 0, code.data(), code.size());
        pack.SetEntryPoint("Lit", 0, "main");
        core::MemoryStream stream;
        pack.Write(stream);
        // The length is passed explicitly because packed data can contain zero bytes.
        return std::string(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size());
    }

    // Opens and tests paths only: no lister, writer or watcher.
    class PlainFileSystem final : public core::FileSystem
    {
    public:
        explicit PlainFileSystem(core::FileSystem* inner) : m_inner(inner) {}
        core::UniquePtr<core::Stream> Open(StringView path, core::FileMode mode) override { return m_inner->Open(path, mode); }
        bool Exists(StringView path) override { return m_inner->Exists(path); }

    private:
        // Borrowed, not owned: the inner file system must outlive this wrapper.
        core::FileSystem* m_inner;
    };

    // One row: the data root and compiler to set up, then what Init must lead to.
    struct HostCase
    {
        // Becomes part of the gtest name, so it must be unique and made of letters and digits.
        const char* label;
        ShaderHostMode mode;
        bool compiler;
        bool sources;
        bool marker;
        const char* pack; // "good", "empty", "bad" or "none"
        bool initResult;
        bool packMode;
        // True in exactly the rows that have both a compiler and sources, even when the pack is in
        // use.
        bool catalog;
        // The complete log in order. Empty together with a false initResult means that Init failed
        // without a message, and HasFailed must then stay false.
        std::vector<std::string> lines;
    };

    class HostTable : public ::testing::TestWithParam<HostCase>
    {
    };

    ShaderCompiler* MakeCounting(void*) { return new CountingCompiler(); }
    // Stands for a machine without a shader compiler.
    ShaderCompiler* MakeNone(void*) { return nullptr; }
    // The cast names the type MakeCounting created, so new and delete match. Deleting a null
    // pointer does nothing, which lets Factory use this function for MakeNone too.
    void DestroyCounting(void*, ShaderCompiler* compiler) { delete static_cast<CountingCompiler*>(compiler); }

    ShaderCompilerFactory Factory(bool compiler)
    {
        ShaderCompilerFactory factory;
        factory.create = compiler ? &MakeCounting : &MakeNone;
        factory.destroy = &DestroyCounting;
        return factory;
    }
} // namespace

TEST_P(HostTable, Decision)
{
    const HostCase& c = GetParam();
    // A value left in the environment would turn Auto rows such as AutoDev to the pack, so this
    // scope has to be in place before Init.
    coretest::EnvironmentScope variable("OPTION_USE_SHADER_PACK", nullptr);
    coretest::TempFolder folder;
    // The variants line offers SKINNED, whose bit is 0x1. That makes variant 1 of Lit available
    // from the sources as well as from the pack, and the same request can be made in either mode
    // below.
    if (c.sources)
        WriteHostFile(folder / "Engine/Shaders/Lit.vs.hlsl", "// variants: SKINNED\nvs");
    else
        mkdir((folder / "Engine").c_str(), 0755);
    // The marker file makes Auto prefer the pack. AutoPackFirst and AutoDev differ in nothing
    // else.
    if (c.marker)
        WriteHostFile(folder / "Engine/Shaders/.pack-first", "");
    // The bad pack is four letters and one more byte, the 5 bytes that the damaged messages
    // mention.
    if (std::string(c.pack) == "good")
        WriteHostFile(folder / "Engine/Shaders/shaders.dpak", PackBytes(2));
    else if (std::string(c.pack) == "empty")
        WriteHostFile(folder / "Engine/Shaders/shaders.dpak", PackBytes(0));
    else if (std::string(c.pack) == "bad")
        WriteHostFile(folder / "Engine/Shaders/shaders.dpak", "DSPK\x05");

    core::DirectoryFileSystem fileSystem(StringView(folder.Path().c_str()));
    NullDevice null;
    MessageCapture capture;
    ShaderSystemHost host(core::DefaultAllocator(), Factory(c.compiler));
    EXPECT_EQ(host.Init(null.device, &fileSystem, c.mode), c.initResult);
    EXPECT_EQ(host.HasSystem(), c.initResult);
    EXPECT_EQ(host.HasPack(), c.packMode);
    EXPECT_EQ(host.HasCatalog(), c.catalog);
    // Compared before Shutdown, so the row lists just what was logged up to here.
    EXPECT_EQ(capture.lines, c.lines);
    // A failure that said why leaves nothing to draw with (the player ends the run on it).
    EXPECT_EQ(host.HasFailed(), !c.initResult && !c.lines.empty());
    if (c.packMode)
    {
        EXPECT_EQ(host.PackVariantCount(), 2u);
        EXPECT_NE(host.GetShaderModule("Lit", 0, 1), nullptr);
    }
    else if (c.initResult && c.sources)
    {
        EXPECT_NE(host.GetShaderModule("Lit", 0, 1), nullptr);
    }
    // Asking a host that failed to start must give null and not crash.
    if (!c.initResult)
    {
        EXPECT_EQ(host.GetShaderModule("Lit", 0, 0), nullptr);
    }
    // Also runs after a failed Init, so Shutdown must cope with a host that never got a system.
    host.Shutdown();
    EXPECT_FALSE(host.HasSystem());
    EXPECT_FALSE(host.HasCompiler());
}

// Auto takes the pack when the marker is there, or when the compiler or the sources are missing.
// Pack mode wants the pack and falls back to compiling if it can. Development ignores the pack
// even when compiling is impossible, so DevNoCompiler fails beside a good one. A mode value
// outside the enum, here 7, acts like Auto.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostTable,
    ::testing::Values(
        HostCase{"AutoPackFirst", ShaderHostMode::Auto, true, true, true, "good", true, true, true, {kPackLine}},
        HostCase{"AutoPackFirstBadPack", ShaderHostMode::Auto, true, true, true, "bad", true, false, true, {kDamaged}},
        HostCase{"AutoPackFirstEmptyPack", ShaderHostMode::Auto, true, true, true, "empty", true, false, true, {kFallback}},
        HostCase{"AutoDev", ShaderHostMode::Auto, true, true, false, "good", true, false, true, {}},
        HostCase{"AutoNoSources", ShaderHostMode::Auto, true, false, false, "good", true, true, false, {kPackLineOnly}},
        HostCase{"AutoNoSourcesNoPack", ShaderHostMode::Auto, true, false, false, "none", false, false, false,
                 {kMissingNoSources}},
        // A release data root (no sources) with a damaged pack: nothing to fall back on.
        HostCase{"AutoNoSourcesBadPack", ShaderHostMode::Auto, true, false, false, "bad", false, false, false,
                 {kDamagedNoSources}},
        HostCase{"AutoNoCompiler", ShaderHostMode::Auto, false, true, false, "good", true, true, false, {kPackLineOnly}},
        HostCase{"AutoNoCompilerNoPack", ShaderHostMode::Auto, false, true, false, "none", false, false, false,
                 {kMissingNoCompiler}},
        HostCase{"Pack", ShaderHostMode::Pack, true, true, false, "good", true, true, true, {kPackLine}},
        HostCase{"PackNoSources", ShaderHostMode::Pack, true, false, false, "good", true, true, false, {kPackLineOnly}},
        HostCase{"PackNoPack", ShaderHostMode::Pack, true, true, false, "none", true, false, true, {kFallback}},
        HostCase{"PackNoCompiler", ShaderHostMode::Pack, false, false, false, "good", true, true, false, {kPackLineOnly}},
        HostCase{"PackNothing", ShaderHostMode::Pack, false, true, false, "none", false, false, false, {kMissingNoCompiler}},
        HostCase{"PackBadNoCompiler", ShaderHostMode::Pack, false, false, false, "bad", false, false, false, {kDamagedNoCompiler}},
        HostCase{"Dev", ShaderHostMode::Development, true, true, true, "good", true, false, true, {}},
        HostCase{"DevNoCompiler", ShaderHostMode::Development, false, true, false, "good", false, false, false, {}},
        HostCase{"OtherModeIsAuto", static_cast<ShaderHostMode>(7), true, true, true, "good", true, true, true, {kPackLine}}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

namespace
{
    // A root with both a source and a good pack but no marker. Auto would compile here, so a
    // switch to the pack must come from what the test itself adds.
    struct HostFixture : ::testing::Test
    {
        coretest::TempFolder folder;
        NullDevice null;
        void SetUp() override
        {
            WriteHostFile(folder / "Engine/Shaders/Lit.vs.hlsl", "vs");
            WriteHostFile(folder / "Engine/Shaders/shaders.dpak", PackBytes(2));
        }
    };
} // namespace

TEST_F(HostFixture, VariableAnyNonEmptyValuePrefersPack)
{
    core::DirectoryFileSystem fileSystem(StringView(folder.Path().c_str()));
    // "0" switches the pack on just like "yes": the value is tested for being non-empty and is not
    // read as a number or a boolean.
    for (const char* value : {"0", "yes"})
    {
        coretest::EnvironmentScope variable("OPTION_USE_SHADER_PACK", value);
        ShaderSystemHost host(core::DefaultAllocator(), Factory(true));
        MessageCapture capture;
        EXPECT_TRUE(host.Init(null.device, &fileSystem, ShaderHostMode::Auto));
        EXPECT_TRUE(host.HasPack()) << value;
    }
    // Set but empty counts as not set, so Auto goes back to compiling.
    coretest::EnvironmentScope empty("OPTION_USE_SHADER_PACK", "");
    ShaderSystemHost host(core::DefaultAllocator(), Factory(true));
    EXPECT_TRUE(host.Init(null.device, &fileSystem, ShaderHostMode::Auto));
    EXPECT_FALSE(host.HasPack());
}

TEST_F(HostFixture, IncludeFilesAloneCountAsSources)
{
    // A folder of its own, since the fixture's folder already holds Lit.vs.hlsl and would hide
    // what is tested here.
    coretest::TempFolder only;
    WriteHostFile(only / "Engine/Shaders/Common.hlsli", "x");
    core::DirectoryFileSystem fileSystem(StringView(only.Path().c_str()));
    EXPECT_TRUE(ShaderSystemHost::HasShaderSources(&fileSystem));
    ShaderSystemHost host(core::DefaultAllocator(), Factory(true));
    MessageCapture capture;
    EXPECT_TRUE(host.Init(null.device, &fileSystem, ShaderHostMode::Development));
    EXPECT_TRUE(host.HasCatalog());
    EXPECT_TRUE(capture.lines.empty());
    // The include file is enough to get a catalog, but it is no shader itself, so asking for it by
    // name gives null.
    EXPECT_EQ(host.GetShaderModule("Common", 0, 0), nullptr);
}

// Only files count: a folder whose name ends like a source, or a file of another kind, is none.
TEST_F(HostFixture, OnlySourceFilesCountAsSources)
{
    // The first path makes WriteHostFile create a folder called Old.hlsl with a text file inside.
    // The suffix is compared with its case, so Lit.HLSL does not count.
    const struct
    {
        const char* path;
        bool counts;
    } cases[] = {{"Engine/Shaders/Old.hlsl/readme.txt", false}, {"Engine/Shaders/Lit.HLSL", false},
                 {"Engine/Shaders/notes.txt", false},          {"Engine/Shaders/Lit.ps.hlsl", true}};
    for (const auto& c : cases)
    {
        // A new root for each case keeps a file from an earlier one from deciding the answer.
        coretest::TempFolder root;
        WriteHostFile(root / c.path, "x");
        core::DirectoryFileSystem fileSystem(StringView(root.Path().c_str()));
        EXPECT_EQ(ShaderSystemHost::HasShaderSources(&fileSystem), c.counts) << c.path;
    }
}

TEST_F(HostFixture, NoListerMeansSourcesAssumedButScanFails)
{
    // This folder does hold a source. The missing catalog and the message below therefore come
    // from the wrapper's lack of a lister and not from an empty root.
    core::DirectoryFileSystem inner(StringView(folder.Path().c_str()));
    PlainFileSystem fileSystem(&inner);
    // Without a lister the host cannot look, so it answers yes; a no would wrongly rule out
    // compiling.
    EXPECT_TRUE(ShaderSystemHost::HasShaderSources(&fileSystem));
    ShaderSystemHost host(core::DefaultAllocator(), Factory(true));
    MessageCapture capture;
    EXPECT_TRUE(host.Init(null.device, &fileSystem, ShaderHostMode::Development));
    EXPECT_FALSE(host.HasCatalog());
    EXPECT_EQ(capture.lines, std::vector<std::string>{kNoFolder});
}

TEST_F(HostFixture, RealCompilerStartsAndEnds)
{
    core::DirectoryFileSystem fileSystem(StringView(folder.Path().c_str()));
    // No factory is given, so the host brings its own compiler instead of the counting one.
    ShaderSystemHost host(core::DefaultAllocator());
    EXPECT_TRUE(host.Init(null.device, &fileSystem, ShaderHostMode::Development));
    EXPECT_TRUE(host.HasCompiler());
    host.Shutdown();
    // Starting again in the same process shows that the first Shutdown left the compiler usable.
    // This host is not shut down by hand, so its destructor has to do the cleaning up.
    ShaderSystemHost second(core::DefaultAllocator());
    EXPECT_TRUE(second.Init(null.device, &fileSystem, ShaderHostMode::Development));
    EXPECT_TRUE(second.HasCompiler());
}
