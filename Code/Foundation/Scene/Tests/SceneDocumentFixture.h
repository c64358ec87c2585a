#pragma once
// Storages and a settings system for the scene document tests and fuzz targets: "test.A" (int,
// float, one entity reference and a list of them), "test.B" (flags and a label), the stand-in
// storage "test.Unknown" that a later extension supplies, and a system with settings.

#include "Core/Reflection/Reflection.h"
#include "Scene/Component.h"
#include "Scene/EntityRef.h"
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

        void Serialize(core::Serializer& serializer)
        {
            serializer.Field("count", count);
            serializer.Field("value", value);
            serializer.Field("target", target.id);
            serializer.Key("targets");
            u32 size = static_cast<u32>(targets.Size());
            serializer.BeginArray(size);
            if (serializer.Mode() == core::SerializeMode::Read)
            {
                // Grown as the references arrive: the stored count is not trusted.
                targets.Clear();
                for (u32 i = 0; i < size && serializer.Ok(); ++i)
                {
                    scene::EntityRef ref;
                    serializer.Field("id", ref.id);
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
        static void DescribeType(core::TypeBuilder<TestA>& type) { static_cast<void>(type); }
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
        StorageUnknown() : ComponentStorage<TestB>("test.Unknown") {}
        bool IsSaved() override { return true; }
        i32 Order() override { return 30; }
    };

    struct TestSettings
    {
        f32 gravity = -9.5f;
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
} // namespace scenetest
