/*
 * Turns mesh documents into runtime meshes for the resource manager. Both factories follow one
 * path: load the entry's document, cast it to a source type, allocate the mesh and let the build
 * function fill it. Direct loads and asynchronous decodes share that path, and the finalising step
 * only passes the mesh on. The static factory accepts both kinds of source, the skinned one just
 * skinned sources.
 */
#include "Assets/MeshFactory.h"

#include "Assets/MeshSource.h"
#include "Assets/StaticMesh.h"
#include "Core/Memory/Allocator.h"
#include "Serialization/AssetCatalog.h"

namespace assets
{
    core::Ref<StaticMesh> LoadMesh(core::Allocator* allocator, core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        // The skinned source must be tested first. It derives from the static source, so the
        // static cast would accept it too and the mesh would lose its skin weights and skeleton
        // index.
        if (const auto* skinned = core::Cast<SkinnedMeshSource>(document.Get()))
        {
            core::Ref<SkinnedMesh> mesh = core::MakeRef<SkinnedMesh>(allocator);
            if (mesh)
                BuildSkinnedMesh(*skinned, *mesh);
            // Returned as the base type; callers can still recognise it through IsSkinned(). If
            // the allocation failed, the pointer is null and so is the result.
            return core::Ref<StaticMesh>(mesh.Get());
        }
        if (const auto* source = core::Cast<StaticMeshSource>(document.Get()))
        {
            core::Ref<StaticMesh> mesh = core::MakeRef<StaticMesh>(allocator);
            if (mesh)
                BuildStaticMesh(*source, *mesh);
            return mesh;
        }
        // Reached when there is no document or it is of another type.
        return {};
    }

    // Unlike LoadMesh, a plain static source gives null here, because the result must carry
    // skinning data.
    core::Ref<SkinnedMesh> LoadSkinnedMesh(core::Allocator* allocator, core::AssetEntry& entry)
    {
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        const auto* source = core::Cast<SkinnedMeshSource>(document.Get());
        if (source == nullptr)
            return {};
        core::Ref<SkinnedMesh> mesh = core::MakeRef<SkinnedMesh>(allocator);
        if (mesh)
            BuildSkinnedMesh(*source, *mesh);
        return mesh;
    }

    const core::TypeInfo* StaticMeshFactory::ProductType() const { return core::TypeInfoOf<StaticMesh>(); }
    const core::TypeInfo* StaticMeshFactory::SourceType() const { return core::TypeInfoOf<StaticMeshSource>(); }

    // The product can be a SkinnedMesh, since LoadMesh chooses by the document's type and not by
    // SourceType().
    core::Ref<core::RefCounted> StaticMeshFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(LoadMesh(m_allocator, entry).Get());
    }

    // Does the whole job without the resource manager: a mesh is CPU data only, so building it
    // needs no device.
    core::Ref<core::RefCounted> StaticMeshFactory::Decode(core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(LoadMesh(m_allocator, entry).Get());
    }

    core::Ref<core::RefCounted> StaticMeshFactory::Finalize(resource::ResourceManager&,
                                                            core::Ref<core::RefCounted>&& intermediate)
    {
        // The decoded mesh is already complete. The move hands over the caller's reference instead
        // of adding another, and a null from a failed decode stays null.
        return std::move(intermediate);
    }

    const core::TypeInfo* SkinnedMeshFactory::ProductType() const { return core::TypeInfoOf<SkinnedMesh>(); }
    const core::TypeInfo* SkinnedMeshFactory::SourceType() const { return core::TypeInfoOf<SkinnedMeshSource>(); }

    core::Ref<core::RefCounted> SkinnedMeshFactory::Load(resource::ResourceManager&, core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(LoadSkinnedMesh(m_allocator, entry).Get());
    }

    core::Ref<core::RefCounted> SkinnedMeshFactory::Decode(core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(LoadSkinnedMesh(m_allocator, entry).Get());
    }

    core::Ref<core::RefCounted> SkinnedMeshFactory::Finalize(resource::ResourceManager&,
                                                             core::Ref<core::RefCounted>&& intermediate)
    {
        return std::move(intermediate);
    }

    core::UniquePtr<resource::ResourceFactory> CreateStaticMeshFactory(core::Allocator* allocator)
    {
        // The allocator is passed twice: the first places the factory itself, the second is the
        // one it keeps for its meshes. It must therefore outlive the factory.
        return core::MakeUnique<StaticMeshFactory>(allocator, allocator);
    }

    core::UniquePtr<resource::ResourceFactory> CreateSkinnedMeshFactory(core::Allocator* allocator)
    {
        return core::MakeUnique<SkinnedMeshFactory>(allocator, allocator);
    }
} // namespace assets
