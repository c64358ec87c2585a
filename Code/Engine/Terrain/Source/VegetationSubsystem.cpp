/*
 * Connects each new scene's vegetation storage to the renderer and logs once how much vegetation
 * the scene ended up with. Start looks up the renderer that OnSceneCreated later needs, so a scene
 * created without one is skipped. A connected storage waits in m_unreported until Update finds it
 * settled and logs it, or until BeforeSceneDestroy takes it out, which keeps Update from touching
 * the storage of a destroyed scene.
 */
#include "Terrain/VegetationSubsystem.h"

#include "Core/Log.h"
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
        {
            scenes->AddSceneListener(this, 1);
            scenes->AddSceneListener(this, 2);
        }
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
        // No real build count is expected to equal ~0, so the first Update only records the count
        // and the report takes at least two.
        m_unreported.PushBack({storage, ~0ull});
    }

    void VegetationSubsystem::BeforeSceneDestroy(scene::Scene* scene)
    {
        // A null scene gives a null storage, which matches no entry, since OnSceneCreated adds
        // only non-null ones.
        TerrainVegetationStorage* storage = scene != nullptr ? scene->GetSystem<TerrainVegetationStorage>() : nullptr;
        for (usize i = 0; i < m_unreported.Size(); ++i)
        {
            if (m_unreported[i].storage == storage)
            {
                m_unreported.RemoveAt(i);
                return;
            }
        }
    }

    void VegetationSubsystem::Update(f32)
    {
        // Walking from the back lets RemoveAt drop the current entry without skipping one not yet
        // visited.
        for (usize i = m_unreported.Size(); i > 0; --i)
        {
            TerrainVegetationStorage* storage = m_unreported[i - 1].storage;
            const u64 builds = storage->ChunkBuilds();
            // Settled means no chunk was built since the previous Update.
            const bool settled = builds == m_unreported[i - 1].builds;
            m_unreported[i - 1].builds = builds;
            u64 chunks = 0, instances = 0;
            storage->Statistics(chunks, instances);
            if (!settled || chunks == 0 || !storage->MeshesResolved())
                continue;
            scene::Scene* scene = storage->OwningScene();
            core::Log(core::LogLevel::Info, "Vegetation", "scene '{}': {} instances in {} chunks",
                      scene != nullptr ? scene->Name() : core::StringView(), instances, chunks);
            m_unreported.RemoveAt(i - 1);
        }
    }
} // namespace terrain
