// An input map written as an asset document and loaded back through the "input" resource group's
// factory and the resource manager, in both document forms.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Input/InputMap.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceFactorySet.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
    // A fresh folder under the temporary directory, removed afterwards.
    struct ScratchFolder
    {
        // The name joins the process id and the running test's name, so two test processes at
        // once, or two tests in one process, get different folders. Both passes of a loop inside
        // one test get the same path, and for them the emptying below matters.
        ScratchFolder()
        {
            path = (std::filesystem::temp_directory_path() /
                    ("input-map-" + std::to_string(platform::ProcessId()) + "-" +
                     testing::UnitTest::GetInstance()->current_test_info()->name()))
                       .string();
            // Clears what an earlier run that ended without its destructor may have left under the
            // same name; a missing path is not an error here.
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
        ~ScratchFolder() { std::filesystem::remove_all(path); }
        std::string path;
    };
} // namespace

TEST(InputMapLoad, LoadsThroughTheResourceGroupInBothForms)
{
    // Runs before the registries are handed to the catalog below, which needs them to turn a
    // stored document back into an object.
    input::RegisterInputTypes();
    const core::Guid id(0x1234, 0x5678);
    for (bool text : {true, false})
    {
        // Made anew in each pass, so the binary form cannot pick up the text form's files. Being
        // declared first, it is destroyed last, after the catalog and file system that use the
        // path.
        ScratchFolder folder;
        core::DirectoryFileSystem files{core::StringView(folder.path.c_str())};
        core::SerializerFactory serializers = text ? core::SerializerFactory(&xml::XmlSerializerFactory)
                                                   : core::SerializerFactory(&core::BinarySerializerFactory);
        core::AssetCatalog catalog(core::DefaultAllocator(), &files, std::move(serializers), text ? ".xasset" : ".rasset",
                                   core::FactoryRegistry::Get(), core::TypeRegistry::Get());
        core::AssetEntry* entry =
            catalog.Root().CreateAssetWithGuid(id, "Controls", *core::TypeInfoOf<input::InputMapResource>());
        ASSERT_NE(entry, nullptr);
        core::Ref<input::InputMapResource> map = core::MakeRef<input::InputMapResource>(core::DefaultAllocator());
        input::InputActionSet& set = map->Sets().EmplaceBack();
        set.name = core::StringView("game");
        set.actions.EmplaceBack().name = core::StringView("jump");
        ASSERT_EQ(entry->WriteDocument(*map), core::ErrorCode::Ok);

        resource::ResourceFactorySet factories;
        // The factories come from the group alone; nothing registers one by hand, so a group
        // without its factory fails at the count check.
        const resource::ResourceFactoryGroup* groups[] = {&input::InputResourceGroup()};
        resource::FactoryServices services;
        factories.AddModuleFactories(core::Span<const resource::ResourceFactoryGroup* const>(groups),
                                     core::DefaultAllocator(), services);
        ASSERT_EQ(factories.FactoryCount(), 1u);
        resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
        factories.RegisterWith(manager);
        // Asks by the same guid the asset was created with; the manager finds the document through
        // the catalog.
        core::Ref<resource::ResourceHandle> handle = manager.Load(*core::TypeInfoOf<input::InputMapResource>(), id);
        ASSERT_TRUE(handle);
        input::InputMapResource* loaded = core::Cast<input::InputMapResource>(handle->Instance());
        ASSERT_NE(loaded, nullptr) << (text ? "text" : "binary");
        ASSERT_EQ(loaded->Sets().Size(), 1u);
        EXPECT_EQ(loaded->Sets()[0].name, "game");
        ASSERT_EQ(loaded->Sets()[0].actions.Size(), 1u);
        EXPECT_EQ(loaded->Sets()[0].actions[0].name, "jump");
        // Releases the resource while the manager, factories and catalog still exist. The loaded
        // pointer was borrowed through this handle and must not be used after this line.
        handle = core::Ref<resource::ResourceHandle>();
    }
}
