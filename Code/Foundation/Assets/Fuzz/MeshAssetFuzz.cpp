// Reads the input as a mesh document (static or skinned, text or binary) with the sidecar bytes as
// extra vertex data, builds the runtime mesh and runs every derived operation over it.
#include "AssetFuzz.h"
#include "FuzzSupport.h"

#include "Assets/MeshSource.h"
#include "Assets/StaticMesh.h"
#include "Core/Math/Float4x4.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    fuzz::AssetInput input;
    if (!fuzz::SplitAssetInput(data, size, input))
        return 0;
    bool skinned = (input.variant & 1) != 0;
    core::Ref<assets::StaticMeshSource> source =
        skinned ? core::Ref<assets::StaticMeshSource>(core::MakeRef<assets::SkinnedMeshSource>(core::DefaultAllocator()))
                : core::MakeRef<assets::StaticMeshSource>(core::DefaultAllocator());
    if (!fuzz::ReadDocument(*source, input))
        return 0;
    // The sidecar bytes join the vertex blob, so indices may point anywhere in or past it.
    usize at = source->vertexBlob.Size();
    source->vertexBlob.Resize(at + input.sidecar.Size());
    if (!input.sidecar.IsEmpty())
        std::memcpy(source->vertexBlob.Data() + at, input.sidecar.Data(), input.sidecar.Size());

    core::Ref<assets::StaticMesh> mesh =
        skinned ? core::Ref<assets::StaticMesh>(core::MakeRef<assets::SkinnedMesh>(core::DefaultAllocator()))
                : core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
    if (skinned)
        assets::BuildSkinnedMesh(static_cast<assets::SkinnedMeshSource&>(*source),
                                 static_cast<assets::SkinnedMesh&>(*mesh));
    else
        assets::BuildStaticMesh(*source, *mesh);
    mesh->ComputeNormals();
    mesh->GenerateTangents();
    mesh->ComputeBounds();
    for (u32 level = 0; level < 4; ++level)
    {
        core::Span<const assets::Submesh> submeshes = mesh->SubmeshesForLod(level);
        for (const assets::Submesh& sub : submeshes)
            for (i32 i = 0; i < sub.count; i += 97)
                (void)mesh->m_indices.Get(static_cast<u32>(sub.start + i));
    }
    core::Float4x4 matrices[4];
    core::AABB box;
    (void)mesh->ComputeSkinnedBounds(core::Span<const core::Float4x4>(matrices, 4), box);
    core::Ref<assets::StaticMeshSource> back =
        skinned ? core::Ref<assets::StaticMeshSource>(core::MakeRef<assets::SkinnedMeshSource>(core::DefaultAllocator()))
                : core::MakeRef<assets::StaticMeshSource>(core::DefaultAllocator());
    assets::ToSource(*mesh, *back);
    return 0;
}
