/*
 * Keeps vegetation densities as bytes in one or more planes of equal size, stored one after the
 * other in a single array, and loads them from an asset. The document gives the sides and the
 * number of planes, and from these comes the exact length that the sidecar must have. A mismatch
 * yields an empty mask, whose reads return 0, while null is left for a document of another type.
 * The end of the code registers the types and offers the factory as a resource group.
 */
#include "TerrainData/VegetationMask.h"

#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"
#include "TerrainData/HeightfieldAsset.h"

#include <atomic>
#include <cstring>

namespace terrain
{
    // Counts apart from the ids of the terrain data, so the same number may turn up in both;
    // compare these ids only with those of other masks. The first one is 1.
    u64 NextVegetationMaskId()
    {
        static std::atomic<u64> counter{0};
        return ++counter;
    }

    void VegetationMask::DescribeType(core::TypeBuilder<VegetationMask>& type) { type.Base<core::Object>(); }

    VegetationMask::VegetationMask() : m_id(NextVegetationMaskId()) {}

    // The number of planes is forced into 1 to kMaxVegetationMaskPlanes, so 0 becomes 1. The sides
    // are stored as given, even if they are not positive; the texel array then stays empty, and
    // that is why the accessors test the array too.
    VegetationMask::VegetationMask(i32 width, i32 height, u32 planes)
        : m_id(NextVegetationMaskId()), m_width(width), m_height(height),
          m_planeCount(planes == 0 ? 1u : (planes > kMaxVegetationMaskPlanes ? kMaxVegetationMaskPlanes : planes))
    {
        // Starts with zero density everywhere. TexelsPerPlane reads the sides, so they have to be
        // set before this call.
        if (width > 0 && height > 0)
            m_texels.Resize(static_cast<usize>(TexelsPerPlane() * m_planeCount), 0);
    }

    u64 VegetationMask::TexelsPerPlane() const
    {
        return IsEmpty() ? 0 : static_cast<u64>(m_width) * static_cast<u64>(m_height);
    }

    // Returns a view into the mask's own array, not a copy, so it must not outlive the mask or a
    // resize of its texels. A plane number out of range gives an empty span.
    core::Span<const u8> VegetationMask::Plane(u32 plane) const
    {
        if (plane >= m_planeCount || IsEmpty() || m_texels.IsEmpty())
            return {};
        const u64 perPlane = TexelsPerPlane();
        return core::Span<const u8>(m_texels.Data() + plane * perPlane, static_cast<usize>(perPlane));
    }

    // A position outside the mask reads as 0 and is not pulled to the edge; Sample clamps before
    // it calls this.
    u8 VegetationMask::Texel(u32 plane, i32 x, i32 y) const
    {
        if (plane >= m_planeCount || x < 0 || y < 0 || x >= m_width || y >= m_height || m_texels.IsEmpty())
            return 0;
        // Skips whole planes, then whole rows: in a 4 x 4 mask, plane 1 at (3, 2) is 16 + 2 * 4 +
        // 3 = 27. The range test above has ruled out negative values, which would turn huge in
        // this unsigned sum.
        return m_texels[static_cast<usize>(plane * TexelsPerPlane() + static_cast<u64>(y) * m_width + x)];
    }

    // Writes outside the mask are dropped silently. Only the low byte is kept, so 255 is the
    // highest density and 256 would store 0.
    void VegetationMask::SetTexel(u32 plane, i32 x, i32 y, u32 value)
    {
        if (plane >= m_planeCount || x < 0 || y < 0 || x >= m_width || y >= m_height || m_texels.IsEmpty())
            return;
        m_texels[static_cast<usize>(plane * TexelsPerPlane() + static_cast<u64>(y) * m_width + x)] = static_cast<u8>(value & 0xFF);
    }

    // Reads the nearest texel without blending and scales its byte to 0..1.
    f32 VegetationMask::Sample(u32 plane, f32 u, f32 v) const
    {
        if (plane >= m_planeCount || IsEmpty())
            return 0.0f;
        // Clamped first (a NaN becomes 0), so the texel index stays within the sides.
        u = u > 0.0f ? (u < 1.0f ? u : 1.0f) : 0.0f;
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        // Edge texels lie at exactly 0 and 1: with a width of 5, u = 0.4 gives 4 * 0.4 + 0.5 =
        // 2.1, so column 2.
        i32 x = static_cast<i32>(static_cast<f32>(m_width - 1) * u + 0.5f);
        i32 y = static_cast<i32>(static_cast<f32>(m_height - 1) * v + 0.5f);
        return static_cast<f32>(Texel(plane, x, y)) / 255.0f;
    }

    void VegetationMaskSource::DescribeType(core::TypeBuilder<VegetationMaskSource>& type)
    {
        type.Base<core::ISerializable>().DataVersion(kDataVersion, kDataVersion, false);
    }

    // The densities themselves are not part of the document; they are read from a sidecar.
    void VegetationMaskSource::Serialize(core::Serializer& s)
    {
        s.Field("width", width);
        s.Field("height", height);
        s.Field("planeCount", planeCount);
    }

    void VegetationMaskSource::FillFrom(const VegetationMask& mask)
    {
        width = mask.Width();
        height = mask.Height();
        planeCount = mask.PlaneCount();
    }

    // Returns 0 for sides or a plane count that cannot be used, and callers take that as invalid,
    // not as an empty file. A count above the limit is refused here, whereas the mask's
    // constructor would cut it down and end up with a different length. A 256 x 256 mask with 3
    // planes needs 196608 bytes.
    u64 VegetationMaskSource::ExpectedBytes() const
    {
        if (width <= 0 || height <= 0 || planeCount == 0 || planeCount > kMaxVegetationMaskPlanes)
            return 0;
        // At most (2^31)^2 x 16 = 2^66 would overflow: check the plane product against the limit.
        u64 perPlane = static_cast<u64>(width) * static_cast<u64>(height);
        // Dividing the largest u64 by the count tests the product without computing it, so the
        // test cannot overflow itself.
        if (perPlane > ~u64(0) / planeCount)
            return 0;
        return perPlane * planeCount;
    }

    core::Ref<VegetationMask> VegetationMaskSource::Build(core::Span<const u8> texels, core::Allocator* allocator) const
    {
        const u64 expected = ExpectedBytes();
        if (expected != 0 && texels.Size() == expected)
        {
            core::Ref<VegetationMask> mask = core::MakeRef<VegetationMask>(allocator, width, height, planeCount);
            // Copies only if the new mask really has the expected length, so the memcpy stays
            // within its array.
            if (mask && mask->MutableTexels().Size() == expected)
            {
                std::memcpy(mask->MutableTexels().Data(), texels.Data(), static_cast<usize>(expected));
                return mask;
            }
        }
        // Reached after any mismatch, so callers get an empty mask in place of an error.
        return core::MakeRef<VegetationMask>(allocator);
    }

    bool IsVegetationMaskSource(const core::Object* object)
    {
        return object != nullptr && core::Cast<VegetationMaskSource>(object) != nullptr;
    }

    core::Ref<VegetationMask> ImportVegetationMask(core::AssetEntry& entry, core::Allocator* allocator)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        const VegetationMaskSource* source = core::Cast<VegetationMaskSource>(document.Get());
        if (source == nullptr)
            return {};
        core::Array<u8> texels;
        const u64 expected = source->ExpectedBytes();
        // With no valid length nothing is read; Build then sees the same 0 and returns the empty
        // mask.
        if (expected != 0)
            ReadSidecarExact(entry, core::StringView("densities"), expected, texels);
        return source->Build(texels.AsSpan(), allocator);
    }

    const core::TypeInfo* VegetationMaskFactory::ProductType() const { return core::TypeInfoOf<VegetationMask>(); }
    const core::TypeInfo* VegetationMaskFactory::SourceType() const { return core::TypeInfoOf<VegetationMaskSource>(); }

    core::Ref<core::RefCounted> VegetationMaskFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(ImportVegetationMask(entry, m_allocator).Get());
    }

    // The whole import happens here, without the manager, so Finalize merely hands the mask on.
    // The temporary reference lives until the end of the statement, which keeps the mask alive
    // while the base-typed one is made.
    core::Ref<core::RefCounted> VegetationMaskFactory::Decode(core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(ImportVegetationMask(entry, m_allocator).Get());
    }

    core::Ref<core::RefCounted> VegetationMaskFactory::Finalize(resource::ResourceManager&,
                                                                core::Ref<core::RefCounted>&& intermediate)
    {
        return std::move(intermediate);
    }

    // Safe to call repeatedly, as the static's initialiser runs only the first time. The creator
    // registered for the source type lets a document object be made from its type alone.
    void RegisterVegetationMaskTypes()
    {
        static const bool registered = [] {
            core::RegisterType<VegetationMask>(core::kRuntimeOwnerId);
            core::RegisterType<VegetationMaskSource>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<VegetationMaskSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<VegetationMaskSource>(core::DefaultAllocator()).Get());
            });
            return true;
        }();
        static_cast<void>(registered);
    }

    namespace
    {
        core::UniquePtr<resource::ResourceFactory> CreateVegetationMaskFactory(core::Allocator* allocator,
                                                                              const resource::FactoryServices&)
        {
            return core::MakeUnique<VegetationMaskFactory>(allocator, allocator);
        }

        // The functions put off the TypeInfoOf calls until a descriptor is used.
        const resource::ResourceFactoryDescriptor kVegetationFactories[] = {
            {[] { return core::TypeInfoOf<VegetationMask>(); }, [] { return core::TypeInfoOf<VegetationMaskSource>(); }, nullptr,
             &CreateVegetationMaskFactory, nullptr, 0},
        };
    } // namespace

    const resource::ResourceFactoryGroup& VegetationResourceGroup()
    {
        // The length 1 has to be raised together with the table, or an added factory would not be
        // part of the group.
        static const resource::ResourceFactoryGroup group{
            "vegetation", &RegisterVegetationMaskTypes,
            core::Span<const resource::ResourceFactoryDescriptor>(kVegetationFactories, 1)};
        return group;
    }
} // namespace terrain
