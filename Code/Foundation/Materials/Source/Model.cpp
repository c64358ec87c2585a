/*
 * Stores a model as a manifest of asset ids and turns that manifest into a ModelResource.
 * ModelFactory::Load calls LoadModel, which reads the document and asks the ResourceManager for
 * each mesh, skeleton, clip and material it names. The per-mesh and per-material arrays are linked
 * by index, so an asset that fails to load still takes its place as a null entry.
 * SetModelAnimationTypes has to run before a model is loaded, or its skeleton and clips are left
 * out.
 */
#include "Materials/Model.h"

#include "Assets/StaticMesh.h"
#include "Assets/Texture.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Materials/Material.h"
#include "Plugins/StoredArrays.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"
#include "Serialization/VectorFields.h"

#include <atomic>

namespace materials
{
    namespace
    {
        // Null until SetModelAnimationTypes stores them. They are atomic so that a load on another
        // thread reads a whole pointer.
        std::atomic<const core::TypeInfo*> g_skeletonType{nullptr};
        std::atomic<const core::TypeInfo*> g_animationClipType{nullptr};

        // Node keys are optional when read: a missing one keeps the node default.
        bool Present(core::Serializer& s, const char* key)
        {
            // Writing emits every key, so just reading has to ask whether one exists.
            return s.Mode() == core::SerializeMode::Write || s.HasKey(key);
        }

        void VisitNode(core::Serializer& s, ModelNode& node)
        {
            if (Present(s, "name"))
                s.Field("name", node.name);
            if (Present(s, "parent"))
                s.Field("parent", node.parent);
            if (Present(s, "t"))
                core::VectorField(s, "t", node.t);
            // The check covers the rotation as a whole: once "r" exists, all four components are
            // visited.
            if (Present(s, "r"))
            {
                s.Key("r");
                s.BeginObject();
                s.Field("x", node.r.x);
                s.Field("y", node.r.y);
                s.Field("z", node.r.z);
                s.Field("w", node.r.w);
                s.EndObject();
            }
            if (Present(s, "s"))
                core::VectorField(s, "s", node.s);
            if (Present(s, "mesh"))
                s.Field("mesh", node.mesh);
        }

        template <class T>
        void ScalarArray(core::Serializer& s, const char* key, core::Array<T>& values)
        {
            plugins::VisitArray(s, key, values, [](core::Serializer& inner, T& value) { inner.Scalar(value); });
        }

        core::Ref<core::RefCounted> MakeManifest()
        {
            // The temporary from MakeRef lives until the end of this expression, so the object
            // still exists when the base-class Ref is built from its pointer.
            return core::Ref<core::RefCounted>(core::MakeRef<ModelManifestSource>(core::DefaultAllocator()).Get());
        }

        // The factory table stores the addresses of these functions, so the type information is
        // looked up when the table is used and not while static objects are being initialised.
        const core::TypeInfo* ModelType() { return core::TypeInfoOf<ModelResource>(); }
        const core::TypeInfo* ManifestType() { return core::TypeInfoOf<ModelManifestSource>(); }

        core::UniquePtr<resource::ResourceFactory> MakeModelFactory(core::Allocator* allocator, const resource::FactoryServices&)
        {
            return core::UniquePtr<resource::ResourceFactory>(core::MakeUnique<ModelFactory>(allocator));
        }

        const resource::ResourceFactoryDescriptor kModelFactories[] = {
            {&ModelType, &ManifestType, nullptr, &MakeModelFactory, nullptr, 0},
        };
    } // namespace

    void ModelManifestSource::DescribeType(core::TypeBuilder<ModelManifestSource>& type)
    {
        type.Base<core::ISerializable>().DataVersion(3, 2, true);
    }

    void ModelResource::DescribeType(core::TypeBuilder<ModelResource>& type) { type.Base<core::Object>(); }

    ModelResource::ModelResource() = default;
    ModelResource::~ModelResource() = default;

    // One routine serves both directions, so a field added here is read and written by the same
    // line. A field that older documents lack needs a version test like the two below.
    void ModelManifestSource::Serialize(core::Serializer& s)
    {
        // Without a recorded version (a document read outside an asset envelope) the current one applies.
        u32 version = s.DataVersionOf(core::TypeInfoOf<ModelManifestSource>()->id);
        if (version == 0)
            version = core::TypeInfoOf<ModelManifestSource>()->dataVersion;
        bool writing = s.Mode() == core::SerializeMode::Write;

        plugins::VisitGuidArray(s, "meshGuids", meshGuids);
        s.Field("meshSkinned", meshSkinned);
        ScalarArray(s, "meshMaterial", meshMaterial);
        // A version 1 document skips this and leaves the array empty, which the lookup functions
        // below take to mean that every mesh uses all materials in order.
        if (writing || version > 1)
            plugins::VisitObjectArray(s, "meshMaterialSlots", meshMaterialSlots,
                                      [](core::Serializer& inner, core::Array<i32>& slots) { ScalarArray(inner, "slots", slots); });
        plugins::VisitGuidArray(s, "collisionGuids", collisionGuids);
        plugins::VisitGuidArray(s, "materialGuids", materialGuids);
        plugins::VisitGuidArray(s, "materialAlbedo", materialAlbedo);
        plugins::VisitObjectArray(s, "nodes", nodes, VisitNode);
        s.Field("skeletonGuid", skeletonGuid);
        // Reading a version 2 document that stores 7 here consumes the 7 but leaves the member at
        // its default; from version 3 on the stored value counts.
        if (writing || version > 2)
            s.Field("skeletonParentNode", skeletonParentNode);
        else if (s.HasKey("skeletonParentNode"))
        {
            // Stored by older writers but not trusted: read past it, keep the default.
            i32 ignored = 0;
            s.Field("skeletonParentNode", ignored);
        }
        plugins::VisitGuidArray(s, "animationGuids", animationGuids);
        core::VectorField(s, "boundsMin", boundsMin);
        core::VectorField(s, "boundsMax", boundsMax);
    }

    // Output positions follow the mesh's slots, so a bad slot becomes a nil id instead of being
    // dropped. With materials A and B, the slots 1, -1, 5 give B, nil, nil and a return value of
    // 3. If a slot table exists but has no row for the mesh, the result is empty.
    u32 ModelManifestSource::MaterialGuidsForMesh(u32 mesh, core::Array<core::Guid>& out) const
    {
        out.Clear();
        if (meshMaterialSlots.IsEmpty())
        {
            for (const core::Guid& id : materialGuids)
                out.PushBack(id);
        }
        else if (mesh < meshMaterialSlots.Size())
        {
            for (i32 slot : meshMaterialSlots[mesh])
                out.PushBack(slot >= 0 && static_cast<usize>(slot) < materialGuids.Size() ? materialGuids[static_cast<usize>(slot)]
                                                                                          : core::Guid());
        }
        return static_cast<u32>(out.Size());
    }

    // Follows the same three cases as MaterialGuidsForMesh but returns indices. Stored slots are
    // copied unchecked, so a caller must test them against the size of materials before indexing.
    // Without a slot table, three materials give 0, 1, 2.
    void ModelResource::MaterialSlotsForMesh(u32 mesh, core::Array<i32>& out) const
    {
        out.Clear();
        if (meshMaterialSlots.IsEmpty())
        {
            for (usize i = 0; i < materials.Size(); ++i)
                out.PushBack(static_cast<i32>(i));
        }
        else if (mesh < meshMaterialSlots.Size())
        {
            out = meshMaterialSlots[mesh];
        }
    }

    // The pointers are kept as given, so both types must stay alive while models can be loaded.
    // Models loaded earlier are not updated.
    void SetModelAnimationTypes(const core::TypeInfo* skeleton, const core::TypeInfo* animationClip)
    {
        g_skeletonType.store(skeleton);
        g_animationClipType.store(animationClip);
    }

    core::Ref<ModelResource> LoadModel(resource::ResourceManager& manager, core::AssetEntry& entry)
    {
        // Keeps the document alive for the whole function, since manifest is a plain pointer into
        // it.
        core::Ref<core::ISerializable> document = entry.LoadDocument();
        const auto* manifest = core::Cast<ModelManifestSource>(document.Get());
        // A document of another type ends the load with an empty Ref. A single asset that fails to
        // load does not; it leaves a null in its array.
        if (manifest == nullptr)
            return core::Ref<ModelResource>();
        core::Ref<ModelResource> model = core::MakeRef<ModelResource>(core::DefaultAllocator());
        if (!model)
            return model;
        model->nodes = manifest->nodes;
        model->meshSkinned = manifest->meshSkinned;
        model->meshMaterial = manifest->meshMaterial;
        model->meshMaterialSlots = manifest->meshMaterialSlots;
        model->skeletonParentNode = manifest->skeletonParentNode;

        for (usize i = 0; i < manifest->meshGuids.Size(); ++i)
        {
            // The flag array may be shorter than the mesh list, and meshes past its end count as
            // static: flags holding a single 1 make mesh 0 skinned and meshes 1 and 2 static.
            bool skinned = i < manifest->meshSkinned.Size() && manifest->meshSkinned[i] != 0;
            const core::TypeInfo& type = skinned ? *core::TypeInfoOf<assets::SkinnedMesh>() : *core::TypeInfoOf<assets::StaticMesh>();
            core::Ref<resource::ResourceHandle> handle = manager.Load(type, manifest->meshGuids[i]);
            core::RefCounted* instance = handle ? handle->Instance() : nullptr;
            assets::StaticMesh* mesh = skinned ? core::Cast<assets::SkinnedMesh>(instance) : core::Cast<assets::StaticMesh>(instance);
            // Pushed even when null, because meshMaterial and meshSkinned refer to meshes by
            // position. The model keeps the mesh itself and lets the handle go.
            model->meshes.PushBack(core::Ref<assets::StaticMesh>(mesh));
        }

        const core::TypeInfo* skeletonType = g_skeletonType.load();
        // With a nil id or no registered type, the skeleton handle keeps its default and the rest
        // of the model still loads.
        if (!manifest->skeletonGuid.IsNil() && skeletonType != nullptr)
            model->skeleton = manager.Load(*skeletonType, manifest->skeletonGuid);
        // One handle per clip id (null until the animation module names its type), so that
        // animations[i] always belongs to clip i.
        const core::TypeInfo* clipType = g_animationClipType.load();
        for (const core::Guid& id : manifest->animationGuids)
            model->animations.PushBack(clipType != nullptr ? manager.Load(*clipType, id) : core::Ref<resource::ResourceHandle>());

        for (usize i = 0; i < manifest->materialGuids.Size(); ++i)
        {
            core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<Material>(), manifest->materialGuids[i]);
            Material* material = handle ? core::Cast<Material>(handle->Instance()) : nullptr;
            // The albedo list is optional and may be short or hold nil ids; in those cases the
            // material keeps the texture it was loaded with. Otherwise the map is set on the
            // loaded instance itself, so every holder of that instance sees the change.
            if (material != nullptr && i < manifest->materialAlbedo.Size() && !manifest->materialAlbedo[i].IsNil())
            {
                core::Ref<resource::ResourceHandle> texture =
                    manager.Load(*core::TypeInfoOf<assets::Texture>(), manifest->materialAlbedo[i]);
                const auto* albedo = texture ? core::Cast<assets::Texture>(texture->Instance()) : nullptr;
                if (albedo != nullptr && albedo->View() != nullptr)
                    material->SetTexture("AlbedoMap", albedo->View());
            }
            // Pushed even when null so that slot numbers keep matching. The move comes last
            // because material points at an object reached through this handle.
            model->materials.PushBack(std::move(handle));
        }
        model->boundsMin = manifest->boundsMin;
        model->boundsMax = manifest->boundsMax;
        return model;
    }

    const core::TypeInfo* ModelFactory::ProductType() const { return core::TypeInfoOf<ModelResource>(); }
    const core::TypeInfo* ModelFactory::SourceType() const { return core::TypeInfoOf<ModelManifestSource>(); }

    core::Ref<core::RefCounted> ModelFactory::Load(resource::ResourceManager& manager, core::AssetEntry& entry)
    {
        return core::Ref<core::RefCounted>(LoadModel(manager, entry).Get());
    }

    void RegisterModelTypes()
    {
        // A function-local static is initialised once, even with concurrent callers, so repeated
        // calls do not register the types again.
        static const bool registered = [] {
            core::RegisterType<ModelManifestSource>(core::kRuntimeOwnerId);
            core::RegisterType<ModelResource>(core::kRuntimeOwnerId);
            // Lets a manifest be created from its type information alone.
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<ModelManifestSource>(), &MakeManifest);
            return true;
        }();
        static_cast<void>(registered);
    }

    const resource::ResourceFactoryGroup& ModelResourceGroup()
    {
        // The group holds a span over kModelFactories, which has static storage, so the returned
        // reference and its contents remain valid.
        static const resource::ResourceFactoryGroup group{"model", &RegisterModelTypes,
                                                          core::Span<const resource::ResourceFactoryDescriptor>(kModelFactories)};
        return group;
    }
} // namespace materials
