/*
 * Tests the shader compiler from its argument list up to compiled SPIR-V. The argument tests
 * compare whole command lines and need no compiler; the rest use a fixture that owns a compiler, a
 * catalog over the test data and the latest output. Successful modules are checked with the
 * validator and by their binding numbers, failed ones by their message text. Include handling is
 * tested with an in-memory source that counts loads, and the last test follows such a failure
 * through the shader system.
 */
#include "Shaders/DxcCompiler.h"
#include "Shaders/ShaderSourceCatalog.h"
#include "Shaders/ShaderSystem.h"

#include "CompilerSupport.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace shaders;

namespace
{
    std::string Joined(const Array<WideString>& args)
    {
        std::string out;
        for (const WideString& arg : args)
            out += (out.empty() ? "" : " ") + std::string(arg.CStr(), arg.Size());
        return out;
    }

    // The options shared by most tests. The defines are held as a span, so the caller's array has
    // to live until the compile is done.
    DxcCompileOptions VariantOptions(Span<const DxcDefine> defines)
    {
        DxcCompileOptions options;
        options.profileVersion = "6_0";
        options.targetEnvironment = "vulkan1.3";
        options.defines = defines;
        // Shifts keep register kinds apart within one descriptor set: t0 becomes binding 100, u0
        // 200 and s0 300, while b registers keep their number.
        options.tShift = 100;
        options.sShift = 300;
        options.uShift = 200;
        options.spaceCount = 4;
        return options;
    }

    // Include files held in memory. Every load is counted; after `budget` loads every include is
    // missing, so that a compile following includes without end still stops and shows its count.
    class CountedIncludes final : public ShaderIncludeSource
    {
    public:
        bool Load(StringView path, WideString& text) override
        {
            // Counted before the lookup, so a missing file counts too. With a budget of 200 the
            // 201st request is the first one refused for the budget.
            if (++loads > budget)
                return false;
            auto it = files.find(std::string(path.Data(), path.Size()));
            if (it == files.end())
                return false;
            text = WideString(StringView(it->second.c_str()));
            return true;
        }

        std::map<std::string, std::string> files;
        int loads = 0;
        int budget = 200;
    };

    // n1.hlsli includes n2.hlsli and so on down to n<depth>.hlsli, which defines Value().
    void AddIncludeChain(CountedIncludes& includes, int depth)
    {
        // Writes the links for all levels but the last. Depth 3 gives n1 to n2 and n2 to n3, and
        // n3 holds the function; at depth 1 the loop does nothing and n1 holds it.
        for (int level = 1; level < depth; ++level)
            includes.files["n" + std::to_string(level) + ".hlsli"] = "#include \"n" + std::to_string(level + 1) + ".hlsli\"\n";
        includes.files["n" + std::to_string(depth) + ".hlsli"] = "float4 Value() { return 0; }\n";
    }

    // Each test gets its own compiler and catalog. The output belongs to the fixture, so a test
    // can read the code and messages of its latest compile until the next one replaces them.
    struct CompilerFixture : ::testing::Test
    {
        void SetUp() override
        {
            ASSERT_EQ(DxcCompiler::Create("", compiler, core::DefaultAllocator()), ErrorCode::Ok);
            ASSERT_EQ(catalog.Scan(&fileSystem, "Engine/Shaders"), ErrorCode::Ok);
        }
        void TearDown() override
        {
            DxcCompiler::ReleaseOutput(output);
            DxcCompiler::Destroy(compiler);
        }
        // Releases the earlier output first, as each compile fills the same object, which lets
        // tests call this in loops. The fixed false selects SPIR-V rather than DXIL.
        ErrorCode Compile(const std::string& source, u32 stage, const DxcCompileOptions& options, const char* entry = "main")
        {
            DxcCompiler::ReleaseOutput(output);
            return compiler->Compile(source.data(), source.size(), stage, entry, false, options, output);
        }
        // The message pointer may be null, and a std::string must not be built from null.
        std::string Messages() const { return output.messages ? std::string(output.messages) : std::string(); }

        // The catalog scans through this object's address, so it is declared first and destroyed
        // after the catalog.
        core::DirectoryFileSystem fileSystem{ENGINE_TEST_DATA_DIR};
        ShaderSourceCatalog catalog{core::DefaultAllocator()};
        DxcCompiler* compiler = nullptr;
        DxcCompileOutput output;
    };
} // namespace

TEST(CompileArguments, GoldenLists)
{
    const DxcDefine defines[] = {{"SKINNED", "1"}, {"GBUFFER", "1"}};
    DxcCompileOptions options = VariantOptions(defines);
    EXPECT_EQ(Joined(BuildCompileArguments("main", 1, false, options)),
              "-E main -T ps_6_0 -spirv -fspv-target-env=vulkan1.3 "
              "-fvk-t-shift 100 0 -fvk-s-shift 300 0 -fvk-u-shift 200 0 "
              "-fvk-t-shift 100 1 -fvk-s-shift 300 1 -fvk-u-shift 200 1 "
              "-fvk-t-shift 100 2 -fvk-s-shift 300 2 -fvk-u-shift 200 2 "
              "-fvk-t-shift 100 3 -fvk-s-shift 300 3 -fvk-u-shift 200 3 "
              "-Zpc -O3 -DSKINNED=1 -DGBUFFER=1 -Wno-ignored-attributes");
    // The changed options show up as one added flag and a single group of shifts for space 0. The
    // empty entry point turns into "main" and stage 0 into the vs profile.
    options.preserveInterface = true;
    options.spaceCount = 1;
    EXPECT_EQ(Joined(BuildCompileArguments("", 0, false, options)),
              "-E main -T vs_6_0 -spirv -fspv-preserve-interface -fspv-target-env=vulkan1.3 "
              "-fvk-t-shift 100 0 -fvk-s-shift 300 0 -fvk-u-shift 200 0 -Zpc -O3 -DSKINNED=1 -DGBUFFER=1 "
              "-Wno-ignored-attributes");

    // For DXIL the -spirv flag, the target environment and the register shifts all drop out, while
    // the defines and the optimization level stay.
    DxcCompileOptions dxil;
    dxil.profileVersion = "6_0";
    dxil.defines = defines;
    dxil.spaceCount = 1;
    EXPECT_EQ(Joined(BuildCompileArguments("main", 1, true, dxil)),
              "-E main -T ps_6_0 -Zpc -O3 -DSKINNED=1 -DGBUFFER=1 -Wno-ignored-attributes");

    // Empty define value, include folders without an include source, debug, row-major, O0, source name.
    const DxcDefine bare[] = {{"FLAG", ""}};
    const StringView folders[] = {"inc"};
    DxcCompileOptions other;
    other.profileVersion = "6_6";
    other.targetEnvironment = "vulkan1.1";
    other.optimizationLevel = 0;
    other.debugInfo = true;
    other.rowMajor = true;
    other.defines = bare;
    other.includeFolders = folders;
    // Only b has a shift here, so it is the only shift argument written: a shift of zero is left
    // out. Stage 7 selects the lib profile.
    other.bShift = 7;
    other.spaceCount = 1;
    other.sourceName = "a.hlsl";
    EXPECT_EQ(Joined(BuildCompileArguments("CSMain", 7, false, other)),
              "-E CSMain -T lib_6_6 -spirv -fspv-target-env=vulkan1.1 -fvk-b-shift 7 0 -Zpr -O0 -Zi -DFLAG -I inc "
              "-Wno-ignored-attributes a.hlsl");
    // With no spaces even the b shift disappears. Level 9 is limited to -O3, and the unknown stage
    // 42 falls back to vs.
    other.spaceCount = 0;
    other.optimizationLevel = 9;
    EXPECT_EQ(Joined(BuildCompileArguments("x", 42, false, other)),
              "-E x -T vs_6_6 -spirv -fspv-target-env=vulkan1.1 -Zpr -O3 -Zi -DFLAG -I inc -Wno-ignored-attributes a.hlsl");
}

TEST(CompileArguments, StagePrefixes)
{
    // Indexed by stage: 5 to 10 all share lib, and 11 is the first value past the known stages,
    // which falls back to vs.
    const char* expected[] = {"vs", "ps", "cs", "ms", "as", "lib", "lib", "lib", "lib", "lib", "lib", "vs"};
    for (u32 stage = 0; stage < 12; ++stage)
        EXPECT_STREQ(StageProfilePrefix(stage), expected[stage]) << stage;
}

TEST_F(CompilerFixture, IncludeBindingsAndValidation)
{
    WideString source;
    WideString entry;
    ASSERT_TRUE(catalog.Load("Lit", 0, source, entry));
    DxcCompileOptions options = VariantOptions({});
    options.includeSource = &catalog;
    // Both defines are needed for the full vertex binding map: SKINNED brings in the t0 buffer and
    // INSTANCED the u0 one.
    const DxcDefine defines[] = {{"SKINNED", "1"}, {"INSTANCED", "1"}};
    options.defines = defines;
    ASSERT_EQ(Compile(std::string(source.CStr(), source.Size()), 0, options), ErrorCode::Ok) << Messages();
    ASSERT_TRUE(output.success);
    std::string log;
    EXPECT_TRUE(shaderstest::SpirvValid(output.code, output.codeSize, log)) << log;
    auto map = shaderstest::BindingMap(output.code, output.codeSize);
    // b0 space0 -> 0/0, effect b1 space2 -> 2/1, t0 space1 -> 1/100, u0 space1 -> 1/200.
    std::set<std::pair<u32, u32>> expected = {{0, 0}, {2, 1}, {1, 100}, {1, 200}};
    EXPECT_EQ(map, expected);

    ASSERT_TRUE(catalog.Load("Lit", 1, source, entry));
    ASSERT_EQ(Compile(std::string(source.CStr(), source.Size()), 1, options), ErrorCode::Ok) << Messages();
    log.clear();
    EXPECT_TRUE(shaderstest::SpirvValid(output.code, output.codeSize, log)) << log;
    // For the pixel stage, t0 and s0 in space 1 land at 0 + 100 and 0 + 300 of set 1.
    expected = {{1, 100}, {1, 300}};
    EXPECT_EQ(shaderstest::BindingMap(output.code, output.codeSize), expected);
}

TEST_F(CompilerFixture, EffectErrorReportsItsOriginalLine)
{
    DxcCompileOptions options = VariantOptions({});
    const std::string source = "// one\n// two\neffect Bad : WIND {\n    float g (gate);\n    half h;\n}\n"
                               "float4 main() : SV_Position { return 0; }\n";
    EXPECT_EQ(Compile(source, 0, options), ErrorCode::Unknown);
    EXPECT_FALSE(output.success);
    EXPECT_NE(Messages().find(":5:"), std::string::npos) << Messages();
    EXPECT_NE(Messages().find("unknown property type"), std::string::npos) << Messages();
}

TEST_F(CompilerFixture, IncludesCannotLeaveTheDataRoot)
{
    DxcCompileOptions options = VariantOptions({});
    options.includeSource = &catalog;
    // The escaped back-slashes arrive in the shader text as two characters. "./../x.hlsli" checks
    // that removing a leading "./" does not hide the step up behind it.
    for (const char* name : {"../x.hlsli", "..\\\\x.hlsli", "/etc/hostname", "./../x.hlsli"})
    {
        std::string source = std::string("#include \"") + name + "\"\nfloat4 main() : SV_Position { return 0; }\n";
        EXPECT_EQ(Compile(source, 0, options), ErrorCode::Unknown) << name;
    }
    // Back-slashes and "./" reach the include source normalised.
    std::string good = "#include \"./Common\\\\Wind.hlsli\"\nfloat4 main() : SV_Position { return float4(WindOffset(0), 1); }\n";
    // WindOffset comes from the included file, so an Ok result shows that the file was really
    // found and loaded.
    EXPECT_EQ(Compile(good, 0, options), ErrorCode::Ok) << Messages();
}

TEST_F(CompilerFixture, FailuresCarryTheirText)
{
    DxcCompileOptions options = VariantOptions({});
    const std::string source = "float4 main() : SV_Position { return 0; }\n";
    EXPECT_EQ(Compile(source, 0, options, "other"), ErrorCode::Unknown);
    EXPECT_NE(Messages().find("Entry point not found"), std::string::npos) << Messages();

    EXPECT_EQ(Compile("float4 main( : SV_Position {", 0, options), ErrorCode::Unknown);
    EXPECT_FALSE(Messages().empty());

    // Stage 3 has a profile prefix, ms, yet compiling for it fails here and has to explain itself
    // in the messages.
    EXPECT_EQ(Compile(source, 3, options), ErrorCode::Unknown);
    EXPECT_FALSE(Messages().empty());
    // Compile refuses row-major matrices, although BuildCompileArguments does turn the option into
    // -Zpr.
    options.rowMajor = true;
    EXPECT_EQ(Compile(source, 0, options), ErrorCode::Unknown);
    options.rowMajor = false;
    DxcCompiler::ReleaseOutput(output);
    // Called directly because the fixture's helper asks for SPIR-V every time, and this case asks
    // for DXIL. That is also why the output is released by hand just before.
    EXPECT_EQ(compiler->Compile(source.data(), source.size(), 0, "", true, options, output), ErrorCode::Unknown);
    EXPECT_FALSE(Messages().empty());

    // An empty entry point compiles "main"; the defines reach the preprocessor with "1" for empty values.
    const DxcDefine defines[] = {{"ZERO", ""}};
    options.defines = defines;
    DxcCompiler::ReleaseOutput(output);
    // The #error fires unless ZERO equals 1, so a successful compile proves that the empty value
    // was replaced.
    const std::string guarded = "#if ZERO != 1\n#error ZERO\n#endif\nfloat4 main() : SV_Position { return 0; }\n";
    EXPECT_EQ(compiler->Compile(guarded.data(), guarded.size(), 0, "", false, options, output), ErrorCode::Ok) << Messages();
}

TEST_F(CompilerFixture, EveryFixtureVariantValidatesWithItsBindings)
{
    for (u32 stage = 0; stage < 2; ++stage)
    {
        WideString source;
        WideString entry;
        ASSERT_TRUE(catalog.Load("Lit", stage, source, entry));
        // The two low bits give four define sets, from none to both, so the two stages make eight
        // compiles.
        for (u32 flags = 0; flags < 4; ++flags)
        {
            // Lives in the loop body, outside the options, because they refer to its elements
            // while compiling.
            std::vector<DxcDefine> defines;
            if (flags & 1)
                defines.push_back({"SKINNED", "1"});
            if (flags & 2)
                defines.push_back({"INSTANCED", "1"});
            DxcCompileOptions options = VariantOptions(Span<const DxcDefine>(defines.data(), defines.size()));
            options.includeSource = &catalog;
            ASSERT_EQ(Compile(std::string(source.CStr(), source.Size()), stage, options), ErrorCode::Ok) << Messages();
            std::string log;
            EXPECT_TRUE(shaderstest::SpirvValid(output.code, output.codeSize, log)) << stage << " " << flags << log;
            std::set<std::pair<u32, u32>> expected;
            if (stage == 0)
            {
                // The two constant buffers are present in every vertex variant; each define then
                // adds exactly one binding. The pixel stage has the same bindings for all four
                // sets.
                expected = {{0, 0}, {2, 1}};
                if (flags & 1)
                    expected.insert({1, 100});
                if (flags & 2)
                    expected.insert({1, 200});
            }
            else
                expected = {{1, 100}, {1, 300}};
            EXPECT_EQ(shaderstest::BindingMap(output.code, output.codeSize), expected) << stage << " " << flags;
        }
    }
}

// The front end follows includes without a limit of its own: a file including itself, directly or
// through another, used to compile until memory ran out. Includes are counted, not timed.
TEST_F(CompilerFixture, IncludeCyclesAndDeepNestingAreRefusedAtTheirLine)
{
    struct Case
    {
        const char* label;
        std::map<std::string, std::string> files;
        int chainDepth; // 0: no n1..n<depth> chain
        const char* main;
        ErrorCode expected;
        // How many files are loaded before the compile ends. A refused include is not loaded, so a
        // file that includes itself counts 1 and a two-file cycle counts 2.
        int loads;
        const char* message; // expected in the messages, with the refused include's file and line
    };
    const char* const kUsesValue = "float4 main() : SV_Position { return Value(); }\n";
    const Case cases[] = {
        {"self", {{"a.hlsli", "// a\n#include \"a.hlsli\"\nfloat4 Value() { return 0; }\n"}}, 0, "#include \"a.hlsli\"\n",
         ErrorCode::Unknown, 1, "a.hlsli:2: '#include' : include cycle"},
        {"self by another spelling", {{"a.hlsli", "#include \"./a.hlsli\"\n"}}, 0, "#include \"a.hlsli\"\n",
         ErrorCode::Unknown, 1, "a.hlsli:1: '#include' : include cycle"},
        {"two-file cycle", {{"a.hlsli", "#include \"b.hlsli\"\n"}, {"b.hlsli", "\n#include \"a.hlsli\"\n"}}, 0,
         "#include \"a.hlsli\"\n", ErrorCode::Unknown, 2, "b.hlsli:2: '#include' : include cycle"},
        {"32 deep", {}, 32, "#include \"n1.hlsli\"\n", ErrorCode::Ok, 32, ""},
        {"33 deep", {}, 33, "#include \"n1.hlsli\"\n", ErrorCode::Unknown, 32,
         "n32.hlsli:1: '#include' : include nested deeper than 32 levels"},
        // A file that is no longer open may be included again: guarded, or empty.
        {"repeated guarded",
         {{"g.hlsli", "#ifndef G\n#define G\nfloat4 Value() { return 0; }\n#endif\n"}, {"e.hlsli", ""}}, 0,
         "#include \"e.hlsli\"\n#include \"e.hlsli\"\n#include \"g.hlsli\"\n#include \"g.hlsli\"\n", ErrorCode::Ok, 4, ""},
    };
    for (const Case& c : cases)
    {
        // A new source for each case, so the count starts at zero.
        CountedIncludes includes;
        includes.files = c.files;
        if (c.chainDepth != 0)
            AddIncludeChain(includes, c.chainDepth);
        DxcCompileOptions options = VariantOptions({});
        options.includeSource = &includes;
        EXPECT_EQ(Compile(std::string(c.main) + kUsesValue, 0, options), c.expected) << c.label << "\n" << Messages();
        EXPECT_EQ(includes.loads, c.loads) << c.label;
        // Cases that succeed have an empty expected message, which is found in any text, so this
        // check only bites for the failures.
        EXPECT_NE(Messages().find(c.message), std::string::npos) << c.label << "\n" << Messages();
    }
}

TEST_F(CompilerFixture, SelfIncludingVariantIsRememberedAsFailed)
{
    shaderstest::NullDevice null;
    shaderstest::MessageCapture capture;
    CountedIncludes includes;
    includes.files["loop.hlsli"] = "#include \"loop.hlsli\"\n";
    ShaderSystem system(compiler, null.device);
    system.SetIncludeSource(&includes);
    system.RegisterSource("Loop", 0, "#include \"loop.hlsli\"\nfloat4 main() : SV_Position { return 0; }\n", "main", 0u);
    // The first request compiles, loads loop.hlsli once and is refused at the include inside it.
    EXPECT_EQ(system.GetShaderModule("Loop", 0, 0), nullptr);
    EXPECT_EQ(includes.loads, 1);
    // The second request must give null from the remembered failure: the load count stays at 1 and
    // no second line is logged.
    EXPECT_EQ(system.GetShaderModule("Loop", 0, 0), nullptr);
    EXPECT_EQ(includes.loads, 1);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_NE(capture.lines[0].find("include cycle"), std::string::npos) << capture.lines[0];
}
