#pragma once
// Models (rtti::modelimporter): the manifest an importer stores (meshes, materials with their
// albedo textures, collision shapes, skeleton, animations, node hierarchy, bounds) and the loaded
// ModelResource that holds every referenced mesh, material, skeleton and animation.

#include "Core/Containers/Array.h"
#include "Core/Math/Guid.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceHandle.h"

namespace resource
{
    struct ResourceFactoryGroup;
} // namespace resource

namespace assets
{
    class StaticMesh;
}

namespace materials
{
    // One node of a model's hierarchy.
    struct ModelNode
    {
        core::WideString name;
        i32 parent = -1; // parent node index, -1 for a root
        core::Float3 t{0.0f, 0.0f, 0.0f};
        core::Quaternion r{0.0f, 0.0f, 0.0f, 1.0f};
        core::Float3 s{1.0f, 1.0f, 1.0f};
        i32 mesh = -1; // index into the mesh list, -1 for none
    };

    // The stored form of a model (data version 3; version 2 is still read, without
    // "skeletonParentNode").
    class ModelManifestSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(ModelManifestSource, "rtti::modelimporter")

        void Serialize(core::Serializer& serializer) override;
        // The material ids of a mesh's submesh slots (every material id when there are no slot
        // lists; nil for a slot outside the material list); returns the count.
        u32 MaterialGuidsForMesh(u32 mesh, core::Array<core::Guid>& out) const;

        core::Array<core::Guid> meshGuids;
        core::Array<u8> meshSkinned;                  // per mesh: non-zero when skinned
        core::Array<i32> meshMaterial;                // per mesh: its material index
        core::Array<core::Array<i32>> meshMaterialSlots; // per mesh: material index of each slot
        core::Array<core::Guid> collisionGuids;
        core::Array<core::Guid> materialGuids;
        core::Array<core::Guid> materialAlbedo;       // per material: albedo texture, nil for none
        core::Array<ModelNode> nodes;
        core::Guid skeletonGuid;
        i32 skeletonParentNode = -2;
        core::Array<core::Guid> animationGuids;
        core::Float3 boundsMin{0.0f, 0.0f, 0.0f};
        core::Float3 boundsMax{0.0f, 0.0f, 0.0f};
    };

    // A loaded model; built complete by LoadModel and only read afterwards.
    class ModelResource final : public core::Object
    {
        CORE_REFLECTED_OBJECT(ModelResource, "rtti::modelimporter")

        ModelResource();
        ~ModelResource() override;

        // 0 .. material count - 1 without slot lists, else a copy of the mesh's slots (empty
        // outside the list).
        void MaterialSlotsForMesh(u32 mesh, core::Array<i32>& out) const;

        core::Array<ModelNode> nodes;
        core::Array<core::Ref<assets::StaticMesh>> meshes; // one per mesh id, null where it did not load
        core::Array<u8> meshSkinned;
        core::Array<i32> meshMaterial;
        core::Array<core::Array<i32>> meshMaterialSlots;
        core::Array<core::Ref<resource::ResourceHandle>> materials; // one per material id
        core::Ref<resource::ResourceHandle> skeleton;              // null without a skeleton
        i32 skeletonParentNode = -2;
        core::Array<core::Ref<resource::ResourceHandle>> animations; // one per clip id
        core::Float3 boundsMin{0.0f, 0.0f, 0.0f};
        core::Float3 boundsMax{0.0f, 0.0f, 0.0f};
    };

    // The product types of skeletons and animation clips, given by the animation module; until
    // they are set (null), models load no skeleton and their clip handles stay null.
    void SetModelAnimationTypes(const core::TypeInfo* skeleton, const core::TypeInfo* animationClip);

    // The model of the entry's manifest with everything it references loaded, or null when the
    // document is no ModelManifestSource.
    core::Ref<ModelResource> LoadModel(resource::ResourceManager& manager, core::AssetEntry& entry);

    // Models from manifests, on the main thread.
    class ModelFactory final : public resource::ResourceFactory
    {
    public:
        const core::TypeInfo* ProductType() const override;
        const core::TypeInfo* SourceType() const override;
        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override;
    };

    // Registers the two model types and the manifest's create function (once).
    void RegisterModelTypes();
    // The "model" group: the model factory; registers the model types.
    const resource::ResourceFactoryGroup& ModelResourceGroup();
} // namespace materials
