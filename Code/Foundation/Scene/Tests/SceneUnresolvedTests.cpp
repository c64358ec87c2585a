// Records of component types and systems this build lacks: kept on load, written back in their
// own encoding, and re-parsed when an extension supplies what was missing.
#include "SceneDocumentTestSupport.h"

#include "ResourceTestSupport.h"

#include "Scene/Prefabs.h"
#include "Scene/SceneExtensionRegistry.h"
#include "Scene/SceneManager.h"
#include "Scene/SceneSubsystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace scenetest;
using scene::EntityHandle;
using scene::Scene;

namespace
{
    // One line covers all records of the type: the text fixture holds three and the binary one
    // two, and both loads expect a count of 1.
    const char* const kKeptLine = "Warning Scene: component type 'test.Unknown' has no manager in this build - records "
                                  "kept unresolved (preserved on save)";

    // A second settings system, under the name the fixture's unresolved settings use.
    class MissingSettings final : public scene::SceneSystem
    {
    public:
        // A settings type and a matching ModuleName are both needed before a kept settings record
        // is offered; NamedWithoutSettings has the name alone.
        const core::TypeInfo* SettingsType() override { return core::TypeInfoOf<TestSettings>(); }
        core::StringView ModuleName() override { return "test.Missing"; }
        void SerializeSettings(core::Serializer& serializer) override
        {
            serializer.Field("gravity", settings.gravity);
            serializer.Field("quality", settings.quality);
        }
        TestSettings settings;
    };

    // A system under the same name that has no settings type: it is never offered the records.
    class NamedWithoutSettings final : public scene::SceneSystem
    {
    public:
        core::StringView ModuleName() override { return "test.Missing"; }
    };

    // A storage of the same name that documents do not write: it is never offered the records.
    class UnsavedUnknown final : public scene::ComponentStorage<TestB>
    {
    public:
        UnsavedUnknown() : ComponentStorage<TestB>("test.Unknown") {}
    };

    // Routes the extension registry to one scene, with the scene subsystem's after-attach step.
    struct OneSceneHost
    {
        explicit OneSceneHost(Scene* scene)
        {
            // Set before the hooks go in, so the host lambda cannot run with the scene of an
            // earlier host.
            current = scene;
            auto& registry = scene::SceneExtensionRegistry::Instance();
            registry.SetHost([](void*, scene::SceneAction action, void* context) { action(context, current); }, nullptr);
            // Runs after an extension's attach has created its system, which is when the waiting
            // records first have something to read them.
            registry.SetAfterAttach([](void*, Scene* target) { target->ResolveUnresolved(); }, nullptr);
        }
        ~OneSceneHost()
        {
            // The registry is shared by the whole process, so both hooks are taken out here;
            // otherwise a later Add would still call into a scene that the test has destroyed.
            auto& registry = scene::SceneExtensionRegistry::Instance();
            registry.SetHost(nullptr, nullptr);
            registry.SetAfterAttach(nullptr, nullptr);
        }
        // Static because the host lambda captures nothing and is given no context of its own. That
        // allows one host at a time.
        static inline Scene* current = nullptr;
    };

    // Registers StorageUnknown as an extension. It reaches a scene only through a host installed
    // beforehand, by OneSceneHost or by the scene subsystem. The key is the type's id, and callers
    // pass the same id to Remove at the end, so the entry does not leak into other tests.
    void AddUnknownStorage()
    {
        scene::SceneExtensionEntry entry;
        entry.name = "test.Unknown";
        entry.attach = [](Scene* scene) { scene->CreateSystem<StorageUnknown>(); };
        entry.key = core::TypeInfoOf<StorageUnknown>()->id;
        scene::SceneExtensionRegistry::Instance().Add(entry);
    }

    // Lists "entity=label" in the storage's own order, which lets the tests check the order of
    // resolving as well as the values. The storage has to exist in the scene already.
    std::vector<std::string> UnknownLabels(Scene& scene)
    {
        std::vector<std::string> labels;
        StorageUnknown* storage = scene.GetSystem<StorageUnknown>();
        for (EntityHandle e : storage->Components())
            labels.push_back(Str(scene.GetName(e)) + "=" + Str(storage->Get(e)->label.View()));
        return labels;
    }
} // namespace

// Kept records hold raw data in the encoding they were read from. The load captures text, so the
// text save reproduces the file exactly, while the binary save cannot embed that text and drops
// the records, with one counted warning for components and one for settings.
TEST(SceneUnresolved, TextRecordsLoadWithOneWarningAndDropFromBinaryWithACount)
{
    resourcetest::LogCapture log;
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.xml")), core::ErrorCode::Ok);
    EXPECT_EQ(log.Count(kKeptLine), 1);
    EXPECT_EQ(log.Count("Warning Scene: settings of system 'test.Missing' kept unresolved (no such system in this "
                        "build; preserved on save)"),
              1);
    EXPECT_EQ(scene->UnresolvedComponents().Size(), 3u);
    EXPECT_EQ(SaveText(*scene), ReadData("scene_unresolved.xml"));

    // Drops the load warnings, so the counts below belong to the binary save alone.
    log.Clear();
    std::string binary = SaveBinary(*scene);
    EXPECT_EQ(log.Count("Warning Scene: dropping 3 unresolved component record(s) captured in the other encoding "
                        "(their plugin was not loaded; load it and re-save to convert)"),
              1);
    EXPECT_EQ(log.Count("Warning Scene: dropping 1 unresolved settings record(s) captured in the other encoding "
                        "(their plugin was not loaded)"),
              1);
    // Reloading shows that the records really are absent from the binary document, not just
    // reported as dropped.
    auto reloaded = EquippedScene();
    ASSERT_EQ(Load(*reloaded, binary), core::ErrorCode::Ok);
    EXPECT_TRUE(reloaded->UnresolvedComponents().IsEmpty());
}

// Adding the extension is enough here: the host attaches the storage and the after-attach hook
// calls ResolveUnresolved. Records are taken from the back, so the last one stored, "third",
// becomes the first component in the storage.
TEST(SceneUnresolved, AnExtensionResolvesTextRecordsTheLaterStoredFirst)
{
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.xml")), core::ErrorCode::Ok);
    OneSceneHost host(scene.get());
    AddUnknownStorage();
    EXPECT_EQ(UnknownLabels(*scene), (std::vector<std::string>{"Child=third", "Other=second", "Root=first"}));
    EXPECT_TRUE(scene->UnresolvedComponents().IsEmpty());
    EXPECT_EQ(scene->GetSystem<StorageUnknown>()->Get(scene->FindByGuid(Id(3)))->flags, 2u);
    // Done while the host is still installed, since host is destroyed only at the end of the
    // scope.
    scene::SceneExtensionRegistry::Instance().Remove(core::TypeInfoOf<StorageUnknown>()->id);
}

// The same through the scene subsystem's own hooks: an extension added at run time reaches the
// scenes of its managers, and each re-parses what had waited for it.
TEST(SceneUnresolved, TheSceneSubsystemResolvesItsScenesWhenAnExtensionArrives)
{
    scene::SceneSubsystem subsystem;
    // Installs the subsystem's own registry hooks, which take the role OneSceneHost has in the
    // test before.
    subsystem.OnRegistered(nullptr);
    scene::SceneManager manager(core::DefaultAllocator());
    subsystem.AddSceneManager(&manager);
    Scene* level = manager.CreateScene("level", true);
    Equip(*level, true, true, true);
    // EXPECT and not ASSERT: a failed ASSERT would return at once and skip the Remove and
    // OnUnregistered calls at the end, leaving process-wide state behind for other tests.
    EXPECT_EQ(Load(*level, ReadData("scene_unresolved.xml")), core::ErrorCode::Ok);
    AddUnknownStorage();
    EXPECT_EQ(UnknownLabels(*level), (std::vector<std::string>{"Child=third", "Other=second", "Root=first"}));
    EXPECT_TRUE(level->UnresolvedComponents().IsEmpty());
    scene::SceneExtensionRegistry::Instance().Remove(core::TypeInfoOf<StorageUnknown>()->id);
    subsystem.OnUnregistered();
}

// The binary counterpart: records captured as binary survive a binary save byte for byte. One of
// the two owners is then destroyed before resolving, so its record has no entity to go to. It is
// consumed without a warning, and only the other owner gets a component.
TEST(SceneUnresolved, BinaryRecordsResolveThroughTheBlobAndMissingOwnersVanish)
{
    auto scene = EquippedScene();
    resourcetest::LogCapture log;
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.bin")), core::ErrorCode::Ok);
    EXPECT_EQ(log.Count(kKeptLine), 1);
    ASSERT_EQ(scene->UnresolvedComponents().Size(), 2u);
    EXPECT_FALSE(scene->UnresolvedComponents()[0].isText);
    // Written back unchanged in binary.
    EXPECT_EQ(SaveBinary(*scene), ReadData("scene_unresolved.bin"));
    scene->DestroyEntity(scene->FindByGuid(Id(1)));
    log.Clear();
    scene->CreateSystem<StorageUnknown>();
    // Called by hand because CreateSystem goes past the extension registry, so no after-attach
    // hook runs.
    scene->ResolveUnresolved();
    EXPECT_EQ(UnknownLabels(*scene), (std::vector<std::string>{"Child=two"}));
    EXPECT_TRUE(scene->UnresolvedComponents().IsEmpty());
    EXPECT_TRUE(log.Lines().empty());
}

// A record that cannot be parsed is not put back. It gives one warning and is gone, so a later
// resolve does not fail on it again. Both texts below are broken in the same way: the inner
// element is never closed before </object>.
TEST(SceneUnresolved, MalformedTextRecordWarnsAndIsConsumed)
{
    auto scene = EquippedScene();
    scene->CreateEntity(Id(1), "Owner");
    scene::UnresolvedComponentRecord record;
    record.owner = Id(1);
    record.type = core::WideString("test.Unknown");
    const char text[] = "<object name=\"data\"><u32 name=\"flags\">1</object>";
    // Stops at the terminator, so the record holds the text without a trailing zero byte.
    for (const char* c = text; *c != '\0'; ++c)
        record.data.PushBack(static_cast<u8>(*c));
    // Selects the text reader for the bytes; without it they would be taken as a binary blob.
    record.isText = true;
    scene->AddUnresolvedComponent(std::move(record));
    resourcetest::LogCapture log;
    scene->CreateSystem<StorageUnknown>();
    scene->ResolveUnresolved();
    EXPECT_EQ(log.Count("Warning Scene: unresolved component of type 'test.Unknown' failed to re-parse"), 1);
    EXPECT_TRUE(scene->UnresolvedComponents().IsEmpty());
    // The failed parse must not leave a half-read component on the owner.
    EXPECT_EQ(scene->GetSystem<StorageUnknown>()->Count(), 0u);

    // Settings the same way: one Warning naming the system, and the record is gone.
    scene::UnresolvedSettingsRecord settings;
    settings.system = core::WideString("test.Missing");
    const char settingsText[] = "<object name=\"settings\"><f32 name=\"gravity\">2</object>";
    for (const char* c = settingsText; *c != '\0'; ++c)
        settings.data.PushBack(static_cast<u8>(*c));
    settings.isText = true;
    scene->AddUnresolvedSettings(std::move(settings));
    scene->CreateSystem<MissingSettings>();
    // Clears the component warnings, so only the settings resolve is counted next.
    log.Clear();
    scene->ResolveUnresolved();
    EXPECT_EQ(log.Count("Warning Scene: unresolved settings of system 'test.Missing' failed to re-parse"), 1);
    EXPECT_TRUE(scene->UnresolvedSettings().IsEmpty());
}

// A matching name is not enough: the storage must also be one that documents save. If it took the
// records, the next save would not write its components and the data would be lost.
TEST(SceneUnresolved, AStorageThatIsNotSavedIsNeverOfferedTheRecords)
{
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.xml")), core::ErrorCode::Ok);
    const usize kept = scene->UnresolvedComponents().Size();
    ASSERT_GT(kept, 0u);
    UnsavedUnknown* unsaved = scene->CreateSystem<UnsavedUnknown>();
    scene->ResolveUnresolved();
    EXPECT_EQ(unsaved->Count(), 0u);
    EXPECT_EQ(scene->UnresolvedComponents().Size(), kept);
}

// Settings are resolved first stored, first applied, the opposite of components, and a call takes
// one record per system. With qualities 4 and 9 stored in that order, the first call gives 4 and
// leaves one record; the second gives 9 and leaves none.
TEST(SceneUnresolved, SettingsResolveOneRecordPerCall)
{
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.xml")), core::ErrorCode::Ok);
    ASSERT_EQ(scene->UnresolvedSettings().Size(), 1u);
    scene::UnresolvedSettingsRecord copy;
    copy.system = core::WideString("test.Missing");
    copy.data = scene->UnresolvedSettings()[0].data;
    copy.isText = true;
    // The second one stored is a copy with other values.
    std::string second(reinterpret_cast<const char*>(copy.data.Data()), copy.data.Size());
    // Both strings are 8 characters long, so only the digit changes. The text has to contain
    // ">4</u32>": if find returned npos, replace would throw.
    second.replace(second.find(">4</u32>"), 8, ">9</u32>");
    copy.data.Clear();
    for (char c : second)
        copy.data.PushBack(static_cast<u8>(c));
    scene->AddUnresolvedSettings(std::move(copy));
    MissingSettings* missing = scene->CreateSystem<MissingSettings>();
    scene->ResolveUnresolved();
    EXPECT_EQ(missing->settings.quality, 4u);
    EXPECT_EQ(missing->settings.gravity, 4.0f);
    ASSERT_EQ(scene->UnresolvedSettings().Size(), 1u);
    scene->ResolveUnresolved();
    EXPECT_EQ(missing->settings.quality, 9u);
    EXPECT_TRUE(scene->UnresolvedSettings().IsEmpty());
}

// A system that cannot read settings must not use up the record that carries its name. Resolving
// with it present leaves the record in place, and a capable system added later still receives
// quality 4.
TEST(SceneUnresolved, ASystemWithoutASettingsTypeLeavesTheRecordOfItsName)
{
    auto scene = EquippedScene();
    ASSERT_EQ(Load(*scene, ReadData("scene_unresolved.xml")), core::ErrorCode::Ok);
    ASSERT_EQ(scene->UnresolvedSettings().Size(), 1u);
    scene->CreateSystem<NamedWithoutSettings>();
    scene->ResolveUnresolved();
    ASSERT_EQ(scene->UnresolvedSettings().Size(), 1u);
    // The record is whole: the system that can read it gets its values.
    MissingSettings* missing = scene->CreateSystem<MissingSettings>();
    scene->ResolveUnresolved();
    EXPECT_EQ(missing->settings.quality, 4u);
    EXPECT_TRUE(scene->UnresolvedSettings().IsEmpty());
}

// Owners 1 to 5 have types a, b, a, c, a. Taking "a" yields owners 5, 3, 1, since the search runs
// from the back, and leaves b and c in their stored order. Later tests of resolve order rest on
// this reversal.
TEST(SceneUnresolved, TakeMovesRecordsOutInReverseAndKeepsTheRestInOrder)
{
    Scene scene(core::DefaultAllocator(), "take");
    const char* types[] = {"a", "b", "a", "c", "a"};
    for (u64 i = 0; i < 5; ++i)
    {
        scene::UnresolvedComponentRecord record;
        record.owner = Id(i + 1);
        record.type = core::WideString(types[i]);
        scene.AddUnresolvedComponent(std::move(record));
    }
    core::Array<scene::UnresolvedComponentRecord> taken;
    scene.TakeUnresolvedComponents("a", taken);
    ASSERT_EQ(taken.Size(), 3u);
    EXPECT_EQ(taken[0].owner, Id(5));
    EXPECT_EQ(taken[2].owner, Id(1));
    ASSERT_EQ(scene.UnresolvedComponents().Size(), 2u);
    EXPECT_EQ(Str(scene.UnresolvedComponents()[0].type.View()), "b");
    EXPECT_EQ(Str(scene.UnresolvedComponents()[1].type.View()), "c");
    scene::UnresolvedSettingsRecord out;
    // With no record of that name the call reports false.
    EXPECT_FALSE(scene.TakeUnresolvedSettings("none", out));
}

// ---- data that this build's types cannot read

namespace
{
    // "test.Health" at data version 2 stores hp, then regen; version 1 stored regen alone.
    struct Health
    {
        // The order of the fields is what makes old data dangerous. A version-1 blob holds a
        // single f32, and read as this layout its bytes would land in hp: 2.5f is 0x40200000,
        // which as an integer is 1075838976.
        i32 hp = 100;
        f32 regen = 0.0f;
        void Serialize(core::Serializer& serializer)
        {
            serializer.Field("hp", hp);
            serializer.Field("regen", regen);
        }
        static constexpr const char* kReflectedName = "Health";
        static constexpr const char* kReflectedNamespace = "rtti::scenetest";
        static void DescribeType(core::TypeBuilder<Health>& type) { type.DataVersion(2, 2, false); }
    };

    class HealthStorage final : public scene::ComponentStorage<Health>
    {
    public:
        // Shares its name with OtherHealthStorage. Documents find a storage by this name, so a
        // record of either type is offered to whichever storage the scene has.
        HealthStorage() : ComponentStorage<Health>("test.Health") {}
        bool IsSaved() override { return true; }
    };

    // Another type under the same storage name: a document of another build's field order.
    struct OtherHealth
    {
        f32 regen = 0.0f;
        void Serialize(core::Serializer& serializer) { serializer.Field("regen", regen); }
        static constexpr const char* kReflectedName = "OtherHealth";
        static constexpr const char* kReflectedNamespace = "rtti::scenetest";
        static void DescribeType(core::TypeBuilder<OtherHealth>& type) { type.DataVersion(1, 1, false); }
    };

    class OtherHealthStorage final : public scene::ComponentStorage<OtherHealth>
    {
    public:
        OtherHealthStorage() : ComponentStorage<OtherHealth>("test.Health") {}
        bool IsSaved() override { return true; }
    };

    // Settings at data version 2.
    struct TunedSettings
    {
        // The default of 4 differs from the 9 in the test blobs, so a misread or an overwrite
        // shows in the value.
        f32 speed = 4.0f;
        static constexpr const char* kReflectedName = "TunedSettings";
        static constexpr const char* kReflectedNamespace = "rtti::scenetest";
        static void DescribeType(core::TypeBuilder<TunedSettings>& type) { type.DataVersion(2, 2, false); }
    };

    class TunedSystem final : public scene::SceneSystem
    {
    public:
        const core::TypeInfo* SettingsType() override { return core::TypeInfoOf<TunedSettings>(); }
        // Gives access to the live settings object, next to the type that describes it.
        void* Settings() override { return &settings; }
        core::StringView ModuleName() override { return "test.Tuned"; }
        void SerializeSettings(core::Serializer& serializer) override { serializer.Field("speed", settings.speed); }
        TunedSettings settings;
    };

    // A binary blob as a versioned object writes it: its one "dataVersions" entry, then one f32.
    core::Array<u8> VersionedBlob(const core::TypeInfo* type, u32 version, f32 value)
    {
        // Written by hand and not through a storage, because a storage in this build would stamp
        // the current version. The type id is the real one, so the version is the only thing that
        // does not fit.
        core::MemoryStream memory;
        core::BinarySerializer writer(&memory, core::SerializeMode::Write);
        u32 count = 1;
        u64 id = type->id;
        writer.BeginArray(count);
        writer.Scalar(id);
        writer.Scalar(version);
        writer.EndArray();
        writer.Scalar(value);
        core::Array<u8> bytes;
        for (u8 byte : memory.Data())
            bytes.PushBack(byte);
        return bytes;
    }

    std::string Text(const core::Array<u8>& bytes)
    {
        return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    }

    // Hero (id 1) with a version-1 health blob of the version-2 type, settings of version 0, and a
    // pending prefab instance record whose override of Hero's health is a version-1 blob too.
    std::string MisfitDocument()
    {
        // This scene has neither a health storage nor the tuned system, so it cannot interpret the
        // records and writes their bytes as they are. They are marked as binary (isText false),
        // which matches SaveBinary; marked as text they would be dropped.
        Scene source(core::DefaultAllocator(), "Misfit");
        source.CreateEntity(Id(1), "Hero");
        source.AddUnresolvedComponent({Id(1), core::WideString("test.Health"),
                                       VersionedBlob(core::TypeInfoOf<Health>(), 1, 2.5f), false});
        source.AddUnresolvedSettings({core::WideString("test.Tuned"),
                                      VersionedBlob(core::TypeInfoOf<TunedSettings>(), 0, 9.0f), false});
        core::UniquePtr<scene::PrefabInstanceRecord> record = scene::MakePrefabInstanceRecord(source.Allocator());
        record->prefab = Id(100);
        record->rootLive = Id(50);
        // The single member is 60 on the prefab side and 50 in the scene. The op below names its
        // target by the prefab-side id, 60.
        record->memberSrc.PushBack(Id(60));
        record->memberLive.PushBack(Id(50));
        scene::ComponentOp op;
        op.src = Id(60);
        op.type = core::WideString("test.Health");
        op.blob = VersionedBlob(core::TypeInfoOf<Health>(), 1, 2.5f);
        record->componentOps.PushBack(std::move(op));
        source.AddPrefabInstanceRecord(std::move(record));
        return SaveBinary(source);
    }

    // Has the systems whose names the misfit document uses. The records are therefore refused for
    // their data version and not for a missing type.
    std::unique_ptr<Scene> HealthScene()
    {
        auto scene = std::make_unique<Scene>(core::DefaultAllocator(), "loaded");
        scene->CreateSystem<HealthStorage>();
        scene->CreateSystem<TunedSystem>();
        return scene;
    }

    // The bytes of what the scene keeps of the misfit document: component, settings, op.
    std::vector<std::string> KeptBytes(Scene& scene)
    {
        // Fixed order with a prefix for the kind, so one comparison shows which record was lost,
        // changed or duplicated.
        std::vector<std::string> kept;
        for (const scene::UnresolvedComponentRecord& record : scene.UnresolvedComponents())
            kept.push_back("component " + Text(record.data));
        for (const scene::UnresolvedSettingsRecord& record : scene.UnresolvedSettings())
            kept.push_back("settings " + Text(record.data));
        for (const auto& record : scene.PrefabInstanceRecords())
        {
            for (const scene::ComponentOp& op : record->componentOps)
                kept.push_back("op " + Text(op.blob));
        }
        return kept;
    }
} // namespace

// A known type with an unreadable version is treated like an unknown type: the bytes are kept, the
// live values are untouched and the user gets one warning. The document is then taken through
// binary, where all three records survive, and through XML, where only the prefab op does.
TEST(SceneMisfitData, BlobsOfOtherDataVersionsAreKeptAsTheyStandWithOneWarningEach)
{
    const std::string healthV1 = Text(VersionedBlob(core::TypeInfoOf<Health>(), 1, 2.5f));
    const std::string tunedV0 = Text(VersionedBlob(core::TypeInfoOf<TunedSettings>(), 0, 9.0f));
    const std::vector<std::string> expected = {"component " + healthV1, "settings " + tunedV0, "op " + healthV1};

    resourcetest::LogCapture log;
    auto scene = HealthScene();
    ASSERT_EQ(Load(*scene, MisfitDocument()), core::ErrorCode::Ok);
    // Nothing misread: no health from a regen of 2.5, and the settings keep their values.
    EXPECT_EQ(scene->GetSystem<HealthStorage>()->Get(scene->FindByGuid(Id(1))), nullptr);
    EXPECT_EQ(scene->GetSystem<TunedSystem>()->settings.speed, 4.0f);
    EXPECT_EQ(KeptBytes(*scene), expected);
    // Counted before the next load, since that one reads the same records while the same capture
    // is running.
    EXPECT_EQ(log.Count("Warning Scene: component 'test.Health' data was written with data version 1 and does not "
                        "read as this build's version 2 - records kept unresolved (preserved on save)"),
              1);
    EXPECT_EQ(log.Count("Warning Scene: settings of system 'test.Tuned' were written with data version 0 and do not "
                        "read as this build's version 2 - kept unresolved (preserved on save)"),
              1);

    // Binary: everything comes back byte for byte, and saving again writes the same document.
    std::string binary = SaveBinary(*scene);
    auto fromBinary = HealthScene();
    ASSERT_EQ(Load(*fromBinary, binary), core::ErrorCode::Ok);
    EXPECT_EQ(KeptBytes(*fromBinary), expected);
    EXPECT_EQ(SaveBinary(*fromBinary), binary);

    // XML: the op stays bytes (form 0), unchanged; the records captured in binary keep to their
    // own encoding, as those of a missing type do.
    std::string text = SaveText(*scene);
    EXPECT_NE(text.find("<u8 name=\"form\">0</u8>"), std::string::npos);
    EXPECT_EQ(log.CountPrefix("Warning Scene: dropping 1 unresolved component record(s) captured in the other encoding"),
              1);
    auto fromText = HealthScene();
    ASSERT_EQ(Load(*fromText, text), core::ErrorCode::Ok);
    // The component and the settings record were captured in binary and dropped by the text save;
    // the op has a byte form in XML and comes through unchanged.
    EXPECT_EQ(KeptBytes(*fromText), (std::vector<std::string>{"op " + healthV1}));
    EXPECT_EQ(SaveText(*fromText), text);
}

// While a system has a kept record, a save writes that record in place of the system's live
// settings. Writing both would put two records of one name in the document, and the defaults would
// overwrite real values on the next load.
TEST(SceneMisfitData, AKeptSettingsRecordIsWrittenOnceInThePlaceOfTheDefaults)
{
    const std::string tunedV0 = Text(VersionedBlob(core::TypeInfoOf<TunedSettings>(), 0, 9.0f));
    resourcetest::LogCapture log;
    auto scene = HealthScene();
    ASSERT_EQ(Load(*scene, MisfitDocument()), core::ErrorCode::Ok);
    const std::string resaved = SaveBinary(*scene);

    // A reader without the system sees exactly the one record the document had.
    Scene bare(core::DefaultAllocator(), "bare");
    // Without TunedSystem the settings records of the document all end up in the unresolved list,
    // so its size tells how many were written.
    bare.CreateSystem<HealthStorage>();
    ASSERT_EQ(Load(bare, resaved), core::ErrorCode::Ok);
    ASSERT_EQ(bare.UnresolvedSettings().Size(), 1u);
    EXPECT_EQ(Text(bare.UnresolvedSettings()[0].data), tunedV0);

    // A reader with it meets no defaults record that would overwrite its live values.
    auto again = HealthScene();
    // 7 is neither the default 4 nor the 9 in the blob, so an overwrite from either source would
    // be seen.
    again->GetSystem<TunedSystem>()->settings.speed = 7.0f;
    ASSERT_EQ(Load(*again, resaved), core::ErrorCode::Ok);
    EXPECT_EQ(again->GetSystem<TunedSystem>()->settings.speed, 7.0f);
    ASSERT_EQ(again->UnresolvedSettings().Size(), 1u);
    // The document is the same although the live speed is now 7: the kept record is written and
    // the live value is not.
    EXPECT_EQ(SaveBinary(*again), resaved);
}

// Here the blob comes from a real storage, and its version entry carries the id of OtherHealth.
// The name "test.Health" matches but the type does not, so the loader has to refuse the data even
// though the storage is found.
TEST(SceneMisfitData, BlobsOfAnotherFieldOrderAreKeptToo)
{
    // Written by a build whose "test.Health" is another type: its data versions name that type.
    Scene source(core::DefaultAllocator(), "Other");
    OtherHealthStorage* other = source.CreateSystem<OtherHealthStorage>();
    EntityHandle hero = source.CreateEntity(Id(1), "Hero");
    other->Add(hero).regen = 2.5f;
    core::Array<u8> blob;
    // The component's bytes on their own, to compare with the kept record and to look for inside
    // the saved document.
    other->WriteComponentBlob(hero, blob);
    std::string doc = SaveBinary(source);
    resourcetest::LogCapture log;
    auto scene = HealthScene();
    ASSERT_EQ(Load(*scene, doc), core::ErrorCode::Ok);
    EXPECT_EQ(scene->GetSystem<HealthStorage>()->Get(scene->FindByGuid(Id(1))), nullptr);
    ASSERT_EQ(scene->UnresolvedComponents().Size(), 1u);
    EXPECT_EQ(log.Count("Warning Scene: component 'test.Health' data was written with data version 1 and does not "
                        "read as this build's version 2 - records kept unresolved (preserved on save)"),
              1);
    EXPECT_EQ(Text(scene->UnresolvedComponents()[0].data), Text(blob));
    EXPECT_NE(SaveBinary(*scene).find(Text(blob)), std::string::npos);
}

// Covers two paths. A component in a prefab payload that does not fit is skipped with a warning
// and the entity is still created. An override that does not fit is kept among the pending ops of
// the instance, so it is not lost.
TEST(SceneMisfitData, PrefabPayloadSkipsTheComponentAndAnAppliedOpStaysPending)
{
    // A prefab whose root carries health in another build's layout.
    Scene source(core::DefaultAllocator(), "P");
    EntityHandle hero = source.CreateEntity(Id(60), "Hero");
    source.CreateSystem<OtherHealthStorage>()->Add(hero).regen = 2.5f;
    core::MemoryStream payload;
    core::ErrorCode saved = core::ErrorCode::Unknown;
    scene::SaveSubtreeDocument(saved, source, hero, payload, false);
    ASSERT_EQ(saved, core::ErrorCode::Ok);

    resourcetest::LogCapture log;
    auto scene = HealthScene();
    // Saving left the stream at its end; the reader has to start at the first byte.
    payload.Seek(0, core::SeekOrigin::Begin);
    EntityHandle root =
        scene::InstantiatePrefabPayload(*scene, payload, Id(100), EntityHandle(), nullptr, nullptr, nullptr, true);
    ASSERT_TRUE(root.IsValid());
    HealthStorage* health = scene->GetSystem<HealthStorage>();
    EXPECT_EQ(health->Get(root), nullptr);
    EXPECT_EQ(log.Count("Warning Scene: prefab component record 'test.Health' skipped (written with data version 1, "
                        "this build reads version 2)"),
              1);

    // An override of the member's health in the older layout leaves the component as it is and
    // waits, as it stands, among the pending ops; a later resolve keeps it there.
    health->Add(root).hp = 10;
    scene::PrefabState* state = scene->FindPrefabState(scene->GetGuid(root));
    ASSERT_NE(state, nullptr);
    scene::PrefabInstanceRecord record;
    scene::ComponentOp op;
    op.src = Id(60);
    op.type = core::WideString("test.Health");
    op.blob = VersionedBlob(core::TypeInfoOf<Health>(), 1, 2.5f);
    // Pushes a copy; the local op stays whole for the byte comparison at the end.
    record.componentOps.PushBack(op);
    scene::ApplyPrefabInstanceRecord(*scene, state, record);
    scene::ResolvePendingOps(*scene, *state);
    ASSERT_NE(health->Get(root), nullptr);
    EXPECT_EQ(health->Get(root)->hp, 10);
    EXPECT_EQ(health->Get(root)->regen, 0.0f);
    ASSERT_EQ(state->pendingOps.Size(), 1u);
    EXPECT_EQ(Text(state->pendingOps[0].blob), Text(op.blob));
    // Two in total, because the op is tried by the apply and again by the resolve.
    EXPECT_EQ(log.CountPrefix("Warning Scene: prefab override of component 'test.Health' was written with data "
                              "version 1 and does not read as this build's version 2"),
              2);
}

// A failed read must change nothing: an entity without the component does not gain one, and an
// entity with it keeps its values. Both ways to fail are tried on both entities, a wrong data
// version and a blob that ends too early.
TEST(SceneMisfitData, ReadComponentBlobIsAllOrNothing)
{
    auto scene = HealthScene();
    HealthStorage* health = scene->GetSystem<HealthStorage>();
    EntityHandle bare = scene->CreateEntity("bare");
    EntityHandle kept = scene->CreateEntity("kept");
    health->Add(kept) = Health{7, 1.5f};
    core::Array<u8> older = VersionedBlob(core::TypeInfoOf<Health>(), 1, 2.5f);
    core::Array<u8> whole;
    health->WriteComponentBlob(kept, whole);
    core::Array<u8> cut(whole);
    // Takes two bytes off the last field, regen, so hp can still be read in full. A reader that
    // filled the component in place would have changed it before noticing the end.
    cut.Resize(cut.Size() - 2);
    for (const core::Array<u8>* bytes : {&older, &cut})
    {
        EXPECT_FALSE(health->ReadComponentBlob(bare, bytes->AsSpan()));
        EXPECT_FALSE(health->Has(bare));
        EXPECT_FALSE(health->ReadComponentBlob(kept, bytes->AsSpan()));
        ASSERT_NE(health->Get(kept), nullptr);
        EXPECT_EQ(health->Get(kept)->hp, 7);
        EXPECT_EQ(health->Get(kept)->regen, 1.5f);
    }
    // The uncut bytes are accepted by the same entity, so the refusals above came from the data.
    EXPECT_TRUE(health->ReadComponentBlob(bare, whole.AsSpan()));
    EXPECT_EQ(health->Get(bare)->hp, 7);
}
