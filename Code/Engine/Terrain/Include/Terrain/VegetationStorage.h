#pragma once
// TerrainVegetationStorage ("terrainVegetation"): the TerrainVegetationComponent records of one
// scene, the resolution of their meshes, materials and masks, and their stored form; and the
// "vegetation" scene module that gives every scene one storage and declares the "vegetation"
// resource group (vegetation masks).

#include "Scene/Component.h"
#include "Scene/SceneModule.h"
#include "Terrain/VegetationComponent.h"

namespace resource
{
    class ResourceManager;
}

namespace terrain
{
    // Every mesh and material reference of the procedural layers, then of the prop layers, then the
    // mask: a nil Guid releases the held handle, any other asks the manager for it.
    void ResolveVegetationResources(resource::ResourceManager& resources, TerrainVegetationComponent& component);

    class TerrainVegetationStorage : public scene::ComponentStorage<TerrainVegetationComponent>
    {
    public:
        TerrainVegetationStorage();
        void OnAttach(scene::Scene* scene) override { m_scene = scene; }
        bool IsSaved() override { return true; }
        // Resolves every record not waiting for removal, in dense order.
        void LoadResources(resource::ResourceManager* resources) override;
        void LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources) override;
        // The mask reference is not marked for collection and the layers' references load with
        // the scene's resource pass: nothing is added.
        void CollectResources(core::Array<core::Guid>& ids) override { static_cast<void>(ids); }
        scene::Scene* OwningScene() const { return m_scene; }

    protected:
        scene::Scene* m_scene = nullptr;
    };

    // The module's scene setup: one TerrainVegetationStorage for the scene.
    void CreateVegetationSystems(scene::Scene* scene);
    // The "vegetation" scene module's descriptor.
    const scene::SceneModule& VegetationSceneModule();
} // namespace terrain
