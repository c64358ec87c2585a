#pragma once
// The vegetation mask: up to 16 planes of one density byte per texel (255 full, 0 none) painted
// over a terrain, plane after plane, each row after row. Its asset is a VegetationMaskSource
// document (the dimensions) plus the sidecar "densities" (the raw texels, no header), imported
// by the "vegetation" resource group's factory, synchronously or decoded on a worker.

#include "Core/Containers/Array.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"

namespace core
{
    class AssetEntry;
    class Serializer;
} // namespace core

namespace terrain
{
    inline constexpr u32 kMaxVegetationMaskPlanes = 16;

    // A process-wide serial number of its own (the first is 1).
    u64 NextVegetationMaskId();

    class VegetationMask final : public core::Object
    {
        CORE_REFLECTED_OBJECT(VegetationMask, "rtti::vegetation")

        // Width 0, height 0, one plane, no texels.
        VegetationMask();
        // planes 0 becomes 1, above 16 becomes 16; zero texels when both sides are positive.
        VegetationMask(i32 width, i32 height, u32 planes);

        u64 Id() const { return m_id; }
        i32 Width() const { return m_width; }
        i32 Height() const { return m_height; }
        u32 PlaneCount() const { return m_planeCount; }
        u64 Revision() const { return m_revision; }
        void MarkChanged() { ++m_revision; }
        bool IsEmpty() const { return m_width <= 0 || m_height <= 0; }
        u64 TexelsPerPlane() const;
        core::Span<const u8> Texels() const { return m_texels.AsSpan(); }
        core::Span<u8> MutableTexels() { return m_texels.AsSpan(); }
        // The plane's bytes; empty for a plane beyond the count or an empty mask.
        core::Span<const u8> Plane(u32 plane) const;
        // 0 outside the planes or the texels.
        u8 Texel(u32 plane, i32 x, i32 y) const;
        // The low byte of value; nothing outside. The revision is not raised.
        void SetTexel(u32 plane, i32 x, i32 y, u32 value);
        // The nearest texel of (u, v), each clamped to [0, 1], over 255; 0 for a missing plane.
        f32 Sample(u32 plane, f32 u, f32 v) const;

    private:
        u64 m_id;
        i32 m_width = 0;
        i32 m_height = 0;
        u32 m_planeCount = 1;
        u64 m_revision = 1;
        core::Array<u8> m_texels;
    };

    class VegetationMaskSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(VegetationMaskSource, "rtti::vegetation")

        static constexpr u32 kDataVersion = 1;

        // "width", "height", "planeCount".
        void Serialize(core::Serializer& serializer) override;
        void FillFrom(const VegetationMask& mask);
        // The mask the texels describe, or an empty one when the dimensions are not positive, the
        // plane count is not 1 to 16 or the byte count is not exactly width x height x planes.
        core::Ref<VegetationMask> Build(core::Span<const u8> texels, core::Allocator* allocator) const;
        // width x height x planeCount in 64 bits, or 0 when the source cannot describe a mask.
        u64 ExpectedBytes() const;

        i32 width = 0;
        i32 height = 0;
        u32 planeCount = 1;
    };

    // True for a VegetationMaskSource or a type derived from it.
    bool IsVegetationMaskSource(const core::Object* object);

    // The import: null when the document does not load or holds another type; an empty mask when
    // the "densities" sidecar does not fit the source (refused before it is allocated or read).
    core::Ref<VegetationMask> ImportVegetationMask(core::AssetEntry& entry, core::Allocator* allocator);

    class VegetationMaskFactory final : public resource::ResourceFactory
    {
    public:
        explicit VegetationMaskFactory(core::Allocator* allocator) : m_allocator(allocator) {}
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

    // Registers VegetationMask and VegetationMaskSource and the source's create function (once).
    void RegisterVegetationMaskTypes();
    // The resource group "vegetation": vegetation masks from their sources.
    const resource::ResourceFactoryGroup& VegetationResourceGroup();
} // namespace terrain
