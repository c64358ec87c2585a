// Script class assets: the stored form in XML and binary, loading through the "script" resource
// group, reading that stops at a failed element or an untrusted count, the value conversions.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "Script/ScriptClass.h"
#include "ScriptFacades/Facades.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
    // Copies by explicit length, so the view needs no terminating zero.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Sets the kind both on the property and on its default value, leaving the caller to fill the
    // one value member that kind uses. The hash is given by hand and is not derived from the name.
    script::ScriptPropertyDesc Desc(const char* name, u64 hash, u8 kind)
    {
        script::ScriptPropertyDesc desc;
        desc.name = core::WideString(name);
        desc.hash = hash;
        desc.type = kind;
        desc.defaultValue.kind = kind;
        return desc;
    }

    // A class with every field away from its defaults and one property of each kind.
    core::Ref<script::ScriptClassSource> Sample()
    {
        core::Ref<script::ScriptClassSource> s = core::MakeRef<script::ScriptClassSource>(core::DefaultAllocator());
        s->language = core::WideString("angelscript");
        s->className = core::WideString("Player");
        s->sourceName = core::WideString("Scripts/Player.as");
        s->source = core::WideString("class Player {}");
        s->includes.PushBack(script::ScriptIncludeFile{core::WideString("common.as"), core::WideString("int x;")});
        // 300 bytes, so the length itself does not fit in one byte. The values wrap modulo 256:
        // the last is 299 * 7 = 2093, stored as 45.
        for (u32 i = 0; i < 300; ++i)
            s->bytecode.PushBack(static_cast<u8>(i * 7));
        script::ScriptPropertyDesc speed = Desc("speed", 11, script::ScriptPropertyKind::kNumber2);
        speed.defaultValue.number = 2.5;
        speed.replicated = true;
        speed.description = core::WideString("metres per second");
        script::ScriptPropertyDesc tint = Desc("tint", 12, script::ScriptPropertyKind::kColor);
        // Four different channels expose a swapped order, and each is an exact binary fraction, so
        // the reader can be checked with plain equality.
        tint.defaultValue.color = core::Color{0.25f, 0.5f, 0.75f, 0.125f};
        script::ScriptPropertyDesc offset = Desc("offset", 13, script::ScriptPropertyKind::kVector);
        offset.defaultValue.vector = core::Float3{1.0f, 2.0f, 3.0f};
        script::ScriptPropertyDesc label = Desc("label", 14, script::ScriptPropertyKind::kText);
        label.defaultValue.text = core::WideString("hero");
        script::ScriptPropertyDesc target = Desc("target", 15, script::ScriptPropertyKind::kAsset);
        target.assetType = core::WideString("Prefab");
        target.defaultValue.guid = core::Guid(7, 9);
        script::ScriptPropertyDesc flag = Desc("flag", 16, script::ScriptPropertyKind::kBoolean);
        flag.defaultValue.boolean = true;
        // This order fixes the indexes ExpectSample uses: 0 is speed, 1 tint, 2 offset, 3 label, 4
        // target and 5 flag. Insert a property in the middle and those checks must move too.
        for (script::ScriptPropertyDesc* desc : {&speed, &tint, &offset, &label, &target, &flag})
            s->properties.PushBack(*desc);
        s->handlers.PushBack(core::WideString("onStart"));
        s->handlers.PushBack(core::WideString("onUpdate"));
        s->usesCoroutines = true;
        return s;
    }

    // Compares against the values set in Sample, so the two must change together. The form text is
    // added to each failure message to tell the XML pass from the binary one. A failed ASSERT
    // leaves this helper alone; the calling test carries on.
    void ExpectSample(const script::ScriptClassData& c, const char* form)
    {
        EXPECT_EQ(Str(c.language.View()), "angelscript") << form;
        EXPECT_EQ(Str(c.className.View()), "Player") << form;
        EXPECT_EQ(Str(c.sourceName.View()), "Scripts/Player.as") << form;
        EXPECT_EQ(Str(c.source.View()), "class Player {}") << form;
        // Sizes are asserted before any element is read, because an index past the end would be
        // invalid.
        ASSERT_EQ(c.includes.Size(), 1u) << form;
        EXPECT_EQ(Str(c.includes[0].source.View()), "int x;") << form;
        ASSERT_EQ(c.bytecode.Size(), 300u) << form;
        EXPECT_EQ(c.bytecode[299], static_cast<u8>(299 * 7)) << form;
        ASSERT_EQ(c.properties.Size(), 6u) << form;
        EXPECT_EQ(c.properties[0].defaultValue.number, 2.5) << form;
        EXPECT_TRUE(c.properties[0].replicated) << form;
        EXPECT_EQ(c.properties[1].defaultValue.color.r, 0.25f) << form;
        EXPECT_EQ(c.properties[1].defaultValue.color.g, 0.5f) << form;
        EXPECT_EQ(c.properties[1].defaultValue.color.b, 0.75f) << form;
        EXPECT_EQ(c.properties[1].defaultValue.color.a, 0.125f) << form;
        EXPECT_EQ(c.properties[2].defaultValue.vector.x, 1.0f) << form;
        EXPECT_EQ(c.properties[2].defaultValue.vector.y, 2.0f) << form;
        EXPECT_EQ(c.properties[2].defaultValue.vector.z, 3.0f) << form;
        EXPECT_EQ(Str(c.properties[3].defaultValue.text.View()), "hero") << form;
        EXPECT_EQ(c.properties[4].defaultValue.guid, core::Guid(7, 9)) << form;
        EXPECT_EQ(Str(c.properties[4].assetType.View()), "Prefab") << form;
        EXPECT_TRUE(c.properties[5].defaultValue.boolean) << form;
        EXPECT_EQ(c.handlers.Size(), 2u) << form;
        EXPECT_TRUE(c.usesCoroutines) << form;
    }

    // A folder on disk that lives as long as the object. Its path comes from the running test's
    // name, so it can be built only inside a test, and two live objects in one test would share
    // the same folder.
    struct ScratchFolder
    {
        ScratchFolder()
        {
            path = (std::filesystem::temp_directory_path() /
                    ("scriptclass-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name())))
                       .string();
            // Clears what an interrupted earlier run may have left; a missing folder is not an
            // error here.
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        ~ScratchFolder() { std::filesystem::remove_all(path); }
        std::string path;
    };

    // Runs the callback against a binary writer over memory and returns the bytes. They are copied
    // out because the span refers to the stream, which ends with this function.
    template <class Fill>
    std::vector<u8> WriteBinary(Fill&& fill)
    {
        core::MemoryStream stream;
        core::BinarySerializer writer(&stream, core::SerializeMode::Write);
        fill(writer);
        core::Span<const u8> data = stream.Data();
        return std::vector<u8>(data.Data(), data.Data() + data.Size());
    }

    // The counterpart of WriteBinary. The callback returns nothing; failures are collected by the
    // serializer and reported once the callback is done.
    template <class Read>
    core::ErrorCode ReadBinary(const std::vector<u8>& bytes, Read&& read)
    {
        core::MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        // Writing leaves the position at the end, so without this the reader would start past the
        // data.
        stream.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        read(reader);
        return reader.Error();
    }
} // namespace

TEST(ScriptClassAsset, RoundTripsInBothFormsAndLoadsThroughTheScriptGroup)
{
    // Goes before the catalog is built, which is handed the global factory and type registries.
    script::RegisterScriptResources();
    EXPECT_EQ(core::TypeInfoOf<script::ScriptClassSource>()->dataVersion, 2u);
    // The one link between the two halves: the document is stored under this id and the manager
    // loads by it.
    const core::Guid id(0x51, 0xC1A55);
    for (bool text : {true, false})
    {
        const char* form = text ? "xml" : "binary";
        // Made anew for each form and declared first in the loop body, so it is destroyed last,
        // after the catalog and manager that work on its files.
        ScratchFolder folder;
        core::DirectoryFileSystem files{core::StringView(folder.path.c_str())};
        // Serializer and file extension are chosen by the same flag: XML goes with .xasset, binary
        // with .rasset.
        core::SerializerFactory serializers = text ? core::SerializerFactory(&xml::XmlSerializerFactory)
                                                   : core::SerializerFactory(&core::BinarySerializerFactory);
        core::AssetCatalog catalog(core::DefaultAllocator(), &files, std::move(serializers), text ? ".xasset" : ".rasset",
                                   core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        core::AssetEntry* entry = catalog.Root().CreateAssetWithGuid(id, "Player", *core::TypeInfoOf<script::ScriptClassSource>());
        ASSERT_NE(entry, nullptr);
        core::Ref<script::ScriptClassSource> source = Sample();
        // The load below has nothing to read unless this succeeds, hence an ASSERT.
        ASSERT_EQ(entry->WriteDocument(*source), core::ErrorCode::Ok) << form;

        resource::ResourceFactorySet factories;
        const resource::ResourceFactoryGroup* groups[] = {&script::ScriptResourceGroup()};
        resource::FactoryServices services;
        factories.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups), core::DefaultAllocator(),
                                     services);
        resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
        // The manager must know the script factories before Load is called.
        factories.RegisterWith(manager);
        // Class assets have no cooked form: a project's class asset that exists only as a source
        // document is let through to the factory.
        const core::TypeInfo* sourceType = core::TypeInfoOf<script::ScriptClassSource>();
        EXPECT_TRUE(manager.AcceptsSource(sourceType->nameSpace, sourceType->name)) << form;
        // Asks for the runtime type ScriptClass, while the stored document is a ScriptClassSource;
        // the factory bridges the two.
        core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<script::ScriptClass>(), id);
        ASSERT_TRUE(handle) << form;
        const script::ScriptClass* loaded = core::Cast<script::ScriptClass>(handle->Instance());
        ASSERT_NE(loaded, nullptr) << form;
        ExpectSample(*loaded, form);
        // The display name is built from the class name, "Player", during loading, since Sample
        // never sets it.
        EXPECT_STREQ(loaded->Name(), "Script Player");
        // Lookup is by hash, not by index or name: 13 is the offset property, and a hash no
        // property has gives null.
        EXPECT_EQ(loaded->FindProperty(13)->name.View(), core::StringView("offset"));
        EXPECT_EQ(loaded->FindProperty(99), nullptr);
        // Ends this pass's hold on the resource. The raw pointer taken from the handle is not used
        // after this.
        handle = core::Ref<resource::ResourceHandle>();
    }
}

TEST(ScriptClassAsset, NamesAndHandlersMatchExactly)
{
    script::ScriptClass module;
    // The class name is still empty here, which selects the "(module)" form.
    module.SetName();
    EXPECT_STREQ(module.Name(), "Script (module)");
    module.handlers.PushBack(core::WideString("onUpdat"));
    module.handlers.PushBack(core::WideString("onUpdates"));
    // One stored handler is a letter shorter than "onUpdate" and the other a letter longer, so a
    // prefix comparison in either direction would wrongly match.
    EXPECT_FALSE(module.HasHandler("onUpdate"));
    EXPECT_TRUE(module.HasHandler("onUpdates"));
}

TEST(ScriptClassAsset, ReadingKeepsTheElementsBeforeAFailureAndNeverTrustsACount)
{
    core::Array<script::ScriptPropertyDesc> three;
    // All three share the name "p", so the hashes 1 to 3 are what tells them apart after reading.
    for (u64 i = 1; i <= 3; ++i)
        three.PushBack(Desc("p", i, script::ScriptPropertyKind::kNumber));
    // Builds one callback that serves both writing and reading, since the serializer's mode
    // decides the direction. That keeps the field order identical on both sides. The list is
    // captured by reference and must outlive the callback.
    auto properties = [](core::Array<script::ScriptPropertyDesc>& list) {
        return [&list](core::Serializer& s) {
            script::SerializeArray(s, "properties", list, [](core::Serializer& serializer, script::ScriptPropertyDesc& desc) {
                serializer.Field("name", desc.name);
                serializer.Field("hash", desc.hash);
                script::SerializePropertyValue(serializer, "default", desc.defaultValue);
            });
        };
    };
    std::vector<u8> whole = WriteBinary(properties(three));
    core::Array<script::ScriptPropertyDesc> two = three;
    two.PopBack();
    // The size of a two-element array marks where the third element starts in the longer data, so
    // two bytes more land inside it. The cut data is the front of the full array and still
    // announces three elements.
    const usize twoSize = WriteBinary(properties(two)).size();
    // Cut inside the third element: the first two stay.
    std::vector<u8> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(twoSize + 2));
    core::Array<script::ScriptPropertyDesc> read;
    EXPECT_NE(ReadBinary(cut, properties(read)), core::ErrorCode::Ok);
    // The element that failed is dropped rather than kept half filled, and the error is still
    // reported.
    ASSERT_EQ(read.Size(), 2u);
    EXPECT_EQ(read[1].hash, 2u);

    // A stored count of 5000 strings followed by bytes that hold none reserves no more than a
    // bounded number of elements ahead and ends empty.
    core::Array<core::WideString> handlers;
    // Writes the key and the count but no elements.
    std::vector<u8> huge = WriteBinary([](core::Serializer& s) {
        s.Key("handlers");
        u32 count = 5000;
        s.BeginArray(count);
    });
    // 6000 bytes follow a count of 5000, so a check that merely compares the count with the bytes
    // left, at one byte each, would let it pass.
    huge.resize(huge.size() + 6000, 0xEE);
    EXPECT_NE(ReadBinary(huge,
                         [&](core::Serializer& s) {
                             script::SerializeArray(s, "handlers", handlers,
                                                    [](core::Serializer& serializer, core::WideString& h) { serializer.String(h); });
                         }),
              core::ErrorCode::Ok);
    EXPECT_TRUE(handlers.IsEmpty());
    // The capacity is checked as well as the emptiness: an array reserved for all 5000 would also
    // end empty.
    EXPECT_LE(handlers.Capacity(), script::kArrayReserveAhead);
}

TEST(ScriptPropertyValue, ConversionsFollowTheKind)
{
    // Registers the facade types before a Variant has to hold one, as with script::Entity below.
    script::RegisterScriptFacadeTypes();
    script::ScriptPropertyValue value;
    value.kind = script::ScriptPropertyKind::kNumber2;
    value.number = 4.0;
    // The value carries its own kind, so the second argument can be 0.
    EXPECT_EQ(script::ToVariant(value, 0, nullptr).Get<f64>(), 4.0);
    // With no kind on the value, the second argument decides. The number 4.0 is still set, yet the
    // boolean is what gets converted.
    value.kind = script::ScriptPropertyKind::kNone;
    value.boolean = true;
    EXPECT_TRUE(script::ToVariant(value, script::ScriptPropertyKind::kBoolean, nullptr).Get<bool>());

    auto level = std::make_unique<scene::Scene>(core::DefaultAllocator(), "level");
    const scene::EntityHandle crate = level->CreateEntity("crate");
    script::ScriptPropertyValue entity;
    entity.kind = script::ScriptPropertyKind::kEntity;
    // An entity is stored by guid, not by handle, so turning it back into an Entity needs a scene
    // to search.
    entity.guid = level->GetGuid(crate);
    // No scene gives an empty Variant, and so does a guid the scene does not hold, as checked
    // further down.
    EXPECT_TRUE(script::ToVariant(entity, 0, nullptr).IsEmpty());
    core::Variant found = script::ToVariant(entity, 0, level.get());
    ASSERT_TRUE(found.Is<script::Entity>());
    EXPECT_EQ(found.Get<script::Entity>().entity, crate);
    entity.guid = core::Guid(1, 2);
    EXPECT_TRUE(script::ToVariant(entity, 0, level.get()).IsEmpty());
    entity.kind = script::ScriptPropertyKind::kAsset;
    // The same guid read as an asset converts without a scene, because the guid itself is the
    // result.
    EXPECT_EQ(script::ToVariant(entity, 0, nullptr).Get<core::Guid>(), core::Guid(1, 2));

    script::ScriptPropertyValue out;
    // An integer is accepted for a number property and widened to 3.0.
    EXPECT_TRUE(script::FromVariant(core::Variant(i32(3)), script::ScriptPropertyKind::kNumber, out));
    EXPECT_EQ(out.number, 3.0);
    // The conversions are not symmetrical: ToVariant yields a Guid for an asset, but FromVariant
    // refuses one. An integer for an entity and text for a number are refused too, so text is not
    // parsed.
    EXPECT_FALSE(script::FromVariant(core::Variant(core::Guid(1, 2)), script::ScriptPropertyKind::kAsset, out));
    EXPECT_FALSE(script::FromVariant(core::Variant(i32(3)), script::ScriptPropertyKind::kEntity, out));
    EXPECT_FALSE(script::FromVariant(core::Variant(core::WideString("x")), script::ScriptPropertyKind::kNumber, out));
}
