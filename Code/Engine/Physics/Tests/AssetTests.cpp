/*
 * Tests how collision shapes and physical materials get from authored documents to the objects the
 * engine uses. A source object is filled by hand, from a binary or XML stream, or from an asset
 * catalog on disk. MakeCollisionShape, MakePhysicalMaterial or a factory's Load then turns it into
 * a product whose fields are compared. Later tests follow the same path through the resource
 * manager into rigid body and collider components, and check the factory records the module
 * publishes. Types have to be registered before a source is created by type id or read through the
 * catalog.
 */
#include "Physics/PhysicsAssets.h"
#include "Physics/PhysicsComponents.h"
#include "Physics/PhysicsModule.h"
#include "Physics/PhysicsStorages.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace physics;

TEST(PhysicsAssets, SourcesFromTheFactoryRegistryHaveTheirDefaults)
{
    RegisterPhysicsAssetTypes();
    // The registry creates by type id and hands back only the common base, so the result must be
    // cast. The ASSERT on the cast also stops the test before a null source is read.
    core::Ref<core::RefCounted> material =
        core::FactoryRegistry::Get().Create(core::TypeInfoOf<PhysicalMaterialSource>()->id);
    PhysicalMaterialSource* m = core::Cast<PhysicalMaterialSource>(material.Get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->friction, 0.5f);
    EXPECT_EQ(m->restitution, 0.0f);
    EXPECT_EQ(m->density, 1000.0f);
    core::Ref<core::RefCounted> shape =
        core::FactoryRegistry::Get().Create(core::TypeInfoOf<CollisionShapeSource>()->id);
    CollisionShapeSource* s = core::Cast<CollisionShapeSource>(shape.Get());
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->convex);
    EXPECT_TRUE(s->shapeBlob.IsEmpty());
    EXPECT_TRUE(s->outline.IsEmpty());
    EXPECT_STREQ(core::TypeInfoOf<CollisionShape>()->nameSpace, "rtti::physics");
}

TEST(PhysicsAssets, ProductsFromSources)
{
    RegisterPhysicsAssetTypes();
    core::Ref<CollisionShapeSource> source = core::MakeRef<CollisionShapeSource>(core::DefaultAllocator());
    source->convex = true;
    source->shapeBlob.PushBack(1);
    source->shapeBlob.PushBack(2);
    // Pushes 0 to 6. The floats are taken three at a time as points, so (0, 1, 2) and (3, 4, 5)
    // form the outline, which is why the second point is checked for x 3 and z 5.
    for (int i = 0; i < 7; ++i)
        source->outline.PushBack(static_cast<f32>(i));
    core::Ref<CollisionShape> product = MakeCollisionShape(source.Get());
    ASSERT_TRUE(product);
    EXPECT_TRUE(product->convex);
    EXPECT_EQ(product->shapeBlob.Size(), 2u);
    ASSERT_EQ(product->outline.Size(), 2u); // the seventh float is dropped
    EXPECT_EQ(product->outline[1].x, 3.0f);
    EXPECT_EQ(product->outline[1].z, 5.0f);

    // A material document is no collision shape, and the other way round.
    core::Ref<PhysicalMaterialSource> material = core::MakeRef<PhysicalMaterialSource>(core::DefaultAllocator());
    material->friction = 0.9f;
    // Both make functions accept a source of another type and answer it with an empty reference,
    // so a caller must test the result before using it.
    EXPECT_FALSE(MakeCollisionShape(material.Get()));
    EXPECT_FALSE(MakePhysicalMaterial(source.Get()));
    core::Ref<PhysicalMaterial> made = MakePhysicalMaterial(material.Get());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->friction, 0.9f);
    // Density was never set on the source, so the product has to carry the source's default next
    // to the changed friction.
    EXPECT_EQ(made->density, 1000.0f);

    CollisionShapeFactory shapes;
    PhysicalMaterialFactory materials;
    EXPECT_EQ(shapes.ProductType(), core::TypeInfoOf<CollisionShape>());
    EXPECT_EQ(shapes.SourceType(), core::TypeInfoOf<CollisionShapeSource>());
    EXPECT_FALSE(shapes.SupportsAsync());
    EXPECT_EQ(materials.ProductType(), core::TypeInfoOf<PhysicalMaterial>());
}

TEST(PhysicsAssets, BinaryAndTextDocumentsGiveTheSameProduct)
{
    RegisterPhysicsAssetTypes();
    CollisionShapeSource written;
    written.convex = false;
    // The values run from 0 to 4 in steps of 0.5. Such numbers are exact as floats and short as
    // decimals, so the text path can be compared with the binary path without a tolerance.
    for (int i = 0; i < 9; ++i)
        written.outline.PushBack(0.5f * static_cast<f32>(i));
    for (u8 b : {2, 1, 3, 0})
        written.shapeBlob.PushBack(b);

    core::MemoryStream binary;
    {
        // The writer lives only inside this block, so it is gone before the stream is rewound and
        // read.
        core::BinarySerializer writer(&binary, core::SerializeMode::Write);
        written.Serialize(writer);
        EXPECT_TRUE(writer.Ok());
    }
    core::MemoryStream text;
    {
        core::UniquePtr<core::SerializerHandle> writer = xml::XmlSerializerFactory(text, core::SerializeMode::Write);
        written.Serialize(*writer->serializer);
        // The XML writer has a closing step that the binary writer has not; the text is read back
        // only after it.
        writer->Finish(text);
    }
    core::Ref<CollisionShapeSource> fromBinary = core::MakeRef<CollisionShapeSource>(core::DefaultAllocator());
    // Writing leaves the stream position at the end, so without the rewind the reader would start
    // behind the data.
    binary.Seek(0, core::SeekOrigin::Begin);
    core::BinarySerializer binaryReader(&binary, core::SerializeMode::Read);
    fromBinary->Serialize(binaryReader);
    EXPECT_TRUE(binaryReader.Ok());
    core::Ref<CollisionShapeSource> fromText = core::MakeRef<CollisionShapeSource>(core::DefaultAllocator());
    text.Seek(0, core::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerHandle> textReader = xml::XmlSerializerFactory(text, core::SerializeMode::Read);
    fromText->Serialize(*textReader->serializer);
    EXPECT_TRUE(textReader->serializer->Ok());

    core::Ref<CollisionShape> a = MakeCollisionShape(fromBinary.Get());
    core::Ref<CollisionShape> b = MakeCollisionShape(fromText.Get());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->outline.Size(), 3u);
    ASSERT_EQ(b->outline.Size(), 3u);
    for (usize i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a->outline[i].x, b->outline[i].x);
        EXPECT_EQ(a->outline[i].z, b->outline[i].z);
    }
    EXPECT_EQ(a->shapeBlob.Size(), 4u);
    EXPECT_EQ(b->shapeBlob.Size(), 4u);
    // The blob went in as 2, 1, 3, 0, so a 3 at index 2 shows that the order of the bytes survived
    // as well as their number.
    EXPECT_EQ(b->shapeBlob[2], 3);
}


TEST(PhysicsAssets, StoredDocumentsKeepTheirKeysAndEveryField)
{
    RegisterPhysicsAssetTypes();
    // Gives the exact XML text of a source. The bytes are copied into a string because the stream
    // ends with the lambda. Checks here have to be EXPECT: an ASSERT returns nothing, which does
    // not compile in a lambda that returns a value.
    auto write = [](core::ISerializable& source) {
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> writer = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
        source.Serialize(*writer->serializer);
        EXPECT_TRUE(writer->serializer->Ok());
        writer->Finish(stream);
        return std::string(reinterpret_cast<const char*>(stream.Data().Data()), stream.Data().Size());
    };
    // Fills a source from XML text, the reverse of write. The text is put into a fresh stream that
    // is rewound first, and a reader error fails the test but still returns to the caller.
    auto read = [](const std::string& text, core::ISerializable& into) {
        core::MemoryStream input;
        input.Write(text.data(), text.size());
        input.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = xml::XmlSerializerFactory(input, core::SerializeMode::Read);
        into.Serialize(*reader->serializer);
        EXPECT_TRUE(reader->serializer->Ok());
    };

    // Stored documents as the asset files hold them; what is written must read back the same.
    struct ShapeCase
    {
        // The document is both the input and the expected output. The other three fields are what
        // the product made from it must hold.
        const char* document;
        bool convex;
        std::vector<u8> blob;
        std::vector<core::Float3> outline;
    };
    // The second document has an empty blob and seven floats. The source must keep and write back
    // the seventh, while the product has only the points (1, 2, 3) and (4, 5, 6).
    const ShapeCase shapes[] = {
        {"<root>\n\t<bool name=\"convex\">true</bool>\n\t<array name=\"shapeBlob\" count=\"1\">\n\t\t<u8>7</u8>\n"
         "\t</array>\n\t<array name=\"outline\" count=\"3\">\n\t\t<f32>1</f32>\n\t\t<f32>2</f32>\n\t\t<f32>3</f32>\n"
         "\t</array>\n</root>",
         true, {7}, {core::Float3(1, 2, 3)}},
        {"<root>\n\t<bool name=\"convex\">false</bool>\n\t<array name=\"shapeBlob\" count=\"0\"/>\n"
         "\t<array name=\"outline\" count=\"7\">\n\t\t<f32>1</f32>\n\t\t<f32>2</f32>\n\t\t<f32>3</f32>\n"
         "\t\t<f32>4</f32>\n\t\t<f32>5</f32>\n\t\t<f32>6</f32>\n\t\t<f32>7</f32>\n\t</array>\n</root>",
         false, {}, {core::Float3(1, 2, 3), core::Float3(4, 5, 6)}},
    };
    for (const ShapeCase& c : shapes)
    {
        SCOPED_TRACE(c.document);
        core::Ref<CollisionShapeSource> source = core::MakeRef<CollisionShapeSource>(core::DefaultAllocator());
        read(c.document, *source);
        // Comparing the whole text catches a renamed key, a changed field order or a new number
        // format. A plain round trip would miss these if the reader and writer changed together.
        EXPECT_EQ(write(*source), c.document);
        core::Ref<CollisionShape> product = MakeCollisionShape(source.Get());
        ASSERT_TRUE(product);
        EXPECT_EQ(product->convex, c.convex);
        EXPECT_EQ(std::vector<u8>(product->shapeBlob.begin(), product->shapeBlob.end()), c.blob);
        // The size has to match before the loop, which indexes both lists by the expected count.
        ASSERT_EQ(product->outline.Size(), c.outline.size());
        for (usize i = 0; i < c.outline.size(); ++i)
        {
            EXPECT_EQ(product->outline[i].x, c.outline[i].x);
            EXPECT_EQ(product->outline[i].y, c.outline[i].y);
            EXPECT_EQ(product->outline[i].z, c.outline[i].z);
        }
    }

    // None of the three values equals its default (0.5, 0 and 1000), so a field that is not read
    // shows up in the product.
    const std::string materialDocument = "<root>\n\t<f32 name=\"friction\">0.25</f32>\n"
                                         "\t<f32 name=\"restitution\">0.75</f32>\n\t<f32 name=\"density\">300</f32>\n"
                                         "</root>";
    core::Ref<PhysicalMaterialSource> material = core::MakeRef<PhysicalMaterialSource>(core::DefaultAllocator());
    read(materialDocument, *material);
    EXPECT_EQ(write(*material), materialDocument);
    core::Ref<PhysicalMaterial> made = MakePhysicalMaterial(material.Get());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->friction, 0.25f);
    EXPECT_EQ(made->restitution, 0.75f);
    EXPECT_EQ(made->density, 300.0f);
}

TEST(PhysicsAssets, FactoriesLoadDocumentsThroughTheResourceManager)
{
    rtti::engine::physics::EnsureTypesRegistered();
    // Locals are destroyed in reverse order, so the folder outlives the file system, catalog and
    // manager built on top of it.
    coretest::TempFolder folder;
    core::DirectoryFileSystem files(core::StringView(folder.Path().c_str()));
    core::AssetCatalog catalog(core::DefaultAllocator(), &files, core::SerializerFactory(&xml::XmlSerializerFactory),
                               ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
    const core::Guid materialId(0x10, 1);
    const core::Guid shapeId(0x10, 2);
    core::AssetEntry* materialEntry = catalog.Root().CreateAssetWithGuid(
        materialId, core::StringView("Ice"), *core::TypeInfoOf<PhysicalMaterialSource>());
    ASSERT_NE(materialEntry, nullptr);
    PhysicalMaterialSource ice;
    ice.friction = 0.05f;
    ASSERT_EQ(materialEntry->WriteDocument(ice), core::ErrorCode::Ok);
    core::AssetEntry* shapeEntry = catalog.Root().CreateAssetWithGuid(
        shapeId, core::StringView("Rock"), *core::TypeInfoOf<CollisionShapeSource>());
    CollisionShapeSource rock;
    rock.convex = true;
    for (int i = 0; i < 6; ++i)
        rock.outline.PushBack(static_cast<f32>(i));
    ASSERT_EQ(shapeEntry->WriteDocument(rock), core::ErrorCode::Ok);

    resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
    CollisionShapeFactory shapes;
    PhysicalMaterialFactory materials;
    manager.AddFactory(&shapes);
    manager.AddFactory(&materials);

    // A material document read through the shape factory makes nothing.
    EXPECT_FALSE(shapes.Load(manager, *materialEntry));
    // Load returns the common base type whatever the factory makes, so the product is reached
    // through a cast that gives null for the wrong type.
    core::Ref<core::RefCounted> shape = shapes.Load(manager, *shapeEntry);
    CollisionShape* loaded = core::Cast<CollisionShape>(shape.Get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->convex);
    // The rock was stored with six floats, which make two points.
    EXPECT_EQ(loaded->outline.Size(), 2u);

    // A rigid body's references resolve through its storage.
    scene::Scene scene(core::DefaultAllocator(), "s");
    auto* bodies = scene.CreateSystem<RigidBodyStorage>();
    scene::EntityHandle e = scene.CreateEntity("e");
    RigidBodyComponent& body = bodies->Add(e);
    body.material.SetId(materialId);
    body.collisionShape.SetId(shapeId);
    // SetId only names an asset. The product behind the reference becomes available once a load
    // has resolved the id through the manager.
    bodies->LoadResources(&manager);
    ASSERT_NE(body.material.Get(), nullptr);
    EXPECT_EQ(body.material.Get()->friction, 0.05f);
    ASSERT_NE(body.collisionShape.Get(), nullptr);
    // This reference was never given an id, so loading the other two must leave it without a
    // handle.
    EXPECT_TRUE(body.heightfield.Handle() == nullptr);

    // One entity's references resolve alone; a collider's too; a zero Guid lets its handle go.
    scene::EntityHandle g = scene.CreateEntity("g");
    bodies->Add(g).material.SetId(materialId);
    bodies->LoadEntityResources(g, &manager);
    ASSERT_NE(bodies->Get(g)->material.Get(), nullptr);
    auto* colliders = scene.CreateSystem<ColliderStorage>();
    ColliderComponent& first = colliders->Add(e);
    first.collisionShape.SetId(shapeId);
    colliders->Add(g).collisionShape.SetId(shapeId);
    // Loads only the collider of e. The one on g already has an id too, so its null handle shows
    // that the call did not touch other entities.
    colliders->LoadEntityResources(e, &manager);
    EXPECT_NE(colliders->Get(e)->collisionShape.Get(), nullptr);
    EXPECT_TRUE(colliders->Get(g)->collisionShape.Handle() == nullptr);
    colliders->LoadResources(&manager);
    EXPECT_NE(colliders->Get(g)->collisionShape.Get(), nullptr);
    // Changing the id to zero is only the first half; the handle is let go by the LoadResources
    // call that follows.
    colliders->Get(g)->collisionShape.ReplaceIdKeepingReferences(core::Guid());
    colliders->LoadResources(&manager);
    EXPECT_TRUE(colliders->Get(g)->collisionShape.Handle() == nullptr);
    // Both references of a collider resolve, and all three of a rigid body.
    colliders->Get(g)->heightfield.SetId(core::Guid(0x10, 3));
    // The catalog holds no asset under this id and no heightfield factory was added. The checks
    // therefore ask only whether the reference got a handle, not whether a product came with it.
    bodies->Get(g)->heightfield.SetId(core::Guid(0x10, 3));
    bodies->Get(g)->collisionShape.SetId(shapeId);
    colliders->LoadResources(&manager);
    EXPECT_TRUE(colliders->Get(g)->heightfield.Handle() != nullptr);
    bodies->LoadResources(&manager);
    EXPECT_TRUE(bodies->Get(g)->heightfield.Handle() != nullptr);
    EXPECT_NE(bodies->Get(g)->collisionShape.Get(), nullptr);
}

// The module's factory records name each factory's product and source, and the factory each makes
// answers the same two types: the resource manager finds a factory by them.
TEST(PhysicsAssets, TheModuleDescribesBothFactoriesByProductAndSource)
{
    const scene::SceneModule* module = PhysicsModule();
    ASSERT_EQ(module->factoryGroups.Size(), 1u);
    const resource::ResourceFactoryGroup& group = *module->factoryGroups[0];
    EXPECT_EQ(group.name, core::StringView("physics"));
    struct Expected
    {
        const core::TypeInfo* product;
        const core::TypeInfo* source;
    };
    // The order counts: the loop compares entry by entry, so the group must list the shape factory
    // first and the material factory second.
    const Expected expected[] = {{core::TypeInfoOf<CollisionShape>(), core::TypeInfoOf<CollisionShapeSource>()},
                                 {core::TypeInfoOf<PhysicalMaterial>(), core::TypeInfoOf<PhysicalMaterialSource>()}};
    ASSERT_EQ(group.Factories().Size(), 2u);
    resource::FactoryServices services;
    for (usize i = 0; i < 2; ++i)
    {
        const resource::ResourceFactoryDescriptor& d = group.Factories()[i];
        EXPECT_EQ(d.productType(), expected[i].product) << i;
        EXPECT_EQ(d.sourceType(), expected[i].source) << i;
        // The descriptor only describes a factory. Creating one and asking it for the same two
        // types catches a descriptor paired with the wrong factory class.
        core::UniquePtr<resource::ResourceFactory> factory = d.Create(core::DefaultAllocator(), services);
        ASSERT_TRUE(factory) << i;
        EXPECT_EQ(factory->ProductType(), expected[i].product) << i;
        EXPECT_EQ(factory->SourceType(), expected[i].source) << i;
    }
}
