#pragma once
// The heightfield asset: a HeightfieldSource document plus the sidecars "heights" (size x size
// u16 samples, little-endian) and "holes" (size x size bytes, non-zero is a hole), and the
// factory that imports it, synchronously or decoded on a worker.

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceHandle.h"
#include "TerrainData/Heightfield.h"

namespace core
{
    class AssetEntry;
    class Serializer;
} // namespace core

namespace terrain
{
    class HeightfieldSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(HeightfieldSource, "rtti::heightfield")

        static constexpr u32 kDataVersion = 2;

        // "size", "worldSize" {x, y}, "minY", "maxY".
        void Serialize(core::Serializer& serializer) override;
        // Copies size, worldSize, minY and maxY of the field.
        void FillFrom(const Heightfield& field);
        // The field the two sidecars describe, or an empty one (size 0) when the size is not 64 k + 1
        // or a sidecar's length is not exactly what the size asks.
        core::Ref<Heightfield> Build(core::Span<const u8> heights, core::Span<const u8> holes,
                                     core::Allocator* allocator) const;

        i32 size = 0;
        core::Float2 worldSize;
        f32 minY = 0.0f;
        f32 maxY = 0.0f;
    };

    // Reads the entry's sidecar whole into out, but only when its stream is exactly expected bytes
    // long: any other length is refused before anything is allocated or read. False when refused,
    // missing or read short (out is then empty).
    bool ReadSidecarExact(core::AssetEntry& entry, core::StringView name, u64 expected, core::Array<u8>& out);

    // The import: null when the document does not load or holds another type; an empty field when
    // the sidecars do not fit the source.
    core::Ref<Heightfield> ImportHeightfield(core::AssetEntry& entry, core::Allocator* allocator);

    class HeightfieldFactory final : public resource::ResourceFactory
    {
    public:
        explicit HeightfieldFactory(core::Allocator* allocator) : m_allocator(allocator) {}
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;
        bool SupportsAsync() const override { return true; }
        core::Ref<core::RefCounted> Decode(core::AssetEntry& entry) override;
        core::Ref<core::RefCounted> Finalize(resource::ResourceManager& manager,
                                             core::Ref<core::RefCounted>&& intermediate) override;

    private:
        core::Allocator* m_allocator;
    };

    // The manager's handle of the heightfield asset with that id (a synchronous load).
    core::Ref<resource::ResourceHandle> LoadHeightfield(resource::ResourceManager& manager, const core::Guid& id);

    // Registers Heightfield and HeightfieldSource and the source's create function (once).
    void RegisterHeightfieldAssetTypes();
    // The resource group "heightfield": one factory, heightfields from heightfield sources.
    const resource::ResourceFactoryGroup& HeightfieldResourceGroup();
} // namespace terrain
