/*
 * Draws vector UI into any number of render targets from one shared recording context. The path
 * runs from BeginFrame through UpdatePictures to Prepare or PrepareWith, where a callback fills
 * the context and a renderer chosen by target format uploads the result, and ends in Record inside
 * the caller's pass. Renderers are made on first need and kept until destruction, and texture
 * bindings are remembered so that later renderers get them too. The context restarts with each
 * prepared list, so what outlives a Prepare call is the returned frame and the renderer it points
 * to.
 */
#include "GuiGpu/VGSurface.h"

#include "Core/Log.h"
#include "Core/Memory/Allocator.h"
#include "Gui/DrawContext.h"
#include "Gui/SceneRoot.h"

#include <new>

namespace vg
{
    // A frameCount of 0 becomes 1 because every slot is computed as an index modulo m_frameCount.
    // The early returns leave a surface without a picture cache; the other methods test for that
    // and carry on.
    VGSurface::VGSurface(core::Allocator* allocator, rhi::Device* device, u32 frameCount, fonts::FontSet* fontSet,
                         const VGShaderSet& shaders, rhi::TextureFormat pictureFormat, u32 pictureFlag)
        : m_allocator(allocator != nullptr ? allocator : core::DefaultAllocator()), m_device(device),
          m_frameCount(frameCount == 0 ? 1 : frameCount), m_shaders(shaders), m_textService(fontSet),
          m_context(&m_textService)
    {
        // Only the renderer reads this context's frames: replayed box records stay where they were kept.
        m_context.SetReplayByReference(true);
        if (!m_shaders.HasBaseProgram())
            return;
        m_context.SetGradientShaders(m_shaders.HasGradientPrograms());
        m_context.SetBoxShader(m_shaders.HasBoxProgram());
        if (m_device == nullptr)
            return;
        m_pictureCache = core::MakeUnique<VGPictureBaker>(m_allocator, m_allocator, m_device, fontSet);
        if (!m_pictureCache.Get())
            return;
        VGPictureBakerDesc desc;
        desc.vgVertex = m_shaders[kVgVertex];
        desc.vgFragment = m_shaders[kVgFragment];
        desc.radialFragment = m_shaders[kRadialFragment];
        desc.conicFragment = m_shaders[kConicFragment];
        desc.distanceFieldFragment = m_shaders[kDistanceFieldFragment];
        desc.fillVertex = m_shaders[kFillVertex];
        desc.colorFormat = pictureFormat;
        desc.outputFlag = pictureFlag;
        desc.frameCount = m_frameCount;
        // A baker that failed to initialise is dropped at once, so a non-null m_pictureCache
        // always means a usable one.
        if (m_pictureCache->Init(desc) != 0)
            m_pictureCache = core::UniquePtr<VGPictureBaker>();
    }

    VGSurface::~VGSurface()
    {
        // Frames already submitted may still use the renderers' and the baker's device objects, so
        // the device has to go idle before anything below is destroyed.
        if ((!m_renderers.IsEmpty() || m_pictureCache.Get()) && m_device != nullptr)
            m_device->WaitIdle();
        for (RendererEntry& entry : m_renderers)
        {
            // The baker was told of this renderer in AcquireRenderer and must let go of it while
            // the object still exists.
            if (m_pictureCache.Get())
                m_pictureCache->RemoveRenderer(entry.renderer);
            // Renderers are built with placement new in allocator memory, so destructor and Free
            // are separate calls, in this order.
            entry.renderer->~VGRenderer();
            m_allocator->Free(entry.renderer);
        }
        m_renderers.Clear();
        if (m_pictureCache.Get())
            m_pictureCache->Clear();
        m_pictureCache = core::UniquePtr<VGPictureBaker>();
    }

    void VGSurface::BeginFrame()
    {
        // The counter is what AcquireRenderer compares against, so this must run once per frame
        // before any Prepare; without it the renderers' own BeginFrame would not run again.
        ++m_frameCounter;
        m_picturesUpdated = false;
    }

    bool VGSurface::UpdatePictures(rhi::CommandEncoder* encoder, u32 slot)
    {
        if (!m_pictureCache.Get() || m_picturesUpdated)
            return false;
        // Set before the update runs, so a second call in the same frame returns false whatever
        // the first one returned.
        m_picturesUpdated = true;
        return m_pictureCache->Update(encoder, slot % m_frameCount);
    }

    void VGSurface::SetFontSet(fonts::FontSet* fontSet)
    {
        m_textService.SetFontSet(fontSet);
        m_context.SetTextService(&m_textService);
        if (m_pictureCache.Get())
            m_pictureCache->SetFontSet(fontSet);
    }

    // Returns the renderer whose formats, sample count and output flag equal the target's, making
    // one if none does. Size and position are not part of the match, so two targets that differ
    // only there share a renderer. Null means that allocation or Init failed; nothing is stored
    // then, and the next call tries again.
    VGRenderer* VGSurface::AcquireRenderer(const VGTargetDesc& target)
    {
        RendererEntry* found = nullptr;
        for (RendererEntry& entry : m_renderers)
        {
            if (entry.colorFormat == target.colorFormat && entry.stencilFormat == target.stencilFormat &&
                entry.sampleCount == target.sampleCount && entry.outputFlag == target.outputFlag)
            {
                found = &entry;
                break;
            }
        }
        if (found == nullptr)
        {
            void* memory = m_allocator->Allocate(sizeof(VGRenderer), alignof(VGRenderer));
            if (memory == nullptr)
                return nullptr;
            VGRenderer* renderer = new (memory) VGRenderer(m_allocator);
            VGMsaaConfig config;
            config.sampleCount = target.sampleCount == 0 ? 1 : target.sampleCount;
            config.stencilFormat = target.stencilFormat;
            config.outputFlag = target.outputFlag;
            if (renderer->Init(m_device, m_shaders, static_cast<rhi::TextureFormat>(target.colorFormat), m_frameCount,
                               config) != core::ErrorCode::Ok)
            {
                renderer->~VGRenderer();
                m_allocator->Free(memory);
                return nullptr;
            }
            if (m_pictureCache.Get())
                m_pictureCache->AddRenderer(renderer);
            // Textures bound before this renderer existed reached only the older ones, so the
            // whole list is replayed here.
            for (const Binding& binding : m_bindings)
                renderer->SetImageTexture(binding.image, binding.view);
            RendererEntry entry;
            entry.renderer = renderer;
            entry.colorFormat = target.colorFormat;
            entry.stencilFormat = target.stencilFormat;
            entry.sampleCount = target.sampleCount;
            entry.outputFlag = target.outputFlag;
            found = &m_renderers.PushBack(entry);
        }
        // A renderer starts its frame once, however many targets share it. With the counter at 5,
        // the first target runs BeginFrame and stores 5, and the second finds 5 and skips it,
        // which keeps what the first one prepared.
        if (found->lastFrame != m_frameCounter)
        {
            found->renderer->BeginFrame(target.frameIndex % m_frameCount);
            found->lastFrame = m_frameCounter;
        }
        return found->renderer;
    }

    // Shared body of Prepare and PrepareWith. The callback runs only when the shaders, size,
    // device and renderer are all usable. On each early return frame.renderer is not set, which
    // Record takes as nothing to draw.
    template <class DrawList>
    VGSurfaceFrame VGSurface::PrepareList(const VGTargetDesc& target, rhi::CommandEncoder* encoder, DrawList&& drawList)
    {
        VGSurfaceFrame frame;
        frame.target = target;
        m_lastDrawnBatches = 0;
        if (!m_shaders.HasBaseProgram() || target.width == 0 || target.height == 0 || m_device == nullptr)
            return frame;
        VGRenderer* renderer = AcquireRenderer(target);
        if (renderer == nullptr)
            return frame;
        // Stencil fills need both a stencil format on the target and pipelines the renderer
        // managed to build; either one alone is not enough.
        m_context.SetStencilFills(target.stencilFormat != 0 && renderer->HasStencilPipelines());
        // Layers need an encoder to render them before the caller's pass; without one the context
        // draws their content in place.
        m_context.SetLayersEnabled(encoder != nullptr && m_shaders.HasLayerProgram());
        m_context.BeginFrame();
        m_context.SetTransform(target.transform);
        m_context.SetSurfaceBounds(Rectangle(0.0f, 0.0f, f32(target.width), f32(target.height)));
        m_passedCeiling = false;
        drawList();
        // Closes the batch still open after the callback; the emptiness test below and Prepare
        // both read the batch list.
        m_context.FlushBatch();
        if (m_context.batches.IsEmpty())
            return frame;
        // Wraps the frame index into the per-frame resources: with m_frameCount 3, index 7 uses
        // slot 1. Record must arrive at the same slot, so it applies the same modulo to the stored
        // target.
        const u32 slot = target.frameIndex % m_frameCount;
        frame.draw = renderer->Prepare(m_context, slot, target.width, target.height);
        m_passedCeiling = renderer->PassedCeiling();
        m_lastDrawnBatches = frame.draw.batchCount;
        frame.renderer = renderer;
        if (encoder != nullptr)
            renderer->RenderLayers(encoder, slot, frame.draw);
        return frame;
    }

    namespace
    {
        // The node and its ancestors, innermost first ("Label #score < Panel #hud < SceneRoot"),
        // at most eight of them.
        core::WideString NodePath(gui::Node* node)
        {
            core::WideString path;
            // Stops at the root or after eight nodes, whichever comes first, which bounds the
            // length of the logged line in deep trees.
            for (u32 depth = 0; node != nullptr && depth < 8; node = node->GetParent(), ++depth)
            {
                if (depth > 0)
                    path.Append(core::StringView(" < "));
                path.Append(node->GetDebugName().View());
            }
            return path;
        }
    } // namespace

    VGSurfaceFrame VGSurface::Prepare(gui::SceneRoot* root, const VGTargetDesc& target, rhi::CommandEncoder* encoder)
    {
        // Both are filled from inside the callback. If PrepareList returns before calling it, or
        // root is null, heaviest stays null and no warning is logged.
        gui::Node* heaviest = nullptr;
        usize heaviestRecords = 0;
        VGSurfaceFrame frame = PrepareList(target, encoder, [&] {
            if (root == nullptr)
                return;
            gui::DrawContext drawContext(&m_context, 1.0f);
            root->Draw(&drawContext);
            heaviest = drawContext.HeaviestNode();
            heaviestRecords = drawContext.HeaviestRecords();
        });
        // The renderer's own warning says the list was too long; this one says what made it so.
        if (m_passedCeiling && heaviest != nullptr && !m_ceilingNamed)
        {
            // Logged once per surface, since a list that is too long would otherwise repeat the
            // warning every frame.
            m_ceilingNamed = true;
            core::Log(core::LogLevel::Warning, "VG", "UI draw list past the ceiling: {} drew {} of its {} records",
                      NodePath(heaviest).View(), heaviestRecords, m_context.RecordCount());
        }
        return frame;
    }

    VGSurfaceFrame VGSurface::PrepareWith(void (*draw)(VGContext& context, void* user), void* user,
                                          const VGTargetDesc& target, rhi::CommandEncoder* encoder)
    {
        return PrepareList(target, encoder, [&] {
            if (draw != nullptr)
                draw(m_context, user);
        });
    }

    // Takes the viewport and slot from the target stored in the frame, so the caller only has to
    // supply a pass that suits that target.
    void VGSurface::Record(rhi::RenderPassEncoder* pass, const VGSurfaceFrame& frame)
    {
        if (frame.renderer == nullptr)
            return;
        const VGTargetDesc& t = frame.target;
        frame.renderer->Draw(pass, f32(t.x), f32(t.y), f32(t.width), f32(t.height), t.frameIndex % m_frameCount, frame.draw);
    }

    void VGSurface::Draw(gui::SceneRoot* root, rhi::RenderPassEncoder* pass, const VGTargetDesc& target)
    {
        // The pass is already open, so no encoder is handed over and layer content is drawn in
        // place.
        Record(pass, Prepare(root, target, nullptr));
    }

    void VGSurface::SetTexture(const assets::ImageBuffer* image, rhi::TextureView* view)
    {
        if (image == nullptr || view == nullptr)
            return;
        // Dropping the old binding first keeps at most one entry per image, which is why
        // RemoveTexture can stop at its first match.
        RemoveTexture(image);
        m_bindings.PushBack(Binding{image, view});
        for (RendererEntry& entry : m_renderers)
            entry.renderer->SetImageTexture(image, view);
    }

    // Returns how many bindings remain, not whether one was removed; an unknown image leaves the
    // count unchanged.
    usize VGSurface::RemoveTexture(const assets::ImageBuffer* image)
    {
        for (usize i = 0; i < m_bindings.Size(); ++i)
        {
            if (m_bindings[i].image == image)
            {
                for (RendererEntry& entry : m_renderers)
                    entry.renderer->ForgetImage(image);
                m_bindings.RemoveAt(i);
                break;
            }
        }
        return m_bindings.Size();
    }
} // namespace vg
