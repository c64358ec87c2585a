#pragma once
// The terrain asset (rtti::terrain): a TerrainSource document naming a heightfield, splat weights,
// the base layer's textures and the palette layers' textures, plus up to five sidecars with the
// palette's texels baked into square, mip-mapped, layered RGBA8 images ("palette",
// "paletteNormal", "paletteOrm", "paletteHeight", "paletteMask"; each a 12-byte header of u32
// size, mipCount and layerCount, then the texels). TerrainFactory makes a TerrainResource of it.

#include "Assets/Texture.h"
#include "Core/Containers/Array.h"
#include "Core/Math/Guid.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceRef.h"
#include "TerrainData/Heightfield.h"
#include "TerrainData/SplatWeights.h"

namespace core
{
    class AssetEntry;
    class Serializer;
} // namespace core

namespace terrain
{
    class TerrainSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(TerrainSource, "rtti::terrain")

        static constexpr u32 kDataVersion = 5;

        void Serialize(core::Serializer& serializer) override;

        core::Guid heightfieldId;
        core::Guid weightsId;
        core::Guid baseAlbedoId;
        core::Guid baseNormalId;
        core::Guid baseOrmId;
        core::Guid baseHeightId;
        f32 baseTileScale = 1.0f;
        // Its length is the number of palette layers; the other lists are read up to it.
        core::Array<core::Guid> paletteAlbedoIds;
        core::Array<core::Guid> paletteNormalIds;
        core::Array<core::Guid> paletteOrmIds;
        core::Array<core::Guid> paletteHeightIds;
        core::Array<core::Guid> paletteMaskIds;
        core::Array<f32> paletteTileScales;
        f32 heightBlendContrast = 0.25f;
        bool castShadows = true;
    };

    // One material layer: five texture references and a tiling factor.
    struct TerrainLayer
    {
        resource::ResourceRef<assets::Texture> albedo;
        resource::ResourceRef<assets::Texture> normal;
        resource::ResourceRef<assets::Texture> orm;
        resource::ResourceRef<assets::Texture> height;
        resource::ResourceRef<assets::Texture> mask;
        f32 tileScale = 1.0f;

        // Loads the texture of a non-nil id synchronously into the reference; a nil id leaves it.
        // Without a texture factory (a host without a graphics device) only the id is set.
        static void ResolveTexture(resource::ResourceManager& manager, resource::ResourceRef<assets::Texture>& reference,
                                   const core::Guid& id);
    };

    // Bytes of one layer's mip chain of RGBA8 levels from size down (never below 1 x 1); the
    // trailing 1 x 1 levels are counted in closed form. kNoLength when the count overflows.
    inline constexpr u64 kNoLength = ~u64(0);
    u64 MipChainBytes(u32 size, u32 mipCount);

    // The baked palette texels, one byte array per image kind, layer after layer.
    class TerrainPaletteData final : public core::Object
    {
        CORE_REFLECTED_OBJECT(TerrainPaletteData, "rtti::terrain")

        TerrainPaletteData();

        // MipChainBytes times layerCount: the length every array must have; kNoLength on overflow.
        u64 LayerBytes() const;
        bool IsValid() const;
        bool HasNormal() const { return IsValid() && normal.Size() == LayerBytes(); }
        bool HasOrm() const { return IsValid() && orm.Size() == LayerBytes(); }
        bool HasHeight() const { return IsValid() && height.Size() == LayerBytes(); }
        bool HasMask() const { return IsValid() && mask.Size() == LayerBytes(); }

        u64 id;
        u32 size = 0;
        u32 mipCount = 0;
        u32 layerCount = 0;
        core::Array<u8> albedo;
        core::Array<u8> normal;
        core::Array<u8> orm;
        core::Array<u8> height;
        core::Array<u8> mask;
    };

    // The header of a palette sidecar.
    struct PaletteHeader
    {
        u32 size = 0;
        u32 mipCount = 0;
        u32 layerCount = 0;
    };

    // Reads a palette sidecar: header, then exactly the header's layer bytes. A stream of 12
    // bytes or fewer, a header with a zero field or an overflowing length, or a stream whose size
    // is not 12 plus that length is refused before the texels are allocated or read.
    bool ReadPaletteSidecar(core::AssetEntry& entry, core::StringView name, PaletteHeader& header, core::Array<u8>& bytes);

    class TerrainResource final : public core::Object
    {
        CORE_REFLECTED_OBJECT(TerrainResource, "rtti::terrain")

        resource::ResourceRef<Heightfield> heightfield;
        resource::ResourceRef<SplatWeights> weights;
        // Its mask is never set.
        TerrainLayer base;
        core::Array<TerrainLayer> palette;
        // Null when the "palette" sidecar is missing or does not fit its header.
        core::Ref<TerrainPaletteData> paletteData;
        f32 heightBlendContrast = 0.25f;
        bool castShadows = true;
    };

    // Terrain assets, loaded synchronously on the main thread with their dependencies.
    class TerrainFactory final : public resource::ResourceFactory
    {
    public:
        explicit TerrainFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;

    private:
        core::Allocator* m_allocator;
    };

    // True when the object's type or one of its bases is TerrainSource.
    bool IsTerrainSource(const core::Object* object);

    // Registers the terrain resource, palette data, terrain source, splat weights and splat
    // weights source types and the two sources' create functions (once).
    void RegisterTerrainAssetTypes();
    // The resource group "terrain": terrain assets, then splat weights.
    const resource::ResourceFactoryGroup& TerrainResourceGroup();
} // namespace terrain
