/*
 * Provides two asset types that the registries can create and a third that has a type record but
 * no way to be created. Each record is a function-local static, so the registries and the GetType
 * overrides refer to one address for the whole process. RegisterTestTypes has to run before a test
 * looks these types up or creates them through the registries. The two factory helpers let the
 * same test run over text or binary data.
 */
#pragma once
// A small asset type for the envelope and catalog tests, registered with the process registries.

#include "Core/Reflection/TypeRegistry.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

namespace serializationtest
{
    // Holds a number and a label; a label of "poison" fails while being written.
    class TestAsset : public core::ISerializable
    {
    public:
        const core::TypeInfo* GetType() const override;
        // The error is set before the fields are visited, so a poisoned asset has failed before
        // its first value; reading that label raises no error here. Visiting value before label
        // fixes the binary layout, which stores no names.
        void Serialize(core::Serializer& s) override
        {
            if (s.Mode() == core::SerializeMode::Write && label == "poison")
                s.SetError(core::ErrorCode::InvalidArgument);
            s.Field("value", value);
            s.Field("label", label);
        }
        core::StringView SourceText() const override { return source; }

        i32 value = 0;
        core::WideString label;
        // Serialize does not visit this, so it does not survive a round trip.
        core::WideString source;
    };

    // Another registered asset type, for the layered catalog's filter.
    class OtherAsset : public TestAsset
    {
    public:
        // Inherits Serialize, so it writes the same two fields and fails on the same label.
        const core::TypeInfo* GetType() const override;
    };

    inline core::TypeInfo& TestAssetType()
    {
        // Built on the first call and shared from then on. The returned reference is mutable, so a
        // change made by one test is seen by later ones.
        static core::TypeInfo type = [] {
            core::TypeInfo info;
            info.name = "TestAsset";
            info.nameSpace = "test";
            info.id = core::TypeId("test", "TestAsset");
            info.base = core::TypeInfoOf<core::ISerializable>();
            info.dataVersion = 2;
            return info;
        }();
        return type;
    }

    inline core::TypeInfo& OtherAssetType()
    {
        static core::TypeInfo type = [] {
            core::TypeInfo info;
            info.name = "OtherAsset";
            info.nameSpace = "test";
            info.id = core::TypeId("test", "OtherAsset");
            // Calling the function builds the parent record if needed, so either type may be asked
            // for first.
            info.base = &TestAssetType();
            return info;
        }();
        return type;
    }

    // Registered but without a factory.
    inline core::TypeInfo& AbstractAssetType()
    {
        static core::TypeInfo type = [] {
            core::TypeInfo info;
            info.name = "AbstractAsset";
            info.nameSpace = "test";
            info.id = core::TypeId("test", "AbstractAsset");
            info.base = core::TypeInfoOf<core::ISerializable>();
            return info;
        }();
        return type;
    }

    inline const core::TypeInfo* TestAsset::GetType() const { return &TestAssetType(); }
    inline const core::TypeInfo* OtherAsset::GetType() const { return &OtherAssetType(); }

    // Registers the test types once per process.
    inline void RegisterTestTypes()
    {
        static bool registered = [] {
            core::TypeRegistry::Get().Register(&TestAssetType(), core::kRuntimeOwnerId);
            core::TypeRegistry::Get().Register(&OtherAssetType(), core::kRuntimeOwnerId);
            core::TypeRegistry::Get().Register(&AbstractAssetType(), core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(&TestAssetType(),
                                                  [] { return core::Ref<core::RefCounted>(core::MakeRef<TestAsset>(core::DefaultAllocator())); });
            core::FactoryRegistry::Get().Register(&OtherAssetType(),
                                                  [] { return core::Ref<core::RefCounted>(core::MakeRef<OtherAsset>(core::DefaultAllocator())); });
            return true;
        }();
        (void)registered;
    }

    inline core::SerializerFactory TextFactory()
    {
        return core::SerializerFactory(&xml::XmlSerializerFactory);
    }

    inline core::SerializerFactory BinaryFactory()
    {
        return core::SerializerFactory(&core::BinarySerializerFactory);
    }
} // namespace serializationtest
