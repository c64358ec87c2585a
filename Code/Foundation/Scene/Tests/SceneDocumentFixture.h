/*
 * Supplies small component types, the storages that hold them and a settings system, then fills a
 * scene with data that uses them. Equip goes first: BuildSampleScene fetches StorageA and StorageB
 * from the scene and adds components through them. Saving and loading both run through the
 * Serialize methods, where one list of fields serves both directions, so field names and their
 * order there are the stored format. Reflection is described apart from that, in DescribeType.
 */
#pragma once
// Storages and a settings system for the scene document tests and fuzz targets: "test.A" (int,
// float, one entity reference and a list of them), "test.B" (flags and a label), the stand-in
// storage "test.Unknown" that a later extension supplies, and a system with settings.

#include "Core/Reflection/Reflection.h"
#include "Scene/Component.h"
#include "Scene/EntityRef.h"
#include "Scene/PrefabState.h"
#include "Scene/Scene.h"
#include "Serialization/Serializer.h"

namespace scenetest
{
    struct TestA
    {
        i32 count = 0;
        f32 value = 0.0f;
        scene::EntityRef target;
        core::Array<scene::EntityRef> targets;

        // Runs for writing and reading alike: Field either stores the member or fills it, so a
        // field added, renamed or moved here changes documents in both directions.
        void Serialize(core::Serializer& serializer)
        {
            serializer.Field("count", count);
            serializer.Field("value", value);
            serializer.Field("target", target.id);
            serializer.Key("targets");
            u32 size = static_cast<u32>(targets.Size());
            // When writing, size goes in as the number of references; when reading, it comes back
            // as the stored count, which the loop below uses.
            serializer.BeginArray(size);
            if (serializer.Mode() == core::SerializeMode::Read)
            {
                // Grown as the references arrive: the stored count is not trusted.
                targets.Clear();
                // Stops at the first error: a count of 4,000,000,000 followed by two references
                // ends on the third pass, with two entries in the array.
                for (u32 i = 0; i < size && serializer.Ok(); ++i)
                {
                    scene::EntityRef ref;
                    serializer.Field("id", ref.id);
                    // A failed Field leaves ref without a usable id, so it is not appended.
                    if (serializer.Ok())
                        targets.PushBack(ref);
                }
            }
            else
            {
                for (scene::EntityRef& ref : targets)
                    serializer.Field("id", ref.id);
            }
            serializer.EndArray();
        }

        static constexpr const char* kReflectedName = "TestA";
        static constexpr const char* kReflectedNamespace = "rtti::scenetest";
        static void DescribeType(core::TypeBuilder<TestA>& type)
        {
            // The properties below have EntityRef types, so the scene's own types are registered
            // before they are described.
            rtti::scene::EnsureTypesRegistered();
            // Not the same list as in Serialize: value is saved with the component but is no
            // reflected property.
            type.Property<&TestA::count>("count")
                .Property<&TestA::target>("target")
                .Property<&TestA::targets>("targets", core::kPropertyCollection);
        }
    };

    struct TestB
    {
        u32 flags = 0;
        core::WideString label;

        void Serialize(core::Serializer& serializer)
        {
            serializer.Field("flags", flags);
            serializer.Field("label", label);
        }

        static constexpr const char* kReflectedName = "TestB";
        static constexpr const char* kReflectedNamespace = "rtti::scenetest";
        static void DescribeType(core::TypeBuilder<TestB>& type) { static_cast<void>(type); }
    };

    class StorageA final : public scene::ComponentStorage<TestA>
    {
    public:
        StorageA() : ComponentStorage<TestA>("test.A") {}
        bool IsSaved() override { return true; }
        i32 Order() override { return 10; }
    };

    class StorageB final : public scene::ComponentStorage<TestB>
    {
    public:
        StorageB() : ComponentStorage<TestB>("test.B") {}
        bool IsSaved() override { return true; }
        i32 Order() override { return 20; }
    };

    // Supplies the type that documents name "test.Unknown" (fields as "test.B").
    class StorageUnknown final : public scene::ComponentStorage<TestB>
    {
    public:
        // Equip does not create this storage, so an equipped scene has no home for "test.Unknown"
        // records until a test adds it.
        StorageUnknown() : ComponentStorage<TestB>("test.Unknown") {}
        bool IsSaved() override { return true; }
        i32 Order() override { return 30; }
    };

    struct TestSettings
    {
        f32 gravity = -9.5f;
        // The sample document stores 3, so a load that skipped the settings would show up as this
        // default of 2.
        u32 quality = 2;

        static constexpr const char* kReflectedName = "TestSettings";
        static constexpr const char* kReflectedNamespace = "rtti::scenetest";
        static void DescribeType(core::TypeBuilder<TestSettings>& type) { static_cast<void>(type); }
    };

    class SettingsSystem final : public scene::SceneSystem
    {
    public:
        const core::TypeInfo* SettingsType() override { return core::TypeInfoOf<TestSettings>(); }
        void* Settings() override { return &settings; }
        core::StringView ModuleName() override { return "test.Settings"; }
        void SerializeSettings(core::Serializer& serializer) override
        {
            serializer.Field("gravity", settings.gravity);
            serializer.Field("quality", settings.quality);
        }
        i32 Order() override { return 40; }

        TestSettings settings;
    };

    // Gives the scene the chosen fixture systems.
    inline void Equip(scene::Scene& scene, bool withA = true, bool withB = true, bool withSettings = true)
    {
        if (withA)
            scene.CreateSystem<StorageA>();
        if (withB)
            scene.CreateSystem<StorageB>();
        if (withSettings)
            scene.CreateSystem<SettingsSystem>();
    }
    // A scene with every record kind: a hierarchy, components of both types, settings, and a live
    // prefab instance (members, a moved member, a changed, an added and a removed component, a
    // destroyed member). Needs the fixture systems (Equip).
    inline void BuildSampleScene(scene::Scene& scene)
    {
        scene.SetName("Sample");
        scene::EntityHandle root = scene.CreateEntity(core::Guid(1, 1), "Root");
        scene::EntityHandle child = scene.CreateEntity(core::Guid(2, 2), "Child");
        scene.SetParent(child, root);
        scene.SetLocalPosition(child, {1.5f, 0.25f, -2.0f});
        scene.SetActive(child, false);
        StorageA* a = scene.GetSystem<StorageA>();
        StorageB* b = scene.GetSystem<StorageB>();
        // The reference is done with before the next Add to this storage, so nothing here relies
        // on components staying in place.
        TestA& value = a->Add(child);
        value.count = 7;
        value.value = 0.1f;
        // References hold ids, not handles, so they can be saved; this one names Root, and the
        // list below names Root and Child itself.
        value.target.id = core::Guid(1, 1);
        value.targets.PushBack({core::Guid(1, 1)});
        value.targets.PushBack({core::Guid(2, 2)});
        b->Add(root).label = core::WideString("root <&> label");

        // The instance: root 50 under Root, members 50 and 51; 52 was destroyed.
        scene::EntityHandle instance = scene.CreateEntity(core::Guid(50, 50), "Instance");
        scene::EntityHandle member = scene.CreateEntity(core::Guid(51, 51), "Member");
        scene.SetParent(instance, root);
        scene.SetParent(member, instance);
        a->Add(instance).count = 1;
        b->Add(member).flags = 3;
        core::UniquePtr<scene::PrefabState> state = scene::MakePrefabState(scene.Allocator());
        state->prefab = core::Guid(100, 100);
        state->root = core::Guid(50, 50);
        // memberSrc and memberLive are parallel: source 60 is live 50, 61 is 51 and 62 is 52. No
        // entity 52 is created, which makes the third pair a destroyed member.
        state->memberSrc.PushBack(core::Guid(60, 60));
        state->memberSrc.PushBack(core::Guid(61, 61));
        state->memberSrc.PushBack(core::Guid(62, 62));
        state->memberLive.PushBack(core::Guid(50, 50));
        state->memberLive.PushBack(core::Guid(51, 51));
        state->memberLive.PushBack(core::Guid(52, 52));
        // One slot for each of the three member pairs, the destroyed one included.
        state->baselineTransforms.Resize(3);
        // Must come before the edits below. They are meant to differ from the baseline; captured
        // later, they would be part of it and the instance would look unchanged.
        scene::RecaptureBaselines(scene, *state);
        // Baseline 1, now 2: the changed component. The next lines move the member, give it a
        // component it lacked and take away the one it had.
        a->Get(instance)->count = 2;
        scene.SetLocalPosition(member, {0.0f, 1.0f, 0.0f});
        a->Add(member).value = 4.0f;
        b->Remove(member);
        scene::ComponentOp pending;
        // Aimed at source member 61, which is live entity 51, with a type that no fixture storage
        // supplies, so the op can only wait.
        pending.src = core::Guid(61, 61);
        pending.type = core::WideString("test.Plugin");
        pending.op = 1;
        pending.blob.PushBack(1);
        pending.blob.PushBack(255);
        state->pendingOps.PushBack(pending);
        // Ownership passes to the scene here, so everything put into state has to be set before
        // this line.
        scene.AddPrefabState(std::move(state));
    }
} // namespace scenetest
