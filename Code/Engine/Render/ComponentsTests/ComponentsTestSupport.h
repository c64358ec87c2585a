#pragma once
// Helpers of the render component tests: scenes with the render systems, documents in memory,
// version-edited settings data, a recording log sink and meshes built in code.

#include "Assets/StaticMesh.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderSettingsSystems.h"
#include "Render/Components/RenderStorages.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace rendertest
{
    inline std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }
    inline core::Guid Id(u64 n) { return core::Guid(n, n); }

    // A scene with the ten render systems.
    inline std::unique_ptr<scene::Scene> RenderScene(const char* name = "render")
    {
        auto scene = std::make_unique<scene::Scene>(core::DefaultAllocator(), name);
        render::RenderModule::AddSceneSystems(scene.get());
        return scene;
    }

    inline std::string SaveText(scene::Scene& scene)
    {
        xml::XmlSerializer serializer(core::DefaultAllocator());
        scene::SerializeScene(serializer, scene, false, true, true);
        core::WideString text;
        serializer.WriteText(text);
        return Str(text.View());
    }

    inline std::string SaveBinary(scene::Scene& scene)
    {
        core::MemoryStream memory;
        core::BinarySerializer serializer(&memory, core::SerializeMode::Write);
        scene::SerializeScene(serializer, scene, false, true, false);
        return std::string(reinterpret_cast<const char*>(memory.Data().Data()), memory.Data().Size());
    }

    inline core::ErrorCode Load(scene::Scene& scene, const std::string& bytes)
    {
        core::MemoryStream memory;
        memory.Write(bytes.data(), bytes.size());
        memory.Seek(0, core::SeekOrigin::Begin);
        return scene::ReadSceneDocument(memory, scene);
    }

    inline std::string DataPath(const std::string& name) { return std::string(RENDER_COMPONENTS_DATA_DIR) + "/" + name; }

    inline std::string ReadData(const std::string& name)
    {
        std::ifstream file(DataPath(name), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Replaces every occurrence of `from` by `to`.
    inline std::string Replace(std::string text, const std::string& from, const std::string& to)
    {
        for (usize at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    // The settings part of a scene document's record: the data-version scope, then "settings".
    inline void SettingsRecord(core::Serializer& serializer, scene::SceneSystem& system)
    {
        serializer.DataVersions(*system.SettingsType());
        serializer.Key("settings");
        serializer.BeginObject();
        system.SerializeSettings(serializer);
        serializer.EndObject();
        serializer.PopDataVersions();
    }

    // The system's settings as the scene document keeps them.
    inline std::string WriteSettings(scene::SceneSystem& system)
    {
        xml::XmlSerializer serializer(core::DefaultAllocator());
        SettingsRecord(serializer, system);
        core::WideString text;
        serializer.WriteText(text);
        return Str(text.View());
    }

    // Reads settings text into the system; the serializer's error.
    inline core::ErrorCode ReadSettings(scene::SceneSystem& system, const std::string& text)
    {
        xml::Document document(core::DefaultAllocator());
        if (document.Parse(core::StringView(text.data(), text.size())) != xml::ParseStatus::Ok)
            return core::ErrorCode::Unknown;
        xml::XmlSerializer serializer(document);
        SettingsRecord(serializer, system);
        return serializer.Error();
    }

    // The settings text with its stored version changed (the own type's entry is the only one).
    inline std::string WithVersion(const std::string& text, u32 from, u32 to)
    {
        std::string needle = "name=\"version\">" + std::to_string(from) + "<";
        std::string replacement = "name=\"version\">" + std::to_string(to) + "<";
        return Replace(text, needle, replacement);
    }

    // Records the log lines of the scope.
    class LogCapture final : public core::LogSink
    {
    public:
        LogCapture() { core::Logger::Get().AddSink(this); }
        ~LogCapture() override { core::Logger::Get().RemoveSink(this); }
        LogCapture(const LogCapture&) = delete;
        LogCapture& operator=(const LogCapture&) = delete;

        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            lines.push_back(Str(category) + ": " + Str(message));
            levels.push_back(level);
        }

        std::vector<std::string> lines;
        std::vector<core::LogLevel> levels; // levels[i] is the level of lines[i]
    };

    // A mesh of the given triangles (three corners each), not indexed, with its box.
    inline core::Ref<assets::StaticMesh> TriangleMesh(const std::vector<core::Float3>& corners)
    {
        core::Ref<assets::StaticMesh> mesh = core::MakeRef<assets::StaticMesh>(core::DefaultAllocator());
        for (const core::Float3& p : corners)
            mesh->m_vertices.EmplaceBack().position = p;
        mesh->ComputeBounds();
        return mesh;
    }
} // namespace rendertest

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "TempFolder.h"

namespace rendertest
{
    // ".xasset" documents in a temporary folder, their catalog and a resource manager over it.
    class AssetFixture
    {
    public:
        AssetFixture() : m_fileSystem(core::StringView(m_folder.Path().c_str()))
        {
            render::RegisterRenderTypes();
            Rescan();
        }

        // Writes the document as a new asset; its Guid (nil when it did not write).
        core::Guid Add(const std::string& name, core::ISerializable& document)
        {
            core::AssetEntry* entry = m_catalog->Root().CreateAsset(core::StringView(name.c_str()), *document.GetType());
            if (entry == nullptr || entry->WriteDocument(document) != core::ErrorCode::Ok)
                return core::Guid();
            return entry->Guid();
        }

        // The text of the asset's document file.
        std::string Text(const core::Guid& id)
        {
            core::AssetEntry* entry = m_catalog->FindByGuid(id);
            if (entry == nullptr)
                return std::string();
            std::ifstream file(FilePath(*entry), std::ios::binary);
            std::ostringstream text;
            text << file.rdbuf();
            return text.str();
        }

        void Overwrite(const core::Guid& id, const std::string& text)
        {
            core::AssetEntry* entry = m_catalog->FindByGuid(id);
            ASSERT_NE(entry, nullptr);
            std::ofstream file(FilePath(*entry), std::ios::binary | std::ios::trunc);
            file << text;
        }

        std::string FilePath(core::AssetEntry& entry) { return m_folder.Path() + "/" + Str(entry.Path().View()); }

        // A new catalog over the folder and a new manager over it.
        void Rescan()
        {
            m_manager.reset();
            m_catalog = std::make_unique<core::AssetCatalog>(core::DefaultAllocator(), &m_fileSystem,
                                                             core::SerializerFactory(&xml::XmlSerializerFactory),
                                                             ".xasset", core::FactoryRegistry::Get(),
                                                             core::TypeRegistry::Get());
            m_manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), m_catalog.get(), nullptr);
        }

        core::AssetCatalog& Catalog() { return *m_catalog; }
        resource::ResourceManager& Manager() { return *m_manager; }

    private:
        coretest::TempFolder m_folder;
        core::DirectoryFileSystem m_fileSystem;
        std::unique_ptr<core::AssetCatalog> m_catalog;
        std::unique_ptr<resource::ResourceManager> m_manager;
    };
} // namespace rendertest
