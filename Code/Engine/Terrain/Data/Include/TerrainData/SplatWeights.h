#pragma once
// SplatWeights (rtti::terrain): the painted material map of a terrain. Each texel names up to four
// palette layers (the "indices" plane) with an 8-bit weight each (the "pixels" plane); what the
// four leave of 255 belongs to the base layer. Stored as a SplatWeightsSource document plus those
// two sidecars, width x height x 4 bytes each.

#include "Core/Containers/Array.h"
#include "Core/Containers/Span.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Math/Guid.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceHandle.h"

namespace core
{
    class AssetEntry;
    class Serializer;
} // namespace core

namespace terrain
{
    class Heightfield;

    // The process-wide serial of splat weights and palette data (first value 1).
    u64 NextTerrainDataId();

    class SplatWeights final : public core::Object
    {
        CORE_REFLECTED_OBJECT(SplatWeights, "rtti::terrain")

        SplatWeights();
        // Both planes width x height x 4 zero bytes; non-positive sizes give an empty map.
        SplatWeights(i32 width, i32 height);

        i32 Width() const { return m_width; }
        i32 Height() const { return m_height; }
        u64 Id() const { return m_id; }
        u64 Revision() const { return m_revision; }
        void MarkChanged() { ++m_revision; }
        bool IsEmpty() const { return m_width <= 0 || m_height <= 0; }
        core::Span<const u8> Indices() const { return m_indices.AsSpan(); }
        core::Span<const u8> Weights() const { return m_weights.AsSpan(); }
        core::Span<u8> MutableIndices() { return m_indices.AsSpan(); }
        core::Span<u8> MutableWeights() { return m_weights.AsSpan(); }

        // 4 * (y * width + x) with x and y clamped to the map.
        usize TexelOffset(i32 x, i32 y) const;
        u8 LayerIndex(i32 x, i32 y, u32 channel) const;
        u8 ChannelWeight(i32 x, i32 y, u32 channel) const;
        // The weight of the first channel with a non-zero weight naming the layer; 0 when none.
        u8 LayerWeight(i32 x, i32 y, u32 layer) const;
        // 255 minus the four weights, 0 when they reach 255.
        u8 BaseWeight(i32 x, i32 y) const;
        // The weight (0..1) of palette layer `layer`, or of the base layer for -1, at the nearest
        // texel to the heightfield-local point; 0 for an empty map.
        f32 SampleWeight(const Heightfield& field, i32 layer, f32 x, f32 z) const;

    private:
        u64 m_id;
        i32 m_width = 0;
        i32 m_height = 0;
        u64 m_revision = 1;
        core::Array<u8> m_indices;
        core::Array<u8> m_weights;
    };

    class SplatWeightsSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(SplatWeightsSource, "rtti::terrain")

        static constexpr u32 kDataVersion = 1;

        // "width", "height".
        void Serialize(core::Serializer& serializer) override;
        void FillFrom(const SplatWeights& weights);
        // The map both planes describe, or an empty one when a size is not positive or a plane is
        // not exactly width x height x 4 bytes.
        core::Ref<SplatWeights> Build(core::Span<const u8> pixels, core::Span<const u8> indices,
                                      core::Allocator* allocator) const;

        i32 width = 0;
        i32 height = 0;
    };

    // The manager's handle of the splat-weights asset with that id (a synchronous load).
    core::Ref<resource::ResourceHandle> LoadSplatWeights(resource::ResourceManager& manager, const core::Guid& id);

    // The import: null when the document does not load or holds another type.
    core::Ref<SplatWeights> ImportSplatWeights(core::AssetEntry& entry, core::Allocator* allocator);

    class SplatWeightsFactory final : public resource::ResourceFactory
    {
    public:
        explicit SplatWeightsFactory(core::Allocator* allocator) : m_allocator(allocator) {}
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
} // namespace terrain
