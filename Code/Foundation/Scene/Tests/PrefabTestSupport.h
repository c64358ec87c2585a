#pragma once
// Fixture of the prefab tests: an asset catalog in a temporary folder holding prefab assets with
// their "scene" sidecars, a resource manager whose task pool has workers, the prefab factory with
// a scene setup that attaches the test storages, and the sample prefabs: A (a root of scale 2 with
// two children, "test.A" with entity references, "test.B"), B (nests A), S (nests itself) and a
// chain of seventeen plain prefabs.

#include "SceneDocumentTestSupport.h"

#include "ResourceTestSupport.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Threading/TaskPool.h"
#include "Scene/Prefabs.h"
#include "Scene/Scene.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace prefabtest
{
    using namespace scenetest;
    using resourcetest::LogCapture;
    using scene::EntityHandle;
    using scene::Scene;

    inline const core::Guid kPrefabA = core::Guid(0xAA, 1);
    inline const core::Guid kPrefabB = core::Guid(0xBB, 1);
    inline const core::Guid kPrefabS = core::Guid(0x55, 1);
    inline core::Guid ChainId(u64 i) { return core::Guid(0xC000 + i, 1); }

    inline std::string Bytes(core::MemoryStream& memory)
    {
        return std::string(reinterpret_cast<const char*>(memory.Data().Data()), memory.Data().Size());
    }

    inline std::string SaveSubtree(Scene& scene, EntityHandle root, bool asText)
    {
        core::MemoryStream memory;
        core::ErrorCode result = core::ErrorCode::Ok;
        scene::SaveSubtreeDocument(result, scene, root, memory, asText);
        EXPECT_EQ(result, core::ErrorCode::Ok);
        return Bytes(memory);
    }

    // Prefab A: "ARoot" (scale 2, test.B) with "AChild1" (test.A: count, a reference to AChild2,
    // a list {ARoot, an entity outside the prefab, nil}) and "AChild2".
    inline std::string PayloadA(bool asText, i32 count = 5, bool withUnknown = false)
    {
        Scene scene(core::DefaultAllocator(), "A");
        Equip(scene, true, true, false);
        if (withUnknown)
            scene.CreateSystem<StorageUnknown>();
        EntityHandle root = scene.CreateEntity(Id(0xA0), "ARoot");
        EntityHandle first = scene.CreateEntity(Id(0xA1), "AChild1");
        EntityHandle second = scene.CreateEntity(Id(0xA2), "AChild2");
        scene.SetParent(first, root);
        scene.SetParent(second, root);
        core::Transform local;
        local.scale = {2.0f, 2.0f, 2.0f};
        scene.SetLocalTransform(root, local);
        scene.SetLocalPosition(second, {0.0f, 3.0f, 0.0f});
        TestA& a = scene.GetSystem<StorageA>()->Add(first);
        a.count = count;
        a.target.id = Id(0xA2);
        a.targets.PushBack({Id(0xA0)});
        a.targets.PushBack({Id(0x999)});
        a.targets.PushBack({core::Guid()});
        scene.GetSystem<StorageB>()->Add(root).label = core::WideString("a root");
        if (withUnknown)
            scene.GetSystem<StorageUnknown>()->Add(second).flags = 9;
        return SaveSubtree(scene, root, asText);
    }

    inline core::Guid MemberOf(const scene::PrefabState& state, core::Guid src)
    {
        for (usize i = 0; i < state.memberSrc.Size(); ++i)
        {
            if (state.memberSrc[i] == src)
                return state.memberLive[i];
        }
        return core::Guid();
    }

    // A payload read into a scene through a plain stream.
    inline EntityHandle Instantiate(Scene& scene, const std::string& payload, core::Guid prefab,
                                    EntityHandle parent = EntityHandle(), const scene::PrefabPayloadResolve* resolve = nullptr)
    {
        core::MemoryStream memory;
        memory.Write(payload.data(), payload.size());
        memory.Seek(0, core::SeekOrigin::Begin);
        return scene::InstantiatePrefabPayload(scene, memory, prefab, parent, nullptr, resolve, nullptr, true);
    }

    // Prefab B: "BRoot" with "BChild" and an instance of A under BRoot (after BChild).
    inline std::string PayloadB(bool asText)
    {
        Scene scene(core::DefaultAllocator(), "B");
        scene.SetRandomSeed(7);
        Equip(scene, true, true, false);
        EntityHandle root = scene.CreateEntity(Id(0xB0), "BRoot");
        EntityHandle child = scene.CreateEntity(Id(0xB1), "BChild");
        scene.SetParent(child, root);
        scene.GetSystem<StorageB>()->Add(child).flags = 4;
        EntityHandle nested = Instantiate(scene, PayloadA(false), kPrefabA, root);
        EXPECT_TRUE(nested.IsValid());
        return SaveSubtree(scene, root, asText);
    }

    // Prefab S: "SRoot" with an instance record of S itself.
    inline std::string PayloadS()
    {
        Scene scene(core::DefaultAllocator(), "S");
        Equip(scene, true, true, false);
        EntityHandle root = scene.CreateEntity(Id(0x50), "SRoot");
        EntityHandle inner = scene.CreateEntity(Id(0x51), "SInner");
        scene.SetParent(inner, root);
        core::UniquePtr<scene::PrefabState> state = scene::MakePrefabState(scene.Allocator());
        state->prefab = kPrefabS;
        state->root = Id(0x51);
        state->memberSrc.PushBack(Id(0x60));
        state->memberLive.PushBack(Id(0x51));
        state->baselineTransforms.Resize(1);
        scene.AddPrefabState(std::move(state));
        return SaveSubtree(scene, root, false);
    }

    // One plain entity.
    inline std::string PayloadPlain(const char* name)
    {
        Scene scene(core::DefaultAllocator(), "P");
        Equip(scene, true, true, false);
        return SaveSubtree(scene, scene.CreateEntity(Id(0x77), name), false);
    }

    // The catalog, manager and factory, with the sample prefabs written.
    class PrefabWorld
    {
    public:
        PrefabWorld(bool writeSamples = true) : m_fileSystem(core::StringView(m_folder.Path().c_str()))
        {
            scene::RegisterPrefabTypes();
            resourcetest::RegisterTestTypes();
            m_catalog = std::make_unique<core::AssetCatalog>(
                core::DefaultAllocator(), &m_fileSystem, core::SerializerFactory(&xml::XmlSerializerFactory), ".xasset",
                core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            m_setup.setup = [](Scene* target) { Equip(*target, true, true, false); };
            m_factory = core::MakeUnique<scene::PrefabFactory>(core::DefaultAllocator(), core::DefaultAllocator(), &m_setup);
            m_manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), m_catalog.get(), &m_pool);
            m_manager->AddFactory(m_factory.Get());
            if (!writeSamples)
                return;
            WritePrefab(kPrefabA, "A", PayloadA(false));
            WritePrefab(kPrefabB, "B", PayloadB(false));
            WritePrefab(kPrefabS, "S", PayloadS());
            for (u64 i = 1; i <= 17; ++i)
                WritePrefab(ChainId(i), "C" + std::to_string(i), PayloadPlain("Link"));
        }
        ~PrefabWorld() { m_manager.reset(); }

        // Writes (or rewrites) an asset of the document type with the bytes as its "scene" sidecar.
        void WriteAsset(core::Guid id, const std::string& name, const core::TypeInfo& type, const std::string& bytes)
        {
            core::AssetEntry* entry = m_catalog->FindByGuid(id);
            if (entry == nullptr)
                entry = m_catalog->Root().CreateAssetWithGuid(id, core::StringView(name.c_str()), type);
            core::Ref<core::ISerializable> document;
            if (&type == core::TypeInfoOf<scene::PrefabDocument>())
                document = core::MakeRef<scene::PrefabDocument>(core::DefaultAllocator());
            else
                document = core::MakeRef<scene::SceneDocument>(core::DefaultAllocator());
            EXPECT_EQ(entry->WriteDocument(*document), core::ErrorCode::Ok);
            EXPECT_EQ(entry->WriteSidecar("scene",
                                          core::Span<const u8>(reinterpret_cast<const u8*>(bytes.data()), bytes.size()), true),
                      core::ErrorCode::Ok);
        }
        void WritePrefab(core::Guid id, const std::string& name, const std::string& payload)
        {
            WriteAsset(id, name, *core::TypeInfoOf<scene::PrefabDocument>(), payload);
        }

        resource::ResourceManager& Manager() { return *m_manager; }
        core::AssetCatalog& Catalog() { return *m_catalog; }
        const scene::SceneSetupService& Setup() const { return m_setup; }

        // A scene with the test storages and the prefab system holding the manager.
        std::unique_ptr<Scene> NewScene(const char* name = "world")
        {
            auto scene = std::make_unique<Scene>(core::DefaultAllocator(), name);
            Equip(*scene, true, true, false);
            scene->CreateSystem<scene::ScenePrefabSystem>()->SetResourceManager(m_manager.get());
            return scene;
        }

    private:
        coretest::TempFolder m_folder;
        core::DirectoryFileSystem m_fileSystem;
        std::unique_ptr<core::AssetCatalog> m_catalog;
        core::TaskPool m_pool{core::DefaultAllocator(), 2};
        scene::SceneSetupService m_setup;
        core::UniquePtr<scene::PrefabFactory> m_factory;
        std::unique_ptr<resource::ResourceManager> m_manager;
    };

    // Counts log lines that contain the text.
    inline int CountContaining(LogCapture& log, const std::string& text)
    {
        int count = 0;
        for (const std::string& line : log.Lines())
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
} // namespace prefabtest
