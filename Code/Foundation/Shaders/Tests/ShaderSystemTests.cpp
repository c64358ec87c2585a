#include "Shaders/ShaderPack.h"
#include "Shaders/ShaderSystem.h"

#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <cstddef>
// The address sanitizer's allocation hooks (its header is not installed with the compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

using namespace shaders;
using namespace shaderstest;

namespace
{
    // Member order matters: system takes the compiler and null.device in its initialiser, so both
    // must be built before it. Destruction runs the other way round, so the system is gone before
    // the device it uses.
    struct SystemFixture : ::testing::Test
    {
        NullDevice null;
        CountingCompiler compiler;
        MemorySources sources;
        ShaderSystem system{&compiler, null.device};

        void SetUp() override
        {
            // One object fills both roles, because MemorySources implements the provider and the
            // include interface.
            system.SetSourceProvider(&sources);
            system.SetIncludeSource(&sources);
        }
    };

    // Writes the defines as NAME=VALUE; pairs in array order, the form CountingCompiler records
    // too, so one string comparison also catches a wrong order.
    std::string Defines(const Array<DxcDefine>& defines)
    {
        std::string out;
        for (const DxcDefine& define : defines)
            out += std::string(define.name.Data(), define.name.Size()) + "=" + std::string(define.value.Data(), define.value.Size()) + ";";
        return out;
    }
} // namespace

// A missing keyword and an empty list are different answers: the first gives no value, the second
// a mask of 0.
TEST(VariantLines, Parsing)
{
    EXPECT_FALSE(ParseVariantLine("float4 x;", "variants:").has_value());
    // SKINNED is 0x1 and INSTANCED 0x2, together 0x3. Bogus is skipped without failing the line,
    // the tab separates words as a space does, and ALPHA_TEST adds nothing because it stands after
    // the line break.
    EXPECT_EQ(ParseVariantLine("// variants: SKINNED Bogus\tINSTANCED\r\nALPHA_TEST", "variants:").value(), 0x3u);
    EXPECT_EQ(ParseVariantLine("// variants:\n SKINNED", "variants:").value(), 0u);
    EXPECT_EQ(ParseVariantLine("// variants:", "variants:").value(), 0u);
    const char* text = "// variants(vertex): SKINNED\n// variants: INSTANCED\n";
    // A stage's own line replaces the general one instead of adding to it, so stage 0 gets 0x1 and
    // not 0x3. Stages 1 and 7 find no line of their own here and take INSTANCED, 0x2.
    EXPECT_EQ(ReadStageVariantMask(text, 0).value(), 0x1u);
    EXPECT_EQ(ReadStageVariantMask(text, 1).value(), 0x2u);
    EXPECT_EQ(ReadStageVariantMask(text, 7).value(), 0x2u);
    EXPECT_FALSE(ReadStageVariantMask("none", 0).has_value());
}

TEST(VariantDefines, TableOrderAndUnnamedBits)
{
    Array<DxcDefine> defines;
    // 0x85 is 0x80 + 0x4 + 0x1, so three defines come out, lowest bit first.
    DefinesForFlags(0x85, defines);
    EXPECT_EQ(Defines(defines), "SKINNED=1;ALPHA_TEST=1;GBUFFER=1;");
    // Emptied so that the next check sees only what 0xF800 (bits 11 to 15) adds: bits without a
    // name produce no define.
    defines.Clear();
    DefinesForFlags(0xF800, defines);
    EXPECT_TRUE(defines.IsEmpty());
}

// Source without a variants line declares mask 0. Since 0x7FF & 0 is 0, both requests meet in the
// same cache entry and the second reaches no compiler.
TEST_F(SystemFixture, NoVariantsLineMeansOneModule)
{
    sources.stages[{"Plain", 0}] = "vs";
    rhi::ShaderModule* a = system.GetShaderModule("Plain", 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(system.GetShaderModule("Plain", 0, 0x7FF), a);
    EXPECT_EQ(compiler.calls.size(), 1u);
    EXPECT_EQ(compiler.calls[0].defines, "");
    EXPECT_EQ(system.DeclaredMask("Plain", 0), 0u);
}

// Flags are reduced to the declared mask before the lookup: 0x5 & 0x3 is 0x1, the key the plain
// 0x1 request uses as well. The compile gets the reduced flags, hence SKINNED alone without
// ALPHA_TEST.
TEST_F(SystemFixture, CanonicalFlagsShareOneModule)
{
    sources.stages[{"Lit", 0}] = "// variants: SKINNED Bogus INSTANCED\nvs";
    EXPECT_EQ(system.DeclaredMask("Lit", 0), 0x3u);
    rhi::ShaderModule* a = system.GetShaderModule("Lit", 0, 0x5);
    EXPECT_EQ(system.GetShaderModule("Lit", 0, 0x1), a);
    EXPECT_EQ(system.ModuleCount(), 1u);
    EXPECT_EQ(compiler.calls.size(), 1u);
    EXPECT_EQ(compiler.calls[0].defines, "SKINNED=1;");
}

// Passing std::nullopt leaves the mask undeclared. DeclaredMask then answers from the text's
// lines, but the request is not cut by that answer: 0x6 on stage 0 compiles with INSTANCED (0x2)
// and ALPHA_TEST (0x4) although the mask reported is 0x1.
TEST_F(SystemFixture, RegisteredWithoutMaskReadsStageLinesButCompilesRequestedFlags)
{
    const char* text = "// variants(vertex): SKINNED\n// variants: INSTANCED\n";
    system.RegisterSource("Code", 0, text, "main", std::nullopt);
    system.RegisterSource("Code", 1, text, "main", std::nullopt);
    EXPECT_EQ(system.DeclaredMask("Code", 0), 0x1u);
    EXPECT_EQ(system.DeclaredMask("Code", 1), 0x2u);
    ASSERT_NE(system.GetShaderModule("Code", 0, 0x6), nullptr);
    EXPECT_EQ(compiler.calls.back().defines, "INSTANCED=1;ALPHA_TEST=1;");

    // The same text from the provider stores the all-stage mask for every stage.
    sources.stages[{"Cat", 0}] = text;
    sources.stages[{"Cat", 1}] = text;
    // The vertex line has no effect on this path: stage 0 reports 0x2 where the registered copy of
    // the same text gave 0x1.
    EXPECT_EQ(system.DeclaredMask("Cat", 0), 0x2u);
    EXPECT_EQ(system.DeclaredMask("Cat", 1), 0x2u);

    // Each of the three stages reads its own keyword first; the others fall back to "variants:".
    struct Case
    {
        const char* keyword;
        u32 stage;
    };
    const Case cases[] = {{"variants(vertex):", 0}, {"variants(fragment):", 1}, {"variants(compute):", 2}};
    for (const Case& c : cases)
    {
        const std::string own = std::string("// ") + c.keyword + " SKINNED\n// variants: INSTANCED\n";
        // A separate name for each case keeps a mask from an earlier case from answering for this
        // one.
        const std::string name = std::string("Own") + std::to_string(c.stage);
        // Stage 3 has no keyword, so it must fall back in each case. In the fragment case stage 1
        // gives 0x1 and stages 0, 2 and 3 give 0x2.
        for (u32 stage = 0; stage < 4; ++stage)
        {
            system.RegisterSource(StringView(name.c_str()), stage, StringView(own.c_str()), "main", std::nullopt);
            EXPECT_EQ(system.DeclaredMask(StringView(name.c_str()), stage), stage == c.stage ? 0x1u : 0x2u)
                << c.keyword << " stage " << stage;
        }
    }
}

// A failure is remembered as a result is, so a broken shader is not compiled and reported again at
// each request. Two things clear it here: registering the source again, and a provider poll that
// succeeds.
TEST_F(SystemFixture, FailedVariantCompiledOnceUntilRegisteredAgain)
{
    MessageCapture capture;
    system.RegisterSource("Bad", 0, "FAIL", "main", 0u);
    EXPECT_EQ(system.GetShaderModule("Bad", 0, 0), nullptr);
    EXPECT_EQ(system.GetShaderModule("Bad", 0, 0), nullptr);
    EXPECT_EQ(compiler.calls.size(), 1u);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "E:Shader variant compile failed: ");
    // Without a provider poll nothing is forgotten.
    ShaderSystem noProvider(&compiler, null.device);
    EXPECT_EQ(noProvider.ReloadChanged(), 0u);
    EXPECT_EQ(system.GetShaderModule("Bad", 0, 0), nullptr);
    EXPECT_EQ(compiler.calls.size(), 1u);
    // A failure without message text prints nothing.
    system.RegisterSource("Bad", 0, "FAIL SILENT", "main", 0u);
    EXPECT_EQ(system.GetShaderModule("Bad", 0, 0), nullptr);
    EXPECT_EQ(compiler.calls.size(), 2u);
    EXPECT_EQ(capture.lines.size(), 1u);
    // A successful poll forgets every failure, also of names it did not report changed.
    sources.changed = {};
    sources.pollResult = true;
    // A return of 0 does not mean that nothing happened: the third compile below shows that the
    // remembered failure was dropped.
    EXPECT_EQ(system.ReloadChanged(), 0u);
    EXPECT_EQ(system.GetShaderModule("Bad", 0, 0), nullptr);
    EXPECT_EQ(compiler.calls.size(), 3u);
}

// Unlike a failed compile, a source that is not found is not remembered, so one that appears later
// can be picked up. Two requests therefore cost two loads and no compile.
TEST_F(SystemFixture, MissingSourceIsAskedForAgain)
{
    EXPECT_EQ(system.GetShaderModule("Nope", 0, 0), nullptr);
    EXPECT_EQ(system.GetShaderModule("Nope", 0, 0), nullptr);
    EXPECT_EQ(sources.loads, 2);
    EXPECT_TRUE(compiler.calls.empty());
}

TEST_F(SystemFixture, InvalidateAndReload)
{
    // Invalidate returns how many modules it dropped, yet it raises the name's revision even when
    // that is none, so an unknown name goes from 0 to 1.
    EXPECT_EQ(system.Invalidate("Nothing"), 0u);
    EXPECT_EQ(system.Revision("Nothing"), 1u);
    EXPECT_EQ(system.Revision("Other"), 0u);

    sources.stages[{"Lit", 0}] = "vs";
    sources.stages[{"Lit", 1}] = "ps";
    system.GetShaderModule("Lit", 0, 0);
    system.GetShaderModule("Lit", 1, 0);
    // Invalidation goes by name alone, so the modules of both stages are dropped.
    EXPECT_EQ(system.Invalidate("Lit"), 2u);
    EXPECT_EQ(system.ModuleCount(), 0u);

    system.GetShaderModule("Lit", 0, 0);
    sources.changed = {"Lit"};
    // MemorySources fills in the changed names even when the poll returns false. The system must
    // then ignore them: the module stays and the revision does not move.
    sources.pollResult = false;
    EXPECT_EQ(system.ReloadChanged(), 0u);
    EXPECT_EQ(system.ModuleCount(), 1u);
    sources.pollResult = true;
    sources.stages[{"Lit", 0}] = "vs2";
    EXPECT_EQ(system.ReloadChanged(), 1u);
    // One step came from Invalidate and one from the successful poll. The reload also forgets the
    // loaded source, which makes the next request fetch vs2; with the old text kept, it would
    // compile vs again.
    EXPECT_EQ(system.Revision("Lit"), 2u);
    EXPECT_FALSE(system.HasSource("Lit", 0));
    system.GetShaderModule("Lit", 0, 0);
    EXPECT_EQ(compiler.calls.back().source, "vs2");
}

// The marker counts wherever it stands, inside a comment or outside. An underscore for the hyphen
// or a missing last letter is no match.
TEST(VariantCompileOptions, PreserveInterfaceIsAPlainSearchOfTheWholeText)
{
    const struct
    {
        const char* text;
        bool preserve;
    } cases[] = {{"preserve-interface", true},         {"ps\n/* preserve-interface */", true},
                 {"// ends with preserve-interface", true}, {"preserve_interface", false},
                 {"preserve-interfac", false},           {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(VariantCompileOptions(0, c.text, {}, nullptr).preserveInterface, c.preserve) << c.text;
}

TEST_F(SystemFixture, CompileRequestPerBackend)
{
    // The mask 0xFFF contains all bits of 0x85, so the request keeps its three flags. The empty
    // entry name is expected to reach the compiler unchanged.
    system.RegisterSource("S", 1, "// preserve-interface\nps", "", 0xFFFu);
    ASSERT_NE(system.GetShaderModule("S", 1, 0x85), nullptr);
    // This refers to an element of compiler.calls, and the next compile may reallocate that
    // vector. Keep the checks made through it ahead of the next GetShaderModule call.
    const CountingCompiler::Call& vulkan = compiler.calls.back();
    EXPECT_FALSE(vulkan.dxil);
    EXPECT_TRUE(vulkan.options.preserveInterface);
    EXPECT_EQ(std::string(vulkan.options.targetEnvironment.Data()), "vulkan1.3");
    EXPECT_EQ(vulkan.options.tShift, 100u);
    EXPECT_EQ(vulkan.options.sShift, 300u);
    EXPECT_EQ(vulkan.options.uShift, 200u);
    EXPECT_EQ(vulkan.options.bShift, 0u);
    EXPECT_EQ(vulkan.options.spaceCount, 4u);
    EXPECT_EQ(vulkan.options.includeSource, &sources);
    EXPECT_EQ(vulkan.entry, "");
    EXPECT_EQ(vulkan.defines, "SKINNED=1;ALPHA_TEST=1;GBUFFER=1;");

    null.device->backendKind = 1;
    // Dropping the modules makes sure that the next request compiles under the new backend kind. A
    // cached module would leave calls.back() at the previous compile.
    system.Invalidate("S");
    system.GetShaderModule("S", 1, 0);
    EXPECT_TRUE(compiler.calls.back().dxil);
    EXPECT_EQ(compiler.calls.back().options.tShift, 0u);
    EXPECT_EQ(compiler.calls.back().options.spaceCount, 1u);

    // Kind 3 shares the non-DXIL route with the first request but targets a lower environment,
    // vulkan1.1 instead of vulkan1.3.
    null.device->backendKind = 3;
    system.Invalidate("S");
    system.GetShaderModule("S", 1, 0);
    EXPECT_FALSE(compiler.calls.back().dxil);
    EXPECT_EQ(std::string(compiler.calls.back().options.targetEnvironment.Data()), "vulkan1.1");
    null.device->backendKind = 2;
}

TEST_F(SystemFixture, EffectsComeFromIncludeFilesOnly)
{
    MessageCapture capture;
    sources.includes["a.hlsli"] = "effect Wind : WIND {\n  float g (gate);\n}\neffect Bad : HOLES {\n  half h;\n}\n";
    sources.includes["b.hlsli"] = "effect Sway : WIND {\n  float g (gate);\n}\n";
    sources.stages[{"Own", 0}] = "effect Own : DITHER {\n  float g (gate);\n}\n";
    ASSERT_NE(system.FindEffectByName("Wind"), nullptr);
    EXPECT_EQ(system.FindEffectByName("Own"), nullptr);
    EXPECT_EQ(system.FindEffectByName("Sway"), nullptr);
    EXPECT_EQ(system.Effects()->Size(), 1u);
    std::vector<std::string> expected = {
        "E:Shader effect in 'a.hlsli' line 5: unknown property type 'half' (float, float2, float3, float4, int, Color, "
        "ColorHdr, Texture, TextureCube, Sampler)",
        "E:Shader effect in 'a.hlsli' line 4: an effect needs one float property marked (gate): the value that turns it on",
        "E:Shader effect in 'b.hlsli': effects 'Wind' and 'Sway' share a variant flag"};
    EXPECT_EQ(capture.lines, expected);
}

TEST_F(SystemFixture, CacheHitAllocatesNothing)
{
    sources.stages[{"Lit", 0}] = "// variants: SKINNED\nvs";
    rhi::ShaderModule* module = system.GetShaderModule("Lit", 0, 1);
    ASSERT_NE(module, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // A lambda passed as a plain function pointer cannot capture, so the counter is static. It is
    // set to 0 separately because a repeated run in the same process would keep the old count.
    static int allocations = 0;
    allocations = 0;
    __sanitizer_install_malloc_and_free_hooks([](const volatile void*, size_t) { ++allocations; },
                                              [](const volatile void*) {});
    // Only the lookup runs before the counter is read, and the checks wait until the hooks are
    // removed, since test macros may allocate themselves. Flags 3 & 1 give 1, so this is a hit
    // that still needs the mask applied.
    rhi::ShaderModule* again = system.GetShaderModule("Lit", 0, 3);
    const int duringHit = allocations;
    // The hook itself works: a plain allocation is seen.
    void* volatile probe = std::malloc(16);
    // The volatile pointer keeps the compiler from removing the malloc and free as a useless pair,
    // which would leave the count at 0.
    std::free(probe);
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    EXPECT_EQ(again, module);
    EXPECT_EQ(duringHit, 0);
    EXPECT_EQ(allocations, 1);
#else
    GTEST_SKIP() << "allocation hooks need the address sanitizer";
#endif
}

namespace
{
    struct PackFixture : SystemFixture
    {
        ShaderPack pack;
        // Replaces the base SetUp without calling it, so no source provider is set: shaders come
        // from the pack or from RegisterSource.
        void SetUp() override
        {
            const std::vector<u8> code = SpirvStub();
            // The numbers after the name are stage, flags and format. Flags 0x2 of stage 0 exist
            // only in format 1 while lookups here use format 0, which makes them the missing
            // variant. The report lists variants in the order they are added.
            pack.AddVariant("Packed", 0, 0x1, 0, code.data(), code.size());
            pack.AddVariant("Packed", 0, 0x0, 0, code.data(), code.size());
            pack.AddVariant("Packed", 0, 0x2, 1, code.data(), code.size());
            // Another stage's variant: never listed in a stage 0 report.
            pack.AddVariant("Packed", 1, 0x2, 0, code.data(), code.size());
            pack.SetDeclaredMask("Packed", 0, 0x3);
            pack.SetEntryPoint("Packed", 0, "main");
            // Has code but no entry point, for the test of that failure.
            pack.AddVariant("NoEntry", 0, 0, 0, code.data(), code.size());
            system.SetPack(&pack);
            system.SetIncludeSource(&sources);
        }
    };
} // namespace

// 0x5 & 0x3 is 0x1, which the pack holds. 0x2 and 0x6 both reduce to 0x2, so the three failing
// requests count as one missing variant and give one report of four lines.
TEST_F(PackFixture, MissingVariantReportedOnce)
{
    MessageCapture capture;
    EXPECT_NE(system.GetShaderModule("Packed", 0, 0x5), nullptr);
    EXPECT_EQ(system.GetShaderModule("Packed", 0, 0x2), nullptr);
    EXPECT_EQ(system.GetShaderModule("Packed", 0, 0x2), nullptr);
    EXPECT_EQ(system.GetShaderModule("Packed", 0, 0x6), nullptr);
    std::vector<std::string> expected = {
        "E:Cooked shader variant missing from the pack (a cook-coverage bug): 'Packed' stage 0 canon-flags 2 (requested 2, "
        "declaredMask 3, lookup format 0)",
        "E:    pack has: flags 1 format 0", "E:    pack has: flags 0 format 0", "E:    pack has: flags 2 format 1"};
    EXPECT_EQ(capture.lines, expected);
    EXPECT_EQ(system.DeclaredMask("Packed", 0), 0x3u);
    EXPECT_TRUE(compiler.calls.empty());
}

// In contrast to a missing variant, this failure is not remembered, so two requests give two
// lines.
TEST_F(PackFixture, MissingEntryPointReportedEveryTime)
{
    MessageCapture capture;
    EXPECT_EQ(system.GetShaderModule("NoEntry", 0, 0), nullptr);
    EXPECT_EQ(system.GetShaderModule("NoEntry", 0, 0), nullptr);
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[1], "E:Cooked shader 'NoEntry' stage 0 has no entry point in the pack");
}

// The choice between compiler and pack is made for each shader: Code compiles because it was
// registered with text, while the compile count stays at 1 through the requests for Packed.
TEST_F(PackFixture, RegisteredSourcesCompileOthersStayPacked)
{
    system.RegisterSource("Code", 0, "vs", "main", 0u);
    EXPECT_NE(system.GetShaderModule("Code", 0, 0), nullptr);
    EXPECT_EQ(compiler.calls.size(), 1u);
    EXPECT_NE(system.GetShaderModule("Packed", 0, 1), nullptr);
    EXPECT_EQ(compiler.calls.size(), 1u);
    // An empty registered source leaves the shader on the pack path.
    system.RegisterSource("Packed", 0, "", "main", 0u);
    EXPECT_NE(system.GetShaderModule("Packed", 0, 0), nullptr);
    EXPECT_EQ(compiler.calls.size(), 1u);
    // In pack mode the pack's effects are the ones in force.
    sources.includes["a.hlsli"] = "effect Wind : WIND {\n  float g (gate);\n}\n";
    EXPECT_EQ(system.FindEffectByName("Wind"), nullptr);
    EXPECT_EQ(system.Effects(), pack.Effects());

    // Without a compiler a registered source cannot compile: the pack's mask and module stand.
    ShaderSystem packOnly(null.device);
    packOnly.SetPack(&pack);
    // The registered mask 0x1 differs from the pack's 0x3 on purpose, so the next check shows
    // which of the two is used.
    packOnly.RegisterSource("Packed", 0, "vs", "main", 0x1u);
    EXPECT_EQ(packOnly.DeclaredMask("Packed", 0), 0x3u);
    EXPECT_NE(packOnly.GetShaderModule("Packed", 0, 0x5), nullptr);
    EXPECT_EQ(compiler.calls.size(), 1u);
}

// A pack built in memory is never read, so its code is checked before it reaches the device too.
TEST_F(PackFixture, DamagedSpirvNeverReachesTheDevice)
{
    std::vector<u8> damaged = SpirvStub();
    // Bytes 12 to 15 hold the id bound, lowest byte first, so clearing byte 12 turns 1 into 0 and
    // leaves the rest of the header valid.
    damaged[12] = 0; // id bound 0
    pack.AddVariant("Damaged", 0, 0, 0, damaged.data(), damaged.size());
    pack.SetEntryPoint("Damaged", 0, "main");
    MessageCapture capture;
    EXPECT_EQ(system.GetShaderModule("Damaged", 0, 0), nullptr);
    // The rejected variant is remembered: this second request adds no line to the capture.
    EXPECT_EQ(system.GetShaderModule("Damaged", 0, 0), nullptr);
    EXPECT_EQ(system.ModuleCount(), 0u);
    const std::vector<std::string> expected = {"E:Cooked shader variant 'Damaged' stage 0 canon-flags 0 is not SPIR-V: id bound is 0"};
    EXPECT_EQ(capture.lines, expected);
    // One damaged variant does not affect the others in the same pack.
    EXPECT_NE(system.GetShaderModule("Packed", 0, 0), nullptr);
}
