/*
 * Keeps an offscreen texture for each GUI host node, draws scene roots into those textures, and
 * draws screen GUI through one shared vector surface. Acquire finds, creates or resizes a host's
 * texture and Render then fills it, with the texture's resource state remembered in its entry from
 * one frame to the next. A running total of held pixels, changed only where textures are made or
 * released, feeds the budget checks. Screen drawing is split so that Record prepares with the
 * encoder before a pass begins and DrawRecord replays the result inside it. The screen calls do
 * nothing until SetSurface has supplied a surface.
 */
#include "GameGui/GuiRenderer.h"

#include "Gui/Node.h"
#include "Gui/SceneRoot.h"
#include "Rhi/Interfaces.h"

#include <cmath>
#include <utility>

namespace gamegui
{
    namespace
    {
        // The generation separates a node from an earlier one that had the same table and index.
        bool SameHandle(const gui::NodeHandle& a, const gui::NodeHandle& b)
        {
            return a.table == b.table && a.index == b.index && a.generation == b.generation;
        }
    } // namespace

    RenderTexturePool::RenderTexturePool(core::Allocator* allocator, rhi::Device* device)
        : m_allocator(allocator), m_device(device), m_entries(allocator), m_byHost(allocator)
    {
    }

    // The map is keyed by address, and a new node may be allocated where a dead one was. The
    // handle check keeps it from inheriting the dead node's texture; such a hit counts as not
    // found.
    RenderTextureEntry* RenderTexturePool::Find(const gui::Node* host) const
    {
        RenderTextureEntry* const* found = m_byHost.Find(host);
        if (found == nullptr)
            return nullptr;
        ++m_examined;
        return SameHandle((*found)->m_host, const_cast<gui::Node*>(host)->GetHandle()) ? *found : nullptr;
    }

    RenderTexturePool::~RenderTexturePool()
    {
        bool holds = false;
        for (core::UniquePtr<RenderTextureEntry>& entry : m_entries)
            holds = holds || entry->m_texture != nullptr || entry->m_view != nullptr;
        // The wait is skipped when no entry holds a GPU object, so an emptied pool does not stall
        // the device.
        if (holds && m_device != nullptr)
            m_device->WaitIdle();
        for (core::UniquePtr<RenderTextureEntry>& entry : m_entries)
            Release(*entry);
        m_entries.Clear();
    }

    // Returns an entry whose texture is exactly width by height, or null. If creating the texture
    // fails, the entry stays in the pool without one and the next call tries again. The scene and
    // entity are stored only when the entry is first made.
    RenderTextureEntry* RenderTexturePool::Acquire(gui::Node* host, scene::Scene* scene, scene::EntityHandle entity, i32 width,
                                                   i32 height)
    {
        if (host == nullptr || m_device == nullptr || width <= 0 || height <= 0)
            return nullptr;
        const gui::NodeHandle key = host->GetHandle();
        RenderTextureEntry* entry = Find(host);
        if (entry == nullptr)
        {
            core::UniquePtr<RenderTextureEntry> made = core::MakeUnique<RenderTextureEntry>(m_allocator);
            if (!made)
                return nullptr;
            made->m_host = key;
            made->m_scene = scene;
            made->m_entity = entity;
            m_entries.PushBack(std::move(made));
            entry = m_entries.Back().Get();
            entry->m_hostAddress = host;
            // Replaces whatever a dead node at this address had filed; that older entry stays in
            // m_entries until it is removed. The raw pointer remains valid as the array grows
            // because each entry is allocated on its own.
            m_byHost.InsertOrAssign(static_cast<const gui::Node*>(host), entry);
        }
        entry->m_used = true;
        const u32 w = static_cast<u32>(width);
        const u32 h = static_cast<u32>(height);
        if (entry->m_texture != nullptr)
        {
            if (w == entry->m_width && h == entry->m_height)
                return entry;
            // Frames still in flight may read the old texture, and Release destroys it at once, so
            // the device has to be idle first. Each size change therefore costs a stall.
            m_device->WaitIdle();
            Release(*entry);
        }
        rhi::TextureDesc desc =
            rhi::TextureDesc::RenderTarget2D(static_cast<rhi::TextureFormat>(kColorFormat), w, h, 1, "GUI texture");
        // Copies out of it let tools and tests read what the GUI drew.
        desc.usage |= rhi::TextureUsage::CopySrc;
        if (m_device->CreateTexture(desc, &entry->m_texture) != rhi::ErrorCode::Ok || entry->m_texture == nullptr)
        {
            entry->m_texture = nullptr;
            return nullptr;
        }
        rhi::TextureViewDesc view;
        view.format = static_cast<rhi::TextureFormat>(kColorFormat);
        view.dimension = rhi::TextureViewDimension::View2D;
        view.mipLevelCount = 1;
        view.arrayLayerCount = 1;
        if (m_device->CreateTextureView(entry->m_texture, view, &entry->m_view) != rhi::ErrorCode::Ok || entry->m_view == nullptr)
        {
            // An entry holds both texture and view or neither. Nothing has been added to m_held
            // yet, so the texture is destroyed directly instead of through Release, which would
            // subtract from the total.
            m_device->DestroyTexture(&entry->m_texture);
            entry->m_texture = nullptr;
            entry->m_view = nullptr;
            return nullptr;
        }
        // The stencil format is the one the multisample target picks at four samples; without
        // one the texture is drawn without antialiasing and without a stencil.
        entry->m_msaa.Configure(m_device, 4);
        entry->m_hasMsaa = entry->m_msaa.IsSupported() && entry->m_msaa.Create(static_cast<rhi::TextureFormat>(kColorFormat), w, h);
        entry->m_width = w;
        entry->m_height = h;
        entry->m_state = 0;
        // HeldPixels reads the size and the multisample flag, so they must be set before this.
        // Release later subtracts the same amount.
        m_held += HeldPixels(*entry);
        return entry;
    }

    // The texture counts once per texel, and a multisample target adds two more per sample. At
    // four samples that is 1 + 2 * 4 = 9, so a 100 by 50 texture counts as 45000.
    u64 RenderTexturePool::HeldPixels(const RenderTextureEntry& entry)
    {
        if (entry.m_texture == nullptr)
            return 0;
        const u64 texels = u64(entry.m_width) * entry.m_height;
        return entry.m_hasMsaa ? texels * (1 + 2 * u64(entry.m_msaa.SampleCount())) : texels;
    }

    // Leaves out one host's own texture, so a host about to be resized is not charged for the
    // texture it will replace.
    u64 RenderTexturePool::HeldPixels(const gui::Node* except) const
    {
        const RenderTextureEntry* own = except != nullptr ? Find(except) : nullptr;
        return own != nullptr ? m_held - HeldPixels(*own) : m_held;
    }

    // Probes the device once and caches the answer, using the same formula as HeldPixels. Without
    // a device it returns 1 and caches nothing, so a later call can still probe.
    u64 RenderTexturePool::PixelsPerTexel()
    {
        if (m_pixelsPerTexel == 0 && m_device != nullptr)
        {
            vg::VGMsaaTarget probe;
            probe.Configure(m_device, 4);
            m_pixelsPerTexel = probe.IsSupported() ? 1 + 2 * u64(probe.SampleCount()) : 1;
        }
        return m_pixelsPerTexel > 0 ? m_pixelsPerTexel : 1;
    }

    // Shrinks the size to what the budget has left and returns true if it changed it. A zero side
    // counts as one in the test, and both values stay untouched when they fit. With room for 5000
    // texels, 200 by 100 is scaled by 0.5 to 100 by 50.
    bool RenderTexturePool::FitPixelBudget(u64 held, u32* width, u32* height)
    {
        const u64 perTexel = PixelsPerTexel();
        const u64 room = held < kPixelBudget ? (kPixelBudget - held) / perTexel : 0;
        const u64 w = *width > 0 ? *width : 1;
        const u64 h = *height > 0 ? *height : 1;
        if (w * h <= room)
            return false;
        // Both sides by the same factor, then trimmed down while rounding left it too large.
        const f64 scale = std::sqrt(static_cast<f64>(room) / static_cast<f64>(w * h));
        u64 fw = static_cast<u64>(static_cast<f64>(w) * scale);
        u64 fh = static_cast<u64>(static_cast<f64>(h) * scale);
        fw = fw > 0 ? fw : 1;
        fh = fh > 0 ? fh : 1;
        // Raising a side to 1 can overshoot: 1000 by 1 with room for 10 scales to 100 by 1 and is
        // trimmed to 10 by 1. Neither side drops below 1, so with no room at all the result is
        // still 1 by 1.
        while (fw * fh > room && (fw > 1 || fh > 1))
        {
            if (fw >= fh && fw > 1)
                --fw;
            else
                --fh;
        }
        *width = static_cast<u32>(fw);
        *height = static_cast<u32>(fh);
        return true;
    }

    bool RenderTexturePool::HasRoomFor(u64 held, u64 texels)
    {
        // The subtraction is unsigned, so a total at or past the budget has to be caught first.
        // The division rounds down: 100 pixels left at 9 per texel is room for 11.
        const u64 room = held < kPixelBudget ? (kPixelBudget - held) / PixelsPerTexel() : 0;
        return texels <= room;
    }

    void RenderTexturePool::Release(RenderTextureEntry& entry)
    {
        // Measured before the flag and the texture are cleared below, since both enter the sum. A
        // second call finds no texture and subtracts nothing. There is no device wait here, so the
        // caller must know the GPU has finished with the entry.
        const u64 held = HeldPixels(entry);
        m_held = m_held >= held ? m_held - held : 0;
        entry.m_msaa.Release();
        entry.m_hasMsaa = false;
        if (m_device != nullptr)
        {
            if (entry.m_view != nullptr)
                m_device->DestroyTextureView(&entry.m_view);
            if (entry.m_texture != nullptr)
                m_device->DestroyTexture(&entry.m_texture);
        }
        entry.m_view = nullptr;
        entry.m_texture = nullptr;
    }

    // Draws the root into the entry's texture and leaves it ready for shaders to sample.
    void RenderTexturePool::Render(vg::VGSurface* surface, rhi::CommandEncoder* encoder, RenderTextureEntry& entry,
                                   gui::SceneRoot* root, i32 inset, i32 frameIndex)
    {
        if (surface == nullptr || encoder == nullptr || entry.m_texture == nullptr || entry.m_view == nullptr)
            return;
        const u32 border = inset > 0 ? static_cast<u32>(inset) : 0u;
        vg::VGTargetDesc target;
        target.x = static_cast<i32>(border);
        target.y = static_cast<i32>(border);
        // The border is taken from both sides: 100 wide with an inset of 10 leaves 80, and an
        // inset of 50 or more leaves 0 instead of wrapping around.
        target.width = entry.m_width > 2 * border ? entry.m_width - 2 * border : 0u;
        target.height = entry.m_height > 2 * border ? entry.m_height - 2 * border : 0u;
        target.colorFormat = kColorFormat;
        target.stencilFormat = entry.m_hasMsaa ? entry.m_msaa.StencilFormat() : 0u;
        target.sampleCount = entry.m_hasMsaa ? entry.m_msaa.SampleCount() : 1u;
        target.outputFlag = 0;
        target.frameIndex = static_cast<u32>(frameIndex);
        // Recorded before the pass begins, so the surface may upload.
        vg::VGSurfaceFrame frame = surface->Prepare(root, target, encoder);
        encoder->textureBarrier(entry.m_texture, entry.m_state, rhi::ResourceState::RenderTarget);
        rhi::RenderPassDesc pass;
        if (entry.m_hasMsaa)
        {
            const f32 clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            pass = entry.m_msaa.DescribePass(encoder, entry.m_view, clear, "GUI texture");
        }
        else
        {
            pass.colorAttachmentCount = 1;
            rhi::ColorAttachment& colour = pass.colorAttachments[0];
            colour.view = entry.m_view;
            colour.resolveTarget = nullptr;
            colour.loadOp = rhi::LoadOp::Clear;
            colour.storeOp = rhi::StoreOp::Store;
            for (f32& c : colour.clearColor)
                c = 0.0f;
        }
        // If the pass cannot begin, the barriers on either side still run, so the remembered state
        // matches what was recorded.
        if (rhi::RenderPassEncoder* encoderPass = encoder->beginRenderPass(pass))
        {
            surface->Record(encoderPass, frame);
            encoderPass->End();
        }
        encoder->textureBarrier(entry.m_texture, rhi::ResourceState::RenderTarget, rhi::ResourceState::ShaderRead);
        entry.m_state = rhi::ResourceState::ShaderRead;
    }

    void RenderTexturePool::ClearUsed()
    {
        for (core::UniquePtr<RenderTextureEntry>& entry : m_entries)
            entry->m_used = false;
    }

    // Later entries move down by one index, so a loop that removes should run from the back.
    void RenderTexturePool::RemoveAt(usize index)
    {
        if (index >= m_entries.Size())
            return;
        RenderTextureEntry* entry = m_entries[index].Get();
        Release(*entry);
        // A newer node at the same address may have taken over the map slot, and its entry must
        // stay findable.
        if (RenderTextureEntry* const* filed = m_byHost.Find(entry->m_hostAddress); filed != nullptr && *filed == entry)
            m_byHost.Erase(entry->m_hostAddress);
        m_entries.RemoveAt(index);
    }

    GuiRenderer::GuiRenderer(core::Allocator* allocator, rhi::Device* device)
        : m_device(device), m_renderSystem(allocator), m_textures(allocator, device)
    {
    }

    GuiRenderer::~GuiRenderer()
    {
        // The pool's destructor waits for the device before it frees what the GPU may still read.
        if (m_device != nullptr)
            m_device->WaitIdle();
        // Once the entries are gone, the pool's own destructor finds nothing held and does not
        // wait a second time.
        for (usize i = m_textures.Size(); i-- > 0;)
            m_textures.RemoveAt(i);
        m_surface.Reset();
    }

    namespace
    {
        // Copies field by field, so a field added to both structs must be added here to reach the
        // surface.
        vg::VGTargetDesc SurfaceTarget(const ScreenDrawTarget& target)
        {
            vg::VGTargetDesc desc;
            desc.x = target.x;
            desc.y = target.y;
            desc.width = target.width;
            desc.height = target.height;
            desc.colorFormat = target.colorFormat;
            desc.stencilFormat = target.stencilFormat;
            desc.sampleCount = target.sampleCount;
            desc.outputFlag = target.outputFlag;
            desc.frameIndex = target.frameIndex;
            desc.transform = target.transform;
            return desc;
        }
    } // namespace

    bool GuiRenderer::CanDraw() const { return m_surface && m_surface->HasBaseProgram(); }

    void GuiRenderer::BeginFrame(rhi::CommandEncoder* encoder, u32 frameIndex)
    {
        // The surface's frame began with the GUI frame; restarting it here would hand the scene
        // overlays' uniform slots of this frame out again. Pictures asked for are baked once.
        if (m_surface && encoder != nullptr)
            m_surface->UpdatePictures(encoder, frameIndex);
    }

    // Slot 0 has its own record and all other slots share the second one, so recording again
    // replaces what was there. DrawRecord must use the same slot. The picture cache is given to
    // the root before Prepare works on it.
    void GuiRenderer::Record(u32 slot, gui::SceneRoot* root, const ScreenDrawTarget& target, rhi::CommandEncoder* encoder)
    {
        if (!m_surface)
            return;
        if (root != nullptr)
            root->SetPictureCache(m_surface->PictureCache());
        (slot == 0 ? m_mainRecord : m_contextRecord) = m_surface->Prepare(root, SurfaceTarget(target), encoder);
    }

    void GuiRenderer::DrawRecord(u32 slot, rhi::RenderPassEncoder* pass)
    {
        if (m_surface)
            m_surface->Record(pass, slot == 0 ? m_mainRecord : m_contextRecord);
    }

    // For a caller already inside a pass: preparing and drawing happen together, with no command
    // encoder at hand and no record kept.
    void GuiRenderer::RecordAndDraw(gui::SceneRoot* root, const ScreenDrawTarget& target, rhi::RenderPassEncoder* pass)
    {
        if (!m_surface)
            return;
        if (root != nullptr)
            root->SetPictureCache(m_surface->PictureCache());
        m_surface->Draw(root, pass, SurfaceTarget(target));
    }

    // The old surface is destroyed before the new one takes its place. Records prepared by the old
    // one must be made again before they are drawn, and the font set is not passed on here;
    // ApplyActiveFontSet does that.
    void GuiRenderer::SetSurface(core::UniquePtr<vg::VGSurface> surface)
    {
        m_surface.Reset();
        m_surface = std::move(surface);
    }
} // namespace gamegui
