/*
 * Checks that equality and hash of a pipeline key stay in step, and that the vertex stream
 * functions return the expected strides and attributes. Key tests start from a preset, edit a copy
 * and compare Equals and Hash together, because two equal keys with different hashes would miss
 * each other in a hash lookup. The stream tests hold the layouts against literal byte offsets and
 * shader locations. No state is shared between tests, so they can run in any order.
 */
#include "Materials/PipelineKey.h"

#include "Rhi/PipelineTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using materials::PipelineKey;

TEST(PipelineKey, PresetsSetTheirFields)
{
    struct Case
    {
        const char* name;
        PipelineKey key;
        u8 vertexLayout, cullMode, blendMode, depthMode;
        u32 depthCompare, variantFlags;
    };
    // The numbers follow the order of the struct's fields. OpaqueMesh("s", 9), for instance,
    // expects vertexLayout 4, cullMode 1, blendMode 0, depthMode 1, depthCompare 4 and
    // variantFlags 9, the last being the argument passed in.
    const Case cases[] = {
        {"Default", PipelineKey::Default("s"), 0, 0, 0, 0, 4, 0},
        {"OpaqueMesh", PipelineKey::OpaqueMesh("s", 9), 4, 1, 0, 1, 4, 9},
        {"PositionOnly", PipelineKey::PositionOnly("s"), 1, 2, 0, 2, 6, 0},
        {"TransparentColored", PipelineKey::TransparentColored("s"), 2, 0, 2, 2, 4, 0},
        {"TransparentMesh", PipelineKey::TransparentMesh("s", 5), 4, 1, 2, 2, 4, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.key.shader, core::StringView("s"));
        EXPECT_EQ(c.key.vertexLayout, c.vertexLayout);
        EXPECT_EQ(c.key.cullMode, c.cullMode);
        EXPECT_EQ(c.key.blendMode, c.blendMode);
        EXPECT_EQ(c.key.depthMode, c.depthMode);
        EXPECT_EQ(c.key.depthCompare, c.depthCompare);
        EXPECT_EQ(c.key.variantFlags, c.variantFlags);
        // From here on the values are the same for all presets, so they are literals and not
        // columns of the table.
        EXPECT_EQ(c.key.topology, 3u);
        EXPECT_EQ(c.key.writeMask, 0x0F);
        EXPECT_EQ(c.key.depthFormat, 43u);
        EXPECT_EQ(c.key.colorFormats[0], 23u);
        EXPECT_EQ(c.key.colorFormats[1], 0u);
        EXPECT_EQ(c.key.colorCount, 1);
        EXPECT_EQ(c.key.sampleCount, 1);
        EXPECT_EQ(c.key.writeMaskAllTargets, 1);
    }
}

TEST(PipelineKey, DefaultConstructedIsTheOpaqueMeshOfAnEmptyShader)
{
    PipelineKey key;
    EXPECT_TRUE(key.Equals(PipelineKey::OpaqueMesh("", 0)));
    EXPECT_EQ(key.Hash(), PipelineKey::OpaqueMesh("", 0).Hash());
    // Default and OpaqueMesh of one shader differ in vertex layout, cull and depth modes.
    EXPECT_FALSE(PipelineKey::Default("forward").Equals(PipelineKey::OpaqueMesh("forward", 0)));
}

TEST(PipelineKey, GoldenHashes)
{
    // The literals pin the hash itself. A change to the mixing, to the fields fed in or to a
    // preset's values shows up here even while Equals and Hash still agree with each other.
    EXPECT_EQ(PipelineKey().Hash(), 0xc7120a2a8ee6d7f4ull);
    EXPECT_EQ(PipelineKey::OpaqueMesh("forward", 0).Hash(), 0xa1caf461807422bfull);
    EXPECT_EQ(PipelineKey::Default("forward").Hash(), 0xfacd8fca93c7ede3ull);

    PipelineKey key = PipelineKey::OpaqueMesh("forward", 0x104);
    key.blendMode = 2;
    key.depthMode = 2;
    key.depthBias = -3;
    key.depthBiasSlope = 1.5f;
    key.colorFormats[0] = 18;
    key.colorFormats[1] = 34;
    // Brings colorFormats[1] into the hash; with the preset's count of 1 the value 34 would have
    // no effect.
    key.colorCount = 2;
    key.sampleCount = 4;
    key.depthOnly = 1;
    key.writeMaskAllTargets = 0;
    key.reservedWord = 7;
    key.reservedByte = 2;
    key.instanced = 1;
    EXPECT_EQ(key.Hash(), 0x2606778ab364c9e6ull);
}

TEST(PipelineKey, FormatsPastTheColorCountDoNotMatter)
{
    PipelineKey a = PipelineKey::OpaqueMesh("forward", 0);
    PipelineKey b = a;
    // Entry 3 lies past the preset's count of 1, so it is ignored. Once both counts are 4, entries
    // 0 to 3 take part and the same difference separates the keys.
    b.colorFormats[3] = 34;
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.Hash(), b.Hash());
    a.colorCount = b.colorCount = 4;
    EXPECT_FALSE(a.Equals(b));
    EXPECT_NE(a.Hash(), b.Hash());
    // Counts above 8 use 8: the ninth entry does not exist.
    a.colorCount = b.colorCount = 9;
    EXPECT_EQ(a.ColorTargetCount(), 8u);
}

TEST(PipelineKey, EveryFieldIsPartOfTheIdentity)
{
    const PipelineKey base = PipelineKey::OpaqueMesh("forward", 0);
    // Each edit must give its field a value other than the preset's: vertexLayout = 4 would leave
    // the key equal to base and fail the test. A field added to the key needs an edit here, or
    // nothing checks that it is compared and hashed.
    void (*edits[])(PipelineKey&) = {
        [](PipelineKey& k) { k.shader = "unlit"; },       [](PipelineKey& k) { k.variantFlags = 1; },
        [](PipelineKey& k) { k.vertexLayout = 5; },       [](PipelineKey& k) { k.reservedWord = 1; },
        [](PipelineKey& k) { k.reservedByte = 1; },       [](PipelineKey& k) { k.instanced = 1; },
        [](PipelineKey& k) { k.topology = 4; },           [](PipelineKey& k) { k.cullMode = 2; },
        [](PipelineKey& k) { k.frontFace = 1; },          [](PipelineKey& k) { k.polygonMode = 1; },
        [](PipelineKey& k) { k.blendMode = 3; },          [](PipelineKey& k) { k.writeMask = 1; },
        [](PipelineKey& k) { k.depthMode = 2; },          [](PipelineKey& k) { k.depthCompare = 6; },
        [](PipelineKey& k) { k.depthFormat = 40; },       [](PipelineKey& k) { k.depthBias = 1; },
        [](PipelineKey& k) { k.depthBiasSlope = 0.5f; },  [](PipelineKey& k) { k.colorFormats[0] = 18; },
        [](PipelineKey& k) { k.colorCount = 2; },         [](PipelineKey& k) { k.sampleCount = 4; },
        [](PipelineKey& k) { k.depthOnly = 1; },          [](PipelineKey& k) { k.writeMaskAllTargets = 0; },
    };
    for (usize i = 0; i < sizeof(edits) / sizeof(edits[0]); ++i)
    {
        // A fresh copy per edit keeps the edits from adding up, so a failure points to one field.
        PipelineKey changed = base;
        edits[i](changed);
        EXPECT_FALSE(base.Equals(changed)) << "edit " << i;
        EXPECT_FALSE(changed.Equals(base)) << "edit " << i;
        EXPECT_NE(base.Hash(), changed.Hash()) << "edit " << i;
    }
}

TEST(PipelineKey, NegativeZeroSlopeIsZero)
{
    PipelineKey a = PipelineKey::OpaqueMesh("forward", 0);
    PipelineKey b = a;
    // -0.0f compares equal to 0.0f but has a different bit pattern, so hashing the raw bits would
    // give two equal keys different hashes.
    b.depthBiasSlope = -0.0f;
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.Hash(), b.Hash());
}

TEST(PipelineKey, NanSlopeKeyEqualsItself)
{
    PipelineKey a = PipelineKey::OpaqueMesh("forward", 0);
    // NaN is unequal to itself under ==, so a plain float comparison would make this key
    // impossible to find again once stored.
    a.depthBiasSlope = std::numeric_limits<f32>::quiet_NaN();
    PipelineKey copy = a;
    EXPECT_TRUE(a.Equals(a));
    EXPECT_TRUE(a.Equals(copy));
    EXPECT_EQ(a.Hash(), copy.Hash());
    EXPECT_FALSE(a.Equals(PipelineKey::OpaqueMesh("forward", 0)));
}

TEST(PipelineKey, ShaderNamesCompareByBytes)
{
    // Views of different buffers with the same bytes are the same shader.
    char first[] = "forward";
    // Two arrays guarantee two addresses, whereas identical string literals may share one. A
    // comparison by pointer would therefore fail below.
    char second[] = "forward";
    PipelineKey a = PipelineKey::OpaqueMesh(core::StringView(first, 7), 0);
    PipelineKey b = PipelineKey::OpaqueMesh(core::StringView(second, 7), 0);
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(a.Hash(), b.Hash());
    // Six bytes leave "forwar", so a matching prefix of different length must not count as equal.
    b.shader = core::StringView(second, 6);
    EXPECT_FALSE(a.Equals(b));
}

TEST(VertexStreams, MainStreamTable)
{
    struct Attr
    {
        rhi::VertexFormat format;
        u32 offset, location;
    };
    struct Case
    {
        u8 kind;
        u32 stride;
        // The list only refers to its backing array. Aggregate initialization of cases extends the
        // life of those arrays to that of cases; building a Case through a constructor would not.
        std::initializer_list<Attr> attributes;
    };
    using F = rhi::VertexFormat;
    // Offsets are running sums of the format sizes: 12, 12 + 12 = 24, 24 + 8 = 32, 32 + 4 = 36,
    // and 36 + 16 = 52 is the stride of kinds 4 and 5.
    const Attr mesh[] = {{F::Float32x3, 0, 0}, {F::Float32x3, 12, 1}, {F::Float32x2, 24, 2}, {F::Unorm8x4, 32, 3}, {F::Float32x4, 36, 4}};
    const Case cases[] = {
        {0, 0, {}},
        {1, 12, {{F::Float32x3, 0, 0}}},
        {2, 36, {{F::Float32x3, 0, 0}, {F::Float32x2, 12, 1}, {F::Float32x4, 20, 2}}},
        {3, 32, {{F::Float32x3, 0, 0}, {F::Float32x3, 12, 1}, {F::Float32x2, 24, 2}}},
        {4, 52, {mesh[0], mesh[1], mesh[2], mesh[3], mesh[4]}},
        {5, 52, {mesh[0], mesh[1], mesh[2], mesh[3], mesh[4]}},
        {6, 0, {}},
        {7, 0, {}},
        {255, 0, {}},
    };
    for (const Case& c : cases)
    {
        // The cast makes the trace print a number; a u8 would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(materials::VertexStride(c.kind), c.stride);
        core::Span<const rhi::VertexAttribute> attributes = materials::VertexAttributes(c.kind);
        // Stops the test on a size mismatch, because the loop below indexes attributes by the
        // expected count.
        ASSERT_EQ(attributes.Size(), c.attributes.size());
        usize i = 0;
        for (const Attr& expected : c.attributes)
        {
            EXPECT_EQ(attributes[i].format, expected.format);
            EXPECT_EQ(attributes[i].offset, expected.offset);
            EXPECT_EQ(attributes[i].shaderLocation, expected.location);
            ++i;
        }
        rhi::VertexBufferLayout layout = materials::VertexBufferLayoutFor(c.kind);
        EXPECT_EQ(layout.stride, c.stride);
        EXPECT_EQ(layout.stepMode, rhi::VertexStepMode::Vertex);
    }
}

TEST(VertexStreams, SkinAndInstanceStreams)
{
    rhi::VertexBufferLayout skin = materials::SkinStreamLayout();
    // Two 32-bit integers and four floats make 8 + 16 = 24 bytes. Locations 6 and 7 stay clear of
    // 0 to 4 in the main stream and 5 in the instance stream, so the three can be used together.
    EXPECT_EQ(skin.stride, 24u);
    EXPECT_EQ(skin.stepMode, rhi::VertexStepMode::Vertex);
    ASSERT_EQ(skin.attributes.Size(), 2u);
    EXPECT_EQ(skin.attributes[0].format, rhi::VertexFormat::Uint32x2);
    EXPECT_EQ(skin.attributes[0].offset, 0u);
    EXPECT_EQ(skin.attributes[0].shaderLocation, 6u);
    EXPECT_EQ(skin.attributes[1].format, rhi::VertexFormat::Float32x4);
    EXPECT_EQ(skin.attributes[1].offset, 8u);
    EXPECT_EQ(skin.attributes[1].shaderLocation, 7u);

    rhi::VertexBufferLayout instance = materials::InstanceStreamLayout();
    EXPECT_EQ(instance.stride, 16u);
    // Stepping per instance advances the 16 bytes once for each instance and not for each vertex.
    EXPECT_EQ(instance.stepMode, rhi::VertexStepMode::Instance);
    ASSERT_EQ(instance.attributes.Size(), 1u);
    EXPECT_EQ(instance.attributes[0].format, rhi::VertexFormat::Uint32x4);
    EXPECT_EQ(instance.attributes[0].shaderLocation, 5u);
}
