// The material GPU cache and the mesh pipeline cache on the CPU Vulkan driver with the Khronos
// validation layer on.
#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialBuilder.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialInstance.h"
#include "Materials/MeshPipelineCache.h"
#include "Shaders/DxcCompiler.h"
#include "Shaders/ShaderSystem.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
    // Reads the whole file unchanged, in binary mode. A file that can't be opened gives an empty
    // string and no error, so the caller has to check for that.
    std::string Fixture(const char* name)
    {
        std::ifstream file(std::string(MATERIALS_FIXTURE_DIR) + "/" + name, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    TEST(MaterialsVulkan, GpuCacheInitUploadsItsDefaults)
    {
        vktest::Gpu gpu;
        if (!gpu.Open())
            GTEST_SKIP() << "no Vulkan device: " << gpu.messages.All();
        {
            // The inner scope destroys the cache while the device still exists and before the
            // messages are counted, so validation errors raised by its destruction are counted
            // too.
            materials::MaterialGpuCache cache;
            ASSERT_EQ(cache.Init(gpu.device), 0);
            EXPECT_NE(cache.WhiteView(), nullptr);
            EXPECT_NE(cache.FlatNormalView(), nullptr);
            EXPECT_NE(cache.BlackView(), nullptr);
            EXPECT_NE(cache.DefaultSampler(), nullptr);
            // Vulkan forbids destroying a resource that submitted work still uses, so the device
            // must be idle before the cache leaves the scope.
            gpu.device->WaitIdle();
        }
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }

    TEST(MaterialsVulkan, ForwardPipelineWithTheMaterialLayout)
    {
        vktest::Gpu gpu;
        if (!gpu.Open())
            GTEST_SKIP() << "no Vulkan device: " << gpu.messages.All();
        shaders::DxcCompiler* compiler = nullptr;
        ASSERT_EQ(shaders::DxcCompiler::Create("", compiler, core::DefaultAllocator()), core::ErrorCode::Ok);
        std::string source = Fixture("Forward.hlsl");
        ASSERT_FALSE(source.empty());
        // Declared outside the scope below because they are destroyed after it, once the caches
        // and the shader system that worked with them are gone.
        rhi::BindGroupLayout* empty[2] = {nullptr, nullptr};
        rhi::PipelineLayout* pipelineLayout = nullptr;
        {
            shaders::ShaderSystem system(compiler, gpu.device);
            core::StringView text(source.data(), source.size());
            // One source text serves both stages, told apart by the stage number and entry point.
            // The name must match the one given to SetShader, as the pipeline is looked up through
            // the material's key.
            system.RegisterSource("fixture.forward", 0, text, "VSMain", std::nullopt);
            system.RegisterSource("fixture.forward", 1, text, "PSMain", std::nullopt);

            materials::MaterialGpuCache gpuCache;
            ASSERT_EQ(gpuCache.Init(gpu.device), 0);
            core::Ref<materials::Material> material = materials::MaterialBuilder("Fixture")
                                                          .SetShader("fixture.forward")
                                                          .SetVertexLayout(4)
                                                          .AddColor("BaseColor", core::Color(1, 0.5f, 0.25f, 1))
                                                          .AddFloat("Metallic", 0.0f)
                                                          .AddFloat("Roughness", 0.5f)
                                                          .AddTexture("AlbedoMap", nullptr)
                                                          .AddSampler("MainSampler", nullptr)
                                                          .Finish();
            // The layout comes from the cache, so the test doesn't destroy it itself, unlike the
            // two empty layouts it creates.
            rhi::BindGroupLayout* materialLayout = gpuCache.Resolve(*material);
            ASSERT_NE(materialLayout, nullptr);

            // Sets 0 and 1 belong to the frame and the object; the material binds at set 2.
            rhi::BindGroupLayoutDesc none;
            // The loop variable is a reference to the pointer, so each created layout lands in the
            // array and can be destroyed from there later.
            for (rhi::BindGroupLayout*& layout : empty)
                ASSERT_EQ(gpu.device->CreateBindGroupLayout(none, &layout), core::ErrorCode::Ok);
            // The position in this array is the set number, so the material layout must stay at
            // index 2.
            rhi::BindGroupLayout* sets[3] = {empty[0], empty[1], materialLayout};
            rhi::PipelineLayoutDesc layoutDesc;
            layoutDesc.bindGroupLayouts = core::Span<rhi::BindGroupLayout* const>(sets, 3);
            ASSERT_EQ(gpu.device->CreatePipelineLayout(layoutDesc, &pipelineLayout), core::ErrorCode::Ok);

            materials::MeshPipelineCache pipelines(&system, gpu.device, 2);
            materials::PipelineKey key = material->Key();
            // Changes the local copy of the key only; the material's own key keeps its format.
            key.colorFormats[0] = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
            rhi::RenderPipeline* pipeline = pipelines.GetPipeline(key, pipelineLayout, 0);
            ASSERT_NE(pipeline, nullptr) << gpu.messages.All();
            // The same key and layout must return the pipeline already made: the pointer is
            // unchanged and the creation count stays at 1.
            EXPECT_EQ(pipelines.GetPipeline(key, pipelineLayout, 0), pipeline);
            EXPECT_EQ(pipelines.CreationCount(), 1u);

            // The instance's bind group on the material layout, defaults in every slot.
            materials::MaterialInstance instance(material.Get());
            EXPECT_NE(gpuCache.Prepare(instance, nullptr), nullptr);
            // Changes a parameter after the first Prepare, so the second call has to cope with an
            // instance that was already prepared and then edited.
            instance.SetFloat("Roughness", 0.75f);
            EXPECT_NE(gpuCache.Prepare(instance, nullptr), nullptr);
            // Teardown runs in a fixed order: wait for the device, release the pipelines, then the
            // material cache with its layout. The pipeline layout and the empty set layouts follow
            // outside the scope.
            gpu.device->WaitIdle();
            pipelines.Reset();
            gpuCache.DestroyAll();
        }
        gpu.device->DestroyPipelineLayout(&pipelineLayout);
        for (rhi::BindGroupLayout*& layout : empty)
            gpu.device->DestroyBindGroupLayout(&layout);
        // The shader system was given this pointer, so the compiler may only go after the scope
        // that holds the system has ended.
        shaders::DxcCompiler::Destroy(compiler);
        // Counted last so that errors from the whole teardown are included.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
