#pragma once
// TerrainVegetationComponent (rtti::engine::vegetation): the vegetation of the terrain on the same
// entity - procedural layers the scatter grows, prop layers a brush placed, and the painted mask
// that mask-placed layers follow. Its records live in the scene's TerrainVegetationStorage.
//
// Stored form, data version 4 (1 to 3 are still read): "proceduralLayers", "propLayers" (each
// element's keyed fields one after another inside the list), "mask" (the Guid), "visible". Version
// 1 held one combined "layers" list in which placement 3 marked a prop layer; versions 1 and 2 held
// a single "material" per layer; versions before 4 have no trunk collision fields. Lists grow as
// their elements are read, so a damaged count never sizes a reservation.

#include "Resource/ResourceRef.h"
#include "Terrain/VegetationLayers.h"
#include "TerrainData/VegetationMask.h"

namespace core
{
    class Serializer;
} // namespace core

namespace terrain
{
    // A layer key: the procedural index, or the prop index with the top bit set.
    inline constexpr u32 kPropLayerKeyBit = 0x80000000u;
    inline constexpr u32 ProceduralLayerKey(u32 index) { return index; }
    inline constexpr u32 PropLayerKey(u32 index) { return index | kPropLayerKeyBit; }
    inline constexpr bool IsPropLayerKey(u32 key) { return (key & kPropLayerKeyBit) != 0; }

    struct TerrainVegetationComponent
    {
        static constexpr u32 kDataVersion = 4;
        static constexpr u32 kOldestDataVersion = 1;

        core::Array<ProceduralVegetationLayer> proceduralLayers;
        core::Array<PropVegetationLayer> propLayers;
        resource::ResourceRef<VegetationMask> mask;
        bool visible = true;

        // Writes version 4; reads versions 1 to 4 (0, an unversioned document, reads as 4).
        void Serialize(core::Serializer& serializer);
        // The layer's shared rules by layer key; null when the key names no layer.
        const VegetationLayerBase* Layer(u32 key) const;
    };

    // The component's type record (once per process, after the layer types).
    void RegisterVegetationComponent();
    // The vegetation types in order: the placement enum, both layers, the component (once).
    void RegisterVegetationTypes();
} // namespace terrain
