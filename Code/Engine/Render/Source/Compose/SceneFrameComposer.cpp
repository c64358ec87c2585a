#include "Render/Compose/SceneFrameComposer.h"

#include "Render/Compose/PassHelpers.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Core/ScreenOverlay.h"
#include "Render/Extract/CameraExtract.h"
#include "Rhi/Interfaces.h"

namespace render
{
    namespace
    {
        u32 Format(rhi::TextureFormat format) { return static_cast<u32>(format); }

        // What the overlay pass's execute needs: the hooks and the view as they were when declared.
        struct OverlayDraw
        {
            core::Span<ScenePassHook* const> hooks;
            SceneViewInfo info;
        };

        // The radical inverse of n in base b: its digits mirrored behind the point.
        f32 Halton(u32 n, u32 base)
        {
            f32 value = 0.0f, scale = 1.0f / static_cast<f32>(base);
            for (; n > 0; n /= base, scale /= static_cast<f32>(base))
                value += static_cast<f32>(n % base) * scale;
            return value;
        }
    } // namespace

    SceneFrameComposer::SceneFrameComposer(core::Allocator* allocator, const FrameComposerArgs& args)
        : m_allocator(allocator), m_device(args.device),
          m_graph(allocator, args.device, static_cast<i32>(args.framesInFlight > 0 ? args.framesInFlight : 1)), m_views(allocator),
          m_viewTargets(allocator), m_targets(allocator), m_cullScratch(allocator), m_overlayDraws(allocator),
          m_depthFormat(Format(rhi::TextureFormat::Depth32Float))
    {
        for (u32 i = 0; i < kRenderObjectSlots; ++i)
            m_passes[i] = args.passes[i];
    }

    SceneFrameComposer::~SceneFrameComposer() { FreeOverlayDraws(); }

    void SceneFrameComposer::Configure(const ComposerFrameSettings& settings) { m_settings = settings; }

    void SceneFrameComposer::BeginFrame(rhi::CommandEncoder* encoder, u32 frameIndex)
    {
        ++m_frameCounter;
        m_encoder = encoder;
        m_frameIndex = frameIndex;
        m_views.Reset();
        m_viewTargets.Clear();
        m_graph.BeginFrame(frameIndex);
    }

    void SceneFrameComposer::AddView(const ComposerView& input)
    {
        if (input.camera == nullptr || input.desc == nullptr)
            return;
        RenderView* view = m_views.Acquire();
        if (view == nullptr)
            return;
        ViewConstants constants;
        constants.view = input.camera->view;
        constants.projection = input.camera->projection;
        constants.position = core::Float3(input.camera->position.x, input.camera->position.y, input.camera->position.z);
        constants.far = input.camera->position.w;
        view->Setup(input.frame, constants, *input.desc, 0, input.format, input.width, input.height);
        view->SetSceneDebugDraw(input.sceneDebugDraw);
        view->SetViewDebugDraw(input.viewDebugDraw);
        view->SetScene(input.scene);
        view->BuildDrawList(m_cullScratch, m_settings.frustumCulling && input.desc->cullingEnabled);
        m_viewTargets.PushBack(input.target);
    }

    u32 SceneFrameComposer::AcquireHistorySlot(u64 key, u32 viewIndex, bool& fresh)
    {
        if (key == 0)
            key = static_cast<u64>(viewIndex) - (u64(1) << 32);
        for (HistorySlot& slot : m_history)
            if (slot.used && slot.key == key)
            {
                slot.lastFrame = m_frameCounter;
                fresh = false;
                return static_cast<u32>(&slot - m_history);
            }
        u32 taken = kHistorySlots;
        for (u32 i = 0; i < kHistorySlots && taken == kHistorySlots; ++i)
            if (!m_history[i].used)
                taken = i;
        if (taken == kHistorySlots)
        {
            // The slot idle longest among those no view touched this frame; a later slot wins a tie.
            u32 oldest = 0;
            for (u32 i = 0; i < kHistorySlots; ++i)
            {
                if (m_history[i].lastFrame == m_frameCounter)
                    continue;
                u32 age = m_frameCounter - m_history[i].lastFrame;
                if (taken == kHistorySlots || age >= oldest)
                {
                    taken = i;
                    oldest = age;
                }
            }
            if (taken == kHistorySlots)
                taken = viewIndex & 7;
        }
        m_history[taken] = HistorySlot{key, m_frameCounter, true};
        fresh = true;
        return taken;
    }

    void SceneFrameComposer::ProbeOverlayFormat()
    {
        if (m_overlayProbed)
            return;
        m_overlayProbed = true;
        if (m_device == nullptr)
            return;
        for (rhi::TextureFormat format :
             {rhi::TextureFormat::Depth24PlusStencil8, rhi::TextureFormat::Depth32FloatStencil8, rhi::TextureFormat::Stencil8})
        {
            rhi::TextureDesc desc = rhi::TextureDesc::DepthTarget2D(format, 4, 4, 1, "scene.overlay.probe");
            rhi::Texture* texture = nullptr;
            if (m_device->CreateTexture(desc, &texture) == rhi::ErrorCode::Ok && texture != nullptr)
            {
                m_device->DestroyTexture(&texture);
                m_overlayFormat = Format(format);
                return;
            }
        }
    }

    void SceneFrameComposer::DeclareView(RenderView& view, u32 viewIndex)
    {
        rhi::TextureView* target = m_viewTargets[viewIndex];
        if (target == nullptr)
            return;
        // 1. The target, imported once per frame; its first view clears it.
        bool firstUse = true;
        RenderGraphResource color;
        for (ImportedTarget& imported : m_targets)
            if (imported.view == target)
            {
                color = imported.handle;
                firstUse = false;
            }
        if (firstUse)
        {
            const TargetTextureState& state = view.Desc().output;
            rhi::Texture* texture = state.texture != nullptr ? state.texture : target->texture;
            color = m_graph.ImportTexture("forward.color", texture, target, std::optional<u32>(state.stateAfter),
                                          std::optional<u32>(state.stateBefore));
            m_targets.PushBack(ImportedTarget{target, color, view.OutputFormat(), view.OutputWidth(), view.OutputHeight()});
        }

        // 3. History.
        bool fresh = false;
        u32 slot = AcquireHistorySlot(view.Desc().historyId, viewIndex, fresh);
        u32 width = view.Width(), height = view.Height();

        // 9. Temporal jitter, in clip units, from the Halton (2, 3) sequence.
        core::Float4x4 unjittered = view.Constants().ViewProjection();
        core::Float2 jitter;
        if (view.Desc().post.taaEnabled && m_passes[static_cast<u32>(RenderObjectSlot::Taa)] != nullptr)
        {
            u32 n = static_cast<u32>(m_jitterIndex) + 1;
            jitter = core::Float2((Halton(n, 2) - 0.5f) * 2.0f / static_cast<f32>(width > 0 ? width : 1),
                                  (Halton(n, 3) - 0.5f) * 2.0f / static_cast<f32>(height > 0 ? height : 1));
            view.Jitter(jitter.x, jitter.y);
            m_jitterUsed = true;
        }

        // 10. This frame's matrices. An orthographic view has no depth-correct reprojection of its
        // own, so the sky and the velocities get a 60-degree perspective of the same camera.
        const core::Float4x4& projection = view.Constants().projection;
        core::Float4x4 second = unjittered;
        if (projection(3, 3) != 0.0f)
        {
            f32 aspect = projection(0, 0) != 0.0f ? projection(1, 1) / projection(0, 0) : 1.0f;
            f32 viewFar = projection(2, 2) != 0.0f ? projection(3, 2) / projection(2, 2) : 1.0f;
            f32 far = viewFar > 1.0f ? viewFar : 1.0f;
            f32 near = 0.5f * far < 0.1f ? 0.5f * far : 0.1f;
            second = core::Float4x4::Mul(view.Constants().view, core::Float4x4::Perspective(core::kPi / 3.0f, aspect, near, far));
        }
        m_current.viewProjection[slot] = view.Constants().ViewProjection();
        m_current.secondViewProjection[slot] = second;
        m_current.jitter[slot] = jitter;
        if (fresh)
        {
            m_previous.viewProjection[slot] = m_current.viewProjection[slot];
            m_previous.secondViewProjection[slot] = second;
            m_previous.jitter[slot] = jitter;
        }

        // A view with no pixels draws nothing.
        if (width == 0 || height == 0)
            return;

        // 7. The depth and the G-buffer at the render size.
        RenderGraphTextureDesc depthDesc(m_depthFormat, width, height);
        RenderGraphResource depth = m_graph.CreateTexture("forward.depth", depthDesc);
        const struct
        {
            const char* name;
            rhi::TextureFormat format;
        } gbuffer[4] = {{"forward.normal", rhi::TextureFormat::RG16Float},
                        {"forward.velocity", rhi::TextureFormat::RG16Float},
                        {"forward.material", rhi::TextureFormat::RG8Unorm},
                        {"forward.albedo", rhi::TextureFormat::RGBA8Unorm}};
        RenderGraphResource targets[4];
        for (u32 i = 0; i < 4; ++i)
        {
            RenderGraphTextureDesc desc(Format(gbuffer[i].format), width, height);
            targets[i] = m_graph.CreateTexture(gbuffer[i].name, desc);
        }

        // 11. The depth prepass.
        AddDepthPrepass(m_graph, "depth.prepass", DepthPrepassSetup{depth, &view});

        // 13. The LDR path: forward and transparent straight into the target.
        const core::Float4& clear = view.Desc().clearColor;
        f32 clearColor[4] = {clear.x, clear.y, clear.z, clear.w};
        const f32 clearBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        const ViewportRect& viewport = view.Viewport();
        u32 vx = viewport.x > 0 ? static_cast<u32>(viewport.x) : 0u, vy = viewport.y > 0 ? static_cast<u32>(viewport.y) : 0u;
        AddPassWithSetup(m_graph, "forward", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, color, firstUse ? rhi::LoadOp::Clear : rhi::LoadOp::Load, rhi::StoreOp::Store, clearColor);
            for (u32 i = 0; i < 4; ++i)
                b.SetColorAttachment(i + 1, targets[i], rhi::LoadOp::Clear, rhi::StoreOp::Store, clearBlack);
            b.SetDepthAttachment(depth, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
            b.SetViewport(vx, vy, viewport.width, viewport.height);
            b.SetSideEffects();
            b.SetExecute([](rhi::RenderPassEncoder&) {});
        });
        AddPassWithSetup(m_graph, "transparent", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetColorAttachment(0, color, rhi::LoadOp::Load, rhi::StoreOp::Store, clearColor);
            b.SetDepthAttachmentReadOnly(depth);
            b.SetViewport(vx, vy, viewport.width, viewport.height);
            b.SetSideEffects();
            b.SetExecute([](rhi::RenderPassEncoder&) {});
        });

        // The world-space UI, only when the view sees an item of a world-UI phase.
        bool worldUi = false;
        const RenderPhaseRegistry& phases = RenderPhaseRegistry::Get();
        for (const RenderView::DrawEntry& entry : view.DrawList())
            if (entry.item != nullptr && phases.PassGroup(entry.item->phase) == 2)
            {
                worldUi = true;
                break;
            }
        if (worldUi)
            AddWorldUiPass(m_graph, "worldui", WorldUiPassSetup{&view, depth, color});

        // 16. World-space overlays of the main view, over the target with their own depth.
        if (!m_settings.scenePassHooks.IsEmpty() && view.Desc().isMainView)
        {
            ProbeOverlayFormat();
            RenderGraphResource overlayDepth;
            if (m_overlayFormat != 0)
            {
                RenderGraphTextureDesc desc(m_overlayFormat, width, height);
                overlayDepth = m_graph.CreateTexture("scene.overlay.ds", desc);
            }
            OverlayDraw* draw = static_cast<OverlayDraw*>(m_allocator->Allocate(sizeof(OverlayDraw), alignof(OverlayDraw)));
            SceneOverlayPassSetup setup{color, overlayDepth};
            if (draw != nullptr)
            {
                new (draw) OverlayDraw{m_settings.scenePassHooks, SceneViewInfo{view.Constants(), viewport, width, height,
                                                                                view.OutputFormat(), m_overlayFormat, m_frameIndex}};
                m_overlayDraws.PushBack(draw);
                setup.context = draw;
                setup.draw = [](rhi::RenderPassEncoder& pass, const SceneOverlayPassSetup& s) {
                    const OverlayDraw* d = static_cast<const OverlayDraw*>(s.context);
                    for (ScenePassHook* hook : d->hooks)
                        if (hook != nullptr)
                            hook->Draw(&pass, d->info);
                };
            }
            AddSceneOverlayPass(m_graph, "scene.overlay", setup);
        }
    }

    void SceneFrameComposer::Compose()
    {
        if (m_encoder == nullptr)
            return;
        m_targets.Clear();
        if (m_views.Count() > 0)
        {
            RenderView* first = m_views.At(0);
            m_graph.SetReferenceSize(first->Width(), first->Height());
        }
        for (u64 i = 0; i < m_views.Count(); ++i)
            DeclareView(*m_views.At(i), static_cast<u32>(i));
        m_graph.Execute(m_encoder);
        m_graph.EndFrame();
        FreeOverlayDraws();

        // This frame's matrices become the previous ones; the jitter steps on after a jittered frame.
        SlotMatrices swap = m_previous;
        m_previous = m_current;
        m_current = swap;
        for (u32 i = 0; i < kHistorySlots; ++i)
            m_current.jitter[i] = m_previous.jitter[i];
        if (m_jitterUsed)
        {
            m_jitterIndex = (m_jitterIndex + 1) & 7;
            m_jitterUsed = false;
        }
        m_encoder = nullptr;
    }

    void SceneFrameComposer::FreeOverlayDraws()
    {
        for (void* block : m_overlayDraws)
        {
            OverlayDraw* draw = static_cast<OverlayDraw*>(block);
            draw->~OverlayDraw();
            m_allocator->Free(draw);
        }
        m_overlayDraws.Clear();
    }

    void SceneFrameComposer::PublishGraphTextures(core::Array<FrameTextureInfo>& out)
    {
        out.Clear();
        for (RenderGraphResourceRecord* record : m_graph.Resources())
        {
            if (record == nullptr || record->kind != RenderGraphResourceKind::Texture ||
                record->origin != RenderGraphResourceOrigin::Transient || record->desc.width == 0 || record->desc.height == 0)
                continue;
            bool seen = false;
            for (const FrameTextureInfo& info : out)
                seen = seen || info.name == record->name;
            if (seen)
                continue;
            FrameTextureInfo info;
            info.name = record->name;
            info.width = record->desc.width;
            info.height = record->desc.height;
            info.graphByte = static_cast<u8>(record->desc.sampleCount);
            info.isDepth = record->desc.format >= 40 && record->desc.format <= 44;
            out.PushBack(static_cast<FrameTextureInfo&&>(info));
        }
    }

    void SceneFrameComposer::ViewItemCounts(i32& drawn, i32& culled) const
    {
        drawn = 0;
        culled = 0;
        for (u64 i = 0; i < m_views.Count(); ++i)
        {
            const RenderView* view = m_views.At(i);
            drawn += static_cast<i32>(view->ItemCount());
            culled += static_cast<i32>(view->CulledCount());
        }
    }

    core::UniquePtr<FrameComposer> CreateSceneFrameComposer(core::Allocator* allocator, const FrameComposerArgs& args)
    {
        void* block = allocator->Allocate(sizeof(SceneFrameComposer), 8);
        if (block == nullptr)
            return core::UniquePtr<FrameComposer>(nullptr, allocator);
        return core::UniquePtr<FrameComposer>(new (block) SceneFrameComposer(allocator, args), allocator);
    }
} // namespace render
