// The terrain vegetation component's record, reflection and stored forms (versions 1 to 4), and
// its scene storage and module.

#include "TerrainTestSupport.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Core/Reflection/Variant.h"
#include "Resource/ResourceRefType.h"
#include "Scene/Scene.h"
#include "Serialization/BinarySerializer.h"
#include "Serialization/VectorFields.h"
#include "Terrain/VegetationStorage.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using terrain::ProceduralVegetationLayer;
using terrain::PropVegetationLayer;
using terrain::TerrainVegetationComponent;
using terrain::TerrainVegetationStorage;

namespace
{
    // The ids differ from each other, so a reference read into the wrong field fails its
    // comparison.
    const core::Guid kMeshId{0x7777000000000001ull, 0x8000000000000001ull};
    const core::Guid kMaterialId{0x7777000000000002ull, 0x8000000000000002ull};
    const core::Guid kMaskId{0x7777000000000003ull, 0x8000000000000003ull};

    // A scene set up by the vegetation module with one entity that has no component yet. Tests
    // that need a record add one or let a read create it. The storage pointer is borrowed from the
    // scene and must not be used after the fixture is gone.
    struct SceneFixture
    {
        SceneFixture() : scene(core::DefaultAllocator(), "vegetation")
        {
            // The module's setup runs before the storage is looked up, because the lookup finds
            // only what the scene already has.
            terrain::VegetationSceneModule().setupScene(&scene);
            storage = scene.GetSystem<TerrainVegetationStorage>();
            entity = scene.CreateEntity(core::Guid(9, 9), "Ground");
        }
        scene::Scene scene;
        TerrainVegetationStorage* storage = nullptr;
        scene::EntityHandle entity;
    };

    using Writer = std::function<void(core::Serializer&)>;
    // The two stored forms. Most read tests run their whole body once for each, since an unkeyed
    // and a keyed document can fail in different ways.
    enum class Format
    {
        Binary,
        Xml
    };

    // Opens a serializer over the stream. Both factories take the same stream and mode, so one
    // test body serves both formats.
    core::UniquePtr<core::SerializerHandle> Make(Format format, core::Stream& stream, core::SerializeMode mode)
    {
        return format == Format::Binary ? core::BinarySerializerFactory(stream, mode) : xml::XmlSerializerFactory(stream, mode);
    }

    // A component body written by `body` under the data version given.
    std::vector<u8> WriteBody(Format format, u32 version, const Writer& body)
    {
        terrain::RegisterVegetationTypes();
        // A copy of the type info, so that stating another version changes nothing in the
        // registered type that later reads compare against.
        core::TypeInfo stated = *core::TypeInfoOf<TerrainVegetationComponent>();
        stated.dataVersion = version;
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> writer = Make(format, stream, core::SerializeMode::Write);
        // The stated version is in force only between this call and PopDataVersions. The body
        // writes its fields by hand or through Serialize, and the reader later learns the version
        // from what is recorded here.
        writer->serializer->DataVersions(stated);
        body(*writer->serializer);
        writer->serializer->PopDataVersions();
        // The bytes are taken only after Finish, when the document is complete.
        writer->Finish(stream);
        // Copied out, because the stream is a local and its data ends with it.
        return std::vector<u8>(stream.Data().Data(), stream.Data().Data() + stream.Data().Size());
    }

    // Writes the component through its own Serialize. The default version 4 is the one the
    // reflected type states; another number changes what the document claims. The component is not
    // const because Serialize is the same method that reads.
    std::vector<u8> WriteComponent(Format format, TerrainVegetationComponent& component, u32 version = 4)
    {
        // Capturing by reference is enough here, since WriteBody runs the lambda before it
        // returns.
        return WriteBody(format, version, [&component](core::Serializer& s) { component.Serialize(s); });
    }

    // Reads the bytes into the entity's record through the storage, as loading a scene component
    // would. An entity without a record gets one, and an existing record is overwritten. The
    // record stays reachable after a failed read, so tests can check both the error and what was
    // left behind.
    core::ErrorCode ReadInto(Format format, TerrainVegetationStorage& storage, scene::EntityHandle entity,
                             const std::vector<u8>& bytes)
    {
        core::MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        // Writing left the position at the end, so the reader would find nothing without this
        // seek.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = Make(format, stream, core::SerializeMode::Read);
        // A missing reader gives Internal, which differs from the NotSupported that refused
        // versions must give, so the two cannot be confused.
        if (!reader)
            return core::ErrorCode::Internal;
        storage.DeserializeComponent(*reader->serializer, entity);
        // The result is the error state the serializer holds once the whole component has been
        // read, so a failure deep inside a list still shows here.
        return reader->serializer->Error();
    }

    // Sixteen consecutive values, so every element differs and a shifted or transposed matrix is
    // noticed. Numbered(-7.5f) runs from -7.5 at element 0 to 7.5 at element 15.
    core::Float4x4 Numbered(f32 first)
    {
        core::Float4x4 m;
        for (u32 i = 0; i < 16; ++i)
            m.m[i] = first + static_cast<f32>(i);
        return m;
    }

    // The fields of an older layer, keyed as that version stored them.
    struct OldLayer
    {
        const char* name = "";
        // The raw stored byte and not the enum, since version 1 also used it to mark placed props:
        // its value 3 is read into the prop list.
        u8 placement = 0;
        // Nil stands for no material. Version 2 stores the nil id itself, version 3 an empty list.
        core::Guid material;
        // How many floats the layer's single instance entry holds; 0 writes an empty instance
        // list.
        u32 instanceValues = 0;
    };

    // Writes the fields that procedural and prop layers have in common in versions 2 and 3. The
    // caller must add the matching tail right after it, within the same list element:
    // WriteProceduralTail or WriteInstances.
    void WriteOldShared(core::Serializer& s, const OldLayer& layer, u32 version)
    {
        core::WideString name(layer.name);
        s.Field("name", name);
        core::Guid mesh = kMeshId;
        s.Field("mesh", mesh);
        core::Guid material = layer.material;
        // The one difference between versions 2 and 3. Version 2 has a single id, written even
        // when nil; version 3 has a list. A nil material is thus a stored id in one and a count of
        // 0 in the other, and a version 2 reader must turn the nil id into an empty list.
        if (version <= 2)
            s.Field("material", material);
        else
        {
            s.Key("materials");
            u32 count = material.IsNil() ? 0 : 1;
            s.BeginArray(count);
            if (count == 1)
                s.Guid(material);
            s.EndArray();
        }
        core::Float2 scale{0.5f, 1.5f}, height{-10.0f, 10.0f};
        f32 slope = 20.0f, fadeStart = 5.0f, fadeEnd = 9.0f;
        bool align = true, shadows = true, visible = true;
        // Of the rule values written here, the budget of 100 is the one the tests compare after
        // reading. Changing it means changing those expectations too.
        u32 budget = 100;
        core::VectorField(s, "scaleRange", scale);
        s.Field("maxSlopeDegrees", slope);
        core::VectorField(s, "heightRange", height);
        s.Field("alignToNormal", align);
        s.Field("fadeStart", fadeStart);
        s.Field("fadeEnd", fadeEnd);
        s.Field("castShadows", shadows);
        s.Field("maxInstancesPerChunk", budget);
        s.Field("visible", visible);
    }

    // Writes an instance list with one entry or none. The entry is itself an array of floats, so
    // its length can differ from the 16 of a full matrix.
    void WriteInstances(core::Serializer& s, u32 values)
    {
        s.Key("instances");
        u32 count = values == 0 ? 0 : 1;
        s.BeginArray(count);
        if (count == 1)
        {
            u32 n = values;
            s.BeginArray(n);
            for (u32 i = 0; i < values; ++i)
            {
                // The values count from 1, so element 11 holds 12 and element 15 holds 16. No
                // stored value is 0, which lets a test tell a filled-in element from a stored one.
                f32 v = static_cast<f32>(i + 1);
                s.Scalar(v);
            }
            s.EndArray();
        }
        s.EndArray();
    }

    // Writes the fields that only procedural layers have from version 2 on. The four fixed values
    // are compared in OlderVersionsReadInTheirForms, so they must change together.
    void WriteProceduralTail(core::Serializer& s, u8 placement)
    {
        u32 splat = 1, plane = 2;
        f32 threshold = 0.4f, density = 3.0f;
        s.Field("placement", placement);
        s.Field("splatLayer", splat);
        s.Field("splatThreshold", threshold);
        s.Field("maskPlane", plane);
        s.Field("density", density);
    }

    // Version 1: one "layers" list, every element with both tails, placement first.
    Writer Version1(std::vector<OldLayer> layers)
    {
        // The layers are captured by copy, because the returned writer is kept in case tables and
        // runs long after the argument is gone.
        return [layers](core::Serializer& s) {
            s.Key("layers");
            u32 count = static_cast<u32>(layers.size());
            s.BeginArray(count);
            for (const OldLayer& l : layers)
            {
                core::WideString name(l.name);
                s.Field("name", name);
                core::Guid mesh = kMeshId, material = l.material;
                s.Field("mesh", mesh);
                s.Field("material", material);
                // In version 1 this tail stands before the rule fields, while the later versions
                // have it last. That is why this form writes its fields itself and does not call
                // WriteOldShared.
                WriteProceduralTail(s, l.placement);
                core::Float2 scale{0.5f, 1.5f}, height{-10.0f, 10.0f};
                f32 slope = 20.0f, fadeStart = 5.0f, fadeEnd = 9.0f;
                bool align = true, shadows = true, visible = true;
                u32 budget = 100;
                core::VectorField(s, "scaleRange", scale);
                s.Field("maxSlopeDegrees", slope);
                core::VectorField(s, "heightRange", height);
                s.Field("alignToNormal", align);
                s.Field("fadeStart", fadeStart);
                s.Field("fadeEnd", fadeEnd);
                s.Field("castShadows", shadows);
                s.Field("maxInstancesPerChunk", budget);
                s.Field("visible", visible);
                // Every element has an instance list here, whatever its placement, because version
                // 1 kept both kinds of layer in one list.
                WriteInstances(s, l.instanceValues);
            }
            s.EndArray();
            core::Guid mask = kMaskId;
            s.Field("mask", mask);
            bool visible = true;
            s.Field("visible", visible);
        };
    }

    // Versions 2 and 3: the two lists, no collision fields.
    Writer Version2Or3(u32 version, std::vector<OldLayer> procedural, std::vector<OldLayer> props)
    {
        // Everything is captured by copy, since the writer outlives the arguments. The version
        // affects only how WriteOldShared stores the material; the lists and tails are the same in
        // both versions.
        return [=](core::Serializer& s) {
            s.Key("proceduralLayers");
            u32 count = static_cast<u32>(procedural.size());
            s.BeginArray(count);
            for (const OldLayer& l : procedural)
            {
                WriteOldShared(s, l, version);
                WriteProceduralTail(s, l.placement);
            }
            s.EndArray();
            s.Key("propLayers");
            count = static_cast<u32>(props.size());
            s.BeginArray(count);
            for (const OldLayer& l : props)
            {
                WriteOldShared(s, l, version);
                WriteInstances(s, l.instanceValues);
            }
            s.EndArray();
            core::Guid mask = kMaskId;
            s.Field("mask", mask);
            bool visible = false;
            s.Field("visible", visible);
        };
    }

    // A component whose every layer has trunk collision, so that older reads show they reset it.
    void GiveCollision(TerrainVegetationComponent& c)
    {
        // Both lists are cleared first, so the record ends with exactly one layer in each,
        // whatever it held before.
        c.proceduralLayers.Clear();
        c.propLayers.Clear();
        ProceduralVegetationLayer layer;
        layer.collisionRadius = 1.0f;
        layer.collisionHeight = 2.0f;
        layer.collisionGroup = 3;
        c.proceduralLayers.PushBack(layer);
        PropVegetationLayer prop;
        prop.collisionRadius = 1.0f;
        prop.collisionGroup = 3;
        c.propLayers.PushBack(prop);
    }

    // One layer of each kind with values that a lost or misplaced field would change. The
    // procedural layer has one material and the prop layer none, so a filled and an empty material
    // list are both stored.
    TerrainVegetationComponent Sample()
    {
        TerrainVegetationComponent c;
        ProceduralVegetationLayer grass;
        grass.name = core::WideString("Grass");
        grass.mesh.SetId(kMeshId);
        grass.materials.PushBack(render::MaterialRef(kMaterialId));
        grass.placement = terrain::VegetationPlacement::Splat;
        grass.splatThreshold = 0.5f;
        grass.density = 1.5f;
        grass.fadeStart = 25.0f;
        grass.fadeEnd = 45.0f;
        c.proceduralLayers.PushBack(grass);
        PropVegetationLayer rocks;
        rocks.name = core::WideString("Rocks");
        rocks.mesh.SetId(kMeshId);
        // Collision is set on the prop layer alone, so the round trip covers stored collision
        // values as well as untouched ones.
        rocks.collisionRadius = 0.4f;
        rocks.collisionHeight = 1.0f;
        rocks.collisionGroup = 5;
        rocks.instances.PushBack(Numbered(1.0f));
        // The second matrix shows that the reader steps over the first one by the right size.
        rocks.instances.PushBack(Numbered(-7.5f));
        c.propLayers.PushBack(rocks);
        c.mask.SetId(kMaskId);
        // The opposite of the default, so a read that skips the field is noticed.
        c.visible = false;
        return c;
    }

    // Compares a selection of the fields both layer kinds share. Floats are compared exactly,
    // since both formats must give back the value they were handed.
    void ExpectSameLayerBase(const terrain::VegetationLayerBase& a, const terrain::VegetationLayerBase& b)
    {
        EXPECT_TRUE(a.name == b.name);
        EXPECT_EQ(a.mesh.Id(), b.mesh.Id());
        // The sizes must match before the loop indexes both lists. A failed ASSERT leaves only
        // this helper; the calling test goes on.
        ASSERT_EQ(a.materials.Size(), b.materials.Size());
        for (usize i = 0; i < a.materials.Size(); ++i)
            EXPECT_EQ(a.materials[i].Id(), b.materials[i].Id());
        EXPECT_EQ(a.fadeStart, b.fadeStart);
        EXPECT_EQ(a.fadeEnd, b.fadeEnd);
        EXPECT_EQ(a.collisionRadius, b.collisionRadius);
        EXPECT_EQ(a.collisionHeight, b.collisionHeight);
        EXPECT_EQ(a.collisionGroup, b.collisionGroup);
    }
} // namespace

// Pins the names, order and version of the reflected table. Other tests here reach properties by
// index (0 the procedural list, 2 the mask, 3 visible), so a new order breaks them as well.
TEST(VegetationComponent, DefaultsAndReflectedTable)
{
    terrain::RegisterVegetationTypes();
    TerrainVegetationComponent c;
    EXPECT_TRUE(c.proceduralLayers.IsEmpty());
    EXPECT_TRUE(c.propLayers.IsEmpty());
    EXPECT_TRUE(c.mask.Id().IsNil());
    EXPECT_TRUE(c.visible);

    const core::TypeInfo* type = core::TypeInfoOf<TerrainVegetationComponent>();
    EXPECT_STREQ(type->name, "TerrainVegetationComponent");
    EXPECT_STREQ(type->nameSpace, "rtti::engine::vegetation");
    EXPECT_EQ(type->dataVersion, 4u);
    EXPECT_TRUE(type->acceptsOlderData);
    EXPECT_TRUE(type->isComponent);
    const char* const names[] = {"proceduralLayers", "propLayers", "mask", "visible"};
    // Each list has a label and a help text, the mask has a help text only, and visible has
    // neither.
    const u32 attributes[] = {2, 2, 1, 0};
    // Stops the test on a wrong count, before the loop indexes four entries.
    ASSERT_EQ(type->propertyCount, 4u);
    for (u32 i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(type->properties[i].name, names[i]);
        EXPECT_EQ(type->properties[i].attributeCount, attributes[i]) << names[i];
        EXPECT_EQ(type->properties[i].flags, 0u);
    }
    EXPECT_EQ(type->attributeCount, 3u);
    // What the editor shows: the component's label, group and help, and the lists' labels.
    auto text = [](const core::Attribute& attribute) {
        // TryGet gives a pointer to the held text pointer, or null when the attribute holds
        // another type, hence the check before the dereference.
        const char* const* value = attribute.value.TryGet<const char*>();
        return std::string(value != nullptr ? *value : "");
    };
    EXPECT_EQ(text(type->attributes[0]), "Terrain Vegetation");
    EXPECT_EQ(text(type->attributes[1]), "Terrain");
    EXPECT_EQ(text(type->attributes[2]), "Scatters grass, plants and props over the terrain on the same entity, by layer and painted mask.");
    EXPECT_EQ(text(type->properties[0].attributes[0]), "Procedural Layers");
    EXPECT_EQ(text(type->properties[1].attributes[0]), "Prop Layers");
    EXPECT_EQ(text(type->properties[0].attributes[1]), "Layers the scatter grows from a source: grass from a splat layer, "
                                                       "flowers from a painted mask plane. Each slot edits below the list.");
    EXPECT_EQ(text(type->properties[1].attributes[1]), "Layers of placed props: rocks, stumps. Paint them with the Paint "
                                                       "Props brush; each slot edits its rules below the list.");
    // A search with rfind from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the help text free.
    EXPECT_EQ(text(type->properties[2].attributes[0]).rfind("The painted vegetation mask (one density plane", 0), 0u);
    const resource::ResourceRefDescriptor* descriptor = resource::ResourceRefDescriptorOf(type->properties[2].type);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_FALSE(descriptor->collect);
    EXPECT_EQ(descriptor->ResourceType(), core::TypeInfoOf<terrain::VegetationMask>());
    // Bit 31 marks the prop list: 0x80000000 | 2 is 0x80000002.
    EXPECT_EQ(terrain::PropLayerKey(2), 0x80000002u);
    EXPECT_EQ(c.Layer(0), nullptr);
}

// A layer key names a procedural layer by its index, a prop layer by its index with bit 31 set.
TEST(VegetationComponent, LayerKeysNameALayerOfEitherList)
{
    TerrainVegetationComponent c;
    // Both lists get their final size before the table below takes element addresses, because a
    // later resize could move the elements.
    c.proceduralLayers.Resize(2);
    c.propLayers.Resize(1);
    struct Case
    {
        u32 key;
        const terrain::VegetationLayerBase* layer;
    };
    // With two procedural layers and one prop layer, key 2 and key 0x7FFFFFFF are past the first
    // list, and 0x80000001 is prop index 1, past the second. Each gives null and does not fall
    // over into the other list.
    const Case cases[] = {
        {0u, &c.proceduralLayers[0]}, {1u, &c.proceduralLayers[1]}, {2u, nullptr},
        {0x80000000u, &c.propLayers[0]}, {0x80000001u, nullptr}, {0x7FFFFFFFu, nullptr},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.Layer(k.key), k.layer) << std::hex << k.key;
}

// Writes properties through variants. A value of another type must be refused with InvalidArgument
// and leave the component as it was, so each refusal is followed by a look at the field.
TEST(VegetationComponent, SettersTakeOnlyTheExactType)
{
    terrain::RegisterVegetationTypes();
    TerrainVegetationComponent c = Sample();
    const core::TypeInfo* type = core::TypeInfoOf<TerrainVegetationComponent>();
    core::ObjectRef object(&c, type);
    // The list handed its own copy back stays as it was.
    core::Variant self;
    type->properties[0].Get(self, object);
    EXPECT_EQ(type->properties[0].Set(object, self), core::ErrorCode::Ok);
    EXPECT_EQ(c.proceduralLayers.Size(), 1u);
    // A 1 converted to bool would turn visible on. Sample leaves it false, so the check below
    // shows that no conversion took place.
    core::Variant number(i64(1));
    EXPECT_EQ(type->properties[3].Set(object, number), core::ErrorCode::InvalidArgument);
    EXPECT_FALSE(c.visible);
    // Also a resource reference, but to another resource type. It carries a different id from the
    // mask, so accepting it would show in the mask's id.
    core::Variant otherRef = core::Variant(render::MaterialRef(kMaterialId));
    EXPECT_EQ(type->properties[2].Set(object, otherRef), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(c.mask.Id(), kMaskId);
}

TEST(VegetationComponent, CurrentVersionRoundTripsInBothFormats)
{
    for (Format format : {Format::Binary, Format::Xml})
    {
        SCOPED_TRACE(format == Format::Binary ? "binary" : "xml");
        TerrainVegetationComponent written = Sample();
        SceneFixture f;
        // The fixture's entity has no component yet, so this read must also create the record.
        ASSERT_EQ(ReadInto(format, *f.storage, f.entity, WriteComponent(format, written)), core::ErrorCode::Ok);
        const TerrainVegetationComponent* read = f.storage->Get(f.entity);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->proceduralLayers.Size(), 1u);
        ASSERT_EQ(read->propLayers.Size(), 1u);
        ExpectSameLayerBase(read->proceduralLayers[0], written.proceduralLayers[0]);
        ExpectSameLayerBase(read->propLayers[0], written.propLayers[0]);
        EXPECT_EQ(read->proceduralLayers[0].placement, terrain::VegetationPlacement::Splat);
        EXPECT_EQ(read->proceduralLayers[0].density, 1.5f);
        ASSERT_EQ(read->propLayers[0].instances.Size(), 2u);
        // Compares 64 bytes, which is 16 floats of 4 bytes, bit for bit.
        EXPECT_EQ(std::memcmp(read->propLayers[0].instances[1].m, written.propLayers[0].instances[1].m, 64), 0);
        EXPECT_EQ(read->mask.Id(), kMaskId);
        EXPECT_FALSE(read->visible);

        // A default component round trips to empty lists, a nil mask and visible.
        TerrainVegetationComponent empty;
        // Reads over the record just filled from Sample. Empty lists afterwards show that a read
        // replaces the old layers and does not append to them.
        ASSERT_EQ(ReadInto(format, *f.storage, f.entity, WriteComponent(format, empty)), core::ErrorCode::Ok);
        EXPECT_TRUE(f.storage->Get(f.entity)->proceduralLayers.IsEmpty());
        EXPECT_TRUE(f.storage->Get(f.entity)->propLayers.IsEmpty());
        EXPECT_TRUE(f.storage->Get(f.entity)->mask.Id().IsNil());
        EXPECT_TRUE(f.storage->Get(f.entity)->visible);

        // A body read where the serializer knows no data version reads the current form, collision
        // fields included.
        core::MemoryStream stream;
        {
            // No DataVersions call here, unlike WriteBody, so the document states no version. The
            // inner scope ends the writer before the stream is rewound for reading.
            core::UniquePtr<core::SerializerHandle> writer = Make(format, stream, core::SerializeMode::Write);
            written.Serialize(*writer->serializer);
            writer->Finish(stream);
        }
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = Make(format, stream, core::SerializeMode::Read);
        TerrainVegetationComponent unversioned;
        unversioned.Serialize(*reader->serializer);
        EXPECT_EQ(reader->serializer->Error(), core::ErrorCode::Ok);
        ASSERT_EQ(unversioned.propLayers.Size(), 1u);
        EXPECT_EQ(unversioned.propLayers[0].collisionRadius, written.propLayers[0].collisionRadius);
        // Guards the comparison above, which would also hold if both sides were 0; the sample's
        // radius is 0.4.
        EXPECT_NE(unversioned.propLayers[0].collisionRadius, 0.0f);
    }
}

// Reads hand-written bodies of earlier versions over a record that already has layers with
// collision. This checks the conversion to the current lists and also that nothing of the old
// record survives.
TEST(VegetationComponent, OlderVersionsReadInTheirForms)
{
    struct Case
    {
        const char* name;
        u32 version;
        Writer body;
        core::ErrorCode result;
        std::vector<u8> placements;  // the procedural layers' placements, in order
        std::vector<u32> propInstances;  // the prop layers' instance counts, in order
        std::vector<u32> materials;  // the procedural layers' material counts
    };
    const core::Guid nil;
    // In the first case the version 1 list is split by placement: "b" has placement 3 and becomes
    // the one prop layer, with its single 16-value instance, while "a" and "c" stay procedural in
    // order as {0, 4}. Their materials are {1, 0}, because the nil id of "c" becomes an empty
    // list. The version 5 body has the current form, so it is the stated number alone that gets it
    // refused.
    const Case cases[] = {
        {"v1 placements 0, 3, 4", 1,
         Version1({{"a", 0, kMaterialId, 0}, {"b", 3, kMaterialId, 16}, {"c", 4, nil, 0}}), core::ErrorCode::Ok, {0, 4}, {1}, {1, 0}},
        {"v2 with a nil material", 2, Version2Or3(2, {{"a", 1, nil, 0}}, {}), core::ErrorCode::Ok, {1}, {}, {0}},
        {"v2 with one material", 2, Version2Or3(2, {{"a", 1, kMaterialId, 0}}, {{"p", 0, nil, 16}}), core::ErrorCode::Ok, {1}, {1}, {1}},
        {"v3 zeroes the collision fields", 3, Version2Or3(3, {{"a", 2, kMaterialId, 0}}, {{"p", 0, nil, 16}}),
         core::ErrorCode::Ok, {2}, {1}, {1}},
        {"v5 is not supported", 5, [](core::Serializer& s) { TerrainVegetationComponent c = Sample(); c.Serialize(s); },
         core::ErrorCode::NotSupported, {}, {}, {}},
        {"v0 is refused below the readable range", 0, Version2Or3(3, {}, {}), core::ErrorCode::NotSupported, {}, {}, {}},
    };
    for (Format format : {Format::Binary, Format::Xml})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(format == Format::Binary ? "binary" : "xml");
            SceneFixture f;
            // Must come before the read: the zero checks below mean something only if the record
            // held other values.
            GiveCollision(f.storage->Add(f.entity));
            ASSERT_EQ(ReadInto(format, *f.storage, f.entity, WriteBody(format, c.version, c.body)), c.result);
            const TerrainVegetationComponent& read = *f.storage->Get(f.entity);
            // The refused versions expect zero layers in both lists, though the record had one in
            // each before the read. A refused read therefore empties the lists and does not keep
            // the old ones.
            ASSERT_EQ(read.proceduralLayers.Size(), c.placements.size());
            ASSERT_EQ(read.propLayers.Size(), c.propInstances.size());
            for (usize i = 0; i < c.placements.size(); ++i)
            {
                EXPECT_EQ(static_cast<u8>(read.proceduralLayers[i].placement), c.placements[i]);
                EXPECT_EQ(read.proceduralLayers[i].materials.Size(), c.materials[i]);
                // The record held a radius of 1 and a group of 3 before the read, so zeros show a
                // reset.
                EXPECT_EQ(read.proceduralLayers[i].collisionRadius, 0.0f);
                EXPECT_EQ(read.proceduralLayers[i].collisionGroup, 0);
                EXPECT_EQ(read.proceduralLayers[i].maxInstancesPerChunk, 100u);
                // The procedural tail every stored form writes: splat layer 1, threshold 0.4, plane 2, density 3.
                EXPECT_EQ(read.proceduralLayers[i].splatLayer, 1u);
                EXPECT_EQ(read.proceduralLayers[i].splatThreshold, 0.4f);
                EXPECT_EQ(read.proceduralLayers[i].maskPlane, 2u);
                EXPECT_EQ(read.proceduralLayers[i].density, 3.0f);
            }
            for (usize i = 0; i < c.propInstances.size(); ++i)
            {
                EXPECT_EQ(read.propLayers[i].instances.Size(), c.propInstances[i]);
                EXPECT_EQ(read.propLayers[i].collisionRadius, 0.0f);
                EXPECT_EQ(read.propLayers[i].collisionGroup, 0);
                EXPECT_EQ(read.propLayers[i].mesh.Id(), kMeshId);
            }
            // The mask is compared only after a successful read, since a refused body sets no mask
            // to look for.
            if (c.result == core::ErrorCode::Ok)
            {
                EXPECT_EQ(read.mask.Id(), kMaskId);
            }
        }
    }
}

TEST(VegetationComponent, InstanceEntriesOfTwelveAndTwentyValues)
{
    struct Case
    {
        u32 values;
        f32 last;  // element 15 after reading
        f32 twelfth;  // element 11
    };
    // A 12-value entry fills elements 0 to 11 and leaves element 15 at 0, not at the 1 of an
    // identity matrix. A 20-value entry keeps its first 16, so element 15 is 16 and the values 17
    // to 20 are read past. Element 11 is 12 in all three.
    const Case cases[] = {{12, 0.0f, 12.0f}, {20, 16.0f, 12.0f}, {16, 16.0f, 12.0f}};
    for (Format format : {Format::Xml, Format::Binary})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.values);
            SceneFixture f;
            // The layer goes into the prop list, the only one with instances in version 3.
            const Writer body = Version2Or3(3, {}, {{"p", 0, kMaterialId, c.values}});
            ASSERT_EQ(ReadInto(format, *f.storage, f.entity, WriteBody(format, 3, body)), core::ErrorCode::Ok);
            const TerrainVegetationComponent& read = *f.storage->Get(f.entity);
            ASSERT_EQ(read.propLayers.Size(), 1u);
            ASSERT_EQ(read.propLayers[0].instances.Size(), 1u);
            EXPECT_EQ(read.propLayers[0].instances[0].m[11], c.twelfth);
            EXPECT_EQ(read.propLayers[0].instances[0].m[15], c.last);
            EXPECT_EQ(read.mask.Id(), kMaskId);  // the fields after the list are found again
        }
    }
}

// A failing third element keeps the first two; a stored count far beyond the bytes left reserves
// nothing for it (the list grows as elements arrive) and reads what is there.
TEST(VegetationComponent, ListsGrowAsElementsArriveAndStopAtAFailure)
{
    struct Case
    {
        const char* name;
        Format format;
        // The count put in the document, which may be larger than the number of elements that
        // follow.
        u32 statedCount;
        u32 writtenLayers;
        // Layers expected in the record after the failed read.
        usize kept;
    };
    // The binary reader refuses a count beyond its bytes outright; a keyed document's count is
    // only an attribute, so there the list itself must not trust it.
    const Case cases[] = {
        {"a failing third element, binary", Format::Binary, 3, 2, 2},
        {"a failing third element, xml", Format::Xml, 3, 2, 2},
        {"a count of four billion, binary", Format::Binary, 0xFFFFFFF0u, 2, 0},
        {"a count of four billion, xml", Format::Xml, 0xFFFFFFF0u, 2, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case is captured by reference, which holds because the writer runs within the same
        // loop pass.
        const Writer body = [&c](core::Serializer& s) {
            s.Key("proceduralLayers");
            u32 count = c.statedCount;
            s.BeginArray(count);
            for (u32 i = 0; i < c.writtenLayers; ++i)
            {
                ProceduralVegetationLayer layer;
                layer.density = static_cast<f32>(i + 1);
                // The element's fields, written as the current form does.
                core::WideString name;
                s.Field("name", name);
                core::Guid mesh;
                s.Field("mesh", mesh);
                s.Key("materials");
                u32 none = 0;
                s.BeginArray(none);
                s.EndArray();
                core::VectorField(s, "scaleRange", layer.scaleRange);
                s.Field("maxSlopeDegrees", layer.maxSlopeDegrees);
                core::VectorField(s, "heightRange", layer.heightRange);
                s.Field("alignToNormal", layer.alignToNormal);
                s.Field("fadeStart", layer.fadeStart);
                s.Field("fadeEnd", layer.fadeEnd);
                s.Field("castShadows", layer.castShadows);
                s.Field("maxInstancesPerChunk", layer.maxInstancesPerChunk);
                s.Field("visible", layer.visible);
                // Version 4 has the collision fields at this place, after the shared fields and
                // before the procedural tail.
                s.Field("collisionRadius", layer.collisionRadius);
                s.Field("collisionHeight", layer.collisionHeight);
                s.Field("collisionGroup", layer.collisionGroup);
                WriteProceduralTail(s, 1);
            }
            s.EndArray();
        };
        SceneFixture f;
        // Any failure will do, because the four cases need not stop with the same code.
        EXPECT_NE(ReadInto(c.format, *f.storage, f.entity, WriteBody(c.format, 4, body)), core::ErrorCode::Ok);
        const TerrainVegetationComponent& read = *f.storage->Get(f.entity);
        EXPECT_EQ(read.proceduralLayers.Size(), c.kept);
        // Grown one element at a time: the capacity never took the stored count.
        EXPECT_LT(read.proceduralLayers.Capacity(), 64u);
    }
}

// Takes one record through adding, pending removal, revival and the resource passes. The steps
// build on each other, so their order matters.
TEST(VegetationStorage, ModuleStorageAndResourcePasses)
{
    SceneFixture f;
    ASSERT_NE(f.storage, nullptr);
    EXPECT_TRUE(f.storage->Name() == core::StringView("terrainVegetation"));
    EXPECT_TRUE(f.storage->IsSaved());
    EXPECT_EQ(f.storage->ComponentType(), core::TypeInfoOf<TerrainVegetationComponent>());
    const scene::SceneModule& module = terrain::VegetationSceneModule();
    EXPECT_TRUE(module.name == core::StringView("vegetation"));
    ASSERT_EQ(module.factoryGroups.Size(), 1u);

    EXPECT_TRUE(f.storage->AddDefault(f.entity));
    // An entity has at most one vegetation record, so a second add reports false.
    EXPECT_FALSE(f.storage->AddDefault(f.entity));
    // This layer marks the record: finding it after the revival shows that the old record came
    // back and not a fresh one.
    f.storage->Get(f.entity)->proceduralLayers.PushBack(ProceduralVegetationLayer());
    // Waiting for removal: not there, still counted, and an add takes the old record back.
    EXPECT_TRUE(f.storage->MarkPendingRemove(f.entity));
    EXPECT_FALSE(f.storage->Has(f.entity));
    EXPECT_EQ(f.storage->Count(), 1u);
    EXPECT_TRUE(f.storage->AddDefault(f.entity));
    EXPECT_EQ(f.storage->Get(f.entity)->proceduralLayers.Size(), 1u);

    // Nil references hold no handles after a resource pass; nothing is collected.
    terraintest::Catalog catalog;
    terraintest::Resources resources(catalog.Get());
    f.storage->LoadResources(&resources.Manager());
    const TerrainVegetationComponent& c = *f.storage->Get(f.entity);
    EXPECT_EQ(c.proceduralLayers[0].mesh.Handle(), nullptr);
    EXPECT_EQ(c.mask.Handle(), nullptr);
    core::Array<core::Guid> ids;
    f.storage->CollectResources(ids);
    EXPECT_TRUE(ids.IsEmpty());

    // Named references: the entity's own pass resolves every layer's mesh and materials, procedural
    // and prop, and the mask; another entity's pass touches none of them.
    TerrainVegetationComponent& named = *f.storage->Get(f.entity);
    named.proceduralLayers[0].mesh.SetId(core::Guid(21, 1));
    named.proceduralLayers[0].materials.Resize(1);
    named.proceduralLayers[0].materials[0].SetId(core::Guid(21, 2));
    named.propLayers.PushBack(PropVegetationLayer());
    named.propLayers[0].mesh.SetId(core::Guid(21, 3));
    named.mask.SetId(core::Guid(21, 4));
    // A handle that is not the test's entity. The pass must resolve nothing in this record, so the
    // mesh still has no handle.
    f.storage->LoadEntityResources(scene::EntityHandle::FromU64(~0ull), &resources.Manager());
    EXPECT_EQ(named.proceduralLayers[0].mesh.Handle(), nullptr);
    // The catalog is empty, so none of these ids names an asset in it. A handle is still expected
    // for each, which makes this a check that the pass reached every reference, not that anything
    // loaded.
    f.storage->LoadEntityResources(f.entity, &resources.Manager());
    EXPECT_NE(named.proceduralLayers[0].mesh.Handle(), nullptr);
    EXPECT_NE(named.proceduralLayers[0].materials[0].Handle(), nullptr);
    EXPECT_NE(named.propLayers[0].mesh.Handle(), nullptr);
    EXPECT_NE(named.mask.Handle(), nullptr);

    // A record waiting for removal is left alone by both passes.
    scene::EntityHandle leaving = f.scene.CreateEntity(core::Guid(9, 10), "Leaving");
    f.storage->Add(leaving).mask.SetId(core::Guid(21, 5));
    ASSERT_TRUE(f.storage->MarkPendingRemove(leaving));
    f.storage->LoadResources(&resources.Manager());
    f.storage->LoadEntityResources(leaving, &resources.Manager());
    // Has reports a waiting record as absent, so the loop looks for it among the dense records by
    // its mask id.
    for (const TerrainVegetationComponent& record : f.storage->Dense())
    {
        if (record.mask.Id() == core::Guid(21, 5))
        {
            EXPECT_EQ(record.mask.Handle(), nullptr);
        }
    }
}

namespace
{
    // Collects the warnings logged under "Vegetation" for as long as it lives. The logger gets a
    // plain pointer to it, so the destructor must take it out again before the object goes.
    struct VegetationWarningLines final : core::LogSink
    {
        VegetationWarningLines() { core::Logger::Get().AddSink(this); }
        ~VegetationWarningLines() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Other levels and categories are dropped, so that unrelated messages cannot upset the
            // line counts in the test.
            if (level == core::LogLevel::Warning && category == core::StringView("Vegetation"))
                lines.emplace_back(message.Data(), message.Size());
        }
        std::vector<std::string> lines;
    };
} // namespace

// A stored per-chunk budget past 65536 is clamped on read, naming the layer; one at the ceiling
// or below reads as stored, in every stored form.
TEST(VegetationComponent, PerChunkBudgetsAreClampedOnRead)
{
    for (Format format : {Format::Binary, Format::Xml})
    {
        SCOPED_TRACE(format == Format::Binary ? "binary" : "xml");
        TerrainVegetationComponent written = Sample();
        written.proceduralLayers[0].maxInstancesPerChunk = 0xFFFFFFFFu;
        // Exactly at the ceiling, the highest value that must pass unchanged and without a
        // warning.
        written.propLayers[0].maxInstancesPerChunk = terrain::kMaxInstancesPerChunkCeiling;
        SceneFixture f;
        // Created before the read, so that it hears the warning.
        VegetationWarningLines warnings;
        ASSERT_EQ(ReadInto(format, *f.storage, f.entity, WriteComponent(format, written)), core::ErrorCode::Ok);
        const TerrainVegetationComponent& read = *f.storage->Get(f.entity);
        EXPECT_EQ(read.proceduralLayers[0].maxInstancesPerChunk, terrain::kMaxInstancesPerChunkCeiling);
        EXPECT_EQ(read.propLayers[0].maxInstancesPerChunk, terrain::kMaxInstancesPerChunkCeiling);
        // A single line: the procedural layer was clamped, and the prop layer at the ceiling was
        // not reported.
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_NE(warnings.lines[0].find("'Grass'"), std::string::npos) << warnings.lines[0];
        // The warning quotes the stored number, 0xFFFFFFFF in decimal, and not the value it was
        // clamped to.
        EXPECT_NE(warnings.lines[0].find("4294967295"), std::string::npos) << warnings.lines[0];

        // A version-1 layer within the ceiling reads as stored, with no warning.
        warnings.lines.clear();
        const std::vector<u8> bytes = WriteBody(format, 1, Version1({{"Old", 0, kMaterialId, 0}}));
        ASSERT_EQ(ReadInto(format, *f.storage, f.entity, bytes), core::ErrorCode::Ok);
        EXPECT_EQ(f.storage->Get(f.entity)->proceduralLayers[0].maxInstancesPerChunk, 100u);
        EXPECT_TRUE(warnings.lines.empty());
    }
    // Rules made in code are held to the ceiling when the scatter gets them.
    ProceduralVegetationLayer layer;
    // 1 << 20 is 1048576, sixteen times the ceiling. No read takes place here, so PlacementParams
    // has to apply the limit itself.
    layer.maxInstancesPerChunk = 1u << 20;
    EXPECT_EQ(layer.PlacementParams().maxInstancesPerChunk, terrain::kMaxInstancesPerChunkCeiling);
}
