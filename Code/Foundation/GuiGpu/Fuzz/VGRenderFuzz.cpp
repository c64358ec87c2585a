// The vector drawing fuzzer's command stream, then the finished frame through the vector renderer
// on the null device: Prepare into the frame slot's buffers (with and without a stencil target),
// the frame's layers rendered and blurred through an encoder, and Draw into a pass that records
// nothing. The renderer must never read past the list or write past its buffers, whatever the
// batches and layers say.
#include "GuiGpu/VGRenderer.h"

#include "Rhi/Null/NullBackend.h"

namespace
{
    void RenderFrame(const vg::VGContext& context, u8 flags);
}

#define VECTOR_DRAW_FRAME_HOOK(context, flags) RenderFrame(context, flags)
#include "../../VectorGraphics/Fuzz/VectorDrawFuzz.cpp"

namespace
{
    class QuietPass final : public rhi::RenderPassEncoder
    {
    public:
        void setPipeline(rhi::RenderPipeline*) override {}
        void setBindGroup(u32, rhi::BindGroup*, rhi::Span<const u32>) override {}
        void setPushConstants(u32, u32, u32, const void*) override {}
        void setVertexBuffer(u32, rhi::Buffer*, u64) override {}
        void setIndexBuffer(rhi::Buffer*, rhi::IndexFormat, u64) override {}
        void draw(u32, u32, u32, u32) override {}
        void drawIndexed(u32, u32, u32, i32, u32) override {}
        void drawIndirect(rhi::Buffer*, u64, u32, u32) override {}
        void drawIndexedIndirect(rhi::Buffer*, u64, u32, u32) override {}
        void setViewport(f32, f32, f32, f32, f32, f32) override {}
        void setScissor(i32 x, i32 y, u32 w, u32 h) override
        {
            if (x < 0 || y < 0 || u64(x) + w > 816 || u64(y) + h > 592)
                Fail("scissor outside the viewport");
        }
        void setBlendConstants(f32, f32, f32, f32) override {}
        void setStencilReference(u32) override {}
        void executeBundles(rhi::Span<rhi::RenderBundle* const>) override {}
        void writeTimestamp(rhi::QuerySet*, u32) override {}
        void beginOcclusionQuery(rhi::QuerySet*, u32) override {}
        void endOcclusionQuery(rhi::QuerySet*, u32) override {}
        void End() override {}
    };

    // An encoder whose passes record nothing, so that layers are placed, rendered and blurred.
    class QuietEncoder final : public rhi::CommandEncoder
    {
    public:
        rhi::RenderPassEncoder* beginRenderPass(const rhi::RenderPassDesc&) override { return &pass; }
        rhi::ComputePassEncoder* beginComputePass(rhi::ComputePassDesc) override { return nullptr; }
        rhi::RenderBundleEncoder* createRenderBundleEncoder(const rhi::RenderBundleEncoderDesc&) override { return nullptr; }
        void barrier(const rhi::BarrierDesc&) override {}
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
        QuietPass pass;
    };

    // The device and the renderers live for the whole run, as a GUI's do across frames.
    struct Gpu
    {
        Gpu()
        {
            if (rhi::CreateNullBackend(&backend, core::DefaultAllocator()) != rhi::ErrorCode::Ok ||
                backend->enumerateAdapters()[0]->CreateDevice(rhi::DeviceDesc(), &device) != rhi::ErrorCode::Ok)
                Fail("no null device");
            for (u32 i = 0; i < vg::kShaderCount; ++i)
            {
                rhi::ShaderModuleDesc desc;
                desc.entryPoint = "main";
                device->CreateShaderModule(desc, &shaders.modules[i]);
            }
            vg::VGMsaaConfig stencil;
            stencil.stencilFormat = static_cast<u32>(rhi::TextureFormat::Depth24PlusStencil8);
            stencil.sampleCount = 4;
            if (plain.Init(device, shaders, rhi::TextureFormat::RGBA8UnormSrgb, 2, vg::VGMsaaConfig()) != rhi::ErrorCode::Ok ||
                stenciled.Init(device, shaders, rhi::TextureFormat::BGRA8UnormSrgb, 2, stencil) != rhi::ErrorCode::Ok)
                Fail("renderer init");
        }
        rhi::Backend* backend = nullptr;
        rhi::Device* device = nullptr;
        vg::VGShaderSet shaders;
        vg::VGRenderer plain;
        vg::VGRenderer stenciled;
        u32 frame = 0;
    };

    void RenderFrame(const vg::VGContext& context, u8 flags)
    {
        static Gpu gpu;
        vg::VGRenderer& renderer = (flags & 4) != 0 ? gpu.stenciled : gpu.plain;
        const u32 slot = gpu.frame++ % 2;
        renderer.BeginFrame(slot);
        QuietPass pass;
        QuietEncoder encoder;
        for (i32 surface = 0; surface < 2; ++surface)
        {
            vg::VGSurfaceDraw draw = renderer.Prepare(context, slot, 816, 592);
            // Folding batches of one state only ever lowers the count, never to nothing.
            if (draw.valid && (draw.batchCount == 0 || draw.batchCount > context.batches.Size()))
                Fail("prepared batch count");
            renderer.RenderLayers(&encoder, slot, draw);
            renderer.Draw(&pass, 0.0f, 0.0f, 816.0f, 592.0f, slot, draw);
        }
    }
} // namespace
