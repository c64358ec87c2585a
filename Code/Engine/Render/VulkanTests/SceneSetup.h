#pragma once
// The set-up the lit scenes of the Vulkan tests and of the frame benchmarks (through
// Benchmarks/CrateFrameBench.h) build alike: a unit cube and a sphere, placements and barriers, the
// mesh renderer with its pipeline and material caches, the forward draw context, the forward pass's
// targets with its depth prepass, the sun's cascades, the environment bindings, the sky behind the
// scene and the tone mapping into the output. Each scene keeps its own values (lights, materials,
// camera, clear colours); only the way they are set up is shared, so that the scenes keep drawing
// exactly what their golden images hold.

#include "Assets/StaticMesh.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MeshPipelineCache.h"
#include "Render/Compose/PassHelpers.h"
#include "Render/Compose/SceneDrawContext.h"
#include "Render/Graph/RenderGraph.h"
#include "Render/Mesh/MeshRenderer.h"
#include "Render/Passes/EnvironmentSky.h"
#include "Render/Passes/ImageBasedLighting.h"
#include "Render/Passes/ShadowMaps.h"
#include "Render/Passes/ToneMappingPass.h"
#include "Rhi/Interfaces.h"

#include <cmath>

namespace rendertest
{
    // Appends one face of the unit cube: the quad at `normal` / 2 spanned by `u` and `v`, wound
    // counter-clockwise seen from outside, its UVs over the whole texture.
    inline void AddQuad(assets::StaticMesh& mesh, core::Float3 normal, core::Float3 u, core::Float3 v)
    {
        u32 base = mesh.VertexCount();
        const f32 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners)
        {
            assets::MeshVertex vertex;
            vertex.position = core::Float3(0.5f * (normal.x + u.x * c[0] + v.x * c[1]), 0.5f * (normal.y + u.y * c[0] + v.y * c[1]),
                                           0.5f * (normal.z + u.z * c[0] + v.z * c[1]));
            vertex.normal = normal;
            vertex.uv = core::Float2((c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f);
            mesh.m_vertices.PushBack(vertex);
        }
        const u32 order[6] = {0, 1, 2, 0, 2, 3};
        u32 at = mesh.m_indices.Count();
        mesh.m_indices.Resize(at + 6);
        for (u32 i = 0; i < 6; ++i)
            mesh.m_indices.Set(at + i, base + order[i]);
    }

    // Appends the six faces of the unit cube around the origin.
    inline void MakeCube(assets::StaticMesh& mesh)
    {
        AddQuad(mesh, {1, 0, 0}, {0, 0, -1}, {0, 1, 0});
        AddQuad(mesh, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0});
        AddQuad(mesh, {0, 1, 0}, {1, 0, 0}, {0, 0, -1});
        AddQuad(mesh, {0, -1, 0}, {1, 0, 0}, {0, 0, 1});
        AddQuad(mesh, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
        AddQuad(mesh, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0});
    }

    // Fills `mesh` with a sphere of radius 0.6 around the origin, `rings` from pole to pole by
    // `segments` around, with its normals and no UVs.
    inline void MakeSphere(assets::StaticMesh& mesh, u32 rings, u32 segments)
    {
        for (u32 r = 0; r <= rings; ++r)
        {
            f32 theta = 3.14159265f * static_cast<f32>(r) / static_cast<f32>(rings);
            for (u32 s = 0; s <= segments; ++s)
            {
                f32 phi = 2.0f * 3.14159265f * static_cast<f32>(s) / static_cast<f32>(segments);
                core::Float3 n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
                assets::MeshVertex vertex;
                vertex.position = core::Float3(n.x * 0.6f, n.y * 0.6f, n.z * 0.6f);
                vertex.normal = n;
                mesh.m_vertices.PushBack(vertex);
            }
        }
        mesh.m_indices.Resize(rings * segments * 6);
        u32 at = 0;
        for (u32 r = 0; r < rings; ++r)
            for (u32 s = 0; s < segments; ++s)
            {
                u32 a = r * (segments + 1) + s, b = a + segments + 1;
                const u32 quad[6] = {a, b, a + 1, a + 1, b, b + 1};
                for (u32 q : quad)
                    mesh.m_indices.Set(at++, q);
            }
    }

    // The transform that scales by (sx, sy, sz) and then moves to (x, y, z).
    inline core::Float4x4 Placed(f32 x, f32 y, f32 z, f32 sx, f32 sy, f32 sz)
    {
        core::Float4x4 m = core::Float4x4::Identity();
        m.m[0] = sx;
        m.m[5] = sy;
        m.m[10] = sz;
        m.m[12] = x;
        m.m[13] = y;
        m.m[14] = z;
        return m;
    }

    // The transform that moves to (x, y, z).
    inline core::Float4x4 Translation(f32 x, f32 y, f32 z) { return Placed(x, y, z, 1.0f, 1.0f, 1.0f); }

    // Records one barrier taking the whole of `texture` from state `before` to `after`.
    inline void Transition(rhi::CommandEncoder* encoder, rhi::Texture* texture, u32 before, u32 after)
    {
        rhi::TextureBarrier barrier;
        barrier.texture = texture;
        barrier.before = before;
        barrier.after = after;
        rhi::BarrierDesc desc;
        desc.textures = rhi::Span<const rhi::TextureBarrier>(&barrier, 1);
        encoder->barrier(desc);
    }

    // The scenes' sun: a directional light from high behind the camera's left.
    inline render::LightRecord Sun(f32 intensity)
    {
        render::LightRecord sun;
        sun.direction = core::Float3::Normalized(core::Float3(-0.6f, -1.0f, -0.5f));
        sun.intensity = intensity;
        sun.type = 0.0f;
        return sun;
    }

    // The mesh renderer with the pipeline and material caches it draws through, two frames in
    // flight; `args` also starts the passes drawn beside it. The material cache starts before the
    // renderer is made, as the engine starts them.
    struct MeshRendering
    {
        // The mesh programs' pipelines by material key.
        materials::MeshPipelineCache pipelines;
        // The materials' GPU constants and bind groups.
        materials::MaterialGpuCache materialCache;
        // What the material cache's start returned (0 when it started).
        i32 materialStart;
        // What the renderer and the other passes are made from.
        render::RenderObjectArgs args;
        // The renderer itself.
        render::MeshRenderer renderer;

        // Makes the caches and the renderer on `device` with the programs of `shaders`.
        MeshRendering(rhi::Device* device, shaders::ShaderSystem* shaders)
            : pipelines(shaders, device, 2), materialStart(materialCache.Init(device, 2)),
              args(Args(device, shaders, &pipelines, &materialCache)), renderer(core::DefaultAllocator(), args)
        {
        }

        // Starts the renderer; Ok when it and the material cache started.
        core::ErrorCode Init()
        {
            if (materialStart != 0)
                return core::ErrorCode::Unknown;
            return renderer.Init();
        }

    private:
        // The arguments naming the device, the programs and the two caches.
        static render::RenderObjectArgs Args(rhi::Device* device, shaders::ShaderSystem* shaders,
                                             materials::MeshPipelineCache* pipelines, materials::MaterialGpuCache* materialCache)
        {
            render::RenderObjectArgs args;
            args.device = device;
            args.shaders = shaders;
            args.framesInFlight = 2;
            args.meshStore = pipelines;
            args.materialCache = materialCache;
            return args;
        }
    };

    // The forward pass's draw context: seen from `eye` through `view` and `projection` (no motion
    // since the last frame), lit by `lights` over `ambient`, drawing into `colorFormat`.
    inline render::SceneDrawContext ForwardContext(const core::Float4x4& view, const core::Float4x4& projection, core::Float3 eye,
                                                   core::Float3 ambient, core::Span<const render::LightRecord> lights, u32 colorFormat)
    {
        render::SceneDrawContext context;
        context.viewMatrix = view;
        context.viewProjection = core::Float4x4::Mul(view, projection);
        context.previousViewProjection = context.viewProjection;
        context.cameraPosition = eye;
        context.ambientColor = ambient;
        context.lights = lights;
        context.colorFormat = colorFormat;
        return context;
    }

    // Points `context` at the environment `ibl` captured: its irradiance, its prefiltered
    // reflections and the BRDF table.
    inline void BindEnvironment(render::SceneDrawContext& context, const render::ImageBasedLighting& ibl,
                                const render::IblEnvironment& environment)
    {
        context.environment.shBuffer = environment.shBuffer;
        context.environment.prefiltered = environment.prefilteredView;
        context.environment.brdf = ibl.BrdfView();
        context.environment.maxPrefilteredLevel = ibl.MaxPrefilteredLevel();
        context.environment.version = environment.version;
        context.environment.present = true;
    }

    // The forward pass's targets: the HDR colour, the four G-buffer targets and the depth.
    struct ForwardTargets
    {
        // Colour attachment 0: the lit scene.
        render::RenderGraphResource color;
        // The view-space normals.
        render::RenderGraphResource normal;
        // The screen-space motion.
        render::RenderGraphResource velocity;
        // Roughness and metalness.
        render::RenderGraphResource material;
        // The base colour.
        render::RenderGraphResource albedo;
        // The depth, written by the prepass and tested by the forward pass.
        render::RenderGraphResource depth;
    };

    // Creates the forward pass's targets at width x height in the graph's frame; without `hdr` the
    // colour is left for the caller to name (a target it imports).
    inline ForwardTargets CreateForwardTargets(render::RenderGraph& graph, u32 width, u32 height, bool hdr = true)
    {
        auto target = [&](const char* name, rhi::TextureFormat format, u32 usage) {
            render::RenderGraphTextureDesc desc(static_cast<u32>(format), width, height);
            desc.usage = usage;
            return graph.CreateTexture(name, desc);
        };
        const u32 rt = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled;
        ForwardTargets targets;
        if (hdr)
            targets.color = target("forward.hdr", rhi::TextureFormat::RGBA16Float, rt);
        targets.normal = target("forward.normal", rhi::TextureFormat::RG16Float, rt);
        targets.velocity = target("forward.velocity", rhi::TextureFormat::RG16Float, rt);
        targets.material = target("forward.material", rhi::TextureFormat::RG8Unorm, rt);
        targets.albedo = target("forward.albedo", rhi::TextureFormat::RGBA8Unorm, rt);
        targets.depth = target("forward.depth", rhi::TextureFormat::Depth32Float, rhi::TextureUsage::DepthStencil);
        return targets;
    }

    // Declares the depth prepass replaying `depth` and the forward pass replaying `forward` into
    // `targets`, the colour cleared to `clear` and the G-buffer to zero; `reads(builder)` names
    // what the forward pass samples (shadow maps, the environment, the light grid).
    template <class Reads>
    void AddForwardPasses(render::RenderGraph& graph, const ForwardTargets& targets, const core::Array<render::DrawPacket>& depth,
                          const core::Array<render::DrawPacket>& forward, const f32 (&clear)[4], Reads&& reads)
    {
        using render::RenderGraphPassBuilder;
        graph.AddPass("prepass", render::RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            b.SetDepthAttachment(targets.depth, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f);
            b.SetExecute([&depth](rhi::RenderPassEncoder& pass) { render::ReplayDrawPackets(pass, depth.AsSpan()); });
        });
        graph.AddPass("forward", render::RenderGraphPassType::Raster, [&](RenderGraphPassBuilder& b) {
            const f32 zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            b.SetColorAttachment(0, targets.color, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
            b.SetColorAttachment(1, targets.normal, rhi::LoadOp::Clear, rhi::StoreOp::Store, zero);
            b.SetColorAttachment(2, targets.velocity, rhi::LoadOp::Clear, rhi::StoreOp::Store, zero);
            b.SetColorAttachment(3, targets.material, rhi::LoadOp::Clear, rhi::StoreOp::Store, zero);
            b.SetColorAttachment(4, targets.albedo, rhi::LoadOp::Clear, rhi::StoreOp::Store, zero);
            b.SetDepthAttachment(targets.depth, rhi::LoadOp::Load, rhi::StoreOp::Store, 0.0f);
            reads(b);
            b.SetExecute([&forward](rhi::RenderPassEncoder& pass) { render::ReplayDrawPackets(pass, forward.AsSpan()); });
        });
    }

    // The same passes for a forward pass that samples nothing declared in the graph.
    inline void AddForwardPasses(render::RenderGraph& graph, const ForwardTargets& targets, const core::Array<render::DrawPacket>& depth,
                                 const core::Array<render::DrawPacket>& forward, const f32 (&clear)[4])
    {
        AddForwardPasses(graph, targets, depth, forward, clear, [](render::RenderGraphPassBuilder&) {});
    }

    // Draws the shadow casters among `items` into one packet list per cascade of `cascades`, in
    // the depth format of `maps`.
    inline void DrawCascadeCasters(render::MeshRenderer& renderer, const render::ShadowMaps& maps, const render::CascadeSet& cascades,
                                   u32 frame, core::Span<render::RenderItem* const> items,
                                   core::Array<render::DrawPacket> (&casters)[render::CascadeSet::kCascades])
    {
        for (u32 j = 0; j < render::CascadeSet::kCascades; ++j)
        {
            render::SceneDrawContext shadow;
            shadow.viewProjection = cascades.viewProjection[j];
            shadow.depthFormat = maps.DepthFormat();
            shadow.frameIndex = frame;
            renderer.DrawDepth(shadow, items, casters[j]);
        }
    }

    // Declares one pass a cascade replaying its casters into its layer of the cascade map
    // `cascadeMap` that `maps` imported.
    inline void AddCascadePasses(render::RenderGraph& graph, const render::ShadowMaps& maps, render::RenderGraphResource cascadeMap,
                                 core::Array<render::DrawPacket> (&casters)[render::CascadeSet::kCascades])
    {
        for (u32 j = 0; j < render::CascadeSet::kCascades; ++j)
        {
            render::ShadowCascadePassSetup setup;
            setup.cascadeMap = cascadeMap;
            setup.resolution = maps.CascadeResolution();
            setup.cascadeLayer = j;
            setup.cascadeIndex = j;
            setup.context = &casters[j];
            setup.draw = [](rhi::RenderPassEncoder& pass, const render::ShadowCascadePassSetup& s) {
                render::ReplayDrawPackets(pass, static_cast<core::Array<render::DrawPacket>*>(s.context)->AsSpan());
            };
            render::AddShadowCascadePass(graph, "shadow.cascade", setup);
        }
    }

    // The sky drawn behind the forward pass's `targets` from `environment`, seen through `context`
    // from `eye`, the sun along `sunDirection`, at width x height in frame `frame`.
    inline render::SkyDeclare SkyBehind(const ForwardTargets& targets, const render::SceneDrawContext& context, core::Float3 eye,
                                        core::Float3 sunDirection, const render::IblEnvironment* environment, u32 width, u32 height,
                                        u32 frame)
    {
        render::SkyDeclare sky;
        sky.color = targets.color;
        sky.velocity = targets.velocity;
        sky.depth = targets.depth;
        sky.colorFormat = static_cast<u32>(rhi::TextureFormat::RGBA16Float);
        sky.depthFormat = static_cast<u32>(rhi::TextureFormat::Depth32Float);
        sky.inverseViewProjection = core::Float4x4::Inverse(context.viewProjection);
        sky.previousViewProjection = context.viewProjection;
        sky.cameraPosition = eye;
        sky.sunDirection = sunDirection;
        sky.width = width;
        sky.height = height;
        sky.frameIndex = frame;
        sky.environment = environment;
        return sky;
    }

    // The tone mapping of `scene` into the RGBA8 `target`, cleared first, at width x height in
    // frame `frame`.
    inline render::TonemapArgs ToneMapInto(render::RenderGraphResource scene, render::RenderGraphResource target, u32 width, u32 height,
                                           u32 frame)
    {
        render::TonemapArgs tone;
        tone.scene = scene;
        tone.target = target;
        tone.clear = true;
        tone.outputFormat = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
        tone.width = width;
        tone.height = height;
        tone.frameCounter = frame;
        return tone;
    }
} // namespace rendertest
