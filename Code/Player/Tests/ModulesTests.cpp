// The linked module table, the module registry's set and the registrar plugins add modules through.

#include "Player/Modules.h"
#include "Resource/ResourceFactorySet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using player::ModuleRegistry;

    std::vector<std::string> Names(core::Span<const scene::SceneModule* const> modules)
    {
        std::vector<std::string> names;
        for (const scene::SceneModule* module : modules)
            names.emplace_back(module->name.Data(), module->name.Size());
        return names;
    }

    std::vector<std::string> ExtensionNames()
    {
        std::vector<std::string> names;
        for (const scene::SceneExtension& extension : ModuleRegistry::OrderedSceneModules().entries)
            names.emplace_back(extension.name.Data(), extension.name.Size());
        return names;
    }

    int g_typeCalls = 0;
    void CountTypes()
    {
        ++g_typeCalls;
    }
    void SetUpScene(scene::Scene*) {}

    const scene::SceneModule kPlugin{"plugin", {}, nullptr, &CountTypes, nullptr, {}};
    const scene::SceneModule kSecond{"second", {}, nullptr, &CountTypes, nullptr, {}};
    const scene::SceneModule kAttaching{"attaching", {}, &SetUpScene, nullptr, nullptr, {}};

    TEST(Modules, FifteenLinkedModulesInTableOrder)
    {
        std::vector<std::string> expected = {"render",     "animation", "particles", "physics", "terrain",
                                             "vegetation", "navigation", "audio",    "script",  "net",
                                             "spline",     "prefabs",   "input",     "run",     "gui"};
        EXPECT_EQ(Names(player::LinkedModules()), expected);
        EXPECT_EQ(Names(ModuleRegistry::ModuleSet().Modules()), expected);
    }

    TEST(Modules, TwentyTwoResourceGroupsInTableOrder)
    {
        std::vector<std::string> names;
        for (const resource::ResourceFactoryGroup* group : ModuleRegistry::ModuleSet().FactoryGroups())
            names.emplace_back(group->name.Data(), group->name.Size());
        std::vector<std::string> expected = {"geometry",  "model",      "materials",  "texture",  "image",
                                             "shaders",   "render.profiles", "animation", "propertyanimation",
                                             "particles", "physics",    "terrain",    "heightfield", "vegetation",
                                             "navigation", "audio",     "script",     "scene",    "input",
                                             "gui",       "vg",         "fonts"};
        EXPECT_EQ(names, expected);
    }

    TEST(Modules, ThirteenSceneModulesInTableOrder)
    {
        std::vector<std::string> expected = {"render",     "animation", "particles", "physics", "terrain",
                                             "vegetation", "navigation", "audio",    "script",  "net",
                                             "spline",     "prefabs",   "gui"};
        EXPECT_EQ(ExtensionNames(), expected);
    }

    // The navigation and spline modules are the real ones: they set scenes up, and the
    // "navigation" group makes the zone factory.
    TEST(Modules, NavigationAndSplineAreRealModules)
    {
        for (const scene::SceneModule* module : player::LinkedModules())
        {
            const std::string name(module->name.Data(), module->name.Size());
            if (name != "navigation" && name != "spline")
                continue;
            EXPECT_NE(module->setupScene, nullptr) << name;
            EXPECT_NE(module->registerModule, nullptr) << name;
        }
        for (const resource::ResourceFactoryGroup* group : ModuleRegistry::ModuleSet().FactoryGroups())
        {
            if (std::string(group->name.Data(), group->name.Size()) == "navigation")
            {
                EXPECT_EQ(group->Factories().Size(), 1u);
            }
        }
    }

    TEST(Modules, AddedModulesGetIdsAndLeaveTheSetWhenRemoved)
    {
        g_typeCalls = 0;
        u64 first = ModuleRegistry::Add(&kPlugin);
        u64 second = ModuleRegistry::Add(&kSecond);
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(second, 2u);
        EXPECT_EQ(g_typeCalls, 2);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), 17u);
        EXPECT_EQ(ExtensionNames().back(), "second");
        ModuleRegistry::Remove(first);
        EXPECT_EQ(Names(ModuleRegistry::ModuleSet().Modules()).back(), "second");
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), 16u);
        ModuleRegistry::Remove(99);
        EXPECT_EQ(ModuleRegistry::Add(&kPlugin), 3u);
    }

    TEST(Modules, AModuleThatAttachesToScenesIsRefusedWithoutUsingAnId)
    {
        EXPECT_EQ(ModuleRegistry::Add(&kAttaching), 0u);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), 15u);
        EXPECT_EQ(ModuleRegistry::Add(&kPlugin), 1u);
    }

    TEST(Modules, RegistrarRecordsWhileRecordingAndReleasesInAnyOrder)
    {
        player::ModuleRegistrar registrar;
        core::Array<u64> recorded;
        registrar.BeginRecording(&recorded);
        EXPECT_TRUE(registrar.Register(&kPlugin));
        EXPECT_FALSE(registrar.Register(&kAttaching));
        registrar.EndRecording();
        EXPECT_TRUE(registrar.Register(&kSecond));
        ASSERT_EQ(recorded.Size(), 1u);
        EXPECT_EQ(recorded[0], 1u);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), 17u);
        registrar.Release(2);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), 16u);
        registrar.Undo(1);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), 15u);
        registrar.Release(1);
        EXPECT_EQ(registrar.HandleCount(), 0u);
    }
} // namespace
