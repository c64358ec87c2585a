// Bundle recording on the CPU Vulkan driver (lavapipe, validation off), ours and a reference
// alternating within one benchmark (the machine's speed drifts, so passes that alternate share its
// spells); counters give each side's median pass and the ratio (the reference's time over ours):
// - BundleRecordPaired: 10,000 draw packets (one pipeline; each with its own vertex buffer of
//   sixteen and its own offset, a shared index buffer) recorded by BundleRecorder into one bundle
//   per thread on the process-wide job system, against the same packets replayed on one thread
//   into one render pass. Resetting the command pools is the frame's start and is not timed.
//   The machine's ceiling for a pass of this shape (one job per slice) alternates with both sides
//   (ParallelCeiling.h: `ceiling`, and `of_ceiling`, our ratio over it).
// - BundleSliceCpu: what recording costs the driver when threads record at once: the processor
//   time one thread spends on a slice of 625 packets (a sixteenth of the above) when the sixteen
//   slices are recorded one after another on one thread and when sixteen threads record them at
//   the same time, each into its own command pool, on sixteen threads that live as long as the
//   benchmark (`inflation`: concurrent over serial). Processor
//   time leaves out the waits for a processor that a busy machine adds, so a ratio near 1 says
//   the driver's recording itself (its allocations, its locks) does not stand in the way.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Threading/JobSystem.h"
#include "ParallelCeiling.h"
#include "Render/Compose/BundleRecorder.h"
#include "Rhi/GraphicsDevice.h"
#include "Rhi/Interfaces.h"
#include "RhiTesting/TestDevice.h"
#include "Shaders/ShaderSystem.h"
#include "Shaders/ShaderSystemHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr u32 kPackets = 10000;
    constexpr u32 kBuffers = 16;
    constexpr u32 kSize = 256;

    const char* kVs = R"(
struct In { [[vk::location(0)]] float3 position : POSITION; };
float4 main(In input) : SV_Position { return float4(input.position, 1.0); }
)";
    const char* kPs = R"(
float4 main() : SV_Target { return float4(1.0, 0.5, 0.25, 1.0); }
)";

    template <class F>
    double TimePass(F&& pass)
    {
        Clock::time_point start = Clock::now();
        pass();
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }

    double ThreadCpuNs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    }

    double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    // The device, a pipeline, the buffers and a target, all released at the end.
    struct Bench : rhitesting::TestDevice
    {
        // Its modules go before the device does.
        shaders::ShaderSystemHost host{core::DefaultAllocator()};
        rhi::PipelineLayout* layout = nullptr;
        rhi::RenderPipeline* pipeline = nullptr;
        rhi::Buffer* vertices[kBuffers] = {};
        rhi::Buffer* indices = nullptr;
        rhi::Texture* target = nullptr;
        rhi::TextureView* view = nullptr;

        bool Open(core::FileSystem* dataRoot)
        {
            if (!OpenVulkan(false, false))
                return false;
            if (!host.Init(device, dataRoot, shaders::ShaderHostMode::Development))
                return false;
            host.System()->RegisterSource("bench_bundle", 0, kVs, "main", std::nullopt);
            host.System()->RegisterSource("bench_bundle", 1, kPs, "main", std::nullopt);
            rhi::PipelineLayoutDesc layoutDesc;
            if (device->CreatePipelineLayout(layoutDesc, &layout) != rhi::ErrorCode::Ok)
                return false;
            const rhi::VertexAttribute attribute{rhi::VertexFormat::Float32x3, 0, 0};
            rhi::VertexBufferLayout vertexLayout{12, rhi::VertexStepMode::Vertex, rhi::Span<const rhi::VertexAttribute>(&attribute, 1)};
            rhi::ColorTargetState color;
            color.format = rhi::TextureFormat::RGBA8Unorm;
            color.writeMask = 0xF;
            rhi::RenderPipelineDesc desc;
            desc.layout = layout;
            desc.vertex = rhi::ShaderStageDesc{host.GetShaderModule("bench_bundle", 0, 0), "main", rhi::ShaderStage::Vertex};
            desc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(&vertexLayout, 1);
            desc.hasFragment = true;
            desc.fragment = rhi::ShaderStageDesc{host.GetShaderModule("bench_bundle", 1, 0), "main", rhi::ShaderStage::Fragment};
            desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(&color, 1);
            desc.topology = rhi::PrimitiveTopology::TriangleList;
            desc.sampleCount = 1;
            desc.sampleMask = 0xFFFFFFFFu;
            desc.label = "bench.bundle";
            if (desc.vertex.module == nullptr || desc.fragment.module == nullptr ||
                device->CreateRenderPipeline(desc, &pipeline) != rhi::ErrorCode::Ok)
                return false;
            for (rhi::Buffer*& buffer : vertices)
                buffer = MakeBuffer(64 * 1024, rhi::BufferUsage::Vertex);
            indices = MakeBuffer(64, rhi::BufferUsage::Index);
            rhi::TextureDesc targetDesc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, kSize, kSize, 1, "bench.target");
            return rhitesting::MakeTarget(device, targetDesc, target, view);
        }
        rhi::Buffer* MakeBuffer(u64 size, u32 usage)
        {
            rhi::BufferDesc desc;
            desc.size = size;
            desc.usage = usage;
            desc.memory = rhi::MemoryUsage::CpuToGpu;
            rhi::Buffer* buffer = nullptr;
            if (device->CreateBuffer(desc, &buffer) != rhi::ErrorCode::Ok)
                return nullptr;
            std::memset(buffer->Map(), 0, static_cast<usize>(size));
            buffer->Unmap();
            return buffer;
        }
        ~Bench()
        {
            if (device == nullptr)
                return;
            device->WaitIdle();
            rhitesting::DestroyTarget(device, target, view);
            for (rhi::Buffer*& buffer : vertices)
                if (buffer != nullptr)
                    device->DestroyBuffer(&buffer);
            if (indices != nullptr)
                device->DestroyBuffer(&indices);
            if (pipeline != nullptr)
                device->DestroyRenderPipeline(&pipeline);
            if (layout != nullptr)
                device->DestroyPipelineLayout(&layout);
        }
    };

    void BundleRecordPaired(benchmark::State& state)
    {
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        {
            Bench bench;
            if (!bench.Open(&dataRoot))
            {
                state.SkipWithError("no Vulkan device or no shader compiler");
                return;
            }
            core::JobSystem::Startup(0);
            core::JobSystem* jobs = core::JobSystem::Instance();
            {
                render::BundleRecorder recorder(core::DefaultAllocator(), bench.device, 2);
                for (u32 i = 0; i < kPackets; ++i)
                {
                    render::DrawPacket packet;
                    packet.pipeline = bench.pipeline;
                    packet.vertexBuffers[0] = bench.vertices[i % kBuffers];
                    packet.vertexOffsets[0] = static_cast<u64>(i / kBuffers) * 48;
                    packet.indexBuffer = bench.indices;
                    packet.indexFormat = static_cast<u32>(rhi::IndexFormat::Uint16);
                    packet.indexCount = 6;
                    recorder.Packets().PushBack(packet);
                }
                rhi::RenderBundleEncoderDesc desc;
                desc.colorFormats[0] = rhi::TextureFormat::RGBA8Unorm;
                desc.colorFormatCount = 1;
                desc.sampleCount = 1;
                desc.viewportWidth = kSize;
                desc.viewportHeight = kSize;
                desc.label = "bench.bundle";
                rhi::RenderPassDesc pass;
                pass.colorAttachmentCount = 1;
                pass.colorAttachments[0].view = bench.view;
                pass.label = "bench.pass";

                std::vector<double> oursNs, referenceNs, ceilingParallelNs, ceilingSerialNs;
                // The ceiling's jobs: one per slice, together as long as the reference's replay.
                benchsupport::ParallelCeiling ceiling;
                {
                    std::vector<double> calibration;
                    for (int i = 0; i < 5; ++i)
                    {
                        rhi::CommandEncoder* encoder = nullptr;
                        bench.pool->createCommandEncoder(&encoder);
                        calibration.push_back(TimePass([&] {
                            rhi::RenderPassEncoder* rp = encoder->beginRenderPass(pass);
                            render::ReplayDrawPackets(*rp, recorder.Packets().AsSpan());
                            rp->End();
                        }));
                        bench.pool->destroyCommandEncoder(&encoder);
                        bench.pool->Reset();
                    }
                    u32 perChunk = 0, chunks = 0;
                    render::BundleRecorder::SliceShape(kPackets, jobs->ThreadCount(), perChunk, chunks);
                    ceiling.Calibrate(Median(calibration), chunks);
                }
                u32 frame = 0;
                size_t round = 0;
                usize bundles = 0;
                for (auto _ : state)
                {
                    for (size_t step = 0; step < 4; ++step)
                    {
                        size_t kind = (round + step) % 4;
                        if (kind == 2)
                        {
                            ceilingParallelNs.push_back(TimePass([&] { ceiling.Parallel(*jobs); }));
                            continue;
                        }
                        if (kind == 3)
                        {
                            ceilingSerialNs.push_back(TimePass([&] { ceiling.Serial(); }));
                            continue;
                        }
                        rhi::CommandEncoder* encoder = nullptr;
                        bench.pool->createCommandEncoder(&encoder);
                        if (kind == 0)
                        {
                            recorder.ResetWorkerPools(frame);
                            oursNs.push_back(TimePass([&] {
                                recorder.RecordPackets(*encoder, desc, frame);
                                benchmark::DoNotOptimize(recorder.Bundles().Data());
                            }));
                            bundles = recorder.Bundles().Size();
                            frame ^= 1u;
                        }
                        else
                        {
                            referenceNs.push_back(TimePass([&] {
                                rhi::RenderPassEncoder* rp = encoder->beginRenderPass(pass);
                                render::ReplayDrawPackets(*rp, recorder.Packets().AsSpan());
                                rp->End();
                            }));
                        }
                        bench.pool->destroyCommandEncoder(&encoder);
                        bench.pool->Reset();
                    }
                    ++round;
                }
                double o = Median(oursNs);
                state.counters["ours_ns"] = o;
                state.counters["reference_ns"] = Median(referenceNs);
                state.counters["ratio"] = o > 0.0 ? Median(referenceNs) / o : 0.0;
                double limit = Median(ceilingSerialNs) / Median(ceilingParallelNs);
                state.counters["ceiling"] = limit;
                state.counters["of_ceiling"] = o > 0.0 ? Median(referenceNs) / o / limit : 0.0;
                state.counters["threads"] = jobs->ThreadCount();
                state.counters["bundles"] = static_cast<double>(bundles);
                state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPackets * 2));
                bench.device->WaitIdle();
            }
            core::JobSystem::Shutdown();
        }
    }

    void BundleSliceCpu(benchmark::State& state)
    {
        constexpr u32 kSlices = 16;
        constexpr u32 kPerSlice = kPackets / kSlices;
        core::DirectoryFileSystem dataRoot(RENDER_ENGINE_DATA_ROOT);
        Bench bench;
        if (!bench.Open(&dataRoot))
        {
            state.SkipWithError("no Vulkan device or no shader compiler");
            return;
        }
        std::vector<render::DrawPacket> packets(kPackets);
        for (u32 i = 0; i < kPackets; ++i)
        {
            render::DrawPacket& packet = packets[i];
            packet.pipeline = bench.pipeline;
            packet.vertexBuffers[0] = bench.vertices[i % kBuffers];
            packet.vertexOffsets[0] = static_cast<u64>(i / kBuffers) * 48;
            packet.indexBuffer = bench.indices;
            packet.indexFormat = static_cast<u32>(rhi::IndexFormat::Uint16);
            packet.indexCount = 6;
        }
        rhi::CommandPool* pools[kSlices] = {};
        for (rhi::CommandPool*& pool : pools)
        {
            if (bench.device->createCommandPool(rhi::QueueType::Graphics, &pool) != rhi::ErrorCode::Ok)
            {
                state.SkipWithError("no command pool");
                for (rhi::CommandPool*& made : pools)
                    if (made != nullptr)
                        bench.device->destroyCommandPool(&made);
                return;
            }
        }
        rhi::RenderBundleEncoderDesc desc;
        desc.colorFormats[0] = rhi::TextureFormat::RGBA8Unorm;
        desc.colorFormatCount = 1;
        desc.sampleCount = 1;
        desc.viewportWidth = kSize;
        desc.viewportHeight = kSize;
        desc.label = "bench.slice";
        // The processor time of recording one slice on the calling thread.
        auto record = [&](u32 slice) {
            double start = ThreadCpuNs();
            rhi::RenderBundleEncoder* bundle = pools[slice]->createRenderBundleEncoder(desc);
            if (bundle == nullptr)
                return 0.0;
            for (u32 i = slice * kPerSlice; i < (slice + 1) * kPerSlice; ++i)
                render::ReplayDrawPacket(*bundle, packets[i]);
            benchmark::DoNotOptimize(bundle->finish());
            return ThreadCpuNs() - start;
        };
        std::vector<double> serialNs, concurrentNs;
        double cpu[kSlices] = {};
        // The recording threads live as long as the benchmark, as the job system's workers do:
        // threads started and joined every round would have each exit flush the others' address
        // translations (the exit gives its stack back), and those interruptions would be counted
        // in the slices' processor time.
        std::atomic<u32> round{0};
        std::atomic<u32> ready{0};
        std::atomic<u32> done{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (u32 slice = 0; slice < kSlices; ++slice)
            threads.emplace_back([&, slice] {
                u32 seen = 0;
                for (;;)
                {
                    round.wait(seen, std::memory_order_acquire);
                    seen = round.load(std::memory_order_acquire);
                    if (stop.load(std::memory_order_acquire))
                        return;
                    // Released together, so that the slices overlap as the job system's would.
                    ready.fetch_add(1, std::memory_order_acq_rel);
                    while (ready.load(std::memory_order_acquire) < kSlices)
                        std::this_thread::yield();
                    cpu[slice] = record(slice);
                    done.fetch_add(1, std::memory_order_release);
                    done.notify_one();
                }
            });
        for (auto _ : state)
        {
            for (u32 slice = 0; slice < kSlices; ++slice)
                serialNs.push_back(record(slice));
            for (rhi::CommandPool* pool : pools)
                pool->Reset();
            ready.store(0, std::memory_order_relaxed);
            done.store(0, std::memory_order_relaxed);
            round.fetch_add(1, std::memory_order_release);
            round.notify_all();
            for (u32 finished = done.load(std::memory_order_acquire); finished < kSlices;
                 finished = done.load(std::memory_order_acquire))
                done.wait(finished, std::memory_order_acquire);
            concurrentNs.insert(concurrentNs.end(), cpu, cpu + kSlices);
            for (rhi::CommandPool* pool : pools)
                pool->Reset();
        }
        stop.store(true, std::memory_order_release);
        round.fetch_add(1, std::memory_order_release);
        round.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        state.counters["serial_slice_us"] = Median(serialNs) / 1000.0;
        state.counters["concurrent_slice_us"] = Median(concurrentNs) / 1000.0;
        state.counters["inflation"] = Median(concurrentNs) / Median(serialNs);
        bench.device->WaitIdle();
        for (rhi::CommandPool*& pool : pools)
            bench.device->destroyCommandPool(&pool);
    }
} // namespace

BENCHMARK(BundleRecordPaired)->MinTime(2.0)->UseRealTime();
BENCHMARK(BundleSliceCpu)->MinTime(2.0)->UseRealTime();
