// Textures made by the creation functions on the CPU Vulkan driver with the Khronos validation layer
// on, read back texel by texel. Sampled textures are only copy destinations, so their texels come back
// through the sampling path: a compute shader fetches one mip of one layer into a storage buffer.

#include "Assets/Texture.h"
#include "Core/Log.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace rhi;

namespace
{
    // The byte of channel `channel` of texel (x, y) of `level` and `layer`: differs between
    // neighbouring texels, levels, layers and channels, so a wrong row pitch, level or face shows.
    u8 TexelByte(u32 level, u32 layer, u32 x, u32 y, u32 channel)
    {
        return static_cast<u8>(level * 71 + layer * 37 + y * 16 + x * 3 + channel * 50 + 1);
    }

    // Tightly packed RGBA8 texels of the given levels and layers, in the sidecar's order.
    std::vector<u8> Texels(u32 width, u32 height, u32 levels, u32 layers)
    {
        std::vector<u8> bytes;
        for (u32 level = 0; level < levels; ++level)
            for (u32 layer = 0; layer < layers; ++layer)
            {
                u32 w = std::max(width >> level, 1u), h = std::max(height >> level, 1u);
                for (u32 y = 0; y < h; ++y)
                    for (u32 x = 0; x < w; ++x)
                        for (u32 c = 0; c < 4; ++c)
                            bytes.push_back(TexelByte(level, layer, x, y, c));
            }
        return bytes;
    }

    // The compute pipeline that fetches every texel of a 2D view into a storage buffer.
    struct TexelFetcher
    {
        vktest::Gpu& gpu;
        BindGroupLayout* groupLayout = nullptr;
        PipelineLayout* layout = nullptr;
        ShaderModule* module = nullptr;
        ComputePipeline* pipeline = nullptr;

        explicit TexelFetcher(vktest::Gpu& owner) : gpu(owner)
        {
            Device* device = gpu.device;
            BindGroupLayoutEntry entries[2] = {
                BindGroupLayoutEntry::SampledTexture(0, ShaderStage::Compute, TextureViewDimension::View2D),
                BindGroupLayoutEntry::StorageBuffer(0, ShaderStage::Compute, false, 4)};
            entries[0].count = entries[1].count = 1;
            BindGroupLayoutDesc groupDesc;
            groupDesc.entries = Span<const BindGroupLayoutEntry>(entries, 2);
            EXPECT_EQ(device->CreateBindGroupLayout(groupDesc, &groupLayout), ErrorCode::Ok);
            PipelineLayoutDesc layoutDesc;
            layoutDesc.bindGroupLayouts = Span<BindGroupLayout* const>(&groupLayout, 1);
            EXPECT_EQ(device->CreatePipelineLayout(layoutDesc, &layout), ErrorCode::Ok);
            module = gpu.MakeShader("FetchTexelsCS", "CSMain");
            ComputePipelineDesc desc;
            desc.layout = layout;
            desc.compute.module = module;
            EXPECT_EQ(device->CreateComputePipeline(desc, &pipeline), ErrorCode::Ok);
        }
        ~TexelFetcher()
        {
            Device* device = gpu.device;
            device->DestroyComputePipeline(&pipeline);
            device->DestroyShaderModule(&module);
            device->DestroyPipelineLayout(&layout);
            device->DestroyBindGroupLayout(&groupLayout);
        }

        // The RGBA8 texels of mip `mip`, layer `layer` (`width` x `height` at that mip) of a texture
        // that is in the shader-read state there, row after row.
        std::vector<u8> Read(rhi::Texture* texture, u32 mip, u32 layer, u32 width, u32 height)
        {
            Device* device = gpu.device;
            TextureViewDesc viewDesc;
            viewDesc.format = TextureFormat::RGBA8Unorm;
            viewDesc.dimension = TextureViewDimension::View2D;
            viewDesc.baseMipLevel = mip;
            viewDesc.mipLevelCount = 1;
            viewDesc.baseArrayLayer = layer;
            viewDesc.arrayLayerCount = 1;
            TextureView* view = nullptr;
            EXPECT_EQ(device->CreateTextureView(texture, viewDesc, &view), ErrorCode::Ok);
            u64 size = u64(width) * height * 4;
            Buffer* texels = gpu.MakeBuffer(size, BufferUsage::Storage | BufferUsage::CopySrc, MemoryUsage::GpuOnly);
            BindGroupEntry bound[2] = {BindGroupEntry::FromTextureView(view), BindGroupEntry::FromBuffer(texels, 0, 0)};
            BindGroupDesc bind;
            bind.layout = groupLayout;
            bind.entries = bound;
            bind.entryCount = 2;
            BindGroup* group = nullptr;
            EXPECT_EQ(device->CreateBindGroup(bind, &group), ErrorCode::Ok);

            CommandEncoder* encoder = gpu.Begin();
            ComputePassEncoder* pass = encoder->beginComputePass(ComputePassDesc{});
            pass->setPipeline(pipeline);
            pass->setBindGroup(0, group, {});
            pass->dispatch((width + 7) / 8, (height + 7) / 8, 1);
            pass->End();
            encoder->bufferBarrier(texels, ResourceState::Storage, ResourceState::CopySrc);
            gpu.Run(encoder);
            std::vector<u8> bytes = gpu.ReadBuffer(texels, size);

            device->DestroyBindGroup(&group);
            device->DestroyBuffer(&texels);
            device->DestroyTextureView(&view);
            return bytes;
        }
    };

    // The first texel that differs, as "mip m layer l (x, y)", or empty when all match.
    std::string FirstDifference(const std::vector<u8>& read, const std::vector<u8>& expected, u32 width, u32 mip,
                                u32 layer)
    {
        if (read.size() != expected.size())
            return "size " + std::to_string(read.size()) + " instead of " + std::to_string(expected.size());
        for (size_t i = 0; i < read.size(); ++i)
            if (read[i] != expected[i])
                return "mip " + std::to_string(mip) + " layer " + std::to_string(layer) + " texel (" +
                       std::to_string(i / 4 % width) + ", " + std::to_string(i / 4 / width) + ") channel " +
                       std::to_string(i % 4) + ": " + std::to_string(read[i]) + " instead of " +
                       std::to_string(expected[i]);
        return {};
    }

    // Makes a texture of `resource` with patterned texels for `levels` mips of `layers` layers and
    // reads every one of them back.
    void ExpectUploadedTexelsReadBack(vktest::Gpu& gpu, const assets::TextureResource& resource, u32 levels,
                                      u32 layers)
    {
        assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
        std::vector<u8> bytes = Texels(resource.width, resource.height, levels, layers);
        core::Ref<assets::Texture> texture =
            assets::CreateTextureFromResource(factory, resource, core::Span<const u8>(bytes.data(), bytes.size()));
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->IsCube(), resource.shape == 3 ? 1u : 0u);
        TexelFetcher fetcher(gpu);
        const u8* next = bytes.data();
        for (u32 mip = 0; mip < levels; ++mip)
            for (u32 layer = 0; layer < layers; ++layer)
            {
                u32 w = std::max(resource.width >> mip, 1u), h = std::max(resource.height >> mip, 1u);
                std::vector<u8> expected(next, next + usize(w) * h * 4);
                next += expected.size();
                std::vector<u8> read = fetcher.Read(texture->GpuTexture(), mip, layer, w, h);
                EXPECT_EQ(FirstDifference(read, expected, w, mip, layer), "");
            }
        gpu.device->WaitIdle();
    }

    // No error from the Khronos layer, through the message channel or on standard error.
    void ExpectNoVulkanError(const vktest::Gpu& gpu, vktest::CapturedFd& err)
    {
        std::string stderrText = err.Text();
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
        EXPECT_EQ(stderrText.find("[Vulkan ERROR]"), std::string::npos) << stderrText;
    }

#define ASSETS_REQUIRE_FETCH_SHADER()                                                                                  \
    if (vktest::LoadShader("FetchTexelsCS").empty())                                                                   \
    GTEST_SKIP() << "the texel fetch shader was not built (glslang-tools and spirv-tools are needed)"

    TEST(TextureVulkan, MipLevelsAndCubeFacesReadBackEveryTexel)
    {
        VKTEST_OPEN_GPU(gpu);
        ASSETS_REQUIRE_FETCH_SHADER();
        vktest::CapturedFd err(STDERR_FILENO);
        struct Case
        {
            const char* name;
            u32 width, height, mipLevels;
            u8 shape;
            u32 levels, layers; // what the data covers
        };
        // A size that is no power of two, so that a wrong row pitch or level size shows.
        const Case cases[] = {{"three mips", 12, 5, 3, 0, 3, 1}, {"cube map", 6, 6, 1, 3, 1, 6}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            assets::TextureResource resource;
            resource.width = c.width;
            resource.height = c.height;
            resource.mipLevels = c.mipLevels;
            resource.shape = c.shape;
            ExpectUploadedTexelsReadBack(gpu, resource, c.levels, c.layers);
        }
        ExpectNoVulkanError(gpu, err);
    }

    // Counts the Assets warnings while it lives.
    class WarningCount final : public core::LogSink
    {
    public:
        WarningCount() { core::Logger::Get().AddSink(this); }
        ~WarningCount() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView) override
        {
            count += level == core::LogLevel::Warning && category == core::StringView("Assets") ? 1 : 0;
        }
        int count = 0;
    };

    TEST(TextureVulkan, DocumentsBeyondTheDriverLimitsGiveAWarningAndNoTexture)
    {
        VKTEST_OPEN_GPU(gpu);
        vktest::CapturedFd err(STDERR_FILENO);
        // Each of these crashed or corrupted the driver when it reached it.
        struct Case
        {
            const char* name;
            u32 width, height, layers, mips, format;
        };
        const Case cases[] = {{"0 x 0", 0, 0, 1, 1, 18},
                              {"65536 x 65536", 65536, 65536, 1, 1, 18},
                              {"16 x 16 x 100,000,000 layers", 16, 16, 100000000, 1, 18},
                              {"no mips", 16, 16, 1, 0, 18},
                              {"a format past the table", 16, 16, 1, 1, 99}};
        assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            assets::TextureResource resource;
            resource.width = c.width;
            resource.height = c.height;
            resource.depthOrArrayLayers = c.layers;
            resource.mipLevels = c.mips;
            resource.format = c.format;
            WarningCount warnings;
            EXPECT_FALSE(assets::CreateTextureFromResource(factory, resource, {}));
            EXPECT_EQ(warnings.count, 1);
        }
        EXPECT_EQ(gpu.device->GetStatistics().textureCount, 0u);
        ExpectNoVulkanError(gpu, err);
    }

    TEST(TextureVulkan, NewRenderTextureReadsBackZeros)
    {
        VKTEST_OPEN_GPU(gpu);
        vktest::CapturedFd err(STDERR_FILENO);
        {
            assets::TextureFactory factory(core::DefaultAllocator(), gpu.device);
            core::Ref<assets::Texture> texture = assets::CreateRenderTexture(factory, assets::RenderTextureResource());
            ASSERT_TRUE(texture);
            ASSERT_EQ(texture->Width(), 256u);
            // A render texture is also a copy source: its texels are copied out as they are.
            CommandEncoder* encoder = gpu.Begin();
            encoder->textureBarrier(texture->GpuTexture(), ResourceState::ShaderRead, ResourceState::CopySrc);
            gpu.Run(encoder);
            std::vector<u8> texels = gpu.ReadTexture(texture->GpuTexture(), 0, 256, 256);
            EXPECT_EQ(FirstDifference(texels, std::vector<u8>(256 * 256 * 4, 0), 256, 0, 0), "");
            gpu.device->WaitIdle();
        }
        ExpectNoVulkanError(gpu, err);
    }
} // namespace
