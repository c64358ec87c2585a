#pragma once
// Helpers of the scene document tests: saving and loading through memory, the golden files, and
// a small sample scene.

#include "SceneDocumentFixture.h"

#include "Core/IO/Stream.h"
#include "Scene/PrefabState.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace scenetest
{
    inline std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // A fixed Guid whose halves are both `n` (nil for 0).
    inline core::Guid Id(u64 n) { return core::Guid(n, n); }

    inline std::string SaveText(scene::Scene& scene, bool snapshot = false, bool withSettings = true)
    {
        xml::XmlSerializer serializer(core::DefaultAllocator());
        scene::SerializeScene(serializer, scene, snapshot, withSettings, true);
        core::WideString text;
        serializer.WriteText(text);
        return Str(text.View());
    }

    inline std::string SaveBinary(scene::Scene& scene, bool snapshot = false, bool withSettings = true)
    {
        core::MemoryStream memory;
        core::BinarySerializer serializer(&memory, core::SerializeMode::Write);
        scene::SerializeScene(serializer, scene, snapshot, withSettings, false);
        return std::string(reinterpret_cast<const char*>(memory.Data().Data()), memory.Data().Size());
    }

    // Reads a whole document (either encoding) into the scene.
    inline core::ErrorCode Load(scene::Scene& scene, const std::string& bytes)
    {
        core::MemoryStream memory;
        memory.Write(bytes.data(), bytes.size());
        memory.Seek(0, core::SeekOrigin::Begin);
        return scene::ReadSceneDocument(memory, scene);
    }

    inline std::string DataPath(const std::string& name) { return std::string(ENGINE_TEST_DATA_DIR) + "/" + name; }

    inline std::string ReadData(const std::string& name)
    {
        std::ifstream file(DataPath(name), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    inline std::unique_ptr<scene::Scene> EquippedScene(bool withA = true, bool withB = true, bool withSettings = true)
    {
        auto scene = std::make_unique<scene::Scene>(core::DefaultAllocator(), "loaded");
        Equip(*scene, withA, withB, withSettings);
        return scene;
    }

    // Whether any live entity carries that name.
    inline bool HasEntityNamed(scene::Scene& scene, const char* name) { return scene.FindByName(name).IsValid(); }
} // namespace scenetest
