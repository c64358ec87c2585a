#include "Terrain/VegetationStorage.h"

#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceRef.h"
#include "Scene/Scene.h"

namespace terrain
{
    void ResolveVegetationResources(resource::ResourceManager& resources, TerrainVegetationComponent& component)
    {
        auto resolveLayer = [&resources](VegetationLayerBase& layer) {
            layer.mesh.Resolve(resources);
            for (render::MaterialRef& material : layer.materials)
                material.Resolve(resources);
        };
        for (ProceduralVegetationLayer& layer : component.proceduralLayers)
            resolveLayer(layer);
        for (PropVegetationLayer& layer : component.propLayers)
            resolveLayer(layer);
        component.mask.Resolve(resources);
    }

    TerrainVegetationStorage::TerrainVegetationStorage()
        : ComponentStorage<TerrainVegetationComponent>(core::StringView("terrainVegetation"))
    {
        RegisterVegetationTypes();
    }

    void TerrainVegetationStorage::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        ForEach([resources](TerrainVegetationComponent& c, scene::EntityHandle) { ResolveVegetationResources(*resources, c); });
    }

    void TerrainVegetationStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        if (TerrainVegetationComponent* c = Get(entity))
            ResolveVegetationResources(*resources, *c);
    }

    void CreateVegetationSystems(scene::Scene* scene)
    {
        if (scene != nullptr)
            scene->CreateSystem<TerrainVegetationStorage>();
    }

    const scene::SceneModule& VegetationSceneModule()
    {
        static const resource::ResourceFactoryGroup* const groups[] = {&VegetationResourceGroup()};
        static const scene::SceneModule module{"vegetation", {}, &CreateVegetationSystems, &RegisterVegetationTypes, nullptr,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 1)};
        return module;
    }
} // namespace terrain
