#pragma once
// Shared helpers of the terrain tests: a temporary catalog of ".xasset" documents with their
// sidecars, written by our own writers, and a resource manager with the terrain factories.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "TempFolder.h"
#include "Terrain/TerrainStorage.h"
#include "TerrainData/HeightfieldAsset.h"
#include "TerrainData/TerrainResource.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace terraintest
{
    inline std::vector<u8> Bytes(usize count, u8 value = 0) { return std::vector<u8>(count, value); }

    // The little-endian bytes of u16 samples.
    inline std::vector<u8> SampleBytes(const std::vector<u16>& samples)
    {
        std::vector<u8> out(samples.size() * 2);
        for (usize i = 0; i < samples.size(); ++i)
        {
            out[2 * i] = static_cast<u8>(samples[i] & 0xFF);
            out[2 * i + 1] = static_cast<u8>(samples[i] >> 8);
        }
        return out;
    }

    // A palette sidecar: the 12-byte header, then the texel bytes (value i & 0xFF at byte i).
    inline std::vector<u8> PaletteBytes(u32 size, u32 mips, u32 layers, u64 texelBytes)
    {
        std::vector<u8> out;
        for (u32 v : {size, mips, layers})
            for (u32 k = 0; k < 4; ++k)
                out.push_back(static_cast<u8>(v >> (8 * k)));
        for (u64 i = 0; i < texelBytes; ++i)
            out.push_back(static_cast<u8>(i & 0xFF));
        return out;
    }

    // Each piece occurs in the text, each after the one before it (stored keys and their order).
    inline void ExpectInOrder(const std::string& text, std::initializer_list<const char*> pieces)
    {
        usize at = 0;
        for (const char* piece : pieces)
        {
            usize found = text.find(piece, at);
            ASSERT_NE(found, std::string::npos) << piece << " (in order) in\n" << text;
            at = found;
        }
    }

    class Catalog
    {
    public:
        Catalog() : m_fileSystem(core::StringView(m_folder.Path().c_str()))
        {
            terrain::RegisterTerrainModuleTypes();
            m_catalog = std::make_unique<core::AssetCatalog>(core::DefaultAllocator(), &m_fileSystem,
                                                             core::SerializerFactory(&xml::XmlSerializerFactory),
                                                             ".xasset", core::FactoryRegistry::Get(),
                                                             core::TypeRegistry::Get());
        }

        // Writes the document as a new asset with the id; the entry, or null.
        core::AssetEntry* Add(const core::Guid& id, const std::string& name, core::ISerializable& document)
        {
            core::AssetEntry* entry =
                m_catalog->Root().CreateAssetWithGuid(id, core::StringView(name.c_str()), *document.GetType());
            if (entry == nullptr || entry->WriteDocument(document) != core::ErrorCode::Ok)
                return nullptr;
            return entry;
        }

        // Writes a sidecar (".data", or ".bin" when isData is false).
        static bool Sidecar(core::AssetEntry* entry, const char* name, const std::vector<u8>& bytes, bool isData = true)
        {
            return entry != nullptr && entry->WriteSidecar(core::StringView(name),
                                                           core::Span<const u8>(bytes.data(), bytes.size()),
                                                           isData) == core::ErrorCode::Ok;
        }

        // The stored text of the asset document written under the name.
        std::string DocumentText(const std::string& name) const
        {
            std::ifstream file(m_folder.Path() + "/" + name + ".xasset", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }

        core::AssetCatalog& Get() { return *m_catalog; }
        const std::string& Path() const { return m_folder.Path(); }

    private:
        coretest::TempFolder m_folder;
        core::DirectoryFileSystem m_fileSystem;
        std::unique_ptr<core::AssetCatalog> m_catalog;
    };

    // A synchronous resource manager over the catalog with the terrain module's factories.
    class Resources
    {
    public:
        explicit Resources(core::AssetCatalog& catalog) : m_manager(core::DefaultAllocator(), &catalog, nullptr)
        {
            const resource::ResourceFactoryGroup* groups[] = {&terrain::TerrainResourceGroup(),
                                                              &terrain::HeightfieldResourceGroup()};
            resource::FactoryServices services;
            m_set.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups, 2),
                                     core::DefaultAllocator(), services);
            m_set.RegisterWith(m_manager);
        }
        resource::ResourceManager& Manager() { return m_manager; }

    private:
        resource::ResourceFactorySet m_set;
        resource::ResourceManager m_manager;
    };
} // namespace terraintest
