#pragma once
// TerrainComponent (rtti::engine::terrain): puts a terrain asset into a scene. Its records live in
// the scene's TerrainStorage; documents store the asset's Guid and the three flags.

#include "Resource/ResourceRef.h"
#include "TerrainData/TerrainResource.h"

namespace core
{
    class Serializer;
} // namespace core

namespace terrain
{
    struct TerrainComponent
    {
        static constexpr u32 kDataVersion = 2;

        // Resolved by the scene's resource passes; consumers ask it for its instance each time.
        resource::ResourceRef<TerrainResource> terrain;
        // Stored and reflected; the drawing does not read it.
        bool castShadows = true;
        // False: not drawn (the ground is still there for other modules).
        bool visible = true;
        // Handed unchanged to the chunk level-of-detail selection.
        f32 lodBias = 0.0f;

        // "terrain" (the Guid), "castShadows", "visible", "lodBias"; a read that changes the Guid
        // drops the handle until the next resource pass.
        void Serialize(core::Serializer& serializer);
        // The directly set object, else the handle's instance when it is a TerrainResource.
        TerrainResource* Terrain() const { return terrain.Get(); }
        // The terrain's heightfield, found the same way; null without one.
        Heightfield* GetHeightfield() const;
    };

    // Builds the component's type record once per process (thread-safe).
    void RegisterTerrainComponent();
    // The terrain scene module's type registration: RegisterTerrainComponent.
    void RegisterTerrainModuleTypes();
} // namespace terrain
