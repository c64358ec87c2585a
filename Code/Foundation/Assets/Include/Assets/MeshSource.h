#pragma once
// The stored mesh documents (rtti::geometry): StaticMeshSource and SkinnedMeshSource.

#include "Core/Object.h"
#include "Core/Containers/Array.h"
#include "Core/Reflection/Reflection.h"

namespace assets
{
    // A mesh as the importer produced it: packed MeshVertex records, u32 triangle-list indices,
    // submeshes as parallel arrays and optional levels of detail.
    class StaticMeshSource : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(StaticMeshSource, "rtti::geometry")

        static constexpr u32 kDataVersion = 5;

        void Serialize(core::Serializer& serializer) override;

        core::WideString name;
        core::Array<u8> vertexBlob;      // MeshVertex records; count = bytes / 52
        core::Array<u32> indexData;
        core::Array<i32> subStart;
        core::Array<i32> subCount;       // missing entries count as 0
        core::Array<i32> subMaterial;    // missing entries count as 0
        core::Array<u8> subPrim;         // missing entries count as 0
        u32 lodCount = 1;                // levels including the full mesh
        core::Array<i32> lodStart;       // (lodCount - 1) x submesh count, level after level
        core::Array<i32> lodIndexCount;
        core::Array<f32> lodCoverage;    // one per level
    };

    // A static source plus one SkinWeights record per vertex and the skeleton index. Reading fails
    // with InvalidArgument when the skinning blob is not 24 bytes per whole vertex.
    class SkinnedMeshSource : public StaticMeshSource
    {
        CORE_REFLECTED_OBJECT(SkinnedMeshSource, "rtti::geometry")

        static constexpr u32 kDataVersion = 4;

        void Serialize(core::Serializer& serializer) override;

        core::Array<u8> skinningBlob;
        i32 skeletonIndex = -1;
    };

    // Registers the mesh document and runtime mesh types and the documents' create functions (once).
    void RegisterGeometryTypes();
} // namespace assets
