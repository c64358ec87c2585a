/*
 * Gives a test its surroundings as plain locals whose constructors do the setup and whose
 * destructors undo it. Declaration order therefore matters: a data root comes before the engine
 * that gets a pointer to its file system, and a log recorder before the engine whose start-up it
 * should record. Building an Engine only registers subsystems; the main root appears when the test
 * calls registry.Start(). GuiCatalog stands apart from Engine and chains its own folder, file
 * system, catalog and resource manager, each resting on the one before.
 */
#pragma once
// What the GUI subsystem's tests share: a registry with the scene, input and render subsystems
// (the render subsystem without a device), a log recorder, a temporary data root and a catalog of
// GUI assets in a temporary folder with a resource manager over it.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Log.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Runtime/SubsystemRegistry.h"
#include "GameGui/GuiAssets.h"
#include "GameGui/GuiSystem.h"
#include "Input/Input.h"
#include "Render/Core/RenderSubsystem.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Scene/SceneSubsystem.h"
#include "Serialization/AssetCatalog.h"
#include "TempFolder.h"
#include "VectorGraphics/VectorImage.h"
#include "Xml/XmlSerializer.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace guitest
{
    // Every record of the log while it lives, as "[Level] Category: message".
    class LogLines final : public core::LogSink
    {
    public:
        // The logger keeps the address of this object, so the destructor has to take it out again.
        // Records written before construction are not seen.
        LogLines() { core::Logger::Get().AddSink(this); }
        ~LogLines() override { core::Logger::Get().RemoveSink(this); }
        // A copy would never be added to the logger, yet its destructor would still try to remove
        // it.
        LogLines(const LogLines&) = delete;
        LogLines& operator=(const LogLines&) = delete;

        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            static const char* const kNames[] = {"Trace", "Debug", "Info", "Warning", "Error", "Fatal", "Off"};
            std::string line = "[";
            // Level 2 gives "Info". A value past the table falls back to index 6, so an unknown
            // level reads "Off" instead of reading outside the array.
            line += kNames[static_cast<u8>(level) < 7 ? static_cast<u8>(level) : 6];
            line += "] ";
            line.append(category.Data(), category.Size());
            line += ": ";
            line.append(message.Data(), message.Size());
            lines.push_back(line);
        }
        // Compares whole lines, level and category included, so a test using it also fixes the
        // exact wording of the message.
        usize Count(const std::string& line) const
        {
            usize count = 0;
            for (const std::string& entry : lines)
                count += entry == line ? 1 : 0;
            return count;
        }
        // Counts lines, not occurrences: a line that holds the text twice adds 1.
        usize CountContaining(const std::string& text) const
        {
            usize count = 0;
            for (const std::string& entry : lines)
                count += entry.find(text) != std::string::npos ? 1 : 0;
            return count;
        }

        std::vector<std::string> lines;
    };

    // The engine's registry with the scene, input and render subsystems and the GUI subsystem.
    struct Engine
    {
        // Without a data root the GUI still starts, but it logs the missing built-in font and its
        // font set stays empty.
        explicit Engine(core::FileSystem* dataRoot = nullptr)
        {
            scenes = registry.Create<scene::SceneSubsystem>();
            input = registry.Create<input::Input>(nullptr);
            render = registry.Create<render::RenderSubsystem>(core::DefaultAllocator(), nullptr, 2, nullptr,
                                                              render::RenderCreators());
            gui = registry.Create<gamegui::GuiSystem>(core::DefaultAllocator(), dataRoot);
        }

        // Built before the constructor's body runs, which creates the subsystems in it. The
        // registry owns them; the pointers below only borrow and are valid while the registry
        // keeps each subsystem.
        core::SubsystemRegistry registry{core::DefaultAllocator()};
        scene::SceneSubsystem* scenes = nullptr;
        input::Input* input = nullptr;
        render::RenderSubsystem* render = nullptr;
        gamegui::GuiSystem* gui = nullptr;
    };

    // GUI documents and style sheets as ".xasset" documents of a temporary folder, a catalog over
    // them and a synchronous resource manager with the "gui" and "vg" factories.
    class GuiCatalog
    {
    public:
        // The file system is built from the folder's path, which works because m_folder is
        // declared ahead of m_fileSystem: members are initialised in the order of their
        // declaration.
        GuiCatalog() : m_fileSystem(core::StringView(m_folder.Path().c_str()))
        {
            // Both sets of types are registered before the catalog is made, since the catalog is
            // handed the shared factory and type registries to work with.
            gamegui::RegisterGuiAssetTypes();
            vg::RegisterVectorImageTypes();
            m_catalog = std::make_unique<core::AssetCatalog>(core::DefaultAllocator(), &m_fileSystem,
                                                             core::SerializerFactory(&xml::XmlSerializerFactory), ".xasset",
                                                             core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            resources = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), m_catalog.get(), nullptr);
            for (const resource::ResourceFactoryGroup* group : {&gamegui::GuiResourceGroup(), &vg::VectorImageResourceGroup()})
            {
                for (const resource::ResourceFactoryDescriptor& descriptor : group->factories)
                {
                    // m_factories owns each factory and the manager receives a plain pointer, so
                    // the factories have to live longer than the manager.
                    m_factories.push_back(descriptor.Create(core::DefaultAllocator(), resource::FactoryServices()));
                    resources->AddFactory(m_factories.back().Get());
                }
            }
        }
        // Members are destroyed in reverse order of declaration, and resources is declared ahead
        // of the private ones, so it would go last, after the factories and the catalog it points
        // to. Resetting it here ends the manager while both still exist.
        ~GuiCatalog() { resources.reset(); }

        // Writes (or rewrites) the asset and rebinds it when the manager knows it.
        template <class Source>
        void Write(const core::Guid& id, const std::string& text)
        {
            // The template argument picks the asset type, and with it the Assign overload that
            // knows which field takes the text.
            core::Ref<Source> source = core::MakeRef<Source>(core::DefaultAllocator());
            Assign(*source, text);
            WriteObject(id, *source);
        }
        void WriteObject(const core::Guid& id, core::ISerializable& object)
        {
            // The first write for an id creates the entry; a later one finds it and only replaces
            // the document, so an id never gets two entries.
            core::AssetEntry* entry = m_catalog->FindByGuid(id);
            if (entry == nullptr)
                entry = m_catalog->Root().CreateAssetWithGuid(id, core::StringView(Name(id).c_str()), *object.GetType());
            ASSERT_EQ(entry->WriteDocument(object), core::ErrorCode::Ok);
            // Runs after the document is written, so the manager rebinds to the new content. An id
            // it doesn't know yet needs no rebind and is skipped.
            if (resources->IsKnown(id))
                resources->Rebind(id);
        }

        core::AssetCatalog& Catalog() { return *m_catalog; }
        std::unique_ptr<resource::ResourceManager> resources;

    private:
        static std::string Name(const core::Guid& id)
        {
            // One character more than the guid's text, for the terminator; the result is used as a
            // C string below.
            char buffer[core::Guid::kTextLength + 1];
            core::Guid::ToString(id, buffer);
            return std::string("a") + buffer;
        }
        static void Assign(gamegui::GuiDocumentSource& source, const std::string& text) { source.m_text = core::WideString(text.c_str()); }
        static void Assign(gamegui::GuiStyleSheetSource& source, const std::string& text) { source.m_text = core::WideString(text.c_str()); }
        static void Assign(vg::VectorImageSource& source, const std::string& text) { source.svg = core::WideString(text.c_str()); }

        // Each member here rests on those above it, so they must stay in this order: reverse
        // destruction then removes the factories first and the folder last.
        coretest::TempFolder m_folder;
        core::DirectoryFileSystem m_fileSystem;
        std::unique_ptr<core::AssetCatalog> m_catalog;
        std::vector<core::UniquePtr<resource::ResourceFactory>> m_factories;
    };

    // A temporary data root, optionally holding the built-in font (a copy of DejaVu Sans).
    class DataRoot
    {
    public:
        explicit DataRoot(bool withFont) : fileSystem(core::StringView(m_folder.Path().c_str()))
        {
            if (!withFont)
                return;
            // Binary mode keeps the font's bytes as they are, with no line-end conversion on
            // platforms that do one.
            std::ifstream in(GUI_TEST_FONT, std::ios::binary);
            // The extra parentheses around the first argument keep this from being parsed as a
            // function declaration. If the font can't be opened the string is empty, and the GUI
            // then treats the file written from it as missing.
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Put("Engine/Fonts/roboto/Roboto-Regular.ttf", bytes);
        }
        void Put(const std::string& path, const std::string& bytes)
        {
            // The path is relative to the temporary folder. Missing directories are created first,
            // here Engine, Fonts and roboto, because opening a file for writing doesn't create
            // them.
            const std::filesystem::path full = std::filesystem::path(m_folder.Path()) / path;
            std::filesystem::create_directories(full.parent_path());
            // Opening truncates, so a second Put to the same path replaces the content, and empty
            // bytes still leave a file of length zero.
            std::ofstream out(full, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }

    private:
        // Declared ahead of the public fileSystem, which is built from its path; the class is
        // split into two sections to keep that order.
        coretest::TempFolder m_folder;

    public:
        core::DirectoryFileSystem fileSystem;
    };
} // namespace guitest
