// How the game GUI reaches the frame: the renderer, the offscreen passes of render-texture canvases
// and world panels with the sweep of unused textures, and the scene overlay that draws a scene's
// canvases and billboards over each of its camera views.
#include "GameGui/GuiComponents.h"
#include "GameGui/GuiRenderer.h"
#include "GameGui/GuiResourceResolver.h"
#include "GameGui/GuiSystem.h"

#include "Core/Log.h"
#include "Core/Profiler/Profiler.h"
#include "Gui/SceneRoot.h"
#include "Render/Components/RenderComponents.h"
#include "Render/Components/RenderStorages.h"
#include "Render/Core/RenderSubsystem.h"
#include "Rhi/Interfaces.h"
#include "Scene/Scene.h"

#include <cmath>

namespace gamegui
{
    namespace
    {
        bool Shows(scene::Scene* scene, scene::EntityHandle entity, bool visible)
        {
            return visible && scene != nullptr && scene->IsActive(entity);
        }

        // Sets the override to the new view when there is one, or clears it when it still shows
        // the GUI's previous view; a view someone else set is never taken away.
        void BindOverride(rhi::TextureView*& slot, rhi::TextureView* previous, rhi::TextureView* next)
        {
            if (next != nullptr || slot == previous)
                slot = next;
        }

        // The comparison leaves a view set by someone else alone. SweepTextures calls this before
        // the entry goes, so that no sprite or decal keeps pointing at a removed view.
        void WithdrawOverride(rhi::TextureView*& slot, rhi::TextureView* view)
        {
            if (view != nullptr && slot == view)
                slot = nullptr;
        }

        // The one warning of a canvas or panel past the pixel budget: drawn smaller (`room`) or not
        // drawn at all. `subject` names the kind ("the canvas texture"), `textures` the textures
        // sharing the budget and `advice` what the project may change.
        void WarnPastBudget(const char* subject, const char* textures, const char* advice, core::StringView entity, bool room,
                            u32 width, u32 height, u32 askedWidth, u32 askedHeight)
        {
            if (room)
                core::Log(core::LogLevel::Warning, "GUI",
                          "{} of entity '{}' is drawn at {}x{} instead of {}x{}: the GUI's {} hold at most {} pixels "
                          "(multisample targets counted); {}",
                          subject, entity, width, height, askedWidth, askedHeight, textures, RenderTexturePool::kPixelBudget,
                          advice);
            else
                core::Log(core::LogLevel::Warning, "GUI",
                          "{} of entity '{}' is not drawn: the GUI's {} hold at most {} pixels (multisample targets "
                          "counted) and the others hold them all; {}",
                          subject, entity, textures, RenderTexturePool::kPixelBudget, advice);
        }

        // Pixels of one panel axis, clamped in float before the conversion: NaN and anything
        // below 16 give 16, anything from 2045 up (infinity too) gives 2044.
        u32 PanelAxis(f32 pixelsPerMeter, f32 meters)
        {
            // Adding 0.5 makes the conversion below round to nearest: 100 pixels per meter over
            // 1.236 m give 124.1 and so 124. The upper limit leaves space for the 4 border pixels:
            // 2044 + 4 = 2048.
            const f32 value = pixelsPerMeter * meters + 0.5f;
            if (!(value >= 16.0f))
                return 16u;
            if (value >= 2045.0f)
                return 2044u;
            return static_cast<u32>(value);
        }
    } // namespace

    // Sets the renderer up in steps: the shader host, the surface, then the registrations that let
    // others use it. A failing step returns early, so the drawer and the image callback are
    // registered only once there is a surface.
    void GuiSystem::InitRenderer(rhi::Device* device, i32 framesInFlight)
    {
        // Repeated calls are harmless once a renderer has a device. One that was made without a
        // device is replaced by the code below.
        if (m_renderer && m_renderer->Device() != nullptr)
            return;
        m_renderer = core::MakeUnique<GuiRenderer>(&m_allocator, &m_allocator, device);
        if (!m_renderer)
            return;
        // The render subsystem's shaders serve the GUI too when it has them on the same device.
        shaders::ShaderSystemHost* shared =
            m_render != nullptr && m_render->Device() == device ? &m_render->ShaderHost() : nullptr;
        // The render subsystem's host already said which pack is unusable and why: the same data
        // root gives the GUI nothing either.
        if (shared != nullptr && shared->HasFailed())
            return;
        // The null test comes first so that Init is never called without a device. With `shared`
        // null, the renderer gets no host from the render subsystem to rely on.
        if (device == nullptr ||
            !m_renderer->RenderSystem().Init(device, m_fileSystem, shaders::ShaderHostMode::Auto, shared))
        {
            core::Log(core::LogLevel::Error, "GUI", "no shader compiler and no shader pack: the GUI will not draw");
            return;
        }
        // Zero or a negative count becomes 1, which also keeps the conversion to unsigned from
        // wrapping.
        const u32 frames = framesInFlight > 1 ? static_cast<u32>(framesInFlight) : 1u;
        m_renderer->SetSurface(core::MakeUnique<vg::VGSurface>(&m_allocator, &m_allocator, device, frames, ActiveFontSet(),
                                                              *m_renderer->RenderSystem().Shaders()));
        vg::VGSurface* surface = m_renderer->Surface();
        if (surface == nullptr)
            return;
        SetScreenDrawer(m_renderer.Get());
        m_resolver->SetImageCallback([surface](const assets::ImageBuffer* image, rhi::TextureView* view) {
            if (view != nullptr)
                surface->SetTexture(image, view);
            else
                surface->RemoveTexture(image);
        });
    }

    namespace
    {
        // Vector pictures a root draws are baked through the surface's picture cache.
        void UsePictures(GuiRenderer& renderer, gui::SceneRoot& root)
        {
            if (renderer.Surface() != nullptr)
                root.SetPictureCache(renderer.Surface()->PictureCache());
        }
    } // namespace

    // Outside Distance mode the scale is 1. Otherwise it is the reference distance over the real
    // one, within the limits: with a reference of 10, distance 20 gives 0.5 and distance 5 gives
    // 2, cut to 1.5 if that is maxScale. The floor of 0.001 avoids a division by zero when the
    // camera sits on the anchor.
    f32 GuiSystem::BillboardScale(const GuiBillboardComponent& billboard, f32 distance)
    {
        if (billboard.scaleMode != GuiBillboardScale::Distance)
            return 1.0f;
        const f32 s = billboard.referenceDistance / std::fmax(distance, 0.001f);
        return billboard.minScale > s ? billboard.minScale : std::fmin(s, billboard.maxScale);
    }

    // Density is at least 1 pixel per meter, so zero, a negative value or NaN still gives a usable
    // factor. The result is the document area without the 2-pixel border, which
    // RenderWorldPanelTextures adds.
    void GuiSystem::WorldPanelPixels(const GuiWorldPanelComponent& panel, u32* width, u32* height)
    {
        const f32 ppm = std::fmax(1.0f, panel.pixelsPerMeter);
        *width = PanelAxis(ppm, panel.sizeMeters.x);
        *height = PanelAxis(ppm, panel.sizeMeters.y);
    }

    // Each axis ends up between 1 and the device limit: with a limit of 8192, a width of 0 gives 1
    // and 10000 gives 8192. A reported limit of 0 counts as 1, so no zero-sized texture is asked
    // for.
    void GuiSystem::CanvasTexturePixels(const GuiCanvasComponent& canvas, u32 maxDimension, u32* width, u32* height)
    {
        const u32 limit = maxDimension > 0 ? maxDimension : 1u;
        auto axis = [limit](u32 value) { return value == 0 ? 1u : (value > limit ? limit : value); };
        *width = axis(canvas.renderTextureWidth);
        *height = axis(canvas.renderTextureHeight);
    }

    // The offscreen step of a frame. It clears the pool's used marks, lets the canvases and panels
    // of all scenes acquire and draw their textures, then sweeps what nobody acquired. The order
    // is fixed: sweeping before the last scene would drop textures still in use.
    void GuiSystem::RenderScene(rhi::CommandEncoder* encoder, i32 frameIndex)
    {
        if (!CanDraw())
            return;
        // With several render windows the offscreen passes run for the first only.
        if (m_lastRenderedFrame == m_frameIndex)
            return;
        // Set before the work starts, so a further call in the same frame returns above. A second
        // run would clear the marks and record the same passes again.
        m_lastRenderedFrame = m_frameIndex;
        core::ProfileScope scope("GUI.RenderScene");
        vg::VGSurface* surface = m_renderer->Surface();
        if (encoder != nullptr)
            surface->UpdatePictures(encoder, static_cast<u32>(frameIndex));
        m_renderer->Textures().ClearUsed();
        for (GuiSceneEntry& entry : m_sceneEntries)
        {
            RenderCanvasTextures(entry, encoder, frameIndex);
            RenderWorldPanelTextures(entry, encoder, frameIndex);
        }
        SweepTextures();
    }

    // Gives each render-texture canvas a texture within the shared budget, points the sprite and
    // decal of its entity at it and draws the document into it. Canvases without a host are passed
    // over; a texture they had stays unmarked and is swept.
    void GuiSystem::RenderCanvasTextures(GuiSceneEntry& entry, rhi::CommandEncoder* encoder, i32 frameIndex)
    {
        scene::Scene* scene = entry.m_scene;
        GuiCanvasStorage* canvases = scene != nullptr ? scene->GetSystem<GuiCanvasStorage>() : nullptr;
        if (canvases == nullptr)
            return;
        render::SpriteStorage* sprites = scene->GetSystem<render::SpriteStorage>();
        render::DecalStorage* decals = scene->GetSystem<render::DecalStorage>();
        RenderTexturePool& pool = m_renderer->Textures();
        const u32 maxDimension = pool.Device() != nullptr ? pool.Device()->limits.maxTextureDimension2D : 1u;
        canvases->ForEach([&](GuiCanvasComponent& canvas, scene::EntityHandle entity) {
            if (scene->IsQueuedForDestroy(entity) || canvas.renderMode != GuiCanvasRenderMode::RenderTexture ||
                !canvas.m_textureHost)
                return;
            u32 width = 1, height = 1;
            CanvasTexturePixels(canvas, maxDimension, &width, &height);
            const u32 askedWidth = width, askedHeight = height;
            // All canvas and panel textures of the GUI share one pixel budget; past it a texture is
            // smaller, and with no room left for one texel there is none (the old one, left unused,
            // goes in the sweep once the device is idle).
            const u64 held = pool.HeldPixels(canvas.m_textureHost.Get());
            const bool room = pool.HasRoomFor(held, 1);
            // The order of the tests matters. FitPixelBudget shrinks width and height in place, so
            // it has to run every frame there is room, while m_shrinkWarned comes last and merely
            // silences the message. Testing the flag first would ask for the full size again after
            // the first warning.
            if ((!room || pool.FitPixelBudget(held, &width, &height)) && !canvas.m_shrinkWarned)
            {
                canvas.m_shrinkWarned = true;
                WarnPastBudget("the canvas texture", "canvas textures", "use smaller render textures", scene->GetName(entity),
                               room, width, height, askedWidth, askedHeight);
            }
            RenderTextureEntry* texture = room ? pool.Acquire(canvas.m_textureHost.Get(), scene, entity,
                                                              static_cast<i32>(width), static_cast<i32>(height))
                                               : nullptr;
            // Saved before the component's view is overwritten: BindOverride needs it to recognise
            // an override that the GUI set itself in an earlier frame.
            rhi::TextureView* previous = canvas.m_textureView;
            canvas.m_texture = texture != nullptr ? texture->m_texture : nullptr;
            canvas.m_textureView = texture != nullptr ? texture->m_view : nullptr;
            if (render::SpriteComponent* sprite = sprites != nullptr ? sprites->Get(entity) : nullptr)
                BindOverride(sprite->overrideView, previous, canvas.m_textureView);
            if (render::DecalComponent* decal = decals != nullptr ? decals->Get(entity) : nullptr)
                BindOverride(decal->overrideView, previous, canvas.m_textureView);
            // A hidden canvas has acquired its texture by now, so it keeps the texture and the
            // overrides through the sweep; it is just not redrawn while hidden.
            if (texture == nullptr || !Shows(scene, entity, canvas.visible))
                return;
            gui::SceneRoot* host = static_cast<gui::SceneRoot*>(canvas.m_textureHost.Get());
            UsePictures(*m_renderer, *host);
            PrepareRoot(*host, core::Float2{static_cast<f32>(width), static_cast<f32>(height)});
            pool.Render(m_renderer->Surface(), encoder, *texture, host, 0, frameIndex);
        });
    }

    // Like the canvas pass, but the panel also controls a sprite on its own entity, adding one if
    // there is none. The texture is 4 pixels larger than the document on both axes, and the sprite
    // is enlarged to match so that the document itself keeps its size in the world.
    void GuiSystem::RenderWorldPanelTextures(GuiSceneEntry& entry, rhi::CommandEncoder* encoder, i32 frameIndex)
    {
        scene::Scene* scene = entry.m_scene;
        GuiWorldPanelStorage* panels = scene != nullptr ? scene->GetSystem<GuiWorldPanelStorage>() : nullptr;
        if (panels == nullptr)
            return;
        render::SpriteStorage* sprites = scene->GetSystem<render::SpriteStorage>();
        RenderTexturePool& pool = m_renderer->Textures();
        panels->ForEach([&](GuiWorldPanelComponent& panel, scene::EntityHandle entity) {
            if (scene->IsQueuedForDestroy(entity) || !panel.m_textureHost)
                return;
            u32 pw = 16, ph = 16;
            WorldPanelPixels(panel, &pw, &ph);
            // Panels share the canvases' pixel budget; past it the document is laid out smaller
            // (within its 2-pixel border) and still covers sizeMeters. Without room for the border
            // around one pixel the panel takes no texture and its sprite hides.
            u32 tw = pw + 4, th = ph + 4;
            const u64 held = pool.HeldPixels(panel.m_textureHost.Get());
            // 5 x 5 is the smallest texture that makes sense here: one document pixel plus 2
            // border pixels on each side.
            const bool room = pool.HasRoomFor(held, 5 * 5);
            if (!room || pool.FitPixelBudget(held, &tw, &th))
            {
                const u32 askedWidth = pw, askedHeight = ph;
                // Takes the border off again after the fit. A 200 x 100 panel asks for 204 x 104;
                // fitted to 104 x 54 it is laid out at 100 x 50. Without room FitPixelBudget did
                // not run, so the values come back unchanged and no texture is acquired below.
                pw = tw > 5 ? tw - 4 : 1;
                ph = th > 5 ? th - 4 : 1;
                if (!panel.m_shrinkWarned)
                {
                    panel.m_shrinkWarned = true;
                    WarnPastBudget("the world panel", "canvas and panel textures", "use fewer pixels per meter",
                                   scene->GetName(entity), room, pw, ph, askedWidth, askedHeight);
                }
            }
            panel.m_drawnWidth = pw;
            panel.m_drawnHeight = ph;
            RenderTextureEntry* texture =
                room ? pool.Acquire(panel.m_textureHost.Get(), scene, entity, static_cast<i32>(pw + 4), static_cast<i32>(ph + 4))
                     : nullptr;
            panel.m_texture = texture != nullptr ? texture->m_texture : nullptr;
            panel.m_textureView = texture != nullptr ? texture->m_view : nullptr;
            const bool shows = Shows(scene, entity, panel.visible);
            if (sprites != nullptr)
            {
                render::SpriteComponent* sprite = sprites->Get(entity);
                if (sprite == nullptr)
                    sprite = &sprites->Add(entity);
                sprite->orientation = render::SpriteOrientation::EntityOriented;
                // The document area inside the 2-pixel border covers exactly sizeMeters.
                sprite->size = core::Float2{panel.sizeMeters.x * static_cast<f32>(pw + 4) / static_cast<f32>(pw),
                                            panel.sizeMeters.y * static_cast<f32>(ph + 4) / static_cast<f32>(ph)};
                // Assigned without the comparison canvases use: on a panel's entity the GUI
                // decides the sprite's view, and null is written too when there is no texture.
                // Visibility, orientation and size are likewise rewritten every frame, so values
                // set elsewhere do not last.
                sprite->overrideView = panel.m_textureView;
                sprite->visible = shows && texture != nullptr;
                sprite->worldUi = true;
            }
            if (texture == nullptr || !shows)
                return;
            gui::SceneRoot* host = static_cast<gui::SceneRoot*>(panel.m_textureHost.Get());
            UsePictures(*m_renderer, *host);
            // Layout uses the document area without the border; the 2 handed to Render below is
            // the border that the canvas pass gives as 0.
            PrepareRoot(*host, core::Float2{static_cast<f32>(pw), static_cast<f32>(ph)});
            pool.Render(m_renderer->Surface(), encoder, *texture, host, 2, frameIndex);
        });
    }

    // Removes the pool entries that were not acquired this frame or whose host is gone. For each
    // one the overrides are withdrawn first, then the device is brought to rest, then the entry is
    // dropped.
    void GuiSystem::SweepTextures()
    {
        RenderTexturePool& pool = m_renderer->Textures();
        bool waited = false;
        // From the end, so RemoveAt does not shift entries that are still to be checked.
        for (usize i = pool.Size(); i-- > 0;)
        {
            RenderTextureEntry& texture = pool.At(i);
            // An entry whose host is gone goes with it even if something marked it.
            if (texture.m_used && texture.m_host.Resolve() != nullptr)
                continue;
            // The scene pointer stored in the entry may be older than the scene itself, so it is
            // followed only if a scene entry with that pointer is still registered.
            if (texture.m_view != nullptr && FindSceneEntry(texture.m_scene) != nullptr)
            {
                scene::Scene* scene = texture.m_scene;
                if (render::SpriteStorage* sprites = scene->GetSystem<render::SpriteStorage>())
                {
                    if (render::SpriteComponent* sprite = sprites->Get(texture.m_entity))
                        WithdrawOverride(sprite->overrideView, texture.m_view);
                }
                if (render::DecalStorage* decals = scene->GetSystem<render::DecalStorage>())
                {
                    if (render::DecalComponent* decal = decals->Get(texture.m_entity))
                        WithdrawOverride(decal->overrideView, texture.m_view);
                }
            }
            // Frames in flight may still read the texture. One wait covers the whole sweep, since
            // nothing is submitted between the removals, and a sweep that finds no GPU resources
            // to remove does not stall at all.
            if (!waited && pool.Device() != nullptr && (texture.m_texture != nullptr || texture.m_view != nullptr))
            {
                pool.Device()->WaitIdle();
                waited = true;
            }
            pool.RemoveAt(i);
        }
    }

    // With the marks cleared first, the sweep takes every texture and withdraws its overrides
    // while the pool still exists. The renderer is then unregistered as the screen drawer before
    // it is destroyed, but only if it is still the current one.
    void GuiSystem::ReleaseRenderer()
    {
        if (!m_renderer)
            return;
        m_renderer->Textures().ClearUsed();
        SweepTextures();
        if (m_screenDrawer == m_renderer.Get())
            SetScreenDrawer(nullptr);
        m_renderer.Reset();
    }

    // Projects each billboard's anchor into the view and puts the bottom centre of its document
    // there. The results are written into the shared trees, so this must run again for each camera
    // view, directly before that view is prepared and drawn.
    void GuiSystem::PlaceBillboards(const GuiSceneEntry& entry, const render::SceneViewInfo& view)
    {
        scene::Scene* scene = entry.m_scene;
        GuiBillboardStorage* billboards = scene != nullptr ? scene->GetSystem<GuiBillboardStorage>() : nullptr;
        if (billboards == nullptr)
            return;
        const core::Float4x4 viewProjection = view.constants.ViewProjection();
        const core::Float3 camera = view.constants.position;
        const f32 vw = static_cast<f32>(view.viewport.width);
        const f32 vh = static_cast<f32>(view.viewport.height);
        billboards->ForEach([&](GuiBillboardComponent& billboard, scene::EntityHandle entity) {
            gui::Node* root = billboard.m_root.Get();
            // Displayed is the decision of the document pass and applies to all views. SetVisible
            // below is decided per view, which lets a billboard be hidden for one camera and shown
            // for the next.
            if (root == nullptr || !root->IsDisplayed() || root->GetParent() != entry.m_billboards.Get())
                return;
            const core::Float4x4 m = scene->GetWorldMatrix(entity);
            const core::Float3 o = billboard.offset;
            core::Float3 anchor;
            if (billboard.orientation == GuiBillboardOrientation::Cylindrical)
                anchor = core::Float3{m(3, 0) + o.x, m(3, 1) + o.y, m(3, 2) + o.z};
            else
            {
                anchor = core::Float3{o.x * m(0, 0) + o.y * m(1, 0) + o.z * m(2, 0) + m(3, 0),
                                      o.x * m(0, 1) + o.y * m(1, 1) + o.z * m(2, 1) + m(3, 1),
                                      o.x * m(0, 2) + o.y * m(1, 2) + o.z * m(2, 2) + m(3, 2)};
            }
            f32 clip[4];
            for (u32 c = 0; c < 4; ++c)
                clip[c] = anchor.x * viewProjection(0, c) + anchor.y * viewProjection(1, c) + anchor.z * viewProjection(2, c) +
                          viewProjection(3, c);
            // Behind the camera (a NaN too): hidden for this view.
            if (!(clip[3] > 0.0f))
            {
                root->SetVisible(false);
                return;
            }
            root->SetVisible(true);
            // Maps -1..1 to pixels, with y turned over because it grows downwards on screen. In a
            // 1920 x 1080 view, x = 0.5 and y = 0.5 after the division give (0.25 + 0.5) * 1920 =
            // 1440 and (0.5 - 0.25) * 1080 = 270. The viewport's own offset is left out;
            // DrawSceneView puts it into the target.
            const f32 px = (clip[0] / clip[3] * 0.5f + 0.5f) * vw;
            const f32 py = (0.5f - clip[1] / clip[3] * 0.5f) * vh;
            const f32 dx = anchor.x - camera.x, dy = anchor.y - camera.y, dz = anchor.z - camera.z;
            const f32 scale = BillboardScale(billboard, std::sqrt(dx * dx + dy * dy + dz * dz));
            const core::Float2 size = root->GetSize();
            gui::ComputedStyle style = *root->GetComputedStyle();
            // A 200 x 50 document anchored at (1440, 270) gets left 1340 and top 220. The scale
            // origin below is the same bottom centre, so scaling leaves the anchor point where it
            // is.
            style.left = gui::Length::Px(px - size.x * 0.5f);
            style.top = gui::Length::Px(py - size.y);
            root->SetComputedStyle(style);
            root->SetScaleOrigin(core::Float2{size.x * 0.5f, size.y});
            root->SetScale(core::Float2{scale, scale});
        });
    }

    bool GuiSystem::HasWorldPanels(scene::Scene* scene)
    {
        GuiWorldPanelStorage* panels = scene != nullptr ? scene->GetSystem<GuiWorldPanelStorage>() : nullptr;
        return panels != nullptr && panels->Count() > 0;
    }

    // Draws one scene's canvases and billboards into one camera view. An empty viewport is refused
    // at the start, before its size reaches layout or projection.
    void GuiSystem::DrawSceneView(rhi::RenderPassEncoder* pass, const render::SceneViewInfo& view)
    {
        if (!CanDraw() || view.viewport.width == 0 || view.viewport.height == 0)
            return;
        GuiSceneEntry* entry = nullptr;
        for (usize i = m_sceneEntries.Size(); i-- > 0;)
        {
            if (m_sceneEntries[i].m_scene == view.scene)
            {
                entry = &m_sceneEntries[i];
                break;
            }
        }
        if (entry == nullptr || !entry->m_layer)
            return;
        const core::Float2 viewport{static_cast<f32>(view.viewport.width), static_cast<f32>(view.viewport.height)};
        // Counts attached children, not visible ones: with nothing but hidden billboards the view
        // still goes through placement and drawing.
        const bool billboards = entry->m_billboards && entry->m_billboards->GetChildCount() > 0;
        if (entry->m_canvasRoots.IsEmpty() && !billboards)
        {
            // Nothing to draw, but world-panel picking casts its rays through the layer's size:
            // a scene of panels alone still needs the size of the view it is seen in.
            if (HasWorldPanels(entry->m_scene))
                PrepareRoot(*entry->m_layer, viewport);
            return;
        }
        // Placement comes before PrepareRoot so that the new left, top and scale are already set
        // when the layer is prepared for this view.
        PlaceBillboards(*entry, view);
        UsePictures(*m_renderer, *entry->m_layer);
        PrepareRoot(*entry->m_layer, viewport);
        vg::VGTargetDesc target;
        // The layer works in coordinates relative to the viewport's corner; x and y move the
        // result to the right place when a view covers just part of the render target.
        target.x = view.viewport.x;
        target.y = view.viewport.y;
        target.width = view.viewport.width;
        target.height = view.viewport.height;
        target.colorFormat = view.format;
        target.stencilFormat = view.overlayFormat;
        target.sampleCount = 1;
        target.outputFlag = 0;
        target.frameIndex = view.frameIndex;
        m_renderer->Surface()->Draw(entry->m_layer.Get(), pass, target);
    }
} // namespace gamegui
