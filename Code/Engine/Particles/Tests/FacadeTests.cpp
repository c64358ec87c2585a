// The scripts' view of particles: SceneParticles on a scene's entities, the component's of, addTo
// and removeFrom, the script Scene's "particles" property and the calls' argument checks.

#include "ParticleTestSupport.h"
#include "TempFolder.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Runtime/ServiceContext.h"
#include "Particles/ParticleEffectComponent.h"
#include "Particles/ParticleEffectResource.h"
#include "Particles/SceneParticles.h"
#include "Resource/ResourceManager.h"
#include "Scene/Scene.h"
#include "ScriptFacades/Facades.h"
#include "ScriptFacades/ScriptRunServices.h"
#include "Serialization/AssetCatalog.h"
#include "Xml/XmlSerializer.h"

#include <cstring>

using namespace particletest;

namespace
{
    // Gives each test a scene with one entity, still without a particle component, and a
    // one-system effect built in memory, so that only the test that loads an asset needs files or
    // a resource manager.
    class ParticleFacade : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            RegisterParticleModuleTypes();
            ASSERT_TRUE(RegisterParticleSceneTypes());
            ParticlesModule()->setupScene(&scene);
            // Fetched after setupScene has run on this scene; the tests drive the storage by hand
            // through Update instead of running the scene.
            storage = scene.GetSystem<ParticleEffectStorage>();
            e = scene::Entity{scene.Handle(), scene.CreateEntity("fountain")};
            asset = Make<ParticleEffectResource>();
            ParticleSystem& system = *asset->effect.AddSystem(64, 1);
            // At 50 per second a 0.1 step emits about five particles, and with the 0.5 lifetime
            // below about 25 live at once, well under the capacity of 64.
            system.emitter.spawnRate = 50.0f;
            auto lifetime = Make<LifetimeInitializer>();
            // Both ends are equal, so any random draw gives 0.5 and a test can tell by which step
            // a particle has died.
            lifetime->lifetime = RangeFloat{0.5f, 0.5f};
            system.AddInitializer(lifetime);
        }

        // The component only gets its active effect in the Update, which also takes the first 0.1
        // step. One test calls this on an entity that already has the component, so AddDefault
        // must accept a repeat.
        void Bind()
        {
            storage->AddDefault(e.entity);
            storage->Get(e.entity)->effect.SetObject(asset);
            storage->Update(6, 0.1f);
        }

        // Follows the active effect without a null check, so call it only after Bind.
        i32 Alive() const { return storage->Get(e.entity)->ActiveEffect()->System(0)->Particles().Count(); }

        // Finds a reflected method by its exact script name, or returns null. The callers use the
        // result unchecked, so the names they pass must be registered.
        const core::MethodInfo* Method(const core::TypeInfo* type, const char* name) const
        {
            for (u32 i = 0; i < type->methodCount; ++i)
            {
                if (std::strcmp(type->methods[i].name, name) == 0)
                    return &type->methods[i];
            }
            return nullptr;
        }

        // Declared first and therefore destroyed last, after the asset reference below has been
        // let go.
        scene::Scene scene{core::DefaultAllocator(), "s"};
        ParticleEffectStorage* storage = nullptr;
        scene::Entity e;
        core::Ref<ParticleEffectResource> asset;
    };
} // namespace

TEST_F(ParticleFacade, IsPlayingNeedsABoundPlayerAndFollowsStopAndPlay)
{
    SceneParticles particles{scene.Handle()};
    EXPECT_FALSE(particles.IsPlaying(e)) << "no component";
    // A component alone does not count as playing: no Update has bound an effect to it yet.
    storage->AddDefault(e.entity);
    EXPECT_FALSE(particles.IsPlaying(e)) << "not bound yet";
    Bind();
    EXPECT_TRUE(particles.IsPlaying(e));

    // Stop ends the emission but leaves living particles alone, so the entity still plays one step
    // later.
    particles.Stop(e);
    storage->Update(6, 0.1f);
    EXPECT_TRUE(particles.IsPlaying(e)) << "living particles play out";
    // Ten steps of 0.1 make 1.0, twice the lifetime, so the last particle is gone even with
    // rounding.
    for (int i = 0; i < 10; ++i)
        storage->Update(6, 0.1f);
    EXPECT_FALSE(particles.IsPlaying(e));
    particles.Play(e);
    storage->Update(6, 0.1f);
    EXPECT_TRUE(particles.IsPlaying(e));

    particles.Pause(e, true);
    // Taken one step after Play, while the count is still climbing. That matters for the
    // inequality below: at the steady level births and deaths balance, and a resumed effect could
    // show the same count.
    const i32 frozen = Alive();
    storage->Update(6, 0.1f);
    EXPECT_EQ(Alive(), frozen);
    EXPECT_TRUE(particles.IsPlaying(e));
    particles.Pause(e, false);
    storage->Update(6, 0.1f);
    EXPECT_NE(Alive(), frozen) << "pause(e, false) goes on from where it stopped";
    // Stopping first shows that Restart turns emission back on as well. The zero count is read
    // before any Update, so the clearing happens within the call.
    particles.Stop(e);
    particles.Restart(e);
    EXPECT_EQ(Alive(), 0) << "a restart clears the particles";
    storage->Update(6, 0.1f);
    EXPECT_GT(Alive(), 0) << "and emits again";

    // A facade without a scene has to take calls for a valid entity quietly and report that
    // nothing plays.
    SceneParticles none;
    none.Play(e);
    EXPECT_FALSE(none.IsPlaying(e));
}

TEST_F(ParticleFacade, SetEffectDropsAnExplicitAssetSoTheNewIdTakesEffect)
{
    Bind();
    SceneParticles particles{scene.Handle()};
    // Bind stored the asset as a direct object. SetEffect has to clear that as well as store the
    // id, or the old object would go on standing in for the new one.
    particles.SetEffect(e, core::Guid(4, 5));
    ParticleEffectComponent& c = *storage->Get(e.entity);
    EXPECT_EQ(c.effect.Id(), core::Guid(4, 5));
    EXPECT_EQ(c.effect.Object(), nullptr);
    storage->Update(6, 0.1f);
    EXPECT_TRUE(particles.IsPlaying(e)) << "the bound effect plays on until the new asset resolves";
    // This entity has no component; the call only has to return.
    particles.SetEffect(scene::Entity{scene.Handle(), scene.CreateEntity("other")}, core::Guid(1, 1));
}

// Runs setEffect through reflection, as a script call would, once for each way of reaching a
// resource manager.
TEST_F(ParticleFacade, SetEffectLoadsTheNewAssetThroughTheCallsResourceManagerTable)
{
    // A stored effect of two systems (the bound one has one), loaded synchronously.
    coretest::TempFolder folder;
    core::DirectoryFileSystem files(core::StringView(folder.Path().c_str()));
    core::AssetCatalog catalog(core::DefaultAllocator(), &files, core::SerializerFactory(&xml::XmlSerializerFactory),
                               ".xasset", core::FactoryRegistry::Get(), core::TypeRegistry::Get());
    const core::Guid id(0x40, 1);
    core::AssetEntry* entry =
        catalog.Root().CreateAssetWithGuid(id, core::StringView("Embers"), *core::TypeInfoOf<ParticleEffectResource>());
    ASSERT_NE(entry, nullptr);
    // Two systems against the fixture's one let SystemCount tell which asset is in use.
    core::Ref<ParticleEffectResource> stored = Make<ParticleEffectResource>();
    stored->effect.AddSystem(16, 1);
    stored->effect.AddSystem(16, 2);
    ASSERT_EQ(entry->WriteDocument(*stored), core::ErrorCode::Ok);
    resource::ResourceManager manager(core::DefaultAllocator(), &catalog, nullptr);
    ParticleEffectResourceFactory factory;
    manager.AddFactory(&factory);

    struct Case
    {
        const char* name;
        bool runHook; // the script run's resource hook, else the manager as a service of its own
    };
    for (const Case& c : {Case{"the run's hook", true}, Case{"the manager service", false}})
    {
        script::ScriptRunServices services;
        // Filled in for both cases, but in the second the resolver never hands these services out.
        services.resourceHook = [&manager] { return &manager; };
        core::ServiceContext context;
        // Answers for just one service type per case and null for the rest, so neither route can
        // pass by leaning on the other.
        context.SetServiceResolver([&](u64 wanted) -> void* {
            if (c.runHook && wanted == core::TypeInfoOf<script::ScriptRunServices>()->id)
                return &services;
            if (!c.runHook && wanted == core::TypeInfoOf<resource::ResourceManager>()->id)
                return &manager;
            return nullptr;
        });
        // setEffect takes no context argument, so the current one must be in place before Invoke.
        // It is declared after the context and thus ends before it.
        core::ScopedCurrentContext current{&context};
        // A fresh entity whose effect plays the fixture's one-system asset.
        scene::Entity entity{scene.Handle(), scene.CreateEntity(c.name)};
        storage->AddDefault(entity.entity);
        ParticleEffectComponent& component = *storage->Get(entity.entity);
        component.effect.SetObject(asset);
        storage->Update(6, 0.1f);
        // Checks the starting point: one system now, so the two seen later must come from the
        // loaded asset.
        ASSERT_EQ(component.ActiveEffect()->SystemCount(), 1) << c.name;

        const core::TypeInfo* facade = core::TypeInfoOf<SceneParticles>();
        SceneParticles particles{scene.Handle()};
        core::Variant args[] = {core::Variant(entity), core::Variant(id)};
        core::ObjectRef self(&particles, facade);
        ASSERT_TRUE(Method(facade, "setEffect")->Invoke(self, core::Span<core::Variant>(args, 2)).HasValue());
        // No Update has run since Invoke, so a handle here shows that the call itself resolved the
        // id.
        ASSERT_NE(component.effect.Handle(), nullptr) << c.name << ": resolved in the call";
        ParticleEffectResource* loaded = component.effect.Get();
        ASSERT_NE(loaded, nullptr) << c.name;
        EXPECT_EQ(loaded->effect.SystemCount(), 2) << c.name;
        storage->Update(6, 0.1f);
        // Loading and binding are separate steps: the component takes over the loaded effect only
        // in this Update.
        EXPECT_EQ(component.m_boundEffect.Get(), loaded) << c.name << ": bound at the next update";
        EXPECT_EQ(component.ActiveEffect()->SystemCount(), 2) << c.name;
        // The entity lives in the fixture's scene and outlasts the manager, a local of this test,
        // so its effect reference is dropped while the manager still exists.
        component.effect.Release();
    }
}

TEST_F(ParticleFacade, ComponentMethodsAndTheSceneProperty)
{
    const core::TypeInfo* component = core::TypeInfoOf<ParticleEffectComponent>();
    EXPECT_TRUE(component->isComponent);
    core::Variant entity(e);
    // The component's methods take the entity as an argument and no self, hence the empty
    // ObjectRef. For an entity without the component the call succeeds and yields a null object.
    core::Result<core::Variant> of = Method(component, "of")->Invoke(core::ObjectRef(), core::Span<core::Variant>(&entity, 1));
    ASSERT_TRUE(of.HasValue());
    EXPECT_TRUE(of.Value().AsObjectRef().IsNull());
    core::Result<core::Variant> added =
        Method(component, "addTo")->Invoke(core::ObjectRef(), core::Span<core::Variant>(&entity, 1));
    ASSERT_TRUE(added.HasValue());
    ASSERT_FALSE(added.Value().AsObjectRef().IsNull());
    // Serves as a marker: if the second addTo replaced the component, visible would be back at its
    // default.
    static_cast<ParticleEffectComponent*>(added.Value().AsObjectRef().object)->visible = false;
    core::Result<core::Variant> again =
        Method(component, "addTo")->Invoke(core::ObjectRef(), core::Span<core::Variant>(&entity, 1));
    EXPECT_FALSE(static_cast<ParticleEffectComponent*>(again.Value().AsObjectRef().object)->visible) << "unchanged";
    core::Result<core::Variant> removed =
        Method(component, "removeFrom")->Invoke(core::ObjectRef(), core::Span<core::Variant>(&entity, 1));
    ASSERT_TRUE(removed.HasValue());
    EXPECT_TRUE(removed.Value().Get<bool>());

    const core::TypeInfo* facade = core::TypeInfoOf<SceneParticles>();
    SceneParticles particles{scene.Handle()};
    core::ObjectRef self(&particles, facade);
    // Too few arguments make Invoke return a result without a value.
    EXPECT_FALSE(Method(facade, "play")->Invoke(self, core::Span<core::Variant>()).HasValue()) << "no argument";
    EXPECT_FALSE(Method(facade, "pause")->Invoke(self, core::Span<core::Variant>(&entity, 1)).HasValue()) << "no paused";
    // The component was removed above, so the call succeeds and answers false, unlike the failed
    // calls before it.
    core::Result<core::Variant> playing = Method(facade, "isPlaying")->Invoke(self, core::Span<core::Variant>(&entity, 1));
    ASSERT_TRUE(playing.HasValue());
    EXPECT_FALSE(playing.Value().Get<bool>());

    const core::TypeInfo* sceneType = core::TypeInfoOf<script::Scene>();
    const core::PropertyInfo* property = nullptr;
    for (u32 i = 0; i < sceneType->propertyCount; ++i)
    {
        if (std::strcmp(sceneType->properties[i].name, "particles") == 0)
            property = &sceneType->properties[i];
    }
    ASSERT_NE(property, nullptr);
    script::Scene scriptScene{scene.Handle()};
    core::Variant value;
    // The property hands out a SceneParticles inside the variant, carrying the handle of the scene
    // it was read from.
    property->Get(value, core::ObjectRef(&scriptScene, sceneType));
    ASSERT_TRUE(value.Is<SceneParticles>());
    EXPECT_EQ(value.Get<SceneParticles>().scene, scene.Handle());
    // Scripts can read the property but not replace it; even its own value is refused.
    EXPECT_EQ(property->Set(core::ObjectRef(&scriptScene, sceneType), value), core::ErrorCode::NotSupported);
}
