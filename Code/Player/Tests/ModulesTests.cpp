// The linked module table, the module registry's set and the registrar plugins add modules through.

#include "Player/Modules.h"
#include "Resource/ResourceFactorySet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    using player::ModuleRegistry;

    // Copies each name by pointer and length, so the name need not end in a null character, and
    // keeps the order of the span. Null entries are not allowed: each pointer is dereferenced.
    std::vector<std::string> Names(core::Span<const scene::SceneModule* const> modules)
    {
        std::vector<std::string> names;
        for (const scene::SceneModule* module : modules)
            names.emplace_back(module->name.Data(), module->name.Size());
        return names;
    }

    // The same copy for the registry's scene list, which is shorter than its module list, so the
    // tests compare the two separately.
    std::vector<std::string> ExtensionNames()
    {
        std::vector<std::string> names;
        for (const scene::SceneExtension& extension : ModuleRegistry::OrderedSceneModules().entries)
            names.emplace_back(extension.name.Data(), extension.name.Size());
        return names;
    }

    // Shared by kPlugin and kSecond and raised whenever one of them registers its types. Several
    // tests add these modules, so a test that reads the count has to set it to zero first.
    int g_typeCalls = 0;
    void CountTypes()
    {
        ++g_typeCalls;
    }
    // Does nothing when called; what counts is that its address is not null, which makes
    // kAttaching a module that sets scenes up.
    void SetUpScene(scene::Scene*) {}

    // Differs from kSecond only in its name, so the tests can tell the two apart in a list. Both
    // stand at namespace scope, which keeps the addresses given to the registry valid for the
    // whole run.
    const scene::SceneModule kPlugin{"plugin", {}, nullptr, &CountTypes, nullptr, {}};
    const scene::SceneModule kSecond{"second", {}, nullptr, &CountTypes, nullptr, {}};
    // Has a scene setup function and no type function, the reverse of the two above. This is the
    // kind of module the registry and the registrar refuse.
    const scene::SceneModule kAttaching{"attaching", {}, &SetUpScene, nullptr, nullptr, {}};

    TEST(Modules, FifteenLinkedModulesInTableOrder)
    {
        // The order is part of the check, because vectors compare element by element. A module
        // added to the table has to be added here at the same place.
        std::vector<std::string> expected = {"render",     "animation", "particles", "physics", "terrain",
                                             "vegetation", "navigation", "audio",    "script",  "net",
                                             "spline",     "prefabs",   "input",     "run",     "gui"};
        EXPECT_EQ(Names(player::LinkedModules()), expected);
        // The registry has to hold the linked modules and nothing more. A test that adds a module
        // and does not remove it would break this check whenever it runs earlier in the same
        // process.
        EXPECT_EQ(Names(ModuleRegistry::ModuleSet().Modules()), expected);
    }

    TEST(Modules, TwentyTwoResourceGroupsInTableOrder)
    {
        std::vector<std::string> names;
        // Walks the groups as the set hands them out, without sorting, so a moved group fails just
        // as a missing one does.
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
        // The fifteen linked modules without "input" and "run", 15 - 2 = 13, with the rest in the
        // same relative order.
        std::vector<std::string> expected = {"render",     "animation", "particles", "physics", "terrain",
                                             "vegetation", "navigation", "audio",    "script",  "net",
                                             "spline",     "prefabs",   "gui"};
        EXPECT_EQ(ExtensionNames(), expected);
    }

    // Every product type of the build has one declared factory, reading its own source type.
    TEST(Modules, TheGroupsDeclareEveryFactoryOfTheBuild)
    {
        // Turns a type into text that can be compared and printed. A null type becomes "(none)",
        // and a null namespace or name becomes an empty part, so an incomplete type shows up as a
        // mismatch and does not crash the test.
        auto qualified = [](const core::TypeInfo* type) {
            if (type == nullptr)
                return std::string("(none)");
            return std::string(type->nameSpace != nullptr ? type->nameSpace : "") + "::" + (type->name != nullptr ? type->name : "");
        };
        std::vector<std::string> declared;
        for (const resource::ResourceFactoryGroup* group : ModuleRegistry::ModuleSet().FactoryGroups())
        {
            for (const resource::ResourceFactoryDescriptor& descriptor : group->Factories())
            {
                // The descriptor holds functions that return the types. Either function may be
                // absent, and then the pair reads "(none)" on that side.
                const core::TypeInfo* product = descriptor.productType != nullptr ? descriptor.productType() : nullptr;
                const core::TypeInfo* source = descriptor.sourceType != nullptr ? descriptor.sourceType() : nullptr;
                // One string holds the pair, so a factory with the right product but the wrong
                // source fails too. For example, the prefab factory gives
                // "rtti::scene::PrefabResource <- rtti::scene::PrefabDocument".
                declared.push_back(qualified(product) + " <- " + qualified(source));
            }
        }
        // 32 pairs spread over the 22 groups, in no special order. Three of them, ImageResource,
        // ParticleEffectResource and InputMapResource, have the same type on both sides.
        const std::vector<std::string> expected = {
            "rtti::scene::PrefabResource <- rtti::scene::PrefabDocument",
            "rtti::texture::Texture <- rtti::texture::TextureResource",
            "rtti::geometry::StaticMesh <- rtti::geometry::StaticMeshSource",
            "rtti::geometry::SkinnedMesh <- rtti::geometry::SkinnedMeshSource",
            "rtti::fonts::Font <- rtti::fonts::FontResource",
            "rtti::audio::AudioClip <- rtti::audio::AudioClipSource",
            "rtti::heightfield::Heightfield <- rtti::heightfield::HeightfieldSource",
            "rtti::terrain::SplatWeights <- rtti::terrain::SplatWeightsSource",
            "rtti::vegetation::VegetationMask <- rtti::vegetation::VegetationMaskSource",
            "rtti::materials::Material <- rtti::materials::MaterialSource",
            "rtti::shaders::ShaderResource <- rtti::shaders::ShaderSource",
            "rtti::image::ImageResource <- rtti::image::ImageResource",
            "rtti::modelimporter::ModelResource <- rtti::modelimporter::ModelManifestSource",
            "rtti::engine::render::EnvironmentProfile <- rtti::engine::render::EnvironmentProfileSource",
            "rtti::engine::render::PostProcessProfile <- rtti::engine::render::PostProcessProfileSource",
            "rtti::engine::render::RenderQualityLevel <- rtti::engine::render::RenderQualitySource",
            "rtti::animation::Skeleton <- rtti::animation::SkeletonSource",
            "rtti::animation::AnimationClip <- rtti::animation::AnimationClipSource",
            "rtti::animation::AnimationGraph <- rtti::animation::AnimationGraphSource",
            "rtti::propertyanimation::PropertyAnimationClipResource <- rtti::propertyanimation::PropertyAnimationClipSource",
            "rtti::particles::ParticleEffectResource <- rtti::particles::ParticleEffectResource",
            "rtti::terrain::TerrainResource <- rtti::terrain::TerrainSource",
            "rtti::navigation::NavigationZoneResource <- rtti::navigation::NavigationZoneSource",
            "rtti::physics::CollisionShape <- rtti::physics::CollisionShapeSource",
            "rtti::physics::PhysicalMaterial <- rtti::physics::PhysicalMaterialSource",
            "rtti::audio::AudioBusLayoutResource <- rtti::audio::AudioBusLayoutSource",
            "rtti::audio::SoundCue <- rtti::audio::SoundCueSource",
            "rtti::script::ScriptClass <- rtti::script::ScriptClassSource",
            "rtti::gui::GuiDocument <- rtti::gui::GuiDocumentSource",
            "rtti::gui::GuiStyleSheet <- rtti::gui::GuiStyleSheetSource",
            "rtti::vg::VectorImage <- rtti::vg::VectorImageSource",
            "rtti::input::InputMapResource <- rtti::input::InputMapResource",
        };
        // Both lists are sorted, so moving a factory to another group does not matter here.
        // Duplicates still count: a pair declared twice makes the lists differ in length.
        std::vector<std::string> sortedExpected = expected;
        std::sort(sortedExpected.begin(), sortedExpected.end());
        std::sort(declared.begin(), declared.end());
        EXPECT_EQ(declared, sortedExpected);
    }

    // The navigation and spline modules are the real ones: they set scenes up, and the
    // "navigation" group makes the zone factory.
    TEST(Modules, NavigationAndSplineAreRealModules)
    {
        // Looks only at the two modules named below; that both are in the table is held by the
        // test of the fifteen linked modules.
        for (const scene::SceneModule* module : player::LinkedModules())
        {
            const std::string name(module->name.Data(), module->name.Size());
            if (name != "navigation" && name != "spline")
                continue;
            // The name is added to the message because the same check runs for both modules.
            EXPECT_NE(module->setupScene, nullptr) << name;
            EXPECT_NE(module->registerModule, nullptr) << name;
        }
        for (const resource::ResourceFactoryGroup* group : ModuleRegistry::ModuleSet().FactoryGroups())
        {
            if (std::string(group->name.Data(), group->name.Size()) == "navigation")
            {
                // The one factory is the one that makes NavigationZoneResource, as listed in the
                // test of all factories.
                EXPECT_EQ(group->Factories().Size(), 1u);
            }
        }
    }

    // The registry is the process's: these tests count from what they find and take out what they add.
    TEST(Modules, AddedModulesGetIdsAndLeaveTheSetWhenRemoved)
    {
        g_typeCalls = 0;
        // Sizes are compared with this starting value and not with a fixed number, so the test
        // does not depend on how many modules are linked.
        const usize base = ModuleRegistry::ModuleSet().Modules().Size();
        u64 first = ModuleRegistry::Add(&kPlugin);
        u64 second = ModuleRegistry::Add(&kSecond);
        // 0 is the value Add returns for a refusal, so a real id has to be something else.
        EXPECT_NE(first, 0u);
        EXPECT_EQ(second, first + 1);
        // One call for each added module: Add itself runs the type function, before any scene
        // exists.
        EXPECT_EQ(g_typeCalls, 2);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), base + 2);
        // An added module also joins the scene list, at its end, although it has no setup
        // function.
        EXPECT_EQ(ExtensionNames().back(), "second");
        // Takes out the earlier of the two, so the later one has to stay last and keep its id.
        ModuleRegistry::Remove(first);
        EXPECT_EQ(Names(ModuleRegistry::ModuleSet().Modules()).back(), "second");
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), base + 1);
        // An id that was not handed out here: the call has to change nothing, neither the set nor
        // the next id.
        ModuleRegistry::Remove(second + 1000);
        const u64 third = ModuleRegistry::Add(&kPlugin);
        // Ids are not used again. If first was 16 and second 17, the third is 18, although 16 is
        // free and the same module is being added.
        EXPECT_EQ(third, second + 1);
        ModuleRegistry::Remove(second);
        ModuleRegistry::Remove(third);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), base);
    }

    TEST(Modules, AModuleThatAttachesToScenesIsRefusedWithoutUsingAnId)
    {
        const usize base = ModuleRegistry::ModuleSet().Modules().Size();
        // Adding and removing a module once shows where the id counter stands, since the test
        // cannot read it directly.
        const u64 before = ModuleRegistry::Add(&kPlugin);
        ModuleRegistry::Remove(before);
        EXPECT_EQ(ModuleRegistry::Add(&kAttaching), 0u);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), base);
        const u64 next = ModuleRegistry::Add(&kPlugin);
        // If before was 20, the next id is 21. A refused Add that used up an id would give 22
        // here.
        EXPECT_EQ(next, before + 1);
        ModuleRegistry::Remove(next);
    }

    TEST(Modules, RegistrarRecordsWhileRecordingAndReleasesInAnyOrder)
    {
        const usize base = ModuleRegistry::ModuleSet().Modules().Size();
        player::ModuleRegistrar registrar;
        core::Array<u64> recorded;
        // The registrar gets the address of the array, so the array has to live until
        // EndRecording.
        registrar.BeginRecording(&recorded);
        EXPECT_TRUE(registrar.Register(&kPlugin));
        // The registrar passes the registry's refusal on as false. The single recorded entry below
        // shows that nothing was noted for it.
        EXPECT_FALSE(registrar.Register(&kAttaching));
        registrar.EndRecording();
        // Registered after the recording ended: the module joins the set, but its handle is not
        // written to the array.
        EXPECT_TRUE(registrar.Register(&kSecond));
        ASSERT_EQ(recorded.Size(), 1u);
        const u64 handle = recorded[0];
        // The registry's ids have moved on with other tests, while a new registrar starts at 1.
        EXPECT_EQ(handle, 1u); // handles are the registrar's own
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), base + 2);
        // kSecond holds handle 2, because the refused module used none. It goes first although it
        // came last or, seen the other way, the older handle 1 stays valid without it.
        registrar.Release(handle + 1);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), base + 1);
        // Undo takes the module out of the set just as Release does, which brings the size back to
        // base.
        registrar.Undo(handle);
        EXPECT_EQ(ModuleRegistry::ModuleSet().Modules().Size(), base);
        // The handle is already gone, so this second call has to be harmless and leave the count
        // at zero.
        registrar.Release(handle);
        EXPECT_EQ(registrar.HandleCount(), 0u);
    }
} // namespace
