#pragma once
// Shared pieces of the terrain fuzz targets and their seed writer.
//
// Asset input layout: byte 0 picks the document encoding (even: binary, odd: XML) and byte 1 a
// variant (bit 0: sidecars under ".bin" instead of ".data"); then parts, each a little-endian u32
// length and that many bytes (a length beyond the input takes the rest): the asset document file,
// then the sidecars in the target's order; whatever follows the last part is the target's tail.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace terrainfuzz
{
    inline const core::Guid kAssetId{0x7e11a1000000f001ull, 0x8000000000000f01ull};

    struct AssetInput
    {
        bool text = false;
        bool binSidecars = false;
        std::vector<core::Span<const u8>> parts;
        core::Span<const u8> tail;
    };

    inline u32 ReadU32(const u8* p)
    {
        return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
               (static_cast<u32>(p[3]) << 24);
    }

    // Splits the input into `count` parts and the tail; false when the two header bytes are missing.
    inline bool Split(const u8* data, size_t size, usize count, AssetInput& out)
    {
        if (size < 2)
            return false;
        out.text = (data[0] & 1) != 0;
        out.binSidecars = (data[1] & 1) != 0;
        size_t at = 2;
        for (usize i = 0; i < count; ++i)
        {
            size_t length = 0;
            if (size - at >= 4)
            {
                length = ReadU32(data + at);
                at += 4;
            }
            else
                at = size;
            if (length > size - at)
                length = size - at;
            out.parts.push_back(core::Span<const u8>(data + at, length));
            at += length;
        }
        out.tail = core::Span<const u8>(data + at, size - at);
        return true;
    }

    inline void AppendPart(std::vector<u8>& out, const std::vector<u8>& part)
    {
        u32 length = static_cast<u32>(part.size());
        for (u32 k = 0; k < 4; ++k)
            out.push_back(static_cast<u8>(length >> (8 * k)));
        out.insert(out.end(), part.begin(), part.end());
    }

    // One asset entry per encoding in a private temporary folder; each input replaces its files.
    class Workspace
    {
    public:
        explicit Workspace(const core::TypeInfo& type)
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "terrainfuzz-XXXXXX").string();
            if (mkdtemp(pattern.data()) != nullptr)
                m_root = pattern;
            m_files = std::make_unique<core::DirectoryFileSystem>(core::StringView(m_root.c_str()));
            for (bool text : {false, true})
            {
                Slot& slot = m_slots[text ? 1 : 0];
                slot.catalog = std::make_unique<core::AssetCatalog>(
                    core::DefaultAllocator(), m_files.get(),
                    core::SerializerFactory(text ? &xml::XmlSerializerFactory : &core::BinarySerializerFactory),
                    text ? ".xasset" : ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
                slot.entry = slot.catalog->Root().CreateAssetWithGuid(kAssetId, "Asset", type);
            }
        }
        ~Workspace()
        {
            std::error_code error;
            if (!m_root.empty())
                std::filesystem::remove_all(m_root, error);
        }

        // Writes the document file and the named sidecars (an empty part removes its sidecar); the
        // entry, or null.
        core::AssetEntry* Prepare(const AssetInput& input, const char* const* sidecars, usize sidecarCount)
        {
            Slot& slot = m_slots[input.text ? 1 : 0];
            if (slot.entry == nullptr || input.parts.empty())
                return nullptr;
            core::WideString path = slot.entry->Path();
            std::ofstream file(m_root + "/" + std::string(path.CStr(), path.Size()), std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(input.parts[0].Data()), static_cast<std::streamsize>(input.parts[0].Size()));
            file.close();
            for (usize i = 0; i < sidecarCount && i + 1 < input.parts.size(); ++i)
            {
                core::StringView name(sidecars[i]);
                if (input.parts[i + 1].IsEmpty())
                    slot.entry->DeleteSidecar(name);
                else
                    slot.entry->WriteSidecar(name, input.parts[i + 1], !input.binSidecars);
            }
            return slot.entry;
        }

    private:
        struct Slot
        {
            std::unique_ptr<core::AssetCatalog> catalog;
            core::AssetEntry* entry = nullptr;
        };
        std::string m_root;
        std::unique_ptr<core::DirectoryFileSystem> m_files;
        Slot m_slots[2];
    };

    // The document file our catalog writes for the object in the encoding.
    inline std::vector<u8> DocumentFile(core::ISerializable& document, bool text)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "terrainseed-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return {};
        std::vector<u8> bytes;
        {
            core::DirectoryFileSystem files(core::StringView(pattern.c_str()));
            const char* extension = text ? ".xasset" : ".rasset";
            core::AssetCatalog catalog(core::DefaultAllocator(), &files,
                                       core::SerializerFactory(text ? &xml::XmlSerializerFactory : &core::BinarySerializerFactory),
                                       extension, core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            core::AssetEntry* entry = catalog.Root().CreateAssetWithGuid(kAssetId, "Asset", *document.GetType());
            if (entry != nullptr && entry->WriteDocument(document) == core::ErrorCode::Ok)
            {
                std::ifstream file(pattern + "/Asset" + extension, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            }
        }
        std::error_code error;
        std::filesystem::remove_all(pattern, error);
        return bytes;
    }

    // The floats of the tail, four bytes each (at most `limit`).
    inline std::vector<f32> TailFloats(core::Span<const u8> tail, usize limit)
    {
        std::vector<f32> values;
        for (usize at = 0; at + 4 <= tail.Size() && values.size() < limit; at += 4)
        {
            f32 v = 0;
            std::memcpy(&v, tail.Data() + at, 4);
            values.push_back(v);
        }
        return values;
    }
} // namespace terrainfuzz
