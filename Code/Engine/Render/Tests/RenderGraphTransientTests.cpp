#include "Core/Log.h"
#include "GraphFake.h"
#include "Render/Graph/TransientTexturePool.h"

#include <string>
#include <vector>

using namespace render;
using namespace rendertest;

namespace
{
    class CaptureSink final : public core::LogSink
    {
    public:
        CaptureSink() { core::Logger::Get().AddSink(this); }
        ~CaptureSink() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            if (level == core::LogLevel::Warning)
                lines.push_back(std::string(category.Data(), category.Size()) + ": " + std::string(message.Data(), message.Size()));
        }
        std::vector<std::string> lines;
    };

    using RenderGraphTransients = GraphFixture;

    // One frame that uses the named textures as storage in a kept pass and executes.
    void Frame(RenderGraph& graph, LogEncoder& encoder, u32 frame, u32 size, std::vector<RenderGraphResource>* out, int count,
               u32 format = 18)
    {
        graph.BeginFrame(frame);
        std::vector<RenderGraphResource> handles;
        for (int i = 0; i < count; ++i)
        {
            RenderGraphTextureDesc desc(format, size, size);
            handles.push_back(graph.CreateTexture(("t" + std::to_string(i)).c_str(), desc));
        }
        graph.AddPass("use", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
            b.SetNeverCull();
            for (RenderGraphResource h : handles)
                b.WriteStorage(h);
        });
        ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
        if (out != nullptr)
            *out = handles;
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        graph.EndFrame();
    }

    TEST_F(RenderGraphTransients, EqualDescriptionsGetTwoTexturesThenBothArePoolHits)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        graph.BeginFrame(0);
        RenderGraphTextureDesc desc(18, 32, 32);
        RenderGraphResource a = graph.CreateTexture("a", desc);
        RenderGraphResource b = graph.CreateTexture("b", desc);
        graph.AddPass("p", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& p) { p.WriteStorage(a).WriteStorage(b).SetNeverCull(); });
        ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
        EXPECT_NE(graph.TextureOf(a), graph.TextureOf(b));
        rhi::Texture* ta = graph.TextureOf(a);
        rhi::Texture* tb = graph.TextureOf(b);
        u64 ida = graph.AllocationIdOf(a), idb = graph.AllocationIdOf(b);
        EXPECT_EQ(ida, 1u);
        EXPECT_EQ(idb, 2u);
        EXPECT_EQ(graph.TextureOf(a)->desc.usage, u32(rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget));
        ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
        graph.EndFrame();
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), 2);

        graph.BeginFrame(1);
        RenderGraphTextureDesc again(18, 32, 32);
        a = graph.CreateTexture("a", again);
        b = graph.CreateTexture("b", again);
        graph.AddPass("p", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& p) { p.WriteStorage(a).WriteStorage(b).SetNeverCull(); });
        ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), 2);
        // Indices come back last-in first-out, so the textures may swap names; each keeps its id.
        for (RenderGraphResource h : {a, b})
        {
            ASSERT_TRUE(graph.TextureOf(h) == ta || graph.TextureOf(h) == tb);
            EXPECT_EQ(graph.AllocationIdOf(h), graph.TextureOf(h) == ta ? ida : idb);
        }
        EXPECT_NE(graph.TextureOf(a), graph.TextureOf(b));
    }

    TEST_F(RenderGraphTransients, TexturesAgeOutAtTheFourthEndFrameAfterTheirLastUse)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        Frame(graph, encoder, 0, 64, nullptr, 1); // frame N = 0
        for (u32 frame = 1; frame <= 4; ++frame)
        {
            Frame(graph, encoder, frame, 128, nullptr, 1); // resized: misses the pool
            EXPECT_EQ(recorder.Count("Device::DestroyTexture"), frame == 4 ? 1 : 0) << frame;
        }
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), 2);
    }

    TEST_F(RenderGraphTransients, DontCareOnlyAttachmentIsNeverAllocated)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        graph.BeginFrame(0);
        RenderGraphTextureDesc desc(18, 16, 16);
        RenderGraphResource scratch = graph.CreateTexture("scratch", desc);
        graph.AddPass("p", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, scratch, rhi::LoadOp::Clear, rhi::StoreOp::Discard).SetNeverCull();
        });
        ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), 0);
        EXPECT_EQ(graph.TextureOf(scratch), nullptr);
    }

    TEST_F(RenderGraphTransients, DepthFormatsGetDepthUsageAndOnlyCombinedFormatsADepthOnlyView)
    {
        struct Case
        {
            u32 format;
            bool depthOnlyView;
            u32 usage;
        };
        const u32 depth = rhi::TextureUsage::Sampled | rhi::TextureUsage::DepthStencil;
        const Case cases[] = {
            {40, false, depth}, {41, false, depth}, {42, true, depth}, {43, false, depth}, {44, true, depth},
            {45, false, depth}, // stencil-only: no depth aspect for a depth-only view, and never a colour target
            {18, false, rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget},
        };
        for (const Case& c : cases)
        {
            RenderGraph graph(core::DefaultAllocator(), device, 2);
            graph.BeginFrame(0);
            RenderGraphTextureDesc desc(c.format, 16, 16);
            RenderGraphResource h = graph.CreateTexture("depth", desc);
            graph.AddPass("p", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.WriteStorage(h).SetNeverCull(); });
            ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
            ASSERT_NE(graph.TextureOf(h), nullptr) << c.format;
            EXPECT_EQ(graph.TextureOf(h)->desc.usage, c.usage) << c.format;
            rhi::TextureView* dov = graph.DepthOnlyViewOf(h);
            EXPECT_EQ(dov != nullptr, c.depthOnlyView) << c.format;
            if (dov != nullptr)
            {
                EXPECT_EQ(dov->desc.aspect, rhi::TextureAspect::DepthOnly);
                EXPECT_EQ(std::string(dov->desc.label.Data(), dov->desc.label.Size()), "RGDepthOnlyView");
            }
            // The same texture from the pool in the next frame gets a new depth-only view of its own.
            rhi::Texture* first = graph.TextureOf(h);
            graph.Reset();
            graph.BeginFrame(1);
            RenderGraphTextureDesc again(c.format, 16, 16);
            RenderGraphResource h2 = graph.CreateTexture("depth", again);
            graph.AddPass("p", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.WriteStorage(h2).SetNeverCull(); });
            ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
            EXPECT_EQ(graph.TextureOf(h2), first) << c.format;
            EXPECT_EQ(graph.DepthOnlyViewOf(h2) != nullptr, c.depthOnlyView) << c.format;
        }
    }

    TEST_F(RenderGraphTransients, FailedCreationsAreSummedIntoOneWarning)
    {
        CaptureSink sink;
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        LogEncoder encoder(&recorder);
        Frame(graph, encoder, 0, 32, nullptr, 2); // two textures go to the pool
        recorder.Push("Device::CreateTexture", core::ErrorCode::OutOfMemory);
        recorder.Push("Device::CreateTexture", core::ErrorCode::Ok);
        recorder.Push("Device::CreateTexture", core::ErrorCode::OutOfMemory);
        recorder.Push("Device::CreateTexture", core::ErrorCode::Ok);
        recorder.Push("Device::CreateTexture", core::ErrorCode::OutOfMemory);
        graph.BeginFrame(1);
        std::vector<RenderGraphResource> handles;
        for (int i = 0; i < 2; ++i)
        {
            RenderGraphTextureDesc desc(18, 32, 32);
            handles.push_back(graph.CreateTexture(("hit" + std::to_string(i)).c_str(), desc));
        }
        for (int i = 0; i < 5; ++i)
        {
            RenderGraphTextureDesc desc(18, 40 + i, 20);
            handles.push_back(graph.CreateTexture(("new" + std::to_string(i)).c_str(), desc));
        }
        graph.AddPass("p", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) {
            b.SetNeverCull();
            for (RenderGraphResource h : handles)
                b.WriteStorage(h);
        });
        ASSERT_EQ(graph.Compile(), core::ErrorCode::Ok);
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0], "RenderGraph: transient alloc FAILED 3/5 (poolHit=2); first fail 'new0' 40x20");
        EXPECT_EQ(graph.TextureOf(handles[2]), nullptr);
        EXPECT_EQ(graph.AllocationIdOf(handles[2]), 3u); // a failed attempt still takes an id
    }

    TEST_F(RenderGraphTransients, ReleaseListsWaitForTheirFrameSlot)
    {
        for (i32 inFlight : {2, 3})
        {
            recorder.calls.clear();
            RenderGraph graph(core::DefaultAllocator(), device, inFlight);
            EXPECT_EQ(graph.ReleaseListCount(), static_cast<usize>(inFlight));
            LogEncoder encoder(&recorder);
            // A buffer always goes to the release list of its frame.
            graph.BeginFrame(10);
            RenderGraphResource buf = graph.CreateBuffer("buf", RenderGraphBufferDesc{256, rhi::BufferUsage::Storage});
            graph.AddPass("p", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.WriteStorage(buf).SetNeverCull(); });
            ASSERT_EQ(graph.Execute(&encoder), core::ErrorCode::Ok);
            graph.EndFrame();
            for (u32 frame = 11; frame <= 10u + static_cast<u32>(inFlight); ++frame)
            {
                graph.BeginFrame(frame);
                EXPECT_EQ(recorder.Count("Device::DestroyBuffer"), frame == 10u + static_cast<u32>(inFlight) ? 1 : 0)
                    << inFlight << " " << frame;
                graph.EndFrame();
            }
        }
    }

    TEST_F(RenderGraphTransients, NullEncoderHandsTheTransientsBack)
    {
        RenderGraph graph(core::DefaultAllocator(), device, 2);
        for (u32 frame = 0; frame < 3; ++frame)
        {
            graph.BeginFrame(frame);
            RenderGraphTextureDesc desc(18, 32, 32);
            RenderGraphResource h = graph.CreateTexture("t", desc);
            graph.AddPass("p", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.WriteStorage(h).SetNeverCull(); });
            ASSERT_EQ(graph.Execute(nullptr), core::ErrorCode::Ok);
            EXPECT_EQ(graph.TextureOf(h), nullptr);
            graph.EndFrame();
        }
        EXPECT_EQ(recorder.Count("Device::CreateTexture"), 1);
        EXPECT_EQ(graph.Pool()->Size(), 1u);
    }

    // The pool hands out the oldest texture of an equal description first, and a usage that differs
    // is another description.
    TEST(TransientPool, OldestEqualDescriptionFirstAndUsageCounts)
    {
        TransientTexturePool pool(nullptr, core::DefaultAllocator());
        rhi::TextureDesc key;
        key.format = static_cast<rhi::TextureFormat>(18);
        key.width = key.height = 64;
        rhi::TextureDesc storage = key;
        storage.usage |= rhi::TextureUsage::Storage;
        auto* t1 = reinterpret_cast<rhi::Texture*>(0x10);
        auto* t2 = reinterpret_cast<rhi::Texture*>(0x20);
        auto* t3 = reinterpret_cast<rhi::Texture*>(0x30);
        auto* v = reinterpret_cast<rhi::TextureView*>(0x40);
        pool.Release(storage, t3, v, 3);
        pool.Release(key, t1, v, 1);
        pool.Release(key, t2, v, 2);
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        u64 id = 0;
        ASSERT_TRUE(pool.Acquire(key, &texture, &view, &id));
        EXPECT_EQ(texture, t1);
        EXPECT_EQ(id, 1u);
        ASSERT_TRUE(pool.Acquire(key, &texture, &view, &id));
        EXPECT_EQ(texture, t2);
        EXPECT_FALSE(pool.Acquire(key, &texture, &view, &id));
        EXPECT_EQ(texture, nullptr);
        EXPECT_EQ(id, 0u);
        ASSERT_TRUE(pool.Acquire(storage, &texture, &view, &id));
        EXPECT_EQ(texture, t3);
    }

    TEST(RenderGraphTransientsNoDevice, NoDeviceNoPoolNoObjects)
    {
        CaptureSink sink;
        RenderGraph graph(core::DefaultAllocator(), nullptr, 2);
        graph.BeginFrame(0);
        RenderGraphTextureDesc desc(18, 32, 32);
        RenderGraphResource h = graph.CreateTexture("t", desc);
        graph.AddPass("p", RenderGraphPassType::Compute, [&](RenderGraphPassBuilder& b) { b.WriteStorage(h).SetNeverCull(); });
        EXPECT_EQ(graph.Pool(), nullptr);
        EXPECT_EQ(graph.Compile(), core::ErrorCode::Ok);
        EXPECT_EQ(graph.TextureOf(h), nullptr);
        EXPECT_TRUE(sink.lines.empty());
    }
} // namespace
