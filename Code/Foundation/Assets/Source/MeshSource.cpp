/*
 * Reads and writes the stored form of static and skinned meshes and registers the geometry types.
 * The same Serialize code serves both directions, with the serializer's mode deciding which way
 * the data flows. The skinned source runs the static part first, then adds its own fields and
 * checks them against the vertices just read.
 */
#include "Assets/MeshSource.h"

#include "Assets/StaticMesh.h"
#include "ScalarArrayField.h"

#include "Core/Reflection/TypeRegistry.h"

namespace assets
{
    void StaticMeshSource::DescribeType(core::TypeBuilder<StaticMeshSource>& type)
    {
        type.Base<core::ISerializable>().DataVersion(kDataVersion, kDataVersion, false);
    }

    void StaticMeshSource::Serialize(core::Serializer& s)
    {
        s.Field("name", name);
        s.Field("vertexBlob", vertexBlob);
        detail::ScalarArrayField(s, "indexData", indexData);
        detail::ScalarArrayField(s, "subStart", subStart);
        detail::ScalarArrayField(s, "subCount", subCount);
        detail::ScalarArrayField(s, "subMaterial", subMaterial);
        s.Field("subPrim", subPrim);
        bool reading = s.Mode() == core::SerializeMode::Read;
        // Optional on reading: a document without the key keeps the member's current value.
        // Writing always stores it.
        if (!reading || s.HasKey("lodCount"))
            s.Field("lodCount", lodCount);
        detail::ScalarArrayField(s, "lodStart", lodStart);
        detail::ScalarArrayField(s, "lodIndexCount", lodIndexCount);
        detail::ScalarArrayField(s, "lodCoverage", lodCoverage);
    }

    void SkinnedMeshSource::DescribeType(core::TypeBuilder<SkinnedMeshSource>& type)
    {
        type.Base<StaticMeshSource>().DataVersion(kDataVersion, kDataVersion, false);
    }

    void SkinnedMeshSource::Serialize(core::Serializer& s)
    {
        // Must come first, as the check below needs vertexBlob to be filled.
        StaticMeshSource::Serialize(s);
        s.Field("skinningBlob", skinningBlob);
        s.Field("skeletonIndex", skeletonIndex);
        // On reading, there must be one SkinWeights record per whole vertex. With 52-byte vertices
        // and 24-byte records, a 5200-byte vertex blob is 100 vertices and needs exactly 2400
        // skinning bytes; two empty blobs also pass. Testing Ok() first keeps an earlier error
        // from being replaced.
        if (s.Mode() == core::SerializeMode::Read && s.Ok() &&
            skinningBlob.Size() != (vertexBlob.Size() / sizeof(MeshVertex)) * sizeof(SkinWeights))
            s.SetError(core::ErrorCode::InvalidArgument);
    }

    void RegisterGeometryTypes()
    {
        // Runs once, on the first call. All four types are registered, but only the two sources
        // get create functions; the mesh loaders allocate the runtime meshes directly.
        static const bool registered = [] {
            core::RegisterType<StaticMeshSource>(core::kRuntimeOwnerId);
            core::RegisterType<SkinnedMeshSource>(core::kRuntimeOwnerId);
            core::RegisterType<StaticMesh>(core::kRuntimeOwnerId);
            core::RegisterType<SkinnedMesh>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<StaticMeshSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<StaticMeshSource>(core::DefaultAllocator()).Get());
            });
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<SkinnedMeshSource>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<SkinnedMeshSource>(core::DefaultAllocator()).Get());
            });
            return true;
        }();
        static_cast<void>(registered);
    }
} // namespace assets
