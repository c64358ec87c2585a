#pragma once
// TerrainStorage ("terrain"): the TerrainComponent records of one scene, their resolution and their
// stored form, and the "terrain" scene module that gives every scene one storage and declares the
// resource groups "terrain" and "heightfield".

#include "Scene/Component.h"
#include "Scene/SceneModule.h"
#include "Terrain/TerrainComponent.h"

namespace terrain
{
    class TerrainStorage final : public scene::ComponentStorage<TerrainComponent>
    {
    public:
        TerrainStorage();
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        bool IsSaved() override { return true; }
        // Resolves the terrain of every record not waiting for removal, in dense order.
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        // The references marked for collection; the terrain reference is not, so nothing is added.
        void CollectResources(core::Array<core::Guid>& ids) override;
        scene::Scene* OwningScene() const { return m_scene; }

    private:
        scene::Scene* m_scene = nullptr;
    };

    // The module's scene setup: one TerrainStorage for the scene.
    void CreateTerrainSystems(scene::Scene* scene);
    // The "terrain" scene module's descriptor.
    const scene::SceneModule& TerrainSceneModule();
} // namespace terrain
