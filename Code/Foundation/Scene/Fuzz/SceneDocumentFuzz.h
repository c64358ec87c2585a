#pragma once
// The scene document fuzz harness: read the input into a scene that has the test storages but
// lacks "test.B", add that storage through a run-time extension (which re-parses what stayed
// unresolved), then write the scene back in both encodings and both layouts and read our own
// binary output again.

#include "../Tests/SceneDocumentFixture.h"
#include "FuzzSupport.h"

#include "Core/Log.h"
#include "Scene/SceneDocument.h"
#include "Scene/SceneExtensionRegistry.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

namespace scenefuzz
{
    inline scene::Scene*& CurrentScene()
    {
        static scene::Scene* current = nullptr;
        return current;
    }

    inline void Host(void*, scene::SceneAction action, void* context)
    {
        if (CurrentScene() != nullptr)
            action(context, CurrentScene());
    }

    inline void ResolveAfterAttach(void*, scene::Scene* scene) { scene->ResolveUnresolved(); }

    inline void AttachStorageB(scene::Scene* scene) { scene->CreateSystem<scenetest::StorageB>(); }

    inline void Initialize()
    {
        fuzz::InstallCheckHook();
        core::Logger::Get().SetLevel(core::LogLevel::Off);
        scene::SceneExtensionRegistry::Instance().SetHost(&Host, nullptr);
        scene::SceneExtensionRegistry::Instance().SetAfterAttach(&ResolveAfterAttach, nullptr);
    }

    inline void WriteEverything(scene::Scene& scene)
    {
        for (bool snapshot : {false, true})
        {
            core::MemoryStream binary;
            {
                core::BinarySerializer writer(&binary, core::SerializeMode::Write);
                scene::SerializeScene(writer, scene, snapshot, true, false);
            }
            xml::XmlSerializer text(core::DefaultAllocator());
            scene::SerializeScene(text, scene, snapshot, true, true);
            core::WideString out;
            text.WriteText(out);

            // Our own binary output reads back into a scene of the same systems.
            scene::Scene again(core::DefaultAllocator(), "again");
            scenetest::Equip(again);
            binary.Seek(0, core::SeekOrigin::Begin);
            core::BinarySerializer reader(&binary, core::SerializeMode::Read);
            scene::SerializeScene(reader, again, snapshot, true, false);
        }
    }

    inline void Run(const u8* data, size_t size, bool asText)
    {
        scene::Scene scene(core::DefaultAllocator(), "fuzz");
        scenetest::Equip(scene, true, false, true);
        CurrentScene() = &scene;
        core::MemoryStream input;
        input.Write(data, size);
        input.Seek(0, core::SeekOrigin::Begin);
        if (asText)
        {
            scene::SceneDocumentReader reader;
            core::Serializer* serializer = reader.Open(input);
            if (serializer != nullptr)
                scene::SerializeScene(*serializer, scene, false, true, reader.IsText());
        }
        else
        {
            core::BinarySerializer serializer(&input, core::SerializeMode::Read);
            scene::SerializeScene(serializer, scene, false, true, false);
        }

        const u64 key = core::TypeInfoOf<scenetest::StorageB>()->id;
        scene::SceneExtensionEntry entry;
        entry.name = "test.B";
        entry.attach = &AttachStorageB;
        entry.key = key;
        scene::SceneExtensionRegistry::Instance().Add(entry);
        WriteEverything(scene);
        scene::SceneExtensionRegistry::Instance().Remove(key);
        CurrentScene() = nullptr;
    }
} // namespace scenefuzz
