#pragma once
// The GUI's drawing half on one device: the vector renderer's shaders, the draw surface every GUI
// tree is recorded through, the records the screen overlay keeps between its two calls, and the
// pool of textures offscreen documents (render-texture canvases, world panels) are drawn into.
// Owned by the GUI subsystem; main thread only.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Memory/Allocator.h"
#include "GameGui/ScreenPresentation.h"
#include "Gui/NodeHandle.h"
#include "Scene/Handles.h"
#include "GuiGpu/VGRenderSystem.h"
#include "GuiGpu/VGSurface.h"

namespace rhi
{
    class CommandEncoder;
    class Device;
    class Texture;
    class TextureView;
} // namespace rhi
namespace scene
{
    class Scene;
}
namespace gui
{
    class Node;
    class SceneRoot;
} // namespace gui

namespace gamegui
{
    // One GUI texture: the texture a host's tree is drawn into, keyed by the host node's weak
    // handle, with its 4-sample attachments. The entry owns the texture, the view and the attachments.
    struct RenderTextureEntry
    {
        // The key; an entry whose host is gone no longer matches anything.
        gui::NodeHandle m_host;
        // The host's address when the entry was made, under which the pool files it.
        const gui::Node* m_hostAddress = nullptr;
        scene::Scene* m_scene = nullptr;
        scene::EntityHandle m_entity;
        rhi::Texture* m_texture = nullptr;
        rhi::TextureView* m_view = nullptr;
        vg::VGMsaaTarget m_msaa;
        bool m_hasMsaa = false;
        u32 m_width = 0;
        u32 m_height = 0;
        // The state the texture was left in: 0 after creation, shader read after every render.
        u32 m_state = 0;
        bool m_used = false;
    };

    // The GUI textures in creation order, found by host and with their pixels summed as they change,
    // so each canvas costs the same work however many there are. Entries come from `allocator`;
    // the device is not owned.
    class RenderTexturePool
    {
    public:
        // The colour format of every GUI texture (four 8-bit sRGB channels).
        static constexpr u32 kColorFormat = 19;

        RenderTexturePool(core::Allocator* allocator, rhi::Device* device);
        // Waits for the device when an entry holds a texture, then releases every entry.
        ~RenderTexturePool();
        RenderTexturePool(const RenderTexturePool&) = delete;
        RenderTexturePool& operator=(const RenderTexturePool&) = delete;

        // The entry of the host, (re)made at width x height and marked used; null when the device
        // refuses the texture or its view. The same size again does no device work.
        RenderTextureEntry* Acquire(gui::Node* host, scene::Scene* scene, scene::EntityHandle entity, i32 width, i32 height);
        // Frees the entry's attachments, view and texture; the entry stays. Does not wait.
        void Release(RenderTextureEntry& entry);

        // The pixels one GUI's canvas textures may hold together, every sample of their
        // multisample colour and stencil targets counted.
        static constexpr u64 kPixelBudget = u64(128) * 1024 * 1024;
        // What the entry holds: its texture's pixels, plus each sample of its colour and stencil
        // targets when it has them.
        static u64 HeldPixels(const RenderTextureEntry& entry);
        // What every entry holds, the entry of `except` (when it has one) left out.
        u64 HeldPixels(const gui::Node* except) const;
        // Entries looked at by lookups and sums so far (the work per canvas and panel).
        u64 GetEntriesExamined() const { return m_examined; }
        // Pixels held per texel of a texture made now: 1, plus two targets of the device's samples.
        u64 PixelsPerTexel();
        // Shrinks width x height, keeping its shape, until a texture of that size fits beside
        // `held` within kPixelBudget (never below 1 x 1); false when it fit as it was.
        bool FitPixelBudget(u64 held, u32* width, u32* height);
        // Whether a texture of `texels` texels made now fits beside `held` within kPixelBudget.
        bool HasRoomFor(u64 held, u64 texels);
        // Draws root into the entry's texture, `inset` pixels in from every edge; the texture ends
        // in the shader-read state.
        void Render(vg::VGSurface* surface, rhi::CommandEncoder* encoder, RenderTextureEntry& entry, gui::SceneRoot* root,
                    i32 inset, i32 frameIndex);

        void ClearUsed();
        // Releases and removes the entry at that position (the caller waited for the device).
        void RemoveAt(usize index);
        usize Size() const { return m_entries.Size(); }
        RenderTextureEntry& At(usize index) { return *m_entries[index]; }
        rhi::Device* Device() const { return m_device; }

    private:
        // The live entry of the host, or null.
        RenderTextureEntry* Find(const gui::Node* host) const;

        core::Allocator* m_allocator;
        rhi::Device* m_device;
        core::Array<core::UniquePtr<RenderTextureEntry>> m_entries;
        // The entry of each host node (checked against the entry's handle: an address may be reused).
        core::HashMap<const gui::Node*, RenderTextureEntry*> m_byHost;
        // HeldPixels of every entry together.
        u64 m_held = 0;
        mutable u64 m_examined = 0;
        // 0 until the device's multisample support is known.
        u64 m_pixelsPerTexel = 0;
    };

    // The renderer of the GUI subsystem, and the screen overlay's drawer. A renderer whose render
    // system did not start has a device but no surface, and draws nothing for the rest of the run.
    class GuiRenderer final : public ScreenRootDrawer
    {
    public:
        GuiRenderer(core::Allocator* allocator, rhi::Device* device);
        // Textures first (after the device is idle), then the surface, then the shaders.
        ~GuiRenderer() override;
        GuiRenderer(const GuiRenderer&) = delete;
        GuiRenderer& operator=(const GuiRenderer&) = delete;

        rhi::Device* Device() const { return m_device; }
        vg::VGRenderSystem& RenderSystem() { return m_renderSystem; }
        vg::VGSurface* Surface() const { return m_surface.Get(); }
        void SetSurface(core::UniquePtr<vg::VGSurface> surface);
        RenderTexturePool& Textures() { return m_textures; }

        // ScreenRootDrawer: slot 0 records the main root, slot 1 the context root.
        bool CanDraw() const override;
        void BeginFrame(rhi::CommandEncoder* encoder, u32 frameIndex) override;
        void Record(u32 slot, gui::SceneRoot* root, const ScreenDrawTarget& target, rhi::CommandEncoder* encoder) override;
        void DrawRecord(u32 slot, rhi::RenderPassEncoder* pass) override;
        void RecordAndDraw(gui::SceneRoot* root, const ScreenDrawTarget& target, rhi::RenderPassEncoder* pass) override;

    private:
        rhi::Device* m_device;
        vg::VGRenderSystem m_renderSystem;
        core::UniquePtr<vg::VGSurface> m_surface;
        RenderTexturePool m_textures;
        vg::VGSurfaceFrame m_mainRecord;
        vg::VGSurfaceFrame m_contextRecord;
    };
} // namespace gamegui
