// Profile assets through their factories, quality level lookups and the factory groups.

#include "ComponentsTestSupport.h"

#include "Core/Runtime/ServiceContext.h"
#include "Resource/ResourceFactorySet.h"
#include "Animation/AnimationAssets.h"
#include "Animation/AnimationClip.h"
#include "Animation/Skeleton.h"
#include "Assets/ImageResource.h"
#include "Assets/MeshSource.h"
#include "Assets/Texture.h"
#include "Materials/MaterialFactory.h"
#include "Materials/MaterialSource.h"
#include "Materials/Model.h"
#include "Shaders/ShaderResource.h"
#include "Shaders/ShaderSystem.h"

using namespace render;
using namespace rendertest;

namespace
{
    // Owns the three profile factories and registers them in its constructor. The manager receives
    // the addresses of the members, not new objects, so an instance has to stay in place, alive,
    // for as long as the manager loads through it. The tests therefore keep it as a named local
    // next to the fixture.
    struct Factories
    {
        explicit Factories(resource::ResourceManager& manager)
        {
            // The members are declared below, yet they are already constructed here, because
            // member initialisers run before the constructor body.
            manager.AddFactory(&environment);
            manager.AddFactory(&post);
            manager.AddFactory(&quality);
        }
        EnvironmentProfileFactory environment{core::DefaultAllocator()};
        PostProcessProfileFactory post{core::DefaultAllocator()};
        RenderQualityLevelFactory quality{core::DefaultAllocator()};
    };

    // Splices an aaMode element into serialized profile text, directly behind the ssrIntensity
    // element. The text must contain an ssrIntensity value closed by an f32 tag, since neither
    // search result is tested.
    std::string WithAaMode(const std::string& text, u32 value)
    {
        usize at = text.find("name=\"ssrIntensity\"");
        // The closing tag is six characters long, so adding 6 moves from its first character to
        // just past it. If the tag starts at offset 100, the new element goes in at 106 and the
        // rest of the text follows unchanged.
        at = text.find("</f32>", at) + 6;
        return text.substr(0, at) + "<u32 name=\"aaMode\">" + std::to_string(value) + "</u32>" + text.substr(at);
    }
} // namespace

// A post-processing profile starts the loading of the grading texture it names, as the
// environment profile does for its sky.
TEST(RenderProfiles, PostProcessProfileRequestsItsGradingLut)
{
    AssetFixture assets;
    PostProcessProfileSource source;
    // Only the Guid is set on the source; the test itself stores no texture under it.
    source.settings.gradingLut.SetId(Id(43));
    source.settings.bloomIntensity = 0.25f;
    core::Guid id = assets.Add("grade", source);
    ASSERT_FALSE(id.IsNil());
    // The tests here keep this order: add the document, rescan, then load it by Guid.
    assets.Rescan();
    Factories factories(assets.Manager());
    core::Ref<resource::ResourceHandle> handle = assets.Manager().Load(*core::TypeInfoOf<PostProcessProfile>(), id);
    auto* profile = core::Cast<PostProcessProfile>(handle->Instance());
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->settings.bloomIntensity, 0.25f);
    EXPECT_EQ(profile->settings.gradingLut.Id(), Id(43));
    // A non-null handle shows that the texture was requested while the profile was built. It does
    // not show that the texture finished loading.
    EXPECT_NE(profile->settings.gradingLut.Handle(), nullptr);
}

TEST(RenderProfiles, EnvironmentProfileRequestsItsSkyTexture)
{
    // Each pass builds its own fixture, so the asynchronous pass cannot be satisfied by a profile
    // the synchronous pass already loaded.
    for (bool async : {false, true})
    {
        AssetFixture assets;
        EnvironmentProfileSource source;
        source.settings.skyMode = SkyMode::Cubemap;
        source.settings.skyTexture.SetId(Id(42));
        source.settings.shadowFadeDistance = 9.0f;
        core::Guid id = assets.Add("sky", source);
        ASSERT_FALSE(id.IsNil());
        assets.Rescan();
        // Set before the load so that it applies to it. The instance is read straight after Load
        // in both modes, so the profile has to be there by then even with asynchronous loads on.
        assets.Manager().SetAsyncLoads(async);
        Factories factories(assets.Manager());
        core::Ref<resource::ResourceHandle> handle = assets.Manager().Load(*core::TypeInfoOf<EnvironmentProfile>(), id);
        auto* profile = core::Cast<EnvironmentProfile>(handle->Instance());
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->settings.skyMode, SkyMode::Cubemap);
        EXPECT_EQ(profile->settings.shadowFadeDistance, 9.0f);
        EXPECT_EQ(profile->settings.skyTexture.Id(), Id(42));
        EXPECT_NE(profile->settings.skyTexture.Handle(), nullptr);

        // A scene switched to the profile renders its values once it has loaded.
        auto scene = RenderScene();
        EnvironmentSystem& environment = *scene->GetSystem<EnvironmentSystem>();
        // Assigning the Guid alone changes nothing visible: the effective settings stay Procedural
        // until LoadResources hands the scene a manager to load the profile with.
        environment.SetProfileAsset(id);
        EXPECT_EQ(environment.EffectiveSettings().skyMode, SkyMode::Procedural);
        scene->LoadResources(&assets.Manager());
        EXPECT_EQ(environment.EffectiveSettings().skyMode, SkyMode::Cubemap);
        EXPECT_EQ(environment.ProfileAsset(), id);
        // The profile is laid over the system's own settings and not written into them, so the own
        // sky mode is still Procedural while the effective one is Cubemap.
        EXPECT_EQ(environment.OwnSettings().skyMode, SkyMode::Procedural);
    }
}

TEST(RenderProfiles, OldPostProfileWithAaModeLoadsAndWarns)
{
    AssetFixture assets;
    PostProcessProfileSource source;
    source.settings.bloomIntensity = 0.2f;
    source.settings.gradingIntensity = 0.5f;
    core::Guid id = assets.Add("post", source);
    std::string text = assets.Text(id);
    // The current writer must emit neither aaMode nor a profile field. Otherwise the element
    // spliced in below would be a duplicate and not the mark of an old document.
    EXPECT_EQ(text.find("aaMode"), std::string::npos);
    EXPECT_EQ(text.find("name=\"profile\""), std::string::npos);
    // The closing angle bracket is part of the pattern so that it matches the whole value 1 and
    // not the start of, say, 10.
    std::string version = "name=\"version\">1<";
    ASSERT_NE(text.find(version), std::string::npos) << text;
    // Turns the freshly written document into an old one in two steps: the version goes from 1 to
    // 0, then aaMode 2 is inserted. Value 2 is the one the expected warning calls TAA.
    assets.Overwrite(id, WithAaMode(Replace(text, version, "name=\"version\">0<"), 2));
    assets.Rescan();
    Factories factories(assets.Manager());
    // Created after the rescan and directly before the load, so lines logged during setup are not
    // captured.
    LogCapture log;
    core::Ref<resource::ResourceHandle> handle = assets.Manager().Load(*core::TypeInfoOf<PostProcessProfile>(), id);
    auto* profile = core::Cast<PostProcessProfile>(handle->Instance());
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->settings.bloomIntensity, 0.2f);
    EXPECT_EQ(profile->settings.gradingIntensity, 0.5f);
    // Matching lines are counted, not merely looked for, so a warning given twice for one load
    // fails as well.
    int warnings = 0;
    for (const std::string& line : log.lines)
        warnings += line.find("post settings saved with antialiasing TAA") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1);

    // A current profile reads back equal and warns about nothing.
    core::Guid fresh = assets.Add("fresh", source);
    assets.Rescan();
    Factories again(assets.Manager());
    // A second capture starts out empty, while the first already holds the warning. The check on
    // it below is strict: a line of any kind fails, not just the antialiasing one.
    LogCapture quiet;
    auto* reread = core::Cast<PostProcessProfile>(
        assets.Manager().Load(*core::TypeInfoOf<PostProcessProfile>(), fresh)->Instance());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->settings.bloomIntensity, 0.2f);
    EXPECT_TRUE(quiet.lines.empty());
}

TEST(RenderProfiles, FreshQualitySourceDescribesHigh)
{
    RegisterRenderTypes();
    // Left untouched before it is serialized, so the text shows the default values alone.
    RenderQualitySource source;
    xml::XmlSerializer w(core::DefaultAllocator());
    source.Serialize(w);
    core::WideString text;
    w.WriteText(text);
    std::string s = Str(text.View());
    // The parts are compared as literal text, which pins the element type, the field name and the
    // default together. Renaming a field or changing its width fails here even if reading it back
    // would still work.
    for (const char* part : {"<string name=\"label\">High</string>", "<u32 name=\"msaaSamples\">4</u32>",
                             "<u32 name=\"antialiasing\">0</u32>", "<u32 name=\"shadows\">3</u32>",
                             "<f32 name=\"shadowDistanceMax\">0</f32>", "<u32 name=\"ambientOcclusion\">3</u32>",
                             "<u32 name=\"reflections\">3</u32>", "<u32 name=\"globalIllumination\">3</u32>",
                             "<u32 name=\"bloom\">3</u32>", "<u32 name=\"environmentResolution\">2</u32>"})
        EXPECT_NE(s.find(part), std::string::npos) << part;

    AssetFixture assets;
    // The same source object is changed and stored, so this half checks that values differing from
    // the defaults survive the way through the factory.
    source.settings.label = core::WideString("Low");
    source.settings.msaaSamples = 1;
    core::Guid id = assets.Add("low", source);
    assets.Rescan();
    Factories factories(assets.Manager());
    auto* level = core::Cast<RenderQualityLevel>(assets.Manager().Load(*core::TypeInfoOf<RenderQualityLevel>(), id)->Instance());
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(Str(level->settings.label.View()), "Low");
    EXPECT_EQ(level->settings.msaaSamples, 1u);

    // Another kind of document under that Guid makes no level.
    auto* wrong = core::Cast<EnvironmentProfile>(assets.Manager().Load(*core::TypeInfoOf<EnvironmentProfile>(), id)->Instance());
    EXPECT_EQ(wrong, nullptr);
}

TEST(RenderProfiles, QualityLevelLookups)
{
    RenderQualityLevels levels;
    // High appears twice on purpose, under Guids 1 and 3, to show which entry a lookup by label
    // picks.
    const char* labels[] = {"High", "Low", "High"};
    for (u64 i = 0; i < 3; ++i)
    {
        RenderQualityLevelEntry& entry = levels.entries.EmplaceBack();
        entry.id = Id(i + 1);
        entry.settings.label = core::WideString(labels[i]);
    }
    int calls = 0;
    core::Guid called;
    // Captures the counters by reference, so both the number of notifications and the entry passed
    // to the last one can be checked.
    levels.onChanged = [&](const RenderQualityLevelEntry& entry) {
        ++calls;
        called = entry.id;
    };

    // Without a list in the calling context the facade offers nothing.
    EXPECT_TRUE(RenderQuality::Levels().IsEmpty());
    EXPECT_TRUE(RenderQuality::CurrentLevel().View().IsEmpty());
    EXPECT_FALSE(RenderQuality::Set("High"));

    core::Ref<core::ServiceContext> context = core::MakeRef<core::ServiceContext>(core::DefaultAllocator());
    // The resolver returns the address of the local list for its type id and null for every other
    // service. The list is declared before the context, so it is destroyed after it.
    context->SetServiceResolver([&levels](u64 typeId) -> void* {
        return typeId == core::TypeInfoOf<RenderQualityLevels>()->id ? &levels : nullptr;
    });
    // Makes the context current until the end of the test; every facade call below depends on it.
    core::ScopedCurrentContext current(context.Get());
    EXPECT_EQ(RenderQualityLevels::Current(), &levels);
    EXPECT_EQ(RenderQuality::Levels().Size(), 3u);
    // The list is found now, but no level has been chosen yet, so the label is empty although
    // three entries exist.
    EXPECT_EQ(Str(RenderQuality::CurrentLevel().View()), "");

    // The first entry with the label wins: Guid 1 is chosen, not the duplicate under Guid 3.
    EXPECT_TRUE(RenderQuality::Set("High"));
    EXPECT_EQ(levels.current, Id(1));
    EXPECT_EQ(called, Id(1));
    EXPECT_EQ(Str(RenderQuality::CurrentLevel().View()), "High");
    // Labels are compared with case. A failed Set leaves the current level alone and does not
    // notify, so the count stays at 1.
    EXPECT_FALSE(RenderQuality::Set("high"));
    EXPECT_EQ(levels.current, Id(1));
    EXPECT_EQ(calls, 1);
    // Choosing the level that is already current succeeds and notifies again, taking the count to
    // 2. Listeners cannot take a call as proof that the level differs.
    EXPECT_TRUE(RenderQuality::Set("High"));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(levels.FindById(Id(2))->settings.label.View(), core::StringView("Low"));

    // A current Guid no entry has gives the empty label.
    levels.current = Id(77);
    EXPECT_TRUE(RenderQuality::CurrentLevel().View().IsEmpty());
}

TEST(RenderProfiles, FactoryGroups)
{
    core::Span<const resource::ResourceFactoryGroup* const> groups = RenderModule::FactoryGroups();
    // The order matters as well as the names: tests below pick the model group by index 1 and the
    // texture group by index 3.
    const char* names[] = {"geometry", "model", "materials", "texture", "image", "shaders", "render.profiles"};
    // An assertion and not an expectation, since the loop indexes seven groups and must not run
    // past a shorter list.
    ASSERT_EQ(groups.Size(), 7u);
    for (usize i = 0; i < 7; ++i)
    {
        EXPECT_EQ(Str(groups[i]->name), names[i]);
        // The registry checks below rely on this call for each group. The model group is
        // registered again by later tests, so registration has to bear being repeated within one
        // process.
        groups[i]->RunRegisterTypes();
    }
    EXPECT_TRUE(core::FactoryRegistry::Get().Has(core::TypeInfoOf<RenderQualitySource>()->id));
    EXPECT_TRUE(core::FactoryRegistry::Get().Has(core::TypeInfoOf<assets::RenderTextureResource>()->id));
    EXPECT_TRUE(core::FactoryRegistry::Get().Has(core::TypeInfoOf<EnvironmentProfileSource>()->id));
    // Goes further than Has: the registered entry must really construct an object of the type,
    // with its defaults in place.
    core::Ref<core::RefCounted> made = core::FactoryRegistry::Get().Create(core::TypeInfoOf<PostProcessProfileSource>()->id);
    auto* source = core::Cast<PostProcessProfileSource>(made.Get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->settings.tonemapOperator, TonemapOperator::AgX);

    // Without a device the texture entry makes nothing, without a shader system the shader entry.
    resource::FactoryServices none;
    resource::ResourceFactorySet set;
    set.AddModuleFactories(groups, core::DefaultAllocator(), none);
    EXPECT_TRUE(set.HasFactoryFor(core::TypeInfoOf<assets::StaticMesh>()->id));
    EXPECT_TRUE(set.HasFactoryFor(core::TypeInfoOf<assets::SkinnedMesh>()->id));
    EXPECT_TRUE(set.HasFactoryFor(core::TypeInfoOf<assets::ImageResource>()->id));
    EXPECT_TRUE(set.HasFactoryFor(core::TypeInfoOf<EnvironmentProfile>()->id));
    EXPECT_TRUE(set.HasFactoryFor(core::TypeInfoOf<PostProcessProfile>()->id));
    EXPECT_TRUE(set.HasFactoryFor(core::TypeInfoOf<RenderQualityLevel>()->id));
    EXPECT_TRUE(set.HasFactoryFor(core::TypeInfoOf<materials::ModelResource>()->id));
    EXPECT_FALSE(set.HasFactoryFor(core::TypeInfoOf<assets::Texture>()->id));
    EXPECT_FALSE(set.HasFactoryFor(core::TypeInfoOf<shaders::ShaderResource>()->id));
    // The two pending entries are the texture and shader ones, the same two that were just found
    // to have no factory.
    EXPECT_EQ(set.PendingDescriptors().Size(), 2u);
    // The material entry makes its factory without a shader system, holding none.
    bool materialFactory = false;
    // The set is searched by concrete class because the test needs the factory's own Shaders
    // accessor. The flag makes the test fail if no such factory is found, where the loop alone
    // would pass silently.
    for (usize i = 0; i < set.FactoryCount(); ++i)
        if (auto* factory = dynamic_cast<materials::MaterialFactory*>(set.FactoryAt(i)))
        {
            materialFactory = true;
            EXPECT_EQ(factory->Shaders(), nullptr);
        }
    EXPECT_TRUE(materialFactory);
    EXPECT_TRUE(core::FactoryRegistry::Get().Has(core::TypeInfoOf<materials::MaterialSource>()->id));
    EXPECT_TRUE(core::FactoryRegistry::Get().Has(core::TypeInfoOf<materials::ModelManifestSource>()->id));

    // The texture entry also reads render textures.
    const resource::ResourceFactoryDescriptor& texture = groups[3]->Factories()[0];
    ASSERT_NE(texture.extraSourceType, nullptr);
    // Further source types are listed by index and end with null: index 0 gives the render
    // texture, index 1 ends the list.
    EXPECT_EQ(texture.extraSourceType(0), core::TypeInfoOf<assets::RenderTextureResource>());
    EXPECT_EQ(texture.extraSourceType(1), nullptr);

    // With a shader system the shader entry makes its factory.
    shaders::ShaderSystem system(nullptr, nullptr);
    resource::FactoryServices services;
    services.Add(core::TypeInfoOf<shaders::ShaderSystem>()->id, &system);
    resource::ResourceFactorySet withShaders;
    withShaders.AddModuleFactories(groups, core::DefaultAllocator(), services);
    EXPECT_TRUE(withShaders.HasFactoryFor(core::TypeInfoOf<shaders::ShaderResource>()->id));

    // None of them reads an asset that exists only as a project source document: a profile or a
    // quality level must be cooked to load in a project (only prefabs and script classes load from
    // sources).
    EXPECT_EQ(withShaders.FactoryCount(), 9u);
    for (usize i = 0; i < withShaders.FactoryCount(); ++i)
    {
        resource::ResourceFactory* factory = withShaders.FactoryAt(i);
        EXPECT_FALSE(factory->LoadsFromSource()) << factory->ProductType()->name;
    }
}

TEST(RenderProfiles, ModelGroupRegistersTheSourcesAModelNames)
{
    // Alone, as the only group a build may link for its models.
    const resource::ResourceFactoryGroup& model = *RenderModule::FactoryGroups()[1];
    // Guards the fixed index: if the groups were reordered, the test stops here and does not go on
    // to check another group's types.
    ASSERT_EQ(Str(model.name), "model");
    model.RunRegisterTypes();
    // A model reaches its materials, meshes, textures, skeleton, clips and graphs by Guid, so each
    // of these source types must be constructible from its type id.
    const core::TypeInfo* sources[] = {
        core::TypeInfoOf<materials::MaterialSource>(),       core::TypeInfoOf<materials::ModelManifestSource>(),
        core::TypeInfoOf<assets::RenderTextureResource>(),   core::TypeInfoOf<assets::SkinnedMeshSource>(),
        core::TypeInfoOf<assets::StaticMeshSource>(),        core::TypeInfoOf<assets::TextureResource>(),
        core::TypeInfoOf<animation::AnimationClipSource>(),  core::TypeInfoOf<animation::AnimationGraphSource>(),
        core::TypeInfoOf<animation::SkeletonSource>(),
    };
    for (const core::TypeInfo* source : sources)
    {
        // Names the type in a failure message, since the assertion in the loop reads the same for
        // all entries. A type without a name must not be streamed as a null string.
        SCOPED_TRACE(source->name != nullptr ? source->name : "(unnamed)");
        core::Ref<core::RefCounted> made = core::FactoryRegistry::Get().Create(source->id);
        ASSERT_NE(made.Get(), nullptr);
    }
}

TEST(RenderProfiles, ModelsThroughTheModelGroupLoadTheirSkeletonAndClips)
{
    const resource::ResourceFactoryGroup& model = *RenderModule::FactoryGroups()[1];
    model.RunRegisterTypes();
    AssetFixture assets;
    materials::ModelManifestSource manifest;
    // The test stores no skeleton or clip under these Guids. What it checks is that the model
    // factory turns each Guid in the manifest into a reference of the right type.
    manifest.skeletonGuid = Id(21);
    manifest.animationGuids.PushBack(Id(22));
    core::Guid id = assets.Add("model", manifest);
    ASSERT_FALSE(id.IsNil());
    assets.Rescan();
    // Registered by address like the profile factories, so it must stay alive during the load.
    materials::ModelFactory factory;
    assets.Manager().AddFactory(&factory);
    core::Ref<resource::ResourceHandle> handle = assets.Manager().Load(*core::TypeInfoOf<materials::ModelResource>(), id);
    auto* loaded = core::Cast<materials::ModelResource>(handle->Instance());
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->skeleton.Get(), nullptr);
    // The expected type is the runtime Skeleton, not the SkeletonSource that the model group
    // registers. The clip below follows the same rule.
    EXPECT_EQ(loaded->skeleton->TypeId(), core::TypeInfoOf<animation::Skeleton>()->id);
    // Asserted before the first element is read, so an empty list ends the test instead of being
    // indexed.
    ASSERT_EQ(loaded->animations.Size(), 1u);
    ASSERT_NE(loaded->animations[0].Get(), nullptr);
    EXPECT_EQ(loaded->animations[0]->TypeId(), core::TypeInfoOf<animation::AnimationClip>()->id);
}
