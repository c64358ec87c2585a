/*
 * Follows a model from its manifest document to the loaded resource, in which the manifest's ids
 * have become meshes, materials with albedo textures, a skeleton and animations. The Models
 * fixture writes small assets into a folder catalog and returns their guids; a test puts these
 * into a manifest, adds it as a document and loads it through the resource manager. Other tests
 * check the key order and versions of the document, and the lookup of material slots on both
 * manifest and resource. The animation types are global state, so a test that sets them must reset
 * them.
 */
#include "Assets/MeshFactory.h"
#include "Assets/MeshSource.h"
#include "Assets/MeshVertex.h"
#include "Assets/StaticMesh.h"
#include "Assets/Texture.h"
#include "Core/FileSystem/FileSystem.h"
#include "Materials/Material.h"
#include "Materials/MaterialFactory.h"
#include "Materials/MaterialSource.h"
#include "Materials/Model.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"

#include "AssetsTestSupport.h"
#include "ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using materials::ModelManifestSource;
using materials::ModelResource;

namespace
{
    // A catalog with meshes, a texture, materials and the factories that load them.
    struct Models
    {
        Models() : manager(core::DefaultAllocator(), &folder.Catalog(), nullptr)
        {
            assets::RegisterGeometryTypes();
            assets::RegisterTextureTypes();
            materials::RegisterMaterialTypes();
            materials::RegisterModelTypes();
            manager.AddFactory(staticMeshes.Get());
            manager.AddFactory(skinnedMeshes.Get());
            manager.AddFactory(textures.Get());
            manager.AddFactory(&materialFactory);
            manager.AddFactory(&modelFactory);
        }

        // Fills what static and skinned sources have in common, so Source only needs vertexBlob,
        // indexData, subStart and subCount. The mesh is one triangle: 3 vertices, indices 0, 1, 2,
        // and one submesh that starts at 0 and counts 3.
        template <class Source>
        core::Guid AddMesh(const std::string& name, Source& source)
        {
            assets::MeshVertex vertices[3];
            vertices[1].position = {1, 0, 0};
            vertices[2].position = {0, 1, 0};
            // The blob holds raw vertex bytes and has to be sized before the copy. Copying this
            // way requires MeshVertex to stay trivially copyable.
            source.vertexBlob.Resize(sizeof(vertices));
            std::memcpy(source.vertexBlob.Data(), vertices, sizeof(vertices));
            for (u32 i = 0; i < 3; ++i)
                source.indexData.PushBack(i);
            source.subStart.PushBack(0);
            source.subCount.PushBack(3);
            return folder.Add(name, source)->Guid();
        }

        core::Guid StaticMesh(const std::string& name)
        {
            core::Ref<assets::StaticMeshSource> source = core::MakeRef<assets::StaticMeshSource>(core::DefaultAllocator());
            return AddMesh(name, *source);
        }

        core::Guid SkinnedMesh(const std::string& name)
        {
            core::Ref<assets::SkinnedMeshSource> source = core::MakeRef<assets::SkinnedMeshSource>(core::DefaultAllocator());
            // One weight record for each of the 3 vertices that AddMesh writes; a change to one
            // count needs the same change in the other.
            assets::SkinWeights weights[3];
            source->skinningBlob.Resize(sizeof(weights));
            std::memcpy(source->skinningBlob.Data(), weights, sizeof(weights));
            source->skeletonIndex = 0;
            return AddMesh(name, *source);
        }

        core::Guid Texture(const std::string& name)
        {
            core::Ref<assets::TextureResource> texture = core::MakeRef<assets::TextureResource>(core::DefaultAllocator());
            texture->width = 1;
            texture->height = 1;
            // The texel bytes live in a sidecar of the entry, not in the document, so the entry
            // must be added before they can be written. One texel of 4 bytes fits the 1 x 1 size.
            core::AssetEntry* entry = folder.Add(name, *texture);
            const u8 texel[4] = {9, 9, 9, 255};
            EXPECT_EQ(entry->WriteSidecar("data", core::Span<const u8>(texel, 4), true), core::ErrorCode::Ok);
            return entry->Guid();
        }

        core::Guid Material(const std::string& name)
        {
            core::Ref<materials::MaterialSource> source = core::MakeRef<materials::MaterialSource>(core::DefaultAllocator());
            source->name = core::StringView(name.c_str());
            source->shaderName = core::StringView("unlit");
            // The only property, which makes it texture 0 of the loaded material. The model test
            // reads the albedo back from there.
            source->propertyNames.PushBack(core::WideString("AlbedoMap"));
            source->propertyTypes.PushBack(9);
            return folder.Add(name, *source)->Guid();
        }

        // Folds a missing handle into a null reference, so a test has one thing to check. The
        // returned reference keeps the model alive after the local handle is gone.
        core::Ref<ModelResource> Load(const core::Guid& id)
        {
            core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<ModelResource>(), id);
            return core::Ref<ModelResource>(handle ? core::Cast<ModelResource>(handle->Instance()) : nullptr);
        }

        // Rewrites the stored data version of an entry's document.
        void SetStoredVersion(core::AssetEntry& entry, u32 from, u32 to)
        {
            // Edits the file as text, so the entry must be stored as XML. Going from 3 to 2
            // replaces the first version value 3 and leaves the rest of the document as it was
            // written.
            core::FileSystem* files = folder.Catalog().GetFileSystem();
            core::UniquePtr<core::Stream> file = files->Open(entry.Path(), core::FileMode::Read);
            ASSERT_TRUE(file);
            std::string text(static_cast<usize>(file->Size()), '\0');
            file->Read(text.data(), text.size());
            // Closes the read stream before the same path is written, since an open file can block
            // the write on some platforms.
            file.Reset();
            std::string stored = "name=\"version\">" + std::to_string(from) + "<";
            usize at = text.find(stored);
            // A fatal assertion leaves only this helper; the calling test goes on, with the file
            // unchanged.
            ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
            text.replace(at, stored.size(), "name=\"version\">" + std::to_string(to) + "<");
            ASSERT_EQ(files->Writer()->WriteFile(entry.Path(), core::Span<const u8>(reinterpret_cast<const u8*>(text.data()),
                                                                                     text.size())),
                      core::ErrorCode::Ok);
        }

        // Order matters here: textures is built from null's device, and manager comes last. It is
        // therefore constructed after the folder and factories it points to, and destroyed before
        // them.
        shaderstest::NullDevice null;
        assetstest::AssetFolderFixture folder;
        core::UniquePtr<resource::ResourceFactory> staticMeshes = assets::CreateStaticMeshFactory(core::DefaultAllocator());
        core::UniquePtr<resource::ResourceFactory> skinnedMeshes = assets::CreateSkinnedMeshFactory(core::DefaultAllocator());
        core::UniquePtr<resource::ResourceFactory> textures = assets::CreateTextureFactory(core::DefaultAllocator(), null.device);
        materials::MaterialFactory materialFactory{core::DefaultAllocator(), nullptr};
        materials::ModelFactory modelFactory;
        resource::ResourceManager manager;
    };

    core::Ref<ModelManifestSource> NewManifest()
    {
        // Registers the types itself, so tests without a Models fixture can use manifests too.
        // Where both are used, registration simply runs again.
        materials::RegisterModelTypes();
        return core::MakeRef<ModelManifestSource>(core::DefaultAllocator());
    }
} // namespace

// The lists that run parallel to meshes and materials are shorter than these: 3 meshes have 1
// skinned byte and 2 material indices, and 3 materials have 1 albedo. Entries missing at the end
// must not make the load fail.
TEST(Model, LoadsMeshesMaterialsAndAlbedo)
{
    Models models;
    core::Ref<ModelManifestSource> manifest = NewManifest();
    manifest->meshGuids.PushBack(models.SkinnedMesh("body"));
    manifest->meshGuids.PushBack(models.StaticMesh("hat"));
    // No asset has this guid. Its mesh must stay null at index 2 while the model still loads, so
    // the other meshes keep their indices.
    manifest->meshGuids.PushBack(core::Guid(0xAB, 0xCD));
    manifest->meshSkinned.PushBack(1);
    manifest->meshMaterial.PushBack(0);
    manifest->meshMaterial.PushBack(1);
    manifest->materialGuids.PushBack(models.Material("skin"));
    manifest->materialGuids.PushBack(models.Material("cloth"));
    manifest->materialGuids.PushBack(models.Material("metal"));
    // Albedo ids pair with materials by index: entry 0 becomes texture 0 of skin, while cloth at
    // index 1 has no entry and keeps a null texture.
    manifest->materialAlbedo.PushBack(models.Texture("albedo"));
    materials::ModelNode& root = manifest->nodes.EmplaceBack();
    root.name = core::StringView("Root");
    materials::ModelNode& child = manifest->nodes.EmplaceBack();
    child.name = core::StringView("Hat");
    child.parent = 0;
    child.mesh = 1;
    child.t = {0, 2, 0};
    child.r = {0, 0.7071f, 0, 0.7071f};
    manifest->skeletonGuid = core::Guid(1, 1);
    manifest->skeletonParentNode = 0;
    manifest->boundsMin = {-1, -2, -3};
    manifest->boundsMax = {1, 2, 3};
    core::Ref<ModelResource> model = models.Load(models.folder.Add("character", *manifest)->Guid());
    ASSERT_TRUE(model);

    ASSERT_EQ(model->meshes.Size(), 3u);
    ASSERT_TRUE(model->meshes[0]);
    EXPECT_TRUE(model->meshes[0]->IsSkinned());
    ASSERT_TRUE(model->meshes[1]);
    EXPECT_FALSE(model->meshes[1]->IsSkinned());
    EXPECT_EQ(model->meshes[1]->VertexCount(), 3u);
    EXPECT_FALSE(model->meshes[2]);

    ASSERT_EQ(model->materials.Size(), 3u);
    auto* skin = core::Cast<materials::Material>(model->materials[0]->Instance());
    auto* cloth = core::Cast<materials::Material>(model->materials[1]->Instance());
    ASSERT_NE(skin, nullptr);
    ASSERT_NE(cloth, nullptr);
    EXPECT_NE(skin->Texture(0), nullptr);
    EXPECT_EQ(cloth->Texture(0), nullptr);

    ASSERT_EQ(model->nodes.Size(), 2u);
    EXPECT_EQ(model->nodes[1].name, core::StringView("Hat"));
    EXPECT_EQ(model->nodes[1].parent, 0);
    EXPECT_EQ(model->nodes[1].t.y, 2.0f);
    EXPECT_EQ(model->nodes[1].r.w, 0.7071f);
    // The root was given only a name, so these are the defaults of a node: scale 1 and mesh index
    // -1, which selects no mesh because 0 is a valid index.
    EXPECT_EQ(model->nodes[0].s.x, 1.0f);
    EXPECT_EQ(model->nodes[0].mesh, -1);
    EXPECT_EQ(model->skeletonParentNode, 0);
    EXPECT_EQ(model->boundsMax.z, 3.0f);
    // Passed on as stored: two entries for three meshes, not padded to the mesh count. Code that
    // indexes it by mesh has to check the size.
    EXPECT_EQ(model->meshMaterial.Size(), 2u);
    // No animation types given: no skeleton handle.
    EXPECT_FALSE(model->skeleton);
    EXPECT_TRUE(model->animations.IsEmpty());

    // A skinned byte of 0 asks for the static mesh.
    core::Ref<ModelManifestSource> flagged = NewManifest();
    flagged->meshGuids.PushBack(manifest->meshGuids[1]);
    // In the first manifest the hat had no byte at all, here it has an explicit 0. Both must end
    // in a static mesh.
    flagged->meshSkinned.PushBack(0);
    core::Ref<ModelResource> unskinned = models.Load(models.folder.Add("hat only", *flagged)->Guid());
    ASSERT_TRUE(unskinned);
    ASSERT_EQ(unskinned->meshes.Size(), 1u);
    ASSERT_TRUE(unskinned->meshes[0]);
    EXPECT_FALSE(unskinned->meshes[0]->IsSkinned());
}

TEST(Model, SkeletonAndAnimationsLoadByTheGivenTypes)
{
    Models models;
    // Stand-ins for the animation module's product types: materials.
    materials::SetModelAnimationTypes(core::TypeInfoOf<materials::Material>(), core::TypeInfoOf<materials::Material>());
    core::Ref<ModelManifestSource> manifest = NewManifest();
    manifest->skeletonGuid = models.Material("skeleton");
    manifest->animationGuids.PushBack(models.Material("walk"));
    // No asset has this guid. Unlike a missing mesh, a missing animation keeps a handle in its
    // place, and only the handle's instance is null.
    manifest->animationGuids.PushBack(core::Guid(5, 5));
    core::Ref<ModelResource> model = models.Load(models.folder.Add("rig", *manifest)->Guid());
    // Reset before the first assertion that could end the test early, as the types would otherwise
    // stay set for later tests. The second load below also depends on it.
    materials::SetModelAnimationTypes(nullptr, nullptr);
    ASSERT_TRUE(model);
    ASSERT_TRUE(model->skeleton);
    EXPECT_NE(model->skeleton->Instance(), nullptr);
    ASSERT_EQ(model->animations.Size(), 2u);
    EXPECT_NE(model->animations[0]->Instance(), nullptr);
    EXPECT_EQ(model->animations[1]->Instance(), nullptr);

    // Before the animation module names its types the handles stay null, still one per clip id,
    // so animations[i] keeps belonging to clip i.
    core::Ref<ModelResource> early = models.Load(models.folder.Add("early", *manifest)->Guid());
    ASSERT_TRUE(early);
    EXPECT_FALSE(early->skeleton);
    ASSERT_EQ(early->animations.Size(), 2u);
    EXPECT_FALSE(early->animations[0]);
    EXPECT_FALSE(early->animations[1]);
}

TEST(Model, DocumentKeysComeInTheirStoredOrder)
{
    core::Ref<ModelManifestSource> manifest = NewManifest();
    // One slot list and one node are needed for the inner keys, such as slots, parent and t, to be
    // written at all; an empty array has no elements that could show them.
    manifest->meshMaterialSlots.EmplaceBack().PushBack(0);
    manifest->nodes.EmplaceBack();
    // The helper returns the first key that is out of order, so an empty string means that the
    // whole order matched.
    EXPECT_EQ(assetstest::FirstKeyOutOfOrder(
                  *manifest, {"meshGuids", "meshSkinned", "meshMaterial", "meshMaterialSlots", "slots", "collisionGuids",
                              "materialGuids", "materialAlbedo", "nodes", "name", "parent", "t", "r", "x", "y", "z", "w",
                              "s", "mesh", "skeletonGuid", "skeletonParentNode", "animationGuids", "boundsMin",
                              "boundsMax"}),
              "");
}

// Covers three cases: the current version 3 survives a round trip as XML and as binary, version 2
// loads without its skeleton parent, and version 1 is refused.
TEST(Model, DocumentVersions)
{
    for (bool text : {true, false})
    {
        SCOPED_TRACE(text ? "xml" : "binary");
        core::Ref<ModelManifestSource> in = NewManifest();
        in->meshGuids.PushBack(core::Guid(1, 2));
        in->meshMaterialSlots.EmplaceBack().PushBack(3);
        in->skeletonParentNode = 4;
        in->nodes.EmplaceBack().name = core::StringView("n");
        in->boundsMin = {1, 2, 3};
        core::Ref<ModelManifestSource> out = NewManifest();
        ASSERT_EQ(assetstest::RoundTrip(*in, *out, text ? assetstest::XmlFactory() : assetstest::BinaryFactory()),
                  core::ErrorCode::Ok);
        EXPECT_EQ(out->skeletonParentNode, 4);
        ASSERT_EQ(out->meshMaterialSlots.Size(), 1u);
        EXPECT_EQ(out->meshMaterialSlots[0][0], 3);
        EXPECT_EQ(out->nodes[0].name, core::StringView("n"));
        // The node's rotation was not set, so this is the default identity rotation, which has to
        // survive the trip as well.
        EXPECT_EQ(out->nodes[0].r.w, 1.0f);
        EXPECT_EQ(out->boundsMin.z, 3.0f);
    }

    Models models;
    core::Ref<ModelManifestSource> manifest = NewManifest();
    manifest->skeletonParentNode = 7;
    manifest->meshMaterialSlots.EmplaceBack().PushBack(1);
    core::AssetEntry* v2 = models.folder.Add("v2", *manifest);
    // Only the version number changes, so the body still carries the skeleton parent 7 and the
    // slot list.
    models.SetStoredVersion(*v2, 3, 2);
    core::Ref<core::ISerializable> document = v2->LoadDocument();
    const auto* read = core::Cast<ModelManifestSource>(document.Get());
    ASSERT_NE(read, nullptr);
    // Under version 2 the stored 7 is ignored and the field reads -2, while the slot list is still
    // taken over. The loaded model below must show the same -2.
    EXPECT_EQ(read->skeletonParentNode, -2);
    EXPECT_EQ(read->meshMaterialSlots.Size(), 1u);
    core::Ref<ModelResource> model = models.Load(v2->Guid());
    ASSERT_TRUE(model);
    EXPECT_EQ(model->skeletonParentNode, -2);

    core::AssetEntry* v1 = models.folder.Add("v1", *manifest);
    models.SetStoredVersion(*v1, 3, 1);
    // The document is refused as a whole, so there is no partly filled manifest, and the model
    // load ends in null too.
    EXPECT_FALSE(v1->LoadDocument());
    EXPECT_FALSE(models.Load(v1->Guid()));

    // The reader refuses version 1 with NotSupported.
    core::MemoryStream stream;
    {
        // The inner scope ends the writer before the stream is rewound and read.
        core::UniquePtr<core::SerializerHandle> writer = assetstest::XmlFactory()(stream, core::SerializeMode::Write);
        // Builds the version table by hand: an array with one element that holds the manifest's
        // type id and version 1. Keys and their order have to match what DataVersions reads below.
        core::DataVersionEntry old{core::TypeInfoOf<ModelManifestSource>()->id, 1};
        writer->serializer->Key("dataVersions");
        u32 count = 1;
        writer->serializer->BeginArray(count);
        writer->serializer->Key("type");
        writer->serializer->Scalar(old.typeId);
        writer->serializer->Key("version");
        writer->serializer->Scalar(old.version);
        writer->serializer->EndArray();
        writer->Finish(stream);
    }
    stream.Seek(0, core::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerHandle> reader = assetstest::XmlFactory()(stream, core::SerializeMode::Read);
    // The refusal shows up in the serializer's error state, which is what the test checks.
    reader->serializer->DataVersions(*core::TypeInfoOf<ModelManifestSource>());
    EXPECT_EQ(reader->serializer->Error(), core::ErrorCode::NotSupported);
}

TEST(Model, MaterialSlotLookups)
{
    core::Ref<ModelManifestSource> manifest = NewManifest();
    const core::Guid a(1, 1), b(2, 2);
    manifest->materialGuids.PushBack(a);
    manifest->materialGuids.PushBack(b);
    core::Array<core::Guid> ids;
    // Without slot lists: every material for any mesh.
    EXPECT_EQ(manifest->MaterialGuidsForMesh(9, ids), 2u);
    EXPECT_EQ(ids[1], b);
    core::Array<i32>& slots = manifest->meshMaterialSlots.EmplaceBack();
    // Against the two materials a and b, the slots 1, -1, 2, 0 give b, nil, nil, a. Both -1 and 2
    // lie outside 0 to 1; they yield nil ids instead of being dropped, so result i still belongs
    // to slot i.
    for (i32 slot : {1, -1, 2, 0})
        slots.PushBack(slot);
    ASSERT_EQ(manifest->MaterialGuidsForMesh(0, ids), 4u);
    EXPECT_EQ(ids[0], b);
    EXPECT_TRUE(ids[1].IsNil());
    EXPECT_TRUE(ids[2].IsNil());
    EXPECT_EQ(ids[3], a);
    // Once there are slot lists, a mesh past their end gets no materials instead of all of them.
    // Only mesh 0 has a list here.
    EXPECT_EQ(manifest->MaterialGuidsForMesh(1, ids), 0u);

    core::Ref<ModelResource> model = core::MakeRef<ModelResource>(core::DefaultAllocator());
    // The resource's lookup returns indices instead of guids. Without slot lists any mesh, such as
    // 42, gets 0, 1, 2 for three materials, even though the handles are still null.
    model->materials.Resize(3);
    core::Array<i32> out;
    model->MaterialSlotsForMesh(42, out);
    ASSERT_EQ(out.Size(), 3u);
    EXPECT_EQ(out[2], 2);
    model->meshMaterialSlots = manifest->meshMaterialSlots;
    model->MaterialSlotsForMesh(0, out);
    ASSERT_EQ(out.Size(), 4u);
    // The resource passes the slot on as stored, where the manifest's lookup turns it into a nil
    // id. A caller must check the range before indexing materials.
    EXPECT_EQ(out[1], -1);
    // out still holds the four slots of the previous call, so an empty result proves that the
    // method clears it first.
    model->MaterialSlotsForMesh(1, out);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(Model, GroupAndForeignDocuments)
{
    materials::ModelResourceGroup().RunRegisterTypes();
    // The types are registered under the scope rtti::modelimporter, not under the C++ namespace
    // materials, so a lookup by name has to use that scope.
    EXPECT_NE(core::TypeRegistry::Get().Find("rtti::modelimporter", "ModelManifestSource"), nullptr);
    EXPECT_NE(core::TypeRegistry::Get().Find("rtti::modelimporter", "ModelResource"), nullptr);
    ASSERT_EQ(materials::ModelResourceGroup().Factories().Size(), 1u);

    Models models;
    // A manifest id whose document is a material: no model.
    core::Guid material = models.Material("m");
    core::AssetEntry* entry = models.folder.Catalog().FindByGuid(material);
    ASSERT_NE(entry, nullptr);
    // Hands the entry straight to LoadModel, without the manager and its choice of factory, so the
    // null result comes from LoadModel's own handling of a document of another type.
    EXPECT_FALSE(materials::LoadModel(models.manager, *entry));
}
