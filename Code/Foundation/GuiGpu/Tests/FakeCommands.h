/*
 * Stands in for the command interfaces so that tests can inspect which commands were issued
 * without a GPU. FakeEncoder hands out its single FakePass for each render pass, so recordings
 * from successive passes pile up in the same vectors. Commands with empty bodies are accepted and
 * leave no trace, and WarningCapture separately collects log warnings for the length of a scope.
 */
#pragma once
// A render pass and a command encoder that record what the vector renderer and the picture baker
// issue, for the tests on the recording device.

#include "Core/Log.h"
#include "Rhi/Interfaces.h"

#include <string>
#include <vector>

namespace vgtest
{
    // Records the render-pass commands the renderer issues.
    class FakePass final : public rhi::RenderPassEncoder
    {
    public:
        struct Scissor
        {
            i32 x, y;
            u32 w, h;
        };
        void setPipeline(rhi::RenderPipeline* p) override { pipelines.push_back(p); }
        void setBindGroup(u32, rhi::BindGroup* g, rhi::Span<const u32> offsets) override
        {
            groups.push_back(g);
            // Stores one value per call so that this list stays in step with groups; a call with
            // no offset or with several is recorded as ~0u.
            offsetsSeen.push_back(offsets.Size() == 1 ? offsets[0] : ~0u);
        }
        void setPushConstants(u32, u32, u32, const void*) override {}
        void setVertexBuffer(u32, rhi::Buffer*, u64 offset) override { vertexOffsets.push_back(offset); }
        void setIndexBuffer(rhi::Buffer*, rhi::IndexFormat, u64) override {}
        // Direct and indexed draws share one list, holding vertex or index counts in the order
        // issued; instance counts and first positions are dropped.
        void draw(u32 count, u32, u32, u32) override { draws.push_back(count); }
        void drawIndexed(u32 count, u32, u32, i32, u32) override { draws.push_back(count); }
        void drawIndirect(rhi::Buffer*, u64, u32, u32) override {}
        void drawIndexedIndirect(rhi::Buffer*, u64, u32, u32) override {}
        void setViewport(f32, f32, f32, f32, f32, f32) override {}
        void setScissor(i32 x, i32 y, u32 w, u32 h) override { scissors.push_back({x, y, w, h}); }
        void setBlendConstants(f32, f32, f32, f32) override {}
        void setStencilReference(u32 r) override { references.push_back(r); }
        void executeBundles(rhi::Span<rhi::RenderBundle* const>) override {}
        void writeTimestamp(rhi::QuerySet*, u32) override {}
        void beginOcclusionQuery(rhi::QuerySet*, u32) override {}
        void endOcclusionQuery(rhi::QuerySet*, u32) override {}
        void End() override {}

        // Each command kind has its own list, so order is kept within a kind but not between
        // kinds: a test can't tell from these whether a scissor came before a given draw.
        std::vector<rhi::RenderPipeline*> pipelines;
        std::vector<rhi::BindGroup*> groups;
        std::vector<u32> offsetsSeen;
        std::vector<u64> vertexOffsets;
        std::vector<u32> draws;
        std::vector<Scissor> scissors;
        std::vector<u32> references;
    };

    // A command encoder that hands out one recording pass and counts passes and barriers.
    class FakeEncoder final : public rhi::CommandEncoder
    {
    public:
        // Label and clear flag are stored before the failure switch is looked at, so refused
        // passes are counted too. The first colour attachment is read without a check, so the
        // descriptor must have one.
        rhi::RenderPassEncoder* beginRenderPass(const rhi::RenderPassDesc& desc) override
        {
            labels.emplace_back(desc.label.Data(), desc.label.Size());
            clears.push_back(desc.colorAttachments[0].loadOp == rhi::LoadOp::Clear);
            return failPasses ? nullptr : &pass;
        }
        rhi::ComputePassEncoder* beginComputePass(rhi::ComputePassDesc) override { return nullptr; }
        rhi::RenderBundleEncoder* createRenderBundleEncoder(const rhi::RenderBundleEncoderDesc&) override { return nullptr; }
        // Counts calls, however many transitions one descriptor holds.
        void barrier(const rhi::BarrierDesc&) override { ++barriers; }
        void copyBufferToBuffer(rhi::Buffer*, u64, rhi::Buffer*, u64, u64) override {}
        void copyBufferToTexture(rhi::Buffer*, rhi::Texture*, const rhi::BufferTextureCopy&) override {}
        void copyTextureToBuffer(rhi::Texture*, rhi::Buffer*, const rhi::BufferTextureCopy&) override {}
        void copyTextureToTexture(rhi::Texture*, rhi::Texture*, const rhi::TextureCopy&) override {}
        void blit(rhi::Texture*, rhi::Texture*) override {}
        void generateMipmaps(rhi::Texture*) override {}
        void resolveTexture(rhi::Texture*, rhi::Texture*) override {}
        void resetQuerySet(rhi::QuerySet*, u32, u32) override {}
        void writeTimestamp(rhi::QuerySet*, u32) override {}
        void beginPipelineStatisticsQuery(rhi::QuerySet*, u32) override {}
        void endPipelineStatisticsQuery(rhi::QuerySet*, u32) override {}
        void resolveQuerySet(rhi::QuerySet*, u32, u32, rhi::Buffer*, u64) override {}
        void beginDebugLabel(rhi::StringView, f32, f32, f32, f32) override {}
        void endDebugLabel() override {}
        void insertDebugLabel(rhi::StringView, f32, f32, f32, f32) override {}
        rhi::CommandBuffer* finish() override { return nullptr; }
        // With `leaveOutDraws` every draw counts as left out, as by a device still making its pipelines.
        u64 leftOutDraws() override { return leaveOutDraws ? pass.draws.size() : 0; }

        // Held by value and never reset here, so a pointer from beginRenderPass is valid as long
        // as the encoder, and draws.size() covers all passes so far.
        FakePass pass;
        std::vector<std::string> labels;
        std::vector<bool> clears;
        int barriers = 0;
        // When set, beginRenderPass returns null, which lets a test follow the caller's failure
        // path.
        bool failPasses = false;
        // The total reported runs over the encoder's whole life: 3 draws in one pass and 2 in the
        // next give 5.
        bool leaveOutDraws = false;
    };

    // Keeps the "VG" warnings logged while it lives.
    struct WarningSink final : core::LogSink
    {
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Both level and category must match, so errors and other categories' warnings are
            // ignored. The text is copied because the view need not outlive the call.
            if (level == core::LogLevel::Warning && category == core::StringView("VG"))
                messages.emplace_back(message.Data(), message.Size());
        }
        std::vector<std::string> messages;
    };

    // Ties the sink's registration to a scope: create it before the code under test, then read
    // sink.messages while it is still alive.
    struct WarningCapture
    {
        WarningCapture() { core::Logger::Get().AddSink(&sink); }
        // The destructor body runs before the sink member is destroyed, so the logger never keeps
        // a pointer to a dead sink.
        ~WarningCapture() { core::Logger::Get().RemoveSink(&sink); }
        WarningSink sink;
    };
} // namespace vgtest
