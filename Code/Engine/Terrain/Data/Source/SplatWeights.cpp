/*
 * Stores, for each texel of a map, four layer indices and four weights, and builds such maps from
 * assets. Indices and weights lie in two byte planes of the same shape, so one offset finds both
 * halves of a channel. What the four weights leave short of 255 belongs to a base layer that is
 * not stored. An import takes the sides from the document and the planes from two sidecars, and
 * fills a map only if both planes have exactly the length the sides call for.
 */
#include "TerrainData/SplatWeights.h"

#include "TerrainData/Heightfield.h"
#include "TerrainData/HeightfieldAsset.h"

#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace terrain
{
    // The increment comes before the read, so the first id is 1 and 0 is left free. Splat maps and
    // palette data draw on this one atomic counter, so an id is not shared between the two kinds
    // within a process.
    u64 NextTerrainDataId()
    {
        static std::atomic<u64> counter{0};
        return ++counter;
    }

    namespace
    {
        i32 ClampI(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

        // The negated test sends a NaN to 0, because every comparison with NaN is false. A plain v
        // < 0 would let it through to the float-to-integer conversion in SampleWeight, which is
        // undefined for NaN.
        f32 Clamp01(f32 v)
        {
            if (!(v >= 0.0f))
                return 0.0f;
            return v > 1.0f ? 1.0f : v;
        }

        // The byte length of a plane, checked in 64 bits; false when it is no size.
        bool PlaneBytes(i32 width, i32 height, u64& bytes)
        {
            if (width <= 0 || height <= 0)
                return false;
            // Two positive i32 sides multiply to less than 2^62, so even times 4 the result fits a
            // u64. A 512 x 512 map needs 1048576 bytes per plane.
            bytes = static_cast<u64>(width) * static_cast<u64>(height) * 4u;
            return true;
        }
    } // namespace

    void SplatWeights::DescribeType(core::TypeBuilder<SplatWeights>& type) { type.Base<core::Object>(); }

    SplatWeights::SplatWeights() : m_id(NextTerrainDataId()) {}

    SplatWeights::SplatWeights(i32 width, i32 height) : m_id(NextTerrainDataId())
    {
        u64 bytes = 0;
        // Returning before the sides are set leaves the map just as the default constructor makes
        // it, so sides and planes never disagree.
        if (!PlaneBytes(width, height, bytes))
            return;
        m_width = width;
        m_height = height;
        m_indices.Resize(static_cast<usize>(bytes));
        m_weights.Resize(static_cast<usize>(bytes));
    }

    // Row by row, four bytes per texel: in a map 8 wide, texel (3, 2) starts at 4 * (2 * 8 + 3) =
    // 76. Coordinates beyond an edge are pulled to the nearest edge texel. The 0 for an empty map
    // is no usable offset, which is why the callers test IsEmpty first.
    usize SplatWeights::TexelOffset(i32 x, i32 y) const
    {
        if (IsEmpty())
            return 0;
        x = ClampI(x, 0, m_width - 1);
        y = ClampI(y, 0, m_height - 1);
        return 4u * (static_cast<usize>(y) * static_cast<usize>(m_width) + static_cast<usize>(x));
    }

    u8 SplatWeights::LayerIndex(i32 x, i32 y, u32 channel) const
    {
        // The mask keeps the read inside the texel's four bytes; channel 5 wraps to channel 1.
        return IsEmpty() ? 0 : m_indices[TexelOffset(x, y) + (channel & 3u)];
    }

    u8 SplatWeights::ChannelWeight(i32 x, i32 y, u32 channel) const
    {
        return IsEmpty() ? 0 : m_weights[TexelOffset(x, y) + (channel & 3u)];
    }

    // Searches the four channels for the layer. A channel of weight 0 is skipped, since its index
    // then says nothing. If a layer sits in two channels, the first nonzero weight is returned,
    // not the sum.
    u8 SplatWeights::LayerWeight(i32 x, i32 y, u32 layer) const
    {
        if (IsEmpty())
            return 0;
        usize at = TexelOffset(x, y);
        for (usize c = 0; c < 4; ++c)
        {
            u8 weight = m_weights[at + c];
            if (weight != 0 && m_indices[at + c] == layer)
                return weight;
        }
        return 0;
    }

    // The base gets the remainder: weights 100, 50, 0 and 0 leave 105. A sum of 255 or more gives
    // 0 instead of wrapping round in the u8. An empty map is all base.
    u8 SplatWeights::BaseWeight(i32 x, i32 y) const
    {
        if (IsEmpty())
            return 255;
        usize at = TexelOffset(x, y);
        u32 sum = static_cast<u32>(m_weights[at]) + m_weights[at + 1] + m_weights[at + 2] + m_weights[at + 3];
        return sum < 255 ? static_cast<u8>(255 - sum) : 0;
    }

    // Takes a position local to the field, whose origin is the centre; hence the 0.5 added after
    // dividing by the extent. Positions outside the field read the edge texels.
    f32 SplatWeights::SampleWeight(const Heightfield& field, i32 layer, f32 x, f32 z) const
    {
        if (IsEmpty())
            return 0.0f;
        core::Float2 world = field.WorldSize();
        // The floor keeps the division finite for a field without extent.
        f32 wx = world.x > 1e-6f ? world.x : 1e-6f;
        f32 wz = world.y > 1e-6f ? world.y : 1e-6f;
        f32 u = Clamp01(x / wx + 0.5f);
        f32 v = Clamp01(z / wz + 0.5f);
        // u and v lie in [0, 1], so the products fit an i32 before the conversion.
        i32 tx = ClampI(static_cast<i32>(static_cast<f32>(m_width - 1) * u + 0.5f), 0, m_width - 1);
        // Adding 0.5 before the truncation picks the nearest texel, with the outermost ones lying
        // on the field's edges. With 5 rows, v = 0.6 gives 4 * 0.6 + 0.5 = 2.9, so row 2.
        i32 ty = ClampI(static_cast<i32>(static_cast<f32>(m_height - 1) * v + 0.5f), 0, m_height - 1);
        // Layer -1 asks for the base; a lower number names no layer and weighs 0.
        u8 w = layer == -1 ? BaseWeight(tx, ty) : (layer < 0 ? u8(0) : LayerWeight(tx, ty, static_cast<u32>(layer)));
        return static_cast<f32>(w) / 255.0f;
    }

    void SplatWeightsSource::DescribeType(core::TypeBuilder<SplatWeightsSource>& type)
    {
        type.Base<core::ISerializable>().DataVersion(kDataVersion, kDataVersion, false);
    }

    // Only the sides go into the document; the planes travel as sidecars.
    void SplatWeightsSource::Serialize(core::Serializer& s)
    {
        s.Field("width", width);
        s.Field("height", height);
    }

    void SplatWeightsSource::FillFrom(const SplatWeights& weights)
    {
        width = weights.Width();
        height = weights.Height();
    }

    // Sides that are not positive, or a plane of the wrong length, give an empty map and not null,
    // so a caller must test IsEmpty as well as the reference.
    core::Ref<SplatWeights> SplatWeightsSource::Build(core::Span<const u8> pixels, core::Span<const u8> indices,
                                                      core::Allocator* allocator) const
    {
        u64 bytes = 0;
        if (PlaneBytes(width, height, bytes) && pixels.Size() == bytes && indices.Size() == bytes)
        {
            core::Ref<SplatWeights> map = core::MakeRef<SplatWeights>(allocator, width, height);
            if (map)
            {
                // Both copies fit, because the constructor sized the planes with the same
                // PlaneBytes that the lengths were checked against.
                std::memcpy(map->MutableIndices().Data(), indices.Data(), indices.Size());
                std::memcpy(map->MutableWeights().Data(), pixels.Data(), pixels.Size());
            }
            return map;
        }
        return core::MakeRef<SplatWeights>(allocator);
    }

    core::Ref<resource::ResourceHandle> LoadSplatWeights(resource::ResourceManager& manager, const core::Guid& id)
    {
        return manager.Load(*core::TypeInfoOf<SplatWeights>(), id);
    }

    // Null means that the document is not a SplatWeightsSource. Planes that don't match its sides
    // show up as an empty map instead.
    core::Ref<SplatWeights> ImportSplatWeights(core::AssetEntry& entry, core::Allocator* allocator)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        const SplatWeightsSource* source = core::Cast<SplatWeightsSource>(document.Get());
        if (source == nullptr)
            return {};
        core::Array<u8> pixels;
        core::Array<u8> indices;
        u64 bytes = 0;
        // The second read's result is not tested here, as Build compares both lengths and decides.
        if (PlaneBytes(source->width, source->height, bytes) &&
            ReadSidecarExact(entry, core::StringView("pixels"), bytes, pixels))
            ReadSidecarExact(entry, core::StringView("indices"), bytes, indices);
        return source->Build(pixels.AsSpan(), indices.AsSpan(), allocator);
    }

    const core::TypeInfo* SplatWeightsFactory::ProductType() const { return core::TypeInfoOf<SplatWeights>(); }
    const core::TypeInfo* SplatWeightsFactory::SourceType() const { return core::TypeInfoOf<SplatWeightsSource>(); }

    core::Ref<core::RefCounted> SplatWeightsFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(ImportSplatWeights(entry, m_allocator).Get());
    }

    // Does the same full import as Load but needs no manager, which leaves Finalize with nothing
    // to do except pass the object on.
    core::Ref<core::RefCounted> SplatWeightsFactory::Decode(core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(ImportSplatWeights(entry, m_allocator).Get());
    }

    core::Ref<core::RefCounted> SplatWeightsFactory::Finalize(resource::ResourceManager&,
                                                              core::Ref<core::RefCounted>&& intermediate)
    {
        return std::move(intermediate);
    }
} // namespace terrain
