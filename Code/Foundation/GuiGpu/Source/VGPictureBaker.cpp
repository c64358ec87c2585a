/*
 * Records baked pictures and atlas pages into textures and hands their views to the registered
 * renderers, keyed by image pointer. Each Update ages retired textures, then draws the bakes that
 * are not ready and the atlas pages with pending entries, all through one private context and
 * renderer. Targets let go by Release wait in m_retiring for m_frameCount updates, since earlier
 * frames may still sample them. Init must succeed before Update draws anything.
 */
#include "GuiGpu/VGPictureBaker.h"

namespace vg
{
    // m_renderer and m_textService take m_allocator rather than the parameter, so a null allocator
    // becomes the default one. This needs m_allocator to be declared before them in the class,
    // because members initialise in declaration order.
    VGPictureBaker::VGPictureBaker(core::Allocator* allocator, rhi::Device* device, fonts::FontSet* fontSet)
        : VGPictureAtlas(allocator), m_allocator(allocator != nullptr ? allocator : core::DefaultAllocator()),
          m_device(device), m_renderer(m_allocator), m_textService(fontSet, m_allocator), m_context(&m_textService)
    {
    }

    VGPictureBaker::~VGPictureBaker() { Clear(); }

    // Returns 0 on success, kNoBaseProgram when either base module is missing, else the renderer's
    // error code as a number. The other modules are passed on unchecked and may be null.
    u32 VGPictureBaker::Init(const VGPictureBakerDesc& desc)
    {
        if (desc.vgVertex == nullptr || desc.vgFragment == nullptr)
            return kNoBaseProgram;
        m_colorFormat = desc.colorFormat;
        m_frameCount = desc.frameCount == 0 ? 1 : desc.frameCount;
        VGShaderSet shaders;
        shaders.modules[kVgVertex] = desc.vgVertex;
        shaders.modules[kVgFragment] = desc.vgFragment;
        shaders.modules[kRadialFragment] = desc.radialFragment;
        shaders.modules[kConicFragment] = desc.conicFragment;
        shaders.modules[kDistanceFieldFragment] = desc.distanceFieldFragment;
        shaders.modules[kFillVertex] = desc.fillVertex;
        VGMsaaConfig config;
        config.outputFlag = desc.outputFlag;
        const core::ErrorCode result = m_renderer.Init(m_device, shaders, m_colorFormat, m_frameCount, config);
        if (result != core::ErrorCode::Ok)
            return static_cast<u32>(result);
        m_context.SetGradientShaders(shaders.HasGradientPrograms());
        return 0;
    }

    void VGPictureBaker::SetFontSet(fonts::FontSet* fontSet)
    {
        m_textService.SetFontSet(fontSet);
        m_context.SetTextService(&m_textService);
    }

    // A renderer may join late: it is given the views baked so far, and later bakes reach it
    // through m_renderers. Null and repeated renderers are ignored.
    void VGPictureBaker::AddRenderer(VGRenderer* renderer)
    {
        if (renderer == nullptr)
            return;
        for (VGRenderer* known : m_renderers)
            if (known == renderer)
                return;
        m_renderers.PushBack(renderer);
        for (const GpuImage& bake : m_bakeImages)
            if (bake.view != nullptr)
                renderer->SetImageTexture(bake.image, bake.view);
        for (const GpuImage& page : m_pages)
            if (page.view != nullptr)
                renderer->SetImageTexture(page.image, page.view);
    }

    // Asks the renderer to forget each view this baker registered before dropping it from the
    // list, since Release no longer reaches it afterwards. An unknown renderer changes nothing.
    void VGPictureBaker::RemoveRenderer(VGRenderer* renderer)
    {
        for (usize i = 0; i < m_renderers.Size(); ++i)
        {
            if (m_renderers[i] != renderer)
                continue;
            for (const GpuImage& bake : m_bakeImages)
                if (bake.view != nullptr)
                    renderer->ForgetImage(bake.image);
            for (const GpuImage& page : m_pages)
                if (page.view != nullptr)
                    renderer->ForgetImage(page.image);
            m_renderers.RemoveAt(i);
            return;
        }
    }

    // Detaches a target without destroying it: the renderers forget the image, then texture and
    // view move to m_retiring. With both fields null a second call does nothing, and
    // RenderAtlasPage sees a page that has to be created.
    void VGPictureBaker::Release(GpuImage& gpu)
    {
        if (gpu.view != nullptr)
            for (VGRenderer* renderer : m_renderers)
                renderer->ForgetImage(gpu.image);
        if (gpu.view != nullptr || gpu.texture != nullptr)
            m_retiring.PushBack(Retiring{gpu.texture, gpu.view, m_frameCount});
        gpu.texture = nullptr;
        gpu.view = nullptr;
    }

    void VGPictureBaker::AgeRetiring(bool all)
    {
        // Walks backwards because RemoveAt(i) must not disturb the entries still to visit.
        for (usize i = m_retiring.Size(); i-- > 0;)
        {
            Retiring& r = m_retiring[i];
            // With m_frameCount 2, a released target counts from 2 to 1 in the next update and
            // reaches 0 in the one after, where it is destroyed. Passing all skips the count.
            if (!all && --r.updatesLeft > 0)
                continue;
            if (m_device != nullptr)
            {
                if (r.view != nullptr)
                    m_device->DestroyTextureView(&r.view);
                if (r.texture != nullptr)
                    m_device->DestroyTexture(&r.texture);
            }
            m_retiring.RemoveAt(i);
        }
    }

    void VGPictureBaker::ReleaseImage(const assets::ImageBuffer* image)
    {
        for (usize i = 0; i < m_bakeImages.Size(); ++i)
        {
            if (m_bakeImages[i].image != image)
                continue;
            Release(m_bakeImages[i]);
            m_bakeImages.RemoveAt(i);
            return;
        }
    }

    bool VGPictureBaker::CreateTarget(u32 width, u32 height, const char* label, GpuImage& out)
    {
        if (m_device == nullptr)
            return false;
        rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget2D(m_colorFormat, width, height, 1, label);
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget;
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = m_colorFormat;
        viewDesc.dimension = rhi::TextureViewDimension::View2D;
        viewDesc.mipLevelCount = 1;
        viewDesc.arrayLayerCount = 1;
        if (m_device->CreateTexture(desc, &out.texture) != rhi::ErrorCode::Ok || out.texture == nullptr ||
            m_device->CreateTextureView(out.texture, viewDesc, &out.view) != rhi::ErrorCode::Ok || out.view == nullptr)
        {
            // Never recorded: nothing in flight can use it.
            out.view = nullptr;
            if (out.texture != nullptr)
                m_device->DestroyTexture(&out.texture);
            out.texture = nullptr;
            return false;
        }
        return true;
    }

    // Records what m_context holds as one pass into the texture and leaves it in ShaderRead.
    // Returns false when the encoder's count of left-out draws changed meanwhile, which tells the
    // caller that the contents are incomplete.
    bool VGPictureBaker::DrawPass(rhi::CommandEncoder* encoder, u32 slot, rhi::Texture* texture, rhi::TextureView* view,
                                  u32 before, bool clear, u32 width, u32 height, const char* label)
    {
        const u64 leftOut = encoder->leftOutDraws();
        m_context.FlushBatch();
        const VGSurfaceDraw draw = m_renderer.Prepare(m_context, slot, width, height);
        encoder->textureBarrier(texture, before, rhi::ResourceState::RenderTarget);
        rhi::RenderPassDesc desc;
        desc.colorAttachmentCount = 1;
        desc.colorAttachments[0].view = view;
        desc.colorAttachments[0].loadOp = clear ? rhi::LoadOp::Clear : rhi::LoadOp::Load;
        desc.colorAttachments[0].storeOp = rhi::StoreOp::Store;
        for (f32& c : desc.colorAttachments[0].clearColor)
            c = 0.0f;
        desc.label = label;
        if (rhi::RenderPassEncoder* pass = encoder->beginRenderPass(desc))
        {
            // With nothing valid to draw the pass still begins and ends, so its clear takes
            // effect.
            if (draw.valid)
                m_renderer.DrawFullTarget(pass, static_cast<f32>(width), static_cast<f32>(height), slot, draw);
            pass->End();
        }
        encoder->textureBarrier(texture, rhi::ResourceState::RenderTarget, rhi::ResourceState::ShaderRead);
        return encoder->leftOutDraws() == leftOut;
    }

    // On success the view goes to the registered renderers, and ready stops Update from baking the
    // picture again. On failure ready is not set, so the next Update tries anew.
    bool VGPictureBaker::BakePicture(rhi::CommandEncoder* encoder, u32 slot, VGBakedPicture& bake)
    {
        GpuImage gpu;
        gpu.image = bake.image.Get();
        if (gpu.image == nullptr || bake.picture.Get() == nullptr ||
            !CreateTarget(bake.width, bake.height, "picture bake", gpu))
            return false;
        m_context.BeginFrame();
        m_context.DrawPicture(*bake.picture.Get(), Rectangle(0.0f, 0.0f, static_cast<f32>(bake.width), static_cast<f32>(bake.height)));
        if (!DrawPass(encoder, slot, gpu.texture, gpu.view, rhi::ResourceState::Undefined, true, bake.width, bake.height,
                      "picture bake"))
        {
            // Draws the device left out (pipelines still being made): the bake is made again in a
            // later update, and this target retires once no frame in flight can hold it.
            Release(gpu);
            return false;
        }
        for (VGRenderer* renderer : m_renderers)
            renderer->SetImageTexture(gpu.image, gpu.view);
        m_bakeImages.PushBack(gpu);
        bake.ready = true;
        return true;
    }

    bool VGPictureBaker::RenderAtlasPage(rhi::CommandEncoder* encoder, u32 slot, u32 page)
    {
        GpuImage& gpu = m_pages[page];
        VGAtlasPage& atlasPage = Page(page);
        // A page texture is made on first use and kept. Later passes add only the unbaked entries,
        // so earlier drawings stay unless the page needs a clear.
        const bool created = gpu.texture == nullptr;
        if (created)
        {
            gpu.image = &atlasPage.image;
            if (!CreateTarget(VGAtlasPage::kSize, VGAtlasPage::kSize, "picture atlas", gpu))
                return false;
        }
        m_context.BeginFrame();
        const Color white(1.0f, 1.0f, 1.0f, 1.0f);
        for (usize i = 0; i < EntryCount(); ++i)
        {
            const VGAtlasEntry& entry = Entry(i);
            if (entry.page != page || entry.baked || entry.picture.Get() == nullptr)
                continue;
            const Rectangle rect(static_cast<f32>(entry.x), static_cast<f32>(entry.y), static_cast<f32>(entry.width),
                                 static_cast<f32>(entry.height));
            // The clip keeps a picture from painting over neighbouring entries on the page.
            m_context.PushClip(rect);
            m_context.DrawPicture(*entry.picture.Get(), rect, entry.mask ? &white : nullptr);
            m_context.PopClip();
        }
        // A new texture has no contents, so it starts Undefined and must be cleared; an older page
        // was left in ShaderRead by its previous DrawPass.
        const bool recorded =
            DrawPass(encoder, slot, gpu.texture, gpu.view, created ? rhi::ResourceState::Undefined : rhi::ResourceState::ShaderRead,
                     created || atlasPage.needsClear, VGAtlasPage::kSize, VGAtlasPage::kSize, "picture atlas");
        // Done even if the drawing was incomplete: the texture stays and created will be false
        // next time, so no later pass would hand the view to these renderers.
        if (created)
            for (VGRenderer* renderer : m_renderers)
                renderer->SetImageTexture(gpu.image, gpu.view);
        // A drawing the device left part of out is drawn again whole, over a cleared page.
        if (!recorded)
        {
            MarkPageUnbaked(page);
            return false;
        }
        MarkPageBaked(page);
        return true;
    }

    bool VGPictureBaker::Update(rhi::CommandEncoder* encoder, u32 slot)
    {
        // Ageing comes before the early return, so retired targets also run out in updates that
        // draw nothing.
        AgeRetiring(false);
        BeginUpdate();
        if (encoder == nullptr || !m_renderer.IsInitialized())
        {
            EndUpdate(false);
            return false;
        }
        bool begun = false;
        bool baked = false;
        // The renderer's frame begins at most once per update, and only if something needs
        // drawing.
        auto begin = [&] {
            if (!begun)
                m_renderer.BeginFrame(slot % m_frameCount);
            begun = true;
        };
        for (usize i = 0; i < BakeCount(); ++i)
        {
            VGBakedPicture& bake = Bake(i);
            if (bake.ready)
                continue;
            begin();
            // The call stands left of ||, so it runs even when baked is already true; the other
            // way round, drawing would stop after the first success.
            baked = BakePicture(encoder, slot % m_frameCount, bake) || baked;
        }
        for (u32 page = 0; page < PageCount() && page < kMaxPages; ++page)
        {
            if (!PageHasPending(page))
                continue;
            begin();
            baked = RenderAtlasPage(encoder, slot % m_frameCount, page) || baked;
        }
        EndUpdate(baked);
        return baked;
    }

    void VGPictureBaker::Clear()
    {
        // Release needs the renderer list and the page images, so it runs before Reset and
        // m_renderers.Clear.
        for (GpuImage& bake : m_bakeImages)
            Release(bake);
        m_bakeImages.Clear();
        for (GpuImage& page : m_pages)
            Release(page);
        Reset();
        m_renderers.Clear();
        // Only the surface's teardown clears, after the device went idle.
        AgeRetiring(true);
        if (m_renderer.IsInitialized())
            m_renderer.ReleaseGpuObjects();
    }
} // namespace vg
