/*
 * Stores SVG text as an asset document, reads it back and then loads it as a VectorImage resource,
 * expecting the same text at each stage. The round trip runs with the XML and the binary
 * serializer, each over three texts. Every round builds its own scratch folder, catalog, factories
 * and resource manager, while type registration is global and happens before the first round. A
 * second document of a foreign type is stored beside the image to show that loading it as a
 * VectorImage yields no instance.
 */
#include "VectorGraphics/VectorImage.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
    // A document of another type, stored under a vector image's guid.
    class OtherDocument final : public core::ISerializable
    {
    public:
        const core::TypeInfo* GetType() const override { return &Type(); }
        // Uses the same key as the vector image source, so the field itself would be found by a
        // loader that ignored the document's type.
        void Serialize(core::Serializer& s) override { s.Field("svg", text); }
        static core::TypeInfo& Type()
        {
            // Built once on first use. The registries and GetType all refer to this one object by
            // address, so it has to stay in place for the whole process.
            static core::TypeInfo type = [] {
                core::TypeInfo info;
                info.name = "OtherDocument";
                info.nameSpace = "vgtest";
                info.id = core::TypeId("vgtest", "OtherDocument");
                info.base = core::TypeInfoOf<core::ISerializable>();
                return info;
            }();
            return type;
        }
        core::WideString text;
    };

    // Owns an empty folder for as long as it lives. The process id and the test's name in the path
    // keep test processes running at the same time apart.
    struct ScratchFolder
    {
        ScratchFolder()
        {
            path = (std::filesystem::temp_directory_path() /
                    ("vg-" + std::to_string(platform::ProcessId()) + "-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name()))
                       .string();
            // A run that was cut short may have left files under the same path; they are cleared
            // before the folder is created.
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        ~ScratchFolder() { std::filesystem::remove_all(path); }
        std::string path;
    };

    TEST(VectorImages, RoundTripThroughBothEnvelopes)
    {
        vg::RegisterVectorImageTypes();
        // The static makes the registration happen once per process, even when the test is
        // repeated. The factory entry lets an OtherDocument be created from its type alone.
        static const bool otherRegistered = [] {
            core::TypeRegistry::Get().Register(&OtherDocument::Type(), core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(&OtherDocument::Type(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<OtherDocument>(core::DefaultAllocator()));
            });
            return true;
        }();
        (void)otherRegistered;

        const std::string longText = "<svg width='24' height='24'><circle cx='12' cy='12' r='8'/></svg>";
        // The texts cover an empty value, one with quotes, tabs, line breaks and an ampersand,
        // which XML has to escape or preserve, and a longer one.
        const char* texts[] = {"", "<svg width='12'/>  \t\n\"&", longText.c_str()};
        // Pins the length of the second text; sizeof also counts the terminating zero, hence the -
        // 1.
        static_assert(sizeof("<svg width='12'/>  \t\n\"&") - 1 == 23);
        for (bool text : {true, false})
        {
            for (const char* svg : texts)
            {
                // Declared first so that it is destroyed last, after the catalog and file system
                // that work on its path. Each round uses the same path, so the folder must be gone
                // or emptied before the same guids are created again.
                ScratchFolder folder;
                core::DirectoryFileSystem files{core::StringView(folder.path.c_str())};
                // Serializer and file extension change together: the text form is stored as
                // .xasset, the binary one as .rasset.
                core::AssetCatalog catalog(core::DefaultAllocator(), &files,
                                           text ? core::SerializerFactory(&xml::XmlSerializerFactory)
                                                : core::SerializerFactory(&core::BinarySerializerFactory),
                                           text ? ".xasset" : ".rasset", core::FactoryRegistry::Get(),
                                           core::TypeRegistry::Get());
                const core::Guid id(0x5151, 0x24);
                const core::Guid otherId(0x5151, 0x25);
                core::Ref<vg::VectorImageSource> source = core::MakeRef<vg::VectorImageSource>(core::DefaultAllocator());
                source->svg = core::StringView(svg);
                core::AssetEntry* entry =
                    catalog.Root().CreateAssetWithGuid(id, "Icon", *core::TypeInfoOf<vg::VectorImageSource>());
                ASSERT_NE(entry, nullptr);
                ASSERT_EQ(entry->WriteDocument(*source), core::ErrorCode::Ok);
                if (text)
                {
                    // Stored files carry the text under the one key "svg".
                    std::ifstream stored(folder.path + "/Icon.xasset");
                    const std::string bytes((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
                    // An empty string is written as a self-closing element, so the expected tag
                    // depends on whether the text has a first character.
                    EXPECT_NE(bytes.find(svg[0] != 0 ? "<string name=\"svg\">" : "<string name=\"svg\"/>"),
                              std::string::npos)
                        << bytes;
                }
                OtherDocument other;
                other.text = core::StringView(svg);
                core::AssetEntry* otherEntry = catalog.Root().CreateAssetWithGuid(otherId, "Other", OtherDocument::Type());
                ASSERT_NE(otherEntry, nullptr);
                ASSERT_EQ(otherEntry->WriteDocument(other), core::ErrorCode::Ok);

                // Reads the document through the catalog entry. The type check that follows has to
                // pass before the static_cast to VectorImageSource is valid.
                core::Ref<core::ISerializable> back = entry->LoadDocument();
                ASSERT_TRUE(vg::IsVectorImageSource(back.Get()));
                EXPECT_EQ(static_cast<vg::VectorImageSource*>(back.Get())->svg, core::StringView(svg));

                resource::ResourceFactorySet factories;
                const resource::ResourceFactoryGroup* groups[] = {&vg::VectorImageResourceGroup()};
                resource::FactoryServices services;
                factories.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups),
                                             core::DefaultAllocator(), services);
                resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
                // The manager needs the factories before the first Load, as they turn the stored
                // source into a VectorImage. The set is declared ahead of the manager and so
                // outlives it.
                factories.RegisterWith(manager);
                // Asks for the VectorImage resource type although the guid names a
                // VectorImageSource document; the factory bridges the two.
                core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<vg::VectorImage>(), id);
                ASSERT_TRUE(handle);
                vg::VectorImage* image = core::Cast<vg::VectorImage>(handle->Instance());
                ASSERT_NE(image, nullptr) << (text ? "text " : "binary ") << svg;
                EXPECT_EQ(image->svg, core::StringView(svg));

                core::Ref<resource::ResourceHandle> wrong =
                    manager.Load(*core::TypeInfoOf<vg::VectorImage>(), otherId);
                // Either no handle or a handle without an instance counts as a refusal; what must
                // not happen is an image made from the other document.
                EXPECT_TRUE(!wrong || wrong->Instance() == nullptr) << svg;
            }
        }
    }
} // namespace
