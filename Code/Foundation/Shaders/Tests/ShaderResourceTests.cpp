/*
 * Checks how a ShaderSource document expands its parallel arrays into programs and properties,
 * survives binary serialization, and becomes a ShaderResource. MakeSource() supplies a document
 * with just the main program, and each test adds the extra programs or properties it needs.
 * Loading with a ShaderSystem registers the programs there, after which the resource fetches
 * modules and revisions through that system. Loading without one still gives a resource that can
 * name its programs.
 */
#include "Shaders/ShaderResource.h"
#include "Shaders/ShaderSystem.h"

#include "Core/IO/Stream.h"
#include "Serialization/BinarySerializer.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

using namespace shaders;
using namespace shaderstest;

namespace
{
    // Copies by length, so the view need not end in a zero, and gives the checks a type they can
    // compare and print.
    std::string Str(StringView view) { return std::string(view.Data(), view.Size()); }

    // Registers the asset types before creating the object. Tests call this repeatedly in one
    // process, so registration has to tolerate being repeated.
    core::Ref<ShaderSource> MakeSource(const char* name)
    {
        RegisterShaderAssetTypes();
        core::Ref<ShaderSource> source = core::MakeRef<ShaderSource>(core::DefaultAllocator());
        source->name = WideString(name);
        source->vertexSource = WideString("vs");
        source->fragmentSource = WideString("ps");
        source->vertexEntryPoint = WideString("main");
        source->fragmentEntryPoint = WideString("main");
        return source;
    }
} // namespace

TEST(ShaderSource, ExtraProgramsFollowTheShortestArray)
{
    core::Ref<ShaderSource> source = MakeSource("S");
    source->AddProgram(".depth", "dv", "main", 1, "df", "main", 2);
    source->AddProgram(".pick", "pv", "main", 0, "pf", "main", 0);
    // A third suffix without matching sources, entry points or masks. The count stays at 3, the
    // main program plus the two complete extras, so the unfinished entry is dropped instead of
    // being read past the end of the other arrays.
    source->programSuffixes.PushBack(WideString(".extra"));
    Array<ShaderProgram> programs = source->Programs();
    ASSERT_EQ(programs.Size(), 3u);
    EXPECT_EQ(Str(programs[1].name), "S.depth");
    EXPECT_EQ(Str(programs[1].vertexSource), "dv");
    EXPECT_EQ(programs[1].fragmentMask, 2u);
    EXPECT_TRUE(source->HasProgram(".pick"));
    // Suffixes are compared whole, so a mere beginning of an existing one does not match.
    EXPECT_FALSE(source->HasProgram(".pic"));
}

TEST(ShaderSource, PropertiesFollowTheShortestArray)
{
    core::Ref<ShaderSource> source = MakeSource("S");
    // Most arrays get five entries, and the ranges get two floats for each property.
    for (u32 i = 0; i < 5; ++i)
    {
        source->propertyNames.PushBack(WideString("p"));
        source->propertyTypes.PushBack(0);
        source->propertyHasRange.PushBack(0);
        source->propertyOffsets.PushBack(4 * i);
        source->propertySizes.PushBack(4);
        source->propertyBindings.PushBack(0);
        source->propertyRanges.PushBack(0);
        source->propertyRanges.PushBack(1);
    }
    for (u32 i = 0; i < 8; ++i)
        source->propertyDefaults.PushBack(static_cast<f32>(i));
    // Defaults take four floats per property, so 8 floats cover two properties and cut the five
    // names down to 2. Component 3 of property 1 is float 1 * 4 + 3 = 7.
    Array<EffectProperty> properties = source->Properties();
    ASSERT_EQ(properties.Size(), 2u);
    EXPECT_FLOAT_EQ(properties[1].defaultValue[3], 7.0f);
    EXPECT_EQ(properties[1].offset, 4u);
    // Each property has two range floats of its own: minimum, then maximum.
    source->propertyRanges[2] = -3.0f;
    source->propertyRanges[3] = 9.0f;
    // The list is built from the arrays at the time of the call, so it must be fetched again to
    // see the new ranges. Property 1 uses range floats 2 and 3.
    properties = source->Properties();
    EXPECT_FLOAT_EQ(properties[0].rangeMax, 1.0f);
    EXPECT_FLOAT_EQ(properties[1].rangeMin, -3.0f);
    EXPECT_FLOAT_EQ(properties[1].rangeMax, 9.0f);

    ShaderPropertyLayout layout;
    layout.properties = properties;
    layout.uniformSize = 16;
    // Returns the layout's uniform size and rewrites the arrays to match the layout: the names
    // shrink from 5 to 2, leaving no stale tail behind.
    EXPECT_EQ(source->SetProperties(layout), 16u);
    EXPECT_EQ(source->propertyNames.Size(), 2u);
    EXPECT_EQ(source->propertyDefaults.Size(), 8u);
    EXPECT_EQ(source->Properties().Size(), 2u);
}

TEST(ShaderSource, BinaryRoundTripAndStrip)
{
    core::Ref<ShaderSource> source = MakeSource("Lit");
    source->vertexVariantMask = 3;
    source->AddProgram(".depth", "dv", "main", 1, "df", "main", 2);
    source->depthProgramsAlways = true;
    source->propertyDefaults.PushBack(0.5f);
    core::MemoryStream stream;
    {
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        source->Serialize(writer);
        ASSERT_TRUE(writer.Ok());
    }
    // Writing left the stream at its end; the reader has to start from the first byte.
    stream.Seek(0, core::SeekOrigin::Begin);
    // Starts out with different contents from the written document, so the values checked below
    // must have come from the stream.
    core::Ref<ShaderSource> read = MakeSource("");
    core::BinarySerializer reader(&stream, core::SerializeMode::Read);
    read->Serialize(reader);
    ASSERT_TRUE(reader.Ok());
    EXPECT_EQ(Str(read->name), "Lit");
    EXPECT_EQ(read->vertexVariantMask, 3u);
    EXPECT_TRUE(read->depthProgramsAlways);
    EXPECT_EQ(read->programFragmentMasks.Size(), 1u);
    EXPECT_EQ(read->programFragmentMasks[0], 2u);
    EXPECT_FLOAT_EQ(read->propertyDefaults[0], 0.5f);
    // Stripping clears the shader text of the main and the extra programs but keeps the entry
    // points.
    read->StripSources();
    EXPECT_TRUE(read->vertexSource.IsEmpty());
    EXPECT_TRUE(read->programFragmentSources[0].IsEmpty());
    EXPECT_EQ(Str(read->programFragmentEntryPoints[0]), "main");
}

TEST(ShaderResource, ProgramNames)
{
    core::Ref<ShaderSource> pickOnly = MakeSource("S");
    pickOnly->AddProgram(".pick", "v", "main", 0, "f", "main", 0);
    core::Ref<ShaderResource> resource = LoadShaderResource(nullptr, pickOnly.Get(), core::DefaultAllocator());
    ASSERT_TRUE(resource);
    // There is no .depth program, so the answer is empty even when one is asked for with true.
    EXPECT_TRUE(resource->DepthProgram(true).IsEmpty());
    EXPECT_EQ(Str(resource->PickProgram(true)), "S.pick");
    // With false, a program that exists is still withheld unless depthProgramsAlways is set, as it
    // is for the second document below.
    EXPECT_TRUE(resource->PickProgram(false).IsEmpty());
    // Without a system nothing can be compiled: the module is null and the revision stays 0.
    EXPECT_EQ(resource->GetShaderModule(0, 0), nullptr);
    EXPECT_EQ(resource->Revision(), 0u);

    core::Ref<ShaderSource> always = MakeSource("A");
    always->AddProgram(".depth", "v", "main", 0, "f", "main", 0);
    always->AddProgram(".pick", "v", "main", 0, "f", "main", 0);
    always->depthProgramsAlways = true;
    resource = LoadShaderResource(nullptr, always.Get(), core::DefaultAllocator());
    EXPECT_EQ(Str(resource->DepthProgram(false)), "A.depth");
    // The one flag serves the pick program too.
    EXPECT_EQ(Str(resource->PickProgram(false)), "A.pick");

    // A document of another type gives nothing.
    core::Ref<ShaderResource> other = core::MakeRef<ShaderResource>(core::DefaultAllocator());
    EXPECT_FALSE(LoadShaderResource(nullptr, other.Get(), core::DefaultAllocator()));
}

TEST(ShaderResource, LoadingRegistersEveryProgramAndRaisesRevisions)
{
    NullDevice null;
    CountingCompiler compiler;
    // Declared after the device and the compiler so that it is destroyed before them, as it keeps
    // using both.
    ShaderSystem system(&compiler, null.device);
    core::Ref<ShaderSource> source = MakeSource("N");
    source->vertexVariantMask = 1;
    source->fragmentEntryPoint = WideString("psmain");
    source->AddProgram(".depth", "dv", "main", 0, "df", "main", 0);
    source->AddProgram(".pick", "pv", "main", 0, "pf", "main", 0);
    core::Ref<ShaderResource> resource = LoadShaderResource(&system, source.Get(), core::DefaultAllocator());
    ASSERT_TRUE(resource);
    // One load registers vertex and fragment sources for all three programs, and each name starts
    // at revision 1.
    for (const char* name : {"N", "N.depth", "N.pick"})
    {
        EXPECT_TRUE(system.HasSource(name, 0)) << name;
        EXPECT_TRUE(system.HasSource(name, 1)) << name;
        EXPECT_EQ(system.Revision(name), 1u) << name;
    }
    EXPECT_EQ(resource->VertexVariantMask(), 1u);
    EXPECT_EQ(resource->System(), &system);
    EXPECT_NE(resource->GetShaderModule(0, 1), nullptr);
    // Looks at the latest compile only, so it must come straight after the module request it
    // checks.
    EXPECT_EQ(compiler.calls.back().source, "vs");
    EXPECT_EQ(compiler.calls.back().entry, "main");
    // Each stage compiles with its own entry point.
    EXPECT_NE(resource->GetShaderModule(1, 0), nullptr);
    EXPECT_EQ(compiler.calls.back().source, "ps");
    EXPECT_EQ(compiler.calls.back().entry, "psmain");
    EXPECT_EQ(resource->Revision(), 1u);
    // Loading the same document again raises the revision. The older resource sees 2 as well,
    // because it asks the system instead of keeping its own number.
    LoadShaderResource(&system, source.Get(), core::DefaultAllocator());
    EXPECT_EQ(resource->Revision(), 2u);
    // The two modules compiled above were built from the replaced sources, so the reload drops
    // them from the system.
    EXPECT_EQ(system.ModuleCount(), 0u);
}

TEST(ShaderResource, TypeRecords)
{
    RegisterShaderAssetTypes();
    // Describing its types needs no shader system, so null is enough here.
    ShaderResourceFactory factory(core::DefaultAllocator(), nullptr);
    EXPECT_EQ(factory.ProductType(), core::TypeInfoOf<ShaderResource>());
    EXPECT_EQ(factory.SourceType(), core::TypeInfoOf<ShaderSource>());
    EXPECT_FALSE(factory.SupportsAsync());
    EXPECT_FALSE(factory.LoadsFromSource());
}
