#pragma once
// The picture cache on the device: renders the pending atlas entries and bakes of the CPU
// bookkeeping (VGPictureAtlas) at the start of a frame's rendering with a renderer and a draw
// context of its own, and binds every baked texture to each registered renderer under the image
// object that names it. A released bake or page leaves every renderer at once; its texture and
// view are destroyed only after the frames in flight that may still sample them.

#include "GuiGpu/VGRenderer.h"

#include "Fonts/FontSetTextService.h"
#include "VectorGraphics/PictureAtlas.h"
#include "VectorGraphics/VGContext.h"

namespace vg
{
    // What the baker is initialised with; a default one has no modules.
    struct VGPictureBakerDesc
    {
        rhi::ShaderModule* vgVertex = nullptr;
        rhi::ShaderModule* vgFragment = nullptr;
        rhi::ShaderModule* radialFragment = nullptr;
        rhi::ShaderModule* conicFragment = nullptr;
        rhi::ShaderModule* distanceFieldFragment = nullptr;
        // The fills' vertex program; null: the fills use vgVertex.
        rhi::ShaderModule* fillVertex = nullptr;
        rhi::TextureFormat colorFormat = rhi::TextureFormat::RGBA8UnormSrgb;
        u32 outputFlag = 0;
        u32 frameCount = 2;
    };

    class VGPictureBaker final : public VGPictureAtlas
    {
    public:
        // Init's answer when either vg module is missing.
        static constexpr u32 kNoBaseProgram = 2;

        VGPictureBaker(core::Allocator* allocator, rhi::Device* device, fonts::FontSet* fontSet);
        ~VGPictureBaker() override;
        VGPictureBaker(const VGPictureBaker&) = delete;
        VGPictureBaker& operator=(const VGPictureBaker&) = delete;

        // 0 on success, kNoBaseProgram, or the renderer's error.
        u32 Init(const VGPictureBakerDesc& desc);
        // Once per frame, outside render passes and before anything is prepared: bakes what was
        // asked for. True when something was baked (the revision moved).
        bool Update(rhi::CommandEncoder* encoder, u32 slot);
        void AddRenderer(VGRenderer* renderer);
        void RemoveRenderer(VGRenderer* renderer);
        void SetFontSet(fonts::FontSet* fontSet);
        // Drops every bake, page and entry and the renderer's GPU objects.
        void Clear();

        VGRenderer& Renderer() { return m_renderer; }
        usize RendererCount() const { return m_renderers.Size(); }
        // Textures released but not destroyed yet (frames in flight may still sample them).
        usize RetiringTextureCount() const { return m_retiring.Size(); }
        rhi::TextureView* PageView(u32 page) const { return page < kMaxPages ? m_pages[page].view : nullptr; }

    protected:
        void ReleaseImage(const assets::ImageBuffer* image) override;

    private:
        struct GpuImage
        {
            const assets::ImageBuffer* image = nullptr;
            rhi::Texture* texture = nullptr;
            rhi::TextureView* view = nullptr;
        };
        struct Retiring
        {
            rhi::Texture* texture = nullptr;
            rhi::TextureView* view = nullptr;
            u32 updatesLeft = 0;
        };

        bool CreateTarget(u32 width, u32 height, const char* label, GpuImage& out);
        bool BakePicture(rhi::CommandEncoder* encoder, u32 slot, VGBakedPicture& bake);
        bool RenderAtlasPage(rhi::CommandEncoder* encoder, u32 slot, u32 page);
        // Renderers forget the image now; the texture and view retire for the frames in flight.
        void Release(GpuImage& gpu);
        void AgeRetiring(bool all);
        // Draws the context into the target; false when the device left any of its draws out.
        bool DrawPass(rhi::CommandEncoder* encoder, u32 slot, rhi::Texture* texture, rhi::TextureView* view, u32 before,
                      bool clear, u32 width, u32 height, const char* label);

        core::Allocator* m_allocator;
        rhi::Device* m_device;
        VGRenderer m_renderer;
        fonts::FontSetTextService m_textService;
        VGContext m_context;
        rhi::TextureFormat m_colorFormat = rhi::TextureFormat::RGBA8UnormSrgb;
        u32 m_frameCount = 2;
        core::Array<VGRenderer*> m_renderers;
        core::Array<GpuImage> m_bakeImages;
        GpuImage m_pages[kMaxPages];
        core::Array<Retiring> m_retiring;
    };
} // namespace vg
