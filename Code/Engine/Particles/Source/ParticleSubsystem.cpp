/*
 * Connects particle effects to the scene and render subsystems. Start finds both through the
 * registry and tries to build the shared particle renderer; OnSceneCreated then gives a new
 * scene's effect storage its renderer ids and camera lookup, and registers it as an extractor.
 * Building the renderer needs a device and a shader system, so EnsureRenderer does nothing while
 * they are absent and is tried again for each scene created. Deinit only stops the listening; the
 * renderer lives until the destructor.
 */
#include "Particles/ParticleSubsystem.h"

#include "Core/Runtime/SubsystemRegistry.h"
#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleExtract.h"
#include "Particles/ParticleRenderer.h"
#include "Render/Core/RenderSubsystem.h"
#include "Scene/Scene.h"

#include <new>

namespace particles
{
    namespace
    {
        // The storage's camera source: the scene's primary camera as the render subsystem finds it.
        bool SceneCamera(void* user, scene::Scene& scene, Float3& position)
        {
            // The user pointer must be the RenderSubsystem given to SetCameraLookup. When no
            // camera is found, position is left untouched and false is returned.
            render::CameraView view;
            if (!static_cast<render::RenderSubsystem*>(user)->FindSceneCamera(&scene, view))
                return false;
            position = Float3(view.position.x, view.position.y, view.position.z);
            return true;
        }
    } // namespace

    ParticleSubsystem::~ParticleSubsystem() { DestroyRenderer(); }

    void ParticleSubsystem::Init() { RegisterParticleComponentType(); }

    void ParticleSubsystem::Start()
    {
        core::SubsystemRegistry* registry = Registry();
        if (registry == nullptr)
            return;
        if (scene::SceneSubsystem* scenes = registry->Get<scene::SceneSubsystem>())
        {
            scenes->AddSceneListener(this, 1);
            m_listening = true;
        }
        // Must be set before EnsureRenderer, which returns at once while m_render is null.
        m_render = registry->Get<render::RenderSubsystem>();
        EnsureRenderer();
    }

    void ParticleSubsystem::Deinit()
    {
        if (Registry() != nullptr)
            if (scene::SceneSubsystem* scenes = Registry()->Get<scene::SceneSubsystem>())
                scenes->RemoveSceneListener(this);
        m_listening = false;
    }

    ParticleEffectStorage* ParticleSubsystem::FindParticleStorage(scene::Scene* scene)
    {
        return scene != nullptr ? scene->GetSystem<ParticleEffectStorage>() : nullptr;
    }

    void ParticleSubsystem::OnSceneCreated(scene::Scene* scene)
    {
        // Without a completed Start, or after Deinit, a late notification changes nothing.
        if (!m_listening)
            return;
        // Comes before the id is handed out below, so a renderer that becomes possible only now
        // still serves this scene.
        EnsureRenderer();
        ParticleEffectStorage* storage = FindParticleStorage(scene);
        if (storage == nullptr)
            return;
        // Without a renderer the storage keeps the "no renderer" id and makes no billboard or trail
        // record, which would otherwise reach the renderer that owns id 0.
        if (m_renderer != nullptr)
            storage->SetParticleRendererId(m_rendererId);
        if (m_render == nullptr)
            return;
        // The mesh renderer's id only when there is one: the render subsystem answers 0 without it.
        if (m_render->PassObject(render::RenderObjectSlot::MeshRenderer) != nullptr)
            storage->SetMeshRendererId(m_render->MeshRendererId());
        // The render subsystem travels along as the callback's user pointer, so it has to outlive
        // the storage's use of the lookup.
        storage->SetCameraLookup(&SceneCamera, m_render);
        m_render->RegisterSceneExtractor(scene, storage);
    }

    void ParticleSubsystem::EnsureRenderer()
    {
        if (m_renderer != nullptr || m_render == nullptr)
            return;
        rhi::Device* device = m_render->Device();
        shaders::ShaderSystem* shaders = m_render->Shaders();
        if (device == nullptr || shaders == nullptr)
            return;
        core::Allocator* allocator = Registry() != nullptr ? Registry()->GetAllocator() : core::DefaultAllocator();
        void* block = allocator->Allocate(sizeof(ParticleRenderer), alignof(ParticleRenderer));
        if (block == nullptr)
            return;
        // The object and its allocator are both stored before the GPU objects are created, because
        // DestroyRenderer needs the pair to undo a failure. m_renderer is then null again and a
        // later call starts afresh.
        m_renderer = new (block) ParticleRenderer(device, shaders, m_render->FramesInFlight());
        m_rendererAllocator = allocator;
        if (m_renderer->CreateGpuObjects() != core::ErrorCode::Ok)
        {
            DestroyRenderer();
            return;
        }
        // Only a renderer whose GPU objects exist is added, so the failure path above has nothing
        // to take back from the render subsystem.
        m_rendererId = m_render->AddSceneRenderer(m_renderer);
        m_renderer->SetDestroyQueue(m_render->DestroyQueue());
    }

    void ParticleSubsystem::DestroyRenderer()
    {
        if (m_renderer == nullptr)
            return;
        m_renderer->~ParticleRenderer();
        // Uses the remembered allocator rather than asking the registry again, since the block
        // must go back to the allocator it came from.
        m_rendererAllocator->Free(m_renderer);
        m_renderer = nullptr;
        m_rendererAllocator = nullptr;
    }
} // namespace particles
