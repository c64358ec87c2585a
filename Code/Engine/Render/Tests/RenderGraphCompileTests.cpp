/*
 * Builds small render graphs with a null device and checks what compiling makes of them: run
 * order, culling, dependency lists and the read and write sets of attachments. A test begins a
 * frame, declares resources, then adds passes; the setup callbacks run inside AddPass, so a pass
 * can be inspected before any compile. Passes are named by their declaration index, and the order,
 * culled flags and dependencies are read back through the graph after Compile. The cycle test goes
 * through Execute instead, to show that a failed compile reaches its caller.
 */
#include "GraphFake.h"

#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    std::vector<i32> OrderOf(const RenderGraph& graph)
    {
        std::vector<i32> order;
        for (i32 i : graph.Order())
            order.push_back(i);
        return order;
    }

    // Keeps the stored order, so an expected list also fixes the order in which dependencies were
    // found, not only their set.
    std::vector<u32> DepsOf(const RenderGraph& graph, u32 pass)
    {
        std::vector<u32> deps;
        for (u32 d : graph.PassAt(pass)->dependencies)
            deps.push_back(d);
        return deps;
    }

    RenderGraphResource Tex(RenderGraph& graph, const char* name, u32 mips = 1)
    {
        RenderGraphTextureDesc desc(18, 64, 64);
        desc.mipLevels = mips;
        return graph.CreateTexture(name, desc);
    }

    // One mip of layer 0: the fields are base mip, mip count, base layer, layer count.
    SubresourceRange Mip(u32 mip) { return SubresourceRange{mip, 1, 0, 1}; }

    // Ok from Compile does not imply IsCompiled: with no passes the call succeeds and the flag
    // stays false.
    TEST(RenderGraphCompile, NoPassesCompilesWithoutMarkingCompiled)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        EXPECT_EQ(graph.Compile(), core::ErrorCode::Ok);
        EXPECT_FALSE(graph.IsCompiled());
    }

    // B waits for A's write of X, while C depends on nothing, so C moves ahead of B although it
    // was declared later. The order lists declaration indices: 0, 2, 1. orderPosition is the
    // inverse lookup, so pass 1 sits at position 2.
    TEST(RenderGraphCompile, IndependentPassRunsBeforeTheReaderOfAnEarlierWrite)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        RenderGraphResource x = Tex(graph, "X");
        RenderGraphResource y = Tex(graph, "Y");
        graph.AddPass("A", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.WriteStorage(x); });
        graph.AddPass("B", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.ReadTexture(x).SetSideEffects(); });
        // Nothing reads Y, so without SetNeverCull this pass would be culled and drop out of the
        // order.
        graph.AddPass("C", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.WriteStorage(y).SetNeverCull(); });
        ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
        EXPECT_EQ(OrderOf(graph), (std::vector<i32>{0, 2, 1}));
        EXPECT_EQ(graph.PassAt(1)->orderPosition, 2);
    }

    TEST(RenderGraphCompile, Culling)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        RenderGraphResource a = Tex(graph, "a");
        RenderGraphResource b = Tex(graph, "b");
        // The fourth argument is the final state. Having one makes a write to the import count as
        // needed, which is the only difference between this import and the next.
        RenderGraphResource out = graph.ImportTexture("out", nullptr, nullptr, rhi::ResourceState::Present, std::nullopt);
        RenderGraphResource plain = graph.ImportTexture("plain", nullptr, nullptr, std::nullopt, std::nullopt);
        // 0 -> 1 -> nobody: both culled. 2 writes an import with a final state: kept. 3 writes an import without one: culled.
        graph.AddPass("feed", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& p) { p.WriteStorage(a); });
        graph.AddPass("unread", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& p) { p.ReadTexture(a).WriteStorage(b); });
        graph.AddPass("final", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& p) { p.CopyTo(out); });
        graph.AddPass("plainWrite", RenderGraphPassType::Encoder, [&](RenderGraphPassBuilder& p) { p.CopyTo(plain); });
        ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
        EXPECT_TRUE(graph.PassAt(0)->culled);
        EXPECT_TRUE(graph.PassAt(1)->culled);
        EXPECT_FALSE(graph.PassAt(2)->culled);
        EXPECT_TRUE(graph.PassAt(3)->culled);
        EXPECT_EQ(graph.CulledPassCount(), 3u);
        EXPECT_EQ(OrderOf(graph), (std::vector<i32>{2}));
        // Statistics are gathered before culling.
        EXPECT_EQ(graph.ResolveResource(a)->useCount, 2u);
    }

    struct DepCase
    {
        const char* name;
        // per pass: access kind (0 write whole, 1 read whole, 2 write mip n, 3 read range) and mip
        std::vector<std::pair<int, u32>> passes;
        // Index of the pass whose dependency list is compared with expectDeps.
        u32 checkPass;
        std::vector<u32> expectDeps;
    };

    // The expected lists run from the newest dependency to the oldest. In the first row passes 0
    // and 1 write different mips, so the whole read in pass 2 needs both: {1, 0}. In the second
    // row pass 1 overwrites the whole texture, so pass 2 needs only pass 1. A writer also waits
    // for earlier readers, which gives {2, 1, 0} for pass 3 of the third row.
    TEST(RenderGraphCompile, DependencyTable)
    {
        const DepCase cases[] = {
            {"per-mip writers", {{2, 0}, {2, 1}, {1, 0}}, 2, {1, 0}},
            {"whole writer hides older", {{2, 0}, {0, 0}, {1, 0}}, 2, {1}},
            {"write after reads", {{0, 0}, {1, 0}, {1, 0}, {0, 0}}, 3, {2, 1, 0}},
            {"write after write stops at latest", {{0, 0}, {0, 0}, {0, 0}}, 2, {1}},
            {"second writer depends on first", {{0, 0}, {0, 0}, {0, 0}}, 1, {0}},
            {"reader before writer", {{1, 0}, {0, 0}}, 0, {}},
        };
        for (const DepCase& c : cases)
        {
            RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
            graph.BeginFrame(0);
            // With four mips a single-mip write leaves the rest uncovered, so it cannot hide an
            // older writer of another mip.
            RenderGraphResource x = Tex(graph, "X", 4);
            for (const auto& [kind, mip] : c.passes)
                graph.AddPass("p", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
                    b.SetNeverCull();
                    if (kind == 0) b.WriteStorage(x);
                    if (kind == 1) b.ReadTexture(x);
                    if (kind == 2) b.WriteStorage(x, Mip(mip));
                });
            ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok) << c.name;
            EXPECT_EQ(DepsOf(graph, c.checkPass), c.expectDeps) << c.name;
        }
    }

    // With 5 mips, the range with base 2 and count 0 covers mips 2 to 4. The pass "low" writes
    // mips 0 and 1, which nobody reads, so it is culled; "mip4" overlaps the range and becomes the
    // reader's only dependency.
    TEST(RenderGraphCompile, ZeroMipCountFromABaseReachesTheLastMip)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        RenderGraphResource x = Tex(graph, "X", 5);
        graph.AddPass("low", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
            b.WriteStorage(x, SubresourceRange{0, 2, 0, 1});
        });
        graph.AddPass("mip4", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.WriteStorage(x, Mip(4)); });
        graph.AddPass("reader", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
            b.ReadTexture(x, SubresourceRange{2, 0, 0, 1}).SetSideEffects();
        });
        ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
        EXPECT_TRUE(graph.PassAt(0)->culled);
        EXPECT_FALSE(graph.PassAt(1)->culled);
        EXPECT_EQ(DepsOf(graph, 2), (std::vector<u32>{1}));
    }

    // B reads what A writes, so B depends on A, while A names pass 1 as its own dependency:
    // neither can go first. DependsOn takes a plain index, which may refer to a pass not yet
    // added.
    TEST(RenderGraphCompile, ExplicitCycleFailsAndRecordsNothing)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        RenderGraphResource x = Tex(graph, "X");
        graph.AddPass("A", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.WriteStorage(x).SetNeverCull().DependsOn(1).DependsOn(1); });
        graph.AddPass("B", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.ReadTexture(x).SetNeverCull(); });
        EXPECT_EQ(graph.PassAt(0)->dependencies.Size(), 2u); // the builder keeps duplicates
        Recorder recorder;
        LogEncoder encoder(&recorder);
        // No Compile call comes before this: Execute compiles by itself and returns the failure
        // before anything reaches the encoder.
        EXPECT_EQ(graph.Execute(&encoder), core::ErrorCode::Unknown);
        EXPECT_FALSE(graph.IsCompiled());
        EXPECT_TRUE(encoder.log.empty());
    }

    TEST(RenderGraphCompile, ReadAndWriteSetsOfAttachments)
    {
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        RenderGraphResource c = Tex(graph, "c");
        RenderGraphResource d = Tex(graph, "d");
        RenderGraphResource r = Tex(graph, "r");
        graph.AddPass("p", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, c, rhi::LoadOp::Load, rhi::StoreOp::Store);
            b.SetDepthAttachment(d, rhi::LoadOp::Load, rhi::StoreOp::Discard, 1.0f);
            b.SetColorAttachment(3, r, rhi::LoadOp::Clear, rhi::StoreOp::Discard);
        });
        const RenderGraphPass* pass = graph.PassAt(0);
        // Setting slot 3 grows the array to four. The skipped slots 1 and 2 are filled with
        // defaults: an invalid texture and a Clear load.
        ASSERT_EQ(pass->colorAttachments.Size(), 4u);
        EXPECT_FALSE(pass->colorAttachments[1].texture.IsValid());
        EXPECT_EQ(pass->colorAttachments[2].loadOp, rhi::LoadOp::Clear);
        // Only c and d record a usage. Load with Store makes c a read-write, Load with Discard
        // leaves d a plain depth write, and r, cleared and then discarded, records none.
        ASSERT_EQ(pass->usages.Size(), 2u);
        EXPECT_EQ(pass->usages[0].access, RenderGraphAccess::ColorAttachmentReadWrite);
        EXPECT_EQ(pass->usages[1].access, RenderGraphAccess::DepthAttachmentWrite);
        core::Array<RenderGraphUsage> reads, writes;
        // The sets follow the load and store ops, not just the recorded access: d is recorded as a
        // write, yet it counts as read because it is loaded and not as written because it is
        // discarded.
        pass->CollectReads(reads);
        pass->CollectWrites(writes);
        auto has = [](const core::Array<RenderGraphUsage>& set, RenderGraphResource h) {
            for (const RenderGraphUsage& u : set)
                if (u.resource == h)
                    return true;
            return false;
        };
        EXPECT_TRUE(has(reads, c));
        EXPECT_TRUE(has(writes, c));
        EXPECT_TRUE(has(reads, d));
        EXPECT_FALSE(has(writes, d));
        EXPECT_FALSE(has(writes, r));

        // A loaded attachment that is not kept records no usage, yet its contents are read; a
        // resolved attachment is discarded once resolved.
        RenderGraphResource l = Tex(graph, "l");
        RenderGraphResource m = Tex(graph, "m");
        RenderGraphResource t = Tex(graph, "t");
        graph.AddPass("q", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, l, rhi::LoadOp::Load, rhi::StoreOp::Discard);
            b.SetColorAttachment(1, m, rhi::LoadOp::Clear, rhi::StoreOp::Store);
            b.SetResolveTarget(1, t);
        });
        const RenderGraphPass* loaded = graph.PassAt(1);
        core::Array<RenderGraphUsage> loadedReads, loadedWrites;
        loaded->CollectReads(loadedReads);
        loaded->CollectWrites(loadedWrites);
        EXPECT_TRUE(has(loadedReads, l));
        EXPECT_FALSE(has(loadedWrites, l));
        // SetResolveTarget replaced the Store given for slot 1 just before it.
        EXPECT_EQ(loaded->colorAttachments[1].storeOp, rhi::StoreOp::Discard);
        EXPECT_TRUE(has(loadedWrites, t));
    }
} // namespace
