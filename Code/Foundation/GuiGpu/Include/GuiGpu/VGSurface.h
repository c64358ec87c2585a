#pragma once
// The GUI's drawing frame on one device: one draw context that GUI roots draw into, one vector
// renderer per target configuration, and the external texture views bound to GUI images.
// Prepare (outside render passes) draws a root and uploads its list; Record (inside the caller's
// pass on the target) records it.

#include "GuiGpu/VGPictureBaker.h"
#include "GuiGpu/VGRenderer.h"

#include "Core/Math/Float4x4.h"
#include "Fonts/FontSetTextService.h"
#include "VectorGraphics/VGContext.h"

namespace gui
{
    class SceneRoot;
}

namespace vg
{
    // One target the surface draws into.
    struct VGTargetDesc
    {
        i32 x = 0;
        i32 y = 0;
        u32 width = 0;
        u32 height = 0;
        u32 colorFormat = static_cast<u32>(rhi::TextureFormat::BGRA8Unorm);
        u32 stencilFormat = 0;
        u32 sampleCount = 1;
        u8 outputFlag = 0;
        u32 frameIndex = 0;
        core::Float4x4 transform = core::Float4x4::Identity();
    };

    // What Prepare made: null renderer means nothing to record.
    struct VGSurfaceFrame
    {
        VGRenderer* renderer = nullptr;
        VGSurfaceDraw draw;
        VGTargetDesc target;
    };

    class VGSurface
    {
    public:
        // Pictures are baked in pictureFormat with pictureFlag as their renderer's output flag.
        VGSurface(core::Allocator* allocator, rhi::Device* device, u32 frameCount, fonts::FontSet* fontSet,
                  const VGShaderSet& shaders, rhi::TextureFormat pictureFormat = rhi::TextureFormat::RGBA8UnormSrgb,
                  u32 pictureFlag = 0);
        ~VGSurface();
        VGSurface(const VGSurface&) = delete;
        VGSurface& operator=(const VGSurface&) = delete;

        bool HasBaseProgram() const { return m_shaders.HasBaseProgram(); }
        void BeginFrame();
        // The first call in a surface frame bakes what the picture cache was asked for; true when
        // something was baked.
        bool UpdatePictures(rhi::CommandEncoder* encoder, u32 slot);
        VGSurfaceFrame Prepare(gui::SceneRoot* root, const VGTargetDesc& target, rhi::CommandEncoder* encoder);
        // Prepare for a list drawn by the callback instead of a root (tools and tests).
        VGSurfaceFrame PrepareWith(void (*draw)(VGContext& context, void* user), void* user, const VGTargetDesc& target,
                                   rhi::CommandEncoder* encoder);
        void Record(rhi::RenderPassEncoder* pass, const VGSurfaceFrame& frame);
        void Draw(gui::SceneRoot* root, rhi::RenderPassEncoder* pass, const VGTargetDesc& target);
        // Null when the base program is missing or the cache failed to initialise.
        VGPictureCache* PictureCache() const { return m_pictureCache.Get(); }
        VGPictureBaker* PictureBaker() const { return m_pictureCache.Get(); }
        void SetFontSet(fonts::FontSet* fontSet);

        // Bindings of GUI images to external views, replayed into every renderer.
        void SetTexture(const assets::ImageBuffer* image, rhi::TextureView* view);
        usize RemoveTexture(const assets::ImageBuffer* image);

        VGContext& Context() { return m_context; }
        // Batches the renderer draws for the last prepared list, after folding compatible ones.
        u32 LastDrawnBatches() const { return m_lastDrawnBatches; }
        usize RendererCount() const { return m_renderers.Size(); }
        u64 FrameCounter() const { return m_frameCounter; }

    private:
        struct RendererEntry
        {
            VGRenderer* renderer = nullptr;
            u32 colorFormat = 0;
            u32 stencilFormat = 0;
            u32 sampleCount = 0;
            u8 outputFlag = 0;
            u64 lastFrame = ~u64(0);
        };
        struct Binding
        {
            const assets::ImageBuffer* image = nullptr;
            rhi::TextureView* view = nullptr;
        };

        VGRenderer* AcquireRenderer(const VGTargetDesc& target);
        template <class DrawList>
        VGSurfaceFrame PrepareList(const VGTargetDesc& target, rhi::CommandEncoder* encoder, DrawList&& drawList);

        core::Allocator* m_allocator;
        rhi::Device* m_device;
        u32 m_frameCount;
        VGShaderSet m_shaders;
        fonts::FontSetTextService m_textService;
        VGContext m_context;
        u32 m_lastDrawnBatches = 0;
        core::UniquePtr<VGPictureBaker> m_pictureCache;
        core::Array<RendererEntry> m_renderers;
        core::Array<Binding> m_bindings;
        u64 m_frameCounter = 0;
        bool m_picturesUpdated = false;
        // The last list was refused for passing the vertex ceiling; what filled it is named once.
        bool m_passedCeiling = false;
        bool m_ceilingNamed = false;
    };
} // namespace vg
