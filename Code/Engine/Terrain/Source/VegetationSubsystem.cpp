#include "Terrain/VegetationSubsystem.h"

#include "Core/Runtime/SubsystemRegistry.h"
#include "Render/Core/RenderSubsystem.h"
#include "Scene/Scene.h"
#include "Terrain/VegetationStorage.h"

namespace terrain
{
    void VegetationSubsystem::Init() { RegisterVegetationTypes(); }

    void VegetationSubsystem::Start()
    {
        core::SubsystemRegistry* registry = Registry();
        if (registry == nullptr)
            return;
        if (scene::SceneSubsystem* scenes = registry->Get<scene::SceneSubsystem>())
            scenes->AddSceneListener(this, 1);
        m_render = registry->Get<render::RenderSubsystem>();
    }

    void VegetationSubsystem::Deinit()
    {
        core::SubsystemRegistry* registry = Registry();
        if (registry == nullptr)
            return;
        if (scene::SceneSubsystem* scenes = registry->Get<scene::SceneSubsystem>())
            scenes->RemoveSceneListener(this);
    }

    void VegetationSubsystem::OnSceneCreated(scene::Scene* scene)
    {
        if (scene == nullptr || m_render == nullptr)
            return;
        TerrainVegetationStorage* storage = scene->GetSystem<TerrainVegetationStorage>();
        if (storage == nullptr)
            return;
        storage->SetMeshRendererId(m_render->MeshRendererId());
        m_render->RegisterSceneExtractor(scene, storage);
        ++m_connected;
    }
} // namespace terrain
