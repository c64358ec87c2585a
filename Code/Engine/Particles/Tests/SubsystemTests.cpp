// The particle subsystem with a render subsystem on the recording device: the renderer it makes
// and registers, and what each new scene's storage is given.

#include "RenderTestSupport.h"

#include "Core/Runtime/SubsystemRegistry.h"
#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleRenderer.h"
#include "Particles/ParticleSubsystem.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderStorages.h"
#include "Scene/Scene.h"

#include <memory>

using namespace particles;
using namespace rendertest;

namespace
{
    // Runs each test on the fixture's device with the particle module types registered and an
    // empty stub log, so records from an earlier test cannot leak in. The tests create the
    // particle subsystem themselves, after StartRender, to control what its start finds.
    class ParticleSubsystemTest : public DeviceFixture
    {
    protected:
        void SetUp() override
        {
            DeviceFixture::SetUp();
            RegisterParticleModuleTypes();
            Stubs() = StubLog();
        }
        // The scene subsystem and a render subsystem with stub passes (a mesh and a sprite renderer,
        // ids 0 and 1), started; with or without shaders in the data root.
        render::RenderSubsystem* StartRender(core::SubsystemRegistry& registry, bool withShaders)
        {
            registry.Create<scene::SceneSubsystem>();
            render::RenderSubsystem* render =
                registry.Create<render::RenderSubsystem>(core::DefaultAllocator(), device, 2, DataRoot(withShaders), StubCreators());
            // The registry is running before the particle subsystem is added, so that subsystem
            // starts inside its own Create call and its renderer can be checked right after.
            registry.Start();
            return render;
        }
        std::unique_ptr<scene::Scene> NewScene()
        {
            auto made = std::make_unique<scene::Scene>(core::DefaultAllocator(), "s");
            // The scene is set up by hand and not through the scene subsystem, so tests call
            // OnSceneCreated themselves, and the particle storage is there even when the subsystem
            // does nothing.
            SetupParticleScene(made.get());
            return made;
        }
    };
} // namespace

TEST_F(ParticleSubsystemTest, StartMakesAndRegistersTheRendererAndScenesGetBothIdsAndTheirExtractor)
{
    core::SubsystemRegistry registry(core::DefaultAllocator());
    render::RenderSubsystem* render = StartRender(registry, true);
    ASSERT_NE(render->Shaders(), nullptr);
    ParticleSubsystem* particles = registry.Create<ParticleSubsystem>();
    ASSERT_NE(particles->Renderer(), nullptr);
    // Ids are indices into SceneRenderers: the stubs hold 0 and 1, so the particle renderer gets
    // 2.
    EXPECT_EQ(particles->RendererId(), 2u);
    ASSERT_EQ(render->SceneRenderers().Size(), 3u);
    EXPECT_EQ(render->SceneRenderers()[2], particles->Renderer());

    std::unique_ptr<scene::Scene> scene = NewScene();
    particles->OnSceneCreated(scene.get());
    ParticleEffectStorage* storage = ParticleSubsystem::FindParticleStorage(scene.get());
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->ParticleRendererId(), 2u);
    EXPECT_EQ(storage->MeshRendererId(), 0u);
    EXPECT_EQ(render->SceneExtractorCount(), 1u);

    // The storage asks the render subsystem for the scene's camera in update phase 6.
    render::RenderModule::AddSceneSystems(scene.get());
    scene::EntityHandle camera = scene->CreateEntity("camera");
    scene->GetSystem<render::CameraStorage>()->Add(camera);
    scene->SetLocalPosition(camera, core::Float3(1.0f, 2.0f, 3.0f));
    // The camera was placed by its local position, so world transforms are brought up to date
    // before the storage asks where the camera is.
    scene->UpdateWorldTransforms();
    storage->Update(5, 0.1f);
    EXPECT_EQ(storage->CameraPosition().x, 0.0f) << "only phase 6 looks";
    storage->Update(6, 0.1f);
    EXPECT_EQ(storage->CameraPosition().x, 1.0f);
    EXPECT_EQ(storage->CameraPosition().z, 3.0f);
    // The scene pointer lives until the end of the test, past Shutdown, so the render subsystem is
    // told to let go of the scene while both still exist.
    render->OnSceneDestroyed(scene.get());
    registry.Shutdown();
}

TEST_F(ParticleSubsystemTest, WithoutShadersNoRendererIsMadeWhileScenesStillRegisterTheirExtractor)
{
    core::SubsystemRegistry registry(core::DefaultAllocator());
    render::RenderSubsystem* render = StartRender(registry, false);
    ParticleSubsystem* particles = registry.Create<ParticleSubsystem>();
    EXPECT_EQ(particles->Renderer(), nullptr);
    std::unique_ptr<scene::Scene> scene = NewScene();
    particles->OnSceneCreated(scene.get());
    ParticleEffectStorage* storage = ParticleSubsystem::FindParticleStorage(scene.get());
    // Both ids fall back to a value that means no renderer. A fallback of 0 would be a valid index
    // as soon as another renderer is registered.
    EXPECT_EQ(storage->ParticleRendererId(), kNoParticleRenderer) << "never id 0, another renderer's";
    EXPECT_EQ(storage->MeshRendererId(), kNoParticleRenderer) << "the render subsystem made no mesh renderer";
    EXPECT_EQ(render->SceneExtractorCount(), 1u);
    render->OnSceneDestroyed(scene.get());
    registry.Shutdown();
}

TEST_F(ParticleSubsystemTest, AFailedRendererIsRetriedByLaterScenesAndEarlierScenesKeepNoRendererId)
{
    core::SubsystemRegistry registry(core::DefaultAllocator());
    render::RenderSubsystem* render = StartRender(registry, true);
    // The renderer's first two creations fail at their first layout: at Start and at the first scene.
    recorder.Push("Device::CreateBindGroupLayout", rhi::ErrorCode::Unknown);
    // Each queued error is used up by one attempt, so two entries make exactly two creations fail
    // and leave the third to succeed.
    recorder.Push("Device::CreateBindGroupLayout", rhi::ErrorCode::Unknown);
    ParticleSubsystem* particles = registry.Create<ParticleSubsystem>();
    EXPECT_EQ(particles->Renderer(), nullptr);
    std::unique_ptr<scene::Scene> early = NewScene();
    // This scene triggers the second attempt, which takes the last queued error. Its storage is
    // therefore given no renderer id.
    particles->OnSceneCreated(early.get());
    EXPECT_EQ(particles->Renderer(), nullptr);
    std::unique_ptr<scene::Scene> later = NewScene();
    // The queue is empty now, so the third attempt makes the renderer in time for this scene's
    // storage.
    particles->OnSceneCreated(later.get());
    ASSERT_NE(particles->Renderer(), nullptr);
    // Ids are handed over when a scene is created and are not updated afterwards, so the early
    // scene keeps its missing id even though a renderer now exists.
    EXPECT_EQ(ParticleSubsystem::FindParticleStorage(early.get())->ParticleRendererId(), kNoParticleRenderer);
    EXPECT_EQ(ParticleSubsystem::FindParticleStorage(later.get())->ParticleRendererId(), particles->RendererId());
    EXPECT_EQ(render->SceneRenderers().Size(), 3u) << "the failed attempts registered nothing";
    render->OnSceneDestroyed(early.get());
    render->OnSceneDestroyed(later.get());
    registry.Shutdown();
}

TEST_F(ParticleSubsystemTest, AfterDeinitNewScenesGetNothing)
{
    core::SubsystemRegistry registry(core::DefaultAllocator());
    render::RenderSubsystem* render = StartRender(registry, true);
    ParticleSubsystem* particles = registry.Create<ParticleSubsystem>();
    // Deinit is called directly while the registry and the render subsystem keep running, so the
    // missing id and extractor below come from the particle subsystem alone. No extractor is
    // registered, hence no OnSceneDestroyed before Shutdown.
    particles->Deinit();
    std::unique_ptr<scene::Scene> scene = NewScene();
    particles->OnSceneCreated(scene.get());
    EXPECT_EQ(ParticleSubsystem::FindParticleStorage(scene.get())->ParticleRendererId(), kNoParticleRenderer);
    EXPECT_EQ(render->SceneExtractorCount(), 0u);
    registry.Shutdown();
}

TEST_F(ParticleSubsystemTest, InitTwiceRegistersTheComponentTypeOnce)
{
    ParticleSubsystem particles;
    particles.Init();
    const core::TypeInfo* type = core::TypeInfoOf<ParticleEffectComponent>();
    // Comparing the type info pointers shows that the second Init keeps the first registration: a
    // new one at another address would leave holders of the old pointer with a different type.
    particles.Init();
    EXPECT_NE(type, nullptr);
    EXPECT_EQ(core::TypeInfoOf<ParticleEffectComponent>(), type);
}
