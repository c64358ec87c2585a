#pragma once
// Resource factories of runtime meshes: load a mesh source document and build the mesh.

#include "Resource/ResourceFactory.h"

namespace core
{
    class Allocator;
    class AssetEntry;
    template <class T>
    class Ref;
    template <class T>
    class UniquePtr;
} // namespace core

namespace assets
{
    class StaticMesh;
    class SkinnedMesh;

    // A StaticMesh (a SkinnedMesh for a skinned source) built from the entry's document; null when
    // it does not load or is no mesh source. Meshes come from the allocator.
    core::Ref<StaticMesh> LoadMesh(core::Allocator* allocator, core::AssetEntry& entry);
    // A SkinnedMesh from a SkinnedMeshSource only; null otherwise.
    core::Ref<SkinnedMesh> LoadSkinnedMesh(core::Allocator* allocator, core::AssetEntry& entry);

    // Static meshes from StaticMeshSource documents; decodes on a worker.
    class StaticMeshFactory final : public resource::ResourceFactory
    {
    public:
        explicit StaticMeshFactory(core::Allocator* allocator) : m_allocator(allocator) {}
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

    // Skinned meshes from SkinnedMeshSource documents; decodes on a worker.
    class SkinnedMeshFactory final : public resource::ResourceFactory
    {
    public:
        explicit SkinnedMeshFactory(core::Allocator* allocator) : m_allocator(allocator) {}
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

    // The factories, from the allocator (their meshes come from it too).
    core::UniquePtr<resource::ResourceFactory> CreateStaticMeshFactory(core::Allocator* allocator);
    core::UniquePtr<resource::ResourceFactory> CreateSkinnedMeshFactory(core::Allocator* allocator);
} // namespace assets
