#pragma once
// Shared helpers of the render asset tests: in-memory serializer round trips and a temporary
// folder of ".xasset" documents with its catalog.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Object.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Serialization/Serializer.h"
#include "TempFolder.h"
#include "Xml/XmlSerializer.h"

#include <initializer_list>
#include <memory>
#include <string>

namespace assetstest
{
    inline core::SerializerFactory XmlFactory() { return core::SerializerFactory(&xml::XmlSerializerFactory); }
    inline core::SerializerFactory BinaryFactory() { return core::SerializerFactory(&core::BinarySerializerFactory); }

    // Writes `in` and reads the bytes into `out`; the reader's error.
    inline core::ErrorCode RoundTrip(core::ISerializable& in, core::ISerializable& out, const core::SerializerFactory& factory)
    {
        core::MemoryStream stream;
        {
            core::UniquePtr<core::SerializerHandle> writer = factory(stream, core::SerializeMode::Write);
            if (!writer || writer->serializer == nullptr)
                return core::ErrorCode::Unknown;
            in.Serialize(*writer->serializer);
            writer->Finish(stream);
        }
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> reader = factory(stream, core::SerializeMode::Read);
        if (!reader || reader->serializer == nullptr)
            return core::ErrorCode::Unknown;
        out.Serialize(*reader->serializer);
        return reader->serializer->Error();
    }

    // The first key of `keys` missing from the text form of `document` when looked for one after
    // another in that order, or "" when every key comes in order. Stored binary documents are read
    // key by key, so a field written out of its place breaks them while every round trip passes.
    inline std::string FirstKeyOutOfOrder(core::ISerializable& document, std::initializer_list<const char*> keys)
    {
        core::MemoryStream written;
        {
            core::UniquePtr<core::SerializerHandle> writer = XmlFactory()(written, core::SerializeMode::Write);
            if (!writer || writer->serializer == nullptr)
                return "(no writer)";
            document.Serialize(*writer->serializer);
            writer->Finish(written);
        }
        std::string text(reinterpret_cast<const char*>(written.Data().Data()), written.Data().Size());
        usize at = 0;
        for (const char* key : keys)
        {
            usize found = text.find("name=\"" + std::string(key) + "\"", at);
            if (found == std::string::npos)
                return key;
            at = found + 1;
        }
        return "";
    }

    // ".xasset" documents in a temporary folder and the catalog over them.
    class AssetFolderFixture
    {
    public:
        explicit AssetFolderFixture(core::SerializerFactory factory = XmlFactory())
            : m_fileSystem(core::StringView(m_folder.Path().c_str()))
        {
            m_catalog = std::make_unique<core::AssetCatalog>(core::DefaultAllocator(), &m_fileSystem, std::move(factory),
                                                             ".xasset", core::FactoryRegistry::Get(),
                                                             core::TypeRegistry::Get());
        }

        // Writes the document as a new asset; the entry, or null when it did not write.
        core::AssetEntry* Add(const std::string& name, core::ISerializable& document)
        {
            core::AssetEntry* entry = m_catalog->Root().CreateAsset(core::StringView(name.c_str()), *document.GetType());
            if (entry == nullptr || entry->WriteDocument(document) != core::ErrorCode::Ok)
                return nullptr;
            return entry;
        }

        core::AssetCatalog& Catalog() { return *m_catalog; }

    private:
        coretest::TempFolder m_folder;
        core::DirectoryFileSystem m_fileSystem;
        std::unique_ptr<core::AssetCatalog> m_catalog;
    };
} // namespace assetstest
