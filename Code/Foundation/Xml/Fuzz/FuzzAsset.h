#pragma once
// The asset type the envelope fuzz target reads: a registered, serializable type whose payload is
// the fuzz record's fields, and the catalogs (text and binary) the envelope reader needs.

#include "Core/FileSystem/PackFileSystem.h"
#include "Core/Reflection/TypeRegistry.h"
#include "FuzzRecord.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

namespace fuzz
{
    // The Guid of the one catalog entry; the seeds carry it.
    constexpr core::Guid kAssetGuid(0x0123456789abcdefull, 0xfedcba9876543210ull);

    class FuzzAsset final : public core::ISerializable
    {
    public:
        const core::TypeInfo* GetType() const override;
        void Serialize(core::Serializer& s) override { record.Fields(s); }
        core::StringView SourceText() const override { return source; }

        FuzzRecord record;
        core::WideString source;
    };

    inline core::TypeInfo& FuzzAssetType()
    {
        static core::TypeInfo type = [] {
            core::TypeInfo info;
            info.name = "FuzzAsset";
            info.nameSpace = "fuzz";
            info.id = core::TypeId("fuzz", "FuzzAsset");
            info.base = core::TypeInfoOf<core::ISerializable>();
            info.dataVersion = 2;
            return info;
        }();
        return type;
    }

    inline const core::TypeInfo* FuzzAsset::GetType() const { return &FuzzAssetType(); }

    // Registers the type and its factory once per process.
    inline void RegisterFuzzAsset()
    {
        static bool registered = [] {
            core::TypeRegistry::Get().Register(&FuzzAssetType(), core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(&FuzzAssetType(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<FuzzAsset>(core::DefaultAllocator()));
            });
            return true;
        }();
        (void)registered;
    }

    // A catalog of one format over a mount, holding the entry "Fuzz" of the asset type.
    struct FuzzCatalog
    {
        FuzzCatalog(core::FileSystem* mount, bool text)
            : catalog(core::DefaultAllocator(), mount,
                      text ? core::SerializerFactory(&xml::XmlSerializerFactory)
                           : core::SerializerFactory(&core::BinarySerializerFactory),
                      text ? ".xasset" : ".rasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get())
        {
            RegisterFuzzAsset();
            entry = catalog.Root().CreateAssetWithGuid(kAssetGuid, "Fuzz", FuzzAssetType());
        }

        core::AssetCatalog catalog;
        core::AssetEntry* entry = nullptr;
    };
} // namespace fuzz
