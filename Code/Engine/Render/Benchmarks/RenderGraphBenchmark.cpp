// A generated 200-pass frame on the null device: declaration and compilation, execution, and the
// barrier step against a straightforward reference tracker (a state per subresource, one barrier
// list per usage, no collapsing).
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"
#include "Rhi/Null/NullBackend.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

using namespace render;

namespace
{
    // Each turn of DeclareFrame's loop adds exactly one pass, whichever branch it takes, so this
    // is the pass count before the closing copy.
    constexpr u32 kPasses = 200;

    // Owns the null-backend objects. Each one is created from the one before it, so the destructor
    // releases them in the opposite order, encoder first and backend last.
    struct Device
    {
        rhi::Backend* backend = nullptr;
        rhi::Device* device = nullptr;
        rhi::CommandPool* pool = nullptr;
        rhi::CommandEncoder* encoder = nullptr;
        Device()
        {
            rhi::CreateNullBackend(&backend, core::DefaultAllocator());
            backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device);
            device->createCommandPool(rhi::QueueType::Graphics, &pool);
            pool->createCommandEncoder(&encoder);
        }
        ~Device()
        {
            pool->destroyCommandEncoder(&encoder);
            device->destroyCommandPool(&pool);
            device->destroy();
            backend->destroy();
        }
    };

    // Fixture creates the two textures only; the view pointers are still null when DeclareFrame
    // hands them to the graph.
    struct Imports
    {
        rhi::Texture* output = nullptr;
        rhi::TextureView* outputView = nullptr;
        rhi::Texture* history = nullptr;
        rhi::TextureView* historyView = nullptr;
    };

    // Transient chains at three sizes, per-mip writes, imports with final states and culled branches.
    void DeclareFrame(RenderGraph& graph, const Imports& imports, u32 frame)
    {
        graph.BeginFrame(frame);
        graph.SetReferenceSize(1280, 720);
        RenderGraphResource output =
            graph.ImportTexture("output", imports.output, imports.outputView, u32(rhi::ResourceState::Present), u32(rhi::ResourceState::Present));
        RenderGraphResource history = graph.ImportTexture("history", imports.history, imports.historyView, std::nullopt,
                                                          u32(rhi::ResourceState::ShaderRead));
        RenderGraphTextureDesc mipDesc(18, RenderGraphSize::Half);
        mipDesc.mipLevels = 4;
        mipDesc.usage = rhi::TextureUsage::Storage;
        RenderGraphResource mips = graph.CreateTexture("bloom.mips", mipDesc);
        const RenderGraphSize sizes[] = {RenderGraphSize::Full, RenderGraphSize::Half, RenderGraphSize::Quarter};
        // Holds the newest chain texture. Pass 0 takes neither early branch and so sets it, which
        // is why the branch and mip passes below can read it unchecked.
        RenderGraphResource prev{};
        for (u32 p = 0; p < kPasses; ++p)
        {
            // Tested before the mip case, so it wins where both match: p 31 is a branch, not a mip
            // write. It matches 29 of the 200 values, from 3 to 199. The continue leaves prev
            // alone, so the chain bypasses these passes.
            if (p % 7 == 3)
            {
                // A branch nobody reads: culled every frame.
                RenderGraphTextureDesc desc(34, RenderGraphSize::Quarter);
                RenderGraphResource dead = graph.CreateTexture("debug.branch", desc);
                // The setup lambda borrows loop locals by reference, so this relies on AddPass
                // calling it before returning. The execute callback captures nothing and records
                // nothing, which leaves the graph's own work as the thing measured.
                graph.AddPass("branch", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                    b.ReadTexture(prev).SetColorAttachment(0, dead, rhi::LoadOp::Clear, rhi::StoreOp::Store);
                    b.SetExecute([](rhi::RenderPassEncoder&) {});
                });
                continue;
            }
            if (p % 5 == 1)
            {
                // Walks the four mips in turn: p 1 gives mip 0, p 6 mip 1, p 11 mip 2, p 16 mip 3,
                // and p 21 is back at mip 0. Each pass declares that single mip, so the mips of
                // one texture come to be in different states.
                u32 mip = (p / 5) % 4;
                graph.AddPass("mip", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
                    b.ReadTexture(prev).WriteStorage(mips, SubresourceRange{mip, 1, 0, 1});
                    b.SetComputeExecute([](rhi::ComputePassEncoder&) {});
                });
                continue;
            }
            // Format and size vary independently: p 22 gets format 42 at half size, p 23 format 18
            // at quarter size. Format 42 is also what selects the depth attachment in the setup
            // below, so the two tests must stay in step.
            RenderGraphTextureDesc desc(p % 11 == 0 ? 42u : 18u, sizes[p % 3]);
            RenderGraphResource next = graph.CreateTexture("chain", desc);
            graph.AddPass("chain", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
                // False only for pass 0, which starts the chain.
                if (prev.IsValid())
                    b.ReadTexture(prev);
                // Brings the mip writes back into the chain: at p 9 mips 0 and 1 have been written
                // by p 1 and p 6 while the other two have not, so the barrier step meets mixed
                // states within one texture.
                if (p % 9 == 0)
                    b.ReadTexture(mips).ReadTexture(history);
                if (desc.format == 42u)
                    b.SetDepthAttachment(next, rhi::LoadOp::Clear, rhi::StoreOp::Store, 1.0f);
                else
                    b.SetColorAttachment(0, next, rhi::LoadOp::Clear, rhi::StoreOp::Store);
                b.SetExecute([](rhi::RenderPassEncoder&) {});
            });
            prev = next;
        }
        // The one pass that writes the imported output, and the reader that keeps the rest from
        // being culled: prev leads back through every chain pass, and mips to the storage writes.
        // Here prev is the texture of p 198, as p 199 is a dead branch.
        graph.AddPass("present.copy", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& b) {
            b.CopyFrom(prev).CopyFrom(mips).CopyTo(output).SetEncoderExecute([](rhi::CommandEncoder&) {});
        });
    }

    struct Fixture
    {
        Device gpu;
        Imports imports;
        RenderGraph* live = nullptr;
        u32 frame = 0;
        Fixture()
        {
            rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(rhi::TextureFormat::RGBA8Unorm, 1280, 720, 1, "output");
            gpu.device->CreateTexture(desc, &imports.output);
            gpu.device->CreateTexture(desc, &imports.history);
            live = new RenderGraph(core::DefaultAllocator(), gpu.device, 2);
        }
        ~Fixture()
        {
            // The graph goes before the textures it imported. The device is still alive here
            // because gpu, being a member, is destroyed only after this body has run.
            delete live;
            gpu.device->DestroyTexture(&imports.output);
            gpu.device->DestroyTexture(&imports.history);
        }
        void FullFrame()
        {
            DeclareFrame(*live, imports, frame++);
            live->Execute(gpu.encoder);
            live->EndFrame();
        }
    };

    void BM_DeclareAndCompile(benchmark::State& state)
    {
        Fixture f;
        // Two untimed frames, matching the 2 the graph was constructed with, so that first-use
        // work falls outside the loop.
        f.FullFrame();
        f.FullFrame();
        for (auto _ : state)
        {
            DeclareFrame(*f.live, f.imports, f.frame++);
            benchmark::DoNotOptimize(f.live->Compile());
            // The declared frame still has to be executed and ended before the next BeginFrame,
            // but that cost belongs to the other benchmark.
            state.PauseTiming();
            f.live->Execute(f.gpu.encoder);
            f.live->EndFrame();
            state.ResumeTiming();
        }
        // The loop's 200 passes plus present.copy, 201 in all, culled ones included.
        state.counters["passes"] = kPasses + 1;
        state.counters["culled"] = f.live->CulledPassCount();
    }
    BENCHMARK(BM_DeclareAndCompile)->Unit(benchmark::kMicrosecond);

    void BM_ExecuteAndEndFrame(benchmark::State& state)
    {
        Fixture f;
        f.FullFrame();
        f.FullFrame();
        for (auto _ : state)
        {
            // The clock stops for declaration and the explicit Compile, the mirror image of
            // BM_DeclareAndCompile.
            state.PauseTiming();
            DeclareFrame(*f.live, f.imports, f.frame++);
            f.live->Compile();
            state.ResumeTiming();
            f.live->Execute(f.gpu.encoder);
            f.live->EndFrame();
        }
    }
    BENCHMARK(BM_ExecuteAndEndFrame)->Unit(benchmark::kMicrosecond);

    // The reference: one state per subresource of every texture, a barrier per differing subresource.
    struct ReferenceTracker
    {
        struct Barrier
        {
            rhi::Texture* texture;
            u32 mip, layer, before, after;
        };
        std::map<rhi::Texture*, std::vector<u32>> states;
        std::map<rhi::Texture*, u32> mipCounts;
        std::vector<Barrier> barriers;

        // Reseeds every state, so a frame can be replayed any number of times with the same
        // result. Records without a texture are skipped; if two records share a texture, the later
        // one's initial state stands.
        void Begin(core::Span<RenderGraphResourceRecord* const> resources)
        {
            states.clear();
            mipCounts.clear();
            for (RenderGraphResourceRecord* r : resources)
            {
                if (r == nullptr || r->texture == nullptr)
                    continue;
                u32 initial = r->origin == RenderGraphResourceOrigin::Imported ? r->state : 0;
                u32 mips = r->texture->desc.mipLevels, layers = r->texture->desc.arrayLayers;
                states[r->texture].assign(static_cast<size_t>(mips) * layers, initial);
                mipCounts[r->texture] = mips;
            }
        }
        // The texture must have been seeded by Begin: an unknown one would get a mip count of 0,
        // which is then a divisor. Pass meets this when given the same resources as Begin.
        void Use(rhi::Texture* texture, const SubresourceRange& range, u32 state, bool force)
        {
            std::vector<u32>& s = states[texture];
            u32 mips = mipCounts[texture];
            u32 layers = static_cast<u32>(s.size()) / mips;
            // A count of 0 means everything from the base to the end. With 4 mips, base 2 and
            // count 1 stop before mip 3, while base 2 and count 0 cover mips 2 and 3.
            u32 m1 = range.mipCount == 0 ? mips : range.baseMip + range.mipCount;
            u32 l1 = range.layerCount == 0 ? layers : range.baseLayer + range.layerCount;
            for (u32 l = range.baseLayer; l < l1; ++l)
                for (u32 m = range.baseMip; m < m1; ++m)
                {
                    // States lie layer by layer: with 4 mips, mip 2 of layer 1 is entry 6.
                    u32& current = s[m + l * mips];
                    if (current != state || force)
                        barriers.push_back({texture, m, l, current, state});
                    current = state;
                }
        }
        void Pass(const RenderGraphPass& pass, core::Span<RenderGraphResourceRecord* const> resources)
        {
            // The list holds one pass's barriers at a time; clearing keeps the vector's capacity,
            // so later passes seldom allocate.
            barriers.clear();
            for (const RenderGraphUsage& u : pass.usages)
            {
                if (u.resource.index >= resources.Size() || resources[u.resource.index] == nullptr ||
                    resources[u.resource.index]->texture == nullptr)
                    continue;
                // Read-write accesses get a barrier even when the state does not change, since a
                // second such use must still wait for the writes of the first.
                bool force = u.access == RenderGraphAccess::StorageReadWrite || u.access == RenderGraphAccess::DepthAttachmentReadWrite ||
                             u.access == RenderGraphAccess::ColorAttachmentReadWrite;
                Use(resources[u.resource.index]->texture, u.range, AccessState(u.access), force);
            }
            benchmark::DoNotOptimize(barriers.data());
        }
    };

    // A graph compiled with textures attached, frozen for the barrier step.
    struct BarrierFrame
    {
        // Declared first and so destroyed last: passes and resources below point into this
        // fixture's graph.
        Fixture f;
        std::vector<const RenderGraphPass*> passes;
        core::Span<RenderGraphResourceRecord* const> resources;
        BarrierFrame()
        {
            f.FullFrame();
            DeclareFrame(*f.live, f.imports, f.frame++);
            // The frame is left open, with no Execute or EndFrame, so the compiled order and
            // attached textures stay valid for the replays.
            f.live->Compile();
            for (i32 index : f.live->Order())
                passes.push_back(f.live->PassAt(static_cast<u32>(index)));
            resources = f.live->Resources();
        }
    };

    void BM_BarriersTracker(benchmark::State& state)
    {
        BarrierFrame frame;
        ResourceStateTracker tracker;
        for (auto _ : state)
        {
            // Starting afresh each iteration makes every one replay the same frame, and leaves the
            // tracker at that frame's end state for the check after the loop.
            tracker.BeginFrame(frame.resources);
            for (const RenderGraphPass* pass : frame.passes)
                tracker.EnterPass(*pass, frame.resources, frame.f.gpu.encoder);
        }
        // Checked once: the tracker and the reference end in the same state for every texture.
        ReferenceTracker reference;
        reference.Begin(frame.resources);
        for (const RenderGraphPass* pass : frame.passes)
            reference.Pass(*pass, frame.resources);
        // Runs outside the timed loop, once per call of this function, which the library may call
        // several times while it settles the iteration count. The reference's value is that of mip
        // 0, layer 0.
        for (const auto& [texture, states] : reference.states)
        {
            if (tracker.TextureState(texture) != states[0])
            {
                std::fprintf(stderr, "barrier step disagrees with the reference\n");
                std::abort();
            }
        }
    }
    BENCHMARK(BM_BarriersTracker)->Unit(benchmark::kMicrosecond);

    void BM_BarriersReference(benchmark::State& state)
    {
        BarrierFrame frame;
        ReferenceTracker reference;
        for (auto _ : state)
        {
            // Seeding is timed here just as BeginFrame is for the tracker. The reference only
            // builds its barrier lists and hands nothing to an encoder.
            reference.Begin(frame.resources);
            for (const RenderGraphPass* pass : frame.passes)
                reference.Pass(*pass, frame.resources);
        }
    }
    BENCHMARK(BM_BarriersReference)->Unit(benchmark::kMicrosecond);
} // namespace


