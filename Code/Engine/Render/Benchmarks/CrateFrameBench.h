#pragma once
// The scene frame the frame benchmarks share: 1,000 crates on a ground slab on the CPU Vulkan
// driver at 1280x720, the device, shader host and targets, the crate geometry and the timing helpers.
// Each benchmark program includes it once.

#include "Assets/StaticMesh.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Math/Color.h"
#include "Core/Profiler/Profiler.h"
#include "Materials/Material.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialTemplates.h"
#include "Materials/MeshPipelineCache.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/ToneMappingPass.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystemHost.h"
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    using namespace render;

    constexpr u32 kWidth = 1280;
    constexpr u32 kHeight = 720;
    constexpr u32 kCrates = 1000;
    constexpr u32 kTargets = 5;
    const rhi::TextureFormat kTargetFormats[kTargets] = {rhi::TextureFormat::RGBA16Float, rhi::TextureFormat::RG16Float,
                                                         rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG8Unorm,
                                                         rhi::TextureFormat::RGBA8Unorm};

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    void AddQuad(assets::StaticMesh& mesh, core::Float3 normal, core::Float3 u, core::Float3 v)
    {
        u32 base = mesh.VertexCount();
        const f32 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners)
        {
            assets::MeshVertex vertex;
            vertex.position = core::Float3(0.5f * (normal.x + u.x * c[0] + v.x * c[1]), 0.5f * (normal.y + u.y * c[0] + v.y * c[1]),
                                           0.5f * (normal.z + u.z * c[0] + v.z * c[1]));
            vertex.normal = normal;
            vertex.uv = core::Float2((c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f);
            mesh.m_vertices.PushBack(vertex);
        }
        const u32 order[6] = {0, 1, 2, 0, 2, 3};
        u32 at = mesh.m_indices.Count();
        mesh.m_indices.Resize(at + 6);
        for (u32 i = 0; i < 6; ++i)
            mesh.m_indices.Set(at + i, base + order[i]);
    }

    // The device and its queue, the shader host with the engine's programs, and the frame's targets.
    struct Bench
    {
        core::UniquePtr<rhi::GraphicsDevice> graphics;
        shaders::ShaderSystemHost host{core::DefaultAllocator()};
        rhi::Device* device = nullptr;
        rhi::Queue* queue = nullptr;
        rhi::CommandPool* pool = nullptr;
        rhi::Fence* fence = nullptr;
        u64 fenceValue = 0;
        rhi::Texture* output = nullptr;
        rhi::TextureView* outputView = nullptr;
        rhi::Texture* targets[kTargets] = {};
        rhi::TextureView* targetViews[kTargets] = {};
        rhi::Texture* depth = nullptr;
        rhi::TextureView* depthView = nullptr;

        bool Open(core::FileSystem* dataRoot)
        {
            rhi::GraphicsDeviceOptions options;
            options.validation = false;
            rhi::Backend* backend = nullptr;
            if (!rhi::CreateBackendOfKind(rhi::BackendKind::Vulkan, options, &backend) || backend == nullptr)
                return false;
            auto result = rhi::GraphicsDevice::FromBackend(backend, 2, rhi::DeviceLimits{});
            if (!result)
                return false;
            graphics = std::move(result.Value());
            device = graphics->device();
            queue = graphics->queue();
            if (device->createCommandPool(rhi::QueueType::Graphics, &pool) != rhi::ErrorCode::Ok ||
                device->createFence(0, &fence) != rhi::ErrorCode::Ok)
                return false;
            if (!host.Init(device, dataRoot, shaders::ShaderHostMode::Development))
                return false;
            if (!MakeTarget(rhi::TextureFormat::RGBA8Unorm, rhi::TextureUsage::RenderTarget, output, outputView))
                return false;
            for (u32 i = 0; i < kTargets; ++i)
                if (!MakeTarget(kTargetFormats[i], rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled, targets[i],
                                targetViews[i]))
                    return false;
            return MakeTarget(rhi::TextureFormat::Depth32Float, rhi::TextureUsage::DepthStencil, depth, depthView);
        }
        bool MakeTarget(rhi::TextureFormat format, u32 usage, rhi::Texture*& texture, rhi::TextureView*& view)
        {
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(format, kWidth, kHeight, 1, "bench.target");
            desc.usage = usage;
            if (device->CreateTexture(desc, &texture) != rhi::ErrorCode::Ok)
                return false;
            rhi::TextureViewDesc viewDesc;
            viewDesc.dimension = rhi::TextureViewDimension::View2D;
            return device->CreateTextureView(texture, viewDesc, &view) == rhi::ErrorCode::Ok;
        }
        rhi::CommandEncoder* Begin()
        {
            rhi::CommandEncoder* encoder = nullptr;
            pool->createCommandEncoder(&encoder);
            return encoder;
        }
        // Submits the frame and waits for it.
        void Run(rhi::CommandEncoder*& encoder)
        {
            rhi::CommandBuffer* buffer = encoder->finish();
            queue->submit(rhi::Span<rhi::CommandBuffer* const>(&buffer, 1), fence, ++fenceValue);
            fence->wait(fenceValue, ~u64(0));
            pool->destroyCommandEncoder(&encoder);
            pool->Reset();
        }
        void Barrier(rhi::CommandEncoder* encoder, rhi::Texture* texture, u32 before, u32 after)
        {
            rhi::TextureBarrier barrier;
            barrier.texture = texture;
            barrier.before = before;
            barrier.after = after;
            rhi::BarrierDesc desc;
            desc.textures = core::Span<const rhi::TextureBarrier>(&barrier, 1);
            encoder->barrier(desc);
        }
        ~Bench()
        {
            if (device == nullptr)
                return;
            device->WaitIdle();
            auto destroy = [this](rhi::Texture*& texture, rhi::TextureView*& view) {
                if (view != nullptr)
                    device->DestroyTextureView(&view);
                if (texture != nullptr)
                    device->DestroyTexture(&texture);
            };
            destroy(output, outputView);
            destroy(depth, depthView);
            for (u32 i = 0; i < kTargets; ++i)
                destroy(targets[i], targetViews[i]);
            if (pool != nullptr)
                device->destroyCommandPool(&pool);
            if (fence != nullptr)
                device->destroyFence(&fence);
        }
    };

} // namespace
