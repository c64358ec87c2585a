#pragma once
// A Vulkan device on the CPU driver with the Khronos layer on (the backend's own objects, not the
// validation wrappers) on the shared test rig, with helpers to make objects that expect success.

#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Vulkan/VulkanBackend.h"
#include "RhiTesting/TestDevice.h"
#include "VkTestSupport.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vktest
{
    // The SPIR-V of a test shader built beside the tests; empty when the shaders were not built.
    inline std::vector<u8> LoadShader(const char* name)
    {
#ifdef RHI_VULKAN_SHADER_DIR
        std::ifstream file(std::string(RHI_VULKAN_SHADER_DIR) + "/" + name + ".spv", std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
#else
        (void)name;
        return {};
#endif
    }

    // The device layer's messages, taken from before the device opens until after it is gone.
    struct GpuMessages
    {
        Messages messages;
    };

    struct Gpu : GpuMessages, rhitesting::TestDevice
    {
        // False (with the reason in `messages`) when the device cannot be made.
        bool Open()
        {
            rhi::GraphicsDeviceOptions options;
            options.validation = true;
            rhi::Backend* backend = nullptr;
            if (rhi::vulkan::CreateBackend(options, &backend, core::DefaultAllocator()) != rhi::ErrorCode::Ok)
                return false;
            return TestDevice::Open(backend);
        }

        rhi::CommandEncoder* Begin()
        {
            rhi::CommandEncoder* encoder = TestDevice::Begin();
            EXPECT_NE(encoder, nullptr);
            return encoder;
        }
        // Finishes, submits and waits for the encoder's commands, then gives the pool back its buffers.
        void Run(rhi::CommandEncoder*& encoder) { EXPECT_TRUE(TestDevice::Run(encoder)); }

        rhi::Buffer* MakeBuffer(u64 size, u32 usage, rhi::MemoryUsage memory)
        {
            rhi::BufferDesc desc;
            desc.size = size;
            desc.usage = usage;
            desc.memory = memory;
            rhi::Buffer* buffer = nullptr;
            EXPECT_EQ(device->CreateBuffer(desc, &buffer), rhi::ErrorCode::Ok);
            return buffer;
        }
        rhi::Texture* MakeTexture(rhi::TextureFormat format, u32 width, u32 height, u32 mips,
                                  u32 samples, u32 usage)
        {
            rhi::TextureDesc desc;
            desc.dimension = rhi::TextureDimension::Dim2D;
            desc.format = format;
            desc.width = width;
            desc.height = height;
            desc.depth = 1;
            desc.arrayLayers = 1;
            desc.mipLevels = mips;
            desc.sampleCount = samples;
            desc.usage = usage;
            rhi::Texture* texture = nullptr;
            EXPECT_EQ(device->CreateTexture(desc, &texture), rhi::ErrorCode::Ok);
            return texture;
        }
        rhi::TextureView* MakeView(rhi::Texture* texture)
        {
            rhi::TextureViewDesc desc;
            desc.dimension = rhi::TextureViewDimension::View2D;
            rhi::TextureView* view = nullptr;
            EXPECT_EQ(device->CreateTextureView(texture, desc, &view), rhi::ErrorCode::Ok);
            return view;
        }
        rhi::ShaderModule* MakeShader(const char* name, const char* entry)
        {
            std::vector<u8> code = LoadShader(name);
            rhi::ShaderModuleDesc desc;
            desc.code = rhi::Span<const u8>(code.data(), code.size());
            desc.entryPoint = entry;
            rhi::ShaderModule* module = nullptr;
            EXPECT_EQ(device->CreateShaderModule(desc, &module), rhi::ErrorCode::Ok);
            return module;
        }
    };

#define VKTEST_OPEN_GPU(gpu)                                                                                           \
    VKTEST_REQUIRE_LAVAPIPE();                                                                                         \
    vktest::Gpu gpu;                                                                                                   \
    ASSERT_TRUE(gpu.Open()) << gpu.messages.All()

#define VKTEST_REQUIRE_SHADERS()                                                                                       \
    if (vktest::LoadShader("FillCS").empty())                                                                          \
    GTEST_SKIP() << "the test shaders were not built (glslang-tools and spirv-tools are needed)"
} // namespace vktest
