/*
 * Joins the terrain storage of each scene to one terrain renderer that they share. Start looks up
 * the render subsystem and listens for scenes, OnSceneCreated connects a scene's storage to the
 * device and the renderer's id, and OnSceneDestroyed disconnects it. m_storages lists the
 * connected storages as plain pointers, so Stop and the destructor can disconnect those still
 * left.
 */
#include "Terrain/TerrainSubsystem.h"

#include "Core/Runtime/SubsystemRegistry.h"
#include "Render/Core/RenderSubsystem.h"
#include "Scene/Scene.h"
#include "Terrain/TerrainComponent.h"
#include "Terrain/TerrainRenderer.h"
#include "Terrain/TerrainStorage.h"

namespace terrain
{
    TerrainSubsystem::TerrainSubsystem() : m_renderer(nullptr, core::DefaultAllocator()) {}

    TerrainSubsystem::~TerrainSubsystem()
    {
        for (TerrainStorage* storage : m_storages)
            storage->Disconnect();
        m_storages.Clear();
        m_renderer.Reset();
    }

    void TerrainSubsystem::Init() { RegisterTerrainModuleTypes(); }

    void TerrainSubsystem::Start()
    {
        core::SubsystemRegistry* registry = Registry();
        if (registry == nullptr)
            return;
        if (scene::SceneSubsystem* scenes = registry->Get<scene::SceneSubsystem>())
        {
            scenes->AddSceneListener(this, 1);
            scenes->AddSceneListener(this, 2);
        }
        m_render = registry->Get<render::RenderSubsystem>();
        // The device or the shaders may still be null here; OnSceneCreated tries again, so a late
        // device only delays the renderer.
        EnsureRenderer();
    }

    void TerrainSubsystem::Stop()
    {
        for (TerrainStorage* storage : m_storages)
            storage->Disconnect();
        m_storages.Clear();
    }

    void TerrainSubsystem::Deinit()
    {
        core::SubsystemRegistry* registry = Registry();
        if (registry == nullptr)
            return;
        if (scene::SceneSubsystem* scenes = registry->Get<scene::SceneSubsystem>())
            scenes->RemoveSceneListener(this);
    }

    void TerrainSubsystem::EnsureRenderer()
    {
        if (m_renderer || m_render == nullptr)
            return;
        rhi::Device* device = m_render->Device();
        shaders::ShaderSystem* shaders = m_render->Shaders();
        if (device == nullptr || shaders == nullptr)
            return;
        core::UniquePtr<TerrainRenderer> renderer =
            core::MakeUnique<TerrainRenderer>(core::DefaultAllocator(), device, shaders, m_render->FramesInFlight());
        // m_renderer stays null on failure, so the next scene starts over, and the local owner
        // frees the half-made renderer.
        if (!renderer || renderer->CreateStaticResources() != core::ErrorCode::Ok)
            return;
        // The render subsystem gets a raw pointer; moving the owner below keeps the object at the
        // same address. The id is kept for Connect.
        m_rendererId = m_render->AddSceneRenderer(renderer.Get());
        renderer->SetDestroyQueue(m_render->DestroyQueue());
        m_renderer = std::move(renderer);
    }

    void TerrainSubsystem::OnSceneCreated(scene::Scene* scene)
    {
        EnsureRenderer();
        if (scene == nullptr || m_render == nullptr || !m_renderer)
            return;
        TerrainStorage* storage = scene->GetSystem<TerrainStorage>();
        if (storage == nullptr)
            return;
        storage->Connect(m_render->Device(), m_rendererId, m_render->DestroyQueue());
        m_render->RegisterSceneExtractor(scene, storage);
        m_storages.PushBack(storage);
    }

    void TerrainSubsystem::OnSceneDestroyed(scene::Scene* scene)
    {
        if (scene == nullptr)
            return;
        TerrainStorage* storage = scene->GetSystem<TerrainStorage>();
        if (storage == nullptr)
            return;
        storage->Disconnect();
        for (usize i = 0; i < m_storages.Size(); ++i)
            if (m_storages[i] == storage)
            {
                // The list changes on removal, so the loop ends here. A storage that was never
                // connected is not found, and nothing is removed.
                m_storages.RemoveAt(i);
                break;
            }
    }
} // namespace terrain
