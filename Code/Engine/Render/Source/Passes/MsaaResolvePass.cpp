/*
 * Resolves a multisampled G-buffer into single-sample textures by drawing one full-screen triangle
 * that writes four color targets and depth. Init must succeed before Declare adds anything to the
 * graph, because Declare needs the pipeline layout it creates. Declare rebuilds the pipeline when
 * needed, creates the output textures and registers a callback. That callback runs Execute, which
 * finds or builds the bind group for the five inputs and draws. Pipelines and bind groups replaced
 * along the way go through the Retire helpers, while Release destroys whatever is still held.
 */
#include "Render/Passes/MsaaResolvePass.h"

#include "Render/Passes/PostHelpers.h"
#include "Render/Graph/RenderGraph.h"
#include "Rhi/Interfaces.h"
#include "Shaders/ShaderSystem.h"

#include <cstring>

namespace render::post
{
    namespace
    {
        // Used as the key for shader revisions and modules, and also as the pipeline's label.
        constexpr const char* kProgram = "msaa_resolve";
    } // namespace

    MsaaResolvePass::MsaaResolvePass(const RenderObjectArgs& args) : MsaaResolvePass(args.device, args.shaders) {}

    // Only stores the pointers. Layouts wait for Init, and the pipeline waits for Declare because
    // it depends on the depth format passed there.
    MsaaResolvePass::MsaaResolvePass(rhi::Device* device, shaders::ShaderSystem* shaders)
        : m_device(device), m_shaders(shaders), m_bindGroups(core::DefaultAllocator())
    {
    }

    MsaaResolvePass::~MsaaResolvePass() { Release(); }

    // Asks for five multisampled textures, no samplers and no push constants. The five slots must
    // match the order of the inputs array built in Declare.
    core::ErrorCode MsaaResolvePass::Init()
    {
        return CreateLayouts(m_device, 5, 0, 0, "msaa_resolve.layout", &m_layout, &m_pipelineLayout, 0, true) ? core::ErrorCode::Ok
                                                                                                           : core::ErrorCode::Unknown;
    }

    // Destroys objects at once instead of queueing them, so the GPU must be done with them by
    // then. Bind groups and the pipeline go before the layouts they were created from.
    void MsaaResolvePass::Release()
    {
        if (m_device == nullptr)
            return;
        for (auto& entry : m_bindGroups)
            if (entry.value.group != nullptr)
                m_device->DestroyBindGroup(&entry.value.group);
        m_bindGroups.Clear();
        if (m_pipeline != nullptr)
            m_device->DestroyRenderPipeline(&m_pipeline);
        m_revision = 0;
        m_depthFormat = 0;
        DestroyLayouts(m_device, m_layout, m_pipelineLayout);
    }

    // Returns default handles, with no pass added, when the size is zero, Init has not produced a
    // layout, or the pipeline cannot be built.
    ResolvedGBuffer MsaaResolvePass::Declare(RenderGraph& graph, const ResolvedGBuffer& in, u32 depthFormat, u32 width, u32 height)
    {
        ResolvedGBuffer out;
        if (width == 0 || height == 0 || m_shaders == nullptr || m_pipelineLayout == nullptr)
            return out;
        u64 revision = m_shaders->Revision(kProgram);
        // A null pipeline also triggers a build, so a failed creation is tried again on the next
        // call even though the revision and format were already recorded.
        if (m_pipeline == nullptr || m_revision != revision || m_depthFormat != depthFormat)
        {
            // Frames in flight may still draw with the pipeline being replaced.
            RetirePipeline(m_device, m_destroyQueue, m_pipeline);
            using F = rhi::TextureFormat;
            // Order and formats must agree with the color attachments 0 to 3 and with the texture
            // table below: normal, velocity, material, albedo.
            const rhi::ColorTargetState targets[4] = {ColorTarget(F::RG16Float), ColorTarget(F::RG16Float), ColorTarget(F::RG8Unorm),
                                                      ColorTarget(F::RGBA8Unorm)};
            rhi::DepthStencilState depth;
            depth.format = static_cast<F>(depthFormat);
            // Depth writes only happen while the depth test is enabled, so the test stays on and
            // Always lets every fragment's depth through.
            depth.depthTestEnable = true;
            depth.depthWriteEnable = true;
            depth.depthCompare = rhi::CompareFunction::Always;
            depth.stencilEnable = false;
            depth.stencilReadMask = depth.stencilWriteMask = 0xFF;
            depth.stencilFront.compare = depth.stencilBack.compare = rhi::CompareFunction::Always;
            m_pipeline = CreateFullScreenPipeline(m_device, m_shaders, kProgram, m_pipelineLayout,
                                                  core::Span<const rhi::ColorTargetState>(targets, 4), &depth, kProgram);
            m_revision = revision;
            m_depthFormat = depthFormat;
        }
        if (m_pipeline == nullptr)
            return out;

        const struct
        {
            const char* name;
            rhi::TextureFormat format;
            RenderGraphResource* handle;
        } textures[4] = {{"msaa.resolvedNormal", rhi::TextureFormat::RG16Float, &out.normal},
                         {"msaa.resolvedVelocity", rhi::TextureFormat::RG16Float, &out.velocity},
                         {"msaa.resolvedMaterial", rhi::TextureFormat::RG8Unorm, &out.material},
                         {"msaa.resolvedAlbedo", rhi::TextureFormat::RGBA8Unorm, &out.albedo}};
        for (const auto& t : textures)
        {
            RenderGraphTextureDesc desc(static_cast<u32>(t.format), width, height);
            *t.handle = graph.CreateTexture(t.name, desc);
        }
        // Kept out of the table because its format comes from the caller, the same value the
        // pipeline was built with.
        RenderGraphTextureDesc depthDesc(depthFormat, width, height);
        out.depth = graph.CreateTexture("msaa.resolvedDepth", depthDesc);

        RenderGraph* graphPtr = &graph;
        graph.AddPass("msaa.resolve", RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            // The previous contents are not loaded, as the full-screen draw is meant to overwrite
            // them.
            b.SetColorAttachment(0, out.normal, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            b.SetColorAttachment(1, out.velocity, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            b.SetColorAttachment(2, out.material, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            b.SetColorAttachment(3, out.albedo, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
            b.SetDepthAttachment(out.depth, rhi::LoadOp::DontCare, rhi::StoreOp::Store, 0.0f);
            b.ReadTexture(in.normal);
            b.ReadTexture(in.velocity);
            b.ReadTexture(in.material);
            b.ReadTexture(in.depth);
            b.ReadTexture(in.albedo);
            b.SetViewport(0, 0, width, height);
            b.SetNeverCull();
            // Binding order of the shader inputs. Depth sits at index 3, before albedo, unlike the
            // color target order; Execute relies on that index for its cache key.
            RenderGraphResource inputs[5] = {in.normal, in.velocity, in.material, in.depth, in.albedo};
            // The callback captures the handles by value because the local array ends with the
            // setup lambda. It keeps plain pointers to this pass and the graph, so both must
            // outlive the graph's execution.
            b.SetExecute([this, graphPtr, inputs](rhi::RenderPassEncoder& pass) { Execute(pass, *graphPtr, inputs); });
        });
        return out;
    }

    // Looks up the cached group by depth view, then compares the whole key, so a change in any
    // input is noticed.
    void MsaaResolvePass::Execute(rhi::RenderPassEncoder& pass, RenderGraph& graph, const RenderGraphResource (&inputs)[5])
    {
        rhi::TextureView* views[5];
        // Words 0 to 4 hold view addresses and words 5 to 9 the matching allocation ids. Zeroing
        // the array keeps any further words equal for memcmp.
        u64 key[kKeyWords] = {};
        for (u32 i = 0; i < 5; ++i)
        {
            views[i] = graph.ViewOf(inputs[i]);
            if (views[i] == nullptr)
                return;
            key[i] = reinterpret_cast<u64>(views[i]);
            // An address can be reused by a later view. If the normal view keeps its address but
            // its allocation id goes from 7 to 9, word 5 differs and the group is rebuilt.
            key[5 + i] = graph.AllocationIdOf(inputs[i]);
        }
        u64 depthKey = key[3];
        CachedGroup* cached = m_bindGroups.Find(depthKey);
        rhi::BindGroup* group = nullptr;
        if (cached != nullptr && std::memcmp(cached->key, key, sizeof(key)) == 0)
            group = cached->group;
        else
        {
            if (cached != nullptr)
            {
                // A frame in flight may still sample through the old group.
                rhi::BindGroup* old = cached->group;
                // The group pointer is copied out first, since erasing ends the life of the entry
                // that cached points to. Erasing before the rebuild also means a failed creation
                // leaves no stale entry behind.
                m_bindGroups.Erase(depthKey);
                RetireBindGroup(m_device, m_destroyQueue, old);
            }
            group = CreateBindGroup(m_device, m_layout, core::Span<rhi::TextureView* const>(views, 5), core::Span<rhi::Sampler* const>(),
                                    "msaa_resolve.bindGroup");
            if (group == nullptr)
                return;
            CachedGroup entry;
            entry.group = group;
            std::memcpy(entry.key, key, sizeof(key));
            m_bindGroups.InsertOrAssign(depthKey, entry);
        }
        pass.setPipeline(m_pipeline);
        pass.setBindGroup(0, group, {});
        // No vertex buffer is bound, so the vertex shader has to derive the three corners from the
        // vertex index.
        pass.draw(3, 1, 0, 0);
    }
} // namespace render::post
