#include "Terrain/TerrainStorage.h"

#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceRef.h"
#include "Scene/Scene.h"
#include "TerrainData/HeightfieldAsset.h"

namespace terrain
{
    TerrainStorage::TerrainStorage() : ComponentStorage<TerrainComponent>(core::StringView("terrain"))
    {
        RegisterTerrainModuleTypes();
    }

    void TerrainStorage::LoadResources(resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        ForEach([resources](TerrainComponent& c, scene::EntityHandle) { c.terrain.Resolve(*resources); });
    }

    void TerrainStorage::LoadEntityResources(scene::EntityHandle entity, resource::ResourceManager* resources)
    {
        if (resources == nullptr)
            return;
        if (TerrainComponent* c = Get(entity))
            c->terrain.Resolve(*resources);
    }

    void TerrainStorage::CollectResources(core::Array<core::Guid>& ids)
    {
        ForEach([&ids](TerrainComponent& c, scene::EntityHandle) {
            resource::CollectResourceIds(*core::TypeInfoOf<TerrainComponent>(), &c, ids);
        });
    }

    void CreateTerrainSystems(scene::Scene* scene)
    {
        if (scene != nullptr)
            scene->CreateSystem<TerrainStorage>();
    }

    const scene::SceneModule& TerrainSceneModule()
    {
        static const resource::ResourceFactoryGroup* const groups[] = {&TerrainResourceGroup(),
                                                                       &HeightfieldResourceGroup()};
        static const scene::SceneModule module{"terrain", {}, &CreateTerrainSystems, &RegisterTerrainModuleTypes,
                                               nullptr,
                                               core::Span<const resource::ResourceFactoryGroup* const>(groups, 2)};
        return module;
    }
} // namespace terrain
