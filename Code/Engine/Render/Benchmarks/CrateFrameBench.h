#pragma once
// The scene frame the frame benchmarks share: 1,000 crates on a ground slab on the CPU Vulkan
// driver at 1280x720, the device, shader host and targets, the crate geometry and the timing helpers.
// Each benchmark program includes it once. The geometry and the scene set-up are the render tests'
// (SceneSetup.h), so that the benchmarks time the frames the tests check.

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
#include "RhiTesting/TestDevice.h"
#include "SceneSetup.h"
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

    // The crates' two materials, in a checkerboard.
    struct CrateMaterials
    {
        // A light rough wood.
        core::Ref<materials::Material> wood =
            materials::BuildPbrTemplate("wood", core::Color(0.6f, 0.45f, 0.3f, 1.0f), 0.0f, 0.7f, "forward");
        // A bluish metal.
        core::Ref<materials::Material> metal =
            materials::BuildPbrTemplate("metal", core::Color(0.5f, 0.55f, 0.6f, 1.0f), 0.8f, 0.3f, "forward");
    };

    // Fills the first kCrates of `crates` with the crates of `cube`, a 40 x 25 grid on the ground
    // 1.6 apart, and points the first kCrates of `list` at them.
    inline void PlaceCrates(const assets::StaticMesh& cube, const CrateMaterials& materials, std::vector<RenderItem>& crates,
                            std::vector<RenderItem*>& list)
    {
        for (u32 i = 0; i < kCrates; ++i)
        {
            RenderItem& item = crates[i];
            u32 column = i % 40, row = i / 40;
            item.mesh = &cube;
            item.material = (column + row) % 2 == 0 ? materials.wood.Get() : materials.metal.Get();
            item.entity = i + 1;
            item.transform = core::Float4x4::Identity();
            item.transform.m[12] = (static_cast<f32>(column) - 19.5f) * 1.6f;
            item.transform.m[13] = 0.5f;
            item.transform.m[14] = -static_cast<f32>(row) * 1.6f;
            list[i] = &item;
        }
    }

    // Sorts `list` as a view's draw list comes, by its keys: the items of one material follow each other.
    inline void SortByMaterial(std::vector<RenderItem*>& list)
    {
        std::stable_sort(list.begin(), list.end(),
                         [](const RenderItem* a, const RenderItem* b) { return a->material->Id() < b->material->Id(); });
    }

    // Sets one <pass>_gpu_ms counter per pass: the median of its GPU times over the frames `profiler`
    // still holds.
    inline void SetPassTimeCounters(benchmark::State& state, core::Profiler& profiler)
    {
        std::map<std::string, std::vector<double>> passTimes;
        for (u64 number = profiler.OldestFrameNumber(); number <= profiler.LatestFrameNumber(); ++number)
            if (const core::FrameRecord* record = profiler.Frame(number))
                for (const core::GpuScope& scope : record->gpuScopes)
                {
                    core::StringView name = profiler.ScopeName(scope.scopeId);
                    if (scope.end > scope.start)
                        passTimes[std::string(name.Data(), name.Size())].push_back(
                            core::TicksToMs(scope.end - scope.start, profiler.TicksPerSecond()));
                }
        for (const auto& entry : passTimes)
            state.counters[entry.first + "_gpu_ms"] = Median(entry.second);
    }

    // The device and its queue, the shader host with the engine's programs, and the frame's targets.
    struct Bench : rhitesting::TestDevice
    {
        // Its modules go before the device does.
        shaders::ShaderSystemHost host{core::DefaultAllocator()};
        rhi::Texture* output = nullptr;
        rhi::TextureView* outputView = nullptr;
        rhi::Texture* targets[kTargets] = {};
        rhi::TextureView* targetViews[kTargets] = {};
        rhi::Texture* depth = nullptr;
        rhi::TextureView* depthView = nullptr;

        bool Open(core::FileSystem* dataRoot)
        {
            if (!OpenVulkan(false))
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
            return rhitesting::MakeTarget(device, desc, texture, view);
        }
        // Records one barrier taking the whole of `texture` from `before` to `after`.
        void Barrier(rhi::CommandEncoder* encoder, rhi::Texture* texture, u32 before, u32 after)
        {
            rendertest::Transition(encoder, texture, before, after);
        }
        ~Bench()
        {
            if (device == nullptr)
                return;
            device->WaitIdle();
            rhitesting::DestroyTarget(device, output, outputView);
            rhitesting::DestroyTarget(device, depth, depthView);
            for (u32 i = 0; i < kTargets; ++i)
                rhitesting::DestroyTarget(device, targets[i], targetViews[i]);
        }
    };

} // namespace
