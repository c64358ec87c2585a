// The translation tables of recording, descriptors and pipelines, checked without a driver.

#include "VkCommands.h"

#include <gtest/gtest.h>

using namespace rhi;
using namespace rhi::vulkan;

// Each row pairs a state mask and a queue with the exact stage and access masks expected, so a
// surplus bit fails a row just as a missing one does. The stage set is first built from the state
// and then narrowed to what the queue supports, which is why the same state appears under several
// queues.
TEST(VkBarrierTables, StatesToStagesAndAccesses)
{
    // The state is a plain u32 because states are bit flags that can be joined with |, and because
    // one row passes 0x1000, a bit without a mapping, which has to give the same result as
    // Undefined.
    struct Case
    {
        u32 state;
        QueueType queue;
        VkPipelineStageFlags2 stages;
        VkAccessFlags2 access;
    };
    // A graphics queue can also dispatch, so a shader read there has to cover the compute stage
    // besides all graphics stages. The same state on a compute queue shrinks to the compute stage
    // alone.
    const VkPipelineStageFlags2 shaders = VK_PIPELINE_STAGE_2_ALL_GRAPHICS_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    // ALL_COMMANDS comes out for two different reasons. General asks for it and keeps its memory
    // read and write accesses on all three queues, while a state whose stages the queue lacks
    // falls back to it with access 0. Comparing the access mask is what tells the two apart.
    const Case cases[] = {
        {ResourceState::Undefined, QueueType::Graphics, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, 0},
        {ResourceState::VertexBuffer, QueueType::Graphics, VK_PIPELINE_STAGE_2_VERTEX_INPUT_BIT,
         VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT},
        {ResourceState::ShaderRead, QueueType::Graphics, shaders, VK_ACCESS_2_SHADER_READ_BIT},
        {ResourceState::RenderTarget, QueueType::Graphics, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
         VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT},
        {ResourceState::CopyDst, QueueType::Graphics, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT},
        {ResourceState::Present, QueueType::Graphics, VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, 0},
        {0x1000, QueueType::Graphics, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, 0},
        {ResourceState::General, QueueType::Graphics, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
         VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT},
        // Combined states take the union.
        {ResourceState::ShaderRead | ResourceState::DepthRead, QueueType::Graphics,
         shaders | VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
         VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT},
        // A compute queue keeps only its stages: colour output vanishes into ALL_COMMANDS with no access.
        {ResourceState::RenderTarget, QueueType::Compute, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0},
        {ResourceState::ShaderRead, QueueType::Compute, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
         VK_ACCESS_2_SHADER_READ_BIT},
        {ResourceState::ShaderRead, QueueType::Transfer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0},
        {ResourceState::CopySrc, QueueType::Transfer, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_READ_BIT},
        // What a compute queue keeps: indirect arguments, uniforms, storage writes, copies, everything.
        {ResourceState::IndirectArgument, QueueType::Compute, VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT,
         VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT},
        {ResourceState::UniformBuffer, QueueType::Compute, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
         VK_ACCESS_2_UNIFORM_READ_BIT},
        {ResourceState::Storage, QueueType::Compute, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_WRITE_BIT},
        {ResourceState::CopyDst, QueueType::Compute, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT},
        {ResourceState::General, QueueType::Compute, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
         VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT},
        {ResourceState::AccelStructWrite, QueueType::Compute, VK_PIPELINE_STAGE_2_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
         VK_ACCESS_2_ACCELERATION_STRUCTURE_WRITE_BIT_KHR},
        {ResourceState::General, QueueType::Transfer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
         VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT},
        {ResourceState::CopyDst, QueueType::Transfer, VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT},
    };
    for (const Case& c : cases)
    {
        StageAccess result = StateToStageAccess(c.state, c.queue);
        // Both checks are non-fatal, so one run reports every wrong row; the state is printed in
        // hex to be matched against its flag bits.
        EXPECT_EQ(result.stages, c.stages) << std::hex << c.state << " queue " << static_cast<u32>(c.queue);
        EXPECT_EQ(result.access, c.access) << std::hex << c.state << " queue " << static_cast<u32>(c.queue);
    }
}

// Stages and accesses of combined states can be joined, but an image subresource has one layout at
// a time, so here a combination has to be settled by priority. The expectations fix that order and
// the cases where the format decides as well.
TEST(VkBarrierTables, LayoutPriorityAndAspects)
{
    // DepthRead wins over ShaderRead: the depth read-only layout allows both the depth test and
    // sampling, while the shader read-only layout would not serve as a general choice for a bound
    // depth attachment.
    EXPECT_EQ(StateToImageLayout(ResourceState::ShaderRead | ResourceState::DepthRead, TextureFormat::Depth32Float),
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    // The DepthRead bit settles the layout by itself, even with a colour format; the format
    // matters when ShaderRead stands alone.
    EXPECT_EQ(StateToImageLayout(ResourceState::ShaderRead | ResourceState::DepthRead, TextureFormat::RGBA8Unorm),
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    // With ShaderRead alone a depth format still gets the depth read-only layout, so a sampled
    // depth texture has one layout whether or not a pass also tests against it.
    EXPECT_EQ(StateToImageLayout(ResourceState::ShaderRead, TextureFormat::Depth16Unorm),
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    // Stencil8 has no depth aspect and is treated like a colour texture when sampled. The layout
    // written into bind groups has to follow the same rule, or the descriptor would name a layout
    // the image is not in.
    EXPECT_EQ(StateToImageLayout(ResourceState::ShaderRead, TextureFormat::Stencil8),
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Present outranks RenderTarget, since an image handed to the presentation engine has to be in
    // the present layout.
    EXPECT_EQ(StateToImageLayout(ResourceState::Present | ResourceState::RenderTarget, TextureFormat::BGRA8Unorm),
              VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    // GENERAL is the layout that permits storage access, and it also permits being a copy source,
    // so Storage has to win here.
    EXPECT_EQ(StateToImageLayout(ResourceState::Storage | ResourceState::CopySrc, TextureFormat::RGBA8Unorm),
              VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(StateToImageLayout(ResourceState::CopyDst, TextureFormat::RGBA8Unorm), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // Acceleration structures live in buffers, so their states name no image layout and the result
    // stays UNDEFINED.
    EXPECT_EQ(StateToImageLayout(ResourceState::AccelStructRead, TextureFormat::RGBA8Unorm), VK_IMAGE_LAYOUT_UNDEFINED);

    EXPECT_EQ(FormatAspect(TextureFormat::Depth24Plus), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT));
    // A barrier on a combined format has to name both aspects unless separate depth and stencil
    // layouts are enabled, so neither bit may be dropped here.
    EXPECT_EQ(FormatAspect(TextureFormat::Depth32FloatStencil8),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(FormatAspect(TextureFormat::Stencil8), VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(FormatAspect(TextureFormat::BC1RGBAUnorm), VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));

    // Rows of a copy in texels; compressed formats are tightly packed.
    EXPECT_EQ(CopyRowLength(1024, TextureFormat::RGBA8Unorm), 256u);
    // Vulkan counts the row length in texels: 1024 bytes at 4 bytes per RGBA8 texel are 256. A row
    // length of 0 tells it that rows are tightly packed, which is the answer for a block format
    // whatever pitch is passed.
    EXPECT_EQ(CopyRowLength(1024, TextureFormat::BC1RGBAUnorm), 0u);
    // A pitch of 0 stays 0 and so also means tightly packed rows.
    EXPECT_EQ(CopyRowLength(0, TextureFormat::RGBA8Unorm), 0u);
}

TEST(VkBarrierTables, UploadsAreVisibleToEveryShaderStage)
{
    // The argument says whether ray tracing stages belong in the mask. They have to stay out when
    // it is false, because naming a stage whose feature is not enabled is invalid in a barrier.
    VkPipelineStageFlags stages = UploadReaderStages(false);
    EXPECT_TRUE(stages & VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT);
    EXPECT_TRUE(stages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    EXPECT_FALSE(stages & VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR);
    EXPECT_TRUE(UploadReaderStages(true) & VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR);
}

// Shader registers of different kinds may share a number, while a Vulkan set has a single binding
// space. Adding a shift for each kind keeps them apart.
TEST(VkDescriptorTables, BindingShiftsAndTypes)
{
    // Slot 0 serves uniform buffers, 1 sampled textures and acceleration structures, 2 storage
    // buffers and textures, 3 samplers. Distances of 100 make the chosen slot readable in the
    // result: sampled texture 2 becomes 2 + 100 = 102.
    const u32 shifts[4] = {0, 100, 200, 300};
    auto entry = [](u32 binding, BindingType type, bool dynamic = false) {
        BindGroupLayoutEntry e;
        e.binding = binding;
        e.type = type;
        e.hasDynamicOffset = dynamic;
        return e;
    };
    EXPECT_EQ(ShiftedBinding(entry(0, BindingType::UniformBuffer), shifts), 0u);
    EXPECT_EQ(ShiftedBinding(entry(2, BindingType::SampledTexture), shifts), 102u);
    EXPECT_EQ(ShiftedBinding(entry(0, BindingType::StorageBuffer), shifts), 200u);
    EXPECT_EQ(ShiftedBinding(entry(1, BindingType::StorageTexture), shifts), 201u);
    EXPECT_EQ(ShiftedBinding(entry(0, BindingType::Sampler), shifts), 300u);
    // Acceleration structures share the texture shift, 3 + 100 = 103, as both use t registers in
    // HLSL.
    EXPECT_EQ(ShiftedBinding(entry(3, BindingType::AccelStruct), shifts), 103u);
    // A type value without a case leaves the binding as it is, 7.
    EXPECT_EQ(ShiftedBinding(entry(7, static_cast<BindingType>(13)), shifts), 7u);

    // The dynamic offset flag changes the descriptor type, which must match what the bind group is
    // later bound with: a dynamic descriptor takes an offset at bind time.
    EXPECT_EQ(ToVkDescriptorType(entry(0, BindingType::UniformBuffer, true)), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC);
    EXPECT_EQ(ToVkDescriptorType(entry(0, BindingType::ReadOnlyStorageBuffer)), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    // Bindless arrays ignore the dynamic flag, since Vulkan does not allow dynamic buffers in
    // bindings that are updated after being bound.
    EXPECT_EQ(ToVkDescriptorType(entry(0, BindingType::BindlessStorageBuffers, true)), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    // Comparison is a property of the sampler object, so both kinds of sampler share one
    // descriptor type.
    EXPECT_EQ(ToVkDescriptorType(entry(0, BindingType::ComparisonSampler)), VK_DESCRIPTOR_TYPE_SAMPLER);
    EXPECT_EQ(ToVkDescriptorType(entry(0, static_cast<BindingType>(20))), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);

    // Bit 0x800 has no stage in the table and is dropped instead of reaching the driver as an
    // unrelated Vulkan bit.
    EXPECT_EQ(ToVkShaderStages(ShaderStage::Vertex | ShaderStage::Fragment | 0x800),
              VkShaderStageFlags(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
    EXPECT_EQ(ToVkShaderStages(ShaderStage::Mesh | ShaderStage::RayGen),
              VkShaderStageFlags(VK_SHADER_STAGE_MESH_BIT_EXT | VK_SHADER_STAGE_RAYGEN_BIT_KHR));
}

TEST(VkDescriptorTables, PoolSizesAndTheLayoutWalk)
{
    // Twelve is the larger of the two lists; the plain call fills 11 elements and leaves the last
    // one unwritten.
    VkDescriptorPoolSize plain[12], bindless[12];
    // These two are fatal checks because the loops below read as many elements as the returned
    // counts promise.
    ASSERT_EQ(DescriptorPoolSizes(false, false, plain), 11u);
    ASSERT_EQ(DescriptorPoolSizes(true, true, bindless), 12u);
    const u32 plainCounts[11] = {256, 1024, 256, 512, 512, 256, 256, 1024, 256, 256, 256};
    // Entries 0, 1, 2, 4 and 7 hold 64 times the plain count, for example 256 * 64 = 16384 and
    // 1024 * 64 = 65536. The others keep their size, and a twelfth entry for acceleration
    // structures is added at the end.
    const u32 bindlessCounts[12] = {16384, 65536, 16384, 512, 32768, 256, 256, 65536, 256, 256, 256, 256};
    for (u32 i = 0; i < 11; ++i)
        EXPECT_EQ(plain[i].descriptorCount, plainCounts[i]) << i;
    for (u32 i = 0; i < 12; ++i)
        EXPECT_EQ(bindless[i].descriptorCount, bindlessCounts[i]) << i;
    EXPECT_EQ(plain[0].type, VK_DESCRIPTOR_TYPE_SAMPLER);
    EXPECT_EQ(bindless[11].type, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR);

    // Bindless arrays take no bind group entry: {Uniform, BindlessSampled, Sampler} consumes two.
    BindGroupLayoutEntry layout[3];
    layout[0].type = BindingType::UniformBuffer;
    layout[1].type = BindingType::BindlessSampledTextures;
    layout[2].type = BindingType::Sampler;
    std::vector<std::pair<usize, u64>> pairs;
    // The callback gets the position in the layout and the position in the bind group's entries;
    // the two drift apart after a bindless slot.
    auto take = [&](usize layoutIndex, u64 entryIndex) { pairs.emplace_back(layoutIndex, entryIndex); };
    // Layout slot 0 takes entry 0, slot 1 is skipped without using an entry up, and slot 2 takes
    // entry 1. The result counts the entries consumed, 2, and not the 5 offered.
    EXPECT_EQ(WalkBindGroupEntries(Span<const BindGroupLayoutEntry>(layout, 3), 5, take), 2u);
    EXPECT_EQ(pairs, (std::vector<std::pair<usize, u64>>{{0, 0}, {2, 1}}));
    pairs.clear();
    // With one entry offered the walk ends before the sampler, so an entry list shorter than the
    // layout is not read past its end.
    EXPECT_EQ(WalkBindGroupEntries(Span<const BindGroupLayoutEntry>(layout, 3), 1, take), 1u);
    EXPECT_EQ(pairs, (std::vector<std::pair<usize, u64>>{{0, 0}}));
}

TEST(VkPipelineTables, VertexFormatsAndFixedFunctionState)
{
    // These checks go through enumerator names, while the loops further down go through raw
    // values. Together they tie the name, its number and its place in the table.
    EXPECT_EQ(ToVkVertexFormat(VertexFormat::Float32x3), VK_FORMAT_R32G32B32_SFLOAT);
    EXPECT_EQ(ToVkVertexFormat(VertexFormat::Uint8x2), VK_FORMAT_R8G8_UINT);
    EXPECT_EQ(ToVkVertexFormat(VertexFormat::Snorm16x4), VK_FORMAT_R16G16B16A16_SNORM);
    EXPECT_EQ(ToVkVertexFormat(VertexFormat::Sint32x4), VK_FORMAT_R32G32B32A32_SINT);
    // The known formats are 0 to 29, so 30 is the first value past the table and must be caught by
    // the range check.
    EXPECT_EQ(ToVkVertexFormat(static_cast<VertexFormat>(30)), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(ToVkBlendFactor(BlendFactor::SrcAlphaSaturated), VK_BLEND_FACTOR_SRC_ALPHA_SATURATE);
    EXPECT_EQ(ToVkBlendFactor(BlendFactor::OneMinusConstant), VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR);
    EXPECT_EQ(ToVkBlendFactor(static_cast<BlendFactor>(40)), VK_BLEND_FACTOR_ZERO);
    // Every blend factor and vertex format in turn: a neighbour swapped in the table blends or
    // reads every vertex wrongly.
    const VkBlendFactor factors[] = {
        VK_BLEND_FACTOR_ZERO,          VK_BLEND_FACTOR_ONE,                 VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA,     VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR,     VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_CONSTANT_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR};
    // The index is the enumerator's numeric value, so inserting or reordering enumerators has to
    // be matched in this list and in the translation.
    for (u32 i = 0; i < 13; ++i)
        EXPECT_EQ(ToVkBlendFactor(static_cast<BlendFactor>(i)), factors[i]) << i;
    const VkFormat vertexFormats[] = {
        VK_FORMAT_R8G8_UINT,        VK_FORMAT_R8G8B8A8_UINT,        VK_FORMAT_R8G8_SINT,        VK_FORMAT_R8G8B8A8_SINT,
        VK_FORMAT_R8G8_UNORM,       VK_FORMAT_R8G8B8A8_UNORM,       VK_FORMAT_R8G8_SNORM,       VK_FORMAT_R8G8B8A8_SNORM,
        VK_FORMAT_R16G16_UINT,      VK_FORMAT_R16G16B16A16_UINT,    VK_FORMAT_R16G16_SINT,      VK_FORMAT_R16G16B16A16_SINT,
        VK_FORMAT_R16G16_UNORM,     VK_FORMAT_R16G16B16A16_UNORM,   VK_FORMAT_R16G16_SNORM,     VK_FORMAT_R16G16B16A16_SNORM,
        VK_FORMAT_R16G16_SFLOAT,    VK_FORMAT_R16G16B16A16_SFLOAT,  VK_FORMAT_R32_SFLOAT,       VK_FORMAT_R32G32_SFLOAT,
        VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT,  VK_FORMAT_R32_UINT,         VK_FORMAT_R32G32_UINT,
        VK_FORMAT_R32G32B32_UINT,   VK_FORMAT_R32G32B32A32_UINT,    VK_FORMAT_R32_SINT,         VK_FORMAT_R32G32_SINT,
        VK_FORMAT_R32G32B32_SINT,   VK_FORMAT_R32G32B32A32_SINT};
    for (u32 i = 0; i < 30; ++i)
        EXPECT_EQ(ToVkVertexFormat(static_cast<VertexFormat>(i)), vertexFormats[i]) << i;
    EXPECT_EQ(ToVkBlendOp(BlendOperation::Max), VK_BLEND_OP_MAX);
    EXPECT_EQ(ToVkStencilOp(StencilOperation::DecrementWrap), VK_STENCIL_OP_DECREMENT_AND_WRAP);
    // Unknown values fall back to a harmless choice: keep the stencil, draw a triangle list, use
    // one sample.
    EXPECT_EQ(ToVkStencilOp(static_cast<StencilOperation>(9)), VK_STENCIL_OP_KEEP);
    EXPECT_EQ(ToVkTopology(PrimitiveTopology::TriangleStrip), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    EXPECT_EQ(ToVkTopology(static_cast<PrimitiveTopology>(8)), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    EXPECT_EQ(ToVkSampleCount(4), VK_SAMPLE_COUNT_4_BIT);
    // Three is not a Vulkan sample count, and rounding it to a neighbouring one would no longer
    // match the attachments.
    EXPECT_EQ(ToVkSampleCount(3), VK_SAMPLE_COUNT_1_BIT);

    // Depth bias needs depth-stencil state and a non-zero constant or slope.
    DepthStencilState depth;
    // The lambda holds depth by reference, so each call sees the fields as they were last changed
    // below.
    auto bias = [&](bool hasDepth) {
        return ToRasterization(FillMode::Solid, CullMode::Back, FrontFace::Clockwise, true, hasDepth, depth);
    };
    // A default state has neither a constant nor a slope, so bias stays off even though
    // depth-stencil state is present.
    EXPECT_FALSE(bias(true).depthBiasEnable);
    depth.depthBiasSlopeScale = 1.5f;
    EXPECT_TRUE(bias(true).depthBiasEnable);
    EXPECT_EQ(bias(true).depthBiasConstantFactor, 0.0f);
    EXPECT_EQ(bias(true).depthBiasSlopeFactor, 1.5f);
    // The slope is still 1.5 here; without depth-stencil state it is ignored.
    EXPECT_FALSE(bias(false).depthBiasEnable);
    // Clearing the slope makes the next check depend on the constant alone. A negative constant
    // counts as non-zero, and the integer -3 arrives as the float -3.0.
    depth.depthBiasSlopeScale = 0;
    depth.depthBias = -3;
    EXPECT_TRUE(bias(true).depthBiasEnable);
    EXPECT_EQ(bias(true).depthBiasConstantFactor, -3.0f);
    // The fourth argument is depth clipping. Vulkan expresses its absence as depth clamping, so
    // passing false must turn depthClampEnable on.
    VkPipelineRasterizationStateCreateInfo raster =
        ToRasterization(FillMode::Wireframe, CullMode::Front, FrontFace::CounterClockwise, false, false, depth);
    EXPECT_EQ(raster.polygonMode, VK_POLYGON_MODE_LINE);
    EXPECT_EQ(raster.cullMode, VkCullModeFlags(VK_CULL_MODE_FRONT_BIT));
    EXPECT_EQ(raster.frontFace, VK_FRONT_FACE_COUNTER_CLOCKWISE);
    EXPECT_TRUE(raster.depthClampEnable);

    // Attachment formats: depth only for depth formats, stencil only for formats with stencil.
    struct Case
    {
        TextureFormat format;
        VkFormat depth, stencil;
    };
    // A combined format has to appear in both slots with the same value, and a slot whose aspect
    // the format lacks must stay UNDEFINED, since Vulkan rejects a format without the matching
    // aspect there.
    const Case cases[] = {
        {TextureFormat::Stencil8, VK_FORMAT_UNDEFINED, VK_FORMAT_S8_UINT},
        {TextureFormat::Depth32Float, VK_FORMAT_D32_SFLOAT, VK_FORMAT_UNDEFINED},
        {TextureFormat::Depth32FloatStencil8, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
    };
    ColorTargetState colour;
    colour.format = TextureFormat::RGBA8Unorm;
    for (const Case& c : cases)
    {
        RenderingFormats formats = ToRenderingFormats(Span<const ColorTargetState>(&colour, 1), true, c.format);
        EXPECT_EQ(formats.depth, c.depth);
        EXPECT_EQ(formats.stencil, c.stencil);
        EXPECT_EQ(formats.colorCount, 1u);
        EXPECT_EQ(formats.colors[0], VK_FORMAT_R8G8B8A8_UNORM);
    }
    // A depth format is passed but the flag before it is false, so the format must be ignored.
    RenderingFormats none = ToRenderingFormats({}, false, TextureFormat::Depth32Float);
    EXPECT_EQ(none.depth, VK_FORMAT_UNDEFINED);
    EXPECT_EQ(none.colorCount, 0u);
}

TEST(VkRayTracingGeometry, TrianglesAndBoxesOfABottomLevelBuild)
{
    // The buffers are mere markers that are not dereferenced. The address function multiplies
    // their value by 16, so 0x1000 gives 0x10000 and each expected address can be traced to its
    // buffer.
    Buffer* vertices = reinterpret_cast<Buffer*>(0x1000);
    Buffer* indices = reinterpret_cast<Buffer*>(0x2000);
    Buffer* boxes = reinterpret_cast<Buffer*>(0x3000);
    auto address = [](Buffer* buffer) { return reinterpret_cast<u64>(buffer) * 16; };

    BlasTriangles triangles[3];
    triangles[0].vertexBuffer = vertices;
    triangles[0].vertexOffset = 64;
    triangles[0].vertexCount = 9;
    triangles[0].vertexStride = 12;
    triangles[0].vertexFormat = VertexFormat::Float32x3;
    // Seven has a bit beyond the two geometry flags expected back, so 7 & 3 = 3 must reach Vulkan.
    triangles[0].flags = 7;
    triangles[1].vertexCount = 30; // no vertex buffer: left out
    triangles[2].vertexBuffer = vertices;
    triangles[2].vertexCount = 8;
    triangles[2].indexBuffer = indices;
    triangles[2].indexOffset = 4;
    triangles[2].indexCount = 12;
    triangles[2].indexFormat = IndexFormat::Uint16;
    // The second element gets no buffer and must be left out, like triangles[1] above.
    BlasAabbs aabbs[2];
    aabbs[0].buffer = boxes;
    aabbs[0].offset = 32;
    aabbs[0].count = 5;
    aabbs[0].stride = 24;
    aabbs[0].flags = 2;

    BlasGeometries built = BuildBlasGeometries(Span<const BlasTriangles>(triangles, 3),
                                               Span<const BlasAabbs>(aabbs, 2), address);
    // Two of the three triangle sets and one of the two box sets survive. Triangles come first, so
    // triangles[2] ends up at index 1 and the boxes at index 2; geometries and ranges stay
    // parallel, one range for each geometry.
    ASSERT_EQ(built.geometries.Size(), 3u);
    ASSERT_EQ(built.ranges.Size(), 3u);

    const VkAccelerationStructureGeometryTrianglesDataKHR& first = built.geometries[0].geometry.triangles;
    EXPECT_EQ(built.geometries[0].geometryType, VK_GEOMETRY_TYPE_TRIANGLES_KHR);
    EXPECT_EQ(built.geometries[0].flags, 3u);
    EXPECT_EQ(first.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
    EXPECT_EQ(first.vertexData.deviceAddress, 0x10000u + 64);
    // maxVertex is the highest vertex index and not a count: 9 vertices give 8.
    EXPECT_EQ(first.maxVertex, 8u);
    // Without an index buffer the type has to be NONE, which makes the build take vertices in
    // order; 9 vertices then make 9 / 3 = 3 triangles.
    EXPECT_EQ(first.indexType, VK_INDEX_TYPE_NONE_KHR);
    EXPECT_EQ(first.indexData.deviceAddress, 0u);
    EXPECT_EQ(first.transformData.deviceAddress, 0u);
    EXPECT_EQ(built.ranges[0].primitiveCount, 3u);

    const VkAccelerationStructureGeometryTrianglesDataKHR& indexed = built.geometries[1].geometry.triangles;
    EXPECT_EQ(indexed.indexType, VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(indexed.indexData.deviceAddress, 0x20000u + 4);
    // The index count decides once indices are present: 12 / 3 = 4 triangles, whatever the vertex
    // count of 8 would give.
    EXPECT_EQ(built.ranges[1].primitiveCount, 4u);

    EXPECT_EQ(built.geometries[2].geometryType, VK_GEOMETRY_TYPE_AABBS_KHR);
    EXPECT_EQ(built.geometries[2].geometry.aabbs.data.deviceAddress, 0x30000u + 32);
    EXPECT_EQ(built.geometries[2].geometry.aabbs.stride, 24u);
    EXPECT_EQ(built.geometries[2].flags, 2u);
    EXPECT_EQ(built.ranges[2].primitiveCount, 5u);
}

// Each shader table of a ray launch is one record: its size is its stride; a table without a
// buffer is all zero.
TEST(VkRayTracingGeometry, ShaderTableRegionsHoldOneRecord)
{
    // The marker 0x4000 becomes device address 0x40000, to which the table's offset of 64 is
    // added.
    Buffer* table = reinterpret_cast<Buffer*>(0x4000);
    auto address = [](Buffer* buffer) { return reinterpret_cast<u64>(buffer) * 16; };
    const VkStridedDeviceAddressRegionKHR region = ShaderTableRegion(table, 64, 32, address);
    EXPECT_EQ(region.deviceAddress, 0x40000u + 64);
    EXPECT_EQ(region.stride, 32u);
    EXPECT_EQ(region.size, 32u);
    // Offset and stride are given although there is no buffer. They have to be dropped, or the
    // region would start at address 64 with a stride of 32 instead of being empty.
    const VkStridedDeviceAddressRegionKHR none = ShaderTableRegion(nullptr, 64, 32, address);
    EXPECT_EQ(none.deviceAddress, 0u);
    EXPECT_EQ(none.stride, 0u);
    EXPECT_EQ(none.size, 0u);
}
