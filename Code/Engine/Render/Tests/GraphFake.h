/*
 * Gives the render tests something to run a graph on and a way to see what it did. GraphFixture
 * builds a null device, wraps it in a RecDevice that reports to the shared recorder, and offers an
 * encoder of the null device. LogEncoder instead turns encoder calls into text lines and keeps
 * copies of some descriptors, so that tests can compare order and arguments. Commands inside a
 * pass go to the recorder, since LogEncoder hands out recording pass encoders. Teardown has to run
 * pool, device, backend, because each was made from the next.
 */
#pragma once
// A recording device (null objects underneath, scripted failures, call counts) and a command
// encoder that writes every call, barriers in full, into one ordered log.
#include "RecordingBackend.h"
#include "Render/Graph/RenderGraph.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rendertest
{
    using namespace rhitest;

    inline std::string StateText(u32 s) { return std::to_string(s); }

    // Logs every encoder call; barriers as "barrier T<tex>:<before>-><after>[m<base>+<count>,l<base>+<count>]".
    class LogEncoder final : public rhi::CommandEncoder
    {
    public:
        // pass and compute are given the recorder and know nothing of log, so what happens inside
        // a pass is found in the recorder. The recorder is not owned and has to outlive the
        // encoder.
        explicit LogEncoder(Recorder* recorder) : pass(recorder), compute(recorder), m_recorder(recorder) {}
        std::vector<std::string> log;
        std::vector<rhi::BufferTextureCopy> textureToBufferRegions; // every copyTextureToBuffer region
        std::vector<rhi::RenderPassDesc> passes;
        // The regions of copyBufferToTexture in call order; the opposite direction is kept in
        // textureToBufferRegions.
        std::vector<rhi::BufferTextureCopy> textureCopies;
        std::vector<rhi::Texture*> textures; // names textures by first appearance
        // One object serves every render pass begun on this encoder, so the returned pointer does
        // not tell passes apart; passes holds one descriptor for each.
        RecRenderPass pass;
        RecComputePass compute;
        // Makes beginRenderPass return null, to try a caller against an encoder that cannot open a
        // pass. The call is still logged.
        bool nullRenderPass = false;
        bool nullBundles = false;
        // Owns the bundle encoders handed out. Each sits behind a unique_ptr, so earlier pointers
        // stay valid when the vector grows.
        std::vector<std::unique_ptr<RecBundleEncoder>> bundleEncoders;

        // Gives a texture the index of its first appearance, so that log lines do not depend on
        // addresses. Only barrier asks for ids: the first texture in any barrier is T0. Clearing
        // log leaves the ids as they are, and a texture keeps its number over several frames.
        int TextureId(rhi::Texture* t)
        {
            for (size_t i = 0; i < textures.size(); ++i)
                if (textures[i] == t)
                    return static_cast<int>(i);
            textures.push_back(t);
            return static_cast<int>(textures.size() - 1);
        }
        // The largest u32 means all remaining mips or layers and is written as "all", which keeps
        // expected strings readable.
        static std::string Count(u32 c) { return c == ~u32(0) ? std::string("all") : std::to_string(c); }

        rhi::RenderPassEncoder* beginRenderPass(const rhi::RenderPassDesc& desc) override
        {
            log.push_back("beginRenderPass " + std::string(desc.label.Data(), desc.label.Size()));
            // The descriptor is stored before the null check, so passes and the log also contain a
            // pass that failed to begin.
            passes.push_back(desc);
            return nullRenderPass ? nullptr : &pass;
        }
        rhi::ComputePassEncoder* beginComputePass(rhi::ComputePassDesc desc) override
        {
            log.push_back("beginComputePass " + std::string(desc.label.Data(), desc.label.Size()));
            return &compute;
        }
        // Recording bundle encoders without a device object underneath (null when `nullBundles`).
        rhi::RenderBundleEncoder* createRenderBundleEncoder(const rhi::RenderBundleEncoderDesc& desc) override
        {
            log.push_back("createRenderBundleEncoder");
            if (nullBundles)
                return nullptr;
            bundleEncoders.push_back(std::make_unique<RecBundleEncoder>(nullptr, m_recorder));
            bundleEncoders.back()->desc = desc;
            return bundleEncoders.back().get();
        }
        void barrier(const rhi::BarrierDesc& d) override
        {
            // A call becomes one line however many barriers it carries, buffers before textures.
            // Moving all layers of mip 0 of the first texture from state 1 to 2 reads "barrier
            // T0:1->2[m0+1,l0+all]". Buffer entries show states only, so two buffers cannot be
            // told apart. A call without barriers still leaves the bare word.
            std::string text = "barrier";
            for (const rhi::BufferBarrier& b : d.buffers)
                text += " B:" + StateText(b.before) + "->" + StateText(b.after);
            for (const rhi::TextureBarrier& b : d.textures)
                text += " T" + std::to_string(TextureId(b.texture)) + ":" + StateText(b.before) + "->" + StateText(b.after) +
                        "[m" + std::to_string(b.baseMip) + "+" + Count(b.mipCount) + ",l" + std::to_string(b.baseLayer) +
                        "+" + Count(b.layerCount) + "]";
            log.push_back(text);
        }
        void copyBufferToBuffer(rhi::Buffer*, u64, rhi::Buffer*, u64, u64) override { log.push_back("copyBufferToBuffer"); }
        void copyBufferToTexture(rhi::Buffer*, rhi::Texture*, const rhi::BufferTextureCopy& region) override
        {
            log.push_back("copyBufferToTexture");
            textureCopies.push_back(region);
        }
        void copyTextureToBuffer(rhi::Texture*, rhi::Buffer*, const rhi::BufferTextureCopy& region) override
        {
            log.push_back("copyTextureToBuffer");
            textureToBufferRegions.push_back(region);
        }
        void copyTextureToTexture(rhi::Texture*, rhi::Texture*, const rhi::TextureCopy&) override { log.push_back("copyTextureToTexture"); }
        void blit(rhi::Texture*, rhi::Texture*) override { log.push_back("blit"); }
        void generateMipmaps(rhi::Texture*) override { log.push_back("generateMipmaps"); }
        void resolveTexture(rhi::Texture*, rhi::Texture*) override { log.push_back("resolveTexture"); }
        // The set itself is not logged, only the first index and the count, as in "resetQuerySet 0
        // 512".
        void resetQuerySet(rhi::QuerySet*, u32 f, u32 c) override { log.push_back("resetQuerySet " + std::to_string(f) + " " + std::to_string(c)); }
        void writeTimestamp(rhi::QuerySet*, u32 i) override { log.push_back("writeTimestamp " + std::to_string(i)); }
        void beginPipelineStatisticsQuery(rhi::QuerySet*, u32) override { log.push_back("beginPipelineStatisticsQuery"); }
        void endPipelineStatisticsQuery(rhi::QuerySet*, u32) override { log.push_back("endPipelineStatisticsQuery"); }
        void resolveQuerySet(rhi::QuerySet*, u32 f, u32 c, rhi::Buffer*, u64) override
        {
            log.push_back("resolveQuerySet " + std::to_string(f) + " " + std::to_string(c));
        }
        void beginDebugLabel(rhi::StringView t, f32, f32, f32, f32) override { log.push_back("label " + std::string(t.Data(), t.Size())); }
        void endDebugLabel() override { log.push_back("endLabel"); }
        // Inserted labels leave no line, so log positions checked by tests do not shift because of
        // them.
        void insertDebugLabel(rhi::StringView, f32, f32, f32, f32) override {}
        // There is no command buffer behind this encoder, so its work cannot be submitted to a
        // queue.
        rhi::CommandBuffer* finish() override { return nullptr; }

    private:
        Recorder* m_recorder;
    };

    // A null device behind the recording device decorator.
    class GraphFixture : public ::testing::Test
    {
    protected:
        // A failed ASSERT leaves SetUp at once and the pointers after it stay null. TearDown still
        // runs and checks for that.
        void SetUp() override
        {
            ASSERT_EQ(rhi::CreateNullBackend(&nullBackend, core::DefaultAllocator()), rhi::ErrorCode::Ok);
            rhi::Span<rhi::Adapter* const> adapters = nullBackend->enumerateAdapters();
            ASSERT_GT(adapters.Size(), 0u);
            rhi::DeviceDesc desc;
            ASSERT_EQ(adapters[0]->CreateDevice(desc, &inner), rhi::ErrorCode::Ok);
            // The recorder is a member of the fixture and therefore lives longer than the device
            // that reports to it. The device is ended through destroy() and not by delete here.
            device = new RecDevice(inner, &recorder);
        }
        void TearDown() override
        {
            // The pool was made by the inner device directly, so it goes back there, and before
            // device->destroy() takes the inner device with it.
            if (nullPool != nullptr)
                inner->destroyCommandPool(&nullPool);
            if (device != nullptr)
                device->destroy(); // destroys the null device too
            if (nullBackend != nullptr)
                nullBackend->destroy();
        }
        // A command encoder of the null device underneath: executing a graph on it records the
        // frame as a submitted frame would be (draws with pipelines the device has not made yet
        // are left out).
        rhi::CommandEncoder* NullEncoder()
        {
            // Made on first use and then kept, so repeated calls return the same encoder. It comes
            // from inner and not from device, so the recorder sees nothing of its creation. If the
            // pool cannot be made, the expectation fails and null is returned.
            if (nullEncoder == nullptr)
            {
                EXPECT_EQ(inner->createCommandPool(rhi::QueueType::Graphics, &nullPool), rhi::ErrorCode::Ok);
                if (nullPool != nullptr)
                {
                    EXPECT_EQ(nullPool->createCommandEncoder(&nullEncoder), rhi::ErrorCode::Ok);
                }
            }
            return nullEncoder;
        }

        Recorder recorder;
        rhi::Backend* nullBackend = nullptr;
        // Ends together with device, which wraps it; a separate destroy would end it twice.
        rhi::Device* inner = nullptr;
        RecDevice* device = nullptr;
        rhi::CommandPool* nullPool = nullptr;
        rhi::CommandEncoder* nullEncoder = nullptr;
    };
} // namespace rendertest
