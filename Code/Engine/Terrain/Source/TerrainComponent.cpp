/*
 * Serializes the terrain component, resolves its asset to a heightfield and describes it to the
 * reflection registry. RegisterTerrainModuleTypes leads to RegisterTerrainComponent, which
 * registers the asset types and the resource reference first, then the component that holds them.
 */
#include "Terrain/TerrainComponent.h"

#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceRefType.h"
#include "TerrainData/HeightfieldAsset.h"
#include "Serialization/Serializer.h"

#include <mutex>

namespace terrain
{
    void TerrainComponent::Serialize(core::Serializer& s)
    {
        // The key is set on its own because the resource reference handles its own value under it;
        // the plain fields below pass key and value together.
        s.Key("terrain");
        terrain.Serialize(s);
        s.Field("castShadows", castShadows);
        s.Field("visible", visible);
        s.Field("lodBias", lodBias);
    }

    // Null when there is no terrain resource, otherwise whatever the resource's heightfield
    // reference yields, so callers must test the result.
    Heightfield* TerrainComponent::GetHeightfield() const
    {
        const TerrainResource* resource = Terrain();
        return resource == nullptr ? nullptr : resource->heightfield.Get();
    }

    namespace
    {
        void DescribeTerrainComponent(core::TypeBuilder<TerrainComponent>& type)
        {
            using C = TerrainComponent;
            type.TypeAttribute("displayName", "Terrain")
                .TypeAttribute("category", "Terrain")
                .TypeAttribute("description",
                               "Draws a terrain asset, its heights and painted layers, as ground that navigation can walk.")
                .DataVersion(C::kDataVersion, 0, false);
            type.isComponent = true;
            // These names equal the keys used in Serialize; rename them together.
            type.Property<&C::terrain>("terrain")
                .Property<&C::castShadows>("castShadows")
                .Property<&C::visible>("visible")
                .Property<&C::lodBias>("lodBias");
        }
    } // namespace

    void RegisterTerrainComponent()
    {
        static std::once_flag once;
        // Repeated calls register nothing again, and a call from another thread waits until the
        // first has finished.
        std::call_once(once, [] {
            RegisterTerrainAssetTypes();
            RegisterHeightfieldAssetTypes();
            // Storages collect no terrain ids: the terrain's own dependencies load with it.
            resource::DescribeResourceRef<TerrainResource>("rtti::terrain", "TerrainResourceRef", false);
            core::DescribeValueType<TerrainComponent>("rtti::engine::terrain", "TerrainComponent",
                                                      &DescribeTerrainComponent);
            core::RegisterType<TerrainComponent>(core::kRuntimeOwnerId);
        });
    }

    void RegisterTerrainModuleTypes() { RegisterTerrainComponent(); }
} // namespace terrain
