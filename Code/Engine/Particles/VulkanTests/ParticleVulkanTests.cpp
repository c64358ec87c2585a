// Particles on the CPU Vulkan driver with the validation layer: a scene's effects simulated with
// fixed steps and extracted by its storage, drawn by the particle renderer with the engine's own
// "particle" and "particletrail" programs in the frame composer's transparent pass over a ground
// quad (whose depth the soft particles fade against), into a 320 x 240 RGBA8 target matched
// against a golden image: an additive fountain, an alpha trail and a multiply system.
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Golden.h"
#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleRenderer.h"
#include "Particles/ParticleTypes.h"
#include "Render/Compose/SceneFrameComposer.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderPhases.h"
#include "Render/Core/SceneRenderer.h"
#include "Render/Extract/CameraExtract.h"
#include "Scene/Scene.h"
#include "Shaders/ShaderSystem.h"
#include "Shaders/ShaderSystemHost.h"
#include "VkGpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
    using namespace particles;

    // The target, the camera's aspect ratio and the golden comparison all use this size, so
    // changing it also calls for a new golden image.
    constexpr u32 kWidth = 320;
    constexpr u32 kHeight = 240;
    // Shared by the rendered camera and the camera lookup given to the particle storage, so that
    // both work from the same viewpoint.
    const core::Float3 kEye(0.0f, 2.5f, 7.0f);

    // The ground: vertices already in clip space (the test projects them), into the forward
    // pass's five targets.
    const char* kGroundVs = R"(
struct In { [[vk::location(0)]] float4 position : POSITION; [[vk::location(1)]] float4 color : COLOR; };
struct Out { float4 position : SV_Position; [[vk::location(0)]] float4 color : COLOR; };
Out main(In input)
{
    Out o;
    o.position = input.position;
    o.color = input.color;
    return o;
}
)";
    // The outputs must agree in order and component count with the formats array in
    // GroundRenderer: four, two, two, two and four components.
    const char* kGroundPs = R"(
struct In { float4 position : SV_Position; [[vk::location(0)]] float4 color : COLOR; };
struct Out
{
    float4 color : SV_Target0;
    float2 normal : SV_Target1;
    float2 velocity : SV_Target2;
    float2 material : SV_Target3;
    float4 albedo : SV_Target4;
};
Out main(In input)
{
    Out o;
    o.color = input.color;
    o.normal = float2(0.5, 0.5);
    o.velocity = float2(0.0, 0.0);
    o.material = float2(0.0, 1.0);
    o.albedo = input.color;
    return o;
}
)";

    // Eight packed floats, 32 bytes: position at offset 0 and colour at offset 16. The vertex
    // attributes and stride in the constructor repeat these numbers, so the two must change
    // together.
    struct GroundVertex
    {
        f32 x, y, z, w;
        f32 r, g, b, a;
    };

    // A checkered ground of 8 x 8 tiles at y = 0, projected by the camera on the CPU.
    class GroundRenderer final : public render::SceneRenderer
    {
    public:
        // Builds the pipeline and bakes the projected mesh once. The ground is therefore tied to
        // this view-projection matrix and would not follow a moving camera. The "ground" sources
        // must be registered with the shader system beforehand, because both modules are requested
        // here.
        GroundRenderer(vktest::Gpu& gpu, shaders::ShaderSystem* shaders, const core::Float4x4& viewProjection) : m_gpu(gpu)
        {
            // The layout stays empty because the shaders read no buffers or textures; the
            // transform is already in the vertices.
            rhi::PipelineLayoutDesc layoutDesc;
            EXPECT_EQ(gpu.device->CreatePipelineLayout(layoutDesc, &m_layout), rhi::ErrorCode::Ok);
            const rhi::VertexAttribute attributes[2] = {{rhi::VertexFormat::Float32x4, 0, 0}, {rhi::VertexFormat::Float32x4, 16, 1}};
            rhi::VertexBufferLayout layout{32, rhi::VertexStepMode::Vertex, rhi::Span<const rhi::VertexAttribute>(attributes, 2)};
            rhi::ColorTargetState targets[5];
            // One format per SV_Target of the pixel shader, in the same order. They also have to
            // match the attachments of the pass that the ground is drawn in, as Vulkan requires of
            // a pipeline.
            const rhi::TextureFormat formats[5] = {rhi::TextureFormat::RGBA8Unorm, rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG16Float,
                                                   rhi::TextureFormat::RG8Unorm, rhi::TextureFormat::RGBA8Unorm};
            for (u32 i = 0; i < 5; ++i)
            {
                targets[i].format = formats[i];
                targets[i].writeMask = 0xF;
            }
            rhi::RenderPipelineDesc desc;
            desc.layout = m_layout;
            desc.vertex = rhi::ShaderStageDesc{shaders->GetShaderModule("ground", 0, 0), "main", rhi::ShaderStage::Vertex};
            desc.vertexBuffers = rhi::Span<const rhi::VertexBufferLayout>(&layout, 1);
            desc.hasFragment = true;
            desc.fragment = rhi::ShaderStageDesc{shaders->GetShaderModule("ground", 1, 0), "main", rhi::ShaderStage::Fragment};
            EXPECT_NE(desc.vertex.module, nullptr);
            EXPECT_NE(desc.fragment.module, nullptr);
            desc.colorTargets = rhi::Span<const rhi::ColorTargetState>(targets, 5);
            desc.topology = rhi::PrimitiveTopology::TriangleList;
            desc.hasDepthStencil = true;
            desc.depthStencil.format = rhi::TextureFormat::Depth32Float;
            desc.depthStencil.depthTestEnable = true;
            desc.depthStencil.depthWriteEnable = true;
            // The larger depth wins, so this relies on a projection that gives nearer points
            // larger depth values. Writing depth is what gives the soft particles a surface to
            // fade against.
            desc.depthStencil.depthCompare = rhi::CompareFunction::GreaterEqual;
            desc.sampleCount = 1;
            desc.sampleMask = 0xFFFFFFFFu;
            desc.label = "ground";
            EXPECT_EQ(gpu.device->CreateRenderPipeline(desc, &m_pipeline), rhi::ErrorCode::Ok);

            std::vector<GroundVertex> vertices;
            std::vector<u16> indices;
            for (i32 tz = 0; tz < 8; ++tz)
                for (i32 tx = 0; tx < 8; ++tx)
                {
                    // Neighbouring tiles differ in the parity of tx + tz, which makes the checker
                    // pattern. Because the shade is stored per vertex, tiles cannot share corners.
                    f32 shade = ((tx + tz) % 2 == 0) ? 0.32f : 0.22f;
                    // 64 tiles of four vertices make 256 vertices, well within the range of a u16
                    // index.
                    u16 base = static_cast<u16>(vertices.size());
                    for (i32 corner = 0; corner < 4; ++corner)
                    {
                        // The corners go round the tile as (0,0), (1,0), (1,1), (0,1). For tx = 3,
                        // corners 1 and 2 give x = -4 + 4 = 0, the left edge of the next tile, so
                        // the tiles meet without gaps.
                        f32 x = -4.0f + static_cast<f32>(tx + (corner == 1 || corner == 2 ? 1 : 0));
                        f32 z = -4.0f + static_cast<f32>(tz + (corner >= 2 ? 1 : 0));
                        const f32* m = viewProjection.m;
                        // A row vector (x, 0, z, 1) times the matrix: y = 0 drops elements 4 to 7,
                        // and the 1 adds elements 12 to 15. There is no division by w here; the
                        // GPU needs it intact for clipping and perspective-correct interpolation.
                        f32 cx = x * m[0] + z * m[8] + m[12];
                        f32 cy = x * m[1] + z * m[9] + m[13];
                        f32 cz = x * m[2] + z * m[10] + m[14];
                        f32 cw = x * m[3] + z * m[11] + m[15];
                        vertices.push_back({cx, cy, cz, cw, shade, shade * 1.1f, shade * 0.9f, 1.0f});
                    }
                    // Two triangles that share the diagonal from corner 0 to corner 2, making 6
                    // indices a tile and 384 in all.
                    for (u16 i : {0, 1, 2, 0, 2, 3})
                        indices.push_back(static_cast<u16>(base + i));
                }
            m_indexCount = static_cast<u32>(indices.size());
            m_vertices = Upload(vertices.data(), vertices.size() * sizeof(GroundVertex), rhi::BufferUsage::Vertex);
            m_indices = Upload(indices.data(), indices.size() * sizeof(u16), rhi::BufferUsage::Index);
        }
        // Frees what the constructor made, so the GPU must have finished with it. The test waits
        // for the device to go idle before this object leaves its scope.
        ~GroundRenderer() override
        {
            m_gpu.device->DestroyBuffer(&m_vertices);
            m_gpu.device->DestroyBuffer(&m_indices);
            m_gpu.device->DestroyRenderPipeline(&m_pipeline);
            m_gpu.device->DestroyPipelineLayout(&m_layout);
        }
        // The span points at the member m_phase, so it stays valid as long as the renderer does; a
        // span over a local value would dangle.
        core::Span<const u16> Phases() const override { return core::Span<const u16>(&m_phase, 1); }
        // The items only tell whether the ground is wanted. Their contents are not read, and one
        // packet draws the whole mesh however many there are.
        void Draw(const render::SceneDrawContext&, core::Span<render::RenderItem* const> items, core::Array<render::DrawPacket>& out) override
        {
            if (items.Size() == 0)
                return;
            render::DrawPacket packet;
            packet.pipeline = m_pipeline;
            packet.vertexBuffers[0] = m_vertices;
            packet.indexBuffer = m_indices;
            // Has to match the u16 elements of the index vector, otherwise the GPU would read the
            // indices in the wrong size.
            packet.indexFormat = static_cast<u32>(rhi::IndexFormat::Uint16);
            packet.indexCount = m_indexCount;
            out.PushBack(packet);
        }

    private:
        // Uses CpuToGpu memory so that the data can be written through a mapping, without a
        // staging copy. The caller owns the returned buffer; here the destructor releases both.
        rhi::Buffer* Upload(const void* data, u64 size, u32 usage)
        {
            rhi::Buffer* buffer = m_gpu.MakeBuffer(size, usage, rhi::MemoryUsage::CpuToGpu);
            std::memcpy(buffer->Map(), data, static_cast<usize>(size));
            buffer->Unmap();
            return buffer;
        }
        // Held by reference, so the Gpu must outlive this renderer, whose destructor still uses
        // the device.
        vktest::Gpu& m_gpu;
        rhi::PipelineLayout* m_layout = nullptr;
        rhi::RenderPipeline* m_pipeline = nullptr;
        rhi::Buffer* m_vertices = nullptr;
        rhi::Buffer* m_indices = nullptr;
        u32 m_indexCount = 0;
        u16 m_phase = render::kPhaseOpaque;
    };

    template <class T>
    core::Ref<T> Make()
    {
        return core::MakeRef<T>(core::DefaultAllocator());
    }

    // The three effects: an additive fountain (cone, gravity, colour and size over life), an alpha
    // trail circling above the ground and a multiply system of dark smoke on the right.
    core::Ref<ParticleEffectResource> Fountain()
    {
        // At 120 particles a second and lives of 1.2 to 1.6 s, at most about 192 are alive at
        // once, below the 400 passed to AddSystem.
        core::Ref<ParticleEffectResource> asset = Make<ParticleEffectResource>();
        ParticleSystem& s = *asset->effect.AddSystem(400, 7);
        s.blendMode = ParticleBlendMode::Additive;
        s.emitter.spawnRate = 120.0f;
        s.softParticles = true;
        s.softDistance = 0.5f;
        core::Ref<LifetimeInitializer> life = Make<LifetimeInitializer>();
        life->lifetime = RangeFloat{1.2f, 1.6f};
        s.AddInitializer(life);
        core::Ref<PositionInitializer> position = Make<PositionInitializer>();
        position->shape = EmissionShape::Cone(0.1f, 0.3f);
        s.AddInitializer(position);
        core::Ref<VelocityInitializer> velocity = Make<VelocityInitializer>();
        velocity->baseVelocity = Float3(0.0f, 4.5f, 0.0f);
        velocity->randomness = Float3(0.8f, 0.5f, 0.8f);
        s.AddInitializer(velocity);
        core::Ref<SizeInitializer> size = Make<SizeInitializer>();
        size->size = RangeFloat2{{0.2f, 0.2f}, {0.3f, 0.3f}};
        s.AddInitializer(size);
        core::Ref<ColorInitializer> color = Make<ColorInitializer>();
        color->color = RangeColor{Float4(0.4f, 0.7f, 1.0f, 1.0f), Float4(0.6f, 0.9f, 1.0f, 1.0f)};
        s.AddInitializer(color);
        s.AddBehavior(Make<GravityBehavior>());
        core::Ref<ColorOverLifetimeBehavior> fade = Make<ColorOverLifetimeBehavior>();
        // Alpha holds at 0.7 for the first half of life and then falls to 0 at its end; at three
        // quarters it is 0.35.
        fade->curve = ParticleCurveColor::FadeOut(core::Color(0.45f, 0.7f, 1.0f, 0.7f), 0.5f);
        s.AddBehavior(fade);
        return asset;
    }

    // One particle thrown up and to the right, falling back: its trail is a fading arc.
    core::Ref<ParticleEffectResource> Trail()
    {
        core::Ref<ParticleEffectResource> asset = Make<ParticleEffectResource>();
        ParticleSystem& s = *asset->effect.AddSystem(1, 3);
        s.blendMode = ParticleBlendMode::Alpha;
        s.renderMode = ParticleRenderMode::Trail;
        s.emitter.spawnRate = 10.0f;
        s.trail.enabled = true;
        // 48 points at 0.03 s cover 1.44 s, slightly more than the 1.4 s a point lives. Points
        // therefore expire by age before the limit cuts the tail off; raising the lifetime alone
        // would change that.
        s.trail.maxPoints = 48;
        s.trail.recordInterval = 0.03f;
        s.trail.lifetime = 1.4f;
        s.trail.widthStart = 0.3f;
        s.trail.widthEnd = 0.05f;
        // The system has no colour initializer; with this off the trail takes its colour from
        // trailColor.
        s.trail.useParticleColor = false;
        s.trail.trailColor = Float4(1.0f, 0.6f, 0.15f, 1.0f);
        core::Ref<LifetimeInitializer> life = Make<LifetimeInitializer>();
        // Far longer than the 1.5 s simulated, so the particle does not die and the trail remains
        // one unbroken arc.
        life->lifetime = RangeFloat{100.0f, 100.0f};
        s.AddInitializer(life);
        core::Ref<VelocityInitializer> velocity = Make<VelocityInitializer>();
        velocity->baseVelocity = Float3(1.8f, 3.2f, 0.3f);
        s.AddInitializer(velocity);
        core::Ref<GravityBehavior> gravity = Make<GravityBehavior>();
        gravity->multiplier = 0.35f;
        s.AddBehavior(gravity);
        return asset;
    }

    core::Ref<ParticleEffectResource> Smoke()
    {
        // At 20 a second for 1.5 s about 30 particles are spawned, and with a life of 2 s none has
        // died by the time the image is drawn. That stays below the 64 passed to AddSystem.
        core::Ref<ParticleEffectResource> asset = Make<ParticleEffectResource>();
        ParticleSystem& s = *asset->effect.AddSystem(64, 11);
        s.blendMode = ParticleBlendMode::Multiply;
        s.emitter.spawnRate = 20.0f;
        core::Ref<LifetimeInitializer> life = Make<LifetimeInitializer>();
        life->lifetime = RangeFloat{2.0f, 2.0f};
        s.AddInitializer(life);
        core::Ref<VelocityInitializer> velocity = Make<VelocityInitializer>();
        velocity->baseVelocity = Float3(0.0f, 0.8f, 0.0f);
        velocity->randomness = Float3(0.2f, 0.1f, 0.2f);
        s.AddInitializer(velocity);
        core::Ref<SizeInitializer> size = Make<SizeInitializer>();
        size->size = RangeFloat2{{0.6f, 0.6f}, {0.9f, 0.9f}};
        s.AddInitializer(size);
        core::Ref<ColorInitializer> color = Make<ColorInitializer>();
        // Each colour channel is below 1, so multiplying by it darkens what lies behind. Green is
        // the lowest, which gives the smoke a violet tint.
        color->color = RangeColor{Float4(0.35f, 0.3f, 0.55f, 0.8f), Float4(0.45f, 0.35f, 0.6f, 0.8f)};
        s.AddInitializer(color);
        return asset;
    }

    TEST(ParticleVulkan, AFountainATrailAndMultiplySmokeOverAGroundMatchTheGolden)
    {
        VKTEST_OPEN_GPU(gpu);
        RegisterParticleModuleTypes();
        core::DirectoryFileSystem files(RENDER_ENGINE_DATA_ROOT);
        shaders::ShaderSystemHost host(core::DefaultAllocator());
        ASSERT_TRUE(host.Init(gpu.device, &files, shaders::ShaderHostMode::Development));
        // Stage 0 is the vertex shader and stage 1 the pixel shader, the same numbers that
        // GroundRenderer passes to GetShaderModule. Registration has to come before that renderer
        // is constructed.
        host.System()->RegisterSource("ground", 0, kGroundVs, "main", std::nullopt);
        host.System()->RegisterSource("ground", 1, kGroundPs, "main", std::nullopt);

        render::CameraView camera;
        camera.view = core::Float4x4::LookAt(kEye, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
        camera.projection = core::Float4x4::Perspective(1.0f, static_cast<f32>(kWidth) / static_cast<f32>(kHeight), 0.1f, 100.0f);
        // The fourth component repeats the projection's far distance of 100; keep the two equal.
        camera.position = core::Float4(kEye.x, kEye.y, kEye.z, 100.0f);

        // RenderTarget is for the composer's drawing, CopySrc for reading the pixels back
        // afterwards.
        rhi::Texture* target = gpu.MakeTexture(rhi::TextureFormat::RGBA8Unorm, kWidth, kHeight, 1, 1,
                                               rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc);
        rhi::TextureView* targetView = gpu.MakeView(target);
        // Declared outside the block below, because the comparison runs after the renderers, the
        // scene and the composer are gone.
        std::vector<u8> pixels;
        {
            // View comes first and projection second, the order for row vectors that the
            // constructor's arithmetic expects.
            GroundRenderer ground(gpu, host.System(), core::Float4x4::Mul(camera.view, camera.projection));
            // The 2 is the number of frames in flight and must agree with args.framesInFlight
            // below.
            ParticleRenderer particles(gpu.device, host.System(), 2);
            ASSERT_EQ(particles.CreateGpuObjects(), core::ErrorCode::Ok);
            core::Array<render::SceneRenderer*> renderers;
            renderers.PushBack(&ground);
            renderers.PushBack(&particles);
            // An id equals the renderer's position in the array: 0 for the ground, 1 for the
            // particles. Render items name their renderer by this id, so the order of the PushBack
            // calls and the ids must change together.
            ground.SetId(0);
            particles.SetId(1);

            // The scene: three emitters, simulated for 1.5 s in fixed steps.
            scene::Scene scene(core::DefaultAllocator(), "particles");
            SetupParticleScene(&scene);
            ParticleEffectStorage* storage = scene.GetSystem<ParticleEffectStorage>();
            // The 1 is the id just given to the particle renderer; with another value the
            // extracted items would not reach it.
            storage->SetRendererIds(1, 0);
            struct Placed
            {
                core::Ref<ParticleEffectResource> asset;
                core::Float3 position;
            };
            const Placed placed[3] = {{Fountain(), {-1.2f, 0.0f, 0.0f}}, {Trail(), {-0.6f, 0.3f, 1.0f}}, {Smoke(), {2.2f, 0.0f, -1.0f}}};
            for (const Placed& p : placed)
            {
                scene::EntityHandle entity = scene.CreateEntity("fx");
                scene.SetLocalPosition(entity, p.position);
                storage->AddDefault(entity);
                storage->Get(entity)->effect.SetObject(p.asset);
            }
            // The loop above set local positions only. This brings the world transforms up to date
            // before the first simulation step.
            scene.UpdateWorldTransforms();
            // The lambda captures nothing and needs no user data, hence the nullptr. It reports
            // the fixed eye point as the camera, whatever scene it is asked about.
            storage->SetCameraLookup(
                [](void*, scene::Scene&, core::Float3& position) {
                    position = kEye;
                    return true;
                },
                nullptr);
            // 90 steps of 1/60 s make 1.5 s. The step does not depend on real time, so a slow
            // machine simulates the same motion and can be compared with the same golden image.
            for (i32 step = 0; step < 90; ++step)
                storage->Update(6, 1.0f / 60.0f);

            render::ExtractFrame frame(core::DefaultAllocator());
            // The ground is no scene entity, so its item is made by hand. A phase and a renderer
            // id are enough, since GroundRenderer::Draw reads nothing else from it.
            render::RenderItem* groundItem = frame.NewItem();
            groundItem->phase = render::kPhaseOpaque;
            groundItem->rendererId = 0;
            frame.AddItem(groundItem);
            // Adds one item for each of the three systems, which with the ground makes the four
            // checked next.
            storage->Extract(frame);
            ASSERT_EQ(frame.Items().Size(), 4u) << "the ground, the fountain, the trail and the smoke";

            render::FrameComposerArgs args;
            args.device = gpu.device;
            // The composer is given the address of the array, so the array and the renderers in it
            // have to outlive the composer. Their earlier declaration in this block ensures that.
            args.sceneRenderers = &renderers;
            args.framesInFlight = 2;
            render::SceneFrameComposer composer(core::DefaultAllocator(), args);
            render::ComposerFrameSettings settings;
            composer.Configure(settings);
            render::RenderViewDesc desc;
            desc.clearColor = core::Float4(0.05f, 0.06f, 0.09f, 1.0f);
            // The handmade ground item is given no bounds, so its visibility must not hinge on a
            // culling test.
            desc.cullingEnabled = false;
            desc.output.texture = target;
            // The composer receives the target in the RenderTarget state and leaves it in CopySrc.
            // The barrier in the loop and the final read depend on these two states.
            desc.output.stateBefore = rhi::ResourceState::RenderTarget;
            desc.output.stateAfter = rhi::ResourceState::CopySrc;
            render::ComposerView composed;
            composed.frame = &frame;
            composed.camera = &camera;
            composed.desc = &desc;
            composed.target = targetView;
            composed.format = static_cast<u32>(rhi::TextureFormat::RGBA8Unorm);
            composed.width = kWidth;
            composed.height = kHeight;

            // Two frames, the second over the first frame's slots in flight.
            for (u32 f = 0; f < 2; ++f)
            {
                rhi::CommandEncoder* encoder = gpu.Begin();
                rhi::TextureBarrier barrier;
                barrier.texture = target;
                // The new texture has no contents to keep, so the first frame starts from
                // Undefined. The second starts from CopySrc, where the composer left the target
                // after the first.
                barrier.before = f == 0 ? rhi::ResourceState::Undefined : rhi::ResourceState::CopySrc;
                barrier.after = rhi::ResourceState::RenderTarget;
                rhi::BarrierDesc barriers;
                barriers.textures = rhi::Span<const rhi::TextureBarrier>(&barrier, 1);
                encoder->barrier(barriers);
                // The order matters: BeginFrame opens slot f on the encoder, AddView queues the
                // view, Compose records the queued work and Run submits it.
                composer.BeginFrame(encoder, f);
                composer.AddView(composed);
                composer.Compose();
                gpu.Run(encoder);
            }
            // Checks that particles and trail were really produced in quantity, so a wrong image
            // can be told apart from a simulation or extraction that yielded too little.
            EXPECT_GT(particles.PeakInstances(), 100u);
            EXPECT_GT(particles.PeakTrailVertices(), 100u);
            pixels = gpu.ReadTexture(target, 0, kWidth, kHeight);
            // The destructors at the end of this block free buffers and pipelines, which must not
            // happen while the GPU may still be using them.
            gpu.device->WaitIdle();
        }
        // The host goes after the renderers that took shader modules from it, and the view goes
        // before the texture it refers to.
        host.Shutdown();
        gpu.device->DestroyTextureView(&targetView);
        gpu.device->DestroyTexture(&target);
        std::string message;
        EXPECT_TRUE(rendertest::MatchesGolden("ParticleScene", pixels, kWidth, kHeight, message)) << message;
        // Counted last, so that validation errors raised by the teardown above fail the test too.
        EXPECT_EQ(gpu.messages.Count("[Vulkan ERROR]"), 0) << gpu.messages.All();
    }
} // namespace
